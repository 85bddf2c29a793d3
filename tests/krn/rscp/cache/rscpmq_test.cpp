// Reports, the quality check, the queries and the stubs of the cache.
#include "krn/rscp/cache/rscpmq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/cache/rscpst.h"
#include "krn/rscp/nocache/zorlcp.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/krn/rscp/rscp_width.h"

using namespace rscptest;

namespace {

// The callback type of rscpcs_cache_status has no user argument, so the lines reach the test
// through this pointer. It is set only while Report runs, and Line uses it unchecked, so Line must
// not be called outside Report.
std::vector<std::string> *lines = nullptr;
void Line(const ZOR_UC *text, int len) { lines->push_back(Narrow(text, len)); }

// Collects one status report as a vector of lines. The argument is a bit mask of sections. The
// pointer is cleared before returning because out is a local object and Line must not keep writing
// to it.
std::vector<std::string> Report(int what) {
  std::vector<std::string> out;
  lines = &out;
  EXPECT_EQ(rscpcs_cache_status(what, Line), 0);
  lines = nullptr;
  return out;
}

// Compares whole lines, padding blanks included, so a changed column width fails just as a changed
// value does. HasPrefix is for lines whose tail varies from run to run, such as a start time.
bool Has(const std::vector<std::string> &v, const std::string &line) {
  for (const std::string &l : v)
    if (l == line) return true;
  return false;
}
bool HasPrefix(const std::vector<std::string> &v, const std::string &prefix) {
  for (const std::string &l : v)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// Line functions that mark which of the two received a line.
void ErrorLine(const ZOR_UC *text, int len, void *user) {
  // The user argument is cast without a check, so the caller must pass a vector of strings here.
  // The prefix records which of the two functions was called, even when both vectors are inspected
  // together.
  static_cast<std::vector<std::string> *>(user)->push_back("E:" + Narrow(text, len));
}
void WarningLine(const ZOR_UC *text, int len, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back("W:" + Narrow(text, len));
}

// The buffer starts as '#', so a position that percentage_bar leaves unwritten shows up in the
// comparison. A width outside 1 to 10000 gets a buffer of one character, because only a single '?'
// is expected back for it.
std::string Bar(int width, long from, long to, long total) {
  std::string out(width < 1 || width > 10000 ? 1 : width, '#');
  percentage_bar(out.data(), width, from, to, total);
  return out;
}

TEST(Bars, Vectors) {
  // With 25 cells each stands for 4 units. The end at 50 falls in the middle of cell 12, which
  // spans 48 to 52, hence twelve full cells, one half-filled cell and twelve empty ones.
  EXPECT_EQ(Bar(25, 0, 50, 100), std::string(12, 'X') + "\\" + std::string(12, '_'));
  EXPECT_EQ(Bar(4, 0, 100, 100), "XXXX");
  EXPECT_EQ(Bar(4, 25, 100, 100), "_XXX");
  // Each of the 4 cells spans 25 units, so 13 lies just past the middle of the first cell at 12.5.
  // That cell is drawn as only its right half.
  EXPECT_EQ(Bar(4, 13, 100, 100), "/XXX") << "starts in the second half";
  EXPECT_EQ(Bar(4, 0, 0, 100), "\\___") << "an empty range at the very start";
  EXPECT_EQ(Bar(4, 50, 50, 100), "__/_");
  // Two kinds of refusal are told apart. A width out of range yields one '?' whatever the width,
  // while a bad range with a good width fills the whole bar with '?': a total of 0, a negative
  // start, a start behind the end, or an end beyond the total.
  EXPECT_EQ(Bar(0, 0, 1, 2), "?");
  EXPECT_EQ(Bar(10001, 0, 1, 2), "?");
  EXPECT_EQ(Bar(3, 0, 1, 0), "???");
  EXPECT_EQ(Bar(3, -1, 1, 2), "???");
  EXPECT_EQ(Bar(3, 2, 1, 2), "???");
  EXPECT_EQ(Bar(3, 0, 3, 2), "???");
}

class Reports : public Cache {};

TEST_F(Reports, WithoutABlock) {
  const std::vector<std::string> expect = {"-----------------RSCPCCCC---", "| Char code cache",
                                           "| ", "| <not allocated>", "-----------------"};
  // Without a block the mask makes no difference: no section at all and every section give the
  // same five lines. Once a block exists, mask 0 gives an empty report instead.
  EXPECT_EQ(Report(0), expect);
  EXPECT_EQ(Report(0x3FF), expect);
  // Both lines go to the error function; only the first counts. Each
  // function marks its lines: a warning line handed the error function's
  // argument lands among the errors too.
  long e = 0, w = 0;
  std::vector<std::string> errs, warns;
  // The return value says whether the check could run, not whether it found something. It is 1
  // here for lack of a block, and 0 in the tests below although those report errors.
  EXPECT_EQ(rscpqc_quality_check(ErrorLine, &errs, WarningLine, &warns, 3, &e, &w), 1);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(w, 0);
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].compare(0, 31, "E:CCC cache is not allocated!  "), 0) << errs[0];
  EXPECT_EQ(errs[1], "E:rscpqc_quality_check aborted.");
  EXPECT_TRUE(warns.empty());
  std::vector<std::string> info;
  // Starts at -1 so that a call that never sets the count fails the check for at least 1.
  int count = -1;
  EXPECT_EQ(rscpmli_memory_and_lock_info(CollectLine, &info, 1, &count), 0);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info[0], "CCC cache is not allocated.");
  EXPECT_GE(count, 1);
}

