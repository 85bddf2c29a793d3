// The stream format: header vectors, option word, CRC-32 against zlib, and
// the CRC-block framing in both directions.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/compression/cs_testutil.h"
#include "tests/lib/test_source.h"

using namespace cstest;

namespace {

constexpr size_t kBig = 1 << 22;

Bytes Text(size_t n) {
  const Bytes &t = Corpora().back().data;
  return Bytes(t.begin(), t.begin() + static_cast<long>(n));
}

TEST(CsFormat, HeaderVectors) {
  int h = CsSearchNewHandle();
  ZOR_RAW out[16] = {};
  ASSERT_EQ(CsRInitCompress(h, out, 1000, CS_LZH), CS_OK);
  const ZOR_RAW lzh[8] = {0xE8, 0x03, 0, 0, 0x12, 0x1F, 0x9D, 0x02};
  EXPECT_EQ(0, memcmp(out, lzh, 8));
  int rd, wr;
  EXPECT_GE(CsRCompress(h, 1000, kNoInput, 0, out, 8, 9, &rd, &wr), 0);
  const ZOR_RAW lzc_crc[8] = {0xE8, 0x03, 0, 0, 0x19, 0x1F, 0x9D, 0x8D};
  EXPECT_EQ(0, memcmp(out, lzc_crc, 8));
  EXPECT_EQ(CsRGetLen(out), 1000);
  EXPECT_EQ(CsRGetVersion(out), 1);
  EXPECT_EQ(CsRGetAlgorithm(out), 9);
  // Start options and the LZH level they select (header byte 7).
  struct {
    int option, level;
  } levels[] = {{19, 1}, {147, 9}, {3, 2}, {163, 2}, {0x13 | 0x8, 1}, {0x53, 5}};
  for (auto l : levels) {
    ASSERT_GE(CsRCompress(h, 10, kNoInput, 0, out, 8, l.option, &rd, &wr), 0) << l.option;
    EXPECT_EQ(out[7], l.level) << l.option;
    EXPECT_EQ(out[4], (l.option & 8) ? 0x1A : 0x12) << l.option;
  }
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);

  ZOR_RAW bad[8] = {1, 0, 0, 0, 0x12, 0x1F, 0x9E, 2};
  EXPECT_EQ(CsRGetLen(bad), CS_E_FILENOTCOMPRESSED);
  ZOR_RAW keep[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(CsRSetHead(keep, -1, 0x12, 2), CS_E_INVALID_SUMLEN);
  EXPECT_EQ(keep[0], 9);
  EXPECT_EQ(keep[7], 9);
}

TEST(CsFormat, Crc32EqualsZlib) {
  for (size_t n : {0u, 1u, 7u, 1024u, 65536u, 100003u}) {
    Bytes b = Random(n, static_cast<unsigned>(n));
    uint32_t z = static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(n)));
    EXPECT_EQ(~CRC32Buf(0xFFFFFFFFu, b.data(), static_cast<unsigned>(n)), z) << n;
    // A handle with 1000-byte segments and limited calls sees the same CRC.
    CRC32_HANDLE *h = CRC32NewHandle(1000);
    size_t pos = 0;
    while (pos < n) {
      unsigned took = CRC32HBuffer(h, b.data() + pos, static_cast<unsigned>(n - pos), 1);
      ASSERT_LE(took, 1000u);
      pos += took;
      EXPECT_EQ(h->seg_pos, pos % 1000);
    }
    EXPECT_EQ(h->total, n);
    EXPECT_EQ(CRC32FreeHandle(h), z) << n;
  }
  EXPECT_EQ(CRC32FreeHandle(nullptr), 0u);
  EXPECT_EQ(CRC32HBuffer(nullptr, nullptr, 5, 0), 0u);
}

