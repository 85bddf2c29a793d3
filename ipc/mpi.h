// Memory pipes: fixed-size buffers handed between the processes of one host
// (or the threads of one process) through one administration area.
//
// The area (shared-memory key 62, or process memory with MPI_INIT_HEAP)
// holds a 304-byte header and four fixed-record tables: pipes, buffers,
// event records and select sets. Every link stored in the area is a byte
// offset from its start (0 = none), so processes may map it anywhere. A
// pipe has one reader side and one writer side; the writer takes an empty
// buffer, fills it in place and flushes it; the reader takes the flushed
// buffers in order and frees them. Waiting sides sleep on event flags; a
// select set lets one reader wait for several pipes. Beside the buffers each
// pipe carries one out-of-band message of up to 64 bytes per direction.
//
// Every offset and link read from the area is checked to name a record of
// its table inside the area before it is followed; a damaged area answers
// MPI_EINTERNAL. Walks over lists stop after as many steps as the table has
// records.
//
// Locks (mutex records in the area, never recursive, so that threads of one
// process exclude each other too): "MTXGLOB" (pipe lists, serials), a pipe's
// own mutex (its fields, buffers and out-of-band slots), "MPIBUF" (buffer
// pool, memory wait queue), "MPIEVT" (event records), "MPISEL" (select free
// list), one mutex per select set. Order: MTXGLOB, pipe, MPIBUF, MPIEVT; the
// select mutexes are never held with another. Waits hold no mutex.
//
// Every operation is thread-safe except that a select set's member list is
// used by one thread of the process that built it. Before MpiIInit, after a
// failed one and after MpiCleanup every operation answers MPI_ERROR.
// Start-up, detach and clean-up take turns with each other, but they use
// the segment, semaphore and event-flag tables, which are process-wide and
// unguarded (ipc/shm.h, ipc/sem.h, ipc/evt.h): a process that calls those
// layers itself on another thread serialises such calls with them.
// Error lines go to mpiTrc at trace level 1, progress lines at level 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ipc/mtx.h"
#include "krn/dptrc/dptrc.h"
#include "zortypes.h"

enum : int {
  MPI_OK = 0,
  MPI_ERROR = 1,    // general error; not initialised
  MPI_ENOMEM = 2,   // no record, buffer or memory
  MPI_ELOCK = 3,    // a mutex or event-flag operation failed
  MPI_EINVARG = 4,  // invalid argument or handle
  MPI_EINUSE = 5,
  MPI_EOS = 6,          // end of stream (a flush code)
  MPI_EBROKEN = 7,      // pipe broken or cancelled
  MPI_ENOTIMPL = 8,     // not implemented; a wait on a pipe without event flags
  MPI_EINTERNAL = 9,    // damaged area; a side closed twice; a failed deletion
  MPI_EAGAIN = 10,      // nothing now: would wait, woken, interrupted
  MPI_EEVT = 11,        // no event record left, event management failed
  MPI_EOUTOFBAND = 12,  // an out-of-band message waits for this side
  MPI_EDONE = 13,       // nothing to flush, discard or free
  MPI_ESTALE = 14,      // the handle's pipe or set was deleted since
  MPI_ENOTFOUND = 15,   // no pipe of that name
  MPI_EXISTS = 16,      // name exists; side open already
  MPI_EVERSION = 17,    // the area has another layout version
  MPI_ENOEVT = 18,      // the pipe has no event flags
};

