// Passing a socket to another process: in one process, to a forked child,
// to and from a Python peer speaking the record from its byte layout, and a
// table of malformed messages that must leave no descriptor behind.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "krn/si/siint.h"
#include "krn/si/sipux.h"
#include "tests/krn/si/si_testutil.h"
#include "tests/lib/test_source.h"

namespace {

using sitest::FdCount;
using sitest::SockGuard;

std::string PeerScript() { return zortest::SourceDir() + "/tests/peers/si_passpeer.py"; }

// Starts the Python peer with the channel descriptor inherited.
pid_t SpawnPeer(int channelFd, const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The peer keeps the channel and nothing else of ours: a copy of the
  // test's own end would keep the channel from ever closing.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  fcntl(channelFd, F_SETFD, 0);
  std::string script = PeerScript();
  std::string fd = std::to_string(channelFd);
  std::vector<const char *> argv = {"python3", script.c_str(), fd.c_str()};
  for (const auto &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  execvp("python3", const_cast<char *const *>(argv.data()));
  _exit(127);
}

int WaitExit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string ReadSome(SI_SOCK *s, unsigned want) {
  std::string out;
  char buf[256];
  while (out.size() < want) {
    // A peer that wrote and left shows as hung up while its data still wait.
    // The wait is long: a Python started through a version-manager shim can
    // take seconds before it says anything.
    int rc = SiPeek(s, SI_PEEK_RD, 60000);
    if (rc != SI_OK && rc != SI_EINVAL) break;
    unsigned n = 0;
    if (SiRecv(s, buf, sizeof buf, 0, &n) != SI_OK || n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// The record as the layout describes it, written out byte by byte.
std::vector<unsigned char> Record(unsigned len, int family, int type) {
  return {0,
          0,
          0,
          0,
          static_cast<unsigned char>(len >> 8),
          static_cast<unsigned char>(len),
          0,
          static_cast<unsigned char>(family >> 24),
          static_cast<unsigned char>(family >> 16),
          static_cast<unsigned char>(family >> 8),
          static_cast<unsigned char>(family),
          static_cast<unsigned char>(type >> 24),
          static_cast<unsigned char>(type >> 16),
          static_cast<unsigned char>(type >> 8),
          static_cast<unsigned char>(type)};
}

ssize_t RawSend(int fd, const std::vector<unsigned char> &data, const std::vector<int> &fds) {
  return sitest::SendWithFds(fd, data.data(), data.size(), fds.data(), fds.size());
}

TEST(SiPass, RoundTripInOneProcess) {
  SI_SOCK ch0, ch1, c, s;
  sitest::UnixPair(&ch0, &ch1);
  SockGuard g0{&ch0}, g1{&ch1};
  sitest::TcpPair(SI_AF_INET6, &c, &s);
  SockGuard cg{&c}, sg{&s};
  ASSERT_EQ(SiSendSocket(&ch0, &c), SI_OK);
  SI_SOCK out{-1, 0, 0, 77};
  sitest::TraceCapture cap(2);
  ASSERT_EQ(SiRecvSocket(&ch1, &out), SI_OK);
  SockGuard og{&out};
  EXPECT_NE(out.socketNo, c.socketNo);
  EXPECT_EQ(out.family, SI_AF_INET6);
  EXPECT_EQ(out.type, SI_SOCK_STREAM);
  EXPECT_EQ(out.lastError, 0);
  unsigned char cloexec = 0;
  ASSERT_EQ(SiGetCloseExec(&out, &cloexec), SI_OK);
  EXPECT_EQ(cloexec, 1);
  EXPECT_NE(cap.Text().find("SiRecvSocket: received sock " + std::to_string(out.socketNo) +
                            " (AF_INET6, SOCK_STREAM)"),
            std::string::npos)
      << cap.Text();
  ASSERT_EQ(SiSend(&out, "passed", 6, 0, nullptr), SI_OK);
  EXPECT_EQ(ReadSome(&s, 6), "passed");
}

TEST(SiPass, RecordLayoutOnTheWire) {
  struct Row {
    int family, type;
  };
  for (Row r : {Row{SI_AF_INET, SI_SOCK_STREAM}, Row{SI_AF_INET6, SI_SOCK_DGRAM},
                Row{SI_AF_UNIX, SI_SOCK_STREAM}}) {
    SI_SOCK ch0, ch1, p;
    sitest::UnixPair(&ch0, &ch1);
    SockGuard g0{&ch0}, g1{&ch1};
    ASSERT_EQ(SiSocket(r.family, r.type, 0, &p), SI_OK);
    SockGuard pg{&p};
    ASSERT_EQ(SiSendSocket(&ch0, &p), SI_OK);
    unsigned char got[32];
    struct iovec iov = {got, sizeof got};
    alignas(struct cmsghdr) unsigned char ctl[64];
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(ch1.socketNo, &msg, MSG_CMSG_CLOEXEC);
    ASSERT_EQ(n, 15);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 15), Record(15, r.family, r.type));
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmsg_len, CMSG_LEN(sizeof(int)));
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    close(fd);
  }
}

TEST(SiPass, ToAForkedChild) {
  SI_SOCK ch0, ch1, c, s;
  sitest::UnixPair(&ch0, &ch1);
  sitest::TcpPair(SI_AF_INET, &c, &s);
  SockGuard sg{&s};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SI_SOCK out;
    int rc = SiRecvSocket(&ch1, &out);
    if (rc != SI_OK) _exit(10 + rc);
    if (out.family != SI_AF_INET || out.type != SI_SOCK_STREAM) _exit(3);
    unsigned n;
    if (SiSend(&out, "from-child", 10, 0, &n) != SI_OK || n != 10) _exit(4);
    _exit(0);
  }
  EXPECT_EQ(SiClose(&ch1), SI_OK);
  ASSERT_EQ(SiSendSocket(&ch0, &c), SI_OK);
  // The sender's descriptor stays open until the sender closes it.
  unsigned char mode;
  EXPECT_EQ(SiGetBlockMode(&c, &mode), SI_OK);
  EXPECT_EQ(SiClose(&c), SI_OK);
  EXPECT_EQ(ReadSome(&s, 10), "from-child");
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(SiClose(&ch0), SI_OK);
}

TEST(SiPass, ToAPythonPeerMatchingItsStructEncoding) {
  SI_SOCK ch0, ch1, c, s;
  sitest::UnixPair(&ch0, &ch1);
  SockGuard g0{&ch0};
  sitest::TcpPair(SI_AF_INET, &c, &s);
  SockGuard sg{&s};
  pid_t pid = SpawnPeer(ch1.socketNo, {"recv"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(SiClose(&ch1), SI_OK);
  ASSERT_EQ(SiSendSocket(&ch0, &c), SI_OK);
  EXPECT_EQ(SiClose(&c), SI_OK);
  EXPECT_EQ(ReadSome(&ch0, 5), "MATCH");
  EXPECT_EQ(ReadSome(&s, 10), "via-python");
  EXPECT_EQ(WaitExit(pid), 0);
}

TEST(SiPass, FromAPythonPeer) {
  SI_SOCK l, ch0, ch1;
  uint16_t port = 0;
  sitest::TcpListener(SI_AF_INET, &l, &port);
  SockGuard lg{&l};
  sitest::UnixPair(&ch0, &ch1);
  pid_t pid = SpawnPeer(ch1.socketNo, {"send", std::to_string(SiNtoHs(port))});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(SiClose(&ch1), SI_OK);
  SI_SOCK out;
  ASSERT_EQ(SiPeek(&ch0, SI_PEEK_RD, 60000), SI_OK);  // the peer may start slowly
  ASSERT_EQ(SiRecvSocket(&ch0, &out), SI_OK);
  SockGuard og{&out};
  EXPECT_EQ(out.family, SI_AF_INET);
  EXPECT_EQ(out.type, SI_SOCK_STREAM);
  SI_SOCK s;
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, &s), SI_OK);
  SockGuard sg{&s};
  ASSERT_EQ(SiSend(&out, "hi", 2, 0, nullptr), SI_OK);
  EXPECT_EQ(ReadSome(&s, 2), "hi");
  EXPECT_EQ(SiClose(&ch0), SI_OK);
  EXPECT_EQ(WaitExit(pid), 0);
}

// Every way a message can be wrong, sent by hand. The descriptors in flight
// are counted: after a failure none of them may be open in this process.
TEST(SiPass, MalformedMessagesLeaveNoDescriptor) {
  struct Case {
    const char *name;
    std::vector<unsigned char> data;
    int sockets;                       // sockets to pass (UDP, IPv4)
    bool pipeInstead;                  // pass a pipe end instead of a socket
    std::vector<unsigned char> after;  // bytes sent after the message
    bool closeAfter;                   // the peer closes the channel afterwards
    int rc;
    const char *line;  // a trace line expected, or null
  };
  const int udp = SI_SOCK_DGRAM, inet = SI_AF_INET;
  const std::vector<Case> cases = {
      {"plain", Record(15, inet, udp), 1, false, {}, false, SI_OK, nullptr},
      {"length below 15", Record(10, inet, udp), 1, false, {}, false, SI_OK, nullptr},
      {"length 20 with its tail",
       Record(20, inet, udp),
       1,
       false,
       {1, 2, 3, 4, 5},
       false,
       SI_OK,
       "longer socket info received (version 0)"},
      {"length 20, tail cut by close",
       Record(20, inet, udp),
       1,
       false,
       {1, 2, 3},
       true,
       SI_EINTERN,
       "invalid socket info received (3<>5)"},
      {"no ancillary data",
       Record(15, inet, udp),
       0,
       false,
       {},
       false,
       SI_EINTERN,
       "no valid message received"},
      {"peer closed before sending",
       {},
       -1,
       false,
       {},
       true,
       SI_EINTERN,
       "invalid received data length (0<>15)"},
      {"short record with a descriptor",
       {0, 0, 0, 0, 0, 15, 0, 0, 0, 0},
       1,
       false,
       {},
       true,
       SI_EINTERN,
       "invalid received data length (10<>15)"},
      {"two descriptors",
       Record(15, inet, udp),
       2,
       false,
       {},
       false,
       SI_EINTERN,
       "no valid message received"},
      {"more descriptors than the buffer",
       Record(15, inet, udp),
       20,
       false,
       {},
       false,
       SI_EINTERN,
       "no valid message received"},
      {"record names another type",
       Record(15, inet, SI_SOCK_STREAM),
       1,
       false,
       {},
       false,
       SI_EINTERN,
       "not the announced socket"},
      {"record names another family",
       Record(15, SI_AF_INET6, udp),
       1,
       false,
       {},
       false,
       SI_EINTERN,
       "not the announced socket"},
      {"a pipe, not a socket",
       Record(15, inet, udp),
       1,
       true,
       {},
       false,
       SI_EINTERN,
       "not the announced socket"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SI_SOCK ch0, ch1;
    sitest::UnixPair(&ch0, &ch1);
    sitest::TraceCapture cap(2);
    int baseline = FdCount();
    std::vector<int> fds;
    for (int i = 0; i < k.sockets; ++i) {
      if (k.pipeInstead) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        fds.push_back(p[0]);
        close(p[1]);
      } else {
        fds.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      }
    }
    if (k.sockets >= 0)
      ASSERT_EQ(RawSend(ch0.socketNo, k.data, fds), static_cast<ssize_t>(k.data.size()));
    if (!k.after.empty())
      ASSERT_EQ(send(ch0.socketNo, k.after.data(), k.after.size(), 0), (ssize_t)k.after.size());
    for (int fd : fds) close(fd);  // only the copies in flight remain
    if (k.closeAfter) {
      EXPECT_EQ(SiClose(&ch0), SI_OK);
      ch0.socketNo = -1;
      --baseline;
    } else {
      ASSERT_EQ(send(ch0.socketNo, "#", 1, 0), 1);  // marks the end of the message
    }
    SI_SOCK out{-1, 0, 0, 0};
    int rc = SiRecvSocket(&ch1, &out);
    EXPECT_EQ(rc, k.rc);
    if (k.line != nullptr) EXPECT_NE(cap.Text().find(k.line), std::string::npos) << cap.Text();
    if (rc == SI_OK) {
      EXPECT_EQ(FdCount(), baseline + 1);
      EXPECT_EQ(out.family, inet);
      EXPECT_EQ(out.type, udp);
      // The tail was consumed: the next byte is the end mark.
      char c = 0;
      ASSERT_EQ(recv(ch1.socketNo, &c, 1, 0), 1);
      EXPECT_EQ(c, '#');
      EXPECT_EQ(SiClose(&out), SI_OK);
    } else {
      EXPECT_EQ(ch1.lastError, SI_ERR_STATUS);
      EXPECT_EQ(out.socketNo, -1);
    }
    EXPECT_EQ(FdCount(), baseline);
    if (ch0.socketNo >= 0) (void)SiClose(&ch0);  // cleanup: the checks are done
    EXPECT_EQ(SiClose(&ch1), SI_OK);
  }
}

TEST(SiPass, TailReadFailureAndShortSend) {
  sitest::InjectGuard ig;
  SI_SOCK ch0, ch1, p;
  sitest::UnixPair(&ch0, &ch1);
  SockGuard g0{&ch0}, g1{&ch1};
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &p), SI_OK);
  SockGuard pg{&p};
  SI_SOCK out{-1, 0, 0, 0};
  {
    sitest::TraceCapture cap(1);
    const int baseline = FdCount();
    ASSERT_EQ(RawSend(ch0.socketNo, Record(20, SI_AF_INET, SI_SOCK_DGRAM), {p.socketNo}), 15);
    SiPInjectErrno(SI_P_RECV, ECONNRESET, 1);
    EXPECT_EQ(SiRecvSocket(&ch1, &out), SI_EINTERN);
    EXPECT_NE(cap.Text().find("SiRecvSocket: SiRecv failed (rc=12)"), std::string::npos)
        << cap.Text();
    EXPECT_EQ(ch1.lastError, SI_ERR_STATUS);
    EXPECT_EQ(out.socketNo, -1);
    EXPECT_EQ(FdCount(), baseline);
  }

  // A send that moves fewer bytes than the record is an internal failure.
  SiPInject(SI_P_SENDMSG, 10, 0, 1);
  sitest::TraceCapture cap(1);
  EXPECT_EQ(SiSendSocket(&ch0, &p), SI_EINTERN);
  EXPECT_EQ(ch0.lastError, SI_ERR_STATUS);
  EXPECT_NE(cap.Text().find("SiSendSocket: invalid sent data length (10<>15)"), std::string::npos)
      << cap.Text();
}

