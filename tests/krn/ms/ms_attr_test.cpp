// Client attributes and look-ups by address: request bytes against the
// struct reference of the Python peer, and the readers of the answers of
// the fake message server (whole entries only, lengths within the reply,
// the older server's form).
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"

using mstest::FakeMs;
using mstest::Hex;
using mstest::Mapped;
using mstest::ParseMsg;
using mstest::Ref;

namespace {

TEST(MsAttrBytes, RequestsMatchTheReference) {
  Ref ref;
  ZOR_RAW buf[600];
  int len = 0;
  ASSERT_EQ(MsSetRelInfoForClientBuf(nullptr, cU("721"), 1, 2, 3, buf, &len), 0);
  EXPECT_EQ(len, 70);
  EXPECT_EQ(Hex(buf, 70), ref.Ask("req release 721 1 2 3"));
  const UcString text(600, 't');
  ASSERT_EQ(MsSetTextForClientBuf(nullptr, text.c_str(), buf, &len), 0);
  EXPECT_EQ(len, 560);
  EXPECT_EQ(Hex(buf, 560), ref.Ask("req text 600"));
  const NI_NODEADDR m = Mapped(10, 0, 0, 1);
  ASSERT_EQ(MsSetAltIpadrBuf(nullptr, &m, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req altset 10.0.0.1 ::ffff:10.0.0.1"));
  const NI_NODEADDR a = Mapped(10, 1, 2, 3);
  ASSERT_EQ(MsGetNameByIpAdrBuf(&a, 3200, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req name 2 ::ffff:10.1.2.3 3200"));
  ASSERT_EQ(MsIGetNameByIpAdr(nullptr, &a, 3200, nullptr, 0, 0, buf, &len, 1), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req name 1 ::ffff:10.1.2.3 3200"));
}

TEST(MsAttrBytes, AddressVariants) {
  Ref ref;
  ZOR_RAW buf[300];
  int len = -1;
  const ZOR_RAW ip[4] = {10, 9, 9, 9};
  int v4;
  memcpy(&v4, ip, 4);
  const NI_NODEADDR six = {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  const NI_NODEADDR m = Mapped(10, 1, 2, 3);
  ASSERT_EQ(MsSetAltIpadr2Buf(nullptr, &six, &v4, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req altset 10.9.9.9 2001:db8::1"));
  ASSERT_EQ(MsSetAltIpadr2Buf(nullptr, nullptr, &v4, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req altset 10.9.9.9 ::"));
  ASSERT_EQ(MsGetSecurityKeyByIpAdr2Buf(&six, &v4, 3200, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req seckeyip 10.9.9.9 3200 2001:db8::1"));
  ASSERT_EQ(MsGetSecurityKeyByIpAdrV4Buf(&v4, 3200, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req seckeyip 10.9.9.9 3200 -"));
  ASSERT_EQ(MsGetSecurityKeyByIpAdrBuf(&m, 3200, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)),
            ref.Ask("req seckeyip 10.1.2.3 3200 ::ffff:10.1.2.3"));
  len = -1;
  EXPECT_EQ(MsGetSecurityKeyByIpAdrV4Buf(&v4, 3200, nullptr, &len), MSOP_EINVAL);
  EXPECT_EQ(len, -1);
}

class MsAttrTest : public mstest::AttachedClient {};

TEST_F(MsAttrTest, AlternativeAddressesWholeEntriesOnly) {
  const std::string head = "44000100" + std::string(80, '0') + "00000003";
  const std::string zero = std::string(40, '0');
  const std::string v4only = "0a000002" + std::string(32, '0');
  const std::string both =
      "0a000003"
      "20010db8000000000000000000000009";
  Answer(head + zero + v4only + both + "0a0000");  // and part of a fourth entry
  int n6 = -1, n4 = -1;
  NI_NODEADDR *l6 = nullptr;
  int *l4 = nullptr;
  ASSERT_EQ(MsGetAltIpadr(nullptr, &n6, &l6, &n4, &l4, 1, 5000), 0);
  Sent();
  ASSERT_EQ(n6, 1);
  ASSERT_EQ(n4, 2);
  EXPECT_EQ(Hex(l6[0].addr, 16), "20010db8000000000000000000000009");
  EXPECT_EQ(Hex(&l4[0], 4), "0a000002");
  EXPECT_EQ(Hex(&l4[1], 4), "0a000003");
  free(l6);
  free(l4);

  Answer(head);
  l6 = reinterpret_cast<NI_NODEADDR *>(&n6);
  ASSERT_EQ(MsGetAltIpadr(nullptr, &n6, &l6, &n4, &l4, 1, 5000), 0);
  Sent();
  EXPECT_EQ(n6, 0);
  EXPECT_EQ(n4, 0);
  EXPECT_EQ(l6, nullptr);
  EXPECT_EQ(l4, nullptr);
}

// The request carries 512 characters of a longer text; the success line
// shows the whole text as given.
TEST_F(MsAttrTest, TextLineShowsTheTextAsGiven) {
  const UcString text(600, 't');
  Answer("22000100");
  const std::string trace = mstest::Traced(
      2, [&] { EXPECT_EQ(MsSetTextForClient(cU("app_b"), text.c_str(), 1, 5000), 0); });
  const std::string data = Sent();
  EXPECT_EQ(data.substr(88, 8), "00000200");  // the length field: 512
  EXPECT_NE(trace.find("MsSetTextForClient : >" + std::string(600, 't') +
                       "< for app_b set succesfully\n"),
            std::string::npos)
      << trace;
}

// The older question holds an IPv4 address (bytes 12-15 of a mapped one):
// an IPv6 address asked by its last four bytes would name the server at
// 10.1.2.3, with success. An older server is not asked again for it, and a
// question in the older form is refused before anything is sent.
TEST_F(MsAttrTest, OlderServerIsNotAskedForAnIpv6AddressByItsLastFourBytes) {
  Ref ref;
  const NI_NODEADDR six = {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3}};
  Answer("46000100");
  const ZOR_UC *name = nullptr;
  EXPECT_EQ(MsGetNameByIpAdr(&six, 3200, &name, 1, 5000), MSOP_UNKNOWN_VERSION);
  EXPECT_EQ(Sent(), ref.Ask("req name 2 2001:db8::a01:203 3200"));
  EXPECT_EQ(name, nullptr) << Narrow(name);
  EXPECT_EQ(ms_.Do("recv 100"), "TIMEOUT");
  EXPECT_EQ(MsIGetNameByIpAdr(MsGetMyConn(), &six, 3200, &name, 1, 5000, nullptr, nullptr, 1),
            MSOP_EINVAL);
  EXPECT_EQ(name, nullptr) << Narrow(name);
  EXPECT_EQ(ms_.Do("recv 100"), "TIMEOUT");
}

TEST_F(MsAttrTest, NameByAddress) {
  Ref ref;
  const NI_NODEADDR a = Mapped(10, 1, 2, 3);
  const ZOR_UC *name = nullptr;
  // A version-2 server: length at 22, the name from 26.
  Answer("46000200" + std::string(36, '0') + "00000005" + Hex("app_a", 5));
  ASSERT_EQ(MsGetNameByIpAdr(&a, 3200, &name, 1, 5000), 0);
  EXPECT_EQ(Sent(), ref.Ask("req name 2 ::ffff:10.1.2.3 3200"));
  EXPECT_EQ(Narrow(name), "app_a");
  const ZOR_UC *first = name;
  // An older server answers in version 1: asked again, length at 10.
  Answer("46000100");
  Answer("46000100" + std::string(12, '0') + "00000003" + Hex("abc", 3));
  ASSERT_EQ(MsGetNameByIpAdr(&a, 3200, &name, 1, 5000), 0);
  EXPECT_EQ(Sent(), ref.Ask("req name 2 ::ffff:10.1.2.3 3200"));
  EXPECT_EQ(Sent(), ref.Ask("req name 1 ::ffff:10.1.2.3 3200"));
  EXPECT_EQ(Narrow(name), "abc");
  EXPECT_EQ(name, first);  // a shorter name reuses the buffer
  // A length beyond the reply: refused, the previous name kept.
  struct Case {
    const char *what;
    std::string data;
  } cases[] = {
      {"length past the end", "46000200" + std::string(36, '0') + "7fffffff" + Hex("x", 1)},
      {"length field cut", "46000200" + std::string(36, '0') + "0000"},
  };
  for (const Case &c : cases) {
    Answer(c.data);
    const ZOR_UC *out = nullptr;
    EXPECT_EQ(MsGetNameByIpAdr(&a, 3200, &out, 1, 5000), MSEHEADERINCOMPLETE) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    Sent();
  }
}

// The name a look-up hands out stays the caller's while another thread
// looks up a shorter name (written where the first one lay) or a longer
// one (for which the room is made anew).
TEST_F(MsAttrTest, AnotherThreadsLookupLeavesTheNameAlone) {
  const NI_NODEADDR a = Mapped(10, 1, 2, 3);
  auto answer = [](const std::string &name) {
    char len[9];
    snprintf(len, sizeof len, "%08x", static_cast<unsigned>(name.size()));
    return "46000200" + std::string(36, '0') + len + Hex(name.data(), name.size());
  };
  for (const std::string &other : {std::string("x"), std::string(300, 'y')}) {
    Answer(answer("app_first"));
    const ZOR_UC *mine = nullptr;
    ASSERT_EQ(MsGetNameByIpAdr(&a, 3200, &mine, 1, 5000), 0);
    Sent();
    Answer(answer(other));
    std::thread([&] {
      const ZOR_UC *theirs = nullptr;
      EXPECT_EQ(MsGetNameByIpAdr(&a, 3200, &theirs, 1, 5000), 0);
      EXPECT_EQ(Narrow(theirs), other);
    }).join();
    Sent();
    EXPECT_EQ(Narrow(mine), "app_first") << other.size();
  }
}

TEST_F(MsAttrTest, SncNameByAddress) {
  const NI_NODEADDR a = Mapped(10, 1, 2, 3);
  const ZOR_UC *sec = nullptr;
  Answer("09000200" + std::string(12, '0') + Hex("CN=srv", 6));
  ASSERT_EQ(MsGetSecurityKeyByIpAdr(&a, 3200, &sec, 1, 5000), 0);
  const std::string req = Sent();
  EXPECT_EQ(req.size(), 282u * 2);
  EXPECT_EQ(req.substr(0, 20), "090002000a0102030c80");
  EXPECT_EQ(req.substr(266 * 2), "00000000000000000000ffff0a010203");
  EXPECT_EQ(Narrow(sec), "CN=srv");
  for (int code : {MSOP_SECURITY_KEY_NOTSET, MSOP_NOTSET}) {
    char hex[16];
    snprintf(hex, sizeof hex, "09%02x0200", code);
    Answer(hex);
    EXPECT_EQ(MsGetSecurityKeyByIpAdr(&a, 3200, &sec, 1, 5000), code);
    Sent();
  }
}

// The handle and "2"/"V4" forms of the own address and of the change
// notices: a bad handle sends nothing, the others send their fields.
TEST_F(MsAttrTest, OwnAddressAndNoticeForms) {
  const ZOR_RAW ip[4] = {10, 9, 9, 9};
  int v4;
  memcpy(&v4, ip, 4);
  const NI_NODEADDR m = Mapped(10, 1, 2, 3);
  EXPECT_EQ(MsRChangeMyIPAddress(0, &m, 1, 5000), MSENOTINIT);  // no table in this program
  EXPECT_EQ(ms_.Do("recv 100"), "TIMEOUT");
  Answer("06000200");
  ASSERT_EQ(MsChangeMyIPAddressV4(&v4, 1, 5000), 0);
  EXPECT_EQ(Sent(), "060002000a090909" + std::string(32, '0'));
  Answer("06000200");
  ASSERT_EQ(MsChangeMyIPAddress(&m, 1, 5000), 0);
  EXPECT_EQ(Sent(),
            "060002000a010203"
            "00000000000000000000ffff0a010203");
  Answer("03000500");
  ASSERT_EQ(MsSendMeChangesEx(1, 5000, 3, 5), 0);
  EXPECT_EQ(Sent(), "03000500");
}

}  // namespace
