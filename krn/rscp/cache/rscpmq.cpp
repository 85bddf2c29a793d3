// Queries of the conversion cache, the quality check, the memory and lock
// lines, and the cut-character repair (see rscpmq.h).
#include "krn/rscp/cache/rscpmq.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "include/zorresult.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/nocache/zorlcp.h"

namespace {

// Answers questions about the conversion cache for other code and checks its header for damage.
// The queries share one path: open a read section, let Check compare reorg_version and reorganise
// if it moved, then fetch the block again, because Check may have put a new one in place. The
// quality check and the memory lines skip that path and read the header as it stands. The
// cut-character repair works on the caller's bytes and uses no cache field. The entry points at
// the end give fixed answers in place of the database and inter-process modules.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmc.cpp#1 $ ZOR");
// Caps db_cp_count wherever code pages are copied, so a larger count in the header cannot run past
// the caller's list.
constexpr int kMaxDb = 50;

// Null means the cache is asked; otherwise rscpcpa_codepage_allowed returns what this function
// says.
std::atomic<rscpcpaAnswer> answer{nullptr};
// The reorg_version the queries saw last.
std::atomic<uint32_t> version_I_know{0};

// A parameter that is present goes out with length -1 and an absent one with 0, so callers pass
// terminated strings. The return value is that of rscpe__error, which the queries hand straight
// on.
int Record(int rc, int errmask, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1 = nullptr, const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), errmask, kWhat, 0, line, text, key, p1, p1 != nullptr ? -1 : 0,
                      p2, p2 != nullptr ? -1 : 0);
}

// The queries' version check.
int Check() {
  // Works on a local copy because the version check writes through a plain pointer while other
  // threads may use the atomic. A failed check stores nothing, so the next query tries again. A
  // differing number alone rebuilds nothing: rscpnr__need_reorg rebuilds only while reorg_done is
  // 0, so a first query starting from 0 can just pick up the current number.
  uint32_t known = version_I_know.load();
  int rc = rscpvc__version_check(&known);
  if (rc == 0) version_I_know.store(known);
  return rc;
}

// One line of the quality check into 100 characters.
struct Checker {
  rscpLineFunc errorLine, warningLine;
  void *errorArg, *warningArg;
  long errors = 0, warnings = 0;
  ZOR_UC_PRINTF(4, 5) void Line(bool error, bool ownArg, const ZOR_UC *format, ...) {
    // One more than the line length, for the terminator; longer lines are cut.
    ZOR_UC text[101];
    va_list args;
    va_start(args, format);
    vsnprintf_sUc(text, 101, format, args);
    va_end(args);
    if (error) {
      // Counted before the function is looked at, so a caller without line functions still gets
      // correct totals.
      ++errors;
      if (errorLine != nullptr) errorLine(text, rscpLen(text), errorArg);
    } else {
      ++warnings;
      // The two warnings about a pending reorganisation set ownArg and arrive with warningArg; the
      // other warnings arrive with errorArg.
      if (warningLine != nullptr) warningLine(text, rscpLen(text), ownArg ? warningArg : errorArg);
    }
  }
};

// Each of the first 14 characters is held against the highest digit for its own place, not as a
// whole number. The fifth may be 0 or 1 and the sixth 0 to 9, so "19" passes there and "20" fails;
// fourteen zeros pass too.
bool StampOk(const ZOR_UC *stamp) {
  static const char kMax[] = "2999193929595959";
  for (int i = 0; i < 14; ++i)
    if (stamp[i] < cU('0') || stamp[i] > static_cast<ZOR_UC>(kMax[i])) return false;
  // The last two places must be zeros, whatever kMax holds for them.
  return stamp[14] == cU('0') && stamp[15] == cU('0');
}

// Counts the zero bytes of [from, to).
long Nulls(const rscpCCC_t *ccc, uint32_t from, uint32_t to) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(ccc);
  long n = 0;
  // The offsets count bytes from the start of the block. The loop has no bound of its own, so
  // callers must make sure that to does not exceed the block's length.
  for (uint32_t i = from; i < to; ++i) n += p[i] == 0;
  return n;
}

}  // namespace

// ------------------------------------------------------------- the check

