// A plain handle's reads and waits against the peer's control messages:
// a keep-alive or version request split anywhere, or met by a room too
// small, is answered and never handed out as data; data that only begins
// like one arrives whole; answers that the socket could not take leave
// while the caller waits in a select set or asks for the status.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using Bytes = std::vector<ZOR_RAW>;
using Clock = std::chrono::steady_clock;

Bytes Frame(const Bytes &body) {
  Bytes f(4 + body.size());
  const uint32_t n = static_cast<uint32_t>(body.size());
  f[0] = static_cast<ZOR_RAW>(n >> 24);
  f[1] = static_cast<ZOR_RAW>(n >> 16);
  f[2] = static_cast<ZOR_RAW>(n >> 8);
  f[3] = static_cast<ZOR_RAW>(n);
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

Bytes Text(const char *s, size_t n) { return Bytes(s, s + n); }

// The keep-alive: "NI_PING" and its zero byte.
Bytes Ping() { return Text("NI_PING", 8); }
// A version request of a peer of version 40: "NI_RTERR", 0, version 40,
// opcode 1, 0, the return code and a length 0, 4 bytes more (24 in all).
Bytes VersionRequest() {
  Bytes b(24, 0);
  memcpy(b.data(), "NI_RTERR", 8);
  b[9] = 40;
  b[10] = 1;
  return b;
}

// One connection: the peer's raw descriptor and NI's plain handle.
struct Pair {
  int peer = -1;
  NI_HDL hdl = NI_INVALID_HDL;
  NITAB *h = nullptr;
  explicit Pair(bool blocking) {
    int fds[2], family = 0;
    if (!nitest::MakeLink(nitest::Link::kPair, fds, &family)) return;
    peer = fds[1];
    h = nitest::ConnectedHandle(fds[0], family);
    if (h == nullptr) return;
    hdl = h->mHdl;
    EXPECT_EQ(NiHdlSetBlockmode(hdl, blocking ? 1 : 0), 0);
  }
  ~Pair() {
    if (hdl != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(hdl), 0);
    }
    if (peer >= 0) close(peer);
  }
  void Send(const ZOR_RAW *p, size_t n) const {
    ASSERT_EQ(send(peer, p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
  }
  // The next frame NI wrote, within 2 s; empty when none came.
  Bytes NextFrame() const {
    Bytes in;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      if (in.size() >= 4) {
        const uint32_t len =
            (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
        if (in.size() >= 4 + len) return Bytes(in.begin() + 4, in.begin() + 4 + len);
      }
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ZOR_RAW b[256];
      // One byte at a time: what follows the frame stays in the socket.
      const size_t want =
          in.size() < 4
              ? 4 - in.size()
              : std::min<size_t>(sizeof b, 4 +
                                               ((uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) |
                                                (uint32_t{in[2]} << 8) | in[3]) -
                                               in.size());
      const ssize_t n = recv(peer, b, want, 0);
      if (n <= 0) break;
      in.insert(in.end(), b, b + n);
    }
    return {};
  }
  bool Silent() const {
    ZOR_RAW b;
    return recv(peer, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
};

using NiCtlRead = nitest::NiFixture;

// A control message whole, or split at every byte of its frame, read with
// a room that takes it and with one of 3 bytes, on a blocking and a
// non-blocking handle: no call hands a byte of it out, the call that
// completes it answers NIEPING, the peer gets the answer, and a message
// behind it arrives intact. (The control step once saw only the bytes of
// the last call: the rest of a split ping came out as data with 0.)
TEST_F(NiCtlRead, ControlMessageSplitAnywhereIsAnsweredNeverData) {
  struct Ctl {
    const char *name;
    Bytes body;
  };
  const Ctl ctls[] = {{"ping", Ping()}, {"version request", VersionRequest()}};
  const Bytes after = Text("after", 5);
  for (const Ctl &ctl : ctls) {
    const Bytes frame = Frame(ctl.body);
    for (const bool blocking : {false, true}) {
      for (const unsigned room : {64u, 3u}) {
        for (size_t cut = 1; cut <= frame.size(); ++cut) {
          SCOPED_TRACE(std::string(ctl.name) + (blocking ? " blocking" : " non-blocking") +
                       ", room " + std::to_string(room) + ", first piece " + std::to_string(cut));
          Pair c(blocking);
          ASSERT_NE(c.h, nullptr);
          ZOR_RAW buf[64];
          unsigned n = 99;
          c.Send(frame.data(), cut);
          if (cut < frame.size()) {
            EXPECT_EQ(NiRead(c.hdl, buf, static_cast<int>(room), 0, &n), NIETIMEOUT);
            EXPECT_EQ(n, 0u) << "bytes of a control message handed out";
            c.Send(frame.data() + cut, frame.size() - cut);
          }
          n = 99;
          EXPECT_EQ(NiRead(c.hdl, buf, static_cast<int>(room), 2000, &n), NIEPING);
          EXPECT_EQ(n, 0u);
          const Bytes answer = c.NextFrame();
          if (ctl.body.size() == 8) {
            EXPECT_EQ(answer, Text("NI_PONG", 8)) << "the keep-alive's answer";
          } else {
            ASSERT_GE(answer.size(), 24u) << "the version request's answer";
            EXPECT_EQ(memcmp(answer.data(), "NI_RTERR", 9), 0);
            EXPECT_EQ(answer[10], 2) << "a version reply";
          }
          const Bytes next = Frame(after);
          c.Send(next.data(), next.size());
          Bytes got;
          int rc;
          do {
            n = 0;
            rc = NiRead(c.hdl, buf, static_cast<int>(room), 2000, &n);
            got.insert(got.end(), buf, buf + n);
          } while (rc == NIETOO_SMALL);
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(got, after);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Messages that only begin like a control message, or hold one behind
// their first bytes, split at every byte and read with a room that takes
// them and with one of 3 bytes: the caller gets every byte in order, and
// the peer gets no answer. (A 16-byte message read 8 bytes at a time once
// lost its second half as a keep-alive and made the layer answer it.)
TEST_F(NiCtlRead, DataThatLooksLikeControlArrivesWhole) {
  Bytes rterx = Text("NI_RTERX", 8);
  rterx.resize(30, 7);
  Bytes inner = Text("XXXXXXXX", 8);
  const Bytes ping = Ping();
  inner.insert(inner.end(), ping.begin(), ping.end());
  Bytes bad = VersionRequest();  // an error-information length past its end
  bad[19] = 200;
  const Bytes bodies[] = {Text("NI_PINGX", 8), Text("NI_PONG!", 8), rterx, inner, bad};
  for (const Bytes &body : bodies) {
    const Bytes frame = Frame(body);
    for (const unsigned room : {64u, 8u, 3u}) {
      for (size_t cut = 1; cut <= frame.size(); ++cut) {
        SCOPED_TRACE(std::string(body.begin(), body.begin() + 8) + ", room " +
                     std::to_string(room) + ", first piece " + std::to_string(cut));
        Pair c(false);
        ASSERT_NE(c.h, nullptr);
        ZOR_RAW buf[64];
        Bytes got;
        c.Send(frame.data(), cut);
        int rc = NIETIMEOUT;
        bool rest = cut == frame.size();
        for (int calls = 0; calls < 200; ++calls) {
          unsigned n = 99;
          rc = NiRead(c.hdl, buf, static_cast<int>(room), rest ? 2000 : 0, &n);
          ASSERT_TRUE(rc == 0 || rc == NIETIMEOUT || rc == NIETOO_SMALL) << rc;
          ASSERT_LE(n, room);
          got.insert(got.end(), buf, buf + n);
          if (rc == NIETOO_SMALL) EXPECT_EQ(n, room) << "NIETOO_SMALL with room left";
          if (rc == 0) break;
          if (rc == NIETIMEOUT && !rest) {
            c.Send(frame.data() + cut, frame.size() - cut);
            rest = true;
          }
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, body);
        EXPECT_TRUE(c.Silent()) << "the layer answered data";
        if (HasFailure()) return;
      }
    }
  }
}

// Data that the layer kept for its control step and hands out in pieces
// is ready for a peek and a select set although the socket is empty, and
// a raw read or a switch to buffering is refused meanwhile.
TEST_F(NiCtlRead, DataKeptForTheReaderIsReadyWithoutTheSocket) {
  Pair c(false);
  ASSERT_NE(c.h, nullptr);
  const Bytes frame = Frame(Text("NI_PINGX", 8));
  c.Send(frame.data(), 6);
  ZOR_RAW buf[8];
  unsigned n = 99;
  EXPECT_EQ(NiRead(c.hdl, buf, 3, 0, &n), NIETIMEOUT);
  EXPECT_EQ(n, 0u);
  c.Send(frame.data() + 6, frame.size() - 6);
  EXPECT_EQ(NiRead(c.hdl, buf, 3, 2000, &n), NIETOO_SMALL);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(NiReadPending(c.hdl), 5);
  EXPECT_EQ(NiRawRead(c.hdl, buf, 8, 0, &n), NIEINVAL);
  NI_PARAM_DATA d{};
  d.param = NIHP_BUFSTAT;
  d.datatype = NI_DT_RAW;
  d.value.raw_val = NI_BUFSTAT_ON;
  EXPECT_EQ(NiSetHdlParamEx(c.hdl, &d), NIEINVAL);
  EXPECT_EQ(NiPeek(c.hdl, 0), 0);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet(&set), 0);
  ASSERT_EQ(NiSelSet(set, c.hdl, NI_READ | NI_WRITE, nullptr), 0);
  const auto start = Clock::now();
  EXPECT_EQ(NiSelSelect(set, 5000), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  unsigned char rd = 0;
  EXPECT_EQ(NiSelNext(set, &rd, nullptr, nullptr, nullptr), c.hdl);
  EXPECT_EQ(rd, 1);
  NiSelDestroySet(&set);
  n = 0;
  EXPECT_EQ(NiRead(c.hdl, buf, 8, 0, &n), 0);
  EXPECT_EQ(Bytes(buf, buf + n), Text("PINGX", 5)) << "the rest behind NI_";
  EXPECT_TRUE(c.Silent());
}

// The beginning of a keep-alive kept in the handle while a second read
// waits for its rest, and data kept for the reader with its rest in the
// handle: another thread's close and an exit end the wait at once and
// free what was kept (the sanitizer trees check), and a descriptor handed
// out meanwhile leaves the message whole for the reads through the layer.
TEST_F(NiCtlRead, AKeptMessageMeetsACloseAnExitAndAHandOut) {
  enum Event { kClose, kExit, kHandOut };
  const struct {
    const char *name;
    Event event;
    bool waiting;  // a read waits for the rest when the event comes
  } rows[] = {
      {"close during the wait", kClose, true},      {"exit during the wait", kExit, true},
      {"hand-out during the wait", kHandOut, true}, {"close of kept data", kClose, false},
      {"exit with kept data", kExit, false},        {"hand-out of kept data", kHandOut, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    if (niIsInitialized.load() <= 0) ASSERT_EQ(NiInit(), 0);
    Pair c(false);
    ASSERT_NE(c.h, nullptr);
    const Bytes frame = Frame(r.waiting ? Ping() : Text("NI_PINGX", 8));
    ZOR_RAW buf[64];
    unsigned n = 99;
    if (r.waiting) {
      c.Send(frame.data(), 6);
      ASSERT_EQ(NiRead(c.hdl, buf, 64, 0, &n), NIETIMEOUT);
      ASSERT_EQ(NiIHeldIn(c.h), 2u);
    } else {
      c.Send(frame.data(), frame.size());
      ASSERT_EQ(NiRead(c.hdl, buf, 3, 2000, &n), NIETOO_SMALL);
      ASSERT_EQ(n, 3u);
    }
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    int rc = -1;
    unsigned got = 99;
    std::thread reader;
    if (r.waiting) {
      reader = std::thread([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        rc = NiRead(c.hdl, buf, 64, 20000, &got);
        done = true;
      });
      while (tid.load() == 0) std::this_thread::yield();
      ASSERT_TRUE(nitest::InSyscall(tid.load(), {SYS_poll, SYS_ppoll, SYS_recvfrom, SYS_recvmsg},
                                    true, done, std::chrono::seconds(20)));
    }
    const auto start = Clock::now();
    switch (r.event) {
      case kClose:
        EXPECT_EQ(NiCloseHandle(c.hdl), 0);
        c.hdl = NI_INVALID_HDL;
        break;
      case kExit:
        EXPECT_EQ(NiExit(), 0);
        EXPECT_EQ(niIsInitialized.load(), 0);
        c.hdl = NI_INVALID_HDL;
        break;
      case kHandOut: {
        int fd = -1;
        EXPECT_EQ(NiHdlToSock(c.hdl, &fd), 0);
        EXPECT_EQ(fd, c.h->con.mSocket.socketNo);
        if (r.waiting) {
          c.Send(frame.data() + 6, frame.size() - 6);
        } else {
          unsigned more = 0;
          EXPECT_EQ(NiRead(c.hdl, buf + 3, 61, 0, &more), 0);
          EXPECT_EQ(Bytes(buf, buf + 3 + more), Text("NI_PINGX", 8));
        }
        break;
      }
    }
    if (reader.joinable()) {
      reader.join();
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(rc, r.event == kHandOut ? NIEPING : NIEINVAL);
      EXPECT_EQ(got, 0u) << "bytes of the keep-alive handed out";
    }
    if (HasFailure()) return;
  }
}

// Small socket buffers on both sides, then pings the caller takes while
// the peer reads nothing: the layer owes answers the socket had no room for.
void OweAnswers(Pair &c, unsigned pings) {
  const int small = 4096;
  setsockopt(c.h->con.mSocket.socketNo, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(c.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const Bytes ping = Frame(Ping());
  ZOR_RAW buf[64];
  for (unsigned i = 0; i < pings; ++i) {
    c.Send(ping.data(), ping.size());
    unsigned n = 99;
    ASSERT_EQ(NiRead(c.hdl, buf, sizeof buf, 2000, &n), NIEPING) << "ping " << i;
  }
  ASSERT_NE(c.h->con.mOwnMsg, nullptr) << "the socket took every answer at once";
}

// A peer pings 3000 times while it reads nothing, and the caller takes
// every ping; then the peer reads, and the caller only waits: in a select
// set for input, or by asking for the handle's status. Every answer
// reaches the peer. (Answers the socket had no room for stayed owed for
// good to a caller that waited in a set.)
TEST_F(NiCtlRead, OwedAnswersLeaveWhileTheCallerOnlyWaits) {
  constexpr unsigned kPings = 3000;
  for (const char *how : {"select set", "status"}) {
    SCOPED_TRACE(how);
    Pair c(false);
    ASSERT_NE(c.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(OweAnswers(c, kPings));
    NISEL_IMPL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), 0);
    ASSERT_EQ(NiSelSet(set, c.hdl, NI_READ, nullptr), 0);
    const Bytes pong = Frame(Text("NI_PONG", 8));
    Bytes in;
    unsigned pongs = 0;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (pongs < kPings && Clock::now() < until) {
      if (how[0] == 's' && how[1] == 'e')
        EXPECT_EQ(NiSelSelect(set, 10), NIETIMEOUT) << "no input came";
      else
        EXPECT_EQ(NiHdlGetStatus(c.hdl), NIETIMEOUT) << "no input came";
      ZOR_RAW b[4096];
      ssize_t n;
      while ((n = recv(c.peer, b, sizeof b, MSG_DONTWAIT)) > 0) in.insert(in.end(), b, b + n);
      while (in.size() >= pong.size() && std::equal(pong.begin(), pong.end(), in.begin())) {
        in.erase(in.begin(), in.begin() + static_cast<long>(pong.size()));
        ++pongs;
      }
      ASSERT_LT(in.size(), pong.size()) << "a frame that is no answer";
    }
    EXPECT_EQ(pongs, kPings) << "answers that reached the peer";
    EXPECT_EQ(c.h->con.mOwnMsg, nullptr);
    NiSelDestroySet(&set);
  }
}

// Answers owed while one thread waits in a select set and another writes
// messages: the peer reads every answer once and every message whole and
// in order. (The set's thread sent the owed bytes while the writer sent
// the same bytes and freed them: answers twice, frames cut, memory used
// after its release.)
TEST_F(NiCtlRead, OwedAnswersOfAWaitAndAWriterGoOutOnce) {
  constexpr unsigned kPings = 3000, kMsgs = 300, kLen = 64;
  const char *env = getenv("NI_CTLREAD_ROUNDS");
  const int rounds = env != nullptr ? atoi(env) : 3;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Pair c(false);
    ASSERT_NE(c.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(OweAnswers(c, kPings));
    NISEL_IMPL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), 0);
    ASSERT_EQ(NiSelSet(set, c.hdl, NI_READ, nullptr), 0);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
      while (!stop.load()) {
        const int rc = NiSelSelect(set, 1);
        EXPECT_TRUE(rc == NIETIMEOUT || rc == 0) << rc;
      }
    });
    std::thread writer([&] {
      for (unsigned i = 0; i < kMsgs; ++i) {
        ZOR_RAW m[kLen];
        for (unsigned k = 0; k < kLen; ++k) m[k] = static_cast<ZOR_RAW>(i + k);
        unsigned done = 0;
        const int rc = NiWrite(c.hdl, m, kLen, 10000, &done);
        EXPECT_EQ(rc, 0) << "message " << i;
        if (rc != 0) break;
      }
    });
    const Bytes pong = Frame(Text("NI_PONG", 8));
    Bytes in;
    unsigned pongs = 0, msgs = 0;
    bool foreign = false;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while ((pongs < kPings || msgs < kMsgs) && !foreign && Clock::now() < until) {
      pollfd p{c.peer, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ZOR_RAW b[4096];
      const ssize_t n = recv(c.peer, b, sizeof b, MSG_DONTWAIT);
      if (n <= 0) continue;
      in.insert(in.end(), b, b + n);
      for (;;) {
        if (in.size() >= pong.size() && std::equal(pong.begin(), pong.end(), in.begin())) {
          in.erase(in.begin(), in.begin() + static_cast<long>(pong.size()));
          ++pongs;
          continue;
        }
        if (in.size() < 4 + kLen) break;
        Bytes want(4 + kLen);
        want[3] = kLen;
        for (unsigned k = 0; k < kLen; ++k) want[4 + k] = static_cast<ZOR_RAW>(msgs + k);
        if (!std::equal(want.begin(), want.end(), in.begin())) {
          foreign = true;
          break;
        }
        in.erase(in.begin(), in.begin() + static_cast<long>(want.size()));
        ++msgs;
      }
    }
    stop = true;
    writer.join();
    waiter.join();
    NiSelDestroySet(&set);
    EXPECT_FALSE(foreign) << "a frame that is neither an answer nor the next message (" << pongs
                          << " answers, " << msgs << " messages before it)";
    EXPECT_EQ(pongs, kPings);
    EXPECT_EQ(msgs, kMsgs);
    if (HasFailure()) return;
  }
}

}  // namespace
