// The conversation verbs: send with its buffering and synchronisation,
// synchronise, the combined send and receive in one request, receive with
// its time-outs and held SNC data, the listen of a registered server's
// conversation, allocate, flush and deallocate.
//
// Every verb returns its CPI-C return code and also stores it through its
// last pointer (rc) when that is not null. A conversation is used by one
// thread at a time; the verbs take no lock of their own. A verb that runs
// out of time returns CM_ZOR_TIMEOUT_RETRY and is the conversation's
// interrupted call (interrupted_func, call_interrupted counting the
// time-outs): repeating it sends nothing again and goes on reading.
//
// Lengths from the gateway are never trusted: the received length handed
// out is the number of bytes that lie in the caller's buffer, and an answer
// claiming more is a protocol error that releases the conversation.
#pragma once

#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpictab.h"
#include "zortypes.h"

// The most user data of one send or receive.
inline constexpr int CPIC_MAX_DATA = 32000;
// Offset of the request header and of the data in a send buffer.
inline constexpr int CPIC_SEND_HDR_OFF = 80;
inline constexpr int CPIC_SEND_DATA_OFF = 160;

// Flags of the combined send (STISEND, ZOR_CMVSEND).
inline constexpr int CPIC_VSEND_FLUSH = 0x02;     // Vector F_V_FLUSH without a receive
inline constexpr int CPIC_VSEND_ACCEPTED = 0x04;  // accepted, no effect
inline constexpr int CPIC_VSEND_RECEIVE = 0x08;   // ask for and read the partner's answer
inline constexpr int CPIC_VSEND_LISTEN = 0x10;    // return right after sending
inline constexpr int CPIC_VSEND_ALL = 0x1E;

// Sends *sendLength (0..CPIC_MAX_DATA) bytes of buffer. With buffering the
// first send after a receive is held; the next send writes it first and
// switches buffering off until the next receive. Sends 1 to 5 go out
// without an answer, the sixth waits for it. *rts receives 0; after a send
// of held data *sendLength is the caller's length again. CM_OK;
// CM_PARAMETER_ERROR (null arguments, length out of range, unknown id);
// CM_PROGRAM_STATE_CHECK (cancel request pending, a receive or listen
// under way, unread SNC data held); CM_RESOURCE_FAILURE_NO_RETRY (no send
// buffer); CM_PRODUCT_SPECIFIC_ERROR (write or read failed: released);
// CM_ZOR_TIMEOUT_RETRY; the answer's code (17, 18, 26, 27 release).
int STSEND(const char *id, const ZOR_RAW *buffer, int *sendLength, int *rts, int *rc);
// As STSEND; a dtCounter of 0 or more first becomes the conversation's DT
// counter.
int STSEND2(const char *id, const ZOR_RAW *buffer, int *sendLength, int *rts, int dtCounter,
            int *rc);
// The core of both; fn names the caller in traces; a negative dtCounter
// leaves the counter.
int STIntSend(const char *id, const ZOR_RAW *buffer, int *sendLength, int *rts, int dtCounter,
              const ZOR_UC *fn, int *rc);
// Sends ZOR_SYNC and waits for the answer (the conversation's time-out).
// Codes as STSEND.
int STSYNC(const char *id, int *rc);

// Sends *sendLength bytes of data as one ZOR_SEND (synchronous) or
// AZOR_SEND request whose trailer, with CPIC_VSEND_RECEIVE, asks for
// *requestedLength bytes of answer, read into receiveBuffer. interruptCode
// is the function a time-out leaves interrupted. The received outputs are
// set only when an answer is read (each may be null without
// CPIC_VSEND_RECEIVE). Codes as STSEND and STRCV; flags outside
// CPIC_VSEND_ALL CM_PARAMETER_ERROR.
int STISEND(const char *id, const ZOR_RAW *data, ZOR_RAW *receiveBuffer, int *sendLength,
            int *requestedLength, int *dataReceived, int *receivedLength, int *statusReceived,
            int *rts, int *rc, int interruptCode, int flags);
// STISEND with buffer as data and receive buffer, interrupting CMSEND.
int ZOR_CMVSEND(const char *id, ZOR_RAW *buffer, int *sendLength, int *requestedLength,
                int *dataReceived, int *receivedLength, int *statusReceived, int *rts, int *rc,
                int flags);

