// The ASCII/EBCDIC tables: defaults against Python's cp273 codec, the table
// file, patches, the load of the CONVERT file by the first translation, and
// the EBCDIC conversions of system characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpic_cnv_testutil.h"
#include "krn/cpic/cpiccnv.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_testutil.h"

namespace {

class CpicCnv : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("CONVERT");
    CpicResetConvTab();
    ErrClear();
  }
  void TearDown() override {
    unsetenv("CONVERT");
    CpicResetConvTab();
  }
  static std::vector<ZOR_RAW> Table(int direction) {
    std::vector<ZOR_RAW> t(CPIC_CONV_TAB_SIZE);
    CpicGetConvTab(direction, t.data());
    return t;
  }
  static std::string ErrorText() { return Narrow(ErrGetFld(ERR_FLD_ERROR)); }
};

// Python's cp273: 256 numbers for each direction (-1 where a Latin-1
// character has no cp273 byte; the Unicode value decoded otherwise).
bool Cp273(std::vector<int> &a2e, std::vector<int> &e2a) {
  FILE *p = popen(
      "/usr/bin/python3 -c \""
      "import sys\n"
      "for i in range(256):\n"
      "  try: print(chr(i).encode('cp273')[0])\n"
      "  except UnicodeEncodeError: print(-1)\n"
      "for i in range(256): print(ord(bytes([i]).decode('cp273')))\n"
      "\"",
      "r");
  if (p == nullptr) return false;
  int v;
  while (fscanf(p, "%d", &v) == 1) (a2e.size() < 256 ? a2e : e2a).push_back(v);
  return pclose(p) == 0 && a2e.size() == 256 && e2a.size() == 256;
}

bool IsControl(int c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

TEST_F(CpicCnv, DefaultsAreCp273ButForTheDocumentedBytes) {
  std::vector<int> a2e, e2a;
  if (!Cp273(a2e, e2a)) GTEST_SKIP() << "python3 with the cp273 codec is not available";
  constexpr int kSoftHyphen = 0xAD, kCedilla = 0xB8, kThorn = 0xDE, kThornSmall = 0xFE,
                kMacron = 0xAF, kOverline = 0x203E;
  // Towards EBCDIC: controls blank but the tab; soft hyphen and cedilla
  // blank; the two Thorns exchanged; the macron (not in cp273) at 0xBC.
  std::vector<ZOR_RAW> ours = Table(CPIC_CONV_ASCII_TO_EBCDIC);
  for (int c = 0; c < 256; ++c) {
    int expected = a2e[static_cast<size_t>(c)];
    if ((IsControl(c) && c != '\t') || c == kSoftHyphen || c == kCedilla) expected = 0x40;
    if (c == kThorn) expected = a2e[kThornSmall];
    if (c == kThornSmall) expected = a2e[kThorn];
    if (c == kMacron) expected = 0xBC;
    EXPECT_EQ(ours[static_cast<size_t>(c)], expected) << "ASCII " << c;
  }
  // Towards ASCII: controls blank but the tab and the line feed, and the
  // same exceptions mirrored.
  ours = Table(CPIC_CONV_EBCDIC_TO_ASCII);
  for (int e = 0; e < 256; ++e) {
    int u = e2a[static_cast<size_t>(e)];
    int expected = u;
    if ((IsControl(u) && u != '\t' && u != '\n') || u == kSoftHyphen || u == kCedilla)
      expected = 0x20;
    if (u == kThorn) expected = kThornSmall;
    if (u == kThornSmall) expected = kThorn;
    if (u == kOverline) expected = kMacron;
    EXPECT_EQ(ours[static_cast<size_t>(e)], expected) << "EBCDIC " << e;
  }
}

// Two tables unlike the defaults: a2e[i] = 255 - i, e2a[i] = i ^ 0x5A.
struct FileTables {
  ZOR_RAW a2e[256], e2a[256];
  FileTables() {
    for (int i = 0; i < 256; ++i) {
      a2e[i] = static_cast<ZOR_RAW>(255 - i);
      e2a[i] = static_cast<ZOR_RAW>(i ^ 0x5A);
    }
  }
  std::string Hex() const { return CnvHex(a2e, e2a); }
};

TEST_F(CpicCnv, TableFileLoads) {
  FileTables t;
  CnvTempFile file(CnvLines(t.Hex(), 64));  // 16 lines of 64 digits
  int rc = -1;
  EXPECT_EQ(ZOR_CMLOADCONVTAB(W(file.path()), &rc), CM_OK);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(Table(CPIC_CONV_ASCII_TO_EBCDIC), std::vector<ZOR_RAW>(t.a2e, t.a2e + 256));
  EXPECT_EQ(Table(CPIC_CONV_EBCDIC_TO_ASCII), std::vector<ZOR_RAW>(t.e2a, t.e2a + 256));

  // Reading stops at 1024 digits: what follows is not read.
  CpicResetConvTab();
  CnvTempFile longer(CnvLines(t.Hex(), 64) + "GGGG\n");
  EXPECT_EQ(ZOR_CMLOADCONVTAB(W(longer.path()), &rc), CM_OK);
  EXPECT_EQ(Table(CPIC_CONV_EBCDIC_TO_ASCII), std::vector<ZOR_RAW>(t.e2a, t.e2a + 256));
}

// A line is taken whole, however long: the tail of a long comment, read as
// the next 100 characters, was taken for a line of digits and shifted the
// whole table by them (loaded with success).
TEST_F(CpicCnv, TheTailOfALongLineIsNoLineOfDigits) {
  FileTables t;
  const std::string lines = CnvLines(t.Hex(), 64);
  const std::string firstDigits = t.Hex().substr(0, 64);
  const std::string cases[] = {
      "*" + std::string(99, '-') + "4142\n" + lines,
      firstDigits + " " + std::string(35, 'F') + "ABCD\n" + lines.substr(lines.find('\n') + 1),
      // A line of digits longer than a piece still counts whole.
      t.Hex().substr(0, 256) + " * one long line\n" + CnvLines(t.Hex().substr(256), 64),
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text.substr(0, 120));
    CpicResetConvTab();
    CnvTempFile file(text);
    int rc = -1;
    EXPECT_EQ(ZOR_CMLOADCONVTAB(W(file.path()), &rc), CM_OK) << ErrorText();
    EXPECT_EQ(Table(CPIC_CONV_ASCII_TO_EBCDIC), std::vector<ZOR_RAW>(t.a2e, t.a2e + 256));
    EXPECT_EQ(Table(CPIC_CONV_EBCDIC_TO_ASCII), std::vector<ZOR_RAW>(t.e2a, t.e2a + 256));
  }
}

