// A caller of the cache's details who keeps the entry it was handed while
// another caller of the logon groups goes on.
#include <climits>

#include "tests/krn/lg/lg_testutil.h"

using lgtest::LgTest;

namespace {

class LgHostile : public LgTest {};

// The entry handed out is the caller's until it is done with it: another
// thread's reread (or a lookup that takes the slot) must not free what it
// reads.
TEST_F(LgHostile, DetailsEntryOutlivesAnotherCallersReread) {
  Ok("group D 2 10.0.0.1 3200 753 1 201 3600 100");
  for (int i = 1; i <= 2; ++i) {
    const std::string n = "s" + std::to_string(i);
    Ok("server " + n + " host" + std::to_string(i) + " zor" + std::to_string(i) + " 10.1.0." +
       std::to_string(i) + " " + std::to_string(3300 + i));
    Ok("ints " + n + " 0 0 0 0 0 7 0 0 " + std::to_string(INT_MIN) + " 0");
  }
  LG_LIST_ENTRY *e = nullptr;
  ZOR_UC addr[46], rel[16], inst[41];
  uint16_t port = 0;
  unsigned char lb = 0;
  ASSERT_EQ(LgGroupDetailsSec(cU("127.0.0.1"), ms_.Service(), cU("D"), addr, 46, &port, rel, 16,
                              nullptr, 0, &lb, inst, 41, &e),
            0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->server_count, 2);
  const LG_ASLIST_LB *servers = e->servers;
  LgGroupReread();  // another thread of the process
  EXPECT_EQ(e->used, 1) << "the entry handed out was freed under the caller";
  EXPECT_EQ(e->servers, servers) << "its server array was freed";
}

// The address of a group's own server (IPv6 text of 39 characters) does
// not fit the 20 characters that LgGroup gives it, nor any room below 40:
// the call must not answer success with a cut address.
TEST_F(LgHostile, AddressCutToTheRoomIsNoSuccess) {
  const std::string full = "fd00:1234:5678:9abc:def0:1234:5678:9abc";
  Ok("group V6 3 " + full + " 3200 753 0 0 0 0");
  struct Row {
    const char *what;
    int room;  // 20: LgGroup's own
    int rc;
  } rows[] = {{"LgGroup", 20, LGEINVAL},
              {"a room of 39", 39, LGEINVAL},
              {"a room of 40", 40, 0},
              {"a room of 46", 46, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ZOR_UC addr[46], rel[16], inst[41];
    uint16_t port = 7;
    unsigned char lb = 0;
    const int rc = r.room == 20 ? LgGroup(cU("127.0.0.1"), ms_.Service(), cU("V6"), addr, &port,
                                          rel, &lb, inst)
                                : LgGroupSec(cU("127.0.0.1"), ms_.Service(), cU("V6"), addr, r.room,
                                             &port, rel, 16, &lb, inst, 41);
    EXPECT_EQ(rc, r.rc) << Narrow(addr);
    EXPECT_EQ(Narrow(addr), r.rc == 0 ? full : "");
    EXPECT_EQ(port, r.rc == 0 ? 3200 : 0);
  }
}

// A lookup that names only its service takes the host of the connection
// LgAttach keeps. When that service is another message server's, the
// connection is dropped and registered anew for the kept host: the host
// must still be the one that was kept, not read from the copy the drop
// freed.
TEST_F(LgHostile, OwnServiceWithTheKeptHost) {
  lgtest::FakeLg other;  // a second message server on the same host
  ASSERT_EQ(other.Do("group G 2 10.0.0.9 3200 753 0 0 0 0"), "OK");
  ASSERT_EQ(LgAttach(cU("127.0.0.1"), ms_.Service()), 0);
  ZOR_UC addr[46] = {}, rel[16], inst[41];
  uint16_t port = 0;
  unsigned char lb = 0;
  const int rc =
      LgGroupSec(nullptr, other.Service(), cU("G"), addr, 46, &port, rel, 16, &lb, inst, 41);
  EXPECT_EQ(rc, 0) << "the kept host was read after the drop freed it";
  EXPECT_EQ(Narrow(addr), "10.0.0.9");
  EXPECT_EQ(LgDetach(), 0);
}

// What LgIsAttached hands out must stay readable for its caller: attaching
// again to the very host and service it reported is a natural use.
TEST_F(LgHostile, ReattachToWhatIsAttachedReports) {
  ASSERT_EQ(LgAttach(cU("127.0.0.1"), ms_.Service()), 0);
  const ZOR_UC *h = nullptr, *sv = nullptr;
  ASSERT_EQ(LgIsAttached(&h, &sv), 1);
  const UcString host(h), serv(sv);
  // LgAttach drops the connection it is given the strings of, then reads them.
  EXPECT_EQ(LgAttach(h, sv), 0);
  const ZOR_UC *h2 = nullptr, *s2 = nullptr;
  ASSERT_EQ(LgIsAttached(&h2, &s2), 1);
  EXPECT_EQ(UcString(h2), host) << "registered from freed memory";
  EXPECT_EQ(UcString(s2), serv);
  EXPECT_EQ(LgDetach(), 0);
}

}  // namespace
