// The Python interpreter that the tests start their peers with (POSIX).
//
// Peers never run on whatever python3 comes first on PATH: a version
// manager's interpreter there starts slowly and lacks the system's packages,
// python3-gssapi above all, which scripts/deps.sh installs for the system's
// /usr/bin/python3. The SNC tests look for an interpreter that has that
// module once and name it in ZOR_TEST_PYTHON while their Kerberos realm
// lives, so that every peer they start (the fake gateway's SNC partner
// among them) runs on it.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pypeer {

// The variable by which a test names the peers' interpreter.
inline constexpr const char *kEnv = "ZOR_TEST_PYTHON";

// The interpreter for a peer: ZOR_TEST_PYTHON, else the system's, else the
// python3 of PATH.
inline std::string Python() {
  const char *named = std::getenv(kEnv);
  if (named != nullptr && named[0] != '\0') return named;
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// True when `python` starts and imports `module` (its output discarded).
inline bool Imports(const std::string &python, const std::string &module) {
  const std::string code = "import " + module;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp(python.c_str(), python.c_str(), "-c", code.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first of the system's interpreter and the python3 of PATH that has
// the gssapi module, or "" when neither has it. Asked once per process; by
// a module of the package, since any folder named gssapi on the path
// imports as an empty namespace package.
inline const std::string &GssPython() {
  static const std::string found = [] {
    for (const char *candidate : {"/usr/bin/python3", "python3"})
      if (Imports(candidate, "gssapi.raw")) return std::string(candidate);
    return std::string();
  }();
  return found;
}

}  // namespace pypeer
#endif