// MpiIInit flags.
enum : int {
  MPI_INIT_NOCAP = 0x02,   // no 45000 cap on the pipe count, no event flags
  MPI_INIT_ATTACH = 0x40,  // attach to an existing area only
  MPI_INIT_HEAP = 0x2000,  // area in process memory, for threads of this process
};
// MpiICreate modes.
enum : int { MPI_CREATE_NOEVT = 2, MPI_CREATE_SINGLE_OPEN = 0x800 };
// MpiOpen modes.
enum : int { MPI_OPEN_READ = 0, MPI_OPEN_WRITE = 1 };
// MpiClose / MpiForceClose options.
enum : int { MPI_CLOSE_DELETE = 4, MPI_CLOSE_BREAK = 0x100 };
// MpiWakeup flags.
enum : int { MPI_WAKE_READER = 0x200, MPI_WAKE_WRITER = 0x400 };
// MpiCheck flag.
enum : int { MPI_CHECK_RECOVER = 0x20 };
// MpiIGetInbuf flags.
enum : int { MPI_GET_PEEK = 0x08, MPI_GET_SELECT = 0x10 };
// MpiIFlushOutbuf types.
enum : int { MPI_FLUSH = 1, MPI_DISCARD = 2 };
// Wait arguments: MPI_NO_WAIT never waits; MPI_WAIT waits through signals;
// any other value waits and lets a signal end the wait.
enum : int { MPI_NO_WAIT = 0, MPI_WAIT = -1 };

enum : int {
  MPI_VERSION = 700005,
  MPI_SHM_KEY = 62,
  MPI_SEM_KEY = 52,
  MPI_MAX_NAME = 32,
  MPI_OOB_MAX = 64,
  MPI_PIPE_CAP = 45000,
  MPI_EVT_KEY_LOW = 9000,
  MPI_EVT_KEY_MAX = 98999,
  MPI_EVT_HANDLES = 90000,
};

constexpr uint32_t MPI_EYE_PIPE = 0x4D50494D;  // "MPIM"
constexpr uint32_t MPI_EYE_FREE = 0x4D504946;  // "MPIF"
constexpr uint32_t MPI_EYE_BUF = 0x4D504942;   // "MPIB"
constexpr uint32_t MPI_EYE_SEL = 0x4D504953;   // "MPIS"

// Handle of a pipe or select set, passed by value. All zero: the null handle.
struct MPI_HDL {
  uint32_t eye;    // MPI_EYE_PIPE or MPI_EYE_SEL
  int32_t serial;  // the record's serial when the handle was made
  uint32_t mode;   // bit 0: writer side
  int32_t index;   // the record's index in its table
};
static_assert(sizeof(MPI_HDL) == 16);

// ---- the shared layout (version MPI_VERSION) --------------------------------

struct MPI_ADM {
  int32_t version;
  MTX_REC glob, evt, buf, sel;  // "MTXGLOB", "MPIEVT", "MPIBUF", "MPISEL"
  int32_t state;                // 1
  int32_t reserved;
  int32_t pipeSlots, selSlots, evtSlots, bufSlots;
  int32_t usedBufs, peakBufs, totalBufs, reservedBufs, nonReservedBufs;
  int32_t maxPipes, usedPipes;
  int32_t serial;                           // last serial handed out
  int32_t evtFree;                          // event free-list head
  int32_t waitHead, waitTail;               // memory wait queue (pipe records)
  int32_t evtTab, pipeTab, selTab, bufTab;  // table offsets
  int32_t quota;                            // dynamic quota, percent (reported only)
  int32_t totalSpace;                       // low 32 bits of the buffer space
  int32_t maxPipeSize;                      // default limit of a pipe in bytes
  int32_t bufDataOff;                       // 32
  int32_t bufCap;                           // data bytes per buffer
  int32_t bufRecSize;                       // bytes accounted per buffer
  int32_t footOff;                          // capacity + 32
  char unused[12];
};
static_assert(sizeof(MPI_ADM) == 304);
static_assert(offsetof(MPI_ADM, glob) == 4 && offsetof(MPI_ADM, evt) == 48 &&
              offsetof(MPI_ADM, buf) == 92 && offsetof(MPI_ADM, sel) == 136 &&
              offsetof(MPI_ADM, state) == 180 && offsetof(MPI_ADM, pipeSlots) == 188 &&
              offsetof(MPI_ADM, usedBufs) == 204 && offsetof(MPI_ADM, maxPipes) == 224 &&
              offsetof(MPI_ADM, evtFree) == 236 && offsetof(MPI_ADM, evtTab) == 248 &&
              offsetof(MPI_ADM, quota) == 264 && offsetof(MPI_ADM, footOff) == 288);

