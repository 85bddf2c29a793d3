// ZOR_STINFO: the connection counts of a gateway.
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwroute.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;
constexpr ZOR_UC kFn[] = cU("ZOR_STINFO");

// Stores the code through rc when the caller gave one and returns the same code, so both ways of
// reading the result agree.
int Done(int *rc, int code) {
  if (rc != nullptr) *rc = code;
  return code;
}

}  // namespace

int ZOR_STINFO(const ZOR_UC *gwHost, const ZOR_UC *gwServ, unsigned *counts, int *rc) {
  CpicTrcInit(true, false, 0, false, cU("ZOR_STINFO"));
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("*************** %s ***************\n"), kFn);
  // A null gwServ is allowed, unlike the other two pointers. When both of those are null, the
  // error names gwhost.
  if (gwHost == nullptr || counts == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, kFn,
                gwHost == nullptr ? cU("gwhost") : cU("gwinfo"), cU("<NULL>"));
    return Done(rc, CM_PARAMETER_ERROR);
  }
  if (!cpic_initialized.load(std::memory_order_acquire)) {
    int setUp = CM_OK;
    // The caller gets the code left in setUp; the return value only tells whether the set-up
    // succeeded.
    if (STInitGlobals(&setUp, 0, nullptr, 0) != CM_OK) return Done(rc, setUp);
  }
  unsigned char answer[4] = {};
  if (GwInfo(gwHost, gwServ, answer) != 0) {
    // A route's passwords never reach the error text.
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, GW_CONNECT_FAILED, GwMasked(gwHost).c_str(),
                gwServ != nullptr ? gwServ : cU(""));
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  // The answer is two big-endian 16-bit counts, TCP first and then SNA: bytes 1, 2, 0, 5 give 258
  // and 5. counts is written only here, so a failed call leaves the caller's array untouched.
  counts[0] = static_cast<unsigned>(answer[0]) << 8 | answer[1];
  counts[1] = static_cast<unsigned>(answer[2]) << 8 | answer[3];
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: ok (tcp=%d, sna=%d)\n"), kFn,
           static_cast<int>(counts[0]), static_cast<int>(counts[1]));
  return Done(rc, CM_OK);
}
