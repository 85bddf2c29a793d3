// The start tables of the conversion cache: one reader per table fills the
// block being built from the built-in repository, the environment, the
// profile-parameter hook or a file in the working directory, through store
// callbacks that take the rows in the back end's row formats.
//
// Order at start-up: TCP00 (the lookup rows), TCP00A, TCP01 (the map of the
// system's character numbers), TCP0D (default country and language), TCPDB
// (database code pages, "TCPDB.DAT"), TCP0I (switches; SNC_LEGACY_ZOR_CP) and,
// with option 25, RFCDES and the consolidation of the two.
//
// Every function writes the block writers work on (rscpmwGet) and is called
// by the start-up with the semaphore and write permission held; none is
// thread-safe on its own. Only the TCP00 reader fails the start; the others
// record warnings (rc RSCPEINTERN, every code expected) and keep what fits.
#pragma once

#include <cstdio>

#include "krn/rscp/core/rscp.h"

// Rows stored into TCP0D since its start; TCP00A counters.
extern int h_TCP0D_records;
extern long hTCP00A_countAll, hTCP00A_countS;

// ---------------------------------------------------------------- readers

// Every directory row: 0; the space check's code (RSCPEINTERN "F24") when a
// row does not fit; RSCPEINTERN ("CPB") when no row was stored.
int rscpr00__read_TCP00(int errmask);
int rscpr00A__read_TCP00A();
int rscpr01__read_TCP01();
int rscpr0D__read_TCP0D();
// "rscp/operride/TCPDB" or the file "TCPDB.DAT": 0 (a missing file is the
// normal case).
int rscprDB__read_TCPDB();
// The lines of an open "TCPDB.DAT" (name for the messages): the file part
// of rscprDB__read_TCPDB, between start and finish.
void rscprDBf__read_TCPDB_file(FILE *file, const ZOR_UC *name);
int rscpr0I__read_TCP0I();
int rscprRFCDES__read_RFCDES();

// ------------------------------------------------------- store callbacks

// Row formats (fixed width, blank padded): TCP00 113 bytes (code page 0-3,
// family 7-8, second class 9-10, major 81-82, minor 83-84, source 85, first
// flag 102, last flag 107, build segment 108-112); TCP01 41 bytes (number
// 0-4, code point 35-40 in upper-case hex, byte 40 blank: none); TCP0D
// country (3) and language (1); TCP0I 287 characters (name 20, active flag
// 1, 14 unread, value 240, source 12); TCPDB one code page (4).
constexpr int RSCP_TCP0I_ROW = 287;
void rscps00__store_TCP00(const char *row, int fields, int load_flag);
void rscps01__store_TCP01(const char *row);
void rscpv0D__start_store_TCP0D();
void rscps0D__store_TCP0D(const ZOR_UC *row, bool with_language);
void rscpz0D__fini_store_TCP0D();
void rscpvDB__start_store_TCPDB();
void rscpsDB__store_TCPDB(const ZOR_UC cp[4]);
int rscpzDB__fini_store_TCPDB(int report);
void rscpv0I__start_store_TCP0I();
void rscps0I__store_TCP0I(const ZOR_UC *row);
void rscpz0I__fini_store_TCP0I();
void rscpvRFCDES__start_store_RFCDES();
void rscpsRFCDES__store_RFCDES();
void rscpzRFCDES__fini_store_RFCDES();
// The legacy caller list of TCP0I and RFCDES: rscpctr.h.
