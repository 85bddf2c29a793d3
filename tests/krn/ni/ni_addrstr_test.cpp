// Address, mask and service texts: tables of the grammar, and the C
// library and Python's ipaddress module as oracles.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ni_testutil.h"
#include "tests/lib/scratch_dir.h"

using nitest::Detail;

namespace {

// Each byte takes two digits, and snprintf gets room for three because its NUL is overwritten by
// the next byte. Sixteen bytes give 32 digits and a last NUL, 33 of the 40 characters.
std::string Hex(const NI_NODEADDR &a) {
  char b[40];
  for (int i = 0; i < 16; ++i) snprintf(b + 2 * i, 3, "%02x", a.addr[i]);
  return b;
}

// A failed conversion is noted with EXPECT, because gtest's ASSERT macros return without a value
// and do not compile in a function that returns a string.
std::string ToStr(const NI_NODEADDR &a) {
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  EXPECT_EQ(NiAddrToStr(&a, t, std::size(t), 1), 0);
  return Narrow(t);
}

// The buffer must hold two addresses and the slash, since a mask with gaps is printed as a whole
// address of its own.
std::string MaskStr(const NI_NODEADDR &a, const NI_NODEADDR &m) {
  ZOR_UC t[NI_ADDRMASK_STR_LEN];
  EXPECT_EQ(NiAddrMaskToStr(&a, &m, t, std::size(t)), 0);
  return Narrow(t);
}

// Buffer lengths are checked against the longest text of the address family and not against the
// text at hand, so a short address does not excuse a short buffer.
TEST(NiAddrStr, AddressToText) {
  ZOR_UC t[64];
  // A null address is no error here and prints as the IPv4 address of zeros.
  EXPECT_EQ(NiAddrToStr(nullptr, t, 16, 0), 0);
  EXPECT_EQ(Narrow(t), "0.0.0.0");
  NI_NODEADDR a = NI_ADDR_LOCAL_I4_INIT;
  EXPECT_EQ(NiAddrToStr(&a, t, 16, 0), 0);
  EXPECT_EQ(Narrow(t), "127.0.0.1");
  ErrFree();
  EXPECT_EQ(NiAddrToStr(&a, t, 15, 0), NIEINVAL);
  EXPECT_EQ(Detail(), "NiAddrToStr: parameter invalid (bufferLen < NI_IPv4ADDR_STR_LEN)");
  a = NI_ADDR_LOCAL_I6_INIT;  // "::1" is short, yet the buffer must hold any IPv6 text
  EXPECT_EQ(NiAddrToStr(&a, t, 45, 0), NIEINVAL);
  EXPECT_EQ(Detail(), "NiAddrToStr: parameter invalid (bufferLen < NI_NODEADDR_STR_LEN)");
  EXPECT_EQ(NiAddrToStr(&a, t, 46, 0), 0);
  EXPECT_EQ(Narrow(t), "::1");
  // This variant returns the text and has no return code to give, so a failure shows as "<ERR>".
  // The text "::1" itself would have fitted in 10 characters.
  EXPECT_EQ(Narrow(NiAddrToStr2(&a, t, 10, 0)), "<ERR>");
  EXPECT_EQ(Detail(), "NiAddrToStr2: parameter invalid (rc != ZOR_O_K)");
  EXPECT_EQ(Narrow(NiAddrToStr2(&a, nullptr, 46, 0)), "<ERR>");
  EXPECT_EQ(Narrow(NiAddrToStr2(&a, t, 46, 0)), "::1");
}

// Pattern grammar: accepted texts with the address and mask they give.
TEST(NiAddrStr, PatternsAccepted) {
  struct {
    const char *text;
    const char *addr;  // hex of the 16 bytes
    const char *mask;
    int subnet;
  } cases[] = {
      {"10.1.2.3", "00000000000000000000ffff0a010203", "ffffffffffffffffffffffffffffffff", 0},
      {"10.1.*.*", "00000000000000000000ffff0a010000", "ffffffffffffffffffffffffffff0000", 1},
      {"10.1.2.0/24", "00000000000000000000ffff0a010200", "ffffffffffffffffffffffffffffff00", 1},
      {"192.168.0000xxxx.1", "00000000000000000000ffffc0a80001", "fffffffffffffffffffffffffffff0ff",
       1},
      {"::1", "00000000000000000000000000000001", "ffffffffffffffffffffffffffffffff", 0},
      {"::", "00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff", 0},
      {"1::", "00010000000000000000000000000000", "ffffffffffffffffffffffffffffffff", 0},
      {"1:2:3:4:5:6:7:", "00010002000300040005000600070000", "ffffffffffffffffffffffffffffffff", 0},
      {"2001:db8::/32", "20010db8000000000000000000000000", "ffffffff000000000000000000000000", 1},
      {"::ffff:10.1.2.3", "00000000000000000000ffff0a010203", "ffffffffffffffffffffffffffffffff",
       0},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304",
       "ffffffffffffffffffffffffffffffff", 0},
      {"10/8", "00000000000000000000ffff0a000000", "ffffffffffffffffffffffffff000000", 1},
      {"10/16", "00100000000000000000000000000000", "ffff0000000000000000000000000000", 1},
      {"10.1/16", "00000000000000000000ffff0a010000", "ffffffffffffffffffffffffffff0000", 1},
      {"fe80/10", "fe800000000000000000000000000000", "ffc00000000000000000000000000000", 1},
      {"10.*.*.*", "00000000000000000000ffff0a000000", "ffffffffffffffffffffffffff000000", 1},
      {"10.0.0.0/8", "00000000000000000000ffff0a000000", "ffffffffffffffffffffffffff000000", 1},
  };
  for (const auto &c : cases) {
    NI_NODEADDR a, m;
    // The start value is neither 0 nor 1, so a call that leaves the flag unwritten fails the
    // comparison below.
    unsigned char subnet = 9;
    ASSERT_EQ(NiStrToAddrMask(W(c.text), &a, &m, &subnet), 0) << c.text << ": " << Detail();
    EXPECT_EQ(Hex(a), c.addr) << c.text;
    EXPECT_EQ(Hex(m), c.mask) << c.text;
    EXPECT_EQ(subnet, c.subnet) << c.text;
  }
}

