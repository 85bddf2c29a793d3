// Conversions on eight threads with pairs of every method family while
// another thread invalidates the tables and overflows a small cache: every
// output equals the one of a single thread, and no reader sees a block freed
// under it.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_text.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

struct Pair {
  const char *in, *out;
  int f1;    // rscpuseF1 value, 0 to leave it
  int text;  // 0 Latin-1, 1 Shift-JIS, 2 UTF-8, 3 the Shift-JIS text in UTF-16
};

TEST(EngineThreads, ConvertWhileTablesAreInvalidatedAndOverflow) {
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep(NoSleep);
  rscpSetHook_zorgparam(ParamHook);
  // Small enough that the big page of the disturbing thread overflows it.
  Params()["rsts/ccc/cachesize"] = "900000";
  ASSERT_EQ(rscpi_init(-1), 0);
  std::string latin, u8, sjis, u16;
  for (int i = 0; i < 300; ++i) latin += static_cast<char>(0x20 + (i * 53) % 224);
  const std::string sjChars[] = {"a", "\x82\xA0", "\x88\x9F", "\x93\xFA", "\x83\x41", "z"};
  for (int i = 0; i < 120; ++i) sjis += sjChars[(i * 7) % 6];
  {
    rscpCObj_t o = Activated("1100", "4110");
    u8 = Convert(o, latin, Roomy(latin)).out;
    rscpCObj_t j = Activated("8000", "4103");
    u16 = Convert(j, sjis, Roomy(sjis)).out;
  }
  const std::string *texts[] = {&latin, &sjis, &u8, &u16};
  const Pair pairs[] = {
      {"1100", "4110", 0, 0}, {"1100", "4103", 0, 0}, {"0120", "4102", 0, 0},
      {"1160", "1100", 0, 0}, {"1100", "1100", 0, 0}, {"1100", "0120", useF1_enforce, 0},
      {"8000", "4110", 0, 1}, {"1160", "1101", 0, 0}, {"4110", "1100", 0, 2},
      {"4110", "4103", 0, 2}, {"4110", "8000", 0, 2}, {"8000", "8200", 0, 1},
      {"8000", "4103", 0, 1}, {"4103", "8000", 0, 3},
  };
  const size_t npairs = sizeof pairs / sizeof pairs[0];

  std::vector<rscpCObj_t> objs;
  std::vector<Result> want;
  for (const Pair &p : pairs) {
    rscpCObj_t o;
    ASSERT_EQ(rscpCInit(&o, p.in, p.out, 1, 0, 0), 0);
    if (p.f1 != 0) rscpCSetUseF1(&o, p.f1);
    ASSERT_EQ(rscpCActivate(&o), 0) << p.in << "->" << p.out;
    objs.push_back(o);
    rscpCObj_t once = o;
    want.push_back(Convert(once, *texts[p.text], Roomy(*texts[p.text])));
  }

  // Rounds of a fixed amount of work, started by a barrier. Before each
  // round the disturbing thread invalidates the tables, so that every
  // converting thread's object is stale: the eight threads look it up again
  // at once and the first of them rebuilds the block the others have just
  // checked their objects against. In the round the disturbing thread
  // activates a page too large for the cache (it overflows and the block is
  // rebuilt, or it fits) while the others load their pages and convert.
  // (A disturbing thread that looped until the others were done did
  // unbounded work: the cache's lock is no queue, its loop kept taking it
  // while the converting threads waited, and a run took seconds to minutes
  // in every tree.) Under the sanitizers a round costs seconds of page loads
  // on two cores; ThreadSanitizer finds a block freed under a reader or read
  // outside a read section in the first round.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kRounds = 2;
#else
  constexpr int kRounds = 8;
#endif
  constexpr int kThreads = 8, kCalls = 2;
  std::barrier<> round(kThreads + 1);
  std::atomic<int> mismatches{0};
  std::thread disturber([&] {
    const char *big[] = {"8402", "8300", "8500", "8400"};
    for (int r = 0; r < kRounds; ++r) {
      rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, -1);
      round.arrive_and_wait();
      rscpCObj_t o;
      rscpCInit(&o, big[r % 4], "4103", 1, 0, 0);
      rscpCActivate(&o);  // overflows and rebuilds, or fits
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        round.arrive_and_wait();
        const size_t i = static_cast<size_t>(t + r) % npairs;
        const std::string &text = *texts[pairs[i].text];
        rscpCObj_t o = objs[i];  // stale: looked up again in the first call
        for (int call = 0; call < kCalls; ++call) {
          Result res;
          // A lookup that meets the overflow of the other thread's page
          // reports it; the caller tries again.
          for (int tries = 0; tries < 8; ++tries) {
            res = Convert(o, text, Roomy(text));
            if (res.rc != RSCPETOOLONG || res.consumed != 0) break;
          }
          if (res.rc != want[i].rc || res.out != want[i].out || res.consumed != want[i].consumed) {
            if (mismatches.fetch_add(1) < 5)
              ADD_FAILURE() << pairs[i].in << "->" << pairs[i].out << " rc " << res.rc << " want "
                            << want[i].rc << " consumed " << res.consumed;
          }
        }
      }
    });
  for (std::thread &t : threads) t.join();
  disturber.join();
  EXPECT_EQ(mismatches.load(), 0);
  rscpf_finish(-1);
  rscpSetHook_zorgparam(nullptr);
  Params().clear();
}

