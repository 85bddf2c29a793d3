// The state check, buffering-state texts, DT records, the opening lines of
// conversation calls and the small information calls of an entry.
#include "krn/cpic/cpicstate.h"

#include <cstring>
#include <ctime>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictrc.h"
#include "zoruc.h"

namespace {

// Holds the checks and trace output that conversation calls share, and answers small queries about
// an entry. Most information calls go through CheckedEntry, which clears the error information,
// finds the entry and lets STIDAQLocCheckState decide whether the call may run; the two handle
// calls use HandleOf, which searches but makes no state check. Codes are returned and also stored
// through SetRc, which accepts a null rc. STICreateDt keeps the DT record in wire layout at
// entry->dt, from where the trace and ZOR_CMGETDT read it, while both take the counter from
// entry->dt_counter.
const ZOR_UC *const kModule = CPIC_ERR_MODULE;

void SetRc(int *rc, int value) {
  if (rc != nullptr) *rc = value;
}

// Stores the code it returns, so that a caller can refuse an argument in a single return
// statement.
int ParamError(const ZOR_UC *function, const ZOR_UC *parameter, const ZOR_UC *value, int *rc) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, function, parameter, value);
  SetRc(rc, CM_PARAMETER_ERROR);
  return CM_PARAMETER_ERROR;
}

// The entry of an information call: the error information cleared, the
// entry found (C_NO_CONV) and the state check passed. Null with *result set
// otherwise.
CONV_PROTO *CheckedEntry(const ZOR_UC *name, const char *id, int function, int *rc, int *result) {
  // Cleared before any test, so that whatever is recorded afterwards belongs to this call.
  ErrClear();
  // A null id has no entry to search for; it is refused as the other calls
  // of a conversation refuse it (C_ILLEGAL_PARAMETER2, "convid"), so that
  // the caller reads why, never a refusal without error information.
  if (id == nullptr) {
    *result = ParamError(name, cU("convid"), cU("<NULL>"), rc);
    return nullptr;
  }
  CONV_PROTO *entry = STISearchUserConv(id, 1);
  if (entry == nullptr) {
    // The search was asked to report and has recorded C_NO_CONV itself; only the code is left to
    // set.
    SetRc(rc, CM_PARAMETER_ERROR);
    *result = CM_PARAMETER_ERROR;
    return nullptr;
  }
  *result = STIDAQLocCheckState(id, function, entry, rc);
  return *result == CM_OK ? entry : nullptr;
}

// Shifting makes the result independent of the host's byte order: counter 1 becomes 00 00 00 01.
void PutBigEndian(ZOR_RAW *out, uint32_t value) {
  out[0] = static_cast<ZOR_RAW>(value >> 24);
  out[1] = static_cast<ZOR_RAW>(value >> 16);
  out[2] = static_cast<ZOR_RAW>(value >> 8);
  out[3] = static_cast<ZOR_RAW>(value);
}

// "{root-id=..}_{conn-id=..}_<counter>" of a DT record into text.
void DtText(const ZOR_RAW *dt, int counter, ZOR_UC *text, size_t size) {
  size_t used = 0;
  auto put = [&](const ZOR_UC *piece) {
    const int n = snprintf_sUc(text + used, size - used, cU("%s"), piece);
    if (n > 0) used += static_cast<size_t>(n);
    // Keeps used at size - 1 at most, so the unsigned size - used stays at least 1 and cannot wrap
    // when a piece was cut. This needs a size of 1 or more.
    if (used >= size) used = size - 1;
  };
  // Two digits for each byte, so 10 shows as 0A and a 16-byte id takes 32 characters. The ids
  // carry no NUL, hence the fixed count.
  auto hex = [&](const ZOR_RAW *bytes) {
    for (int i = 0; i < CPIC_DT_ID_LEN; ++i) {
      ZOR_UC pair[4];
      snprintf_sUc(pair, 4, cU("%.02X"), static_cast<unsigned>(bytes[i]));
      put(pair);
    }
  };
  text[0] = cU('\0');
  put(cU("{root-id="));
  hex(dt + CPIC_DT_OFF_ROOT);
  put(cU("}_{conn-id="));
  hex(dt + CPIC_DT_OFF_CONN);
  ZOR_UC tail[24];
  snprintf_sUc(tail, 24, cU("}_%d"), counter);
  put(tail);
}

}  // namespace