TEST(NiAddrStr, PatternsRefused) {
  struct {
    const char *text;
    const char *detail;
  } cases[] = {
      {"1::2::3", "NiStrToAddrMask: invalid multiple group in '1::2::3'"},
      {"1:2:3:4:5:6:7:8:9", "NiStrToAddrMask: invalid length of '1:2:3:4:5:6:7:8:9' (7)"},
      {"10.1.2.3/33", "NiStrToAddrMask: invalid prefix in '10.1.2.3/33' (33)"},
      {"10.*.*.*/8", "NiStrToAddrMask: invalid wildcards in '10.*.*.*/8'"},
      {"10", "NiStrToAddrMask: invalid length of '10' (13)"},
      {"1", "NiStrToAddrMask: invalid string length of '1' (1)"},
      {"10.1/24", "NiStrToAddrMask: invalid prefix in '10.1/24' (120)"},
      {"::1/129", "NiStrToAddrMask: invalid prefix in '::1/129' (129)"},
      {"::1/", "NiStrToAddrMask: invalid prefix in '::1/'"},
      {"::1/1a", "NiStrToAddrMask: invalid prefix in '::1/1a'"},
      {"10.1.2.256", "NiStrToAddrMask: invalid value in '10.1.2.256' (15;256)"},
      {"10.1.2.3.4", "NiStrToAddrMask: invalid character in '10.1.2.3.4' (16)"},
      {"10.1.2.ab", "NiStrToAddrMask: invalid character in '10.1.2.ab' (15)"},
      {"10.1.2.12345", "NiStrToAddrMask: invalid character in '10.1.2.12345' (15;5)"},
      {"10.1.2.0000002x", "NiStrToAddrMask: invalid character in '10.1.2.0000002x' (15)"},
      {"1:2:10000::", "NiStrToAddrMask: invalid value in '1:2:10000::' (2;65536)"},
      {"g::1", "NiStrToAddrMask: invalid character in 'g::1' (0)"},
      {"1:2", "NiStrToAddrMask: invalid length of '1:2' (2)"},
      {"1:2:3.4.5.6", "NiStrToAddrMask: invalid length of '1:2:3.4.5.6' (2)"},
      {"1:2:3:4:5:6:7:8::", "NiStrToAddrMask: invalid length of '1:2:3:4:5:6:7:8::' (7)"},
      {"1:2:3:4::5:6:7:8", "NiStrToAddrMask: invalid length of '1:2:3:4::5:6:7:8' (4)"},
      {"fe80/17", "NiStrToAddrMask: invalid prefix in 'fe80/17' (17)"},
      {"-1::", "NiStrToAddrMask: invalid value in '-1::' (0;-1)"},
      {"0123456789012345678901234567890123456789012345678901",
       "NiStrToAddrMask: invalid string length of '0123456789012345678901234567890123456789012345678901' (52)"},
  };
  for (const auto &c : cases) {
    NI_NODEADDR a, m;
    ErrFree();
    // The subnet flag is optional, so null is passed for it throughout this table.
    EXPECT_EQ(NiStrToAddrMask(W(c.text), &a, &m, nullptr), NIEINVAL) << c.text;
    EXPECT_EQ(Detail(), c.detail) << c.text;
    EXPECT_EQ(nitest::Rc(), NIEINVAL);
  }
}

