// The logon-group exports without a JVM: group, host and service as the
// Java side may pass them (any modified UTF-8, up to their capacities), a
// storage of group records and server entries and a client list made from
// the input, SNC and server names of any bytes, all inside a message server
// (blocks executed locally, the hooks answering), through the resolving
// halves with and without SNC, the listing with its copies and the report.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/adtl/adtl.h"
#include "krn/lg/lgint.h"
#include "krn/rfc/jmarshint.h"
#include "krn/rfc/lgjni.h"

namespace {

std::vector<MSXXLIST> g_clients;
std::vector<ZOR_UC> g_names;  // SNC and server names handed out by the hooks

int Clients(MSXXLIST **list, int *count) {
  *list = g_clients.empty() ? nullptr : g_clients.data();
  *count = static_cast<int>(g_clients.size());
  return 0;
}

int Name(const ZOR_UC *, const ZOR_UC *, ZOR_UC *out, int size) {
  if (g_names.empty()) return 3;
  LgICpyN(out, size, g_names.data(), static_cast<int>(g_names.size()));
  return 0;
}

int Store(const void *request, void *answer, char *more, int) {
  return AdIXStrg(request, answer, more, 3);
}

// The next piece of the input up to a newline (at most max bytes).
std::string Piece(const uint8_t *&p, const uint8_t *end, size_t max) {
  std::string s;
  while (p < end && *p != '\n' && s.size() < max) s += static_cast<char>(*p++);
  if (p < end && *p == '\n') ++p;
  return s;
}

// Whether s is what NewStringUTF accepts (modified): Java's modified UTF-8
// (no NUL byte inside, no four-byte form, characters in their shortest form
// but NUL); otherwise whether it is well-formed UTF-8, as Java reads bytes.
bool Utf8Text(const char *s, bool modified) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p != 0) {
    const unsigned b = *p;
    int len = b < 0x80                                ? 1
              : (b >= 0xC2 && b <= 0xDF) || b == 0xC0 ? 2
              : (b & 0xF0) == 0xE0                    ? 3
              : !modified && b >= 0xF0 && b <= 0xF4   ? 4
                                                      : 0;
    if (len == 0) return false;
    if (b == 0xC0 && (!modified || p[1] != 0x80)) return false;
    if (b == 0xE0 && p[1] < 0xA0) return false;
    if (!modified &&
        ((b == 0xED && p[1] >= 0xA0) || (b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90)))
      return false;
    for (int i = 1; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  static bool once = [] {
    LgMsGetList(Clients, cU("fuzz"));
    LgMsGetSnc(Name, cU("fuzz"));
    LgMsGetNameByIpadr(Name, cU("fuzz"));
    AdDefOpcodeSec(AD_RZL_STRG, Store);
    return true;
  }();
  (void)once;
  const uint8_t *p = data + 1;
  const uint8_t *end = data + size;
  const int flags = data[0];
  std::string group = Piece(p, end, 300), host = Piece(p, end, 3000), serv = Piece(p, end, 40);
  std::string names = Piece(p, end, 300);
  g_names.assign(names.begin(), names.end());
  if (!g_names.empty()) g_names.push_back(0);
  AdtlFree();
  g_clients.clear();
  // The rest: entries of 61 bytes: a kind byte, then a 60-byte short text,
  // an integer entry or a client-list entry.
  while (end - p >= 61 && g_clients.size() < 8) {
    const uint8_t kind = *p++;
    ADTL_STRG_RQ rq, ans;
    char more = 1;
    if (kind % 3 == 0) {
      // A refused name leaves rq unwritten: nothing to serve.
      if (AdtlStrgBldRqWriteText(&rq, reinterpret_cast<const ZOR_UC *>(p),
                                 reinterpret_cast<const ZOR_UC *>(p + 20)) == AD_STRG_OK)
        AdIXStrg(&rq, &ans, &more, 3);
    } else if (kind % 3 == 1) {
      int v[10];
      memcpy(v, p + 20, sizeof v);
      if (AdtlStrgBldRqWriteIntg(&rq, reinterpret_cast<const ZOR_UC *>(p), v) == AD_STRG_OK)
        AdIXStrg(&rq, &ans, &more, 3);
    } else {
      MSXXLIST c;
      memset(&c, ' ', sizeof c);
      memcpy(&c, p, 60);
      memcpy(&c.hostaddr, p + 44, 16);
      memcpy(c.servno, p + 40, 2);
      c.msgtypes = p[42];
      g_clients.push_back(c);
    }
    p += 60;
  }
  ZOR_UC g[LG_JNI_GROUP_CAP], h[LG_JNI_HOST_CAP], s[LG_JNI_SERV_CAP];
  if (JmIUtf8sToUcs(g, LG_JNI_GROUP_CAP, nullptr, group.c_str()) != 0 ||
      JmIUtf8sToUcs(h, LG_JNI_HOST_CAP, nullptr, host.c_str()) != 0 ||
      JmIUtf8sToUcs(s, LG_JNI_SERV_CAP, nullptr, serv.c_str()) != 0)
    return 0;
  LgJniAnswer a;
  for (int round = 0; round < 1 + (flags & 3); ++round) {
    if (LgJniGetMs(g, h, s, (flags >> 2) & 1, &a) == 0) {
      if (a.addr[LG_JNI_ADDR_UTF8 - 1] != 0 || a.port < 0 || a.port > 65535) __builtin_trap();
      if (a.snc_len < 0 || a.snc_len >= LG_JNI_SNC_UTF8 || a.snc[a.snc_len] != 0) __builtin_trap();
      if (!Utf8Text(a.addr, false) || !Utf8Text(a.snc, false)) __builtin_trap();
    }
  }
  std::vector<LG_ASLIST_SNC> servers;
  std::vector<LG_CLLIST_SNC> groups;
  if (LgJniApplSrvInfo(h, s, &servers, &groups) == 0) {
    char utf[LG_SNC_LEN * 3 + 1];
    auto value = [&](const ZOR_UC *field, int width) {
      LgJniFieldUtf8(field, width, utf, static_cast<int>(sizeof utf));
      if (!Utf8Text(utf, true)) __builtin_trap();
    };
    for (const LG_ASLIST_SNC &x : servers) {
      value(x.as.asname, 41);
      value(x.as.hname, 33);
      value(x.snc, LG_SNC_LEN);
    }
    for (const LG_CLLIST_SNC &x : groups) {
      value(x.cl.cname, 21);
      value(x.snc, LG_SNC_LEN);
    }
  }
  ZOR_UC report[2048];
  int len = 0;
  LgGroupDetails2Str(h, s, g, flags & 16, report, (flags & 32) ? 64 : 2048, &len);
  if (flags & 64) LgGroupReread();
  return 0;
}
