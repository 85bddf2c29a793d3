// NI select sets over real sockets: plain handles on socket pairs, listen
// handles on loopback with their local stream sockets, checked against
// poll(2) on the same descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

namespace {

// A plain connected handle on one end of a socket pair; the test keeps
// the other end.
struct PairHdl {
  NI_HDL hdl = NI_INVALID_HDL;
  int peer = -1;
  NITAB *tab = nullptr;
};

PairHdl MakePairHdl() {
  PairHdl r;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return r;
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return r;
  p->con.mSocket = SI_SOCK{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("test"));
  r.hdl = p->mHdl;
  r.peer = sv[1];
  r.tab = p;
  return r;
}

// A client of the listen handle on port: TCP to the loopback address, or
// the local stream socket.
int ConnectTcp(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
  close(s);
  s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(port);
  a6.sin6_addr = in6addr_loopback;
  if (connect(s, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0) return s;
  close(s);
  return -1;
}
int ConnectUds(const NITAB *lis) {
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getsockname(lis->lis.mUDSocket.socketNo, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), len) == 0) return s;
  close(s);
  return -1;
}

// Handles, flags and user pointers of one walk.
struct Report {
  NI_HDL hdl;
  int r, w, c;
  const void *data;
  bool operator<(const Report &o) const {
    return std::tie(hdl, r, w, c, data) < std::tie(o.hdl, o.r, o.w, o.c, o.data);
  }
  bool operator==(const Report &o) const {
    return std::tie(hdl, r, w, c, data) == std::tie(o.hdl, o.r, o.w, o.c, o.data);
  }
};
std::vector<Report> Walk(NISEL_IMPL *set) {
  std::vector<Report> out;
  for (;;) {
    unsigned char r = 9, w = 9, c = 9;
    const void *d = nullptr;
    NI_HDL h = NiSelNext(set, &r, &w, &c, &d);
    if (h < 0) break;
    out.push_back({h, r, w, c, d});
    if (out.size() > 10000) break;
  }
  return out;
}
std::string Show(const std::vector<Report> &v) {
  std::string s;
  for (const auto &x : v) {
    char one[64];
    snprintf(one, sizeof one, "[%d r%dw%dc%d]", x.hdl, x.r, x.w, x.c);
    s += one;
  }
  return s;
}
// Text of the handle's line "<prefix><hdl><suffix>".
std::string WithHdl(const char *prefix, NI_HDL hdl, const char *suffix) {
  char t[160];
  snprintf(t, sizeof t, "%s%d%s", prefix, hdl, suffix);
  return t;
}

// Lists without cycles whose links agree both ways, and entries parallel to
// the socket set's positions.
void CheckShape(NISEL_IMPL *set) {
  const auto *e = set->entries();
  const unsigned n = set->maxEntries();
  for (const NISEL_IMPL::LIST *l :
       {&set->selList(), static_cast<const NISEL_IMPL::LIST *>(set->readyList())}) {
    int steps = 0;
    int16_t prev = -1;
    for (int16_t p = l->head; p != -1; p = e[p].next) {
      ASSERT_LT(static_cast<unsigned>(p), n);
      ASSERT_EQ(e[p].prev, prev);
      prev = p;
      ASSERT_LE(++steps, static_cast<int>(n)) << "cyclic list";
    }
    ASSERT_EQ(steps, l->count);
  }
  for (unsigned i = 0; i < n; ++i) {
    const int sock = set->spec()->getSocketNo(i);
    const SI_SOCK probe{sock, 0, 0, 0};
    if (sock < 0 || !set->spec()->isMember(&probe)) {
      ASSERT_EQ(e[i].hdl, -1) << "pos " << i;
      continue;
    }
    ASSERT_GE(e[i].hdl, 0) << "pos " << i;
    const NITAB *p = &nitab[NiISlotOf(e[i].hdl)];
    if (p->mType == NI_LISTEN)
      ASSERT_TRUE(sock == p->lis.mIPSocket.socketNo || sock == p->lis.mUDSocket.socketNo);
    else
      ASSERT_EQ(sock, p->con.mSocket.socketNo);
  }
}

