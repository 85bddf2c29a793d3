// The GUI's answer in its mapping, on Linux and under wine alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krn/rfc/zorgui.h"
#include "zoruc.h"

namespace {

using UcStr = std::basic_string<ZOR_UC>;

struct Answer {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(ZORGUI_SHM_SIZE, 0);
  Answer &Narrow(const std::string &s, size_t at = 0) {
    memcpy(bytes.data() + at, s.data(), std::min(s.size(), bytes.size() - at));
    return *this;
  }
  Answer &Wide(const std::u16string &s, size_t at = 0) {
    for (size_t i = 0; i < s.size() && 2 * (at + i) + 1 < bytes.size(); ++i) {
      bytes[2 * (at + i)] = static_cast<unsigned char>(s[i] & 0xFF);
      bytes[2 * (at + i) + 1] = static_cast<unsigned char>(s[i] >> 8);
    }
    return *this;
  }
  int Scan(UcStr *text) {
    ZOR_UC out[ZORGUI_RESULT_LEN + 1];
    out[ZORGUI_RESULT_LEN] = 0x5A;
    int rc = scanGuiShm(out, bytes.data());
    EXPECT_EQ(out[ZORGUI_RESULT_LEN], 0x5A);
    *text = out;
    return rc;
  }
};

TEST(ZorGuiShm, AnswerForms) {
  UcStr t;
  EXPECT_EQ(Answer().Wide(u"RFC_OK conn").Scan(&t), 0);
  EXPECT_EQ(t, UcStr(cU("conn")));
  EXPECT_EQ(Answer().Narrow("RFC_OK;ASHOST=h SYSNR=00").Scan(&t), 0);
  EXPECT_EQ(t, UcStr(cU("ASHOST=h SYSNR=00")));
  EXPECT_EQ(Answer().Narrow("RFC_ERROR=denied").Scan(&t), 1);
  EXPECT_EQ(t, UcStr(cU("denied")));
  EXPECT_EQ(Answer().Wide(u"RFC_ERROR=no logon").Scan(&t), 1);
  EXPECT_EQ(t, UcStr(cU("no logon")));
  EXPECT_EQ(Answer().Narrow("RFC_O").Scan(&t), 1);
  EXPECT_EQ(t, UcStr());
  EXPECT_EQ(Answer().Scan(&t), 1);
  EXPECT_EQ(t, UcStr());
  EXPECT_EQ(Answer().Narrow("RFC_OK").Scan(&t), 0);  // an empty connect string
  EXPECT_EQ(t, UcStr());
#if ZOR_UC_WIDTH == 16
  // 8-bit characters are widened one by one; UTF-16 stays as it is.
  EXPECT_EQ(Answer().Narrow("RFC_ERROR=\xE9t\xE9").Scan(&t), 1);
  EXPECT_EQ(t, UcStr(cU("\u00e9t\u00e9")));
  EXPECT_EQ(Answer().Wide(u"RFC_OK \u4e2d").Scan(&t), 0);
  EXPECT_EQ(t, UcStr(cU("\u4e2d")));
#endif
}

TEST(ZorGuiShm, LengthsStayWithinFieldAndMapping) {
  UcStr t;
  // 1024 characters fit the connect field; one more is refused, not cut.
  EXPECT_EQ(Answer().Narrow("RFC_OK " + std::string(1024, 'c')).Scan(&t), 0);
  EXPECT_EQ(t.size(), 1024u);
  EXPECT_EQ(Answer().Narrow("RFC_OK " + std::string(1025, 'c')).Scan(&t), 1);
  EXPECT_EQ(t, UcStr(cU("ZORGUI connect string too long")));
  // UTF-16 up to the mapping's end: 1017 units, then the mapping ends.
  EXPECT_EQ(Answer().Wide(u"RFC_OK " + std::u16string(1016, u'c')).Scan(&t), 0);
  EXPECT_EQ(t.size(), 1016u);
  EXPECT_EQ(Answer().Wide(u"RFC_OK " + std::u16string(1017, u'c')).Scan(&t), 0);
  EXPECT_EQ(t.size(), 1017u);
  // Error texts are cut to 512 characters.
  EXPECT_EQ(Answer().Narrow("RFC_ERROR=" + std::string(600, 'e')).Scan(&t), 1);
  EXPECT_EQ(t.size(), 512u);
  EXPECT_EQ(Answer().Wide(u"RFC_ERROR=" + std::u16string(1500, u'e')).Scan(&t), 1);
  EXPECT_EQ(t.size(), 512u);
  // A mapping full of bytes from end to end.
  Answer full;
  full.bytes.assign(ZORGUI_SHM_SIZE, 'x');
  EXPECT_EQ(full.Narrow("RFC_OK").Scan(&t), 1);
  EXPECT_EQ(full.Narrow("RFC_ERROR=").Scan(&t), 1);
  EXPECT_EQ(t.size(), 512u);
}

}  // namespace
