// The IPv4 address emulation's rules against a small made-up database, on
// Linux and under wine alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/ntport/ntaddr.h"

namespace {

// The made-up database: service "http" is 80/tcp and "domain" 53/udp; hosts
// are set per test.
struct FakeDb {
  // One error for every failed look-up, whichever function failed; a test sets it before the call.
  static inline int error = NT_WSANO_DATA;
  // Borrowed from a Host in the running test, which must outlive the calls that use it.
  static inline struct hostent *host = nullptr;
  static inline bool failAlloc = false;
  // The protocol of the latest look-up by port, so that a test can see which one the emulation
  // asked for. SetUp does not clear it.
  static inline std::string lastProto;

  // The entry is static, as with the system's own call, and its port is in network byte order. The
  // protocol plays no part here.
  static struct servent *ServByName(const char *name, const char *proto) {
    static char http[] = "http";
    static struct servent s;
    if (strcmp(name, "http") != 0) return nullptr;
    s.s_name = http;
    s.s_port = htons(80);
    return &s;
  }
  // Port and protocol must both match: 53 with "tcp" finds nothing, which is how a test can tell
  // that NI_DGRAM changed the question.
  static struct servent *ServByPort(int port, const char *proto) {
    static char domain[] = "domain", http[] = "http";
    static struct servent s;
    lastProto = proto;
    if (ntohs(static_cast<uint16_t>(port)) == 53 && strcmp(proto, "udp") == 0)
      s.s_name = domain;
    else if (ntohs(static_cast<uint16_t>(port)) == 80 && strcmp(proto, "tcp") == 0)
      s.s_name = http;
    else
      return nullptr;
    return &s;
  }
  static struct hostent *HostByName(const char *) { return host; }
  static struct hostent *HostByAddr(const char *, int, int) { return host; }
  static int LastError() { return error; }
  static void *Alloc(size_t n) { return failAlloc ? nullptr : malloc(n); }
};
const NT_ADDR_LOOKUPS kDb = {FakeDb::ServByName, FakeDb::ServByPort, FakeDb::HostByName,
                             FakeDb::HostByAddr, FakeDb::LastError,  FakeDb::Alloc};

// A host entry with the given name, aliases and IPv4 addresses.
struct Host {
  // The entry h points into these vectors, so a Host must stay where it was built: a copy's h
  // would still point into the original.
  std::vector<std::string> texts;
  std::vector<char *> aliases;
  std::vector<std::vector<unsigned char>> bytes;
  std::vector<char *> addrs;
  struct hostent h {};
  Host(const char *name, std::vector<std::string> alias_list,
       std::vector<std::vector<unsigned char>> list)
      : texts(std::move(alias_list)), bytes(std::move(list)) {
    // The name goes in last, before any pointer is taken, as a later push_back could move the
    // strings. With aliases a and b and the name n, texts is a, b, n; the loop stops one short, so
    // aliases becomes a, b, null and h_name is n.
    texts.push_back(name);
    for (size_t i = 0; i + 1 < texts.size(); i++) aliases.push_back(texts[i].data());
    aliases.push_back(nullptr);
    for (auto &b : bytes) addrs.push_back(reinterpret_cast<char *>(b.data()));
    addrs.push_back(nullptr);
    h.h_name = texts.back().data();
    h.h_aliases = aliases.data();
    h.h_addrtype = AF_INET;
    // Each address row must therefore supply 4 bytes.
    h.h_length = 4;
    h.h_addr_list = addrs.data();
  }
};

// Owns the chain of one successful call and frees it at the end of the scope, also when an
// assertion leaves the test early. ai starts as null, so a failed call leaves nothing to free. Do
// not copy a Result: both copies would free the same chain.
struct Result {
  int rc;
  struct addrinfo *ai = nullptr;
  ~Result() { NtEmuFreeaddrinfo(ai); }
};

// Everything but the flags is zero, because the emulation refuses hints with an address or a
// length set.
struct addrinfo Hints(int flags) {
  struct addrinfo h;
  memset(&h, 0, sizeof h);
  h.ai_flags = flags;
  return h;
}

std::string Dotted(const struct addrinfo *ai) {
  const auto *sa = reinterpret_cast<const struct sockaddr_in *>(ai->ai_addr);
  const auto *b = reinterpret_cast<const unsigned char *>(&sa->sin_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]) + ":" + std::to_string(ntohs(sa->sin_port));
}

