// LZC against the Unix compress tools: our streams are .Z data behind our
// 8-byte header; compress -b9..-b13 output decodes with our decompressor.
#include <gtest/gtest.h>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

constexpr size_t kBig = 1 << 22;

// Our header in place of the 3-byte .Z header.
Bytes ZToStream(const Bytes &z, size_t plain_len) {
  Bytes s(8);
  CsRSetHead(s.data(), static_cast<int>(plain_len), 0x11, z.at(2));
  s.insert(s.end(), z.begin() + 3, z.end());
  return s;
}

Bytes StreamToZ(const Bytes &s) {
  Bytes z = {0x1F, 0x9D, s.at(7)};
  z.insert(z.end(), s.begin() + 8, s.end());
  return z;
}

// Packs 9-bit codes LSB first behind an LZC header.
Bytes PackCodes(int plain_len, const std::vector<int> &codes) {
  Bytes s(8);
  CsRSetHead(s.data(), plain_len, 0x11, 0x8D);
  uint32_t acc = 0;
  int n = 0;
  for (int c : codes) {
    acc |= static_cast<uint32_t>(c) << n;
    n += 9;
    while (n >= 8) {
      s.push_back(static_cast<ZOR_RAW>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  if (n) s.push_back(static_cast<ZOR_RAW>(acc));
  return s;
}

TEST(CsLzc, OurStreamsDecodeWithUncompressAndGzip) {
  ASSERT_TRUE(HaveTool("uncompress")) << "ncompress is not installed";
  TempDir dir;
  for (const auto &c : Corpora()) {
    if (c.data.empty()) continue;  // LZC refuses an empty stream (-13)
    SCOPED_TRACE(c.name);
    Result r = Compress(CS_LZC, c.data, kBig, kBig);
    ASSERT_EQ(r.rc, CS_END_OF_STREAM);
    EXPECT_EQ(CsRGetLen(r.out.data()), static_cast<int>(c.data.size()));
    ASSERT_TRUE(WriteFile(dir.File("s.Z"), StreamToZ(r.out)));
    ASSERT_EQ(Sh("uncompress -c < " + dir.File("s.Z") + " > " + dir.File("u")), 0);
    EXPECT_TRUE(ReadFile(dir.File("u")) == c.data);
    ASSERT_EQ(Sh("gzip -dc < " + dir.File("s.Z") + " > " + dir.File("g")), 0);
    EXPECT_TRUE(ReadFile(dir.File("g")) == c.data);
  }
}

TEST(CsLzc, CompressOutputOfEveryWidthDecodes) {
  ASSERT_TRUE(HaveTool("compress")) << "ncompress is not installed";
  TempDir dir;
  for (const auto &c : Corpora()) {
    ASSERT_TRUE(WriteFile(dir.File("in"), c.data));
    for (int bits = 9; bits <= 14; bits++) {  // 14: wider than we write, still read
      SCOPED_TRACE(c.name + " -b" + std::to_string(bits));
      ASSERT_LE(Sh("compress -f -c -b" + std::to_string(bits) + " < " + dir.File("in") + " > " +
                   dir.File("z")),
                2);
      // Debian's compress -b9 writes a code 512 as 0 once its table is full,
      // so its own uncompress cannot read such output back: only streams
      // that the tool itself round-trips are oracles.
      int tool_rc = Sh("uncompress -c < " + dir.File("z") + " > " + dir.File("u") + " 2>/dev/null");
      if (tool_rc != 0 || ReadFile(dir.File("u")) != c.data) {
        EXPECT_EQ(bits, 9) << "the tool fails on its own output";
        continue;
      }
      Bytes s = ZToStream(ReadFile(dir.File("z")), c.data.size());
      Result d = Decompress(s, kBig, kBig);
      ASSERT_EQ(d.rc, CS_END_OF_STREAM);
      EXPECT_TRUE(d.out == c.data);
      if (c.data.size() > 1000 && c.data.size() < 200000) {
        // Pieces of 7 bytes in and 13 bytes out.
        Result p = Decompress(s, 7, 13);
        ASSERT_EQ(p.rc, CS_END_OF_STREAM);
        EXPECT_TRUE(p.out == c.data);
      }
    }
  }
}

TEST(CsLzc, InputCutAtEveryPointRoundTrips) {
  const Bytes text(Corpora()[2].data.begin(), Corpora()[2].data.begin() + 2500);
  Result whole = Compress(CS_LZC, text, kBig, kBig);
  ASSERT_EQ(whole.rc, CS_END_OF_STREAM);
  for (size_t k = 0; k <= text.size(); k++) {
    Result c = Compress(CS_LZC, text, kBig, 4096, CS_HEAD_SIZE, static_cast<int>(k));
    ASSERT_EQ(c.rc, CS_END_OF_STREAM) << "cut " << k;
    ASSERT_TRUE(c.out == whole.out) << "cut " << k;  // LZC has no random part
  }
  for (size_t k = 0; k + 8 <= whole.out.size(); k++) {
    Result d = Decompress(whole.out, kBig, 4096, static_cast<int>(k));
    ASSERT_EQ(d.rc, CS_END_OF_STREAM) << "cut " << k;
    ASSERT_TRUE(d.out == text) << "cut " << k;
  }
}

TEST(CsLzc, OneByteOfRoomAndOfInputPerCall) {
  // (random fills the table and clears it while bytes are owed)
  for (const char *name : {"text", "binary", "zeros", "random"}) {
    const Bytes *data = nullptr;
    for (const auto &c : Corpora())
      if (c.name == name) data = &c.data;
    SCOPED_TRACE(name);
    // Room for a whole group: owed bytes go out whole or the call is refused.
    Result c = Compress(CS_LZC, *data, 1, 13);
    ASSERT_EQ(c.rc, CS_END_OF_STREAM);
    Result ref = Compress(CS_LZC, *data, kBig, kBig);
    EXPECT_TRUE(c.out == ref.out);
    Result d = Decompress(c.out, 1, 1);
    ASSERT_EQ(d.rc, CS_END_OF_STREAM);
    EXPECT_TRUE(d.out == *data);
  }
}

// Owed bytes that do not fit into a later call's room refuse that call
// with -10; the bytes stay owed for a call with room.
TEST(CsLzc, OwedBytesWithTooLittleRoomAreRefused) {
  const Bytes &data = Corpora()[2].data;
  int h = CsSearchNewHandle();
  ASSERT_GT(h, 0);
  ZOR_RAW out[64];
  int rd = 0, wr = 0;
  ASSERT_EQ(CsRCompress(h, static_cast<int>(data.size()), kNoInput, 0, out, 8, 1, &rd, &wr),
            CS_END_INBUFFER);
  Bytes stream(out, out + wr);
  size_t pos = 0;
  int rc = CS_END_INBUFFER;
  // 10 bytes of room: a 9-bit group of 9 bytes leaves none owed, a 10-bit
  // one after 1 byte of room left owes bytes.
  while (rc == CS_END_INBUFFER) {
    rc = CsRCompress(h, static_cast<int>(data.size()), data.data() + pos,
                     static_cast<int>(data.size() - pos), out, 10, 0, &rd, &wr);
    stream.insert(stream.end(), out, out + wr);
    pos += static_cast<size_t>(rd);
  }
  ASSERT_EQ(rc, CS_END_OUTBUFFER);
  // Room 0 right after "output full" is the driver's -2; room 0 after a
  // refusal reaches the codec, which must not take a byte whose code it
  // cannot place.
  const struct {
    int room, rc;
  } tries[] = {{0, CS_E_NO_OUTPUT}, {1, CS_E_OUT_BUFFER_LEN}, {0, CS_E_OUT_BUFFER_LEN}};
  for (const auto &t : tries) {
    SCOPED_TRACE(t.room);
    EXPECT_EQ(CsRCompress(h, static_cast<int>(data.size()), data.data() + pos,
                          static_cast<int>(data.size() - pos), out, t.room, 0, &rd, &wr),
              t.rc);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(wr, 0);
  }
  while (rc != CS_END_OF_STREAM && rc >= 0) {
    rc = CsRCompress(h, static_cast<int>(data.size()), data.data() + pos,
                     static_cast<int>(data.size() - pos), out, 64, 0, &rd, &wr);
    stream.insert(stream.end(), out, out + wr);
    pos += static_cast<size_t>(rd);
  }
  ASSERT_EQ(rc, CS_END_OF_STREAM);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  EXPECT_TRUE(Compress(CS_LZC, data, kBig, kBig).out == stream);
}

TEST(CsLzc, StartAndEndCases) {
  int h = CsSearchNewHandle();
  ASSERT_GT(h, 0);
  ZOR_RAW out[2080];
  ZOR_RAW in[1000];
  for (int i = 0; i < 1000; i++) in[i] = static_cast<ZOR_RAW>("abcdefgh"[i % 8] + i / 100);
  int rd, wr;
  EXPECT_EQ(CsRCompress(h, 0, kNoInput, 0, out, 8, 1, &rd, &wr), CS_E_INVALID_SUMLEN);
  EXPECT_EQ(CsRCompress(h, 10, kNoInput, 0, out, 7, 1, &rd, &wr), CS_E_OUT_BUFFER_LEN);
  EXPECT_EQ(CsRCompress(h, 1000, kNoInput, 0, out, 8, 1, &rd, &wr), CS_END_INBUFFER);
  EXPECT_EQ(wr, 8);
  const ZOR_RAW head[8] = {0xE8, 0x03, 0, 0, 0x11, 0x1F, 0x9D, 0x8D};
  EXPECT_EQ(0, memcmp(out, head, 8));
  // 1000 bytes in one call with 2080 bytes of room: done in that call.
  EXPECT_EQ(CsRCompress(h, 1000, in, 1000, out, 2080, 0, &rd, &wr), CS_END_OF_STREAM);
  EXPECT_EQ(rd, 1000);
  // The same in one start call.
  EXPECT_EQ(CsRCompress(h, 1000, in, 1000, out, 2080, 1, &rd, &wr), CS_END_OF_STREAM);
  Bytes s(out, out + wr);
  Result d = Decompress(s, kBig, kBig);
  EXPECT_EQ(d.rc, CS_END_OF_STREAM);
  EXPECT_TRUE(d.out == Bytes(in, in + 1000));
  EXPECT_EQ(CsRCompress(h, 10, in, 5, in, 100, 1, &rd, &wr), CS_E_IN_EQU_OUT);
  // A start with the header alone asks for the data, also when the header
  // announces an empty stream (it ended the stream at once before); a call
  // without input then ends it.
  const ZOR_RAW empty[8] = {0, 0, 0, 0, 0x11, 0x1F, 0x9D, 0x8D};
  EXPECT_EQ(CsRDecompress(h, empty, 8, out, 100, 1, &rd, &wr), CS_END_INBUFFER);
  EXPECT_EQ(rd, 8);
  EXPECT_EQ(CsRDecompress(h, empty + 8, 0, out, 100, 0, &rd, &wr), CS_END_OF_STREAM);
  EXPECT_EQ(wr, 0);
  EXPECT_EQ(CsRCloseHandle(h), CS_OK);
}

TEST(CsLzc, DecompressorRefusesBadHeadersAndCodes) {
  struct Case {
    const char *what;
    Bytes stream;
    int rc;
    const char *out = nullptr;  // the plain bytes of a stream that ends
  } cases[] = {
      {"15-bit codes",
       [] {
         Bytes s = PackCodes(3, {65, 66, 67});
         s[7] = 0x8F;
         return s;
       }(),
       CS_E_MAXBITS_TOO_BIG_HDR},
      {"8-bit codes",
       [] {
         Bytes s = PackCodes(3, {65, 66, 67});
         s[7] = 0x88;
         return s;
       }(),
       CS_E_MAXBITS_TOO_BIG_HDR},
      {"no magic",
       [] {
         Bytes s = PackCodes(3, {65, 66, 67});
         s[6] = 0x9E;
         return s;
       }(),
       CS_E_FILENOTCOMPRESSED},
      {"code beyond the next free one", PackCodes(10, {65, 300, 66}), CS_E_LZC_CODE},
      {"first code not a byte", PackCodes(10, {257, 65}), CS_E_LZC_CODE},
      {"valid KwKwK", PackCodes(3, {65, 257}), CS_END_OF_STREAM, "AAA"},
      // A clear code ends its group (the rest is padding) and restarts the table.
      {"clear", PackCodes(2, {65, 256, 0, 0, 0, 0, 0, 0, 66}), CS_END_OF_STREAM, "AB"},
      {"code above the next free one after a clear",
       PackCodes(3, {65, 256, 0, 0, 0, 0, 0, 0, 66, 258}), CS_E_LZC_CODE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Result d = Decompress(c.stream, kBig, kBig);
    EXPECT_EQ(d.rc, c.rc);
    if (c.out) EXPECT_TRUE(d.out == Bytes(c.out, c.out + strlen(c.out)));
  }
}

TEST(CsLzc, ShortFinalGroupEndsTheStream) {
  Bytes data = {'x', 'y', 'z'};
  Result c = Compress(CS_LZC, data, kBig, kBig);
  ASSERT_EQ(c.rc, CS_END_OF_STREAM);
  EXPECT_EQ(c.out.size(), 8u + 4u);  // three 9-bit codes in 4 bytes, not 9
  Result d = Decompress(c.out, kBig, kBig);
  EXPECT_EQ(d.rc, CS_END_OF_STREAM);
  EXPECT_TRUE(d.out == data);
}

// The codecs refuse a missing or shared piece before anything else but a
// negative length, also when the piece is empty, and a refused later call
// leaves the running stream as it was.
TEST(CsLzc, MissingOrSharedPiecesAreRefusedAlsoWhenEmpty) {
  Bytes data = MachineText(3000);
  ZOR_RAW head[8], room[64];
  const ZOR_RAW *const none = nullptr;
  struct Case {
    const char *what;
    bool decoder, start;
    const ZOR_RAW *in;
    int inlen;
    ZOR_RAW *out;
    int outlen, rc;
  } cases[] = {
      {"start, no input", false, true, none, 0, room, 8, CS_E_INVALID_ADDR},
      {"start, no output", false, true, kNoInput, 0, nullptr, 0, CS_E_INVALID_ADDR},
      {"start, input is output", false, true, room, 0, room, 64, CS_E_IN_EQU_OUT},
      {"later, input is output", false, false, room, 0, room, 0, CS_E_IN_EQU_OUT},
      {"later, negative input first", false, false, none, -1, room, 64, CS_E_IN_BUFFER_LEN},
      {"later, no input", false, false, none, 0, room, 64, CS_E_INVALID_ADDR},
      {"decoder start, no output", true, true, head, 8, nullptr, 0, CS_E_INVALID_ADDR},
      {"decoder start, input is output", true, true, head, 8, head, 0, CS_E_IN_EQU_OUT},
      {"decoder later, no input", true, false, none, 0, room, 64, CS_E_INVALID_ADDR},
      {"decoder later, input is output", true, false, room, 0, room, 64, CS_E_IN_EQU_OUT},
  };
  Result packed = Compress(CS_LZC, data, kBig, kBig);
  ASSERT_EQ(packed.rc, CS_END_OF_STREAM);
  std::copy(packed.out.begin(), packed.out.begin() + 8, head);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto st = std::make_unique<CS_STATE>();
    Bytes got(data.size() + 1);
    int rd = -1, wr = -1;
    // A running stream that has taken a first piece.
    if (c.decoder) {
      ASSERT_EQ(CsRDecomprLZC(st.get(), packed.out.data(), 100, got.data(), 10, 1, &rd, &wr),
                CS_END_OUTBUFFER);
    } else {
      ASSERT_EQ(CsRComprLZC(st.get(), 3000, data.data(), 100, got.data(), 8, 1, &rd, &wr),
                CS_END_OUTBUFFER);
    }
    const int first_read = rd;
    Bytes whole(got.begin(), got.begin() + wr);
    int rc = c.decoder
                 ? CsRDecomprLZC(st.get(), c.in, c.inlen, c.out, c.outlen, c.start, &rd, &wr)
                 : CsRComprLZC(st.get(), 3000, c.in, c.inlen, c.out, c.outlen, c.start, &rd, &wr);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(wr, 0);
    // The running stream goes on to its end.
    Bytes rest = c.decoder ? packed.out : data;
    size_t pos = static_cast<size_t>(first_read);
    for (int calls = 0; calls < 100000 && rc != CS_END_OF_STREAM; calls++) {
      const ZOR_RAW *p = rest.data() + pos;
      int n = static_cast<int>(rest.size() - pos);
      rc = c.decoder ? CsRDecomprLZC(st.get(), p, n, got.data(), 100, 0, &rd, &wr)
                     : CsRComprLZC(st.get(), 3000, p, n, got.data(), 100, 0, &rd, &wr);
      ASSERT_GE(rc, 0);
      pos += static_cast<size_t>(rd);
      whole.insert(whole.end(), got.begin(), got.begin() + wr);
    }
    EXPECT_EQ(rc, CS_END_OF_STREAM);
    EXPECT_TRUE(whole == (c.decoder ? data : packed.out));
  }
}

// A group of codes cut by the end of a call's input is decoded once a later
// call has been made for it: with the bytes it lacks, or without input when
// the stream ends with a short group. The first group is decoded at once
// when the call reading the first code holds fewer bytes than a group.
TEST(CsLzc, ShortLastGroupAsksForACallWithoutInput) {
  std::vector<int> twenty, sixteen;
  for (int i = 0; i < 20; i++) twenty.push_back('a' + i);
  sixteen.assign(twenty.begin(), twenty.begin() + 16);
  struct Call {
    int rc, read, written;
  };
  struct Case {
    const char *what;
    Bytes stream;
    bool header_with_data;  // the start call brings the data too
    std::vector<int> pieces;
    std::vector<Call> calls;
  } cases[] = {
      // 20 codes of 9 bits: two groups of 9 bytes and a last one of 5.
      {"whole stream", PackCodes(20, twenty), false, {23, 0}, {{3, 23, 16}, {1, 0, 4}}},
      {"whole stream in the start call",
       PackCodes(20, twenty),
       true,
       {31, 0},
       {{3, 31, 16}, {1, 0, 4}}},
      {"cut inside the second group",
       PackCodes(20, twenty),
       false,
       {12, 11, 0},
       {{3, 12, 8}, {3, 11, 8}, {1, 0, 4}}},
      {"last group whole", PackCodes(16, sixteen), false, {18}, {{1, 18, 16}}},
      {"first group short", PackCodes(3, {'x', 'y', 'z'}), false, {4}, {{1, 4, 3}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int h = CsSearchNewHandle();
    ASSERT_GT(h, 0);
    ZOR_RAW out[100];
    int rd, wr;
    size_t pos = 0;
    if (!c.header_with_data) {
      ASSERT_EQ(CsRInitDecompress(h, c.stream.data()), CS_OK);
      pos = 8;
    }
    for (size_t k = 0; k < c.pieces.size(); k++) {
      int option = k == 0 && c.header_with_data ? 1 : 0;
      int rc = CsRDecompress(h, c.stream.data() + pos, c.pieces[k], out, 100, option, &rd, &wr);
      EXPECT_EQ(rc, c.calls[k].rc) << k;
      EXPECT_EQ(rd, c.calls[k].read) << k;
      EXPECT_EQ(wr, c.calls[k].written) << k;
      pos += static_cast<size_t>(rd);
    }
    EXPECT_EQ(pos, c.stream.size());
    EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  }
}

}  // namespace
