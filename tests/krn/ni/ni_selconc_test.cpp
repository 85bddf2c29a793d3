// One thread waits in a select set on a wake-up server while other threads
// attach clients, send messages, make and drop select sets of their own,
// and detach once everything they sent was collected. A set's user waits
// while another thread's calls on a buffered member change what the set
// registers for it.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"

namespace {

// A one-shot event: set once, awaited by many.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

class NiSelConc : public nitest::NiFixture {};

TEST_F(NiSelConc, WakeupMessagesFromManyThreads) {
  constexpr int kThreads = 4, kPerThread = 25;
  NI_WAKEUP_SERVER *srv = nullptr;
  ASSERT_EQ(NiWakeupOpen(&srv), 0);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 8), 0);
  const NI_HDL sh = NiWakeupGetNiHdl(srv);
  ASSERT_EQ(NiSelSet(set, sh, NI_READ, nullptr), 0);

  Event allCollected;
  std::atomic<int> attached{0};
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      NI_WAKEUP_CLIENT *cl = nullptr;
      if (NiWakeupAttach(srv, &cl) != 0) {
        ++failures;
        return;
      }
      ++attached;
      // A set of this thread's own, made and dropped while the others run.
      NISEL_IMPL *own = nullptr;
      if (NiSelNewSet2(&own, 4) != 0) ++failures;
      for (int i = 0; i < kPerThread; ++i) {
        unsigned char msg[32] = {};
        msg[0] = static_cast<unsigned char>(t);
        msg[1] = static_cast<unsigned char>(i);
        if (NiWakeupExec2(cl, msg, sizeof msg) != 0) ++failures;
      }
      NiSelDestroySet(&own);
      // Detaching earlier would turn the rest of this client's messages into
      // a stranger's.
      allCollected.Wait();
      if (NiWakeupDetach(&cl) != 0) ++failures;
    });
  }

  std::set<std::pair<int, int>> seen;
  int duplicates = 0;
  while (static_cast<int>(seen.size()) < kThreads * kPerThread && failures.load() == 0) {
    int rc = NiSelSelect(set, 30000);
    ASSERT_EQ(rc, 0) << "no message within the bound";
    unsigned char r = 0;
    while (NiSelNext(set, &r, nullptr, nullptr, nullptr) == sh) {
      unsigned char buf[64];
      unsigned len = 0;
      while (NiWakeupCollect2(srv, buf, sizeof buf, &len) == 0) {
        ASSERT_EQ(len, 32u);
        if (!seen.insert({buf[0], buf[1]}).second) ++duplicates;
      }
    }
  }
  allCollected.Set();
  for (auto &th : senders) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(attached.load(), kThreads);
  EXPECT_EQ(static_cast<int>(seen.size()), kThreads * kPerThread);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(NiWakeupGetCntNo(srv), 0);
  NiSelDestroySet(&set);
  EXPECT_EQ(NiWakeupClose(&srv), 0);
}

// Clients attach and detach from several threads while the owner closes the
// server: the record is freed exactly once, by whoever leaves last.
TEST_F(NiSelConc, CloseWhileClientsComeAndGo) {
  for (int round = 0; round < 20; ++round) {
    NI_WAKEUP_SERVER *srv = nullptr;
    ASSERT_EQ(NiWakeupOpen(&srv), 0);
    std::vector<NI_WAKEUP_CLIENT *> clients(4, nullptr);
    for (auto &c : clients) ASSERT_EQ(NiWakeupAttach(srv, &c), 0);
    Event go;
    std::vector<std::thread> th;
    std::atomic<int> failures{0};
    for (auto &c : clients) {
      th.emplace_back([&go, &failures, cl = c]() mutable {
        go.Wait();
        int rc = NiWakeupExec(cl);
        if (rc != 0 && rc != NIECONN_BROKEN && rc != NIECONN_REFUSED) ++failures;
        if (NiWakeupDetach(&cl) != 0) ++failures;
      });
    }
    go.Set();
    EXPECT_EQ(NiWakeupClose(&srv), 0);
    for (auto &t : th) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
}

// Whether thread tid sits in a poll system call now.
bool InPoll(long tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return (f >> nr) && (nr == SYS_poll || nr == SYS_ppoll);
}

// A buffered connection on a socket pair whose other end the test reads
// and writes as framed messages (4-byte big-endian length).
struct BufPeer {
  NI_HDL hdl = NI_INVALID_HDL;
  int peer = -1;
};

class NiSelMemberConc : public nitest::NiFixture {
 protected:
  void TearDown() override {
    NiSelDestroySet(&set_);
    if (b_.hdl >= 0) static_cast<void>(NiCloseHandle(b_.hdl));
    if (b_.peer >= 0) close(b_.peer);
    NiFixture::TearDown();
  }
  void MakePair() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    NITAB *tab = nullptr;
    ASSERT_EQ(NiICreateHandle(&tab, NI_INITIAL_CON, nullptr), 0);
    tab->con.mSocket = SI_SOCK{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    NiISetStat(tab, NI_CONNECTED, cU("test"));
    ASSERT_EQ(NiIBlockMode(tab, 0, 0), 0);
    ASSERT_EQ(NiBufIHdlInit(tab), 0);
    b_.hdl = tab->mHdl;
    b_.peer = sv[1];
  }
  // The set's user thread, once it has begun: its first select waits
  // (nothing is ready) until the test has seen it inside the poll.
  void AwaitOwnerInPoll() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ownerTid_.load() == 0 || !InPoll(ownerTid_.load())) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the set's user never waited";
      std::this_thread::yield();
    }
  }
  NISEL_IMPL *set_ = nullptr;
  BufPeer b_;
  std::atomic<long> ownerTid_{0};
};

