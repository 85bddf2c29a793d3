// Platform layer (Windows): the local interface addresses from the IP helper
// library, numeric IPv6 texts, file removal, the clock, the process id and
// the test draws.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

// Answers NI's questions to Windows, above all which addresses the local interfaces have.
// NiPGetNodeAddrList calls through the atomic pointer g_nodeList, which starts at NodeListInit;
// the first call looks for GetAdaptersAddresses and points g_nodeList at the 03 or the 00 form, so
// later calls go straight there. Both forms fetch the adapter list into a malloc'ed buffer, pass
// each address to NiPInsertSockAddr, free the buffer and trace the result. The count they return
// may exceed max, while the stored entries never do. The remaining functions are thin wrappers
// over the C run time and the tick counter.
int NiPAddrToNumStr(const NI_NODEADDR *pNodeAddr, ZOR_UC *buffer, unsigned size) {
  in6_addr a;
  std::memcpy(&a, pNodeAddr->addr, 16);
  char text[INET6_ADDRSTRLEN];
  // The terminator needs room too: "::1" has length 3 and is refused for size 3, taken for size 4.
  // Nothing is written to buffer on refusal.
  if (inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr || std::strlen(text) >= size) return -1;
  A7sToUcs(buffer, text);
  return 0;
}

// Enters one adapter address: IPv4 mapped, IPv6 as it is; another family is
// traced and skipped, and so is fe80::/64 unless asked for. Every address an
// adapter lists counts, whatever the adapter's state: its flag reads 1.
void NiPInsertSockAddr(const SOCKET_ADDRESS *address, NI_NODEADDR *addrs, unsigned char *flags,
                       unsigned max, unsigned char withLinkLocal, unsigned *count) {
  static const ZOR_UC *fn = cU("NiPInsertSockAddr");
  const SOCKADDR *sa = address->lpSockaddr;
  NI_NODEADDR n;
  if (sa->sa_family == AF_INET) {
    n = NI_ADDR_ANY_I4_INIT;
    std::memcpy(&n.addr[12], &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    std::memcpy(n.addr, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, 16);
  } else {
    NI_TRC(nullptr, 2, cU("%s: invalid address family %d (len=%d)\n"), fn, sa->sa_family,
           static_cast<int>(address->iSockaddrLength));
    return;
  }
  // The level is tested first so that the address is not formatted for nothing. This runs before
  // the link-local filter, so an address can show up in the trace and still be left out of the
  // list.
  if (ct_level >= 3) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&n, text, std::size(text), 1);
    NI_TRC(nullptr, 3, cU("%s: got address '%s' (%s)\n"), fn, text, cU("unicast"));
  }
  static constexpr ZOR_RAW kLinkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
  // The compare covers the first 8 bytes, so fe80::1 is dropped but fe80:0:0:1::1 stays. The
  // family test keeps IPv4 addresses out of this filter.
  if (sa->sa_family == AF_INET6 && !withLinkLocal && std::memcmp(n.addr, kLinkLocal, 8) == 0)
    return;
  // Only the storing is bounded, the count goes on: with max 2 and three addresses, two are stored
  // and count ends at 3, which tells the caller how much room it needs. A caller without interest
  // in flags passes null.
  if (*count < max) {
    addrs[*count] = n;
    if (flags != nullptr) flags[*count] = 1;
  }
  ++*count;
}