TEST_F(Reports, MemoryAndLockInfoOfABlock) {
  ASSERT_EQ(rscpi_init(-1), 0);
  std::vector<std::string> info;
  int count = -1;
  EXPECT_EQ(rscpmli_memory_and_lock_info(CollectLine, &info, 1, &count), 0);
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "Size of CCCC is 6000000 bytes.");
  EXPECT_EQ(info[1], "Kind of memory is malloc      .");
  EXPECT_EQ(info[2], "ProtectStatus is (read-only).");  // protected once started
  // The block adds nothing to the count; the semaphore's description does.
  int idle = 0;
  std::vector<std::string> semaphore;
  ASSERT_EQ(rscpHook_DescrSemaphore(cU("t"), 0, CollectLine, &semaphore, 1, &idle), 0);
  EXPECT_EQ(count, idle > 0 ? idle : 0);
  // The block itself contributes the three lines checked above; the rest must be exactly what the
  // semaphore's own description prints when it is called directly.
  EXPECT_EQ(info.size(), 3 + semaphore.size());
}

TEST_F(Reports, SectionsOfTheDefaultCache) {
  ASSERT_EQ(rscpi_init(-1), 0);
  EXPECT_TRUE(Report(0).empty());
  const std::vector<std::string> mem = Report(1);
  ASSERT_GE(mem.size(), 10u);
  EXPECT_EQ(mem[0], "----------------->>RSCPCCC<< ---");
  EXPECT_EQ(mem[1], "| Char code cache");
  EXPECT_EQ(mem[2], "| kind of memory             malloc      ");
  EXPECT_EQ(mem[3], "| state of memory        initialized");
  EXPECT_TRUE(HasPrefix(mem, "| state of process       initialized  (since 20"));
  EXPECT_TRUE(Has(mem, "| noof char codes                396"));
  EXPECT_TRUE(Has(mem, "| max zor code                 65278"));
  EXPECT_TRUE(Has(mem, "| max enhanced uchar         1200000"));
  EXPECT_TRUE(Has(mem, "| TCP01 mappings                4990"));
  EXPECT_TRUE(Has(mem, "| start of CCCT2   5400000 |---"));
  EXPECT_TRUE(Has(mem, "| for long chars        ---|       0 bytes ________________________/"))
      << "an empty range at the end";
  EXPECT_TRUE(Has(mem, "| length           6000000"));
  EXPECT_EQ(mem.back(), "-----------------");
  // Bit 3 adds the sections of bits 6 to 9.
  const std::vector<std::string> more = Report(8);
  EXPECT_TRUE(Has(more, "| layout version  201311161"));
  EXPECT_TRUE(HasPrefix(more, "| lookups                 0 +"));
  EXPECT_TRUE(Has(more, "| mbc_copy                2"));
  EXPECT_TRUE(Has(more, "| utf8gui_allow         yes"));
  EXPECT_TRUE(Has(more, "|    system            <not initialized>"));
  EXPECT_TRUE(Has(more, "|    lang -> MB c.p.   <not initialized>"));
  EXPECT_TRUE(Has(more, "| DBMCPL_n_cached     FALSE"));
  EXPECT_TRUE(Has(more, "| RFC Trace Switches: MDMP CodePages=0. Conversions=0."));
  EXPECT_TRUE(Has(more, "| TCPDB_count             0"));
  EXPECT_TRUE(Has(more, std::string("|      0:          ") + kProcessCp));
  EXPECT_FALSE(Has(more, "| Char code cache")) << "bits 0 and 1 not asked";
  // Code pages: no table loaded yet, so only bit 5 lists the rows.
  EXPECT_EQ(Report(2).size(), 8u);
  // Bit 1 alone gives 8 lines because no table is loaded. Adding bit 5 adds one row for each of
  // the 396 code pages, the number shown above as the count of char codes.
  const std::vector<std::string> all = Report(2 | 32);
  EXPECT_EQ(all.size(), 8u + 396u);
  std::string row1100;
  for (const std::string &l : all)
    if (l.compare(0, 6, "| 1100") == 0) row1100 = l;
  // 1100 has no blank of its own in the directory: length 0.
  EXPECT_EQ(row1100.substr(0, 50), "| 1100       0       0   0  0   0       0      0  ");
  EXPECT_EQ(row1100.substr(row1100.size() - 9), " 8 0 _ 0:");
  // Segments: one line per code page.
  const std::vector<std::string> seg = Report(16);
  EXPECT_EQ(seg.size(), 6u + 396u);
  EXPECT_TRUE(HasPrefix(seg, "| 1100 |F5-mem|F5-mem|"));
  // Every section together stays in order and separated.
  const std::vector<std::string> every = Report(0x3FF);
  // The code page rows (404 lines) and the segment lines (402) make 806 on their own, so the bound
  // also requires roughly a hundred lines from the other sections.
  EXPECT_GT(every.size(), 900u);
}