TEST_F(CpicCnv, BadTableFilesLeaveTheTables) {
  FileTables t;
  std::string hex = t.Hex();
  std::string illegal = hex;
  illegal[10] = 'G';
  struct Case {
    std::string text;
    int zorRc;
    std::string error;  // with the file's path where %s stands
  };
  const Case cases[] = {
      {CnvLines(hex.substr(0, 960), 64), C_ILL_CONV_TABLE,
       "file %s, illegal convert table, wrong size: 960"},
      {CnvLines(illegal, 64), C_ILL_CONV_TABLE,
       "file %s, illegal convert table, illegal char with code 47 at offset 10"},
      // One line of 1100 digits is read as lines of 100: the 1024 digits
      // are passed in the middle of one, and the text stays within bounds.
      {hex + hex.substr(0, 76), C_ILL_CONV_TABLE,
       "file %s, illegal convert table, wrong size: 1100"},
      {"", C_ILL_CONV_TABLE, "file %s, illegal convert table, wrong size: 0"},
  };
  const std::vector<ZOR_RAW> a2e = Table(CPIC_CONV_ASCII_TO_EBCDIC);
  for (const Case &c : cases) {
    CnvTempFile file(c.text);
    int rc = -1;
    EXPECT_EQ(ZOR_CMLOADCONVTAB(W(file.path()), &rc), CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
    std::string error = c.error;
    error.replace(error.find("%s"), 2, file.path());
    EXPECT_EQ(ErrorText(), error);
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "CPIC");
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_VERSION)), "3");
    // The module is the CPI-C layer's, not the recording file's name.
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "daqcpic_mt");
    EXPECT_EQ(atoiUc(ErrGetFld(ERR_FLD_RC)), c.zorRc);
    EXPECT_EQ(Table(CPIC_CONV_ASCII_TO_EBCDIC), a2e);
  }
  int rc = -1;
  EXPECT_EQ(ZOR_CMLOADCONVTAB(cU("/nonexistent/convert.tab"), &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(ErrorText(), "file /nonexistent/convert.tab, with convert table not found");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_SYSCALL)), "fopen");
  EXPECT_EQ(atoiUc(ErrGetFld(ERR_FLD_RC)), C_NO_CONV_TABLE);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "daqcpic_mt");
  // No path and no CONVERT.
  EXPECT_EQ(ZOR_CMLOADCONVTAB(nullptr, &rc), CM_PRODUCT_SPECIFIC_ERROR);
}

