// Error information: the per-thread record and its writers (ErrSet,
// ErrSetSys, ErrReplace, ErrClear) with the small utilities of the module.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"

namespace {

constexpr const char kEye[] = "*ERR*";
constexpr const char kRelease[] = "721";
constexpr const char kSep[] = "::::";
constexpr unsigned kSepLen = 4;
constexpr unsigned kFmtBuf = 2000;   // formatting area of ErrSet
constexpr unsigned kSysFmtBuf = 500; // formatting area of ErrSetSys
constexpr unsigned kFieldBuf = 500;  // one formatted field (ErrReplace, ...)

// Labels of the fields as the too-large trace shows them.
struct Label {
  const char *name;
  int field;
};

void Copy499(char *dst, const char *src) {
  if (src == nullptr) src = "";
  size_t n = strnlen(src, kFieldBuf - 1);
  memcpy(dst, src, n);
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
void FormatPair(const char *fmt1, const char *fmt2, char *out1, char *out2,
                unsigned bufSize, va_list args) {
  out1[0] = out2[0] = '\0';
  // The combined format; both parts are at most 499 characters long here
  // (ErrSet copies them, ErrSetSys formats are bounded by the caller's
  // constants), but the area is sized for any length.
  size_t l1 = strlen(fmt1), l2 = strlen(fmt2);
  char stackFmt[2 * kFieldBuf + kSepLen + 1];
  char *combined = stackFmt;
  char *heapFmt = nullptr;
  if (l1 + l2 + kSepLen + 1 > sizeof stackFmt) {
    heapFmt = static_cast<char *>(malloc(l1 + l2 + kSepLen + 1));
    if (heapFmt == nullptr) return;
    combined = heapFmt;
  }
  memcpy(combined, fmt1, l1);
  memcpy(combined + l1, kSep, kSepLen);
  memcpy(combined + l1 + kSepLen, fmt2, l2 + 1);

  va_list a1;
  va_copy(a1, args);
  ZOR_DATA_FORMAT_BEGIN
  int n1 = vsnprintf(out1, bufSize, fmt1, a1);
  ZOR_DATA_FORMAT_END
  va_end(a1);
  if (n1 < 0) {
    out1[0] = '\0';
    free(heapFmt);
    return;
  }
  // The combined text goes into a scratch area of the same size; the
  // detail is what follows the separator behind the text.
  char *all = static_cast<char *>(malloc(bufSize));
  if (all == nullptr) {
    free(heapFmt);
    return;
  }
  va_list a2;
  va_copy(a2, args);
  ZOR_DATA_FORMAT_BEGIN
  int n = vsnprintf(all, bufSize, combined, a2);
  ZOR_DATA_FORMAT_END
  va_end(a2);
  if (n >= 0) {
    size_t written = strnlen(all, bufSize - 1);
    size_t at = static_cast<size_t>(n1);
    if (at + kSepLen <= written && memcmp(all + at, kSep, kSepLen) == 0) {
      size_t dl = written - at - kSepLen;
      memcpy(out2, all + at + kSepLen, dl);
      out2[dl] = '\0';
    }
  }
  free(all);
  free(heapFmt);
}

// ErrSet and ErrSetSys after their arguments were taken: splits keys,
// formats texts and argument lists and hands them to ErrISetSys.
int SetCommon(bool sys, const char *component, int version, const char *module,
              int line, unsigned char logFlag, const char *textFmt, int rc,
              const char *detailFmt, const char *syscall, int errnoValue,
              va_list args) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;

  char tfmt[kFieldBuf], dfmt[kFieldBuf];
  const char *txf = textFmt ? textFmt : "";
  const char *df = detailFmt ? detailFmt : "";
  if (!sys) {  // ErrSet works on copies cut to 499 characters
    Copy499(tfmt, txf);
    Copy499(dfmt, df);
    txf = tfmt;
    df = dfmt;
  }
  char tkey[ERR_MSG_KEY_MAX + 1], dkey[ERR_MSG_KEY_MAX + 1];
  txf = ErrIMsgKey(txf, rec->msgKeyLen, tkey);
  df = ErrIMsgKey(df, rec->msgKeyLen, dkey);

  char targ[kFieldBuf], darg[kFieldBuf];
  ErrIArgFormat(txf, targ, sizeof targ);
  ErrIArgFormat(df, darg, sizeof darg);

  unsigned bufSize = sys ? kSysFmtBuf : kFmtBuf;
  char *area = static_cast<char *>(malloc(4 * static_cast<size_t>(bufSize)));
  if (area == nullptr) return ERR_ENOMEM;
  char *tvargs = area, *dvargs = area + bufSize;
  char *text = area + 2 * bufSize, *detail = area + 3 * bufSize;
  FormatPair(targ, darg, tvargs, dvargs, bufSize, args);
  FormatPair(txf, df, text, detail, bufSize, args);

  if (!sys) {  // ErrSet keeps an argument list only together with its key
    if (tkey[0] == '\0') tvargs[0] = '\0';
    if (dkey[0] == '\0') dvargs[0] = '\0';
  }
  int r = ErrISetSys(component, version, module, line, sys ? logFlag : 0, text,
                     rc, detail, sys ? syscall : nullptr, sys ? errnoValue : 0,
                     tkey, tvargs, dkey, dvargs);
  free(area);
  return r;
}

void IntText(char *buf, size_t size, int v, bool emptyWhenZero) {
  if (v == 0 && emptyWhenZero)
    buf[0] = '\0';
  else
    snprintf(buf, size, "%d", v);
}

// Replaces field `no` of the record by `value`; the length check comes
// first, so a refused value leaves the record as it was.
int ReplaceField(ERR_INFO *rec, int no, const char *value) {
  if (value == nullptr) value = "";
  unsigned start = 0, oldLen = 0;
  if (!ErrIField(rec, no, &start, &oldLen)) return ERR_EINCOMPLETE;
  size_t newLen = strlen(value);
  if (static_cast<size_t>(rec->infoLen) - oldLen + newLen > ERR_INFO_SIZE) {
    DPTRCERR(tf, "ErrReplace: error info too large");
    return ERR_ETOOLARGE;
  }
  char *area = rec->info;
  unsigned tail = start + oldLen;  // position of the field's NUL
  memmove(area + start + newLen, area + tail, rec->infoLen - tail);
  memcpy(area + start, value, newLen);
  rec->infoLen = static_cast<uint32_t>(rec->infoLen - oldLen + newLen);
  if (rec->infoLen < ERR_INFO_SIZE)
    memset(area + rec->infoLen, 0, ERR_INFO_SIZE - rec->infoLen);
  return ERR_OK;
}

}  // namespace

