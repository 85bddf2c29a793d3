// Client set-ups in many threads at once against a gateway that gives every
// conversation the same id (tests/peers/echo_gateway.py): each conversation
// keeps an external id of its own. A stress test (rounds by
// ZOR_CPIC_STRESS_ROUNDS); also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicclnt.h"
#include "krn/ni/ni.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

int Rounds(int fallback) {
  const char *v = getenv("ZOR_CPIC_STRESS_ROUNDS");
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

// Six set-ups whose answers carry the same gateway id arrive together: the
// search for the id and the store of it are one step, so no two keep it.
// Many taken entries behind the set-ups' own make each search long, which
// is where two set-ups used to pass each other.
TEST(CpicClntConc, SetUpsWithOneGatewayIdGetIdsOfTheirOwn) {
  FreshCpicLayer();
  ASSERT_EQ(NiInit(), 0);
  nitest::Peer gw({}, nitest::PeerScript("echo_gateway.py"));
  const std::string port = gw.Value("PORT");
  ASSERT_FALSE(port.empty());
  const std::basic_string<ZOR_UC> service(port.begin(), port.end());
  constexpr int kSetUps = 6;
  constexpr int kFiller = 12000;
  ASSERT_EQ(ZOR_CMMAXCONV(kSetUps + kFiller + 64), CM_OK);
  // The set-ups take the lowest slots; the filler lies behind them.
  std::vector<CONV_PROTO *> held;
  for (int i = 0; i < kSetUps; ++i) held.push_back(TakeConv(Id(90000000 + i)));
  for (int i = 0; i < kFiller; ++i) ASSERT_NE(TakeConv(Id(i)), nullptr);
  for (CONV_PROTO *e : held) {
    ASSERT_NE(e, nullptr);
    STIInitConvProto(e, 1);
  }
  const int rounds = Rounds(20);
  int shared = 0;
  for (int round = 0; round < rounds && shared == 0; ++round) {
    std::latch start(kSetUps);
    std::vector<std::string> ids(kSetUps);
    std::vector<int> results(kSetUps, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSetUps; ++t)
      threads.emplace_back([&, t] {
        char id[CPIC_CONV_ID_LEN];
        start.arrive_and_wait();
        int rc = -1;
        results[static_cast<size_t>(t)] = ZOR_STINIT2(
            id, cU(""), cU("lu"), cU("tp"), cU("127.0.0.1"), service.c_str(), 'I', 0, &rc);
        if (results[static_cast<size_t>(t)] == CM_OK)
          ids[static_cast<size_t>(t)].assign(id, CPIC_CONV_ID_LEN);
      });
    for (std::thread &th : threads) th.join();
    std::set<std::string> distinct;
    for (int t = 0; t < kSetUps; ++t) {
      ASSERT_EQ(results[static_cast<size_t>(t)], CM_OK) << Narrow(UcString(ZOR_CMPERR()));
      distinct.insert(ids[static_cast<size_t>(t)]);
    }
    shared = kSetUps - static_cast<int>(distinct.size());
    EXPECT_EQ(shared, 0) << "round " << round;
    for (const std::string &id : distinct) ZOR_CMDELETE(id.c_str(), nullptr);
  }
  CpicProExit();
  NiExit();
}

}  // namespace
