// The admin layer's scratch areas when memory cannot be had: a system error
// line with the failed call's error text, and ADEHEAPOVERFLOW. The areas are
// allocated once per process, so each case runs in a fresh process whose
// malloc refuses the areas' size.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "krn/dptrc/dptrc.h"

extern "C" void *__libc_malloc(size_t n);

namespace {
std::atomic<bool> g_refuse{false};
}  // namespace

extern "C" void *malloc(size_t n) {
  if (n == static_cast<size_t>(AD_SCRATCH_SIZE) && g_refuse.load()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}

namespace {

TEST(AdMem, AreasThatCannotBeHadGiveSystemErrorLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process per case
  const std::string errtext = std::string(" \\(12: ") + strerror(ENOMEM) + "\\) \\[adxx_mt";
  EXPECT_EXIT(
      {
        tf = nullptr;  // stderr
        ct_level = 1;
        g_refuse = true;
        AD_REC rec;
        AdInitRec(&rec);
        rec.opcode = AD_TIMEINFO;
        AD_BLK_HEAD *block = nullptr;
        int len = 0;
        exit(AdWriteRec(&rec, 1, &block, &len) == ADEHEAPOVERFLOW && block == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "\\*\\*\\* ERROR => AdWriteRec: malloc 30924 bytes" + errtext);
  EXPECT_EXIT(
      {
        tf = nullptr;
        ct_level = 1;
        g_refuse = true;
        char block[AD_HEAD_SIZE] = {};
        AD_BLK_HEAD *reply = nullptr;
        int len = 0;
        exit(AdExecBlk(reinterpret_cast<AD_BLK_HEAD *>(block), AD_HEAD_SIZE, &reply, &len) ==
                     ADEHEAPOVERFLOW
                 ? 0
                 : 1);
      },
      testing::ExitedWithCode(0),
      "\\*\\*\\* ERROR => AdIExecBlkConv: malloc 30924 bytes" + errtext);
}

}  // namespace