// NiStrToAddr has no mask to hand back, so it refuses patterns, and wildcards get the same message
// as a prefix.
TEST(NiAddrStr, SingleAddressRefusesPatterns) {
  NI_NODEADDR a;
  for (const char *t : {"10.*.*.*", "10.0.0.0/8"}) {
    ErrFree();
    EXPECT_EQ(NiStrToAddr(&a, W(t)), NIEINVAL) << t;
    EXPECT_EQ(Detail(), std::string("NiStrToAddr: address '") + t + "' with subnet prefix");
  }
  // The addresses are compared and not the texts, so the mapped spelling equals the dotted one.
  EXPECT_EQ(NiAddrStrMatch(cU("::ffff:10.0.0.1"), cU("10.0.0.1")), 1);
  EXPECT_EQ(NiAddrStrMatch(cU("10.0.0.1"), cU("10.0.0.2")), 0);
  // Even identical texts do not match when they are patterns, as neither is a single address. The
  // caller sees the same 0 as for two different addresses.
  EXPECT_EQ(NiAddrStrMatch(cU("10.0.0.0/8"), cU("10.0.0.0/8")), 0);
  EXPECT_EQ(NiAddrStrMatch(nullptr, cU("10.0.0.1")), 0);
}

TEST(NiAddrStr, MaskToText) {
  // A mask with all its set bits in front prints as a prefix, for IPv4 less the 96 bits of the
  // mapped part: 26 digits f are 104 bits and print as "/8". A mask with gaps prints as an
  // address. An IPv4 address prints "/0" under a mask without bits and also under one of 96 bits,
  // so that text does not tell the two apart.
  struct {
    const char *addr;
    const char *mask;
    const char *text;
  } cases[] = {
      {"10.0.0.0", "ffffffffffffffffffffffffff000000", "10.0.0.0/8"},
      {"10.0.0.0", "ffffffffffffffffffffffffff00ff00", "10.0.0.0/255.0.255.0"},
      {"10.0.0.0", "00000000000000000000000000000000", "10.0.0.0/0"},
      {"fe80::", "ffc00000000000000000000000000000", "fe80::/10"},
      {"fe80::", "ff00ff00000000000000000000000000", "fe80::/ff00:ff00::"},
      {"::1", "ffffffffffffffffffffffffffffffff", "::1/128"},
  };
  for (const auto &c : cases) {
    NI_NODEADDR a, m;
    ASSERT_EQ(NiStrToAddr(&a, W(c.addr)), 0);
    // The width of 2 limits each read to one byte; without it the conversion would run on through
    // the remaining digits.
    for (int i = 0; i < 16; ++i) sscanf(c.mask + 2 * i, "%2hhx", &m.addr[i]);
    EXPECT_EQ(MaskStr(a, m), c.text);
  }
}

