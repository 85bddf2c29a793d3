// LZH against zlib: our streams inflate with zlib's raw inflate once the
// filler bits are skipped; zlib's raw deflate with a 16 KB window, behind a
// header and two zero filler bits, decodes with our decompressor.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

constexpr size_t kBig = 1 << 22;

// Bit string helpers, least significant bit first as deflate packs them.
struct Bits {
  Bytes b;
  int n = 0;
  void Put(unsigned v, int len) {
    for (int i = 0; i < len; i++, n++) {
      if (n % 8 == 0) b.push_back(0);
      if (i < 32 && ((v >> i) & 1)) b.back() |= static_cast<ZOR_RAW>(1 << (n % 8));
    }
  }
  // A Huffman code, most significant bit first.
  void Code(unsigned code, int len) {
    for (int i = len - 1; i >= 0; i--) Put((code >> i) & 1, 1);
  }
};

// Drops the first `skip` bits of a bit string.
Bytes ShiftOut(const ZOR_RAW *p, size_t n, int skip) {
  Bits out;
  for (size_t i = static_cast<size_t>(skip); i < n * 8; i++) out.Put((p[i / 8] >> (i % 8)) & 1, 1);
  return out.b;
}

// Our stream's deflate data: the filler bits skipped.
Bytes DeflatePart(const Bytes &s) {
  int n = s[8] & 3;
  return ShiftOut(s.data() + 8, s.size() - 8, 2 + n);
}

int ZlibInflate(const Bytes &raw, Bytes *out, size_t *unused) {
  z_stream z{};
  if (inflateInit2(&z, -14) != Z_OK) return -1000;
  out->assign(8 << 20, 0);
  z.next_in = const_cast<Bytef *>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  *unused = z.avail_in;
  inflateEnd(&z);
  return rc;
}

Bytes ZlibDeflate(const Bytes &in, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -14, 8, strategy);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zlib stream behind our header and two zero filler bits, closed by the
// zero byte.
Bytes Wrap(const Bytes &raw, size_t plain_len) {
  Bytes s(8);
  CsRSetHead(s.data(), static_cast<int>(plain_len), 0x12, 6);
  Bits b;
  b.Put(0, 2);
  for (size_t i = 0; i < raw.size() * 8; i++) b.Put((raw[i / 8] >> (i % 8)) & 1, 1);
  s.insert(s.end(), b.b.begin(), b.b.end());
  s.push_back(0);
  return s;
}

// Block types of a raw deflate stream, walked with zlib's block stops: the
// header bits of each block are read at the bit where zlib stopped. Also
// gives the bit just behind the final block.
std::vector<int> BlockTypes(const Bytes &raw, size_t *end_bit) {
  std::vector<int> types;
  auto type_at = [&](size_t bit) {
    unsigned v = 0;
    for (int i = 0; i < 3; i++, bit++) v |= ((raw.at(bit / 8) >> (bit % 8)) & 1u) << i;
    return static_cast<int>(v >> 1);
  };
  z_stream z{};
  if (inflateInit2(&z, -14) != Z_OK) return types;
  Bytes out(1 << 16);
  z.next_in = const_cast<Bytef *>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  types.push_back(type_at(0));
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_BLOCK);
    size_t bit = z.total_in * 8 - static_cast<size_t>(z.data_type & 63);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      types.push_back(-1);
      break;
    }
    // Stopped behind a block: before the next one's header, or (64) behind
    // the final block.
    if ((z.data_type & 128) && (z.data_type & 64))
      *end_bit = bit;
    else if (z.data_type & 128)
      types.push_back(type_at(bit));
  }
  inflateEnd(&z);
  return types;
}

const Bytes &Named(const char *name) {
  for (const auto &c : Corpora())
    if (c.name == name) return c.data;
  static Bytes none;
  return none;
}

