// What every module of the inter-process services shares: the trace handle
// their error lines go to.
#pragma once

#include <cstdint>

#include "krn/dptrc/dptrc.h"

// Trace handle of the inter-process services; null writes to stderr. Read
// at every call site without a lock, hence relaxed atomic.
extern DPTRC_HDL_VAR ipc_tf;

// OS keys wrap like 32-bit two's complement: their bottoms come from
// settings and may lie anywhere.
inline int IpcIWrapKey(long long v) { return static_cast<int>(static_cast<uint32_t>(v)); }
