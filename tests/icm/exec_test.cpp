// Process start with real children: the PATH search against glibc's
// execvpe, pipes, popen, waits, kill types as Linux signals, reaping only
// our own children, and the conversion of arguments.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "icm/exec.h"
#include "icm/execint.h"
#include "tests/icm/icm_testutil.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

using icmtest::TempDir;
using icmtest::TraceCapture;
using icmtest::WriteFile;

// Takes over fd and closes it. End of file arrives only once every copy of the pipe's write end is
// closed, so a caller that made the pipe itself must close its own write end first or the loop
// never finishes. A read error ends the loop just as end of file does.
std::string ReadAll(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// The mode is set with chmod, which the umask does not alter. The ASSERT leaves only this helper,
// so a failure is recorded but the calling test runs on.
void Script(const std::string &path, const std::string &body, mode_t mode = 0755) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Runs in the folder and with PATH as given, restoring both.
class Scene {
 public:
  // getcwd with a null buffer allocates the result, which the destructor frees. The PATH text is
  // copied because the later setenv calls can invalidate the pointer from getenv.
  explicit Scene(const std::string &dir) : old_dir_(getcwd(nullptr, 0)) {
    const char *p = getenv("PATH");
    had_path_ = p != nullptr;
    if (p) old_path_ = p;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // A test declares its Scene after its TempDir, so this runs first and the process has left the
  // folder before the TempDir object is destroyed.
  ~Scene() {
    if (had_path_)
      setenv("PATH", old_path_.c_str(), 1);
    else
      unsetenv("PATH");
    EXPECT_EQ(chdir(old_dir_), 0);
    std::free(old_dir_);
  }
  // Null removes the variable while "" sets it to one empty element; the two lead to different
  // searches. Restoring is left to the Scene that is alive, so call this only while one exists.
  static void Path(const char *value) {
    if (value)
      setenv("PATH", value, 1);
    else
      unsetenv("PATH");
  }

 private:
  char *old_dir_;
  // Kept apart from old_path_ because an unset PATH and an empty one would both leave that string
  // empty.
  bool had_path_;
  std::string old_path_;
};

// What glibc's execvpe runs for name under the current PATH: its output
// and exit code (127 when nothing could be run).
std::pair<std::string, int> Oracle(const char *name) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  // The child leaves with _exit if execvpe returns, so it neither flushes stdio buffers copied
  // from the parent nor runs the test program's exit handlers.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    char *const argv[] = {const_cast<char *>(name), nullptr};
    execvpe(name, argv, environ);
    _exit(127);
  }
  // While the parent held this end open, ReadAll would never see end of file. The output is read
  // before waitpid, so a child that fills the pipe cannot block for good.
  close(out[1]);
  std::string text = ReadAll(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return {text, WEXITSTATUS(st)};
}

// The same experiment as Oracle, through ExecSpawnPrg2, so that the two pairs can be compared
// directly. Only the output is redirected; the other two descriptors are given as -1. If the wait
// fails, status stays -1, which no exit code from Oracle can equal.
std::pair<std::string, int> Ours(const char *name) {
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXEC_PID pid;
  UcString uname = Widen(name);
  EXPECT_EQ(ExecSpawnPrg2(uname.c_str(), nullptr, nullptr, nullptr, -1, out[1], -1, &pid), EXEC_OK);
  close(out[1]);
  std::string text = ReadAll(out[0]);
  int status = -1;
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
  return {text, status};
}

TEST(ExecPath, SearchAgreesWithExecvpe) {
  TempDir dir;
  Scene scene(dir.path());
  for (const char *d : {"d1", "d2", "d3"}) ASSERT_EQ(mkdir(d, 0755), 0);
  // For a script $0 is the path that was executed, so the output tells which candidate won: with
  // PATH "nope:d2" the name prog prints "d2/prog", and an empty element prints plain "prog".
  const std::string body = "echo \"$0\"";
  Script("prog", body);
  Script("d1/prog", body);
  Script("d2/prog", body);
  Script("d3/prog", body, 0644);  // not executable: the search goes on
  const char *paths[] = {"",  ":d1",   "d1:",          "d1::d2", "nope:d2", "d2:d1",
                         ":", "d3:d1", "/nonexistent", "d3",     "d1/:d2",  ":/usr/bin"};
  for (const char *path : paths) {
    // The three names cover a searched name, one whose slash bypasses PATH, and one found nowhere,
    // which must give no output and 127 on both sides.
    for (const char *name : {"prog", "d2/prog", "none"}) {
      SCOPED_TRACE(std::string("PATH=") + path + " name " + name);
      Scene::Path(path);
      EXPECT_EQ(Ours(name), Oracle(name));
    }
  }
  Scene::Path(nullptr);  // unset: the bare name once, here the folder's own
  // Compared with fixed values and not with Oracle, because glibc's execvpe falls back to a
  // default path when PATH is unset and would not run the folder's own prog.
  EXPECT_EQ(Ours("prog"), std::make_pair(std::string("prog\n"), 0));
  EXPECT_EQ(Ours("none").second, 127);
}

TEST(ExecPath, CandidatesAreBuiltBeforeTheFork) {
  ExecICmd cmd;
  // The two colons make three elements; the empty first and last each give the bare name, and the
  // duplicate is kept in its place. With a slash in the name, as in dir/prog, PATH plays no part
  // and the default first argument is just the last component, "prog".
  ASSERT_EQ(ExecIBuild(cU("prog"), nullptr, nullptr, true, ":/usr/bin:", &cmd), EXEC_OK);
  EXPECT_EQ(cmd.candidates, (std::vector<std::string>{"prog", "/usr/bin/prog", "prog"}));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"prog"}));
  ASSERT_EQ(ExecIBuild(cU("dir/prog"), nullptr, nullptr, true, "/usr/bin", &cmd), EXEC_OK);
  EXPECT_EQ(cmd.candidates, (std::vector<std::string>{"dir/prog"}));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"prog"}));
  ASSERT_EQ(ExecIBuild(cU("prog"), nullptr, nullptr, true, nullptr, &cmd), EXEC_OK);
  EXPECT_EQ(cmd.candidates, (std::vector<std::string>{"prog"}));
}

