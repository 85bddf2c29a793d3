// Formatted output of the UTF-16 library: the records of one call and one
// conversion, and the entry points.
#include "i18n/zoru16/u16printf.h"

#include "i18n/zoru16/u16printfrec.h"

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

// A size of (size_t)-1 means a buffer without a limit, as vsprintfU16 passes it. A file stream has
// maximum 0, so file must be tested along with the size.
bool isBounded(const OutputStream *s) { return !s->file && s->maximum != static_cast<size_t>(-1); }

// Strict mode's failure: the buffer is emptied.
long strictFailure(OutputStream *s) {
  if (s->buffer && s->maximum > 0) s->buffer[0] = 0;
  return -1;
}

bool isFlagUnit(ZOR_UTF16 u) { return u == ' ' || u == '#' || u == '+' || u == '-' || u == '0'; }

// Decimal digits, saturating at INT_MAX.
int parseDecimal(const ZOR_UTF16 *text, int *value) {
  // Digits are consumed even after the value has reached INT_MAX, so the caller goes on behind the
  // whole number. Without a digit the result is 0 units and the value 0.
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

bool isConversionUnit(ZOR_UTF16 u) {
  static const char kUnits[] = "%AEFGXacdefginopsux";
  // strchr also finds the terminator of kUnits, so 0 has to be excluded first. The bound 0x80
  // keeps the cast from turning another unit into a conversion: U+0164 would become 0x64, a "d".
  return u != 0 && u < 0x80 && std::strchr(kUnits, static_cast<char>(u)) != nullptr;
}

// Digits of value in reverse order into tmp; returns their count.
template <unsigned Base>
size_t digitsOf(uint64_t value, const char *digits, ZOR_UTF16 *tmp) {
  size_t n = 0;
  // The loop runs at least once, so the value 0 gives the digit "0". The largest 64-bit value
  // needs 22 digits in base 8, the smallest base used here.
  do {
    tmp[n++] = static_cast<ZOR_UTF16>(digits[value % Base]);
    value /= Base;
  } while (value != 0);
  return n;
}

void setAscii(OutputConversionSpec *s, const char *text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) s->small[i] = static_cast<ZOR_UTF16>(text[i]);
  // The value points into the record itself, so a converted record must stay where it is until it
  // has been written.
  s->value = s->small;
  s->valueLen = n;
}