TEST(CsLzh, EveryLevelInflatesWithZlib) {
  for (int level = 1; level <= 9; level++) {
    for (const auto &c : Corpora()) {
      SCOPED_TRACE(c.name + " level " + std::to_string(level));
      Result r = Compress(CS_LZH | (level << 4), c.data, kBig, kBig);
      ASSERT_EQ(r.rc, CS_END_OF_STREAM);
      EXPECT_EQ(r.out[7], level);
      EXPECT_EQ(r.out.back(), 0);  // one zero byte after the last block
      Bytes plain;
      size_t unused = 0;
      ASSERT_EQ(ZlibInflate(DeflatePart(r.out), &plain, &unused), Z_STREAM_END);
      EXPECT_TRUE(plain == c.data);
      EXPECT_LE(unused, 2u);  // fill bits and the zero byte after the final block
      // Only fixed and dynamic blocks, even for random data; after the final
      // block its fill bits to the byte boundary and exactly one 0x00 byte.
      size_t end_bit = 0;
      for (int t : BlockTypes(DeflatePart(r.out), &end_bit)) ASSERT_TRUE(t == 1 || t == 2) << t;
      size_t filler = 2 + (r.out[8] & 3);
      EXPECT_EQ(r.out.size(), 8 + (filler + end_bit + 7) / 8 + 1);
      if (c.data.size() <= 100000) {
        Result d = Decompress(r.out, kBig, kBig);
        ASSERT_EQ(d.rc, CS_END_OF_STREAM);
        EXPECT_TRUE(d.out == c.data);
      }
    }
  }
}

TEST(CsLzh, ZlibStreamsDecode) {
  for (const char *name :
       {"empty", "one_byte", "text", "binary", "zeros", "40000", "machine_text_1MB"}) {
    const Bytes &data = Named(name);
    for (int level : {1, 6, 9}) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        SCOPED_TRACE(std::string(name) + " level " + std::to_string(level) + " strategy " +
                     std::to_string(strategy));
        Bytes s = Wrap(ZlibDeflate(data, level, strategy), data.size());
        Result d = Decompress(s, kBig, kBig);
        ASSERT_EQ(d.rc, CS_END_OF_STREAM);
        EXPECT_TRUE(d.out == data);
        if (data.size() == 40000) {
          Result p = Decompress(s, 1, 1);
          ASSERT_EQ(p.rc, CS_END_OF_STREAM);
          EXPECT_TRUE(p.out == data);
        }
      }
    }
  }
}

// Distances of up to the whole 16 KB window (zlib with a 32 KB window makes
// them), as far back as the window allows, copy the right bytes.
TEST(CsLzh, DistancesUpToTheWholeWindow) {
  for (size_t gap : {16122u, 16200u, 16300u, 16383u, 16384u}) {
    SCOPED_TRACE(gap);
    Bytes data = Random(gap, static_cast<unsigned>(gap));
    Bytes again(data.begin(), data.begin() + 600);
    data.insert(data.end(), again.begin(), again.end());
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes raw(deflateBound(&z, data.size()) + 64);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    raw.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_LT(raw.size(), data.size() - 300);  // the repeat was found as matches
    Result d = Decompress(Wrap(raw, data.size()), kBig, kBig);
    ASSERT_EQ(d.rc, CS_END_OF_STREAM);
    EXPECT_TRUE(d.out == data);
    Result p = Decompress(Wrap(raw, data.size()), 5, 300);
    ASSERT_EQ(p.rc, CS_END_OF_STREAM);
    EXPECT_TRUE(p.out == data);
  }
}