// The failed execve is a failed system call: a plain line from level 2.
TEST(Exec, SpawnWithoutSlashDoesNotSearchAndReportsTheFailure) {
  TempDir dir;
  Scene scene(dir.path());
  EXEC_PID pid;
  int status = -1;
  for (int level : {1, 2}) {
    TraceCapture trace(level);
    // The name has no slash, so it is taken relative to the scene's folder, where no sh was
    // created. The start still succeeds, because execve fails in the child; the caller learns of
    // it only as status 127 from the wait.
    ASSERT_EQ(ExecRunPrg(cU("sh"), nullptr, nullptr, &pid), EXEC_OK);
    ASSERT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
    EXPECT_EQ(status, 127);
    const std::string text = trace.Text();
    EXPECT_EQ(text.find("ExecIChild: execve \"sh\" failed (2: No such file or directory)\n") !=
                  std::string::npos,
              level == 2)
        << text;
    EXPECT_EQ(text.find("*** ERROR"), std::string::npos) << text;
  }
  EXPECT_EQ(ExecRunPrg(nullptr, nullptr, nullptr, &pid), EXEC_EINVAL);
  EXPECT_EQ(ExecRunPrg(cU("/bin/true"), nullptr, nullptr, nullptr), EXEC_EINVAL);
  EXPECT_EQ(ExecSpawnPrg2(cU(""), nullptr, nullptr, nullptr, -1, -1, -1, &pid), EXEC_EINVAL);
}

TEST(Exec, PopenReadsTheCommandsOutput) {
  FILE *fp = nullptr;
  EXEC_PID pid = -1;
  ASSERT_EQ(ExecPopen(cU("echo hi"), cU("r"), &fp, &pid), EXEC_OK);
  ASSERT_NE(fp, nullptr);
  EXPECT_TRUE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
  EXPECT_STREQ(line, "hi\n");
  int status = -1;
  EXPECT_EQ(ExecPclose(pid, fp, -1, &status), EXEC_OK);
  EXPECT_EQ(status, 0);

  // The text sits in the stream's buffer until ExecPclose, which must pass it on and end the input
  // before it waits. The shell then reads 7 and uses it as its exit code, so the status proves the
  // data arrived.
  ASSERT_EQ(ExecPopen(cU("read a; exit $a"), cU("w"), &fp, &pid), EXEC_OK);
  std::fputs("7\n", fp);
  EXPECT_EQ(ExecPclose(pid, fp, -1, &status), EXEC_OK);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(ExecPopen(nullptr, cU("r"), &fp, &pid), EXEC_EINVAL);
  EXPECT_EQ(ExecPclose(pid, nullptr, -1, &status), EXEC_EINVAL);
}

