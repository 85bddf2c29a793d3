// Listening and accepting: the listen step with its IP and local stream
// sockets, binding with the walk through a port range, the accept step, and
// the public listen and accept functions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niacl.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxi");
constexpr unsigned kMaxListenLoops = 20;
// An accept that would block after the wait announced a connection (another
// thread took it) is retried; the twelfth such result in a row gives up.
constexpr int kMaxAcceptWouldBlock = 12;

// The range walk's next candidate (host order; 0 none), shared by every
// thread that binds.
std::atomic<int> lastNetServNoIncDec1{0};

int SwitchReuseOff(NITAB *pHdl) {
  unsigned char off = 0;
  SI_OPT_VAL v{};
  v.pValue = &off;
  v.valueLen = 1;
  int rc = NiISetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_REUSEADDR, &v, cU("FALSE"));
#ifndef _WIN32  // WinSock has no SO_REUSEPORT
  if (rc == 0) rc = NiISetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_REUSEPORT, &v, cU("FALSE"));
#endif
  return rc;
}

#ifdef _WIN32
// The Windows version, traced once per process before the first bind.
unsigned BindWindowsMajor() {
  static std::once_flag traced;
  unsigned minor = 0, build = 0;
  const unsigned major = NiPWindowsMajor(&minor, &build);
  if (major != 0)
    std::call_once(traced, [&] {
      NI_TRC(nullptr, 2, cU("Windows Version %d.%d, Build %d\n"), static_cast<int>(major),
             static_cast<int>(minor), static_cast<int>(build));
    });
  return major;
}

// Newer Windows keeps a socket whose bind failed on an address in use from
// binding again: the next candidate gets a fresh one, set up as before.
int FreshSocket(NITAB *pHdl, SI_SOCK *s) {
  NI_TRC(NiIHdlTf(pHdl), 2, cU("Closing socket and creating new socket.\n"));
  NiICloseSock(s);
  if (NiIInitSocket(pHdl, s) != 0) return NIEINTERN;
  ErrClear();
  NiIBlockMode(pHdl, pHdl->mBlockMode, 0);
  if (SwitchReuseOff(pHdl) != 0) ErrClear();
  return 0;
}
#endif

// Binds to the first free port of the range, walking from where the last
// walk stopped (or from the range's end in the walking direction).
int BindInRange(NITAB *pHdl, SI_SOCK *s, const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort) {
  static const ZOR_UC *fn = cU("NiIBind");
#ifdef _WIN32
  const bool fresh = BindWindowsMajor() > 5;
#endif
  if (SwitchReuseOff(pHdl) != 0) ErrClear();
  // Each setting read once: another thread may change it during the walk.
  // Port 0 asks the system for any port: the walk starts at 1 whatever the
  // lower bound (0 at load), so that a full range answers that it is full.
  const bool range = nip_portrange.load(std::memory_order_relaxed) != 0;
  const int lower =
      range ? std::max(1, static_cast<int>(nip_minport.load(std::memory_order_relaxed))) : 10000;
  const int upper = range ? nip_maxport.load(std::memory_order_relaxed) : 65000;
  const bool up = nip_incServNo.load(std::memory_order_relaxed) != 0;
  const int last = lastNetServNoIncDec1.load(std::memory_order_relaxed);
  int cand = (nip_contInRange.load(std::memory_order_relaxed) && last >= lower && last <= upper)
                 ? last
                 : (up ? lower : upper);
  for (int i = 0; lower <= upper && i <= upper - lower; ++i) {
    const int next = up ? (cand >= upper ? lower : cand + 1) : (cand <= lower ? upper : cand - 1);
    uint16_t port = NiNetServno(static_cast<uint16_t>(cand));
    int rc = NiIBindSocket(pHdl, s, pNodeAddr, &port, 0);
    if (rc == 0) {
      lastNetServNoIncDec1.store(next, std::memory_order_relaxed);
      *pNetPort = port;
      return 0;
    }
    if (rc != NIESERV_USED) return rc;
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: port %u already used (errno=%d) ...\n"), fn,
               static_cast<unsigned>(cand), s->lastError);
    cand = next;
#ifdef _WIN32
    if (fresh && FreshSocket(pHdl, s) != 0) {
      ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_ENOFREEPORT_STR, NIENOFREEPORT,
             cU("%s: can not create socket hdl %d within min %d max %d"), fn, pHdl->mHdl, lower,
             upper);
      return NIENOFREEPORT;
    }
