// Client conversation set-up.
#include "krn/cpic/cpicclnt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicside.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

// Stores the code through rc when the caller gave one and returns it, so that both ways of reading
// the result agree on each exit.
int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

// Null and empty both mean "left out", which is what sends a value to the process settings or the
// side information. A single blank counts as given.
bool Given(const ZOR_UC *s) { return s != nullptr && s[0] != cU('\0'); }

// Copies at most max characters of src (null: empty) into dst (max + 1).
void CopyMax(ZOR_UC *dst, const ZOR_UC *src, size_t max) {
  // The bound is tested before the character is read, so src is not read past max characters.
  // STIRouteAsLu relies on this to copy a piece out of the middle of a route that has no
  // terminator at that place.
  size_t n = 0;
  if (src != nullptr)
    while (n < max && src[n] != cU('\0')) ++n;
  if (n > 0) memcpy(dst, src, n * sizeof(ZOR_UC));
  dst[n] = cU('\0');
}

// Error 769 for a text longer than max characters: "%d (max: %d)".
int LengthRefused(const ZOR_UC *func, const ZOR_UC *parameter, const ZOR_UC *text, int max) {
  // The value reported is the text's full length and not the part that would fit, so the caller
  // sees by how much it is too long.
  ZOR_UC value[48];
  snprintf_sUc(value, 48, cU("%d (max: %d)"), static_cast<int>(strlenUc(text)), max);
  return STIVerbParamError(func, parameter, value);
}

// A wire field of n bytes from text: the 7-bit form, blank padded.
void PutField(ZOR_RAW *field, int n, const ZOR_UC *text) {
  // Longer text is cut to the field, so an LU of 12 characters leaves its first 8 in the header's
  // field of 8. That loses nothing for LU and TP, as their full names travel in the parameter
  // block.
  const int len = static_cast<int>(std::min(strlenUc(text), static_cast<size_t>(n)));
  GwCpyUcToNet(reinterpret_cast<char *>(field), nullptr, n, text, len, 0, 0);
}

// Maps the protocol letter to the number for the request header. The result -1 marks a letter
// outside the five; STIInitReq turns it into a parameter error once the letter is final, so one
// read from the side information is checked as well.
int ProtocolNumber(ZOR_UC letter) {
  switch (letter) {
    case cU('C'): return GW_PROTO_CPIC;
    case cU('E'): return GW_PROTO_EXT;
    case cU('F'): return GW_PROTO_NE;
    case cU('I'): return GW_PROTO_INT;
    case cU('R'): return GW_PROTO_REG;
    default: return -1;
  }
}

// The arguments as the call completes them.
struct Args {
  // Both names have a host's room because an LU may arrive as a route, and STIRouteAsLu copies a
  // host name out of it whose length is bounded by the route alone.
  ZOR_UC lu[CPIC_INIT_HOST_MAX + 1];
  ZOR_UC tp[CPIC_INIT_HOST_MAX + 1];
  ZOR_UC host[CPIC_INIT_HOST_MAX + 1];
  ZOR_UC service[CPIC_GW_SERV_SIZE];
  ZOR_UC protocol;
  int trace_level;
  struct snc_data snc;
};

}  // namespace

// Splits a route given as LU by looking at its last parts only. "/H/rt/H/app/S/zordp00" gives
// gateway host "/H/rt/H/app", LU "app", TP "zordp00" and gateway service "zorgw00". The outputs
// are written only once the shape has been accepted, so on any other result they are as the caller
// left them. gwHost and lu need room for CPIC_INIT_HOST_MAX characters and a NUL, and none of the
// outputs may overlap the inputs.
CpicRouteShape STIRouteAsLu(const ZOR_UC *route, const ZOR_UC *tpIn, ZOR_UC *gwHost,
                            ZOR_UC *gwService, ZOR_UC *lu, ZOR_UC *tp) {
  const size_t len = strlenUc(route);
  if (len <= 3 || len > CPIC_INIT_HOST_MAX) return CPIC_ROUTE_NO_HOST;
  // Ends as the index just behind the last "/", or 0 when there is none.
  size_t last = len;
  while (last > 0 && route[last - 1] != cU('/')) --last;
  // At least two characters must stand before the last "/", since the tests below read route[p -
  // 1] and route[p - 2]. This also refuses a route without any "/".
  if (last < 3) return CPIC_ROUTE_NO_HOST;
  const size_t p = last - 1;  // the last "/"
  if (route[p - 1] == cU('S') && route[p - 2] == cU('/')) {
    // ".../H/host/S/service"
    const size_t prefix = p - 2;
    // Walks back from the end of the host to the "/" in front of it. In the example above prefix
    // is 11 and q stops at 8, the "a" of "app".
    size_t q = prefix;
    while (q > 0 && route[q - 1] != cU('/')) --q;
    // With q at 3 or more the two reads before it stay inside the route. The name in front of the
    // service must be introduced by "/H/", else it is no host.
    if (q < 3 || route[q - 2] != cU('H') || route[q - 3] != cU('/')) return CPIC_ROUTE_NO_HOST_S;
    const ZOR_UC *service = route + p + 1;
    // A service longer than its field is no service: cut, it would name
    // another one ("zordp" and "zorgw" are of one length).
    if (strlenUc(service) > static_cast<size_t>(CPIC_GW_SERV_SIZE - 1))
      return CPIC_ROUTE_NO_SERVICE;
    // The gateway host keeps the whole route up to "/S/", hops included, while the LU is the last
    // host alone: the connection needs the path, the partner only its name.
    CopyMax(gwHost, route, prefix);
    CopyMax(lu, route + q, prefix - q);
    CopyMax(tp, service, CPIC_INIT_TP_MAX);
    // The dispatcher's service is swapped for the gateway's of the same number, as in "zordp00" to
    // "zorgw00". Any other service is taken to be the gateway's already and is copied as it
    // stands.
    if (strncmpUc(service, cU("zordp"), 5) == 0) {
      strcpy_sUc(gwService, CPIC_GW_SERV_SIZE, cU("zorgw"));
      // The bound leaves room for the five characters already placed and the NUL.
      strncat_sUc(gwService, CPIC_GW_SERV_SIZE, service + 5, CPIC_GW_SERV_SIZE - 6);
    } else {
      CopyMax(gwService, service, CPIC_GW_SERV_SIZE - 1);
    }
    return CPIC_ROUTE_OK;
  }
  if (route[p - 1] == cU('H') && route[p - 2] == cU('/')) {
    // ".../H/host" with a TP that names the system's service.
    if (tpIn == nullptr || strlenUc(tpIn) <= 6 ||
        strlenUc(tpIn) > static_cast<size_t>(CPIC_GW_SERV_SIZE - 1))
      return CPIC_ROUTE_NO_SERVICE;
    // No service in the route: the whole of it is the gateway host, and the service's number comes
    // from the TP. "/H/rt/H/app" with TP "zordp00" gives LU "app" and service "zorgw00". The TP
    // needs at least seven characters, five that are replaced and two or more that are kept.
    CopyMax(gwHost, route, len);
    CopyMax(lu, route + p + 1, len - p - 1);
    strcpy_sUc(gwService, CPIC_GW_SERV_SIZE, cU("zorgw"));
    strncat_sUc(gwService, CPIC_GW_SERV_SIZE, tpIn + 5, CPIC_GW_SERV_SIZE - 6);
    CopyMax(tp, tpIn, CPIC_INIT_TP_MAX);
    return CPIC_ROUTE_OK;
  }
  return CPIC_ROUTE_NO_HOST;
}