// The database is static and shared by the tests, so each one starts from a reset; otherwise host
// could still point at a Host destroyed with an earlier test.
class NtAddr : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDb::error = NT_WSANO_DATA;
    FakeDb::host = nullptr;
    FakeDb::failAlloc = false;
  }
};

TEST_F(NtAddr, NumericHostWithPortAndCanonicalName) {
  struct addrinfo h = Hints(AI_NUMERICHOST | AI_CANONNAME);
  Result r;
  r.rc = NtEmuGetaddrinfo(&kDb, "10.1.2.3", "80", &h, &r.ai);
  ASSERT_EQ(r.rc, 0);
  // For a numeric host the canonical name carries the port too.
  EXPECT_STREQ(r.ai->ai_canonname, "10.1.2.3:80");
  // AI_CANONNAME is not handed back, while AI_NUMERICHOST is.
  EXPECT_EQ(r.ai->ai_flags, AI_NUMERICHOST);
  EXPECT_EQ(r.ai->ai_family, AF_INET);
  EXPECT_EQ(r.ai->ai_socktype, 0) << "a decimal service has no socket type";
  EXPECT_EQ(r.ai->ai_addrlen, 16u);
  EXPECT_EQ(Dotted(r.ai), "10.1.2.3:80");
  EXPECT_EQ(r.ai->ai_next, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.ai->ai_addr) % 16, 0u);
}

TEST_F(NtAddr, ServicesAndTheirErrors) {
  // A decimal service is tried in the database first, and the error of that failed look-up decides
  // what follows. "No data" and "host not found" let the text be read as a number, so "80" works;
  // after NT_WSAEINTR the same "80" ends in NT_EAI_AGAIN. The number must fill the whole text and
  // fit 16 bits: 65535 passes, 65536 does not. The row of twenty nines would overflow even 64
  // bits.
  struct Case {
    const char *service;
    int error;  // of the failed database look-up
    int rc, port, socktype;
  } cases[] = {
      {"http", 0, 0, 80, SOCK_STREAM},
      {"80", NT_WSANO_DATA, 0, 80, 0},
      {"65535", NT_WSAHOST_NOT_FOUND, 0, 65535, 0},
      {"65536", NT_WSANO_DATA, NT_EAI_NONAME, 0, 0},
      {"8o", NT_WSANO_DATA, NT_EAI_NONAME, 0, 0},
      {"-1", NT_WSANO_DATA, NT_EAI_NONAME, 0, 0},
      {"", NT_WSANO_DATA, NT_EAI_NONAME, 0, 0},
      {"99999999999999999999", NT_WSANO_DATA, NT_EAI_NONAME, 0, 0},
      {"80", NT_WSAEINTR, NT_EAI_AGAIN, 0, 0},
      {"80", NT_WSAEINPROGRESS, NT_EAI_AGAIN, 0, 0},
      {"80", NT_WSATRY_AGAIN, NT_EAI_AGAIN, 0, 0},
      {"80", NT_WSANOTINITIALISED, NT_EAI_INVAL, 0, 0},
      {"80", 12345, NT_EAI_FAIL, 0, 0},
  };
  for (const Case &c : cases) {
    FakeDb::error = c.error;
    Result r;
    r.rc = NtEmuGetaddrinfo(&kDb, nullptr, c.service, nullptr, &r.ai);
    EXPECT_EQ(r.rc, c.rc) << c.service << " " << c.error;
    if (r.rc != 0) {
      EXPECT_EQ(r.ai, nullptr);
      continue;
    }
    // With no node and no AI_PASSIVE the address is loopback.
    EXPECT_EQ(Dotted(r.ai), "127.0.0.1:" + std::to_string(c.port)) << c.service;
    EXPECT_EQ(r.ai->ai_socktype, c.socktype) << c.service;
  }
}

TEST_F(NtAddr, HintsAndMissingArguments) {
  // One Result serves all the calls because only the last succeeds; a second success would
  // overwrite ai and leak the first chain.
  Result r;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, nullptr, nullptr, nullptr, &r.ai), NT_EAI_NONAME);
  struct addrinfo h = Hints(0);
  struct sockaddr_in sa {};
  h.ai_addr = reinterpret_cast<struct sockaddr *>(&sa);
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "1.2.3.4", nullptr, &h, &r.ai), NT_EAI_INVAL);
  h = Hints(0);
  h.ai_addrlen = 16;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "1.2.3.4", nullptr, &h, &r.ai), NT_EAI_INVAL);
  h = Hints(AI_CANONNAME);
  // A canonical name needs a node to name.
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, nullptr, "80", &h, &r.ai), NT_EAI_INVAL);
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "1.2.3.4", nullptr, nullptr, nullptr), NT_EAI_INVAL);
  h = Hints(AI_PASSIVE);
  ASSERT_EQ(NtEmuGetaddrinfo(&kDb, nullptr, "80", &h, &r.ai), 0);
  // AI_PASSIVE turns the missing node into the wildcard address, fit for bind, in place of
  // loopback.
  EXPECT_EQ(Dotted(r.ai), "0.0.0.0:80");
}

