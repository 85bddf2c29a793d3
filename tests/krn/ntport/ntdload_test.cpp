// The lazily bound system functions under wine: binding, answers of
// missing functions, and the address emulation against the system's own
// look-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "krn/ntport/ntaddr.h"
#include "krn/ntport/ntdload.h"

namespace {

// Calls the NtLazy_ stubs and checks the outcome through the row table, where bound() tells
// whether a stub is tied to a system function. Binding is state of the whole process and nothing
// here undoes it, so a test that expects an unbound row needs its function not to have been called
// before. Where a function may be absent, SystemHas decides what is expected or whether the case
// runs. The look-up tests turn the emulated and the system's answers into sets of text and compare
// those.
const NT_LAZY_ROW *RowOf(const char *name) {
  for (size_t i = 0; i < NtLazyRowCount; i++)
    if (strcmp(NtLazyRows[i].name, name) == 0) return &NtLazyRows[i];
  return nullptr;
}

// Whether name is in the system directory's library dll.
bool SystemHas(const wchar_t *dll, const char *name) {
  // The load is paired with FreeLibrary below, so the probe leaves no reference behind; one left
  // on wship6.dll would break the later check that this module is not loaded.
  HMODULE lib = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib == nullptr) return false;
  bool found = GetProcAddress(lib, name) != nullptr;
  FreeLibrary(lib);
  return found;
}

TEST(NtLazy, SixtyEightRows) {
  EXPECT_EQ(NtLazyRowCount, 68u);
  // The set merges equal names, so 68 entries also prove that no two rows share a name, which
  // RowOf relies on when it returns the first match.
  std::set<std::string> names;
  for (size_t i = 0; i < NtLazyRowCount; i++) names.insert(NtLazyRows[i].name);
  EXPECT_EQ(names.size(), 68u);
}

TEST(NtLazy, APresentFunctionBindsOnceAndIsThenCalledDirectly) {
  const NT_LAZY_ROW *row = RowOf("GlobalMemoryStatusEx");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->bound());
  MEMORYSTATUSEX viaStub{}, direct{};
  // GlobalMemoryStatusEx fails unless dwLength is filled in beforehand. Only the total is compared
  // below, as the free amounts may change between the two calls.
  viaStub.dwLength = direct.dwLength = sizeof(MEMORYSTATUSEX);
  ASSERT_TRUE(NtLazy_GlobalMemoryStatusEx(&viaStub));
  ASSERT_TRUE(GlobalMemoryStatusEx(&direct));
  EXPECT_EQ(viaStub.ullTotalPhys, direct.ullTotalPhys);
  EXPECT_TRUE(row->bound());
  // Once bound, the stub's name yields the very address GetProcAddress gives, so later calls no
  // longer pass through the binding.
  EXPECT_EQ(reinterpret_cast<void *>(NtLazy_GlobalMemoryStatusEx),
            reinterpret_cast<void *>(
                GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GlobalMemoryStatusEx")));

  // netapi32 is loaded once and stays: a share that does not exist.
  SHARE_INFO_2 *info = nullptr;
  // Any non-zero answer passes here, from the system or from a missing function; the row check
  // below tells which of the two applies.
  EXPECT_NE(NtLazy_NetShareGetInfo(nullptr, const_cast<wchar_t *>(L"no-such-share"), 2,
                                   reinterpret_cast<BYTE **>(&info)),
            0u);
  EXPECT_EQ(RowOf("NetShareGetInfo")->bound(), SystemHas(L"netapi32.dll", "NetShareGetInfo"));
}

// Six threads make their first call of a function at once: every one waits
// for the binding and gets the system's function, none the answer of a
// missing one. Each function here is called nowhere else in this program.
TEST(NtLazy, FirstCallsAtOnceAllGetTheFunction) {
  struct Case {
    const wchar_t *dll;
    const char *name;
    // Six threads run the same object at once, so the lambdas keep their results in locals.
    std::function<bool()> call;  // true when the system's function answered
  } cases[] = {
      {L"kernel32.dll", "GetProcessAffinityMask",
       [] {
         DWORD_PTR mine = 0, system = 0;
         return NtLazy_GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) != 0 &&
                mine != 0;
       }},
      {L"kernel32.dll", "GetNumaHighestNodeNumber",
       [] {
         // The start value 99 shows up a call that reports success without writing the node
         // number.
         ULONG node = 99;
         return NtLazy_GetNumaHighestNodeNumber(&node) != 0 && node != 99;
       }},
      {L"kernel32.dll", "GetMaximumProcessorCount",
       [] { return NtLazy_GetMaximumProcessorCount(ALL_PROCESSOR_GROUPS) > 0; }},
  };
  int tried = 0;
  for (const Case &c : cases) {
    if (!SystemHas(c.dll, c.name)) continue;
    tried++;
    // Checked before any thread exists: an ASSERT that returned with unjoined threads in the
    // vector would end the program.
    ASSERT_FALSE(RowOf(c.name)->bound()) << c.name;
    constexpr int kThreads = 6;
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([&] {
        // Each thread counts itself in and spins until all six have arrived. Without this the
        // first could finish the binding before the last was even created.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (!c.call()) wrong.fetch_add(1);
      });
    }
    // The counters are captured by reference, so the threads must end before wrong is read and
    // before both go out of scope.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << c.name;
    EXPECT_TRUE(RowOf(c.name)->bound()) << c.name;
  }
  // Fails when every case was skipped, so the test cannot pass without having tried a function.
  EXPECT_GT(tried, 0);
}

