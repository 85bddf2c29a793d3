// Socket set-up shared by connect, listen, accept and datagram handles:
// creation with the defaults, socket addresses, binding, connecting with
// retries and the check of a pending connect; and the constant-time
// password comparison.
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxsock.cpp");
// Counts all calls of SiConnect, the first included, so there are at most 19 repeats.
constexpr int NI_MAX_CONNECT_EADDRINUSE = 20;
// Highest socket number seen so far, -1 before the first. It only rises: closing a socket does not
// lower it.
std::atomic<int> g_maxSocketNo{-1};
std::once_flag g_byteOrderTraced;

// Repeats the call for as long as a signal interrupts it, so callers never see SI_EINTR.
int Retried(int (*call)(SI_SOCK *, int, int, const SI_OPT_VAL *), SI_SOCK *s, int level, int option,
            const SI_OPT_VAL *v) {
  int sirc;
  do {
    sirc = call(s, level, option, v);
  } while (sirc == SI_EINTR);
  return sirc;
}

// The flag is passed by value and its own address goes into the option, so it lives exactly as
// long as the call needs it. The option value is one byte long.
int SetFlag(SI_SOCK *s, int level, int option, unsigned char on) {
  SI_OPT_VAL v{};
  v.pValue = &on;
  v.valueLen = 1;
  return Retried(SiSetSockOpt, s, level, option, &v);
}

// Reports a failed option and returns nothing: a socket that lacks a default is still used, and
// the set-up goes on.
void ReportOption(NITAB *pHdl, SI_SOCK *s, int sirc, int func, const ZOR_UC *info,
                  const ZOR_UC *fn) {
  NiISystemError({sirc, func, pHdl, s, s->lastError, info}, NI_HERE(fn), 1);
}

// Raises a buffer size below the layer's minimum. Each socket's own size is
// read: the system's default may change while the process runs.
void RaiseBuffer(NITAB *pHdl, SI_SOCK *s, int option, const ZOR_UC *info, const ZOR_UC *fn) {
  int size = -1;
  SI_OPT_VAL v{};
  v.pValue = &size;
  v.valueLen = sizeof size;
  int sirc;
  do {
    sirc = SiGetSockOpt(s, SI_SOL_SOCKET, option, &v);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK) return ReportOption(pHdl, s, sirc, SI_ID_SiGetSockOpt, info, fn);
  // Loaded for each socket, so a changed minimum applies to sockets set up later. Relaxed order is
  // enough because no other data hangs on it.
  const int least = niSockBufferSize.load(std::memory_order_relaxed);
  // The size is only raised. With a minimum of 65536 a socket at 8192 is set to 65536 and one at
  // 212992 stays as it is; a minimum of 0 changes nothing.
  if (size >= least) return;
  size = least;
  sirc = Retried(SiSetSockOpt, s, SI_SOL_SOCKET, option, &v);
  if (sirc != SI_OK) ReportOption(pHdl, s, sirc, SI_ID_SiSetSockOpt, info, fn);
}

// The defaults of a stream IP socket; only SI_EINVAL of the keep-alive
// switch says something (the peer has already shut down). A socket NI has
// just created has keep-alive off on every system: only one handed in (an
// accepted one takes its listener's) is switched off.
void StreamDefaults(NITAB *pHdl, SI_SOCK *s, bool created, const ZOR_UC *fn) {
  struct Opt {
    int level, option;
    unsigned char on;
    const ZOR_UC *info;
  };
  static constexpr Opt kOpts[] = {{SI_IPPROTO_TCP, SI_TCP_NODELAY, 1, cU("TCP_NODELAY")},
                                  {SI_SOL_SOCKET, SI_SO_REUSEADDR, 1, cU("SO_REUSEADDR")},
                                  {SI_SOL_SOCKET, SI_SO_KEEPALIVE, 0, cU("SO_KEEPALIVE")}};
  for (const Opt &o : kOpts) {
    if (created && o.option == SI_SO_KEEPALIVE) continue;
    // Each option is tried on its own, so one that fails does not keep the following ones from
    // being set.
    int sirc = SetFlag(s, o.level, o.option, o.on);
    if (sirc == SI_OK) continue;
    if (sirc == SI_EINVAL) {
      if (o.option == SI_SO_KEEPALIVE)
        NiITracePeerAddr(
            pHdl, 1, 0, 0, 1,
            cU("*** WARNING => %s: connection from %%s has been already shut down (hdl %d)\n"), fn,
            pHdl->mHdl);
      continue;
    }
    ReportOption(pHdl, s, sirc, SI_ID_SiSetSockOpt, o.info, fn);
  }
}
}  // namespace