// One out-of-band message slot.
struct MPI_OOB {
  int32_t status;  // MPI_EOUTOFBAND while a message waits, else 0
  int32_t unused;
  int64_t length;
  char data[MPI_OOB_MAX];
};
static_assert(sizeof(MPI_OOB) == 80);

// Pipe flags.
enum : int32_t {
  MPI_PF_MEMWAIT = 0x10,  // in the memory wait queue
  MPI_PF_NAMED = 0x20,
  MPI_PF_NOEVT = 0x40,
  MPI_PF_WAKEUP = 0x200,  // MpiWakeup asked: the next woken wait answers MPI_EAGAIN
  MPI_PF_SINGLE = 0x400,  // a second open of an open side gets no handle
};

struct MPI_PIPE_REC {
  uint32_t eye;  // MPI_EYE_PIPE in use, MPI_EYE_FREE free
  int32_t unused1[2];
  int32_t wqPrev, wqNext;  // memory wait queue links
  MTX_REC mtx;             // "MPIPIP"
  int32_t index;
  int32_t flags;             // MPI_PF_*
  int32_t error;             // 0, or the code every data operation answers
  int32_t rdEvt, wrEvt;      // event records, 0 none
  int32_t rdOwner, wrOwner;  // caller ids, -1 none
  int32_t rdOpen, wrOpen;    // 0 or 1
  int32_t rdWait, wrWait;    // 1 while that side waits
  int32_t flushed;           // flushed buffers not yet taken
  int32_t opCount;
  int32_t tag;
  int32_t serial;
  int32_t dataOff, cap, charge, footOff;  // copies of the header's
  int32_t held;                           // bytes charged for the pipe's buffers
  int32_t limit;                          // bytes the pipe may hold
  int32_t readCur;                        // next buffer for the reader
  int32_t tail;                           // last buffer
  int32_t firstUnfl;                      // writer's first unflushed buffer
  int32_t firstTaken;                     // oldest buffer taken by the reader
  int32_t selSet;                         // select record, 0 none
  int32_t selMask;
  int32_t unused2;
  MPI_OOB toReader, toWriter;
  char user[32];
  char name[MPI_MAX_NAME];  // NUL-padded bytes; 32 bytes have no terminator
  char unused3[8];
};
static_assert(sizeof(MPI_PIPE_REC) == 408);
static_assert(offsetof(MPI_PIPE_REC, mtx) == 20 && offsetof(MPI_PIPE_REC, index) == 64 &&
              offsetof(MPI_PIPE_REC, flushed) == 108 && offsetof(MPI_PIPE_REC, serial) == 120 &&
              offsetof(MPI_PIPE_REC, held) == 140 && offsetof(MPI_PIPE_REC, selMask) == 168 &&
              offsetof(MPI_PIPE_REC, toReader) == 176 && offsetof(MPI_PIPE_REC, toWriter) == 256 &&
              offsetof(MPI_PIPE_REC, user) == 336 && offsetof(MPI_PIPE_REC, name) == 368);

// Buffer flags: the state bits, and above them the index + 1 of the pipe the
// buffer belongs to (0: none), so that an operation by buffer id can refuse
// another pipe's buffer without walking a list.
enum : int32_t {
  MPI_BF_FLUSHED = 2,
  MPI_BF_TAKEN = 4,
  MPI_BF_STATE = 0xFF,
  MPI_BF_OWNER_SHIFT = 8
};

struct MPI_BUF_REC {
  uint32_t eye;        // MPI_EYE_BUF while it belongs to a pipe, 0 free
  int32_t prev, next;  // the pipe's list
  int32_t charge;      // bytes charged to the pipe
  int32_t cap;         // data bytes
  int32_t len;         // bytes flushed
  int32_t flags;       // MPI_BF_*
  int32_t result;      // the flush code, handed to the reader
  // cap data bytes, then the foot eye-catcher MPI_EYE_BUF.
};
static_assert(sizeof(MPI_BUF_REC) == 32);

