// Formatted input of the UTF-16 library: the records of u16scanfrec.h (the
// input stream over a string or a UTF-8 file, one conversion, one call)
// and the entry points built on them.
#include "i18n/zoru16/u16scanf.h"

#include "i18n/zoru16/u16scanfrec.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"

// ------------------------------------------------------------- InputStream

void InputStreamCtor(InputStream *s, FILE *file, const ZOR_UTF16 *string) {
  *s = InputStream();
  s->file = file;
  s->pos = file ? nullptr : string;
}

// A unit in the slot when the call ends was read from the file and not
// taken, and the file would not take it back: the next reader of the
// stream would miss it, so the stream reports the loss.
void InputStreamXtor(InputStream *s) {
  if (s->file && s->pushed != -2) u16IReportLost(s->file);
}

int InputStream_readSingleCharFromFile(InputStream *s, int *unit) {
  if (s->pushed != -2) {
    *unit = s->pushed;
    s->pushed = -2;
    s->lastFromSlot = true;
    return 0;
  }
  int c = u16IFgetcRaw(s->file, &s->lastRaw);
  if (c < 0) return -1;
  *unit = c;
  s->lastFromSlot = false;
  return 0;
}

int InputStream_readSingleCharFromString(InputStream *s, int *unit) {
  if (!s->pos || *s->pos == 0) return -1;
  *unit = *s->pos++;
  return 0;
}

int InputStream_readSingleChar(InputStream *s, int *unit) {
  if (s->eof) return -1;
  int r = s->file ? InputStream_readSingleCharFromFile(s, unit)
                  : InputStream_readSingleCharFromString(s, unit);
  if (r < 0) {
    s->eof = true;
    return -1;
  }
  ++s->read;
  return 0;
}

void InputStream_unreadSingleChar(InputStream *s, const int *unit) {
  if (s->eof) return;
  if (s->file) {
    if (s->lastFromSlot || !u16IUnreadRaw(s->file, &s->lastRaw)) s->pushed = *unit;
  } else {
    --s->pos;
  }
  --s->read;
}

int InputStream_successfullyRead(const InputStream *s) { return s->read; }

int InputStream_EOF(const InputStream *s) { return s->eof ? 1 : 0; }

int testForNIL(InputStream *s) {
  static const char kNil[] = "(nil)";
  for (int i = 0; i < 5; ++i) {
    int u;
    if (InputStream_readSingleChar(s, &u) < 0) return -1;
    int l = u >= 'A' && u <= 'Z' ? u + 32 : u;
    if (l != kNil[i]) {
      InputStream_unreadSingleChar(s, &u);
      return -2;
    }
  }
  return 3;
}

namespace {

// 0: no limit (see u16ISetGrowthLimit).
std::atomic<size_t> g_growthLimit{0};

}  // namespace

void u16ISetGrowthLimit(size_t bytes) { g_growthLimit.store(bytes, std::memory_order_relaxed); }

int u16_enlar_nuspace(char **text, size_t *size, int *state) {
  if (!text || !*text || !size || !state || (*state != 0 && *state != 2)) return -1;
  const bool fixed = *state == 0;
  const size_t limit = g_growthLimit.load(std::memory_order_relaxed);
  char *grown = nullptr;
  if (*size <= SIZE_MAX / 2 && *size > 0 && (limit == 0 || *size * 2 <= limit))
    grown = fixed ? static_cast<char *>(std::malloc(*size * 2))
                  : static_cast<char *>(std::realloc(*text, *size * 2));
  if (!grown) {
    *state = fixed ? 1 : 3;
    return -1;
  }
  if (fixed) std::memcpy(grown, *text, *size);
  *text = grown;
  *size *= 2;
  *state = 2;
  return 0;
}

// ---------------------------------------------------- InputConversionSpec