class NiSel : public nitest::NiFixture {
 protected:
  void TearDown() override {
    NiSelDestroySet(&set_);
    for (auto &p : pairs_) {
      if (p.hdl >= 0) {
        EXPECT_EQ(NiCloseHandle(p.hdl), 0);
      }
      if (p.peer >= 0) close(p.peer);
    }
    for (int c : clients_) close(c);
    for (NI_HDL h : others_) EXPECT_EQ(NiCloseHandle(h), 0);
    NiFixture::TearDown();
  }
  void SetUp() override {
    NiFixture::SetUp();
    pairs_.reserve(64);  // references to pairs stay valid
  }
  PairHdl &Pair() {
    pairs_.push_back(MakePairHdl());
    EXPECT_GE(pairs_.back().hdl, 0);
    return pairs_.back();
  }
  NI_HDL Listen(uint16_t *port) {
    NI_HDL h = NI_INVALID_HDL;
    *port = 0;
    EXPECT_EQ(NiServerHandleForPort(port, &h), 0);
    others_.push_back(h);
    return h;
  }
  NISEL_IMPL *set_ = nullptr;
  std::vector<PairHdl> pairs_;
  std::vector<int> clients_;
  std::vector<NI_HDL> others_;
};

TEST_F(NiSel, CreationSizesAndRefusals) {
  struct Row {
    int maxSockets;
    int rc;
    unsigned size;
  } rows[] = {{0, 0, 2},        {1, 0, 2},         {2, 0, 2},
              {2048, 0, 2048},  {32768, 0, 32768}, {32769, NIEINVAL, 0},
              {-1, NIEINVAL, 0}};
  for (const Row &r : rows) {
    NISEL_IMPL *s = reinterpret_cast<NISEL_IMPL *>(0x1);
    ErrFree();
    EXPECT_EQ(NiSelNewSet2(&s, r.maxSockets), r.rc) << r.maxSockets;
    if (r.rc == 0) {
      EXPECT_EQ(s->getMaxSockNo(), r.size);
      EXPECT_EQ(s->maxEntries(), r.size);
    } else {
      EXPECT_EQ(nitest::Rc(), NIEINVAL);
      if (r.maxSockets < 0)
        EXPECT_EQ(nitest::Detail(), "NiSelNewSet2: parameter invalid (maxSockets < 0)");
      else
        EXPECT_EQ(nitest::Detail(), "NiSelIInit: param maxSockets invalid (32769)");
    }
    if (r.rc == 0) EXPECT_EQ(NiSelDestroySet(&s), 0);
    if (r.maxSockets >= 0 && r.rc != 0) EXPECT_EQ(s, nullptr);
    EXPECT_EQ(s == nullptr || r.rc != 0, true);
  }
  // Null pointers and an unknown implementation.
  EXPECT_EQ(NiSelNewSet2(nullptr, 4), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiSelNewSet2: parameter invalid (pNewSelSet == NULL)");
  unsigned char bad = 7, sel = SISEL_IMPL::SELECT;
  NISEL_IMPL *s = nullptr;
  {
    // A refused value is an error line, a null pointer a warning.
    nitest::TraceCapture trace(1);
    EXPECT_EQ(NiSelNewSet3(&s, 4, &bad), NIEINVAL);
    EXPECT_EQ(NiSelNewSet2(&s, -1), NIEINVAL);
    EXPECT_EQ(NiSelNewSet2(nullptr, 4), NIEINVAL);
    EXPECT_TRUE(trace.Has("*** ERROR => NiSelNewSet3: parameter invalid (pImpl != NULL"))
        << trace.Text();
    EXPECT_TRUE(trace.Has("*** ERROR => NiSelNewSet2: parameter invalid (maxSockets < 0)"))
        << trace.Text();
    EXPECT_TRUE(trace.Has("*** WARNING => NiSelNewSet2: parameter invalid (pNewSelSet == NULL)"))
        << trace.Text();
  }
  EXPECT_EQ(NiSelNewSet3(&s, 4, &bad), NIEINVAL);
  EXPECT_EQ(
      nitest::Detail(),
      "NiSelNewSet3: parameter invalid (pImpl != NULL && *pImpl != SISEL_IMPL::POLL && *pImpl != "
      "SISEL_IMPL::SELECT && *pImpl != SISEL_IMPL::F_CONN)");
  EXPECT_EQ(NiSelNewSet3(&s, 4, &sel), 0);
  EXPECT_EQ(NiSelDestroySet(&s), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(NiSelDestroySet(nullptr), NIEINVAL);
  EXPECT_EQ(NiSelDestroySet(&s), 0);  // holding null: nothing to do
  // Every function but NiSelIsMember refuses a null set.
  EXPECT_EQ(NiSelSet(nullptr, 0, NI_READ, nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiSelSet: parameter invalid (pSet == NULL)");
  EXPECT_EQ(NiSelClear(nullptr, 0, NI_READ), NIEINVAL);
  EXPECT_EQ(NiSelClearSet(nullptr), NIEINVAL);
  EXPECT_EQ(NiSelSelect(nullptr, 0), NIEINVAL);
  EXPECT_EQ(NiSelNext(nullptr, nullptr, nullptr, nullptr, nullptr), NIEINVAL);
  ErrFree();
  EXPECT_EQ(NiSelGetError(nullptr), 0);
  EXPECT_EQ(nitest::Detail(), "NiSelGetError: parameter invalid (pSet == NULL)");
  NiSelDump(nullptr, stderr);
  EXPECT_EQ(nitest::Detail(), "NiSelDump: parameter invalid (pSet == NULL)");
  EXPECT_EQ(NiSelIsMember(nullptr, 0), 0);
}

// Bits a kind does not take: refused by set, ignored by clear.
TEST_F(NiSel, FlagsByHandleKind) {
  ASSERT_EQ(NiSelNewSet2(&set_, 16), 0);
  uint16_t port;
  NI_HDL lis = Listen(&port);
  PairHdl &p = Pair();
  struct Row {
    NI_HDL hdl;
    unsigned char mode;
    int setRc;
    const char *detail;
  } rows[] = {
      {lis, NI_WRITE, NIEINVAL, "NiSelISet: invalid flags for listen hdl "},
      {lis, NI_READ, NIEINVAL, "NiSelISet: invalid flags for listen hdl "},
      {lis, NI_CONNECT, 0, nullptr},
      {p.hdl, NI_CONNECT, NIEINVAL, "NiSelISet: invalid flags for none listen hdl "},
      {p.hdl, NI_READ | NI_WRITE, 0, nullptr},
      {-1, NI_READ, NIEINVAL, "NiSelISet: invalid hdl "},
      {p.hdl + 1, NI_READ, NIEINVAL, "NiSelISet: invalid hdl "},  // another generation
  };
  for (const Row &r : rows) {
    ErrFree();
    nitest::TraceCapture trace(1);
    EXPECT_EQ(NiSelSet(set_, r.hdl, r.mode, nullptr), r.setRc) << r.hdl << "/" << int(r.mode);
    if (r.detail == nullptr) continue;
    EXPECT_EQ(nitest::Detail(), WithHdl(r.detail, r.hdl, ""));
    // Refused flags are errors; refused handles warnings (-1 only from level 2).
    const bool flags = std::string(r.detail).find("flags") != std::string::npos;
    if (r.hdl != -1)
      EXPECT_TRUE(
          trace.Has((flags ? "*** ERROR => " : "*** WARNING => ") + WithHdl(r.detail, r.hdl, "")))
          << trace.Text();
  }
  // Clearing a bit the kind does not take leaves the member as it was.
  EXPECT_EQ(NiSelClear(set_, lis, NI_WRITE), 0);
  EXPECT_EQ(NiSelClear(set_, p.hdl, NI_CONNECT), 0);
  EXPECT_EQ(NiSelIsMember(set_, lis), 1);
  EXPECT_EQ(NiSelIsMember(set_, p.hdl), 1);
  unsigned char m = 0;
  EXPECT_EQ(set_->getMode(lis, &m), 0);
  EXPECT_EQ(m, NI_CONNECT);
  EXPECT_EQ(set_->getMode(p.hdl, &m), 0);
  EXPECT_EQ(m, NI_READ | NI_WRITE);
  // A clear to no bits removes; clearing a non-member is no error.
  EXPECT_EQ(NiSelClear(set_, p.hdl, NI_READ), 0);
  EXPECT_EQ(NiSelIsMember(set_, p.hdl), 1);
  EXPECT_EQ(NiSelClear(set_, p.hdl, NI_WRITE), 0);
  EXPECT_EQ(NiSelIsMember(set_, p.hdl), 0);
  EXPECT_EQ(NiSelClear(set_, p.hdl, NI_WRITE), 0);
  EXPECT_EQ(NiSelClear(set_, lis, NI_CONNECT), 0);
  EXPECT_EQ(NiSelIsMember(set_, lis), 0);
  EXPECT_EQ(set_->remove(p.hdl, 1), NIEINVAL);
  EXPECT_EQ(nitest::Detail(),
            WithHdl("NiSelIRemove: remove failed for hdl ", p.hdl, "; handle not member of set"));
  CheckShape(set_);
}

// A handle the table does not know (none, closed, another generation, a
// slot beyond the table) is refused by every operation of the set that
// takes one, and the error information names the select-set module.
TEST_F(NiSel, InvalidHandleRecordedBySetModule) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  PairHdl &p = Pair();
  ASSERT_EQ(NiSelSet(set_, p.hdl, NI_READ, nullptr), 0);
  const void *data = nullptr;
  unsigned char bits = 0;
  struct Op {
    const char *fn;
    std::function<int(NI_HDL)> call;
  } ops[] = {
      {"NiSelISet", [&](NI_HDL h) { return NiSelSet(set_, h, NI_READ, nullptr); }},
      {"NiSelClear", [&](NI_HDL h) { return NiSelClear(set_, h, NI_READ); }},
      {"NiSelIClear", [&](NI_HDL h) { return set_->clear(h, NI_READ); }},
      {"NiSelIRemove", [&](NI_HDL h) { return set_->remove(h, 0); }},
      {"NiSelIGetMode", [&](NI_HDL h) { return set_->getMode(h, &bits); }},
      {"NiSelIGetStat", [&](NI_HDL h) { return set_->getStat(h, &bits); }},
      {"NiSelIGetData", [&](NI_HDL h) { return set_->getData(h, &data); }},
      {"NiSelISetData", [&](NI_HDL h) { return set_->setData(h, nullptr); }},
  };
  const NI_HDL bad[] = {NI_INVALID_HDL, -2, p.hdl + 1, 0x7FFFFFF0};
  for (const Op &op : ops) {
    for (NI_HDL h : bad) {
      SCOPED_TRACE(std::string(op.fn) + " " + std::to_string(h));
      ErrFree();
      EXPECT_EQ(op.call(h), NIEINVAL);
      EXPECT_EQ(nitest::Detail(), std::string(op.fn) + ": invalid hdl " + std::to_string(h));
      EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "nixxsel");
      EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "NI (network interface)");
    }
  }
  EXPECT_EQ(NiSelIsMember(set_, p.hdl), 1);  // the refusals changed nothing
}

// The first user pointer stays; setData replaces it.
TEST_F(NiSel, UserPointerOfFirstSet) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  PairHdl &p = Pair();
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(NiSelSet(set_, p.hdl, NI_READ, &a), 0);
  ASSERT_EQ(NiSelSet(set_, p.hdl, NI_WRITE, &b), 0);
  std::vector<Report> got;
  ASSERT_EQ(NiSelSelect(set_, 1000), 0);
  got = Walk(set_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, &a);
  EXPECT_EQ(got[0].w, 1);
  EXPECT_EQ(set_->setData(p.hdl, &c), 0);
  const void *d = nullptr;
  EXPECT_EQ(set_->getData(p.hdl, &d), 0);
  EXPECT_EQ(d, &c);
  // After the last handle NiSelNext keeps answering -1.
  EXPECT_EQ(NiSelNext(set_, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(NiSelNext(set_, nullptr, nullptr, nullptr, nullptr), -1);
}

// A listen handle on both an IP and a local stream socket is reported once
// per ready socket, each time as the same handle with NI_CONNECT alone.
TEST_F(NiSel, ListenHandleReportedPerReadySocket) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  uint16_t port;
  NI_HDL lis = Listen(&port);
  NITAB *t = &nitab[NiISlotOf(lis)];
  if (t->lis.mUDSocket.socketNo < 0) GTEST_SKIP() << "listen handle without local stream socket";
  int data = 0;
  ASSERT_EQ(NiSelSet(set_, lis, NI_CONNECT, &data), 0);
  EXPECT_EQ(NiSelSelect(set_, 0), NIETIMEOUT);
  clients_.push_back(ConnectTcp(port));
  clients_.push_back(ConnectUds(t));
  ASSERT_GE(clients_[0], 0);
  ASSERT_GE(clients_[1], 0);
  ASSERT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 2u) << Show(got);
  for (const Report &r : got) EXPECT_EQ(r, (Report{lis, 0, 0, 1, &data}));
  unsigned char st = 0;
  EXPECT_EQ(set_->getStat(lis, &st), 0);
  EXPECT_EQ(st, NI_CONNECT);
  CheckShape(set_);
}