int STIDAQLocCheckState(const char *id, int function, CONV_PROTO *entry, int *rc) {
  // Set in advance for the passing verdicts; each refusal below overwrites it.
  SetRc(rc, CM_OK);
  switch (CpicStateCheck(*entry, function)) {
    case CPIC_CHECK_PASS: return CM_OK;
    // This verdict changes the entry as well as letting the call run, so the check is not a pure
    // query.
    case CPIC_CHECK_FIRST_RCV:
      CpicStateFirstReceive(entry, cU("STIDAQLocCheckState"));
      return CM_OK;
    case CPIC_CHECK_INTERRUPTED:
      if (entry->trace_level >= DPTRC_ERR) {
        // Both names go into one trace line, so each needs a buffer of its own.
        ZOR_UC was[CPIC_NAME_SIZE], now[CPIC_NAME_SIZE];
        DpTrcEntry trace;
        CTrcSaveLocation(cU(__FILE__), __LINE__);
        DpTrcErr(entry->trace_file, cU("%s: continue with interrupted function %s instead of %s"),
                 cU("STIDAQLocCheckState"),
                 CpicFuncName(entry->interrupted_func, was, CPIC_NAME_SIZE),
                 CpicFuncName(function, now, CPIC_NAME_SIZE));
      }
      SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
      return CM_PRODUCT_SPECIFIC_ERROR;
    // Leaves the switch for the refusal below. A verdict without a case would end there too and be
    // refused rather than let through.
    case CPIC_CHECK_RCV_FIRST: break;
  }
  ZOR_UC name[CPIC_NAME_SIZE];
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_STATE_CHECK, CpicIdText(id).text,
              CpicFuncName(function, name, CPIC_NAME_SIZE), cU("RECEIVE"));
  SetRc(rc, CM_PROGRAM_STATE_CHECK);
  return CM_PROGRAM_STATE_CHECK;
}

const ZOR_UC *STICpicBufferStateText(int state, ZOR_UC *buffer, int size) {
  // Indexed directly by the state, so the order must follow the CPIC_BUFFER_ values, and a new
  // state needs its name here before the range check is widened.
  static constexpr const ZOR_UC *kNames[] = {
      cU("BUFFER_DISABLED"), cU("BUFFER_EMPTY"), cU("BUFFER_DEACT"),  cU("BUFFER_DATA2"),
      cU("BUFFER_FLUSH"),    cU("BUFFER_DATA"),  cU("BUFFER_LISTEN"), cU("BUFFER_LISTEN3")};
  if (buffer == nullptr || size <= 0) return cU("");
  // The copy is limited to size - 1 characters to leave room for the terminator. A state outside
  // the range is printed as a number, 99 as "99".
  if (state >= CPIC_BUFFER_DISABLED && state <= CPIC_BUFFER_LISTEN3)
    strncpy_sUc(buffer, static_cast<size_t>(size), kNames[state], static_cast<size_t>(size) - 1);
  else
    snprintf_sUc(buffer, static_cast<size_t>(size), cU("%d"), state);
  return buffer;
}

void STICreateDt(const ZOR_UC *caller, const CPIC_DT *dt, CONV_PROTO *entry) {
  ZOR_RAW *rec = entry->dt;
  if (rec == nullptr) return;
  if (dt != nullptr) {
    rec[0] = dt->version;
    char creator[8];
    // Bounded by 8, so a creator id that fills the array without a NUL is not read past its end.
    const size_t n = strnlenUc(dt->creator_id, 8);
    UcnToA7nSubst(creator, dt->creator_id, static_cast<int>(n), '#');
    // The wire field has a fixed width and no terminator: "ABC" is stored with five blanks behind
    // it, and a length of 8 adds none.
    memset(creator + n, ' ', 8 - n);
    memcpy(rec + CPIC_DT_OFF_CREATOR, creator, 8);
    memcpy(rec + CPIC_DT_OFF_ROOT, dt->root_id, CPIC_DT_ID_LEN);
    memcpy(rec + CPIC_DT_OFF_CONN, dt->conn_id, CPIC_DT_ID_LEN);
    PutBigEndian(rec + CPIC_DT_OFF_COUNTER, static_cast<uint32_t>(dt->counter));
    DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file, cU("%s: dt structure copied\n"),
             caller);
    return;
  }
  rec[0] = cpic_dt_version;
  memcpy(rec + CPIC_DT_OFF_CREATOR, cpic_creator_id_a7, 8);
  memcpy(rec + CPIC_DT_OFF_ROOT, cpic_root_id, CPIC_DT_ID_LEN);
  // The time in seconds is cut to 32 bits and printed twice as 8 hex digits, 0x65000000 giving
  // "6500000065000000". The extra element takes snprintf's NUL, which is not copied into the
  // record.
  char conn[CPIC_DT_ID_LEN + 1];
  const auto now = static_cast<unsigned>(time(nullptr));
  snprintf(conn, sizeof conn, "%08X%08X", now, now);
  memcpy(rec + CPIC_DT_OFF_CONN, conn, CPIC_DT_ID_LEN);
  PutBigEndian(rec + CPIC_DT_OFF_COUNTER, 1);
  DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file, cU("%s: dt structure created\n"),
           caller);
}