TEST_F(Reports, F1SlotShowsItsHashInDecimalAndHex) {
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *ccc = rscpmpGet();
  // The slot is faked directly in the live block, since no F1 table is loaded by this test. The
  // count has to be raised as well as the slot filled. Both are reset as soon as the report is
  // captured, so that nothing later finds a slot with no table behind it.
  ccc->loaded_f1_count = 1;
  ccc->f1_slots[0].nameHash = 0x0123456789ABCDEFull;
  ccc->f1_slots[0].offset = 4096;
  const std::vector<std::string> tables = Report(64);
  ccc->loaded_f1_count = 0;
  ccc->f1_slots[0] = {};
  EXPECT_TRUE(Has(tables, "|      0: hash      81985529216486895 (0x0123456789abcdef)"));
  EXPECT_TRUE(Has(tables, "|         offset    4096 (0x00001000)"));
}

// A processed-languages list of 24 characters or more: its label line, then
// pieces of 32; a shorter one on the label's line.
TEST_F(Reports, ProcessedLanguagesLongAndShort) {
  ASSERT_EQ(rscpi_init(-1), 0);
  const std::string text = "DEFIJKNOPSUVabcdi0123456789ABCDEFGHIJ";  // 37 characters
  ZOR_UC wide[40];
  // Widening goes through unsigned char so that a character above 0x7F could not be sign-extended.
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
  uint32_t off = 0;
  // The store takes its length in bytes, hence the factor sizeof(ZOR_UC), while the length fields
  // set below count characters.
  ASSERT_EQ(rscpsc7__store_in_cache_7(wide, static_cast<uint32_t>(text.size() * sizeof(ZOR_UC)),
                                      &off, nullptr),
            0);
  rscpCCC_t *ccc = rscpmpGet();
  ccc->sys_langs_state = ccc->inst_langs_state = 2;
  // Both lists point at the same stored text and differ only in length. The system list takes the
  // first 5 characters, DEFIJ, and fits on its label's line. The instance list takes all 37 and is
  // split into pieces of 32 and 5.
  ccc->sys_langs_offset = ccc->inst_langs_offset = static_cast<int32_t>(off);
  ccc->sys_langs_len = 5;
  ccc->inst_langs_len = static_cast<uint16_t>(text.size());
  const std::vector<std::string> report = Report(64);
  ccc->sys_langs_state = ccc->inst_langs_state = 0;
  EXPECT_TRUE(Has(report, "|    system            \"DEFIJ\""));
  const std::vector<std::string> want = {"|    instance", "|       \"" + text.substr(0, 32) + "\"",
                                         "|       \"" + text.substr(32) + "\""};
  size_t at = 0;
  while (at < report.size() && report[at] != want[0]) ++at;
  // Guards the three reads that follow: if the label is missing, at equals the size of the report
  // and indexing would run past its end.
  ASSERT_LT(at + 2, report.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(report[at + i], want[i]);
}

// The RFC condensed list: its length, the head "dump:", then rows of 16
// bytes in hex and as characters ("." for what does not print).
TEST_F(Reports, RfcCondensedListIsDumpedUnderItsHead) {
  ASSERT_EQ(rscpi_init(-1), 0);
  // The 20 bytes cover one full row of 16 and a short row of 4 that must be padded in both
  // columns. 0x00, 0x7F and 0x0A are the bytes expected as dots.
  const uint8_t list[20] = {'1', '1', '0', '0', 'D', 'E', 0x00, 0x7F, 'a', 'b',
                            'c', 'd', 'e', 'f', 'g', 'h', '4',  '1',  '0', 0x0A};
  uint32_t off = 0;
  ASSERT_EQ(rscpsc7__store_in_cache_7(list, sizeof list, &off, nullptr), 0);
  rscpCCC_t *ccc = rscpmpGet();
  ccc->inst_langs_state = 2;
  ccc->rfc_list_offset = static_cast<int32_t>(off);
  ccc->rfc_list_len = sizeof list;
  const std::vector<std::string> report = Report(256);
  // The live block is put back before any assertion, because a failing ASSERT leaves the test at
  // once and would skip a later reset.
  ccc->inst_langs_state = 0;
  ccc->rfc_list_offset = 0;
  ccc->rfc_list_len = 0;
  const std::vector<std::string> want = {"| RFC condensed list [CodePage-Languages]",
                                         "|    length [Byte]     20",
                                         "|    dump:",
                                         "|    313130304445007f6162636465666768 |1100DE..abcdefgh|",
                                         "|    3431300a                         |410.            |",
                                         "---"};
  size_t at = 0;
  while (at < report.size() && report[at] != want[0]) ++at;
  ASSERT_LE(at + want.size(), report.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(report[at + i], want[i]) << i;
}

// Nothing in the library counts table reads; a caller of the counter sees
// its reads in the process columns, the since-last ones in one report only.
TEST_F(Reports, ReadStatisticShowsSinceLastOnce) {
  ASSERT_EQ(rscpi_init(-1), 0);
  // This report is thrown away. It only moves the starting point of the since-last column, so that
  // reads counted earlier do not add to the 396 made below.
  Report(4);
  for (int i = 0; i < 396; ++i) rscpitrc__incr_table_read_counter(tid_TCP00);
  // The two reports are made in the order written: the first shows the 396 reads, and making it
  // resets what the second one counts from.
  const std::vector<std::string> first = Report(4), second = Report(4);
  std::string row1, row2;
  for (const std::string &l : first)
    if (l.compare(0, 8, "| TCP00 ") == 0) row1 = l;
  for (const std::string &l : second)
    if (l.compare(0, 8, "| TCP00 ") == 0) row2 = l;
  // An empty row would make size() - 10 wrap around to a huge position, and substr would throw
  // instead of giving a readable failure.
  ASSERT_FALSE(row1.empty());
  EXPECT_EQ(row1.substr(row1.size() - 10), "       396");
  // The last ten columns are blank when nothing was read since the previous report; a 0 is not
  // printed.
  EXPECT_EQ(row2.substr(row2.size() - 10), std::string(10, ' '));
}

TEST_F(Reports, QualityCheckOnDamagedHeaderCopies) {
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *real = rscpmpGet();
  // One damage and the start of the one message it must cause. Each change is chosen to trip a
  // single check: end_t1, for example, moves to 1032 bytes below first_t1, which is 258 slots of
  // four bytes, so it stays aligned and only the order of the two is wrong.
  struct Case {
    void (*damage)(rscpCCC_t *);
    const char *line;
  } cases[] = {
      {[](rscpCCC_t *c) { c->buffer_version = 7; }, "CCC version is bad: 7 = 0x7"},
      {[](rscpCCC_t *c) { c->buffer_version = RSCP_BUFVER_HALF; },
       "CCC version is in half cooked state: 11311161"},
      {[](rscpCCC_t *c) { c->createdate[4] = '2'; }, "CCC createdate damaged: "},
      {[](rscpCCC_t *c) { c->reorg_reason[0] = 1; }, "CCC reorg_reason damaged: "},
      {[](rscpCCC_t *c) { c->end_t1 = c->first_t1 - 1032; }, "CCC: first_t1 > end_t1: "},
      {[](rscpCCC_t *c) { reinterpret_cast<uint8_t *>(c)[c->end_t1 + 5] = 1; },
       "CCC: free area 1 only "},
      {[](rscpCCC_t *c) { c->mbc_copy = 9; }, "CCC: mbc_copy strange value:         9 (0x9)"},
      {[](rscpCCC_t *c) { c->overflow = 1; }, "CCC overflow not 'no': Still waiting for re-org."},
  };
  for (const Case &c : cases) {
    // The damage goes into a copy of the full block length, which takes the place of the current
    // block while the check runs. The real block is stored back before the copy is freed, so the
    // global pointer never refers to freed memory, and before the assertions, so a failing one
    // cannot leave the copy in place.
    rscpCCC_t *copy = static_cast<rscpCCC_t *>(malloc(real->length));
    memcpy(copy, real, real->length);
    c.damage(copy);
    rscpmp.store(copy);
    std::vector<std::string> out;
    long e = 0, w = 0;
    EXPECT_EQ(rscpqc_quality_check(CollectLine, &out, CollectLine, &out, 3, &e, &w), 0);
    rscpmp.store(real);
    free(copy);
    // Some damages count as errors and others as warnings. Both functions write to the same vector
    // and the sum is tested, so the table need not say which is which.
    EXPECT_EQ(e + w, 1) << c.line;
    ASSERT_EQ(out.size(), 1u) << c.line;
    EXPECT_EQ(out[0].compare(0, strlen(c.line), c.line), 0) << out[0];
  }
}

TEST_F(Reports, QualityCheckRegionLinesInTheirOrder) {
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *real = rscpmpGet();
  rscpCCC_t *copy = static_cast<rscpCCC_t *>(malloc(real->length));
  memcpy(copy, real, real->length);
  // Both values are misaligned and end_t1 also lies one byte past the block. first_t1 remains
  // below end_t1, so the message about their order does not appear and exactly three errors are
  // left.
  copy->first_t1 = 1;
  copy->end_t1 = copy->length + 1;
  rscpmp.store(copy);
  std::vector<std::string> errs, warns;
  long e = 0, w = 0;
  EXPECT_EQ(rscpqc_quality_check(CollectLine, &errs, CollectLine, &warns, 3, &e, &w), 0);
  rscpmp.store(real);
  free(copy);
  const std::vector<std::string> want = {
      "CCC: first_t1 not alligned for T1: ", "CCC: end_t1 > length: ",
      "CCC: end_t1 not alligned for T1: "};
  ASSERT_EQ(errs.size(), want.size());
  EXPECT_EQ(e, 3);
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(errs[i].compare(0, want[i].size(), want[i]), 0) << errs[i];
}

class Queries : public Cache {};

TEST_F(Queries, DatabaseCodePages) {
  ZOR_UC list[210] = {};
  // Up to the call of rscpi_init the queries run without a block. The ones about database code
  // pages answer that the cache is busy and still set their outputs, here an empty list closed by
  // a dot, while the formatting and legacy queries return fixed fallbacks.
  EXPECT_EQ(rscpcpa_codepage_allowed(cU("1100"), list, -1), RSCPEBUSY);
  EXPECT_EQ(Narrow(list), ".");
  int count = -1;
  ZOR_UC cps[2][4];
  EXPECT_EQ(rscpGetDBCodePages(cps, 2, &count), RSCPEBUSY);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Narrow(rscpGetFormattingCodePage()), "4000");
  EXPECT_EQ(Narrow(rscpGetLegacyCodePage(), 4), "1100");
  int v = -1;
  EXPECT_EQ(rscpuga_utf8_gui_allowed(&v), RSCPETOOLONG);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(zorcpm_codepages_mixed(), 0);

  // Two code pages of four characters each, written without a separator. The parameter must be in
  // place before the cache starts, since the block is set up from it.
  Params()["rscp/operride/TCPDB"] = "11006100";
  ASSERT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(rscpcpa_codepage_allowed(cU("6100"), list, -1), 0);
  // The list holds the pages that were passed over before the match: 6100 is the second entry, so
  // only 1100 appears. For 8000 nothing matches and both entries are listed.
  EXPECT_EQ(Narrow(list), "1100.");
  EXPECT_EQ(rscpcpa_codepage_allowed(cU("8000"), list, -1), RSCPENOOBJ);
  EXPECT_EQ(Narrow(list), "11006100.");
  EXPECT_EQ(LastText(), "code page not allowed");
  // Room for one of two pages: the first is still delivered and counted, and the return code
  // reports that the list was cut.
  EXPECT_EQ(rscpGetDBCodePages(cps, 1, &count), RSCPETOOLONG);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Narrow(cps[0], 4), "1100");
  EXPECT_EQ(rscpGetDBCodePages(cps, 2, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(zorcpm_codepages_mixed(), 1);
  EXPECT_EQ(Narrow(rscpGetFormattingCodePage()), "4102");
  EXPECT_EQ(rscpuga_utf8_gui_allowed(&v), 0);
  EXPECT_EQ(rscpuga_rtl_in_ltr_allowed(&v), 0);
  // No database code pages at all: 4096 and nothing recorded.
  rscpmpGet()->db_cp_count = 0;
  // The refusal of 8000 above left a recorded error. Without clearing it, the count of 0 below
  // could not show that this case records nothing.
  rscpce_clear_error();
  EXPECT_EQ(rscpcpa_codepage_allowed(cU("1100"), list, -1), RSCPEBADO);
  EXPECT_EQ(rscple_last_error()->count, 0);
  // The queries follow a rebuild.
  rscpso_set_option(24, 1160, -1);
  EXPECT_EQ(Narrow(rscpGetLegacyCodePage(), 4), "1160");
  EXPECT_EQ(Narrow(rscpGetLegacyCodePage()), "1160") << "terminated like the fallback";
  // A number that is no four-digit code page is refused and changes nothing
  // (11000 was stored cut, as 1100).
  for (int refused : {11000, -100})
    EXPECT_EQ(rscpso_set_option(24, refused, -1), RSCPEINTERN) << refused;
  EXPECT_EQ(Narrow(rscpGetLegacyCodePage(), 4), "1160");
  rscpict3_invalidate_convert_tables(nullptr, nullptr, cU("q"), 1, -1);
  // db_cp_count was set to 0 in the old state, so finding 6100 again shows that the database code
  // pages were set up anew from the parameter after the invalidation.
  EXPECT_EQ(rscpcpa_codepage_allowed(cU("6100"), list, -1), 0);
  EXPECT_EQ(rscpReorgDone(rscpmpGet()), 1);
}

TEST_F(Queries, BrokenDoubleByteCharacter) {
  // The code page in use decides how the bytes are split into characters. In 8000 the byte 0x82
  // begins a two-byte character.
  memcpyUc(zttaptr->usingCodePage, cU("8000"), 4);
  // In whole the pair 0x82 0xA0 is complete and stays. In cut the buffer ends after 0x82, so that
  // byte is replaced by the filler and filled becomes 1. In plain there is no lead byte at all,
  // and the call must also work without a place for the result.
  uint8_t whole[3] = {'A', 0x82, 0xA0}, cut[3] = {'A', 'B', 0x82}, plain[2] = {'A', 'B'};
  int filled = -1;
  EXPECT_EQ(rscpUcnSubstBrokenDBC(whole, 3, '#', &filled), 0);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(rscpUcnSubstBrokenDBC(cut, 3, '#', &filled), 0);
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(cut[2], '#');
  EXPECT_EQ(rscpUcnSubstBrokenDBC(plain, 2, '#', nullptr), 0);
  memcpyUc(zttaptr->usingCodePage, cU("9999"), 4);
  // The earlier call replaced this byte with '#', so the broken character is restored before the
  // same buffer is tried with a code page that cannot be used.
  cut[2] = 0x82;
  EXPECT_EQ(rscpUcnSubstBrokenDBC(cut, 3, '#', &filled), 1);
  // zttaptr outlives this test, so the code page is cleared to keep it from affecting later ones.
  memset(zttaptr->usingCodePage, 0, sizeof zttaptr->usingCodePage);
}

// No cache is started in this test, so the calls have to give their answers without a block. The
// outputs start with values other than the expected ones, which shows that they are written.
TEST_F(Queries, StubsAndDummyIpc) {
  int a = 1, b = 1;
  EXPECT_EQ(rstshxp__has_exec_permission(cU("/bin/sh"), &a, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  ZOR_UC info[10];
  EXPECT_EQ(rscpitdd__info_tabin_DD(info, 10), 2);
  EXPECT_EQ(Narrow(info, 10), "no info   ");
  // The text "no info" needs 7 characters. In a field of 10 it is padded with blanks; a field of 3
  // cannot hold it and is filled with 'n'. Neither result is terminated, so the length is passed
  // to Narrow.
  EXPECT_EQ(rscpitdd__info_tabin_DD(info, 3), 2);
  EXPECT_EQ(Narrow(info, 3), "nnn");
  // Mode 0 nothing, mode 1 no shared block (128, nothing recorded), any
  // other mode a record of the dummy module itself.
  rscpce_clear_error();
  EXPECT_EQ(rscpmc3__init(0), 0);
  EXPECT_EQ(rscpmc4__init(1), RSCPENOOBJ);
  EXPECT_EQ(rscple_last_error()->count, 0);
  EXPECT_EQ(rscpmc3__init(2), RSCPENOOBJ);
  EXPECT_EQ(LastText(), "Dummy module without real rscpmc[34]");
  EXPECT_EQ(LastKey(), "CPV");
  EXPECT_EQ(LastModule(), "rscpmm");
  EXPECT_EQ(rscpdbconnect(), 1);
  int v = -1;
  rscpgo_get_option(7, &v);
  EXPECT_EQ(v, 0);
  rscpso_set_option(7, 1, -1);
  EXPECT_EQ(rscpctdd__check_tabin_DD(), 2);
  EXPECT_EQ(rscpgdi__general_db_init(), 0);
  EXPECT_EQ(rscpf1t__flush_one_table(cU("TCP00"), 0, 0, 0, -1), 0);
}

}  // namespace

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/krn/rscp/rscp_child.h"
#include "tests/krn/rscp/rscp_golden.h"
#include "tests/include/uctest.h"

namespace {

// Every section of a default cache started in a fresh process at a fixed
// time; the block's address and the process ids are masked.
TEST(ReportGolden, EverySectionOfTheDefaultCache) {
  // The parent only starts this same test again in a new process and checks its exit code; the
  // child does the work below. Counters and process state left by other tests would otherwise
  // change the report. The string must match the names in the TEST line, so a rename has to touch
  // both.
  if (!rscptest::InChild()) {
    EXPECT_EQ(rscptest::RunChild("ReportGolden.EverySectionOfTheDefaultCache", {}), 0);
    return;
  }
  // The time must be fixed before the cache starts, because the report shows since when the
  // process state is initialized.
  rscptest::FixedTime();
  ASSERT_EQ(rscpi_init(-1), 0);
  // 0x3DF is the full mask 0x3FF without bit 5 (0x20), so the rows of code pages with no table
  // loaded stay out of the golden file.
  rscptest::ExpectReportAsGolden(0x3DF, "ccc_report.txt");
  // Passes the outcome of the expectations to the parent as the exit code.
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
