// Tests of the inter-process services run in private IPC namespaces: the
// binary's main forks a child that runs the tests, and every test starts
// in a namespace of its own, so that the sets it sees are its own and the
// first set it makes gets id 0.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// One row of /proc/sysvipc/sem.
struct ProcSem {
  int key;
  int id;
  unsigned perms;
  int nsems;
};
std::vector<ProcSem> ProcSems();
// The row of an OS key; a test fails when there is none.
const ProcSem *FindProcSem(const std::vector<ProcSem> &rows, int os_key);

// One row of /proc/sysvipc/shm.
struct ProcShm {
  int key;
  int id;
  unsigned perms;
  unsigned long size;
  int cpid, lpid;
  unsigned long nattch;
};
std::vector<ProcShm> ProcShms();
const ProcShm *FindProcShm(const std::vector<ProcShm> &rows, int os_key);

// A pipe that orders two processes: one writes a byte, the other waits for it.
class Signal {
 public:
  Signal();
  ~Signal();
  void Post();
  // True when a byte came; false at end of file (the writer died).
  bool Wait();

 private:
  int fd_[2];
};

// Runs body in a child process; its result is the child's exit code.
pid_t ForkChild(const std::function<int()> &body);
// The child's exit code, or 128 + signal.
int WaitChild(pid_t pid);

// A new parameter store with the given program defaults, as a fresh
// process builds it.
void FreshStore(std::initializer_list<std::pair<const char *, const char *>> pairs);

// Base of the tests: a fresh IPC namespace and a fresh parameter store with
// the given program defaults; the semaphore and event-flag managements
// ended, the choices made for the semaphores, the event flags' settings
// and the shared-memory tables forgotten afterwards.
class IpcNsTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets program defaults for the rest of the test (call once, first).
  void Params(std::initializer_list<std::pair<const char *, const char *>> pairs);
};
