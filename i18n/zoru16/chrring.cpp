// The per-thread scratch ring and the Vola conversions (see chrprim.h).
//
// A Vola result must outlive the call without being owned by the caller, so
// each thread keeps 40 buffers that are handed out in turn and only grow:
// after warm-up a thread converts without allocating.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/chrint.h"
#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/strrfb.h"
#include "krn/thr/thr.h"
#include "zorresult.h"

std::atomic<unsigned long> rscpuce_thread_error_count{0};

namespace {

constexpr int kRingSlots = 40;

struct RingSlot {
  void *buf;  // owned; malloc'ed when size > 0
  int size;   // bytes of buf
};

struct Ring {
  RingSlot slot[kRingSlots];
  int next;  // slot the next request takes
};

void RingFree(Ring *ring) {
  for (RingSlot &s : ring->slot) {
    if (s.size > 0) std::free(s.buf);
    s = {};
  }
}

// A ring in a result slot, whose buffers go with the slot at the library's
// unload.
struct SlotRing {
  Ring ring{};
  SlotRing() = default;
  SlotRing(const SlotRing &) = delete;
  SlotRing &operator=(const SlotRing &) = delete;
  ~SlotRing() { RingFree(&ring); }
};

// The calling thread's ring, in a result slot: a buffer handed out stays
// readable after its thread ended, until a later thread takes the slot
// over (a ring freed at the thread's end, or thread storage, pulled a
// result from a caller that still held it). A ring is never shared by two
// live threads, which would hand one thread's live result to another.
ZorLasting<ZorResultStore<SlotRing>> gRing;

// The ring of a thread that can have no slot: no memory for one, or a call
// from the thread's own end (a trace line of a thread-key destructor) after
// its slots went back. Kept under the thread key, whose destructor frees it
// when the thread's end is over: what it hands out is read within that end.
// Read without a lock by every thread while one of them creates it.
THR_KEY thr_key = THR_KEY_NONE;

void RingDestroy(void *value) {
  Ring *ring = static_cast<Ring *>(value);
  if (ring == nullptr) return;
  RingFree(ring);
  std::free(ring);
}

void Complain(const char *line) {
  rscpuce_thread_error_count.fetch_add(1, std::memory_order_relaxed);
  StrErrReport(line);
}

Ring *KeyRing() {
  if (std::atomic_ref<THR_KEY>(thr_key).load(std::memory_order_acquire) == THR_KEY_NONE) {
    unsigned rc = ThrKeyGet(&thr_key, RingDestroy);
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) {
      Complain("rscpsc2: ThrKeyGet failed\n");
      return nullptr;
    }
  }
  Ring *ring = static_cast<Ring *>(ThrKeyVarGet(&thr_key));
  if (ring != nullptr) return ring;
  ring = static_cast<Ring *>(std::calloc(1, sizeof(Ring)));
  if (ring == nullptr) return nullptr;
  if (ThrKeyVarSet(&thr_key, ring) != THR_ERR_OK) {
    Complain("rscpsc2: ThrKeyVarSet failed\n");
    std::free(ring);
    return nullptr;
  }
  return ring;
}

Ring *ThreadRing() {
  if (SlotRing *mine = gRing.value.MineOrNull()) return &mine->ring;
  return KeyRing();
}

// Take the ring's next slot and make it hold at least need bytes.
// Returns null when the buffer cannot be grown.
void *TakeSlot(Ring *ring, size_t need) {
  RingSlot &s = ring->slot[ring->next];
  ring->next = ring->next + 1 == kRingSlots ? 0 : ring->next + 1;
  if (static_cast<size_t>(s.size) < need) {
    if (s.size > 0) std::free(s.buf);
    s.buf = nullptr;
    s.size = 0;
    if (need > static_cast<size_t>(INT_MAX)) return nullptr;
    void *b = std::malloc(need);
    if (b == nullptr) return nullptr;
    s.buf = b;
    s.size = static_cast<int>(need);
  }
  return s.buf;
}

}  // namespace

// A scratch buffer has no failure result and its callers write the whole
// size they asked for: a smaller or a shared area would be overrun or hand
// them another thread's bytes. Without memory for it the process stops,
// after saying why.
void *ChrScratch(size_t need, size_t *cap) {
  if (need == 0) need = 1;
  Ring *ring = ThreadRing();
  if (ring == nullptr) {
    Complain("rscpsc2: no memory for the scratch ring\n");
    std::abort();
  }
  void *b = TakeSlot(ring, need);
  if (b == nullptr) {
    char line[96];
    std::snprintf(line, sizeof line, "rscpsc2: no memory for a scratch buffer of %zu bytes\n",
                  need);
    StrErrReport(line);
    std::abort();
  }
  *cap = need;
  return b;
}

