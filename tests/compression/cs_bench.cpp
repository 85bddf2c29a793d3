// Throughput of the codecs beside their peers, in one run:
// - LZH against zlib on 3.4 MB of this machine's C headers: compression at
//   level 2 against zlib with the same parameters (raw deflate, 16 KB window,
//   lazy matching tuned to good 6, lazy 8, nice 258, chain 16) and zlib's own
//   level 2, once over the whole text with a 16 KB window and once as the
//   JVM's Deflater runs it in the connector's pieces (32 KB window), the
//   peer of the JVM figure; decompression against zlib inflating the very same deflate
//   blocks (ours behind zero filler bits, shifted to a byte boundary);
// - LZC against the system's compress/uncompress -b13 (a process per run,
//   files in /tmp) on 34 MB of headers.
// Bytes per second count plain bytes; "ratio" is compressed / plain size.
// The "pieces" rows cut the data as the connector does (4128 plain bytes,
// 2080 compressed bytes per call).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/resource.h>

#include <memory>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

Bytes Headers(size_t limit) {
  Bytes out;
  FILE *f = popen("find /usr/include -name '*.h' -type f | LC_ALL=C sort", "r");
  char line[4096];
  while (f && out.size() < limit && fgets(line, sizeof line, f)) {
    std::string p(line);
    if (!p.empty() && p.back() == '\n') p.pop_back();
    Bytes b = ReadFile(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  if (f) pclose(f);
  for (size_t i = 0; out.size() < limit && !out.empty(); i++) out.push_back(out[i]);
  out.resize(std::min(out.size(), limit));
  return out;
}

const Bytes &LzhCorpus() {
  static const Bytes b = Headers(3400000);
  return b;
}
const Bytes &LzcCorpus() {
  static const Bytes b = Headers(34000000);
  return b;
}

void Count(benchmark::State &st, const Bytes &plain, size_t packed) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * plain.size()));
  if (packed)
    st.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(plain.size());
}

// Our codecs straight on a state (what the driver does for plain streams),
// in calls of `in_piece` input and `out_room` output bytes.
template <class F>
size_t Drive(F call, size_t total, size_t in_piece, size_t out_room, Bytes *out) {
  size_t pos = 0, opos = 0;
  for (int first = 1;; first = 0) {
    int rd = 0, wr = 0;
    size_t n = std::min(in_piece, total - pos);
    size_t room = std::min(out_room, out->size() - opos);
    int rc = call(pos, n, out->data() + opos, room, first, &rd, &wr);
    pos += static_cast<size_t>(rd);
    opos += static_cast<size_t>(wr);
    if (rc != CS_END_INBUFFER && rc != CS_END_OUTBUFFER) return rc == CS_END_OF_STREAM ? opos : 0;
  }
}

size_t Compress(CS_STATE *st, int option, const Bytes &in, size_t in_piece, size_t out_room,
                Bytes *out) {
  auto f = (option & 6) == CS_LZH ? CsRComprLZH : CsRComprLZC;
  return Drive(
      [&](size_t pos, size_t n, ZOR_RAW *o, size_t room, int first, int *rd, int *wr) {
        return f(st, static_cast<int>(in.size()), in.data() + pos, static_cast<int>(n), o,
                 static_cast<int>(room), option | first, rd, wr);
      },
      in.size(), in_piece, out_room, out);
}

size_t Decompress(CS_STATE *st, int option, const Bytes &in, size_t in_piece, size_t out_room,
                  Bytes *out) {
  auto f = (option & 6) == CS_LZH ? CsRDecomprLZH : CsRDecomprLZC;
  return Drive(
      [&](size_t pos, size_t n, ZOR_RAW *o, size_t room, int first, int *rd, int *wr) {
        return f(st, in.data() + pos, static_cast<int>(n), o, static_cast<int>(room), first, rd,
                 wr);
      },
      in.size(), in_piece, out_room, out);
}

