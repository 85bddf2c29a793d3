// Error information: the per-thread record and its writers (ErrSet,
// ErrSetSys, ErrReplace, ErrClear) with the small utilities of the module.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zorresult.h"
#include "zoruc.h"

namespace {

// Builds each error record as a run of NUL-terminated strings, laid end to end in the calling
// thread's area, and edits it in place. ErrSet and ErrSetSys hand their argument lists to
// SetCommon, which strips message keys, formats texts and argument lists, and passes plain strings
// to ErrISetSys, the writer of a whole record. ErrReplace instead finds a field by counting NULs
// and shifts the fields behind it. All of them share the record from ErrIRecord, where an infoLen
// of 0 means no error information. Location text and message-key length must be set beforehand to
// affect a record.
constexpr const ZOR_UC kEye[] = cU("*ERR*");
constexpr const ZOR_UC kRelease[] = cU("721");
constexpr const ZOR_UC kSep[] = cU("::::");
// Length of kSep without its NUL. FormatPair copies and compares exactly this many characters, so
// the two constants must change together.
constexpr unsigned kSepLen = 4;
constexpr unsigned kFmtBuf = 2000;    // formatting area of ErrSet
constexpr unsigned kSysFmtBuf = 500;  // formatting area of ErrSetSys
constexpr unsigned kFieldBuf = 500;   // one formatted field (ErrReplace, ...)

// Labels of the fields as the too-large trace shows them.
struct Label {
  const ZOR_UC *name;
  int field;
};

// `dst` must hold kFieldBuf characters: at most 499 are copied and the NUL takes the last place. A
// null source gives an empty string.
void Copy499(ZOR_UC *dst, const ZOR_UC *src) {
  if (src == nullptr) src = cU("");
  size_t n = strnlenUc(src, kFieldBuf - 1);
  memcpyUc(dst, src, n);
  dst[n] = '\0';
}

// Formats text and detail formats over one argument list. The arguments of
// the detail follow those of the text, and C offers no way to skip a
// va_list past them without knowing their types. So the pair is formatted
// as "text::::detail" in one go, and the split point is the length of the
// text formatted alone: a "::::" inside an argument cannot move the split.
// `out1` receives the text part, `out2` the detail part, each cut to
// bufSize-1 characters; a text that fills the whole area leaves the detail
// empty.
void FormatPair(const ZOR_UC *fmt1, const ZOR_UC *fmt2, ZOR_UC *out1, ZOR_UC *out2,
                unsigned bufSize, va_list args) {
  // Both outputs become valid empty strings first, because the early returns below leave them as
  // they are.
  out1[0] = out2[0] = '\0';
  // The combined format; both parts are at most 499 characters long here
  // (ErrSet copies them, ErrSetSys formats are bounded by the caller's
  // constants), but the area is sized for any length.
  size_t l1 = strlenUc(fmt1), l2 = strlenUc(fmt2);
  ZOR_UC stackFmt[2 * kFieldBuf + kSepLen + 1];
  ZOR_UC *combined = stackFmt;
  ZOR_UC *heapFmt = nullptr;
  // Two formats of 499 characters need 499 + 499 + 4 + 1 = 1003 of the 1005 places, so formats cut
  // by Copy499 stay on the stack. Only longer ones, which ErrSetSys may pass, take the heap.
  if (l1 + l2 + kSepLen + 1 > std::size(stackFmt)) {
    heapFmt = static_cast<ZOR_UC *>(malloc((l1 + l2 + kSepLen + 1) * sizeof(ZOR_UC)));
    if (heapFmt == nullptr) return;
    combined = heapFmt;
  }
  memcpyUc(combined, fmt1, l1);
  memcpyUc(combined + l1, kSep, kSepLen);
  // The extra character is the NUL of the detail format, which ends the combined format too.
  memcpyUc(combined + l1 + kSepLen, fmt2, l2 + 1);

  va_list a1;
  // Formatting uses up a va_list. Each pass therefore works on its own copy, which also lets
  // SetCommon call this function twice with the same `args`.
  va_copy(a1, args);
  ZOR_DATA_FORMAT_BEGIN
  int n1 = vsnprintfUc(out1, bufSize, fmt1, a1);
  ZOR_DATA_FORMAT_END
  va_end(a1);
  // A negative result must not get further: it would turn into a huge offset when it is converted
  // to size_t below.
  if (n1 < 0) {
    out1[0] = '\0';
    free(heapFmt);
    return;
  }
  // The combined text goes into a scratch area of the same size; the
  // detail is what follows the separator behind the text.
  ZOR_UC *all = static_cast<ZOR_UC *>(malloc(bufSize * sizeof(ZOR_UC)));
  if (all == nullptr) {
    free(heapFmt);
    return;
  }
  va_list a2;
  va_copy(a2, args);
  ZOR_DATA_FORMAT_BEGIN
  int n = vsnprintfUc(all, bufSize, combined, a2);
  ZOR_DATA_FORMAT_END
  va_end(a2);
  if (n >= 0) {
    // The length is measured in the area instead of taken from `n`, so a cut result is split by
    // what it really holds.
    size_t written = strnlenUc(all, bufSize - 1);
    size_t at = static_cast<size_t>(n1);
    // Example: "file %s" with "a::::b" and "rc %d" with 5 give n1 = 11 and "file a::::b::::rc 5",
    // 19 characters long. The separator is looked for at 11 only, so the detail is the 19 - 11 - 4
    // = 4 characters "rc 5". The length test comes first and keeps the comparison within the
    // written text.
    if (at + kSepLen <= written && memcmpUc(all + at, kSep, kSepLen) == 0) {
      size_t dl = written - at - kSepLen;
      memcpyUc(out2, all + at + kSepLen, dl);
      out2[dl] = '\0';
    }
  }
  free(all);
  free(heapFmt);
}

// ErrSet and ErrSetSys after their arguments were taken: splits keys,
// formats texts and argument lists and hands them to ErrISetSys.
int SetCommon(bool sys, const ZOR_UC *component, int version, const ZOR_UC *module, int line,
              unsigned char logFlag, const ZOR_UC *textFmt, int rc, const ZOR_UC *detailFmt,
              const ZOR_UC *syscall, int errnoValue, va_list args) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;

