// Buffered handles in NI select sets, on socket pairs whose other end the
// test writes and reads as framed NI messages (4-byte big-endian length).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

struct BufPair {
  NITAB *tab = nullptr;
  NI_HDL hdl = NI_INVALID_HDL;
  int peer = -1;
};

class NiBufSel : public nitest::NiFixture {
 protected:
  void TearDown() override {
    NiSelDestroySet(&set_);
    NiSelDestroySet(&other_);
    for (auto &p : pairs_) {
      if (p.hdl >= 0) {
        EXPECT_EQ(NiCloseHandle(p.hdl), 0);
      }
      if (p.peer >= 0) close(p.peer);
    }
    NiFixture::TearDown();
  }
  BufPair &Pair() {
    pairs_.reserve(16);
    BufPair r;
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(NiICreateHandle(&r.tab, NI_INITIAL_CON, nullptr), 0);
    r.tab->con.mSocket = SI_SOCK{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    NiISetStat(r.tab, NI_CONNECTED, cU("test"));
    EXPECT_EQ(NiIBlockMode(r.tab, 0, 0), 0);
    EXPECT_EQ(NiBufIHdlInit(r.tab), 0);
    r.hdl = r.tab->mHdl;
    r.peer = sv[1];
    pairs_.push_back(r);
    return pairs_.back();
  }
  static void SendFramed(int fd, const std::string &payload, size_t upTo = std::string::npos) {
    std::string msg(4, '\0');
    const uint32_t n = static_cast<uint32_t>(payload.size());
    msg[0] = static_cast<char>(n >> 24);
    msg[1] = static_cast<char>(n >> 16);
    msg[2] = static_cast<char>(n >> 8);
    msg[3] = static_cast<char>(n);
    msg += payload;
    if (upTo < msg.size()) msg.resize(upTo);
    ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  }
  struct Flags {
    NI_HDL hdl;
    int r, w, c;
  };
  std::vector<Flags> Walk(NISEL_IMPL *s) {
    std::vector<Flags> out;
    unsigned char r, w, c;
    for (NI_HDL h; (h = NiSelNext(s, &r, &w, &c, nullptr)) >= 0 && out.size() < 100;)
      out.push_back({h, r, w, c});
    return out;
  }
  NISEL_IMPL *set_ = nullptr;
  NISEL_IMPL *other_ = nullptr;
  std::vector<BufPair> pairs_;
};

// A whole message in the packet slot keeps the handle ready with its
// socket silent, until the user takes it.
TEST_F(NiBufSel, WaitingPacketIsReadyWithoutSocketEvent) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
  EXPECT_EQ(NiSelSelect(set_, 0), NIETIMEOUT);
  SendFramed(b.peer, "hello");
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hdl, b.hdl);
  EXPECT_EQ(got[0].r, 1);
  // The socket holds nothing now; the handle is still ready, at once.
  pollfd pf{b.tab->con.mSocket.socketNo, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 0), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(NiSelSelect(set_, 0), 0);
    got = Walk(set_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].r, 1);
  }
  NIBUFFER *in = nullptr;
  ASSERT_EQ(NiBufReceive(b.hdl, &in, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in->mpData), in->mDataLen), "hello");
  NiBufFree(&in);
  EXPECT_EQ(NiSelSelect(set_, 0), NIETIMEOUT);
  EXPECT_EQ(set_->readyList()->count, 0);
}

// A message completed by a call outside the set (a peek, a status call)
// makes the handle ready too: its socket is silent from then on, and a
// select without time-out would wait for ever.
TEST_F(NiBufSel, MessageCompletedOutsideTheSetIsReady) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how == 0 ? "NiPeek" : "NiHdlGetStatus");
    BufPair &b = Pair();
    ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
    SendFramed(b.peer, "hello");
    if (how == 0) {
      ASSERT_EQ(NiPeek(b.hdl, 5000), 0);
    } else {
      pollfd pf{b.tab->con.mSocket.socketNo, POLLIN, 0};
      ASSERT_EQ(poll(&pf, 1, 5000), 1);
      ASSERT_EQ(NiHdlGetStatus(b.hdl), 0);
    }
    if (b.tab->mXHdl->mpInPacket == nullptr) continue;  // the call left it in the socket
    EXPECT_EQ(NiSelSelect(set_, 1000), 0);
    auto got = Walk(set_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hdl, b.hdl);
    NIBUFFER *in = nullptr;
    ASSERT_EQ(NiBufReceive(b.hdl, &in, 0), 0);
    NiBufFree(&in);
    ASSERT_EQ(NiSelClear(set_, b.hdl, NI_READ), 0);
  }
}

