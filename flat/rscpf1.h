// The F1 filter: from built-in knowledge alone, whether text in one
// single-byte code page passes to another unchanged, needs a byte-to-byte
// translation map, needs a multibyte conversion or is not supported, and
// whether a code page is known and allowed. It needs no conversion cache.
//
// Code pages are four bytes of ASCII digits; the ask, enumeration and stop
// functions also read four EBCDIC digits (0xF0..0xF9). The filter starts on
// its first use (rfccp1_init, once per process: maps expanded, explicit
// pairs resolved, "NLS_F1_FILTER_OFF" and "NLS_F1_STOP_UTF8" read); stops
// change rows under a lock that every ask holds while it reads them.
#pragma once

#include <cstdint>

// Answers (rscpf1et gives their texts). The unknown/stopped bits combine.
enum : int {
  RSCPF1_NO_TRANSLATION = 0,
  RSCPF1_SRC_UNKNOWN = 1,
  RSCPF1_SRC_STOPPED = 2,
  RSCPF1_DST_UNKNOWN = 4,
  RSCPF1_DST_STOPPED = 8,
  RSCPF1_NOT_SURE = 11,
  RSCPF1_INCOMPATIBLE = 16,
  RSCPF1_TABLE = 17,
  RSCPF1_MULTIBYTE = 19,
  RSCPF1_SIMILAR = 32,
  RSCPF1_TABLE_HALF = 49,
  RSCPF1_UNIFIED = 64,
  RSCPF1_TABLE_UNIFIED = 81,
};

struct rscpF1Pair;

// A row of the code-page information table.
struct rscpCpInfo {
  char cp[4];         // four ASCII digits
  int charset;        // 0..27 (28 for the unknown row)
  int manufacturer;   // 0..14 (15 for the unknown row)
  int allowed;        // 1 allowed, 0 stopped
  rscpF1Pair *pairs;  // explicit pairs, or null
};

// The answer for the pair (see the codes above); map_out and text_out, when
// not null, receive the 256-byte map and its text when a map is needed.
// unify 1 lets character sets of one unification group pass (32, 64, 49,
// 81); unify 0 answers 16 for them.
int rscpfacc2_ask_codeconv(const char src[4], const char dst[4], const unsigned char **map_out,
                           const char **text_out, int unify);
// rscpfacc2_ask_codeconv with unify 1 and the bits 32 and 64 cleared.
int rscpfacc_ask_codeconv(const char src[4], const char dst[4], const unsigned char **map_out,
                          const char **text_out);

// 0 allowed, 1 unknown, 2 stopped; *row_out (may be null) the row, or a row
// of the calling thread for an unknown code page (valid until its next ask,
// also after the thread ended; without memory for it a constant unknown
// row whose code page is "????"). Does not start the filter and takes the
// digits as given.
int rscpfac_ask_codepage(const char cp[4], const rscpCpInfo **row_out);
// The same answer; copy_out (may be null) receives a copy of the row with
// manufacturer 13 given as 2 and 14 as 5.
int rscpAskCPButMergeAlikes(const char cp[4], rscpCpInfo *copy_out);

// The allowed rows in table order, then null (and null from then on).
const rscpCpInfo *rscpfg1_get_codepage();
const rscpCpInfo *rscpfg2_get_codepage();

// Stops a code page and returns its row (the calling thread's unknown row
// for an unknown code page).
const rscpCpInfo *rscpfsc_stop_codepage(const char cp[4]);
// Removes the translation of one pair from its character-set table (entry
// set to 8, "Removed by rscpfsp_stop_codepage_pair()").
void rscpfsp_stop_codepage_pair(const char src[4], const char dst[4]);

// Starts the filter (once per process; later calls do nothing).
void rfccp1_init();

// Texts of a manufacturer, a character set and an answer; an unknown number
// gives "rscpf1: manufacturer %d" (and so on) in a buffer of the thread
// (without memory for it the text without the number).
const char *rscpf1mft(int n);
const char *rscpf1cst(int n);
const char *rscpf1et(int n);