  ZOR_UC tfmt[kFieldBuf], dfmt[kFieldBuf];
  const ZOR_UC *txf = textFmt ? textFmt : cU("");
  const ZOR_UC *df = detailFmt ? detailFmt : cU("");
  if (!sys) {  // ErrSet works on copies cut to 499 characters
    Copy499(tfmt, txf);
    Copy499(dfmt, df);
    txf = tfmt;
    df = dfmt;
  }
  ZOR_UC tkey[ERR_MSG_KEY_MAX + 1], dkey[ERR_MSG_KEY_MAX + 1];
  // The returned pointers lead into the format behind its key, so for ErrSet they point into tfmt
  // and dfmt, which must live until the last FormatPair call.
  txf = ErrIMsgKey(txf, rec->msgKeyLen, tkey);
  df = ErrIMsgKey(df, rec->msgKeyLen, dkey);

  ZOR_UC targ[kFieldBuf], darg[kFieldBuf];
  ErrIArgFormat(txf, targ, std::size(targ));
  ErrIArgFormat(df, darg, std::size(darg));

  unsigned bufSize = sys ? kSysFmtBuf : kFmtBuf;
  // One block holds four areas of bufSize characters: argument list and text of the error, each
  // paired with its counterpart for the detail. A single free releases them all.
  ZOR_UC *area = static_cast<ZOR_UC *>(malloc(4 * static_cast<size_t>(bufSize) * sizeof(ZOR_UC)));
  if (area == nullptr) return ERR_ENOMEM;
  ZOR_UC *tvargs = area, *dvargs = area + bufSize;
  ZOR_UC *text = area + 2 * bufSize, *detail = area + 3 * bufSize;
  // The reduced formats keep the conversions of the originals in the same order, so both calls can
  // read the same argument list. If FormatPair runs out of memory, its strings stay empty or
  // partly filled and the record is still written with what there is.
  FormatPair(targ, darg, tvargs, dvargs, bufSize, args);
  FormatPair(txf, df, text, detail, bufSize, args);

