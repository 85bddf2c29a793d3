// IPv4 stand-ins for getaddrinfo, getnameinfo and gai_strerror (see
// ntaddr.h).
#include "krn/ntport/ntaddr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Doubling from 256 lands exactly on 512 * 1024, so Build's test against kLastBlock stops after at
// most eleven doublings.
constexpr size_t kFirstBlock = 256;
constexpr size_t kLastBlock = 512 * 1024;
constexpr size_t kAlign = 16;

// Rounds up to the next multiple of 16: 16 stays 16, 17 becomes 32.
size_t Align(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Maps a failed look-up's error to the result code; host_or_service_missing
// is what a plain "not found" gives.
int LookupFailure(int error) {
  switch (error) {
    case NT_WSAEINTR:
    case NT_WSAEINPROGRESS:
    case NT_WSATRY_AGAIN: return NT_EAI_AGAIN;
    case NT_WSANOTINITIALISED: return NT_EAI_INVAL;
    case NT_WSAHOST_NOT_FOUND:
    case NT_WSANO_DATA: return NT_EAI_NONAME;
    default: return NT_EAI_FAIL;
  }
}

// The addresses of the result, found before the block is laid out.
struct Found {
  // Borrowed, from the resolver's host entry or from singleList below. In the second case it
  // points into this very struct, so a copied Found would still refer to the original; pass it by
  // reference.
  const unsigned char *const *list;  // null-terminated, 4 bytes each
  unsigned char single[4];
  const unsigned char *singleList[2];
  int flags;
  const char *canonical;  // null: no canonical name
  char numericName[32];
};

size_t Count(const unsigned char *const *list) {
  size_t n = 0;
  while (list[n] != nullptr) n++;
  return n;
}

// Lays the records out in one block of 256 bytes, doubled while the result
// does not fit, up to 512 KiB.
int Build(const NT_ADDR_LOOKUPS *db, const Found &f, int socktype, uint16_t port_net,
          struct addrinfo **result) {
  size_t n = Count(f.list);
  if (n == 0) return NT_EAI_NONAME;  // a host entry without addresses
  size_t per = Align(sizeof(struct addrinfo)) + Align(sizeof(struct sockaddr_in));
  size_t name = f.canonical != nullptr ? strlen(f.canonical) + 1 : 0;
  size_t size = kFirstBlock;
  // The first test divides so that n * per cannot wrap. It does not depend on size, so a list too
  // long for the largest block runs up to the cap and fails there. With per at 64 and no name,
  // four addresses fill 256 bytes exactly and a fifth moves on to 512.
  while (n > (kLastBlock - name) / per || size < n * per + name) {
    if (size >= kLastBlock) return NT_EAI_MEMORY;
    size *= 2;
  }
  char *block = static_cast<char *>(db->alloc(size));
  if (block == nullptr) return NT_EAI_MEMORY;
  memset(block, 0, size);
  char *canonical = nullptr;
  if (f.canonical != nullptr) {
    // The name follows the last record; being plain characters, it needs no alignment.
    canonical = block + n * per;
    memcpy(canonical, f.canonical, name);
  }
  struct addrinfo *prev = nullptr;
  for (size_t i = 0; i < n; i++) {
    // Record i and its socket address share one slot of per bytes. The first slot is the start of
    // the block, which is what lets one free release the whole list.
    auto *ai = reinterpret_cast<struct addrinfo *>(block + i * per);
    auto *sa =
        reinterpret_cast<struct sockaddr_in *>(block + i * per + Align(sizeof(struct addrinfo)));
    sa->sin_family = AF_INET;
    sa->sin_port = port_net;
    memcpy(&sa->sin_addr, f.list[i], 4);
    ai->ai_flags = f.flags;
    ai->ai_family = AF_INET;
    ai->ai_socktype = socktype;
    ai->ai_protocol = 0;
    ai->ai_addrlen = sizeof(struct sockaddr_in);
    ai->ai_addr = reinterpret_cast<struct sockaddr *>(sa);
    ai->ai_canonname = canonical;
    ai->ai_next = nullptr;
    if (prev != nullptr) prev->ai_next = ai;
    prev = ai;
  }
  *result = reinterpret_cast<struct addrinfo *>(block);
  return NT_EAI_OK;
}

// Copies text into buffer of size bytes with its terminator; false when it
// does not fit.
bool Put(char *buffer, size_t size, const char *text) {
  size_t n = strlen(text);
  // n == size is refused too, as the terminator needs a byte: "abc" fits in 4, "abcd" does not.
  if (buffer == nullptr || n >= size) return false;
  memcpy(buffer, text, n + 1);
  return true;
}

}  // namespace

