// SNC's Windows platform layer under wine: the INI file of SNC settings,
// the current user's names, the file versions of libraries built here with
// and without a version resource. SNC's trace is taken by the fakes below.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "krn/snc/sncint.h"

namespace {

std::vector<std::string> g_trc;

std::string Format(const char *fmt, va_list ap) {
  char buf[2048];
  vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

std::string ExeDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string p(buf, n);
  return p.substr(0, p.rfind('\\'));
}

int Count(const std::string &part) {
  int n = 0;
  for (const std::string &l : g_trc) n += l.find(part) != std::string::npos;
  return n;
}

class SncWin : public testing::Test {
 protected:
  void SetUp() override {
    g_trc.clear();
    ct_level = 2;
  }
  void TearDown() override { ct_level = 0; }
};

TEST_F(SncWin, IniFileValues) {
  std::string ini = ExeDir() + "\\snc_test.ini";
  {
    std::ofstream f(ini);
    f << "[other]\nenable=1\n[snc]\nenable=void\nwatermark=\"  42abc\"\nidentity/as=p:CN=x, O=y\n";
  }
  char v[255] = "?";
  EXPECT_FALSE(SncPIniValue(ini.c_str(), "enable", v, sizeof v));  // "void": the caller's default
  EXPECT_FALSE(SncPIniValue(ini.c_str(), "gssapi_lib", v, sizeof v));
  // Quotes keep the blanks, which the file reader trims otherwise.
  ASSERT_TRUE(SncPIniValue(ini.c_str(), "watermark", v, sizeof v));
  EXPECT_STREQ(v, "  42abc");
  ASSERT_TRUE(SncPIniValue(ini.c_str(), "identity/as", v, sizeof v));
  EXPECT_STREQ(v, "p:CN=x, O=y");
  char small[4];
  ASSERT_TRUE(SncPIniValue(ini.c_str(), "identity/as", small, sizeof small));
  EXPECT_STREQ(small, "p:C");
  EXPECT_FALSE(SncPIniValue((ExeDir() + "\\missing.ini").c_str(), "watermark", v, sizeof v));
  DeleteFileA(ini.c_str());
}

TEST_F(SncWin, FileVersions) {
  std::string full = ExeDir() + "\\sncver_full.dll", fixed = ExeDir() + "\\sncver_fixed.dll";
  SncPTraceFileVersion(full.c_str());
  ASSERT_EQ(g_trc.size(), 1u);
  EXPECT_EQ(g_trc[0], "  FileVersionInfo: InternalName= zorgssx, FileVersion= 7.21.3 patch 9\n");
  g_trc.clear();
  SncPTraceFileVersion(fixed.c_str());
  ASSERT_EQ(g_trc.size(), 1u);
  EXPECT_EQ(g_trc[0], "  FileVersionInfo: " + fixed + ", FileVersion= 1.2.3.4\n");
  g_trc.clear();
  // Without a version resource, or without the file: no line.
  SncPTraceFileVersion((ExeDir() + "\\ntlazy_lib.dll").c_str());
  SncPTraceFileVersion((ExeDir() + "\\no_such.dll").c_str());
  EXPECT_TRUE(g_trc.empty());
  ct_level = 0;
  SncPTraceFileVersion(full.c_str());
  EXPECT_TRUE(g_trc.empty());
}

TEST_F(SncWin, CurrentUser) {
  SncPShowCurrentUser();
  char user[64];
  DWORD n = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &n));
  EXPECT_EQ(Count(std::string("      GetUserName()=\"") + user + "\"  NetWkstaUser=\""), 1);
  EXPECT_EQ(Count("      GetUserNameEx(SamCompat)=\""), 1);
  EXPECT_EQ(Count("      GetUserNameEx(UserPrinc)"), 1);
  g_trc.clear();
  ct_level = 0;
  SncPShowCurrentUser();
  EXPECT_TRUE(g_trc.empty());
}

}  // namespace

void SncPDevTrace(int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  g_trc.push_back(Format(format, ap));
  va_end(ap);
}

void SncPDevTraceErr(const char *, int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  g_trc.push_back("*** ERROR => " + Format(format, ap));
  va_end(ap);
}