  if (!sys) {  // ErrSet keeps an argument list only together with its key
    if (tkey[0] == '\0') tvargs[0] = '\0';
    if (dkey[0] == '\0') dvargs[0] = '\0';
  }
  int r = ErrISetSys(component, version, module, line, sys ? logFlag : 0, text, rc, detail,
                     sys ? syscall : nullptr, sys ? errnoValue : 0, tkey, tvargs, dkey, dvargs);
  free(area);
  return r;
}

// With `emptyWhenZero` a 0 becomes an empty field. ErrReplace passes false for the system error
// number alone, so that a 0 given there is stored as "0".
void IntText(ZOR_UC *buf, size_t size, int v, bool emptyWhenZero) {
  if (v == 0 && emptyWhenZero)
    buf[0] = '\0';
  else
    snprintfUc(buf, size, cU("%d"), v);
}

// Replaces field `no` of the record by `value`; the length check comes
// first, so a refused value leaves the record as it was.
int ReplaceField(ERR_INFO *rec, int no, const ZOR_UC *value) {
  if (value == nullptr) value = cU("");
  unsigned start = 0, oldLen = 0;
  if (!ErrIField(rec, no, &start, &oldLen)) return ERR_EINCOMPLETE;
  size_t newLen = strlenUc(value);
  // The limit applies to the whole record, not to the field. With 480 characters in use and an old
  // value of 5, a new value of 25 just fits (500) and one of 26 is refused.
  if (static_cast<size_t>(rec->infoLen) - oldLen + newLen > ERR_INFO_SIZE) {
    DPTRCERR(tf, cU("ErrReplace: error info too large"));
    return ERR_ETOOLARGE;
  }
  ZOR_UC *area = rec->info;
  unsigned tail = start + oldLen;  // position of the field's NUL
  // The moved part starts with the field's own NUL, so the value needs no terminator of its own.
  // The move must precede the copy, since a longer value would overwrite the following fields, and
  // it must be memmove because the ranges overlap.
  memmoveUc(area + start + newLen, area + tail, rec->infoLen - tail);
  memcpyUc(area + start, value, newLen);
  rec->infoLen = static_cast<uint32_t>(rec->infoLen - oldLen + newLen);
  // Clears what a shorter value leaves behind, so that the area holds only zeros after infoLen.
  if (rec->infoLen < ERR_INFO_SIZE) memsetUc(area + rec->infoLen, 0, ERR_INFO_SIZE - rec->infoLen);
  return ERR_OK;
}

}  // namespace

// ------------------------------------------------------------------ helpers

bool ErrIField(const ERR_INFO *rec, int no, unsigned *start, unsigned *len) {
  if (rec == nullptr || rec->info == nullptr || no < 0) return false;
  // Walks from NUL to NUL until `no` fields are passed. With "*ERR*", "1" and "text" stored, field
  // 2 moves pos from 0 to 6 to 8 and yields start 8 and length 4. The outputs are set only on
  // success.
  unsigned pos = 0;
  // The search is kept inside the area whatever infoLen says.
  unsigned limit = rec->infoLen > ERR_INFO_SIZE ? ERR_INFO_SIZE : rec->infoLen;
  for (int f = 0; f < no; ++f) {
    const void *nul = memchrUc(rec->info + pos, '\0', limit - pos);
    if (nul == nullptr) return false;
    pos = static_cast<unsigned>(static_cast<const ZOR_UC *>(nul) - rec->info) + 1;
    // A NUL that is the last used character ends the last field, so no further field begins behind
    // it.
    if (pos >= limit) return false;
  }
  const void *nul = memchrUc(rec->info + pos, '\0', limit - pos);
  if (nul == nullptr) return false;
  *start = pos;
  *len = static_cast<unsigned>(static_cast<const ZOR_UC *>(nul) - rec->info) - pos;
  return true;
}

// Counts terminators, so a last piece without a NUL is not counted as a field.
int ErrICountFields(const ZOR_UC *area, unsigned len) {
  int n = 0;
  for (unsigned i = 0; i < len; ++i)
    if (area[i] == '\0') ++n;
  return n;
}

