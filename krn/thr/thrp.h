// Platform layer of the thread library (internal). The POSIX forms live in
// thrpux.cpp; a Windows twin implements the same functions. Portable files of
// this module call only these, never a platform header.
//
// Mutex and condition functions return 0 or the platform's error number
// (errno style); the portable layer maps them to THR_ERR_* codes.
#pragma once

#include "krn/thr/thr.h"

// Mutexes: recursive != 0 makes a recursive mutex.
int ThrPMtxInit(THR_PMTX *m, int recursive);
int ThrPMtxLock(THR_PMTX *m);
int ThrPMtxTryLock(THR_PMTX *m);  // 0, or THR_PEBUSY when held
int ThrPMtxUnlock(THR_PMTX *m);
int ThrPMtxDestroy(THR_PMTX *m);

// Condition variables over a THR_PMTX, timed against a monotonic clock.
int ThrPCondInit(THR_PCOND *c);
int ThrPCondDestroy(THR_PCOND *c);
int ThrPCondSignal(THR_PCOND *c);
int ThrPCondWait(THR_PCOND *c, THR_PMTX *m);
// Deadline in nanoseconds of ThrPNowNs(); THR_PETIMEDOUT when it passed.
int ThrPCondTimedWait(THR_PCOND *c, THR_PMTX *m, int64_t deadlineNs);
int64_t ThrPNowNs(void);

// Platform error numbers the portable layer needs to tell apart.
extern const int THR_PEBUSY;
extern const int THR_PETIMEDOUT;
extern const int THR_PENOMEM;
extern const int THR_PEAGAIN;
extern const int THR_PEINVAL;
extern const int THR_PEDEADLK;
extern const int THR_PESRCH;
extern const int THR_PERANGE;

// Thread ids.
THR_ID ThrPGetCurrentId(void);
int ThrPIdEqual(THR_ID a, THR_ID b);

// Thread keys (thread-library codes).
// THR_ERR_OK; THR_ERR_NO_RESOURCES when no key is left; THR_ERR_NO_MEMORY
// when the key was made (and is in *key) but its destructor not noted.
unsigned ThrPKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor);
void *ThrPKeyVarGet(THR_KEY *key);
// THR_ERR_OK, THR_ERR_NO_MEMORY, THR_ERR_INVALID_KEY or THR_ERR_OS.
unsigned ThrPKeyVarSet(THR_KEY *key, const void *value);
unsigned ThrPKeyDel(THR_KEY *key);  // THR_ERR_OK or THR_ERR_INVALID_KEY
// Runs every key's destructor for the calling, ending thread (also with a
// null value), after clearing its slots: Windows runs none by itself; POSIX
// threads run them already, so there it does nothing.
void ThrPCleanupKeyMem(void);

// Threads (thread-library codes).
unsigned ThrPCreate(const THR_ATTR *attr, THR_FUNC func, void *arg, THR_ID *id);
int ThrPJoin(THR_ID id, void **exit_value);     // platform error number
int ThrPTryJoin(THR_ID id, void **exit_value);  // 0, THR_PEBUSY while it runs, else error
int ThrPDetach(THR_ID id);
int ThrPCancel(THR_ID id);
int ThrPKill(THR_ID id, int signal);
[[noreturn]] void ThrPExit(void *value);
void ThrPSleepMs(int ms);

// C-library reentrant forms.
int ThrPRand(unsigned *seed);
struct tm *ThrPGmtime(const time_t *t, struct tm *out);
struct tm *ThrPLocaltime(const time_t *t, struct tm *out);
char *ThrPCtime(const time_t *t, char *buf);
char *ThrPAsctime(const struct tm *tm, char *buf);
// 0 text written; THR_PERANGE does not fit; THR_PEINVAL unknown err.
int ThrPStrError(int err, char *buf, size_t size);
// 0, or the platform error number (THR_PERANGE when buf is too small).
int ThrPTtyname(int fd, char *buf, size_t size);

// Registers fn to run at normal process exit.
void ThrPAtExit(void (*fn)(void));
