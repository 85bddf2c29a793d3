// Routes through routers: the "NI_ROUTE" record that a client hands to the
// first router, built from a host name or a route string ("/H/" host, "/S/"
// service, "/P/" password, "/W/" password of the next hop), the reading of
// its entries, and the public operations on route strings that open no
// connection: the hop table, replacing the last hop, and masking the
// passwords for traces.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxrout");
constexpr ZOR_RAW kEye[8] = {'N', 'I', '_', 'R', 'O', 'U', 'T', 'E'};
constexpr ZOR_RAW kRouteInfoVersion = 2;
constexpr const ZOR_UC *kRouterServ = cU("3299");

using UcString = std::basic_string<ZOR_UC>;

void PutBe32(ZOR_RAW *p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v >> 24);
  p[1] = static_cast<ZOR_RAW>(v >> 16);
  p[2] = static_cast<ZOR_RAW>(v >> 8);
  p[3] = static_cast<ZOR_RAW>(v);
}

size_t UcLen(const ZOR_UC *s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// 7-bit wire text: what does not fit becomes '#'.
ZOR_RAW ToA7(ZOR_UC c) {
  const auto u = static_cast<std::make_unsigned_t<ZOR_UC>>(c);
  return u < 0x80 ? static_cast<ZOR_RAW>(u) : static_cast<ZOR_RAW>('#');
}
ZOR_UC FromA7(ZOR_RAW b) { return b < 0x80 ? static_cast<ZOR_UC>(b) : static_cast<ZOR_UC>('#'); }

// Copies n wire characters and a terminator (the caller made sure of room).
void CopyOut(const ZOR_RAW *src, size_t n, ZOR_UC *out) {
  if (out == nullptr) return;
  for (size_t i = 0; i < n; ++i) out[i] = FromA7(src[i]);
  out[n] = 0;
}

// One entry of a route record, in place: each text without its terminator.
struct EntryView {
  const ZOR_RAW *text[3];
  unsigned len[3];
};

size_t Find(const UcString &s, const ZOR_UC *marker, size_t from = 0) {
  const UcString m(marker, marker + strlenUc(marker));
  return s.find(m, from);
}

int Invalid(const ZOR_UC *fn) { return NI_ERR_SET(NIEINVAL, cU("%s: invalid route received"), fn); }

// One section of a route string, split as the route's reader splits it.
struct Hop {
  UcString host, serv, passwd;
};

// Splits the sections behind the leading "/H/"; a "/W/" password travels to
// the following hop.
std::vector<Hop> SplitRoute(const UcString &route, const UcString &callerServ) {
  std::vector<UcString> sections;
  size_t start = 3;
  for (;;) {
    size_t end = Find(route, cU("/H/"), start);
    sections.push_back(route.substr(start, end == UcString::npos ? UcString::npos : end - start));
    if (end == UcString::npos) break;
    start = end + 3;
  }
  std::vector<Hop> hops;
  bool haveNextPw = false;
  UcString nextPw;
  for (size_t i = 0; i < sections.size(); ++i) {
    const UcString &sec = sections[i];
    const bool last = i + 1 == sections.size();
    Hop h;
    UcString *text;
    size_t s = Find(sec, cU("/S/"));
    if (s != UcString::npos) {
      h.host = sec.substr(0, s);
      h.serv = sec.substr(s + 3);
      text = &h.serv;
    } else {
      h.host = sec;
      h.serv = last ? callerServ : UcString(kRouterServ, kRouterServ + 4);
      text = &h.host;
    }
    bool fromP = false;
    if (haveNextPw) {
      h.passwd = nextPw;
      haveNextPw = false;
    } else {
      size_t p = Find(*text, cU("/P/"));
      if (p != UcString::npos) {
        h.passwd = text->substr(p + 3);
        text->resize(p);
        fromP = true;
      }
    }
    if (!fromP) {
      size_t w = Find(*text, cU("/W/"));
      if (w != UcString::npos) {
        nextPw = text->substr(w + 3);
        haveNextPw = true;
        text->resize(w);
      }
    }
    hops.push_back(std::move(h));
  }
  return hops;
}

// A masked copy of a route string for trace lines (empty when no memory).
UcString Masked(const ZOR_UC *route) {
  const size_t n = UcLen(route);
  std::unique_ptr<ZOR_UC[]> buf(new (std::nothrow) ZOR_UC[n + 1]);
  if (!buf || NiSecStr2(route, buf.get(), static_cast<int>(n + 1)) != 0) return UcString();
  return UcString(buf.get());
}
}  // namespace