#endif
  }
  ZOR_UC text[128];
  SiGetErrorText(s->lastError, text, std::size(text));
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_ENOFREEPORT_STR, NIENOFREEPORT,
         cU("%s: no free port for hdl %d within min %d max %d"), fn, pHdl->mHdl, lower, upper);
  NI_TRC_ERR(NiIHdlTf(pHdl),
             cU("%s: no more free ports (hdl %d; [%d,%d]; last port: %d; %d: %s)\n"), fn,
             pHdl->mHdl, lower, upper, cand, s->lastError, text);
  return NIENOFREEPORT;
}

int Fail(NITAB *pHdl, int rc) {
  (void)NiICloseHandle(pHdl, 1);  // a failed set-up is what is reported; nothing was sent on it
  return rc;
}

// Error information only: the caller decides what to trace.
int InvalidProtocol(NITAB *pHdl, int protocol, bool haveAddr) {
  static const ZOR_UC *fn = cU("NiIListen");
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
         cU("%s: invalid protocol %d (%d/%d)"), fn, protocol, haveAddr ? 1 : 0, SI_UDS_SUPPORTED);
  return Fail(pHdl, NIEINVAL);
}

int StartListening(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiIListen");
  int brc = NiIBlockMode(pHdl, 0, 0);
  if (brc != 0) NI_TRC(NiIHdlTf(pHdl), 1, cU("%s: NiIBlockMode failed (rc=%d)\n"), fn, brc);
  for (SI_SOCK *s : {&pHdl->lis.mIPSocket, &pHdl->lis.mUDSocket}) {
    if (s->socketNo == NI_INVALID_SOCK) continue;
    int sirc;
    do {
      sirc = SiListen(s, nip_queue_len);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
      NiISystemError({sirc, SI_ID_SiListen, pHdl, s, s->lastError}, NI_HERE(fn), 1);
      return NIEINTERN;
    }
  }
  return 0;
}
}  // namespace

int NiIBind(NITAB *pHdl, const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
            unsigned char udsRequired) {
  static const ZOR_UC *fn = cU("NiIBind");
  const NI_STAT st = pHdl->mType;
  if (st != NI_INITIAL_LIS && st != NI_INITIAL_CON && st != NI_DG_CONNECTED &&
      st != NI_DG_UNCONNECTED) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: invalid type (%d) of hdl %d"), fn, st, pHdl->mHdl);
    return NIEINTERN;
  }
#ifdef _WIN32
  BindWindowsMajor();
#endif
  const bool lis = st == NI_INITIAL_LIS;
  SI_SOCK *s = lis ? &pHdl->lis.mIPSocket : &pHdl->con.mSocket;
  if (s->socketNo != NI_INVALID_SOCK) {
    int rc = *pNetPort == NI_FINDSERV_RANGE ? BindInRange(pHdl, s, pNodeAddr, pNetPort)
                                            : NiIBindSocket(pHdl, s, pNodeAddr, pNetPort, 1);
    if (rc != 0) return rc;
  }
  const ZOR_UC *what = cU("");
  if (lis) {
    SI_SOCK *uds = &pHdl->lis.mUDSocket;
    if (uds->socketNo != NI_INVALID_SOCK) {
      int rc = NiIBindSocket(pHdl, uds, nullptr, pNetPort, 1);
      if (rc != 0) {
        if (udsRequired) return rc;
        NiICloseSock(uds);
        NI_TRC_WARN(
            NiIHdlTf(pHdl),
            cU("%s: Could not bind local domain socket, only listening on internet socket\n"), fn);
      }
    }
    what = uds->socketNo != NI_INVALID_SOCK ? cU(" (inc. UDS)") : cU(" (IP only)");
  }
  NiITraceNodeAddr(pNodeAddr ? pNodeAddr : &NI_ADDR_ANY_INIT, pNetPort, 0, pHdl->mTraceFile,
                   NiIHdlLevel(pHdl, 2, 1), cU("%s: hdl %d bound to %%s%s\n"), fn, pHdl->mHdl,
                   what);
  return 0;
}

