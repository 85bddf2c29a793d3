// Recording converter errors in the calling thread's record, the entries of
// lower layers, and reading the record back.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/strrfb.h"
#include "include/zorresult.h"
#include "include/zoruc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"

// Records errors as a chain of entries in the calling thread's record, from the first layer that
// failed to the last report. rscpe__error fills an entry, writes the reports that are switched on
// and returns the code. The rscpef functions store a lower layer's error first and raise the
// append flag, so the next recording joins that chain instead of starting a new one. Readers work
// on a record handed to them and mostly look at its last entry. The entries belong to one thread;
// the two counters here are shared by the process and therefore atomic.
std::atomic<int64_t> rscpe_callcnt{0};
// Counts the passes through Fatal, which uses it to limit its dumps on stderr.
std::atomic<int64_t> rscpe_abortcnt{0};

const ZOR_UC rscpe_what[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpe.cpp#1 $ ZOR");

namespace {

// Each row holds a code, its text, its message number and whether the error goes to
// rscpep3_err_print3. The row with code 0 must stay last, because rscpeCodeOf falls back to the
// last row for codes it does not find.
const rscpeCodeRow kCodes[] = {
    {RSCPEINTERN, cU("RSCPEINTERN  Some other internal error             "), cU("001"), 1},
    {RSCPEIO, cU("RSCPEIO      Some I/O error.                       "), cU("004"), 1},
    {RSCPEINVAL, cU("RSCPEINVAL   Invalid arguments                     "), cU("005"), 1},
    {RSCPETOOLONG, cU("RSCPETOOLONG The data was longer than the buffer.  "), cU("006"), 0},
    {RSCPECALL, cU("RSCPECALL    Illegal mixture of procedure calls.   "), cU("007"), 1},
    {RSCPENOOBJ, cU("RSCPENOOBJ   No such object                        "), cU("008"), 0},
    {RSCPEBUSY, cU("RSCPEBUSY    Object is busy or locked              "), cU("009"), 0},
    {RSCPEUNIQ, cU("RSCPEUNIQ    Selects more than one object          "), cU("010"), 0},
    {RSCPENOCONV, cU("RSCPENOCONV  Wanted conversion not available.      "), cU("012"), 0},
    {RSCPEBADO, cU("RSCPEBADO    A handle is invalid or corrupted.     "), cU("013"), 1},
    {RSCPEODATA, cU("RSCPEODATA   There is no more data.                "), cU("014"), 0},
    {RSCPEROLLBACK, cU("RSCPEROLLBACK  There happened a data base roll back"), cU("015"), 1},
    {0, cU("                                                   "), cU("   "), 0},
};

struct SourceRow {
  ZOR_UC letter;
  const ZOR_UC *text;
};
const SourceRow kSources[] = {
    {cU('C'), cU("Codepage handling (RSCP)           ")},
    {cU('I'), cU("Internationalization (I18n, NLS)   ")},
    {cU('E'), cU("TemSe management (RSTS)            ")},
    {cU('P'), cU("Spooler (RSPO)                     ")},
    {cU('T'), cU("Primary key table access (RTAB)    ")},
    {cU('N'), cU("DD name-table access (NTAB)        ")},
    {cU('S'), cU("General table access (RSQL)        ")},
    {cU('Q'), cU("Database management (SQL)          ")},
    {cU('F'), cU("Filesystem (FS or NFS) usage       ")},
    {cU('O'), cU("low level libraries (PORT)         ")},
};

// Index of the entry a new recording writes, following the append flag:
// an appended entry extends the chain (the fifth slot takes every entry
// from the sixth on), any other starts a new chain.
int NextIndex(rscpThrMem_t *mem) {
  rscpErr_t &rec = mem->err;
  // Without the flag the chain starts over at slot 0 and count alone shrinks it; the slots above
  // are not wiped.
  if (mem->appendFlag == 0) {
    rec.count = 1;
    return 0;
  }
  // The flag serves one recording only, so whoever wants a longer chain has to raise it again each
  // time.
  mem->appendFlag = 0;
  // A count of 1 gives slot 1 and count becomes 2. Once count has passed the number of slots the
  // index is held at the last one while count goes on rising, up to INT16_MAX, where it stops
  // rather than overflow.
  int index = rec.count;
  if (rec.count < INT16_MAX) ++rec.count;
  if (index < 0) index = 0;
  return index > RSCPE_MAX_ENTRIES - 1 ? RSCPE_MAX_ENTRIES - 1 : index;
}

// An entry of a lower layer: the caller's own recording follows it.
rscpErrEntry_t &FromEntry(rscpThrMem_t *mem, ZOR_UC source) {
  // fetch_add returns the old value, so adding 1 gives this entry a number of its own. Relaxed
  // order is enough, as no other data depends on the counter.
  int64_t seq = rscpe_callcnt.fetch_add(1, std::memory_order_relaxed) + 1;
  rscpErrEntry_t &e = mem->err.entry[NextIndex(mem)];
  // Raised after NextIndex, which clears it. A database error thus lands in slot 0 of a new chain,
  // and the rscpe__error call that follows takes slot 1.
  mem->appendFlag = 1;
  e.source = source;
  e.seqNo = seq;
  return e;
}

// A length of -1 means a terminated string, other negative lengths count as 0, and null is turned
// into 0 first so that it is not measured. The cut to RSCPE_PARAM_LEN comes before the cast, so
// the stored length agrees with what the field holds.
void StoreParam(ZOR_UC *field, uint8_t *stored, const ZOR_UC *p, int len) {
  if (p == nullptr) len = 0;
  if (len == -1) len = rscpLen(p);
  if (len < 0) len = 0;
  if (len > RSCPE_PARAM_LEN) len = RSCPE_PARAM_LEN;
  *stored = static_cast<uint8_t>(len);
  rscpFill(field, RSCPE_PARAM_LEN, p, len);
}

bool AnySource(const rscpErr_t &rec, ZOR_UC source, int upto) {
  for (int i = 0; i < upto; ++i)
    if (rec.entry[i].source == source) return true;
  return false;
}

// The user-trace line of step 9: module name up to "#" or TAB (32 at most).
void UserTrace(const rscpErrEntry_t &e, int rc, bool expected) {
  // The module field has no terminator, so its length is found here and printed as a precision; a
  // name of length 0 is replaced by "?module?" with its 8 characters.
  int mlen = 0;
  while (mlen < 8 && e.module[mlen] != cU('#') && e.module[mlen] != cU('\t')) ++mlen;
  ZOR_UC text[RSCPE_TEXT_LEN + 1];
  // The entry's text fills its field without a terminator, so it is copied into a buffer one
  // longer and ended after its last non-blank character.
  rscpFill(text, RSCPE_TEXT_LEN, e.text, RSCPE_TEXT_LEN);
  text[rscpTrim(text, RSCPE_TEXT_LEN)] = 0;
  ZOR_UC line[400];
  int n = snprintf_sUc(
      line, std::size(line), cU("rscpe__error %ld at %.*s(%d;%d) \"%.100s\" (%.*s,%.*s)"),
      static_cast<long>(rc), mlen > 0 ? mlen : 8, mlen > 0 ? e.module : cU("?module?"), e.location,
      e.line, text, static_cast<int>(e.p1Len), e.p1, static_cast<int>(e.p2Len), e.p2);
  (void)n;
  if (!expected) rscpHook_rstrfn_flush_next();
  rscpHook_rstrw2usrU(0, rscpe_what, 2356, line, -1);
}

// The fatal path. The layer used to end the process here; inside a Java VM
// that kills every other thread's work, so the error is reported as loudly
// as before and handed back to the caller.
void Fatal(rscpErr_t *rec, const rscpErrEntry_t &e, int rc) {
  int64_t n = rscpe_abortcnt.fetch_add(1, std::memory_order_relaxed) + 1;
  // Pushes out buffered normal output first, so that it stands before the dump on stderr.
  fflush(stdout);
  // n starts at 1, so the first 19 fatal errors of the process are dumped in full; later ones
  // still go through the other reports.
  if (n < 20) rscpePrintToFile(rec, stderr);
  rscpep3_err_print3(rec);
  ZOR_UC area[21];
  rscpFill(area, 20, e.msgArea, 20);
  area[rscpTrim(area, 20)] = 0;
  int msgno = 0;
  // Turns the three message characters into a number and skips anything but digits: "012" goes 0,
  // 1, 12, and three blanks give 0.
  for (int i = 0; i < 3; ++i)
    if (e.msgNo[i] >= cU('0') && e.msgNo[i] <= cU('9')) msgno = msgno * 10 + (e.msgNo[i] - cU('0'));
  rscpHook_zor_dext(rc == RSCPEBUSY ? 8 : 10, area, msgno, 0, 2, e.p1, e.p1Len, e.p2, e.p2Len);
}

}  // namespace

// Looks for an exact match, so a mask of several codes finds nothing: 48, made of 16 and 32, gets
// the blank last row. A reference to a row comes back in every case.
const rscpeCodeRow &rscpeCodeOf(int rc) {
  for (const rscpeCodeRow &row : kCodes)
    if (row.rc == rc) return row;
  return kCodes[sizeof kCodes / sizeof kCodes[0] - 1];
}

const ZOR_UC *rscpeSourceName(ZOR_UC source) {
  for (const SourceRow &s : kSources)
    if (s.letter == source) return s.text;
  return cU("stranger");
}

// Gives null for 0 and for unknown codes, where rscpeCodeOf would give a row of blanks, so the
// caller has to test the result.
const ZOR_UC *rscpe_code_text(int rc) {
  const rscpeCodeRow &row = rscpeCodeOf(rc);
  return row.rc == 0 ? nullptr : row.text;
}

int rscpe__error(int rc, ZOR_UC source, int expected, const ZOR_UC *what, int location, int line,
                 const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1, int l1, const ZOR_UC *p2,
                 int l2) {
  // Taken before anything else, since the calls below may change errno; it is put back just before
  // the return, so recording an error does not disturb the caller's own check.
  int saved_errno = errno;
  int64_t seq = rscpe_callcnt.fetch_add(1, std::memory_order_relaxed) + 1;
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  rscpErr_t *rec = &mem->err;
  rscpErrEntry_t &e = rec->entry[NextIndex(mem)];

  e.source = source;
  // Filled only while it is 0, so a value stored earlier, for instance by
  // rscpeff__err_from_filesystem, is not replaced by whatever errno holds now.
  if (rec->sysErrno == 0) rec->sysErrno = saved_errno;
  if (h_ccc_init_nice.load(std::memory_order_relaxed) == 0) rscpGetInitFunc(rec->initFunc);

  // The record keeps a copy: the name is made in a buffer of this call.
  ZOR_UC buf9[9];
  const ZOR_UC *module = what != nullptr ? rscpeModuleName(what, buf9, false) : cU("?modul?");
  int mlen = 0;
  while (mlen < 8 && module[mlen] != 0) ++mlen;
  rscpFill(e.module, 8, module, mlen);
  e.location = location;
  e.line = line;
  e.rc = rc;
  e.seqNo = seq;

  int syslog = 0;
  if (source != cU('I')) {
    rscpFill(e.msgArea, 20, cU("TS"), 2);
    const rscpeCodeRow &row = rscpeCodeOf(rc);
    rscpFill(e.msgNo, 3, row.msgNo, 3);
    syslog = row.syslog;
  }

  rscpFill(e.key, 3, key, rscpLen(key));
  StoreParam(e.p1, &e.p1Len, p1, l1);
  StoreParam(e.p2, &e.p2Len, p2, l2);
  if (text == nullptr) text = cU("?text?");
  rscpFill(e.text, RSCPE_TEXT_LEN, text, rscpLen(text));

  // The SQL message and code belong to the record, not to one entry. They are kept while an entry
  // with source Q is present and emptied otherwise, so that an old database message does not
  // appear beside an unrelated error.
  if (!AnySource(*rec, cU('Q'), RSCPE_MAX_ENTRIES)) {
    rscpFill(rec->sqlMsg, 68, nullptr, 0);
    rec->sqlCode = 0;
  }
  // The slot may have held an earlier error, so its mark is reset before the reports below go
  // through the record.
  e.printed = 0;

  if (h_rstr_to_stderr.load(std::memory_order_relaxed) != 0) {
    rscpwes__write_err_stderr(cU("rscpe__error tracing:"), 21);
    rscpePrintToFile(rec, stderr);
  }
  // One common bit is enough: 32 against a mask of 48 is expected, 2048 against 48 is not. An rc
  // of 0 shares no bit with any mask, so even RSCP_EXPECT_ALL sends it down the fatal path.
  bool is_expected = (rc & expected) != 0;
  if (rscpHook_rstrcusr() != 0) UserTrace(e, rc, is_expected);

  if (syslog != 0) rscpep3_err_print3(rec);
  // The lambda only drops the user argument, which rscptf1 does not take.
  if (h_rscp_each_err_stderr.load(std::memory_order_relaxed) != 0)
    rscpep4_err_print4(
        rec, [](const ZOR_UC *l, int n, void *) { rscptf1(l, n); }, nullptr);
  rscpStackTraceFunc stack = rscpeStackTrace();
  if (h_rscp_each_err_trace.load(std::memory_order_relaxed) != 0 && stack != nullptr) {
    // The stack function writes to the trace file, so stderr is set as one when there is none yet.
    if (rscpgtf_get_trace_file() == nullptr) rscpstf_set_trace_file(stderr);
    stack(rscpgtf_get_trace_file());
  }

  // Fatal returns, so the caller gets rc back for unexpected errors too and must still act on it.
  if (!is_expected) Fatal(rec, e, rc);
  errno = saved_errno;
  return rc;
}

// Lets the next recording on this thread extend the chain, whichever layer makes it; without this
// call or a lower-layer entry it would start a new one.
void rscpeas__append_source() {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  if (mem->appendFlag == 0) mem->appendFlag = 1;
}

void rscpeff__err_from_filesystem(int err, const ZOR_UC *text, int len) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  FromEntry(mem, cU('F'));
  // Set without looking at the old value, unlike in rscpe__error, whose later test for 0 then
  // leaves a non-zero err in place.
  mem->err.sysErrno = err;
  if (len < 1) len = rscpLen(text);
  rscpFill(mem->err.fsText, 72, text, len);
}