// Receives at most *requestedLength (0..CPIC_MAX_DATA) bytes into buffer:
// held send data travel with the receive request, held SNC data are handed
// out without a request. The outputs are 0 until an answer is read.
// CM_OK; CM_DEALLOCATED_NORMAL (data delivered, conversation released);
// CM_ZOR_TIMEOUT_RETRY (repeat the call); CM_ZOR_PING_RECEIVED (a ping
// while waiting in the server select set: the handle is back in the set);
// CM_CANCEL_REQUEST; CM_PARAMETER_ERROR; CM_RESOURCE_FAILURE_NO_RETRY;
// CM_PRODUCT_SPECIFIC_ERROR (write, read or protocol failure: released);
// the answer's code (17, 26, 27 release).
int STRCV(const char *id, ZOR_RAW *buffer, int *requestedLength, int *dataReceived,
          int *receivedLength, int *statusReceived, int *rts, int *rc);
// As STRCV; with pendingOnly no request is sent, only what is under way is
// read (a time-out then leaves no interrupted call).
int STRCV2(const char *id, ZOR_RAW *buffer, int *requestedLength, int *dataReceived,
           int *receivedLength, int *statusReceived, int *rts, int pendingOnly, int *rc);
int STIRCV(const char *id, ZOR_RAW *buffer, int *requestedLength, int *dataReceived,
           int *receivedLength, int *statusReceived, int *rts, int pendingOnly, int *rc);
// Sends the receive request of a registered server's conversation (with
// held data, in one ZOR_SEND) and puts its handle in the server select
// set; the following STRCV reads the answer. requestedLength null asks for
// CPIC_MAX_DATA. CM_OK; CM_UNSUCCESSFUL without the select set; the code
// of a failed request; CM_PARAMETER_ERROR.
int ZOR_CMLISTEN3(const char *id, int *requestedLength, int *rc);

// Allocates the conversation with its partner and waits for the answer
// (the conversation's time-out). CM_OK; CM_ZOR_TIMEOUT_RETRY; the answer's
// code (any non-zero code releases); CM_PRODUCT_SPECIFIC_ERROR (released).
int STALLC(const char *id, int *rc);
// Writes held data and a FLUSH request. CM_OK; the send's code;
// CM_PRODUCT_SPECIFIC_ERROR (released).
int STFLUS(const char *id, int *rc);
// Writes held data and a DEALLOCATE request, then releases the
// conversation. CM_OK also for an unknown id; CM_PRODUCT_SPECIFIC_ERROR
// when the request could not be written; the release's code; the code of a
// failed send of held data (the conversation stays).
int STDEAL(const char *id, int *rc);

// ---------------------------------------------------------------------------
// Shared by the verbs
// ---------------------------------------------------------------------------

