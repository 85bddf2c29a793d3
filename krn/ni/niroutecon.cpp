// The one connect path behind every public connect function: a direct
// connect (plain or buffered), or a connect to the first router of a route
// that hands it the rest of the route and waits for its confirmation. One
// deadline bounds the connect, the record's write and the router's answer.
// Route passwords never reach a trace line or an error text: a failure
// names the first hop or the masked route.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxrout");

// The route for a failure text, its passwords masked.
void MaskedRoute(const ZOR_UC *route, ZOR_UC *out, unsigned size) {
  out[0] = 0;
  if (NiSecStr2(route, out, static_cast<int>(size)) != 0) {
    ErrClear();
    strcpy_sUc(out, size, cU("(route too long)"));
  }
}

struct Failure {
  NITAB *pHdl;
  ~Failure() {
    // The set-up failed and that is what is reported: nothing was sent on it.
    if (pHdl != nullptr) (void)NiICloseHandle(pHdl, 0);
  }
};

void TraceRoute(const ni_iroute *route, DPTRC_HDL_VAR *ppTrc, const ZOR_UC *fn) {
  NI_TRC(ppTrc, 2, cU("%s: connect to route:\n"), fn);
  unsigned off = 0;
  for (int i = 0; i < route->bytes[11]; ++i) {
    ZOR_UC host[64], serv[32], pw[NI_ROUTE_PASSWD_LEN];
    if (NiBufIRouteGetNext(route, &off, 0, ppTrc, host, serv, pw, nullptr, nullptr, nullptr) != 0)
      return;
    NI_TRC(ppTrc, 2, cU("\t<%s>\t\t<%s>\t\t%s\n"), host, serv, pw[0] ? cU("<pass>") : cU(""));
  }
}

// Waits for the router's answer: 0 once the route stands, else the
// router's code, NIETIMEOUT or a read error.
int AwaitConfirmation(NITAB *pHdl, NI_XHDL *x, const NiIDeadline &deadline) {
  for (;;) {
    int rc = NiBufIIn(pHdl, x, deadline.Left());
    if (rc != 0) return rc;
    if (x->mStatus != NI_BUFSTAT_CONN_WAIT) return 0;
    // A keep-alive or version exchange of the router: the answer still comes.
    if (deadline.Left() == 0) return NIETIMEOUT;
  }
}
}  // namespace

