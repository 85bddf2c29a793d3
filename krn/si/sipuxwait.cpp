// Poll, select and the one-socket waits of the POSIX socket interface. On
// Linux the system's poll takes any descriptor number and marks closed ones
// with POLLNVAL, so the waits use it directly.
#include <cerrno>
#include <climits>
#include <ctime>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "krn/si/sipux.h"

namespace {

constexpr int kEagainLimit = 5000;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A time-out that keeps its deadline across repeated polls: a signal or a
// lack of resources does not start the full time again.
class Deadline {
 public:
  explicit Deadline(int timeoutMs)
      : infinite_(timeoutMs < 0), end_(timeoutMs <= 0 ? 0 : NowMs() + timeoutMs) {}
  int Left() const {
    if (infinite_) return -1;
    int64_t left = end_ - NowMs();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
  }

 private:
  bool infinite_;
  int64_t end_;
};

// Polls one socket for `events` until it is ready, the time runs out or the
// poll fails for good. Returns the poll result (>= 0) or -1 with errno in
// lastError; traces the EAGAIN loop and the failure under `func`.
int PollOne(SI_SOCK *pSock, short events, int timeoutMs, const ZOR_UC *func, short *pRevents) {
  Deadline deadline(timeoutMs);
  int eagain = 0;
  int rc;
  // The first poll has the whole time-out: no clock to ask before it.
  for (bool first = true;; first = false) {
    struct pollfd p = {pSock->socketNo, events, 0};
    rc = SiPSysPoll(&p, 1, first ? timeoutMs : deadline.Left());
    if (rc >= 0) {
      *pRevents = p.revents;
      break;
    }
    pSock->lastError = errno;
    if (pSock->lastError == EINTR) continue;
    if (pSock->lastError == EAGAIN && ++eagain < kEagainLimit) continue;
    break;
  }
  if (eagain > 0)
    SI_TRC_ERR(1, cU("%s: poll looped %d times, caused by EAGAIN (limit=%d)\n"), func, eagain,
               kEagainLimit);
  if (rc < 0) {
    ZOR_UC text[256];
    SiGetErrorText(pSock->lastError, text, sizeof text / sizeof text[0]);
    SI_TRC_ERR(1, cU("%s: SiPoll failed for sock %d (%d-%s)\n"), func, pSock->socketNo,
               pSock->lastError, text);
  }
  return rc;
}

}  // namespace

int SiPoll(SI_POLL_FD *pEntries, unsigned int count, int timeoutMs, unsigned int *pReady,
           unsigned int *pError) {
  if (pReady == nullptr || (pEntries == nullptr && count != 0)) {
    if (pError != nullptr) *pError = EINVAL;
    return SI_EINVAL;
  }
  int rc = SiPSysPoll(reinterpret_cast<struct pollfd *>(pEntries), count,
                      timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 0) {
    int err = errno;
    if (pError != nullptr) *pError = static_cast<unsigned>(err);
    return SiPIMap(SI_P_TAB_POLL, err);
  }
  *pReady = static_cast<unsigned>(rc);
  return SI_OK;
}

int SiSelect(int nfds, SI_FD_MASK *pRead, SI_FD_MASK *pWrite, SI_FD_MASK *pExcept, int timeoutMs,
             unsigned int *pReady, unsigned int *pError) {
  // The masks hold SI_FD_SETSIZE bits: a larger count would let the system
  // read and write past them.
  if (pReady == nullptr || nfds < 0 || nfds > SI_FD_SETSIZE) {
    if (pError != nullptr) *pError = EINVAL;
    return SI_EINVAL;
  }
  struct timeval tv;
  struct timeval *ptv = nullptr;
  if (timeoutMs >= 0) {
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ptv = &tv;
  }
  // SI_FD_MASK has the layout of the system's bit masks, only longer; the
  // kernel reads as many bits as nfds asks for.
  int rc = SiPSysSelect(nfds, reinterpret_cast<fd_set *>(pRead), reinterpret_cast<fd_set *>(pWrite),
                        reinterpret_cast<fd_set *>(pExcept), ptv);
  if (rc < 0) {
    int err = errno;
    if (pError != nullptr) *pError = static_cast<unsigned>(err);
    return SiPIMap(SI_P_TAB_SELECT, err);
  }
  *pReady = static_cast<unsigned>(rc);
  return SI_OK;
}