// Accepts exactly four decimal parts of 0 to 255, without asking the resolver. On false, address
// may already hold the leading parts.
bool NtEmuNumericHost(const char *node, unsigned char address[4]) {
  if (node == nullptr || strchr(node, '.') == nullptr || strchr(node, ':') != nullptr) return false;
  const char *p = node;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (*p != '.') return false;
      p++;
    }
    if (!IsDigit(*p)) return false;
    unsigned value = 0;
    while (IsDigit(*p)) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      // Checked after each digit, so value never exceeds 2559 and a long run of digits cannot
      // overflow it.
      if (value > 255) return false;
      p++;
    }
    address[part] = static_cast<unsigned char>(value);
  }
  return *p == 0;
}

// Digits only, so a sign, a blank or an empty string is refused; port is written only on success.
bool NtEmuDecimalPort(const char *service, unsigned short *port) {
  if (service == nullptr || !IsDigit(*service)) return false;
  unsigned value = 0;
  for (const char *p = service; *p != 0; p++) {
    if (!IsDigit(*p)) return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 65535) return false;
  }
  *port = static_cast<unsigned short>(value);
  return true;
}

// Prefers the official name, then the first suitable alias. The result points into h and lives no
// longer than it; null means no dotted name was found.
const char *NtEmuDottedName(const struct hostent *h) {
  if (h == nullptr) return nullptr;
  if (h->h_name != nullptr && strchr(h->h_name, '.') != nullptr) return h->h_name;
  for (char **a = h->h_aliases; a != nullptr && *a != nullptr; a++) {
    const char *dot = strchr(*a, '.');
    if (dot == nullptr) continue;
    const char *p = *a;
    while (p < dot && IsDigit(*p)) p++;
    if (p == dot && dot > *a) continue;  // a decimal number ending at the dot
    return *a;
  }
  return nullptr;
}

int NtEmuGetaddrinfo(const NT_ADDR_LOOKUPS *db, const char *node, const char *service,
                     const struct addrinfo *hints, struct addrinfo **result) {
  if (result == nullptr) return NT_EAI_INVAL;
  *result = nullptr;
  int flags = 0;
  if (hints != nullptr) {
    // Only ai_flags is taken from hints; these fields must be zero or null.
    if (hints->ai_addrlen != 0 || hints->ai_canonname != nullptr || hints->ai_addr != nullptr ||
        hints->ai_next != nullptr)
      return NT_EAI_INVAL;
    flags = hints->ai_flags;
  }
  if (node == nullptr && service == nullptr) return NT_EAI_NONAME;

  uint16_t port_net = 0;
  unsigned short port_host = 0;
  int socktype = 0;
  if (service != nullptr) {
    // Even "80" is looked up as a name first. Only a plain "not found" leads to the decimal
    // reading, which leaves socktype at 0 instead of SOCK_STREAM.
    struct servent *s = db->servByName(service, "tcp");
    if (s != nullptr) {
      port_net = static_cast<uint16_t>(s->s_port);
      port_host = ntohs(port_net);
      socktype = SOCK_STREAM;
    } else {
      int e = db->lastError();
      if (e != NT_WSAHOST_NOT_FOUND && e != NT_WSANO_DATA) return LookupFailure(e);
      if (!NtEmuDecimalPort(service, &port_host)) return NT_EAI_NONAME;
      port_net = htons(port_host);
    }
  }

  // Zeroing leaves list null, the sign further down that the address is in single, and supplies
  // the null that ends singleList.
  Found f{};
  if (node == nullptr) {
    if (flags & AI_CANONNAME) return NT_EAI_INVAL;
    static const unsigned char any[4] = {0, 0, 0, 0}, loopback[4] = {127, 0, 0, 1};
    memcpy(f.single, (flags & AI_PASSIVE) ? any : loopback, 4);
  } else if (flags & AI_NUMERICHOST) {
    if (!NtEmuNumericHost(node, f.single)) return NT_EAI_NONAME;
    f.flags = AI_NUMERICHOST;
    if (flags & AI_CANONNAME) {
      if (service != nullptr)
        snprintf(f.numericName, sizeof f.numericName, "%u.%u.%u.%u:%u", f.single[0], f.single[1],
                 f.single[2], f.single[3], port_host);
      else
        snprintf(f.numericName, sizeof f.numericName, "%u.%u.%u.%u", f.single[0], f.single[1],
                 f.single[2], f.single[3]);
      f.canonical = f.numericName;
    }
  } else {
    struct hostent *h = db->hostByName(node);
    if (h == nullptr) return LookupFailure(db->lastError());
    if (h->h_addrtype != AF_INET || h->h_length != 4 || h->h_addr_list == nullptr)
      return NT_EAI_NONAME;
    // List and name stay in the host entry until Build copies them. Make no other look-up in
    // between: resolver entries of this kind are reused by the next call.
    f.list = reinterpret_cast<const unsigned char *const *>(h->h_addr_list);
    if (flags & AI_CANONNAME) f.canonical = NtEmuDottedName(h);
  }
  if (f.list == nullptr) {
    f.singleList[0] = f.single;
    f.list = f.singleList;
  }
  return Build(db, f, socktype, port_net, result);
}

