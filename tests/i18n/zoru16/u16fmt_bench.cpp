// Formatting into UTF-16 buffers: the library's engine against the C
// library's swprintf (wide) and snprintf (narrow) on the same formats; and
// the line and block readers of UTF-8 streams on text that never splits
// (200 lines of ASCII, two- and three-byte characters and a pair, in a
// memory stream).
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16stdio.h"

namespace {

// Times the same formatting work through three engines, then two ways of reading UTF-8 streams
// into units. The mixed and integer formats run in 16-bit, wide and narrow form with equal values,
// so their times compare directly, while the long string runs on the 16-bit engine alone. Results
// go through DoNotOptimize so that the compiler cannot drop the work.
void BM_U16Mixed(benchmark::State &state) {
  char16_t out[256];
  for (auto _ : state) {
    int n = snprintf_sU16(out, 256, u"conv %-12s id=%08d rc=%x t=%.3f", u"gateway", 4711, 0xbeefu,
                          12.625);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_U16Mixed);

void BM_WideMixed(benchmark::State &state) {
  wchar_t out[256];
  for (auto _ : state) {
    // A wide string needs %ls here, where the 16-bit engine takes its own strings with %s.
    int n = std::swprintf(out, 256, L"conv %-12ls id=%08d rc=%x t=%.3f", L"gateway", 4711, 0xbeefu,
                          12.625);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_WideMixed);

void BM_NarrowMixed(benchmark::State &state) {
  char out[256];
  for (auto _ : state) {
    int n = std::snprintf(out, 256, "conv %-12s id=%08d rc=%x t=%.3f", "gateway", 4711, 0xbeefu,
                          12.625);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_NarrowMixed);

void BM_U16Integers(benchmark::State &state) {
  char16_t out[128];
  for (auto _ : state) {
    // The %ld value does not fit in 32 bits, so this needs a 64-bit long.
    int n = snprintf_sU16(out, 128, u"%d %u %ld %x", -123456, 987654u, 1234567890123L, 0xcafeu);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_U16Integers);

void BM_WideIntegers(benchmark::State &state) {
  wchar_t out[128];
  for (auto _ : state) {
    int n = std::swprintf(out, 128, L"%d %u %ld %x", -123456, 987654u, 1234567890123L, 0xcafeu);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_WideIntegers);

void BM_NarrowIntegers(benchmark::State &state) {
  char out[128];
  for (auto _ : state) {
    int n = std::snprintf(out, 128, "%d %u %ld %x", -123456, 987654u, 1234567890123L, 0xcafeu);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_NarrowIntegers);

void BM_U16LongString(benchmark::State &state) {
  static char16_t text[2001];
  static char16_t out[4096];
  // Fills 2000 of the 2001 units outside the timed loop. The last stays zero from static storage
  // and ends the string.
  for (int i = 0; i < 2000; ++i) text[i] = u'a' + i % 26;
  for (auto _ : state) {
    int n = snprintf_sU16(out, 4096, u"[%s]", text);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_U16LongString);

// Each line has 35 bytes and becomes 30 units, since the four-byte character gives a pair. The
// whole text is 7000 bytes or 6000 units.
std::string ReaderText() {
  std::string t;
  for (int i = 0; i < 200; ++i)
    t += "line of text \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80 with words\n";
  return t;
}

void BM_FgetsU16(benchmark::State &state) {
  static const std::string text = ReaderText();
  std::vector<ZOR_UTF16> buf(256);
  for (auto _ : state) {
    // Reading uses the stream up, so each round opens a new one and that cost is part of the time.
    // The cast is harmless because mode "r" does not write.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    int lines = 0;
    while (fgetsU16(buf.data(), 256, f)) ++lines;
    std::fclose(f);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_FgetsU16);

void BM_FreadU16(benchmark::State &state) {
  static const std::string text = ReaderText();
  std::vector<ZOR_UTF16> buf(256);
  for (auto _ : state) {
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    size_t units = 0;
    // Blocks of 200 units end 20, 10 or 0 units into a 30-unit line, while the pair sits at
    // offsets 16 and 17, so no block boundary divides it.
    for (size_t n; (n = freadU16(buf.data(), 1, 200, f)) > 0;) units += n;
    std::fclose(f);
    benchmark::DoNotOptimize(units);
  }
}
BENCHMARK(BM_FreadU16);

}  // namespace