namespace {

constexpr const char *kInConFile = "u16_InCon_mt";

bool isConversionUnit(ZOR_UTF16 u) {
  static const char kUnits[] = "AEFGX[acdefginopsux";
  return u != 0 && u < 0x80 && std::strchr(kUnits, static_cast<char>(u)) != nullptr;
}

}  // namespace

void InputConversionSpecCtor(InputConversionSpec *s) { *s = InputConversionSpec(); }

void InputConversionSpecXtor(InputConversionSpec *) {}

int InputConversionSpec_setSymbol(InputConversionSpec *s, ZOR_UTF16 symbol) {
  if (!isConversionUnit(symbol)) return -1;
  s->symbol = symbol;
  return 0;
}

ZOR_UTF16 InputConversionSpec_getSymbol(const InputConversionSpec *s) { return s->symbol; }

// -------------------------------------------------------- InputConversion

void InputConversionCtor(InputConversion *c) {
  c->suppress = 0;
  c->width = FieldWidth();
  c->length = LengthModifier();
  InputConversionSpecCtor(&c->spec);
}

void InputConversionXtor(InputConversion *c) { InputConversionSpecXtor(&c->spec); }

int InputConversion_parse(InputConversion *c, const ZOR_UTF16 *text, va_list *args) {
  int used = 0;
  if (text[used] == '*') {
    c->suppress = 1;
    ++used;
  }
  if (text[used] == '*') {
    used += FieldWidth_parse(&c->width, text + used, args);
  } else {
    // Leading zeros are part of the digits (a width of 0 is none); a "*"
    // after them is no width.
    while (text[used] == '0') ++used;
    if (text[used] >= '1' && text[used] <= '9')
      used += FieldWidth_parse(&c->width, text + used, args);
  }
  used += LengthModifier_parse(&c->length, text + used);
  if (InputConversionSpec_setSymbol(&c->spec, text[used]) != 0) {
    u16_unknownFormatStr(text - 1, text[used], kInConFile, 104);
    return -1;
  }
  ++used;
  if (c->spec.symbol == '[') {
    const ZOR_UTF16 *p = text + used;
    if (*p == '^') {
      c->spec.negated = 1;
      ++p;
    }
    c->spec.setBegin = p;
    if (*p == ']') ++p;  // a "]" first belongs to the set
    while (*p && *p != ']') ++p;
    if (!*p) return -1;  // an unterminated set ends the call
    c->spec.setEnd = p;
    used = static_cast<int>(p + 1 - text);
  }
  return used;
}

// ------------------------------------------------- the conversions' readers