namespace {

// Side information for what the caller left out. CM_OK, or the failure
// (error information set); *readFailed when the file or entry was missing.
int ReadSideInfo(CONV_PROTO *e, const ZOR_UC *dest, const ZOR_UC *func, Args *a, bool sncGiven[6],
                 bool *readFailed) {
  // Reached as soon as one value is left out, be it only the trace level, so a process with the
  // side information switched off must supply them all.
  if (!cpic_use_sideinfo) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SIDEINFO_DISABLED);
    return C_SIDEINFO_DISABLED;
  }
  if (!Given(dest)) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_SYMDEST);
    return C_NO_SYMDEST;
  }
  // These start from the entry's present values, and buffering from -1 for "not said"; they are
  // copied back only for rows that were assigned.
  int buffering = -1, connectTimeout = e->connect_timeout, traceRaw = e->trace_raw,
      traceHdr = e->trace_appchdr;
  // Local copies, written back after the completeness check. A failed read or an incomplete entry
  // thus leaves the caller's mode, quality and role in force, whereas the texts are read straight
  // into the arguments.
  unsigned char mode = a->snc.mode, qop = a->snc.qop, role = a->snc.role;
  const int hostGiven = Given(a->host), serviceGiven = Given(a->service);
  // The column before the last tells the reader that a value is already supplied, and the last one
  // comes back as "assigned". The code after the read addresses BUFFERING to TRACE_APPCHDR as rows
  // 12 to 15, so a row added or moved above them must change those indexes too. The SNC flags are
  // ordered differently from the rows: mode is flag 5, quality 3 and role 4.
  CPIC_SI_ROW rows[] = {
      {cU("GWHOST"), 6, a->host, CPIC_INIT_HOST_MAX, CPIC_SI_STRING, 0, hostGiven, 0},
      {cU("GWSERV"), 6, a->service, CPIC_GW_SERV_SIZE - 1, CPIC_SI_STRING, 0, serviceGiven, 0},
      // A registered server's conversation has no LU: the file's stays out.
      {cU("LU"), 2, a->lu, CPIC_INIT_LU_MAX, CPIC_SI_STRING, 0,
       Given(a->lu) || a->protocol == cU('R'), 0},
      {cU("TP"), 2, a->tp, CPIC_INIT_TP_MAX, CPIC_SI_STRING, 0, Given(a->tp), 0},
      {cU("PROTOCOL"), 8, &a->protocol, 1, CPIC_SI_CHAR, 0, a->protocol != cU(' '), 0},
      {cU("CPIC_TRACE"), 10, &a->trace_level, 0, CPIC_SI_INT, 0, a->trace_level != -1, 0},
      {cU("SNC_PARTNERNAME"), 15, a->snc.partnername, 256, CPIC_SI_STRING, 0, sncGiven[0], 0},
      {cU("SNC_MYNAME"), 10, a->snc.myname, 256, CPIC_SI_STRING, 0, sncGiven[1], 0},
      {cU("SNC_LIB"), 7, a->snc.lib, 256, CPIC_SI_STRING, 0, sncGiven[2], 0},
      {cU("SNC_MODE"), 8, &mode, 0, CPIC_SI_DIGIT, 0, sncGiven[5], 0},
      {cU("SNC_QOP"), 7, &qop, 0, CPIC_SI_DIGIT, 0, sncGiven[3], 0},
      {cU("SNC_ROLE"), 8, &role, 0, CPIC_SI_DIGIT, 0, sncGiven[4], 0},
      // A process setting from the environment counts as supplied.
      {cU("BUFFERING"), 9, &buffering, 0, CPIC_SI_INT, 0, cpic_buffering_set, 0},
      {cU("CONNECT_TIMEOUT"), 15, &connectTimeout, 0, CPIC_SI_INT, 0, 0, 0},
      {cU("TRACE_RAW"), 9, &traceRaw, 0, CPIC_SI_INT, 0, cpic_trace_raw_set, 0},
      {cU("TRACE_APPCHDR"), 13, &traceHdr, 0, CPIC_SI_INT, 0, cpic_trace_appchdr_set, 0},
      {nullptr, 0, nullptr, 0, 0, 0, 0, 0}};
  int detail = 0, read;
  {
    // The lock is not released by a destructor, so nothing between here and the unlock may return.
    ThrCSLock(&sideinfo_cs);
    read = STIReadSideInfo(nullptr, dest, rows, 0, &detail, e->trace_level, e->trace_file);
    ThrCSUnlock(&sideinfo_cs);
  }
  // Not yet a failure: the caller may have supplied enough without the file. STIInitReq decides
  // that from host, service and protocol.
  if (read != CM_OK) {
    *readFailed = true;
    return CM_OK;
  }
  // Checks values from all sources, not only the file's, and reports the first one missing in the
  // order host, service, protocol. The precise code goes into the error information while the call
  // itself returns the general one.
  const int missing = !Given(a->host)                                     ? C_NO_HOST_IN_SIDE_INFO
                      : !Given(a->service)                                ? C_NO_SERV_IN_SIDE_INFO
                      : a->protocol == cU(' ') || a->protocol == cU('\0') ? C_NO_PROT_IN_SIDE_INFO
                                                                          : 0;
  if (missing != 0) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, missing, dest);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  a->snc.mode = mode;
  a->snc.qop = qop;
  a->snc.role = role;
  // Zero disables buffering and any positive number enables it with an empty buffer. A negative
  // number leaves the state as it was.
  if (rows[12].assigned && buffering >= 0) {
    CpicStateBuffer(e, func, buffering != 0 ? CPIC_BUFFER_EMPTY : CPIC_BUFFER_DISABLED);
  }
  if (rows[13].assigned) e->connect_timeout = connectTimeout;
  if (rows[14].assigned) e->trace_raw = traceRaw;
  if (rows[15].assigned) e->trace_appchdr = traceHdr;
  return CM_OK;
}

