// Portable half of the Windows profile defaults: memory arithmetic, UNC
// splitting and the share value of the registry (see ntpfdef.h).
#include "krn/ntport/ntpfdef.h"

#include <algorithm>

namespace {

// Larger numbers are held here (a million terabytes in MB): the byte
// count of twice that still fits 63 bits.
constexpr int64_t kNumMax = INT64_C(1) << 40;

ZOR_UC Fold(ZOR_UC c) { return (c >= 'a' && c <= 'z') ? static_cast<ZOR_UC>(c - 'a' + 'A') : c; }

bool EqualNoCase(const ZOR_UC *a, const ZOR_UC *b) {
  for (; *a && *b; ++a, ++b)
    if (Fold(*a) != Fold(*b)) return false;
  return *a == *b;
}

// Decimal digits from p on, held at kNumMax.
int64_t Digits(const ZOR_UC *p, const ZOR_UC *end) {
  int64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    n = std::min<int64_t>(n * 10 + (*p - '0'), kNumMax);
  return n;
}

size_t Len(const ZOR_UC *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool Put(ZOR_UC *out, size_t size, int64_t v) {
  ZOR_UC tmp[24];
  size_t n = 0;
  bool neg = v < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    tmp[n++] = static_cast<ZOR_UC>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) tmp[n++] = '-';
  if (n + 1 > size) return false;
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  out[n] = 0;
  return true;
}

// M: the memory size in MB the defaults derive from.
int64_t MemBase(const ZOR_UC *phys, int64_t p) {
  if (!phys) return p;
  const ZOR_UC *end = phys + Len(phys);
  const ZOR_UC *pct = nullptr;
  for (const ZOR_UC *q = phys; q < end; ++q)
    if (*q == '%') pct = q;
  int64_t size;
  if (pct) {
    const ZOR_UC *q = pct;
    while (q > phys && q[-1] == ' ') --q;
    const ZOR_UC *d = q;
    while (d > phys && d[-1] >= '0' && d[-1] <= '9') --d;
    int64_t percent = std::clamp<int64_t>(Digits(d, q), 5, 200);
    size = p * percent / 100;
  } else {
    const ZOR_UC *q = phys;
    while (*q == ' ' || *q == '\t') ++q;
    bool neg = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    size = Digits(q, end);
    if (neg) size = -size;
  }
  return std::min(std::max<int64_t>(size, 30), 2 * p);
}

}  // namespace

const ZOR_UC *const NtMemDefaultNames[] = {
    cU("zifa/heap_area_total"), cU("em/initial_size_MB"), cU("rdisp/ROLL_SHM"),
    cU("rdisp/ROLL_MAXFS"),     cU("rdisp/PG_SHM"),       cU("rdisp/PG_MAXFS"),
    cU("em/global_area_MB"),    cU("em/max_size_MB"),     nullptr,
};

int NtComputeMemDefaultFor(const ZOR_UC *physMemsize, const ZOR_UC *name, ZOR_UC *out,
                           size_t outSize, uint64_t physMB) {
  if (!name || !out || outSize == 0) return 0;
  int which = -1;
  for (int i = 0; NtMemDefaultNames[i]; ++i)
    if (EqualNoCase(name, NtMemDefaultNames[i])) which = i;
  if (which < 0) return 0;
  int64_t p = static_cast<int64_t>(std::min<uint64_t>(physMB, kNumMax));
  int64_t m = MemBase(physMemsize, p);
  // The roll area's blocks; the page area uses the same count before it is
  // raised to its floor of 5, so a machine of unknown memory gets the page
  // area's floor of 1024 as well.
  int64_t raw = (25 * m - 3200) / 128;
  int64_t b = std::max<int64_t>(5, raw);
  int64_t v = 0;
  switch (which) {
    case 0: v = m << 20; break;  // m is at most 2^41
    case 1: v = m; break;
    case 2:
    case 3: v = b * 100 <= 1020 ? 1024 : b * 100 < 32765 ? b * 100 : 32768; break;
    case 4: v = std::clamp<int64_t>((5 * raw + 125) * 8, 1024, 16384); break;
    case 5: v = 32768; break;
    case 6: v = std::clamp<int64_t>(m * 7 / 100, 96, 512); break;
    case 7: v = m * 3 / 2; break;
    default: break;
  }
  if (!Put(out, outSize, v)) out[0] = 0;
  return 1;
}

int NtSplitUncPath(const ZOR_UC *unc, ZOR_UC *share, size_t shareSize, ZOR_UC *rest,
                   size_t restSize, const ZOR_UC *computer, NtLocalHostTest isLocal) {
  if (!unc || unc[0] != '\\' || unc[1] != '\\') return 0;
  const ZOR_UC *host = unc + 2;
  const ZOR_UC *hostEnd = host;
  while (*hostEnd && *hostEnd != '\\') ++hostEnd;
  if (*hostEnd != '\\' || hostEnd == host) return 0;
  const ZOR_UC *sh = hostEnd + 1;
  const ZOR_UC *shEnd = sh;
  while (*shEnd && *shEnd != '\\') ++shEnd;
  if (*shEnd != '\\' || shEnd == sh) return 0;
  size_t hostLen = static_cast<size_t>(hostEnd - host), shareLen = static_cast<size_t>(shEnd - sh);
  size_t restLen = Len(shEnd);
  if (hostLen >= 256 || !share || !rest || shareLen + 1 > shareSize || restLen + 1 > restSize)
    return 0;
  ZOR_UC hostText[256];
  std::copy(host, hostEnd, hostText);
  hostText[hostLen] = 0;
  bool local = (hostLen == 1 && host[0] == '.') ||
               (computer && computer[0] && EqualNoCase(hostText, computer)) ||
               (isLocal && isLocal(hostText));
  if (!local) return 0;
  std::copy(sh, shEnd, share);
  share[shareLen] = 0;
  std::copy(shEnd, shEnd + restLen + 1, rest);
  return 1;
}

int NtAppendPath(ZOR_UC *path, size_t size, const ZOR_UC *tail) {
  if (!path || !tail) return -1;
  size_t n = Len(path);
  if (n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/') && (tail[0] == '\\' || tail[0] == '/'))
    --n;
  size_t t = Len(tail);
  if (n + t + 1 > size) return -1;
  std::copy(tail, tail + t + 1, path + n);
  return 0;
}

int NtSharePathFromMultiSz(const uint16_t *units, size_t count, uint16_t *out, size_t outSize) {
  if (!units || !out || outSize == 0) return -1;
  bool cut = count > 512;
  count = std::min<size_t>(count, 512);
  static const char kKey[] = "path=";
  size_t i = 0;
  while (i < count) {
    size_t start = i;
    while (i < count && units[i]) ++i;
    size_t len = i - start;
    // The value's end ends its last entry, unless the value was cut there.
    if (i == count && cut) break;
    ++i;
    if (len == 0) break;  // the empty entry ends the list
    if (len < 5) continue;
    bool match = true;
    for (size_t k = 0; k < 5 && match; ++k) {
      uint16_t c = units[start + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c - 'A' + 'a');
      match = c == static_cast<uint16_t>(kKey[k]);
    }
    if (!match) continue;
    size_t dirLen = len - 5;
    if (dirLen == 0 || dirLen > 255 || dirLen + 1 > outSize) continue;
    std::copy(units + start + 5, units + start + len, out);
    out[dirLen] = 0;
    return 0;
  }
  return -1;
}
