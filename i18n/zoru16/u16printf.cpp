// Formatted output of the UTF-16 library: the records of one call and one
// conversion, and the entry points.
#include "i18n/zoru16/u16printf.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"

namespace {

// Names under which this engine reports through the library's diagnostics.
constexpr const char *kOutConFile = "u16_OutCon_mt";
constexpr const char *kOutCsFile = "u16_OutCS_mt";

// ------------------------------------------------------------ OutputStream

// Target of one call: a file (UTF-8), an unbounded or a bounded buffer.
struct OutputStream {
  FILE *file;
  ZOR_UTF16 *buffer;
  size_t written;  // units produced so far
  size_t maximum;  // buffer size in units; (size_t)-1 unbounded; 0 file
};

bool OutputStream_isBounded(const OutputStream *s) {
  return !s->file && s->maximum != static_cast<size_t>(-1);
}

// Writes count units; returns the units taken (a bounded buffer takes what
// room remains, 0 when full) or -1 on a file write error.
long OutputStream_writeString(OutputStream *s, const ZOR_UTF16 *text, size_t count) {
  if (count == 0) return 0;
  if (s->file) {
    if (count == 1 && text[0] == 0) return 0;  // a NUL unit never goes to a file
    size_t bytes = 0;
    if (fwrite_unlockedU16(text, 1, count, s->file, &bytes, 1) != static_cast<long>(count))
      return -1;
    s->written += count;
    return static_cast<long>(count);
  }
  size_t n = count;
  if (OutputStream_isBounded(s)) {
    size_t room = s->maximum - s->written;
    if (n > room) n = room;
  }
  std::memcpy(s->buffer + s->written, text, n * sizeof(ZOR_UTF16));
  s->written += n;
  return static_cast<long>(n);
}

// count copies of one unit; a failing file write just ends the padding.
long OutputStream_writeMultipleChar(OutputStream *s, ZOR_UTF16 unit, long count) {
  if (count <= 0) return 0;
  ZOR_UTF16 chunk[64];
  for (ZOR_UTF16 &c : chunk) c = unit;
  long done = 0;
  while (done < count) {
    size_t step = static_cast<size_t>(count - done) < 64 ? static_cast<size_t>(count - done) : 64;
    long r = OutputStream_writeString(s, chunk, step);
    if (r <= 0) break;
    done += r;
    if (static_cast<size_t>(r) < step) break;
  }
  return done;
}

// ------------------------------------------------------------- conversion

struct OutputFlags {
  int leftJustified = 0;    // "-"
  int signConversion = 0;   // "+"
  int space = 0;            // " "
  int alternativeForm = 0;  // "#"
  int zero = 0;             // "0"
};

struct FieldWidth {
  int value = -1;  // -1: not given
};

struct OutputPrecision {
  int value = -1;  // -1: not given
};

struct LengthModifier {
  int kind = kLenNone;
};

// The converted value of one conversion. Integers keep their digits here and
// the precision's leading zeros as a count, so that no precision, however
// large, needs memory; strings point at the caller's text; floating-point
// texts live in the inline buffer or on the heap.
struct OutputConversionSpec {
  ZOR_UTF16 symbol = 0;
  const ZOR_UTF16 *value = nullptr;  // the units of the value (after the zeros)
  size_t valueLen = 0;
  long leadingZeros = 0;  // precision zeros in front of value
  int negative = 0;
  void *writeCount = nullptr;  // %n target (its type by the length)
  bool nonFinite = false;      // inf or nan (never zero padded)
  ZOR_UTF16 small[80];         // digits, "(nil)", a unit
  ZOR_UTF16 *heap = nullptr;   // long floating-point texts
  ZOR_UTF16 inlineText[1025];
};

struct OutputConversion {
  OutputFlags flags;
  FieldWidth width;
  OutputPrecision precision;
  LengthModifier length;
  OutputConversionSpec spec;
  ZOR_UTF16 prefix = 0;  // "-", "+" or blank
  int prefixLen = 0;
  long padding = 0;
};

void OutputConversionXtor(OutputConversion *c) {
  std::free(c->spec.heap);
  c->spec.heap = nullptr;
}

bool isFlagUnit(ZOR_UTF16 u) { return u == ' ' || u == '#' || u == '+' || u == '-' || u == '0'; }

int OutputFlags_parse(OutputFlags *f, const ZOR_UTF16 *text) {
  int used = 0;
  while (used < 5 && isFlagUnit(text[used])) {
    int *flag = nullptr;
    switch (text[used]) {
      case '-': flag = &f->leftJustified; break;
      case '+': flag = &f->signConversion; break;
      case ' ': flag = &f->space; break;
      case '#': flag = &f->alternativeForm; break;
      default: flag = &f->zero; break;
    }
    if (*flag && text[used] != '-') break;
    *flag = 1;
    ++used;
  }
  return used;
}

// Decimal digits, saturating at INT_MAX.
int parseDecimal(const ZOR_UTF16 *text, int *value) {
  int used = 0;
  long v = 0;
  while (text[used] >= '0' && text[used] <= '9') {
    v = v * 10 + (text[used] - '0');
    if (v > INT_MAX) v = INT_MAX;
    ++used;
  }
  *value = static_cast<int>(v);
  return used;
}

int FieldWidth_parse(FieldWidth *w, const ZOR_UTF16 *text, va_list *args) {
  if (text[0] == '*') {
    w->value = va_arg(*args, int);
    return 1;
  }
  if (text[0] >= '1' && text[0] <= '9') return parseDecimal(text, &w->value);
  return 0;
}

int OutputPrecision_parse(OutputPrecision *p, const ZOR_UTF16 *text, va_list *args) {
  if (text[0] != '.') return 0;
  if (text[1] == '*') {
    int v = va_arg(*args, int);
    p->value = v < 0 ? -1 : v;
    return 2;
  }
  return 1 + parseDecimal(text + 1, &p->value);
}

int LengthModifier_parse(LengthModifier *m, const ZOR_UTF16 *text) {
  switch (text[0]) {
    case 'h':
      if (text[1] == 'h') {
        m->kind = kLenHH;
        return 2;
      }
      m->kind = kLenH;
      return 1;
    case 'l':
      if (text[1] == 'l') {
        m->kind = kLenLL;
        return 2;
      }
      m->kind = kLenL;
      return 1;
    case 'j': m->kind = kLenJ; return 1;
    case 'z': m->kind = kLenZ; return 1;
    case 't': m->kind = kLenT; return 1;
    case 'L': m->kind = kLenBigL; return 1;
    default: return 0;
  }
}

bool isConversionUnit(ZOR_UTF16 u) {
  static const char kUnits[] = "%AEFGXacdefginopsux";
  return u != 0 && u < 0x80 && std::strchr(kUnits, static_cast<char>(u)) != nullptr;
}

// Reads one specification after "%"; returns the units consumed or -1.
int OutputConversion_parse(OutputConversion *c, const ZOR_UTF16 *text, va_list *args) {
  int used = 0;
  if (isFlagUnit(text[0])) used += OutputFlags_parse(&c->flags, text);
  if (text[used] == '*' || (text[used] >= '1' && text[used] <= '9'))
    used += FieldWidth_parse(&c->width, text + used, args);
  used += OutputPrecision_parse(&c->precision, text + used, args);
  used += LengthModifier_parse(&c->length, text + used);
  if (!isConversionUnit(text[used])) {
    u16_unknownFormatStr(text - 1, text[used], kOutConFile, 120);
    return -1;
  }
  c->spec.symbol = text[used];
  return used + 1;
}

bool isWide(const LengthModifier &m) {
  return m.kind == kLenL || m.kind == kLenLL || m.kind == kLenJ || m.kind == kLenZ ||
         m.kind == kLenT;
}

// Digits of value in reverse order into tmp; returns their count.
template <unsigned Base>
size_t digitsOf(uint64_t value, const char *digits, ZOR_UTF16 *tmp) {
  size_t n = 0;
  do {
    tmp[n++] = static_cast<ZOR_UTF16>(digits[value % Base]);
    value /= Base;
  } while (value != 0);
  return n;
}

// Integer digits into spec.small (at most 22 of them), zeros as a count.
void OutputConversionSpec_itoa(OutputConversionSpec *s, uint64_t value, unsigned base,
                               bool upperCase, int precision, bool alternative) {
  static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char *digits = upperCase ? kUpper : kLower;
  ZOR_UTF16 tmp[64];
  size_t n = 0;
  if (!(value == 0 && precision == 0)) {
    // Constant divisors let the compiler replace the divisions.
    switch (base) {
      case 10: n = digitsOf<10>(value, digits, tmp); break;
      case 16: n = digitsOf<16>(value, digits, tmp); break;
      default: n = digitsOf<8>(value, digits, tmp); break;
    }
  } else if (base == 8 && alternative) {
    tmp[n++] = '0';
  }
  for (size_t i = 0; i < n; ++i) s->small[i] = tmp[n - 1 - i];
  s->value = s->small;
  s->valueLen = n;
  s->leadingZeros = 0;
  long prec = precision;
  if (base == 8) {
    if (alternative && prec > static_cast<long>(n) + 1)
      s->leadingZeros = prec - 1 - static_cast<long>(n);
  } else if (prec > static_cast<long>(n)) {
    s->leadingZeros = prec - static_cast<long>(n);
  }
}

void setAscii(OutputConversionSpec *s, const char *text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) s->small[i] = static_cast<ZOR_UTF16>(text[i]);
  s->value = s->small;
  s->valueLen = n;
}

