// What a lookup hands out stays its caller's while other threads reread
// the cache and attach and drop the kept connection: a details entry read
// whole by one thread while another rereads, and the host and service of
// LgIsAttached read while another thread attaches anew; and both read after
// the thread that looked them up has ended.
// ZOR_LG_STRESS_ROUNDS sets the rounds (default 200).
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "tests/krn/lg/lg_testutil.h"

using lgtest::LgTest;

namespace {

int Rounds() {
  const char *v = std::getenv("ZOR_LG_STRESS_ROUNDS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 200;
}

class LgEntryThreads : public LgTest {};

TEST_F(LgEntryThreads, DetailsEntryBesideRereads) {
  Ok("group D 2 10.0.0.1 3200 753 1 201 3600 100");
  for (int i = 1; i <= 3; ++i) {
    const std::string n = "s" + std::to_string(i);
    Ok("server " + n + " host" + std::to_string(i) + " zor" + std::to_string(i) + " 10.1.0." +
       std::to_string(i) + " " + std::to_string(3300 + i));
    Ok("ints " + n + " 0 0 0 0 0 7 0 0 " + std::to_string(INT_MIN) + " 0");
  }
  const int rounds = Rounds();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread rereader([&] {
    while (!done.load()) LgGroupReread();
  });
  for (int i = 0; i < rounds; ++i) {
    LG_LIST_ENTRY *e = nullptr;
    ZOR_UC addr[46], rel[16], inst[41];
    uint16_t port = 0;
    unsigned char lb = 0;
    if (LgGroupDetailsSec(cU("127.0.0.1"), ms_.Service(), cU("D"), addr, 46, &port, rel, 16,
                          nullptr, 0, &lb, inst, 41, &e) != 0 ||
        e == nullptr) {
      ++bad;
      continue;
    }
    // Read the whole entry after the lookup, as its caller would.
    if (e->used != 1 || e->server_count != 3 || e->servers == nullptr ||
        Narrow(e->mshost) != "127.0.0.1")
      ++bad;
    else
      for (int s = 0; s < e->server_count; ++s)
        if (Narrow(e->servers[s].as.asname).substr(0, 1) != "s") ++bad;
  }
  done = true;
  rereader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(LgEntryThreads, AttachedTextsBesideAttaches) {
  lgtest::FakeLg other;
  const UcString first(ms_.Service()), second(other.Service());
  ASSERT_EQ(LgAttach(cU("127.0.0.1"), first.c_str()), 0);
  const int rounds = Rounds();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread attacher([&] {
    for (int i = 0; i < rounds; ++i)
      if (LgAttach(cU("127.0.0.1"), (i % 2 != 0 ? first : second).c_str()) != 0) ++bad;
    done = true;
  });
  while (!done.load()) {
    const ZOR_UC *h = nullptr, *s = nullptr;
    if (LgIsAttached(&h, &s) != 1) continue;
    const UcString serv(s);
    if (Narrow(h) != "127.0.0.1" || (serv != first && serv != second)) ++bad;
  }
  attacher.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(LgDetach(), 0);
}

// A worker looks up, hands the entry and the texts to another thread and
// ends: they stay readable until the next lookup.
TEST_F(LgEntryThreads, HandedOutStorageOutlivesTheThreadThatLookedUp) {
  Ok("group W 2 10.0.0.1 3200 753 1 201 3600 100");
  for (int i = 1; i <= 2; ++i) {
    const std::string n = "s" + std::to_string(i);
    Ok("server " + n + " host" + std::to_string(i) + " zor" + std::to_string(i) + " 10.1.0." +
       std::to_string(i) + " " + std::to_string(3300 + i));
    Ok("ints " + n + " 0 0 0 0 0 7 0 0 " + std::to_string(INT_MIN) + " 0");
  }
  ASSERT_EQ(LgAttach(cU("127.0.0.1"), ms_.Service()), 0);
  LG_LIST_ENTRY *e = nullptr;
  const ZOR_UC *h = nullptr, *s = nullptr;
  int rc = -999, attached = -1;
  std::thread worker([&] {
    ZOR_UC addr[46], rel[16], inst[41];
    uint16_t port = 0;
    unsigned char lb = 0;
    // On the kept connection, which stays registered after the lookup.
    rc = LgGroupDetailsSec(nullptr, nullptr, cU("W"), addr, 46, &port, rel, 16, nullptr, 0, &lb,
                           inst, 41, &e);
    attached = LgIsAttached(&h, &s);
  });
  worker.join();
  // Threads that start and end meanwhile take no result slot of their own.
  std::thread([] {}).join();
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(attached, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Narrow(e->cname), "W");
  EXPECT_EQ(Narrow(e->mshost), "127.0.0.1");
  EXPECT_EQ(Narrow(e->release), "753");
  ASSERT_EQ(e->server_count, 2);
  ASSERT_NE(e->servers, nullptr);
  EXPECT_EQ(Narrow(e->servers[0].as.asname).substr(0, 1), "s");
  EXPECT_EQ(Narrow(h), "127.0.0.1");
  EXPECT_EQ(UcString(s), UcString(ms_.Service()));
  EXPECT_EQ(LgDetach(), 0);
}

}  // namespace
