// Segment tools: the iterator, dumps, create and delete for a system number,
// and directory segments.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ipc/ipc.h"
#include "ipc/sem.h"
#include "ipc/shmint.h"
#include "ipc/shmp.h"
#include "zoruc.h"

constexpr const ZOR_UC *kIpcModule = cU("shmux0_mt");

namespace {

constexpr int kDirSem = 39;
// Bytes 0 and 4 hold the key and entry count, 16 the total, 24 the directory's offset, 32 the
// first array's offset. An entry is three 8-byte longs: count, size, offset.
constexpr long kDirHeader = 40, kDirEntry = 24;

// Length up to the last non-zero byte, at least 1.
unsigned long UsedLength(const unsigned char *p, unsigned long size) {
  unsigned long n = size;
  while (n > 0 && p[n - 1] == 0) --n;
  return n ? n : 1;
}

// Marks ten parts of the segment '#' if they hold a non-zero word, else '_'. The last part takes
// the remainder: 200 bytes are 25 words, so nine parts have 2 words and the tenth has 7. Below 80
// bytes the first nine are empty and stay '_'. The map needs room for 11 characters.
void UsageMap(const unsigned char *p, unsigned long size, ZOR_UC *map) {
  unsigned long words = size / 8, part = words / 10;
  for (int i = 0; i < 10; ++i) {
    unsigned long from = part * static_cast<unsigned long>(i), to = i == 9 ? words : from + part;
    bool any = false;
    for (unsigned long w = from; w < to && !any; ++w) {
      uint64_t v;
      std::memcpy(&v, p + 8 * w, 8);
      any = v != 0;
    }
    map[i] = any ? '#' : '_';
  }
  map[10] = 0;
}

// Moves a search key to the first one worth trying: 0 becomes 1, and 95, in the gap between the
// ranges, becomes 1001. A key past the last range is kept, which ends the search in ShmInfo64 at
// once.
int StartKey(int key) {
  if (key < 1) return 1;
  if (key > SHM_KEY_MAX && key <= 1000) return SHM_GL_KEY_LOW;
  return key;
}

// Call only with a valid key: for others ShmILoc and ShmIAdm fall back on the last slot, and the
// trace would show that one.
void SlotTrace(int key) {
  const ShmLocSlot &loc = ShmILoc(static_cast<int>(key));
  const ShmAdmSlot &adm = ShmIAdm(static_cast<int>(key));
  DPTRC(2, ipc_tf,
        cU(" \tLocShmAdm.Slot[SlotIdx].Ptr = 0x%p,\n \t(*ShmAdm).Slot[SlotIdx].Handle = %d,\n"
           " \t(*ShmAdm).Slot[SlotIdx].OsKey = %d,\n \t(*ShmAdm).Slot[SlotIdx].Size = %lu,\n"),
        loc.ptr, adm.handle, adm.os_key, adm.size);
}

// The steps both calls for a system number begin with. False for a null
// record or a number outside 0 .. 99.
bool ForSystem(int system_number, unsigned key, SHM_LOC_SLOT *out) {
  if (!out || system_number < 0 || system_number > 99) return false;
  // Cleared before GetShmAdm, whose first call may fill the reserve from the settings.
  shm_malloc_reserve = 0;
  shm_first_attach_done = false;
  GetShmAdm();
  // Must follow GetShmAdm, whose first call sets this number from ZORSYSTEM. The new number stays
  // in force after the call and goes into the OS keys of system-bound segments.
  shm_system_nr = system_number;
  *out = SHM_LOC_SLOT{};
  // A bad key is only reported here; the create or delete that follows decides the return code.
  if (!ShmIsValid(key))
    IPC_TRCERR(ipc_tf, cU("Illegal ShmAdm Slot. Key=%d."), static_cast<int>(key));
  return true;
}

// For an invalid key the record keeps the cleared state ForSystem gave it.
void CopySlot(unsigned key, SHM_LOC_SLOT *out) {
  if (!ShmIsValid(key)) return;
  const ShmLocSlot &loc = ShmILoc(static_cast<int>(key));
  *out = SHM_LOC_SLOT{loc.ptr, loc.prot, loc.mode};
}

// The first match wins, so SHM_CREATE with SHM_ATTACH prints as SHM_ATTACH. The result may point
// into the caller's two-character buffer, which must outlive the trace call.
const ZOR_UC *FlagName(unsigned flag, ZOR_UC *one) {
  if (flag & SHM_ATTACH) return cU("SHM_ATTACH");
  if (flag & SHM_CREATE) return cU("SHM_CREATE");
  if (flag & SHM_IS_ATT) return cU("SHM_IS_ATT");
  one[0] = static_cast<ZOR_UC>(flag);
  one[1] = 0;
  return one;
}

// Rounds a non-negative length up to a multiple of 8: 13 gives 20 / 8 * 8 = 16, and 0 stays 0.
long long Round8(long long n) { return (n + 7) / 8 * 8; }

void PutLong(char *base, long off, long v) { std::memcpy(base + off, &v, sizeof v); }
long GetLong(const char *base, long off) {
  long v;
  std::memcpy(&v, base + off, sizeof v);
  return v;
}

// Header and directory of a new directory segment.
void WriteDirectory(char *base, int key, const SHM_BIG_ITEM *items, int count, long total) {
  int32_t head[3] = {key, count, 0};
  std::memcpy(base, head, sizeof head);
  PutLong(base, 16, total);
  PutLong(base, 24, kDirHeader);
  // Arrays start right behind the last entry: with two items at 40 + 48 = 88. If the first is 3
  // elements of 10 bytes, its 30 bytes take 32 and the second starts at 120.
  long off = kDirHeader + kDirEntry * count;
  PutLong(base, 32, off);
  for (int i = 0; i < count; ++i) {
    long e = kDirHeader + kDirEntry * i;
    PutLong(base, e, items[i].count);
    PutLong(base, e + 8, items[i].size);
    PutLong(base, e + 16, off);
    off += static_cast<long>(Round8(static_cast<long long>(items[i].count) * items[i].size));
  }
}

// Fills the descriptors from a directory that another process may have
// written: every entry must lie inside the segment. SHM_OK, SHM_SHORT or
// SHM_ERROR.
int ReadDirectory(int key, const char *base, unsigned long seg, SHM_BIG_ITEM *items, int *count) {
  int32_t n;
  std::memcpy(&n, base + 4, sizeof n);
  // The count must be checked before the loops below use it to reach into the segment.
  if (n < 0 ||
      static_cast<unsigned long long>(kDirHeader) + static_cast<unsigned long long>(kDirEntry) * n >
          seg) {
    IPC_TRCERR(ipc_tf, cU("ShmBigCreate: damaged directory. Key=%d"), key);
    return SHM_ERROR;
  }
  // Too few descriptors: the caller gets the needed count and can call again with a larger array.
  if (*count < n) {
    *count = n;
    return SHM_SHORT;
  }
  // A first pass checks every entry before the second fills any descriptor, so this function
  // leaves the array alone when it reports damage.
  for (int i = 0; i < n; ++i) {
    long e = kDirHeader + kDirEntry * i;
    long c = GetLong(base, e), s = GetLong(base, e + 8), off = GetLong(base, e + 16);
    // In 64 bits, 2^32 elements of 2^32 bytes would wrap to 0 and pass the check; 128 bits hold
    // the real product.
    __int128 len = static_cast<__int128>(c) * s;
    // The offset is compared with the segment size first, because seg - off is unsigned and would
    // wrap for a larger offset.
    if (c < 0 || s < 0 || off < 0 || static_cast<unsigned long>(off) > seg ||
        len > static_cast<__int128>(seg - off)) {
      IPC_TRCERR(ipc_tf, cU("ShmBigCreate: damaged directory. Key=%d"), key);
      return SHM_ERROR;
    }
  }
  *count = n;
  for (int i = 0; i < n; ++i) {
    long e = kDirHeader + kDirEntry * i;
    items[i] = SHM_BIG_ITEM{GetLong(base, e), GetLong(base, e + 8),
                            const_cast<char *>(base) + GetLong(base, e + 16)};
  }
  return SHM_OK;
}

}  // namespace

