// Peeks: waiting until a connection socket, or one of a listen handle's
// two sockets, is ready; and the public waits on a handle.
#include "krn/ni/niint.h"

namespace {
// Warns when a wait with a time-out ran longer than the time-out plus the
// configured slack (NIP_POLL_TRC_LIMIT seconds).
struct OverrunWatch {
  OverrunWatch(const NITAB *p, int timeout)
      : hdl(p),
        timeoutMs(timeout),
        limit(nip_pollTrcLimit),
        start(limit != 0 && timeout >= 0 ? NiPNowSec() : 0) {}
  void Check() const {
    if (limit == 0 || timeoutMs < 0) return;
    long spent = NiPNowSec() - start;
    if (spent > (static_cast<long long>(timeoutMs) + 500) / 1000 + limit)
      NI_TRC_WARN(hdl->mTraceFile, cU("passed over poll/select timeout (%lds>=%dms+%ds)\n"), spent,
                  timeoutMs, limit);
  }
  const NITAB *hdl;
  int timeoutMs;
  int limit;
  long start;
};

// A connection socket's wait. A close found between the slices of a
// Windows wait reads as ready: the caller's next transfer meets the shut
// socket, as it does elsewhere where the close's shutdown ends the wait.
// So does a plain handle's socket that went to another process meanwhile:
// its caller's next call meets NIEPASSED.
int PeekSock(const NITAB *pHdl, SI_SOCK *pSock, unsigned char direction, int timeout) {
  int sirc = SI_OK;
  const bool ended = NiIWaitClosable(
      timeout,
      [&](int ms) {
        sirc = SiPeek(pSock, direction, ms);
        return sirc != SI_ETIMEOUT;
      },
      [pHdl] { return NiIMarkedClosed(pHdl) || NiIGone(pHdl); },
      pHdl->mXHdl == nullptr && NI_IS_CON_KIND(pHdl->mType));
  return ended ? sirc : SI_OK;
}
}  // namespace

int NiIPeek(NITAB *pHdl, unsigned char direction, int timeout) {
  static const ZOR_UC *fn = cU("NiIPeek");
  const ZOR_UC c = direction == SI_PEEK_RD ? 'r' : 'w';
  OverrunWatch watch(pHdl, timeout);
  const int sirc = PeekSock(pHdl, &pHdl->con.mSocket, direction, timeout);
  watch.Check();
  switch (sirc) {
    case SI_OK:
      NI_HDL_TRC(pHdl, 3, 1, cU("%s: peek successful for hdl %d (%c)\n"), fn, pHdl->mHdl, c);
      return 0;
    case SI_EINVAL:
    case SI_EINVAL_SOCK:
    case SI_EINTERN:
      // Reported as ready: the caller's next read or write meets the failure.
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: peek for hdl %d failed (%c; rc=%d)\n"), fn, pHdl->mHdl, c,
                 sirc);
      return 0;
    case SI_ETIMEOUT:
      NI_HDL_TRC(pHdl, 3, 1, cU("%s: peek for hdl %d timed out (%c; %dms)\n"), fn, pHdl->mHdl, c,
                 timeout);
      return NIETIMEOUT;
    default: {
      ZOR_UC info[32];
      snprintfUc(info, std::size(info), cU("%c; %d"), c, timeout);
      return NiISystemError(
          {sirc, SI_ID_SiPeek, pHdl, &pHdl->con.mSocket, pHdl->con.mSocket.lastError, info},
          NI_HERE(fn), 1);
    }
  }
}

