// Local stream socket paths: what a client agrees to connect to, what a
// server agrees to remove or bind over, and what closing removes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::FdCount;
using nitest::HandleCount;
using nitest::Peer;
using nitest::TraceCapture;

namespace {

class NiUds : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    // Open to every user: a row's peer of another uid makes its socket here.
    dir_ = nitest::UseUdsDir("ni_uds", 0777);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    NiFixture::TearDown();
  }
  std::string PathOf(uint16_t port) { return dir_ + "/s" + std::to_string(port); }
  // A port that was free a moment ago.
  static uint16_t FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
  }
  // A socket file of this user with nobody listening.
  static void StaleSocket(const std::string &path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    strncpy(su.sun_path, path.c_str(), sizeof su.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&su), sizeof su), 0);
    close(s);
  }
  static void RegularFile(const std::string &path) { std::ofstream(path) << "keep me"; }
  static std::string Content(const std::string &path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
  }
  std::string dir_;
};

enum Occupant { kOwnPeer, kRootFileOtherPeer, kOtherPeer, kRegularFile, kSymlinkToOwn };

bool NeedsRoot(Occupant o) { return o == kRootFileOtherPeer || o == kOtherPeer; }

// One table over what a client finds at the path of its target port. The
// TCP listener is always there, so a refused path shows as a TCP handle.
TEST_F(NiUds, ClientUsesOnlyTrustedPaths) {
  struct {
    const char *name;
    Occupant occupant;
    int family;        // of the connected handle
    const char *line;  // trace line of a refused path
  } rows[] = {
      {"own socket", kOwnPeer, SI_AF_UNIX, nullptr},
      {"root's file, listener of another uid", kRootFileOtherPeer, SI_AF_INET,
       "runs as uid 65534, its socket belongs to uid 0"},
      {"another user's socket", kOtherPeer, SI_AF_INET, "is a socket of uid 65534; not used"},
      {"regular file", kRegularFile, SI_AF_INET, "is not a socket of uid"},
      {"symlink to an own socket", kSymlinkToOwn, SI_AF_INET, "is not a socket of uid"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    if (NeedsRoot(r.occupant) && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] row '" << r.name << "': needs root to run a peer as uid 65534\n";
      continue;
    }
    uint16_t port = NI_FINDSERV_OS;
    NI_HDL lis = NI_INVALID_HDL;
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    ASSERT_EQ(NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis), 0);
    const std::string path = PathOf(port);
    std::unique_ptr<Peer> peer;
    switch (r.occupant) {
      case kOwnPeer: peer.reset(new Peer({"uds", path, "own"})); break;
      case kRootFileOtherPeer: peer.reset(new Peer({"uds", path, "rootfile"})); break;
      case kOtherPeer: peer.reset(new Peer({"uds", path, "other"})); break;
      case kRegularFile: RegularFile(path); break;
      case kSymlinkToOwn:
        peer.reset(new Peer({"uds", path + ".real", "own"}));
        ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
        break;
    }
    if (peer) ASSERT_EQ(peer->Line(), "READY");
    TraceCapture trc(2);
    const int fds = FdCount();
    NITAB *p = nullptr;
    ASSERT_EQ(NiIConnect(&lo, htons(port), NI_PROTO_FAM_UNSPEC, 5000, &tf, &p), 0);
    EXPECT_EQ(p->con.mSocket.family, r.family);
    EXPECT_EQ(p->mType, NI_CONNECTED);
    if (r.line) EXPECT_TRUE(trc.Has(r.line)) << trc.Text();
    // Over either socket the connection names its own end.
    EXPECT_TRUE(trc.Has("NiIConnect: hdl " + std::to_string(p->mHdl) + " took local address "))
        << trc.Text();
    EXPECT_EQ(FdCount(), fds + 1);  // the connection only: a refused local socket is closed
    EXPECT_EQ(NiICloseHandle(p, 0), 0);
    // Nothing the client refused was touched.
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    if (r.occupant == kRegularFile) EXPECT_EQ(Content(path), "keep me");
    if (peer) peer->Stop();
    EXPECT_EQ(NiCloseHandle(lis), 0);
  }
}

// Asked for the local socket alone, a refused path means no connection.
TEST_F(NiUds, LocalOnlyConnectToARefusedPath) {
  const uint16_t port = FreePort();
  RegularFile(PathOf(port));
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  NITAB *p = nullptr;
  const int fds = FdCount(), hdls = HandleCount();
  EXPECT_EQ(NiIConnect(&lo, htons(port), NI_PROTO_FAM_LOCAL, 1000, &tf, &p), NIECONN_REFUSED);
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);
}