// The number is invalidated whatever SiClose returned. The system may give the same number to
// another socket at once, and a second close would hit that one. NiIInitSocket takes the invalid
// number as the order to create a socket.
void NiICloseSock(SI_SOCK *pSock) {
  int sirc;
  do {
    sirc = SiClose(pSock);
  } while (sirc == SI_EINTR);
  pSock->socketNo = NI_INVALID_SOCK;
}

// Fixes the end once, so several waits in a row share one timeout instead of each starting it
// anew. A negative timeout means no end and 0 means no waiting; neither needs the clock.
NiIDeadline::NiIDeadline(int timeoutMs)
    : timeoutMs_(timeoutMs), endMs_(timeoutMs > 0 ? NiPNowMs() + timeoutMs : 0) {}

// Gives the remaining time in the form a wait call takes: -1 for endless, otherwise 0 or more.
// With 5000 ms started at 100000, the answer at 103200 is 1800 and from 105000 on it is 0.
int NiIDeadline::Left() const {
  if (timeoutMs_ <= 0) return timeoutMs_ < 0 ? -1 : 0;
  long long left = endMs_ - NiPNowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

int NiIMaxSocketNo(void) { return g_maxSocketNo.load(std::memory_order_relaxed); }

// Creates the socket if pSock has no number yet, otherwise takes the one handed in, and gives
// either its defaults. Failed options are only reported; the call itself fails only if the socket
// cannot be created or has an unsupported type.
int NiIInitSocket(NITAB *pHdl, SI_SOCK *pSock, bool *pMadeNonBlocking) {
  static const ZOR_UC *fn = cU("NiIInitSocket");
  // Must be taken before SiSocketWith, which fills in the number and so removes the difference
  // between a new socket and one handed in.
  const bool created = pSock->socketNo == NI_INVALID_SOCK;
  if (pMadeNonBlocking != nullptr) *pMadeNonBlocking = false;
  // What the system gives a socket as it makes it costs no call of its own.
  unsigned made = 0;
  if (created) {
    // Non-blocking is requested only from callers that pass pMadeNonBlocking, because only they
    // learn whether the system did it or they still have to.
    const unsigned want = SI_MADE_CLOEXEC | (pMadeNonBlocking != nullptr ? SI_MADE_NONBLOCK : 0u);
    int sirc;
    do {
      sirc = SiSocketWith(pSock->family, pSock->type, 0, want, pSock, &made);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
      ZOR_UC text[128];
      SiGetErrorText(pSock->lastError, text, std::size(text));
      NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: SiSocket failed (sirc=%d; %s; %s; errno=%d: %s)\n"), fn,
                 sirc, NiIFamShort(pSock), NiITypeShort(pSock), pSock->lastError, text);
      NiISystemError({sirc, SI_ID_SiSocket, pHdl, pSock, pSock->lastError}, NI_HERE(fn), 1);
      // Leaves pSock in the state of "no socket", so that a later call creates one instead of
      // using a leftover number.
      pSock->socketNo = NI_INVALID_SOCK;
      return NIEINTERN;
    }
  }
  // Raises the maximum without a lock. A failed exchange reloads cur, so with sockets 7 and 9 set
  // up at once, the thread with 7 either writes it first or sees 9 and stops.
  int cur = g_maxSocketNo.load(std::memory_order_relaxed);
  while (pSock->socketNo > cur && !g_maxSocketNo.compare_exchange_weak(cur, pSock->socketNo)) {
  }
  NiINoteSocket(pSock->socketNo);

  // For a socket handed in, made is still 0, so the caller is told false and must set the mode
  // itself.
  if (pMadeNonBlocking != nullptr) *pMadeNonBlocking = (made & SI_MADE_NONBLOCK) != 0;

  int sirc = SI_OK;
  // Needed for sockets handed in and where the system could not do it at creation; without it
  // child processes would inherit the socket.
  if ((made & SI_MADE_CLOEXEC) == 0) {
    do {
      sirc = SiSetCloseExec(pSock, 1);
    } while (sirc == SI_EINTR);
  }
  if (sirc != SI_OK) ReportOption(pHdl, pSock, sirc, SI_ID_SiSetCloseExec, nullptr, fn);
#ifdef _WIN32
  // Windows' IPv6 sockets start IPv6-only; NI's take IPv4 peers too, as
  // the mapped addresses it keeps expect.
  if (pSock->family == SI_AF_INET6) {
    sirc = SetFlag(pSock, SI_IPPROTO_IPV6, SI_IPV6_V6ONLY, 0);
    if (sirc != SI_OK) ReportOption(pHdl, pSock, sirc, SI_ID_SiSetSockOpt, cU("IPV6_V6ONLY"), fn);
  }
#endif

  if (pSock->family != SI_AF_UNIX) {
    RaiseBuffer(pHdl, pSock, SI_SO_RCVBUF, cU("SO_RCVBUF"), fn);
    RaiseBuffer(pHdl, pSock, SI_SO_SNDBUF, cU("SO_SNDBUF"), fn);
  }
  // Unix stream sockets get none of the stream defaults, since these include a TCP option and deal
  // with ports and network peers.
  if (pSock->type == SI_SOCK_STREAM) {
    if (pSock->family != SI_AF_UNIX) StreamDefaults(pHdl, pSock, created, fn);
  } else if (pSock->type == SI_SOCK_DGRAM) {
    sirc = SetFlag(pSock, SI_SOL_SOCKET, SI_SO_REUSEADDR, 1);
    if (sirc != SI_OK) ReportOption(pHdl, pSock, sirc, SI_ID_SiSetSockOpt, cU("SO_REUSEADDR"), fn);
#ifndef _WIN32  // WinSock shares a port with SO_REUSEADDR alone
    sirc = SetFlag(pSock, SI_SOL_SOCKET, SI_SO_REUSEPORT, 1);
    if (sirc != SI_OK) ReportOption(pHdl, pSock, sirc, SI_ID_SiSetSockOpt, cU("SO_REUSEPORT"), fn);
#endif
  } else {
    // The socket is closed here, also one that was handed in, so the caller must not go on using
    // its old number.
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
           cU("%s: invalid socket type (%d)"), fn, pSock->type);
    NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: invalid socket type for %shdl %d/sock %d (%d)\n"), fn,
               created ? cU("new ") : cU(""), pHdl->mHdl, pSock->socketNo, pSock->type);
    NiICloseSock(pSock);
    return NIEINVAL;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: set default settings for %shdl %d/sock %d (%s; %s)\n"), fn,
             created ? cU("new ") : cU(""), pHdl->mHdl, pSock->socketNo, NiIFamShort(pSock),
             NiITypeShort(pSock));
  return 0;
}