// A socket closed behind the set's back is dropped during the select and
// never reported; a broken connection is ready for every requested event.
TEST_F(NiSel, ClosedAndBrokenSockets) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  PairHdl &gone = Pair();
  PairHdl &broken = Pair();
  ASSERT_EQ(NiSelSet(set_, gone.hdl, NI_READ, nullptr), 0);
  ASSERT_EQ(NiSelSet(set_, broken.hdl, NI_READ | NI_WRITE, nullptr), 0);
  {
    // The trace file is opened first: the closed descriptor's number must
    // stay unused while the set still knows it.
    TraceCapture trc(2);
    const int fd = gone.tab->con.mSocket.socketNo;
    ASSERT_EQ(close(fd), 0);
    close(broken.peer);
    broken.peer = -1;
    ASSERT_EQ(NiSelSelect(set_, 1000), 0);
    char want[64];
    snprintf(want, sizeof want, "remove closed hdl %d/sock %d", gone.hdl, fd);
    EXPECT_TRUE(trc.Has(want)) << trc.Text();
  }
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u) << Show(got);
  EXPECT_EQ(got[0], (Report{broken.hdl, 1, 1, 0, nullptr}));
  EXPECT_EQ(NiSelIsMember(set_, gone.hdl), 0);
  CheckShape(set_);
  // Nothing else is ready now: only the broken handle remains.
  ASSERT_EQ(NiSelClear(set_, broken.hdl, NI_READ | NI_WRITE), 0);
  EXPECT_EQ(NiSelSelect(set_, 0), NIETIMEOUT);
  gone.tab->con.mSocket.socketNo = NI_INVALID_SOCK;  // closed above
}

