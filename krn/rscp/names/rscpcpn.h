// Code-page names: the back end's four-digit code pages against Windows
// code-page numbers, HTTP/MIME charset names and Java encoding names, read
// from the repository's two alias tables (F5_TCP00A_HTTP, F5_TCP00A_JAVA,
// rscpf5.h).
//
// A name is compared normalised: its characters up to the first blank, the
// first NUL or its given length (a negative length: NUL-terminated), lower
// case (the C library's tolower); in the loose form also without "-" and
// "_". Names longer than 72 characters never match. Nothing in the library
// calls these functions; they serve programs that map charset names.
//
// Thread safety: all functions are thread-safe. The name cache (the last
// hit and the eight preloaded names) is process-wide and filled and read
// under its own lock, so Java threads may look names up at once.
#pragma once

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/repository/rscpf5.h"

// Longest name that can match, and the room a caller gives the *NameOfCP
// functions (the longest table name, 21 characters, and a NUL).
constexpr int RSCP_CPNAME_MAX = 72;
constexpr int RSCP_CPNAME_OUT = 22;

// Windows code-page number to code page: 0; RSCPEODATA with "0000" and an
// error record ("CP3") for a number outside the built-in table.
int rscpCPFromMS(ZOR_UC cp[4], int number);
// HTTP name to code page through the name cache and the HTTP table: 0, or
// RSCPENOOBJ with "0000" (and a "CP3" record of RSCPEODATA).
int rscpCPFromHttp(ZOR_UC cp[4], const ZOR_UC *name, int len);
// As rscpCPFromHttp, but "utf-8" gives "4110" at once: with len -1 for the
// terminated name "utf-8", with len 5 for "utf-8" and with len 6 for
// "utf-8" and a NUL.
int rscpGetCPFromBrowser(ZOR_UC cp[4], const ZOR_UC *name, int len);
// The look-up: unless table_only, the name cache first (filled on first
// use and again after the conversion cache was rebuilt); then table, where
// a row equal in lower case is taken at once and else the first row equal
// in the loose form. 0 with the code page (also remembered as the last
// hit), or RSCPENOOBJ with "0000" and a "CP3" record. maxlen is not used.
int findNameInTCP00A(ZOR_UC cp[4], const ZOR_UC *name, int len, int maxlen, const F5AliasRow *table,
                     int table_only);
// 1 when the two counted names are equal normalised (mode 0 lower case,
// mode 1 loose form, any other mode: equal without comparing), 0 otherwise
// and when either length is above 72. Negative lengths: NUL-terminated.
int compareTwoUNames(const ZOR_UC *a, int alen, const ZOR_UC *b, int blen, int mode);
// The HTTP name to send for cp and the code page that goes with it, into
// name_out of size characters: the table's name (empty when cp has none)
// and cp, 0; "utf-8" and "4110" for 2-byte Unicode code pages and private
// "x-" names (0), and when the name does not fit (RSCPETOOLONG, "F12"
// recorded); RSCPETOOLONG with nothing written when "utf-8" does not fit
// either (size 5 or less).
int rscpGetCPForBrowser(ZOR_UC cp_out[4], ZOR_UC *name_out, int size, const ZOR_UC cp[4]);
// The first table name of cp, or the empty string, into name_out (at least
// RSCP_CPNAME_OUT characters); 0.
int rscpMimeNameOfCP(ZOR_UC *name_out, const ZOR_UC cp[4]);
int rscpHttpNameOfCP(ZOR_UC *name_out, const ZOR_UC cp[4]);
int rscpJavaNameOfCP(ZOR_UC *name_out, const ZOR_UC cp[4]);

// Tests: empties the name cache, so that the next look-up fills it.
void rscpcpnResetCacheForTests();