// The entry itself gets only its source and sequence number; code and message go into fields the
// record has once, so a second SQL error in the same chain replaces the first one's details.
void rscpefq__err_from_sql(int sqlcode, const ZOR_UC *msg, int len) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  FromEntry(mem, cU('Q'));
  mem->err.sqlCode = sqlcode;
  // Only a negative length is measured here, so 0 stands for an empty message, while
  // rscpeff__err_from_filesystem measures its text for 0 as well.
  if (len < 0) len = rscpLen(msg);
  rscpFill(mem->err.sqlMsg, 68, msg, len);
  // Tabs and line ends become blanks so that the message stays on one line in reports.
  for (ZOR_UC &c : mem->err.sqlMsg)
    if (c == cU('\t') || c == cU('\n') || c == cU('\r')) c = cU(' ');
}

void rscpefs__err_from_rsql(int code) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  FromEntry(mem, cU('S'));
  mem->err.rsqlCode = code;
}

void rscpefn__err_from_ntab(int code) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  FromEntry(mem, cU('N'));
  mem->err.ntabCode = code;
}

// The first byte and the table name are read back by rscprti__rtab_info, so that call has to come
// before another RTAB error or a clearing on this thread. Both numbers are cut to one byte.
void rscpeft__err_from_rtab(int code, int b1, int b2, const ZOR_UC *table, const ZOR_UC *dbkey) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  FromEntry(mem, cU('T'));
  mem->err.rtabCode = code;
  mem->err.rtabBytes[0] = static_cast<ZOR_RAW>(b1);
  mem->err.rtabBytes[1] = static_cast<ZOR_RAW>(b2);
  rscpFill(mem->err.tabName, 30, table, rscpLen(table));
  rscpFill(mem->err.dbKey, 30, dbkey, rscpLen(dbkey));
}

