// Replaceable host hooks: everything the code-page layer needs from its host
// (memory, the cache lock, system log, developer trace, profile parameters,
// the user's code page and language) goes through the 33 hooks below.
//
// Each hook has a built-in default (listed with it), a setter
// rscpSetHook_<name> and, for some, a getter rscpGetHook_<name>. A setter
// stores its argument, or the default when the argument is null; the setter
// of rstrwrf__ stores nothing. Callers inside the layer call the function
// rscpHook_<name>, which runs whatever is installed.
//
// Nothing in this library sets a hook, so the defaults are what runs: the
// cache lives in the C heap, the cache semaphore is one mutex "rscpmc" that
// locks in every state of the thread library (Java may convert before the
// library's initialisation), system-log writes become "Syslog: " lines
// through trace function 1 (stderr), developer-trace calls do nothing, every
// profile parameter takes its built-in default, and the user's code page is
// "1100" with language "E".
//
// Thread safety: the slots are atomic, so reading and setting them is
// race-free; a host still installs its hooks before the first converter call
// because start-up takes memory, semaphore and parameters from them.
#pragma once

#include <cstddef>

#include "krn/rscp/core/rscp.h"

// ------------------------------------------------------------- hook types

// One parameter of the parameter-list syslog hook.
struct rscpSlogParam {
  int32_t len;         // characters of text
  const ZOR_UC *text;  // not terminated
};

// The further outputs of the full profile-parameter reader: the parameter's
// values by source and its flags. Any pointer may be null.
struct rscpParamSources {
  const ZOR_UC **builtin, **program, **defaultProfile, **instanceProfile, **commandLine;
  const ZOR_UC **substBuiltin, **substProgram, **substDefault, **substInstance;
  int *flags, *changed;
};

typedef void *(*rscpHook_rstg_get_t)(int area, int flags, const ZOR_UC *tag, size_t size, int fill,
                                     int reserved);
typedef int (*rscpHook_rstg_free_t)(int area, void *block, int mark, int reserved);
typedef void (*rscpHook_rslgwri2_t)(int kind, const ZOR_UC *key, const ZOR_UC *block);
typedef void (*rscpHook_rslgw1param_t)(const ZOR_UC *text, int len);
typedef void (*rscpHook_rslgwparams_t)(int count, const rscpSlogParam *params);
typedef void (*rscpHook_rslgtstamp_t)(ZOR_UC *stamp);
typedef unsigned (*rscpHook_rstr_sleep_t)(unsigned seconds);
typedef int (*rscpHook_rstrcusr_t)(void);
typedef void (*rscpHook_rstrfn_flush_next_t)(void);
typedef void (*rscpHook_rstrw2usrU_t)(int zero, const ZOR_UC *what, int line, const ZOR_UC *text,
                                      int len);
typedef void (*rscpHook_rstrwcf___t)(const ZOR_UC *function, int len, const void *arg, int arglen,
                                     ZOR_UC *work);
typedef void (*rscpHook_rstrwrf___t)(int rc, const void *arg, int arglen, ZOR_UC *work);
typedef void (*rscpHook_rstrwefb___t)(const ZOR_UC *block);
typedef void (*rscpHook_rstrwlfb___t)(const ZOR_UC *block);
typedef ZOR_UC *(*rscpHook_rstr_setlocale_t)(int category, const ZOR_UC *locale);
typedef void (*rscpHook_zor_dext_t)(int kind, const ZOR_UC *area, int msgno, int zero, int count,
                                    const ZOR_UC *p1, int l1, const ZOR_UC *p2, int l2);
typedef const ZOR_UC *(*rscpHook_zorgparam_t)(const ZOR_UC *name);
typedef int (*rscpHook_zorgfparam_t)(const ZOR_UC *name, const ZOR_UC **value,
                                     rscpParamSources *sources);
typedef int (*rscpHook_UserCodePage_t)(ZOR_UC *codepage);  // 4 characters out
typedef int (*rscpHook_UserLang_t)(ZOR_UC *lang);          // 1 character out
typedef int (*rscpHook_Semaphore_t)(int location, int flag);
typedef int (*rscpHook_DescrSemaphore_t)(const ZOR_UC *caller, int location, rscpLineFunc line,
                                         void *user, int level, int *not_initialised);
