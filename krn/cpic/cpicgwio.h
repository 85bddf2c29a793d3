// Input and output of a conversation on its gateway connection: one request
// out (header and data in one write), one response in (with the gateway
// pings, NI pings, time-outs, partial messages, version check, error
// information and cancel requests that can arrive instead of it), a
// header-only request, the thread's error information sent to the gateway,
// and the drain of what is left on a connection before it ends.
//
// Everything here runs on the thread that owns the entry and takes no lock.
#pragma once

#include <cstdint>
#include <ctime>

#include "krn/cpic/cpictab.h"
#include "krn/gw/gwhdr.h"
#include "zortypes.h"

// The clock the time-out bookkeeping reads (whole seconds of the steady
// clock, no calendar time). Tests install their own; null restores the
// steady clock. Set it before conversations run.
typedef time_t (*CPIC_IO_CLOCK)();
void CpicIoSetClock(CPIC_IO_CLOCK clock);
time_t CpicIoNow();

// One deadline over the reads of an exchange, counted from its start. The
// exchanges while a conversation is set up (the set-up's handshake and
// answer, an allocation's answer, a registration count) take the connect
// time-out, so that a gateway that answers the handshake and then goes
// silent holds the caller no longer than that; a receive takes its own
// time-out for the reads of the rest of an answer after the answer's
// header. Read on the owner's thread only.
class CpicDeadline {
 public:
  // timeoutMs: the exchange's time-out; ZOR_CMBLOCK (-1) sets no limit.
  explicit CpicDeadline(int timeoutMs);
  // Milliseconds left: -1 without a limit, 0 when passed.
  int Left() const;
  // The wait of one read of the exchange whose caller set the time-out own
  // (-1: none): the shorter of own and what is left. *bySetUp tells whether
  // the deadline is the bound, so that a time-out ends the exchange.
  int Wait(int own, bool *bySetUp) const;

 private:
  int timeoutMs_;
  long long endMs_;
};

// Records that the exchange of an entry to lu and tp ran past the connect
// time-out of timeoutMs (C_TIMEOUT) and returns CM_PRODUCT_SPECIFIC_ERROR,
// the error of a failed set-up.
int STISetUpTimedOut(const ZOR_UC *lu, const ZOR_UC *tp, int timeoutMs);

// The caller's hook around socket waits (ZOR_CPIC_SET_SOCK_WAITER), given
// the socket of handle: mode 3 before a read, 4 before a write.
void STISockWait(NI_HDL handle, int timeout, int mode);

// Results of STIAsRcvFromGw.
inline constexpr int CPIC_RCV_OK = 0;
inline constexpr int CPIC_RCV_ERROR = -1;
inline constexpr int CPIC_RCV_VERSION = -2;
inline constexpr int CPIC_RCV_TIMEOUT = -3;

// The most messages and seconds STIReadPendingData drains.
inline constexpr int CPIC_PENDING_MAX_MSGS = 1000;
inline constexpr int CPIC_PENDING_MAX_SECS = 2;

// Dumps a message of length bytes as it crossed the gateway connection
// (request true: sent, else received): its first headerLength bytes under
// "... (appc header)" when the entry's level is 2 or more, and at level 3 at
// most cpic_trace_len bytes of its data under "... (user data)", as text of
// the CPI-C protocol's code page when that is the entry's protocol.
// Passwords show masked.
void STIDumpMessage(const CONV_PROTO *entry, bool request, const ZOR_RAW *message, int length,
                    int headerLength);

// One request's header as its sender describes it: every field that
// differs from request to request. The sender fills it in one statement
// (designated initialisers, the rest at their defaults) and STIBuildReqHdr
// writes the whole header from it, so a message's header reads in one
// place. A request's own texts in the request-specific part (a setter's
// name, the set-up's destination, LU and TP) and the blocks behind the
// header are written by the sender next to it.
struct CPIC_REQ {
  unsigned request = F_NO_REQUEST;  // request code (F_*)
  int protocol = -1;                // protocol byte; -1: the entry's gw_protocol
  const char *conv_id = nullptr;    // 8-byte conversation id; null: the entry's gw_conv_id
  int trace = -1;                   // trace byte; -1: the library's trace level
  int64_t dt_counter = -1;          // DT counter; -1: the entry's
  unsigned comm_idx = 0xFFFF;       // CommIdx (a set-up gives its slot)
  unsigned info = 0;                // Info, Info2, Info3 and the vector
  unsigned info2 = 0;
  unsigned info3 = 0;
  unsigned vector = 0;
  unsigned params_len = 0;  // length of the zor_params block behind the header
  uint32_t length = 0;      // the length field (send, requested length, a setter's number)
  uint32_t appc_rc = 0;     // codes of a request that reports an error
  uint32_t zor_rc = 0;
  unsigned err_info_len = 0;  // length of the error information behind the header
};

// The flag bits when on, else 0: a conditional flag inside a CPIC_REQ.
constexpr unsigned CpicBits(bool on, unsigned bits) { return on ? bits : 0u; }

// Writes a request header (APPC_HDR_LEN bytes): version 6, mode 0, UID
// 0xFFFF and the entry's connection index, with the fields of req; every
// other byte 0.
void STIBuildReqHdr(const CONV_PROTO *entry, ZOR_RAW *header, const CPIC_REQ &req);
// Turns a header built before into req's request: writes the request code,
// the conversation id when req gives one, Info, Info2, the vector, the
// block length and the length field; every other byte stays (SNC's first
// handshake request keeps the set-up header's protocol, trace, indexes and
// texts).
void STIRetypeReqHdr(ZOR_RAW *header, const CPIC_REQ &req);
// The same with request, protocol and conversation id only.
void STIBuildReqHdr(const CONV_PROTO *entry, ZOR_RAW *header, unsigned char request,
                    unsigned char protocol, const char *convId);