TEST_F(NtAddr, NumericHostRule) {
  // Exactly four decimal parts up to 255 must make up the whole text: a trailing blank or a port
  // spoils it, while leading zeros do not. The flag forbids a fallback to the host database, so a
  // refusal is final.
  struct Case {
    const char *node;
    bool ok;
  } cases[] = {{"1.2.3.4", true},
               {"255.255.255.255", true},
               {"001.02.3.0", true},
               {"1.2.3", false},
               {"1.2.3.4.5", false},
               {"256.1.1.1", false},
               {"1.2.3.4 ", false},
               {"1..3.4", false},
               {"::1", false},
               {"1.2.3.4:80", false},
               {"localhost", false},
               {"", false},
               {"99999999999.1.1.1", false}};
  for (const Case &c : cases) {
    struct addrinfo h = Hints(AI_NUMERICHOST);
    Result r;
    r.rc = NtEmuGetaddrinfo(&kDb, c.node, nullptr, &h, &r.ai);
    EXPECT_EQ(r.rc, c.ok ? 0 : NT_EAI_NONAME) << c.node;
  }
  // "1.2.3" without the numeric flag goes to the host database.
  Host h3("short", {}, {{1, 2, 0, 3}});
  FakeDb::host = &h3.h;
  Result r;
  ASSERT_EQ(NtEmuGetaddrinfo(&kDb, "1.2.3", nullptr, nullptr, &r.ai), 0);
  EXPECT_EQ(Dotted(r.ai), "1.2.0.3:0");
}

TEST_F(NtAddr, HostEntriesBecomeAChainWithOneCanonicalName) {
  // The expected name is neither the entry's own, which has no dot, nor the first alias, which has
  // one but starts with a digit. "db1.example.org" is the first to pass, and "other.example" comes
  // too late.
  Host h("db1", {"1234.example", "db1.example.org", "other.example"},
         {{10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}});
  FakeDb::host = &h.h;
  struct addrinfo hints = Hints(AI_CANONNAME);
  Result r;
  ASSERT_EQ(NtEmuGetaddrinfo(&kDb, "db1", "http", &hints, &r.ai), 0);
  std::vector<std::string> got;
  for (struct addrinfo *a = r.ai; a != nullptr; a = a->ai_next) {
    got.push_back(Dotted(a));
    EXPECT_STREQ(a->ai_canonname, "db1.example.org");
    // All entries point at the same text, so no entry's name may be freed or changed on its own.
    EXPECT_EQ(a->ai_canonname, r.ai->ai_canonname) << "one shared name";
    EXPECT_EQ(a->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"}));

  Host undotted("db1", {"1234.example"}, {{10, 0, 0, 1}});
  FakeDb::host = &undotted.h;
  Result r2;
  ASSERT_EQ(NtEmuGetaddrinfo(&kDb, "db1", nullptr, &hints, &r2.ai), 0);
  // The call succeeds without a canonical name when no candidate fits, so a caller that asked for
  // one must still check for null.
  EXPECT_EQ(r2.ai->ai_canonname, nullptr);
}

TEST_F(NtAddr, UnusableHostEntriesAndLookupFailures) {
  Host empty("e.example", {}, {});
  FakeDb::host = &empty.h;
  Result r;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "e", nullptr, nullptr, &r.ai), NT_EAI_NONAME) << "no addresses";
  Host six("v6.example", {}, {{1, 2, 3, 4}});
  six.h.h_addrtype = AF_INET6;
  FakeDb::host = &six.h;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "v6", nullptr, nullptr, &r.ai), NT_EAI_NONAME);
  six.h.h_addrtype = AF_INET;
  // Family and length are checked separately: AF_INET with 16-byte addresses is refused as well.
  six.h.h_length = 16;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "v6", nullptr, nullptr, &r.ai), NT_EAI_NONAME);
  // From here the look-up itself fails, and the database's error picks the result.
  FakeDb::host = nullptr;
  FakeDb::error = NT_WSATRY_AGAIN;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "x", nullptr, nullptr, &r.ai), NT_EAI_AGAIN);
  FakeDb::error = NT_WSAHOST_NOT_FOUND;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "x", nullptr, nullptr, &r.ai), NT_EAI_NONAME);
  EXPECT_EQ(r.ai, nullptr);
}

