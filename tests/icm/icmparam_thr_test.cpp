// Eight threads store, change, remove and read parameters at once; every
// read sees a value some thread stored for that name.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "krn/thr/thr.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

std::string Join(const char *head, int n, const char *tail) {
  std::string s(head);
  s += std::to_string(n);
  s += tail;
  return s;
}

TEST(IcmParamStoreThreads, EightThreadsStoreAndRead) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);  // the store's lock locks from here on
  ASSERT_EQ(IcmInitParamStore(), ICM_OK);
  std::vector<std::thread> threads;
  // The threads only count their failures; the test checks the sum once all have been joined.
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; i++) {
        // No other thread uses this name, so the value just stored must come back exactly. The
        // five shared names are fought over by all eight.
        UcString own = Widen(Join("own", t, ""));
        UcString shared = Widen(Join("shared", i % 5, ""));
        UcString value = Widen(Join("v", t, "_") + std::to_string(i));
        if (IcmStoreParam(own.c_str(), value.c_str()) != ICM_OK) bad++;
        ZOR_UC buf[ICM_STORED_VALUE_SIZE];
        if (IcmReadStoredParam(own.c_str(), buf) != ICM_OK || Narrow(buf) != Narrow(value)) bad++;
        // Every third round removes. As 3 and 5 have no common factor, each shared name is both
        // stored and removed within 15 rounds. ICM_ENOTFOUND only means that the name was already
        // gone.
        int rc = i % 3 == 0 ? IcmStoreParam(shared.c_str(), nullptr)
                            : IcmStoreParam(shared.c_str(), value.c_str());
        if (rc != ICM_OK && rc != ICM_ENOTFOUND) bad++;
        rc = IcmReadStoredParam(shared.c_str(), buf);
        // Another thread may have replaced or removed the value since, so only its first letter
        // can be checked.
        if (rc == ICM_OK ? Narrow(buf)[0] != 'v' : rc != ICM_ENOTFOUND) bad++;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