// An LU that resolves goes to the gateway as an address too, in the
// block; the header marks which form.
enum class LuAddress { none, ipv4, ipv6 };
LuAddress PutLuAddress(const Args &a, ZOR_RAW *params) {
  // Only these two protocols send an address, and only while the process setting allows it.
  if (!cpic_with_lu_addr || (a.protocol != cU('I') && a.protocol != cU('E')))
    return LuAddress::none;
  // An empty, blank or "*" LU names no particular host, so no lookup is tried.
  if (a.lu[0] == cU('\0') || a.lu[0] == cU(' ') || strcmpUc(a.lu, cU("*")) == 0)
    return LuAddress::none;
  NI_NODEADDR addr;
  // A name that does not resolve is no error: the request then carries the LU as text only.
  if (NiHostToAddr(a.lu, &addr) != 0) return LuAddress::none;
  static const ZOR_RAW kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // NI keeps IPv4 addresses in the IPv6-mapped form, ten zero bytes and two of 0xFF in front of
  // the four address bytes. Without that prefix all 16 bytes are sent, with it only the last 4.
  // The two forms have separate fields, and the one not used keeps the zeros the block was cleared
  // to.
  if (memcmp(addr.addr, kMapped, 12) != 0) {
    memcpy(GwParamsField(params, GwParamsAt::lu_addr), addr.addr, 16);
    return LuAddress::ipv6;
  }
  memcpy(GwParamsField(params, GwParamsAt::lu_ipv4), addr.addr + 12, 4);
  return LuAddress::ipv4;
}

// The set-up request's own texts in its header: destination, LU and TP,
// each 8 characters blank padded, the conversation type and the client
// mark.
void PutInitTexts(const GwHdrView &h, const ZOR_UC *dest, const Args &a) {
  // Blanks first, so that a missing destination still leaves a properly padded field.
  memset(h.At(GwHdrAt::name), ' ', 8);
  if (Given(dest)) PutField(h.At(GwHdrAt::name), 8, dest);
  // One fill covers two fields, which relies on the TP's 8 bytes following the LU's directly.
  memset(h.At(GwHdrAt::lu), ' ', 16);  // LU and TP
  if (a.lu[0] != cU('\0')) PutField(h.At(GwHdrAt::lu), 8, a.lu);
  if (a.tp[0] != cU('\0')) PutField(h.At(GwHdrAt::tp), 8, a.tp);
  // The letter itself goes here, while the header's protocol field takes the number. The narrowing
  // loses nothing, because ProtocolNumber has already limited the letter to five plain ones.
  h.Set(GwHdrAt::conv_type, static_cast<unsigned char>(a.protocol));
  h.Set(GwHdrAt::cli_info, GW_EXTERNAL_CLIENT);
}

}  // namespace

