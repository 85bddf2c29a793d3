// Windows network and process helpers.
#include "krn/ntport/ntutil.h"

#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "krn/ntport/ntdload.h"

namespace {

// ------------------------------------------------------ address functions

// The IPv4 emulations that serve where the system has no getaddrinfo: every
// record, its address and its canonical name are allocations of their own.

constexpr int kEaiMemory = 8, kEaiBadFlags = WSAEINVAL, kEaiFamily = WSAEAFNOSUPPORT,
              kEaiSockType = WSAESOCKTNOSUPPORT, kEaiService = WSATYPE_NOT_FOUND,
              kEaiNoName = WSAHOST_NOT_FOUND, kEaiAgain = WSATRY_AGAIN, kEaiFail = WSANO_RECOVERY;

// The result of a failed host look-up.
int HostFailure(const NT_ADDR_LOOKUPS *db) {
  // The look-up's error must be read before anything else can replace it. Try-again and
  // no-recovery keep their own results, and any other error counts as an unknown host.
  int e = db->lastError();
  return e == WSATRY_AGAIN ? kEaiAgain : e == WSANO_RECOVERY ? kEaiFail : kEaiNoName;
}

// A dotted address of exactly three dots that inet_addr takes.
bool DottedAddress(const char *node, in_addr *out) {
  // inet_addr also takes short forms such as "10.1", so the dots are counted first: that text has
  // one dot and goes on to be looked up as a name.
  int dots = 0;
  for (const char *p = node; *p != 0; ++p) dots += *p == '.';
  if (dots != 3) return false;
  unsigned long a = inet_addr(node);
  if (a == INADDR_NONE && std::strcmp(node, "255.255.255.255") != 0) return false;
  out->s_addr = a;
  return true;
}

// The copy is later released with std::free, so db->alloc must hand out memory that free accepts.
// Null when the allocation fails.
char *CopyText(const NT_ADDR_LOOKUPS *db, const char *text) {
  size_t n = std::strlen(text) + 1;
  auto *c = static_cast<char *>(db->alloc(n));
  if (c != nullptr) std::memcpy(c, text, n);
  return c;
}

// Sixteen bytes hold the longest text, 15 characters and the terminator. The bytes are taken in
// memory order, which is network order, so nothing is swapped.
void DottedText(in_addr a, char (&out)[16]) {
  const auto *b = reinterpret_cast<const unsigned char *>(&a);
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Appends one record at *tail; false when an allocation fails.
bool Append(const NT_ADDR_LOOKUPS *db, PADDRINFOA **tail, int flags, int socktype, int protocol,
            in_addr addr, u_short portNet, const char *canonical) {
  auto *ai = static_cast<ADDRINFOA *>(db->alloc(sizeof(ADDRINFOA)));
  if (ai == nullptr) return false;
  // The record is zeroed and linked before its address and name are allocated. If one of those
  // fails, the record is still reachable from the list head, and its null pointers can be passed
  // to free.
  std::memset(ai, 0, sizeof *ai);
  **tail = ai;
  *tail = &ai->ai_next;
  auto *sa = static_cast<sockaddr_in *>(db->alloc(sizeof(sockaddr_in)));
  if (sa == nullptr) return false;
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = portNet;
  sa->sin_addr = addr;
  ai->ai_flags = flags;
  ai->ai_family = AF_INET;
  ai->ai_socktype = socktype;
  ai->ai_protocol = protocol;
  ai->ai_addrlen = sizeof(sockaddr_in);
  ai->ai_addr = reinterpret_cast<sockaddr *>(sa);
  if (canonical != nullptr && (ai->ai_canonname = CopyText(db, canonical)) == nullptr) return false;
  return true;
}

// What the service gives: the socket type of the records, their port, and
// whether each is followed by a datagram copy with the UDP port.
struct Service {
  int socktype;
  u_short port = 0, udpPort = 0;  // network byte order
  bool both = false;
};

// Returns 0 or the error for the caller. A null service leaves both ports 0 and both false, so
// each address gets one record with the socket type as asked.
int ServiceOf(const NT_ADDR_LOOKUPS *db, const char *service, int socktype, Service *out) {
  out->socktype = socktype;
  if (service == nullptr) return 0;
  // A number of any length ("000080" too) is a port; one above 65535 goes
  // on to the service database as a name.
  if (unsigned short number = 0; NtEmuDecimalPort(service, &number)) {
    // With socket type 0, "80" gives a stream record and a datagram copy, both on port 80. With a
    // given type it gives one record of that type.
    out->port = out->udpPort = htons(number);
    if (socktype == 0) {
      out->socktype = SOCK_STREAM;
      out->both = true;
    }
    return 0;
  }
  servent *udp = nullptr, *tcp = nullptr;
  u_short udpPort = 0, tcpPort = 0;
  if (socktype == 0 || socktype == SOCK_DGRAM) {
    udp = db->servByName(service, "udp");
    // The port is copied at once, because the tcp look-up below may reuse the storage udp points
    // to. After that look-up, udp is only tested for null.
    if (udp != nullptr) udpPort = static_cast<u_short>(udp->s_port);
  }
  if (socktype == 0 || socktype == SOCK_STREAM) {
    tcp = db->servByName(service, "tcp");
    if (tcp != nullptr) tcpPort = static_cast<u_short>(tcp->s_port);
  }
  // SOCK_RAW asks neither database, so a service name with that type always ends here with
  // kEaiService.
  if (udp == nullptr && tcp == nullptr) return socktype != 0 ? kEaiService : kEaiNoName;
  if (socktype == 0) {
    // A service known for both protocols gives a stream record with the tcp port and a datagram
    // copy with the udp port. One known for udp alone gives a single datagram record.
    out->socktype = tcp != nullptr ? SOCK_STREAM : SOCK_DGRAM;
    out->port = tcp != nullptr ? tcpPort : udpPort;
    out->udpPort = udpPort;
    out->both = tcp != nullptr && udp != nullptr;
  } else {
    out->port = socktype == SOCK_DGRAM ? udpPort : tcpPort;
  }
  return 0;
}

// Builds the list at *head. On failure the records appended so far stay there, and the caller has
// to free them, as NtUtilEmuGetaddrinfo does.
int Emulate(const NT_ADDR_LOOKUPS *db, PCSTR node, PCSTR service, const ADDRINFOA *hints,
            PADDRINFOA *head) {
  if (node == nullptr && service == nullptr) return kEaiNoName;
  int flags = 0, family = 0, socktype = 0, protocol = 0;
  if (hints != nullptr) {
    // Only the flags, family, socket type and protocol may be filled in the hints; a value in any
    // other field refuses the call.
    if (hints->ai_addrlen != 0 || hints->ai_canonname != nullptr || hints->ai_addr != nullptr ||
        hints->ai_next != nullptr)
      return kEaiFail;
    flags = hints->ai_flags;
    family = hints->ai_family;
    socktype = hints->ai_socktype;
    protocol = hints->ai_protocol;
  }
  if ((flags & AI_CANONNAME) != 0 && node == nullptr) return kEaiBadFlags;
  if (family != 0 && family != AF_INET) return kEaiFamily;
  if (socktype > SOCK_RAW) return kEaiSockType;
  Service sv;
  if (int rc = ServiceOf(db, service, socktype, &sv); rc != 0) return rc;

  PADDRINFOA *tail = head;
  auto add = [&](int recFlags, in_addr a, const char *canonical) {
    // One address becomes one record, or two when the service has both protocols. The datagram
    // copy directly follows its stream record and carries no canonical name.
    if (!Append(db, &tail, recFlags, sv.socktype, protocol, a, sv.port, canonical)) return false;
    return !sv.both || Append(db, &tail, recFlags, SOCK_DGRAM, protocol, a, sv.udpPort, nullptr);
  };
  in_addr a{};
  if (node == nullptr || DottedAddress(node, &a)) {
    if (node == nullptr) a.s_addr = htonl((flags & AI_PASSIVE) != 0 ? INADDR_ANY : INADDR_LOOPBACK);
    char dotted[16];
    DottedText(a, dotted);
    bool canon = node != nullptr && (flags & AI_CANONNAME) != 0;
    return add(node != nullptr ? AI_NUMERICHOST : 0, a, canon ? dotted : nullptr) ? 0 : kEaiMemory;
  }
  // The node is not a dotted address, and the caller has ruled out asking the resolver.
  if ((flags & AI_NUMERICHOST) != 0) return kEaiNoName;

  // By name: an answer without IPv4 addresses sends the question on to its
  // official name, at most 16 names in all.
  char asked[256];
  // The limit is 255 characters, which leaves room for the terminator in the copy below.
  if (std::strlen(node) >= sizeof asked) return kEaiNoName;
  std::strcpy(asked, node);
  hostent *h = db->hostByName(asked);
  for (int names = 1;; ++names) {
    if (h == nullptr) return HostFailure(db);
    if (h->h_addrtype == AF_INET && h->h_length == 4) break;
    // Gives up when the official name is missing, empty, too long or the name just asked, or when
    // 16 names have been asked. Without the count, two names that refer to each other would keep
    // the loop going forever.
    if (h->h_name == nullptr || h->h_name[0] == 0 || std::strcmp(h->h_name, asked) == 0 ||
        names >= 16 || std::strlen(h->h_name) >= sizeof asked)
      return kEaiFail;
    std::strcpy(asked, h->h_name);
    h = db->hostByName(asked);
  }
  // The answer is the resolver's per-thread storage: copied before any
  // allocation could call into it.
  char official[256] = "";
  // An official name of 256 characters or more is left out rather than cut; the addresses are
  // still used.
  if (h->h_name != nullptr && std::strlen(h->h_name) < sizeof official)
    std::strcpy(official, h->h_name);
  size_t n = 0;
  while (h->h_addr_list != nullptr && h->h_addr_list[n] != nullptr) ++n;
  if (n == 0) return kEaiNoName;
  // Every address of the answer, however many it has.
  auto *addrs = static_cast<in_addr *>(std::malloc(n * sizeof(in_addr)));
  // This array is scratch space freed before returning, so it comes from malloc and not from
  // db->alloc, which serves the result list.
  if (addrs == nullptr) return kEaiMemory;
  for (size_t i = 0; i < n; ++i) std::memcpy(&addrs[i], h->h_addr_list[i], 4);
  int rc = 0;
  // Only the first address carries the canonical name. The loop stops at the first failed
  // allocation, and addrs is freed either way.
  for (size_t i = 0; i < n && rc == 0; ++i)
    if (!add(0, addrs[i], i == 0 && (flags & AI_CANONNAME) != 0 ? official : nullptr))
      rc = kEaiMemory;
  std::free(addrs);
  return rc;
}

// Copies text with its terminator into a buffer of size bytes.
bool Fits(char *buffer, DWORD size, const char *text, size_t len) {
  // Nothing is written when the text does not fit: 15 characters need a size of 16. The length is
  // passed separately because a host name may be cut at its first dot, where it has no terminator.
  if (len + 1 > size) return false;
  std::memcpy(buffer, text, len);
  buffer[len] = 0;
  return true;
}

// These three wrappers have the signatures of the system functions, so callers can use a row of
// gRows without knowing which implementation is behind it.
int WSAAPI EmuGetaddrinfo(PCSTR node, PCSTR service, const ADDRINFOA *hints, PADDRINFOA *result) {
  return NtUtilEmuGetaddrinfo(NtSystemLookups(), node, service, hints, result);
}
int WSAAPI EmuGetnameinfo(const SOCKADDR *sa, socklen_t len, PCHAR host, DWORD hostLen, PCHAR serv,
                          DWORD servLen, INT flags) {
  return NtUtilEmuGetnameinfo(NtSystemLookups(), sa, len, host, hostLen, serv, servLen, flags);
}
void WSAAPI EmuFreeaddrinfo(PADDRINFOA list) { NtUtilEmuFreeaddrinfo(list); }

}  // namespace

int NtUtilEmuGetaddrinfo(const NT_ADDR_LOOKUPS *db, PCSTR node, PCSTR service,
                         const ADDRINFOA *hints, PADDRINFOA *result) {
  if (result == nullptr) return kEaiBadFlags;
  *result = nullptr;
  // The list is built in a local and handed over only when complete. On failure the partial list
  // is freed here and *result stays null.
  PADDRINFOA list = nullptr;
  int rc = Emulate(db, node, service, hints, &list);
  if (rc != 0) {
    NtUtilEmuFreeaddrinfo(list);
    return rc;
  }
  *result = list;
  return 0;
}

void NtUtilEmuFreeaddrinfo(PADDRINFOA list) {
  while (list != nullptr) {
    // The link is read before the record that holds it is freed. A null list is accepted and does
    // nothing.
    PADDRINFOA next = list->ai_next;
    std::free(list->ai_canonname);
    std::free(list->ai_addr);
    std::free(list);
    list = next;
  }
}

int NtUtilEmuGetnameinfo(const NT_ADDR_LOOKUPS *db, const SOCKADDR *sa, socklen_t len, PCHAR host,
                         DWORD hostLen, PCHAR serv, DWORD servLen, INT flags) {
  if (sa == nullptr || len < static_cast<socklen_t>(sizeof(sockaddr_in))) return kEaiFail;
  if (sa->sa_family != AF_INET) return kEaiFamily;
  // A null buffer or a length of 0 means that half is not wanted; at least one of the two must be.
  const bool wantHost = host != nullptr && hostLen > 0, wantServ = serv != nullptr && servLen > 0;
  if (!wantHost && !wantServ) return kEaiNoName;
  if ((flags & NI_NUMERICHOST) != 0 && (flags & NI_NAMEREQD) != 0) return kEaiBadFlags;
  sockaddr_in in;
  // Working on a local copy means the fields are not read through the caller's differently typed
  // pointer.
  std::memcpy(&in, sa, sizeof in);
  if (wantServ) {
    servent *s = nullptr;
    if ((flags & NI_NUMERICSERV) == 0)
      s = db->servByPort(in.sin_port, (flags & NI_DGRAM) != 0 ? "udp" : nullptr);
    char digits[8];
    // The port number is the fallback when no name was asked for or found. Port 80 becomes "80",
    // and eight bytes are enough for "65535".
    const char *text = s != nullptr && s->s_name != nullptr ? s->s_name : digits;
    if (text == digits) std::snprintf(digits, sizeof digits, "%u", ntohs(in.sin_port));
    if (!Fits(serv, servLen, text, std::strlen(text))) return kEaiFail;
  }
  // The service text has already been written by now, so a failure in this half can leave serv
  // filled although the call returns an error.
  if (wantHost) {
    char dotted[16];
    DottedText(in.sin_addr, dotted);
    const char *text = dotted;
    size_t n = std::strlen(dotted);
    if ((flags & NI_NUMERICHOST) == 0) {
      hostent *h = db->hostByAddr(reinterpret_cast<const char *>(&in.sin_addr), 4, AF_INET);
      if (h != nullptr && h->h_name != nullptr) {
        text = h->h_name;
        // NI_NOFQDN keeps the part before the first dot: "alpha.example.org" gives n = 5 and the
        // host "alpha".
        const char *dot = (flags & NI_NOFQDN) != 0 ? std::strchr(text, '.') : nullptr;
        n = dot != nullptr ? static_cast<size_t>(dot - text) : std::strlen(text);
      } else if ((flags & NI_NAMEREQD) != 0) {
        // Without NI_NAMEREQD a failed look-up is no error, and the dotted address is the answer.
        return HostFailure(db);
      }
    }
    if (!Fits(host, hostLen, text, n)) return kEaiFail;
  }
  return 0;
}

namespace {

struct Row {
  const char *name;
  void *fn;
};
// The order must match NT_GETADDRINFO, NT_GETNAMEINFO and NT_FREEADDRINFO, which index this table.
// It starts with the emulations, so each row is callable even if no library can be bound.
Row gRows[3] = {{"getaddrinfo", reinterpret_cast<void *>(EmuGetaddrinfo)},
                {"getnameinfo", reinterpret_cast<void *>(EmuGetnameinfo)},
                {"freeaddrinfo", reinterpret_cast<void *>(EmuFreeaddrinfo)}};
// Set after the binding attempt whatever its outcome, so a failed search is not repeated.
std::atomic<bool> gBound{false};
std::atomic<NT_FREEADDRINFO_FN> gFree{nullptr};

// All three from one system library, or none. False only when the library
// has no getaddrinfo (or cannot be loaded): one that has it decides, even
// when it lacks one of the other two and the emulations stay.
bool BindFrom(const char *lib) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  // The 2 covers the backslash and the terminator. GetSystemDirectoryA returns the size it needs
  // when the buffer is too small, so that case is refused here too.
  if (n == 0 || n + std::strlen(lib) + 2 > MAX_PATH) return false;
  std::strcat(dir, "\\");
  std::strcat(dir, lib);
  // The full path takes the library from the system directory instead of the normal search order.
  HMODULE h = LoadLibraryA(dir);
  if (h == nullptr) return false;
  void *f[3];
  for (int i = 0; i < 3; i++) {
    f[i] = reinterpret_cast<void *>(GetProcAddress(h, gRows[i].name));
    if (f[i] == nullptr) {
      FreeLibrary(h);
      // With i at 0 getaddrinfo itself is missing, and the false result sends the caller on to the
      // next library.
      return i > 0;
    }
  }
  // The rows change only once all three pointers are known, because a list must be freed by the
  // implementation that made it. The library stays loaded so that the pointers remain valid.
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
    // The row holds the emulation when nothing was bound, so f is not null after this.
    f = reinterpret_cast<NT_FREEADDRINFO_FN>(NtLoadAddrInfoFuncs(NT_FREEADDRINFO));
    gFree.store(f, std::memory_order_release);
  }
  f(list);
}

