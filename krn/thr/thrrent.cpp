// Reentrant forms of the C library's time, random, error-text, tokenising
// and terminal-name functions.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "krn/thr/thrint.h"
#include "krn/thr/thrp.h"

namespace {

// Per-thread record of the wrappers, under thr_tsd_key.
struct ThrTsdRec {
  // Owned by the record; ThrIDestructor frees it. Null until the first allocation succeeds.
  char *ttyBuf;    // terminal-name buffer, kept for the thread's next call
  size_t ttySize;  // its size
};

THR_KEY thr_tsd_key = THR_KEY_NONE;

constexpr size_t kTtyFirst = 64;
constexpr size_t kTtyStep = 64;
constexpr size_t kTtyGrowLimit = 1024;

}  // namespace

int ThrRand(unsigned *seed) { return ThrPRand(seed); }
struct tm *ThrGmtime(const time_t *t, struct tm *out) {
  return ThrPGmtime(t, out);
}
struct tm *ThrLocaltime(const time_t *t, struct tm *out) {
  return ThrPLocaltime(t, out);
}
char *ThrCtime(const time_t *t, char *buf) { return ThrPCtime(t, buf); }
char *ThrAsctime(const struct tm *tm, char *buf) { return ThrPAsctime(tm, buf); }

// Yields buf, or null only when there is no room for even a terminator.
char *ThrStrError(int err, char *buf, int size) {
  if (buf == nullptr || size < 1) return nullptr;
  int rc = ThrPStrError(err, buf, static_cast<size_t>(size));
  if (rc == 0) return buf;
  // Replaces whatever the failed lookup left in the buffer. An unknown 9999 gives "(9999) -
  // illegal errno"; other failures use the second text. snprintf cuts the message to fit and still
  // terminates it.
  std::snprintf(buf, static_cast<size_t>(size),
                rc == THR_PEINVAL ? "(%d) - illegal errno" : "(%d) - error text too long", err);
  return buf;
}

// Splits s in place and keeps its position in *cursor, not in a static. For "a,,b" with ",", the
// first call returns "a" and leaves the cursor on ",b", the second returns "b" and sets the cursor
// to null, and a third returns null with EINVAL.
char *ThrStrtok(char *s, const char *delims, char **cursor) {
  if (s == nullptr) {
    s = *cursor;
    if (s == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
  }
  s += std::strspn(s, delims);
  // Only delimiters were left, as after the "a" of "a,". This ends the scan without setting errno,
  // unlike a call made with a null cursor.
  if (*s == '\0') {
    *cursor = nullptr;
    return nullptr;
  }
  char *end = s + std::strcspn(s, delims);
  if (*end == '\0') {
    *cursor = nullptr;
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return s;
}

// The name lives in a buffer owned by the calling thread. It stays valid until that thread's next
// call or its end, and the caller must not free it.
char *ThrTtyname(int fd) {
  if (ThrIProcInit() != THR_ERR_OK) return nullptr;
  if (std::atomic_ref<THR_KEY>(thr_tsd_key).load(std::memory_order_acquire) == THR_KEY_NONE) {
    unsigned rc = ThrKeyGet(&thr_tsd_key, ThrIDestructor);
    // THR_ERR_EXISTS is no failure: the key is there already, and this thread can go on with it.
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) return nullptr;
  }
  auto *rec = static_cast<ThrTsdRec *>(ThrKeyVarGet(&thr_tsd_key));
  if (rec == nullptr) {
    rec = static_cast<ThrTsdRec *>(std::calloc(1, sizeof(ThrTsdRec)));
    if (rec == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    if (ThrKeyVarSet(&thr_tsd_key, rec) != THR_ERR_OK) {
      // The key does not hold the record, so no destructor would ever free it.
      std::free(rec);
      return nullptr;
    }
  }
  if (rec->ttyBuf == nullptr) {
    rec->ttyBuf = static_cast<char *>(std::malloc(kTtyFirst));
    if (rec->ttyBuf == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    rec->ttySize = kTtyFirst;
  }
  for (;;) {
    int prc = ThrPTtyname(fd, rec->ttyBuf, rec->ttySize);
    if (prc == 0) return rec->ttyBuf;
    // Only a short buffer is worth another try. Sizes go 64, 128 and so on; a failure at 1024
    // still grows the buffer once, so 1088 bytes is the last size tried.
    if (prc != THR_PERANGE || rec->ttySize > kTtyGrowLimit) {
      errno = prc;
      return nullptr;
    }
    // Kept apart from rec->ttyBuf because a failed realloc leaves the old block allocated, and the
    // record must go on owning it.
    char *bigger = static_cast<char *>(std::realloc(rec->ttyBuf, rec->ttySize + kTtyStep));
    if (bigger == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    rec->ttyBuf = bigger;
    rec->ttySize += kTtyStep;
  }
}

void ThrIDestructor(void *record) {
  auto *rec = static_cast<ThrTsdRec *>(record);
  if (rec == nullptr) return;
  // May be null if the record was stored but its first buffer could not be allocated; free accepts
  // that.
  std::free(rec->ttyBuf);
  std::free(rec);
}

void ThrIRentExit(void) {
  if (std::atomic_ref<THR_KEY>(thr_tsd_key).load(std::memory_order_acquire) == THR_KEY_NONE) return;
  // The key goes with the library: the calling thread's record would be
  // lost with it; other threads' records stay theirs.
  void *own = ThrKeyVarGet(&thr_tsd_key);
  // Cleared before the record is freed, so the key never refers to freed memory.
  ThrKeyVarSet(&thr_tsd_key, nullptr);
  ThrIDestructor(own);
  ThrKeyDel(&thr_tsd_key);
}
