// The built-in defaults of the host hooks: C heap, one mutex for the cache,
// system-log lines through the layer's trace functions, no developer trace,
// no profile parameters, user code page "1100" and language "E".
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "i18n/zoru16/strrfb.h"
#include "include/zoruc.h"
#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/thr/thr.h"
#include "krn/uxport/contloct.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscphdef.cpp#1 $ ZOR");

// The cache semaphore "rscpmc". The thread library's mutex idles until its
// process initialisation, but Java may convert before the library's INIT,
// so this one locks in every state. The owner is kept so that a release by
// a thread that does not hold it is refused instead of undefined.
struct CacheMutex {
  std::mutex m;
  // Atomic because threads that do not hold m read it too, to compare it with their own id.
  // THR_ID_NONE means that nobody holds the mutex.
  std::atomic<THR_ID> owner{THR_ID_NONE};
};
CacheMutex h_rscp_ccc_mutex;

// Keys whose system-log lines go to trace function 2 (nowhere by default).
bool QuietKey(const ZOR_UC *key) {
  // Compares exactly three characters without looking for a terminator, so the key must have three
  // readable ones. dummy_rslgwri2 passes the blank-padded field of its line rather than the
  // caller's key, which may be shorter or null.
  static const ZOR_UC *const quiet[] = {cU("CPS"), cU("CPT"), cU("E10"), cU("E12")};
  for (const ZOR_UC *q : quiet)
    if (key[0] == q[0] && key[1] == q[1] && key[2] == q[2]) return true;
  return false;
}

// Builds the report for both semaphore hooks, which return its result as their own code. The
// location goes in twice, as a number and as text for the message parameters.
int SemaError(int line, const ZOR_UC *text, const ZOR_UC *key, int location, unsigned thr_rc) {
  // The longest int, "-2147483648", needs 11 characters and a terminator.
  ZOR_UC where[16];
  snprintf_sUc(where, std::size(where), cU("%d"), location);
  return rscpe__error(RSCPEINTERN, cU('C'), RSCP_EXPECT_ALL, kWhat, location, line, text, key,
                      A7sToUcsVola(ThrErrToStr(thr_rc)), -1, where, -1);
}

}  // namespace

unsigned char dummy_rstrswb[32];

// A fill of 222 leaves the memory as malloc delivered it, so the caller must write before it
// reads. Another value is set into each byte. Null comes back when the heap is exhausted.
void *rscph_rstg_get(int, int, const ZOR_UC *, size_t size, int fill, int) {
  void *block = malloc(size);
  if (block != nullptr && fill != 222) memset(block, fill, size);
  return block;
}

int rscph_rstg_free(int, void *block, int mark, int) {
  // With any other mark the block is not freed and still belongs to the caller.
  if (mark != 254) return -1;
  free(block);
  return 0;
}

void dummy_rslgwri2(int kind, const ZOR_UC *key, const ZOR_UC *block) {
  // Fixed layout: 8 characters of prefix, the kind, a blank, 3 of key, 3 of separator and 64 of
  // text make 80, and the terminator takes the last place. Longer texts are cut, shorter ones
  // blank-padded.
  ZOR_UC line[81];
  rscpFill(line, 8, cU("Syslog: "), 8);
  line[8] = static_cast<ZOR_UC>(kind);
  line[9] = cU(' ');
  rscpFill(line + 10, 3, key, rscpLen(key));
  rscpFill(line + 13, 3, cU(" : "), 3);
  rscpFill(line + 16, 64, block, rscpLen(block));
  line[80] = 0;
  if (QuietKey(line + 10))
    rscptf2(line, 80);
  else
    rscptf1(line, 80);
}

