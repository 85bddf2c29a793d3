// NI's Windows functions under wine: the own host name, host and service
// look-ups with their NI codes, and a connection through NI over WinSock.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>
#include <string>

#include "krn/ni/ni.h"
#include "krn/ni/niint.h"

namespace {

class Env : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(NiInit(), 0); }
  void TearDown() override { NiExit(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

TEST(NiWin, OwnHostName) {
  ZOR_UC name[64];
  ASSERT_EQ(NiPMyHostName(name, 64), 0);
  char narrow[256];
  ASSERT_EQ(gethostname(narrow, sizeof narrow), 0);
  std::u16string want(narrow, narrow + std::strlen(narrow));
  EXPECT_EQ(std::u16string(name), want);
}

TEST(NiWin, HostLookUps) {
  NI_NODEADDR addrs[8];
  unsigned count = 8;
  ZOR_UC canon[64];
  ASSERT_EQ(NiPGetHostByName(cU("localhost"), 1, 0, addrs, &count, canon, 64, nullptr), 0);
  ASSERT_GE(count, 1u);
  NI_NODEADDR lo;
  ASSERT_EQ(NiStrToAddr(&lo, cU("127.0.0.1")), 0);
  EXPECT_EQ(std::memcmp(&addrs[0], &lo, sizeof lo), 0);
  // An IPv4 host with two addresses and room for one: the first stored, the
  // full count, NIETOO_SMALL.
  unsigned all = 8;
  ASSERT_EQ(NiPGetHostByName(cU("localhost"), 0, 0, addrs, &all, nullptr, 0, nullptr), 0);
  if (all >= 2) {
    unsigned one = 1;
    EXPECT_EQ(NiPGetHostByName(cU("localhost"), 0, 0, addrs, &one, nullptr, 0, nullptr), NIETOO_SMALL);
    EXPECT_EQ(one, all);
  }
  unsigned none = 8;
  EXPECT_EQ(NiPGetHostByName(cU("no-such-host.invalid"), 1, 0, addrs, &none, nullptr, 0, nullptr),
            NIEHOST_UNKNOWN);
  ZOR_UC text[64];
  ASSERT_EQ(NiPGetHostByAddr(&lo, 1, text, 64, nullptr), 0);
  EXPECT_EQ(std::u16string(text), u"127.0.0.1");
}

TEST(NiWin, ServiceLookUps) {
  uint16_t port = 0;
  ASSERT_EQ(NiPGetServByName(cU("http"), &port, nullptr), 0);
  EXPECT_EQ(ntohs(port), 80);
  EXPECT_EQ(NiPGetServByName(cU("no-such-service"), &port, nullptr), NIESERV_UNKNOWN);
  ZOR_UC name[32];
  ASSERT_EQ(NiPGetServByPort(htons(80), name, 32, nullptr), 0);
  EXPECT_EQ(std::u16string(name), u"http");
  EXPECT_EQ(NiPGetServByPort(htons(48611), name, 32, nullptr), NIESERV_UNKNOWN) << "a port without a service";
}

TEST(NiWin, NodeListHasLoopbackAndNoLinkLocal) {
  NI_NODEADDR list[64];
  unsigned found = 0;
  ASSERT_EQ(NiGetNodeAddrList(list, nullptr, 64, &found), 0);
  ASSERT_GE(found, 1u);
  NI_NODEADDR lo;
  NiStrToAddr(&lo, cU("127.0.0.1"));
  bool loopback = false;
  for (unsigned i = 0; i < found && i < 64; i++) {
    loopback |= std::memcmp(&list[i], &lo, sizeof lo) == 0;
    EXPECT_FALSE(list[i].addr[0] == 0xfe && list[i].addr[1] == 0x80) << "link-local left out";
  }
  EXPECT_TRUE(loopback);
  unsigned one = 0;
  ASSERT_EQ(NiGetNodeAddrList(list, nullptr, 1, &one), 0);
  EXPECT_EQ(one, found) << "the full count with a short array";
}

TEST(NiWin, ConnectionThroughNi) {
  NI_HDL listen = NI_INVALID_HDL;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &listen), 0);
  ZOR_UC portText[16];
  snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
  NI_HDL client = NI_INVALID_HDL, server = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), portText, 5000, &client), 0);
  ASSERT_EQ(NiAcceptEx(listen, 5000, &server, nullptr, nullptr), 0);
  const char msg[] = "over NI";
  unsigned written = 0, got = 0;
  ASSERT_EQ(NiWrite(client, msg, sizeof msg, 5000, &written), 0);
  EXPECT_EQ(written, sizeof msg);
  ZOR_RAW buf[32] = {};
  ASSERT_EQ(NiRead(server, buf, sizeof buf, 5000, &got), 0);
  EXPECT_EQ(got, sizeof msg);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), msg);
  NiCloseHandle(client);
  NiCloseHandle(server);
  NiCloseHandle(listen);
}

}  // namespace
