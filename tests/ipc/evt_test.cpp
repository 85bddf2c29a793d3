#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/evtint.h"
#include "ipc/ipc.h"
#include "ipc/semp.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

namespace {

using EvtTest = IpcNsTest;

// A set made the way another program would make it.
int RawSet(int os_key, int count) { return semget(os_key, count, IPC_CREAT | IPC_EXCL | 0640); }

// A new namespace and parameter store inside one test.
void Fresh(std::initializer_list<std::pair<const char *, const char *>> pairs) {
  EvtRmMgt();
  EvtIForgetSettings();
  ASSERT_EQ(0, unshare(CLONE_NEWIPC));
  FreshStore(pairs);
}

// The IPC trace in a temporary file at `level` while it lives.
class IpcTrace {
 public:
  explicit IpcTrace(int level) : fp_(std::tmpfile()), saved_(ct_level) {
    ipc_tf = fp_;
    ct_level = level;
  }
  ~IpcTrace() {
    ct_level = saved_;
    ipc_tf = nullptr;
    std::fclose(fp_);
  }
  std::string Text() { return TraceFileText(fp_); }

 private:
  FILE *fp_;
  int saved_;
};

struct Found {
  int rc, key, set_id, sem_no, is_set, pid;
  std::string text;
};
Found Info(int key) {
  Found f{};
  ZOR_UC text[11] = {};
  f.rc = EvtInfo(key, &f.key, text, &f.set_id, &f.sem_no, &f.is_set, &f.pid, nullptr);
  f.text = Narrow(text);
  return f;
}

struct PlaceCase {
  std::initializer_list<std::pair<const char *, const char *>> params;
  int key, handle, os_key, nsems, sem_no, first, last;
  unsigned mode;
};

TEST_F(EvtTest, KeysSetsAndModes) {
  const PlaceCase cases[] = {
      {{}, 61, 61, 3000001, 60, 0, 61, 120, 0740},
      {{}, 75, 75, 3000001, 60, 14, 61, 120, 0740},
      {{}, 99000, 99000, 3001649, 60, 59, 98941, 99000, 0740},
      {{{"ipc/evt_pr_set_count", "48"}},
       99000,
       99000,
       3002062,
       24,
       23,
       98977,
       99000,
       0740},  // short last set
      {{{"ipc/evt_pr_set_count", "70"}},
       99000,
       99000,
       3001649,
       60,
       59,
       98941,
       99000,
       0740},  // capped at 60
      {{{"ipc/evt_pr_set_count", "80"}}, 61, 61, 3000001, 60, 0, 61, 120, 0740},
      {{{"ipc/evt_pr_set_count", "5"}}, 61, 61, 3000012, 5, 0, 61, 65, 0740},
      {{{"ZORSYSTEM", "5"}}, 61, 61, 3050001, 60, 0, 61, 120, 0740},
      {{{"ZORSYSTEM", "5"}}, 100003, 99803, 3999999, 5, 2, 100001, 100005, 0740},
      {{{"ipc/evt_os_key_bottom", "5000000"}}, 100003, 99803, 5999999, 5, 2, 100001, 100005, 0740},
      {{{"ipc/evt_access_code", "0600"}}, 1, 1, 3000000, 60, 0, 1, 60, 0600},
      {{{"ipc/evt_access_code", "100640"}}, 1, 1, 3000000, 60, 0, 1, 60, 0640},
  };
  for (const PlaceCase &c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    Fresh(c.params);
    int handle = -1;
    ASSERT_EQ(EVT_OK, EvtOpen(c.key, &handle));
    EXPECT_EQ(c.handle, handle);
    auto rows = ProcSems();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.os_key, rows[0].key);
    EXPECT_EQ(c.nsems, rows[0].nsems);
    EXPECT_EQ(c.mode, rows[0].perms);
    // The whole set is filled at once, and nothing beyond it.
    Found own = Info(c.key), first = Info(1), last = Info(c.last), after = Info(c.last + 1);
    EXPECT_EQ(c.sem_no, own.sem_no);
    EXPECT_EQ(c.first, first.key);
    EXPECT_EQ(c.last, last.key);
    EXPECT_EQ(c.last - c.first, last.sem_no);
    EXPECT_EQ(EVT_INVALID, after.rc);
    // Another key of an open set reaches no system call.
    long calls = IpcPSemCallCount();
    ASSERT_EQ(EVT_OK, EvtOpen(c.first + (c.last - c.first) / 2, &handle));
    EXPECT_EQ(calls, IpcPSemCallCount());
  }
}

