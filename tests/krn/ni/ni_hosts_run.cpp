// A program of the Linux host: runs its arguments (a wine test program)
// inside the hosts-file-only fixture of the name suites, so that the
// resolver of the wine process reads the fixture's files and no look-up
// leaves the machine. The wineserver stays outside; it answers the client
// over its socket under /tmp, which the fixture leaves alone.
// Exit code: the command's; 77 where the namespaces cannot be made.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ni_hostsfile.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  nitest::HostsSetup setup;
  setup.hosts = "127.0.0.1 localhost\n::1 localhost\n192.0.2.7 zor-fixture-host\n";
  setup.services = "http 80/tcp\n";
  const nitest::HostsResult r = nitest::WithHostsFile(setup, [&](const std::string &) {
    const pid_t pid = fork();
    if (pid == 0) {
      execvp(argv[1], argv + 1);
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::string("1");
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  });
  if (r.refused) {
    std::puts("cannot make private mount and network namespaces here");
    return 77;
  }
  if (!r.ran) {
    std::fprintf(stderr, "%s\n", r.report.c_str());
    return 1;
  }
  return std::atoi(r.report.c_str());
}
