// The gateway connect handshake and its answer check, the asynchronous
// start and the connect buffers.
#include "krn/gw/gwconn.h"

#include <cstring>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwconnint.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "krn/perf/pfclock.h"
#include "zoruc.h"

/* ------------------------------------------------------ shared helpers */

int GwINiToZorRc(int niRc) {
  // Called only with a failure code: 0 would land in the default branch and come back as
  // GW_NI_ERROR. A timeout ends there too.
  switch (niRc) {
    case NIESERV_UNKNOWN: return GW_SERVICE_UNKNOWN;
    case NIEHOST_UNKNOWN: return GW_HOST_UNKNOWN;
    case NIECONN_REFUSED: return GW_CONNECT_FAILED;
    default: return GW_NI_ERROR;
  }
}

// Keeps a null service or host away from a %s format, where it would be dereferenced.
const ZOR_UC *GwIOrNull(const ZOR_UC *text) { return text != nullptr ? text : cU("null"); }

void GwIMarkStep(int niRc, const ZOR_UC *call, int timeout, const ZOR_UC *line) {
  // NiErrSet comes first because the ErrReplace calls then overwrite single fields of the error it
  // sets. The detail text is replaced for a timeout alone, so 5000 gives "timeout 5000 msecs". The
  // line is a text chosen by the caller, not the place of this call.
  NiErrSet(niRc);
  ErrReplace(ERR_FLD_SYSCALL, call);
  if (niRc == NIETIMEOUT) ErrReplace(ERR_FLD_DETAIL, cU("timeout %d msecs"), timeout);
  ErrReplace(ERR_FLD_MODULE, cU("gwxx_mt"));
  ErrReplace(ERR_FLD_LINE, line);
}

void GwILogConnectFailure(const ZOR_UC *fn, const ZOR_UC *call, int niRc, const ZOR_UC *host,
                          const ZOR_UC *service, const ZOR_UC *file, int line) {
  // Without ct_log_level nothing is written, not even the part that depends on ct_level.
  if (!ct_log_level) return;
  DpTrcEntry entry;
  GwMasked h(host);
  CTrcSaveLocation(file, line);
  // The messages S0T, S0R and S0S go out in pairs with the same content: DpELogFun only when
  // ct_level is set, DpSLogFun in either case. A change to one call of a pair belongs in the other
  // as well.
  if (ct_level) DpELogFun(cU("S0T"), fn, call, cU("% 4.4d"), niRc);
  DpSLogFun(cU("S0T"), fn, call, cU("% 4.4d"), niRc);
  CTrcRslgw1param(h.c_str(), -1);
  if (ct_level) DpELogFun(cU("S0R"), fn, call, cU("%s"), cU(""));
  DpSLogFun(cU("S0R"), fn, call, cU("%s"), cU(""));
  if (ct_level) DpELogFun(cU("S0S"), fn, call, cU("%s"), GwIOrNull(service));
  DpSLogFun(cU("S0S"), fn, call, cU("%s"), GwIOrNull(service));
}

void GwIInstallErrInfo(const unsigned char *data, int length) {
  // A gateway may send an error code with no text behind it; then the length is 0 and the thread's
  // error information stays as it is.
  if (length <= 0) return;
  // The conversion is the first operand, so it runs at every trace level. With the operands
  // swapped, the gateway's error would be lost below level 2.
  if (ErrCpNetToInt(data, static_cast<unsigned>(length)) == 0 && ct_level >= 2) {
    DpTrcEntry entry;
    ErrTrace(tf);
  }
}