// Another thread's send leaves output queued behind a full socket while
// the set's user waits: the set registers the write interest once its wait
// has ended (not under it), and the queue drains in the selects that
// follow, every byte once; the handle itself reports nothing.
TEST_F(NiSelMemberConc, OutputQueuedByAnotherThreadDuringTheWaitDrains) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  ASSERT_NO_FATAL_FAILURE(MakePair());
  ASSERT_EQ(NiSelSet(set_, b_.hdl, NI_READ, nullptr), 0);
  std::atomic<bool> done{false};
  std::atomic<int> badRc{0}, reported{0};
  std::thread owner([&] {
    ownerTid_.store(static_cast<long>(syscall(SYS_gettid)));
    while (!done.load()) {
      const int rc = NiSelSelect(set_, 300);
      if (rc != 0 && rc != NIETIMEOUT) badRc.store(rc);
      if (rc == 0 && NiSelNext(set_, nullptr, nullptr, nullptr, nullptr) >= 0) ++reported;
    }
  });
  AwaitOwnerInPoll();
  const std::string chunk(60000, 'q');
  size_t sent = 0;
  // Until the socket takes no more at once: the rest waits in the handle.
  for (int i = 0; i < 40; ++i) {
    NIBUFFER *out = nullptr;
    ASSERT_EQ(NiBufAlloc(&out, static_cast<int>(chunk.size()), cU("test")), 0);
    memcpy(out->mpData, chunk.data(), chunk.size());
    out->mDataLen = static_cast<uint32_t>(chunk.size());
    const int rc = NiBufSend(b_.hdl, &out, 0);
    if (out != nullptr) {
      // Refused whole, behind the rest of the last one: nothing of it went.
      NiBufFree(&out);
      EXPECT_TRUE(rc == NIETIMEOUT || rc == NIEQUE_FULL) << rc;
      break;
    }
    EXPECT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc;
    sent += chunk.size() + 4;
  }
  size_t got = 0;
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got < sent && std::chrono::steady_clock::now() < end) {
    const ssize_t n = recv(b_.peer, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0)
      got += static_cast<size_t>(n);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done.store(true);
  owner.join();
  EXPECT_EQ(got, sent);
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(recv(b_.peer, buf, sizeof buf, MSG_DONTWAIT), -1) << "bytes beyond the messages";
  EXPECT_EQ(badRc.load(), 0);
  EXPECT_EQ(reported.load(), 0) << "queued output made the handle ready";
}

// Another thread's peek completes a message while the set's user waits:
// the message sits in the handle with the socket silent, and the set still
// reports the handle ready for reading; its user receives it once.
TEST_F(NiSelMemberConc, MessageCompletedByAnotherThreadDuringTheWaitIsReported) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  ASSERT_NO_FATAL_FAILURE(MakePair());
  ASSERT_EQ(NiSelSet(set_, b_.hdl, NI_READ, nullptr), 0);
  std::vector<std::string> received;
  std::atomic<int> badRc{0};
  std::thread owner([&] {
    ownerTid_.store(static_cast<long>(syscall(SYS_gettid)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.empty() && std::chrono::steady_clock::now() < end) {
      const int rc = NiSelSelect(set_, 300);
      if (rc == NIETIMEOUT) continue;
      if (rc != 0) {
        badRc.store(rc);
        return;
      }
      unsigned char r = 0;
      if (NiSelNext(set_, &r, nullptr, nullptr, nullptr) != b_.hdl || r != 1) continue;
      NIBUFFER *in = nullptr;
      // The peek may still hold the handle: its turn is waited for.
      const int rrc = NiBufReceive(b_.hdl, &in, 2000);
      if (rrc == 0) {
        received.emplace_back(reinterpret_cast<char *>(in->mpData), in->mDataLen);
        NiBufFree(&in);
      } else if (rrc != NIETIMEOUT) {
        badRc.store(rrc);
        return;
      }
    }
  });
  AwaitOwnerInPoll();
  const std::string msg = std::string("\0\0\0\5", 4) + "hello";
  ASSERT_EQ(write(b_.peer, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  // The user may take the message first: then the peek finds none.
  const int prc = NiPeek(b_.hdl, 200);
  EXPECT_TRUE(prc == 0 || prc == NIETIMEOUT) << prc;
  owner.join();
  EXPECT_EQ(badRc.load(), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "hello");
}

}  // namespace
