// Socket failures as NI codes: one translation of a failed SI call into an
// NIE code, its text filled with the peer, error information and one trace
// line about the handle.
#include <atomic>
#include <cstring>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"
#include "krn/ni/niint.h"

namespace {
std::atomic<int> g_ownHigh{-1};

const ZOR_UC *BaseName(const ZOR_UC *file) {
  const ZOR_UC *s = strrchrUc(file, '/');
  return s ? s + 1 : file;
}
const ZOR_UC *OrUnknown(const ZOR_UC *s) { return s ? s : cU("???"); }
bool IsListen(const NITAB *p) {
  return p && (p->mType == NI_LISTEN || p->mType == NI_RI_LISTEN || p->mType == NI_INITIAL_RIL);
}
bool IsSend(int f) { return f >= SI_ID_SiSend && f <= SI_ID_SiSendMsg2; }
bool IsRecv(int f) { return f >= SI_ID_SiRecv && f <= SI_ID_SiRecvMsg2; }
bool IsBind(int f) { return f == SI_ID_SiBind || f == SI_ID_SiBind2; }
bool IsConnect(int f) { return f == SI_ID_SiConnect || f == SI_ID_SiConnect2; }

UcString Join(const ZOR_UC *addr, const ZOR_UC *port) {
  UcString s = addr;
  s += NiIGetAddrPortSep(addr);
  s += port;
  return s;
}

// The handle's peer as failure texts name it.
UcString Partner(const NITAB *p) {
  if (p == nullptr || !NI_IS_CON_KIND(p->mType)) return cU("???");
  return NiIPartnerText(&p->con.mPeerAddr, p->con.mPeerPort);
}

UcString Numeric(const NI_NODEADDR *a, uint16_t netPort) {
  ZOR_UC text[NI_NODEADDR_STR_LEN], port[NI_SERVNO_STR_LEN + 2];
  NiAddrToStr(a, text, std::size(text), 1);
  snprintf_sUc(port, std::size(port), cU("%d"), NiHostServno(netPort));
  return Join(text, port);
}
}  // namespace

UcString NiIPartnerText(const NI_NODEADDR *pAddr, uint16_t netPort) {
  ZOR_UC host[256], serv[64];
  // The name as the host cache knows it: a failure is not held up by a
  // resolver (a peer without a reverse entry behind a slow one would keep
  // the failing call far beyond its time-out); else the address.
  if (NiIGetHostName(pAddr, host, std::size(host), 0, NI_HS_MODE_CACHED, nullptr) != 0 &&
      host[0] == 0)
    NiAddrToStr(pAddr, host, std::size(host), 1);
  NiIGetServName(netPort, serv, std::size(serv), 0, nullptr);
  return Join(host, serv);
}

void NiINoteSocket(int socketNo) {
  int cur = g_ownHigh.load();
  while (socketNo > cur && !g_ownHigh.compare_exchange_weak(cur, socketNo)) {
  }
}

int NiIOwnHighSocket(void) { return g_ownHigh.load(); }

