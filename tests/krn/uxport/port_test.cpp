// Portability functions: exclusive temporary files, the reentrant host
// look-up and poll, against the real file system, resolver and sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "krn/uxport/port.h"

namespace {

// Calls the port.h functions for real and compares what they return, and what they write into the
// caller's memory, with what the operating system then shows. The cases share no objects, but they
// do share the process: errno, the descriptor table and the descriptor limit, which one poll case
// raises and leaves raised. Poll cases that need a descriptor take it from a SocketPair, writing
// at one end and waiting at the other. TempDir and SocketPair clean up in their destructors,
// because a failed ASSERT returns from the test body at once.
class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/zorportXXXXXX";
    // An empty path_ marks a failed mkdtemp; file names built from it would start at the root
    // directory.
    path_ = mkdtemp(t) ? t : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// ------------------------------------------------------------------ mkstemps

TEST(PortTemp, CreatesExclusiveFileWithSuffix) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (auto fn : {ZOR_mkstemps, ZOR_mkstempsR}) {
    std::string t = dir.path() + "/aXXXXXX.tmp";
    // The name is rewritten in place, so the call gets a writable, NUL-terminated copy while t
    // keeps the template for the length check.
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    int fd = fn(name.data(), 4);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string got(name.data());
    ASSERT_EQ(got.size(), t.size());
    EXPECT_EQ(got.substr(0, dir.path().size() + 2), dir.path() + "/a");
    EXPECT_EQ(got.substr(got.size() - 4), ".tmp");
    // Visits just the six replaced positions: an 18-character directory makes a 30-character name,
    // so i runs from 20 to 25.
    for (size_t i = dir.path().size() + 2; i < got.size() - 4; ++i)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(got[i]))) << got;
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    // st serves as a scratch byte here. pread takes its own offset 0, so it finds the "x" although
    // the write moved the file position to 1, and it shows that the descriptor is open for reading
    // too.
    EXPECT_EQ(pread(fd, &st, 1, 0), 1);
    close(fd);
  }
}

