// The table store of the conversion cache: T1, T2 and T3 tables inside the
// block, their allocation, saving and rolling back the allocation state,
// duplication with copy on write, navigation, and entering codes and rules.
//
// T1 (1032 bytes, named by offset / 1032): 258 entries of 32 bits; slots
// 0-255 by one byte of the code, slot 256 the character to emit when the
// input ends after the bytes that led here, slot 257 the character whose
// code ends in this table when a longer code continues it. Entry kind in the
// top three bits (RSCPCCT1E_KIND_*).
// T2 (named by byte offset): one 16-bit entry per block of 128 code points
// (RSCPCCT2E_KIND_*), growing downward from end_t2.
// T3 (516 bytes, named by offset / 516, two per 1032-byte block): 129
// entries of 32 bits, 0-127 by code point & 0x7F: length << 24 and up to
// three bytes inline, or length << 24 + a cache07 offset for longer codes,
// or a rule (RSCPCCT3E_KIND_RULE).
//
// Every function works on the block writers work on (rscpmwGet, rscpmc.h)
// and takes no lock: the caller holds the cache semaphore and the write
// permission. The saved state and the copying session are process-wide and
// assume one loader at a time. Errors are recorded with source "C" and every
// code expected; allocation failures set the header's overflow flag to 1.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/cache/rscplrow.h"

constexpr uint32_t RSCPCCT1E_KIND_NONE = 0;
constexpr uint32_t RSCPCCT1E_KIND_CHAR = 1;
constexpr uint32_t RSCPCCT1E_KIND_NEXT = 2;
constexpr uint32_t RSCPCCT1E_KIND_RULE = 3;
constexpr uint32_t RSCPCCT1E_CHAR = 0x20000000;  // kind CHAR in place
constexpr uint32_t RSCPCCT1E_NEXT = 0x40000000;  // kind NEXT in place
constexpr uint32_t RSCPCCT1E_RULE = 0x60000000;  // kind RULE in place
constexpr int RSCP_T1_SLOTS = 258;
constexpr int RSCP_T1_END_SLOT = 256;     // character at the end of the input
constexpr int RSCP_T1_PREFIX_SLOT = 257;  // character of a code continued deeper
constexpr uint16_t RSCPCCT2E_KIND_RULE = 0x4000;
constexpr uint16_t RSCPCCT2E_KIND_T3 = 0x8000;
constexpr uint32_t RSCPCCT3E_KIND_RULE = 0x80000000u;
constexpr int RSCP_T3_SLOTS = 129;

// Kind of a T1 entry (its top three bits).
inline uint32_t rscpT1Kind(uint32_t e) { return e >> 29; }

// Pointers into the writers' block: a T1 or T3 by index, a T2 by offset;
// null without a block or for index 0.
uint32_t *rscpT1(uint16_t index);
uint32_t *rscpT3(uint16_t index);
uint16_t *rscpT2(uint32_t offset);
// Bytes of one T2 allocation: ((max_enhanced_uchar + 127) >> 7) * 4 rounded
// up to a multiple of 8 (the entries fill the first half).
uint32_t rscpT2Size();

// ------------------------------------------------------------- allocation

// A T1 at end_t1 (not cleared: the free gap is kept zero): 0 with pointer and
// index, or RSCPETOOLONG ("F1A") with both outputs 0.
int rscpaT1__allocate_a_T1(uint32_t **t1, uint16_t *index);
// The same returning the index; a failure rolls back (rscppt__pop_tabs) and
// gives 0.
uint16_t rscpc1__create_t1();
// A T2 below first_t2: 0 with pointer and offset, or RSCPETOOLONG with both
// 0 and nothing rolled back.
int rscpaT2__allocate_a_T2(uint16_t **t2, uint32_t *offset);
// A new T2 (roll back and 0 on failure); a new T2 holding a copy of one.
uint32_t rscpc2__create_t2();
uint32_t rscpd2__duplicate_t2(uint32_t offset);
// A new T1 holding a copy of one (0 on failure).
uint16_t rscpd1__duplicate_t1(uint16_t index);
// Moves the content of a T1 into a new one, clears it and points its slot 0
// to the new one; the new index, 0 on failure.
uint16_t rscpp1__prepend_t1(uint16_t index);
// A T3 taken like rscpn3__next_t3 holding a copy of one (0 on failure).
uint16_t rscpd3__duplicate_t3(uint16_t index);
// 0 while one more lookup row fits below end_t2, else "F24" with rc
// RSCPEINTERN.
int rscpcst1__check_space_for_a_T1();

