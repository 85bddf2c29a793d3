// Framed messages of plain handles against the Python framing peer over a
// socketpair, loopback TCP and a local stream socket: round trips of
// every size class with small socket buffers and trickled bytes, messages
// resumed after time-outs and full buffers, keep-alive and control
// messages, failures injected at the socket layer's seam.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_allocfail.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

using nitest::Link;
using nitest::MakeLink;

std::vector<ZOR_RAW> Pattern(unsigned n) {
  std::vector<ZOR_RAW> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = static_cast<ZOR_RAW>((31 * i + n) % 256);
  return v;
}

// Sends on fd until the socket takes nothing more: the bytes it took, which
// the peer must drain before anything else of this side's can arrive.
size_t FillSendSide(int fd) {
  size_t filled = 0;
  const std::vector<char> chunk(4096, 'F');
  for (size_t size : {4096, 64, 1})
    for (;;) {
      const ssize_t n = send(fd, chunk.data(), size, MSG_DONTWAIT);
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
  return filled;
}

// A non-blocking plain handle over a fresh socket pair (sv[1] the peer's end)
// whose sending side is full; *filled as FillSendSide.
NITAB *FullPlainPair(int sv[2], size_t *filled) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  NITAB *p = nitest::ConnectedHandle(sv[0], SI_AF_UNIX);
  if (p == nullptr || NiIBlockMode(p, 0, 0) != 0) return nullptr;
  *filled = FillSendSide(sv[0]);
  return p;
}

using nitest::Hex;

class NiFrame : public nitest::NiFixture {
 protected:
  void Open(Link link) {
    int fds[2], family = 0;
    ASSERT_TRUE(MakeLink(link, fds, &family));
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    peer_ = std::make_unique<nitest::Peer>(std::vector<std::string>{std::to_string(fds[1])},
                                           nitest::PeerScript("ni_frame_peer.py"));
    close(fds[1]);
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, nullptr), 0);
    p->con.mSocket = SI_SOCK{fds[0], family, SI_SOCK_STREAM, 0};
    NiISetStat(p, NI_CONNECTED, cU("test"));
    h_ = p;
    hdl_ = p->mHdl;
  }
  void SetUp() override {
    NiFixture::SetUp();
    if (!HasFatalFailure()) Open(Link::kPair);
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(NiCloseHandle(hdl_), 0);
    }
    peer_.reset();
    NiFixture::TearDown();
  }
  std::string Do(const std::string &cmd) {
    peer_->Send(cmd);
    return peer_->Line();
  }
  std::unique_ptr<nitest::Peer> peer_;
  NITAB *h_ = nullptr;
  NI_HDL hdl_ = -1;
};

class NiFrameLink : public NiFrame, public ::testing::WithParamInterface<Link> {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    if (!HasFatalFailure()) Open(GetParam());
  }
};

// Every size class goes out and comes back whole; all but the largest
// through small socket buffers, so that writes and reads are cut into many
// pieces.
TEST_P(NiFrameLink, RoundTripsThroughSmallBuffers) {
  for (unsigned n : {8u * 1024 * 1024 - 1, 0u, 1u, 80u, 32000u}) {
    SCOPED_TRACE(n);
    if (n == 0) {
      int small = 4096;
      setsockopt(h_->con.mSocket.socketNo, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(h_->con.mSocket.socketNo, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      ASSERT_EQ(Do("sndbuf 4096"), "OK");
      ASSERT_EQ(Do("rcvbuf 4096"), "OK");
    }
    const std::vector<ZOR_RAW> out = Pattern(n);
    peer_->Send("echo");
    unsigned written = 99;
    ASSERT_EQ(NiWrite(hdl_, out.data(), static_cast<int>(n), 30000, &written), 0);
    EXPECT_EQ(written, n);
    std::vector<ZOR_RAW> in(n + 1);
    unsigned read = 99;
    ASSERT_EQ(NiRead(hdl_, in.data(), static_cast<int>(n + 1), 30000, &read), 0);
    EXPECT_EQ(read, n);
    in.resize(read);
    EXPECT_TRUE(in == out);
    EXPECT_EQ(peer_->Line(), "ECHO " + std::to_string(n));
  }
  EXPECT_EQ(h_->mOutMsgs, 5u);
  EXPECT_EQ(h_->mInMsgs, 5u);
  // Trickled in pieces of 7 bytes, without a time-out.
  peer_->Send("sendmsg 80 7 2");
  std::vector<ZOR_RAW> in(80);
  unsigned read = 0;
  ASSERT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), 0);
  EXPECT_TRUE(in == Pattern(80));
  EXPECT_EQ(peer_->Line(), "SENT");
  // Raw bytes both ways.
  ASSERT_EQ(NiRawWrite(hdl_, "\x01\x02\x03", 3, -1, &read), 0);
  EXPECT_EQ(Do("recvraw 3"), "RAW 010203");
  ASSERT_EQ(Do("send 0a0b"), "SENT");
  ASSERT_EQ(NiRawRead(hdl_, in.data(), 80, 5000, &read), 0);
  EXPECT_EQ(Hex(in.data(), read), "0a0b");
  // The peer going away ends a read with NIECONN_BROKEN.
  ASSERT_EQ(Do("close"), "CLOSED");
  EXPECT_EQ(NiRead(hdl_, in.data(), 80, 5000, &read), NIECONN_BROKEN);
}

// The error line of a length with the top bit set names the handle's own
// port, as the socket reports it.
TEST_P(NiFrameLink, AnUnframedLengthLineNamesTheLocalPort) {
  uint16_t local = 0;
  ASSERT_EQ(NiHdlGetName(hdl_, nullptr, &local, nullptr), 0);
  if (GetParam() == Link::kTcp) ASSERT_NE(local, 0);
  ASSERT_EQ(Do("send 80000000"), "SENT");
  TraceCapture trc(1);
  ZOR_RAW buf[16];
  unsigned read = 0;
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEINTERN);
  EXPECT_TRUE(trc.Has(";local=" + std::to_string(local) + ")")) << trc.Text();
}

INSTANTIATE_TEST_SUITE_P(Links, NiFrameLink,
                         ::testing::Values(Link::kPair, Link::kTcp, Link::kUnix),
                         [](const ::testing::TestParamInfo<Link> &i) {
                           return i.param == Link::kPair  ? "pair"
                                  : i.param == Link::kTcp ? "tcp"
                                                          : "unix";
                         });

// The same 7 framed bytes (length 3, "abc") arriving in different pieces,
// each piece read with time-out 0: the message is assembled across calls.
TEST_F(NiFrame, HeaderAndPayloadAssembledAcrossCalls) {
  const std::vector<std::vector<std::string>> splits = {
      {"00000003616263"},
      {"00", "00", "00", "03", "616263"},
      {"00000003", "61", "6263"},
      {"0000", "0003616263"},
  };
  for (const auto &pieces : splits) {
    SCOPED_TRACE(pieces.size());
    ZOR_RAW buf[8];
    unsigned at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_EQ(Do("send " + pieces[i]), "SENT");
      unsigned read = 0;
      int rc = NiRead(hdl_, buf + at, static_cast<int>(sizeof buf - at), 0, &read);
      at += read;
      EXPECT_EQ(rc, i + 1 == pieces.size() ? 0 : NIETIMEOUT) << i;
    }
    EXPECT_EQ(Hex(buf, at), "616263");
    EXPECT_EQ(NiReadPending(hdl_), 0);
  }
}

TEST_F(NiFrame, FullBufferContinuesWithTheNextRead) {
  ASSERT_EQ(Do("sendmsg 10"), "SENT");
  std::vector<ZOR_RAW> buf(10);
  unsigned read = 0;
  ASSERT_EQ(NiRead(hdl_, buf.data(), 4, -1, &read), NIETOO_SMALL);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(Detail(), "NiIRead: hdl " + std::to_string(hdl_) + " buffer too small (4<10)");
  ASSERT_EQ(NiRead(hdl_, buf.data() + 4, 6, -1, &read), 0);
  EXPECT_EQ(read, 6u);
  EXPECT_TRUE(buf == Pattern(10));

  // Buffer length 0 announces the length and records nothing.
  ASSERT_EQ(Do("sendmsg 300"), "SENT");
  ErrClear();
  EXPECT_EQ(NiIRead(h_, nullptr, 0, -1, NI_MESG_IO, &read), NIETOO_SMALL);
  EXPECT_EQ(h_->con.mPendDataLenToRead, 300u);
  EXPECT_EQ(ErrIsAInfo(), 0);
  buf.resize(300);
  ASSERT_EQ(NiRead(hdl_, buf.data(), 300, -1, &read), 0);
  EXPECT_TRUE(buf == Pattern(300));

  // An empty message completes as soon as its header is in.
  ASSERT_EQ(Do("send 000000000000000141"), "SENT");
  ASSERT_EQ(NiRead(hdl_, buf.data(), 300, -1, &read), 0);
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(NiRead(hdl_, buf.data(), 300, -1, &read), 0);
  EXPECT_EQ(Hex(buf.data(), read), "41");
}

// A second thread reading the handle while the first waits for the rest of
// a header is refused and leaves the first one's state alone: the first
// still gets the message whole.
TEST_F(NiFrame, SecondReaderIsRefused) {
  ASSERT_EQ(Do("send 0000"), "SENT");
  std::vector<ZOR_RAW> first(16);
  unsigned firstRead = 0;
  int firstRc = 1;
  std::thread reader([&] { firstRc = NiRead(hdl_, first.data(), 16, 30000, &firstRead); });
  std::atomic_ref<unsigned char> reading(h_->mReading);
  while (reading.load() == 0) std::this_thread::yield();
  ZOR_RAW second[16];
  unsigned secondRead = 99;
  EXPECT_EQ(NiRead(hdl_, second, 16, 0, &secondRead), NIECALL);
  EXPECT_EQ(secondRead, 0u);
  EXPECT_EQ(Detail(), "NiIRead: hdl " + std::to_string(hdl_) + " is being read by another thread");
  ASSERT_EQ(Do("send 0003616263"), "SENT");
  reader.join();
  EXPECT_EQ(firstRc, 0);
  EXPECT_EQ(Hex(first.data(), firstRead), "616263");
  EXPECT_EQ(reading.load(), 0);
}

