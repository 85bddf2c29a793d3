// Win32 form of the thread library's platform layer: critical sections for
// the mutexes, condition variables, thread-local storage with a destructor
// list of our own (Windows runs no destructors for TLS slots), and threads
// found by their 32-bit ids through a table of handles.
#include "krn/thr/thrp.h"
#include "krn/thr/thrpnt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include <new>

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(THR_PMTX), "THR_PMTX too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(THR_PMTX), "THR_PMTX misaligned");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(THR_PCOND), "THR_PCOND too small");
static_assert(sizeof(DWORD) <= sizeof(THR_ID), "THR_ID narrower than a thread id");
static_assert(sizeof(DWORD) <= sizeof(THR_KEY), "THR_KEY narrower than a TLS index");

const int THR_PEBUSY = EBUSY;
const int THR_PETIMEDOUT = ETIMEDOUT;
const int THR_PENOMEM = ENOMEM;
const int THR_PEAGAIN = EAGAIN;
const int THR_PEINVAL = EINVAL;
const int THR_PEDEADLK = EDEADLK;
const int THR_PESRCH = ESRCH;
const int THR_PERANGE = ERANGE;

static CRITICAL_SECTION *Cs(THR_PMTX *m) { return reinterpret_cast<CRITICAL_SECTION *>(m->opaque); }
static CONDITION_VARIABLE *Cv(THR_PCOND *c) {
  return reinterpret_cast<CONDITION_VARIABLE *>(c->opaque);
}

// A critical section is recursive by nature; the plain mutex of the portable
// layer never relies on a relock failing.
int ThrPMtxInit(THR_PMTX *m, int recursive) {
  InitializeCriticalSection(Cs(m));
  return 0;
}

int ThrPMtxLock(THR_PMTX *m) {
  EnterCriticalSection(Cs(m));
  return 0;
}

int ThrPMtxTryLock(THR_PMTX *m) { return TryEnterCriticalSection(Cs(m)) ? 0 : THR_PEBUSY; }

int ThrPMtxUnlock(THR_PMTX *m) {
  LeaveCriticalSection(Cs(m));
  return 0;
}

int ThrPMtxDestroy(THR_PMTX *m) {
  DeleteCriticalSection(Cs(m));
  memset(m->opaque, 0, sizeof m->opaque);
  return 0;
}

int ThrPCondInit(THR_PCOND *c) {
  InitializeConditionVariable(Cv(c));
  return 0;
}

int ThrPCondDestroy(THR_PCOND *c) { return 0; }

int ThrPCondSignal(THR_PCOND *c) {
  WakeConditionVariable(Cv(c));
  return 0;
}

int ThrPCondWait(THR_PCOND *c, THR_PMTX *m) {
  return SleepConditionVariableCS(Cv(c), Cs(m), INFINITE) ? 0 : THR_PEINVAL;
}

int ThrPCondTimedWait(THR_PCOND *c, THR_PMTX *m, int64_t deadlineNs) {
  int64_t left = deadlineNs - ThrPNowNs();
  if (left <= 0) return THR_PETIMEDOUT;
  // Whole milliseconds, rounded up, so a wake-up never comes before the
  // deadline; INFINITE is one above the longest finite wait.
  int64_t ms = (left + 999999) / 1000000;
  if (ms >= INFINITE) ms = INFINITE - 1;
  if (SleepConditionVariableCS(Cv(c), Cs(m), static_cast<DWORD>(ms))) return 0;
  return GetLastError() == ERROR_TIMEOUT ? THR_PETIMEDOUT : THR_PEINVAL;
}

int64_t ThrPNowNs(void) {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Split to keep the product in range for counters of any frequency.
  int64_t s = now.QuadPart / freq.QuadPart;
  int64_t r = now.QuadPart % freq.QuadPart;
  return s * 1000000000 + r * 1000000000 / freq.QuadPart;
}

