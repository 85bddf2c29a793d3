// NI return codes: names, texts, the failure-report masks and the recording
// of an NI error for a code a caller got back.
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

// Turns an NI return code into its symbolic name or message text, and records an error for a code
// that a caller got back. Names and texts come from one constant table, kCodes, searched by Find;
// a code it cannot resolve is traced and answered with NI_ERROR_STR, so the lookups never return
// null. NiErrSet builds on the text lookup but first decides whether an error record already in
// place should stay. The two atomic masks are separate state that no function here reads.
const ZOR_UC *const NI_COMPNAME_STR = cU("NI (network interface)");
const ZOR_UC *const NI_ERROR_STR = cU("*** ERROR ***");
const ZOR_UC *const NI_EINTERN_STR = cU("internal error");
const ZOR_UC *const NI_EHOST_UNKNOWN_STR = cU("hostname '%s' unknown");
const ZOR_UC *const NI_ESERV_UNKNOWN_STR = cU("service '%s' unknown");
const ZOR_UC *const NI_ESERV_USED_STR = cU("service '%s' in use");
const ZOR_UC *const NI_ETIMEOUT_STR = cU("timeout occured");
const ZOR_UC *const NI_ECONN_BROKEN_STR = cU("connection to partner '%s' broken");
// Must stay defined ahead of kCodes, whose rows for NIETOO_SMALL, NIEINVAL and NIEPING point to
// it. Other texts, such as the timeout one, are written out again in the table, so a change of
// wording has to be made in both places.
const ZOR_UC *const NI_EINVAL_STR =
    cU("internal error\n(this retcode should be handled by caller of NI-layer)");
const ZOR_UC *const NI_ECONN_REFUSED_STR = cU("partner '%s' not reached");
const ZOR_UC *const NI_ECONN_PENDING_STR = cU("timeout while pending for route completion");
const ZOR_UC *const NI_EVERSION_STR = cU("invalid client version");
const ZOR_UC *const NI_ENOFREEPORT_STR = cU("no free connect port found within range");
const ZOR_UC *const NI_EMYHOST_VERIFY_STR = cU("verify own hostname '%s' failed");

namespace {
constexpr const ZOR_UC *kSncFailure = cU("SNC processing failed:\n%s");

// One table row, tying a return code to its symbolic name and its message template. Templates may
// hold %s placeholders, which the lookups hand out unfilled.
struct CodeRow {
  int rc;
  const ZOR_UC *name;
  const ZOR_UC *text;  // null: the code has a name but no text
};

// Constant; looked up by a linear walk (callers print codes on failure paths).
const CodeRow kCodes[] = {
    {ZOR_O_K, cU("ZOR_O_K"), nullptr},
    {NIEINTERN, cU("NIEINTERN"), cU("internal error")},
    {NIEHOST_UNKNOWN, cU("NIEHOST_UNKNOWN"), cU("hostname '%s' unknown")},
    {NIESERV_UNKNOWN, cU("NIESERV_UNKNOWN"), cU("service '%s' unknown")},
    {NIESERV_USED, cU("NIESERV_USED"), cU("service '%s' in use")},
    {NIETIMEOUT, cU("NIETIMEOUT"), cU("timeout occured")},
    {NIECONN_BROKEN, cU("NIECONN_BROKEN"), cU("connection to partner '%s' broken")},
    {NIETOO_SMALL, cU("NIETOO_SMALL"), NI_EINVAL_STR},
    {NIEINVAL, cU("NIEINVAL"), NI_EINVAL_STR},
    {NIECONN_REFUSED, cU("NIECONN_REFUSED"), cU("partner '%s' not reached")},
    {NIEPING, cU("NIEPING"), NI_EINVAL_STR},
    {NIECONN_PENDING, cU("NIECONN_PENDING"), cU("timeout while pending for route completion")},
    {NIEVERSION, cU("NIEVERSION"), cU("invalid client version")},
    {NIENOFREEPORT, cU("NIENOFREEPORT"), cU("no free connect port found within range")},
    {NIEMYHOST_VERIFY, cU("NIEMYHOST_VERIFY"), cU("verify own hostname '%s' failed")},
    {NIESNC_FAILURE, cU("NIESNC_FAILURE"), kSncFailure},
    {NIEOPCODE, cU("NIEOPCODE"), cU("Opcode received")},
    {NIEQUE_FULL, cU("NIEQUE_FULL"), cU("Queue overflow")},
    {NIETOO_BIG, cU("NIETOO_BIG"), cU("Network packet too big")},
    {NIEACCEPT, cU("NIEACCEPT"), cU("Accepted handle pending")},
    {NIEPASSED, cU("NIEPASSED"), cU("Handle passed to other process")},
    {NIENO_ANSWER, cU("NIENO_ANSWER"), nullptr},
    {NIECALL, cU("NIECALL"), cU("Unexpected function call")},
    {NIEROUT_HOST_UNKNOWN, cU("NIEROUT_HOST_UNKNOWN"), cU("hostname '%s' unknown")},
    {NIEROUT_SERV_UNKNOWN, cU("NIEROUT_SERV_UNKNOWN"), cU("service '%s' unknown")},
    {NIEROUT_CONN_REFUSED, cU("NIEROUT_CONN_REFUSED"), cU("partner '%s' not reached")},
    {NIEROUT_INTERN, cU("NIEROUT_INTERN"), cU("internal error")},
    {NIEROUT_PERM_DENIED, cU("NIEROUT_PERM_DENIED"),
     cU("%s: route permission denied (%s to %s, %s)")},
    {NIEROUT_CONN_BROKEN, cU("NIEROUT_CONN_BROKEN"), cU("connection to %s, %s broken")},
    {NIEROUT_VERSION, cU("NIEROUT_VERSION"), cU("invalid client version")},
    {NIEROUT_CANCELED, cU("NIEROUT_CANCELED"), cU("route canceled by administator")},
    {NIEROUT_SHUTDOWN, cU("NIEROUT_SHUTDOWN"), cU("router shutdown")},
    {NIEROUT_INFO_DENIED, cU("NIEROUT_INFO_DENIED"), cU("info access denied (%s to %s, %s)")},
    {NIEROUT_OVERFLOW, cU("NIEROUT_OVERFLOW"), cU("maximum number of clients reached")},
    {NIEROUT_MODE_DENIED, cU("NIEROUT_MODE_DENIED"), cU("talkmode Native2 not allowed")},
    {NIEROUT_NOCLIENT, cU("NIEROUT_NOCLIENT"), cU("invalid client requested")},
    {NIEROUT_EXTERN, cU("NIEROUT_EXTERN"), nullptr},
    {NIEROUT_SNC_FAILURE, cU("NIEROUT_SNC_FAILURE"), kSncFailure},
};

// Returns the first row with this code, so a second row for the same code would never be found.
// The result points into the constant table and needs no release; null means that the code is not
// listed.
const CodeRow *Find(int rc) {
  for (const CodeRow &r : kCodes)
    if (r.rc == rc) return &r;
  return nullptr;
}

void TraceUnknown(const ZOR_UC *fn, int rc, DPTRC_HDL_VAR *ppTrc) {
  NI_TRC(ppTrc, 1, cU("%s: unknown error %d\n"), fn, rc);
}
}  // namespace

