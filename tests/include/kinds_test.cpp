// The five kinds of fault across the tree, one table each: results handed
// out "valid until the next call" that must outlive their thread and stay
// the caller's while other threads call; a one-time set-up entered from 8
// threads at once; a period with the wall clock stepped an hour back and
// forward; and id lookups given the values that are sentinels elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <cstring>
#include <ctime>
#include <functional>
#include <latch>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "compression/cs.h"
#include "flat/pf.h"
#include "flat/rscpf1.h"
#include "icm/icmext.h"
#include "icm/icmtab.h"
#include "icm/icmtool.h"
#include "ipc/mpi.h"
#include "i18n/zoru16/chrprim.h"
#include "krn/cpic/cpicattach.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicnet.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/adtl/adtl.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dl/dl.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/pr.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "krn/lg/lg.h"
#include "krn/lg/lgint.h"
#include "krn/ms/ms.h"
#include "krn/ni/ni.h"
#include "krn/ni/niint.h"
#include "krn/perf/pfclock.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/names/rscploc.h"
#include "krn/rscp/repository/rscpf5.h"
#include "krn/runt/runt.h"
#include "krn/snc/snc.h"
#include "krn/snc/sncint.h"
#include "krn/uxport/contloct.h"
#include "uctest.h"
#include "wallstep.h"
#include "zorclock.h"
#include "zorresult.h"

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

// A thread that sets this has no memory: every new it makes fails. Every
// form that the replaced delete frees is replaced alike.
thread_local bool t_noMemory = false;
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  return t_noMemory ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void *operator new(std::size_t n) {
  void *p = operator new(n, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  return operator new(n, std::nothrow);
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// A function that hands out storage: get(i) calls it with the i-th
// argument, show renders what the pointer shows.
struct Handout {
  const char *name;
  std::function<const void *(int)> get;
  std::function<std::string(const void *)> show;
  // A C or Java caller's function: without memory for a slot it answers a
  // fixed text (or its documented null), never an exception. get makes no
  // allocation of its own for these.
  bool answersWithoutMemory = false;
};

std::string Uc(const void *p) { return Narrow(static_cast<const ZOR_UC *>(p)); }
std::string Uc4(const void *p) { return Narrow(static_cast<const ZOR_UC *>(p), 4); }
std::string Text(const void *p) { return std::string(static_cast<const char *>(p)); }

// A conversion cache of this process whose legacy code page is 1160.
void LegacyCodePageSet() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)rscpi_init(-1);  // the option below is what is read
    (void)rscpso_set_option(24, 1160, -1);
  });
}

// The code page at the cursor after k steps of a directory walk.
const ZOR_UC *CodePageAfter(int k) {
  const ZOR_UC *p = rscpf5f1_get_codepage();
  for (int s = 0; s <= k && p != nullptr; ++s) p = rscpf5f2_get_codepage();
  return p;
}
const ZOR_UC *SegmentAfter(int k) {
  const ZOR_UC *p = rscpf5g1_get_segment();
  for (int s = 0; s <= k && p != nullptr; ++s) p = rscpf5g2_get_segment();
  return p;
}

// Ten environment variables of distinct values, set before any thread reads
// one (setenv beside a reader is no test of the reader).
const ZOR_UC *KindsEnvName(int i) {
  static const ZOR_UC *const kNames[] = {
      cU("ZOR_KINDS_ENV_0"), cU("ZOR_KINDS_ENV_1"), cU("ZOR_KINDS_ENV_2"), cU("ZOR_KINDS_ENV_3"),
      cU("ZOR_KINDS_ENV_4"), cU("ZOR_KINDS_ENV_5"), cU("ZOR_KINDS_ENV_6"), cU("ZOR_KINDS_ENV_7"),
      cU("ZOR_KINDS_ENV_8"), cU("ZOR_KINDS_ENV_9")};
  static std::once_flag once;
  std::call_once(once, [] {
    for (int k = 0; k < 10; ++k) {
      const std::string name = "ZOR_KINDS_ENV_" + std::to_string(k);
      const std::string value = "a value longer than a short string, number " + std::to_string(k);
      ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
    }
  });
  return kNames[i % 10];
}