// Writes one request: header (built as version 6 at header, with at least
// APPC_HDR_MAX_LEN - APPC_HDR_LEN bytes of room in front of it) and the
// data behind it, totalLength bytes in all, in one write. A version other
// than 6 converts the header in place first. params is only traced.
// 0; CM_PRODUCT_SPECIFIC_ERROR without a write handle (GW_DISCONNECTED) or
// when the write fails (the NI error recorded; a broken connection sets
// write_hdl to -1).
int STIAsSendToGw(CONV_PROTO *entry, ZOR_RAW *header, const ZOR_RAW *params, int version,
                  int headerLength, int totalLength);

// Reads one response into header (room for max(hdr_len, APPC_HDR_LEN) +
// capacity bytes; the data space lies behind the header) and, when data is
// given and is not that space, moves the user data (at most capacity bytes)
// there. *size receives the message's bytes with the header, *appcRc the
// header's AppcRc; *pings (when given) the pings skipped. timeout in ms, -1
// blocks. An entry without a header length yet takes its version's.
// CPIC_RCV_OK: a response (AppcRc 10002 sets cancel_req; another AppcRc
// than 0, 18 and 10002 records C_RETURN_CODES; error information behind the
// header replaces the thread's and leaves the data untouched).
// CPIC_RCV_ERROR: no read handle (GW_DISCONNECTED), a read failure (NI
// error), a time-out without time-out (C_TIMEOUT_BLOCK), fewer bytes than a
// header (READ_FROM_GW_FAILED), or a message longer than the room
// (INVALID_LEN; the rest of it is read and dropped); also the time-out
// running out while the rest of an answer is read after its header (the
// NI error NIETIMEOUT): the stream is then out of step, so the caller ends
// the conversation as after any other failed read.
// CPIC_RCV_VERSION: the header's version is not the entry's
// (WRONG_APPCHDR_VERSION).
// CPIC_RCV_TIMEOUT: the time-out ran out (the bytes so far stay in header;
// call again with the same buffer) or, for an entry in the select set, a
// ping arrived.
int STIAsRcvFromGw(CONV_PROTO *entry, ZOR_RAW *header, ZOR_RAW *data, int capacity, int *size,
                   int timeout, int *pings, int *appcRc);

// A header-only request with the gateway id and the entry's protocol.
// 0 or CM_PRODUCT_SPECIFIC_ERROR as STIAsSendToGw.
int STISendToGw(unsigned char request, CONV_PROTO *entry);

// Sends a header (request, ZorRc, AppcRc, the conversation id, protocol 3)
// in version, followed by the calling thread's error information in network
// form when it has one (Info WITH_ERR_INFO), its location naming this host.
// The thread's information is kept (location "CPIC (TCP/IP)"). CM_OK
// whatever the send gave; CM_RESOURCE_FAILURE_NO_RETRY without a send
// buffer (C_NO_MEM).
int STISendErrInfo(CONV_PROTO *entry, const char *convId, int version, unsigned char request,
                   int zorRc, int appcRc);

// The entry's send buffer, allocated on first need; null without memory
// (C_NO_MEM recorded).
ZOR_RAW *STIGetSendBuf(CONV_PROTO *entry);
// Gives the send buffer back while the conversation holds nothing in it
// for a later call (no buffered data, no SNC data still handed out, no
// message read in part, no call to be repeated after a time-out, no listen
// waiting for its answer): an idle conversation keeps little more than its
// entry and handle, and its next call takes a buffer again. Only the call
// that has the conversation to itself may give it back.
void STIGiveBackSendBuf(CONV_PROTO *entry);
// Whether STIGiveBackSendBuf would give the buffer back now.
bool STISendBufIdle(const CONV_PROTO *entry);
// Where a caller may put the data of its next send: the data area of the
// entry's send buffer while that holds nothing (no held block, no SNC
// data, no call to be repeated), so that the verbs send from there without
// another copy. Null otherwise (or without memory): the caller passes its
// own buffer.
ZOR_RAW *STISendArea(CONV_PROTO *entry);
// Where the data of the next receive land in the entry's send buffer when
// the answer is read there whole (no SNC, no message read in part, no call
// to be repeated); a caller that passes it as its buffer takes the data from
// there without another copy. Null otherwise.
ZOR_RAW *STIReceiveArea(CONV_PROTO *entry);
// Frees a conversation's send buffer as its entry is freed; one that a
// receive on this thread takes its data from (CpicReceiveArea) stays until
// that receive has taken them.
void STIFreeSendBuf(ZOR_RAW *buf);
// A receive's data taken from where they land in the conversation's send
// buffer (STIReceiveArea) for the life of this object: Data() is where, or
// null (the caller receives into its own buffer). Should the receive free
// the conversation (an answer that ends it may carry data), the buffer
// outlives the entry until this object ends.
class CpicReceiveArea {
 public:
  explicit CpicReceiveArea(CONV_PROTO *entry);
  ~CpicReceiveArea();
  CpicReceiveArea(const CpicReceiveArea &) = delete;
  CpicReceiveArea &operator=(const CpicReceiveArea &) = delete;
  ZOR_RAW *Data() const { return data_; }

 private:
  ZOR_RAW *data_ = nullptr;
};

// Reads what the gateway still sends, each read waiting 10 ms, for at most
// CPIC_PENDING_MAX_SECS seconds and CPIC_PENDING_MAX_MSGS messages. A
// response header with ZorRc C_MANUAL_CANCELD gives CM_DEALLOCATED_ABEND,
// one with GW_SHUTDOWN CM_DEALLOCATED_NORMAL (both recorded); else CM_OK.
int STIReadPendingData(CONV_PROTO *entry);
