// The converter thread memory: one per thread under the key h_rscp_thr_key,
// with a shared emergency memory for threads whose key or heap fails.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/thr/thr.h"

THR_KEY h_rscp_thr_key = THR_KEY_NONE;
std::atomic<unsigned long> rscpmctec_thread_error_count{0};
rscpThrMem_t h_rscpmc5_emergency_buffer;
std::atomic<unsigned> rscp_thr_key_generation{1};

namespace {

constinit rscpKeyOnce threadKey(&h_rscp_thr_key, rscpdtm__drop_thread_memory);

rscpThrMem_t *Emergency(const char *why) {
  rscpmctec_thread_error_count.fetch_add(1, std::memory_order_relaxed);
  fprintf(stderr, "%s\n", why);
  return &h_rscpmc5_emergency_buffer;
}

// The thread's hot record (rscpmr.h). It keeps the thread's memory as its
// key holds it for the calls that follow (a reach of the key costs a short
// call three calls deep): valid while the key has not been deleted since
// (generation), and cleared when the memory is dropped on this thread.
thread_local rscpThreadHot tHot;

// Serialises key creation against the deletion at unload.
std::mutex &KeyMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool rscpKeyOnce::Ready() {
  if (ready_.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> g(KeyMutex());
  if (ready_.load(std::memory_order_relaxed)) return true;
  unsigned rc = ThrKeyGet(key_, destructor_);
  if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) return false;
  ready_.store(true, std::memory_order_release);
  return true;
}

unsigned rscpKeyOnce::Delete(void (*free_value)(void *)) {
  std::lock_guard<std::mutex> g(KeyMutex());
  if (ready_.load(std::memory_order_relaxed)) {
    void *value = ThrKeyVarGet(key_);
    if (value != nullptr) {
      free_value(value);
      ThrKeyVarSet(key_, nullptr);
    }
  }
  ready_.store(false, std::memory_order_release);
  return ThrKeyDel(key_);
}

rscpThrMem_t *rscpPeekThreadMem() { return static_cast<rscpThrMem_t *>(threadKey.Value()); }

// Out of line: one call reaches the record, whose address the caller keeps.
__attribute__((noinline)) rscpThreadHot *rscpThreadHotGet() { return &tHot; }

rscpThrMem_t *rscpgtm__get_thread_mem() {
  rscpThreadHot &cached = tHot;
  const unsigned generation = rscp_thr_key_generation.load(std::memory_order_acquire);
  if (cached.mem != nullptr && cached.memGeneration == generation) return cached.mem;
  if (!threadKey.Ready()) return Emergency("rscpmc5: ThrKeyGet failed");
  auto *mem = static_cast<rscpThrMem_t *>(ThrKeyVarGet(&h_rscp_thr_key));
  if (mem != nullptr) {
    cached.mem = mem;
    cached.memGeneration = generation;
    return mem;
  }
  // Out of heap the layer used to end the process; the emergency memory
  // keeps the Java thread converting.
  mem = static_cast<rscpThrMem_t *>(calloc(1, sizeof(rscpThrMem_t)));
  if (mem == nullptr) return Emergency("rscpmc5: cannot allocate thread memory");
  if (ThrKeyVarSet(&h_rscp_thr_key, mem) != THR_ERR_OK) {
    free(mem);
    return Emergency("rscpmc5: ThrKeyVarSet failed");
  }
  // Blank character fields of every entry, so that a report of a fresh
  // record shows no stray NULs and no impromptu start.
  mem->err.count = RSCPE_MAX_ENTRIES;
  rscpcei_clear_error_info(&mem->err);
  cached.mem = mem;
  cached.memGeneration = generation;
  return mem;
}

// Runs on the thread whose memory it is (its end, or the key's deletion).
void rscpdtm__drop_thread_memory(void *mem) {
  if (tHot.mem == mem) tHot.mem = nullptr;
  if (mem != nullptr && mem != &h_rscpmc5_emergency_buffer) free(mem);
}

unsigned rscp_rfcpro_exit() {
  rscprk__reader_key_exit();
  const unsigned rc = threadKey.Delete(rscpdtm__drop_thread_memory);
  // Other threads' memories are no longer the key's.
  rscp_thr_key_generation.fetch_add(1, std::memory_order_acq_rel);
  return rc;
}