// ------------------------------------------------------------------ helpers

bool ErrIField(const ERR_INFO *rec, int no, unsigned *start, unsigned *len) {
  if (rec == nullptr || rec->info == nullptr || no < 0) return false;
  unsigned pos = 0;
  unsigned limit = rec->infoLen > ERR_INFO_SIZE ? ERR_INFO_SIZE : rec->infoLen;
  for (int f = 0; f < no; ++f) {
    const void *nul = memchr(rec->info + pos, '\0', limit - pos);
    if (nul == nullptr) return false;
    pos = static_cast<unsigned>(static_cast<const char *>(nul) - rec->info) + 1;
    if (pos >= limit) return false;
  }
  const void *nul = memchr(rec->info + pos, '\0', limit - pos);
  if (nul == nullptr) return false;
  *start = pos;
  *len = static_cast<unsigned>(static_cast<const char *>(nul) - rec->info) - pos;
  return true;
}

int ErrICountFields(const ZOR_UC *area, unsigned len) {
  int n = 0;
  for (unsigned i = 0; i < len; ++i)
    if (area[i] == '\0') ++n;
  return n;
}

bool ErrIEyecatchersOk(const ZOR_UC *area, unsigned len) {
  if (area == nullptr || len < sizeof kEye) return false;
  return memcmp(area, kEye, sizeof kEye - 1) == 0 &&
         memcmp(area + len - sizeof kEye, kEye, sizeof kEye) == 0;
}