namespace {

// Versions of the connect buffer, sent in its byte 0. They are independent of APPC_HDR_VERSION,
// which travels in byte 54 and concerns the headers that follow.
constexpr unsigned char kConnVersion2 = 2;
constexpr unsigned char kConnVersion3 = 3;

// An IPv4-mapped address: ten zero bytes, two 0xFF.
bool IsIPv4Mapped(const NI_NODEADDR *a) {
  // Null counts as not mapped, so FillConnBuffer can pass an optional address without a check of
  // its own.
  if (a == nullptr) return false;
  const unsigned char *b = reinterpret_cast<const unsigned char *>(a);
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xFF && b[11] == 0xFF;
}

// The fields both buffer versions share.
void FillConnBuffer(unsigned char *b, unsigned char version, unsigned char connType,
                    const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                    const char *convId, int connIdx, const ZOR_UC *codePage) {
  // Clears exactly the length of the version, 64 or 136 bytes, so gaps and fields not filled below
  // go out as 0. In version 2, bytes 58 to 62 belong to the error code and echo flag of the answer
  // and stay 0 in the request.
  std::memset(b, 0, version == kConnVersion3 ? GW_CONN_V3_LEN : GW_CONN_V2_LEN);
  b[GW_CONN_VERSION] = version;
  b[GW_CONN_TYPE] = connType;
  // Only an IPv4 address has its place here; another family's leaves 0.
  if (IsIPv4Mapped(myAddr))
    std::memcpy(b + GW_CONN_ADDR_IPV4, reinterpret_cast<const unsigned char *>(myAddr) + 12, 4);
  char *c = reinterpret_cast<char *>(b);
  if (tpName != nullptr) {
    // The TP name is sent twice, in a 10-byte field at offset 10 and an 8-byte field at offset 38.
    // Without a name the first stays zero while the second is filled with blanks.
    const int n = static_cast<int>(strlenUc(tpName));
    GwCpyUcToNet(c + GW_CONN_TP_SHORT, nullptr, 10, tpName, n, 1, 0);
    GwCpyUcToNet(c + GW_CONN_TP, nullptr, 8, tpName, n, 0, 0);
  } else {
    std::memset(b + GW_CONN_TP, ' ', 8);
  }
  const ZOR_UC *cp = codePage != nullptr ? codePage : cU("1100");
  // strnlenUc stops after four characters, so a code page of exactly four needs no terminator.
  // This matters because CheckAnswer delivers code pages in that form.
  GwCpyUcToNet(c + GW_CONN_CODE_PAGE, nullptr, 4, cp, static_cast<int>(strnlenUc(cp, 4)), 0, 0);
  if (myHost != nullptr)
    GwCpyUcToNet(c + GW_CONN_HOST, nullptr, 8, myHost, static_cast<int>(strlenUc(myHost)), 0, 0);
  else
    std::memset(b + GW_CONN_HOST, ' ', 8);
  // Eight bytes are copied with no length check, so the caller must supply all eight; a shorter
  // string would be read past its end.
  if (convId != nullptr)
    std::memcpy(b + GW_CONN_CONV_ID, convId, 8);
  else
    std::memset(b + GW_CONN_CONV_ID, ' ', 8);
  b[GW_CONN_APPC_VERSION] = APPC_HDR_VERSION;
  b[GW_CONN_ACCEPT_INFO] = GW_CLIENT_ACCEPT_INFO;
  // Every negative index means none and becomes 0xFFFF. Others are cut to 16 bits, for example
  // 70000 to 4464, and 65535 cannot be told from none.
  GwPut16(b + GW_CONN_CONN_IDX, connIdx < 0 ? 0xFFFFu : static_cast<unsigned>(connIdx) & 0xFFFF);
  // The full address is for version 3 alone. It fills bytes 58 to 73, which in version 2 would run
  // over the end of the 64-byte buffer.
  if (version == kConnVersion3 && myAddr != nullptr) std::memcpy(b + GW_CONN_ADDR, myAddr, 16);
}

int CheckAnswer(const ZOR_UC *fn, const unsigned char *answer, int received, int connVersion,
                unsigned char *remHdrVersion, unsigned char *remAcceptInfo, unsigned char *echo,
                unsigned char *gwAcceptsSnc, ZOR_UC *remCodePage) {
  if (answer == nullptr) return INVALID_LEN;
  // Byte 0 is read only when something arrived, since this trace precedes the length check.
  if (received > 0) DPTRC(2, tf, cU("%s: rem appc conn version: %d\n"), fn, answer[0]);
  const bool v2 = connVersion == kConnVersion2;
  // The layout follows the version of the buffer that was sent, not the version byte in the
  // answer, which is merely traced.
  const int fixed = v2 ? GW_CONN_V2_LEN : GW_CONN_V3_LEN;
  // This check must precede the reads below. The last offset used is 62 in version 2 and 134 in
  // version 3, both inside the fixed part, so no further bounds check is needed.
  if (received < fixed) {
    DPTRCERR(tf, cU("%s: incomplete answer from gateway (data_ln=%d < appc_conn_ln=%d)"), fn,
             received, fixed);
    return INVALID_LEN;
  }
  const int rc = static_cast<int>(GwGet32(answer + (v2 ? GW_CONN_V2_RC : GW_CONN_V3_RC)));
  const unsigned char echoFlag = answer[v2 ? GW_CONN_V2_ECHO : GW_CONN_V3_ECHO];
  const unsigned char accept = answer[GW_CONN_ACCEPT_INFO];
  const unsigned char hdrVersion = answer[GW_CONN_APPC_VERSION];
  if (rc != 0) {
    DPTRC(2, tf, cU("%s: received error code %d (%s) from gateway\n"), fn, rc, GwGetZorRc(rc));
    // Whatever follows the fixed part is error information: a version 3 answer of 200 bytes leaves
    // 200 - 136 = 64. The difference cannot be negative after the length check.
    GwIInstallErrInfo(answer + fixed, received - fixed);
    return rc;
  }
  DPTRC(2, tf, cU("%s: rem appchdr version: %d\n"), fn, hdrVersion);
  // A version without a header length cannot be spoken: every later
  // header would be read with length 0.
  if (GwHdrLen2(hdrVersion) == 0) {
    DPTRCERR(tf, cU("%s: gateway announces header version %d"), fn, hdrVersion);
    return WRONG_APPCHDR_VERSION;
  }
  // Outputs are written only from here on. An answer refused for its length, error code or header
  // version leaves the caller's variables untouched.
  if (remHdrVersion != nullptr) *remHdrVersion = hdrVersion;
  if (ct_level >= 2) {
    ZOR_UC bits[GW_FLAG_TEXT_SIZE];
    DPTRC(2, tf, cU("%s: rem accept info: 0x%X (%s)\n"), fn, accept, GwGetAcceptInfo(accept, bits));
  }
  if (remAcceptInfo != nullptr) *remAcceptInfo = accept;
  if (remCodePage != nullptr) {
    // The code page field counts only when the accept bit announces it; otherwise four zeros tell
    // the caller there is none. The four characters get no terminator, hence the precision of 4 in
    // the trace, and the mask keeps them within 7 bits.
    if (accept & GW_ACCEPT_CODE_PAGE) {
      for (int i = 0; i < 4; ++i)
        remCodePage[i] = static_cast<ZOR_UC>(answer[GW_CONN_CODE_PAGE + i] & 0x7F);
      DPTRC(2, tf, cU("%s: rem code page: >%.*s<\n"), fn, 4, remCodePage);
    } else {
      for (int i = 0; i < 4; ++i) remCodePage[i] = 0;
    }
  }
  DPTRC(2, tf, cU("%s: rem echo data: %d\n"), fn, echoFlag);
  if (echo != nullptr) *echo = echoFlag != 0;
  // The flag is set here but never cleared, so a caller must zero it beforehand, as GwIConnect
  // does.
  if (accept & GW_ACCEPT_SNC) {
    DPTRC(2, tf, cU("%s: found GW_ACCEPT_SNC\n"), fn);
    if (gwAcceptsSnc != nullptr) *gwAcceptsSnc = 1;
  }
  return 0;
}

// The gateway host: gwHost when given, else the name of gwAddr. 0, or
// GW_HOST_UNKNOWN / C_NIADDRTOHOST.
int GatewayHost(const ZOR_UC *fn, const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr, ZOR_UC *buffer,
                int size, const ZOR_UC **host) {
  // An empty host name is treated like null and falls through to the address. On success *host
  // points either to the caller's text or into buffer, so both must outlive its use.
  if (gwHost != nullptr && gwHost[0] != 0) {
    *host = gwHost;
    return 0;
  }
  if (gwAddr == nullptr) return GW_HOST_UNKNOWN;
  // The result of GwAddrToHost is not looked at; a first character that is still 0 afterwards is
  // the sign of failure.
  buffer[0] = 0;
  GwAddrToHost(gwAddr, buffer, size);
  if (buffer[0] == 0) {
    DPTRC(2, tf, cU("%s: GwAddrToHost failed (%s)\n"), fn, ErrPr());
    return C_NIADDRTOHOST;
  }
  *host = buffer;
  return 0;
}

uint32_t ElapsedUsec(uint32_t start, uint32_t end) {
  // The clock may pass its maximum once between the two readings. With start 10 below
  // max_pfclock_val and end at 5, the result is 5 + 10 = 15.
  return end >= start ? end - start : end + (max_pfclock_val - start);
}

// The fall-back of a client whose gateway dropped the connection instead
// of answering the connect buffer.
int OldConnectFallBack(const ZOR_UC *fn, const ZOR_UC *host, const NI_NODEADDR *gwAddr,
                       const ZOR_UC *service, const ZOR_UC *myHost, const NI_NODEADDR *myAddr,
                       const ZOR_UC *tpName, const char *convId, NI_HDL *readHdl, NI_HDL *writeHdl,
                       int readRc, int timeout, unsigned char *remHdrVersion, unsigned *pingUsec,
                       unsigned char *remAcceptInfo, ZOR_UC *remCodePage) {
  // Declared at function level because host may point into it until GwIOldConnect returns.
  ZOR_UC hop[GW_ROUTE_LAST_HOP_SIZE];
  if (GwIsRoute(host)) {
    // The datagram cannot travel through a router.
    if (GwRouteNoHops(host) > 1) {
      DPTRCERR(tf, cU("%s: no old connect with route %s"), fn, GwMasked(host).c_str());
      return GW_ROUTE_CONNECT_DIS;
    }
    if (GwRouteGetLastHop(host, hop) != 0) {
      DPTRC(2, tf, cU("%s: no host in route (%s)\n"), fn, GwMasked(host).c_str());
      return GW_NO_HOST_IN_ROUTE;
    }
    host = hop;
  }
  DPTRC(2, tf, cU("%s: new connect to %s / %s failed rc=%s, try old one\n"), fn,
        GwMasked(host).c_str(), GwIOrNull(service), NiErrStr(readRc));
  // This path has no answer buffer to read, so the outputs get fixed values: this side's own
  // header version, no accept bits, no code page and no ping time. They are set before the attempt
  // and hold even if it fails.
  if (pingUsec != nullptr) *pingUsec = 0;
  if (remHdrVersion != nullptr) *remHdrVersion = APPC_HDR_VERSION;
  if (remAcceptInfo != nullptr) *remAcceptInfo = 0;
  if (remCodePage != nullptr)
    for (int i = 0; i < 4; ++i) remCodePage[i] = 0;
  return GwIOldConnect(host, gwAddr, service, myHost, myAddr, tpName, convId, readHdl, writeHdl,
                       timeout);
}

}  // namespace

