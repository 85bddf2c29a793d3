// Finding a conversation by its id: through the thread's last slot, by a
// scan of the whole table (the entry in the last slot of the table), by a
// scan of a table with 16 conversations, and, as the named peer, a
// std::unordered_map from the 8 id bytes to the entry, at the default table
// size and at NI's most handles.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/thr/thr.h"

namespace {

void IdOf(int n, char *id) {
  char text[16];
  snprintf(text, sizeof text, "%08d", n);
  memcpy(id, text, CPIC_CONV_ID_LEN);
}

// A table of size entries, the first taken of them taken; the ids are
// their slot numbers.
bool FillTable(int size, int taken = -1) {
  ThrProcInit();
  CpicProExit();
  CpicResetSettings();
  if (ZOR_CMMAXCONV(size) != CM_OK) return false;
  for (int i = 0; i < (taken < 0 ? size : taken); ++i) {
    int slot = -1;
    if (STIGetNewConv(cU("bench"), &slot) != CM_OK) return false;
    char id[CPIC_CONV_ID_LEN];
    IdOf(slot, id);
    STIConvAt(slot)->ext_conv_id.Store(id);
    STIConvAt(slot)->gw_conv_id.Store(id);
  }
  return true;
}

void BM_SearchLastSlot(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  if (!FillTable(size)) return st.SkipWithError("table");
  char id[CPIC_CONV_ID_LEN];
  IdOf(size - 1, id);
  if (STISearchConv(id, 0, 0) == nullptr) return st.SkipWithError("search");
  for (auto _ : st) benchmark::DoNotOptimize(STISearchConv(id, 0, 0));
}
BENCHMARK(BM_SearchLastSlot)->Arg(200)->Arg(32768);

void BM_SearchFullScan(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  if (!FillTable(size)) return st.SkipWithError("table");
  char id[CPIC_CONV_ID_LEN];
  IdOf(size - 1, id);
  CPIC_GLOB *glob = STIGetGlob();
  for (auto _ : st) {
    glob->last_slot = 0;  // another conversation: the id is found by the scan
    benchmark::DoNotOptimize(STISearchConv(id, 0, 0));
  }
}
BENCHMARK(BM_SearchFullScan)->Arg(200)->Arg(32768);

// The usual table: few conversations in a large table; the scan passes the
// free entries by their bits.
void BM_SearchScanSparse(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  constexpr int kTaken = 16;
  if (!FillTable(size, kTaken)) return st.SkipWithError("table");
  char id[CPIC_CONV_ID_LEN];
  IdOf(kTaken - 1, id);
  CPIC_GLOB *glob = STIGetGlob();
  for (auto _ : st) {
    glob->last_slot = 0;
    benchmark::DoNotOptimize(STISearchConv(id, 0, 0));
  }
}
BENCHMARK(BM_SearchScanSparse)->Arg(200)->Arg(32768);

void BM_UnorderedMapPeer(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  if (!FillTable(size)) return st.SkipWithError("table");
  std::unordered_map<uint64_t, CONV_PROTO *> index;
  for (int i = 0; i < size; ++i) index[STIConvAt(i)->ext_conv_id.Word()] = STIConvAt(i);
  char id[CPIC_CONV_ID_LEN];
  IdOf(size - 1, id);
  for (auto _ : st) {
    uint64_t key;
    memcpy(&key, id, sizeof key);
    benchmark::DoNotOptimize(index.find(key)->second);
  }
}
BENCHMARK(BM_UnorderedMapPeer)->Arg(200)->Arg(32768);

}  // namespace
