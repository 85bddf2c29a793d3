// Periods and time-outs across the tree with the wall clock stepped an hour
// back and forward (both clocks interposed, tests/include/clockstep.h): a
// period of seconds neither lasts an hour nor ends at once, and a wait ends
// after its time, not before and not an hour late. The caches with their
// own programs are tested there: the host and service caches
// (tests/krn/ni/ni_hscache_test.cpp), the logon-group cache
// (tests/krn/lg/lg_clock_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"
#include "icm/icmextint.h"
#include "icm/icmtool.h"
#include "ipc/mtx.h"
#include "krn/dptrc/dptrcint.h"
#include "krn/ni/nisel.h"
#include "krn/perf/pfclock.h"
#include "krn/thr/thr.h"
#include "krn/uxport/spawn.h"
#include "tests/include/clockstep.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_testutil.h"

namespace {

// -------------------------------------------------------------- periods
// A period the library keeps: Start begins it; Probe asks whether it still
// runs (a probe inside it leaves it as it was).
struct Period {
  const char *name;
  int seconds;  // its length: it still runs when exactly that much passed
  std::function<void()> start;
  std::function<bool()> probe;
  std::function<void()> end;  // back to the load state
};

int g_sizeChecks = 0;
void CountCheck(FILE *, long) { ++g_sizeChecks; }

void Quiet(const char *, size_t) {}
U16_TRACE_FUNC g_u16Func = nullptr;
FILE *g_trace = nullptr;

void TraceLine(const ZOR_UC *text) {
  DpTrcEntry entry;
  DpTrcNoTiNoThr(g_trace, cU("%s"), text);
}

// Writes one invalid byte through fgetcU16: an event of the error count.
void InvalidEvent() {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fputc(0xFF, f), 0xFF);
  rewind(f);
  (void)fgetcU16(f);  // '#': what counts is the event
  ASSERT_EQ(fclose(f), 0);
}

const Period kPeriods[] = {
    // The trace's file-size watch looks at the file at most every 10
    // seconds.
    {"trace file-size watch", 10,
     [] {
       DpIResetForTest();
       ct_time_res = 0;
       g_trace = tmpfile();
       ASSERT_NE(g_trace, nullptr);
       DpTrcSetFileSizeHook(1, CountCheck);
       g_sizeChecks = 0;
       TraceLine(cU("over one byte\n"));
       ASSERT_EQ(g_sizeChecks, 1);
     },
     [] {
       const int before = g_sizeChecks;
       TraceLine(cU("x\n"));
       return g_sizeChecks == before;
     },
     [] {
       DpTrcRmFileSizeHook();
       DpIResetForTest();
       if (g_trace != nullptr) EXPECT_EQ(fclose(g_trace), 0);
       g_trace = nullptr;
     }},
    // After too many invalid bytes fgetcU16 stays silent for its interval;
    // the count starts again after it.
    {"fgetcU16's silence after too many errors", 5,
     [] {
       g_u16Func = u16_trace_func.exchange(Quiet);
       u16_trace_level.store(1);
       u16_set_fgetcU_error_parameters(1, 5);
       u16IFgetcErrorsReset();
       InvalidEvent();  // the first is the last reported: silence begins
     },
     [] {
       InvalidEvent();
       return u16IFgetcErrorsCount() != 0;
     },
     [] {
       u16_set_fgetcU_error_parameters(100, 3600);
       u16IFgetcErrorsReset();
       u16_trace_level.store(0);
       u16_trace_func.store(g_u16Func);
     }},
    // A system-log condition logged once is quiet for its interval.
    {"ICM system-log condition", 30, [] { ASSERT_EQ(IcmCheckSysLogCondition(0, 30), 1); },
     [] { return IcmCheckSysLogCondition(0, 30) == 0; }, [] {}},
};

class Clocks : public ::testing::Test {
 protected:
  void SetUp() override { clockstep::Freeze(); }
  void TearDown() override {
    clockstep::wallStepSec -= wallLeft_;
    clockstep::Thaw();
  }
  void StepWall(int64_t s) {
    clockstep::StepWall(s);
    wallLeft_ += s;
  }
  int64_t wallLeft_ = 0;
};

TEST_F(Clocks, PeriodsRunTheirSecondsAcrossWallClockSteps) {
  for (const Period &p : kPeriods) {
    p.start();
    StepWall(3600);
    EXPECT_TRUE(p.probe()) << p.name << ": ended by a step forward";
    StepWall(-7200);
    EXPECT_TRUE(p.probe()) << p.name << ": ended by a step back";
    StepWall(3600);
    clockstep::Pass(p.seconds);
    EXPECT_TRUE(p.probe()) << p.name << ": shorter than its seconds";
    StepWall(-3600);  // what passed counts, whatever the time of day says
    clockstep::Pass(1);
    EXPECT_FALSE(p.probe()) << p.name << ": longer than its seconds";
    StepWall(3600);
    p.end();
  }
}

