/*
 * Support code for tests that need System V IPC objects of their own: it reads the kernel's tables
 * of semaphore sets and shared-memory segments, forks and orders helper processes, and rebuilds
 * the parameter store. The main function runs the tests in a forked child, where SetUp enters a
 * new IPC namespace for each test and TearDown drops the state the services keep in the process,
 * which would otherwise carry over to the next test.
 */
#include "tests/ipc/ipc_ns.h"

#include <sched.h>

#include <cerrno>
#include <deque>
#include <cstring>
#include <fstream>
#include <sstream>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/evtint.h"
#include "ipc/semint.h"
#include "ipc/shmint.h"
#include "tests/include/uctest.h"

std::vector<ProcSem> ProcSems() {
  std::vector<ProcSem> rows;
  std::ifstream in("/proc/sysvipc/sem");
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream s(line);
    ProcSem r{};
    std::string perms;
    s >> r.key >> r.id >> perms >> r.nsems;
    // The kernel prints the mode in octal, so "600" must become 384 (0600) to compare equal with
    // octal constants.
    r.perms = static_cast<unsigned>(std::stoul(perms, nullptr, 8));
    rows.push_back(r);
  }
  return rows;
}

std::vector<ProcShm> ProcShms() {
  std::vector<ProcShm> rows;
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream s(line);
    ProcShm r{};
    std::string perms;
    s >> r.key >> r.id >> perms >> r.size >> r.cpid >> r.lpid >> r.nattch;
    r.perms = static_cast<unsigned>(std::stoul(perms, nullptr, 8));
    rows.push_back(r);
  }
  return rows;
}

// The result points into rows, so the caller's vector must outlive it. A missing key fails the
// test without stopping it, so callers still have to handle null.
const ProcShm *FindProcShm(const std::vector<ProcShm> &rows, int os_key) {
  for (const ProcShm &r : rows)
    if (r.key == os_key) return &r;
  ADD_FAILURE() << "no shared-memory segment with key " << os_key;
  return nullptr;
}

const ProcSem *FindProcSem(const std::vector<ProcSem> &rows, int os_key) {
  for (const ProcSem &r : rows)
    if (r.key == os_key) return &r;
  ADD_FAILURE() << "no semaphore set with key " << os_key;
  return nullptr;
}

// Construct it before ForkChild, so that both processes inherit the same pipe. A byte posted
// before the other side waits stays in the pipe and is not lost.
Signal::Signal() { EXPECT_EQ(0, pipe(fd_)); }
Signal::~Signal() {
  close(fd_[0]);
  close(fd_[1]);
}
void Signal::Post() {
  char c = 1;
  EXPECT_EQ(1, write(fd_[1], &c, 1));
}
bool Signal::Wait() {
  char c;
  ssize_t n;
  do n = read(fd_[0], &c, 1);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

pid_t ForkChild(const std::function<int()> &body) {
  // Output still buffered here would be copied into the child and could be printed twice.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit skips the exit handlers and static destructors inherited from the parent.
  if (pid == 0) _exit(body());
  EXPECT_GT(pid, 0);
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

void IpcNsTest::SetUp() {
  // The skip returns from SetUp at once, leaving the parameter store as it was.
  if (unshare(CLONE_NEWIPC) != 0)
    GTEST_SKIP() << "no private IPC namespace (unshare: " << std::strerror(errno) << ")";
  PfIResetForTest(nullptr);
  zorpardem();
}

void IpcNsTest::TearDown() {
  SemRmMgt();
  SemIForgetChoices();
  EvtRmMgt();
  EvtIForgetSettings();
  ShmIForget();
  PfIResetForTest(nullptr);
}

namespace {
// The pairs as system text; the store copies them.
std::vector<ZORPARAM_PAIR> UcPairs(
    std::initializer_list<std::pair<const char *, const char *>> pairs,
    std::deque<UcString> &kept) {
  std::vector<ZORPARAM_PAIR> list;
  for (auto &p : pairs) {
    // A deque keeps its elements in place as it grows; in a vector, moved short strings would
    // leave the pointers already listed dangling. The caller keeps the deque alive until
    // zorsetparam returns.
    kept.push_back(Widen(p.first));
    const ZOR_UC *name = kept.back().c_str();
    kept.push_back(Widen(p.second));
    list.push_back({name, kept.back().c_str()});
  }
  return list;
}
}  // namespace

void IpcNsTest::Params(std::initializer_list<std::pair<const char *, const char *>> pairs) {
  std::deque<UcString> kept;
  std::vector<ZORPARAM_PAIR> list = UcPairs(pairs, kept);
  // UcPairs leaves the list open; the null pair ends it.
  list.push_back({nullptr, nullptr});
  ASSERT_EQ(0, zorsetparam(list.data(), 0));
}

void FreshStore(std::initializer_list<std::pair<const char *, const char *>> pairs) {
  // Unlike Params, this discards the current store before setting the defaults.
  PfIResetForTest(nullptr);
  zorpardem();
  std::deque<UcString> kept;
  std::vector<ZORPARAM_PAIR> list = UcPairs(pairs, kept);
  list.push_back({nullptr, nullptr});
  ASSERT_EQ(0, zorsetparam(list.data(), 0));
}

// The tests run in a child, so that the namespaces they make never touch
// the runner's own.
int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) _exit(RUN_ALL_TESTS());
  // The child's result becomes the runner's, so a crash in a test also gives a non-zero exit code.
  return WaitChild(pid);
}