void dummy_rslgw1param(const ZOR_UC *text, int len) {
  ZOR_UC line[8 + 192];
  // Both limits keep the copy inside the line: 300 becomes 192, which fills the array to its last
  // character, and a negative length becomes 0. No terminator is written, so the trace function
  // depends on the length it is given.
  if (len > 192) len = 192;
  if (len < 0) len = 0;
  rscpFill(line, 8, cU("Syslog: "), 8);
  rscpFill(line + 8, len, text, len);
  rscptf1(line, 8 + len);
}

void dummy_rslgwparams(int count, const rscpSlogParam *params) {
  for (int i = 0; i < count; ++i) {
    ZOR_UC line[16 + 188];
    int len = params[i].len > 188 ? 188 : params[i].len < 0 ? 0 : params[i].len;
    // The prefix grows with the parameter number, 12 characters for "p1" and 13 for "p10", so the
    // returned length decides where the text starts.
    int head = snprintf_sUc(line, 16, cU("Syslog: p%d: "), i + 1);
    rscpFill(line + head, len, params[i].text, len);
    rscptf1(line, head + len);
  }
}

void rscph_format_stamp(const struct tm *tm, ZOR_UC *stamp) {
  // A time that could not be broken down still gives a full 16-character field, so callers need no
  // error path.
  if (tm == nullptr) {
    rscpFill(stamp, 16, cU("0000000000000000"), 16);
    return;
  }
  int year = tm->tm_year + 1900;
  ZOR_UC buf[32];
  // The first digit is fixed and the second is the century within the millennium: 2135 gives (135
  // / 100) % 10 = 1 and 35, hence "2135". 5 March 2024, 07:08:09 becomes "2024030507080900".
  snprintf_sUc(buf, std::size(buf), cU("2%c%02d%02d%02d%02d%02d%02d00"),
               static_cast<char>('0' + (year - 2000) / 100 % 10), year % 100, tm->tm_mon + 1,
               tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  // Copies the 16 characters without the terminator, since stamp fields such as createdate in the
  // cache header have no room for one.
  rscpFill(stamp, 16, buf, 16);
}

void rscph_rslgtstamp(ZOR_UC *stamp) {
  time_t now = time(nullptr);
  struct tm tm {};
  rscph_format_stamp(localtime_cont_r(&now, &tm), stamp);
}

unsigned default_rstr_sleep(unsigned seconds) { return rscpPSleep(seconds); }
int dummy_rstrcusr() { return 0; }
void dummy_rstrfn_flush_next() {}
void dummy_rstrw2usru(int, const ZOR_UC *, int, const ZOR_UC *, int) {}
void dummy_rstrwcf__called_c_func(const ZOR_UC *, int, const void *, int, ZOR_UC *) {}
void dummy_rstrwrf__return_from_c(int, const void *, int, ZOR_UC *) {}
void dummy_rstrwefb__enter_function_block(const ZOR_UC *) {}
void dummy_rstrwlfb__leave_function_block(const ZOR_UC *) {}
// The hook's categories are the converter's own numbers (1 LC_COLLATE,
// 2 LC_CTYPE, 4 LC_NUMERIC), not the C library's.
ZOR_UC *dummy_rstr_setlocale(int category, const ZOR_UC *locale) {
  int c;
  switch (category) {
    case 1: c = LC_COLLATE; break;
    case 2: c = LC_CTYPE; break;
    case 4: c = LC_NUMERIC; break;
    default: return nullptr;
  }
#if ZOR_UC_WIDTH == 16
  // A null locale must stay null: setlocale then only reports the current setting, while a name
  // changes it for the whole process.
  const char *answer = setlocale(c, locale != nullptr ? UcsToA7sVola(locale) : nullptr);
  return answer != nullptr ? A7sToUcsVola(answer) : nullptr;
#else
  return setlocale(c, locale);
#endif
}

// The message exit of a fatal converter error used to end the process; the
// report has been printed by then, and the Java process must go on.
void dummy_zor_dext(int, const ZOR_UC *, int, int, int, const ZOR_UC *, int, const ZOR_UC *, int) {}

const ZOR_UC *dummy_zorgparam(const ZOR_UC *) { return nullptr; }

int dummy_zorgfparam(const ZOR_UC *, const ZOR_UC **value, rscpParamSources *s) {
  // The outputs are cleared although the call returns 0, so a caller that ignores the missing
  // value reads null and not an old pointer. Each target is optional.
  if (value != nullptr) *value = nullptr;
  if (s == nullptr) return 0;
  for (const ZOR_UC **p :
       {s->builtin, s->program, s->defaultProfile, s->instanceProfile, s->commandLine,
        s->substBuiltin, s->substProgram, s->substDefault, s->substInstance})
    if (p != nullptr) *p = nullptr;
  if (s->flags != nullptr) *s->flags = 0;
  if (s->changed != nullptr) *s->changed = 0;
  return 0;
}

int dummy_GetUserUsingCodePage(ZOR_UC *cp) {
  // The default is delivered together with RSCPENOOBJ: the code says that no user setting was
  // found, yet the field is usable. Four characters, no terminator.
  rscpFill(cp, 4, cU("1100"), 4);
  return RSCPENOOBJ;
}
int dummy_GetUserUsingLang(ZOR_UC *lang) {
  *lang = cU('E');
  return RSCPENOOBJ;
}
int dummy_GetUserFrontCodePage(ZOR_UC *cp) {
  rscpFill(cp, 4, cU("0000"), 4);
  return RSCPENOOBJ;
}

int rscph_Init1Semaphore(int, int) { return 0; }
// The mutex is a static object, ready before any caller: nothing can fail.
int rscph_Init2Semaphore(int, int) { return 0; }

// Relaxed order is enough for the owner test: only the calling thread ever stores its own id, so a
// stale value of another thread cannot look like a match.
int rscph_GetSemaphore(int location, int) {
  // A second take by the holder would hang the calling Java thread for good.
  if (h_rscp_ccc_mutex.owner.load(std::memory_order_relaxed) == ThrGetCurrentId())
    return SemaError(869, cU("char code converter cannot get mutex (ThrMtxLock)"), cU("F28"),
                     location, THR_ERR_DEADLOCK);
  // lock() reports failure by an exception. It is turned into a return code here, because callers
  // of the hook expect a code.
  try {
    h_rscp_ccc_mutex.m.lock();
  } catch (const std::system_error &) {
    return SemaError(869, cU("char code converter cannot get mutex (ThrMtxLock)"), cU("F28"),
                     location, THR_ERR_OS);
  }
  // Stored only once the lock is held, so the owner never names a thread that is still waiting.
  h_rscp_ccc_mutex.owner.store(ThrGetCurrentId(), std::memory_order_relaxed);
  return 0;
}

int rscph_RelSemaphore(int location, int) {
  if (h_rscp_ccc_mutex.owner.load(std::memory_order_relaxed) != ThrGetCurrentId())
    return SemaError(890, cU("char code converter cannot release mutex (ThrMtxUnlock)"), cU("F29"),
                     location, THR_ERR_NOT_LOCKED);
  // Must come before the unlock. Afterwards another thread could already have taken the mutex and
  // stored its id; clearing that would make its release fail and leave the mutex locked.
  h_rscp_ccc_mutex.owner.store(THR_ID_NONE, std::memory_order_relaxed);
  h_rscp_ccc_mutex.m.unlock();
  return 0;
}

int rscph_DescrSemaphore(const ZOR_UC *caller, int location, rscpLineFunc line, void *user,
                         int level, int *not_initialised) {
  ZOR_UC buf[100];
  // A null caller and a location of 0 each count as not given, which makes four forms of the first
  // line. The precisions keep a long caller name inside buf.
  if (caller != nullptr && location != 0)
    snprintf_sUc(buf, std::size(buf), cU("ThrMtx'CCC' by %.40s at %d"), caller, location);
  else if (location != 0)
    snprintf_sUc(buf, std::size(buf), cU("ThrMtx'CCC' caller at %d"), location);
  else if (caller != nullptr)
    snprintf_sUc(buf, std::size(buf), cU("ThrMtx'CCC' by %.56s"), caller);
  else
    snprintf_sUc(buf, std::size(buf), cU("ThrMtx'CCC': rscph_DescrSemaphore was called"));
  if (line != nullptr) line(buf, rscpLen(buf), user);
  int idle = ThrIsThreaded() ? 0 : 1;
  if (idle && line != nullptr) {
    const ZOR_UC *t = cU("Thread library is *not* initialized.");
    line(t, rscpLen(t), user);
  }
  // Set even when there is no line function, so a caller can ask for the state alone.
  if (not_initialised != nullptr) *not_initialised = idle;
  if (level > 2 && line != nullptr) {
    char id[32];
    ThrId2Str(id, ThrGetCurrentId());
    snprintf_sUc(buf, std::size(buf), cU("This is thread '%s'"), A7sToUcsVola(id));
    line(buf, rscpLen(buf), user);
  }
  return 0;
}

// Always granted, so with these defaults the semaphore alone keeps writers of the cache apart.
int dummy_GetWritePermission(int, int) { return 0; }
int dummy_RelWritePermission(int, int) { return 0; }

int rscph_AllocateCCCC(void **block, int *flag, int *attached, const ZOR_UC **allocator,
                       size_t size, int location, int, int) {
  ZOR_UC work[16] = {};
  bool traced = rscph_function_trace_on();
  if (traced) rscpHook_rstrwcf__(cU("rscph_AllocateCCCC"), -1, nullptr, 0, work);
  *block = nullptr;
  if (flag != nullptr) *flag = 0;
  if (attached != nullptr) *attached = 0;
  if (allocator != nullptr) *allocator = cU("malloc");
  // The memory is not cleared; whoever builds the block must initialise it. On failure *block
  // stays null, as set above, and the error is recorded under "F33".
  void *p = malloc(size);
  if (p == nullptr)
    return rscpe__error(RSCPEINTERN, cU('C'), RSCP_EXPECT_ALL, kWhat, location, 1121,
                        cU("cannot malloc for char code convert cache"), cU("F33"), nullptr, 0,
                        nullptr, 0);
  *block = p;
  if (traced) rscpHook_rstrwrf__(0, nullptr, 0, work);
  return 0;
}

int rscph_ReleaseCCCC(void *block, int, int *destroyed) {
  ZOR_UC work[16] = {};
  // Read once, so that entry and return lines stay paired even if the switch changes in between.
  bool traced = rscph_function_trace_on();
  if (traced) rscpHook_rstrwcf__(cU("rscph_ReleaseCCCC"), -1, nullptr, 0, work);
  free(block);
  // Reported without a condition, because a heap block belongs to this process alone and is gone
  // after free. A null block is accepted as well.
  if (destroyed != nullptr) *destroyed = 1;
  if (traced) rscpHook_rstrwrf__(0, nullptr, 0, work);
  return 0;
}

unsigned default_WaitBefClearCCCC(unsigned seconds) {
  // 16 characters of stamp and 22 of text make the 38 that are traced.
  ZOR_UC line[39];
  rscpHook_rslgtstamp(line);
  rscpFill(line + 16, 22, cU(" WaitBeforeClearing..."), 22);
  rscptf1(line, 38);
  // Stamp and sleep go through the hooks, not the defaults above, so a replacement installed by
  // the host takes effect here too. The second stamp is fetched after the wait and shows its real
  // end.
  unsigned rc = rscpHook_rstr_sleep(seconds);
  rscpHook_rslgtstamp(line);
  rscpFill(line + 16, 22, cU(" ...Clearing CCCC now."), 22);
  rscptf1(line, 38);
  return rc;
}

void rscph_activateNormalization(int) {}