// The size of kEye is 6 with its NUL. The front is compared without the NUL, the end with it, so
// the block must finish with a terminated eyecatcher. A block of just those 6 characters passes,
// as both tests then look at the same place; the number of fields is a separate question for
// ErrICountFields.
bool ErrIEyecatchersOk(const ZOR_UC *area, unsigned len) {
  if (area == nullptr || len < std::size(kEye)) return false;
  return memcmpUc(area, kEye, std::size(kEye) - 1) == 0 &&
         memcmpUc(area + len - std::size(kEye), kEye, std::size(kEye)) == 0;
}

// Reduces a format to its conversions, joined by ";;;;". "open %s: 5%% of %-4d" becomes
// "%s;;;;%-4d": plain text and "%%" are dropped, flags and width are kept up to the conversion
// letter.
void ErrIArgFormat(const ZOR_UC *format, ZOR_UC *out, unsigned size) {
  if (size == 0) return;
  static constexpr const ZOR_UC kLetters[] = cU("diouxXeEfgns");
  unsigned o = 0;
  bool first = true;
  // Characters that do not fit are dropped silently; one place always stays free for the NUL.
  auto put = [&](ZOR_UC c) {
    if (o + 1 < size) out[o++] = c;
  };
  for (const ZOR_UC *p = format ? format : cU(""); *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (!first)
      for (const ZOR_UC *s = cU(";;;;"); *s; ++s) put(*s);
    first = false;
    put(*p);
    for (++p; *p != '\0'; ++p) {
      put(*p);
      if (strchrUc(kLetters, *p) != nullptr) break;
    }
    // The format ended inside a conversion. Without this break the loop's ++p would step past the
    // NUL.
    if (*p == '\0') break;
  }
  out[o] = '\0';
}

// Splits a leading "(key)" off a format. With keyLen 5, "(AB123)text" gives the key "AB123" and
// returns a pointer to "text", 7 characters on. Anything that does not match exactly is returned
// whole with an empty key. `key` must hold ERR_MSG_KEY_MAX + 1 characters.
const ZOR_UC *ErrIMsgKey(const ZOR_UC *format, int keyLen, ZOR_UC *key) {
  key[0] = '\0';
  if (format == nullptr) return cU("");
  if (keyLen < 0 || keyLen > ERR_MSG_KEY_MAX) return format;
  size_t k = static_cast<size_t>(keyLen);
  // Makes sure k + 2 characters exist before the closing bracket is looked up, as a short format
  // would otherwise be read past its end.
  if (strnlenUc(format, k + 2) < k + 2) return format;
  if (format[0] != '(' || format[k + 1] != ')') return format;
  memcpyUc(key, format + 1, k);
  key[k] = '\0';
  return format + k + 2;
}

// ------------------------------------------------------------------ writers

int ErrSet(const ZOR_UC *component, int version, const ZOR_UC *module, int line,
           const ZOR_UC *text_format, int rc, const ZOR_UC *detail_format, ...) {
  va_list args;
  va_start(args, detail_format);
  int r = SetCommon(false, component, version, module, line, 0, text_format, rc, detail_format,
                    nullptr, 0, args);
  va_end(args);
  return r;
}

int ErrSetSys(const ZOR_UC *component, int version, const ZOR_UC *module, int line,
              unsigned char log_flag, const ZOR_UC *text_format, int rc,
              const ZOR_UC *detail_format, const ZOR_UC *syscall, int errno_value, ...) {
  va_list args;
  va_start(args, errno_value);
  int r = SetCommon(true, component, version, module, line, log_flag, text_format, rc,
                    detail_format, syscall, errno_value, args);
  va_end(args);
  return r;
}

