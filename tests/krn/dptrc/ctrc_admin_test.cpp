// Trace files and the trace administration: headers, file modes, default
// file and level, components, switching, per-thread files, logging texts.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "tests/krn/dptrc/dptrc_fixture.h"

using namespace dptrc_test;

namespace {

// The text a newly opened trace file must begin with; level is the trace level in force at the
// opening, not one asked for later.
std::string Header(const std::string &base, int level) {
  return "\n---------------------------------------------------\n"
         "trc file: \"" +
         base + "\", trc level: " + std::to_string(level) +
         ", release: \"721\"\n"
         "---------------------------------------------------\n";
}

// Reads in binary so that no byte is changed before TraceText converts the content. That makes it
// fit for trace files only; a plain file has to be read without it.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return TraceText(ss.str());
}

// How many of this process's descriptors are open on the file at path, as
// the system sees them.
int OpenCount(const std::string &path) {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form does not throw when a descriptor is gone between listing and reading; it
    // yields an empty path, which never matches a file. The comparison is by exact text, so path
    // must be absolute and free of links.
    if (std::filesystem::read_symlink(e.path(), ec).string() == path) n++;
  }
  return n;
}

// Gives each test an empty directory of its own and trace level 0, and removes the directory with
// everything in it afterwards.
class Admin : public TraceTest {
 protected:
  std::string dir;
  void SetUp() override {
    TraceTest::SetUp();
    ct_level = 0;
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/ctrc_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Both pointers are taken before the base class cleans up, and fp gets its value back after
    // it. The test below can then still tell whether the default file is the fixture's own stream,
    // which must not be closed a second time here.
    FILE *def = ctrc_fp;
    FILE *mine = fp;
    TraceTest::TearDown();
    fp = mine;
    if (def && def != stderr && def != fp) fclose(def);
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
  std::string P(const char *name) { return dir + "/" + name; }
};

TEST_F(Admin, OpenWritesHeaderWithBaseName) {
  ct_level = 2;
  FILE *f = CTrcOpen(Widen(P("dev_a.trc")).c_str(), cU("w"));
  ASSERT_NE(f, stderr);
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(f, cU("line\n"));
  }
  fclose(f);
  EXPECT_EQ(ReadFile(P("dev_a.trc")), Header("dev_a.trc", 2) + "line\n");

  f = CTrcOpen(Widen(P("dev_a.trc")).c_str(), cU("a"));  // append: header follows
  fclose(f);
  EXPECT_EQ(ReadFile(P("dev_a.trc")), Header("dev_a.trc", 2) + "line\n" + Header("dev_a.trc", 2));

  // Mode "w" drops both earlier headers and the line, leaving one fresh header.
  f = CTrcOpen(Widen(P("dev_a.trc")).c_str(), cU("w"));  // overwrite
  fclose(f);
  EXPECT_EQ(ReadFile(P("dev_a.trc")), Header("dev_a.trc", 2));
}

TEST_F(Admin, OpenResetsStampMemories) {
  ct_level = 2;
  {
    DpTrcEntry entry;
    DpTrcNoThr(fp, cU("a\n"));  // stamps this second
  }
  FILE *f = CTrcOpen(Widen(P("s.trc")).c_str(), cU("w"));
  {
    DpTrcEntry entry;
    DpTrcNoThr(f, cU("b\n"));  // same second, new file: stamped again
  }
  fclose(f);
  // The stamp is second 1700000000 since the epoch in UTC, so clock and time zone must be fixed
  // for this test. Had the memory of the last stamp survived the open, the line would stand there
  // without it.
  EXPECT_EQ(ReadFile(P("s.trc")), Header("s.trc", 2) + "Tue Nov 14 22:13:20 2023\nb\n");
}

