// Traffic control while another thread closes registered handles: every
// callback meets a handle that is still registered, the list ends empty,
// and nothing races (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

std::atomic<time_t> g_now{5000};
time_t FakeNow() { return g_now.load(); }

struct Shared {
  std::latch firstCall{1};  // a check is running
  std::atomic<int> calls{0};
  std::atomic<int> strays{0};  // callbacks for a handle no longer registered
  NI_TC_PARAM again{};
};

// Registers its handle again, so that every check calls it once more.
void Callback(NI_HDL hdl, void *pUserData) {
  auto *s = static_cast<Shared *>(pUserData);
  if (s->calls++ == 0) s->firstCall.count_down();
  NITAB *p = &nitab[NiISlotOf(hdl)];
  if (!NiITcInList(p)) ++s->strays;
  g_now += 1;  // the new check time differs from the old one
  NiTcAddHdl(hdl, &s->again);
}

TEST(NiTcConc, ChecksWhileAnotherThreadCloses) {
  ThrProcInit();
  ASSERT_EQ(NiInit(), 0);
  NiITcSetClock(FakeNow);
  constexpr int kHandles = 24;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  Shared shared;
  NiTcInitParam(&shared.again);
  shared.again.checkTime = 1;
  shared.again.inMsgs = 1;
  shared.again.callback = Callback;
  shared.again.userData = &shared;
  std::vector<NI_HDL> clients(kHandles), accepted(kHandles);
  for (int i = 0; i < kHandles; ++i) {
    ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &clients[i]), 0);
    ASSERT_EQ(NiAcceptEx(lis, 10000, &accepted[i], nullptr, nullptr), 0);
    ASSERT_EQ(NiTcAddHdl(accepted[i], &shared.again), 0);
  }
  g_now += 10;  // every handle is due
  std::atomic<bool> closing{true};
  // The closes begin while the first check is inside its callbacks.
  std::thread closer([&] {
    shared.firstCall.wait();
    for (NI_HDL h : accepted) EXPECT_EQ(NiCloseHandle(h), 0);
    closing = false;
  });
  int checks = 0;
  while (closing.load()) {
    g_now += 2;
    EXPECT_EQ(NiTcCheck(), 0);
    ++checks;
  }
  closer.join();
  NiTcCheck();
  EXPECT_EQ(shared.strays.load(), 0);
  // The closes begin at the first callback: a handle closed before the
  // check came to it is not called, so only that first call is certain.
  EXPECT_GE(shared.calls.load(), 1);
  ThrRecMtxLock(&tcListMutex);
  EXPECT_EQ(g_pTcHdlList, nullptr);
  ThrRecMtxUnlock(&tcListMutex);
  EXPECT_GE(checks, 1);
  for (NI_HDL h : clients) EXPECT_EQ(NiCloseHandle(h), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
  NiITcSetClock(nullptr);
  NiExit();
}

}  // namespace
