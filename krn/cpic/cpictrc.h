// The CPI-C trace: its level and the handle it writes to, read by every
// CPI-C call site without a lock.
#pragma once

#include "krn/dptrc/dptrc.h"

// CPI-C trace level: 0 off, 1 errors, 2 flow, 3 details.
extern DpRelaxed<int> cpic_tl;
// The open CPI-C trace file; null writes to standard error.
extern DPTRC_HDL_VAR cpic_tf;
