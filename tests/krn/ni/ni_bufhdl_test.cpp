// Buffered handles against the Python framing peer: messages taken in
// pieces, the message-length limit, the output list with its queue limits
// and progress flag, the handshake counter, the stored error reported once,
// control messages on buffered handles, buffered listen and connect, and
// the cases where a message would be lost or overwritten.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

std::vector<ZOR_RAW> Pattern(unsigned n) {
  std::vector<ZOR_RAW> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = static_cast<ZOR_RAW>((31 * i + n) % 256);
  return v;
}

// A call on a handle whose peer stopped reading comes back within its
// bound; one that does not is freed by shutting the socket down, so the
// test fails instead of hanging. The milliseconds the call took.
template <class Call>
long Bounded(int fd, int boundMs, Call call) {
  const auto t0 = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::milliseconds(boundMs)) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited beyond " << boundMs << " ms";
    shutdown(fd, SHUT_RDWR);
  }
  done.get();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

NIBUFFER *Message(unsigned n) {
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufAlloc(&b, static_cast<int>(n), cU("test")), 0);
  auto p = Pattern(n);
  if (n) memcpy(b->mpData, p.data(), n);
  b->mDataLen = n;
  return b;
}

class NiBufHdl : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    if (HasFatalFailure()) return;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    peer_ = std::make_unique<nitest::Peer>(std::vector<std::string>{std::to_string(fds[1])},
                                           nitest::PeerScript("ni_frame_peer.py"));
    close(fds[1]);
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, nullptr), 0);
    p->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    NiISetStat(p, NI_CONNECTED, cU("test"));
    ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);  // as every connected handle
    ASSERT_EQ(NiBufIHdlInit(p), 0);
    h_ = p;
    hdl_ = p->mHdl;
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
  NI_XHDL *X() { return h_->mXHdl; }
  int Set(uint8_t param, uint8_t type, uint32_t v) {
    NI_PARAM_DATA d{};
    d.param = param;
    d.datatype = type;
    if (type == NI_DT_RAW)
      d.value.raw_val = static_cast<unsigned char>(v);
    else
      d.value.uint_val = v;
    unsigned char handled = 0;
    return h_->mXHdlOps->setHdlParam(h_, X(), &d, &handled);
  }
  int Get(uint8_t param) {
    NI_PARAM_DATA d{};
    d.param = param;
    unsigned char handled = 0;
    EXPECT_EQ(h_->mXHdlOps->getHdlParam(h_, X(), &d, &handled), 0);
    return d.datatype == NI_DT_RAW ? d.value.raw_val : static_cast<int>(d.value.uint_val);
  }
  // Our side's send buffer as small as the system allows, so that the
  // socket fills while the peer does not read.
  void SmallSendBuffer() {
    int v = 4096;
    setsockopt(h_->con.mSocket.socketNo, SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
    ASSERT_EQ(Do("rcvbuf 4096"), "OK");
  }
  std::unique_ptr<nitest::Peer> peer_;
  NITAB *h_ = nullptr;
  NI_HDL hdl_ = -1;
};

TEST_F(NiBufHdl, MessageTakenInPieces) {
  ASSERT_EQ(Do("sendmsg 25"), "SENT");
  const auto expect = Pattern(25);
  ZOR_RAW buf[10];
  unsigned r = 0;
  std::vector<ZOR_RAW> got;
  for (int rc : {NIETOO_SMALL, NIETOO_SMALL, 0}) {
    EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &r), rc);
    got.insert(got.end(), buf, buf + r);
  }
  EXPECT_EQ(got, expect);
  // An empty message is a whole packet too.
  ASSERT_EQ(Do("sendmsg 0"), "SENT");
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufReceive(hdl_, &b, 5000), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mDataLen, 0u);
  NiBufFree(&b);
  EXPECT_EQ(NiBufReceive(hdl_, &b, 0), NIETIMEOUT);
  EXPECT_EQ(b, nullptr);
}

// Raw calls move bytes as they are on a buffered handle too, while its
// layer holds no data of their direction; with data queued they are
// refused and leave the queue as it was.
TEST_F(NiBufHdl, RawCallsMoveBytesAsTheyAreUnlessDataAreQueued) {
  unsigned n = 0;
  ASSERT_EQ(NiRawWrite(hdl_, "abc", 3, 5000, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(Do("recvraw 3"), "RAW 616263");  // no length in front
  ASSERT_EQ(Do("send 78797a"), "SENT");
  ZOR_RAW buf[32];
  ASSERT_EQ(NiRawRead(hdl_, buf, sizeof buf, 5000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "xyz");

  // A message waits in the slot: raw input would overtake it.
  ASSERT_EQ(Do("sendmsg 25"), "SENT");
  ASSERT_EQ(NiPeek(hdl_, 5000), 0);
  ASSERT_EQ(Do("send 71"), "SENT");
  EXPECT_EQ(NiRawRead(hdl_, buf, sizeof buf, 5000, &n), NIEINVAL);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Detail(),
            "NiRawRead: hdl " + std::to_string(hdl_) + " holds buffered data; no raw read");
  ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &n), 0);
  EXPECT_EQ(std::vector<ZOR_RAW>(buf, buf + n), Pattern(25));
  ASSERT_EQ(NiRawRead(hdl_, buf, sizeof buf, 5000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "q");

  // Messages queued behind a full socket: raw bytes would land inside them.
  SmallSendBuffer();
  NIBUFFER *b = Message(200000);
  ASSERT_EQ(NiBufSend(hdl_, &b, 0), 0);
  ASSERT_NE(X()->mpOutQueue, nullptr);
  const NIBUFFER *queued = X()->mpOutQueue;
  EXPECT_EQ(NiRawWrite(hdl_, "abc", 3, 5000, &n), NIEINVAL);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Detail(),
            "NiRawWrite: hdl " + std::to_string(hdl_) + " holds buffered data; no raw write");
  EXPECT_EQ(X()->mpOutQueue, queued);
  peer_->Send("recvmsg");
  for (int tries = 0; X()->mpOutQueue != nullptr && tries < 200; ++tries)
    h_->mXHdlOps->check(h_, X(), 100, nullptr, NI_WRITE);
  EXPECT_EQ(peer_->Line(), "MSG 200000 ok");
}

