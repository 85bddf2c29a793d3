// Stand-in for the host and service caches: the same entry points and
// results without a cache. Numeric hosts and "localhost" resolve, names do
// not; decimal services resolve, names do not; addresses and ports come
// back as their numeric texts. The cache layer replaces this file.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
// Guards the settings below, each of which is read and written under it. The lookup functions take
// no lock because they use none of them.
std::mutex g_mutex;
bool g_exists = false;
// In seconds. The position is also the bit number in the selector of the time-out calls: bit 0 is
// the first entry, bit 2 the last.
unsigned g_life[3] = {86400, 600, 600};  // valid, unknown name, unknown address
unsigned g_indexSize = 100;
unsigned g_trcLimit = 0;
void* g_timeFunc = nullptr;

// Out-of-range lifetimes become one day instead of being refused: 0, -5 and 90000 all give 86400,
// while 600 stays 600.
unsigned Life(int v) { return (v <= 0 || v > 86400) ? 86400u : static_cast<unsigned>(v); }
}  // namespace

int NiIHSBufInit(int entries, int hostValid, int hostUnknownName, int hostUnknownAddr,
                 int /*servValid*/, int /*servUnknownName*/, int /*servUnknownNo*/) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A second start without a release between leaves the running settings as they are.
  if (g_exists) return NI_ERR_SET(NIECALL, "%s: already initialized", "NiIHSBufInit");
  NiISetIPProtoUsage();
  g_life[0] = Life(hostValid);
  g_life[1] = Life(hostUnknownName);
  g_life[2] = Life(hostUnknownAddr);
  g_indexSize = static_cast<unsigned>(entries);
  SiInit(nullptr);
  g_exists = true;
  return 0;
}

// Clears only the mark, so the stored settings stay. The next start overwrites lifetimes and index
// size, but not the trace limit or time function.
int NiIHSBufRelease(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_exists = false;
  return 0;
}

// Tries the local host first, then a numeric address, then reports the host as unknown. Go by the
// return code: an address refused for its family has already been written to the output.
int NiIGetNodeAddr(const ZOR_UC* host, int protocol, NI_NODEADDR* pNodeAddr, int /*flags*/,
                   DPTRC_HDL_VAR* ppTrc) {
  static const char* fn = "NiIGetNodeAddr";
  *pNodeAddr = NI_ADDR_ANY_INIT;
  if (host == nullptr || strcmp(host, NI_LOCALHOST_STR) == 0) {
    *pNodeAddr = NI_ADDR_LOCAL_INIT;
    // The default local address may be of either family, so it is swapped when the caller insists
    // on the other one.
    if (protocol == NI_PROTO_FAM_IPv4 && !NI_IS_ADDR_IPv4(pNodeAddr))
      *pNodeAddr = NI_ADDR_LOCAL_I4_INIT;
    if (protocol == NI_PROTO_FAM_IPv6 && NI_IS_ADDR_IPv4(pNodeAddr))
      *pNodeAddr = NI_ADDR_LOCAL_I6_INIT;
    return 0;
  }
  // The colon test catches IPv6 texts that start with a letter, such as fe80::1. A name like 7host
  // also gets in here and, if it does not parse, ends as unknown.
  if (isdigit(static_cast<unsigned char>(host[0])) || strchr(host, ':')) {
    if (NiStrToAddr(pNodeAddr, host) == 0) {
      bool v4 = NI_IS_ADDR_IPv4(pNodeAddr);
      if (protocol == NI_PROTO_FAM_IPv4 && !v4)
        return NI_ERR_SET(NIEINVAL, "%s: invalid IPv4 address passed (%s)", fn, host);
      if (protocol == NI_PROTO_FAM_IPv6 && v4)
        return NI_ERR_SET(NIEINVAL, "%s: invalid IPv6 address passed (%s)", fn, host);
      if (!v4 && !NiIsIPv6Activated())
        return NI_ERR_SET(NIEINVAL, "%s: invalid address passed (%s) IPv6 not active", fn, host);
      return 0;
    }
    ErrClear();
  }
  ErrSet(NI_COMPNAME_STR, NI_VERSION, "nisthsbuf.cpp", __LINE__, NI_EHOST_UNKNOWN_STR,
         NIEHOST_UNKNOWN, "%s: '%s' not found", host, fn, host);
  (void)ppTrc;
  return NIEHOST_UNKNOWN;
}