TEST_F(NiFrame, MalformedAndRefusedReads) {
  ZOR_RAW buf[16];
  unsigned read = 0;
  ASSERT_EQ(Do("send 80000000"), "SENT");
  {
    TraceCapture trc(1);
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEINTERN);
    EXPECT_EQ(Detail(), "NiIRead: invalid data (0x80000000); probably RAW_IO");
    EXPECT_TRUE(trc.Has("invalid data (0x80000000;mode=0;hdl")) << trc.Text();
  }
  EXPECT_EQ(NiRawRead(hdl_, buf, 0, 0, &read), NIETOO_SMALL);
  EXPECT_EQ(Detail(), "NiIRead: buffer length 0");
  EXPECT_EQ(NiRead(hdl_, nullptr, 4, 0, &read), NIEINVAL);
  EXPECT_EQ(NiRead(hdl_, buf, -1, 0, &read), NIEINVAL);
  EXPECT_EQ(NiRead(hdl_, buf, 4, 0, nullptr), NIEINVAL);
  EXPECT_EQ(NiRawWrite(hdl_, nullptr, 0, 0, &read), NIEINVAL);
  EXPECT_EQ(Detail(), "NiRawWrite: parameter invalid (pData == NULL)");
  EXPECT_EQ(NiWrite(hdl_, nullptr, 0, 0, nullptr), NIEINVAL);
  EXPECT_EQ(Detail(), "NiWrite: parameter invalid (pWritten == NULL)");
  // Listen handles are refused before any field of a connection is used.
  NITAB *lis = nullptr;
  ASSERT_EQ(NiICreateHandle(&lis, NI_INITIAL_LIS, nullptr), 0);
  NiISetStat(lis, NI_LISTEN, cU("test"));
  for (auto call : {+[](NI_HDL h, ZOR_RAW *b, unsigned *r) { return NiRead(h, b, 4, 0, r); },
                    +[](NI_HDL h, ZOR_RAW *b, unsigned *r) { return NiRawRead(h, b, 4, 0, r); },
                    +[](NI_HDL h, ZOR_RAW *b, unsigned *r) { return NiWrite(h, b, 4, 0, r); },
                    +[](NI_HDL h, ZOR_RAW *b, unsigned *r) { return NiRawWrite(h, b, 4, 0, r); }}) {
    EXPECT_EQ(call(lis->mHdl, buf, &read), NIEINVAL);
    EXPECT_NE(Detail().find("parameter invalid (pHdl->mType == NI_LISTEN)"), std::string::npos);
  }
  EXPECT_EQ(NiCloseHandle(lis->mHdl), 0);
}

// A write cut after 3 of 10 payload bytes is continued only with the 7
// bytes still unsent.
TEST_F(NiFrame, WriteResumedWithTheRest) {
  const std::vector<ZOR_RAW> out = Pattern(10);
  SiPInject(SI_P_SENDMSG, 7, 0, 1);   // the header and 3 bytes "went"
  SiPInjectErrno(SI_P_SEND, EAGAIN);  // then the socket is full
  unsigned written = 0;
  EXPECT_EQ(NiWrite(hdl_, out.data(), 10, 0, &written), NIETIMEOUT);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(h_->con.mPendDataLenToWrite, 7u);
  EXPECT_EQ(NiWritePending(hdl_), 7);
  EXPECT_EQ(NiWrite(hdl_, out.data(), 10, 0, &written), NIEINVAL);
  EXPECT_EQ(Detail(), "NiIWrite: data not equal with pending data length (10<>7)");
  const uint32_t msgs = h_->mOutMsgs;
  ASSERT_EQ(NiWrite(hdl_, out.data() + 3, 7, 0, &written), 0);
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(h_->mOutMsgs, msgs + 1);
  EXPECT_EQ(Do("recvraw 7"), "RAW " + Hex(out.data() + 3, 7));
}