// An ISO-2022-JP text given in pieces in the restartable mode holds its
// input shift in the object between the pieces, while another thread
// invalidates the tables and overflows the cache with a large page before
// each piece: the object is looked up again in a rebuilt block, and the
// pieces still give the bytes of one call.
TEST(EngineThreads, ShiftedTextInPiecesGoesOnWhileAnotherThreadRebuildsTheTables) {
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep(NoSleep);
  rscpSetHook_zorgparam(ParamHook);
  Params()["rsts/ccc/cachesize"] = "900000";
  ASSERT_EQ(rscpi_init(-1), 0);
  std::string u8, jis;
  const char *chars[] = {"a", "\xE4\xBA\x9C", "\xE6\x97\xA5", "\xE3\x81\x82", "\xE6\x9C\xAC"};
  for (int i = 0; i < 12; ++i) u8 += chars[i % 5 == 0 ? 0 : 1 + (i * 3) % 4];
  ASSERT_TRUE(Iconv("ISO-2022-JP", "UTF-8", u8, &jis));
  rscpCObj_t proto;
  ASSERT_EQ(rscpCInit(&proto, "8200", "4102", 1, rscpbroken_stop_restartable, 0), 0);
  ASSERT_EQ(rscpCActivate(&proto), 0);
  rscpCObj_t once = proto;
  const Result want = Convert(once, jis, Roomy(jis));
  ASSERT_EQ(want.rc, 0);
  std::string wantU16;
  ASSERT_TRUE(Iconv("UTF-16BE", "UTF-8", u8, &wantU16));
  ASSERT_EQ(want.out, wantU16);

  constexpr size_t kChunk = 7;  // most pieces end inside a shifted run
  const int rounds = static_cast<int>((jis.size() + kChunk - 1) / kChunk);
  std::barrier<> round(2);
  std::thread disturber([&] {
    const char *big[] = {"8402", "8300", "8500", "8400"};
    for (int r = 0; r < rounds; ++r) {
      rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, -1);
      round.arrive_and_wait();
      rscpCObj_t o;
      rscpCInit(&o, big[r % 4], "4103", 1, 0, 0);
      rscpCActivate(&o);  // overflows and rebuilds, or fits
      round.arrive_and_wait();
    }
  });
  rscpCObj_t o = proto;
  std::string got, left;
  int bad = 0;
  for (int r = 0; r < rounds; ++r) {
    round.arrive_and_wait();
    const std::string part = left + jis.substr(static_cast<size_t>(r) * kChunk, kChunk);
    Result res;
    // A lookup that meets the other thread's overflow reports it; the
    // caller tries again.
    for (int tries = 0; tries < 8; ++tries) {
      res = Convert(o, part, Roomy(part));
      if (res.rc != RSCPETOOLONG || res.consumed != 0) break;
    }
    if (res.rc != 0 && res.rc != RSCPEUNIQ && bad++ < 3)
      ADD_FAILURE() << "piece " << r << " rc " << res.rc;
    got += res.out;
    left = part.substr(static_cast<size_t>(res.consumed));
    round.arrive_and_wait();
  }
  disturber.join();
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(got, want.out);
  rscpf_finish(-1);
  rscpSetHook_zorgparam(nullptr);
  Params().clear();
}

