// What the character functions need of the built-in code-page repository:
// the directory row's NLS major kind of a code page (defined in rscpf5.cpp).
#pragma once

#include "krn/rscp/core/rscp.h"

// The two-digit NLS major kind (bytes 81-82 of the code page's directory
// row, values of rscpnm.h), or -1 when the four digits name no code page of
// the directory or one without a build list. Thread-safe (constant data).
int rscpF5__nls_major(const ZOR_UC cp[4]);
