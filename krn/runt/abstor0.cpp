// The storage manager: blocks with a header and a guard byte in one list,
// counters and maxima, and an allocator a host may install.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/runt/runt.h"

// Hands out heap blocks laid out as header, data and guard byte, and keeps the live ones in a
// doubly linked list that starts at the newest, lastblock. rstg_get builds and links a block;
// rstg_realloc and a single rstg_free look the address up in that list, then check its marks, and
// report through zf_rabax when either test fails. The list, the allocator and these counters
// change under one lock, which new code must take too.
long abs0_Blocks, abs0_Bytes, abs0_MaxBlocks, abs0_MaxBytes;

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/runt/abstor0.cpp#1 $ ZOR");

constexpr uint32_t kLive = 0x5A494641;   // "ZIFA"
constexpr uint32_t kFreed = 0x5A494F41;  // "ZIOA"
constexpr ZOR_RAW kGuard = 0xFF;
// With the 40-byte header of a usual 64-bit build, the largest request totals 4294967254 + 40 + 1
// = 4294967295, which still fits 32 bits.
constexpr size_t kMaxLength = 4294967254u;
constexpr int kModeOne = 254;
constexpr int kModeAll = 255;

// Lies directly before the data, so stepping back one Header from the caller's pointer finds it.
// No length is stored: guard points just past the data and so encodes it.
struct Header {
  uint32_t eyecatcher;
  uint32_t area;
  uint32_t cls;
  ZOR_RAW *guard;
  Header *older;
  Header *newer;
};

// Serialises the list, the counters and the allocator. Recursive, because
// freeing a class walks the list and frees under the same lock. A static
// object: it exists before the first call, so nothing has to create it.
std::recursive_mutex lock;
Header *lastblock = nullptr;
RSTG_ALLOC_F allocator = nullptr;

ZOR_RAW *Data(Header *h) { return reinterpret_cast<ZOR_RAW *>(h + 1); }
Header *HeaderOf(void *data) { return static_cast<Header *>(data) - 1; }
long Length(Header *h) { return static_cast<long>(h->guard - Data(h)); }

// Compares addresses without reading h, so even a foreign pointer can be tested. The walk makes a
// single free or resize linear in the number of live blocks.
bool InList(const Header *h) {
  for (Header *b = lastblock; b != nullptr; b = b->older)
    if (b == h) return true;
  return false;
}

// The eyecatcher is tested first: if the header is overwritten, the guard pointer may be garbage
// and must not be followed.
bool Intact(Header *h) { return h->eyecatcher == kLive && *h->guard == kGuard; }

// A block does not record its allocator; the one installed now receives it. Install an allocator
// before the first block is taken.
void Release(void *p) {
  if (allocator != nullptr)
    allocator(p, 0);
  else
    free(p);
}

void RaiseMax() {
  if (abs0_Blocks > abs0_MaxBlocks) abs0_MaxBlocks = abs0_Blocks;
  if (abs0_Bytes > abs0_MaxBytes) abs0_MaxBytes = abs0_Bytes;
}

// A runtime error about block h: header address, eyecatcher and guard byte
// (65535 when the eyecatcher is wrong, since the guard pointer is then not
// to be trusted). A block not in the list is not read at all.
void BadBlock(const ZOR_UC *function, const ZOR_UC *error, int line, Header *h, bool listed) {
  bool eye = listed && h->eyecatcher == kLive;
  // Set before zf_rabax, which passes the variables to the exit hook and then frees them.
  zf_rx_var_fmt(1, cU("%p"), static_cast<void *>(h));
  zf_rx_var_fmt(2, cU("%ul"), listed ? h->eyecatcher : 0u);
  zf_rx_var_fmt(3, cU("%u"), eye ? static_cast<unsigned>(*h->guard) : 65535u);
  zf_rabax(function, error, line, kWhat, 0);
}

void Unlink(Header *h) {
  if (h->newer != nullptr) h->newer->older = h->older;
  if (h->older != nullptr) h->older->newer = h->newer;
  if (lastblock == h) lastblock = h->older;
  --abs0_Blocks;
  // Length needs the header's guard pointer, so it is taken before Release.
  abs0_Bytes -= Length(h);
  h->eyecatcher = kFreed;
  Release(h);
}

bool TooMuch(size_t length, int line) {
  if (length <= kMaxLength) return false;
  zf_rx_var_fmt(1, cU("%ld"), static_cast<long>(length));
  zf_rabax(cU("rstg_get"), cU("RSTG_GET_TOO_MUCH"), line, kWhat, 0);
  return true;
}

}  // namespace

int rstg_init() { return 0; }
void rstg_exit_process() {}

