// Trace lines of NI that a reader of the trace file relies on to find a
// handle's socket, a wait's width or the cause of a failure: each case
// drives the path that writes its line and reads the line back from the
// trace file, with the values the line must carry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "ni_nettest.h"
#include "ni_testutil.h"
#include "tests/krn/rscp/rscp_child.h"

#if defined(__SANITIZE_ADDRESS__)
// The failed handle table asks for more than any machine gives: the
// allocator must answer null, as malloc does, also when the program is run
// by hand (ASAN_OPTIONS still overrides these).
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=65536";
}
#endif

namespace {

using nitest::TraceCapture;

std::string Fmt(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  return line;
}

using nitest::LoopbackListener;

// A plain NI connection over IPv4 to the test's listener, or
// NI_INVALID_HDL.
NI_HDL ConnectTo(const LoopbackListener &l) {
  NI_HDL h = NI_INVALID_HDL;
  EXPECT_EQ(
      NiHandleForProto(cU("127.0.0.1"), W(std::to_string(l.Port())), NI_PROTO_FAM_IPv4, 5000, &h),
      0);
  return h;
}

// The local port of a descriptor (host order).
uint16_t OwnPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

// A buffered NI connection over one end of a local stream socket pair: the
// kind of connection that carries handles between processes.
NITAB *Channel(int fd) {
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return nullptr;
  p->con.mSocket = SI_SOCK{fd, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("test"));
  if (NiBufIHdlInit(p) != 0) return nullptr;
  return p;
}

// Passes `pass` from one end of a channel to the other, the sender in a
// thread of its own as it would be in a process of its own; the received
// handle, or NI_INVALID_HDL; *pOver gets the receiving end's handle.
NI_HDL PassOver(NI_HDL pass, NI_HDL *pOver) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return NI_INVALID_HDL;
  NITAB *from = Channel(sv[0]);
  NITAB *to = Channel(sv[1]);
  if (from == nullptr || to == nullptr) return NI_INVALID_HDL;
  *pOver = to->mHdl;
  int sendRc = -99;
  std::thread sender([&] { sendRc = NiBufSendHandle(from->mHdl, pass, 10000, 1); });
  NI_HDL got = NI_INVALID_HDL;
  for (int i = 0; i < 10 && got == NI_INVALID_HDL; ++i) {
    NIBUFFER *b = nullptr;
    const int rc = NiBufReceive(to->mHdl, &b, 10000);
    if (b != nullptr) NiBufFree(&b);
    if (rc == NIEACCEPT)
      EXPECT_EQ(NiBufGetSentHdl(to->mHdl, 0, &got), 0);
    else if (rc != 0 && rc != NIEPING)
      break;
  }
  sender.join();
  EXPECT_EQ(sendRc, 0);
  EXPECT_EQ(NiCloseHandle(from->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(to->mHdl), 0);
  return got;
}

// One case: the trace level it runs at, and the path, which returns the
// line the trace file must hold: a flow line with its line end, an error
// line without (its source place follows the text).
struct Row {
  const char *name;
  int level;
  std::function<std::string()> drive;
};

// The socket set-up of a connect is a flow line of the handle from level 2.
std::string ConnectSocketSetUp() {
  LoopbackListener l;
  EXPECT_NE(l.Port(), 0);
  const NI_HDL h = ConnectTo(l);
  if (h == NI_INVALID_HDL) return "(no connection)";
  const int sock = nitab[NiISlotOf(h)].con.mSocket.socketNo;
  EXPECT_EQ(NiCloseHandle(h), 0);
  return Fmt("NiIInitSocket: set default settings for new hdl %d/sock %d (I4; ST)\n", h, sock);
}

// A select is as wide as the highest socket NI set up, plus one.
std::string SelectWidth() {
  LoopbackListener l;
  const NI_HDL h = ConnectTo(l);
  if (h == NI_INVALID_HDL) return "(no connection)";
  const int highest = NiIMaxSocketNo();
  EXPECT_GE(highest, nitab[NiISlotOf(h)].con.mSocket.socketNo);
  EXPECT_EQ(NiISelect(nullptr, nullptr, 0, nullptr), NIETIMEOUT);
  EXPECT_EQ(NiCloseHandle(h), 0);
  return Fmt("NiISelect: maximum fd=%d\n", highest + 1);
}

// A handle table that cannot be had names the handles it was to hold.
std::string TableAllocation() {
  while (niIsInitialized.load() > 0) NiExit();
  constexpr unsigned kHandles = INT_MAX;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Whatever the machine's overcommit policy, the table cannot be had
  // under this limit. (The sanitizers map far more than it for their own
  // use; their allocators refuse the request by the test's options.)
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit capped = saved;
  capped.rlim_cur = rlim_t{64} << 30;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < capped.rlim_cur)
    capped.rlim_cur = saved.rlim_max;
  setrlimit(RLIMIT_AS, &capped);
#endif
  const int rc = NiIInit(kHandles);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  setrlimit(RLIMIT_AS, &saved);
#endif
  EXPECT_EQ(rc, NIEINTERN);
  EXPECT_EQ(nitest::Detail(), Fmt("NiIInit: malloc failed for %d bytes",
                                  static_cast<int>(size_t{kHandles} * sizeof(NITAB))));
  EXPECT_EQ(nitab, nullptr);
  EXPECT_EQ(ni_max_hdls, 0);
  return Fmt("NiIInit: malloc failed for %d bytes (%d)",
             static_cast<int>(size_t{kHandles} * sizeof(NITAB)), static_cast<int>(kHandles));
}