// The six characters just before the suffix must all be X. For "/tmp/aXXXXX.tmp" with suffix
// length 4 they start at 15 - 4 - 6 = 5, which is the 'a', so the template is refused.
TEST(PortTemp, RefusesBadTemplates) {
  struct {
    const char *tmpl;
    int suffix_len;
  } cases[] = {
      {"/tmp/aXXXXX.tmp", 4},   // only five X before the suffix
      {"/tmp/aXXXXXX.tmp", 5},  // suffix length points before the X
      {"XXXXXX", 7},            // shorter than suffix + 6
      {"/tmp/aXXXXXX", -1},    {"/tmp/aXXYXXX", 0},
  };
  for (const auto &c : cases) {
    char buf[64];
    std::strcpy(buf, c.tmpl);
    // Cleared for each case, so that EINVAL left by the case before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ZOR_mkstemps(buf, c.suffix_len), -1) << c.tmpl;
    EXPECT_EQ(errno, EINVAL) << c.tmpl;
    EXPECT_STREQ(buf, c.tmpl);  // nothing was touched
  }
  errno = 0;
  EXPECT_EQ(ZOR_mkstemps(nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PortTemp, MissingDirectoryIsReportedAsSuch) {
  char buf[] = "/nonexistent-zor-dir/aXXXXXX";
  EXPECT_EQ(ZOR_mkstemps(buf, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(buf[0], '/');  // only an exhausted search empties the template
}

// Many threads draw names from one template in one directory: every call
// gets a new file of its own, never one that exists already.
TEST(PortTemp, ConcurrentCallsGetDistinctNewFiles) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  // Each thread appends to its own names[t], and the outer vector is sized beforehand, so no lock
  // is needed. t is captured by value because the loop goes on changing it.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string s = dir.path() + "/fXXXXXX";
        std::vector<char> b(s.begin(), s.end());
        b.push_back(0);
        int fd = ZOR_mkstemps(b.data(), 0);
        // A failure is not reported from the thread; it leaves names[t] shorter than kEach, which
        // the size check after the join catches.
        if (fd < 0) continue;
        // Each file carries its creator, so that a shared file would show.
        std::string mark = std::to_string(t * 1000 + i);
        if (write(fd, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) continue;
        close(fd);
        names[t].push_back(b.data());
      }
    });
  }
  for (auto &th : threads) th.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(names[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
      all.insert(names[t][i]);
      int fd = open(names[t][i].c_str(), O_RDONLY);
      // Zero-filled, with one byte kept back from the read, so the text is terminated. The marks
      // are unique because i stays below 1000: thread 3, file 7 gives 3007.
      char buf[16] = {};
      ASSERT_GT(read(fd, buf, sizeof buf - 1), 0);
      close(fd);
      EXPECT_EQ(std::string(buf), std::to_string(t * 1000 + i));
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

// ---------------------------------------------------------------------- poll

struct SocketPair {
  // -1 means nothing to close; a test that closes an end itself must set it back to -1, or the
  // destructor closes that number again.
  int fd[2] = {-1, -1};
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

TEST(PortPoll, ReadinessTable) {
  SocketPair sp;
  ASSERT_GE(sp.fd[0], 0);
  // The odd starting value of revents shows that UxPoll overwrites the field even when nothing is
  // ready and it returns 0.
  UX_POLL_FD e{sp.fd[0], UX_POLLIN, 0x7777};
  EXPECT_EQ(UxPoll(&e, 1, 0), 0);
  EXPECT_EQ(e.revents, 0);

  ASSERT_EQ(write(sp.fd[1], "d", 1), 1);
  e.revents = 0x7777;
  EXPECT_EQ(UxPoll(&e, 1, 1000), 1);
  EXPECT_EQ(e.revents, UX_POLLIN);

  // The byte written above is still unread at fd[0], but that entry asks only for output, so no
  // input bit may appear. fd[1] asks for both and has nothing to read. The result counts ready
  // entries, hence 2 of 3.
  UX_POLL_FD both[3] = {
      {-1, UX_POLLIN, 0x55}, {sp.fd[1], UX_POLLOUT | UX_POLLIN, 0}, {sp.fd[0], UX_POLLOUT, 0}};
  EXPECT_EQ(UxPoll(both, 3, 0), 2);
  EXPECT_EQ(both[0].revents, 0);  // a negative descriptor is ignored
  EXPECT_EQ(both[1].revents, UX_POLLOUT);
  EXPECT_EQ(both[2].revents, UX_POLLOUT);
}

TEST(PortPoll, CountZeroWaitsForTheTimeout) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(UxPoll(nullptr, 0, 100), 0);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  // The lower bound allows a few milliseconds of timer rounding, the upper one a busy machine.
  EXPECT_GE(ms.count(), 95);
  EXPECT_LT(ms.count(), 2000);
}

TEST(PortPoll, WaitsUntilDataArrives) {
  SocketPair sp;
  UX_POLL_FD e{sp.fd[0], UX_POLLIN, 0};
  EXPECT_EQ(UxPoll(&e, 1, 0), 0) << "nothing there before the write";
  // Whether the write comes before or during the wait, the wait without
  // limit ends with the data.
  std::thread writer([&] { (void)!write(sp.fd[1], "x", 1); });
  EXPECT_EQ(UxPoll(&e, 1, -1), 1);
  EXPECT_EQ(e.revents, UX_POLLIN);
  // The thread uses sp by reference, so it must be joined before sp is destroyed; destroying a
  // joinable std::thread would also end the program.
  writer.join();
}

// A Java process holds thousands of descriptors: numbers above FD_SETSIZE
// (and above 2048) must be waited on like any other.
TEST(PortPoll, DescriptorsAboveFdSetsize) {
  struct rlimit rl {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const int want = 3000;
  // The limit is one above the highest usable number: a limit of 3000 ends at descriptor 2999, so
  // 3000 itself needs 3001.
  if (rl.rlim_cur <= static_cast<rlim_t>(want)) {
    if (rl.rlim_max <= static_cast<rlim_t>(want)) GTEST_SKIP() << "descriptor limit too low";
    rl.rlim_cur = want + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  SocketPair sp;
  for (int high : {FD_SETSIZE, FD_SETSIZE + 1, 2048, want}) {
    // dup2 puts the socket at the chosen number without thousands of files having to be opened
    // first.
    ASSERT_EQ(dup2(sp.fd[0], high), high);
    UX_POLL_FD e{high, UX_POLLIN, 0};
    EXPECT_EQ(UxPoll(&e, 1, 0), 0) << high;
    ASSERT_EQ(write(sp.fd[1], "z", 1), 1);
    EXPECT_EQ(UxPoll(&e, 1, 1000), 1) << high;
    EXPECT_EQ(e.revents, UX_POLLIN) << high;
    char c;
    // All rounds use the same pair, so the byte must be taken out again, or the next round's first
    // poll would find input instead of returning 0.
    ASSERT_EQ(read(high, &c, 1), 1);
    close(high);
  }
}

TEST(PortPoll, ClosedDescriptorMarksItsEntry) {
  SocketPair sp;
  // dup followed by close yields a number that was just valid and is now free; nothing may open a
  // descriptor before the poll, since it would get this number.
  int fd = dup(sp.fd[0]);
  close(fd);
  UX_POLL_FD e[2] = {{fd, UX_POLLIN, 0}, {sp.fd[1], UX_POLLOUT, 0}};
  // The invalid entry counts as ready, and it does not keep the valid one from being examined.
  EXPECT_EQ(UxPoll(e, 2, 0), 2);
  EXPECT_EQ(e[0].revents, UX_POLLNVAL);
  EXPECT_EQ(e[1].revents, UX_POLLOUT);
}

TEST(PortPoll, PeerCloseShowsAsHangUp) {
  SocketPair sp;
  close(sp.fd[1]);
  sp.fd[1] = -1;
  UX_POLL_FD e{sp.fd[0], UX_POLLIN, 0};
  EXPECT_EQ(UxPoll(&e, 1, 0), 1);
  EXPECT_TRUE(e.revents & UX_POLLIN);
  EXPECT_TRUE(e.revents & UX_POLLHUP);
}

// ------------------------------------------------------------ host look-ups

bool Inside(const void *p, const char *buf, size_t len) {
  const char *c = static_cast<const char *>(p);
  return c >= buf && c < buf + len;
}

TEST(PortResolver, CopiesLocalhostIntoTheCallersBuffer) {
  // Shifts of 0, 3 and 6 bytes make the buffer start off pointer alignment, so the pointer arrays
  // must be placed at an aligned address inside it. The area grows by the same shift, which keeps
  // 1024 bytes usable.
  for (size_t misalign = 0; misalign < 8; misalign += 3) {
    std::vector<char> area(1024 + misalign);
    char *buf = area.data() + misalign;
    struct hostent he {};
    int herr = -1;
    struct hostent *r = UxGethostbyname_r("localhost", &he, buf, 1024, &herr);
    ASSERT_EQ(r, &he);
    EXPECT_EQ(herr, 0);
    EXPECT_TRUE(Inside(he.h_name, buf, 1024));
    EXPECT_STREQ(he.h_name, "localhost");
    ASSERT_EQ(he.h_addrtype, AF_INET);
    ASSERT_EQ(he.h_length, 4);
    EXPECT_TRUE(Inside(he.h_aliases, buf, 1024));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(he.h_aliases) % alignof(char *), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(he.h_addr_list) % alignof(char *), 0u);
    ASSERT_NE(he.h_addr_list[0], nullptr);
    EXPECT_TRUE(Inside(he.h_addr_list[0], buf, 1024));
    in_addr a;
    std::memcpy(&a, he.h_addr_list[0], 4);
    EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
    // The copy is independent of the platform's static entry.
    gethostbyname("127.0.0.2");
    EXPECT_STREQ(he.h_name, "localhost");
  }
}

// Every buffer shorter than the entry needs is refused without a byte
// written behind it (each buffer is a heap block of exactly that length);
// from the needed length on the look-up succeeds.
TEST(PortResolver, TooSmallBuffersAreRefused) {
  size_t needed = 0;
  // Stops at the first length that succeeds. If none below 512 does, needed stays 0 and the
  // assertion after the loop fails.
  for (size_t len = 1; len < 512 && needed == 0; ++len) {
    char *buf = static_cast<char *>(std::malloc(len));
    struct hostent he {};
    int herr = -1;
    if (UxGethostbyname_r("localhost", &he, buf, static_cast<int>(len), &herr) != nullptr)
      needed = len;
    std::free(buf);
  }
  // With 8-byte pointers the bound is 9 + 1 + 16 = 26 bytes: the name with its NUL and two
  // pointers, before any address is counted.
  ASSERT_GT(needed, std::strlen("localhost") + 1 + 2 * sizeof(char *));
  // Room for the name but not for the alias pointers.
  char small[12];
  struct hostent he {};
  int herr;
  EXPECT_EQ(UxGethostbyname_r("localhost", &he, small, 12, &herr), nullptr);
}

TEST(PortResolver, FailuresReturnNull) {
  struct hostent he {};
  int herr = 0;
  char buf[512];
  // The top-level name .invalid is reserved and never resolves.
  EXPECT_EQ(UxGethostbyname_r("no-such-host.invalid", &he, buf, sizeof buf, &herr), nullptr);
  EXPECT_NE(herr, 0);
  EXPECT_EQ(UxGethostbyname_r("localhost", &he, nullptr, 100, &herr), nullptr);
  EXPECT_EQ(UxGethostbyname_r("localhost", &he, buf, sizeof buf, nullptr), nullptr);
}

TEST(PortResolver, ConcurrentLookupsGetTheirOwnCopies) {
  constexpr int kThreads = 8;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      // Neighbouring threads ask for different names, so an entry overwritten by another thread's
      // look-up shows up as a wrong h_name.
      const char *name = (t % 2) ? "localhost" : "127.0.0.1";
      for (int i = 0; i < 100; ++i) {
        char buf[512];
        struct hostent he {};
        int herr;
        if (UxGethostbyname_r(name, &he, buf, sizeof buf, &herr) != &he ||
            std::strcmp(he.h_name, name) != 0 || he.h_addr_list[0] == nullptr)
          ++bad[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(PortResolver, Forwarders) {
  struct servent *s = UxGetservbyname_r("ssh", "tcp");
  // A system without an ssh entry in its services database skips these checks, as one without a
  // reverse entry for loopback skips those on h. Ports are in network byte order in both
  // directions.
  if (s != nullptr) {
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s->s_port)), 22);
    struct servent *p = UxGetservbyport_r(htons(22), "tcp");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->s_name, "ssh");
  }
  in_addr lo{htonl(INADDR_LOOPBACK)};
  struct hostent *h = UxGethostbyaddr_r(&lo, sizeof lo, AF_INET);
  if (h != nullptr) {
    EXPECT_EQ(h->h_addrtype, AF_INET);
  }
  UxportDummy();
}

}  // namespace
