// Poll, select and the one-socket waits over real sockets, on descriptors
// far above the traditional select limit, under signals and under injected
// lack of resources.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/krn/si/si_testutil.h"

namespace {

using sitest::SockGuard;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST(SiPeek, ReadableWritableAndTimeout) {
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a}, bg{&b};
  EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 0), SI_ETIMEOUT);
  EXPECT_EQ(SiPeek(&a, SI_PEEK_WR, 0), SI_OK);
  EXPECT_EQ(SiPeek(&a, SI_PEEK_RD | SI_PEEK_WR, 0), SI_OK);
  auto t0 = Clock::now();
  EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 80), SI_ETIMEOUT);
  EXPECT_GE(MsSince(t0), 70);
  ASSERT_EQ(SiSend(&b, "d", 1, 0, nullptr), SI_OK);
  EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, -1), SI_OK);
}

TEST(SiPeek, HangUpAndClosedDescriptor) {
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a};
  ASSERT_EQ(SiSend(&b, "left", 4, 0, nullptr), SI_OK);
  ASSERT_EQ(SiClose(&b), SI_OK);
  // Data still readable, but the peer is gone: the hang-up wins.
  {
    sitest::TraceCapture cap(2);
    EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 1000), SI_EINVAL);
    EXPECT_NE(cap.Text().find("SiPeek: hang up occurred in sock " + std::to_string(a.socketNo)),
              std::string::npos)
        << cap.Text();
  }
  // A descriptor that is not open is marked by the poll itself.
  SI_SOCK dead = b;
  EXPECT_EQ(SiPeek(&dead, SI_PEEK_RD, 0), SI_EINVAL_SOCK);
  EXPECT_EQ(SiPeekPendConn(&dead, 0), SI_EINVAL_SOCK);
  // A record whose descriptor was given up fails at once instead of
  // waiting for ever on an entry the poll would skip.
  SI_SOCK none{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  EXPECT_EQ(SiPeek(&none, SI_PEEK_RD, -1), SI_EINVAL_SOCK);
  EXPECT_EQ(none.lastError, EBADF);
  EXPECT_EQ(SiPeekPendConn(&none, -1), SI_EINVAL_SOCK);
}