// A cache dump asked for through the parameters that cannot be made.
std::string FailedCacheDump() {
  NiIHSBufRelease();  // the listing then has no caches to read
  NI_PARAM_DATA d{};
  d.param = NIP_HSBUF_CTRL;
  d.datatype = NI_DT_RAW;
  d.value.raw_val = 0;
  EXPECT_EQ(NiSetParamEx(&d), NIECALL);
  return Fmt("NiSetParamEx: dump failed (rc=%d)", NIECALL);
}

// A message longer than a buffered handle takes: the line names the
// handle's own port, by which the connection is found on this machine.
std::string MessageTooLong() {
  LoopbackListener l;
  NI_HDL h = NI_INVALID_HDL;
  EXPECT_EQ(NiBufHandleForProto(cU("127.0.0.1"), W(std::to_string(l.Port())), NI_PROTO_FAM_IPv4,
                                5000, &h),
            0);
  if (h == NI_INVALID_HDL) return "(no connection)";
  const int peer = l.Accept();
  EXPECT_GE(peer, 0);
  NI_PARAM_DATA d{};
  d.param = NIHP_MAX_MSGLEN;
  d.datatype = NI_DT_UINT;
  d.value.uint_val = 100;
  EXPECT_EQ(NiSetHdlParamEx(h, &d), 0);
  const unsigned char frame[4 + 101] = {0, 0, 0, 101};
  EXPECT_EQ(write(peer, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(h, &b, 5000), NIETOO_BIG);
  const uint16_t own = OwnPort(nitab[NiISlotOf(h)].con.mSocket.socketNo);
  EXPECT_NE(own, 0);
  EXPECT_EQ(NiCloseHandle(h), 0);
  close(peer);
  return Fmt("NiBufIIn: invalid data (len=101;0x65;max=100;hdl %d;peer=127.0.0.1:%u;local=%u)", h,
             l.Port(), own);
}

// A connection passed from another process: the receiver's line names the
// address the connection holds on this machine.
std::string PassedConnection() {
  LoopbackListener l;
  const NI_HDL h = ConnectTo(l);
  if (h == NI_INVALID_HDL) return "(no connection)";
  const uint16_t own = OwnPort(nitab[NiISlotOf(h)].con.mSocket.socketNo);
  NI_HDL over = NI_INVALID_HDL;
  const NI_HDL got = PassOver(h, &over);
  EXPECT_NE(got, NI_INVALID_HDL);
  EXPECT_EQ(NiCloseHandle(h), 0);
  if (got != NI_INVALID_HDL) {
    EXPECT_EQ(NiCloseHandle(got), 0);
  }
  return Fmt("NiBufIAcceptSentHdl: hdl %d took local address 127.0.0.1:%u\n", got, own);
}

// A listen handle passed from another process: the receiver's line names
// the address and port the passed sockets are bound to.
std::string PassedListenHandle() {
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  EXPECT_EQ(NiServerHandleEx(nullptr, &port, NI_PROTO_FAM_UNSPEC, 0, &lis), 0);
  if (lis == NI_INVALID_HDL) return "(no listen handle)";
  // A path a stranger left at this port keeps the handle to TCP alone.
  const bool both = nitab[NiISlotOf(lis)].lis.mUDSocket.socketNo != NI_INVALID_SOCK;
  NI_HDL over = NI_INVALID_HDL;
  const NI_HDL got = PassOver(lis, &over);
  EXPECT_NE(got, NI_INVALID_HDL);
  EXPECT_EQ(NiCloseHandle(lis), 0);
  if (got != NI_INVALID_HDL) {
    EXPECT_EQ(NiCloseHandle(got), 0);
  }
  return Fmt("NiBufIAcceptSentHdl: hdl %d accepted hdl %d bound to 0.0.0.0:%u%s\n", over, got, port,
             both ? " (inc. UDS)" : "");
}

// A failing case names its row, not the row's bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

const Row kRows[] = {
    {"ConnectSocketSetUp", 2, ConnectSocketSetUp}, {"SelectWidth", 3, SelectWidth},
    {"TableAllocation", 1, TableAllocation},       {"FailedCacheDump", 1, FailedCacheDump},
    {"MessageTooLong", 1, MessageTooLong},         {"PassedConnection", 2, PassedConnection},
    {"PassedListenHandle", 2, PassedListenHandle},
};

class NiTraceLine : public nitest::NiFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(NiTraceLine, WrittenWithItsValues) {
  const Row &r = GetParam();
  TraceCapture trc(r.level);
  const std::string want = r.drive();
  const std::string text = trc.Text();
  EXPECT_NE(text.find(want), std::string::npos) << "wanted: " << want << "trace:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Paths, NiTraceLine, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name; });

// The byte order is traced once per process, when the first socket address
// is formed: a fresh process of this program reads it from level 2, once
// for two connections.
TEST(NiByteOrderLine, TracedOnceByTheFirstAddress) {
  if (!rscptest::InChild()) {
    EXPECT_EQ(rscptest::RunChild("NiByteOrderLine.TracedOnceByTheFirstAddress", {}), 0);
    return;
  }
  const std::string line =
      "NiITraceByteOrder: CPU byte order: little endian, reverse network, low val .. high val\n";
  TraceCapture trc(2);
  LoopbackListener l;
  for (int i = 0; i < 2; ++i) {
    const NI_HDL h = ConnectTo(l);
    ASSERT_NE(h, NI_INVALID_HDL);
    EXPECT_EQ(NiCloseHandle(h), 0);
  }
  const std::string text = trc.Text();
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
  // when the first connect forms its peer's address
  EXPECT_LT(at, text.find("NiIConnect: hdl ")) << text;
}

}  // namespace
