// Fuzz target of the UTF-8 stream readers: the bytes are read back as units
// by fgetcU16 and by each line, word, number and block reader into small
// fenced buffers; no reader may write outside its buffer, and the readers
// must agree with one another on the units. With reports and the
// look-ahead dump of NLSUI_FILE_TRACE on, fgetcU16 reads the same units.
// A bit of the first byte makes every stream take back only what its
// current fill holds and refuse to step back (as the Windows run-time).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"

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
  const bool refused = data[0] / 40 % 2 == 1;
  u16ISetPushBackRefused(refused);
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
  // Each line, word and block reader, in pieces from a room of n - 1 units
  // that doubles only after a call that stored nothing and took nothing,
  // stays inside its buffer, reaches the end, and gives the units it gives
  // with room for the whole input; it reports invalid input (-2) in some
  // piece exactly when the whole reading does. After a stop at a call
  // chosen by the input, a rewind gives the whole reading again: nothing of
  // the stop is read twice. (A NUL unit, from a 0 byte or an overlong form,
  // hides the length of what a call stored: then only the bounds and the
  // progress.)
  const bool comparable = !std::memchr(data, 0, size) && units.find(u'\0') == std::u16string::npos;
  const int stopAt = static_cast<int>(data[size - 1] % 8);
  for (int reader = 0; reader < 4; ++reader) {
    std::u16string got[3];
    bool bad[3] = {false, false, false};
    for (int pass = 0; pass < 3; ++pass) {
      // 0: pieces; 1: room for the whole input; 2: pieces after a stop and
      // a rewind.
      size_t room = pass == 1 ? size + 4 : n - 1;
      FILE *f = Open(data, size);
      if (!f) return 0;
      Fenced small(n);
      std::u16string large(2 * size + 16, u'\0');
      for (int calls = 0, end = 0, restarted = pass != 2; !end; ++calls) {
        if (calls > 8 * static_cast<int>(size) + 24) std::abort();  // no end
        if (!restarted && calls == stopAt) {
          std::rewind(f);
          got[pass].clear();
          bad[pass] = false;
          restarted = 1;
        }
        long pos = std::ftell(f);
        size_t before = got[pass].size();
        const bool inSmall = room <= n - 1;
        char16_t *b = inSmall ? small.p() : large.data();
        const int bn = static_cast<int>(room + 1);
        bool more = false;
        size_t len = 0;
        int rc = 0;
        switch (reader) {
          case 0:
            more = fgetsU16(b, bn, f) != nullptr;
            len = more ? strlenU16(b) : 0;
            break;
          case 1:
            more = (rc = fget_lineU16(b, bn, f, u'?')) != -1;
            len = more ? strlenU16(b) : 0;
            break;
          case 2:
            more = (rc = fget_strU16(b, bn, f, u'?')) != -1;
            len = more ? strlenU16(b) : 0;
            break;
          default: len = freadU16(b, 1, room, f); more = len > 0 || !feof(f);
        }
        if (inSmall) small.check();
        if (!more) break;
        if (rc == -2) bad[pass] = true;
        got[pass].append(b, len);
        if (got[pass].size() == before && std::ftell(f) == pos) {  // took nothing
          if (room >= size + 4) std::abort();  // with room for everything and a unit's lead
          room *= 2;
        }
      }
      if (std::ferror(f)) std::abort();
      std::fclose(f);
    }
    if (comparable && (got[0] != got[1] || got[2] != got[1])) std::abort();
    if (bad[0] != bad[1] || bad[2] != bad[1]) std::abort();
  }
  // Items of several units, from n - 1 items a call, doubled after a call
  // that returned none before the end: the whole items in pieces are the
  // whole items of one call. (A stream bound to its fill may fail to give
  // back an item begun in the fill before: it says so by an error.)
  for (size_t item = 2; item <= 4; ++item) {
    std::u16string pieces, whole(item * (size + 1), u'\0');
    FILE *f = Open(data, size);
    if (!f) return 0;
    whole.resize(item * freadU16(whole.data(), item, size + 1, f));
    std::fclose(f);
    f = Open(data, size);
    if (!f) return 0;
    size_t room = n - 1;
    for (size_t calls = 0;; ++calls) {
      if (calls > 8 * size + 8) std::abort();  // no end
      std::u16string b(item * room, u'\0');
      size_t got = freadU16(b.data(), item, room, f);
      pieces.append(b.data(), item * got);
      if (got == 0) {
        if (feof(f) || ferror(f)) break;
        if (room > size) std::abort();  // none with room for everything
        room *= 2;
      }
    }
    const bool failed = ferror(f);
    std::fclose(f);
    if (failed ? !refused : pieces != whole) std::abort();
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
