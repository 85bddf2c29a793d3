// Internals of the socket interface shared by its files: the trace idiom and
// the socket-information record of descriptor passing. Not for callers
// outside krn/si (the select sets beside it may use it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/dptrc/dptrc.h"
#include "krn/si/si.h"

/* ------------------------------------------------------------------ trace */
// The layer writes to the library trace file tf through the trace macros of
// dptrc.h (level test without the lock, then one entry under it). Formats
// are printf formats of system characters; texts from outside go in as "%s"
// arguments.
// Ordinary line when the level is at least `level`.
#define SI_TRC(level, ...) DPTRC((level), tf, __VA_ARGS__)
// Error line at the call site when the level is at least `level`.
#define SI_TRC_ERR(level, ...) DPTRC_LOC_IF(ct_level >= (level), DpTrcErr, tf, __VA_ARGS__)

/* ------------------------------------------------ socket-information record */
// The data part of a passed socket: 4 zero bytes, record length (16-bit
// big-endian, 15), version 0, family and type (32-bit big-endian each).
constexpr unsigned SI_SOCKINFO_LEN = 15;
constexpr unsigned SI_SOCKINFO_OFF_LEN = 4;
constexpr unsigned SI_SOCKINFO_OFF_VERSION = 6;
constexpr unsigned SI_SOCKINFO_OFF_FAMILY = 7;
constexpr unsigned SI_SOCKINFO_OFF_TYPE = 11;
static_assert(SI_SOCKINFO_OFF_TYPE + 4 == SI_SOCKINFO_LEN);

// The fields a receiver reads; the leading zero bytes are not examined.
struct SI_SOCKINFO {
  uint16_t recLen;  // announced record length; above 15: recLen-15 bytes follow
  uint8_t version;  // 0 from this sender
  int32_t family;   // family of the passed socket
  int32_t type;     // type of the passed socket
};

// Writes the 15-byte record for (family, type) into out.
void SiIPackSockInfo(int family, int type, ZOR_RAW out[SI_SOCKINFO_LEN]);
// Reads the fields of a 15-byte record.
SI_SOCKINFO SiIUnpackSockInfo(const ZOR_RAW in[SI_SOCKINFO_LEN]);
// Bytes that follow the record on the stream (0 for a length of 15 or less).
unsigned SiISockInfoTail(const SI_SOCKINFO &info);