// Zero filler bits, so that the deflate blocks can be handed to zlib.
Bytes OursFixedFiller(int option, const Bytes &plain) {
  int saved = g_cs_debug;
  g_cs_debug = 0x100;
  auto st = std::make_unique<CS_STATE>();
  Bytes out(plain.size() * 2 + 4096);
  out.resize(Compress(st.get(), option, plain, plain.size(), out.size(), &out));
  g_cs_debug = saved;
  return out;
}

constexpr size_t kWhole = size_t{1} << 30;
constexpr size_t kPlainPiece = 4128, kPackedPiece = 2080;

void BM_LzhCompress(benchmark::State &st) {
  int level = static_cast<int>(st.range(0));
  size_t piece = st.range(1) ? kPlainPiece : kWhole, room = st.range(1) ? kPackedPiece : kWhole;
  auto s = std::make_unique<CS_STATE>();
  Bytes out(LzhCorpus().size() * 2);
  size_t n = 0;
  for (auto _ : st) n = Compress(s.get(), CS_LZH | (level << 4), LzhCorpus(), piece, room, &out);
  Count(st, LzhCorpus(), n);
}

// zlib at the same parameters as our level 2 (lazy matching), and zlib's
// own level 2 (greedy).
size_t ZlibDeflate(const Bytes &in, int level, bool tune, Bytes *out) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -14, 8, Z_DEFAULT_STRATEGY);
  if (tune) deflateTune(&z, 6, 8, 258, 16);
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

void BM_ZlibDeflateTunedAsLevel2(benchmark::State &st) {
  Bytes out(LzhCorpus().size() * 2);
  size_t n = 0;
  for (auto _ : st) n = ZlibDeflate(LzhCorpus(), 6, true, &out);
  Count(st, LzhCorpus(), n);
}

void BM_ZlibDeflateLevel2(benchmark::State &st) {
  Bytes out(LzhCorpus().size() * 2);
  size_t n = 0;
  for (auto _ : st) n = ZlibDeflate(LzhCorpus(), 2, false, &out);
  Count(st, LzhCorpus(), n);
}

