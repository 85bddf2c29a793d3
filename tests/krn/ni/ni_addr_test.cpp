// Node addresses: conversions, families, masks, the decision of the IP
// families and socket-interface addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>

#include "ni_testutil.h"

using nitest::Detail;

namespace {

// A text that does not convert marks the test as failed but lets it go on, since a function that
// returns a value cannot use ASSERT.
NI_NODEADDR Addr(const char *text) {
  NI_NODEADDR a;
  EXPECT_EQ(NiStrToAddr(&a, W(text)), 0) << text;
  return a;
}

bool Eq(const NI_NODEADDR &a, const char *text) {
  NI_NODEADDR b = Addr(text);
  return NI_ADDR_EQUAL(&a, &b);
}

TEST(NiAddr, IPv4MappedConversions) {
  uint32_t v;
  // inet_pton stores the address in network byte order, which is the order the IPv4 conversions
  // take and return.
  inet_pton(AF_INET, "10.1.2.3", &v);
  NI_NODEADDR n = NiTransIPv4ToNode(v);
  const ZOR_RAW want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3};
  EXPECT_EQ(memcmp(n.addr, want, 16), 0);
  EXPECT_EQ(NiTransNodeToIPv4(n), v);
  // The last four bytes, whatever the family.
  NI_NODEADDR v6 = Addr("2001:db8::a0b:c0d");
  ZOR_RAW last[4];
  NiTransIPv4ToRaw(NiTransNodeToIPv4(v6), last);
  const ZOR_RAW wantLast[4] = {0x0a, 0x0b, 0x0c, 0x0d};
  EXPECT_EQ(memcmp(last, wantLast, 4), 0);
  // All 16 bytes must survive the way out and back, where the IPv4 conversions above keep just
  // four.
  ZOR_RAW raw[16];
  NiTransNodeToRaw(v6, raw);
  NI_NODEADDR back = NiTransRawToNode(raw);
  EXPECT_TRUE(NI_ADDR_EQUAL(&back, &v6));
  EXPECT_EQ(NiTransRawToIPv4(wantLast), NiTransNodeToIPv4(v6));
}

TEST(NiAddr, FamiliesAndMulticast) {
  struct {
    const char *text;
    bool v4, mc;
  } cases[] = {
      {"::ffff:0.0.0.0", true, false}, {"0.0.0.0", true, false},     {"::", false, false},
      {"::1", false, false},           {"224.0.0.1", true, true},    {"239.255.1.1", true, true},
      {"240.0.0.1", true, false},      {"223.1.1.1", true, false},   {"ff02::1", false, true},
      {"fe80::1", false, false},       {"::fffe:1:2", false, false}, {"::ffff:1:2", true, false},
  };
  for (const auto &c : cases) {
    NI_NODEADDR a = Addr(c.text);
    EXPECT_EQ(NI_IS_ADDR_IPv4(&a), c.v4) << c.text;
    EXPECT_EQ(NI_IS_ADDR_MULTICAST(&a), c.mc) << c.text;
  }
}

TEST(NiAddr, PortByteOrder) {
  // 3299 is 0x0CE3, so on a little-endian machine the network form reads as 0xE30C, or 58124.
  EXPECT_EQ(NiNetServno(3299), htons(3299));
  EXPECT_EQ(NiHostServno(htons(3299)), 3299);
  EXPECT_EQ(NiHostServno(htons(65535)), 65535);
  EXPECT_EQ(NiHostServno(NiNetServno(1)), 1);
}

TEST(NiAddr, ProtocolNames) {
  // The index is a set of bits: 1 for UDS, 2 for IPv4, 4 for IPv6. So 5 gives "UDS,IPv6", and
  // values outside 0 to 7 are unknown.
  const char *names[] = {"unspec.", "UDS",      "IPv4",      "UDS,IPv4",
                         "IPv6",    "UDS,IPv6", "IPv4,IPv6", "UDS,IPv4,IPv6"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Narrow(NiGetProtoName(i)), Narrow(names[i]));
  EXPECT_EQ(Narrow(NiGetProtoName(8)), "unknown");
  EXPECT_EQ(Narrow(NiGetProtoName(-1)), "unknown");
}

