// The ICU loader under wine, against libraries built in the tree that stand
// in for ICU 4.0 (icu40/<variant>/): a working set, a broken data library,
// a common library without a core name, a set without the i18n library,
// and copies of the working common and data libraries planted in the
// current directory, which the loader must never take.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/zoru16/nlsuiicu.h"
#include "i18n/zoru16/u16.h"

namespace {

std::mutex g_lines_mtx;
std::vector<std::string> g_lines;

void Sink(const char *line) {
  std::lock_guard<std::mutex> lk(g_lines_mtx);
  g_lines.push_back(line);
}

int Count(const std::string &part) {
  std::lock_guard<std::mutex> lk(g_lines_mtx);
  int n = 0;
  for (const std::string &l : g_lines) n += l.find(part) != std::string::npos;
  return n;
}

// Called by the stand-in's case mapping: whether the loader's table
// offered ICU's functions while ICU ran.
std::atomic<bool> g_icu_in_table{false};

}  // namespace

extern "C" __declspec(dllexport) void icustub_case_probe(void) {
  if (NlsuiIcuTableHoldsIcuForTest() != 0) g_icu_in_table.store(true);
}

namespace {

std::wstring ExeDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.rfind(L'\\'));
}

void SetPath(const std::wstring &path) { SetEnvironmentVariableW(L"PATH", path.c_str()); }
void SetVar(const char *name, const char *value) { _putenv_s(name, value ? value : ""); }

class NlsuiIcu : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
    saved_path_.assign(buf, n);
    {
      std::lock_guard<std::mutex> lk(g_lines_mtx);
      g_lines.clear();
    }
    NlsuiIcuResetForTest();
    NlsuiIcuSetTraceSinkForTest(Sink);
  }
  void TearDown() override {
    NlsuiIcuSetTraceSinkForTest(nullptr);
    NlsuiIcuResetForTest();
    SetPath(saved_path_);
    SetVar("NLSUI_7BIT_FALLBACK", nullptr);
    SetVar("NLSUI_INIT_TRACE_LEVEL", nullptr);
    SetVar("NLSUI_TRACE_LEVEL", nullptr);
    u16_trace_level.store(U16_TRACE_MEDIUM);
  }
  // PATH with the variant's directory, a relative element and the current
  // directory's own name in relative form (where the planted copies lie).
  void UseVariant(const wchar_t *variant) {
    std::wstring p = L".;icu40\\good;C:\\windows\\system32";
    if (variant) p = ExeDir() + L"\\icu40\\" + variant + L";" + p;
    SetPath(p);
  }
  static bool IcuLoaded() { return GetModuleHandleW(L"icuuc40.dll") != nullptr; }
  std::wstring saved_path_;
};

TEST_F(NlsuiIcu, WorkingIcuFillsTheTable) {
  UseVariant(L"good");
  SetVar("NLSUI_INIT_TRACE_LEVEL", "medium");
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 0x101), 0x100);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOLOWER, 0x391), 0x3B1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISALPHA, 0x3B1), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISUPPER, 0x391), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISLOWER, 0x391), 0);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISPRINT, 0x07), 0);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISCNTRL, 0x85), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISSPACE, 0x3000), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISALNUM, 0x663), 1);  // Arabic-Indic three
  EXPECT_EQ(NlsuiIcuTraceLevel(), 4);
  EXPECT_EQ(loadIcuDo(), 0);  // saved result
  EXPECT_EQ(Count("Loaded ICU common lib: icuuc40.dll"), 1);
  EXPECT_EQ(Count("Loaded ICU i18n lib: icuin40.dll from environment path"), 1);
  EXPECT_EQ(Count("Running with ICU version 4.0.1"), 1);
  EXPECT_EQ(Count("ICU uses Unicode version 5.1.0"), 1);
  for (int g = 0; g < NLSUI_ICU_G_COUNT; ++g)
    EXPECT_TRUE(NlsuiIcuAvailable(static_cast<NlsuiIcuGroup>(g))) << g;
  // Above level 3 a short text is padded to column 79 before its suffix.
  std::lock_guard<std::mutex> lk(g_lines_mtx);
  for (const std::string &l : g_lines)
    if (l.rfind("Compiled with ICU version 4.0.1", 0) == 0)
      EXPECT_EQ(l.find(" [nlsui0 "), 79u) << l;
}