// ------------------------------------------------------------ local host

namespace {
typedef ULONG(WINAPI *GAA_FN)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
std::atomic<int> gIpv6Read{-1};  // -1 not read, else whether NI_USEIPv6 is set
// Set even when the library or the function is missing; gGaa then stays null and NtIsOwnAddress
// uses the host entries.
std::atomic<bool> gIphlpLooked{false};
std::atomic<GAA_FN> gGaa{nullptr};

// Compares the family and the address bytes only, 4 for IPv4 and 16 for IPv6. Ports are ignored,
// and an IPv4 address never equals its IPv6-mapped form.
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
  // Zeroed hints leave the family open, so IPv6 addresses are compared too when the bound function
  // returns them.
  std::memset(&hints, 0, sizeof hints);
  PADDRINFOA list = nullptr;
  int rc = gai(name, nullptr, &hints, &list);
  WSASetLastError(rc);
  if (rc != 0) {
    if (list != nullptr) NtFreeAddrInfo(list);
    return 0;
  }
  // The first call tries a small buffer. When that is too short, gaa stores the needed size in
  // size, and the second attempt allocates that much. There is one retry; if it fails, the result
  // is 0.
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
  // The adapter records all lie in this one block, so one free releases them. The address list
  // goes back through the bound freeaddrinfo.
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
  // A numeric address is taken as it stands, without a look-up.
  unsigned long numeric = inet_addr(name);
  if (numeric != INADDR_NONE) {
    mine[count++].s_addr = numeric;
  } else {
    hostent *h = gethostbyname(name);
    if (h == nullptr || h->h_addrtype != AF_INET) {
      std::free(mine);
      return 0;
    }
    // The addresses are copied because the second gethostbyname below reuses the storage h points
    // to. Any beyond kMax are ignored.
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
    // iphlpapi.dll is not released, since gGaa points into it for the rest of the process.
    gIphlpLooked.store(true, std::memory_order_release);
  }
  GAA_FN gaa = gGaa.load();
  return gaa != nullptr ? OwnByAdapters(name, gaa) : OwnByHostEntries(name);
}