TEST_F(EvtTest, RefusedKeysAndHandles) {
  int handle = 7, key = 0;
  // Nothing set up yet.
  EXPECT_EQ(EVT_ERROR, EvtClose(1));
  EXPECT_EQ(EVT_INVALID, EvtSet(1));
  Found none = Info(0);
  EXPECT_EQ(EVT_INVALID, none.rc);
  EXPECT_EQ(0, none.key);
  for (int bad : {0, -1, 99801, 100000, 100006, 2147483647}) {
    EXPECT_EQ(EVT_INVALID, EvtOpen(bad, &handle)) << bad;
    EXPECT_EQ(7, handle);
  }
  ASSERT_EQ(EVT_OK, EvtOpen(61, &handle));
  // Out of range, and in range but never opened here.
  for (int h : {0, 99806, -5, 5, 99001, 99801}) {
    EXPECT_EQ(EVT_INVALID, EvtSet(h)) << h;
    EXPECT_EQ(EVT_INVALID, EvtRst(h)) << h;
    EXPECT_EQ(EVT_INVALID, EvtWait(h, EVT_NO_WAIT)) << h;
    EXPECT_EQ(EVT_INVALID, EvtWtRst(h, EVT_NO_WAIT)) << h;
    EXPECT_EQ(EVT_INVALID, EvtRstWt(h, EVT_NO_WAIT)) << h;
  }
  // Closing: out of range is refused; a predefined or global handle is given
  // up whether or not it was open here; an unopened variable handle names no
  // set, and removing "its" set 0 would remove another process's.
  for (int h : {0, 99806, -5}) EXPECT_EQ(EVT_INVALID, EvtClose(h)) << h;
  EXPECT_EQ(EVT_OK, EvtClose(5));
  EXPECT_EQ(EVT_OK, EvtClose(99801));
  EXPECT_EQ(EVT_INVALID, EvtClose(99001));
  // A variable flag that no process made.
  EXPECT_EQ(EVT_INVALID, EvtOpen(99001, &handle));
  EXPECT_EQ(0, handle);
  EXPECT_EQ(1u, ProcSems().size());  // the refusals made and removed nothing
  (void)key;
}

TEST_F(EvtTest, SetCountBelowTen) {
  Fresh({{"ipc/evt_pr_set_count", "5"}});
  EXPECT_EQ(EVT_ERROR, EvtInMgt());
  int handle = 0, key = 0;
  EXPECT_EQ(EVT_OK, EvtOpen(61, &handle));  // set up all the same
  for (const char *count : {"0", "-7"}) {
    Fresh({{"ipc/evt_pr_set_count", count}});
    {
      IpcTrace trace(1);
      EXPECT_EQ(EVT_ERROR, EvtInMgt()) << count;
      EXPECT_NE(trace.Text().find(std::string("EvtInMgt: parameter ipc/evt_pr_set_count=") + count +
                                  ", must be at least 10"),
                std::string::npos)
          << trace.Text();
    }
    // The key arithmetic would divide by it: predefined keys are refused,
    // the others still work.
    EXPECT_EQ(EVT_ERROR, EvtOpen(61, &handle)) << count;
    EXPECT_EQ(EVT_OK, EvtOpen(100001, &handle)) << count;
    EXPECT_EQ(EVT_OK, EvtCreate(&key)) << count;
    EXPECT_EQ(99800, key);
  }
}

TEST_F(EvtTest, SetResetAndWaits) {
  int h = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(61, &h));
  struct Step {
    int (*op)(int, int);  // null: EvtSet
    int rc;
    int is_set_after;
  } const steps[] = {
      {EvtWait, EVT_NOT_SET, 0},                         // a new flag is reset
      {nullptr, EVT_OK, 1},       {EvtWait, EVT_OK, 1},  // leaves it set
      {EvtWtRst, EVT_OK, 0},                             // resets it in the same step
      {EvtWtRst, EVT_NOT_SET, 0}, {nullptr, EVT_OK, 1},
      {EvtRstWt, EVT_NOT_SET, 0},  // resets first, then finds it reset
  };
  for (const Step &s : steps) {
    EXPECT_EQ(s.rc, s.op ? s.op(h, EVT_NO_WAIT) : EvtSet(h));
    EXPECT_EQ(s.is_set_after, Info(61).is_set);
  }
  ASSERT_EQ(EVT_OK, EvtSet(h));
  ASSERT_EQ(EVT_OK, EvtRst(h));
  EXPECT_EQ(EVT_NOT_SET, EvtWait(h, EVT_NO_WAIT));
  // A neighbour in the same set is a flag of its own.
  int other = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(62, &other));
  ASSERT_EQ(EVT_OK, EvtSet(other));
  EXPECT_EQ(EVT_NOT_SET, EvtWait(h, EVT_NO_WAIT));
}

