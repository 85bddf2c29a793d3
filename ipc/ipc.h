// What every module of the inter-process services shares: the trace handle
// their error lines go to, and the location those lines carry.
#pragma once

#include <cstdint>

#include "krn/dptrc/dptrc.h"

// Trace handle of the inter-process services; null writes to stderr. Read
// at every call site without a lock, hence relaxed atomic.
extern DPTRC_HDL_VAR ipc_tf;

// Error, warning and system-error lines at level 1, located in the module
// of their source as the kernel's trace readers know it ("semux0_mt", not
// the file name): each source file names its module as kIpcModule.
#define IPC_TRCERR(hdl, ...) DPTRCERR_IN(kIpcModule, hdl, __VA_ARGS__)
#define IPC_TRCWARN(hdl, ...) DPTRCWARN_IN(kIpcModule, hdl, __VA_ARGS__)
#define IPC_SYSERR(hdl, ...) DPSYSERR_IN(kIpcModule, hdl, __VA_ARGS__)

// OS keys wrap like 32-bit two's complement: their bottoms come from
// settings and may lie anywhere.
inline int IpcIWrapKey(long long v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// An OS key as the listings show it, "%010d" in a room of 11 (ten
// characters and the NUL). A key below -999999999 needs eleven: it is shown
// as its unsigned 32-bit value, the same key, instead of cut to another.
void IpcIKeyText(ZOR_UC *text, int os_key);
