// Bounded string, memory and formatting functions.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/strrfb.h"

namespace {

// Checks the bounded functions against tables of expected results, a byte-wise model and the C
// library. Destinations are mostly filled with this canary first, so a byte that should have
// stayed untouched shows up as changed. Reads past a bound are caught by placing the text against
// a protected page. The checked copies are tested through a hook that collects their reports;
// their overlap counter runs on for the whole process, so that test works with differences and not
// with absolute values.
constexpr char kCanary = '\x5A';

// A destination of size bytes inside a larger canary-filled area, so that a
// write beyond size is seen.
struct Dst {
  std::vector<char> area;
  size_t size;
  // The text starts at offset 8, which leaves 8 canaries before it and 24 behind the size. The
  // initial text is copied with its NUL without a check against sz, so strlen(init) + 1 must not
  // exceed sz or fenced() fails from the start.
  explicit Dst(size_t sz, const char *init = nullptr) : area(sz + 32, kCanary), size(sz) {
    if (init) std::memcpy(area.data() + 8, init, std::strlen(init) + 1);
  }
  char *p() { return area.data() + 8; }
  std::string str() { return std::string(p()); }
  // Looks only outside the size; what lies between the new NUL and the size is left for the test
  // to check.
  bool fenced() {
    for (size_t i = 0; i < 8; ++i)
      if (area[i] != kCanary) return false;
    for (size_t i = 8 + size; i < area.size(); ++i)
      if (area[i] != kCanary) return false;
    return true;
  }
};

// One row for all four copy tables. The strcpy and strcat tables have no use for n and leave it 0.
struct CopyCase {
  size_t size;
  const char *dst_before;  // initial text of dst (nullptr: canaries)
  const char *src;
  size_t n;  // strncpy/strncat count
  int rc;
  const char *dst_after;  // nullptr: dst must be untouched
};

// The NUL counts towards the size: "abcd" fits in 5, while 4 gives 34 and an empty text instead of
// a cut one. Size 0 reports success and writes nothing.
TEST(StrCopy, StrcpyTable) {
  const CopyCase cases[] = {
      {5, nullptr, "abcd", 0, 0, "abcd"}, {4, nullptr, "abcd", 0, 34, ""},
      {1, nullptr, "", 0, 0, ""},         {1, nullptr, "a", 0, 34, ""},
      {0, nullptr, "abc", 0, 0, nullptr},
  };
  for (const CopyCase &c : cases) {
    Dst d(c.size);
    EXPECT_EQ(strcpy_sRFB(d.p(), c.size, c.src), c.rc) << c.src << " size " << c.size;
    if (c.dst_after)
      EXPECT_EQ(d.str(), c.dst_after) << c.src << " size " << c.size;
    else
      EXPECT_EQ(d.p()[0], kCanary);
    EXPECT_TRUE(d.fenced());
  }
}

// The old text, the new text and one NUL must fit together: "ab" + "cd" needs exactly 5. With
// "cde" it would be 6, and the result is 34 with dst emptied, so the old "ab" is lost as well.
TEST(StrCopy, StrcatTable) {
  const CopyCase cases[] = {
      {5, "ab", "cd", 0, 0, "abcd"}, {5, "ab", "cde", 0, 34, ""}, {5, "", "abcd", 0, 0, "abcd"},
      {5, "abcd", "", 0, 0, "abcd"}, {5, "abcd", "e", 0, 34, ""},
  };
  for (const CopyCase &c : cases) {
    Dst d(c.size, c.dst_before);
    EXPECT_EQ(strcat_sRFB(d.p(), c.size, c.src), c.rc) << c.dst_before << "+" << c.src;
    EXPECT_EQ(d.str(), c.dst_after) << c.dst_before << "+" << c.src;
    EXPECT_TRUE(d.fenced());
  }
  // No terminator within the size (size 0 included): dst stays as it was.
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(strcat_sRFB(full, 4, "a"), 34);
  EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
  EXPECT_EQ(strcat_sRFB(full, 0, "a"), 34);
  EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
}

// The count limits the source before the fit is judged: of "cdef" a count of 2 needs 2 + 2 + 1 = 5
// bytes and fits, a count of 3 needs 6 and is refused. A count beyond the source's NUL does no
// harm.
TEST(StrCopy, StrncatTable) {
  const CopyCase cases[] = {
      {5, "ab", "cdef", 2, 0, "abcd"}, {5, "ab", "cdef", 3, 34, ""},  {5, "ab", "c", 10, 0, "abc"},
      {5, "ab", "cd", 10, 0, "abcd"},  {5, "ab", "cde", 10, 34, ""},  {5, "ab", "cdef", 0, 0, "ab"},
      {5, "abcd", "x", 0, 0, "abcd"},  {5, "abcd", "", 5, 0, "abcd"},
  };
  for (const CopyCase &c : cases) {
    Dst d(c.size, c.dst_before);
    EXPECT_EQ(strncat_sRFB(d.p(), c.size, c.src, c.n), c.rc)
        << c.dst_before << "+" << c.src << " n " << c.n;
    EXPECT_EQ(d.str(), c.dst_after) << c.dst_before << "+" << c.src << " n " << c.n;
    EXPECT_TRUE(d.fenced());
  }
  char full[3] = {'x', 'y', 'z'};
  EXPECT_EQ(strncat_sRFB(full, 3, "a", 1), 34);
  EXPECT_EQ(std::memcmp(full, "xyz", 3), 0);
}

// Unlike strcpy_sRFB, a text too long for dst is cut and still answered with 0: "abcdef" into 4
// bytes leaves "abc". The SIZE_MAX row would expose arithmetic on the count that wraps around.
TEST(StrCopy, StrncpyTable) {
  const CopyCase cases[] = {
      {4, nullptr, "abcdef", 10, 0, "abc"}, {10, nullptr, "abcdef", 2, 0, "ab"},
      {10, nullptr, "abc", 10, 0, "abc"},   {10, nullptr, "abc", 0, 0, ""},
      {1, nullptr, "abc", 10, 0, ""},       {4, nullptr, "abcdef", SIZE_MAX, 0, "abc"},
      {0, nullptr, "abc", 10, 0, nullptr},
  };
  for (const CopyCase &c : cases) {
    Dst d(c.size);
    EXPECT_EQ(strncpy_sRFB(d.p(), c.size, c.src, c.n), c.rc);
    if (c.dst_after)
      EXPECT_EQ(d.str(), c.dst_after) << c.src << " size " << c.size;
    else
      EXPECT_EQ(d.p()[0], kCanary);
    // The rest of dst is not padded.
    if (c.dst_after && std::strlen(c.dst_after) + 1 < c.size) {
      EXPECT_EQ(d.p()[std::strlen(c.dst_after) + 1], kCanary);
    }
    EXPECT_TRUE(d.fenced());
  }
}

// The word-wise copies against a byte-wise model over every alignment of
// source and destination, lengths across several words and every size.
TEST(StrCopy, WordPathsMatchModel) {
  std::vector<char> srcbuf(128);
  for (size_t soff = 0; soff < 8; ++soff) {
    for (size_t doff = 0; doff < 8; doff += 3) {
      for (size_t len = 0; len < 40; ++len) {
        char *src = srcbuf.data() + soff;
        for (size_t i = 0; i < len; ++i) src[i] = static_cast<char>('A' + (i % 26));
        src[len] = 0;
        // A copy that moves a whole word would carry this byte along; the strncpy_sRFB check from
        // want + 1 onwards would then find it in place of a canary.
        src[len + 1] = 'Q';  // a byte behind the NUL must never be copied
        for (size_t size = 0; size < 48; ++size) {
          std::vector<char> area(size + 64, kCanary);
          char *dst = area.data() + 8 + doff;
          int rc = strcpy_sRFB(dst, size, src);
          if (size == 0) {
            EXPECT_EQ(rc, 0);
          } else if (len < size) {
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(std::memcmp(dst, src, len + 1), 0);
          } else {
            ASSERT_EQ(rc, 34);
            ASSERT_EQ(dst[0], 0);
          }
          // area.size() - 8 - doff is the number of bytes from dst to the end of the area. At size
          // 0 the loop starts at dst[0] and so proves that nothing was written.
          for (size_t i = size; i < area.size() - 8 - doff; ++i) ASSERT_EQ(dst[i], kCanary);

          std::vector<char> area2(size + 64, kCanary);
          char *dst2 = area2.data() + 8 + doff;
          for (size_t n : {size_t{0}, len / 2, len, SIZE_MAX}) {
            // The previous count left its text here, which would be taken for a stray write if the
            // canaries were not renewed.
            std::fill(area2.begin(), area2.end(), kCanary);
            EXPECT_EQ(strncpy_sRFB(dst2, size, src, n), 0);
            // For size 0 the size - 1 below would wrap around to the largest value.
            if (size == 0) continue;
            // The tightest of three limits decides: with len 10 and size 8, a count of 5 gives 5
            // characters and SIZE_MAX gives 7.
            size_t want = std::min({n, size - 1, len});
            ASSERT_EQ(std::memcmp(dst2, src, want), 0);
            ASSERT_EQ(dst2[want], 0) << "len " << len << " size " << size << " n " << n;
            for (size_t i = want + 1; i < area2.size() - 8 - doff; ++i) ASSERT_EQ(dst2[i], kCanary);
          }
        }
        EXPECT_EQ(strnlenRFB(src, 100), len);
        for (size_t max = 0; max < 48; ++max) ASSERT_EQ(strnlenRFB(src, max), strnlen(src, max));
      }
    }
  }
}

// strnlenRFB and the copies never touch memory behind their bound: a text
// without NUL that ends right before an unmapped page.
TEST(StrCopy, NoReadBeyondBound) {
  long page = sysconf(_SC_PAGESIZE);
  char *map = static_cast<char *>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  // The second page allows no access at all, so a single byte read behind the first one ends the
  // test with a fault.
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  std::memset(map, 'x', page);
  for (size_t max = 0; max < 40; ++max) {
    // s + max is the first byte of the protected page, and there is no NUL before it: only the
    // bound can stop the scan.
    const char *s = map + page - max;
    EXPECT_EQ(strnlenRFB(s, max), max);
    char dst[64];
    EXPECT_EQ(strncpy_sRFB(dst, sizeof dst, s, max), 0);
    EXPECT_EQ(std::strlen(dst), std::min(max, sizeof dst - 1));
  }
  // A NUL in the last byte of the page: the copy stops there.
  map[page - 1] = 0;
  // Here no bound on the source helps: the text ends with the last readable byte, so a word-wise
  // read must not reach across the page border while it looks for the NUL.
  for (size_t len = 0; len < 30; ++len) {
    char dst[64];
    EXPECT_EQ(strcpy_sRFB(dst, sizeof dst, map + page - 1 - len), 0);
    EXPECT_EQ(std::strlen(dst), len);
  }
  munmap(map, 2 * page);
}

// A count above the size gives 34 and zeroes the whole destination, not just its first byte as the
// text functions are checked for.
TEST(StrMem, CopyAndMoveTable) {
  struct MemCase {
    size_t size, n;
    int rc;
  } cases[] = {{4, 5, 34}, {0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 1, 34}};
  for (const MemCase &c : cases) {
    for (auto fn : {memcpy_sRFB, memmove_sRFB}) {
      std::vector<char> area(c.size + 16, kCanary);
      const char src[] = "12345678";
      EXPECT_EQ(fn(area.data(), c.size, src, c.n), c.rc);
      if (c.rc == 0)
        EXPECT_EQ(std::memcmp(area.data(), src, c.n), 0);
      else
        for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(area[i], 0);
      for (size_t i = std::max(c.size, c.rc == 0 ? c.n : 0); i < area.size(); ++i)
        EXPECT_EQ(area[i], kCanary);
    }
  }
  char buf[] = "abcdefgh";
  // The ranges share four bytes; a plain forward copy would overwrite "cdef" before reading it.
  EXPECT_EQ(memmove_sRFB(buf + 2, 6, buf, 6), 0);
  EXPECT_STREQ(buf, "ababcdef");
}

// Leading and doubled delimiters yield no empty tokens. Once the text is used up the cursor is
// null, and a further call with null text and null cursor returns null with errno 22.
TEST(StrTok, CommaSequence) {
  char text[] = ",a,,b,";
  char *cursor = nullptr;
  char *t = strtok_rRFB(text, ",", &cursor);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "a");
  t = strtok_rRFB(nullptr, ",", &cursor);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "b");
  EXPECT_EQ(strtok_rRFB(nullptr, ",", &cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  errno = 0;
  EXPECT_EQ(strtok_rRFB(nullptr, ",", &cursor), nullptr);
  EXPECT_EQ(errno, 22);

  char last[] = "x;y";
  cursor = nullptr;
  EXPECT_STREQ(strtok_rRFB(last, ";", &cursor), "x");
  // The last token ends at the NUL and not at a delimiter, so the cursor becomes null together
  // with this token.
  EXPECT_STREQ(strtok_rRFB(nullptr, ";", &cursor), "y");
  EXPECT_EQ(cursor, nullptr);
}

TEST(StrLen, Edges) {
  EXPECT_EQ(strnlenRFB("abc", 2), 2u);
  EXPECT_EQ(strnlenRFB("abc", 0), 0u);
  EXPECT_EQ(strnlenRFB("abc", 10), 3u);
}

// The formatting functions against glibc's snprintf: for every size from 0
// to beyond the text, the same text when it fits, else the rules of the
// bounded forms.
template <class... A>
void CheckFormat(const char *fmt, A... args) {
  char ref[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  int full = std::snprintf(ref, sizeof ref, fmt, args...);
  ASSERT_GE(full, 0) << fmt;
  for (size_t size = 0; size <= static_cast<size_t>(full) + 2; ++size) {
    char a[512], b[512];
    std::memset(a, kCanary, sizeof a);
    std::memset(b, kCanary, sizeof b);
    int ra = sprintf_sRFB(a, size, fmt, args...);
    int rb = snprintf_sRFB(b, size, fmt, args...);
    char want[512];
    // Filled like a and b, so that comparing all 512 bytes also shows writes behind the NUL. At
    // size 0 it stays all canaries.
    std::memset(want, kCanary, sizeof want);
    if (size > 0) std::snprintf(want, size, fmt, args...);
#pragma GCC diagnostic pop
    if (size == 0) {
      EXPECT_EQ(ra, -1) << fmt;
      EXPECT_EQ(rb, 0) << fmt;
    } else if (static_cast<size_t>(full) < size) {
      EXPECT_EQ(ra, full) << fmt << " size " << size;
      EXPECT_EQ(rb, full) << fmt << " size " << size;
    } else {
      EXPECT_EQ(ra, -1) << fmt << " size " << size;
      EXPECT_EQ(rb, static_cast<int>(size)) << fmt << " size " << size;
    }
    EXPECT_EQ(std::memcmp(a, want, sizeof a), 0) << fmt << " size " << size;
    EXPECT_EQ(std::memcmp(b, want, sizeof b), 0) << fmt << " size " << size;
  }
}

TEST(StrFormat, AgreesWithCLibrary) {
  CheckFormat("abc");
  CheckFormat("");
  CheckFormat("%d", 0);
  CheckFormat("%d|%i", INT_MIN, INT_MAX);
  CheckFormat("%5d|%-5d|%05d", 42, 42, -42);
  CheckFormat("%u %lu %llu", 7u, ULONG_MAX, 123456789012345ULL);
  CheckFormat("%x %X %#x %o %#o", 255u, 255u, 255u, 8u, 8u);
  CheckFormat("%s|%10s|%-10s|%.2s", "text", "r", "l", "cut");
  CheckFormat("%c%c%c", 'a', 'b', 'c');
  CheckFormat("%f %.3f %e %g %G", 3.5, 1.0 / 3, 12345.678, 0.0001, 1e20);
  // Each star takes an int of its own ahead of the value, so a miscounted argument would shift all
  // later ones. The text is "     1|2   |abc".
  CheckFormat("%*d|%-*d|%.*s", 6, 1, 4, 2, 3, "abcdef");
  CheckFormat("%p", static_cast<void *>(nullptr));
  CheckFormat("%%|%5%|%ld", 9L);
  CheckFormat("%zu %td", sizeof(long), static_cast<ptrdiff_t>(-3));
  // The length modifiers narrow the passed int: 300 prints as 44 and 70000 as 4464.
  CheckFormat("%hhd %hd", 300, 70000);
  CheckFormat("[Thr %02s] %s", "17", "a trace line");
}

TEST(StrFormat, SpecExamples) {
  char b[4];
  EXPECT_EQ(sprintf_sRFB(b, 4, "%s", "abc"), 3);
  EXPECT_EQ(sprintf_sRFB(b, 4, "%s", "abcd"), -1);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(snprintf_sRFB(b, 4, "%s", "abcd"), 4);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(snprintf_sRFB(b, 0, "%s", "abcd"), 0);
}

// Overlapping checked copies: the move result, a report through the hook
// (the first of the process unless ZORMEMCPYCHK is "0"), and the process
// goes on whatever ZORMEMCPYCHK says.
std::vector<std::string> g_lines;
// The line is kept as a std::string copy, so it need not outlive the call.
void Capture(const char *line) { g_lines.push_back(line); }

TEST(StrCheckedCopy, OverlapIsMovedAndReportedOnce) {
  setenv("ZORMEMCPYCHK", "1", 1);
  StrErrHookSet(Capture);
  g_lines.clear();
  unsigned long before = memcpyChkOverlapCount();

  char plain[16] = "0123456789";
  char out[16] = {};
  EXPECT_EQ(memcpyUChk(out, plain, 11, "file.c", 1), out);
  EXPECT_STREQ(out, "0123456789");
  EXPECT_TRUE(g_lines.empty());

  struct OverlapCase {
    int dst_off, src_off;
    size_t n;
    const char *want;
  } cases[] = {
      {2, 0, 6, "0101234589"},  // destination behind the source
      {0, 3, 6, "3456786789"},  // destination before the source
      {4, 4, 3, "0123456789"},  // the very same range
  };
  for (const OverlapCase &c : cases) {
    for (auto fn : {memcpyUChk, memcpyRChk}) {
      char buf[16] = "0123456789";
      EXPECT_EQ(fn(buf + c.dst_off, buf + c.src_off, c.n, "mod.c", 42), buf + c.dst_off);
      EXPECT_STREQ(buf, c.want);
    }
  }
  // Three cases through two functions; copying a range onto itself counts as an overlap too.
  EXPECT_EQ(memcpyChkOverlapCount() - before, 6u);
  // The report is due only when no overlap was met before in this process
  // (a repeated run of this test has had its report).
  if (before != 0) {
    EXPECT_TRUE(g_lines.empty());
  } else {
    ASSERT_EQ(g_lines.size(), 1u);
    // The single report belongs to the first overlap, thus to memcpyU with the 6 bytes of the
    // first case.
    EXPECT_EQ(g_lines[0].rfind("memcpyU overlapping - from: ", 0), 0u) << g_lines[0];
    EXPECT_NE(g_lines[0].find(" len: 6 (mod.c:42)\n"), std::string::npos) << g_lines[0];
  }
  // The hook and the variable are process-wide, so both are taken back for the tests that follow.
  StrErrHookSet(nullptr);
  unsetenv("ZORMEMCPYCHK");
}

// A process that goes on after overlaps (ZORMEMCPYCHK "0") hears of every
// one of them, also after other overlaps earlier in the process.
TEST(StrCheckedCopy, EveryOverlapIsReportedWhenTheProcessGoesOn) {
  setenv("ZORMEMCPYCHK", "0", 1);
  StrErrHookSet(Capture);
  g_lines.clear();
  char buf[16] = "0123456789";
  memcpyUChk(buf + 1, buf, 4, "a.c", 7);
  memcpyRChk(buf, buf + 2, 5, "b.c", 8);
  memcpyUChk(buf + 3, buf + 3, 2, "c.c", 9);
  StrErrHookSet(nullptr);
  unsetenv("ZORMEMCPYCHK");
  ASSERT_EQ(g_lines.size(), 3u);
  const char *want[][2] = {{"memcpyU overlapping - from: ", " len: 4 (a.c:7)\n"},
                           {"memcpyR overlapping - from: ", " len: 5 (b.c:8)\n"},
                           {"memcpyU overlapping - from: ", " len: 2 (c.c:9)\n"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_lines[i].rfind(want[i][0], 0), 0u) << g_lines[i];
    // When the suffix is found, its distance to the end equals its own length exactly if the line
    // ends with it.
    EXPECT_EQ(g_lines[i].size() - g_lines[i].rfind(want[i][1]), std::strlen(want[i][1]))
        << g_lines[i];
  }
}

TEST(StrMisc, MblenForwards) {
  EXPECT_EQ(mblenU("a", 1), 1);
  // The empty text starts with its NUL, for which mblen answers 0.
  EXPECT_EQ(mblenU("", 1), 0);
}

}  // namespace