// The verb prologue: error information cleared, a null id or one not in
// the table refused (CM_PARAMETER_ERROR), the state check run for
// function. The entry, or null with *result set.
CONV_PROTO *STIVerbEntry(const char *id, int function, const ZOR_UC *fn, int *result);
// Records C_ILLEGAL_PARAMETER2 for fn's parameter (value "<NULL>" for
// null) and returns CM_PARAMETER_ERROR.
int STIVerbParamError(const ZOR_UC *fn, const ZOR_UC *parameter, const ZOR_UC *value);
int STIVerbLengthError(const ZOR_UC *fn, const ZOR_UC *parameter, long value);
// Records C_STATE_CHECK ("called function fn in state why") and returns
// CM_PROGRAM_STATE_CHECK.
int STIVerbStateError(const char *id, const ZOR_UC *fn, const ZOR_UC *why);
// The entry's send buffer with the header of req (STIBuildReqHdr) at
// CPIC_SEND_HDR_OFF; null (C_NO_MEM recorded) without memory.
ZOR_RAW *STIVerbHeader(CONV_PROTO *entry, const CPIC_REQ &req);
// Writes the header at CPIC_SEND_HDR_OFF and the bytes behind it (total
// in all) in the gateway's header version. CM_OK, or
// CM_PRODUCT_SPECIFIC_ERROR with the conversation released.
int STIVerbWrite(CONV_PROTO *entry, int total);
// The receive time-out of the entry: its own, else the process's.
int STIVerbTimeout(const CONV_PROTO *entry);
// Whether an answer that another call asked for is still to come on the
// conversation, so that a call of function reading an answer now would take
// it for its own: a receive (or any call but function) that timed out after
// its request went out, or a listen whose receive request waits in the
// server select set. The synchronisation a send continues is the send's.
bool STIVerbAnswerOwed(const CONV_PROTO *entry, int function);
// Writes the block a send holds (state CPIC_BUFFER_DATA) as a data request
// by the counter rule; the state becomes CPIC_BUFFER_EMPTY. CM_OK or the
// send's code.
int STIVerbSendHeld(CONV_PROTO *entry, const char *id);
// Refuses fn while such an answer is owed: records C_STATE_CHECK ("called
// function fn in state interrupted=CMRCV", or "state=BUFFER_LISTEN") and
// returns CM_PROGRAM_STATE_CHECK; nothing is sent or read.
int STIVerbAnswerOwedError(const CONV_PROTO *entry, const char *id, const ZOR_UC *fn);
// Where a verb reads an answer that carries no data for its caller: the
// header area of the send buffer (CPIC_SEND_HDR_OFF), or, while a send's
// block or unwrapped SNC data are held in the data area, behind them, so
// that they stay as they are. *capacity: the data room behind the header.
// The area is the same for a verb's repetition after a time-out, as the
// held bytes cannot change in between (the state check refuses the verbs
// that would change them). Null without a send buffer (C_NO_MEM recorded).
ZOR_RAW *STIVerbAnswerArea(CONV_PROTO *entry, int *capacity);
// After an answer was read into area: its header also at CPIC_SEND_HDR_OFF,
// where STIVerbAnswered and the verbs read it.
void STIVerbAnswerHeader(CONV_PROTO *entry, const ZOR_RAW *area);
// Whether an answer's code ends the conversation (17, 18, 26, 27).
bool STIVerbReleases(int code);
// The entry still holds the conversation id (not released meanwhile).
bool STIVerbAlive(const CONV_PROTO *entry, const char *id);
// Whether STSYNC's code ends the verb that called it as it stands (10001,
// 10002): STSYNC has traced that end itself.
bool STIVerbSyncEnds(int code);
// A verb's read of its answer timed out: function becomes the interrupted
// call (CpicStateInterrupt), which the caller repeats. CM_ZOR_TIMEOUT_RETRY.
int STIVerbTimedOut(CONV_PROTO *entry, const ZOR_UC *fn, int function);
// An answer arrived (it lies at the header offset of the send buffer): no
// call is interrupted any more, the send counter starts again and an entry
// without a connection index takes the answer's.
void STIVerbAnswered(CONV_PROTO *entry, const ZOR_UC *fn);

// The indicators of a receive.
struct CPIC_RCV_OUT {
  int data_received;
  int received_length;
  int status_received;
  int rts;
};
// How STIVerbReceive reads.
struct CPIC_RCV_ASK {
  ZOR_RAW *target;     // the caller's buffer
  int requested;       // what the caller can take (0..CPIC_MAX_DATA)
  int ask;             // what the request asked for (the SNC block with SNC)
  int interrupt_code;  // function a time-out leaves interrupted
  bool pings;          // a keep-alive ping in the select set ends the read (CM_ZOR_PING_RECEIVED)
  bool pending_only;   // a time-out leaves no interrupted call
  bool combined =
      false;  // the answer to a combined send (its own poll line and trace before unwrapping)
  int listen_ask = 0;  // without SNC: a listen's length; the answer is read whole and held
};
// The receive half of STIRCV and STISEND: hands out held SNC data, or reads
// the answer (time-out exit, protocol checks, SNC unwrapping), fills out,
// traces and dumps, and releases the conversation for 17, 18, 26 and 27.
int STIVerbReceive(CONV_PROTO *entry, const char *id, const ZOR_UC *fn, const CPIC_RCV_ASK &ask,
                   CPIC_RCV_OUT *out);
// Traces "data" as user data sent or received (level 3: at most
// cpic_trace_len bytes; EBCDIC text for the CPI-C protocol), unless the raw
// trace shows whole messages.
void STIVerbDump(const CONV_PROTO *entry, const ZOR_UC *title, const ZOR_RAW *data, int length);
// Protects length bytes with the conversation's SNC session into the data
// area of the send buffer, leaving room for room bytes behind them. CM_OK
// with *outLength; else the code with the gateway told and the
// conversation released.
int STIVerbSncOut(CONV_PROTO *entry, const char *id, const ZOR_UC *fn, const ZOR_RAW *data,
                  int length, int room, int *outLength);

#define CPIC_VTRC(entry, ...) \
  DPTRC_IF((entry)->trace_level >= DPTRC_FLOW, (entry)->trace_file, __VA_ARGS__)
