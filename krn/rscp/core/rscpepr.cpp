// Reports of the converter error record: the boxed and the short report,
// the short list and the syslog print.
#include <cstdarg>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "include/zoruc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"

namespace {

// Turns a converter error record into text lines for a caller's line function, or into system-log
// messages through the hooks. The line-based prints format through an Out, and the style setting
// picks the boxed or the short layout. The full reports label the entry with the highest index as
// the origin and the lower ones as propagation. SQL, file-system and table details sit once in the
// record, not in its entries. Only the system-log print changes the record: it marks entries so
// that a second call skips them.
constexpr int kLine = 100;  // every report line is formatted into this much

// Formats one line (cut to the buffer by the bounded formatter) and hands it
// to the line function.
struct Out {
  rscpLineFunc fn;
  void *user;
  ZOR_UC_PRINTF(2, 3) void operator()(const ZOR_UC *format, ...) const {
    ZOR_UC buf[kLine];
    va_list args;
    va_start(args, format);
    vsnprintf_sUc(buf, kLine, format, args);
    va_end(args);
    // The receiver gets a pointer into this call's stack buffer, so a line function that wants to
    // keep the text has to copy it before returning.
    fn(buf, rscpLen(buf), user);
  }
};

// A fixed field as a terminated text of its full width.
template <int N>
struct Field {
  ZOR_UC s[N + 1];
  // By default N characters are taken from f, so f must be at least that wide. When a Field is a
  // temporary in an out call, s stays valid until that call has returned.
  Field(const ZOR_UC *f, int width = N) {
    rscpFill(s, N, f, width);
    s[N] = 0;
  }
};

// An empty record gives -1, so loops from 0 to last do nothing, and a count beyond the array is
// held to its last element. The reports rely on this before they index entry.
int LastIndex(const rscpErr_t *rec) {
  int last = rec->count - 1;
  return last > RSCPE_MAX_ENTRIES - 1 ? RSCPE_MAX_ENTRIES - 1 : last;
}

bool AnyUpTo(const rscpErr_t *rec, int last, ZOR_UC source) {
  for (int i = 0; i <= last; ++i)
    if (rec->entry[i].source == source) return true;
  return false;
}

// strerror text (first 90 characters), or one blank below 1.
struct ErrnoText {
  ZOR_UC s[91];
  explicit ErrnoText(int err) {
    if (err < 1) {
      s[0] = cU(' ');
      s[1] = 0;
    } else {
      strncpy_sUc(s, std::size(s), SysToUc(strerror(err)).c_str(), 90);
    }
  }
};

// A parameter as shown: one blank with a blank label for length 0.
struct Shown {
  const ZOR_UC *label;
  const ZOR_UC *text;
  int width;
};
// The text is used in place and not taken as terminated: callers print it with width as field
// width and precision. Length 0 still yields width 1, so a row with empty parameters keeps its
// columns.
Shown ShowParam(const ZOR_UC *p, int len, const ZOR_UC *label) {
  if (len == 0) return {cU("   "), cU(" "), 1};
  return {label, p, len > RSCPE_PARAM_LEN ? RSCPE_PARAM_LEN : len};
}

void BoxedKeyLines(const Out &out, const rscpErrEntry_t &e) {
  Shown a = ShowParam(e.p1, e.p1Len, cU("p3:"));
  Shown b = ShowParam(e.p2, e.p2Len, cU("p4:"));
  Field<3> key(e.key);
  // A box line is 72 characters: the fixed parts take 25, which leaves 47 for both texts and the
  // padding. Widths 30 and 10 share one line with pad 7; 30 and 20 make 50, more than 46, and go
  // to two lines.
  if (a.width + b.width <= 46) {
    int pad = 47 - a.width - b.width;
    out(cU("| TSL01: %-3.3s  %-3s %-*.*s  %-3s %-*.*s%-*.*s|"), key.s, a.label, a.width, a.width,
        a.text, b.label, b.width, b.width, b.text, pad, pad, cU(""));
    return;
  }
  // On a line of its own a parameter has 53 columns. Width 30 is padded with 23 blanks; from 53 on
  // the text is cut to its first 53 characters, which keeps the right border in place.
  if (a.width <= 52)
    out(cU("| TSL01: %-3.3s  %-3s %-*.*s%-*.*s|"), key.s, a.label, a.width, a.width, a.text,
        53 - a.width, 53 - a.width, cU(""));
  else
    out(cU("| TSL01: %-3.3s  %-3s %.53s|"), key.s, a.label, Field<64>(a.text, a.width).s);
  if (b.width <= 52)
    out(cU("|             %-3s %-*.*s%-*.*s|"), b.label, b.width, b.width, b.text, 53 - b.width,
        53 - b.width, cU(""));
  else
    out(cU("|             %-3s %.53s|"), b.label, Field<64>(b.text, b.width).s);
}

void ShortKeyLine(const Out &out, const rscpErrEntry_t &e) {
  Shown a = ShowParam(e.p1, e.p1Len, cU("p3:"));
  Shown b = ShowParam(e.p2, e.p2Len, cU("p4:"));
  out(cU("TSL01: %-3.3s  %-3s %-*.*s  %-3s %-*.*s"), Field<3>(e.key).s, a.label, a.width, a.width,
      a.text, b.label, b.width, b.width, b.text);
}

const ZOR_UC kSep[] =
    cU("|----------------------------------------------------------------------|");
const ZOR_UC kDashes[] = cU("----------------------------------------");

void BoxedHeading(const Out &out, const rscpErrEntry_t &e, bool last, bool w_no, bool w_me) {
  long n = static_cast<long>(e.seqNo);
  if (!w_me && e.source == cU('C')) {
    if (w_no) out(cU("|                                                 %20ld |"), n);
    return;
  }
  const ZOR_UC *s = rscpeSourceName(e.source);
  // The number shares the heading line while it fits the 8 columns of %8ld. 99999999 still does;
  // 100000000 would push the border out, so it gets a line of its own below.
  if (w_no && n <= 99999999) {
    if (last)
      out(cU("| Error from: %47.47s %8ld |"), s, n);
    else
      out(cU("| Error propagation from: %35.35s %8ld |"), s, n);
    return;
  }
  if (last)
    out(cU("| Error from: %47.47s          |"), s);
  else
    out(cU("| Error propagation from: %35.35s          |"), s);
  if (w_no) out(cU("|                                                 %20ld |"), n);
}

void BoxedBody(const Out &out, const rscpErr_t *rec, const rscpErrEntry_t &e) {
  switch (e.source) {
    case cU('C'):
    case cU('E'):
    case cU('P'):
    case cU('I'):
    case cU('O'): {
      bool coded = e.source == cU('C') || e.source == cU('E') || e.source == cU('P');
      out(cU("| code:%5d  %-51.51s      |"), e.rc, coded ? rscpeCodeOf(e.rc).text : cU(" "));
      out(cU("| %-68.68s |"), Field<RSCPE_TEXT_LEN>(e.text).s);
      out(cU("| module: %-8.8s no:%5d line:%6d                    T100: %-2.2s%-3.3s |"),
          Field<8>(e.module).s, e.location, e.line, Field<2>(e.msgArea).s, Field<3>(e.msgNo).s);
      BoxedKeyLines(out, e);
      break;
    }
    // From here on the values come from the record, not from the entry, so two entries with the
    // same one of these sources would show identical details.
    case cU('F'):
      out(cU("| %-68.68s |"), Field<72>(rec->fsText).s);
      out(cU("| errno%6d  %-55.55s |"), rec->sysErrno, ErrnoText(rec->sysErrno).s);
      break;
    case cU('N'):
      out(cU("| NTAB error  %6d                                                   |"),
          rec->ntabCode);
      break;
    case cU('S'):
      out(cU("| RSQL error  %6d                                                   |"),
          rec->rsqlCode);
      break;
    case cU('Q'):
      out(cU("| SQL error  %6d                                                    |"),
          rec->sqlCode);
      out(cU("| %-68.68s |"), Field<68>(rec->sqlMsg).s);
      break;
    case cU('T'):
      out(cU("| RTAB error  %6d                                                   |"),
          rec->rtabCode);
      out(cU("| table       %-*.*s %-*.*s|"), 30, 30, Field<30>(rec->tabName).s, 26, 26, cU(""));
      out(cU("| db key      %-30.30s                           |"), Field<30>(rec->dbKey).s);
      break;
    default: break;
  }
}

void Boxed(const Out &out, const rscpErr_t *rec) {
  bool w_no = h_rscpo_err_pri_w_no.load() != 0;
  bool w_me = h_rscpo_err_pri_w_me.load() != 0;
  int last = LastIndex(rec);
  out(cU(".------------------------------============----------------------------."));
  out(cU("|                              RSCP - Error                            |"));
  // Highest index first: the origin opens the box and the propagation follows down to entry 0. The
  // short report walks the other way.
  for (int i = last; i >= 0; --i) {
    if (i != last) out(kSep);
    BoxedHeading(out, rec->entry[i], i == last, w_no, w_me);
    BoxedBody(out, rec, rec->entry[i]);
  }
  // The record can carry an SQL code although no entry has source Q; it is then shown here with a
  // caveat. Otherwise the Q entry's body has already printed it. The errno block below does the
  // same with source F.
  if (rec->sqlCode != 0 && !AnyUpTo(rec, last, cU('Q'))) {
    out(kSep);
    out(cU("| Some SQL information, which may or may not belong to this error:     |"));
    out(cU("| SQL error code  %6d                                               |"), rec->sqlCode);
    out(cU("| %-68.68s |"), Field<68>(rec->sqlMsg).s);
  }
  if (rec->sysErrno != 0 && !AnyUpTo(rec, last, cU('F'))) {
    out(kSep);
    out(cU("| Some OS information, which may or may not belong to this error:      |"));
    out(cU("| errno%6d  %-55.55s |"), rec->sysErrno, ErrnoText(rec->sysErrno).s);
  }
  if (!rscpBlank(rec->initFunc, 30)) {
    out(kSep);
    out(cU("| Impromptu CCC initialization by %-30.30s       |"), Field<30>(rec->initFunc).s);
  }
  out(cU("`----------------------------------------------------------------------'"));
}

void ShortEntry(const Out &out, const rscpErr_t *rec, const rscpErrEntry_t &e, bool last, bool w_no,
                bool w_me) {
  if (w_no) {
    ZOR_UC head[kLine];
    snprintf_sUc(head, kLine, cU("------------------ %20ld-"), static_cast<long>(e.seqNo));
    // Turns the padding of %20ld into dashes, so the separator reads as one rule: number 1234 has
    // 16 blanks before it, which join the leading dashes.
    for (ZOR_UC *c = head; *c != 0; ++c)
      if (*c == cU(' ')) *c = cU('-');
    out(cU("%s"), head);
  } else {
    out(kDashes);
  }
  if (w_me || e.source != cU('C'))
    out(last ? cU("from: %s") : cU("propagated from: %s"), rscpeSourceName(e.source));
  Field<RSCPE_TEXT_LEN> text(e.text);
  switch (e.source) {
    case cU('C'):
    case cU('E'):
    case cU('P'):
      out(cU("code:%5d  %-13.13s"), e.rc, rscpeCodeOf(e.rc).text);
      out(cU("%-.*s"), RSCPE_TEXT_LEN, text.s);
      out(cU("module: %-8.8s location:%5d line:%6d"), Field<8>(e.module).s, e.location, e.line);
      ShortKeyLine(out, e);
      break;
    case cU('I'):
    case cU('O'):
      out(cU("code: %d"), e.rc);
      out(cU("%-80.80s"), text.s);
      out(cU("module: %-8.8s location:%5d line:%6d"), Field<8>(e.module).s, e.location, e.line);
      ShortKeyLine(out, e);
      break;
    case cU('F'):
      out(cU("%-72.72s"), Field<72>(rec->fsText).s);
      out(cU("errno: %d  %s"), rec->sysErrno, ErrnoText(rec->sysErrno).s);
      break;
    case cU('N'): out(cU("NTAB error  %6d"), rec->ntabCode); break;
    case cU('S'): out(cU("RSQL error  %6d"), rec->rsqlCode); break;
    case cU('Q'):
      out(cU("SQL error  %6d"), rec->sqlCode);
      out(cU("%-68.68s"), Field<68>(rec->sqlMsg).s);
      break;
    case cU('T'):
      out(cU("RTAB error  %6d"), rec->rtabCode);
      out(cU("table %-*.*s"), 30, 30, Field<30>(rec->tabName).s);
      out(cU("db key %-30.30s"), Field<30>(rec->dbKey).s);
      break;
    default: break;
  }
}

void Short(const Out &out, const rscpErr_t *rec) {
  bool w_no = h_rscpo_err_pri_w_no.load() != 0;
  bool w_me = h_rscpo_err_pri_w_me.load() != 0;
  int last = LastIndex(rec);
  if (!rscpBlank(rec->initFunc, 30)) {
    out(kDashes);
    out(cU("Impromptu CCC initialization by %-.30s"), Field<30>(rec->initFunc).s);
  }
  if (rec->sysErrno != 0 && !AnyUpTo(rec, last, cU('F'))) {
    out(kDashes);
    out(cU("from: OS: (maybe not related) errno: %d  %s"), rec->sysErrno,
        ErrnoText(rec->sysErrno).s);
  }
  if (rec->sqlCode != 0 && !AnyUpTo(rec, last, cU('Q'))) {
    out(kDashes);
    out(cU("from DB: (maybe not related) SQL error code  %6d  %-68.68s"), rec->sqlCode,
        Field<68>(rec->sqlMsg).s);
  }
  for (int i = 0; i <= last; ++i) ShortEntry(out, rec, rec->entry[i], i == last, w_no, w_me);
  out(cU("---------------------------------------."));
}

}  // namespace