void rscpcei_clear_error_info(rscpErr_t *rec) {
  if (rec == nullptr) return;
  // count can be larger than the number of slots, because NextIndex goes on counting after the
  // last one is taken, so it is capped before it serves as a loop limit. Slots beyond count are
  // not touched.
  int n = rec->count < RSCPE_MAX_ENTRIES ? rec->count : RSCPE_MAX_ENTRIES;
  for (int i = 0; i < n; ++i) {
    rscpErrEntry_t &e = rec->entry[i];
    e.source = cU(' ');
    e.rc = 0;
    rscpFill(e.module, 8, nullptr, 0);
    e.location = 0;
    e.line = 0;
    rscpFill(e.msgArea, 20, nullptr, 0);
    rscpFill(e.msgNo, 3, nullptr, 0);
    rscpFill(e.key, 3, nullptr, 0);
    rscpFill(e.p1, RSCPE_PARAM_LEN, nullptr, 0);
    e.p1Len = 0;
    rscpFill(e.p2, RSCPE_PARAM_LEN, nullptr, 0);
    e.p2Len = 0;
    rscpFill(e.text, RSCPE_TEXT_LEN, nullptr, 0);
    e.printed = 0;
    e.seqNo = 0;
  }
  rec->sysErrno = 0;
  rscpFill(rec->reserved, 12, nullptr, 0);
  rec->rtabCode = rec->ntabCode = rec->rsqlCode = rec->sqlCode = 0;
  rscpFill(rec->sqlMsg, 68, nullptr, 0);
  rec->rtabBytes[0] = rec->rtabBytes[1] = 0;
  rscpFill(rec->tabName, 30, nullptr, 0);
  rscpFill(rec->dbKey, 30, nullptr, 0);
  rscpFill(rec->fsText, 72, nullptr, 0);
  rscpFill(rec->initFunc, 30, nullptr, 0);
  // Reset last, as the loop above still needed it. The append flag lies outside the record and
  // keeps its state.
  rec->count = 0;
}