int NiBufIAddRouteEntry(const ZOR_UC *pHost, const ZOR_UC *pServ, const ZOR_UC *pPasswd,
                        DPTRC_HDL_VAR *ppTrc, ni_iroute *pRoute) {
  static const ZOR_UC *fn = cU("NiBufIAddRouteEntry");
  const size_t lens[3] = {UcLen(pHost), UcLen(pServ), UcLen(pPasswd)};
  const size_t need = lens[0] + lens[1] + lens[2] + 3;
  const unsigned used = NiIRouteAreaLen(pRoute);
  // The hop counts are single bytes: a 256th hop would wrap them and make
  // the record lie about its own entries.
  if (pRoute->bytes[11] == 255) {
    NI_TRC_ERR(ppTrc, cU("%s: too many entries (%d)\n"), fn, 255);
    return NI_ERR_SET(NIETOO_SMALL, cU("%s: too many entries (%d)"), fn, 255);
  }
  if (used > NI_ROUTE_AREA_MAX || need > NI_ROUTE_AREA_MAX - used) {
    NI_TRC_ERR(ppTrc, cU("%s: not enough space (%d>%d-%d)\n"), fn, static_cast<int>(need),
               static_cast<int>(NI_ROUTE_AREA_MAX), static_cast<int>(used));
    return NI_ERR_SET(NIETOO_SMALL, cU("%s: not enough space (%d>%d-%d)"), fn,
                      static_cast<int>(need), static_cast<int>(NI_ROUTE_AREA_MAX),
                      static_cast<int>(used));
  }
  ZOR_RAW *out = pRoute->bytes + NI_ROUTE_HDR_LEN + used;
  const ZOR_UC *texts[3] = {pHost, pServ, pPasswd};
  for (int t = 0; t < 3; ++t) {
    for (size_t i = 0; i < lens[t]; ++i) *out++ = ToA7(texts[t][i]);
    *out++ = 0;
  }
  pRoute->bytes[11]++;
  pRoute->bytes[15]++;
  PutBe32(pRoute->bytes + 16, used + static_cast<uint32_t>(need));
  return 0;
}

int NiBufIHostToRoute(const ZOR_UC *pHostName, const ZOR_UC *pServName, unsigned char talkMode,
                      DPTRC_HDL_VAR *ppTrc, ni_iroute *pRoute) {
  static const ZOR_UC *fn = cU("NiBufIHostToRoute");
  memset(pRoute->bytes, 0, NI_ROUTE_HDR_LEN);
  memcpy(pRoute->bytes, kEye, sizeof kEye);
  pRoute->bytes[9] = kRouteInfoVersion;
  pRoute->bytes[10] = static_cast<ZOR_RAW>(NI_VERSION);
  pRoute->bytes[12] = talkMode;
  static const ZOR_UC kEmpty[1] = {0};
  if (UcLen(pHostName) < 3 || pHostName[0] != '/' || pHostName[1] != 'H' || pHostName[2] != '/')
    return NiBufIAddRouteEntry(pHostName, pServName, kEmpty, ppTrc, pRoute);
  if (ct_level > 1) NI_TRC(ppTrc, 2, cU("RouteString <%s>\n"), Masked(pHostName).c_str());
  std::vector<Hop> hops;
  try {
    hops = SplitRoute(UcString(pHostName), UcString(pServName));
  } catch (const std::bad_alloc &) {
    const int size = static_cast<int>((UcLen(pHostName) + 1) * sizeof(ZOR_UC));
    NI_TRC_SYS(ppTrc, cU("%s: malloc failed for %d bytes\n"), fn, size);
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, size);
  }
  for (size_t i = 0; i < hops.size(); ++i) {
    const Hop &h = hops[i];
    if (i + 1 == hops.size()) {
      const size_t n = UcLen(pServName);
      if (h.serv.compare(0, n, pServName) != 0)
        NI_TRC(ppTrc, 2, cU("service in route <%s> != servname param <%s>\n"), h.serv.c_str(),
               pServName);
    }
    int rc = NiBufIAddRouteEntry(h.host.c_str(), h.serv.c_str(), h.passwd.c_str(), ppTrc, pRoute);
    if (rc != 0) {
      NI_TRC_ERR(ppTrc, cU("%s: NiBufIAddRouteEntry failed (rc=%d)\n"), fn, rc);
      return rc;
    }
  }
  return 0;
}

