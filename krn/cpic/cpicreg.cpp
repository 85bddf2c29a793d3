// Registered server programs: registering, accepting the conversations the
// gateway hands a registration, and the count and cancel queries.
#include "krn/cpic/cpicreg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "krn/cpic/cpicclnt.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

ZOR_UC *Dup(const ZOR_UC *text) {
  const size_t n = strlenUc(text) + 1;
  auto *copy = static_cast<ZOR_UC *>(calloc(n, sizeof(ZOR_UC)));
  if (copy != nullptr) strcpy_sUc(copy, n, text);
  return copy;
}

int TooLong(const ZOR_UC *fn, const ZOR_UC *parameter, int length, int max) {
  ZOR_UC value[48];
  snprintf_sUc(value, 48, cU("%d (max: %d)"), length, max);
  return STIVerbParamError(fn, parameter, value);
}

// The checks of program id, host and service every form makes. CM_OK or
// CM_PARAMETER_ERROR (recorded).
int CheckNames(const ZOR_UC *fn, const ZOR_UC *tp, const ZOR_UC *tpParam, const ZOR_UC *host,
               const ZOR_UC *service, bool noStar) {
  const int tpLen = static_cast<int>(strlenUc(tp));
  if (tpLen == 0) return STIVerbParamError(fn, tpParam, nullptr);
  if (tpLen > CPIC_TP_NAME_MAX) return TooLong(fn, cU("tp_name_length"), tpLen, CPIC_TP_NAME_MAX);
  if (noStar && strchrUc(tp, cU('*')) != nullptr) return STIVerbParamError(fn, cU("tpname"), tp);
  const int hostLen = static_cast<int>(strlenUc(host));
  if (hostLen == 0) return STIVerbParamError(fn, cU("gwhost"), nullptr);
  if (hostLen > CPIC_INIT_HOST_MAX)
    return TooLong(fn, cU("gwhost_length"), hostLen, CPIC_INIT_HOST_MAX);
  if (service == nullptr || service[0] == cU('\0'))
    return STIVerbParamError(fn, cU("gwserv"), nullptr);
  return CM_OK;
}

// Sets the layer up and takes an entry; null with *result on failure.
CONV_PROTO *TakeEntry(const ZOR_UC *fn, int *result) {
  if (!cpic_initialized.load() && STInitGlobals(result, 0, nullptr, 0) != CM_OK) return nullptr;
  int slot = -1;
  *result = STIGetNewConv(fn, &slot);
  CONV_PROTO *e = STIConvAt(slot);
  if (*result != CM_OK) {
    if (e != nullptr && e->in_use.load()) STIInitConvProto(e, 1);
    return nullptr;
  }
  CPIC_VTRC(e, cU("*************** %s ***************\n"), fn);
  return e;
}

