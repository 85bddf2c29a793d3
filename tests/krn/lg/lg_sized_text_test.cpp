// Every text the logon groups write into a caller's sized buffer, swept over
// the sizes where a cut shows: a terminated text or a refusal, nothing
// behind the size.
#include <gtest/gtest.h>

#include "krn/dptrc/err.h"
#include "krn/lg/lg.h"
#include "krn/lg/lgint.h"
#include "tests/lib/sized_text.h"

namespace {

TEST(LgSizedText, CopiesAndTheErrorTextAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"LgICpy",
       [](ZOR_UC *b, size_t n) {
         LgICpy(b, static_cast<int>(n), cU("PUBLIC"));
         return true;
       }},
      {"LgICpyN",
       [](ZOR_UC *b, size_t n) {
         LgICpyN(b, static_cast<int>(n), cU("PUBLIC GROUP"), 6);
         return true;
       }},
      {"LgGroupErrmsg",
       [](ZOR_UC *b, size_t n) {
         ErrSet(cU("LG"), 1, cU("lgxx.cpp"), 1, cU("%s"), -1, nullptr, cU("no group"));
         return LgGroupErrmsg(b, static_cast<int>(n)) == 0;
       }},
  };
  sizedtext::Sweep(rows);
}

}  // namespace
