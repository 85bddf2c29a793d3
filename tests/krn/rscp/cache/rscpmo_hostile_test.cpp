// Options of the conversion cache against another writer: a block replaced
// by a reorganisation on another thread while the option is being set.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "tests/krn/rscp/rscp_cache.h"

using namespace rscptest;

namespace {

class OptionHostile : public Cache {};

// Retired blocks are kept until the test ends, so that a write into one
// lands in memory the test still owns.
std::mutex keptLock;
std::vector<void *> kept;
int KeepBlock(void *block, int, int *destroyed) {
  std::lock_guard<std::mutex> g(keptLock);
  kept.push_back(block);
  if (destroyed != nullptr) *destroyed = 1;
  return 0;
}

// Whether the thread that sets the option holds the cache semaphore.
std::thread::id setter;
std::atomic<bool> setterHoldsSemaphore{false};
int TrackedGet(int location, int flag) {
  const int rc = rscph_GetSemaphore(location, flag);
  if (rc == 0 && std::this_thread::get_id() == setter) setterHoldsSemaphore = true;
  return rc;
}
int TrackedRel(int location, int flag) {
  if (std::this_thread::get_id() == setter) setterHoldsSemaphore = false;
  return rscph_RelSemaphore(location, flag);
}

// The other writer: invalidates the tables and reorganises, as a converter
// thread does after a table change.
std::thread other;
void Reorganise() {
  const ZOR_UC reason[] = cU("another writer");
  rscpict3_invalidate_convert_tables(nullptr, nullptr, reason, 14, -1);
  rscpnr__need_reorg(0, -1);
}

// The setter's write permission (call-site 99) is where the other writer
// comes in: it runs to its end unless the setter holds the semaphore, which
// the other writer then waits for.
bool startOther = false;
int PermissionAfterAnotherWriter(int location, int) {
  if (location == 99 && startOther && std::this_thread::get_id() == setter) {
    startOther = false;
    other = std::thread(Reorganise);
    if (!setterHoldsSemaphore) other.join();
  }
  return 0;
}

TEST_F(OptionHostile, OptionSetWhileAnotherThreadReorganisesLandsInTheLiveBlock) {
  rscpSetHook_ReleaseCCCC(KeepBlock);
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *before = rscpmpGet();
  int v = -1;
  ASSERT_EQ(rscpgo_get_option(2, &v), 0);
  ASSERT_NE(v, 7);
  setter = std::this_thread::get_id();
  rscpSetHook_GetSemaphore(TrackedGet);
  rscpSetHook_RelSemaphore(TrackedRel);
  rscpSetHook_GetWritePermission(PermissionAfterAnotherWriter);
  startOther = true;
  EXPECT_EQ(rscpso_set_option(2, 7, -1), 0);
  if (other.joinable()) other.join();
  rscpSetHook_GetWritePermission(nullptr);
  rscpSetHook_GetSemaphore(nullptr);
  rscpSetHook_RelSemaphore(nullptr);
  ASSERT_NE(rscpmpGet(), before) << "the other writer did not replace the block";
  ASSERT_EQ(rscpgo_get_option(2, &v), 0);
  EXPECT_EQ(v, 7) << "the option went into the block that was replaced";
  rscpf_finish(-1);
  rscpSetHook_ReleaseCCCC(nullptr);
  for (void *b : kept) rscph_ReleaseCCCC(b, 23, nullptr);
  kept.clear();
}

// A refused write permission leaves the option as it was and the semaphore
// free: a semaphore kept by this thread would refuse its next setting.
int RefuseAt99(int location, int) { return location == 99 ? RSCPEINTERN : 0; }

TEST_F(OptionHostile, ARefusedWritePermissionLeavesTheSemaphoreFree) {
  ASSERT_EQ(rscpi_init(-1), 0);
  int v = -1;
  ASSERT_EQ(rscpgo_get_option(2, &v), 0);
  ASSERT_NE(v, 7);
  const int before = v;
  rscpSetHook_GetWritePermission(RefuseAt99);
  EXPECT_EQ(rscpso_set_option(2, 7, -1), RSCPEINTERN);
  rscpSetHook_GetWritePermission(nullptr);
  ASSERT_EQ(rscpgo_get_option(2, &v), 0);
  EXPECT_EQ(v, before);
  EXPECT_EQ(rscpso_set_option(2, 7, -1), 0);
  ASSERT_EQ(rscpgo_get_option(2, &v), 0);
  EXPECT_EQ(v, 7);
  rscpf_finish(-1);
}

}  // namespace
