// NI return codes: names, texts, the failure-report masks and the recording
// of an NI error for a code a caller got back.
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

const ZOR_UC* const NI_COMPNAME_STR = "NI (network interface)";
const ZOR_UC* const NI_ERROR_STR = "*** ERROR ***";
const ZOR_UC* const NI_EINTERN_STR = "internal error";
const ZOR_UC* const NI_EHOST_UNKNOWN_STR = "hostname '%s' unknown";
const ZOR_UC* const NI_ESERV_UNKNOWN_STR = "service '%s' unknown";
const ZOR_UC* const NI_ESERV_USED_STR = "service '%s' in use";
const ZOR_UC* const NI_ETIMEOUT_STR = "timeout occured";
const ZOR_UC* const NI_ECONN_BROKEN_STR = "connection to partner '%s' broken";
const ZOR_UC* const NI_EINVAL_STR =
    "internal error\n(this retcode should be handled by caller of NI-layer)";
const ZOR_UC* const NI_ECONN_REFUSED_STR = "partner '%s' not reached";
const ZOR_UC* const NI_ECONN_PENDING_STR = "timeout while pending for route completion";
const ZOR_UC* const NI_EVERSION_STR = "invalid client version";
const ZOR_UC* const NI_ENOFREEPORT_STR = "no free connect port found within range";
const ZOR_UC* const NI_EMYHOST_VERIFY_STR = "verify own hostname '%s' failed";

namespace {
constexpr const char* kSncFailure = "SNC processing failed:\n%s";

struct CodeRow {
  int rc;
  const char* name;
  const char* text;  // null: the code has a name but no text
};

// Constant; looked up by a linear walk (callers print codes on failure paths).
const CodeRow kCodes[] = {
    {ZOR_O_K, "ZOR_O_K", nullptr},
    {NIEINTERN, "NIEINTERN", "internal error"},
    {NIEHOST_UNKNOWN, "NIEHOST_UNKNOWN", "hostname '%s' unknown"},
    {NIESERV_UNKNOWN, "NIESERV_UNKNOWN", "service '%s' unknown"},
    {NIESERV_USED, "NIESERV_USED", "service '%s' in use"},
    {NIETIMEOUT, "NIETIMEOUT", "timeout occured"},
    {NIECONN_BROKEN, "NIECONN_BROKEN", "connection to partner '%s' broken"},
    {NIETOO_SMALL, "NIETOO_SMALL", NI_EINVAL_STR},
    {NIEINVAL, "NIEINVAL", NI_EINVAL_STR},
    {NIECONN_REFUSED, "NIECONN_REFUSED", "partner '%s' not reached"},
    {NIEPING, "NIEPING", NI_EINVAL_STR},
    {NIECONN_PENDING, "NIECONN_PENDING", "timeout while pending for route completion"},
    {NIEVERSION, "NIEVERSION", "invalid client version"},
    {NIENOFREEPORT, "NIENOFREEPORT", "no free connect port found within range"},
    {NIEMYHOST_VERIFY, "NIEMYHOST_VERIFY", "verify own hostname '%s' failed"},
    {NIESNC_FAILURE, "NIESNC_FAILURE", kSncFailure},
    {NIEOPCODE, "NIEOPCODE", "Opcode received"},
    {NIEQUE_FULL, "NIEQUE_FULL", "Queue overflow"},
    {NIETOO_BIG, "NIETOO_BIG", "Network packet too big"},
    {NIEACCEPT, "NIEACCEPT", "Accepted handle pending"},
    {NIEPASSED, "NIEPASSED", "Handle passed to other process"},
    {NIENO_ANSWER, "NIENO_ANSWER", nullptr},
    {NIECALL, "NIECALL", "Unexpected function call"},
    {NIEROUT_HOST_UNKNOWN, "NIEROUT_HOST_UNKNOWN", "hostname '%s' unknown"},
    {NIEROUT_SERV_UNKNOWN, "NIEROUT_SERV_UNKNOWN", "service '%s' unknown"},
    {NIEROUT_CONN_REFUSED, "NIEROUT_CONN_REFUSED", "partner '%s' not reached"},
    {NIEROUT_INTERN, "NIEROUT_INTERN", "internal error"},
    {NIEROUT_PERM_DENIED, "NIEROUT_PERM_DENIED", "%s: route permission denied (%s to %s, %s)"},
    {NIEROUT_CONN_BROKEN, "NIEROUT_CONN_BROKEN", "connection to %s, %s broken"},
    {NIEROUT_VERSION, "NIEROUT_VERSION", "invalid client version"},
    {NIEROUT_CANCELED, "NIEROUT_CANCELED", "route canceled by administator"},
    {NIEROUT_SHUTDOWN, "NIEROUT_SHUTDOWN", "router shutdown"},
    {NIEROUT_INFO_DENIED, "NIEROUT_INFO_DENIED", "info access denied (%s to %s, %s)"},
    {NIEROUT_OVERFLOW, "NIEROUT_OVERFLOW", "maximum number of clients reached"},
    {NIEROUT_MODE_DENIED, "NIEROUT_MODE_DENIED", "talkmode Native2 not allowed"},
    {NIEROUT_NOCLIENT, "NIEROUT_NOCLIENT", "invalid client requested"},
    {NIEROUT_EXTERN, "NIEROUT_EXTERN", nullptr},
    {NIEROUT_SNC_FAILURE, "NIEROUT_SNC_FAILURE", kSncFailure},
};

const CodeRow* Find(int rc) {
  for (const CodeRow& r : kCodes)
    if (r.rc == rc) return &r;
  return nullptr;
}

void TraceUnknown(const char* fn, int rc, DPTRC_HDL_VAR* ppTrc) {
  NI_TRC(ppTrc, 1, "%s: unknown error %d\n", fn, rc);
}
}  // namespace

