// UTF-16 reading and writing of UTF-8 streams.
#include "i18n/zoru16/u16stdio.h"

#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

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

long nowSeconds() {
  long (*clock)() = fgetcU_clock.load();
  return clock ? clock() : static_cast<long>(std::time(nullptr));
}

// ------------------------------------------------------ bytes set aside
// The C library takes bytes back only as far as its buffer lets it: the
// Windows run-time only into what it holds of the current fill, so behind a
// character read across a refill there is room for the bytes of that fill
// alone, and a stream that cannot seek cannot give them again. What the
// stream refuses to take back is kept here, beside it, together with the
// place of its read (buffer, read position, bytes left in the fill, file
// number and what it names) and the bytes it did take back: the library's
// reads of that stream take them first as long as the place is the same.
// A positioning call, fclose, or a new stream that gets the same FILE
// moves that place, and the bytes are dropped, as the stream would drop
// bytes pushed back. A stream that cannot seek and still reads the same
// file, but stands elsewhere, was moved by a read or a push-back of the C
// library's own, which went past or in front of the bytes: they cannot be
// given in their place any more, so the next read reports an error on the
// stream rather than going on without them. A dangling FILE is never
// looked into: an entry is only compared with the stream a caller hands in.

// Where a stream's read stands; false where the C library's layout is
// unknown (nothing can then be set aside). The buffer alone does not tell:
// a read that met the end and a positioning call both leave it empty at
// its start, so the file's own position is part of it, and for a stream
// without a file (a memory stream) its end-of-file mark.
struct Place {
  const char *base = nullptr, *ptr = nullptr;
  long left = 0;
  int fd = -1;
  long long offset = -1;
  bool operator==(const Place &o) const {
    return base == o.base && ptr == o.ptr && left == o.left && fd == o.fd && offset == o.offset;
  }
};

long long fdOffset(int fd) {
  const int saved = errno;  // a pipe answers ESPIPE
#ifdef _WIN32
  long long at = _lseeki64(fd, 0, SEEK_CUR);
#else
  long long at = lseek(fd, 0, SEEK_CUR);
#endif
  errno = saved;
  return at;
}

bool placeOf(FILE *f, Place *p) {
#if defined(_WIN32) && !defined(_UCRT)
  p->base = f->_base;
  p->ptr = f->_ptr;
  p->left = f->_cnt;
  p->fd = f->_file;
  p->offset = p->fd >= 0 ? fdOffset(p->fd) : (f->_flag & _IOEOF) ? -2 : -1;
  return true;
#elif defined(__GLIBC__)
  p->base = f->_IO_read_base;
  p->ptr = f->_IO_read_ptr;
  p->left = f->_IO_read_ptr ? static_cast<long>(f->_IO_read_end - f->_IO_read_ptr) : 0;
  p->fd = f->_fileno;
  p->offset = p->fd >= 0 ? fdOffset(p->fd) : feof_unlocked(f) ? -2 : -1;
  return true;
#else
  (void)f;
  (void)p;
  return false;
#endif
}

// Streams with bytes aside in one block of the table. When all are taken,
// entries whose file number no longer names the file it named, or stands
// elsewhere in it, are reused (their stream was closed or has moved on;
// its FILE itself may be gone and is not looked into); else the oldest
// entry of a stream without a file number, whose end nothing tells (a
// memory stream, which takes bytes back in practice); else another block
// is added: an entry of a stream on a file is never pushed out, its bytes
// would be lost.
constexpr int kAsideSlots = 256;

// What a file number names, as far as the system tells without the FILE:
// device and file (POSIX), or the system handle (Windows). False for a
// stream without one (a memory stream) or a closed number.
bool fdIdentity(int fd, unsigned long long *a, unsigned long long *b) {
  if (fd < 0) return false;
#ifdef _WIN32
  intptr_t h = _get_osfhandle(fd);
  if (h == -1) return false;
  *a = static_cast<unsigned long long>(h);
  *b = 0;
#else
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *a = static_cast<unsigned long long>(st.st_dev);
  *b = static_cast<unsigned long long>(st.st_ino);
#endif
  return true;
}

struct Aside {
  std::atomic<FILE *> f{nullptr};
  Place place;
  bool named = false;  // the file number had an identity, in idA/idB
  unsigned long long idA = 0, idB = 0;
  std::string stack;  // the next byte last
  std::string took;   // what the stream itself took back
  unsigned long age = 0;
};