// The logon record of a caller without a buffer: user i among the fields.
const void *LogonRecordOf(int i) {
  ZOR_UC user[4] = {static_cast<ZOR_UC>('A' + i % 26), static_cast<ZOR_UC>('0' + i % 10),
                    static_cast<ZOR_UC>('a' + i / 10 % 26), 0};
  int length = 0, rc = -1;
  return ZOR_CMLOGON(nullptr, &length, cU("cl"), user, 'E', cU("001"), user, cU("pw"), 'X',
                     cU("lang"), cU("a text to the end of the record"), &rc);
}
std::string Logon(const void *p) {
  return std::string(static_cast<const char *>(p), static_cast<size_t>(CPIC_LOGON_SIZE));
}

// A short-text answer of name i and value i, built without an allocation
// (the builder takes whole fields: 20 and 40 characters).
void TextAnswer(ADTL_STRG_RQ *rq, int i) {
  ZOR_UC name[ADTL_NAME_LEN + 1], value[ADTL_TEXT_LEN + 1];
  for (ZOR_UC &c : name) c = ' ';
  for (ZOR_UC &c : value) c = ' ';
  name[ADTL_NAME_LEN] = value[ADTL_TEXT_LEN] = 0;
  name[0] = 'N';
  name[1] = static_cast<ZOR_UC>('0' + i % 10);
  value[0] = 'v';
  value[1] = static_cast<ZOR_UC>('0' + i / 10 % 10);
  value[2] = static_cast<ZOR_UC>('0' + i % 10);
  *rq = ADTL_STRG_RQ{};
  if (AdtlStrgBldRqWriteText(rq, name, value) != AD_STRG_OK) rq->code = 0;
}

std::string Tm(const void *p) {
  const struct tm *t = static_cast<const struct tm *>(p);
  return std::to_string(t->tm_year) + "-" + std::to_string(t->tm_yday) + " " +
         std::to_string(t->tm_hour);
}