TEST(NiAddrStr, AddressWithPort) {
  struct {
    const char *text;
    bool withMask;
    int rc;
    const char *addr;
    int port;
  } cases[] = {
      {"[::1]:3299", false, 0, "::1", 3299},
      {"::1", false, 0, "::1", 0},
      {"127.0.0.1:80", false, 0, "127.0.0.1", 80},
      {"localhost:3300", false, 0, "127.0.0.1", 3300},
      {"10.1.0.0/16:3200", true, 0, "10.1.0.0", 3200},
      {"[::1]x", false, NIEINVAL, nullptr, 0},
      {"::1]:80", false, NIEINVAL, nullptr, 0},
      {"127.0.0.1:nosuchservice", false, NIESERV_UNKNOWN, nullptr, 0},
      {"*:80", false, NIEINVAL, nullptr, 0},
      {"", false, NIEINVAL, nullptr, 0},
  };
  // Numeric IPv6 hosts need IPv6 in use.
  const int savedProto = NI_USE_IP_PROTO;
  NI_USE_IP_PROTO = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
  for (const auto &c : cases) {
    NI_NODEADDR a, m;
    // A start value that no row expects shows that a text without a port, such as "::1", really
    // sets the port to 0.
    uint16_t port = 7;
    ErrFree();
    EXPECT_EQ(NiStrToAddrAndPort(W(c.text), &a, c.withMask ? &m : nullptr, &port), c.rc) << c.text;
    // Refused rows are checked by return code alone, as their address and port have no expected
    // value.
    if (c.rc != 0) continue;
    EXPECT_EQ(ToStr(a), c.addr) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  ErrFree();
  NI_NODEADDR a, m;
  EXPECT_EQ(NiStrToAddrAndPort(cU("[::1]x"), &a, nullptr, nullptr), NIEINVAL);
  EXPECT_EQ(Detail(), "NiStrToAddrAndPort: invalid service in '[::1]x'");
  std::string tooLong(98, '1');
  EXPECT_EQ(NiStrToAddrAndPort(W(tooLong), &a, nullptr, nullptr), NIEINVAL);
  EXPECT_EQ(Detail(), "NiStrToAddrAndPort: invalid string length of '" + tooLong + "' (98)");
  // A host name and a lone colon: the empty text goes to the service look-up.
  EXPECT_EQ(NiStrToAddrAndPort(cU("localhost:"), &a, nullptr, nullptr), NIESERV_UNKNOWN);
  EXPECT_EQ(Detail(), "NiPGetServByName: '' not found");
  // "*" is every address of the families in use.
  uint16_t port;
  ASSERT_EQ(NiStrToAddrAndPort(cU("*:3299"), &a, &m, &port), 0);
  EXPECT_EQ(port, 3299);
  EXPECT_TRUE(NI_ADDR_EQUAL(&a, &NI_ADDR_ANY_INIT));
  EXPECT_EQ(Hex(m), "00000000000000000000000000000000");
  NI_USE_IP_PROTO = NI_PROTO_FAM_IPv4;
  ASSERT_EQ(NiStrToAddrAndPort(cU("*"), &a, &m, &port), 0);
  // With IPv4 alone in use the first 96 bits are fixed and the last 32 are free, so the pattern no
  // longer covers IPv6 addresses.
  EXPECT_EQ(Hex(m), "ffffffffffffffffffffffff00000000");
  // The same text was accepted in the table above; just the families in use have changed.
  EXPECT_EQ(NiStrToAddrAndPort(cU("::1"), &a, nullptr, &port), NIEINVAL);
  EXPECT_EQ(Detail(), "NiIGetNodeAddr: invalid address passed (::1) IPv6 not active");
  // The setting is global, so later tests in the process would otherwise run with IPv4 alone.
  NI_USE_IP_PROTO = savedProto;
}

// The longest port text is "65535", five digits and a NUL, so 6 is the least length accepted, even
// for the one digit of port 1.
TEST(NiAddrStr, ServiceNumbers) {
  ZOR_UC t[8];
  EXPECT_EQ(NiServToStr(65535, t, 6), 0);
  EXPECT_EQ(Narrow(t), "65535");
  ErrFree();
  EXPECT_EQ(NiServToStr(1, t, 5), NIEINVAL);
  EXPECT_EQ(Detail(), "NiServToStr: parameter invalid (bufferLen < NI_SERVNO_STR_LEN)");
  EXPECT_EQ(Narrow(NiServToStr2(1, t, 5)), "<ERR>");
  EXPECT_EQ(Narrow(NiServToStr2(3299, t, 6)), "3299");
}

// 100,000 random addresses of each family against inet_ntop / inet_pton.
TEST(NiAddrStr, AgreesWithTheCLibrary) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
  // address comes up again in the next run.
  std::mt19937_64 rng(20261212);
  for (int i = 0; i < 100000; ++i) {
    // The random bits are taken as an address in network byte order by both inet_ntop and
    // NiTransIPv4ToNode, so no htonl is needed.
    uint32_t v4 = static_cast<uint32_t>(rng());
    char want[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET, &v4, want, sizeof want);
    NI_NODEADDR n = NiTransIPv4ToNode(v4), p;
    ZOR_UC got[NI_NODEADDR_STR_LEN];
    ASSERT_EQ(Narrow(NiAddrToStr2(&n, got, std::size(got), 1)), Narrow(want));
    ASSERT_EQ(NiStrToAddr(&p, W(want)), 0) << want;
    ASSERT_TRUE(NI_ADDR_EQUAL(&p, &n)) << want;

    // Random groups, some of them zero so that "::" appears in many forms.
    NI_NODEADDR a;
    for (int g = 0; g < 8; ++g) {
      uint16_t w = (rng() % 3 == 0) ? 0 : static_cast<uint16_t>(rng() >> (rng() % 16));
      // Groups are stored high byte first, the order in which inet_ntop reads them.
      a.addr[2 * g] = static_cast<ZOR_RAW>(w >> 8);
      a.addr[2 * g + 1] = static_cast<ZOR_RAW>(w);
    }
    if (NI_IS_ADDR_IPv4(&a)) continue;
    inet_ntop(AF_INET6, a.addr, want, sizeof want);
    ASSERT_EQ(Narrow(NiAddrToStr2(&a, got, std::size(got), 1)), Narrow(want));
    ZOR_RAW raw[16];
    ASSERT_EQ(inet_pton(AF_INET6, want, raw), 1);
    ASSERT_EQ(NiStrToAddr(&p, W(want)), 0) << want << ": " << Detail();
    ASSERT_EQ(memcmp(p.addr, raw, 16), 0) << want;
  }
}

