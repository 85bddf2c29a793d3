// Modified UTF-8 <-> system character set for the Java marshalling
// functions.
#include "krn/rfc/jmarshint.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if ZOR_UC_WIDTH == 8
#include <algorithm>
#include <atomic>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/converter/rscpllow.h"

namespace {

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of the Java character at p (at least 1, never past end): a
// well-formed sequence whole, Java's pair of encoded surrogates as one
// character (one substitute, as Java's own encoders give), anything
// malformed one byte at a time.
long JavaCharLength(const unsigned char *p, const unsigned char *end) {
  const long left = end - p;
  const unsigned char b = p[0];
  auto cont = [&](long n) {
    if (n > left) return false;
    for (long k = 1; k < n; ++k)
      if (!IsCont(p[k])) return false;
    return true;
  };
  if (b >= 0xC0 && b <= 0xDF && cont(2)) return 2;
  if (b >= 0xE0 && b <= 0xEF && cont(3)) {
    const bool high = b == 0xED && p[1] >= 0xA0 && p[1] <= 0xAF;
    if (high && left >= 6 && p[3] == 0xED && p[4] >= 0xB0 && p[4] <= 0xBF && IsCont(p[5])) return 6;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(4)) return 4;
  return 1;
}

// The first overlong three- or four-byte form from p on (end when none).
// Such forms spell ASCII characters (a NUL that would cut the text, a
// slash) without looking like them; the converter is not given them.
const ZOR_RAW *FirstOverlong(const ZOR_RAW *p, const ZOR_RAW *end) {
  for (; p + 1 < end; ++p)
    if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xF0 && p[1] < 0x90)) return p;
  return end;
}

// ASCII text of the process code page stays as it is, when the page keeps
// ASCII: probed once per code page through the engine itself (the probe
// passes every ASCII character but NUL), so that a short name from Java
// costs no converter set-up. An EBCDIC or shifting page fails the probe and
// every text goes through the engine.
std::atomic<uint64_t> ascii_probe{0};  // page's four bytes, bit 32 probed, bit 33 kept

bool AsciiKept() {
  ZOR_UC page[4] = {};
  (void)rscpHook_GetUserUsingCodePage(page);
  uint32_t key = 0;
  std::memcpy(&key, page, sizeof key);
  const uint64_t seen = ascii_probe.load(std::memory_order_relaxed);
  if ((seen & (uint64_t{1} << 32)) != 0 && static_cast<uint32_t>(seen) == key)
    return (seen & (uint64_t{1} << 33)) != 0;
  ZOR_RAW ascii[127], got[128];
  for (int i = 0; i < 127; ++i) ascii[i] = static_cast<ZOR_RAW>(i + 1);
  const ZOR_RAW *in = ascii;
  ZOR_RAW *out = got;
  const bool kept = Utf8nToUcnCP_4(page, &out, got + sizeof got, &in, ascii + sizeof ascii) == 0 &&
                    in == ascii + sizeof ascii && out == got + sizeof ascii &&
                    std::memcmp(got, ascii, sizeof ascii) == 0;
  ascii_probe.store(key | uint64_t{1} << 32 | (kept ? uint64_t{1} << 33 : 0),
                    std::memory_order_relaxed);
  return kept;
}

}  // namespace

