// Every text of SNC written into a caller's sized buffer, swept over the
// sizes where a cut shows: a terminated text or a refusal, nothing behind
// the size.
#include <gtest/gtest.h>

#include "krn/dptrc/err.h"
#include "tests/krn/snc/snc_testutil.h"
#include "tests/lib/sized_text.h"

// As in the names test: the system's Kerberos library keeps one principal
// when an acceptor's credentials are missing from the key table.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  return "leak:krb5_copy_principal\n";
}

namespace {

TEST(SncSizedText, NamesErrorsAndDumpLinesAtEverySize) {
  SncForget();
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  ASSERT_EQ(sec, 1);
  static const void *key = nullptr;
  static int keyLen = 0;
  ASSERT_EQ(SncNameToAclKey("p:CN=gateway, O=example", &key, &keyLen), SNCERR_OK);
  static const unsigned char bytes[16] = {'g', 'a', 't', 'e', 0, 1, 2, 0xff};
  const std::vector<sizedtext::Row<char>> rows = {
      {"SncAclKeyToName_r",
       [](char *b, size_t n) {
         return SncAclKeyToName_r(key, static_cast<size_t>(keyLen), b, n) == SNCERR_OK;
       }},
      {"SncGetAdapterName",
       [](char *b, size_t n) { return SncGetAdapterName(nullptr, 0, b, n) == SNCERR_OK; }},
      {"SncPErrGetFld",
       [](char *b, size_t n) {
         SncPErrSet("sncsized", 1, "a failing call", SNCERR_BAD_NT_PREFIX, "detail");
         return SncPErrGetFld(ERR_FLD_ERROR, b, n) == b;
       }},
      {"SncPUserAccount",
       [](char *b, size_t n) {
         unsigned long uid = 0;
         return SncPUserAccount(&uid, b, n);
       }},
      {"SncPFormatDumpLine",
       [](char *b, size_t n) {
         SncPFormatDumpLine(b, n, bytes, 32, 8);
         return true;
       }},
  };
  sizedtext::Sweep(rows);
  const std::vector<sizedtext::Row<ZOR_UC>> uc = {
      {"SncErrorNameU_r",
       [](ZOR_UC *b, size_t n) {
         return SncErrorNameU_r(SNCERR_BAD_NT_PREFIX, b, static_cast<unsigned>(n)) == b;
       }},
      {"SncErrorDescriptionU_r",
       [](ZOR_UC *b, size_t n) {
         return SncErrorDescriptionU_r(SNCERR_BAD_NT_PREFIX, b, static_cast<unsigned>(n)) == b;
       }},
      {"SncAclKeyToNameU_r",
       [](ZOR_UC *b, size_t n) {
         return SncAclKeyToNameU_r(key, static_cast<size_t>(keyLen), b, n) == SNCERR_OK;
       }},
      {"SncGetAdapterNameU",
       [](ZOR_UC *b, size_t n) { return SncGetAdapterNameU(nullptr, 0, b, n) == SNCERR_OK; }},
  };
  sizedtext::Sweep(uc);
  SncForget();
}

}  // namespace