namespace {
// Steps over the entry at *pOffset of a record that may come from a peer:
// nothing is read beyond the record, whatever it claims. 0 or NIEINVAL.
int ReadEntry(const ni_iroute *pRoute, unsigned *pOffset, DPTRC_HDL_VAR *ppTrc, const ZOR_UC *fn,
              EntryView *e) {
  const unsigned areaLen = NiIRouteAreaLen(pRoute);
  const unsigned off = *pOffset;
  if (areaLen > NI_ROUTE_AREA_MAX || off >= areaLen) {
    NI_TRC_ERR(ppTrc, cU("%s: invalid route received (%d;%d)\n"), fn, static_cast<int>(off),
               static_cast<int>(areaLen));
    return Invalid(fn);
  }
  const ZOR_RAW *area = pRoute->bytes + NI_ROUTE_HDR_LEN;
  const ZOR_RAW *host = area + off;
  const void *z = memchr(host, 0, areaLen - off);
  const unsigned hostLen =
      z ? static_cast<unsigned>(static_cast<const ZOR_RAW *>(z) - host) + 1 : 0;
  if (hostLen == 0 || off + hostLen >= areaLen) {
    NI_TRC_ERR(ppTrc, cU("%s: invalid route received (%d;%d;%d)\n"), fn, static_cast<int>(off),
               static_cast<int>(hostLen), static_cast<int>(areaLen));
    return Invalid(fn);
  }
  const ZOR_RAW *serv = host + hostLen;
  const unsigned servAt = off + hostLen;
  z = memchr(serv, 0, areaLen - servAt);
  const unsigned servLen =
      z ? static_cast<unsigned>(static_cast<const ZOR_RAW *>(z) - serv) + 1 : 0;
  if (servLen == 0 || servAt + servLen >= areaLen) {
    NI_TRC_ERR(ppTrc, cU("%s: invalid route received (%d;%d;%d;%d)\n"), fn, static_cast<int>(off),
               static_cast<int>(hostLen), static_cast<int>(servLen), static_cast<int>(areaLen));
    return Invalid(fn);
  }
  const ZOR_RAW *pw = serv + servLen;
  const unsigned pwAt = servAt + servLen;
  z = memchr(pw, 0, areaLen - pwAt);
  const unsigned pwLen = z ? static_cast<unsigned>(static_cast<const ZOR_RAW *>(z) - pw) + 1 : 0;
  if (pwLen == 0) {
    NI_TRC_ERR(ppTrc, cU("%s: invalid route received (%d;%d;%d;%d;%d)\n"), fn,
               static_cast<int>(off), static_cast<int>(hostLen), static_cast<int>(servLen),
               static_cast<int>(pwLen), static_cast<int>(areaLen));
    return Invalid(fn);
  }
  *pOffset = pwAt + pwLen;
  *e = EntryView{{host, serv, pw}, {hostLen - 1, servLen - 1, pwLen - 1}};
  return 0;
}
}  // namespace

int NiBufIRouteGetNext(const ni_iroute *pRoute, unsigned *pOffset, int protocol,
                       DPTRC_HDL_VAR *ppTrc, ZOR_UC *pHost, ZOR_UC *pServ, ZOR_UC *pPasswd,
                       NI_NODEADDR *pNodeAddr, uint16_t *pNetPort, int *pIndex) {
  static const ZOR_UC *fn = cU("NiBufIRouteGetNext");
  EntryView e;
  const unsigned at = *pOffset;
  int rc = ReadEntry(pRoute, pOffset, ppTrc, fn, &e);
  if (rc != 0) return rc;
  // A text cut to its field would name another host, service or password
  // (and a cut host be connected to): a text longer than its field is
  // refused rather than cut and answered with success.
  static constexpr unsigned kRoom[3] = {64, 32, NI_ROUTE_PASSWD_LEN};
  static constexpr const ZOR_UC *kWhat[3] = {cU("host"), cU("service"), cU("password")};
  for (int t = 0; t < 3; ++t) {
    if (t == 2 && pPasswd == nullptr) break;
    if (e.len[t] < kRoom[t]) continue;
    *pOffset = at;
    NI_TRC_ERR(ppTrc, cU("%s: %s of route entry too long (%d>=%d)\n"), fn, kWhat[t],
               static_cast<int>(e.len[t]), static_cast<int>(kRoom[t]));
    return NI_ERR_SET(NIETOO_SMALL, cU("%s: %s of route entry too long (%d>=%d)"), fn, kWhat[t],
                      static_cast<int>(e.len[t]), static_cast<int>(kRoom[t]));
  }
  ZOR_UC hostBuf[64], servBuf[32];
  ZOR_UC *h = pHost ? pHost : hostBuf;
  ZOR_UC *s = pServ ? pServ : servBuf;
  CopyOut(e.text[0], e.len[0], h);
  CopyOut(e.text[1], e.len[1], s);
  CopyOut(e.text[2], e.len[2], pPasswd);
  if (pNodeAddr != nullptr) {
    *pNodeAddr = NI_ADDR_ANY_INIT;
    rc = NiIGetNodeAddr(h, protocol, pNodeAddr, 0, ppTrc);
    if (rc != 0) return rc;
  }
  if (pNetPort != nullptr) {
    *pNetPort = 0;
    rc = NiIGetServNo(s, pNetPort, 0, ppTrc);
    if (rc != 0) return rc;
  }
  if (pIndex != nullptr) {
    const int entries = pRoute->bytes[11], remaining = pRoute->bytes[15];
    if (remaining > entries) {
      NI_TRC_ERR(ppTrc, cU("%s: invalid route received (%d;%d)\n"), fn, remaining, entries);
      return Invalid(fn);
    }
    *pIndex = entries - remaining - 1;
  }
  return 0;
}

