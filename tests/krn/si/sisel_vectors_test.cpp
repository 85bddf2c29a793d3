// The select sets' contract case by case: what every kind shares, the poll
// set's positions and compaction, the select sets' walk and recovery, the
// factory, and the faults the sets must survive (a failing index, a refused
// wait, descriptors the masks cannot hold).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "krn/si/sipuxsys.h"
#include "tests/krn/si/sisel_testutil.h"

namespace {

using namespace seltest;

int kData1, kData2;  // user data: only their addresses count

// Fixture for the cases that hold for the poll set and the select sets alike. Construction of
// seams_ comes before SetUp, so init already runs without faults or wait hooks left on this thread
// by an earlier test.
class SetKinds : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    set_ = Make(GetParam());
    set_->regCBFunc(&cb_);
    ASSERT_EQ(set_->init(64), SI_OK);
  }
  std::unique_ptr<SISEL_SPEC> set_;
  Recorder cb_;
  SeamGuard seams_;
};

// kSelNtFc stays out of the list. Outside Windows, Make has no case for it and would hand back a
// SISEL_SEL_NT, so the kSelNt cases would run twice under two names.
INSTANTIATE_TEST_SUITE_P(All, SetKinds, testing::Values(kPoll, kSelect, kSelNt), KindParamName);

