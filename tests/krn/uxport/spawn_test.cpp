// A program started with its output on a pipe: read to the end, to a line
// end or until a deadline, and waited for by its own pid only.
#include "krn/uxport/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

// Starts small programs through UxSpawnReader, reads their output with UxReadWithin and collects
// them with UxReapWithin. Deadlines are absolute times on the UxNowMs clock, not durations. Child
// closes its pipe end but does not wait for the process, so each test that starts one must reap it
// by pid. environ is declared by hand, as POSIX leaves that to the program, and is passed to
// posix_spawn for the unrelated child.
extern char **environ;

namespace {

struct Child {
  pid_t pid = -1;
  int fd = -1;
  int Start(std::initializer_list<const char *> args, bool nullInput = true) {
    std::vector<std::string> words(args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers refer into words, which must therefore stay alive and unchanged until
    // UxSpawnReader returns.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return UxSpawnReader(argv.data(), nullInput, &pid, &fd);
  }
  ~Child() {
    if (fd >= 0) close(fd);
  }
};

TEST(UxSpawn, ReadsToTheEndToALineEndOrUntilTheDeadline) {
  const long long later = UxNowMs() + 20000;
  // Scripts ending in "exec sleep 20" keep the pipe open, so UX_READ_FULL there must come from the
  // line end or the full buffer, not from end of file. A line's terminator is not part of text.
  struct Case {
    const char *name;
    const char *script;
    bool line;
    size_t size;
    int result;
    std::string text;
  } cases[] = {
      {"whole output", "printf 'one\\ntwo'", false, 64, UX_READ_END, "one\ntwo"},
      {"first line", "printf 'one\\ntwo'; exec sleep 20", true, 64, UX_READ_FULL, "one"},
      {"a NUL ends the line", "printf 'ab\\0cd\\n'", true, 64, UX_READ_FULL, "ab"},
      {"text without a line end", "printf 'abc'", true, 64, UX_READ_END, "abc"},
      {"nothing", "true", true, 64, UX_READ_END, ""},
      {"the buffer fills", "printf 'abcdef'; exec sleep 20", false, 4, UX_READ_FULL, "abcd"},
      {"standard input is empty", "cat", false, 64, UX_READ_END, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Child c;
    ASSERT_EQ(c.Start({"/bin/sh", "-c", k.script}), 0);
    char buf[64];
    size_t got = 99;
    EXPECT_EQ(UxReadWithin(c.fd, buf, k.size, k.line, later, &got), k.result);
    EXPECT_EQ(std::string(buf, got), k.text);
    // A child that still runs is ended at the deadline, here at once.
    const int status = UxReapWithin(c.pid, UxNowMs());
    // A script that has already finished may report its own exit; one still running is killed.
    // Which happens first is a race, so both are accepted.
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
  }
}

TEST(UxSpawn, APassedDeadlineReadsNothingAndTheChildIsEnded) {
  Child c;
  ASSERT_EQ(c.Start({"/bin/sleep", "20"}), 0);
  char buf[8];
  // A starting value other than 0 shows that the count is set even when the read is late.
  size_t got = 99;
  EXPECT_EQ(UxReadWithin(c.fd, buf, sizeof buf, false, UxNowMs() - 1, &got), UX_READ_LATE);
  EXPECT_EQ(got, 0u);
  const int status = UxReapWithin(c.pid, UxNowMs());
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(UxReapWithin(c.pid, UxNowMs()), -1);  // no longer a child
}

TEST(UxSpawn, AnotherChildKeepsItsExitStatus) {
  // A child of someone else in this process (as java.lang.Process has),
  // ended before ours runs.
  pid_t other = -1;
  char sh[] = "/bin/sh", dashC[] = "-c", exit7[] = "exit 7";
  char *const argv[] = {sh, dashC, exit7, nullptr};
  ASSERT_EQ(posix_spawn(&other, sh, nullptr, nullptr, argv, environ), 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the status uncollected. A reaper that waited for any
  // child would take it, and the waitpid below would then fail.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

  Child c;
  ASSERT_EQ(c.Start({"/bin/echo", "hello"}), 0);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(UxReadWithin(c.fd, buf, sizeof buf, true, UxNowMs() + 20000, &got), UX_READ_FULL);
  EXPECT_EQ(std::string(buf, got), "hello");
  const int status = UxReapWithin(c.pid, UxNowMs() + 20000);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  int otherStatus = 0;
  ASSERT_EQ(waitpid(other, &otherStatus, 0), other);
  EXPECT_EQ(WEXITSTATUS(otherStatus), 7);
}

TEST(UxSpawn, AProgramThatCannotStartLeavesNothingOpen) {
  Child c;
  EXPECT_NE(c.Start({"/nonexistent/program"}), 0);
  EXPECT_EQ(c.fd, -1);
  pid_t pid = -1;
  int fd = -1;
  EXPECT_EQ(UxSpawnReader(nullptr, true, &pid, &fd), EINVAL);
  char *const empty[] = {nullptr};
  EXPECT_EQ(UxSpawnReader(empty, true, &pid, &fd), EINVAL);
}

}  // namespace
