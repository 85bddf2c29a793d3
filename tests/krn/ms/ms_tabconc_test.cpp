// Eight threads create, use and delete handles of one table at once: every
// handle is handed out to one thread at a time and every slot comes back.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/zoruc.h"
#include "tests/krn/ms/ms_testutil.h"

namespace {

TEST(MsTableConc, EightThreadsCreateAndDelete) {
  constexpr int kThreads = 8;
  constexpr int kSlots = 6;  // fewer than threads: some creates meet a full table
  constexpr int kRounds = 300;
  // The table lives as long as the process: a repeated run finds the one
  // the first run made, its slots given back.
  static bool madeBefore = false;
  if (!madeBefore) ASSERT_EQ(MsRInit(kSlots), 0);
  madeBefore = true;
  ASSERT_EQ(MsRGetMaxConn(), static_cast<unsigned>(kSlots));
  std::atomic<int> owners[kSlots];
  for (auto &o : owners) o = 0;
  std::atomic<int> full{0}, bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        int h = -1;
        int rc = MsRCreateHdl(&h);
        if (rc == MSENOMEM) {
          ++full;
          continue;
        }
        if (rc != 0 || h < 0 || h >= kSlots || owners[h].exchange(t + 1) != 0) {
          ++bad;
          continue;
        }
        // The slot is this thread's: its settings are its own.
        if (MsRSetTimeS(h, t * 1000 + r) != 0) ++bad;
        int v = -1;
        if (MsRGetTimeS(h, &v) != 0 || v != t * 1000 + r) ++bad;
        owners[h] = 0;
        if (MsRDeleteHdl(&h) != 0 || h != -1) ++bad;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Every slot is free again.
  std::vector<int> hs(kSlots);
  for (int i = 0; i < kSlots; ++i) EXPECT_EQ(MsRCreateHdl(&hs[i]), 0);
  int extra = -1;
  EXPECT_EQ(MsRCreateHdl(&extra), MSENOMEM);
  for (int &h : hs) MsRDeleteHdl(&h);
}

// Two threads convert and name keys at once: the conversion buffer and the
// key text are each thread's own, so neither sees the other's message.
TEST(MsBuffersConc, ConversionsAndKeyTextsPerThread) {
  std::atomic<int> bad{0};
  auto work = [&](ZOR_RAW fill) {
    std::vector<ZOR_RAW> msg(MS_HDR_LEN + 500, fill);
    memcpy(msg.data(), MS_EYECATCHER, 12);
    msg[12] = MS_VERSION;
    ZOR_RAW key[8];
    memset(key, fill, 8);
    for (int i = 0; i < 2000; ++i) {
      const ZOR_RAW *out = nullptr;
      int len = 0;
      MsIConvertHeaderOut(msg.data(), &out, static_cast<int>(msg.size()), &len, 4, 3);
      if (len != MS_V3_HDR_LEN + 500 || out[MS_V3_HDR_LEN + 499] != fill || out[14] != fill) ++bad;
      const ZOR_UC *text = MsKeyToStr(key);
      ZOR_UC want[3];
      snprintfUc(want, 3, cU("%2.2X"), fill);
      for (int j = 0; j < 16; j += 2)
        if (text[j] != want[0] || text[j + 1] != want[1]) ++bad;
    }
  };
  std::thread a(work, 0x11), b(work, 0xEE);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
