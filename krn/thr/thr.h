// Thread library: locks, critical sections, thread keys, threads, events,
// read-write locks, semaphores and reentrant forms of C-library functions.
//
// Every other module locks and keeps per-thread state through this header.
// The library starts no thread of its own; it runs on the threads of its
// callers.
//
// The rule that shapes the whole API: a plain mutex (THR_MTX) and a critical
// section (THR_CS) do nothing until ThrProcInit has switched the process into
// threaded mode. Code that runs at library load, before the Java side has
// called the library's initialisation, uses the same calls unchanged. The
// recursive mutex (THR_REC_MTX) is exempt: it always locks, because the trace
// writer needs exclusion from library load on.
//
// States of the library:
//   not set up  - nothing done yet, or after ThrProcExit;
//   set up      - internals ready (a critical section was created with
//                 ThrCSInit2, or ThrTtyname ran) but locks still idle;
//   threaded    - after ThrProcInit: all locks live.
// Take and release each lock within one state: the lock count cannot pair
// a lock taken idle with an unlock done live.
//
// Return codes: every function that returns `unsigned` returns one of the
// THR_ERR_* codes below; ThrErrToStr names them. No function of this library
// ends the process or lets an exception escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// ---------------------------------------------------------------- codes

enum : unsigned {
  THR_ERR_OK = 0,              // "Operation completed successfully."
  THR_ERR_STILL_ALIVE = 1,     // the thread still runs
  THR_ERR_INVALID_PARAM = 2,   // bad argument, or a platform lock/unlock failed
  THR_ERR_EXISTS = 3,          // the item was initialised already
  THR_ERR_INTERNAL = 4,        // internal error (e.g. lazy init of a section)
  THR_ERR_INVALID_ID = 5,      // unknown or unjoinable thread
  THR_ERR_INVALID_KEY = 6,     // thread key refused by the platform
  THR_ERR_NO_MEMORY = 7,       // allocation failed
  THR_ERR_NOT_INIT = 8,        // library not set up / not threaded / item not initialised
  THR_ERR_NOT_LOCKED = 9,      // unlock of a lock the caller does not hold
  THR_ERR_NOT_OWNER = 10,      // lock held by another thread (also: try-lock busy)
  THR_ERR_NOT_SUPPORTED = 11,  // operation not supported (e.g. ThrSemDown n != 1)
  THR_ERR_OS = 12,             // the operating system refused
  THR_ERR_DEADLOCK = 13,       // the call would deadlock the caller
  THR_ERR_NO_RESOURCES = 14,   // no thread, key or other resource left
  THR_ERR_TIMEOUT = 15,        // a wait ran out
};

// ---------------------------------------------------------------- types

// Thread id: the platform's thread id widened to pointer width.
typedef unsigned long THR_ID;

// "No thread"; the thread-list functions also take it to mean "all threads".
constexpr THR_ID THR_ID_NONE = 0xFFFFFFFFUL;

// Thread key: holds the platform key; all bits one means "not created".
// Initialise key variables statically to THR_KEY_NONE and never set them
// by hand; ThrKeyGet / ThrKeyVarGet / ThrKeyVarSet create them on first use.
typedef unsigned long THR_KEY;
constexpr THR_KEY THR_KEY_NONE = ~0UL;

// Room for one platform mutex or condition variable. Only the platform file
// looks inside; it pins these sizes against the real types. Zero bytes are a
// valid "not yet created" state.
#define THR_PMTX_SIZE 40
#define THR_PCOND_SIZE 48
struct THR_PMTX {
  alignas(8) unsigned char opaque[THR_PMTX_SIZE];
};
struct THR_PCOND {
  alignas(8) unsigned char opaque[THR_PCOND_SIZE];
};

// Plain, non-recursive mutex: the platform mutex itself. Must be created
// with ThrMtxInit before use in threaded mode. The name is not kept.
typedef THR_PMTX THR_MTX;

// Recursive mutex. Always locks, in every library state. Create with
// ThrRecMtxInit; the record owns its tag (heap copy), freed by ThrRecMtxDelete.
struct THR_REC_MTX {
  int32_t lockCount;  // locks taken and not yet released (changed only by the holder)
  THR_ID owner;       // holder while locked, THR_ID_NONE otherwise
  THR_PMTX mutex;     // platform recursive mutex
  char *tag;          // heap copy of the name given at creation, or null
};

// Magic of an initialised critical section: the letters 'DONE'.
constexpr uint32_t THR_CS_MAGIC = 0x444F4E45u;