// Collects pointers to all field texts, adds up their lengths and touches the area only once the
// total is known. The counter goes up before the size test, so a record that is too large is
// counted as well.
int ErrISetSys(const ZOR_UC *component, int version, const ZOR_UC *module, int line,
               unsigned char log_flag, const ZOR_UC *text, int rc, const ZOR_UC *detail,
               const ZOR_UC *syscall, int errno_value, const ZOR_UC *descr_msgno,
               const ZOR_UC *descr_vargs, const ZOR_UC *detail_msgno, const ZOR_UC *detail_vargs) {
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  // Formatting, tracing and logging below may change errno; both returns that follow put this
  // value back for the caller.
  int savedErrno = errno;

  ++rec->counter;
  ZOR_UC counter[16], versionS[16], rcS[16], lineS[16], errnoS[16];
  // Written directly and not through IntText, so the field is never empty, even when the unsigned
  // counter wraps to 0.
  snprintfUc(counter, std::size(counter), cU("%u"), rec->counter);
  IntText(versionS, std::size(versionS), version, true);
  IntText(rcS, std::size(rcS), rc, true);
  IntText(lineS, std::size(lineS), line, true);
  ZOR_UC errnoText[128];
  errnoText[0] = '\0';
  IntText(errnoS, std::size(errnoS), errno_value, true);
  if (errno_value != 0) ErrPrErrno2(errno_value, errnoText, std::size(errnoText));
  ZOR_UC timeS[64];
  ErrITimeText(timeS, std::size(timeS));

  // The order must match the ErrField numbers, because readers find a field only by its position.
  const ZOR_UC *fields[ERR_FIELD_COUNT] = {
      kEye,
      cU("1"),
      text ? text : cU(""),
      rcS,
      component ? component : cU(""),
      kRelease,
      versionS,
      module ? module : cU(""),
      lineS,
      detail ? detail : cU(""),
      timeS,
      syscall ? syscall : cU(""),
      errnoS,
      errnoText,
      counter,
      rec->location ? rec->location : cU(""),
      descr_msgno ? descr_msgno : cU(""),
      descr_vargs ? descr_vargs : cU(""),
      detail_msgno ? detail_msgno : cU(""),
      detail_vargs ? detail_vargs : cU(""),
      kEye,
  };
  size_t lens[ERR_FIELD_COUNT];
  // Each field costs one character more for its NUL. Of the 500 characters 21 go to NULs and 14 to
  // the eyecatchers, "1" and "721", which leaves 465 for all other fields together.
  size_t total = 0;
  for (int i = 0; i < ERR_FIELD_COUNT; ++i) {
    lens[i] = strlenUc(fields[i]);
    total += lens[i] + 1;
  }

  if (total > ERR_INFO_SIZE) {
    // A reader must not take the previous record for this failure's: the
    // thread is left without error information, and the trace keeps what
    // would have been written.
    memsetUc(rec->info, 0, ERR_INFO_SIZE);
    rec->infoLen = 0;
    DPTRCERR(tf, cU("ErrISetSys: error info too large"));
    static constexpr Label kLabels[] = {
        {cU("LOCATION"), ERR_FLD_LOCATION},
        {cU("ERROR"), ERR_FLD_ERROR},
        {cU("TIME"), ERR_FLD_TIME},
        {cU("RELEASE"), ERR_FLD_RELEASE},
        {cU("COMPONENT"), ERR_FLD_COMPONENT},
        {cU("VERSION"), ERR_FLD_VERSION},
        {cU("RC"), ERR_FLD_RC},
        {cU("MODULE"), ERR_FLD_MODULE},
        {cU("LINE"), ERR_FLD_LINE},
        {cU("DETAIL"), ERR_FLD_DETAIL},
        {cU("SYSTEM CALL"), ERR_FLD_SYSCALL},
        {cU("ERRNO"), ERR_FLD_ERRNO},
        {cU("ERRNO TEXT"), ERR_FLD_ERRNO_TEXT},
        {cU("DESCR MSG NO"), ERR_FLD_DESCR_MSGNO},
        {cU("DESCR VARGS"), ERR_FLD_DESCR_VARGS},
        {cU("DETAIL MSG NO"), ERR_FLD_DETAIL_MSGNO},
        {cU("DETAIL VARGS"), ERR_FLD_DETAIL_VARGS},
        {cU("COUNTER"), ERR_FLD_COUNTER},
    };
    DPTRC(1, tf, cU("%s\n"), timeS);
    for (const Label &l : kLabels) DPTRC(1, tf, cU("%-12.12s%s\n"), l.name, fields[l.field]);
    errno = savedErrno;
    return ERR_ETOOLARGE;
  }

  // Comes after the size test, so a record refused as too large produces no log line.
  if (log_flag != 0) ErrILogLine(detail, syscall, errno_value, module, line);

  ZOR_UC *p = rec->info;
  for (int i = 0; i < ERR_FIELD_COUNT; ++i) {
    memcpyUc(p, fields[i], lens[i] + 1);
    p += lens[i] + 1;
  }
  rec->infoLen = static_cast<uint32_t>(total);
  memsetUc(rec->info + total, 0, ERR_INFO_SIZE - total);
  errno = savedErrno;
  return ERR_OK;
}