// Finds the first used key at or after the given one in this process's table. To walk the table,
// pass the found key plus one until SHM_NOT_EXIST comes with a found key of 0.
int ShmInfo64(int key, unsigned *found_key, unsigned long *size, void **addr, unsigned long *used,
              ZOR_UC *map, int *os_key, int *handle, int *attachments) {
  if (!GetShmAdm()) {
    IPC_TRCERR(ipc_tf, cU("ShmInfo: Nonexistent ShmAdm Table"));
    return SHM_ERROR;
  }
  int found = 0;
  for (int k = StartKey(key); k && ShmIsValid(static_cast<unsigned>(k)); k = ShmINextKey(k))
    if (ShmIAdm(k).used) {
      found = k;
      break;
    }
  *found_key = static_cast<unsigned>(found);
  if (!found) return SHM_NOT_EXIST;
  const ShmAdmSlot &adm = ShmIAdm(found);
  const ShmLocSlot &loc = ShmILoc(found);
  *size = adm.size;
  *addr = loc.ptr;
  if (used) {
    // Contents can be read only through a local address. Without one the whole size counts as used
    // and the map is all '?'. The map is filled only if the caller also asks for the used length.
    if (loc.ptr) {
      *used = UsedLength(static_cast<const unsigned char *>(loc.ptr), adm.size);
      if (map) UsageMap(static_cast<const unsigned char *>(loc.ptr), adm.size, map);
    } else {
      *used = adm.size;
      if (map) {
        for (int i = 0; i < 10; ++i) map[i] = '?';
        map[10] = 0;
      }
    }
  }
  *os_key = adm.os_key;
  *handle = adm.handle;
  *attachments = 0;
  // Returns before the system query, so attachments stays 0.
  if (loc.ptr && loc.mode < 0) return SHM_OK;  // a pool member
  unsigned long seg = 0, att = 0;
  if (IpcPShmStat(adm.handle, &seg, &att) != 0) {
    IPC_SYSERR(ipc_tf, cU("shmctl(%ld,IPC_STAT, ) Key = %d"), static_cast<long>(adm.handle), found);
    // Here the found key stays set, which tells a failed query from the end of the search.
    return SHM_NOT_EXIST;
  }
  *attachments = att > INT_MAX ? INT_MAX : static_cast<int>(att);
  return SHM_OK;
}

