// Formatted input of the UTF-16 library: the input stream over a string or
// a UTF-8 file, one conversion, and the entry points.
#include "i18n/zoru16/u16scanf.h"

#include "i18n/zoru16/u16scanfrec.h"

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

void InputStreamXtor(InputStream *) {}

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

int u16_enlar_nuspace(char **text, size_t *size, int *state) {
  if (!text || !*text || !size || !state || (*state != 0 && *state != 2)) return -1;
  const bool fixed = *state == 0;
  char *grown = nullptr;
  if (*size <= SIZE_MAX / 2 && *size > 0)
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

namespace {

constexpr const char *kInConFile = "u16_InCon_mt";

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

// ---------------------------------------------------------- InputConversion

struct InputConversion {
  int suppress = 0;
  int width = -1;  // -1: none
  int length = kLenNone;
  ZOR_UTF16 symbol = 0;
  const ZOR_UTF16 *setBegin = nullptr;  // %[: the set's units
  const ZOR_UTF16 *setEnd = nullptr;
  bool negated = false;
};

bool isConversionUnit(ZOR_UTF16 u) {
  static const char kUnits[] = "AEFGX[acdefginopsux";
  return u != 0 && u < 0x80 && std::strchr(kUnits, static_cast<char>(u)) != nullptr;
}

// Reads one specification after "%"; returns the units consumed or -1.
int InputConversion_parse(InputConversion *c, const ZOR_UTF16 *text, va_list *args) {
  int used = 0;
  if (text[used] == '*') {
    c->suppress = 1;
    ++used;
  }
  if (text[used] == '*') {
    c->width = va_arg(*args, int);
    ++used;
  } else if (text[used] >= '0' && text[used] <= '9') {
    long w = 0;
    while (text[used] >= '0' && text[used] <= '9') {
      w = w * 10 + (text[used] - '0');
      if (w > INT_MAX) w = INT_MAX;
      ++used;
    }
    c->width = static_cast<int>(w);
  }
  switch (text[used]) {
    case 'h':
      if (text[used + 1] == 'h') {
        c->length = kLenHH;
        used += 2;
      } else {
        c->length = kLenH;
        ++used;
      }
      break;
    case 'l':
      if (text[used + 1] == 'l') {
        c->length = kLenLL;
        used += 2;
      } else {
        c->length = kLenL;
        ++used;
      }
      break;
    case 'j':
      c->length = kLenJ;
      ++used;
      break;
    case 'z':
      c->length = kLenZ;
      ++used;
      break;
    case 't':
      c->length = kLenT;
      ++used;
      break;
    case 'L':
      c->length = kLenBigL;
      ++used;
      break;
    default: break;
  }
  if (!isConversionUnit(text[used])) {
    u16_unknownFormatStr(text - 1, text[used], kInConFile, 104);
    return -1;
  }
  c->symbol = text[used++];
  if (c->symbol == '[') {
    const ZOR_UTF16 *p = text + used;
    if (*p == '^') {
      c->negated = true;
      ++p;
    }
    c->setBegin = p;
    if (*p == ']') ++p;  // a "]" first belongs to the set
    while (*p && *p != ']') ++p;
    if (!*p) return -1;  // an unterminated set ends the call
    c->setEnd = p;
    used = static_cast<int>(p + 1 - text);
  }
  return used;
}

bool inSet(const InputConversion *c, int u) {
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
  return found != c->negated;
}

// Stores an integer with the width of the length modifier.
void storeInteger(void *ptr, int length, ZOR_UTF16 symbol, long long v) {
  // Each target with its own width: long is 32 bits where the platform is
  // LLP64 (Windows), while pointers, sizes and long long are 64.
  if (symbol == 'p') {
    *static_cast<void **>(ptr) = reinterpret_cast<void *>(static_cast<uintptr_t>(v));
    return;
  }
  switch (length) {
    case kLenHH: *static_cast<signed char *>(ptr) = static_cast<signed char>(v); break;
    case kLenH: *static_cast<short *>(ptr) = static_cast<short>(v); break;
    case kLenL: *static_cast<long *>(ptr) = static_cast<long>(v); break;
    case kLenLL:
    case kLenBigL: *static_cast<long long *>(ptr) = v; break;
    case kLenZ: *static_cast<size_t *>(ptr) = static_cast<size_t>(v); break;
    case kLenJ: *static_cast<intmax_t *>(ptr) = static_cast<intmax_t>(v); break;
    case kLenT: *static_cast<ptrdiff_t *>(ptr) = static_cast<ptrdiff_t>(v); break;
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

// Conversion results.
enum { kStored = 1, kSkipped = 0, kFailed = -1 };

// An integer conversion; first is the first unit (consumed).
int getNumber(InputStream *s, const InputConversion *c, void *ptr, int first, bool isSigned,
              int base) {
  const int limit = c->width > 0 ? c->width : INT_MAX;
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
  if (c->symbol == 'p' && u == '0') {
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
  if (text.failed) return kFailed;
  bool digits = false;
  for (size_t i = 0; i < text.len; ++i)
    if (text.p[i] >= '0') digits = true;
  if (!digits) {
    if (c->symbol != 'p' || text.len) return kFailed;
    // "(nil)" in any case is a null pointer
    static const char kNil[] = "(nil)";
    for (int i = 0; i < 5; ++i) {
      int v;
      if (InputStream_readSingleChar(s, &v) < 0) return kFailed;
      if (lowerAscii(v) != kNil[i]) {
        InputStream_unreadSingleChar(s, &v);
        return kFailed;
      }
    }
    if (c->suppress) return kSkipped;
    *static_cast<long *>(ptr) = 0;
    return kStored;
  }
  char *end = nullptr;
  long long v = isSigned ? static_cast<long long>(std::strtol(text.p, &end, base))
                         : static_cast<long long>(std::strtoul(text.p, &end, base));
  if (end == text.p) return kFailed;
  if (c->suppress) return kSkipped;
  storeInteger(ptr, c->length, c->symbol, v);
  return kStored;
}

// "nan", "inf" or "infinity" after the first unit u; 1 with *value, 0 when
// u starts no such word (nothing consumed), -1 when the word is broken or
// would pass the width (budget: units the width still allows).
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

int getFloat(InputStream *s, const InputConversion *c, void *ptr, int first) {
  const char *dp = std::localeconv()->decimal_point;
  const int point = (dp && dp[0] && static_cast<unsigned char>(dp[0]) < 0x80)
                        ? static_cast<unsigned char>(dp[0])
                        : '.';
  int limit = c->width > 0 ? c->width : INT_MAX;
  int taken = 1;
  int u = first;
  bool negative = false;
  NumberText text;
  if (u == '+' || u == '-') {
    negative = u == '-';
    if (taken >= limit || InputStream_readSingleChar(s, &u) < 0) return kFailed;
    ++taken;
  }
  long double value = 0;
  int special = testForNANandINF(s, u, &value, limit - taken);
  if (special < 0) return kFailed;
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
    if (text.failed || text.len == 0) return kFailed;
    // Each target width is converted directly: a float through a double
    // would be rounded twice.
    char *end = nullptr;
    if (c->length == kLenBigL)
      value = std::strtold(text.p, &end);
    else if (c->length == kLenL || c->length == kLenLL || c->length == kLenZ)
      value = std::strtod(text.p, &end);
    else
      value = std::strtof(text.p, &end);
    if (end == text.p) return kFailed;
  } else if (std::isinf(value)) {
    errno = ERANGE;
  }
  if (negative) value = -value;
  if (c->suppress) return kSkipped;
  if (c->length == kLenBigL)
    *static_cast<long double *>(ptr) = value;
  else if (c->length == kLenL || c->length == kLenLL || c->length == kLenZ)
    *static_cast<double *>(ptr) = static_cast<double>(value);
  else
    *static_cast<float *>(ptr) = static_cast<float>(value);
  return kStored;
}

// %c, %s and %[. size: the destination's size in units (SIZE_MAX: none).
int getText(InputStream *s, const InputConversion *c, ZOR_UTF16 *dst, size_t size, int first) {
  const bool store = !c->suppress;
  if (store && size == 0) return kFailed;
  if (c->symbol == 'c') {
    size_t want = c->width > 0 ? static_cast<size_t>(c->width) : 1;
    if (store && want > size) return kFailed;
    size_t n = 0;
    int u = first;
    for (;;) {
      if (store) dst[n] = static_cast<ZOR_UTF16>(u);
      if (++n >= want || InputStream_readSingleChar(s, &u) < 0) break;
    }
    return store ? kStored : kSkipped;
  }
  size_t limit = c->width > 0 ? static_cast<size_t>(c->width) : SIZE_MAX;
  size_t n = 0;
  int u = first;
  bool have = true;
  for (;;) {
    bool take = c->symbol == 's' ? !isspaceU16(u) : inSet(c, u);
    if (!take) break;
    if (store) {
      if (n + 1 >= size) {  // no room for the unit and the terminator
        dst[0] = 0;
        return kFailed;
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
  if (n == 0) return kFailed;
  if (!store) return kSkipped;
  dst[n] = 0;
  return kStored;
}

// ---------------------------------------------------------- FormattedInput

struct FormattedInput {
  InputStream stream;
  const ZOR_UTF16 *format;
  va_list args;
  bool sized;  // %s, %c and %[ take a size after their pointer
};

int FormattedInput_input(FormattedInput *fi) {
  InputStream *s = &fi->stream;
  const ZOR_UTF16 *p = fi->format;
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
      if (s->eof) continue;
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
    int used = InputConversion_parse(&conv, p + 1, &fi->args);
    if (used < 0) return result;
    p += 1 + used;
    void *ptr = conv.suppress ? nullptr : va_arg(fi->args, void *);
    size_t size = SIZE_MAX;
    const ZOR_UTF16 sym = conv.symbol;
    if (fi->sized && !conv.suppress && (sym == 's' || sym == 'c' || sym == '['))
      size = va_arg(fi->args, size_t);
    if (sym == 'n') {
      if (!conv.suppress) storeInteger(ptr, conv.length, sym, s->read);
      continue;
    }
    int u;
    int r;
    if (sym == 'c' || sym == '[') {
      r = InputStream_readSingleChar(s, &u);
    } else {
      do r = InputStream_readSingleChar(s, &u);
      while (r == 0 && isspaceU16(u));
    }
    if (r < 0) return nothingYet(-1);
    int rc;
    switch (sym) {
      case 'd': rc = getNumber(s, &conv, ptr, u, true, 10); break;
      case 'i': rc = getNumber(s, &conv, ptr, u, true, 0); break;
      case 'o': rc = getNumber(s, &conv, ptr, u, false, 8); break;
      case 'u': rc = getNumber(s, &conv, ptr, u, false, 10); break;
      case 'x':
      case 'X':
      case 'p': rc = getNumber(s, &conv, ptr, u, false, 16); break;
      case 'c':
      case 's':
      case '[': rc = getText(s, &conv, static_cast<ZOR_UTF16 *>(ptr), size, u); break;
      default: {
        rc = getFloat(s, &conv, ptr, u);
        if (rc == kFailed && s->eof) return result;
        break;
      }
    }
    if (rc == kFailed) return nothingYet(s->eof ? -1 : 0);
    if (rc == kStored) {
      ++result;
      matched = true;
    }
  }
}

int runInput(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, va_list args,
             bool sized) {
  if (!format || (!file && !string)) {
    errno = EINVAL;
    return -1;
  }
  FormattedInput fi;
  fi.stream.file = file;
  fi.stream.pos = file ? nullptr : string;
  fi.format = format;
  fi.sized = sized;
  va_copy(fi.args, args);
  int r = FormattedInput_input(&fi);
  va_end(fi.args);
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