struct MPI_EVT_REC {
  int32_t next, prev;  // event free list
  int32_t index;       // own table index
  int32_t key;         // event-flag key, 9000 up
};
static_assert(sizeof(MPI_EVT_REC) == 16);

struct MPI_SEL_ELEM;
struct MPI_SEL_REC {
  uint32_t eye;     // MPI_EYE_SEL while the set exists, 0 after
  int32_t builder;  // process id that builds the member list
  int32_t unused1;
  int32_t index;
  MTX_REC mtx;      // "MPIS<index>"
  int32_t waiting;  // 1: a poll found nothing, wake the set
  int32_t serial;
  int32_t reserved;
  int32_t event;  // the set's event record
  int32_t unused2;
  MPI_SEL_ELEM *members;  // in the builder's memory
  MPI_SEL_ELEM *cursor;
};
static_assert(sizeof(MPI_SEL_REC) == 96);
static_assert(offsetof(MPI_SEL_REC, mtx) == 16 && offsetof(MPI_SEL_REC, waiting) == 60 &&
              offsetof(MPI_SEL_REC, event) == 72 && offsetof(MPI_SEL_REC, members) == 80);

// A member of a select set (process memory of the builder).
struct MPI_SEL_ELEM {
  MPI_SEL_ELEM *next, *prev;
  MPI_HDL pipe;
  uint32_t events;
  int32_t zero;
  void *user;
  int32_t result;  // MPI_EAGAIN: nothing to report
};
static_assert(sizeof(MPI_SEL_ELEM) == 56);

// ---- administration ---------------------------------------------------------

// Creates (or attaches to) the area. total_size 0: 2097152 bytes of buffers;
// buffer_size 0: 65536 data bytes per buffer. MPI_OK (also for a process
// initialised already); MPI_ERROR for memory, segment and table failures;
// MPI_ELOCK for the start-up semaphore and mutexes; MPI_EEVT for event
// management; MPI_EVERSION for an area of another version (the process stays
// uninitialised and may try again); the semaphore layer's code when its
// management cannot start.
int MpiIInit(uint64_t total_size, uint64_t buffer_size, int flags);
// Leaves the area and closes this process's event flags. MPI_OK, MPI_ERROR.
int MpiDetachAdm();
// Removes every event flag of the system (the area's, whoever opened them)
// and the area. MPI_OK, MPI_ERROR.
// Later calls of this process answer MPI_ERROR.
int MpiCleanup();
// Sets mpiTrc. MPI_OK.
int MpiSetTraceFile(FILE *handle);
extern DPTRC_HDL_VAR mpiTrc;
// The text of a code; an unknown code's text is the calling thread's until
// its next one (and readable after the thread ended until a later thread's
// call), or without room for it the text without the number.
const ZOR_UC *MpiGetErrInfo(int code);

// ---- pipes ------------------------------------------------------------------

