// Socket failures as NI codes: one translation of a failed SI call into an
// NIE code, its text filled with the peer, error information and one trace
// line about the handle.
#include <atomic>
#include <cstring>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
std::atomic<int> g_ownHigh{-1};

const char* BaseName(const char* file) {
  const char* s = strrchr(file, '/');
  return s ? s + 1 : file;
}
const char* OrUnknown(const char* s) { return s ? s : "???"; }
const char* FamText(const SI_SOCK* s) {
  return s->family == SI_AF_UNIX    ? "UD"
         : s->family == SI_AF_INET  ? "I4"
         : s->family == SI_AF_INET6 ? "I6"
                                    : "??";
}
const char* TypeText(const SI_SOCK* s) {
  return s->type == SI_SOCK_STREAM ? "ST" : s->type == SI_SOCK_DGRAM ? "DG" : "??";
}
bool IsListen(const NITAB* p) {
  return p && (p->mType == NI_LISTEN || p->mType == NI_RI_LISTEN || p->mType == NI_INITIAL_RIL);
}
bool IsSend(int16_t f) { return f >= SI_ID_SiSend && f <= SI_ID_SiSendMsg2; }
bool IsRecv(int16_t f) { return f >= SI_ID_SiRecv && f <= SI_ID_SiRecvMsg2; }
bool IsBind(int16_t f) { return f == SI_ID_SiBind || f == SI_ID_SiBind2; }
bool IsConnect(int16_t f) { return f == SI_ID_SiConnect || f == SI_ID_SiConnect2; }

std::string Join(const char* addr, const char* port) {
  std::string s = addr;
  s += NiIGetAddrPortSep(addr);
  s += port;
  return s;
}

// "host<sep>service" of the handle's peer, names from the caches.
std::string Partner(const NITAB* p) {
  if (p == nullptr || !NI_IS_CON_KIND(p->mType)) return "???";
  ZOR_UC host[256], serv[64];
  if (NiIGetHostName(&p->con.mPeerAddr, host, sizeof host, 0, 0, nullptr) != 0 && host[0] == 0)
    NiAddrToStr(&p->con.mPeerAddr, host, sizeof host, 1);
  NiIGetServName(p->con.mPeerPort, serv, sizeof serv, 0, nullptr);
  return Join(host, serv);
}

std::string Numeric(const NI_NODEADDR* a, uint16_t netPort) {
  ZOR_UC text[NI_NODEADDR_STR_LEN], port[NI_SERVNO_STR_LEN + 2];
  NiAddrToStr(a, text, sizeof text, 1);
  snprintf_sRFB(port, sizeof port, "%d", NiHostServno(netPort));
  return Join(text, port);
}
}  // namespace

void NiINoteSocket(int socketNo) {
  int cur = g_ownHigh.load();
  while (socketNo > cur && !g_ownHigh.compare_exchange_weak(cur, socketNo)) {
  }
}

int NiIOwnHighSocket(void) { return g_ownHigh.load(); }