// Floating-point digits from the C library, widened. The sign is the
// engine's: the C library formats the magnitude only.
void OutputConversionSpec_float(OutputConversion *c, va_list *args) {
  OutputConversionSpec *s = &c->spec;
  bool longDouble = c->length.kind == kLenBigL;
  long double ld = 0;
  double d = 0;
  bool neg, finite;
  if (longDouble) {
    ld = va_arg(*args, long double);
    neg = std::signbit(ld);
    finite = std::isfinite(ld);
    ld = std::fabs(ld);
  } else {
    d = va_arg(*args, double);
    neg = std::signbit(d);
    finite = std::isfinite(d);
    d = std::fabs(d);
  }
  s->negative = neg;
  s->nonFinite = !finite;
  char fmt[8];
  size_t f = 0;
  fmt[f++] = '%';
  if (c->flags.alternativeForm) fmt[f++] = '#';
  fmt[f++] = '.';
  fmt[f++] = '*';
  if (longDouble) fmt[f++] = 'L';
  fmt[f++] = static_cast<char>(s->symbol);
  fmt[f] = 0;
  int prec = c->precision.value < 0 ? 6 : c->precision.value;
  char narrow[336];
  char *text = narrow;
  ZOR_DATA_FORMAT_BEGIN
  int len = longDouble ? std::snprintf(narrow, sizeof narrow, fmt, prec, ld)
                       : std::snprintf(narrow, sizeof narrow, fmt, prec, d);
  ZOR_DATA_FORMAT_END
  if (len < 0) len = 0;
  char *big = nullptr;
  if (static_cast<size_t>(len) >= sizeof narrow) {
    big = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
    if (!big) {
      u16_malloc_error("vvfprintfU16", kOutCsFile, 682);
      s->value = s->small;
      s->valueLen = 0;
      return;
    }
    ZOR_DATA_FORMAT_BEGIN
    len = longDouble ? std::snprintf(big, static_cast<size_t>(len) + 1, fmt, prec, ld)
                     : std::snprintf(big, static_cast<size_t>(len) + 1, fmt, prec, d);
    ZOR_DATA_FORMAT_END
    text = big;
  }
  ZOR_UTF16 *out = s->inlineText;
  if (static_cast<size_t>(len) >= sizeof s->inlineText / sizeof(ZOR_UTF16)) {
    s->heap =
        static_cast<ZOR_UTF16 *>(std::malloc((static_cast<size_t>(len) + 1) * sizeof(ZOR_UTF16)));
    if (!s->heap) {
      u16_malloc_error("vvfprintfU16", kOutCsFile, 726);
      std::free(big);
      s->value = s->small;
      s->valueLen = 0;
      return;
    }
    out = s->heap;
  }
  for (int i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(text[i]);
  s->value = out;
  s->valueLen = static_cast<size_t>(len);
  std::free(big);
}

bool isNumberConversion(ZOR_UTF16 u) {
  switch (u) {
    case 'd':
    case 'i':
    case 'o':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return true;
    default: return false;
  }
}

// Takes the argument and builds the value, the sign prefix and the padding.
void OutputConversion_toString(OutputConversion *c, va_list *args) {
  OutputConversionSpec *s = &c->spec;
  const ZOR_UTF16 sym = s->symbol;
  const bool alt = c->flags.alternativeForm != 0;
  switch (sym) {
    case 'd':
    case 'i': {
      int64_t v;
      // long is 32 bits where the platform is LLP64 (Windows).
      if (c->length.kind == kLenL)
        v = va_arg(*args, long);
      else if (c->length.kind == kLenLL)
        v = va_arg(*args, long long);
      else if (c->length.kind == kLenJ)
        v = va_arg(*args, intmax_t);
      else if (c->length.kind == kLenZ)
        v = static_cast<int64_t>(va_arg(*args, size_t));
      else if (c->length.kind == kLenT)
        v = va_arg(*args, ptrdiff_t);
      else
        v = va_arg(*args, int);
      uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      s->negative = v < 0;
      OutputConversionSpec_itoa(s, mag, 10, false, c->precision.value, alt);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      uint64_t v = c->length.kind == kLenL ? va_arg(*args, unsigned long)
                   : isWide(c->length) ? static_cast<uint64_t>(va_arg(*args, unsigned long long))
                                       : va_arg(*args, unsigned int);
      unsigned base = sym == 'u' ? 10 : sym == 'o' ? 8 : 16;
      OutputConversionSpec_itoa(s, v, base, sym == 'X', c->precision.value, alt);
      break;
    }
    case 'p': {
      void *p = va_arg(*args, void *);
      if (!p)
        setAscii(s, "(nil)");
      else
        OutputConversionSpec_itoa(s, reinterpret_cast<uintptr_t>(p), 16, false, c->precision.value,
                                  false);
      break;
    }
    case 'c':
      s->small[0] = static_cast<ZOR_UTF16>(va_arg(*args, int) & 0xFFFF);
      s->value = s->small;
      s->valueLen = 1;
      break;
    case 's': {
      const ZOR_UTF16 *str = va_arg(*args, const ZOR_UTF16 *);
      if (!str) {
        setAscii(s, "(null)");
      } else {
        s->value = str;
        s->valueLen = c->precision.value < 0
                          ? strlenU16(str)
                          : strnlenU16(str, static_cast<size_t>(c->precision.value));
      }
      if (c->precision.value >= 0 && s->valueLen > static_cast<size_t>(c->precision.value))
        s->valueLen = static_cast<size_t>(c->precision.value);
      break;
    }
    case 'n':
      s->writeCount = va_arg(*args, void *);
      s->value = s->small;
      s->valueLen = 0;
      return;
    case '%': setAscii(s, "%"); break;
    default:  // e E f F g G a A
      OutputConversionSpec_float(c, args);
      break;
  }
  if (isNumberConversion(sym)) {
    if (s->negative) {
      c->prefix = '-';
      c->prefixLen = 1;
    } else if (c->flags.signConversion) {
      c->prefix = '+';
      c->prefixLen = 1;
    } else if (c->flags.space) {
      c->prefix = ' ';
      c->prefixLen = 1;
    }
  }
  if (c->width.value >= 0) {
    long len = static_cast<long>(s->valueLen) + s->leadingZeros;
    c->padding = c->width.value - len - c->prefixLen;
    bool significant = len > 1 || (len == 1 && s->value[0] != '0' && s->leadingZeros == 0);
    if (alt && significant && (sym == 'x' || sym == 'X')) c->padding -= 2;
    if (alt && significant && sym == 'o') c->padding -= 1;
  }
}

// Writes the conversion; returns the units written or the first negative
// stream result.
long OutputConversion_output(OutputConversion *c, OutputStream *st) {
  OutputConversionSpec *s = &c->spec;
  if (s->symbol == 'n') {
    // Stored with the width its length modifier names: an int written
    // through the pointer of "%hhn" would overrun the caller's char.
    if (void *p = s->writeCount) {
      const size_t n = st->written;
      switch (c->length.kind) {
        case kLenHH: *static_cast<signed char *>(p) = static_cast<signed char>(n); break;
        case kLenH: *static_cast<short *>(p) = static_cast<short>(n); break;
        case kLenL: *static_cast<long *>(p) = static_cast<long>(n); break;
        case kLenLL: *static_cast<long long *>(p) = static_cast<long long>(n); break;
        case kLenJ: *static_cast<intmax_t *>(p) = static_cast<intmax_t>(n); break;
        case kLenZ: *static_cast<size_t *>(p) = n; break;
        case kLenT: *static_cast<ptrdiff_t *>(p) = static_cast<ptrdiff_t>(n); break;
        default: *static_cast<int *>(p) = static_cast<int>(n); break;
      }
    }
    return 0;
  }
  const bool smallPrecision = c->precision.value >= 0 && c->precision.value < c->width.value;
  const bool zeroPad = c->flags.zero && !c->flags.leftJustified && !smallPrecision && !s->nonFinite;
  long total = 0;
  long r;
  if (!c->flags.leftJustified && !zeroPad && c->padding > 0)
    total += OutputStream_writeMultipleChar(st, ' ', c->padding);
  if (c->prefixLen) {
    if ((r = OutputStream_writeString(st, &c->prefix, 1)) < 0) return r;
    total += r;
  }
  long len = static_cast<long>(s->valueLen) + s->leadingZeros;
  bool significant = len > 1 || (len == 1 && s->value[0] != '0' && s->leadingZeros == 0);
  if (c->flags.alternativeForm && significant) {
    static const ZOR_UTF16 kHexLower[] = {'0', 'x'};
    static const ZOR_UTF16 kHexUpper[] = {'0', 'X'};
    const ZOR_UTF16 *pre = nullptr;
    size_t preLen = 0;
    if (s->symbol == 'x') {
      pre = kHexLower;
      preLen = 2;
    } else if (s->symbol == 'X') {
      pre = kHexUpper;
      preLen = 2;
    } else if (s->symbol == 'o') {
      pre = kHexLower;
      preLen = 1;
    }
    if (pre) {
      if ((r = OutputStream_writeString(st, pre, preLen)) < 0) return r;
      total += r;
    }
  }
  if (zeroPad && c->padding > 0) total += OutputStream_writeMultipleChar(st, '0', c->padding);
  if (s->leadingZeros > 0) total += OutputStream_writeMultipleChar(st, '0', s->leadingZeros);
  if (s->symbol == 'c' && st->file && s->value[0] == 0) {
    // a NUL character: nothing reaches a file
  } else if ((r = OutputStream_writeString(st, s->value, s->valueLen)) < 0) {
    return r;
  } else {
    total += r;
  }
  if (c->flags.leftJustified && c->padding > 0)
    total += OutputStream_writeMultipleChar(st, ' ', c->padding);
  return total;
}

// ---------------------------------------------------------- FormattedOutput

struct FormattedOutput {
  OutputStream stream;
  const ZOR_UTF16 *format;
  va_list args;
};

bool fullBuffer(const OutputStream &s) {
  return OutputStream_isBounded(&s) && s.written >= s.maximum;
}

int FormattedOutput_parse(FormattedOutput *fo) {
  OutputStream *st = &fo->stream;
  const ZOR_UTF16 *p = fo->format;
  bool failed = false;
  for (;;) {
    const ZOR_UTF16 *pct = p;
    while (*pct && *pct != '%') ++pct;
    size_t lit = static_cast<size_t>(pct - p);
    if (lit) {
      long r = OutputStream_writeString(st, p, lit);
      if (r < 0) {
        failed = true;
        break;
      }
      if (static_cast<size_t>(r) < lit) break;
    }
    if (!*pct) break;
    if (fullBuffer(*st)) break;
    OutputConversion conv;
    int used = OutputConversion_parse(&conv, pct + 1, &fo->args);
    if (used < 0) {
      failed = true;
      break;
    }
    OutputConversion_toString(&conv, &fo->args);
    long r = OutputConversion_output(&conv, st);
    OutputConversionXtor(&conv);
    if (r < 0) {
      failed = true;
      break;
    }
    p = pct + 1 + used;
    if (fullBuffer(*st)) break;
  }
  if (!st->file) {
    if (OutputStream_isBounded(st) && st->written >= st->maximum)
      st->buffer[st->maximum - 1] = 0;
    else
      st->buffer[st->written] = 0;
  }
  if (failed) return -1;
  return st->written > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(st->written);
}

}  // namespace

