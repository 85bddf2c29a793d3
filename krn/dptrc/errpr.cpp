// Printing the error information: the printable text (ErrPr), the framed
// block in a trace (ErrTrace) and the dump of a refused block.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zoruc.h"
#include "krn/dptrc/pr.h"

namespace {

constexpr int kWrap = 62;                  // characters of a value per line
constexpr int kTraceBuf = 500;             // one wrapped field of ErrTrace
constexpr const ZOR_UC kTr[] = cU("*  ");  // prefix of ErrTrace lines
constexpr const ZOR_UC kStars[] =
    cU("*****************************************************************************\n");
static_assert(std::size(kStars) == 79, "77 stars, newline and NUL");

// Appends to a bounded output; the output stays terminated.
struct Out {
  ZOR_UC *buf;
  size_t size;
  size_t len;
  void Add(const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(2, 3) {
    if (size == 0 || len + 1 >= size) return;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintfUc(buf + len, size - len, fmt, args);
    va_end(args);
    if (n < 0) return;
    len += static_cast<size_t>(n);
    if (len >= size) len = size - 1;
  }
};

// Splits a value into lines: at newlines first, then every value line
// longer than 62 characters at the last blank before position 62 (a blank
// at position 62 itself breaks there), or hard after 62 characters. The
// blank at a break is dropped. emit(text, length, first line of the value).
template <class Emit>
void Wrap(const ZOR_UC *value, Emit emit) {
  bool first = true;
  const ZOR_UC *p = value ? value : cU("");
  for (;;) {
    const ZOR_UC *nl = strchrUc(p, '\n');
    size_t n = nl ? static_cast<size_t>(nl - p) : strlenUc(p);
    if (n == 0) {
      if (nl != nullptr) {  // an empty line counts only before a newline
        emit(p, 0, first);
        first = false;
      }
    } else {
      const ZOR_UC *s = p;
      while (n > static_cast<size_t>(kWrap)) {
        size_t cut = kWrap, skip = 0;
        if (s[kWrap] == ' ') {
          skip = 1;
        } else {
          for (size_t k = kWrap - 1; k >= 1; --k)
            if (s[k] == ' ') {
              cut = k;
              skip = 1;
              break;
            }
        }
        emit(s, cut, first);
        first = false;
        s += cut + skip;
        n -= cut + skip;
      }
      if (n > 0) {
        emit(s, n, first);
        first = false;
      }
    }
    if (nl == nullptr) break;
    p = nl + 1;
  }
}

// The printable form: each field after a newline. A wrapped field is
// written as ErrITrace writes it, each of its lines ending in a newline, so
// that the next field's newline leaves an empty line after it.
void PrField(Out &o, const ZOR_UC *label, const ZOR_UC *value, bool wrap) {
  if (!wrap) {
    o.Add(cU("\n%-12.12s%s"), label, value);
    return;
  }
  if (o.len + 1 >= o.size) return;
  ErrITrace(cU("\n"), label, value, o.buf + o.len, static_cast<int>(o.size - o.len));
  o.len += strlenUc(o.buf + o.len);
}

// Writes one piece of ErrTrace under the trace lock while tracing is on.
void TrPiece(FILE *hdl, bool stamp, const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(3, 4);
void TrPiece(FILE *hdl, bool stamp, const ZOR_UC *fmt, ...) {
  if (ct_level < 1) return;
  va_list args;
  va_start(args, fmt);
  {
    DpTrcEntry entry;
    if (stamp)
      DpTrcNoThrVar(hdl, fmt, args);
    else
      DpTrcNoTiNoThrVar(hdl, fmt, args);
  }
  va_end(args);
}

void TrWrapped(FILE *hdl, const ZOR_UC *label, const ZOR_UC *value) {
  ZOR_UC buf[kTraceBuf];
  ErrITrace(kTr, label, value, buf, std::size(buf));
  TrPiece(hdl, false, cU("%s"), buf);
}

void TrLine(FILE *hdl, const ZOR_UC *label, const ZOR_UC *value) {
  if (value[0] != '\0') TrPiece(hdl, false, cU("%s%-12.12s%s\n"), kTr, label, value);
}

const ZOR_UC *IPr(ZOR_UC language) {
  const ZOR_UC *comp, *ver, *mod, *line, *text, *rc, *det, *sys, *eno, *loc, *time, *rel, *etext,
      *cnt;
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr || rec->infoLen == 0 || rec->text == nullptr) return cU("");
  if (ErrIGet(language, &comp, &ver, &mod, &line, &text, &rc, &det, &sys, &eno, &loc, &time, &rel,
              &etext, &cnt, nullptr, nullptr, nullptr, nullptr) != ERR_OK)
    return cU("");
  Out o{rec->text, ERR_TEXT_SIZE, 0};
  rec->text[0] = '\0';
  if (loc[0]) PrField(o, cU("LOCATION"), loc, true);
  if (text[0]) PrField(o, cU("ERROR"), text, true);
  PrField(o, cU("TIME"), time, false);
  const struct {
    const ZOR_UC *label;
    const ZOR_UC *value;
  } rest[] = {{cU("RELEASE"), rel},     {cU("COMPONENT"), comp},  {cU("VERSION"), ver},
              {cU("RC"), rc},           {cU("MODULE"), mod},      {cU("LINE"), line},
              {cU("DETAIL"), det},      {cU("SYSTEM CALL"), sys}, {cU("ERRNO"), eno},
              {cU("ERRNO TEXT"), etext}};
  for (const auto &f : rest)
    if (f.value[0]) PrField(o, f.label, f.value, true);
  if (cnt[0]) PrField(o, cU("COUNTER"), cnt, false);
  o.Add(cU("\n"));
  return rec->text;
}

}  // namespace

int ErrITrace(const ZOR_UC *prefix, const ZOR_UC *label, const ZOR_UC *value, ZOR_UC *output,
              int size) {
  if (output == nullptr || size <= 0) return ERR_OK;
  Out o{output, static_cast<size_t>(size), 0};
  output[0] = '\0';
  const ZOR_UC *pre = prefix ? prefix : cU("");
  const ZOR_UC *later = pre[0] == '\n' ? pre + 1 : pre;
  Wrap(value, [&](const ZOR_UC *s, size_t n, bool first) {
    if (first)
      o.Add(cU("%s%-12.12s%.*s\n"), pre, label ? label : cU(""), static_cast<int>(n), s);
    else
      o.Add(cU("%s            %.*s\n"), later, static_cast<int>(n), s);
  });
  return ERR_OK;
}

const ZOR_UC *ErrPr() { return IPr(' '); }
const ZOR_UC *ErrPrL(ZOR_UC language) { return IPr(language); }

int ErrTrace(FILE *handle) {
  if (handle == tf && ct_level == 0) return ERR_OK;
  if (!ErrIsAInfo()) {
    DPTRCERR(tf, cU("ErrTrace: no error info available\n"));
    return ERR_ENOINFO;
  }
  const ZOR_UC *comp, *ver, *mod, *line, *text, *rc, *det, *sys, *eno, *loc, *time, *rel, *etext,
      *cnt;
  int r = ErrIGet(' ', &comp, &ver, &mod, &line, &text, &rc, &det, &sys, &eno, &loc, &time, &rel,
                  &etext, &cnt, nullptr, nullptr, nullptr, nullptr);
  if (r != ERR_OK) return r;
  TrPiece(handle, true, cU("\n"));
  TrPiece(handle, false, cU("%s"), kStars);
  TrPiece(handle, false, cU("*\n"));
  if (loc[0]) TrWrapped(handle, cU("LOCATION"), loc);
  if (text[0]) TrWrapped(handle, cU("ERROR"), text);
  TrPiece(handle, false, cU("*\n"));
  TrPiece(handle, false, cU("%s%-12.12s%s\n"), kTr, cU("TIME"), time);
  TrLine(handle, cU("RELEASE"), rel);
  TrLine(handle, cU("COMPONENT"), comp);
  TrLine(handle, cU("VERSION"), ver);
  TrLine(handle, cU("RC"), rc);
  TrLine(handle, cU("MODULE"), mod);
  TrLine(handle, cU("LINE"), line);
  if (det[0]) TrWrapped(handle, cU("DETAIL"), det);
  TrLine(handle, cU("SYSTEM CALL"), sys);
  TrLine(handle, cU("ERRNO"), eno);
  if (etext[0]) TrWrapped(handle, cU("ERRNO TEXT"), etext);
  TrLine(handle, cU("COUNTER"), cnt);
  TrPiece(handle, false, cU("*\n"));
  TrPiece(handle, false, cU("%s"), kStars);
  TrPiece(handle, false, cU("\n"));
  return ERR_OK;
}

int ErrPrBadInfo(const void *data, int length, const ZOR_UC *title) {
  // Dumps go out whatever ct_level says, so the level need not be raised
  // for the dump (which would race with every reader of ct_level); the
  // block is only shown while tracing is on at all.
  if (ct_level == 0) return ERR_OK;
  DpTrcEntry entry;
  DpTrcNoTi(tf, cU("\n"));
  if (CTrcCompLev(tf) > 1) PrBinAll(tf, title ? title : cU(""), data, length, PR_CONV_NONE);
  DpTrcNoTi(tf, cU("\n"));
  return ERR_OK;
}