// A wait that measures itself by polling the steady clock: frozen, it ends
// only when the test lets its time pass.
TEST_F(Clocks, APolledDelayEndsWhenItsTimeHasPassed) {
  std::atomic<bool> done{false};
  const uint64_t started = clockstep::steadyReads.load();
  std::thread t([&] {
    (void)delay_usec(2000000);  // what it measured is not the point here
    done.store(true);
  });
  // Each check comes after the delay has read the clock twice since the
  // step (it has looked at the clock as the step left it), or has ended.
  auto lookedTwice = [&done](uint64_t from) {
    while (!done.load() && clockstep::steadyReads.load() < from + 2) std::this_thread::yield();
  };
  lookedTwice(started);
  StepWall(-3600);
  lookedTwice(clockstep::steadyReads.load());
  EXPECT_FALSE(done.load()) << "ended by a step back";
  StepWall(7200);
  lookedTwice(clockstep::steadyReads.load());
  EXPECT_FALSE(done.load()) << "ended by a step forward";
  clockstep::Pass(1);
  lookedTwice(clockstep::steadyReads.load());
  EXPECT_FALSE(done.load()) << "ended after 1 of its 2 seconds";
  clockstep::Pass(2);
  t.join();
  EXPECT_TRUE(done.load());
}

// ------------------------------------------------------------ time-outs
// Each kind of wait the library makes, given kWaitMs and nothing to wait
// for; run returns whether it ended as a time-out. These block in the
// kernel: the clocks run, and every reading of the wall clock during the
// wait is an hour behind or ahead, turn by turn.
constexpr int kWaitMs = 150;

struct Timeout {
  const char *name;
  std::function<bool(int64_t *took)> run;
};

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The milliseconds wait took, on a clock that nothing here moves, with the
// wall clock swinging.
template <class F>
bool Timed(int64_t *took, F wait) {
  clockstep::SwingWall(3600);
  const int64_t start = MonotonicMs();
  const bool timedOut = wait();
  *took = MonotonicMs() - start;
  clockstep::SwingWall(0);
  return timedOut;
}

const Timeout kTimeouts[] = {
    {"NI read (poll, NI's monotonic deadline)",
     [](int64_t *took) {
       nitest::NiPair pair;
       if (pair.client == NI_INVALID_HDL || pair.server == NI_INVALID_HDL) return false;
       ZOR_RAW buf[16];
       unsigned got = 0;
       return Timed(
           took, [&] { return NiRead(pair.client, buf, sizeof buf, kWaitMs, &got) == NIETIMEOUT; });
     }},
    {"NI select set (the socket layer's wait, monotonic deadline)",
     [](int64_t *took) {
       nitest::NiPair pair;
       NISEL_IMPL *set = nullptr;
       if (pair.client == NI_INVALID_HDL || NiSelNewSet2(&set, 8) != 0) return false;
       const bool late = NiSelSet(set, pair.client, NI_READ, nullptr) == 0 &&
                         Timed(took, [&] { return NiSelSelect(set, kWaitMs) == NIETIMEOUT; });
       return NiSelDestroySet(&set) == 0 && late;
     }},
    {"thread event (condition variable on the monotonic clock)",
     [](int64_t *took) {
       THR_EVT e;
       if (ThrEvtInit(&e) != THR_ERR_OK) return false;
       const bool late = Timed(took, [&] { return ThrEvtWait(&e, kWaitMs) == THR_ERR_TIMEOUT; });
       return ThrEvtDelete(&e) == THR_ERR_OK && late;
     }},
    {"mutex of another caller (polled on the monotonic clock)",
     [](int64_t *took) {
       alignas(8) MTX_REC rec{};
       if (MtxInit(1, MTX_IMPL_OLD, 0) != MTX_OK || MtxOpen(&rec, cU("CLOCKS")) != MTX_OK ||
           MtxLock(&rec, 0) != MTX_OK)
         return false;
       MtxMyCid = 2;
       const bool late = Timed(took, [&] { return MtxLock(&rec, kWaitMs) == MTX_ETIMEOUT; });
       MtxMyCid = 1;
       return MtxUnlock(&rec) == MTX_OK && MtxClose(&rec, 1) == MTX_OK && late;
     }},
    {"pipe read of the ICM bind check (poll, steady-clock deadline)",
     [](int64_t *took) {
       int fds[2];
       if (pipe(fds) != 0) return false;
       char buf[8];
       const bool late =
           Timed(took, [&] { return IcmPReadFor(fds[0], buf, sizeof buf, kWaitMs) == -2; });
       close(fds[0]);
       close(fds[1]);
       return late;
     }},
    {"a spawned program's output (poll, monotonic deadline)",
     [](int64_t *took) {
       int fds[2];
       if (pipe(fds) != 0) return false;
       char buf[8];
       size_t got = 0;
       const bool late = Timed(took, [&] {
         return UxReadWithin(fds[0], buf, sizeof buf, true, UxNowMs() + kWaitMs, &got) ==
                UX_READ_LATE;
       });
       close(fds[0]);
       close(fds[1]);
       return late;
     }},
};

TEST(ClockTimeouts, EachWaitEndsAfterItsTimeWhileTheWallClockSwings) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  ASSERT_EQ(NiInit(), 0);
  for (const Timeout &w : kTimeouts) {
    // On its own thread: a wait an hour late is left behind, failed.
    struct Outcome {
      bool timedOut = false;
      int64_t took = -1;
    };
    auto out = std::make_shared<Outcome>();
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread waiter([out, run = w.run, ended = std::move(ended)]() mutable {
      out->timedOut = run(&out->took);
      ended.set_value();
    });
    if (end.wait_for(std::chrono::milliseconds(kWaitMs + 2000)) != std::future_status::ready) {
      clockstep::SwingWall(0);
      waiter.detach();
      ADD_FAILURE() << w.name << ": still waiting after " << kWaitMs + 2000 << " ms";
      continue;
    }
    waiter.join();
    EXPECT_TRUE(out->timedOut) << w.name;
    EXPECT_GE(out->took, kWaitMs - 1) << w.name << ": ended before its time";
  }
  NiExit();
}

}  // namespace