// ------------------------------------------------------- saved state

void rscpsst__save_state_of_tabs();
// Counts since the save (16 bits each); outputs may be null.
void rscpat__ask_tabs(uint16_t *t1, uint16_t *t2, uint16_t *t3);
// Zeroes what was allocated since the save and restores end_t1, first_t2 and
// the counts; frag_t3 and free_t3 become 0. Arguments unused.
void rscppt__pop_tabs(rscpLookupRow_t *row, const ZOR_UC *reason);

// ------------------------------------------------------ copying session

// n flag bytes from the storage hook (area 2, tag "RSCPML  "); a refusal
// leaves the session off with a line on stderr.
void rscpsct1__start_copying_of_t1_tables(long n);
void rscpct1__copied_t1_table(uint16_t index);
void rscpfct1__finish_copying_of_t1_tables(long n);
// Length of the session (0: none); whether index is flagged.
uint16_t rscpCopyingLength();
bool rscpIsCopied(uint16_t index);

// ------------------------------------------------------------ navigation

// Index of the T1 behind *entry, creating or pushing down (mode 0), copying
// a shared table on write (mode 1), or only reading (other modes). 0 on
// failure.
uint16_t rscpn1__next_t1(uint32_t *entry, int mode, int level);
// Index of the T3 behind a T2 entry, taking one for an empty entry and
// copying an unflagged one in mode 1; 0 for a rule entry or on failure.
uint16_t rscpn3__next_t3(uint16_t *t2entry, int mode);

// ------------------------------------------------------- entering codes
// mode 1 overwrites a non-empty entry; other modes keep it and return 0.

// One byte: 0, or RSCPETOOLONG when no T3 could be had.
int rscpeo1__enter_out_1code(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int byte, int mode,
                             int copy);
// Length 1 to 4 (4 stored in cache07): 0, RSCPEINTERN ("F22") for another
// length, RSCPETOOLONG for no T3 ("F5K") or a full cache07 ("F1A").
int rscpeo4__enter_out_4code(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int len, int b0,
                             int b1, int b2, int b3, int mode, int copy);
// Length 5 to 126 in cache07: 0; another length RSCPEINTERN ("F22"), or with
// "rscp/ignore_error/tcp07_cpcodelen" set (not '0') RSCPENOOBJ and the row
// skipped; RSCPETOOLONG for no T3 or a full cache07.
int rscpeo6__enter_out_126code(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int len,
                               const uint8_t *bytes, int mode, int copy);
// An output rule: 0 entered or equal, RSCPEUNIQ on a conflict, RSCPETOOLONG
// for no T3. A T3 of 128 equal rules folds into its T2 entry.
int rscpeor__enter_out_rule(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int rule, int attr,
                            int mode, int copy);
// A dropped code point (rule 72, attribute 0): as rscpeor__enter_out_rule,
// except that in mode 1 it replaces a code the slot holds (another rule
// stays: RSCPEUNIQ).
int rscpeod__enter_out_drop(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int mode, int copy);
// An input code of len bytes under root (group 0-11 first descends through
// that slot of the root): 0; RSCPEINTERN for a bad length or group;
// RSCPETOOLONG when no table could be had or a T1 loop was met.
int rscpei6__enter_in_126code(uint32_t *root, const ZOR_UC *table, uint32_t uni, int copy, int len,
                              const uint8_t *bytes, int mode, int group);
// Writes the fill character with its code length into every empty slot
// below *entry (recursively); *count the slots written. 0, or RSCPETOOLONG
// when the tree loops back (overflow flag 2, "Inconsistencies in T1").
int fillCharInAllEmptySlots(uint32_t *entry, uint32_t fill, int length, int copy, int *count);
// An input rule over len bytes: 0; RSCPEINVAL for a bad length; RSCPEINTERN
// for a large attribute or a bad group; RSCPETOOLONG when no table could be
// had or a level was not empty (overflow flag 2).
int rscpeir__enter_in_rule(uint32_t *root, const ZOR_UC *table, int copy, int rule, int attr,
                           int len, const uint8_t *bytes, int mode, int keep, int group);