// A framed read that found nothing holds no data: raw reads go on. So does
// a raw write cut by its time-out: its rest and later raw writes go out.
TEST_F(NiBufHdl, RawCallsAfterAnEmptyFramedReadAndACutRawWrite) {
  struct Find {
    int (*call)(NI_HDL);
    const char *hex, *raw;  // a raw byte sent afterwards
  };
  const Find finds[] = {
      {[](NI_HDL h) { return NiPeek(h, 0); }, "61", "a"},
      {[](NI_HDL h) {
         ZOR_RAW b[8];
         unsigned r = 0;
         return NiRead(h, b, sizeof b, 0, &r);
       },
       "62", "b"},
      {[](NI_HDL h) {
         NIBUFFER *b = nullptr;
         return NiBufReceive(h, &b, 0);
       },
       "63", "c"},
  };
  ZOR_RAW buf[32];
  unsigned n = 0;
  for (const Find &f : finds) {
    SCOPED_TRACE(f.raw);
    ASSERT_EQ(f.call(hdl_), NIETIMEOUT);
    ASSERT_EQ(Do(std::string("send ") + f.hex), "SENT");
    ASSERT_EQ(NiRawRead(hdl_, buf, sizeof buf, 5000, &n), 0) << Detail();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), f.raw);
  }
  // Part of a header is the layer's: raw reads wait until the message is
  // taken, and the layer reads framed messages again.
  ASSERT_EQ(Do("send 0000"), "SENT");
  ASSERT_EQ(NiPeek(hdl_, 0), NIETIMEOUT);
  EXPECT_EQ(NiRawRead(hdl_, buf, sizeof buf, 0, &n), NIEINVAL);
  ASSERT_EQ(Do("send 000171"), "SENT");
  ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "q");

  SmallSendBuffer();
  const std::vector<ZOR_RAW> out = Pattern(400000);
  ASSERT_EQ(NiRawWrite(hdl_, out.data(), static_cast<int>(out.size()), 0, &n), NIETIMEOUT);
  ASSERT_LT(n, out.size());
  unsigned done = n;
  peer_->Send("drain 400000");
  for (int tries = 0; done < out.size() && tries < 500; ++tries) {
    const int rc =
        NiRawWrite(hdl_, out.data() + done, static_cast<int>(out.size() - done), 100, &n);
    ASSERT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc << " " << Detail();
    done += n;
  }
  EXPECT_EQ(done, out.size());
  EXPECT_EQ(peer_->Line(), "DRAINED");
  ASSERT_EQ(NiRawWrite(hdl_, "abc", 3, 5000, &n), 0) << Detail();
  EXPECT_EQ(Do("recvraw 3"), "RAW 616263");
}

// The rest of a cut raw write on a buffered handle: the layer neither
// answers a ping behind the caller's raw bytes (an answer of the rest's
// length would go out without its header) nor takes a framed message
// until the raw write is finished.
TEST_F(NiBufHdl, NothingFramedGoesOutWhileARawRestIsOwed) {
  unsigned n = 0;
  SiPInjectErrno(SI_P_SEND, EAGAIN);
  ASSERT_EQ(NiRawWrite(hdl_, "01234567", 8, 0, &n), NIETIMEOUT);
  ASSERT_EQ(Do("send 000000084e495f50494e4700"), "SENT");
  ZOR_RAW buf[32];
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 100, &n), NIETIMEOUT) << Detail();  // taken
  EXPECT_EQ(NiWrite(hdl_, "abcdefgh", 8, 0, &n), NIEINVAL);
  EXPECT_EQ(Detail(),
            "NiIWrite: hdl " + std::to_string(hdl_) + " has 8 bytes of a raw write pending");
  EXPECT_EQ(X()->mpOutQueue, nullptr);
  ASSERT_EQ(NiRawWrite(hdl_, "01234567", 8, 5000, &n), 0) << Detail();
  ASSERT_EQ(NiWrite(hdl_, "ab", 2, 5000, &n), 0) << Detail();
  EXPECT_EQ(Do("recvraw 14"),
            "RAW 3031323334353637"
            "00000002"
            "6162");
}