int rscpqc_quality_check(rscpLineFunc error_line, void *error_arg, rscpLineFunc warning_line,
                         void *warning_arg, int, long *errors, long *warnings) {
  Checker c{error_line, warning_line, error_arg, warning_arg};
  // Keeps the block from being freed until the check returns, even if another thread replaces it
  // meanwhile.
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  // Without a block at an address divisible by 8 no header field is read, so both cases end the
  // check here.
  if (ccc == nullptr || reinterpret_cast<uintptr_t>(ccc) % 8 != 0) {
    if (ccc == nullptr)
      c.Line(true, false, cU("CCC cache is not allocated!  %p"), static_cast<const void *>(ccc));
    else
      c.Line(true, false, cU("rscpmp is not alligned!  %p"), static_cast<const void *>(ccc));
    // The closing line goes with the error it closes; it counts as none.
    if (error_line != nullptr) error_line(cU("rscpqc_quality_check aborted."), 29, error_arg);
    if (errors != nullptr) *errors = 1;
    if (warnings != nullptr) *warnings = 0;
    return 1;
  }
  const long v = ccc->buffer_version;
  // The two half-built states are only warned about; a value that is none of the three known ones
  // is an error.
  if (v == RSCP_BUFVER_HALF)
    c.Line(false, false, cU("CCC version is in half cooked state: %ld"), v);
  else if (v == RSCP_BUFVER_THREE_QUARTER)
    c.Line(false, false, cU("CCC version is in three-quarter cooked state: %ld"), v);
  else if (v != RSCP_BUFVER_INITIALIZED)
    c.Line(true, false, cU("CCC version is bad: %ld = 0x%lX"), v, static_cast<unsigned long>(v));
  if (!StampOk(ccc->createdate))
    c.Line(true, false, cU("CCC createdate damaged: %*.*s"), 16, 16, ccc->createdate);
  if (!StampOk(ccc->lastreorgdate))
    c.Line(true, false, cU("CCC lastreorgdate damaged: %*.*s"), 16, 16, ccc->lastreorgdate);
  if (rscpReorgVersion(ccc) == 0) c.Line(false, false, cU("CCC reorg_version too small: %ld"), 0L);
  // An invalidation clears reorg_done and the next query's version check brings the rebuild, so
  // this state is expected in between and only warned about.
  if (rscpReorgDone(ccc) == 0)
    c.Line(false, true, cU("CCC reorg_done: FALSE: Still waiting for re-org."));
  // The first character decides: a control character from 1 to 31 is damage, a blank is doubtful,
  // and 0 passes without a line.
  const ZOR_UC r0 = ccc->reorg_reason[0];
  if (r0 >= 1 && r0 <= 31)
    c.Line(true, false, cU("CCC reorg_reason damaged: \"%-*.*s\" (0x%02X%02X%02X%02X...)"), 36, 36,
           ccc->reorg_reason, static_cast<unsigned>(ccc->reorg_reason[0]) & 0xFF,
           static_cast<unsigned>(ccc->reorg_reason[1]) & 0xFF,
           static_cast<unsigned>(ccc->reorg_reason[2]) & 0xFF,
           static_cast<unsigned>(ccc->reorg_reason[3]) & 0xFF);
  else if (r0 == cU(' '))
    c.Line(false, false, cU("CCC reorg_reason empty? \"%-*.*s\""), 36, 36, ccc->reorg_reason);
  if (ccc->overflow != 0)
    c.Line(false, true, cU("CCC overflow not 'no': Still waiting for re-org."));
  const long length = ccc->length;
  // A length under 170000 gives both an error and a warning: 100000 counts one of each, 300000
  // only a warning, and 400000 up to 16777216 nothing.
  if (length < 170000) {
    c.Line(true, false, cU("CCC length too small: %ld"), length);
    c.Line(false, false, cU("CCC length small: %ld"), length);
  } else if (length < 400000) {
    c.Line(false, false, cU("CCC length small: %ld"), length);
  } else if (length > 16777216) {
    c.Line(true, false, cU("CCC length too large: %ld"), length);
  }
  // ChooseSizes in rscpmr.cpp does not keep a cache07_size of half the length or more either; it
  // takes the distance from end_t2 to the end of the block instead.
  if (ccc->cache07_size > ccc->length / 2)
    c.Line(false, false, cU("CCC cache07 too large: %ld"), static_cast<long>(ccc->cache07_size));
  // The regions in the order a reader of the lines expects them: each
  // bound against the length, then against its partner, with the T1 bounds'
  // alignment after their own checks. An alignment check has no b.
  struct Region {
    uint32_t a, b;
    bool aligned;
    const ZOR_UC *text;
  };
  const Region checks[] = {
      {ccc->first_t1, ccc->length, false, cU("CCC: first_t1 > length")},
      {ccc->first_t1, 0, true, cU("CCC: first_t1 not alligned for T1")},
      {ccc->first_t1, ccc->end_t1, false, cU("CCC: first_t1 > end_t1")},
      {ccc->end_t1, ccc->length, false, cU("CCC: end_t1 > length")},
      {ccc->end_t1, 0, true, cU("CCC: end_t1 not alligned for T1")},
      {ccc->first_t2, ccc->length, false, cU("CCC: first_t2 > length")},
      {ccc->first_t2, ccc->end_t2, false, cU("CCC: first_t2 > end_t2")},
      {ccc->end_t2, ccc->length, false, cU("CCC: end_t2 > length")},
      {ccc->first_t7, ccc->length, false, cU("CCC: first_t7 > length")},
      {ccc->end_t2, ccc->first_t7, false, cU("CCC: end_t2 > first_t7")},
      {ccc->first_t7, ccc->end_t7, false, cU("CCC: first_t7 > end_t7")},
      {ccc->end_t7, ccc->length, false, cU("CCC: end_t7 > length")},
  };
  // These decide whether the free areas further down are scanned: a bound found wrong here must
  // not be used as the limit of a byte scan.
  bool t1ok = true, t2ok = true, t7ok = true;
  for (const Region &o : checks) {
    if (o.aligned) {
      if (o.a % RSCP_T1_SIZE == 0) continue;
      c.Line(true, false, cU("%s: %9ld (0x%lX)"), o.text, static_cast<long>(o.a),
             static_cast<unsigned long>(o.a));
      // The bound is recognised by its value, not by its row, so a misaligned first_t1 equal to
      // end_t1 clears the flag as well.
      if (o.a == ccc->end_t1) t1ok = false;
      continue;
    }
    if (o.a <= o.b) continue;
    c.Line(true, false, cU("%s: %9ld (0x%lX) <=! %9ld (0x%lX)"), o.text, static_cast<long>(o.a),
           static_cast<unsigned long>(o.a), static_cast<long>(o.b),
           static_cast<unsigned long>(o.b));
    // Free area 1 lies between end_t1 and first_t2, so a failed row that involves either offset
    // rules out its scan.
    if (o.a == ccc->end_t1 || o.b == ccc->end_t1 || o.a == ccc->first_t2) t1ok = false;
    // Free area 2 lies between end_t2 and first_t7. With end_t2 at 5000 and first_t7 at 4000 the
    // row comparing them fails and the area is not scanned.
    if (o.a == ccc->end_t2 || o.b == ccc->first_t7) t2ok = t7ok = false;
  }
  // In 64 bits: where long has 32 (Windows) the bounds would otherwise be
  // compared unsigned with the header's fields.
  const int64_t lo = 2 * int64_t{ccc->first_t1 / RSCP_T1_SIZE};
  // T3 entries are numbered two to a T1. With first_t1 at 3 T1 sizes and end_t1 at 10, lo is 6 and
  // hi is 19, so 20 is the first number past the area. An end_t1 of 0 makes hi -1, which needs a
  // signed type.
  const int64_t hi = 2 * int64_t{ccc->end_t1 / RSCP_T1_SIZE} - 1;
  const int64_t frag = ccc->frag_t3, free3 = ccc->free_t3;
  // 0 stands for no entry and is not held against the range.
  if (frag != 0 && (frag < lo || frag > hi))
    c.Line(false, false, cU("CCC: frag_t3 not in T1 area: %9ld <=! %9ld <=! %9ld"),
           static_cast<long>(lo), static_cast<long>(frag), static_cast<long>(hi));
  if (free3 != 0 && (free3 < lo || free3 > hi))
    c.Line(false, false, cU("CCC: free_t3 not in T1 area: %9ld <=! %9ld <=! %9ld"),
           static_cast<long>(lo), static_cast<long>(free3), static_cast<long>(hi));
  // The three count limits are generous: each assumes that the whole block holds nothing but
  // entries of that one kind.
  if (ccc->noof_t1 > ccc->length / RSCP_T1_SIZE)
    c.Line(true, false, cU("CCC: noof_t1 too large: %ld"), static_cast<long>(ccc->noof_t1));
  if (ccc->noof_t2 > ccc->length / 1024)
    c.Line(true, false, cU("CCC: noof_t2 too large: %ld"), static_cast<long>(ccc->noof_t2));
  if (ccc->noof_t3 > ccc->length / RSCP_T3_SIZE)
    c.Line(true, false, cU("CCC: noof_t3 too large: %ld"), static_cast<long>(ccc->noof_t3));
  // No row above compares end_t1 with first_t2, so their order is tested here; the test against
  // length keeps the scan inside the block.
  if (t1ok && ccc->end_t1 <= ccc->first_t2 && ccc->first_t2 <= ccc->length) {
    const long n = Nulls(ccc, ccc->end_t1, ccc->first_t2);
    // A free area must be all zero bytes. 4090 zeros in 4096 bytes give an error that shows both
    // numbers.
    if (n != static_cast<long>(ccc->first_t2 - ccc->end_t1))
      c.Line(true, false, cU("CCC: free area 1 only %ld nulls in %ld bytes"), n,
             static_cast<long>(ccc->first_t2 - ccc->end_t1));
  }
  if (t2ok && t7ok && ccc->end_t2 <= ccc->first_t7 && ccc->first_t7 <= ccc->length) {
    const long n = Nulls(ccc, ccc->end_t2, ccc->first_t7);
    if (n != static_cast<long>(ccc->first_t7 - ccc->end_t2))
      c.Line(true, false, cU("CCC: free area 2 only %ld nulls in %ld bytes"), n,
             static_cast<long>(ccc->first_t7 - ccc->end_t2));
  }
  struct Strange {
    long value, limit;
    const ZOR_UC *text;
  };
  // The limits are inclusive: a db_cp_count of 30 is silent and 31 warns, although the queries go
  // on serving up to kMaxDb.
  const Strange strange[] = {
      {ccc->mbc_copy, 3, cU("mbc_copy")},
      {ccc->verbose, 2, cU("verbose")},
      {ccc->err_trace, 2, cU("err_trace")},
      {ccc->TCPDB_count, 30, cU("TCPDB_count")},
      {ccc->db_cp_count, 30, cU("db_cp_count")},
      {ccc->mb_cp_count, 30, cU("mb_cp_count")},
      {ccc->loaded_f1_count, 70, cU("loaded_f1_count")},
  };
  for (const Strange &s : strange)
    if (s.value > s.limit)
      c.Line(false, false, cU("CCC: %s strange value: %9ld (0x%lX)"), s.text, s.value,
             static_cast<unsigned long>(s.value));
  if (errors != nullptr) *errors = c.errors;
  if (warnings != nullptr) *warnings = c.warnings;
  // 0 tells only that the check ran to its end; the findings are in the counts.
  return 0;
}

