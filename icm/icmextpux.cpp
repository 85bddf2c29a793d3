// Platform calls of the external link.
#include <poll.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "icm/icmextint.h"

int IcmPRemoveOwnSocket(const char *path) {
  struct stat st;
  // Only a socket of this user: a link, a file or another user's socket at
  // the path is left alone.
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return 0;
  return unlink(path) == 0 ? 1 : 0;
}

int IcmPRegularFile(const char *path, int *err) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *err = errno;
    return -1;
  }
  return S_ISREG(st.st_mode) ? 0 : 1;
}

FILE *IcmPStreamOf(int fd) { return fdopen(fd, "r"); }

void IcmPCloseFd(int fd) {
  if (fd >= 0) close(fd);
}

long IcmPReadFor(int fd, char *buf, size_t size, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    const long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    struct pollfd p = {fd, POLLIN, 0};
    const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return -2;
    const ssize_t got = read(fd, buf, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}
