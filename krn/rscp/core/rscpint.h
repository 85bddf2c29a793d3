// Helpers shared by the files of the code-page layer (not for callers).
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

// Fixed fields: copy min(width, len) characters of src (null: none), then
// blanks up to width. No terminator.
inline void rscpFill(ZOR_UC *dst, int width, const ZOR_UC *src, int len) {
  int i = 0;
  if (src != nullptr)
    for (; i < width && i < len; ++i) dst[i] = src[i];
  for (; i < width; ++i) dst[i] = cU(' ');
}

// Length of a NUL-terminated text, null counting as empty.
inline int rscpLen(const ZOR_UC *s) {
  int n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

// Length of a field without its trailing blanks.
inline int rscpTrim(const ZOR_UC *field, int width) {
  while (width > 0 && field[width - 1] == cU(' ')) --width;
  return width;
}

inline bool rscpBlank(const ZOR_UC *field, int width) { return rscpTrim(field, width) == 0; }

// One row of the return-code table: symbolic name padded to 13 and the
// description (51 characters), message number, syslog flag.
struct rscpeCodeRow {
  int rc;
  const ZOR_UC *text;
  const ZOR_UC *msgNo;
  int syslog;
};
// The row of rc; the end row (rc 0, 51 blanks, three blanks, no syslog)
// for anything that is no single code of the table.
const rscpeCodeRow &rscpeCodeOf(int rc);
// The 35-character text of a source letter, or "stranger".
const ZOR_UC *rscpeSourceName(ZOR_UC source);

// Report options and trace settings (rscpeopt.cpp).
extern std::atomic<int> h_rscpo_err_pri_style;
extern std::atomic<int> h_rscpo_err_pri_w_no;
extern std::atomic<int> h_rscpo_err_pri_w_me;
extern std::atomic<int> h_rscp_each_err_stderr;
extern std::atomic<int> h_rscp_each_err_trace;
extern std::atomic<int> h_rstr_to_stderr;
rscpStackTraceFunc rscpeStackTrace();

// "%*.*s\n" of the report to file, after a line of one blank; the file
// given to rscpep1_err_print1 is not changed.
void rscpePrintToFile(const rscpErr_t *rec, FILE *file);

// Start-up markers of the cache, read when an error is recorded: whether the
// regular start ran, and the 30-character name of the function that started
// the cache otherwise ("compile_time" until any start).
extern std::atomic<int> h_ccc_init_nice;
extern ZOR_UC h_ccc_init_func[30];

// What-string of the error module (given to the user-trace hook).
extern const ZOR_UC rscpe_what[];

// Module name of a what-string into buf9 (8 characters and NUL) or a
// pointer into the string for names of 8 characters and more. With
// lastSlashOfAll the directory part ends at the last "/" of the whole string.
const ZOR_UC *rscpeModuleName(const ZOR_UC *what, ZOR_UC *buf9, bool lastSlashOfAll);

// The calling thread's converter memory when it has one, else null (does
// not create it).
struct rscpThrMem_t;
rscpThrMem_t *rscpPeekThreadMem();

// A thread key created once, by the first caller, with a destructor; a
// Delete at library unload opens the way for a new creation. Thread-safe.
class rscpKeyOnce {
 public:
  // constexpr: a key object is constant-initialised, so a converter used by a
  // static initialiser of another file before this file's own meets it ready.
  constexpr rscpKeyOnce(THR_KEY *key, THR_KEY_DESTRUCTOR destructor)
      : key_(key), destructor_(destructor) {}
  // True when the key exists (created now or before).
  bool Ready();
  // True when it was created and not deleted since.
  bool Created() const { return ready_.load(std::memory_order_acquire); }
  // The calling thread's value, null when none or the key never existed.
  void *Value() const { return Created() ? ThrKeyVarGet(key_) : nullptr; }
  // Frees the calling thread's value through free_value (when it has one),
  // then deletes the key; ThrKeyDel's code.
  unsigned Delete(void (*free_value)(void *));

 private:
  THR_KEY *key_;
  THR_KEY_DESTRUCTOR destructor_;
  std::atomic<bool> ready_{false};
};

// A system-character text as 7-bit bytes for stderr lines ('#' outside
// 7-bit ASCII), cut to 63 characters and terminated.
struct rscpA7 {
  char c[64];
};
inline rscpA7 rscpToA7(const ZOR_UC *s, int len = -1) {
  rscpA7 out{};
  int i = 0;
  if (s != nullptr)
    for (; i < 63 && (len < 0 ? s[i] != 0 : i < len); ++i)
      out.c[i] = static_cast<unsigned>(s[i]) < 0x80 ? static_cast<char>(s[i]) : '#';
  out.c[i] = 0;
  return out;
}

// A decimal number as the C library's atoi reads it (leading blanks, a
// sign, digits up to the first other character; no digits give 0), but
// refused (false, *out unchanged) when it does not fit an int. Null is
// refused.
inline bool rscpParseInt(const ZOR_UC *s, int *out) {
  if (s == nullptr) return false;
  while (*s == cU(' ') || (*s >= cU('\t') && *s <= cU('\r'))) ++s;
  bool negative = false;
  if (*s == cU('+') || *s == cU('-')) negative = *s++ == cU('-');
  long long v = 0;
  for (; *s >= cU('0') && *s <= cU('9'); ++s) {
    v = v * 10 + (*s - cU('0'));
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  *out = static_cast<int>(v);
  return true;
}

// Platform (rscpmipux.cpp, rscpmipnt.cpp): the process id and the
// parent's; the running system's name for the TCP0C key (at most size - 1
// characters and a NUL); whether the database works in UTF-16 alone, so
// that TCPDB starts with "4103" and should name nothing else (Windows);
// the layer's waits: sleep's result (Windows: the lazily bound sleep, 258
// when an interrupted sleep finds its time used up).
void rscpPGetPids(int32_t pids[2]);
unsigned rscpPSleep(unsigned seconds);
void rscpPSystemName(char *out, size_t size);
bool rscpPDbUtf16Only();

// The start-up marker h_ccc_init_func (30 characters) read and written
// under one lock, since a start on one thread may set it while another
// records an error.
void rscpGetInitFunc(ZOR_UC out[30]);
void rscpSetInitFunc(const ZOR_UC *name, int len);

// Formats system text onto stderr for a person to read: UTF-8 where system
// characters are 16 bits wide (the UTF-16 library's stream output), the
// bytes as they are where they are 8 bits wide.
ZOR_UC_PRINTF(1, 2) void rscpStderrF(const ZOR_UC *format, ...);
// Formats a line into a trace function (1 or 2) of the converter.
ZOR_UC_PRINTF(2, 3) void rscpTf(int number, const ZOR_UC *format, ...);
// Formats a line of at most limit characters (at most 511) into the given
// trace function; nothing for a null function.
ZOR_UC_PRINTF(3, 4) void rscpTfTo(rscpTraceFunc to, int limit, const ZOR_UC *format, ...);

// Function-trace entry and return around a scope when the switch is on.
class rscpFnTrace {
 public:
  explicit rscpFnTrace(const ZOR_UC *name);
  ~rscpFnTrace();
  void Result(int rc) { rc_ = rc; }

 private:
  bool on_;
  int rc_ = 0;
};

// Library unload: hands the calling thread's reader slot back and deletes
// the readers' thread key (rscpmr.cpp).
unsigned rscprk__reader_key_exit();

// Steps the start-up and the reorganisation share (rscpmi.cpp): the "CQE"
// syslog (call-site line in 3 characters), a changed normalize_input to the
// activateNormalization hook, the "E10" syslog of a block size (its text in
// sizeText), and a block of the wrong version (recorded "F37", state 4).
void rscpmiSlogInitialized(const ZOR_UC *line);
void rscpmiPassNormalization(int value);
void rscpmiSlogSize(long size, ZOR_UC sizeText[10]);
int rscpmiWrongVersion(int errmask, int32_t version);
