// Reentrant forms of the classic host and service look-ups over the
// platform's resolver (the same calls in both builds; Windows declares them
// in its sockets header and wants its sockets library started first).
#ifdef _WIN32
#include <winsock2.h>
typedef int ux_addr_len;
#else
#include <netdb.h>
#include <sys/socket.h>
typedef socklen_t ux_addr_len;
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "krn/uxport/port.h"
#include "krn/uxport/portp.h"

namespace {

// Serialises the use of gethostbyname's static result.
std::mutex gethostby_mutex;

// Carves aligned pieces out of the caller's buffer.
struct Carver {
  char *next;
  size_t left;

  char *Take(size_t n, size_t align) {
    uintptr_t at = reinterpret_cast<uintptr_t>(next);
    size_t pad = (align - at % align) % align;
    if (pad > left || n > left - pad) return nullptr;
    char *p = next + pad;
    next = p + n;
    left -= pad + n;
    return p;
  }
};

size_t CountList(char **list) {
  size_t n = 0;
  while (list != nullptr && list[n] != nullptr) ++n;
  return n;
}

}  // namespace

struct hostent *UxGethostbyname_r(const char *name, struct hostent *result, char *buffer,
                                  int buflen, int *h_errnop) {
  UxPNetStart();
  std::lock_guard<std::mutex> guard(gethostby_mutex);
  struct hostent *h = ::gethostbyname(name);
  // A successful look-up leaves h_errno as an earlier failure set it (the
  // resolver tries several sources), so success is reported as 0.
  if (h_errnop != nullptr) *h_errnop = h != nullptr ? 0 : h_errno;
  if (h == nullptr || buffer == nullptr || h_errnop == nullptr || result == nullptr || buflen <= 0)
    return nullptr;

  *result = *h;
  Carver c{buffer, static_cast<size_t>(buflen)};

  size_t name_len = std::strlen(h->h_name) + 1;
  char *n = c.Take(name_len, 1);
  if (n == nullptr) return nullptr;
  std::memcpy(n, h->h_name, name_len);
  result->h_name = n;

  size_t aliases = CountList(h->h_aliases);
  char **alias_ptrs =
      reinterpret_cast<char **>(c.Take((aliases + 1) * sizeof(char *), alignof(char *)));
  if (alias_ptrs == nullptr) return nullptr;
  for (size_t i = 0; i < aliases; ++i) {
    size_t len = std::strlen(h->h_aliases[i]) + 1;
    char *a = c.Take(len, 1);
    if (a == nullptr) return nullptr;
    std::memcpy(a, h->h_aliases[i], len);
    alias_ptrs[i] = a;
  }
  alias_ptrs[aliases] = nullptr;
  result->h_aliases = alias_ptrs;

  size_t addrs = CountList(h->h_addr_list);
  size_t addr_len = h->h_length > 0 ? static_cast<size_t>(h->h_length) : 0;
  char **addr_ptrs =
      reinterpret_cast<char **>(c.Take((addrs + 1) * sizeof(char *), alignof(char *)));
  if (addr_ptrs == nullptr) return nullptr;
  for (size_t i = 0; i < addrs; ++i) {
    // Addresses are read as in_addr / in6_addr, so they get that alignment.
    char *a = c.Take(addr_len, alignof(uint32_t));
    if (a == nullptr) return nullptr;
    std::memcpy(a, h->h_addr_list[i], addr_len);
    addr_ptrs[i] = a;
  }
  addr_ptrs[addrs] = nullptr;
  result->h_addr_list = addr_ptrs;
  return result;
}

struct servent *UxGetservent_r() {
  return UxPGetservent();
}

struct servent *UxGetservbyport_r(int port, const char *proto) {
  UxPNetStart();
  return ::getservbyport(port, proto);
}

struct servent *UxGetservbyname_r(const char *name, const char *proto) {
  UxPNetStart();
  return ::getservbyname(name, proto);
}

struct hostent *UxGethostent_r() {
  return UxPGethostent();
}

struct hostent *UxGethostbyaddr_r(const void *addr, int len, int type) {
  UxPNetStart();
  return ::gethostbyaddr(static_cast<const char *>(addr), static_cast<ux_addr_len>(len), type);
}
