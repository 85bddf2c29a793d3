// SNC parameters of a conversation from a hostile environment: a mode that
// is out of range must be refused, not cut to a byte that turns SNC off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

// Numbers a byte (or an int) cannot hold are refused whole (769, 19) and
// leave the record as it was found, instead of wrapping into another valid
// value: 2^32 into mode 0 (SNC off), 259 into QOP 3, 257 into role 1.
TEST(CpicSncHostile, NumbersBeyondTheirRoomAreRefusedNotWrapped) {
  // Values longer than the record's 256 characters are refused whole too:
  // cut, the zeros before a 1 read as 0 (SNC off, a quality of protection
  // of 0) and a long name as the name of another partner.
  const std::string zerosThenOne = std::string(300, '0') + "1";
  const std::string longName = "p:CN=" + std::string(300, 'x');
  struct Case {
    const char *name, *value;
    int rc;
    int mode, qop, role;  // the record afterwards
  } const cases[] = {
      {"SNC_MODE", "4294967296", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_MODE", "-4294967295", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_QOP", "259", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_QOP", "-253", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_QOP", "4294967299", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_ROLE", "257", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_ROLE", "99999999999999999999999", CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_MODE", zerosThenOne.c_str(), CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_QOP", zerosThenOne.c_str(), CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_PARTNERNAME", longName.c_str(), CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_MYNAME", longName.c_str(), CM_PARAMETER_ERROR, CPIC_SNC_MODE_ENV, 0, 0},
      {"SNC_QOP", "3", CM_OK, 1, 3, 0},
      {"SNC_QOP", "255", CM_OK, 1, 255, 0},
      {"SNC_ROLE", "INITIATOR", CM_OK, 1, 0, 1},
      {"SNC_ROLE", "2", CM_OK, 1, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    CONV_PROTO *entry = FreshLayerWithConv("SNCNUMB1");
    ASSERT_NE(entry, nullptr);
    setenv("SNC_MODE", "1", 1);
    setenv("SNC_PARTNERNAME", "p:CN=peer", 1);
    setenv(c.name, c.value, 1);
    EXPECT_EQ(STISncGetEnv(entry, 0), c.rc);
    const snc_data &d = *entry->snc_data;
    EXPECT_EQ(d.mode, c.mode);
    EXPECT_EQ(d.qop, c.qop);
    EXPECT_EQ(d.role, c.role);
    EXPECT_EQ(d.partnername[0] == 0, c.rc != CM_OK);
    for (const char *name : {"SNC_MODE", "SNC_PARTNERNAME", "SNC_MYNAME", "SNC_QOP", "SNC_ROLE"})
      unsetenv(name);
  }
  FreshCpicLayer();
}

}  // namespace
