// The least forms of two questions the conversion cache will answer, until
// the cache exists: converter option n, and whether a code page is one of
// the database code pages. Replaced by the conversion cache.
#pragma once

#include "zortypes.h"

// Writes converter option n to *out and returns 0; option 27 (the locale
// switch) is 1; 1 for any other option.
int rscpgo_get_option(int n, int *out);

// Without a conversion cache: RSCPEBUSY (256), list (when given) "." and a
// terminator. cp: four characters.
int rscpcpa_codepage_allowed(const ZOR_UC *cp, ZOR_UC *list, int errmask);

// Tests only: answers in place of the stand-in (null restores it).
typedef int (*rscpcpaAnswer)(const ZOR_UC *cp, ZOR_UC *list, int errmask);
void rscpcpa_set_answer_for_tests(rscpcpaAnswer answer);
