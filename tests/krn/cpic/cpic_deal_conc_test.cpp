// Conversations accepted on one registration end on their own threads
// while the listening thread reads the registration: every write to the
// registration is made under the table lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/gw/gwname.h"

namespace {

int QuietRead(NI_HDL, ZOR_RAW *, int, int, int *got, int) {
  *got = 0;
  return NIETIMEOUT;
}
int OkWrite(NI_HDL, const ZOR_RAW *, int length, int, int *written, int) {
  *written = length;
  return 0;
}

TEST(DealConc, AcceptedConversationsEndWhileTheListenerReadsTheirRegistration) {
  FreshCpicLayer();
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CONV_PROTO *reg = TakeConv(Id("REG00001"));
  ASSERT_NE(reg, nullptr);
  reg->is_registration = 1;
  reg->reg_state = REG_RUNNING;
  constexpr int kThreads = 8;
  std::atomic<int> done{0};
  std::thread listener([&] {
    int seen = 0;
    while (done.load() < kThreads) {
      std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
      seen += reg->reg_state;
      if (reg->reg_state == REG_INIT) reg->reg_state = REG_RUNNING;
    }
    EXPECT_GT(seen, 0);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        CONV_PROTO *e = TakeConv(Id(100 * t + i));
        ASSERT_NE(e, nullptr);
        e->read_fn = QuietRead;
        e->write_fn = OkWrite;
        e->read_hdl = e->write_hdl = 7;
        e->reg_state = REG_RUNNING;
        e->reg_hook = reg->conv_idx;
        EXPECT_EQ(STIDEAL(e), CM_OK);
      }
      done.fetch_add(1);
    });
  for (std::thread &t : threads) t.join();
  listener.join();
  CpicProExit();
}

}  // namespace