// A record that announces a tail its sender never sends whole: the
// receive gives up after a short wait, also on a blocking channel, and the
// descriptor that came is closed.
TEST(SiPass, TailNeverSentEndsTheReceive) {
  SI_SOCK ch0, ch1, p;
  sitest::UnixPair(&ch0, &ch1);
  SockGuard g0{&ch0}, g1{&ch1};
  ASSERT_EQ(SiSetBlockMode(&ch1, 1), SI_OK);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &p), SI_OK);
  SockGuard pg{&p};
  sitest::TraceCapture cap(1);
  const int baseline = FdCount();
  ASSERT_EQ(RawSend(ch0.socketNo, Record(20, SI_AF_INET, SI_SOCK_DGRAM), {p.socketNo}), 15);
  ASSERT_EQ(send(ch0.socketNo, "ab", 2, 0), 2);  // 2 of the 5 bytes announced
  SI_SOCK out{-1, 0, 0, 0};
  auto recv = std::async(std::launch::async, [&] { return SiRecvSocket(&ch1, &out); });
  const bool ended = recv.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) shutdown(ch0.socketNo, SHUT_RDWR);  // releases the waiting receive
  EXPECT_TRUE(ended) << "the receive waited for the tail without limit";
  EXPECT_EQ(recv.get(), SI_EINTERN);
  EXPECT_NE(cap.Text().find("SiRecvSocket: invalid socket info received (2<>5)"), std::string::npos)
      << cap.Text();
  EXPECT_EQ(out.socketNo, -1);
  EXPECT_EQ(FdCount(), baseline);
}

