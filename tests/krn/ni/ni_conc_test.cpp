// Start-up from many threads at once and handle churn (also run under
// ThreadSanitizer).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

constexpr int kThreads = 8;

void RunTogether(const std::function<void(int)> &fn) {
  std::atomic<int> ready{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      fn(i);
    });
  for (auto &t : ts) t.join();
}

size_t Count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

class NiConc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ThrProcInit(); }
  void TearDown() override {
    while (niIsInitialized.load() > 0) NiExit();
  }
};

TEST_F(NiConc, FirstUseFromEightThreadsStartsOnce) {
  nitest::TraceCapture trc(2);
  std::atomic<int> failures{0};
  RunTogether([&](int) {
    // Each thread's first NI call needs the layer and its own block.
    if (NiIGetThrGlob() == nullptr) failures++;
    NiThrExit(nullptr);
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(niIsInitialized.load(), 1);  // one implicit reference
  EXPECT_EQ(Count(trc.Text(), "NiIInit: allocated nitab"), 1u);
}

TEST_F(NiConc, ExplicitStartUpsCountEveryCaller) {
  nitest::TraceCapture trc(2);
  std::atomic<int> failures{0};
  RunTogether([&](int) {
    if (NiInit() != 0) failures++;
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(niIsInitialized.load(), kThreads);
  EXPECT_EQ(Count(trc.Text(), "NiIInit: allocated nitab"), 1u);
  RunTogether([&](int) {
    if (NiExit() != 0) failures++;
  });
  EXPECT_EQ(niIsInitialized.load(), 0);
  EXPECT_EQ(nitab, nullptr);
}

TEST_F(NiConc, CreateCloseChurn) {
  ASSERT_EQ(NiInit3(64), 0);
  std::atomic<int> failures{0};
  RunTogether([&](int id) {
    std::vector<NI_HDL> mine;
    for (int round = 0; round < 2000; ++round) {
      NITAB *p = nullptr;
      if (NiICreateHandle(&p, NI_INITIAL_CON, &tf) != 0) {
        failures++;
        continue;
      }
      NiISetStat(p, NI_CONNECTED, cU("churn"));
      mine.push_back(p->mHdl);
      if (mine.size() > 4 || round % 3 == id % 3) {
        if (NiCloseHandle(mine.front()) != 0) failures++;
        mine.erase(mine.begin());
      }
    }
    for (NI_HDL h : mine)
      if (NiCloseHandle(h) != 0) failures++;
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_pActiveHdlList, nullptr);
  // Every slot is free again: the table can be filled once more.
  std::vector<NI_HDL> all;
  for (int i = 0; i < 64; ++i) {
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
    all.push_back(p->mHdl);
  }
  NITAB *p = nullptr;
  EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), NIEINVAL);
}

// NiCloseAll while another thread opens and closes listen handles: it
// closes handles that stand, never one still being set up, and never a
// descriptor NI did not open (standard input here).
TEST_F(NiConc, CloseAllDuringListenSetUpClosesOnlyWhatNiOpened) {
  ASSERT_EQ(NiInit3(64), 0);
  struct stat before {};
  ASSERT_EQ(fstat(0, &before), 0) << "the test needs a standard input";
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    const NI_NODEADDR loop = nitest::Addr("127.0.0.1");
    while (!stop.load()) {
      uint16_t port = 0;
      NI_HDL h = NI_INVALID_HDL;
      if (NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &h) != 0) continue;
      // The close-all may have taken it first: then it is no handle any more.
      const int rc = NiCloseHandle(h);
      if (rc != NIEINVAL) EXPECT_EQ(rc, 0);
    }
  });
  for (int i = 0; i < 5000; ++i) NiCloseAll();
  stop.store(true);
  opener.join();
  struct stat after {};
  ASSERT_EQ(fstat(0, &after), 0) << "standard input was closed";
  EXPECT_EQ(after.st_dev, before.st_dev);
  EXPECT_EQ(after.st_ino, before.st_ino) << "standard input was closed and its number reused";
  EXPECT_EQ(g_pActiveHdlList, nullptr);
}

// The settings that walks and waits read without the parameter lock change
// while other threads walk the port range and wait on their handles: every
// walk stays inside one of the ranges it may have read and never binds port
// 0 (ThreadSanitizer finds any of the settings that is a plain variable).
TEST_F(NiConc, PortSettingsChangeWhileOthersWalkTheRange) {
  ASSERT_EQ(NiInit(), 0);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      NiSetParam(NIP_PORTRANGE, i & 1);
      NiSetParam(NIP_MINPORT, 40000 + i % 7);
      NiSetParam(NIP_MAXPORT, 40010 + i % 5);
      NiSetParam(NIP_INC_SERV_NO, (i >> 1) & 1);
      NiSetParam(NIP_CONT_IN_RANDE, (i >> 2) & 1);
      NiSetParam(NIP_POLL_TRC_LIMIT, i & 3);
    }
  });
  std::atomic<int> bad{0};
  RunTogether([&](int) {
    const NI_NODEADDR loop = nitest::Addr("127.0.0.1");
    for (int round = 0; round < 40; ++round) {
      NI_HDL h = NI_INVALID_HDL;
      if (NiDgHdlCreate(&h) != 0) {
        bad++;
        continue;
      }
      uint16_t port = NI_FINDSERV_RANGE;
      const int rc = NiDgHdlBind3(h, &loop, &port);
      if (rc == 0 ? port < 10000 || port > 65000 : rc != NIENOFREEPORT) bad++;
      (void)NiPeek(h, 0);
      (void)NiDgHdlClose(h);  // cleanup: the checks are done
    }
  });
  stop.store(true);
  setter.join();
  NiSetParam(NIP_PORTRANGE, 0);
  NiSetParam(NIP_MINPORT, 1);
  NiSetParam(NIP_MAXPORT, 1023);
  NiSetParam(NIP_INC_SERV_NO, 0);
  NiSetParam(NIP_CONT_IN_RANDE, 1);
  NiSetParam(NIP_POLL_TRC_LIMIT, 0);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
