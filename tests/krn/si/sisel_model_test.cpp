// Random operations on each kind of set against a small reference model of
// its rules: positions, free-list reuse, compaction, walk order, results and
// the owner's callbacks must agree after every step.
#include <algorithm>
#include <map>
#include <random>

#include "tests/krn/si/sisel_testutil.h"

namespace {

using namespace seltest;

constexpr int kEnd = -1;

// What the rules say a set of `kind` does, written as plainly as possible.
class Model {
 public:
  struct Member {
    const SI_SOCK *sock;
    const void *data;
    unsigned char mode;  // wanted
    unsigned char res;   // results of the last wait
  };
  struct NextOut {
    int rc;
    const SI_SOCK *sock;
    const void *data;
    unsigned char rd, rp, wr;
  };

  Model(Kind kind, unsigned maximum) : kind_(kind), max_(maximum) {}

  std::vector<Cb> cbs;
  std::map<int, Member> members;  // by position (the descriptor for SISEL_SELECT)

  int Set(const SI_SOCK *s, unsigned char mode, const void *data, bool absolute) {
    int pos = PosOf(s);
    if (pos < 0) {
      if (members.size() >= max_) return SI_EINVAL;
      if (kind_ == kSelect) {
        pos = s->socketNo;
      } else if (free_.empty()) {
        pos = highest_++;
      } else {
        pos = free_.back();
        free_.pop_back();
      }
      members[pos] = Member{s, data, 0, 0};
      if (kind_ == kSelect || kind_ == kSelNt) list_.insert(list_.begin(), pos);
      cbs.push_back({'a', pos, 0});
    }
    Member &m = members[pos];
#if defined(_WIN32)
    // WinSock's poll has no priority event: the poll set cannot want one;
    // nor can the counted set, whose lists are for reading and writing.
    if (kind_ == kPoll || kind_ == kSelNtFc) mode &= static_cast<unsigned char>(~SISEL::READ_PRI);
#endif
    m.mode = absolute ? mode : static_cast<unsigned char>(m.mode | mode);
    return SI_OK;
  }

  int Clear(const SI_SOCK *s, unsigned char mode) {
    int pos = PosOf(s);
    if (pos < 0) return SI_EINVAL;
    members[pos].mode &= static_cast<unsigned char>(~mode);
    return SI_OK;
  }

  void ClearSet() {
    for (auto &[pos, m] : members) m.mode = 0;
  }

  int Remove(const SI_SOCK *s, bool reorganize) {
    int pos = PosOf(s);
    if (pos < 0) return SI_EINVAL;
    cbs.push_back({'r', pos, 0});
    members.erase(pos);
    if (kind_ == kPoll) {
      const int count = static_cast<int>(members.size());
      if (pos == highest_ - 1) {
        --highest_;
      } else if (reorganize && highest_ > 2 * count) {
        Compact();
      } else {
        free_.push_back(pos);
      }
      return SI_OK;
    }
    if (kind_ == kSelNtFc) {
      // Positions never move nor does highest fall; the walk loses the
      // member and goes on with the one after it.
      free_.push_back(pos);
      auto it = std::find(ready_.begin(), ready_.end(), pos);
      if (it != ready_.end()) {
        const auto i = static_cast<size_t>(it - ready_.begin());
        ready_.erase(it);
        if (i < at_) --at_;
      }
      return SI_OK;
    }
    auto it = std::find(list_.begin(), list_.end(), pos);
    if (cursor_ == pos) cursor_ = std::next(it) == list_.end() ? kEnd : *std::next(it);
    list_.erase(it);
    if (kind_ == kSelNt) {
      if (pos == highest_ - 1)
        --highest_;
      else
        free_.push_back(pos);
    }
    return SI_OK;
  }

  void RemoveAll() {
    cbs.push_back({'R', 0, 0});
    if (kind_ == kSelNtFc) {
      // Every member leaves on its own, in the order of positions.
      std::vector<const SI_SOCK *> socks;
      for (const auto &[pos, m] : members) socks.push_back(m.sock);
      for (const SI_SOCK *s : socks) Remove(s, true);
      return;
    }
    members.clear();
    list_.clear();
    free_.clear();
    highest_ = 0;
    cursor_ = kEnd;
  }