// A local listen beside an IP address other than the loopback is refused
// with error information alone, and leaves nothing behind.
TEST_F(NiUds, LocalListenOnAnotherAddressIsRefused) {
  NI_NODEADDR other = nitest::Addr("192.0.2.1");
  uint16_t port = htons(FreePort());
  NITAB *p = nullptr;
  nitest::TraceCapture trace(1);
  const int fds = FdCount(), hdls = HandleCount();
  ErrFree();
  EXPECT_EQ(NiIListen(&other, &port, NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4, 0, 0, &p), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiIListen: invalid protocol 3 (1/1)");
  EXPECT_FALSE(trace.Has("invalid protocol")) << trace.Text();
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);
}

// One table over what a listen finds at its path: only a stale socket of
// its own user makes way; anything else stays, and the handle listens on
// TCP only, or fails when the local socket was asked for.
TEST_F(NiUds, ServerNeverRemovesWhatIsNotItsOwn) {
  struct {
    const char *name;
    Occupant occupant;  // kOwnPeer stands for a stale own socket here
  } rows[] = {
      {"stale own socket", kOwnPeer},
      {"another user's socket", kOtherPeer},
      {"regular file", kRegularFile},
      {"symlink to a file", kSymlinkToOwn},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    if (NeedsRoot(r.occupant) && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] row '" << r.name << "': needs root to run a peer as uid 65534\n";
      continue;
    }
    for (bool required : {false, true}) {
      SCOPED_TRACE(required ? "local socket required" : "local socket optional");
      const uint16_t port = FreePort();
      const std::string path = PathOf(port);
      std::unique_ptr<Peer> peer;
      switch (r.occupant) {
        case kOwnPeer: StaleSocket(path); break;
        case kOtherPeer:
          peer.reset(new Peer({"uds", path, "other"}));
          ASSERT_EQ(peer->Line(), "READY");
          break;
        case kRegularFile: RegularFile(path); break;
        default:
          RegularFile(path + ".target");
          ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
          break;
      }
      struct stat before;
      ASSERT_EQ(lstat(path.c_str(), &before), 0);
      const int fds = FdCount(), hdls = HandleCount();
      uint16_t p = port;
      NI_HDL h = NI_INVALID_HDL;
      int rc = required
                   ? NiServerHandleEx(nullptr, &p, NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4, 0, &h)
                   : NiServerHandleForPort(&p, &h);
      struct stat after;
      ASSERT_EQ(lstat(path.c_str(), &after), 0);
      if (r.occupant == kOwnPeer) {
        ASSERT_EQ(rc, 0);
        EXPECT_NE(nitab[NiISlotOf(h)].lis.mUDSocket.socketNo, NI_INVALID_SOCK);
        // Replaced by the new socket, which takes connections.
        int c = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un su{};
        su.sun_family = AF_UNIX;
        strncpy(su.sun_path, path.c_str(), sizeof su.sun_path - 1);
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&su), sizeof su), 0);
        close(c);
        EXPECT_EQ(NiCloseHandle(h), 0);
        EXPECT_NE(lstat(path.c_str(), &after), 0);
        continue;
      }
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      if (required) {
        EXPECT_EQ(rc, NIESERV_USED);
        EXPECT_EQ(h, NI_INVALID_HDL);
        EXPECT_EQ(FdCount(), fds);
        EXPECT_EQ(HandleCount(), hdls);
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(nitab[NiISlotOf(h)].lis.mUDSocket.socketNo, NI_INVALID_SOCK);
        EXPECT_NE(nitab[NiISlotOf(h)].lis.mIPSocket.socketNo, NI_INVALID_SOCK);
        EXPECT_EQ(NiCloseHandle(h), 0);
        ASSERT_EQ(lstat(path.c_str(), &after), 0);  // closing leaves it too
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
      if (r.occupant == kRegularFile) EXPECT_EQ(Content(path), "keep me");
      if (r.occupant == kSymlinkToOwn) EXPECT_EQ(Content(path + ".target"), "keep me");
    }
  }
}

// Runs `body` in a child whose local socket directory is a file system of
// its own, mounted read-only once `prepare` has run: nothing there can be
// removed. The child's report comes back; skipped (77) where no private
// mount namespace can be made.
template <typename Prepare, typename Body>
int InReadOnlyDir(const std::string &dir, Prepare prepare, Body body, std::string *report) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0700") != 0)
      _exit(77);
    prepare();
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(77);
    TraceCapture trc(1);
    std::string out = body();
    out += "\n" + nitest::Detail() + "\n" + nitest::Fld(ERR_FLD_SYSCALL) + "\n" +
           nitest::Fld(ERR_FLD_ERRNO) + "\n" + trc.Text();
    ssize_t w = write(fds[1], out.data(), out.size());
    _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A socket file that cannot be removed: a bind that needs the local socket