// The memory pipes set and wait on a flag they opened without their lock,
// while another thread may close and open again a flag of the same set:
// the reopen must leave the flags of the set that are open alone.
TEST_F(EvtTest, ReopeningAFlagLeavesTheOpenOnesOfItsSetAlone) {
  int user = 0, other = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(62, &user));
  ASSERT_EQ(EVT_OK, EvtOpen(61, &other));
  std::latch running(1);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread t([&] {
    for (bool first = true; first || !stop.load(); first = false) {
      if (EvtSet(user) != EVT_OK || EvtWtRst(user, EVT_NO_WAIT) != EVT_OK) ++failures;
      if (first) running.count_down();
    }
  });
  running.wait();
  int reopened = 0;
  while (reopened < 200 && EvtClose(other) == EVT_OK && EvtOpen(61, &other) == EVT_OK) ++reopened;
  stop = true;
  t.join();
  EXPECT_EQ(200, reopened);
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(EVT_OK, EvtSet(user));
  EXPECT_EQ(1, Info(62).is_set);
}

TEST_F(EvtTest, ExistingSetsAreUsedAsTheyAreWhateverTheirId) {
  // Another program made the predefined set first: it has id 0 and a flag
  // already set.
  int id = RawSet(3000001, 60);
  ASSERT_EQ(0, id);
  ASSERT_EQ(0, semctl(id, 0, SETVAL, 0));
  int h = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(61, &h));
  Found f = Info(61);
  EXPECT_EQ(0, f.set_id);
  EXPECT_EQ(1, f.is_set);  // values kept
  EXPECT_EQ(EVT_OK, EvtWtRst(h, EVT_NO_WAIT));
  EXPECT_EQ(1, semctl(id, 0, GETVAL));
  ASSERT_NE(nullptr, FindProcSem(ProcSems(), 3000001));

  // The same for a variable flag another program made.
  Fresh({});
  ASSERT_EQ(0, RawSet(3009999, 1));
  ASSERT_EQ(EVT_OK, EvtOpen(99800, &h));
  EXPECT_EQ(99800, h);
  EXPECT_EQ(0, Info(99800).set_id);
  EXPECT_EQ(EVT_OK, EvtSet(h));
  EXPECT_EQ(0, semctl(0, 0, GETVAL));

  // A set this process makes itself never keeps id 0.
  Fresh({});
  int key = 0;
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  EXPECT_EQ(99800, key);
  EXPECT_NE(0, Info(99800).set_id);
  EXPECT_EQ(1u, ProcSems().size());

  // Keys whose sets exist already are skipped by EvtCreate.
  Fresh({});
  ASSERT_GE(RawSet(3009999, 1), 0);
  ASSERT_GE(RawSet(3009998, 1), 0);
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  EXPECT_EQ(99798, key);
  EXPECT_EQ(3u, ProcSems().size());
}

TEST_F(EvtTest, AnotherProcessesVariableFlag) {
  Signal created, go;
  pid_t child = ForkChild([&] {
    int key = 0;
    if (EvtCreate(&key) != EVT_OK || key != 99800) return 1;
    created.Post();
    if (!go.Wait()) return 2;
    return EvtSet(key) == EVT_OK ? 0 : 3;
  });
  int h = -1;
  ASSERT_TRUE(created.Wait());
  ASSERT_EQ(EVT_OK, EvtOpen(99800, &h));
  EXPECT_EQ(99800, h);
  go.Post();
  EXPECT_EQ(EVT_OK, EvtWtRst(h, EVT_WAIT));  // until the other process sets it
  EXPECT_EQ(0, WaitChild(child));
  EXPECT_EQ(0, Info(99800).is_set);
  ASSERT_NE(nullptr, FindProcSem(ProcSems(), 3009999));  // survives its maker
  ASSERT_EQ(EVT_OK, EvtClose(h));
  EXPECT_TRUE(ProcSems().empty());
  EXPECT_EQ(EVT_INVALID, EvtSet(h));
}

