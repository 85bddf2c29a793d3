// ICM file helpers on real files in a temporary folder: the template
// series against strftime, copy, rename, truncate, links, and the dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>

#include "icm/icmtab.h"
#include "icm/icmtool.h"
#include "tests/icm/icm_testutil.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

using icmtest::ReadFile;
using icmtest::TempDir;
using icmtest::WriteFile;

// Noon of 1 January 2024 in local time, and what strftime makes of it.
time_t NewYear2024(std::string *name) {
  // The value-initialised struct leaves tm_mon at 0, which is January. Years count from 1900, so
  // 124 is 2024.
  struct tm tm {};
  tm.tm_year = 124;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  // -1 lets mktime work out from the time zone whether daylight saving applies.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  char buf[64];
  strftime(buf, sizeof buf, "log_%Y%m%d", localtime_r(&t, &tm));
  *name = buf;
  return t;
}

// The rotation runs in the folder itself, so that names read as the series
// describes them ("./name_n").
class InDir {
 public:
  // getcwd with a null buffer allocates the path itself, so the destructor has to free it. The
  // initializer runs before the chdir in the body and therefore records the folder to go back to.
  explicit InDir(const std::string &dir) : old_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDir() {
    EXPECT_EQ(chdir(old_), 0);
    std::free(old_);
  }

 private:
  char *old_;
};

TEST(IcmTemplFile, RotationOfNewYear2024) {
  std::string base;
  time_t t = NewYear2024(&base);
  ASSERT_EQ(base, "log_20240101");
  TempDir dir;
  // Declared after dir and so destroyed before it: the process has left the folder by the time dir
  // is destroyed.
  InDir in(dir.path());
  WriteFile(base, "x");
  // Only this name ends in a whole number after the base. The names below have no number, a number
  // with a letter behind it, or another base, so 3 stays the highest of the series.
  WriteFile(base + "_3", "hello");
  WriteFile(base + "_x", "");
  WriteFile(base + "_", "");
  WriteFile(base + "_2b", "");
  WriteFile("other_7", "");
  // Appending reopens the highest file, _3, and reports the 5 bytes of "hello". Without appending
  // the next number, _4, is made and is empty. Run the other way round, _4 would already be there
  // when appending looks for the highest.
  struct Case {
    int append;
    const char *want;
    long size;
  } cases[] = {{1, "./log_20240101_3", 5}, {0, "./log_20240101_4", 0}};  // appending first
  for (const Case &c : cases) {
    ZOR_UC path[256];
    FILE *fp = nullptr;
    // A size no file can have, so a call that leaves it unwritten is noticed.
    long size = -7;
    ASSERT_EQ(IcmOpenTemplFile(cU("log_%y%m%d"), t, &fp, path, 256, 1, c.append, 0, &size), ICM_OK);
    EXPECT_EQ(Narrow(path), c.want);
    EXPECT_EQ(size, c.size);
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
  }
  // With the numbered files gone only the decoys remain, and the series starts again at 1.
  std::remove((base + "_3").c_str());
  std::remove((base + "_4").c_str());
  ZOR_UC path[256];
  ASSERT_EQ(IcmOpenTemplFile(cU("log_%y%m%d"), t, nullptr, path, 256, 0, 0, 0, nullptr), ICM_OK);
  EXPECT_EQ(Narrow(path), "./log_20240101_1");
  EXPECT_FALSE(IcmFileExists(cU("log_20240101_1")));  // open 0: only the name
}

TEST(IcmTemplFile, ExpansionCodesAndLimits) {
  struct tm tm {};
  // 1999, and month 11 is December because months count from 0.
  tm.tm_year = 99;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  char want[64];
  strftime(want, sizeof want, "%Y-%m-%d_%H.%M.%S_%%_", localtime_r(&t, &tm));
  ZOR_UC path[64];
  icmtest::TraceCapture trace(1);
  // The template codes are not those of strftime: %y gives four digits, %h the hour and %t the
  // minute. The unknown %q is traced and leaves nothing in the name, and so does the lone % at the
  // end.
  ASSERT_EQ(IcmExpandTemplate(cU("%y-%m-%d_%h.%t.%s_%%_%q%"), t, path, 64), ICM_OK);
  EXPECT_EQ(Narrow(path), want);
  EXPECT_NE(trace.Text().find(LocatedText("Illegal format in filename: %q", "icxxtool_mt")),
            std::string::npos)
      << trace.Text();
  EXPECT_EQ(IcmExpandTemplate(cU("abcd"), t, path, 4), ICM_EINVAL);  // template does not fit
  // The three characters of "a%y" fit into 4 with the terminator, but "a1999" needs 6.
  EXPECT_EQ(IcmExpandTemplate(cU("a%y"), t, path, 4), ICM_ENOMEM);   // its expansion does not
  EXPECT_EQ(IcmOpenTemplFile(cU("/nonexistent-icm-dir/x"), t, nullptr, path, 64, 0, 0, 0, nullptr),
            ICM_EINTERN);
}

