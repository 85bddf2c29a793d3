// Windows network and process helpers.
#include "krn/ntport/ntutil.h"

#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "krn/ntport/ntaddr.h"
#include "krn/ntport/ntdload.h"

namespace {

// ------------------------------------------------------ address functions

int WSAAPI EmuGetaddrinfo(PCSTR node, PCSTR service, const ADDRINFOA *hints, PADDRINFOA *result) {
  return NtEmuGetaddrinfo(NtSystemLookups(), node, service, hints, result);
}
int WSAAPI EmuGetnameinfo(const SOCKADDR *sa, socklen_t len, PCHAR host, DWORD hostLen, PCHAR serv,
                          DWORD servLen, INT flags) {
  return NtEmuGetnameinfo(NtSystemLookups(), sa, len, host, hostLen, serv, servLen, flags);
}
void WSAAPI EmuFreeaddrinfo(PADDRINFOA list) { NtEmuFreeaddrinfo(list); }

struct Row {
  const char *name;
  void *fn;
};
Row gRows[3] = {{"getaddrinfo", reinterpret_cast<void *>(EmuGetaddrinfo)},
                {"getnameinfo", reinterpret_cast<void *>(EmuGetnameinfo)},
                {"freeaddrinfo", reinterpret_cast<void *>(EmuFreeaddrinfo)}};
std::atomic<bool> gBound{false};
std::atomic<NT_FREEADDRINFO_FN> gFree{nullptr};

// All three from one system library, or none.
bool BindFrom(const char *lib) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n + std::strlen(lib) + 2 > MAX_PATH) return false;
  std::strcat(dir, "\\");
  std::strcat(dir, lib);
  HMODULE h = LoadLibraryA(dir);
  if (h == nullptr) return false;
  void *f[3];
  for (int i = 0; i < 3; i++) {
    f[i] = reinterpret_cast<void *>(GetProcAddress(h, gRows[i].name));
    if (f[i] == nullptr) {
      FreeLibrary(h);
      return false;
    }
  }
  for (int i = 0; i < 3; i++) gRows[i].fn = f[i];
  return true;
}

}  // namespace

void *NtLoadAddrInfoFuncs(int index) {
  if (!gBound.load(std::memory_order_acquire)) {
    if (!BindFrom("ws2_32.dll")) BindFrom("wship6.dll");
    gBound.store(true, std::memory_order_release);
  }
  return index >= 0 && index < 3 ? gRows[index].fn : nullptr;
}

void NtFreeAddrInfo(PADDRINFOA list) {
  NT_FREEADDRINFO_FN f = gFree.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<NT_FREEADDRINFO_FN>(NtLoadAddrInfoFuncs(NT_FREEADDRINFO));
    gFree.store(f, std::memory_order_release);
  }
  f(list);
}

// ------------------------------------------------------------ local host

namespace {
typedef ULONG(WINAPI *GAA_FN)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
std::atomic<int> gIpv6Read{-1};  // -1 not read, else whether NI_USEIPv6 is set
std::atomic<bool> gIphlpLooked{false};
std::atomic<GAA_FN> gGaa{nullptr};

bool SameAddress(const SOCKADDR *a, const SOCKADDR *b) {
  if (a == nullptr || b == nullptr || a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return std::memcmp(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr,
                       &reinterpret_cast<const sockaddr_in *>(b)->sin_addr, 4) == 0;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
  return false;
}

int OwnByAdapters(const char *name, GAA_FN gaa) {
  auto gai = reinterpret_cast<NT_GETADDRINFO_FN>(NtLoadAddrInfoFuncs(NT_GETADDRINFO));
  ADDRINFOA hints;
  std::memset(&hints, 0, sizeof hints);
  PADDRINFOA list = nullptr;
  int rc = gai(name, nullptr, &hints, &list);
  WSASetLastError(rc);
  if (rc != 0) {
    if (list != nullptr) NtFreeAddrInfo(list);
    return 0;
  }
  ULONG size = 184;
  auto *ad = static_cast<IP_ADAPTER_ADDRESSES *>(std::malloc(size));
  ULONG r = ad != nullptr ? gaa(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, ad, &size)
                          : ERROR_NOT_ENOUGH_MEMORY;
  if (r != ERROR_SUCCESS) {
    std::free(ad);
    ad = static_cast<IP_ADAPTER_ADDRESSES *>(std::malloc(size));
    r = ad != nullptr ? gaa(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, ad, &size)
                      : ERROR_NOT_ENOUGH_MEMORY;
  }
  int found = 0;
  if (r == ERROR_SUCCESS) {
    for (PADDRINFOA ai = list; ai != nullptr && !found; ai = ai->ai_next)
      for (IP_ADAPTER_ADDRESSES *a = ad; a != nullptr && !found; a = a->Next)
        for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u != nullptr && !found;
             u = u->Next)
          found = SameAddress(ai->ai_addr, u->Address.lpSockaddr) ? 1 : 0;
  }
  std::free(ad);
  NtFreeAddrInfo(list);
  return found;
}

// Without the IP helper: IPv4 addresses by the old look-ups.
int OwnByHostEntries(const char *name) {
  static constexpr int kMax = 1023;
  auto *mine = static_cast<in_addr *>(std::malloc(sizeof(in_addr) * kMax));
  if (mine == nullptr) return 0;
  int count = 0;
  unsigned long numeric = inet_addr(name);
  if (numeric != INADDR_NONE) {
    mine[count++].s_addr = numeric;
  } else {
    hostent *h = gethostbyname(name);
    if (h == nullptr || h->h_addrtype != AF_INET) {
      std::free(mine);
      return 0;
    }
    for (char **p = h->h_addr_list; *p != nullptr && count < kMax; p++)
      std::memcpy(&mine[count++], *p, 4);
  }
  char self[256];
  int found = 0;
  if (gethostname(self, sizeof self) == 0) {
    self[sizeof self - 1] = '\0';
    hostent *h = gethostbyname(self);
    if (h != nullptr && h->h_addrtype == AF_INET)
      for (char **p = h->h_addr_list; *p != nullptr && !found; p++)
        for (int i = 0; i < count && !found; i++) found = std::memcmp(*p, &mine[i], 4) == 0;
  }
  std::free(mine);
  return found;
}
}  // namespace