// Two threads write on one handle whose socket is full: both wait for room.
// Each message then goes out whole, one behind the other, whatever the two
// hold: the second writer waits for the first instead of going on with its
// counters (both sending one header and counting it off twice wrapped the
// count of header bytes still to write, and the next send started 248 bytes
// in front of the header), taking another's message as the rest of its own,
// or being refused for its length.
TEST_F(NiFrame, TwoWritersOfOneHandleSendTwoWholeMessages) {
  const struct {
    const char *name;
    unsigned lenB;
    bool sameBytes;
  } kCases[] = {{"the same message", 1000, true},
                {"another message of its length", 1000, false},
                {"a message of another length", 300, false}};
  for (const auto &k : kCases) {
    SCOPED_TRACE(k.name);
    int sv[2];
    size_t filled = 0;
    NITAB *p = FullPlainPair(sv, &filled);
    ASSERT_NE(p, nullptr);
    const std::vector<ZOR_RAW> a = Pattern(1000);
    std::vector<ZOR_RAW> b = k.sameBytes ? a : Pattern(k.lenB);
    if (!k.sameBytes) b[0] ^= 0xff;
    int rcA = 1, rcB = 1;
    unsigned wA = 0, wB = 0;
    std::thread ta([&] { rcA = NiWrite(p->mHdl, a.data(), 1000, 10000, &wA); });
    std::thread tb(
        [&] { rcB = NiWrite(p->mHdl, b.data(), static_cast<int>(b.size()), 10000, &wB); });
    // Both inside their write before the peer makes room.
    for (int i = 0; i < 5000 && std::atomic_ref<unsigned>(p->mWriters).load() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<char> fill(filled);
    ASSERT_EQ(recv(sv[1], fill.data(), filled, MSG_WAITALL), static_cast<ssize_t>(filled));
    ta.join();
    tb.join();
    EXPECT_EQ(rcA, 0);
    EXPECT_EQ(rcB, 0);
    EXPECT_EQ(wA, 1000u);
    EXPECT_EQ(wB, b.size());
    // Whatever came, without waiting for more than the two frames.
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = recv(sv[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
      got.append(chunk, static_cast<size_t>(n));
    const auto frame = [](const std::vector<ZOR_RAW> &m) {
      const uint32_t n = static_cast<uint32_t>(m.size());
      std::string f{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
      return f.append(reinterpret_cast<const char *>(m.data()), m.size());
    };
    const std::string ab = frame(a) + frame(b), ba = frame(b) + frame(a);
    EXPECT_TRUE(got == ab || got == ba) << got.size() << " bytes, not the two frames";
    EXPECT_EQ(p->con.mPendHdrLenToWrite, 0);
    EXPECT_EQ(p->con.mPendDataLenToWrite, 0u);
    EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
    close(sv[1]);
  }
}

// The rest of a message cut part-way is the caller's until it is out: only a
// call passing the same bytes goes on with it. Another message as long as
// the rest (a keep-alive ping of 8 bytes included) and raw bytes are refused
// and change nothing; the peer then gets the first message whole. A message
// of which nothing went out may still be replaced by another of its length.
TEST_F(NiFrame, RestOfACutMessageIsContinuedOnlyByItsOwnBytes) {
  const std::string first = "ABCDEFGHIJ", other = "abcdefghij";
  const std::string frame = std::string("\0\0\0\x0a", 4) + first;
  const int fd = h_->con.mSocket.socketNo;
  ASSERT_EQ(NiHdlSetBlockmode(hdl_, 0), 0);  // sends come before any look for room
  // The socket is full; the next send seems to take `cut` bytes and the one
  // after it finds no room. Once the peer has drained the filling, the
  // bytes that seemed to go are put on the wire by hand.
  size_t filled = 0;
  auto full = [&](SI_P_CALL call, long cut) {
    filled += FillSendSide(fd);
    if (cut > 0) SiPInject(call, cut, 0, 1);
  };
  auto onWire = [&](size_t from, size_t to) {
    ASSERT_EQ(Do("drain " + std::to_string(filled)), "DRAINED");
    filled = 0;
    ASSERT_EQ(send(fd, frame.data() + from, to - from, 0), static_cast<ssize_t>(to - from));
  };
  const struct {
    const char *name;
    long cut;  // bytes of the header and payload that went
  } rows[] = {{"header cut", 2}, {"payload cut", 6}, {"nothing out", 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    full(SI_P_SENDMSG, r.cut);
    unsigned n = 0;
    ASSERT_EQ(NiWrite(hdl_, first.data(), 10, 0, &n), NIETIMEOUT);
    const unsigned done = n, rest = 10 - n;
    ASSERT_EQ(NiWritePending(hdl_), static_cast<int>(rest));
    onWire(0, static_cast<size_t>(r.cut));
    if (r.cut == 0) {
      // Nothing of the first is on the wire: the other goes out instead.
      ASSERT_EQ(NiWrite(hdl_, other.data(), 10, 0, &n), 0);
      EXPECT_EQ(Do("recvmsg"),
                "MSG 10 " + Hex(reinterpret_cast<const ZOR_RAW *>(other.data()), 10));
      continue;
    }
    EXPECT_EQ(NiWrite(hdl_, other.data() + done, static_cast<int>(rest), 0, &n), NIEINVAL);
    EXPECT_EQ(Detail(),
              "NiIWrite: data not equal with pending data (" + std::to_string(rest) + " bytes)");
    EXPECT_EQ(NiRawWrite(hdl_, "zz", 2, 0, &n), NIEINVAL);
    EXPECT_EQ(Detail(), "NiIWrite: hdl " + std::to_string(hdl_) + " has " + std::to_string(rest) +
                            " bytes of a message pending");
    if (rest == 8) {
      unsigned sent = 0;
      EXPECT_EQ(NiCheckEx(hdl_, 0, 1, &sent), NIEINVAL);
      EXPECT_EQ(sent, 0u);
    }
    EXPECT_EQ(NiWritePending(hdl_), static_cast<int>(rest));
    ASSERT_EQ(NiWrite(hdl_, first.data() + done, static_cast<int>(rest), 0, &n), 0);
    EXPECT_EQ(n, rest);
    EXPECT_EQ(Do("recvmsg"), "MSG 10 " + Hex(reinterpret_cast<const ZOR_RAW *>(first.data()), 10));
  }
  // Cut twice: the second call's rest is a part of the first's.
  unsigned n = 0;
  full(SI_P_SENDMSG, 5);
  ASSERT_EQ(NiWrite(hdl_, first.data(), 10, 0, &n), NIETIMEOUT);
  ASSERT_EQ(n, 1u);
  SiPInject(SI_P_SEND, 4, 0, 1);
  ASSERT_EQ(NiWrite(hdl_, first.data() + 1, 9, 0, &n), NIETIMEOUT);
  ASSERT_EQ(n, 4u);
  onWire(0, 9);
  EXPECT_EQ(NiWrite(hdl_, other.data() + 5, 5, 0, &n), NIEINVAL);
  ASSERT_EQ(NiWrite(hdl_, first.data() + 5, 5, 0, &n), 0);
  EXPECT_EQ(Do("recvmsg"), "MSG 10 " + Hex(reinterpret_cast<const ZOR_RAW *>(first.data()), 10));
  // Once out, a message of any bytes is new.
  ASSERT_EQ(NiWrite(hdl_, other.data(), 5, 0, &n), 0);
  EXPECT_EQ(Do("recvmsg"), "MSG 5 " + Hex(reinterpret_cast<const ZOR_RAW *>(other.data()), 5));
}

// Without room to keep the rest of a cut message nothing can go on framed
// on the connection: the write that cut it reports a broken connection and
// the stream is shut for writing, never continued by a guess.
TEST_F(NiFrame, CutMessageWithoutRoomForItsRestBreaksTheConnection) {
  ASSERT_EQ(NiHdlSetBlockmode(hdl_, 0), 0);
  const std::vector<ZOR_RAW> out = Pattern(1000);
  const size_t filled = FillSendSide(h_->con.mSocket.socketNo);
  SiPInject(SI_P_SENDMSG, 5, 0, 1);  // the header and 1 byte went
  nitest::FailNextAlloc(999);
  unsigned n = 0;
  EXPECT_EQ(NiWrite(hdl_, out.data(), 1000, 0, &n), NIECONN_BROKEN);
  EXPECT_FALSE(nitest::AllocFailPending());
  EXPECT_EQ(Detail(), "NiIWrite: no memory to keep 999 bytes");
  ASSERT_EQ(Do("drain " + std::to_string(filled)), "DRAINED");
  EXPECT_NE(NiWrite(hdl_, out.data() + 1, 999, 0, &n), 0);
}

// The rest of a cut raw write is no message of the framing: a framed write
// of any length is refused while it is owed (one of the rest's length would
// go out without its header), until the raw write is finished or ended by an
// empty one. The peer sees the raw bytes, then whole frames.
TEST_F(NiFrame, FramedWriteWaitsForTheRestOfARawWrite) {
  const std::string refused =
      "NiIWrite: hdl " + std::to_string(hdl_) + " has 10 bytes of a raw write pending";
  unsigned n = 0;
  SiPInjectErrno(SI_P_SEND, EAGAIN);
  ASSERT_EQ(NiRawWrite(hdl_, "0123456789", 10, 0, &n), NIETIMEOUT);
  EXPECT_EQ(NiWritePending(hdl_), 10);
  for (int len : {10, 3, 0}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(NiWrite(hdl_, "abcdefghij", len, 0, &n), NIEINVAL);
    EXPECT_EQ(Detail(), refused);
    EXPECT_EQ(NiWritePending(hdl_), 10);
  }
  ASSERT_EQ(NiRawWrite(hdl_, "0123456789", 10, 0, &n), 0);
  ASSERT_EQ(NiWrite(hdl_, "abcdefghij", 10, 0, &n), 0);
  EXPECT_EQ(Do("recvraw 24"),
            "RAW 30313233343536373839"
            "0000000a"
            "6162636465666768696a");

  SiPInjectErrno(SI_P_SEND, EAGAIN);
  ASSERT_EQ(NiRawWrite(hdl_, "01", 2, 0, &n), NIETIMEOUT);
  ASSERT_EQ(NiRawWrite(hdl_, "", 0, 0, &n), 0);
  ASSERT_EQ(NiWrite(hdl_, "ab", 2, 0, &n), 0);
  EXPECT_EQ(Do("recvmsg"), "MSG 2 6162");
}

// The queue test with a count of 1 and a proportion of 100 starts an episode
// at every draw: one write times out, the next one writes and ends it. The
// detail line shows the counter each call found.
TEST_F(NiFrame, QueueTestTimesOutCountWrites) {
  struct QTest {
    QTest() {
      nip_qtest_count = 1;
      nip_qtest_prop = 100;
    }
    ~QTest() { nip_qtest_count = nip_qtest_prop = 0; }
  } on;
  const std::string h = std::to_string(hdl_);
  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE(episode);
    unsigned written = 0;
    TraceCapture trace(3);
    EXPECT_EQ(NiWrite(hdl_, "ab", 2, 1000, &written), NIETIMEOUT);
    EXPECT_TRUE(trace.Has("NiIWrite: qtest_count = 1, qtest_prop = 100, blocked_count = 0\n"))
        << trace.Text();
    EXPECT_TRUE(trace.Has("NiIWrite: return NIETIMEOUT due to NIP_QTEST\n"));
    trace.Clear();
    EXPECT_EQ(NiWrite(hdl_, "ab", 2, 1000, &written), 0);
    EXPECT_TRUE(trace.Has("NiIWrite: qtest_count = 1, qtest_prop = 100, blocked_count = 2\n"))
        << trace.Text();
    EXPECT_FALSE(trace.Has("due to NIP_QTEST"));
    EXPECT_EQ(Do("recvmsg"), "MSG 2 6162");
  }
}

// "Message too long" shrinks the next send alone: 5000 bytes go as 4096
// and then the rest, and the peer receives one whole message.
TEST_F(NiFrame, MessageTooLongShrinksTheNextSend) {
  const std::vector<ZOR_RAW> out = Pattern(4996);
  SiPInjectErrno(SI_P_SENDMSG, EMSGSIZE);
  TraceCapture trc(1);
  unsigned written = 0;
  ASSERT_EQ(NiWrite(hdl_, out.data(), 4996, -1, &written), 0);
  EXPECT_TRUE(trc.Has("NiIWrite: reduce data length (hdlLen=4; dataLen=4092)")) << trc.Text();
  EXPECT_EQ(Do("recvmsg"), "MSG 4996 ok");
  // At 32 bytes or less the connection is given up.
  SiPInjectErrno(SI_P_SENDMSG, EMSGSIZE);
  EXPECT_EQ(NiWrite(hdl_, out.data(), 20, -1, &written), NIECONN_BROKEN);
  EXPECT_NE(Detail().find("MTU size reached (4+20<=32"), std::string::npos) << Detail();
}

// Interrupted calls are repeated; a framed send the socket takes whole is
// one gather write.
TEST_F(NiFrame, InterruptedCallsAreRepeated) {
  SiPInjectErrno(SI_P_SENDMSG, EINTR, 2);
  unsigned n = 0;
  ASSERT_EQ(NiWrite(hdl_, "abc", 3, -1, &n), 0);
  EXPECT_EQ(Do("recvmsg"), "MSG 3 616263");
  ASSERT_EQ(Do("send 00000002 6869"), "SENT");
  SiPInjectErrno(SI_P_RECV, EINTR, 3);
  ZOR_RAW buf[4];
  ASSERT_EQ(NiRead(hdl_, buf, 4, -1, &n), 0);
  EXPECT_EQ(Hex(buf, n), "6869");
}

// The waits of a connection follow the peer: readable once a message
// arrives, not writable while the peer leaves the socket full, and
// readable again when the peer is gone (the next read tells why).
TEST_F(NiFrame, PeeksFollowThePeer) {
  EXPECT_EQ(NiPeek(hdl_, 0), NIETIMEOUT);
  EXPECT_EQ(NiRawPeek(hdl_, 20), NIETIMEOUT);
  ASSERT_EQ(Do("sendmsg 10"), "SENT");
  EXPECT_EQ(NiPeek(hdl_, 5000), 0);
  EXPECT_EQ(NiRawPeek(hdl_, 0), 0);
  std::vector<ZOR_RAW> buf(10);
  unsigned n = 0;
  ASSERT_EQ(NiRead(hdl_, buf.data(), 10, 0, &n), 0);
  EXPECT_EQ(NiPeek(hdl_, 0), NIETIMEOUT);

  EXPECT_EQ(NiWriteOK(hdl_, 0), 0);
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);  // a blocking send would wait for room
  int small = 4096;
  setsockopt(h_->con.mSocket.socketNo, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(Do("rcvbuf 4096"), "OK");
  const std::vector<ZOR_RAW> big = Pattern(1 << 20);
  unsigned written = 0;
  ASSERT_EQ(NiRawWrite(hdl_, big.data(), static_cast<int>(big.size()), 0, &written), NIETIMEOUT);
  EXPECT_EQ(NiWriteOK(hdl_, 0), NIETIMEOUT);
  EXPECT_EQ(NiRawWriteOK(hdl_, 50), NIETIMEOUT);
  EXPECT_EQ(Do("recvraw " + std::to_string(written)).size(), 4 + 2 * size_t{written});
  EXPECT_EQ(NiWriteOK(hdl_, 5000), 0);

  ASSERT_EQ(Do("close"), "CLOSED");
  EXPECT_EQ(NiPeek(hdl_, 5000), 0);
  EXPECT_EQ(NiRead(hdl_, buf.data(), 10, 0, &n), NIECONN_BROKEN);
  EXPECT_EQ(NiPeekEx(hdl_, 0, 1, 0), NIEINVAL);
}

// The data calls the seam saw since counting began: "sendmsg 5000,send 904".
std::string DataCalls() {
  SI_P_LOGGED log[SI_P_LOG_MAX];
  const unsigned n = SiPCallLog(log, SI_P_LOG_MAX);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    const char *name = log[i].call == SI_P_SENDMSG ? "sendmsg"
                       : log[i].call == SI_P_SEND  ? "send"
                       : log[i].call == SI_P_RECV  ? "recv"
                                                   : nullptr;
    if (name == nullptr) continue;
    if (!out.empty()) out += ",";
    out += name + std::string(" ") + std::to_string(log[i].len);
  }
  return out;
}

// Failures injected at the socket layer's seam, counted there: each write
// of a 5000-byte framed message (4996 payload bytes) and each read of a
// 10-byte one is ridden out, and the seam shows which calls it took. A
// send the socket takes whole is one gather write and nothing else.
TEST_F(NiFrame, SeamFaultsAreRiddenOut) {
  struct Case {
    const char *name;
    void (*arrange)();
    int timeout;
    const char *calls;
  };
  const Case writes[] = {
      {"whole", [] {}, -1, "sendmsg 5000"},
      {"interrupted", [] { SiPInjectErrno(SI_P_SENDMSG, EINTR, 2); }, -1,
       "sendmsg 5000,sendmsg 5000,sendmsg 5000"},
      {"short header", [] { SiPInjectShort(SI_P_SENDMSG, 3); }, -1, "sendmsg 5000,sendmsg 4997"},
      {"short, then full",
       [] {
         SiPInjectShort(SI_P_SENDMSG, 1000);
         SiPInjectErrno(SI_P_SEND, EAGAIN, 1);
       },
       5000, "sendmsg 5000,send 4000,send 4000"},
      {"too long", [] { SiPInjectErrno(SI_P_SENDMSG, EMSGSIZE); }, -1,
       "sendmsg 5000,sendmsg 4096,send 904"},
  };
  const std::vector<ZOR_RAW> out = Pattern(4996);
  for (const Case &c : writes) {
    SCOPED_TRACE(c.name);
    SiPCountStart();
    c.arrange();
    unsigned n = 0;
    ASSERT_EQ(NiWrite(hdl_, out.data(), 4996, c.timeout, &n), 0);
    EXPECT_EQ(n, 4996u);
    EXPECT_EQ(DataCalls(), c.calls);
    if (c.timeout == -1 && std::string(c.name) == "whole") EXPECT_EQ(SiPCountAll(), 1u);
    SiPInjectClear();
    EXPECT_EQ(Do("recvmsg"), "MSG 4996 ok");
  }
  const Case reads[] = {
      {"whole", [] {}, -1, "recv 4,recv 10"},
      {"interrupted", [] { SiPInjectErrno(SI_P_RECV, EINTR, 1); }, -1, "recv 4,recv 4,recv 10"},
      {"short", [] { SiPInjectShort(SI_P_RECV, 3, 3); }, -1, "recv 4,recv 1,recv 10,recv 7"},
      {"would block", [] { SiPInjectErrno(SI_P_RECV, EAGAIN, 2); }, 5000,
       "recv 4,recv 4,recv 4,recv 10"},
  };
  for (const Case &c : reads) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Do("sendmsg 10"), "SENT");
    SiPCountStart();
    c.arrange();
    std::vector<ZOR_RAW> buf(10);
    unsigned n = 0;
    ASSERT_EQ(NiRead(hdl_, buf.data(), 10, c.timeout, &n), 0);
    EXPECT_TRUE(buf == Pattern(10));
    EXPECT_EQ(DataCalls(), c.calls);
    if (c.timeout == -1 && std::string(c.name) == "whole") EXPECT_EQ(SiPCountAll(), 2u);
    SiPInjectClear();
  }
  // Would-block without time to wait: a time-out that keeps the message.
  ASSERT_EQ(Do("sendmsg 10"), "SENT");
  SiPInjectErrno(SI_P_RECV, EAGAIN, 1);
  std::vector<ZOR_RAW> buf(10);
  unsigned n = 0;
  EXPECT_EQ(NiRead(hdl_, buf.data(), 10, 0, &n), NIETIMEOUT);
  ASSERT_EQ(NiRead(hdl_, buf.data(), 10, 5000, &n), 0);
  EXPECT_TRUE(buf == Pattern(10));
}

// One deadline per call: bytes trickling in every 50 ms never let a
// 500 ms read run on; the state is kept and the next call completes it.
TEST_F(NiFrame, TrickleEndsAtTheCallsDeadline) {
  peer_->Send("trickle 50 00000010" + Hex(Pattern(16).data(), 16));
  std::vector<ZOR_RAW> buf(16);
  unsigned read = 0;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(NiRead(hdl_, buf.data(), 16, 500, &read), NIETIMEOUT);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_LT(ms, 900);  // a generous bound: per-wait time-outs would never end here
  unsigned got = read;
  ASSERT_EQ(NiRead(hdl_, buf.data() + got, static_cast<int>(16 - got), -1, &read), 0);
  EXPECT_TRUE(buf == Pattern(16));
  EXPECT_EQ(peer_->Line(), "SENT");
}

// On a blocking handle a write with a time-out waits only for the socket to
// become writable, never inside its send: against a peer that stopped
// reading, every time-out ends the call with the rest kept, and the
// message goes on from there once the peer reads. A stuck call is freed by
// shutting the socket down, so the test fails instead of hanging.
TEST_F(NiFrame, BlockingHandleKeepsTheTimeOutOfAWrite) {
  ASSERT_EQ(NiHdlSetBlockmode(hdl_, 1), 0);
  int small = 4096;
  setsockopt(h_->con.mSocket.socketNo, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(Do("rcvbuf 4096"), "OK");
  const std::vector<ZOR_RAW> out = Pattern(1 << 20);
  unsigned done = 0;
  for (int timeout : {0, 10, 300}) {
    SCOPED_TRACE(timeout);
    unsigned written = 0;
    int rc = -1;
    const auto t0 = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] {
      rc = NiWrite(hdl_, out.data() + done, static_cast<int>(out.size() - done), timeout, &written);
    });
    if (call.wait_for(std::chrono::milliseconds(timeout + 3000)) != std::future_status::ready) {
      ADD_FAILURE() << "the write waited inside its send";
      shutdown(h_->con.mSocket.socketNo, SHUT_RDWR);
    }
    call.get();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    ASSERT_EQ(rc, NIETIMEOUT);
    EXPECT_LT(ms, timeout + 1500);
    done += written;
    EXPECT_EQ(h_->con.mPendDataLenToWrite, out.size() - done);
  }
  peer_->Send("recvmsg");
  unsigned written = 0;
  ASSERT_EQ(NiWrite(hdl_, out.data() + done, static_cast<int>(out.size() - done), -1, &written), 0);
  EXPECT_EQ(peer_->Line(), "MSG 1048576 ok");
}

