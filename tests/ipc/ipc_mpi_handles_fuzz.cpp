// Random 16-byte handles against a live area: each record of the input is
// an operation, two handles (taken as they are, or as a live pipe's handle
// with some of its bytes replaced), a buffer id and a length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc_mpi_fuzz.h"

namespace {

constexpr size_t kRecord = 1 + 2 * 17 + 4 + 2;

MPI_HDL Handle(const mpifuzz::Live &l, const uint8_t *in) {
  MPI_HDL h;
  uint8_t how = in[0];
  std::memcpy(&h, in + 1, sizeof h);
  if (how & 0x80) return h;  // raw bytes
  int i = how % mpifuzz::kPipes;
  MPI_HDL live = (how & 0x40) ? l.w[i] : l.r[i];
  // Keep the live handle's fields where the mask says so.
  if (how & 0x01) h.eye = live.eye;
  if (how & 0x02) h.serial = live.serial;
  if (how & 0x04) h.mode = live.mode;
  if (how & 0x08) h.index = live.index;
  if ((how & 0x30) == 0x30) h = live;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  mpifuzz::Live l = mpifuzz::Build();
  for (size_t at = 0; at + kRecord <= size; at += kRecord) {
    const uint8_t *r = data + at;
    int32_t id;
    uint16_t len;
    std::memcpy(&id, r + 35, 4);
    std::memcpy(&len, r + 39, 2);
    if (r[35] & 0x80) id = (id & 0xFF) % 16 - 2;  // mostly ids of the pool
    mpifuzz::Run(r[0], Handle(l, r + 1), Handle(l, r + 18), id, len);
  }
  return 0;
}
