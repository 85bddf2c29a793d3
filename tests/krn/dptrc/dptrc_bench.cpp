// Cost of a trace call site with the trace off (one relaxed load and one
// compare, no lock) against the same test of a plain int, and of one line at
// level 2 against a bare fprintf + fflush to the same kind of file.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "krn/dptrc/dptrc.h"

// The peer of BM_CallSiteLevel0: the level as a plain global int, as it was
// before call sites read it as a relaxed atomic (which is a data race when a
// trace switch writes it). The two should cost the same. External, so that
// the compiler cannot prove it constant.
int bench_plain_level = 0;

namespace {

void BM_CallSiteLevel0(benchmark::State &state) {
  ct_level = 0;
  int i = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();  // reload ct_level like a fresh call site
    DPTRC(2, tf, "NiIRead: hdl %d got %d bytes\n", i, 42);
    ++i;
  }
}
BENCHMARK(BM_CallSiteLevel0);

void BM_PlainIntLevel0(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();
    if (bench_plain_level >= 2) {
      DpLock();
      DpTrc(tf, "NiIRead: hdl %d got %d bytes\n", i, 42);
      DpUnlock();
    }
    ++i;
  }
}
BENCHMARK(BM_PlainIntLevel0);

void BM_LineLevel2(benchmark::State &state) {
  FILE *f = tmpfile();
  tf = f;
  ct_level = 2;
  int i = 0;
  for (auto _ : state) {
    DPTRC(2, tf, "NiIRead: hdl %d got %d bytes\n", i, 42);
    ++i;
  }
  ct_level = 0;
  tf = nullptr;
  fclose(f);
}
BENCHMARK(BM_LineLevel2);

void BM_ErrorLineLevel2(benchmark::State &state) {
  FILE *f = tmpfile();
  tf = f;
  ct_level = 2;
  int i = 0;
  for (auto _ : state) {
    DPTRCERR(tf, "NiIRead: hdl %d failed (%s)", i, "peer closed");
    ++i;
  }
  ct_level = 0;
  tf = nullptr;
  fclose(f);
}
BENCHMARK(BM_ErrorLineLevel2);

void BM_FprintfFflush(benchmark::State &state) {
  FILE *f = tmpfile();
  int i = 0;
  for (auto _ : state) {
    fprintf(f, "[Thr %lu] NiIRead: hdl %d got %d bytes\n", 140000000000UL, i, 42);
    fflush(f);
    ++i;
  }
  fclose(f);
}
BENCHMARK(BM_FprintfFflush);

}  // namespace
