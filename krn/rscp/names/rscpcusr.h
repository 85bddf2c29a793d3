// Questions about conversions between two code pages that need no
// converter object.
#pragma once

#include "krn/rscp/core/rscp.h"

// Whether an RFC conversion from cp1 to cp2 (four characters each) would
// change data: 0 no (equal code pages, one F1 family, or an F1 answer of
// no translation, incompatible or multi-byte), 1 yes, 2 either code page is
// unknown to the F1 filter. Thread-safe.
int rscpWouldRfcConvert(const ZOR_UC cp1[4], const ZOR_UC cp2[4]);