// Part of a message moves the socket without making the handle ready: the
// select waits again, within the one time-out of the call.
TEST_F(NiBufSel, TrickledMessageEndsAtTheOneDeadline) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
  SendFramed(b.peer, std::string(100, 'x'), 4 + 40);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NiSelSelect(set_, 500), NIETIMEOUT);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 450);
  EXPECT_LT(ms, 900) << "each try waited the whole time-out again";
  // The rest completes the message.
  ASSERT_EQ(write(b.peer, std::string(60, 'x').data(), 60), 60);
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].r, 1);
}

// A ready buffered handle keeps its buffering while the message that made
// it ready waits (switching it off would lose the message). Switched off
// once the message is taken, it stays in the set as a plain handle
// waiting for what the user asked: the set no longer counts it ready (a
// select waits its time-out) and reports it when bytes arrive on its
// socket.
TEST_F(NiBufSel, BufferingOffLeavesAPlainMember) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
  SendFramed(b.peer, "hello");
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  ASSERT_EQ(set_->readyList()->count, 1);
  NI_PARAM_DATA off{};
  off.param = NIHP_BUFSTAT;
  off.datatype = NI_DT_RAW;
  off.value.raw_val = NI_BUFSTAT_OFF;
  ASSERT_EQ(NiSetHdlParamEx(b.hdl, &off), NIEINVAL);
  ASSERT_NE(b.tab->mXHdl, nullptr);
  EXPECT_EQ(set_->readyList()->count, 1);
  NIBUFFER *in = nullptr;
  ASSERT_EQ(NiBufReceive(b.hdl, &in, 0), 0);
  ASSERT_EQ(in->mDataLen, 5u);
  NiBufFree(&in);
  ASSERT_EQ(NiSetHdlParamEx(b.hdl, &off), 0);
  ASSERT_EQ(b.tab->mXHdl, nullptr);
  EXPECT_EQ(set_->readyList()->count, 0);
  EXPECT_EQ(NiSelIsMember(set_, b.hdl), 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NiSelSelect(set_, 200), NIETIMEOUT);
  EXPECT_GE(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count(),
      150);
  EXPECT_TRUE(Walk(set_).empty());
  ASSERT_EQ(write(b.peer, "x", 1), 1);
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hdl, b.hdl);
  EXPECT_EQ(got[0].r, 1);
  EXPECT_EQ(got[0].w, 0);
}