namespace {
// Step 1: the peer the call was about, as text ("" when unknown).
UcString PeerOfCall(const NI_SI_FAILURE &f) {
  if (!f.pAddr || !f.pSock) return cU("");
  NI_NODEADDR n;
  uint16_t port = 0;
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  SI_SOCK s = *f.pSock;
  if (NiISolveSockAddr(f.pHdl, &s, f.pAddr, f.pNetPort ? *f.pNetPort : 0, 0, 0, &n, &port, path,
                       std::size(path)) != 0)
    return cU("");
  return s.family == SI_AF_UNIX ? UcString(path) : Numeric(&n, port);
}

// "P=peer; L=own" of a broken IP connection, "peer" of a local one.
UcString BothEnds(const NITAB *pHdl, const SI_SOCK *pSock) {
  bool ip = pSock && pSock->family != SI_AF_UNIX;
  UcString t = ip ? cU("P=") : cU("");
  t += Numeric(&pHdl->con.mPeerAddr, pHdl->con.mPeerPort);
  if (!ip) return t;
  t += cU("; L=");
  ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
  uint16_t port = 0;
  SI_SOCK s = *pSock;
  int sirc;
  do {
    sirc = SiGetSockName(&s, raw, sizeof raw, &port);
  } while (sirc == SI_EINTR);
  NI_NODEADDR own;
  uint16_t ownPort = 0;
  if (sirc == SI_OK && NiISolveSockAddr(pHdl, &s, raw, port, 0, 1, &own, &ownPort, nullptr, 0) == 0)
    return t + Numeric(&own, ownPort);
  return t + cU("???");
}

// What a failure becomes: the NI code, its text and how it is reported.
struct Translation {
  int rc = NIEINTERN;
  const ZOR_UC *fmt = NI_EINTERN_STR;
  UcString fill;            // the "%s" of the text
  UcString extra;           // extra part of the trace line
  uint64_t siBits = 0;      // siTraceMask bits that must all be set for a trace
  bool peerDetail = false;  // the detail names the peer
  const ZOR_UC *recFn;      // function named in the detail
  const ZOR_UC *syscall;    // system call named in the record
  unsigned char errFlag;    // the caller's flag, cleared for expected conditions
};

uint64_t Bits(std::initializer_list<int> l) {
  uint64_t m = 0;
  for (int i : l) m |= 1ull << i;
  return m;
}

// Step 2: the mapping of SI codes to NI codes with its special cases.
// `peer` may be filled in (broken connection) or dropped (local-socket bind).
Translation Translate(const NI_SI_FAILURE &f, const NI_CALLER &at, unsigned char errFlag,
                      UcString &peer) {
  Translation t;
  t.recFn = at.fn;
  t.syscall = OrUnknown(SiGetLibFuncName(f.siFunc));
  t.errFlag = errFlag;
  const bool havePeer = !peer.empty();
  ZOR_UC num[96];
  switch (f.siRc) {
    case SI_EINVAL:
      t.rc = NIEINVAL, t.fmt = NI_EINVAL_STR, t.siBits = Bits({0, 1});
      if (f.siFunc == SI_ID_SiShutdown && !NiIMaskBit(niTraceMask, 60)) t.errFlag = 0;
      break;
    case SI_EINVAL_SOCK: t.rc = NIEINVAL, t.fmt = NI_EINVAL_STR, t.siBits = Bits({1}); break;
    case SI_EINVAL_FAMI:
      t.siBits = Bits({2, 3});
      snprintfUc(num, std::size(num), cU("; %d"), f.pSock ? f.pSock->family : 0);
      t.extra = num;
      break;
    case SI_EINVAL_OPT: t.siBits = Bits({3}); break;
    case SI_EINTR: t.siBits = Bits({4}); break;
    case SI_ESYSCALL: t.siBits = Bits({5}); break;
    case SI_EPORT_INUSE:
      t.rc = NIESERV_USED, t.fmt = NI_ESERV_USED_STR, t.siBits = Bits({7});
      t.fill = (IsBind(f.siFunc) && havePeer) ? peer : cU("0");
      break;
    case SI_EADDR_NAVAIL:
    case SI_ECONN_REFUSE:
      t.siBits = Bits({f.siRc == SI_EADDR_NAVAIL ? 6 : 8});
      t.peerDetail = true;
      if (IsBind(f.siFunc)) {
        if (f.pSock && f.pSock->family == SI_AF_UNIX) {
          t.rc = NIESERV_USED, t.fmt = NI_ESERV_USED_STR;
          t.fill = havePeer ? peer : cU("???");
          peer.clear();
        } else {
          t.rc = NIEMYHOST_VERIFY, t.fmt = NI_EMYHOST_VERIFY_STR;
          t.fill = havePeer ? peer : cU("???");
        }
      } else {
        if (!NiIMaskBit(niTraceMask, 39)) t.errFlag = 0;
        t.rc = NIECONN_REFUSED, t.fmt = NI_ECONN_REFUSED_STR;
        t.fill = (havePeer && IsListen(f.pHdl)) ? peer : Partner(f.pHdl);
        if (IsConnect(f.siFunc)) t.recFn = cU("NiPConnect"), t.syscall = cU("connect");
        if (f.siFunc == SI_ID_SiPeekPendConn)
          t.recFn = cU("NiPConnect2"), t.syscall = cU("connect");
      }
      break;
    case SI_ECONN_INPROG: t.siBits = Bits({9}); break;
    case SI_ECONN_BROKEN:
      t.rc = NIECONN_BROKEN, t.fmt = NI_ECONN_BROKEN_STR, t.siBits = Bits({10});
      t.peerDetail = true;
      if (IsSend(f.siFunc) && !NiIMaskBit(niTraceMask, 40)) t.errFlag = 0;
      if (IsRecv(f.siFunc) && !NiIMaskBit(niTraceMask, 50)) t.errFlag = 0;
      t.fill = (havePeer && IsListen(f.pHdl)) ? peer : Partner(f.pHdl);
      if (!havePeer && f.pHdl && NI_IS_CON_KIND(f.pHdl->mType)) peer = BothEnds(f.pHdl, f.pSock);
      break;
    case SI_ETIMEOUT:
      t.siBits = Bits({11});
      if (IsConnect(f.siFunc)) {
        t.rc = NIECONN_REFUSED, t.fmt = NI_ECONN_REFUSED_STR;
        t.fill = Partner(f.pHdl);
      } else {
        t.rc = NIETIMEOUT, t.fmt = NI_ETIMEOUT_STR;
      }
      break;
    case SI_EINTERN: t.siBits = Bits({12}); break;
    case SI_ENOTIMPL: t.siBits = Bits({13}); break;
    case SI_EMEMORY: t.siBits = Bits({14}); break;
    case SI_EMFILE:
      t.rc = NIEINVAL, t.fmt = NI_EINVAL_STR, t.siBits = Bits({15});
      snprintfUc(num, std::size(num), cU("; own high %d; max hds %d"), NiIOwnHighSocket(),
                 ni_max_hdls);
      t.extra = num;
      break;
    default: break;  // no bits: always traced
  }
  return t;
}

// Step 3: the one line about the handle, to its own trace file.
void TraceHandleLine(const NI_SI_FAILURE &f, const NI_CALLER &at, const Translation &t,
                     const UcString &peer) {
  const NITAB *h = f.pHdl;
  UcString extra = t.extra;
  if (extra.empty() && !peer.empty()) extra = cU("; ") + peer;
  const ZOR_UC *sep = f.info ? cU("; ") : cU("");
  const ZOR_UC *inf = f.info ? f.info : cU("");
  const ZOR_UC *siName = OrUnknown(SiGetSiErrorName(f.siRc));
  const ZOR_UC *siFuncName = OrUnknown(SiGetFuncName(f.siFunc));
  ZOR_UC out[1024];
  if (f.pSock)
    snprintfUc(out, std::size(out),
               cU("%s: %s failed for hdl %d/sock %d\n    (%s/%d; %s; %s%s%s%s)\n"), at.fn,
               siFuncName, h->mHdl, f.pSock->socketNo, siName, f.sysErr, NiIFamShort(f.pSock),
               NiITypeShort(f.pSock), extra.c_str(), sep, inf);
  else
    // The two places hold a listen handle's sockets. A connection handle
    // has none of those: its line shows its connection socket and -1
    // rather than what its own record holds at the listen sockets' place.
    snprintfUc(out, std::size(out),
               cU("%s: %s failed for hdl %d / sock %d - sock %d\n    (%s/%d%s%s%s)\n"), at.fn,
               siFuncName, h->mHdl,
               NI_IS_LISTEN_KIND(h->mType) ? h->lis.mIPSocket.socketNo : h->con.mSocket.socketNo,
               NI_IS_LISTEN_KIND(h->mType) ? h->lis.mUDSocket.socketNo : NI_INVALID_SOCK, siName,
               f.sysErr, extra.c_str(), sep, inf);
  DpTrcEntry entry;
  if (t.errFlag) {
    // As with the line's format written directly: the error writer drops
    // the final line feed and ends the last line with the location.
    if (size_t n = strlenUc(out); n > 0 && out[n - 1] == '\n') out[n - 1] = 0;
    CTrcSaveLocation(NiIModule(at.file), at.line);
    DpTrcErr(*h->mTraceFile, cU("%s"), out);
  } else {
    DpTrc(*h->mTraceFile, cU("%s"), out);
  }
}
}  // namespace

int NiISystemError(const NI_SI_FAILURE &f, const NI_CALLER &at, unsigned char errFlag) {
  UcString peer = PeerOfCall(f);
  const Translation t = Translate(f, at, errFlag, peer);
  const bool traceFlag = (siTraceMask & t.siBits) == t.siBits;

  // The code's text has at most one "%s"; the fill goes in literally.
  UcString text = t.fmt;
  if (size_t pos = text.find(cU("%s")); pos != UcString::npos) text.replace(pos, 2, t.fill);
  UcString detail = t.recFn;
  if (t.peerDetail && !peer.empty()) detail += cU(": ") + peer;
  if ((t.errFlag && traceFlag && ct_log_level > 0) || NiIMaskBit(niTraceMask, 61))
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, NiIModule(BaseName(at.file)), at.line, t.errFlag,
              cU("%s"), t.rc, cU("%s"), t.syscall, f.sysErr, text.c_str(), detail.c_str());

  if (traceFlag && f.pHdl && f.pHdl->mTraceFile && ((t.errFlag && ct_level >= 1) || ct_level >= 2))
    TraceHandleLine(f, at, t, peer);
  return t.rc;
}