// The host-wide set lies where system 99's last variable flag would, and a
// set count of 10 or less spreads the predefined sets over the variable
// flags and beyond: such keys are refused, so that no flag attaches to
// another range's set and no close removes one.
TEST_F(EvtTest, NoFlagSharesASetWithAnotherRange) {
  int global = 0, h = 0, key = 0;
  // System 99, the host-wide set open first.
  Fresh({{"ZORSYSTEM", "99"}});
  ASSERT_EQ(EVT_OK, EvtOpen(100001, &global));
  {
    IpcTrace trace(1);
    EXPECT_EQ(EVT_INVALID, EvtOpen(99800, &h));
    EXPECT_NE(trace.Text().find("EvtOpen: Illegal Event Key. Key=99800"), std::string::npos)
        << trace.Text();
  }
  EXPECT_EQ(0, h);
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  EXPECT_EQ(99799, key);
  ASSERT_EQ(EVT_OK, EvtSet(key));
  EXPECT_EQ(EVT_NOT_SET, EvtWait(global, EVT_NO_WAIT));
  ASSERT_EQ(EVT_OK, EvtClose(key));
  auto rows = ProcSems();
  const ProcSem *top = FindProcSem(rows, 3999999);
  ASSERT_NE(nullptr, top);
  EXPECT_EQ(5, top->nsems);
  EXPECT_EQ(EVT_OK, EvtSet(global));
  // System 99, a variable flag made first: the host-wide set is still
  // there to be made.
  Fresh({{"ZORSYSTEM", "99"}});
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  EXPECT_EQ(99799, key);
  ASSERT_EQ(EVT_OK, EvtOpen(100005, &global));
  EXPECT_EQ(5, FindProcSem(ProcSems(), 3999999)->nsems);
  // A count of 10 (accepted): the predefined sets end below the variable
  // flags; key 92001's set would be variable key 99001's.
  Fresh({{"ipc/evt_pr_set_count", "10"}});
  EXPECT_EQ(EVT_OK, EvtInMgt());
  ASSERT_EQ(EVT_OK, EvtOpen(92000, &h));
  EXPECT_EQ(10, FindProcSem(ProcSems(), 3009199)->nsems);
  {
    IpcTrace trace(1);
    EXPECT_EQ(EVT_INVALID, EvtOpen(92001, &h));
    EXPECT_NE(trace.Text().find("EvtOpen: Illegal Event Key. Key=92001"), std::string::npos)
        << trace.Text();
  }
  EXPECT_EQ(EVT_INVALID, EvtOpen(99001, &h));  // no process made it
  EXPECT_EQ(1u, ProcSems().size());
  // A count of 1 at system 99: the sets would run into the host-wide set.
  Fresh({{"ZORSYSTEM", "99"}, {"ipc/evt_pr_set_count", "1"}});
  ASSERT_EQ(EVT_OK, EvtOpen(9200, &h));
  EXPECT_EQ(1, FindProcSem(ProcSems(), 3999199)->nsems);
  for (int refused : {9201, 10000, 99000}) EXPECT_EQ(EVT_INVALID, EvtOpen(refused, &h)) << refused;
  ASSERT_EQ(EVT_OK, EvtOpen(100001, &global));
  EXPECT_EQ(5, FindProcSem(ProcSems(), 3999999)->nsems);
  EXPECT_EQ(2u, ProcSems().size());
}

// An OS key whose "%010d" text needs eleven characters (below -999999999)
// is shown as its unsigned 32-bit value, the same key; it was cut to ten
// characters, another key. One of ten characters keeps its signed text.
TEST_F(EvtTest, OsKeysOfElevenCharactersAreShownWhole) {
  const struct {
    const char *bottom;
    int os_key;
    const char *text;
  } rows[] = {
      {"-2000000000", -2000000000, "2294967296"},
      {"-999999999", -999999999, "-999999999"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.bottom);
    Fresh({{"ZORSYSTEM", "0"}, {"ipc/evt_os_key_bottom", row.bottom}});
    int handle = -1;
    ASSERT_EQ(EVT_OK, EvtOpen(1, &handle));
    auto sets = ProcSems();
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(row.os_key, sets[0].key);
    EXPECT_EQ(row.text, Info(1).text);
  }
}