TEST(SiPeek, ErrorOnSocket) {
  // A datagram sent to a port nobody listens on leaves an error on the
  // connected sender.
  SI_SOCK probe, u;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &probe), SI_OK);
  ASSERT_EQ(SiBind(&probe, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
  uint16_t port = 0;
  ASSERT_EQ(SiGetSockName(&probe, nullptr, 0, &port), SI_OK);
  ASSERT_EQ(SiClose(&probe), SI_OK);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &u), SI_OK);
  SockGuard ug{&u};
  ASSERT_EQ(SiConnect(&u, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
  ASSERT_EQ(SiSend(&u, "x", 1, 0, nullptr), SI_OK);
  int rc = SI_OK;
  for (int i = 0; i < 50 && rc == SI_OK; ++i) {
    rc = SiPeek(&u, SI_PEEK_RD, 100);
    if (rc == SI_ETIMEOUT) rc = SI_OK;
  }
  EXPECT_EQ(rc, SI_EINTERN);
}

TEST(SiPeek, EagainLoopIsCountedTracedAndBounded) {
  sitest::InjectGuard ig;
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a}, bg{&b};
  {
    sitest::TraceCapture cap(1);
    SiPInjectErrno(SI_P_POLL, EAGAIN, 2);
    EXPECT_EQ(SiPeek(&a, SI_PEEK_WR, 0), SI_OK);
    std::string t = cap.Text();
    EXPECT_NE(t.find("SiPeek: poll looped 2 times, caused by EAGAIN (limit=5000)"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("SiPoll failed"), std::string::npos) << t;
  }
  {
    sitest::TraceCapture cap(1);
    SiPInjectErrno(SI_P_POLL, EAGAIN, -1);
    EXPECT_EQ(SiPeekPendConn(&a, 0), SI_ESYSCALL);
    EXPECT_EQ(a.lastError, EAGAIN);
    std::string t = cap.Text();
    EXPECT_NE(t.find("SiPeekPendConn: poll looped 5000 times"), std::string::npos) << t;
    EXPECT_NE(t.find("SiPeekPendConn: SiPoll failed for sock " + std::to_string(a.socketNo)),
              std::string::npos)
        << t;
  }
  SiPInjectClear();
  {
    // Without EAGAIN there is no loop line.
    sitest::TraceCapture cap(1);
    EXPECT_EQ(SiPeek(&a, SI_PEEK_WR, 0), SI_OK);
    EXPECT_EQ(cap.Text(), "");
  }
}

std::atomic<int> g_signals{0};
void OnSignal(int) { g_signals.fetch_add(1); }

// A signal that keeps arriving must not stretch a wait: the wait goes on
// with the time left, not with its full time-out again.
TEST(SiPeek, SignalsDoNotRestartTheFullTimeout) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes the signal itself and runs the test's handler only
  // at a later call it intercepts; the wait's poll is not one of them, so the
  // handler cannot count the interruptions this test is about.
  GTEST_SKIP() << "signal handlers are deferred under ThreadSanitizer";
#endif
  struct sigaction sa {};
  sa.sa_handler = OnSignal;  // no SA_RESTART: poll returns EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a}, bg{&b};
  pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  g_signals = 0;
  // The next signal goes out once the last one has been handled. A wait
  // that started its full time-out again on every signal would last until
  // the pest gives up: that bound, and nothing else, is timed here.
  constexpr long kGiveUpMs = 30000;
  std::thread pest([&] {
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kGiveUpMs);
    while (!done.load() && Clock::now() < giveUp) {
      const int seen = g_signals.load();
      ++sent;
      pthread_kill(waiter, SIGUSR1);
      while (g_signals.load() == seen && !done.load()) std::this_thread::yield();
    }
  });
  auto t0 = Clock::now();
  int rc = SiPeek(&a, SI_PEEK_RD, 300);
  long ms = MsSince(t0);
  done = true;
  pest.join();
  // The last signal may still be on its way; under ThreadSanitizer it can
  // even sit in the sanitizer's own queue, out of reach of any wait. Ignoring
  // the signal drops it wherever it is, so the default disposition (which
  // ends the process) never meets it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGUSR1, &ignore, nullptr);
  EXPECT_EQ(rc, SI_ETIMEOUT);
  EXPECT_GT(g_signals.load(), 1) << "the wait was interrupted";
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, kGiveUpMs);
}

TEST(SiPeekPendConn, RefusedAndEstablished) {
  // A port that was just free: nobody listens there.
  SI_SOCK probe;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &probe), SI_OK);
  ASSERT_EQ(SiBind(&probe, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
  uint16_t closedPort = 0;
  ASSERT_EQ(SiGetSockName(&probe, nullptr, 0, &closedPort), SI_OK);
  ASSERT_EQ(SiClose(&probe), SI_OK);

  SI_SOCK c;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &c), SI_OK);
  SockGuard cg{&c};
  ASSERT_EQ(SiSetBlockMode(&c, 0), SI_OK);
  int rc = SiConnect(&c, SI_INADDR_LOOPBACK, 4, &closedPort);
  if (rc == SI_ECONN_INPROG) {
    sitest::TraceCapture cap(3);
    EXPECT_EQ(SiPeekPendConn(&c, 2000), SI_ECONN_REFUSE);
    EXPECT_EQ(c.lastError, ECONNREFUSED);
    EXPECT_NE(cap.Text().find("SiPeekPendConn: connection of sock " + std::to_string(c.socketNo) +
                              " broken (" + std::to_string(ECONNREFUSED) + "-"),
              std::string::npos)
        << cap.Text();
  } else {
    EXPECT_EQ(rc, SI_ECONN_REFUSE);
  }

  SI_SOCK l, d;
  uint16_t port = 0;
  sitest::TcpListener(SI_AF_INET, &l, &port);
  SockGuard lg{&l};
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &d), SI_OK);
  SockGuard dg{&d};
  ASSERT_EQ(SiSetBlockMode(&d, 0), SI_OK);
  rc = SiConnect(&d, SI_INADDR_LOOPBACK, 4, &port);
  ASSERT_TRUE(rc == SI_OK || rc == SI_ECONN_INPROG) << rc;
  d.lastError = 1234;
  EXPECT_EQ(SiPeekPendConn(&d, 2000), SI_OK);
  EXPECT_EQ(d.lastError, 0);
  // Interrupted polls go on.
  sitest::InjectGuard ig;
  SiPInjectErrno(SI_P_POLL, EINTR, 3);
  EXPECT_EQ(SiPeekPendConn(&d, 2000), SI_OK);
}

