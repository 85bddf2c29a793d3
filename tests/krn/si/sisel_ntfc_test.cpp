// The counted select set of the Windows build over real loopback sockets:
// its handle lists, the order of its walk, the round after a member was
// closed behind its back, its positions and callbacks, and the waits that
// fail.
#include <algorithm>
#include <cstring>

#include "tests/krn/si/sisel_testutil.h"

namespace {

using namespace seltest;

struct FcSet : testing::Test {
  std::unique_ptr<SISEL_SEL_NT_FC> set = std::make_unique<SISEL_SEL_NT_FC>();
  SeamGuard seams;
  std::vector<uint64_t> Rd() const { return Handles(set->readList()); }
  std::vector<uint64_t> Wr() const { return Handles(set->writeList()); }
  static std::vector<uint64_t> Handles(const SI_FD_MASK &m) {
    return {m.fd_array, m.fd_array + m.fd_count};
  }
  static uint64_t H(const Pair &p) {
    return static_cast<uint64_t>(static_cast<unsigned>(p.a.socketNo));
  }
};

TEST_F(FcSet, InitLimits) {
  TraceCapture trc(1);
  Recorder cb;
  set->regCBFunc(&cb);
  ASSERT_EQ(set->init(1), SI_OK);
  EXPECT_EQ(set->getMaxSockNo(), 2u);
  EXPECT_EQ(cb.Take(), (std::vector<Cb>{{'c', 2, 0}}));
  EXPECT_EQ(set->init(40000), SI_EINVAL);
  EXPECT_NE(trc.Text().find("SiSelNFCInit: parameter too big (40000>32768)\n"), std::string::npos)
      << trc.Text();
  EXPECT_TRUE(cb.Take().empty());
  ASSERT_EQ(set->init(32768), SI_OK);
  EXPECT_EQ(set->getMaxSockNo(), 32768u);
}

// The positions come from a record table made with the set: 32 bytes a
// position and two more, after the elements and before the index.
TEST_F(FcSet, RecordTableIsMadeWithTheSet) {
  const struct {
    unsigned asked, max, bytes;
  } cases[] = {{1, 2, 128}, {8, 8, 320}, {32768, 32768, 1048640}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    TraceCapture trc(3);
    ASSERT_EQ(set->init(c.asked), SI_OK);
    char line[96];
    std::snprintf(line, sizeof line, "SiSelNFCInit: allocate %u bytes for FT (%u)\n", c.bytes,
                  c.max);
    const std::string text = trc.Text();
    const size_t ft = text.find(line);
    ASSERT_NE(ft, std::string::npos) << text;
    EXPECT_EQ(text.find(" bytes for FT ", ft + std::strlen(line)), std::string::npos) << text;
    EXPECT_GT(text.find(" bytes for FI (", ft), ft) << text;
  }
  TraceCapture quiet(2);
  ASSERT_EQ(set->init(8), SI_OK);
  EXPECT_EQ(quiet.Text().find(" for FT "), std::string::npos) << quiet.Text();
  // Every position of the table is handed out once, and a freed one again.
  Pair p[9];
  for (int i = 0; i < 8; ++i) ASSERT_EQ(set->set(&p[i].a, SISEL::READ, nullptr, 0), SI_OK);
  EXPECT_EQ(set->set(&p[8].a, SISEL::READ, nullptr, 0), SI_EINVAL);
  ASSERT_EQ(set->remove(&p[5].a, 1), SI_OK);
  ASSERT_EQ(set->set(&p[8].a, SISEL::READ, nullptr, 0), SI_OK);
  unsigned pos = 0;
  ASSERT_EQ(set->getSocketPos(&p[8].a, &pos), SI_OK);
  EXPECT_EQ(pos, 5u);
  p[8].Feed();
  ASSERT_EQ(set->select(0, nullptr), SI_OK);
  EXPECT_EQ(Walk(set.get()), (std::vector<const SI_SOCK *>{&p[8].a}));
}

// A table that cannot be laid out fails the init, and the set takes no
// member until an init succeeds; a member the index refuses leaves its
// position to the next one.
TEST_F(FcSet, FailuresOfTheRecordTableAndTheIndex) {
  Pair a, b;
  {
    TraceCapture trc(1);
    ASSERT_EQ(set->init(4), SI_OK);
    ASSERT_EQ(set->set(&a.a, SISEL::READ, nullptr, 0), SI_OK);
    SiSelIInjectFi(SISEL_I_FT_INIT, 0, FI_NOSPACE);
    EXPECT_EQ(set->init(4), SI_EINTERN);
    // An error line: its place in the source follows the text.
    EXPECT_NE(trc.Text().find("SiSelNFCInit: FtInit failed (rc=2)"), std::string::npos)
        << trc.Text();
  }
  EXPECT_EQ(set->isMember(&a.a), 0);
  EXPECT_EQ(set->set(&b.a, SISEL::READ, nullptr, 0), SI_EINVAL);
  EXPECT_EQ(set->getCount(), 0);
  ASSERT_EQ(set->init(4), SI_OK);
  {
    TraceCapture trc(1);
    SiSelIInjectFi(SISEL_I_FI_INSERT, 0, FI_NOSPACE);
    EXPECT_EQ(set->set(&a.a, SISEL::READ, nullptr, 0), SI_EINTERN);
  }
  EXPECT_EQ(set->isMember(&a.a), 0);
  EXPECT_EQ(set->getCount(), 0);
  ASSERT_EQ(set->set(&b.a, SISEL::READ, nullptr, 0), SI_OK);
  unsigned pos = 9;
  ASSERT_EQ(set->getSocketPos(&b.a, &pos), SI_OK);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(Rd(), (std::vector<uint64_t>{H(b)}));
}

TEST_F(FcSet, ListsFollowTheWantedEvents) {
  ASSERT_EQ(set->init(8), SI_OK);
  Pair a, b, c, d;
  for (Pair *p : {&a, &b, &c}) ASSERT_EQ(set->set(&p->a, SISEL::READ, nullptr, 0), SI_OK);
  EXPECT_EQ(Rd(), (std::vector<uint64_t>{H(a), H(b), H(c)}));
  // Dropping moves the last handle into the hole.
  ASSERT_EQ(set->clear(&a.a, SISEL::READ), SI_OK);
  EXPECT_EQ(Rd(), (std::vector<uint64_t>{H(c), H(b)}));
  // Replacing READ by WRITE leaves the socket in the write list only.
  ASSERT_EQ(set->set(&b.a, SISEL::WRITE, nullptr, 1), SI_OK);
  EXPECT_EQ(Rd(), (std::vector<uint64_t>{H(c)}));
  EXPECT_EQ(Wr(), (std::vector<uint64_t>{H(b)}));
  unsigned char mode = 9;
  ASSERT_EQ(set->getMode(&b.a, &mode), SI_OK);
  EXPECT_EQ(mode, SISEL::WRITE);
  // Asking again appends nothing; priority cannot be wanted.
  ASSERT_EQ(set->set(&b.a, SISEL::WRITE | SISEL::READ_PRI, nullptr, 0), SI_OK);
  ASSERT_EQ(set->set(&d.a, SISEL::READ_PRI, nullptr, 0), SI_OK);
  EXPECT_EQ(Wr(), (std::vector<uint64_t>{H(b)}));
  ASSERT_EQ(set->getMode(&d.a, &mode), SI_OK);
  EXPECT_EQ(mode, 0);
  // A later set of a member keeps its data.
  int x = 0, y = 0;
  const void *data = nullptr;
  ASSERT_EQ(set->setData(&c.a, &x), SI_OK);
  ASSERT_EQ(set->set(&c.a, SISEL::READ, &y, 0), SI_OK);
  ASSERT_EQ(set->getData(&c.a, &data), SI_OK);
  EXPECT_EQ(data, &x);
  ASSERT_EQ(set->clearSet(), SI_OK);
  EXPECT_TRUE(Rd().empty());
  EXPECT_TRUE(Wr().empty());
  EXPECT_EQ(set->getCount(), 4);
  ASSERT_EQ(set->getMode(&c.a, &mode), SI_OK);
  EXPECT_EQ(mode, 0);
}

TEST_F(FcSet, WalkGivesWriteOnlyThenReadableByDescendingHandle) {
  ASSERT_EQ(set->init(8), SI_OK);
  Pair p[4];
  const unsigned char modes[4] = {SISEL::READ | SISEL::WRITE, SISEL::WRITE, SISEL::READ,
                                  SISEL::WRITE};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(set->set(&p[i].a, modes[i], &p[i], 0), SI_OK);
  p[0].Feed();
  p[2].Feed();
  unsigned n = 0;
  ASSERT_EQ(set->select(0, &n), SI_OK);
  EXPECT_EQ(n, 5u);  // one count per list a socket is ready in
  auto desc = [](std::vector<Pair *> v) {
    std::sort(v.begin(), v.end(), [](Pair *x, Pair *y) { return H(*x) > H(*y); });
    return v;
  };
  std::vector<Pair *> want = desc({&p[1], &p[3]});
  for (Pair *q : desc({&p[0], &p[2]})) want.push_back(q);
  for (int round = 0; round < 2; ++round) {
    for (Pair *q : want) {
      Step st = Next(set.get(), true, true, true);
      ASSERT_EQ(st.rc, SI_OK);
      ASSERT_EQ(st.sock, &q->a);
      EXPECT_EQ(st.data, q);
      const unsigned char m = modes[q - p];
      EXPECT_EQ(st.rd, (m & SISEL::READ) ? 1 : 0);
      EXPECT_EQ(st.wr, (m & SISEL::WRITE) ? 1 : 0);
      EXPECT_EQ(st.rp, 0);
    }
    // Members are reported whatever flags are asked for; the end is null
    // every time, until the walk starts again.
    for (int i = 0; i < 2; ++i) {
      Step st = Next(set.get(), false, false, false);
      EXPECT_EQ(st.rc, SI_OK);
      EXPECT_EQ(st.sock, nullptr);
      EXPECT_EQ(st.data, nullptr);
    }
    ASSERT_EQ(set->startLoop(), SI_OK);
  }
  unsigned char st = 0;
  ASSERT_EQ(set->getStat(&p[0].a, &st), SI_OK);
  EXPECT_EQ(st, SISEL::READ | SISEL::WRITE);
  ASSERT_EQ(set->getStat(&p[2].a, &st), SI_OK);
  EXPECT_EQ(st, SISEL::READ);
}

TEST_F(FcSet, RemovedMembersLeaveTheWalk) {
  ASSERT_EQ(set->init(8), SI_OK);
  Pair p[3];
  for (Pair &q : p) ASSERT_EQ(set->set(&q.a, SISEL::WRITE, nullptr, 0), SI_OK);
  ASSERT_EQ(set->select(0, nullptr), SI_OK);
  const std::vector<const SI_SOCK *> all = Walk(set.get());
  ASSERT_EQ(all.size(), 3u);
  // The head before the walk, and the next one in the middle of it.
  ASSERT_EQ(set->startLoop(), SI_OK);
  ASSERT_EQ(set->remove(all[0], 0), SI_OK);
  ASSERT_EQ(Next(set.get()).sock, all[1]);
  ASSERT_EQ(set->remove(all[2], 1), SI_OK);
  EXPECT_EQ(Next(set.get()).sock, nullptr);
  ASSERT_EQ(set->startLoop(), SI_OK);
  EXPECT_EQ(Walk(set.get()), (std::vector<const SI_SOCK *>{all[1]}));
  EXPECT_TRUE(Rd().empty());
  EXPECT_EQ(Wr().size(), 1u);
}

TEST_F(FcSet, ClosedMemberIsReportedAndTheLiveOnesSkipped) {
  TraceCapture trc(2);  // its file first: it must not take the closed handle
  ASSERT_EQ(set->init(8), SI_OK);
  Pair p[3];
  for (Pair &q : p) ASSERT_EQ(set->set(&q.a, SISEL::READ | SISEL::WRITE, nullptr, 0), SI_OK);
  // The owner closes the socket but keeps it in the set.
  const SI_SOCK closedRec = p[1].a;
  closesocket(Pair::H(p[1].a));
  unsigned n = 0;
  ASSERT_EQ(set->select(-1, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  const std::string text = trc.Text();
  EXPECT_NE(text.find("SiSelNFCSelect: few sockets already closed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SiSelNFCSelect: set selFDs to 1 (no timeout)\n"), std::string::npos) << text;
  unsigned char st = 9;
  ASSERT_EQ(set->getStat(&p[1].a, &st), SI_OK);
  EXPECT_EQ(st, SISEL::INVAL_SOCK);
  ASSERT_EQ(set->getStat(&p[0].a, &st), SI_OK);
  EXPECT_EQ(st, 0);
  Step s = Next(set.get());
  EXPECT_EQ(s.rc, SI_EINVAL_SOCK);
  EXPECT_EQ(s.sock, &p[1].a);
  s = Next(set.get());
  EXPECT_EQ(s.rc, SI_OK);
  EXPECT_EQ(s.sock, nullptr);
  // Once the owner has removed it, the next wait is an ordinary one.
  ASSERT_EQ(set->remove(&closedRec, 1), SI_OK);
  p[1].a.socketNo = -1;
  ASSERT_EQ(set->select(0, &n), SI_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Walk(set.get()).size(), 2u);
  ASSERT_EQ(set->getStat(&p[0].a, &st), SI_OK);
  EXPECT_EQ(st, SISEL::WRITE);
}

// Connects to a port where nobody listens fail while the set waits; each
// must be reported (writable), whatever the order of the write list.
TEST_F(FcSet, RefusedConnectsAreReported) {
  ASSERT_EQ(set->init(8), SI_OK);
  SI_SOCK l{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
  uint16_t port = 0, any = 0;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &l), SI_OK);
  ASSERT_EQ(SiBind(&l, SI_INADDR_LOOPBACK, 4, &any), SI_OK);
  ASSERT_EQ(SiGetSockName(&l, nullptr, 0, &port), SI_OK);
  ASSERT_EQ(SiClose(&l), SI_OK);  // bound, never listening, now closed: connects are refused
  SI_SOCK c[2];
  for (SI_SOCK &s : c) {
    s = SI_SOCK{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &s), SI_OK);
    ASSERT_EQ(SiSetBlockMode(&s, 0), SI_OK);
  }
  // The higher handle first: the list is out of order.
  if (c[0].socketNo < c[1].socketNo) std::swap(c[0], c[1]);
  for (SI_SOCK &s : c) {
    ASSERT_EQ(SiConnect(&s, SI_INADDR_LOOPBACK, 4, &port), SI_ECONN_INPROG);
    ASSERT_EQ(set->set(&s, SISEL::WRITE, nullptr, 0), SI_OK);
  }
  bool seen[2] = {false, false};
  for (int round = 0; round < 4 && !(seen[0] && seen[1]); ++round) {
    ASSERT_EQ(set->select(5000, nullptr), SI_OK);
    for (const SI_SOCK *s : Walk(set.get())) {
      seen[s == &c[1]] = true;
      ASSERT_EQ(set->clear(s, SISEL::WRITE), SI_OK);
    }
  }
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[1]);
  for (SI_SOCK &s : c) {
    EXPECT_EQ(SiPeekPendConn(&s, 0), SI_ECONN_REFUSE);
    EXPECT_EQ(SiClose(&s), SI_OK);
  }
}

