// Damaged areas: after a scripted set-up the input overwrites words of the
// process-memory area at offsets it chooses (the mutex records excepted: a
// held-looking mutex would only make a call wait, as it should), then every
// operation runs on every live handle. Each must answer a code; ASan
// reports any access outside the area.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc_mpi_fuzz.h"

namespace {

bool InMutex(size_t off) {
  if (off + 4 > offsetof(MPI_ADM, glob) && off < offsetof(MPI_ADM, state)) return true;
  auto in_rec = [&](const MpiTab &t, size_t mtx, size_t len) {
    long rel = static_cast<long>(off) - t.off - 48;
    if (rel < -4 || rel / t.slot >= t.count) return false;
    long at = ((rel % t.slot) + t.slot) % t.slot;
    return at + 4 > static_cast<long>(mtx) && at < static_cast<long>(mtx + len);
  };
  return in_rec(mpiLoc.pipes, offsetof(MPI_PIPE_REC, mtx), sizeof(MTX_REC)) ||
         in_rec(mpiLoc.sels, offsetof(MPI_SEL_REC, mtx), sizeof(MTX_REC));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  mpifuzz::Live l = mpifuzz::Build();
  // Pairs of (offset, value); the value is often a plausible offset.
  size_t at = 0;
  for (; at + 8 <= size && at < 8 * 64; at += 8) {
    uint32_t off, value;
    std::memcpy(&off, data + at, 4);
    std::memcpy(&value, data + at + 4, 4);
    off = (off % static_cast<uint32_t>(mpiLoc.size)) & ~3u;
    if (off + 4 > mpiLoc.size || InMutex(off)) continue;
    if (value & 0x80000000u) value = (value & 0xFFFFF) % static_cast<uint32_t>(mpiLoc.size);
    std::memcpy(mpiLoc.adm + off, &value, 4);
  }
  unsigned op = 0;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < mpifuzz::kPipes; ++i)
      for (unsigned k = 0; k < 24; ++k, ++op) {
        int id = static_cast<int>((op * 7) % 14) - 1;
        mpifuzz::Run(k, (k & 1) ? l.w[i] : l.r[i], l.w[(i + 1) % mpifuzz::kPipes], id,
                     op % 3 ? 1 : 0);
      }
  return 0;
}
