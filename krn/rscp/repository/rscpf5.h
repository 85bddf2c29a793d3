// The built-in code-page repository: every code page the converter knows,
// carried as constant data so that no database or file is needed. A
// directory of 396 code pages (TCP00), alias names for Java and HTTP
// (TCP00A), the system's own character numbers (TCP01) and 416 segments
// (TCPSEG): mapping segments with the codes of sets of characters, build
// lists that compose a code page from segments, and rule segments that stand
// for whole ranges computed by an algorithm.
//
// The tables are generated (gen_f5.py, beside this header) from data files
// and published character sets; see that script for the role of each
// segment. All functions are thread-safe; the "static buffer" results are
// buffers of the calling thread, overwritten by its next call of the same
// function.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/repository/rscpf5if.h"
#include "krn/rscp/characters/rscpicon.h"

// Version of the repository (printed as 2014/09/30).
constexpr long rscpf5_version = 20140930;

// Directory rows: 97 bytes each, fixed-width ASCII, no terminator; the row
// after the last begins with a blank.
constexpr int F5_TCP00_ROW = 97;
constexpr int F5_TCP00_ROWS = 396;
// The expanded directory row handed to the cache's store callback.
constexpr int F5_TCP00_WIDE_ROW = 113;
extern const char F5_TCP00contents[];

// System character numbers: rows of 5 bytes (number as 16 bits, code point
// as 24 bits, both big-endian), ended by a row whose number is 0. Number n
// stands for the code point rscpTcp01Base + n (rscpicon.h).
constexpr int F5_TCP01_ROW = 5;
constexpr int F5_TCP01_ROWS = 4990;
constexpr long F5_TCP01_zorcode_max = 65278;
extern const unsigned char *const F5_TCP01contents;
// The expanded TCP01 row: "%05ld" number in bytes 0-4, "%06lX" code point in
// bytes 35-40, blanks elsewhere.
constexpr int F5_TCP01_WIDE_ROW = 41;

// Segment table: 416 rows and an end row whose first byte is a blank.
enum : unsigned char { F5_KIND_MAPPING = 1, F5_KIND_RULE = 2, F5_KIND_BUILD = 3 };
constexpr int F5_SEG_ROWS = 416;
struct F5SegRow {
  char id[5];          // blank padded
  unsigned char kind;  // F5_KIND_*
  unsigned char zero[2];
  const void *data;  // F5MappingSeg, rule bytes or build rows
};
static_assert(sizeof(F5SegRow) == 16);
extern const F5SegRow F5_SEG[];

// A mapping segment: the row counts and rows of SPT1, SPT2, SPTS and SPTL.
// Each row begins with the code point (24 bits, little-endian):
//   SPT1 (4 bytes): byte 3 the code;
//   SPT2 (8 bytes): bytes 3-4 the code (first byte first), 5-7 zero;
//   SPTS (8 bytes): byte 3 the code length (1 to 4), bytes 4-7 the code
//                   (first byte first, zero after the last);
//   SPTL (16 bytes): byte 3 the length (5 to 126), a pointer in bytes 8-15.
// Rows are ordered by code.
enum { F5_SPT1 = 0, F5_SPT2 = 1, F5_SPTS = 2, F5_SPTL = 3 };
struct F5MappingSeg {
  uint32_t count[4];
  const unsigned char *rows[4];
  unsigned char zero[16];
};
static_assert(sizeof(F5MappingSeg) == 64);
constexpr int F5_ROW_SIZE[4] = {4, 8, 8, 16};

// Build list rows (8 bytes, ended by a row whose first byte is a blank or
// zero): id (5), byte 5 = sequence (bits 0-6) | class bit 0 (bit 7),
// byte 6 = class bits 1-2 (bits 0-1) | output overwrite d (bit 2) | input
// overwrite e (bit 3), byte 7 zero.
constexpr int F5_BUILD_ROW = 8;
// Rule segments (43 bytes): header (24 bits little-endian: rule id bits 0-6,
// length of attribute 1 bits 7-11, of attribute 2 bits 12-16), attribute 1
// in bytes 3-22, attribute 2 in bytes 23-42.
constexpr int F5_RULE_SIZE = 43;

// Alias rows: code page, 4 zero bytes, NUL-terminated name; ended by a row
// whose code page is blank.
struct F5AliasRow {
  char cp[4];
  unsigned char zero[4];
  const char *name;
};
static_assert(sizeof(F5AliasRow) == 16);
extern const F5AliasRow F5_TCP00A_JAVA[];
extern const F5AliasRow F5_TCP00A_HTTP[];

// First directory row: sets the thread's cursor there and returns its code
// page (4 characters, not terminated). The texts the functions below hand
// out are the calling thread's until its next call of the same function,
// and stay readable after the thread ended until a later thread's call;
// null (no walk started) only when no room for them can be had.
const ZOR_UC *rscpf5f1_get_codepage();
// The code page at the cursor, then advances; null at the end marker or
// when no iteration was started in this thread.
const ZOR_UC *rscpf5f2_get_codepage();
// The 97-byte directory row of a code page (4 characters), but only when
// its build segment exists in the segment table; null otherwise.
const char *rscpf5gir_get_f5_codepage_raw(const ZOR_UC cp[4]);
// The same row expanded to 113 bytes; null likewise, or without room.
const char *rscpf5gi_get_f5_codepage(const ZOR_UC cp[4]);
// Segment row by its 5-byte id (blank padded); null when not found.
const F5SegRow *rscpf5gsr_get_f5_segment_raw(const char id[5]);
// 72-byte TCPSEG row: id in bytes 0-4, kind letter 'M', 'R' or 'S' in
// byte 5, blanks elsewhere; null when not found, or without room.
const char *rscpf5gs_get_f5_segment(const ZOR_UC id[5]);
constexpr int F5_TCPSEG_WIDE_ROW = 72;
// Segment iteration like the code-page iteration: 5 characters.
const ZOR_UC *rscpf5g1_get_segment();
const ZOR_UC *rscpf5g2_get_segment();
// "4103" (4 characters, not terminated).
const ZOR_UC *rscpg_utf16_cc();

// Expands a 97-byte directory row into 113 bytes.
void rscpf5d00__decompress_tcp00(char out[F5_TCP00_WIDE_ROW], const char row[F5_TCP00_ROW]);
// Expands the TCP01 row at *cursor into 41 bytes and advances the cursor by
// one row: 1; at the zero row 0 without touching out or the cursor.
int rscpf5d01__decompress_tcp01(char out[F5_TCP01_WIDE_ROW], const unsigned char **cursor);

// The rows of a mapping segment (its data pointer, unpacked at the first
// call of any function here); null for a row that is no mapping segment.
const F5MappingSeg *rscpf5m__mapping(const F5SegRow *row);

// rscpF5__nls_major (rscpf5if.h): the NLS major kind of a code page (bytes
// 81-82 of its row), -1 when the code page is unknown or has no build
// segment.