int NiIListen(const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort, int protocol,
              unsigned char buffered, unsigned loops, NITAB **ppHdl) {
  static const ZOR_UC *fn = cU("NiIListen");
  NITAB *pHdl = nullptr;
  int rc = NiICreateHandle(&pHdl, NI_INITIAL_LIS, &tf, true);
  if (rc != 0) return rc;
  bool wantIp = true;
  bool wantUds = false;
  const bool rangeAsked = *pNetPort == NI_FINDSERV_RANGE;
  if (protocol == NI_PROTO_FAM_UNSPEC) {
    wantUds = pNodeAddr == nullptr && nip_connlocal && SI_UDS_SUPPORTED;
  } else {
    wantIp = (protocol & (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0;
    if (protocol & NI_PROTO_FAM_LOCAL) {
      if ((pNodeAddr && !NiIIsLoopback(pNodeAddr) && wantIp) || !SI_UDS_SUPPORTED)
        return InvalidProtocol(pHdl, protocol, pNodeAddr != nullptr);
      wantUds = true;
    }
  }
  if (wantIp)
    pHdl->lis.mIPSocket = SI_SOCK{NI_INVALID_SOCK, NiIIpFamily(protocol), SI_SOCK_STREAM, 0};
  if (wantUds) pHdl->lis.mUDSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  for (SI_SOCK *s : {&pHdl->lis.mIPSocket, &pHdl->lis.mUDSocket}) {
    if (s->family == 0 && s->socketNo == NI_INVALID_SOCK) continue;  // not asked for
    rc = NiIInitSocket(pHdl, s);
    if (rc != 0) {
      NI_TRC(nullptr, 1, cU("%s: NiIInitSocket failed (rc=%d)\n"), fn, rc);
      return Fail(pHdl, rc);
    }
  }
  uint16_t port = *pNetPort;
  rc = NiIBind(pHdl, pNodeAddr, &port, (protocol & NI_PROTO_FAM_LOCAL) ? 1 : 0);
  if (rc != 0) {
    if ((protocol & NI_PROTO_FAM_LOCAL) && rangeAsked && rc != NIEINTERN) {
      (void)NiICloseHandle(pHdl, 1);  // the bind failed: no one was connected to it
      if (loops + 1 < kMaxListenLoops) {
        *pNetPort = NI_FINDSERV_RANGE;
        return NiIListen(pNodeAddr, pNetPort, protocol, buffered, loops + 1, ppHdl);
      }
      NI_TRC_ERR(nullptr, cU("%s: failed to bind UDS (rc=%d;loops=%u)\n"), fn, rc, loops + 1);
      return rc;
    }
    return Fail(pHdl, rc);
  }
  rc = StartListening(pHdl);
  if (rc != 0) return Fail(pHdl, rc);
  if (buffered) pHdl->lis.mAcceptInit = NiBufIHdlInit;
  NiISetStat(pHdl, NI_LISTEN, fn);
  *pNetPort = port;
  *ppHdl = pHdl;
  return 0;
}

namespace {
// A blocking listening socket that does not block for the scope; its
// last error stays the one the accept left.
class NiIAcceptMayNotWait {
 public:
  NiIAcceptMayNotWait(SI_SOCK *s, bool on) {
    if (!on) return;
    const int lastError = s->lastError;
    if (SiSetBlockMode(s, 0) == SI_OK) sock_ = s;
    s->lastError = lastError;
  }
  ~NiIAcceptMayNotWait() {
    if (sock_ == nullptr) return;
    const int lastError = sock_->lastError;
    if (SiSetBlockMode(sock_, 1) != SI_OK) {
      // Left non-blocking, the taker would meet a mode it did not ask for.
      NI_TRC_ERR(nullptr, cU("NiIAccept: blocking mode of sock %d not restored\n"),
                 sock_->socketNo);
    }
    sock_->lastError = lastError;
  }
  NiIAcceptMayNotWait(const NiIAcceptMayNotWait &) = delete;
  NiIAcceptMayNotWait &operator=(const NiIAcceptMayNotWait &) = delete;

 private:
  SI_SOCK *sock_ = nullptr;
};

// Takes one connection off a listening socket into *pNew; the peer in SI
// form into raw/port. 0, NIETIMEOUT or the mapped failure.
int TakeConnection(NITAB *pListen, const NiIDeadline &deadline, SI_SOCK *pNew, ZOR_RAW *raw,
                   uint16_t *pPort, SI_SOCK **ppFrom) {
  static const ZOR_UC *fn = cU("NiIAccept");
  SI_SOCK *ip = &pListen->lis.mIPSocket;
  SI_SOCK *uds = &pListen->lis.mUDSocket;
  const bool both = ip->socketNo != NI_INVALID_SOCK && uds->socketNo != NI_INVALID_SOCK;
  SI_SOCK *from = ip->socketNo != NI_INVALID_SOCK ? ip : uds;
  // A blocking descriptor (handed out, in a blocking handle's mode) is
  // looked at first while the time-out bounds the call.
  const bool blocking = pListen->mBlockMode != 0 &&
                        std::atomic_ref<const unsigned char>(pListen->lis.mSockShown).load() != 0;
  bool mustWait = both || (blocking && deadline.Left() != -1);
  // On a blocking descriptor the look and the take are one turn: between
  // them another accept could take the connection the look announced.
  std::atomic_ref<unsigned char> turn(pListen->lis.mAcceptTurn);
  struct Turn {
    std::atomic_ref<unsigned char> *held = nullptr;
    ~Turn() {
      if (held != nullptr) held->store(0, std::memory_order_release);
    }
  } mine;
  if (blocking) {
    for (unsigned char free = 0; !turn.compare_exchange_strong(free, 1, std::memory_order_acquire);
         free = 0) {
      if (deadline.Left() == 0) return NIETIMEOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mine.held = &turn;
  }
  int wouldBlock = 0;  // SI_ETIMEOUT results in a row
  for (;;) {
    if (mustWait) {
      SI_SOCK *ready = nullptr;
      int rc = NiIPeekListen(pListen, deadline.Left(), &ready);
      if (rc == NIETIMEOUT) return rc;
      if (rc != 0) {
        NI_TRC(NiIHdlTf(pListen), 1, cU("%s: NiIPeekListen failed (rc=%d)\n"), fn, rc);
        return rc;
      }
      if (ready) from = ready;
    }
    int sirc;
    int takeError = 0;
    {
      // The look above does not keep the connection for this call: the
      // descriptor's taker may accept it first. The take itself must then
      // not wait beyond the time-out, and the system has no flag that says
      // so for one accept: the shared descriptor does not block for the
      // instant of the take (a taker's accept already waiting is not
      // touched by the switch; one that begins in that instant finds no
      // connection, as a non-blocking taker would).
      const NiIAcceptMayNotWait noWait(from, blocking && deadline.Left() != -1);
      // Takers on other threads may fail at the same instant: each keeps
      // its own failure, so the take runs on a copy of the descriptor.
      SI_SOCK take{from->socketNo, from->family, from->type, 0};
      do {
        sirc = SiAccept(&take, raw, SI_UDS_PATH_BUF, pPort, pNew);
      } while (sirc == SI_EINTR);
      takeError = take.lastError;
    }
    if (sirc == SI_OK) break;
    if (sirc == SI_ECONN_BROKEN) {
      NI_HDL_TRC(pListen, 3, 1, cU("%s: hdl %d accepted already closed connection\n"), fn,
                 pListen->mHdl);
      wouldBlock = 0;
      mustWait = true;
      continue;
    }
    if (sirc == SI_ETIMEOUT) {
      // The first is the plain case of no connection yet; from the second in
      // a row, another thread took the connection the wait announced.
      if (++wouldBlock >= 2)
        NI_TRC_ERR(
            NiIHdlTf(pListen),
            cU("%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier\n"),
            fn, pListen->mHdl, from->family == SI_AF_UNIX ? cU("UDS") : cU("IP"));
      if (wouldBlock >= kMaxAcceptWouldBlock) return NIETIMEOUT;
      mustWait = true;
      continue;
    }
    return NiISystemError({sirc, SI_ID_SiAccept, pListen, from, takeError}, NI_HERE(fn), 1);
  }
  *ppFrom = from;
  return 0;
}
}  // namespace

int NiIAccept(NITAB *pListen, int timeout, DPTRC_HDL_VAR *ppTrc, NITAB **ppHdl) {
  static const ZOR_UC *fn = cU("NiIAccept");
  if (pListen->mType != NI_LISTEN) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: invalid type %d"), fn, pListen->mType);
    NI_TRC_ERR(NiIHdlTf(pListen), cU("%s: invalid type %d for hdl %d\n"), fn, pListen->mType,
               pListen->mHdl);
    return NIEINTERN;
  }
  const NiIDeadline deadline(timeout);
  SI_SOCK accepted{NI_INVALID_SOCK, 0, 0, 0};
  ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
  uint16_t port = 0;
  SI_SOCK *from = nullptr;
  int rc = TakeConnection(pListen, deadline, &accepted, raw, &port, &from);
  if (rc != 0) return rc;
  NITAB *pHdl = nullptr;
  rc = NiICreateHandle(&pHdl, NI_INITIAL_CON, ppTrc, true);
  if (rc != 0) {
    NiICloseSock(&accepted);
    return rc;
  }
  pHdl->con.mSocket = accepted;
  if (NiISolveSockAddr(pListen, &accepted, raw, port, 0, 0, &pHdl->con.mPeerAddr,
                       &pHdl->con.mPeerPort, nullptr, 0) != 0)
    ErrClear();
  rc = NiIAclAdmit(pListen, &pHdl->con.mPeerAddr);
  if (rc != 0) {
    if (ct_level >= NiIHdlLevel(pListen, 2, 1)) {
      ZOR_UC peer[NI_NODEADDR_STR_LEN];
      NiAddrToStr(&pHdl->con.mPeerAddr, peer, std::size(peer), 1);
      NI_HDL_TRC(pListen, 2, 1, cU("%s: ACL permission denied for %s (rc=%d)\n"), fn, peer, rc);
    }
    (void)NiICloseHandle(pHdl, 0);  // refused before anything was read or sent on it
    return rc;
  }
  rc = NiIAlCheckAccept(pHdl, &pHdl->con.mPeerAddr);
  if (rc != 0) {
    (void)NiICloseHandle(pHdl, 0);  // refused before anything was read or sent on it
    return rc;
  }
  rc = NiIInitSocket(pHdl, &pHdl->con.mSocket);
  if (rc != 0) {
    NI_TRC(NiIHdlTf(pHdl), 1, cU("%s: NiIInitSocket failed (rc=%d)\n"), fn, rc);
    (void)NiICloseHandle(pHdl, 0);  // refused before anything was read or sent on it
    return rc;
  }
  int brc = NiIBlockMode(pHdl, 0, 0);
  if (brc != 0) NI_TRC(NiIHdlTf(pHdl), 1, cU("%s: NiIBlockMode failed (rc=%d)\n"), fn, brc);
  // A traced listen handle traces what it accepts; an untraced one leaves
  // the flag that the trace-all switch gave the new handle.
  if (pListen->mTrace == 1) pHdl->mTrace = 1;
  NiISetStat(pHdl, NI_ACCEPTED, fn);
  // The list and its count are read under their lock only.
  if (!pHdl->mTrace) NiICheckPeerAddr(pHdl, &pHdl->con.mPeerAddr);
  NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 2, 1),
                   cU("%s: hdl %d accepted hdl %d from %%s\n"), fn, pListen->mHdl, pHdl->mHdl);
  if (accepted.family != SI_AF_UNIX)
    NiITraceOwnAddr(pHdl, &pHdl->con.mSocket, fn, NiIHdlLevel(pHdl, 2, 1),
                    cU("%s: hdl %d took local address %%s\n"), fn, pHdl->mHdl);
  if (pListen->lis.mAcceptInit) {
    rc = pListen->lis.mAcceptInit(pHdl);
    if (rc != 0) {
      NI_TRC(NiIHdlTf(pHdl), 1, cU("%s: initialization of specialized type failed (rc=%d)\n"), fn,
             rc);
      (void)NiICloseHandle(pHdl, 0);  // refused before anything was read or sent on it
      return rc;
    }
  }
  *ppHdl = pHdl;
  return 0;
}

