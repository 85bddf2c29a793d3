// The IPv4 address emulation's rules over a made-up database that the input
// fills: node, service, hints, the host entry (name, aliases, addresses),
// the look-up error and the buffer sizes of the name look-up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/ntport/ntaddr.h"

namespace {

// Hands out the fuzz bytes in order and never runs dry: past the end, Byte gives 0 and Text an
// empty string. An input of any length therefore yields a complete set-up, and a short one leaves
// the later choices at zero. It only borrows the buffer.
struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  // A text up to the next 0 byte (or the end).
  std::string Text() {
    std::string s;
    while (n > 0) {
      uint8_t c = Byte();
      if (c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
};

// The state behind the look-ups below, set again at the start of each run. host points at a local
// of that run, so nothing may use it afterwards.
int lookupError;
struct hostent *host;
bool hostFound;

struct servent *ServByName(const char *name, const char *) {
  static char http[] = "http";
  static struct servent s;
  if (strcmp(name, "http") != 0) return nullptr;
  s.s_name = http;
  s.s_port = htons(80);
  return &s;
}
struct servent *ServByPort(int port, const char *) {
  static char http[] = "http";
  static struct servent s;
  if (ntohs(static_cast<uint16_t>(port)) != 80) return nullptr;
  s.s_name = http;
  return &s;
}
struct hostent *HostByName(const char *) {
  return hostFound ? host : nullptr;
}
struct hostent *HostByAddr(const char *, int, int) {
  return hostFound ? host : nullptr;
}
int LastError() { return lookupError; }
void *Alloc(size_t n) { return malloc(n); }
const NT_ADDR_LOOKUPS kDb = {ServByName, ServByPort, HostByName, HostByAddr, LastError, Alloc};

const int kErrors[] = {NT_WSANO_DATA, NT_WSAHOST_NOT_FOUND, NT_WSATRY_AGAIN,
                       NT_WSAEINTR,   NT_WSANOTINITIALISED, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  // One bit per choice, except that 0x04 and 0x02 also serve as AI_ flags further down, so those
  // choices vary together.
  uint8_t mode = in.Byte();
  lookupError = kErrors[in.Byte() % (sizeof kErrors / sizeof kErrors[0])];
  hostFound = (mode & 0x80) != 0;
  std::string node = in.Text(), service = in.Text(), name = in.Text();
  std::vector<std::string> aliasTexts;
  for (int i = in.Byte() % 4; i > 0; i--) aliasTexts.push_back(in.Text());
  // Pointers are taken only once aliasTexts is complete, because growing that vector would move
  // short strings and leave the pointers dangling.
  std::vector<char *> aliases;
  for (auto &a : aliasTexts) aliases.push_back(a.data());
  aliases.push_back(nullptr);
  // Two bytes allow up to 255 * 8 + 255 = 2295 addresses, enough for long chains from a small
  // input.
  size_t count = static_cast<size_t>(in.Byte()) * 8 + in.Byte();
  std::vector<std::vector<char>> bytes(count, std::vector<char>(4));
  for (auto &b : bytes)
    for (char &c : b) c = static_cast<char>(in.Byte());
  std::vector<char *> addrs;
  for (auto &b : bytes) addrs.push_back(b.data());
  addrs.push_back(nullptr);
  struct hostent h {};
  h.h_name = (mode & 0x40) ? name.data() : nullptr;
  h.h_aliases = aliases.data();
  h.h_addrtype = (mode & 0x20) ? AF_INET6 : AF_INET;
  // Each address buffer holds 4 bytes even when 16 are claimed, so code that believed h_length
  // would read past the buffer, which an address sanitizer reports.
  h.h_length = (mode & 0x10) ? 16 : 4;
  h.h_addr_list = addrs.data();
  host = &h;

  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = mode & (AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST);
  struct addrinfo *ai = nullptr;
  int rc =
      NtEmuGetaddrinfo(&kDb, (mode & 0x08) ? nullptr : node.c_str(),
                       service.empty() && !(mode & 0x08) ? nullptr : service.c_str(), &hints, &ai);
  size_t seen = 0;
  for (struct addrinfo *a = ai; a != nullptr; a = a->ai_next) {
    seen++;
    // strlen also walks the name to its terminator, so a name that lacks one can show up here.
    if (a->ai_canonname != nullptr && strlen(a->ai_canonname) > 4096) abort();
    if (a->ai_addrlen != sizeof(struct sockaddr_in)) abort();
  }
  // Success must come with at least one address, since callers use the first entry unchecked.
  if (rc == 0 && seen == 0) abort();
  NtEmuFreeaddrinfo(ai);

  struct sockaddr_in6 sa;
  memset(&sa, 0, sizeof sa);
  // These 4 bytes land on the family and the port; the family is then overwritten, so only the
  // port stays arbitrary.
  memcpy(&sa, bytes.empty() ? "" : bytes[0].data(), bytes.empty() ? 0 : 4);
  sa.sin6_family = (mode & 0x04) ? AF_INET6 : AF_INET;
  // Lengths from 0 to 39 fall on both sides of the 28 bytes of a sockaddr_in6.
  int salen = (mode & 0x02) ? static_cast<int>(sizeof sa) : in.Byte() % 40;
  size_t hostSize = in.Byte(), servSize = in.Byte() % 16;
  std::vector<char> hostBuf(hostSize + 1, 'x'), servBuf(servSize + 1, 'x');
  NtEmuGetnameinfo(&kDb, reinterpret_cast<struct sockaddr *>(&sa), salen,
                   hostSize ? hostBuf.data() : nullptr, hostSize,
                   servSize ? servBuf.data() : nullptr, servSize, in.Byte());
  NtEmuGaiStrerror(rc);
  return 0;
}
