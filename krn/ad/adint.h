// Inside the admin layer: its trace lines under the AD trace level.
#pragma once

#include "krn/ad/ad.h"
#include "krn/dptrc/dptrc.h"

// Flow lines: ct_level 2, or 1 when the AD trace level is 2 or more.
bool AdFlowOn(void);
// Detail lines: ct_level 3, or 1 when the AD trace level is 4 or more.
bool AdDetailOn(void);
// 7-bit formats; each writes one entry.
void AdTrcFlow(const char* fmt, ...) DPTRC_PRINTF_A7(1, 2);
void AdTrcDetail(const char* fmt, ...) DPTRC_PRINTF_A7(1, 2);
// "*** ERROR => " lines at ct_level 1 with the source name given.
void AdTrcError(const ZOR_UC* source, const char* fmt, ...) DPTRC_PRINTF_A7(2, 3);