void STITraceIdMap(const ZOR_UC *function, const CONV_PROTO *entry) {
  // Goes by ct_level and writes to tf, whereas the DT line and the banner use the entry's own
  // level and file.
  if (ct_level < DPTRC_FLOW) return;
  char ext[CPIC_CONV_ID_LEN], gw[CPIC_CONV_ID_LEN];
  entry->ext_conv_id.Load(ext);
  entry->gw_conv_id.Load(gw);
  // The ids differ only when the gateway's id could not serve as the external one, for instance
  // after STIGenerateNewConvId; otherwise there is no mapping to show. They have no NUL, hence
  // memcmp.
  if (memcmp(ext, gw, CPIC_CONV_ID_LEN) == 0) return;
  DpTrcEntry trace;
  DpTrc(tf, cU("%s: map ext to gw %.8s ==> %.8s\n"), function, CpicIdText(ext).text,
        CpicIdText(gw).text);
}

void STITraceDt(const ZOR_UC *function, const CONV_PROTO *entry) {
  if (entry->trace_level < DPTRC_FLOW || entry->dt == nullptr) return;
  // Enough for the longest text: 84 characters for the labels and both ids, at most 13 for the
  // tail, and the NUL make 98.
  ZOR_UC text[128];
  DtText(entry->dt, entry->dt_counter, text, sizeof text / sizeof text[0]);
  // Held over both writes, so that no other thread's trace comes between the blank line and the
  // record.
  DpTrcEntry trace;
  DpTrc(entry->trace_file, cU("\n"));
  DpTrcNoThr(entry->trace_file, cU("%s:%s%s\n"), function, cU("START: "), text);
}

void STITraceCallStart(const ZOR_UC *function, const char *id, const CONV_PROTO *entry) {
  STITraceCallOpening(function, entry);
  STITraceCallBanner(function, id, entry);
}

void STITraceCallOpening(const ZOR_UC *function, const CONV_PROTO *entry) {
  STITraceIdMap(function, entry);
  STITraceDt(function, entry);
}

void STITraceCallBanner(const ZOR_UC *function, const char *id, const CONV_PROTO *entry) {
  if (entry->trace_level >= DPTRC_FLOW) {
    DpTrcEntry trace;
    DpTrc(entry->trace_file, cU("*************** %s ***************\n"), function);
    DpTrc(entry->trace_file, cU("%s: conversation_ID: %.8s\n"), function, CpicIdText(id).text);
  }
}