// The wait's failures through the seam: an interrupted wait is repeated, a
// refused one selects nothing, any other fails the select.
int gInterrupts = 0;
int Interrupted(int nfds, SI_FD_MASK *rd, SI_FD_MASK *wr, SI_FD_MASK *ex, int ms, unsigned *ready,
                unsigned *err) {
  if (gInterrupts > 0) {
    --gInterrupts;
    *err = 10004;
    return SI_EINTR;
  }
  return SiSelect(nfds, rd, wr, ex, ms, ready, err);
}
int Refused(int, SI_FD_MASK *, SI_FD_MASK *, SI_FD_MASK *, int, unsigned *, unsigned *err) {
  *err = 10022;
  return SI_EINVAL;
}
// A refusal after a part of the time-out went by.
int RefusedLate(int, SI_FD_MASK *, SI_FD_MASK *, SI_FD_MASK *, int, unsigned *, unsigned *err) {
  const auto start = Clock::now();
  while (MsSince(start) < 20) {
  }
  *err = 10022;
  return SI_EINVAL;
}
int NoBuffers(int, SI_FD_MASK *, SI_FD_MASK *, SI_FD_MASK *, int, unsigned *, unsigned *err) {
  *err = 10055;
  return SI_ESYSCALL;
}

TEST_F(FcSet, FailedWaits) {
  TraceCapture trc(2);
  ASSERT_EQ(set->init(4), SI_OK);
  unsigned n = 9;
  // Nothing wanted at all: WinSock would refuse the wait.
  ASSERT_EQ(set->select(0, &n), SI_OK);
  EXPECT_EQ(n, 0u);
  Pair p;
  ASSERT_EQ(set->set(&p.a, SISEL::WRITE, nullptr, 0), SI_OK);
  gInterrupts = 3;
  SiSelISetWaitHooks(nullptr, Interrupted);
  ASSERT_EQ(set->select(0, &n), SI_OK);
  EXPECT_EQ(gInterrupts, 0);
  EXPECT_EQ(n, 1u);
  SiSelISetWaitHooks(nullptr, Refused);
  ASSERT_EQ(set->select(0, &n), SI_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Next(set.get()).sock, nullptr);
  SiSelISetWaitHooks(nullptr, RefusedLate);
  ASSERT_EQ(set->select(60, &n), SI_OK);  // the line names the time-out given
  EXPECT_EQ(n, 0u);
  SiSelISetWaitHooks(nullptr, NoBuffers);
  EXPECT_EQ(set->select(0, &n), SI_EINTERN);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Next(set.get()).sock, nullptr);
  const std::string text = trc.Text();
  EXPECT_NE(text.find("SiSelNFCSelect: SiSelect returned SI_EINVAL; sleep for 0 ms\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SiSelNFCSelect: SiSelect returned SI_EINVAL; sleep for 60 ms\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SiSelNFCSelect: SiSelect failed (10055-"), std::string::npos) << text;
  EXPECT_NE(text.find("SiSelNFCSelect: of 1 sockets 1 selected\n"), std::string::npos) << text;
}