// 64-bit masks of the failure reports; bits as the header describes.
uint64_t siTraceMask = 0xFFFFu;
uint64_t niTraceMask = (1ull << 0) | (1ull << 20) | (1ull << 39) | (1ull << 40) |
                       (1ull << 50) | (1ull << 60) | (1ull << 61);

const ZOR_UC* NiIErrorName(int rc, DPTRC_HDL_VAR* ppTrc) {
  const CodeRow* r = Find(rc);
  if (r) return r->name;
  TraceUnknown("NiIErrorName", rc, ppTrc);
  return NI_ERROR_STR;
}

const ZOR_UC* NiIErrorText(int rc, DPTRC_HDL_VAR* ppTrc) {
  const CodeRow* r = Find(rc);
  if (r && r->text) return r->text;
  TraceUnknown("NiIErrorText", rc, ppTrc);
  return NI_ERROR_STR;
}

const ZOR_UC* NiErrStr(int rc) {
  const CodeRow* r = Find(rc);
  if (r) return r->name;
  TraceUnknown("NiErrStr", rc, nullptr);
  return NI_ERROR_STR;
}

int NiErrSet(int rc) {
  if (rc == NIESNC_FAILURE || rc == NIEROUT_SNC_FAILURE) {
    // The SNC layer recorded the details; only say which layer passes it on.
    ErrReplace(ERR_FLD_RC, rc);
    ErrReplace(ERR_FLD_COMPONENT, NI_COMPNAME_STR);
    return rc;
  }
  if (ErrIsAInfo()) {
    // A record from elsewhere (a peer's, say) or the one for this very code
    // tells more than a generic record would.
    if (strcmp(ErrGetFld(ERR_FLD_LOCATION), ErrGetMyLocation()) != 0) return rc;
    if (strcmp(ErrGetFld(ERR_FLD_COMPONENT), NI_COMPNAME_STR) == 0 &&
        atoi(ErrGetFld(ERR_FLD_RC)) == rc)
      return rc;
  }
  ErrSet(NI_COMPNAME_STR, NI_VERSION, nullptr, 0, NiIErrorText(rc, nullptr), rc, "NiErrSet", "?",
         "?", "?", "?");
  return rc;
}