// name: null for an anonymous pipe, at most 32 bytes (UTF-8) else
// MPI_EINVARG. *index: the new pipe's, or with MPI_EXISTS the pipe of that
// name, -1 on failure. MPI_ENOMEM when the table is full; MPI_ELOCK; MPI_EEVT.
int MpiICreate(const ZOR_UC *name, int tag, int mode, int *index);
// Opens the writer (MPI_OPEN_WRITE) or reader side of the pipe `name` (index
// -1) or `index`. MPI_OK; MPI_EXISTS when the side is open (the handle is
// usable unless the pipe is single-open); MPI_ENOTFOUND; MPI_EINVARG.
int MpiOpen(const ZOR_UC *name, int index, int mode, MPI_HDL *handle);
// MPI_CLOSE_DELETE deletes once both sides are closed; MPI_CLOSE_BREAK
// breaks the pipe. MPI_EINTERNAL for a side not open or a failed deletion.
[[nodiscard]] int MpiClose(MPI_HDL handle, int options);
[[nodiscard]] int MpiForceClose(const ZOR_UC *name, int index, int side, int owner, int options);
// Deletes pipe `index` (open sides are warned about); MPI_ENOTIMPL for a name.
int MpiDelete(const ZOR_UC *name, int index);
// Breaks and deletes every pipe of the tag (every pipe for 0).
int MpiDeleteAll(int tag);
// Error state `code` (0 clears); a code wakes both sides.
int MpiCancel(MPI_HDL handle, int code);
// Breaks every pipe of the tag (0: all). MPI_OK.
int MpiCancelAll(int tag);
int MpiWakeup(MPI_HDL handle, int flags);
typedef void (*MPI_USER_FN)(void *data, char *user_area);
int MpiUserCallback(MPI_HDL handle, MPI_USER_FN function, void *data);
int MpiSetQuota(MPI_HDL handle, int bytes);
// Tests the pipe lock within timeout_ms; MPI_CHECK_RECOVER takes a lock that
// is not released in time by force and breaks the pipe.
int MpiCheck(MPI_HDL handle, int timeout_ms, int flags);
// Takes MTXGLOB by force and breaks every pipe whose lock is not released
// within 20 s. MPI_OK; MPI_ERROR without area; MPI_ELOCK.
int MpiForceCancelAll();

// ---- buffers and out-of-band messages --------------------------------------

// Writer: an empty buffer (data address and capacity; 0 on failure).
// MPI_EAGAIN when the pipe is full or the pool empty and timeout is
// MPI_NO_WAIT (or a wake-up / signal ended the wait); the pipe's error state;
// MPI_EOUTOFBAND; MPI_ENOMEM when it would wait on a pipe without events.
int MpiGetOutbuf(MPI_HDL handle, size_t size, int timeout, char **data, size_t *capacity);
// Flushes the first unflushed buffer (or buffer `id`) with `length` bytes (0:
// the capacity; above it MPI_EINVARG) and `code` for the reader. MPI_EDONE
// when nothing is unflushed.
[[nodiscard]] int MpiFlushOutbuf(MPI_HDL handle, size_t length, int code);
[[nodiscard]] int MpiFlushOutbufById(MPI_HDL handle, int id, size_t length, int code);
int MpiDiscardOutbuf(MPI_HDL handle);
int MpiDiscardOutbufById(MPI_HDL handle, int id);
typedef void (*MPI_FLUSH_FN)(void *arg, char *user_area, int index);
int MpiIFlushOutbuf(MPI_HDL handle, int id, size_t length, int code, MPI_FLUSH_FN callback,
                    void *arg, int type);
// Iterators: from *data null to *data null again.
int MpiGetMyOutbufs(MPI_HDL handle, char **data, size_t *length);
int MpiGetMyInbufs(MPI_HDL handle, char **data, size_t *length);
int MpiIGetMyBufs(MPI_HDL handle, int inbufs, char **data, size_t *length);
// Moves an unflushed buffer to another pipe (MPI_EINVARG for a flushed one).
int MpiReassignOutbufById(MPI_HDL source, MPI_HDL destination, int id);
// Reader: takes (or with MPI_GET_PEEK looks at) the next flushed buffer or
// buffer `id`; answers its flush code (MPI_OK, MPI_EOS, ...) with data and
// length, else an error with null and 0. MPI_EAGAIN when nothing came in
// time; MPI_ENOTIMPL when it would wait on a pipe without events.
typedef void (*MPI_GET_FN)(void *arg, char *user_area, int index);
int MpiIGetInbuf(MPI_HDL handle, int id, int flags, int timeout, MPI_GET_FN callback, void *arg,
                 char **data, size_t *length);
