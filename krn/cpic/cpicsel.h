// Registered server programs waiting on one process-wide NI select set: the
// set and its wake-up channel, the requests other threads send to the
// waiting thread (add, clear, close a registration's handle), the wait
// itself with its NI pings to waiting registrations, the handle with input
// handed out next, and the end of a registration or of its readiness to
// accept.
//
// Only the thread in ZOR_CMLISTEN and ZOR_CMGETNEXTHDL changes the set.
// Every other thread notes its request in the entry (sel_status,
// last_sel_req) and sends a wake-up message, both under conv_proto_cs;
// requests whose message got lost are carried out by a later listen.
#pragma once

#include <ctime>

#include "krn/cpic/cpictab.h"
#include "krn/ni/nisel.h"
#include "zortypes.h"

// Select-set requests (sel_status and the wake-up message's command).
inline constexpr int CPIC_SEL_NONE = 0;
inline constexpr int CPIC_SEL_ADD = 1;
inline constexpr int CPIC_SEL_CLEAR = 2;
inline constexpr int CPIC_SEL_CLOSE = 3;
// The entry's answer lies in memory already: the set reports its handle
// once, before any handle with input, without the handle joining the set.
inline constexpr int CPIC_SEL_READY = 4;

// A wake-up message: 32 bytes in the process's own byte order (only threads
// of this process exchange it). Offsets of its fields.
inline constexpr int CPIC_WAKEUP_MSG_LEN = 32;
inline constexpr int CPIC_WAKEUP_OFF_HDL = 0;      // int: the NI handle
inline constexpr int CPIC_WAKEUP_OFF_MODE = 4;     // byte: NI_READ, 255 (all) or 0
inline constexpr int CPIC_WAKEUP_OFF_COMMAND = 8;  // int: CPIC_SEL_*
inline constexpr int CPIC_WAKEUP_OFF_VALUE = 16;   // pointer: the user value
inline constexpr int CPIC_WAKEUP_OFF_SLOT = 24;    // int: the entry's slot

// The mode of a clear that removes every mode.
inline constexpr unsigned char CPIC_SEL_ALL_MODES = 255;

// NI handles from here on have no pseudo conversation id.
inline constexpr NI_HDL CPIC_PSEUDO_HDL_LIMIT = 10000000;

// The pseudo conversation id of a registration: 'N' (niHandle) or 'H', the
// NI handle in decimal, blanks to 8 bytes (a negative handle's id, cut to 8
// bytes, names no registration). false for a handle of
// CPIC_PSEUDO_HDL_LIMIT or more.
bool STIPseudoConvId(NI_HDL handle, bool niHandle, char id[CPIC_CONV_ID_LEN]);

// True when the 8 bytes have the form of a pseudo conversation id ('N' or
// 'H', decimal digits, blanks to the end): a conversation never takes such
// an id as its own, so that no registration's id can meet one.
[[nodiscard]] bool STIIsPseudoConvId(const char id[CPIC_CONV_ID_LEN]);

// Sets up the select set (cpic_max_conv handles), the wake-up server and
// its client, with the server's handle in the set; runs the lazy set-up
// first when the layer is not set up. Once per process; later calls give
// CM_OK. CM_OK; CM_PRODUCT_SPECIFIC_ERROR (C_CS_ERROR);
// CM_RESOURCE_FAILURE_NO_RETRY when the set or the channel cannot be made
// (NI error recorded; what was made is undone); the lazy set-up's code. Also stored in *rc when
// given.
int STIInitSelSet(int *rc);

// The select set is set up.
bool STISelSetReady();
// The wake-up server's handle in the set, -1 before the set-up.
NI_HDL STIWakeupServerHandle();

// Requests the waiting thread to add handle (mode, the user value kept in
// the entry's sel_data) to the set: the entry notes the request and gets
// in_selset. The NI code of the message's send.
int STISelSet(CONV_PROTO *entry, NI_HDL handle, unsigned char mode, void *value);

// Requests the waiting thread to report handle (with the user value, kept
// in the entry's sel_data) as ready by the next ZOR_CMGETNEXTHDL, for a
// conversation whose answer is held in memory. The NI code of the send.
int STISelReady(CONV_PROTO *entry, NI_HDL handle, void *value);
// Requests the waiting thread to take handle out of the set (every mode);
// fn names the asking call in the trace. The NI code of the message's send.
int STISelClearReq(CONV_PROTO *entry, NI_HDL handle, const ZOR_UC *fn);