TEST(NtLazy, AMissingFunctionAnswersItsValueEveryTime) {
  const NT_LAZY_ROW *row = RowOf("NT_CleanAddressSpace");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(NtLazy_NT_CleanAddressSpace(), 50u);
  EXPECT_EQ(NtLazy_NT_CleanAddressSpace(), 50u);
  EXPECT_FALSE(row->bound());
  EXPECT_EQ(GetModuleHandleW(L"zorntcln.dll"), nullptr);
}

TEST(NtLazy, TheAddressLookupsFallBackToTheEmulation) {
  if (SystemHas(L"wship6.dll", "getaddrinfo")) GTEST_SKIP() << "the system has the IPv6 helper";
  struct addrinfo hints {};
  // AI_NUMERICHOST keeps name resolution out of the call, and AI_CANONNAME asks for ai_canonname.
  // The emulation's canonical name carries the port too, as the next check shows.
  hints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
  struct addrinfo *ai = nullptr;
  ASSERT_EQ(NtLazy_getaddrinfo("10.1.2.3", "80", &hints, &ai), 0);
  EXPECT_STREQ(ai->ai_canonname, "10.1.2.3:80");
  NtLazy_freeaddrinfo(ai);
  EXPECT_FALSE(RowOf("getaddrinfo")->bound());
  EXPECT_STREQ(NtLazy_gai_strerror(11001), "No such host is known. ");
  EXPECT_EQ(GetModuleHandleW(L"wship6.dll"), nullptr)
      << "a library without the function is not kept";
}

// The first records of a look-up as address:port, with the system's
// getaddrinfo restricted to IPv4 streams.
std::set<std::string> Records(bool emulated, const char *node, const char *service) {
  struct addrinfo hints {};
  struct addrinfo *ai = nullptr;
  int rc;
  if (emulated) {
    rc = NtLazy_getaddrinfo(node, service, nullptr, &ai);
  } else {
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    rc = getaddrinfo(node, service, &hints, &ai);
  }
  // A set drops order and duplicates, so both look-ups may list the same addresses differently and
  // still agree.
  std::set<std::string> out;
  if (rc != 0) {
    // A failure becomes the only entry, so two failing look-ups agree only on the same error code.
    // Nothing is freed on this path.
    out.insert("error " + std::to_string(rc));
    return out;
  }
  for (struct addrinfo *a = ai; a != nullptr; a = a->ai_next) {
    const auto *sa = reinterpret_cast<const struct sockaddr_in *>(a->ai_addr);
    const auto *b = reinterpret_cast<const unsigned char *>(&sa->sin_addr);
    out.insert(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
               "." + std::to_string(b[3]) + ":" + std::to_string(ntohs(sa->sin_port)));
  }
  // Each list goes back to the side that allocated it.
  if (emulated)
    NtLazy_freeaddrinfo(ai);
  else
    freeaddrinfo(ai);
  return out;
}

TEST(NtLazy, EmulationAgreesWithTheSystemsLookups) {
  WSADATA d;
  // The direct getaddrinfo calls need Winsock started first.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  std::pair<const char *, const char *> cases[] = {
      {"127.0.0.1", "80"},   {"10.1.2.3", "8080"}, {"localhost", "80"},
      {"localhost", "http"}, {"localhost", "ftp"}, {nullptr, "443"},
  };
  for (auto &c : cases)
    EXPECT_EQ(Records(true, c.first, c.second), Records(false, c.first, c.second))
        << (c.first ? c.first : "(none)") << " " << c.second;
  WSACleanup();
}

TEST(NtLazy, BindingKeepsALibraryOnlyWithItsFunctionAndSearchesTheSystemDirectoryOnly) {
  // ntlazy_lib.dll lies beside this program, which is also the current
  // directory: by its bare name it is never found.
  EXPECT_EQ(NtLazyBind(L"ntlazy_lib.dll", "DlTestAnswer"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"ntlazy_lib.dll"), nullptr);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  // Keeps everything up to the last separator: "C:\t\prog.exe" becomes "C:\t\ntlazy_lib.dll".
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"ntlazy_lib.dll";
  // The failing name has to come first. After the successful bind below the library stays loaded,
  // and the "freed again" check could no longer hold.
  EXPECT_EQ(NtLazyBind(path.c_str(), "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "freed again";
  void *f = NtLazyBind(path.c_str(), "DlTestAnswer");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)(void)>(f)(), 42);
  EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr) << "kept";

  SYSTEM_INFO si{};
  NtLazy_GetNativeSystemInfo(&si);
  EXPECT_GT(si.dwNumberOfProcessors, 0u);
  DWORD count = 7;
  EXPECT_TRUE(NtLazy_GetProcessHandleCount(GetCurrentProcess(), &count));
  EXPECT_TRUE(RowOf("GetProcessHandleCount")->bound());
}

TEST(NtPort, ParentProcessIdFromTheEnvironment) {
  SetEnvironmentVariableW(L"PPID", nullptr);
  EXPECT_EQ(NtGetppid(), 0);
  SetEnvironmentVariableW(L"PPID", L"4242");
  EXPECT_EQ(NtGetppid(), 4242);
  // Twenty-four digits exceed even a 64-bit number; the answer is then 0, the same as for an unset
  // variable.
  SetEnvironmentVariableW(L"PPID", L"123456789012345678901234");
  EXPECT_EQ(NtGetppid(), 0) << "does not fit";
  SetEnvironmentVariableW(L"PPID", nullptr);
}

TEST(NtPort, SleepOfZeroSecondsReturnsAtOnce) { EXPECT_EQ(NtSleep(0), 0u); }

}  // namespace