const std::vector<Handout> &Handouts() {
  static const std::vector<Handout> rows = {
      {"ErrPrErrno", [](int i) -> const void * { return ErrPrErrno(i % 2 ? EINVAL : ENOENT); }, Uc,
       true},
      {"GwCpicRqtsReceived of a code without a name",
       [](int i) -> const void * { return GwCpicRqtsReceived(70000 + i); }, Uc, true},
      {"GwGetZorRc of a code the gateway does not send",
       [](int i) -> const void * { return GwGetZorRc(90000 + i); }, Uc, true},
      {"GwConvNetToUc",
       [](int i) -> const void * {
         char text[24];
         const int n = std::snprintf(text, sizeof text, "net text %d", i);
         return GwConvNetToUc(text, n, 1, 0);
       },
       Uc, true},
      {"GwConvUcToNet",
       [](int i) -> const void * {
         const ZOR_UC text[] = {'u',
                                'c',
                                ' ',
                                static_cast<ZOR_UC>('0' + i % 10),
                                static_cast<ZOR_UC>('0' + i / 10 % 10),
                                0};
         return GwConvUcToNet(text, 5, 1, 0);
       },
       Text, true},
      {"ModulnameFromWhatstring",
       [](int i) -> const void * {
         return ModulnameFromWhatstring(i % 2 ? cU("@(#) $Id: //a/b c/d/abstor0.c#3 $")
                                              : cU("@(#) $Id: //a/b c/d/rstrx.c#1 $"));
       },
       Uc, true},
      {"localtime_cont",
       [](int i) -> const void * {
         const time_t t = static_cast<time_t>(86400) * (400 + i) + 3600 * (i % 24);
         return localtime_cont(&t);
       },
       Tm, true},
      {"ctime_cont",
       [](int i) -> const void * {
         const time_t t = static_cast<time_t>(86400) * (400 + i);
         return ctime_cont(&t);
       },
       Text, true},
      {"AdtlStrgRspGetText",
       [](int i) -> const void * {
         ADTL_STRG_RQ rq;
         TextAnswer(&rq, i);
         rq.code = STRG_TYPE_READ_C;
         ZOR_UC *n = nullptr, *v = nullptr;
         int nl = 0, nt = 0, vl = 0, vt = 0;
         if (AdtlStrgRspGetText(&rq, &n, &nl, &nt, &v, &vl, &vt) != AD_STRG_OK) return nullptr;
         return n;
       },
       [](const void *p) {
         return Narrow(static_cast<const ZOR_UC *>(p), ADTL_NAME_LEN + ADTL_TEXT_LEN);
       },
       true},
      {"AdtlStrgRspGetIntg",
       [](int i) -> const void * {
         ADTL_STRG_RQ rq;
         TextAnswer(&rq, i);  // the name is what is read
         rq.code = STRG_TYPE_READ_I;
         ZOR_UC *n = nullptr;
         int nl = 0, nt = 0, values[10];
         if (AdtlStrgRspGetIntg(&rq, &n, &nl, &nt, values) != AD_STRG_OK) return nullptr;
         return n;
       },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p), ADTL_NAME_LEN); }, true},
      {"rscpf1mft of a maker without a name",
       [](int i) -> const void * { return rscpf1mft(100 + i); }, Text, true},
      {"rscpfac_ask_codepage of an unknown page",
       [](int i) -> const void * {
         char cp[5];
         std::snprintf(cp, sizeof cp, "Q%03u", static_cast<unsigned>(i) % 1000u);
         const rscpCpInfo *row = nullptr;
         (void)rscpfac_ask_codepage(cp, &row);  // 1: unknown; the row is what is read
         return row;
       },
       [](const void *p) { return std::string(static_cast<const rscpCpInfo *>(p)->cp, 4); }, true},
      {"STIGetenv", [](int i) -> const void * { return STIGetenv(KindsEnvName(i)); }, Uc, true},
      {"ZOR_CMLOGON without a record of the caller's", LogonRecordOf, Logon, true},
      {"StConvNetToUc",
       [](int i) -> const void * {
         char text[40];
         const int n = std::snprintf(text, sizeof text, "a net text of the caller, %d", i);
         return StConvNetToUc(text, n, true, false);
       },
       Uc, true},
      {"A7sToUcsVola",
       [](int i) -> const void * {
         const std::string text = "a scratch text of the thread, " + std::to_string(i);
         return A7sToUcsVola(text.c_str());
       },
       // Not without memory: a thread without a slot takes a ring of its own.
       Uc, false},
      {"LgIErrtxt",
       [](int i) -> const void * {
         LgIErrtxtSet(cU("group %d of the thread"), i);
         return LgIErrtxt();
       },
       Uc, true},
      {"MpiGetErrInfo of an unknown code",
       [](int i) -> const void * { return MpiGetErrInfo(1000 + i); }, Uc, true},
      {"CpicStateName of an unknown state",
       [](int i) -> const void * { return CpicStateName(100 + i); }, Uc, true},
      {"PrPtrToStr",
       [](int i) -> const void * {
         return PrPtrToStr(reinterpret_cast<const void *>(static_cast<uintptr_t>(0x1000 + i)));
       },
       Uc, true},
      {"LgErrorText of a code without a name, without a buffer",
       [](int i) -> const void * { return LgErrorText(-5000 - i, nullptr); }, Uc, true},
      {"MsKeyToStr",
       [](int i) -> const void * {
         const ZOR_RAW key[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<ZOR_RAW>(i)};
         return MsKeyToStr(key);
       },
       Uc, true},
      {"SncErrorName of an unknown code",
       [](int i) -> const void * { return SncErrorName(-9000 - i); }, Text, true},
      {"SncIDLErrName of a code without a name",
       [](int i) -> const void * { return SncIDLErrName(100 + i); }, Text, true},
      {"SncPCredLifetime",
       [](int i) -> const void * { return SncPCredLifetime(3600u + static_cast<unsigned>(i)); },
       Text, true},
      {"ZOR_CMCERR of a partner's error record",
       [](int i) -> const void * {
         // "FREE" and 8 more prefix bytes in EBCDIC, then "  ERR" and a digit.
         ZOR_RAW record[18] = {0xC6, 0xD9, 0xC5, 0xC5, 0x40, 0x40, 0x40, 0x40, 0x40,
                               0x40, 0x40, 0x40, 0x40, 0x40, 0xC5, 0xD9, 0xD9, 0xF0};
         record[17] = static_cast<ZOR_RAW>(0xF0 + i % 10);
         int length = static_cast<int>(sizeof record);
         return ZOR_CMCERR(record, &length);
       },
       Uc, true},
      {"rscpGetLegacyCodePage",
       [](int) -> const void * {
         LegacyCodePageSet();
         return rscpGetLegacyCodePage();
       },
       // Without memory a thread's first read of the cache has no reader
       // slot: it reads no block, and the page is the fallback.
       Uc4, true},
      {"rscp__GetIcon_i_bbbbbb",
       [](int i) -> const void * { return rscp__GetIcon_i_bbbbbb(0x110100 + i); },
       [](const void *p) {
         const rscpIconBytes *r = static_cast<const rscpIconBytes *>(p);
         return std::string(reinterpret_cast<const char *>(r->b), 6) + "/" + std::to_string(r->len);
       },
       true},
      {"rscp__GetIcon",
       [](int i) -> const void * {
         const ZOR_UC id[2] = {static_cast<ZOR_UC>('A' + i % 26),
                               static_cast<ZOR_UC>('0' + i % 10)};
         return rscp__GetIcon(id);
       },
       Uc, true},
      {"rscprti__rtab_info",
       [](int i) -> const void * {
         const ZOR_UC *text = nullptr;
         int len = 0;
         (void)rscprti__rtab_info(i, cU("TABNAME"), &text, &len);  // the text is what is read
         return text;
       },
       Uc, true},
      {"rscpr2s__returncode_to_string",
       [](int i) -> const void * {
         const ZOR_UC *text = nullptr;
         int len = 0;
         (void)rscpr2s__returncode_to_string(i, &text, &len);  // the text is what is read
         return text;
       },
       Uc, true},
      {"myModulnameFromWhatstring",
       [](int i) -> const void * {
         return myModulnameFromWhatstring(i % 2 ? cU("@(#) $Id: //a/b c/d/abstor0.c#3 $")
                                                : cU("@(#) $Id: //a/b c/d/rstrx.c#1 $"));
       },
       Uc, true},
      {"rscpvfp__version_from_perforce",
       [](int i) -> const void * {
         return rscpvfp__version_from_perforce(i % 2 ? cU("@(#) $Id: //a/b/rscpc.c#4 $")
                                                     : cU("@(#) $Id: //a/b/rscpc.c#17 $"));
       },
       Uc, true},
      {"rscpnm__name_method of an unknown method",
       [](int i) -> const void * { return rscpnm__name_method(1000 + i); }, Uc, true},
      {"rscpnccec__name_cctlErrCode of an unknown code",
       [](int i) -> const void * { return rscpnccec__name_cctlErrCode(1000 + i); }, Uc, true},
      {"rscpk0c__show_key",
       [](int i) -> const void * {
         rscpTCP0C_t row;
         for (ZOR_UC &c : row.platform) c = ' ';
         for (int k = 0; k < 5; ++k) row.platform[k] = static_cast<ZOR_UC>("HP-UX"[k]);
         row.language[0] = static_cast<ZOR_UC>('A' + i % 26);
         for (ZOR_UC &c : row.country) c = 'D';
         for (ZOR_UC &c : row.modifier) c = ' ';
         return rscpk0c__show_key(&row);
       },
       Uc, true},
      {"rscpk09__show_key",
       [](int i) -> const void * {
         rscpTCP09Key_t key;
         key.language[0] = static_cast<ZOR_UC>('A' + i % 26);
         for (int k = 0; k < 4; ++k) key.codepage[k] = static_cast<ZOR_UC>('0' + (i + k) % 10);
         return rscpk09__show_key(&key);
       },
       Uc, true},
      {"rscpf5f1_get_codepage", [](int) -> const void * { return rscpf5f1_get_codepage(); }, Uc4,
       true},
      {"rscpf5f2_get_codepage", [](int i) -> const void * { return CodePageAfter(i % 5); }, Uc4,
       true},
      {"rscpf5gi_get_f5_codepage",
       [](int i) -> const void * {
         // The first code page from the i-th on that has its build segment.
         for (int k = i % 5;; ++k) {
           const ZOR_UC *cp = CodePageAfter(k);
           if (cp == nullptr) return nullptr;
           if (const char *row = rscpf5gi_get_f5_codepage(cp)) return row;
         }
       },
       [](const void *p) { return std::string(static_cast<const char *>(p), F5_TCP00_WIDE_ROW); },
       true},
      {"rscpf5gs_get_f5_segment",
       [](int i) -> const void * {
         const ZOR_UC *id = SegmentAfter(i % 5);
         return id != nullptr ? rscpf5gs_get_f5_segment(id) : nullptr;
       },
       [](const void *p) { return std::string(static_cast<const char *>(p), F5_TCPSEG_WIDE_ROW); },
       true},
      {"rscpf5g1_get_segment", [](int) -> const void * { return rscpf5g1_get_segment(); },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p), 5); }, true},
      {"rscpf5g2_get_segment", [](int i) -> const void * { return SegmentAfter(i % 5); },
       [](const void *p) { return Narrow(static_cast<const ZOR_UC *>(p), 5); }, true},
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

