// Passing NI handles between processes over buffered local connections:
// to a forked child running this library, and to and from a Python peer
// that speaks the exchange from its byte layout. Descriptors are counted in
// /proc/self/fd around every refusal.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

// A buffered connection on a descriptor of a local stream socket.
NITAB *WrapBuffered(int fd, unsigned char talkMode = NI_MESG_IO) {
  NITAB *p = nitest::ConnectedHandle(fd, SI_AF_UNIX);
  if (p == nullptr || NiBufIHdlInit(p) != 0) return nullptr;
  p->mXHdl->mTalkMode = talkMode;
  return p;
}

std::string Framed(const std::string &s) {
  std::string out(4, '\0');
  const uint32_t n = static_cast<uint32_t>(s.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + s;
}

// One line from fd within a bound that a working peer never meets.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (line.size() < 512) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 20000) != 1 || read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// The Python peer on channelFd (its descriptor number in the peer is 3);
// its standard output comes back through *pOut.
pid_t SpawnPy(int channelFd, const char *mode, int *pOut, unsigned uid = 0) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::string script = nitest::PeerScript("ni_pass_peer.py");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (channelFd != 3) {
      dup2(channelFd, 3);
      close(channelFd);
    }
    fcntl(3, F_SETFD, 0);
    for (int fd = 4; fd < 1024; ++fd) close(fd);  // only the channel reaches the peer
    if (uid != 0 && setuid(uid) != 0) _exit(5);
    execlp("python3", "python3", script.c_str(), "3", mode, static_cast<char *>(nullptr));
    _exit(4);
  }
  close(out[1]);
  *pOut = out[0];
  return pid;
}

int WaitExit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Reads messages on a buffered connection until a handle arrives; its
// handle, or -1.
NI_HDL AwaitHandle(NI_HDL conn) {
  for (int i = 0; i < 20; ++i) {
    NIBUFFER *b = nullptr;
    int rc = NiBufReceive(conn, &b, 10000);
    if (b != nullptr) NiBufFree(&b);
    if (rc == NIEACCEPT) {
      NI_HDL h = NI_INVALID_HDL;
      return NiBufGetSentHdl(conn, 0, &h) == 0 ? h : -1;
    }
    if (rc != 0 && rc != NIEPING) return -1;
  }
  return -1;
}

class NiPass : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, chan_), 0);
  }
  void TearDown() override {
    for (int fd : chan_)
      if (fd >= 0) close(fd);
    NiFixture::TearDown();
  }
  int chan_[2] = {-1, -1};
};

// To a forked child: a buffered raw connection described completely, the
// same described with flag 0, and a listen handle with both sockets.
TEST_F(NiPass, ToAForkedChild) {
  struct Row {
    const char *what;
    bool listen;
    int flag;
    const char *want;  // the child's report
  } rows[] = {
      {"raw, flag 1", false, 1, "state=53 buffered=1 talk=1 data=hello"},
      {"raw, flag 0", false, 0, "state=53 buffered=1 talk=0 data=hello"},
      {"listen, both sockets", true, 1, "state=17 ip=1 uds=1 accepted=1"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    int sv[2], rep[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(pipe(rep), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(sv[0]);
      close(rep[0]);
      NITAB *c = WrapBuffered(sv[1]);
      NI_HDL got = c ? AwaitHandle(c->mHdl) : -1;
      char line[256] = "no handle";
      if (got >= 0) {
        NITAB *t = &nitab[NiISlotOf(got)];
        if (t->mType == NI_LISTEN) {
          NI_HDL acc = NI_INVALID_HDL;
          int arc = NiAcceptEx(got, 10000, &acc, nullptr, nullptr);
          snprintf(
              line, sizeof line, "state=%d ip=%d uds=%d accepted=%d", t->mType,
              t->lis.mIPSocket.socketNo >= 0 && NiPSockIsListening(t->lis.mIPSocket.socketNo) == 1,
              t->lis.mUDSocket.family == SI_AF_UNIX &&
                  NiPSockIsListening(t->lis.mUDSocket.socketNo) == 1,
              arc == 0);
        } else {
          NIBUFFER *b = nullptr;
          int brc = t->mXHdl ? NiBufReceive(got, &b, 10000) : -99;
          std::string data =
              brc == 0 ? std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen) : "?";
          snprintf(line, sizeof line, "state=%d buffered=%d talk=%d data=%s", t->mType,
                   t->mXHdl != nullptr, t->mXHdl ? t->mXHdl->mTalkMode : -1, data.c_str());
        }
      }
      ssize_t w = write(rep[1], line, strlen(line));
      (void)w;
      _exit(0);
    }
    close(sv[1]);
    close(rep[1]);
    NITAB *conn = WrapBuffered(sv[0]);
    ASSERT_NE(conn, nullptr);
    int peer = -1;
    NI_HDL pass = NI_INVALID_HDL;
    uint16_t port = 0;
    if (r.listen) {
      ASSERT_EQ(NiBufServerHandleForPort(&port, &pass), 0);
      ASSERT_GE(nitab[NiISlotOf(pass)].lis.mUDSocket.socketNo, 0) << "no local stream socket";
    } else {
      int pv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
      pass = WrapBuffered(pv[0], NI_RAW_IO)->mHdl;
      peer = pv[1];
    }
    const int fds = nitest::FdCount();
    ASSERT_EQ(NiBufSendHandle(conn->mHdl, pass, 10000, r.flag), 0);
    EXPECT_EQ(nitest::FdCount(), fds) << "the sender keeps exactly its descriptors";
    int client = -1;
    if (r.listen) {
      client = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(client);
        client = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        a6.sin6_addr = in6addr_loopback;
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a6), sizeof a6), 0);
      }
    } else {
      const std::string data = r.flag == 1 ? std::string("hello") : Framed("hello");
      ASSERT_EQ(write(peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    EXPECT_EQ(ReadLine(rep[0]), r.want);
    EXPECT_EQ(WaitExit(pid), 0);
    if (!r.listen) {
      // The sender's buffered handle learns once that it is gone.
      NIBUFFER *b = nullptr;
      ASSERT_EQ(NiBufAlloc(&b, 1, cU("t")), 0);
      b->mDataLen = 1;
      EXPECT_EQ(NiBufSend(pass, &b, 0), NIEPASSED);
      EXPECT_EQ(NiBufSend(pass, &b, 0), NIEINTERN);
      NiBufFree(&b);
      close(peer);
    }
    if (client >= 0) close(client);
    EXPECT_EQ(NiCloseHandle(pass), 0);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    close(rep[0]);
  }
}

// A plain handle that has read the first of two messages its peer sent
// together passes on with the second still in its socket: the receiver
// reads it.
TEST_F(NiPass, PlainHandlePassedAfterOneOfTwoMessagesKeepsTheSecond) {
  int sv[2], rep[2], pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  ASSERT_EQ(pipe(rep), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    close(rep[0]);
    NITAB *c = WrapBuffered(sv[1]);
    NI_HDL got = c ? AwaitHandle(c->mHdl) : -1;
    std::string line = "no handle";
    if (got >= 0) {
      ZOR_RAW buf[16];
      unsigned n = 0;
      const int rc = NiRead(got, buf, sizeof buf, 10000, &n);
      line = "rc=" + std::to_string(rc) + " data=" + std::string(reinterpret_cast<char *>(buf), n);
    }
    ssize_t w = write(rep[1], line.data(), line.size());
    (void)w;
    _exit(0);
  }
  close(sv[1]);
  close(rep[1]);
  NITAB *conn = WrapBuffered(sv[0]);
  ASSERT_NE(conn, nullptr);
  NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
  const NI_HDL pass = p->mHdl;
  const std::string both = Framed("first") + Framed("second");
  ASSERT_EQ(write(pv[1], both.data(), both.size()), static_cast<ssize_t>(both.size()));
  ZOR_RAW buf[64];
  unsigned n = 0;
  ASSERT_EQ(NiRead(pass, buf, sizeof buf, 10000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "first");
  ASSERT_EQ(NiBufSendHandle(conn->mHdl, pass, 10000, 1), 0);
  EXPECT_EQ(ReadLine(rep[0]), "rc=0 data=second");
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(NiCloseHandle(pass), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  close(pv[1]);
  close(rep[0]);
}

// To and from a Python peer: the description, the sockets by family, and
// data through what was passed.
TEST_F(NiPass, ToAPythonPeer) {
  struct Row {
    bool listen;
    int flag;
    std::string want;
  } rows[] = {
      {false, 1, "desc=0,53,1,1,0,1 fds=1 fam=1 listening=0"},
      {false, 0, "desc=0,53,0,1,0,1 fds=1 fam=1 listening=0"},
      {true, 1, ""},  // filled below: the IP family in use
  };
  for (Row &r : rows) {
    int ch[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    int out = -1;
    pid_t pid = SpawnPy(ch[1], "recv", &out);
    close(ch[1]);
    NITAB *conn = WrapBuffered(ch[0]);
    NI_HDL pass = NI_INVALID_HDL;
    int peer = -1;
    if (r.listen) {
      uint16_t port = 0;
      ASSERT_EQ(NiServerHandleForPort(&port, &pass), 0);
      const NITAB *t = &nitab[NiISlotOf(pass)];
      ASSERT_GE(t->lis.mUDSocket.socketNo, 0);
      char want[128];
      snprintf(want, sizeof want, "desc=0,17,0,0,%d,2 fds=2 fam=%d,1 listening=1,1", t->mBlockMode,
               t->lis.mIPSocket.family);
      r.want = want;
    } else {
      int pv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
      pass = WrapBuffered(pv[0], NI_RAW_IO)->mHdl;
      NiIBlockMode(&nitab[NiISlotOf(pass)], 0, 0);
      peer = pv[1];
    }
    ASSERT_EQ(NiBufSendHandle(conn->mHdl, pass, 10000, r.flag), 0);
    EXPECT_EQ(ReadLine(out), r.want);
    if (peer >= 0) {
      char buf[32] = {};
      pollfd pf{peer, POLLIN, 0};
      ASSERT_EQ(poll(&pf, 1, 20000), 1);
      EXPECT_EQ(read(peer, buf, sizeof buf), 10);
      EXPECT_EQ(Narrow(buf), "via-python");
      close(peer);
    }
    EXPECT_EQ(NiCloseHandle(pass), 0);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    close(out);
  }
}

TEST_F(NiPass, FromAPythonPeerIntoASelectSet) {
  int out = -1;
  pid_t pid = SpawnPy(chan_[1], "send", &out);
  close(chan_[1]);
  chan_[1] = -1;
  NITAB *conn = WrapBuffered(chan_[0]);
  chan_[0] = -1;
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 4), 0);
  ASSERT_EQ(NiSelSet(set, conn->mHdl, NI_READ | NI_CONNECT, nullptr), 0);
  unsigned char r = 0, w = 0, c = 0;
  NI_HDL ready = -1;
  for (int i = 0; i < 20 && c == 0; ++i) {
    ASSERT_EQ(NiSelSelect(set, 20000), 0);
    ready = NiSelNext(set, &r, &w, &c, nullptr);
  }
  EXPECT_EQ(ready, conn->mHdl);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(r, 0);
  // NiAcceptEx on a buffered connection hands the handle out with port 0.
  NI_HDL got = NI_INVALID_HDL;
  uint16_t port = 99;
  ASSERT_EQ(NiAcceptEx(conn->mHdl, 0, &got, nullptr, &port), 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(NiSelSelect(set, 0), NIETIMEOUT);
  const std::string line = ReadLine(out);
  EXPECT_EQ(line, "pid=" + std::to_string(getpid()));
  NITAB *t = &nitab[NiISlotOf(got)];
  ASSERT_NE(t->mXHdl, nullptr);
  EXPECT_EQ(t->mXHdl->mTalkMode, NI_RAW_IO);
  EXPECT_EQ(t->mBlockMode, 1);
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufReceive(got, &b, 20000), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen), "from-python");
  NiBufFree(&b);
  // Nothing more waits.
  EXPECT_EQ(NiBufGetSentHdl(conn->mHdl, 0, &got), NIETIMEOUT);
  NiSelDestroySet(&set);
  EXPECT_EQ(NiCloseHandle(t->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  close(out);
}

// A socket that does not fit the description is closed, the sender told,
// and the reader gets the error; no descriptor stays behind.
TEST_F(NiPass, SocketNotFittingTheDescriptionIsRefused) {
  int out = -1;
  pid_t pid = SpawnPy(chan_[1], "wrongkind", &out);
  close(chan_[1]);
  chan_[1] = -1;
  NITAB *conn = WrapBuffered(chan_[0]);
  chan_[0] = -1;
  const int fds = nitest::FdCount();
  int rc = 0;
  for (int i = 0; i < 10; ++i) {
    NIBUFFER *b = nullptr;
    rc = NiBufReceive(conn->mHdl, &b, 10000);
    if (b != nullptr) NiBufFree(&b);
    if (rc != 0 && rc != NIEPING) break;
  }
  EXPECT_EQ(rc, NIEINTERN);
  EXPECT_NE(nitest::Detail().find("does not fit"), std::string::npos) << nitest::Detail();
  EXPECT_EQ(conn->mXHdl->mAccepted, 0);
  EXPECT_EQ(ReadLine(out), "opcode=0 rc=-1");
  EXPECT_EQ(nitest::FdCount(), fds);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  close(out);
}

// An answer of the wrong length ends the passing; the sender keeps its
// handle, which goes on working.
TEST_F(NiPass, ShortProcessIdIsAnInternalError) {
  int out = -1;
  pid_t pid = SpawnPy(chan_[1], "short5", &out);
  close(chan_[1]);
  chan_[1] = -1;
  NITAB *conn = WrapBuffered(chan_[0]);
  chan_[0] = -1;
  int pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  NITAB *pass = WrapBuffered(pv[0]);
  const int fds = nitest::FdCount();
  ErrFree();
  EXPECT_EQ(NiBufSendHandle(conn->mHdl, pass->mHdl, 10000, 1), NIEINTERN);
  EXPECT_NE(nitest::Detail().find("invalid internal state"), std::string::npos) << nitest::Detail();
  EXPECT_EQ(nitest::FdCount(), fds);
  EXPECT_EQ(conn->mXHdl->mStatus, NI_BUFSTAT_OK);
  EXPECT_EQ(conn->mXHdl->mSending, 0);
  EXPECT_EQ(ReadLine(out), "done");
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufAlloc(&b, 2, cU("t")), 0);
  b->mDataLen = 2;
  EXPECT_EQ(NiBufSend(pass->mHdl, &b, 1000), 0);
  close(pv[1]);
  EXPECT_EQ(NiCloseHandle(pass->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  close(out);
}

// Handles never go over TCP, nor to or from a process of another user.
TEST_F(NiPass, RefusedOverTcpAndToAnotherUser) {
  int pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  NITAB *pass = WrapBuffered(pv[0]);
  {
    uint16_t port = 0;
    NI_HDL lis = NI_INVALID_HDL, cli = NI_INVALID_HDL, acc = NI_INVALID_HDL;
    NI_NODEADDR lo = NI_ADDR_LOCAL_INIT;
    ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
    ASSERT_EQ(NiBufHandleForAddr(&lo, port, 10000, &cli), 0);
    ASSERT_EQ(NiAcceptEx(lis, 10000, &acc, nullptr, nullptr), 0);
    const int fds = nitest::FdCount();
    ErrFree();
    EXPECT_EQ(NiBufSendHandle(cli, pass->mHdl, 1000, 1), NIEINVAL);
    EXPECT_NE(nitest::Detail().find("got nonlocal hdl"), std::string::npos) << nitest::Detail();
    EXPECT_EQ(nitest::FdCount(), fds);
    EXPECT_EQ(NiCloseHandle(acc), 0);
    EXPECT_EQ(NiCloseHandle(cli), 0);
    EXPECT_EQ(NiCloseHandle(lis), 0);
  }
  if (geteuid() != 0) {
    EXPECT_EQ(NiCloseHandle(pass->mHdl), 0);
    close(pv[1]);
    GTEST_SKIP() << "a peer of another user needs root to start";
  }
  // A local stream socket in a directory anyone may use; the peer connects
  // as nobody (65534).
  char dir[] = "/tmp/nipassXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  chmod(dir, 0777);
  const std::string path = std::string(dir) + "/s";
  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  chmod(path.c_str(), 0777);
  ASSERT_EQ(listen(ls, 4), 0);
  for (const char *mode : {"recv", "offer"}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::string script = nitest::PeerScript("ni_pass_peer.py");
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(5);
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(6);
      dup2(s, 3);
      for (int fd = 4; fd < 1024; ++fd) close(fd);
      execlp("python3", "python3", script.c_str(), "3", mode, static_cast<char *>(nullptr));
      _exit(4);
    }
    close(out[1]);
    int fd = accept(ls, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    NITAB *conn = WrapBuffered(fd);
    const int fds = nitest::FdCount();
    if (std::string(mode) == "recv") {
      ErrFree();
      EXPECT_EQ(NiBufSendHandle(conn->mHdl, pass->mHdl, 1000, 1), NIEINVAL);
      EXPECT_NE(nitest::Detail().find("got nonlocal hdl"), std::string::npos) << nitest::Detail();
    } else {
      // Its offer is answered with an error message, never with our id.
      // The receive starts once the offer is there: a peer slow to start
      // would otherwise meet a receive that had already timed out.
      pollfd offer{fd, POLLIN, 0};
      ASSERT_EQ(poll(&offer, 1, 20000), 1);
      NIBUFFER *b = nullptr;
      EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 2000), NIETIMEOUT);
      EXPECT_EQ(ReadLine(out[0]), "opcode=0 rc=-8");
      EXPECT_EQ(conn->mXHdl->mStatus, NI_BUFSTAT_OK);
    }
    EXPECT_EQ(nitest::FdCount(), fds);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    close(out[0]);
  }
  close(ls);
  unlink(path.c_str());
  rmdir(dir);
  EXPECT_EQ(NiCloseHandle(pass->mHdl), 0);
  close(pv[1]);
}

TEST_F(NiPass, NothingPendingGivesTimeoutAtOnce) {
  NITAB *conn = WrapBuffered(chan_[0]);
  chan_[0] = -1;
  NI_HDL h = 77;
  EXPECT_EQ(NiBufGetSentHdl(conn->mHdl, 60000, &h), NIETIMEOUT);
  EXPECT_EQ(h, 77);
  EXPECT_EQ(NiBufGetSentHdl(conn->mHdl, 0, nullptr), NIEINVAL);
  // A user message waiting in the slot stays for NiBufReceive.
  const std::string m = Framed("user");
  ASSERT_EQ(write(chan_[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 4), 0);
  ASSERT_EQ(NiSelSet(set, conn->mHdl, NI_READ, nullptr), 0);
  ASSERT_EQ(NiSelSelect(set, 20000), 0);
  EXPECT_EQ(NiBufGetSentHdl(conn->mHdl, 1000, &h), NIETIMEOUT);
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufReceive(conn->mHdl, &b, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen), "user");
  NiBufFree(&b);
  NiSelDestroySet(&set);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
}

// A control message of the exchange as the peer sends it.
std::string Ctl(unsigned char opcode, const std::string &data) {
  std::string m("NI_RTERR\0", 9);
  m += static_cast<char>(40);
  m += static_cast<char>(opcode);
  m += '\0';
  m += std::string("\xff\xff\xff\xf3\0\0\0\0", 8);  // rc -13, no error text
  return Framed(m + data + std::string(4, '\0'));
}

// Reads one framed message from fd (the offer); its length, or -1.
int DrainFrame(int fd) {
  unsigned char h[4];
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, 20000) != 1 || read(fd, h, 4) != 4) return -1;
  const unsigned n = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  std::vector<char> body(n);
  return n > 0 && read(fd, body.data(), n) == static_cast<ssize_t>(n) ? static_cast<int>(n) : -1;
}