int NiISystemError(int siRc, int16_t siFunc, const NITAB* pHdl, const SI_SOCK* pSock, int sysErr,
                   const ZOR_UC* info, const void* pAddr, const uint16_t* pNetPort,
                   const char* fn, const char* file, int line, unsigned char errFlag) {
  // 1. The peer the call was about.
  std::string peer;
  bool havePeer = false;
  if (pAddr && pSock) {
    NI_NODEADDR n;
    uint16_t port = 0;
    ZOR_UC path[NI_UDS_PATH_LEN] = {};
    SI_SOCK s = *pSock;
    if (NiISolveSockAddr(pHdl, &s, pAddr, pNetPort ? *pNetPort : 0, 0, 0, &n, &port, path,
                         sizeof path) == 0) {
      peer = s.family == SI_AF_UNIX ? std::string(path) : Numeric(&n, port);
      havePeer = true;
    }
  }
  // 2. Names.
  const char* siName = OrUnknown(SiGetSiErrorName(siRc));
  const char* siFuncName = OrUnknown(SiGetFuncName(siFunc));
  const char* syscall = OrUnknown(SiGetLibFuncName(siFunc));
  const char* recFn = fn;

  // 3. Translation.
  int rc = NIEINTERN;
  const char* fmt = NI_EINTERN_STR;
  std::string fill;
  std::string extra;
  uint64_t bits = 0;
  bool peerDetail = false;
  char num[96];
  auto b = [](std::initializer_list<int> l) {
    uint64_t m = 0;
    for (int i : l) m |= 1ull << i;
    return m;
  };
  switch (siRc) {
    case SI_EINVAL:
      rc = NIEINVAL, fmt = NI_EINVAL_STR, bits = b({0, 1});
      if (siFunc == SI_ID_SiShutdown && !NiIMaskBit(niTraceMask, 60)) errFlag = 0;
      break;
    case SI_EINVAL_SOCK:
      rc = NIEINVAL, fmt = NI_EINVAL_STR, bits = b({1});
      break;
    case SI_EINVAL_FAMI:
      bits = b({2, 3});
      snprintf(num, sizeof num, "; %d", pSock ? pSock->family : 0);
      extra = num;
      break;
    case SI_EINVAL_OPT: bits = b({3}); break;
    case SI_EINTR: bits = b({4}); break;
    case SI_ESYSCALL: bits = b({5}); break;
    case SI_EPORT_INUSE:
      rc = NIESERV_USED, fmt = NI_ESERV_USED_STR, bits = b({7});
      fill = (IsBind(siFunc) && havePeer) ? peer : "0";
      break;
    case SI_EADDR_NAVAIL:
    case SI_ECONN_REFUSE:
      bits = b({siRc == SI_EADDR_NAVAIL ? 6 : 8});
      peerDetail = true;
      if (IsBind(siFunc)) {
        if (pSock && pSock->family == SI_AF_UNIX) {
          rc = NIESERV_USED, fmt = NI_ESERV_USED_STR;
          fill = havePeer ? peer : "???";
          havePeer = false;
          peer.clear();
        } else {
          rc = NIEMYHOST_VERIFY, fmt = NI_EMYHOST_VERIFY_STR;
          fill = havePeer ? peer : "???";
        }
      } else {
        if (!NiIMaskBit(niTraceMask, 39)) errFlag = 0;
        rc = NIECONN_REFUSED, fmt = NI_ECONN_REFUSED_STR;
        fill = (havePeer && IsListen(pHdl)) ? peer : Partner(pHdl);
        if (IsConnect(siFunc)) recFn = "NiPConnect", syscall = "connect";
        if (siFunc == SI_ID_SiPeekPendConn) recFn = "NiPConnect2", syscall = "connect";
      }
      break;
    case SI_ECONN_INPROG: bits = b({9}); break;
    case SI_ECONN_BROKEN:
      rc = NIECONN_BROKEN, fmt = NI_ECONN_BROKEN_STR, bits = b({10});
      peerDetail = true;
      if (IsSend(siFunc) && !NiIMaskBit(niTraceMask, 40)) errFlag = 0;
      if (IsRecv(siFunc) && !NiIMaskBit(niTraceMask, 50)) errFlag = 0;
      fill = (havePeer && IsListen(pHdl)) ? peer : Partner(pHdl);
      if (!havePeer && pHdl && NI_IS_CON_KIND(pHdl->mType)) {
        bool ip = pSock && pSock->family != SI_AF_UNIX;
        peer = ip ? "P=" : "";
        peer += Numeric(&pHdl->con.mPeerAddr, pHdl->con.mPeerPort);
        if (ip) {
          peer += "; L=";
          ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
          uint16_t port = 0;
          SI_SOCK s = *pSock;
          int sirc;
          do {
            sirc = SiGetSockName(&s, raw, sizeof raw, &port);
          } while (sirc == SI_EINTR);
          NI_NODEADDR own;
          uint16_t ownPort = 0;
          if (sirc == SI_OK &&
              NiISolveSockAddr(pHdl, &s, raw, port, 0, 1, &own, &ownPort, nullptr, 0) == 0)
            peer += Numeric(&own, ownPort);
          else
            peer += "???";
        }
        havePeer = true;
      }
      break;
    case SI_ETIMEOUT:
      bits = b({11});
      if (IsConnect(siFunc)) {
        rc = NIECONN_REFUSED, fmt = NI_ECONN_REFUSED_STR;
        fill = Partner(pHdl);
      } else {
        rc = NIETIMEOUT, fmt = NI_ETIMEOUT_STR;
      }
      break;
    case SI_EINTERN: bits = b({12}); break;
    case SI_ENOTIMPL: bits = b({13}); break;
    case SI_EMEMORY: bits = b({14}); break;
    case SI_EMFILE:
      rc = NIEINVAL, fmt = NI_EINVAL_STR, bits = b({15});
      snprintf(num, sizeof num, "; own high %d; max hds %d", NiIOwnHighSocket(), ni_max_hdls);
      extra = num;
      break;
    default:
      bits = 0;  // always traced
      break;
  }
  const bool traceFlag = (siTraceMask & bits) == bits;

  char text[512];
  snprintf(text, sizeof text, fmt, fill.c_str());
  std::string detail = recFn;
  if (peerDetail && havePeer) detail += ": " + peer;

  // 4. Recording.
  if ((errFlag && traceFlag && ct_log_level > 0) || NiIMaskBit(niTraceMask, 61))
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, errFlag, "%s", rc, "%s", syscall,
              sysErr, text, detail.c_str());

  // 5. One line about the handle, to its own trace file.
  if (traceFlag && pHdl && pHdl->mTraceFile && ((errFlag && ct_level >= 1) || ct_level >= 2)) {
    if (extra.empty() && havePeer) extra = "; " + peer;
    const char* sep = info ? "; " : "";
    const char* inf = info ? info : "";
    char out[1024];
    if (pSock)
      snprintf(out, sizeof out, "%s: %s failed for hdl %d/sock %d\n    (%s/%d; %s; %s%s%s%s)\n", fn,
               siFuncName, pHdl->mHdl, pSock->socketNo, siName, sysErr, FamText(pSock),
               TypeText(pSock), extra.c_str(), sep, inf);
    else
      snprintf(out, sizeof out, "%s: %s failed for hdl %d / sock %d - sock %d\n    (%s/%d%s%s%s)\n",
               fn, siFuncName, pHdl->mHdl,
               NI_IS_LISTEN_KIND(pHdl->mType) ? pHdl->lis.mIPSocket.socketNo
                                              : pHdl->con.mSocket.socketNo,
               NI_IS_LISTEN_KIND(pHdl->mType) ? pHdl->lis.mUDSocket.socketNo : NI_INVALID_SOCK, siName, sysErr, extra.c_str(), sep, inf);
    if (errFlag) {
      DpLock();
      CTrcSaveLocation(file, line);
      DpTrcErr(*pHdl->mTraceFile, "%s", out);
      DpUnlock();
    } else {
      DpLock();
      DpTrc(*pHdl->mTraceFile, "%s", out);
      DpUnlock();
    }
  }
  return rc;
}
