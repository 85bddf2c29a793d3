// Sixteen threads at once on the lazily built state of the library: first
// use of zero-filled critical sections, key creation, per-thread values and
// their destructors at thread exit, and the shared counters. Meant to run
// under ThreadSanitizer, which reports any unsynchronised access.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/krn/thr/thrfix.h"

namespace {

constexpr int kThreads = 16;

// Lets all threads leave the start line together, to make first uses
// collide. The early ones block rather than spin: on two cores sixteen
// spinning threads take the processor from the ones still being started,
// and under wine from the wine server that starts them.
class StartLine {
 public:
  void Wait() {
    std::unique_lock<std::mutex> g(m_);
    ++waiting_;
    arrived_.notify_one();
    gate_.wait(g, [this] { return go_; });
  }
  void Open(int n) {
    std::unique_lock<std::mutex> g(m_);
    arrived_.wait(g, [&] { return waiting_ == n; });
    go_ = true;
    gate_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable arrived_, gate_;
  int waiting_ = 0;
  bool go_ = false;
};

// Runs body(i) on kThreads library threads started together and joins them.
template <class F>
void RunTogether(F body) {
  struct Arg {
    F *body;
    StartLine *line;
    int index;
  };
  StartLine line;
  std::vector<Arg> args(kThreads);
  std::vector<THR_ID> ids(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    args[i] = Arg{&body, &line, i};
    ASSERT_EQ(ThrCreate(
                  [](void *p) -> void * {
                    auto *a = static_cast<Arg *>(p);
                    a->line->Wait();
                    (*a->body)(a->index);
                    return nullptr;
                  },
                  &args[i], &ids[i]),
              THR_ERR_OK);
  }
  line.Open(kThreads);
  for (THR_ID id : ids) ASSERT_EQ(ThrWait(id, nullptr), THR_ERR_OK);
}

// kThreads library threads kept for many rounds: each round releases them
// all at once on the same body and waits until every one is through. A
// thread start costs milliseconds under wine (and under ThreadSanitizer),
// so rounds that need no fresh threads share one crew.
class Crew {
 public:
  Crew() : ids_(kThreads) {
    for (int i = 0; i < kThreads; ++i) {
      if (ThrCreate(&Crew::Main, this, &ids_[i]) != THR_ERR_OK) {
        ADD_FAILURE() << "thread " << i << " not started";
        ids_.resize(i);
        break;
      }
    }
    std::lock_guard<std::mutex> g(m_);
    started_ = static_cast<int>(ids_.size());
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    gate_.notify_all();
    for (THR_ID id : ids_) EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_OK);
  }
  // Runs body(i) once on every thread, i = 0 .. kThreads - 1.
  void Run(const std::function<void(int)> &body) {
    std::unique_lock<std::mutex> g(m_);
    body_ = &body;
    done_ = 0;
    ++round_;
    gate_.notify_all();
    through_.wait(g, [this] { return done_ == started_; });
    body_ = nullptr;
  }

 private:
  static void *Main(void *p) {
    auto *c = static_cast<Crew *>(p);
    int index;
    {
      std::lock_guard<std::mutex> g(c->m_);
      index = c->joined_++;
    }
    unsigned seen = 0;
    for (;;) {
      const std::function<void(int)> *body;
      {
        std::unique_lock<std::mutex> g(c->m_);
        c->gate_.wait(g, [&] { return c->stop_ || c->round_ != seen; });
        if (c->stop_) return nullptr;
        seen = c->round_;
        body = c->body_;
      }
      (*body)(index);
      std::lock_guard<std::mutex> g(c->m_);
      if (++c->done_ == c->started_) c->through_.notify_one();
    }
  }

  std::vector<THR_ID> ids_;
  std::mutex m_;
  std::condition_variable gate_, through_;
  const std::function<void(int)> *body_ = nullptr;
  unsigned round_ = 0;
  int started_ = 0;
  int joined_ = 0;
  int done_ = 0;
  bool stop_ = false;
};

class ThrStress : public ThrThreaded {};

}  // namespace

// Every round hands 16 threads a batch of fresh, zero-filled sections; they
// all race for the first lock of each. Exactly one initialisation per
// section must win, and the sections must exclude each other's holders.
TEST_F(ThrStress, LazySectionInitUnderContention) {
  constexpr int kSections = 8;
  constexpr int kRounds = 40;
  constexpr int kLoops = 50;
  Crew crew;
  for (int round = 0; round < kRounds; ++round) {
    static THR_CS cs[kSections];
    static long counter[kSections];
    std::memset(cs, 0, sizeof cs);
    std::memset(counter, 0, sizeof counter);
    std::atomic<int> failures{0};
    crew.Run([&](int i) {
      for (int n = 0; n < kLoops; ++n) {
        THR_CS *s = &cs[(i + n) % kSections];
        if (ThrCSLock(s) != 0) {
          ++failures;
          continue;
        }
        if (ThrCSLock(s) != 0)  // recursive entry by the holder
          ++failures;
        ++counter[s - cs];  // plain access: only the section protects it
        ThrCSUnlock(s);
        if (ThrCSUnlock(s) != 0) ++failures;
      }
    });
    EXPECT_EQ(failures.load(), 0);
    long total = 0;
    for (int k = 0; k < kSections; ++k) {
      EXPECT_EQ(cs[k].magic, THR_CS_MAGIC);
      EXPECT_EQ(cs[k].lockCount, 0);
      EXPECT_EQ(cs[k].owner, THR_ID_NONE);
      total += counter[k];
      ThrCSDelete(&cs[k]);
    }
    ASSERT_EQ(total, static_cast<long>(kThreads) * kLoops);
  }
}

