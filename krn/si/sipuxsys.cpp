// The system calls of the POSIX socket interface and the per-thread seam in
// front of them.
#include "krn/si/sipuxsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Every SiPSys function first asks the calling thread's record, t_seam, whether the call is stood
// in for, and reaches the system only if it is not. The SiPInject functions fill that record, Take
// uses up arrangements and feeds the log, CapOf shortens transfers and TamperLen changes reported
// address lengths. Until something is arranged or counted, the flag `any` makes these helpers
// return at once. The record is thread_local, so it needs no lock and a test must arrange calls on
// the thread that makes them.
struct Arrangement {
  int times = 0;  // calls still to stand in for; negative: all
  long rc = 0;
  int err = 0;
};

// Separate from an Arrangement, which is looked at first: a call that is stood in for does not use
// up a cap.
struct Cap {
  int times = 0;  // calls still to cap; negative: all
  size_t most = 0;
};

struct Seam {
  // Set by every arranging function and by SiPCountStart; only SiPInjectClear resets it, not the
  // last arrangement running out.
  bool any = false;
  Arrangement calls[SI_P_CALL_COUNT];
  Cap caps[SI_P_CALL_COUNT];
  // One count shared by all calls that return an address, not one per kind.
  int addrLenTimes = 0;
  socklen_t addrLen = 0;
  bool counting = false;
  unsigned long counts[SI_P_CALL_COUNT] = {};
  SI_P_LOGGED log[SI_P_LOG_MAX] = {};
  unsigned logged = 0;  // calls logged since counting began (the ring keeps the last)
};

thread_local Seam t_seam;

void Note(SI_P_CALL call, size_t len) {
  t_seam.counts[call]++;
  // The slot is the running number modulo the ring size: after 70 calls with 64 slots, calls 65 to
  // 70 have overwritten slots 0 to 5 and the oldest one kept is in slot 6.
  t_seam.log[t_seam.logged++ % SI_P_LOG_MAX] = SI_P_LOGGED{call, len};
}

// True when the call is stood in for; *rc is its result, errno is set.
// len: the bytes the call was offered (0 for calls that move none).
bool Take(SI_P_CALL call, long *rc, size_t len = 0) {
  if (!t_seam.any) return false;
  // Noted before the arrangement is looked up, so that stood-in calls are counted too.
  if (t_seam.counting) Note(call, len);
  Arrangement &a = t_seam.calls[call];
  if (a.times == 0) return false;
  // A negative count is never lowered and so lasts until it is replaced or cleared.
  if (a.times > 0) --a.times;
  *rc = a.rc;
  if (a.rc < 0) errno = a.err;
  return true;
}

// The most bytes a call that goes to the system may move (SIZE_MAX: all).
size_t CapOf(SI_P_CALL call) {
  // Each query uses up one of the cap's times, so a wrapper must ask once per call and keep the
  // answer.
  if (!t_seam.any) return SIZE_MAX;
  Cap &c = t_seam.caps[call];
  if (c.times == 0) return SIZE_MAX;
  if (c.times > 0) --c.times;
  return c.most;
}

// Applies an arranged address length to a successful call's result.
void TamperLen(socklen_t *len) {
  // A null len returns before the count is lowered, leaving the arrangement for a later call. Only
  // the length changes; the address bytes stay as the system wrote them.
  if (!t_seam.any || t_seam.addrLenTimes == 0 || len == nullptr) return;
  if (t_seam.addrLenTimes > 0) --t_seam.addrLenTimes;
  *len = t_seam.addrLen;
}

}  // namespace

void SiPInject(SI_P_CALL call, long rc, int err, int times) {
  // The kind is used as an array index, so values outside the enumeration are dropped.
  if (call < 0 || call >= SI_P_CALL_COUNT) return;
  t_seam.calls[call] = Arrangement{times, rc, err};
  t_seam.any = true;
}

void SiPInjectShort(SI_P_CALL call, size_t most, int times) {
  if (call < 0 || call >= SI_P_CALL_COUNT) return;
  t_seam.caps[call] = Cap{times, most};
  t_seam.any = true;
}

void SiPInjectAddrLen(socklen_t len, int times) {
  t_seam.addrLen = len;
  t_seam.addrLenTimes = times;
  t_seam.any = true;
}

// Replaces the whole record, which also ends counting and empties the log.
void SiPInjectClear() { t_seam = Seam{}; }

void SiPCountStart() {
  Seam &s = t_seam;
  for (unsigned long &c : s.counts) c = 0;
  // Old log entries can stay in place, since SiPCallLog reads no further than this number allows.
  // Arrangements are left as they are.
  s.logged = 0;
  s.counting = true;
  s.any = true;
}

// The counts and the log stay readable after the stop.
void SiPCountStop() { t_seam.counting = false; }

unsigned long SiPCount(SI_P_CALL call) {
  return call >= 0 && call < SI_P_CALL_COUNT ? t_seam.counts[call] : 0;
}