// Floating-point digits from the C library, widened. The sign is the
// engine's: the C library formats the magnitude only. Only a value below
// zero is negative, so -0.0 and a NaN with its sign bit set print as 0 and
// nan, as they always have in this library's output.
void floatToString(OutputConversionSpec *s, const OutputFlags *flags,
                   const OutputPrecision *precision, const LengthModifier *length, va_list *args) {
  bool longDouble = length->kind == kLenBigL;
  long double ld = 0;
  double d = 0;
  bool neg, finite;
  if (longDouble) {
    ld = va_arg(*args, long double);
    neg = ld < 0;
    finite = std::isfinite(ld);
    ld = std::fabs(ld);
  } else {
    d = va_arg(*args, double);
    neg = d < 0;
    finite = std::isfinite(d);
    d = std::fabs(d);
  }
  s->negative = neg;
  s->nonFinite = !finite;
  char fmt[8];
  size_t f = 0;
  fmt[f++] = '%';
  // "#" is the one flag handed to the C library. Sign, width and zero padding are added later by
  // OutputConversion_toString and OutputConversion_output, as for the integers.
  if (flags->alternativeForm) fmt[f++] = '#';
  fmt[f++] = '.';
  fmt[f++] = '*';
  if (longDouble) fmt[f++] = 'L';
  fmt[f++] = static_cast<char>(s->symbol);
  fmt[f] = 0;
  // A missing precision becomes 6 for all floating-point conversions, "a" and "A" included.
  int prec = precision->value < 0 ? 6 : precision->value;
  // Enough for a double at the default precision: the largest has 309 digits before the point, and
  // with the point and 6 decimals that makes 316. Larger precisions and long doubles can need the
  // heap.
  char narrow[336];
  char *text = narrow;
  ZOR_DATA_FORMAT_BEGIN
  int len = longDouble ? std::snprintf(narrow, sizeof narrow, fmt, prec, ld)
                       : std::snprintf(narrow, sizeof narrow, fmt, prec, d);
  ZOR_DATA_FORMAT_END
  // The narrow buffer's report names the fixed-point conversions' line or
  // the others'.
  const int narrowLine = s->symbol == 'f' || s->symbol == 'F' ? 682 : 693;
  if (len < 0) {
    // The C library could not format it (no room for its own work): the
    // value is left out, and that is said.
    u16_malloc_error("vvfprintfU16", kOutCsFile, narrowLine);
    s->value = s->small;
    s->valueLen = 0;
    return;
  }
  char *big = nullptr;
  // len does not count the terminator, so a length equal to the buffer size has already been cut.
  if (static_cast<size_t>(len) >= sizeof narrow) {
    big = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
    if (!big) {
      u16_malloc_error("vvfprintfU16", kOutCsFile, narrowLine);
      s->value = s->small;
      s->valueLen = 0;
      return;
    }
    ZOR_DATA_FORMAT_BEGIN
    int again = longDouble ? std::snprintf(big, static_cast<size_t>(len) + 1, fmt, prec, ld)
                           : std::snprintf(big, static_cast<size_t>(len) + 1, fmt, prec, d);
    ZOR_DATA_FORMAT_END
    if (again > len) {
      // Longer than measured (the locale changed in between): the text
      // stays cut to the buffer, and that is said.
      if (u16_trace_level.load() > 0)
        u16_traceMsg("Buffer overflow (floating point output)", kOutCsFile, 713, 1);
    } else {
      len = again < 0 ? 0 : again;
    }
    text = big;
  }
  ZOR_UTF16 *out = s->inlineText;
  if (static_cast<size_t>(len) >= sizeof s->inlineText / sizeof(ZOR_UTF16)) {
    // Owned by the record from here on; OutputConversionXtor frees it once the text has been
    // written.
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
  // Through unsigned char, so that a byte above 0x7F, as a locale's decimal point may have, is not
  // sign-extended into a unit of 0xFF80 or more.
  for (int i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(text[i]);
  s->value = out;
  s->valueLen = static_cast<size_t>(len);
  std::free(big);
}

// Tells whether "#" adds its prefix: "%#x" prints 5 as "0x5" but 0 as "0". An empty value has
// length 0 and gets no prefix, and value[0] is not read for it.
bool significantValue(const OutputConversionSpec *s) {
  long len = static_cast<long>(s->valueLen) + s->leadingZeros;
  return len > 1 || (len == 1 && s->value[0] != '0' && s->leadingZeros == 0);
}

// The stream result of a write that does not stop the call: units taken.
bool addWritten(long r, long *total) {
  // A negative result is an error and ends the conversion. A short count is not an error: a full
  // buffer just takes fewer units.
  if (r < 0) return false;
  *total += r;
  return true;
}

}  // namespace

// ------------------------------------------------------------ OutputStream

long OutputStream_writeString(OutputStream *s, const ZOR_UTF16 *text, size_t count, int strict) {
  if (count == 0) return 0;
  if (s->file) {
    // Returns 0 rather than -1, so that "%c" with the value 0 does not fail the call.
    if (count == 1 && text[0] == 0) return 0;  // a NUL unit never goes to a file
    size_t bytes = 0;
    if (fwrite_unlockedU16(text, 1, count, s->file, &bytes, 1) != static_cast<long>(count))
      return -1;
    s->written += count;
    return static_cast<long>(count);
  }
  size_t n = count;
  if (isBounded(s)) {
    // written does not exceed maximum in a bounded stream, because the count is cut to room below;
    // the subtraction therefore cannot wrap.
    size_t room = s->maximum - s->written;
    if (n > room) {
      if (strict) return strictFailure(s);
      // Outside strict mode the text is cut and the smaller count returned, from which
      // FormattedOutput_parse sees that the buffer is full. The buffer may fill to its last unit;
      // OutputStream_writeNullTermination then overwrites that unit.
      n = room;
    }
  }
  std::memcpy(s->buffer + s->written, text, n * sizeof(ZOR_UTF16));
  s->written += n;
  return static_cast<long>(n);
}

long OutputStream_writeSingleChar(OutputStream *s, ZOR_UTF16 unit, int strict) {
  if (isBounded(s)) {
    size_t room = s->maximum - s->written;
    // Unlike OutputStream_writeString, a full buffer is an error here even outside strict mode.
    // With "%5c" and a size of 4, the four spaces fill the buffer, the character finds no room and
    // the call returns -1. Strict mode asks for two units, the character and the terminator.
    if (room == 0 || (strict && room < 2)) return strict ? strictFailure(s) : -1;
  }
  if (s->file && unit == 0) return 0;  // a NUL unit never goes to a file
  return OutputStream_writeString(s, &unit, 1, strict);
}

long OutputStream_writeMultipleChar(OutputStream *s, ZOR_UTF16 unit, long count, int strict) {
  if (count <= 0) return 0;
  // The whole run is checked at once, with one unit left over for the terminator, so the pieces
  // below can be written without strict.
  if (strict && isBounded(s) && s->maximum - s->written <= static_cast<size_t>(count))
    return strictFailure(s);
  ZOR_UTF16 chunk[64];
  for (ZOR_UTF16 &c : chunk) c = unit;
  long done = 0;
  while (done < count) {
    // The run is written in pieces of up to 64 units: a count of 200 takes three full chunks and
    // one of 8. A short piece means that the buffer is full and ends the run.
    size_t step = static_cast<size_t>(count - done) < 64 ? static_cast<size_t>(count - done) : 64;
    long r = OutputStream_writeString(s, chunk, step, 0);
    if (r <= 0) break;
    done += r;
    if (static_cast<size_t>(r) < step) break;
  }
  return done;
}

size_t OutputStream_getWrittenChars(const OutputStream *s) { return s->written; }

int OutputStream_isFileOutputStream(const OutputStream *s) { return s->file != nullptr; }

size_t OutputStream_getMaxLength(const OutputStream *s) { return s->maximum; }

void OutputStream_writeNullTermination(OutputStream *s) {
  if (s->file || !s->buffer) return;
  if (isBounded(s) && s->written >= s->maximum) {
    // In a full buffer the terminator replaces the last unit: "abcd" in 4 units becomes "abc".
    // written stays 4, which is how a caller can tell that the text was cut.
    if (s->maximum > 0) s->buffer[s->maximum - 1] = 0;
  } else {
    s->buffer[s->written] = 0;
  }
}

// ------------------------------------------------------------- conversion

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
    // A repeated flag ends the flags, except for "-". The second "+" of "%++d" is thus left for
    // the later steps, none of which takes it, and OutputConversion_parse refuses the
    // specification.
    if (*flag && text[used] != '-') break;
    *flag = 1;
    ++used;
  }
  return used;
}