// The int form of ShmInfo64: sizes beyond INT_MAX are reported as INT_MAX, and a failed search
// gives size 0.
int ShmInfo(int key, unsigned *found_key, int *size, void **addr, int *used, ZOR_UC *map,
            int *os_key, int *handle, int *attachments) {
  unsigned long size64 = 0, used64 = 0;
  int rc = ShmInfo64(key, found_key, &size64, addr, used ? &used64 : nullptr, map, os_key, handle,
                     attachments);
  *size = size64 > INT_MAX ? INT_MAX : static_cast<int>(size64);
  if (used) *used = used64 > INT_MAX ? INT_MAX : static_cast<int>(used64);
  return rc;
}

// Writes the key in 4 bytes, the full size and the used length in 8 each, then the used bytes.
// Trailing zeros are left out; the full size tells how many.
int ShmDump(int key) {
  DPTRC(2, ipc_tf, cU("ShmDump( %d )\n"), key);
  if (!ShmIsValid(static_cast<unsigned>(key))) {
    IPC_TRCERR(ipc_tf, cU("ShmDump: Inv. Key=%d"), key);
    return SHM_INVALID;
  }
  GetShmAdm();
  // Nothing to write for a segment not attached here: no file at all.
  if (!ShmIAttached(key)) {
    IPC_TRCERR(ipc_tf, cU("ShmDump: Key=%d not attached"), key);
    return SHM_ERROR;
  }
  const ShmAdmSlot &adm = ShmIAdm(key);
  const unsigned char *p = static_cast<const unsigned char *>(ShmILoc(key).ptr);
  int64_t size = static_cast<int64_t>(adm.size), n = static_cast<int64_t>(UsedLength(p, adm.size));
  char path[16];
  // The whole key: keys 1 and 1001 must not share one dump file.
  std::snprintf(path, sizeof path, "D%02d.SHM", key);
  std::FILE *f = IpcPCreatePrivateFile(path);
  if (!f) {
    IPC_SYSERR(ipc_tf, cU("ShmDump: Unable to Open Dump File %s"), A7sToUcsVola(path));
    return SHM_ERROR;
  }
  int32_t k = key;
  // A cut dump (a full disk, a file-size limit) is kept for what it shows,
  // but never reported as a dump.
  const bool written = std::fwrite(&k, 4, 1, f) == 1 && std::fwrite(&size, 8, 1, f) == 1 &&
                       std::fwrite(&n, 8, 1, f) == 1 &&
                       std::fwrite(p, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  if (!written)
    IPC_TRCERR(ipc_tf, cU("ShmDump: Write to Dump File %s failed."), A7sToUcsVola(path));
  // Buffered data may reach the disk only at the close, so a failure here also means the dump is
  // incomplete.
  if (std::fclose(f) != 0) {
    IPC_TRCERR(ipc_tf, cU("ShmDump: Close to Dump File %s failed."), A7sToUcsVola(path));
    return SHM_ERROR;
  }
  return written ? SHM_OK : SHM_ERROR;
}

int ShmAlCreate(int system_number, unsigned key, int size, unsigned flag, SHM_LOC_SLOT *out) {
  if (!ForSystem(system_number, key, out)) return SHM_INVALID;
  ZOR_UC one[2];
  DPTRC(2, ipc_tf, cU("KLOM: shmux:%d: ShmAlCreate (ZorSysNr = %d, Key = %d, Size = %d, %s): in\n"),
        3884, system_number, static_cast<int>(key), size, FlagName(flag, one));
  if (ShmIsValid(key)) SlotTrace(static_cast<int>(key));
  void *addr = nullptr;
  // A negative size becomes 0, which for an existing segment means "whatever size it has".
  int rc = ShmCreate2(static_cast<int>(key), static_cast<unsigned long>(size < 0 ? 0 : size),
                      static_cast<int>(flag), &addr, 1);
  DPTRC(2, ipc_tf, cU("KLOM: shmux:%d: ShmAlCreate: ShmCreate() returned %d\n"), 3899, rc);
  if (ShmIsValid(key)) SlotTrace(static_cast<int>(key));
  // After a failed create the caller's record stays cleared.
  if (rc == SHM_OK) CopySlot(key, out);
  DPTRC(2, ipc_tf, cU("KLOM: shmux:%d: ShmAlCreate: *ShmAdmPtr updated, out\n"), 3919);
  if (ShmIsValid(key)) SlotTrace(static_cast<int>(key));
  return rc;
}

int ShmAlDelete(int system_number, unsigned key, SHM_LOC_SLOT *out) {
  if (!ForSystem(system_number, key, out)) return SHM_INVALID;
  DPTRC(2, ipc_tf, cU("KLOM: shmux:%d: ShmAlDelete(ZorSysNr = %d, Key = %d): in\n"), 3997,
        system_number, static_cast<int>(key));
  if (ShmIsValid(key)) SlotTrace(static_cast<int>(key));
  // The 1 asks for removal as well, which ShmDelete2 does only once no process is attached.
  int rc = ShmDelete2(key, 1);
  DPTRC(2, ipc_tf, cU("KLOM: shmux:%d: ShmAlDelete: ShmDelete() returned %d\n"), 4012, rc);
  if (ShmIsValid(key)) SlotTrace(static_cast<int>(key));
  // Copied whatever the result, so the record shows what the call left in the slot.
  CopySlot(key, out);
  DPTRC(2, ipc_tf, cU("KLOM: shmux:%d: ShmAlDelete: *ShmAdmPtr updated, out\n"), 4029);
  if (ShmIsValid(key)) SlotTrace(static_cast<int>(key));
  return rc;
}

// Creates a segment of several arrays behind a directory, or attaches an existing one, and fills
// the descriptors with each array's count, size and address.
int ShmBigCreate(int key, SHM_BIG_ITEM *items, int *count, unsigned flag) {
  if (!items || !count || !(flag & (SHM_CREATE | SHM_ATTACH))) return SHM_INVALID;
  // Held until the directory is written, so that another process calling this function cannot
  // attach and read it half built.
  if (SemRq(kDirSem, 1, 1) != SEM_OK) return SHM_ERROR;
  void *addr = nullptr;
  int rc = SHM_NOT_EXIST;
  bool created = false;
  if (flag & SHM_CREATE) {
    long long total = kDirHeader + static_cast<long long>(kDirEntry) * (*count < 0 ? 0 : *count);
    bool sane = *count >= 0 && total <= LONG_MAX;
    for (int i = 0; sane && i < *count; ++i) {
      items[i].ptr = nullptr;
      // Dividing avoids overflow in the check itself, and the halved limit leaves room for the 7
      // that Round8 adds.
      if (items[i].count < 0 || items[i].size < 0 ||
          (items[i].size && items[i].count > (LLONG_MAX / 2) / items[i].size)) {
        sane = false;
      } else {
        // The directory keeps every offset and the total in a long: arrays
        // that together pass it are refused rather than laid out over a
        // total that wrapped.
        const long long bytes = Round8(static_cast<long long>(items[i].count) * items[i].size);
        if (bytes > LONG_MAX - total)
          sane = false;
        else
          total += bytes;
      }
    }
    if (!sane) {
      SemRel(kDirSem, 1);
      return SHM_INVALID;
    }
    rc = ShmCreate(key, static_cast<unsigned long>(total), SHM_CREATE, &addr);
    if (rc == SHM_OK) {
      WriteDirectory(static_cast<char *>(addr), key, items, *count, static_cast<long>(total));
      created = true;
    }
  }
  // Reached without SHM_CREATE and after any failed create. Size 0 accepts the segment at the size
  // it already has.
  if (!created) rc = ShmCreate(key, 0, SHM_ATTACH, &addr);
  if (rc != SHM_OK) {
    SemRel(kDirSem, 1);
    return rc;
  }
  if (SemRel(kDirSem, 1) != SEM_OK) return SHM_ERROR;
  // The recorded size, not the computed total: an attached segment may have been laid out for
  // other arrays.
  unsigned long seg = ShmIAdm(key).size;
  if (seg < static_cast<unsigned long>(kDirHeader)) {
    IPC_TRCERR(ipc_tf, cU("ShmBigCreate: damaged directory. Key=%d"), key);
    return SHM_ERROR;
  }
  // A segment just created is read back too; this is what sets the array pointers.
  return ReadDirectory(key, static_cast<const char *>(addr), seg, items, count);
}
