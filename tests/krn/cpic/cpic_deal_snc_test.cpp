// The end of a conversation with SNC on, against the throw-away Kerberos
// realm: the session ends with the conversation, whose slot is freed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "../snc/snc_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicsnc.h"

namespace {

TEST(DealSnc, TheSessionEndsWithTheConversation) {
  FreshCpicLayer();
  for (const char *name :
       {"SNC_MODE", "SNC_PARTNERNAME", "SNC_MYNAME", "SNC_QOP", "SNC_ROLE", "SNC_LIB"})
    unsetenv(name);
  int rc = 0;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  CONV_PROTO *client = nullptr, *server = nullptr;
  ASSERT_TRUE(SncConversationPair("SNCDEAL1", "SNCDEAL2", &client, &server));
  for (CONV_PROTO *e : {client, server}) {
    ASSERT_EQ(e->snc_state, CPIC_SNC_ON);
    errno = EPIPE;
    EXPECT_EQ(STIDEAL(e), CM_OK);  // no connection: nothing to drain
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(e->snc_hdl, nullptr);
    EXPECT_EQ(e->snc_state, CPIC_SNC_OFF);
    EXPECT_EQ(e->in_use.load(), 0);
  }
  CpicProExit();
}

}  // namespace