// Writes the bare address in the form the socket's family needs; the caller's buffer must hold
// SI_UDS_PATH_BUF bytes. The port matters only for Unix sockets, where it determines the path.
int NiIMakeSockAddr(NITAB *pHdl, SI_SOCK *pSock, const NI_NODEADDR *pNodeAddr, uint16_t netPort,
                    ZOR_RAW *raw, unsigned *pLen) {
  static const ZOR_UC *fn = cU("NiIMakeSockAddr");
  // The line on the byte order appears once per process, however many threads get here at the same
  // time.
  std::call_once(g_byteOrderTraced, [] {
    NI_TRC(nullptr, 2,
           cU("%s: CPU byte order: little endian, reverse network, low val .. high val\n"),
           cU("NiITraceByteOrder"));
  });
  switch (pSock->family) {
    case SI_AF_INET:
      if (!NI_IS_ADDR_IPv4(pNodeAddr)) {
        ZOR_UC text[NI_NODEADDR_STR_LEN];
        NiAddrToStr(pNodeAddr, text, std::size(text), 1);
        ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
               cU("%s: socket does not support IPv6"), fn);
        NI_TRC_ERR(
            NiIHdlTf(pHdl),
            cU("%s: IPv6 address '%s' not supported by hdl %d with AF_INET sock %d (probably ")
                cU("IPv6 not enabled (%s))\n"),
            fn, text, pHdl ? pHdl->mHdl : NI_INVALID_HDL, pSock->socketNo,
            NiIsIPv6Activated() ? cU("IPv4/IPv6") : cU("IPv4"));
        return NIEINVAL;
      }
      memcpy(raw, &pNodeAddr->addr[12], 4);
      *pLen = 4;
      return 0;
    case SI_AF_INET6:
      // Only a warning: the mapped address is still passed on, and the system decides whether it
      // accepts it.
      if (NI_ADDR_EQUAL(pNodeAddr, &NI_ADDR_ANY_I4_INIT))
        NI_TRC_WARN(
            NiIHdlTf(pHdl),
            cU("%s: probably requested address 0.0.0.0 can't be assign to IPv6 socket (hdl ")
                cU("%d/sock %d; NI_USE_IP_PROTO=%s)\n"),
            fn, pHdl ? pHdl->mHdl : NI_INVALID_HDL, pSock->socketNo,
            NiGetProtoName(NI_USE_IP_PROTO));
      memcpy(raw, pNodeAddr->addr, 16);
      *pLen = 16;
      return 0;
    case SI_AF_UNIX: {
      // The whole buffer is given out as the address, not just the path, so the bytes behind the
      // path must be defined too.
      memset(raw, 0, SI_UDS_PATH_BUF);
      int rc = NiIUdsPathSys(netPort, reinterpret_cast<char *>(raw), SI_UDS_PATH_BUF);
      if (rc != 0) return rc;
      *pLen = SI_UDS_PATH_BUF;
      return 0;
    }
    default:
      ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
             cU("%s: invalid family %d"), fn, pSock->family);
      NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: invalid family %d for hdl %d/sock %d\n"), fn,
                 pSock->family, pHdl ? pHdl->mHdl : NI_INVALID_HDL, pSock->socketNo);
      return NIEINVAL;
  }
}