void rscpce_clear_error() { rscpcei_clear_error_info(&rscpgtm__get_thread_mem()->err); }

void rscproe__remember_old_error(const rscpErr_t *saved) {
  // Overwrites the whole record of this thread, so errors recorded since the copy was saved are
  // lost; null changes nothing.
  if (saved != nullptr) rscpgtm__get_thread_mem()->err = *saved;
}

// Hands out the live record, not a copy: the next recording on this thread changes it. To keep an
// error, copy the structure and give it back through rscproe__remember_old_error.
rscpErr_t *rscple_last_error() { return &rscpgtm__get_thread_mem()->err; }

namespace {

// The last entry, or null when the chain is empty.
const rscpErrEntry_t *Last(const rscpErr_t *rec) {
  if (rec == nullptr || rec->count <= 0) return nullptr;
  // A count of 3 gives slot 2. A count beyond the slots gives the last one, which NextIndex
  // overwrites with each further entry, so it holds the newest error.
  int i = rec->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : rec->count - 1;
  return &rec->entry[i];
}

// Copies a field without its trailing blanks, cut to size.
int CopyTrimmed(ZOR_UC *buf, int size, const ZOR_UC *field, int width) {
  // Returns the number of characters copied and writes no terminator: a text of five letters
  // padded with blanks gives 5, or 3 when size is 3. A null buffer or a negative size gives 0.
  int n = rscpTrim(field, width);
  if (n > size) n = size;
  if (n < 0 || buf == nullptr) return 0;
  for (int i = 0; i < n; ++i) buf[i] = field[i];
  return n;
}

}  // namespace