// Never destroyed: a reader busy while the process ends must not meet a
// destroyed table. Blocks are only ever added, so that a look without the
// lock walks blocks that stay.
struct AsideBlock {
  Aside slots[kAsideSlots];
  std::atomic<AsideBlock *> next{nullptr};
};
struct AsideTable {
  std::mutex lock;
  AsideBlock first;
  unsigned long age = 0;
};
AsideTable &asideTable() {
  static AsideTable *table = new AsideTable;
  return *table;
}

// Calls fn for every entry of the table until it returns true; the entry
// it stopped at, or null.
template <typename Fn>
Aside *eachAside(Fn fn) {
  for (AsideBlock *b = &asideTable().first; b; b = b->next.load())
    for (Aside &a : b->slots)
      if (fn(a)) return &a;
  return nullptr;
}
// One bit for each FILE that may have bytes aside (by a hash of its
// address), so that a read of any other stream looks at no entry.
std::atomic<unsigned long long> asideMask{0};

unsigned long long bitOf(const FILE *f) {
  unsigned long long v = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(f));
  v = (v ^ (v >> 17)) * 0x9E3779B97F4A7C15ull;
  return 1ull << (v >> 58);
}
std::atomic<bool> pushBackRefused{false};

void dropLocked(Aside &a) {
  a.f.store(nullptr);
  a.stack.clear();
  a.took.clear();
  unsigned long long mask = 0;
  eachAside([&mask](const Aside &o) {
    if (FILE *g = o.f.load(std::memory_order_relaxed)) mask |= bitOf(g);
    return false;
  });
  asideMask.store(mask);
}

// The end-of-file mark of f, read as placeOf reads the rest.
bool endMet(FILE *f) {
#if defined(_WIN32) && !defined(_UCRT)
  return (f->_flag & _IOEOF) != 0;
#elif defined(__GLIBC__)
  return feof_unlocked(f) != 0;
#else
  (void)f;
  return false;
#endif
}

// Marks an error on f (whose lock the caller holds), as a failed read
// would: units it gave cannot be given in their place.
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

// The entry of f while its place still holds (else it is dropped, and a
// loss reported where the stream itself moved on past it).
Aside *findLocked(FILE *f) {
  Aside *a = eachAside([f](const Aside &o) { return o.f.load(std::memory_order_relaxed) == f; });
  if (!a) return nullptr;
  Place now;
  placeOf(f, &now);
  unsigned long long idA = 0, idB = 0;
  const bool sameFile =
      now.fd == a->place.fd &&
      (!a->named || (fdIdentity(now.fd, &idA, &idB) && idA == a->idA && idB == a->idB));
  if (sameFile && now == a->place && now.left >= static_cast<long>(a->took.size()) &&
      (a->took.empty() || std::memcmp(now.ptr, a->took.data(), a->took.size()) == 0))
    return a;
  // An empty buffer at its start, the end not met: what a new stream and a
  // positioning call leave (the system may give a closed file's number
  // and handle to the next one opened), never a read of the stream's own.
  const bool fresh = now.left == 0 && now.ptr == now.base && !endMet(f);
  const bool lost = sameFile && !fresh && a->named && a->place.offset == -1 && now.offset == -1;
  dropLocked(*a);
  if (lost) reportLost(f);
  return nullptr;
}

bool anyAside(FILE *f) {
  if (!(asideMask.load() & bitOf(f))) return false;
  return eachAside([f](const Aside &a) { return a.f.load(std::memory_order_relaxed) == f; });
}

// The next byte set aside for f; false when none waits.
bool takeAside(FILE *f, int *b) {
  if (!anyAside(f)) return false;
  std::lock_guard<std::mutex> g(asideTable().lock);
  Aside *a = findLocked(f);
  if (!a) return false;
  *b = static_cast<unsigned char>(a->stack.back());
  a->stack.pop_back();
  if (a->stack.empty()) dropLocked(*a);
  return true;
}

// Bytes given back while others wait aside go in front of those (the
// stream's own bytes come after both). -1: nothing waits aside; 0: no
// memory.
int prependAside(FILE *f, const unsigned char *bytes, size_t count) {
  if (!anyAside(f)) return -1;
  std::lock_guard<std::mutex> g(asideTable().lock);
  Aside *a = findLocked(f);
  if (!a) return -1;
  try {
    for (size_t i = count; i > 0; --i) a->stack.push_back(static_cast<char>(bytes[i - 1]));
  } catch (...) {
    return 0;
  }
  return 1;
}