TEST(CsCrcBlocks, RoundTripsForBothCodecsInPiecesOfAnySize) {
  struct {
    int option;
    size_t in, out, din, dout;
  } cases[] = {
      {CS_LZC | CS_CRC_BLOCKS, kBig, 100, kBig, kBig},
      {CS_LZC | CS_CRC_BLOCKS, 777, 1, 7, 1},
      {CS_LZC | CS_CRC_BLOCKS, 1, 5000, 1, 13},
      {CS_LZH | CS_CRC_BLOCKS, kBig, 1030, 1, 1},
      {CS_LZH | CS_CRC_BLOCKS, 4128, 2080, 2080, 4128},
      {CS_LZH | 0x90 | CS_CRC_BLOCKS, 100, 1, 9, 100},
  };
  for (const char *name : {"text", "binary", "random", "zeros", "one_byte"}) {
    const Bytes *data = nullptr;
    for (const auto &c : Corpora())
      if (c.name == name) data = &c.data;
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(name) + " option " + std::to_string(c.option) + " in " +
                   std::to_string(c.in) + " out " + std::to_string(c.out) + " din " +
                   std::to_string(c.din) + " dout " + std::to_string(c.dout));
      Result r = Compress(c.option, *data, c.in, c.out);
      ASSERT_EQ(r.rc, CS_END_OF_STREAM);
      Result d = Decompress(r.out, c.din, c.dout);
      ASSERT_EQ(d.rc, CS_END_OF_STREAM);
      EXPECT_TRUE(d.out == *data);
    }
  }
}

// The framing byte for byte, read back with zlib's crc32: the stream header,
// then per block its length and the running register (the complement of
// crc32) over the header and every block's data, then the plain length and
// the plain data's register. Block sizes follow the caller's room.
TEST(CsCrcBlocks, WireLayoutAgainstZlibCrc32) {
  const Bytes data = Text(20000);
  auto le32 = [](const ZOR_RAW *p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  };
  for (int option : {CS_LZC | CS_CRC_BLOCKS, CS_LZH | CS_CRC_BLOCKS}) {
    for (size_t room : {100u, 1023u, 1024u, 3000u}) {
      SCOPED_TRACE("option " + std::to_string(option) + " room " + std::to_string(room));
      Result c = Compress(option, data, 3000, room);
      ASSERT_EQ(c.rc, CS_END_OF_STREAM);
      const Bytes &s = c.out;
      EXPECT_EQ(s[4], (option & 6) == CS_LZH ? 0x1A : 0x19);
      Bytes codec(s.begin(), s.begin() + 8);  // the codec's own stream, unframed
      codec[4] &= 0x7;
      uLong packed = crc32(0L, s.data(), 8);
      size_t pos = 8, blocks = 0;
      while (s.size() - pos > 8) {
        uint32_t len = le32(&s[pos]);
        ASSERT_GT(len, 0u);
        ASSERT_LE(len, room <= 1023 ? 1016u : room - 8);
        ASSERT_LE(pos + 8 + len, s.size());
        packed = crc32(packed, &s[pos + 8], len);
        EXPECT_EQ(le32(&s[pos + 4]), ~static_cast<uint32_t>(packed)) << "block " << blocks;
        codec.insert(codec.end(), s.begin() + static_cast<long>(pos + 8),
                     s.begin() + static_cast<long>(pos + 8 + len));
        pos += 8 + len;
        blocks++;
      }
      ASSERT_EQ(s.size() - pos, 8u);
      EXPECT_EQ(le32(&s[pos]), data.size());
      EXPECT_EQ(le32(&s[pos + 4]), ~static_cast<uint32_t>(crc32(0L, data.data(), 20000)));
      EXPECT_GT(blocks, 1u);
      Result d = Decompress(codec, kBig, kBig);
      ASSERT_EQ(d.rc, CS_END_OF_STREAM);
      EXPECT_TRUE(d.out == data);
    }
  }
}

