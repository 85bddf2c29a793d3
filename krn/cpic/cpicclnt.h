// Client conversation set-up: what the caller leaves out is taken from the
// process defaults and the side-information file, a route given as LU is
// split, SNC is set up, the gateway connected with the handshake, and the
// 420-byte initialisation request (header and zor_params) answered with the
// gateway's conversation_ID, from which the caller's id is made.
#pragma once

#include <cstdio>

#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictab.h"
#include "krn/gw/gwhdr.h"
#include "zortypes.h"

// The extended options as a caller passes them: the wire options, and a
// trace file and level for the conversation (used when both are set).
struct CPIC_INIT_OPT {
  init_opt wire;     // cpic_timeout > 0 or -2, keepalive_timeout >= 0 or -2,
                     // export_trace <= 2, start_type <= 4; net_protocol set to 0
  FILE *trace_file;  // null: none
  int trace_level;   // with trace_file: the conversation's level (at least the CPI-C one)
};

// The longest LU, TP and gateway host a call uses.
inline constexpr int CPIC_INIT_LU_MAX = 128;
inline constexpr int CPIC_INIT_TP_MAX = 64;
inline constexpr int CPIC_INIT_HOST_MAX = 2048;
// The longest LU and TP the request's long names carry (their fields hold
// a NUL too).
inline constexpr int CPIC_INIT_LU_WIRE_MAX = 127;
inline constexpr int CPIC_INIT_TP_WIRE_MAX = 63;
// The initialisation request on the wire.
inline constexpr int CPIC_INIT_REQUEST_LEN = APPC_HDR_LEN + GW_ZOR_PARAMS_LEN;

// What a client conversation's start is given: every field at its default
// counts as not given.
struct CPIC_INIT_REQ {
  const ZOR_UC *dest = nullptr;          // symbolic destination (side information)
  const ZOR_UC *lu = nullptr;            // partner LU (host), or a route "/H/..."
  const ZOR_UC *tp = nullptr;            // partner TP (program)
  const ZOR_UC *gwHost = nullptr;        // gateway host
  const ZOR_UC *gwService = nullptr;     // gateway service
  int protocol = ' ';                    // conversation type byte
  int traceLevel = -1;                   // CPI-C trace level
  const struct snc_data *snc = nullptr;  // SNC parameters; null: SNC off
  CPIC_INIT_OPT *opt = nullptr;          // extended options (its net protocol is cleared)
  void *selUserData = nullptr;           // user value of the select set
  const CPIC_DT *dtIn = nullptr;         // DT record to carry
  const ZOR_UC *func = cU("STIInit");    // the call's name in traces and errors
};
// Sets up a client conversation and writes its conversation_ID (8 bytes) to
// convId. Empty texts, protocol ' ' and traceLevel -1 count as not given;
// snc null means SNC off. req.func names the call in traces and errors.
// CM_OK; CM_PARAMETER_ERROR (null convId; host over CPIC_INIT_HOST_MAX, lu
// over CPIC_INIT_LU_MAX, tp over CPIC_INIT_TP_MAX, service over
// CPIC_GW_SERV_SIZE - 1, and an LU or TP, as the side information and a
// route complete them, past its wire room: error 769 "gwhost_length",
// "lu_length", "tp_length", "gwserv_length" with "%d (max: %d)", never a
// cut; bad options, bad protocol); CM_PRODUCT_SPECIFIC_ERROR (set-up, side
// information, connect or exchange failed); CM_RESOURCE_FAILURE_NO_RETRY
// or _RETRY (memory); C_NO_SYMDEST (775) or C_SIDEINFO_DISABLED (778) when
// side information is needed but there is no destination or its use is
// off; the gateway's code from its answer. A failure leaves no entry taken.
// *rc (when given) receives the result.
int STIInitReq(char *convId, const CPIC_INIT_REQ &req, int *rc);
// STIInitReq with the request's fields as arguments.
int STIInit(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
            const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
            const struct snc_data *snc, CPIC_INIT_OPT *opt, void *selUserData, const CPIC_DT *dtIn,
            const ZOR_UC *func, int *rc);
// The public forms pass subsets; STINIT and ZOR_STINIT2 an SNC record of
// mode 2 (from side information and environment) and role 1.
int ZOR_STINIT6(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, CPIC_INIT_OPT *opt, void *selUserData,
                const CPIC_DT *dtIn, int *rc);
int ZOR_STINIT5(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, CPIC_INIT_OPT *opt, void *selUserData, int *rc);
int ZOR_STINIT4(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, CPIC_INIT_OPT *opt, int *rc);
int ZOR_STINIT3(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                const struct snc_data *snc, int *rc);
int ZOR_STINIT2(char *convId, const ZOR_UC *dest, const ZOR_UC *lu, const ZOR_UC *tp,
                const ZOR_UC *gwHost, const ZOR_UC *gwService, int protocol, int traceLevel,
                int *rc);
int STINIT(char *convId, const ZOR_UC *dest, int *rc);

// What STIRouteAsLu made of a route; each failure has its own trace line.
enum CpicRouteShape {
  CPIC_ROUTE_OK = 0,
  CPIC_ROUTE_NO_HOST = 1,     // no "/" with "S" or "H" before it: "no host in route(1)"
  CPIC_ROUTE_NO_HOST_S = 2,   // ".../S/service" without "/H/host" before: "no host in route(2)"
  CPIC_ROUTE_NO_SERVICE = 3,  // ".../H/host" with a TP too short to name the service, or a
                              // service (or TP naming it) past CPIC_GW_SERV_SIZE - 1
};
// A route given as LU ("/H/host.../S/service" or ".../H/host" with a long
// TP): the gateway host and service, LU and TP it stands for. Each output
// has CPIC_INIT_HOST_MAX + 1 characters of room (lu and tp at least 129).
// CPIC_ROUTE_OK when the route had one of the two shapes (outputs set),
// else the shape it missed (outputs untouched).
CpicRouteShape STIRouteAsLu(const ZOR_UC *route, const ZOR_UC *tpIn, ZOR_UC *gwHost,
                            ZOR_UC *gwService, ZOR_UC *lu, ZOR_UC *tp);