// A non-blocking handle's read with a time-out tries its socket before it
// waits: against a silent peer the first call is a receive, whose would-block
// shows in the trace before the time-out. Bytes that trickle in are waited
// for: only the first try and the body's first receive (it may follow the
// length at once) come without a wait.
TEST_F(NiFrame, NonBlockingReadTriesBeforeItWaits) {
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
  std::vector<ZOR_RAW> buf(4);
  unsigned read = 0;
  SI_P_LOGGED log[SI_P_LOG_MAX];
  {
    TraceCapture trace(2);
    SiPCountStart();
    ASSERT_EQ(NiRead(hdl_, buf.data(), 4, 20, &read), NIETIMEOUT);
    const unsigned n = SiPCallLog(log, SI_P_LOG_MAX);
    SiPCountStop();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(log[0].call, SI_P_RECV);
    EXPECT_EQ(log[1].call, SI_P_POLL);
    const std::string text = trace.Text();
    const std::string h = std::to_string(hdl_);
    const size_t blocked = text.find("NiIRead: hdl " + h + " recv would block (errno=EAGAIN)\n");
    ASSERT_NE(blocked, std::string::npos) << text;
    EXPECT_NE(text.find("NiIRead: read for hdl " + h + " timed out (20ms)\n", blocked),
              std::string::npos)
        << text;
  }
  peer_->Send("trickle 20 0000000461626364");
  SiPCountStart();
  ASSERT_EQ(NiRead(hdl_, buf.data(), 4, 5000, &read), 0);
  SiPCountStop();
  EXPECT_EQ(Hex(buf.data(), read), "61626364");
  EXPECT_EQ(peer_->Line(), "SENT");
  const unsigned recvs = SiPCount(SI_P_RECV) + SiPCount(SI_P_READV), waits = SiPCount(SI_P_POLL);
  EXPECT_GE(recvs, 2u);
  EXPECT_LE(recvs, waits + 2) << recvs << " receives, " << waits << " waits";
}

