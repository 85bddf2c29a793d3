// The conversion cache: a start (build of the default block from the start
// tables) and a reorganisation of the default block, recorded without a
// peer; and the readers' section, which every conversion enters once,
// beside the shared lock of a std::shared_mutex that a locking design would
// take instead.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"

namespace {

unsigned NoSleep(unsigned) { return 0; }

// The start and the rebuild trace and log each time; not what is measured.
struct Quiet {
  Quiet() {
    rscpst_set_trace(rscpwen__write_err_nowhere, 1);
    rscpSetHook_rslgwri2([](int, const char *, const char *) {});
  }
} quiet;

void StartAndFinish(benchmark::State &st) {
  for (auto _ : st) {
    benchmark::DoNotOptimize(rscpi_init(-1));
    rscpf_finish(-1);
  }
}
BENCHMARK(StartAndFinish)->Unit(benchmark::kMillisecond);

void Reorganise(benchmark::State &st) {
  rscpSetHook_rstr_sleep(NoSleep);
  rscpi_init(-1);
  for (auto _ : st) {
    rscpict3_invalidate_convert_tables(nullptr, nullptr, "bench", 5, -1);
    benchmark::DoNotOptimize(rscpnr__need_reorg(0, -1));
  }
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep(nullptr);
}
BENCHMARK(Reorganise)->Unit(benchmark::kMillisecond);

void ReadSection(benchmark::State &st) {
  if (st.thread_index() == 0) rscpi_init(-1);
  for (auto _ : st) {
    rscpCCCReader reader;
    benchmark::DoNotOptimize(reader->noof_char_codes);
  }
  if (st.thread_index() == 0) rscpf_finish(-1);
}
BENCHMARK(ReadSection)->Threads(1)->Threads(4);

std::shared_mutex peerLock;
void SharedLockPeer(benchmark::State &st) {
  if (st.thread_index() == 0) rscpi_init(-1);
  for (auto _ : st) {
    std::shared_lock<std::shared_mutex> guard(peerLock);
    benchmark::DoNotOptimize(rscpmpGet()->noof_char_codes);
  }
  if (st.thread_index() == 0) rscpf_finish(-1);
}
BENCHMARK(SharedLockPeer)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
