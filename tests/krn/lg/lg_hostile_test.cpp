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
// not fit the 20 characters that LgGroup gives it: the call must not answer
// success with a cut address.
TEST_F(LgHostile, AddressCutToTwentyIsNoSuccess) {
  Ok("group V6 3 fd00:1234:5678:9abc:def0:1234:5678:9abc 3200 753 0 0 0 0");
  ZOR_UC addr[20], rel[16], inst[40];
  uint16_t port = 0;
  unsigned char lb = 0;
  const int rc = LgGroup(cU("127.0.0.1"), ms_.Service(), cU("V6"), addr, &port, rel, &lb, inst);
  EXPECT_TRUE(rc != 0 || Narrow(addr) == "fd00:1234:5678:9abc:def0:1234:5678:9abc")
      << "rc " << rc << " addr " << Narrow(addr);
}

}  // namespace