TEST(CsLzh, SplitAnywhereBothWays) {
  const Bytes data(Named("text").begin(), Named("text").begin() + 2000);
  g_cs_debug = 1;  // no random filler bits: outputs comparable
  Result whole = Compress(CS_LZH, data, kBig, kBig);
  ASSERT_EQ(whole.rc, CS_END_OF_STREAM);
  for (size_t k = 0; k <= data.size(); k++) {
    Result c = Compress(CS_LZH, data, kBig, 4096, CS_HEAD_SIZE, static_cast<int>(k));
    ASSERT_EQ(c.rc, CS_END_OF_STREAM) << "cut " << k;
    ASSERT_TRUE(c.out == whole.out) << "cut " << k;
  }
  g_cs_debug = 0;
  Result r = Compress(CS_LZH | 0x90, data, kBig, kBig);
  for (size_t k = 1; k + 8 <= r.out.size(); k++) {
    Result d = Decompress(r.out, kBig, 4096, static_cast<int>(k));
    ASSERT_EQ(d.rc, CS_END_OF_STREAM) << "cut " << k;
    ASSERT_TRUE(d.out == data) << "cut " << k;
  }
  // One byte of room and of input per call, in both directions.
  for (const char *name : {"text", "zeros", "random"}) {
    Result c = Compress(CS_LZH, Named(name), 1, 1);
    ASSERT_EQ(c.rc, CS_END_OF_STREAM) << name;
    Result d = Decompress(c.out, 1, 1);
    ASSERT_EQ(d.rc, CS_END_OF_STREAM) << name;
    EXPECT_TRUE(d.out == Named(name)) << name;
  }
}

TEST(CsLzh, CompressorEdges) {
  int h = CsSearchNewHandle();
  ZOR_RAW out[64];
  int rd, wr;
  // Start with 8 bytes of room: the header alone.
  EXPECT_EQ(CsRCompress(h, 5, reinterpret_cast<const ZOR_RAW *>("hello"), 5, out, 8, CS_LZH | 1,
                        &rd, &wr),
            CS_END_OUTBUFFER);
  EXPECT_EQ(rd, 0);
  EXPECT_EQ(wr, 8);
  EXPECT_EQ(CsRCompress(h, -1, kNoInput, 0, out, 8, CS_LZH | 1, &rd, &wr), CS_E_INVALID_SUMLEN);
  EXPECT_EQ(CsRCompress(h, 5, kNoInput, 0, out, 7, CS_LZH | 1, &rd, &wr), CS_E_OUT_BUFFER_LEN);
  // sumlen 0 with the debug mask set: a final fixed block with only the
  // end-of-block code, fill bits and the zero byte.
  g_cs_debug = 1;
  EXPECT_EQ(CsRCompress(h, 0, kNoInput, 0, out, 8, CS_LZH | 1, &rd, &wr), CS_END_OUTBUFFER);
  EXPECT_EQ(CsRCompress(h, 0, kNoInput, 0, out, 64, 0, &rd, &wr), CS_END_OF_STREAM);
  EXPECT_EQ(Bytes(out, out + wr), Bytes({0x0C, 0x00, 0x00}));
  g_cs_debug = 0;
  // Filler: a 2-bit count n and n bits in front of the first block, 0 while
  // the debug mask is set; the count takes every value over a few streams.
  bool counts[4] = {};
  for (int i = 0; i < 64; i++) {
    Result r = Compress(CS_LZH, Named("text"), kBig, kBig);
    ASSERT_EQ(r.rc, CS_END_OF_STREAM);
    counts[r.out[8] & 3] = true;
  }
  for (int n = 0; n < 4; n++) EXPECT_TRUE(counts[n]) << n;
  g_cs_debug = 4;
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(Compress(CS_LZH, Named("text"), kBig, kBig).out.at(8) & 3, 0);
  g_cs_debug = 0;
  // More input than sumlen: read stops at sumlen.
  ASSERT_EQ(CsRCompress(h, 3, kNoInput, 0, out, 8, CS_LZH | 1, &rd, &wr), CS_END_OUTBUFFER);
  EXPECT_EQ(CsRCompress(h, 3, reinterpret_cast<const ZOR_RAW *>("abcdef"), 6, out, 64, 0, &rd, &wr),
            CS_END_OF_STREAM);
  EXPECT_EQ(rd, 3);
  // No input after a 3 is refused for LZH.
  ASSERT_EQ(CsRCompress(h, 10, kNoInput, 0, out, 8, CS_LZH | 1, &rd, &wr), CS_END_OUTBUFFER);
  ASSERT_EQ(CsRCompress(h, 10, reinterpret_cast<const ZOR_RAW *>("abc"), 3, out, 64, 0, &rd, &wr),
            CS_END_INBUFFER);
  EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, out, 64, 0, &rd, &wr), CS_E_NO_INPUT);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