// A descriptor waiting on fd (passed with its record), or -1.
int PassedFd(int fd) {
  char rec[64];
  iovec io{rec, sizeof rec};
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = cbuf;
  m.msg_controllen = sizeof cbuf;
  if (recvmsg(fd, &m, MSG_DONTWAIT) <= 0) return -1;
  cmsghdr *c = CMSG_FIRSTHDR(&m);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
  int got = -1;
  memcpy(&got, CMSG_DATA(c), sizeof got);
  return got;
}

// The handle being passed is closed by another thread after the offer
// went out, and the next connection takes its slot: the peer's answer
// ends the passing as a call on the closed handle fails, and the next
// connection's socket stays in this process.
TEST_F(NiPass, HandleClosedDuringThePassingIsNotSent) {
  NITAB *conn = WrapBuffered(chan_[0]);
  chan_[0] = -1;
  int pv[2], qv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qv), 0);
  const NI_HDL passNo = WrapBuffered(pv[0])->mHdl;
  ASSERT_EQ(NiBufSendHandle(conn->mHdl, passNo, 0, 1), NIETIMEOUT);
  ASSERT_GT(DrainFrame(chan_[1]), 0);
  std::thread([&] { EXPECT_EQ(NiCloseHandle(passNo), 0); }).join();
  NITAB *next = WrapBuffered(qv[0]);
  ASSERT_EQ(NiISlotOf(next->mHdl), NiISlotOf(passNo));
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string answer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  ASSERT_EQ(write(chan_[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ErrFree();
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 2000), NIEINVAL);
  EXPECT_NE(nitest::Detail().find("invalid hdl"), std::string::npos) << nitest::Detail();
  EXPECT_EQ(conn->mXHdl->mSending, 0);
  EXPECT_EQ(conn->mXHdl->mStatus, NI_BUFSTAT_OK);
  // What the peer gets in its place is connected to nothing.
  const int got = PassedFd(chan_[1]);
  ASSERT_GE(got, 0) << "the peer waits for a socket";
  sockaddr_storage sa{};
  socklen_t saLen = sizeof sa;
  EXPECT_NE(getpeername(got, reinterpret_cast<sockaddr *>(&sa), &saLen), 0)
      << "the next connection's socket went to the peer";
  close(got);
  // The next connection still carries its own traffic.
  ASSERT_EQ(NiBufAlloc(&b, 2, cU("t")), 0);
  b->mDataLen = 2;
  EXPECT_EQ(NiBufSend(next->mHdl, &b, 1000), 0);
  EXPECT_EQ(DrainFrame(qv[1]), 2);
  EXPECT_EQ(NiCloseHandle(next->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  for (int fd : {pv[1], qv[1]}) close(fd);
}

// A plain handle that owes the rest of an answer of the layer's own (the
// socket took 6 bytes of its NI_PONG) is passed only behind that rest: it
// goes out within the passing's time-out first, and while the socket does
// not take it the handle is neither offered nor its socket sent. A passed
// descriptor keeps the handle's mode through the sender's later reads.
TEST_F(NiPass, AHandleIsPassedOnlyBehindTheLayersOwnRest) {
  const std::string ping("\0\0\0\x08NI_PING\0", 12), pong("\0\0\0\x08NI_PONG\0", 12);
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  struct Case {
    const char *name;
    bool restAfterOffer;  // the rest arises between the offer and the answer
    bool socketTakesIt;
  } cases[] = {
      {"rest sent before the offer", false, true},
      {"rest refused: no offer", false, false},
      {"no rest: the descriptor keeps the handle's mode", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ch[2], pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(ch[0]);
    NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
    const NI_HDL pass = p->mHdl;
    ZOR_RAW buf[64];
    unsigned n = 0;
    const bool cut = !c.restAfterOffer;
    const auto cutPong = [&] {
      ASSERT_EQ(write(pv[1], ping.data(), ping.size()), 12);
      SiPInjectShort(SI_P_SENDMSG, 6);
      SiPInjectErrno(SI_P_SEND, EAGAIN, c.socketTakesIt ? 1 : 1000);
      ASSERT_EQ(NiRead(pass, buf, sizeof buf, 5000, &n), NIEPING);  // answered, rest kept
      if (c.socketTakesIt) SiPInjectClear();
    };
    if (!cut) {
      // A message read without a time-out: the descriptor was switched.
      const std::string m = Framed("m");
      ASSERT_EQ(write(pv[1], m.data(), m.size()), 5);
      ASSERT_EQ(NiRead(pass, buf, sizeof buf, -1, &n), 0);
    }
    if (cut && !c.restAfterOffer) cutPong();
    ErrFree();
    const int rc = NiBufSendHandle(conn->mHdl, pass, 0, 1);
    EXPECT_EQ(rc, NIETIMEOUT);
    pollfd pf{ch[1], POLLIN, 0};
    if (cut && !c.restAfterOffer && !c.socketTakesIt) {
      EXPECT_NE(nitest::Detail().find("still owes 6 bytes"), std::string::npos) << nitest::Detail();
      EXPECT_EQ(poll(&pf, 1, 0), 0) << "the handle was offered";
    } else {
      ASSERT_GT(DrainFrame(ch[1]), 0);
    }
    if (c.restAfterOffer) {
      ASSERT_EQ(write(ch[1], pidAnswer.data(), pidAnswer.size()),
                static_cast<ssize_t>(pidAnswer.size()));
      NIBUFFER *b = nullptr;
      const int rrc = NiBufReceive(conn->mHdl, &b, 0);
      if (b != nullptr) NiBufFree(&b);
      const int got = PassedFd(ch[1]);
      (void)rrc;
      {
        ASSERT_GE(got, 0);
        EXPECT_NE(fcntl(got, F_GETFL) & O_NONBLOCK, 0);
        const std::string m = Framed("m");
        ASSERT_EQ(write(pv[1], m.data(), m.size()), 5);
        // The socket is the receiver's now: the read is refused, and the
        // descriptor stays as it was.
        EXPECT_EQ(NiRead(pass, buf, sizeof buf, -1, &n), NIEPASSED);
        EXPECT_NE(fcntl(got, F_GETFL) & O_NONBLOCK, 0) << "switched under the receiver";
        close(got);
      }
    }
    SiPInjectClear();
    if (cut && c.socketTakesIt) {
      // The peer got the whole answer before anything of the passing.
      char head[12] = {};
      pollfd pp{pv[1], POLLIN, 0};
      ASSERT_EQ(poll(&pp, 1, 20000), 1);
      EXPECT_EQ(recv(pv[1], head, sizeof head, MSG_DONTWAIT), 12);
      EXPECT_EQ(std::string(head, 12), pong);
    }
    EXPECT_EQ(NiCloseHandle(pass), 0);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    for (int fd : {ch[1], pv[1]}) close(fd);
  }
}

// A frame of `len` bytes read whole from fd, or "<none>".
std::string ReadFrame(int fd) {
  unsigned char h[4];
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, 5000) != 1 || recv(fd, h, 4, MSG_WAITALL) != 4) return "<none>";
  const unsigned n = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  std::string body(n, '\0');
  if (n > 0 && recv(fd, body.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return "<none>";
  return body;
}

int SendText(NI_HDL h, const std::string &text, int timeout = 1000) {
  NIBUFFER *b = nullptr;
  if (NiBufAlloc(&b, static_cast<unsigned>(text.size()), cU("t")) != 0) return NIEINTERN;
  memcpy(b->mpData, text.data(), text.size());
  b->mDataLen = static_cast<unsigned>(text.size());
  const int rc = NiBufSend(h, &b, timeout);
  if (b != nullptr) NiBufFree(&b);  // refused: the buffer stayed the caller's
  return rc;
}

// The next user message on h, or "<rc N>".
std::string ReceiveText(NI_HDL h) {
  for (int i = 0; i < 8; ++i) {
    NIBUFFER *b = nullptr;
    const int rc = NiBufReceive(h, &b, 2000);
    std::string got = b != nullptr ? std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen)
                                   : std::string();
    if (b != nullptr) NiBufFree(&b);
    if (rc == 0) return got;
    if (rc != NIEPING) return "<rc " + std::to_string(rc) + " " + nitest::Detail() + ">";
  }
  return "<none>";
}

// Passes a fresh plain connection from one end of a buffered pair to the
// other: true when it arrives.
bool LaterPassWorks(NI_HDL from, NI_HDL to) {
  int pv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pv) != 0) return false;
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return false;
  p->con.mSocket = SI_SOCK{pv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("test"));
  NI_HDL got = -1;
  std::thread receiver([&] { got = AwaitHandle(to); });
  const int rc = NiBufSendHandle(from, p->mHdl, 10000, 1);
  receiver.join();
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  if (got >= 0) {
    EXPECT_EQ(NiCloseHandle(got), 0);
  }
  close(pv[1]);
  return rc == 0 && got >= 0;
}

