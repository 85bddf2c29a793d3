// Seeded random runs of NI's framed reads and writes against a peer on a
// raw socket, over loopback TCP and a local stream socket, with plain and
// buffered handles, blocking and not.
//
// The reader: the peer sends framed messages of 0 bytes to 1 MiB, with
// keep-alives and version requests between them, in random
// pieces with random pauses, and may send on into the next message; the
// reader takes them with random rooms, time-outs, peeks, select sets,
// status calls, mode switches and raw reads. Every message must arrive
// once, in order, byte for byte, nothing may be written behind the bytes a
// call delivers, and a plain handle's socket must hold exactly the bytes
// behind the message.
//
// The writer: a peer that stalls its reading and sends keep-alives and
// version requests in the middle of the messages it receives; the writer
// writes messages cut by time-outs and continued, framed, raw and through
// buffers, reads between to let NI answer, and switches its handle's modes.
// The peer must parse whole frames only: the messages in order, and NI's
// own answers between them; no call may outlast its time-out, and every
// failure is an error code. At the end a keep-alive on the idle connection
// is answered.
//
// NI_HARNESS_SECONDS sets the length of each run (2 s by default),
// NI_HARNESS_SEED the seed of its first round (a failure names its round's
// seed, which replays its steps), NI_HARNESS_ROWS the named steps (below;
// all run by default).
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using nitest::Link;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<ZOR_RAW>;

int HarnessSeconds() {
  const char *v = getenv("NI_HARNESS_SECONDS");
  return v != nullptr && atoi(v) > 0 ? atoi(v) : 2;
}

