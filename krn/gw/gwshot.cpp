// One-shot exchanges with a gateway over the connect buffer: check,
// information, the local dispatcher, the work-process client.
#include <cstring>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "flat/pf.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwconnint.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "zoruc.h"

// Runs short request and answer exchanges with a gateway: connect, send one fixed-length request
// whose type byte says what is wanted, and, where an answer is due, read and decode it. Host and
// service are checked for length before they are copied into local buffers, and traces show only
// the masked host. GwCheck2 and GwInfo close their connection before they return, while the
// dispatcher and work-process connects hand the open handle to the caller on success. The answer
// decoders work on plain bytes and need no connection.
int gwIInfoAnswerTimeout = 10000;
// Applies to the connect, the write and the read of GwConnectZorWp separately, so with 30000 the
// three steps together may take up to 90000.
int gwIZorWpTimeout = 30000;

namespace {

// A zeroed version-3 request of one connect type.
void Request(unsigned char *buf, unsigned char connType) {
  // The buffer must hold at least GW_CONN_V3_LEN bytes. Clearing them first means that fields a
  // caller does not set go out as zero and not as stack contents; bytes beyond that length stay
  // untouched.
  std::memset(buf, 0, GW_CONN_V3_LEN);
  buf[GW_CONN_VERSION] = 3;
  buf[GW_CONN_TYPE] = connType;
}

// The caller's host and service in local buffers of fixed size.
struct HostService {
  ZOR_UC host[GW_HOST_BUF_LEN];
  ZOR_UC serv[GW_SERV_BUF_LEN];
  HostService(const ZOR_UC *h, const ZOR_UC *s) {
    // Both texts start out empty, so a null argument ends up as an empty name.
    host[0] = serv[0] = 0;
    if (h != nullptr) strncpy_sUc(host, GW_HOST_BUF_LEN, h, strlenUc(h));
    if (s != nullptr) strncpy_sUc(serv, GW_SERV_BUF_LEN, s, strlenUc(s));
  }
  // 0 when both fit their buffers; else GW_HOST_UNKNOWN or
  // GW_SERVICE_UNKNOWN with an error line. A cut name would be connected
  // as if it were the caller's: another host, another service.
  static int Fits(const ZOR_UC *fn, const ZOR_UC *h, const ZOR_UC *s) {
    // The count stops at the buffer size, so an overlong name is not scanned to its end. A result
    // equal to GW_HOST_BUF_LEN means there is no room for the terminator; the longest name
    // accepted is one character shorter.
    const size_t hl = h != nullptr ? strnlenUc(h, GW_HOST_BUF_LEN) : 0;
    if (hl >= static_cast<size_t>(GW_HOST_BUF_LEN)) {
      DPTRCERR(tf, cU("%s: gw_hostname too long (max=%d)"), fn, GW_HOST_BUF_LEN - 1);
      return GW_HOST_UNKNOWN;
    }
    const size_t sl = s != nullptr ? strnlenUc(s, GW_SERV_BUF_LEN) : 0;
    if (sl >= static_cast<size_t>(GW_SERV_BUF_LEN)) {
      DPTRCERR(tf, cU("%s: gw_service too long (max=%d)"), fn, GW_SERV_BUF_LEN - 1);
      return GW_SERVICE_UNKNOWN;
    }
    return 0;
  }
};

}  // namespace

// A result of 0 means that the connection was accepted and the request was written; no answer is
// read. The timeout counts for the connect and for the write separately.
int GwCheck2(const ZOR_UC *gwHost, const ZOR_UC *gwService, int timeout) {
  static const ZOR_UC fn[] = cU("GwCheck2");
  if (const int bad = HostService::Fits(fn, gwHost, gwService)) return bad;
  HostService hs(gwHost, gwService);
  // Masked once for the traces below; the connect itself needs the unmasked hs.host, since a
  // route's passwords must reach NI.
  GwMasked h(hs.host);
  DPTRC(2, tf, cU("%s: check gateway >%s< >%s<\n"), fn, h.c_str(), hs.serv);
  NI_HDL hdl = -1;
  int rc = GwConnect(hs.host, hs.serv, timeout, &hdl, 0);
  if (rc != 0) {
    DPTRC(2, tf, cU("%s: no connect to gateway %s / %s\n"), fn, h.c_str(), hs.serv);
    return GwINiToZorRc(rc);
  }
  unsigned char buf[GW_CONN_V3_LEN];
  Request(buf, GW_CHECK_GATEWAY);
  unsigned written = 0;
  rc = GwWrite(hdl, buf, GW_CONN_V3_LEN, timeout, &written);
  // The write is the check; the close of the handle could lose nothing of it.
  (void)GwClose(hdl);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: %s failed, rc: %s"), fn, cU("GwWrite"), NiErrStr(rc));
    return NI_WRITE_FAILED;
  }
  DPTRC(2, tf, cU("%s: connect to gw o.k.\n"), fn);
  return 0;
}

