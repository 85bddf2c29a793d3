// The compressors' output is part of what peers and stored data see: these
// digests pin it byte for byte at every LZH level and for LZC, over corpora
// generated here (never from files of the machine, which change), so that a
// faster compressor is known to write exactly what the earlier one wrote.
// The per-call results of both directions in the connector's piece sizes
// are pinned too: how much a call reads and writes is what callers see.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

// Pseudo-English and C-like lines from a fixed generator: words repeat with
// a skewed frequency, so matches of every length and distance occur. The
// draws are sequenced (statements, braced lists): the order in which the
// operands of one expression are evaluated is unspecified, and the text
// must not depend on the compiler or its options.
Bytes GeneratedText(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 600; i++) {
    std::string w;
    unsigned len = 2 + g() % 9;
    for (unsigned k = 0; k < len; k++) w += static_cast<char>('a' + g() % 26);
    words.push_back(w);
  }
  auto pick = [&]() -> const std::string & {
    unsigned range = g() % words.size() + 1;
    return words[g() % range];
  };
  auto num = [&](unsigned m) { return std::to_string(g() % m); };
  std::string s;
  // The clauses of a braced list are evaluated in order.
  auto add = [&](std::initializer_list<std::string> parts) {
    for (const auto &p : parts) s += p;
  };
  while (s.size() < n) {
    if (g() % 4 == 0) {
      add({"  if (", pick(), "->", pick(), " >= ", num(4096), ") {\n    ", pick(), "(", pick(),
           ", ", num(100), ");\n  }\n"});
    } else {
      unsigned m = 4 + g() % 12;
      for (unsigned k = 0; k < m; k++) add({pick(), k + 1 < m ? " " : ".\n"});
    }
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes Alphabet4(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<ZOR_RAW>("ACGT"[g() % 4]);
  return b;
}

// Bytes 1..220 with a pair of zero bytes about every thousand.
Bytes ZeroPairs(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b;
  while (b.size() < n) {
    if (g() % 1000 == 0) {
      b.push_back(0);
      b.push_back(0);
    } else {
      b.push_back(static_cast<ZOR_RAW>(1 + g() % 220));
    }
  }
  b.resize(n);
  return b;
}

const std::vector<Corpus> &Pinned() {
  static const std::vector<Corpus> c = {
      {"empty", {}},
      {"one_byte", {'A'}},
      {"three", {'a', 'b', 'a'}},
      {"text_1MB", GeneratedText(1 << 20, 1)},
      {"text_random_text",
       Concat({GeneratedText(200000, 2), Random(60000, 3), GeneratedText(90000, 4)})},
      {"binary", Binary(200000)},
      {"random", Random(70000, 5)},
      {"zeros", Bytes(100000, 0)},
      {"acgt", Alphabet4(150000, 6)},
      // Pairs of zero bytes among others: LZC enters the key 0 into a
      // table holding many codes, and later probes stop at it.
      {"zero_pairs", ZeroPairs(40000, 4)},
  };
  return c;
}

using Codec = int (*)(CS_STATE *, int, const ZOR_RAW *, int, ZOR_RAW *, int, int, int *, int *);
using Decoder = int (*)(CS_STATE *, const ZOR_RAW *, int, ZOR_RAW *, int, int, int *, int *);

// Filler bits come from a random source unless a debug mask is set.
struct FixedFiller {
  int saved = g_cs_debug;
  FixedFiller() { g_cs_debug = 0x100; }
  ~FixedFiller() { g_cs_debug = saved; }
};

struct Trace {
  Bytes out;
  int rc = 0;
  uLong calls = crc32(0, nullptr, 0);  // CRC of every call's (rc, read, written)
};

void Note(Trace *r, int rc, int rd, int wr) {
  int v[3] = {rc, rd, wr};
  r->calls = crc32(r->calls, reinterpret_cast<const Bytef *>(v), sizeof v);
  r->rc = rc;
}

// Drives a codec directly (no driver): the first call starts the stream
// with the first piece, later calls bring pieces of `in_piece` bytes and
// `out_room` bytes of room until the stream ends.
Trace Encode(Codec f, int option, const Bytes &data, size_t in_piece, size_t out_room) {
  auto st = std::make_unique<CS_STATE>();
  Trace r;
  Bytes buf(out_room);
  size_t pos = 0;
  for (int first = 1, guard = 0; guard < 1000000; first = 0, guard++) {
    size_t n = std::min(in_piece, data.size() - pos);
    int rd = 0, wr = 0;
    int rc = f(st.get(), static_cast<int>(data.size()), data.data() + pos, static_cast<int>(n),
               buf.data(), static_cast<int>(out_room), option | first, &rd, &wr);
    Note(&r, rc, rd, wr);
    if (rc < 0) break;
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + wr);
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
  }
  return r;
}

