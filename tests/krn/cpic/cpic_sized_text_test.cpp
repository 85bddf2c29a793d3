// Every text the CPI-C layer writes into a caller's sized buffer, swept over
// the sizes where a cut shows: a terminated text or a refusal, nothing
// behind the size.
#include <gtest/gtest.h>

#include "krn/cpic/cpicconvstate.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicstate.h"
#include "tests/lib/sized_text.h"

namespace {

TEST(CpicSizedText, NamesVersionsAndOwnNameAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"CpicFuncName, known",
       [](ZOR_UC *b, size_t n) { return CpicFuncName(1, b, static_cast<int>(n)) != nullptr; }},
      {"CpicFuncName, a number",
       [](ZOR_UC *b, size_t n) { return CpicFuncName(250, b, static_cast<int>(n)) != nullptr; }},
      {"STICpicBufferStateText, known",
       [](ZOR_UC *b, size_t n) {
         return STICpicBufferStateText(CPIC_BUFFER_LISTEN3, b, static_cast<int>(n)) == b;
       }},
      {"STICpicBufferStateText, a number",
       [](ZOR_UC *b, size_t n) {
         return STICpicBufferStateText(-1234, b, static_cast<int>(n)) == b;
       }},
      {"ZOR_CMGETOWNNAME",
       [](ZOR_UC *b, size_t n) {
         int len = static_cast<int>(n), rc = -1;
         return ZOR_CMGETOWNNAME(b, &len, &rc) == CM_OK;
       }},
  };
  sizedtext::Sweep(rows);
  const std::vector<sizedtext::Row<char>> narrow = {
      {"ZOR_CMGETRELEASE",
       [](char *b, size_t n) { return ZOR_CMGETRELEASE(b, static_cast<int>(n)) == CM_OK; }},
      {"ZOR_CMBUILDVERSION",
       [](char *b, size_t n) { return ZOR_CMBUILDVERSION(b, static_cast<int>(n)) == CM_OK; }},
  };
  sizedtext::Sweep(narrow);
}

}  // namespace