void OutputFlags_switchOnLeftJustifiedFlag(OutputFlags *f) { f->leftJustified = 1; }
void OutputFlags_switchOnSignConversionFlag(OutputFlags *f) { f->signConversion = 1; }
void OutputFlags_switchOnSpaceFlag(OutputFlags *f) { f->space = 1; }
void OutputFlags_switchOnAlternativeFormFlag(OutputFlags *f) { f->alternativeForm = 1; }
void OutputFlags_switchOnZeroFlag(OutputFlags *f) { f->zero = 1; }

int FieldWidth_parse(FieldWidth *w, const ZOR_UTF16 *text, va_list *args) {
  if (text[0] == '*') {
    w->value = va_arg(*args, int);
    return 1;
  }
  // A width cannot begin with "0", because that unit has already been taken as a flag.
  if (text[0] >= '1' && text[0] <= '9') return parseDecimal(text, &w->value);
  return 0;
}

int FieldWidth_isStatic(const FieldWidth *w) { return w->isStatic; }
void FieldWidth_setArgumentPosition(FieldWidth *w, int position) { w->argumentPosition = position; }
void FieldWidth_setArgumentValue(FieldWidth *w, int value) { w->argumentValue = value; }

int OutputPrecision_parse(OutputPrecision *p, const ZOR_UTF16 *text, va_list *args) {
  if (text[0] != '.') return 0;
  if (text[1] == '*') {
    int v = va_arg(*args, int);
    // A negative precision from an argument counts as no precision, so the conversion uses its
    // default.
    p->value = v < 0 ? -1 : v;
    return 2;
  }
  // A point without digits means precision 0, since parseDecimal stores 0 when it finds none.
  return 1 + parseDecimal(text + 1, &p->value);
}

