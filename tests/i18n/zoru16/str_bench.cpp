// The bounded copies against the C library's strnlen + memcpy, for texts of
// 8 to 4096 bytes, with source and destination aligned alike and unlike.
//   <build dir>/tests/i18n/zoru16/bench_str --benchmark_filter=strcpy
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "i18n/zoru16/strrfb.h"

namespace {

// Times the bounded copies and length scans beside their C library counterparts. Each benchmark
// builds one text before its timed loop and reuses it on every pass, so allocation and filling
// stay out of the measurement. The size handed to the functions is the text plus its NUL, so each
// copy fits exactly and the full length is processed.
struct Texts {
  std::vector<char> src, dst;
  char *s, *d;
  size_t size;
  Texts(size_t len, size_t misalign) : src(len + 64, 'a'), dst(len + 64) {
    s = src.data() + 8;
    d = dst.data() + 8 + misalign;
    s[len] = 0;
    size = len + 1;
  }
};

void BM_strcpy_sRFB(benchmark::State &st) {
  Texts t(st.range(0), st.range(1));
  for (auto _ : st) {
    benchmark::DoNotOptimize(strcpy_sRFB(t.d, t.size, t.s));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

void BM_strncpy_sRFB(benchmark::State &st) {
  Texts t(st.range(0), st.range(1));
  for (auto _ : st) {
    // The count is one more than the text length, so the NUL ends this copy and not the count.
    benchmark::DoNotOptimize(strncpy_sRFB(t.d, t.size, t.s, t.size));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

// What a caller would write with the C library: bound the length, then copy.
void BM_strnlen_memcpy(benchmark::State &st) {
  Texts t(st.range(0), st.range(1));
  for (auto _ : st) {
    size_t n = strnlen(t.s, t.size);
    // A result below the size means that a NUL was found, and n + 1 then takes it along.
    if (n < t.size)
      std::memcpy(t.d, t.s, n + 1);
    else
      t.d[0] = 0;
    benchmark::DoNotOptimize(t.d);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

void BM_strnlenRFB(benchmark::State &st) {
  Texts t(st.range(0), 0);
  for (auto _ : st) benchmark::DoNotOptimize(strnlenRFB(t.s, t.size));
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

void BM_strnlen(benchmark::State &st) {
  Texts t(st.range(0), 0);
  for (auto _ : st) benchmark::DoNotOptimize(strnlen(t.s, t.size));
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

// Ten lengths, 8 doubling up to 4096, with two offsets each make 20 runs per copy benchmark.
void Sizes(benchmark::internal::Benchmark *b) {
  for (long len = 8; len <= 4096; len *= 2)
    for (long mis : {0L, 3L}) b->Args({len, mis});
}

BENCHMARK(BM_strcpy_sRFB)->Apply(Sizes);
BENCHMARK(BM_strncpy_sRFB)->Apply(Sizes);
BENCHMARK(BM_strnlen_memcpy)->Apply(Sizes);
BENCHMARK(BM_strnlenRFB)->RangeMultiplier(2)->Range(8, 4096);
BENCHMARK(BM_strnlen)->RangeMultiplier(2)->Range(8, 4096);

}  // namespace