THR_ID ThrPGetCurrentId(void) { return static_cast<THR_ID>(GetCurrentThreadId()); }
int ThrPIdEqual(THR_ID a, THR_ID b) { return a == b; }

// ---------------------------------------------------------------- keys

namespace {

// One node per created key, newest first.
struct KeyNode {
  THR_KEY_DESTRUCTOR destructor;
  DWORD index;
  KeyNode *next;
};

SRWLOCK key_lock = SRWLOCK_INIT;
KeyNode *key_list = nullptr;

}  // namespace

// Without memory for the node the index is still handed out: the key works,
// but no destructor runs for it at thread detach.
unsigned ThrPKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor) {
  DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return THR_ERR_NO_RESOURCES;
  auto *node = new (std::nothrow) KeyNode{destructor, index, nullptr};
  if (node == nullptr) {
    *key = static_cast<THR_KEY>(index);
    return THR_ERR_NO_MEMORY;
  }
  AcquireSRWLockExclusive(&key_lock);
  node->next = key_list;
  key_list = node;
  ReleaseSRWLockExclusive(&key_lock);
  *key = static_cast<THR_KEY>(index);
  return THR_ERR_OK;
}

void *ThrPKeyVarGet(THR_KEY *key) { return TlsGetValue(static_cast<DWORD>(*key)); }

unsigned ThrPKeyVarSet(THR_KEY *key, const void *value) {
  return TlsSetValue(static_cast<DWORD>(*key), const_cast<void *>(value)) ? THR_ERR_OK
                                                                          : THR_ERR_INVALID_KEY;
}

unsigned ThrPKeyDel(THR_KEY *key) {
  DWORD index = static_cast<DWORD>(*key);
  AcquireSRWLockExclusive(&key_lock);
  KeyNode *gone = nullptr;
  for (KeyNode **p = &key_list; *p != nullptr; p = &(*p)->next)
    if ((*p)->index == index) {
      gone = *p;
      *p = gone->next;
      break;
    }
  ReleaseSRWLockExclusive(&key_lock);
  delete gone;
  return TlsFree(index) ? THR_ERR_OK : THR_ERR_INVALID_KEY;
}

void ThrPCleanupKeyMem(void) {
  // The slots are read and cleared under the lock, the destructors run after
  // it is released: a destructor that creates or deletes a key must not
  // deadlock on the list.
  struct Due {
    THR_KEY_DESTRUCTOR destructor;
    void *value;
  };
  Due stack[64];
  Due *due = stack;
  size_t n = 0, cap = 64;
  AcquireSRWLockShared(&key_lock);
  for (KeyNode *k = key_list; k != nullptr; k = k->next)
    if (k->destructor != nullptr) {
      if (n == cap) {
        auto *more = static_cast<Due *>(malloc(2 * cap * sizeof(Due)));
        if (more == nullptr) break;
        memcpy(more, due, n * sizeof(Due));
        if (due != stack) free(due);
        due = more;
        cap *= 2;
      }
      due[n].destructor = k->destructor;
      due[n].value = TlsGetValue(k->index);
      TlsSetValue(k->index, nullptr);
      ++n;
    }
  ReleaseSRWLockShared(&key_lock);
  for (size_t i = 0; i < n; ++i) due[i].destructor(due[i].value);
  if (due != stack) free(due);
}

// -------------------------------------------------------------- threads