namespace {
std::atomic<int> g_destroyed{0};
std::atomic<long> g_destroyedSum{0};
void FreeValue(void *v) {
  g_destroyedSum += *static_cast<int *>(v);
  ++g_destroyed;
  std::free(v);
}
}  // namespace

// All threads create one key at once: one creation, fifteen "exists". Each
// leaves a heap value behind; the destructor must free every one of them
// when its thread ends (the leak check of the sanitizer builds sees misses).
TEST_F(ThrStress, KeyCreationAndDestructorsAtThreadExit) {
  // Each round needs sixteen fresh threads to end. Under wine a thread's
  // start and end cost milliseconds of round trips to the wine server, and
  // under ThreadSanitizer a start costs nearly as much; a few rounds
  // already see every destructor of every thread run.
#if defined(_WIN32) || defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 3;
#else
  constexpr int kRounds = 10;
#endif
  for (int round = 0; round < kRounds; ++round) {
    static THR_KEY key;
    key = THR_KEY_NONE;
    g_destroyed = 0;
    g_destroyedSum = 0;
    std::atomic<int> created{0}, existed{0}, bad{0};
    RunTogether([&](int i) {
      unsigned rc = ThrKeyGet(&key, FreeValue);
      if (rc == THR_ERR_OK)
        ++created;
      else if (rc == THR_ERR_EXISTS)
        ++existed;
      else
        ++bad;
      int *v = static_cast<int *>(std::malloc(sizeof(int)));
      *v = i + 1;
      if (ThrKeyVarSet(&key, v) != 0 || ThrKeyVarGet(&key) != v) ++bad;
    });
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(existed.load(), kThreads - 1);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(g_destroyed.load(), kThreads);
    EXPECT_EQ(g_destroyedSum.load(), kThreads * (kThreads + 1) / 2);
    EXPECT_EQ(ThrKeyDel(&key), THR_ERR_OK);
  }
}

// Lazy creation through ThrKeyVarGet from many threads lists one key.
TEST_F(ThrStress, LazyKeyFromManyThreads) {
  static THR_KEY key;
  key = THR_KEY_NONE;
  size_t before = ThrIKeyListSize();
  std::atomic<int> bad{0};
  RunTogether([&](int i) {
    if (ThrKeyVarGet(&key) != nullptr) ++bad;
    static int slots[kThreads];
    if (ThrKeyVarSet(&key, &slots[i]) != 0 || ThrKeyVarGet(&key) != &slots[i]) ++bad;
  });
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(ThrIKeyListSize(), before + 1);
  EXPECT_EQ(ThrKeyDel(&key), THR_ERR_OK);
}

TEST_F(ThrStress, LocksCountersAndSemaphore) {
  constexpr int kLoops = 200;
  THR_REC_MTX rec;
  THR_MTX mtx;
  THR_SEM sem;
  THR_RWL rwl;
  ASSERT_EQ(ThrRecMtxInit(&rec, "stress"), THR_ERR_OK);
  ASSERT_EQ(ThrMtxInit(&mtx, "stress"), THR_ERR_OK);
  ASSERT_EQ(ThrSemInit(&sem, 1), THR_ERR_OK);
  ASSERT_EQ(ThrRwlInit(&rwl), THR_ERR_OK);
  long a = 0, b = 0, c = 0, d = 0, shared = 0;
  std::atomic<long> readSum{0};
  RunTogether([&](int i) {
    for (int n = 0; n < kLoops; ++n) {
      ThrRecMtxLock(&rec);
      ThrRecMtxLock(&rec);
      ++a;
      ThrRecMtxUnlock(&rec);
      ThrRecMtxUnlock(&rec);
      ThrMtxLock(&mtx);
      ++b;
      ThrMtxUnlock(&mtx);
      ThrVarIncrement(&c);
      ThrSemDown(&sem, 1);
      ++d;
      ThrSemUp(&sem, 1);
      if (n % 4 == 0) {
        ThrRwlExclusiveLock(&rwl, -1);
        ++shared;
        ThrRwlUnlock(&rwl);
      } else {
        ThrRwlSharedLock(&rwl, -1);
        readSum += shared >= 0 ? 1 : 0;
        ThrRwlUnlock(&rwl);
      }
    }
  });
  const long total = static_cast<long>(kThreads) * kLoops;
  EXPECT_EQ(a, total);
  EXPECT_EQ(b, total);
  EXPECT_EQ(c, total);
  EXPECT_EQ(d, total);
  EXPECT_EQ(shared, total / 4);
  EXPECT_EQ(readSum.load(), total - total / 4);
  EXPECT_EQ(rwl.count, 0);
  EXPECT_EQ(ThrRecMtxDelete(&rec), THR_ERR_OK);
  EXPECT_EQ(ThrMtxDelete(&mtx), THR_ERR_OK);
  EXPECT_EQ(ThrSemDelete(&sem), THR_ERR_OK);
  EXPECT_EQ(ThrRwlDelete(&rwl), THR_ERR_OK);
}

// Set-up reached lazily from many threads at once (sections created before
// ThrProcInit) happens once: the thread list gets one entry.
TEST_F(ThrNotSetUp, ConcurrentLazySetUpHappensOnce) {
  static THR_CS cs[kThreads];
  std::memset(cs, 0, sizeof cs);
  StartLine line;
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&, i] {
      line.Wait();
      if (ThrCSInit2(&cs[i], "lazy") != 0) ++bad;
    });
  line.Open(kThreads);
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(ThrIIsInitDone(), 1);
  EXPECT_EQ(ThrIsThreaded(), 0);
  EXPECT_EQ(ThrIListSize(), 1u);
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  for (auto &s : cs) EXPECT_EQ(ThrCSDelete(&s), THR_ERR_OK);
}
