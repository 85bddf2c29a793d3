// Deallocation, the error sent to the partner and cancel.
#include "krn/cpic/cpicdeal.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwhdr.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

bool Flow(const CONV_PROTO *e) { return e->trace_level >= DPTRC_FLOW; }

void EndSnc(CONV_PROTO *e) {
  if (e->snc_state != CPIC_SNC_ON) return;
  int rc;
  {
    ThrCSLock(&snc_cs);
    rc = SncSessionDone(&e->snc_hdl);
    ThrCSUnlock(&snc_cs);
  }
  if (rc != 0) {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: SncSessionDone (%s)"), cU("STIDEAL"), SncErrorNameU(rc));
    SncErrSet(rc);
  }
}

// An accepted conversation hands its connection back to its registration,
// which the listening thread owns: its fields change under conv_proto_cs.
// A hand-back that failed (lost) ends the registration too: the gateway no
// longer knows what to send on it, so its connection is closed there, once.
// Found and ended in one hold: a registration freed and taken again by
// another between two holds would be marked lost and unregistered by the
// old one's socket. The handle kind follows the registration's pseudo id,
// so the unregister finds it. The failure line comes between the two.
void HandBackRegistration(CONV_PROTO *e, bool lost) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  CONV_PROTO *reg = STIConvAt(e->reg_hook);
  if (reg != nullptr && !reg->in_use.load()) reg = nullptr;
  int socket = -1;
  if (reg != nullptr) {
    CpicStateRegHandBack(reg, e, cU("STIDEAL"));
    if (reg->trace_inherited && reg->trace_level != 0) {
      reg->trace_level = 0;
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: reset inherited trace level\n"), cU("STIDEAL"));
    }
    if (NiHdlToSock(reg->write_hdl, &socket) != 0) socket = -1;
  }
  if (!lost) return;
  DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
               cU("%s: failed to send REG_INIT request"), cU("STIDEAL"));
  if (reg == nullptr) return;
  reg->gw_lost = 1;
  if (socket == -1) return;
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: ==> ZOR_CMUNREGTP(%d)\n"), cU("STIDEAL"), socket);
  char id[CPIC_CONV_ID_LEN];
  reg->ext_conv_id.Load(id);
  int rc = CM_OK;
  if (id[0] == 'N')
    STIUnRegTp(reg->write_hdl, true, cU("ZOR_CMUNREGTP"), &rc);
  else
    STIUnRegTp(socket, false, cU("ZOR_CMUNREGTP"), &rc);
}

// Frees the registration of a conversation that ends it; the conversation
// closes the connection they share.
void EndOwnRegistration(CONV_PROTO *e) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  CONV_PROTO *reg = STIConvAt(e->reg_hook);
  if (reg == nullptr || !reg->in_use.load() || reg->read_hdl != e->read_hdl) return;
  reg->read_hdl = reg->write_hdl = NI_INVALID_HDL;
  STIInitConvProto(reg, 1);
}

void CloseHandles(CONV_PROTO *e) {
  const NI_HDL read = e->read_hdl, write = e->write_hdl;
  if (e->close_fn != nullptr) {
    e->close_fn(read, e->conv_idx);
    if (write != -1 && write != read) e->close_fn(write, e->conv_idx);
  }
  e->read_hdl = -1;
  e->write_hdl = -1;
}

}  // namespace

int STIDEAL(CONV_PROTO *e) {
  if (e == nullptr) return CM_OK;
  const int savedErrno = errno;
  EndSnc(e);
  int result = CM_OK;
  bool drained = false;
  if (e->reg_state != REG_NOT_USED) {
    if (e->read_hdl != -1) {
      result = STIReadPendingData(e);
      drained = true;
    }
    if (e->is_registration) {
      if (result == CM_OK && STISendToGw(F_ZOR_UNREGTP, e) != CM_OK)
        DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                     cU("%s: failed to send REG_INIT request"), cU("STIDEAL"));
    } else if (e->reg_hook >= 0 && e->unreg_on_dealloc) {
      // A program started for one conversation leaves with it: the
      // registration ends too, and the shared connection is closed once.
      if (result == CM_OK && STISendToGw(F_ZOR_UNREGTP, e) != CM_OK)
        DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                     cU("%s: failed to send UNREG request"), cU("STIDEAL"));
      EndOwnRegistration(e);
    } else if (e->reg_hook >= 0) {
      const bool sent = result != CM_OK || STISendToGw(F_ZOR_UNACCPTP, e) == CM_OK;
      HandBackRegistration(e, !sent);
      // The connection is the registration's: this entry closes no handle.
      STIInitConvProto(e, 1);
      errno = savedErrno;
      return result;
    }
  }
  if (e->read_hdl != -1) {
    // The record of the failure that ends the conversation is kept before
    // the drain: an answer still pending would wipe or replace it.
    SavedErrInfo keep;
    if (!drained) result = STIReadPendingData(e);
    CloseHandles(e);
  }
  STIInitConvProto(e, 1);
  errno = savedErrno;
  return result;
}