int NtIsOwnAddress(const char *name) {
  if (name == nullptr) return 0;
  if (!gIphlpLooked.load(std::memory_order_acquire)) {
    HMODULE h = LoadLibraryW(L"iphlpapi.dll");
    if (h != nullptr)
      gGaa.store(reinterpret_cast<GAA_FN>(
          reinterpret_cast<void *>(GetProcAddress(h, "GetAdaptersAddresses"))));
    gIphlpLooked.store(true, std::memory_order_release);
  }
  GAA_FN gaa = gGaa.load();
  return gaa != nullptr ? OwnByAdapters(name, gaa) : OwnByHostEntries(name);
}

int NtIsLocalHost(const wchar_t *name) {
  if (name == nullptr) return 0;
  if (std::wcscmp(name, L"localhost") == 0 || std::wcscmp(name, L"127.0.0.1") == 0) return 1;
  int v6 = gIpv6Read.load();
  if (v6 < 0) {
    v6 = GetEnvironmentVariableW(L"NI_USEIPv6", nullptr, 0) != 0 ||
                 GetLastError() != ERROR_ENVVAR_NOT_FOUND
             ? 1
             : 0;
    gIpv6Read.store(v6);
  }
  if (v6 == 1 && std::wcscmp(name, L"::1") == 0) return 1;
  char narrow[256];
  size_t n = std::wcstombs(narrow, name, sizeof narrow - 1);
  if (n == static_cast<size_t>(-1)) return 0;
  narrow[n < sizeof narrow ? n : sizeof narrow - 1] = '\0';
  narrow[sizeof narrow - 1] = '\0';
  return NtIsOwnAddress(narrow);
}

// ------------------------------------------------------------- arguments

namespace {
wchar_t **gArgv = nullptr;
int gArgc = 0;
}  // namespace

wchar_t **NtGetCommandLineArgs(int *count) {
  if (count != nullptr) *count = 0;
  if (gArgv != nullptr) {
    if (count != nullptr) *count = gArgc;
    return gArgv;
  }
  int n = 0;
  LPWSTR *split = CommandLineToArgvW(GetCommandLineW(), &n);
  if (split == nullptr) return nullptr;
  auto **argv = static_cast<wchar_t **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(wchar_t *)));
  bool ok = argv != nullptr;
  for (int i = 0; ok && i < n; i++) {
    size_t len = std::wcslen(split[i]);
    argv[i] = static_cast<wchar_t *>(std::calloc(len + 1, sizeof(wchar_t)));
    if (argv[i] == nullptr)
      ok = false;
    else
      std::wmemcpy(argv[i], split[i], len);
  }
  LocalFree(split);
  if (!ok) {
    if (argv != nullptr)
      for (int i = 0; i < n; i++) std::free(argv[i]);
    std::free(argv);
    gArgv = nullptr;
    gArgc = 0;
    return nullptr;
  }
  gArgv = argv;
  gArgc = n;
  if (count != nullptr) *count = n;
  return argv;
}

void NtFreeCommandLineArgs(void) {
  if (gArgv == nullptr) return;
  for (int i = 0; i < gArgc; i++) std::free(gArgv[i]);
  std::free(gArgv);
  gArgv = nullptr;
  gArgc = 0;
}
