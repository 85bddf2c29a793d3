// Fuzz target of the UTF-16 formatted output engine: the bytes are a UTF-16
// format (first byte: buffer size). Every argument slot holds a pointer to
// a writable buffer that starts with a short string, so whatever the format
// takes (int, pointer, string, %n target) stays inside memory of ours; the
// format is limited to 8 conversions, 4-digit numbers and no "*", so that
// widths and precisions stay small enough to be memory-bound. The output must stay in
// its fenced buffer and must be the prefix of the same text formatted into
// a large buffer; to a stream it must be that text in UTF-8.
#include <cstdarg>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16printfrec.h"

namespace {

constexpr int kSlots = 64;
alignas(16) char16_t g_args[kSlots][8];

void ResetArgs() {
  for (auto &a : g_args) {
    a[0] = u'a';
    a[1] = u'\u20ac';
    a[2] = u'c';
    for (int i = 3; i < 8; ++i) a[i] = 0;
  }
}

#define A(i) static_cast<void *>(g_args[i])
#define ARGS8(b) A(b), A(b + 1), A(b + 2), A(b + 3), A(b + 4), A(b + 5), A(b + 6), A(b + 7)
// Eight doubles fill the floating-point registers, so that every %f reads
// a value of ours (later ones come from the pointers in memory).
#define ARGS                                                                               \
  1.5, -2.25, 1e300, -0.0, 3.0e-310, 123456.789, 0.1, -7.0, ARGS8(0), ARGS8(8), ARGS8(16), \
      ARGS8(24), ARGS8(32), ARGS8(40), ARGS8(48), ARGS8(56)

// Every call goes through one signature, so that the arguments land in the
// same registers and stack slots whatever the target.
int Format(FILE *f, char16_t *buf, size_t size, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vvfprintfU16(f, buf, &size, fmt, ap);
  va_end(ap);
  return r;
}

// The same through the records in strict mode. The unused stream keeps the
// signature of Format: with one fixed argument less, the variable ones
// would shift between registers and memory and a later conversion would
// read another slot than the reference call did.
int FormatStrict(FILE *, char16_t *buf, size_t size, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormattedOutput fo;
  FormattedOutputCtor(&fo, nullptr, buf, size, fmt, 1, ap);
  int r = FormattedOutput_parse(&fo);
  FormattedOutputXtor(&fo);
  va_end(ap);
  return r;
}

// A buffer of bufSize units inside canaries; aborts when a call wrote
// outside it.
struct Fenced {
  char16_t area[64 + 16];
  size_t size;
  explicit Fenced(size_t n) : size(n) {
    for (char16_t &u : area) u = u'\x5A5A';
  }
  char16_t *p() { return area + 8; }
  void check() const {
    for (size_t i = 0; i < 8; ++i)
      if (area[i] != u'\x5A5A') std::abort();
    for (size_t i = 8 + size; i < 64 + 16; ++i)
      if (area[i] != u'\x5A5A') std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    u16_trace_level.store(0);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const size_t bufSize = data[0] % 64;
  std::u16string fmt;
  for (size_t i = 1; i + 1 < size; i += 2) {
    char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (!u) break;
    fmt.push_back(u);
  }
  int percents = 0, digits = 0;
  for (char16_t u : fmt) {
    if (u == u'%') ++percents;
    digits = (u >= u'0' && u <= u'9') ? digits + 1 : 0;
    // "*" would take a width from a pointer's low bits: unbounded memory.
    if (percents > 8 || digits > 4 || u == u'*') return 0;
  }
  static char16_t big[1 << 16];
  ResetArgs();
  int full = Format(nullptr, big, sizeof big / sizeof big[0], fmt.c_str(), ARGS);
  // To a stream the same text goes as UTF-8, each unit by itself, with the
  // same count (a NUL character, which a stream never gets, aside).
  if (full >= 0 && std::char_traits<char16_t>::length(big) == static_cast<size_t>(full)) {
    char *bytes = nullptr;
    size_t len = 0;
    if (FILE *m = open_memstream(&bytes, &len)) {
      ResetArgs();
      int toFile = Format(m, nullptr, 0, fmt.c_str(), ARGS);
      std::fclose(m);
      std::string want;
      for (int i = 0; i < full; ++i) {
        char16_t u = big[i];
        if (u < 0x80) {
          want.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
          want.push_back(static_cast<char>(0xC0 | (u >> 6)));
          want.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
          want.push_back(static_cast<char>(0xE0 | (u >> 12)));
          want.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
          want.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
      }
      if (toFile != full || std::string(bytes, len) != want) std::abort();
      std::free(bytes);
    }
  }
  Fenced area(bufSize);
  ResetArgs();
  int cut = Format(nullptr, area.p(), bufSize, fmt.c_str(), ARGS);
  area.check();
  const bool fits = full >= 0 && static_cast<size_t>(full) < bufSize;
  if (full >= 0 && bufSize > 0) {
    size_t want = fits ? static_cast<size_t>(full) : bufSize - 1;
    if (std::memcmp(area.p(), big, want * sizeof(char16_t)) != 0 || area.p()[want] != 0)
      std::abort();
    // A cut text gives the size, or -1 where a %c or a prefix unit met the
    // full buffer.
    if (fits ? cut != full : cut != static_cast<int>(bufSize) && cut != -1) std::abort();
  }
  // A format one call refuses is refused at every size, behind the start of
  // the text before the bad conversion.
  if (full < 0 && bufSize > 0) {
    size_t want = std::min(std::char_traits<char16_t>::length(big), bufSize - 1);
    if (cut != -1 || std::memcmp(area.p(), big, want * sizeof(char16_t)) != 0 ||
        area.p()[want] != 0)
      std::abort();
  }
  // Strict mode: what fits is written as ordinary mode writes it; what
  // does not empties the buffer, except where a string filled it exactly
  // and the call stopped there: counted one unit less under its terminator.
  Fenced strict(bufSize);
  ResetArgs();
  int r = FormatStrict(nullptr, strict.p(), bufSize, fmt.c_str(), ARGS);
  strict.check();
  if (full >= 0 && bufSize > 0) {
    if (fits) {
      if (r != full ||
          std::memcmp(strict.p(), big, (static_cast<size_t>(full) + 1) * sizeof(char16_t)) != 0)
        std::abort();
    } else if (r >= 0) {
      if (static_cast<size_t>(r) != bufSize - 1 || strict.p()[r] != 0 ||
          std::memcmp(strict.p(), big, (bufSize - 1) * sizeof(char16_t)) != 0)
        std::abort();
    } else if (strict.p()[0] != 0) {
      std::abort();
    }
  }
  if (full < 0 && bufSize > 0 && r != -1) std::abort();
  return 0;
}