int NiIAcceptOwnClient(NITAB *pListen, NITAB *pClient, int timeout, NITAB **ppHdl) {
  static const ZOR_UC *fn = cU("NiIAcceptOwnClient");
  NI_NODEADDR own;
  uint16_t ownPort = 0;
  int rc = NiIGetSockName(pClient, &pClient->con.mSocket, &own, &ownPort, nullptr, 1);
  if (rc != 0) return rc;
  const NiIDeadline deadline(timeout);
  for (;;) {
    NITAB *pHdl = nullptr;
    rc = NiIAccept(pListen, deadline.Left(), &tf, &pHdl);
    if (rc != 0) return rc;
    if (NI_ADDR_EQUAL(&pHdl->con.mPeerAddr, &own) && pHdl->con.mPeerPort == ownPort) {
      *ppHdl = pHdl;
      return 0;
    }
    // Anybody may connect to the port while it is open; only the own
    // client proves anything.
    NiITracePeerAddr(pHdl, 0, 0, 0, 1, cU("%s: hdl %d from %%s is not the own client; closed\n"),
                     fn, pHdl->mHdl);
    (void)NiICloseHandle(pHdl, 0);  // a stranger's connection, refused: nothing of ours was on it
  }
}

/* ------------------------------------------------------ public functions */