  // readable(descriptor): the member has data waiting. Every member is
  // writable (nothing fills its way out here).
  template <typename Readable>
  unsigned Select(Readable readable) {
    unsigned n = 0;
    for (auto &[pos, m] : members) {
      unsigned char actual =
          static_cast<unsigned char>(SISEL::WRITE | (readable(m.sock) ? SISEL::READ : 0));
      m.res = m.mode & actual;
      // poll counts entries, select counts bits.
      n += kind_ == kPoll ? (m.res != 0 ? 1u : 0u)
                          : static_cast<unsigned>(__builtin_popcount(m.res));
    }
    if (kind_ == kSelNtFc) {
      // The walk of the counted set: the members that are only writable,
      // then the readable ones, each by descending descriptor.
      ready_.clear();
      for (unsigned char group : {SISEL::WRITE, SISEL::READ}) {
        std::vector<std::pair<int, int>> byFd;  // descriptor, position
        for (const auto &[pos, m] : members)
          if (group == SISEL::WRITE ? m.res == SISEL::WRITE : (m.res & SISEL::READ) != 0)
            byFd.push_back({m.sock->socketNo, pos});
        std::sort(byFd.rbegin(), byFd.rend());
        for (const auto &[fd, pos] : byFd) ready_.push_back(pos);
      }
    }
    StartLoop();
    return n;
  }

  void StartLoop() {
    if (kind_ == kSelNtFc)
      at_ = 0;
    else if (kind_ == kPoll)
      cursor_ = 0;
    else
      cursor_ = list_.empty() ? kEnd : list_.front();
  }

  NextOut Next(bool grd, bool grp, bool gwr) {
    NextOut out{SI_OK, nullptr, nullptr, 0, 0, 0};
    for (;;) {
      int pos = Advance();
      if (pos == kEnd) break;
      const Member &m = members.at(pos);
      cbs.push_back({'s', pos, 0});
      out.rd = grd && (m.res & SISEL::READ);
      out.rp = grp && (m.res & SISEL::READ_PRI);
      out.wr = gwr && (m.res & SISEL::WRITE);
      // The counted set reports each member of its walk, whatever flags
      // were asked for.
      if (out.rd || out.rp || out.wr || kind_ == kSelNtFc) {
        out.sock = m.sock;
        out.data = m.data;
        return out;
      }
    }
    return out;
  }

  int PosOf(const SI_SOCK *s) const {
    for (const auto &[pos, m] : members)
      if (m.sock->socketNo == s->socketNo) return pos;
    return -1;
  }
  int Highest() const { return highest_; }

 private:
  // The next member with results from the cursor on, or kEnd.
  int Advance() {
    if (kind_ == kSelNtFc) return at_ < ready_.size() ? ready_[at_++] : kEnd;
    if (kind_ == kPoll) {
      if (cursor_ == kEnd) return kEnd;
      for (int pos = cursor_; pos < highest_; ++pos) {
        auto it = members.find(pos);
        if (it != members.end() && it->second.res != 0) {
          cursor_ = pos + 1;
          return pos;
        }
      }
      cursor_ = kEnd;
      return kEnd;
    }
    while (cursor_ != kEnd) {
      int pos = cursor_;
      auto it = std::find(list_.begin(), list_.end(), pos);
      cursor_ = std::next(it) == list_.end() ? kEnd : *std::next(it);
      if (members.at(pos).res != 0) return pos;
    }
    return kEnd;
  }

  // Highest members into the lowest holes, one by one.
  void Compact() {
    int low = 0, high = highest_ - 1;
    while (low < high) {
      if (members.count(low)) {
        ++low;
        continue;
      }
      while (high > low && !members.count(high)) --high;
      if (high <= low) break;
      cbs.push_back({'m', high, low});
      members[low] = members[high];
      members.erase(high);
      --high;
      ++low;
    }
    highest_ = static_cast<int>(members.size());
    free_.clear();
    cursor_ = kEnd;
  }

