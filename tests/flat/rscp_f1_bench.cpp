// Nanoseconds per F1 filter ask (asked on every converter activation that
// uses the filter) beside glibc's way of learning whether a pair converts:
// iconv_open and iconv_close of the same pair.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include "flat/rscpf1.h"

namespace {

struct Pair {
  const char *src, *dst;  // code pages
  const char *from, *to;  // the same as iconv names
};
const Pair kPairs[] = {
    {"1100", "1100", "ISO-8859-1", "ISO-8859-1"},  // same page: answered at once
    {"1100", "0120", "ISO-8859-1", "IBM500"},      // a map of the Western table
    {"1160", "1401", "CP1252", "ISO-8859-2"},      // across character sets, unified
    {"6100", "1160", "ISO-8859-2", "CP1252"},      // late in the table (row 51)
};

void F1Ask(benchmark::State &st) {
  const Pair &p = kPairs[st.range(0)];
  rfccp1_init();
  for (auto _ : st) {
    const unsigned char *map = nullptr;
    const char *text = nullptr;
    benchmark::DoNotOptimize(rscpfacc2_ask_codeconv(p.src, p.dst, &map, &text, 1));
    benchmark::DoNotOptimize(map);
  }
}

void IconvOpenClose(benchmark::State &st) {
  const Pair &p = kPairs[st.range(0)];
  for (auto _ : st) {
    iconv_t cd = iconv_open(p.to, p.from);
    benchmark::DoNotOptimize(cd);
    iconv_close(cd);
  }
}

BENCHMARK(F1Ask)->DenseRange(0, 3);
BENCHMARK(IconvOpenClose)->DenseRange(0, 3);

}  // namespace