// Two buffered ends of one local connection: one passes a plain handle,
// the other takes it. Whatever happens to the passed handle between the
// offer and the receiver's answer, the exchange ends on both sides:
// later messages go both ways whole, and a later handle still passes.
TEST_F(NiPass, APassingEndsOnBothSidesWhateverBefallsThePassedHandle) {
  const std::string ping("\0\0\0\x08NI_PING\0", 12);
  enum Event { kPingCutAnswer, kClosed };
  struct Case {
    const char *name;
    Event event;
    bool arrives;  // the handle reaches the receiver
    bool queued;   // the receiver's user sends a message meanwhile
  } cases[] = {
      {"a ping whose answer the socket would cut", kPingCutAnswer, true, false},
      {"the passed handle closed", kClosed, false, false},
      {"the passed handle closed, a message queued", kClosed, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ch[2], pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *snd = WrapBuffered(ch[0]);
    NITAB *rcv = WrapBuffered(ch[1]);
    NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
    const NI_HDL pass = p->mHdl;
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufSendHandle(snd->mHdl, pass, 0, 1), NIETIMEOUT);
    EXPECT_EQ(NiBufReceive(rcv->mHdl, &b, 0), NIETIMEOUT);  // answers with its process id
    // Queued behind the exchange; it follows the receiver's refusal.
    if (c.queued) {
      rcv->mXHdl->mMaxQueueLen = 4;
      EXPECT_EQ(SendText(rcv->mHdl, "queued", 0), 0);
    }
    if (c.event == kPingCutAnswer) {
      ASSERT_EQ(write(pv[1], ping.data(), ping.size()), 12);
      SiPInjectShort(SI_P_SENDMSG, 6);
      SiPInjectErrno(SI_P_SEND, EAGAIN, 1000);
      ZOR_RAW buf[64];
      unsigned n = 0;
      NiRead(pass, buf, sizeof buf, 0, &n);
      SiPInjectClear();
      pollfd pf{pv[1], POLLIN, 0};
      EXPECT_EQ(poll(&pf, 1, 0), 0) << "the offered handle wrote on its socket";
    } else {
      ASSERT_EQ(NiCloseHandle(pass), 0);
    }
    ErrFree();
    const int src = NiBufReceive(snd->mHdl, &b, 0);  // takes the process id
    if (c.arrives) {
      EXPECT_EQ(src, NIETIMEOUT) << nitest::Detail();
      EXPECT_EQ(AwaitHandle(rcv->mHdl) >= 0, true) << nitest::Detail();
    } else {
      EXPECT_EQ(src, NIEINVAL);
      EXPECT_NE(nitest::Detail().find("invalid hdl"), std::string::npos) << nitest::Detail();
      // The receiver learns once that the passing was refused, and not that
      // its connection broke: the messages below still go both ways.
      EXPECT_EQ(NiBufReceive(rcv->mHdl, &b, 2000), NIEINVAL);
      EXPECT_NE(nitest::Detail().find("withdrawn by the sender"), std::string::npos)
          << nitest::Detail();
    }
    EXPECT_EQ(rcv->mXHdl->mStatus, NI_BUFSTAT_OK);
    EXPECT_EQ(SendText(snd->mHdl, "abc"), 0);
    EXPECT_EQ(SendText(rcv->mHdl, "xyz"), 0);
    EXPECT_EQ(SendText(snd->mHdl, "def"), 0);
    EXPECT_EQ(ReceiveText(rcv->mHdl), "abc");
    if (c.queued) EXPECT_EQ(ReceiveText(snd->mHdl), "queued");
    EXPECT_EQ(ReceiveText(snd->mHdl), "xyz");
    EXPECT_EQ(ReceiveText(rcv->mHdl), "def");
    EXPECT_EQ(snd->mXHdl->mSending, 0);
    EXPECT_EQ(snd->mXHdl->mStatus, NI_BUFSTAT_OK);
    EXPECT_TRUE(LaterPassWorks(snd->mHdl, rcv->mHdl));
    if (c.arrives) {
      EXPECT_EQ(NiCloseHandle(pass), 0);
    }
    EXPECT_EQ(NiCloseHandle(snd->mHdl), 0);
    EXPECT_EQ(NiCloseHandle(rcv->mHdl), 0);
    close(pv[1]);
  }
}