TEST(SiSelect, MasksTimeoutAndClosedDescriptor) {
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a}, bg{&b};
  SI_FD_MASK rd, wr;
  SI_FD_ZERO(&rd);
  SI_FD_ZERO(&wr);
  EXPECT_EQ(SI_FD_ISSET(&a, &rd), 0);
  SI_FD_SET(&a, &rd);
  EXPECT_EQ(SI_FD_ISSET(&a, &rd), 1);
  EXPECT_EQ(SI_FD_ISSET(&b, &rd), 0);
  unsigned ready = 9, err = 0;
  // 1500 ms is one second and 500000 microseconds: both parts are waited.
  auto t0 = Clock::now();
  ASSERT_EQ(SiSelect(a.socketNo + 1, &rd, nullptr, nullptr, 1500, &ready, &err), SI_OK);
  long ms = MsSince(t0);
  EXPECT_EQ(ready, 0u);
  EXPECT_GE(ms, 1490);
  EXPECT_LT(ms, 15000);                // not the 1500 s of a unit mixed up
  EXPECT_EQ(SI_FD_ISSET(&a, &rd), 0);  // the system cleared it

  ASSERT_EQ(SiSend(&b, "z", 1, 0, nullptr), SI_OK);
  SI_FD_SET(&a, &rd);
  SI_FD_SET(&a, &wr);
  int nfds = (a.socketNo > b.socketNo ? a.socketNo : b.socketNo) + 1;
  ASSERT_EQ(SiSelect(nfds, &rd, &wr, nullptr, -1, &ready, &err), SI_OK);
  EXPECT_EQ(ready, 2u);
  EXPECT_EQ(SI_FD_ISSET(&a, &rd), 1);
  SI_FD_CLR(&a, &rd);
  EXPECT_EQ(SI_FD_ISSET(&a, &rd), 0);

  // A closed descriptor in a mask.
  SI_SOCK gone;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &gone), SI_OK);
  ASSERT_EQ(SiClose(&gone), SI_OK);
  SI_FD_ZERO(&rd);
  SI_FD_SET(&gone, &rd);
  EXPECT_EQ(SiSelect(gone.socketNo + 1, &rd, nullptr, nullptr, 0, &ready, &err), SI_EINVAL_SOCK);
  EXPECT_EQ(err, static_cast<unsigned>(EBADF));
  // A count beyond the masks is refused before the system reads past them.
  EXPECT_EQ(SiSelect(SI_FD_SETSIZE + 1, &rd, nullptr, nullptr, 0, &ready, &err), SI_EINVAL);
  EXPECT_EQ(SiSelect(-1, &rd, nullptr, nullptr, 0, &ready, &err), SI_EINVAL);
}

TEST(SiPoll, EntriesIgnoredMarkedAndCounted) {
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a}, bg{&b};
  SI_SOCK gone;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &gone), SI_OK);
  ASSERT_EQ(SiClose(&gone), SI_OK);
  SI_POLL_FD e[3] = {{a.socketNo, SI_POLLIN, 0}, {-1, SI_POLLIN, 0}, {gone.socketNo, SI_POLLIN, 0}};
  unsigned ready = 0;
  ASSERT_EQ(SiPoll(e, 3, 0, &ready, nullptr), SI_OK);
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(e[0].revents, 0);
  EXPECT_EQ(e[1].revents, 0);
  EXPECT_EQ(e[2].revents, SI_POLLNVAL);
  ASSERT_EQ(SiSend(&b, "p", 1, 0, nullptr), SI_OK);
  ASSERT_EQ(SiPoll(e, 2, 1000, &ready, nullptr), SI_OK);
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(e[0].revents & SI_POLLIN, SI_POLLIN);
}