namespace {
int Listen(const NI_NODEADDR *pNodeAddr, uint16_t *pHostPort, int protocol, unsigned char buffered,
           NI_HDL *pHandle) {
  *pHandle = NI_INVALID_HDL;
  uint16_t port = *pHostPort == NI_FINDSERV_RANGE ? NI_FINDSERV_RANGE : NiNetServno(*pHostPort);
  NITAB *pHdl = nullptr;
  int rc = NiIListen(pNodeAddr, &port, protocol, buffered, 0, &pHdl);
  if (rc != 0) return rc;
  *pHostPort = static_cast<uint16_t>(NiHostServno(port));
  *pHandle = pHdl->mHdl;
  NiIEndCreating(pHdl);
  return 0;
}

int ListenByName(const ZOR_UC *fn, const ZOR_UC *pServName, unsigned char buffered,
                 NI_HDL *pHandle) {
  NI_CHECK_PARAM(fn, pServName == NULL);
  if (strnlenUc(pServName, NI_MAX_SERVNAME_LEN) >= NI_MAX_SERVNAME_LEN)
    return NiIParamInvalid(fn, cU("strlenU(pServName) >= NI_MAX_SERVNAME_LEN"), cU(__FILE__),
                           __LINE__);
  NI_CHECK_PARAM(fn, pHandle == NULL);
  *pHandle = NI_INVALID_HDL;
  uint16_t netPort = 0;
  int rc = NiIGetServNo(pServName, &netPort, 0, nullptr);
  if (rc != 0) return rc;
  uint16_t hostPort = static_cast<uint16_t>(NiHostServno(netPort));
  return Listen(nullptr, &hostPort, NI_PROTO_FAM_UNSPEC, buffered, pHandle);
}

int ListenByPort(const ZOR_UC *fn, const NI_NODEADDR *pNodeAddr, uint16_t *pServNo,
                 unsigned char buffered, NI_HDL *pHandle) {
  NI_CHECK_PARAM(fn, pServNo == NULL);
  NI_CHECK_PARAM(fn, pHandle == NULL);
  return Listen(pNodeAddr, pServNo, NI_PROTO_FAM_UNSPEC, buffered, pHandle);
}
}  // namespace