// Connects the entry with the handshake of connType. CM_OK or
// CM_PRODUCT_SPECIFIC_ERROR (handles left -1).
int Connect(CONV_PROTO *e, unsigned char connType, const ZOR_UC *tp, const ZOR_UC *host,
            const ZOR_UC *service, unsigned char *version, unsigned char *acceptInfo, int timeout) {
  STISetLocalAddr();
  NI_NODEADDR myAddr = my_hostaddr;
  if (GwIConnect(connType, host, nullptr, service, my_hostname, &myAddr, tp, nullptr, &e->read_hdl,
                 &e->write_hdl, 0, version, nullptr, acceptInfo, timeout, gw_compatibility, nullptr,
                 -1, cU("1100"), nullptr, e->conv_idx) != 0) {
    e->read_hdl = e->write_hdl = NI_INVALID_HDL;
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  e->gw_host = Dup(host);
  e->gw_serv = Dup(service);
  return CM_OK;
}

// Ends a registration without a word to the gateway: its connection is
// closed once and its entry freed, so its handle finds nothing any more.
void EndRegistration(CONV_PROTO *r) {
  const NI_HDL read = r->read_hdl, write = r->write_hdl;
  if (r->close_fn != nullptr && read != -1) {
    r->close_fn(read, r->conv_idx);
    if (write != -1 && write != read) r->close_fn(write, r->conv_idx);
  }
  r->read_hdl = r->write_hdl = NI_INVALID_HDL;
  STIInitConvProto(r, 1);
}

// An accept that will wait for its partner marks its registration from
// the start of its hold to its end: an unregister or unaccept that comes
// before the read begins stops it as it would stop the read, instead of
// finding the registration taken.
class AcceptPending {
 public:
  AcceptPending(const CpicConvHold &hold, bool willRead) : hold_(hold) {
    if (!willRead || hold_.Entry() == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    hold_.Entry()->accept_pending = 1;
    marked_ = true;
  }
  ~AcceptPending() {
    if (!marked_) return;
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    // Freed by this call: the slot's fields are a new entry's.
    if (!hold_.StillHeld()) return;
    CONV_PROTO *r = hold_.Entry();
    r->accept_pending = r->accept_stop = 0;
  }
  AcceptPending(const AcceptPending &) = delete;
  AcceptPending &operator=(const AcceptPending &) = delete;

 private:
  const CpicConvHold &hold_;
  bool marked_ = false;
};

void TraceErrInfo(const CONV_PROTO *e) {
  if (ErrIsAInfo() && e->trace_level >= DPTRC_FLOW) CpicTrcErrInfo();
}

}  // namespace

// ---------------------------------------------------------------------------
// Registering
// ---------------------------------------------------------------------------

int STIRegTp(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
             const struct snc_data *snc, bool selectSet, const ZOR_UC *name, int *rc) {
  const ZOR_UC *const fn = name;
  CpicTrcInit(true, false, 0, false, cU("STIRegTp"));
  if (tpName == nullptr) return Done(rc, STIVerbParamError(fn, cU("tpname"), nullptr));
  if (gwHost == nullptr) return Done(rc, STIVerbParamError(fn, cU("gwhost"), nullptr));
  if (handle == nullptr) return Done(rc, STIVerbParamError(fn, cU("handle"), nullptr));
  ErrClear();
  int result = CM_OK;
  CONV_PROTO *e = TakeEntry(fn, &result);
  if (e == nullptr) return Done(rc, result);
  auto fail = [&](int code) {
    TraceErrInfo(e);
    STIInitConvProto(e, 1);
    return Done(rc, code);
  };
  CPIC_GLOB *glob = STIGetGlob();
  if (glob == nullptr) return fail(CM_RESOURCE_FAILURE_RETRY);
  if ((result = CheckNames(fn, tpName, cU("tpname"), gwHost, gwService, true)) != CM_OK)
    return fail(result);
  CPIC_VTRC(e, cU("%s: tpname: >%s<\n"), fn, tpName);
  CPIC_VTRC(e, cU("%s: gwhost: >%s<\n"), fn, GwMasked(gwHost).c_str());
  CPIC_VTRC(e, cU("%s: gwserv: >%s<\n"), fn, gwService);
  e->reg_tp_name = Dup(glob->own_name_len > 0 ? glob->own_name : tpName);
  if (snc != nullptr) {
    *e->snc_data = *snc;
    CPIC_VTRC(e, cU("%s: SNC data stored\n"), fn);
  }
  unsigned char version = APPC_HDR_VERSION;
  if (Connect(e, GW_REGISTER_TP, tpName, gwHost, gwService, &version, &e->gw_caps,
              cpic_connect_timeout) != CM_OK)
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  e->hdr_version = version;
  e->hdr_len = GwHdrLen2(version);
  e->gw_protocol = GW_PROTO_REG;
  CpicStateRegistered(e, fn);
  e->is_registration = 1;
  {
    std::lock_guard<std::mutex> lock(settings_mtx);
    strcpy_sUc(glob->own_name, CPIC_OWN_NAME_SIZE, tpName);
    glob->own_name_len = static_cast<int>(strlenUc(glob->own_name));
  }
  const NI_HDL ni = e->write_hdl;
  int out = ni;
  char id[CPIC_CONV_ID_LEN];
  if (!selectSet && NiHdlToSock(ni, &out) != 0) {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: NiHdlToSock failed (%d/%d)"), fn, ni, out);
    EndRegistration(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  if (!STIPseudoConvId(ni, selectSet, id)) {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: NiHdlToSock too large (%d)"), fn, ni);
    EndRegistration(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  e->in_selset = selectSet ? 1 : 0;
  // The id must name this registration alone: one still held by another
  // entry (a registration of a closed handle not yet freed) is refused.
  if (!STIClaimPseudoConvId(e, id)) {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: conversation id %.8s in use"), fn, CpicIdText(id).text);
    EndRegistration(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  *handle = out;
  CPIC_VTRC(e, cU("%s: handle: (%d/%d) ok\n"), fn, out, ni);
  return Done(rc, CM_OK);
}

int ZOR_CMREGTP3(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
                 const struct snc_data *snc, int *rc) {
  int result = CM_OK;
  if (STIInitSelSet(&result) != CM_OK) return Done(rc, result);
  return STIRegTp(tpName, gwHost, gwService, handle, snc, true, cU("ZOR_CMREGTP3"), rc);
}

int ZOR_CMREGTP2(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
                 const struct snc_data *snc, int *rc) {
  return STIRegTp(tpName, gwHost, gwService, handle, snc, false, cU("ZOR_CMREGTP2"), rc);
}

int ZOR_CMREGTP(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
                int *rc) {
  return STIRegTp(tpName, gwHost, gwService, handle, nullptr, false, cU("ZOR_CMREGTP"), rc);
}

// ---------------------------------------------------------------------------
// Accepting
// ---------------------------------------------------------------------------

namespace {

// The wait goes back to the select set with the caller's value.
void BackToSelSet(CONV_PROTO *r, NI_HDL ni, void *value) {
  r->sel_data = value;
  STISelSet(r, ni, NI_READ, value);
}

// A partner that asks for a higher trace level gets it on the registration.
void TakePartnerTrace(CONV_PROTO *r, const ZOR_RAW *hdr, const ZOR_UC *fn) {
  const int asked = static_cast<int>(GwHdrRead(hdr).Trace());
  if (cpic_accept_remote_trace != 1 || asked <= r->trace_level) return;
  if (r->trace_file == nullptr)
    CpicTrcInit(false, true, std::max(1, asked), true, cU("STICmAccpTp"));
  // The file is taken in the same hold as it is read: a switch in between
  // would leave the registration on the file it closed.
  DpTrcEntry lock;
  if (r->trace_file == nullptr) r->trace_file = static_cast<FILE *>(cpic_tf);
  r->trace_level = std::max(asked, static_cast<int>(cpic_tl));
  r->trace_inherited = 1;
  CPIC_VTRC(r, cU("%s: partner send trace level %d\n"), fn, asked);
}

void TraceDt(const CONV_PROTO *e, const ZOR_UC *fn) {
  if (e->dt == nullptr || e->trace_level < DPTRC_FLOW) return;
  ZOR_UC root[33], conn[33];
  for (int i = 0; i < 16; ++i) {
    snprintf_sUc(root + 2 * i, 3, cU("%.02X"), e->dt[CPIC_DT_OFF_ROOT + i]);
    snprintf_sUc(conn + 2 * i, 3, cU("%.02X"), e->dt[CPIC_DT_OFF_CONN + i]);
  }
  CPIC_VTRC(e, cU("\n%s:%s{root-id=%s}_{conn-id=%s}_%d\n"), fn, cU("STARTED: "), root, conn,
            static_cast<int>(GwGet32(e->dt + CPIC_DT_OFF_COUNTER)));
}

// SNC of a new conversation by the start data (null when the partner uses
// none). CM_OK or the code with the gateway told and the conversation
// ended.
int StartSnc(CONV_PROTO *n, const char *id, const ZOR_RAW *start, const ZOR_UC *fn) {
  const CpicIdText idText(id);
  CPIC_GLOB *glob = STIGetGlob();
  const ZOR_UC *own = glob != nullptr ? glob->own_name : cU("");
  if (start == nullptr) {
    if (n->snc_data->mode != 1) return CM_OK;
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_MODE_ON, idText.text, own);
    ZOR_CMSENDERRINFO(id, C_SNC_ERROR, CM_SECURITY_NOT_VALID, nullptr);
    return CM_DEALLOCATED_ABEND;
  }
  if (n->snc_data->mode == 0) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_DISABLED, idText.text, own);
    ZOR_CMSENDERRINFO(id, C_SNC_ERROR, CM_SECURITY_NOT_VALID, nullptr);
    return CM_DEALLOCATED_ABEND;
  }
  CPIC_VTRC(n, cU("%s: SNC required\n"), fn);
  STISncGetEnv(n, 0);
  snc_data *d = n->snc_data;
  // The gateway may name the partner; the library and the own name stay
  // the caller's and the environment's.
  if (d->partnername[0] == cU('\0'))
    GwCpyNetToUc(d->partnername, nullptr, static_cast<int>(sizeof d->partnername / sizeof(ZOR_UC)),
                 reinterpret_cast<const char *>(start + 2), 257, 1, 0);
  if (d->mode == CPIC_SNC_MODE_ENV) d->mode = start[773];
  if (d->qop == 0) d->qop = start[774];
  if (d->role == 0) d->role = start[775];
  int role = 2;
  if (start[775] == 1) {
    CpicStateSncOff(n, fn);
    n->snc_hdl = nullptr;
    if (d->mode == 0) return CM_OK;
    role = 1;
  }
  int code;
  ThrCSLock(&snc_cs);
  SncSetTraceFile(n->trace_file);
  ThrCSUnlock(&snc_cs);
  code = STISncInit(n, role);
  if (code != CM_OK) {
    DPTRC_LOC_IF(n->trace_level >= DPTRC_ERR, DpTrcErr, n->trace_file,
                 cU("%s:STISncInit failed %d"), fn, code);
    ZOR_CMSENDERRINFO(id, C_SNC_ERROR, CM_SECURITY_NOT_VALID, nullptr);
  }
  return code;
}

}  // namespace

int STICmAccpTp(int handle, int timeout, char *convId, bool selectSet, const ZOR_UC *name,
                void *userValue, int *rc) {
  const ZOR_UC *const fn = name;
  if (convId == nullptr) return Done(rc, STIVerbParamError(fn, cU("convid"), nullptr));
  NI_HDL ni = handle;
  if (!selectSet && NiSockToHdl(handle, &ni) != 0) {
    ZOR_UC value[16];
    snprintf_sUc(value, 16, cU("%d"), handle);
    return Done(rc, STIVerbParamError(fn, cU("handle"), value));
  }
  char pid[CPIC_CONV_ID_LEN];
  if (!STIPseudoConvId(ni, selectSet, pid)) {
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf, cU("%s: NiHdlToSock too large (%d)"), fn,
                 ni);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  ErrClear();
  CONV_PROTO *r = STISearchConv(pid, 1, 0);
  if (r == nullptr || !r->is_registration) return Done(rc, CM_PARAMETER_ERROR);
  // Held for the call, as the conversation calls hold theirs: a second
  // accept would read the registration's handle into the same send buffer
  // (and end the registration when its read failed), an unregister would
  // free the entry this one still reads into.
  // The hold and the mark of an accept that will wait are taken in one
  // hold of the table lock: a stop that finds the one finds the other.
  std::unique_lock<std::recursive_mutex> marking(conv_proto_cs);
  const CpicConvHold hold(r, pid, fn);
  const AcceptPending pending(hold, timeout != CPIC_ACCEPT_IMMEDIATE);
  marking.unlock();
  if (hold.Refused()) return Done(rc, CM_PROGRAM_STATE_CHECK);
  if (hold.Entry() == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_CONV, CpicIdText(pid).text);
    return Done(rc, CM_PARAMETER_ERROR);
  }
  int code = CM_OK;
  if (STIDAQLocCheckState(pid, CM_ACCPTP, r, &code) != CM_OK) return Done(rc, code);
  CPIC_VTRC(r, cU("*************** %s ***************\n"), fn);
  CPIC_GLOB *glob = STIGetGlob();
  if (glob == nullptr) {
    EndRegistration(r);
    return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  }
  if (r->reg_tp_name != nullptr) {
    std::lock_guard<std::mutex> lock(settings_mtx);
    strncpy_sUc(glob->own_name, CPIC_OWN_NAME_SIZE, r->reg_tp_name, CPIC_OWN_NAME_SIZE - 1);
    glob->own_name_len = static_cast<int>(strlenUc(glob->own_name));
  }
  const int regSlot = r->conv_idx;
  CPIC_VTRC(r, cU("%s: reg_hook  = %d\n"), fn, regSlot);
  CPIC_VTRC(r, cU("%s: handle    = %d\n"), fn, handle);
  CPIC_VTRC(r, cU("%s: NI handle = %d\n"), fn, ni);
  CPIC_VTRC(r, cU("%s: timeout   = %d\n"), fn, timeout);
  CPIC_VTRC(r, cU("%s: convid    = %.*s\n"), fn, 8, CpicIdText(pid).text);
  if (r->reg_state != REG_INIT && r->reg_state != REG_WAITING) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_REG_STATE_CHECK, GwRegStateName(r->reg_state), fn);
    return Done(rc, CM_PROGRAM_STATE_CHECK);
  }
  std::memset(convId, ' ', CPIC_CONV_ID_LEN);
  if (r->reg_state == REG_INIT) {
    r->read_hdl = r->write_hdl = ni;
    if (STISendToGw(F_ZOR_ACCPTP, r) != CM_OK) {
      DPTRC_LOC_IF(r->trace_level >= DPTRC_ERR, DpTrcErr, r->trace_file,
                   cU("%s: failed to send REG_WAITING request"), fn);
      EndRegistration(r);
      return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
    }
  }
  CpicStateRegWaiting(r, fn);
  if (timeout == CPIC_ACCEPT_IMMEDIATE) {
    BackToSelSet(r, ni, userValue);
    CPIC_VTRC(r, cU("%s: return immediately\n"), fn);
    return Done(rc, CM_OK);
  }
  // Seconds beyond what an int of milliseconds holds (any int comes from
  // Java) wait the longest the read takes.
  const int waitMs = timeout < 0 ? -1
                     : timeout > std::numeric_limits<int>::max() / 1000
                         ? std::numeric_limits<int>::max()
                         : timeout * 1000;
  ZOR_RAW *buf = STIGetSendBuf(r);
  if (buf == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  ZOR_RAW *hdr = buf + CPIC_SEND_HDR_OFF;
  // A message partly read by a wait that timed out stays where it is.
  if (r->rcv_partial == 0) {
    STIBuildReqHdr(r, hdr, 0, 0, pid);
    std::memset(buf + CPIC_SEND_DATA_OFF, 0, CPIC_START_SNC_LEN);
  }
  if (cpic_select_check_period > 0) {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    if (r->sel_status != CPIC_SEL_NONE) {
      r->sel_status = CPIC_SEL_NONE;
      DPTRC_IF(r->trace_level >= DPTRC_DETAIL, r->trace_file,
               cU("%s: reset Select Status on hdl %d without NiSelSet\n"), fn, r->read_hdl);
    }
  }
  int size = 0, pings = 0, appcRc = 0, got = CPIC_RCV_TIMEOUT;
  bool stopped = false;
  {
    // A stop asked before the read began: no read.
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    stopped = r->accept_stop != 0;
    r->accept_reading = stopped ? 0 : 1;
  }
  if (!stopped) {
    got = STIAsRcvFromGw(r, hdr, nullptr, CPIC_MAX_DATA, &size, waitMs, &pings, &appcRc);
    // From here on no stop can come: what the read brought is taken.
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    stopped = r->accept_stop != 0;
    r->accept_reading = 0;
    r->accept_stop = 0;
  }
  if (stopped) {
    // Ended as by the gateway's cancel; the unregister (or unaccept) that
    // shut the read frees the registration once this call let go of it.
    CPIC_VTRC(r, cU("%s: program manually canceled\n"), fn);
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_MANUAL_CANCELD);
    return Done(rc, CM_DEALLOCATED_NORMAL);
  }
  if (got == CPIC_RCV_TIMEOUT) {
    if (pings > 0 && selectSet) {
      BackToSelSet(r, ni, userValue);
      CPIC_VTRC(r, cU("%s: return after ping from STIAsRcvFromGw\n"), fn);
      return Done(rc, CM_ZOR_PING_RECEIVED);
    }
    CpicStateWaitTimedOut(r, fn);
    CPIC_VTRC(r, cU("%s: timeout after %d secs\n"), fn, timeout);
    if (r->ping_on) {
      const int ping = STISendConvNiping(r);
      if (ping != 0 && ping != NIETIMEOUT) {
        EndRegistration(r);
        return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
      }
    }
    if (selectSet) {
      BackToSelSet(r, ni, userValue);
      CPIC_VTRC(r, cU("%s: return after timeout from STIAsRcvFromGw\n"), fn);
    }
    return Done(rc, CM_ZOR_TIMEOUT_RETRY);
  }
  if (got != CPIC_RCV_OK) {
    TraceErrInfo(r);
    EndRegistration(r);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  TakePartnerTrace(r, hdr, fn);
  const GwHdrRead h(hdr);
  if (h.Request() == F_ZOR_CANCTP) {
    if (h.ZorRc() == GW_SHUTDOWN) {
      CPIC_VTRC(r, cU("%s: gateway shutdown\n"), fn);
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, GW_SHUTDOWN);
    } else {
      CPIC_VTRC(r, cU("%s: program manually canceled\n"), fn);
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_MANUAL_CANCELD);
    }
    EndRegistration(r);
    return Done(rc, CM_DEALLOCATED_NORMAL);
  }
  if (h.Request() != F_ZOR_REGTP) {
    CPIC_VTRC(r, cU("%s: rqtype %s"), fn, GwFuncName(static_cast<int>(h.Request())));
    EndRegistration(r);
    // No conversation started: never success.
    return Done(rc, appcRc != CM_OK ? appcRc : CM_PRODUCT_SPECIFIC_ERROR);
  }
  const int hdrLen = r->hdr_len > 0 ? r->hdr_len : APPC_HDR_LEN;
  const bool snc = (h.Info2() & SNC_INIT_PHASE) != 0, dt = (h.Info3() & GW_DIST_TRACE) != 0;
  const int need =
      (snc || dt) ? hdrLen + (snc ? CPIC_START_SNC_LEN : 0) + (dt ? CPIC_START_DT_LEN : 0) : 0;
  if (size < need) {
    DPTRC_LOC_IF(r->trace_level >= DPTRC_ERR, DpTrcErr, r->trace_file,
                 cU("%s: not all data received, expected = %d bytes, received %d bytes"), fn, need,
                 size);
    EndRegistration(r);
    return Done(rc, CM_DEALLOCATED_ABEND);
  }
  const ZOR_RAW *start = hdr + hdrLen;
  char gwId[CPIC_CONV_ID_LEN];
  std::memcpy(gwId, h.ConvId(), CPIC_CONV_ID_LEN);
  int slot = -1;
  code = STIGetNewConv(fn, &slot);
  CONV_PROTO *n = STIConvAt(slot);
  if (code != CM_OK) {
    if (n != nullptr && n->in_use.load()) STIInitConvProto(n, 1);
    CPIC_VTRC(r, cU("%s: no free slot found\n"), fn);
    STISendErrInfo(r, gwId, r->hdr_version, F_DEALLOCATE, C_NO_MEM, CM_DEALLOCATED_ABEND);
    EndRegistration(r);
    return Done(rc, code);
  }
  CpicStateRegRunning(r, fn);
  n->read_hdl = r->read_hdl;
  n->write_hdl = r->write_hdl;
  n->hdr_version = r->hdr_version;
  n->hdr_len = r->hdr_len;
  n->gw_protocol = r->gw_protocol;
  n->sel_data = r->sel_data;
  n->gw_caps = r->gw_caps;
  n->ping_on = r->ping_on;
  // A ping cut part-way goes on where it stopped: NI takes only the rest.
  // It is the conversation's now; the registration, waiting again later on
  // the same connection, starts its next ping afresh.
  n->ping_pending = r->ping_pending;
  n->ping_written = r->ping_written;
  r->ping_pending = 0;
  r->ping_written = 0;
  *n->snc_data = *r->snc_data;
  n->gw_host = r->gw_host != nullptr ? Dup(r->gw_host) : nullptr;
  n->gw_serv = r->gw_serv != nullptr ? Dup(r->gw_serv) : nullptr;
  {
    // As a file switch moves both entries under the trace lock, the new one
    // takes the registration's file under it too.
    DpTrcEntry entry;
    n->trace_level = static_cast<int>(r->trace_level);
    n->trace_file = static_cast<FILE *>(r->trace_file);
  }
  CpicStateRegRunning(n, fn);
  n->in_selset = selectSet ? 1 : 0;
  if (n->ping_pending) {
    int round = 0;
    for (; round < 100; ++round) {
      const int ping = STISendConvNiping(n);
      if (ping == 0) break;
      if (ping != NIETIMEOUT) {
        // The connection is the registration's: it ends with it, once.
        STIInitConvProto(n, 1);
        EndRegistration(r);
        return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
      }
      CPIC_VTRC(n, cU("%s: NiCheckEx() timeout\n"), fn);
      NiWait(50);
    }
  }
  n->reg_hook = regSlot;
  STIAssignConvId(n, gwId, 1, fn);
  n->ext_conv_id.Load(convId);
  n->conn_idx = static_cast<int16_t>(h.ConnIdx());
  if ((code = StartSnc(n, convId, snc ? start : nullptr, fn)) != CM_OK) {
    std::memset(convId, ' ', CPIC_CONV_ID_LEN);
    return Done(rc, code);
  }
  if (dt && n->dt != nullptr) {
    std::memcpy(n->dt, start + (snc ? CPIC_START_SNC_LEN : 0), CPIC_DT_SIZE);
    CPIC_VTRC(n, cU("%s: dt copied\n"), fn);
  } else {
    STICreateDt(fn, nullptr, n);
  }
  TraceDt(n, fn);
  CpicStateAccepted(n, fn);
  n->trace_raw = cpic_trace_raw;
  n->trace_appchdr = cpic_trace_appchdr;
  CPIC_VTRC(n, cU("%s: conversation id = >%*.*s< ok\n"), fn, 8, 8, CpicIdText(convId).text);
  return Done(rc, CM_OK);
}