// The library's own character functions are the table's users: the first
// of them loads ICU, with the trace levels of the environment.
TEST_F(NlsuiIcu, FirstCharacterCallLoadsIcu) {
  UseVariant(L"good");
  SetVar("NLSUI_INIT_TRACE_LEVEL", "medium");
  SetVar("NLSUI_TRACE_LEVEL", "high");
  ASSERT_FALSE(IcuLoaded());
  EXPECT_EQ(isprintU16(0x41), 1);
  EXPECT_TRUE(IcuLoaded());
  EXPECT_EQ(NlsuiIcuTraceLevel(), 4);
  EXPECT_EQ(u16_trace_level.load(), 16);
  EXPECT_EQ(Count("Loaded ICU common lib: icuuc40.dll"), 1);
  EXPECT_EQ(Count("Running with ICU version 4.0.1"), 1);
  // Every function answers from the stand-in from now on, none loads again.
  EXPECT_EQ(toupperU16(0x101), 0x100);
  EXPECT_EQ(tolowerU16(0x391), 0x3B1);
  EXPECT_EQ(isalphaU16(0x3B1), 1);
  EXPECT_EQ(isalnumU16(0x663), 1);
  EXPECT_EQ(isupperU16(0x391), 1);
  EXPECT_EQ(islowerU16(0x391), 0);
  EXPECT_EQ(isspaceU16(0x3000), 1);
  EXPECT_EQ(iscntrlU16(0x85), 1);
  EXPECT_EQ(isgraphU16(0x20), 0);
  EXPECT_EQ(ispunctU16('!'), 1);
  EXPECT_EQ(isprintU16(0x07), 0);
  // No UTF-16 unit: no class, no mapping, and no question to ICU.
  EXPECT_EQ(isalphaU16(0x10041), 0);
  EXPECT_EQ(toupperU16(-1), -1);
  EXPECT_EQ(Count("Loaded ICU common lib"), 1);
}

// With the default trace level a missing ICU is reported once, at the
// first call; "none" silences even that, and the fallbacks answer.
TEST_F(NlsuiIcu, TraceLevelVariablesActOnTheFirstCall) {
  UseVariant(nullptr);
  SetVar("NLSUI_7BIT_FALLBACK", "1");
  EXPECT_EQ(toupperU16('a'), 'A');
  EXPECT_EQ(Count("Could not open the ICU common library."), 1);
  EXPECT_EQ(Count("Environment variable NLSUI_7BIT_FALLBACK is set."), 1);
  EXPECT_EQ(isalphaU16(0xE9), 1);  // the C library's answer, with the report
  EXPECT_EQ(Count("ERROR: Non 7-bit character U+00E9 encountered in function isalphaU"), 1);
  EXPECT_EQ(Count("Unicode ctype functions are replaced"), 0);  // level 16 only

  NlsuiIcuResetForTest();
  {
    std::lock_guard<std::mutex> lk(g_lines_mtx);
    g_lines.clear();
  }
  SetVar("NLSUI_INIT_TRACE_LEVEL", "none");
  SetVar("NLSUI_TRACE_LEVEL", "medium");
  EXPECT_EQ(isalphaU16(0xE9), 1);
  EXPECT_EQ(NlsuiIcuTraceLevel(), 0);
  EXPECT_EQ(u16_trace_level.load(), 4);
  std::lock_guard<std::mutex> lk(g_lines_mtx);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(NlsuiIcu, NoIcuWithFallbackVariable) {
  UseVariant(nullptr);
  SetVar("NLSUI_7BIT_FALLBACK", "1");
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 'a'), 'A');
  EXPECT_FALSE(IcuLoaded());  // not the copy in the current directory
  EXPECT_EQ(Count("Could not open the ICU common library."), 1);
  EXPECT_EQ(Count("Environment variable NLSUI_7BIT_FALLBACK is set."), 1);
  EXPECT_EQ(Count("ICU shared libraries are not loaded"), 1);
  {
    std::lock_guard<std::mutex> lk(g_lines_mtx);
    g_lines.clear();
  }
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 0xE9), 0xE9);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 0x61), 0x41);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOLOWER, 0x5A), 0x7A);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOLOWER, 0xC9), 0xC9);
  std::lock_guard<std::mutex> lk(g_lines_mtx);
  ASSERT_EQ(g_lines.size(), 4u);
  EXPECT_EQ(
      g_lines[0].rfind("ERROR: Non 7-bit character U+00E9 encountered in function toupperU\n", 0),
      0u);
  EXPECT_EQ(g_lines[1].rfind("This is not supported in 7-bit mode.\n", 0), 0u);
  EXPECT_EQ(
      g_lines[2].rfind("ERROR: Non 7-bit character U+00C9 encountered in function tolowerU\n", 0),
      0u);
}

