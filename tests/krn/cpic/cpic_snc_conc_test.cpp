// The first SNC use of a client and a server conversation on two threads at
// once: SNC starts once and both sessions work.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "../snc/snc_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicsnc.h"

namespace {

TEST(CpicSncThreads, FirstUseOnTwoThreadsStartsSncOnce) {
  FreshCpicLayer();
  // SNC ended here behind the layer's back: the layer must start it anew
  // (an earlier run of this test left it started).
  SncForget();
  STISncReset();
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  int rc = 0;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  ASSERT_FALSE(STISncInitialized());
  CONV_PROTO *client = TakeConv(Id("THRCLI"));
  CONV_PROTO *server = TakeConv(Id("THRSRV"));
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);
  SetName(client->snc_data->partnername, "p:zorsrv/host1@ZOR.TEST");
  std::latch go(2);
  int clientRc = -1, serverRc = -1;
  std::thread a([&] {
    go.arrive_and_wait();
    clientRc = STISncInit(client, 1);
  });
  std::thread b([&] {
    go.arrive_and_wait();
    serverRc = STISncInit(server, 2);
  });
  a.join();
  b.join();
  EXPECT_EQ(clientRc, CM_OK);
  EXPECT_EQ(serverRc, CM_OK);
  EXPECT_TRUE(STISncInitialized());
  std::string got;
  ASSERT_TRUE(Relay(client->snc_hdl, server->snc_hdl, "both threads", &got));
  EXPECT_EQ(got, "both threads");
  SncSessionDone(&client->snc_hdl);
  SncSessionDone(&server->snc_hdl);
}

}  // namespace