void *rstg_get(int area, int cls, const ZOR_UC *, size_t length, int fill, int) {
  if (TooMuch(length, 184) || length == 0) return nullptr;
  RSTG_ALLOC_F alloc;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    alloc = allocator;
  }
  size_t total = sizeof(Header) + length + 1;
  auto *h = static_cast<Header *>(alloc != nullptr ? alloc(nullptr, total) : malloc(total));
  if (h == nullptr) return nullptr;
  h->older = nullptr;
  h->newer = nullptr;
  h->eyecatcher = kLive;
  h->cls = static_cast<uint32_t>(cls);
  h->area = static_cast<uint32_t>(area);
  h->guard = Data(h) + length;
  *h->guard = kGuard;
  {
    // Linked only when header and guard are complete; otherwise rstg_defect on another thread
    // could report a block still being built.
    std::lock_guard<std::recursive_mutex> g(lock);
    h->older = lastblock;
    if (lastblock != nullptr) lastblock->newer = h;
    lastblock = h;
    ++abs0_Blocks;
    abs0_Bytes += static_cast<long>(length);
    RaiseMax();
  }
  if (fill != 222) memset(Data(h), fill, length);
  return Data(h);
}

void *rstg_realloc(int, void *block, int, size_t length, int fill, int) {
  if (TooMuch(length, 277)) return nullptr;
  std::lock_guard<std::recursive_mutex> g(lock);
  Header *h = block != nullptr ? HeaderOf(block) : nullptr;
  bool listed = h != nullptr && InList(h);
  if (!listed || !Intact(h)) {
    BadBlock(cU("rstg_realloc"), cU("RSTG_REALLOC_ILLEGAL_ADDRESS"), 296, h, listed);
    return nullptr;
  }
  // Read before the resize, after which h may be gone. Growing from 10 to 25 bytes fills offsets
  // 10 to 24, the first being the old guard byte.
  long old = Length(h);
  size_t total = sizeof(Header) + length + 1;
  auto *moved =
      static_cast<Header *>(allocator != nullptr ? allocator(h, total) : realloc(h, total));
  if (moved == nullptr) return nullptr;
  if (static_cast<long>(length) > old && fill != 222)
    memset(Data(moved) + old, fill, length - static_cast<size_t>(old));
  // The block may have moved while its neighbours still point to the old address; the copied guard
  // pointer is stale as well.
  if (moved->newer != nullptr) moved->newer->older = moved;
  if (moved->older != nullptr) moved->older->newer = moved;
  if (lastblock == h) lastblock = moved;
  moved->guard = Data(moved) + length;
  *moved->guard = kGuard;
  abs0_Bytes += static_cast<long>(length) - old;
  RaiseMax();
  return Data(moved);
}

void *rstg_free(int area, void *block, int mode, int) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (mode == kModeOne) {
    Header *h = block != nullptr ? HeaderOf(block) : nullptr;
    bool listed = h != nullptr && InList(h);
    if (listed && Intact(h))
      Unlink(h);
    else
      BadBlock(cU("rstg_free"), cU("RSTG_FREE_ILLEGAL_ADDRESS"), 444, h, listed);
    return nullptr;
  }
  for (Header *h = lastblock; h != nullptr;) {
    Header *older = h->older;
    // Links of a damaged header cannot be relied on, so the walk ends here; blocks already freed
    // stay freed.
    if (!Intact(h)) {
      BadBlock(cU("delst"), cU("RSTG_FREE_DESTROYED"), 374, h, true);
      break;
    }
    // Areas match by bits: a block of area 4 is freed for area 6 (4 & 6 = 4) but not for area 2.
    if ((mode == kModeAll || h->cls == static_cast<uint32_t>(mode)) &&
        (h->area & static_cast<uint32_t>(area)) != 0)
      Unlink(h);
    h = older;
  }
  return nullptr;
}

int rstg_defect() {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (Header *h = lastblock; h != nullptr; h = h->older)
    if (!Intact(h)) return -1;
  return 0;
}

int rstg_get_stats(long *blocks, long *bytes, long *max_blocks, long *max_bytes) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (blocks != nullptr) *blocks = abs0_Blocks;
  if (bytes != nullptr) *bytes = abs0_Bytes;
  if (max_blocks != nullptr) *max_blocks = abs0_MaxBlocks;
  if (max_bytes != nullptr) *max_bytes = abs0_MaxBytes;
  return 0;
}

void rstg_set_alloc_f(RSTG_ALLOC_F alloc) {
  std::lock_guard<std::recursive_mutex> g(lock);
  allocator = alloc;
}

void *zf_storfree(void *block, int mode) { return rstg_free(4, block, mode, 0); }

void *zf_resize(void *block, int, int, const ZOR_UC *name, size_t length, int fill) {
  // Null means a first allocation here, whereas rstg_realloc would report it as an illegal
  // address.
  if (block == nullptr) return rstg_get(4, 248, name, length, fill, 0);
  return rstg_realloc(0, block, 0, length, fill, 0);
}

void *zf_resize_memset(int, void *block, size_t old_length, size_t length, int fill,
                       const ZOR_UC *name) {
  // 222 suppresses the fill in the resize, because the fill below starts at the caller's
  // old_length, not at the length the header gives.
  ZOR_RAW *p = static_cast<ZOR_RAW *>(zf_resize(block, 0, 0, name, length, 222));
  if (p != nullptr && length > old_length) memset(p + old_length, fill, length - old_length);
  return p;
}