// pNetPort works in both directions: a port of 0 on entry lets the system choose, and the chosen
// one is returned in it. A null pNodeAddr binds to any address. On failure the socket stays open
// and remains the caller's to close.
int NiIBindSocket(NITAB *pHdl, SI_SOCK *pSock, const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
                  unsigned char errFlag) {
  static const ZOR_UC *fn = cU("NiIBindSocket");
  ZOR_RAW raw[SI_UDS_PATH_BUF];
  unsigned len = 0;
  int rc =
      NiIMakeSockAddr(pHdl, pSock, pNodeAddr ? pNodeAddr : &NI_ADDR_ANY_INIT, *pNetPort, raw, &len);
  if (rc != 0) return rc;
  // A Unix socket's path has to be made ready before the bind, and is noted on the handle only
  // after the bind has succeeded.
  if (pSock->family == SI_AF_UNIX) {
    rc = NiIUdsPrepareBind(pHdl, SysToUc(reinterpret_cast<const char *>(raw)).c_str(), fn);
    if (rc != 0) return rc;
  }
  int sirc;
  do {
    sirc = SiBind(pSock, raw, len, pNetPort);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK) {
    // The caller's errFlag counts only for a port already in use; every other failure is reported
    // with 1.
    unsigned char flag = (sirc == SI_EPORT_INUSE && errFlag == 0) ? 0 : 1;
    rc = NiISystemError({sirc, SI_ID_SiBind, pHdl, pSock, pSock->lastError, nullptr, raw, pNetPort},
                        NI_HERE(fn), flag);
    // Turned into NIEINTERN so that a refusal by the system is not mistaken for the NIEINVAL that
    // NiIMakeSockAddr gives for an unusable address.
    return rc == NIEINVAL ? NIEINTERN : rc;
  }
  if (pSock->family == SI_AF_UNIX)
    NiIUdsNoteBound(pHdl, SysToUc(reinterpret_cast<const char *>(raw)).c_str());
  // Only an IP socket whose port is still 0 needs the question to the system; a Unix socket has no
  // port to find out.
  if (*pNetPort != 0 || pSock->family == SI_AF_UNIX) return 0;
  do {
    sirc = SiGetSockName(pSock, nullptr, 0, pNetPort);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK) {
    NiISystemError({sirc, SI_ID_SiGetSockName, pHdl, pSock, pSock->lastError}, NI_HERE(fn), 1);
    return NIEINTERN;
  }
  return 0;
}

