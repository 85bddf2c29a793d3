// The sorted socket masks of the Windows build beside std::set: filling
// (ascending and descending), testing every member and clearing 1k, 8k and
// 32k handles. The descending fill moves the whole mask on each insert.
#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include "krn/si/sifdsort.h"

namespace {

struct Mask {
  // The array holds 32768 handles, the largest Arg below; a larger Arg needs a larger array and a
  // larger capacity passed to Insert.
  uint32_t count = 0;
  uint32_t pad = 0;
  uint64_t h[32768];
};

std::vector<uint64_t> Handles(int n, bool descending) {
  std::vector<uint64_t> v;
  // Distinct nonzero multiples of 4: n = 3 gives 4, 8, 12 ascending or 12, 8, 4 descending, so
  // both orders fill the same set.
  for (int i = 0; i < n; i++) v.push_back(static_cast<uint64_t>(descending ? n - i : i + 1) * 4);
  return v;
}

void Sorted(benchmark::State &st, bool descending) {
  // Static because the array alone takes 256 KiB of stack otherwise.
  static Mask m;
  std::vector<uint64_t> hs = Handles(static_cast<int>(st.range(0)), descending);
  for (auto _ : st) {
    m.count = 0;
    for (uint64_t h : hs) si_sorted::Insert(m.count, m.h, 32768u, h);
    size_t found = 0;
    for (uint64_t h : hs) found += si_sorted::Contains(m.count, m.h, h);
    // Removal follows the fill order, so the ascending run takes out the lowest handle each time
    // and the descending run the highest.
    for (uint64_t h : hs) si_sorted::Remove(m.count, m.h, h);
    benchmark::DoNotOptimize(found);
  }
  // One item is one handle inserted, looked up and removed, not a single operation.
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void StdSet(benchmark::State &st, bool descending) {
  std::vector<uint64_t> hs = Handles(static_cast<int>(st.range(0)), descending);
  for (auto _ : st) {
    // Built inside the timed loop, so the node allocations and frees count.
    std::set<uint64_t> s;
    for (uint64_t h : hs) s.insert(h);
    size_t found = 0;
    for (uint64_t h : hs) found += s.count(h);
    for (uint64_t h : hs) s.erase(h);
    benchmark::DoNotOptimize(found);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_SortedMaskAscending(benchmark::State &st) { Sorted(st, false); }
void BM_StdSetAscending(benchmark::State &st) { StdSet(st, false); }
void BM_SortedMaskDescending(benchmark::State &st) { Sorted(st, true); }
void BM_StdSetDescending(benchmark::State &st) { StdSet(st, true); }

BENCHMARK(BM_SortedMaskAscending)->Arg(1024)->Arg(8192)->Arg(32768);
BENCHMARK(BM_StdSetAscending)->Arg(1024)->Arg(8192)->Arg(32768);
BENCHMARK(BM_SortedMaskDescending)->Arg(1024)->Arg(8192)->Arg(32768);
BENCHMARK(BM_StdSetDescending)->Arg(1024)->Arg(8192)->Arg(32768);

}  // namespace