// Recursive critical section. A zero-filled THR_CS (static storage) is a
// valid, not yet initialised section: the first ThrCSLock in threaded mode
// initialises it (without tag), safely also when several threads race for it.
struct THR_CS {
  uint32_t magic;     // THR_CS_MAGIC once initialised, 0 otherwise
  int32_t lockCount;  // locks taken and not yet released (changed only by the holder)
  THR_ID owner;       // holder while locked, THR_ID_NONE otherwise
  THR_PMTX mutex;     // platform recursive mutex
  char *tag;          // heap copy of the name, or null
};

// Event: a state word with a mutex and a condition variable.
struct THR_EVT {
  THR_PCOND cond;  // signalled when the state becomes 1
  THR_PMTX mutex;  // guards state
  int state;       // 1 set, 0 reset
};

// Read-write lock built from a guard mutex and two events.
struct THR_RWL {
  THR_MTX guard;       // guards count and waitingWriters
  THR_EVT readers;     // set when readers may try again
  THR_EVT writers;     // set when a waiting writer may try again
  int count;           // readers holding the lock; -1 while a writer holds it; 0 free
  int waitingWriters;  // writers waiting for the lock
};

// Counting semaphore built from a guard mutex and an event.
struct THR_SEM {
  THR_MTX guard;  // guards value
  THR_EVT event;  // set when a unit may be available
  int value;      // units available
};

// Thread creation attributes.
struct THR_ATTR {
  int scope;         // 1 system scope, 2 process scope, other: platform default
  int detachState;   // 0 or 1 joinable, 2 detached
  size_t stackSize;  // 0: platform default raised to >= 524288; else raised to >= the platform
                     // minimum (>= 8192)
};
constexpr int THR_SCOPE_SYSTEM = 1;
constexpr int THR_SCOPE_PROCESS = 2;
constexpr int THR_JOINABLE = 1;
constexpr int THR_DETACHED = 2;

typedef void *(*THR_FUNC)(void *arg);

// ------------------------------------------------- start-up and shut-down

// Marks the library as living in a shared library: no process exit handler
// is ever registered. Call at library load, before anything else here.
void ThrSharedLibraryAware(void);

// Sets up the internals once (serialised; concurrent callers are safe).
// THR_ERR_OK, or a code; a failure leaves the library not set up so a later call
// tries again. Run implicitly by ThrCSInit2, ThrCSLock and ThrTtyname.
unsigned ThrIProcInit(void);

// Sets up the internals and switches into threaded mode. THR_ERR_OK, or
// the code of ThrIProcInit. Repeated calls return THR_ERR_OK. Thread-safe.
unsigned ThrProcInit(void);

// Back to "not set up": deletes every thread key still listed (setting its
// variable back to -1; values of living threads are left to them, their
// destructors no longer run), drops the thread list and clears both state
// flags; a later ThrProcInit starts afresh. Call when no other thread uses
// the library any more (library unload), after the modules have freed their
// own per-thread data of the calling thread.
void ThrProcExit(void);

// 1 in threaded mode, else 0.
int ThrIsThreaded(void);

// Module and platform hooks of start-up and shut-down; return THR_ERR_OK.
unsigned ThrIInit(void);
unsigned ThrIExit(void);
unsigned ThrPModInit(void);
unsigned ThrPModExit(void);
// Does nothing.
void ThrSetMemHdl(void);

// ------------------------------------------------------------ plain mutex

// Creates m (works in every state). THR_ERR_OK, or THR_ERR_OS when the
// platform refuses.
// Not thread-safe for one m; every other function here is.
unsigned ThrMtxInit(THR_MTX *m, const char *name);
// Threaded: locks (THR_ERR_OK or THR_ERR_OS), then calls the begin hook
// with "ThrMutex". Not threaded: THR_ERR_OK without locking (the hook still
// runs).
unsigned ThrMtxLock(THR_MTX *m);
// Threaded: tries to lock; THR_ERR_OK, or THR_ERR_NOT_OWNER when the mutex
// is held. Not threaded: THR_ERR_OK.
unsigned ThrMtxTryLock(THR_MTX *m);
// Threaded: unlocks (THR_ERR_OK or THR_ERR_OS); the end hook runs whatever
// the result. Not threaded: THR_ERR_OK.
unsigned ThrMtxUnlock(THR_MTX *m);
// Destroys m: THR_ERR_OK; THR_ERR_OS on failure; THR_ERR_NOT_INIT (nothing
// done) before the library is set up.
unsigned ThrMtxDelete(THR_MTX *m);
// The same three operations without hooks.
unsigned ThrMtxILock(THR_MTX *m);
unsigned ThrMtxITryLock(THR_MTX *m);
unsigned ThrMtxIUnlock(THR_MTX *m);