// Returns 0 when connected, NIECONN_PENDING when the connect is still running, or an error. The
// handle's state is not changed on any of these ways, so the caller must set it.
int NiIConnectSocket(NITAB *pHdl, const NI_NODEADDR *pNodeAddr, uint16_t netPort, int timeout,
                     unsigned char errFlag) {
  static const ZOR_UC *fn = cU("NiIConnectSocket");
  SI_SOCK *s = &pHdl->con.mSocket;
  ZOR_RAW raw[SI_UDS_PATH_BUF];
  unsigned len = 0;
  int rc = NiIMakeSockAddr(pHdl, s, pNodeAddr, netPort, raw, &len);
  if (rc != 0) return rc;
  NiITraceNodeAddr(pNodeAddr, &netPort, 0, pHdl->mTraceFile, 3,
                   cU("%s: hdl %d is connecting to %%s (timeout=%d)\n"), fn, pHdl->mHdl, timeout);
  int sirc;
  int calls = 0;
  // Unlike the other loops this one repeats on a port in use and not on an interrupt. The repeats
  // follow at once, without a pause.
  do {
    sirc = SiConnect(s, raw, len, &netPort);
    ++calls;
  } while (sirc == SI_EPORT_INUSE && calls < NI_MAX_CONNECT_EADDRINUSE);
  // Must be stored before the results are handled: the traces name the peer from here, and
  // NiICheckPendConnection rebuilds the address from these two fields when it reports an error.
  pHdl->con.mPeerAddr = *pNodeAddr;
  pHdl->con.mPeerPort = netPort;
  switch (sirc) {
    case SI_OK:
      NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 2, 1),
                       cU("%s: connection of hdl %d established to %%s\n"), fn, pHdl->mHdl);
      return 0;
    case SI_EINTR:  // the connect goes on in the background
    case SI_ECONN_INPROG:
      // With 0 the caller gets the pending state at once and can ask NiICheckPendConnection later;
      // every other timeout, a negative one too, waits here.
      if (timeout != 0) {
        rc = NiICheckPendConnection(pHdl, timeout, 0);
        // The end of the wait does not end the connect, so the timeout is handed on as still
        // pending.
        return rc == NIETIMEOUT ? NIECONN_PENDING : rc;
      }
      NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 2, 1),
                       cU("%s: connection of hdl %d to %%s in progress (timeout=0)\n"), fn,
                       pHdl->mHdl);
      return NIECONN_PENDING;
    case SI_EPORT_INUSE:
      NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: port still in use after %d tries\n"), fn, calls);
      break;
    default:
      // The last error alone would hide that earlier calls failed for another reason, so the
      // number of tries is traced with it.
      if (calls > 1)
        NI_TRC_WARN(nullptr, cU("%s: error %s after %d SI_EPORT_INUSE\n"), fn,
                    SiGetSiErrorName(sirc), calls);
      break;
  }
  rc = NiISystemError({sirc, SI_ID_SiConnect, pHdl, s, s->lastError, nullptr, raw, &netPort},
                      NI_HERE(fn), errFlag);
  return rc == NIEINVAL ? NIEINTERN : rc;
}

