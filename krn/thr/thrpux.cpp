// POSIX threads form of the thread library's platform layer.
#include "krn/thr/thrp.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>

// Maps the thread library's mutexes, condition variables, keys and threads onto POSIX threads,
// with the reentrant C library calls beside them. The library's own types hold the pthread objects
// in opaque storage or as plain numbers, so the checks here must hold before the casts further
// down are valid. Many of the wrappers hand back the raw error number, which callers compare with
// the THR_P constants; the key calls and thread creation translate it into THR_ERR codes. Timed
// waits and the clock reading share the monotonic clock, so a deadline has to be built from
// ThrPNowNs.
static_assert(sizeof(pthread_mutex_t) <= sizeof(THR_PMTX), "THR_PMTX too small");
static_assert(alignof(pthread_mutex_t) <= alignof(THR_PMTX), "THR_PMTX misaligned");
static_assert(sizeof(pthread_cond_t) <= sizeof(THR_PCOND), "THR_PCOND too small");
static_assert(alignof(pthread_cond_t) <= alignof(THR_PCOND), "THR_PCOND misaligned");
static_assert(sizeof(pthread_t) <= sizeof(THR_ID), "THR_ID narrower than pthread_t");
static_assert(sizeof(pthread_key_t) <= sizeof(THR_KEY), "THR_KEY narrower than pthread_key_t");

// glibc exports the XSI strerror_r under this name; g++ always sees the GNU
// form, which cannot tell "unknown error" from a real text.
extern "C" int __xpg_strerror_r(int errnum, char *buf, size_t buflen);

// These carry the platform's own errno values, so a result passed straight through from pthreads
// can be compared with them without translation.
const int THR_PEBUSY = EBUSY;
const int THR_PETIMEDOUT = ETIMEDOUT;
const int THR_PENOMEM = ENOMEM;
const int THR_PEAGAIN = EAGAIN;
const int THR_PEINVAL = EINVAL;
const int THR_PEDEADLK = EDEADLK;
const int THR_PESRCH = ESRCH;
const int THR_PERANGE = ERANGE;

static pthread_mutex_t *Pm(THR_PMTX *m) { return reinterpret_cast<pthread_mutex_t *>(m->opaque); }
static pthread_cond_t *Pc(THR_PCOND *c) { return reinterpret_cast<pthread_cond_t *>(c->opaque); }
static pthread_t Pt(THR_ID id) { return static_cast<pthread_t>(id); }

// Returns 0 or a pthread error number. With recursive zero the mutex is of the default type, which
// its owner must not lock a second time.
int ThrPMtxInit(THR_PMTX *m, int recursive) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc =
      pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT);
  if (rc == 0) rc = pthread_mutex_init(Pm(m), &attr);
  // The attributes are only read while the mutex is set up, so they can go whether or not that
  // worked.
  pthread_mutexattr_destroy(&attr);
  return rc;
}

int ThrPMtxLock(THR_PMTX *m) { return pthread_mutex_lock(Pm(m)); }
int ThrPMtxTryLock(THR_PMTX *m) { return pthread_mutex_trylock(Pm(m)); }
int ThrPMtxUnlock(THR_PMTX *m) { return pthread_mutex_unlock(Pm(m)); }
int ThrPMtxDestroy(THR_PMTX *m) { return pthread_mutex_destroy(Pm(m)); }