// A receiver that cannot take what it was offered refuses it and goes
// back to its normal state: the peer's next message is read as one, and a
// later offer is taken.
TEST_F(NiPass, AReceiverThatRefusedGoesOn) {
  enum Sock { kNone, kListening, kUnconnected };
  struct Case {
    const char *name;
    ZOR_RAW desc[6];
    Sock sock;  // what the peer sends after the process id
    int rc;     // the receiver's reader learns
  } cases[] = {
      {"three sockets announced", {0, NI_CONNECTED, NI_MESG_IO, 1, 0, 3}, kNone, NIEINTERN},
      {"an unknown talk mode", {0, NI_CONNECTED, 7, 1, 0, 1}, kNone, NIEINTERN},
      {"a listening socket for a connection",
       {0, NI_CONNECTED, NI_MESG_IO, 1, 0, 1},
       kListening,
       NIEINTERN},
      // What a sender sends in place of a handle it can no longer pass: the
      // passing was refused, the connection is whole (it was reported as
      // broken, and the receiver closed a healthy connection).
      {"a stand-in for a connection",
       {0, NI_CONNECTED, NI_MESG_IO, 0, 0, 1},
       kUnconnected,
       NIEINVAL},
      {"a stand-in for a listen handle",
       {0, NI_LISTEN, NI_MESG_IO, 0, 0, 1},
       kUnconnected,
       NIEINVAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ch[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    NITAB *rcv = WrapBuffered(ch[1]);
    SI_SOCK peer{ch[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    const std::string offer = Ctl(8, std::string(reinterpret_cast<const char *>(c.desc), 6));
    ASSERT_EQ(write(ch[0], offer.data(), offer.size()), static_cast<ssize_t>(offer.size()));
    NIBUFFER *b = nullptr;
    int rc = NiBufReceive(rcv->mHdl, &b, 0);
    ASSERT_GT(DrainFrame(ch[0]), 0);  // the process id
    if (c.sock != kNone) {
      SI_SOCK s{NI_INVALID_SOCK, 0, 0, 0};
      ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &s), SI_OK);
      if (c.sock == kListening) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_EQ(bind(s.socketNo, reinterpret_cast<sockaddr *>(&a), sizeof(sa_family_t)), 0);
        ASSERT_EQ(listen(s.socketNo, 1), 0);
      }
      ASSERT_EQ(SiSendSocket(&peer, &s), SI_OK);
      EXPECT_EQ(SiClose(&s), SI_OK);
    }
    if (rc == NIETIMEOUT) rc = NiBufReceive(rcv->mHdl, &b, 2000);
    EXPECT_EQ(rc, c.rc);
    const std::string refusal = ReadFrame(ch[0]);
    ASSERT_GT(refusal.size(), 11u);
    EXPECT_EQ(refusal.substr(0, 8), "NI_RTERR");
    EXPECT_EQ(refusal[10], 0) << "not an error message";
    EXPECT_EQ(rcv->mXHdl->mStatus, NI_BUFSTAT_OK);
    EXPECT_EQ(rcv->mXHdl->mHandshake, 0);
    const std::string abc = Framed("abc");
    ASSERT_EQ(write(ch[0], abc.data(), abc.size()), 7);
    EXPECT_EQ(ReceiveText(rcv->mHdl), "abc");
    EXPECT_EQ(SendText(rcv->mHdl, "def"), 0);
    EXPECT_EQ(ReadFrame(ch[0]), "def");
    // A later offer is taken.
    const ZOR_RAW good[6] = {0, NI_CONNECTED, NI_MESG_IO, 0, 0, 1};
    const std::string again = Ctl(8, std::string(reinterpret_cast<const char *>(good), 6));
    ASSERT_EQ(write(ch[0], again.data(), again.size()), static_cast<ssize_t>(again.size()));
    EXPECT_EQ(NiBufReceive(rcv->mHdl, &b, 0), NIETIMEOUT);
    ASSERT_GT(DrainFrame(ch[0]), 0);
    int pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    SI_SOCK s{pv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    ASSERT_EQ(SiSendSocket(&peer, &s), SI_OK);
    EXPECT_EQ(NiBufReceive(rcv->mHdl, &b, 2000), NIEACCEPT);
    NI_HDL got = NI_INVALID_HDL;
    EXPECT_EQ(NiBufGetSentHdl(rcv->mHdl, 0, &got), 0);
    if (got != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(got), 0);
    }
    for (int fd : {pv[0], pv[1], ch[0]}) close(fd);
    EXPECT_EQ(NiCloseHandle(rcv->mHdl), 0);
  }
}

// Both handles are tested before the connection's stored error or its
// want of an extension: a bad handle to pass is reported as such.
TEST_F(NiPass, HandlesAreTestedBeforeTheConnection) {
  NITAB *conn = WrapBuffered(chan_[0]);
  chan_[0] = -1;
  int pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  NITAB *plain = nullptr;
  ASSERT_EQ(NiICreateHandle(&plain, NI_INITIAL_CON, nullptr), 0);
  plain->con.mSocket = SI_SOCK{pv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(plain, NI_CONNECTED, cU("test"));
  NI_ERR_SET(NIECONN_BROKEN, cU("test: stored"));
  ASSERT_EQ(NiBufISetError(conn, conn->mXHdl, NIECONN_BROKEN), NIECONN_BROKEN);
  const NI_HDL bad = (ni_max_hdls + 1) << 3;
  for (NI_HDL h : {conn->mHdl, plain->mHdl}) {
    ErrFree();
    EXPECT_EQ(NiBufSendHandle(h, bad, 0, 1), NIEINVAL) << h;
    EXPECT_NE(nitest::Detail().find("invalid hdl " + std::to_string(bad)), std::string::npos)
        << nitest::Detail();
  }
  // Without room for the handle, the call is refused before the stored
  // error is reported.
  ErrFree();
  EXPECT_EQ(NiBufGetSentHdl(conn->mHdl, 0, nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiBufGetSentHdl: parameter invalid (pOutHandle == NULL)");
  // The refused calls left the stored error for the next call.
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 0), NIECONN_BROKEN);
  EXPECT_EQ(NiCloseHandle(plain->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  close(pv[1]);
}

// A received description is checked before any socket is taken: a socket
// count outside 1 and 2 names itself; any other description this process
// cannot make a handle of (here a talk mode it does not know) is refused
// too. The sender hears of the failure, and no handle is left behind.
TEST_F(NiPass, DescriptionsThatCannotBeTaken) {
  struct Row {
    ZOR_RAW desc[6];
    const char *detail;  // after "NiBufIAcceptSentHdl: "; "%h" the connection
  } rows[] = {
      {{0, NI_CONNECTED, NI_MESG_IO, 1, 0, 3}, "noOfSockets = 3 for hdl %h"},
      {{0, NI_LISTEN, NI_MESG_IO, 1, 0, 0}, "noOfSockets = 0 for hdl %h"},
      {{0, NI_CONNECTED, 7, 1, 0, 1}, "invalid handle description (53;7;1;0;1) for hdl %h"},
  };
  for (const Row &r : rows) {
    NITAB *conn = WrapBuffered(dup(chan_[0]));
    ASSERT_NE(conn, nullptr);
    auto *copy = static_cast<ZOR_RAW *>(malloc(6));
    memcpy(copy, r.desc, 6);
    conn->mXHdl->mpPassHdlData = copy;
    NiBufISetStatus(conn, conn->mXHdl, NI_BUFSTAT_ACCEPTING);
    nitest::TraceCapture trc(1);
    const int fds = nitest::FdCount();
    ErrFree();
    EXPECT_EQ(NiBufIAcceptSentHdl(conn, conn->mXHdl, 0), NIEINTERN);
    std::string want = std::string("NiBufIAcceptSentHdl: ") + r.detail;
    want.replace(want.find("%h"), 2, std::to_string(conn->mHdl));
    EXPECT_EQ(nitest::Detail(), want);
    EXPECT_TRUE(trc.Has(want + "\n") || trc.Has(want + " [")) << trc.Text();
    EXPECT_EQ(conn->mXHdl->mpPassHdlData, nullptr);
    EXPECT_EQ(conn->mXHdl->mAccepted, 0);
    EXPECT_EQ(nitest::FdCount(), fds);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  }
}

}  // namespace

// Reads exactly n bytes from fd within a bound a working writer never
// meets; what came.
std::string ReadExactly(int fd, size_t n) {
  std::string got;
  char chunk[65536];
  while (got.size() < n) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) != 1) break;
    const ssize_t r = recv(fd, chunk, std::min(sizeof chunk, n - got.size()), 0);
    if (r <= 0) break;
    got.append(chunk, static_cast<size_t>(r));
  }
  return got;
}

// A frame read whole from fd, each wait bounded; "<none>" when it did not
// come whole.
std::string ReadWholeFrame(int fd) {
  const std::string h = ReadExactly(fd, 4);
  if (h.size() != 4) return "<none>";
  const auto *u = reinterpret_cast<const unsigned char *>(h.data());
  const size_t n = (size_t{u[0]} << 24) | (size_t{u[1]} << 16) | (size_t{u[2]} << 8) | u[3];
  const std::string body = ReadExactly(fd, n);
  return body.size() == n ? body : "<none>";
}

// A handle holding part of a message is not passed: the receiving process
// would start inside it. The rest of a message being read, or one the
// caller began to write, keeps the handle here untouched, and its caller
// goes on with the message afterwards; what the buffered layer queued goes
// out within the passing's time-out first.
TEST_F(NiPass, AHandleHoldingPartOfAMessageStays) {
  enum Hold {
    kWriteCut,
    kRawCut,
    kHeaderHalfRead,
    kBodyHalfRead,
    kQueued,
    kReceivedHalf,
    kQueueGoes,
    kKeptForReader,
    kKeptEmpty
  };
  struct Case {
    const char *name;
    Hold hold;
    int rc;
    const char *detail;
    bool afterOffer = false;  // the part arises between the offer and the answer
  } cases[] = {
      {"a framed write cut", kWriteCut, NIEINVAL, "bytes of a message pending"},
      {"a framed write cut after the offer", kWriteCut, NIEINVAL, "bytes of a message pending",
       true},
      {"a raw write cut", kRawCut, NIEINVAL, "bytes of a raw write pending"},
      {"a length header half read", kHeaderHalfRead, NIEINVAL, "in the middle of reading"},
      {"a message body half read", kBodyHalfRead, NIEINVAL, "in the middle of reading"},
      {"a buffered queue the socket does not take", kQueued, NIETIMEOUT, "messages queued to send"},
      {"a buffered message half received", kReceivedHalf, NIEINVAL, "received data not yet read"},
      {"a buffered queue that goes within the time-out", kQueueGoes, NIEINTERN, nullptr},
      // Data that begins like a keep-alive, read whole with a room of 3:
      // the rest waits in the handle, not in the socket.
      {"a message kept for the reader", kKeptForReader, NIEINVAL, "in the middle of reading"},
      // The peer's empty message, come before a version answer: kept for
      // the next read (it was passed over and lost).
      {"an empty message kept for the reader", kKeptEmpty, NIEINVAL, "in the middle of reading"},
  };
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  const std::string small = Framed("hello world");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ch[2], pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(ch[0]);
    const bool buffered = c.hold == kQueued || c.hold == kReceivedHalf || c.hold == kQueueGoes;
    NITAB *p = buffered ? WrapBuffered(pv[0]) : nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
    const NI_HDL pass = p->mHdl;
    unsigned done = 0;
    ZOR_RAW buf[64];
    if (c.afterOffer) {
      ASSERT_EQ(NiBufSendHandle(conn->mHdl, pass, 0, 1), NIETIMEOUT);
      ASSERT_GT(DrainFrame(ch[1]), 0);
    }
    switch (c.hold) {
      case kWriteCut:
        ASSERT_EQ(NiWrite(pass, big.data(), static_cast<int>(big.size()), 0, &done), NIETIMEOUT);
        break;
      case kRawCut:
        ASSERT_EQ(NiRawWrite(pass, big.data(), static_cast<int>(big.size()), 0, &done), NIETIMEOUT);
        break;
      case kHeaderHalfRead:
      case kBodyHalfRead:
        ASSERT_EQ(write(pv[1], small.data(), c.hold == kHeaderHalfRead ? 2 : 7),
                  c.hold == kHeaderHalfRead ? 2 : 7);
        ASSERT_EQ(NiRead(pass, buf, sizeof buf, 0, &done), NIETIMEOUT);
        break;
      case kKeptForReader: {
        const std::string kept = Framed("NI_PINGX");
        ASSERT_EQ(write(pv[1], kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
        ASSERT_EQ(NiRead(pass, buf, 3, 2000, &done), NIETOO_SMALL);
        ASSERT_EQ(done, 3u);
        break;
      }
      case kKeptEmpty: {
        const std::string empty = Framed("");
        ASSERT_EQ(write(pv[1], empty.data(), empty.size()), static_cast<ssize_t>(empty.size()));
        unsigned char version = 0;
        ASSERT_EQ(NiGetPeerVersion(pass, 2000, &version), NIEINTERN);
        break;
      }
      case kQueued:
      case kQueueGoes: {
        ASSERT_EQ(SendText(pass, big, 0), 0);
        break;
      }
      case kReceivedHalf: {
        ASSERT_EQ(write(pv[1], small.data(), 7), 7);
        NIBUFFER *b = nullptr;
        ASSERT_EQ(NiBufReceive(pass, &b, 0), NIETIMEOUT);
        break;
      }
    }
    if (buffered && c.hold != kReceivedHalf) ASSERT_NE(p->mXHdl->mpOutQueue, nullptr);
    ErrFree();
    if (c.hold == kQueueGoes) {
      // The peer reads the message while the passing waits for the socket
      // to take it; the receiver turns the offer down.
      std::string got;
      std::thread drain([&] { got = ReadWholeFrame(pv[1]); });
      std::thread receiver([&] {
        if (DrainFrame(ch[1]) > 0) {
          const std::string refusal = Ctl(0, "");
          EXPECT_EQ(write(ch[1], refusal.data(), refusal.size()),
                    static_cast<ssize_t>(refusal.size()));
        }
      });
      const int rc = NiBufSendHandle(conn->mHdl, pass, 5000, 1);
      EXPECT_EQ(rc, c.rc);
      EXPECT_NE(nitest::Detail().find("from peer (rc=-13)"), std::string::npos) << nitest::Detail();
      if (rc != c.rc) shutdown(pv[1], SHUT_RDWR);
      drain.join();
      receiver.join();
      EXPECT_TRUE(got == big) << "the queued message did not go out whole first";
    } else {
      if (c.afterOffer) {
        // The receiver gets a socket connected to nothing in its place.
        unsigned pid = static_cast<unsigned>(getpid());
        const std::string answer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
        ASSERT_EQ(write(ch[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        NIBUFFER *b = nullptr;
        EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 2000), c.rc);
        EXPECT_NE(nitest::Detail().find(c.detail), std::string::npos) << nitest::Detail();
        const int got = PassedFd(ch[1]);
        ASSERT_GE(got, 0);
        sockaddr_storage sa{};
        socklen_t saLen = sizeof sa;
        EXPECT_NE(getpeername(got, reinterpret_cast<sockaddr *>(&sa), &saLen), 0)
            << "the handle's socket went to the receiver";
        close(got);
      } else {
        EXPECT_EQ(NiBufSendHandle(conn->mHdl, pass, 0, 1), c.rc);
        EXPECT_NE(nitest::Detail().find(c.detail), std::string::npos) << nitest::Detail();
        pollfd pf{ch[1], POLLIN, 0};
        EXPECT_EQ(poll(&pf, 1, 0), 0) << "the handle was offered";
      }
      EXPECT_EQ(conn->mXHdl->mSending, 0);
      // The caller goes on with its message as if nothing had happened.
      switch (c.hold) {
        case kWriteCut:
        case kRawCut: {
          const bool raw = c.hold == kRawCut;
          std::string got;
          std::thread drain(
              [&] { got = raw ? ReadExactly(pv[1], big.size()) : ReadWholeFrame(pv[1]); });
          const unsigned rest = p->con.mPendDataLenToWrite;
          const auto *from = big.data() + big.size() - rest;
          const int wrc = raw ? NiRawWrite(pass, from, static_cast<int>(rest), 5000, &done)
                              : NiWrite(pass, from, static_cast<int>(rest), 5000, &done);
          EXPECT_EQ(wrc, 0) << nitest::Detail();
          if (wrc != 0) shutdown(pv[1], SHUT_RDWR);
          drain.join();
          EXPECT_TRUE(got == big) << (raw ? "the raw bytes" : "the message")
                                  << " did not arrive whole";
          break;
        }
        case kHeaderHalfRead:
        case kBodyHalfRead: {
          const size_t sent = c.hold == kHeaderHalfRead ? 2 : 7;
          ASSERT_EQ(write(pv[1], small.data() + sent, small.size() - sent),
                    static_cast<ssize_t>(small.size() - sent));
          unsigned more = 0;
          EXPECT_EQ(NiRead(pass, buf + done, static_cast<int>(sizeof buf - done), 2000, &more), 0);
          EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), done + more), "hello world");
          break;
        }
        case kQueued: {
          std::string got, next;
          std::thread drain([&] {
            got = ReadWholeFrame(pv[1]);
            next = ReadWholeFrame(pv[1]);
          });
          const int wrc = SendText(pass, "z", 5000);
          EXPECT_EQ(wrc, 0) << nitest::Detail();
          if (wrc != 0) shutdown(pv[1], SHUT_RDWR);
          drain.join();
          EXPECT_TRUE(got == big) << "the queued message did not arrive whole";
          EXPECT_EQ(next, "z");
          break;
        }
        case kReceivedHalf:
          ASSERT_EQ(write(pv[1], small.data() + 7, small.size() - 7),
                    static_cast<ssize_t>(small.size() - 7));
          EXPECT_EQ(ReceiveText(pass), "hello world");
          break;
        case kKeptForReader: {
          unsigned more = 0;
          EXPECT_EQ(NiRead(pass, buf + done, static_cast<int>(sizeof buf - done), 0, &more), 0);
          EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), done + more), "NI_PINGX");
          break;
        }
        case kKeptEmpty:
          done = 99;
          EXPECT_EQ(NiRead(pass, buf, sizeof buf, 0, &done), 0);
          EXPECT_EQ(done, 0u);
          break;
        case kQueueGoes: break;
      }
    }
    EXPECT_EQ(NiCloseHandle(pass), 0);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    for (int fd : {ch[1], pv[1]}) close(fd);
  }
}