// The count adds 1 for a missing block to the outcome of the semaphore description: 1 if that
// fails, else the positive number it hands back. No block and a 2 from the description make 3.
// Unlike in the quality check, line is called without a null test and must be given.
int rscpmli_memory_and_lock_info(rscpLineFunc line, void *arg, int level, int *count) {
  int n = 0;
  ZOR_UC text[128];
  {
    // The inner braces end the read section before the semaphore hook runs, so a replaced block is
    // not kept waiting for it.
    rscpCCCReader reader;
    const rscpCCC_t *ccc = reader.get();
    if (ccc != nullptr) {
      snprintf_sUc(text, 128, cU("Size of CCCC is %ld bytes."), static_cast<long>(ccc->length));
      line(text, rscpLen(text), arg);
      snprintf_sUc(text, 128, cU("Kind of memory is %-*.*s."), 12, 12, ccc->kind_of_memory);
      line(text, rscpLen(text), arg);
      snprintf_sUc(text, 128, cU("ProtectStatus is %s."),
                   ccc->protect_status == 1   ? cU("(read-only)")
                   : ccc->protect_status == 0 ? cU("(read-write)")
                                              : cU("(permission undefined)"));
      line(text, rscpLen(text), arg);
    } else {
      line(cU("CCC cache is not allocated."), 27, arg);
      n = 1;
    }
  }
  int idle = 0;
  int rc = rscpHook_DescrSemaphore(cU("rscpmli_memory_and_lock_info"), 0, line, arg, level, &idle);
  if (rc != 0)
    ++n;
  else if (idle > 0)
    n += idle;
  if (count != nullptr) *count = n;
  return 0;
}

