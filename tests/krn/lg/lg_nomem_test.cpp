// A group whose message-server host cannot be copied into the cache: the
// program puts its own malloc in front of the C library's and fails the
// requests of the host copy's size while armed.
#include <errno.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/krn/lg/lg_testutil.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define LG_NOMEM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LG_NOMEM_SANITIZED 1
#endif

#ifndef LG_NOMEM_SANITIZED
// A sanitizer brings its own allocator: there the case is skipped.
namespace {
std::atomic<size_t> fail_size{0};
}  // namespace

extern "C" void *__libc_malloc(size_t size);
extern "C" void *malloc(size_t size) {
  if (size != 0 && size == fail_size.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
#endif

namespace {

using LgNoMem = lgtest::LgTest;

TEST_F(LgNoMem, AFailedHostCopyRecordsTheSystemsErrorText) {
#ifdef LG_NOMEM_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
  Ok("group G 2 10.0.0.2 3202 753 0 0 0 0");
  // The loopback address in a long form, so that the copy's size is one
  // that no other allocation of the look-up asks for; attached before, the
  // look-up itself copies the host only into its cache slot.
  const ZOR_UC *host = cU("0000:0000:0000:0000:0000:ffff:7f00:0001");
  ASSERT_EQ(LgAttach(host, ms_.Service()), 0);
  ZOR_UC addr[46];
  uint16_t port = 0;
  unsigned char lb = 0;
  fail_size = (strlenUc(host) + 1) * sizeof(ZOR_UC);
  const int rc =
      LgGroupSec(host, ms_.Service(), cU("G"), addr, 46, &port, nullptr, 0, &lb, nullptr, 0);
  fail_size = 0;
  EXPECT_EQ(rc, LGENOMEM);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)),
            "out of memory (strdupU 40 bytes failed (" + std::string(strerror(ENOMEM)) + "))");
  LgDetach();
#endif
}

}  // namespace