// Output queued behind a full socket registers for write events nobody
// asked for and drains during selects; the handle reports nothing itself.
TEST_F(NiBufSel, QueuedOutputDrainsDuringSelects) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
  const std::string chunk(60000, 'q');
  int queued = 0;
  for (int i = 0; i < 40 && b.tab->mXHdl->mpOutQueue == nullptr; ++i) {
    NIBUFFER *out = nullptr;
    ASSERT_EQ(NiBufAlloc(&out, static_cast<int>(chunk.size()), cU("test")), 0);
    memcpy(out->mpData, chunk.data(), chunk.size());
    out->mDataLen = static_cast<uint32_t>(chunk.size());
    int rc = NiBufSend(b.hdl, &out, 0);
    ASSERT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc;
    if (out) NiBufFree(&out);
    ++queued;
  }
  ASSERT_NE(b.tab->mXHdl->mpOutQueue, nullptr) << "nothing queued";
  EXPECT_TRUE(b.tab->mXHdl->mSockMode & SISEL::WRITE);
  size_t drained = 0;
  char buf[65536];
  for (int round = 0; round < 10000 && b.tab->mXHdl->mpOutQueue != nullptr; ++round) {
    ssize_t n;
    while ((n = recv(b.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) drained += static_cast<size_t>(n);
    int rc = NiSelSelect(set_, 100);
    ASSERT_TRUE(rc == 0 || rc == NIETIMEOUT);
    if (rc == 0) EXPECT_TRUE(Walk(set_).empty()) << "queued output made the handle ready";
  }
  EXPECT_EQ(b.tab->mXHdl->mpOutQueue, nullptr);
  EXPECT_FALSE(b.tab->mXHdl->mSockMode & SISEL::WRITE);
  ssize_t n;
  while ((n = recv(b.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) drained += static_cast<size_t>(n);
  EXPECT_EQ(drained, static_cast<size_t>(queued) * (chunk.size() + 4));
}

// A write event with nothing queued: NI_WRITE until the next write.
TEST_F(NiBufSel, WriteEventReportedUntilNextWrite) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_WRITE, nullptr), 0);
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].w, 1);
  EXPECT_EQ(b.tab->mXHdl->mSelStat, NI_WRITE);
}

// A broken connection found during a select leaves the handle in ERR,
// ready for reading and writing; the user meets the error once.
TEST_F(NiBufSel, ErrorStateReportsReadAndWrite) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ | NI_WRITE | NI_CONNECT, nullptr), 0);
  close(b.peer);
  b.peer = -1;
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].r, 1);
  EXPECT_EQ(got[0].w, 1);
  EXPECT_EQ(got[0].c, 0);
  EXPECT_EQ(b.tab->mXHdl->mStatus, NI_BUFSTAT_ERR);
  EXPECT_EQ(b.tab->mXHdl->mSockMode, 0);
  NIBUFFER *in = nullptr;
  EXPECT_EQ(NiBufReceive(b.hdl, &in, 0), NIECONN_BROKEN);
  EXPECT_EQ(NiBufReceive(b.hdl, &in, 0), NIEINTERN);
}

// One set at a time; the refusal names both sets and changes nothing.
TEST_F(NiBufSel, SecondSetRefused) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  ASSERT_EQ(NiSelNewSet2(&other_, 8), 0);
  BufPair &b = Pair();
  ASSERT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
  ErrFree();
  EXPECT_EQ(NiSelSet(other_, b.hdl, NI_READ, nullptr), NIEINVAL);
  const std::string want =
      "NiBufISelSet:  invalid set (" + nitest::UcPtr(other_) + "<>" + nitest::UcPtr(set_) + ")";
  EXPECT_EQ(nitest::Detail(), want);
  EXPECT_EQ(NiSelIsMember(other_, b.hdl), 0);
  EXPECT_EQ(NiSelIsMember(set_, b.hdl), 1);
  EXPECT_FALSE(other_->spec()->isMember(&b.tab->con.mSocket));
  // Cleared to nothing it leaves, and the other set may take it.
  EXPECT_EQ(NiSelClear(set_, b.hdl, NI_READ), 0);
  EXPECT_EQ(NiSelIsMember(set_, b.hdl), 0);
  EXPECT_EQ(b.tab->mXHdl->mpSelSet, nullptr);
  EXPECT_EQ(NiSelSet(other_, b.hdl, NI_READ, nullptr), 0);
  // Destroying a set frees its buffered members from it.
  NiSelDestroySet(&other_);
  EXPECT_EQ(b.tab->mXHdl->mpSelSet, nullptr);
  EXPECT_EQ(NiSelSet(set_, b.hdl, NI_READ, nullptr), 0);
}

