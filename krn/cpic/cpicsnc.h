// SNC on conversations: the SNC parameters of an entry completed from the
// argument vector and the environment, the entry's SNC session, and the
// calls that report a conversation's SNC mode, peer name and ACL key or
// convert between SNC names and ACL keys.
#pragma once

#include "krn/cpic/cpictab.h"
#include "krn/gw/gwhdr.h"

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

// SNC initialised by this layer: set once under snc_cs, cleared only by
// STISncReset.
bool STISncInitialized();
// Forgets that this layer started SNC (SNC itself stays as it is), so the
// next use starts it again: for tests that end SNC between their cases,
// while no other thread uses the layer.
void STISncReset();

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

// Room a handshake needs at its header buffer: the header, the largest
// answer it reads (CPIC_SNC_RECEIVE_MAX bytes of data) and the largest
// request it builds. The entry's send buffer behind its room in front
// (STIGetSendBuf(entry) + APPC_HDR_LEN) is such a buffer.
inline constexpr int CPIC_SNC_FRAME_ROOM = CPIC_SEND_BUF_SIZE - APPC_HDR_LEN;

// Protects length bytes of data (0 allowed) for the gateway. While the
// session has no context yet the handshake runs first over the entry's
// gateway connection: each token goes out as a handshake request built at
// header (CPIC_SNC_FRAME_ROOM bytes, with room in front as STIAsSendToGw
// asks), the first as ZOR_INIT with zorParams (the caller's 340-byte set-up
// block, its set-up header at header) when given, every further one as
// ZOR_SEND; each answer is read into header with no time-out. An empty
// convId (first byte 0) takes the gateway's id from the first answer. The
// data are kept aside while the handshake reuses the buffers, so they may
// lie anywhere, header's buffer included. *outData/*outLength receive the
// protected block (valid until the next SNC call on the session).
// CM_OK; CM_PRODUCT_SPECIFIC_ERROR with the SNC error recorded (SNC refused
// the data or an answer, or delivered user data during the handshake);
// CM_RESOURCE_FAILURE_NO_RETRY (C_NO_MEM) without memory for the copy;
// when a request or an answer fails the conversation is ended (STIDEAL,
// *ended true, the entry is free) with CM_PRODUCT_SPECIFIC_ERROR, and an
// answer with a non-zero AppcRc ends it with that AppcRc as the result.
// *rc (when given) receives the result. Nothing ever leaves in the clear.
int STISncOut(char *convId, CONV_PROTO *entry, ZOR_RAW *header, const ZOR_RAW *data, int length,
              const ZOR_RAW **outData, int *outLength, const ZOR_RAW *zorParams, int *rc,
              bool *ended = nullptr);
// Unprotects length received bytes: *outData/*outLength receive the user
// data they carry (length 0 when they were a handshake frame only). A
// handshake token SNC answers with goes out as ZOR_SEND (the entry's
// gateway id) built at header, and the gateway's answer is taken from the
// start; an answer without data (its header alone) gives
// CM_PRODUCT_SPECIFIC_ERROR with *outData null. Other codes as STISncOut;
// a block weaker than the session's minimum protection is refused
// (CM_PRODUCT_SPECIFIC_ERROR, nothing handed on).
int STISncIn(const char *convId, CONV_PROTO *entry, ZOR_RAW *header, const ZOR_RAW *data,
             int length, const ZOR_RAW **outData, int *outLength, int *rc, bool *ended = nullptr);

// One handshake request in out (capacity bytes): the 80-byte header, the
// token behind it, then the parameter block. With zorParams (the caller's
// 340-byte set-up block) and first, the header at out is the caller's
// set-up header and stays but for the SNC fields: ZOR_INIT with the block
// (token length at [260], CPIC_SNC_RECEIVE_MAX at [264]); every other frame
// is ZOR_SEND on a fresh header (an answer read into out since must not
// travel back) with the 8-byte block (token length,
// CPIC_SNC_RECEIVE_MAX). The request's total length, or -1 when it does not
// fit (nothing sent from a half-built frame).
int STISncBuildFrame(const CONV_PROTO *entry, const char *id, const ZOR_RAW *token, int tokenLen,
                     const ZOR_RAW *zorParams, bool first, ZOR_RAW *out, int capacity);
