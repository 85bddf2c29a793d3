// SNC's Windows platform layer under wine: the INI file of SNC settings, the
// current user's names, the file versions of libraries built here with and
// without a version resource, and SNC's start-up over them: a GSS-API
// library named in the INI file, bound through the Windows loader.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "krn/dptrc/err.h"
#include "tests/krn/snc/snc_testutil.h"

namespace {

std::string ExeDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string p(buf, n);
  return p.substr(0, p.rfind('\\'));
}

int Count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An INI file beside the program, removed again.
struct IniFile {
  explicit IniFile(const std::string &text) : path(ExeDir() + "\\snc_test.ini") {
    std::ofstream f(path);
    f << text;
  }
  ~IniFile() { DeleteFileA(path.c_str()); }
  std::string path;
};

TEST(SncWin, IniFileValues) {
  IniFile ini(
      "[other]\nenable=1\n[snc]\nenable=void\nwatermark=\"  42abc\"\nidentity/as=p:CN=x, O=y\n");
  char v[255] = "?";
  EXPECT_FALSE(
      SncPIniValue(ini.path.c_str(), "enable", v, sizeof v));  // "void": the caller's default
  EXPECT_FALSE(SncPIniValue(ini.path.c_str(), "gssapi_lib", v, sizeof v));
  // Quotes keep the blanks, which the file reader trims otherwise.
  ASSERT_TRUE(SncPIniValue(ini.path.c_str(), "watermark", v, sizeof v));
  EXPECT_STREQ(v, "  42abc");
  ASSERT_TRUE(SncPIniValue(ini.path.c_str(), "identity/as", v, sizeof v));
  EXPECT_STREQ(v, "p:CN=x, O=y");
  char small[4];
  ASSERT_TRUE(SncPIniValue(ini.path.c_str(), "identity/as", small, sizeof small));
  EXPECT_STREQ(small, "p:C");
  EXPECT_FALSE(SncPIniValue((ExeDir() + "\\missing.ini").c_str(), "watermark", v, sizeof v));
}

TEST(SncWin, FileVersions) {
  std::string full = ExeDir() + "\\sncver_full.dll", fixed = ExeDir() + "\\sncver_fixed.dll";
  {
    SncTraceCapture cap(2);
    SncPTraceFileVersion(full.c_str());
    EXPECT_EQ(cap.Text(),
              "  FileVersionInfo: InternalName= zorgssx, FileVersion= 7.21.3 patch 9\n");
  }
  {
    SncTraceCapture cap(2);
    SncPTraceFileVersion(fixed.c_str());
    EXPECT_EQ(cap.Text(), "  FileVersionInfo: " + fixed + ", FileVersion= 1.2.3.4\n");
  }
  {
    // Without a version resource, or without the file: no line.
    SncTraceCapture cap(2);
    SncPTraceFileVersion((ExeDir() + "\\gssd_plain.dll").c_str());
    SncPTraceFileVersion((ExeDir() + "\\no_such.dll").c_str());
    EXPECT_EQ(cap.Text(), "");
  }
  {
    SncTraceCapture cap(0);
    SncPTraceFileVersion(full.c_str());
    EXPECT_EQ(cap.Text(), "");
  }
}

TEST(SncWin, CurrentUser) {
  char user[64];
  DWORD n = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &n));
  {
    SncTraceCapture cap(2);
    SncPShowCurrentUser();
    const std::string out = cap.Text();
    EXPECT_EQ(Count(out, std::string("      GetUserName()=\"") + user + "\"  NetWkstaUser=\""), 1)
        << out;
    EXPECT_EQ(Count(out, "      GetUserNameEx(SamCompat)=\""), 1) << out;
    EXPECT_EQ(Count(out, "      GetUserNameEx(UserPrinc)"), 1) << out;
  }
  SncTraceCapture cap(0);
  SncPShowCurrentUser();
  EXPECT_EQ(cap.Text(), "");
}

class SncWinInit : public testing::Test {
 protected:
  void SetUp() override { SncForget(); }
  void TearDown() override { SncForget(); }
  SncEnv lib_{"SNC_LIB", nullptr}, lib64_{"SNC_LIB_64", nullptr};
};

// The INI file that SncInit is given names the library (a double with a
// version resource and no product version of its own); its "void" keeps
// the caller's default; its numbers follow the number rule.
TEST_F(SncWinInit, SettingsAndLibraryFromTheIniFile) {
  const std::string dll = ExeDir() + "\\gssd_ver.dll";
  IniFile ini("[snc]\ngssapi_lib=" + dll + "\nenable=void\nwatermark=\"  42abc\"\nlifetime=abc\n");
  SncTraceCapture cap(4);
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(0, ini.path.c_str(), &sec), SNCERR_OK) << cap.Text();
  EXPECT_EQ(sec, 1);
  EXPECT_EQ(snc_ads_count, 1);
  const char *text = nullptr;
  ASSERT_EQ(SncGetSessionParam(nullptr, SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
  EXPECT_EQ(std::string(text), dll);
  bool is_default = false;
  char value[64];
  EXPECT_EQ(SncIProfileParam("snc", "enable", "7", &is_default, value, sizeof value), 7);
  EXPECT_TRUE(is_default);
  EXPECT_STREQ(value, "7");
  EXPECT_EQ(SncIProfileParam("snc", "watermark", "0", &is_default, value, sizeof value), 42);
  EXPECT_FALSE(is_default);
  EXPECT_STREQ(value, "  42abc");
  EXPECT_EQ(SncIProfileParam("snc", "lifetime", "5", &is_default, value, sizeof value), 0);
  EXPECT_FALSE(is_default);
  // A null default is said even when the INI file gives the value.
  EXPECT_EQ(SncIProfileParam("snc", "watermark", nullptr, &is_default, value, sizeof value), 42);
  EXPECT_FALSE(is_default);
  EXPECT_NE(cap.Text().find("*** ERROR => SncIProfileParam(): p_default = (NULL) !?"),
            std::string::npos);
  // The INI file alone speaks: a key it lacks is the caller's default.
  EXPECT_EQ(SncIProfileParam("snc", "data_protection/max", "3", &is_default, value, sizeof value),
            3);
  EXPECT_TRUE(is_default);
  const std::string out = cap.Text();
  EXPECT_NE(out.find("gssapi library name: \"" + dll + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("  FileVersionInfo: InternalName= zorgssx, FileVersion= 7.21.3 patch 9\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  <<- SncIProfileParam(): (custom) snc/watermark = \"  42abc\" value=42\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("      GetUserName()=\""), std::string::npos) << out;
}

// Without a name anywhere the first slot's built-in default is this
// build's; a library that does not exist fails through the loader.
TEST_F(SncWinInit, BuiltInDefaultName) {
  IniFile ini("[snc]\nenable=1\n");
  SncTraceCapture cap(2);
  unsigned char sec = 0;
  EXPECT_NE(SncInit(0, ini.path.c_str(), &sec), SNCERR_OK);
  EXPECT_EQ(sec, 0);
  EXPECT_STREQ(SncPGetLibname(nullptr, 0), "pluvak64.dll");
  const std::string out = cap.Text();
  EXPECT_NE(out.find("\"pluvak64.dll\""), std::string::npos) << out;
  // The loader's text names the kind of library as Windows calls it.
  EXPECT_NE(
      Narrow(ErrGetFld(ERR_FLD_ERROR)).find("Unable to load GSS-API DLL\nnamed \"pluvak64.dll\""),
      std::string::npos)
      << Narrow(ErrGetFld(ERR_FLD_ERROR));
}

}  // namespace
