// A writer and a reader (two processes over the shared area, or two threads
// over a process-memory area) run random sequences of buffer operations.
// Every payload the writer flushes also travels over a socketpair; the
// reader keeps a queue per pipe of what the socket says must come, and
// compares every buffer it receives (and every peek) with it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "ipc/mpiint.h"
#include "tests/ipc/mpi_fixture.h"

namespace {

constexpr int kPipes = 3;
constexpr int kLoop = kPipes;  // the reader's own pipe for reflushed buffers
constexpr int kCap = 1024;

struct Head {
  int32_t pipe, len, code;
};

bool WriteAll(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n) {
    ssize_t k = write(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}
bool ReadAll(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n) {
    ssize_t k = read(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The writer: returns 0 or the step number (+1000) that failed.
int Writer(const MPI_HDL (&w)[kPipes], int fd, unsigned seed, int steps) {
  std::mt19937 rng(seed);
  // A wake-up meant for the reader may end one of the writer's waits too.
  auto get = [&](int i, char **d) {
    size_t cap;
    int rc;
    while ((rc = MpiGetOutbuf(w[i], 0, MPI_WAIT, d, &cap)) == MPI_EAGAIN) {
    }
    return rc;
  };
  auto fill = [&](char *d, int i, int code) {
    int len = 1 + static_cast<int>(rng() % kCap);
    for (int k = 0; k < len; ++k) d[k] = static_cast<char>(rng());
    Head h{i, len, code};
    return std::pair<Head, int>(h, len);
  };
  auto post = [&](Head h, const char *d) {
    return WriteAll(fd, &h, sizeof h) && WriteAll(fd, d, h.len);
  };
  for (int s = 0; s < steps; ++s) {
    int i = static_cast<int>(rng() % kPipes);
    int op = static_cast<int>(rng() % 10);
    char *a, *b;
    // A flush is posted to the socket before it happens: the reader may see
    // the buffer first and then waits for the socket.
    if (op <= 5) {
      if (get(i, &a) != MPI_OK) return 1000 + s;
      auto [h, len] = fill(a, i, MPI_OK);
      if (!post(h, a) || MpiFlushOutbuf(w[i], static_cast<size_t>(len), MPI_OK) != MPI_OK)
        return 1000 + s;
    } else if (op == 6) {
      // Two buffers, the second flushed first.
      if (get(i, &a) != MPI_OK || get(i, &b) != MPI_OK) return 1000 + s;
      auto [hb, lb] = fill(b, i, MPI_OK);
      if (!post(hb, b) ||
          MpiFlushOutbufById(w[i], MpiGetBufId(w[i], b), static_cast<size_t>(lb), 0) != MPI_OK)
        return 1000 + s;
      auto [ha, la] = fill(a, i, MPI_OK);
      if (!post(ha, a) || MpiFlushOutbuf(w[i], static_cast<size_t>(la), 0) != MPI_OK)
        return 1000 + s;
    } else if (op == 7) {
      if (get(i, &a) != MPI_OK || MpiDiscardOutbuf(w[i]) != MPI_OK) return 1000 + s;
    } else if (op == 8) {
      int j = (i + 1) % kPipes;
      if (get(i, &a) != MPI_OK) return 1000 + s;
      int id = MpiGetBufId(w[i], a);
      if (MpiReassignOutbufById(w[i], w[j], id) != MPI_OK) return 1000 + s;
      auto [h, len] = fill(a, j, MPI_OK);
      if (!post(h, a) || MpiFlushOutbufById(w[j], id, static_cast<size_t>(len), 0) != MPI_OK)
        return 1000 + s;
    } else {
      if (MpiWakeup(w[i], MPI_WAKE_READER) != MPI_OK) return 1000 + s;
    }
  }
  for (int i = 0; i < kPipes; ++i) {
    char *a;
    if (get(i, &a) != MPI_OK) return 999;
    a[0] = 'E';
    Head h{i, 1, MPI_EOS};
    if (!post(h, a) || MpiFlushOutbuf(w[i], 1, MPI_EOS) != MPI_OK) return 999;
  }
  return 0;
}

struct Expect {
  Head h;
  std::string bytes;
};

// The reader: returns 0 or a code naming what differed.
int Reader(const MPI_HDL (&r)[kPipes + 1], int fd, unsigned seed) {
  std::mt19937 rng(seed);
  std::deque<Expect> model[kPipes + 1];
  MPI_HDL set;
  if (MpiSelCreateSet(&set) != MPI_OK) return 1;
  for (int i = 0; i < kPipes; ++i)
    if (MpiSelSet(set, r[i], 1, reinterpret_cast<void *>(static_cast<intptr_t>(i + 1))) != MPI_OK)
      return 2;
  auto expect = [&](int i) -> Expect * {
    while (model[i].empty()) {
      Expect e;
      if (!ReadAll(fd, &e.h, sizeof e.h) || e.h.pipe < 0 || e.h.pipe >= kPipes || e.h.len > kCap)
        return nullptr;
      e.bytes.resize(static_cast<size_t>(e.h.len));
      if (!ReadAll(fd, e.bytes.data(), e.bytes.size())) return nullptr;
      model[e.h.pipe].push_back(std::move(e));
    }
    return &model[i].front();
  };
  // Takes the next buffer of pipe i and checks it; 0, -1 for none, or a code.
  auto take = [&](int i, bool *eos) -> int {
    if (rng() % 4 == 0) {
      char peek[kCap];
      size_t n = sizeof peek;
      int rc = MpiPeekInbuf(r[i], 0, 0, peek, &n);
      if (rc == MPI_EAGAIN) return -1;
      Expect *e = expect(i);
      if (!e || rc != e->h.code || std::string(peek, n) != e->bytes) return 10;
    }
    char *data;
    size_t len;
    int rc = MpiIGetInbuf(r[i], -1, 0, MPI_NO_WAIT, nullptr, nullptr, &data, &len);
    if (rc == MPI_EAGAIN && !data) return -1;
    Expect *e = expect(i);
    if (!e || rc != e->h.code || !data || std::string(data, len) != e->bytes) return 11;
    if (rc == MPI_EOS) *eos = true;
    Expect got = std::move(model[i].front());
    model[i].pop_front();
    int id = MpiGetBufId(r[i], data);
    if (i != kLoop && !*eos && rng() % 4 == 0) {
      if (MpiReflushInbufById(r[i], r[kLoop], id) != MPI_OK) return 12;
      got.h.pipe = kLoop;
      model[kLoop].push_back(std::move(got));
      return 0;
    }
    return MpiFreeInbufById(r[i], rng() % 2 ? -1 : id) == MPI_OK ? 0 : 13;
  };
  int ended = 0;
  while (ended < kPipes) {
    int rc = MpiSelSelect(set, MPI_WAIT);
    if (rc != MPI_OK) return 20;
    int result, second;
    void *user;
    while (MpiSelNext(set, &result, &second, &user) == MPI_OK) {
      int i = static_cast<int>(reinterpret_cast<intptr_t>(user)) - 1;
      if (result != MPI_OK && result != MPI_EOS) return 21;
      bool eos = false;
      int t = take(i, &eos);
      if (t > 0) return t;
      if (eos) ++ended;
    }
    bool eos = false;
    int t;
    while ((t = take(kLoop, &eos)) == 0) {
    }
    if (t > 0) return 30 + t;
  }
  for (auto &m : model)
    if (!m.empty()) return 40;
  if (MpiSelDeleteSet(set) != MPI_OK) return 42;
  Head extra;
  return read(fd, &extra, sizeof extra) == 0 ? 0 : 41;  // nothing left on the socket either
}

class MpiModel : public MpiTest {
 protected:
  void Pipes(int (&index)[kPipes + 1]) {
    for (int &i : index) {
      ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &i));
    }
  }
  static void Quota(const MPI_HDL &h) { ASSERT_EQ(MPI_OK, MpiSetQuota(h, 4 * 1072)); }
};

TEST_F(MpiModel, WriterAndReaderProcesses) {
  ASSERT_EQ(MPI_OK, MpiIInit(16 * 1072, 1024, 0));
  int index[kPipes + 1];
  Pipes(index);
  for (unsigned seed : {1u, 2u, 3u}) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    Signal opened;
    pid_t reader = ForkChild([&] {
      close(sv[0]);
      MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
      MPI_HDL r[kPipes + 1];
      for (int i = 0; i <= kPipes; ++i)
        if (MpiOpen(nullptr, index[i], MPI_OPEN_READ, &r[i]) != MPI_OK) return 90;
      opened.Post();
      int rc = Reader(r, sv[1], seed);
      for (auto &h : r) (void)MpiClose(h, 0);  // cleanup: the checks are done
      return rc;
    });
    ASSERT_TRUE(opened.Wait());
    MPI_HDL w[kPipes];
    for (int i = 0; i < kPipes; ++i) {
      ASSERT_EQ(MPI_OK, MpiOpen(nullptr, index[i], MPI_OPEN_WRITE, &w[i]));
      Quota(w[i]);
    }
    close(sv[1]);
    EXPECT_EQ(0, Writer(w, sv[0], seed, 3000)) << seed;
    close(sv[0]);
    EXPECT_EQ(0, WaitChild(reader)) << seed;
    for (auto &h : w) (void)MpiClose(h, 0);  // cleanup: the checks are done
    MPI_ADM_INFO info{};
    MpiGetAdmInfo(&info);
    EXPECT_EQ(0, info.usedBufs);
  }
}

TEST_F(MpiModel, WriterAndReaderThreads) {
  ASSERT_EQ(MPI_OK, MpiIInit(16 * 1072, 1024, MPI_INIT_HEAP));
  int index[kPipes + 1];
  Pipes(index);
  for (unsigned seed : {4u, 5u}) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    MPI_HDL r[kPipes + 1], w[kPipes];
    for (int i = 0; i <= kPipes; ++i)
      ASSERT_EQ(MPI_OK, MpiOpen(nullptr, index[i], MPI_OPEN_READ, &r[i]));
    for (int i = 0; i < kPipes; ++i) {
      ASSERT_EQ(MPI_OK, MpiOpen(nullptr, index[i], MPI_OPEN_WRITE, &w[i]));
      Quota(w[i]);
    }
    int rrc = -1;
    std::thread reader([&] {
      rrc = Reader(r, sv[1], seed);
      close(sv[1]);
    });
    int wrc = Writer(w, sv[0], seed, 3000);
    close(sv[0]);
    reader.join();
    EXPECT_EQ(0, wrc) << seed;
    EXPECT_EQ(0, rrc) << seed;
    for (auto &h : r) (void)MpiClose(h, 0);  // cleanup: the checks are done
    for (auto &h : w) (void)MpiClose(h, 0);  // cleanup: the checks are done
  }
}

}  // namespace