TEST(NiAddr, MatchUnderMask) {
  NI_NODEADDR a = Addr("10.1.2.3"), b = Addr("10.1.9.9"), c = Addr("::1");
  NI_NODEADDR m16;
  unsigned char subnet;
  NI_NODEADDR net;
  ASSERT_EQ(NiStrToAddrMask(cU("10.1.0.0/16"), &net, &m16, &subnet), 0);
  // Under /16 the last two bytes are ignored, so 2.3 against 9.9 does not matter. ::1 fails
  // because it has 0.0 where the mask demands 10.1.
  EXPECT_EQ(NiAddrMatch(&a, &b, &m16), 1);
  EXPECT_EQ(NiAddrMatch(&a, &c, &m16), 0);
  NI_NODEADDR zero = NI_ADDR_ANY_I6_INIT;
  EXPECT_EQ(NiAddrMatch(&a, &c, &zero), 1);  // an all-zero mask matches anything
  // Clears any earlier error, so that the code and text read below can only come from the next
  // call.
  ErrFree();
  // A missing mask returns 0 just like a mismatch; the error record is what tells them apart.
  EXPECT_EQ(NiAddrMatch(&a, &b, nullptr), 0);
  EXPECT_EQ(nitest::Rc(), NIEINVAL);
  EXPECT_EQ(Detail(), "NiAddrMatch: parameter invalid (pNodeAddrMask == NULL)");
}

// The decision of the IP families, once per process (reset by hand here).
TEST(NiAddr, IPFamilyDecision) {
  // The wanted value uses the protocol bits: 2 is IPv4 alone, 6 is IPv4 and IPv6. ZOR_IPv6_ACTIVE
  // wins when both are set, as "0" with "1" gives 2. For NI_USEIPv6 it is enough to be set, even
  // to "" or "0". traced stands for one exact message, the one about the value '2'.
  struct {
    const char *active;  // null: unset
    const char *use6;    // null: unset
    int want;
    bool traced;
  } cases[] = {
      {nullptr, nullptr, 2, false}, {"0", nullptr, 2, false},   {"1", nullptr, 6, false},
      {"2", nullptr, 2, true},      {"abc", nullptr, 2, false}, {"0", "1", 2, false},
      {nullptr, "", 6, false},      {nullptr, "0", 6, false},   {"1", nullptr, 6, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.active ? c.active : "(unset)") + "/" +
                 (c.use6 ? c.use6 : "(unset)"));
    c.active ? setenv("ZOR_IPv6_ACTIVE", c.active, 1) : unsetenv("ZOR_IPv6_ACTIVE");
    c.use6 ? setenv("NI_USEIPv6", c.use6, 1) : unsetenv("NI_USEIPv6");
    nitest::TraceCapture trc(1);
    // Zero means undecided. Without this reset the value from the row before would stay and the
    // new environment would not be read.
    NI_USE_IP_PROTO = 0;
    NiISetIPProtoUsage();
    EXPECT_EQ(NI_USE_IP_PROTO, c.want);
    EXPECT_EQ(NiIsIPv6Activated(), c.want == 6 ? 1 : 0);
    EXPECT_EQ(trc.Has("NiISetIPProtoUsage: invalid value '2' for ZOR_IPv6_ACTIVE [0,1]"), c.traced);
    // Decided once: the environment no longer matters.
    setenv("ZOR_IPv6_ACTIVE", c.want == 6 ? "0" : "1", 1);
    // The environment now asks for the opposite, so a second decision would turn 6 into 2 or 2
    // into 6.
    NiISetIPProtoUsage();
    EXPECT_EQ(NI_USE_IP_PROTO, c.want);
  }
  // Leaves the process undecided and its environment clear, so that a later test does not inherit
  // the last row.
  unsetenv("ZOR_IPv6_ACTIVE");
  unsetenv("NI_USEIPv6");
  NI_USE_IP_PROTO = 0;
}