TEST_F(NtAddr, BlockGrowsToItsLimitAndAFailedAllocationIsReported) {
  // Distinct addresses built from the index: 4999 is 19 * 256 + 135 and gives 10.19.135.1.
  std::vector<std::vector<unsigned char>> many(5000);
  for (size_t i = 0; i < many.size(); i++)
    many[i] = {10, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i), 1};
  Host big("big.example", {}, many);
  FakeDb::host = &big.h;
  Result r;
  ASSERT_EQ(NtEmuGetaddrinfo(&kDb, "big", nullptr, nullptr, &r.ai), 0);
  size_t n = 0;
  for (struct addrinfo *a = r.ai; a != nullptr; a = a->ai_next) n++;
  EXPECT_EQ(n, 5000u);
  // On 64-bit Linux an entry takes at least 48 bytes of addrinfo and 16 of address. 5000 of them
  // need about 320000 bytes and fit under 524288; 20000 need about 1280000 and do not.
  big.bytes.resize(20000, {1, 1, 1, 1});
  Host huge("huge.example", {}, big.bytes);
  FakeDb::host = &huge.h;
  Result r2;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "huge", nullptr, nullptr, &r2.ai), NT_EAI_MEMORY)
      << "over 512 KiB";
  // A dotted address keeps the result small, so the failing allocator alone causes this error.
  FakeDb::failAlloc = true;
  Result r3;
  EXPECT_EQ(NtEmuGetaddrinfo(&kDb, "1.2.3.4", nullptr, nullptr, &r3.ai), NT_EAI_MEMORY);
  EXPECT_EQ(r3.ai, nullptr);
}

// Takes the address bytes in written order, which is network order, and swaps only the port.
struct sockaddr_in V4(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                      int port) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  unsigned char bytes[4] = {a, b, c, d};
  memcpy(&sa.sin_addr, bytes, 4);
  return sa;
}

// Takes a void pointer so that IPv4 and IPv6 addresses, and null, pass without a cast at each
// call.
int NameInfo(const void *sa, int len, char *host, size_t hs, char *serv, size_t ss, int flags) {
  return NtEmuGetnameinfo(&kDb, static_cast<const struct sockaddr *>(sa), len, host, hs, serv, ss,
                          flags);
}

TEST_F(NtAddr, NameLookupOfIpv4) {
  struct sockaddr_in sa = V4(10, 0, 0, 1, 80);
  char host[64], serv[16];
  Host h("db1", {"db1.example.org"}, {{10, 0, 0, 1}});
  FakeDb::host = &h.h;
  ASSERT_EQ(NameInfo(&sa, sizeof sa, host, sizeof host, serv, sizeof serv, 0), 0);
  // The entry's own name has no dot, so the dotted alias is preferred, as for the canonical name.
  EXPECT_STREQ(host, "db1.example.org");
  EXPECT_STREQ(serv, "http");
  EXPECT_EQ(FakeDb::lastProto, "tcp");
  ASSERT_EQ(NameInfo(&sa, sizeof sa, host, sizeof host, nullptr, 0, NI_NOFQDN), 0);
  EXPECT_STREQ(host, "db1");
  // "db1.example.org" has 15 characters, so 16 bytes is the smallest buffer that works.
  EXPECT_EQ(NameInfo(&sa, sizeof sa, host, 15, nullptr, 0, 0), NT_EAI_MEMORY)
      << "name and terminator";
  EXPECT_EQ(NameInfo(&sa, sizeof sa, host, 16, nullptr, 0, 0), 0);
  EXPECT_EQ(NameInfo(&sa, sizeof sa, host, sizeof host, serv, 4, 0), NT_EAI_MEMORY);

  FakeDb::host = nullptr;
  EXPECT_EQ(NameInfo(&sa, sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD), NT_EAI_NONAME);
  EXPECT_EQ(NameInfo(&sa, sizeof sa, host, 15, nullptr, 0, 0), NT_EAI_MEMORY);
  ASSERT_EQ(NameInfo(&sa, sizeof sa, host, 16, nullptr, 0, 0), 0);
  EXPECT_STREQ(host, "10.0.0.1");
  struct sockaddr_in dns = V4(10, 0, 0, 1, 53);
  // The database knows port 53 for udp only, so the name appears only if NI_DGRAM switches the
  // protocol.
  ASSERT_EQ(NameInfo(&dns, sizeof dns, nullptr, 0, serv, sizeof serv, NI_DGRAM), 0);
  EXPECT_STREQ(serv, "domain");
  ASSERT_EQ(NameInfo(&dns, sizeof dns, nullptr, 0, serv, sizeof serv, NI_NUMERICSERV), 0);
  EXPECT_STREQ(serv, "53");
  struct sockaddr_in high = V4(10, 0, 0, 1, 65535);
  // Five digits and a terminator need 6 bytes.
  EXPECT_EQ(NameInfo(&high, sizeof high, nullptr, 0, serv, 5, 0), NT_EAI_MEMORY);
  ASSERT_EQ(NameInfo(&high, sizeof high, nullptr, 0, serv, 6, 0), 0);
  EXPECT_STREQ(serv, "65535");
}