// Builds the N arguments sh, -c, "exit $#", x, x and so on, and passes them as separate variadic
// arguments with a closing null. N must be at least 3 for the command to be present. The entries
// of args point into texts, which therefore has to stay unchanged during the call.
template <size_t N>
int RunWithArgs(EXEC_PID *pid) {
  static std::array<UcString, N> texts;
  std::array<const ZOR_UC *, N> args;
  for (size_t i = 0; i < N; i++) {
    texts[i] = i == 0 ? Widen("sh") : i == 1 ? Widen("-c") : i == 2 ? Widen("exit $#") : Widen("x");
    args[i] = texts[i].c_str();
  }
  return std::apply(
      [&](auto... a) { return ExecRunPrg2(cU("/bin/sh"), nullptr, pid, a..., nullptr); }, args);
}

TEST(Exec, ArgumentLimit) {
  EXEC_PID pid;
  ASSERT_EQ(RunWithArgs<256>(&pid), EXEC_OK);
  int status = -1;
  ASSERT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
  EXPECT_EQ(status, 252);  // sh, -c, the command and $0 are no positional parameters
  TraceCapture trace(1);
  // One string more than the accepted 256, the closing null not counted. The call itself refuses,
  // so there is no child to wait for.
  EXPECT_EQ(RunWithArgs<257>(&pid), EXEC_ETOOMANY);
  EXPECT_NE(trace.Text().find(LocatedText("maximum number of parameters exceeded", "execxx_mt")),
            std::string::npos)
      << trace.Text();
}

TEST(Exec, NonAsciiArgumentArrivesAsHash) {
  int out = -1;
  EXEC_PID pid;
  // The escape ends at z, which is no hex digit, so this is three characters. The middle one lies
  // above 0x7f and becomes a single '#', keeping the length. The shell sees the string as $0, the
  // first argument after the command.
  UcString odd = Widen("a\xe9z");
  const ZOR_UC *argv[] = {cU("sh"), cU("-c"), cU("printf %s \"$0\""), odd.c_str(), nullptr};
  ASSERT_EQ(ExecSpawnPrg(cU("/bin/sh"), argv, nullptr, nullptr, nullptr, &out, nullptr, &pid),
            EXEC_OK);
  EXPECT_TRUE(fcntl(out, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(ReadAll(out), "a#z");
  int status;
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
}

TEST(Exec, EnvironmentAndCallback) {
  int out = -1;
  EXEC_PID pid;
  const ZOR_UC *argv[] = {cU("sh"), cU("-c"), cU("printf %s \"$ICMVAR\""), nullptr};
  const ZOR_UC *envp[] = {cU("ICMVAR=given"), nullptr};
  ASSERT_EQ(ExecSpawnPrg(cU("/bin/sh"), argv, envp, nullptr, nullptr, &out, nullptr, &pid),
            EXEC_OK);
  EXPECT_EQ(ReadAll(out), "given");
  int status;
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
  // /bin/true would end with 0, so 42 shows that a nonzero callback result becomes the exit code
  // and the program is not run. The next start has a callback returning 0, after which the shell
  // does run and gives 5.
  ASSERT_EQ(ExecRunPrgWithCallback(
                cU("/bin/true"), nullptr, nullptr, [] { return 42; }, &pid),
            EXEC_OK);
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
  EXPECT_EQ(status, 42);
  ASSERT_EQ(ExecRunPrg2WithCallback(
                cU("/bin/sh"), nullptr, [] { return 0; }, &pid, cU("sh"), cU("-c"), cU("exit 5"),
                nullptr),
            EXEC_OK);
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(ExecRunPrg2(nullptr, nullptr, &pid, cU("x"), nullptr), EXEC_EINVAL);
}

// The start returns before the child's callback has run: a callback may
// wait for its parent. The child waits a bounded time for a byte the
// parent writes once the start has returned; without it the child ends
// with 3.
int exec_gate = -1;

TEST(Exec, StartDoesNotWaitForTheCallback) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  exec_gate = gate[0];
  EXEC_PID pid;
  ASSERT_EQ(ExecRunPrgWithCallback(
                cU("/bin/true"), nullptr, nullptr,
                [] {
                  pollfd p{exec_gate, POLLIN, 0};
                  char c = 0;
                  // If the start waited for the callback, the byte below could not be written
                  // until poll had given up after 5000 ms, and the status would be 3. A wrong byte
                  // gives 4; the right one gives 0 and lets /bin/true run.
                  if (poll(&p, 1, 5000) != 1 || read(exec_gate, &c, 1) != 1) return 3;
                  return c == 'x' ? 0 : 4;
                },
                &pid),
            EXEC_OK);
  ASSERT_EQ(write(gate[1], "x", 1), 1);
  int status = -1;
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_OK);
  EXPECT_EQ(status, 0);
  close(gate[0]);
  close(gate[1]);
}