/* ------------------------------------------------------ connect buffers */

int GwIGenConnBuffer2(unsigned char *buffer, int *length, unsigned char connType,
                      const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                      const char *convId, int connIdx, const ZOR_UC *codePage) {
  FillConnBuffer(buffer, kConnVersion2, connType, myHost, myAddr, tpName, convId, connIdx,
                 codePage);
  // The length is what the caller must send; the buffer itself may be larger.
  if (length != nullptr) *length = GW_CONN_V2_LEN;
  return 0;
}

int GwIGenConnBuffer(unsigned char *buffer, int *length, unsigned char connType,
                     const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                     const char *convId, int connIdx, const ZOR_UC *codePage) {
  FillConnBuffer(buffer, kConnVersion3, connType, myHost, myAddr, tpName, convId, connIdx,
                 codePage);
  if (length != nullptr) *length = GW_CONN_V3_LEN;
  return 0;
}

int GwGenConnBuffer(unsigned char connType, int connVersion, const ZOR_UC *myHost,
                    const NI_NODEADDR *myAddr, const ZOR_UC *tpName, const ZOR_UC *codePage,
                    unsigned char *buffer) {
  // No length is returned, so the caller derives it from the version it passed: 136 bytes for 3,
  // 64 for anything else.
  FillConnBuffer(buffer, connVersion == kConnVersion3 ? kConnVersion3 : kConnVersion2, connType,
                 myHost, myAddr, tpName, nullptr, -1, codePage);
  return 0;
}

