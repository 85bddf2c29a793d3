// Damaged pool and directory images: the bytes of a pool segment (the
// pool check, the iterator, attaching a member by its directory entry) or
// of a directory segment (reading its directory) come from the input. Both
// segments are attached just below an inaccessible page, so that a read
// past their end faults; nothing may be read outside them.
#include <sched.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/shmint.h"

namespace {

constexpr size_t kPage = 4096, kPoolSize = 2 * kPage, kDirSize = kPage;
char *pool = nullptr;
char *dir = nullptr;

// A segment of `size` bytes followed by a page that faults: made by the
// module, then moved over a reserved area whose last page stays
// inaccessible (the module's slot follows it).
char *Guarded(int key, size_t size) {
  void *at = nullptr;
  if (ShmCreate2(key, size, SHM_CREATE | SHM_ATTACH, &at, 1) != SHM_OK) std::abort();
  void *area = mmap(nullptr, size + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) std::abort();
  void *moved = shmat(ShmIAdm(key).handle, area, SHM_REMAP);
  if (moved != area) std::abort();
  shmdt(at);
  ShmILoc(key).ptr = moved;
  return static_cast<char *>(moved);
}

void Setup() {
  if (unshare(CLONE_NEWIPC) != 0) {
    // Without a namespace of its own the target still works on the host's
    // keys, which a fuzzing machine does not share with anything.
  }
  PfIResetForTest(nullptr);
  zorpardem();
  ZORPARAM_PAIR p[] = {{"ipc/shm_psize_10", "8192"},
                       {"ipc/shm_psize_10_ignore_default", "1"},
                       {"ipc/shm_pool_alignment", "16"},
                       {nullptr, nullptr}};
  zorsetparam(p, 0);
  pool = Guarded(10, kPoolSize);
  dir = Guarded(5, kDirSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!pool) Setup();
  if (size < 1) return 0;
  bool directory = data[0] & 1;
  ++data;
  --size;
  if (!directory) {
    std::memset(pool, 0, kPoolSize);
    std::memcpy(pool, data, size < kPoolSize ? size : kPoolSize);
    std::memset(pool, 0, 4);  // the lock word: free
    ShmCheck();
    unsigned found = 0;
    unsigned long seg, used;
    void *addr;
    ZOR_UC map[11];
    int os_key, handle, att;
    for (int key = 0;
         ShmInfo64(key, &found, &seg, &addr, &used, map, &os_key, &handle, &att) == SHM_OK;)
      key = static_cast<int>(found) + 1;
    for (int key : {11, 12, 13}) {
      void *m = nullptr;
      if (ShmCreate2(key, 0, SHM_ATTACH, &m, 1) == SHM_OK) {
        const ShmAdmSlot &adm = ShmIAdm(key);
        if (static_cast<char *>(m) < pool || static_cast<char *>(m) + adm.size > pool + kPoolSize)
          std::abort();
        ShmCheck();
        ShmIClear(key);
      }
    }
  } else {
    std::memset(dir, 0, kDirSize);
    std::memcpy(dir, data, size < kDirSize ? size : kDirSize);
    SHM_BIG_ITEM items[8];
    int count = 8;
    if (ShmBigCreate(5, items, &count, SHM_ATTACH) == SHM_OK)
      for (int i = 0; i < count; ++i) {
        char *p = static_cast<char *>(items[i].ptr);
        if (p < dir || p + items[i].count * items[i].size > dir + kDirSize) std::abort();
      }
  }
  return 0;
}