// -------------------------------------------------------------- queries

int rscpcpa_codepage_allowed(const ZOR_UC *cp, ZOR_UC *list, int errmask) {
  // Loaded once into a local, so a change by another thread cannot slip in between the test and
  // the call. It comes before the read section, so a set answer works without a block.
  if (rscpcpaAnswer a = answer.load()) return a(cp, list, errmask);
  int used = 0;
  // Written before anything can fail, so the list is a terminated string on the error returns
  // below too.
  if (list != nullptr) {
    list[0] = cU('.');
    list[1] = 0;
  }
  // The section keeps every block this call looks at alive, also the one a
  // reorganisation below replaces.
  rscpCCCReader reader;
  if (reader.get() == nullptr)
    return Record(RSCPEBUSY, errmask, __LINE__, cU("Shared mem CCC not yet initialized"), cU("CP6"),
                  cU("CCC not yet initialized"));
  // In this state the version check is left out, so the query cannot start a reorganisation from a
  // block that is still being built.
  if (reader->buffer_version != RSCP_BUFVER_THREE_QUARTER) {
    int rc = Check();
    if (rc != 0) return rc;
  }
  // Fetched anew because Check may have published another block; the reader's pointer would still
  // be readable but would show the old code pages.
  const rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr || ccc->db_cp_count == 0) return RSCPEBADO;
  const int n = ccc->db_cp_count < kMaxDb ? ccc->db_cp_count : kMaxDb;
  for (int i = 0; i < n; ++i) {
    // A hit returns before its own code page is added. With "1100" and "4103" held and cp "4103",
    // the list ends as "1100.".
    if (memcmp(ccc->db_codepages[i], cp, 4 * sizeof(ZOR_UC)) == 0) return 0;
    if (list != nullptr) {
      memcpy(list + used, ccc->db_codepages[i], 4 * sizeof(ZOR_UC));
      used += 4;
      // The next code page overwrites this "." and the terminator: "1100." becomes "11004103.".
      // Fifty code pages need 202 characters.
      list[used] = cU('.');
      list[used + 1] = 0;
    }
  }
  // cp is only known to have four characters, so a terminated copy goes into the error record.
  ZOR_UC p1[8];
  rscpFill(p1, 4, cp, 4);
  p1[4] = 0;
  return Record(RSCPENOOBJ, errmask, __LINE__, cU("code page not allowed"), cU("CP3"), p1,
                cU("&TCPDB&"));
}

