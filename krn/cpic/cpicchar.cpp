// Conversation characteristics: the setters and the partner program's name.
#include "krn/cpic/cpicchar.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwhdr.h"
#include "zoruc.h"

namespace {

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

int RangeError(const ZOR_UC *fn, const ZOR_UC *parameter, int value, int max) {
  ZOR_UC text[40];
  snprintf_sUc(text, 40, cU("%d (max: %d)"), value, max);
  return STIVerbParamError(fn, parameter, text);
}

int ValueError(const ZOR_UC *fn, const ZOR_UC *parameter, int value) {
  ZOR_UC text[24];
  snprintf_sUc(text, 24, cU("%d"), value);
  return STIVerbParamError(fn, parameter, text);
}

// A setter's request is built apart from the send buffer, so that held
// send data stay where they are; the room in front takes a longer header
// of an older gateway version.
constexpr int kRoom = APPC_HDR_MAX_LEN;
constexpr int kBlockMax = GW_ZOR_PARAMS_LUN_LEN;

struct Request {
  ZOR_RAW bytes[kRoom + APPC_HDR_LEN + kBlockMax];
  ZOR_RAW *hdr() { return bytes + kRoom; }
  ZOR_RAW *block() { return bytes + kRoom + APPC_HDR_LEN; }
};

void Header(CONV_PROTO *e, Request *r, const CPIC_REQ &req) {
  std::memset(r->bytes, 0, sizeof r->bytes);
  STIBuildReqHdr(e, r->hdr(), req);
}

// Copies n characters of text into a blank-padded field of width bytes.
void Field(ZOR_RAW *at, int width, const ZOR_UC *text, int n) {
  GwCpyUcToNet(reinterpret_cast<char *>(at), nullptr, width, text, std::min(n, width), 0, 0);
}

// Writes the request; fn, when given, writes the setter's "ok" line.
int Write(CONV_PROTO *e, const ZOR_UC *fn, Request *r, int total) {
  if (STIAsSendToGw(e, r->hdr(), total > APPC_HDR_LEN ? r->block() : nullptr, e->hdr_version,
                    e->hdr_len > 0 ? e->hdr_len : APPC_HDR_LEN, total) != CM_OK) {
    STIDEAL(e);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  if (fn != nullptr) CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return CM_OK;
}

// The prologue of a setter: the entry, and its banner; null with *result.
// From the entry found on, the verb's error information goes to that
// conversation's trace, for as long as the caller holds *errTrace.
CONV_PROTO *Setter(const char *id, int function, const ZOR_UC *fn, const void *value,
                   const ZOR_UC *valueName, const void *length, const ZOR_UC *lengthName,
                   std::optional<CpicVerbErrTrace> *errTrace, int *result) {
  CONV_PROTO *e = STIVerbEntry(id, function, fn, result);
  if (e == nullptr) return nullptr;
  errTrace->emplace(e);
  STITraceCallOpening(fn, e);
  if (value == nullptr) {
    *result = STIVerbParamError(fn, valueName, nullptr);
    return nullptr;
  }
  if (lengthName != nullptr && length == nullptr) {
    *result = STIVerbParamError(fn, lengthName, nullptr);
    return nullptr;
  }
  STITraceCallBanner(fn, id, e);
  return e;
}

// A number in the header's length field.
int SetNumber(const char *id, const int *value, int function, unsigned char request,
              const ZOR_UC *fn, const ZOR_UC *pointerName, const ZOR_UC *valueName, unsigned max,
              int *rc) {
  int result = CM_OK;
  std::optional<CpicVerbErrTrace> errTrace;
  CONV_PROTO *e =
      Setter(id, function, fn, value, pointerName, nullptr, nullptr, &errTrace, &result);
  if (e == nullptr) return Done(rc, result);
  if (static_cast<unsigned>(*value) > max) return Done(rc, ValueError(fn, valueName, *value));
  Request r;
  Header(e, &r, {.request = request, .length = static_cast<uint32_t>(*value)});
  return Done(rc, Write(e, fn, &r, APPC_HDR_LEN));
}

}  // namespace

int STSCT(const char *id, const int *conversationType, int *rc) {
  return SetNumber(id, conversationType, CMSCT, F_SET_CONVERSATION_TYPE, cU("STSCT"),
                   cU("conv_type"), cU("conversation_type"), 1, rc);
}

int STSCST(const char *id, const int *securityType, int *rc) {
  return SetNumber(id, securityType, CMSCST, F_SET_SECURITY_TYPE, cU("STSCST"), cU("sectype"),
                   cU("security_type"), 2, rc);
}

int STSCSU(const char *id, const ZOR_UC *user, const int *length, int *rc) {
  static const ZOR_UC *const fn = cU("STSCSU");
  int result = CM_OK;
  std::optional<CpicVerbErrTrace> errTrace;
  CONV_PROTO *e =
      Setter(id, CMSCSU, fn, user, cU("user"), length, cU("userlen"), &errTrace, &result);
  if (e == nullptr) return Done(rc, result);
  const int n = *length;
  if (n < 0) return Done(rc, RangeError(fn, cU("security_user_ID_length"), n, CPIC_USER_ID_MAX));
  CPIC_VTRC(e, cU("%s: userid: %*.*s\n"), fn, n, n, user);
  if (n > CPIC_USER_ID_MAX)
    return Done(rc, RangeError(fn, cU("security_user_ID_length"), n, CPIC_USER_ID_MAX));
  Request r;
  Header(e, &r, {.request = F_SET_SECURITY_USER_ID});
  const GwHdrView h(r.hdr());
  Field(h.At(GwHdrAt::name), CPIC_USER_ID_MAX, user, n);
  h.Set32(GwHdrAt::user_len, static_cast<uint32_t>(n));
  return Done(rc, Write(e, fn, &r, APPC_HDR_LEN));
}

int STSCSP(const char *id, const ZOR_UC *password, const int *length, int *rc) {
  static const ZOR_UC *const fn = cU("STSCSP");
  int result = CM_OK;
  std::optional<CpicVerbErrTrace> errTrace;
  CONV_PROTO *e = Setter(id, CMSCSP, fn, password, cU("password"), length, cU("passwordlen"),
                         &errTrace, &result);
  if (e == nullptr) return Done(rc, result);
  const int n = *length;
  if (n < 0 || n > CPIC_PASSWORD_MAX)
    return Done(rc, RangeError(fn, cU("security_password_length"), n, CPIC_PASSWORD_MAX));
  Request r;
  Header(e, &r, {.request = F_SET_SECURITY_PASSWORD});
  const GwHdrView h(r.hdr());
  Field(h.At(GwHdrAt::name), CPIC_PASSWORD_MAX, password, n);
  h.Set32(GwHdrAt::name_len, static_cast<uint32_t>(n));
  const int written = Write(e, fn, &r, APPC_HDR_LEN);
  std::memset(r.bytes, 0, sizeof r.bytes);
  return Done(rc, written);
}

int STSPLN(const char *id, const ZOR_UC *luName, const int *length, int *rc) {
  static const ZOR_UC *const fn = cU("STSPLN");
  int result = CM_OK;
  std::optional<CpicVerbErrTrace> errTrace;
  CONV_PROTO *e =
      Setter(id, CMSPLN, fn, luName, cU("luname"), length, cU("namelen"), &errTrace, &result);
  if (e == nullptr) return Done(rc, result);
  const int n = *length;
  if (n < 0) return Done(rc, RangeError(fn, cU("lu_name_length"), n, CPIC_LU_NAME_MAX));
  CPIC_VTRC(e, cU("%s: partner luname: %*.*s\n"), fn, n, n, luName);
  if (n > CPIC_LU_NAME_MAX)
    return Done(rc, RangeError(fn, cU("lu_name_length"), n, CPIC_LU_NAME_MAX));
  Request r;
  Header(e, &r,
         {.request = F_SET_PARTNER_LU_NAME,
          .info = WITH_GW_ZOR_PARAMS_HDR,
          .info2 = WITH_LONG_LU_NAME,
          .params_len = GW_ZOR_PARAMS_LUN_LEN});
  const GwHdrView h(r.hdr());
  Field(h.At(GwHdrAt::name), 8, luName, n);
  h.Set32(GwHdrAt::name_len, static_cast<uint32_t>(n));
  Field(r.block(), CPIC_LU_NAME_MAX, luName, n);
  return Done(rc, Write(e, fn, &r, APPC_HDR_LEN + GW_ZOR_PARAMS_LUN_LEN));
}

int STSTPN(const char *id, const ZOR_UC *tpName, const int *length, int *rc) {
  static const ZOR_UC *const fn = cU("STSTPN");
  int result = CM_OK;
  std::optional<CpicVerbErrTrace> errTrace;
  CONV_PROTO *e =
      Setter(id, CMSTPN, fn, tpName, cU("tpname"), length, cU("namelen"), &errTrace, &result);
  if (e == nullptr) return Done(rc, result);
  const int n = *length;
  if (n < 0) return Done(rc, RangeError(fn, cU("tp_name_length"), n, CPIC_TP_NAME_MAX));
  // The text is terminated: never more of it than it holds.
  CPIC_VTRC(e, cU("%s: tpname: %*.*s\n"), fn, n,
            static_cast<int>(strnlenUc(tpName, static_cast<size_t>(n))), tpName);
  if (n > CPIC_TP_NAME_MAX)
    return Done(rc, RangeError(fn, cU("tp_name_length"), n, CPIC_TP_NAME_MAX));
  const int have = static_cast<int>(strnlenUc(tpName, CPIC_TP_NAME_MAX));
  Request r;
  Header(e, &r,
         {.request = F_SET_TP_NAME,
          .info = WITH_GW_ZOR_PARAMS_HDR,
          .params_len = GW_ZOR_PARAMS_TPN_LEN});
  const GwHdrView h(r.hdr());
  Field(h.At(GwHdrAt::name), 8, tpName, have);
  h.Set32(GwHdrAt::name_len, static_cast<uint32_t>(n));
  Field(r.block(), CPIC_TP_NAME_MAX, tpName, have);
  return Done(rc, Write(e, fn, &r, APPC_HDR_LEN + GW_ZOR_PARAMS_TPN_LEN));
}

int STETPN(const char *id, ZOR_UC *tpName, int *length, int *rc) {
  static const ZOR_UC *const fn = cU("STETPN");
  int result = CM_OK;
  std::optional<CpicVerbErrTrace> errTrace;
  CONV_PROTO *e =
      Setter(id, CMETPN, fn, tpName, cU("tpname"), length, cU("namelen"), &errTrace, &result);
  if (e == nullptr) return Done(rc, result);
  if (STIGetGlob() == nullptr) return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  // The answer that comes next is another call's (a receive that timed
  // out, a listen): taken here, the name would be its data and its caller
  // would never see them.
  if (STIVerbAnswerOwed(e, CMETPN)) return Done(rc, STIVerbAnswerOwedError(e, id, fn));
  *length = 0;
  // Repeated after its own time-out only: the request went out then.
  if (e->call_interrupted != 0 && e->interrupted_func == CMETPN) {
    CPIC_VTRC(e, cU("%s after timeout\n"), fn);
  } else {
    if (STIGetSendBuf(e) == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    // Built apart from the send buffer, as the setters' requests are: the
    // header area is free, but a held block stays where it is.
    Request r;
    Header(e, &r, {.request = F_EXTRACT_TP_NAME, .info = SYNC_CPIC_FUNCTION});
    if (Write(e, nullptr, &r, APPC_HDR_LEN) != CM_OK) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  // Read behind a held block or held SNC data, never over them.
  int capacity = 0;
  ZOR_RAW *hdr = STIVerbAnswerArea(e, &capacity);
  if (hdr == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  int size = 0, appcRc = 0;
  const int got = STIAsRcvFromGw(e, hdr, nullptr, std::min(capacity, CPIC_MAX_DATA), &size,
                                 STIVerbTimeout(e), nullptr, &appcRc);
  // Its own interruption: repeated, it only reads; a receive meanwhile is
  // refused by the state check instead of reading the name as its data.
  if (got == CPIC_RCV_TIMEOUT) return Done(rc, STIVerbTimedOut(e, fn, CMETPN));
  if (got != CPIC_RCV_OK) {
    STIDEAL(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  STIVerbAnswerHeader(e, hdr);
  STIVerbAnswered(e, fn);
  const int hdrLen = e->hdr_len > 0 ? e->hdr_len : APPC_HDR_LEN;
  const int received = size - hdrLen;
  if (received > 0) {
    // The length the answer claims counts only as far as the bytes that
    // came and the caller's room.
    const int claimed = GwHdrRead(hdr).SendLength();
    const int n = std::clamp(claimed, 0, std::min(received, CPIC_TP_NAME_MAX));
    GwCpyNetToUc(tpName, nullptr, n, reinterpret_cast<const char *>(hdr + hdrLen), n, 0, 0);
    *length = n;
    CPIC_VTRC(e, cU("TP_Name: >%*.*s<\n"), n, n, tpName);
  }
  if (STIVerbReleases(appcRc)) {
    STIDEAL(e);
    return Done(rc, appcRc);
  }
  if (appcRc != CM_OK) return Done(rc, appcRc);
  CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return Done(rc, CM_OK);
}
