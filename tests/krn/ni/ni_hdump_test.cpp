// Handle records on real handles: a listen handle with its IP and local
// stream sockets, a freshly accepted connection, the exact-length edge of
// the buffer form, the walks over all handles, the poll-entry dump, and
// records of several threads at once each showing its own handle's time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

// Closes a handle the test may have lost already (taken by a close-all or an
// exit it races, or never made): whatever the close answers judges nothing.
void CloseMaybeGone(NI_HDL h) { (void)NiCloseHandle(h); }

// The C library's own text of a time, the oracle of the TIME line.
std::string LibcTime(time_t t) {
  struct tm tm;
  char buf[32];
  localtime_r(&t, &tm);
  return asctime_r(&tm, buf);
}

// The handle number left-aligned in five columns.
std::string Pad5(int h) {
  std::string s = std::to_string(h);
  return s + std::string(s.size() < 5 ? 5 - s.size() : 0, ' ');
}

// A trace text without the thread prefix the trace puts before each line.
std::string Unprefixed(const std::string &t) {
  std::string out;
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    end = end == std::string::npos ? t.size() : end + 1;
    std::string line = t.substr(at, end - at);
    if (line.rfind("[Thr ", 0) == 0) line.erase(0, line.find("] ") + 2);
    out += line;
    at = end;
  }
  return out;
}

