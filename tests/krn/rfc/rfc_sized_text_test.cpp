// Every text of the Java boundary written into a caller's sized buffer (the
// strings handed to and from Java, the logon groups' fields as UTF-8),
// swept over the sizes where a cut shows: a terminated text or a refusal,
// nothing behind the size.
#include <gtest/gtest.h>

#include "krn/rfc/jmarshint.h"
#include "krn/rfc/lgjni.h"
#include "tests/lib/sized_text.h"

namespace {

TEST(RfcSizedText, JavaStringsAndFieldsAtEverySize) {
  const std::vector<sizedtext::Row<char>> narrow = {
      {"JmIUcsToUtf8s",
       [](char *b, size_t n) {
         unsigned len = 0;
         return JmIUcsToUtf8s(b, static_cast<unsigned>(n), &len, cU("gateway")) == JMARSH_OK;
       },
       false},
      {"LgJniFieldUtf8",
       [](char *b, size_t n) {
         LgJniFieldUtf8(cU("app1.example"), 33, b, static_cast<int>(n));
         return true;
       }},
  };
  sizedtext::Sweep(narrow);
  const std::vector<sizedtext::Row<ZOR_UC>> uc = {
      {"JmIUtf8sToUcs",
       [](ZOR_UC *b, size_t n) {
         int len = 0;
         return JmIUtf8sToUcs(b, static_cast<int>(n), &len, "gateway") == JMARSH_OK;
       },
       false},
      {"JmIUtf8sToUcs, not ASCII",
       [](ZOR_UC *b, size_t n) {
         int len = 0;
         return JmIUtf8sToUcs(b, static_cast<int>(n), &len, "gr\xC3\xBC\xC3\x9F") == JMARSH_OK;
       },
       false},
  };
  sizedtext::Sweep(uc);
}

}  // namespace