// One call frees records, addresses and name together, so pass only the list's head. The alloc of
// NT_ADDR_LOOKUPS must therefore return memory that free accepts.
void NtEmuFreeaddrinfo(struct addrinfo *result) { free(result); }

// Host and service are each optional, a null buffer skipping that part. Host is written first and
// stays filled if the service then fails.
int NtEmuGetnameinfo(const NT_ADDR_LOOKUPS *db, const struct sockaddr *address, int address_len,
                     char *host, size_t host_size, char *service, size_t service_size, int flags) {
  if (address == nullptr || address_len < static_cast<int>(sizeof(struct sockaddr_in)))
    return NT_EAI_INVAL;
  uint16_t port_net = 0;
  if (address->sa_family == AF_INET) {
    const auto *sa = reinterpret_cast<const struct sockaddr_in *>(address);
    port_net = sa->sin_port;
    if (host != nullptr) {
      struct hostent *h = nullptr;
      if (!(flags & NI_NUMERICHOST))
        h = db->hostByAddr(reinterpret_cast<const char *>(&sa->sin_addr), 4, AF_INET);
      if (h != nullptr) {
        const char *name = h->h_name;
        if (!(flags & NI_NOFQDN)) {
          const char *dotted = NtEmuDottedName(h);
          if (dotted != nullptr) name = dotted;
        }
        if (name == nullptr || !Put(host, host_size, name)) return NT_EAI_MEMORY;
      } else {
        // Also reached with NI_NUMERICHOST, which skips the look-up: both flags together give
        // NT_EAI_NONAME.
        if (flags & NI_NAMEREQD) return NT_EAI_NONAME;
        if (host_size < 16) return NT_EAI_MEMORY;
        const auto *b = reinterpret_cast<const unsigned char *>(&sa->sin_addr);
        snprintf(host, host_size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
      }
    }
  } else if (address->sa_family == AF_INET6) {
    if (address_len < static_cast<int>(sizeof(struct sockaddr_in6))) return NT_EAI_INVAL;
    const auto *sa6 = reinterpret_cast<const struct sockaddr_in6 *>(address);
    port_net = sa6->sin6_port;
    if (host != nullptr) {
      // IPv6 addresses are only written as numbers, so a required name cannot be given.
      if (flags & NI_NAMEREQD) return NT_EAI_NONAME;
      if (host_size < 46) return NT_EAI_MEMORY;
      const auto *b = reinterpret_cast<const unsigned char *>(&sa6->sin6_addr);
      unsigned g[8];
      // Joins two bytes in network order: 0x20 and 0x01 give 0x2001. Zero groups are not
      // shortened, so the loopback address reads 0:0:0:0:0:0:0:1, and the longest text is 39
      // characters.
      for (int i = 0; i < 8; i++) g[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
      snprintf(host, host_size, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6],
               g[7]);
    }
  } else {
    return NT_EAI_NONAME;
  }
  if (service != nullptr) {
    struct servent *s = nullptr;
    // The port goes in as stored, in network order; only the numeric text below converts it.
    if (!(flags & NI_NUMERICSERV)) s = db->servByPort(port_net, (flags & NI_DGRAM) ? "udp" : "tcp");
    if (s != nullptr) {
      if (s->s_name == nullptr || !Put(service, service_size, s->s_name)) return NT_EAI_MEMORY;
    } else {
      // Room for "65535" and its terminator.
      if (service_size < 6) return NT_EAI_MEMORY;
      snprintf(service, service_size, "%u", static_cast<unsigned>(ntohs(port_net)));
    }
  }
  return NT_EAI_OK;
}

// The texts are literals: callers must not free or change them. NT_EAI_OK has no case of its own
// and takes the default.
const char *NtEmuGaiStrerror(int code) {
  switch (code) {
    case NT_EAI_MEMORY: return "Not enough storage is available to process this command. ";
    case NT_EAI_INVAL: return "An invalid argument was supplied. ";
    case NT_EAI_SOCKTYPE:
      return "The support for the specified socket type does not exist in this address family. ";
    case NT_EAI_FAMILY: return "An address incompatible with the requested protocol was used. ";
    case NT_EAI_TYPE_NOT_FOUND: return "The specified class was not found. ";
    case NT_EAI_NONAME: return "No such host is known. ";
    case NT_EAI_AGAIN:
      return "This is usually a temporary error during hostname resolution and means that the local "
             "server did not receive a response from an authoritative server. ";
    case NT_EAI_FAIL: return "A non-recoverable error occurred during a database lookup. ";
    default: return "The operation completed successfully. ";
  }
}