int NtIsLocalHost(const wchar_t *name) {
  if (name == nullptr) return 0;
  // The comparison is exact, so "LOCALHOST" does not match here and is decided by its addresses.
  if (std::wcscmp(name, L"localhost") == 0 || std::wcscmp(name, L"127.0.0.1") == 0) return 1;
  int v6 = gIpv6Read.load();
  if (v6 < 0) {
    // With no buffer the call returns the size needed, which is not 0 for a variable that exists,
    // whatever its value. The answer is kept, so later changes to the environment have no effect.
    v6 = GetEnvironmentVariableW(L"NI_USEIPv6", nullptr, 0) != 0 ||
                 GetLastError() != ERROR_ENVVAR_NOT_FOUND
             ? 1
             : 0;
    gIpv6Read.store(v6);
  }
  if (v6 == 1 && std::wcscmp(name, L"::1") == 0) return 1;
  char narrow[256];
  // wcstombs writes no terminator when it fills all 255 bytes, so one is added below. A longer
  // name is tested in its cut form, and one that cannot be converted counts as not local.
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
  // The extra zeroed slot is the null that ends the vector. Zeroed slots also let the failure path
  // free all n entries, filled or not.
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
  // The strings have been copied, so the system's block can go whether or not the copying
  // succeeded.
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

// Pointers handed out earlier are invalid after this. Clearing gArgv lets a later
// NtGetCommandLineArgs build the vector again.
void NtFreeCommandLineArgs(void) {
  if (gArgv == nullptr) return;
  for (int i = 0; i < gArgc; i++) std::free(gArgv[i]);
  std::free(gArgv);
  gArgv = nullptr;
  gArgc = 0;
}