// A thread without memory for a slot gets a fixed answer from a function
// that a C or Java caller reaches: the same for two different arguments,
// readable, and no exception.
TEST(Kinds, HandedOutStorageWithoutMemoryIsAFixedAnswer) {
  for (const Handout &h : Handouts()) {
    if (!h.answersWithoutMemory) continue;
    // No slot that an ended thread left: the thread below would take it
    // over, which needs no memory.
    ZorResultStoresRelease();
    (void)h.get(0);  // any one-time set-up of get's own, with memory
    const void *first = nullptr, *second = nullptr;
    bool threw = false;
    std::thread([&] {
      t_noMemory = true;
      try {
        first = h.get(1);
        second = h.get(2);
      } catch (...) {
        threw = true;
      }
      t_noMemory = false;
    }).join();
    EXPECT_FALSE(threw) << h.name;
    EXPECT_EQ(first, second) << h.name;
    if (first != nullptr) EXPECT_EQ(h.show(first), h.show(second)) << h.name;
  }
}

// A first call on 8 threads at once: every caller finds the set-up whole
// and gets the same answer. Each row is a case of its own, which CTest runs
// in a process of its own (PER_CASE), so that no other row or test did the
// set-up before it. A row's enter(t) is thread t's call; its answers are
// held against want, or by whole when the set-up answers its first caller
// apart from the others (one gets 0, the rest "already done").
struct Once {
  const char *name;  // the case's name
  std::function<std::string(int)> enter;
  std::string want;
  std::function<std::string(const std::vector<std::string> &)> whole;
};

