// Fuzz target: the reader of route records as a router would send them.
// The record lies in a block of exactly its size, its area length never
// claiming more than the block holds, so a read outside the area is a
// finding; every entry read moves forward, and texts come back terminated
// within their buffers (a longer one is refused, never cut).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "ni_fuzz.h"

namespace {
size_t Len(const ZOR_UC *s, size_t max) {
  for (size_t i = 0; i < max; ++i)
    if (s[i] == 0) return i;
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < NI_ROUTE_HDR_LEN || size > sizeof(ni_iroute)) return 0;
  auto *block = static_cast<ZOR_RAW *>(malloc(size));
  memcpy(block, data, size);
  const unsigned room = static_cast<unsigned>(size - NI_ROUTE_HDR_LEN);
  unsigned claimed = (unsigned{block[16]} << 24) | (unsigned{block[17]} << 16) |
                     (unsigned{block[18]} << 8) | block[19];
  if (claimed > room) {
    claimed = room;
    block[16] = static_cast<ZOR_RAW>(room >> 24);
    block[17] = static_cast<ZOR_RAW>(room >> 16);
    block[18] = static_cast<ZOR_RAW>(room >> 8);
    block[19] = static_cast<ZOR_RAW>(room);
  }
  // The reader touches the header and the area only.
  const auto *r = reinterpret_cast<const ni_iroute *>(block);
  unsigned off = NiIRouteOffset(r) % (claimed + 1);
  for (int i = 0; i < 300; ++i) {
    ZOR_UC h[64], s[32], p[NI_ROUTE_PASSWD_LEN];
    int index = 0;
    const unsigned before = off;
    const int rc = NiBufIRouteGetNext(r, &off, 0, nullptr, h, s, p, nullptr, nullptr, &index);
    // Refused (a broken entry, or a text longer than its field): the
    // offset stays.
    if ((rc == NIEINVAL || rc == NIETOO_SMALL) && off == before) break;
    if (off <= before || off > claimed) abort();
    Len(h, 64);
    Len(s, 32);
    Len(p, NI_ROUTE_PASSWD_LEN);
    if (rc != 0) break;
  }
  NI_ROUTE_TABLE table[3];
  int count = 0;
  NiBufIRouteToTable(&count, r, table, block[0] % 4, nullptr);
  ErrClear();
  free(block);
  return 0;
}