uint64_t FirstSeed() {
  const char *v = getenv("NI_HARNESS_SEED");
  if (v != nullptr && *v != 0) return strtoull(v, nullptr, 10);
  return (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

// Steps of the rounds, each named so that a run can be told apart by them
// (NI_HARNESS_ROWS adds rows to kRowsOn, a list, or "all"):
//   emptyheader    a read taking a keep-alive while the header of an empty
//                  message is still owed
//   raw            raw reads and writes of a buffered handle between its
//                  framed calls
//   blockingwrite  the time-outs of a blocking handle's writes, against a
//                  peer that stops reading for seconds
//   bufoff         buffering switched off with output queued
//   idleping       the keep-alive on the idle connection at the end of a
//                  writer round, answered while the writer only reads
//   control        keep-alives and version requests between the reader's
//                  messages, cut anywhere like them; every one answered,
//                  the last answers while the reader only waits (select
//                  set, peek, status call)
//   splitctl       the writer's peer sends its requests in two pieces
//   smallroom      the writer's reads between take a room of 3 bytes now
//                  and then, smaller than any control message
//   waitbetween    the writer waits in a select set, a peek or a status
//                  call now and then instead of reading between
// kRowsOn names those that run by default: all of them.
constexpr const char *kRowsOn =
    "emptyheader,raw,blockingwrite,bufoff,idleping,control,splitctl,smallroom,waitbetween";
bool Row(const char *name) {
  const char *v = getenv("NI_HARNESS_ROWS");
  const std::string rows = std::string(",") + kRowsOn + "," + (v != nullptr ? v : "") + ",";
  return rows.find(",all,") != std::string::npos ||
         rows.find("," + std::string(name) + ",") != std::string::npos;
}

constexpr ZOR_RAW kRtErr[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};

// The payload of message `index` of a round, n bytes.
Bytes Body(uint64_t seed, unsigned index, unsigned n) {
  Bytes b(n);
  uint32_t x = static_cast<uint32_t>(seed * 0x9E3779B97F4A7C15ull >> 32) ^ (index * 0x85EBCA6Bu);
  for (unsigned i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<ZOR_RAW>(x >> 24);
  }
  return b;
}

// Mostly small messages, now and then one of up to 1 MiB.
unsigned DrawSize(std::mt19937_64 &r) {
  const unsigned k = r() % 100;
  if (k < 10) return 0;
  if (k < 40) return 1 + r() % 64;
  if (k < 70) return 65 + r() % 4032;
  if (k < 92) return 4097 + r() % 61440;
  if (k < 98) return 65537 + r() % 196608;
  return 262145 + r() % (1048576 - 262144);
}

int DrawTimeout(std::mt19937_64 &r) {
  static const int kTimeouts[] = {0, 1, 10, -1};
  return kTimeouts[r() % 4];
}

void PutBe32(ZOR_RAW *p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v >> 24);
  p[1] = static_cast<ZOR_RAW>(v >> 16);
  p[2] = static_cast<ZOR_RAW>(v >> 8);
  p[3] = static_cast<ZOR_RAW>(v);
}

Bytes Frame(const Bytes &body) {
  Bytes f(4 + body.size());
  PutBe32(f.data(), static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

// A version request as a peer of this version sends it.
Bytes VersionRequest() {
  Bytes b(24, 0);
  std::copy(std::begin(kRtErr), std::end(kRtErr), b.begin());
  b[9] = 40;
  b[10] = 1;
  return Frame(b);
}

bool SendAll(int fd, const ZOR_RAW *p, size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string Where(uint64_t seed) {
  return "round seed " + std::to_string(seed) + " (NI_HARNESS_SEED=" + std::to_string(seed) +
         " replays it)";
}

// Ends a stuck round: once nothing moved for the bound, both ends of the
// connection are shut, so that every call waiting on them returns and the
// round fails instead of hanging.
class Watchdog {
 public:
  Watchdog(int fdA, int fdB, std::chrono::seconds bound)
      : thread_([this, fdA, fdB, bound] {
          std::unique_lock<std::mutex> hold(lock_);
          while (!done_) {
            const auto last = last_;
            if (wake_.wait_until(hold, last + bound, [&] { return done_ || last_ != last; }))
              continue;
            fired_ = true;
            shutdown(fdA, SHUT_RDWR);
            shutdown(fdB, SHUT_RDWR);
            return;
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Kick() {
    std::lock_guard<std::mutex> hold(lock_);
    last_ = Clock::now();
    wake_.notify_all();
  }
  bool Fired() {
    std::lock_guard<std::mutex> hold(lock_);
    return fired_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false, fired_ = false;
  Clock::time_point last_ = Clock::now();
  std::thread thread_;
};

// One round's connection: the peer's raw descriptor and NI's handle over
// the other end.
struct Conn {
  uint64_t seed = 0;
  Link link = Link::kTcp;
  bool buffered = false;
  int peer = -1;
  NITAB *h = nullptr;
  NI_HDL hdl = NI_INVALID_HDL;
  int fd = -1;

  bool blocking = false;

  // Opens the round's connection; false, with the failure added, when none
  // could be made.
  bool Open(std::mt19937_64 &r, uint64_t roundSeed) {
    seed = roundSeed;
    if (Make(r)) return true;
    ADD_FAILURE() << "no connection";
    Close();
    return false;
  }
  bool Make(std::mt19937_64 &r) {
    blocking = r() % 2 != 0;
    link = r() % 2 ? Link::kTcp : Link::kUnix;
    buffered = r() % 2 != 0;
    int fds[2], family = 0;
    if (!nitest::MakeLink(link, fds, &family)) return false;
    fd = fds[0];
    peer = fds[1];
    if (link == Link::kTcp) {
      // Small pieces go at once, as on NI's own connections.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    h = nitest::ConnectedHandle(fd, family);
    if (h == nullptr) return false;
    hdl = h->mHdl;
    if (buffered && (NiIBlockMode(h, 0, 0) != 0 || NiBufIHdlInit(h) != 0)) return false;
    return NiHdlSetBlockmode(hdl, blocking ? 1 : 0) == 0;
  }
  // Socket buffers as small as the system allows, so that messages are cut
  // into many pieces (on the local stream socket: a loopback TCP connection
  // with them waits for its window probes).
  void Shrink(int sender, int receiver) const {
    if (link != Link::kUnix) return;
    const int small = 4096;
    setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  std::string Name() const {
    return std::string(link == Link::kTcp ? "tcp" : "unix") + (buffered ? " buffered" : " plain") +
           (blocking ? " blocking" : " non-blocking");
  }
  void Close() {
    if (hdl != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(hdl), 0);
    }
    hdl = NI_INVALID_HDL;
    if (peer >= 0) close(peer);
    peer = -1;
  }
};

// Whether the buffered layer itself holds received data: a raw read may
// then be refused.
bool LayerHoldsInput(const NITAB *h) {
  const NI_XHDL *x = h->mXHdl;
  return x != nullptr &&
         (x->mpInFragment != nullptr || x->mpInPacket != nullptr || x->mpInBacklog != nullptr);
}
// Whether the framing took no byte of the next message: raw reads then
// start at its header.
bool FramingIdle(const NITAB *h) {
  const NI_CON_PART &c = h->con;
  return !LayerHoldsInput(h) && c.mPendDataLenToRead == 0 &&
         (c.mPendHdrLenToRead == 0 || c.mPendHdrLenToRead == 4);
}
bool LayerHoldsOutput(const NITAB *h) {
  const NI_XHDL *x = h->mXHdl;
  return x != nullptr && x->mpOutQueue != nullptr;
}

/* ------------------------------------------------------------- the reader */

// The peer of a reader round: the stream of the round's frames (and a few
// bytes of a header that never completes), sent up to the end of message i
// and on into the next by a random amount; then it waits until the reader
// took message i.
class StreamPeer {
 public:
  StreamPeer(int fd, uint64_t seed, const Bytes &stream, const std::vector<size_t> &ends)
      : fd_(fd), rng_(seed ^ 0x5EEDu), stream_(stream), ends_(ends) {}
  void Start(Watchdog *dog) {
    thread_ = std::thread([this, dog] { Run(dog); });
  }
  void Join() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // The reader took message i.
  void Took(size_t i) {
    std::lock_guard<std::mutex> hold(lock_);
    taken_ = i + 1;
    wake_.notify_all();
  }
  // Waits until the burst through message i went out; the bytes sent.
  size_t SentThrough(size_t i) {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [&] { return bursts_ > i || stop_ || failed_; });
    return sent_;
  }
  bool Failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
  }

 private:
  void Run(Watchdog *dog) {
    size_t at = 0;
    for (size_t i = 0; i < ends_.size(); ++i) {
      // The bytes behind the message go in one piece the socket takes
      // while the reader waits for its ack.
      const size_t end = std::max(ends_[i], at);
      size_t cut = end;
      if (i + 1 == ends_.size())
        cut = stream_.size();
      else if (rng_() % 3 != 0)
        cut += rng_() % (std::min<size_t>(ends_[i + 1] - end, 1024) + 1);
      // Pieces of one scale for the burst: bytes, a header's worth, or a
      // buffer's.
      static const size_t kScales[] = {3, 64, 4096, 65536};
      // At most about a hundred pieces a message.
      const size_t scale = std::max<size_t>(kScales[rng_() % 4], (end - at) / 64 + 1);
      while (at < cut) {
        const size_t n = at < end ? std::min(end - at, 1 + rng_() % scale) : cut - at;
        if (!SendAll(fd_, stream_.data() + at, n)) {
          Fail();
          return;
        }
        at += n;
        dog->Kick();
        const unsigned pause = rng_() % 16;
        if (pause == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng_() % 3));
        else if (pause == 1)
          std::this_thread::yield();
      }
      std::unique_lock<std::mutex> hold(lock_);
      sent_ = at;
      bursts_ = i + 1;
      wake_.notify_all();
      wake_.wait(hold, [&] { return taken_ > i || stop_; });
      if (stop_) return;
    }
  }
  void Fail() {
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = true;
    wake_.notify_all();
  }

  int fd_;
  std::mt19937_64 rng_;
  const Bytes &stream_;
  const std::vector<size_t> &ends_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  size_t taken_ = 0, bursts_ = 0, sent_ = 0;
  bool stop_ = false, failed_ = false;
};

constexpr size_t kCanary = 16;
constexpr ZOR_RAW kCanaryByte = 0xA5;

// Checks a call's delivery: no more than the room, the bytes those of the
// message at `got`, the canary behind them untouched.
::testing::AssertionResult Delivered(const Bytes &buf, unsigned room, unsigned n, const Bytes &body,
                                     size_t got) {
  if (n > room) return ::testing::AssertionFailure() << n << " bytes delivered into " << room;
  if (got + n > body.size())
    return ::testing::AssertionFailure()
           << "delivered past the message: " << got << " + " << n << " > " << body.size();
  if (n > 0 && memcmp(buf.data(), body.data() + got, n) != 0)
    return ::testing::AssertionFailure() << "other bytes at " << got << " (" << n << " delivered)";
  for (size_t i = n; i < buf.size(); ++i)
    if (buf[i] != kCanaryByte)
      return ::testing::AssertionFailure()
             << "byte " << i << " behind the " << n << " delivered bytes written";
  return ::testing::AssertionSuccess();
}

// One round of the reader: the handle takes every message of the stream.
// Returns the messages taken.
size_t ReaderRound(uint64_t seed) {
  std::mt19937_64 r(seed);
  SCOPED_TRACE(Where(seed));
  Conn c;
  if (!c.Open(r, seed)) return 0;
  SCOPED_TRACE(c.Name());
  if (r() % 3 == 0) c.Shrink(c.peer, c.fd);
  const unsigned count = 1 + r() % 8;
  // Control messages between the messages (not with raw reads, which
  // would take them as a message's header).
  const bool controls = Row("control") && r() % 2 == 0;
  unsigned requests = 0;
  std::vector<Bytes> bodies;
  Bytes stream;
  std::vector<size_t> ends;
  for (unsigned i = 0; i < count; ++i) {
    for (unsigned k = controls ? r() % 3 : 0; k > 0; --k, ++requests) {
      const Bytes req = r() % 2 ? Frame(Bytes(NI_PING_MSG, NI_PING_MSG + 8)) : VersionRequest();
      stream.insert(stream.end(), req.begin(), req.end());
    }
    bodies.push_back(Body(seed, i, DrawSize(r)));
    const Bytes f = Frame(bodies.back());
    stream.insert(stream.end(), f.begin(), f.end());
    ends.push_back(stream.size());
  }
  // A header that never completes stays in the socket.
  const Bytes tail(r() % 4, 0);
  stream.insert(stream.end(), tail.begin(), tail.end());

  NISEL_IMPL *set = nullptr;
  EXPECT_EQ(NiSelNewSet(&set), 0);
  EXPECT_EQ(NiSelSet(set, c.hdl, NI_READ, nullptr), 0);
  Watchdog dog(c.fd, c.peer, std::chrono::seconds(20));
  StreamPeer peer(c.peer, seed, stream, ends);
  peer.Start(&dog);
  const bool rawRows = (!c.buffered || Row("raw")) && !controls;

  size_t taken = 0;
  for (size_t i = 0; i < count && !::testing::Test::HasFailure(); ++i) {
    const Bytes &body = bodies[i];
    SCOPED_TRACE("message " + std::to_string(i) + " of " + std::to_string(body.size()) + " bytes");
    size_t got = 0;
    bool done = false;
    // A message read raw from its first byte: its header, then its body.
    bool raw = false;
    Bytes rawHdr;
    bool untouched = true;
    while (!done && !::testing::Test::HasFailure()) {
      const int timeout = DrawTimeout(r);
      unsigned step = r() % 16;
      // The buffered layer's peeks and status calls read framed messages:
      // not while the bytes on the socket belong to a raw read.
      if (raw && c.buffered && step >= 8 && step <= 10) step = 12;
      unsigned room = 0;
      switch (r() % 4) {
        case 0: room = 0; break;
        case 1: room = 1 + r() % (body.size() - got < 256 ? 8 : 4096); break;
        case 2: room = static_cast<unsigned>(body.size() - got + r() % 3); break;
        default: room = 1 + static_cast<unsigned>(r() % (body.size() + 64)); break;
      }
      if (step < 7 && !raw) {
        Bytes buf(room + kCanary, kCanaryByte);
        unsigned n = 12345;
        const int rc = NiRead(c.hdl, buf.data(), static_cast<int>(room), timeout, &n);
        untouched = false;
        if (rc == NIEPING && controls) {
          EXPECT_EQ(n, 0u) << "bytes of a control message handed out";
          continue;
        }
        if (rc != 0 && rc != NIETIMEOUT && rc != NIETOO_SMALL) {
          ADD_FAILURE() << "NiRead(room " << room << ", time-out " << timeout << "): rc " << rc
                        << " " << nitest::Detail();
          break;
        }
        if (!(rc == NIETIMEOUT && n == 0)) {
          EXPECT_TRUE(Delivered(buf, room, n, body, got)) << "NiRead, rc " << rc;
        }
        got += n;
        if (rc == NIETOO_SMALL) EXPECT_EQ(n, room) << "NIETOO_SMALL with room left";
        if (rc == 0) {
          EXPECT_EQ(got, body.size()) << "NiRead ended the message early";
          done = true;
        }
      } else if (step == 7 && c.buffered && !raw) {
        NIBUFFER *b = nullptr;
        const int rc = NiBufReceive(c.hdl, &b, timeout);
        untouched = false;
        if (rc == 0) {
          const size_t n = b->mDataLen;
          EXPECT_EQ(got + n, body.size()) << "NiBufReceive's message";
          if (got + n == body.size())
            EXPECT_EQ(memcmp(b->mpData, body.data() + got, n), 0) << "NiBufReceive's bytes";
          got += n;
          NiBufFree(&b);
          done = true;
        } else if (rc != NIETIMEOUT && !(rc == NIEPING && controls)) {
          ADD_FAILURE() << "NiBufReceive(time-out " << timeout << "): rc " << rc << " "
                        << nitest::Detail();
        }
      } else if (step == 8) {
        const int rc = NiPeek(c.hdl, timeout);
        if (rc != 0 && rc != NIETIMEOUT && !(rc == NIEPING && controls))
          ADD_FAILURE() << "NiPeek: rc " << rc;
        if (rc == NIETIMEOUT && timeout == -1) ADD_FAILURE() << "NiPeek(-1) timed out";
      } else if (step == 9) {
        const int rc = NiSelSelect(set, timeout);
        if (rc != 0 && rc != NIETIMEOUT) ADD_FAILURE() << "NiSelSelect: rc " << rc;
        if (rc == 0) {
          unsigned char rd = 0;
          EXPECT_EQ(NiSelNext(set, &rd, nullptr, nullptr, nullptr), c.hdl);
          EXPECT_EQ(rd, 1);
          EXPECT_EQ(NiSelNext(set, nullptr, nullptr, nullptr, nullptr), NI_INVALID_HDL);
        }
      } else if (step == 10) {
        const int rc = NiHdlGetStatus(c.hdl);
        if (rc != 0 && rc != NIETIMEOUT) ADD_FAILURE() << "NiHdlGetStatus: rc " << rc;
        EXPECT_GE(NiReadPending(c.hdl), 0);
      } else if (step == 11) {
        EXPECT_EQ(NiHdlSetBlockmode(c.hdl, static_cast<int>(r() % 2)), 0);
      } else if (step >= 12 && rawRows && (raw || (untouched && FramingIdle(c.h)))) {
        // Raw from the message's first byte: the framing has not touched
        // it, so the bytes on the socket are the header and the body.
        raw = true;
        const size_t want = rawHdr.size() < 4 ? 4 - rawHdr.size() : body.size() - got;
        if (want == 0) {
          done = true;
          continue;
        }
        room = std::min<unsigned>(room, static_cast<unsigned>(want));
        if (room == 0) room = 1;
        Bytes buf(room + kCanary, kCanaryByte);
        unsigned n = 12345;
        const int rc = NiRawRead(c.hdl, buf.data(), static_cast<int>(room), timeout, &n);
        if (rc == NIETIMEOUT && n == 0) continue;
        if (rc != 0) {
          ADD_FAILURE() << "NiRawRead(room " << room << ", time-out " << timeout << "): rc " << rc
                        << " " << nitest::Detail();
          break;
        }
        if (rawHdr.size() < 4) {
          EXPECT_LE(n, room);
          rawHdr.insert(rawHdr.end(), buf.begin(), buf.begin() + std::min(n, room));
          if (rawHdr.size() == 4) {
            Bytes want4(4);
            PutBe32(want4.data(), static_cast<uint32_t>(body.size()));
            EXPECT_EQ(rawHdr, want4) << "the raw header";
            done = body.empty();
          }
        } else {
          EXPECT_TRUE(Delivered(buf, room, n, body, got)) << "NiRawRead";
          got += n;
          done = got == body.size();
        }
      }
      dog.Kick();
    }
    if (::testing::Test::HasFailure()) break;
    // What the socket holds once the peer's burst went out: the bytes
    // behind the message, no more and no fewer (TCP may still carry some
    // to it for a moment).
    const size_t sent = peer.SentThrough(i);
    if (!c.buffered && !peer.Failed()) {
      const int expected = static_cast<int>(sent - ends[i]);
      int held = -1;
      const auto until = Clock::now() + std::chrono::seconds(5);
      while ((ioctl(c.fd, FIONREAD, &held) == 0 && held < expected) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(held, expected) << "bytes behind the message in the socket";
    }
    ++taken;
    peer.Took(i);
  }
  if (controls && !::testing::Test::HasFailure() && peer.SentThrough(count - 1) > 0) {
    // Every request was answered; the answers the socket could not take yet
    // leave while the reader only waits.
    Bytes in;
    unsigned answers = 0;
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (unsigned k = 0; answers < requests && Clock::now() < until; ++k) {
      int rc = 0;
      if (k % 3 == 0)
        rc = NiSelSelect(set, 10);
      else if (k % 3 == 1)
        rc = NiPeek(c.hdl, 10);
      else
        rc = NiHdlGetStatus(c.hdl);
      if (rc != 0 && rc != NIETIMEOUT) ADD_FAILURE() << "a wait at the end: rc " << rc;
      ZOR_RAW b[4096];
      ssize_t n;
      while ((n = recv(c.peer, b, sizeof b, MSG_DONTWAIT)) > 0) in.insert(in.end(), b, b + n);
      while (in.size() >= 4) {
        const uint32_t len =
            (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
        if (in.size() - 4 < len) break;
        const ZOR_RAW *p = in.data() + 4;
        const bool pong = len == 8 && memcmp(p, NI_PONG_MSG, 8) == 0;
        const bool reply = len >= 24 && memcmp(p, kRtErr, sizeof kRtErr) == 0 && p[10] == 2;
        if (!pong && !reply) {
          ADD_FAILURE() << "a frame of " << len << " bytes that answers nothing";
          break;
        }
        ++answers;
        in.erase(in.begin(), in.begin() + 4 + static_cast<long>(len));
      }
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(answers, requests) << "answers that reached the peer (NI owes " << c.h->con.mOwnMsgLen
                                 << " bytes of its own)";
  }
  if (!::testing::Test::HasFailure() && !c.buffered) {
    Bytes rest(tail.size() + 1);
    const ssize_t n = tail.empty() ? 0 : recv(c.fd, rest.data(), rest.size(), MSG_DONTWAIT);
    EXPECT_EQ(n, static_cast<ssize_t>(tail.size())) << "the unfinished header in the socket";
  }
  EXPECT_FALSE(dog.Fired()) << "nothing moved for 20 s";
  EXPECT_FALSE(peer.Failed()) << "the peer could not send";
  // With NI's end closed a sending peer fails and a waiting one is told
  // to stop; its own end goes once it left.
  NiSelDestroySet(&set);
  EXPECT_EQ(NiCloseHandle(c.hdl), 0);
  c.hdl = NI_INVALID_HDL;
  peer.Join();
  c.Close();
  return taken;
}

/* ------------------------------------------------------------- the writer */

// The peer of a writer round: reads in random amounts with stalls, parses
// every frame, and in the middle of a frame sends a keep-alive or a version
// request. A frame is NI's answer or the next message the writer wrote;
// anything else is a failure.
class FramePeer {
 public:
  FramePeer(int fd, uint64_t seed, bool longStall)
      : fd_(fd), rng_(seed ^ 0xF4A3u), longStall_(longStall) {}
  void Start(Watchdog *dog) {
    thread_ = std::thread([this, dog] { Run(dog); });
  }
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Expect(const Bytes &body) {
    std::lock_guard<std::mutex> hold(lock_);
    expected_.push_back(body);
  }
  size_t Messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  std::string Failure() {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
  }
  // No more requests in the middle of frames: one keep-alive on the idle
  // connection, which `Answered` then waits for.
  // The peer's own thread sends it, so that its bytes never fall between
  // those of a request.
  void FinalPing() { quiet_ = true; }
  bool Answered() {
    std::lock_guard<std::mutex> hold(lock_);
    return finalSent_ && finalPong_;
  }
  unsigned Requests() const { return requests_; }

 private:
  void Run(Watchdog *dog) {
    Bytes in;
    size_t pos = 0;
    while (!stop_) {
      if (quiet_ && !finalSent_) {
        std::lock_guard<std::mutex> hold(lock_);
        finalAt_ = parsed_;
        finalSent_ = SendAll(fd_, Frame(Bytes(NI_PING_MSG, NI_PING_MSG + 8)).data(), 12);
      }
      const unsigned stall = rng_() % 64;
      if (stall < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng_() % 5));
      } else if (stall == 2 && longStall_) {
        // Long enough that a write which ignores its time-out shows.
        longStall_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      static const size_t kScales[] = {64, 4096, 262144};
      Bytes b(1 + rng_() % kScales[rng_() % 3]);
      const ssize_t n = recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        if (!stop_) Fail("the connection ended");
        return;
      }
      if (n < 0) continue;
      dog->Kick();
      in.insert(in.end(), b.begin(), b.begin() + n);
      while (in.size() - pos >= 4) {
        const uint32_t len = (uint32_t{in[pos]} << 24) | (uint32_t{in[pos + 1]} << 16) |
                             (uint32_t{in[pos + 2]} << 8) | in[pos + 3];
        if (len > 2 * 1048576) {
          Fail("an unframed length " + std::to_string(len) + " after " + std::to_string(messages_) +
               " messages");
          return;
        }
        if (in.size() - pos - 4 < len) break;
        if (!Take(in.data() + pos + 4, len)) return;
        pos += 4 + len;
        // Stalls between messages leave the writer's next message, or
        // NI's answer, cut in the full socket.
        if (rng_() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 8));
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(pos));
      pos = 0;
      // Inside a frame: NI must not answer into it.
      if (!in.empty() && !quiet_ && rng_() % 4 == 0) {
        const Bytes req =
            rng_() % 2 ? Frame(Bytes(NI_PING_MSG, NI_PING_MSG + 8)) : VersionRequest();
        // In two pieces, so that a read takes its first bytes alone.
        const size_t cut = Row("splitctl") ? 1 + rng_() % (req.size() - 1) : req.size();
        bool sent = SendAll(fd_, req.data(), cut);
        if (sent && cut < req.size()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 3));
          sent = SendAll(fd_, req.data() + cut, req.size() - cut);
        }
        if (!sent) {
          Fail("a request could not be sent");
          return;
        }
        ++requests_;
      }
    }
  }
  bool Take(const ZOR_RAW *p, uint32_t len) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t at = parsed_++;
    if (len == 8 && memcmp(p, NI_PONG_MSG, 8) == 0) {
      if (at >= finalAt_ && finalSent_) finalPong_ = true;
      return true;
    }
    if (len >= 24 && memcmp(p, kRtErr, sizeof kRtErr) == 0 && p[10] == 2) return true;
    if (len >= 24 && memcmp(p, kRtErr, sizeof kRtErr) == 0) {
      failure_ = "NI sent a control message of opcode " + std::to_string(p[10]);
      return false;
    }
    if (messages_ >= expected_.size()) {
      failure_ = "a frame of " + std::to_string(len) + " bytes nobody wrote, after " +
                 std::to_string(messages_) + " messages";
      return false;
    }
    const Bytes &want = expected_[messages_];
    if (want.size() != len || (len > 0 && memcmp(want.data(), p, len) != 0)) {
      failure_ = "message " + std::to_string(messages_) + " arrived as a frame of " +
                 std::to_string(len) + " bytes, not its " + std::to_string(want.size());
      return false;
    }
    ++messages_;
    return true;
  }
  void Fail(const std::string &why) {
    std::lock_guard<std::mutex> hold(lock_);
    if (failure_.empty()) failure_ = why;
  }

  int fd_;
  std::mt19937_64 rng_;
  bool longStall_;
  std::atomic<bool> stop_{false}, quiet_{false};
  std::atomic<unsigned> requests_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Bytes> expected_;
  size_t messages_ = 0, parsed_ = 0, finalAt_ = 0;
  bool finalSent_ = false, finalPong_ = false;
  std::string failure_;
};

// The longest a call with a bounded time-out may take: its time-out and
// room for a loaded machine, far below the stall of the peer.
bool WithinTimeout(int timeout, Clock::time_point start, NI_HDL hdl) {
  if (timeout < 0 || (NiHdlGetBlockmode(hdl) != 0 && !Row("blockingwrite"))) return true;
  return Clock::now() - start < std::chrono::milliseconds(timeout + 1500);
}

// A read between writes lets NI take the peer's requests; nothing else
// arrives. Now and then a room smaller than any request, or only a wait
// (`wait` 1 to 3: a select set, a peek, a status call).
void ReadBetween(const Conn &c, int timeout, const std::string &what, bool small = false,
                 unsigned wait = 0) {
  const auto start = Clock::now();
  int rc;
  if (wait == 1) {
    NISEL_IMPL *set = nullptr;
    rc = NiSelNewSet(&set);
    if (rc == 0) rc = NiSelSet(set, c.hdl, NI_READ, nullptr);
    if (rc == 0) rc = NiSelSelect(set, timeout);
    NiSelDestroySet(&set);
    if (rc == 0) rc = NIETIMEOUT;
  } else if (wait == 2) {
    rc = NiPeek(c.hdl, timeout);
    if (rc == 0) rc = NIETIMEOUT;
  } else if (wait == 3) {
    rc = NiHdlGetStatus(c.hdl);
    if (rc == 0) rc = NIETIMEOUT;
  } else if (c.buffered && c.h->mXHdl != nullptr) {
    NIBUFFER *b = nullptr;
    rc = NiBufReceive(c.hdl, &b, timeout);
    if (b != nullptr) NiBufFree(&b);
  } else {
    ZOR_RAW buf[64];
    unsigned n = 0;
    rc = NiRead(c.hdl, buf, small ? 3 : sizeof buf, timeout, &n);
    if (n != 0) ADD_FAILURE() << "a read " << what << " handed out " << n << " bytes";
  }
  if (rc != NIETIMEOUT && rc != NIEPING)
    ADD_FAILURE() << "a read " << what << ": rc " << rc << " " << nitest::Detail();
  EXPECT_TRUE(WithinTimeout(timeout, start, c.hdl))
      << "a read of time-out " << timeout << " " << what;
}

// One round of the writer; the messages written.
size_t WriterRound(uint64_t seed) {
  std::mt19937_64 r(seed);
  SCOPED_TRACE(Where(seed));
  Conn c;
  if (!c.Open(r, seed)) return 0;
  SCOPED_TRACE(c.Name());
  if (r() % 2 == 0) c.Shrink(c.fd, c.peer);
  // A write on a blocking handle waits for the socket and then sends
  // without waiting: the peer's long stall shows one that waits on.
  FramePeer peer(c.peer, seed, Row("blockingwrite") && r() % 4 == 0);
  Watchdog dog(c.fd, c.peer, std::chrono::seconds(20));
  peer.Start(&dog);
  const unsigned count = 1 + r() % 8;
  size_t written = 0;
  bool switched = false;
  for (unsigned i = 0; i < count && !::testing::Test::HasFailure(); ++i) {
    const Bytes body = Body(seed, i, DrawSize(r));
    SCOPED_TRACE("message " + std::to_string(i) + " of " + std::to_string(body.size()) + " bytes");
    peer.Expect(body);
    const unsigned n = static_cast<unsigned>(body.size());
    // Framed, through a buffer of the layer, or as raw bytes of a frame.
    const bool buffered = c.h->mXHdl != nullptr;
    unsigned kind = r() % 4;
    if (kind == 1 && !buffered) kind = 0;
    if (kind == 2 && buffered && (!Row("raw") || LayerHoldsOutput(c.h))) kind = 0;
    const Bytes raw = kind == 2 ? Frame(body) : Bytes();
    unsigned w = 0;
    bool done = false;
    while (!done && !::testing::Test::HasFailure()) {
      const Bytes &out = kind == 2 ? raw : body;
      const int timeout = DrawTimeout(r);
      const unsigned step = r() % 10;
      if (step < 5) {
        const auto start = Clock::now();
        unsigned wr = 12345;
        int rc;
        if (kind == 1) {
          NIBUFFER *b = nullptr;
          if (NiBufAlloc(&b, static_cast<int>(n), cU("harness")) != 0) {
            ADD_FAILURE() << "no buffer";
            break;
          }
          if (n) memcpy(b->mpData, body.data(), n);
          b->mDataLen = n;
          rc = NiBufSend(c.hdl, &b, timeout);
          if (b != nullptr) NiBufFree(&b);
          wr = rc == 0 || rc == NIEQUE_FULL ? n : 0;
        } else if (kind == 2) {
          rc = NiRawWrite(c.hdl, raw.data() + w, static_cast<int>(raw.size() - w), timeout, &wr);
          if (rc == 0 && w + wr < out.size()) rc = NIETIMEOUT;  // raw writes may be short
        } else {
          rc = NiWrite(c.hdl, body.data() + w, static_cast<int>(n - w), timeout, &wr);
        }
        EXPECT_TRUE(WithinTimeout(timeout, start, c.hdl))
            << "a write of time-out " << timeout << " (kind " << kind << ", rc " << rc << ")";
        if (rc == NIEQUE_FULL) rc = 0;
        if (kind == 2 && rc == NIEINVAL && w == 0 && LayerHoldsOutput(c.h)) {
          // An answer of the layer queued meanwhile: the message goes framed.
          ErrFree();
          kind = 0;
          continue;
        }
        if (rc != 0 && rc != NIETIMEOUT) {
          ADD_FAILURE() << "write kind " << kind << ", time-out " << timeout << ", " << w << " of "
                        << out.size() << " out: rc " << rc << " " << nitest::Detail();
          break;
        }
        if (c.h->mXHdl != nullptr && kind != 2) {
          // All or nothing.
          EXPECT_TRUE(wr == 0 || wr == n) << wr;
          w = rc == 0 ? static_cast<unsigned>(out.size()) : 0;
        } else {
          EXPECT_LE(wr, out.size() - w);
          w += std::min<unsigned>(wr, static_cast<unsigned>(out.size() - w));
        }
        if (rc == 0) {
          EXPECT_EQ(w, out.size()) << "written";
          done = true;
        }
      } else if (step < 7) {
        const bool emptyOwed = n == 0 && c.h->mXHdl == nullptr && c.h->con.mPendHdrLenToWrite != 0;
        const bool small = Row("smallroom") && r() % 3 == 0;
        const unsigned wait = Row("waitbetween") && r() % 3 == 0 ? 1 + r() % 3 : 0;
        if (!emptyOwed || Row("emptyheader"))
          ReadBetween(c, r() % 2 ? 0 : 1, "in the middle of a message", small, wait);
      } else if (step == 7) {
        EXPECT_EQ(NiHdlSetBlockmode(c.hdl, static_cast<int>(r() % 2)), 0);
      } else if (step == 8) {
        const auto start = Clock::now();
        const int to = timeout < 0 ? 10 : timeout;
        const int rc = NiWriteOK(c.hdl, to);
        if (rc != 0 && rc != NIETIMEOUT) ADD_FAILURE() << "NiWriteOK: rc " << rc;
        EXPECT_TRUE(WithinTimeout(to, start, c.hdl)) << "NiWriteOK";
      } else if (step == 9 && buffered && !switched && Row("bufoff") && kind != 1) {
        // Buffering switched off between calls: what it queued still goes
        // out, or the switch is refused.
        NI_PARAM_DATA d{};
        d.param = NIHP_BUFSTAT;
        d.datatype = NI_DT_RAW;
        d.value.raw_val = NI_BUFSTAT_OFF;
        if (NiSetHdlParamEx(c.hdl, &d) == 0) {
          switched = true;
          c.buffered = false;
          if (kind == 0) w = 0;
        }
      }
      dog.Kick();
    }
    if (!::testing::Test::HasFailure()) ++written;
  }
  // What the layer still holds goes out; the peer takes every message,
  // then its keep-alive on the idle connection is answered.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!::testing::Test::HasFailure() && peer.Failure().empty() && peer.Messages() < written &&
         Clock::now() < until) {
    if (c.h->mXHdl != nullptr) {
      const int rc = NiWriteOK(c.hdl, 10);
      if (rc != 0 && rc != NIETIMEOUT) ADD_FAILURE() << "NiWriteOK at the end: rc " << rc;
    }
    ReadBetween(c, 1, "at the end");
  }
  EXPECT_EQ(peer.Failure(), "");
  EXPECT_EQ(peer.Messages(), written) << "messages the peer parsed";
  if (!::testing::Test::HasFailure() && Row("idleping")) {
    peer.FinalPing();
    const auto bound = Clock::now() + std::chrono::seconds(5);
    while (!peer.Answered() && Clock::now() < bound && !::testing::Test::HasFailure())
      ReadBetween(c, 10, "waiting for the keep-alive");
    EXPECT_TRUE(peer.Answered()) << "the keep-alive on the idle connection was not answered ("
                                 << peer.Requests() << " requests in the middle of frames; "
                                 << "NI owes " << c.h->con.mOwnMsgLen << " bytes of its own, "
                                 << int{c.h->con.mPendHdrLenToWrite} << "+"
                                 << c.h->con.mPendDataLenToWrite << " of the caller's)";
  }
  EXPECT_FALSE(dog.Fired()) << "nothing moved for 20 s";
  EXPECT_EQ(NiCloseHandle(c.hdl), 0);
  c.hdl = NI_INVALID_HDL;
  peer.Join();
  c.Close();
  return written;
}

class NiHarness : public nitest::NiFixture {};

TEST_F(NiHarness, ReaderTakesEveryMessageOnceWholeAndNoByteMore) {
  const uint64_t first = FirstSeed();
  const auto until = Clock::now() + std::chrono::seconds(HarnessSeconds());
  size_t rounds = 0, messages = 0;
  for (uint64_t seed = first; Clock::now() < until && !HasFailure(); ++seed, ++rounds)
    messages += ReaderRound(seed);
  printf("reader: %zu rounds, %zu messages from seed %llu\n", rounds, messages,
         static_cast<unsigned long long>(first));
}

TEST_F(NiHarness, WriterPeerParsesWholeFramesOnlyAndNoCallHangs) {
  const uint64_t first = FirstSeed();
  const auto until = Clock::now() + std::chrono::seconds(HarnessSeconds());
  size_t rounds = 0, messages = 0;
  for (uint64_t seed = first; Clock::now() < until && !HasFailure(); ++seed, ++rounds)
    messages += WriterRound(seed);
  printf("writer: %zu rounds, %zu messages from seed %llu\n", rounds, messages,
         static_cast<unsigned long long>(first));
}

}  // namespace
