// Every text of the code-page layer written into a caller's sized buffer,
// swept over the sizes where a cut shows: a terminated text or a refusal,
// nothing behind the size.
#include <gtest/gtest.h>

#include "krn/rscp/converter/rscpllow.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/names/rscpcpn.h"
#include "tests/lib/sized_text.h"

namespace {

TEST(RscpSizedText, NamesFormatsAndUtf8TextsAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"rscpcvFmt",
       [](ZOR_UC *b, size_t n) {
         rscpcvFmt(b, static_cast<int>(n), "rscpCConvert&%d&==&%d&", 12, 34);
         return true;
       }},
      {"rscpsc7s__cache_7_size",
       [](ZOR_UC *b, size_t n) {
         rscpsc7s__cache_7_size(b, n);
         return true;
       }},
      // A name that does not fit is refused; "utf-8" takes its place when
      // that fits.
      {"rscpGetCPForBrowser",
       [](ZOR_UC *b, size_t n) {
         ZOR_UC cp[4];
         return rscpGetCPForBrowser(cp, b, static_cast<int>(n), cU("1100")) == 0;
       }},
      {"Utf8sToUcs",
       [](ZOR_UC *b, size_t n) {
         int len = 0;
         return Utf8sToUcs(b, static_cast<int>(n), &len, "gateway") == 0;
       },
       false},
      {"Utf8sToUcsOverlap",
       [](ZOR_UC *b, size_t n) {
         int len = 0;
         return Utf8sToUcsOverlap(b, static_cast<int>(n), &len, "gateway") == 0;
       },
       false},
  };
  sizedtext::Sweep(rows);
  const std::vector<sizedtext::Row<char>> narrow = {
      {"UcsToUtf8s",
       [](char *b, size_t n) {
         int len = 0;
         return UcsToUtf8s(b, static_cast<int>(n), &len, cU("gateway")) == 0;
       },
       false},
      {"UcsToUtf8sOverlap",
       [](char *b, size_t n) {
         int len = 0;
         return UcsToUtf8sOverlap(b, static_cast<int>(n), &len, cU("gateway")) == 0;
       },
       false},
      {"rscpPSystemName",
       [](char *b, size_t n) {
         rscpPSystemName(b, n);
         return true;
       }},
  };
  sizedtext::Sweep(narrow);
}

}  // namespace
