// The Windows error-text table: order, lookup and row form in every tree;
// under wine also every name/code pair against mingw-w64's headers (by the
// compiler), the C run time's texts of codes 1..42, and the message texts
// against the system message table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krn/si/sierrtab.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>

#include <cerrno>

// Each row's name must be the header's name of its code.
#define SI_ERR_W(code, name, text) static_assert(static_cast<uint32_t>(name) == (code), #name);
#define SI_ERR_CW(code, cname, ctext, name, text) \
  static_assert((cname) == (code) && (name) == (code), #cname " " #name);
#define SI_ERR_C(code, cname, ctext) static_assert((cname) == (code), #cname);
#include "krn/si/sierrtab.inc"
#undef SI_ERR_W
#undef SI_ERR_CW
#undef SI_ERR_C
#endif

namespace {

std::u16string Text(uint32_t code) {
  const char16_t *t = SiErrTabText(code);
  return t != nullptr ? std::u16string(t) : std::u16string(u"(null)");
}

TEST(SiErrTab, AscendingUniqueAndEnded) {
  ASSERT_GT(kSiErrRowCount, 3000u);
  for (size_t i = 1; i < kSiErrRowCount; i++)
    ASSERT_LT(kSiErrRows[i - 1].code, kSiErrRows[i].code) << "row " << i;
  EXPECT_EQ(kSiErrRows[kSiErrRowCount].code, 0u);
  EXPECT_EQ(kSiErrRows[kSiErrRowCount].text, nullptr);
  // Every row is found by the search, including the first and the last.
  for (size_t i = 0; i < kSiErrRowCount; i++)
    ASSERT_EQ(SiErrTabText(kSiErrRows[i].code), kSiErrRows[i].text);
}

TEST(SiErrTab, KnownRowsAndGaps) {
  const struct {
    uint32_t code;
    const char16_t *text;
  } rows[] = {
      {10048, u"WSAEADDRINUSE: Address already in use"},
      {10061, u"WSAECONNREFUSED: Connection refused"},
      {1, u"EPERM*: Operation not permitted OR: Invalid function."},
      {40, u"ENOSYS*: Function not implemented"},
      {15, u"ERROR_INVALID_DRIVE: Invalid drive."},
  };
  for (const auto &r : rows) EXPECT_EQ(Text(r.code), r.text) << r.code;
  EXPECT_EQ(SiErrTabText(2051), nullptr) << "the pseudo numbers are not table rows";
  EXPECT_EQ(SiErrTabText(10000), nullptr);
  EXPECT_EQ(SiErrTabText(0xFFFFFFFFu), nullptr);
  EXPECT_TRUE(Text(0x80004005u).rfind(u"E_FAIL", 0) == 0) << "HRESULT rows with the top bit";
}

// Codes 1..42: C name with an asterisk; both meanings where Windows has the code too.
TEST(SiErrTab, CRunTimeCodesCarryBothMeanings) {
  for (uint32_t c = 1; c <= 42; c++) {
    std::u16string t = Text(c);
    bool c_only = c >= 40;
    bool windows_only = c == 15 || c == 26 || c == 35 || c == 37;
    if (windows_only) {
      EXPECT_EQ(t.find(u"*:"), std::u16string::npos) << c;
      continue;
    }
    ASSERT_NE(t, u"(null)") << c;
    EXPECT_NE(t.find(u"*: "), std::u16string::npos) << c;
    EXPECT_EQ(t.find(u" OR: ") != std::u16string::npos, !c_only) << c;
  }
}

#if defined(_WIN32)
std::u16string CText(int e) {
  std::u16string s;
  for (const char *p = strerror(e); *p; p++)
    s += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return s;
}

TEST(SiErrTabWin, CTextsAreTheRunTimes) {
  for (int e : {EPERM, ENOENT, EINTR, EBADF, EINVAL, EPIPE, ERANGE, ENOSYS, ENOTEMPTY}) {
    std::u16string t = Text(static_cast<uint32_t>(e));
    size_t star = t.find(u"*: ");
    ASSERT_NE(star, std::u16string::npos) << e;
    EXPECT_EQ(t.compare(star + 3, CText(e).size(), CText(e)), 0) << e;
  }
}

// Runs of white space as one blank, none at the ends (the table keeps a
// message on one line).
std::u16string Squeeze(const std::u16string &s) {
  std::u16string out;
  for (char16_t c : s) {
    bool blank = c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
    if (!blank)
      out += c;
    else if (!out.empty() && out.back() != u' ')
      out += u' ';
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

// Message texts against the system message table where it has one (wine's
// table is far smaller than the headers). The WinSock codes with a BSD name
// carry the BSD texts; the rest must agree.
TEST(SiErrTabWin, TextsAgreeWithTheMessageTable) {
  size_t with_text = 0, same = 0, differ = 0;
  for (size_t i = 0; i < kSiErrRowCount; i++) {
    uint32_t code = kSiErrRows[i].code;
    if (code <= 42) continue;
    wchar_t buf[2048];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, 2048, nullptr);
    if (n == 0) continue;
    std::u16string sys = Squeeze(std::u16string(reinterpret_cast<const char16_t *>(buf), n));
    with_text++;
    std::u16string t = kSiErrRows[i].text;
    size_t colon = t.find(u": ");
    ASSERT_NE(colon, std::u16string::npos) << code;
    std::u16string msg = Squeeze(t.substr(colon + 2));
    if (msg == sys) {
      same++;
    } else {
      std::string name(t.begin(), t.begin() + static_cast<long>(colon));
      EXPECT_EQ(name.rfind("WSAE", 0), 0u) << code << " " << name;
      differ++;
    }
  }
  std::printf("message table: %zu rows with a system text, %zu equal, %zu BSD texts\n", with_text,
              same, differ);
  EXPECT_GT(same, 500u);
}
#endif

}  // namespace