int GwCheck(const ZOR_UC *gwHost, const ZOR_UC *gwService) {
  return GwCheck2(gwHost, gwService, 10000);
}

// The same buffer carries the request and then the answer. out4 is written only when the answer
// has a valid length, so on an error the caller's bytes keep their old values.
int GwInfo(const ZOR_UC *gwHost, const ZOR_UC *gwService, unsigned char out4[4]) {
  static const ZOR_UC fn[] = cU("GwInfo");
  if (const int bad = HostService::Fits(fn, gwHost, gwService)) return bad;
  HostService hs(gwHost, gwService);
  GwMasked h(hs.host);
  DPTRC(2, tf, cU("%s: get information about gateway >%s< >%s<\n"), fn, h.c_str(), hs.serv);
  NI_HDL hdl = -1;
  int rc = GwIoConnect(hs.host, hs.serv, 10, &hdl, 0, -1);
  if (rc != 0) {
    DPTRC(2, tf, cU("%s: no connect to gateway %s / %s (rc=%s)\n"), fn, h.c_str(), hs.serv,
          NiErrStr(rc));
    return GwINiToZorRc(rc);
  }
  unsigned char buf[GW_CONN_V3_LEN];
  Request(buf, GW_SEND_INFO);
  unsigned moved = 0;
  rc = GwIoWrite(hdl, buf, GW_CONN_V3_LEN, 10000, &moved, -1);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: %s to %s / %s failed, rc: %s"), fn, GwIoWriteName(), h.c_str(), hs.serv,
             NiErrStr(rc));
    (void)GwIoClose(hdl, -1);  // the failed write is what is reported
    return NI_WRITE_FAILED;
  }
  // moved now becomes the received length, by which GwIInfoAnsw judges the answer. The read is
  // limited to the buffer's size.
  rc = GwIoRead(hdl, buf, GW_CONN_V3_LEN, gwIInfoAnswerTimeout, &moved, -1);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: %s from %s / %s failed, rc: %s"), fn, GwIoReadName(), h.c_str(), hs.serv,
             NiErrStr(rc));
    (void)GwIoClose(hdl, -1);  // the failed read is what is reported
    return NI_READ_FAILED;
  }
  (void)GwIoClose(hdl, -1);  // the answer is read: the close cannot lose any of it
  rc = GwIInfoAnsw(buf, static_cast<int>(moved), out4);
  if (rc != 0)
    DPTRCERR(tf, cU("%s: %s from %s / %s failed, received length (%d bytes) is invalid"), fn,
             GwIoReadName(), h.c_str(), hs.serv, static_cast<int>(moved));
  return rc;
}

int GwIInfoAnsw(const unsigned char *answer, int length, unsigned char out4[4]) {
  // Only the two exact lengths of a version-2 or version-3 connect buffer pass; a length between
  // them is refused as well.
  if (answer == nullptr || (length != GW_CONN_V2_LEN && length != GW_CONN_V3_LEN))
    return GW_WRONG_SERVER;
  // Bytes 2 to 5 of the answer are the result; with a null out4 the call only checks the length.
  if (out4 != nullptr) std::memcpy(out4, answer + 2, 4);
  return 0;
}

int GwIZorWpAnsw(const unsigned char *answer, int length, int *pid) {
  if (answer == nullptr || length < GW_CONN_V3_LEN) return INVALID_LEN;
  // The return code is examined before the pid, because a refusal may carry error information
  // behind the fixed part. For an answer of exactly GW_CONN_V3_LEN bytes that part has length 0.
  // On a refusal pid is left unchanged.
  const int code = static_cast<int>(GwGet32(answer + GW_CONN_V3_RC));
  if (code != 0) {
    GwIInstallErrInfo(answer + GW_CONN_V3_LEN, length - GW_CONN_V3_LEN);
    return code;
  }
  // The pid stands at offset 4, the place where GwConnectZorWp puts value32 in the request.
  if (pid != nullptr) *pid = static_cast<int>(GwGet32(answer + 4));
  return 0;
}

