// Each kind of set over many real sockets: its results agree with the
// system's poll(2) on 500 socket pairs under random traffic, on descriptors
// above the traditional select limit; and a member closed behind the set's
// back is reported without a stall, after which the set waits without
// spinning.
#include <poll.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "tests/krn/si/sisel_testutil.h"

namespace {

using namespace seltest;

class RealKinds : public testing::TestWithParam<Kind> {};
INSTANTIATE_TEST_SUITE_P(All, RealKinds, testing::Values(kPoll, kSelect, kSelNt), KindParamName);

short EventsOf(unsigned char mode) {
  return static_cast<short>(((mode & SISEL::READ) ? POLLIN : 0) |
                            ((mode & SISEL::READ_PRI) ? POLLPRI : 0) |
                            ((mode & SISEL::WRITE) ? POLLOUT : 0));
}

// The status the set should show for a member, from what poll(2) says.
unsigned char Expected(Kind kind, unsigned char mode, short pollRevents, short selRevents) {
  if (kind == kPoll) {
    return static_cast<unsigned char>(
        ((pollRevents & POLLIN) ? SISEL::READ : 0) |
        ((pollRevents & POLLPRI) ? SISEL::READ_PRI : 0) |
        ((pollRevents & POLLOUT) ? SISEL::WRITE : 0) |
        ((pollRevents & POLLNVAL) ? SISEL::INVAL_SOCK : 0) |
        ((pollRevents & (POLLHUP | POLLERR)) ? SISEL::SOCK_ERROR : 0));
  }
  // select(2)'s own reading of the same events.
  const bool r = selRevents & (POLLIN | POLLHUP | POLLERR);
  const bool w = selRevents & (POLLOUT | POLLERR);
  const bool e = selRevents & POLLPRI;
  return static_cast<unsigned char>(
      mode & ((r ? SISEL::READ : 0) | (w ? SISEL::WRITE : 0) | (e ? SISEL::READ_PRI : 0)));
}

TEST_P(RealKinds, ReadinessAgreesWithPollOn500PairsWithRandomTraffic) {
  const Kind kind = GetParam();
  RaiseFdLimit();
  // Members above descriptor 1024, where an fd_set of the C library ends.
  std::vector<int> filler;
  for (int i = 0; i < 300; ++i) filler.push_back(open("/dev/null", O_RDONLY));
  constexpr size_t kPairs = 500;
  std::vector<std::unique_ptr<Pair>> pairs;
  for (size_t i = 0; i < kPairs; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    ASSERT_GE(pairs.back()->a.socketNo, 0);
  }
  EXPECT_GT(pairs.back()->a.socketNo, 1024);

  auto set = Make(kind);
  ASSERT_EQ(set->init(kPairs), SI_OK);
  std::mt19937 rng(2024);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<unsigned char> mode(kPairs);
  std::vector<size_t> newestFirst;  // indexes of members, newest first
  auto add = [&](size_t i) {
    mode[i] =
        static_cast<unsigned char>((pick(3) ? SISEL::READ : 0) | (pick(2) ? SISEL::WRITE : 0) |
                                   (pick(5) == 0 ? SISEL::READ_PRI : 0));
    ASSERT_EQ(set->set(&pairs[i]->a, mode[i], pairs[i].get(), 1), SI_OK);
    newestFirst.insert(newestFirst.begin(), i);
  };
  for (size_t i = 0; i < kPairs; ++i) add(i);

  std::vector<bool> peerClosed(kPairs, false);
  struct {
    int readable = 0, blocked = 0, hangUps = 0;
  } seen;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    for (int k = 0; k < 60; ++k) {
      const size_t i = pick(kPairs);
      Pair &p = *pairs[i];
      switch (pick(7)) {
        case 0:
        case 1:
          if (!peerClosed[i]) p.Feed();
          break;
        case 2: p.Drain(); break;
        case 3: p.Choke(); break;
        case 4:  // the peer reads: the member's way out frees up
          if (!peerClosed[i]) {
            char buf[65536];
            while (read(p.b.socketNo, buf, sizeof buf) > 0) {
            }
          }
          break;
        case 5:  // leave and come back with other wishes
          ASSERT_EQ(set->remove(&p.a, static_cast<unsigned char>(pick(2))), SI_OK);
          newestFirst.erase(std::find(newestFirst.begin(), newestFirst.end(), i));
          add(i);
          break;
        case 6:
          if (pick(10) == 0 && !peerClosed[i]) {
            p.CloseB();
            peerClosed[i] = true;
          }
          break;
      }
    }

    unsigned n = 0;
    ASSERT_EQ(set->select(0, &n), SI_OK);
    // The oracle, asked the moment after: nothing changes in between.
    std::vector<pollfd> asked(kPairs), all(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
      asked[i] = pollfd{pairs[i]->a.socketNo, EventsOf(mode[i]), 0};
      all[i] = pollfd{pairs[i]->a.socketNo, POLLIN | POLLPRI | POLLOUT, 0};
    }
    ASSERT_GE(poll(asked.data(), kPairs, 0), 0);
    ASSERT_GE(poll(all.data(), kPairs, 0), 0);

    unsigned wantN = 0;
    std::vector<unsigned char> want(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
      want[i] = Expected(kind, mode[i], asked[i].revents, all[i].revents);
      seen.readable += (want[i] & SISEL::READ) != 0;
      seen.blocked += (mode[i] & SISEL::WRITE) && !(all[i].revents & POLLOUT);
      seen.hangUps += (asked[i].revents & POLLHUP) != 0;
      wantN += kind == kPoll ? (asked[i].revents != 0 ? 1u : 0u)
                             : static_cast<unsigned>(__builtin_popcount(want[i]));
      unsigned char st = 0xFF;
      ASSERT_EQ(set->getStat(&pairs[i]->a, &st), SI_OK);
      ASSERT_EQ(st, want[i]) << "member " << i << " fd " << pairs[i]->a.socketNo;
    }
    EXPECT_EQ(n, wantN);

    // The walk reports exactly these members, in the set's order, with the
    // poll set's hang-ups as 1.
    std::vector<size_t> order;
    if (kind == kPoll) {
      std::vector<std::pair<unsigned, size_t>> byPos;
      for (size_t i = 0; i < kPairs; ++i) {
        unsigned pos = 0;
        ASSERT_EQ(set->getSocketPos(&pairs[i]->a, &pos), SI_OK);
        byPos.push_back({pos, i});
      }
      std::sort(byPos.begin(), byPos.end());
      for (auto &[pos, i] : byPos) order.push_back(i);
    } else {
      order = newestFirst;
    }
    std::vector<std::pair<const void *, int>> wantWalk, gotWalk;
    for (size_t i : order)
      if (want[i] != 0)
        wantWalk.push_back({pairs[i].get(), (want[i] & SISEL::SOCK_ERROR) ? SI_EINVAL : SI_OK});
    for (size_t guard = 0; guard <= kPairs; ++guard) {
      Step st = Next(set.get());
      if (st.sock == nullptr) break;
      gotWalk.push_back({st.data, st.rc});
    }
    ASSERT_EQ(gotWalk, wantWalk);
  }
  // The traffic made members readable, wanted writes blocked and peers gone.
  EXPECT_GT(seen.readable, 0);
  EXPECT_GT(seen.blocked, 0);
  EXPECT_GT(seen.hangUps, 0);
  for (int fd : filler) close(fd);
}

