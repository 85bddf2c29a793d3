// Setting texts of shared memory through the parameter store's test hook:
// octal modes, offsets, pool sizes (with the check that a size is a whole
// number), the work-process counts and the Java-machine tokens of
// "rdisp/max_jvm". Modes stay within their bits, which keys are pools never
// changes, the estimates never overflow, and no two keys that are kept
// share a segment, whatever the system number. No segment is made.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "pf_fuzz.h"
#include "ipc/shmint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const names[] = {"ipc/shm_permission_05",
                                      "ipc/shm_permission_1003",
                                      "ipc/shm_offset_05",
                                      "ipc/shm_psize_10",
                                      "ipc/shm_psize_11",
                                      "ipc/shm_psize_41",
                                      "rdisp/max_jvm",
                                      "tvxj/enable",
                                      "rdisp/wp_no_dia",
                                      "rsdb/ntab/entrycount",
                                      "rdisp/ro_blks",
                                      "ipc/shm_os_key_bottom",
                                      "ZORSYSTEM",
                                      "ipc/shm_offset_08",
                                      "ipc/shm_offset_1008"};
  constexpr size_t kNames = sizeof names / sizeof names[0];
  static bool quiet = false;
  if (!quiet) {
    quiet = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // the size check reports there
  }
  ShmIForget();
  FuzzSetParams(data, size, names, kNames);
  GetShmAdm();
  for (int key : {5, 1003, 1008})
    if (ShmKeyPermission(key) & ~0777u) std::abort();
  for (int pool : {10, 40, 50})
    if (ShmIMode(pool) <= 0) std::abort();
  if (ShmIMode(41) > 0) std::abort();
  ShmGetKeyModifier(5);
  ShmIComputeEstimates();
  for (long key : {10L, 11L, 41L, 42L, 9L, 76L}) ShmIPsizeRow(key);
  std::map<int, std::pair<int, int>> owner;  // OS key: system (-1 host-wide), key
  int own_system = shm_system_nr;
  for (int system : {own_system, 0, 1, 98, 99}) {
    shm_system_nr = system;
    for (int key : {1, 5, 8, 10, 62, 89, 1001, 1005, 1008, 1010}) {
      if (!ShmIOwnSegment(key)) continue;
      std::pair<int, int> who{key > 1000 ? -1 : system, key};
      auto [it, fresh] = owner.emplace(ShmIOsKey(key, system), who);
      if (!fresh && it->second != who) std::abort();
    }
  }
  shm_system_nr = own_system;
  return 0;
}
