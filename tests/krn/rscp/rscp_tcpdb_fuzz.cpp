// "TCPDB.DAT" contents through the start table's reader into a small block:
// every stored code page is a 4-character line of the input, at most 50 are
// kept, and the finish always leaves at least one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpst.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr uint32_t kLength = 16384;
  auto *ccc = static_cast<rscpCCC_t *>(calloc(1, kLength));
  ccc->length = kLength;
  ccc->first_t2 = ccc->end_t2 = ccc->first_t7 = ccc->end_t7 = kLength;
  rscpmw.store(ccc);
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
  rscpvDB__start_store_TCPDB();
  if (file != nullptr) {
    rscprDBf__read_TCPDB_file(file, "TCPDB.DAT");
    fclose(file);
  }
  rscpzDB__fini_store_TCPDB(0);
  Require(ccc->db_cp_count >= 1 && ccc->db_cp_count <= 50);
  Require(ccc->TCPDB_count == 0 ||
          ccc->db_cp_count == (ccc->TCPDB_count < 50 ? ccc->TCPDB_count : 50));
  for (int i = 0; ccc->TCPDB_count != 0 && i < ccc->db_cp_count; ++i) {
    // Each code page comes from the input.
    Require(memmem(data, size, ccc->db_codepages[i], 4) != nullptr);
  }
  rscpmw.store(nullptr);
  free(ccc);
  return 0;
}
