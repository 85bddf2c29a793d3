// The external bind program played by shell scripts in a temporary folder:
// its version banner, its argument list as it records it, and its exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_testutil.h"

namespace {

std::string Script(const icmtest::TempDir &dir, const std::string &name, const std::string &body) {
  const std::string path = dir / name;
  icmtest::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(IcmBind, VersionBanner) {
  icmtest::TempDir dir;
  const std::string runs = dir / "runs";
  struct Row {
    const char *what;
    std::string output;  // printf text
    int rc;
    const char *found;
  } rows[] = {
      {"banner and a comma", "ZOR External Bind 7.21.1, patch 5\\n", ICM_OK,
       "ZOR External Bind 7.21.1"},
      {"banner alone on its line", "some text\\nZOR External Bind 7.21.1\\n", ICM_OK,
       "ZOR External Bind 7.21.1"},
      {"banner with CR LF", "ZOR External Bind 7.21.1\\r\\n", ICM_OK, "ZOR External Bind 7.21.1"},
      {"older version", "ZOR External Bind 7.21.0, patch 5\\n", ICM_EVERSION,
       "ZOR External Bind 7.21.0"},
      {"the last banner decides", "ZOR External Bind 7.21.1\\nZOR External Bind 7.20.9\\n",
       ICM_EVERSION, "ZOR External Bind 7.20.9"},
      {"no banner", "usage: skarvel [-v]\\n", ICM_EINTERN, "version unknown"},
      {"no output", "", ICM_EINTERN, "version unknown"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    IcmIResetBindCheck();
    // The name holds a blank and shell characters: only an argument array
    // starts it as it is.
    const std::string prog = Script(dir, "bind prog;touch x",
                                    "echo \"$@\" >> '" + runs + "'\nprintf '" + r.output + "'\n");
    ZOR_UC expected[64], found[64];
    icmtest::TraceCapture trace(1);
    EXPECT_EQ(SkarvelVersionCheck(Widen(prog).c_str(), expected, std::size(expected), found,
                                  std::size(found)),
              r.rc);
    if (r.rc == ICM_EVERSION)  // the location of a module name longer than the field: cut
      EXPECT_NE(trace.Text().find(LocatedText("expected version:  \"ZOR External Bind 7.21.1\".",
                                              "icxxextbnd_mt")),
                std::string::npos)
          << trace.Text();
    EXPECT_EQ(Narrow(expected), ICM_BIND_BANNER);
    EXPECT_EQ(Narrow(found), r.found);
    // Later calls run nothing and give the first result.
    EXPECT_EQ(SkarvelVersionCheck(Widen(prog).c_str(), expected, std::size(expected), found,
                                  std::size(found)),
              r.rc);
    EXPECT_EQ(Narrow(found), r.found);
  }
  std::string once;  // each check ran its program once, with "-v" alone
  for (size_t i = 0; i < std::size(rows); ++i) once += "-v\n";
  EXPECT_EQ(icmtest::ReadFile(runs), once);
  EXPECT_FALSE(access((dir / "x").c_str(), F_OK) == 0);
  EXPECT_FALSE(access("x", F_OK) == 0);

  struct Bad {
    const char *what;
    std::string path;
  } bad[] = {{"missing", dir / "none"}, {"a folder", dir.path()}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    IcmIResetBindCheck();
    ZOR_UC expected[64], found[64];
    EXPECT_EQ(SkarvelVersionCheck(Widen(b.path).c_str(), expected, std::size(expected), found,
                                  std::size(found)),
              ICM_EINTERN);
    EXPECT_EQ(Narrow(found), "version unknown");
  }

  // A program that cannot be started (no descriptor left for its output):
  // the line names the command with its option.
  IcmIResetBindCheck();
  const std::string prog = Script(dir, "banner", "echo 'ZOR External Bind 7.21.1,'\n");
  ZOR_UC expected[64], found[64];
  icmtest::TraceCapture trace(1);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const int rc = SkarvelVersionCheck(Widen(prog).c_str(), expected, std::size(expected), found,
                                     std::size(found));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(rc, 0);
  EXPECT_NE(trace.Text().find("SkarvelVersionCheck: Failed to call " + prog +
                              " -v. rc = " + std::to_string(rc)),
            std::string::npos)
      << trace.Text();
  EXPECT_EQ(Narrow(found), "version unknown");
}

// The texts stay in place until the next call.
ICM_SERVICE_DEF Def(const char *port) {
  static UcString port_text, host_text;
  port_text = Widen(port);
  host_text = Widen("myhost");
  ICM_SERVICE_DEF d{};
  IcmResetServiceDef(&d);
  d.port = port_text.data();
  d.host = host_text.data();
  d.protocol = ICM_PROT_HTTPS;
  d.host_given = 1;
  d.timeout = 30;
  d.proc_timeout = 60;
  d.verify_client = 1;
  d.vhost_idx = 2;
  return d;
}

TEST(IcmBind, StartArguments) {
  icmtest::TempDir dir;
  const std::string args = dir / "args";
  const std::string rec = Script(dir, "rec", "echo \"$@\" > '" + args + "'\n");
  ICM_SERVICE_DEF d = Def("8080");
  EXPECT_EQ(IcmStartSkarvel(Widen(rec).c_str(), &d, 4711, cU("dev_skarvel"), 2, 1, 10000, 20),
            ICM_OK);
  EXPECT_EQ(
      icmtest::ReadFile(args),
      "-S 4711 -l 8080 -p HTTPS -H myhost -k 30 -K 60 -c 1 -i 2 -f dev_skarvel -t 2 -apptrc -q -20\n");
  d.host_given = 0;
  EXPECT_EQ(IcmStartSkarvel(Widen(rec).c_str(), &d, 4711, cU("t"), 1, 0, 10000, 0), ICM_OK);
  EXPECT_EQ(icmtest::ReadFile(args), "-S 4711 -l 8080 -p HTTPS -k 30 -K 60 -c 1 -i 2 -f t -t 1\n");
  EXPECT_EQ(IcmStartSkarvel(Widen(rec).c_str(), &d, 4711, cU("t"), 1, 0, 10000, -1), ICM_EINVAL);

  const std::string exit3 = Script(dir, "exit3", "exit 3\n");
  EXPECT_EQ(IcmStartSkarvel(Widen(exit3).c_str(), &d, 1, cU("t"), 1, 0, 10000, 0), ICM_EINTERN);
  EXPECT_EQ(IcmStartSkarvel(Widen((dir / "none")).c_str(), &d, 1, cU("t"), 1, 0, 10000, 0),
            ICM_EINTERN);

  // Waits: -1 returns at once, a program still running is detached. Each
  // program opens a fifo, says it is up and waits for its line there. The
  // test holds both fifos open from the start: no open waits for a partner,
  // and no line goes to waste on a program that came late (a detached
  // program left waiting would hold the test's output open for good).
  const std::string fifo = dir / "fifo", up = dir / "up";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(up.c_str(), 0600), 0);
  const int go = open(fifo.c_str(), O_RDWR);
  const int said = open(up.c_str(), O_RDWR);
  ASSERT_GE(go, 0);
  ASSERT_GE(said, 0);
  const std::string wait =
      Script(dir, "wait", "exec 3< '" + fifo + "'\necho up > '" + up + "'\nread x <&3\n");
  EXPECT_EQ(IcmStartSkarvel(Widen(wait).c_str(), &d, 1, cU("t"), 1, 0, -1, 0), ICM_OK);
  EXPECT_EQ(IcmStartSkarvel(Widen(wait).c_str(), &d, 1, cU("t"), 1, 0, 100, 0), ICM_OK);
  std::string ups;
  for (pollfd p{said, POLLIN, 0}; ups.size() < 6 && poll(&p, 1, 30000) == 1;) {
    char b[8];
    const ssize_t n = read(said, b, sizeof b);
    if (n <= 0) break;
    ups.append(b, static_cast<size_t>(n));
  }
  EXPECT_EQ(ups, "up\nup\n");
  EXPECT_EQ(write(go, "go\ngo\n", 6), 6);
  close(go);
  close(said);
}

// The socket file of an earlier run goes only when it is a socket of this
// user; anything else at the path stays.
TEST(IcmBind, SocketFileOfTheService) {
  icmtest::TempDir dir;
  const std::string rec = Script(dir, "rec", "exit 0\n");
  const int port = 40000 + getpid() % 20000;
  const std::string portText = std::to_string(port);
  const std::string path = "/tmp/.zoricm" + portText;
  ICM_SERVICE_DEF d = Def(portText.c_str());
  unlink(path.c_str());
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  EXPECT_EQ(IcmStartSkarvel(Widen(rec).c_str(), &d, 1, cU("t"), 1, 0, 10000, 0), ICM_OK);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  close(s);
  icmtest::WriteFile(path, "data");
  EXPECT_EQ(IcmStartSkarvel(Widen(rec).c_str(), &d, 1, cU("t"), 1, 0, 10000, 0), ICM_OK);
  EXPECT_EQ(icmtest::ReadFile(path), "data");
  unlink(path.c_str());
}

}  // namespace