// Waits up to timeout for the result of a connect that is under way. With setState the handle's
// type follows the result for success and timeout; on an error it is left to the caller.
int NiICheckPendConnection(NITAB *pHdl, int timeout, unsigned char setState) {
  static const ZOR_UC *fn = cU("NiICheckPendConnection");
  SI_SOCK *s = &pHdl->con.mSocket;
  // A start of 0 means no measuring, which is so when the limit is 0 or the wait is endless.
  const long start = nip_pollTrcLimit != 0 && timeout >= 0 ? NiPNowSec() : 0;
  int sirc;
  sirc = SiPeekPendConn(s, timeout);
  if (start != 0) {
    long spent = NiPNowSec() - start;
    // The timeout is rounded to whole seconds: with 2500 ms and a limit of 1 the warning comes
    // from 5 seconds on, as 5 > 3 + 1. The wider type keeps the added 500 from overflowing for
    // timeouts near the int maximum.
    if (spent > (static_cast<long long>(timeout) + 500) / 1000 + nip_pollTrcLimit)
      NI_TRC_WARN(NiIHdlTf(pHdl), cU("passed over poll/select timeout (%lds>=%dms+%ds)\n"), spent,
                  timeout, nip_pollTrcLimit.load());
  }
  if (sirc == SI_OK) {
    NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 2, 1),
                     cU("%s: connection of hdl %d to %%s established\n"), fn, pHdl->mHdl);
    if (setState) NiISetStat(pHdl, s->type == SI_SOCK_STREAM ? NI_CONNECTED : NI_DG_CONNECTED, fn);
    return 0;
  }
  if (sirc == SI_ETIMEOUT) {
    NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 2, 1),
                     cU("%s: connection of hdl %d to %%s still in progress (%d)\n"), fn, pHdl->mHdl,
                     timeout);
    // A handle still waiting should be in NI_CONN_WAIT; any other type is traced and put right.
    if (setState && pHdl->mType != NI_CONN_WAIT) {
      NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: invalid state of hdl %d (%d)\n"), fn, pHdl->mHdl,
                 pHdl->mType);
      NiISetStat(pHdl, NI_CONN_WAIT, fn);
    }
    return NIETIMEOUT;
  }
  ZOR_RAW raw[SI_UDS_PATH_BUF];
  unsigned len = 0;
  // The address is only wanted for the error report. If it cannot be built, null pointers are
  // passed so that the unfilled buffer is not read, and the original error is still reported.
  const bool haveAddr =
      NiIMakeSockAddr(pHdl, s, &pHdl->con.mPeerAddr, pHdl->con.mPeerPort, raw, &len) == 0;
  int rc = NiISystemError({sirc, SI_ID_SiPeekPendConn, pHdl, s, s->lastError, nullptr,
                           haveAddr ? raw : nullptr, haveAddr ? &pHdl->con.mPeerPort : nullptr},
                          NI_HERE(fn), 1);
  return rc == NIEINVAL ? NIEINTERN : rc;
}

// Returns 0 only if both texts are equal and -1 if not. A user text of more than 112 characters is
// refused before any comparison.
int NiITimeConstPasswordCheck(const ZOR_UC *pRefPw, const ZOR_UC *pUserPw) {
  static const ZOR_UC *fn = cU("NiITimeConstPasswordCheck");
  NI_CHECK_PARAM(fn, pRefPw == NULL);
  NI_CHECK_PARAM(fn, pUserPw == NULL);
  constexpr size_t kMax = 112;
  // One more than the maximum is counted so that a text of 113 or more can be told from one of
  // exactly 112.
  const size_t n = strnlenUc(pUserPw, kMax + 1);
  if (n > kMax) return -1;
  // Every position of the user's text is compared, also past the end of the
  // reference (which reads as different there), so the time tells nothing
  // of where the texts differ.
  // Whole characters: with 16-bit characters, a cut to one byte would take
  // two that differ only in their high byte for equal.
  uint32_t diff = 0;
  bool refEnded = false;
  for (size_t i = 0; i < n; ++i) {
    // After its terminator the reference is not read any more and gives 0 instead, so the loop
    // never runs beyond its end.
    const uint32_t r = refEnded ? 0 : static_cast<std::make_unsigned_t<ZOR_UC>>(pRefPw[i]);
    if (r == 0) refEnded = true;
    // Differences are collected instead of leaving the loop early. The added 1 marks a reference
    // that is too short: with "abc" against the user's "abcd", the fourth round sets diff.
    diff |= (r ^ static_cast<std::make_unsigned_t<ZOR_UC>>(pUserPw[i])) | (refEnded ? 1u : 0u);
  }
  // Catches the reference that is longer: "abcd" against the user's "abc" leaves diff at 0, but
  // the reference still has a character at position 3. The test of refEnded comes first, as
  // position n may lie behind the reference's end.
  const bool sameLength = !refEnded && pRefPw[n] == 0;
  return (diff == 0 && sameLength) ? 0 : -1;
}