// A write of another thread under way on the handle when the receiver's
// process id comes (waiting for the socket to take its frame, nothing of
// it sent yet): the socket stays, the receiver gets a stand-in, and the
// write ends whole on the caller's own connection. The socket once went
// under the waiting writer, which then put its frame into the receiver's
// stream and answered 0.
TEST_F(NiPass, AWriteUnderWayKeepsTheHandle) {
  int ch[2], pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  NITAB *conn = WrapBuffered(ch[0]);
  NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
  ASSERT_NE(conn, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
  const NI_HDL pass = p->mHdl;
  ASSERT_EQ(NiBufSendHandle(conn->mHdl, pass, 0, 1), NIETIMEOUT);
  ASSERT_GT(DrainFrame(ch[1]), 0);
  // The socket is full of bytes sent beside the layer: the writer waits
  // with its frame not begun.
  const int fill = dup(pv[0]);
  ASSERT_GE(fill, 0);
  size_t filled = 0;
  const std::string chunk(4096, 'f');
  for (;;) {
    const ssize_t n = send(fill, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fill);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  int wrc = -1;
  std::thread writer([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    unsigned n = 0;
    wrc = NiWrite(pass, "W", 1, 20000, &n);
    done = true;
  });
  while (tid.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(
      nitest::InSyscall(tid.load(), {SYS_poll, SYS_ppoll}, true, done, std::chrono::seconds(20)));
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string answer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  ASSERT_EQ(write(ch[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 2000), NIEINVAL);
  EXPECT_NE(nitest::Detail().find("is being written by another thread"), std::string::npos)
      << nitest::Detail();
  const int got = PassedFd(ch[1]);
  EXPECT_GE(got, 0);
  sockaddr_storage sa{};
  socklen_t saLen = sizeof sa;
  EXPECT_NE(getpeername(got, reinterpret_cast<sockaddr *>(&sa), &saLen), 0)
      << "the handle's socket went to the receiver";
  if (got >= 0) close(got);
  // The peer reads the bytes beside the layer, then the writer's frame.
  EXPECT_EQ(ReadExactly(pv[1], filled), std::string(filled, 'f'));
  EXPECT_EQ(ReadWholeFrame(pv[1]), "W");
  writer.join();
  EXPECT_EQ(wrc, 0);
  unsigned n = 0;
  EXPECT_EQ(NiWrite(pass, "X", 1, 2000, &n), 0) << "the handle is still the caller's";
  EXPECT_EQ(ReadWholeFrame(pv[1]), "X");
  EXPECT_EQ(NiCloseHandle(pass), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  for (int fd : {ch[1], pv[1]}) close(fd);
}

// A stand-in (sent where the passed handle could no longer go) is refused
// by a receiver before it sends anything else. A peer that sends something
// else instead no longer owes that refusal: its next error reaches the
// reader, and a new offer waits for neither.
TEST_F(NiPass, OnlyThePeersNextMessageAnswersAStandIn) {
  enum Then { kRefused, kMessage, kVersionRequest, kNewOffer };
  struct Case {
    const char *name;
    Then then;
  } cases[] = {
      {"the stand-in refused", kRefused},
      {"a message instead", kMessage},
      {"a version request instead", kVersionRequest},
      {"a new offer before any answer", kNewOffer},
  };
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  const std::string error = Ctl(0, "");
  // The peer's error reaches the reader (its information is empty).
  const auto peerError = [](int rc) {
    return rc == NIEINTERN && nitest::Detail().find("from peer (rc=-13)") != std::string::npos;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ch[2], pv[2], qv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qv), 0);
    NITAB *conn = WrapBuffered(ch[0]);
    const NI_HDL passNo = nitest::ConnectedHandle(pv[0], SI_AF_UNIX)->mHdl;
    ASSERT_EQ(NiBufSendHandle(conn->mHdl, passNo, 0, 1), NIETIMEOUT);
    ASSERT_GT(DrainFrame(ch[1]), 0);
    ASSERT_EQ(NiCloseHandle(passNo), 0);
    ASSERT_EQ(write(ch[1], pidAnswer.data(), pidAnswer.size()),
              static_cast<ssize_t>(pidAnswer.size()));
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufReceive(conn->mHdl, &b, 2000), NIEINVAL);
    const int standIn = PassedFd(ch[1]);
    ASSERT_GE(standIn, 0);
    close(standIn);
    const std::string later = Framed("later");
    const auto put = [&](const std::string &m) {
      ASSERT_EQ(write(ch[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
    };
    switch (c.then) {
      case kRefused:
        put(error);
        put(error);
        EXPECT_TRUE(peerError(NiBufReceive(conn->mHdl, &b, 2000)));
        break;
      case kMessage:
        put(later);
        put(error);
        EXPECT_EQ(ReceiveText(conn->mHdl), "later");
        EXPECT_TRUE(peerError(NiBufReceive(conn->mHdl, &b, 2000))) << "the error was taken";
        break;
      case kVersionRequest: {
        put(Ctl(NI_OPC_VERSION_REQ, ""));
        put(error);
        EXPECT_TRUE(peerError(NiBufReceive(conn->mHdl, &b, 2000))) << "the error was taken";
        const std::string reply = ReadFrame(ch[1]);
        ASSERT_GT(reply.size(), 10u);
        EXPECT_EQ(reply[10], static_cast<char>(NI_OPC_VERSION_REPLY));
        break;
      }
      case kNewOffer: {
        NITAB *q = nitest::ConnectedHandle(qv[0], SI_AF_UNIX);
        ASSERT_NE(q, nullptr);
        qv[0] = -1;
        // The refusal that may still come would be taken for the answer to
        // the offer: none goes out meanwhile.
        EXPECT_EQ(NiBufSendHandle(conn->mHdl, q->mHdl, 0, 1), NIETIMEOUT);
        pollfd pf{ch[1], POLLIN, 0};
        EXPECT_EQ(poll(&pf, 1, 0), 0) << "offered while a refusal was due";
        put(later);
        std::thread receiver([&] {
          if (DrainFrame(ch[1]) > 0) put(error);  // turns the new offer down
        });
        EXPECT_TRUE(peerError(NiBufSendHandle(conn->mHdl, q->mHdl, 5000, 1)))
            << "the refusal was taken";
        receiver.join();
        EXPECT_EQ(ReceiveText(conn->mHdl), "later");
        EXPECT_EQ(conn->mXHdl->mSending, 0);
        EXPECT_EQ(NiCloseHandle(q->mHdl), 0);
        break;
      }
    }
    EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 0), NIETIMEOUT);
    EXPECT_EQ(conn->mXHdl->mStatus, NI_BUFSTAT_OK);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    for (int fd : {ch[1], pv[1], qv[0], qv[1]})
      if (fd >= 0) close(fd);
  }
}

// A peer that confirms the passing before it answered with its process id,
// so before any socket went: the handle never left, and the sender is not
// told it did. It keeps a working handle.
TEST_F(NiPass, AConfirmationBeforeTheSocketWentPassesNothing) {
  const std::string done = Ctl(6, "");
  const std::string ping("\0\0\0\x08NI_PING\0", 12);
  struct Case {
    const char *name;
    bool buffered;
  } cases[] = {
      {"a plain handle", false},
      {"a buffered handle", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ch[2], pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(ch[0]);
    NITAB *p = c.buffered ? WrapBuffered(pv[0]) : nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
    ASSERT_NE(p, nullptr);
    const NI_HDL pass = p->mHdl;
    std::thread receiver([&] {
      if (DrainFrame(ch[1]) > 0)
        EXPECT_EQ(write(ch[1], done.data(), done.size()), static_cast<ssize_t>(done.size()));
    });
    ErrFree();
    const int rc = NiBufSendHandle(conn->mHdl, pass, 5000, 1);
    receiver.join();
    EXPECT_EQ(rc, NIEINTERN);
    EXPECT_NE(nitest::Detail().find("invalid internal state"), std::string::npos)
        << nitest::Detail();
    EXPECT_EQ(conn->mXHdl->mSending, 0);
    // The sender's handle is its own still and works.
    if (c.buffered) {
      EXPECT_EQ(SendText(pass, "x"), 0) << nitest::Detail();
      EXPECT_EQ(ReadFrame(pv[1]), "x");
    } else {
      ASSERT_EQ(write(pv[1], ping.data(), ping.size()), 12);
      ZOR_RAW buf[16];
      unsigned n = 0;
      EXPECT_EQ(NiRead(pass, buf, sizeof buf, 200, &n), NIEPING);
      EXPECT_EQ(ReadFrame(pv[1]), std::string("NI_PONG\0", 8)) << "the keep-alive went unanswered";
    }
    EXPECT_EQ(NiCloseHandle(pass), 0);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    for (int fd : {ch[1], pv[1]}) close(fd);
  }
}

// A keep-alive that reaches a plain handle while it is offered is not
// answered then (the handle writes nothing while its socket may leave);
// when the receiver refuses and the handle stays, its next read answers.
TEST_F(NiPass, AKeepAliveDuringARefusedPassingIsAnswered) {
  const std::string ping("\0\0\0\x08NI_PING\0", 12);
  // What the caller does next: the answer leaves by every path that sends
  // what the handle owes, also when the caller only waits.
  enum Next { kRead, kWrite, kSelect, kStatus, kPeek };
  const struct {
    Next next;
    const char *name;
  } nexts[] = {{kRead, "the caller reads next"},
               {kWrite, "the caller writes next"},
               {kSelect, "the caller waits in a select set"},
               {kStatus, "the caller asks for the status"},
               {kPeek, "the caller peeks"}};
  for (const auto &nx : nexts) {
    SCOPED_TRACE(nx.name);
    int ch[2], pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(ch[0]);
    NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
    ASSERT_NE(p, nullptr);
    const NI_HDL pass = p->mHdl;
    ASSERT_EQ(NiBufSendHandle(conn->mHdl, pass, 0, 1), NIETIMEOUT);
    ASSERT_GT(DrainFrame(ch[1]), 0);
    ASSERT_EQ(write(pv[1], ping.data(), ping.size()), 12);
    ZOR_RAW buf[16];
    unsigned n = 0;
    EXPECT_EQ(NiRead(pass, buf, sizeof buf, 1000, &n), NIEPING);
    pollfd pf{pv[1], POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 0), 0) << "answered while offered";
    const std::string refusal = Ctl(0, "");
    ASSERT_EQ(write(ch[1], refusal.data(), refusal.size()), static_cast<ssize_t>(refusal.size()));
    NIBUFFER *b = nullptr;
    EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 2000), NIEINTERN);
    EXPECT_EQ(conn->mXHdl->mSending, 0);
    switch (nx.next) {
      case kRead: EXPECT_EQ(NiRead(pass, buf, sizeof buf, 0, &n), NIETIMEOUT); break;
      case kWrite: EXPECT_EQ(NiWrite(pass, "abc", 3, 1000, &n), 0); break;
      case kSelect: {
        NISEL_IMPL *set = nullptr;
        ASSERT_EQ(NiSelNewSet(&set), 0);
        ASSERT_EQ(NiSelSet(set, pass, NI_READ, nullptr), 0);
        EXPECT_EQ(NiSelSelect(set, 0), NIETIMEOUT);
        NiSelDestroySet(&set);
        break;
      }
      case kStatus: EXPECT_EQ(NiHdlGetStatus(pass), NIETIMEOUT); break;
      case kPeek: EXPECT_EQ(NiPeek(pass, 0), NIETIMEOUT); break;
    }
    EXPECT_EQ(ReadFrame(pv[1]), std::string("NI_PONG\0", 8)) << "the keep-alive went unanswered";
    if (nx.next == kWrite)
      EXPECT_EQ(ReadFrame(pv[1]), "abc") << "the caller's message behind the answer";
    EXPECT_EQ(poll(&pf, 1, 0), 0) << "answered twice";
    EXPECT_EQ(NiCloseHandle(pass), 0);
    EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
    for (int fd : {ch[1], pv[1]}) close(fd);
  }
}

// Every moment of the exchange a receiver (the test, speaking it from its
// byte layout) can stop at, against every time-out of the offering call:
// the call's answer says whether the handle is still the caller's. While
// it is, the caller's frames reach the handle's peer; once its socket went
// (whatever the receiver does next, or when it went during a later read of
// the connection), every write of the caller is refused, and the peer
// reads the receiver's frames and nothing of the caller's between them.
TEST_F(NiPass, EveryAnswerOfAPassingSaysWhereTheSocketIs) {
  enum Moment { kNoAnswer, kPid, kPidThenRefusal, kPidThenConfirmation, kPidDuringALaterRead };
  struct Row {
    const char *name;
    Moment moment;
    int answer;  // of NiBufSendHandle
    bool gone;   // the socket left within the call
  } rows[] = {
      {"before the process id", kNoAnswer, NIETIMEOUT, false},
      {"after the process id, the socket gone", kPid, NIEPASSED, true},
      {"the socket gone, then a refusal", kPidThenRefusal, NIEPASSED, true},
      {"after the confirmation", kPidThenConfirmation, 0, true},
      {"the process id during a later read", kPidDuringALaterRead, NIETIMEOUT, false},
  };
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  const auto put = [](int fd, const std::string &m) {
    ASSERT_EQ(write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
  };
  for (const Row &r : rows) {
    for (const int timeout : {0, 1, 100, -1}) {
      // Without an answer a call without a time-out would wait for good.
      if (timeout < 0 &&
          (r.moment == kNoAnswer || r.moment == kPid || r.moment == kPidDuringALaterRead))
        continue;
      for (const bool buffered : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + ", time-out " + std::to_string(timeout) +
                     (buffered ? ", buffered" : ", plain"));
        int ch[2], pv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
        NITAB *conn = WrapBuffered(ch[0]);
        NITAB *p = buffered ? WrapBuffered(pv[0]) : nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
        ASSERT_NE(p, nullptr);
        const NI_HDL pass = p->mHdl;
        // A write of the caller: 0 when the handle took it.
        const auto callerWrites = [&](const std::string &text) {
          if (buffered) return SendText(pass, text);
          unsigned n = 0;
          return NiWrite(pass, text.data(), static_cast<int>(text.size()), 1000, &n);
        };
        // The receiver's answers wait on the connection before the call
        // reads: they arrive inside it, whatever its time-out.
        if (r.moment != kNoAnswer && r.moment != kPidDuringALaterRead) put(ch[1], pidAnswer);
        if (r.moment == kPidThenRefusal) put(ch[1], Ctl(0, ""));
        if (r.moment == kPidThenConfirmation) put(ch[1], Ctl(6, ""));
        ErrFree();
        EXPECT_EQ(NiBufSendHandle(conn->mHdl, pass, timeout, 1), r.answer) << nitest::Detail();
        ASSERT_GT(DrainFrame(ch[1]), 0);  // the offer
        if (!r.gone) {
          EXPECT_EQ(callerWrites("own"), 0) << nitest::Detail();
          EXPECT_EQ(ReadFrame(pv[1]), "own");
        }
        if (r.moment == kPidDuringALaterRead) {
          put(ch[1], pidAnswer);
          NIBUFFER *b = nullptr;
          EXPECT_EQ(NiBufReceive(conn->mHdl, &b, 0), NIETIMEOUT);
          if (b != nullptr) NiBufFree(&b);
        }
        const int got = PassedFd(ch[1]);
        if (r.moment == kNoAnswer) {
          EXPECT_LT(got, 0);
        } else {
          ASSERT_GE(got, 0) << "no socket went";
          EXPECT_EQ(callerWrites("late"), NIEPASSED) << "written on a socket that went";
          if (buffered) EXPECT_EQ(callerWrites("late"), NIEINTERN);
          put(got, Framed("theirs"));
          EXPECT_EQ(ReadFrame(pv[1]), "theirs");
          pollfd pf{pv[1], POLLIN, 0};
          EXPECT_EQ(poll(&pf, 1, 0), 0) << "the caller's bytes among the receiver's";
          close(got);
        }
        EXPECT_EQ(NiCloseHandle(pass), 0);
        EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
        for (int fd : {ch[1], pv[1]}) close(fd);
      }
    }
  }
}

namespace {

// Whether the thread `tid` of this process sleeps in the system (a wait
// under way), within a bound that a waiting thread never meets.
bool SleepsInTheSystem(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (int i = 0; i < 2000; ++i) {
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char line[512] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char *end = got ? strrchr(line, ')') : nullptr;
    if (end != nullptr && end[1] == ' ' && end[2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

// A plain handle whose socket went, at each moment after it left (the
// receiver's confirmation still to come, or come): every call of the
// sender on its old handle answers NIEPASSED and touches nothing of the
// socket the receiver now owns (its mode, its shutdown, a wake-up of a
// close), whichever end closes first.
TEST_F(NiPass, EveryCallOnAPassedPlainHandleIsRefused) {
  struct Moment {
    const char *name;
    bool confirmed;
    int answer;  // of NiBufSendHandle
  } moments[] = {
      {"the socket gone, unconfirmed", false, NIEPASSED},
      {"confirmed", true, 0},
  };
  using Call = int (*)(NI_HDL);
  struct CallRow {
    const char *name;
    Call call;
  } calls[] = {
      {"NiPeek", [](NI_HDL h) { return NiPeek(h, 200); }},
      {"NiWriteOK", [](NI_HDL h) { return NiWriteOK(h, 200); }},
      {"NiReadPending", [](NI_HDL h) { return NiReadPending(h); }},
      {"NiHdlGetStatus", [](NI_HDL h) { return NiHdlGetStatus(h); }},
      {"NiHdlToSock",
       [](NI_HDL h) {
         int fd = 0;
         const int rc = NiHdlToSock(h, &fd);
         return rc == NIEPASSED && fd != NI_INVALID_SOCK ? NIEINTERN : rc;
       }},
      {"NiHdlSetBlockmode", [](NI_HDL h) { return NiHdlSetBlockmode(h, 0); }},
      {"NiShutdownHandle", [](NI_HDL h) { return NiShutdownHandle(h, NI_SHUT_RDWR); }},
      // A passed member is ready at once, and its read tells why.
      {"NiSelSelect",
       [](NI_HDL h) {
         NISEL_IMPL *set = nullptr;
         if (NiSelNewSet(&set) != 0) return NIEINTERN;
         int rc = NiSelSet(set, h, NI_READ, nullptr);
         if (rc == 0) rc = NiSelSelect(set, 200);
         NiSelDestroySet(&set);
         if (rc != 0) return rc;
         ZOR_RAW buf[8];
         unsigned n = 0;
         return NiRead(h, buf, sizeof buf, 0, &n);
       }},
  };
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  // (A socket shut down under the test fails the write, not the program.)
  const auto put = [](int fd, const std::string &m) {
    ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
  };
  // The receiver's connection goes both ways whole, in the mode it had.
  const auto receiverWorks = [&](int got, int peer, int mode) {
    EXPECT_EQ(fcntl(got, F_GETFL) & O_NONBLOCK, mode) << "the receiver's mode changed";
    put(got, Framed("theirs"));
    EXPECT_EQ(ReadFrame(peer), "theirs");
    put(peer, Framed("back"));
    EXPECT_EQ(ReadFrame(got), "back");
  };
  // Rows: each call, and a close while another thread waits in a peek.
  const size_t rows = std::size(calls) + 1;
  for (const Moment &m : moments) {
    for (size_t row = 0; row < rows; ++row) {
      for (const bool senderFirst : {true, false}) {
        const bool closeRow = row == std::size(calls);
        if (closeRow && !senderFirst) continue;  // the sender closes in the row
        SCOPED_TRACE(std::string(m.name) + ", " +
                     (closeRow ? "a close while a peek waits" : calls[row].name) +
                     (senderFirst ? ", the sender closes first" : ", the receiver closes first"));
        int ch[2], pv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
        NITAB *conn = WrapBuffered(ch[0]);
        NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
        ASSERT_NE(p, nullptr);
        const NI_HDL pass = p->mHdl;
        put(ch[1], pidAnswer);
        if (m.confirmed) put(ch[1], Ctl(6, ""));
        ErrFree();
        EXPECT_EQ(NiBufSendHandle(conn->mHdl, pass, 0, 1), m.answer) << nitest::Detail();
        ASSERT_GT(DrainFrame(ch[1]), 0);  // the offer
        const int got = PassedFd(ch[1]);
        ASSERT_GE(got, 0) << "no socket went";
        const int mode = fcntl(got, F_GETFL) & O_NONBLOCK;
        if (!closeRow) {
          EXPECT_EQ(calls[row].call(pass), NIEPASSED) << nitest::Detail();
          ErrFree();
          receiverWorks(got, pv[1], mode);
        } else {
          std::atomic<pid_t> tid{0};
          std::atomic<int> peeked{1};
          std::thread waiter([&] {
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            peeked.store(NiPeek(pass, 1000));
          });
          while (tid.load() == 0) std::this_thread::yield();
          // Closed while the peek waits (or once it was refused).
          while (peeked.load() == 1 && !SleepsInTheSystem(tid.load())) {
          }
          EXPECT_EQ(NiCloseHandle(pass), 0);
          waiter.join();
          EXPECT_NE(peeked.load(), 0) << "the peek reported the receiver's socket";
          ErrFree();
          receiverWorks(got, pv[1], mode);
        }
        // Either end closes first; the peer sees the end only after both.
        if (senderFirst) {
          if (!closeRow) {
            EXPECT_EQ(NiCloseHandle(pass), 0);
          }
          receiverWorks(got, pv[1], mode);
          close(got);
        } else {
          close(got);
          EXPECT_EQ(NiCloseHandle(pass), 0);
        }
        pollfd pf{pv[1], POLLIN, 0};
        EXPECT_EQ(poll(&pf, 1, 2000), 1);
        char c;
        EXPECT_EQ(recv(pv[1], &c, 1, MSG_DONTWAIT), 0) << "the peer did not see the end";
        EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
        for (int fd : {ch[1], pv[1]}) close(fd);
      }
    }
  }
}

// Two buffered ends of one channel, A and B, and two handles to pass, H1
// and H2, each connected to a peer of its own; the ends and handles are
// closed with the rig, the peers too.
struct TwoEnds {
  NITAB *a = nullptr, *b = nullptr;
  NI_HDL h1 = NI_INVALID_HDL, h2 = NI_INVALID_HDL;
  int peer1 = -1, peer2 = -1;

  bool Make() {
    int ch[2], pv1[2], pv2[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ch) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, pv1) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, pv2) != 0)
      return false;
    a = WrapBuffered(ch[0]);
    b = WrapBuffered(ch[1]);
    NITAB *t1 = nitest::ConnectedHandle(pv1[0], SI_AF_UNIX);
    NITAB *t2 = nitest::ConnectedHandle(pv2[0], SI_AF_UNIX);
    peer1 = pv1[1];
    peer2 = pv2[1];
    if (t1 != nullptr) h1 = t1->mHdl;
    if (t2 != nullptr) h2 = t2->mHdl;
    return a && b && t1 && t2;
  }
  // The handle standing for H1 and the one standing for H2 each talk with
  // their peer, and later passes work both ways.
  void TalkAndPassAgain(NI_HDL forH1, NI_HDL forH2) {
    const struct {
      NI_HDL h;
      int peer;
    } ends[] = {{forH1, peer1}, {forH2, peer2}};
    for (const auto &e : ends) {
      unsigned n = 0;
      EXPECT_EQ(NiWrite(e.h, "hi", 2, 1000, &n), 0) << nitest::Detail();
      EXPECT_EQ(ReadFrame(e.peer), "hi");
    }
    EXPECT_TRUE(LaterPassWorks(a->mHdl, b->mHdl));
    EXPECT_TRUE(LaterPassWorks(b->mHdl, a->mHdl));
  }
  ~TwoEnds() {
    for (NI_HDL h : {h1, h2}) EXPECT_EQ(NiCloseHandle(h), 0);
    for (NITAB *e : {a, b})
      if (e != nullptr) {
        EXPECT_EQ(NiCloseHandle(e->mHdl), 0);
      }
    for (int fd : {peer1, peer2})
      if (fd >= 0) close(fd);
  }
};

// One end passes a handle over a connection while it still receives one
// from the other end (its status ACCEPTING, the socket on its way): the
// handle coming is taken first, then the one going is offered; both
// arrive, and each works with its peer.
TEST_F(NiPass, APassWhileReceivingOneLosesNeither) {
  TwoEnds r;
  ASSERT_TRUE(r.Make());
  NITAB *a = r.a, *b = r.b;
  const NI_HDL h1Hdl = r.h1, h2Hdl = r.h2;
  NIBUFFER *buf = nullptr;
  // A offers H1; B takes the offer and answers with its process id; A
  // sends the socket. B is receiving H1 now.
  ASSERT_EQ(NiBufSendHandle(a->mHdl, h1Hdl, 0, 1), NIETIMEOUT);
  EXPECT_EQ(NiBufReceive(b->mHdl, &buf, 0), NIETIMEOUT);
  ASSERT_EQ(b->mXHdl->mStatus, NI_BUFSTAT_ACCEPTING);
  const int sent = NiBufReceive(a->mHdl, &buf, 0);
  EXPECT_TRUE(sent == NIETIMEOUT || sent == NIEPASSED) << sent << " " << nitest::Detail();
  ErrFree();
  // B passes H2 while A reads on.
  NI_HDL atA = -1;
  std::thread aReads([&] { atA = AwaitHandle(a->mHdl); });
  EXPECT_EQ(NiBufSendHandle(b->mHdl, h2Hdl, 5000, 1), 0) << nitest::Detail();
  aReads.join();
  NI_HDL atB = -1;
  EXPECT_EQ(NiBufGetSentHdl(b->mHdl, 0, &atB), 0) << nitest::Detail();
  ASSERT_GE(atA, 0) << "H2 did not reach A";
  ASSERT_GE(atB, 0) << "H1 did not reach B";
  EXPECT_EQ(a->mXHdl->mStatus, NI_BUFSTAT_OK);
  EXPECT_EQ(b->mXHdl->mStatus, NI_BUFSTAT_OK);
  // Each received handle talks with the peer of the handle it stands for.
  r.TalkAndPassAgain(atB, atA);
  for (NI_HDL h : {atA, atB}) EXPECT_EQ(NiCloseHandle(h), 0);
}

// Both ends offer a handle at once: each learns that its offer was refused
// and keeps its handle, a keep-alive its handle postponed meanwhile is
// answered, and later passes work both ways.
TEST_F(NiPass, CrossedOffersAreBothRefusedAndNothingIsStuck) {
  const std::string ping("\0\0\0\x08NI_PING\0", 12);
  TwoEnds r;
  ASSERT_TRUE(r.Make());
  NITAB *a = r.a, *b = r.b;
  const NI_HDL h1Hdl = r.h1, h2Hdl = r.h2;
  // A's offer is on its way when B offers.
  ASSERT_EQ(NiBufSendHandle(a->mHdl, h1Hdl, 0, 1), NIETIMEOUT);
  const int bRc = NiBufSendHandle(b->mHdl, h2Hdl, 0, 1);
  EXPECT_TRUE(bRc == NIETIMEOUT || bRc == NIEINVAL) << bRc;
  ErrFree();
  // A keep-alive on H1 while it is offered waits.
  ASSERT_EQ(write(r.peer1, ping.data(), ping.size()), 12);
  ZOR_RAW buf[16];
  unsigned n = 0;
  EXPECT_EQ(NiRead(h1Hdl, buf, sizeof buf, 0, &n), NIEPING);
  // Each end meets the refusal of its offer.
  for (NITAB *end : {a, b}) {
    SCOPED_TRACE(end == a ? "A" : "B");
    bool refused = end == b && bRc == NIEINVAL;
    for (int i = 0; i < 8 && end->mXHdl->mSending; ++i) {
      NIBUFFER *got = nullptr;
      refused = NiBufReceive(end->mHdl, &got, 1000) == NIEINVAL || refused;
      if (got != nullptr) NiBufFree(&got);
    }
    EXPECT_TRUE(refused) << "no refusal reached the caller";
    EXPECT_EQ(end->mXHdl->mSending, 0) << "the offer is still running";
    EXPECT_EQ(end->mXHdl->mStatus, NI_BUFSTAT_OK);
    ErrFree();
  }
  // The postponed answer leaves once H1 is no longer offered.
  EXPECT_EQ(NiHdlGetStatus(h1Hdl), NIETIMEOUT);
  EXPECT_EQ(ReadFrame(r.peer1), std::string("NI_PONG\0", 8)) << "the keep-alive went unanswered";
  // Both handles stayed their owners'.
  r.TalkAndPassAgain(h1Hdl, h2Hdl);
}

namespace {

void Put(int fd, const std::string &m) {
  ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
}

// Whether fd has bytes (or a descriptor) waiting, without waiting.
bool HasInput(int fd) {
  pollfd pf{fd, POLLIN, 0};
  return poll(&pf, 1, 0) == 1;
}

// The descriptor the peer end ch receives once the sender's answer came,
// or -1 within a bound a working sender never meets.
int AwaitPassedFd(int ch) {
  pollfd pf{ch, POLLIN, 0};
  return poll(&pf, 1, 5000) == 1 ? PassedFd(ch) : -1;
}

// Waits until thread tid sleeps in the system or `done` is set.
void UntilAsleepOrDone(const std::atomic<pid_t> &tid, const std::atomic<bool> &done) {
  while (tid.load() == 0) std::this_thread::yield();
  while (!done.load() && !SleepsInTheSystem(tid.load())) {
  }
}

}  // namespace

// Two passings of one plain handle at once, over the connection the first
// one runs on or over another: the second waits its turn on the first's
// connection and then finds the handle gone (NIEPASSED); over another it
// is refused at once (NIECALL). The socket goes once, and nothing is
// offered twice.
TEST_F(NiPass, ASecondPassingOfOneHandleWaitsOrIsRefused) {
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  const struct {
    const char *name;
    bool sameConnection;
    int second;
  } rows[] = {{"over the same connection", true, NIEPASSED},
              {"over another connection", false, NIECALL}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    int ch2[2], pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch2), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(chan_[0]);
    NITAB *conn2 = WrapBuffered(ch2[0]);
    NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
    ASSERT_TRUE(conn && conn2 && p);
    chan_[0] = -1;  // the handle's now
    const NI_HDL h = p->mHdl;
    std::atomic<int> first{1}, second{1};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread a([&] { first.store(NiBufSendHandle(conn->mHdl, h, 5000, 1)); });
    ASSERT_GT(DrainFrame(chan_[1]), 0);  // the first offer: its call is inside
    std::thread b([&] {
      tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      second.store(NiBufSendHandle(r.sameConnection ? conn->mHdl : conn2->mHdl, h, 5000, 1));
      done.store(true);
    });
    UntilAsleepOrDone(tid, done);
    Put(chan_[1], pidAnswer);
    const int got = AwaitPassedFd(chan_[1]);
    EXPECT_GE(got, 0) << "no socket went";
    Put(chan_[1], Ctl(6, ""));
    a.join();
    b.join();
    EXPECT_EQ(first.load(), 0) << nitest::Detail();
    EXPECT_EQ(second.load(), r.second) << nitest::Detail();
    EXPECT_FALSE(HasInput(chan_[1])) << "offered again";
    EXPECT_FALSE(HasInput(ch2[1])) << "offered over the other connection";
    // The receiver's connection is whole.
    if (got >= 0) {
      Put(got, Framed("theirs"));
      EXPECT_EQ(ReadFrame(pv[1]), "theirs");
      close(got);
    }
    for (NI_HDL x : {h, conn->mHdl, conn2->mHdl}) EXPECT_EQ(NiCloseHandle(x), 0);
    for (int fd : {chan_[1], ch2[1], pv[1]}) close(fd);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, chan_), 0);
  }
}