typedef int (*rscpHook_Permission_t)(int location, int flag);
typedef int (*rscpHook_AllocateCCCC_t)(void **block, int *flag, int *attached,
                                       const ZOR_UC **allocator, size_t size, int location, int n1,
                                       int n2);
typedef int (*rscpHook_ReleaseCCCC_t)(void *block, int location, int *destroyed);
typedef unsigned (*rscpHook_WaitBefClearCCCC_t)(unsigned seconds);
typedef void (*rscpHook_activateNormalization_t)(int on);

// --------------------------------------------------------- calling a hook
// Each runs the installed function of its slot (slot number in brackets).

// [1] A block of size bytes (area, flags and the 8-character tag describe it
// to a host storage manager); filled with fill unless fill is 222. Null when
// memory runs out. Default: malloc.
void *rscpHook_rstg_get(int area, int flags, const ZOR_UC *tag, size_t size, int fill,
                        int reserved);
// [2] Frees a block of rstg_get: 0 only with mark 254; any other mark
// returns -1 and frees nothing.
int rscpHook_rstg_free(int area, void *block, int mark, int reserved);
// [3] System-log message: kind letter, 3-character key, 64-character block.
// Default: the 80-character line "Syslog: <kind> <key> : <block>" through
// trace function 1, or trace function 2 for keys "CPS", "CPT", "E10", "E12".
void rscpHook_rslgwri2(int kind, const ZOR_UC *key, const ZOR_UC *block);
// [4] Default: "Syslog: " and the text (at most 192 characters), function 1.
void rscpHook_rslgw1param(const ZOR_UC *text, int len);
// [5] Default: per parameter i from 1, "Syslog: p<i>: " and its text (at
// most 188 characters), trace function 1.
void rscpHook_rslgwparams(int count, const rscpSlogParam *params);
// [6] Writes the local time as 16 digits, no terminator:
// YYYYMMDDhhmmss00.
void rscpHook_rslgtstamp(ZOR_UC *stamp);
// [7] The 32-byte trace switch array (all 0 by default); byte 1 switches
// the function trace of slots 12 and 13 on.
const unsigned char *rscpHook_rstrswbptr();
// [8] Default: sleep(seconds).
unsigned rscpHook_rstr_sleep(unsigned seconds);
// [9] User trace on? Default 0.
int rscpHook_rstrcusr();
// [10], [11] Flush, user-trace writer. Defaults do nothing.
void rscpHook_rstrfn_flush_next();
void rscpHook_rstrw2usrU(int zero, const ZOR_UC *what, int line, const ZOR_UC *text, int len);
// [12], [13] Function entry and return trace. Defaults do nothing.
void rscpHook_rstrwcf__(const ZOR_UC *function, int len, const void *arg, int arglen, ZOR_UC *work);
void rscpHook_rstrwrf__(int rc, const void *arg, int arglen, ZOR_UC *work);
// [14], [15] Enter and leave a traced block. Defaults do nothing.
void rscpHook_rstrwefb__(const ZOR_UC *block);
void rscpHook_rstrwlfb__(const ZOR_UC *block);
// [16] Default: setlocale(category, locale) and its result.
ZOR_UC *rscpHook_rstr_setlocale(int category, const ZOR_UC *locale);
// [17] Message exit of a fatal converter error. Default: returns (the
// process and the calling Java thread go on).
void rscpHook_zor_dext(int kind, const ZOR_UC *area, int msgno, int zero, int count,
                       const ZOR_UC *p1, int l1, const ZOR_UC *p2, int l2);
// [18] Value of a profile parameter, or null. Default: null (every caller
// takes its built-in default).
const ZOR_UC *rscpHook_zorgparam(const ZOR_UC *name);
// [19] Full reader. Default: every given output null or 0; returns 0.
int rscpHook_zorgfparam(const ZOR_UC *name, const ZOR_UC **value, rscpParamSources *sources);
// [20]-[22] The user's code page (4 characters), language (1 character) and
// front-end code page. Defaults write "1100", "E", "0000" and return
// RSCPENOOBJ: no logon context, the default was given.
int rscpHook_GetUserUsingCodePage(ZOR_UC *codepage);
int rscpHook_GetUserUsingLang(ZOR_UC *lang);
int rscpHook_GetUserFrontCodePage(ZOR_UC *codepage);
// [23]-[26] Cache semaphore: set-up steps 1 and 2, take, release. 0 on
// success, else a converter code (recorded by the default: "F28" cannot get,
// "F29" cannot release, i.e. a release by a thread that does not hold it).
// location is the call-site number, flag 0 or 1 (caller holds it in
// start-up). Lock order: semaphore first, then write permission.
int rscpHook_Init1Semaphore(int location, int flag);
int rscpHook_Init2Semaphore(int location, int flag);
int rscpHook_GetSemaphore(int location, int flag);
int rscpHook_RelSemaphore(int location, int flag);
// [27] Describes the semaphore in lines through line(user): "ThrMtx'CCC' by
// <caller> at <location>" (forms without either), "Thread library is *not*
// initialized." (and *not_initialised = 1) before the thread library runs,
// and above level 2 "This is thread '<id>'". Returns 0.
int rscpHook_DescrSemaphore(const ZOR_UC *caller, int location, rscpLineFunc line, void *user,
                            int level, int *not_initialised);