// How often a text stands in a trace.
size_t Count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A buffered handle closed while still in a set leaves its descriptor
// there. The next handle that gets the same slot and descriptor and joins
// the set takes that place over: it is reported, with its own user
// pointer. A set destroyed before its members are closed leaves none of
// them pointing at it.
TEST_F(NiBufSel, ClosedMemberGivesItsPlaceToTheNextOwner) {
  nitest::TraceCapture trc(1);  // opened first: its descriptor stays put
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &old = Pair();
  int oldData = 0, newData = 0;
  ASSERT_EQ(NiSelSet(set_, old.hdl, NI_READ, &oldData), 0);
  const int fd = old.tab->con.mSocket.socketNo;
  NITAB *const slot = old.tab;
  ASSERT_EQ(NiCloseHandle(old.hdl), 0);
  old.hdl = NI_INVALID_HDL;
  BufPair &now = Pair();
  ASSERT_EQ(now.tab, slot) << "the freed slot is the next one given out";
  ASSERT_EQ(now.tab->con.mSocket.socketNo, fd) << "the freed descriptor is the next one";
  ASSERT_EQ(NiSelSet(set_, now.hdl, NI_READ, &newData), 0);
  SendFramed(now.peer, "for the new owner");
  EXPECT_EQ(NiSelSelect(set_, 5000), 0);
  unsigned char r = 0, w = 0, c = 0;
  const void *data = nullptr;
  EXPECT_EQ(NiSelNext(set_, &r, &w, &c, &data), now.hdl);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(data, &newData);
  EXPECT_EQ(NiSelNext(set_, &r, &w, &c, &data), -1);
  EXPECT_LE(Count(trc.Text(), "internal status error"), 1u) << trc.Text().substr(0, 2000);
  // The set goes first, the handle after it: the close finds no set.
  ASSERT_EQ(NiSelDestroySet(&set_), 0);
  EXPECT_EQ(now.tab->mXHdl->mpSelSet, nullptr);
  EXPECT_EQ(NiCloseHandle(now.hdl), 0);
  now.hdl = NI_INVALID_HDL;
}

// Clearing or destroying a set lets its buffered members leave in the
// order of the set's places, each with its line.
TEST_F(NiBufSel, MembersLeaveInTheOrderOfTheirPlaces) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
    std::vector<NI_HDL> order;
    for (int i = 0; i < 3; ++i) {
      BufPair &p = Pair();
      ASSERT_EQ(NiSelSet(set_, p.hdl, NI_READ, nullptr), 0);
      order.push_back(p.hdl);
    }
    nitest::TraceCapture trc(3);
    if (destroy)
      ASSERT_EQ(NiSelDestroySet(&set_), 0);
    else
      ASSERT_EQ(NiSelClearSet(set_), 0);
    const std::string text = trc.Text();
    size_t at = 0;
    for (NI_HDL h : order) {
      const std::string line = "NiBufISelRemove: remove hdl " + std::to_string(h) + " from set";
      const size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << text.substr(0, 3000);
      at = found + line.size();
    }
    NiSelDestroySet(&set_);
  }
}

// The descriptor of a member closed without a clear, now held by a socket
// nobody put in the set, is found once: one line, one mismatch, and the set
// drops it, so that neither this select nor the next one spins on it.
TEST_F(NiBufSel, StaleMemberTracedOnceAndDropped) {
  nitest::TraceCapture trc(1);
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  BufPair &old = Pair();
  ASSERT_EQ(NiSelSet(set_, old.hdl, NI_READ, nullptr), 0);
  const int fd = old.tab->con.mSocket.socketNo;
  ASSERT_EQ(NiCloseHandle(old.hdl), 0);
  old.hdl = NI_INVALID_HDL;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(sv[0], fd);
  ASSERT_EQ(write(sv[1], "x", 1), 1);  // the stranger's descriptor is readable
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(NiSelSelect(set_, round == 0 ? 100 : 0), NIETIMEOUT);
    EXPECT_EQ(NiSelGetError(set_), round == 0 ? 1 : 0);
    EXPECT_EQ(Count(trc.Text(), "internal status error"), 1u) << trc.Text().substr(0, 2000);
    EXPECT_TRUE(Walk(set_).empty());
  }
  SI_SOCK probe{fd, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  EXPECT_FALSE(set_->spec()->isMember(&probe));
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