Trace Decode(Decoder f, const Bytes &stream, size_t in_piece, size_t out_room) {
  auto st = std::make_unique<CS_STATE>();
  Trace r;
  Bytes buf(out_room);
  size_t pos = 0;
  for (int first = 1, guard = 0; guard < 1000000; first = 0, guard++) {
    size_t n = std::min(in_piece, stream.size() - pos);
    int rd = 0, wr = 0;
    int rc = f(st.get(), stream.data() + pos, static_cast<int>(n), buf.data(),
               static_cast<int>(out_room), first, &rd, &wr);
    Note(&r, rc, rd, wr);
    if (rc < 0) break;
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + wr);
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
  }
  return r;
}

// One row per corpus: the codec (0 LZC, 1..9 LZH level), the CRC-32 and size
// of the whole output, and the CRCs of the call sequences in the
// connector's pieces (4128 plain, 2080 compressed bytes).
struct Pin {
  const char *corpus;
  int codec;
  uint32_t crc;
  size_t size;
  uint32_t enc_calls, dec_calls;
};

// clang-format off
const Pin kPins[] = {
#include "tests/compression/cs_digest_pins.inc"
};
// clang-format on

constexpr size_t kPlainPiece = 4128, kPackedPiece = 2080;

// One test per codec (0 LZC, 1..9 LZH level): the slow levels run beside
// the others instead of one after another.
class CsDigest : public ::testing::TestWithParam<int> {};

TEST_P(CsDigest, OutputAndCallsAsPinned) {
  FixedFiller fixed;
  std::string table;
  int mismatches = 0;
  const int codec = GetParam();
  for (const auto &c : Pinned()) {
    if (codec == 0 && c.data.empty()) continue;  // LZC refuses an empty stream
    SCOPED_TRACE(c.name + " codec " + std::to_string(codec));
    Codec enc = codec == 0 ? CsRComprLZC : CsRComprLZH;
    Decoder dec = codec == 0 ? CsRDecomprLZC : CsRDecomprLZH;
    int option = codec == 0 ? 0 : codec << 4;
    Trace whole = Encode(enc, option, c.data, c.data.size() + 1, 2 * c.data.size() + 4096);
    ASSERT_EQ(whole.rc, CS_END_OF_STREAM);
    // The bytes do not depend on how input and output are cut.
    Trace pieces = Encode(enc, option, c.data, kPlainPiece, kPackedPiece);
    ASSERT_EQ(pieces.rc, CS_END_OF_STREAM);
    ASSERT_TRUE(pieces.out == whole.out);
    Trace back = Decode(dec, whole.out, kPackedPiece, kPlainPiece);
    ASSERT_EQ(back.rc, CS_END_OF_STREAM);
    ASSERT_TRUE(back.out == c.data);

    uint32_t crc =
        static_cast<uint32_t>(crc32(0, whole.out.data(), static_cast<uInt>(whole.out.size())));
    char row[160];
    snprintf(row, sizeof row,
             "{\"%s\", %d, 0x%08" PRIx32 ", %zu, 0x%08" PRIx32 ", 0x%08" PRIx32 "},\n",
             c.name.c_str(), codec, crc, whole.out.size(), static_cast<uint32_t>(pieces.calls),
             static_cast<uint32_t>(back.calls));
    table += row;
    const Pin *pin = nullptr;
    for (const auto &p : kPins)
      if (c.name == p.corpus && p.codec == codec) pin = &p;
    bool same = pin && pin->crc == crc && pin->size == whole.out.size() &&
                pin->enc_calls == pieces.calls && pin->dec_calls == back.calls;
    if (!same) mismatches++;
    EXPECT_TRUE(same) << "now: " << row;
  }
  if (mismatches) printf("current rows of this codec:\n%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CsDigest, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return i.param == 0 ? std::string("lzc")
                                               : "lzh" + std::to_string(i.param);
                         });

}  // namespace
