// Name look-ups against the system's resolver without the outside network:
// a child process in private mount, host-name and network namespaces sees
// a hosts file and a services file the test writes, bind-mounted over
// /etc/hosts and /etc/services, with an nsswitch.conf of "files" beside
// them, so no look-up (unknown names included) leaves the machine. Other
// tests that need names reuse it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nitest {

struct HostsSetup {
  std::string hosts;     // the hosts file
  std::string services;  // the services file
  std::string hostname;  // the namespace's host name ("" keeps it)
  std::string shell;     // commands run after the mounts ("ip ...")
};

struct HostsResult {
  bool ran = false;      // the body ran to its end
  bool refused = false;  // the namespaces or mounts could not be made here
  std::string report;    // what the body returned
};

inline bool WriteFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

inline bool BindOver(const std::string &file, const std::string &target) {
  return mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Runs body() in the child; its text comes back. Exit codes of the child:
// 3 namespaces refused, 4 mounts or host name refused.
template <typename Body>
HostsResult WithHostsFile(const HostsSetup &setup, Body body) {
  HostsResult r;
  char dir[] = "/tmp/zorhostsXXXXXX";
  if (mkdtemp(dir) == nullptr) return r;
  const std::string d = dir;
  WriteFile(d + "/hosts", setup.hosts);
  WriteFile(d + "/services", setup.services);
  WriteFile(d + "/nsswitch.conf", "hosts: files\nservices: files\nnetworks: files\n");
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET) != 0) _exit(3);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(4);
    if (!BindOver(d + "/hosts", "/etc/hosts") || !BindOver(d + "/services", "/etc/services") ||
        !BindOver(d + "/nsswitch.conf", "/etc/nsswitch.conf"))
      _exit(4);
    if (!setup.hostname.empty() && sethostname(setup.hostname.data(), setup.hostname.size()) != 0)
      _exit(4);
    const std::string shell =
        "ip link set lo up" + (setup.shell.empty() ? "" : " && " + setup.shell);
    if (system(shell.c_str()) != 0) _exit(4);
    const std::string out = body(d);
    ssize_t w = write(fds[1], out.data(), out.size());
    (void)w;
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.refused = WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4);
  if (!r.ran && !r.refused) r.report += "child ended with status " + std::to_string(status);
  for (const char *f : {"/hosts", "/services", "/nsswitch.conf"}) unlink((d + f).c_str());
  rmdir(dir);
  return r;
}

// Output of a command (a Python oracle) run in the child.
inline std::string Run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

#define RUN_WITH_HOSTS(result, setup, body)                                            \
  const nitest::HostsResult result = nitest::WithHostsFile((setup), (body));           \
  if ((result).refused)                                                                \
  GTEST_SKIP() << "cannot make private mount, host-name and network namespaces here; " \
                  "these look-ups need a hosts file of their own"

}  // namespace nitest