namespace {

typedef ULONG(WINAPI *GaaFn)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
// NodeListInit and the 03 and 00 forms must keep this one signature, since g_nodeList holds any of
// them in turn.
typedef int (*NodeListFn)(NI_NODEADDR *, unsigned char *, unsigned, unsigned char, unsigned *);

// GetAdaptersAddresses of the IP helper library, when it has one (bound by
// the first call; the library then stays).
std::atomic<GaaFn> g_gaa{nullptr};

// Declared ahead because the initial value of g_nodeList needs its name.
int NodeListInit(NI_NODEADDR *addrs, unsigned char *flags, unsigned max,
                 unsigned char withLinkLocal, unsigned *pCount);
// Tests: the error both adapter queries answer without asking (0: they ask).
std::atomic<ULONG> g_adapterFailForTest{0};

// The implementation NI calls: the first call chooses it.
std::atomic<NodeListFn> g_nodeList{NodeListInit};

int NodeListInit(NI_NODEADDR *addrs, unsigned char *flags, unsigned max,
                 unsigned char withLinkLocal, unsigned *pCount) {
  static const ZOR_UC *fn = cU("NiPGetNodeAddrListInit");
  // The flag restricts the search to the system directory, so a library of the same name beside
  // the program is not picked up.
  HMODULE lib = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  GaaFn gaa = lib != nullptr ? reinterpret_cast<GaaFn>(reinterpret_cast<void *>(
                                   GetProcAddress(lib, "GetAdaptersAddresses")))
                             : nullptr;
  if (gaa != nullptr) {
    // Stored before g_nodeList is switched: a thread that already finds the 03 form there must
    // also find the function it calls.
    g_gaa.store(gaa);
    NI_TRC(nullptr, 2, cU("%s: use GetAdaptersAddresses implementation (03)\n"), fn);
    g_nodeList.store(NiPGetNodeAddrList03);
  } else {
    // Nothing bound from the library is kept in this branch, so its reference is given back; the
    // 00 form calls GetAdaptersInfo directly.
    if (lib != nullptr) FreeLibrary(lib);
    NI_TRC(nullptr, 2, cU("%s: use GetAdaptersInfo implementation (00)\n"), fn);
    g_nodeList.store(NiPGetNodeAddrList00);
  }
  // The first caller gets its list as well, from the form just chosen.
  return g_nodeList.load()(addrs, flags, max, withLinkLocal, pCount);
}

// Records and traces the failure and hands back the code, so that a caller can return it in one
// step. The line recorded is the one in here; fn tells which form ran out of memory.
int MallocFailed(const ZOR_UC *fn, ULONG size) {
  ErrSet(NI_COMPNAME_STR, NI_VERSION, cU("ninti"), __LINE__, NI_EINTERN_STR, NIEINTERN,
         cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(size));
  NI_TRC_ERR(nullptr, cU("%s: malloc failed for %d bytes\n"), fn, static_cast<int>(size));
  return NIEINTERN;
}

int CallFailed(const ZOR_UC *fn, const ZOR_UC *call, int rc) {
  ErrSetSys(NI_COMPNAME_STR, NI_VERSION, cU("ninti"), __LINE__, 0, NI_EINTERN_STR, NIEINTERN,
            cU("%s: %s failed (%d)"), call, rc, fn, call, rc);
  NI_TRC_ERR(nullptr, cU("%s: %s failed (%d)\n"), fn, call, rc);
  return NIEINTERN;
}

// The list as NI receives it: the count first, then each stored entry.
void ClosingTrace(const ZOR_UC *fn, const NI_NODEADDR *addrs, unsigned count, unsigned max) {
  if (ct_level < 3) return;
  NI_TRC(nullptr, 3, cU("%s: got %d interface(s) from operating system\n"), fn,
         static_cast<int>(count));
  if (count > max) NI_TRC(nullptr, 3, cU("returning only the first %d\n"), static_cast<int>(max));
  // Both limits are needed, as count may be larger than the number of entries filled.
  for (unsigned i = 0; i < count && i < max; ++i) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&addrs[i], text, std::size(text), 1);
    NI_TRC(nullptr, 3, cU("\t\t[%d] IP-Address: %s\n"), static_cast<int>(i), text);
  }
}

}  // namespace

// The error stays in force for every later query until 0 is set. ERROR_BUFFER_OVERFLOW makes the
// 03 form use up its six tries before it fails.
void NiPFailAdapterQueryForTest(unsigned long error) {
  g_adapterFailForTest.store(static_cast<ULONG>(error));
}

int NiPGetNodeAddrList(NI_NODEADDR *addrs, unsigned char *flags, unsigned max,
                       unsigned char withLinkLocal, unsigned *pCount) {
  return g_nodeList.load()(addrs, flags, max, withLinkLocal, pCount);
}

int NiPGetNodeAddrList03(NI_NODEADDR *addrs, unsigned char *flags, unsigned max,
                         unsigned char withLinkLocal, unsigned *pCount) {
  static const ZOR_UC *fn = cU("NiPGetNodeAddrList03");
  const GaaFn gaa = g_gaa.load();
  // Without active IPv6 the system is asked for IPv4 addresses only, so no IPv6 entry can reach
  // the list.
  const ULONG family = NiIsIPv6Activated() != 0 ? AF_UNSPEC : AF_INET;
  ULONG size = 368;
  IP_ADAPTER_ADDRESSES *list = nullptr;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The size is just a first guess. On overflow the call writes the size it needs into size, and
  // the next round allocates that much; several rounds are allowed because the adapters can change
  // between two calls. Presetting rc to overflow gets the loop started.
  for (int tries = 0; tries < 6 && rc == ERROR_BUFFER_OVERFLOW; tries++) {
    std::free(list);
    list = static_cast<IP_ADAPTER_ADDRESSES *>(std::malloc(size));
    if (list == nullptr) return MallocFailed(fn, size);
    rc = g_adapterFailForTest.load();
    // The function is null when this form is called before NodeListInit has bound it; that ends as
    // an ordinary failed call.
    if (rc == 0)
      rc = gaa != nullptr ? gaa(family, GAA_FLAG_INCLUDE_PREFIX, nullptr, list, &size)
                          : ERROR_NOT_SUPPORTED;
  }
  // Reached with an overflow after six tries or with another error at once. The caller's pCount is
  // left unwritten.
  if (rc != ERROR_SUCCESS) {
    std::free(list);
    return CallFailed(fn, cU("GetAdaptersAddresses"), static_cast<int>(rc));
  }
  unsigned count = 0;
  for (IP_ADAPTER_ADDRESSES *a = list; a != nullptr; a = a->Next) {
    NI_TRC(nullptr, 3, cU("%s: adapter: '%s' (%s / %d)\n"), fn,
           a->FriendlyName != nullptr ? reinterpret_cast<const ZOR_UC *>(a->FriendlyName) : cU(""),
           a->Description != nullptr ? reinterpret_cast<const ZOR_UC *>(a->Description) : cU(""),
           static_cast<int>(a->IfType));
    for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u != nullptr; u = u->Next)
      if (u->Address.lpSockaddr != nullptr)
        NiPInsertSockAddr(&u->Address, addrs, flags, max, withLinkLocal, &count);
  }
  // Names and socket addresses all lie inside this one block, so it is freed only after the walk;
  // the stored entries are copies.
  std::free(list);
  ClosingTrace(fn, addrs, count, max);
  *pCount = count;
  return 0;
}