class NiHdump : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    dir_ = nitest::UseUdsDir("ni_hdump");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (cli_ >= 0) close(cli_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    NiFixture::TearDown();
  }
  static NITAB *Entry(NI_HDL h) { return &nitab[NiISlotOf(h)]; }
  static std::string Record(NI_HDL h) {
    ZOR_UC buf[512];
    EXPECT_EQ(NiHdlDump2(h, buf, std::size(buf)), 0);
    return Narrow(buf);
  }
  // A listen handle on every address (with its local stream socket) and a
  // connection to it over loopback, accepted.
  void ListenAndAccept(bool buffered = false) {
    port_ = 0;
    ASSERT_EQ((buffered ? NiBufServerHandleForPort : NiServerHandleForPort)(&port_, &lis_), 0);
    ipv6_ = Entry(lis_)->lis.mIPSocket.family == SI_AF_INET6;
    cli_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    ASSERT_EQ(connect(cli_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t l = sizeof sa;
    getsockname(cli_, reinterpret_cast<sockaddr *>(&sa), &l);
    cliPort_ = ntohs(sa.sin_port);
    ASSERT_EQ(NiAcceptEx(lis_, 5000, &acc_, nullptr, nullptr), 0);
  }
  std::string dir_;
  uint16_t port_ = 0, cliPort_ = 0;
  NI_HDL lis_ = NI_INVALID_HDL, acc_ = NI_INVALID_HDL;
  int cli_ = -1;
  bool ipv6_ = false;
};

TEST_F(NiHdump, ListenAndAcceptedRecords) {
  ASSERT_NO_FATAL_FAILURE(ListenAndAccept());
  NITAB *l = Entry(lis_);
  ASSERT_GE(l->lis.mUDSocket.socketNo, 0) << "the listen handle has no local stream socket";
  const std::string port = std::to_string(port_);
  EXPECT_EQ(Record(lis_), "\nHANDLE   = " + Pad5(lis_) + "\nTIME     = " + LibcTime(l->mStartTime) +
                              "SOCKET   = " + std::to_string(l->lis.mIPSocket.socketNo) + ", " +
                              std::to_string(l->lis.mUDSocket.socketNo) +
                              "\nSTAT     = NI_LISTEN\n"
                              "TYPE     = STREAM " +
                              (ipv6_ ? "IPv6" : "IPv4") +
                              " LOCAL\n"
                              "OUT      = 0 messages 0 bytes\nIN       = 0 messages 0 bytes\n"
                              "LOCAL    = " +
                              (ipv6_ ? "::." : "0.0.0.0:") + port + " " + dir_ + "/s" + port +
                              "\nREMOTE   = -\nOPTIONS  = \n");

  NITAB *a = Entry(acc_);
  // An IPv6 listener hands out IPv4-mapped connections: their addresses read as IPv4.
  const std::string fresh = "\nHANDLE   = " + Pad5(acc_) +
                            "\nTIME     = " + LibcTime(a->mStartTime) +
                            "SOCKET   = " + std::to_string(a->con.mSocket.socketNo) +
                            "\nSTAT     = NI_ACCEPTED\n"
                            "TYPE     = STREAM " +
                            (ipv6_ ? "IPv6" : "IPv4") +
                            "\n"
                            "OUT      = 0 messages 0 bytes\nIN       = 0 messages 0 bytes\n"
                            "LOCAL    = 127.0.0.1:" +
                            port +
                            " \n"
                            "REMOTE   = 127.0.0.1:" +
                            std::to_string(cliPort_) + "\nOPTIONS  = \n";
  EXPECT_EQ(Record(acc_), fresh);

  // Counters and the trace switch show; the record never changes the
  // thread's error information.
  ASSERT_EQ(send(cli_, "\0\0\0\3abc", 7, 0), 7);
  ZOR_RAW buf[8];
  unsigned n = 0;
  ASSERT_EQ(NiRead(acc_, buf, std::size(buf), 5000, &n), 0);
  ASSERT_EQ(NiWrite(acc_, "hello", 5, 5000, &n), 0);
  a->mTrace = 1;
  ErrClear();
  const std::string rec = Record(acc_);
  EXPECT_NE(rec.find("OUT      = 1 messages 5 bytes\nIN       = 1 messages 3 bytes\n"),
            std::string::npos)
      << rec;
  EXPECT_EQ(rec.substr(rec.size() - 18), "OPTIONS  = TRACE \n");
  EXPECT_EQ(ErrIsAInfo(), 0);
  a->mTrace = 0;

  EXPECT_EQ(NiCloseHandle(lis_), 0);
  EXPECT_EQ(NiCloseHandle(acc_), 0);
}

// A connection accepted on a buffered listen handle says so; the listen
// handle itself does not.
TEST_F(NiHdump, BufferedConnectionShowsInOptions) {
  ASSERT_NO_FATAL_FAILURE(ListenAndAccept(true));
  const std::string acc = Record(acc_), lis = Record(lis_);
  EXPECT_EQ(acc.substr(acc.size() - 21), "OPTIONS  = BUFFERED \n") << acc;
  EXPECT_EQ(lis.substr(lis.size() - 12), "OPTIONS  = \n") << lis;
}

// The buffer form refuses a buffer of exactly the record's length and
// leaves it untouched; one more byte takes it.
TEST_F(NiHdump, BufferOfExactLengthIsTooSmall) {
  ASSERT_NO_FATAL_FAILURE(ListenAndAccept());
  const std::string rec = Record(acc_);
  UcString buf(rec.size() + 1, '#');
  EXPECT_EQ(NiHdlDump2(acc_, buf.data(), static_cast<unsigned>(rec.size())), NIETOO_SMALL);
  EXPECT_EQ(Narrow(buf), std::string(rec.size() + 1, '#'));
  ASSERT_EQ(NiHdlDump2(acc_, buf.data(), static_cast<unsigned>(rec.size() + 1)), 0);
  EXPECT_EQ(Narrow(buf.c_str()), rec);

  EXPECT_EQ(NiHdlDump2(acc_, nullptr, 512), NIEINVAL);
  EXPECT_EQ(Detail(), "NiHdlDump2: parameter invalid (pBuffer == NULL)");
  EXPECT_EQ(NiHdlDump2(acc_ + 8 * 1000, buf.data(), 512), NIEINVAL);
  EXPECT_EQ(Detail(), "NiHdlDump2: invalid hdl " + std::to_string(acc_ + 8 * 1000));
}

// The traced forms: one handle, all handles, the test walk.
TEST_F(NiHdump, TracedRecordsAndWalks) {
  ASSERT_NO_FATAL_FAILURE(ListenAndAccept());
  TraceCapture trc(1);
  NiHdlDump(acc_);
  EXPECT_NE(Unprefixed(trc.Text()).find(Record(acc_)), std::string::npos) << trc.Text();
  trc.Clear();
  NiDumpNiHdls();
  const std::string all = Unprefixed(trc.Text());
  EXPECT_NE(all.find(Record(acc_)), std::string::npos) << all;
  EXPECT_NE(all.find(Record(lis_)), std::string::npos) << all;
  trc.Clear();
  NiITstWalk();
  EXPECT_TRUE(trc.Has("hdl " + std::to_string(acc_) + ": NiITstWalk\n")) << trc.Text();
  EXPECT_TRUE(trc.Has("hdl " + std::to_string(lis_) + ": NiITstWalk\n")) << trc.Text();
  // Below level 1 nothing is written.
  trc.Clear();
  ct_level = 0;
  NiDumpNiHdls();
  EXPECT_EQ(trc.Text(), "");
}

// A free entry on the active list is a broken list: the walk stops there.
TEST_F(NiHdump, WalkStopsAtABrokenList) {
  ASSERT_NO_FATAL_FAILURE(ListenAndAccept());
  TraceCapture trc(1);
  NITAB *newest = g_pActiveHdlList;
  const NI_STAT saved = newest->mType;
  int calls = 0;
  ThrRecMtxLock(&hdl_section);
  newest->mType = NI_FREE;
  NiIWalkNitab([](NITAB *, const void *c) { ++*static_cast<int *>(const_cast<void *>(c)); },
               &calls);
  newest->mType = saved;
  ThrRecMtxUnlock(&hdl_section);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(trc.Has("NiIWalkNitab: NI-chain destroyed")) << trc.Text();
}

TEST_F(NiHdump, PollEntries) {
  TraceCapture trc(2);
  SI_POLL_FD fds[2] = {{7, SI_POLLIN, static_cast<int16_t>(SI_POLLIN | SI_POLLHUP)},
                       {9, SI_POLLOUT, static_cast<int16_t>(SI_POLLOUT | SI_POLLERR)}};
  DumpPFDS(fds, 0, 2);
  const std::string head = "pfd at " + nitest::UcPtr(fds) + ":\n";
  std::string t = trc.Text();
  ASSERT_NE(t.find(head), std::string::npos) << t;
  EXPECT_EQ(t.substr(t.find(head) + head.size()), "") << t;  // the only line
  trc.Clear();
  DumpPFDS(fds, 2, 2);
  t = trc.Text();
  EXPECT_NE(t.find("index 0: sock 7, events = 1 revents = 17 (POLLIN POLLHUP ... \n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("index 1: sock 9, events = 4 revents = 12 (POLLOUT POLLERR ... \n"),
            std::string::npos)
      << t;
  trc.Clear();
  DumpPFDS(fds, 2, 3);  // above the trace level
  EXPECT_EQ(trc.Text(), "");
}

// Records built by several threads at once each carry their own handle's
// time: no thread sees another's TIME.
TEST_F(NiHdump, TimesOfConcurrentRecordsStayApart) {
  ASSERT_NO_FATAL_FAILURE(ListenAndAccept());
  const time_t t1 = 1000000000, t2 = 1500000000;  // 2001 and 2017
  Entry(lis_)->mStartTime = t1;
  Entry(acc_)->mStartTime = t2;
  auto run = [](NI_HDL h, time_t t, int *bad) {
    const std::string want = "TIME     = " + LibcTime(t);
    for (int i = 0; i < 2000; ++i) {
      ZOR_UC buf[512];
      if (NiHdlDump2(h, buf, std::size(buf)) != 0 || Narrow(buf).find(want) == std::string::npos)
        ++*bad;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread a(run, lis_, t1, &bad1), b(run, acc_, t2, &bad2);
  a.join();
  b.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}

// Every walk over all handles (the dump, the trace switches, close-all, the
// search by descriptor with a handle's statistics) against owners that
// switch their handles' buffering, block mode and trace, and close them:
// a walk reads only what an owner does not free or write under it (the
// dump read a buffered extension its owner was freeing). Meant for the
// sanitizers; ZOR_NI_WALK_SECONDS asks for a longer run.
TEST_F(NiHdump, WalksOverAllHandlesAgainstOwnersThatSwitch) {
  const char *env = getenv("ZOR_NI_WALK_SECONDS");
  const double seconds = env != nullptr ? atof(env) : 2.0;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::atomic<bool> stop{false};
  std::atomic<int> lastFd{-1};
  std::atomic<long> switches{0}, walks{0};
  const auto owner = [&] {
    while (!stop.load()) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) break;
      NITAB *p = nitest::ConnectedHandle(fds[0], SI_AF_UNIX);
      if (p == nullptr) {
        close(fds[0]);
        close(fds[1]);
        continue;
      }
      const NI_HDL h = p->mHdl;
      lastFd.store(fds[0]);
      for (int k = 0; k < 64 && !stop.load(); ++k) {
        const unsigned char on = NI_BUFSTAT_ON, off = NI_BUFSTAT_OFF;
        // Each call fails once close-all took the handle; the owner goes on
        // with a new one.
        if (NiSetHdlParam(h, NIHP_BUFSTAT, &on) != 0) break;
        NiHdlSetTrace(h, k & 1);
        NiHdlSetBlockmode(h, k & 1);
        NiSetHdlParam(h, NIHP_BUFSTAT, &off);
        switches.fetch_add(1);
      }
      CloseMaybeGone(h);
      close(fds[1]);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(owner);
  threads.emplace_back([&] {
    while (!stop.load()) {
      NiDumpNiHdls();
      walks.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      NiSetTraceAll();
      NiClearTraceAll();
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      NI_HDL h = NI_INVALID_HDL;
      if (NiSockToHdl(lastFd.load(), &h) == 0) {
        (void)NiHdlGetInMsgs(h);
        (void)NiHdlGetOutMsgs(h);
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      NiCloseAll();
    }
  });
  while (std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.store(true);
  for (std::thread &t : threads) t.join();
  EXPECT_GT(switches.load(), 0);
  EXPECT_GT(walks.load(), 0);
}

}  // namespace