namespace {

// The width's limit on the units of one conversion.
int widthLimit(const InputConversion *c) { return c->width.value > 0 ? c->width.value : INT_MAX; }

// Skips white space; 0 with the first other unit unread, -1 at the end.
int skipSpace(InputStream *s) {
  int u;
  for (;;) {
    if (InputStream_readSingleChar(s, &u) < 0) return -1;
    if (!isspaceU16(u)) {
      InputStream_unreadSingleChar(s, &u);
      return 0;
    }
  }
}

bool inSet(const InputConversionSpec *c, int u) {
  bool found = false;
  for (const ZOR_UTF16 *p = c->setBegin; p < c->setEnd && !found;) {
    if (p + 2 < c->setEnd && p[1] == '-') {  // a range; a "-" last is literal
      int lo = p[0], hi = p[2];
      if (lo > hi) std::swap(lo, hi);
      found = u >= lo && u <= hi;
      p += 3;
    } else {
      found = *p == u;
      ++p;
    }
  }
  return found != (c->negated != 0);
}

// Stores an integer with the width of the length modifier.
void storeInteger(void *ptr, const InputConversion *c, long long v) {
  if (!ptr) return;
  // Each target with its own width: long is 32 bits where the platform is
  // LLP64 (Windows), while pointers, "z" and long long are 64; "j" and "t"
  // name an int.
  if (c->spec.symbol == 'p') {
    *static_cast<void **>(ptr) = reinterpret_cast<void *>(static_cast<uintptr_t>(v));
    return;
  }
  switch (c->length.kind) {
    case kLenHH: *static_cast<signed char *>(ptr) = static_cast<signed char>(v); break;
    case kLenH: *static_cast<short *>(ptr) = static_cast<short>(v); break;
    case kLenL: *static_cast<long *>(ptr) = static_cast<long>(v); break;
    case kLenLL:
    case kLenBigL: *static_cast<long long *>(ptr) = v; break;
    case kLenZ: *static_cast<size_t *>(ptr) = static_cast<size_t>(v); break;
    default: *static_cast<int *>(ptr) = static_cast<int>(v); break;
  }
}

// Growing narrow text of a number (64 bytes, doubled when full).
struct NumberText {
  char fixed[64];
  char *p = fixed;
  size_t len = 0, cap = sizeof fixed;
  int state = 0;  // growth state of u16_enlar_nuspace
  bool failed = false;
  NumberText() { fixed[0] = 0; }
  NumberText(const NumberText &) = delete;
  NumberText &operator=(const NumberText &) = delete;
  ~NumberText() {
    if (p != fixed) std::free(p);
  }
  void add(int c) {
    if (failed) return;
    if (len + 1 >= cap && u16_enlar_nuspace(&p, &cap, &state) != 0) {
      u16_malloc_error("vvfscanfU16", kInConFile, 400);
      failed = true;
      return;
    }
    p[len++] = static_cast<char>(c);
    p[len] = 0;
  }
};

bool validDigit(int u, int base) {
  if (base == 8) return u >= '0' && u <= '7';
  if (base == 10) return u >= '0' && u <= '9';
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

int lowerAscii(int u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }

}  // namespace

int getNumber(InputStream *s, const InputConversion *c, void *ptr, int first, int isSigned,
              int base) {
  const int limit = widthLimit(c);
  int taken = 1;  // units read for the number; they count towards the width
  int u = first;
  bool have = true;  // u is read and not yet taken
  auto advance = [&] {
    if (taken >= limit || InputStream_readSingleChar(s, &u) < 0)
      have = false;
    else
      ++taken;
  };
  NumberText text;
  if (c->spec.symbol == 'p' && u == '0') {
    // a pointer's "0x" is skipped, and no sign may follow it
    advance();
    if (have && (u == 'x' || u == 'X'))
      advance();
    else
      text.add('0');
  } else {
    if (u == '+' || u == '-') {
      text.add(u);
      advance();
    }
    if (have && (base == 0 || base == 16) && u == '0') {
      text.add('0');
      advance();
      if (have && (u == 'x' || u == 'X')) {
        base = 16;
        advance();
      } else if (base == 0) {
        base = 8;
      }
    }
  }
  if (base == 0) base = 10;
  while (have && !isspaceU16(u) && validDigit(u, base)) {
    text.add(u);
    advance();
  }
  if (have) InputStream_unreadSingleChar(s, &u);
  if (text.failed) return -1;
  bool digits = false;
  for (size_t i = 0; i < text.len; ++i)
    if (text.p[i] >= '0') digits = true;
  if (!digits) {
    // A number without digits takes its next unit with it: a failed
    // conversion leaves the input behind the unit it could not use (a
    // caller that reads on does not meet it again), unless that unit
    // begins a pointer's "(nil)".
    int v;
    if (InputStream_readSingleChar(s, &v) < 0) return -1;
    if (c->spec.symbol != 'p' || text.len) return -1;
    // "(nil)" in any case is a null pointer; a mismatch gives back only
    // the unit that differs
    static const char kNil[] = "(nil)";
    for (int i = 0;;) {
      if (lowerAscii(v) != kNil[i]) {
        InputStream_unreadSingleChar(s, &v);
        return -1;
      }
      if (++i == 5) break;
      if (InputStream_readSingleChar(s, &v) < 0) return -1;
    }
    if (!c->suppress) storeInteger(ptr, c, 0);
    return 0;
  }
  // 64 bits on every platform: long is 32 bits wide where the platform is
  // LLP64 (Windows), and "l", "ll", "z", "L" and pointers are not.
  char *end = nullptr;
  long long v = isSigned ? std::strtoll(text.p, &end, base)
                         : static_cast<long long>(std::strtoull(text.p, &end, base));
  if (end == text.p) return -1;
  if (!c->suppress) storeInteger(ptr, c, v);
  return 0;
}

int testForNANandINF(InputStream *s, int u, long double *value, int budget) {
  auto expect = [&](const char *rest) -> bool {
    for (const char *r = rest; *r; ++r) {
      int v;
      if (budget <= 0 || InputStream_readSingleChar(s, &v) < 0) return false;
      --budget;
      if (lowerAscii(v) != *r) {
        InputStream_unreadSingleChar(s, &v);
        return false;
      }
    }
    return true;
  };
  int l = lowerAscii(u);
  if (l == 'n') {
    if (!expect("an")) return -1;
    *value = NAN;
    return 1;
  }
  if (l == 'i') {
    if (!expect("nf")) return -1;
    *value = HUGE_VALL;
    int v;
    if (budget <= 0 || InputStream_readSingleChar(s, &v) < 0) return 1;
    --budget;
    if (lowerAscii(v) != 'i') {
      InputStream_unreadSingleChar(s, &v);
      return 1;
    }
    return expect("nity") ? 1 : -1;
  }
  return 0;
}

namespace {

// A floating-point conversion; first is its first unit (read). 0 or -1.
int getFloat(InputStream *s, const InputConversion *c, void *ptr, int first) {
  const char *dp = std::localeconv()->decimal_point;
  const int point = (dp && dp[0] && static_cast<unsigned char>(dp[0]) < 0x80)
                        ? static_cast<unsigned char>(dp[0])
                        : '.';
  const int limit = widthLimit(c);
  const int kind = c->length.kind;
  int taken = 1;
  int u = first;
  bool negative = false;
  NumberText text;
  if (u == '+' || u == '-') {
    negative = u == '-';
    if (taken >= limit || InputStream_readSingleChar(s, &u) < 0) return -1;
    ++taken;
  }
  long double value = 0;
  int special = testForNANandINF(s, u, &value, limit - taken);
  if (special < 0) return -1;
  if (special == 0) {
    bool havePoint = false, haveExp = false, signOk = false;
    bool have = true;
    for (;;) {
      if (isspaceU16(u)) break;
      if (u >= '0' && u <= '9') {
        signOk = false;
      } else if (u == point && !havePoint && !haveExp) {
        havePoint = true;
        signOk = false;
      } else if ((u == 'e' || u == 'E') && !haveExp) {
        haveExp = true;
        signOk = true;
      } else if ((u == '+' || u == '-') && signOk) {
        signOk = false;
      } else {
        break;
      }
      text.add(u == point ? point : u);
      if (taken >= limit || InputStream_readSingleChar(s, &u) < 0) {
        have = false;
        break;
      }
      ++taken;
    }
    if (have) InputStream_unreadSingleChar(s, &u);
    if (text.failed || text.len == 0) return -1;
    // Each target width is converted directly: a float through a double
    // would be rounded twice.
    char *end = nullptr;
    if (kind == kLenBigL)
      value = std::strtold(text.p, &end);
    else if (kind == kLenL || kind == kLenLL || kind == kLenZ)
      value = std::strtod(text.p, &end);
    else
      value = std::strtof(text.p, &end);
    if (end == text.p) return -1;
  } else if (std::isinf(value)) {
    errno = ERANGE;
  }
  if (negative) value = -value;
  if (c->suppress || !ptr) return 0;
  if (kind == kLenBigL)
    *static_cast<long double *>(ptr) = value;
  else if (kind == kLenL || kind == kLenLL || kind == kLenZ)
    *static_cast<double *>(ptr) = static_cast<double>(value);
  else
    *static_cast<float *>(ptr) = static_cast<float>(value);
  return 0;
}

// %c, %s and %[; first is the first unit (read). size: the destination's
// size in units (SIZE_MAX: none). 0 or -1.
int getText(InputStream *s, const InputConversion *c, ZOR_UTF16 *dst, size_t size, int first) {
  const bool store = !c->suppress && dst;
  const ZOR_UTF16 sym = c->spec.symbol;
  if (store && size == 0) return -1;
  if (sym == 'c') {
    size_t want = c->width.value > 0 ? static_cast<size_t>(c->width.value) : 1;
    if (store && want > size) return -1;
    size_t n = 0;
    int u = first;
    for (;;) {
      if (store) dst[n] = static_cast<ZOR_UTF16>(u);
      if (++n >= want || InputStream_readSingleChar(s, &u) < 0) break;
    }
    return 0;
  }
  size_t limit = c->width.value > 0 ? static_cast<size_t>(c->width.value) : SIZE_MAX;
  size_t n = 0;
  int u = first;
  bool have = true;
  for (;;) {
    bool take = sym == 's' ? !isspaceU16(u) : inSet(&c->spec, u);
    if (!take) break;
    if (store) {
      if (n + 1 >= size) {  // no room for the unit and the terminator
        dst[0] = 0;
        return -1;
      }
      dst[n] = static_cast<ZOR_UTF16>(u);
    }
    ++n;
    if (n >= limit || InputStream_readSingleChar(s, &u) < 0) {
      have = false;
      break;
    }
  }
  if (have) InputStream_unreadSingleChar(s, &u);
  if (n == 0) return -1;
  if (store) dst[n] = 0;
  return 0;
}

// What one conversion of a call gives: a value stored, read without a
// value (suppressed, or %n), failed, or failed so that the call returns
// what it has.
enum { kStored = 1, kNoValue = 0, kFailed = -1, kEndCall = -2 };

// Takes the conversion's pointer (and size) from the call's arguments,
// reads and stores.
int convert(FormattedInput *fi, const InputConversion *conv) {
  InputStream *s = &fi->stream;
  void *ptr = conv->suppress ? nullptr : va_arg(fi->args, void *);
  size_t size = SIZE_MAX;
  const ZOR_UTF16 sym = InputConversionSpec_getSymbol(&conv->spec);
  if (fi->sized && !conv->suppress && (sym == 's' || sym == 'c' || sym == '['))
    size = va_arg(fi->args, size_t);
  if (sym == 'n') {
    if (!conv->suppress) storeInteger(ptr, conv, InputStream_successfullyRead(s));
    return kNoValue;
  }
  int u;
  int r;
  if (sym == 'c' || sym == '[') {
    r = InputStream_readSingleChar(s, &u);
  } else {
    do r = InputStream_readSingleChar(s, &u);
    while (r == 0 && isspaceU16(u));
  }
  if (r < 0) return kFailed;
  int rc;
  switch (sym) {
    case 'd': rc = getNumber(s, conv, ptr, u, 1, 10); break;
    case 'i': rc = getNumber(s, conv, ptr, u, 1, 0); break;
    case 'o': rc = getNumber(s, conv, ptr, u, 0, 8); break;
    case 'u': rc = getNumber(s, conv, ptr, u, 0, 10); break;
    case 'x':
    case 'X':
    case 'p': rc = getNumber(s, conv, ptr, u, 0, 16); break;
    case 'c':
    case 's':
    case '[': rc = getText(s, conv, static_cast<ZOR_UTF16 *>(ptr), size, u); break;
    default:
      rc = getFloat(s, conv, ptr, u);
      // a number that the input's end cut short ends the call with what
      // it has, also when that is nothing
      if (rc < 0 && InputStream_EOF(s)) return kEndCall;
      break;
  }
  if (rc < 0) return kFailed;
  return conv->suppress ? kNoValue : kStored;
}

}  // namespace

// --------------------------------------------------------- FormattedInput

void FormattedInputCtor(FormattedInput *obj, FILE *file, const ZOR_UTF16 *string,
                        const ZOR_UTF16 *format, int flag, va_list args) {
  InputStreamCtor(&obj->stream, file, string);
  obj->format = format;
  obj->flag = flag;
  obj->sized = false;
  va_copy(obj->args, args);
}

void FormattedInputXtor(FormattedInput *obj) {
  InputStreamXtor(&obj->stream);
  va_end(obj->args);
}

int FormattedInput_input(FormattedInput *fi) {
  InputStream *s = &fi->stream;
  const ZOR_UTF16 *p = fi->format;
  if (!p) {
    errno = EINVAL;
    return -1;
  }
  int result = 0;
  bool matched = false;
  auto nothingYet = [&](int atEnd) { return matched ? result : atEnd; };
  for (;;) {
    if (!*p) return result;
    if (isspaceU16(*p)) {
      while (isspaceU16(*p)) ++p;
      skipSpace(s);
      if (!*p) return result;
      continue;
    }
    if (*p != '%' || p[1] == '%') {
      int lit = *p;
      p += *p == '%' ? 2 : 1;
      if (InputStream_EOF(s)) continue;
      int u;
      if (InputStream_readSingleChar(s, &u) < 0) return nothingYet(-1);
      if (u != lit) {
        InputStream_unreadSingleChar(s, &u);
        return nothingYet(0);
      }
      matched = true;
      continue;
    }
    InputConversion conv;
    InputConversionCtor(&conv);
    const int used = InputConversion_parse(&conv, p + 1, &fi->args);
    if (used < 0) {
      InputConversionXtor(&conv);
      return result;
    }
    p += 1 + used;
    const int rc = convert(fi, &conv);
    InputConversionXtor(&conv);
    if (rc == kEndCall) return result;
    if (rc < 0) return nothingYet(InputStream_EOF(s) ? -1 : 0);
    if (rc == kStored) {
      ++result;
      matched = true;
    }
  }
}

namespace {

int runInput(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, va_list args,
             bool sized) {
  if (!format || (!file && !string)) {
    errno = EINVAL;
    return -1;
  }
  FormattedInput fi;
  FormattedInputCtor(&fi, file, string, format, 0, args);
  fi.sized = sized;
  int r = FormattedInput_input(&fi);
  FormattedInputXtor(&fi);
  return r;
}

}  // namespace

int vvfscanfU16(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, va_list args) {
  return runInput(string, file, format, args, false);
}

int vvfscanf_sU16(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, int, va_list args) {
  return runInput(string, file, format, args, false);
}

int vvfscanf_sizedU16(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, va_list args) {
  return runInput(string, file, format, args, true);
}

int vsscanfU16(const ZOR_UTF16 *string, const ZOR_UTF16 *format, va_list args) {
  return runInput(string, nullptr, format, args, false);
}

int sscanfU16(const ZOR_UTF16 *string, const ZOR_UTF16 *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsscanfU16(string, format, ap);
  va_end(ap);
  return r;
}

int fscanfU16(FILE *file, const ZOR_UTF16 *format, ...) {
  if (!file) {
    errno = EBADF;
    return -1;
  }
  va_list ap;
  va_start(ap, format);
  int r = runInput(nullptr, file, format, ap, false);
  va_end(ap);
  return r;
}

int scanfU16(const ZOR_UTF16 *format, ...) {
  if (!stdin) {
    errno = EBADF;
    return -1;
  }
  va_list ap;
  va_start(ap, format);
  int r = runInput(nullptr, stdin, format, ap, false);
  va_end(ap);
  return r;
}