// [28], [29] Write permission after the semaphore. Defaults grant: 0.
int rscpHook_GetWritePermission(int location, int flag);
int rscpHook_RelWritePermission(int location, int flag);
// [30] Allocates the cache block: *block (null on failure), *flag and
// *attached 0 (a new private block), *allocator "malloc". 0, or RSCPEINTERN
// recorded with key "F33" when memory runs out.
int rscpHook_AllocateCCCC(void **block, int *flag, int *attached, const ZOR_UC **allocator,
                          size_t size, int location, int n1, int n2);
// [31] Frees the block; *destroyed (when given) 1. Returns 0.
int rscpHook_ReleaseCCCC(void *block, int location, int *destroyed);
// [32] Waits before the cache is cleared: a stamp and " WaitBeforeClearing..."
// to trace function 1, the sleep hook, a stamp and " ...Clearing CCCC now.";
// returns the sleep hook's result.
unsigned rscpHook_WaitBefClearCCCC(unsigned seconds);
// [33] Default does nothing.
void rscpHook_activateNormalization(int on);

// ----------------------------------------------------------------- setters
// A null argument restores the default (rstrwrf__: no effect at all).

void rscpSetHook_rstg_get(rscpHook_rstg_get_t f);
void rscpSetHook_rstg_free(rscpHook_rstg_free_t f);
void rscpSetHook_rslgwri2(rscpHook_rslgwri2_t f);
void rscpSetHook_rslgw1param(rscpHook_rslgw1param_t f);
void rscpSetHook_rslgwparams(rscpHook_rslgwparams_t f);
void rscpSetHook_rslgtstamp(rscpHook_rslgtstamp_t f);
void rscpSetHook_rstrswbptr(unsigned char *switches);
void rscpSetHook_rstr_sleep(rscpHook_rstr_sleep_t f);
void rscpSetHook_rstrcusr(rscpHook_rstrcusr_t f);
void rscpSetHook_rstrfn_flush_next(rscpHook_rstrfn_flush_next_t f);
void rscpSetHook_rstrw2usrU(rscpHook_rstrw2usrU_t f);
void rscpSetHook_rstrwcf__(rscpHook_rstrwcf___t f);
void rscpSetHook_rstrwrf__(rscpHook_rstrwrf___t f);
void rscpSetHook_rstrwefb__(rscpHook_rstrwefb___t f);
void rscpSetHook_rstrwlfb__(rscpHook_rstrwlfb___t f);
void rscpSetHook_rstr_setlocale(rscpHook_rstr_setlocale_t f);
void rscpSetHook_zor_dext(rscpHook_zor_dext_t f);
void rscpSetHook_zorgparam(rscpHook_zorgparam_t f);
void rscpSetHook_zorgfparam(rscpHook_zorgfparam_t f);
void rscpSetHook_GetUserUsingCodePage(rscpHook_UserCodePage_t f);
void rscpSetHook_GetUserUsingLang(rscpHook_UserLang_t f);
void rscpSetHook_GetUserFrontCodePage(rscpHook_UserCodePage_t f);
void rscpSetHook_Init1Semaphore(rscpHook_Semaphore_t f);
void rscpSetHook_Init2Semaphore(rscpHook_Semaphore_t f);
void rscpSetHook_GetSemaphore(rscpHook_Semaphore_t f);
void rscpSetHook_RelSemaphore(rscpHook_Semaphore_t f);
void rscpSetHook_DescrSemaphore(rscpHook_DescrSemaphore_t f);
void rscpSetHook_GetWritePermission(rscpHook_Permission_t f);
void rscpSetHook_RelWritePermission(rscpHook_Permission_t f);
void rscpSetHook_AllocateCCCC(rscpHook_AllocateCCCC_t f);
void rscpSetHook_ReleaseCCCC(rscpHook_ReleaseCCCC_t f);
void rscpSetHook_WaitBefClearCCCC(rscpHook_WaitBefClearCCCC_t f);
void rscpSetHook_activateNormalization(rscpHook_activateNormalization_t f);

