// A refused allocation for the paths that handle one: the program puts its
// own malloc in front of the C library's, and while a size is armed every
// request of exactly that size fails with ENOMEM. A sanitizer brings its
// own allocator: there ZOR_MALLOC_FAIL_SANITIZED is defined, nothing is
// replaced and the cases skip. Include it in one source of a program only.
#pragma once

#include <errno.h>

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZOR_MALLOC_FAIL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOR_MALLOC_FAIL_SANITIZED 1
#endif

#ifndef ZOR_MALLOC_FAIL_SANITIZED
namespace zortest {
// The size whose requests fail; 0 for none.
inline std::atomic<size_t> g_mallocFailSize{0};
}  // namespace zortest

extern "C" void *__libc_malloc(size_t size);
extern "C" void *malloc(size_t size) {
  if (size != 0 && size == zortest::g_mallocFailSize.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
#endif