unsigned long SiPCountAll() {
  unsigned long n = 0;
  for (unsigned long c : t_seam.counts) n += c;
  return n;
}

unsigned SiPCallLog(SI_P_LOGGED *out, unsigned max) {
  const Seam &s = t_seam;
  // With 70 calls logged and max 10, kept is 64 and n is 10; the copy starts at 60 % 64 = slot 60,
  // runs to slot 63 and goes on through slots 0 to 5.
  const unsigned kept = s.logged < SI_P_LOG_MAX ? s.logged : SI_P_LOG_MAX;
  const unsigned n = kept < max ? kept : max;
  // The last n calls, oldest first.
  for (unsigned i = 0; i < n; ++i) out[i] = s.log[(s.logged - n + i) % SI_P_LOG_MAX];
  return n;
}

// The return leaves the wrapper that uses the macro, so it must stand before the system call. The
// len expression is an argument of Take and is evaluated on every call, arranged or not.
#define SI_P_SEAM_LEN(call, type, len)                                      \
  do {                                                                      \
    long injected;                                                          \
    if (Take((call), &injected, (len))) return static_cast<type>(injected); \
  } while (0)
#define SI_P_SEAM(call, type) SI_P_SEAM_LEN(call, type, 0)

namespace {
// Bounds the arrays on the stack; a call with more pieces than this goes to the system uncut.
constexpr size_t kCapIov = 8;  // pieces of a gather write the cap can cut

size_t IovBytes(const struct iovec *iov, size_t cnt) {
  size_t n = 0;
  for (size_t i = 0; i < cnt; ++i) n += iov[i].iov_len;
  return n;
}
}  // namespace

int SiPSysSocket(int family, int type, int protocol) {
  SI_P_SEAM(SI_P_SOCKET, int);
  return ::socket(family, type, protocol);
}

int SiPSysBind(int fd, const struct sockaddr *sa, socklen_t len) {
  SI_P_SEAM(SI_P_BIND, int);
  return ::bind(fd, sa, len);
}

int SiPSysListen(int fd, int backlog) {
  SI_P_SEAM(SI_P_LISTEN, int);
  return ::listen(fd, backlog);
}

int SiPSysAccept(int fd, struct sockaddr *sa, socklen_t *len) {
  SI_P_SEAM(SI_P_ACCEPT, int);
  int rc = ::accept(fd, sa, len);
  // Only a successful call has an address length to change.
  if (rc >= 0) TamperLen(len);
  return rc;
}

int SiPSysConnect(int fd, const struct sockaddr *sa, socklen_t len) {
  SI_P_SEAM(SI_P_CONNECT, int);
  return ::connect(fd, sa, len);
}

int SiPSysClose(int fd) {
  // A stood-in close never reaches the system, so the descriptor stays open.
  SI_P_SEAM(SI_P_CLOSE, int);
  return ::close(fd);
}

int SiPSysShutdown(int fd, int how) {
  SI_P_SEAM(SI_P_SHUTDOWN, int);
  return ::shutdown(fd, how);
}

ssize_t SiPSysSend(int fd, const void *data, size_t len, int flags) {
  SI_P_SEAM_LEN(SI_P_SEND, ssize_t, len);
  // Without a cap CapOf gives SIZE_MAX and min keeps len; with a cap of 3, a 10-byte send offers 3
  // bytes.
  return ::send(fd, data, std::min(len, CapOf(SI_P_SEND)), flags);
}

ssize_t SiPSysSendTo(int fd, const void *data, size_t len, int flags, const struct sockaddr *sa,
                     socklen_t saLen) {
  SI_P_SEAM_LEN(SI_P_SENDTO, ssize_t, len);
  return ::sendto(fd, data, len, flags, sa, saLen);
}

ssize_t SiPSysSendMsg(int fd, const struct msghdr *msg, int flags) {
  SI_P_SEAM_LEN(SI_P_SENDMSG, ssize_t, IovBytes(msg->msg_iov, msg->msg_iovlen));
  size_t most = CapOf(SI_P_SENDMSG);
  if (most == SIZE_MAX || msg->msg_iovlen > kCapIov) return ::sendmsg(fd, msg, flags);
  // A capped gather write: the same pieces, cut after `most` bytes.
  struct iovec iov[kCapIov];
  // The copy keeps the address, control data and flags, and leaves the caller's message and pieces
  // untouched.
  struct msghdr m = *msg;
  m.msg_iov = iov;
  m.msg_iovlen = 0;
  // Pieces of 4, 10 and 6 bytes with a cap of 7 become 4 and 3: most falls to 3, then 0, and the
  // loop ends with two pieces.
  for (size_t i = 0; i < msg->msg_iovlen && most > 0; ++i) {
    iov[i] = msg->msg_iov[i];
    if (iov[i].iov_len > most) iov[i].iov_len = most;
    most -= iov[i].iov_len;
    m.msg_iovlen = i + 1;
  }
  return ::sendmsg(fd, &m, flags);
}

