// Fuzz target: route strings. The parser builds a record whose entries
// never pass 10000 bytes and whose entries read back whole (or are refused
// when a text is longer than the reader's field); the masked
// text of NiSecStr2 (in a buffer of exactly the size given) shows none of
// the passwords the parser extracted, and read as a route again gives
// passwords made of masks and markers only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "ni_fuzz.h"

namespace {

struct Hop {
  std::string host, serv, pw;
};

bool Parse(const std::string &text, std::vector<Hop> *hops) {
  ni_iroute r;
  if (NiBufIHostToRoute(text.c_str(), "3300", 0, nullptr, &r) != 0) return false;
  if (NiIRouteAreaLen(&r) > NI_ROUTE_AREA_MAX) abort();
  unsigned off = 0;
  for (int i = 0; i < r.bytes[11]; ++i) {
    ZOR_UC h[64], s[32], p[NI_ROUTE_PASSWD_LEN];
    const int rc = NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr);
    if (rc == NIETOO_SMALL) {
      // Refused only for a text longer than its field, never cut.
      const char *host = reinterpret_cast<const char *>(r.bytes + NI_ROUTE_HDR_LEN + off);
      const size_t hl = strlen(host), sl = strlen(host + hl + 1),
                   pl = strlen(host + hl + 1 + sl + 1);
      if (hl < 64 && sl < 32 && pl < NI_ROUTE_PASSWD_LEN) abort();
      return false;
    }
    if (rc != 0) abort();
    hops->push_back({h, s, p});
  }
  if (off != NiIRouteAreaLen(&r)) abort();
  return true;
}

// Only "***", "/P/" and "/W/" in a row.
bool MasksOnly(const std::string &s) {
  for (size_t i = 0; i < s.size(); i += 3)
    if (s.compare(i, 3, "***") != 0 && s.compare(i, 3, "/P/") != 0 && s.compare(i, 3, "/W/") != 0)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 1 || size > 12000) return 0;
  const unsigned extra = data[0] % 16;
  std::string text;
  for (size_t i = 1; i < size; ++i) text += data[i] ? static_cast<char>(data[i]) : '/';
  std::vector<Hop> hops;
  const bool parsed = Parse(text, &hops);

  const size_t bufLen = text.size() + 1 + extra;
  std::vector<ZOR_UC> buf(bufLen);
  if (NiSecStr2(text.c_str(), buf.data(), static_cast<int>(bufLen)) != 0) abort();
  const std::string masked(buf.data());
  if (masked.size() >= bufLen) abort();
  ErrClear();
  if (!parsed) return 0;
  for (const Hop &h : hops) {
    if (h.pw.size() < 4 || h.pw.find('/') != std::string::npos) continue;
    bool isPublic = false;
    for (const Hop &o : hops)
      if (o.host.find(h.pw) != std::string::npos || o.serv.find(h.pw) != std::string::npos)
        isPublic = true;
    if (!isPublic && masked.find(h.pw) != std::string::npos) abort();
  }
  std::vector<Hop> again;
  if (Parse(masked, &again))
    for (const Hop &h : again)
      if (!MasksOnly(h.pw)) abort();
  ErrClear();
  return 0;
}