// A descriptor offered by a process of another user is refused and closed.
TEST(SiPass, RefusedFromAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  sitest::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  char path[SI_UDS_PATH_BUF];
  dir.Fill(path, "chan");
  SI_SOCK l;
  ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &l), SI_OK);
  SockGuard lg{&l};
  ASSERT_EQ(SiBind(&l, path, sizeof path, nullptr), SI_OK);
  chmod(path, 0777);
  ASSERT_EQ(SiListen(&l, 1), SI_OK);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    SI_SOCK ch, p;
    if (SiSocketUDS(SI_SOCK_STREAM, &ch) != SI_OK ||
        SiConnect(&ch, path, sizeof path, nullptr) != SI_OK)
      _exit(3);
    if (SiSocketIPv4(SI_SOCK_DGRAM, &p) != SI_OK) _exit(4);
    if (SiSendSocket(&ch, &p) != SI_OK) _exit(5);
    char c;
    unsigned n;
    // Until the parent is done: its end or a byte ends the wait alike.
    (void)SiRecv(&ch, &c, 1, 0, &n);
    _exit(0);
  }
  SI_SOCK ch;
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, &ch), SI_OK);
  sitest::TraceCapture cap(1);
  const int baseline = FdCount();
  SI_SOCK out{-1, 0, 0, 0};
  EXPECT_EQ(SiRecvSocket(&ch, &out), SI_EINTERN);
  EXPECT_NE(cap.Text().find("descriptor from peer of user 65534 refused"), std::string::npos)
      << cap.Text();
  EXPECT_EQ(out.socketNo, -1);
  EXPECT_EQ(FdCount(), baseline);
  EXPECT_EQ(SiClose(&ch), SI_OK);
  EXPECT_EQ(WaitExit(pid), 0);
}

