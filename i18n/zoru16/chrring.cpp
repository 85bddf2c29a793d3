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

// Read without a lock by every thread while one of them creates it; set
// back to -1 when the key is deleted at unload.
THR_KEY thr_key = THR_KEY_NONE;

// Stands in for the thread's ring while the thread-key machinery fails or
// the ring cannot be allocated. It is the thread's own, as the key's ring
// is: a ring shared by several threads would hand one thread's live result
// to another, which overwrites it.
// Kept trivially destructible: a thread-local destructor would be
// registered by the unloading thread itself (rscpuc_ring_exit) and run at
// its exit, after the library is gone. Its buffers are freed at unload;
// a thread that ends while the key machinery is broken leaves them.
thread_local Ring t_own;

void RingFree(Ring *ring) {
  for (RingSlot &s : ring->slot) {
    if (s.size > 0) std::free(s.buf);
    s = {};
  }
}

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

Ring *ThreadRing() {
  if (std::atomic_ref<THR_KEY>(thr_key).load(std::memory_order_acquire) == THR_KEY_NONE) {
    unsigned rc = ThrKeyGet(&thr_key, RingDestroy);
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) {
      Complain("rscpsc2: ThrKeyGet failed\n");
      return &t_own;
    }
  }
  Ring *ring = static_cast<Ring *>(ThrKeyVarGet(&thr_key));
  if (ring != nullptr) return ring;
  ring = static_cast<Ring *>(std::malloc(sizeof(Ring)));
  if (ring == nullptr) {
    Complain("rscpsc2: no memory for the scratch ring\n");
    return &t_own;
  }
  std::memset(ring, 0, sizeof(Ring));
  if (ThrKeyVarSet(&thr_key, ring) != THR_ERR_OK) {
    Complain("rscpsc2: ThrKeyVarSet failed\n");
    std::free(ring);
    return &t_own;
  }
  return ring;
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
  void *b = TakeSlot(ThreadRing(), need);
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

void rscpuc_ring_exit(void) {
  if (std::atomic_ref<THR_KEY>(thr_key).load(std::memory_order_acquire) != THR_KEY_NONE) {
    void *own = ThrKeyVarGet(&thr_key);
    ThrKeyVarSet(&thr_key, nullptr);
    RingDestroy(own);
    ThrKeyDel(&thr_key);
  }
  RingFree(&t_own);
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