TEST_P(RealKinds, ClosedMemberIsReportedWithoutStallAndTheSetNeverSpins) {
  const Kind kind = GetParam();
  auto set = Make(kind);
  ASSERT_EQ(set->init(8), SI_OK);
  Pair p[3];
  for (auto &x : p) ASSERT_EQ(set->set(&x.a, SISEL::READ, &x, 0), SI_OK);
  const int closedFd = p[1].a.socketNo;
  close(closedFd);  // behind the set's back; the record keeps the number

  // Reported at once, on every wait until the owner removes it.
  for (int round = 0; round < 2; ++round) {
    unsigned n = 0;
    auto t0 = Clock::now();
    ASSERT_EQ(set->select(60000, &n), SI_OK);
    EXPECT_LT(MsSince(t0), 30000);  // at once, not at the time-out
    EXPECT_GE(n, 1u);
    std::vector<std::pair<const void *, int>> walk;
    for (Step st = Next(set.get()); st.sock != nullptr; st = Next(set.get()))
      walk.push_back({st.data, st.rc});
    EXPECT_EQ(walk, (std::vector<std::pair<const void *, int>>{{&p[1], SI_EINVAL_SOCK}}));
  }
  ASSERT_EQ(set->remove(&p[1].a, 1), SI_OK);
  p[1].a.socketNo = -1;

  // Now a wait is a wait: it takes its time and no processor time.
  unsigned n = 9;
  const std::clock_t cpu0 = std::clock();
  auto t0 = Clock::now();
  ASSERT_EQ(set->select(300, &n), SI_OK);
  EXPECT_GE(MsSince(t0), 280);
  EXPECT_LT(static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC, 0.1);
  EXPECT_EQ(n, 0u);
  p[2].Feed();
  ASSERT_EQ(set->select(-1, &n), SI_OK);
  Step st = Next(set.get());
  EXPECT_EQ(st.rc, SI_OK);
  EXPECT_EQ(st.data, &p[2]);
}

}  // namespace