int NiServerHandle(const ZOR_UC *pServName, NI_HDL *pHandle) {
  return ListenByName(cU("NiServerHandle"), pServName, 0, pHandle);
}
int NiBufServerHandle(const ZOR_UC *pServName, NI_HDL *pHandle) {
  return ListenByName(cU("NiBufServerHandle"), pServName, 1, pHandle);
}
int NiServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle) {
  return ListenByPort(cU("NiServerHandleForPort"), nullptr, pServNo, 0, pHandle);
}
int NiBufServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle) {
  return ListenByPort(cU("NiBufServerHandleForPort"), nullptr, pServNo, 1, pHandle);
}
int NiServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle) {
  return ListenByPort(cU("NiServerHandleForAddr"), pNodeAddr, pServNo, 0, pHandle);
}
int NiBufServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle) {
  return ListenByPort(cU("NiBufServerHandleForAddr"), pNodeAddr, pServNo, 1, pHandle);
}

int NiServerHandleEx(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, int protocol,
                     unsigned char buffered, NI_HDL *pHandle) {
  static const ZOR_UC *fn = cU("NiServerHandleEx");
  NI_CHECK_PARAM(fn, pServNo == NULL);
  NI_CHECK_PARAM(fn, pHandle == NULL);
  NI_CHECK_PARAM(fn, (protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 |
                                   NI_PROTO_FAM_IPv6)) != 0);
  NI_CHECK_PARAM(fn, protocol == NI_PROTO_FAM_LOCAL);
  NI_CHECK_PARAM(fn, (protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == NI_FINDSERV_OS);
  return Listen(pNodeAddr, pServNo, protocol, buffered, pHandle);
}

