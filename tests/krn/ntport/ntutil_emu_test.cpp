// The network helpers' own IPv4 emulation of getaddrinfo and getnameinfo,
// over a made-up host and service database, as a table of cases.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/ntport/ntutil.h"

namespace {

thread_local int t_error = 0;
int g_allocs = 0, g_failAt = 0;  // fail the allocation of this number (0: none)

servent *Serv(const char *name, const char *proto, int port) {
  static thread_local servent s;
  static thread_local char n[32], p[8];
  std::strcpy(n, name);
  std::strcpy(p, proto);
  s.s_name = n;
  s.s_aliases = nullptr;
  s.s_port = static_cast<short>(htons(static_cast<u_short>(port)));
  s.s_proto = p;
  return &s;
}

// "http" for TCP and UDP (80), "telnet" for TCP (23), "syslog" for UDP (514).
servent *ServByName(const char *name, const char *proto) {
  std::string n = name, p = proto;
  if (n == "http") return Serv("http", proto, 80);
  if (n == "telnet" && p == "tcp") return Serv("telnet", proto, 23);
  if (n == "syslog" && p == "udp") return Serv("syslog", proto, 514);
  t_error = WSANO_DATA;
  return nullptr;
}
servent *ServByPort(int port, const char *proto) {
  if (ntohs(static_cast<u_short>(port)) == 80) return Serv("http", proto ? proto : "tcp", 80);
  if (ntohs(static_cast<u_short>(port)) == 514 && proto != nullptr)
    return Serv("syslog", proto, 514);
  t_error = WSANO_DATA;
  return nullptr;
}

hostent *Host(const char *name, int type, std::initializer_list<const char *> addrs) {
  static thread_local hostent h;
  static thread_local char n[64], a[4][16];
  static thread_local char *list[5];
  std::strcpy(n, name);
  int i = 0;
  for (const char *text : addrs) {
    if (type == AF_INET) {
      unsigned long v = inet_addr(text);
      std::memcpy(a[i], &v, 4);
    } else {
      std::memset(a[i], 0, 16);
      a[i][15] = 1;
    }
    list[i] = a[i];
    ++i;
  }
  list[i] = nullptr;
  h.h_name = n;
  h.h_aliases = nullptr;
  h.h_addrtype = static_cast<short>(type);
  h.h_length = static_cast<short>(type == AF_INET ? 4 : 16);
  h.h_addr_list = list;
  return &h;
}

// "two.example" has two addresses; "six" has only IPv6 and the official name
// "two.example", "loop6" only IPv6 under its own name; "busy" answers
// "try again", "broken" "no recovery".
hostent *HostByName(const char *name) {
  std::string n = name;
  if (n == "two.example") return Host("two.example", AF_INET, {"10.0.0.1", "10.0.0.2"});
  if (n == "1.2.3") return Host("1.2.3.resolved", AF_INET, {"10.9.9.9"});
  if (n == "six") return Host("two.example", AF_INET6, {"::1"});
  if (n == "loop6") return Host("loop6", AF_INET6, {"::1"});
  if (n.rfind("chain", 0) == 0)  // chain0 -> chain1 -> ... without end
    return Host(("chain" + std::to_string(std::atoi(name + 5) + 1)).c_str(), AF_INET6, {"::1"});
  t_error = n == "busy" ? WSATRY_AGAIN : n == "broken" ? WSANO_RECOVERY : WSAHOST_NOT_FOUND;
  return nullptr;
}
hostent *HostByAddr(const char *addr, int len, int type) {
  unsigned long v;
  std::memcpy(&v, addr, 4);
  if (v == inet_addr("10.0.0.1")) return Host("one.example.net", AF_INET, {"10.0.0.1"});
  t_error = v == inet_addr("10.0.0.3") ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
  return nullptr;
}
int LastError() { return t_error; }
void *Alloc(size_t size) { return ++g_allocs == g_failAt ? nullptr : std::malloc(size); }
const NT_ADDR_LOOKUPS kDb = {ServByName, ServByPort, HostByName, HostByAddr, LastError, Alloc};

// The records as "type/port/address[/canonical name]" separated by blanks.
std::string Records(const ADDRINFOA *list) {
  std::string out;
  for (const ADDRINFOA *ai = list; ai != nullptr; ai = ai->ai_next) {
    EXPECT_EQ(ai->ai_family, AF_INET);
    EXPECT_EQ(ai->ai_addrlen, sizeof(sockaddr_in));
    const auto *in = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
    if (!out.empty()) out += ' ';
    out += std::to_string(ai->ai_socktype) + "/" + std::to_string(ntohs(in->sin_port)) + "/" +
           inet_ntoa(in->sin_addr);
    if (ai->ai_canonname != nullptr) out += std::string("/") + ai->ai_canonname;
    if (ai->ai_flags != 0) out += "#" + std::to_string(ai->ai_flags);
  }
  return out;
}

struct GaiCase {
  const char *node, *service;
  int flags, family, socktype;
  bool addrlenInHints;
  int rc;
  const char *records;
};

TEST(NtUtilEmu, Getaddrinfo) {
  const int num = AI_NUMERICHOST, canon = AI_CANONNAME, passive = AI_PASSIVE;
  const GaiCase cases[] = {
      {nullptr, nullptr, 0, 0, 0, false, 11001, ""},
      {"10.0.0.1", nullptr, 0, 0, 0, true, 11003, ""},
      {nullptr, "80", canon, 0, 0, false, 10022, ""},
      {"10.0.0.1", nullptr, 0, AF_INET6, 0, false, 10047, ""},
      {"10.0.0.1", nullptr, 0, 0, 7, false, 10044, ""},
      // Only a type above the raw one is refused; the others are the caller's.
      {"10.0.0.1", "80", 0, 0, -1, false, 0, "-1/80/10.0.0.1#4"},
      // A numeric service without a socket type: a stream and a datagram
      // record with the same port.
      {"10.0.0.1", "80", 0, 0, 0, false, 0, "1/80/10.0.0.1#4 2/80/10.0.0.1#4"},
      {"10.0.0.1", "80", 0, AF_INET, 2, false, 0, "2/80/10.0.0.1#4"},
      // Any number of digits is a number; above 65535 it is a name.
      {"10.0.0.1", "000080", 0, 0, 0, false, 0, "1/80/10.0.0.1#4 2/80/10.0.0.1#4"},
      {"10.0.0.1", "000000000000000000023", 0, 0, 1, false, 0, "1/23/10.0.0.1#4"},
      {"10.0.0.1", "0", 0, 0, 2, false, 0, "2/0/10.0.0.1#4"},
      {"10.0.0.1", "65535", 0, 0, 1, false, 0, "1/65535/10.0.0.1#4"},
      {"10.0.0.1", "65536", 0, 0, 1, false, 10109, ""},
      {"10.0.0.1", "0065536", 0, 0, 0, false, 11001, ""},
      {"10.0.0.1", "99999999999999999999", 0, 0, 1, false, 10109, ""},
      // Names: TCP first; both when both know it (a record pair per address).
      {"two.example", "http", 0, 0, 0, false, 0,
       "1/80/10.0.0.1 2/80/10.0.0.1 1/80/10.0.0.2 2/80/10.0.0.2"},
      {"10.0.0.1", "telnet", 0, 0, 0, false, 0, "1/23/10.0.0.1#4"},
      {"10.0.0.1", "syslog", 0, 0, 0, false, 0, "2/514/10.0.0.1#4"},
      {"10.0.0.1", "syslog", 0, 0, 1, false, 10109, ""},
      {"10.0.0.1", "nosuch", 0, 0, 1, false, 10109, ""},
      {"10.0.0.1", "nosuch", 0, 0, 0, false, 11001, ""},
      {"10.0.0.1", "http", 0, 0, 3, false, 10109, ""},
      // Hosts.
      {nullptr, "80", 0, 0, 1, false, 0, "1/80/127.0.0.1"},
      {nullptr, "80", passive, 0, 1, false, 0, "1/80/0.0.0.0"},
      {"10.0.0.1", nullptr, canon, 0, 1, false, 0, "1/0/10.0.0.1/10.0.0.1#4"},
      {"1.2.3", nullptr, 0, 0, 1, false, 0, "1/0/10.9.9.9"},  // two dots: a name
      {"1.2.3", nullptr, num, 0, 1, false, 11001, ""},
      {"two.example", nullptr, num, 0, 1, false, 11001, ""},
      {"two.example", nullptr, canon, 0, 1, false, 0, "1/0/10.0.0.1/two.example 1/0/10.0.0.2"},
      {"six", nullptr, canon, 0, 1, false, 0, "1/0/10.0.0.1/two.example 1/0/10.0.0.2"},
      {"loop6", nullptr, 0, 0, 1, false, 11003, ""},
      {"chain0", nullptr, 0, 0, 1, false, 11003, ""},
      {"nowhere", nullptr, 0, 0, 1, false, 11001, ""},
      {"busy", nullptr, 0, 0, 1, false, 11002, ""},
      {"broken", nullptr, 0, 0, 1, false, 11003, ""},
  };
  for (const GaiCase &c : cases) {
    ADDRINFOA hints{};
    hints.ai_flags = c.flags;
    hints.ai_family = c.family;
    hints.ai_socktype = c.socktype;
    if (c.addrlenInHints) hints.ai_addrlen = 16;
    PADDRINFOA list = reinterpret_cast<PADDRINFOA>(&hints);  // must become null on failure
    int rc = NtUtilEmuGetaddrinfo(&kDb, c.node, c.service, &hints, &list);
    SCOPED_TRACE(std::string(c.node ? c.node : "(null)") + " " +
                 (c.service ? c.service : "(null)"));
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(Records(list), c.records);
    NtUtilEmuFreeaddrinfo(list);
  }
}

// Every allocation that fails gives 8, and what was built is freed (the
// records are allocations of their own, which the ASan-free Windows tree
// checks by counting: the first failing allocation ends the call).
// A name server may answer with more addresses than a small table holds:
// each gives its record, in the answer's order.
hostent *ManyAddresses(const char *name) {
  static thread_local hostent h;
  static thread_local char n[16];
  static thread_local unsigned long a[100];
  static thread_local char *list[101];
  std::strcpy(n, name);
  for (int i = 0; i < 100; ++i) {
    a[i] = inet_addr(("10.1." + std::to_string(i / 10) + "." + std::to_string(i % 10)).c_str());
    list[i] = reinterpret_cast<char *>(&a[i]);
  }
  list[100] = nullptr;
  h.h_name = n;
  h.h_aliases = nullptr;
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  h.h_addr_list = list;
  return &h;
}
hostent *ManyByName(const char *name) { return ManyAddresses(name); }
const NT_ADDR_LOOKUPS kManyDb = {ServByName, ServByPort, ManyByName, HostByAddr, LastError, Alloc};

TEST(NtUtilEmu, EveryAddressOfAnAnswer) {
  ADDRINFOA hints{};
  hints.ai_socktype = SOCK_STREAM;
  PADDRINFOA list = nullptr;
  ASSERT_EQ(NtUtilEmuGetaddrinfo(&kManyDb, "many.example", "80", &hints, &list), 0);
  std::string want;
  for (int i = 0; i < 100; ++i)
    want +=
        (i ? " 1/80/10.1." : "1/80/10.1.") + std::to_string(i / 10) + "." + std::to_string(i % 10);
  EXPECT_EQ(Records(list), want);
  NtUtilEmuFreeaddrinfo(list);
}

TEST(NtUtilEmu, AllocationFailures) {
  ADDRINFOA hints{};
  hints.ai_flags = AI_CANONNAME;
  PADDRINFOA list = nullptr;
  g_allocs = 0;
  ASSERT_EQ(NtUtilEmuGetaddrinfo(&kDb, "two.example", "http", &hints, &list), 0);
  const int all = g_allocs;
  EXPECT_EQ(all, 4 * 2 + 1);  // four records with an address each, one name
  NtUtilEmuFreeaddrinfo(list);
  for (g_failAt = 1; g_failAt <= all; ++g_failAt) {
    g_allocs = 0;
    list = nullptr;
    EXPECT_EQ(NtUtilEmuGetaddrinfo(&kDb, "two.example", "http", &hints, &list), 8) << g_failAt;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(g_allocs, g_failAt);
  }
  g_failAt = 0;
}

struct GniCase {
  const char *addr;
  int port, saLen, family;
  DWORD hostSize, servSize;
  int flags, rc;
  const char *host, *serv;
};

TEST(NtUtilEmu, Getnameinfo) {
  const GniCase cases[] = {
      {"10.0.0.1", 80, 16, AF_INET, 64, 32, 0, 0, "one.example.net", "http"},
      {"10.0.0.1", 80, 16, AF_INET, 64, 32, NI_NOFQDN, 0, "one", "http"},
      {"10.0.0.1", 80, 16, AF_INET, 64, 32, NI_NUMERICHOST | NI_NUMERICSERV, 0, "10.0.0.1", "80"},
      {"10.0.0.1", 514, 16, AF_INET, 0, 32, NI_DGRAM, 0, "", "syslog"},
      {"10.0.0.1", 514, 16, AF_INET, 0, 32, 0, 0, "", "514"},  // any protocol: none here
      {"10.0.0.2", 65535, 16, AF_INET, 64, 32, 0, 0, "10.0.0.2", "65535"},
      {"10.0.0.1", 65535, 16, AF_INET, 0, 4, NI_NUMERICSERV, 11003, "", ""},
      {"10.0.0.1", 65535, 16, AF_INET, 0, 6, NI_NUMERICSERV, 0, "", "65535"},
      {"10.0.0.1", 80, 16, AF_INET, 15, 0, 0, 11003, "", ""},
      {"10.0.0.1", 80, 8, AF_INET, 64, 32, 0, 11003, "", ""},
      {"10.0.0.1", 80, 16, AF_INET6, 64, 32, 0, 10047, "", ""},
      {"10.0.0.1", 80, 16, AF_INET, 0, 0, 0, 11001, "", ""},
      {"10.0.0.1", 80, 16, AF_INET, 64, 32, NI_NUMERICHOST | NI_NAMEREQD, 10022, "", ""},
      {"10.0.0.2", 80, 16, AF_INET, 64, 0, NI_NAMEREQD, 11001, "", ""},
      {"10.0.0.3", 80, 16, AF_INET, 64, 0, NI_NAMEREQD, 11002, "", ""},
  };
  for (const GniCase &c : cases) {
    sockaddr_in in{};
    in.sin_family = static_cast<decltype(in.sin_family)>(c.family);
    in.sin_port = htons(static_cast<u_short>(c.port));
    in.sin_addr.s_addr = inet_addr(c.addr);
    char host[64] = "", serv[32] = "";
    int rc = NtUtilEmuGetnameinfo(&kDb, reinterpret_cast<sockaddr *>(&in), c.saLen,
                                  c.hostSize ? host : nullptr, c.hostSize,
                                  c.servSize ? serv : nullptr, c.servSize, c.flags);
    SCOPED_TRACE(std::string(c.addr) + ":" + std::to_string(c.port) + " flags " +
                 std::to_string(c.flags));
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_STREQ(host, c.host);
      EXPECT_STREQ(serv, c.serv);
    }
  }
}

}  // namespace