// Copies up to *length bytes of the next buffer without taking it; never waits.
int MpiPeekInbuf(MPI_HDL handle, int flags, int timeout, char *destination, size_t *length);
// Frees taken buffer `id` (-1: the oldest). MPI_EDONE when none is taken.
int MpiFreeInbufById(MPI_HDL handle, int id);
// Hands a taken buffer to another pipe as flushed.
int MpiReflushInbufById(MPI_HDL source, MPI_HDL destination, int id);
// Buffer id of an address inside a buffer record, -1 outside the pool; the
// record address of an id, null out of range. The handle is not used.
int MpiGetBufId(MPI_HDL handle, const void *address);
char *MpiGetBufAddr(MPI_HDL handle, int id);
// Out-of-band message to the other side: flags 0, length at most 64.
[[nodiscard]] int MpiWriteOutOfBand(MPI_HDL handle, int flags, const void *data, size_t length);
// The message for this side (room for 64 bytes). MPI_EAGAIN without one and
// MPI_NO_WAIT. With a timeout it waits for the message; on a pipe without
// events it looks again every millisecond until a message, an error state
// or a lock failure ends the call.
int MpiReadOutOfBand(MPI_HDL handle, int timeout, void *destination, size_t *length);

// ---- status and dump --------------------------------------------------------

struct MPI_ADM_INFO {
  int64_t state, usedBufs, peakBufs, usedPipes, maxPipes, quota, totalBufs, reservedBufs,
      nonReservedBufs, totalSpace, dumpRecSize, recSize, dataOff, cap;
};
static_assert(sizeof(MPI_ADM_INFO) == 112);
struct MPI_INFO {
  int32_t flushed;
  int32_t pad1;
  int64_t held, limit, cap;
  int32_t serial;
  int32_t pad2;
};
static_assert(sizeof(MPI_INFO) == 40);
struct MPI_PIPE_INFO {
  int64_t serial;
  uint32_t eye;
  int32_t flags;
  char name[MPI_MAX_NAME];  // at most 31 bytes and NUL; "ANON" when anonymous
  int64_t index;
  int32_t tag, error, flushed, pad;
  int64_t bufs, limitBufs;
  int32_t rdOpen, rdOwner, wrOpen, wrOwner;
};
static_assert(sizeof(MPI_PIPE_INFO) == 104 && offsetof(MPI_PIPE_INFO, bufs) == 72);

enum : int { MPI_DUMP_TEXT_MAX = 16000000 };

int MpiGetAdmInfo(MPI_ADM_INFO *info);
int MpiGetInfo(MPI_HDL handle, MPI_INFO *info);
int MpiGetInfoById(int index, MPI_INFO *info);
// Any argument may be null. *text (UTF-8/system text, caller frees with
// free) and *records (caller frees with free) are allocated here. MPI_OK;
// MPI_ENOMEM; MPI_ERROR for more than 45000 pipes with records asked for.
int MpiDumpAdm(FILE *file, ZOR_UC **text, MPI_ADM_INFO *info, MPI_PIPE_INFO **records, int *count);

// ---- select sets ------------------------------------------------------------

int MpiSelCreateSet(MPI_HDL *set);
int MpiSelDeleteSet(MPI_HDL set);
// Adds the 8 bits `events` of `pipe` (a non-null user pointer replaces the
// stored one); clear removes them and the member with its last bit. A pipe
// wakes one set: the one it was last added to. A clear in a set it has moved
// away from leaves its binding there.
int MpiSelSet(MPI_HDL set, MPI_HDL pipe, int events, void *user);
int MpiSelClear(MPI_HDL set, MPI_HDL pipe, int events);
// Clears every member with all bits: the OR of their results (MPI_ESTALE for
// a member whose pipe was deleted). The deletion takes no account of such a
// member, so that the set can always go.
int MpiSelClearSet(MPI_HDL set);
// MPI_OK when a member reports; MPI_EAGAIN with timeout MPI_NO_WAIT when none.
int MpiSelSelect(MPI_HDL set, int timeout);
// The next reporting member's result and user pointer; MPI_EAGAIN when none
// is left. *second is always MPI_EAGAIN.
int MpiSelNext(MPI_HDL set, int *result, int *second, void **user);