int LengthModifier_parse(LengthModifier *m, const ZOR_UTF16 *text) {
  switch (text[0]) {
    case 'h':
      // The doubled letters are tested first; otherwise the second "h" or "l" would be left over
      // and be refused as a conversion.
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

int LengthModifier_isCharValue(const LengthModifier *m) { return m->kind == kLenHH; }
int LengthModifier_isShortValue(const LengthModifier *m) { return m->kind == kLenH; }
int LengthModifier_isLongValue(const LengthModifier *m) { return m->kind == kLenL; }
int LengthModifier_isLongLong(const LengthModifier *m) { return m->kind == kLenLL; }
int LengthModifier_isLongLongValue(const LengthModifier *m) { return m->kind == kLenLL; }
int LengthModifier_isIntMaxValue(const LengthModifier *m) { return m->kind == kLenJ; }
int LengthModifier_isSizeValue(const LengthModifier *m) { return m->kind == kLenZ; }
int LengthModifier_isPrtDiffValue(const LengthModifier *m) { return m->kind == kLenT; }
int LengthModifier_isLongDoubleValue(const LengthModifier *m) { return m->kind == kLenBigL; }
int LengthModifier_isLongLongI64Value(const LengthModifier *m) { return m->kind == 512; }

void OutputConversionSpec_setSymbol(OutputConversionSpec *s, ZOR_UTF16 symbol) {
  s->symbol = symbol;
}
ZOR_UTF16 OutputConversionSpec_getSymbol(const OutputConversionSpec *s) { return s->symbol; }
int OutputConversionSpec_isValid(const OutputConversionSpec *s) {
  return isConversionUnit(s->symbol);
}
const ZOR_UTF16 *OutputConversionSpec_getConvertedValue(const OutputConversionSpec *s) {
  return s->value;
}
size_t OutputConversionSpec_getConvertedValueSize(const OutputConversionSpec *s) {
  return s->valueLen;
}
int OutputConversionSpec_isNegative(const OutputConversionSpec *s) { return s->negative; }
void *OutputConversionSpec_getWriteCountPointer(const OutputConversionSpec *s) {
  return s->writeCount;
}

// Selects the conversions that get a sign prefix in OutputConversion_toString. "u", "x", "X" and
// "p" are missing here, so "+" and " " change nothing for them.
int OutputConversionSpec_isNumber(const OutputConversionSpec *s) {
  switch (s->symbol) {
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
    case 'A': return 1;
    default: return 0;
  }
}

// Integer digits into spec.small (at most 22 of them), zeros as a count.
void OutputConversionSpec_itoa__(OutputConversionSpec *s, unsigned long long value, unsigned base,
                                 int upperCase, int precision, int alternative) {
  static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char *digits = upperCase ? kUpper : kLower;
  ZOR_UTF16 tmp[64];
  size_t n = 0;
  // The value 0 with precision 0 has no digits at all: "%.0d" prints nothing for it.
  if (!(value == 0 && precision == 0)) {
    // Constant divisors let the compiler replace the divisions.
    switch (base) {
      case 10: n = digitsOf<10>(value, digits, tmp); break;
      case 16: n = digitsOf<16>(value, digits, tmp); break;
      default: n = digitsOf<8>(value, digits, tmp); break;
    }
  } else if (base == 8 && alternative) {
    // "%#.0o" of 0 still prints one "0". significantValue is false for that single zero, so no
    // second one is put before it.
    tmp[n++] = '0';
  }
  // digitsOf delivers the last digit first, so the copy turns the order round.
  for (size_t i = 0; i < n; ++i) s->small[i] = tmp[n - 1 - i];
  s->value = s->small;
  s->valueLen = n;
  s->leadingZeros = 0;
  long prec = precision;
  if (base == 8) {
    // One zero fewer than the precision asks for, because OutputConversion_output writes the "0"
    // of "#" itself. "%#.5o" of 8 has the digits "10" and two leading zeros, and with the prefix
    // prints "00010".
    if (alternative && prec > static_cast<long>(n) + 1)
      s->leadingZeros = prec - 1 - static_cast<long>(n);
  } else if (prec > static_cast<long>(n)) {
    // "%.5d" of 42 has two digits and gets three zeros. They are kept as a count, so a large
    // precision needs no room in small.
    s->leadingZeros = prec - static_cast<long>(n);
  }
}

// Takes the conversion's argument from args, after the "*" arguments that the parse has already
// taken; "%" takes none. The resulting value points into the record, to its heap block or to the
// caller's string, so all of these must last until the output is done.
void OutputConversionSpec_toString(OutputConversionSpec *s, const OutputFlags *f,
                                   const OutputPrecision *p, const LengthModifier *m,
                                   va_list *args) {
  const ZOR_UTF16 sym = s->symbol;
  const int alt = f->alternativeForm;
  switch (sym) {
    case 'd':
    case 'i': {
      int64_t v;
      // long is 32 bits where the platform is LLP64 (Windows). "hh", "h",
      // "j", "z" and "t" change nothing: their argument is an int.
      if (m->kind == kLenL)
        v = va_arg(*args, long);
      else if (m->kind == kLenLL)
        v = va_arg(*args, long long);
      else
        v = va_arg(*args, int);
      // Negated as unsigned, because the smallest int64_t has no positive counterpart: its
      // magnitude 9223372036854775808 fits only in uint64_t. The sign goes into negative and later
      // becomes the prefix.
      uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      s->negative = v < 0;
      OutputConversionSpec_itoa__(s, mag, 10, 0, p->value, alt);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      uint64_t v = m->kind == kLenL    ? va_arg(*args, unsigned long)
                   : m->kind == kLenLL ? static_cast<uint64_t>(va_arg(*args, unsigned long long))
                                       : va_arg(*args, unsigned int);
      unsigned base = sym == 'u' ? 10 : sym == 'o' ? 8 : 16;
      OutputConversionSpec_itoa__(s, v, base, sym == 'X', p->value, alt);
      break;
    }
    case 'p': {
      void *ptr = va_arg(*args, void *);
      if (!ptr)
        setAscii(s, "(nil)");
      else
        OutputConversionSpec_itoa__(s, reinterpret_cast<uintptr_t>(ptr), 16, 0, p->value, 0);
      break;
    }
    case 'c':
      // The length is 1 even when the unit is 0, so a NUL character is stored in a buffer like
      // another unit.
      s->small[0] = static_cast<ZOR_UTF16>(va_arg(*args, int) & 0xFFFF);
      s->value = s->small;
      s->valueLen = 1;
      break;
    case 's': {
      const ZOR_UTF16 *str = va_arg(*args, const ZOR_UTF16 *);
      if (!str) {
        setAscii(s, "(null)");
      } else {
        // The caller's string is used in place, not copied.
        s->value = str;
        s->valueLen =
            p->value < 0 ? strlenU16(str) : strnlenU16(str, static_cast<size_t>(p->value));
      }
      // Needed for the replacement text, whose length ignores the precision: "%.3s" with a null
      // pointer prints "(nu".
      if (p->value >= 0 && s->valueLen > static_cast<size_t>(p->value))
        s->valueLen = static_cast<size_t>(p->value);
      break;
    }
    case 'n':
      // The pointer is just kept here. The count is stored by OutputConversion_output, when the
      // text before the "%n" has been written.
      s->writeCount = va_arg(*args, void *);
      s->value = s->small;
      s->valueLen = 0;
      break;
    // A "%" goes through the same padding as a string, so a width works on it too.
    case '%': setAscii(s, "%"); break;
    default:  // e E f F g G a A
      floatToString(s, f, p, m, args);
      break;
  }
}

void OutputConversionCtor(OutputConversion *c) {
  c->flags = OutputFlags();
  c->width = FieldWidth();
  c->precision = OutputPrecision();
  c->length = LengthModifier();
  OutputConversionSpec &s = c->spec;
  // small and inlineText are left unset. value stays null until OutputConversionSpec_toString has
  // run, so the output must not be called before it.
  s.symbol = 0;
  s.value = nullptr;
  s.valueLen = 0;
  s.leadingZeros = 0;
  s.negative = 0;
  s.writeCount = nullptr;
  s.nonFinite = false;
  s.heap = nullptr;
  c->prefix = 0;
  c->prefixLen = 0;
  c->padding = 0;
}

void OutputConversionXtor(OutputConversion *c) {
  // To be called after the output, as value may point into this block. Clearing the pointer makes
  // a second call harmless.
  std::free(c->spec.heap);
  c->spec.heap = nullptr;
}

void OutputConversion_setArgs(OutputConversion *, va_list *) {}

// text must point just behind the "%". The result counts the units up to and including the
// conversion letter, or is -1. "*" arguments are read here, the width's before the precision's, so
// the value itself comes next in args. specLength follows the same grammar and must be changed
// together with this function.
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

// Converts the value and then works out the sign prefix and the padding, both of which
// OutputConversion_output needs. A minus goes before "+", and "+" before the space flag.
void OutputConversion_toString(OutputConversion *c, va_list *args) {
  OutputConversionSpec *s = &c->spec;
  OutputConversionSpec_toString(s, &c->flags, &c->precision, &c->length, args);
  const ZOR_UTF16 sym = s->symbol;
  if (sym == 'n') return;
  if (OutputConversionSpec_isNumber(s)) {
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
    // "%+6d" of 42 has two digits and a sign, which leaves a padding of 3. The result is negative
    // when the text is wider than the field; the output then writes no padding.
    c->padding = c->width.value - len - c->prefixLen;
    const bool alt = c->flags.alternativeForm != 0;
    // Room for the "0x", on the same condition under which the output writes it. "%#8x" of 255 has
    // 8 - 2 - 2 = 4 spaces before "0xff".
    if (alt && significantValue(s) && (sym == 'x' || sym == 'X')) c->padding -= 2;
    if (alt && significantValue(s) && sym == 'o') c->padding -= 1;
  }
}

long OutputConversion_output(OutputConversion *c, OutputStream *st, int strict) {
  OutputConversionSpec *s = &c->spec;
  if (s->symbol == 'n') {
    // Stored with the width its length modifier names: an int written
    // through the pointer of "%hhn" would overrun the caller's char. "j",
    // "z" and "t" name an int here, as everywhere in this engine.
    if (void *p = s->writeCount) {
      // The units stored so far, counted in the stream and not in the text as it would be without
      // a limit.
      const size_t n = st->written;
      switch (c->length.kind) {
        case kLenHH: *static_cast<signed char *>(p) = static_cast<signed char>(n); break;
        case kLenH: *static_cast<short *>(p) = static_cast<short>(n); break;
        case kLenL: *static_cast<long *>(p) = static_cast<long>(n); break;
        case kLenLL: *static_cast<long long *>(p) = static_cast<long long>(n); break;
        default: *static_cast<int *>(p) = static_cast<int>(n); break;
      }
    }
    return 0;
  }
  const bool smallPrecision = c->precision.value >= 0 && c->precision.value < c->width.value;
  // "-" wins over "0", and infinities and NaNs are filled with spaces: "%06f" of infinity prints
  // three spaces and "inf".
  const bool zeroPad = c->flags.zero && !c->flags.leftJustified && !smallPrecision && !s->nonFinite;
  long total = 0;
  long r;
  // The padding goes to one of three places: spaces before the sign, zeros between prefix and
  // digits, or spaces at the end. leftJustified and zeroPad exclude each other, so it is not
  // written twice.
  if (!c->flags.leftJustified && !zeroPad && c->padding > 0 &&
      !addWritten(r = OutputStream_writeMultipleChar(st, ' ', c->padding, strict), &total))
    return r;
  if (c->prefixLen && !addWritten(r = OutputStream_writeString(st, &c->prefix, 1, strict), &total))
    return r;
  if (c->flags.alternativeForm && significantValue(s)) {
    // "0x", "0X" or "0", unit by unit: a prefix that meets a full buffer
    // fails the call rather than leave a cut "0" that reads as a digit.
    ZOR_UTF16 pre[2] = {'0', 0};
    // Stays 0 for the other conversions. For the floating-point ones "#" was already handled by
    // the C library.
    size_t preLen = 0;
    if (s->symbol == 'x' || s->symbol == 'X') {
      pre[1] = s->symbol;
      preLen = 2;
    } else if (s->symbol == 'o') {
      preLen = 1;
    }
    for (size_t i = 0; i < preLen; ++i)
      if (!addWritten(r = OutputStream_writeSingleChar(st, pre[i], strict), &total)) return r;
  }
  // Behind the sign and the "0x", so that "%06d" of -42 gives "-00042" and not zeros before the
  // minus.
  if (zeroPad && c->padding > 0 &&
      !addWritten(r = OutputStream_writeMultipleChar(st, '0', c->padding, strict), &total))
    return r;
  if (s->leadingZeros > 0 &&
      !addWritten(r = OutputStream_writeMultipleChar(st, '0', s->leadingZeros, strict), &total))
    return r;
  if (s->symbol == 'c')
    r = OutputStream_writeSingleChar(st, s->value[0], strict);
  else
    r = OutputStream_writeString(st, s->value, s->valueLen, strict);
  if (!addWritten(r, &total)) return r;
  if (c->flags.leftJustified && c->padding > 0 &&
      !addWritten(r = OutputStream_writeMultipleChar(st, ' ', c->padding, strict), &total))
    return r;
  return total;
}

// ---------------------------------------------------------- FormattedOutput

namespace {

// The units of the specification at text (after its "%") by the grammar of
// OutputConversion_parse, or -1 with the report that parse writes. Reads no
// argument: a "*" is only looked at.
int specLength(const ZOR_UTF16 *text) {
  OutputFlags flags;
  LengthModifier length;
  // parseDecimal needs a place for its value; the number does not matter here, just its length.
  int scratch = 0;
  int used = 0;
  if (isFlagUnit(text[0])) used += OutputFlags_parse(&flags, text);
  if (text[used] == '*')
    ++used;
  else if (text[used] >= '1' && text[used] <= '9')
    used += parseDecimal(text + used, &scratch);
  if (text[used] == '.')
    used += text[used + 1] == '*' ? 2 : 1 + parseDecimal(text + used + 1, &scratch);
  used += LengthModifier_parse(&length, text + used);
  if (!isConversionUnit(text[used])) {
    u16_unknownFormatStr(text - 1, text[used], kOutConFile, 120);
    return -1;
  }
  return used + 1;
}

// True when every specification from p on is well formed.
bool restWellFormed(const ZOR_UTF16 *p) {
  for (;;) {
    while (*p && *p != '%') ++p;
    if (!*p) return true;
    // "%%" is measured like the other specifications, so its second "%" is skipped and not
    // mistaken for the start of a new one.
    int used = specLength(p + 1);
    if (used < 0) return false;
    p += 1 + used;
  }
}

}  // namespace

// The argument list is copied, so the caller's own va_list is not advanced by the parse. Each
// constructed object needs a FormattedOutputXtor, which ends the copy.
void FormattedOutputCtor(FormattedOutput *obj, FILE *file, ZOR_UTF16 *buf, size_t size,
                         const ZOR_UTF16 *format, int strict, va_list args) {
  obj->stream.file = file;
  obj->stream.buffer = file ? nullptr : buf;
  obj->stream.written = 0;
  obj->stream.maximum = file ? 0 : size;
  obj->format = format;
  obj->strict = strict;
  va_copy(obj->args, args);
}

void FormattedOutputXtor(FormattedOutput *obj) { va_end(obj->args); }

// Alternates between literal text and one specification until the format ends, a step fails or the
// buffer is full. A record lives for one specification: parse, convert, output, free. The buffer
// is terminated on failure too, and the result is the number of units stored, or -1.
int FormattedOutput_parse(FormattedOutput *fo) {
  OutputStream *st = &fo->stream;
  const bool bounded = isBounded(st);
  const ZOR_UTF16 *p = fo->format;
  const ZOR_UTF16 *cutAt = nullptr;  // where a full buffer stopped the walk
  bool failed = false;
  for (;;) {
    const ZOR_UTF16 *pct = p;
    while (*pct && *pct != '%') ++pct;
    size_t lit = static_cast<size_t>(pct - p);
    if (lit) {
      long r = OutputStream_writeString(st, p, lit, fo->strict);
      if (r < 0) {
        failed = true;
        break;
      }
      // The literal text was cut, so the check of the rest starts at the next "%".
      if (bounded && static_cast<size_t>(r) < lit) {
        cutAt = pct;
        break;
      }
    }
    if (!*pct) break;
    OutputConversion conv;
    OutputConversionCtor(&conv);
    int used = OutputConversion_parse(&conv, pct + 1, &fo->args);
    if (used < 0) {
      // No destructor is needed on this path: the heap block is allocated by the conversion, which
      // has not run yet.
      failed = true;
      break;
    }
    OutputConversion_toString(&conv, &fo->args);
    long r = OutputConversion_output(&conv, st, fo->strict);
    // Before the result is tested, so that a failed write frees the block as well.
    OutputConversionXtor(&conv);
    if (r < 0) {
      failed = true;
      break;
    }
    p = pct + 1 + used;
    // A buffer that is exactly full ends the walk even if nothing follows. The later conversions
    // are not run, so their arguments are not read and a later "%n" stores nothing.
    if (bounded && st->written >= st->maximum) {
      cutAt = p;
      break;
    }
  }
  // A format that one call with room would refuse is refused at every
  // size: a cut must not hide a bad specification behind it, or a caller
  // with a fixed buffer would take the cut text for a good one. The rest
  // is only looked at: no argument is read and nothing is stored.
  if (cutAt && !restWellFormed(cutAt)) failed = true;
  if (!st->file) {
    const bool full = bounded && st->written >= st->maximum;
    OutputStream_writeNullTermination(st);
    // The terminator took the last unit produced.
    if (full && fo->strict && st->written > 0) --st->written;
  }
  if (failed) return -1;
  // The result is an int, so a longer output is reported as INT_MAX.
  return st->written > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(st->written);
}

// Returns 1 to go on, 0 when there is nothing to write and -1 with errno set on an error. The
// order matters: a buffer of size 0 gives 0 before the format is looked at, even if that is null.
int checkArgs(FILE *file, const ZOR_UTF16 *buf, const ZOR_UTF16 *format, size_t size) {
  if (!file) {
    if (buf && size == 0) return 0;
    if (!buf && size != 0) {
      errno = EBADF;
      return -1;
    }
    // No buffer and size 0 give 0. Unlike the C library's snprintf, this does not measure the
    // length of the text.
    if (!buf) return 0;
  }
  if (!format) {
    errno = EINVAL;
    return -1;
  }
  return 1;
}

// ------------------------------------------------------------ entry points

int vvfprintfU16(FILE *file, ZOR_UTF16 *buf, size_t *size, const ZOR_UTF16 *format, va_list args) {
  size_t sz = size ? *size : 0;
  int r = checkArgs(file, buf, format, sz);
  if (r <= 0) return r;
  FormattedOutput fo;
  // Strict mode is off for the calls made here; the "_s" functions below judge a cut text by the
  // result instead.
  FormattedOutputCtor(&fo, file, buf, sz, format, 0, args);
  r = FormattedOutput_parse(&fo);
  FormattedOutputXtor(&fo);
  return r;
}

int vvfprintf_sU16(FILE *file, ZOR_UTF16 *buf, size_t *size, const ZOR_UTF16 *format, int extra,
                   va_list args) {
  return vvfprintfU16(file, buf, size, format, args);
}

// On a cut the result is size, not the length the whole text would have. "abcdef" with size 4
// stores "abc" and returns 4, while "abc" returns 3, so a result equal to size means that text was
// lost.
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
  // The value isBounded knows as "no limit": the buffer must be large enough for the whole text
  // and its terminator.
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
  // Tested here because vvfprintfU16 would take a null file with no buffer and size 0 for "nothing
  // to write" and return 0 without an error.
  if (!file) {
    errno = EBADF;
    return -1;
  }
  // The size has no meaning for a file, as the constructor sets the stream's maximum itself.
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
  // A result equal to size means that the terminator replaced the last unit, so a cut text is an
  // error here: "abcd" with size 4 returns -1, though "abc" stays in the buffer.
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
  // Also ends the buffer when the call failed before it wrote anything, as with a null format. The
  // result is passed on unchanged, so a cut text shows as size and not as -1.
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