int NiIPeekListen(NITAB *pHdl, int timeout, SI_SOCK **ppReady) {
  static const ZOR_UC *fn = cU("NiIPeekListen");
  constexpr int kLoopLimit = 5000;
  SI_SOCK *socks[2] = {&pHdl->lis.mIPSocket, &pHdl->lis.mUDSocket};
  SI_POLL_FD fds[2];
  SI_SOCK *which[2];
  unsigned n = 0;
  for (SI_SOCK *s : socks) {
    if (s->socketNo == NI_INVALID_SOCK) continue;
    fds[n].fd = s->socketNo;
    fds[n].events = SI_POLLIN | SI_POLLPRI;
    fds[n].revents = 0;
    which[n++] = s;
  }
  OverrunWatch watch(pHdl, timeout);
  unsigned ready = 0, err = 0;
  int sirc;
  int loops = 0;
  const bool ended = NiIWaitClosable(
      timeout,
      [&](int ms) {
        for (;;) {
          sirc = SiPoll(fds, n, ms, &ready, &err);
          if (sirc == SI_EINTR) continue;
          // EAGAIN: the system lacked resources for the wait; try again a while.
          if (sirc == SI_ETIMEOUT && loops < kLoopLimit - 1) {
            ++loops;
            continue;
          }
          return sirc != SI_OK || ready != 0;
        }
      },
      [pHdl] { return NiIMarkedClosed(pHdl); });
  // Closed meanwhile: no connection is taken, and the public call fails as
  // one on the closed handle.
  if (!ended) return NIETIMEOUT;
  watch.Check();
  if (loops > 0)
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: poll looped %d times, caused by EAGAIN (limit=%d)\n"), fn,
               loops, kLoopLimit);
  if (ppReady) *ppReady = nullptr;
  if (sirc != SI_OK) {
    if (sirc == SI_EINVAL)
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: poll(%p,%d,%d) caused EFAULT\n"), fn,
                 static_cast<void *>(fds), static_cast<int>(n), timeout);
    int rc =
        NiISystemError({sirc, SI_ID_SiPoll, pHdl, nullptr, static_cast<int>(err)}, NI_HERE(fn), 1);
    return rc == NIEINVAL ? NIEINTERN : rc;
  }
  if (ready == 0) {
    NI_HDL_TRC(pHdl, 3, 1, cU("%s: peek for hdl %d timed out (%dms)\n"), fn, pHdl->mHdl, timeout);
    return NIETIMEOUT;
  }
  SI_SOCK *got = nullptr;
  for (unsigned i = 0; i < n; ++i)
    if (fds[i].revents != 0 &&
        (got == nullptr || which[i]->family == SI_AF_UNIX || which[i] == &pHdl->lis.mUDSocket))
      got = which[i];
  if (got == nullptr) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid status (%d-%d-%d-%d)\n"), fn,
               static_cast<int>(ready), static_cast<int>(n), n > 0 ? fds[0].revents : 0,
               n > 1 ? fds[1].revents : 0);
    return NIETIMEOUT;
  }
  if (ppReady) *ppReady = got;
  NI_HDL_TRC(pHdl, 3, 1, cU("%s: peek successful for hdl %d\n"), fn, pHdl->mHdl);
  return 0;
}

int NiPeekEx(NI_HDL hdl, unsigned char mode, unsigned char raw, int timeout) {
  static const ZOR_UC *fn = cU("NiPeekEx");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, mode != NI_READ && mode != NI_WRITE);
  if (NiIGone(pHdl)) return NiIGoneRefused(pHdl, fn);
  if (!raw && pHdl->mXHdl != nullptr && pHdl->mXHdlOps != nullptr) {
    unsigned len = 0;
    return pHdl.Result(pHdl->mXHdlOps->check(pHdl, pHdl->mXHdl, timeout, &len, mode));
  }
  if (pHdl->mType == NI_LISTEN) {
    if (mode == NI_READ) return pHdl.Result(NiIPeekListen(pHdl, timeout, nullptr));
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid call for listen hdl %d\n"), fn, pHdl->mHdl);
    return NIETIMEOUT;
  }
  if (pHdl->mType == NI_RI_LISTEN) {
    if (mode == NI_READ) return NiIRiSrvPeek(pHdl, timeout);
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid call for pseudo listen hdl %d\n"), fn, pHdl->mHdl);
    return NIETIMEOUT;
  }
  // Data a read keeps for the caller are there without the socket.
  if (!raw && mode == NI_READ && pHdl->mXHdl == nullptr && NiIHeldReady(pHdl)) return 0;
  int rc;
  if (mode == NI_READ && pHdl->mXHdl == nullptr &&
      (pHdl->con.mOwnMsg != nullptr ||
       std::atomic_ref<const unsigned char>(pHdl->con.mPongDue).load() != 0))
    rc = NiIPeekOwed(pHdl, timeout);
  else
    rc = NiIPeek(pHdl, mode == NI_READ ? SI_PEEK_RD : SI_PEEK_WR, timeout);
  // The socket went to another process during the wait: what it showed is
  // the receiver's.
  if (NiIGone(pHdl)) rc = NiIGoneRefused(pHdl, fn);
  return pHdl.Result(rc);
}

int NiPeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_READ, 0, timeout); }
int NiWriteOK(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_WRITE, 0, timeout); }
int NiRawPeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_READ, 1, timeout); }
int NiRawWriteOK(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_WRITE, 1, timeout); }