// ------------------------------------------------------------ entry points

int vvfprintfU16(FILE *file, ZOR_UTF16 *buf, size_t *size, const ZOR_UTF16 *format, va_list args) {
  size_t sz = size ? *size : 0;
  if (!file) {
    if (buf && sz == 0) return 0;
    if (!buf && sz != 0) {
      errno = EBADF;
      return -1;
    }
    if (!buf) return 0;
  }
  if (!format) {
    errno = EINVAL;
    return -1;
  }
  FormattedOutput fo;
  fo.stream.file = file;
  fo.stream.buffer = file ? nullptr : buf;
  fo.stream.written = 0;
  fo.stream.maximum = file ? 0 : sz;
  fo.format = format;
  va_copy(fo.args, args);
  int r = FormattedOutput_parse(&fo);
  va_end(fo.args);
  return r;
}

int vvfprintf_sU16(FILE *file, ZOR_UTF16 *buf, size_t *size, const ZOR_UTF16 *format, int extra,
                   va_list args) {
  return vvfprintfU16(file, buf, size, format, args);
}

int vsnprintfU16(ZOR_UTF16 *buf, size_t size, const ZOR_UTF16 *format, va_list args) {
  return vvfprintfU16(nullptr, buf, &size, format, args);
}

int snprintfU16(ZOR_UTF16 *buf, size_t size, const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsnprintfU16(buf, size, format, ap);
  va_end(ap);
  return r;
}

