// Reentrant wrappers against the C library itself as oracle.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/krn/thr/thrfix.h"

namespace {

// What ThrStrError must write, derived from glibc's GNU strerror_r: its text
// when it fits with the NUL, else the fallback text cut to size.
std::string ExpectedStrError(int err, int size) {
  // size must be at least 1: with 0, the cut at the end would wrap round to a huge length and keep
  // the whole text.
  char big[1024];
  // The GNU variant may return a pointer to a fixed text and leave big untouched, so the result is
  // read through text.
  const char *text = strerror_r(err, big, sizeof big);
  std::string unknown = "Unknown error " + std::to_string(err);
  std::string full;
  if (unknown == text)
    full = "(" + std::to_string(err) + ") - illegal errno";
  else if (std::strlen(text) < static_cast<size_t>(size))
    return text;
  else
    full = "(" + std::to_string(err) + ") - error text too long";
  // One place is kept for the NUL. EACCES with size 5 gives "(13) - error text too long" cut to 4
  // characters, "(13)".
  return full.substr(0, static_cast<size_t>(size) - 1);
}

}  // namespace

TEST(ThrStrError, AgreesWithGlibcOverATable) {
  const int errs[] = {0,         EPERM,     ENOENT, EINTR, EACCES, EINVAL, ERANGE,  ECONNREFUSED,
                      ETIMEDOUT, EHWPOISON, 134,    200,   99999,  -1,     INT_MIN, INT_MAX};
  // The sizes lie on both sides of real text lengths. The text for ERANGE, "Numerical result out
  // of range", has 29 characters: size 30 just holds it with its NUL, while 26 brings the
  // fallback.
  const int sizes[] = {1, 2, 5, 8, 12, 16, 26, 30, 64, 256};
  for (int err : errs) {
    for (int size : sizes) {
      // Larger than the biggest size, 256, so the guard byte at buf[size] is still inside the
      // array.
      char buf[300];
      std::memset(buf, '#', sizeof buf);
      ASSERT_EQ(ThrStrError(err, buf, size), buf);
      EXPECT_EQ(std::string(buf), ExpectedStrError(err, size)) << "err " << err << " size " << size;
      EXPECT_EQ(buf[size], '#') << "wrote beyond size: err " << err << " size " << size;
    }
  }
}

TEST(ThrStrError, EdgeVectors) {
  char buf[8];
  // Without room for even the NUL there is nothing valid to return, so the result is null and not
  // an empty string.
  EXPECT_EQ(ThrStrError(EACCES, buf, 0), nullptr);
  EXPECT_EQ(ThrStrError(EACCES, buf, -3), nullptr);
  ASSERT_EQ(ThrStrError(EACCES, buf, 5), buf);
  EXPECT_STREQ(buf, "(13)") << "first 4 characters of \"(13) - error text too long\"";
  char big[64];
  EXPECT_STREQ(ThrStrError(EACCES, big, sizeof big), "Permission denied");
  EXPECT_STREQ(ThrStrError(99999, big, sizeof big), "(99999) - illegal errno");
}

TEST(ThrAsctime, AgreesWithGlibcOverATable) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024.
  struct tm rows[] = {
      {},                                              // 1900-01-00 as given
      {0, 0, 0, 1, 0, 70, 4, 0, 0, 0, nullptr},        // the epoch
      {59, 59, 23, 29, 1, 124, 4, 59, 0, 0, nullptr},  // leap day 2024
      {5, 4, 3, 31, 11, 8099, 5, 364, 0, 0, nullptr},  // year 9999
      {0, 0, 0, 1, 0, 8100, 6, 0, 0, 0, nullptr},      // year 10000: wider than the format
      {0, 0, 0, 1, 0, -1900, 6, 0, 0, 0, nullptr},     // year 0
      {0, 0, 0, 1, 0, -2000, 6, 0, 0, 0, nullptr},     // a negative year
      {60, 0, 0, 1, 0, 100, 6, 0, 0, 0, nullptr},      // leap second
      {0, 0, 0, 1, 0, INT_MAX, 6, 0, 0, 0, nullptr},   // year out of every range
  };
  for (const struct tm &t : rows) {
    char mine[64], theirs[64];
    std::memset(mine, 0, sizeof mine);
    std::memset(theirs, 0, sizeof theirs);
    errno = 0;
    char *a = ThrAsctime(&t, mine);
    char *b = asctime_r(&t, theirs);
    // Where the C library refuses a year, the wrapper must refuse it too, and the text is compared
    // only when both returned one.
    ASSERT_EQ(a == nullptr, b == nullptr) << "year " << t.tm_year + 1900;
    if (a != nullptr) {
      EXPECT_EQ(a, mine);
      EXPECT_STREQ(mine, theirs);
    }
  }
}