// -------------------------------------------------------- recursive mutex

// Creates m with a heap copy of tag (null allowed). THR_ERR_OK or
// THR_ERR_OS (also when the tag cannot be copied; nothing created then).
// Works in every state.
unsigned ThrRecMtxInit(THR_REC_MTX *m, const char *tag);
// Locks (always); THR_ERR_OK, or THR_ERR_INVALID_PARAM when the platform
// lock fails.
unsigned ThrRecMtxLock(THR_REC_MTX *m);
// Unlocks one level; THR_ERR_OK; THR_ERR_INVALID_PARAM when the platform
// unlock fails; THR_ERR_NOT_LOCKED when the caller does not hold m;
// THR_ERR_NOT_OWNER when another thread holds it. The last two are a caller
// bug: it is reported through the error hook (ThrSetErrorHook) and counted
// (ThrUnlockErrorCount), nothing is changed, and the process goes on.
unsigned ThrRecMtxUnlock(THR_REC_MTX *m);
// Frees the tag and destroys m: THR_ERR_OK or THR_ERR_OS; THR_ERR_NOT_INIT
// (nothing done) before set-up.
unsigned ThrRecMtxDelete(THR_REC_MTX *m);

// -------------------------------------------------------- critical section

// Initialises cs with a heap copy of tag (null allowed), setting up the
// internals first when needed. THR_ERR_OK; THR_ERR_EXISTS when cs is
// initialised already (tag kept); THR_ERR_OS when the platform refuses or
// the tag cannot be copied (nothing initialised then); or the code of
// ThrIProcInit.
unsigned ThrCSInit2(THR_CS *cs, const char *tag);
// Not threaded: THR_ERR_OK at once, cs untouched. Threaded: initialises a
// zero-filled cs on first use, then locks; THR_ERR_OK; THR_ERR_INVALID_PARAM
// when the platform lock fails; THR_ERR_INTERNAL when cs cannot be
// initialised.
unsigned ThrCSLock(THR_CS *cs);
// Not threaded: THR_ERR_OK at once. Threaded: THR_ERR_OK; THR_ERR_NOT_INIT
// when cs is not initialised; THR_ERR_INVALID_PARAM when the platform unlock
// fails; THR_ERR_NOT_LOCKED / THR_ERR_NOT_OWNER for an unlock the caller does
// not hold, reported and counted like ThrRecMtxUnlock.
unsigned ThrCSUnlock(THR_CS *cs);
// Not threaded: THR_ERR_OK at once. Threaded: destroys cs (back to zero
// magic, tag freed); THR_ERR_OK; THR_ERR_NOT_INIT when it is not
// initialised; THR_ERR_OS when destruction fails.
unsigned ThrCSDelete(THR_CS *cs);

// Hooks run after a THR_MTX was taken (with "ThrMutex") / released. Either
// may be null (the default). Thread-safe.
typedef void (*THR_CS_BEGIN_HOOK)(const char *section);
typedef void (*THR_CS_END_HOOK)(void);
void ThrSetCriticalSectionHook(THR_CS_BEGIN_HOOK begin, THR_CS_END_HOOK end);

// Where the library reports a caller's contract breach (an unlock without a
// matching lock). The default writes the text to stderr. The hook must not
// lock the mutex that failed. Returns the previous hook; null restores the
// default. Thread-safe.
typedef void (*THR_ERR_HOOK)(const char *text);
THR_ERR_HOOK ThrSetErrorHook(THR_ERR_HOOK hook);
// Number of unlock breaches reported since process start.
unsigned long ThrUnlockErrorCount(void);

// ------------------------------------------------------ thread ids, texts

// The calling thread's id.
THR_ID ThrGetCurrentId(void);
// Nonzero when a and b name the same thread.
int ThrIdEqual(THR_ID a, THR_ID b);
// Writes id as unsigned decimal into buf (room for >= 21 chars); returns buf.
char *ThrId2Str(char *buf, THR_ID id);
// The constant sentence of a return code (library-owned).
const char *ThrErrToStr(unsigned code);

// -------------------------------------------------------------- thread keys

