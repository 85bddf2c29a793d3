// One thread waits in a select set on a wake-up server while other threads
// attach clients, send messages, make and drop select sets of their own,
// and detach once everything they sent was collected.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"

namespace {

// A one-shot event: set once, awaited by many.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

class NiSelConc : public nitest::NiFixture {};

TEST_F(NiSelConc, WakeupMessagesFromManyThreads) {
  constexpr int kThreads = 4, kPerThread = 25;
  NI_WAKEUP_SERVER *srv = nullptr;
  ASSERT_EQ(NiWakeupOpen(&srv), 0);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 8), 0);
  const NI_HDL sh = NiWakeupGetNiHdl(srv);
  ASSERT_EQ(NiSelSet(set, sh, NI_READ, nullptr), 0);

  Event allCollected;
  std::atomic<int> attached{0};
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      NI_WAKEUP_CLIENT *cl = nullptr;
      if (NiWakeupAttach(srv, &cl) != 0) {
        ++failures;
        return;
      }
      ++attached;
      // A set of this thread's own, made and dropped while the others run.
      NISEL_IMPL *own = nullptr;
      if (NiSelNewSet2(&own, 4) != 0) ++failures;
      for (int i = 0; i < kPerThread; ++i) {
        unsigned char msg[32] = {};
        msg[0] = static_cast<unsigned char>(t);
        msg[1] = static_cast<unsigned char>(i);
        if (NiWakeupExec2(cl, msg, sizeof msg) != 0) ++failures;
      }
      NiSelDestroySet(&own);
      // Detaching earlier would turn the rest of this client's messages into
      // a stranger's.
      allCollected.Wait();
      if (NiWakeupDetach(&cl) != 0) ++failures;
    });
  }

  std::set<std::pair<int, int>> seen;
  int duplicates = 0;
  while (static_cast<int>(seen.size()) < kThreads * kPerThread && failures.load() == 0) {
    int rc = NiSelSelect(set, 30000);
    ASSERT_EQ(rc, 0) << "no message within the bound";
    unsigned char r = 0;
    while (NiSelNext(set, &r, nullptr, nullptr, nullptr) == sh) {
      unsigned char buf[64];
      unsigned len = 0;
      while (NiWakeupCollect2(srv, buf, sizeof buf, &len) == 0) {
        ASSERT_EQ(len, 32u);
        if (!seen.insert({buf[0], buf[1]}).second) ++duplicates;
      }
    }
  }
  allCollected.Set();
  for (auto &th : senders) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(attached.load(), kThreads);
  EXPECT_EQ(static_cast<int>(seen.size()), kThreads * kPerThread);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(NiWakeupGetCntNo(srv), 0);
  NiSelDestroySet(&set);
  EXPECT_EQ(NiWakeupClose(&srv), 0);
}

// Clients attach and detach from several threads while the owner closes the
// server: the record is freed exactly once, by whoever leaves last.
TEST_F(NiSelConc, CloseWhileClientsComeAndGo) {
  for (int round = 0; round < 20; ++round) {
    NI_WAKEUP_SERVER *srv = nullptr;
    ASSERT_EQ(NiWakeupOpen(&srv), 0);
    std::vector<NI_WAKEUP_CLIENT *> clients(4, nullptr);
    for (auto &c : clients) ASSERT_EQ(NiWakeupAttach(srv, &c), 0);
    Event go;
    std::vector<std::thread> th;
    std::atomic<int> failures{0};
    for (auto &c : clients) {
      th.emplace_back([&go, &failures, cl = c]() mutable {
        go.Wait();
        int rc = NiWakeupExec(cl);
        if (rc != 0 && rc != NIECONN_BROKEN && rc != NIECONN_REFUSED) ++failures;
        if (NiWakeupDetach(&cl) != 0) ++failures;
      });
    }
    go.Set();
    EXPECT_EQ(NiWakeupClose(&srv), 0);
    for (auto &t : th) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
}

}  // namespace