int ErrReplace(int field_no, ...) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->infoLen == 0 || rec->info == nullptr) {
    DPTRC(2, tf, cU("ErrReplace: no error info available\n"));
    return ERR_ENOINFO;
  }
  if (field_no < ERR_FLD_ERROR || field_no > ERR_FLD_DETAIL_VARGS || field_no == ERR_FLD_TIME)
    return ERR_EFIELD;

  va_list args;
  va_start(args, field_no);
  ZOR_UC value[kFieldBuf];
  value[0] = '\0';
  int r = ERR_OK;
  switch (field_no) {
    case ERR_FLD_ERROR:
    case ERR_FLD_DETAIL: {
      const ZOR_UC *fmt = va_arg(args, const ZOR_UC *);
      ZOR_UC key[ERR_MSG_KEY_MAX + 1];
      // The format itself has already been taken from `args`, so the copies made below start at
      // its first argument. A null format comes back as "" and is harmless from here on.
      fmt = ErrIMsgKey(fmt, rec->msgKeyLen, key);
      ZOR_UC argFmt[kFieldBuf], vargs[kFieldBuf];
      ErrIArgFormat(fmt, argFmt, std::size(argFmt));
      va_list a1;
      va_copy(a1, args);
      ZOR_DATA_FORMAT_BEGIN
      if (vsnprintfUc(value, std::size(value), fmt, a1) < 0) value[0] = '\0';
      ZOR_DATA_FORMAT_END
      va_end(a1);
      vargs[0] = '\0';
      if (key[0] != '\0') {
        va_list a2;
        va_copy(a2, args);
        ZOR_DATA_FORMAT_BEGIN
        if (vsnprintfUc(vargs, std::size(vargs), argFmt, a2) < 0) vargs[0] = '\0';
        ZOR_DATA_FORMAT_END
        va_end(a2);
      }
      r = ReplaceField(rec, field_no, value);
      if (r == ERR_OK) {
        // The argument-list field directly follows its key field (16 and 17, 18 and 19), which is
        // why base + 1 reaches it. An empty key also empties the old argument list, so no list of
        // an earlier text remains.
        int base = field_no == ERR_FLD_ERROR ? ERR_FLD_DESCR_MSGNO : ERR_FLD_DETAIL_MSGNO;
        r = ReplaceField(rec, base, key);
        if (r == ERR_OK) r = ReplaceField(rec, base + 1, vargs);
      }
      break;
    }
    case ERR_FLD_RC:
    case ERR_FLD_COUNTER:
      IntText(value, std::size(value), va_arg(args, int), true);
      r = ReplaceField(rec, field_no, value);
      break;
    case ERR_FLD_ERRNO: {
      int e = va_arg(args, int);
      IntText(value, std::size(value), e, false);
      r = ReplaceField(rec, field_no, value);
      if (r == ERR_OK) {
        ZOR_UC text[128];
        // The text follows the number: for 0 it is empty, which removes the text of the previous
        // error.
        ErrPrErrno2(e, text, std::size(text));
        r = ReplaceField(rec, ERR_FLD_ERRNO_TEXT, text);
      }
      break;
    }
    case ERR_FLD_LOCATION:
    case ERR_FLD_DESCR_MSGNO:
    case ERR_FLD_DETAIL_MSGNO: {
      const ZOR_UC *fmt = va_arg(args, const ZOR_UC *);
      ZOR_DATA_FORMAT_BEGIN
      if (fmt == nullptr || vsnprintfUc(value, std::size(value), fmt, args) < 0) value[0] = '\0';
      ZOR_DATA_FORMAT_END
      r = ReplaceField(rec, field_no, value);
      break;
    }
    default:  // 4-8, 11, 13, 17, 19: the string as given
      r = ReplaceField(rec, field_no, va_arg(args, const ZOR_UC *));
      break;
  }
  va_end(args);
  return r;
}