typedef void (*THR_KEY_DESTRUCTOR)(void *value);

// Creates *key with destructor (run by the platform at thread exit for every
// non-null value) and lists it. THR_ERR_OK created; THR_ERR_EXISTS *key is
// a listed key already (first destructor kept); THR_ERR_NO_RESOURCES no key
// left (*key set back to -1); THR_ERR_NO_MEMORY the list node could not be
// allocated (key created but unlisted); THR_ERR_OS lock failure.
// Thread-safe: two threads creating one key variable get THR_ERR_OK and
// THR_ERR_EXISTS. The list keeps the variable's address, which ThrProcExit
// sets back to -1: a key variable lives as long as its key (static storage).
unsigned ThrKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor);
// The calling thread's value, or null. A -1 key is created first, WITHOUT a
// destructor: call ThrKeyGet first when the value needs one.
void *ThrKeyVarGet(THR_KEY *key);
// Stores the calling thread's value (creating a -1 key like ThrKeyVarGet).
// THR_ERR_OK; ThrKeyGet's code; THR_ERR_NO_MEMORY out of memory;
// THR_ERR_INVALID_KEY invalid key; THR_ERR_OS other.
unsigned ThrKeyVarSet(THR_KEY *key, const void *value);
// Deletes the key: THR_ERR_OK; THR_ERR_INVALID_PARAM when *key is -1;
// THR_ERR_INVALID_KEY when the platform refuses (key unlisted and *key -1
// all the same); THR_ERR_OS lock failure.
unsigned ThrKeyDel(THR_KEY *key);
// Runs the listed destructors for the calling thread where the platform does
// not (Windows thread detach); does nothing in the POSIX build.
void ThrCleanupKeyMem(void);

// ------------------------------------------------------------------ threads
// All need threaded mode and return THR_ERR_NOT_INIT otherwise.

// Creates a joinable thread running func(arg); *id is THR_ID_NONE first and
// the new id on success. THR_ERR_OK; THR_ERR_NO_RESOURCES lack of
// resources; THR_ERR_OS other. A thread that could not be listed runs
// detached, invisible to the waits.
unsigned ThrCreate(THR_FUNC func, void *arg, THR_ID *id);
// The same with attributes (null: defaults). The two reserved arguments are
// unused in the POSIX build.
unsigned ThrCreate2(const THR_ATTR *attr, THR_FUNC func, void *arg, THR_ID *id, void *reserved1,
                    void *reserved2);
// Joins a listed thread: THR_ERR_OK (exit value stored when exit_value is
// not null); THR_ERR_DEADLOCK id is the caller or a deadlock;
// THR_ERR_INVALID_ID unknown, detached or not joinable. With THR_ID_NONE
// joins every listed thread but the caller (THR_ERR_DEADLOCK while another
// all-thread wait runs).
unsigned ThrWait(THR_ID id, void **exit_value);
// Waits for any one listed thread to end (polling once a second):
// THR_ERR_OK with its id and exit value; THR_ERR_DEADLOCK when only the
// caller is left or another wait-all runs; on failure *id is THR_ID_NONE.
unsigned ThrWaitAll(THR_ID *id, void **exit_value);
// THR_ERR_STILL_ALIVE while the thread runs (always for the caller); else
// joins it: THR_ERR_OK with its exit value; THR_ERR_INVALID_ID unknown;
// THR_ERR_OS other.
unsigned ThrExitCode(THR_ID id, void **exit_value);
// Detaches a listed thread: THR_ERR_OK; THR_ERR_INVALID_ID not listed or
// refused; THR_ERR_OS lock failure.
unsigned ThrDetach(THR_ID id);
// Cancels a listed thread and unlists it: THR_ERR_OK; THR_ERR_INVALID_ID
// unknown or refused. A cancelled joinable thread is detached (unless
// another thread is joining it): the platform reaps it when it ends, and
// nobody may join it.
unsigned ThrCancel(THR_ID id);
// Sends a signal to a listed thread: THR_ERR_OK; THR_ERR_INVALID_ID unknown;
// THR_ERR_INVALID_PARAM bad signal; THR_ERR_OS other.
// For ThrCancel and ThrKill on a detached thread the caller must know that
// it still runs: the platform id of an ended detached thread is dead.
unsigned ThrKill(THR_ID id, int signal);
// Ends the calling thread with value.
[[noreturn]] void ThrExit(void *value);
// Unlists the calling thread.
void ThrCleanup(void);
// Internal: unlists id, or every thread for THR_ID_NONE. THR_ERR_OK;
// THR_ERR_INVALID_ID nothing removed.
unsigned ThrIIDFree(THR_ID id);

