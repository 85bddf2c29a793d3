// A conversation whose send buffer cannot be allocated: the program puts
// its own malloc in front of the C library's and lets the one request of a
// send buffer's size fail while armed.
#include <errno.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "cpic_verb_testutil.h"
#include "zoruc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CPIC_NOMEM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CPIC_NOMEM_SANITIZED 1
#endif

#ifndef CPIC_NOMEM_SANITIZED
// A sanitizer brings its own allocator: there the case is skipped.
namespace {
std::atomic<bool> fail_send_buf{false};
}  // namespace

extern "C" void *__libc_malloc(size_t size);
extern "C" void *malloc(size_t size) {
  if (size == static_cast<size_t>(CPIC_SEND_BUF_SIZE) &&
      fail_send_buf.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
#endif

namespace {

using NoMem = VerbConv;

TEST_F(NoMem, ASendWithoutItsBufferNamesTheSizeAndTheCall) {
#ifdef CPIC_NOMEM_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
  ASSERT_EQ(e->send_buf, nullptr);
  e->buffer_state = CPIC_BUFFER_DISABLED;
  fail_send_buf = true;
  const int result = Send(4);
  fail_send_buf = false;
  EXPECT_EQ(result, CM_RESOURCE_FAILURE_NO_RETRY);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "no memory available (34548 bytes)");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_SYSCALL)), "malloc");
  EXPECT_EQ(atoiUc(ErrGetFld(ERR_FLD_ERRNO)), ENOMEM);
  EXPECT_TRUE(script.written.empty());
#endif
}

}  // namespace