// Runs the whole client set-up. It takes a slot, completes the arguments, prepares SNC, connects
// to the gateway, sends the initialise request and waits for the answer that brings the
// conversation's id. convId is written on success only. The request's pointers need to last for
// the call; its option record is also written to. After the slot is taken each failure leaves
// through the lambda below, which gives back what has been acquired so far.
int STIInitReq(char *convId, const CPIC_INIT_REQ &req, int *rc) {
  // Error information of an earlier call would otherwise be traced by a failure here that sets
  // none of its own.
  ErrClear();
  // With a file and a positive level of its own the call traces there, and the process trace is
  // not set up for it here.
  const bool optTrace =
      req.opt != nullptr && req.opt->trace_file != nullptr && req.opt->trace_level > 0;
  // When an option record is given its level replaces the request's here, even when it is 0.
  const int level = req.opt != nullptr ? req.opt->trace_level : req.traceLevel;
  if (!optTrace) CpicTrcInit(true, level > 0, level, false, cU("STIInit"));
  int result = CM_OK;
  if (!cpic_initialized.load() &&
      STInitGlobals(&result, 0, optTrace ? req.opt->trace_file : nullptr,
                    optTrace ? req.opt->trace_level : 0) != CM_OK)
    return Done(rc, result);
  int slot = -1;
  result = STIGetNewConv(req.func, &slot);
  CONV_PROTO *e = STIConvAt(slot);
  if (result != CM_OK) {
    // A failed allocation may already have marked the slot as used; it is reset then, or it would
    // stay taken.
    if (e != nullptr && e->in_use.load()) STIInitConvProto(e, 1);
    return Done(rc, result);
  }
  // Until the gateway is connected a failure only gives the slot back.
  bool connected = false;
  // Needs e, rc and the connected flag as they are at the time of the failure, hence the capture
  // by reference. The error information is traced before the release. A plain return added below
  // this point would leave the slot occupied.
  auto fail = [&](int code) {
    if (ErrIsAInfo()) CpicTrcErrInfo();
    if (connected)
      STIDEAL(e);
    else
      STIInitConvProto(e, 1);
    return Done(rc, code);
  };
  // Only raises the level: a request for 1 on an entry at 2 leaves it at 2, and -1 for "not given"
  // changes nothing.
  if (req.traceLevel >= 0 && req.traceLevel > e->trace_level) e->trace_level = req.traceLevel;
  if (optTrace) {
    e->trace_file = req.opt->trace_file;
    e->trace_level = std::max(static_cast<int>(cpic_tl), req.opt->trace_level);
  }
  CPIC_VTRC(e, cU("*************** %s ***************\n"), req.func);
  if (STIGetGlob() == nullptr) return fail(CM_RESOURCE_FAILURE_RETRY);
  if (convId == nullptr) return fail(STIVerbParamError(req.func, cU("convid"), nullptr));

  // A text past its room is refused, never cut: a cut LU, TP, host or
  // service names another partner, program or gateway.
  const struct {
    const ZOR_UC *text;
    const ZOR_UC *parameter;
    int max;
  } rooms[] = {{req.gwHost, cU("gwhost_length"), CPIC_INIT_HOST_MAX},
               {req.lu, cU("lu_length"), CPIC_INIT_LU_MAX},
               {req.tp, cU("tp_length"), CPIC_INIT_TP_MAX},
               {req.gwService, cU("gwserv_length"), CPIC_GW_SERV_SIZE - 1}};
  for (const auto &room : rooms)
    if (room.text != nullptr && strlenUc(room.text) > static_cast<size_t>(room.max))
      return fail(LengthRefused(req.func, room.parameter, room.text, room.max));

  // Value-initialised, so the texts start out empty.
  auto a = std::make_unique<Args>();
  CopyMax(a->lu, req.lu, CPIC_INIT_LU_MAX);
  CopyMax(a->tp, req.tp, CPIC_INIT_TP_MAX);
  CopyMax(a->host, req.gwHost, CPIC_INIT_HOST_MAX);
  CopyMax(a->service, req.gwService, CPIC_GW_SERV_SIZE - 1);
  // Zero and blank both mean that no protocol was given; the blank is the one mark tested from
  // here on.
  a->protocol = static_cast<ZOR_UC>(req.protocol == 0 ? ' ' : req.protocol);
  a->trace_level = req.traceLevel;
  {
    // The settings are shared by the process, so they are copied under their lock. They fill gaps
    // only and come before the side information, which therefore cannot override them.
    std::lock_guard<std::mutex> lock(settings_mtx);
    if (a->host[0] == cU('\0') && hostname_initialized)
      CopyMax(a->host, gw_hostname, CPIC_INIT_HOST_MAX);
    if (a->service[0] == cU('\0') && service_initialized)
      CopyMax(a->service, gw_service, CPIC_GW_SERV_SIZE - 1);
    if (a->protocol == cU(' ') && protocol_initialized) a->protocol = cpic_protocol;
  }
  unsigned char callerNetProtocol = 0;
  if (req.opt != nullptr) {
    const init_opt &w = req.opt->wire;
    const ZOR_UC *bad = nullptr;
    long value = 0;
    // The two time-outs differ at zero: it is refused for cpic_timeout and accepted for
    // keepalive_timeout. Both accept -2, and both refuse -1. The first bad value ends the check
    // and is the one reported.
    if (w.cpic_timeout <= 0 && w.cpic_timeout != -2) {
      bad = cU("init_opt->cpic_timeout");
      value = w.cpic_timeout;
    } else if (w.keepalive_timeout < 0 && w.keepalive_timeout != -2) {
      bad = cU("init_opt->keepalive_timeout");
      value = w.keepalive_timeout;
    } else if (w.export_trace > 2) {
      bad = cU("init_opt->export_trace");
      value = w.export_trace;
    } else if (w.start_type < 0 || w.start_type > 4) {
      bad = cU("init_opt->start_type");
      value = w.start_type;
    }
    if (bad != nullptr) return fail(STIVerbLengthError(req.func, bad, value));
    // The request carries 0 for this field, and the caller's number is kept for the trace line
    // only. The change is made in the caller's own record, which therefore reads 0 after the call.
    callerNetProtocol = w.net_protocol;
    req.opt->wire.net_protocol = 0;
  }
  CPIC_GLOB *glob = STIGetGlob();
  {
    std::lock_guard<std::mutex> lock(settings_mtx);
    // Copied under the lock, so that the trace line below can read the name without holding it.
    CopyMax(glob->own_name, my_TP_name, CPIC_OWN_NAME_SIZE - 1);
  }
  CPIC_VTRC(e, cU("%s: my TP_name: >%s<\n"), req.func, glob->own_name);
  // Has to precede the test for the distributed trace further down, which looks at e->dt.
  STICreateDt(req.func, req.dtIn, e);
  e->sel_data = req.selUserData;
  ZOR_RAW *buf = STIGetSendBuf(e);
  if (buf == nullptr) return fail(CM_RESOURCE_FAILURE_NO_RETRY);
  // Header and parameter block lie back to back in the send buffer and go out as one request. The
  // offset leaves room in front of the header.
  ZOR_RAW *hdr = buf + CPIC_SEND_HDR_OFF;
  ZOR_RAW *params = hdr + APPC_HDR_LEN;
  // The block is cleared as a whole because later steps fill only the fields they have values for,
  // and the buffer may hold older data.
  memset(params, 0, CPIC_INIT_REQUEST_LEN - APPC_HDR_LEN);

  // What the caller supplied; SNC values by the mode byte of its record.
  bool sncGiven[6] = {true, true, true, true, true, true};  // partner, my, lib, qop, role, mode
  if (req.snc != nullptr) {
    a->snc = *req.snc;
    // Mode 1 lets the side information fill each SNC value left empty. A mode above 2 asks it for
    // the mode alone, and modes 0 and 2 ask for nothing, as does a request without an SNC record.
    if (req.snc->mode == 1) {
      sncGiven[0] = req.snc->partnername[0] != cU('\0');
      sncGiven[1] = req.snc->myname[0] != cU('\0');
      sncGiven[2] = req.snc->lib[0] != cU('\0');
      sncGiven[3] = req.snc->qop != 0;
      sncGiven[4] = req.snc->role != 0;
    } else if (req.snc->mode > 2) {
      sncGiven[5] = false;
    }
    // One blank as own name counts as given and stays empty.
    if (strcmpUc(a->snc.myname, cU(" ")) == 0) a->snc.myname[0] = cU('\0');
  } else {
    memset(&a->snc, 0, sizeof a->snc);
  }
  // A registered server is addressed by its TP alone, so an LU from the caller is dropped before
  // anything looks at it.
  if (a->protocol == cU('R')) a->lu[0] = cU('\0');
  // Decides whether the side information is needed at all. When everything is supplied, dest may
  // be empty and the file is not touched; a trace level of -1 is by itself enough to have it read.
  const bool allGiven = Given(a->host) && Given(a->service) &&
                        (Given(a->lu) || a->protocol == cU('R')) && Given(a->tp) &&
                        a->protocol != cU(' ') && req.traceLevel != -1 && sncGiven[0] &&
                        sncGiven[1] && sncGiven[2] && sncGiven[3] && sncGiven[4] && sncGiven[5];
  bool readFailed = false;
  if (!allGiven) {
    result = ReadSideInfo(e, req.dest, req.func, a.get(), sncGiven, &readFailed);
    if (result != CM_OK) return fail(result);
  }
  // Runs after the side information, so a route found there is split as well. A route that fits
  // replaces the gateway host and service found so far, even those the caller gave. One that does
  // not fit is traced, and the LU stays as it was.
  if (a->protocol == cU('I') && strlenUc(a->lu) > 3 && strncmpUc(a->lu, cU("/H/"), 3) == 0) {
    CPIC_VTRC(e, cU("%s: route=%s, tp=%s\n"), req.func, GwMasked(a->lu).c_str(), a->tp);
    // A second record takes the pieces because the split reads a->lu and a->tp while it writes.
    // Copying back afterwards keeps source and target apart.
    std::unique_ptr<Args> r(new (std::nothrow) Args());
    if (r == nullptr) {
      CPIC_VTRC(e, cU("%s: strdupU failed (%s)\n"), req.func, GwMasked(a->lu).c_str());
      return fail(CM_RESOURCE_FAILURE_RETRY);
    }
    switch (STIRouteAsLu(a->lu, a->tp, r->host, r->service, r->lu, r->tp)) {
      case CPIC_ROUTE_OK:
        CopyMax(a->host, r->host, CPIC_INIT_HOST_MAX);
        CopyMax(a->service, r->service, CPIC_GW_SERV_SIZE - 1);
        CopyMax(a->lu, r->lu, CPIC_INIT_LU_MAX);
        CopyMax(a->tp, r->tp, CPIC_INIT_TP_MAX);
        CPIC_VTRC(e, cU("%s: parameters of route:\n%s: lu: %s\n%s: tp: %s\n%s: gw_hostname: %s\n"),
                  req.func, req.func, a->lu, req.func, a->tp, req.func, GwMasked(a->host).c_str());
        CPIC_VTRC(e, cU("%s: gw_service: %s\n"), req.func, a->service);
        break;
      case CPIC_ROUTE_NO_HOST_S: CPIC_VTRC(e, cU("%s: no host in route(2)\n"), req.func); break;
      case CPIC_ROUTE_NO_SERVICE: CPIC_VTRC(e, cU("%s: no service found\n"), req.func); break;
      case CPIC_ROUTE_NO_HOST: CPIC_VTRC(e, cU("%s: no host in route(1)\n"), req.func); break;
    }
  }
  // The long names have one character less room on the wire than a caller
  // may pass (the NUL), and a route or the side information may give an LU
  // or TP that fills it: one cut there would reach another partner.
  if (strlenUc(a->lu) > CPIC_INIT_LU_WIRE_MAX)
    return fail(LengthRefused(req.func, cU("lu_length"), a->lu, CPIC_INIT_LU_WIRE_MAX));
  if (strlenUc(a->tp) > CPIC_INIT_TP_WIRE_MAX)
    return fail(LengthRefused(req.func, cU("tp_length"), a->tp, CPIC_INIT_TP_WIRE_MAX));
  // An empty LU leaves its long field at zero, and the header flag for the long name is then left
  // off too.
  if (a->lu[0] != cU('\0'))
    GwCpyUcToNet(reinterpret_cast<char *>(GwParamsField(params, GwParamsAt::long_lu_name)), nullptr,
                 CPIC_INIT_LU_WIRE_MAX + 1, a->lu, CPIC_INIT_LU_WIRE_MAX, 1, 1);
  if (a->tp[0] != cU('\0')) {
    GwCpyUcToNet(reinterpret_cast<char *>(GwParamsField(params, GwParamsAt::long_tp_name)), nullptr,
                 CPIC_INIT_TP_WIRE_MAX + 1, a->tp, CPIC_INIT_TP_WIRE_MAX, 1, 0);
  }
  // A level from the file counts only while the process has not set its
  // own trace: once it has, a caller's level is the only one that reopens.
  if (req.traceLevel != -1 || (!CpicTrcInitialised() && a->trace_level > 0)) {
    // The caller's level wins. With -1 from the caller and 2 from the file, 2 is used, and the
    // entry gets the higher of that and the process level.
    const int wanted = req.traceLevel != -1 ? req.traceLevel : a->trace_level;
    CpicTrcInit(false, wanted > 0, wanted, false, cU("STIInit"));
    e->trace_level = std::max(static_cast<int>(cpic_tl), wanted);
    // Read and stored in one hold of the trace lock: a switch of the file in
    // between would leave this entry writing into the file it closed.
    DpTrcEntry entry;
    // A file from the option record is kept; only an entry without one takes the process's.
    if (e->trace_file == nullptr) e->trace_file = static_cast<FILE *>(cpic_tf);
  }
  if (readFailed) {
    // Host, service and protocol are what the connection cannot do without. With these three known
    // the failed read is forgotten, error information included, so that a later failure does not
    // report it.
    if (!Given(a->host) || !Given(a->service) || a->protocol == cU(' '))
      return fail(CM_PRODUCT_SPECIFIC_ERROR);
    ErrClear();
  }
  CPIC_VTRC(e, cU("%s: GWHOST=%s\n"), req.func, GwMasked(a->host).c_str());
  CPIC_VTRC(e, cU("%s: GWSERV=%s\n"), req.func, a->service);
  CPIC_VTRC(e, cU("%s: PROTOCOL=%c\n"), req.func, a->protocol);
  CPIC_VTRC(e, cU("%s: TRACE=%d (%d)\n"), req.func, static_cast<int>(e->trace_level),
            static_cast<int>(cpic_tl));
  if (a->protocol == cU('R')) CPIC_VTRC(e, cU("%s: SERVERID=%s\n"), req.func, a->tp);
  const int protoNum = ProtocolNumber(a->protocol);
  if (protoNum < 0) {
    ZOR_UC value[16];
    // Written in hex, since the character may not be printable.
    snprintf_sUc(value, 16, cU("0x%X"), static_cast<unsigned>(a->protocol));
    return fail(STIVerbParamError(req.func, cU("prot"), value));
  }
  if (req.opt != nullptr) {
    const init_opt &w = req.opt->wire;
    GwPutInitOpt(reinterpret_cast<zor_params *>(params), &w);
    CPIC_VTRC(e, cU("%s: extended init options\n"), req.func);
    CPIC_VTRC(e, cU("    cpic_timeout = %d\n"), w.cpic_timeout);
    CPIC_VTRC(e, cU("    keepalive_timeout = %d\n"), w.keepalive_timeout);
    CPIC_VTRC(e, cU("    export_trace = %d\n"), static_cast<int>(w.export_trace));
    CPIC_VTRC(e, cU("    start_type = %d\n"), w.start_type);
    CPIC_VTRC(e, cU("    net_protocol = %d => %d\n"), static_cast<int>(callerNetProtocol),
              static_cast<int>(w.net_protocol));
  }
  // Needs both a record from the caller and mode 1 at this point, which may have come from the
  // side information.
  const bool sncOn = req.snc != nullptr && a->snc.mode == 1;
  if (sncOn) {
    *e->snc_data = a->snc;
    // The environment is read first and the role only afterwards, so that a role set by that step
    // counts. Role 2 starts as acceptor, any other as initiator. All this comes before the
    // connection, so a failure has just the slot to give back.
    int code = STISncGetEnv(e, 0);
    const bool acceptor = e->snc_data->role == 2;
    if (code == CM_OK) code = STISncInit(e, acceptor ? 2 : 1);
    if (code != CM_OK) {
      DPTRC_LOC_IF(
          e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
          acceptor ? cU("%s:STISncSetUpAccp failed %d") : cU("%s:STISncSetUpInit failed %d"),
          req.func, code);
      return fail(code);
    }
  }
  // Comes before the copy of my_hostaddr below, which is what the connect call is given.
  STISetLocalAddr();
  // Goes in as this side's header version; what the connect call leaves in it is taken as the
  // gateway's and sets the entry's header version and length.
  unsigned char remVersion = APPC_HDR_VERSION, sncFlag = 0;
  ZOR_UC remCp[5] = {0};
  NI_NODEADDR myAddr = my_hostaddr;
  // The handshake and the set-up's answer share the connect time-out.
  const CpicDeadline deadline(e->connect_timeout);
  const int conn =
      GwIConnect(3, a->host, nullptr, a->service, my_hostname, &myAddr, my_TP_name, nullptr,
                 &e->read_hdl, &e->write_hdl, 0, &remVersion, nullptr, &e->gw_caps, deadline.Left(),
                 gw_compatibility, &sncFlag, -1, cU("1100"), remCp, slot);
  if (conn != 0) {
    // Nothing is open, so the handles are marked invalid before the slot is reset.
    e->read_hdl = e->write_hdl = NI_INVALID_HDL;
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  }
  // From here a failure has a connection to end as well, so the lambda switches from resetting the
  // slot to STIDEAL.
  connected = true;
  // The entry needs its own copies, as the argument record ends with this call. Running out of
  // memory here is tolerated: the pointer stays null and the set-up goes on.
  e->gw_host = static_cast<ZOR_UC *>(calloc(strlenUc(a->host) + 1, sizeof(ZOR_UC)));
  e->gw_serv = static_cast<ZOR_UC *>(calloc(strlenUc(a->service) + 1, sizeof(ZOR_UC)));
  if (e->gw_host != nullptr) strcpy_sUc(e->gw_host, strlenUc(a->host) + 1, a->host);
  if (e->gw_serv != nullptr) strcpy_sUc(e->gw_serv, strlenUc(a->service) + 1, a->service);
  // Known only after the handshake, which brings the gateway's capabilities. Both the capability
  // and a trace record on the entry are needed, and the same flag then sets the counter and the
  // mark in the header.
  const bool dist = (e->gw_caps & GW_ACCEPT_DIST_TRACE) != 0 && e->dt != nullptr;
  if (dist) memcpy(params, e->dt, CPIC_DT_SIZE);
  const ZOR_UC *user = STIGetenv(cU("USER"));
  // The field is always filled: "?" stands for a user that the environment does not name.
  PutField(GwParamsField(params, GwParamsAt::user), 12, Given(user) ? user : cU("?"));
  // Must run before the header is built, since the form found here selects the flag: IPv4 sets one
  // in info, IPv6 one in info2, and neither is set without an address.
  const LuAddress luAddr = PutLuAddress(*a, params);
  // The gateway's id is not known yet: blanks.
  STIBuildReqHdr(e, hdr,
                 {.request = F_INITIALIZE_CONVERSATION,
                  .protocol = protoNum,
                  .conv_id = "        ",
                  .trace = static_cast<unsigned char>(static_cast<int>(e->trace_level)),
                  .dt_counter = dist ? static_cast<uint32_t>(e->dt_counter) : 0,
                  .comm_idx = static_cast<unsigned>(slot),
                  .info = SYNC_CPIC_FUNCTION | WITH_GW_ZOR_PARAMS_HDR |
                          CpicBits(luAddr == LuAddress::ipv4, WITH_HOSTADDR),
                  .info2 = CpicBits(a->lu[0] != cU('\0'), WITH_LONG_LU_NAME) |
                           CpicBits(luAddr == LuAddress::ipv6, WITH_LONG_HOSTADDR) |
                           CpicBits(sncOn && e->snc_state == CPIC_SNC_ON, SNC_INIT_PHASE),
                  .info3 = CpicBits(req.opt != nullptr, GW_EXTENDED_INIT_OPTIONS) |
                           CpicBits(dist, GW_DIST_TRACE),
                  .params_len = GW_ZOR_PARAMS_LEN});
  // A view on the buffer and not a copy. It writes the request's fields now and, after the receive
  // has put the answer in the same place, reads the answer's.
  const GwHdrView h(hdr);
  PutInitTexts(h, req.dest, *a);
  // Set before the send, which is told the gateway's version and header length rather than this
  // side's own.
  e->hdr_version = remVersion;
  e->hdr_len = GwHdrLen2(remVersion);
  e->gw_protocol = static_cast<unsigned char>(protoNum);
  if (STIAsSendToGw(e, hdr, params, e->hdr_version, e->hdr_len, CPIC_INIT_REQUEST_LEN) != CM_OK)
    return fail(CM_PRODUCT_SPECIFIC_ERROR);
  int size = 0, appcRc = 0;
  bool bySetUp = false;
  // The answer overwrites the request in the send buffer, and the capacity leaves out the room in
  // front and the longest header. The wait is bounded by the conversation's time-out and by what
  // the handshake left of the connect time-out; bySetUp tells which of the two ran out.
  const int got =
      STIAsRcvFromGw(e, hdr, nullptr, CPIC_SEND_BUF_SIZE - CPIC_SEND_HDR_OFF - APPC_HDR_MAX_LEN,
                     &size, deadline.Wait(STIVerbTimeout(e), &bySetUp), nullptr, &appcRc);
  // Only the expired connect time-out gets the error that names the partner. The conversation's
  // own time-out falls through to the general failure, because a set-up cannot be resumed by
  // repeating the call.
  if (got == CPIC_RCV_TIMEOUT && bySetUp)
    return fail(STISetUpTimedOut(a->lu, a->tp, e->connect_timeout));
  if (got != CPIC_RCV_OK) return fail(CM_PRODUCT_SPECIFIC_ERROR);
  // The gateway answered but refused: its code is handed on unchanged and the connection is
  // released.
  if (appcRc != CM_OK) return fail(appcRc);
  char gwId[CPIC_CONV_ID_LEN];
  // Taken out of the buffer first, so that the id no longer depends on what the buffer holds next.
  memcpy(gwId, h.ConvId(), CPIC_CONV_ID_LEN);
  STIAssignConvId(e, gwId, 0, req.func);
  e->conn_idx = static_cast<int16_t>(h.ConnIdx());
  CpicStateOpened(e, req.func);
  // The caller receives the entry's external id, loaded after the gateway's id has been assigned,
  // and not the bytes from the answer.
  e->ext_conv_id.Load(convId);
  CPIC_VTRC(e, cU("%s: ok, conversation_ID: %.8s\n"), req.func, CpicIdText(convId).text);
  return Done(rc, CM_OK);
}