int ZOR_CMACCPTP3(NI_HDL handle, int timeout, char *convId, void *userValue, int *rc) {
  int result = CM_OK;
  if (STIInitSelSet(&result) != CM_OK) return Done(rc, result);
  return STICmAccpTp(handle, timeout, convId, true, cU("ZOR_CMACCPTP3"), userValue, rc);
}

int ZOR_CMACCPTP(int socket, int timeout, char *convId, int *rc) {
  return STICmAccpTp(socket, timeout, convId, false, cU("ZOR_CMACCPTP"), nullptr, rc);
}

// ---------------------------------------------------------------------------
// Count and cancel
// ---------------------------------------------------------------------------

int STINoRegAnswer(const ZOR_RAW *answer, int length, int out[4]) {
  if (answer == nullptr || length != CPIC_NOREG_ANSWER_LEN) return CM_PRODUCT_SPECIFIC_ERROR;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int16_t>(GwGet16(answer + 2 * i));
  return CM_OK;
}

int STICancRegAnswer(const ZOR_RAW *answer, int length, int out[2]) {
  if (answer == nullptr || length != CPIC_NOREG_ANSWER_LEN) return CM_PRODUCT_SPECIFIC_ERROR;
  for (int i = 0; i < 2; ++i) out[i] = static_cast<int16_t>(GwGet16(answer + 2 * i));
  return CM_OK;
}