// A write on a handle set blocking keeps its time-out while the peer does
// not read: it comes back with the rest queued, and so does a read with
// time-out 0 that finds the queue still blocked. The message arrives whole.
TEST_F(NiBufHdl, BlockingHandleKeepsTheTimeOutOfAWrite) {
  SmallSendBuffer();
  ASSERT_EQ(NiHdlSetBlockmode(hdl_, 1), 0);
  const std::vector<ZOR_RAW> out = Pattern(1 << 20);
  unsigned n = 0;
  int rc = -1;
  long took = Bounded(h_->con.mSocket.socketNo, 5000, [&] {
    rc = NiWrite(hdl_, out.data(), static_cast<int>(out.size()), 10, &n);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, out.size());
  EXPECT_LT(took, 2000);
  ASSERT_NE(X()->mpOutQueue, nullptr);
  ZOR_RAW buf[8];
  took =
      Bounded(h_->con.mSocket.socketNo, 5000, [&] { rc = NiRead(hdl_, buf, sizeof buf, 0, &n); });
  EXPECT_EQ(rc, NIETIMEOUT);
  EXPECT_LT(took, 2000);
  peer_->Send("recvmsg");
  for (int tries = 0; X()->mpOutQueue != nullptr && tries < 200; ++tries)
    ASSERT_TRUE(NiWriteOK(hdl_, 100) == 0 || X()->mpOutQueue != nullptr);
  EXPECT_EQ(peer_->Line(), "MSG 1048576 ok");
}

// Buffering is not switched off while the layer holds data: the half-sent
// message would be lost and the plain handle left inside it, and so would
// a received message. Once the data are out (or taken) the switch goes,
// and the plain handle, and the buffered one again, send whole messages.
TEST_F(NiBufHdl, BufferingStaysOnWhileItHoldsData) {
  SmallSendBuffer();
  const std::vector<ZOR_RAW> out = Pattern(1 << 20);
  unsigned n = 0;
  ASSERT_EQ(NiWrite(hdl_, out.data(), static_cast<int>(out.size()), 0, &n), 0);
  ASSERT_NE(X()->mpOutQueue, nullptr);
  const std::string refused = "NiBufISetHdlParam: hdl " + std::to_string(hdl_) +
                              " holds buffered data (%s); bufstat stays on";
  auto refusal = [&](const char *dirs) {
    std::string t = refused;
    return t.replace(t.find("%s"), 2, dirs);
  };
  const unsigned char off = NI_BUFSTAT_OFF, on = NI_BUFSTAT_ON;
  EXPECT_EQ(NiSetHdlParam(hdl_, NIHP_BUFSTAT, &off), NIEINVAL);
  EXPECT_EQ(Detail(), refusal("-w"));
  ASSERT_NE(h_->mXHdl, nullptr);
  ASSERT_NE(X()->mpOutQueue, nullptr);
  peer_->Send("recvmsg");
  for (int tries = 0; X()->mpOutQueue != nullptr && tries < 200; ++tries) NiWriteOK(hdl_, 100);
  EXPECT_EQ(peer_->Line(), "MSG 1048576 ok");

  // A received message waits in the slot.
  ASSERT_EQ(Do("sendmsg 25"), "SENT");
  ASSERT_EQ(NiPeek(hdl_, 5000), 0);
  EXPECT_EQ(NiSetHdlParam(hdl_, NIHP_BUFSTAT, &off), NIEINVAL);
  EXPECT_EQ(Detail(), refusal("r-"));
  ZOR_RAW buf[32];
  ASSERT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &n), 0);
  EXPECT_EQ(std::vector<ZOR_RAW>(buf, buf + n), Pattern(25));

  ASSERT_EQ(NiSetHdlParam(hdl_, NIHP_BUFSTAT, &off), 0) << Detail();
  ASSERT_EQ(h_->mXHdl, nullptr);
  peer_->Send("recvmsg");
  ASSERT_EQ(NiWrite(hdl_, "hello", 5, 5000, &n), 0) << Detail();
  EXPECT_EQ(peer_->Line(), "MSG 5 68656c6c6f");
  ASSERT_EQ(NiSetHdlParam(hdl_, NIHP_BUFSTAT, &on), 0);
  ASSERT_NE(h_->mXHdl, nullptr);
  peer_->Send("recvmsg");
  ASSERT_EQ(NiWrite(hdl_, "abc", 3, 5000, &n), 0) << Detail();
  EXPECT_EQ(peer_->Line(), "MSG 3 616263");
}

TEST_F(NiBufHdl, MessageLengthLimit) {
  ASSERT_EQ(Set(NIHP_MAX_MSGLEN, NI_DT_UINT, 100), 0);
  EXPECT_EQ(Get(NIHP_MAX_MSGLEN), 100);
  ASSERT_EQ(Do("sendmsg 100"), "SENT");
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufReceive(hdl_, &b, 5000), 0);
  EXPECT_EQ(b->mDataLen, 100u);
  NiBufFree(&b);
  TraceCapture trace(1);
  ASSERT_EQ(Do("sendmsg 101"), "SENT");
  EXPECT_EQ(NiBufReceive(hdl_, &b, 5000), NIETOO_BIG);
  EXPECT_EQ(Detail(), "NiBufIIn: message length 101 exceeds max (100)");
  EXPECT_TRUE(trace.Has("invalid data (len=101;0x65;max=100;")) << trace.Text();
  EXPECT_EQ(Set(NIHP_MAX_MSGLEN, NI_DT_RAW, 1), NIEINVAL);
}

