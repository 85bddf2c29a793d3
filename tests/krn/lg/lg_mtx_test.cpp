// The logon groups' mutex, made on the first locked call of the process:
// a program of its own, so that no other call has made it before.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "krn/lg/lgint.h"
#include "tests/include/uctest.h"
#include "tests/krn/ms/ms_testutil.h"

namespace {

// The trace tells of it once, on the first locked call.
TEST(LgMtx, IsMadeOnceAndSaysSo) {
  static bool first = true;
  const std::string text = mstest::Traced(2, [] {
    EXPECT_EQ(LgApplSrvInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), LGEINVAL);
  });
  EXPECT_EQ(text.find("LgIInitMtx: ThrMtxInit ok\n") != std::string::npos, first) << text;
  first = false;
}

// A locked request that threw (no memory under the JNI guard) hands the
// lock back whole: the thread's next locked call runs instead of being taken
// for a nested one.
TEST(LgMtx, ARequestThatThrewLeavesTheThreadFreeToLockAgain) {
  EXPECT_THROW(LgILocked(cU("LgTest"), []() -> int { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EQ(LgIHoldsMtx(), 0);
  EXPECT_EQ(LgILocked(cU("LgTest"), [] { return LgIHoldsMtx() == 1 ? 0 : 1; }), 0);
}

}  // namespace