// fails with the error information and the line of the bind; a close
// traces the failed removal as its own.
TEST_F(NiUds, SocketFileThatCannotBeRemoved) {
  struct Row {
    const char *what;
    bool atClose;
  } rows[] = {{"stale socket at the bind", false}, {"own socket at the close", true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const uint16_t port = FreePort();
    const std::string path = PathOf(port);
    NI_HDL h = NI_INVALID_HDL;
    auto prepare = [&] {
      if (!r.atClose) {
        StaleSocket(path);
        return;
      }
      uint16_t p = port;
      NiServerHandleForPort(&p, &h);
    };
    auto body = [&] {
      if (r.atClose) return std::to_string(NiCloseHandle(h));
      uint16_t p = port;
      NI_HDL l = NI_INVALID_HDL;
      return std::to_string(
          NiServerHandleEx(nullptr, &p, NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4, 0, &l));
    };
    std::string report;
    int status = InReadOnlyDir(dir_, prepare, body, &report);
    if (status == 77) GTEST_SKIP() << "no private mount namespace with a read-only tmpfs";
    ASSERT_EQ(status, 0) << report;
    std::istringstream lines(report);
    std::string rc, detail, syscall, err;
    std::getline(lines, rc);
    std::getline(lines, detail);
    std::getline(lines, syscall);
    std::getline(lines, err);
    if (r.atClose) {
      EXPECT_EQ(rc, "0");  // the handle is closed all the same
      EXPECT_NE(report.find("NiICloseHandle: remove '" + path + "' failed for hdl "),
                std::string::npos)
          << report;
      continue;
    }
    EXPECT_EQ(rc, std::to_string(NIESERV_USED));
    EXPECT_EQ(detail.rfind("NiIBindSocket: could not delete file '" + path + "' for hdl ", 0), 0u)
        << detail;
    EXPECT_EQ(syscall, "unlink");
    EXPECT_EQ(err, std::to_string(EROFS));
    EXPECT_NE(report.find("NiIBindSocket: could not delete file '" + path + "' (hdl "),
              std::string::npos)
        << report;
  }
}

// Closing removes the path only while it is still the socket the handle
// bound.
TEST_F(NiUds, CloseRemovesOnlyTheBoundSocket) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    uint16_t port = FreePort();
    NI_HDL h = NI_INVALID_HDL;
    ASSERT_EQ(NiServerHandleForPort(&port, &h), 0);
    const std::string path = PathOf(port);
    ASSERT_NE(nitab[NiISlotOf(h)].lis.mUDSocket.socketNo, NI_INVALID_SOCK);
    if (variant == 1) {
      unlink(path.c_str());
      RegularFile(path);
    } else if (variant == 2) {
      unlink(path.c_str());
      StaleSocket(path);  // another socket file at the same name
    }
    EXPECT_EQ(NiCloseHandle(h), 0);
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, variant != 0);
  }
}

// The path is the pattern with the port in place of its first "%d";
// nothing else of the pattern is a conversion, and a path that does not
// fit is refused.
TEST_F(NiUds, PathOfAPort) {
  struct {
    const char *pattern;
    uint16_t port;
    int rc;
    const char *path;
  } cases[] = {
      {"/tmp/.zorstream%d", 3200, 0, "/tmp/.zorstream3200"},
      {"/tmp/%s%n%x.%d.%d", 7, 0, "/tmp/%s%n%x.7.%d"},
      {"/tmp/fixed", 7, 0, "/tmp/fixed"},
      {"/tmp/%%d", 65535, 0, "/tmp/%65535"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    NI_PARAM_DATA d{};
    d.param = NIP_UDS_PATH;
    d.datatype = NI_DT_UCPTR;
    UcString pattern = Widen(c.pattern);
    d.value.ucptr_val = pattern.data();
    ASSERT_EQ(NiSetParamEx(&d), 0);
    ZOR_UC path[SI_UDS_PATH_BUF];
    EXPECT_EQ(NiIUdsPath(htons(c.port), path, std::size(path)), c.rc);
    EXPECT_EQ(Narrow(path), Narrow(c.path));
  }
  // A path that does not fit is refused, not cut.
  NI_PARAM_DATA d{};
  d.param = NIP_UDS_PATH;
  d.datatype = NI_DT_UCPTR;
  UcString pattern = Widen("/tmp/longer.than.the.room.%d");
  d.value.ucptr_val = pattern.data();
  ASSERT_EQ(NiSetParamEx(&d), 0);
  ZOR_UC path[20];
  ErrFree();
  EXPECT_EQ(NiIUdsPath(htons(32000), path, std::size(path)), NIEINVAL);
  EXPECT_EQ(Narrow(path), "");
  EXPECT_EQ(nitest::Rc(), NIEINVAL);
}

}  // namespace
