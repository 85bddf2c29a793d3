// Small questions on an activated converter object: whether a caller may
// convert by itself with an exported flat table (rscpctab.h), how long the
// first character of a text is in the object's input code page, the basic
// unit of a code page, and a printer of single cache table entries.
#pragma once

#include <cstdint>

#include "krn/rscp/converter/rscpc.h"

// What the caller may do without the engine:
enum rscpShortCut : int {
  rscpsc_none = 0,       // nothing: convert through the engine
  rscpsc_sb_to_u16 = 1,  // single bytes to UTF-16 with the 256-entry table
  rscpsc_db_to_u16 = 2,  // double bytes to UTF-16 with the lead-byte tables
  rscpsc_u16_to_sb = 3,  // UTF-16 to single bytes
  rscpsc_u16_to_db = 4,  // UTF-16 to double bytes
  rscpsc_u16_swap = 5,   // exchange the two bytes of each UTF-16 unit
  rscpsc_u16_copy = 6,   // copy the UTF-16 units
};

// The shortcut type 0-6 of an object (null: 0). A type 0 caused by the
// object's modes, method or code-page kinds hands one reason line to trace
// function 1 (standard error by default).
int rscpCGetShortCutType(const rscpCObj_t *obj);

// The byte length of the first character of text[0 .. length) in the
// object's input code page (a stale object is looked up again first):
// 0 with *charLength set; 2048 without an object ("F38") or usable cache
// ("F34"), for a character the tables do not know ("F40"); 512 when the
// text ends inside the character ("F40"). *charLength is 0 on failure.
int rscplfc_length_of_1st_char(const uint8_t *text, int length, rscpCObj_t *obj, int *charLength,
                               int errmask);

// The basic unit of a code page in bytes: 1, 2 or 4; 0 for an unknown one.
int rscpLengthOfBasicChar(const ZOR_UC *cp);

// One diagnostic line about the cache's tables (type 1/4 a T1 entry, 2 a T2
// entry, 3 the highest character numbers, 5 a T3 entry, 6 the blocks of a
// T2, 7 the entries of a T3, 8 a hex dump of the cache, 9 a fixed line),
// keyed by big-endian numbers in key, handed to fn; "illegal parameter"
// (1, "F44") for another type. Indexes outside the cache print "*sorry:".
typedef void (*rscpLookFunc)(const ZOR_UC *text, int len);
int rscpls__look_single(int type, const uint8_t *key, rscpLookFunc fn, int errmask);