TEST(NiAddr, ConvertSocketInterfaceAddresses) {
  // No socket is opened, hence the -1: the family in the record decides how the address bytes are
  // read.
  SI_SOCK s4{-1, SI_AF_INET, SI_SOCK_STREAM, 0}, s6{-1, SI_AF_INET6, SI_SOCK_STREAM, 0},
      su{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  ZOR_RAW ip4[4] = {192, 168, 1, 2};
  uint16_t np = htons(3300), hp = 0;
  NI_NODEADDR n;
  // The path starts with text in it, so the check for an empty one proves that an IPv4 address
  // clears it.
  ZOR_UC path[NI_UDS_PATH_LEN] = cU("junk");
  ASSERT_EQ(NiConvSiAddr(&s4, ip4, 4, &np, &n, &hp, path, std::size(path)), 0);
  EXPECT_TRUE(Eq(n, "192.168.1.2"));
  EXPECT_EQ(hp, 3300);
  EXPECT_EQ(Narrow(path), "");
  NI_NODEADDR v6 = Addr("fe80::1:2");
  ASSERT_EQ(NiConvSiAddr(&s6, v6.addr, 16, nullptr, &n, &hp, nullptr, 0), 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&n, &v6));
  EXPECT_EQ(hp, 0);  // no port given counts as 0
  char uds[SI_UDS_PATH_BUF] = "/tmp/.zorstream3300";
  ASSERT_EQ(NiConvSiAddr(&su, uds, sizeof uds, &np, &n, &hp, path, std::size(path)), 0);
  // A socket path becomes the local address, and the port is 0 although 3300 was passed in.
  EXPECT_TRUE(NI_ADDR_EQUAL(&n, &NI_ADDR_LOCAL_INIT));
  EXPECT_EQ(hp, 0);
  EXPECT_EQ(Narrow(path), "/tmp/.zorstream3300");
  // A path that fills all 108 bytes has no terminator: cut, never overrun.
  char full[SI_UDS_PATH_BUF];
  memset(full, 'p', sizeof full);
  ASSERT_EQ(NiConvSiAddr(&su, full, sizeof full, nullptr, &n, nullptr, path, std::size(path)), 0);
  // One place is kept for the terminator.
  EXPECT_EQ(strlenUc(path), std::size(path) - 1);
  SI_SOCK bad{-1, 99, SI_SOCK_STREAM, 0};
  ErrFree();
  EXPECT_EQ(NiConvSiAddr(&bad, ip4, 4, nullptr, &n, nullptr, nullptr, 0), NIEINVAL);
  EXPECT_EQ(Detail(), "NiConvSiAddr: invalid family 99");
}

TEST(NiAddr, ConvertSystemSocketAddresses) {
  SI_SOCK s4{-1, SI_AF_INET, SI_SOCK_STREAM, 0}, s6{-1, SI_AF_INET6, SI_SOCK_STREAM, 0},
      su{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(80);
  inet_pton(AF_INET, "127.0.0.1", &a4.sin_addr);
  NI_NODEADDR n;
  uint16_t hp;
  // Unlike the call tested above, this one takes a system socket record and finds the port in it.
  ASSERT_EQ(NiConvSiAddr2(&s4, reinterpret_cast<sockaddr *>(&a4), sizeof a4, &n, &hp, nullptr, 0),
            0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&n, &NI_ADDR_LOCAL_I4_INIT));
  EXPECT_EQ(hp, 80);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(443);
  a6.sin6_addr = in6addr_loopback;
  ASSERT_EQ(NiConvSiAddr2(&s6, reinterpret_cast<sockaddr *>(&a6), sizeof a6, &n, &hp, nullptr, 0),
            0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&n, &NI_ADDR_LOCAL_I6_INIT));
  EXPECT_EQ(hp, 443);
  sockaddr_un au{};
  au.sun_family = AF_UNIX;
  strcpy(au.sun_path, "/tmp/x.sock");
  ZOR_UC path[NI_UDS_PATH_LEN];
  ASSERT_EQ(NiConvSiAddr2(&su, reinterpret_cast<sockaddr *>(&au), sizeof au, &n, &hp, path,
                          std::size(path)),
            0);
  EXPECT_EQ(Narrow(path), "/tmp/x.sock");
  // hp still held 443 from the IPv6 record, so the 0 was really written.
  EXPECT_EQ(hp, 0);
  // An IPv4 socket handed an IPv6 record: the split refuses it.
  ErrFree();
  EXPECT_EQ(NiConvSiAddr2(&s4, reinterpret_cast<sockaddr *>(&a6), sizeof a6, &n, &hp, nullptr, 0),
            NIEINVAL);
  // The text names NiConvSiAddr although NiConvSiAddr2 was called, which matters when searching a
  // trace for it.
  EXPECT_EQ(Detail(), "NiConvSiAddr: SiConvSockAddr failed");
}

}  // namespace