/* ---------------------------------------------------------- answer check */

int GwIConnCheckAnsw(const unsigned char *answer, int receivedLength, int connVersion,
                     unsigned char *remHdrVersion, unsigned char *remAcceptInfo,
                     unsigned char *echo, unsigned char *gwAcceptsSnc, ZOR_UC *remCodePage) {
  // The name is passed on for the trace lines alone; the result does not depend on it.
  return CheckAnswer(cU("GwIConnCheckAnsw"), answer, receivedLength, connVersion, remHdrVersion,
                     remAcceptInfo, echo, gwAcceptsSnc, remCodePage);
}

int GwIAsyncCheckAnsw(const unsigned char *answer, int receivedLength, int connVersion,
                      unsigned char *remHdrVersion, unsigned char *remAcceptInfo,
                      unsigned char *echo, unsigned char *gwAcceptsSnc, ZOR_UC *remCodePage) {
  return CheckAnswer(cU("GwIAsyncCheckAnsw"), answer, receivedLength, connVersion, remHdrVersion,
                     remAcceptInfo, echo, gwAcceptsSnc, remCodePage);
}

/* ------------------------------------------------------------ handshake */

int GwIConnect(unsigned char connType, const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr,
               const ZOR_UC *gwService, const ZOR_UC *myHost, const NI_NODEADDR *myAddr,
               const ZOR_UC *tpName, const char *convId, NI_HDL *readHdl, NI_HDL *writeHdl,
               int proto, unsigned char *remHdrVersion, unsigned *pingUsec,
               unsigned char *remAcceptInfo, int timeout, int compatibility,
               unsigned char *gwAcceptsSnc, int connIdx, const ZOR_UC *codePage,
               ZOR_UC *remCodePage, int slot) {
  static const ZOR_UC fn[] = cU("GwIConnect");
  // Both handles are required, and they are checked before the next statement writes -1 through
  // them.
  if (readHdl == nullptr || writeHdl == nullptr) return GW_NI_ERROR;
  *readHdl = *writeHdl = -1;
  ZOR_UC hostBuf[GW_HOST_BUF_LEN];
  const ZOR_UC *host = nullptr;
  int rc = GatewayHost(fn, gwHost, gwAddr, hostBuf, GW_HOST_BUF_LEN, &host);
  if (rc != 0) return rc;
  // Asked once and used three times: for the way a failed connect is reported, for finding the own
  // address from the handle, and for permitting the older handshake.
  const bool defaultTable = GwIoDefaultConnect();
  if (ct_level >= 2) {
    GwMasked h(host);
    DPTRC(2, tf, cU("%s: connect to gateway %s / %s (timeout=%d)\n"), fn, h.c_str(),
          GwIOrNull(gwService), timeout);
  }

  NI_HDL hdl = -1;
  // The timeout applies to each step, not to the whole handshake. Connect, write, read, echo and
  // registration block may each take it in full, so 5000 can add up to 25000 before any fallback.
  rc = GwIoConnect(host, gwService, timeout, &hdl, proto, slot);
  if (rc != 0) {
    // With the default table rc is installed as the thread's NI error. With another table the
    // error information is left as it stands and is only traced.
    if (defaultTable) {
      NiErrSet(rc);
      DPTRC(2, tf, cU("%s: %s to %s / %s failed (rc=%s)\n"), fn, GwIoConnectName(),
            GwMasked(host).c_str(), GwIOrNull(gwService), NiErrStr(rc));
    } else if (ct_level >= 2) {
      DpTrcEntry entry;
      DpTrc(tf, cU("%s: %s to %s / %s failed\n"), fn, GwIoConnectName(), GwMasked(host).c_str(),
            GwIOrNull(gwService));
      ErrTrace(tf);
    }
    return GwINiToZorRc(rc);
  }
  // Success without a usable handle. There is nothing to close, and both output handles are still
  // -1.
  if (hdl < 0) {
    DPTRC(2, tf, cU("%s: bad handle %d\n"), fn, hdl);
    return BAD_NI_HANDLE;
  }
  // The answer check only ever sets this flag, so it must start at 0 or an old value would
  // survive.
  if (gwAcceptsSnc != nullptr) *gwAcceptsSnc = 0;

  // Starts as all zeros, which is not an IPv4-mapped address, so an unknown own address leads to
  // the version 3 buffer.
  NI_NODEADDR own{};
  if (myAddr != nullptr) own = *myAddr;
  if (defaultTable) {
    uint16_t port = 0;
    // The address of the connection replaces the one the caller gave. A failure is only traced,
    // and the handshake goes on.
    const int nrc = GwHdlGetName(hdl, &own, &port);
    if (nrc != 0) DPTRC(2, tf, cU("%s: NiHdlGetName failed (rc=%s)\n"), fn, NiErrStr(nrc));
  }
  unsigned char buf[GW_CONN_ANSWER_MAX];
  int length = 0;
  if (IsIPv4Mapped(&own))
    GwIGenConnBuffer2(buf, &length, connType, myHost, &own, tpName, convId, connIdx, codePage);
  else
    GwIGenConnBuffer(buf, &length, connType, myHost, &own, tpName, convId, connIdx, codePage);
  // Must be saved now: the same array receives the answer, which overwrites byte 0, and the check
  // needs the version that was sent.
  const int connVersion = buf[GW_CONN_VERSION];

  // Every failure from here on closes the handle: no half-open conversation.
  auto fail = [&](int code) {
    (void)GwIoClose(hdl, slot);  // the failure that ends the connect is the one reported
    *readHdl = *writeHdl = -1;
    return code;
  };
  const uint32_t t0 = pingUsec != nullptr ? PfStatisticClock() : 0;
  unsigned moved = 0;
  rc = GwIoWrite(hdl, buf, length, timeout, &moved, slot);
  if (rc != 0) {
    GwIMarkStep(rc, GwIoWriteName(), timeout, cU("540"));
    DPTRC(2, tf, cU("%s: %s to %s / %s failed, (%s)\n"), fn, GwIoWriteName(),
          GwMasked(host).c_str(), GwIOrNull(gwService), NiErrStr(rc));
    return fail(NI_WRITE_FAILED);
  }

  unsigned got = 0;
  rc = GwIoRead(hdl, buf, GW_CONN_ANSWER_MAX, timeout, &got, slot);
  if (rc != 0) {
    // The handle is closed before the older handshake stores its own two; done afterwards, this
    // would reset those to -1. The return value is unused, and rc keeps the read error for the
    // messages below.
    fail(0);
    if ((connType == GW_NORMAL_CLIENT || connType == GW_REMOTE_GATEWAY) && compatibility &&
        defaultTable)
      return OldConnectFallBack(fn, host, gwAddr, gwService, myHost, &own, tpName, convId, readHdl,
                                writeHdl, rc, timeout, remHdrVersion, pingUsec, remAcceptInfo,
                                remCodePage);
    GwIMarkStep(rc, GwIoReadName(), timeout, cU("646"));
    DPTRC(2, tf, cU("%s: %s to %s / %s failed (%s)\n"), fn, GwIoReadName(), GwMasked(host).c_str(),
          GwIOrNull(gwService), NiErrStr(rc));
    return NI_READ_FAILED;
  }

  unsigned char echo = 0;
  // A gateway error code passes through fail unchanged, so the caller sees the gateway's own
  // reason after the handle is closed.
  rc = GwIConnCheckAnsw(buf, static_cast<int>(got), connVersion, remHdrVersion, remAcceptInfo,
                        &echo, gwAcceptsSnc, remCodePage);
  if (rc != 0) {
    DPTRC(2, tf, cU("%s: GwIConnCheckAnsw to %s / %s failed (%d)\n"), fn, GwMasked(host).c_str(),
          GwIOrNull(gwService), rc);
    return fail(rc);
  }
  // The measured time covers sending the buffer, reading the answer and checking it, but not the
  // echo or the registration block.
  const uint32_t t1 = pingUsec != nullptr ? PfStatisticClock() : 0;

  // When the gateway asks for an echo, the answer goes back with exactly the bytes received, so
  // buf must not be changed between the read and this write.
  if (echo) {
    rc = GwIoWrite(hdl, buf, static_cast<int>(got), timeout, &moved, slot);
    if (rc != 0) {
      GwIMarkStep(rc, GwIoWriteName(), timeout, cU("707"));
      DPTRC(2, tf, cU("%s: %s %s / %s failed (%s)\n"), fn, GwIoWriteName(), GwMasked(host).c_str(),
            GwIOrNull(gwService), NiErrStr(rc));
      return fail(NI_WRITE_FAILED);
    }
  }
  // These types send a second block. It goes out only after the answer was accepted and any echo
  // written, which fixes the order of the bytes on the connection.
  if (connType == GW_REGISTER_TP || connType == GW_GET_NO_REGISTER_TP ||
      connType == GW_CANCEL_REGISTER_TP) {
    unsigned char reg[GW_REG_BLOCK_LEN];
    GwIRegBlock(reg, myHost, tpName);
    rc = GwIoWrite(hdl, reg, GW_REG_BLOCK_LEN, timeout, &moved, slot);
    if (rc != 0) {
      GwIMarkStep(rc, GwIoWriteName(), timeout, cU("797"));
      DPTRC(2, tf, cU("%s: %s %s / %s failed (%s)\n"), fn, GwIoWriteName(), GwMasked(host).c_str(),
            GwIOrNull(gwService), NiErrStr(rc));
      return fail(NI_WRITE_FAILED);
    }
  }
  // Nothing can fail after this point, so the handle is handed out only now. Both outputs name the
  // same connection, and it must be closed once, not twice.
  DPTRC(2, tf, cU("%s: connect to gateway %s / %s o.k.\n"), fn, GwMasked(host).c_str(),
        GwIOrNull(gwService));
  *readHdl = *writeHdl = hdl;
  if (pingUsec != nullptr) {
    *pingUsec = ElapsedUsec(t0, t1);
    DPTRC(2, tf, cU("%s: %d usec for ping pong\n"), fn, static_cast<int>(*pingUsec));
  }
  return 0;
}