namespace {

// The outputs of a query and the line that shows its answer.
struct QueryOut {
  int *const *outs;  // set to 0 once an entry is taken, then to the answer
  int count;         // 4 (count) or 2 (cancel)
  // Stores the parsed answer in outs and writes the result line to the
  // entry's trace.
  void (*store)(const CONV_PROTO *e, const ZOR_UC *fn, const ZOR_UC *tp, const ZOR_RAW *answer,
                int length, int *const *outs);
};

// One query on a connection of its own. The outputs are the caller's until
// the layer is set up and an entry is taken (a refusal before leaves them as
// they were); the answer is stored and traced before the entry ends.
int Query(unsigned char connType, const ZOR_UC *fn, const ZOR_UC *tp, const ZOR_UC *host,
          const ZOR_UC *service, const QueryOut &out) {
  int result = CM_OK;
  CONV_PROTO *e = TakeEntry(fn, &result);
  if (e == nullptr) return result;
  if (STIGetGlob() == nullptr) {
    STIInitConvProto(e, 1);
    return CM_RESOURCE_FAILURE_RETRY;
  }
  for (int i = 0; i < out.count; ++i) *out.outs[i] = 0;
  ErrClear();
  if ((result = CheckNames(fn, tp, cU("tp"), host, service, false)) != CM_OK) {
    STIInitConvProto(e, 1);
    return result;
  }
  CPIC_VTRC(e, cU("%s: tpname: >%s<\n"), fn, tp);
  CPIC_VTRC(e, cU("%s: gwhost: >%s<\n"), fn, GwMasked(host).c_str());
  CPIC_VTRC(e, cU("%s: gwserv: >%s<\n"), fn, service);
  unsigned char version = APPC_HDR_VERSION;
  // A query is set-up work: handshake and answer within the connect
  // time-out, whatever the receive time-out.
  const CpicDeadline deadline(cpic_connect_timeout);
  if (Connect(e, connType, tp, host, service, &version, nullptr, deadline.Left()) != CM_OK) {
    TraceErrInfo(e);
    STIInitConvProto(e, 1);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  bool bySetUp = false;
  const int wait = deadline.Wait(e->timeout, &bySetUp);
  STISockWait(e->read_hdl, wait, 3);
  ZOR_RAW answer[CPIC_NOREG_ANSWER_LEN];
  int length = 0;
  const int ni = e->read_fn(e->read_hdl, answer, CPIC_NOREG_ANSWER_LEN, wait, &length, e->conv_idx);
  if (ni != 0) {
    int code = CM_PRODUCT_SPECIFIC_ERROR;
    if (ni == NIETIMEOUT && bySetUp)
      code = STISetUpTimedOut(host, tp, cpic_connect_timeout);
    else
      NiErrSet(ni);
    STIDEAL(e);
    return code;
  }
  if (length != CPIC_NOREG_ANSWER_LEN) {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: readlen(%d) <> GW_NO_REGISTRATION_LN(%d)"), fn, length,
                 CPIC_NOREG_ANSWER_LEN);
    STIDEAL(e);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  out.store(e, fn, tp, answer, length, out.outs);
  STIDEAL(e);
  return CM_OK;
}

void StoreCount(const CONV_PROTO *e, const ZOR_UC *fn, const ZOR_UC *tp, const ZOR_RAW *answer,
                int length, int *const *outs) {
  int n[4] = {0, 0, 0, 0};
  STINoRegAnswer(answer, length, n);
  for (int i = 0; i < 4; ++i) *outs[i] = n[i];
  CPIC_VTRC(e, cU("%s: %s ( %d / %d / %d / %d )\n"), fn, tp, n[0], n[1], n[2], n[3]);
}

void StoreCancel(const CONV_PROTO *e, const ZOR_UC *fn, const ZOR_UC *tp, const ZOR_RAW *answer,
                 int length, int *const *outs) {
  int n[2] = {0, 0};
  STICancRegAnswer(answer, length, n);
  for (int i = 0; i < 2; ++i) *outs[i] = n[i];
  CPIC_VTRC(e, cU("%s: %s (total=%d canceled=%d)\n"), fn, tp, n[0], n[1]);
}

}  // namespace

int ZOR_CMNOREGTP(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *total,
                  int *init, int *waiting, int *running, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMNOREGTP");
  CpicTrcInit(true, false, 0, false, cU("ZOR_CMNOREGTP"));
  const struct {
    const void *p;
    const ZOR_UC *name;
  } args[] = {{tpName, cU("tpname")}, {gwHost, cU("gwhost")},       {total, cU("reg_total")},
              {init, cU("reg_init")}, {waiting, cU("reg_waiting")}, {running, cU("reg_running")}};
  for (const auto &a : args)
    if (a.p == nullptr) return Done(rc, STIVerbParamError(fn, a.name, nullptr));
  int *const outs[] = {total, init, waiting, running};
  return Done(rc, Query(GW_GET_NO_REGISTER_TP, fn, tpName, gwHost, gwService,
                        QueryOut{outs, 4, StoreCount}));
}

int ZOR_CMCANCREGTP(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *total,
                    int *cancelled, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMCANCREGTP");
  CpicTrcInit(true, false, 0, false, cU("ZOR_CMCANCREGTP"));
  const struct {
    const void *p;
    const ZOR_UC *name;
  } args[] = {{tpName, cU("tpname")},
              {gwHost, cU("gwhost")},
              {total, cU("reg_total")},
              {cancelled, cU("reg_canceled")}};
  for (const auto &a : args)
    if (a.p == nullptr) return Done(rc, STIVerbParamError(fn, a.name, nullptr));
  int *const outs[] = {total, cancelled};
  return Done(rc, Query(GW_CANCEL_REGISTER_TP, fn, tpName, gwHost, gwService,
                        QueryOut{outs, 2, StoreCancel}));
}