  Kind kind_;
  unsigned max_;
  int highest_ = 0;
  std::vector<int> free_;  // last freed at the back
  std::vector<int> list_;  // newest first (select kinds)
  int cursor_ = kEnd;
  std::vector<int> ready_;  // the counted set's walk, and where it stands
  size_t at_ = 0;
};

class ModelRun : public testing::TestWithParam<std::tuple<Kind, int>> {};

#if defined(_WIN32)
#define SISEL_MODEL_KINDS kPoll, kSelect, kSelNt, kSelNtFc
#else
#define SISEL_MODEL_KINDS kPoll, kSelect, kSelNt
#endif
INSTANTIATE_TEST_SUITE_P(Seeds, ModelRun,
                         testing::Combine(testing::Values(SISEL_MODEL_KINDS),
                                          testing::Values(1, 2, 3, 4)),
                         [](const testing::TestParamInfo<std::tuple<Kind, int>> &i) {
                           return std::string(KindName(std::get<0>(i.param))) + "_" +
                                  std::to_string(std::get<1>(i.param));
                         });

TEST_P(ModelRun, AgreesWithTheReferenceModel) {
  const Kind kind = std::get<0>(GetParam());
  std::mt19937 rng(static_cast<unsigned>(std::get<1>(GetParam())));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  constexpr int kPairs = 24;
  constexpr unsigned kMax = 20;  // fewer than the pool: a full set is met too
  std::vector<std::unique_ptr<Pair>> pairs;
  for (int i = 0; i < kPairs; ++i) pairs.push_back(std::make_unique<Pair>());
  std::map<int, bool> hasData;  // by descriptor
  static int data[4];

  auto set = Make(kind);
  Recorder cb;
  set->regCBFunc(&cb);
  ASSERT_EQ(set->init(kMax), SI_OK);
  Model model(kind, kMax);
  model.cbs = {{'c', kind == kSelect ? SI_FD_SETSIZE : static_cast<int>(kMax), 0}};

  auto *base = dynamic_cast<SISEL_BASE *>(set.get());
  ASSERT_NE(base, nullptr);

  struct {
    int reports = 0, full = 0, moves = 0;
  } seen;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    Pair &p = *pairs[static_cast<size_t>(pick(kPairs))];
    const SI_SOCK *s = &p.a;
    const unsigned char mode =
        static_cast<unsigned char>((pick(2) ? SISEL::READ : 0) | (pick(2) ? SISEL::WRITE : 0) |
                                   (pick(4) == 0 ? SISEL::READ_PRI : 0));
    // Phases of growth and of shrinking, so that the set runs full and
    // then thins out enough to compact.
    const bool growing = (step / 250) % 2 == 0;
    int op = pick(100);
    if (op < 25 && !growing)
      op = 33 + op % 17;  // a removal instead
    else if (op >= 33 && op < 50 && growing)
      op -= 33;  // an addition instead
    if (op < 25) {
      const void *d = &data[pick(4)];
      const bool abs = pick(3) == 0;
      const int rc = model.Set(s, mode, d, abs);
      ASSERT_EQ(set->set(s, mode, d, abs ? 1 : 0), rc);
      seen.full += rc == SI_EINVAL;
    } else if (op < 33) {
      ASSERT_EQ(set->clear(s, mode), model.Clear(s, mode));
    } else if (op < 50) {
      const bool reorganize = pick(2) == 0;
      ASSERT_EQ(set->remove(s, reorganize ? 1 : 0), model.Remove(s, reorganize));
    } else if (op < 51) {
      ASSERT_EQ(set->clearSet(), SI_OK);
      model.ClearSet();
    } else if (op < 52) {
      ASSERT_EQ(set->removeAll(), SI_OK);
      model.RemoveAll();
    } else if (op < 60) {
      if (!hasData[p.a.socketNo]) p.Feed();
      hasData[p.a.socketNo] = true;
    } else if (op < 66) {
      p.Drain();
      hasData[p.a.socketNo] = false;
    } else if (op < 74) {
      unsigned n = 999;
      ASSERT_EQ(set->select(0, &n), SI_OK);
      EXPECT_EQ(n, model.Select([&](const SI_SOCK *m) { return hasData[m->socketNo]; }));
    } else if (op < 76) {
      ASSERT_EQ(set->startLoop(), SI_OK);
      model.StartLoop();
    } else {
      const bool grd = pick(4) != 0, grp = pick(2) == 0, gwr = pick(2) == 0;
      Step got = Next(set.get(), grd, grp, gwr);
      Model::NextOut want = model.Next(grd, grp, gwr);
      ASSERT_EQ(got.rc, want.rc);
      ASSERT_EQ(got.sock, want.sock);
      ASSERT_EQ(got.data, want.data);
      if (grd) {
        EXPECT_EQ(got.rd, want.rd);
      }
      if (grp) {
        EXPECT_EQ(got.rp, want.rp);
      }
      if (gwr) {
        EXPECT_EQ(got.wr, want.wr);
      }
      seen.reports += got.sock != nullptr;
    }
    for (const Cb &c : model.cbs) seen.moves += c.op == 'm';
    ASSERT_EQ(cb.Take(), model.cbs);
    model.cbs.clear();

    // The whole state after each step: membership, positions, modes,
    // results and data of every socket of the pool.
    ASSERT_EQ(base->getCount(), static_cast<int>(model.members.size()));
    if (kind != kSelect) {
      ASSERT_EQ(base->getHighest(), model.Highest());
    }
    for (auto &q : pairs) {
      const int pos = model.PosOf(&q->a);
      ASSERT_EQ(set->isMember(&q->a), pos >= 0 ? 1 : 0);
      if (pos < 0) continue;
      const Model::Member &m = model.members.at(pos);
      unsigned got = 0;
      unsigned char md = 0, st = 0;
      const void *d = nullptr;
      ASSERT_EQ(set->getSocketPos(&q->a, &got), SI_OK);
      ASSERT_EQ(static_cast<int>(got), pos);
      ASSERT_EQ(set->getSocketNo(got), q->a.socketNo);
      ASSERT_EQ(set->getMode(&q->a, &md), SI_OK);
      ASSERT_EQ(md, m.mode);
      ASSERT_EQ(set->getStat(&q->a, &st), SI_OK);
      ASSERT_EQ(st, m.res);
      ASSERT_EQ(set->getData(&q->a, &d), SI_OK);
      ASSERT_EQ(d, m.data);
    }
  }
  // The run met what it is there for.
  EXPECT_GT(seen.reports, 100);
  EXPECT_GT(seen.full, 0);
  if (kind == kPoll) {
    EXPECT_GT(seen.moves, 0);
  }
}

}  // namespace