void GwIRegBlock(unsigned char *block, const ZOR_UC *myHost, const ZOR_UC *tpName) {
  // The host takes bytes 0 to 127 and the TP name 128 to 191; the rest up to 512 stays blank, as
  // does the field of a null argument.
  std::memset(block, ' ', GW_REG_BLOCK_LEN);
  char *c = reinterpret_cast<char *>(block);
  if (myHost != nullptr)
    GwCpyUcToNet(c, nullptr, 128, myHost, static_cast<int>(strlenUc(myHost)), 1, 0);
  if (tpName != nullptr)
    GwCpyUcToNet(c + 128, nullptr, 64, tpName, static_cast<int>(strlenUc(tpName)), 1, 0);
}

/* ------------------------------------------------------ asynchronous start */

int GwIAsyncConn(const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr, const ZOR_UC *gwService,
                 NI_HDL *bufHdl, NI_HDL *hdlOut, int proto) {
  static const ZOR_UC fn[] = cU("GwIAsyncConn");
  ZOR_UC hostBuf[GW_HOST_BUF_LEN];
  const ZOR_UC *host = nullptr;
  int rc = GatewayHost(fn, gwHost, gwAddr, hostBuf, GW_HOST_BUF_LEN, &host);
  if (rc != 0) return rc;
  DPTRC(2, tf, cU("%s: connect to gateway %s / %s\n"), fn, GwMasked(host).c_str(),
        GwIOrNull(gwService));
  NI_HDL hdl = -1;
  rc = GwIoBufConnect(host, gwService, 0, &hdl, proto);
  // A connection already established and one still under way are handled alike, so the caller has
  // a single path: wait for the handle, then write.
  if (rc == 0 || rc == NIECONN_PENDING) {
    if (hdl < 0) {
      DPTRCERR(tf, cU("%s: bad handle %d"), fn, hdl);
      return BAD_NI_HANDLE;
    }
    if (bufHdl != nullptr) *bufHdl = hdl;
    if (hdlOut != nullptr) *hdlOut = hdl;
    // This is the success result; the function never returns 0. On every other return the caller's
    // handle variables are left as they were, not set to -1.
    return GW_CONNECT_TIMEOUT;
  }
  NiErrSet(rc);
  DPTRCERR(tf, cU("%s: %s to %s / %s failed (rc=%s)"), fn, cU("GwBufConnect"),
           GwMasked(host).c_str(), GwIOrNull(gwService), NiErrStr(rc));
  // Unlike GwIConnect, which only traces a failed connect, this start also writes the failure
  // through GwILogConnectFailure.
  GwILogConnectFailure(fn, cU("GwBufConnect"), rc, host, gwService, cU(__FILE__), __LINE__);
  return GwINiToZorRc(rc);
}
