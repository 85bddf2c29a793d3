// Costs on the hot paths every trace line and NI call crosses: entering and
// leaving a critical section or recursive mutex, and reading a thread key.
// Run by hand: build-dir/tests/krn/thr/bench_thr
#include <benchmark/benchmark.h>

#include "krn/thr/thr.h"

static void BM_CSLockUnlock(benchmark::State &state) {
  ThrProcInit();
  static THR_CS cs;
  for (auto _ : state) {
    ThrCSLock(&cs);
    ThrCSUnlock(&cs);
  }
}
BENCHMARK(BM_CSLockUnlock)->Threads(1)->Threads(4);

static void BM_RecMtxLockUnlock(benchmark::State &state) {
  static THR_REC_MTX m;
  static bool once = (ThrRecMtxInit(&m, "bench"), true);
  (void)once;
  for (auto _ : state) {
    ThrRecMtxLock(&m);
    ThrRecMtxUnlock(&m);
  }
}
BENCHMARK(BM_RecMtxLockUnlock)->Threads(1)->Threads(4);

static void BM_MtxLockUnlock(benchmark::State &state) {
  ThrProcInit();
  static THR_MTX m;
  static bool once = (ThrMtxInit(&m, "bench"), true);
  (void)once;
  for (auto _ : state) {
    ThrMtxLock(&m);
    ThrMtxUnlock(&m);
  }
}
BENCHMARK(BM_MtxLockUnlock)->Threads(1)->Threads(4);

static void BM_KeyVarGet(benchmark::State &state) {
  static THR_KEY key = THR_KEY_NONE;
  static int v;
  ThrKeyVarSet(&key, &v);
  for (auto _ : state) benchmark::DoNotOptimize(ThrKeyVarGet(&key));
}
BENCHMARK(BM_KeyVarGet)->Threads(1)->Threads(4);