// The rings in result slots go with the stores' release
// (ZorResultStoresRelease), the last step of the unload.
void rscpuc_ring_exit(void) {
  if (std::atomic_ref<THR_KEY>(thr_key).load(std::memory_order_acquire) != THR_KEY_NONE) {
    void *own = ThrKeyVarGet(&thr_key);
    ThrKeyVarSet(&thr_key, nullptr);
    RingDestroy(own);
    ThrKeyDel(&thr_key);
  }
}

void *rscpuc_next_buff(int size) {
  size_t cap = 0;
  return ChrScratch(size > 0 ? static_cast<size_t>(size) : 1, &cap);
}

// ---------------------------------------------------------------- Vola forms

namespace {

// A scratch buffer for n converted bytes and a terminator.
template <class Out>
Out *VolaBuffer(size_t *n) {
  size_t cap = 0;
  Out *b = static_cast<Out *>(ChrScratch((*n + 1) * sizeof(Out), &cap));
  b[*n] = 0;
  return b;
}

inline size_t Count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }
inline size_t Len(const char *s) { return std::strlen(s); }
inline size_t Len(const ZOR_RAW *s) { return std::strlen(reinterpret_cast<const char *>(s)); }
#if ZOR_UC_WIDTH == 16
inline size_t Len(const ZOR_UC *s) { return std::char_traits<ZOR_UC>::length(s); }
#endif

}  // namespace

char *UcnToA7nVola(const ZOR_UC *src, int n) {
  size_t k = Count(n);
  char *b = VolaBuffer<char>(&k);
  UcnToA7n(b, src, static_cast<int>(k));
  return b;
}

char *UcsToA7sVola(const ZOR_UC *src) {
  size_t k = Len(src);
  char *b = VolaBuffer<char>(&k);
  UcnToA7n(b, src, static_cast<int>(k));
  return b;
}

ZOR_UC *A7nToUcnVola(const char *src, int n) {
  size_t k = Count(n);
  ZOR_UC *b = VolaBuffer<ZOR_UC>(&k);
  A7nToUcn(b, src, static_cast<int>(k));
  return b;
}

ZOR_UC *A7sToUcsVola(const char *src) {
  size_t k = Len(src);
  ZOR_UC *b = VolaBuffer<ZOR_UC>(&k);
  A7nToUcn(b, src, static_cast<int>(k));
  return b;
}

char *UcsToB7sVola(const ZOR_UC *src) {
  size_t k = Len(src);
  char *b = VolaBuffer<char>(&k);
  UcnToB7n(b, src, static_cast<int>(k));
  return b;
}

ZOR_RAW *A7nToE8nVola(const char *src, int n) {
  size_t k = Count(n);
  ZOR_RAW *b = VolaBuffer<ZOR_RAW>(&k);
  if (k > 0) std::memcpy(b, src, k);
  A7nToE8nInPlace(b, static_cast<int>(k));
  return b;
}

ZOR_RAW *A7sToE8sVola(const char *src) {
  size_t k = Len(src);
  ZOR_RAW *b = VolaBuffer<ZOR_RAW>(&k);
  if (k > 0) std::memcpy(b, src, k);
  A7nToE8nInPlace(b, static_cast<int>(k));
  return b;
}

char *E8nToA7nVola(const ZOR_RAW *src, int n) {
  size_t k = Count(n);
  char *b = VolaBuffer<char>(&k);
  if (k > 0) std::memcpy(b, src, k);
  E8nToA7nInPlace(b, static_cast<int>(k));
  return b;
}

char *E8sToA7sVola(const ZOR_RAW *src) {
  size_t k = Len(src);
  char *b = VolaBuffer<char>(&k);
  if (k > 0) std::memcpy(b, src, k);
  E8nToA7nInPlace(b, static_cast<int>(k));
  return b;
}

ZOR_RAW *UcnToE8nVola(const ZOR_UC *src, int n) {
  size_t k = Count(n);
  ZOR_RAW *b = VolaBuffer<ZOR_RAW>(&k);
  UcnToE8n(b, src, static_cast<int>(k));
  return b;
}

ZOR_RAW *UcsToE8sVola(const ZOR_UC *src) {
  size_t k = Len(src);
  ZOR_RAW *b = VolaBuffer<ZOR_RAW>(&k);
  UcnToE8n(b, src, static_cast<int>(k));
  return b;
}

ZOR_UC *E8nToUcnVola(const ZOR_RAW *src, int n) {
  size_t k = Count(n);
  ZOR_UC *b = VolaBuffer<ZOR_UC>(&k);
  E8nToUcn(b, src, static_cast<int>(k));
  return b;
}

ZOR_UC *E8sToUcsVola(const ZOR_RAW *src) {
  size_t k = Len(src);
  ZOR_UC *b = VolaBuffer<ZOR_UC>(&k);
  E8nToUcn(b, src, static_cast<int>(k));
  return b;
}
