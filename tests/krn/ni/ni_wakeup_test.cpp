// Wake-up servers and clients on real loopback datagram sockets, with a
// Python sender that is no client of the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "krn/ni/nisel.h"
#include "krn/si/sipuxsys.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

class NiWakeup : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    handles_ = nitest::HandleCount();
    fds_ = nitest::FdCount();
    ASSERT_EQ(NiWakeupOpen(&srv_), 0);
  }
  void TearDown() override {
    if (cl_) NiWakeupDetach(&cl_);
    if (srv_) (void)NiWakeupClose(&srv_);  // cleanup: the checks are done
    EXPECT_EQ(nitest::HandleCount(), handles_);
    EXPECT_EQ(nitest::FdCount(), fds_);
    NiFixture::TearDown();
  }
  // The server's socket address as the system shows it.
  sockaddr_storage ServerAddr(socklen_t *len) {
    sockaddr_storage a{};
    *len = sizeof a;
    int fd = -1;
    EXPECT_EQ(NiHdlToSock(NiWakeupGetNiHdl(srv_), &fd), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
    return a;
  }
  int ServerPort() {
    socklen_t len;
    sockaddr_storage a = ServerAddr(&len);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
  }
  // Waits until the server's socket is readable (bounded, never met).
  void AwaitReadable() {
    NITAB *p = &nitab[NiISlotOf(NiWakeupGetNiHdl(srv_))];
    ASSERT_EQ(NiIPeek(p, SI_PEEK_RD, 10000), 0);
  }
  NI_WAKEUP_SERVER *srv_ = nullptr;
  NI_WAKEUP_CLIENT *cl_ = nullptr;
  int handles_ = 0, fds_ = 0;
};

TEST_F(NiWakeup, SignalsAreCountedThenNone) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  EXPECT_EQ(NiWakeupGetCntNo(srv_), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(NiWakeupExec(cl_), 0);
  AwaitReadable();
  unsigned count = 99;
  EXPECT_EQ(NiWakeupCollect(srv_, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(NiWakeupCollect(srv_, &count), NIETIMEOUT);
  EXPECT_EQ(count, 0u);
  // A message in between ends the count with NIETOO_BIG; what was counted stays.
  ASSERT_EQ(NiWakeupExec(cl_), 0);
  ASSERT_EQ(NiWakeupExec2(cl_, cU("xy"), 2), 0);
  AwaitReadable();
  EXPECT_EQ(NiWakeupCollect(srv_, &count), NIETOO_BIG);
  EXPECT_EQ(count, 1u);
}

TEST_F(NiWakeup, MessageOf32Bytes) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  unsigned char msg[32];
  for (int i = 0; i < 32; ++i) msg[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(NiWakeupExec2(cl_, msg, sizeof msg), 0);
  AwaitReadable();
  unsigned char got[32] = {};
  unsigned len = 0;
  EXPECT_EQ(NiWakeupCollect2(srv_, got, sizeof got, &len), 0);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(memcmp(got, msg, 32), 0);
  EXPECT_EQ(NiWakeupCollect2(srv_, got, sizeof got, nullptr), NIETIMEOUT);
}

// A message longer than the room is taken and reported: NIETOO_SMALL with
// its length in the error information, never cut to the room with 0, and
// never left in the socket, where it blocked every message behind it from a
// collector whose room stays the same.
TEST_F(NiWakeup, MessageLongerThanTheRoomIsTakenAndReported) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  unsigned char msg[32];
  for (int i = 0; i < 32; ++i) msg[i] = static_cast<unsigned char>(0x40 + i);
  for (const int room : {0, 1, 16, 31}) {
    SCOPED_TRACE("room " + std::to_string(room));
    const unsigned behind = static_cast<unsigned>(room / 2);
    ASSERT_EQ(NiWakeupExec2(cl_, msg, sizeof msg), 0);
    ASSERT_EQ(NiWakeupExec2(cl_, msg, behind), 0);
    AwaitReadable();
    unsigned char got[32];
    unsigned len = 777;
    ErrFree();
    EXPECT_EQ(NiWakeupCollect2(srv_, got, room, &len), NIETOO_SMALL);
    EXPECT_EQ(len, 777u) << "no length of a message not delivered";
    EXPECT_EQ(nitest::Rc(), NIETOO_SMALL);
    EXPECT_EQ(nitest::Detail(), "NiIWakeupReceive: hdl " + std::to_string(NiWakeupGetNiHdl(srv_)) +
                                    " buffer too small for a datagram of 32 bytes (" +
                                    std::to_string(room) + ")");
    // The one behind it, with the same room.
    AwaitReadable();
    EXPECT_EQ(NiWakeupCollect2(srv_, got, room, &len), 0);
    EXPECT_EQ(len, behind);
    EXPECT_EQ(memcmp(got, msg, behind), 0);
  }
  unsigned char got[33];
  EXPECT_EQ(NiWakeupCollect2(srv_, got, sizeof got, nullptr), NIETIMEOUT);
}

// The detail line of a send: the signal names its socket, a message of
// NiWakeupExec2 also its length, the one byte "v" as much as any other.
TEST_F(NiWakeup, SendLineNamesTheLengthOfAMessage) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  struct Row {
    const char *data;  // null: the signal of NiWakeupExec
    const char *line;  // %d: the server's port
  } rows[] = {
      {nullptr, "NiWakeupExec: send wakeup signal to [0-9]+->%d \\(sock [0-9]+\\)\n"},
      {"v", "NiWakeupExec2: send wakeup signal to [0-9]+->%d \\(len=1; sock [0-9]+\\)\n"},
      {"xy", "NiWakeupExec2: send wakeup signal to [0-9]+->%d \\(len=2; sock [0-9]+\\)\n"},
  };
  for (const Row &r : rows) {
    nitest::TraceCapture trace(3);
    if (r.data == nullptr)
      ASSERT_EQ(NiWakeupExec(cl_), 0);
    else
      ASSERT_EQ(NiWakeupExec2(cl_, r.data, static_cast<unsigned>(strlen(r.data))), 0);
    std::string line = r.line;
    line.replace(line.find("%d"), 2, std::to_string(ServerPort()));
    const std::string text = trace.Text();
    EXPECT_TRUE(std::regex_search(text, std::regex(line))) << line << "\n" << text;
  }
}