// A user allocation function decides the receive buffers; one that gives
// too little makes the read fail and the buffer goes back.
int g_smallAllocs = 0;
int SmallAlloc(NIBUFFER **pp, unsigned, const ZOR_UC *) {
  ++g_smallAllocs;
  return NiBufAlloc(pp, 3, cU("small"));
}

TEST_F(NiBufHdl, AllocationFunctionOfTheHandle) {
  g_smallAllocs = 0;
  const uint32_t heap = NiBufIHeapSize();
  NI_PARAM_DATA d{};
  d.param = NIHP_ALLOC_FUNC;
  d.datatype = NI_DT_ALLOCFUNC;
  d.value.allocfunc_val = SmallAlloc;
  unsigned char handled = 0;
  ASSERT_EQ(NiBufISetHdlParam(h_, X(), &d, &handled), 0);
  ASSERT_EQ(Do("sendmsg 10"), "SENT");
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(hdl_, &b, 5000), NIETOO_BIG);
  EXPECT_EQ(g_smallAllocs, 1);
  EXPECT_EQ(NiBufIHeapSize(), heap);
}

// With room for 10 queued messages and a warning at 2 free places, the
// eighth queued message warns and the eleventh is refused; the peer then
// receives them all, whole and in order, with the progress flag following.
TEST_F(NiBufHdl, OutputQueueLimitsAndOrder) {
  SmallSendBuffer();
  ASSERT_EQ(Set(NIHP_MAX_QUEUE, NI_DT_UINT, 10), 0);
  ASSERT_EQ(Set(NIHP_WARN_QUEUE, NI_DT_UINT, 2), 0);
  EXPECT_EQ(Get(NIHP_CHECK_QUEUE), 0);
  const unsigned base = 200000;
  NIBUFFER *b = Message(base);
  ASSERT_EQ(NiBufSend(hdl_, &b, 0), 0);  // partly written; the rest waits
  EXPECT_EQ(b, nullptr);
  for (unsigned q = 1; q <= 11; ++q) {
    SCOPED_TRACE(q);
    b = Message(base + q);
    const int expected = q <= 7 ? 0 : q <= 10 ? NIEQUE_FULL : NIETIMEOUT;
    EXPECT_EQ(NiBufSend(hdl_, &b, 0), expected);
    if (expected == NIETIMEOUT) {
      EXPECT_NE(b, nullptr);  // refused: still the caller's
      NiBufFree(&b);
    } else {
      EXPECT_EQ(b, nullptr);
    }
  }
  EXPECT_EQ(NiBufIGetOutQueueLen(X()), 10u);
  ASSERT_EQ(Set(NIHP_CHECK_QUEUE, NI_DT_RAW, 0), 0);
  EXPECT_EQ(Get(NIHP_CHECK_QUEUE), 2);
  for (int i = 0; i <= 10; ++i) peer_->Send("recvmsg");
  int rc = NIETIMEOUT;
  for (int tries = 0; rc == NIETIMEOUT && tries < 2000; ++tries)
    rc = h_->mXHdlOps->check(h_, X(), 100, nullptr, NI_WRITE);
  EXPECT_EQ(rc, 0);
  for (unsigned q = 0; q <= 10; ++q)
    EXPECT_EQ(peer_->Line(), "MSG " + std::to_string(base + q) + " ok");
  EXPECT_EQ(Get(NIHP_CHECK_QUEUE), 0);
}

TEST_F(NiBufHdl, ProgressFlagAfterAReset) {
  SmallSendBuffer();
  ASSERT_EQ(Set(NIHP_MAX_QUEUE, NI_DT_UINT, 4), 0);
  NIBUFFER *b = Message(300000);
  ASSERT_EQ(NiBufSend(hdl_, &b, 0), 0);
  b = Message(10);
  ASSERT_EQ(NiBufSend(hdl_, &b, 0), 0);
  ASSERT_EQ(Set(NIHP_CHECK_QUEUE, NI_DT_RAW, 0), 0);
  EXPECT_EQ(Get(NIHP_CHECK_QUEUE), 2);
  // The peer takes more than the socket held, so the list must move.
  peer_->Send("recvraw 20000");
  for (int tries = 0; Get(NIHP_CHECK_QUEUE) == 2 && tries < 200; ++tries)
    EXPECT_EQ(h_->mXHdlOps->check(h_, X(), 100, nullptr, NI_WRITE), NIETIMEOUT);
  EXPECT_EQ(Get(NIHP_CHECK_QUEUE), 1);
  // Keep writing until the peer has had its bytes and says so.
  std::string got;
  for (int tries = 0; got.empty() && tries < 200; ++tries) {
    h_->mXHdlOps->check(h_, X(), 100, nullptr, NI_WRITE);
    got = peer_->Line(0);
  }
  EXPECT_EQ(got.substr(0, 4), "RAW ");
}

