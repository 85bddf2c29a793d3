// Terminal status record: who runs this process and from where.
//
// One process-wide record, filled at process start (and refreshed after a
// fork) by one thread; it is not guarded. No function of the library calls
// these functions; a host program of the kernel may. Text fields are
// fixed-width, padded with blanks, never terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zortypes.h"

// The record. Its layout is fixed (120 bytes in the 8-bit width).
struct TSSTST {
  int16_t state;       // 1 not filled, 2 filled, 3 second form (tsst3sa)
  int16_t pid_gen;     // set to 0 whenever the process id is set
  ZOR_UC name[8];      // given to tsst2init
  ZOR_UC kind[1];      // "D"
  ZOR_UC user[12];     // ZORUSER, else the login name
  ZOR_UC tcode[20];    // transaction: "noTC", blank in the second form
  ZOR_UC program[40];  // blank; the name in the second form
  ZOR_UC tasktype[2];  // "TT"; "sa" in the second form
  ZOR_UC digit[1];     // "0"
  ZOR_RAW zero;        // 0
  ZOR_UC client[3];    // "000" unless ZORUSER names one ("ccc:user")
  ZOR_UC terminal[8];  // DISPLAY (first 8 characters), else zorgtermname
  ZOR_UC login[16];    // user name of the real user id, else the id in decimal
  int32_t pid;         // process id
};
#if ZOR_UC_WIDTH == 16
// The same fields in 16-bit characters (232 bytes).
static_assert(offsetof(TSSTST, name) == 4);
static_assert(offsetof(TSSTST, user) == 22);
static_assert(offsetof(TSSTST, tcode) == 46);
static_assert(offsetof(TSSTST, program) == 86);
static_assert(offsetof(TSSTST, tasktype) == 166);
static_assert(offsetof(TSSTST, client) == 174);
static_assert(offsetof(TSSTST, terminal) == 180);
static_assert(offsetof(TSSTST, login) == 196);
static_assert(offsetof(TSSTST, pid) == 228);
static_assert(sizeof(TSSTST) == 232);
#else
static_assert(offsetof(TSSTST, name) == 4);
static_assert(offsetof(TSSTST, user) == 13);
static_assert(offsetof(TSSTST, tcode) == 25);
static_assert(offsetof(TSSTST, program) == 45);
static_assert(offsetof(TSSTST, tasktype) == 85);
static_assert(offsetof(TSSTST, client) == 89);
static_assert(offsetof(TSSTST, terminal) == 92);
static_assert(offsetof(TSSTST, login) == 100);
static_assert(offsetof(TSSTST, pid) == 116);
static_assert(sizeof(TSSTST) == 120);
#endif

// Fills the record once (state 1 -> 2). Later calls only put `name` into the
// name field while that field is still blank. A null name gives a blank field.
void tsst2init(const ZOR_UC *name);
// Switches a filled record (state 2) to its second form (state 3): program =
// name, transaction blank, task type "sa". Nothing in any other state.
void tsst3sa(void);
// Sets the process id again (after a fork); fills the record first when it
// is still in state 1.
void tsst4updpid(void);
// The terminal of standard input, output or error without "/dev/", as an
// 8-character field: shorter names padded with blanks, longer ones give their
// last 8 characters; " no TTY " without a terminal.
void zorgtermname(ZOR_UC terminal[8]);

// The record (read only; it lives as long as the process).
const TSSTST *tsstGetRecord(void);
// The process id kept beside the record.
int32_t tsstGetPidBuffer(void);