// Operating-system key 0 makes a new private set at every call: a flag
// there would be nobody else's, and an open would "find" a flag that no
// process made. A bottom that brings a key there (wrapped included) is
// refused for that key, and the creation passes over it.
TEST_F(EvtTest, NoFlagOnTheOperatingSystemsPrivateKey) {
  struct Row {
    const char *system, *bottom;
    int key;
  };
  const Row rows[] = {
      {"0", "-9999", 99800},     // a variable flag no process made
      {"0", "-5", 301},          // set 5 of a predefined count of 60
      {"42", "-420000", 1},      // the first set of system 42
      {"0", "4294967296", 60},   // the bottom wraps to 0
      {"7", "-999999", 100001},  // the host-wide set
  };
  for (const Row &row : rows) {
    Fresh({{"ZORSYSTEM", row.system}, {"ipc/evt_os_key_bottom", row.bottom}});
    int h = 0;
    {
      IpcTrace trace(1);
      EXPECT_EQ(EVT_INVALID, EvtOpen(row.key, &h)) << row.bottom;
      EXPECT_NE(trace.Text().find("EvtOpen: Illegal Event Key. Key=" + std::to_string(row.key)),
                std::string::npos)
          << trace.Text();
    }
    EXPECT_EQ(0, h);
    EXPECT_TRUE(ProcSems().empty()) << row.bottom;
  }
  Fresh({{"ipc/evt_os_key_bottom", "-9999"}});
  int key = 0;
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  EXPECT_EQ(99799, key);
  auto sets = ProcSems();
  ASSERT_EQ(1u, sets.size());
  EXPECT_EQ(-1, sets[0].key);
  ASSERT_EQ(EVT_OK, EvtClose(key));
}

// A bottom moved while the host-wide set is open puts that set where a
// variable flag would lie: the flag does not open on it, so its close
// cannot remove the set every system uses.
TEST_F(EvtTest, AVariableFlagNeverOpensALargerSet) {
  Fresh({{"ZORSYSTEM", "99"}});
  int global = 0, h = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(100001, &global));
  FreshStore({{"ZORSYSTEM", "99"}, {"ipc/evt_os_key_bottom", "3000001"}});
  ASSERT_EQ(EVT_OK, EvtInMgt());
  {
    IpcTrace trace(1);
    EXPECT_EQ(EVT_INVALID, EvtOpen(99799, &h));  // at 3999999
    EXPECT_NE(trace.Text().find("EvtOpen: Illegal Event Key. Key=99799"), std::string::npos)
        << trace.Text();
  }
  EXPECT_EQ(EVT_INVALID, EvtClose(99799));
  EXPECT_EQ(EVT_OK, EvtSet(global));
  auto sets = ProcSems();
  const ProcSem *top = FindProcSem(sets, 3999999);
  ASSERT_NE(nullptr, top);
  EXPECT_EQ(5, top->nsems);
  // A flag of one still opens where another process made it.
  ASSERT_LE(0, RawSet(3999998, 1));
  EXPECT_EQ(EVT_OK, EvtOpen(99798, &h));
  EXPECT_EQ(EVT_OK, EvtClose(h));
}

TEST_F(EvtTest, ProcessesTakeTurns) {
  constexpr int kRounds = 20000;
  int ping = 0, pong = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(1, &ping));
  ASSERT_EQ(EVT_OK, EvtOpen(2, &pong));
  pid_t child = ForkChild([&] {
    for (int i = 0; i < kRounds; ++i)
      if (EvtWtRst(ping, EVT_WAIT) != EVT_OK || EvtSet(pong) != EVT_OK) return 1;
    return 0;
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(EVT_OK, EvtSet(ping));
    ASSERT_EQ(EVT_OK, EvtWtRst(pong, EVT_WAIT));
  }
  EXPECT_EQ(0, WaitChild(child));
  EXPECT_EQ(0, Info(1).is_set);
  EXPECT_EQ(0, Info(2).is_set);
}

int signal_pipe = -1;
void OnSignal(int) {
  char c = 1;
  if (write(signal_pipe, &c, 1) < 0) {
  }
}

// Until a process waits for zero on the flag's semaphore.
void UntilWaiting(int set_id) {
  while (semctl(set_id, 0, GETZCNT) < 1) sched_yield();
}

TEST_F(EvtTest, SignalsEndOrRepeatTheWait) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes the signal itself and runs the handler only at a
  // later call it intercepts; the wait's semop is not one of them, so the
  // child would wait for ever.
  GTEST_SKIP() << "signal handlers are deferred under ThreadSanitizer";
