// The client list against the fake message server: parts, list versions,
// the filters, refusals, the old "clientinfo" road and malformed parts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"

using mstest::FakeMs;
using mstest::Hex;
using mstest::Ref;

namespace {

std::string Field(const ZOR_UC *f, size_t n) {
  std::string s = Narrow(UcString(f, n));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class MsListTest : public mstest::AttachedClient {
 public:
  // Scripts the server's parts, reads the list, and checks what the client
  // sent: the long-list notice one-way, then the request.
  int List(const std::vector<std::string> &parts, MSXXLIST **list, int *count, int typesOnly = 0,
           int activeOnly = 0) {
    ms_.Start("recv");
    ms_.Start("recv");
    for (const std::string &p : parts) ms_.Start(p);
    const int rc = MsClientList2(list, count, 5000, typesOnly, activeOnly);
    mstest::Msg notice = mstest::ParseMsg(ms_.Result());
    EXPECT_EQ(notice.data, "40000100");
    EXPECT_EQ(notice.msflag, MS_ONE_WAY);
    mstest::Msg req = mstest::ParseMsg(ms_.Result());
    EXPECT_EQ(req.data, "05006801");
    EXPECT_EQ(req.msflag, MS_REQUEST);
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(ms_.Result(), "SENT");
    return rc;
  }
};

const char *kA = "app_a:host_a:sapdp00:1:10.1.2.3:3200:1:05000000:2001:db8::1";
const char *kB = "app_b:host_b:sapdp01:0:10.1.2.4:3201:2:00000000:2001:db8::2";

// First in this file: the process-wide array is still as small as the
// first part made it, so a second road that writes past it shows (ASan).
TEST_F(MsListTest, OldServerAfterPartsKeepsThePartsEntries) {
  ms_.Start("recv");
  ms_.Start("recv");
  ms_.Start(std::string("list 1 0 1 ") + kA + " " + kB);
  ms_.Start("answer toname=_ mserrno=-9");
  ms_.Start("recv");
  ms_.Start(std::string("oldlist ") + kB + " " + kA + " " + kB);
  MSXXLIST *list = nullptr;
  int count = -1;
  EXPECT_EQ(MsClientList(&list, &count, 5000, 0), 0);
  for (int i = 0; i < 6; ++i) ms_.Result();
  ASSERT_EQ(count, 5);
  EXPECT_EQ(Field(list[0].client, 40), "app_a");
  EXPECT_EQ(Field(list[2].client, 40), "app_b");
  EXPECT_EQ(Field(list[4].client, 40), "app_b");
}

TEST_F(MsListTest, EveryListVersionInParts) {
  Ref ref;
  const std::string mappedA = ref.Ask("mapped 10.1.2.3");
  for (int v : {1, 2, 3, 4, 200}) {
    MSXXLIST *list = nullptr;
    int count = -1;
    const std::string vs = std::to_string(v);
    ASSERT_EQ(List({"list " + vs + " 0 1 " + kA, "list " + vs + " 0 0 " + kB}, &list, &count), 0)
        << v;
    ASSERT_EQ(count, 2) << v;
    const MSXXLIST &a = list[0];
    EXPECT_EQ(Field(a.client, 40), "app_a") << v;
    EXPECT_EQ(Field(a.host, 64), "host_a") << v;
    EXPECT_EQ(Field(a.service, 20), "sapdp00") << v;
    EXPECT_EQ(a.msgtypes, 1) << v;
    EXPECT_EQ(Hex(a.hostaddrv4, 4), "0a010203") << v;
    EXPECT_EQ(Hex(a.servno, 2), "0c80") << v;
    const bool old = v <= 2 || v > 100;
    EXPECT_EQ(Hex(a.hostaddr.addr, 16), old ? mappedA : "20010db8000000000000000000000001") << v;
    EXPECT_EQ(a.status, v == 1 || v > 100 ? 0 : 1) << v;
    EXPECT_EQ(Hex(a.sys_service, 4), v == 4 ? "05000000" : "00000000") << v;
    EXPECT_EQ(Field(list[1].client, 40), "app_b") << v;
  }
}

TEST_F(MsListTest, FiltersAndRefusals) {
  struct Case {
    const char *what;
    std::string part;
    int typesOnly, activeOnly, rc, count;
  } cases[] = {
      {"no filter", std::string("list 4 0 0 ") + kA + " " + kB, 0, 0, 0, 2},
      {"types only", std::string("list 4 0 0 ") + kA + " " + kB, 1, 0, 0, 1},
      {"active only", std::string("list 4 0 0 ") + kA + " " + kB, 0, 1, 0, 1},
      {"refused", std::string("list 4 11 0 ") + kA, 0, 0, MSOP_UNKNOWN_SERVER, 0},
      {"partial entry", std::string("list 4 0 0 cut=100 ") + kA, 0, 0, 0, 1},
      // Versions the conversion refuses: nothing stale may be counted.
      {"version 0", std::string("list 0 0 0 ") + kA + " " + kB, 0, 0, 0, 0},
      {"version 7", std::string("list 7 0 0 ") + kA, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    MSXXLIST *list = nullptr;
    int count = -1;
    EXPECT_EQ(List({c.part}, &list, &count, c.typesOnly, c.activeOnly), c.rc) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

// Another client's message or a notice of the server that comes before or
// between the parts is no part of the list: the list is read whole, and
// the caller's next receives hand those messages out.
TEST_F(MsListTest, OtherMessagesAmongThePartsAreKeptForTheCaller) {
  MSXXLIST *list = nullptr;
  int count = -1;
  ASSERT_EQ(List({"answer toname=client_a fromname=other data=0500680100",
                  std::string("list 4 0 1 ") + kA, "answer toname=client_a data=01000401",
                  std::string("list 4 0 0 ") + kB},
                 &list, &count),
            0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Field(list[0].client, 40), "app_a");
  EXPECT_EQ(Field(list[1].client, 40), "app_b");
  for (const char *data : {"0500680100", "01000401"}) {
    ZOR_RAW *got = nullptr;
    int len = -1;
    ASSERT_EQ(MsReceive(&got, &len, nullptr, nullptr, nullptr, 0), 0) << data;
    EXPECT_EQ(Hex(got, static_cast<size_t>(len)), data);
  }
  EXPECT_EQ(MsIsAttached(), 1);
}

TEST_F(MsListTest, PartWithoutOpcodeHeader) {
  MSXXLIST *list = nullptr;
  int count = -1;
  EXPECT_EQ(List({"answer toname=_ data=0500"}, &list, &count), MSEHEADERINCOMPLETE);
  EXPECT_EQ(count, 0);
}

TEST_F(MsListTest, ListBeyondItsBoundEndsWithNoMemory) {
  // Three parts of 477 version-1 entries each pass a bound of 1000 entries.
  ms_.Start("recv");
  ms_.Start("recv");
  ms_.Start("flood 3 1 31996");
  MSXXLIST *list = nullptr;
  const int saved = msIListMaxEntries;
  msIListMaxEntries = 1000;
  EXPECT_EQ(MsClientList2(&list, nullptr, 5000, 0, 0), MSENOMEM);
  msIListMaxEntries = saved;
  ms_.Result();
  ms_.Result();
  EXPECT_EQ(ms_.Result(), "SENT");
}

// A list that ends on a part it cannot take while the server announces
// more: the rest of that answer must not become the next list's answer.
TEST_F(MsListTest, ListEndingEarlyLeavesNothingForTheNextList) {
  const char *kC = "app_c:host_c:sapdp02:1:10.1.2.5:3202:1:00000000";
  struct Case {
    const char *what;
    std::vector<std::string> parts;  // the tail after the part that ends the reading
    int bound, rc;
  } cases[] = {
      {"part under 4 bytes",
       {std::string("list 1 0 1 ") + kA, "answer toname=_ mserrno=-28 data=0500",
        std::string("list 1 0 0 ") + kB},
       MS_LIST_MAX_ENTRIES,
       MSEHEADERINCOMPLETE},
      {"a code after a part announcing more",
       {std::string("list 1 0 1 ") + kA, "answer toname=_ mserrno=-30 data=05000100",
        std::string("list 1 0 0 ") + kB},
       MS_LIST_MAX_ENTRIES,
       MSEINVHDL},
      {"above the bound",
       {std::string("list 1 0 1 ") + kA + " " + kB, std::string("list 1 0 0 ") + kB},
       2,
       MSENOMEM},
  };
  for (const Case &c : cases) {
    ms_.Start("recv");
    ms_.Start("recv");
    for (const std::string &p : c.parts) ms_.Start(p);
    MSXXLIST *list = nullptr;
    int count = -1;
    const int saved = msIListMaxEntries;
    msIListMaxEntries = c.bound;
    EXPECT_EQ(MsClientList2(&list, &count, 5000, 0, 0), c.rc) << c.what;
    msIListMaxEntries = saved;
    for (size_t i = 0; i < 2 + c.parts.size(); ++i) ms_.Result();
    AttachAgain();
    ASSERT_EQ(List({std::string("list 1 0 0 ") + kC}, &list, &count), 0) << c.what;
    ASSERT_EQ(count, 1) << c.what;
    EXPECT_EQ(Field(list[0].client, 40), "app_c") << c.what;
  }
}

// The refusals of a list and of an entry are error lines; the level-2 line
// of the versions comes before the refusal of a version it cannot convert.
TEST_F(MsListTest, RefusalsAreErrorLines) {
  MsIReset(MsGetMyConn());
  std::string text = mstest::Traced(2, [] {
    MSXXLIST *list = nullptr;
    EXPECT_EQ(MsClientList2(&list, nullptr, 100, 0, 0), MSEINVAL);
  });
  EXPECT_NE(text.find("*** ERROR => MsIClientList: MsLongClientList failed (rc=MSEINVAL)"),
            std::string::npos)
      << text;
  std::vector<ZOR_RAW> wire(160, ' ');
  MSXXLIST e;
  text = mstest::Traced(2, [&] { EXPECT_EQ(MsConvMsxxlist(&e, 4, wire.data(), 5), -1); });
  EXPECT_NE(text.find("*** ERROR => MsConvMsxxlist : server version 5 > client version 4"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("client_version="), std::string::npos) << text;
  text = mstest::Traced(2, [&] { EXPECT_EQ(MsConvMsxxlist(&e, 4, wire.data(), 0), -1); });
  const size_t versions = text.find("MsConvMsxxlist: client_version=4, server_version=0\n");
  const size_t refused = text.find("*** ERROR => MsConvMsxxlist : unsupported server version 0");
  ASSERT_NE(versions, std::string::npos) << text;
  ASSERT_NE(refused, std::string::npos) << text;
  EXPECT_LT(versions, refused) << text;
}

TEST_F(MsListTest, OldServerAnswersUnderClientinfo) {
  ms_.Start("recv");
  ms_.Start("recv");
  ms_.Start("answer toname=_ mserrno=-9");
  ms_.Start("recv");
  ms_.Start(std::string("oldlist ") + kA + " " + kB);
  MSXXLIST *list = nullptr;
  int count = -1;
  EXPECT_EQ(MsClientList(&list, &count, 5000, 0), 0);
  ms_.Result();
  ms_.Result();
  ms_.Result();
  mstest::Msg m = mstest::ParseMsg(ms_.Result());
  EXPECT_EQ(m.toname, "clientinfo");
  EXPECT_EQ(m.msflag, MS_ONE_WAY);
  EXPECT_EQ(m.len, MS_HDR_LEN);
  ms_.Result();
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Field(list[1].host, 64), "host_b");
}

// On the old road, a message of another client that comes before the
// answer of "clientinfo" is not the list: the list is read whole, and the
// message stays for the caller's next receive.
TEST_F(MsListTest, OldServerListIsOnlyTheAnswerOfClientinfo) {
  ms_.Start("recv");
  ms_.Start("recv");
  ms_.Start("answer toname=_ mserrno=-9");
  ms_.Start("recv");
  ms_.Start("answer toname=client_a fromname=app_z msflag=1 data=0102030405");
  ms_.Start(std::string("oldlist ") + kA + " " + kB);
  MSXXLIST *list = nullptr;
  int count = -1;
  EXPECT_EQ(MsClientList(&list, &count, 5000, 0), 0);
  for (int i = 0; i < 6; ++i) ms_.Result();
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Field(list[0].client, 40), "app_a");
  EXPECT_EQ(Field(list[1].host, 64), "host_b");
  ZOR_RAW *data = nullptr, key[8];
  int len = 0, flag = 0;
  ZOR_UC sender[MS_NAME_LEN + 1] = {0};
  ASSERT_EQ(MsReceive(&data, &len, key, &flag, sender, 5000), 0);
  EXPECT_EQ(mstest::Hex(data, static_cast<size_t>(len)), "0102030405");
  EXPECT_EQ(Field(sender, 40), "app_z");
}

// An old server that closes instead of answering under "clientinfo": the
// failure is an error line of its own, ended before the next line.
TEST_F(MsListTest, OldServerClosingUnderClientinfoIsAnErrorLine) {
  ms_.Start("recv");
  ms_.Start("recv");
  ms_.Start("answer toname=_ mserrno=-9");
  ms_.Start("recv");
  ms_.Start("close");
  const std::string text = mstest::Traced(1, [&] {
    MSXXLIST *list = nullptr;
    int count = -1;
    EXPECT_LT(MsClientList(&list, &count, 5000, 0), 0);
  });
  for (int i = 0; i < 5; ++i) ms_.Result();
  const size_t at = text.find("*** ERROR => MsIClientList: MsReceive failed (rc=");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t eol = text.find('\n', at);
  ASSERT_NE(eol, std::string::npos) << text;
  EXPECT_EQ(text.substr(at, eol - at).find("*** ERROR", 5), std::string::npos) << text;
}

TEST(MsListDump, TextForm) {
  MSXXLIST e;
  std::vector<ZOR_RAW> wire(67, ' ');
  memcpy(wire.data(), "app_a", 5);
  wire[60] = MS_DIA;
  const ZOR_RAW ip[6] = {10, 1, 2, 3, 0x0c, 0x80};
  memcpy(wire.data() + 61, ip, 6);
  ASSERT_EQ(MsConvMsxxlist(&e, 4, wire.data(), 1), 0);
  EXPECT_EQ(MsConvMsxxlist(&e, 4, wire.data(), 5), -1);
  EXPECT_EQ(MsConvMsxxlist(&e, 3, wire.data(), 4), -1);
  ZOR_UC buf[2048];
  int size = 2048;
  MsDoIDumpClientEntry(&e, buf, &size, 2, cU("> "));
  const std::string text = Narrow(buf);
  EXPECT_EQ(size, static_cast<int>(text.size()));
  EXPECT_NE(text.find("> client name           : app_a"), std::string::npos) << text;
  // NI writes a mapped address in its IPv4 form.
  EXPECT_NE(text.find("client address (IPv6) : 10.1.2.3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("client address (IPv4) : 10.1.2.3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("> client port           : 3200\n"), std::string::npos) << text;
  // A small buffer is filled, never passed.
  ZOR_UC small[16];
  size = 16;
  MsDoIDumpClientEntry(&e, small, &size, 2, nullptr);
  EXPECT_EQ(size, 15);
}

}  // namespace