// A child started while another child's input pipe is open must not keep
// its write end: the first child would never see end of file.
TEST(Exec, PipesAreNotInheritedByLaterChildren) {
  int in = -1, out = -1;
  EXEC_PID cat;
  const ZOR_UC *argv[] = {cU("cat"), nullptr};
  ASSERT_EQ(ExecSpawnPrg(cU("/bin/cat"), argv, nullptr, nullptr, &in, &out, nullptr, &cat),
            EXEC_OK);
  EXEC_PID sleeper;
  const ZOR_UC *sleep_argv[] = {cU("sleep"), cU("60"), nullptr};
  // Must be started while in is still open, since only then could it inherit a copy.
  ASSERT_EQ(ExecRunPrg(cU("/bin/sleep"), sleep_argv, nullptr, &sleeper), EXEC_OK);
  ASSERT_EQ(write(in, "data", 4), 4);
  close(in);
  // With a copy of in held by the sleeper, cat would see no end of file and this read would last
  // the full 60 seconds. The sleeper would then have ended by itself, and the last wait would not
  // report EXEC_ESIGNAL.
  EXPECT_EQ(ReadAll(out), "data");
  int status = -1;
  EXPECT_EQ(ExecWaitForProcess(cat, 30000, &status), EXEC_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ExecKillProcess(sleeper, EXEC_KILL_KILL), EXEC_OK);
  EXPECT_EQ(ExecWaitForProcess(sleeper, -1, &status), EXEC_ESIGNAL);
}

TEST(Exec, WaitTimesOutWhileTheChildRuns) {
  EXEC_PID pid;
  const ZOR_UC *argv[] = {cU("sleep"), cU("60"), nullptr};
  ASSERT_EQ(ExecRunPrg(cU("/bin/sleep"), argv, nullptr, &pid), EXEC_OK);
  int status = -1;
  // A timeout of 0 only polls. A timed-out wait leaves the child uncollected, so the same pid
  // stays valid for the calls that follow.
  EXPECT_EQ(ExecWaitForProcess(pid, 0, &status), EXEC_ETIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ExecWaitForProcess(pid, 2500, &status), EXEC_ETIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(ExecProcessAlive(pid), 1);
  EXPECT_EQ(ExecKillProcess(pid, EXEC_KILL_TERM), EXEC_OK);
  EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_ESIGNAL);
  EXPECT_EQ(ExecWaitForProcess(-1, 0, &status), EXEC_EINVAL);
  EXPECT_EQ(ExecWaitForProcess(0, 0, &status), EXEC_EINVAL);  // would wait for any child
  EXPECT_EQ(ExecWaitForProcess(pid, 0, nullptr), EXEC_EINVAL);
}

