// The listening thread waits, carries out requests and pings waiting
// registrations while other threads send it requests, change their
// registration's state and take and free conversations: the fields one
// thread reads of another's entry change under the table lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicsel.h"
#include "krn/gw/gwname.h"

namespace {

TEST(SelConc, RequestsAndPingRoundsWhileTheListenerWaits) {
  FreshCpicLayer();
  ASSERT_EQ(NiInit(), 0);
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  ASSERT_EQ(STIInitSelSet(&rc), CM_OK);
  constexpr int kThreads = 4;
  std::vector<CONV_PROTO *> regs;
  for (int t = 0; t < kThreads; ++t) {
    CONV_PROTO *r = TakeConv(Id(9000 + t));
    ASSERT_NE(r, nullptr);
    uint16_t port = 0;
    NI_HDL h = NI_INVALID_HDL;
    ASSERT_EQ(NiServerHandleForPort(&port, &h), 0);
    r->read_hdl = r->write_hdl = h;
    r->is_registration = 1;
    r->ping_on = 1;
    r->ping_period = 0;  // every round pings (a listen handle refuses it)
    r->gw_caps = GW_ACCEPT_NIPING;
    regs.push_back(r);
  }
  std::atomic<int> done{0};
  std::thread listener([&] {
    while (done.load() < kThreads) {
      ZOR_CMLISTEN(5, nullptr);
      NI_HDL h = -1;
      do {
        ASSERT_EQ(ZOR_CMGETNEXTHDL(&h, nullptr, nullptr), CM_OK);
      } while (h != -1);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CONV_PROTO *r = regs[static_cast<size_t>(t)];
      int value = t;
      for (int i = 0; i < 40; ++i) {
        {
          std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
          r->reg_state = i % 2 ? REG_WAITING : REG_INIT;
        }
        EXPECT_EQ(STISelSet(r, r->read_hdl, NI_READ, &value), 0);
        EXPECT_EQ(STISelClearReq(r, r->read_hdl, cU("test")), 0);
        CONV_PROTO *c = TakeConv(Id(100 * t + i));
        ASSERT_NE(c, nullptr);
        STIInitConvProto(c, 1);
      }
      done.fetch_add(1);
    });
  for (std::thread &t : threads) t.join();
  listener.join();
  for (CONV_PROTO *r : regs) EXPECT_EQ(NiCloseHandle(r->read_hdl), 0);
  CpicProExit();
  NiExit();
}

}  // namespace