// A buffered handle that another thread's call is inside (a peek or a
// receive waiting for the peer) is not passed: the passing would take its
// socket and input from under that call. The passing is refused before
// anything is offered; the call goes on and gets the peer's message.
TEST_F(NiPass, ABufferedHandleAnotherCallIsInsideIsNotPassed) {
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  using Call = int (*)(NI_HDL, std::string *);
  const struct {
    const char *name;
    Call call;
  } rows[] = {
      {"NiPeek", [](NI_HDL h, std::string *) { return NiPeek(h, 5000); }},
      {"NiBufReceive",
       [](NI_HDL h, std::string *got) {
         NIBUFFER *b = nullptr;
         const int rc = NiBufReceive(h, &b, 5000);
         if (b != nullptr) got->assign(reinterpret_cast<char *>(b->mpData), b->mDataLen);
         if (b != nullptr) NiBufFree(&b);
         return rc;
       }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    int pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(chan_[0]);
    NITAB *p = WrapBuffered(pv[0]);
    ASSERT_TRUE(conn && p);
    chan_[0] = -1;
    const NI_HDL h = p->mHdl;
    std::atomic<int> called{1};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::string got;
    std::thread t([&] {
      tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      called.store(r.call(h, &got));
      done.store(true);
    });
    UntilAsleepOrDone(tid, done);
    // The receiver would answer at once.
    Put(chan_[1], pidAnswer);
    Put(chan_[1], Ctl(6, ""));
    ErrFree();
    EXPECT_EQ(NiBufSendHandle(conn->mHdl, h, 1000, 1), NIETIMEOUT) << nitest::Detail();
    ErrFree();
    EXPECT_EQ(PassedFd(chan_[1]), -1) << "the socket went";
    Put(pv[1], Framed("mine"));
    t.join();
    EXPECT_EQ(called.load(), 0) << nitest::Detail();
    if (r.call == rows[0].call) got = ReceiveText(h);
    EXPECT_EQ(got, "mine");
    for (NI_HDL x : {h, conn->mHdl}) EXPECT_EQ(NiCloseHandle(x), 0);
    for (int fd : {chan_[1], pv[1]}) close(fd);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, chan_), 0);
  }
}