// Descriptors far above the old select limit: every wait works on them.
TEST(SiHighDescriptor, WaitsAbove3000) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 12000) {
    rlim_t want = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= 12000 ? 12000 : rl.rlim_max;
    rl.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  ASSERT_GT(rl.rlim_cur, 3500u);
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  for (int target : {3500, static_cast<int>(rl.rlim_cur) - 10}) {
    SCOPED_TRACE(target);
    SI_SOCK ha = a, hb = b;
    ASSERT_EQ(dup2(a.socketNo, target), target);
    ASSERT_EQ(dup2(b.socketNo, target - 1), target - 1);
    ha.socketNo = target;
    hb.socketNo = target - 1;
    EXPECT_EQ(SiPeek(&ha, SI_PEEK_RD, 0), SI_ETIMEOUT);
    EXPECT_EQ(SiPeek(&ha, SI_PEEK_WR, 100), SI_OK);
    ASSERT_EQ(SiSend(&hb, "h", 1, 0, nullptr), SI_OK);
    EXPECT_EQ(SiPeek(&ha, SI_PEEK_RD, 1000), SI_OK);
    SI_POLL_FD e = {target, SI_POLLIN, 0};
    unsigned ready = 0;
    ASSERT_EQ(SiPoll(&e, 1, 0, &ready, nullptr), SI_OK);
    EXPECT_EQ(ready, 1u);
    SI_FD_MASK rd;
    SI_FD_ZERO(&rd);
    SI_FD_SET(&ha, &rd);
    ASSERT_EQ(SiSelect(target + 1, &rd, nullptr, nullptr, 0, &ready, nullptr), SI_OK);
    EXPECT_EQ(ready, 1u);
    EXPECT_EQ(SI_FD_ISSET(&ha, &rd), 1);
    EXPECT_EQ(SiPeekPendConn(&ha, 100), SI_OK);
    char c;
    unsigned n;
    ASSERT_EQ(SiRecv(&ha, &c, 1, 0, &n), SI_OK);
    EXPECT_EQ(SiClose(&ha), SI_OK);
    EXPECT_EQ(SiClose(&hb), SI_OK);
  }
  EXPECT_EQ(SiClose(&a), SI_OK);
  EXPECT_EQ(SiClose(&b), SI_OK);
}

// Waits on many threads at once; the fault seam of one thread leaves the
// others alone.
TEST(SiConcurrency, ParallelWaitsAndPerThreadSeam) {
  constexpr int kThreads = 8;
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([i, &failures] {
      SI_SOCK a, b;
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        ++failures;
        return;
      }
      a = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
      b = SI_SOCK{fds[1], SI_AF_UNIX, SI_SOCK_STREAM, 0};
      for (int k = 0; k < 200; ++k) {
        if (i % 2 == 0) {
          SiPInjectErrno(SI_P_POLL, EBADF, 1);
          if (SiPeek(&a, SI_PEEK_WR, 10) != SI_ESYSCALL) ++failures;
        } else {
          if (SiSend(&b, "k", 1, 0, nullptr) != SI_OK) ++failures;
          if (SiPeek(&a, SI_PEEK_RD, 1000) != SI_OK) ++failures;
          char c;
          unsigned n;
          if (SiRecv(&a, &c, 1, 0, &n) != SI_OK || n != 1) ++failures;
        }
      }
      SiPInjectClear();
      (void)SiClose(&a);  // cleanup: the checks are done
      (void)SiClose(&b);  // cleanup: the checks are done
    });
  }
  for (auto &t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