#endif
  int h = 0, fds[2];
  ASSERT_EQ(EVT_OK, EvtOpen(61, &h));
  ASSERT_EQ(0, pipe(fds));
  signal_pipe = fds[1];
  int set_id = Info(61).set_id;
  for (int mode : {1, static_cast<int>(EVT_WAIT)}) {
    SCOPED_TRACE(mode);
    pid_t child = ForkChild([&] {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;  // no SA_RESTART
      sigaction(SIGUSR1, &sa, nullptr);
      return EvtWait(h, mode);
    });
    UntilWaiting(set_id);
    kill(child, SIGUSR1);
    char c;
    ASSERT_EQ(1, read(fds[0], &c, 1));
    if (mode == EVT_WAIT) {
      UntilWaiting(set_id);  // waits on after the signal
      ASSERT_EQ(EVT_OK, EvtSet(h));
      EXPECT_EQ(EVT_OK, WaitChild(child));
      ASSERT_EQ(EVT_OK, EvtRst(h));
    } else {
      EXPECT_EQ(EVT_INTERRUPTED, WaitChild(child));
    }
  }
  close(fds[0]);
  close(fds[1]);
}

TEST_F(EvtTest, InfoWalksTheOpenFlagsInKeyOrder) {
  int h = 0, key = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(61, &h));
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  ASSERT_EQ(EVT_OK, EvtOpen(100003, &h));
  ASSERT_EQ(EVT_OK, EvtSet(61));
  ASSERT_EQ(EVT_OK, EvtWtRst(61, EVT_NO_WAIT));  // an operation by this process
  ASSERT_EQ(EVT_OK, EvtSet(61));
  Found f = Info(0);
  EXPECT_EQ(61, f.key);
  EXPECT_EQ("0003000001", f.text);
  EXPECT_EQ(1, f.is_set);
  EXPECT_EQ(getpid(), f.pid);
  time_t stamp = 0;
  ZOR_UC text[11];
  int found, set_id, sem_no, is_set, pid;
  ASSERT_EQ(EVT_OK, EvtInfo(62, &found, text, &set_id, &sem_no, &is_set, &pid, &stamp));
  EXPECT_EQ(62, found);
  EXPECT_EQ(0, is_set);
  EXPECT_GT(stamp, 0);
  struct {
    int from, found;
    const char *text;
  } const walk[] = {{121, 99800, "0003009999"},
                    {99801, 100001, "0003999999"},
                    {99850, 100001, "0003999999"},
                    {100005, 100005, "0003999999"}};
  for (auto &w : walk) {
    Found g = Info(w.from);
    EXPECT_EQ(w.found, g.key) << w.from;
    EXPECT_EQ(w.text, g.text) << w.from;
  }
  EXPECT_EQ(EVT_INVALID, Info(100006).rc);
  EXPECT_EQ(0, Info(100006).key);
}

TEST_F(EvtTest, CloseAndRemoval) {
  int h = 0, key = 0;
  ASSERT_EQ(EVT_OK, EvtOpen(61, &h));
  ASSERT_EQ(EVT_OK, EvtOpen(100001, &h));
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  ASSERT_EQ(EVT_OK, EvtCreate(&key));
  EXPECT_EQ(99799, key);
  EXPECT_EQ(4u, ProcSems().size());
  // A predefined flag is given up here, its set stays; a global handle
  // stays usable; a variable flag's set goes.
  EXPECT_EQ(EVT_OK, EvtClose(61));
  EXPECT_EQ(EVT_INVALID, EvtSet(61));
  EXPECT_EQ(EVT_OK, EvtSet(62));
  EXPECT_EQ(EVT_OK, EvtClose(99801));
  EXPECT_EQ(EVT_OK, EvtSet(99801));
  EXPECT_EQ(EVT_OK, EvtClose(99799));
  EXPECT_EQ(3u, ProcSems().size());
  // Reopening finds the set as it was.
  ASSERT_EQ(EVT_OK, EvtOpen(61, &h));
  EXPECT_EQ(EVT_NOT_SET, EvtWait(61, EVT_NO_WAIT));
  // Every set once, the shared ones included, and the table is gone.
  EXPECT_EQ(EVT_OK, EvtRmMgt());
  EXPECT_TRUE(ProcSems().empty());
  EXPECT_EQ(EVT_ERROR, EvtClose(62));
  EXPECT_EQ(EVT_OK, EvtRmMgt());
}

}  // namespace
