// Network interface hot paths: address texts both ways and the handle
// table's create/close pair.
#include <benchmark/benchmark.h>

#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

namespace {

void BM_StrToAddrV4(benchmark::State& st) {
  NI_NODEADDR a;
  for (auto _ : st) benchmark::DoNotOptimize(NiStrToAddr(&a, "192.168.100.200"));
}
BENCHMARK(BM_StrToAddrV4);

void BM_StrToAddrMaskV6(benchmark::State& st) {
  NI_NODEADDR a, m;
  for (auto _ : st) benchmark::DoNotOptimize(NiStrToAddrMask("2001:db8:1:2::/64", &a, &m, nullptr));
}
BENCHMARK(BM_StrToAddrMaskV6);

void BM_AddrToStrV6(benchmark::State& st) {
  NI_NODEADDR a;
  NiStrToAddr(&a, "2001:db8:1:2:3:4:5:6");
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  for (auto _ : st) benchmark::DoNotOptimize(NiAddrToStr(&a, t, sizeof t, 1));
}
BENCHMARK(BM_AddrToStrV6);

void BM_CreateClose(benchmark::State& st) {
  ThrProcInit();
  NiInit();
  for (auto _ : st) {
    NITAB* p = nullptr;
    NiICreateHandle(&p, NI_INITIAL_CON, &tf);
    NiISetStat(p, NI_CONNECTED, "bench");
    NiCloseHandle(p->mHdl);
  }
  NiExit();
}
BENCHMARK(BM_CreateClose);

}  // namespace
