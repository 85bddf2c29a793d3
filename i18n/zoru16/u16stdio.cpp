// UTF-16 reading and writing of UTF-8 streams.
#include "i18n/zoru16/u16stdio.h"

#include <sys/types.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/u16stdioint.h"

#ifdef _WIN32
// The Windows C run-time's names of the stream lock and the unlocked read.
#define flockfile _lock_file
#define funlockfile _unlock_file
#define getc_unlocked _getc_nolock
#endif

namespace {

constexpr const char *kGetFile = "u16_get_mt";

// Rate limit of the fgetcU16 reports (process-wide; atomics so that
// concurrent readers may miscount messages but never race).
std::atomic<int> no_fgetcU_errors{0};
std::atomic<int> no_fgetcU_errors_max{100};
std::atomic<long> fgetcU_errors_interval{3600};
std::atomic<long> last_fgetcU_error{0};
std::atomic<long (*)()> fgetcU_clock{nullptr};

// The silence is an interval: it runs on the steady clock, so that a
// wall clock set back cannot stretch it (nor one set forward end it).
long nowSeconds() {
  long (*clock)() = fgetcU_clock.load();
  if (clock) return clock();
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

// ------------------------------------------------------- giving back
// A reader keeps nothing of a stream between calls: what it does not take
// stays in the stream as the file's own bytes. A character that does not
// fit the room left is told by its lead byte (a 4-byte form is the only
// one that takes two units), which goes back at once: one byte of
// push-back right behind a read, which every C library gives. (Storing its
// high unit alone, with one unit of room, would leave its low unit nowhere
// but in state beside the stream: the call ends before the character.) Where more
// than that byte has to go back (an invalid sequence whose units do not
// fit a line or word reader, the started item of freadU16) the bytes are
// pushed back in their order, else the stream steps back over them; a
// stream that can do neither (a pipe read by the Windows run-time whose
// buffer was refilled behind them) reports an error rather than lose them
// unsaid.

// Test hook (u16ISetPushBackRefused): every stream takes back only the
// byte it gave last and cannot step back.
std::atomic<bool> pushBackRefused{false};

// Marks an error on f (whose lock the caller holds), as a failed read
// would: bytes it read cannot be given back in their place.
void reportLost(FILE *f) {
#if defined(_WIN32) && !defined(_UCRT)
  f->_flag |= _IOERR;
#elif defined(__GLIBC__)
  f->_flags |= _IO_ERR_SEEN;
#else
  (void)f;
#endif
  errno = EIO;
}

// Bytes of the stream's current fill already read (behind) and still to
// read (ahead); false where the C library's layout is unknown.
bool fillOf(FILE *f, long *behind, long *ahead) {
#if defined(_WIN32) && !defined(_UCRT)
  if (!f->_base) return false;
  *behind = static_cast<long>(f->_ptr - f->_base);
  *ahead = f->_cnt;
  return true;
#elif defined(__GLIBC__)
  if (!f->_IO_read_base) return false;
  *behind = static_cast<long>(f->_IO_read_ptr - f->_IO_read_base);
  *ahead = static_cast<long>(f->_IO_read_end - f->_IO_read_ptr);
  return true;
#else
  (void)f;
  (void)behind;
  (void)ahead;
  return false;
#endif
}

// Whether the stream takes back only what its current fill holds (the
// Windows run-time; elsewhere while the test hook says so).
bool fillBound() {
#ifdef _WIN32
  return true;
#else
  return pushBackRefused.load();
#endif
}

// Whether the next count bytes, once read behind the byte just read, can
// all go back with it: true unless the stream is bound to its fill and they
// are not all in it.
bool mayGiveBack(FILE *f, size_t count) {
  if (!fillBound()) return true;
  long behind, ahead;
  return fillOf(f, &behind, &ahead) && ahead >= static_cast<long>(count);
}

// Steps f back over the last count bytes read, when they are the file's
// own bytes there (the caller may have pushed back others of its own) and
// nothing the caller pushed back is still unread; false (the stream stands
// as before) otherwise.
#ifdef __GLIBC__
bool stepBack(FILE *f, const unsigned char *bytes, size_t count) {
  constexpr int kInBackup = 0x100;  // glibc's flag of a stream reading its pushed-back bytes
  if (f->_flags & kInBackup) return false;
  const off_t at = ftello(f);
  if (at < static_cast<off_t>(count)) return false;
  const off_t from = at - static_cast<off_t>(count);
  if (fseeko(f, from, SEEK_SET) != 0) return false;
  size_t same = 0;
  while (same < count && getc_unlocked(f) == bytes[same]) ++same;
  if (same == count && fseeko(f, from, SEEK_SET) == 0) return true;
  fseeko(f, at, SEEK_SET);
  return false;
}
#endif

// Gives the last count bytes read from f back to it, so that the next read
// takes them again; false when the stream could not (it then stands as
// before the call).
bool giveBack(FILE *f, const unsigned char *bytes, size_t count) {
#ifdef __GLIBC__
  // Bytes that are not all in the current fill would go into the C
  // library's side buffer of pushed-back bytes, whose count glibc's fflush
  // of an input stream gets wrong (it drops some bytes and repeats
  // others): a stream that can seek steps back over them instead.
  long read = 0, unread = 0;
  if (!pushBackRefused.load() && !(fillOf(f, &read, &unread) && read >= static_cast<long>(count)) &&
      stepBack(f, bytes, count))
    return true;
#endif
  size_t most = count;
  if (pushBackRefused.load()) {  // as the Windows run-time: into the current fill only
    long behind = 0, ahead = 0;
    most = fillOf(f, &behind, &ahead) && behind > 0 ? static_cast<size_t>(behind) : 1;
  }
  size_t pushed = 0;
  while (pushed < count && pushed < most && ungetc(bytes[count - 1 - pushed], f) != EOF) ++pushed;
  if (pushed == count) return true;
  for (size_t i = 0; i < pushed; ++i) getc_unlocked(f);
  return !pushBackRefused.load() && fseeko(f, -static_cast<off_t>(count), SEEK_CUR) == 0;
}

// A byte read one too far goes back in front of the next.
void giveBackByte(FILE *f, int c) {
  if (ungetc(c, f) == EOF) reportLost(f);
}

// Locks the stream for the unlocked byte reads of one call.
struct StreamLock {
  FILE *f;
  explicit StreamLock(FILE *file) : f(file) { flockfile(f); }
  ~StreamLock() { funlockfile(f); }
  StreamLock(const StreamLock &) = delete;
  StreamLock &operator=(const StreamLock &) = delete;
};

// One UTF-8 character from f (locked by the caller). raw receives every
// byte consumed. Not the strict decoder: the writer below puts each UTF-16
// unit out by itself, a surrogate as three bytes, so the library's own
// files hold surrogate forms that must read back as their units; overlong
// forms decode as the library's UTF-8 converters decode them, so that a
// text reads alike from a stream and from a conversion.
// decodeAfter goes on from the character's first byte b, already read.
int decodeAfter(FILE *f, int b, U16_INVALID_SEQ *seq, int *err, U16_RAW_UNIT *raw) {
  U16_RAW_UNIT local;
  if (!raw) raw = &local;
  raw->count = 0;
  raw->bytes[raw->count++] = static_cast<unsigned char>(b);
  if (b < 0x80) return b;
  int need;
  long v;
  if ((b & 0xE0) == 0xC0) {
    need = 1;
    v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2;
    v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3;
    v = b & 0x07;
  } else
    goto invalid;
  for (int i = 0; i < need; ++i) {
    int c = getc_unlocked(f);
    if (c == EOF) goto invalid;
    raw->bytes[raw->count++] = static_cast<unsigned char>(c);
    if ((c & 0xC0) != 0x80) goto invalid;
    v = (v << 6) | (c & 0x3F);
  }
  if (v > 0x10FFFF) goto invalid;
  return static_cast<int>(v);
invalid:
  if (seq) {
    seq->count = static_cast<unsigned char>(raw->count);
    std::memcpy(seq->bytes, raw->bytes, static_cast<size_t>(raw->count));
  }
  errno = EILSEQ;
  if (err) *err = EILSEQ;
  return '#';
}

int decodeOne(FILE *f, U16_INVALID_SEQ *seq, int *err, U16_RAW_UNIT *raw) {
  const int b = getc_unlocked(f);
  if (b == EOF) {
    if (raw) raw->count = 0;
    return -1;
  }
  return decodeAfter(f, b, seq, err, raw);
}

bool fileTraceWanted() {
  const char *v = std::getenv("NLSUI_FILE_TRACE");
  return v && *v && std::strcmp(v, "0") != 0;
}

// Dumps the next up to 80 bytes of f and leaves them unread: a diagnostic
// must never change what the program reads next.
void lookAheadDump(FILE *f) {
  unsigned char bytes[80];
  off_t pos = ftello(f);
  int n = 0;
  while (n < 80) {
    int c = getc_unlocked(f);
    if (c == EOF) break;
    bytes[n++] = static_cast<unsigned char>(c);
  }
  bool restored = false;
  if (pos >= 0) restored = fseeko(f, pos, SEEK_SET) == 0;
  if (!restored) {
    restored = true;
    for (int i = n - 1; i >= 0; --i)
      if (ungetc(bytes[i], f) == EOF) restored = false;
  }
  if (n > 0) {
    const char head[] = "Next bytes of the stream (not consumed):";
    u16_trace_func.load()(head, sizeof head - 1);
    u16_rawDump(bytes, n);
  }
  if (!restored) {
    const char warn[] = "(the stream could not take them back)";
    u16_trace_func.load()(warn, sizeof warn - 1);
  }
}

// One invalid event of fgetcU16 (seq null: a character above U+FFFF).
void fgetcEvent(FILE *f, const U16_INVALID_SEQ *seq) {
  if (u16_trace_level.load() <= 0) return;
  int count = no_fgetcU_errors.fetch_add(1) + 1;
  int max = no_fgetcU_errors_max.load();
  char text[160];
  if (count < max) {
    std::snprintf(text, sizeof text, "Invalid UTF-8 encountered by fgetcU16 (fileno 0x%x)",
                  static_cast<unsigned>(fileno(f)));
    u16_traceMsg(text, kGetFile, 237, 0);
    if (seq) u16_rawDump(seq->bytes, seq->count);
    if (fileTraceWanted()) lookAheadDump(f);
    u16_endTraceMsg();
  } else if (count == max) {
    std::snprintf(text, sizeof text,
                  "Too many invalid UTF-8 in fgetcU16, no more error message will be written "
                  "for %d seconds",
                  static_cast<int>(fgetcU_errors_interval.load()));
    u16_traceMsg(text, kGetFile, 243, 1);
    last_fgetcU_error.store(nowSeconds());
  } else if (nowSeconds() - last_fgetcU_error.load() > fgetcU_errors_interval.load()) {
    u16_traceMsg("fgetcU16 error counter reset", kGetFile, 248, 1);
    no_fgetcU_errors.store(0);
  }
}

int fgetcLocked(FILE *f, U16_RAW_UNIT *raw) {
  U16_INVALID_SEQ seq{};
  int err = 0;
  int c = decodeOne(f, &seq, &err, raw);
  if (c < 0) return -1;
  if (err) {
    fgetcEvent(f, &seq);
    return '#';
  }
  if (c > 0xFFFF) {
    fgetcEvent(f, nullptr);
    return 0xFFFD;
  }
  return c;
}

// Per-call report of the line and block readers.
void readerReport(const char *what, FILE *f, bool withFileno, int line, const U16_INVALID_SEQ &seq,
                  const ZOR_UTF16 *first, const ZOR_UTF16 *end) {
  if (u16_trace_level.load() <= 0) return;
  char text[128];
  if (withFileno)
    std::snprintf(text, sizeof text, "Invalid UTF-8 encountered by %s (fileno 0x%x)", what,
                  static_cast<unsigned>(fileno(f)));
  else
    std::snprintf(text, sizeof text, "Invalid UTF-8 encountered by %s", what);
  u16_traceMsg(text, kGetFile, line, 0);
  u16_rawAndCharDump(&seq, first, end);
  u16_endTraceMsg();
}

// The lead byte of a 4-byte form: the only character that takes two units.
bool pairLead(int b) { return b >= 0xF0 && b <= 0xF7; }

// The bytes of the sequence that lead byte b begins, as far as it goes.
int leadLength(int b) { return b < 0xC0 || b > 0xF7 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// The next character of f for a reader with `left` units of room: -2 when
// its lead byte tells that it may not fit (a 4-byte form and one unit
// left; the byte is back in the stream), else as decodeOne. A 4-byte form
// that turns out invalid would have fitted as "#"; the next call reads it.
// perByte: a reader that stores an invalid sequence one unit a byte, whose
// bytes go back when they do not fit (invalidBack); where the stream could
// not take them all back, a sequence that may not fit is left before its
// rest is read.
int readFitting(FILE *f, size_t left, U16_INVALID_SEQ *seq, int *err, U16_RAW_UNIT *raw,
                bool perByte = false) {
  const int b = getc_unlocked(f);
  if (b == EOF) {
    raw->count = 0;
    return -1;
  }
  const size_t length = static_cast<size_t>(leadLength(b));
  if ((left < 2 && pairLead(b)) || (perByte && left < length && !mayGiveBack(f, length - 1))) {
    giveBackByte(f, b);
    return -2;
  }
  return decodeAfter(f, b, seq, err, raw);
}

// Stores one decoded character c into buf[*pos] (a pair: the caller left
// two units of room).
void storeChar(ZOR_UTF16 *buf, size_t *pos, int c) {
  if (c > 0xFFFF) {
    long v = c - 0x10000;
    buf[(*pos)++] = static_cast<ZOR_UTF16>(0xD800 + (v >> 10));
    buf[(*pos)++] = static_cast<ZOR_UTF16>(0xDC00 + (v & 0x3FF));
    return;
  }
  buf[(*pos)++] = static_cast<ZOR_UTF16>(c);
}

// An invalid sequence takes `units` units of a line or word reader and
// fewer are left: its bytes go back and the call ends before it (true).
// False where the stream could not take them back: the loss is reported
// on the stream, and the units that fit are stored.
bool invalidBack(FILE *f, const U16_RAW_UNIT &raw, size_t left, size_t units) {
  if (units <= left) return false;
  if (giveBack(f, raw.bytes, static_cast<size_t>(raw.count))) return true;
  reportLost(f);
  return false;
}

// The line reader behind gets_sU16 (stdin, newline not stored).
ZOR_UTF16 *getsLine(ZOR_UTF16 *buf, size_t n, int reportLine) {
  FILE *f = stdin;
  if (n == 0) return nullptr;
  if (n == 1) {
    buf[0] = 0;
    return buf;
  }
  StreamLock lock(f);
  size_t pos = 0;
  bool any = false, bad = false, held = false;
  U16_INVALID_SEQ seq{};
  U16_RAW_UNIT raw;
  for (;;) {
    if (pos >= n - 1) break;
    int err = 0;
    int c = readFitting(f, n - 1 - pos, &seq, &err, &raw);
    if ((held = c == -2)) break;
    if (c < 0) break;
    any = true;
    if (err) bad = true;
    if (c == '\n') break;
    storeChar(buf, &pos, c);
  }
  if (ferror(f)) {
    buf[0] = 0;
    return nullptr;
  }
  if (!any && !held) return nullptr;
  if (held && pos == 0) {
    // The line's first character is wider than the room. It stays in the
    // stream, where a call with room for it reads it; the answer is the
    // failure gets_s gives a line that does not fit, never a text that
    // reads as an empty line (a reading loop would count those for ever).
    buf[0] = 0;
    errno = ERANGE;
    return nullptr;
  }
  buf[pos] = 0;
  if (bad) readerReport("getsU16", f, false, reportLine, seq, buf, buf + pos);
  return buf;
}

// Growing narrow text of a number reader (and the bytes of freadU16's
// item in progress): a fixed start, then the heap.
struct NumberText {
  char fixed[32];
  char *p = fixed;
  size_t len = 0, cap = sizeof fixed;
  bool full = false;  // memory ran out: further digits are dropped
  ~NumberText() {
    if (p != fixed) std::free(p);
  }
  void add(char c) {
    if (full) return;
    if (len + 1 >= cap) {
      size_t ncap = cap * 2;
      char *np = p == fixed ? static_cast<char *>(std::malloc(ncap))
                            : static_cast<char *>(std::realloc(p, ncap));
      if (!np) {
        full = true;
        return;
      }
      if (p == fixed) std::memcpy(np, fixed, len);
      p = np;
      cap = ncap;
    }
    p[len++] = c;
    p[len] = 0;
  }
};

// Shared body of the number readers. wide: decode units for the white space
// and the first unit; otherwise bytes.
int getNumber(FILE *f, bool wide, long *out, bool intRange) {
  errno = 0;
  StreamLock lock(f);
  int c;
  for (;;) {
    c = wide ? decodeOne(f, nullptr, nullptr, nullptr) : getc_unlocked(f);
    if (c < 0) return -1;
    if (wide ? !isspaceU16(c) : !std::isspace(c)) break;
  }
  NumberText text;
  if (c == '+' || c == '-') {
    if (c == '-') text.add('-');
    // The unit after the sign, taken whole: a byte of a character would
    // leave the rest of its bytes to the next reader as invalid input.
    c = wide ? decodeOne(f, nullptr, nullptr, nullptr) : getc_unlocked(f);
  }
  if (c == EOF || c < '0' || c > '9') {
    if (c == EOF || ferror(f)) return -1;
    *out = c;
    return -2;
  }
  while (c != EOF && c >= '0' && c <= '9') {
    text.add(static_cast<char>(c));
    c = getc_unlocked(f);
  }
  if (c != EOF) giveBackByte(f, c);
  if (ferror(f)) return -1;
  errno = 0;
  long v = std::strtol(text.p, nullptr, 10);
  int rc = 0;
  if (intRange) {
    if (v > INT_MAX) {
      v = INT_MAX;
      errno = ERANGE;
      rc = 1;
    } else if (v < INT_MIN) {
      v = INT_MIN;
      errno = ERANGE;
      rc = 1;
    }
  } else if ((v == LONG_MAX || v == LONG_MIN) && errno == ERANGE) {
    rc = 1;
  }
  *out = v;
  return rc;
}

bool asciiBlank(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}

}  // namespace

// ------------------------------------------------------------------ output

long fwrite_unlockedU16(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f, size_t *bytes,
                        int failOnZero) {
  if (bytes) *bytes = 0;
  if (size == 0 || count == 0) return 0;
  const size_t units = size * count;
  unsigned char out[512];
  size_t used = 0, chunkUnits = 0, doneUnits = 0, total = 0;
  auto flush = [&]() -> bool {
    size_t w = std::fwrite(out, 1, used, f);
    total += w;
    if (w == used) {
      doneUnits += chunkUnits;
      used = chunkUnits = 0;
      return true;
    }
    size_t ok = w / 3;
    if (ok > chunkUnits - 1) ok = chunkUnits - 1;
    doneUnits += ok;
    return false;
  };
  for (size_t i = 0; i < units; ++i) {
    unsigned u = src[i];
    if (u < 0x80) {
      out[used++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      out[used++] = static_cast<unsigned char>(0xC0 | (u >> 6));
      out[used++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else {
      out[used++] = static_cast<unsigned char>(0xE0 | (u >> 12));
      out[used++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      out[used++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
    ++chunkUnits;
    if (used > 506) {
      size_t before = total;
      if (!flush()) {
        if (bytes) *bytes = total;
        if (failOnZero && total == before) return -1;
        return static_cast<long>(doneUnits / size);
      }
    }
  }
  if (used) {
    size_t before = total;
    if (!flush()) {
      if (bytes) *bytes = total;
      if (failOnZero && total == before) return -1;
      return static_cast<long>(doneUnits / size);
    }
  }
  if (bytes) *bytes = total;
  return static_cast<long>(count);
}

long fwriteU16(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f) {
  return fwrite_unlockedU16(src, size, count, f, nullptr, 0);
}
long u16_fwriteU16(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f, size_t *bytes) {
  return fwrite_unlockedU16(src, size, count, f, bytes, 0);
}
long u16_fwriteU(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f, size_t *bytes) {
  return fwrite_unlockedU16(src, size, count, f, bytes, 0);
}
long fwriteU16_impl(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f, size_t *bytes) {
  return fwrite_unlockedU16(src, size, count, f, bytes, 0);
}

int fputsU16(const ZOR_UTF16 *s, FILE *f) {
  size_t len = strlenU16(s);
  size_t bytes = 0;
  long r = fwrite_unlockedU16(s, 1, len, f, &bytes, 1);
  if (r < 0 || static_cast<size_t>(r) != len) return -1;
  return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

int putsU16(const ZOR_UTF16 *s) {
  int r = fputsU16(s, stdout);
  if (r < 0 || std::putc('\n', stdout) == EOF) return -1;
  return r + 1;
}

int fputcU16(int unit, FILE *f) {
  unsigned u = static_cast<unsigned>(unit) & 0xFFFF;
  unsigned char b[3];
  int n;
  if (u < 0x80) {
    b[0] = static_cast<unsigned char>(u);
    n = 1;
  } else if (u < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    n = 2;
  } else {
    b[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    n = 3;
  }
  for (int i = 0; i < n; ++i)
    if (std::putc(b[i], f) == EOF) return -1;
  return static_cast<int>(u);
}

int putc_unlockedU16(int unit, FILE *f) { return fputcU16(unit, f); }

// ------------------------------------------------------------------- input

int getc_unlockedU16_errno(FILE *f, U16_INVALID_SEQ *seq, int *err) {
  if (err) *err = 0;
  return decodeOne(f, seq, err, nullptr);
}

int getc_unlockedU16(FILE *f, U16_INVALID_SEQ *seq) { return decodeOne(f, seq, nullptr, nullptr); }

int fgetcU16(FILE *f) {
  StreamLock lock(f);
  return fgetcLocked(f, nullptr);
}

int u16IFgetcRaw(FILE *f, U16_RAW_UNIT *raw) {
  StreamLock lock(f);
  return fgetcLocked(f, raw);
}

bool u16IUnreadRaw(FILE *f, const U16_RAW_UNIT *raw) {
  StreamLock lock(f);
  return giveBack(f, raw->bytes, static_cast<size_t>(raw->count));
}

void u16ISetPushBackRefused(bool refused) { pushBackRefused.store(refused); }

void u16IReportLost(FILE *f) {
  StreamLock lock(f);
  reportLost(f);
}

void u16IFgetcErrorsReset() { no_fgetcU_errors.store(0); }
int u16IFgetcErrorsCount() { return no_fgetcU_errors.load(); }
void u16ISetFgetcClock(long (*clock)()) { fgetcU_clock.store(clock); }

void u16_set_fgetcU_error_parameters(int max, long interval) {
  if (max >= 0) no_fgetcU_errors_max.store(max);
  if (interval >= 0) fgetcU_errors_interval.store(interval);
}

ZOR_UTF16 *fgetsU16(ZOR_UTF16 *buf, int n, FILE *f) {
  if (n < 1) return nullptr;
  if (n == 1) {
    buf[0] = 0;
    return buf;
  }
  StreamLock lock(f);
  const size_t limit = static_cast<size_t>(n) - 1;
  size_t pos = 0;
  bool bad = false, held = false;
  U16_INVALID_SEQ seq{};
  U16_RAW_UNIT raw;
  while (pos < limit) {
    int err = 0;
    int c = readFitting(f, limit - pos, &seq, &err, &raw);
    if ((held = c == -2)) break;
    if (c < 0) break;
    if (err) bad = true;
    storeChar(buf, &pos, c);
    if (c == '\n') break;
  }
  // Only the end of the input gives null: a character left for want of
  // room is still to come.
  if (ferror(f) || (pos == 0 && !held)) return nullptr;
  buf[pos] = 0;
  if (bad) readerReport("fgetsU16", f, true, 305, seq, buf, buf + pos);
  return buf;
}

ZOR_UTF16 *gets_sU16(ZOR_UTF16 *buf, size_t n) { return getsLine(buf, n, 434); }
ZOR_UTF16 *u16IGetsArray(ZOR_UTF16 *buf, size_t n) { return getsLine(buf, n, 362); }

size_t freadU16(ZOR_UTF16 *buf, size_t size, size_t count, FILE *f) {
  if (size == 0 || count == 0) return 0;
  StreamLock lock(f);
  const size_t limit = size * count;
  size_t pos = 0;
  bool bad = false;
  U16_INVALID_SEQ seq{};
  U16_RAW_UNIT raw;
  // The caller sees whole items only: when a character above U+FFFF meets
  // the last unit of room, the units of the item it would have ended go
  // back to the stream with it (their bytes since the item began), or
  // their units would be consumed and never seen. item holds those bytes.
  NumberText item;
  size_t itemPos = 0;
  bool itemBad = false;
  U16_INVALID_SEQ itemSeq{};
  while (pos < limit) {
    if (size > 1 && pos % size == 0) {
      itemPos = pos;
      itemBad = bad;
      itemSeq = seq;
      item.len = 0;
      item.full = false;
    }
    const int b = getc_unlocked(f);
    if (b == EOF) break;
    if (limit - pos < 2 && pairLead(b)) {
      if (size > 1 && pos > itemPos) {
        item.add(static_cast<char>(b));
        if (!item.full && giveBack(f, reinterpret_cast<unsigned char *>(item.p), item.len)) {
          pos = itemPos;
          bad = itemBad;
          seq = itemSeq;
        } else {
          giveBackByte(f, b);
          reportLost(f);
        }
      } else {
        giveBackByte(f, b);
      }
      break;
    }
    int err = 0;
    int c = decodeAfter(f, b, &seq, &err, &raw);
    if (size > 1)
      for (int i = 0; i < raw.count; ++i) item.add(static_cast<char>(raw.bytes[i]));
    if (err) bad = true;
    storeChar(buf, &pos, c);
  }
  if (bad) readerReport("freadU16", f, true, 542, seq, buf, buf + pos);
  return pos / size;
}

int fget_lineU16(ZOR_UTF16 *buf, int n, FILE *f, ZOR_UTF16 subst) {
  if (n < 1) return -1;
  if (n == 1) {  // room for the terminator only: nothing is read
    buf[0] = 0;
    return 0;
  }
  StreamLock lock(f);
  const size_t limit = static_cast<size_t>(n) - 1;
  size_t pos = 0;
  bool any = false, bad = false, done = false, held = false;
  while (!done && pos < limit) {
    U16_INVALID_SEQ seq{};
    U16_RAW_UNIT raw;
    int err = 0;
    int c = readFitting(f, limit - pos, &seq, &err, &raw, true);
    if ((held = c == -2)) break;
    if (c < 0) break;
    if (err) {
      // One unit per recorded byte, up to a newline among them.
      size_t units = 0;
      while (units < seq.count && seq.bytes[units] != '\n') ++units;
      done = units < seq.count;
      units += done ? 1 : 0;
      if ((held = invalidBack(f, raw, limit - pos, units))) break;
      any = bad = true;
      for (size_t i = 0; i < units && pos < limit; ++i) {
        unsigned char b = seq.bytes[i];
        buf[pos++] = b >= 0x80 ? subst : b;
      }
      continue;
    }
    any = true;
    storeChar(buf, &pos, c);
    if (c == '\n') break;
  }
  if (pos <= limit) buf[pos] = 0;
  if (ferror(f) || (!any && !held)) return -1;
  return bad ? -2 : static_cast<int>(pos);
}

int fget_strU16(ZOR_UTF16 *buf, int n, FILE *f, ZOR_UTF16 subst) {
  if (n < 1) return -1;
  if (n == 1) {  // room for the terminator only: nothing is read
    buf[0] = 0;
    return 0;
  }
  StreamLock lock(f);
  const size_t limit = static_cast<size_t>(n) - 1;
  size_t pos = 0;
  bool bad = false;
  U16_INVALID_SEQ seq{};
  U16_RAW_UNIT raw;
  int err = 0;
  int c;
  do {
    err = 0;
    c = readFitting(f, limit, &seq, &err, &raw, true);
  } while (c >= 0 && !err && isspaceU16(c));
  if (c == -1 || ferror(f)) {
    buf[0] = 0;
    return -1;
  }
  while (c >= 0) {
    if (err) {
      // One unit per recorded byte; a final blank ends the word unstored.
      size_t units = seq.count;
      const bool end = asciiBlank(seq.bytes[units - 1]);
      if (end) --units;
      if (invalidBack(f, raw, limit - pos, units)) break;
      bad = true;
      for (size_t i = 0; i < units && pos < limit; ++i) {
        unsigned char b = seq.bytes[i];
        buf[pos++] = b >= 0x80 ? subst : b;
      }
      if (end) break;
    } else {
      if (isspaceU16(c)) break;
      storeChar(buf, &pos, c);
    }
    if (pos >= limit) break;
    err = 0;
    c = readFitting(f, limit - pos, &seq, &err, &raw, true);
  }
  buf[pos] = 0;
  if (ferror(f)) return -1;
  return bad ? -2 : static_cast<int>(pos);
}

int fget_intU16(int *value, FILE *f) {
  long v = 0;
  int rc = getNumber(f, true, &v, true);
  if (rc != -1) *value = static_cast<int>(v);
  return rc;
}

int fget_longU16(long *value, FILE *f) {
  long v = 0;
  int rc = getNumber(f, true, &v, false);
  if (rc != -1) *value = v;
  return rc;
}

int fget_intR(int *value, FILE *f) {
  long v = 0;
  int rc = getNumber(f, false, &v, true);
  if (rc != -1) *value = static_cast<int>(v);
  return rc;
}

int fget_longR(long *value, FILE *f) {
  long v = 0;
  int rc = getNumber(f, false, &v, false);
  if (rc != -1) *value = v;
  return rc;
}

int fget_lineR(char *buf, int n, FILE *f) {
  if (n < 1) return -1;
  if (n == 1) {
    buf[0] = 0;
    return 0;
  }
  StreamLock lock(f);
  int pos = 0;
  bool any = false;
  while (pos < n - 1) {
    int c = getc_unlocked(f);
    if (c == EOF) break;
    any = true;
    buf[pos++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[pos] = 0;
  if (ferror(f) || !any) return -1;
  return pos;
}

int fget_strR(char *buf, int n, FILE *f) {
  if (n < 1) return -1;
  if (n == 1) {
    buf[0] = 0;
    return 0;
  }
  StreamLock lock(f);
  int c;
  do c = getc_unlocked(f);
  while (c != EOF && std::isspace(c));
  int pos = 0;
  if (c == EOF || ferror(f)) {
    buf[0] = 0;
    return -1;
  }
  while (c != EOF && !std::isspace(c)) {
    if (pos >= n - 1) {
      giveBackByte(f, c);
      break;
    }
    buf[pos++] = static_cast<char>(c);
    c = getc_unlocked(f);
  }
  buf[pos] = 0;
  if (ferror(f)) return -1;
  return pos;
}

char *gets_sRFB(char *buf, size_t n) {
  FILE *f = stdin;
  if (n == 0) return nullptr;
  if (n == 1) {
    buf[0] = 0;
    return buf;
  }
  StreamLock lock(f);
  size_t pos = 0;
  bool any = false;
  while (pos < n - 1) {
    int c = getc_unlocked(f);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    buf[pos++] = static_cast<char>(c);
  }
  if (ferror(f)) {
    buf[0] = 0;
    return nullptr;
  }
  if (!any) return nullptr;
  buf[pos] = 0;
  return buf;
}

int fputcU(int, FILE *) { return 0; }
int fputsU(const char *, FILE *) { return 0; }
int putsU(const char *) { return 0; }
int fgetcU(FILE *) { return 0; }
char *fgetsU(char *, int, FILE *) { return nullptr; }
char *getsU(char *) { return nullptr; }
size_t freadU(void *, size_t, size_t, FILE *) { return 0; }