int rscpeStartingErrorCode(const rscpErr_t *rec) {
  return rec == nullptr ? RSCPEINVAL : rec->entry[0].rc;
}

int rscpeFinalErrorCode(const rscpErr_t *rec) {
  // A missing record counts as an invalid argument, while an existing record with an empty chain
  // gives 0.
  if (rec == nullptr) return RSCPEINVAL;
  const rscpErrEntry_t *e = Last(rec);
  return e == nullptr ? 0 : e->rc;
}

int rscpeFinalErrorText(const rscpErr_t *rec, ZOR_UC *buf, int size) {
  const rscpErrEntry_t *e = Last(rec);
  return e == nullptr ? 0 : CopyTrimmed(buf, size, e->text, RSCPE_TEXT_LEN);
}

int rscpeFinalErrorTextU8(const rscpErr_t *rec, char *buf, int size) {
  const rscpErrEntry_t *e = Last(rec);
  if (e == nullptr || buf == nullptr) return 0;
  int n = rscpTrim(e->text, RSCPE_TEXT_LEN);
  if (n > size) n = size;
  if (n <= 0) return 0;
  // Each character becomes one byte, with # for what has no 7-bit form, so the n cut to size
  // serves as both the character count and the byte count.
  UcnToA7nSubst(buf, e->text, n, '#');
  return n;
}