// The whole life of a server and its clients, line by line: flow lines
// from level 3, or from level 1 with the handles' trace switch
// (NIP_TRACE_ALL); the send's detail line from level 3 (2 with the switch).
TEST_F(NiWakeup, LinesByTraceLevelAndSwitch) {
  ASSERT_EQ(NiWakeupClose(&srv_), 0);
  struct Row {
    int traceAll, level;
    bool flow, detail;
  } rows[] = {{0, 2, false, false}, {0, 3, true, true}, {1, 1, true, false}};
  for (const Row &r : rows) {
    ASSERT_EQ(NiSetParam(NIP_TRACE_ALL, r.traceAll), 0);
    nitest::TraceCapture trace(r.level);
    NI_WAKEUP_CLIENT *second = nullptr;
    ASSERT_EQ(NiWakeupOpen(&srv_), 0);
    const std::string port = std::to_string(ServerPort());
    const std::string hdl = std::to_string(NiWakeupGetNiHdl(srv_));
    ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
    ASSERT_EQ(NiWakeupAttach(srv_, &second), 0);
    ASSERT_EQ(NiWakeupExec(cl_), 0);
    AwaitReadable();
    unsigned count = 0;
    EXPECT_EQ(NiWakeupCollect(srv_, &count), 0);
    EXPECT_EQ(NiWakeupDetach(&second), 0);
    EXPECT_EQ(NiWakeupClose(&srv_), 0);
    EXPECT_EQ(NiWakeupExec(cl_), NIECONN_BROKEN);
    EXPECT_EQ(NiWakeupDetach(&cl_), 0);
    ASSERT_EQ(NiWakeupOpen(&srv_), 0);
    const std::string port2 = std::to_string(ServerPort());
    EXPECT_EQ(NiWakeupClose(&srv_), 0);
    NiSetParam(NIP_TRACE_ALL, 0);
    const std::string flow[] = {
        "NiWakeupOpen: new datagram wakeup server " + port,
        "NiWakeupAttach: new wakeup client attached to [0-9]+->" + port + " \\(1\\)",
        "NiWakeupAttach: new wakeup client attached to [0-9]+->" + port + " \\(2\\)",
        "NiIWakeupReceive: hdl " + hdl + " received 1 bytes from [^\\n]+",
        "NiWakeupDetach: wakeup client detached from " + port + " \\(1\\)",
        "NiWakeupClose: close wakup server " + port,
        "NiWakeupExec: wakeup server " + port + " already closed",
        "NiWakeupDetach: last wakeup client detached from " + port,
        "NiWakeupClose: delete wakup server " + port2,
    };
    const std::string detail =
        "NiWakeupExec: send wakeup signal to [0-9]+->" + port + " \\(sock [0-9]+\\)";
    const std::string text = trace.Text();
    auto has = [&](const std::string &line) {
      return std::regex_search(text, std::regex("\\] " + line + "\n"));
    };
    for (const std::string &line : flow)
      EXPECT_EQ(has(line), r.flow) << r.traceAll << "/" << r.level << ": " << line << "\n" << text;
    EXPECT_EQ(has(detail), r.detail) << r.traceAll << "/" << r.level << "\n" << text;
  }
}

