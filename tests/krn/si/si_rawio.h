// Raw socket helpers shared by the socket-interface tests and fuzz targets:
// they stand beside the interface, not on it, so that a fault of the
// interface cannot hide in the helper. No test framework here: fuzz
// targets include it too.
#pragma once

#include <dirent.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace sitest {

// Open descriptors of this process, from /proc/self/fd (the directory
// stream's own descriptor not counted).
inline int FdCount() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;
}

// One sendmsg with the given bytes and up to 32 descriptors attached (none:
// no ancillary data).
inline ssize_t SendWithFds(int fd, const void *data, size_t size, const int *fds, size_t nfds) {
  struct iovec iov = {const_cast<void *>(data), size};
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) unsigned char ctl[CMSG_SPACE(sizeof(int) * 32)] = {};
  if (nfds > 32) return -1;
  if (nfds > 0) {
    msg.msg_control = ctl;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
  }
  return sendmsg(fd, &msg, MSG_NOSIGNAL);
}

}  // namespace sitest
