/*
 * Lets a test make one chosen allocation fail: both wrappers ask a shared check against a
 * per-thread byte count before they go on to the real allocator.
 */
#include "ni_allocfail.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

namespace {
thread_local size_t t_failBytes = 0;

bool Refused(size_t bytes) {
  if (t_failBytes == 0 || bytes != t_failBytes) return false;
  // Disarms before reporting the match, so later requests of that size succeed.
  t_failBytes = 0;
  return true;
}
}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  return Refused(size) ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
  // A product that wraps is the real calloc's to refuse.
  if (size != 0 && count <= static_cast<size_t>(-1) / size && Refused(count * size)) return nullptr;
  return __real_calloc(count, size);
}

namespace nitest {
void FailNextAlloc(size_t bytes) { t_failBytes = bytes; }
bool AllocFailPending() { return t_failBytes != 0; }
}  // namespace nitest