// Packs the arguments by position, so their order here must match the order of the members in
// CPIC_INIT_REQ. func is the name that trace lines and errors show for the call.
int STIInit(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
            const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
            const struct snc_data *snc, CPIC_INIT_OPT *opt, void *selUserData, const CPIC_DT *dtIn,
            const ZOR_UC *func, int *rc) {
  return STIInitReq(
      convId,
      {dest, lu, tp, gwHost, gwService, protocol, traceLevel, snc, opt, selUserData, dtIn, func},
      rc);
}

// The fullest of the numbered entry points. Each lower number leaves out one more argument, which
// then takes its default from CPIC_INIT_REQ; the work is the same for all.
int ZOR_STINIT6(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, CPIC_INIT_OPT *opt, void *selUserData,
                const CPIC_DT *dtIn, int *rc) {
  return STIInitReq(convId,
                    {.dest = dest,
                     .lu = lu,
                     .tp = tp,
                     .gwHost = gwHost,
                     .gwService = gwService,
                     .protocol = protocol,
                     .traceLevel = traceLevel,
                     .snc = snc,
                     .opt = opt,
                     .selUserData = selUserData,
                     .dtIn = dtIn,
                     .func = cU("ZOR_STINIT6")},
                    rc);
}

// Passes no incoming trace record; STICreateDt gets the request's default instead.
int ZOR_STINIT5(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, CPIC_INIT_OPT *opt, void *selUserData, int *rc) {
  return STIInitReq(convId,
                    {.dest = dest,
                     .lu = lu,
                     .tp = tp,
                     .gwHost = gwHost,
                     .gwService = gwService,
                     .protocol = protocol,
                     .traceLevel = traceLevel,
                     .snc = snc,
                     .opt = opt,
                     .selUserData = selUserData,
                     .func = cU("ZOR_STINIT5")},
                    rc);
}