// The engine's conversion without substitution, so that a character the
// code page lacks stops it where the character starts; the marshalling
// then writes one "#" for the whole Java character and goes on behind it.
// With the engine's own substitution a character of n UTF-8 bytes would
// become n "#" (the cache's copy mode of multi-byte characters keeps byte
// lengths), which no Java caller expects of one character.
int JmIUtf8sToUcs(ZOR_UC *dst, int capacity, int *length, const char *utf8) {
  if (length) *length = 0;
  if (!dst || capacity < 1) return JMARSH_CONV_INVAL;
  const char *text = utf8 ? utf8 : "";
  const auto *in = reinterpret_cast<const ZOR_RAW *>(text);
  const size_t size = std::strlen(text);
  const ZOR_RAW *const end = in + size;
  auto *out = reinterpret_cast<ZOR_RAW *>(dst);
  ZOR_RAW *const outEnd = out + (capacity - 1);
  if (size < static_cast<size_t>(capacity) &&
      std::all_of(in, end, [](ZOR_RAW c) { return c < 0x80; }) && AsciiKept()) {
    std::memcpy(out, in, size);
    out[size] = 0;
    if (length) *length = static_cast<int>(size);
    return JMARSH_OK;
  }
  int rc = JMARSH_OK;
  while (in < end) {
    const ZOR_RAW *const stop = FirstOverlong(in, end);
    const unsigned r = stop > in ? Utf8nToUcnCP_4(nullptr, &out, outEnd, &in, stop)
                                 : static_cast<unsigned>(RSCPENOCONV);
    if (r == 0) continue;
    if (r == RSCPETOOLONG) {
      rc = JMARSH_TOOLONG;
      break;
    }
    if (r != RSCPENOCONV && r != RSCPEUNIQ) {
      // The converter could not be set up: the code says why.
      rc = static_cast<int>(r);
      break;
    }
    if (out >= outEnd) {
      rc = JMARSH_TOOLONG;
      break;
    }
    *out++ = static_cast<ZOR_RAW>('#');
    in += JavaCharLength(in, end);
  }
  *out = 0;
  if (length) *length = static_cast<int>(out - reinterpret_cast<ZOR_RAW *>(dst));
  return rc;
}

// The process code page holds no NUL inside a string and nothing beyond
// the BMP, so its UTF-8 is also Java's modified UTF-8.
int JmIUcsToUtf8s(char *utf8, unsigned size, unsigned *length, const ZOR_UC *text) {
  if (length) *length = 0;
  if (!utf8 || size == 0) return JMARSH_CONV_INVAL;
  int n = 0;
  const int rc = static_cast<int>(
      UcsToUtf8s(utf8, size > INT_MAX ? INT_MAX : static_cast<int>(size), &n, text ? text : ""));
  if (length) *length = static_cast<unsigned>(n);
  return rc;
}

