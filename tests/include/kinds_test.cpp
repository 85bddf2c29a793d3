// The five kinds of fault across the tree, one table each: results handed
// out "valid until the next call" that must outlive their thread and stay
// the caller's while other threads call; a one-time set-up entered from 8
// threads at once; a period with the wall clock stepped an hour back and
// forward; and id lookups given the values that are sentinels elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/time.h>
#include <string>
#include <thread>
#include <vector>

#include "flat/rscpf1.h"
#include "icm/icmtool.h"
#include "krn/adtl/adtl.h"
#include "krn/dl/dl.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "krn/perf/pfclock.h"
#include "krn/runt/runt.h"
#include "krn/uxport/contloct.h"
#include "uctest.h"
#include "wallstep.h"
#include "zorclock.h"

// The time of day as gettimeofday reads it; once armed, every reading after
// the first is an hour back.
std::atomic<bool> g_todArmed{false};
std::atomic<int> g_todReads{0};
extern "C" int __real_gettimeofday(struct timeval *, void *);
extern "C" int __wrap_gettimeofday(struct timeval *tv, void *tz) {
  const int rc = __real_gettimeofday(tv, tz);
  if (rc == 0 && tv != nullptr && g_todArmed.load() && g_todReads.fetch_add(1) >= 1)
    tv->tv_sec -= 3600;
  return rc;
}

namespace {

// A function that hands out storage: get(i) calls it with the i-th
// argument, show renders what the pointer shows.
struct Handout {
  const char *name;
  std::function<const void *(int)> get;
  std::function<std::string(const void *)> show;
};

std::string Tm(const void *p) {
  const struct tm *t = static_cast<const struct tm *>(p);
  return std::to_string(t->tm_year) + "-" + std::to_string(t->tm_yday) + " " +
         std::to_string(t->tm_hour);
}

const std::vector<Handout> &Handouts() {
  static const std::vector<Handout> rows = {
      {"ErrPrErrno", [](int i) -> const void * { return ErrPrErrno(i % 2 ? EINVAL : ENOENT); },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p)); }},
      {"GwCpicRqtsReceived of a code without a name",
       [](int i) -> const void * { return GwCpicRqtsReceived(70000 + i); },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p)); }},
      {"GwConvNetToUc",
       [](int i) -> const void * {
         const std::string text = "net text " + std::to_string(i);
         return GwConvNetToUc(text.c_str(), static_cast<int>(text.size()), 1, 0);
       },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p)); }},
      {"ModulnameFromWhatstring",
       [](int i) -> const void * {
         return ModulnameFromWhatstring(i % 2 ? cU("@(#) $Id: //a/b c/d/abstor0.c#3 $")
                                              : cU("@(#) $Id: //a/b c/d/rstrx.c#1 $"));
       },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p)); }},
      {"localtime_cont",
       [](int i) -> const void * {
         const time_t t = static_cast<time_t>(86400) * (400 + i) + 3600 * (i % 24);
         return localtime_cont(&t);
       },
       Tm},
      {"ctime_cont",
       [](int i) -> const void * {
         const time_t t = static_cast<time_t>(86400) * (400 + i);
         return ctime_cont(&t);
       },
       [](const void *p) { return std::string(static_cast<const char *>(p)); }},
      {"AdtlStrgRspGetText",
       [](int i) -> const void * {
         ADTL_STRG_RQ rq{};
         // The builder takes whole fields: 20 and 40 characters.
         std::string n20 = "NAME" + std::to_string(i), v40 = "value " + std::to_string(i);
         n20.resize(ADTL_NAME_LEN, ' ');
         v40.resize(ADTL_TEXT_LEN, ' ');
         const UcString name = Widen(n20), value = Widen(v40);
         if (AdtlStrgBldRqWriteText(&rq, name.c_str(), value.c_str()) != AD_STRG_OK) return nullptr;
         rq.code = STRG_TYPE_READ_C;
         ZOR_UC *n = nullptr, *v = nullptr;
         int nl = 0, nt = 0, vl = 0, vt = 0;
         if (AdtlStrgRspGetText(&rq, &n, &nl, &nt, &v, &vl, &vt) != AD_STRG_OK) return nullptr;
         return n;
       },
       [](const void *p) {
         return Narrow(static_cast<const ZOR_UC *>(p), ADTL_NAME_LEN + ADTL_TEXT_LEN);
       }},
      {"rscpf1mft of a maker without a name",
       [](int i) -> const void * { return rscpf1mft(100 + i); },
       [](const void *p) { return std::string(static_cast<const char *>(p)); }},
      {"rscpfac_ask_codepage of an unknown page",
       [](int i) -> const void * {
         char cp[5];
         std::snprintf(cp, sizeof cp, "Q%03u", static_cast<unsigned>(i) % 1000u);
         const rscpCpInfo *row = nullptr;
         (void)rscpfac_ask_codepage(cp, &row);  // 1: unknown; the row is what is read
         return row;
       },
       [](const void *p) { return std::string(static_cast<const rscpCpInfo *>(p)->cp, 4); }},
  };
  return rows;
}

