// Eight threads at once against the fake message server: lookups, listings
// and the exports' copies of the rows, with more than 128 listings while
// copies are in use, and the first use of the logon groups from all eight.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "krn/rfc/lgjni.h"
#include "tests/krn/lg/lg_testutil.h"

namespace {

// All threads wait here until the last one arrives.
class Latch {
 public:
  explicit Latch(int n) : n_(n) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> l(m_);
    if (--n_ == 0) cv_.notify_all();
    cv_.wait(l, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_;
};

TEST(LgConcurrency, ResolvingAndListingFromEightThreads) {
  lgtest::FakeLg ms;
  ASSERT_EQ(ms.Do("group RR 2 10.0.0.1 3200 753 1 201 3600 7"), "OK");
  ASSERT_EQ(ms.Do("group OTHER 2 10.0.0.2 3201 753 0 0 0 0"), "OK");
  ASSERT_EQ(ms.Do("name 10.1.0.1 3301 s1"), "OK");
  for (int i = 1; i <= 3; ++i) {
    const std::string n = "s" + std::to_string(i);
    ASSERT_EQ(ms.Do("server " + n + " h" + n + " z" + n + " 10.1.0." + std::to_string(i) + " 330" +
                    std::to_string(i)),
              "OK");
    ASSERT_EQ(ms.Do("ints " + n + " 0 0 0 0 0 5 0 0 -2147483648 0"), "OK");
  }
  const UcString service = Widen(ms.Port());
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  Latch start(kThreads);
  std::atomic<int> failures{0};
  std::atomic<int> listings{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.ArriveAndWait();  // the first use comes from all threads at once
      if (t % 2 == 0) {
        for (int r = 0; r < kRounds; ++r) {
          LgJniAnswer a;
          const int rc = LgJniGetMs(r % 3 == 0 ? cU("ANY") : cU("RR"), cU("127.0.0.1"),
                                    service.c_str(), 0, &a);
          if (rc != 0 || a.port < 3200) ++failures;
          ZOR_UC addr[46];
          uint16_t port = 0;
          unsigned char lb = 0;
          if (LgGroupSec(cU("127.0.0.1"), service.c_str(), cU("RR"), addr, 46, &port, nullptr, 0,
                         &lb, nullptr, 0) != 0 ||
              lb != 1)
            ++failures;
        }
      } else {
        // Copies taken by the export's half stay good while the rings turn
        // over beneath them.
        std::vector<LG_ASLIST_SNC> servers;
        std::vector<LG_CLLIST_SNC> groups;
        if (LgJniApplSrvInfo(cU("127.0.0.1"), service.c_str(), &servers, &groups) != 0) ++failures;
        for (int r = 0; r < 2 * kRounds; ++r) {
          LG_ASLIST *s = nullptr;
          LG_CLLIST *g = nullptr;
          int ns = 0, ng = 0;
          if (LgApplSrvInfo(cU("127.0.0.1"), service.c_str(), &s, &ns, &g, &ng) != 0) ++failures;
          ++listings;
          // The group lists and the name by address beside the locked
          // requests of the other threads: they take the lock too.
          LG_LIST_ENTRY *lb = nullptr;
          int nl = 0;
          if (LgClListLb(cU("127.0.0.1"), service.c_str(), &lb, &nl) != 0 || nl != 2) ++failures;
          const ZOR_UC *name = nullptr;
          if (LgAdrPortToName(cU("127.0.0.1"), service.c_str(), cU("10.1.0.1"), cU("3301"),
                              &name) != 0)
            ++failures;
        }
        if (servers.size() != 3 || groups.size() != 2 || Narrow(servers[2].as.asname) != "s3" ||
            Narrow(groups[1].cl.cname) != "OTHER")
          ++failures;
        char utf[64];
        LgJniFieldUtf8(servers[0].as.hname, 33, utf, 64);
        if (std::string(utf) != "hs1") ++failures;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(listings.load(), LG_RING_SIZE);
  LgGroupReread();
}

}  // namespace
