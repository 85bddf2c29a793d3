// A group whose message-server host cannot be copied into the cache: the
// program puts its own malloc in front of the C library's and fails the
// requests of the host copy's size while armed.
#include <errno.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/krn/lg/lg_testutil.h"

#include "tests/lib/malloc_fail.h"

namespace {

using LgNoMem = lgtest::LgTest;

TEST_F(LgNoMem, AFailedHostCopyRecordsTheSystemsErrorText) {
#ifdef ZOR_MALLOC_FAIL_SANITIZED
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
  zortest::g_mallocFailSize = (strlenUc(host) + 1) * sizeof(ZOR_UC);
  const int rc =
      LgGroupSec(host, ms_.Service(), cU("G"), addr, 46, &port, nullptr, 0, &lb, nullptr, 0);
  zortest::g_mallocFailSize = 0;
  EXPECT_EQ(rc, LGENOMEM);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)),
            "out of memory (strdupU 40 bytes failed (" + std::string(strerror(ENOMEM)) + "))");
  EXPECT_EQ(LgDetach(), 0);
#endif
}

}  // namespace