// The fault found, "" when none.
std::string RunEight(const Once &o) {
  std::vector<std::string> got(8);
  std::latch start(8);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      start.arrive_and_wait();
      got[t] = o.enter(t);
    });
  for (std::thread &t : ts) t.join();
  if (o.whole) return o.whole(got);
  for (int t = 0; t < 8; ++t)
    if (got[t] != o.want) return "thread " + std::to_string(t) + " got \"" + got[t] + "\"";
  return "";
}

// An LZH stream of text on a handle of its own, and the text it gives back:
// the first stream builds the coder's tables. (The packed bytes differ from
// stream to stream: the coder salts its hash.)
std::string LzhRoundTrip(int level) {
  std::string plain;
  for (int i = 0; i < 200; ++i) plain += "row " + std::to_string(i % 17) + " of the table; ";
  int h = 0;
  if (CsRGetHandle(&h) != 0) return "no handle";
  std::vector<ZOR_RAW> packed(plain.size() + 1024);
  int read = 0, written = 0;
  const int n = static_cast<int>(plain.size());
  int rc = CsRCompress(h, n, reinterpret_cast<const ZOR_RAW *>(plain.data()), n, packed.data(),
                       static_cast<int>(packed.size()), CS_LZH | CS_INIT_COMPRESS | level << 4,
                       &read, &written);
  std::string out = "compress " + std::to_string(rc) + (read == n ? " all" : " part");
  const int packedLen = written;
  std::vector<ZOR_RAW> back(plain.size() + 16);
  int got = 0;
  rc = CsRDecompress(h, packed.data(), packedLen, back.data(), static_cast<int>(back.size()),
                     CS_INIT_DECOMPRESS, &read, &got);
  out += " decompress " + std::to_string(rc) + " ";
  out += std::string(reinterpret_cast<const char *>(back.data()), static_cast<size_t>(got)) == plain
             ? "same"
             : "differs";
  (void)CsRCloseHandle(h);  // 0 by contract
  return out;
}

