// SNC on conversations: the SNC parameters of an entry completed from the
// argument vector and the environment, the entry's SNC session, and the
// calls that report a conversation's SNC mode, peer name and ACL key or
// convert between SNC names and ACL keys.
#pragma once

#include "krn/cpic/cpictab.h"

// Completes entry->snc_data. mode 2 is replaced by SNC_MODE (with fromArgv
// 1 an element "SNC_MODE=" of the stored argument vector comes before the
// environment); for mode 1 or 2 each empty field is filled the same way:
// partnername from SNC_PARTNERNAME, myname from SNC_MYNAME, lib only from
// "SNC_LIB=" of the argument vector, qop (when 0) from SNC_QOP, role (when
// 0) from SNC_ROLE ("INITIATOR" 1, else the number). CM_OK;
// CM_PARAMETER_ERROR with C_ILLEGAL_PARAMETER2 for a mode of 3 or more.
int STISncGetEnv(CONV_PROTO *entry, int fromArgv);

// Gives the entry its SNC session: initiator towards partnername for role
// 1, else acceptor; SNC itself is initialised once per process (kind 9 for
// an initiator, 0 for an acceptor, lib as library #1 when given). snc_state
// becomes CPIC_SNC_ON only once the session has its role, so no data of a
// conversation that asked for SNC can pass in the clear. CM_OK (also when
// already on); CM_PRODUCT_SPECIFIC_ERROR with the SNC error recorded, or
// C_SNC_NOT_AVAILABLE when SNC offers no security.
int STISncInit(CONV_PROTO *entry, int role);

// SNC initialised by this layer: set once under snc_cs, never cleared.
bool STISncInitialized();

// *mode 1 when the conversation runs SNC, 0 when not. CM_OK;
// CM_PARAMETER_ERROR (no such conversation, null arguments);
// CM_PRODUCT_SPECIFIC_ERROR with C_SNC_INV_STATE for any other state.
int ZOR_CMSNCMODE(const char *id, unsigned char *mode, int *rc);
// The peer's printable SNC name with its terminator; the buffer must be
// larger than the name. CM_OK; CM_PARAMETER_ERROR; CM_RESOURCE_FAILURE_RETRY
// without the thread's record; CM_PRODUCT_SPECIFIC_ERROR with
// C_SNC_DISABLED (SNC off), C_SNC_INV_HANDLE (no session), C_AREA_TOO_SMALL
// or the SNC error.
int ZOR_CMSNCNAME(const char *id, ZOR_UC *buffer, int size, int *rc);
// The peer's ACL key into buffer (size at least its length), its length in
// *length. Codes as ZOR_CMSNCNAME.
int ZOR_CMACLKEY(const char *id, unsigned char *buffer, int size, int *length, int *rc);
// Conversions that need no conversation: they run the lazy set-up and, when
// SNC is not up yet, SncInit of kind 0 (library from lib when not empty).
// CM_OK; CM_PARAMETER_ERROR for null arguments; CM_RESOURCE_FAILURE_RETRY
// without the thread's record (key to name); the set-up's code;
// CM_PRODUCT_SPECIFIC_ERROR (C_SNC_NOT_AVAILABLE, or the SNC error; the
// key-to-name conversion records no SNC error).
int ZOR_CMACLKEYTONAME(const ZOR_UC *lib, const unsigned char *key, int keyLength, ZOR_UC *name,
                       int size, int *rc);
int ZOR_CMNAMETOACLKEY(const ZOR_UC *lib, const ZOR_UC *name, unsigned char *key, int size,
                       int *keyLength, int *rc);

// The most a handshake answer may carry behind its header, and what a
// handshake request announces it is ready to receive.
inline constexpr int CPIC_SNC_RECEIVE_MAX = 34048;
inline constexpr int CPIC_SNC_INIT_PARAMS = 340;
inline constexpr int CPIC_SNC_SEND_PARAMS = 8;

// One handshake request in out (capacity bytes): the 80-byte header, the
// token behind it, then the parameter block. With zorParams (the caller's
// 340-byte set-up block) the header at out is the caller's set-up header
// and stays but for the SNC fields, and first gives ZOR_INIT with the block
// (token length at [260], CPIC_SNC_RECEIVE_MAX at [264]); every other frame
// is ZOR_SEND on a fresh header with the 8-byte block (token length,
// CPIC_SNC_RECEIVE_MAX). The request's total length, or -1 when it does not
// fit (nothing sent from a half-built frame).
int STISncBuildFrame(const CONV_PROTO *entry, const char *id, const ZOR_RAW *token, int tokenLen,
                     const ZOR_RAW *zorParams, bool first, ZOR_RAW *out, int capacity);
