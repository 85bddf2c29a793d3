// The side-information file: one entry of key=value lines per symbolic
// destination (an entry starts with its DEST line; a DEST value may name a
// range of numbered destinations) and a common entry, COMMON_PART, whose
// values fill what a destination's entry leaves open. A caller passes a
// request list of the keys it wants; rows it already holds are left alone.
//
// The open file and the common values are process-wide: callers hold
// sideinfo_cs around every read.
#pragma once

#include <cstdio>

#include "zortypes.h"

// The longest line read at once; a longer one is read in pieces.
inline constexpr int CPIC_SI_LINE_MAX = 255;
// The longest file name; a longer one leaves the name empty.
inline constexpr int CPIC_SI_NAME_MAX = 255;

// How a row stores its value.
enum CPIC_SI_TYPE {
  CPIC_SI_STRING = 1,  // at most size characters and a NUL (size + 1 of room)
  CPIC_SI_CHAR = 2,    // the first character (ZOR_UC)
  CPIC_SI_DIGIT = 3,   // the first character less '0' (unsigned char)
  CPIC_SI_SHORT = 4,   // decimal value (int16_t), clamped to its range
  CPIC_SI_INT = 5,     // decimal value (int), clamped to its range
};

// One row of a request list; a list ends with a row whose key is null.
struct CPIC_SI_ROW {
  const ZOR_UC *key;  // compared exactly
  int key_len;
  void *target;
  int size;         // CPIC_SI_STRING: characters without the NUL; out: those stored
  int type;         // CPIC_SI_TYPE
  int found_len;    // out: characters of the value stored (from COMMON_PART, of
                    // the common value: above size when it was cut)
  int assigned;     // in/out: the row holds a value (not touched when set on entry)
  int from_common;  // out: the value came from COMMON_PART
};

// Fills the unassigned rows from dest's entry, then from COMMON_PART (read
// once per process, on the first call). path null: SIDE_INFO, else
// "sideinfo". keepOpen 1 rewinds the file for the next read instead of
// closing it. Traces at traceLevel into traceFile (SEC_PASSWORD as "***").
// CM_OK; CM_PROGRAM_PARAMETER_CHECK without dest (detail C_NO_SYMDEST);
// CM_PRODUCT_SPECIFIC_ERROR when the file cannot be opened (C_NO_SIDE_INFO)
// or dest has no entry (C_NO_SIDE_INFO_ENTRY); error information recorded.
// *detailRc receives 0 or the detail code.
int STIReadSideInfo(const ZOR_UC *path, const ZOR_UC *dest, CPIC_SI_ROW *rows, int keepOpen,
                    int *detailRc, int traceLevel, FILE *traceFile);

// Parses one line (NUL-terminated, at most CPIC_SI_LINE_MAX characters) into
// key and value, each with room for CPIC_SI_LINE_MAX + 1 characters. 1 for
// an entry line, 0 for a comment or a line without "=".
int STIReadSideInfoLine(ZOR_UC *key, ZOR_UC *value, const ZOR_UC *line);

// Whether an entry whose DEST value is destValue serves dest (the
// destination as searched: at most 8 characters, or 12 for COMMON_PART, up
// to its first blank): equal, or dest is prefix "_" number and destValue
// prefix "_[" low "-" high "]" with the number in range. Numbers beyond int
// match nothing.
bool STIDestMatches(const ZOR_UC *destValue, const ZOR_UC *dest);

// Closes a file kept open and forgets the common entry (process end, tests).
void STISideInfoExit();