void rscpcpa_set_answer_for_tests(rscpcpaAnswer a) { answer.store(a); }

// 0 is also the answer without a block or after a failed version check, so it does not prove that
// there is a single code page.
int zorcpm_codepages_mixed() {
  rscpCCCReader reader;
  if (reader.get() == nullptr || Check() != 0) return 0;
  const rscpCCC_t *ccc = rscpmpGet();
  return ccc != nullptr && ccc->db_cp_count > 1;
}

int rscpGetDBCodePages(ZOR_UC (*out)[4], int max, int *count) {
  rscpCCCReader reader;
  if (reader.get() == nullptr) {
    *count = 0;
    return Record(RSCPEBUSY, RSCP_EXPECT_ALL, __LINE__, cU("Shared mem CCC not yet initialized"),
                  cU("CP6"), cU("CCC not yet initialized"));
  }
  int rc = Check();
  if (rc != 0) return rc;
  const rscpCCC_t *ccc = rscpmpGet();
  // A missing block counts as no code pages, which also keeps the copy loop below from touching a
  // null pointer.
  int n = ccc == nullptr ? 0 : ccc->db_cp_count < kMaxDb ? ccc->db_cp_count : kMaxDb;
  rc = 0;
  // A short output still gets what fits. With three code pages held and max 2, the record says "3
  // code pages", two are copied and *count is 2.
  if (max < n) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%ld code pages"), static_cast<long>(n));
    rc = Record(RSCPETOOLONG, RSCP_EXPECT_ALL, __LINE__, cU("Too many code pages for output"),
                cU("CP8"), param, cU("&"));
    // A negative max becomes 0, so nothing is copied and *count is never negative.
    n = max < 0 ? 0 : max;
  }
  // Each entry is exactly four characters without a terminator.
  for (int i = 0; i < n; ++i) memcpy(out[i], ccc->db_codepages[i], 4 * sizeof(ZOR_UC));
  *count = n;
  return rc;
}