// A passed buffered handle, once it has reported its stored error: a peek
// is ready at once (its next call meets the error) and reads nothing of
// the socket that serves the receiver now; the calls on the socket itself
// answer NIEPASSED and leave it as it is (its shutdown, its mode, its
// status, which is the receiver's). The
// receiver's connection stays whole both ways.
TEST_F(NiPass, CallsOnAPassedBufferedHandleLeaveTheReceiversSocket) {
  unsigned pid = static_cast<unsigned>(getpid());
  using Call = int (*)(NI_HDL);
  const struct {
    const char *name;
    Call call;
    int want;
  } rows[] = {
      {"NiPeek", [](NI_HDL h) { return NiPeek(h, 200); }, 0},
      {"NiShutdownHandle", [](NI_HDL h) { return NiShutdownHandle(h, NI_SHUT_RDWR); }, NIEPASSED},
      {"NiHdlSetBlockmode", [](NI_HDL h) { return NiHdlSetBlockmode(h, 1); }, NIEPASSED},
      {"NiHdlGetStatus", [](NI_HDL h) { return NiHdlGetStatus(h); }, NIEPASSED},
      {"NiHdlToSock",
       [](NI_HDL h) {
         int fd = 0;
         const int rc = NiHdlToSock(h, &fd);
         return rc == NIEPASSED && fd != NI_INVALID_SOCK ? NIEINTERN : rc;
       },
       NIEPASSED},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    int pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(chan_[0]);
    NITAB *p = WrapBuffered(pv[0]);
    ASSERT_TRUE(conn && p);
    chan_[0] = -1;
    const NI_HDL h = p->mHdl;
    Put(chan_[1], Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4)));
    Put(chan_[1], Ctl(6, ""));
    ASSERT_EQ(NiBufSendHandle(conn->mHdl, h, 1000, 1), 0) << nitest::Detail();
    ASSERT_GT(DrainFrame(chan_[1]), 0);
    const int got = PassedFd(chan_[1]);
    ASSERT_GE(got, 0);
    const int mode = fcntl(got, F_GETFL) & O_NONBLOCK;
    EXPECT_EQ(SendText(h, "x"), NIEPASSED);
    ErrFree();
    Put(pv[1], Framed("theirs"));
    EXPECT_EQ(r.call(h), r.want) << nitest::Detail();
    ErrFree();
    EXPECT_EQ(ReadFrame(got), "theirs") << "the receiver's message was taken";
    EXPECT_EQ(fcntl(got, F_GETFL) & O_NONBLOCK, mode) << "the receiver's mode changed";
    Put(got, Framed("back"));
    EXPECT_EQ(ReadFrame(pv[1]), "back");
    close(got);
    for (NI_HDL x : {h, conn->mHdl}) EXPECT_EQ(NiCloseHandle(x), 0);
    for (int fd : {chan_[1], pv[1]}) close(fd);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, chan_), 0);
  }
}

