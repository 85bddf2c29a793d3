// The handle table: numbering, exhaustion, closes and the caching of states.
// Each case starts from the table a new process has, so "first handle" and
// the use counts are real also when one process runs them all.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

// Closes what a case opened, also after a failed assertion left handles out,
// and forgets the cached states and counts the case made.
class CsHandle : public ::testing::Test {
 protected:
  void TearDown() override { CsIResetHandleTable(); }
};
using CsHandleConcurrency = CsHandle;

TEST_F(CsHandle, FirstIs302AndExhaustionGivesMinus85) {
  int first = CsSearchNewHandle();
  EXPECT_EQ(first, 302);
  std::vector<int> held = {first};
  for (int i = 1; i < 498; i++) held.push_back(CsSearchNewHandle());
  EXPECT_EQ(held.back(), 799);
  EXPECT_EQ(CsSearchNewHandle(), CS_E_NO_FREE_HANDLE);
  int h = 0;
  EXPECT_EQ(CsRGetHandle(&h), CS_E_NO_FREE_HANDLE);
  EXPECT_EQ(h, CS_E_NO_FREE_HANDLE);
  // A closed handle is handed out again last: first freed, first reused,
  // so a stray caller of a closed handle rarely meets its next owner.
  for (int freed : {500, 400, 700}) EXPECT_EQ(CsRCloseHandle(freed), CS_OK);
  for (int freed : {500, 400, 700}) EXPECT_EQ(CsSearchNewHandle(), freed);
  for (int x : held) EXPECT_EQ(CsRCloseHandle(x), CS_OK);
  EXPECT_EQ(CsSearchNewHandle(), 302);  // closed first of all
  EXPECT_EQ(CsSearchNewHandle(), 303);
}

TEST_F(CsHandle, CloseResults) {
  struct Case {
    int handle;
    int rc;
  } cases[] = {
      {250, -50},
      {299, -1},
      {800, 500},
      {-1, -301},  // outside the table: handle - 300
      {INT_MAX, INT_MAX - 300},
      {INT_MIN + 300, INT_MIN},
      // the difference would overflow (any int comes from Java)
      {INT_MIN + 299, CS_E_INVALID_HANDLE},
      {INT_MIN, CS_E_INVALID_HANDLE},
      {302, CS_E_INVALID_HANDLE},  // in range but not in use
      {301, CS_E_INVALID_HANDLE},
  };
  for (const auto &c : cases) EXPECT_EQ(CsRCloseHandle(c.handle), c.rc) << c.handle;
  int h = CsSearchNewHandle();
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  EXPECT_EQ(CsRCloseHandle(h), CS_E_INVALID_HANDLE);  // double close
  // A fixed handle of the older interface keeps its state when closed.
  EXPECT_EQ(CsOpenHandle(300), 1);
  EXPECT_EQ(CsOpenHandle(300), 0);
  EXPECT_EQ(CsRCloseHandle(300), CS_OK);
  EXPECT_EQ(CsHandleHasState(300), 1);
  EXPECT_EQ(CsTestValidHandle(300), 0);
  EXPECT_EQ(CsTestValidHandle(299), 0);
  EXPECT_EQ(CsTestValidHandle(800), 0);
}

TEST_F(CsHandle, StreamCallsOnClosedOrUnknownHandlesAreRefused) {
  ZOR_RAW out[64];
  int rd, wr;
  EXPECT_EQ(CsRCompress(302, 10, kNoInput, 0, out, 8, 1, &rd, &wr), CS_E_INVALID_HANDLE);
  EXPECT_EQ(CsRDecompress(900, out, 8, out, 8, 1, &rd, &wr), CS_E_INVALID_HANDLE);
  int h = CsSearchNewHandle();
  // A stream call before any start is refused, not run on stale memory.
  EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, out, 64, 0, &rd, &wr), CS_E_NO_FRAME);
  EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, out, 64, 1 | 6, &rd, &wr), CS_E_UNKNOWN_ALG);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, out, 8, 1, &rd, &wr), CS_E_INVALID_HANDLE);
}

