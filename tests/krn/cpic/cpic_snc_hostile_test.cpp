// SNC parameters of a conversation from a hostile environment: a mode that
// is out of range must be refused, not cut to a byte that turns SNC off.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicsnc.h"

namespace {

TEST(CpicSncHostile, ModeBeyondAByteIsRefusedNotTurnedOff) {
  // 256 and 512 are "3 or more"; in the byte they would be 0: SNC off,
  // the conversation's data in the clear.
  for (const char *value : {"256", "512"}) {
    SCOPED_TRACE(value);
    CONV_PROTO *entry = FreshLayerWithConv("SNCMODE1");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->snc_data->mode, CPIC_SNC_MODE_ENV);
    setenv("SNC_MODE", value, 1);
    EXPECT_EQ(STISncGetEnv(entry, 0), CM_PARAMETER_ERROR);
    EXPECT_NE(entry->snc_data->mode, 0);
    unsetenv("SNC_MODE");
  }
  FreshCpicLayer();
}

}  // namespace
