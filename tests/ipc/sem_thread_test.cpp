// Semaphores used by several threads of one process.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <thread>

#include "ipc/sem.h"
#include "tests/ipc/ipc_ns.h"

namespace {

using SemThreadTest = IpcNsTest;

int Value(int os_key, int number) {
  int id = semget(os_key, 0, 0);
  return id < 0 ? -1 : semctl(id, number, GETVAL);
}

// The units held are the process's: two threads of it that request a key
// whose semaphore has units for both at once never both hold it, and two
// that release it at once give the units back once.
TEST_F(SemThreadTest, ThreadsOfOneProcessShareTheUnitsHeld) {
  ASSERT_EQ(SEM_OK, SemInit(5, 2));
  for (int round = 0; round < 40; ++round) {
    std::atomic<int> ready{0};
    int rc[2] = {-1, -1};
    auto request = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      rc[i] = SemRq(5, 1, 0);
    };
    std::thread a(request, 0), b(request, 1);
    a.join();
    b.join();
    ASSERT_EQ(1, (rc[0] == SEM_OK) + (rc[1] == SEM_OK)) << round;
    EXPECT_EQ(SEM_ERROR, rc[0] + rc[1] - SEM_OK) << round;
    int state = 0;
    ASSERT_EQ(SEM_OK, SemStat(5, &state));
    ASSERT_EQ(1, state) << round;
    ASSERT_EQ(1, Value(20005, 0)) << round;
    ready = 0;
    auto release = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      rc[i] = SemRel(5, 1);
    };
    std::thread c(release, 0), d(release, 1);
    c.join();
    d.join();
    ASSERT_EQ(1, (rc[0] == SEM_OK) + (rc[1] == SEM_OK)) << round;
    ASSERT_EQ(2, Value(20005, 0)) << round;
  }
}

}  // namespace