// A non-blocking handle's read without a time-out waits inside the receive
// of the length, then takes the body: no wait before either. The handle stays non-blocking for
// every other call (each ends at its time-out against a silent peer or a full socket), and a
// descriptor handed out or set anew has the handle's mode.
TEST_F(NiFrame, AReadWithoutTimeOutWaitsInsideItsReceive) {
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
  const int fd = h_->con.mSocket.socketNo;
  const auto nonBlocking = [fd] { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; };
  std::vector<ZOR_RAW> in(80);
  unsigned read = 0;
  // The peer echoes what it was sent, so each read starts before its
  // reply can be there.
  const std::vector<ZOR_RAW> out = Pattern(80);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    peer_->Send("echo");
    unsigned written = 0;
    ASSERT_EQ(NiWrite(hdl_, out.data(), 80, -1, &written), 0);
    SiPCountStart();
    ASSERT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), 0);
    const unsigned long waits = SiPCount(SI_P_POLL), reads = SiPCount(SI_P_RECV);
    const unsigned long modes = SiPCount(SI_P_FCNTL);
    SiPCountStop();
    EXPECT_TRUE(in == out);
    EXPECT_EQ(peer_->Line(), "ECHO 80");
    EXPECT_EQ(waits, 0u);
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(modes, round == 0 ? 2u : 0u);  // the descriptor switched once
    EXPECT_FALSE(nonBlocking());
  }
  peer_->Send("sendmsg 80 7 2");  // trickled in pieces of 7 bytes
  ASSERT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), 0);
  EXPECT_TRUE(in == Pattern(80));
  EXPECT_EQ(peer_->Line(), "SENT");
  EXPECT_EQ(NiRead(hdl_, in.data(), 80, 0, &read), NIETIMEOUT);
  EXPECT_EQ(NiRead(hdl_, in.data(), 80, 20, &read), NIETIMEOUT);
  EXPECT_EQ(NiIHdlGetStatus(h_), NIETIMEOUT);
  const std::vector<ZOR_RAW> big = Pattern(8u << 20);
  unsigned written = 0;
  ASSERT_EQ(NiWrite(hdl_, big.data(), static_cast<int>(big.size()), 0, &written), NIETIMEOUT);
  ASSERT_LT(written, big.size());
  peer_->Send("recvmsg");
  unsigned rest = 0;
  ASSERT_EQ(NiWrite(hdl_, big.data() + written, static_cast<int>(big.size() - written), -1, &rest),
            0);
  EXPECT_EQ(peer_->Line(), "MSG " + std::to_string(big.size()) + " ok");
  // A peer that closes mid-message.
  ASSERT_EQ(Do("send 0000005061"), "SENT");
  ASSERT_EQ(Do("close"), "CLOSED");
  EXPECT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), NIECONN_BROKEN);
}

// A handle set to a mode gives its descriptor that mode, after a read
// without a time-out switched it; a descriptor handed out is non-blocking,
// as the handle is, and stays so.
TEST_F(NiFrame, SettingTheModeOrHandingOutEndsTheSwitch) {
  std::vector<ZOR_RAW> in(80);
  unsigned read = 0;
  for (unsigned char mode : {0, 1}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
    peer_->Send("sendmsg 80");
    ASSERT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), 0);
    EXPECT_EQ(peer_->Line(), "SENT");
    ASSERT_EQ(NiIBlockMode(h_, mode, 0), 0);
    unsigned char blocking = 9;
    ASSERT_EQ(SiGetBlockMode(&h_->con.mSocket, &blocking), SI_OK);
    EXPECT_EQ(blocking, mode);
  }
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
  peer_->Send("sendmsg 80");
  ASSERT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), 0);
  EXPECT_EQ(peer_->Line(), "SENT");
  const int fd = h_->con.mSocket.socketNo;
  const auto nonBlocking = [fd] { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; };
  EXPECT_FALSE(nonBlocking());
  int shown = -1;
  ASSERT_EQ(NiHdlToSock(hdl_, &shown), 0);
  EXPECT_TRUE(nonBlocking());
  // Once handed out, the descriptor stays as the handle is.
  peer_->Send("sendmsg 80");
  SiPCountStart();
  ASSERT_EQ(NiRead(hdl_, in.data(), 80, -1, &read), 0);
  EXPECT_EQ(SiPCount(SI_P_FCNTL), 0u);
  SiPCountStop();
  EXPECT_EQ(peer_->Line(), "SENT");
  EXPECT_TRUE(nonBlocking());
}

// Every way the descriptor of a non-blocking handle leaves the layer, after
// a read without a time-out made it blocking for its wait, hands it out
// non-blocking; a descriptor handed out keeps that through later reads. The
// mode set again, and buffering switched on, give it back too.
TEST_F(NiFrame, EveryPathOutGivesTheDescriptorTheHandlesMode) {
  struct Case {
    const char *name;
    std::function<int(NI_HDL)> act;
    bool handedOut;  // later reads leave the descriptor as it is
  };
  const auto selectedSocket = [](NI_HDL h) {
    NISEL_IMPL *set = nullptr;
    if (NiSelNewSet(&set) != 0) return -1;
    int rc = NiSelSet(set, h, NI_WRITE, nullptr);
    if (rc == 0) rc = NiSelSelect(set, 5000);
    const SI_SOCK *sock = nullptr;
    int got = -1;
    unsigned char wr = 0;
    if (rc == 0) rc = set->next2(nullptr, nullptr, &wr, nullptr, &sock, &got, nullptr);
    if (rc == 0 && (got != h || sock == nullptr)) rc = -1;
    NiSelDestroySet(&set);
    return rc;
  };
  const Case cases[] = {
      {"NiHdlToSock",
       [](NI_HDL h) {
         int s = -1;
         return NiHdlToSock(h, &s);
       },
       true},
      {"NiGetRawSocket",
       [](NI_HDL h) {
         int s = -1;
         return NiGetRawSocket(h, &s);
       },
       true},
      {"NiGetSiSocket",
       [](NI_HDL h) {
         SI_SOCK s{};
         return NiGetSiSocket(h, &s);
       },
       true},
      {"a select set's socket", selectedSocket, true},
      {"the mode set again", [](NI_HDL h) { return NiHdlSetBlockmode(h, 0); }, false},
      {"buffering switched on",
       [](NI_HDL h) {
         unsigned char on = NI_BUFSTAT_ON;
         return NiSetHdlParam(h, NIHP_BUFSTAT, &on);
       },
       false},
  };
  ZOR_RAW in[8];
  unsigned read = 0;
  const ZOR_RAW msg[] = {0, 0, 0, 2, 'h', 'i'};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];  // each case on a fresh connection; this thread is its peer
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, nullptr), 0);
    p->con.mSocket = SI_SOCK{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    NiISetStat(p, NI_CONNECTED, cU("test"));
    const NI_HDL h = p->mHdl;
    ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
    const auto nonBlocking = [&sv] { return (fcntl(sv[0], F_GETFL) & O_NONBLOCK) != 0; };
    ASSERT_EQ(write(sv[1], msg, sizeof msg), 6);
    ASSERT_EQ(NiRead(h, in, sizeof in, -1, &read), 0);
    ASSERT_FALSE(nonBlocking());  // switched for the read's wait
    EXPECT_EQ(c.act(h), 0) << Detail();
    EXPECT_TRUE(nonBlocking());
    EXPECT_EQ(NiHdlGetBlockmode(h), 0);
    if (c.handedOut) {
      ASSERT_EQ(write(sv[1], msg, sizeof msg), 6);
      ASSERT_EQ(NiRead(h, in, sizeof in, -1, &read), 0);
      EXPECT_TRUE(nonBlocking());
    }
    EXPECT_EQ(NiCloseHandle(h), 0);
    close(sv[1]);
  }
}

// Another thread's NiExit while a read waits inside its receive on the
// switched descriptor ends the read; nothing waits for ever.
TEST_F(NiFrame, AnExitEndsAReadWaitingInsideItsReceive) {
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
  std::atomic<bool> done{false};
  std::atomic<pid_t> tid{0};
  int rc = 0;
  std::thread reader([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    ZOR_RAW buf[16];
    unsigned read = 0;
    rc = NiRead(hdl_, buf, sizeof buf, -1, &read);
    done = true;
  });
  while (tid.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(nitest::InSyscall(tid.load(), {SYS_recvfrom, SYS_recvmsg}, true, done,
                                std::chrono::seconds(10)));
  EXPECT_EQ(NiExit(), 0);
  reader.join();
  EXPECT_NE(rc, 0);
  h_ = nullptr;  // gone with the layer
}

// Messages that share a segment (the peer sent the next one early) are
// read one by one. Each case: one segment from the peer, then reads, each
// after the peer's next bytes ("close": it closes), with its result and
// the bytes the message has so far.
TEST_F(NiFrame, BytesPastAMessageWaitForTheNextRead) {
  struct Read {
    const char *before;
    int rc;
    const char *data;
  };
  struct Case {
    const char *name;
    const char *segment;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"two messages in one segment",
       "00000003616263000000026465",
       {{"", 0, "616263"}, {"", 0, "6465"}, {"", NIETIMEOUT, ""}}},
      {"length split across segments",
       "000000036162630000",
       {{"", 0, "616263"}, {"", NIETIMEOUT, ""}, {"00026465", 0, "6465"}}},
      {"message and part of the next",
       "00000001410000000362",
       {{"", 0, "41"}, {"", NIETIMEOUT, "62"}, {"6364", 0, "626364"}}},
      {"closed after a partial length",
       "0000000141000000",
       {{"", 0, "41"}, {"close", NIECONN_BROKEN, ""}}},
      {"closed before the body",
       "000000014100000003",
       {{"", 0, "41"}, {"", NIETIMEOUT, ""}, {"close", NIECONN_BROKEN, ""}}},
      {"empty message, then one more", "000000000000000141", {{"", 0, ""}, {"", 0, "41"}}},
      {"unframed bytes after a message",
       "000000014180000000",
       {{"", 0, "41"}, {"", NIEINTERN, ""}}},
      {"left for the close", "0000000141000000014200", {{"", 0, "41"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NiCloseHandle(hdl_), 0);  // each case on a fresh link
    peer_.reset();
    Open(Link::kPair);
    ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
    ASSERT_EQ(Do(std::string("send ") + c.segment), "SENT");
    ZOR_RAW buf[16];
    unsigned at = 0;
    for (const Read &r : c.reads) {
      if (std::string(r.before) == "close")
        ASSERT_EQ(Do("close"), "CLOSED");
      else if (*r.before != 0)
        ASSERT_EQ(Do(std::string("send ") + r.before), "SENT");
      unsigned read = 0;
      const int timeout = r.rc == NIETIMEOUT ? 0 : 5000;
      EXPECT_EQ(NiRead(hdl_, buf + at, static_cast<int>(sizeof buf - at), timeout, &read), r.rc);
      at += read;
      if (r.rc == NIECONN_BROKEN || r.rc == NIEINTERN) break;
      EXPECT_EQ(Hex(buf, at), r.data);
      if (r.rc == 0) at = 0;
    }
  }
}

// A read takes no byte beyond the message it delivers: the next message
// of the same segment stays in the socket, where a wait on the descriptor
// (handed out before or after the read), a peek, the status query and a
// select set see it, also once the handle is made buffered; the caller's
// buffer behind the message is left as it was. Each round: the read's
// time-out, and whether the handle turns buffered after the first read.
TEST_F(NiFrame, NoByteBeyondTheMessageLeavesTheSocket) {
  struct Round {
    int timeout;
    bool buffered;
  };
  for (const Round &r : {Round{-1, false}, Round{5000, false}, Round{-1, true}}) {
    SCOPED_TRACE(std::to_string(r.timeout) + (r.buffered ? " buffered" : " plain"));
    EXPECT_EQ(NiCloseHandle(hdl_), 0);
    peer_.reset();
    Open(Link::kPair);
    ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
    ASSERT_EQ(Do("send 00000001410000000142"), "SENT");
    ZOR_RAW buf[16];
    memset(buf, 0xEE, sizeof buf);
    unsigned read = 0;
    ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, r.timeout, &read), 0);
    EXPECT_EQ(Hex(buf, sizeof buf), "41eeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
    int fd = -1;
    ASSERT_EQ(NiHdlToSock(hdl_, &fd), 0);
    pollfd pfd{fd, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 1);
    EXPECT_EQ(NiPeek(hdl_, 0), 0);
    if (r.buffered) {
      unsigned char on = NI_BUFSTAT_ON;
      ASSERT_EQ(NiSetHdlParam(hdl_, NIHP_BUFSTAT, &on), 0);
    } else {
      EXPECT_EQ(NiHdlGetStatus(hdl_), 0);
    }
    NISEL_IMPL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), 0);
    ASSERT_EQ(NiSelSet(set, hdl_, NI_READ, nullptr), 0);
    EXPECT_EQ(NiSelSelect(set, 0), 0);
    unsigned char rd = 0, wr = 0;
    EXPECT_EQ(NiSelNext(set, &rd, &wr, nullptr, nullptr), hdl_);
    EXPECT_EQ(rd, 1);
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, r.timeout, &read), 0);
    EXPECT_EQ(Hex(buf, sizeof buf), "42eeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
    EXPECT_EQ(poll(&pfd, 1, 0), 0);
    EXPECT_EQ(NiSelSelect(set, 0), NIETIMEOUT);
    NiSelDestroySet(&set);
  }
}

