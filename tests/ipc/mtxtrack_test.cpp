// Threads of one process locking mutex records at once: the tracking
// counters they all step, the process-wide settings they all read and each
// record's own fields must meet no data race (run under ThreadSanitizer),
// and every record ends free.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "ipc/mtxint.h"
#include "ipc/mtxrw.h"

namespace {

TEST(MtxTrack, ThreadsLockTheirOwnRecords) {
  constexpr int kThreads = 6, kRounds = 20000;
  ASSERT_EQ(MTX_OK, MtxInit(7, MTX_IMPL_SPIN, 0));
  // The module keeps these pointers for the rest of the process.
  static int plain = 0, shared_count = 0;
  static const char *tag = nullptr;
  ASSERT_EQ(MTX_OK,
            MtxSetCriticalSectionTrackPtr(&plain, &tag, nullptr, nullptr, &shared_count, nullptr));
  std::array<MTX_REC, kThreads> recs{};
  std::array<MTX_RW_REC, kThreads> rws{};
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(MTX_OK, MtxOpen(&recs[t], cU("TRACK")));
    ASSERT_EQ(MTX_OK, MtxRwOpen(&rws[t]));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(MTX_OK, MtxLock(&recs[t], -1));
        ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rws[t], -1, 0));
        ASSERT_EQ(MTX_OK, MtxRwSharedUnlock(&rws[t]));
        ASSERT_EQ(MTX_OK, MtxUnlock(&recs[t]));
      }
    });
  for (std::thread &th : threads) th.join();
  for (MTX_REC &rec : recs) {
    int locked = -1, owner = 0;
    ASSERT_EQ(MTX_OK, MtxGetInfo(&rec, &locked, &owner));
    EXPECT_EQ(0, locked);
    EXPECT_EQ(MTX_ENOTLOCKED, MtxUnlock(&rec));
  }
  // Steps of threads meeting on one counter may be lost, but it never goes
  // below 0 and one thread alone counts exactly.
  EXPECT_GE(plain, 0);
  plain = 0;
  ASSERT_EQ(MTX_OK, MtxLock(&recs[0], -1));
  EXPECT_EQ(1, plain);
  EXPECT_EQ("TRACK", std::string(tag, 5));
  ASSERT_EQ(MTX_OK, MtxUnlock(&recs[0]));
  EXPECT_EQ(0, plain);
  EXPECT_GE(shared_count, 0);
}

// Threads of one process share a caller id. Without recursion the record
// keeps them apart (a plain counter ends exact, and ThreadSanitizer sees the
// order the guard-less swaps give); with it they re-enter one another's
// holds, and the holder and depth must still end free and 0.
TEST(MtxTrack, ThreadsShareOneRecord) {
  constexpr int kThreads = 4, kRounds = 20000;
  for (int flags : {static_cast<int>(MTX_FLAG_NOT_RECURSIVE), 0}) {
    ASSERT_EQ(MTX_OK, MtxInit(8, MTX_IMPL_SPIN, flags));
    alignas(8) MTX_REC rec{};
    ASSERT_EQ(MTX_OK, MtxOpen(&rec, cU("SHARED")));
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          if ((i + t) % 3 == 0) {
            while (MtxTrylock(&rec) == MTX_EBUSY) {
            }
          } else {
            ASSERT_EQ(MTX_OK, MtxLock(&rec, -1));
          }
          if (flags == 0) {
            ASSERT_EQ(MTX_OK, MtxLock(&rec, 0));
            ASSERT_EQ(MTX_OK, MtxUnlock(&rec));
          } else {
            ++counter;
          }
          ASSERT_EQ(MTX_OK, MtxUnlock(&rec));
        }
      });
    for (std::thread &th : threads) th.join();
    if (flags) EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
    EXPECT_EQ(MTX_FREE_OWNER, rec.owner) << flags;
    EXPECT_EQ(0, rec.count) << flags;
  }
  ASSERT_EQ(MTX_OK, MtxInit(7, MTX_IMPL_SPIN, 0));
}

}  // namespace