TEST(Exec, KillTypesAreLinuxSignals) {
  struct Case {
    int type, signal;
  } cases[] = {{EXEC_KILL_INT, 2},   {EXEC_KILL_ABORT, 6}, {EXEC_KILL_KILL, 9},
               {EXEC_KILL_TERM, 15}, {EXEC_KILL_USR1, 10}, {EXEC_KILL_USR2, 12}};
  const ZOR_UC *argv[] = {cU("sleep"), cU("60"), nullptr};
  for (const Case &c : cases) {
    EXEC_PID pid;
    ASSERT_EQ(ExecRunPrg(cU("/bin/sleep"), argv, nullptr, &pid), EXEC_OK);
    TraceCapture trace(2);
    // The polled wait after this confirms that the child survived the unknown type; EXEC_ETIMEOUT
    // means it is still running and can take the real signal next.
    EXPECT_EQ(ExecKillProcess(pid, 7), EXEC_ESYSCALL);  // nothing sent
    int polled;
    EXPECT_EQ(ExecWaitForProcess(pid, 0, &polled), EXEC_ETIMEOUT);
    EXPECT_EQ(ExecKillProcess(pid, c.type), EXEC_OK);
    int status;
    EXPECT_EQ(ExecWaitForProcess(pid, -1, &status), EXEC_ESIGNAL);
    // The trace must name the Linux signal number from the table, for example 10 for
    // EXEC_KILL_USR1, whatever value the kill type itself has.
    std::string want =
        "process " + std::to_string(pid) + " caught signal " + std::to_string(c.signal) + "\n";
    EXPECT_NE(trace.Text().find(want), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find("illegal type: 7"), std::string::npos);
  }
  EXPECT_EQ(ExecKillProcess(-1, EXEC_KILL_TERM), EXEC_EINVAL);
  EXPECT_EQ(ExecKillProcess(0, EXEC_KILL_TERM), EXEC_EINVAL);  // would reach our own group
  EXPECT_EQ(ExecProcessAlive(-1), EXEC_PID_INVALID);
  EXPECT_EQ(ExecProcessAlive(ExecGetOwnPid()), 1);
  int info;
  EXPECT_EQ(ExecGetProcessInfo(ExecGetOwnPid(), &info), EXEC_ENOTSUPP);
  EXPECT_EQ(ExecGetProcessInfo(-1, &info), EXEC_EINVAL);
}

// Waits until the child has ended without collecting it.
void AwaitEnd(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so the call under test still has something to collect.
  // Without this step the test would race against a child that is still running.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

TEST(Exec, CleanupCollectsOnlyOurChildren) {
  // Forked directly, so the exec functions never started it. Both children are zombies before the
  // cleanup, which makes the foreign one a real candidate for being collected by mistake.
  pid_t foreign = fork();
  if (foreign == 0) _exit(3);
  EXEC_PID ours;
  ASSERT_EQ(ExecRunPrg(cU("/bin/true"), nullptr, nullptr, &ours), EXEC_OK);
  AwaitEnd(foreign);
  AwaitEnd(ours);
  TraceCapture trace(3);
  EXPECT_EQ(ExecCleanupZombies(), EXEC_OK);
  EXPECT_NE(trace.Text().find("child zombie with pid " + std::to_string(ours) + " died"),
            std::string::npos);
  int st = 0;
  EXPECT_EQ(waitpid(ours, &st, WNOHANG), -1);    // collected
  ASSERT_EQ(waitpid(foreign, &st, 0), foreign);  // left to its owner
  EXPECT_EQ(WEXITSTATUS(st), 3);
  EXPECT_EQ(ExecProcessAlive(ours), 0);
}

TEST(Exec, DetachCollectsAnEndedChild) {
  EXEC_PID pid;
  ASSERT_EQ(ExecRunPrg(cU("/bin/true"), nullptr, nullptr, &pid), EXEC_OK);
  AwaitEnd(pid);
  // The child has already ended, so detaching it collects it at once; that is why the second call
  // finds no such child.
  EXPECT_EQ(ExecDetachProcess(pid), EXEC_OK);
  EXPECT_EQ(ExecDetachProcess(pid), EXEC_ESYSCALL);  // no longer a child
  EXPECT_EQ(ExecDetachProcess(0), EXEC_EINVAL);
}

TEST(Exec, Conversions) {
  UcString text = Widen("ab\xe9");
  // Both conversions return memory that the caller releases with free. Null input gives null, not
  // an empty string.
  char *a7 = ExecStrdupUcsToA7s(text.c_str());
  EXPECT_STREQ(a7, "ab#");
  std::free(a7);
  char *u8 = ExecStrdupUcsToUtf8s(cU("plain"));
  EXPECT_STREQ(u8, "plain");
  std::free(u8);
  EXPECT_EQ(ExecStrdupUcsToA7s(nullptr), nullptr);
}

}  // namespace