int ZOR_CMSENDERRINFO(const char *id, int zorRc, int appcRc, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMSENDERRINFO");
  if (id == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("convid"), cU("<NULL>"));
    return Done(rc, CM_PARAMETER_ERROR);
  }
  CONV_PROTO *e = STISearchUserConv(id, 0);
  if (e == nullptr) return Done(rc, CM_PARAMETER_ERROR);
  int state = CM_OK;
  if (STIDAQLocCheckState(id, CM_SENDERRINFO, e, &state) != CM_OK) return Done(rc, state);
  STITraceCallBanner(fn, id, e);
  ZOR_UC zor[CPIC_NAME_SIZE], appc[CPIC_NAME_SIZE];
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: (%s / %s)\n"), fn, ZOR_CMGETZORERRSTR(zorRc, zor),
           ZOR_CMGETCPICERRSTR(appcRc, appc));
  char gwId[CPIC_CONV_ID_LEN];
  e->gw_conv_id.Load(gwId);
  const int result = STISendErrInfo(e, gwId, e->hdr_version, F_DEALLOCATE, zorRc, appcRc);
  STIDEAL(e);
  return Done(rc, result);
}

namespace {

void StateCheck(const char *id, const ZOR_UC *fn, const ZOR_UC *why) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_STATE_CHECK, ZOR_CMPRCONVID(id, nullptr), fn, why);
}

// Sends a header-only cancel request. It is built on the stack, as the
// other header-only requests are: a cancel uses no conversation buffer, so
// that one from another thread never writes into (or reads from) a buffer
// the conversation's own call may give back meanwhile.
int SendCancelRequest(CONV_PROTO *e, unsigned char request, unsigned char info3) {
  // Room in front for the longest older header.
  ZOR_RAW buffer[APPC_HDR_MAX_LEN + APPC_HDR_LEN];
  ZOR_RAW *header = buffer + APPC_HDR_MAX_LEN;
  STIBuildReqHdr(e, header, {.request = request, .info = SYNC_CPIC_FUNCTION, .info3 = info3});
  const int hl = e->hdr_len > 0 ? e->hdr_len : APPC_HDR_LEN;
  return STIAsSendToGw(e, header, nullptr, e->hdr_version, hl, APPC_HDR_LEN);
}

}  // namespace

int ZOR_CMCANCEL(const char *id, const int *type, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMCANCEL");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CM_CANCEL, fn, &result);
  if (e == nullptr) return Done(rc, result);
  if (type == nullptr || *type < 0 || *type >= 2) {
    ZOR_UC value[24];
    if (type != nullptr) snprintf_sUc(value, 24, cU("%d"), *type);
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("cancel_type"),
                type == nullptr ? cU("<NULL>") : value);
    return Done(rc, CM_PARAMETER_ERROR);
  }
  ZOR_UC typeName[CPIC_NAME_SIZE];
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: type %s, conversation_ID: %s\n"), fn,
           ZOR_CMGETCANCELTYPESTR(*type, typeName), ZOR_CMPRCONVID(id, nullptr));
  if (!e->call_interrupted || (e->interrupted_func != CMSEND && e->interrupted_func != CMRCV)) {
    ZOR_UC why[64], name[CPIC_NAME_SIZE];
    if (e->call_interrupted)
      snprintf_sUc(why, 64, cU("interrupted=%s"),
                   CpicFuncName(e->interrupted_func, name, CPIC_NAME_SIZE));
    else
      snprintf_sUc(why, 64, cU("without interruption=%d"), 0);
    StateCheck(id, fn, why);
    return Done(rc, CM_PROGRAM_STATE_CHECK);
  }
  const unsigned char info3 = *type == ZOR_CM_CANCEL_SOFT ? GW_CANCEL_SOFT : GW_CANCEL_HARD;
  const int sent = SendCancelRequest(e, F_ZOR_CANCEL, info3);
  if (sent == CM_RESOURCE_FAILURE_NO_RETRY) return Done(rc, sent);
  if (sent != CM_OK) {
    STIDEAL(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  // Answers to the cancelled call may still come first; they are dropped,
  // read into a room of the cancel's own.
  const int capacity = CPIC_SEND_BUF_SIZE - 2 * APPC_HDR_LEN - 340;
  const std::unique_ptr<ZOR_RAW[]> room(
      new (std::nothrow) ZOR_RAW[static_cast<size_t>(capacity) + APPC_HDR_MAX_LEN]);
  if (room == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_MEM, capacity);
    return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  }
  ZOR_RAW *header = room.get();
  for (;;) {
    int size = 0, appcRc = 0;
    if (STIAsRcvFromGw(e, header, nullptr, capacity, &size, -1, nullptr, &appcRc) != CPIC_RCV_OK) {
      STIDEAL(e);
      return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
    }
    if (appcRc == CM_OK) continue;
    if (appcRc == CM_CANCEL_REQUEST) {
      CpicStateCancelled(e, fn);
      e->cancel_req = 0;
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: received cancel confirm request\n"), fn);
      return Done(rc, CM_OK);
    }
    STIDEAL(e);
    return Done(rc, appcRc);
  }
}

int ZOR_CMCANCELED(const char *id, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMCANCELED");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CM_CANCELED, fn, &result);
  if (e == nullptr) return Done(rc, result);
  if (!e->cancel_req) {
    StateCheck(id, fn, cU("no cancel request received"));
    return Done(rc, CM_PROGRAM_STATE_CHECK);
  }
  e->cancel_req = 0;
  CpicStateBuffer(e, fn, CPIC_BUFFER_EMPTY);
  const int sent = SendCancelRequest(e, F_ZOR_CANCELED, 0);
  if (sent == CM_RESOURCE_FAILURE_NO_RETRY) return Done(rc, sent);
  if (sent != CM_OK) {
    STIDEAL(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: ok\n"), fn);
  return Done(rc, CM_OK);
}