// A handle whose descriptor was handed out leaves the next message in the
// socket, where a wait on that descriptor sees it.
TEST_F(NiFrame, AHandedOutSocketKeepsTheNextMessage) {
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
  int fd = -1;
  ASSERT_EQ(NiHdlToSock(hdl_, &fd), 0);
  ASSERT_EQ(Do("send 00000001410000000142"), "SENT");
  ZOR_RAW buf[8];
  unsigned read = 0;
  ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &read), 0);
  EXPECT_EQ(Hex(buf, read), "41");
  pollfd pfd{fd, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 0), 1);
  ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &read), 0);
  EXPECT_EQ(Hex(buf, read), "42");
}

TEST_F(NiFrame, PingIsAnsweredAndConsumed) {
  ZOR_RAW buf[64];
  unsigned read = 9;
  ASSERT_EQ(Do("send 000000084e495f50494e4700"), "SENT");
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEPING);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(Do("recvmsg"), "MSG 8 4e495f504f4e4700");
  // With a message of its own half written the handle stays silent.
  SiPInject(SI_P_SENDMSG, 6, 0, 1);
  SiPInjectErrno(SI_P_SEND, EAGAIN);
  EXPECT_EQ(NiWrite(hdl_, "abcd", 4, 0, &read), NIETIMEOUT);
  ASSERT_EQ(Do("send 000000084e495f50494e4700"), "SENT");
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEPING);
  ASSERT_EQ(NiWrite(hdl_, "cd", 2, -1, &read), 0);
  EXPECT_EQ(Do("recvraw 2"), "RAW 6364");  // no NI_PONG in between
}

// A message of the layer's own (an answer to the peer's ping or version
// request, a check's ping, a version request) that the socket cannot take
// at once never stops the handle's next write and never mixes with it:
// a request of which nothing went out is dropped whole (its caller saw the
// time-out), an answer to the peer goes first whole, and when part went
// out its rest goes first. Each case: how the socket refuses (its send buffer
// really full, or the seam letting 6 bytes through), what starts the
// message, and what the peer reads before the caller's message.
TEST_F(NiFrame, OwnMessageTheSocketCannotTakeNeverBlocksTheNextWrite) {
  struct Case {
    const char *name;
    bool full;                       // the send buffer full, else 6 bytes go out
    std::function<int(NI_HDL)> act;  // the call that sends the message
    int rc;
    const char *ahead;  // how the peer's first message begins (a pattern)
  };
  ZOR_RAW buf[64];
  unsigned read = 0, sent = 0, pending = 0;
  unsigned char version = 0;
  const auto readPing = [&](NI_HDL h) {
    peer_->Send("send 000000084e495f50494e4700");
    EXPECT_EQ(peer_->Line(), "SENT");
    return NiRead(h, buf, sizeof buf, 5000, &read);
  };
  const auto readVersionRequest = [&](NI_HDL h) {
    peer_->Send("ctl 1 -13");
    EXPECT_EQ(peer_->Line(), "SENT");
    return NiRead(h, buf, sizeof buf, 5000, &read);
  };
  const auto readUnknownOpcode = [&](NI_HDL h) {
    peer_->Send("ctl 9 -13");
    EXPECT_EQ(peer_->Line(), "SENT");
    return NiRead(h, buf, sizeof buf, -1, &read);
  };
  const auto check2 = [&](NI_HDL h) { return NiCheck2(h, 0, &pending); };
  const auto checkEx = [&](NI_HDL h) { return NiCheckEx(h, 0, 1, nullptr); };
  const auto peerVersion = [&](NI_HDL h) { return NiGetPeerVersion(h, 0, &version); };
  const std::string pong = "MSG 8 4e495f504f4e4700", ping = "MSG 8 4e495f50494e4700";
  const Case cases[] = {
      // An answer the layer keeps to send later is as good as sent: the
      // read reports the consumed request, not a time-out or a failure.
      {"ping answered, buffer full", true, readPing, NIEPING, pong.c_str()},
      {"ping answered, part sent", false, readPing, NIEPING, pong.c_str()},
      {"version answered, buffer full", true, readVersionRequest, NIEPING, "MSG 24 "},
      {"version answered, part sent", false, readVersionRequest, NIEPING, "MSG 24 "},
      {"unknown opcode answered, buffer full", true, readUnknownOpcode, NIEPING,
       "MSG [1-9][0-9]+ "},  // the error reply (with error information)
      {"periodic check, buffer full", true, check2, NIETIMEOUT, ""},
      {"periodic check, part sent", false, check2, 0, ping.c_str()},
      {"single check, buffer full", true, checkEx, NIETIMEOUT, ""},
      {"single check, part sent", false, checkEx, 0, ping.c_str()},
      {"version request, buffer full", true, peerVersion, NIEINTERN, ""},
      // A request whose rest is kept counts as sent (repeated, it would go
      // out twice); the version request then waits for its reply in vain.
      {"version request, part sent", false, peerVersion, NIETIMEOUT, "MSG 24 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NiCloseHandle(hdl_), 0);  // each case on a fresh link
    peer_.reset();
    Open(Link::kPair);
    ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
    size_t filled = 0;
    if (c.full) {
      filled = FillSendSide(h_->con.mSocket.socketNo);
      ASSERT_GT(filled, 0u);
    } else {
      SiPInjectShort(SI_P_SENDMSG, 6);
      SiPInjectErrno(SI_P_SEND, EAGAIN);
    }
    EXPECT_EQ(c.act(hdl_), c.rc);
    SiPInjectClear();
    if (c.full) {
      // Still full: the caller's write waits its turn like any other.
      EXPECT_EQ(NiWrite(hdl_, "abcde", 5, 0, &sent), NIETIMEOUT) << Detail();
      ASSERT_EQ(Do("drain " + std::to_string(filled)), "DRAINED");
    }
    ASSERT_EQ(NiWrite(hdl_, "abcde", 5, 5000, &sent), 0) << Detail();
    EXPECT_EQ(sent, 5u);
    if (*c.ahead != 0) {
      const std::string first = Do("recvmsg");
      EXPECT_TRUE(std::regex_search(first, std::regex(std::string("^") + c.ahead))) << first;
    }
    EXPECT_EQ(Do("recvmsg"), "MSG 5 6162636465");
  }
}

// An empty message of the caller whose header the socket did not take is
// half written like any other: a ping or version request read meanwhile is
// consumed without an answer (NIEPING), and the caller's message goes on
// with nothing in between.
TEST_F(NiFrame, TheCallersEmptyMessageOwedBarsAnswers) {
  struct Case {
    const char *name;
    const char *peer;  // what the peer sends while the header is owed
  } cases[] = {
      {"ping", "send 000000084e495f50494e4700"},
      {"version request", "ctl 1 -13"},
  };
  ZOR_RAW buf[64];
  unsigned read = 0, sent = 9;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
    SiPInjectErrno(SI_P_SENDMSG, EAGAIN);
    ASSERT_EQ(NiWrite(hdl_, "", 0, 0, &sent), NIETIMEOUT);
    ASSERT_EQ(h_->con.mPendHdrLenToWrite, 4);
    ASSERT_EQ(h_->con.mPendDataLenToWrite, 0u);
    ASSERT_EQ(Do(c.peer), "SENT");
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &read), NIEPING) << Detail();
    EXPECT_EQ(read, 0u);
    ASSERT_EQ(NiWrite(hdl_, "", 0, 5000, &sent), 0) << Detail();
    ASSERT_EQ(NiWrite(hdl_, "xy", 2, 5000, &sent), 0) << Detail();
    EXPECT_EQ(Do("recvmsg"), "MSG 0 ");
    EXPECT_EQ(Do("recvmsg"), "MSG 2 7879");
  }
}