TEST(IcmFiles, CopyRenameTruncExists) {
  TempDir dir;
  std::string a = dir / "a", b = dir / "b", c = dir / "c";
  // 5003 characters whose end differs from the filler, so a copy with a lost or repeated tail does
  // not compare equal.
  std::string text(5000, 'z');
  text += "end";
  WriteFile(a, text);
  EXPECT_EQ(IcmFileExists(Widen(a).c_str()), 1);
  EXPECT_EQ(IcmFileExists(Widen(dir / "none").c_str()), 0);
  EXPECT_EQ(IcmFileCopy(Widen(a).c_str(), Widen(b).c_str()), ICM_OK);
  EXPECT_EQ(ReadFile(b), text);
  EXPECT_EQ(IcmFileCopy(Widen(dir / "none").c_str(), Widen(c).c_str()), ICM_EINTERN);
  EXPECT_EQ(IcmFileCopy(Widen(a).c_str(), Widen(dir / "no/dir").c_str()), ICM_EINVAL);
  // A target that takes no bytes: the lost write is reported.
  EXPECT_EQ(IcmFileCopy(Widen(a).c_str(), cU("/dev/full")), ICM_EINVAL);
  // The target already exists, which shows that a rename replaces it.
  WriteFile(c, "old");
  EXPECT_EQ(IcmRenameFile(Widen(b).c_str(), Widen(c).c_str()), ICM_OK);
  EXPECT_EQ(ReadFile(c), text);
  EXPECT_EQ(IcmRenameFile(Widen(b).c_str(), Widen(c).c_str()), ICM_EINVAL);  // b is gone
  FILE *fp = std::fopen(c.c_str(), "r+");
  ASSERT_NE(fp, nullptr);
  // Moved off the start first, so that the checks show the whole file emptied, not just the part
  // behind the position, and the position set back to 0.
  std::fseek(fp, 10, SEEK_SET);
  EXPECT_EQ(IcmTruncFile(fp), ICM_OK);
  EXPECT_EQ(std::ftell(fp), 0);
  std::fclose(fp);
  EXPECT_EQ(ReadFile(c), "");
}

TEST(IcmFiles, RealFilenameFollowsLinksAndStopsOnACycle) {
  TempDir dir;
  WriteFile(dir / "target.log", "");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../target.log", (dir / "sub/rel").c_str()), 0);  // relative to its folder
  ASSERT_EQ(symlink((dir / "sub/rel").c_str(), (dir / "abs").c_str()), 0);
  ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
  ZOR_UC buf[64];
  // abs leads to sub/rel and from there to ../target.log, which is found only when read from sub.
  // The result is the last name without its folder.
  EXPECT_EQ(Narrow(IcmGetRealFilename(Widen(dir / "abs").c_str(), buf, 64)), "target.log");
  EXPECT_EQ(Narrow(IcmGetRealFilename(Widen(dir / "target.log").c_str(), buf, 64)), "target.log");
  EXPECT_EQ(Narrow(IcmGetRealFilename(Widen(dir / "missing").c_str(), buf, 64)), "missing");
  // Either name may end the walk round the cycle; what counts is that it ends.
  std::string end = Narrow(IcmGetRealFilename(Widen(dir / "loop1").c_str(), buf, 64));
  EXPECT_TRUE(end == "loop1" || end == "loop2") << end;
  // "target.log" needs 11 characters with its terminator. In 5 the result is empty, not cut.
  EXPECT_EQ(Narrow(IcmGetRealFilename(Widen(dir / "abs").c_str(), buf, 5)), "");
}

TEST(IcmBinDump, Golden) {
  unsigned char data[20];
  // Steps of 7 from 0x3e stay printable up to byte 9, 0x7d or '}'. From byte 10, 0x84, the text
  // column shows dots.
  for (int i = 0; i < 20; i++) data[i] = static_cast<unsigned char>(i == 0 ? 'A' : 0x3e + i * 7);
  std::string text;
  {
    icmtest::TraceCapture trace(0);  // written whatever the level
    IcmBinDump(0, cU("title"), data, 20);
    // A length of 0 still prints the heading and both rules.
    IcmBinDump(0, cU("none"), data, 0);
    text = trace.Text();
  }
  std::string dashes(72, '-');
  char a0[32], a1[32];
  std::snprintf(a0, sizeof a0, "%s%llx", kUcPointerPrefix,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
  std::snprintf(a1, sizeof a1, "%s%llx", kUcPointerPrefix,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data + 16)));
  // The second line holds 4 bytes. The 28 blanks stand for three missing groups of 8 digits and 4
  // separators, which keeps the text column aligned.
  std::string want = "Address    Offset  title\n" + dashes + "\n" + a0 +
                     "  000000  41454c53 5a61686f 767d848b 9299a0a7 |AELSZahov}......|\n" + a1 +
                     "  000016  aeb5bcc3" + std::string(28, ' ') + "|....            |\n" + dashes +
                     "\n" + "Address    Offset  none\n" + dashes + "\n" + dashes + "\n";
  EXPECT_EQ(text, want);
}

}  // namespace
