// Shift-JIS (8000) <-> UTF-16 little-endian (4103) through the engine beside
// glibc's iconv (CP932) and ICU's ucnv_convertEx (windows-932), on Japanese
// text of 16 bytes, 256 bytes and 64 KiB. Arguments: text size, direction
// (0 Shift-JIS to UTF-16, 1 back).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "krn/rscp/rscpc.h"
#include "krn/rscp/rscpcv.h"
#include "krn/rscp/rscpmi.h"
#include "bench/conv_peers.h"

namespace {

// Mixed kana, kanji, ASCII and half-width katakana in Shift-JIS.
std::string Sjis(size_t size) {
  static const char kPiece[] =
      "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42"
      "ABC 123 \xB1\xB2\xB3 \x83\x65\x83\x58\x83\x67\x81\x42";
  std::string s;
  while (s.size() < size) s += kPiece;
  // Cut at a character boundary.
  size_t n = 0;
  // The walk starts at the front because a Shift-JIS trail byte can look like a lead byte or
  // ASCII, so a cut position cannot be judged from its own byte.
  while (n < size) {
    const unsigned char b = static_cast<unsigned char>(s[n]);
    // Lead bytes take two bytes; 0xB1, a half-width katakana, lies between the two lead ranges and
    // takes one.
    const size_t w = (b >= 0x81 && b <= 0x9F) || b >= 0xE0 ? 2 : 1;
    // A two-byte character that would cross the limit is left out: at n = 15 and size 16 the text
    // ends at 15 bytes.
    if (n + w > size) break;
    n += w;
  }
  s.resize(n);
  return s;
}

std::string Text(const benchmark::State &st) {
  const std::string sj = Sjis(static_cast<size_t>(st.range(0)));
  if (st.range(1) == 0) return sj;
  // A Shift-JIS byte yields at most one 2-byte UTF-16 unit, so twice the length is enough room.
  std::string u16(sj.size() * 2 + 16, '\0');
  char *src = const_cast<char *>(sj.data()), *dst = &u16[0];
  size_t sl = sj.size(), dl = u16.size();
  iconv_t cd = iconv_open("UTF-16LE", "CP932");
  iconv(cd, &src, &sl, &dst, &dl);
  iconv_close(cd);
  // iconv lowers dl to the room left, so the difference is the length written: 48 bytes of room
  // with 28 left makes 20.
  u16.resize(u16.size() - dl);
  return u16;
}

void Engine(benchmark::State &st) {
  // The static runs the initialisation once per process, although this function is entered for
  // several argument sets.
  static const bool started = rscpi_init(-1) == 0;
  if (!started) st.SkipWithError("no cache");
  const std::string in = Text(st);
  rscpCObj_t o;
  const bool toU = st.range(1) == 0;
  rscpCInit(&o, toU ? "8000" : "4103", toU ? "4103" : "8000", 1, 0, 0);
  if (rscpCActivate(&o) != 0) st.SkipWithError("activation");
  std::vector<ZOR_RAW> out(in.size() * 2 + 16);
  for (auto _ : st) {
    // The converter gets the addresses of both pointers, so fresh copies make each round start at
    // the beginning of the text and the buffer.
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
    ZOR_RAW *op = out.data();
    const int rc = rscpCConvert(&o, &op, out.data() + out.size(), &ip, ip + in.size());
    if (rc != 0) st.SkipWithError("conversion");
    benchmark::DoNotOptimize(op);
  }
  // Input bytes are counted. For direction 1 that is the UTF-16 length, which can be up to twice
  // range(0), so rates of the two directions do not compare per character.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void Iconv(benchmark::State &st) {
  const std::string in = Text(st);
  const bool toU = st.range(1) == 0;
  convpeer::Iconv(st, toU ? "CP932" : "UTF-16LE", toU ? "UTF-16LE" : "CP932", in, in.size() * 2 + 16);
}

void Icu(benchmark::State &st) {
  const std::string in = Text(st);
  const bool toU = st.range(1) == 0;
  convpeer::Icu(st, toU ? "windows-932" : "UTF-16LE", toU ? "UTF-16LE" : "windows-932", in,
                in.size() * 2 + 16);
}


void Sizes(benchmark::internal::Benchmark *b) {
  // Args are passed as {size, direction}, the order in which Text reads range(0) and range(1).
  for (int dir : {0, 1})
    for (int size : {16, 256, 65536}) b->Args({size, dir});
}

BENCHMARK(Engine)->Apply(Sizes);
BENCHMARK(Iconv)->Apply(Sizes);
BENCHMARK(Icu)->Apply(Sizes);

}  // namespace
