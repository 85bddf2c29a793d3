// Start-up, shut-down and options of the code-page repository and its
// conversion cache (CCC).
//
// The library's INIT calls rscpi_init(-1) and returns its code; the library
// unload calls rscpf_finish(-1), then rscp_rfcpro_exit(); every converter
// object's initialisation calls rscpi_init_just_in_case first, so that a
// conversion before INIT starts the cache impromptu. -1 is the expected-error
// mask of the error records (every code expected).
//
// Thread safety: both starts and the finish run under one process-wide
// recursive start lock that exists before the thread library starts (Java
// may convert before INIT), so the cache is built once however many threads
// race; a start re-entered on the same thread meets state 1 and reports the
// init loop. h_ccc_state, the start markers and the option flags are
// atomics. A started cache is answered with one atomic load.
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/rscp/core/rscp.h"

// Default size of the block and the limits of the size parameters.
constexpr int32_t RSCP_CCC_DEFAULT_SIZE = 6000000;
constexpr int32_t RSCP_CCC_MIN_SIZE = 170000;
constexpr int32_t RSCP_CCC_MAX_SIZE = 16776192;
constexpr int32_t RSCP_CCC_MIN_CACHE07 = 200;
constexpr int32_t RSCP_MAX_INTERN_CODE = 2442;  // start of max_zor_code
constexpr uint32_t RSCP_MAX_ENHANCED_UCHAR = 1200000;

// Option flags (converter options 8 to 14 and 18 to 27; rscpgo_get_option).
extern std::atomic<int> h_rscp_use_db_00, h_rscp_use_db_01, h_rscp_use_db_02, h_rscp_use_db_0c,
    h_rscp_use_db_seg, h_rscp_use_db_umg, h_rscp_use_db_rest;
extern std::atomic<int> h_rscp_protect_mem;      // option 20, initial 1
extern std::atomic<int> h_rscp_legacyRFC;        // option 25, initial 1
extern std::atomic<int> h_rscp_DAQloadDb_check;  // option 26, initial 0
extern std::atomic<int> h_rscp_locales;          // option 27, initial 1

// The regular start: 0 at once in state 2; otherwise marks the start as
// regular and runs rscpi__init, restoring the markers when it fails. The
// code of rscpi__init.
int rscpi_init(int errmask);
// The lazy start (caller names the function that needs the cache): 0 in
// state 2; the reconnect in state 5; otherwise "Impromptu CCC initialization
// by '<caller>'." to trace function 1 (unless RSCP_CATCH_INIT begins with
// "0") and the start. With RSCP_CATCH_INIT beginning with "a"/"A", or set
// while a file "RSCP_CATCH_INIT" exists in the working directory, the two
// catch lines go to stderr, rc RSCPEINTERN is recorded and returned, and
// nothing is started (the process goes on; the file is left alone).
int rscpi_init_just_in_case(const ZOR_UC *caller);
// The start itself: 0; RSCPEINTERN in state 3 ("F36"), in state 1 ("F6P"),
// for a bad block version ("F37") or a too small size ("F24"); a hook's
// code; RSCPEIO after an I/O error (state 5).
int rscpi__init(int errmask);
// The end: frees the block (once no reader holds it) and returns every state
// to 0; the ReleaseCCCC hook's code (0 when the block is freed later).
int rscpf_finish(int errmask);

// Block and cache07 sizes from "rsts/ccc/cachesize" and "rsts/ccc/cache07":
// 0, or RSCPEINTERN ("F24") for a size below 170000 or cache07 below 200.
int find_cachesizes(int32_t *size, int32_t *cache07);
// Builds the header and the start tables in the block writers work on
// (rscpmwGet): 0, the first failing reader's code, or RSCPEINTERN ("F24")
// when the map does not fit.
int rscpmi__memory_init(int32_t size, int32_t cache07, int32_t max_code, const ZOR_UC *allocator,
                        int errmask);
// A private-use code point parameter: stored when it has exactly 4
// hexadecimal characters in E000..F8FF; otherwise kept, and an "E16" syslog.
void getParamInto_E000_F8FF(const ZOR_UC *name, int32_t *value);
// The checks after a block was built: two parameters and the quality check.
void check_once_per_shm_reinit();

// Converter options 1 to 27 (15 does not exist): 0 with *value, 0 without
// a value, or 1 for an option that has no value in this state.
int rscpgo_get_option(int option, int *value);
// 0; RSCPEINTERN "rscpso: illegal option" ("F44") for an unknown or refused
// option; RSCPECALL for options 25 to 27 after start-up; the invalidation's
// code for options that rebuild the tables.
int rscpso_set_option(int option, int value, int errmask);

// Tests: the start lock (recursive), for stepping through states.
void rscpiLockStart();
void rscpiUnlockStart();
