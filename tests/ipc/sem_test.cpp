#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstring>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/sem.h"
#include "ipc/semint.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

namespace {

using SemTest = IpcNsTest;

int Value(int os_key, int number) {
  int id = semget(os_key, 0, 0);
  return id < 0 ? -1 : semctl(id, number, GETVAL);
}

struct KeyCase {
  const char *pr, *vr, *gl;  // counts set, or null for the built-in ones
  int key;
  int rc;
};

// System 99's highest keys lie just below the host-wide set: the last
// variable key's semaphore is its own, and closing it leaves the host-wide
// set to every system.
TEST_F(SemTest, System99sKeysStayOffTheHostWideSet) {
  Params({{"ZORSYSTEM", "99"}});
  ASSERT_EQ(SEM_OK, SemInit(1005, 1));
  ASSERT_EQ(SEM_OK, SemInit(98, 1));
  ASSERT_EQ(SEM_OK, SemInit(78, 1));
  auto rows = ProcSems();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(5, FindProcSem(rows, 29999)->nsems);
  EXPECT_EQ(1, FindProcSem(rows, 29998)->nsems);
  EXPECT_EQ(1, FindProcSem(rows, 29978)->nsems);
  ASSERT_EQ(SEM_OK, SemRq(98, 1, 0));
  EXPECT_EQ(1, Value(29999, 4));  // the host-wide semaphores untouched
  ASSERT_EQ(SEM_OK, SemRel(98, 1));
  ASSERT_EQ(SEM_OK, SemClose(98));
  rows = ProcSems();
  EXPECT_EQ(2u, rows.size());
  EXPECT_EQ(5, FindProcSem(rows, 29999)->nsems);
  EXPECT_EQ(SEM_OK, SemRq(1005, 1, 0));
  EXPECT_EQ(SEM_OK, SemRel(1005, 1));
}

// Operating-system key 0 makes a new private set at every call: a lock
// there would exclude nobody. A bottom that brings a key there is refused
// for that key, and the creation passes over it.
TEST_F(SemTest, NoSemaphoreOnTheOperatingSystemsPrivateKey) {
  struct Row {
    const char *system, *bottom;
    int key;
  };
  const Row rows[] = {
      {"0", "-52", 52},         // a private key
      {"3", "-337", 37},        // the lock objects' guard of system 3
      {"0", "-98", 98},         // a variable key
      {"0", "-9999", 1001},     // the host-wide set
      {"0", "4294967244", 52},  // the bottom wraps
  };
  for (const Row &row : rows) {
    SemRmMgt();
    SemIForgetChoices();
    FreshStore({{"ZORSYSTEM", row.system}, {"ipc/sem_os_key_bottom", row.bottom}});
    EXPECT_EQ(SEM_ERROR, SemInit(row.key, 1)) << row.bottom;
    EXPECT_NE(SEM_OK, SemRq(row.key, 1, 0)) << row.bottom;
    EXPECT_TRUE(ProcSems().empty()) << row.bottom;
  }
  SemRmMgt();
  SemIForgetChoices();
  FreshStore({{"ipc/sem_os_key_bottom", "-98"}});
  int key = 0;
  ASSERT_EQ(SEM_OK, SemCreate(&key));
  EXPECT_EQ(97, key);
  EXPECT_NE(nullptr, FindProcSem(ProcSems(), -1));
}

TEST_F(SemTest, KeyRangesFollowTheCounts) {
  const KeyCase cases[] = {
      {nullptr, nullptr, nullptr, 0, SEM_INVALID},
      {nullptr, nullptr, nullptr, 1, SEM_OK},
      {nullptr, nullptr, nullptr, 78, SEM_OK},
      {nullptr, nullptr, nullptr, 79, SEM_INVALID},
      {nullptr, nullptr, nullptr, 80, SEM_OK},
      {nullptr, nullptr, nullptr, 98, SEM_OK},
      {nullptr, nullptr, nullptr, 99, SEM_INVALID},
      {nullptr, nullptr, nullptr, 1000, SEM_INVALID},
      {nullptr, nullptr, nullptr, 1005, SEM_OK},
      {nullptr, nullptr, nullptr, 1006, SEM_INVALID},
      {"100", "20", "6", 78, SEM_OK},
      {"100", "20", "6", 79, SEM_INVALID},
      {"100", "20", "6", 98, SEM_OK},
      {"100", "20", "6", 99, SEM_INVALID},
      {"100", "20", "6", 1005, SEM_OK},
      {"100", "20", "6", 1006, SEM_INVALID},
      {"10", "2", "1", 10, SEM_OK},
      {"10", "2", "1", 11, SEM_INVALID},
      {"10", "2", "1", 81, SEM_OK},
      {"10", "2", "1", 82, SEM_INVALID},
      {"10", "2", "1", 1001, SEM_OK},
      {"10", "2", "1", 1002, SEM_INVALID},
  };
  // Each set of counts in a child of its own, so that every child builds
  // its parameter store from its own program defaults.
  for (const KeyCase &c : cases) {
    pid_t pid = ForkChild([&] {
      if (c.pr) {
        PfIResetForTest(nullptr);
        zorpardem();
        UcString pr = Widen(c.pr), vr = Widen(c.vr), gl = Widen(c.gl);
        ZORPARAM_PAIR p[] = {{cU("ipc/sem_pr_count"), pr.c_str()},
                             {cU("ipc/sem_vr_count"), vr.c_str()},
                             {cU("ipc/sem_gl_count"), gl.c_str()},
                             {nullptr, nullptr}};
        if (zorsetparam(p, 0) != 0) return 100;
      }
      return SemInit(c.key, static_cast<unsigned>(-1));
    });
    EXPECT_EQ(c.rc, WaitChild(pid)) << "key " << c.key << " counts " << (c.pr ? c.pr : "built-in");
  }
}

TEST_F(SemTest, OsKeysModesAndSetSizes) {
  ASSERT_EQ(SEM_OK, SemInit(52, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemInit(1002, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemSetPermissionWrite(7, 1));
  ASSERT_EQ(SEM_OK, SemInit(7, 3));
  auto rows = ProcSems();
  const ProcSem *p52 = FindProcSem(rows, 20052), *gl = FindProcSem(rows, 29999),
                *p7 = FindProcSem(rows, 20007);
  ASSERT_TRUE(p52 && gl && p7);
  EXPECT_EQ(1, p52->nsems);
  EXPECT_EQ(0740u, p52->perms);
  EXPECT_EQ(5, gl->nsems);
  EXPECT_EQ(0770u, gl->perms);  // no world access to the host-wide set
  EXPECT_EQ(0760u, p7->perms);
  EXPECT_EQ(1, Value(20052, 0));  // a new set starts at 1
  EXPECT_EQ(3, Value(20007, 0));
}

// An OS key whose "%010d" text needs eleven characters (below -999999999)
// is shown as its unsigned 32-bit value, the same key; it was cut to ten
// characters, another key.
TEST_F(SemTest, OsKeysOfElevenCharactersAreShownWhole) {
  Params({{"ZORSYSTEM", "00"}, {"ipc/sem_os_key_bottom", "-2000000000"}});
  ASSERT_EQ(SEM_OK, SemInit(1, static_cast<unsigned>(-1)));
  auto rows = ProcSems();
  ASSERT_NE(FindProcSem(rows, -1999999999), nullptr);
  int found, handle, number, initial, state;
  unsigned long pid;
  ZOR_UC text[11];
  ASSERT_EQ(SEM_OK,
            SemInfo(1, &found, text, &handle, &number, &initial, nullptr, &state, &pid, nullptr));
  EXPECT_EQ(1, found);
  EXPECT_EQ("2294967297", Narrow(text));
}

TEST_F(SemTest, SettingsMoveKeysAndModes) {
  Params({{"ZORSYSTEM", "42"},
          {"ipc/sem_os_key_bottom", "30000"},
          {"ipc/sem_permission_01", "0666"},
          {"ipc/sem_permission_1001", "0777"}});
  ASSERT_EQ(SEM_OK, SemInit(1, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemInit(1001, static_cast<unsigned>(-1)));
  auto rows = ProcSems();
  const ProcSem *p1 = FindProcSem(rows, 34201), *gl = FindProcSem(rows, 39999);
  ASSERT_TRUE(p1 && gl);
  EXPECT_EQ(0666u, p1->perms);
  EXPECT_EQ(0777u, gl->perms);  // a setting can still widen the global set
}

TEST_F(SemTest, GlobalKeysShareOneSet) {
  int found, handle[2], number[2], initial, value, state;
  unsigned long pid;
  ZOR_UC text[11];
  ASSERT_EQ(SEM_OK, SemInit(1002, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemInfo(1002, &found, text, &handle[0], &number[0], &initial, &value, &state,
                            &pid, nullptr));
  EXPECT_EQ(1002, found);
  EXPECT_EQ("0000029999", Narrow(text));
  ASSERT_EQ(SEM_OK, SemInfo(1004, &found, text, &handle[1], &number[1], &initial, &value, &state,
                            &pid, nullptr));
  EXPECT_EQ(1004, found);
  EXPECT_EQ(handle[0], handle[1]);
  EXPECT_EQ(1, number[0]);
  EXPECT_EQ(3, number[1]);
  // The iterator skips the gap between the ranges and ends after the last.
  ASSERT_EQ(SEM_OK, SemInfo(79, &found, text, &handle[0], &number[0], &initial, nullptr, &state,
                            &pid, nullptr));
  EXPECT_EQ(1001, found);
  EXPECT_EQ(SEM_INVALID, SemInfo(1006, &found, text, &handle[0], &number[0], &initial, nullptr,
                                 &state, &pid, nullptr));
  EXPECT_EQ(0, found);
}

TEST_F(SemTest, RequestAndReleaseKeepTheirCount) {
  ASSERT_EQ(SEM_OK, SemRq(5, 1, 0));
  EXPECT_EQ(0, Value(20005, 0));
  EXPECT_EQ(SEM_ERROR, SemRq(5, 1, 1));  // does not nest, does not block
  EXPECT_EQ(SEM_INVALID, SemRel(5, 2));
  int state = 0, failed = -1;
  ASSERT_EQ(SEM_OK, SemStat2(5, &state, &failed, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, state);
  EXPECT_EQ(0, failed);
  ASSERT_EQ(SEM_OK, SemRel(5, 1));
  EXPECT_EQ(1, Value(20005, 0));
  EXPECT_EQ(SEM_ERROR, SemRel(5, 1));  // nothing held
  // Counts that semop would take as "wait for zero" or as a gift are refused
  // before anything changes.
  for (int units : {0, -1, 40000}) {
    EXPECT_EQ(SEM_INVALID, SemRq(5, units, 0)) << units;
    EXPECT_EQ(1, Value(20005, 0)) << units;
  }
  EXPECT_EQ(SEM_INVALID, SemRq(79, 1, 0));
  EXPECT_EQ(SEM_INVALID, SemRel(1006, 1));
}

TEST_F(SemTest, BusyWithoutWaitAndWaitingForAnotherProcess) {
  Signal held, release, done;
  ASSERT_EQ(SEM_OK, SemInit(5, static_cast<unsigned>(-1)));
  pid_t other = ForkChild([&] {
    if (SemRq(5, 1, 0) != SEM_OK) return 1;
    held.Post();
    release.Wait();
    return SemRel(5, 1);
  });
  ASSERT_TRUE(held.Wait());
  EXPECT_EQ(SEM_BUSY, SemRq(5, 1, 0));
  int failed = 0, state = -1;
  ASSERT_EQ(SEM_OK, SemStat2(5, &state, &failed, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, failed);
  EXPECT_EQ(0, state);
  pid_t waiter = ForkChild([&] {
    int rc = SemRq(5, 1, -1);
    done.Post();
    return rc;
  });
  release.Post();
  EXPECT_EQ(SEM_OK, WaitChild(other));
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(SEM_OK, WaitChild(waiter));
  EXPECT_EQ(1, Value(20005, 0));  // the waiter's unit came back at its exit
}

TEST_F(SemTest, UnitsOfAKilledHolderComeBack) {
  Signal held;
  pid_t holder = ForkChild([&] {
    if (SemRq(5, 1, 0) != SEM_OK) return 1;
    held.Post();
    for (;;) pause();
  });
  ASSERT_TRUE(held.Wait());
  EXPECT_EQ(SEM_BUSY, SemRq(5, 1, 0));
  kill(holder, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, WaitChild(holder));
  EXPECT_EQ(SEM_OK, SemRq(5, 1, 0));
  int state = 0, failed = 0, pid = 0, value = -1;
  time_t stamp = 0;
  ASSERT_EQ(SEM_OK, SemStat2(5, &state, &failed, &pid, &stamp, &value));
  EXPECT_EQ(1, state);
  EXPECT_EQ(0, value);
  EXPECT_EQ(getpid(), pid);
  EXPECT_NE(0, stamp);
}

TEST_F(SemTest, ExistingSetIsUsedWhateverItsId) {
  // Another process made the namespace's first set: it has id 0.
  pid_t maker =
      ForkChild([] { return semget(20005, 1, IPC_CREAT | IPC_EXCL | 0740) == 0 ? 0 : 1; });
  ASSERT_EQ(0, WaitChild(maker));
  struct semid_ds ds {};
  ASSERT_EQ(0, semctl(0, 0, SETVAL, 1));
  ASSERT_EQ(SEM_OK, SemInit(5, static_cast<unsigned>(-1)));
  int found, handle = -1, number, initial, state;
  unsigned long pid;
  ZOR_UC text[11];
  ASSERT_EQ(SEM_OK,
            SemInfo(5, &found, text, &handle, &number, &initial, nullptr, &state, &pid, nullptr));
  EXPECT_EQ(0, handle);
  ASSERT_EQ(SEM_OK, SemRq(5, 1, 0));
  EXPECT_EQ(0, semctl(0, 0, GETVAL));
  ASSERT_EQ(SEM_OK, SemRel(5, 1));
  EXPECT_EQ(0, semctl(0, 0, IPC_STAT, &ds));  // still there
  // A set this process makes itself does not get id 0 (taken above).
  ASSERT_EQ(SEM_OK, SemInit(6, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK,
            SemInfo(6, &found, text, &handle, &number, &initial, nullptr, &state, &pid, nullptr));
  EXPECT_NE(0, handle);
}

TEST_F(SemTest, OwnFirstSetNeverKeepsIdZero) {
  ASSERT_EQ(SEM_OK, SemInit(5, static_cast<unsigned>(-1)));
  const ProcSem *p = nullptr;
  auto rows = ProcSems();
  p = FindProcSem(rows, 20005);
  ASSERT_TRUE(p);
  EXPECT_NE(0, p->id);
  EXPECT_EQ(1u, rows.size());  // the id-0 set was removed, not left behind
}

TEST_F(SemTest, VariableKeysAreHandedOutAndRemoved) {
  int a = 0, b = 0;
  ASSERT_EQ(SEM_OK, SemCreate(&a));
  ASSERT_EQ(SEM_OK, SemCreate(&b));
  EXPECT_EQ(98, a);
  EXPECT_EQ(97, b);
  ASSERT_EQ(SEM_OK, SemRq(a, 1, 0));
  ASSERT_EQ(SEM_OK, SemRel(a, 1));
  ASSERT_EQ(SEM_OK, SemClose(a));
  auto rows = ProcSems();
  for (const ProcSem &r : rows) EXPECT_NE(20098, r.key);
  EXPECT_EQ(SEM_OK, SemClose(a));  // closed already
  int c = 0;
  ASSERT_EQ(SEM_OK, SemCreate(&c));
  EXPECT_EQ(98, c);
}

TEST_F(SemTest, RecoveryReleasesWhatIsHeld) {
  EXPECT_EQ(SEM_BUSY, SemRq(3, 2, 0));  // value 1: two units are not free
  ASSERT_EQ(SEM_OK, SemRq(3, 1, 0));
  ASSERT_EQ(SEM_OK, SemRq(1003, 1, 0));
  SemCheckAndRecoverAll();
  EXPECT_EQ(1, Value(20003, 0));
  EXPECT_EQ(1, Value(29999, 2));
  int state = -1;
  ASSERT_EQ(SEM_OK, SemStat(3, &state));
  EXPECT_EQ(0, state);
}

TEST_F(SemTest, EndingTheManagement) {
  ASSERT_EQ(SEM_OK, SemInit(5, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemInit(1001, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemRmLocalMgt());
  EXPECT_EQ(2u, ProcSems().size());  // forgotten, not removed
  EXPECT_EQ(SEM_OK, SemRmLocalMgt());
  ASSERT_EQ(SEM_OK, SemInit(5, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemInit(1005, static_cast<unsigned>(-1)));
  ASSERT_EQ(SEM_OK, SemRmMgt());
  EXPECT_EQ(0u, ProcSems().size());
  EXPECT_EQ(SEM_OK, SemRmMgt());
}

TEST_F(SemTest, VanishedSetIsReopenedOnlyWhenAllowed) {
  ASSERT_EQ(SEM_OK, SemInit(5, static_cast<unsigned>(-1)));
  ASSERT_EQ(0, semctl(semget(20005, 0, 0), 0, IPC_RMID));
  EXPECT_EQ(SEM_ERROR, SemRq(5, 1, 0));
  SemImplReInit(1);
  EXPECT_EQ(SEM_OK, SemRq(5, 1, 0));
  EXPECT_EQ(0, Value(20005, 0));
  EXPECT_EQ(SEM_OK, SemRel(5, 1));
}

}  // namespace