int GwGetService(int zorgw, ZOR_UC *buffer, int size) {
  static const ZOR_UC fn[] = cU("GwGetService");
  // Holds two characters and no terminator, which is why they are printed one by one with %c.
  ZOR_UC number[2];
  zorsystem(number);
  ZOR_UC name[16];
  // For the system number 07 this gives "zorgw07" when zorgw is set and "3307" otherwise.
  snprintf_sUc(name, 16, cU("%s%c%c"), zorgw ? cU("zorgw") : cU("33"), number[0], number[1]);
  const int len = static_cast<int>(strlenUc(name));
  // One more character is needed for the terminator: "zorgw07" has 7 characters and takes a size
  // of at least 8.
  if (buffer == nullptr || len + 1 > size) {
    DPTRCERR(tf, cU("%s: gw_service (%s) too long (%d)"), fn, name, len);
    return GW_SERVICE_UNKNOWN;
  }
  strcpy_sUc(buffer, static_cast<size_t>(size), name);
  DPTRC(2, tf, cU("%s: gw_service: %s\n"), fn, buffer);
  return 0;
}

int GwDpNiConnect2(int zorgw, NI_HDL *bufHdl) {
  static const ZOR_UC fn[] = cU("GwDpNiConnect2");
  ZOR_UC service[GW_SERV_BUF_LEN];
  int rc = GwGetService(zorgw, service, GW_SERV_BUF_LEN);
  if (rc != 0) return rc;
  NI_HDL hdl = -1;
  rc = GwBufConnect(cU("localhost"), service, -1, &hdl, 0);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwBufConnect to localhost/%s failed (rc=%s)"), fn, service, NiErrStr(rc));
    // The code of GwBufConnect goes back as it is, whereas the other connects in these exchanges
    // translate theirs with GwINiToZorRc.
    return rc;
  }
  unsigned char buf[GW_CONN_V3_LEN];
  Request(buf, GW_CONNECT_DISP);
  unsigned written = 0;
  rc = GwWrite(hdl, buf, GW_CONN_V3_LEN, -1, &written);
  // A write that reports success but moved fewer bytes than the request also counts as failed,
  // since the gateway would be left with part of a connect buffer.
  if (rc != 0 || written < GW_CONN_V3_LEN) {
    DPTRCERR(tf, cU("%s: GwWrite to localhost/%s failed (rc=%s)"), fn, service, NiErrStr(rc));
    (void)GwClose(hdl);  // the failed write is what is reported
    return NI_WRITE_FAILED;
  }
  if (bufHdl != nullptr) *bufHdl = hdl;
  return 0;
}