TEST(CsLzh, DecompressorDeliversInWindowSteps) {
  const Bytes data(Named("machine_text_1MB").begin(), Named("machine_text_1MB").begin() + 40000);
  Result c = Compress(CS_LZH, data, kBig, kBig);
  int h = CsSearchNewHandle();
  int rd, wr;
  ZOR_RAW out[100];
  ASSERT_EQ(CsRInitDecompress(h, c.out.data()), CS_OK);
  int rc =
      CsRDecompress(h, c.out.data() + 8, static_cast<int>(c.out.size() - 8), out, 100, 0, &rd, &wr);
  EXPECT_EQ(rc, CS_END_OUTBUFFER);
  EXPECT_EQ(wr, 100);
  for (int i = 0; i < 50; i++) {
    rc = CsRDecompress(h, c.out.data() + 8 + rd, 0, out, 100, 0, &rd, &wr);
    EXPECT_EQ(rc, CS_END_OUTBUFFER);
    EXPECT_EQ(wr, 100);
  }
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

// Hand-made streams for the decoder's result codes.
Bytes Stream(const Bits &body, int plain_len = 10) {
  Bytes s(8);
  CsRSetHead(s.data(), plain_len, 0x12, 2);
  s.insert(s.end(), body.b.begin(), body.b.end());
  for (int i = 0; i < 4; i++) s.push_back(0);  // room for look-ahead
  return s;
}

Bits Prefix(int type, bool final = true) {
  Bits b;
  b.Put(0, 2);  // filler count 0
  b.Put(final ? 1 : 0, 1);
  b.Put(static_cast<unsigned>(type), 2);
  return b;
}

TEST(CsLzh, DecoderResultCodes) {
  std::vector<std::pair<std::string, std::pair<Bytes, int>>> cases;
  {
    Bits b = Prefix(0);  // stored block
    b.Put(0, 5 + 32);
    cases.push_back({"stored block", {Stream(b), CS_E_UNKNOWN_TYPE}});
  }
  {
    Bits b = Prefix(3);
    cases.push_back({"block type 3", {Stream(b), CS_E_UNKNOWN_TYPE}});
  }
  {
    Bits b = Prefix(2);
    b.Put(30, 5);  // 287 literal/length codes
    b.Put(0, 5);
    b.Put(0, 4);
    cases.push_back({"287 literal codes", {Stream(b), CS_E_BAD_CODE_COUNT}});
  }
  {
    Bits b = Prefix(2);
    b.Put(0, 5);
    b.Put(30, 5);  // 31 distance codes
    b.Put(0, 4);
    cases.push_back({"31 distance codes", {Stream(b), CS_E_BAD_CODE_COUNT}});
  }
  // Dynamic block: 255 literals of 8 bits, two of 9, and one distance code
  // of length 0. Code-length code: 8 -> "0", 0 -> "10", 9 -> "11".
  auto all_zero_distances = [] {
    Bits b = Prefix(2);
    b.Put(0, 5);  // 257
    b.Put(0, 5);  // 1 distance code
    b.Put(3, 4);  // 7 code-length codes: 16 17 18 0 8 7 9
    for (int len : {0, 0, 0, 2, 1, 0, 2}) b.Put(static_cast<unsigned>(len), 3);
    for (int i = 0; i < 255; i++) b.Code(0, 1);
    b.Code(3, 2);
    b.Code(3, 2);
    b.Code(2, 2);  // the distance length 0
    return b;
  };
  cases.push_back({"every distance length 0", {Stream(all_zero_distances()), CS_E_BAD_HUF_TREE}});
  {
    // Two literal codes of length 15: the incomplete set fills a 15-bit
    // table that the pool cannot hold. Code-length code: 18 -> "0",
    // 1 -> "10", 15 -> "11".
    Bits b = Prefix(2);
    b.Put(0, 5);
    b.Put(0, 5);
    b.Put(15, 4);  // all 19 code-length codes
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int sym : order) b.Put(sym == 18 ? 1 : (sym == 1 || sym == 15) ? 2 : 0, 3);
    b.Code(3, 2);  // code 0: 15
    b.Code(0, 1);
    b.Put(127, 7);  // 138 zeros
    b.Code(0, 1);
    b.Put(106, 7);  // 117 zeros
    b.Code(3, 2);   // code 256: 15
    b.Code(2, 2);   // the distance: 1
    cases.push_back({"decoding tables too large", {Stream(b), CS_E_NO_STACKMEM}});
  }
  {
    // The same code lengths with an over-long repeat of 17 at the end.
    Bits b = Prefix(2);
    b.Put(0, 5);
    b.Put(0, 5);
    b.Put(3, 4);
    for (int len : {0, 2, 0, 0, 1, 0, 2})
      b.Put(static_cast<unsigned>(len), 3);  // 17 -> "10", 8 -> "0", 9 -> "11"
    for (int i = 0; i < 255; i++) b.Code(0, 1);
    b.Code(3, 2);
    b.Code(3, 2);
    b.Code(2, 2);  // 17: 3 + 3 bits zeros, one too many
    b.Put(7, 3);
    cases.push_back({"repeat past the declared lengths", {Stream(b), CS_E_INVALID_CODE}});
  }
  {
    Bits b = Prefix(1);
    b.Code(0x30 + 'A', 8);  // literal 'A'
    b.Code(1, 7);           // length 3
    b.Code(30, 5);          // distance code 30
    cases.push_back({"distance code 30", {Stream(b), CS_E_INVALID_CODE}});
  }
  {
    Bits b = Prefix(1);
    b.Code(1, 7);  // length 3 at distance 1 as the stream's first item
    b.Code(0, 5);
    cases.push_back({"distance before the stream's start", {Stream(b), CS_E_INVALID_CODE}});
  }
  {
    Bits b = Prefix(1);
    b.Code(0x30 + 'A', 8);
    b.Code(1, 7);
    b.Code(1, 5);  // distance 2, one byte produced
    cases.push_back({"distance beyond the produced bytes", {Stream(b), CS_E_INVALID_CODE}});
  }
  // One literal in a fixed block: only a header that declares 1 byte fits.
  for (int declared : {0, 1, 100, 0x7FFFFFFF}) {
    Bits b = Prefix(1);
    b.Code(0x30 + 'A', 8);
    b.Code(0, 7);  // end of block
    cases.push_back({"one byte, header " + std::to_string(declared),
                     {Stream(b, declared), declared == 1 ? CS_END_OF_STREAM : CS_E_PLAIN_LENGTH}});
  }
  {
    Bits b = Prefix(1);
    b.Code(0x30 + 'A', 8);
    b.Code(1, 7);  // length 3 at distance 1: 4 bytes, one more than declared
    b.Code(0, 5);
    cases.push_back({"copy past the header's length", {Stream(b, 3), CS_E_PLAIN_LENGTH}});
  }
  for (auto &c : cases) {
    SCOPED_TRACE(c.first);
    Result d = Decompress(c.second.first, kBig, kBig);
    EXPECT_EQ(d.rc, c.second.second);
  }
  // Data longer than the header says ends in an error, not in success with
  // the first window or the header's count.
  {
    Result c = Compress(CS_LZH, Named("40000"), kBig, kBig);
    for (int declared : {100, 16384, 39999, 40001}) {
      Bytes s = c.out;
      CsRSetHead(s.data(), declared, 0x12, 2);
      for (size_t room : {kBig, size_t{100}}) {
        SCOPED_TRACE(std::to_string(declared) + " room " + std::to_string(room));
        Result d = Decompress(s, kBig, room);
        EXPECT_EQ(d.rc, CS_E_PLAIN_LENGTH);
        EXPECT_LE(d.out.size(), static_cast<size_t>(declared));
      }
    }
  }
  // A stream that ends before its final block returns 3, then -3 on a call
  // without input.
  {
    const Bytes &text = Named("text");
    Result c = Compress(CS_LZH, text, kBig, kBig);
    int h = CsSearchNewHandle();
    int rd, wr;
    Bytes out(100000);
    ASSERT_EQ(CsRInitDecompress(h, c.out.data()), CS_OK);
    EXPECT_EQ(CsRDecompress(h, c.out.data() + 8, 100, out.data(), 100000, 0, &rd, &wr),
              CS_END_INBUFFER);
    EXPECT_EQ(CsRDecompress(h, nullptr, 0, out.data(), 100000, 0, &rd, &wr), CS_E_NO_INPUT);
    EXPECT_EQ(CsRDecompress(h, nullptr, 0, nullptr, 0, 0, &rd, &wr), CS_E_BOTH_ZERO);
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
  // Trailing bytes after the final block are read and ignored.
  {
    Result c = Compress(CS_LZH, Named("text"), kBig, kBig);
    Bytes s = c.out;
    for (int i = 0; i < 50; i++) s.push_back(0xEE);
    int h = CsSearchNewHandle();
    int rd, wr;
    Bytes out(40000);
    CsRInitDecompress(h, s.data());
    EXPECT_EQ(CsRDecompress(h, s.data() + 8, static_cast<int>(s.size() - 8), out.data(), 40000, 0,
                            &rd, &wr),
              CS_END_OF_STREAM);
    EXPECT_EQ(rd, static_cast<int>(s.size() - 8));
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
}

// The window still holds the previous stream: a new stream on the same
// handle may not reach into it.
TEST(CsLzh, NoStaleBytesOfAnEarlierStream) {
  int h = CsSearchNewHandle();
  int rd, wr;
  Bytes out(70000);
  Result c = Compress(CS_LZH, Named("binary"), kBig, kBig);
  ASSERT_EQ(CsRInitDecompress(h, c.out.data()), CS_OK);
  ASSERT_EQ(CsRDecompress(h, c.out.data() + 8, static_cast<int>(c.out.size() - 8), out.data(),
                          70000, 0, &rd, &wr),
            CS_END_OF_STREAM);
  Bits b = Prefix(1);
  b.Code(1, 7);
  b.Code(3, 5);  // distance 4 into the earlier stream's bytes
  Bytes s = Stream(b, 3);
  ASSERT_EQ(CsRInitDecompress(h, s.data()), CS_OK);
  EXPECT_EQ(
      CsRDecompress(h, s.data() + 8, static_cast<int>(s.size() - 8), out.data(), 100, 0, &rd, &wr),
      CS_E_INVALID_CODE);
  EXPECT_EQ(wr, 0);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

}  // namespace

// Bits leave the compressor in 2-byte steps: after a call that asks for
// more input, every finished block is out but for fewer than 16 bits, and
// the caller has every byte that step could give.
TEST(CsLzh, BitsLeaveInTwoByteSteps) {
  const Bytes data = Random(300000, 3);
  const int n = static_cast<int>(data.size());
  int h = CsSearchNewHandle();
  int rd, wr;
  Bytes s(8);
  ASSERT_EQ(CsRCompress(h, n, kNoInput, 0, s.data(), 8, CS_LZH | 1, &rd, &wr), CS_END_OUTBUFFER);
  Bytes room(1 << 20);
  std::vector<size_t> held;  // bytes after the header when a call asked for input
  int rc = CS_END_INBUFFER;
  for (int at = 0; rc == CS_END_INBUFFER;) {
    int piece = std::min(4096, n - at);
    rc = CsRCompress(h, n, data.data() + at, piece, room.data(), static_cast<int>(room.size()), 0,
                     &rd, &wr);
    ASSERT_EQ(rd, piece);
    at += rd;
    s.insert(s.end(), room.begin(), room.begin() + wr);
    if (rc == CS_END_INBUFFER) held.push_back(s.size() - 8);
  }
  ASSERT_EQ(rc, CS_END_OF_STREAM);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);

  // Where each block ends, by zlib's block stops, counted from the first
  // filler bit; the filler bits alone stand before the first block.
  const int filler = 2 + (s[8] & 3);
  const Bytes raw = DeflatePart(s);
  std::vector<size_t> ends = {static_cast<size_t>(filler)};
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -14), Z_OK);
  Bytes out(1 << 20);
  z.next_in = const_cast<Bytef *>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int zrc = inflate(&z, Z_BLOCK);
    ASSERT_TRUE(zrc == Z_OK || zrc == Z_STREAM_END) << zrc;
    if (z.data_type & 128)
      ends.push_back(filler + z.total_in * 8 - static_cast<size_t>(z.data_type & 63));
    if (zrc == Z_STREAM_END) break;
  }
  inflateEnd(&z);
  ASSERT_GT(ends.size(), 10u);
  ASSERT_GT(held.size(), 10u);
  for (size_t d : held) {
    bool near_a_block_end = false;
    for (size_t e : ends) near_a_block_end |= e >= 8 * d && e - 8 * d < 16;
    EXPECT_TRUE(near_a_block_end) << "bytes out " << d;
  }
}

