// Inside of the East Asian multi-byte methods (rscpcvm.cpp), for the
// engine's tests.
#pragma once

#include "krn/rscp/core/rscp.h"

struct rscpCvCall;

// Writes the text form of n bytes (at most 4) with the letter (its ASCII
// form; the EBCDIC form is chosen for NLS_GOF_E): the introducer, the
// letter and two upper-case hex digits per byte. The number of bytes
// written (2 + 2n), or 0 when they do not fit before outEnd.
int rscpcvmGofWrite(int kind, char letter, const ZOR_RAW *bytes, int n, ZOR_RAW *out,
                    const ZOR_RAW *outEnd);

// "input character broken" for the rest of the input, also in the
// "m=like_miss" mode (a character whose length cannot be told).
int rscpcvmBrokenRest(rscpCvCall *c);