int NiAcceptEx2(NI_HDL hdl, int timeout, DPTRC_HDL_VAR *ppTrc, NI_HDL *pOutHandle,
                NI_NODEADDR *pPeerAddr, uint16_t *pPeerPort) {
  static const ZOR_UC *fn = cU("NiAcceptEx2");
  NiIHdlRef pListenHdl = NiIGetHdl(hdl, fn);
  if (pListenHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pOutHandle == NULL);
  *pOutHandle = NI_INVALID_HDL;
  if (pListenHdl->mType != NI_LISTEN && pListenHdl->mType != NI_RI_LISTEN &&
      pListenHdl->mXHdl != nullptr) {
    int rc = NiBufGetSentHdl(hdl, timeout, pOutHandle);
    if (rc != 0) return pListenHdl.Result(rc);
    if (pPeerAddr) *pPeerAddr = NI_ADDR_LOCAL_INIT;
    if (pPeerPort) *pPeerPort = 0;
    return 0;
  }
  NI_CHECK_PARAM(fn, pListenHdl->mType != NI_LISTEN && pListenHdl->mType != NI_RI_LISTEN);
  NITAB *pHdl = nullptr;
  int rc = pListenHdl->mType == NI_RI_LISTEN
               ? NiIRiSrvAccept(pListenHdl, timeout, ppTrc ? ppTrc : &tf, 0, &pHdl)
               : NiIAccept(pListenHdl, timeout, ppTrc ? ppTrc : &tf, &pHdl);
  if (rc != 0) return pListenHdl.Result(rc);
  if (pListenHdl.Closed()) {
    // Taken from a listen handle closed meanwhile: the connection goes too.
    (void)NiICloseHandle(pHdl, 0);  // not handed out: nothing was read or sent on it
    return pListenHdl.Result(rc);
  }
  *pOutHandle = pHdl->mHdl;
  if (pPeerAddr) *pPeerAddr = pHdl->con.mPeerAddr;
  if (pPeerPort) *pPeerPort = static_cast<uint16_t>(NiHostServno(pHdl->con.mPeerPort));
  NiIEndCreating(pHdl);
  return 0;
}

int NiAcceptEx(NI_HDL hdl, int timeout, NI_HDL *pHandle, NI_NODEADDR *pPeerAddr,
               uint16_t *pPeerPort) {
  return NiAcceptEx2(hdl, timeout, &tf, pHandle, pPeerAddr, pPeerPort);
}