int ThrPCondInit(THR_PCOND *c) {
  // A monotonic clock keeps a wait's length right when the wall clock jumps.
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) return rc;
  // ThrPCondTimedWait passes absolute times taken from ThrPNowNs. Without this setting the wait
  // would measure them against the wall clock, on which they are long past.
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(Pc(c), &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

int ThrPCondDestroy(THR_PCOND *c) { return pthread_cond_destroy(Pc(c)); }
int ThrPCondSignal(THR_PCOND *c) { return pthread_cond_signal(Pc(c)); }
int ThrPCondWait(THR_PCOND *c, THR_PMTX *m) { return pthread_cond_wait(Pc(c), Pm(m)); }

// The deadline is an absolute monotonic time, not a duration. The mutex must be held on entry, and
// it is held again on return even after a timeout.
int ThrPCondTimedWait(THR_PCOND *c, THR_PMTX *m, int64_t deadlineNs) {
  timespec ts;
  // Splits the nanoseconds into whole seconds and the rest: 2500000000 becomes 2 s and 500000000
  // ns, which keeps tv_nsec below one second as the call demands.
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  return pthread_cond_timedwait(Pc(c), Pm(m), &ts);
}

int64_t ThrPNowNs(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying so that the product is computed in 64 bits whatever the width of
  // time_t.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

THR_ID ThrPGetCurrentId(void) { return static_cast<THR_ID>(pthread_self()); }
int ThrPIdEqual(THR_ID a, THR_ID b) { return pthread_equal(Pt(a), Pt(b)); }

// ---------------------------------------------------------------- keys

unsigned ThrPKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor) {
  pthread_key_t k;
  // On failure *key keeps its old value. The destructor runs at a thread's end for a value that is
  // not null.
  if (pthread_key_create(&k, destructor) != 0) return THR_ERR_NO_RESOURCES;
  *key = static_cast<THR_KEY>(k);
  return THR_ERR_OK;
}

void *ThrPKeyVarGet(THR_KEY *key) { return pthread_getspecific(static_cast<pthread_key_t>(*key)); }

unsigned ThrPKeyVarSet(THR_KEY *key, const void *value) {
  int rc = pthread_setspecific(static_cast<pthread_key_t>(*key), value);
  if (rc == 0) return THR_ERR_OK;
  if (rc == ENOMEM) return THR_ERR_NO_MEMORY;
  if (rc == EINVAL) return THR_ERR_INVALID_KEY;
  return THR_ERR_OS;
}

unsigned ThrPKeyDel(THR_KEY *key) {
  return pthread_key_delete(static_cast<pthread_key_t>(*key)) == 0 ? THR_ERR_OK
                                                                   : THR_ERR_INVALID_KEY;
}

// Nothing to do here: pthreads itself runs the key destructors when a thread ends.
void ThrPCleanupKeyMem(void) {}

// -------------------------------------------------------------- threads

unsigned ThrPCreate(const THR_ATTR *attr, THR_FUNC func, void *arg, THR_ID *id) {
  *id = THR_ID_NONE;
  pthread_attr_t pa;
  // *id is already THR_ID_NONE at this point, so a caller sees no stale id on any failure path.
  if (pthread_attr_init(&pa) != 0) return THR_ERR_OS;
  int rc = 0;
  size_t stack = 0;
  int scope = 0;
  int detach = 0;
  // A null attr means the zero defaults above: the stack size is chosen below.
  if (attr != nullptr) {
    stack = attr->stackSize;
    scope = attr->scope;
    detach = attr->detachState;
  }
  if (scope == THR_SCOPE_SYSTEM)
    rc = pthread_attr_setscope(&pa, PTHREAD_SCOPE_SYSTEM);
  else if (scope == THR_SCOPE_PROCESS)
    (void)pthread_attr_setscope(&pa, PTHREAD_SCOPE_PROCESS);  // Linux has system scope only
  if (rc == 0 && detach == THR_DETACHED)
    rc = pthread_attr_setdetachstate(&pa, PTHREAD_CREATE_DETACHED);
  if (rc == 0) {
    if (stack == 0) {
      size_t def = 0;
      pthread_attr_getstacksize(&pa, &def);
      // With no size asked for, the platform default is used but raised to at least 512 KiB: a
      // default of 128 KiB becomes 524288 bytes, one of 8 MiB stays.
      stack = def < 524288 ? 524288 : def;
    }
    // Linux refuses stacks below PTHREAD_STACK_MIN (16 KiB), above the 8 KiB floor.
    size_t floor = PTHREAD_STACK_MIN > 8192 ? PTHREAD_STACK_MIN : 8192;
    // Small requests are raised rather than refused: with a 16 KiB minimum, 4096 becomes 16384.
    if (stack < floor) stack = floor;
    rc = pthread_attr_setstacksize(&pa, stack);
  }
  pthread_t t;
  // Skipped if any earlier step failed, so rc still holds the first error when it is translated
  // below.
  if (rc == 0) rc = pthread_create(&t, &pa, func, arg);
  pthread_attr_destroy(&pa);
  if (rc == 0) {
    *id = static_cast<THR_ID>(t);
    return THR_ERR_OK;
  }
  return (rc == ENOMEM || rc == EAGAIN) ? THR_ERR_NO_RESOURCES : THR_ERR_OS;
}

int ThrPJoin(THR_ID id, void **exit_value) { return pthread_join(Pt(id), exit_value); }
// Does not block: gives EBUSY while the thread still runs. A result of 0 has reaped the thread,
// and its id must not be used again.
int ThrPTryJoin(THR_ID id, void **exit_value) { return pthread_tryjoin_np(Pt(id), exit_value); }
int ThrPDetach(THR_ID id) { return pthread_detach(Pt(id)); }
int ThrPCancel(THR_ID id) { return pthread_cancel(Pt(id)); }
// Signal 0 sends nothing and only checks for errors.
int ThrPKill(THR_ID id, int signal) { return pthread_kill(Pt(id), signal); }
void ThrPExit(void *value) { pthread_exit(value); }

void ThrPSleepMs(int ms) {
  // For 1500 ms this gives 1 s and 500000000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left back into ts, so the next round sleeps only the
  // remainder and signals do not cut the sleep short.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ------------------------------------------------------ C-library forms

int ThrPRand(unsigned *seed) { return rand_r(seed); }
struct tm *ThrPGmtime(const time_t *t, struct tm *out) {
  return gmtime_r(t, out);
}
struct tm *ThrPLocaltime(const time_t *t, struct tm *out) {
  return localtime_r(t, out);
}
// The buffer must hold at least 26 bytes; no size is passed that could be checked.
char *ThrPCtime(const time_t *t, char *buf) { return ctime_r(t, buf); }
char *ThrPAsctime(const struct tm *tm, char *buf) { return asctime_r(tm, buf); }

// Gives 0, or an error number such as EINVAL for an unknown error and ERANGE for a buffer that is
// too small.
int ThrPStrError(int err, char *buf, size_t size) {
  int rc = __xpg_strerror_r(err, buf, size);
  if (rc == -1)  // older glibc report through errno
    rc = errno;
  return rc;
}

int ThrPTtyname(int fd, char *buf, size_t size) { return ttyname_r(fd, buf, size); }

void ThrPAtExit(void (*fn)(void)) { atexit(fn); }