// ----------------------------------------------------------------- getters
// The installed function; never null.

rscpHook_rslgwri2_t rscpGetHook_rslgwri2();
rscpHook_rslgw1param_t rscpGetHook_rslgw1param();
rscpHook_rslgtstamp_t rscpGetHook_rslgtstamp();
rscpHook_rstrw2usrU_t rscpGetHook_rstrw2usrU();
rscpHook_rstrwcf___t rscpGetHook_rstrwcf__();
rscpHook_rstrwrf___t rscpGetHook_rstrwrf__();
rscpHook_rstr_setlocale_t rscpGetHook_rstr_setlocale();

// --------------------------------------------------------------- defaults
// Exposed so that a host can chain to them and tests can compare slots.

void *rscph_rstg_get(int area, int flags, const ZOR_UC *tag, size_t size, int fill, int reserved);
int rscph_rstg_free(int area, void *block, int mark, int reserved);
void dummy_rslgwri2(int kind, const ZOR_UC *key, const ZOR_UC *block);
void dummy_rslgw1param(const ZOR_UC *text, int len);
void dummy_rslgwparams(int count, const rscpSlogParam *params);
void rscph_rslgtstamp(ZOR_UC *stamp);
extern unsigned char dummy_rstrswb[32];
unsigned default_rstr_sleep(unsigned seconds);
int dummy_rstrcusr();
void dummy_rstrfn_flush_next();
void dummy_rstrw2usru(int zero, const ZOR_UC *what, int line, const ZOR_UC *text, int len);
void dummy_rstrwcf__called_c_func(const ZOR_UC *function, int len, const void *arg, int arglen,
                                  ZOR_UC *work);
void dummy_rstrwrf__return_from_c(int rc, const void *arg, int arglen, ZOR_UC *work);
void dummy_rstrwefb__enter_function_block(const ZOR_UC *block);
void dummy_rstrwlfb__leave_function_block(const ZOR_UC *block);
ZOR_UC *dummy_rstr_setlocale(int category, const ZOR_UC *locale);
void dummy_zor_dext(int kind, const ZOR_UC *area, int msgno, int zero, int count, const ZOR_UC *p1,
                    int l1, const ZOR_UC *p2, int l2);
const ZOR_UC *dummy_zorgparam(const ZOR_UC *name);
int dummy_zorgfparam(const ZOR_UC *name, const ZOR_UC **value, rscpParamSources *sources);
int dummy_GetUserUsingCodePage(ZOR_UC *codepage);
int dummy_GetUserUsingLang(ZOR_UC *lang);
int dummy_GetUserFrontCodePage(ZOR_UC *codepage);
int rscph_Init1Semaphore(int location, int flag);
int rscph_Init2Semaphore(int location, int flag);
int rscph_GetSemaphore(int location, int flag);
int rscph_RelSemaphore(int location, int flag);
int rscph_DescrSemaphore(const ZOR_UC *caller, int location, rscpLineFunc line, void *user,
                         int level, int *not_initialised);
int dummy_GetWritePermission(int location, int flag);
int dummy_RelWritePermission(int location, int flag);
int rscph_AllocateCCCC(void **block, int *flag, int *attached, const ZOR_UC **allocator,
                       size_t size, int location, int n1, int n2);
int rscph_ReleaseCCCC(void *block, int location, int *destroyed);
unsigned default_WaitBefClearCCCC(unsigned seconds);
void rscph_activateNormalization(int on);

// The 16-digit stamp of a broken-down local time: "2", the centuries above
// 2000 as one digit, the year within the century, month, day, hour, minute
// and second (2 digits each), "00". A null tm (the local time could not be
// computed) gives 16 zeros. No terminator.
void rscph_format_stamp(const struct tm *tm, ZOR_UC *stamp);

// True while byte 1 of the trace switch array is set.
bool rscph_function_trace_on();