ssize_t SiPSysRecv(int fd, void *buf, size_t size, int flags) {
  SI_P_SEAM_LEN(SI_P_RECV, ssize_t, size);
  return ::recv(fd, buf, std::min(size, CapOf(SI_P_RECV)), flags);
}

namespace {
ssize_t ScatterRead(int fd, const struct iovec *iov, int cnt, int flags) {
  if (flags == 0) return ::readv(fd, iov, cnt);
  // Converted to size_t, a negative count would become huge; it is refused with EINVAL, as readv
  // does.
  if (cnt < 0) {
    errno = EINVAL;
    return -1;
  }
  struct msghdr m;
  std::memset(&m, 0, sizeof m);
  m.msg_iov = const_cast<struct iovec *>(iov);
  m.msg_iovlen = static_cast<size_t>(cnt);
  return ::recvmsg(fd, &m, flags);
}
}  // namespace

ssize_t SiPSysReadV(int fd, const struct iovec *iov, int cnt, int flags) {
  // A negative cnt must not reach the cast, or IovBytes would run far past the array.
  SI_P_SEAM_LEN(SI_P_READV, ssize_t, cnt > 0 ? IovBytes(iov, static_cast<size_t>(cnt)) : 0);
  size_t most = CapOf(SI_P_READV);
  if (most == SIZE_MAX || cnt <= 0 || static_cast<size_t>(cnt) > kCapIov)
    return ScatterRead(fd, iov, cnt, flags);
  // A capped scatter read: the same pieces, cut after `most` bytes.
  struct iovec cut[kCapIov];
  int n = 0;
  // n counts the pieces kept, which may be fewer than cnt because the loop stops once the cap is
  // spent.
  for (int i = 0; i < cnt && most > 0; ++i, ++n) {
    cut[i] = iov[i];
    if (cut[i].iov_len > most) cut[i].iov_len = most;
    most -= cut[i].iov_len;
  }
  return ScatterRead(fd, cut, n, flags);
}

ssize_t SiPSysRecvFrom(int fd, void *buf, size_t size, int flags, struct sockaddr *sa,
                       socklen_t *saLen) {
  SI_P_SEAM_LEN(SI_P_RECVFROM, ssize_t, size);
  ssize_t rc = ::recvfrom(fd, buf, size, flags, sa, saLen);
  // Without an address buffer no length is reported, and the arrangement is kept for a call that
  // has one.
  if (rc >= 0 && sa != nullptr) TamperLen(saLen);
  return rc;
}

ssize_t SiPSysRecvMsg(int fd, struct msghdr *msg, int flags) {
  SI_P_SEAM_LEN(SI_P_RECVMSG, ssize_t, IovBytes(msg->msg_iov, msg->msg_iovlen));
  ssize_t rc = ::recvmsg(fd, msg, flags);
  if (rc >= 0 && msg->msg_name != nullptr) TamperLen(&msg->msg_namelen);
  return rc;
}

int SiPSysIoctlFionread(int fd, int *pLen) {
  SI_P_SEAM(SI_P_IOCTL, int);
  return ::ioctl(fd, FIONREAD, pLen);
}

int SiPSysGetSockName(int fd, struct sockaddr *sa, socklen_t *len) {
  SI_P_SEAM(SI_P_GETSOCKNAME, int);
  int rc = ::getsockname(fd, sa, len);
  if (rc == 0) TamperLen(len);
  return rc;
}

int SiPSysGetPeerName(int fd, struct sockaddr *sa, socklen_t *len) {
  SI_P_SEAM(SI_P_GETPEERNAME, int);
  int rc = ::getpeername(fd, sa, len);
  if (rc == 0) TamperLen(len);
  return rc;
}

int SiPSysGetSockOpt(int fd, int level, int option, void *val, socklen_t *len) {
  SI_P_SEAM(SI_P_GETSOCKOPT, int);
  return ::getsockopt(fd, level, option, val, len);
}

int SiPSysSetSockOpt(int fd, int level, int option, const void *val, socklen_t len) {
  SI_P_SEAM(SI_P_SETSOCKOPT, int);
  return ::setsockopt(fd, level, option, val, len);
}

int SiPSysFcntl(int fd, int cmd, int arg) {
  SI_P_SEAM(SI_P_FCNTL, int);
  return ::fcntl(fd, cmd, arg);
}

int SiPSysPoll(struct pollfd *fds, nfds_t n, int timeoutMs) {
  // A stood-in poll returns its count without touching revents, so the caller sees whatever was
  // there before.
  SI_P_SEAM(SI_P_POLL, int);
  return ::poll(fds, n, timeoutMs);
}

int SiPSysSelect(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv) {
  SI_P_SEAM(SI_P_SELECT, int);
  return ::select(nfds, rd, wr, ex, tv);
}

int SiPSysGetRlimit(int resource, struct rlimit *rl) {
  SI_P_SEAM(SI_P_GETRLIMIT, int);
  return ::getrlimit(static_cast<__rlimit_resource>(resource), rl);
}