void ErrIArgFormat(const ZOR_UC *format, ZOR_UC *out, unsigned size) {
  if (size == 0) return;
  static constexpr const char kLetters[] = "diouxXeEfgns";
  unsigned o = 0;
  bool first = true;
  auto put = [&](char c) {
    if (o + 1 < size) out[o++] = c;
  };
  for (const char *p = format ? format : ""; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (!first)
      for (const char *s = ";;;;"; *s; ++s) put(*s);
    first = false;
    put(*p);
    for (++p; *p != '\0'; ++p) {
      put(*p);
      if (strchr(kLetters, *p) != nullptr) break;
    }
    if (*p == '\0') break;
  }
  out[o] = '\0';
}

const ZOR_UC *ErrIMsgKey(const ZOR_UC *format, int keyLen, ZOR_UC *key) {
  key[0] = '\0';
  if (format == nullptr) return "";
  if (keyLen < 0 || keyLen > ERR_MSG_KEY_MAX) return format;
  size_t k = static_cast<size_t>(keyLen);
  if (strnlen(format, k + 2) < k + 2) return format;
  if (format[0] != '(' || format[k + 1] != ')') return format;
  memcpy(key, format + 1, k);
  key[k] = '\0';
  return format + k + 2;
}

// ------------------------------------------------------------------ writers

int ErrSet(const ZOR_UC *component, int version, const ZOR_UC *module,
           int line, const ZOR_UC *text_format, int rc,
           const ZOR_UC *detail_format, ...) {
  va_list args;
  va_start(args, detail_format);
  int r = SetCommon(false, component, version, module, line, 0, text_format,
                    rc, detail_format, nullptr, 0, args);
  va_end(args);
  return r;
}

int ErrSetSys(const ZOR_UC *component, int version, const ZOR_UC *module,
              int line, unsigned char log_flag, const ZOR_UC *text_format,
              int rc, const ZOR_UC *detail_format, const ZOR_UC *syscall,
              int errno_value, ...) {
  va_list args;
  va_start(args, errno_value);
  int r = SetCommon(true, component, version, module, line, log_flag,
                    text_format, rc, detail_format, syscall, errno_value, args);
  va_end(args);
  return r;
}