// The entries' close function: a handle of an entry in the select set is
// cleared and closed by the waiting thread (a request is sent); any other
// handle is closed here. -1 gives 0. The NI code.
int STINiCloseHandle(NI_HDL handle, int slot);

// Carries out the requests of entries in use whose wake-up message got lost:
// those cpic_select_check_timeout seconds old whose handle is not yet in the
// set as asked. Under conv_proto_cs. 0; *rc (when given) receives the last
// NI failure, 3 for a request of unknown kind, else 0.
int STICheckSelectMask(time_t now, int *rc);

// The time-out ZOR_CMLISTEN waits: one above cpic_ping_period seconds
// becomes that period when it is above 0; -1 stays unlimited.
int STIListenTimeout(int timeout);

// Waits up to timeout ms (-1: without limit, shortened to the ping period)
// for input on the select set, repairs lost requests and pings waiting
// registrations. CM_OK when a handle is ready or a ping to a waiting
// registration failed (the caller meets the error on its handle);
// CM_ZOR_TIMEOUT_RETRY after a quiet time-out; CM_RESOURCE_FAILURE_NO_RETRY
// when the select fails; STIInitSelSet's code. Also in *rc when given.
int ZOR_CMLISTEN(int timeout, int *rc);

// The next registration handle with input since the last ZOR_CMLISTEN (-1
// when none; it leaves the set until the caller accepts on it again) and
// its user value (when value is given). Wake-up messages met on the way are
// checked and carried out. CM_OK; CM_UNSUCCESSFUL without a select set;
// CM_PARAMETER_ERROR for a null handle (C_ILLEGAL_PARAMETER2). Also in *rc.
int ZOR_CMGETNEXTHDL(NI_HDL *handle, void **value, int *rc);

// Carries out one wake-up message of length bytes, after checking it: its
// slot lies in the table; an add names an entry in use whose read_hdl is
// the message's handle (the user value is the entry's sel_data); a clear or
// close names a member of the set other than the wake-up server. 0 when
// carried out (NI failures traced), -1 when dropped (traced). For the
// waiting thread only.
int STIWakeupMessage(const ZOR_RAW *message, unsigned length);

// Ends a registration given by its NI handle (niHandle) or socket: the
// gateway is told (unless gw_lost), answers to pings drained, the handle
// closed and the entry freed. name names the caller in traces. CM_OK (also
// when no registration has that handle); CM_PARAMETER_ERROR for an unknown
// socket or a registration neither INIT nor WAITING (C_REG_STATE_CHECK);
// CM_PRODUCT_SPECIFIC_ERROR for a handle without pseudo id or a close that
// failed; the state check's code. Also in *rc when given.
int STIUnRegTp(int handle, bool niHandle, const ZOR_UC *name, int *rc);
// By NI handle: CM_UNSUCCESSFUL without a select set; else STIUnRegTp.
int ZOR_CMUNREGTP3(NI_HDL handle, int *rc);
// By socket number.
int ZOR_CMUNREGTP(int socket, int *rc);

// Takes back a waiting registration's readiness to accept (by NI handle,
// which also leaves the select set, or by socket): REG_INIT again.
// CM_OK; CM_PARAMETER_ERROR for an unknown socket or registration
// (C_NO_CONV); CM_PROGRAM_STATE_CHECK off REG_WAITING (C_REG_STATE_CHECK);
// CM_PRODUCT_SPECIFIC_ERROR for a handle without pseudo id, or when the
// gateway cannot be told: the registration is then ended. Also in *rc.
int STICmUnaccpTp(int handle, bool niHandle, const ZOR_UC *name, int *rc);
// By NI handle: CM_UNSUCCESSFUL without a select set; else STICmUnaccpTp.
int ZOR_CMUNACCPTP3(NI_HDL handle, int *rc);
// By socket number.
int ZOR_CMUNACCPTP(int socket, int *rc);

// Process end: the select set, the wake-up client and server, and the
// listen times. No thread may wait on the set any more.
void STIExitSelSet();
