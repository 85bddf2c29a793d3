// Terminal status record.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "flat/termstint.h"
#include "tests/flat/prof_util.h"

namespace {

// Checks a process-wide status record of fixed-width, blank-padded fields: how it is filled from
// the environment, the login name and the terminal, and how its process id follows a fork. The
// fixture resets the record before each test, then a test calls one of the fill functions and
// reads the fields back with explicit lengths. Expected login and terminal names come from outside
// the tested code, through the id tool and a fresh pseudo-terminal.
std::string F(const ZOR_UC *f, size_t n) { return Narrow(f, n); }

// Runs fn with standard input, output and error all on `fd` (or closed, -1).
void WithStdFds(int fd, const std::function<void()> &fn) {
  int saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = dup(i);
  for (int i = 0; i < 3; ++i) {
    if (fd >= 0)
      dup2(fd, i);
    else
      close(i);
  }
  // Output of fn goes to fd or nowhere, so callers make their checks after the descriptors are
  // restored.
  fn();
  for (int i = 0; i < 3; ++i) {
    dup2(saved[i], i);
    close(saved[i]);
  }
}

// The login name as the system's own tool gives it: the user name of the
// real user id, or the id in decimal when the password database has none.
std::string LoginNameFromId() {
  std::string out;
  FILE *p = popen("id -run 2>/dev/null || id -ru", "r");
  // An empty result signals failure; callers assert against it before comparing.
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class ProfTermst : public testing::Test {
 protected:
  void SetUp() override { TsstIResetForTest(); }
};

TEST_F(ProfTermst, FillsTheRecordOnce) {
  ProfEnv user("ZORUSER", "123:someone");
  ProfEnv disp("DISPLAY", "host:0.0-and-more");
  tsst2init(W("prog"));
  // The pointer is kept across the later calls, so these checks also rely on the record being
  // updated in place.
  const TSSTST *r = tsstGetRecord();
  EXPECT_EQ(r->state, 2);
  EXPECT_EQ(F(r->name, 8), "prog    ");
  EXPECT_EQ(F(r->kind, 1), "D");
  EXPECT_EQ(F(r->client, 3), "123");
  EXPECT_EQ(F(r->user, 12), "someone     ");
  EXPECT_EQ(F(r->tcode, 20), "noTC                ");
  EXPECT_EQ(F(r->program, 40), std::string(40, ' '));
  EXPECT_EQ(F(r->tasktype, 2), "TT");
  EXPECT_EQ(F(r->digit, 1), "0");
  EXPECT_EQ(r->zero, 0);
  EXPECT_EQ(F(r->terminal, 8), "host:0.0");
  EXPECT_EQ(r->pid, getpid());
  EXPECT_EQ(tsstGetPidBuffer(), getpid());
  EXPECT_EQ(r->pid_gen, 0);
  std::string login = LoginNameFromId();
  ASSERT_FALSE(login.empty());
  // Padding before cutting gives exactly 16 characters for a short or a long login.
  EXPECT_EQ(F(r->login, 16), (login + std::string(16, ' ')).substr(0, 16));

  tsst2init(W("other"));  // the name field is filled: nothing changes
  EXPECT_EQ(F(r->name, 8), "prog    ");

  tsst3sa();
  EXPECT_EQ(r->state, 3);
  EXPECT_EQ(F(r->program, 40), "prog" + std::string(36, ' '));
  EXPECT_EQ(F(r->tcode, 20), std::string(20, ' '));
  EXPECT_EQ(F(r->tasktype, 2), "sa");
  tsst3sa();  // only from state 2
  EXPECT_EQ(r->state, 3);
}

TEST_F(ProfTermst, UserWithoutClientAndLoginAsUser) {
  {
    // Without a colon the whole value is the user, cut to 12 characters, and the client becomes
    // 000.
    ProfEnv user("ZORUSER", "averyveryverylongname");
    ProfEnv disp("DISPLAY", ":1");
    tsst2init(nullptr);
    const TSSTST *r = tsstGetRecord();
    EXPECT_EQ(F(r->client, 3), "000");
    EXPECT_EQ(F(r->user, 12), "averyveryver");
    EXPECT_EQ(F(r->name, 8), std::string(8, ' '));
    EXPECT_EQ(F(r->terminal, 8), ":1      ");
    tsst2init(W("late"));  // the blank name field takes a later name
    EXPECT_EQ(F(r->name, 8), "late    ");
  }
  // The record is already filled here, so the login fallback shows only after another reset.
  TsstIResetForTest();
  ProfEnv user("ZORUSER", nullptr);
  ProfEnv disp("DISPLAY", ":1");
  tsst2init(W("x"));
  std::string login = LoginNameFromId();
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(F(tsstGetRecord()->user, 12), (login + std::string(12, ' ')).substr(0, 12));
}

TEST_F(ProfTermst, TerminalName) {
  ZOR_UC t[8];
  WithStdFds(-1, [&] { zorgtermname(t); });
  EXPECT_EQ(F(t, 8), " no TTY ");

  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  WithStdFds(slave, [&] { zorgtermname(t); });
  std::string expect = std::string(name).substr(5);  // without "/dev/"
  // A long name keeps its last 8 characters: pts/12345 becomes ts/12345, while pts/3 is padded
  // with three blanks.
  if (expect.size() > 8) expect = expect.substr(expect.size() - 8);
  expect.resize(8, ' ');
  EXPECT_EQ(F(t, 8), expect);

  // Without DISPLAY the record takes the terminal name.
  ProfEnv disp("DISPLAY", nullptr);
  // The fill must run while the descriptors are switched, as it looks up the terminal then.
  WithStdFds(slave, [&] { tsst2init(W("p")); });
  EXPECT_EQ(F(tsstGetRecord()->terminal, 8), expect);
  close(master);
  close(slave);
}

TEST_F(ProfTermst, ProcessIdAfterFork) {
  tsst4updpid();  // fills the record first
  EXPECT_EQ(tsstGetRecord()->state, 2);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits a filled record holding the parent's id; the call must replace the id and
    // leave the state at 2.
    tsst4updpid();
    bool ok = tsstGetRecord()->pid == getpid() && tsstGetPidBuffer() == getpid() &&
              tsstGetRecord()->state == 2;
    // _exit skips the exit handlers and stdio flushing inherited from the parent; the exit status
    // alone carries the result.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tsstGetRecord()->pid, getpid());
}

}  // namespace