namespace {

// A thread this layer started: its handle, its result, whether anyone will
// join it. Records live in a list under thr_lock.
struct ThreadRec {
  DWORD id;
  HANDLE handle;
  THR_FUNC func;
  void *arg;
  void *result;
  bool detached;
  bool done;
  ThreadRec *next;
};

SRWLOCK thr_lock = SRWLOCK_INIT;
ThreadRec *thr_recs = nullptr;

ThreadRec *FindLocked(DWORD id) {
  for (ThreadRec *r = thr_recs; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

void UnlinkLocked(ThreadRec *rec) {
  for (ThreadRec **p = &thr_recs; *p != nullptr; p = &(*p)->next)
    if (*p == rec) {
      *p = rec->next;
      return;
    }
}

// Releases thr_lock; a record that is both ended and detached has no one
// left to ask for it and is freed.
void ReleaseAndReap(ThreadRec *rec) {
  bool drop = rec->done && rec->detached;
  if (drop) UnlinkLocked(rec);
  ReleaseSRWLockExclusive(&thr_lock);
  if (drop) {
    CloseHandle(rec->handle);
    delete rec;
  }
}

// Ends the calling thread's record: a detached thread frees its own.
void Finish(ThreadRec *rec, void *value) {
  AcquireSRWLockExclusive(&thr_lock);
  rec->result = value;
  rec->done = true;
  ReleaseAndReap(rec);
}

thread_local ThreadRec *thr_self = nullptr;

DWORD WINAPI Start(LPVOID p) {
  auto *rec = static_cast<ThreadRec *>(p);
  thr_self = rec;
  void *value = rec->func(rec->arg);
  Finish(rec, value);
  return 0;
}

// Waits for rec's thread for ms and takes its result; the caller has
// already unlinked nothing. 0, THR_PEBUSY or THR_PESRCH.
int JoinRec(DWORD id, void **exit_value, DWORD ms) {
  AcquireSRWLockExclusive(&thr_lock);
  ThreadRec *rec = FindLocked(id);
  if (rec == nullptr || rec->detached) {
    ReleaseSRWLockExclusive(&thr_lock);
    return rec == nullptr ? THR_PESRCH : THR_PEINVAL;
  }
  HANDLE h = rec->handle;
  ReleaseSRWLockExclusive(&thr_lock);
  if (static_cast<DWORD>(id) == GetCurrentThreadId()) return THR_PEDEADLK;
  DWORD w = WaitForSingleObject(h, ms);
  if (w == WAIT_TIMEOUT) return THR_PEBUSY;
  if (w != WAIT_OBJECT_0) return THR_PEINVAL;
  AcquireSRWLockExclusive(&thr_lock);
  rec = FindLocked(id);
  if (rec == nullptr || rec->handle != h) {  // another joiner came first
    ReleaseSRWLockExclusive(&thr_lock);
    return THR_PESRCH;
  }
  UnlinkLocked(rec);
  ReleaseSRWLockExclusive(&thr_lock);
  if (exit_value != nullptr) *exit_value = rec->result;
  CloseHandle(rec->handle);
  delete rec;
  return 0;
}

}  // namespace

unsigned ThrPCreate(const THR_ATTR *attr, THR_FUNC func, void *arg, THR_ID *id) {
  *id = THR_ID_NONE;
  size_t stack = attr != nullptr ? attr->stackSize : 0;
  if (stack == 0)
    stack = 524288;
  else if (stack < 8192)
    stack = 8192;
  auto *rec = new (std::nothrow) ThreadRec{};
  if (rec == nullptr) return THR_ERR_NO_RESOURCES;
  rec->func = func;
  rec->arg = arg;
  rec->detached = attr != nullptr && attr->detachState == THR_DETACHED;
  // Started suspended so that the record is listed before the thread can
  // finish and look for it.
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, stack, Start, rec,
                          CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &tid);
  if (h == nullptr) {
    DWORD err = GetLastError();
    delete rec;
    return err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY ? THR_ERR_NO_RESOURCES
                                                                      : THR_ERR_OS;
  }
  rec->id = tid;
  rec->handle = h;
  AcquireSRWLockExclusive(&thr_lock);
  rec->next = thr_recs;
  thr_recs = rec;
  ReleaseSRWLockExclusive(&thr_lock);
  *id = static_cast<THR_ID>(tid);
  ResumeThread(h);
  return THR_ERR_OK;
}

int ThrPJoin(THR_ID id, void **exit_value) {
  return JoinRec(static_cast<DWORD>(id), exit_value, INFINITE);
}

int ThrPTryJoin(THR_ID id, void **exit_value) {
  return JoinRec(static_cast<DWORD>(id), exit_value, 0);
}

int ThrPDetach(THR_ID id) {
  AcquireSRWLockExclusive(&thr_lock);
  ThreadRec *rec = FindLocked(static_cast<DWORD>(id));
  if (rec == nullptr || rec->detached) {
    ReleaseSRWLockExclusive(&thr_lock);
    return rec == nullptr ? THR_PESRCH : THR_PEINVAL;
  }
  rec->detached = true;
  ReleaseAndReap(rec);
  return 0;
}

// Windows has no safe way to stop another thread at a cancellation point:
// the request is refused rather than killing the thread mid-way.
int ThrPCancel(THR_ID id) { return THR_PESRCH; }

// Only signal 0, the liveness probe, has a Windows meaning.
int ThrPKill(THR_ID id, int signal) {
  if (signal != 0) return THR_PEINVAL;
  HANDLE h = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (h == nullptr) return THR_PESRCH;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive ? 0 : THR_PESRCH;
}

void ThrPExit(void *value) {
  ThreadRec *rec = thr_self;
  if (rec != nullptr) Finish(rec, value);
  ExitThread(0);
}

void ThrPSleepMs(int ms) { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

// ------------------------------------------------------ C-library forms

// The C library's reentrant generator, so a seed gives the same sequence
// in both builds.
int ThrPRand(unsigned *seed) {
  unsigned next = *seed;
  int result;
  next *= 1103515245;
  next += 12345;
  result = static_cast<int>((next / 65536) % 2048);
  next *= 1103515245;
  next += 12345;
  result <<= 10;
  result ^= static_cast<int>((next / 65536) % 1024);
  next *= 1103515245;
  next += 12345;
  result <<= 10;
  result ^= static_cast<int>((next / 65536) % 1024);
  *seed = next;
  return result;
}

struct tm *ThrPGmtime(const time_t *t, struct tm *out) {
  return gmtime_s(out, t) == 0 ? out : nullptr;
}
struct tm *ThrPLocaltime(const time_t *t, struct tm *out) {
  return localtime_s(out, t) == 0 ? out : nullptr;
}

char *ThrPAsctime(const struct tm *tm, char *buf) {
  // The callers' buffers hold the 26 characters of the POSIX form.
  return asctime_s(buf, 26, tm) == 0 ? buf : nullptr;
}

char *ThrPCtime(const time_t *t, char *buf) {
  struct tm tm;
  return ThrPLocaltime(t, &tm) != nullptr ? ThrPAsctime(&tm, buf) : nullptr;
}

int ThrPStrError(int err, char *buf, size_t size) {
  if (strerror_s(buf, size, err) != 0) return THR_PEINVAL;
  // The C run-time cuts a long text to the buffer without telling.
  if (strlen(buf) + 1 >= size && size < 100) return THR_PERANGE;
  if (strcmp(buf, "Unknown error") == 0) return THR_PEINVAL;
  return 0;
}

// No terminal device names on Windows.
int ThrPTtyname(int fd, char *buf, size_t size) { return ENOTTY; }

void ThrPAtExit(void (*fn)(void)) { atexit(fn); }

// Test programs and other executables have no DllMain to run the key
// destructors at thread detach: a TLS callback does it for them. The DLL
// switches it off at process attach and runs ThrCleanupKeyMem from its own
// thread detach.
static bool thr_tls_callback_off = false;

void ThrPNoTlsCallback(void) { thr_tls_callback_off = true; }

static void NTAPI ThrTlsCallback(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH && !thr_tls_callback_off) ThrPCleanupKeyMem();
}
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK zor_thr_tls_callback = ThrTlsCallback;
