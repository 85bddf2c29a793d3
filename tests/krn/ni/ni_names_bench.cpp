// Host-cache hits beside the system resolver's answer for the same
// /etc/hosts name ("localhost"), which is what a look-up costs without the
// cache; and hits from eight threads at once, which share the cache's lock.
#include <netdb.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include "krn/ni/nihs.h"

namespace {

void BM_GetaddrinfoLocalhost(benchmark::State &st) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  for (auto _ : st) {
    addrinfo *list = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &list) != 0) st.SkipWithError("getaddrinfo");
    freeaddrinfo(list);
  }
}
BENCHMARK(BM_GetaddrinfoLocalhost);

void BM_HostCacheHitLocalhost(benchmark::State &st) {
  NI_NODEADDR a;
  if (NiIGetNodeAddr("localhost", 0, &a, 0, nullptr) != 0) st.SkipWithError("localhost");
  for (auto _ : st) benchmark::DoNotOptimize(NiIGetNodeAddr("localhost", 0, &a, 0, nullptr));
}
BENCHMARK(BM_HostCacheHitLocalhost);
BENCHMARK(BM_HostCacheHitLocalhost)->Threads(8)->UseRealTime();

void BM_ServCacheHit(benchmark::State &st) {
  uint16_t port;
  if (NiIGetServNo("ssh", &port, 0, nullptr) != 0) st.SkipWithError("ssh unknown here");
  for (auto _ : st) benchmark::DoNotOptimize(NiIGetServNo("ssh", &port, 0, nullptr));
}
BENCHMARK(BM_ServCacheHit);

}  // namespace