TEST(ThrTime, ConversionsAgreeWithGlibc) {
  // A zone with summer time makes tm_isdst and the hour worth comparing. tzset makes the C library
  // take up the new TZ.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const time_t times[] = {0, 951782400, 1711846800, 2147483647, 4102444800, -86400};
  for (time_t t : times) {
    struct tm a {
    }, b{};
    ASSERT_NE(ThrGmtime(&t, &a), nullptr);
    gmtime_r(&t, &b);
    // mktime reads both as local time, so neither result need be t, but equal fields give equal
    // results and a difference of 0.
    EXPECT_EQ(std::mktime(&a) - std::mktime(&b), 0);
    EXPECT_EQ(a.tm_yday, b.tm_yday);
    ASSERT_NE(ThrLocaltime(&t, &a), nullptr);
    localtime_r(&t, &b);
    EXPECT_EQ(a.tm_hour, b.tm_hour);
    EXPECT_EQ(a.tm_isdst, b.tm_isdst);
    char x[64], y[64];
    ASSERT_NE(ThrCtime(&t, x), nullptr);
    EXPECT_STREQ(x, ctime_r(&t, y));
  }
  // Two seeds with the same start: the calls advance them separately, so a wrong seed update shows
  // in the next round.
  unsigned s1 = 42, s2 = 42;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ThrRand(&s1), rand_r(&s2));
}

TEST(ThrStrtok, Vectors) {
  // An array and not a pointer to a literal, because the tokeniser writes NULs into the text.
  char text[] = ",a,,b,";
  char *cur = nullptr;
  EXPECT_STREQ(ThrStrtok(text, ",", &cur), "a");
  // The empty field between the two commas is skipped, so "b" follows "a" directly.
  EXPECT_STREQ(ThrStrtok(nullptr, ",", &cur), "b");
  EXPECT_EQ(ThrStrtok(nullptr, ",", &cur), nullptr);
  EXPECT_EQ(cur, nullptr);
  errno = 0;
  // With neither a text nor a cursor left, the call fails again, this time setting errno.
  EXPECT_EQ(ThrStrtok(nullptr, ",", &cur), nullptr);
  EXPECT_EQ(errno, 22);

  char words[] = "  host  service\tpw";
  const char *want[] = {"host", "service", "pw"};
  char *c = nullptr;
  char *s = words;
  for (const char *w : want) {
    EXPECT_STREQ(ThrStrtok(s, " \t", &c), w);
    // The text is passed on the first round only; after that, null makes the search go on from c.
    s = nullptr;
  }
  EXPECT_EQ(ThrStrtok(nullptr, " \t", &c), nullptr);
}

// The terminal-name wrapper sets the library up (without making it
// threaded) and keeps one buffer per thread.
TEST_F(ThrNotSetUp, TtynameMatchesTheCLibrary) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  errno = 0;
  // A pipe is not a terminal, so the call fails, yet it still sets the library up, as the checks
  // below show.
  EXPECT_EQ(ThrTtyname(pipefd[0]), nullptr);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(ThrIIsInitDone(), 1);
  EXPECT_EQ(ThrIsThreaded(), 0);
  close(pipefd[0]);
  close(pipefd[1]);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo terminals here";
  // The slave side can be opened only after grantpt and unlockpt.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  char name[256];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  int slave = open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  char *mine = ThrTtyname(slave);
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine, name);
  EXPECT_EQ(ThrTtyname(slave), mine) << "the thread's buffer is reused";
  std::thread t([&] {
    char *theirs = ThrTtyname(slave);
    ASSERT_NE(theirs, nullptr);
    // Both threads are alive here and so are both buffers, which makes different addresses proof
    // of separate storage.
    EXPECT_NE(theirs, mine);
    EXPECT_STREQ(theirs, name);
  });  // its buffer is freed at thread exit (the leak check sees it)
  t.join();
  close(slave);
  close(master);
}
