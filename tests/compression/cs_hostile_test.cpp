// A handle handed to its next owner with the state its last owner cached.
#include <gtest/gtest.h>

#include <vector>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

class CsHostile : public ::testing::Test {
 protected:
  void TearDown() override { CsIResetHandleTable(); }
};

// The next owner of a handle whose state stayed cached gets nothing of the
// last owner's stream: a call without a start of its own is refused and
// delivers no byte.
TEST_F(CsHostile, NextOwnerGetsNothingOfTheLastOwnersStream) {
  const Bytes secret = Random(40000, 7);
  const Result c = Compress(CS_LZH | 2 << 4, secret, secret.size(), 4096);
  ASSERT_EQ(c.rc, CS_END_OF_STREAM);
  // A busy process: every handle held, 303 used often enough to keep its
  // state at close while 302 holds one.
  std::vector<int> held;
  for (int h; (h = CsSearchNewHandle()) > 0;) held.push_back(h);
  for (int i = 0; i < 11; i++) {
    ASSERT_EQ(CsRCloseHandle(303), CS_OK);
    ASSERT_EQ(CsSearchNewHandle(), 303);
  }
  // The last owner decompresses part of its stream and gives the handle back.
  ZOR_RAW out[4096];
  int rd = 0, wr = 0;
  ASSERT_EQ(CsRInitDecompress(303, c.out.data()), CS_OK);
  const int rc =
      CsRDecompress(303, c.out.data() + CS_HEAD_SIZE, static_cast<int>(c.out.size()) - CS_HEAD_SIZE,
                    out, 100, 0, &rd, &wr);
  ASSERT_EQ(rc, CS_END_OUTBUFFER);
  ASSERT_EQ(CsRCloseHandle(303), CS_OK);
  ASSERT_EQ(CsHandleHasState(303), 1);
  // The next owner asks for output without starting a stream.
  ASSERT_EQ(CsSearchNewHandle(), 303);
  const ZOR_RAW none[1] = {0};
  wr = 0;
  const int next = CsRDecompress(303, none, 0, out, 4096, 0, &rd, &wr);
  EXPECT_LT(next, 0) << "a stream the caller never started went on";
  EXPECT_EQ(wr, 0) << "the next owner received the last owner's plain data";
  if (wr > 0)
    EXPECT_EQ(Bytes(out, out + wr), Bytes(secret.begin() + 100, secret.begin() + 100 + wr));
  for (int h : held) EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

// The same for a compression whose output waits in the state: the next
// owner's call without a start gets none of the last owner's packed bytes.
TEST_F(CsHostile, NextOwnerGetsNothingOfTheLastOwnersCompression) {
  const Bytes secret = Random(40000, 9);
  std::vector<int> held;
  for (int h; (h = CsSearchNewHandle()) > 0;) held.push_back(h);
  for (int i = 0; i < 11; i++) {
    ASSERT_EQ(CsRCloseHandle(303), CS_OK);
    ASSERT_EQ(CsSearchNewHandle(), 303);
  }
  ZOR_RAW out[4096];
  int rd = 0, wr = 0;
  const ZOR_RAW none[1] = {0};
  ASSERT_GE(CsRCompress(303, static_cast<int>(secret.size()), none, 0, out, CS_HEAD_SIZE,
                        CS_LZH | 2 << 4 | 1, &rd, &wr),
            0);
  // Little room: packed bytes wait for the next call.
  const int rc = CsRCompress(303, static_cast<int>(secret.size()), secret.data(),
                             static_cast<int>(secret.size()), out, 16, 0, &rd, &wr);
  ASSERT_EQ(rc, CS_END_OUTBUFFER);
  ASSERT_EQ(CsRCloseHandle(303), CS_OK);
  ASSERT_EQ(CsHandleHasState(303), 1);
  ASSERT_EQ(CsSearchNewHandle(), 303);
  wr = 0;
  const int next = CsRCompress(303, 0, none, 0, out, 4096, 0, &rd, &wr);
  EXPECT_LT(next, 0) << "a stream the caller never started went on";
  EXPECT_EQ(wr, 0) << "the next owner received the last owner's packed bytes";
  for (int h : held) EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

}  // namespace