int ZOR_CMGETDT(const char *id, CPIC_DT *dt, int *rc) {
  if (dt == nullptr) return ParamError(cU("ZOR_CMGETDT"), cU("dt"), cU("<NULL>"), rc);
  int result = CM_OK;
  CONV_PROTO *entry = CheckedEntry(cU("ZOR_CMGETDT"), id, CM_GETDT, rc, &result);
  if (entry == nullptr) return result;
  const ZOR_RAW *rec = entry->dt;
  if (rec == nullptr) {
    *dt = CPIC_DT{};
    // rc already holds CM_OK from the state check, and the caller gets a zeroed record.
    return CM_OK;
  }
  if (entry->trace_level >= DPTRC_FLOW) {
    ZOR_UC text[128];
    DtText(rec, entry->dt_counter, text, sizeof text / sizeof text[0]);
    DpTrcEntry trace;
    DpTrc(entry->trace_file, cU("%s: %s\n"), cU("ZOR_CMGETDT"), text);
  }
  dt->version = rec[0];
  // The creator id back in system characters: its first 7 bytes.
  A7nToUcn(dt->creator_id, reinterpret_cast<const char *>(rec + CPIC_DT_OFF_CREATOR), 7);
  // The record's field has no NUL, so it is written here. The padding stays: "ABC" comes back
  // followed by four blanks.
  dt->creator_id[7] = cU('\0');
  memcpy(dt->root_id, rec + CPIC_DT_OFF_ROOT, CPIC_DT_ID_LEN);
  memcpy(dt->conn_id, rec + CPIC_DT_OFF_CONN, CPIC_DT_ID_LEN);
  // Taken from the entry, not from the four counter bytes of the record.
  dt->counter = entry->dt_counter;
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMGETCONVTRACE(const char *id, int *level, FILE **file, int *rc) {
  int result = CM_OK;
  // Reading uses the same function code as setting, so the state check treats both trace calls
  // alike.
  CONV_PROTO *entry = CheckedEntry(cU("ZOR_CMGETCONVTRACE"), id, CM_SETTRACE, rc, &result);
  if (entry == nullptr) return result;
  // Either output may be null, so a caller can ask for the level or the file alone.
  if (level != nullptr) *level = entry->trace_level;
  if (file != nullptr) *file = entry->trace_file;
  if (entry->trace_level >= DPTRC_FLOW) {
    DpTrcEntry trace;
    DpTrc(entry->trace_file, cU("%s: conversation_ID: %.*s, trace=%d, fp=%p\n"),
          cU("ZOR_CMGETCONVTRACE"), CPIC_CONV_ID_LEN, CpicIdText(id).text,
          static_cast<int>(entry->trace_level), static_cast<void *>(entry->trace_file));
  }
  return CM_OK;
}

int ZOR_CMSETCONVTRACE(const char *id, int level, FILE *file, int *rc) {
  int result = CM_OK;
  CONV_PROTO *entry = CheckedEntry(cU("ZOR_CMSETCONVTRACE"), id, CM_SETTRACE, rc, &result);
  if (entry == nullptr) return result;
  entry->trace_level = level;
  // Only the pointer is kept: the file must stay open for as long as the entry can trace to it.
  entry->trace_file = file;
  return CM_OK;
}

namespace {

// The entry of ZOR_CMNIHANDLE and ZOR_CMHANDLE and its write handle;
// CM_OK or the refusal.
int HandleOf(const ZOR_UC *function, const char *id, const void *out, NI_HDL *handle, int *rc) {
  if (id == nullptr) return ParamError(function, cU("convid"), cU("<NULL>"), rc);
  if (out == nullptr) return ParamError(function, cU("handle"), cU("<NULL>"), rc);
  // Searched without a report, since ParamError records the refusal; an unknown id therefore shows
  // as C_ILLEGAL_PARAMETER2 here, not as C_NO_CONV.
  CONV_PROTO *entry = STISearchUserConv(id, 0);
  if (entry == nullptr) return ParamError(function, cU("conversation_ID"), CpicIdText(id).text, rc);
  if (entry->write_hdl == NI_INVALID_HDL) {
    DPTRC_LOC_IF(entry->trace_level >= DPTRC_ERR, DpTrcErr, entry->trace_file,
                 cU("%s: no connection to gateway"), function);
    SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  *handle = entry->write_hdl;
  // rc is not set on success, because ZOR_CMHANDLE can still fail afterwards; each caller stores
  // the final code.
  return CM_OK;
}

}  // namespace

int ZOR_CMNIHANDLE(const char *id, NI_HDL *handle, int *rc) {
  // A local receives the handle, so the caller's variable stays untouched when the call is
  // refused.
  NI_HDL hdl = NI_INVALID_HDL;
  const int result = HandleOf(cU("ZOR_CMNIHANDLE"), id, handle, &hdl, rc);
  if (result != CM_OK) return result;
  *handle = hdl;
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMHANDLE(const char *id, int *socket, int *rc) {
  NI_HDL hdl = NI_INVALID_HDL;
  const int result = HandleOf(cU("ZOR_CMHANDLE"), id, socket, &hdl, rc);
  if (result != CM_OK) return result;
  // The NI handle is not itself the socket, so it has to be converted; a non-zero answer refuses
  // the call.
  if (NiHdlToSock(hdl, socket) != 0) {
    SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  SetRc(rc, CM_OK);
  return CM_OK;
}

int STSRT(const char *id, const int *type, int *rc) {
  if (id == nullptr) return ParamError(cU("STSRT"), cU("convid"), cU("<NULL>"), rc);
  int result = CM_OK;
  CONV_PROTO *entry = CheckedEntry(cU("STSRT"), id, CMSRT, rc, &result);
  if (entry == nullptr) return result;
  // Tested after the state check, so a call in the wrong state is refused for that reason even
  // when its type is null.
  if (type == nullptr) return ParamError(cU("STSRT"), cU("rcvtype"), cU("<NULL>"), rc);
  // Only 0 and 1 exist; nothing is kept, so a negative type harms nothing.
  if (*type >= 2) {
    // ParamError records text, so the number is printed first; 16 characters hold any int with its
    // terminator.
    ZOR_UC value[16];
    snprintf_sUc(value, 16, cU("%d"), *type);
    return ParamError(cU("STSRT"), cU("receive_type"), value, rc);
  }
  SetRc(rc, CM_OK);
  return CM_OK;
}