// The rest of an answer of the layer's own goes out with the next read that
// finds the socket taking it: a caller that only reads leaves no peer with
// part of a frame. A ping that meets such a rest is answered behind it, and
// both go out whole before the caller's next message.
TEST_F(NiFrame, OwnRestGoesOutWithReadsAndLaterAnswersQueueBehindIt) {
  ASSERT_EQ(NiIBlockMode(h_, 0, 0), 0);
  ASSERT_EQ(Do("timeout 3000"), "OK");
  ZOR_RAW buf[64];
  unsigned read = 0, sent = 0;
  const std::string pong = "MSG 8 4e495f504f4e4700";
  const auto cutPong = [&](int sendFailures) {
    SiPInjectShort(SI_P_SENDMSG, 6);  // its length and "NI" go out, the rest waits
    SiPInjectErrno(SI_P_SEND, EAGAIN, sendFailures);
    EXPECT_EQ(Do("send 000000084e495f50494e4700"), "SENT");
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &read), NIEPING);  // answered, rest kept
  };
  // A read that finds nothing to read still sends the rest.
  cutPong(1);
  SiPInjectClear();
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 0, &read), NIETIMEOUT);
  EXPECT_EQ(Do("recvmsg"), pong);
  // The socket still refuses the rest when the next ping comes: its answer
  // waits behind it, and a read later sends both.
  cutPong(1000);
  ASSERT_EQ(Do("send 000000084e495f50494e4700"), "SENT");
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &read), NIEPING);
  SiPInjectClear();
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 0, &read), NIETIMEOUT);
  EXPECT_EQ(Do("recvmsg"), pong);
  EXPECT_EQ(Do("recvmsg"), pong);
  EXPECT_EQ(h_->con.mOwnMsg, nullptr);
  // Behind them the caller's message, whole.
  ASSERT_EQ(NiWrite(hdl_, "abc", 3, 5000, &sent), 0) << Detail();
  EXPECT_EQ(Do("recvmsg"), "MSG 3 616263");

  // A peer that will read nothing more: the rest can never leave, and a
  // read waits for its data alone rather than waking for the writable
  // socket again and again.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NITAB *p = nitest::ConnectedHandle(sv[0], SI_AF_UNIX);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
  ASSERT_EQ(write(sv[1], "\0\0\0\x08NI_PING", 12), 12);
  SiPInjectShort(SI_P_SENDMSG, 6);
  SiPInjectErrno(SI_P_SEND, EAGAIN);
  ASSERT_EQ(NiRead(p->mHdl, buf, sizeof buf, 5000, &read), NIEPING);
  SiPInjectClear();
  ASSERT_NE(p->con.mOwnMsg, nullptr);
  ASSERT_EQ(shutdown(sv[1], SHUT_RD), 0);
  SiPCountStart();
  EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 200, &read), NIETIMEOUT);
  EXPECT_LE(SiPCount(SI_P_POLL), 2u);
  SiPCountStop();
  EXPECT_EQ(NiWrite(p->mHdl, "abc", 3, 0, &sent), NIECONN_BROKEN);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  close(sv[1]);
}

// A peer that sends pings and reads nothing: the answers kept for it stay
// bounded, and the reads tell which were kept. Every read that reports the
// ping answered (NIEPING) has its pong reach the peer, whole and in order,
// one whose answer no longer fits is reported as not sent (NIETIMEOUT),
// and the caller's next message follows the last pong, whole.
TEST_F(NiFrame, PingFloodOfAPeerThatNeverReadsKeepsAnswersBoundedAndWhole) {
  int sv[2];
  size_t filled = 0;
  NITAB *p = FullPlainPair(sv, &filled);
  ASSERT_NE(p, nullptr);
  const int kPings = 6000;  // 72000 bytes of answers: more than may wait
  std::string pings;
  for (int i = 0; i < kPings; i++) pings.append("\0\0\0\x08NI_PING", 12);
  ASSERT_EQ(write(sv[1], pings.data(), pings.size()), static_cast<ssize_t>(pings.size()));
  ZOR_RAW buf[64];
  unsigned read = 0, sent = 0;
  int answered = 0, refused = 0;
  for (int i = 0; i < kPings; i++) {
    const int rc = NiRead(p->mHdl, buf, sizeof buf, 0, &read);
    ASSERT_TRUE(rc == NIEPING || rc == NIETIMEOUT) << rc;
    (rc == NIEPING ? answered : refused)++;
    ASSERT_LE(p->con.mOwnMsgLen, 64u * 1024u);
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);
  // The peer reads at last: the filling, every kept pong, then the
  // caller's message.
  std::vector<char> got(filled);
  ASSERT_EQ(recv(sv[1], got.data(), filled, MSG_WAITALL), static_cast<ssize_t>(filled));
  ASSERT_EQ(NiWrite(p->mHdl, "abc", 3, 5000, &sent), 0) << Detail();
  const std::string pong("\0\0\0\x08NI_PONG", 12);
  for (int i = 0; i < answered; i++) {
    char frame[12];
    ASSERT_EQ(recv(sv[1], frame, sizeof frame, MSG_WAITALL), 12);
    ASSERT_EQ(std::string(frame, 12), pong) << "answer " << i;
  }
  char msg[7];
  ASSERT_EQ(recv(sv[1], msg, sizeof msg, MSG_WAITALL), 7);
  EXPECT_EQ(std::string(msg, 7), std::string("\0\0\0\x03"
                                             "abc",
                                             7));
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  close(sv[1]);
}

// An answer of which the socket took nothing at the moment is still owed:
// dropped, it would leave the peer's keep-alive or version request without
// an answer on a healthy connection. A blocking handle's send that must not
// wait meets this whenever the socket's room is short for a moment.
TEST_F(NiFrame, AnswerTheSocketTookNothingOfIsOwedNotDropped) {
  ZOR_RAW buf[64];
  unsigned read = 0;
  const struct {
    const char *request, *answerStart;
  } requests[] = {
      {"000000084e495f50494e4700", "MSG 8 4e495f504f4e4700"},
      // A version request: the answer is a control message of opcode 2.
      {"00000018"
       "4e495f525445525200"
       "2801"
       "00000000000000000000000000",
       "MSG 24 4e495f5254455252"},
  };
  for (const int blocking : {0, 1}) {
    for (const auto &q : requests) {
      SCOPED_TRACE(std::string(blocking ? "blocking, " : "non-blocking, ") + q.request);
      ASSERT_EQ(NiIBlockMode(h_, blocking, 0), 0);
      ASSERT_EQ(Do(std::string("send ") + q.request), "SENT");
      SiPInjectErrno(SI_P_SENDMSG, EAGAIN);
      const int rc = NiRead(hdl_, buf, sizeof buf, 5000, &read);
      SiPInjectClear();
      EXPECT_EQ(rc, NIEPING);
      EXPECT_NE(h_->con.mOwnMsg, nullptr) << "the answer was dropped";
      // The next read sends it whole.
      EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 0, &read), NIETIMEOUT);
      EXPECT_EQ(h_->con.mOwnMsg, nullptr);
      EXPECT_EQ(Do("recvmsg").rfind(q.answerStart, 0), 0u);
    }
  }
}