// Pushes the last bytes back into f, as many as it takes (none while the
// test hook refuses them); returns how many.
size_t pushTail(FILE *f, const unsigned char *bytes, size_t count) {
  if (pushBackRefused.load()) return 0;
  size_t pushed = 0;
  while (pushed < count && ungetc(bytes[count - 1 - pushed], f) != EOF) ++pushed;
  return pushed;
}

void takeBack(FILE *f, size_t count) {
  for (size_t i = 0; i < count; ++i) std::fgetc(f);
}

// The stream takes back what it can of bytes; the rest, in front of those,
// waits aside. False where no place is known or memory runs out (the
// stream then stands as before).
bool setAside(FILE *f, const unsigned char *bytes, size_t count) {
  Place probe;
  if (!placeOf(f, &probe)) return false;
  std::string stack, took;
  size_t pushed;
  try {
    stack.reserve(count);
    took.reserve(count);
  } catch (...) {
    return false;
  }
  pushed = pushTail(f, bytes, count);
  if (pushed == count) return true;
  took.assign(reinterpret_cast<const char *>(bytes) + (count - pushed), pushed);
  for (size_t i = count - pushed; i > 0; --i) stack.push_back(static_cast<char>(bytes[i - 1]));
  AsideTable &t = asideTable();
  std::lock_guard<std::mutex> g(t.lock);
  // A stale entry of an earlier stream with the same FILE, else a free one,
  // else one whose stream was closed or moved on.
  Aside *slot = eachAside([f](const Aside &a) { return a.f.load(std::memory_order_relaxed) == f; });
  if (slot) dropLocked(*slot);
  if (!slot) slot = eachAside([](const Aside &a) { return !a.f.load(std::memory_order_relaxed); });
  if (!slot)
    slot = eachAside([](const Aside &a) {
      unsigned long long idA, idB;
      return a.named && (!fdIdentity(a.place.fd, &idA, &idB) || idA != a.idA || idB != a.idB ||
                         fdOffset(a.place.fd) != a.place.offset);
    });
  if (!slot)
    eachAside([&slot](Aside &a) {
      if (!a.named && (!slot || a.age < slot->age)) slot = &a;
      return false;
    });
  if (slot) {
    dropLocked(*slot);
  } else {
    AsideBlock *last = &t.first;
    while (AsideBlock *n = last->next.load()) last = n;
    AsideBlock *added = new (std::nothrow) AsideBlock;
    if (!added) {
      takeBack(f, pushed);
      return false;
    }
    last->next.store(added);
    slot = &added->slots[0];
  }
  placeOf(f, &slot->place);
  slot->named = fdIdentity(slot->place.fd, &slot->idA, &slot->idB);
  slot->took.swap(took);
  slot->stack.swap(stack);
  slot->age = ++t.age;
  slot->f.store(f);
  asideMask.fetch_or(bitOf(f));
  return true;
}

// Every byte the library reads from a stream: what waits aside first.
int nextByte(FILE *f) {
  int b;
  if (takeAside(f, &b)) return b;
  return getc_unlocked(f);
}

