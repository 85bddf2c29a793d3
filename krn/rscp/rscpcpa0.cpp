// Stand-ins for the conversion cache's option and code-page questions (see
// rscpcpa0.h).
#include "krn/rscp/rscpcpa0.h"

#include <atomic>

#include "krn/rscp/rscp.h"
#include "krn/rscp/rscpe.h"

namespace {
// Answers two converter questions with fixed results, except that a function stored in the atomic
// pointer takes over the code-page question entirely.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpcpa0.cpp#1 $ ZOR");
constexpr int kOptionLocales = 27;
std::atomic<rscpcpaAnswer> answer{nullptr};
}  // namespace

int rscpgo_get_option(int n, int *out) {
  // Any other option returns before out is written, so the caller's variable keeps its old value.
  if (n != kOptionLocales) return 1;
  *out = 1;
  return 0;
}

int rscpcpa_codepage_allowed(const ZOR_UC *cp, ZOR_UC *list, int errmask) {
  // One load serves both the test and the call, so a concurrent reset to null cannot slip between
  // them.
  if (rscpcpaAnswer a = answer.load()) return a(cp, list, errmask);
  if (list != nullptr) {
    list[0] = cU('.');
    list[1] = 0;
  }
  return rscpe__error(RSCPEBUSY, cU('C'), errmask, kWhat, 1, __LINE__,
                               cU("Shared mem CCC not yet initialized"), cU("CP6"),
                               cU("CCC not yet initialized"), -1, nullptr, 0);
}

void rscpcpa_set_answer_for_tests(rscpcpaAnswer a) { answer.store(a); }
