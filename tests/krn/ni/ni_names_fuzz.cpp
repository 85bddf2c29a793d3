// Host and service names from callers: any bytes as the name arguments of
// the public look-ups, in front of a resolver that answers every name. A
// host name of 64 characters or more and a service name of 32 or more never
// reach the resolver through the public checks, a route string never
// reaches it at all, no cache row keeps a name it cannot hold, and a route
// shown in a trace never shows a password.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
int ByName(const ZOR_UC *name, unsigned char, unsigned char, NI_NODEADDR *addrs, unsigned *pCount,
           ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *) {
  if (strlen(name) >= NI_MAX_HOSTNAME_LEN || strncmp(name, "/H/", 3) == 0) abort();
  if (canonical != nullptr && canonicalLen > 0) snprintf(canonical, canonicalLen, "%s", name);
  if (*pCount == 0) {
    *pCount = 1;
    return NIETOO_SMALL;
  }
  addrs[0] = NiTransIPv4ToNode(0x0A00000A);
  *pCount = 1;
  return 0;
}
int ByAddr(const NI_NODEADDR *, unsigned char, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *) {
  snprintf(buffer, size, "%s", "ten.example");
  return 0;
}
int ServByName(const ZOR_UC *name, uint16_t *pNetPort, DPTRC_HDL_VAR *) {
  if (strlen(name) >= NI_MAX_SERVNAME_LEN) abort();
  *pNetPort = NiNetServno(3300);
  return 0;
}
int ServByPort(uint16_t, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *) {
  snprintf(buffer, size, "%s", "gw");
  return 0;
}
const NI_RESOLVER kAnswerAll = {ByName, ByAddr, ServByName, ServByPort};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ct_level = 0;
  static bool once = [] {
    NiISetResolver(&kAnswerAll);
    NI_USE_IP_PROTO = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
    return NiIHSBufInit(8, 0, 600, 600, 0, 600, 600) == 0;
  }();
  if (!once) abort();
  std::string text(reinterpret_cast<const char *>(data), size < 300 ? size : 300);
  text = text.c_str();
  const char *name = text.c_str();
  NI_NODEADDR a;
  NiHostToAddr(name, &a);
  NiHostToAddr2(name, size % 8, &a);
  NI_NODEADDR *list = nullptr;
  unsigned n = 0;
  NiHostToAddr3(name, static_cast<int>(size % 8), &list, &n);
  free(list);
  uint16_t port;
  NiServToNo(name, &port);
  ZOR_UC shown[NI_MAX_HOSTNAME_LEN];
  NiIMaskRoute(name, shown, sizeof shown);
  if (strncmp(name, "/H/", 3) == 0) {
    // After every password marker only a (possibly cut) mask may follow,
    // up to the next marker.
    const std::string t = shown;
    auto marker = [&](size_t at, bool anyKind) {
      return at + 3 <= t.size() && t[at] == '/' && t[at + 2] == '/' &&
             (t[at + 1] == 'P' || t[at + 1] == 'W' || (anyKind && t[at + 1] == 'H'));
    };
    for (size_t at = 0; at < t.size(); ++at) {
      if (!marker(at, false)) continue;
      size_t end = at + 3;
      while (end < t.size() && !marker(end, true)) ++end;
      const std::string field = t.substr(at + 3, end - at - 3);
      // A mask, or its start when the text was cut; a cut may also end
      // the text in the first characters of the next marker.
      const size_t stars = field.find_first_not_of('*');
      const std::string rest = stars == std::string::npos ? "" : field.substr(stars);
      const bool cutMarker =
          end == t.size() && rest.size() < 3 && rest[0] == '/' &&
          (rest.size() < 2 || rest[1] == 'P' || rest[1] == 'W' || rest[1] == 'H');
      if (field.substr(0, stars == std::string::npos ? field.size() : stars).size() > 3 ||
          (!rest.empty() && !cutMarker))
        abort();
      at = end - 1;
    }
  }
  // The rows keep names below their room: every listed record fits.
  ZOR_UC *records = nullptr;
  int len = 0;
  if (NiHSBufGetAll(&records, &len) != 0 || static_cast<size_t>(len) != strlen(records) + 1)
    abort();
  free(records);
  ErrClear();
  return 0;
}
