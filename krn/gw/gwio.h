// The gateway I/O layer: the table of five replaceable I/O functions
// through which connection set-up, the connect handshake and every
// conversation's gateway messages reach the network (so that a host program
// can put its own transport in place of NI), and the traced NI wrappers
// beneath it, which log every call to a host-supplied callback and count
// into a host's statistics record.
//
// The one replaceable-I/O seam. Every read, write and close of a gateway
// connection passes through this table, with the conversation slot of its
// caller (-1 for none):
//   - the connect handshake (gwconn.cpp, gwshot.cpp) calls GwIo* directly;
//   - a conversation calls its entry's read_fn, write_fn and close_fn
//     (CONV_PROTO, krn/cpic/cpictab.h), whose defaults STINiRead,
//     STINiWrite and STINiCloseHandle trace the call at the entry's level
//     and then call GwIoRead, GwIoWrite and GwIoClose with the entry's slot.
// So there are two places to substitute, by reach: GwSetFptr replaces a
// function for the whole process (a host transport; the slot tells the
// conversations apart), and setting an entry's read_fn/write_fn/close_fn
// replaces it for that one conversation (the tests and fuzz targets script
// one conversation's gateway this way, above the entry's own trace lines).
//
// The wrappers return NI's code unchanged (NI recorded the error
// information); logging and counting never change a result. Log lines
// show route passwords masked (gwroute.h).
//
// Thread safety: the table and the settings are process-wide atomics, set
// once before connections are made and read without a lock. Counting into
// the statistics record is the host's record and not atomic.
#pragma once

#include <cstdint>

#include "krn/ni/ni.h"
#include "krn/ni/nisel.h"
#include "zortypes.h"

/* ---------------------------------------------------------- the I/O table */

// Every function gets, as its last argument, the conversation slot of its
// caller; the defaults ignore it. Codes are NI codes.
typedef int (*GW_CONNECT_FUNC)(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl,
                               int proto, int slot);
typedef int (*GW_BUF_CONNECT_FUNC)(const ZOR_UC *host, const ZOR_UC *service, int timeout,
                                   NI_HDL *hdl, int proto);
typedef int (*GW_WRITE_FUNC)(NI_HDL hdl, const void *buffer, int length, int timeout,
                             unsigned *written, int slot);
typedef int (*GW_READ_FUNC)(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received,
                            int slot);
typedef int (*GW_CLOSE_FUNC)(NI_HDL hdl, int slot);

// Replaces each entry whose function and name are both given (the name is
// kept by pointer: a constant text); traces "GwSetFptr: old -> new (%p)".
void GwSetFptr(GW_CONNECT_FUNC connect, const ZOR_UC *connectName, GW_BUF_CONNECT_FUNC bufConnect,
               const ZOR_UC *bufConnectName, GW_WRITE_FUNC write, const ZOR_UC *writeName,
               GW_READ_FUNC read, const ZOR_UC *readName, GW_CLOSE_FUNC close,
               const ZOR_UC *closeName);

// The defaults: each drops the slot and calls its wrapper.
int GwIntConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto,
                 int slot);
int GwIntBufConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto);
[[nodiscard]] int GwIntWrite(NI_HDL hdl, const void *buffer, int length, int timeout,
                             unsigned *written, int slot);
int GwIntRead(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received, int slot);
[[nodiscard]] int GwIntClose(NI_HDL hdl, int slot);

// Calls through the table, and the entries' names for traces.
int GwIoConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto,
                int slot);
int GwIoBufConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto);
[[nodiscard]] int GwIoWrite(NI_HDL hdl, const void *buffer, int length, int timeout,
                            unsigned *written, int slot);
int GwIoRead(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received, int slot);
[[nodiscard]] int GwIoClose(NI_HDL hdl, int slot);
const ZOR_UC *GwIoConnectName();
const ZOR_UC *GwIoBufConnectName();
const ZOR_UC *GwIoWriteName();
const ZOR_UC *GwIoReadName();
const ZOR_UC *GwIoCloseName();
// True while the connect entry is the default (NI-specific steps apply:
// the handle's local address, the older handshake, NI codes recorded).
bool GwIoDefaultConnect();
// Microseconds from the statistics clock's reading start to end, across
// the clock's wrap after max_pfclock_val.
uint32_t GwIoElapsed(uint32_t start, uint32_t end);

