// Helpers shared by the files of the code-page layer (not for callers).
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/rscp/rscp.h"
#include "krn/rscp/rscpe.h"
#include "krn/thr/thr.h"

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
  rscpKeyOnce(THR_KEY *key, THR_KEY_DESTRUCTOR destructor) : key_(key), destructor_(destructor) {}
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
