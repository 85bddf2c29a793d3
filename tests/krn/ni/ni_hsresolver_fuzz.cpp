// Resolver answers from outside through the resolver seam: address lists of
// any family, address length and count, canonical names and names of any
// length, taken apart by the platform layer's own code and fed to both
// host caches and the service cache in every mode. Nothing may read past
// an answer, write past a buffer, or keep a name the rows cannot hold; a
// protocol-restricted look-up answers only in its family.
#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/nihs.h"

namespace {

// A cursor over the input bytes, shared by the main loop and the resolver callbacks: what a
// callback consumes shifts every later choice. Once the bytes run out, Byte() yields 0 and Text()
// an empty string, so a started operation can still finish.
struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Text(size_t max) {
    size_t len = Byte() % (max + 1);
    if (len > n) len = n;
    std::string s(reinterpret_cast<const char *>(p), len);
    // The cursor moves over all len bytes even when a NUL shortens the result: five bytes "ab",
    // NUL, "cd" return "ab" and are all used up.
    p += len;
    n -= len;
    return s.c_str();  // up to a NUL, as the system hands texts over
  }
};

// Global because the resolver's function signatures have no parameter for a context of the caller.
Input g_in{nullptr, 0};

// An addrinfo list as the system could hand it back, from the input.
struct AnswerList {
  std::vector<addrinfo> entries;
  std::vector<std::vector<uint8_t>> addrs;
  std::string canon;
  explicit AnswerList(Input &in) {
    const int count = in.Byte() % 70;
    canon = in.Text(200);
    // Both vectors get their final size before the loop, since ai_next and ai_addr point into them
    // and a later reallocation would leave those pointers dangling.
    entries.resize(static_cast<size_t>(count));
    addrs.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const uint8_t kind = in.Byte();
      // Multiples of 4 give AF_UNIX, odd values AF_INET and the other even ones AF_INET6: 8, 5 and
      // 6 in that order.
      const int family = kind % 4 == 0 ? AF_UNIX : kind % 2 ? AF_INET : AF_INET6;
      size_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (kind & 0x80) len = in.Byte() % 40;  // a length that may not hold the address
      addrs[i].assign(len + 1, 0);
      for (size_t b = 0; b < len; ++b) addrs[i][b] = in.Byte();
      // Overwrites the first two input bytes so that the address agrees with ai_family. A length
      // below 2 has no room for the family, and the entry then gets a null ai_addr.
      if (len >= 2) memcpy(addrs[i].data(), &family, 2);  // sa_family (little-endian)
      addrinfo &e = entries[i];
      memset(&e, 0, sizeof e);
      e.ai_family = family;
      e.ai_socktype = SOCK_RAW;
      e.ai_addrlen = static_cast<socklen_t>(len);
      e.ai_addr = len >= 2 ? reinterpret_cast<sockaddr *>(addrs[i].data()) : nullptr;
      e.ai_next = i + 1 < count ? &entries[i + 1] : nullptr;
      if (i == 0 && !canon.empty()) e.ai_canonname = canon.data();
    }
  }
  const addrinfo *head() const { return entries.empty() ? nullptr : &entries[0]; }
};

// Multiples of 5 fail without an address list, and bit 0x10 picks the error: 20 gives
// NIEHOST_UNKNOWN, 5 gives NIEINTERN. Any other value builds a list and lets the platform code
// take it apart.
int ByName(const ZOR_UC *, unsigned char ipv4Only, unsigned char, NI_NODEADDR *addrs,
           unsigned *pCount, ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc) {
  const uint8_t how = g_in.Byte();
  if (how % 5 == 0) {
    *pCount = 0;
    if (canonical != nullptr && canonicalLen > 0) canonical[0] = 0;
    return how & 0x10 ? NIEHOST_UNKNOWN : NIEINTERN;
  }
  AnswerList answer(g_in);
  const int rc =
      NiPHostListFromAddrInfo(answer.head(), addrs, pCount, canonical, canonicalLen, ppTrc);
  if (canonical != nullptr && canonicalLen > 0 && strlen(canonical) >= canonicalLen) abort();
  if (ipv4Only && rc == 0)  // the system honours the family it was asked for
    for (unsigned i = 0; i < *pCount; ++i)
      if (!NI_IS_ADDR_IPv4(&addrs[i])) addrs[i] = NiTransIPv4ToNode(0x0100007F);
  return rc;
}

int ByAddr(const NI_NODEADDR *, unsigned char, ZOR_UC *buffer, unsigned size,
           DPTRC_HDL_VAR *ppTrc) {
  const uint8_t how = g_in.Byte();
  if (how % 4 == 0) return NIEHOST_UNKNOWN;
  const std::string name = g_in.Text(120);
  const int rc = NiPNameFromSystem(name.c_str(), "NiPGetHostByAddr", buffer, size, ppTrc);
  // A name reported as success must fit the buffer together with its terminator.
  if (rc == 0 && strlen(buffer) >= size) abort();
  return rc;
}

int ServByName(const ZOR_UC *, uint16_t *pNetPort, DPTRC_HDL_VAR *) {
  const uint8_t how = g_in.Byte();
  if (how % 3 == 0) return NIESERV_UNKNOWN;
  *pNetPort = static_cast<uint16_t>(g_in.Byte() << 8 | g_in.Byte());
  return 0;
}

