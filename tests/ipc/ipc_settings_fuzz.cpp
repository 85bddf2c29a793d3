// Setting texts of the semaphores (counts, the OS key bottom, the system
// number, octal modes) through the parameter store's test hook: the key
// ranges must stay inside the table, the OS keys must come out of any
// bottom without overflow, and modes within their nine bits plus group
// write. No semaphore is made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "pf_fuzz.h"
#include "ipc/semint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const names[] = {
      "ipc/sem_pr_count",        "ipc/sem_vr_count", "ipc/sem_gl_count",
      "ipc/sem_os_key_bottom",   "ZORSYSTEM",        "ipc/sem_permission_01",
      "ipc/sem_permission_1003", "ipc/sem_mon_rec"};
  FuzzSetParams(data, size, names, sizeof names / sizeof names[0]);
  SemRmLocalMgt();  // the system number is read at the set-up
  SemInMgt();
  for (int key = -1; key <= 1010; ++key) {
    int slot = SemISlot(key);
    if (slot < -1 || slot >= SEM_TABLE_SLOTS) std::abort();
    if (slot >= 0) SemIOsKey(key);
  }
  for (int key : {1, 52, 1001, 1003}) {
    unsigned mode = SemKeyPermission(key);
    if (mode & ~0777u) std::abort();
  }
  return 0;
}
