// Threads that listen on range ports, connect and accept at once, while
// others read and forget the host name: distinct ports, whole names, and
// no data race (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

TEST(NiConnConc, RangePortsConnectsAndHostNameFromManyThreads) {
  ThrProcInit();
  ASSERT_EQ(NiInit(), 0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  char sys[256] = {};
  ASSERT_EQ(gethostname(sys, sizeof sys), 0);
  const std::string name = std::string(sys).substr(0, 63);
  std::vector<std::vector<uint16_t>> ports(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::barrier<> allListening(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
      for (int r = 0; r < kRounds; ++r) {
        uint16_t port = NI_FINDSERV_RANGE;
        NI_HDL lis = NI_INVALID_HDL, cli = NI_INVALID_HDL, acc = NI_INVALID_HDL;
        if (NiServerHandleForAddr(&lo, &port, &lis) != 0) ++failures[t];
        ports[t].push_back(port);
        allListening.arrive_and_wait();  // every listener of the round is open now
        if (NiHandleForAddr(&lo, port, 10000, &cli) != 0) ++failures[t];
        if (NiAcceptEx(lis, 10000, &acc, nullptr, nullptr) != 0) ++failures[t];
        ZOR_UC buf[65];
        if (t == 0) NiILHRelease();
        if (NiIGetLocalName(buf, std::size(buf)) != 0 || name != buf) ++failures[t];
        EXPECT_EQ(NiCloseHandle(acc), 0);
        EXPECT_EQ(NiCloseHandle(cli), 0);
        EXPECT_EQ(NiCloseHandle(lis), 0);
        allListening.arrive_and_wait();  // nothing of the round is left open
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int r = 0; r < kRounds; ++r) {
    std::set<uint16_t> round;
    for (int t = 0; t < kThreads; ++t) round.insert(ports[t][r]);
    EXPECT_EQ(round.size(), static_cast<size_t>(kThreads)) << "round " << r;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_GE(NiIMaxSocketNo(), 3);
  EXPECT_EQ(nitest::HandleCount(), 0);
  NiExit();
}

// Takers on one listen handle that all find no connection: each call keeps
// its own failure (the listen descriptor is not written by a failed take).
TEST(NiConnConc, AcceptsOfOneListenHandleThatFailAtOnce) {
  ThrProcInit();
  ASSERT_EQ(NiInit(), 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = NI_FINDSERV_RANGE;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<int> other(kThreads, 0);
  std::barrier<> start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        NI_HDL acc = NI_INVALID_HDL;
        if (NiAcceptEx(lis, 0, &acc, nullptr, nullptr) != NIETIMEOUT) ++other[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(other[t], 0) << "thread " << t;
  EXPECT_EQ(NiCloseHandle(lis), 0);
  EXPECT_EQ(nitest::HandleCount(), 0);
  NiExit();
}

}  // namespace