// A plain member closed without a clear leaves its descriptor in the set;
// the handle that next gets slot and descriptor and joins the set is its
// owner there, reported with its own user pointer, and nothing is counted
// as a mismatch.
TEST_F(NiSel, ClosedMemberGivesItsPlaceToTheNextOwner) {
  TraceCapture trc(1);  // opened first: its descriptor stays put
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  PairHdl &old = Pair();
  int oldData = 0, newData = 0;
  ASSERT_EQ(NiSelSet(set_, old.hdl, NI_READ, &oldData), 0);
  const int fd = old.tab->con.mSocket.socketNo;
  ASSERT_EQ(NiCloseHandle(old.hdl), 0);
  old.hdl = NI_INVALID_HDL;
  PairHdl &now = Pair();
  ASSERT_EQ(now.tab, old.tab);
  ASSERT_EQ(now.tab->con.mSocket.socketNo, fd);
  ASSERT_EQ(NiSelSet(set_, now.hdl, NI_READ, &newData), 0);
  ASSERT_EQ(write(now.peer, "x", 1), 1);
  EXPECT_EQ(NiSelSelect(set_, 5000), 0);
  auto got = Walk(set_);
  ASSERT_EQ(got.size(), 1u) << Show(got);
  EXPECT_EQ(got[0], (Report{now.hdl, 1, 0, 0, &newData}));
  EXPECT_EQ(NiSelGetError(set_), 0);
  EXPECT_FALSE(trc.Has("internal status error")) << trc.Text().substr(0, 2000);
  CheckShape(set_);
}