// Threads that load pages at the same moment, each side and variant
// (control codes and own characters on and off) from another thread, and
// convert with them at once while the others still load: every variant's
// load enters the escape sequences of the ISO-2022 page and the range
// records of GB 18030 again, which the converting threads read as they
// write them. The outputs equal glibc's.
TEST(LoadThreads, PagesLoadedWhileOthersConvert) {
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep(NoSleep);
  struct Job {
    const char *in, *out;
    int ctrl, own;
    const std::string *text, *want;
  };
  // Kana, kanji, full-width and ASCII letters: both designations and the
  // way back to JIS-Roman (where glibc goes back to ASCII: the same for
  // these letters).
  std::string u8, jis, u16;
  const char *chars[] = {"a", "\xE3\x81\x82", "\xE4\xBA\x9C", "\xE6\x97\xA5", "\xE3\x82\xA2",
                         "z", "\xE3\x80\x80", "\xEF\xBC\xA1"};
  for (int i = 0; i < 60; ++i) u8 += chars[(i * 5) % 8];
  ASSERT_TRUE(Iconv("ISO-2022-JP", "UTF-8", u8, &jis));
  for (size_t at; (at = jis.find("\x1B(B")) != std::string::npos;) jis[at + 2] = 'J';
  ASSERT_TRUE(Iconv("UTF-16LE", "UTF-8", u8, &u16));
  // Four-byte codes of the ranges (U+3400, U+10000, U+10FFFF) among others.
  std::string gb, gbU8;
  const char *gbChars[] = {"A", "\x81\x39\xEE\x39", "\xB0\xA1", "\x90\x30\x81\x30",
                           "\xE3\x32\x9A\x35"};
  for (int i = 0; i < 40; ++i) gb += gbChars[(i * 3) % 5];
  ASSERT_TRUE(Iconv("UTF-8", "GB18030", gb, &gbU8));
  const Job jobs[] = {
      {"4103", "8200", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_ignore, &u16, &jis},
      {"8200", "4103", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try, &jis, &u16},
      {"8402", "4110", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_ignore, &gb, &gbU8},
      {"8402", "4110", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try, &gb, &gbU8},
  };
  constexpr int kJobs = sizeof jobs / sizeof jobs[0];
  auto activate = [](const Job &j) {
    rscpCObj_t o;
    EXPECT_EQ(rscpCInit(&o, j.in, j.out, 1, 0, 0), 0);
    rscpCSetCtrlCodeCv(&o, j.ctrl);
    rscpCSetZOROwnChCv(&o, j.own);
    EXPECT_EQ(rscpCActivate(&o), 0) << j.in << "->" << j.out;
    return o;
  };
  ASSERT_EQ(rscpi_init(-1), 0);
  // GB 18030 converts with an object activated before, so that nothing
  // orders its reads after the load of the page's other variant.
  const rscpCObj_t gbPlain = activate(jobs[2]);
  std::latch start(kJobs);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kJobs; ++t)
    threads.emplace_back([&, t] {
      const Job &j = jobs[t];
      start.arrive_and_wait();
      const rscpCObj_t active = t == 2 ? gbPlain : activate(j);
      for (int round = 0; round < 3; ++round) {
        rscpCObj_t o = active;
        const Result r = Convert(o, *j.text, Roomy(*j.text));
        if ((r.rc != 0 || r.out != *j.want) && mismatches.fetch_add(1) < 5)
          ADD_FAILURE() << j.in << "->" << j.out << " rc " << r.rc;
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  rscpf_finish(-1);
}

}  // namespace