int rscpeFinalErrorParams(const rscpErr_t *rec, ZOR_UC *b1, int *l1, int s1, ZOR_UC *b2, int *l2,
                          int s2) {
  const rscpErrEntry_t *e = Last(rec);
  // The stored length is used as the width, so only the part that was really passed in is read;
  // blanks at its end are trimmed too. Both lengths are set even when there is no entry.
  int n1 = e == nullptr ? 0 : CopyTrimmed(b1, s1, e->p1, e->p1Len);
  int n2 = e == nullptr ? 0 : CopyTrimmed(b2, s2, e->p2, e->p2Len);
  if (l1 != nullptr) *l1 = n1;
  if (l2 != nullptr) *l2 = n2;
  return n1 + n2;
}

int rscpeFinalErrorProc(const rscpErr_t *rec, ZOR_UC *buf, int size, int *location) {
  const rscpErrEntry_t *e = Last(rec);
  if (location != nullptr) *location = e == nullptr ? 0 : e->location;
  return e == nullptr ? 0 : CopyTrimmed(buf, size, e->module, 8);
}

int rscpeFinalSqlCode(const rscpErr_t *rec) { return rec == nullptr ? 0 : rec->sqlCode; }

int rscpeFinalSqlMsg(const rscpErr_t *rec, ZOR_UC *buf, int size) {
  return rec == nullptr ? 0 : CopyTrimmed(buf, size, rec->sqlMsg, 68);
}

namespace {
// The texts of rscprti__rtab_info and rscpr2s__returncode_to_string: the
// calling thread's until its next call of the same, readable after the
// thread ended until a later thread takes the slot. Without a slot the
// text is empty, of length 0.
struct TableInfoText {
  ZOR_UC text[340];
};
ZorLasting<ZorResultStore<TableInfoText>> gTableInfoText;
struct ReturnCodeText {
  ZOR_UC text[20];
};
ZorLasting<ZorResultStore<ReturnCodeText>> gReturnCodeText;

int NoText(const ZOR_UC **text, int *len) {
  if (text != nullptr) *text = cU("");
  if (len != nullptr) *len = 0;
  return 0;
}
}  // namespace

int rscprti__rtab_info(long rc, const ZOR_UC *name, const ZOR_UC **text, int *len) {
  TableInfoText *mine = gTableInfoText.value.MineOrNull();
  if (mine == nullptr) return NoText(text, len);
  ZOR_UC *buf = mine->text;
  const rscpErr_t &rec = rscpgtm__get_thread_mem()->err;
  // The table name has no terminator, so the precision of 30 ends it at its field width. A name X,
  // first byte 2 and rc 4 give "X&2&4&", then the table name and a closing "&".
  int n = snprintf_sUc(buf, std::size(mine->text), cU("%s&%d&%ld&%.*s&"),
                       name != nullptr ? name : cU(""), static_cast<int>(rec.rtabBytes[0]), rc, 30,
                       rec.tabName);
  // The result can be the length the full text would have needed, so it is cut to what the buffer
  // holds without its terminator, 339 characters.
  if (n >= static_cast<int>(std::size(mine->text))) n = static_cast<int>(std::size(mine->text)) - 1;
  if (text != nullptr) *text = buf;
  if (len != nullptr) *len = n;
  return n;
}

int rscpr2s__returncode_to_string(long rc, const ZOR_UC **text, int *len) {
  ReturnCodeText *mine = gReturnCodeText.value.MineOrNull();
  if (mine == nullptr) return NoText(text, len);
  ZOR_UC *buf = mine->text;
  // Right-aligned to at least five places: 16 becomes three blanks and "16", with length 5.
  int n = snprintf_sUc(buf, std::size(mine->text), cU("%5ld"), rc);
  if (text != nullptr) *text = buf;
  if (len != nullptr) *len = n;
  return n;
}