const std::vector<Once> &OnceRows() {
  static const std::vector<Once> rows = {
      {"ZfRfcsi",
       [](int) {
         const ZOR_UC *a = zf_rfcsi();
         return Narrow(a, 3) + "|" + Narrow(a + 152, 3) + "|" + Narrow(a + 115, 5);
       },
       "011|721| 1025",
       {}},
      {"LocaltimeContTable",
       [](int) {
         const time_t t = 1673784000;  // 2023-01-15 12:00 UTC
         struct tm mine {};
         const struct tm *p = localtime_cont(&t);
         if (p == nullptr) return std::string("null");
         mine = *p;
         struct tm sys {};
         if (localtime_r(&t, &sys) == nullptr) return std::string("no oracle");
         return Tm(&mine) == Tm(&sys) ? std::string("as the C library") : Tm(&mine);
       },
       "as the C library",
       {}},
      {"DlLoadLibTable",
       [](int) {
         DL_HDL h = -1;
         const int rc = DlLoadLib(cU("libm.so.6"), &h);
         DL_FUNC f = nullptr;
         const int frc = rc == 0 ? DlLoadFunc(h, "cos", 0, &f) : -99;
         std::string out = std::to_string(rc) + " " + std::to_string(frc) + (f ? " cos" : " none");
         if (rc == 0 && DlUnloadLib(&h) != 0) out += " kept";
         return out;
       },
       "0 0 cos",
       {}},
      {"LzhTablesLevel2",
       [](int) { return LzhRoundTrip(2); },
       "compress 1 all decompress 1 same",
       {}},
      {"LzhTablesLevel9",
       [](int) { return LzhRoundTrip(9); },
       "compress 1 all decompress 1 same",
       {}},
      // Every caller returns once the attach is whole: the program's
      // argument vector is the layer's, and its own name follows it.
      {"CpicProcessAttach",
       [](int) {
         static char prog[] = "/opt/tools/zorprog";
         static char *argv[] = {prog, nullptr};
         const int rc = ZOR_CPIC_PROCESS_ATTACH(argv);
         ZOR_UC own[CPIC_OWN_NAME_SIZE] = {};
         int length = CPIC_OWN_NAME_SIZE;
         const int nrc = ZOR_CMGETOWNNAME(own, &length, nullptr);
         return std::to_string(rc) + (StGetArgv() == argv ? " argv " : " no argv ") +
                std::to_string(nrc) + " " + Narrow(UcString(own));
       },
       "1 argv 0 zorprog",
       {}},
      // One caller makes the table; the others are told it exists, and each
      // finds it whole when its call returns.
      {"MsRInitTable",
       [](int) {
         const int rc = MsRInit(16);
         return std::to_string(rc) + " " + std::to_string(MsRGetMaxConn()) +
                (MsRGetTable() != nullptr ? " table" : " none");
       },
       "",
       [](const auto &got) {
         int made = 0;
         for (const std::string &g : got) {
           if (g == "0 16 table")
             ++made;
           else if (g != std::to_string(MSEALREADYINIT) + " 16 table")
             return "\"" + g + "\"";
         }
         return made == 1 ? std::string() : std::to_string(made) + " callers made the table";
       }},
      // NI is started once for the client: one reference, whatever the
      // number of first callers.
      {"MsInitStartsNiOnce", [](int) { return std::to_string(MsInit()); }, "",
       [](const auto &got) {
         for (const std::string &g : got)
           if (g != "0") return "\"" + g + "\"";
         const int refs = niIsInitialized.load();
         return refs == 1 ? std::string() : "NI started " + std::to_string(refs) + " times";
       }},
      // Half the callers start the log-on table while the others ask it:
      // an asker finds no table or a whole one, never half of one.
      {"IcmExtLogonInitBesideLookups",
       [](int t) {
         if (t % 2 == 0)
           return std::to_string(IcmExtLogonInit()) + " " + std::to_string(IcmExtLogonCount());
         ICM_EXT_LOGON_SLOT copy{};
         const int rc = IcmExtLogonGetInfoForPartner(7, ICM_PARTNER_WP, &copy);
         return std::to_string(ICM_OK) + " " + std::to_string(IcmExtLogonCount() + rc - ICM_EINVAL);
       },
       "0 0",
       {}},
  };
  return rows;
}