TEST_F(NlsuiIcu, NoIcuNeverEndsTheProcess) {
  UseVariant(nullptr);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISALPHA, 'q'), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISALNUM, '7'), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISSPACE, ' '), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_ISPRINT, '~'), 1);
  EXPECT_EQ(loadIcuDo(), 1);
  EXPECT_EQ(Count("emergency mode"), 1);
  EXPECT_EQ(Count("Environment variable NLSUI_7BIT_FALLBACK is set."), 0);
  for (int g = 0; g < NLSUI_ICU_G_COUNT; ++g)
    EXPECT_FALSE(NlsuiIcuAvailable(static_cast<NlsuiIcuGroup>(g)));
}

TEST_F(NlsuiIcu, BrokenDataIsAMissingIcu) {
  UseVariant(L"broken");
  g_icu_in_table.store(false);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 'b'), 'B');
  // The self-test ran before the table offered ICU: no other thread's
  // character call can have entered the library it freed.
  EXPECT_FALSE(g_icu_in_table.load());
  EXPECT_EQ(Count("ICU data shared lib does not behave correctly."), 1);
  EXPECT_EQ(Count("emergency mode"), 1);
  EXPECT_FALSE(IcuLoaded());  // freed: the table holds no address into it
  EXPECT_EQ(loadIcuDo(), 1);
  EXPECT_EQ(Count("Loaded ICU i18n lib"), 0);  // the i18n stage does not run
}

TEST_F(NlsuiIcu, MissingCoreNameLeavesNoSlotLoading) {
  UseVariant(L"nocore");
  EXPECT_EQ(NlsuiCtype(NLSUI_ISUPPER, 'Q'), 1);
  EXPECT_EQ(Count("symbol load \"u_charType_4_0\" failed"), 1);
  EXPECT_EQ(Count("emergency mode"), 1);
  EXPECT_FALSE(IcuLoaded());
  // Every slot answers without loading again.
  for (int s = 0; s < NLSUI_CTYPE_SLOTS; ++s) NlsuiCtype(static_cast<NlsuiCtypeSlot>(s), 'x');
  EXPECT_EQ(Count("Could not open"), 0);
  EXPECT_EQ(Count("symbol load"), 1);
}