int NiBufIRouteToTable(int *pCount, const ni_iroute *pRoute, NI_ROUTE_TABLE *pTable, int tableSize,
                       DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiBufIRouteToTable");
  if (tableSize > 0) pTable[0].serv[0] = 0;
  const int entries = pRoute->bytes[11];
  *pCount = entries;
  const unsigned current = NiIRouteOffset(pRoute);
  int currentRow = -1, stored = 0;
  unsigned off = 0;
  for (int i = 0; i < entries; ++i) {
    ZOR_UC host[64], serv[32];
    const unsigned at = off;
    int rc =
        NiBufIRouteGetNext(pRoute, &off, 0, ppTrc, host, serv, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) {
      NI_TRC_ERR(ppTrc, cU("%s: NiBufIRouteGetNext failed (rc=%d)\n"), fn, rc);
      return rc;
    }
    if (entries - i > tableSize) continue;  // only the last tableSize hops are kept
    if (at == current) currentRow = stored;
    strncpy_sUc(pTable[stored].host, 64, host, 63);
    strncpy_sUc(pTable[stored].serv, 32, serv, 31);
    stored++;
  }
  // Only the row of the current hop is marked: a current hop that was not
  // kept marks none.
  if (ct_level >= 2) {
    NI_TRC(ppTrc, 2, cU("%s result from total %d entries:\n"), fn, entries);
    NI_TRC(ppTrc, 2, cU("%-20s/%-*s\n"), cU("hostname"), 32, cU("service"));
    // One write per row: each write is a line of its own behind its prefix.
    for (int r = 0; r < stored; ++r)
      NI_TRC(ppTrc, 2, cU("%-20s/%-*s%s"), pTable[r].host, 32, pTable[r].serv,
             r == currentRow ? cU("< next\n") : cU("\n"));
    NI_TRC(ppTrc, 2, cU("\n"));
  }
  return 0;
}

/* ------------------------------------------------------ public functions */

int NiSecStr2(const ZOR_UC *pInStr, ZOR_UC *pSecStr, int bufferLen) {
  static const ZOR_UC *fn = cU("NiSecStr2");
  NI_CHECK_PARAM(fn, pInStr == NULL);
  NI_CHECK_PARAM(fn, pSecStr == NULL);
  const size_t inLen = UcLen(pInStr);
  if (bufferLen < 0 || inLen >= static_cast<size_t>(bufferLen)) {
    NiIParamInvalid(fn, cU("strlenU(pInStr) >= bufferLen"), kModule, __LINE__);
    return NIETOO_SMALL;
  }
  // A password runs to the next marker of any kind: a password that holds
  // "/" is hidden whole, and a marker inside it starts another mask.
  auto markerAt = [&](size_t i, bool anyKind) {
    if (i + 3 > inLen || pInStr[i] != '/' || pInStr[i + 2] != '/') return false;
    const ZOR_UC c = pInStr[i + 1];
    return c == 'P' || c == 'W' || (anyKind && c == 'H');
  };
  size_t room = static_cast<size_t>(bufferLen) - inLen - 1;
  size_t o = 0, i = 0;
  while (i < inLen) {
    if (!markerAt(i, false)) {
      pSecStr[o++] = pInStr[i++];
      continue;
    }
    for (int k = 0; k < 3; ++k) pSecStr[o++] = pInStr[i++];
    while (i < inLen && !markerAt(i, true)) {
      ++i;
      ++room;
    }
    if (room >= 3) {
      pSecStr[o++] = '*';
      pSecStr[o++] = '*';
      pSecStr[o++] = '*';
      room -= 3;
    }
  }
  pSecStr[o] = 0;
  return 0;
}