int NiIGetHostName(const NI_NODEADDR* pNodeAddr, ZOR_UC* buffer, unsigned size,
                   unsigned char /*fq*/, int /*flags*/, DPTRC_HDL_VAR* /*ppTrc*/) {
  static const char* fn = "NiIGetHostName";
  // Callers can tell a failed lookup by the empty text; NiIPartnerText tests for it before it
  // falls back to the address.
  if (size > 0) buffer[0] = 0;
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  if (pNodeAddr == nullptr)
    strcpy_sRFB(text, sizeof text, NI_LOCALHOST_STR);
  else
    NiAddrToStr(pNodeAddr, text, sizeof text, 1);
  unsigned need = static_cast<unsigned>(strlen(text)) + 1;
  if (size < need)
    return NI_ERR_SET(NIETOO_SMALL, "%s: buffer too small (%d<%d)", fn, static_cast<int>(size),
                      static_cast<int>(need));
  strcpy_sRFB(buffer, size, text);
  return 0;
}

int NiIGetServNo(const ZOR_UC* serv, uint16_t* pNetPort, int /*flags*/, DPTRC_HDL_VAR* /*ppTrc*/) {
  *pNetPort = 0;
  if (isdigit(static_cast<unsigned char>(serv[0]))) {
    char* end;
    long v = strtol(serv, &end, 10);
    // The whole text must be digits, so 80x fails at the end test and 65536 at the range test. The
    // port then stays 0.
    if (*end == 0 && v >= 0 && v <= 65535) {
      *pNetPort = NiNetServno(static_cast<uint16_t>(v));
      return 0;
    }
  }
  ErrSet(NI_COMPNAME_STR, NI_VERSION, "nisthsbuf.cpp", __LINE__, NI_ESERV_UNKNOWN_STR,
         NIESERV_UNKNOWN, "%s: '%s' not found", serv, "NiIGetServNo", serv);
  return NIESERV_UNKNOWN;
}

int NiIGetServName(uint16_t netPort, ZOR_UC* buffer, unsigned size, int /*flags*/,
                   DPTRC_HDL_VAR* /*ppTrc*/) {
  // The port comes in network order and is turned back before printing, the reverse of
  // NiIGetServNo.
  snprintf_sRFB(buffer, size, "%d", NiHostServno(netPort));
  return 0;
}

int NiISetHBufTimeout(unsigned seconds, unsigned selector) {
  static const char* fn = "NiISetHBufTimeout";
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_exists) {
    NI_ERR_SET(NIECALL, "%s: not initialized", fn);
    NI_TRC_ERR(nullptr, "%s: not initialized\n", fn);
    return NIECALL;
  }
  // Checked before anything is stored, so a refused call changes no lifetime. Unlike at start-up,
  // 0 seconds is accepted and kept.
  if (seconds > 86400 || selector > 7) return NIEINVAL;
  // Selector 5 (bits 0 and 2) sets the first and last lifetimes and leaves the middle one.
  for (int i = 0; i < 3; ++i)
    if (selector & (1u << i)) g_life[i] = seconds;
  return 0;
}

int NiIGetHBufTimeout(unsigned* pSeconds, unsigned selector) {
  static const char* fn = "NiIGetHBufTimeout";
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_exists) {
    NI_ERR_SET(NIECALL, "%s: not initialized", fn);
    NI_TRC_ERR(nullptr, "%s: not initialized\n", fn);
    return 0;
  }
  if (selector > 7 || pSeconds == nullptr) return NIEINVAL;
  // There is one output for all bits, so the highest selected one wins: selector 3 yields the
  // second lifetime. Selector 0 leaves the output untouched.
  for (int i = 0; i < 3; ++i)
    if (selector & (1u << i)) *pSeconds = g_life[i];
  return 0;
}

int NiIHSBufCtrl(unsigned char opcode) {
  // Other opcodes are accepted and do nothing.
  if (opcode == 0 && ct_level >= 1) NI_TRC(nullptr, 1, "\n%s\n", "(host/serv caches: no entries)");
  return 0;
}

int NiIHSBufSetIndexSize(unsigned size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces the entry count given at start-up; a value set before the start is overwritten by it.
  g_indexSize = size;
  return 0;
}
unsigned NiIHSBufGetIndexSize(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_indexSize;
}
void NiIHSBufSetTrcLimit(unsigned limit) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_trcLimit = limit;
}
unsigned NiIHSBufGetTrcLimit(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_trcLimit;
}
void NiIHSBufSetTimeFunc(void* func) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_timeFunc = func;
}
void* NiIHSBufGetTimeFunc(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_timeFunc;
}
