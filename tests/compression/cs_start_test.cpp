// A decompressing start that fails after it has taken the handle's work
// area (its first data is bad) leaves no stream running: later pieces are
// refused instead of running on a work area that belongs to neither stream.
#include <gtest/gtest.h>

#include <memory>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

using Decoder = int (*)(CS_STATE *, const ZOR_RAW *, int, ZOR_RAW *, int, int, int *, int *);

TEST(CsCodecStart, FailedStartLeavesNoStream) {
  // LZH: a stored block (type 0) behind the filler bits; LZC: a first code
  // that is not a byte.
  Bytes lzh(8), lzc(8);
  CsRSetHead(lzh.data(), 100, 0x12, 2);
  lzh.push_back(0x00);
  lzh.push_back(0x00);
  CsRSetHead(lzc.data(), 100, 0x11, 0x8D);
  lzc.push_back(0xFF);
  lzc.push_back(0x01);
  struct Case {
    const char *name;
    Decoder f;
    const Bytes *stream;
    int rc;
  } cases[] = {{"lzh", CsRDecomprLZH, &lzh, CS_E_UNKNOWN_TYPE},
               {"lzc", CsRDecomprLZC, &lzc, CS_E_LZC_CODE}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto st = std::make_unique<CS_STATE>();
    Bytes out(64);
    int rd = 0, wr = 0;
    // A compression runs on the state first.
    ASSERT_EQ(CsRComprLZH(st.get(), 1000, nullptr, 0, out.data(), 8, CS_LZH | 1, &rd, &wr),
              CS_END_OUTBUFFER);
    EXPECT_EQ(c.f(st.get(), c.stream->data(), static_cast<int>(c.stream->size()), out.data(), 64, 1,
                  &rd, &wr),
              c.rc);
    EXPECT_EQ(st->work, CS_WORK_NONE);
    EXPECT_EQ(c.f(st.get(), c.stream->data() + 8, 2, out.data(), 64, 0, &rd, &wr), CS_E_NO_FRAME);
    Bytes in(10, 'x');
    EXPECT_EQ(CsRComprLZH(st.get(), 1000, in.data(), 10, out.data(), 64, 0, &rd, &wr),
              CS_E_NO_FRAME);
  }
}

}  // namespace
