// The table walk of one single-byte page into another with and without the
// pair's T1shortcut (1160 -> 1101, whose shortcut T1 holds the output bytes
// themselves), beside glibc iconv and ICU's ucnv_convertEx on the same
// 7-bit text of 16 bytes, 256 bytes and 64 KiB (argument: the length).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/cache/rscpmi.h"
#include "conv_peers.h"

namespace {

std::string Text(size_t n) {
  const std::string piece = "The quick brown fox jumps over the lazy dog, 0123456789! ";
  std::string s;
  while (s.size() < n) s += piece;
  s.resize(n);
  return s;
}

rscpCObj_t Pair(const char *in, const char *out) {
  static const bool started = rscpi_init(-1) == 0;
  rscpCObj_t o;
  if (!started || rscpCInit(&o, in, out, 1, rscpbroken_stop_finally, rscpfill_never) != 0 ||
      rscpCActivate(&o) != 0)
    std::abort();
  return o;
}

void Run(benchmark::State &st, rscpCObj_t o) {
  const std::string text = Text(static_cast<size_t>(st.range(0)));
  std::vector<ZOR_RAW> buf(text.size() + 16);
  const ZOR_RAW *src = reinterpret_cast<const ZOR_RAW *>(text.data());
  for (auto _ : st) {
    const ZOR_RAW *s = src;
    ZOR_RAW *d = buf.data();
    if (rscpCConvert(&o, &d, buf.data() + buf.size(), &s, src + text.size()) != 0)
      st.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void EngineShortcut(benchmark::State &st) { Run(st, Pair("1160", "1101")); }

// The same pair walking 1160's own T1 to Unicode and 1101's output tables.
void EngineWalk(benchmark::State &st) {
  rscpCObj_t o = Pair("1160", "1101");
  o.in_no = Pair("1160", "4103").in_no;
  Run(st, o);
}

void Iconv(benchmark::State &st) {
  const std::string text = Text(static_cast<size_t>(st.range(0)));
  convpeer::Iconv(st, "CP1252", "ANSI_X3.4-1968", text, text.size() + 16);
}

void Icu(benchmark::State &st) {
  const std::string text = Text(static_cast<size_t>(st.range(0)));
  convpeer::Icu(st, "windows-1252", "US-ASCII", text, text.size() + 16);
}

}  // namespace

BENCHMARK(EngineShortcut)->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK(EngineWalk)->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK(Iconv)->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK(Icu)->Arg(16)->Arg(256)->Arg(65536);