class OneTimeSetUp : public ::testing::TestWithParam<Once> {};

TEST_P(OneTimeSetUp, FromEightThreadsAtOnce) { EXPECT_EQ(RunEight(GetParam()), ""); }

INSTANTIATE_TEST_SUITE_P(Kinds, OneTimeSetUp, ::testing::ValuesIn(OnceRows()),
                         [](const ::testing::TestParamInfo<Once> &i) {
                           return std::string(i.param.name);
                         });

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

// Ids that are sentinels (-1, 0 where no entry holds it, the int's ends),
// an id given back, and a live id of another table find no entry: each
// lookup refuses them with its own code, and the live entry of its table
// is as it was.
TEST(Kinds, IdsThatAreSentinelsFindNothing) {
  ASSERT_EQ(NiInit(), 0);
  ASSERT_EQ(MsRInit(4), 0);
  DL_HDL lib = -1, gone = -1;
  ASSERT_EQ(DlLoadLib(cU("libm.so.6"), &gone), 0);
  ASSERT_EQ(DlLoadLib(cU("libm.so.6"), &lib), 0);
  {
    DL_HDL copy = gone;
    ASSERT_EQ(DlUnloadLib(&copy), 0);
  }
  int cs = 0, csGone = 0;
  ASSERT_EQ(CsRGetHandle(&csGone), CS_OK);
  ASSERT_EQ(CsRGetHandle(&cs), CS_OK);
  ASSERT_EQ(CsRCloseHandle(csGone), CS_OK);
  int ms = -1, msGone = -1;
  ASSERT_EQ(MsRCreateHdl(&msGone), 0);
  ASSERT_EQ(MsRCreateHdl(&ms), 0);
  {
    int copy = msGone;
    ASSERT_EQ(MsRDeleteHdl(&copy), 0);
  }
  const int csUses = CsHandleUseCountOf(cs);
  const int edges[] = {-1, -2147483647 - 1, 2147483647};

  struct Lookup {
    const char *name;
    std::function<int(int)> call;
    int refused;
    std::vector<int> ids;  // beside the edges: free, given back, another table's
  };
  const Lookup rows[] = {
      {"DlLoadFunc",
       [](int h) {
         DL_FUNC f = nullptr;
         const int rc = DlLoadFunc(h, "cos", 0, &f);
         return f == nullptr ? rc : 1000;
       },
       DLEINVAL,
       {gone, DL_MAX_LIBS, cs}},
      {"DlUnloadLib", [](int h) { return DlUnloadLib(&h); }, DLEINVAL, {gone, DL_MAX_LIBS, cs}},
      {"CsRCompress",
       [](int h) {
         ZOR_RAW out[64];
         int read = 0, written = 0;
         return CsRCompress(h, 4, reinterpret_cast<const ZOR_RAW *>("abcd"), 4, out, 64,
                            CS_LZC | CS_INIT_COMPRESS, &read, &written);
       },
       CS_E_INVALID_HANDLE,
       {0, csGone, CS_HANDLE_BASE + CS_HANDLE_SLOTS, lib, ms}},
      {"CsTestValidHandle", [](int h) { return CsTestValidHandle(h); }, 0, {0, csGone, ms}},
      {"MsRDeleteHdl", [](int h) { return MsRDeleteHdl(&h); }, MSEINVHDL, {msGone, 4, cs}},
      {"NiCloseHandle", [](int h) { return NiCloseHandle(h); }, NIEINVAL, {0, cs, 1 << 20}},
  };
  for (const Lookup &l : rows) {
    std::vector<int> ids(std::begin(edges), std::end(edges));
    ids.insert(ids.end(), l.ids.begin(), l.ids.end());
    for (int id : ids) EXPECT_EQ(l.call(id), l.refused) << l.name << " " << id;
  }
  DL_FUNC f = nullptr;
  EXPECT_EQ(DlLoadFunc(lib, "cos", 0, &f), 0);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(DlUnloadLib(&lib), 0);
  EXPECT_EQ(CsTestValidHandle(cs), 1);
  EXPECT_EQ(CsHandleUseCountOf(cs), csUses);
  EXPECT_EQ(CsRCloseHandle(cs), CS_OK);
  EXPECT_EQ(MsRDeleteHdl(&ms), 0);
}

}  // namespace