int ErrISetSys(const ZOR_UC *component, int version, const ZOR_UC *module,
               int line, unsigned char log_flag, const ZOR_UC *text, int rc,
               const ZOR_UC *detail, const ZOR_UC *syscall, int errno_value,
               const ZOR_UC *descr_msgno, const ZOR_UC *descr_vargs,
               const ZOR_UC *detail_msgno, const ZOR_UC *detail_vargs) {
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  int savedErrno = errno;

  ++rec->counter;
  char counter[16], versionS[16], rcS[16], lineS[16], errnoS[16];
  snprintf(counter, sizeof counter, "%u", rec->counter);
  IntText(versionS, sizeof versionS, version, true);
  IntText(rcS, sizeof rcS, rc, true);
  IntText(lineS, sizeof lineS, line, true);
  char errnoText[128];
  errnoText[0] = '\0';
  IntText(errnoS, sizeof errnoS, errno_value, true);
  if (errno_value != 0) ErrPrErrno2(errno_value, errnoText, sizeof errnoText);
  char timeS[64];
  ErrITimeText(timeS, sizeof timeS);

  const char *fields[ERR_FIELD_COUNT] = {
      kEye,
      "1",
      text ? text : "",
      rcS,
      component ? component : "",
      kRelease,
      versionS,
      module ? module : "",
      lineS,
      detail ? detail : "",
      timeS,
      syscall ? syscall : "",
      errnoS,
      errnoText,
      counter,
      rec->location ? rec->location : "",
      descr_msgno ? descr_msgno : "",
      descr_vargs ? descr_vargs : "",
      detail_msgno ? detail_msgno : "",
      detail_vargs ? detail_vargs : "",
      kEye,
  };
  size_t lens[ERR_FIELD_COUNT];
  size_t total = 0;
  for (int i = 0; i < ERR_FIELD_COUNT; ++i) {
    lens[i] = strlen(fields[i]);
    total += lens[i] + 1;
  }

  if (total > ERR_INFO_SIZE) {
    // The thread keeps its previous record: a caller that recorded the
    // first failure and then adds a longer one must not end up with none.
    DPTRCERR(tf, "ErrISetSys: error info too large");
    static constexpr Label kLabels[] = {
        {"LOCATION", ERR_FLD_LOCATION},   {"ERROR", ERR_FLD_ERROR},
        {"TIME", ERR_FLD_TIME},           {"RELEASE", ERR_FLD_RELEASE},
        {"COMPONENT", ERR_FLD_COMPONENT}, {"VERSION", ERR_FLD_VERSION},
        {"RC", ERR_FLD_RC},               {"MODULE", ERR_FLD_MODULE},
        {"LINE", ERR_FLD_LINE},           {"DETAIL", ERR_FLD_DETAIL},
        {"SYSTEM CALL", ERR_FLD_SYSCALL}, {"ERRNO", ERR_FLD_ERRNO},
        {"ERRNO TEXT", ERR_FLD_ERRNO_TEXT},
        {"DESCR MSG NO", ERR_FLD_DESCR_MSGNO},
        {"DESCR VARGS", ERR_FLD_DESCR_VARGS},
        {"DETAIL MSG NO", ERR_FLD_DETAIL_MSGNO},
        {"DETAIL VARGS", ERR_FLD_DETAIL_VARGS},
        {"COUNTER", ERR_FLD_COUNTER},
    };
    DPTRC(1, tf, "%s\n", timeS);
    for (const Label &l : kLabels)
      DPTRC(1, tf, "%-12.12s%s\n", l.name, fields[l.field]);
    errno = savedErrno;
    return ERR_ETOOLARGE;
  }

  if (log_flag != 0) ErrILogLine(detail, syscall, errno_value, module, line);

  char *p = rec->info;
  for (int i = 0; i < ERR_FIELD_COUNT; ++i) {
    memcpy(p, fields[i], lens[i] + 1);
    p += lens[i] + 1;
  }
  rec->infoLen = static_cast<uint32_t>(total);
  memset(rec->info + total, 0, ERR_INFO_SIZE - total);
  errno = savedErrno;
  return ERR_OK;
}