// 64-bit masks of the failure reports; bits as the header describes.
std::atomic<uint64_t> siTraceMask{0xFFFFu};
// The ull suffix is needed because bits such as 39 and 61 lie beyond a 32-bit int, where the shift
// would be undefined.
std::atomic<uint64_t> niTraceMask{(1ull << 0) | (1ull << 20) | (1ull << 39) | (1ull << 40) |
                                  (1ull << 50) | (1ull << 60) | (1ull << 61)};

const ZOR_UC *NiIErrorName(int rc, DPTRC_HDL_VAR *ppTrc) {
  const CodeRow *r = Find(rc);
  if (r) return r->name;
  TraceUnknown(cU("NiIErrorName"), rc, ppTrc);
  return NI_ERROR_STR;
}

// A row without a text is handled like an unlisted code: NIENO_ANSWER has a name, yet here it is
// traced as unknown and yields NI_ERROR_STR.
const ZOR_UC *NiIErrorText(int rc, DPTRC_HDL_VAR *ppTrc) {
  const CodeRow *r = Find(rc);
  if (r && r->text) return r->text;
  TraceUnknown(cU("NiIErrorText"), rc, ppTrc);
  return NI_ERROR_STR;
}

const ZOR_UC *NiErrStr(int rc) { return NiIErrorName(rc, nullptr); }

// Hands back rc unchanged on every path, so a caller can record and return in one statement.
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
    if (strcmpUc(ErrGetFld(ERR_FLD_LOCATION), ErrGetMyLocation()) != 0) return rc;
    // Both component and code must match for a local record to stay. With an NI record for
    // NIETIMEOUT in place, rc NIETIMEOUT keeps it, while NIECONN_BROKEN goes on to ErrSet. The
    // code field is held as text, hence the conversion.
    if (strcmpUc(ErrGetFld(ERR_FLD_COMPONENT), NI_COMPNAME_STR) == 0 &&
        atoiUc(ErrGetFld(ERR_FLD_RC)) == rc)
      return rc;
  }
  // Only the code is known here, not the host or service concerned. The four question marks match
  // the largest number of placeholders in a table text, that of NIEROUT_PERM_DENIED.
  ErrSet(NI_COMPNAME_STR, NI_VERSION, nullptr, 0, NiIErrorText(rc, nullptr), rc, cU("NiErrSet"),
         cU("?"), cU("?"), cU("?"), cU("?"));
  return rc;
}