void rscpep4_err_print4(const rscpErr_t *rec, rscpLineFunc line, void *user) {
  if (rec == nullptr || line == nullptr) return;
  Out out{line, user};
  if (h_rscpo_err_pri_style.load() == RSCPE_STYLE_SHORT)
    Short(out, rec);
  else
    Boxed(out, rec);
}

// Adapts a line function without a user argument to the form that has one: the function pointer
// itself travels as the user pointer and is cast back here to the type it had.
void rscpep2_line_using_proc_wrapper(const ZOR_UC *line, int len, void *proc) {
  reinterpret_cast<rscpLineProc>(proc)(line, len);
}

void rscpep2_err_print2(const rscpErr_t *rec, rscpLineProc line) {
  rscpep4_err_print4(rec, rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(line));
}

void rscpep4s_err_print4_short(const rscpErr_t *rec, rscpLineFunc line, void *user) {
  if (rec == nullptr || line == nullptr) return;
  Out out{line, user};
  int n = rec->count < RSCPE_MAX_ENTRIES ? rec->count : RSCPE_MAX_ENTRIES;
  bool short_style = h_rscpo_err_pri_style.load() == RSCPE_STYLE_SHORT;
  for (int k = 0; k < n; ++k) {
    // Short style starts at the highest index, the box style at 0, which in both cases is the
    // reverse of the order in the full report.
    const rscpErrEntry_t &e = rec->entry[short_style ? n - 1 - k : k];
    out(cU("%-.*s"), RSCPE_TEXT_LEN, Field<RSCPE_TEXT_LEN>(e.text).s);
    // An empty parameter gets no line at all. The precision is the stored length, and the
    // terminator set by Field stops the output at RSCPE_PARAM_LEN should that length be larger.
    if (e.p1Len != 0) out(cU("%-.*s"), e.p1Len, Field<RSCPE_PARAM_LEN>(e.p1).s);
    if (e.p2Len != 0) out(cU("%-.*s"), e.p2Len, Field<RSCPE_PARAM_LEN>(e.p2).s);
    out(short_style ? cU("  at %-*.*s location=%d line=%d") : cU("  at %-*.*s locat=%d line=%d"), 8,
        8, Field<8>(e.module).s, e.location, e.line);
  }
}