TEST_F(NlsuiIcu, MissingI18nLibraryKeepsTheCommonOne) {
  UseVariant(L"noi18n");
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 0x101), 0x100);
  EXPECT_EQ(loadIcuDo(), 0);
  EXPECT_EQ(Count("Could not open the ICU i18n library"), 1);
  EXPECT_EQ(Count("icuin40.dll is closed again"), 1);
  EXPECT_TRUE(NlsuiIcuAvailable(NLSUI_ICU_G_CORE));
  EXPECT_TRUE(NlsuiIcuAvailable(NLSUI_ICU_G_IDNA));
  EXPECT_FALSE(NlsuiIcuAvailable(NLSUI_ICU_G_COLLATION));
  EXPECT_TRUE(IcuLoaded());
  EXPECT_EQ(GetModuleHandleW(L"icuin40.dll"), nullptr);
}

TEST_F(NlsuiIcu, TraceLevelNames) {
  UseVariant(L"good");
  SetVar("NLSUI_INIT_TRACE_LEVEL", "High");
  loadIcuDo();
  EXPECT_EQ(NlsuiIcuTraceLevel(), 1);
  NlsuiIcuResetForTest();
  SetVar("NLSUI_INIT_TRACE_LEVEL", "high");
  loadIcuDo();
  EXPECT_EQ(NlsuiIcuTraceLevel(), 16);
  EXPECT_EQ(Count("NLSUI_INIT_TRACE_LEVEL set to 'high'"), 1);
  EXPECT_EQ(Count("Function pointer for u_toupper_4_0: "), 1);
  NlsuiIcuResetForTest();
  SetVar("NLSUI_INIT_TRACE_LEVEL", "none");
  size_t before = g_lines.size();
  SetVar("NLSUI_7BIT_FALLBACK", "1");
  UseVariant(nullptr);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 0xE9), 0xE9);
  EXPECT_EQ(g_lines.size(), before);  // level 0: not even errors
}

TEST_F(NlsuiIcu, LongLibraryNamesAreRefused) {
  EXPECT_EQ(nlsui_dlopen(std::string(260, 'a').c_str()), nullptr);
  EXPECT_EQ(Count("Length of libname"), 1);
  EXPECT_EQ(Count("exceeds MAX_PATH_LN 260. nlsui_dlopen failed."), 1);
  EXPECT_EQ(nlsui_dlopen(std::string(259, 'a').c_str()), nullptr);
  EXPECT_EQ(Count("Length of libname"), 1);
  // A bare name is not looked for beside the program.
  EXPECT_EQ(nlsui_dlopen("icuuc40.dll"), nullptr);
  HMODULE k = nlsui_dlopen("kernel32.dll");
  EXPECT_NE(k, nullptr);
  EXPECT_NE(nlsui_dlsym(k, "GetTickCount"), nullptr);
  EXPECT_EQ(nlsui_dlsym(k, "NoSuchFunction"), nullptr);
  EXPECT_EQ(Count("GetProcAddress NoSuchFunction failed with error: 127"), 0);  // level 4 only
  EXPECT_TRUE(nlsui_dlclose(k));
}

TEST_F(NlsuiIcu, FirstCallsFromManyThreadsLoadOnce) {
  UseVariant(L"good");
  SetVar("NLSUI_INIT_TRACE_LEVEL", "medium");
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      got[static_cast<size_t>(i)] =
          NlsuiCtype(static_cast<NlsuiCtypeSlot>(i % 2 ? NLSUI_TOUPPER : NLSUI_TOLOWER),
                     i % 2 ? 0x101 : 0x100);
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(got[static_cast<size_t>(i)], i % 2 ? 0x100 : 0x101) << i;
  EXPECT_EQ(Count("Loaded ICU common lib"), 1);
  EXPECT_EQ(Count("Running with ICU version"), 1);
}

// The console-less path, in a child process of this program without
// standard handles: the trace goes to the file in its current directory,
// the error mode keeps message boxes away, the event log takes the errors.
TEST(NlsuiIcuChild, WithoutConsole) {
  const char *dir = getenv("NLSUI_ICU_CHILD");
  if (!dir) GTEST_SKIP() << "runs as the child of ConsoleLessProcessWritesTheTraceFile";
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ASSERT_TRUE(SetCurrentDirectoryA(dir));
  SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32");
  EXPECT_EQ(NlsuiCtype(NLSUI_ISALPHA, 'a'), 1);
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 0xE9), 0xE9);
}