// A ping this side starts while an answer is still owed is not kept behind
// it: the call reports the time-out and the caller repeats it, and every
// repetition that reports success has put exactly one ping on the wire.
TEST_F(NiFrame, RequestBehindOwedAnswerGoesOutOncePerSuccess) {
  const struct {
    const char *name;
    std::function<int(NI_HDL, int)> ping;
  } calls[] = {
      {"NiCheck2",
       [](NI_HDL h, int timeout) {
         unsigned pending = 0;
         return NiCheck2(h, timeout, &pending);
       }},
      {"NiCheckEx", [](NI_HDL h, int timeout) { return NiCheckEx(h, timeout, 1, nullptr); }},
  };
  for (const auto &call : calls) {
    SCOPED_TRACE(call.name);
    int sv[2];
    size_t filled = 0;
    NITAB *p = FullPlainPair(sv, &filled);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(write(sv[1], "\0\0\0\x08NI_PING", 12), 12);
    ZOR_RAW buf[64];
    unsigned read = 0;
    ASSERT_EQ(NiRead(p->mHdl, buf, sizeof buf, 0, &read), NIEPING);
    ASSERT_NE(p->con.mOwnMsg, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(call.ping(p->mHdl, 10), NIETIMEOUT) << "try " << i;
    std::vector<char> got(filled);
    ASSERT_EQ(recv(sv[1], got.data(), filled, MSG_WAITALL), static_cast<ssize_t>(filled));
    int rc = NIETIMEOUT;
    for (int i = 0; i < 5 && rc == NIETIMEOUT; i++) rc = call.ping(p->mHdl, 1000);
    ASSERT_EQ(rc, 0);
    char frame[12];
    ASSERT_EQ(recv(sv[1], frame, sizeof frame, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(frame, 12), std::string("\0\0\0\x08NI_PONG", 12));
    ASSERT_EQ(recv(sv[1], frame, sizeof frame, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(frame, 12), std::string("\0\0\0\x08NI_PING", 12));
    EXPECT_EQ(recv(sv[1], frame, sizeof frame, MSG_DONTWAIT), -1) << "a ping went out twice";
    EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
    close(sv[1]);
  }
}

// A descriptor handed to the caller carries the caller's bytes alone: NI's
// own answer still owed goes out before the hand-out, and while it cannot
// the descriptor is refused (and the answer still goes out later).
TEST_F(NiFrame, DescriptorIsHandedOutOnlyWithNothingOfNIsOwnOwed) {
  const struct {
    const char *name;
    std::function<int(NI_HDL, int *)> take;
  } calls[] = {
      {"NiHdlToSock", [](NI_HDL h, int *sock) { return NiHdlToSock(h, sock); }},
      {"NiGetRawSocket", [](NI_HDL h, int *sock) { return NiGetRawSocket(h, sock); }},
      {"NiGetSiSocket",
       [](NI_HDL h, int *sock) {
         SI_SOCK s{};
         s.socketNo = NI_INVALID_SOCK;
         const int rc = NiGetSiSocket(h, &s);
         *sock = rc == 0 ? s.socketNo : NI_INVALID_SOCK;
         return rc;
       }},
  };
  for (const auto &call : calls) {
    SCOPED_TRACE(call.name);
    int sv[2];
    size_t filled = 0;
    NITAB *p = FullPlainPair(sv, &filled);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(write(sv[1], "\0\0\0\x08NI_PING", 12), 12);
    ZOR_RAW buf[64];
    unsigned read = 0;
    ASSERT_EQ(NiRead(p->mHdl, buf, sizeof buf, 0, &read), NIEPING);
    ASSERT_NE(p->con.mOwnMsg, nullptr);
    int sock = 7;
    EXPECT_EQ(call.take(p->mHdl, &sock), NIETIMEOUT) << "handed out with NI's answer owed";
    EXPECT_EQ(sock, NI_INVALID_SOCK);
    std::vector<char> got(filled);
    ASSERT_EQ(recv(sv[1], got.data(), filled, MSG_WAITALL), static_cast<ssize_t>(filled));
    ASSERT_EQ(call.take(p->mHdl, &sock), 0);
    EXPECT_EQ(sock, sv[0]);
    EXPECT_EQ(p->con.mOwnMsg, nullptr);
    // The answer is out whole, and the caller's bytes follow it directly.
    ASSERT_EQ(write(sock, "raw", 3), 3);
    const timeval bound{5, 0};  // a fault shows as a short read, not a hang
    ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    char frame[15];
    ASSERT_EQ(recv(sv[1], frame, sizeof frame, MSG_WAITALL), 15);
    EXPECT_EQ(std::string(frame, 15), std::string("\0\0\0\x08NI_PONG\0raw", 15));
    EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
    close(sv[1]);
  }
}

// A caller that only waits for input still gets NI's owed answer out once
// the socket takes it: the peer waiting for its pong does not stall.
TEST_F(NiFrame, WaitForInputSendsOwedAnswer) {
  int sv[2];
  size_t filled = 0;
  NITAB *p = FullPlainPair(sv, &filled);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(write(sv[1], "\0\0\0\x08NI_PING", 12), 12);
  ZOR_RAW buf[64];
  unsigned read = 0;
  ASSERT_EQ(NiRead(p->mHdl, buf, sizeof buf, 0, &read), NIEPING);
  ASSERT_NE(p->con.mOwnMsg, nullptr);
  // The peer takes its buffer and then waits for its pong, sending nothing.
  std::vector<char> got(filled);
  ASSERT_EQ(recv(sv[1], got.data(), filled, MSG_WAITALL), static_cast<ssize_t>(filled));
  EXPECT_EQ(NiPeek(p->mHdl, 300), NIETIMEOUT);  // nothing to read meanwhile
  EXPECT_EQ(p->con.mOwnMsg, nullptr) << "the wait left the answer owed";
  char frame[12];
  EXPECT_EQ(recv(sv[1], frame, sizeof frame, MSG_DONTWAIT), 12);
  EXPECT_EQ(std::string(frame, 12), std::string("\0\0\0\x08NI_PONG", 12));
  // Input arriving ends the wait as before.
  ASSERT_EQ(write(sv[1], "\0\0\0\x01x", 5), 5);
  EXPECT_EQ(NiPeek(p->mHdl, 1000), 0);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  close(sv[1]);
}

TEST_F(NiFrame, PeriodicCheckCountsAnswers) {
  unsigned pending = 9;
  ASSERT_EQ(NiCheck2(hdl_, -1, &pending), 0);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(Do("recvmsg"), "MSG 8 4e495f50494e4700");
  EXPECT_EQ(NiCheck2(hdl_, -1, &pending), NIENO_ANSWER);
  ZOR_RAW buf[16];
  unsigned read = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Do("send 000000084e495f504f4e4700"), "SENT");
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEPING);
  }
  EXPECT_EQ(NiCheck2(hdl_, -1, &pending), 0);
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(NiCheck2(hdl_, -1, &pending), 0);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(NiCheck2(hdl_, -1, &pending), 0);  // a new ping
  EXPECT_EQ(Do("recvmsg"), "MSG 8 4e495f50494e4700");
  EXPECT_EQ(NiCheck2Cancel(hdl_), 0);
  // A single check waiting for its answer does not mix with the periodic
  // one, nor does a status the check never sets: the refusal is recorded
  // under the step's name and shown as an error line of the public call.
  ASSERT_EQ(NiCheckEx(hdl_, -1, 1, nullptr), 0);
  const std::string h = std::to_string(hdl_);
  const struct {
    unsigned char state;
    bool cancel;
    std::string detail, line;
  } refusals[] = {
      {1, false, "NiICheck2: mixed usage of hdl " + h + " with NiCheck()",
       "NiCheck2: mixed usage of hdl " + h + " with NiCheck()"},
      {1, true, "NiICheck2Cancel: mixed usage of hdl " + h + " with NiCheck()",
       "NiCheck2Cancel: mixed usage of hdl " + h + " with NiCheck()"},
      {7, false, "NiICheck2: hdl " + h + " in illegal status 7",
       "NiCheck2: hdl " + h + " in illegal status 7"},
      {7, true, "NiICheck2Cancel: hdl " + h + " in illegal status 7",
       "NiCheck2Cancel: hdl " + h + " in illegal status 7"},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.line);
    h_->con.mCheckState = r.state;
    nitest::TraceCapture trace(1);
    EXPECT_EQ(r.cancel ? NiCheck2Cancel(hdl_) : NiCheck2(hdl_, -1, &pending), NIEINVAL);
    EXPECT_TRUE(trace.Has("*** ERROR => " + r.line)) << trace.Text();
    EXPECT_EQ(Detail(), r.detail);
    EXPECT_EQ(h_->con.mCheckState, r.state);
  }
  // The single check's answer still comes, behind the answer to the
  // cancelled periodic ping: that one closes no check (a late answer was
  // once taken as the answer of the next check's ping).
  h_->con.mCheckState = 1;
  for (const unsigned char state : {1, 0}) {
    ASSERT_EQ(Do("send 000000084e495f504f4e4700"), "SENT");
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEPING);
    EXPECT_EQ(h_->con.mCheckState, state);
  }
  EXPECT_EQ(NiCheck2(hdl_, -1, &pending), 0);
}

TEST_F(NiFrame, VersionRequestAndReply) {
  ZOR_RAW buf[64];
  unsigned read = 0;
  ASSERT_EQ(Do("ctl 1 -13"), "SENT");
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), NIEPING);
  const std::string reply = Do("recvmsg");
  ASSERT_EQ(reply.substr(0, 7), "MSG 24 ") << reply;
  // eyecatcher, version 40, opcode 2, NIEVERSION, L 0, "*ERR"
  EXPECT_EQ(reply.substr(7),
            "4e495f525445525200"
            "28"
            "02"
            "00"
            "fffffff3"
            "00000000"
            "2a455252");

  unsigned char version = 0;
  ASSERT_EQ(Do("ctl 2 -13"), "SENT");  // the reply is already waiting
  ASSERT_EQ(NiGetPeerVersion(hdl_, 5000, &version), 0);
  EXPECT_EQ(version, 40);
  EXPECT_EQ(Do("recvmsg").substr(0, 7 + 22),
            "MSG 24 4e495f525445525200"
            "28"
            "01");
  ASSERT_EQ(Do("send 000000020102"), "SENT");
  EXPECT_EQ(NiGetPeerVersion(hdl_, 5000, &version), NIEINTERN);
  EXPECT_EQ(Detail(),
            "NiGetPeerVersion: wrong data length received (2; hdl " + std::to_string(hdl_) + ")");
}

// A peer's error message: its information becomes this thread's and its
// code NiRead's, unless the code would read as a local condition.
TEST_F(NiFrame, PeerErrorBecomesTheReadersError) {
  NI_ERR_SET(NIEROUT_CONN_REFUSED, cU("router: route refused"));
  ZOR_RAW block[1024];
  unsigned len = 0;
  ASSERT_EQ(ErrCpIntToNet(block, &len, sizeof block), ERR_OK);
  ErrClear();
  const std::string hex = Hex(block, len);
  struct Case {
    int peerRc;
    int expected;
  } cases[] = {{NIEROUT_CONN_REFUSED, NIEROUT_CONN_REFUSED},
               {NIECONN_BROKEN, NIECONN_BROKEN},
               {0, NIEINTERN},
               {5, NIEINTERN},
               {NIETIMEOUT, NIEINTERN},
               {NIETOO_SMALL, NIEINTERN},
               {NIEPING, NIEINTERN},
               {NIEOPCODE, NIEINTERN}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.peerRc);
    ErrClear();
    ASSERT_EQ(Do("ctl 0 " + std::to_string(c.peerRc) + " " + hex), "SENT");
    ZOR_RAW buf[2048];
    unsigned read = 9;
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), c.expected);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(Detail(), "router: route refused");
  }
  // An error block longer than the message is user data.
  ASSERT_EQ(Do("send 00000018 4e495f525445525200 28 00 00 fffffff3 00000100 2a455252"), "SENT");
  ZOR_RAW buf[64];
  unsigned read = 0;
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, -1, &read), 0);
  EXPECT_EQ(read, 24u);
}

}  // namespace
