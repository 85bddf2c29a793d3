// Cost of a trace call site with the trace off (one compare, no lock), and
// of one line at level 2 against a bare fprintf + fflush to the same kind
// of file.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "krn/dptrc/dptrc.h"

namespace {

void BM_CallSiteLevel0(benchmark::State &state) {
  ct_level = 0;
  int i = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory(); // reload ct_level like a fresh call site
    DPTRC(2, tf, "NiIRead: hdl %d got %d bytes\n", i, 42);
    ++i;
  }
}
BENCHMARK(BM_CallSiteLevel0);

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

} // namespace