TEST_F(NtAddr, NameLookupOfIpv6AndOtherFamilies) {
  struct sockaddr_in6 sa6;
  memset(&sa6, 0, sizeof sa6);
  sa6.sin6_family = AF_INET6;
  unsigned char a[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                         0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e};
  memcpy(&sa6.sin6_addr, a, 16);
  char host[64];
  // The text below has 29 characters, but as with IPv4 the buffer must hold the longest possible
  // form, 46 bytes with its terminator.
  EXPECT_EQ(NameInfo(&sa6, sizeof sa6, host, 45, nullptr, 0, 0), NT_EAI_MEMORY);
  ASSERT_EQ(NameInfo(&sa6, sizeof sa6, host, 46, nullptr, 0, 0), 0);
  // Each pair of bytes becomes one hex group without leading zeros, so 02 1a gives 21a. Runs of
  // zero groups are written out, not shortened to "::", which matters to anyone comparing these
  // texts with inet_ntop's.
  EXPECT_STREQ(host, "fe80:0:0:0:21a:2bff:fe3c:4d5e");
  // A numeric text does not satisfy NI_NAMEREQD.
  EXPECT_EQ(NameInfo(&sa6, sizeof sa6, host, 46, nullptr, 0, NI_NAMEREQD), NT_EAI_NONAME);
  // 16 bytes suffice for an IPv4 address but not for the 28 of a sockaddr_in6.
  EXPECT_EQ(NameInfo(&sa6, 16, host, 46, nullptr, 0, 0), NT_EAI_INVAL)
      << "address shorter than its family";
  struct sockaddr_in other = V4(1, 2, 3, 4, 5);
  other.sin_family = 1;
  EXPECT_EQ(NameInfo(&other, sizeof other, host, sizeof host, nullptr, 0, 0), NT_EAI_NONAME);
  EXPECT_EQ(NameInfo(nullptr, 16, host, sizeof host, nullptr, 0, 0), NT_EAI_INVAL);
  // The same unknown family gave NT_EAI_NONAME at full length, so the length is checked before the
  // family.
  EXPECT_EQ(NameInfo(&other, 8, host, sizeof host, nullptr, 0, 0), NT_EAI_INVAL);
}

TEST(NtAddrText, ErrorTexts) {
  EXPECT_STREQ(NtEmuGaiStrerror(8), "Not enough storage is available to process this command. ");
  EXPECT_STREQ(NtEmuGaiStrerror(11001), "No such host is known. ");
  EXPECT_STREQ(NtEmuGaiStrerror(10109), "The specified class was not found. ");
  EXPECT_STREQ(NtEmuGaiStrerror(11003),
               "A non-recoverable error occurred during a database lookup. ");
  // An unknown code gets the text for success, so the text alone does not show that a call failed.
  EXPECT_STREQ(NtEmuGaiStrerror(12345), "The operation completed successfully. ");
  for (int code : {8, 10022, 10044, 10047, 10109, 11001, 11002, 11003, 0}) {
    std::string t = NtEmuGaiStrerror(code);
    // Every text ends in a blank, which callers that append to it or compare it must allow for.
    EXPECT_EQ(t.back(), ' ') << code;
  }
}

}  // namespace
