// The profile store's Windows defaults under wine: the machine's memory
// against Linux's /proc/meminfo, a share of the wine prefix's registry, the
// file mode of a host program that leaves the start-up messages on.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "flat/pfint.h"
#include "krn/ntport/ntpfdef.h"

namespace {

using WStr = std::wstring;
const wchar_t *W(const ZOR_UC *s) { return reinterpret_cast<const wchar_t *>(s); }
const ZOR_UC *U(const wchar_t *s) { return reinterpret_cast<const ZOR_UC *>(s); }

WStr Param(const wchar_t *name) {
  const ZOR_UC *v = zorgparam(U(name));
  return v ? WStr(W(v)) : WStr(L"<null>");
}

// MemTotal of the Linux machine wine runs on, in KB (0 when unreadable).
uint64_t LinuxMemTotalKB() {
  FILE *f = _wfopen(L"Z:\\proc\\meminfo", L"r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "MemTotal: %llu kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

const wchar_t kShares[] = L"System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// The share "zorloc" registered in the prefix for one test.
struct Share {
  explicit Share(const WStr &dir) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kShares, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    WStr value = L"MaxUses=4294967295";
    value.push_back(0);
    value += L"Path=" + dir;
    value.push_back(0);
    value += L"Type=0";
    value.push_back(0);
    value.push_back(0);
    EXPECT_EQ(RegSetValueExW(key, L"zorloc", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE *>(value.data()),
                             static_cast<DWORD>(value.size() * 2)),
              ERROR_SUCCESS);
  }
  ~Share() {
    RegDeleteValueW(key, L"zorloc");
    RegCloseKey(key);
  }
  HKEY key{};
};

// A store built anew, as a program that named itself on the command line.
void Rebuild(bool msid = false) {
  PfIResetForTest(nullptr);
  PfSetStartupWarnings(0);
  char prog[] = "ntpfdef_win";
  char *argv[] = {prog, nullptr};
  zorargv(1, argv);
  PfIG().envmsid = msid;
}

WStr ComputerName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(buf, &n) ? WStr(buf) : WStr();
}

TEST(NtPfDefaultsWin, MemoryOfTheMachine) {
  uint64_t linuxKB = LinuxMemTotalKB();
  ASSERT_GT(linuxKB, 0u);
  NT_MEM_STATUS st;
  NtMemStatus(&st);
  EXPECT_EQ(st.length, sizeof(NT_MEM_STATUS));
  // wine reports the Linux machine's memory (to the page).
  EXPECT_NEAR(static_cast<double>(st.totalPhysKB), static_cast<double>(linuxKB), 4.0);
  uint64_t p = st.totalPhysKB / 1024;
  ZOR_UC out[NT_MEM_DEFAULT_MAX];
  ASSERT_EQ(NtComputeMemDefault(U(L"50%"), U(L"em/initial_size_MB"), out, NT_MEM_DEFAULT_MAX), 1);
  EXPECT_EQ(WStr(W(out)), std::to_wstring(p / 2));
  ASSERT_EQ(NtComputeMemDefault(nullptr, U(L"zifa/heap_area_total"), out, NT_MEM_DEFAULT_MAX), 1);
  EXPECT_EQ(WStr(W(out)), std::to_wstring(p << 20));

  // The store: PHYS_MEMSIZE is 64 MB here, and the sizes follow it.
  Rebuild();
  EXPECT_EQ(Param(L"PHYS_MEMSIZE"), L"64");
  EXPECT_EQ(Param(L"em/initial_size_MB"), L"64");
  EXPECT_EQ(Param(L"zifa/heap_area_total"), L"67108864");
  EXPECT_EQ(Param(L"em/global_area_MB"), L"96");
  EXPECT_EQ(Param(L"em/max_size_MB"), L"96");
  EXPECT_EQ(Param(L"rdisp/PG_MAXFS"), L"32768");
}

TEST(NtPfDefaultsWin, SharePaths) {
  Rebuild();
  WStr host = Param(L"ZORLOCALHOST");
  ASSERT_FALSE(host.empty());
  // This machine's name must be the computer name for the share to count
  // as local (wine takes both from the Linux host name).
  ASSERT_EQ(_wcsicmp(host.c_str(), ComputerName().c_str()), 0) << host;
  WStr unc = L"\\\\" + host + L"\\zorloc\\";
  // No share registered: the UNC texts stay. The global host is this one.
  EXPECT_EQ(Param(L"LOCALHOSTPATH"), unc);
  EXPECT_EQ(Param(L"LOCALHOSTSIDPATH"), unc);
  EXPECT_EQ(Param(L"ZORGLOBALHOST"), host);
  EXPECT_EQ(Param(L"GLOBALHOSTPATH"), L"\\\\" + host + L"\\zormnt\\");
  {
    Share share(L"C:\\zl");
    Rebuild();
    EXPECT_EQ(Param(L"LOCALHOSTPATH"), L"C:\\zl\\");
    EXPECT_EQ(Param(L"LOCALHOSTSIDPATH"), L"C:\\zl\\");
  }
  {
    // Another global host in the instance profile: no global share path.
    char pfl[MAX_PATH];
    GetTempPathA(MAX_PATH, pfl);
    std::string path = std::string(pfl) + "ntpfdef_win.pfl";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("ZORGLOBALHOST = otherhost\n", f);
    fclose(f);
    PfIResetForTest(nullptr);
    PfSetStartupWarnings(0);
    std::string pfArg = "pf=" + path;
    char prog[] = "ntpfdef_win";
    char *argv[] = {prog, pfArg.data(), nullptr};
    zorargv(2, argv);
    EXPECT_EQ(Param(L"ZORGLOBALHOST"), L"otherhost");
    EXPECT_EQ(Param(L"GLOBALHOSTPATH"), L"");
    DeleteFileA(path.c_str());
  }
  {
    // A host that is neither "." nor the computer name, but resolves here.
    Share share(L"C:\\zl");
    ZOR_UC path[64];
    wcscpy(reinterpret_cast<wchar_t *>(path), L"\\\\localhost\\zorloc\\x");
    NtShareToLocalPath(path, 64);
    EXPECT_EQ(WStr(reinterpret_cast<wchar_t *>(path)), L"C:\\zl\\x");
    wcscpy(reinterpret_cast<wchar_t *>(path), L"\\\\192.0.2.1\\zorloc\\x");
    NtShareToLocalPath(path, 64);
    EXPECT_EQ(WStr(reinterpret_cast<wchar_t *>(path)), L"\\\\192.0.2.1\\zorloc\\x");
  }
  {
    // A local directory longer than the UNC text keeps the UNC text.
    Share share(L"C:\\" + WStr(unc.size(), L'd'));
    Rebuild();
    EXPECT_EQ(Param(L"LOCALHOSTPATH"), unc);
  }
  {
    // The multi-system names: one share per system.
    Share share(L"C:\\zl");
    Rebuild(true);
    ZOR_UC sys[2];
    zorsystem(sys);
    WStr sid = L"\\\\" + host + L"\\zorloc_" + WStr(W(sys), 2) + L"\\";
    EXPECT_EQ(Param(L"LOCALHOSTPATH"), L"C:\\zl\\");
    EXPECT_EQ(Param(L"LOCALHOSTSIDPATH"), sid);
  }
}

TEST(NtPfDefaultsWin, FileModeOfAHostProgram) {
  // A host program that never calls zorargv and leaves the start-up
  // messages on takes the file mode of zifa/NTfmode, once.
  PfIResetForTest(nullptr);
  PfSetStartupWarnings(1);
  ZORPARAM_PAIR pairs[] = {{U(L"zifa/NTfmode"), U(L"b")}, {nullptr, nullptr}};
  ASSERT_EQ(zorsetparam(pairs, 0), 0);
  EXPECT_EQ(Param(L"zifa/NTfmode"), L"b");
  EXPECT_EQ(_fmode, _O_BINARY);
  _fmode = _O_TEXT;
  PfIResetForTest(nullptr);
  ASSERT_EQ(zorsetparam(pairs, 0), 0);
  EXPECT_EQ(Param(L"zifa/NTfmode"), L"b");
  EXPECT_EQ(_fmode, _O_TEXT);
  PfSetStartupWarnings(0);
  PfIResetForTest(nullptr);
}

}  // namespace