void rscpep2s_err_print2_short(const rscpErr_t *rec, rscpLineProc line) {
  rscpep4s_err_print4_short(rec, rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(line));
}

void rscpep3_err_print3(rscpErr_t *rec) {
  if (rec == nullptr) return;
  int n = rec->count < RSCPE_MAX_ENTRIES ? rec->count : RSCPE_MAX_ENTRIES;
  for (int i = 0; i < n; ++i) {
    rscpErrEntry_t &e = rec->entry[i];
    if (e.printed != 0) continue;
    switch (e.source) {
      case cU('C'):
      case cU('E'):
      case cU('I'):
      case cU('O'):
      case cU('P'): {
        // 53 characters of both parameters, the module and a 3-digit place.
        ZOR_UC block[65];
        // p1 comes first and p2 gets what is left of the 53, with no separator. Lengths 40 and 20
        // give 40 and 13; lengths 10 and 5 leave 38 for the third fill. Module and place thus keep
        // their offsets 53 and 61.
        int used = e.p1Len > 53 ? 53 : e.p1Len;
        rscpFill(block, used, e.p1, used);
        int more = e.p2Len < 53 - used ? e.p2Len : 53 - used;
        rscpFill(block + used, more, e.p2, more);
        rscpFill(block + used + more, 53 - used - more, nullptr, 0);
        rscpFill(block + 53, 8, e.module, 8);
        ZOR_UC place[16];
        snprintf_sUc(place, std::size(place), cU("%*d"), 3, e.location);
        rscpFill(block + 61, 3, place, 3);
        block[64] = 0;
        rscpHook_rslgwri2('k', Field<3>(e.key).s, block);
        break;
      }
      case cU('T'):
        // If the first 3 characters of the key are blank, nothing is logged. The hook's text is
        // not terminated, hence the trimmed length; p is local, so the hook must not keep its
        // address.
        if (!rscpBlank(rec->dbKey, 3)) {
          rscpSlogParam p{rscpTrim(rec->dbKey, 30), rec->dbKey};
          rscpHook_rslgwparams(1, &p);
        }
        break;
      case cU('F'):
        if (rec->fsText[0] != cU(' ')) rscpHook_rslgw1param(rec->fsText, rscpTrim(rec->fsText, 72));
        break;
      default: break;
    }
    // Set for every source, also those that write nothing above, such as N, S and Q. A repeated
    // call then logs just the entries whose mark is still 0.
    e.printed = 1;
  }
}