int NiRouteToTable(int *pCount, const ZOR_UC *pRouteString, NI_ROUTE_TABLE *pRouteTable,
                   int tableSize) {
  static const ZOR_UC *fn = cU("NiRouteToTable");
  NI_CHECK_PARAM(fn, pCount == NULL);
  NI_CHECK_PARAM(fn, pRouteString == NULL);
  NI_CHECK_PARAM(fn, pRouteTable == NULL && tableSize != 0);
  NI_CHECK_PARAM(fn, tableSize < 0);
  if (ct_level >= 2) {
    // The route as traced, its passwords masked; without room for it the
    // call fails rather than tracing a route it cannot show.
    const size_t n = UcLen(pRouteString) + 1;
    std::unique_ptr<ZOR_UC, decltype(&free)> shown(
        static_cast<ZOR_UC *>(malloc(n * sizeof(ZOR_UC))), &free);
    if (!shown) {
      const int bytes = static_cast<int>(n * sizeof(ZOR_UC));
      NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes\n"), fn, bytes);
      return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, bytes);
    }
    shown.get()[0] = 0;
    NiSecStr2(pRouteString, shown.get(), static_cast<int>(n));
    NI_TRC(nullptr, 2, cU("%s: got '%s'\n"), fn, shown.get());
  }
  std::unique_ptr<ni_iroute> route(new (std::nothrow) ni_iroute);
  if (!route) {
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes\n"), fn,
               static_cast<int>(sizeof(ni_iroute)));
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                      static_cast<int>(sizeof(ni_iroute)));
  }
  static const ZOR_UC kEmpty[1] = {0};
  int rc = NiBufIHostToRoute(pRouteString, kEmpty, 0, &tf, route.get());
  if (rc != 0) return rc;
  return NiBufIRouteToTable(pCount, route.get(), pRouteTable, tableSize, &tf);
}

int NiModifyRoute(ZOR_UC *pRouteString, int bufferLen, const ZOR_UC *pHostName,
                  const ZOR_UC *pServName) {
  static const ZOR_UC *fn = cU("NiModifyRoute");
  NI_CHECK_PARAM(fn, pRouteString == NULL);
  NI_CHECK_PARAM(fn, pHostName == NULL);
  NI_CHECK_PARAM(fn, pServName == NULL);
  NI_CHECK_PARAM(fn, bufferLen < 32);
  std::unique_ptr<ni_iroute> route(new (std::nothrow) ni_iroute);
  if (!route) {
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes\n"), fn,
               static_cast<int>(sizeof(ni_iroute)));
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                      static_cast<int>(sizeof(ni_iroute)));
  }
  static const ZOR_UC kEmpty[1] = {0};
  int rc = NiBufIHostToRoute(pRouteString, kEmpty, 0, &tf, route.get());
  if (rc != 0) return rc;
  const size_t size = static_cast<size_t>(bufferLen);
  size_t used = 0;
  pRouteString[0] = 0;
  auto put = [&](const ZOR_UC *piece) {
    const size_t n = UcLen(piece);
    if (used + n + 1 > size) return false;
    for (size_t k = 0; k < n; ++k) pRouteString[used + k] = piece[k];
    used += n;
    pRouteString[used] = 0;
    return true;
  };
  // The hops are taken whole from the record, whatever their length: read
  // back through the table's fixed fields, a long host name, service or
  // password would come out cut and the call still succeed.
  auto putWire = [&](const ZOR_RAW *text, unsigned n) {
    if (used + n + 1 > size) return false;
    for (unsigned k = 0; k < n; ++k) pRouteString[used + k] = FromA7(text[k]);
    used += n;
    pRouteString[used] = 0;
    return true;
  };
  const int entries = route->bytes[11];
  unsigned off = 0;
  bool fits = true;
  for (int i = 0; i < entries && fits; ++i) {
    EntryView e;
    rc = ReadEntry(route.get(), &off, &tf, cU("NiBufIRouteGetNext"), &e);
    if (rc != 0) return rc;
    const bool last = i + 1 == entries;
    fits = put(cU("/H/")) && (last ? put(pHostName) : putWire(e.text[0], e.len[0]));
    if (fits && (last || e.len[1] != 0))
      fits = put(cU("/S/")) && (last ? put(pServName) : putWire(e.text[1], e.len[1]));
    if (fits && e.len[2] != 0) fits = put(cU("/P/")) && putWire(e.text[2], e.len[2]);
  }
  if (!fits) {
    NI_TRC_ERR(nullptr, cU("%s: buffer length %d too small for route\n"), fn, bufferLen);
    return NI_ERR_SET(NIETOO_SMALL, cU("%s: buffer length %d too small for route"), fn, bufferLen);
  }
  return 0;
}
