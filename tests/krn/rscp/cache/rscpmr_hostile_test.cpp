// The reconnect against another thread's reorganisation: what the reconnect
// reads of the block after it let the semaphore go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpint.h"
#include "tests/krn/rscp/rscp_cache.h"

using namespace rscptest;

namespace reconnect_hostile {

class ReconnectHostile : public Cache {};

// A block released by a reorganisation is kept for the test and filled with
// what freed memory may hold by then: here a normalisation switched on.
std::mutex retiredLock;
std::vector<rscpCCC_t *> retired;
int KeepAndScribble(void *block, int, int *destroyed) {
  auto *ccc = static_cast<rscpCCC_t *>(block);
  ccc->normalize_input = 1;
  std::lock_guard<std::mutex> g(retiredLock);
  retired.push_back(ccc);
  if (destroyed != nullptr) *destroyed = 1;
  return 0;
}

std::vector<int> passed;
void RecordNormalization(int on) { passed.push_back(on); }

// When the reconnect lets the semaphore go (call-site 59), a converter
// thread invalidates the tables and reorganises before the reconnect goes on.
std::thread::id reconnecting;
bool reorganiseAfterRelease = false;
int ReleaseThenReorganise(int location, int flag) {
  const int rc = rscph_RelSemaphore(location, flag);
  if (location == 59 && reorganiseAfterRelease && std::this_thread::get_id() == reconnecting) {
    reorganiseAfterRelease = false;
    std::thread other([] {
      const ZOR_UC reason[] = cU("converter thread");
      rscpict3_invalidate_convert_tables(nullptr, nullptr, reason, 16, -1);
      rscpnr__need_reorg(0, -1);
    });
    other.join();
  }
  return rc;
}

TEST_F(ReconnectHostile, ReconnectTakesNormalizationFromTheBlockItReconnected) {
  ASSERT_EQ(rscpi_init(-1), 0);
  ASSERT_EQ(rscpmpGet()->normalize_input, 0);
  rscpSetHook_ReleaseCCCC(KeepAndScribble);
  rscpSetHook_activateNormalization(RecordNormalization);
  rscpmiPassNormalization(0);
  passed.clear();
  // State 5 with tables to rebuild: the reconnect rebuilds and is back.
  rscpss__set_h_ccc_state(CCC_reinitialize);
  rscpSetReorgDone(rscpmpGet(), 0);
  reconnecting = std::this_thread::get_id();
  reorganiseAfterRelease = true;
  rscpSetHook_RelSemaphore(ReleaseThenReorganise);
  EXPECT_EQ(rscpr__reconnect(-1), 0);
  rscpSetHook_RelSemaphore(nullptr);
  EXPECT_FALSE(reorganiseAfterRelease) << "the reconnect did not release at call-site 59";
  EXPECT_EQ(rscpmpGet()->normalize_input, 0);
  EXPECT_EQ(std::count(passed.begin(), passed.end(), 1), 0)
      << "normalisation switched on from a block that was already released";
  rscpmiPassNormalization(0);
  rscpSetHook_activateNormalization(nullptr);
  rscpf_finish(-1);
  rscpSetHook_ReleaseCCCC(nullptr);
  for (rscpCCC_t *b : retired) rscph_ReleaseCCCC(b, 23, nullptr);
  retired.clear();
}

}  // namespace reconnect_hostile