int ErrReplace(int field_no, ...) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->infoLen == 0 || rec->info == nullptr) {
    DPTRC(2, tf, "ErrReplace: no error info available\n");
    return ERR_ENOINFO;
  }
  if (field_no < ERR_FLD_ERROR || field_no > ERR_FLD_DETAIL_VARGS ||
      field_no == ERR_FLD_TIME)
    return ERR_EFIELD;

  va_list args;
  va_start(args, field_no);
  char value[kFieldBuf];
  value[0] = '\0';
  int r = ERR_OK;
  switch (field_no) {
    case ERR_FLD_ERROR:
    case ERR_FLD_DETAIL: {
      const char *fmt = va_arg(args, const char *);
      char key[ERR_MSG_KEY_MAX + 1];
      fmt = ErrIMsgKey(fmt, rec->msgKeyLen, key);
      char argFmt[kFieldBuf], vargs[kFieldBuf];
      ErrIArgFormat(fmt, argFmt, sizeof argFmt);
      va_list a1;
      va_copy(a1, args);
      ZOR_DATA_FORMAT_BEGIN
      if (vsnprintf(value, sizeof value, fmt, a1) < 0) value[0] = '\0';
      ZOR_DATA_FORMAT_END
      va_end(a1);
      vargs[0] = '\0';
      if (key[0] != '\0') {
        va_list a2;
        va_copy(a2, args);
        ZOR_DATA_FORMAT_BEGIN
        if (vsnprintf(vargs, sizeof vargs, argFmt, a2) < 0) vargs[0] = '\0';
        ZOR_DATA_FORMAT_END
        va_end(a2);
      }
      r = ReplaceField(rec, field_no, value);
      if (r == ERR_OK) {
        int base = field_no == ERR_FLD_ERROR ? ERR_FLD_DESCR_MSGNO
                                             : ERR_FLD_DETAIL_MSGNO;
        r = ReplaceField(rec, base, key);
        if (r == ERR_OK) r = ReplaceField(rec, base + 1, vargs);
      }
      break;
    }
    case ERR_FLD_RC:
    case ERR_FLD_COUNTER:
      IntText(value, sizeof value, va_arg(args, int), true);
      r = ReplaceField(rec, field_no, value);
      break;
    case ERR_FLD_ERRNO: {
      int e = va_arg(args, int);
      IntText(value, sizeof value, e, false);
      r = ReplaceField(rec, field_no, value);
      if (r == ERR_OK) {
        char text[128];
        ErrPrErrno2(e, text, sizeof text);
        r = ReplaceField(rec, ERR_FLD_ERRNO_TEXT, text);
      }
      break;
    }
    case ERR_FLD_LOCATION:
    case ERR_FLD_DESCR_MSGNO:
    case ERR_FLD_DETAIL_MSGNO: {
      const char *fmt = va_arg(args, const char *);
      ZOR_DATA_FORMAT_BEGIN
      if (fmt == nullptr || vsnprintf(value, sizeof value, fmt, args) < 0)
        value[0] = '\0';
      ZOR_DATA_FORMAT_END
      r = ReplaceField(rec, field_no, value);
      break;
    }
    default:  // 4-8, 11, 13, 17, 19: the string as given
      r = ReplaceField(rec, field_no, va_arg(args, const char *));
      break;
  }
  va_end(args);
  return r;
}

int ErrClear() {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->infoLen != 0 && rec->info != nullptr)
    memset(rec->info, 0, ERR_INFO_SIZE);
  rec->infoLen = 0;
  return ERR_OK;
}

int ErrSetLength(unsigned length) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (length > ERR_INFO_SIZE) {
    DPTRCERR(tf, "ErrSetLength: bad parameter len (%u)",
               length);
    return ERR_EPARAM;
  }
  rec->infoLen = length;
  return ERR_OK;
}

int ErrSetMyLocation(const ZOR_UC *format, ...) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  char text[kFieldBuf];
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
  }
  char *copy = strdup(text);
  if (copy == nullptr) return ERR_ENOMEM;
  free(rec->location);
  rec->location = copy;
  return ERR_OK;
}

const ZOR_UC *ErrGetMyLocation() {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr || rec->location == nullptr) return "";
  return rec->location;
}

int ErrSetMsgKey(unsigned short length) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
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

const ZOR_UC *ErrPrErrno(int errno_value) {
  static thread_local char text[256];
  ErrPrErrno2(errno_value, text, sizeof text);
  return text;
}

ZOR_UC *ErrSafeAsFmtString(const ZOR_UC *text, ZOR_UC *buffer,
                           unsigned size) {
  if (buffer == nullptr || size == 0) return nullptr;
  unsigned o = 0;
  for (const char *p = text ? text : ""; *p != '\0'; ++p) {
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
  snprintf(buffer, static_cast<size_t>(size), "%s", kRelease);
}
