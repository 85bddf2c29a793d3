// Word separators and the characters common to all code pages, the tables a
// word-splitting routine of the back end reads. The database tables that
// could refine them do not exist in this library, so their readers only
// report that.
#pragma once

#include <cstdint>

#include "zortypes.h"

extern ZOR_UC rscpWordSeperators[255];             // the separators, zero-filled
extern int rscpWordSeperatorCnt;                   // their number (at most 255)
extern unsigned char rscpWordSeperatorFlags[256];  // 1 per separator byte value
extern ZOR_UC rscpCommonChars[256];                // common characters, blank-padded
extern int rscpCommonCharCnt;
extern unsigned char rscpCommonCharIs7Bit;  // 1: the common characters are 7-bit
extern int rscpSplitWordInitStatus;         // 2 once initialised

typedef void (*rscpSplitTrace)(const ZOR_UC *text, int len);

// Fills the tables: len characters of separators (len -1: NUL-terminated),
// at most 255; without separators the 32 characters from blank to "?". With
// a trace function writes "The number of word separators is %d" and, for at
// most 99 separators, the separators themselves. A length below -1 counts
// as none.
void nlsInitializeSplitWord(const ZOR_UC *separators, int len, rscpSplitTrace trace);

// Record RSCPENOOBJ (128): no table UMGSEPCP / no common characters of the
// given code pages (cps: a count, then that many 4-character code pages;
// *count_out set to 0). Both return 128.
int rscpLoadUMGCOMCHAR();
int rscpGetUMGCOMCHAR(const ZOR_UC *cps, int *count_out);