// The control-part parser on hand-made buffers, including headers that
// claim more than the buffer holds.
TEST(SiPass, ControlPartParser) {
  struct Case {
    const char *name;
    int level, type;
    size_t dataLen;  // bytes of descriptors the header claims
    size_t bufLen;   // bytes of control buffer offered
    int msgFlags;
    int verdict, count;
  };
  const Case cases[] = {
      {"one descriptor", SOL_SOCKET, SCM_RIGHTS, 4, CMSG_SPACE(4), 0, SI_P_RIGHTS_OK, 1},
      {"two descriptors", SOL_SOCKET, SCM_RIGHTS, 8, CMSG_SPACE(8), 0, SI_P_RIGHTS_NOMSG, 2},
      {"foreign type", SOL_SOCKET, SCM_CREDENTIALS, 4, CMSG_SPACE(4), 0, SI_P_RIGHTS_FOREIGN, 0},
      {"foreign level", 99, SCM_RIGHTS, 4, CMSG_SPACE(4), 0, SI_P_RIGHTS_FOREIGN, 0},
      {"truncated", SOL_SOCKET, SCM_RIGHTS, 4, CMSG_SPACE(4), MSG_CTRUNC, SI_P_RIGHTS_NOMSG, 1},
      {"claims more than there is", SOL_SOCKET, SCM_RIGHTS, 4000, CMSG_SPACE(8), 0,
       SI_P_RIGHTS_NOMSG, 2},
      {"no room for a header", SOL_SOCKET, SCM_RIGHTS, 4, 8, 0, SI_P_RIGHTS_NOMSG, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    alignas(struct cmsghdr) unsigned char ctl[256] = {};
    struct msghdr msg {};
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof ctl;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = k.level;
    c->cmsg_type = k.type;
    c->cmsg_len = CMSG_LEN(k.dataLen);
    for (size_t i = 0; i + 4 <= 16; i += 4) {
      int fd = 100 + static_cast<int>(i / 4);
      std::memcpy(CMSG_DATA(c) + i, &fd, 4);
    }
    msg.msg_controllen = k.bufLen;
    msg.msg_flags = k.msgFlags;
    SI_P_RIGHTS r;
    SiPScanRights(&msg, &r);
    EXPECT_EQ(r.verdict, k.verdict);
    EXPECT_EQ(r.count, k.count);
    if (r.count > 0) EXPECT_EQ(r.fds[0], 100);
  }
}

}  // namespace