// A wait on a plain handle that began before its socket went to another
// process ends soon after it went (its socket cannot be shut down to wake
// it: the receiver's connection would end), whether the sender keeps the
// old handle or closes it; the receiver's connection stays whole.
TEST_F(NiPass, AWaitBegunBeforeTheSocketLeftEnds) {
  unsigned pid = static_cast<unsigned>(getpid());
  const std::string pidAnswer = Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4));
  using Call = int (*)(NI_HDL);
  const struct {
    const char *name;
    Call call;
  } waits[] = {
      {"NiPeek", [](NI_HDL h) { return NiPeek(h, 5000); }},
      {"NiSelSelect",
       [](NI_HDL h) {
         NISEL_IMPL *set = nullptr;
         if (NiSelNewSet(&set) != 0) return NIEINTERN;
         int rc = NiSelSet(set, h, NI_READ, nullptr);
         if (rc == 0) rc = NiSelSelect(set, 5000);
         NiSelDestroySet(&set);
         if (rc != 0) return rc;
         ZOR_RAW buf[8];
         unsigned n = 0;
         return NiRead(h, buf, sizeof buf, 0, &n);  // the member was ready: why
       }},
  };
  for (const auto &w : waits) {
    for (const bool closes : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (closes ? ", the sender closes" : ", the sender keeps"));
      int pv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
      NITAB *conn = WrapBuffered(chan_[0]);
      NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
      ASSERT_TRUE(conn && p);
      chan_[0] = -1;
      const NI_HDL h = p->mHdl;
      std::atomic<int> waited{1};
      std::atomic<long> ms{0};
      std::atomic<pid_t> tid{0};
      std::atomic<bool> done{false};
      std::thread t([&] {
        tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        const auto t0 = std::chrono::steady_clock::now();
        waited.store(w.call(h));
        ms.store(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - t0)
                                       .count()));
        done.store(true);
      });
      UntilAsleepOrDone(tid, done);
      Put(chan_[1], pidAnswer);
      Put(chan_[1], Ctl(6, ""));
      EXPECT_EQ(NiBufSendHandle(conn->mHdl, h, 1000, 1), 0) << nitest::Detail();
      ASSERT_GT(DrainFrame(chan_[1]), 0);
      const int got = PassedFd(chan_[1]);
      ASSERT_GE(got, 0);
      if (closes) {
        EXPECT_EQ(NiCloseHandle(h), 0);
      }
      t.join();
      EXPECT_LT(ms.load(), 2500) << "the wait went on after the socket left";
      // (A set whose member was closed under its wait ends with nothing
      // ready, as for any close.)
      const bool cut = closes && w.call == waits[1].call && waited.load() == NIETIMEOUT;
      EXPECT_TRUE(waited.load() == NIEPASSED || waited.load() == NIEINVAL || cut) << waited.load();
      ErrFree();
      Put(got, Framed("theirs"));
      EXPECT_EQ(ReadFrame(pv[1]), "theirs");
      Put(pv[1], Framed("back"));
      EXPECT_EQ(ReadFrame(got), "back");
      close(got);
      if (!closes) {
        EXPECT_EQ(NiCloseHandle(h), 0);
      }
      EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
      for (int fd : {chan_[1], pv[1]}) close(fd);
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, chan_), 0);
    }
  }
}

// A passed buffered handle that another thread's call is inside at that
// moment (here: holds its turn until told to go): a wait of time-out 0 is
// ready at once, as without that call, and a read or send of time-out 0 is
// refused as passed, rather than a time-out that tells the caller to wait
// on for a handle that is no longer its own. None takes the stored
// NIEPASSED, which the next call still meets.
TEST_F(NiPass, ACallOnAPassedBufferedHandleAnotherThreadIsInsideIsNoTimeOut) {
  unsigned pid = static_cast<unsigned>(getpid());
  const struct {
    const char *name;
    int (*call)(NI_HDL);
    int want;
  } rows[] = {
      {"NiPeek", [](NI_HDL h) { return NiPeek(h, 0); }, 0},
      {"NiWriteOK", [](NI_HDL h) { return NiWriteOK(h, 0); }, 0},
      {"NiBufReceive",
       [](NI_HDL h) {
         NIBUFFER *b = nullptr;
         const int rc = NiBufReceive(h, &b, 0);
         if (b != nullptr) NiBufFree(&b);
         return rc;
       },
       NIEPASSED},
      {"NiBufSend", [](NI_HDL h) { return SendText(h, "y", 0); }, NIEPASSED},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    int pv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
    NITAB *conn = WrapBuffered(chan_[0]);
    NITAB *p = WrapBuffered(pv[0]);
    ASSERT_TRUE(conn && p);
    chan_[0] = -1;
    const NI_HDL h = p->mHdl;
    Put(chan_[1], Ctl(5, std::string(reinterpret_cast<char *>(&pid), 4)));
    Put(chan_[1], Ctl(6, ""));
    ASSERT_EQ(NiBufSendHandle(conn->mHdl, h, 1000, 1), 0) << nitest::Detail();
    ASSERT_GT(DrainFrame(chan_[1]), 0);
    const int got = PassedFd(chan_[1]);
    ASSERT_GE(got, 0);
    std::promise<void> inside, go;
    std::thread other([&, f = go.get_future()] {
      const NiBufITurn turn(p, 1000);
      EXPECT_TRUE(turn.Held());
      inside.set_value();
      f.wait();
    });
    inside.get_future().wait();
    EXPECT_EQ(r.call(h), r.want) << nitest::Detail();
    go.set_value();
    other.join();
    ErrFree();
    EXPECT_EQ(SendText(h, "x"), NIEPASSED) << "the wait took the stored error";
    ErrFree();
    close(got);
    for (NI_HDL x : {h, conn->mHdl}) EXPECT_EQ(NiCloseHandle(x), 0);
    for (int fd : {chan_[1], pv[1]}) close(fd);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, chan_), 0);
  }
}