// IPv4 only, for IP helper libraries without GetAdaptersAddresses.
int NiPGetNodeAddrList00(NI_NODEADDR *addrs, unsigned char *flags, unsigned max,
                         unsigned char withLinkLocal, unsigned *pCount) {
  static const ZOR_UC *fn = cU("NiPGetNodeAddrList00");
  ULONG size = 704;
  IP_ADAPTER_INFO *list = nullptr;
  DWORD rc = ERROR_BUFFER_OVERFLOW;
  // Unlike the 03 form, this one repeats after any error, but only once: normally the first call
  // reports the size and the second fills the list.
  for (int tries = 0; tries < 2 && rc != ERROR_SUCCESS; tries++) {
    std::free(list);
    list = static_cast<IP_ADAPTER_INFO *>(std::malloc(size));
    if (list == nullptr) return MallocFailed(fn, size);
    rc = g_adapterFailForTest.load();
    if (rc == 0) rc = GetAdaptersInfo(list, &size);
  }
  if (rc != ERROR_SUCCESS) {
    std::free(list);
    return CallFailed(fn, cU("GetAdaptersInfo"), static_cast<int>(rc));
  }
  unsigned count = 0;
  for (IP_ADAPTER_INFO *a = list; a != nullptr; a = a->Next) {
    // The first address is embedded in the adapter entry, further ones are chained behind it.
    for (IP_ADDR_STRING *ip = &a->IpAddressList; ip != nullptr; ip = ip->Next) {
      const char *text = ip->IpAddress.String;
      const size_t len = strnlen(text, sizeof ip->IpAddress.String);
      // A text that fills its whole field has no terminator and could not be copied as a string;
      // the limit of 46 belongs to the array below.
      if (len == 0 || len >= 46 || len == sizeof ip->IpAddress.String) continue;
      ZOR_UC wide[46];
      A7sToUcs(wide, text);
      NI_NODEADDR n;
      if (NiStrToAddr(&n, wide) != 0) {
        NI_TRC(nullptr, 2, cU("%s: invalid address string '%s'\n"), fn, wide);
        continue;
      }
      // Wrapped as a socket address again so that both forms store, count and trace through
      // NiPInsertSockAddr.
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      std::memcpy(&sa.sin_addr, &n.addr[12], 4);
      if (sa.sin_addr.s_addr == 0) continue;  // 0.0.0.0: an adapter without address
      SOCKET_ADDRESS address{reinterpret_cast<SOCKADDR *>(&sa), sizeof sa};
      NiPInsertSockAddr(&address, addrs, flags, max, withLinkLocal, &count);
    }
  }
  std::free(list);
  ClosingTrace(fn, addrs, count, max);
  *pCount = count;
  return 0;
}

int NiPRemoveFile(const ZOR_UC *path) {
  // The result is 0 or the errno value, not -1.
  return _wremove(reinterpret_cast<const wchar_t *>(path)) == 0 ? 0 : errno;
}

// Counts from system start, not from a calendar date, so it serves for intervals only. Fractions
// are cut off: 12999 ms gives 12.
long NiPNowSec(void) { return static_cast<long>(GetTickCount64() / 1000); }

long long NiPNowMs(void) { return static_cast<long long>(GetTickCount64()); }

// The C run time's rand in random's place: its range is 15 bits, so two
// draws make one.
// WinSock sockets are no descriptors of a per-process limit: the socket
// layer's answer (the count asked for) stands.
int NiPOpenDescriptors(int /*limit*/) { return 0; }

// The first draw lands in bits 16 to 30, the other in bits 0 to 14: 3 and 5 give 3 * 65536 + 5 =
// 196613. The result is never negative, even with a 32-bit long.
long NiPRandom(void) { return static_cast<long>(rand()) << 16 | rand(); }
