// What every module of the inter-process services shares: the trace handle
// their error lines go to.
#pragma once

#include "krn/dptrc/dptrc.h"

// Trace handle of the inter-process services; null writes to stderr. Read
// at every call site without a lock, hence relaxed atomic.
extern DPTRC_HDL_VAR ipc_tf;
