// Activation of converter objects: a pair whose tables are in the cache
// (one lookup of each side and the method), and the first loads of 1100,
// 8000 and 8402 with the cache bytes they take; recorded without a peer.
#include <benchmark/benchmark.h>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"

namespace {

unsigned NoSleep(unsigned) { return 0; }

struct Quiet {
  Quiet() {
    rscpst_set_trace(rscpwen__write_err_nowhere, 1);
    rscpSetHook_rslgwri2([](int, const char *, const char *) {});
    rscpSetHook_rstr_sleep(NoSleep);
  }
} quiet;

void ActivateCachedPair(benchmark::State &st) {
  rscpi_init(-1);
  rscpCObj_t o;
  rscpCInit(&o, "1100", "4103", 1, 0, 0);
  rscpCActivate(&o);
  for (auto _ : st) {
    rscpCInit(&o, "1100", "4103", 1, 0, 0);
    benchmark::DoNotOptimize(rscpCActivate(&o));
  }
  rscpf_finish(-1);
}
BENCHMARK(ActivateCachedPair);

// The first activation of a page to UTF-16: its input side loaded into a
// fresh cache. The counter is the table bytes the load took.
void FirstLoad(benchmark::State &st, const char *cp) {
  double bytes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    rscpi_init(-1);
    rscpCObj_t u;
    rscpCInit(&u, "4103", "4103", 1, 0, 0);
    rscpCSetFilter(&u, 1);
    rscpCActivate(&u);
    const rscpCCC_t *ccc = rscpmpGet();
    const uint32_t low = ccc->end_t1, high = ccc->first_t2;
    rscpCObj_t o;
    rscpCInit(&o, cp, "4103", 1, 0, 0);
    st.ResumeTiming();
    benchmark::DoNotOptimize(rscpCActivate(&o));
    st.PauseTiming();
    ccc = rscpmpGet();
    bytes = static_cast<double>((ccc->end_t1 - low) + (high - ccc->first_t2));
    rscpf_finish(-1);
    st.ResumeTiming();
  }
  st.counters["cache_bytes"] = bytes;
}
BENCHMARK_CAPTURE(FirstLoad, cp1100, "1100")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstLoad, cp8000, "8000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstLoad, cp8402, "8402")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