TEST_F(CsHandle, StatesStayCachedOnlyForBusyLowSlots) {
  // With every handle held, a closed handle is the only free one and comes
  // straight back.
  std::vector<int> held;
  for (int h; (h = CsSearchNewHandle()) > 0;) held.push_back(h);
  ASSERT_EQ(held.size(), 498u);
  auto cycle = [](int h) {
    ASSERT_EQ(CsRCloseHandle(h), CS_OK);
    ASSERT_EQ(CsSearchNewHandle(), h);
  };
  // 301 has no state, so 302's state is freed at every close.
  for (int i = 0; i < 12; i++) {
    ASSERT_EQ(CsRCloseHandle(302), CS_OK);
    EXPECT_EQ(CsHandleHasState(302), 0);
    ASSERT_EQ(CsSearchNewHandle(), 302);
  }
  // With 300/301 holding states the run from the bottom can be kept:
  // 302 keeps its state once it has been used 10 times.
  ASSERT_GE(CsOpenHandle(300), 0);
  ASSERT_GE(CsOpenHandle(301), 0);
  EXPECT_EQ(CsHandleUseCountOf(302), 13);
  cycle(302);
  EXPECT_EQ(CsHandleHasState(302), 1);
  // 303 loses its state at close until its 10th use, although 302 holds one.
  for (int uses = 1; uses <= 11; uses++) {
    ASSERT_EQ(CsRCloseHandle(303), CS_OK);
    EXPECT_EQ(CsHandleHasState(303), uses >= 10 ? 1 : 0) << uses;
    ASSERT_EQ(CsSearchNewHandle(), 303);
  }
  // Once more than 256 hand-outs were made, a slot needs 1/128 of them:
  // 303, used 12 times, loses its state when the total is 13 * 128 or more.
  for (int i = 0; i < 1200; i++) cycle(302);
  EXPECT_EQ(CsHandleUseCountOf(303), 12);
  EXPECT_GE(CsHandleSumUseCount(), 13 * 128);
  ASSERT_EQ(CsRCloseHandle(303), CS_OK);
  EXPECT_EQ(CsHandleHasState(303), 0);
  ASSERT_EQ(CsRCloseHandle(302), CS_OK);
  EXPECT_EQ(CsHandleHasState(302), 1);  // 302 holds nearly all uses
  // 302 and 303 were closed above; the others are still held.
  for (int h : held) {
    if (h != 302 && h != 303) EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
}

// Streams on different handles run in parallel; a close races a running
// stream call without a use after free (TSan and ASan watch this).
TEST_F(CsHandleConcurrency, ParallelStreamsAndRacingCloses) {
  const Bytes data = Bytes(Corpora()[2].data.begin(), Corpora()[2].data.begin() + 20000);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; i++) {
        int opt = (t % 2) ? CS_LZH : CS_LZC;
        Result c = Compress(opt | ((i % 2) ? CS_CRC_BLOCKS : 0), data, 700, 300);
        Result d = Decompress(c.out, 500, 333);
        if (c.rc != 1 || d.rc != 1 || d.out != data) {
          failures++;
          ADD_FAILURE() << "option " << opt << " round " << i << ": " << c.rc << " " << d.rc;
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  threads.clear();
  // A close that races a running stream call. (Alone: a worker that got the
  // handle number anew while the racing call had not yet begun would share
  // its state, which no handle table can tell from proper use.)
  threads.emplace_back([&] {
    for (int i = 0; i < 200; i++) {
      int h = CsSearchNewHandle();
      if (h < 0) continue;
      // One stream call (start and all data) races the two closes below.
      std::thread user([h, &data] {
        std::vector<ZOR_RAW> out(data.size() + 4096);
        int rd, wr;
        CsRCompress(h, static_cast<int>(data.size()), data.data(), static_cast<int>(data.size()),
                    out.data(), static_cast<int>(out.size()), 1 | CS_LZH, &rd, &wr);
      });
      // (A second close here could hit a worker that got the number anew:
      // double closes are covered single-threaded above.)
      EXPECT_EQ(CsRCloseHandle(h), CS_OK);
      user.join();
    }
  });
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