// Without selection data too, so the entry's sel_data is set from the default.
int ZOR_STINIT4(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, CPIC_INIT_OPT *opt, int *rc) {
  return STIInitReq(convId,
                    {.dest = dest,
                     .lu = lu,
                     .tp = tp,
                     .gwHost = gwHost,
                     .gwService = gwService,
                     .protocol = protocol,
                     .traceLevel = traceLevel,
                     .snc = snc,
                     .opt = opt,
                     .func = cU("ZOR_STINIT4")},
                    rc);
}

// Without an option record the time-out checks are skipped, and the request goes out without the
// extended options and their header flag.
int ZOR_STINIT3(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, int *rc) {
  return STIInitReq(convId,
                    {.dest = dest,
                     .lu = lu,
                     .tp = tp,
                     .gwHost = gwHost,
                     .gwService = gwService,
                     .protocol = protocol,
                     .traceLevel = traceLevel,
                     .snc = snc,
                     .func = cU("ZOR_STINIT3")},
                    rc);
}

namespace {

// For the entry points that have no SNC argument. It differs from passing no record at all:
// without one SNC stays off, while with this one it is used if the mode ends up as 1.
struct snc_data DefaultSnc() {
  struct snc_data d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.mode = CPIC_SNC_MODE_ENV;
  // Makes this side the initiator; 2 would be the acceptor.
  d.role = 1;
  return d;
}

}  // namespace

// The record is a local that the request only points to. This suffices because STIInitReq copies
// it before it returns.
int ZOR_STINIT2(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                int *rc) {
  const struct snc_data d = DefaultSnc();
  return STIInitReq(convId,
                    {.dest = dest,
                     .lu = lu,
                     .tp = tp,
                     .gwHost = gwHost,
                     .gwService = gwService,
                     .protocol = protocol,
                     .traceLevel = traceLevel,
                     .snc = &d,
                     .func = cU("ZOR_STINIT2")},
                    rc);
}

// Supplies only the destination, so LU and TP are missing and the side information is consulted.
// An empty dest or a switched-off side information therefore fails the call.
int STINIT(char *convId, const ZOR_UC *dest, int *rc) {
  const struct snc_data d = DefaultSnc();
  return STIInitReq(convId, {.dest = dest, .snc = &d, .func = cU("STINIT")}, rc);
}
