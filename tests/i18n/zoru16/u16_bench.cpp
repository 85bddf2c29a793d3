// Length and bounded copy of UTF-16 texts: the word-at-a-time forms of the
// library against a plain unit loop, over short and long texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "i18n/zoru16/u16.h"

namespace {

size_t PlainLength(const ZOR_UTF16 *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Every unit is U+00E9, which is not zero, so a scan for the end goes through all n units. In
// UTF-8 each unit takes two bytes.
std::u16string Text(size_t n) { return std::u16string(n, u'\x00E9'); }

void BM_StrlenU16(benchmark::State &st) {
  std::u16string s = Text(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(strlenU16(s.c_str()));
}
BENCHMARK(BM_StrlenU16)->Arg(8)->Arg(64)->Arg(1024);

void BM_PlainLength(benchmark::State &st) {
  std::u16string s = Text(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(PlainLength(s.c_str()));
}
BENCHMARK(BM_PlainLength)->Arg(8)->Arg(64)->Arg(1024);

void BM_StrcpySU16(benchmark::State &st) {
  std::u16string s = Text(static_cast<size_t>(st.range(0)));
  std::vector<ZOR_UTF16> dst(s.size() + 1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(strcpy_sU16(dst.data(), dst.size(), s.c_str()));
    // Tells the compiler that memory may be read here, so the copied units count as used and the
    // stores stay in the loop.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrcpySU16)->Arg(8)->Arg(64)->Arg(1024);

void BM_Utf8RoundTrip(benchmark::State &st) {
  std::u16string s = Text(static_cast<size_t>(st.range(0)));
  // Three bytes are the most one UTF-16 unit can need, plus one for the terminator. For 64 units
  // that is 193 bytes, of which this text fills 129.
  std::vector<char> utf8(s.size() * 3 + 1);
  std::vector<ZOR_UTF16> back(s.size() + 1);
  for (auto _ : st) {
    U2sToUtf8s(utf8.data(), s.c_str(), utf8.size());
    benchmark::DoNotOptimize(Utf8sToU2s(back.data(), utf8.data(), back.size()));
  }
}
BENCHMARK(BM_Utf8RoundTrip)->Arg(64)->Arg(1024);

}  // namespace
