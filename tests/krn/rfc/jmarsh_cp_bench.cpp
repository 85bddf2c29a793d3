// A Java string into the system character set as the marshalling converts
// it (JmIUtf8sToUcs) beside the converter's string form (Utf8sToUcs) and the
// two peers of the conversion benchmarks, glibc's iconv and ICU, from 8 B to
// 4 KiB of text. Arguments: the text's bytes; the "Beyond" runs put one
// character outside the code page into every 32 bytes (the marshalling's
// one "#" per character costs a converter set-up each; the peers cannot
// convert that text without substitution and are not run on it).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/krn/rscp/conv_peers.h"
#include "krn/rfc/jmarshint.h"
#include "krn/rscp/converter/rscpllow.h"

namespace {

std::string Text(size_t n, bool beyond) {
  const std::string piece = beyond ? "Gr\xC3\xBC\xC3\x9F"
                                     "e \xE2\x82\xAC 5 K\xC3\xB6ln, se\xC3\xB1or!!! "
                                   : "Gr\xC3\xBC\xC3\x9F"
                                     "e aus K\xC3\xB6ln, se\xC3\xB1or! ";
  std::string s;
  while (s.size() < n) s += piece;
  s.resize(n);
  // Never end inside a character.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

// The conversion cache starts before the first measurement (on the first
// call, not while the program's statics are built).
void Warm() {
  static const bool warm = [] {
    ZOR_UC d[4];
    return Utf8sToUcs(d, 4, nullptr, "a") == 0;
  }();
  (void)warm;
}

template <typename Fn>
void Convert(benchmark::State &st, bool beyond, Fn fn) {
  Warm();
  const std::string text = Text(static_cast<size_t>(st.range(0)), beyond);
  std::vector<ZOR_UC> dst(text.size() + 1);
  for (auto _ : st) {
    int len = 0;
    benchmark::DoNotOptimize(fn(dst.data(), static_cast<int>(dst.size()), &len, text.c_str()));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
void Latin_JmIUtf8sToUcs(benchmark::State &st) { Convert(st, false, JmIUtf8sToUcs); }
void Beyond_JmIUtf8sToUcs(benchmark::State &st) { Convert(st, true, JmIUtf8sToUcs); }
void Latin_Utf8sToUcs(benchmark::State &st) { Convert(st, false, Utf8sToUcs); }
void Beyond_Utf8sToUcs(benchmark::State &st) { Convert(st, true, Utf8sToUcs); }

void Latin_iconv(benchmark::State &st) {
  const std::string text = Text(static_cast<size_t>(st.range(0)), false);
  convpeer::Iconv(st, "UTF-8", "ISO-8859-1", text, text.size() + 1);
}
void Latin_icu(benchmark::State &st) {
  const std::string text = Text(static_cast<size_t>(st.range(0)), false);
  convpeer::Icu(st, "UTF-8", "ISO-8859-1", text, text.size() + 1);
}

}  // namespace

BENCHMARK(Latin_JmIUtf8sToUcs)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(Latin_Utf8sToUcs)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(Latin_iconv)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(Latin_icu)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(Beyond_JmIUtf8sToUcs)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(Beyond_Utf8sToUcs)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK_MAIN();
