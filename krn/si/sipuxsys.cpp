// The system calls of the POSIX socket interface and the per-thread seam in
// front of them.
#include "krn/si/sipuxsys.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Arrangement {
  int times = 0;  // calls still to stand in for; negative: all
  long rc = 0;
  int err = 0;
};

struct Seam {
  bool any = false;
  Arrangement calls[SI_P_CALL_COUNT];
  int addrLenTimes = 0;
  socklen_t addrLen = 0;
};

thread_local Seam t_seam;

// True when the call is stood in for; *rc is its result, errno is set.
bool Take(SI_P_CALL call, long* rc) {
  if (!t_seam.any) return false;
  Arrangement& a = t_seam.calls[call];
  if (a.times == 0) return false;
  if (a.times > 0) --a.times;
  *rc = a.rc;
  if (a.rc < 0) errno = a.err;
  return true;
}

// Applies an arranged address length to a successful call's result.
void TamperLen(socklen_t* len) {
  if (!t_seam.any || t_seam.addrLenTimes == 0 || len == nullptr) return;
  if (t_seam.addrLenTimes > 0) --t_seam.addrLenTimes;
  *len = t_seam.addrLen;
}

}  // namespace

void SiPInject(SI_P_CALL call, long rc, int err, int times) {
  if (call < 0 || call >= SI_P_CALL_COUNT) return;
  t_seam.calls[call] = Arrangement{times, rc, err};
  t_seam.any = true;
}

void SiPInjectAddrLen(socklen_t len, int times) {
  t_seam.addrLen = len;
  t_seam.addrLenTimes = times;
  t_seam.any = true;
}

void SiPInjectClear() { t_seam = Seam{}; }

#define SI_P_SEAM(call, type)             \
  do {                                    \
    long injected;                        \
    if (Take((call), &injected)) return static_cast<type>(injected); \
  } while (0)

int SiPSysSocket(int family, int type, int protocol) {
  SI_P_SEAM(SI_P_SOCKET, int);
  return ::socket(family, type, protocol);
}

int SiPSysBind(int fd, const struct sockaddr* sa, socklen_t len) {
  SI_P_SEAM(SI_P_BIND, int);
  return ::bind(fd, sa, len);
}

int SiPSysListen(int fd, int backlog) {
  SI_P_SEAM(SI_P_LISTEN, int);
  return ::listen(fd, backlog);
}

int SiPSysAccept(int fd, struct sockaddr* sa, socklen_t* len) {
  SI_P_SEAM(SI_P_ACCEPT, int);
  int rc = ::accept(fd, sa, len);
  if (rc >= 0) TamperLen(len);
  return rc;
}

int SiPSysConnect(int fd, const struct sockaddr* sa, socklen_t len) {
  SI_P_SEAM(SI_P_CONNECT, int);
  return ::connect(fd, sa, len);
}

int SiPSysClose(int fd) {
  SI_P_SEAM(SI_P_CLOSE, int);
  return ::close(fd);
}

int SiPSysShutdown(int fd, int how) {
  SI_P_SEAM(SI_P_SHUTDOWN, int);
  return ::shutdown(fd, how);
}

ssize_t SiPSysSend(int fd, const void* data, size_t len, int flags) {
  SI_P_SEAM(SI_P_SEND, ssize_t);
  return ::send(fd, data, len, flags);
}

ssize_t SiPSysSendTo(int fd, const void* data, size_t len, int flags, const struct sockaddr* sa,
                     socklen_t saLen) {
  SI_P_SEAM(SI_P_SENDTO, ssize_t);
  return ::sendto(fd, data, len, flags, sa, saLen);
}

ssize_t SiPSysSendMsg(int fd, const struct msghdr* msg, int flags) {
  SI_P_SEAM(SI_P_SENDMSG, ssize_t);
  return ::sendmsg(fd, msg, flags);
}

ssize_t SiPSysRecv(int fd, void* buf, size_t size, int flags) {
  SI_P_SEAM(SI_P_RECV, ssize_t);
  return ::recv(fd, buf, size, flags);
}

ssize_t SiPSysReadV(int fd, const struct iovec* iov, int cnt) {
  SI_P_SEAM(SI_P_READV, ssize_t);
  return ::readv(fd, iov, cnt);
}

ssize_t SiPSysRecvFrom(int fd, void* buf, size_t size, int flags, struct sockaddr* sa,
                       socklen_t* saLen) {
  SI_P_SEAM(SI_P_RECVFROM, ssize_t);
  ssize_t rc = ::recvfrom(fd, buf, size, flags, sa, saLen);
  if (rc >= 0 && sa != nullptr) TamperLen(saLen);
  return rc;
}

ssize_t SiPSysRecvMsg(int fd, struct msghdr* msg, int flags) {
  SI_P_SEAM(SI_P_RECVMSG, ssize_t);
  ssize_t rc = ::recvmsg(fd, msg, flags);
  if (rc >= 0 && msg->msg_name != nullptr) TamperLen(&msg->msg_namelen);
  return rc;
}

int SiPSysIoctlFionread(int fd, int* pLen) {
  SI_P_SEAM(SI_P_IOCTL, int);
  return ::ioctl(fd, FIONREAD, pLen);
}

int SiPSysGetSockName(int fd, struct sockaddr* sa, socklen_t* len) {
  SI_P_SEAM(SI_P_GETSOCKNAME, int);
  int rc = ::getsockname(fd, sa, len);
  if (rc == 0) TamperLen(len);
  return rc;
}

int SiPSysGetPeerName(int fd, struct sockaddr* sa, socklen_t* len) {
  SI_P_SEAM(SI_P_GETPEERNAME, int);
  int rc = ::getpeername(fd, sa, len);
  if (rc == 0) TamperLen(len);
  return rc;
}

int SiPSysGetSockOpt(int fd, int level, int option, void* val, socklen_t* len) {
  SI_P_SEAM(SI_P_GETSOCKOPT, int);
  return ::getsockopt(fd, level, option, val, len);
}

int SiPSysSetSockOpt(int fd, int level, int option, const void* val, socklen_t len) {
  SI_P_SEAM(SI_P_SETSOCKOPT, int);
  return ::setsockopt(fd, level, option, val, len);
}

int SiPSysFcntl(int fd, int cmd, int arg) {
  SI_P_SEAM(SI_P_FCNTL, int);
  return ::fcntl(fd, cmd, arg);
}

int SiPSysPoll(struct pollfd* fds, nfds_t n, int timeoutMs) {
  SI_P_SEAM(SI_P_POLL, int);
  return ::poll(fds, n, timeoutMs);
}

int SiPSysSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* tv) {
  SI_P_SEAM(SI_P_SELECT, int);
  return ::select(nfds, rd, wr, ex, tv);
}

int SiPSysGetRlimit(int resource, struct rlimit* rl) {
  SI_P_SEAM(SI_P_GETRLIMIT, int);
  return ::getrlimit(static_cast<__rlimit_resource>(resource), rl);
}