// ------------------------------------------------------------------- events
// ThrEvtSet/Reset/Wait/WaitReset return THR_ERR_OK at once when not
// threaded.

// Creates e, reset. THR_ERR_OK or THR_ERR_OS.
unsigned ThrEvtInit(THR_EVT *e);
// Destroys e: THR_ERR_OK, THR_ERR_OS; THR_ERR_NOT_INIT before the library
// is set up.
unsigned ThrEvtDelete(THR_EVT *e);
// Sets e and wakes one waiter. THR_ERR_OK or THR_ERR_OS.
unsigned ThrEvtSet(THR_EVT *e);
// Resets e. THR_ERR_OK or THR_ERR_OS.
unsigned ThrEvtReset(THR_EVT *e);
// Waits until e is set and leaves it set. ms < 0 no limit, 0 only tests.
// THR_ERR_OK; THR_ERR_TIMEOUT at the deadline; THR_ERR_OS other failure.
unsigned ThrEvtWait(THR_EVT *e, int ms);
// As ThrEvtWait, and resets e when it returns THR_ERR_OK.
unsigned ThrEvtWaitReset(THR_EVT *e, int ms);

// ---------------------------------------------- read-write locks, semaphores
// Lock, unlock, down and up need threaded mode and return THR_ERR_NOT_INIT
// otherwise (a single thread cannot wait for itself).

unsigned ThrRwlInit(THR_RWL *l);
// THR_ERR_NOT_INIT before the library is set up.
unsigned ThrRwlDelete(THR_RWL *l);
// Takes l for reading; THR_ERR_TIMEOUT when ms is 0 and l is not free for readers (held
// by a writer or a writer waits) or when a wait runs out.
unsigned ThrRwlSharedLock(THR_RWL *l, int ms);
// Takes l for writing; THR_ERR_TIMEOUT as above. A writer that waits keeps new readers out.
unsigned ThrRwlExclusiveLock(THR_RWL *l, int ms);
// Releases one reader or the writer; THR_ERR_NOT_LOCKED when l is not held
// at all.
unsigned ThrRwlUnlock(THR_RWL *l);

unsigned ThrSemInit(THR_SEM *s, int value);
// THR_ERR_NOT_INIT before the library is set up.
unsigned ThrSemDelete(THR_SEM *s);
// Takes one unit, waiting without limit; THR_ERR_NOT_SUPPORTED when n is
// not 1.
unsigned ThrSemDown(THR_SEM *s, int n);
// Adds n units and wakes a waiter; THR_ERR_INVALID_PARAM when n is below 1.
unsigned ThrSemUp(THR_SEM *s, int n);

// ----------------------------------------------------------------- counters
// Serialised by one library lock in every state.

long ThrVarIncrement(long *v);           // new value
long ThrVarDecrement(long *v);           // new value
void *ThrVarSet(void **v, void *value);  // stores and returns value
void *ThrMalloc(size_t size);            // malloc
unsigned ThrFree(void *p);               // free; THR_ERR_OK

// ------------------------------------------------------- reentrant wrappers
// Thread-safe; results in caller storage unless said otherwise.

int ThrRand(unsigned *seed);
struct tm *ThrGmtime(const time_t *t, struct tm *out);
struct tm *ThrLocaltime(const time_t *t, struct tm *out);
// buf: at least 26 characters.
char *ThrCtime(const time_t *t, char *buf);
// buf: at least 26 characters; null when the C library refuses the time.
char *ThrAsctime(const struct tm *tm, char *buf);
// The C library's text of err when it fits into size characters with its
// NUL; else "(%d) - error text too long" or, for an unknown err,
// "(%d) - illegal errno", cut to size. Returns buf, or null for size < 1.
char *ThrStrError(int err, char *buf, int size);
// Tokeniser with the contract of strtok_r: s null continues at *cursor;
// after the last token *cursor is null and a further call sets errno to
// EINVAL and returns null.
char *ThrStrtok(char *s, const char *delims, char **cursor);
// Name of the terminal open on fd, in a buffer the calling thread owns until
// its next call (freed at thread exit), or null (errno ENOMEM when memory ran
// out). The library's reentrant stand-in for the C library's ttyname.
char *ThrTtyname(int fd);
// Destructor of the per-thread record of the wrappers.
void ThrIDestructor(void *record);