int ServByPort(uint16_t, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *ppTrc) {
  const uint8_t how = g_in.Byte();
  if (how % 3 == 0) return NIESERV_UNKNOWN;
  const std::string name = g_in.Text(60);
  return NiPNameFromSystem(name.c_str(), "NiPGetServByPort", buffer, size, ppTrc);
}

const NI_RESOLVER kInputResolver = {ByName, ByAddr, ServByName, ServByPort};

// Walks the listing line by line and aborts on an overlong line, or when the reported length is
// not the text plus its terminating NUL. A failed listing is not judged.
void CheckListing() {
  ZOR_UC *data = nullptr;
  int len = 0;
  if (NiHSBufGetAll(&data, &len) != 0) return;
  // Every record line holds at most the fields the rows can carry.
  for (const char *line = data; *line != 0;) {
    const char *end = strchr(line, '\n');
    if (end == nullptr) break;
    if (end - line > 186) abort();
    line = end + 1;
  }
  if (static_cast<size_t>(len) != strlen(data) + 1) abort();
  free(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ct_level = 0;
  g_in = Input{data, size};
  // The static initializer installs the resolver once per process, at the first input; it stays in
  // place for all later ones.
  static bool once = [] {
    NiISetResolver(&kInputResolver);
    return true;
  }();
  (void)once;
  const int proto = g_in.Byte() & 1 ? NI_PROTO_FAM_IPv4 : NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
  // The old caches go before the protocol changes, so each input starts with fresh ones of its own
  // kind and does not depend on rows of the input before.
  NiIHSBufRelease();
  NI_USE_IP_PROTO = proto;
  // One to eight rows are few enough for the varied names and addresses below to compete for
  // space.
  if (NiIHSBufInit(1 + g_in.Byte() % 8, 0, 600, 600, 0, 600, 600) != 0) abort();
  static const char *const kNames[] = {"a", "b.example", "c", "0x", ""};
  // Each round takes at least the op byte, so the loop ends with the input.
  while (g_in.n > 0) {
    // One byte drives three choices. For 0x25 (37), mode is 37 % 3 = 1, protocol is 9 % 4 * 2 = 2,
    // and the high part 2 selects the host name look-up.
    const uint8_t op = g_in.Byte();
    const unsigned mode = op % 3;
    const int protocol = (op >> 2) % 4 * 2 % 8;  // 0, 2, 4, 6
    NI_NODEADDR a;
    ZOR_UC buf[80];
    uint16_t port;
    switch ((op >> 4) % 6) {
      case 0: {
        const char *name = kNames[g_in.Byte() % 5];
        const int rc = NiIGetNodeAddr(name, protocol, &a, mode, nullptr);
        // Only requests for a single family are checked; the values 0 and 6 may be answered in
        // either one.
        if (rc == 0 && protocol == NI_PROTO_FAM_IPv4 && !NI_IS_ADDR_IPv4(&a)) abort();
        if (rc == 0 && protocol == NI_PROTO_FAM_IPv6 && NI_IS_ADDR_IPv4(&a)) abort();
        break;
      }
      case 1: {
        const std::string name = g_in.Text(90);
        NiIGetNodeAddr(name.c_str(), protocol, &a, mode, nullptr);
        break;
      }
      case 2: {
        uint8_t raw[16] = {0};
        const bool v4 = g_in.Byte() & 1;
        if (v4) {
          // The IPv4-mapped form, ::ffff:N.1.0.0 with N from the input; the other branch makes
          // 2000::N. With one variable byte each, addresses repeat, so later look-ups can meet
          // cached rows.
          raw[10] = raw[11] = 0xFF;
          raw[12] = g_in.Byte();
          raw[13] = 1;
        } else {
          raw[0] = 0x20;
          raw[15] = g_in.Byte();
        }
        NI_NODEADDR k = NiTransRawToNode(raw);
        // From 1 to 80 bytes, so the smallest buffer has room for the terminator alone.
        const unsigned room = 1 + g_in.Byte() % sizeof buf;
        const int rc = NiIGetHostName(&k, buf, room, g_in.Byte() & 1, mode, nullptr);
        if (rc == 0 && strlen(buf) >= room) abort();
        break;
      }
      case 3: {
        const std::string name = g_in.Text(40);
        NiIGetServNo(name.empty() ? "x" : name.c_str(), &port, mode, nullptr);
        break;
      }
      case 4: {
        const unsigned room = NI_SERVNO_STR_LEN + g_in.Byte() % 30;
        const int rc = NiIGetServName(static_cast<uint16_t>(g_in.Byte()), buf, room, mode, nullptr);
        if (rc == 0 && strlen(buf) >= room) abort();
        break;
      }
      case 5:
        switch (g_in.Byte() % 4) {
          case 0: NiIHSBufFlush(); break;
          case 1: NiISetHSBufIndexSize(g_in.Byte() % 6); break;
          // Timeouts of 0 to 2, with 1, 2 or 4 as the second argument.
          case 2: NiISetHBufTimeout(g_in.Byte() % 3, 1u << (g_in.Byte() % 3)); break;
          case 3: CheckListing(); break;
        }
        break;
    }
  }
  // Checks the final state of the caches even when no operation asked for a listing.
  CheckListing();
  return 0;
}