int vsprintfU16(ZOR_UTF16 *buf, const ZOR_UTF16 *format, va_list args) {
  size_t size = static_cast<size_t>(-1);
  return vvfprintfU16(nullptr, buf, &size, format, args);
}

int sprintfU16(ZOR_UTF16 *buf, const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsprintfU16(buf, format, ap);
  va_end(ap);
  return r;
}

int vfprintfU16(FILE *file, const ZOR_UTF16 *format, va_list args) {
  if (!file) {
    errno = EBADF;
    return -1;
  }
  size_t size = 0;
  return vvfprintfU16(file, nullptr, &size, format, args);
}

int fprintfU16(FILE *file, const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vfprintfU16(file, format, ap);
  va_end(ap);
  return r;
}

int vprintfU16(const ZOR_UTF16 *format, va_list args) { return vfprintfU16(stdout, format, args); }

int printfU16(const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vprintfU16(format, ap);
  va_end(ap);
  return r;
}

int vsprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, va_list args) {
  if (size == 0) return -1;
  int r = vsnprintfU16(dst, size, format, args);
  return r >= 0 && static_cast<size_t>(r) < size ? r : -1;
}

int sprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsprintf_sU16(dst, size, format, ap);
  va_end(ap);
  return r;
}

int vsnprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, va_list args) {
  if (size == 0) return 0;
  int r = vsnprintfU16(dst, size, format, args);
  if (r < 0 || static_cast<size_t>(r) >= size) dst[size - 1] = 0;
  return r;
}

int snprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsnprintf_sU16(dst, size, format, ap);
  va_end(ap);
  return r;
}