// What a thread got stays readable after the thread ended: a thread started
// later (which takes over the ended thread's stack and thread-local area,
// but calls nothing) leaves it as it was.
TEST(Kinds, HandedOutStorageOutlivesItsThread) {
  for (const Handout &h : Handouts()) {
    const void *p = nullptr;
    std::string seen;
    std::thread([&] {
      p = h.get(1);
      if (p != nullptr) seen = h.show(p);
    }).join();
    ASSERT_NE(p, nullptr) << h.name;
    ASSERT_FALSE(seen.empty()) << h.name;
    std::thread([] {}).join();
    EXPECT_EQ(h.show(p), seen) << h.name;
  }
}

// What a live thread got stays its own while 8 other threads call.
TEST(Kinds, HandedOutStorageIsNotSharedWithLiveThreads) {
  for (const Handout &h : Handouts()) {
    std::atomic<bool> got{false}, others_done{false};
    std::string before, after;
    std::thread holder([&] {
      const void *p = h.get(1);
      before = h.show(p);
      got.store(true);
      while (!others_done.load()) std::this_thread::yield();
      after = h.show(p);
    });
    while (!got.load()) std::this_thread::yield();
    std::vector<std::thread> others;
    for (int t = 0; t < 8; ++t)
      others.emplace_back([&h, t] {
        for (int k = 0; k < 20; ++k) (void)h.get(2 + t * 20 + k);  // what they get is their own
      });
    for (std::thread &t : others) t.join();
    others_done.store(true);
    holder.join();
    EXPECT_EQ(after, before) << h.name;
  }
}

// A first call on 8 threads at once: every caller finds the set-up whole.
TEST(Kinds, OneTimeSetUpFromEightThreads) {
  struct Once {
    const char *name;
    std::function<bool()> check;
  };
  const Once rows[] = {
      {"zf_rfcsi",
       [] {
         const ZOR_UC *a = zf_rfcsi();
         return Narrow(a, 3) == "011" && Narrow(a + 152, 3) == "721" &&
                Narrow(a + 115, 5) == " 1025";
       }},
  };
  for (const Once &o : rows) {
    std::atomic<int> ready{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        if (!o.check()) bad.fetch_add(1);
      });
    for (std::thread &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0) << o.name;
  }
}

// A period with the wall clock set an hour back or forward between two
// calls: on the steady clock neither keeps the condition quiet for an hour
// nor ends its quiet at once.
TEST(Kinds, PeriodsWithTheWallClockStepped) {
  struct Step {
    const char *name;
    time_t step;
    int interval;  // seconds of quiet after a log
    bool waitASecond;
    int want;  // the second call's answer
  };
  const Step rows[] = {
      {"forward an hour, within the interval", 3600, 60, false, 0},
      {"back an hour, within the interval", -3600, 60, false, 0},
      {"back an hour, after the interval", -3600, 0, true, 1},
  };
  int index = 0;
  for (const Step &s : rows) {
    ASSERT_LT(index, ICM_SYSLOG_CONDITIONS);
    g_wallStep.store(0);
    EXPECT_EQ(IcmCheckSysLogCondition(index, s.interval), 1) << s.name;
    g_wallStep.store(s.step);
    if (s.waitASecond) {
      // The quiet of interval 0 ends with the steady second.
      const int64_t start = ZorSteadySec();
      while (ZorSteadySec() == start) std::this_thread::yield();
    }
    EXPECT_EQ(IcmCheckSysLogCondition(index, s.interval), s.want) << s.name;
    g_wallStep.store(0);
    ++index;
  }
}

// A busy delay of a millisecond with the time of day set an hour back after
// its first reading ends after its millisecond, not after an hour.
TEST(Kinds, DelayWithTheTimeOfDaySteppedBack) {
  static std::atomic<bool> done{false};  // the delay may outlive the test
  g_todReads.store(0);
  g_todArmed.store(true);
  std::thread([] {
    (void)delay_usec(1000);  // how long it waited is not the point
    done.store(true);
  }).detach();
  const int64_t until = ZorSteadyMs() + 2000;
  while (!done.load() && ZorSteadyMs() < until) std::this_thread::yield();
  EXPECT_TRUE(done.load()) << "delay_usec(1000) still waits after 2 s";
  if (done.load()) g_todArmed.store(false);
}

// A library handle that was never given, is out of range, or was let go
// finds no library.
TEST(Kinds, IdsThatAreSentinelsFindNothing) {
  DL_HDL loaded = -1;
  ASSERT_EQ(DlLoadLib(cU("libm.so.6"), &loaded), 0);
  DL_HDL gone = loaded;
  ASSERT_EQ(DlUnloadLib(&gone), 0);
  const DL_HDL rows[] = {-1, 0, loaded, DL_MAX_LIBS, -2147483647 - 1};
  for (DL_HDL h : rows) {
    DL_FUNC f = nullptr;
    EXPECT_EQ(DlLoadFunc(h, "cos", 0, &f), DLEINVAL) << h;
    EXPECT_EQ(f, nullptr) << h;
    DL_HDL copy = h;
    EXPECT_EQ(DlUnloadLib(&copy), DLEINVAL) << h;
  }
}

}  // namespace