#if defined(_WIN32)
namespace {

// The kinds the facade makes in the Windows build.
TEST(SiSelWinChoice, TypesAndDefault) {
  auto made = [](const unsigned char *type) -> SISEL_SPEC * {
    static std::unique_ptr<SISEL_IMPL> keep;
    keep.reset(SISEL_IMPL::createSet(const_cast<unsigned char *>(type)));
    return keep ? keep->getSpecImpl() : nullptr;
  };
  const unsigned char poll = SISEL_IMPL::POLL, sel = SISEL_IMPL::SELECT,
                      counted = SISEL_IMPL::F_CONN, odd = 7;
  EXPECT_NE(dynamic_cast<SISEL_POLL *>(made(&poll)), nullptr);
  EXPECT_NE(dynamic_cast<SISEL_SEL_NT *>(made(&sel)), nullptr);
  EXPECT_NE(dynamic_cast<SISEL_SEL_NT_FC *>(made(&counted)), nullptr);
  EXPECT_EQ(made(&odd), nullptr);
  _putenv("ZOR_USE_WSAPOLL=");
  EXPECT_NE(dynamic_cast<SISEL_SEL_NT *>(made(nullptr)), nullptr);
  _putenv("ZOR_USE_WSAPOLL=1");
  EXPECT_NE(dynamic_cast<SISEL_POLL *>(made(nullptr)), nullptr);
  _putenv("ZOR_USE_WSAPOLL=");
}

}  // namespace
#endif