TEST_F(Admin, NewFileIs0600AndUmaskUntouched) {
  mode_t old = umask(077);
  FILE *f = CTrcOpen(Widen(P("m.trc")).c_str(), cU("w"));
  // The mask can only be read by setting it, so this call both fetches the value left after the
  // open and restores the old one.
  mode_t after = umask(old);
  ASSERT_NE(f, stderr);
  fclose(f);
  EXPECT_EQ(after, 077u);
  struct stat st;
  ASSERT_EQ(stat(P("m.trc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing file keeps its own permissions.
  chmod(P("m.trc").c_str(), 0640);
  f = CTrcOpen(Widen(P("m.trc")).c_str(), cU("a"));
  fclose(f);
  ASSERT_EQ(stat(P("m.trc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// What stands at a trace file's path and is not a regular file of this
// user is never written: a link is not followed (its target keeps its
// bytes), a FIFO does not block the open; the trace goes to stderr with
// one error line.
TEST_F(Admin, OnlyOwnRegularFilesAreWritten) {
  { std::ofstream(P("target")) << "keep me"; }
  ASSERT_EQ(symlink(P("target").c_str(), P("link.trc").c_str()), 0);
  ASSERT_EQ(mkfifo(P("fifo.trc").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(P("dir.trc").c_str(), 0700), 0);
  for (const char *name : {"link.trc", "fifo.trc", "dir.trc"}) {
    // Either mode would do harm through the link: "w" would empty the target, "a" would add to it.
    for (const ZOR_UC *mode : {cU("w"), cU("a")}) {
      SCOPED_TRACE(name);
      testing::internal::CaptureStderr();
      FILE *f = CTrcOpen(Widen(P(name)).c_str(), mode);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(f, stderr);
      EXPECT_EQ(err.rfind("*** ERROR => CTrcOpen: fopen " + P(name) + "\n", 0), 0u) << err;
    }
  }
  // The target is no trace file: its bytes are compared as written.
  std::ifstream target(P("target"), std::ios::binary);
  // A default-built iterator marks the end of the stream, so this takes the whole file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep me");
  struct stat st;
  // lstat describes the link itself; stat would follow it and could not show that the link is
  // still there.
  ASSERT_EQ(lstat(P("link.trc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

std::string g_method_out;
// Appends, so that the text collected over several calls shows how many headers were written.
void Method(const ZOR_UC *text, int len, void *) { g_method_out.append(Narrow(text, (size_t)len)); }

TEST_F(Admin, OutputMethodTakesTheHeader) {
  g_method_out.clear();
  CTrcSetOutputMethod(Method, nullptr);
  ct_level = 1;  // header only above level 1
  EXPECT_EQ(CTrcOpen(Widen(P("o.trc")).c_str(), cU("w")), stderr);
  ct_level = 2;
  EXPECT_EQ(CTrcOpen(Widen(P("o.trc")).c_str(), cU("w")), stderr);
  EXPECT_EQ(CTrcOpen(nullptr, cU("w")), stderr);
  CTrcSetOutputMethod(nullptr, nullptr);
  // Exactly one header in three opens: level 1 writes none, and neither does the null path,
  // although the level is 2 by then.
  EXPECT_EQ(g_method_out, Header("o.trc", 2));
  EXPECT_NE(access(P("o.trc").c_str(), F_OK), 0);  // no file was made
}

TEST_F(Admin, MissingDirectoryFallsBackToStderr) {
  std::string path = P("no/such/dir/x.trc");
  testing::internal::CaptureStderr();
  FILE *f = CTrcInit(Widen(path).c_str(), 1, 2);
  // stderr gets UTF-8 text in both widths, not the trace file's units.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f, stderr);
  // The error line comes first and names the full path. The header still follows, now on stderr,
  // with the base name only.
  EXPECT_EQ(err, "*** ERROR => CTrcOpen: fopen " + path + "\n" + Header("x.trc", 2));
}

TEST_F(Admin, FirstInitFixesLevelAndDefaultFile) {
  FILE *a = CTrcInit(Widen(P("a.trc")).c_str(), 1, 2);
  FILE *b = CTrcInit(Widen(P("b.trc")).c_str(), 1, 3);
  EXPECT_EQ(ct_level, 2);
  EXPECT_EQ(ctrc_fp, a);
  // The second call asked for level 3, but the header says 2: the first call has fixed the level,
  // and the new file did not become the default.
  EXPECT_EQ(ReadFile(P("b.trc")), Header("b.trc", 2));
  // Only this stream is closed here; the default one goes through CTrcFileClose below, which also
  // resets the administration.
  fclose(b);
  int lev = -1;
  EXPECT_EQ(CTrcGetParam(nullptr, CTP_TRACELEVEL, &lev), DPTRC_OK);
  EXPECT_EQ(lev, 2);
  FILE *got = nullptr;
  EXPECT_EQ(CTrcGetParam(nullptr, CTP_FILEPOINTER, &got), DPTRC_OK);
  EXPECT_EQ(got, a);

  tf = a;
  EXPECT_EQ(CTrcFileClose(a), DPTRC_OK);  // the administration starts over
  EXPECT_EQ(ctrc_fp, nullptr);
  EXPECT_EQ(tf, nullptr);  // never left pointing at a closed stream
  FILE *c = CTrcInit(Widen(P("c.trc")).c_str(), 1, 3);
  EXPECT_EQ(ct_level, 3);
  // The new default file is left open for TearDown, which closes whatever ctrc_fp names.
  EXPECT_EQ(ctrc_fp, c);
}

TEST_F(Admin, TruncateEmptiesTheFile) {
  FILE *a = CTrcInit(Widen(P("t.trc")).c_str(), 1, 2);
  EXPECT_EQ(CTrcFileTrunc(a), DPTRC_OK);
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(a, cU("after\n"));
  }
  // The header is gone and is not written again. The next line must also land at offset 0, since
  // writing on at the old position would leave zero bytes in front of it.
  EXPECT_EQ(ReadFile(P("t.trc")), "after\n");
  EXPECT_EQ(CTrcFileTrunc(nullptr), DPTRC_OK);  // stderr is left alone
}

TEST_F(Admin, ComponentsTable) {
  FILE *h = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(CTrcNewComp('a', &h, nullptr), DPTRC_EFAIL);  // no default file yet
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** ERROR => CTrcNewComp: not initialized\n");
  // Even on this failure the handle is set to stderr, so the caller does not keep a null one.
  EXPECT_EQ(h, stderr);

  CTrcSetFp(fp, 2);
  ASSERT_EQ(CTrcNewComp('m', &h, nullptr), DPTRC_OK);
  EXPECT_EQ(((CTRC_ADM *)h)->letter, 'M');
  // The lower-case letter is stored in upper case. M starts at level 3, while N below starts at 1
  // under the same ct_level.
  EXPECT_EQ(CTrcCompLev(h), 3);
  ASSERT_EQ(CTrcNewComp('n', &h, nullptr), DPTRC_OK);
  EXPECT_EQ(((CTRC_ADM *)h)->letter, 'N');
  EXPECT_EQ(CTrcCompLev(h), 1);
  // Starts at 2 for M and N, so 1997 further rows fit. All of them use the letter x, so letters
  // need not be unique.
  int made = 2;
  while (CTrcNewComp('x', &h, nullptr) == 0) made++;
  EXPECT_EQ(made, 1999);  // rows 1 .. 1999
  EXPECT_EQ(h, stderr);
}

TEST_F(Admin, LastCompClosesTheTable) {
  CTrcSetFp(fp, 1);
  ct_time_res = 0;
  FILE *h = nullptr;
  // This call still registers its own component; only calls after it are refused.
  ASSERT_EQ(CTrcLastComp('a', &h, nullptr), DPTRC_OK);
  std::string before = Out();
  EXPECT_EQ(CTrcNewComp('b', &h, nullptr), DPTRC_EFAIL);
  // The handle is null here, unlike the stderr given before initialisation or with a full table.
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(Out()
                .substr(before.size())
                .find("*** ERROR => CTrcNewComp called after CTrcLastComp [ctrc.cpp"),
            std::string::npos);
}

TEST_F(Admin, ActiveComponentsText) {
  CTrcSetFp(fp, 3);
  // A lower-case letter stands for level 1, a capital for 2 or 3, and level 0 is left out. So 120
  // gives "aB", 11123 gives "all" with D and E as exceptions, and 133 gives "All" with the A at
  // level 1 as the exception.
  struct {
    std::string levels;  // one level per component A, B, C ...
    const char *text;
  } cases[] = {
      {"120", "aB"}, {"11", "all"}, {"133", "All, a"},
      {"", "all"},   {"33", "All"}, {"11123", "all, DE"},
  };
  ZOR_UC buf[2010];
  for (auto &c : cases) {
    SCOPED_TRACE(c.levels);
    // Empties the component table, since rows of the case before would show up in this one's text;
    // the default file then has to be set again.
    CTrcIResetForTest();
    CTrcSetFp(fp, 3);
    for (size_t i = 0; i < c.levels.size(); i++) {
      FILE *h;
      ASSERT_EQ(CTrcNewComp((ZOR_UC)('A' + i), &h, nullptr), DPTRC_OK);
      ((CTRC_ADM *)h)->level = c.levels[i] - '0';
    }
    EXPECT_EQ(Narrow(CTrcActComps(buf, std::size(buf))), c.text);
  }
  // 2000 is refused whatever the text would need, while the 2010 above passes. The refusal comes
  // back as text, not as a null pointer.
  EXPECT_EQ(Narrow(CTrcActComps(buf, 2000)), "illegal parameter");
}

int g_hook_level = -1;
void Hook(int level) { g_hook_level = level; }

TEST_F(Admin, SwitchByLetters) {
  CTrcSetFp(fp, 1);
  ct_time_res = 0;
  FILE *a, *b, *c;
  CTrcNewComp('a', &a, nullptr);
  CTrcNewComp('b', &b, Hook);
  CTrcNewComp('c', &c, nullptr);
  ((CTRC_ADM *)c)->level = 2;
  ZOR_UC *active = nullptr;
  int old_level = -1;
  // The text handed back describes the state before the switch: A and B at 1, and C at 2 as the
  // exception. Afterwards "a" means level 1 and "B" level 3, and C, which is not named, falls to
  // 0.
  ASSERT_EQ(CTrcSwitch(cU("aB"), 3, 2, &active, &old_level), DPTRC_OK);
  EXPECT_EQ(Narrow(active), "all, C");
  EXPECT_EQ(old_level, 1);
  EXPECT_EQ(CTrcCompLev(a), 1);
  EXPECT_EQ(CTrcCompLev(b), 3);
  EXPECT_EQ(CTrcCompLev(c), 0);
  EXPECT_EQ(ct_level, 2);
  EXPECT_EQ(g_hook_level, 2);  // min(3, ct_level)
  EXPECT_NE(
      Out().find("*\n*  ACTIVE TRACE LEVEL           2\n*  ACTIVE TRACE COMPONENTS      aB\n*\n"),
      std::string::npos);

  // B drops from 3 to the 2 passed as level, and ct_level stays at 2.
  ASSERT_EQ(CTrcSwitch(cU("B"), 0x80 | 1, 2, nullptr, nullptr), DPTRC_OK);  // explicit level
  EXPECT_EQ(CTrcCompLev(b), 2);
  EXPECT_EQ(ct_level, 2);
  EXPECT_EQ(CTrcSwitch(cU("All"), 1, 2, nullptr, nullptr), DPTRC_EFAIL);  // "All" needs mode 3
  // The word "all" puts A at 1, and the capital C after it raises that component to 3.
  ASSERT_EQ(CTrcSwitch(cU("allC"), 3, -1, nullptr, nullptr), DPTRC_OK);
  EXPECT_EQ(CTrcCompLev(a), 1);
  EXPECT_EQ(CTrcCompLev(c), 3);
}

TEST_F(Admin, SetAndGetParam) {
  CTrcSetFp(fp, 2);
  // With 0 here, the lines expected below carry the thread id and no time stamp.
  ct_time_res = 0;
  FILE *n;
  CTrcNewComp('n', &n, nullptr);
  std::string before = Out();
  int three = 3;
  g_hook_level = -1;
  EXPECT_EQ(CTrcSetParam(n, CTP_TRACELEVEL, &three), DPTRC_OK);
  EXPECT_EQ(Out().substr(before.size()),
            "N  [Thr 42] *\nN  [Thr 42] * SWITCH TRC-LEVEL to 3\nN  [Thr 42] *\n");
  CTRC_HOOK hk = Hook;
  // Installing a hook calls it at once, with the smaller of the component's level 3 and ct_level
  // 2.
  EXPECT_EQ(CTrcSetParam(n, CTP_HOOKFUNC, &hk), DPTRC_OK);
  EXPECT_EQ(g_hook_level, 2);
  CTRC_HOOK got = nullptr;
  EXPECT_EQ(CTrcGetParam(n, CTP_HOOKFUNC, &got), DPTRC_OK);
  EXPECT_EQ(got, &Hook);
  EXPECT_EQ(CTrcSetParam(fp, CTP_TRACELEVEL, &three), DPTRC_OK);  // the default file: ct_level
  EXPECT_EQ(ct_level, 3);
  // Raising ct_level reaches the hook too: the smaller of 3 and 3 is now 3.
  EXPECT_EQ(g_hook_level, 3);
  FILE *other = tmpfile();
  // A stream that is neither a component nor the default file is refused.
  EXPECT_EQ(CTrcSetParam(other, CTP_TRACELEVEL, &three), DPTRC_EFAIL);
  EXPECT_EQ(CTrcSetParam(fp, CTP_FILEPOINTER, &other), DPTRC_EFAIL);
  // The wrong handle is an error line: its text ends before the location.
  before = Out();
  EXPECT_EQ(CTrcSetParam(fp, CTP_HOOKFUNC, &hk), DPTRC_EFAIL);
  EXPECT_EQ(CTrcGetParam(fp, CTP_HOOKFUNC, &got), DPTRC_EFAIL);
  // A pattern is used because the source line number in the brackets changes with every edit of
  // ctrc.cpp.
  EXPECT_TRUE(std::regex_match(
      Out().substr(before.size()),
      std::regex(R"(\[Thr 42\] \*\*\* ERROR => CTrcSetParam: Wrong handle \[ctrc\.cpp +\d+\]\n)"
                 R"(\[Thr 42\] \*\*\* ERROR => CTrcGetParam: Wrong handle for CTP_HOOKFUNC )"
                 R"(\[ctrc\.cpp +\d+\]\n)")))
      << Out().substr(before.size());
  EXPECT_EQ(CTrcSetParam(n, 0x1234, &three), DPTRC_EFAIL);
  fclose(other);
}

TEST_F(Admin, PerThreadFiles) {
  CTrcInit(Widen(P("def.trc")).c_str(), 1, 2);
  ct_time_res = 0;
  FILE *first = nullptr, *h = nullptr;
  // All start at -1, which no count can be. The counts are taken inside the thread because its
  // file is closed when it ends, and a check after the join would come too late.
  int first_open_while_own = -1, first_open_after_second = -1, second_open_in_thread = -1;
  std::thread t([&] {
    first = CTrcThrOpen(Widen(P("own.trc")).c_str(), 1, 2);
    {
      DpTrcEntry entry;
      DpTrcNoTiNoThr(first, cU("mine\n"));
    }
    first_open_while_own = OpenCount(P("own.trc"));
    // A second open replaces the thread's file: the first is closed.
    h = CTrcThrOpen(Widen(P("own_b.trc")).c_str(), 1, 2);
    first_open_after_second = OpenCount(P("own.trc"));
    second_open_in_thread = OpenCount(P("own_b.trc"));
    {
      DpTrcEntry entry;
      // The handle outlives the file it was opened with: it names a table row, so writing through
      // it reaches the thread's current file and not a closed stream.
      DpTrcNoTiNoThr(first, cU("again\n"));  // any row goes to the thread's file
    }
  });
  t.join();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(first_open_while_own, 1);
  EXPECT_EQ(first_open_after_second, 0);
  EXPECT_EQ(second_open_in_thread, 1);
  // The opening thread ended, and its file with it.
  EXPECT_EQ(OpenCount(P("own_b.trc")), 0);
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(h, cU("default\n"));  // this thread has no own file
  }
  // The second line is missing here and stands in own_b.trc, which shows that the replaced file
  // got nothing after the switch.
  EXPECT_EQ(ReadFile(P("own.trc")), Header("own.trc", 2) + "mine\n");
  EXPECT_EQ(ReadFile(P("own_b.trc")), Header("own_b.trc", 2) + "again\n");
  EXPECT_NE(ReadFile(P("def.trc")).find("default\n"), std::string::npos);
  // Its row no longer names a file to close.
  EXPECT_EQ(CTrcThrClose(h), DPTRC_EFAIL);

  FILE *mine = CTrcThrOpen(Widen(P("own2.trc")).c_str(), 1, 2);
  // INT_MAX means that the thread has set no limit of its own yet.
  EXPECT_EQ(CTrcThrGetTraceLevel(mine), INT_MAX);
  // The thread's limit 1 lies below the entry level, so the next line is dropped.
  // CTrcThrResetTrace lifts the limit again and the line after it is written.
  EXPECT_EQ(CTrcThrSetTraceLevel(mine, 1), DPTRC_OK);
  EXPECT_EQ(CTrcThrGetTraceLevel(mine), 1);
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(mine, cU("below EntLev: dropped\n"));
  }
  CTrcThrResetTrace();
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(mine, cU("shown\n"));
  }
  EXPECT_EQ(OpenCount(P("own2.trc")), 1);
  EXPECT_EQ(CTrcThrClose(mine), DPTRC_OK);
  EXPECT_EQ(OpenCount(P("own2.trc")), 0);
  EXPECT_EQ(ReadFile(P("own2.trc")), Header("own2.trc", 2) + "shown\n");
  // The fixture's stream is not a handle from CTrcThrOpen, so it cannot carry a thread level.
  EXPECT_EQ(CTrcThrSetTraceLevel(fp, 1), DPTRC_EFAIL);
}

TEST_F(Admin, ProgramHeader) {
  CTrcSetFp(fp, 2);
  EXPECT_EQ(CTrcPrintPgmHeaderExt2(fp, 721, 0, 5, 8, cU("00"), cU("ZOR"), cU("DEFAULT.PFL")),
            DPTRC_OK);
  std::string pid = std::to_string(getpid());
  // System name and machine differ between hosts, so the expected text takes them from uname.
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string platform = std::string(u.sysname) + " " + u.machine;
  EXPECT_EQ(
      Out(),
      "sysno      00\nsid        ZOR\nsystemid   2000 (" + platform +
          ")\nrelno      721\n"
          "patchlevel 0\npatchno    5\nintno      8\nmake       multithreaded, ASCII, 64 bit, optimized\n"
          "profile    DEFAULT.PFL\npid        " +
          pid + "\n\n");
  FILE *n;
  CTrcNewComp('n', &n, nullptr);  // level 1 < EntLev 2
  // The component's level 1 is below the entry level, and the caller learns from the return code
  // that no header was written.
  EXPECT_EQ(CTrcPrintPgmHeader(n, 721, 0, 0, 0), DPTRC_EFAIL);
}

TEST(CtrcLogging, SpecificationTable) {
  // A size needs the unit K or M in either case: 5K is 5 * 1024 = 5120, and 10 m is 10 * 1048576.
  // Commas are optional. A bare number, another unit, and a number that overflows are refused;
  // 9223372036854775807 still fits a 64-bit long, but not once multiplied for M.
  struct {
    const char *text;
    int rc;
    unsigned char on;
    long size;
    unsigned char global;
  } cases[] = {
      {"on, 10, m, global=on", DPTRC_OK, 1, 10L * 1048576, 1},
      {"ON 5K", DPTRC_OK, 1, 5120, 0},
      {"ON 5", DPTRC_EFAIL, 0, 0, 0},
      {"ON x5K", DPTRC_EFAIL, 0, 0, 0},
      {"ON 5G", DPTRC_EFAIL, 0, 0, 0},
      {"OFF", DPTRC_OK, 0, 0, 0},
      {"", DPTRC_EFAIL, 0, 0, 0},
      {"maybe", DPTRC_EFAIL, 0, 0, 0},
      {"ON 99999999999999999999999K", DPTRC_EFAIL, 0, 0, 0},
      {"ON 9223372036854775807 M", DPTRC_EFAIL, 0, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Filled with values no case expects, so a field that was not written cannot pass.
    CTRC_LOGGING_INFO info = {9, -1, 9};
    ASSERT_EQ(CTrcGetLoggingInfo(Widen(c.text).c_str(), &info), c.rc);
    if (c.rc == DPTRC_OK) {
      EXPECT_EQ(info.on, c.on);
      if (c.on) {
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(info.global, c.global);
      }
    }
    // A null info only checks the text and must give the same return code.
    EXPECT_EQ(CTrcGetLoggingInfo(Widen(c.text).c_str(), nullptr), c.rc);
  }
}

TEST_F(Admin, IndentAndHookLookup) {
  CTrcSetFp(fp, 3);
  ct_time_res = 0;
  FILE *c, *d;
  CTrcNewComp('d', &d, nullptr);
  CTrcNewComp('c', &c, Hook);
  CTrcSetGlobalIndent(2);
  CTrcChangeHdlIndent(c, -5);
  CTrcChangeGlobalIndent(1);
  // Both start at 2. Taking 5 from C stops at 0 and not at -3, and the global step of 1 then makes
  // 1, while D goes to 3.
  EXPECT_EQ(((CTRC_ADM *)c)->indent, 1);
  EXPECT_EQ(((CTRC_ADM *)d)->indent, 3);
  CTRC_HOOK got = nullptr;
  // The hook belongs to the component registered second, so the look-up has to pass the first row,
  // which has none.
  CTrcGetHookDbSl(&got);
  EXPECT_EQ(got, &Hook);
}

}  // namespace
