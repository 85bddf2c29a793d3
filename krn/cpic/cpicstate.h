// What the CPI-C calls share around a conversation entry: the state check
// every conversation call runs first, the texts of the buffering states, the
// opening trace lines of a call, the DT record that identifies a
// conversation across systems, the calls that report or change an entry's
// trace, handle and receive type, and the field-by-field trace of a gateway
// header.
#pragma once

#include <cstddef>
#include <cstdio>

#include "krn/cpic/cpictab.h"
#include "krn/gw/gwhdr.h"
#include "zortypes.h"

// The DT record of an entry (CPIC_DT_SIZE bytes) is the wire's record at
// the start of zor_params (gw_dt_record): version, creator id in 7-bit form,
// root id, connection id, counter (big-endian).
inline constexpr int CPIC_DT_OFF_CREATOR = offsetof(gw_dt_record, creator);
inline constexpr int CPIC_DT_OFF_ROOT = offsetof(gw_dt_record, root_id);
inline constexpr int CPIC_DT_OFF_CONN = offsetof(gw_dt_record, conn_id);
inline constexpr int CPIC_DT_OFF_COUNTER = offsetof(gw_dt_record, counter);
inline constexpr int CPIC_DT_ID_LEN = 16;
static_assert(CPIC_DT_SIZE == sizeof(gw_dt_record));

// The caller's form of a DT record (ZOR_CMGETDT, STICreateDt).
struct CPIC_DT {
  unsigned char version;         // DT version
  ZOR_UC creator_id[8];          // at most 7 characters and the NUL
  char root_id[CPIC_DT_ID_LEN];  // 16 bytes, no NUL
  char conn_id[CPIC_DT_ID_LEN];  // 16 bytes, no NUL
  int counter;
};

// Size of a buffer for STICpicBufferStateText.
inline constexpr int CPIC_BUFFER_STATE_TEXT_SIZE = 32;

// Whether function (a CPI-C function code) may run now on the entry, by the
// table of CpicStateCheck (cpicconvstate.h): a call that interrupts an
// unfinished other call is refused with CM_PRODUCT_SPECIFIC_ERROR (a trace
// line only); on a freshly accepted conversation any call but a receive
// (which moves it on) or an accept is refused with CM_PROGRAM_STATE_CHECK
// (C_STATE_CHECK). CM_OK otherwise. The result is also stored in *rc.
int STIDAQLocCheckState(const char *id, int function, CONV_PROTO *entry, int *rc);

// The name of a buffering state ("BUFFER_DATA"), or its number, in buffer
// (cut to size); returns buffer, or "" for a null buffer.
const ZOR_UC *STICpicBufferStateText(int state, ZOR_UC *buffer, int size);

// Fills the entry's DT record: a copy of dt, or with null a new record of
// the process's root id, a connection id from the current time and counter
// 1.
void STICreateDt(const ZOR_UC *caller, const CPIC_DT *dt, CONV_PROTO *entry);

// The opening trace lines of a conversation call: the id mapping when the
// two ids differ (STITraceIdMap), the DT line, the banner and the id.
void STITraceCallStart(const ZOR_UC *function, const char *id, const CONV_PROTO *entry);
// Its two halves, for a verb that checks its arguments in between: the id
// mapping and the DT line, then the banner and the id.
void STITraceCallOpening(const ZOR_UC *function, const CONV_PROTO *entry);
void STITraceCallBanner(const ZOR_UC *function, const char *id, const CONV_PROTO *entry);
void STITraceIdMap(const ZOR_UC *function, const CONV_PROTO *entry);
// The DT line alone ("\n<function>:START: {root-id=...}_{conn-id=...}_<n>").
void STITraceDt(const ZOR_UC *function, const CONV_PROTO *entry);

// The entry's DT record in the caller's form. CM_OK; CM_PARAMETER_ERROR for
// a null dt, a null id or an unknown id (recorded); the state check's code.
int ZOR_CMGETDT(const char *id, CPIC_DT *dt, int *rc);

// An entry's trace level and file, read or replaced. CM_OK;
// CM_PARAMETER_ERROR for a null or unknown id (recorded); the state check's
// code.
int ZOR_CMGETCONVTRACE(const char *id, int *level, FILE **file, int *rc);
int ZOR_CMSETCONVTRACE(const char *id, int level, FILE *file, int *rc);

// The NI handle a conversation writes to, or its socket. CM_OK;
// CM_PARAMETER_ERROR for null arguments or an unknown id;
// CM_PRODUCT_SPECIFIC_ERROR without a connection to the gateway.
int ZOR_CMNIHANDLE(const char *id, NI_HDL *handle, int *rc);
int ZOR_CMHANDLE(const char *id, int *socket, int *rc);

// Set receive type: 0 and 1 are accepted and change nothing. CM_OK;
// CM_PARAMETER_ERROR for null arguments, an unknown id or a type of 2 or
// more; the state check's code.
int STSRT(const char *id, const int *type, int *rc);

// Directions of STIAnalyzeAppcHdr.
inline constexpr int CPIC_HDR_REQUEST = 1;
inline constexpr int CPIC_HDR_RESPONSE = 2;
// Size of an appc_hdr of version 6 and of the zor_params block.
inline constexpr int CPIC_APPC_HDR_SIZE = 80;
inline constexpr int CPIC_ZOR_PARAMS_SIZE = 340;

// Traces a version-6 header (CPIC_APPC_HDR_SIZE bytes) field by field, with
// the parameter block (CPIC_ZOR_PARAMS_SIZE bytes, or null) of a request,
// at the entry's trace level 2 and above.
void STIAnalyzeAppcHdr(const CONV_PROTO *entry, const ZOR_RAW *header, const ZOR_RAW *params,
                       int direction);
