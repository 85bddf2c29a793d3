// The system calls of the POSIX socket interface, one thin function each,
// with a seam for tests: a thread may arrange that the next calls of one kind
// fail with a chosen errno (or return a chosen count) without reaching the
// system, so that every row of the error tables can be driven on purpose.
// The seam is per thread and costs one thread-local test per call; it can
// also count the calls of a thread and log what they were offered.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

// Kinds of system call that the seam can stand in for.
enum SI_P_CALL : int {
  SI_P_SOCKET,
  SI_P_BIND,
  SI_P_LISTEN,
  SI_P_ACCEPT,
  SI_P_CONNECT,
  SI_P_CLOSE,
  SI_P_SHUTDOWN,
  SI_P_SEND,
  SI_P_SENDTO,
  SI_P_SENDMSG,
  SI_P_RECV,
  SI_P_READV,
  SI_P_RECVFROM,
  SI_P_RECVMSG,
  SI_P_IOCTL,
  SI_P_GETSOCKNAME,
  SI_P_GETPEERNAME,
  SI_P_GETSOCKOPT,
  SI_P_SETSOCKOPT,
  SI_P_FCNTL,
  SI_P_POLL,
  SI_P_SELECT,
  SI_P_GETRLIMIT,
  SI_P_CALL_COUNT
};

// Test seam. The next `times` calls of `call` on the calling thread return
// `rc` without a system call; when rc is negative errno is set to `err`
// first. A later arrangement for the same call replaces an earlier one.
void SiPInject(SI_P_CALL call, long rc, int err, int times);
// Shorthand: the next `times` calls fail with errno `err`.
inline void SiPInjectErrno(SI_P_CALL call, int err, int times = 1) {
  SiPInject(call, -1, err, times);
}
// The next `times` calls of `call` (SI_P_SEND, SI_P_SENDMSG, SI_P_RECV,
// SI_P_READV) go to the system offering at most `most` bytes: a real short
// transfer.
void SiPInjectShort(SI_P_CALL call, size_t most, int times = 1);
// The next `times` calls that return an address (accept, recvfrom, recvmsg,
// getsockname, getpeername) report `len` as its length, as a system with an
// unexpected address would.
void SiPInjectAddrLen(socklen_t len, int times = 1);
// Drops every arrangement of the calling thread (and its counts).
void SiPInjectClear();

// Counting at the seam: from SiPCountStart on, every call of the calling
// thread is counted by kind, those the seam stands in for included, and the
// last SI_P_LOG_MAX are logged with the bytes they were offered (the data
// calls; 0 for the others). SiPCountStart begins afresh.
inline constexpr unsigned SI_P_LOG_MAX = 64;
struct SI_P_LOGGED {
  SI_P_CALL call;
  size_t len;
};
void SiPCountStart();
void SiPCountStop();
unsigned long SiPCount(SI_P_CALL call);
unsigned long SiPCountAll();
// The last calls logged (at most max), oldest first; their number.
unsigned SiPCallLog(SI_P_LOGGED *out, unsigned max);

int SiPSysSocket(int family, int type, int protocol);
int SiPSysBind(int fd, const struct sockaddr *sa, socklen_t len);
int SiPSysListen(int fd, int backlog);
int SiPSysAccept(int fd, struct sockaddr *sa, socklen_t *len);
int SiPSysConnect(int fd, const struct sockaddr *sa, socklen_t len);
int SiPSysClose(int fd);
int SiPSysShutdown(int fd, int how);
ssize_t SiPSysSend(int fd, const void *data, size_t len, int flags);
ssize_t SiPSysSendTo(int fd, const void *data, size_t len, int flags, const struct sockaddr *sa,
                     socklen_t saLen);
ssize_t SiPSysSendMsg(int fd, const struct msghdr *msg, int flags);
ssize_t SiPSysRecv(int fd, void *buf, size_t size, int flags);
// flags 0: readv; otherwise recvmsg with those flags (readv takes none).
ssize_t SiPSysReadV(int fd, const struct iovec *iov, int cnt, int flags);
ssize_t SiPSysRecvFrom(int fd, void *buf, size_t size, int flags, struct sockaddr *sa,
                       socklen_t *saLen);
ssize_t SiPSysRecvMsg(int fd, struct msghdr *msg, int flags);
int SiPSysIoctlFionread(int fd, int *pLen);
int SiPSysGetSockName(int fd, struct sockaddr *sa, socklen_t *len);
int SiPSysGetPeerName(int fd, struct sockaddr *sa, socklen_t *len);
int SiPSysGetSockOpt(int fd, int level, int option, void *val, socklen_t *len);
int SiPSysSetSockOpt(int fd, int level, int option, const void *val, socklen_t len);
int SiPSysFcntl(int fd, int cmd, int arg);
int SiPSysPoll(struct pollfd *fds, nfds_t n, int timeoutMs);
int SiPSysSelect(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv);
int SiPSysGetRlimit(int resource, struct rlimit *rl);