TEST(NlsuiIcuParent, ConsoleLessProcessWritesTheTraceFile) {
  if (getenv("NLSUI_ICU_CHILD")) GTEST_SKIP();
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  std::string dir = std::string(tmp) + "nlsui_child_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = std::wstring(L"\"") + exe + L"\" --gtest_filter=NlsuiIcuChild.*";
  SetEnvironmentVariableA("NLSUI_ICU_CHILD", dir.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // and no handles at all
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                           nullptr, &si, &pi);
  SetEnvironmentVariableA("NLSUI_ICU_CHILD", nullptr);
  ASSERT_TRUE(ok);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  std::string file = dir + "\\nlsui_init_trc_file_" + std::to_string(pi.dwProcessId) + ".trc";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(file);
  ASSERT_TRUE(in.good()) << file;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  EXPECT_NE(text.str().find("Could not open the ICU common library."), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("emergency mode"), std::string::npos);
  EXPECT_NE(text.str().find("ERROR: Non 7-bit character U+00E9 encountered in function toupperU"),
            std::string::npos);
  EXPECT_NE(text.str().find(" [nlsui0 "), std::string::npos);
  DeleteFileA(file.c_str());
  RemoveDirectoryA(dir.c_str());
}

// Level none silences the loader on standard error altogether, whether ICU
// is found or not: the first character call in a child of this program
// whose standard error is a file (the trace sink of the other cases would
// hide what reaches the real stream).
TEST(NlsuiIcuQuietChild, FirstCallAtLevelNone) {
  const char *want = getenv("NLSUI_ICU_QUIET_CHILD");
  if (!want) GTEST_SKIP() << "runs as the child of LevelNoneLeavesStandardErrorEmpty";
  EXPECT_EQ(NlsuiCtype(NLSUI_TOUPPER, 'a'), 'A');
  EXPECT_EQ(NlsuiIcuTraceLevel(), 0);
  EXPECT_EQ(GetModuleHandleW(L"icuuc40.dll") != nullptr, std::string(want) == "icu");
}

std::string ReadWhole(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NlsuiIcuParent, LevelNoneLeavesStandardErrorEmpty) {
  if (getenv("NLSUI_ICU_QUIET_CHILD")) GTEST_SKIP();
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string base =
      std::string(tmp) + "nlsui_quiet_" + std::to_string(GetCurrentProcessId());
  const std::string errName = base + ".err", outName = base + ".out";
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  wchar_t savedPath[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", savedPath, 32768);
  const std::wstring path(savedPath, n);
  for (const char *variant : {"icu", "none"}) {
    SCOPED_TRACE(variant);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileA(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE out = CreateFileA(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring childPath = L"C:\\windows\\system32";
    if (std::string(variant) == "icu") childPath = ExeDir() + L"\\icu40\\good;" + childPath;
    std::wstring cmd = std::wstring(L"\"") + exe + L"\" --gtest_filter=NlsuiIcuQuietChild.*";
    SetEnvironmentVariableA("NLSUI_ICU_QUIET_CHILD", variant);
    SetEnvironmentVariableA("NLSUI_INIT_TRACE_LEVEL", "none");
    SetPath(childPath);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    BOOL ok =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("NLSUI_ICU_QUIET_CHILD", nullptr);
    SetEnvironmentVariableA("NLSUI_INIT_TRACE_LEVEL", nullptr);
    SetPath(path);
    CloseHandle(err);
    CloseHandle(out);
    ASSERT_TRUE(ok);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u) << ReadWhole(outName);
    EXPECT_EQ(ReadWhole(errName), "");
  }
  DeleteFileA(errName.c_str());
  DeleteFileA(outName.c_str());
}

}  // namespace
