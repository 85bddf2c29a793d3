// Route strings as the gateway functions see them: the number of hops, the
// last hop, whether a route ends at this host, and the masked form of a
// route (or host) text for traces, log lines and error texts.
//
// Every text here that names a gateway host goes through GwMaskRoute before
// it is shown: the values after "/P/" and "/W/" are route passwords and
// appear as "***". The CPI-C layer shows gateway hosts through it too.
//
// Thread safety: all functions work on the caller's memory and NI's
// thread-safe route parser.
#pragma once

#include <string>

#include "krn/ni/ni.h"
#include "zortypes.h"

// Copies text into out (size characters, cut and always terminated) with
// every route password shown as "***" (NI's route masking); a text without
// "/P/" or "/W/" is copied as it is. A null text gives "null". Never records
// error information. Returns out (null for a null out or size below 1).
ZOR_UC *GwMaskRoute(const ZOR_UC *text, ZOR_UC *out, int size);

// The masked text of a host or route for one trace or log statement:
//   DPTRC(2, tf, cU("%s: connect to %s\n"), fn, GwMasked(host).c_str());
class GwMasked {
 public:
  explicit GwMasked(const ZOR_UC *text);
  GwMasked(const GwMasked &) = delete;
  GwMasked &operator=(const GwMasked &) = delete;
  const ZOR_UC *c_str() const { return shown_; }

 private:
  std::basic_string<ZOR_UC> text_;
  const ZOR_UC *shown_ = nullptr;
};

// True for a route string (longer than 3 characters and beginning "/H/").
bool GwIsRoute(const ZOR_UC *host);

// Number of hops of a route (a plain host name is one hop); -1 for a null
// route or one that NI refuses (traced at level 2).
int GwRouteNoHops(const ZOR_UC *route);

// Size of the last-hop area of GwRouteGetLastHop: the host (64 characters)
// and at lastHop + GW_ROUTE_HOST_LEN the service (32).
inline constexpr int GW_ROUTE_HOST_LEN = 64;
inline constexpr int GW_ROUTE_SERV_LEN = 32;
inline constexpr int GW_ROUTE_LAST_HOP_SIZE = GW_ROUTE_HOST_LEN + GW_ROUTE_SERV_LEN;

// Writes the last hop's host and service into lastHop (both terminated).
// 0; -1 for a null argument; GW_NO_HOST_IN_ROUTE (740) for a route without
// a hop; CANT_GET_MEMORY (222) when the hop table cannot be had; NI's code
// when NI cannot parse the route.
int GwRouteGetLastHop(const ZOR_UC *route, ZOR_UC *lastHop);

// A predicate over an address ("is this one of mine").
typedef int (*GW_IS_MY_HOST_FUNC)(const NI_NODEADDR *addr);
// The predicate's answer for the address of the route's last host; 0 when
// any step fails or no predicate is given.
int GwIsRouteToMyHost(const ZOR_UC *route, GW_IS_MY_HOST_FUNC isMyHost);