// Follows one member through every change of its data and modes, then asks the same questions
// about a socket that was never added. The last argument of set decides how modes combine: 0 adds
// the bits to those present, 1 replaces them.
TEST_P(SetKinds, MembershipDataAndModes) {
  Pair p, q;
  const void *d = nullptr;
  ASSERT_EQ(set_->set(&p.a, SISEL::READ, &kData1, 0), SI_OK);
  ASSERT_EQ(set_->set(&p.a, SISEL::WRITE, &kData2, 0), SI_OK);  // the first data stays
  EXPECT_EQ(set_->getData(&p.a, &d), SI_OK);
  EXPECT_EQ(d, &kData1);
  EXPECT_EQ(set_->setData(&p.a, &kData2), SI_OK);
  EXPECT_EQ(set_->getData(&p.a, &d), SI_OK);
  EXPECT_EQ(d, &kData2);

  unsigned char mode = 0;
  EXPECT_EQ(set_->getMode(&p.a, &mode), SI_OK);
  EXPECT_EQ(mode, SISEL::READ | SISEL::WRITE);
  // READ was set before and must be gone now, which tells replacing from adding. The null data
  // pointer is passed along with the mode change.
  ASSERT_EQ(set_->set(&p.a, SISEL::WRITE | SISEL::READ_PRI, nullptr, 1), SI_OK);  // absolute
  EXPECT_EQ(set_->getMode(&p.a, &mode), SI_OK);
  EXPECT_EQ(mode, SISEL::WRITE | SISEL::READ_PRI);
  ASSERT_EQ(set_->clear(&p.a, SISEL::WRITE | SISEL::READ_PRI), SI_OK);
  EXPECT_EQ(set_->getMode(&p.a, &mode), SI_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(set_->isMember(&p.a), 1);  // no events left, still a member

  // Every query of a socket that is not a member says so.
  unsigned char st;
  // st and pos stay uninitialised on purpose: the calls below are judged by their result code and
  // the two are not read afterwards.
  unsigned pos;
  EXPECT_EQ(set_->isMember(&q.a), 0);
  EXPECT_EQ(set_->clear(&q.a, SISEL::READ), SI_EINVAL);
  EXPECT_EQ(set_->remove(&q.a, 1), SI_EINVAL);
  EXPECT_EQ(set_->getMode(&q.a, &mode), SI_EINVAL);
  EXPECT_EQ(set_->getStat(&q.a, &st), SI_EINVAL);
  EXPECT_EQ(set_->getStatEx(&q.a, &st, nullptr, nullptr), SI_EINVAL);
  EXPECT_EQ(set_->getData(&q.a, &d), SI_EINVAL);
  EXPECT_EQ(set_->setData(&q.a, &kData1), SI_EINVAL);
  EXPECT_EQ(set_->getSocketPos(&q.a, &pos), SI_EINVAL);

  // clearSet takes away the events a member waits for but not its membership, so the socket still
  // has to be removed explicitly.
  EXPECT_EQ(set_->clearSet(), SI_OK);
  EXPECT_EQ(set_->isMember(&p.a), 1);
  EXPECT_EQ(set_->remove(&p.a, 1), SI_OK);
  EXPECT_EQ(set_->isMember(&p.a), 0);
}

// With no events asked for, a select set has no mask bit for the member and sees nothing. poll
// reports a hang-up whether it was asked for or not, so the poll set counts the member and its
// walk returns it with an error.
TEST_P(SetKinds, NoEventsReportNothingButThePollSetsHangUp) {
  Pair p;
  ASSERT_EQ(set_->set(&p.a, SISEL::READ, &kData1, 0), SI_OK);
  ASSERT_EQ(set_->clear(&p.a, SISEL::READ), SI_OK);
  p.Feed();
  p.CloseB();
  // The odd start value shows that select writes the count itself, also when it is 0.
  unsigned n = 99;
  ASSERT_EQ(set_->select(0, &n), SI_OK);
  Step st = Next(set_.get());
  if (GetParam() == kPoll) {
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(st.rc, SI_EINVAL);  // hang-up
    EXPECT_EQ(st.sock, &p.a);
    EXPECT_EQ(st.data, &kData1);
    unsigned char stat = 0;
    EXPECT_EQ(set_->getStat(&p.a, &stat), SI_OK);
    // A bit test and not a comparison, because the status may carry other bits beside the error.
    EXPECT_TRUE(stat & SISEL::SOCK_ERROR);
  } else {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(st.rc, SI_OK);
    EXPECT_EQ(st.sock, nullptr);
  }
}

// The results of a select stay in the set until the next one. A walk moves a cursor over them,
// stays at the end once it is there, and can be rewound by startLoop without waiting again.
TEST_P(SetKinds, WalkEndsWithNullUntilTheNextSelectOrRestart) {
  Pair p, q;
  ASSERT_EQ(set_->set(&p.a, SISEL::READ, &kData1, 0), SI_OK);
  ASSERT_EQ(set_->set(&q.a, SISEL::READ, &kData2, 0), SI_OK);
  p.Feed();
  unsigned n = 0;
  // A time-out of -1 waits without limit. The call returns because p was fed before it; an unfed
  // pair here would hang the test.
  ASSERT_EQ(set_->select(-1, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  Step st = Next(set_.get());
  EXPECT_EQ(st.rc, SI_OK);
  EXPECT_EQ(st.sock, &p.a);
  EXPECT_EQ(st.data, &kData1);
  // Next presets the flags to 9, so a 0 or 1 proves that the set wrote the flag, also for the
  // directions that are not ready.
  EXPECT_EQ(st.rd, 1);
  EXPECT_EQ(st.wr, 0);
  EXPECT_EQ(st.rp, 0);
  for (int i = 0; i < 3; ++i) {
    st = Next(set_.get());
    EXPECT_EQ(st.rc, SI_OK);
    EXPECT_EQ(st.sock, nullptr);
    EXPECT_EQ(st.data, nullptr);
  }
  ASSERT_EQ(set_->startLoop(), SI_OK);
  EXPECT_EQ(Next(set_.get()).sock, &p.a);
  unsigned char stat = 0;
  const SI_SOCK *member = nullptr;
  const void *d = nullptr;
  // getStatEx also hands back the member's record and user data, which must be the same pointers
  // that were given to set.
  EXPECT_EQ(set_->getStatEx(&p.a, &stat, &member, &d), SI_OK);
  EXPECT_EQ(stat, SISEL::READ);
  EXPECT_EQ(member, &p.a);
  EXPECT_EQ(d, &kData1);
  // q is a member that is not ready, so the answer is SI_OK with an empty status. A socket outside
  // the set would give SI_EINVAL instead.
  EXPECT_EQ(set_->getStat(&q.a, &stat), SI_OK);
  EXPECT_EQ(stat, 0);
}

// A walk returns a member when it is ready for at least one flag whose pointer the caller passed.
// The socket here can be written at once, so the first walk, without a write pointer, passes over
// it and reaches the end.
TEST_P(SetKinds, MemberReadyOnlyForAFlagNotAskedForIsPassedOver) {
  Pair p;
  ASSERT_EQ(set_->set(&p.a, SISEL::WRITE, nullptr, 0), SI_OK);
  ASSERT_EQ(set_->select(0, nullptr), SI_OK);
  Step st = Next(set_.get(), true, true, false);  // no write flag
  EXPECT_EQ(st.rc, SI_OK);
  EXPECT_EQ(st.sock, nullptr);
  // The first walk has used up the cursor. Without the rewind the second call would return null
  // whatever flags it asks for.
  ASSERT_EQ(set_->startLoop(), SI_OK);
  st = Next(set_.get(), false, false, true);
  EXPECT_EQ(st.sock, &p.a);
  EXPECT_EQ(st.wr, 1);
}

TEST_P(SetKinds, InitLimitsAndTraces) {
  TraceCapture trc(3);
  auto s = Make(GetParam());
  // The limit itself is 32768, so 40000 is refused before the set is built, and the same object
  // can still be initialised afterwards.
  EXPECT_EQ(s->init(40000), SI_EINVAL);
  EXPECT_NE(trc.Text().find(": parameter too big (40000>32768)"), std::string::npos);
  ASSERT_EQ(s->init(0), SI_OK);
  // The poll set and SISEL_SEL_NT raise a maximum below 2; SISEL_SELECT
  // keeps it (and so takes no member at all).
  EXPECT_EQ(s->getMaxSockNo(), GetParam() == kSelect ? 0u : 2u);
  Pair p;
  // With a maximum of 0, the select set is full before its first member: 0 members already reach
  // the limit of 0. The other two kinds have raised it to 2 and put the socket at position 0.
  EXPECT_EQ(s->set(&p.a, SISEL::READ, nullptr, 0), GetParam() == kSelect ? SI_EINVAL : SI_OK);
  EXPECT_NE(trc.Text().find(GetParam() == kSelect ? "SiSelSSet: maximum of sockets reached (0)"
                                                  : "added to set pos 0"),
            std::string::npos);
}

TEST_P(SetKinds, DumpCallsTheOwnerForHeadingsAndEachLine) {
  Pair p, q;
  ASSERT_EQ(set_->set(&p.a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(set_->set(&q.a, SISEL::WRITE, nullptr, 0), SI_OK);
  // Drops the create and add callbacks of the set-up, so that the first entry left in the log is
  // the first call made by dump.
  cb_.Take();
  FILE *f = std::tmpfile();
  set_->dump(f);
  std::string text = TraceCapture::Read(f);
  std::fclose(f);
  const char *head = GetParam() == kPoll     ? "SIPOLL set "
                     : GetParam() == kSelect ? "SISELECT set "
                                             : "SISELNT set ";
  // rfind with start 0 can match at the very beginning only, which makes this a test for a prefix.
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_NE(text.find("sockets in set: 2\n"), std::string::npos);
  auto log = cb_.Take();
  ASSERT_FALSE(log.empty());
  // Position -1 marks the call for the heading line; the owner can print its own column title
  // there. Later calls carry real positions.
  EXPECT_EQ(log.front(), (Cb{'d', -1, 0}));
  EXPECT_NE(text.find(" <-1>\n"), std::string::npos);
  if (GetParam() == kPoll) {
    // Two members and three empty lines behind them, then the free list.
    EXPECT_EQ(log.size(), 1u + 2u + 3u);
    EXPECT_NE(text.find("    0: "), std::string::npos);
    EXPECT_NE(text.find("(i--)"), std::string::npos);
    EXPECT_NE(text.find("free list     : empty\n"), std::string::npos);
  }
}

/* ------------------------------------------------------- the poll set */

struct PollSet : testing::Test {
  // Room for 16 leaves six positions spare behind the ten pairs, so none of the cases that use
  // TenMembers runs into the maximum. Taking the log drops the create callback.
  void SetUp() override {
    set_.regCBFunc(&cb_);
    ASSERT_EQ(set_.init(16), SI_OK);
    cb_.Take();
  }
  // Ten members at positions 0 to 9.
  void TenMembers() {
    // Pair i lands on position i because the set is empty and has no freed positions yet. The
    // cases below count on that, so call this before any other change to set_. A failed ASSERT
    // here leaves this helper but not the test that called it.
    for (auto &p : pairs_) ASSERT_EQ(set_.set(&p.a, SISEL::READ, nullptr, 0), SI_OK);
    cb_.Take();
  }
  // 999 lies beyond the maximum of 16, so a failed lookup cannot pass for an expected position.
  // EXPECT is used since ASSERT needs a function returning void.
  unsigned Pos(const SI_SOCK *s) {
    unsigned pos = 999;
    EXPECT_EQ(set_.getSocketPos(s, &pos), SI_OK);
    return pos;
  }
  SISEL_POLL set_;
  Recorder cb_;
  Pair pairs_[10];
  SeamGuard seams_;
};

TEST_F(PollSet, FullSetRefusesAMember) {
  SISEL_POLL s;
  ASSERT_EQ(s.init(4), SI_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.set(&pairs_[i].a, SISEL::READ, nullptr, 0), SI_OK);
  TraceCapture trc(1);
  EXPECT_EQ(s.set(&pairs_[4].a, SISEL::READ, nullptr, 0), SI_EINVAL);
  EXPECT_NE(trc.Text().find("SiSelPAdd: maximum of sockets reached (4)"), std::string::npos);
  SI_SOCK neg{-5, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  // One member has to leave first. In a full set the next call would be refused for lack of room,
  // and the check of the negative number would not be reached.
  EXPECT_EQ(s.remove(&pairs_[0].a, 1), SI_OK);
  EXPECT_EQ(s.set(&neg, SISEL::READ, nullptr, 0), SI_EINVAL);
  EXPECT_NE(trc.Text().find("SiSelPAdd: sock -5 negative"), std::string::npos);
}

// Removal with the flag 1 compacts once highest is more than twice the number of members. It fills
// the lowest holes with the members from the top and tells the owner about each move, so that
// tables kept by position can follow.
TEST_F(PollSet, RemovalsCompactWhenHalfIsHoles) {
  TenMembers();
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(set_.remove(&pairs_[i].a, 1), SI_OK);
  EXPECT_EQ(set_.getHighest(), 10);  // 10 is not above twice 5
  EXPECT_EQ(cb_.Take(),
            (std::vector<Cb>{{'r', 1, 0}, {'r', 2, 0}, {'r', 3, 0}, {'r', 4, 0}, {'r', 5, 0}}));
  // Now 4 members stand below highest 10, and 10 is more than 8. The holes 1, 2 and 3 take the
  // members from 9, 8 and 7, which leaves positions 0 to 3 without a gap. The owner hears of the
  // removal before the moves.
  ASSERT_EQ(set_.remove(&pairs_[6].a, 1), SI_OK);
  EXPECT_EQ(cb_.Take(), (std::vector<Cb>{{'r', 6, 0}, {'m', 9, 1}, {'m', 8, 2}, {'m', 7, 3}}));
  EXPECT_EQ(set_.getHighest(), 4);
  EXPECT_EQ(set_.getCount(), 4);
  EXPECT_EQ(Pos(&pairs_[0].a), 0u);
  EXPECT_EQ(Pos(&pairs_[9].a), 1u);
  EXPECT_EQ(Pos(&pairs_[8].a), 2u);
  EXPECT_EQ(Pos(&pairs_[7].a), 3u);
  // The free list is empty: the next member goes to the end.
  ASSERT_EQ(set_.set(&pairs_[1].a, SISEL::READ, nullptr, 0), SI_OK);
  EXPECT_EQ(Pos(&pairs_[1].a), 4u);
  // The moved members are still found and still wait.
  pairs_[8].Feed();
  unsigned n = 0;
  ASSERT_EQ(set_.select(0, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Next(&set_).sock, &pairs_[8].a);
}

// Flag 0 forbids moving members, for an owner that is still using positions. Six removals leave 4
// members under highest 10, which would compact with flag 1, but here highest stays and the freed
// positions wait on a list that works as a stack.
TEST_F(PollSet, WithoutReorganisingPositionsAreReusedLastFreedFirst) {
  TenMembers();
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(set_.remove(&pairs_[i].a, 0), SI_OK);
  EXPECT_EQ(set_.getHighest(), 10);
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(set_.set(&pairs_[i].a, SISEL::READ, nullptr, 0), SI_OK);
  // Freed 1..6, so taken back as 6, 5, 4, ...
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(Pos(&pairs_[i].a), static_cast<unsigned>(7 - i));
  EXPECT_EQ(set_.getHighest(), 10);
}

// Removing the member at the top brings highest down by one, from 10 to 9, and it stops there
// although position 8 is free as well.
TEST_F(PollSet, RemovingTheLastPositionLowersHighestOverHoles) {
  TenMembers();
  ASSERT_EQ(set_.remove(&pairs_[8].a, 0), SI_OK);
  ASSERT_EQ(set_.remove(&pairs_[9].a, 0), SI_OK);
  EXPECT_EQ(set_.getHighest(), 9);  // position 8 is a hole below it
  EXPECT_EQ(set_.getSocketNo(8), -1);
  EXPECT_EQ(set_.getSocketNo(9), -1);
  EXPECT_EQ(set_.getSocketNo(0), pairs_[0].a.socketNo);
  // A position far beyond the table is answered with -1, like a hole.
  EXPECT_EQ(set_.getSocketNo(40000), -1);
  // Position 9 was freed after 8, so it would come first if it had gone on the free list. Getting
  // 8 shows that a position given up at the top is not listed: lowering highest is enough.
  ASSERT_EQ(set_.set(&pairs_[9].a, SISEL::READ, nullptr, 0), SI_OK);
  EXPECT_EQ(Pos(&pairs_[9].a), 8u);  // the hole first
}

// Three members are ready for three different reasons, and the poll set counts them all. The walk
// goes by ascending position and gives each its own result: closed descriptor, hang-up, plain
// readiness.
TEST_F(PollSet, ClosedMemberAndHangUpAreReported) {
  ASSERT_EQ(set_.set(&pairs_[0].a, SISEL::READ, &kData1, 0), SI_OK);
  ASSERT_EQ(set_.set(&pairs_[1].a, SISEL::READ, &kData2, 0), SI_OK);
  ASSERT_EQ(set_.set(&pairs_[2].a, SISEL::READ, nullptr, 0), SI_OK);
  TraceCapture trc(2);  // its file first: it must not take the closed number
  int closedFd = pairs_[0].a.socketNo;
  close(closedFd);  // behind the set's back; the record keeps the number
  pairs_[1].CloseB();
  pairs_[2].Feed();
  unsigned n = 0;
  ASSERT_EQ(set_.select(-1, &n), SI_OK);
  EXPECT_EQ(n, 3u);
  Step st = Next(&set_);
  EXPECT_EQ(st.rc, SI_EINVAL_SOCK);
  EXPECT_EQ(st.sock, &pairs_[0].a);
  EXPECT_EQ(st.data, &kData1);
  st = Next(&set_);
  EXPECT_EQ(st.rc, SI_EINVAL);
  EXPECT_EQ(st.sock, &pairs_[1].a);
  st = Next(&set_);
  EXPECT_EQ(st.rc, SI_OK);
  EXPECT_EQ(st.sock, &pairs_[2].a);
  EXPECT_NE(trc.Text().find("SiSelPNext: sock " + std::to_string(closedFd) + " already closed"),
            std::string::npos);
  EXPECT_NE(trc.Text().find("a hang up occurred in sock"), std::string::npos);
  // The closed member can still be removed, because the set finds it by the number in its record
  // and not by asking the system about the socket.
  ASSERT_EQ(set_.remove(&pairs_[0].a, 1), SI_OK);
  // Keeps the destructor of Pair from closing the number a second time, when it may already belong
  // to another open file.
  pairs_[0].a.socketNo = -1;
}

TEST_F(PollSet, ErrorOnAMemberIsReportedAs14) {
  // A socket error is hard to make on a local pair: the wait reports it.
  ASSERT_EQ(set_.set(&pairs_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(set_.set(&pairs_[1].a, SISEL::READ, nullptr, 0), SI_OK);
  // The hook stands in for the poll call and fills the entries itself. The set has no holes, so
  // e[0] and e[1] are the members at positions 0 and 1. A lambda without captures is required,
  // since the hook is a plain function pointer.
  SiSelISetWaitHooks(
      [](SI_POLL_FD *e, unsigned c, int, unsigned *r, unsigned *) {
        e[0].revents = SI_POLLERR | SI_POLLIN;
        e[1].revents = SI_POLLIN;
        *r = c;
        return SI_OK;
      },
      nullptr);
  TraceCapture trc(2);
  ASSERT_EQ(set_.select(0, nullptr), SI_OK);
  unsigned char stat = 0;
  EXPECT_EQ(set_.getStat(&pairs_[0].a, &stat), SI_OK);
  EXPECT_EQ(stat, SISEL::READ | SISEL::SOCK_ERROR);
  Step st = Next(&set_);
  // The error takes precedence over the readable bit in the result of the walk, while getStat
  // above still shows both.
  EXPECT_EQ(st.rc, SI_EINTERN);
  EXPECT_EQ(st.sock, &pairs_[0].a);
  st = Next(&set_);
  EXPECT_EQ(st.rc, SI_OK);
  EXPECT_EQ(st.sock, &pairs_[1].a);
  EXPECT_NE(trc.Text().find("SiSelPNext: an error occurred in sock " +
                            std::to_string(pairs_[0].a.socketNo)),
            std::string::npos);
}

// EAGAIN from poll means a passing lack of resources. The set repeats the call, even with a
// time-out of 0, until it succeeds or 5000 attempts have failed, and then gives up with
// SI_EINTERN.
TEST_F(PollSet, PollRepeatsAfterLackOfResourcesUpToItsLimit) {
  ASSERT_EQ(set_.set(&pairs_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  pairs_[0].Feed();
  TraceCapture trc(1);
  // Two calls fail and the third reaches the real poll, which finds the byte fed above.
  SiPInjectErrno(SI_P_POLL, EAGAIN, 2);
  unsigned n = 0;
  EXPECT_EQ(set_.select(0, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_NE(trc.Text().find("SiSelPSelect: poll looped 2 times, caused by EAGAIN (limit=5000)"),
            std::string::npos);
  SiPInjectErrno(SI_P_POLL, EAGAIN, 5000);
  EXPECT_EQ(set_.select(0, &n), SI_EINTERN);
  EXPECT_NE(trc.Text().find("poll looped 5000 times"), std::string::npos);
  EXPECT_NE(trc.Text().find("SiSelPSelect: SiPoll failed (11-"), std::string::npos);
  // A failed wait leaves no results behind for a walk.
  EXPECT_EQ(Next(&set_).sock, nullptr);
  // SeamGuard clears the faults of the index and the wait hooks, but this injection is a different
  // one, so it is cleared by hand.
  SiPInjectClear();
}

TEST_F(PollSet, SignalsDoNotRestartTheFullTimeout) {
  // Every interrupted poll is repeated with what is left of the time-out.
  ASSERT_EQ(set_.set(&pairs_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  // Static, because the hook can have no captures. They are set again below so that a repeated run
  // in the same process starts from 0.
  static int calls;
  static int lastTimeout;
  calls = 0;
  SiSelISetWaitHooks(
      [](SI_POLL_FD *e, unsigned c, int t, unsigned *r, unsigned *err) {
        lastTimeout = t;
        // Three interruptions of at least 60 ms use up 180 of the 200 ms. The fourth call goes to
        // the real poll with about 20 ms left, and since nothing was fed it ends by time-out. A
        // set that started over each time would pass 200 again; the bound of 40 allows for
        // rounding.
        if (++calls < 4) {
          SiSelISleepMs(60);
          return SI_EINTR;
        }
        return SiPoll(e, c, t, r, err);
      },
      nullptr);
  auto t0 = Clock::now();
  EXPECT_EQ(set_.select(200, nullptr), SI_OK);
  EXPECT_EQ(calls, 4);
  EXPECT_LE(lastTimeout, 40);     // what proves the deadline kept
  EXPECT_LT(MsSince(t0), 10000);  // a bound against a wait without end
}

/* ---------------------------------------------------- the select sets */

class SelectKinds : public testing::TestWithParam<Kind> {
 protected:
  // Discards the create callback, so a case can demand an empty log to prove that the owner was
  // told nothing.
  void SetUp() override {
    set_ = Make(GetParam());
    set_->regCBFunc(&cb_);
    ASSERT_EQ(set_->init(64), SI_OK);
    cb_.Take();
  }
  std::unique_ptr<SISEL_SPEC> set_;
  Recorder cb_;
  Pair p_[4];
  SeamGuard seams_;
};

INSTANTIATE_TEST_SUITE_P(Both, SelectKinds, testing::Values(kSelect, kSelNt), KindParamName);

TEST_P(SelectKinds, DescriptorsTheMasksCannotHoldAreRefused) {
  TraceCapture trc(1);
  SI_SOCK big{40000, SI_AF_INET, SI_SOCK_STREAM, 0};
  // SI_FD_SETSIZE is the first number that no longer fits, as valid descriptors end one below it.
  // Together with -1 it checks both ends of the range.
  SI_SOCK edge{SI_FD_SETSIZE, SI_AF_INET, SI_SOCK_STREAM, 0};
  SI_SOCK neg{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
  EXPECT_EQ(set_->set(&big, SISEL::READ, nullptr, 0), SI_EINVAL);
  EXPECT_EQ(set_->set(&edge, SISEL::READ, nullptr, 0), SI_EINVAL);
  EXPECT_EQ(set_->set(&neg, SISEL::READ, nullptr, 0), SI_EINVAL);
  EXPECT_EQ(set_->isMember(&big), 0);
  EXPECT_NE(trc.Text().find("sock 40000 out of range (0<=x<32768)"), std::string::npos);
  EXPECT_NE(trc.Text().find("sock 32768 out of range (0<=x<32768)"), std::string::npos);
  EXPECT_TRUE(cb_.Take().empty());
  unsigned n = 9;
  EXPECT_EQ(set_->select(0, &n), SI_OK);  // nothing was put in a mask
  EXPECT_EQ(n, 0u);
}

// The select sets walk their members from the last one added to the first, not by descriptor or
// position as the poll set does.
TEST_P(SelectKinds, WalkGoesNewestFirst) {
  for (auto &p : p_) ASSERT_EQ(set_->set(&p.a, SISEL::READ, nullptr, 0), SI_OK);
  for (auto &p : p_) p.Feed();
  unsigned n = 0;
  ASSERT_EQ(set_->select(0, &n), SI_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(Walk(set_.get()),
            (std::vector<const SI_SOCK *>{&p_[3].a, &p_[2].a, &p_[1].a, &p_[0].a}));
}

TEST_P(SelectKinds, RemovingDuringAWalkGoesOnWithOlderMembers) {
  // Whether or not the owner says a walk is in progress, the walk goes on
  // with the members older than the ones that left.
  for (unsigned char reorganize : {0, 1}) {
    SCOPED_TRACE(reorganize);
    // A new set in each round, so that the second flag value starts with the same four members in
    // the same order.
    auto s = Make(GetParam());
    ASSERT_EQ(s->init(8), SI_OK);
    for (auto &p : p_) ASSERT_EQ(s->set(&p.a, SISEL::READ, nullptr, 0), SI_OK);
    for (auto &p : p_) p.Feed();
    ASSERT_EQ(s->select(0, nullptr), SI_OK);
    // This returns p_[3] and leaves the cursor on p_[2], the next older member. Removing p_[2]
    // must push the cursor on to p_[1]; a cursor left on a removed member would end the walk early
    // or follow a stale entry.
    Step st = Next(s.get());
    ASSERT_EQ(st.sock, &p_[3].a);
    ASSERT_EQ(s->remove(st.sock, reorganize), SI_OK);
    ASSERT_EQ(s->remove(&p_[2].a, reorganize), SI_OK);  // the one the cursor stands on
    EXPECT_EQ(Walk(s.get()), (std::vector<const SI_SOCK *>{&p_[1].a, &p_[0].a}));
    for (auto &p : p_) p.Drain();
  }
}

// One closed descriptor makes the whole select call fail and says nothing about which one it was.
// The set then looks for the closed members itself and reports those alone. Readable members have
// to wait for the next select, after the owner has removed the closed ones.
TEST_P(SelectKinds, ClosedMemberIsReportedOnceThenTheWaitIsNormal) {
  for (auto &p : p_) ASSERT_EQ(set_->set(&p.a, SISEL::READ, &kData1, 0), SI_OK);
  p_[0].Feed();
  TraceCapture trc(2);  // its file first: it must not take the closed number
  close(p_[2].a.socketNo);
  unsigned n = 0;
  auto t0 = Clock::now();
  // The long time-out makes the difference plain: a set that went back to waiting after finding
  // the closed member would need 60 seconds, far over the bound of 30.
  ASSERT_EQ(set_->select(60000, &n), SI_OK);
  EXPECT_LT(MsSince(t0), 30000);  // at once, not at the time-out
  EXPECT_EQ(n, 1u);
  EXPECT_NE(trc.Text().find("few sockets already closed"), std::string::npos);
  EXPECT_NE(trc.Text().find("set selFDs to 1 (no timeout)"), std::string::npos);
  unsigned char stat = 9;
  EXPECT_EQ(set_->getStat(&p_[2].a, &stat), SI_OK);
  EXPECT_EQ(stat, SISEL::INVAL_SOCK);
  EXPECT_EQ(set_->getStat(&p_[0].a, &stat), SI_OK);  // readable, but not the point now
  EXPECT_EQ(stat, 0);
  Step st = Next(set_.get());
  EXPECT_EQ(st.rc, SI_EINVAL_SOCK);
  EXPECT_EQ(st.sock, &p_[2].a);
  EXPECT_EQ(st.data, &kData1);
  st = Next(set_.get());
  EXPECT_EQ(st.rc, SI_OK);
  EXPECT_EQ(st.sock, nullptr);
  ASSERT_EQ(set_->remove(&p_[2].a, 1), SI_OK);
  p_[2].a.socketNo = -1;
  // The byte in p_[0] was never reported and is still waiting. It has to go, or the next select
  // would return at once and not after its 200 ms.
  p_[0].Drain();
  t0 = Clock::now();
  ASSERT_EQ(set_->select(200, &n), SI_OK);
  EXPECT_GE(MsSince(t0), 180);
  EXPECT_EQ(n, 0u);
  p_[1].Feed();
  ASSERT_EQ(set_->select(-1, &n), SI_OK);
  EXPECT_EQ(Walk(set_.get()), (std::vector<const SI_SOCK *>{&p_[1].a}));
  EXPECT_EQ(set_->getStat(&p_[1].a, &stat), SI_OK);
  EXPECT_EQ(stat, SISEL::READ);
}

// The refusal's line names the time-out the caller gave, also when the
// refused wait itself took a part of it.
TEST_P(SelectKinds, ARefusedWaitSleepsInsteadOfSpinning) {
  ASSERT_EQ(set_->set(&p_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  // The member is readable all along. A count of 0 and an empty walk therefore show that the
  // refused wait left no results, not that nothing was ready.
  p_[0].Feed();
  TraceCapture trc(2);
  SiSelISetWaitHooks(
      nullptr, [](int, SI_FD_MASK *, SI_FD_MASK *, SI_FD_MASK *, int, unsigned *, unsigned *err) {
        const auto start = Clock::now();
        // Burns 20 ms inside the wait, so the set has less than the full 150 ms left when it is
        // refused. The trace must still name 150.
        while (MsSince(start) < 20) {
        }
        if (err != nullptr) *err = EINVAL;
        return SI_EINVAL;
      });
  unsigned n = 9;
  auto t0 = Clock::now();
  // The refusal is not passed on: the caller sees an ordinary time-out with nothing ready, after
  // about the time it asked for. Returning at once would make an owner that calls select in a loop
  // spin.
  EXPECT_EQ(set_->select(150, &n), SI_OK);
  EXPECT_GE(MsSince(t0), 140);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(trc.Text().find("SiSelect returned SI_EINVAL; sleep for 150 ms\n"), std::string::npos)
      << trc.Text();
  EXPECT_EQ(Next(set_.get()).sock, nullptr);  // no results from a refused wait
  t0 = Clock::now();
  // With no limit there is no remaining time to sleep, so the set pauses for
  // SISEL_I_EINVAL_PAUSE_MS and returns, letting the owner try again.
  EXPECT_EQ(set_->select(-1, &n), SI_OK);  // no limit: a pause, then back
  EXPECT_GE(MsSince(t0), SISEL_I_EINVAL_PAUSE_MS - 10);
  EXPECT_NE(trc.Text().find("SiSelect returned SI_EINVAL; sleep for -1 ms\n"), std::string::npos)
      << trc.Text();
}

// An error other than an interruption or a refusal is passed on as SI_EINTERN, with the count set
// to 0 and no results to walk, although the member is readable.
TEST_P(SelectKinds, AFailedWaitReturns14) {
  ASSERT_EQ(set_->set(&p_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  p_[0].Feed();
  TraceCapture trc(1);
  SiPInjectErrno(SI_P_SELECT, ENOMEM, 1);
  unsigned n = 9;
  EXPECT_EQ(set_->select(0, &n), SI_EINTERN);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(trc.Text().find("SiSelect failed (12-"), std::string::npos);
  EXPECT_EQ(Next(set_.get()).sock, nullptr);
  SiPInjectClear();
  // Three interrupted calls are repeated inside the set, and the fourth finds the byte that was
  // fed at the start.
  SiPInjectErrno(SI_P_SELECT, EINTR, 3);  // repeated, not reported
  EXPECT_EQ(set_->select(0, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  // Also cleared by hand, for SeamGuard does not reach this injection.
  SiPInjectClear();
}

TEST(SelectSet, HighestStaysAfterItsMemberLeaves) {
  SISEL_SELECT s;
  ASSERT_EQ(s.init(8), SI_OK);
  Pair lo, hi;
  ASSERT_EQ(s.set(&lo.a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(s.set(&hi.a, SISEL::READ, nullptr, 0), SI_OK);
  // Highest is one more than the largest descriptor ever added, in the form that select takes as
  // its first argument.
  const int top = std::max(lo.a.socketNo, hi.a.socketNo) + 1;
  EXPECT_EQ(s.getHighest(), top);
  ASSERT_EQ(s.remove(hi.a.socketNo > lo.a.socketNo ? &hi.a : &lo.a, 1), SI_OK);
  // The value is not lowered when its member leaves. A bound that is too high costs some scanning
  // but misses no member; removeAll below brings it back to 0.
  EXPECT_EQ(s.getHighest(), top);
  unsigned pos = 0;
  ASSERT_EQ(s.getSocketPos(&lo.a, &pos), SI_OK);
  EXPECT_EQ(pos, static_cast<unsigned>(lo.a.socketNo));  // positions are descriptors
  // The position is the descriptor, so a number within range comes back unchanged, and one that
  // the masks cannot hold gives -1.
  EXPECT_EQ(s.getSocketNo(77), 77);
  EXPECT_EQ(s.getSocketNo(SI_FD_SETSIZE), -1);
  ASSERT_EQ(s.removeAll(), SI_OK);
  EXPECT_EQ(s.getHighest(), 0);
}

// Unlike SISEL_SELECT, this set gives out positions of its own, like the poll set: a freed one
// first, otherwise the one at the top. The flag 1 in remove causes no moves here, as the log
// without an 'm' entry shows.
TEST(SelNtSet, PositionsComeFromTheFreeListAndTheTop) {
  SISEL_SEL_NT s;
  Recorder cb;
  s.regCBFunc(&cb);
  ASSERT_EQ(s.init(8), SI_OK);
  Pair p[4];
  for (auto &x : p) ASSERT_EQ(s.set(&x.a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(s.remove(&p[1].a, 1), SI_OK);  // a hole
  ASSERT_EQ(s.remove(&p[3].a, 1), SI_OK);  // the top: highest falls
  EXPECT_EQ(s.getHighest(), 3);
  EXPECT_EQ(s.getSocketNo(1), -1);
  EXPECT_EQ(s.getSocketNo(2), p[2].a.socketNo);
  // Position 3 was given up by lowering highest, so the hole at 1 is the one taken.
  ASSERT_EQ(s.set(&p[3].a, SISEL::READ, nullptr, 0), SI_OK);
  unsigned pos = 0;
  ASSERT_EQ(s.getSocketPos(&p[3].a, &pos), SI_OK);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(cb.Take(), (std::vector<Cb>{{'c', 8, 0},
                                        {'a', 0, 0},
                                        {'a', 1, 0},
                                        {'a', 2, 0},
                                        {'a', 3, 0},
                                        {'r', 1, 0},
                                        {'r', 3, 0},
                                        {'a', 1, 0}}));
}

/* ------------------------------------------------------------ the factory */

TEST(SelFactory, KindsByType) {
  // Expected outcome for one type byte: whether a set is made and which class stands behind it. No
  // type, 0 and 2 give the poll set, 1 the select set, and the values from 3 upwards that are
  // tried here are refused.
  struct Row {
    int type;  // -1: no type
    bool made;
    const char *kind;
  } rows[] = {{-1, true, "poll"}, {0, true, "poll"}, {1, true, "select"},
              {2, true, "poll"},  {3, false, ""},    {255, false, ""}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    unsigned char t = static_cast<unsigned char>(r.type);
    TraceCapture trc(1);
    // createSet takes a pointer so that a missing type can be told from type 0. For the row with
    // -1 the converted byte t is not used. The caller owns the result.
    std::unique_ptr<SISEL_IMPL> s(SISEL_IMPL::createSet(r.type < 0 ? nullptr : &t));
    ASSERT_EQ(s != nullptr, r.made);
    if (!r.made) {
      EXPECT_NE(trc.Text().find("SiSelAddSpecImpl: invalid implementation type " +
                                std::to_string(r.type)),
                std::string::npos);
      continue;
    }
    bool isPoll = dynamic_cast<SISEL_POLL *>(s->getSpecImpl()) != nullptr;
    bool isSelect = dynamic_cast<SISEL_SELECT *>(s->getSpecImpl()) != nullptr;
    EXPECT_EQ(isPoll, std::string(r.kind) == "poll");
    EXPECT_EQ(isSelect, std::string(r.kind) == "select");
  }
  // Starts without an implementation. A refused type leaves it that way, and a later valid type
  // can still be added to the same object.
  SISEL_IMPL bare;
  unsigned char three = 3;
  EXPECT_EQ(bare.addSpecImpl(&three), SI_EINVAL);
  EXPECT_EQ(bare.getSpecImpl(), nullptr);
  EXPECT_EQ(bare.init(10), SI_EINTERN);  // nothing to forward to
  unsigned char two = 2;
  EXPECT_EQ(bare.addSpecImpl(&two), SI_OK);
  EXPECT_NE(dynamic_cast<SISEL_POLL *>(bare.getSpecImpl()), nullptr);
}

TEST(SelFunctions, NewSetDestroySetAndForwarding) {
  // A pointer that is not null but is no set either. The failing call must overwrite it with null,
  // so that the caller cannot go on to use or destroy it.
  SISEL_IMPL *s = reinterpret_cast<SISEL_IMPL *>(&kData1);
  EXPECT_EQ(SiSelNewSet(&s, 40000), SI_EINVAL);
  EXPECT_EQ(s, nullptr);
  // The maximum of 0 is raised to 2, which p and q below fill exactly.
  ASSERT_EQ(SiSelNewSet(&s, 0), SI_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(getMaxSockNo(s), 2u);
  EXPECT_NE(dynamic_cast<SISEL_POLL *>(s->getSpecImpl()), nullptr);

  // A derived owner registers its callbacks before init, as the network
  // layer's sets do.
  Recorder cb;
  s->getSpecImpl()->regCBFunc(&cb);
  Pair p, q;
  EXPECT_EQ(SiSelSet(s, &p.a, SISEL::READ, &kData1), SI_OK);
  EXPECT_EQ(SiSelSet(s, &p.a, SISEL::WRITE, &kData2), SI_OK);
  unsigned char mode = 0;
  EXPECT_EQ(SiSelMode(s, &p.a, &mode), SI_OK);
  EXPECT_EQ(mode, SISEL::READ | SISEL::WRITE);
  EXPECT_EQ(SiSelSetAbs(s, &p.a, SISEL::READ, nullptr), SI_OK);
  EXPECT_EQ(SiSelMode(s, &p.a, &mode), SI_OK);
  EXPECT_EQ(mode, SISEL::READ);
  EXPECT_EQ(SiSelClear(s, &p.a, SISEL::READ), SI_OK);
  EXPECT_EQ(SiSelSet(s, &p.a, SISEL::READ, nullptr), SI_OK);
  EXPECT_EQ(SiSelSet(s, &q.a, SISEL::READ, nullptr), SI_OK);
  EXPECT_EQ(isMember(s, &q.a), 1);
  const void *d = nullptr;
  EXPECT_EQ(getData(s, &p.a, &d), SI_OK);
  // The data given first has outlived three later calls to set the member, one with other data and
  // two with null. Changing it takes setData.
  EXPECT_EQ(d, &kData1);
  EXPECT_EQ(setData(s, &p.a, &kData2), SI_OK);
  EXPECT_EQ(getData(s, &p.a, &d), SI_OK);
  EXPECT_EQ(d, &kData2);
  p.Feed();
  unsigned n = 0;
  EXPECT_EQ(SiSelSelect(s, 0, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  unsigned char rd = 0, st = 0;
  const SI_SOCK *who = nullptr;
  EXPECT_EQ(SiSelNext(s, &rd, nullptr, nullptr, &who, &d), SI_OK);
  EXPECT_EQ(who, &p.a);
  EXPECT_EQ(SiSelStat(s, &p.a, &st), SI_OK);
  EXPECT_EQ(st, SISEL::READ);
  EXPECT_EQ(SiSelStartLoop(s), SI_OK);
  EXPECT_EQ(SiSelNext(s, &rd, nullptr, nullptr, &who, nullptr), SI_OK);
  EXPECT_EQ(who, &p.a);
  EXPECT_EQ(SiSelClearSet(s), SI_OK);
  EXPECT_EQ(SiSelRemove(s, &q.a), SI_OK);
  EXPECT_EQ(isMember(s, &q.a), 0);
  FILE *f = std::tmpfile();
  dump(s, f);
  // p lost its events through SiSelClearSet and still counts as a socket in the set; q has been
  // removed.
  EXPECT_NE(TraceCapture::Read(f).find("sockets in set: 1"), std::string::npos);
  std::fclose(f);
  EXPECT_EQ(SiSelRemoveAll(s), SI_OK);
  EXPECT_EQ(isMember(s, &p.a), 0);
  // removeAll ends with a reset message to the owner, whose tables by position are void from then
  // on.
  EXPECT_EQ(cb.Take().back(), (Cb{'R', 0, 0}));
  EXPECT_EQ(SiSelDestroySet(&s), SI_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(SiSelDestroySet(&s), SI_OK);  // nothing there: nothing done
}

TEST(SelIndexDescriptors, SetsBeyondTheProcessTableAreRefusedNotBroken) {
  // Each poll set holds one of the process-wide index descriptors.
  std::vector<std::unique_ptr<SISEL_POLL>> sets;
  int refusedAt = -1;
  TraceCapture trc(1);
  // The bound of 300 keeps the loop finite if no set is ever refused. The sets are kept alive in
  // the vector, as a destroyed one would give its descriptor back and the table would never fill.
  for (int i = 0; i < 300 && refusedAt < 0; ++i) {
    auto s = std::make_unique<SISEL_POLL>();
    int rc = s->init(4);
    if (rc != SI_OK) {
      EXPECT_EQ(rc, SI_EINTERN);
      refusedAt = i;
      Pair p;  // the refused set answers, and refuses members
      // A set whose init failed must still be usable without harm: it refuses members, answers
      // that it has none, and a wait on it succeeds with nothing to report.
      EXPECT_EQ(s->set(&p.a, SISEL::READ, nullptr, 0), SI_EINTERN);
      EXPECT_EQ(s->isMember(&p.a), 0);
      EXPECT_EQ(s->select(0, nullptr), SI_OK);
    }
    // The refused set goes into the vector too, so its destructor is run without an index having
    // been opened.
    sets.push_back(std::move(s));
  }
  ASSERT_GT(refusedAt, 0);
  EXPECT_LE(refusedAt, 256);
  EXPECT_NE(trc.Text().find("SiSelPInit: FiOpenIndex failed (rc=2)"), std::string::npos);
  // Destroying one working set must free its place in the process-wide table, which the init of
  // the new set below proves.
  sets.erase(sets.begin());  // gives one descriptor back
  SISEL_POLL again;
  EXPECT_EQ(again.init(4), SI_OK);
}

/* ------------------------------------------------ faults of the index */

// The index kinds: the poll set and SISEL_SEL_NT.
class IndexKinds : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    set_ = Make(GetParam());
    set_->regCBFunc(&cb_);
    ASSERT_EQ(set_->init(16), SI_OK);
    cb_.Take();
  }
  unsigned Pos(const SI_SOCK *s) {
    unsigned pos = 999;
    EXPECT_EQ(set_->getSocketPos(s, &pos), SI_OK);
    return pos;
  }
  // Goes down to the concrete class to reach getCount. The casts are unchecked and hold because
  // the suite is instantiated with kPoll and kSelNt alone; another kind added there needs a branch
  // here.
  int Count() {
    return GetParam() == kPoll ? static_cast<SISEL_POLL *>(set_.get())->getCount()
                               : static_cast<SISEL_SEL_NT *>(set_.get())->getCount();
  }
  // Every member answers and a wait over all of them reports all of them.
  void ExpectAllReported(std::vector<Pair *> members) {
    for (Pair *p : members) {
      EXPECT_EQ(set_->isMember(&p->a), 1);
      p->Feed();
    }
    unsigned n = 0;
    ASSERT_EQ(set_->select(0, &n), SI_OK);
    EXPECT_EQ(n, members.size());
    EXPECT_EQ(Walk(set_.get()).size(), members.size());
    for (Pair *p : members) p->Drain();
  }
  std::unique_ptr<SISEL_SPEC> set_;
  Recorder cb_;
  Pair p_[10];
  SeamGuard seams_;
};

INSTANTIATE_TEST_SUITE_P(Indexed, IndexKinds, testing::Values(kPoll, kSelNt), KindParamName);

// The index entry is made before the set commits to a new member. When that fails, the count, the
// free list and the owner's view must be as before, and the same add must succeed on the second
// try at the very position it would have had.
TEST_P(IndexKinds, AddAfterAnIndexFailureLeavesTheSetAsItWas) {
  ASSERT_EQ(set_->set(&p_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(set_->set(&p_[1].a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(set_->remove(&p_[0].a, 0), SI_OK);  // position 0 is free
  cb_.Take();
  TraceCapture trc(1);
  for (int round = 0; round < 2; ++round) {  // from the free list, then from the top
    const int before = Count();
    // The number in the middle is how many calls pass before the failing one, so 0 hits the next
    // insert. The failure happens once, and the repeated set below goes through.
    SiSelIInjectFi(SISEL_I_FI_INSERT, 0, FI_NOSPACE);
    EXPECT_EQ(set_->set(&p_[2].a, SISEL::READ, nullptr, 0), SI_EINTERN);
    EXPECT_EQ(set_->isMember(&p_[2].a), 0);
    EXPECT_EQ(Count(), before);
    EXPECT_TRUE(cb_.Take().empty());  // the owner heard of nothing
    ASSERT_EQ(set_->set(&p_[2].a, SISEL::READ, nullptr, 0), SI_OK);
    EXPECT_EQ(Pos(&p_[2].a), round == 0 ? 0u : 2u);
    EXPECT_EQ(Count(), before + 1);
    // Prepares the second round. p_[0] takes position 2 and leaves it, which lowers highest to 2,
    // then p_[3] fills the 0 that p_[2] gives up. With no hole left, p_[2] must now get position 2
    // from the top.
    if (round == 0) {
      ASSERT_EQ(set_->set(&p_[0].a, SISEL::READ, nullptr, 0), SI_OK);  // the top, 2
      ASSERT_EQ(set_->remove(&p_[0].a, 0), SI_OK);
      ASSERT_EQ(set_->remove(&p_[2].a, 0), SI_OK);
      ASSERT_EQ(set_->set(&p_[3].a, SISEL::READ, nullptr, 0), SI_OK);  // takes 0 back
      cb_.Take();
    }
  }
  EXPECT_NE(trc.Text().find("FiInsert failed (rc=2)"), std::string::npos);
  ExpectAllReported({&p_[1], &p_[2], &p_[3]});
}

// If the index cannot drop its entry, the removal is called off as a whole: the member stays
// counted, the owner is not told, and trying again works.
TEST_P(IndexKinds, RemoveWhoseIndexFailsKeepsTheMember) {
  ASSERT_EQ(set_->set(&p_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  cb_.Take();
  SiSelIInjectFi(SISEL_I_FI_REMOVE, 0, FI_NOTFOUND);
  EXPECT_EQ(set_->remove(&p_[0].a, 1), SI_EINTERN);
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(cb_.Take().empty());
  EXPECT_EQ(set_->remove(&p_[0].a, 1), SI_OK);
  EXPECT_EQ(Count(), 0);
}

// removeAll closes the index and opens a new one. If the opening fails, the call reports it, but
// the set is empty all the same and not left with half of its members.
TEST_P(IndexKinds, RemoveAllWhoseIndexCannotBeMadeAgainRecovers) {
  ASSERT_EQ(set_->set(&p_[0].a, SISEL::READ, nullptr, 0), SI_OK);
  SiSelIInjectFi(SISEL_I_FI_OPEN, 0, FI_NOSPACE);
  EXPECT_EQ(set_->removeAll(), SI_EINTERN);
  EXPECT_EQ(set_->isMember(&p_[0].a), 0);
  EXPECT_EQ(Count(), 0);
  // The next member brings the index back.
  ASSERT_EQ(set_->set(&p_[1].a, SISEL::READ, nullptr, 0), SI_OK);
  EXPECT_EQ(Pos(&p_[1].a), 0u);
  ExpectAllReported({&p_[1]});
}

// The index keys are the descriptor's raw bytes, and '*' (0x2A) and '-'
// (0x2D) are the index's pattern characters: a descriptor made of them must
// still be found exactly, never matched against its neighbours. Only the
// index is asked here, so the records need no open descriptors.
TEST_P(IndexKinds, DescriptorsOfPatternBytesAreFoundExactly) {
  const int fds[] = {0x2A,   0x2D,   0x2A2A, 0x2A2D, 0x2D2A, 0x2D2D,
                     0x2A00, 0x2D00, 0x2B2A, 0x2A2B, 0x2B,   0x7F2A};
  constexpr size_t kN = sizeof fds / sizeof fds[0];
  // The set hands back the very SI_SOCK pointers it was given, so the records sit in an array that
  // does not move. Each record's address doubles as its user data, which shows at once if a lookup
  // found a neighbour.
  SI_SOCK s[kN];
  for (size_t i = 0; i < kN; ++i) {
    s[i] = SI_SOCK{fds[i], SI_AF_INET, SI_SOCK_STREAM, 0};
    ASSERT_EQ(set_->set(&s[i], SISEL::READ, &s[i], 0), SI_OK) << fds[i];
  }
  // Checks both directions for the members, from descriptor to data and from position back to
  // descriptor, and checks that the sockets that left are not found through a similar key.
  auto expectExactly = [&](const char *when, auto isMemberNow) {
    for (size_t i = 0; i < kN; ++i) {
      const void *d = nullptr;
      if (isMemberNow(i)) {
        EXPECT_EQ(set_->getData(&s[i], &d), SI_OK) << when << " fd " << fds[i];
        EXPECT_EQ(d, &s[i]) << when << " fd " << fds[i];
        EXPECT_EQ(set_->getSocketNo(Pos(&s[i])), fds[i]) << when;
      } else {
        EXPECT_EQ(set_->isMember(&s[i]), 0) << when << " fd " << fds[i];
      }
    }
  };
  expectExactly("all in", [](size_t) { return true; });
  // Two of three leave, enough for the poll set to compact and move the
  // others' keys, then they come back.
  auto stays = [](size_t i) { return i % 3 == 1; };
  for (size_t i = 0; i < kN; ++i)
    if (!stays(i)) {
      ASSERT_EQ(set_->remove(&s[i], 1), SI_OK) << fds[i];
    }
  if (GetParam() == kPoll) {
    auto cbs = cb_.Take();
    EXPECT_TRUE(std::any_of(cbs.begin(), cbs.end(), [](const Cb &c) { return c.op == 'm'; }));
  }
  expectExactly("most out", stays);
  for (size_t i = 0; i < kN; ++i)
    if (!stays(i)) {
      ASSERT_EQ(set_->set(&s[i], SISEL::READ, &s[i], 0), SI_OK) << fds[i];
    }
  expectExactly("back in", [](size_t) { return true; });
  EXPECT_EQ(Count(), static_cast<int>(kN));
  // The records in s end with this test body, while the fixture destroys the set later. Emptying
  // it here leaves no pointers to them behind.
  ASSERT_EQ(set_->removeAll(), SI_OK);
}

// A compaction that breaks off halfway must keep the moves already made and account for the rest.
// The call returns SI_EINTERN, yet the member it was asked to remove is gone.
TEST(PollSetFaults, RemoveAfterAFailedCompactionLeavesAConsistentSet) {
  SISEL_POLL s;
  Recorder cb;
  s.regCBFunc(&cb);
  ASSERT_EQ(s.init(16), SI_OK);
  Pair p[10];
  for (auto &x : p) ASSERT_EQ(s.set(&x.a, SISEL::READ, nullptr, 0), SI_OK);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(s.remove(&p[i].a, 1), SI_OK);
  cb.Take();
  // The sixth removal compacts; the index fails at the second move. The
  // removal looks its member up twice before the compaction starts.
  SiSelIInjectFi(SISEL_I_FI_FIND, 3, 1);
  TraceCapture trc(1);
  EXPECT_EQ(s.remove(&p[6].a, 1), SI_EINTERN);
  EXPECT_EQ(cb.Take(), (std::vector<Cb>{{'r', 6, 0}, {'m', 9, 1}}));
  EXPECT_NE(trc.Text().find("SiSelPOptimizeSet: sock " + std::to_string(p[8].a.socketNo) +
                            " not member of set"),
            std::string::npos);
  EXPECT_EQ(s.getCount(), 4);
  EXPECT_EQ(s.isMember(&p[6].a), 0);
  // Members 0, 9 (moved to 1), 7 and 8 stay where they are; the holes are
  // free again and highest ends at member 8.
  unsigned pos = 0;
  for (auto [idx, want] : {std::pair{0, 0u}, {9, 1u}, {7, 7u}, {8, 8u}}) {
    ASSERT_EQ(s.getSocketPos(&p[idx].a, &pos), SI_OK);
    EXPECT_EQ(pos, want) << idx;
  }
  EXPECT_EQ(s.getHighest(), 9);
  // The holes 2..6 are reused, and removing goes on as usual.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(s.set(&p[i].a, SISEL::READ, nullptr, 0), SI_OK);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(s.getSocketPos(&p[i].a, &pos), SI_OK);
    // The order in which the holes come back is left open. Five members for the five positions
    // from 2 to 6 must fit without raising highest.
    EXPECT_TRUE(pos >= 2 && pos <= 6) << pos;
  }
  EXPECT_EQ(s.getHighest(), 9);
  for (auto &x : p) x.Feed();
  unsigned n = 0;
  ASSERT_EQ(s.select(0, &n), SI_OK);
  // Ten sockets are readable, but p[6] has left the set and must not be counted.
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(Walk(&s).size(), 9u);
  // Emptying the set one by one runs through further compactions, which would fail if the broken
  // one had left the index and the positions out of step.
  for (int i = 0; i < 10; ++i)
    if (i != 6) {
      ASSERT_EQ(s.remove(&p[i].a, 1), SI_OK) << i;
    }
  EXPECT_EQ(s.getCount(), 0);
}

}  // namespace