TEST_F(FcSet, RefusalsLeaveTheSetAsItWas) {
  TraceCapture trc(2);
  ASSERT_EQ(set->init(2), SI_OK);
  Pair a, b, c;
  SI_SOCK negative{-5, SI_AF_INET, SI_SOCK_STREAM, 0};
  EXPECT_EQ(set->set(&negative, SISEL::READ, nullptr, 0), SI_EINVAL);
  ASSERT_EQ(set->set(&a.a, SISEL::READ, nullptr, 0), SI_OK);
  ASSERT_EQ(set->set(&b.a, SISEL::READ, nullptr, 0), SI_OK);
  EXPECT_EQ(set->set(&c.a, SISEL::READ, nullptr, 0), SI_EINVAL);
  unsigned char mode = 0;
  EXPECT_EQ(set->getMode(&c.a, &mode), SI_EINVAL);
  EXPECT_EQ(set->clear(&c.a, SISEL::READ), SI_EINVAL);
  EXPECT_EQ(set->remove(&c.a, 1), SI_EINVAL);
  EXPECT_EQ(set->isMember(&c.a), 0);
  EXPECT_EQ(set->getCount(), 2);
  EXPECT_EQ(Rd(), (std::vector<uint64_t>{H(a), H(b)}));
  const std::string text = trc.Text();
  for (const char *line :
       {"SiSelNFCSet: sock -5 negative\n", "SiSelNFCSet: maximum of sockets reached (2)\n",
        "SiSelNGetMode: sock ", "SiSelNFCClear: sock ", "SiSelNFCRemove: sock "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(FcSet, PositionsLastFreedFirstAndTheOwnerHearsOfEach) {
  Recorder cb;
  set->regCBFunc(&cb);
  ASSERT_EQ(set->init(8), SI_OK);
  Pair p[6];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(set->set(&p[i].a, SISEL::WRITE, nullptr, 0), SI_OK);
  ASSERT_EQ(set->remove(&p[1].a, 1), SI_OK);
  ASSERT_EQ(set->remove(&p[2].a, 1), SI_OK);
  for (int i = 3; i < 6; ++i) ASSERT_EQ(set->set(&p[i].a, SISEL::WRITE, nullptr, 0), SI_OK);
  EXPECT_EQ(cb.Take(), (std::vector<Cb>{{'c', 8, 0},
                                        {'a', 0, 0},
                                        {'a', 1, 0},
                                        {'a', 2, 0},
                                        {'r', 1, 0},
                                        {'r', 2, 0},
                                        {'a', 2, 0},
                                        {'a', 1, 0},
                                        {'a', 3, 0}}));
  unsigned pos = 9;
  ASSERT_EQ(set->getSocketPos(&p[4].a, &pos), SI_OK);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(set->getSocketNo(1), p[4].a.socketNo);
  ASSERT_EQ(set->select(0, nullptr), SI_OK);
  (void)Walk(set.get());
  EXPECT_EQ(cb.Take().size(), 4u);  // one selectMsg a member
  const int highestFd = set->getHighestFd();
  ASSERT_EQ(set->removeAll(), SI_OK);
  EXPECT_EQ(cb.Take(),
            (std::vector<Cb>{{'R', 0, 0}, {'r', 0, 0}, {'r', 1, 0}, {'r', 2, 0}, {'r', 3, 0}}));
  EXPECT_EQ(set->getCount(), 0);
  EXPECT_TRUE(Wr().empty());
  EXPECT_EQ(set->getHighestFd(), highestFd);
  EXPECT_EQ(Next(set.get()).sock, nullptr);
}

TEST_F(FcSet, DumpShowsCountsAndTheWalk) {
  ASSERT_EQ(set->init(8), SI_OK);
  Pair a, b;
  ASSERT_EQ(set->set(&a.a, SISEL::WRITE, nullptr, 0), SI_OK);
  ASSERT_EQ(set->set(&b.a, SISEL::READ, nullptr, 0), SI_OK);
  TraceCapture trc(0);
  const int hi = std::max(a.a.socketNo, b.a.socketNo) + 1;
  set->dump(tf);
  ASSERT_EQ(set->select(0, nullptr), SI_OK);
  set->dump(tf);
  (void)Next(set.get());
  set->dump(tf);
  char want[512];
  std::snprintf(
      want, sizeof want,
      "sockets in set: 2\nhighest fd  +1: %d\nmax entries   : 8\nfirst pos     : -1\nevent pos     : -1\n"
      "sockets in set: 2\nhighest fd  +1: %d\nmax entries   : 8\nfirst pos     : 0\nevent pos     : 0\n"
      "sockets in set: 2\nhighest fd  +1: %d\nmax entries   : 8\nfirst pos     : 0\nevent pos     : -1\n",
      hi, hi, hi);
  // The object's address is written as the trace's formatting writes it.
  std::string rest;
  int heads = 0;
  const std::string text = trc.Text();
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("SISELNTFC set ", 0) == 0)
      ++heads;
    else
      rest += line + "\n";
  }
  EXPECT_EQ(heads, 3);
  EXPECT_EQ(rest, want);
}

}  // namespace