TEST_F(NiBufHdl, HandshakeKeepsFramingAndSavesTheTalkMode) {
  TraceCapture trace(2);
  EXPECT_EQ(NiBufISetHS(h_, X(), 0), NIEINTERN);
  ASSERT_EQ(NiBufISetHS(h_, X(), 1), 0);
  ASSERT_EQ(Set(NIHP_TALKMODE, NI_DT_RAW, NI_RAW_IO), 0);
  EXPECT_TRUE(trace.Has("set talkmode of hdl " + std::to_string(hdl_) + " to RAW_IO (saved)"));
  // A keep-alive answer during the handshake still travels framed.
  EXPECT_EQ(NiICheck(h_, 1000, 0, nullptr), 0);
  EXPECT_EQ(Do("recvmsg"), "MSG 8 4e495f504f4e4700");
  ASSERT_EQ(NiBufISetHS(h_, X(), 0), 0);
  EXPECT_EQ(NiICheck(h_, 1000, 0, nullptr), NIEINVAL);  // raw talk mode: no keep-alive
  unsigned w = 0;
  ASSERT_EQ(NiWrite(hdl_, "abc", 3, 1000, &w), 0);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(Do("recvraw 3"), "RAW 616263");
  EXPECT_EQ(Get(NIHP_TALKMODE), NI_RAW_IO);
  EXPECT_EQ(Set(NIHP_TALKMODE, NI_DT_RAW, 3), NIEINVAL);
}

int g_userAllocs = 0;
int CountingAlloc(NIBUFFER **pp, unsigned size, const ZOR_UC *name) {
  ++g_userAllocs;
  return NiBufAlloc(pp, static_cast<int>(size), name);
}

// The saved error is copied into a buffer of NiBufAlloc's named "NIBUF"
// (never the handle's allocation function), the copy traced as every copy
// into a message buffer is.
TEST_F(NiBufHdl, StoredErrorIsReportedOnce) {
  NI_PARAM_DATA d{};
  d.param = NIHP_ALLOC_FUNC;
  d.datatype = NI_DT_ALLOCFUNC;
  d.value.allocfunc_val = CountingAlloc;
  unsigned char handled = 0;
  ASSERT_EQ(h_->mXHdlOps->setHdlParam(h_, X(), &d, &handled), 0);
  g_userAllocs = 0;
  NI_ERR_SET(NIECONN_BROKEN, cU("select: peer gone"));
  ZOR_UC *area = nullptr;
  unsigned units = 0;
  ASSERT_EQ(ErrGetAttr(&area, &units), ERR_OK);
  const std::string len = std::to_string(units * sizeof(ZOR_UC));
  {
    TraceCapture trace(3);
    EXPECT_EQ(NiBufISetError(h_, X(), NIECONN_BROKEN), NIECONN_BROKEN);
    EXPECT_TRUE(trace.Has("NiBufIAlloc: malloc NIBUF, to " + len + " bytes\n")) << trace.Text();
    EXPECT_TRUE(trace.Has("NiBufICopyTo: save data in NIBUF len=" + len + "\n")) << trace.Text();
  }
  EXPECT_EQ(g_userAllocs, 0);
  NI_ERR_SET(NIETIMEOUT, cU("later"));
  EXPECT_EQ(NiBufISetError(h_, X(), NIETIMEOUT), NIETIMEOUT);  // the older error stays
  ErrClear();
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(hdl_, &b, 0), NIECONN_BROKEN);
  EXPECT_EQ(Detail(), "select: peer gone");
  EXPECT_EQ(NiBufReceive(hdl_, &b, 0), NIEINTERN);
  EXPECT_EQ(Detail(), "NiBufICheckError: buffer of hdl " + std::to_string(hdl_) +
                          " in stat err without errinfo");
  b = Message(4);
  EXPECT_EQ(NiBufSend(hdl_, &b, 0), NIEINTERN);
  EXPECT_NE(b, nullptr);  // refused: still the caller's
  NiBufFree(&b);
}

// A copy into a message buffer is a line about the handle: level 2, or
// level 1 when the handle's trace is on; data that already lies in the
// buffer's space is a detail (level 3, or 2).
TEST_F(NiBufHdl, CopyIntoABufferTracesAtTheHandlesLevel) {
  const ZOR_RAW data[5] = {'h', 'e', 'l', 'l', 'o'};
  struct Row {
    int level;
    unsigned char traced;
    bool saved, adjusted;
  } rows[] = {{1, 0, false, false},
              {2, 0, true, false},
              {1, 1, true, false},
              {3, 0, true, true},
              {2, 1, true, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.level) + "/" + std::to_string(r.traced));
    h_->mTrace = r.traced;
    TraceCapture trc(r.level);
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufICopyTo(h_, X(), &b, data, 5), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(trc.Has("NiBufICopyTo: save data in NIBUF len=5\n"), r.saved) << trc.Text();
    ASSERT_EQ(NiBufICopyTo(h_, X(), &b, b->mpSpace + 1, 3), 0);
    EXPECT_EQ(trc.Has("NiBufICopyTo: Adjusting data in NIBUF len=3\n"), r.adjusted) << trc.Text();
    NiBufFree(&b);
  }
  h_->mTrace = 0;
}

