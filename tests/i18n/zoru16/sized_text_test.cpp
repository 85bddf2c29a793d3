// Every text of the string library written into a caller's sized buffer:
// the bounded copies and formatters, the UTF-8 converters and the C-library
// wrappers, swept over the sizes where a cut shows: a terminated text or a
// refusal (one the result tells), nothing behind the size.
#include <ctime>

#include <gtest/gtest.h>

#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/nlsui_clib.h"
#include "i18n/zoru16/strrfb.h"
#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16scanf.h"
#include "tests/lib/sized_text.h"

namespace {

// A text with characters of one, two, three and four UTF-8 bytes.
const ZOR_UTF16 kMixed[] = {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z', 0};
const char kMixed8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST(StrSizedText, NarrowCopiesAndFormattersAtEverySize) {
  const std::vector<sizedtext::Row<char>> rows = {
      {"strcpy_sRFB", [](char *b, size_t n) { return strcpy_sRFB(b, n, "gateway") == 0; }},
      {"strcat_sRFB",
       [](char *b, size_t n) {
         if (n > 0) b[0] = 0;
         return strcat_sRFB(b, n, "gateway") == 0;
       }},
      {"strncpy_sRFB", [](char *b, size_t n) { return strncpy_sRFB(b, n, "gateway", 5) == 0; }},
      {"strncat_sRFB",
       [](char *b, size_t n) {
         if (n > 0) b[0] = 0;
         return strncat_sRFB(b, n, "gateway", 5) == 0;
       }},
      {"sprintf_sRFB",
       [](char *b, size_t n) { return sprintf_sRFB(b, n, "%s-%d", "gw", 42) >= 0; }},
      {"snprintf_sRFB",
       [](char *b, size_t n) { return snprintf_sRFB(b, n, "%s-%d", "gw", 42) >= 0; }},
      // A cut is told by the result (the size), as the C library does.
      {"U2sToUtf8s", [](char *b, size_t n) { return U2sToUtf8s(b, kMixed, n) < n; }},
      {"nlsui_U2sToUtf8s_checked",
       [](char *b, size_t n) {
         return nlsui_U2sToUtf8s_checked(b, kMixed, n, "t", 1, "f", "b", "n") < n;
       }},
      {"UcsToUtf8sFast",
       [](char *b, size_t n) {
         unsigned w = 0;
         UcsToUtf8sFast(b, static_cast<unsigned>(n), &w, cU("gateway"));
         return true;
       }},
  };
  sizedtext::Sweep(rows);
}

TEST(U16SizedText, WideCopiesFormattersAndConvertersAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UTF16>> rows = {
      {"strcpy_sU16", [](ZOR_UTF16 *b, size_t n) { return strcpy_sU16(b, n, kMixed) == 0; }},
      {"strcat_sU16",
       [](ZOR_UTF16 *b, size_t n) {
         if (n > 0) b[0] = 0;
         return strcat_sU16(b, n, kMixed) == 0;
       }},
      {"strncpy_sU16", [](ZOR_UTF16 *b, size_t n) { return strncpy_sU16(b, n, kMixed, 5) == 0; }},
      {"strncat_sU16",
       [](ZOR_UTF16 *b, size_t n) {
         if (n > 0) b[0] = 0;
         return strncat_sU16(b, n, kMixed, 5) == 0;
       }},
      {"sprintf_sU16",
       [](ZOR_UTF16 *b, size_t n) { return sprintf_sU16(b, n, u"%s-%d", kMixed, 42) >= 0; }},
      {"snprintf_sU16",
       [](ZOR_UTF16 *b, size_t n) { return snprintf_sU16(b, n, u"%s-%d", kMixed, 42) >= 0; }},
      {"snprintfU16",
       [](ZOR_UTF16 *b, size_t n) { return snprintfU16(b, n, u"%s-%d", kMixed, 42) >= 0; }},
      {"Utf8sToU2s",
       [](ZOR_UTF16 *b, size_t n) {
         const ptrdiff_t r = Utf8sToU2s(b, kMixed8, n);
         return r >= 0 && static_cast<size_t>(r) < n;
       }},
      {"getVersionLibu16U16", [](ZOR_UTF16 *b, size_t n) { return getVersionLibu16U16(b, n) < n; }},
      {"strftimeU16",
       [](ZOR_UTF16 *b, size_t n) {
         struct tm tm {};
         tm.tm_year = 126;
         tm.tm_mday = 17;
         return strftimeU16(b, n, u"%Y-%m-%d", &tm) != 0;
       }},
      {"getcwdU16", [](ZOR_UTF16 *b, size_t n) { return getcwdU16(b, n) != nullptr; }},
  };
  sizedtext::Sweep(rows);
  const std::vector<sizedtext::Row<ZOR_UC>> uc = {
      {"Utf8sToUcsFast",
       [](ZOR_UC *b, size_t n) {
         unsigned w = 0;
         Utf8sToUcsFast(b, static_cast<unsigned>(n), &w, "gateway");
         return true;
       }},
  };
  sizedtext::Sweep(uc);
}

}  // namespace