// Prefix texts against Python's ipaddress: our text of a random network
// must be Python's, and Python's must parse to the same address and mask.
TEST(NiAddrStr, MaskTextsAgreeWithPython) {
  if (system("python3 -c 'import ipaddress' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with ipaddress is not available";
  std::mt19937_64 rng(42);
  // Entry i belongs to line i of the text sent to Python, which is how the answers are matched up
  // below.
  std::vector<std::pair<NI_NODEADDR, NI_NODEADDR>> nets;
  std::string in;
  for (int i = 0; i < 2000; ++i) {
    bool v4 = i % 2 == 0;
    NI_NODEADDR a, m;
    for (auto &b : a.addr) b = static_cast<ZOR_RAW>(rng());
    int p = static_cast<int>(rng() % (v4 ? 33 : 129));
    if (v4) {
      uint32_t x = static_cast<uint32_t>(rng());
      a = NiTransIPv4ToNode(x);
    } else {
      a.addr[0] = static_cast<ZOR_RAW>(0x20 | (a.addr[0] & 0x0f));  // global unicast: no IPv4 forms
      // At least 8 prefix bits keep the whole first byte through the masking below; a prefix of 0
      // would clear the address to "::".
      if (p < 8) p += 8;
    }
    int full = v4 ? p + 96 : p;
    for (int k = 0; k < 16; ++k) {
      int bits = full - 8 * k;
      // For an IPv4 prefix of 20, full is 116: byte 13 has 12 bits left and becomes FF, byte 14
      // has 4 and becomes F0, and byte 15 has -4 and becomes 0.
      m.addr[k] = bits >= 8 ? 0xFF : bits <= 0 ? 0 : static_cast<ZOR_RAW>(0xFF << (8 - bits));
      // Bits behind the prefix must be cleared, because ip_network with strict=True raises an
      // error on them.
      a.addr[k] &= m.addr[k];
    }
    if (v4) a.addr[10] = a.addr[11] = 0xFF;
    nets.emplace_back(a, m);
    in += MaskStr(a, m) + "\n";
  }
  zortest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string inPath = dir.File("ni_masks.in"), outPath = dir.File("ni_masks.out");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(inPath) << in;
  std::string cmd =
      "python3 -c \"import ipaddress,sys\n"
      "for l in open(sys.argv[1]):\n"
      "  print(ipaddress.ip_network(l.strip(), strict=True))\" " +
      inPath + " > " + outPath;
  // Python ends with an error on the first text it does not accept, so a zero here also means that
  // it could read every line.
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream out(outPath);
  std::istringstream ours(in);
  std::string py, mine;
  size_t i = 0;
  while (std::getline(out, py) && std::getline(ours, mine)) {
    EXPECT_EQ(mine, py);
    NI_NODEADDR a, m;
    unsigned char subnet;
    ASSERT_EQ(NiStrToAddrMask(W(py), &a, &m, &subnet), 0) << py;
    EXPECT_TRUE(NI_ADDR_EQUAL(&a, &nets[i].first)) << py;
    EXPECT_TRUE(NI_ADDR_EQUAL(&m, &nets[i].second)) << py;
    ++i;
  }
  // The loop ends with the shorter of the two inputs, so the count is what reveals missing lines
  // of output.
  EXPECT_EQ(i, nets.size());
}

}  // namespace