// A close releases the whole output list, the ready segment and the user
// queue, counting the queue down buffer by buffer: a count that does not
// end at 0 means list and count disagreed, and the close says so.
TEST_F(NiBufHdl, CloseCountsTheUserQueueDown) {
  const uint32_t heap = NiBufIHeapSize();
  for (int drift : {0, 2, -1}) {
    SCOPED_TRACE(drift);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    NITAB *p = nitest::ConnectedHandle(sv[0], SI_AF_UNIX);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
    ASSERT_EQ(NiBufIHdlInit(p), 0);
    const NI_HDL hdl = p->mHdl;
    NI_PARAM_DATA d{};
    d.param = NIHP_MAX_QUEUE;
    d.datatype = NI_DT_UINT;
    d.value.uint_val = 8;
    unsigned char handled = 0;
    ASSERT_EQ(p->mXHdlOps->setHdlParam(p, p->mXHdl, &d, &handled), 0);
    // Nobody reads the other end: the first message stops part-way, the
    // next ones wait whole in the user queue.
    for (unsigned n : {1u << 20, 10u, 20u, 30u}) {
      NIBUFFER *b = Message(n);
      ASSERT_EQ(NiBufSend(hdl, &b, 0), 0);
    }
    ASSERT_NE(p->mXHdl->mpNextReady, nullptr);
    ASSERT_EQ(NiBufIGetOutQueueLen(p->mXHdl), 3u);
    p->mXHdl->mUserQueueLen += static_cast<uint32_t>(drift);
    {
      TraceCapture trace(2);
      ASSERT_EQ(NiCloseHandle(hdl), 0);
      const std::string text = trace.Text();
      EXPECT_NE(text.find("NiBufIClose: freed out-queue (hdl " + std::to_string(hdl)),
                std::string::npos)
          << text;
      const std::string line =
          "NiBufIClose: mUserQueueLen=" + std::to_string(drift) + " after freeing queue";
      if (drift == 0)
        EXPECT_EQ(text.find("mUserQueueLen="), std::string::npos) << text;
      else
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    close(sv[1]);
    EXPECT_EQ(NiBufIHeapSize(), heap);
  }
}

// The raw write asks for its count also on a buffered handle; the message
// write of a buffered handle goes without one.
TEST_F(NiBufHdl, WrittenCountOfTheWrites) {
  const ZOR_RAW data[3] = {1, 2, 3};
  ErrFree();
  EXPECT_EQ(NiRawWrite(hdl_, data, 3, 0, nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiRawWrite: parameter invalid (pWritten == NULL)");
  EXPECT_EQ(NiWrite(hdl_, data, 3, 0, nullptr), 0);
}

TEST_F(NiBufHdl, BufferingSwitchedOff) {
  EXPECT_EQ(Set(NIHP_BUFSTAT, NI_DT_RAW, NI_BUFSTAT_ON), NIEINVAL);
  {
    // The switch is traced once the extension is gone.
    nitest::TraceCapture trace(2);
    ASSERT_EQ(Set(NIHP_BUFSTAT, NI_DT_RAW, NI_BUFSTAT_OFF), 0);
    const std::string text = trace.Text();
    const size_t freed = text.find("NiBufIClose: freed out-queue");
    const size_t off = text.find("NiBufISetHdlParam: hdl " + std::to_string(hdl_) + ", bufstat 0");
    ASSERT_NE(off, std::string::npos) << text;
    EXPECT_LT(freed, off) << text;
  }
  EXPECT_EQ(h_->mXHdl, nullptr);
  ASSERT_EQ(Do("sendmsg 5"), "SENT");
  ZOR_RAW buf[8];
  unsigned r = 0;
  EXPECT_EQ(NiRead(hdl_, buf, sizeof buf, 5000, &r), 0);  // a plain handle now
  EXPECT_EQ(r, 5u);
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(hdl_, &b, 0), NIEINVAL);
}

TEST_F(NiBufHdl, ControlMessages) {
  // A version request is answered by the buffered layer.
  ASSERT_EQ(Do("ctl 1 -13"), "SENT");
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(hdl_, &b, 200), NIETIMEOUT);
  std::string reply = Do("recvmsg");
  EXPECT_EQ(reply.substr(0, 36), "MSG 24 4e495f525445525200280200fffff");
  // A ping is answered; in NI_ROUT_IO it is data for the user.
  ASSERT_EQ(Do("send 00000008 4e495f50494e4700"), "SENT");
  EXPECT_EQ(NiBufReceive(hdl_, &b, 200), NIETIMEOUT);
  EXPECT_EQ(Do("recvmsg"), "MSG 8 4e495f504f4e4700");
  ASSERT_EQ(Set(NIHP_TALKMODE, NI_DT_RAW, NI_ROUT_IO), 0);
  ASSERT_EQ(Do("send 00000008 4e495f50494e4700"), "SENT");
  ASSERT_EQ(NiBufReceive(hdl_, &b, 5000), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen),
            std::string("NI_PING\0", 8));
  NiBufFree(&b);
  ASSERT_EQ(Set(NIHP_TALKMODE, NI_DT_RAW, NI_MESG_IO), 0);
  // The answer to a check is reported once; the next read reads on.
  ASSERT_EQ(NiCheckEx(hdl_, 1000, 1, nullptr), 0);
  EXPECT_EQ(Do("recvmsg"), "MSG 8 4e495f50494e4700");
  ASSERT_EQ(Do("send 00000008 4e495f504f4e4700"), "SENT");
  EXPECT_EQ(NiBufReceive(hdl_, &b, 5000), NIEPING);
  ASSERT_EQ(Do("sendmsg 3"), "SENT");
  ASSERT_EQ(NiBufReceive(hdl_, &b, 5000), 0);
  EXPECT_EQ(b->mDataLen, 3u);
  NiBufFree(&b);
}