int GwConnectZorWp(unsigned value16, const ZOR_UC *gwHost, const ZOR_UC *gwService, NI_HDL *hdl,
                   uint32_t value32, int *pid) {
  static const ZOR_UC fn[] = cU("GwConnectZorWp");
  // Set before any check, so that an early return leaves the caller with -1 and not with an old
  // handle value.
  if (hdl != nullptr) *hdl = -1;
  if (gwHost == nullptr) {
    DPTRCERR(tf, cU("%s: bad parameter gw_hostname=<null>"), fn);
    return GW_HOST_UNKNOWN;
  }
  if (gwService == nullptr) {
    DPTRCERR(tf, cU("%s: bad parameter gw_service=<null>"), fn);
    return GW_SERVICE_UNKNOWN;
  }
  if (hdl == nullptr) return BAD_NI_HANDLE;
  if (const int bad = HostService::Fits(fn, gwHost, gwService)) return bad;
  HostService hs(gwHost, gwService);
  GwMasked h(hs.host);
  DPTRC(2, tf, cU("%s: connect to gateway >%s< >%s<\n"), fn, h.c_str(), hs.serv);
  int rc = GwConnect(hs.host, hs.serv, gwIZorWpTimeout, hdl, 0);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwConnect to %s / %s failed (rc=%s)"), fn, h.c_str(), hs.serv,
             NiErrStr(rc));
    GwILogConnectFailure(fn, cU("GwConnect"), rc, hs.host, hs.serv, cU(__FILE__), __LINE__);
    *hdl = -1;
    return GwINiToZorRc(rc);
  }
  // Guards against a connect that reports success without delivering a usable handle; there is
  // nothing to close in that case.
  if (*hdl < 0) {
    DPTRCERR(tf, cU("%s: bad handle %d"), fn, *hdl);
    return BAD_NI_HANDLE;
  }
  auto fail = [&](int code) {
    (void)GwClose(*hdl);  // the failure that ends the call is the one reported
    *hdl = -1;
    return code;
  };
  unsigned char buf[GW_CONN_ANSWER_MAX];
  Request(buf, GW_ZOR_WP_CLIENT);
  // Only the low 16 bits travel: 0x12345 is sent as 0x2345. They fill bytes 2 and 3, and value32
  // follows in bytes 4 to 7.
  GwPut16(buf + 2, value16 & 0xFFFF);
  GwPut32(buf + 4, value32);
  unsigned moved = 0;
  // A gateway that takes the connection and never answers holds the
  // caller no longer than the connect could.
  rc = GwWrite(*hdl, buf, GW_CONN_V3_LEN, gwIZorWpTimeout, &moved);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwWrite fo %s / %s failed, rc: %s"), fn, h.c_str(), hs.serv, NiErrStr(rc));
    return fail(NI_WRITE_FAILED);
  }
  // Reads up to GW_CONN_ANSWER_MAX and not just the fixed length, because a refusal can append the
  // error information that GwIZorWpAnsw installs.
  rc = GwRead(*hdl, buf, GW_CONN_ANSWER_MAX, gwIZorWpTimeout, &moved);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwRead to %s / %s failed, rc: %s"), fn, h.c_str(), hs.serv, NiErrStr(rc));
    return fail(NI_READ_FAILED);
  }
  int gwPid = 0;
  // With short answers sorted out here, a nonzero result of GwIZorWpAnsw below is the gateway's
  // own return code.
  if (moved < static_cast<unsigned>(GW_CONN_V3_LEN)) {
    DPTRCERR(tf, cU("%s: incomplete answer from gateway %s / %s"), fn, h.c_str(), hs.serv);
    return fail(INVALID_LEN);
  }
  const int code = GwIZorWpAnsw(buf, static_cast<int>(moved), &gwPid);
  if (code != 0) {
    DPTRCERR(tf, cU("%s: received error code %d from gateway %s / %s"), fn, code, h.c_str(),
             hs.serv);
    return code;
  }
  if (pid != nullptr) *pid = gwPid;
  DPTRC(2, tf, cU("%s: connect to gateway %s / %s (pid = %d) o.k.\n"), fn, h.c_str(), hs.serv,
        gwPid);
  return 0;
}

int GwConnectZorWp2(unsigned value16, const ZOR_UC *gwHost, unsigned port, NI_HDL *hdl,
                    uint32_t value32, int *pid) {
  ZOR_UC service[GW_SERV_BUF_LEN];
  // The port becomes decimal text, 3300 turning into "3300", so that this variant shares all
  // checks and the exchange of GwConnectZorWp.
  snprintf_sUc(service, GW_SERV_BUF_LEN, cU("%u"), port);
  return GwConnectZorWp(value16, gwHost, service, hdl, value32, pid);
}

int GwTraceZorWpRq(const ZOR_UC *prefix, const GW_ZOR_WP_RQ *record) {
  // The level is tested here once, because the DpTrc calls below take no level of their own. A
  // null record is not an error: the result is 0 in every case.
  if (record == nullptr || ct_level < 2) return 0;
  const ZOR_UC *p = GwIOrNull(prefix);
  DpTrcEntry entry;
  DpTrc(tf, cU("%s tid         %-12d  uid  %-10d   mode  %d\n"), p, record->tid, record->uid,
        record->mode);
  DpTrc(tf, cU("%s appc_ca_blk %-12d  len  %-10d   rq_id %d\n"), p, record->appc_ca_blk,
        record->len, record->rq_id);
  DpTrc(tf, cU("%s wait_f_answ %-12d  cmd  %-10d\n\n"), p, record->wait_f_answ, record->cmd);
  return 0;
}