// Only the information area is dropped. Counter, location text and message-key length stay for the
// next record.
int ErrClear() {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->infoLen != 0 && rec->info != nullptr) memsetUc(rec->info, 0, ERR_INFO_SIZE);
  rec->infoLen = 0;
  return ERR_OK;
}

int ErrSetLength(unsigned length) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (length > ERR_INFO_SIZE) {
    DPTRCERR(tf, cU("ErrSetLength: bad parameter len (%u)"), length);
    return ERR_EPARAM;
  }
  // The area's content is not checked. ErrIField searches for fields only up to this length.
  rec->infoLen = length;
  return ERR_OK;
}

int ErrSetMyLocation(const ZOR_UC *format, ...) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  ZOR_UC text[kFieldBuf];
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    if (vsnprintfUc(text, std::size(text), format, args) < 0) text[0] = '\0';
    va_end(args);
  }
  // The new text is complete before the old one is freed. A failed copy thus keeps the old
  // location, and the arguments may include the string from ErrGetMyLocation.
  ZOR_UC *copy = strdupUc(text);
  if (copy == nullptr) return ERR_ENOMEM;
  free(rec->location);
  rec->location = copy;
  return ERR_OK;
}

const ZOR_UC *ErrGetMyLocation() {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr || rec->location == nullptr) return cU("");
  return rec->location;
}

int ErrSetMsgKey(unsigned short length) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  // 0 is allowed. Keys are then always empty, so ErrSet stores no argument lists.
  if (length > ERR_MSG_KEY_MAX) return ERR_EPARAM;
  rec->msgKeyLen = length;
  return ERR_OK;
}

// ----------------------------------------------------------------- utilities

ZOR_UC *ErrPrErrno2(int errno_value, ZOR_UC *buffer, int size) {
  if (buffer == nullptr || size < 1) return nullptr;
  buffer[0] = '\0';
  if (errno_value == 0 || errno_value >= 10000) return buffer;
  ErrPStrerror(errno_value, buffer, size);
  return buffer;
}

namespace {
// ErrPrErrno's text, valid until the calling thread's next call, and after
// the thread ended until a later thread's call takes its slot.
struct ErrnoText {
  ZOR_UC text[256];
};
ZorLasting<ZorResultStore<ErrnoText>> gErrnoText;
}  // namespace

const ZOR_UC *ErrPrErrno(int errno_value) {
  ErrnoText *mine = gErrnoText.value.MineOrNull();
  if (mine == nullptr) return cU("?");
  ErrPrErrno2(errno_value, mine->text, std::size(mine->text));
  return mine->text;
}

// A "%" is copied as a pair or not at all. With size 5, "a%bc" becomes "a%%b", while "abc%"
// becomes "abc" because the pair would need a fifth character. The result therefore never ends in
// half a pair.
ZOR_UC *ErrSafeAsFmtString(const ZOR_UC *text, ZOR_UC *buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return nullptr;
  unsigned o = 0;
  for (const ZOR_UC *p = text ? text : cU(""); *p != '\0'; ++p) {
    unsigned need = *p == '%' ? 2 : 1;
    if (o + need > size - 1) break;
    buffer[o++] = *p;
    if (*p == '%') buffer[o++] = '%';
  }
  buffer[o] = '\0';
  return buffer;
}

int ErrVersion() { return ERR_INTERFACE_VERSION; }

void ErrZorDllRelease(ZOR_UC *buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  snprintfUc(buffer, static_cast<size_t>(size), cU("%s"), kRelease);
}