int NiBufIConnect(const ZOR_UC *pHostName, const ZOR_UC *pServName, const NI_NODEADDR *pNodeAddr,
                  uint16_t netPort, int protocol, int timeout, unsigned char raw,
                  unsigned char buffered, DPTRC_HDL_VAR *ppTrc, NITAB **ppHdl) {
  static const ZOR_UC *fn = cU("NiBufIConnect");
  NI_CHECK_PARAM(fn, (protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 |
                                   NI_PROTO_FAM_IPv6)) != 0);
  // A plain connect with time-out 0 waits without limit.
  const NiIDeadline deadline((!buffered && timeout == 0) ? -1 : timeout);
  std::unique_ptr<ni_iroute> route;
  NI_NODEADDR addr;
  ZOR_UC firstHost[64] = {0};
  int remaining = 0;
  if (pHostName != nullptr) {
    route.reset(new (std::nothrow) ni_iroute);
    if (!route) {
      NI_TRC_SYS(ppTrc, cU("%s: malloc failed for %d bytes\n"), fn,
                 static_cast<int>(sizeof(ni_iroute)));
      return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                        static_cast<int>(sizeof(ni_iroute)));
    }
    int rc = NiBufIHostToRoute(pHostName, pServName, raw, ppTrc, route.get());
    if (rc != 0) {
      NI_TRC_ERR(ppTrc, cU("%s: NiBufIHostToRoute failed (rc=%d)\n"), fn, rc);
      return rc;
    }
    if (route->bytes[15] > 1 && ct_level > 1) TraceRoute(route.get(), ppTrc, fn);
    unsigned off = 0;
    rc = NiBufIRouteGetNext(route.get(), &off, protocol & (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6),
                            ppTrc, firstHost, nullptr, nullptr, &addr, &netPort, nullptr);
    if (rc != 0) return rc;
    route->bytes[20] = static_cast<ZOR_RAW>(off >> 24);
    route->bytes[21] = static_cast<ZOR_RAW>(off >> 16);
    route->bytes[22] = static_cast<ZOR_RAW>(off >> 8);
    route->bytes[23] = static_cast<ZOR_RAW>(off);
    remaining = --route->bytes[15];
  } else {
    addr = *pNodeAddr;
  }
  // A router is never reached over a local stream socket.
  if (remaining > 0 && protocol == NI_PROTO_FAM_UNSPEC)
    protocol = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;

  NITAB *pHdl = nullptr;
  int rc = NiIConnect(&addr, netPort, protocol, deadline.Left(), ppTrc, &pHdl);
  bool pending = false;
  if (rc == NIECONN_PENDING && buffered) {
    pending = true;  // the connect goes on in the background
  } else if (rc == NIECONN_PENDING) {
    // The connect's own error (in progress) stays with the record.
    const UcString partner = NiIPartnerText(&addr, netPort);
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, 1, NI_ECONN_REFUSED_STR,
              NIECONN_REFUSED, cU("%s: connection pending after %dms"), cU("connect"),
              pHdl->con.mSocket.lastError, partner.c_str(), fn, timeout);
    if (NiIMaskBit(niTraceMask, 39) || ct_level > 1)
      NI_TRC_ERR(ppTrc, cU("%s: non-buffered connect pending after %dms (hdl %d;%s)\n"), fn,
                 timeout, pHdl->mHdl, partner.c_str());
    (void)NiICloseHandle(pHdl, 0);  // the connect never completed: nothing was sent on it
    return NIECONN_REFUSED;
  } else if (rc != 0) {
    return rc;
  }
  if (!buffered && remaining == 0) {
    *ppHdl = pHdl;
    return 0;
  }
  Failure guard{pHdl};
  rc = NiBufIHdlInit(pHdl);
  if (rc != 0) return rc;
  NI_XHDL *x = pHdl->mXHdl;
  if (raw) x->mTalkMode = NI_RAW_IO;
  if (remaining == 0) {
    guard.pHdl = nullptr;
    *ppHdl = pHdl;
    return pending ? NIECONN_PENDING : 0;
  }

  NI_HDL_TRC(pHdl, 2, 1, cU("%s: forward route to ZIRozodud\n"), fn);
  NiBufISetStatus(pHdl, x, NI_BUFSTAT_CONN_WAIT);
  pHdl->con.mCheckState = 1;  // the router's "NI_PONG" confirms the route
  rc = NiBufISetHS(pHdl, x, 1);
  if (rc != 0) return rc;
  if (buffered) x->mSendHdlPossible = 0;
  const unsigned recordLen = NI_ROUTE_HDR_LEN + NiIRouteAreaLen(route.get());
  rc = NiBufIPrivWrite(pHdl, x, nullptr, route->bytes, recordLen, pending ? 0 : deadline.Left());
  if (rc != 0 && rc != NIETIMEOUT) {
    NiISetHostInvalid(firstHost, ppTrc);
    return rc;
  }
  if (!buffered) {
    ZOR_UC masked[512];
    if (rc == NIETIMEOUT) {
      const int ms = timeout;
      MaskedRoute(pHostName, masked, sizeof masked / sizeof masked[0]);
      NI_TRC_ERR(ppTrc, cU("%s: non-buffered hdl %d could not be sent in %dms (%s)\n"), fn,
                 pHdl->mHdl, ms, masked);
      NiISetHostInvalid(firstHost, ppTrc);
      return NI_ERR_SET(NIECONN_REFUSED, cU("%s: route could not be sent in %dms"), fn, ms);
    }
    rc = AwaitConfirmation(pHdl, x, deadline);
    if (rc == 0) {
      NiBufIClose(pHdl, x);  // the caller holds a plain handle through the route
      guard.pHdl = nullptr;
      *ppHdl = pHdl;
      return 0;
    }
    MaskedRoute(pHostName, masked, sizeof masked / sizeof masked[0]);
    if (rc == NIETIMEOUT) {
      NI_HDL_TRC(pHdl, 1, 1, cU("%s: route connect of non-buffered hdl %d to '%s' timeout\n"), fn,
                 pHdl->mHdl, masked);
      ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_ETIMEOUT_STR, NIETIMEOUT,
             cU("%s: route connect '%s' timeout"), fn, masked);
      return NIETIMEOUT;
    }
    NI_TRC_ERR(
        ppTrc,
        cU("%s: route connect for non-buffered hdl %d failed (rc=%d;%s); pong not received\n"), fn,
        pHdl->mHdl, rc, masked);
    return rc;
  }
  if (pending) {
    guard.pHdl = nullptr;
    *ppHdl = pHdl;
    return NIECONN_PENDING;
  }
  if (timeout == -1) {
    rc = AwaitConfirmation(pHdl, x, deadline);
    if (rc != 0) {
      ZOR_UC masked[512];
      MaskedRoute(pHostName, masked, sizeof masked / sizeof masked[0]);
      NI_TRC_ERR(ppTrc,
                 cU("%s: route connect for buffered hdl %d failed (rc=%d;%s); pong not received\n"),
                 fn, pHdl->mHdl, rc, masked);
      return rc;
    }
  }
  // Otherwise the router's answer is taken by the next read, and user
  // messages wait behind the record until it came.
  guard.pHdl = nullptr;
  *ppHdl = pHdl;
  return 0;
}

namespace {
// After a failed connect the next one resolves the peer's name again
// instead of taking the same address from the cache. The connect's error
// information stays what the caller reads.
void ForgetPeerHost(NITAB *pHdl) {
  ZOR_UC *area = nullptr;
  unsigned areaLen = 0;
  std::vector<ZOR_UC> saved;
  if (ErrGetAttr(&area, &areaLen) == ERR_OK && areaLen > 0) saved.assign(area, area + areaLen);
  ZOR_UC host[NI_MAX_HOSTNAME_LEN];
  if (NiIGetHostName(&pHdl->con.mPeerAddr, host, std::size(host), 0, NI_HS_MODE_BUF,
                     pHdl->mTraceFile) == 0)
    NiISetHostInvalid(host, pHdl->mTraceFile);
  if (!saved.empty()) {
    ErrClear();
    ErrCpTo(saved.data(), static_cast<unsigned>(saved.size()));
  }
}
}  // namespace

int NiBufCheckPendingConn(NI_HDL hdl, int timeout) {
  static const ZOR_UC *fn = cU("NiBufCheckPendingConn");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_XHDL *x = nullptr;
  int rc = 0;
  if (!NiBufIEnter(hdl, fn, &x, &rc)) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: connect failed for hdl %d (rc=%d) #1\n"), fn, hdl, rc);
    return rc;
  }
  if (pHdl->mType == NI_CONN_WAIT) {
    rc = pHdl.Result(NiICheckPendConnection(pHdl, timeout, 1));
    if (rc != 0) {
      if (pHdl.Closed()) return rc;
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: connect failed for hdl %d (rc=%d) #2\n"), fn, hdl, rc);
      ForgetPeerHost(pHdl);
      return rc;
    }
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: connection established for hdl %d\n"), fn, hdl);
  return 0;
}