// Plain mode: a call without output room after "output full" is refused
// (-2; the LZC decompressor needs room in every call: -10), and the stream
// goes on unharmed with room again.
TEST(CsFormat, NoRoomAfterOutputFull) {
  const Bytes data = Random(5000, 9);
  struct {
    int option;
    int compress_rc, decompress_rc;
  } cases[] = {{CS_LZH, CS_E_NO_OUTPUT, CS_E_NO_OUTPUT},
               {CS_LZC, CS_E_NO_OUTPUT, CS_E_OUT_BUFFER_LEN},
               // CRC-block compression refuses before its codec runs, so
               // that no block is lost with the refusal.
               {CS_LZH | CS_CRC_BLOCKS, CS_E_NO_OUTPUT, CS_E_NO_OUTPUT},
               {CS_LZC | CS_CRC_BLOCKS, CS_E_NO_OUTPUT, CS_E_OUT_BUFFER_LEN}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    int h = CsSearchNewHandle();
    Bytes packed(8), room(100);
    int rd, wr, rc;
    ASSERT_GE(CsRCompress(h, 5000, kNoInput, 0, packed.data(), 8, c.option | 1, &rd, &wr), 0);
    size_t pos = 0;
    bool refused = false;
    do {
      rc = CsRCompress(h, 5000, data.data() + pos, static_cast<int>(data.size() - pos), room.data(),
                       100, 0, &rd, &wr);
      ASSERT_GE(rc, 0);
      pos += static_cast<size_t>(rd);
      packed.insert(packed.end(), room.begin(), room.begin() + wr);
      if (rc == CS_END_OUTBUFFER && !refused) {
        EXPECT_EQ(CsRCompress(h, 5000, data.data() + pos, 0, room.data(), 0, 0, &rd, &wr),
                  c.compress_rc);
        EXPECT_EQ(rd + wr, 0);
        refused = true;
      }
    } while (rc != CS_END_OF_STREAM);
    EXPECT_TRUE(refused);
    ASSERT_EQ(CsRInitDecompress(h, packed.data()), CS_OK);
    Bytes plain;
    pos = 8;
    refused = false;
    do {
      rc = CsRDecompress(h, packed.data() + pos, static_cast<int>(packed.size() - pos), room.data(),
                         100, 0, &rd, &wr);
      ASSERT_GE(rc, 0);
      pos += static_cast<size_t>(rd);
      plain.insert(plain.end(), room.begin(), room.begin() + wr);
      if (rc == CS_END_OUTBUFFER && !refused) {
        EXPECT_EQ(CsRDecompress(h, packed.data() + pos, static_cast<int>(packed.size() - pos),
                                room.data(), 0, 0, &rd, &wr),
                  c.decompress_rc);
        EXPECT_EQ(wr, 0);
        pos += static_cast<size_t>(rd);
        refused = true;
      }
    } while (rc != CS_END_OF_STREAM);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(plain == data);
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
}

// A caller that hands over "what is left" of its buffer: call i has the
// room (phase + 17 i) mod 41, so that every room from 0 to 40 comes again
// and again at other points of the stream, each after other rooms and
// results ("output full" among them). A call that cannot place a whole
// code is refused and takes nothing; the joined output decodes to the
// input (LZC: through the tools of ncompress too).
TEST(CsRoundTrips, EveryRoomFrom0To40AtEveryPoint) {
  ASSERT_TRUE(HaveTool("uncompress")) << "ncompress is not installed";
  const Bytes text = Text(3000);
  const Bytes random = Random(13000, 11);  // fills the table and clears it
  std::vector<int> options = {CS_LZC, CS_LZC | CS_CRC_BLOCKS};
  for (int level : {1, 2, 9})
    for (int crc : {0, int{CS_CRC_BLOCKS}}) options.push_back(CS_LZH | level << 4 | crc);
  TempDir dir;
  for (int option : options) {
    const bool lzc = (option & 6) == CS_LZC;
    for (const Bytes *data : {&text, &random}) {
      if (!lzc && data == &random) continue;
      std::vector<Bytes> streams;  // the distinct joined streams
      for (int phase = 0; phase < 3; phase++) {
        SCOPED_TRACE("option " + std::to_string(option) + " size " + std::to_string(data->size()) +
                     " phase " + std::to_string(phase));
        const int h = CsSearchNewHandle();
        ASSERT_GT(h, 0);
        const int sumlen = static_cast<int>(data->size());
        Bytes joined(CS_HEAD_SIZE), room(41);
        int rd = 0, wr = 0;
        ASSERT_GE(
            CsRCompress(h, sumlen, kNoInput, 0, joined.data(), CS_HEAD_SIZE, option | 1, &rd, &wr),
            0);
        size_t pos = 0;
        int rc = CS_END_INBUFFER;
        for (int i = 0; rc != CS_END_OF_STREAM && i < 200000; i++) {
          const int n = (phase + 17 * i) % 41;
          const ZOR_RAW *in = pos < data->size() ? data->data() + pos : kNoInput;
          rc = CsRCompress(h, sumlen, in, static_cast<int>(data->size() - pos), room.data(), n, 0,
                           &rd, &wr);
          if (rc < 0) {
            // Too little room for what is owed: refused whole.
            ASSERT_TRUE(rc == CS_E_OUT_BUFFER_LEN || rc == CS_E_NO_OUTPUT) << rc;
            ASSERT_EQ(rd, 0) << "room " << n;
            ASSERT_EQ(wr, 0) << "room " << n;
            continue;
          }
          joined.insert(joined.end(), room.begin(), room.begin() + wr);
          pos += static_cast<size_t>(rd);
        }
        EXPECT_EQ(CsRCloseHandle(h), CS_OK);
        ASSERT_EQ(rc, CS_END_OF_STREAM);
        ASSERT_EQ(pos, data->size());
        Result d = Decompress(joined, kBig, kBig);
        ASSERT_EQ(d.rc, CS_END_OF_STREAM);
        ASSERT_TRUE(d.out == *data);
        if (std::find(streams.begin(), streams.end(), joined) == streams.end())
          streams.push_back(joined);
      }
      if (option != CS_LZC) continue;
      for (const Bytes &s : streams) {
        Bytes z = {0x1F, 0x9D, s.at(7)};  // the .Z header in place of ours
        z.insert(z.end(), s.begin() + CS_HEAD_SIZE, s.end());
        ASSERT_TRUE(WriteFile(dir.File("s.Z"), z));
        ASSERT_EQ(Sh("uncompress -c < " + dir.File("s.Z") + " > " + dir.File("u")), 0);
        EXPECT_TRUE(ReadFile(dir.File("u")) == *data);
      }
    }
  }
}

// A handle that runs a compressing stream is not a decompressing one (and
// back): a call of the other direction without a start is refused and
// leaves the stream intact. Java can make such calls.
TEST(CsCrcBlocks, CallsOfTheOtherDirectionAreRefused) {
  const Bytes data = Random(3000, 4);
  Bytes junk(200, 0x5A), room(100);
  int rd, wr;
  for (int option : {CS_LZC | CS_CRC_BLOCKS, CS_LZH | CS_CRC_BLOCKS, int{CS_LZH}}) {
    SCOPED_TRACE(option);
    int h = CsSearchNewHandle();
    Bytes packed(8);
    ASSERT_GE(CsRCompress(h, 3000, kNoInput, 0, packed.data(), 8, option | 1, &rd, &wr), 0);
    size_t pos = 0;
    int rc = CsRCompress(h, 3000, data.data(), 3000, room.data(), 100, 0, &rd, &wr);
    ASSERT_EQ(rc, CS_END_OUTBUFFER);  // a block (or overflow) waits
    pos += static_cast<size_t>(rd);
    packed.insert(packed.end(), room.begin(), room.begin() + wr);
    EXPECT_EQ(CsRDecompress(h, junk.data(), 200, room.data(), 100, 0, &rd, &wr), CS_E_NO_FRAME);
    EXPECT_EQ(rd + wr, 0);
    while (rc != CS_END_OF_STREAM) {
      rc = CsRCompress(h, 3000, data.data() + pos, static_cast<int>(3000 - pos), room.data(), 100,
                       0, &rd, &wr);
      ASSERT_GE(rc, 0);
      pos += static_cast<size_t>(rd);
      packed.insert(packed.end(), room.begin(), room.begin() + wr);
    }
    // Decompressing on the same handle, with a compressing call halfway.
    ASSERT_EQ(CsRInitDecompress(h, packed.data()), CS_OK);
    Bytes plain;
    pos = 8;
    bool tried = false;
    do {
      rc = CsRDecompress(h, packed.data() + pos,
                         static_cast<int>(std::min<size_t>(50, packed.size() - pos)), room.data(),
                         100, 0, &rd, &wr);
      ASSERT_GE(rc, 0);
      pos += static_cast<size_t>(rd);
      plain.insert(plain.end(), room.begin(), room.begin() + wr);
      if (!tried && pos > 100) {
        EXPECT_EQ(CsRCompress(h, 3000, junk.data(), 200, room.data(), 100, 0, &rd, &wr),
                  CS_E_NO_FRAME);
        EXPECT_EQ(rd + wr, 0);
        tried = true;
      }
    } while (rc != CS_END_OF_STREAM);
    EXPECT_TRUE(plain == data);
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
}

TEST(CsCrcBlocks, SmallRoomIsServedFromTheBlockBuffer) {
  Bytes data = Random(3000, 3);  // incompressible: one block of ~1016 bytes per call
  int h = CsSearchNewHandle();
  ZOR_RAW out[1100];
  int rd, wr;
  ASSERT_GE(CsRCompress(h, 3000, kNoInput, 0, out, 8, CS_LZC | CS_CRC_BLOCKS | 1, &rd, &wr), 0);
  int rc = CsRCompress(h, 3000, data.data(), 3000, out, 100, 0, &rd, &wr);
  EXPECT_EQ(rc, CS_END_OUTBUFFER);
  EXPECT_EQ(wr, 100);
  uint32_t block_len = out[0] | out[1] << 8;
  EXPECT_GT(block_len, 900u);
  EXPECT_LE(block_len, 1016u);
  int delivered = 100;
  for (int i = 0; i < 20 && delivered + 100 <= static_cast<int>(block_len) + 8; i++) {
    rc = CsRCompress(h, 3000, data.data() + rd, 0, out, 100, 0, &rd, &wr);
    EXPECT_EQ(rc, CS_END_OUTBUFFER);
    EXPECT_EQ(wr, 100);
    EXPECT_EQ(rd, 0);
    delivered += wr;
  }
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

TEST(CsCrcBlocks, DecompressionStopsInsideABlockHeader) {
  Bytes data = Text(5000);
  Result c = Compress(CS_LZH | CS_CRC_BLOCKS, data, kBig, 4000);
  ASSERT_EQ(c.rc, CS_END_OF_STREAM);
  int h = CsSearchNewHandle();
  Bytes out(10000);
  int rd, wr;
  ASSERT_EQ(CsRInitDecompress(h, c.out.data()), CS_OK);
  EXPECT_EQ(CsRDecompress(h, c.out.data() + 8, 5, out.data(), 10000, 0, &rd, &wr), CS_END_INBUFFER);
  EXPECT_EQ(rd, 5);
  EXPECT_EQ(wr, 0);
  // The next call completes the header and decodes the rest.
  Bytes got;
  size_t pos = 13;
  int rc = 0;
  for (int i = 0; i < 100 && rc != 1; i++) {
    rc = CsRDecompress(h, c.out.data() + pos, static_cast<int>(c.out.size() - pos), out.data(),
                       10000, 0, &rd, &wr);
    ASSERT_GE(rc, 0);
    got.insert(got.end(), out.begin(), out.begin() + wr);
    pos += static_cast<size_t>(rd);
  }
  EXPECT_EQ(rc, CS_END_OF_STREAM);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

TEST(CsCrcBlocks, FlippedBytesGiveMinus56) {
  Bytes data = Text(20000);
  for (int option : {CS_LZC | CS_CRC_BLOCKS, CS_LZH | CS_CRC_BLOCKS}) {
    Result c = Compress(option, data, 3000, 1000);
    ASSERT_EQ(c.rc, CS_END_OF_STREAM);
    // Positions: inside the first block's data, in its last byte, and in the
    // trailer's CRC.
    uint32_t first_len = c.out[8] | c.out[9] << 8;
    size_t where[] = {16 + 3, 16 + first_len - 1, c.out.size() - 2};
    for (size_t w : where) {
      SCOPED_TRACE("option " + std::to_string(option) + " byte " + std::to_string(w));
      Bytes bad = c.out;
      bad[w] ^= 0x40;
      Result d = Decompress(bad, kBig, kBig);
      EXPECT_EQ(d.rc, CS_E_CRC);
      if (w < 16 + first_len) EXPECT_EQ(d.out.size(), 0u);  // refused before decoding the block
    }
  }
}

TEST(CsCrcBlocks, TrailerInAFollowingCall) {
  Bytes data = Text(3000);
  for (int option : {CS_LZC | CS_CRC_BLOCKS, CS_LZH | CS_CRC_BLOCKS}) {
    Result c = Compress(option, data, kBig, kBig);
    ASSERT_EQ(c.rc, CS_END_OF_STREAM);
    int h = CsSearchNewHandle();
    Bytes out(8000);
    int rd, wr;
    ASSERT_EQ(CsRInitDecompress(h, c.out.data()), CS_OK);
    int body = static_cast<int>(c.out.size()) - 16;
    int rc = CsRDecompress(h, c.out.data() + 8, body, out.data(), 8000, 0, &rd, &wr);
    EXPECT_EQ(rc, CS_END_INBUFFER) << option;
    EXPECT_EQ(rd, body);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + wr) == data);
    rc = CsRDecompress(h, c.out.data() + 8 + body, 8, out.data(), 8000, 0, &rd, &wr);
    EXPECT_EQ(rc, CS_END_OF_STREAM);
    EXPECT_EQ(rd, 8);
    // After the end: a decompressing call without input returns 1 again, a
    // compressing call on a finished framed stream -71.
    EXPECT_EQ(CsRDecompress(h, nullptr, 0, out.data(), 10, 0, &rd, &wr), CS_END_OF_STREAM);
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
  int h = CsSearchNewHandle();
  ZOR_RAW out[4000];
  int rd, wr;
  CsRCompress(h, 10, kNoInput, 0, out, 8, CS_LZH | CS_CRC_BLOCKS | 1, &rd, &wr);
  ASSERT_EQ(CsRCompress(h, 10, data.data(), 10, out, 4000, 0, &rd, &wr), CS_END_OF_STREAM);
  EXPECT_EQ(CsRCompress(h, 10, data.data(), 10, out, 4000, 0, &rd, &wr), CS_E_NO_FRAME);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

TEST(CsCrcBlocks, LastBlockFillingTheRoomSendsTheTrailerNext) {
  // Search a length whose last block leaves fewer than 8 bytes of a 1100-byte room.
  bool seen = false;
  const Bytes text = Text(4000);
  for (size_t n = 1200; n < 4000 && !seen; n++) {
    Bytes data(text.begin(), text.begin() + static_cast<long>(n));
    int h = CsSearchNewHandle();
    ZOR_RAW out[1100];
    int rd, wr;
    CsRCompress(h, static_cast<int>(n), kNoInput, 0, out, 8, CS_LZC | CS_CRC_BLOCKS | 1, &rd, &wr);
    int rc = CsRCompress(h, static_cast<int>(n), data.data(), static_cast<int>(n), out, 1100, 0,
                         &rd, &wr);
    if (rc == CS_END_OUTBUFFER && rd == static_cast<int>(n) && wr > 1092) {
      seen = true;
      rc = CsRCompress(h, static_cast<int>(n), kNoInput, 0, out, 1100, 0, &rd, &wr);
      EXPECT_EQ(rc, CS_END_OF_STREAM);
      EXPECT_EQ(wr, 8);
      EXPECT_EQ(static_cast<size_t>(out[0] | out[1] << 8), n);  // trailer: plain length
    }
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
  EXPECT_TRUE(seen);
}

TEST(CsCrcBlocks, CutAtEveryPoint) {
  Bytes data = Text(1500);
  for (int option : {CS_LZC | CS_CRC_BLOCKS, CS_LZH | CS_CRC_BLOCKS}) {
    Result c = Compress(option, data, 500, 300);
    ASSERT_EQ(c.rc, CS_END_OF_STREAM);
    // (An empty call after a 3 is refused for LZH, so cuts start at 1.)
    for (size_t k = 1; k + 8 <= c.out.size(); k++) {
      Result d = Decompress(c.out, kBig, 4096, static_cast<int>(k));
      ASSERT_EQ(d.rc, CS_END_OF_STREAM) << option << " cut " << k;
      ASSERT_TRUE(d.out == data) << option << " cut " << k;
    }
  }
}

// Random round trips with a fixed seed: data of random kind and size, both
// codecs with and without CRC blocks, pieces and rooms of random sizes in
// both directions. (This loop found LZH streams in CRC-block mode whose
// last block holds only the closing zero byte.)
TEST(CsRoundTrips, SeededRandomLoop) {
  std::mt19937 g(20261212);
  const Bytes &text = Corpora().back().data;
  auto pick = [&](size_t lo, size_t hi) { return lo + g() % (hi - lo + 1); };
  int failures = 0;
  for (int i = 0; i < 5000 && failures < 5; i++) {
    size_t n = pick(0, 3000);
    Bytes data;
    switch (g() % 3) {
      case 0: data = Random(n, g()); break;
      case 1: {
        auto at = text.begin() + static_cast<long>(pick(0, 100000));
        data.assign(at, at + static_cast<long>(n));
        break;
      }
      default: data = Bytes(n, static_cast<ZOR_RAW>(g())); break;
    }
    int option = ((g() % 2) ? CS_LZH | static_cast<int>(pick(1, 9) << 4) : CS_LZC) |
                 ((g() % 4) ? CS_CRC_BLOCKS : 0);
    if ((option & 6) == CS_LZC && n == 0) data.push_back(1);
    // An LZC room holds a whole group: owed bytes go out whole or not at all.
    const size_t least = (option & 6) == CS_LZC ? 13 : 8;
    size_t in = pick(1, 5000), out = (g() % 2) ? pick(least, 1100) : pick(1000, 3000);
    size_t din = pick(1, 3000), dout = pick(1, 5000);
    Result c = Compress(option, data, in, out);
    Result d = Decompress(c.out, din, dout);
    bool ok = c.rc == CS_END_OF_STREAM && d.rc == CS_END_OF_STREAM && d.out == data;
    if (!ok) failures++;
    EXPECT_TRUE(ok) << "round " << i << " option " << option << " size " << data.size() << " in "
                    << in << " out " << out << " din " << din << " dout " << dout << ": " << c.rc
                    << " " << d.rc;
  }
}

// An LZH stream in CRC-block mode whose last block holds only the closing
// zero byte (found by the loop above): whole and in pieces it decodes.
TEST(CsCrcBlocks, LastBlockHoldingOnlyTheClosingZeroByte) {
  const std::string dir = zortest::SourceDir() + "/tests/compression/data/";
  Bytes s = ReadFile(dir + "zero_byte_block.stream");
  Bytes plain = ReadFile(dir + "zero_byte_block.plain");
  ASSERT_EQ(s.size(), 1049u);
  ASSERT_EQ(s.at(1032), 1);  // the last block's length
  for (size_t din : {kBig, size_t{1}, size_t{1032}, size_t{1040}}) {
    for (size_t dout : {kBig, size_t{100}}) {
      SCOPED_TRACE(std::to_string(din) + " " + std::to_string(dout));
      Result d = Decompress(s, din, dout);
      EXPECT_EQ(d.rc, CS_END_OF_STREAM);
      EXPECT_TRUE(d.out == plain);
    }
  }
}

// A refused call leaves the running stream exactly as it was: the stream
// goes on and decodes. (Refused decompression starts once wrote the
// decoder's fields over the running codec's and took the algorithm and
// CRC-block mode from the rejected header.)
TEST(CsFormat, RefusedCallsLeaveTheRunningStreamIntact) {
  const Bytes data = Text(30000);
  const Bytes bad_magic = {0x10, 0, 0, 0, 0x12, 0x1F, 0x9E, 2, 0, 0};
  const Bytes bad_alg = {0x10, 0, 0, 0, 0x13, 0x1F, 0x9D, 2, 0, 0};
  const Bytes bad_width = {0x10, 0, 0, 0, 0x11, 0x1F, 0x9D, 0x8F, 0, 0};
  for (int option : {+CS_LZH, +CS_LZC, CS_LZH | CS_CRC_BLOCKS, CS_LZC | CS_CRC_BLOCKS}) {
    SCOPED_TRACE(option);
    int h = CsSearchNewHandle();
    Bytes packed(8), room(700);
    int rd, wr;
    ASSERT_GE(CsRCompress(h, 30000, kNoInput, 0, packed.data(), 8, option | 1, &rd, &wr), 0);
    size_t pos = 0;
    int rc, calls = 0;
    do {
      // Between the pieces, one refused call after another.
      switch (calls++ % 7) {
        case 0:
          EXPECT_EQ(CsRDecompress(h, bad_magic.data(), 10, room.data(), 700, 1, &rd, &wr),
                    CS_E_FILENOTCOMPRESSED);
          break;
        case 1:
          EXPECT_EQ(CsRDecompress(h, bad_alg.data(), 10, room.data(), 700, 1, &rd, &wr),
                    CS_E_UNKNOWN_ALG);
          break;
        case 2:
          EXPECT_EQ(CsRDecompress(h, bad_width.data(), 10, room.data(), 700, 1, &rd, &wr),
                    CS_E_MAXBITS_TOO_BIG_HDR);
          break;
        case 3:
          EXPECT_EQ(CsRDecompress(h, data.data(), 100, room.data(), 700, 0, &rd, &wr),
                    CS_E_NO_FRAME);
          break;
        case 4:
          EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, room.data(), 7, CS_LZH | 1, &rd, &wr),
                    CS_E_OUT_BUFFER_LEN);
          break;
        case 5:
          EXPECT_EQ(CsRCompress(h, 0, kNoInput, 0, room.data(), 8, CS_LZC | 1, &rd, &wr),
                    CS_E_INVALID_SUMLEN);
          break;
        default:
          EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, room.data(), 8, 4 | 1, &rd, &wr),
                    CS_E_UNKNOWN_ALG);
          break;
      }
      rc = CsRCompress(h, 30000, data.data() + pos,
                       static_cast<int>(std::min<size_t>(1000, data.size() - pos)), room.data(),
                       700, 0, &rd, &wr);
      ASSERT_GE(rc, 0) << calls;
      pos += static_cast<size_t>(rd);
      packed.insert(packed.end(), room.begin(), room.begin() + wr);
    } while (rc != CS_END_OF_STREAM);
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
    Result d = Decompress(packed, 1000, 5000);
    EXPECT_EQ(d.rc, CS_END_OF_STREAM);
    EXPECT_TRUE(d.out == data);
  }
  // A start whose header is sound but whose data in the same call is not has
  // begun its stream: it replaced the running one, as any start does.
  int h = CsSearchNewHandle();
  Bytes room(100);
  int rd, wr;
  ASSERT_EQ(CsRCompress(h, 30000, kNoInput, 0, room.data(), 8, CS_LZH | 1, &rd, &wr),
            CS_END_OUTBUFFER);
  const Bytes type3 = {0x10, 0, 0, 0, 0x12, 0x1F, 0x9D, 2, 0x0E, 0};  // filler 0, final, type 3
  EXPECT_EQ(CsRDecompress(h, type3.data(), 10, room.data(), 100, 1, &rd, &wr), CS_E_UNKNOWN_TYPE);
  EXPECT_EQ(CsRCompress(h, 30000, data.data(), 100, room.data(), 100, 0, &rd, &wr), CS_E_NO_FRAME);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

}  // namespace
