// Fuzz target of the UTF-16 formatted input engine. The first bytes choose a
// format from a set of tokens (so that the harness knows every argument the
// engine will take); the rest is the input, once as a UTF-16 string and once
// as a UTF-8 stream. Every text destination sits between fences and is
// given to the bounded form with its size: nothing may be written outside.
// A text read from a string and the same text read from a UTF-8 stream
// give the same result and the same stores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/zoru16/u16scanf.h"

namespace {

struct Token {
  const char16_t *text;
  bool takesPointer;  // not suppressed: one pointer
  bool takesSize;     // %s %c %[ of the bounded form: a size after the pointer
  bool widthArg;      // "*" width (only after the suppressing "*"): an int
};

const Token kTokens[] = {
    {u"%d", true, false, false},   {u"%i", true, false, false},
    {u"%x", true, false, false},   {u"%o", true, false, false},
    {u"%u", true, false, false},   {u"%p", true, false, false},
    {u"%hhd", true, false, false}, {u"%lld", true, false, false},
    {u"%3d", true, false, false},  {u"%f", true, false, false},
    {u"%lf", true, false, false},  {u"%Lf", true, false, false},
    {u"%4e", true, false, false},  {u"%g", true, false, false},
    {u"%n", true, false, false},   {u"%s", true, true, false},
    {u"%5s", true, true, false},   {u"%c", true, true, false},
    {u"%7c", true, true, false},   {u"%[a-z]", true, true, false},
    {u"%[^,]", true, true, false}, {u"%[]-]", true, true, false},
    {u"%60s", true, true, false},  {u"%*d", false, false, false},
    {u"%*s", false, false, false}, {u"%*[0-9]", false, false, false},
    {u"%**d", false, false, true}, {u"%**s", false, false, true},
    {u" ", false, false, false},   {u",", false, false, false},
    {u"%%", false, false, false},  {u"x", false, false, false},
    {u"%y", false, false, false},  {u"\u00e9", false, false, false},
};

constexpr size_t kSlots = 8;   // at most 7 tokens, each one destination
constexpr size_t kUnits = 40;  // size of each text destination in units

struct Fenced {
  char16_t area[kUnits + 16];
  void init() { std::fill(std::begin(area), std::end(area), u'\x5A5A'); }
  char16_t *p() { return area + 8; }
  void check() const {
    for (size_t i = 0; i < 8; ++i)
      if (area[i] != u'\x5A5A' || area[8 + kUnits + i] != u'\x5A5A') std::abort();
  }
};

int Call(const char16_t *in, FILE *f, const char16_t *fmt, const uint64_t *a, ...) {
  va_list ap;
  va_start(ap, a);
  int r = vvfscanf_sizedU16(in, f, fmt, ap);
  va_end(ap);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t ntok = data[0] % 8;
  if (size < 1 + ntok) return 0;
  std::u16string fmt;
  std::vector<uint64_t> args;
  static Fenced bufs[kSlots];
  for (size_t i = 0; i < kSlots; ++i) bufs[i].init();
  size_t used = 0;
  for (size_t i = 0; i < ntok; ++i) {
    const Token &t = kTokens[data[1 + i] % (sizeof kTokens / sizeof kTokens[0])];
    fmt += t.text;
    if (t.widthArg) args.push_back(static_cast<uint64_t>(data[1 + i] % 9));
    if (t.takesPointer) args.push_back(reinterpret_cast<uintptr_t>(bufs[used++].p()));
    if (t.takesSize) args.push_back(kUnits);
  }
  while (args.size() < 24) args.push_back(0);
  const uint8_t *in = data + 1 + ntok;
  size_t inLen = size - 1 - ntok;
  std::u16string text;
  for (size_t i = 0; i + 1 < inLen; i += 2) {
    char16_t u = static_cast<char16_t>(in[i] | (in[i + 1] << 8));
    if (!u) break;
    text.push_back(u);
  }
  const uint64_t *a = args.data();
#define ARGS                                                                                     \
  a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], \
      a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23]
  const int fromString = Call(text.c_str(), nullptr, fmt.c_str(), nullptr, ARGS);
  for (size_t i = 0; i < kSlots; ++i) bufs[i].check();
  // The same units as a UTF-8 stream (each unit by itself, as the writers
  // do) read the same: the result and every store agree, so no unit that
  // ends a conversion is lost or read twice.
  std::string utf8;
  for (char16_t u : text) {
    if (u < 0x80) {
      utf8.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (u >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (u >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  if (!utf8.empty()) {
    static Fenced stored[kSlots];
    std::memcpy(stored, bufs, sizeof stored);
    for (size_t i = 0; i < kSlots; ++i) bufs[i].init();
    if (FILE *g = fmemopen(utf8.data(), utf8.size(), "r")) {
      const int fromStream = Call(nullptr, g, fmt.c_str(), nullptr, ARGS);
      std::fclose(g);
      if (fromStream != fromString || std::memcmp(stored, bufs, sizeof stored) != 0) std::abort();
    }
    for (size_t i = 0; i < kSlots; ++i) bufs[i].init();
  }
  FILE *f = fmemopen(const_cast<uint8_t *>(in), inLen ? inLen : 1, "r");
  if (f) {
    Call(nullptr, f, fmt.c_str(), nullptr, ARGS);
    std::fclose(f);
    for (size_t i = 0; i < kSlots; ++i) bufs[i].check();
  }
#undef ARGS
  return 0;
}
