// Every text of the trace and error-information layer and of the thread
// library written into a caller's sized buffer, swept over the sizes where
// a cut shows: a terminated text or a refusal, nothing behind the size.
#include <cerrno>

#include <gtest/gtest.h>

#include "krn/dptrc/ctrc.h"
#include "krn/dptrc/dptrcint.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "krn/thr/thr.h"
#include "krn/thr/thrp.h"
#include "tests/lib/sized_text.h"

namespace {

// Runs text functions that fill a caller's buffer through a sweep over buffer sizes, one table row
// per function. A row's lambda makes the call with the buffer and size it is given and returns
// whether the result was as expected: the buffer itself, or zero. Functions whose result is not
// looked at return true, which leaves the judging to the sweep's own look at the buffer.
TEST(DpSizedText, ErrorTextsNamesAndPrefixesAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"ErrPrErrno2",
       [](ZOR_UC *b, size_t n) { return ErrPrErrno2(ENOENT, b, static_cast<int>(n)) == b; }},
      {"ErrPStrerror",
       [](ZOR_UC *b, size_t n) {
         ErrPStrerror(ENOENT, b, static_cast<int>(n));
         return true;
       }},
      {"ErrPStrerror, no text",
       [](ZOR_UC *b, size_t n) {
         // An error number without a text takes the fallback path, whose text has to fit the
         // buffer as well.
         ErrPStrerror(99999, b, static_cast<int>(n));
         return true;
       }},
      {"ErrZorDllRelease",
       [](ZOR_UC *b, size_t n) {
         ErrZorDllRelease(b, static_cast<int>(n));
         return true;
       }},
      {"ErrSafeAsFmtString",
       [](ZOR_UC *b, size_t n) {
         return ErrSafeAsFmtString(cU("50% of 10%"), b, static_cast<unsigned>(n)) == b;
       }},
      {"CTrcActComps",
       [](ZOR_UC *b, size_t n) { return CTrcActComps(b, static_cast<int>(n)) == b; }, true, 2001},
      {"DpIThrPrefix",
       [](ZOR_UC *b, size_t n) {
         DpIThrPrefix(b, n);
         return true;
       }},
      {"CTrcPSystemId",
       [](ZOR_UC *b, size_t n) {
         CTrcPSystemId(b, n);
         return true;
       }},
  };
  sizedtext::Sweep(rows);
  // These functions write plain char, and a table has one character type, so they need a second
  // table and sweep.
  const std::vector<sizedtext::Row<char>> narrow = {
      {"DpPErrnoText", [](char *b, size_t n) { return DpPErrnoText(ENOENT, b, n) == 0; }},
      {"ThrStrError",
       [](char *b, size_t n) { return ThrStrError(ENOENT, b, static_cast<int>(n)) == b; }},
      {"ThrStrError, no text",
       [](char *b, size_t n) { return ThrStrError(99999, b, static_cast<int>(n)) == b; }},
      {"ThrPStrError", [](char *b, size_t n) { return ThrPStrError(ENOENT, b, n) == 0; }},
  };
  sizedtext::Sweep(narrow);
}

}  // namespace
