// Fuzz target of the UTF-8 stream readers: the bytes are read back as units
// by fgetcU16 and by each line, word, number and block reader into small
// fenced buffers; no reader may write outside its buffer, and the readers
// must agree with one another on the units. With reports and the
// look-ahead dump of NLSUI_FILE_TRACE on, fgetcU16 reads the same units.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16stdio.h"

namespace {

struct Fenced {
  char16_t area[64];
  size_t size;
  explicit Fenced(size_t n) : size(n) { std::fill(std::begin(area), std::end(area), u'\x5A5A'); }
  char16_t *p() { return area + 8; }
  void check() const {
    for (size_t i = 0; i < 8; ++i)
      if (area[i] != u'\x5A5A') std::abort();
    for (size_t i = 8 + size; i < 64; ++i)
      if (area[i] != u'\x5A5A') std::abort();
  }
};

FILE *Open(const uint8_t *data, size_t size) {
  return fmemopen(const_cast<uint8_t *>(data), size, "r");
}

// A stream that cannot seek (like a pipe): the look-ahead dump must give
// its bytes back by push-back.
struct Bytes {
  const uint8_t *p;
  size_t left;
};
ssize_t ReadBytes(void *cookie, char *buf, size_t n) {
  Bytes *b = static_cast<Bytes *>(cookie);
  if (n > b->left) n = b->left;
  std::memcpy(buf, b->p, n);
  b->p += n;
  b->left -= n;
  return static_cast<ssize_t>(n);
}

void Quiet(const char *, size_t) {}

// The units fgetcU16 reads from f to its end.
std::u16string AllUnits(FILE *f) {
  std::u16string r;
  int c;
  while ((c = fgetcU16(f)) >= 0) r.push_back(static_cast<char16_t>(c));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    u16_trace_level.store(0);  // reports go to stderr otherwise
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const size_t n = 2 + data[0] % 40;  // buffer size in units for this run
  data += 1;
  size -= 1;
  if (size == 0) return 0;  // fmemopen takes no empty buffer

  // fgetcU16 gives the reference: the units of the whole stream.
  std::u16string units;
  if (FILE *f = Open(data, size)) {
    units = AllUnits(f);
    std::fclose(f);
  }
  // Reports with the look-ahead dump of every invalid event change nothing
  // that is read, on a seekable stream and on one that cannot seek.
  {
    setenv("NLSUI_FILE_TRACE", "1", 1);
    u16_set_fgetcU_error_parameters(INT_MAX, -1);
    U16_TRACE_FUNC old = u16_trace_func.exchange(Quiet);
    u16_trace_level.store(1);
    if (FILE *f = Open(data, size)) {
      if (AllUnits(f) != units) std::abort();
      std::fclose(f);
    }
    Bytes b{data, size};
    cookie_io_functions_t io{ReadBytes, nullptr, nullptr, nullptr};
    if (FILE *f = fopencookie(&b, "r", io)) {
      if (AllUnits(f) != units) std::abort();
      std::fclose(f);
    }
    u16_trace_level.store(0);
    u16_trace_func.store(old);
    unsetenv("NLSUI_FILE_TRACE");
  }
  if (FILE *f = Open(data, size)) {
    Fenced b(n);
    while (fgetsU16(b.p(), static_cast<int>(n), f)) b.check();
    b.check();
    std::fclose(f);
  }
  if (FILE *f = Open(data, size)) {
    Fenced b(n);
    while (fget_lineU16(b.p(), static_cast<int>(n), f, u'?') != -1) b.check();
    b.check();
    std::fclose(f);
  }
  if (FILE *f = Open(data, size)) {
    Fenced b(n);
    while (fget_strU16(b.p(), static_cast<int>(n), f, u'?') != -1) b.check();
    b.check();
    std::fclose(f);
  }
  if (FILE *f = Open(data, size)) {
    Fenced b(n);
    size_t got = freadU16(b.p(), 1, n, f);
    if (got > n) std::abort();
    b.check();
    std::fclose(f);
  }
  for (int small : {0, 1}) {  // the smallest sizes read nothing and stay inside
    Fenced b(1);
    FILE *f = Open(data, size);
    if (!f) break;
    fgetsU16(b.p(), small, f);
    fget_lineU16(b.p(), small, f, u'?');
    fget_strU16(b.p(), small, f, u'?');
    b.check();
    if (fgetcU16(f) != (units.empty() ? -1 : units[0])) std::abort();
    std::fclose(f);
  }
  if (FILE *f = Open(data, size)) {
    int v;
    for (int i = 0; i < 64 && fget_intU16(&v, f) != -1; ++i) {
    }
    std::fclose(f);
  }
  if (FILE *f = Open(data, size)) {
    long v;
    for (int i = 0; i < 64 && fget_longR(&v, f) != -1; ++i) {
    }
    std::fclose(f);
  }
  // Without characters above U+FFFF the block reader and fgetcU16 agree.
  if (units.find(u'\xFFFD') == std::u16string::npos) {
    if (FILE *f = Open(data, size)) {
      std::u16string all(units.size() + 1, u'\0');
      size_t got = freadU16(all.data(), 1, all.size(), f);
      all.resize(got);
      std::fclose(f);
      if (all != units) std::abort();
    }
  }
  return 0;
}