/* ------------------------------------------------- settings of the wrappers */

// Log callback: called with level 1, a format and its arguments; the
// wrappers pass "%s" and their finished line.
typedef void (*GW_LOG_FUNC)(int level, const ZOR_UC *format, ...);
// The wrappers log only with a callback set and bit GW_LOG_NI in the mask.
inline constexpr int GW_LOG_NI = 0x2;
void GwLogDefCallback(GW_LOG_FUNC callback, int mask);
// Addresses become host names by name resolution (on) or numeric text (off, at load).
void GwNiSetResolvePhysAddr(int on);
// NI parameter NIP_DNS_TIME_FUNC set to the statistics clock; traced. NI code.
int GwNiSetResolveTimeoutFunc();
// NI parameter NIP_DNS_TRC_LIMIT set to limit; traced. NI code.
int GwNiSetResolveTimeout(int limit);

/* -------------------------------------------------- the statistics record */

// A count as (millions, remainder below 1000000).
struct GW_STAT_COUNT {
  uint32_t mill;
  uint32_t rest;
};
// Statistics of one direction of I/O.
struct GW_STAT_IO {
  GW_STAT_COUNT calls;
  GW_STAT_COUNT timeouts;
  GW_STAT_COUNT bytes;
  uint32_t sec;       // total time: seconds
  uint32_t usec;      // and microseconds below 1000000
  uint32_t min_usec;  // shortest call; 0 none yet
  uint32_t max_usec;  // longest call
};
// The part of a host program's gateway statistics that the wrappers touch.
struct GW_STAT {
  unsigned char active;  // counting on when non-zero
  uint32_t host_to_addr_failed;
  uint32_t addr_to_host_failed;
  uint32_t serv_to_no_failed;
  uint32_t no_to_serv_failed;
  GW_STAT_IO read;
  GW_STAT_IO write;
  uint32_t io_failed;  // failed I/O calls
};
// Installs (or with null removes) the host's record; null at load.
void GwSetStat(GW_STAT *stat);

/* ------------------------------------------------------- the NI wrappers */

int GwConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto);
int GwBufConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto);
int GwListen(const ZOR_UC *service, NI_HDL *hdl);
int GwAccept(NI_HDL hdl, int timeout, NI_HDL *newHdl, NI_NODEADDR *peerAddr);
int GwRead(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received);
[[nodiscard]] int GwWrite(NI_HDL hdl, const void *buffer, int length, int timeout,
                          unsigned *written);
[[nodiscard]] int GwClose(NI_HDL hdl);
// NIEINVAL for a null host or address; NIEHOST_UNKNOWN for a host that
// begins "%%" or is a route, both recorded before any look-up.
int GwHostToAddr(const ZOR_UC *host, NI_NODEADDR *addr);
int GwServToNo(const ZOR_UC *service, uint16_t *port);
// Return buffer (its content after a failure is what NI left there).
ZOR_UC *GwNoToServ(uint16_t port, ZOR_UC *buffer, int size);
ZOR_UC *GwAddrToHost(const NI_NODEADDR *addr, ZOR_UC *buffer, int size);
// Returns buffer, or null on failure.
ZOR_UC *GwAddrToHostCanon(const NI_NODEADDR *addr, ZOR_UC *buffer, int size);
// As GwAddrToHost without a log line; buffer becomes "???" on failure.
ZOR_UC *GwAddrToHost2(const NI_NODEADDR *addr, ZOR_UC *buffer, int size);

// NiSelSet/NiSelClear, traced "R", "W", "C" for the bits 0x1, 0x2, 0x4.
int GwSelSet(NISEL_IMPL *selset, NI_HDL hdl, unsigned char flags, const void *context);
int GwSelClear(NISEL_IMPL *selset, NI_HDL hdl, unsigned char flags);

// NiHdlGetName; for a local stream socket (port 0, name beginning
// "/tmp/.zorstream") the port is the number behind that prefix.
int GwHdlGetName(NI_HDL hdl, NI_NODEADDR *addr, uint16_t *port);

// NiDgHdlRecvFrom without the sender; logged unless NIETIMEOUT, counted
// as a read.
int GwNiDgHdlRecvFrom(NI_HDL hdl, void *buffer, int size, unsigned *received);