// A member closed without a clear, its slot opened eight times more: the
// eighth handle carries the closed member's number again (and here its
// descriptor), yet the set never was given it and reports nothing of it,
// least of all with the closed member's user pointer.
TEST_F(NiSel, NumberOfAClosedMemberAgainIsNoMember) {
  ASSERT_EQ(NiSelNewSet2(&set_, 8), 0);
  PairHdl &old = Pair();
  int oldData = 0;
  ASSERT_EQ(NiSelSet(set_, old.hdl, NI_READ, &oldData), 0);
  const NI_HDL number = old.hdl;
  ASSERT_EQ(NiCloseHandle(old.hdl), 0);
  old.hdl = NI_INVALID_HDL;
  for (int i = 1; i < 8; ++i) {
    PairHdl &between = Pair();
    ASSERT_EQ(NiISlotOf(between.hdl), NiISlotOf(number));
    ASSERT_NE(between.hdl, number);
    ASSERT_EQ(NiCloseHandle(between.hdl), 0);
    between.hdl = NI_INVALID_HDL;
  }
  PairHdl &eighth = Pair();
  ASSERT_EQ(eighth.hdl, number);
  ASSERT_EQ(write(eighth.peer, "x", 1), 1);
  EXPECT_EQ(NiSelSelect(set_, 0), NIETIMEOUT);
  auto got = Walk(set_);
  EXPECT_TRUE(got.empty()) << Show(got);
  EXPECT_EQ(NiSelIsMember(set_, eighth.hdl), 0);
}

