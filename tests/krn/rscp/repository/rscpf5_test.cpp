// The built-in code-page repository: the shape of its tables, the accessors
// and row expanders, and every composed code page against glibc's iconv (or the
// JDK) and, where Python has a codec, against Python's codecs.
#include "krn/rscp/repository/rscpf5.h"
#include "krn/rscp/repository/rscpf5int.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_sample.h"
#include "tests/krn/rscp/rscpf5_compose.h"
#include "tests/lib/test_source.h"

using f5test::Compose;
using f5test::Key;
using f5test::Seg;
using f5test::Table;

namespace {

// Cuts the bytes from offset from up to, but not including, offset to out of a fixed-width row, so
// the length comes from the offsets and not from a terminator. Row(row, 92, 97) is the five-byte
// build id. The row must not be null, so a test checks an uncertain lookup before it calls this.
std::string Row(const char *row, int from, int to) { return std::string(row + from, to - from); }

// Counts alias rows up to the end row, whose cp field begins with a blank. The end row itself is
// left out, which is why the callers add 1 before they compare with the full table size.
int Count(const F5AliasRow *rows) {
  int n = 0;
  while (rows[n].cp[0] != ' ') ++n;
  return n;
}

// Each table is walked to its own end marker instead of trusting a size constant: a blank first
// byte for the directory and the segments, two zero bytes for the numbers. A lost marker would
// send these loops past the table, and a row added or dropped changes a count here.
TEST(F5Tables, CountsOfDirectorySegmentsAliasesAndNumbers) {
  int rows = 0;
  while (F5_TCP00contents[rows * F5_TCP00_ROW] != ' ') ++rows;
  EXPECT_EQ(rows, 396);
  // Indexed directly by the segment's kind, so a kind must stay within 0 to 3. The three expected
  // counts add up to the whole table: 258 + 37 + 121 = 416, which leaves no segment of a fourth
  // kind.
  int kinds[4] = {};
  int segs = 0;
  for (const F5SegRow *r = F5_SEG; r->id[0] != ' '; ++r, ++segs) ++kinds[r->kind];
  EXPECT_EQ(segs, 416);
  EXPECT_EQ(kinds[F5_KIND_MAPPING], 258);
  EXPECT_EQ(kinds[F5_KIND_RULE], 37);
  EXPECT_EQ(kinds[F5_KIND_BUILD], 121);
  // 45 names and the end row: 46 rows; 55 and the end row: 56.
  EXPECT_EQ(Count(F5_TCP00A_JAVA) + 1, 46);
  EXPECT_EQ(Count(F5_TCP00A_HTTP) + 1, 56);
  int numbers = 0;
  // Both bytes of the number have to be zero to end the walk. One zero byte is ordinary: number 1
  // is stored as 00 01 and number 256 as 01 00.
  for (const unsigned char *p = F5_TCP01contents; p[0] != 0 || p[1] != 0; p += F5_TCP01_ROW)
    ++numbers;
  EXPECT_EQ(numbers, 4990);
  EXPECT_EQ(F5_TCP01_zorcode_max, 65278);
}

// Checks the row layout through known characters. A row starts with the code point in three bytes,
// lowest byte first, and the code bytes follow at offset 3. Rows of F5_SPT1 are four bytes long
// and rows of F5_SPT2 eight.
TEST(F5Tables, MappingSegmentsHoldTheirExampleRows) {
  const F5MappingSeg *ascii = rscpf5m__mapping(Seg("ASCII"));
  ASSERT_NE(ascii, nullptr);
  // Printable ASCII runs from 0x20 to 0x7E, which is 95 characters, so the last row has index 94.
  // The count is asserted because the comparison of row 94 below relies on it.
  ASSERT_EQ(ascii->count[F5_SPT1], 95u);
  EXPECT_EQ(std::memcmp(ascii->rows[F5_SPT1], "\x20\x00\x00\x20", 4), 0);
  EXPECT_EQ(std::memcmp(ascii->rows[F5_SPT1] + 94 * 4, "\x7e\x00\x00\x7e", 4), 0);
  const F5MappingSeg *sj1 = rscpf5m__mapping(Seg("SJ1"));
  ASSERT_NE(sj1, nullptr);
  EXPECT_EQ(sj1->count[F5_SPT2], 4973u);
  // The counts are unsigned, so a sum of zero shows that the three other arrays are empty and that
  // all 4973 rows of SJ1 are two-byte codes.
  EXPECT_EQ(sj1->count[F5_SPT1] + sj1->count[F5_SPTS] + sj1->count[F5_SPTL], 0u);
  bool section = false;
  for (uint32_t i = 0; i < sj1->count[F5_SPT2]; ++i) {
    const unsigned char *r = sj1->rows[F5_SPT2] + 8 * i;
    // Byte 3 is the lead byte of the code. SJ1 holds only the lead bytes 0x81 to 0x9F; the other
    // Shift-JIS lead bytes do not belong in this segment.
    EXPECT_TRUE(r[3] >= 0x81 && r[3] <= 0x9F) << i;
    // The flag is assigned and not or-ed, so if U+00A7 had several rows the last one would decide.
    // The expected row reads A7 00 00 81 98: code point 0000A7 from its low byte up, then the code
    // 81 98.
    if (r[0] == 0xA7 && r[1] == 0 && r[2] == 0) section = r[3] == 0x81 && r[4] == 0x98;
  }
  EXPECT_TRUE(section) << "U+00A7 -> 81 98";
  // The system's own characters and the transliterations are empty.
  for (const char *id : {"BXASC", "DIUT8", "DR16B", "P5EBC", "TR2_1", "1146M", "BXR76", "6100B"}) {
    // A mapping segment without rows still gives a descriptor with four zero counts. Null is kept
    // for segments that are not mappings, so callers can tell the two apart.
    const F5MappingSeg *m = rscpf5m__mapping(Seg(id));
    ASSERT_NE(m, nullptr) << id;
    EXPECT_EQ(m->count[0] + m->count[1] + m->count[2] + m->count[3], 0u) << id;
  }
  // 1100T is a build list, and the mapping accessor answers null for a segment of another kind.
  EXPECT_EQ(rscpf5m__mapping(Seg("1100T")), nullptr);
}

// The rows are unpacked into the library's static room, which the generator
// sizes: every segment's rows lie inside it, one after the other, and fill
// it but for its last byte.
TEST(F5Tables, UnpackedRowsFillTheirStaticRoom) {
  const unsigned char *next = F5_ROWS;
  for (const F5SegRow *r = F5_SEG; r->id[0] != ' '; ++r) {
    const F5MappingSeg *m = rscpf5m__mapping(r);
    // Rule and build segments have no unpacked rows and take no room, so next stays where it is
    // for them.
    if (m == nullptr) continue;
    for (int a = 0; a < 3; ++a) {
      // An empty array must still point at the current position: its count of 0 adds nothing to
      // next, and the following array is then expected at the same address.
      ASSERT_EQ(m->rows[a], next) << std::string(r->id, 5) << " array " << a;
      // The count is widened to size_t before the multiplication, so the byte length is computed
      // in the type used for addresses. The row size depends on the array, hence the lookup by a.
      next += size_t{m->count[a]} * F5_ROW_SIZE[a];
    }
  }
  // The one byte added is the unused last byte of the room. A room sized too small or too large by
  // the generator fails here, even when the rows themselves are contiguous.
  EXPECT_EQ(static_cast<size_t>(next - F5_ROWS) + 1, F5_ROWS_SIZE);
}

// Follows the names that one table uses for another. Ids in build lists have to resolve one by
// one, while for the directory only the number of rows with an existing build segment is checked.
TEST(F5Tables, EverySegmentNamedByABuildListOrADirectoryRowExists) {
  for (const F5SegRow *r = F5_SEG; r->id[0] != ' '; ++r) {
    // Only a build segment's data is a list of F5_BUILD_ROW-sized rows. The data pointer is
    // untyped, so the kind has to be checked before the cast below.
    if (r->kind != F5_KIND_BUILD) continue;
    int n = 0;
    for (const unsigned char *b = static_cast<const unsigned char *>(r->data); b[0] != ' ';
         b += F5_BUILD_ROW, ++n) {
      EXPECT_NE(Seg(f5test::Id(reinterpret_cast<const char *>(b))), nullptr)
          << f5test::Id(r->id) << " row " << n;
      // In a build row the upper four bits of byte 6 and the whole of byte 7 must be zero. This
      // pins the packed format: a generator that began to use those bits would be noticed here.
      EXPECT_EQ(b[6] & 0xF0, 0);
      EXPECT_EQ(b[7], 0);
    }
    // A build list may have at most 100 rows before its blank end row.
    EXPECT_LE(n, 100);
  }
  // A directory row may name a build id that has no segment, as 0101 does with 0101T, and such a
  // page is not served by the lookup. A missing segment is therefore no failure here, and the test
  // asks only for more than 100 rows that do resolve.
  int built = 0;
  for (int i = 0; i < F5_TCP00_ROWS; ++i) {
    const char *row = F5_TCP00contents + i * F5_TCP00_ROW;
    if (Seg(f5test::Id(row + 92)) != nullptr) ++built;
  }
  EXPECT_GT(built, 100);
}

// Unpacks rule segments by hand. The first three bytes, lowest first, form a header: bits 0 to 6
// are the rule number, bits 7 to 11 the length of the first argument and bits 12 to 16 the length
// of the second. The arguments start at offsets 3 and 23.
TEST(F5Tables, RuleSegmentsCarryIdsAndAttributes) {
  struct Case {
    const char *id;
    int rule;
    const char *a1;
    const char *a2;
  } cases[] = {
      {"IA2C", 40, "1B2C", ""},
      {"CTHB0", 72, "00200E", "00200F"},
      {"UC8", 12, "", ""},
      {"NJ1", 2, "SJ1 unsj", "1B2442,1B284A"},
      {"JISSE", 73, "CTSE", "1B2842,1B284A"},
      {"GB181", 68, "0452,200F,8130D330", "81308130,FE39FE39"},
      {"GB18D", 68, "10000,10FFFF90308130", "90308130,E339FE39"},
  };
  for (const Case &c : cases) {
    const F5SegRow *s = Seg(c.id);
    ASSERT_NE(s, nullptr) << c.id;
    ASSERT_EQ(s->kind, F5_KIND_RULE);
    const unsigned char *r = static_cast<const unsigned char *>(s->data);
    // All three bytes are needed, because the second length reaches bit 16. For NJ1 the header is
    // 2 + (8 << 7) + (13 << 12) = 0xD402, stored as 02 D4 00: rule 2, "SJ1 unsj" with 8 characters
    // and "1B2442,1B284A" with 13. The 17 characters of GB18D's second argument set the third
    // byte.
    const uint32_t head = r[0] | (r[1] << 8) | (r[2] << 16);
    EXPECT_EQ(static_cast<int>(head & 127), c.rule) << c.id;
    // The length has to come from the header, since an argument may fill its field. GB18D's first
    // argument is 20 characters long and takes offsets 3 to 22, so the second begins right behind
    // it with no terminator between them.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 3), (head >> 7) & 31), c.a1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 23), (head >> 12) & 31), c.a2);
  }
}

std::string Src() { return zortest::SourceDir(); }

// Runs the generator in its check mode. The result is 0 only if the shell could start python3 and
// the script exited with 0, so a machine without Python fails this test and does not skip it.
TEST(F5Tables, GeneratedSourceIsCurrent) {
  const std::string cmd = "python3 '" + Src() + "/krn/rscp/repository/gen_f5.py' --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Hands the alias names to a small Java program, one name a line, and lets its exit status decide.
// Without a JDK the test is skipped, because the names can be judged only by Java itself.
TEST(F5Tables, EveryJavaAliasResolvesInTheJdk) {
  if (std::system("java -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no java on PATH";
  // mkstemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal. Afterwards path holds the real file name, which the Java command and the
  // unlink both use.
  char path[] = "/tmp/f5javaXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string names;
  for (const F5AliasRow *r = F5_TCP00A_JAVA; r->cp[0] != ' '; ++r)
    names += std::string(r->name) + "\n";
  // The byte count is compared with the full length, as a short write would leave Java with only
  // part of the names and let the missing ones pass unchecked.
  ASSERT_EQ(write(fd, names.data(), names.size()), static_cast<ssize_t>(names.size()));
  close(fd);
  // Java prints its settings and version on the error stream, hence the redirection before the
  // pipe. The status of the pipeline is that of grep, so 0 means the specification version line
  // was found.
  const std::string jdk17 =
      "java -XshowSettings:properties -version 2>&1 | grep -q 'java.specification.version = 17'";
  // An expectation, not an assertion: with another JDK the test fails but still runs the alias
  // check below and removes its temporary file.
  EXPECT_EQ(std::system(jdk17.c_str()), 0) << "the JDK on PATH is no JDK 17";
  EXPECT_EQ(
      std::system(
          ("java '" + Src() + "/tests/krn/rscp/repository/F5JavaAliases.java' " + path).c_str()),
      0);
  unlink(path);
}

// --------------------------------------------------------------- accessors

TEST(F5Access, DirectorySearchComparesFourBytesAndNeedsABuildSegment) {
  const char *row = rscpf5gir_get_f5_codepage_raw(cU("1160"));
  ASSERT_NE(row, nullptr);
  // The first 18 bytes cover the page number at offset 0 and the fields behind it. The literal is
  // split only to show the field borders; the compiler joins the pieces into one string.
  EXPECT_EQ(Row(row, 0, 18),
            "1160MS 00"
            "0000"
            "01252");
  // Offsets 81 to 96 hold four zeros, the digit 4, the six flag bytes "-----0" and the build id.
  // The id starts at offset 92, which the other tests here use to find a page's build list.
  EXPECT_EQ(Row(row, 81, 97),
            "0000"
            "4-----0"
            "1160T");
  // All four characters must match as they stand. Neither a blank-padded number nor one with
  // another leading digit is brought into shape before the search.
  EXPECT_EQ(rscpf5gir_get_f5_codepage_raw(cU("110 ")), nullptr);
  EXPECT_EQ(rscpf5gir_get_f5_codepage_raw(cU("0110")), nullptr);  // obsolete
  EXPECT_EQ(rscpf5gir_get_f5_codepage_raw(cU("2222")), nullptr);  // no build segment
  EXPECT_EQ(rscpf5gir_get_f5_codepage_raw(cU("0101")), nullptr);  // 0101T is no segment
  EXPECT_EQ(rscpf5gi_get_f5_codepage(cU("0110")), nullptr);
  EXPECT_EQ(rscpF5__nls_major(cU("4103")), 16);
  EXPECT_EQ(rscpF5__nls_major(cU("8000")), 3);
  // A page that the directory lookup refuses, here the obsolete 0110, gives -1, so a caller must
  // test for it before using the number as an index.
  EXPECT_EQ(rscpF5__nls_major(cU("0110")), -1);
  EXPECT_EQ(Row(rscpf5gir_get_f5_codepage_raw(cU("0120")), 7, 18),
            "01"
            "0000"
            "00697");
  EXPECT_EQ(Row(rscpf5gir_get_f5_codepage_raw(cU("4110")), 7, 9), "06");
  // 6200 is built by 6280T.
  EXPECT_EQ(Row(rscpf5gir_get_f5_codepage_raw(cU("6200")), 92, 97), "6280T");
}

// The expanded row is the raw row with 16 zeros put in at offset 86. What stands before keeps its
// offset and what follows moves by 16: the flags go from 86 to 102 and the build id from 92 to
// 108, which makes 113 bytes out of 97.
TEST(F5Access, ExpandedDirectoryRowPlacesZerosFlagsAndBuildId) {
  const char *raw = rscpf5gir_get_f5_codepage_raw(cU("1100"));
  const char *wide = rscpf5gi_get_f5_codepage(cU("1100"));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(Row(wide, 0, 86), Row(raw, 0, 86));
  EXPECT_EQ(Row(wide, 86, 102), std::string(16, '0'));
  EXPECT_EQ(Row(wide, 102, 108), "-----0");
  EXPECT_EQ(Row(wide, 108, 113), "1100T");
  EXPECT_EQ(Row(wide, 81, 86), "00004");
}

TEST(F5Access, IterationsRepeatTheFirstRowAndEndAtTheMarker) {
  // The cursors belong to a thread, and an earlier test may have used those of the main thread. A
  // fresh thread is the sure way to see the state before an iteration has started, in which the
  // next-row calls give null.
  std::thread([] {
    EXPECT_EQ(rscpf5f2_get_codepage(), nullptr);  // no iteration started in this thread
    EXPECT_EQ(rscpf5g2_get_segment(), nullptr);
  }).join();
  // The first call starts the iteration and returns the first row but does not use it up. The
  // next-row call returns 0100 once more, which is why the loop below collects all 396 rows and
  // not 395.
  EXPECT_EQ(Narrow(rscpf5f1_get_codepage(), 4), "0100");
  std::vector<std::string> all;
  for (const ZOR_UC *cp; (cp = rscpf5f2_get_codepage()) != nullptr;) all.push_back(Narrow(cp, 4));
  ASSERT_EQ(all.size(), 396u);
  EXPECT_EQ(all.front(), "0100");
  EXPECT_EQ(all.back(), "8805");
  EXPECT_EQ(std::count(all.begin(), all.end(), "0110"), 1);  // obsolete rows are listed
  // Once the end marker is reached, a further call still gives null; it does not run past the
  // marker or start again.
  EXPECT_EQ(rscpf5f2_get_codepage(), nullptr);
  // The segment iteration follows the same pattern: ASCII comes back from the first call and again
  // from the next one, so the loop counts the full 416 segments.
  EXPECT_EQ(Narrow(rscpf5g1_get_segment(), 5), "ASCII");
  int segs = 0;
  while (rscpf5g2_get_segment() != nullptr) ++segs;
  EXPECT_EQ(segs, 416);
}

// The expanded segment row is 72 bytes: the id in five bytes, a kind letter and 66 blanks. The
// letter is M for a mapping, R for a rule and S for a build list, as the known kinds of ASCII,
// GB18D and 1100T show.
TEST(F5Access, SegmentRowsByIdAndKindLetter) {
  struct Case {
    const char *id;
    char letter;
  } cases[] = {{"ASCII", 'M'}, {"GB18D", 'R'}, {"CTSC ", 'S'}, {"1100T", 'S'}};
  for (const Case &c : cases) {
    const char *row = rscpf5gs_get_f5_segment(Widen(c.id).c_str());
    ASSERT_NE(row, nullptr) << c.id;
    // The ids in the cases are all five characters long; the shorter name carries its blank, "CTSC
    // ". Without that padding this comparison and the raw lookup would both fail.
    EXPECT_EQ(Row(row, 0, 5), c.id);
    EXPECT_EQ(row[5], c.letter);
    EXPECT_EQ(Row(row, 6, 72), std::string(66, ' '));
  }
  EXPECT_EQ(rscpf5gs_get_f5_segment(cU("0101T")), nullptr);
  EXPECT_EQ(rscpf5gsr_get_f5_segment_raw("CTSC"), nullptr);  // 5 bytes, "CTSC" + NUL
  EXPECT_EQ(Narrow(rscpg_utf16_cc(), 4), "4103");
}

// Expands five-byte number rows into text. A row holds a two-byte number and a three-byte code
// point, high byte first; the text is five decimal digits, 30 blanks and six hex digits, 41
// characters without a terminator. Success returns 1 and moves the cursor by one row.
TEST(F5Access, NumberRowsExpandAndStopAtTheZeroRow) {
  const unsigned char *cursor = F5_TCP01contents;
  char out[F5_TCP01_WIDE_ROW];
  ASSERT_EQ(rscpf5d01__decompress_tcp01(out, &cursor), 1);
  EXPECT_EQ(std::string(out, 41), "00001" + std::string(30, ' ') + "111101");
  EXPECT_EQ(cursor, F5_TCP01contents + 5);
  // The rows are numbered from 1 without gaps, so number 4990 sits at index 4989. Its code point
  // is 0x111100 + 0x137E = 0x11247E. The call leaves last on the zero row, where the next check
  // begins.
  const unsigned char *last = F5_TCP01contents + 4989 * 5;
  ASSERT_EQ(rscpf5d01__decompress_tcp01(out, &last), 1);
  EXPECT_EQ(std::string(out, 5) + std::string(out + 35, 6),
            "04990"
            "11247E");
  // The buffer is filled with a known letter so that a write by the refused call would show. At
  // the zero row the function has to return 0 and leave both the cursor and the output as they
  // were.
  std::memset(out, 'x', sizeof out);
  const unsigned char *zero = last;
  EXPECT_EQ(rscpf5d01__decompress_tcp01(out, &zero), 0);
  EXPECT_EQ(zero, last);
  EXPECT_EQ(out[0], 'x');
  // number -> code point -> number
  for (const unsigned char *p = F5_TCP01contents; p[0] != 0 || p[1] != 0; p += 5) {
    const int n = (p[0] << 8) | p[1];
    // These bytes run from high to low, the opposite of the mapping rows, whose code points start
    // with the low byte.
    const int32_t cp = (p[2] << 16) | (p[3] << 8) | p[4];
    // Number and code point differ by one constant, so either can be computed from the other
    // without a table: 0x111101 - 1 and 0x11247E - 4990 both give 0x111100. The resulting code
    // points all lie above 0x10FFFF, the end of Unicode, and Differences recognises the system's
    // own characters by that.
    ASSERT_EQ(cp - rscpTcp01Base, n);
  }
}

// ------------------------------------------------- composition against iconv

// One side of a source table, sorted by key. The four-byte pages have 1.6
// million codes: a node per code made the comparison mostly malloc.
template <class K, class V>
struct Sorted {
  // In the order of insertion, with repeated keys, until Finish has run; after that sorted with
  // one entry a key. Lookups and size are meaningful only in the second state.
  std::vector<std::pair<K, V>> items;

  void Put(K k, V v) { items.emplace_back(k, v); }
  // A later entry of a key wins, as an assignment into a map would.
  void Finish() {
    // The sort must be stable, since the order of insertion decides which entry of a key is the
    // later one. Putting (5,A), (3,B), (5,C) sorts to 3B, 5A, 5C and ends as 3B, 5C.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // Marks the end of the entries kept so far and trails behind the reading position, so the
    // vector is compacted in place. An entry with the key of the last kept one overwrites it;
    // another key is appended.
    auto last = items.begin();
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (last != items.begin() && std::prev(last)->first == it->first)
        *std::prev(last) = *it;
      else
        *last++ = *it;
    }
    // Cuts off the leftovers behind the kept entries, which would otherwise still be iterated and
    // counted.
    items.erase(last, items.end());
  }
  // A binary search, valid only after Finish. lower_bound gives the first entry not below k, which
  // may be the end or a larger key, so both are ruled out before the answer is yes.
  bool count(K k) const {
    auto it = std::lower_bound(items.begin(), items.end(), k,
                               [](const auto &a, K key) { return a.first < key; });
    return it != items.end() && it->first == k;
  }
  size_t size() const { return items.size(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

// The source table as glibc's iconv decodes and encodes it.
struct Source {
  // From the key of a code to its code point.
  Sorted<uint64_t, uint32_t> in;
  // From a code point to the key of the code written for it. The two directions are kept apart
  // because they need not mirror each other: several codes may decode to one character, which is
  // written with only one of them.
  Sorted<uint32_t, uint64_t> out;

  void Finish() {
    in.Finish();
    out.Finish();
  }
};

// Succeeds only if the whole byte sequence decodes to exactly one character, and sets cp only
// then. A lone lead byte, an unassigned code and a sequence that gives two characters all return
// false.
bool Decode(iconv_t cd, const unsigned char *b, int len, uint32_t *cp) {
  // Puts the converter back into its initial state. The same descriptor is used for a great many
  // trials, many of which fail, and a leftover of one must not affect the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(b));
  size_t srcLeft = len;
  // Room for four characters, so that a sequence giving more than one can be written and then
  // rejected by its length. The values are read back as native integers, which fits the UTF-32LE
  // descriptor on a little-endian machine.
  uint32_t u[4];
  char *dst = reinterpret_cast<char *>(u);
  size_t dstLeft = sizeof u;
  // iconv may also return a positive number, the count of conversions it could not do reversibly;
  // only -1 is an error. Unconsumed input means that the bytes were not one complete code.
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
    return false;
  // Decoders that wait for a combining mark give the character at the flush.
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  // Four bytes written are one character. Two characters would make eight and none would make
  // zero, and neither can be an entry of a table from one code to one code point.
  if (sizeof u - dstLeft != 4) return false;
  *cp = u[0];
  return true;
}

// The reverse of Decode: turns one code point into the key of its code and sets code only on
// success. The code point is passed by value, so its own bytes can serve as the input buffer.
bool Encode(iconv_t cd, uint32_t cp, uint64_t *code) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *src = reinterpret_cast<char *>(&cp);
  size_t srcLeft = 4;
  unsigned char b[8];
  char *dst = reinterpret_cast<char *>(b);
  size_t dstLeft = sizeof b;
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  const int len = static_cast<int>(sizeof b - dstLeft);
  // Codes in these tables are one to four bytes long. An empty result or a longer sequence has no
  // key and counts as not encodable.
  if (len < 1 || len > 4) return false;
  *code = Key(b, len);
  return true;
}

// C0, DEL and C1, 65 code points in all. The test looks at the code point and not at the code,
// because the EBCDIC pages have their controls on other bytes than the ASCII-based ones.
bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string Src();

// A code written in hex digits as its key.
uint64_t HexKey(const char *hex) {
  unsigned char b[4];
  // The number of digits fixes the length of the code: "41" is one byte and "0041" two. An odd
  // count gets a leading zero, so "A" becomes the single byte 0A. An empty string or more than
  // eight digits gives 0.
  const size_t n = std::strlen(hex), len = (n + 1) / 2;
  if (len == 0 || len > 4) return 0;
  std::string h = (n % 2 ? "0" : "") + std::string(hex);
  // Reads two digits for each byte, from the left, so the first byte of the code comes first in
  // the key. stoi throws if a pair does not begin with a hex digit, so the argument must be plain
  // hex.
  for (size_t i = 0; i < len; ++i)
    b[i] = static_cast<unsigned char>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return Key(b, static_cast<int>(len));
}

// A source read once: "in" lines map a code to a code point, the others a
// code point to a code.
struct Line {
  // The direction. The same pair of code and code point may occur once for each direction, and a
  // one-way mapping has only one of the two lines.
  bool in;
  uint64_t code;
  uint32_t cp;
};

// The variant with or without the control characters of a source.
Source Variant(const std::vector<Line> &lines, bool withControls) {
  Source s;
  for (const Line &l : lines) {
    // Controls are dropped in both directions, so the plain source has neither a code that decodes
    // to one nor a code written for one.
    if (!withControls && IsControl(l.cp)) continue;
    if (l.in)
      s.in.Put(l.code, l.cp);
    else
      s.out.Put(l.cp, l.code);
  }
  // Needed before the source is handed out, because Differences looks codes up by binary search.
  // Repeated lines for one key are folded here, and the last one wins.
  s.Finish();
  return s;
}

// Another oracle's dump, lines "in <code> <code point>" and "out <code
// point> <code>" in hex.
std::vector<Line> PipeLines(const std::string &cmd) {
  // Stays empty if the command cannot be started or prints no matching line. The composition test
  // notices this, as it expects more than 90 decoded codes from a source.
  std::vector<Line> lines;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    // The code buffer and the width 15 in both formats belong together: 15 characters and the
    // terminator fill it exactly. Whoever changes one has to change the other.
    char line[64], code[16];
    unsigned cp;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      // The two line forms carry their fields in opposite order, so the scan targets are swapped
      // as well. A line that fits neither form, such as a message of the tool, is passed over.
      if (std::sscanf(line, "in %15s %x", code, &cp) == 2)
        lines.push_back({true, HexKey(code), cp});
      else if (std::sscanf(line, "out %x %15s", &cp, code) == 2)
        lines.push_back({false, HexKey(code), cp});
    }
    pclose(p);
  }
  return lines;
}

// What glibc's iconv decodes of every code of up to maxLen bytes, control
// characters too, and what it writes for each character decoded.
std::vector<Line> IconvLines(const char *charset, int maxLen) {
  std::vector<Line> lines;
  // The byte order is named on purpose: plain UTF-32 would make glibc write a byte order mark,
  // which Decode would count as a second character.
  iconv_t dec = iconv_open("UTF-32LE", charset);
  iconv_t enc = iconv_open(charset, "UTF-32LE");
  // An expectation followed by a return, because the ASSERT macros need a function without a
  // return value. The empty list then also fails the size check in the composition test.
  EXPECT_NE(dec, reinterpret_cast<iconv_t>(-1)) << charset;
  if (dec == reinterpret_cast<iconv_t>(-1)) return lines;
  // Tries one byte sequence and records it if it decodes. The result tells the single-byte loop
  // whether the byte stands for a character by itself.
  auto take = [&](const unsigned char *b, int len) {
    uint32_t cp;
    if (!Decode(dec, b, len, &cp)) return false;
    lines.push_back({true, Key(b, len), cp});
    return true;
  };
  // Bytes that do not decode alone are taken as possible lead bytes. Unassigned bytes get in as
  // well, which costs only some failing trials, and no table of lead bytes per charset is needed.
  std::set<int> leads;
  for (int b = 0; b < 256; ++b) {
    const unsigned char one[1] = {static_cast<unsigned char>(b)};
    // take stands first in the condition so that it runs for one-byte charsets too. With the
    // operands swapped, nothing would be recorded when maxLen is 1.
    if (!take(one, 1) && maxLen > 1) leads.insert(b);
  }
  if (maxLen > 1)
    for (int l : leads)
      for (int t = 0x21; t < 256; ++t) {
        const unsigned char two[2] = {static_cast<unsigned char>(l), static_cast<unsigned char>(t)};
        take(two, 2);
      }
  if (maxLen > 3)
    for (int a = 0x81; a <= 0xFE; ++a)
      for (int b = 0x30; b <= 0x39; ++b)
        for (int c = 0x81; c <= 0xFE; ++c)
          for (int d = 0x30; d <= 0x39; ++d) {
            // The ranges are those of four-byte GB18030 codes: 0x81-0xFE, 0x30-0x39 and both once
            // more, or 126 * 10 * 126 * 10 = 1,587,600 trials. This loop is what makes the
            // four-byte pages slow.
            const unsigned char four[4] = {
                static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
            take(four, 4);
          }
  // The length is fixed before the loop, because the loop appends to the same vector and would
  // otherwise walk over its own "out" lines.
  const size_t decoded = lines.size();
  for (size_t i = 0; i < decoded; ++i) {
    uint64_t back;
    // Only characters that some code decodes to are encoded. A character with several codes is
    // encoded once for each of them and gives equal lines, which Variant folds into one.
    if (Encode(enc, lines[i].cp, &back)) lines.push_back({false, back, lines[i].cp});
  }
  iconv_close(dec);
  iconv_close(enc);
  return lines;
}

// The codes on which several of glibc's charsets ("A&B&...") agree: each
// code all of them decode to the same character, and the code all of them
// write for it.
std::vector<Line> CommonLines(const std::string &charsets, int maxLen) {
  // Direction, code and code point together form an entry, so charsets can agree on decoding a
  // code without agreeing on writing it.
  std::set<std::tuple<bool, uint64_t, uint32_t>> common;
  // The bound includes the full length so that the last name is handled as well. For "A&B" the
  // starts are 0 and 2, and the next, 4, is beyond the length 3 and ends the loop.
  for (size_t b = 0, n = 0; b <= charsets.size(); ++n) {
    size_t e = charsets.find('&', b);
    if (e == std::string::npos) e = charsets.size();
    std::set<std::tuple<bool, uint64_t, uint32_t>> these;
    // The first charset supplies all its lines; each later one keeps only the lines that are
    // already common. The set can therefore only shrink, and the order of the names does not
    // matter.
    for (const Line &l : IconvLines(charsets.substr(b, e - b).c_str(), maxLen))
      if (n == 0 || common.count({l.in, l.code, l.cp})) these.insert({l.in, l.code, l.cp});
    common.swap(these);
    b = e + 1;
  }
  std::vector<Line> lines;
  for (const auto &[in, code, cp] : common) lines.push_back({in, code, cp});
  return lines;
}

// The source table of a charset: glibc's iconv (the part several charsets
// share when joined by '&'), or the JDK's charset
// ("java:NAME", one-byte sets), Python's codecs ("py:PART PART...", see
// f5_pycodec.py) or an ICU converter ("icu:NAME", through the same script and
// uconv). Both variants of a page, and pages sharing a table, read it once.
Source ReadSource(const char *charset, int maxLen, bool withControls) {
  // Keeps what was read for the whole run of the program. Suites and pages reach it by key, so
  // 8000, 8004 and 8008 share one pass over WINDOWS-31J. An empty result is kept too and not tried
  // again.
  static std::map<std::string, std::vector<Line>> read;
  const std::string dir = Src() + "/tests/krn/rscp/repository/";
  std::string cmd;
  if (std::strncmp(charset, "java:", 5) == 0)
    cmd = "java '" + dir + "F5CharsetDump.java' " + (charset + 5);
  else if (std::strncmp(charset, "py:", 3) == 0)
    cmd = "python3 '" + dir + "f5_pycodec.py' " + (charset + 3);
  else if (std::strncmp(charset, "icu:", 4) == 0)
    cmd = "python3 '" + dir + "f5_pycodec.py' icu/" + (charset + 4);
  // An external command is its own key, as maxLen is not passed to it. For iconv the length
  // belongs to the key: the same charset read with a smaller length lacks its longer codes.
  const std::string key = cmd.empty() ? std::string(charset) + "/" + std::to_string(maxLen) : cmd;
  auto found = read.find(key);
  if (found == read.end()) {
    std::vector<Line> lines;
    if (!cmd.empty())
      lines = PipeLines(cmd);
    else if (std::strchr(charset, '&') != nullptr)
      lines = CommonLines(charset, maxLen);
    else
      lines = IconvLines(charset, maxLen);
    found = read.emplace(key, std::move(lines)).first;
  }
  // The controls are filtered after the cache and not before it, so that one reading serves the
  // plain and the "c" variant.
  return Variant(found->second, withControls);
}

// The way back from a key to text, two capital hex digits a byte. The patterns in the lists of
// known differences are written in capitals and depend on this.
std::string Hex(uint64_t code) {
  char buf[16];
  std::string s;
  for (int i = 0; i < f5test::KeyLen(code); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", f5test::KeyByte(code, i));
    s += buf;
  }
  return s;
}

// Differences of a composed variant from its source: "in XX: want U+..., got
// ..." and "out U+...: want XX, got ...", own characters and escape
// sequences left out.
std::vector<std::string> Differences(const Table &t, const Source &s) {
  std::vector<std::string> diffs;
  char buf[96];
  // Differences are gathered in four passes, two for each direction. One code with another
  // character shows up several times: for 0xA2 in page 1508 there is one "in" line, one "out" line
  // for the character missing from the page and one for the character it has instead, three in
  // all.
  for (const auto &[code, cp] : s.in) {
    auto it = t.in.find(code);
    if (it == t.in.end()) {
      std::snprintf(buf, sizeof buf, "in %s: U+%04X, got none", Hex(code).c_str(), cp);
      diffs.push_back(buf);
    } else if (it->second != cp) {
      std::snprintf(buf, sizeof buf, "in %s: U+%04X, got U+%04X", Hex(code).c_str(), cp,
                    it->second);
      diffs.push_back(buf);
    }
  }
  for (const auto &[code, cp] : t.in) {
    // Code points above 0x10FFFF are the system's own and cannot occur in a source. Codes that the
    // source knows were compared in the first pass, so this one reports only what the page has in
    // addition.
    if (cp > 0x10FFFF || s.in.count(code)) continue;
    std::snprintf(buf, sizeof buf, "in %s: none, got U+%04X", Hex(code).c_str(), cp);
    diffs.push_back(buf);
  }
  // Missing and differing codes share one branch here, with "none" printed for a missing one. The
  // patterns rely on that word to tell the two cases apart.
  for (const auto &[cp, code] : s.out) {
    auto it = t.out.find(cp);
    if (it == t.out.end() || it->second != code) {
      std::snprintf(buf, sizeof buf, "out U+%04X: %s, got %s", cp, Hex(code).c_str(),
                    it == t.out.end() ? "none" : Hex(it->second).c_str());
      diffs.push_back(buf);
    }
  }
  for (const auto &[cp, code] : t.out) {
    if (cp > 0x10FFFF || s.out.count(cp)) continue;
    std::snprintf(buf, sizeof buf, "out U+%04X: none, got %s", cp, Hex(code).c_str());
    diffs.push_back(buf);
  }
  // Sorted so that the failure output comes in a fixed order, whatever order the tables are
  // iterated in.
  std::sort(diffs.begin(), diffs.end());
  return diffs;
}

// A listed difference: the differences matching the pattern, how many, why.
// A listed difference: the pattern of the differences it covers, how many
// there are in the plain and in the "c" variant, and why.
struct Known {
  // A regular expression that must match a whole difference line, not a part of it. Back
  // references such as \\2 tie the code to the code point, so "in 85: none, got U+0085" is covered
  // while the same code with another character is not.
  const char *pattern;
  // Exact counts, not upper limits; 0 says that the difference must not occur in that variant.
  // Each affected code usually counts twice, once as an "in" and once as an "out" line.
  int plain;
  int withControls;
  const char *reason;
};

struct Page {
  // The four-character page number. It also makes up the name of the test, so it may occur only
  // once in a table.
  const char *cp;
  const char *charset;
  // The longest code tried through iconv: 1, 2 or 4 bytes. For sources read by a command it has no
  // influence on the reading, but a value above 3 still makes the test skip under the sanitizers.
  int maxLen;
  // The order counts where patterns overlap, since a difference goes to the first entry that
  // matches it.
  std::vector<Known> known;
};

// GoogleTest finds this overload by argument lookup and uses it to print the parameter; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const Page &p, std::ostream *os) { *os << p.cp << " " << p.charset; }

// Every difference is listed once, and every listed one occurs as often as
// listed.
void ExpectListed(const std::vector<std::string> &diffs, const std::vector<Known> &known,
                  bool withControls, const std::string &what) {
  std::vector<int> seen(known.size());
  // Compiled once: thousands of differences meet the same few patterns, and
  // compiling a pattern costs far more than matching it.
  std::vector<std::regex> patterns;
  for (const Known &k : known) patterns.emplace_back(k.pattern);
  for (const std::string &d : diffs) {
    // The first matching pattern takes the difference and the search stops, so each difference is
    // counted once. k ends at known.size() if nothing matched, which is reported as unlisted.
    size_t k = 0;
    while (k < known.size() && !std::regex_match(d, patterns[k])) ++k;
    if (k == known.size())
      ADD_FAILURE() << what << ": unlisted difference " << d;
    else
      ++seen[k];
  }
  // Checks the other direction: an entry whose differences have vanished or changed in number
  // fails as well, so the lists cannot go stale when a table is corrected.
  for (size_t k = 0; k < known.size(); ++k)
    EXPECT_EQ(seen[k], withControls ? known[k].withControls : known[k].plain)
        << what << ": " << known[k].reason;
}

class F5Compose : public ::testing::TestWithParam<Page> {};

TEST_P(F5Compose, ComposedVariantsEqualTheirSourceTable) {
  const Page &p = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The oracle's 1.6 million four-byte codes cost a minute a page under the
  // sanitizers, all of it in the test's own maps; the release tree compares
  // them, and the sanitizers watch the same composition on the other pages.
  if (p.maxLen > 3) GTEST_SKIP() << "four-byte pages are compared in the release tree";
#endif
  const char *row = rscpf5gir_get_f5_codepage_raw(Widen(p.cp).c_str());
  ASSERT_NE(row, nullptr) << p.cp;
  // The build id is taken from the raw directory row, so the page is composed by the list the
  // directory names. That id need not be the page number with a T: 6200, for example, is built by
  // 6280T.
  const std::string build = f5test::Id(row + 92);
  if (std::strncmp(p.charset, "java:", 5) == 0 && std::system("java -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no java on PATH for the oracle";
  // Both variants are composed from the same build list and compared with the same source, first
  // without and then with the control characters.
  for (bool c : {false, true}) {
    const Table t = Compose(build, c);
    const Source s = ReadSource(p.charset, p.maxLen, c);
    // Guards against an oracle that failed quietly and gave nothing. The limit fits the smallest
    // source: plain ASCII has 95 characters once the controls are gone.
    EXPECT_GT(s.in.size(), 90u) << p.cp;
    ExpectListed(Differences(t, s), p.known, c,
                 std::string(p.cp) + (c ? " with controls" : " plain"));
  }
}

// What the build lists do.
const Known kC0Plain{"(in (0.|1.|7F): none, got U\\+00\\2|out U\\+00(0.|1.|7F): none, got \\3)", 66,
                     0, "the build list enters C0 and DEL in the plain variant too"};
// 32 codes, 0x80 to 0x9F, in two directions give 64. The plain variant has none of them because
// these control characters are entered only with "c".
const Known kC1Added{"(in (..): none, got U\\+00\\2|out U\\+00(..): none, got \\3)", 0, 64,
                     "CT1A enters C1 on 0x80-0x9F, which the source leaves unassigned"};
// Only the output direction differs, so each of the 32 characters counts once. The back reference
// demands that U+00xx is written as the byte xx.
const Known kC1Out{"out U\\+00(..): none, got \\1", 32, 32,
                   "CT1A (no class) enters C1 on the output side; e0 keeps the page's own input"};
const Known kMarksDropped{"(in (FD|FE): U\\+200[EF], got none|out U\\+200[EF]: (FD|FE), got none)",
                          4, 4,
                          "the page drops the direction marks (its drop range CTHB0): it has no "
                          "code for them either way"};
const Known kBig5C1Plain{"(in 80: none, got U\\+0080|out U\\+0080: none, got 80)", 2, 0,
                         "BIGS1 enters the one-byte 0x80 (U+0080) in the plain variant too"};
// Four codes in A2A4-A2A7, the two codes A2CC and A2CE, and four in F9FA-F9FD make ten. Only the
// "in" side is listed because the codes are one-way: they decode, but the source writes their
// characters with other codes.
const Known kBig5OneWay{
    "in (A2A[4-7]|A2C[CE]|F9F[A-D]): U\\+...., got none", 10, 10,
    "only the normalising page 8308 (BIGC1) decodes windows-950's ten one-way codes"};
const Known kNoLead80{"(in 80: none, got U\\+0080|out U\\+0080: none, got 80)", 0, 2,
                      "CT1A's 0x80 is no lead byte"};
// Six bytes in two directions give 12. The "out" part also matches U+0080, so this entry has to
// stand behind kBig5Single, which takes that line first; otherwise the plain count would not be 0.
const Known kHkC1{"(in (8[1-6]): none, got U\\+00\\2|out U\\+00(8[0-6]): none, got \\3)", 0, 12,
                  "CT1A's 0x81-0x86 are no lead bytes of HKSCS"};
// The variants the page keeps where its named oracle differs.
const Known kGbkEuro{
    "(in 80: U\\+20AC, got (none|U\\+0080)|out U\\+20AC: 80, got none)", 2, 2,
    "GBK without the euro: glibc's GBK converter takes 0x80 as the euro sign, "
    "its charmap, the source, has no 0x80 (CT1A puts U+0080 there in 8400's \"c\")"};
// A single "out" line: the page can write U+30FB, but no code reads as it, so there is no matching
// "in" line.
const Known kGbkKatakanaDot{"out U\\+30FB: none, got A1A4", 1, 1,
                            "GB 2312's A1A4 for U+30FB lives in GB8D2, which the GBK pages share: "
                            "they write U+30FB with it one-way (A1A4 reads as U+00B7)"};
// One code with a different character makes three lines: the "in" line for A2, the "out" line for
// U+00A2, which only the page has, and the one for U+0490, which only the source has.
const Known kCyrA2{
    "(in A2: U\\+0490, got U\\+00A2|out U\\+00A2: none, got A2|out U\\+0490: A2, got none)", 3, 3,
    "glibc's MAC-CYRILLIC converter has the Ukrainian 0xA2 (U+0490); its "
    "charmap, the source, the older U+00A2"};
// Two bytes in two directions give 4. With the control characters the source has U+0080 on 0x80 as
// well, so only the two lines of 0xFF remain.
const Known kBig5Single{
    "(in (80|FF): none, got U\\+(0080|F8F8)|out U\\+(0080|F8F8): none, got (80|FF))", 4, 2,
    "ICU's windows-950-2000 has the one-byte 0x80 and 0xFF, glibc's CP950 not "
    "(in \"c\" CT1A enters 0x80 either way)"};
// The pattern accepts nearly any two-byte code and any four-digit code point, so only the count of
// 28 makes it strict. It has to be the last entry of a page, or it would take the "out" lines
// meant for the entries before it.
const Known kHkBig5{"(in ....: .*|out U\\+....: .*)", 28, 28,
                    "the Big5 part of the HKSCS pages is windows-950's (BIG5D), which glibc's "
                    "BIG5-HKSCS maps otherwise on some symbols and box drawings"};
// The first HKSCS table (8340, 8344) against ICU's ibm-5471.
const Known kHk1Single{kBig5Single.pattern, 4, 4,
                       "windows-950's one-byte 0x80 and 0xFF (BIGS1), which ibm-5471 lacks"};
// Three bytes in two directions give 6, and only with the control characters.
const Known kHk1C1{"(in (8[5-7]): none, got U\\+00\\2|out U\\+00(8[5-7]): none, got \\3)", 0, 6,
                   "CT1A's 0x85-0x87 are no lead bytes of ibm-5471, which leaves those rows empty"};
// Reading F9FE agrees with the source here, so just the extra "out" line for U+2593 is left and
// the count is 1. The "in" half of the pattern comes into use with the front-end page below.
const Known kHk1Box{"(in F9FE: U\\+FFED, got U\\+2593|out U\\+2593: none, got F9FE)", 1, 1,
                    "F9FE is U+2593 in windows-950's Big5 part (BIG5D), U+FFED in ibm-5471: the "
                    "page reads U+FFED and writes both with F9FE"};
// The pattern is shared with kHk1Box, but this page also reads F9FE as U+2593. The "in" line is
// therefore there too and the count is 2.
const Known kHk1FrontBox{kHk1Box.pattern, 2, 2,
                         "the front-end page keeps windows-950's U+2593 on F9FE and writes U+FFED "
                         "there too"};
// The same wide pattern as kHkBig5 with a higher count, and it must likewise close the list of its
// page.
const Known kHkFrontBig5{kHkBig5.pattern, 46, 46,
                         "the front-end HKSCS pages keep windows-950's Big5 part where HKSCS "
                         "differs (HKS1, HKS2 entered with d0 e0)"};

// Each row is one test over both variants. An empty list of known differences demands full
// equality with the source, apart from the system's own characters. Page 1106 is compared with
// what its seven ISO 8859 charsets have in common, since it is not the table of a single charset.
const Page kPages[] = {
    {"1100", "ISO-8859-1", 1, {}},
    {"1401", "ISO-8859-2", 1, {}},
    {"1600", "ISO-8859-3", 1, {}},
    {"1900", "ISO-8859-4", 1, {}},
    {"1500", "ISO-8859-5", 1, {}},
    {"1700", "ISO-8859-7", 1, {}},
    {"1800", "ISO-8859-8", 1, {kMarksDropped}},
    {"1810", "ISO-8859-8", 1, {}},
    {"1610", "ISO-8859-9", 1, {}},
    {"1180", "ISO-8859-1", 1, {}},
    {"8700", "ISO-8859-6", 1, {}},
    {"1101", "ANSI_X3.4-1968", 1, {}},
    {"1106",
     "ISO-8859-1&ISO-8859-2&ISO-8859-3&ISO-8859-4&ISO-8859-9&ISO-8859-14&ISO-8859-15",
     1,
     {}},
    {"1160", "CP1252", 1, {}},
    {"1404", "CP1250", 1, {}},
    {"1504", "CP1251", 1, {}},
    {"1614", "CP1254", 1, {}},
    {"1704", "CP1253", 1, {}},
    {"1804", "CP1255", 1, {kC0Plain}},
    {"1824", "CP1255", 1, {kC0Plain, kMarksDropped}},
    {"1904", "CP1257", 1, {}},
    {"8704", "CP1256", 1, {kC0Plain, kC1Out}},
    {"1127", "MACINTOSH", 1, {}},
    {"1407", "MAC-CENTRALEUROPE", 1, {}},
    {"1408", "MAC-CENTRALEUROPE", 1, {}},
    {"1507", "MAC-UK", 1, {}},
    {"1508", "MAC-CYRILLIC", 1, {kCyrA2}},
    {"1103", "IBM850", 1, {}},
    {"1403", "IBM852", 1, {}},
    {"1503", "IBM866", 1, {}},
    {"1603", "IBM857", 1, {}},
    {"1703", "IBM869", 1, {}},
    {"0100", "IBM273", 1, {}},
    {"0120", "IBM500", 1, {}},
    {"0410", "IBM870", 1, {}},
    {"0610", "IBM1026", 1, {}},
    {"0700", "icu:ibm-875", 1, {}},
    {"0800", "IBM424", 1, {}},
    {"8600", "TIS-620", 1, {kC1Added}},
    {"0500", "IBM1025", 1, {}},
    {"0860", "icu:ibm-838", 1, {}},
    {"8604", "icu:windows-874-2000", 1, {}},
    {"1409", "py:mac_romanian", 1, {}},
    {"1410", "py:mac_croatian", 1, {}},
    {"1607", "py:mac_turkish", 1, {}},
    {"1707", "py:mac_greek", 1, {}},
    {"1807", "java:x-MacHebrew", 1, {}},
    {"8607", "java:x-MacThai", 1, {}},
    {"8000",
     "WINDOWS-31J",
     2,
     {{"(in (80|85|86): none, got U\\+00\\2|out U\\+00(80|85|86): none, got \\3)", 0, 6,
       "CT1A's 0x80, 0x85, 0x86 are no lead bytes"}}},
    {"8004", "WINDOWS-31J", 2, {}},
    {"8008", "WINDOWS-31J", 2, {}},
    {"8400",
     "GBK",
     2,
     {kGbkEuro,
      kGbkKatakanaDot,
      {"out U\\+0080: none, got 80", 0, 1, "CT1A's 0x80 is no lead byte"}}},
    {"8404", "GBK", 2, {kGbkEuro, kGbkKatakanaDot}},
    {"8408", "GBK", 2, {kGbkEuro, kGbkKatakanaDot}},
    {"8450", "EUC-CN", 2, {kC1Added}},
    {"8500", "CP949", 2, {kNoLead80}},
    {"8504", "CP949", 2, {}},
    {"8508", "CP949", 2, {}},
    {"8402", "icu:gb18030", 4, {}},
    {"8401", "py:gb18030", 4, {}},
    {"8300", "icu:windows-950-2000", 2, {kBig5OneWay, kBig5C1Plain}},
    {"8304", "icu:windows-950-2000", 2, {kBig5OneWay, kBig5C1Plain}},
    {"8308",
     "icu:windows-950-2000",
     2,
     {{"(in (80|FF): U\\+(0080|F8F8), got none|out U\\+(0080|F8F8): (80|FF), got none)", 2, 4,
       "8308 enters no BIGS1: the one-byte 0x80 and 0xFF stay out"}}},
    {"8340", "icu:ibm-5471", 2, {kHk1Single, kBig5OneWay, kHk1C1, kHk1Box}},
    {"8341", "BIG5-HKSCS", 2, {kBig5Single, kHkC1, kHkBig5}},
    {"8344", "icu:ibm-5471", 2, {kHk1Single, kBig5OneWay, kHk1FrontBox}},
    {"8345", "BIG5-HKSCS", 2, {kBig5Single, kHkFrontBig5}},
};

// Under the sanitizers: ISO 8859, EBCDIC, a page read through the JDK, and
// the double-byte shapes (Shift-JIS with its normalising page, Big5, HKSCS,
// Korean).
INSTANTIATE_TEST_SUITE_P(Pages, F5Compose,
                         ::testing::ValuesIn(rscptest::PagesForThisTree(
                             kPages, {"1100", "0120", "1409", "8008", "8300", "8340", "8500"})),
                         [](const ::testing::TestParamInfo<Page> &p) {
                           // GoogleTest wants names of letters, digits and underscores that are
                           // unique within a suite instance, so the page number is enough. The
                           // Python instance below can reuse the numbers, because its prefix keeps
                           // the full names apart.
                           return std::string("cp") + p.param.cp;
                         });

// The same pages against Python's codecs, where Python has one: a second
// oracle beside the source, so that a fault shared by the source and its
// reader shows. Blended pages are their ISO 8859 part and CP932's codes
// with lead bytes 0x81-0x9F side by side.
const Page kPyPages[] = {
    {"1100", "py:latin-1", 1, {}},
    {"1401", "py:iso8859_2", 1, {}},
    {"1600", "py:iso8859_3", 1, {}},
    {"1900", "py:iso8859_4", 1, {}},
    {"1500", "py:iso8859_5", 1, {}},
    {"1700", "py:iso8859_7", 1, {}},
    {"1800", "py:iso8859_8", 1, {kMarksDropped}},
    {"1610", "py:iso8859_9", 1, {}},
    {"8700", "py:iso8859_6", 1, {}},
    {"1101", "py:ascii", 1, {}},
    {"1160", "py:cp1252", 1, {}},
    {"1404", "py:cp1250", 1, {}},
    {"1504", "py:cp1251", 1, {}},
    {"1614", "py:cp1254", 1, {}},
    {"1704", "py:cp1253", 1, {}},
    {"1804",
     "py:cp1255",
     1,
     {{"(in (0.|1.|7F): none, got U\\+00\\2|out U\\+00(0.|1.|7F): none, got \\3)", 66, 0,
       "the build list enters C0 and DEL in the plain variant too"}}},
    {"1904", "py:cp1257", 1, {}},
    {"8704",
     "py:cp1256",
     1,
     {{"(in (0.|1.|7F): none, got U\\+00\\2|out U\\+00(0.|1.|7F): none, got \\3)", 66, 0,
       "the build list enters C0 and DEL in the plain variant too"},
      {"out U\\+00(..): none, got \\1", 32, 32,
       "CT1A (no class) enters C1 on the output side; e0 keeps the page's own input"}}},
    {"1127",
     "py:mac_roman",
     1,
     {{"(in C6: U\\+2206, got U\\+0394|out U\\+0394: none, got C6|out U\\+2206: C6, got none)", 3,
       3,
       "0xC6: Python's mac_roman has the increment U+2206, glibc's MACINTOSH the Greek Delta U+0394"},
      {"(in F0: U\\+F8FF, got U\\+E01E|out U\\+E01E: none, got F0|out U\\+F8FF: F0, got none)", 3,
       3, "0xF0: Python's mac_roman has the private-use U+F8FF, glibc's MACINTOSH U+E01E"}}},
    {"1407", "py:mac_latin2", 1, {}},
    {"1508",
     "py:mac_cyrillic",
     1,
     {{"(in A2: U\\+0490, got U\\+00A2|out U\\+00A2: none, got A2|out U\\+0490: A2, got none)", 3,
       3,
       "Python's mac_cyrillic has the Ukrainian 0xA2 (U+0490); glibc's charmap, the source, the older U+00A2"},
      {"(in FF: U\\+20AC, got U\\+00A4|out U\\+00A4: none, got FF|out U\\+20AC: FF, got none)", 3,
       3, "0xFF: Python's mac_cyrillic has the euro sign, glibc's charmap the currency sign"}}},
    {"1409", "py:mac_romanian", 1, {}},
    {"1410", "py:mac_croatian", 1, {}},
    {"1607", "py:mac_turkish", 1, {}},
    {"1707", "py:mac_greek", 1, {}},
    {"1103", "py:cp850", 1, {}},
    {"1403", "py:cp852", 1, {}},
    {"1503", "py:cp866", 1, {}},
    {"1603", "py:cp857", 1, {}},
    {"1703", "py:cp869", 1, {}},
    {"0100",
     "py:cp273",
     1,
     {{"(in BC: U\\+203E, got U\\+00AF|out U\\+00AF: none, got BC|out U\\+203E: BC, got none)", 3,
       3, "Python's cp273 has the overline U+203E at 0xBC, glibc's IBM273 the macron U+00AF"}}},
    {"0120", "py:cp500", 1, {}},
    {"0610",
     "py:cp1026",
     1,
     {{"(in 9D: U\\+00B8, got U\\+02DB|out U\\+00B8: 9D, got none|out U\\+02DB: none, got 9D)", 3,
       3, "0x9D: Python's cp1026 has the cedilla U+00B8, glibc's IBM1026 the ogonek U+02DB"},
      {"(in BC: U\\+00AF, got U\\+2014|out U\\+00AF: BC, got none|out U\\+2014: none, got BC)", 3,
       3, "0xBC: Python's cp1026 has the macron U+00AF, glibc's IBM1026 the em dash U+2014"}}},
    {"0700",
     "py:cp875",
     1,
     {{"(in (DC|E1|EC|ED|FC|FD): U\\+001A, got none|out U\\+001A: FD, got 3F)", 0, 7,
       "Python's cp875 decodes its unassigned bytes as SUB (U+001A) and writes SUB as 0xFD"}}},
    {"0800",
     "py:cp424",
     1,
     {{"(in 78: U\\+2017, got U\\+21D4|out U\\+2017: 78, got none|out U\\+21D4: none, got 78)", 3,
       3, "0x78: Python's cp424 has the double low line U+2017, glibc's IBM424 the arrow U+21D4"},
      {"(in 8F: U\\+00B1, got none|out U\\+00B1: 8F, got none)", 2, 2,
       "Python's cp424 has the plus-minus sign at 0x8F, glibc's IBM424 not"}}},
    {"8600", "py:tis_620", 1, {}},
    {"8604",
     "py:cp874",
     1,
     {{"(in (DB|DC|DD|DE|FC|FD|FE|FF): none, got U\\+F8C.|out U\\+F8C.: none, got ..)", 16, 16,
       "ICU's windows-874-2000 maps the unassigned bytes to private-use code points; Python not"},
      {"(in (8.|9.): none, got U\\+00\\2|out U\\+00(8.|9.): none, got \\3)", 0, 46,
       "ICU's windows-874-2000 maps the unassigned bytes 0x81-0x9F to C1; Python not"}}},
    {"8000",
     "py:cp932",
     2,
     {{"out U\\+....: (ED|EE).., got (FA|FB|FC)..", 373, 373,
       "Python's cp932 writes the NEC-selected IBM extensions (ED, EE) where glibc's WINDOWS-31J, the source, writes the IBM codes (FA-FC)"},
      {"(in (A0|FD|FE|FF): U\\+F8F., got none|out U\\+F8F.: .., got none)", 8, 8,
       "Python's cp932 decodes 0xA0, 0xFD-0xFF as private-use code points, glibc not"},
      {"(in (80|85|86): (none|U\\+0080), got U\\+00\\2|out U\\+00(80|85|86): (none|80), got \\4)",
       0, 4, "CT1A's 0x80, 0x85, 0x86 are no lead bytes; Python decodes 0x80 as U+0080"}}},
    {"8004",
     "py:cp932",
     2,
     {{"out U\\+....: (ED|EE).., got (FA|FB|FC)..", 373, 373,
       "Python's cp932 writes the NEC-selected IBM extensions (ED, EE) where glibc's WINDOWS-31J, the source, writes the IBM codes (FA-FC)"},
      {"(in (A0|FD|FE|FF): U\\+F8F., got none|out U\\+F8F.: .., got none)", 8, 8,
       "Python's cp932 decodes 0xA0, 0xFD-0xFF as private-use code points, glibc not"},
      {"(in 80: U\\+0080, got none|out U\\+0080: 80, got none)", 0, 2,
       "Python's cp932 decodes 0x80 as U+0080; the page enters no C1"}}},
    {"8008",
     "py:cp932",
     2,
     {{"out U\\+....: (ED|EE).., got (FA|FB|FC)..", 373, 373,
       "Python's cp932 writes the NEC-selected IBM extensions (ED, EE) where glibc's WINDOWS-31J, the source, writes the IBM codes (FA-FC)"},
      {"(in (A0|FD|FE|FF): U\\+F8F., got none|out U\\+F8F.: .., got none)", 8, 8,
       "Python's cp932 decodes 0xA0, 0xFD-0xFF as private-use code points, glibc not"},
      {"(in 80: U\\+0080, got none|out U\\+0080: 80, got none)", 0, 2,
       "Python's cp932 decodes 0x80 as U+0080; the page enters no C1"}}},
    {"8400",
     "py:gbk",
     2,
     {{"(in 80: none, got U\\+0080|out U\\+0080: none, got 80)", 0, 2,
       "CT1A puts U+0080 on 0x80 in \"c\", which Python's gbk leaves out"},
      kGbkKatakanaDot}},
    {"8404", "py:gbk", 2, {kGbkKatakanaDot}},
    {"8408", "py:gbk", 2, {kGbkKatakanaDot}},
    {"8450",
     "py:gb2312",
     2,
     {{"(in (..): none, got U\\+00\\2|out U\\+00(..): none, got \\3)", 0, 64,
       "CT1A enters C1 on 0x80-0x9F, which the source leaves unassigned"}}},
    {"8500",
     "py:cp949",
     2,
     {{"(in 80: none, got U\\+0080|out U\\+0080: none, got 80)", 0, 2,
       "CT1A's 0x80 is no lead byte"}}},
    {"8504", "py:cp949", 2, {}},
    {"8508", "py:cp949", 2, {}},
    {"8401", "py:gb18030", 4, {}},
    {"8402",
     "py:gb18030",
     4,
     {{"(in (8135F437|A8BC): U\\+(1E3F|E7C7), got U\\+(1E3F|E7C7)|out U\\+(1E3F|E7C7): (8135F437|A8BC), got (8135F437|A8BC))",
       4, 4,
       "Python's gb18030 is the 2000 table: U+1E3F and U+E7C7 change places on A8BC and 8135F437 in the 2005 one"}}},
    {"8300",
     "py:cp950",
     2,
     {{"(in ....: none, got U\\+(E...|F[0-8]..)|out U\\+(E...|F[0-8]..): none, got ....)", 12185,
       12185,
       "Python's cp950 has no user-defined areas; ICU's windows-950-2000, the source, maps them to private use"},
      {"(in (80|FF): none, got U\\+(0080|F8F8)|out U\\+(0080|F8F8): none, got (80|FF))", 4, 4,
       "ICU's windows-950-2000 has the one-byte 0x80 and 0xFF, Python's cp950 not"},
      {"in (A2A[4-7]|A2C[CE]|F9F[A-D]): U\\+...., got none", 10, 10,
       "only the normalising page 8308 (BIGC1) decodes windows-950's ten one-way codes"},
      {"out U\\+25(50|5E|61|6A): A2A[4-7], got F9..", 4, 4,
       "Python's cp950 writes four box drawings with A2A4-A2A7, ICU's windows-950 with F9F9 and F9E9-F9EB"},
      {"(in C[67]..: U\\+...., got U\\+F...|out U\\+....: C[67].., got none)", 498, 498,
       "Python's cp950 decodes the ETEN kana and Cyrillic of C6A1-C7FC, which windows-950 leaves to private use"}}},
    {"8304",
     "py:cp950",
     2,
     {{"(in ....: none, got U\\+(E...|F[0-8]..)|out U\\+(E...|F[0-8]..): none, got ....)", 12185,
       12185,
       "Python's cp950 has no user-defined areas; ICU's windows-950-2000, the source, maps them to private use"},
      {"(in (80|FF): none, got U\\+(0080|F8F8)|out U\\+(0080|F8F8): none, got (80|FF))", 4, 4,
       "ICU's windows-950-2000 has the one-byte 0x80 and 0xFF, Python's cp950 not"},
      {"in (A2A[4-7]|A2C[CE]|F9F[A-D]): U\\+...., got none", 10, 10,
       "only the normalising page 8308 (BIGC1) decodes windows-950's ten one-way codes"},
      {"out U\\+25(50|5E|61|6A): A2A[4-7], got F9..", 4, 4,
       "Python's cp950 writes four box drawings with A2A4-A2A7, ICU's windows-950 with F9F9 and F9E9-F9EB"},
      {"(in C[67]..: U\\+...., got U\\+F...|out U\\+....: C[67].., got none)", 498, 498,
       "Python's cp950 decodes the ETEN kana and Cyrillic of C6A1-C7FC, which windows-950 leaves to private use"}}},
    {"8308",
     "py:cp950",
     2,
     {{"(in ....: none, got U\\+(E...|F[0-8]..)|out U\\+(E...|F[0-8]..): none, got ....)", 12185,
       12185,
       "Python's cp950 has no user-defined areas; ICU's windows-950-2000, the source, maps them to private use"},
      {"out U\\+25(50|5E|61|6A): A2A[4-7], got F9..", 4, 4,
       "Python's cp950 writes four box drawings with A2A4-A2A7, ICU's windows-950 with F9F9 and F9E9-F9EB"},
      {"(in C[67]..: U\\+...., got U\\+F...|out U\\+....: C[67].., got none)", 498, 498,
       "Python's cp950 decodes the ETEN kana and Cyrillic of C6A1-C7FC, which windows-950 leaves to private use"}}},
    // 8340 and 8344 hold the first HKSCS table, which no Python codec has
    // (the JNI test reads them against the JDK's x-MS950-HKSCS-XP).
    {"8341",
     "py:big5hkscs",
     2,
     {{"(in (80|FF): none, got U\\+(0080|F8F8)|out U\\+(0080|F8F8): none, got (80|FF))", 4, 4,
       "ICU's windows-950-2000 has the one-byte 0x80 and 0xFF, Python's big5hkscs not"},
      {"(in (8[1-6]): none, got U\\+00\\2|out U\\+00(8[0-6]): none, got \\3)", 0, 12,
       "CT1A's 0x81-0x86 are no lead bytes of HKSCS"},
      {"(in 87..: none, got U\\+.....?|out U\\+.....?: none, got 87..)", 136, 136,
       "Python's big5hkscs is HKSCS-2004: it lacks the 2008 additions on 87xx that glibc's table has"},
      {"(in (A1..|A2..|A3E1|F9FE): .*|out U\\+(00AF|2027|20AC|2215|2295|2299|2593|25..|FE51|FE68|FF..|FFE.): .*)",
       20, 20,
       "the Big5 part of the HKSCS pages is windows-950's (BIG5D), which Python's big5hkscs maps otherwise on some symbols and box drawings"}}},
    {"8345",
     "py:big5hkscs",
     2,
     {{"(in (80|FF): none, got U\\+(0080|F8F8)|out U\\+(0080|F8F8): none, got (80|FF))", 4, 4,
       "ICU's windows-950-2000 has the one-byte 0x80 and 0xFF, Python's big5hkscs not"},
      {"(in 87..: none, got U\\+.....?|out U\\+.....?: none, got 87..)", 136, 136,
       "Python's big5hkscs is HKSCS-2004: it lacks the 2008 additions on 87xx that glibc's table has"},
      {"(in (A1..|A2..|A3E1|F9FE): .*|out U\\+(00AF|2027|20AC|2215|2295|2299|2593|25..|FE51|FE68|FF..|FFE.): .*)",
       38, 38,
       "the front-end HKSCS pages keep windows-950's Big5 part where Python's big5hkscs differs"}}},
    {"6100",
     "py:ascii iso8859_2:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 6, 6,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"}}},
    {"6110",
     "py:ascii latin-1:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 8, 8,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"},
      {"(in (80|85|86): none, got U\\+00\\2|out U\\+00(80|85|86): none, got \\3)", 0, 6,
       "CT1A's 0x80, 0x85, 0x86 are no lead bytes"}}},
    {"6120",
     "py:ascii iso8859_2:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 6, 6,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"},
      {"(in (80|85|86): none, got U\\+00\\2|out U\\+00(80|85|86): none, got \\3)", 0, 6,
       "CT1A's 0x80, 0x85, 0x86 are no lead bytes"}}},
    {"6170",
     "py:ascii iso8859_7:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 55, 55,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"}}},
    {"6180",
     "py:ascii latin-1:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 8, 8,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"},
      {"(in (80|85|86): none, got U\\+00\\2|out U\\+00(80|85|86): none, got \\3)", 0, 6,
       "CT1A's 0x80, 0x85, 0x86 are no lead bytes"}}},
    {"6102",
     "py:ascii iso8859_2:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 6, 6,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"}}},
    {"6103",
     "py:ascii iso8859_9:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 8, 8,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"}}},
    {"6130",
     "py:ascii iso8859_3:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 6, 6,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"}}},
    {"6140",
     "py:ascii iso8859_4:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 6, 6,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"}}},
    {"6190",
     "py:ascii iso8859_9:A0-FF cp932:81-9F",
     2,
     {{"out U\\+(00..|03..|20..): .., got 8...", 8, 8,
       "the Shift-JIS part, entered after the ISO part, writes the characters both carry with its two-byte codes (the one-byte codes still decode)"},
      {"(in (80|85|86): none, got U\\+00\\2|out U\\+00(80|85|86): none, got \\3)", 0, 6,
       "CT1A's 0x80, 0x85, 0x86 are no lead bytes"}}},
    {"6500", "py:ascii latin-1:80-FF", 1, {}},
    {"6502", "py:ascii latin-1:80-FF", 1, {}},
    {"6510", "py:ascii latin-1:80-FF", 1, {}},
    {"6570", "py:ascii iso8859_7:80-FF", 1, {}},
    {"6600",
     "py:ascii tis_620:A0-FF cp932:81-9F",
     2,
     {{"(in (80|85|86): none, got U\\+00\\2|out U\\+00(80|85|86): none, got \\3)", 0, 6,
       "CT1A's 0x80, 0x85, 0x86 are no lead bytes"}}},
};

// Under the sanitizers: a single-byte, a double-byte and both blended shapes.
INSTANTIATE_TEST_SUITE_P(
    Python, F5Compose,
    ::testing::ValuesIn(rscptest::PagesForThisTree(kPyPages, {"1100", "8000", "6100", "6500"})),
    [](const ::testing::TestParamInfo<Page> &p) { return std::string("cp") + p.param.cp; });

}  // namespace