// After the server's close its clients' sends fail; the last detach frees
// the record (the sanitizers' leak check and the handle count see it).
TEST_F(NiWakeup, CloseWithClientsAttached) {
  NI_WAKEUP_CLIENT *second = nullptr;
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  ASSERT_EQ(NiWakeupAttach(srv_, &second), 0);
  EXPECT_EQ(NiWakeupGetCntNo(srv_), 2);
  EXPECT_EQ(NiWakeupClose(&srv_), 0);
  EXPECT_EQ(srv_, nullptr);
  EXPECT_EQ(NiWakeupExec(cl_), NIECONN_BROKEN);
  EXPECT_EQ(NiWakeupExec2(second, cU("x"), 1), NIECONN_BROKEN);
  EXPECT_EQ(NiWakeupDetach(&second), 0);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(NiWakeupDetach(&cl_), 0);
}

TEST_F(NiWakeup, ArgumentsAndFailedAttach) {
  NI_WAKEUP_CLIENT *notNull = reinterpret_cast<NI_WAKEUP_CLIENT *>(0x10);
  NI_WAKEUP_SERVER *srvNotNull = srv_;
  // Attach refuses its arguments without recording anything.
  ErrFree();
  EXPECT_EQ(NiWakeupAttach(srv_, &notNull), NIEINVAL);
  EXPECT_EQ(NiWakeupAttach(nullptr, &cl_), NIEINVAL);
  EXPECT_EQ(NiWakeupAttach(srv_, nullptr), NIEINVAL);
  EXPECT_FALSE(ErrIsAInfo());
  EXPECT_EQ(NiWakeupOpen(&srvNotNull), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiWakeupOpen: parameter invalid (*ppServer != NULL)");
  {
    nitest::TraceCapture trace(1);
    EXPECT_EQ(NiWakeupOpen(nullptr), NIEINVAL);
    EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "NI (network interface)");
    EXPECT_EQ(nitest::Fld(ERR_FLD_VERSION), "40");
    EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "nixxi");
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR),
              "internal error\n(this retcode should be handled by caller of NI-layer)");
    EXPECT_TRUE(trace.Has("*** WARNING => NiWakeupOpen: parameter invalid (ppServer == NULL) ["))
        << trace.Text();
  }
  EXPECT_EQ(NiWakeupExec(nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiWakeupExec: parameter invalid (pClient == NULL)");
  EXPECT_EQ(NiWakeupCollect(nullptr, nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiWakeupCollect: parameter invalid (pServer == NULL)");
  EXPECT_EQ(NiWakeupDetach(&cl_), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiWakeupDetach: parameter invalid (*ppClient == NULL)");
  NI_WAKEUP_SERVER *none = nullptr;
  EXPECT_EQ(NiWakeupClose(&none), NIEINVAL);
  EXPECT_EQ(NiWakeupGetCntNo(nullptr), -1);
  EXPECT_EQ(NiWakeupGetNiHdl(nullptr), -1);
  EXPECT_EQ(nitest::Detail(), "NiWakeupGetNiHdl: parameter invalid (pServer == NULL)");

  // Failures inside attach: the socket, the connect, the local port. Each
  // writes the failed step's error line (a socket's set-up has none here:
  // no bind step is involved), closes the handle, then writes the attach's
  // own error line; none leaves a handle or descriptor behind, and the
  // server takes a client afterwards.
  struct Inject {
    SI_P_CALL call;
    int want;
    const char *step;
  } rows[] = {{SI_P_SOCKET, NIEINTERN, nullptr},
              {SI_P_CONNECT, NIECONN_REFUSED, "NiIWakeupConnect: NiIConnectSocket failed (rc="},
              {SI_P_GETSOCKNAME, NIECONN_REFUSED, "NiIWakeupConnect: NiIGetSockName failed (rc="}};
  for (const Inject &in : rows) {
    nitest::TraceCapture trace(3);
    const int h = nitest::HandleCount(), f = nitest::FdCount();
    SiPInjectErrno(in.call, in.call == SI_P_SOCKET ? EMFILE : ENOBUFS);
    EXPECT_EQ(NiWakeupAttach(srv_, &cl_), in.want) << in.call;
    SiPInjectClear();
    const std::string text = trace.Text();
    const size_t closed = text.find("NiICloseHandle: closing initial hdl ");
    const size_t last = text.find("*** ERROR => NiWakeupAttach: NiIWakeupConnect failed (" +
                                  std::to_string(in.want) + ") [");
    EXPECT_LT(closed, last) << text;
    EXPECT_NE(last, std::string::npos) << text;
    if (in.step != nullptr)
      EXPECT_LT(text.find(std::string("*** ERROR => ") + in.step), closed) << text;
    EXPECT_EQ(text.find("NiIWakeupBind"), std::string::npos) << text;
    EXPECT_EQ(cl_, nullptr);
    EXPECT_EQ(nitest::HandleCount(), h);
    EXPECT_EQ(nitest::FdCount(), f);
    EXPECT_EQ(NiWakeupGetCntNo(srv_), 0);
  }
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  ASSERT_EQ(NiWakeupExec(cl_), 0);
  AwaitReadable();
  unsigned count = 0;
  EXPECT_EQ(NiWakeupCollect(srv_, &count), 0);
  EXPECT_EQ(count, 1u);
}

// A failed socket or bind of a new server: the step's error line, the
// handle closed, the open's own error line; nothing is left behind.
TEST_F(NiWakeup, FailedOpenLeavesNothing) {
  struct Inject {
    SI_P_CALL call;
    int err;
    const char *step;
  } rows[] = {{SI_P_SOCKET, EMFILE, "NiIWakeupBind: NiIInitSocket failed (rc="},
              {SI_P_BIND, EACCES, "NiIWakeupBind: NiIBind failed (rc="}};
  for (const Inject &in : rows) {
    nitest::TraceCapture trace(3);
    const int h = nitest::HandleCount(), f = nitest::FdCount();
    NI_WAKEUP_SERVER *other = nullptr;
    SiPInjectErrno(in.call, in.err);
    const int rc = NiWakeupOpen(&other);
    SiPInjectClear();
    EXPECT_NE(rc, 0) << in.call;
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(nitest::HandleCount(), h);
    EXPECT_EQ(nitest::FdCount(), f);
    const std::string code = std::to_string(rc) + ") [";
    const std::string text = trace.Text();
    const size_t step = text.find(std::string("*** ERROR => ") + in.step + code);
    const size_t closed = text.find("NiICloseHandle: closing initial hdl ");
    const size_t last = text.find("*** ERROR => NiWakeupOpen: NiIWakeupBind failed (rc=" + code);
    EXPECT_LT(step, closed) << text;
    EXPECT_LT(closed, last) << text;
    EXPECT_NE(last, std::string::npos) << text;
  }
}

// A datagram sent short: NIEINTERN, with NIEINVAL and the lengths recorded
// and the error line naming the handle.
TEST_F(NiWakeup, ShortSendIsAnInternalError) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  nitest::TraceCapture trace(1);
  ErrFree();
  SiPInjectShort(SI_P_SEND, 16);
  EXPECT_EQ(NiWakeupExec2(cl_, "0123456789abcdef0123456789abcdef", 32), NIEINTERN);
  SiPInjectClear();
  EXPECT_EQ(nitest::Rc(), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiWakeupExec2: invalid length (16<>32)");
  EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "nixxi");
  EXPECT_TRUE(trace.Has("*** ERROR => NiWakeupExec2: invalid length (16<>32) for hdl "))
      << trace.Text();
}

TEST_F(NiWakeup, PortLiesInTheLocalRange) {
  const int port = ServerPort();
  EXPECT_GE(port, 10000);
  EXPECT_LE(port, 65000);
  NITAB *p = &nitab[NiISlotOf(NiWakeupGetNiHdl(srv_))];
  EXPECT_EQ(p->mType, NI_DG_UNCONNECTED);
}

// A datagram from a process that is no client of the server (here Python,
// from its own socket) is neither counted nor delivered.
TEST_F(NiWakeup, StrangersAreDropped) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  socklen_t len;
  sockaddr_storage a = ServerAddr(&len);
  const bool v6 = a.ss_family == AF_INET6;
  char cmd[512];
  snprintf(cmd, sizeof cmd,
           "python3 -c \"import socket; s=socket.socket(socket.%s, socket.SOCK_DGRAM); "
           "[s.sendto(m, ('%s', %d)) for m in (b'v', b'v', b'x'*32)]\"",
           v6 ? "AF_INET6" : "AF_INET", v6 ? "::1" : "127.0.0.1", ServerPort());
  ASSERT_EQ(system(cmd), 0);
  AwaitReadable();
  nitest::TraceCapture trc(1);
  unsigned count = 9;
  EXPECT_EQ(NiWakeupCollect(srv_, &count), NIETIMEOUT);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(trc.Has("(no client of this server)")) << trc.Text();
  unsigned char buf[64];
  unsigned got = 0;
  EXPECT_EQ(NiWakeupCollect2(srv_, buf, sizeof buf, &got), NIETIMEOUT);
  // The client still gets through.
  ASSERT_EQ(NiWakeupExec(cl_), 0);
  AwaitReadable();
  EXPECT_EQ(NiWakeupCollect(srv_, &count), 0);
  EXPECT_EQ(count, 1u);
}

// The server's handle in a select set wakes the waiting thread.
TEST_F(NiWakeup, WakesASelectSet) {
  ASSERT_EQ(NiWakeupAttach(srv_, &cl_), 0);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 4), 0);
  int tag = 0;
  ASSERT_EQ(NiSelSet(set, NiWakeupGetNiHdl(srv_), NI_READ, &tag), 0);
  EXPECT_EQ(NiSelSelect(set, 0), NIETIMEOUT);
  ASSERT_EQ(NiWakeupExec2(cl_, cU("0123456789abcdef0123456789abcdef"), 32), 0);
  ASSERT_EQ(NiSelSelect(set, 10000), 0);
  unsigned char r = 0;
  const void *d = nullptr;
  EXPECT_EQ(NiSelNext(set, &r, nullptr, nullptr, &d), NiWakeupGetNiHdl(srv_));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(d, &tag);
  char buf[32];
  unsigned len = 0;
  EXPECT_EQ(NiWakeupCollect2(srv_, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(NiSelClear(set, NiWakeupGetNiHdl(srv_), NI_READ), 0);
  NiSelDestroySet(&set);
}

}  // namespace