namespace {
// The member pointer picks the header field, so the settings queries share one path. The value is
// set to 0 first and overwritten only after a good version check, so every failure leaves 0.
int HeaderValue(int *value, int32_t rscpCCC_t::*field) {
  *value = 0;
  rscpCCCReader reader;
  if (reader.get() == nullptr)
    return Record(RSCPETOOLONG, RSCP_EXPECT_ALL, __LINE__, cU("Still no shm for CCC"), cU("F44"));
  int rc = Check();
  if (rc != 0) return rc;
  if (const rscpCCC_t *ccc = rscpmpGet()) *value = ccc->*field;
  return 0;
}
}  // namespace

int rscpuga_rtl_in_ltr_allowed(int *value) {
  return HeaderValue(value, &rscpCCC_t::rtlinltr_allow);
}
int rscpuga_utf8_gui_allowed(int *value) { return HeaderValue(value, &rscpCCC_t::utf8gui_allow); }

// Takes nothing from the header: only the presence of a block and the outcome of the version check
// choose between two literals, so the result stays valid without a buffer.
const ZOR_UC *rscpGetFormattingCodePage() {
  rscpCCCReader reader;
  if (reader.get() == nullptr || Check() != 0) return cU("4000");
  return cU("4102");
}

namespace {
// The legacy code page as rscpGetLegacyCodePage hands it out: four
// characters, terminated like the fallback's so that a "%s" stops there;
// the calling thread's until its next call, readable after the thread ended
// until a later thread takes the slot.
struct LegacyCodePage {
  ZOR_UC text[5];
};
// Kept in ZorLasting, like the retired list in rscpmr.cpp, so that it is not destroyed at process
// exit while a caller may still read its text.
ZorLasting<ZorResultStore<LegacyCodePage>> gLegacyCodePage;
}  // namespace

// The text is copied out because the read section ends on return and the block may then be freed;
// a pointer into the header could outlive its memory. The fallbacks are literals and need no slot.
const ZOR_UC *rscpGetLegacyCodePage() {
  rscpCCCReader reader;
  if (reader.get() == nullptr) {
    rscpTf(2, cU("rscpGetLegacyCodePage: CP 1100 fallback due to uninitialized CCC cache.\n"));
    return cU("1100");
  }
  if (Check() != 0) {
    rscpTf(2, cU("rscpGetLegacyCodePage: CP 1100 fallback due to failed reorg check.\n"));
    return cU("1100");
  }
  const rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr || rscpBlank(ccc->legacy_codepage, 4)) return cU("1100");
  // Without room of its own the caller gets the fallback.
  LegacyCodePage *mine = gLegacyCodePage.value.MineOrNull();
  if (mine == nullptr) return cU("1100");
  memcpy(mine->text, ccc->legacy_codepage, 4 * sizeof mine->text[0]);
  mine->text[4] = 0;
  return mine->text;
}

// Walks from the start, since the last byte alone does not tell whether it begins a character or
// ends one. With five bytes and two-byte characters at 0, 2 and 4, the one at 4 would end at 6, so
// one byte is filled and *filled is 1.
int rscpUcnSubstBrokenDBC(uint8_t *data, int length, uint8_t fill, int *filled) {
  if (filled != nullptr) *filled = 0;
  // A last byte below 0x80 is taken as the end of a whole character, which spares the walk for
  // most plain text.
  if (data == nullptr || length <= 0 || data[length - 1] < 0x80) return 0;
  // The length object of the user's code page, kept per thread.
  thread_local rscpL_t obj{};
  thread_local ZOR_UC objCp[4] = {};
  ZOR_UC cp[4];
  rscpGetUserUsingCodePage(cp);
  // cp 0 marks an object not yet made or whose making failed; a changed user code page also calls
  // for a new one.
  if (obj.cp == 0 || memcmp(cp, objCp, sizeof cp) != 0) {
    if (rscpLCreate(&obj, cp) != 0) {
      // Without this reset the next call could find objCp matching and go on with an object that
      // was not properly made.
      obj.cp = 0;
      return 1;
    }
    memcpy(objCp, cp, sizeof cp);
  }
  int pos = 0;
  while (pos < length) {
    const int n = rscpFastLengthOf1stChar(data + pos, length - pos, obj.kind);
    if (n <= 0) {
      // A byte without a usable length is stepped over singly, so the loop moves on in every round
      // and must end.
      ++pos;
      continue;
    }
    // The last character ends exactly with the data, so nothing was cut.
    if (pos + n == length) return 0;
    if (pos + n > length) {
      // The whole rest of the cut character is overwritten, its first byte included; the length of
      // the data stays the same.
      memset(data + pos, fill, static_cast<size_t>(length - pos));
      if (filled != nullptr) *filled = length - pos;
      return 0;
    }
    pos += n;
  }
  return 0;
}