// Levels above 2 end a block early once its estimated size falls below half
// of the bytes it covers, counted from where the block began: behind a
// block that ended with a match, from that match's last byte.
TEST(CsLzh, EarlyBlockEndCountsFromTheLastMatchByte) {
  // 3 fresh bytes, then the first m bytes of a fixed string, repeated:
  // m sets how far the data compresses.
  std::mt19937 g(7);
  Bytes s(300);
  for (auto &x : s) x = static_cast<ZOR_RAW>(g());
  Bytes data = s;
  for (int k = 0; k < 9; k++) data.push_back(static_cast<ZOR_RAW>(g()));
  for (auto [count, m] : {std::pair{1000, 20}, {81, 6}, {1019, 7}, {500, 5}, {2500, 4}}) {
    for (int u = 0; u < count; u++) {
      for (int k = 0; k < 3; k++) data.push_back(static_cast<ZOR_RAW>(g()));
      data.insert(data.end(), s.begin(), s.begin() + m);
    }
  }
  Result c = Compress(CS_LZH | 3 << 4, data, data.size(), 1 << 20);
  ASSERT_EQ(c.rc, CS_END_OF_STREAM);
  const Bytes raw = DeflatePart(c.out);
  std::vector<size_t> ends;  // plain bytes decoded at each block's end
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -14), Z_OK);
  Bytes out(1 << 20);
  z.next_in = const_cast<Bytef *>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    int zrc = inflate(&z, Z_BLOCK);
    ASSERT_TRUE(zrc == Z_OK || zrc == Z_STREAM_END) << zrc;
    if (zrc == Z_STREAM_END) break;
    if (z.data_type & 128) ends.push_back(z.total_out);
  }
  inflateEnd(&z);
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<long>(z.total_out)) == data);
  // The first block ends with a match on byte 24947. At the second one's
  // 4096th symbol (a match at 37382) its estimate, 6217 bytes, is below
  // half of the 12436 bytes from 24947 on, so it ends behind that match.
  EXPECT_EQ(ends, (std::vector<size_t>{24948, 37388, data.size()}));
}