// A message completed while another waits in the slot waits behind it; a
// keep-alive answer never takes the place of a message.
TEST_F(NiBufHdl, NoMessageOverwrittenInTheSlot) {
  ASSERT_EQ(Do("sendmsg 7"), "SENT");
  ASSERT_EQ(Do("sendmsg 9"), "SENT");
  ASSERT_EQ(NiBufIIn(h_, X(), 5000), 0);
  ASSERT_EQ(NiBufIIn(h_, X(), 5000), 0);  // the slot is full now
  // A handshake finishing with a keep-alive answer while a message waits.
  h_->con.mCheckState = 1;
  ASSERT_EQ(NiBufISetHS(h_, X(), 1), 0);
  ASSERT_EQ(Do("send 00000008 4e495f504f4e4700"), "SENT");
  EXPECT_EQ(NiBufIEmptyOutQueue(h_, X(), 5000), NIETIMEOUT);
  ASSERT_EQ(NiBufISetHS(h_, X(), 0), 0);
  for (unsigned n : {7u, 9u}) {
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufReceive(hdl_, &b, 5000), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mDataLen, n);
    EXPECT_EQ(std::vector<ZOR_RAW>(b->mpData, b->mpData + b->mDataLen), Pattern(n));
    NiBufFree(&b);
  }
}

// The rest of a message the peer has begun to receive cannot be kept:
// the handle keeps the failure and writes nothing more on the connection.
int g_failAllocs = 0;
int FailingAlloc(NIBUFFER **, unsigned, const ZOR_UC *) {
  ++g_failAllocs;
  return NI_ERR_SET(NIEINTERN, cU("test: no memory"));
}

TEST_F(NiBufHdl, RestThatCannotBeKeptStoresAnError) {
  g_failAllocs = 0;
  SmallSendBuffer();
  NI_PARAM_DATA d{};
  d.param = NIHP_ALLOC_FUNC;
  d.datatype = NI_DT_ALLOCFUNC;
  d.value.allocfunc_val = FailingAlloc;
  unsigned char handled = 0;
  ASSERT_EQ(NiBufISetHdlParam(h_, X(), &d, &handled), 0);
  std::vector<ZOR_RAW> big = Pattern(300000);
  unsigned w = 9;
  EXPECT_EQ(NiWrite(hdl_, big.data(), static_cast<int>(big.size()), 0, &w), NIECONN_BROKEN);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(g_failAllocs, 1);
  const uint64_t out = h_->mOutBytes;
  EXPECT_EQ(NiWrite(hdl_, "x", 1, 0, &w), NIECONN_BROKEN);  // the stored error, once
  EXPECT_EQ(NiWrite(hdl_, "x", 1, 0, &w), NIEINTERN);
  EXPECT_EQ(h_->mOutBytes, out);
}

TEST_F(NiBufHdl, KeepAliveNeedsFraming) {
  ASSERT_EQ(Set(NIHP_TALKMODE, NI_DT_RAW, NI_RAW_IO), 0);
  EXPECT_EQ(NiBufIWriteUserMsg(h_, X(), NI_PING_MSG, 8, 0), NIEINVAL);
  EXPECT_EQ(Detail(), "NiBufIWriteUserMsg: invalid talkmode of hdl " + std::to_string(hdl_));
}

// A registered processor takes the opcodes nobody else knows, on buffered
// handles only; the hooks are set once in a process (a repetition of the
// test finds them set).
int g_opcode = -1;
std::string g_opData;
int OpcodeProcessor(NITAB *, NI_XHDL *, unsigned char opcode, int, const ZOR_RAW *pData,
                    unsigned length) {
  if (opcode != 77) return NIEINVAL;
  g_opcode = opcode;
  g_opData.assign(reinterpret_cast<const char *>(pData), length);
  return NIEOPCODE;
}

