// The Windows network and process helpers under wine: the bound address
// functions, the local-host test and the argument vector.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>
#include <string>

#include "krn/ntport/ntutil.h"
#include "krn/ntport/ntwsock.h"

namespace {

// Starts Winsock once before the first test, because the address and host name calls below need
// it. A fatal failure in SetUp keeps googletest from running the tests at all.
class Env : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(NtWinsockStartup(), 0); }
};
// The initializer registers the environment before main runs the tests. Googletest takes ownership
// of the object, so nothing here may delete it.
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

TEST(NtUtil, AddressFunctionsBoundFromTheSystem) {
  // Only looks up a module that is already loaded and takes no reference, so there is no handle to
  // release.
  HMODULE ws = GetModuleHandleW(L"ws2_32.dll");
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(NtLoadAddrInfoFuncs(NT_GETADDRINFO),
            reinterpret_cast<void *>(GetProcAddress(ws, "getaddrinfo")));
  EXPECT_EQ(NtLoadAddrInfoFuncs(NT_FREEADDRINFO),
            reinterpret_cast<void *>(GetProcAddress(ws, "freeaddrinfo")));
  EXPECT_EQ(NtLoadAddrInfoFuncs(3), nullptr);
  auto gai = reinterpret_cast<NT_GETADDRINFO_FN>(NtLoadAddrInfoFuncs(NT_GETADDRINFO));
  ADDRINFOA hints{};
  // Restricting the answer to IPv4 is what makes the sockaddr_in cast below valid.
  hints.ai_family = AF_INET;
  PADDRINFOA list = nullptr;
  ASSERT_EQ(gai("127.0.0.1", "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_port), 80);
  NtFreeAddrInfo(list);
}

TEST(NtUtil, LocalHostNames) {
  EXPECT_EQ(NtIsLocalHost(L"localhost"), 1);
  EXPECT_EQ(NtIsLocalHost(L"127.0.0.1"), 1);
  EXPECT_EQ(NtIsLocalHost(L"198.51.100.77"), 0) << "a documentation address is nobody's";
  // An unknown name: in test_ni_win's names cases, inside the hosts-file fixture.
  EXPECT_EQ(NtIsLocalHost(nullptr), 0);
  // Not decided by the text (case matters): the address test finds the
  // loopback address among this machine's.
  EXPECT_EQ(NtIsLocalHost(L"LOCALHOST"), NtIsOwnAddress("LOCALHOST"));
  char self[256];
  ASSERT_EQ(gethostname(self, sizeof self), 0);
  // Widens char by char, which is right only for an ASCII host name.
  std::wstring wself(self, self + std::strlen(self));
  EXPECT_EQ(NtIsLocalHost(wself.c_str()), 1) << self;
  std::wstring tooLong(400, L'a');
  EXPECT_EQ(NtIsLocalHost(tooLong.c_str()), 0);
}

TEST(NtUtil, ArgumentVector) {
  int n = -1;
  wchar_t **argv = NtGetCommandLineArgs(&n);
  ASSERT_NE(argv, nullptr);
  ASSERT_GE(n, 1);
  EXPECT_EQ(argv[n], nullptr);
  EXPECT_NE(std::wstring(argv[0]).find(L"test_ntutil"), std::wstring::npos);
  int again = 0;
  // A second call hands back the same vector until NtFreeCommandLineArgs, after which argv must
  // not be read. The later call is compared by count only, since its address may or may not
  // repeat.
  EXPECT_EQ(NtGetCommandLineArgs(&again), argv);
  EXPECT_EQ(again, n);
  NtFreeCommandLineArgs();
  int third = 0;
  wchar_t **fresh = NtGetCommandLineArgs(&third);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(third, n);
  NtFreeCommandLineArgs();
}

TEST(NtUtil, SleepMs) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  EXPECT_EQ(NtSleepMs(30), 0u);
  QueryPerformanceCounter(&b);
  // Ticks times 1000 over the frequency gives milliseconds: 300000 ticks at 10 MHz are 30. The
  // bound of 28 tolerates a slightly early wake-up, and having no upper bound keeps a loaded
  // machine from failing the test.
  EXPECT_GE(static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart),
            28.0);
  EXPECT_EQ(NtSleepMs(0), 0u);
}

}  // namespace