// java.util.zip's Deflater at level 2 as the connector's benchmark class
// drives it: raw deflate with zlib's default 32 KB window and memory level,
// input in pieces of 4128 bytes and output in rooms of 2080. The peer of the
// "pieces" row of level 2: its window and its calls are the JVM row's.
size_t ZlibDeflatePieces(const Bytes &in, Bytes *out) {
  z_stream z{};
  deflateInit2(&z, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  size_t pos = 0, opos = 0;
  for (;;) {
    if (z.avail_in == 0 && pos < in.size()) {
      size_t n = std::min(kPlainPiece, in.size() - pos);
      z.next_in = const_cast<Bytef *>(in.data() + pos);
      z.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    z.next_out = out->data() + opos;
    z.avail_out = static_cast<uInt>(std::min(kPackedPiece, out->size() - opos));
    int rc = deflate(&z, pos == in.size() ? Z_FINISH : Z_NO_FLUSH);
    opos = z.total_out;
    if (rc != Z_OK) break;
  }
  deflateEnd(&z);
  return opos;
}

void BM_ZlibDeflateLevel2AsDeflater(benchmark::State &st) {
  Bytes out(LzhCorpus().size() * 2);
  size_t n = 0;
  for (auto _ : st) n = ZlibDeflatePieces(LzhCorpus(), &out);
  Count(st, LzhCorpus(), n);
}

void BM_LzhDecompress(benchmark::State &st) {
  Bytes s = OursFixedFiller(CS_LZH | (2 << 4), LzhCorpus());
  size_t piece = st.range(0) ? kPackedPiece : kWhole, room = st.range(0) ? kPlainPiece : kWhole;
  auto d = std::make_unique<CS_STATE>();
  Bytes out(LzhCorpus().size() + 16);
  for (auto _ : st)
    if (Decompress(d.get(), CS_LZH, s, piece, room, &out) != LzhCorpus().size())
      st.SkipWithError("decode");
  Count(st, LzhCorpus(), 0);
}

// The same deflate blocks as ours: drop the header and the two zero filler
// bits, shifting the rest down.
Bytes DeflateBlocks(const Bytes &s) {
  Bytes r;
  for (size_t i = 8; i < s.size(); i++) {
    unsigned v = (s[i] >> 2) | (i + 1 < s.size() ? (s[i + 1] & 3) << 6 : 0);
    r.push_back(static_cast<ZOR_RAW>(v));
  }
  return r;
}

void BM_ZlibInflateSameStream(benchmark::State &st) {
  Bytes s = DeflateBlocks(OursFixedFiller(CS_LZH | (2 << 4), LzhCorpus()));
  Bytes out(LzhCorpus().size() + 16);
  for (auto _ : st) {
    z_stream z{};
    inflateInit2(&z, -14);
    z.next_in = s.data();
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != LzhCorpus().size())
      st.SkipWithError("inflate");
    inflateEnd(&z);
  }
  Count(st, LzhCorpus(), 0);
}

void BM_LzcCompress(benchmark::State &st) {
  size_t piece = st.range(0) ? kPlainPiece : kWhole, room = st.range(0) ? kPackedPiece : kWhole;
  auto s = std::make_unique<CS_STATE>();
  Bytes out(LzcCorpus().size() * 2);
  size_t n = 0;
  for (auto _ : st) n = Compress(s.get(), CS_LZC, LzcCorpus(), piece, room, &out);
  Count(st, LzcCorpus(), n);
}

void BM_LzcDecompress(benchmark::State &st) {
  auto s = std::make_unique<CS_STATE>();
  Bytes packed(LzcCorpus().size() * 2);
  packed.resize(Compress(s.get(), CS_LZC, LzcCorpus(), kWhole, kWhole, &packed));
  Bytes out(LzcCorpus().size() + 16);
  for (auto _ : st)
    if (Decompress(s.get(), CS_LZC, packed, kWhole, kWhole, &out) != LzcCorpus().size())
      st.SkipWithError("decode");
  Count(st, LzcCorpus(), 0);
}

// The tools read and write files in /tmp: one process per iteration, timed
// by the processor time of the shell and the tool (user and system, from
// the children's resource usage), which is what our rows count too and which
// stays fair on a loaded machine, where their wall time would not.
double ChildrenCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto sec = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

void RunTimed(benchmark::State &st, const std::string &cmd) {
  for (auto _ : st) {
    double t0 = ChildrenCpuSeconds();
    Sh(cmd);
    st.SetIterationTime(ChildrenCpuSeconds() - t0);
  }
}

void BM_NcompressCompress(benchmark::State &st) {
  TempDir d;
  WriteFile(d.File("in"), LzcCorpus());
  RunTimed(st, "compress -f -c -b13 < " + d.File("in") + " > " + d.File("out.Z"));
  Count(st, LzcCorpus(), ReadFile(d.File("out.Z")).size());
}

void BM_NcompressDecompress(benchmark::State &st) {
  TempDir d;
  WriteFile(d.File("in"), LzcCorpus());
  Sh("compress -f -c -b13 < " + d.File("in") + " > " + d.File("in.Z"));
  RunTimed(st, "uncompress -c < " + d.File("in.Z") + " > " + d.File("out"));
  Count(st, LzcCorpus(), 0);
}

BENCHMARK(BM_LzhCompress)
    ->ArgNames({"level", "pieces"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({9, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateTunedAsLevel2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateLevel2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateLevel2AsDeflater)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzhDecompress)->ArgName("pieces")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateSameStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzcCompress)->ArgName("pieces")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NcompressCompress)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LzcDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NcompressDecompress)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