namespace {
// A record without a descriptor: the system's poll would skip the entry and
// wait out the whole time-out (for ever with -1) instead of failing.
bool NoDescriptor(SI_SOCK *pSock) {
  if (pSock->socketNo >= 0) return false;
  pSock->lastError = EBADF;
  return true;
}
}  // namespace

int SiPeek(SI_SOCK *pSock, unsigned char flags, int timeoutMs) {
  if (pSock == nullptr) return SI_EINVAL;
  if (NoDescriptor(pSock)) return SI_EINVAL_SOCK;
  short events = 0;
  if (flags & SI_PEEK_RD) events |= POLLIN | POLLPRI;
  if (flags & SI_PEEK_WR) events |= POLLOUT;
  short rev = 0;
  int rc = PollOne(pSock, events, timeoutMs, cU("SiPeek"), &rev);
  if (rc < 0) return SI_ESYSCALL;
  if (rc == 0) return SI_ETIMEOUT;
  if (rev & POLLNVAL) return SI_EINVAL_SOCK;
  if (rev & POLLHUP) {
    SI_TRC(2, cU("%s: hang up occurred in sock %d\n"), cU("SiPeek"), pSock->socketNo);
    return SI_EINVAL;
  }
  if (rev & POLLERR) {
    SI_TRC(2, cU("%s: an error occurred in sock %d\n"), cU("SiPeek"), pSock->socketNo);
    return SI_EINTERN;
  }
  return SI_OK;
}

int SiPeekPendConn(SI_SOCK *pSock, int timeoutMs) {
  if (pSock == nullptr) return SI_EINVAL;
  if (NoDescriptor(pSock)) return SI_EINVAL_SOCK;
  short rev = 0;
  int rc = PollOne(pSock, POLLOUT, timeoutMs, cU("SiPeekPendConn"), &rev);
  if (rc < 0) return SI_ESYSCALL;
  if (rc == 0) {
    SI_TRC(3, cU("%s: SiPoll timed out for sock %d (%dms)\n"), cU("SiPeekPendConn"),
           pSock->socketNo, timeoutMs);
    return SI_ETIMEOUT;
  }
  if (rev & POLLNVAL) return SI_EINVAL_SOCK;
    // Hang-up and error bits are not looked at: the pending error decides.
    // Linux, though, reports a connect that failed with the error bit set:
    // writable alone means established, with no error pending to read.
#ifdef __linux__
  const bool read = rev != POLLOUT;
#else
  const bool read = true;
#endif
  int pending = 0;
  SI_OPT_VAL v{};
  v.pValue = &pending;
  v.valueLen = sizeof pending;
  rc = SI_OK;
  while (read) {
    rc = SiGetSockOpt(pSock, SI_SOL_SOCKET, SI_SO_ERROR, &v);
    if (rc != SI_EINTR) break;
  }
  if (rc != SI_OK) {
    if (rc == SI_ESYSCALL) {
      ZOR_UC text[256];
      SiGetErrorText(pSock->lastError, text, sizeof text / sizeof text[0]);
      SI_TRC_ERR(1, cU("%s: SiGetSockOpt failed for sock %d(%d-%s)\n"), cU("SiPeekPendConn"),
                 pSock->socketNo, pSock->lastError, text);
    }
    return rc;
  }
  pSock->lastError = pending;
  if (pending == 0) {
    SI_TRC(3, cU("%s: connection of sock %d established\n"), cU("SiPeekPendConn"), pSock->socketNo);
    return SI_OK;
  }
  ZOR_UC text[256];
  SiGetErrorText(pending, text, sizeof text / sizeof text[0]);
  SI_TRC(3, cU("%s: connection of sock %d broken (%d-%s)\n"), cU("SiPeekPendConn"), pSock->socketNo,
         pending, text);
  return pending == EADDRINUSE ? SI_EPORT_INUSE : SI_ECONN_REFUSE;
}
