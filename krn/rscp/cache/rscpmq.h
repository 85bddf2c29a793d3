// What reads the conversion cache for others: the cache report, the
// quality check, the memory and lock lines, the queries of single header
// settings, the repair of a cut multi-byte character, and the empty entry
// points that stand in for the database and inter-process modules, which
// this library does not have.
//
// The report and the check read the header without a lock (inside a read
// section, rscpmr.h) and never fail; the queries first compare the block's
// reorg_version with the one they saw last and reorganise when it moved.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"

// ------------------------------------------------------------- report

// The report of the sections chosen by the bits of what (bit 3 adds bits 6
// to 9; bit 5 asks for everything), line by line. Returns 0.
int rscpcs_cache_status(int what, rscpLineProc line);
// A bar of width characters (no terminator) showing [from, to) of total:
// "_" outside, "X" inside, "/" and "\" for half characters; "?" for a width
// outside 1..10000, width times "?" for invalid numbers.
void percentage_bar(char *out, int width, long from, long to, long total);
// Checks the header: 1 without a block (or a misaligned one), else 0; the
// error and warning counts go to the outputs (may be null). Lines go to the
// error function with its argument, warnings to the warning function.
int rscpqc_quality_check(rscpLineFunc error_line, void *error_arg, rscpLineFunc warning_line,
                         void *warning_arg, int level, long *errors, long *warnings);
// Size, kind and protection of the block, then the semaphore's description.
// Returns 0; *count the lines that tell of a problem.
int rscpmli_memory_and_lock_info(rscpLineFunc line, void *arg, int level, int *count);

// ------------------------------------------------------------- queries

// 0 when cp (4 characters) is a database code page. Without a block
// RSCPEBUSY ("CP6"); no database code pages RSCPEBADO (nothing recorded);
// not among them RSCPENOOBJ ("CP3"); a failing reorganisation its code.
// list (when given, room for 50 code pages, "." and a terminator): the
// code pages passed over, run together, then ".".
int rscpcpa_codepage_allowed(const ZOR_UC *cp, ZOR_UC *list, int errmask);
// Tests: answers in place of the cache (null restores it).
typedef int (*rscpcpaAnswer)(const ZOR_UC *cp, ZOR_UC *list, int errmask);
void rscpcpa_set_answer_for_tests(rscpcpaAnswer answer);
// 1 when more than one database code page is held, else 0.
int zorcpm_codepages_mixed();
// Copies at most max database code pages: 0; RSCPETOOLONG ("CP8") when
// there are more; RSCPEBUSY without a block (*count 0).
int rscpGetDBCodePages(ZOR_UC (*out)[4], int max, int *count);
// rtlinltr_allow and utf8gui_allow: 0; RSCPETOOLONG without a block
// ("F44", value 0); a failing reorganisation's code (value 0).
int rscpuga_rtl_in_ltr_allowed(int *value);
int rscpuga_utf8_gui_allowed(int *value);
// "4102", or "4000" without a block or when the version check fails.
const ZOR_UC *rscpGetFormattingCodePage();
// legacy_codepage, or "1100" when it is blank or there is no good block.
// Four characters in a buffer of the calling thread (valid until its next
// call, and after the thread ended until a later thread's), not terminated;
// "1100" when no room for them can be had.
const ZOR_UC *rscpGetLegacyCodePage();
// Overwrites the bytes of a multi-byte character cut by the end of data
// with fill; *filled (may be null) their number. 0, or 1 when no length
// object for the user's code page can be made.
int rscpUcnSubstBrokenDBC(uint8_t *data, int length, uint8_t fill, int *filled);

// ------------------------------------- database-less stubs, dummy IPC

int rscpdbconnect();
void rscpdbdisconnect();
void rscpdbcommit();
void rscpdbrollback();
int rscpddio__direct_db_io(...);
int rscprdio__read_db_io(...);
int rscpgns_get_ntab_of_structure(...);
int rscpctdd__check_tabin_DD(...);
int rscpgdi__general_db_init();
int fprintf_db_name();
// Grants nothing: both outputs (when given) 0; returns 0.
int rstshxp__has_exec_permission(const ZOR_UC *file, int *out1, int *out2);
int rscpf1t__flush_one_table(const ZOR_UC *name, int a, int b, int c, int errmask);
// Fills out with "no info" and blanks to len (len below 7: len "n"); 2.
int rscpitdd__info_tabin_DD(ZOR_UC *out, int len);
int rscpmc3__init(int mode);
int rscpmc4__init(int mode);
