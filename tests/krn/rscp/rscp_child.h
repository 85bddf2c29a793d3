// Runs one test of the running test program in a fresh process with extra
// environment variables, for behaviour that is read once per process (the
// environment, profile parameters, the C locale). The child test does its
// work only when ZOR_CHILD is set, so it passes quietly in the parent's run.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace rscptest {

inline bool InChild() { return std::getenv("ZOR_CHILD") != nullptr; }

// Runs "<this program> --gtest_filter=<test>" with env added; its exit
// status (0 when the child test passed), or -1 when it could not start.
inline int RunChild(const std::string &test, const std::vector<std::string> &env) {
  std::vector<std::string> vars{"ZOR_CHILD=1"};
  for (char **e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=" + test;
  char *argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace rscptest