// ------------------------------------- database-less stubs, dummy IPC

int rscpdbconnect() {
  rscpso_set_option(7, 0, RSCP_EXPECT_ALL);
  return 1;
}
void rscpdbdisconnect() {}
void rscpdbcommit() {}
void rscpdbrollback() {}
// A bare "..." accepts whatever a caller passes, and the arguments cannot be read here.
int rscpddio__direct_db_io(...) { return 0; }
int rscprdio__read_db_io(...) { return 0; }

int rscpgns_get_ntab_of_structure(...) {
  // Written whatever the stderr flags say; the messages of the stubs below ask a flag first.
  fprintf(stderr, "rscptua: There is no DB connection.\n");
  return RSCPENOOBJ;
}

int rscpctdd__check_tabin_DD(...) {
  if (h_rscp_verbose_stderr.load() != 0)
    fprintf(stderr, "rscpctdd__check_tabin_DD returned 2 without doing anything \n");
  return 2;
}

// The 0 matters to rscpnr__need_reorg: it then notes the dd_reorg_version as seen and sets
// dd_reorg_done. Any other value would become the result of the reorganisation.
int rscpgdi__general_db_init() {
  if (h_rscp_verbose_stderr.load() != 0) fprintf(stderr, "rscpgdi__general_db_init ignored \n");
  return 0;
}

// Returns what fprintf returns, normally the number of characters written, or 0 when the flag
// keeps it silent.
int fprintf_db_name() {
  if (h_rscp_some_stderr.load() == 0) return 0;
  return fprintf(stderr, "rscpccf: Connected to no Database.\n");
}

int rstshxp__has_exec_permission(const ZOR_UC *, int *out1, int *out2) {
  // Nothing here can check a permission, so nothing is granted.
  rscpFnTrace trace(cU("rstshxp__has_exec_permission"));
  if (out1 != nullptr) *out1 = 0;
  if (out2 != nullptr) *out2 = 0;
  return 0;
}

// The invalidation in rscpmr.cpp calls this for each of its tables and passes on a non-zero code
// as its own result, so 0 lets it go through.
int rscpf1t__flush_one_table(const ZOR_UC *name, int, int, int, int) {
  if (h_rscp_some_stderr.load() != 0)
    fprintf(
        stderr,
        "rscpf1t__flush_one_table: I guess db_ntab would have answered \"unbuffered\" for table %s\n",
        rscpToA7(name).c);
  return 0;
}

// The result is 2 on every path, also when nothing can be written. A len of 3 gives "nnn" and a
// len of 10 gives "no info" with three blanks; the short form gets no terminator.
int rscpitdd__info_tabin_DD(ZOR_UC *out, int len) {
  if (out == nullptr || len <= 0) return 2;
  if (len < 7) {
    for (int i = 0; i < len; ++i) out[i] = cU('n');
  } else {
    rscpFill(out, len, cU("no info"), 7);
  }
  return 2;
}

namespace {
// The inter-process module this library goes without.
const ZOR_UC kDummyIpcWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmm.cpp#1 $ ZOR");

// Mode 0 asks for nothing; mode 1 would attach a shared block, which no
// process here has, and learns so from the code alone.
int DummyIpc(int mode, const ZOR_UC *name) {
  if (mode == 0) return 0;
  if (mode == 1) return RSCPENOOBJ;
  // Any other mode is recorded as an error that carries the name of the entry point called, since
  // both share this function.
  return rscpe__error(RSCPENOOBJ, cU('C'), RSCP_EXPECT_ALL, kDummyIpcWhat, 0, __LINE__,
                      cU("Dummy module without real rscpmc[34]"), cU("CPV"), cU("Dummy-IPC "), -1,
                      name, -1);
}
}  // namespace

int rscpmc3__init(int mode) { return DummyIpc(mode, cU("rscpmc3_init")); }
int rscpmc4__init(int mode) { return DummyIpc(mode, cU("rscpmc4_init")); }