#else
// With 16-bit system characters (UTF-16) Java's modified UTF-8 is decoded here
// sequence by sequence wherever it differs from plain UTF-8.
namespace {

constexpr ZOR_UC kSubst = '#';

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one sequence at p; returns its length (>= 1) and the code point in
// *cp, or -1 in *cp for a malformed sequence (length 1 then, so decoding
// resynchronises on the next byte). A NUL is never a continuation byte, so
// this never steps over the terminator.
int DecodeOne(const unsigned char *p, int32_t *cp) {
  unsigned char b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  if (b >= 0xC0 && b <= 0xDF && IsCont(p[1])) {
    *cp = ((b & 0x1F) << 6) | (p[1] & 0x3F);
    // Overlong forms are malformed, except 0xC0 0x80, Java's encoded NUL.
    if (*cp < 0x80 && !(b == 0xC0 && p[1] == 0x80)) *cp = -1;
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF && IsCont(p[1]) && IsCont(p[2])) {
    int32_t v = ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (v < 0x800) {
      *cp = -1;
      return 3;
    }
    // Java writes a supplementary character as two encoded surrogates.
    if (v >= 0xD800 && v <= 0xDBFF && p[3] == 0xED && IsCont(p[4]) && IsCont(p[5])) {
      int32_t lo = ((p[3] & 0x0F) << 12) | ((p[4] & 0x3F) << 6) | (p[5] & 0x3F);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        *cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        return 6;
      }
    }
    *cp = v;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4 && IsCont(p[1]) && IsCont(p[2]) && IsCont(p[3])) {
    *cp = ((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (*cp < 0x10000 || *cp > 0x10FFFF) *cp = -1;
    return 4;
  }
  *cp = -1;
  return 1;
}

}  // namespace

// With 16-bit system characters (UTF-16) the plain UTF-8 of a text goes
// through the converter's string forms; the marshalling itself handles
// only what Java's modified UTF-8 writes differently: the encoded NUL
// (C0 80, "#": a NUL would cut the native text), supplementary characters
// as two encoded surrogates and lone surrogates (each the unit it encodes;
// a Java string may hold them), and malformed bytes ("#" each, as in the
// 8-bit width).
#include "krn/rscp/core/rscp.h"
#include "krn/rscp/converter/rscpllow.h"

namespace {

// True for a sequence the converter takes as it stands: well-formed UTF-8
// of a character other than NUL and the surrogates.
bool Plain(int32_t cp, int len) { return cp > 0 && len < 6 && !(cp >= 0xD800 && cp <= 0xDFFF); }

bool IsSurrogate(ZOR_UC u) { return u >= 0xD800 && u <= 0xDFFF; }

// A failed run through the converter's string forms as the marshalling's
// code: a full destination is the marshalling's own "too long".
int RunRc(unsigned r) { return r == RSCPETOOLONG ? JMARSH_TOOLONG : static_cast<int>(r); }

}  // namespace

int JmIUtf8sToUcs(ZOR_UC *dst, int capacity, int *length, const char *utf8) {
  if (length) *length = 0;
  if (!dst || capacity < 1) return JMARSH_CONV_INVAL;
  int n = 0;
  int rc = JMARSH_OK;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8 ? utf8 : "");
  while (*p) {
    const unsigned char *const run = p;
    int32_t cp = -1;
    int len = DecodeOne(p, &cp);
    while (Plain(cp, len)) {
      p += len;
      if (*p == 0) break;
      len = DecodeOne(p, &cp);
    }
    if (p > run) {
      int written = 0;
      const unsigned r =
          Utf8nToUcnOverlap_2(dst + n, capacity - 1 - n, &written,
                              reinterpret_cast<const char *>(run), static_cast<int>(p - run));
      n += written;
      if (r != 0) {
        rc = RunRc(r);
        break;
      }
      continue;
    }
    // One Java form: a pair whole or not at all, else one unit.
    const int units = len == 6 ? 2 : 1;
    if (n + units > capacity - 1) {
      rc = JMARSH_TOOLONG;
      break;
    }
    if (len == 6) {
      dst[n++] = static_cast<ZOR_UC>(0xD800 + ((cp - 0x10000) >> 10));
      dst[n++] = static_cast<ZOR_UC>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      dst[n++] = cp >= 0xD800 && cp <= 0xDFFF ? static_cast<ZOR_UC>(cp) : kSubst;
    }
    p += len;
  }
  dst[n] = 0;
  if (length) *length = n;
  return rc;
}

int JmIUcsToUtf8s(char *utf8, unsigned size, unsigned *length, const ZOR_UC *text) {
  if (length) *length = 0;
  if (!utf8 || size == 0) return JMARSH_CONV_INVAL;
  const unsigned room = size - 1 > INT_MAX ? INT_MAX : size - 1;
  unsigned n = 0;
  int rc = JMARSH_OK;
  static const ZOR_UC kEmpty[1] = {0};
  const ZOR_UC *p = text ? text : kEmpty;
  while (*p) {
    const ZOR_UC *const run = p;
    while (*p && !IsSurrogate(*p)) ++p;
    if (p > run) {
      int written = 0;
      const unsigned r = UcnToUtf8nOverlap_2(utf8 + n, static_cast<int>(room - n), &written, run,
                                             static_cast<int>(p - run));
      n += static_cast<unsigned>(written);
      if (r != 0) {
        rc = RunRc(r);
        break;
      }
      continue;
    }
    // A surrogate is encoded by itself, three bytes, as modified UTF-8
    // writes each half of a pair (standard UTF-8 would write a pair as four
    // bytes, which Java does not read).
    if (n + 3 > room) {
      rc = JMARSH_TOOLONG;
      break;
    }
    const uint32_t c = static_cast<std::make_unsigned_t<ZOR_UC> >(*p++);
    utf8[n++] = static_cast<char>(0xE0 | (c >> 12));
    utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  utf8[n] = 0;
  if (length) *length = n;
  return rc;
}
#endif
