// Route strings of gateway hosts: hops, last hop, masked texts.
#include "krn/gw/gwroute.h"

#include <memory>
#include <new>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwio.h"
#include "zoruc.h"

namespace {

// Parses gateway route strings with NI's route parser and builds the masked form in which traces
// show them. GwMaskRoute does the masking and GwMasked wraps it for a single trace statement; this
// test decides whether a text has to go through NI's masking at all. The check for a route ending
// at this host builds on the last-hop lookup, resolves that host and leaves the verdict to the
// caller's predicate.
bool HasPassword(const ZOR_UC *text) {
  return strstrUc(text, cU("/P/")) != nullptr || strstrUc(text, cU("/W/")) != nullptr;
}

}  // namespace

ZOR_UC *GwMaskRoute(const ZOR_UC *text, ZOR_UC *out, int size) {
  if (out == nullptr || size < 1) return nullptr;
  if (text == nullptr) {
    strncpy_sUc(out, static_cast<size_t>(size), cU("null"), 4);
    return out;
  }
  if (!HasPassword(text)) {
    strncpy_sUc(out, static_cast<size_t>(size), text, strlenUc(text));
    return out;
  }
  // NI's masking needs room for the whole input and for the masks of empty
  // passwords; with that it never fails and never records error information.
  const size_t len = strlenUc(text);
  // A 7-character text such as "/H/h/P/" gets 18 characters here, enough for the three mask
  // characters added and the terminator.
  const size_t room = 2 * len + 4;
  std::unique_ptr<ZOR_UC[]> masked(new (std::nothrow) ZOR_UC[room]);
  // If memory or masking fails, the whole text becomes the mask, so a password is not shown
  // because of an error.
  if (!masked || NiSecStr2(text, masked.get(), static_cast<int>(room)) != 0) {
    strncpy_sUc(out, static_cast<size_t>(size), cU("***"), 3);
    return out;
  }
  strncpy_sUc(out, static_cast<size_t>(size), masked.get(), strlenUc(masked.get()));
  return out;
}

GwMasked::GwMasked(const ZOR_UC *text) {
  const size_t len = text != nullptr ? strlenUc(text) : 4;
  // A trace line's text: without room for it the line shows the mask, and
  // no exception leaves the call that traces.
  try {
    text_.resize(len + 1);
  } catch (const std::bad_alloc &) {
    text_.clear();
    shown_ = cU("***");
    return;
  }
  GwMaskRoute(text, text_.data(), static_cast<int>(text_.size()));
  text_.resize(strlenUc(text_.c_str()));
  // The pointer leads into this object's own string, so text_ must not change after this.
  shown_ = text_.c_str();
}

bool GwIsRoute(const ZOR_UC *host) {
  return host != nullptr && strlenUc(host) > 3 && strncmpUc(host, cU("/H/"), 3) == 0;
}

int GwRouteNoHops(const ZOR_UC *route) {
  static const ZOR_UC fn[] = cU("GwRouteNoHops");
  if (route == nullptr) {
    DPTRC(2, tf, cU("%s: route is a NULL pointer\n"), fn);
    return -1;
  }
  int hops = 0;
  // A null table of size 0 makes this a counting pass.
  const int rc = NiRouteToTable(&hops, route, nullptr, 0);
  if (rc != 0) {
    DPTRC(2, tf, cU("%s: NiRouteToTable() failed (%s)\n"), fn, NiErrStr(rc));
    return -1;
  }
  return hops;
}

int GwRouteGetLastHop(const ZOR_UC *route, ZOR_UC *lastHop) {
  static const ZOR_UC fn[] = cU("GwRouteGetLastHop");
  if (route == nullptr || lastHop == nullptr) {
    DPTRC(2, tf, cU("%s: route or last_hop is a NULL pointer\n"), fn);
    return -1;
  }
  int hops = 0;
  int rc = NiRouteToTable(&hops, route, nullptr, 0);
  // Must come before the allocation: with 0 hops the index hops - 1 below would be -1.
  if (rc == 0 && hops <= 0) {
    DPTRC(2, tf, cU("%s: no route specified (%s)\n"), fn, GwMasked(route).c_str());
    return GW_NO_HOST_IN_ROUTE;
  }
  std::unique_ptr<NI_ROUTE_TABLE[]> table;
  if (rc == 0) {
    table.reset(new (std::nothrow) NI_ROUTE_TABLE[static_cast<size_t>(hops)]);
    if (!table) {
      const int bytes = hops * static_cast<int>(sizeof(NI_ROUTE_TABLE));
      DPTRC_LOC_IF(ct_level >= 1, DpSysErr, tf, cU("%s: GwGetMemory(%d) failed (%s)\n"), fn, bytes,
                   ErrPrErrno(ENOMEM));
      return CANT_GET_MEMORY;
    }
    rc = NiRouteToTable(&hops, route, table.get(), hops);
  }
  // Catches a failure of either pass, counting or filling.
  if (rc != 0) {
    DPTRC(2, tf, cU("%s: NiRouteToTable(%s) failed (%s)\n"), fn, GwMasked(route).c_str(),
          NiErrStr(rc));
    return rc;
  }
  const NI_ROUTE_TABLE &last = table[static_cast<size_t>(hops - 1)];
  if (last.host[0] == 0) {
    DPTRC(2, tf, cU("%s: no route specified (%s)\n"), fn, GwMasked(route).c_str());
    return GW_NO_HOST_IN_ROUTE;
  }
  // At most 63 characters of host and 31 of service are taken, which leaves room for each
  // terminator.
  strncpy_sUc(lastHop, GW_ROUTE_HOST_LEN, last.host, strnlenUc(last.host, GW_ROUTE_HOST_LEN - 1));
  strncpy_sUc(lastHop + GW_ROUTE_HOST_LEN, GW_ROUTE_SERV_LEN, last.serv,
              strnlenUc(last.serv, GW_ROUTE_SERV_LEN - 1));
  return 0;
}

int GwIsRouteToMyHost(const ZOR_UC *route, GW_IS_MY_HOST_FUNC isMyHost) {
  if (isMyHost == nullptr) return 0;
  ZOR_UC hop[GW_ROUTE_LAST_HOP_SIZE];
  if (GwRouteGetLastHop(route, hop) != 0) return 0;
  NI_NODEADDR addr{};
  if (GwHostToAddr(hop, &addr) != 0) return 0;
  return isMyHost(&addr);
}