// A byte read one too far goes back in front of the next.
void giveBackByte(FILE *f, int c) {
  const unsigned char b = static_cast<unsigned char>(c);
  const int front = prependAside(f, &b, 1);
  if (front == 0 || (front < 0 && pushTail(f, &b, 1) == 0 && !setAside(f, &b, 1))) reportLost(f);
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
int decodeOne(FILE *f, U16_INVALID_SEQ *seq, int *err, U16_RAW_UNIT *raw) {
  U16_RAW_UNIT local;
  if (!raw) raw = &local;
  raw->count = 0;
  int b = nextByte(f);
  if (b == EOF) return -1;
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
    int c = nextByte(f);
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
    // Its read and restore would move the place of bytes set aside.
    if (fileTraceWanted() && !anyAside(f)) lookAheadDump(f);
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

// Gives count bytes back to f (locked by the caller) so that the next read
// takes them again: in front of bytes waiting aside, pushed back in reverse
// order, or, where the stream refuses that many, by seeking back, or, where
// it cannot seek, what it refuses set aside. False when nothing worked (the
// stream then stands where it stood).
bool unreadBytes(FILE *f, const unsigned char *bytes, size_t count) {
  int front = prependAside(f, bytes, count);
  if (front >= 0) return front == 1;
  size_t pushed = pushTail(f, bytes, count);
  if (pushed == count) return true;
  // Take back what was pushed and step back in the file instead.
  takeBack(f, pushed);
  if (!pushBackRefused.load() && fseeko(f, -static_cast<off_t>(count), SEEK_CUR) == 0) return true;
  return setAside(f, bytes, count);
}

// A character needs `units` units of the caller's room and fewer are left:
// it goes back to the stream whole, so that the next call, with more room,
// reads it. Splitting it (a high surrogate now, its low unit never) or
// dropping the bytes that do not fit would lose them for good. True when
// it went back; false when it fits, or when the stream could not take the
// bytes back (the caller then stores what fits).
bool holdBack(FILE *f, const U16_RAW_UNIT &raw, size_t pos, size_t limit, size_t units) {
  if (limit - pos >= units) return false;
  return u16IUnreadRaw(f, &raw);
}

// Pushes bytes back in reverse order so that the next read takes them
// first (in front of bytes waiting aside, if any). Unlike unreadBytes there
// is no seeking back: these bytes stand in for others, so the file cannot
// give them. False when the stream refused one (what was pushed is taken
// back: the stream stands as before).
bool pushRest(FILE *f, const unsigned char *bytes, size_t count) {
  int front = prependAside(f, bytes, count);
  if (front >= 0) return front == 1;
  size_t pushed = pushTail(f, bytes, count);
  if (pushed == count) return true;
  takeBack(f, pushed);
  return false;
}

// Stand-in bytes wait in the stream where it takes them; else the
// character is read again from a fresh fill, behind which they fit (a
// file that can seek), so that ftell keeps naming its start; else they
// wait aside.
bool keepRest(FILE *f, const U16_RAW_UNIT &raw, const unsigned char *bytes, size_t count);

// A room that never grows would meet a held-back character again on every
// call and never move on. So when a call has stored nothing yet, what
// does not fit is split instead: the units that fit are stored now and the
// rest waits in the stream itself, as bytes that the next read of any
// reader decodes to the very units the one call would have stored. Kept in
// the stream, it goes wherever pushed-back bytes go: a positioning call,
// freopen or fclose drops it, and bytes the caller pushes back come first.
// What the stream refuses waits beside it, bound to its place (above).

// The low unit of c (above U+FFFF) waits as a 4-byte form of its value,
// which every reader decodes as that unit (overlong forms decode as they
// are). Four bytes in place of the character's four keep ftell at the
// character's start: a caller that goes back there reads it whole again
// instead of landing inside it. False when the stream refused it.
bool keepLowUnit(FILE *f, const U16_RAW_UNIT &raw, int c) {
  unsigned low = 0xDC00 + ((static_cast<unsigned>(c) - 0x10000) & 0x3FF);
  const unsigned char b[4] = {0xF0, static_cast<unsigned char>(0x80 | (low >> 12)),
                              static_cast<unsigned char>(0x80 | ((low >> 6) & 0x3F)),
                              static_cast<unsigned char>(0x80 | (low & 0x3F))};
  return keepRest(f, raw, b, sizeof b);
}

// The bytes of an invalid sequence from `from` on wait so that the line
// and word readers store for them what they would have stored in one call:
// subst for each byte at or above 0x80, a last byte below it as itself and
// with the rules of an invalid sequence (a newline ends the line, a blank
// ends the word unstored, anything else stays in the word). A byte that is
// invalid alone (a continuation byte, F8 to FF) waits as it is; a lead
// byte would start a sequence with what follows and waits as FF; and a
// last byte below 0x80 waits behind C2, so that the two decode as one
// invalid sequence again. The caller leaves such a byte alone only when
// its room is one unit: it then waits as itself and decodes as the same
// unit, but as a valid one, so that 1C to 1F (white space to isspaceU16,
// not to the invalid-byte rule) end the word there: no bytes give that
// unit after a room of one without ending the word. False when the stream
// refused the bytes.
bool keepInvalidRest(FILE *f, const U16_RAW_UNIT &raw, const U16_INVALID_SEQ &seq, size_t from) {
  unsigned char b[4];
  size_t n = 0;
  for (size_t i = from; i < seq.count; ++i) {
    unsigned char c = seq.bytes[i];
    b[n++] = c >= 0xC0 && c < 0xF8 ? 0xFF : c;
  }
  if (n >= 2 && b[n - 1] < 0x80) b[n - 2] = 0xC2;
  return keepRest(f, raw, b, n);
}

// The stream refused the rest of a character: the Windows run-time pushes
// bytes back only into what its buffer holds of the current fill, so a
// character read across a refill has no room behind it. The character goes
// back whole (by seeking, where pushing fails) and is read again from a
// fresh fill, behind which its bytes lie. True when it was read again
// alike: the rest can then be pushed back.
bool rereadWhole(FILE *f, const U16_RAW_UNIT &raw) {
  if (!u16IUnreadRaw(f, &raw)) return false;
  U16_INVALID_SEQ seq{};
  U16_RAW_UNIT again;
  int err = 0;
  decodeOne(f, &seq, &err, &again);
  return again.count == raw.count &&
         std::memcmp(again.bytes, raw.bytes, static_cast<size_t>(raw.count)) == 0;
}

bool keepRest(FILE *f, const U16_RAW_UNIT &raw, const unsigned char *bytes, size_t count) {
  return pushRest(f, bytes, count) || (rereadWhole(f, raw) && pushRest(f, bytes, count)) ||
         setAside(f, bytes, count);
}

// What a reader does with a character that needs `units` units where
// `limit - pos` are left; `shown` tells whether the call has already
// stored something the caller will see (then the next call, with the
// whole room, can take the character whole).
enum class Fit {
  Whole,  // it fits (or nothing could be given back: store what fits)
  Back,   // it went back whole; the call ends
  Split,  // store the units that fit; the rest waits in the stream or beside it
};

Fit fitPair(FILE *f, const U16_RAW_UNIT &raw, int c, size_t pos, size_t limit, bool shown) {
  if (limit - pos >= 2) return Fit::Whole;
  if (shown && holdBack(f, raw, pos, limit, 2)) return Fit::Back;
  if (keepLowUnit(f, raw, c)) return Fit::Split;
  if (holdBack(f, raw, pos, limit, 2)) return Fit::Back;
  reportLost(f);  // the low unit can neither wait nor be stored
  return Fit::Whole;
}

// *take receives the units to store now (Whole: all, or what fits).
Fit fitInvalid(FILE *f, const U16_RAW_UNIT &raw, const U16_INVALID_SEQ &seq, size_t pos,
               size_t limit, size_t units, size_t *take) {
  *take = units;
  if (limit - pos >= units) return Fit::Whole;
  if (pos > 0 && holdBack(f, raw, pos, limit, units)) return Fit::Back;
  size_t now = limit - pos;
  // A last byte below 0x80 keeps a byte before it to wait behind.
  if (now >= 2 && seq.count - now == 1 && seq.bytes[seq.count - 1] < 0x80) --now;
  if (keepInvalidRest(f, raw, seq, now)) {
    *take = now;
    return Fit::Split;
  }
  if (holdBack(f, raw, pos, limit, units)) return Fit::Back;
  reportLost(f);  // the units that do not fit can neither wait nor be stored
  *take = limit - pos;
  return Fit::Whole;
}

// Stores one decoded character c into buf[*pos] (room: limit units in all,
// of which the caller left at least one free).
void storeChar(ZOR_UTF16 *buf, size_t *pos, size_t limit, int c) {
  if (c > 0xFFFF) {
    long v = c - 0x10000;
    buf[(*pos)++] = static_cast<ZOR_UTF16>(0xD800 + (v >> 10));
    if (*pos >= limit) return;  // its low unit waits in the stream, or was refused
    buf[(*pos)++] = static_cast<ZOR_UTF16>(0xDC00 + (v & 0x3FF));
    return;
  }
  buf[(*pos)++] = static_cast<ZOR_UTF16>(c);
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
    int c = decodeOne(f, &seq, &err, &raw);
    if (c < 0) break;
    if (c > 0xFFFF && fitPair(f, raw, c, pos, n - 1, pos > 0) == Fit::Back) {
      held = true;
      break;
    }
    any = true;
    if (err) bad = true;
    if (c == '\n') break;
    storeChar(buf, &pos, n - 1, c);
  }
  if (ferror(f)) {
    buf[0] = 0;
    return nullptr;
  }
  if (!any && !held) return nullptr;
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
    c = wide ? decodeOne(f, nullptr, nullptr, nullptr) : nextByte(f);
    if (c < 0) return -1;
    if (wide ? !isspaceU16(c) : !std::isspace(c)) break;
  }
  NumberText text;
  if (c == '+' || c == '-') {
    if (c == '-') text.add('-');
    c = nextByte(f);
  }
  if (c == EOF || c < '0' || c > '9') {
    if (c == EOF || ferror(f)) return -1;
    *out = c;
    return -2;
  }
  while (c != EOF && c >= '0' && c <= '9') {
    text.add(static_cast<char>(c));
    c = nextByte(f);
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
  return unreadBytes(f, raw->bytes, static_cast<size_t>(raw->count));
}

void u16ISetPushBackRefused(bool refused) { pushBackRefused.store(refused); }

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
    int c = decodeOne(f, &seq, &err, &raw);
    if (c < 0) break;
    if (c > 0xFFFF && fitPair(f, raw, c, pos, limit, pos > 0) == Fit::Back) {
      held = true;
      break;
    }
    if (err) bad = true;
    storeChar(buf, &pos, limit, c);
    if (c == '\n') break;
  }
  // Only the end of the input gives null: a character held back for want
  // of room is still to come.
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
  // The caller sees whole items only: when a character is held back, the
  // units of the item it would have ended are not counted, so their bytes
  // go back with it; otherwise they would be consumed and never seen.
  // When that item is the call's first, the next call would meet the same
  // end of room: the character is split instead (fitPair).
  // item holds the bytes read since the last item boundary that falls
  // between two characters (a pair may straddle a boundary).
  NumberText item;
  size_t itemPos = 0;
  bool itemBad = false;
  U16_INVALID_SEQ itemSeq{};
  while (pos < limit) {
    if (pos % size == 0) {
      itemPos = pos;
      itemBad = bad;
      itemSeq = seq;
      item.len = 0;
      item.full = false;
    }
    int err = 0;
    int c = decodeOne(f, &seq, &err, &raw);
    if (c < 0) break;
    if (size > 1)
      for (int i = 0; i < raw.count; ++i) item.add(static_cast<char>(raw.bytes[i]));
    if (c > 0xFFFF && limit - pos < 2) {
      if (size > 1 && itemPos > 0 && !item.full &&
          unreadBytes(f, reinterpret_cast<unsigned char *>(item.p), item.len)) {
        pos = itemPos;
        bad = itemBad;
        seq = itemSeq;
        break;
      }
      if (fitPair(f, raw, c, pos, limit, itemPos > 0) == Fit::Back) break;
    }
    if (err) bad = true;
    storeChar(buf, &pos, limit, c);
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
    int c = decodeOne(f, &seq, &err, &raw);
    if (c < 0) break;
    if (err) {
      // One unit per recorded byte, up to a newline among them.
      size_t units = 0;
      while (units < seq.count && seq.bytes[units] != '\n') ++units;
      done = units < seq.count;
      units += done ? 1 : 0;
      size_t take;
      const Fit fit = fitInvalid(f, raw, seq, pos, limit, units, &take);
      if ((held = fit == Fit::Back)) break;
      any = bad = true;
      for (size_t i = 0; i < take && pos < limit; ++i) {
        unsigned char b = seq.bytes[i];
        buf[pos++] = b >= 0x80 ? subst : b;
      }
      if (fit == Fit::Split) break;  // the rest is the next call's
      continue;
    }
    if ((held = c > 0xFFFF && fitPair(f, raw, c, pos, limit, pos > 0) == Fit::Back)) break;
    any = true;
    storeChar(buf, &pos, limit, c);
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
    c = decodeOne(f, &seq, &err, &raw);
  } while (c >= 0 && !err && isspaceU16(c));
  if (c < 0 || ferror(f)) {
    buf[0] = 0;
    return -1;
  }
  while (c >= 0) {
    if (err) {
      // One unit per recorded byte; a final blank ends the word unstored.
      size_t units = seq.count;
      const bool end = asciiBlank(seq.bytes[units - 1]);
      if (end) --units;
      size_t take;
      const Fit fit = fitInvalid(f, raw, seq, pos, limit, units, &take);
      if (fit == Fit::Back) break;
      bad = true;
      for (size_t i = 0; i < take && pos < limit; ++i) {
        unsigned char b = seq.bytes[i];
        buf[pos++] = b >= 0x80 ? subst : b;
      }
      if (end || fit == Fit::Split) break;
    } else {
      if (isspaceU16(c)) break;
      if (c > 0xFFFF && fitPair(f, raw, c, pos, limit, pos > 0) == Fit::Back) break;
      storeChar(buf, &pos, limit, c);
    }
    if (pos >= limit) break;
    err = 0;
    c = decodeOne(f, &seq, &err, &raw);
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
    int c = nextByte(f);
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
  do c = nextByte(f);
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
    c = nextByte(f);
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
    int c = nextByte(f);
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