TEST_F(NiBufHdl, ForeignOpcodesGoToTheProcessor) {
  g_opcode = -1;
  g_opData.clear();
  if (NiBufIExtOpcodeFunc() == nullptr)
    ASSERT_EQ(NiBufISetExtFunc(nullptr, OpcodeProcessor, nullptr), 0);
  ASSERT_EQ(NiBufIExtOpcodeFunc(), OpcodeProcessor);
  EXPECT_EQ(NiBufISetExtFunc(nullptr, OpcodeProcessor, nullptr), NIECALL);
  EXPECT_EQ(Detail(), "NiBufISetExtFunc: external functions already set");
  // Opcode 77 with the error block "*ERR" (L 4) and the data "abc".
  ASSERT_EQ(
      Do("send 0000001f 4e495f525445525200 28 4d 00 fffffff3 00000004 2a455252 616263 00000000"),
      "SENT");
  NIBUFFER *b = nullptr;
  EXPECT_EQ(NiBufReceive(hdl_, &b, 200), NIETIMEOUT);
  EXPECT_EQ(g_opcode, 77);
  EXPECT_EQ(g_opData, "abc");
  // Any other unknown opcode is answered with NIEVERSION.
  ASSERT_EQ(Do("ctl 78 -13"), "SENT");
  EXPECT_EQ(NiBufReceive(hdl_, &b, 200), NIETIMEOUT);
  EXPECT_EQ(Do("recvmsg").rfind("MSG ", 0), 0u);  // the error message with our information
}

/* ------------------------------------------- buffered listen and connect */

class NiBufConn : public nitest::NiFixture {};

TEST_F(NiBufConn, ServerHandsOutBufferedHandles) {
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiBufServerHandleForPort(&port, &lis), 0);
  NI_HDL c = NI_INVALID_HDL, s = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), W(std::to_string(port)), 5000, &c), 0);
  ASSERT_EQ(NiAcceptEx(lis, 5000, &s, nullptr, nullptr), 0);
  EXPECT_NE(nitab[NiISlotOf(s)].mXHdl, nullptr);
  EXPECT_EQ(nitab[NiISlotOf(c)].mXHdl, nullptr);
  unsigned w = 0;
  ASSERT_EQ(NiWrite(c, "hello", 5, 5000, &w), 0);
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufReceive(s, &b, 5000), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen), "hello");
  // Back through the buffered side, the same buffer.
  ASSERT_EQ(NiBufSend(s, &b, 5000), 0);
  EXPECT_EQ(b, nullptr);
  ZOR_RAW buf[8];
  unsigned r = 0;
  ASSERT_EQ(NiRead(c, buf, sizeof buf, 5000, &r), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), r), "hello");
  EXPECT_EQ(NiCloseHandle(c), 0);
  EXPECT_EQ(NiCloseHandle(s), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

TEST_F(NiBufConn, PendingConnectCompletesOnFirstUse) {
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  NI_HDL c = NI_INVALID_HDL, s = NI_INVALID_HDL;
  const int rc =
      NiBufHandleForProto(cU("127.0.0.1"), W(std::to_string(port)), NI_PROTO_FAM_IPv4, 0, &c);
  ASSERT_TRUE(rc == NIECONN_PENDING || rc == 0) << rc;
  if (rc != NIECONN_PENDING) GTEST_SKIP() << "the system connected at once";
  ASSERT_NE(c, NI_INVALID_HDL);
  EXPECT_EQ(nitab[NiISlotOf(c)].mType, NI_CONN_WAIT);
  NIBUFFER *b = Message(6);
  ASSERT_EQ(NiBufSend(c, &b, 5000), 0);
  ASSERT_EQ(NiAcceptEx(lis, 5000, &s, nullptr, nullptr), 0);
  ZOR_RAW buf[8];
  unsigned r = 0;
  ASSERT_EQ(NiRead(s, buf, sizeof buf, 5000, &r), 0);
  EXPECT_EQ(r, 6u);
  EXPECT_EQ(NiBufCheckPendingConn(c, 0), 0);
  EXPECT_EQ(NiCloseHandle(c), 0);
  EXPECT_EQ(NiCloseHandle(s), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// A pending connect that fails takes the peer's host name out of the host
// cache, so that the next connect resolves it again instead of taking the
// same address; the caller still reads the connect's error information.
TEST_F(NiBufConn, FailedPendingConnectForgetsThePeersHost) {
  // A port nobody listens on: bound, never listening.
  const int hold = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(hold, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(hold, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(hold, reinterpret_cast<sockaddr *>(&a), &len), 0);
  // The name the system gives the loopback address, which is the name the
  // cache finds for the peer.
  char host[NI_MAXHOST];
  ASSERT_EQ(getnameinfo(reinterpret_cast<sockaddr *>(&a), len, host, sizeof host, nullptr, 0,
                        NI_NAMEREQD),
            0);
  ASSERT_EQ(NiIHSBufFlush(), 0);
  NI_HDL c = NI_INVALID_HDL;
  ASSERT_EQ(
      NiBufHandleForProto(W(host), W(std::to_string(ntohs(a.sin_port))), NI_PROTO_FAM_IPv4, 0, &c),
      NIECONN_PENDING);
  EXPECT_EQ(NiBufCheckPendingConn(c, 5000), NIECONN_REFUSED);
  EXPECT_EQ(nitest::Rc(), NIECONN_REFUSED);
  EXPECT_EQ(NiISetHostInvalid(W(host), nullptr), NIEHOST_UNKNOWN) << host << " is still cached";
  EXPECT_EQ(NiCloseHandle(c), 0);
  close(hold);
}

}  // namespace
