// A program started by the gateway takes over its conversation.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "krn/cpic/cpicclnt.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicreg.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

// Takes over the conversation for which the gateway started this process, with all input read from
// the command line. STACCP reserves a conversation slot, then branches on the TP= argument. With
// it, the program registers at the gateway and waits for a conversation, which gets a slot of its
// own. Without it, the program connects back to the gateway under the conversation id it was given
// and settles SNC before the conversation counts as accepted. The helpers above STACCP turn
// argument text into numbers and ids and refuse malformed values.
const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Wants exactly 32 hex digits, two per byte: "1F" gives 1 * 16 + 15 = 31. A bad digit can leave
// out partly written, so callers must ignore it on false.
bool HexId(const char *text, ZOR_RAW out[16]) {
  if (text == nullptr || strlen(text) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    const int hi = Hex(text[2 * i]), lo = Hex(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<ZOR_RAW>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

// Both ids are decoded into locals before record is touched, so a false return leaves the record
// as it was.
bool STIDtFromArgs(const char *creator, const char *root, const char *connection,
                   ZOR_RAW record[CPIC_DT_SIZE]) {
  ZOR_RAW rootId[16], connId[16];
  if (creator == nullptr || !HexId(root, rootId) || !HexId(connection, connId)) return false;
  // At most 7 bytes of the creator go into a zeroed field of 8, so the field keeps a terminating
  // zero.
  std::memset(record + CPIC_DT_OFF_CREATOR, 0, 8);
  std::memcpy(record + CPIC_DT_OFF_CREATOR, creator, strnlen(creator, 7));
  std::memcpy(record + CPIC_DT_OFF_ROOT, rootId, CPIC_DT_ID_LEN);
  std::memcpy(record + CPIC_DT_OFF_CONN, connId, CPIC_DT_ID_LEN);
  GwPut32(record + CPIC_DT_OFF_COUNTER, 1);
  return true;
}

// An absent argument is no error: it gives true with *out at -1, the same result as an explicit
// "-1". Malformed or out-of-range text also leaves -1, but returns false with the error set.
bool STIArgNumber(const char *key, const ZOR_UC *parameter, long long max, int *out) {
  const char *text = StSearchPar(key, 0);
  *out = -1;
  if (text == nullptr) return true;
  const char *digits = text[0] == '-' ? text + 1 : text;
  long long value = 0;
  // Refuses an empty value and a lone minus sign.
  bool ok = digits[0] != '\0';
  for (const char *c = digits; ok && *c != '\0'; ++c) {
    // The bound is tested before each further digit, which keeps value far from overflow however
    // long the text is. With max 65535, "65536" passes the loop and fails the range check below,
    // while "700000" stops at its sixth digit because 70000 is already too large.
    ok = *c >= '0' && *c <= '9' && value <= max;
    value = value * 10 + (*c - '0');
  }
  if (digits != text) value = -value;
  if (ok && value >= -1 && value <= max) {
    *out = static_cast<int>(value);
    return true;
  }
  ZOR_UC shown[40];
  snprintf_sUc(shown, std::size(shown), cU("%.32s"), SysToUc(text).c_str());
  STIVerbParamError(cU("STACCP"), parameter, shown);
  return false;
}

// The result is both returned and stored in *rc, which may be null. convId is output only and must
// hold CPIC_CONV_ID_LEN bytes; the path without TP= writes no terminating zero.
int STACCP(char *convId, int *rc) {
  static const ZOR_UC *const fn = cU("STACCP");
  ErrSetMyLocation(cU("CPIC (TCP/IP) on local host"));
  ErrClear();
  const int level = CpicGetTraceLevel();
  CpicTrcInit(true, level > 0, level, false, cU("STACCP"));
  int result = CM_OK;
  if (!cpic_initialized.load() && STInitGlobals(&result, 0, nullptr, 0) != CM_OK)
    return Done(rc, result);
  int slot = -1;
  result = STIGetNewConv(fn, &slot);
  CONV_PROTO *e = STIConvAt(slot);
  // A slot can already be marked in use although the call failed, so it is given back here.
  if (result != CM_OK) {
    if (e != nullptr && e->in_use.load()) STIInitConvProto(e, 1);
    return Done(rc, result);
  }
  if (level > 0) e->trace_level = std::max(level, static_cast<int>(cpic_tl));
  bool connected = false;
  // Common exit while this function still owns slot e. It captures connected by reference: before
  // the gateway connection exists the slot is merely reset, afterwards the conversation is
  // deallocated.
  auto fail = [&](int code) {
    if (ErrIsAInfo() && e->trace_level >= DPTRC_FLOW) CpicTrcErrInfo();
    if (connected)
      STIDEAL(e);
    else
      STIInitConvProto(e, 1);
    return Done(rc, code);
  };
  if (convId == nullptr) return fail(STIVerbParamError(fn, cU("convid"), nullptr));
  CPIC_GLOB *glob = STIGetGlob();
  if (glob == nullptr) return fail(CM_RESOURCE_FAILURE_RETRY);
  {
    // my_TP_name is copied under its mutex, so the later steps can read own_name without holding
    // the lock.
    std::lock_guard<std::mutex> lock(settings_mtx);
    strncpy_sUc(glob->own_name, CPIC_OWN_NAME_SIZE, my_TP_name, CPIC_OWN_NAME_SIZE - 1);
    glob->own_name_len = static_cast<int>(strlenUc(glob->own_name));
  }
  CPIC_VTRC(e, cU("*************** %s ***************\n"), fn);
  CPIC_VTRC(e, cU("%s: my TP_name: >%s<\n"), fn, glob->own_name);
  char **argv = StGetArgv();
  if (argv == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_ZOR_CMACCP);
    return fail(CM_PARAMETER_ERROR);
  }
  if (argv[0] == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_PROGRAM_NAME_ARG);
    return fail(CM_PARAMETER_ERROR);
  }
  // The gateway's connection index travels in 16 bits (all ones: none).
  int connIdx = -1;
  if (!STIArgNumber("IDX=", cU("idx"), 0xFFFF, &connIdx)) return fail(CM_PARAMETER_ERROR);
  // One missing or malformed id rejects the whole set, and a new record is created instead of a
  // mixture.
  if (e->dt != nullptr &&
      STIDtFromArgs(StSearchPar("DT_CREATOR_ID=", 0), StSearchPar("DT_ROOT_ID=", 0),
                    StSearchPar("DT_CONNECTION_ID=", 0), e->dt)) {
    CPIC_VTRC(e, cU("%s: dt structure copied from command line\n"), fn);
  } else {
    STICreateDt(fn, nullptr, e);
  }
  STITraceDt(fn, e);
  for (int i = 0; argv[i] != nullptr; ++i)
    CPIC_VTRC(e, cU("%s: argv[%d]: >%s<\n"), fn, i, SysToUc(argv[i]).c_str());
  // The presence of TP= alone selects the registered form. Otherwise host, service and
  // conversation id may also come from positions 1, 2 and 3.
  const char *tp = StSearchPar("TP=", 0);
  const bool registered = tp != nullptr;
  // The registered form has no positional fallback.
  const char *host = StSearchPar("GWHOST=", registered ? 0 : 1);
  const char *service = StSearchPar("GWSERV=", registered ? 0 : 2);
  if (host == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_HOST_ARG);
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  }
  const int hostLen = static_cast<int>(strlen(host));
  if (hostLen > CPIC_INIT_HOST_MAX) {
    ZOR_UC value[48];
    snprintf_sUc(value, 48, cU("%d (max: %d)"), hostLen, CPIC_INIT_HOST_MAX);
    return fail(STIVerbParamError(fn, cU("gwhost_length"), value));
  }
  if (service == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_SERV_ARG);
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  }
  const auto hostUc = SysToUc(host);
  const auto serviceUc = SysToUc(service);
  if (registered) {
    // Read before the program registers: a time-out refused afterwards
    // would leave a registration behind.
    int timeout = -1;
    if (!STIArgNumber("TIMEOUT=", cU("timeout"), INT_MAX, &timeout))
      return fail(CM_PARAMETER_ERROR);
    // The accept below delivers a different conversation, so the reserved slot is released now.
    // From here on e must not be used: errors leave through Done instead of fail, and traces go to
    // cpic_tf.
    STIInitConvProto(e, 1);
    const auto tpUc = SysToUc(tp);
    if (cpic_tl >= DPTRC_FLOW) {
      DpTrcEntry trace;
      DpTrc(cpic_tf, cU("%s: run as registered program\n"), fn);
      DpTrc(cpic_tf, cU("%s: TP=%s\n"), fn, tpUc.c_str());
      DpTrc(cpic_tf, cU("%s: GWHOST=%s\n"), fn, GwMasked(hostUc.c_str()).c_str());
      DpTrc(cpic_tf, cU("%s: GWSERV=%s\n"), fn, serviceUc.c_str());
    }
    int handle = -1;
    result = STIRegTp(tpUc.c_str(), hostUc.c_str(), serviceUc.c_str(), &handle, nullptr, false,
                      cU("ZOR_CMREGTP"), nullptr);
    if (result != CM_OK) return Done(rc, result);
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: TIMEOUT=%d\n"), fn, timeout);
    result = STICmAccpTp(handle, timeout, convId, false, cU("ZOR_CMACCPTP"), nullptr, nullptr);
    if (result != CM_OK) {
      // The registration is undone when no conversation arrives. Its own return code goes to unreg
      // and is dropped, so the caller sees why the accept failed.
      SavedErrInfo keep;
      int unreg = CM_OK;
      STIUnRegTp(handle, false, cU("ZOR_CMUNREGTP"), &unreg);
      return Done(rc, result);
    }
    ErrClear();
    CONV_PROTO *c = STISearchUserConv(convId, 1);
    if (c == nullptr) return Done(rc, CM_PARAMETER_ERROR);
    int state = CM_OK;
    if (STIDAQLocCheckState(convId, CM_ACCPTP, c, &state) != CM_OK) return Done(rc, state);
    STITraceIdMap(fn, c);
    // The caller never receives the registration handle, so the registration is tied to the end of
    // this conversation.
    c->unreg_on_dealloc = 1;
    return Done(rc, CM_OK);
  }
  const char *id = StSearchPar("CONVID=", 3);
  if (id == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_CONVID_ARG);
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  }
  // The id has a fixed length: a shorter one is filled up with blanks, a longer one is cut.
  std::memset(convId, ' ', CPIC_CONV_ID_LEN);
  std::memcpy(convId, id, strnlen(id, CPIC_CONV_ID_LEN));
  CPIC_VTRC(e, cU("%s: gw_hostname: >%s<\n"), fn, GwMasked(hostUc.c_str()).c_str());
  CPIC_VTRC(e, cU("%s: my_hostname: >%s<\n"), fn, my_hostname);
  // The value as the argument gave it: a short id is padded on the left here
  // (the id itself is padded with blanks on the right).
  CPIC_VTRC(e, cU("%s: conversation_ID: >%8.8s<\n"), fn, SysToUc(id).c_str());
  STISetLocalAddr();
  unsigned char version = APPC_HDR_VERSION, sncFlag = 0;
  NI_NODEADDR myAddr = my_hostaddr;
  if (GwIConnect(3, hostUc.c_str(), nullptr, serviceUc.c_str(), my_hostname, &myAddr,
                 glob->own_name, convId, &e->read_hdl, &e->write_hdl, 0, &version, nullptr,
                 &e->gw_caps, e->connect_timeout, gw_compatibility, &sncFlag, connIdx, cU("1100"),
                 nullptr, slot) != 0) {
    // Neither handle may look open after a failed connect. As connected is still false, fail only
    // resets the slot.
    e->read_hdl = e->write_hdl = NI_INVALID_HDL;
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  }
  // Set before anything else can fail, so that later errors deallocate the open conversation.
  connected = true;
  // The slot outlives the local strings, so it needs copies of its own.
  e->gw_host = strdupUc(hostUc.c_str());
  e->gw_serv = strdupUc(serviceUc.c_str());
  e->hdr_version = version;
  // version was passed to the connect by address, so the header length must be derived from its
  // value after that call.
  e->hdr_len = GwHdrLen2(version);
  if (sncFlag != 0) {
    STISncGetEnv(e, 1);
    const snc_data *d = e->snc_data;
    // An initiator without SNC mode runs without SNC; every other role is
    // the acceptor of the partner's SNC, whatever the mode.
    int role = 2;
    bool setUp = true;
    if (d->role == 1) {
      CpicStateSncOff(e, fn);
      e->snc_hdl = nullptr;
      setUp = d->mode != 0;
      role = 1;
    }
    if (setUp) {
      // The SNC trace file is set without naming a connection, so the change is made under snc_cs.
      // The lock is released before the set-up itself runs.
      ThrCSLock(&snc_cs);
      SncSetTraceFile(e->trace_file);
      ThrCSUnlock(&snc_cs);
      const int code = STISncInit(e, role);
      if (code != CM_OK) {
        DPTRC_LOC_IF(
            e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
            role == 1 ? cU("%s:STISncSetUpInit failed %d") : cU("%s:STISncSetUpAccp failed %d"), fn,
            code);
        // The partner is told first, because fail deallocates the conversation this message needs.
        // The partner gets CM_SECURITY_NOT_VALID, the caller the code from the set-up.
        STISendErrInfo(e, convId, e->hdr_version, F_DEALLOCATE, C_SNC_ERROR, CM_SECURITY_NOT_VALID);
        return fail(code);
      }
    }
  } else {
    // A program that must speak SNC never runs without it.
    STISncGetEnv(e, 1);
    // Only mode 1 refuses the conversation; with any other mode it goes on without SNC.
    if (e->snc_data->mode == 1) {
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_MODE_ON, CpicIdText(convId).text,
                  glob->own_name);
      STISendErrInfo(e, convId, e->hdr_version, F_DEALLOCATE, C_SNC_ERROR, CM_SECURITY_NOT_VALID);
      return fail(CM_DEALLOCATED_ABEND);
    }
  }
  if (STIAssignConvId(e, convId, 1, fn)) e->ext_conv_id.Load(convId);
  e->gw_protocol = GW_PROTO_EXT;
  // Reached only once SNC is settled, so a refused conversation never enters this state.
  CpicStateAccepted(e, fn);
  // The cast keeps the 16 bits: 40000 is stored as -25536, and both 65535 and an absent IDX= end
  // up as -1, meaning none.
  e->conn_idx = static_cast<int16_t>(connIdx);
  CPIC_VTRC(e, cU("%s: ok, conversation_ID: %.8s\n"), fn, CpicIdText(convId).text);
  return Done(rc, CM_OK);
}