// The dump names the set, its lists and each position's owner.
TEST_F(NiSel, Dump) {
  ASSERT_EQ(NiSelNewSet2(&set_, 4), 0);
  PairHdl &p = Pair();
  uint16_t port;
  NI_HDL lis = Listen(&port);
  ASSERT_EQ(NiSelSet(set_, p.hdl, NI_READ, nullptr), 0);
  ASSERT_EQ(NiSelSet(set_, lis, NI_CONNECT, nullptr), 0);
  FILE *f = tmpfile();
  NiSelDump(set_, f);
  rewind(f);
  std::string bytes;
  char buf[512];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
  fclose(f);
  const std::string text = TraceText(bytes);
  EXPECT_NE(text.find("NISEL set "), std::string::npos) << text;
  EXPECT_NE(text.find("select list   : -1 (0)\nready list    : -1 (0)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" | handle  prv nxt | t"), std::string::npos) << text;
  char line[64];
  snprintf(line, sizeof line, " | hdl %-3d  -1  -1 | C", p.hdl);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  snprintf(line, sizeof line, " | hdl %-3d  -1  -1 | L", lis);
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

// The router interface is never switched on: its entry points answer as
// inactive, with error information only where they return an error.
TEST_F(NiSel, ReverseInvokeStubs) {
  NITAB *none = nullptr;
  int sock = 7;
  auto run = [](auto call) {
    ErrFree();
    int rc = call();
    return std::make_pair(rc, ErrIsAInfo() != 0);
  };
  std::pair<int, bool> r;
  r = run([] { return NiRiClose(); });
  EXPECT_EQ(r, std::make_pair(0, false));
  r = run([] { return NiIRiSrvProcEvent(nullptr, 0, nullptr); });
  EXPECT_EQ(r, std::make_pair(0, false));
  r = run([&] { return NiIRiCliGetHdl() == nullptr ? 0 : 1; });
  EXPECT_EQ(r, std::make_pair(0, false));
  r = run([&] { return NiIRiCliConnect(nullptr, 0, 0, nullptr, &sock); });
  EXPECT_EQ(r, std::make_pair(1, false));
  EXPECT_EQ(sock, -1);
  r = run([&] { return NiIRiSrvAccept(nullptr, 0, nullptr, 0, &none); });
  EXPECT_EQ(r, std::make_pair(NIEINTERN, true));
  EXPECT_EQ(nitest::Detail(), "NiIRiSrvAccept: reverse invoke (RI) inactive");
  r = run([] { return NiIRiCliAccept(); });
  EXPECT_EQ(r, std::make_pair(NIEINTERN, true));
  r = run([] { return NiIRiSrvCloseHandle(nullptr); });
  EXPECT_EQ(r, std::make_pair(NIEINTERN, true));
}

// Random set, clear, remove, select and next over plain and listen handles
// with random traffic, checked after every step against poll(2) on the same
// descriptors.
class NiSelModel : public NiSel, public ::testing::WithParamInterface<unsigned char> {};

TEST_P(NiSelModel, AgreesWithPoll) {
  unsigned char impl = GetParam();
  ASSERT_EQ(NiSelNewSet3(&set_, 1024, &impl), 0);
  constexpr int kPairs = 6, kListens = 2, kBuffered = 2;
  std::set<NI_HDL> buffered;
  for (int i = 0; i < kPairs; ++i) {
    PairHdl &p = Pair();
    if (i < kBuffered) {
      ASSERT_EQ(NiIBlockMode(p.tab, 0, 0), 0);
      ASSERT_EQ(NiBufIHdlInit(p.tab), 0);
      buffered.insert(p.hdl);
    }
  }
  std::vector<NI_HDL> hdls;
  for (auto &p : pairs_) hdls.push_back(p.hdl);
  std::map<NI_HDL, uint16_t> ports;
  for (int i = 0; i < kListens; ++i) {
    uint16_t port;
    NI_HDL h = Listen(&port);
    ports[h] = port;
    hdls.push_back(h);
  }
  struct Model {
    unsigned char mode = 0;
    const void *data = nullptr;
  };
  std::map<NI_HDL, Model> model;
  std::vector<int> tags(64);
  std::mt19937 rng(20261212);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto isListen = [&](NI_HDL h) { return ports.count(h) != 0; };
  std::map<NI_HDL, std::vector<int>> listenClients;
  int selects = 0, reported = 0;

  for (int step = 0; step < 1500; ++step) {
    const NI_HDL h = hdls[static_cast<size_t>(pick(static_cast<int>(hdls.size())))];
    const bool isBuf = buffered.count(h) != 0;
    const unsigned char kindMask = isListen(h) ? NI_CONNECT
                                   : isBuf     ? (NI_READ | NI_WRITE | NI_CONNECT)
                                               : (NI_READ | NI_WRITE);
    const int op = pick(10);
    if (op <= 1) {  // set
      const unsigned char bits = static_cast<unsigned char>(1 + pick(7)) & kindMask;
      if (bits == 0) continue;
      const void *d = &tags[static_cast<size_t>(pick(64))];
      ASSERT_EQ(NiSelSet(set_, h, bits, d), 0);
      Model &m = model[h];
      if (m.mode == 0) m.data = d;
      m.mode |= bits;
    } else if (op == 2) {  // clear
      const unsigned char bits = static_cast<unsigned char>(1 + pick(7));
      ASSERT_EQ(NiSelClear(set_, h, bits), 0);
      if (model.count(h)) {
        model[h].mode &= static_cast<unsigned char>(~bits);
        if (model[h].mode == 0) model.erase(h);
      }
    } else if (op == 3) {  // remove
      const int rc = set_->remove(h, static_cast<unsigned char>(pick(2)));
      ASSERT_EQ(rc, model.count(h) ? 0 : NIEINVAL);
      model.erase(h);
    } else if (op <= 5) {  // traffic
      if (isListen(h)) {
        auto &cl = listenClients[h];
        if (pick(2) == 0 && cl.size() < 6) {
          const NITAB *t = &nitab[NiISlotOf(h)];
          int c = (pick(2) == 0 || t->lis.mUDSocket.socketNo < 0) ? ConnectTcp(ports[h])
                                                                  : ConnectUds(t);
          ASSERT_GE(c, 0);
          cl.push_back(c);
        } else {
          NI_HDL acc = NI_INVALID_HDL;
          while (NiAcceptEx(h, 0, &acc, nullptr, nullptr) == 0) EXPECT_EQ(NiCloseHandle(acc), 0);
          for (int c : cl) close(c);
          cl.clear();
        }
      } else {
        PairHdl *p = nullptr;
        for (auto &x : pairs_)
          if (x.hdl == h) p = &x;
        if (isBuf) {
          if (pick(2) == 0) {
            ASSERT_EQ(write(p->peer, "\0\0\0\3abc", 7), 7);  // one framed message
          } else {
            NIBUFFER *b = nullptr;
            while (NiBufReceive(h, &b, 0) == 0) NiBufFree(&b);
          }
        } else if (pick(2) == 0) {
          ASSERT_EQ(write(p->peer, "abc", 3), 3);
        } else {
          char buf[256];
          while (read(p->tab->con.mSocket.socketNo, buf, sizeof buf) > 0) {
          }
        }
      }
    } else {  // select and walk
      ++selects;
      // The oracle: poll(2) on the members' descriptors with their modes.
      std::vector<Report> want;
      for (const auto &[hdl, m] : model) {
        const NITAB *t = &nitab[NiISlotOf(hdl)];
        if (buffered.count(hdl)) {
          // Ready for reading when a whole message waits in the slot or on
          // the socket (the peer writes whole messages); for writing when
          // the socket takes data and nothing is queued.
          pollfd pf{t->con.mSocket.socketNo, POLLIN | POLLOUT, 0};
          ASSERT_GE(poll(&pf, 1, 0), 0);
          const NI_XHDL *x = t->mXHdl;
          const int r =
              (m.mode & NI_READ) && (x->mpInPacket != nullptr || (pf.revents & POLLIN)) ? 1 : 0;
          const int w =
              (m.mode & NI_WRITE) && (pf.revents & POLLOUT) && x->mpOutQueue == nullptr ? 1 : 0;
          if (r || w) want.push_back({hdl, r, w, 0, m.data});
        } else if (isListen(hdl)) {
          for (int fd : {t->lis.mIPSocket.socketNo, t->lis.mUDSocket.socketNo}) {
            if (fd < 0) continue;
            pollfd pf{fd, POLLIN | POLLPRI, 0};
            ASSERT_GE(poll(&pf, 1, 0), 0);
            if (pf.revents & (POLLIN | POLLPRI)) want.push_back({hdl, 0, 0, 1, m.data});
          }
        } else {
          pollfd pf{t->con.mSocket.socketNo,
                    static_cast<short>(((m.mode & NI_READ) ? POLLIN | POLLPRI : 0) |
                                       ((m.mode & NI_WRITE) ? POLLOUT : 0)),
                    0};
          ASSERT_GE(poll(&pf, 1, 0), 0);
          int r = (pf.revents & (POLLIN | POLLPRI)) ? 1 : 0, w = (pf.revents & POLLOUT) ? 1 : 0;
          if (pf.revents & (POLLHUP | POLLERR)) {
            r = (m.mode & NI_READ) ? 1 : 0;
            w = (m.mode & NI_WRITE) ? 1 : 0;
          }
          if (r || w) want.push_back({hdl, r, w, 0, m.data});
        }
      }
      const int rc = NiSelSelect(set_, 0);
      ASSERT_EQ(rc, want.empty() ? NIETIMEOUT : 0) << "step " << step;
      std::vector<Report> got = rc == 0 ? Walk(set_) : std::vector<Report>{};
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(Show(got), Show(want)) << "step " << step;
      ASSERT_TRUE(got == want) << "user pointers differ at step " << step;
      for (NI_HDL b : buffered) {
        const NI_XHDL *x = nitab[NiISlotOf(b)].mXHdl;
        bool inReady = false;
        for (int16_t q = set_->readyList()->head; q != -1; q = set_->entries()[q].next)
          inReady |= set_->entries()[q].hdl == b;
        ASSERT_EQ(inReady, x->mSelStat != 0) << "step " << step;
      }
      reported += static_cast<int>(got.size());
    }
    // After every step: membership and modes as the model has them, and a
    // sound shape.
    for (NI_HDL x : hdls) {
      ASSERT_EQ(NiSelIsMember(set_, x), model.count(x) ? 1 : 0) << "step " << step;
      if (model.count(x)) {
        unsigned char m = 0;
        ASSERT_EQ(set_->getMode(x, &m), 0);
        ASSERT_EQ(m, model[x].mode) << "step " << step;
      }
    }
    CheckShape(set_);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(selects, 100);
  EXPECT_GT(reported, 100);
  for (auto &[h, cl] : listenClients)
    for (int c : cl) close(c);
}

INSTANTIATE_TEST_SUITE_P(Impls, NiSelModel, ::testing::Values(SISEL_IMPL::POLL, SISEL_IMPL::SELECT),
                         [](const ::testing::TestParamInfo<unsigned char> &i) {
                           return i.param == SISEL_IMPL::POLL ? std::string("Poll")
                                                              : std::string("Select");
                         });

}  // namespace