TEST_F(CpicCnv, Patches) {
  int rc = -1;
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 0x41, cU("C1"), &rc), CM_OK);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(Table(CPIC_CONV_ASCII_TO_EBCDIC)[0x41], 0xC1);

  // 2 x 255 + 4 digits are beyond the table; at 254 they fit.
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 255, cU("C1C2"), &rc),
            CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(ErrorText(), "file C1C2, illegal parameter for convert modification, wrong length 4");
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 254, cU("c1C2"), &rc), CM_OK);
  std::vector<ZOR_RAW> a2e = Table(CPIC_CONV_ASCII_TO_EBCDIC);
  EXPECT_EQ(a2e[254], 0xC1);
  EXPECT_EQ(a2e[255], 0xC2);
  // Any other direction patches the table towards ASCII.
  EXPECT_EQ(ZOR_CMMODCONVTAB(0, 0xC1, cU("61"), &rc), CM_OK);
  EXPECT_EQ(Table(CPIC_CONV_EBCDIC_TO_ASCII)[0xC1], 0x61);

  struct Case {
    int index;
    const char *hex;
    const char *error;
  };
  const Case refused[] = {
      {256, "C1", "file C1, illegal parameter for convert modification, wrong index: 100"},
      {-1, "C1", "file C1, illegal parameter for convert modification, wrong index: FFFFFFFF"},
      {0, "C1C", "file C1C, illegal parameter for convert modification, wrong length 3"},
      {0, "C1 2", "file , illegal convert table, illegal char with code 20 at offset 2"},
  };
  a2e = Table(CPIC_CONV_ASCII_TO_EBCDIC);
  for (const Case &c : refused) {
    EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, c.index, W(c.hex), &rc),
              CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_EQ(ErrorText(), c.error);
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "daqcpic_mt");
    EXPECT_EQ(Table(CPIC_CONV_ASCII_TO_EBCDIC), a2e);
  }
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 0, cU(""), &rc), CM_OK);
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 0, nullptr, &rc), CM_OK);
  EXPECT_EQ(Table(CPIC_CONV_ASCII_TO_EBCDIC), a2e);
}

TEST_F(CpicCnv, FirstTranslationLoadsConvertOnce) {
  FileTables t;
  CnvTempFile file(CnvLines(t.Hex(), 64));
  setenv("CONVERT", file.path(), 1);
  ZOR_RAW data[] = {0x00, 0x41, 0xFF};
  int length = 3, rc = -1;
  EXPECT_EQ(STCNVO(data, &length, &rc), 0);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(data[0], 0xFF);
  EXPECT_EQ(data[1], 0xBE);
  EXPECT_EQ(data[2], 0x00);
  // Patched afterwards: the file is not read again.
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_EBCDIC_TO_ASCII, 0, cU("41"), &rc), CM_OK);
  EXPECT_EQ(STCNVI(data, &length, &rc), 0);
  EXPECT_EQ(data[0], 0xFF ^ 0x5A);
  EXPECT_EQ(data[2], 0x41);
}

TEST_F(CpicCnv, PatchBeforeFirstTranslationKeepsConvertUnread) {
  FileTables t;
  CnvTempFile file(CnvLines(t.Hex(), 64));
  setenv("CONVERT", file.path(), 1);
  int rc = -1;
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 'A', cU("C1"), &rc), CM_OK);
  ZOR_RAW data[] = {'A', 'B'};
  int length = 2;
  STCNVO(data, &length, &rc);
  EXPECT_EQ(data[0], 0xC1);
  EXPECT_EQ(data[1], 0xC2);  // the default, not the file's 0xBD
}

TEST_F(CpicCnv, BadConvertFileKeepsTheDefaults) {
  CnvTempFile file("0102\n");
  setenv("CONVERT", file.path(), 1);
  ZOR_RAW data[] = {'A'};
  int length = 1, rc = -1;
  EXPECT_EQ(STCNVO(data, &length, &rc), 0);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(data[0], 0xC1);
  // Nothing to translate.
  length = 0;
  EXPECT_EQ(STCNVO(data, &length, &rc), 0);
  EXPECT_EQ(STCNVI(nullptr, &length, &rc), 0);
  EXPECT_EQ(data[0], 0xC1);
}

TEST_F(CpicCnv, SystemCharactersToEbcdicAndBack) {
  // Python: "Hello, World 123#".encode("cp500").
  const ZOR_UC text[] = cU("Hello, World 123#");
  const ZOR_RAW ebcdic[] = {0xC8, 0x85, 0x93, 0x93, 0x96, 0x6B, 0x40, 0xE6, 0x96,
                            0x99, 0x93, 0x84, 0x40, 0xF1, 0xF2, 0xF3, 0x7B};
  int length = 17, outLength = -1, rc = -1;
  ZOR_RAW out[17];
  EXPECT_EQ(ZOR_CMCNVO_UC(text, &length, out, &outLength, &rc), 0);
  EXPECT_EQ(outLength, 17);
  EXPECT_EQ(memcmp(out, ebcdic, 17), 0);
  ZOR_UC back[17];
  EXPECT_EQ(ZOR_CMCNVI_UC(ebcdic, &length, back, &outLength, &rc), 0);
  EXPECT_EQ(outLength, 17);
  EXPECT_EQ(Narrow(back, 17), Narrow(text));
  length = -4;
  EXPECT_EQ(ZOR_CMCNVI_UC(ebcdic, &length, back, &outLength, &rc), 0);
  EXPECT_EQ(outLength, 0);
}

}  // namespace
