// Character lengths by NLS major kind: the byte length of the first
// character of a multi-byte code page without converting it, the longest
// character per kind (its row in rscpfam.h), and a small length object
// bound to one code page. Kinds are the NLS_* values of rscpnm.h.
// Reentrant, no lock.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"

// Length of the first character of str (n bytes) in a code page of the
// kind; 0 when the first byte cannot start a character, the kind is not
// listed, or n <= 0. Reads at most the first six bytes and never beyond n.
int rscpFastLengthOf1stChar(const unsigned char *str, int n, int kind);

// Longest character of the kind in bytes, 0 for a kind not listed.
int NLS_max_length_of_char(int kind);

// The length object: a code page ("0000" once finished) and its kind.
struct rscpL_t {
  uint32_t cp;  // the four characters' low bytes, first in the high byte
  int kind;
};
// 0, or RSCPENOCONV when the code page is not in the built-in directory
// (or has no build list).
int rscpLCreate(rscpL_t *obj, const ZOR_UC cp[4]);
void rscpLFinish(rscpL_t *obj);
uint32_t rscpLGetCpUnsafe(const rscpL_t *obj);
int rscpLMaxLen(const rscpL_t *obj);                                // at least 1
int rscpLLen(const rscpL_t *obj, const unsigned char *str, int n);  // at least 1
