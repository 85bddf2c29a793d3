// The native bodies of the ConverterJNI exports (see rscp4j.h).
#include "i18n/rscp4j/rscp4j.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpe.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kWhat[] = {
    cU("@(#) $Id: //zorkiv3/src/i18n/rscp4j/rscp4jcnv_mt.c#1 $ ZOR"),
    cU("@(#) $Id: //zorkiv3/src/i18n/rscp4j/rscp4jctab_mt.c#1 $ ZOR"),
};

int Record(int rc, int module, int msgNo, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1) {
  return rscpe__error(rc, cU('J'), RSCP_EXPECT_ALL, kWhat[module != 0], msgNo, line, text, key, p1,
                      -1, nullptr, 0);
}

void Widen(ZOR_UC *dst, size_t size, const char *src) {
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; ++i) dst[i] = static_cast<unsigned char>(src[i]);
  dst[i] = 0;
}

}  // namespace

Rscp4jCnvBufCls::~Rscp4jCnvBufCls() { std::free(heap_); }

bool Rscp4jCnvBufCls::Grow(size_t n) {
  auto *p = static_cast<uint8_t *>(std::malloc(n == 0 ? 1 : n));
  if (p == nullptr) return false;
  std::free(heap_);
  heap_ = cur_ = p;
  cap_ = n;
  return true;
}

int Rscp4jConvert(rscpCObj_t *obj, const uint8_t *input, size_t length, Rscp4jCnvBufCls *buf,
                  size_t *consumed, size_t *produced) {
  *consumed = *produced = 0;
  // Three output bytes per input byte leave the retry to what expands more;
  // no buffer is made larger than a Java array can take, so only an output
  // that passes it is refused.
  const size_t first = length > RSCP4J_MAX_OUTPUT / 3 ? RSCP4J_MAX_OUTPUT : 3 * length;
  if (buf->capacity() < first) buf->Grow(first);
  const rscpCObj_t start = *obj;
  for (;;) {
    ZOR_RAW *out = buf->data();
    const ZOR_RAW *in = input;
    static const ZOR_RAW kNothing = 0;
    if (length == 0) in = &kNothing;
    const int rc = rscpCConvert(obj, &out, buf->data() + buf->capacity(), &in,
                                in + (length == 0 ? 0 : length));
    *consumed = static_cast<size_t>(in - (length == 0 ? &kNothing : input));
    *produced = static_cast<size_t>(out - buf->data());
    if (rc != RSCPETOOLONG) return rc;
    if (buf->capacity() >= RSCP4J_MAX_OUTPUT) {
      ZOR_UC p1[32];
      snprintf_sUc(p1, 32, cU("%llu"), static_cast<unsigned long long>(buf->capacity() * 2));
      *produced = 0;
      return Record(RSCPETOOLONG, 0, 13, __LINE__, cU("output too long for Java"), cU("CP8"), p1);
    }
    const size_t want = std::min(buf->capacity() * 2, RSCP4J_MAX_OUTPUT);
    if (!buf->Grow(want)) {
      *produced = 0;
      return Rscp4jSetMemError(0, 10, __LINE__, static_cast<long>(want));
    }
    *obj = start;  // every attempt from the object of the call's start
  }
}

int Rscp4jConvertInto(rscpCObj_t *obj, const uint8_t *input, size_t length, uint8_t *out,
                      size_t room, size_t *consumed, size_t *produced) {
  const ZOR_RAW *in = input;
  ZOR_RAW *o = out;
  const int rc = rscpCConvert(obj, &o, out + room, &in, input + length);
  *consumed = static_cast<size_t>(in - input);
  *produced = static_cast<size_t>(o - out);
  return rc;
}

namespace {

// The probe of Rscp4jLatin1Identity: the byte values bytes[0 .. count), or
// the chars of those values, in one conversion.
bool IdentityProbe(rscpCObj_t *obj, bool bytesIn, const uint8_t *bytes, int count) {
  uint16_t chars[256];
  for (int i = 0; i < count; ++i) chars[i] = bytes[i];
  uint8_t out[4 * 256];
  const size_t nBytes = static_cast<size_t>(count), nChars = 2 * nBytes;
  size_t consumed = 0, produced = 0;
  // A probe that fails leaves the thread's last error as it found it: the
  // caller then converts as if there had been none.
  rscpErr_t *last = rscple_last_error();
  const rscpErr_t saved = *last;
  rscpCObj_t probe = *obj;
  const int rc =
      bytesIn ? Rscp4jConvertInto(&probe, bytes, nBytes, out, sizeof out, &consumed, &produced)
              : Rscp4jConvertInto(&probe, reinterpret_cast<const uint8_t *>(chars), nChars, out,
                                  sizeof out, &consumed, &produced);
  const void *want = bytesIn ? static_cast<const void *>(chars) : bytes;
  const size_t wantBytes = bytesIn ? nChars : nBytes;
  if (rc != 0 || consumed != (bytesIn ? nBytes : nChars) || produced != wantBytes ||
      std::memcmp(out, want, wantBytes) != 0) {
    *last = saved;
    return false;
  }
  rscpCObj_t same = probe;
  same.timestamp = obj->timestamp;
  if (std::memcmp(&same, obj, sizeof same) != 0) {
    *last = saved;
    return false;
  }
  *obj = probe;
  return true;
}

bool PlainObject(const rscpCObj_t *obj) {
  return obj->fill_rest == rscpfill_never && obj->iso2022 == 0 &&
         obj->ownCh == rscpZOROwnChCv_ignore;
}

}  // namespace

bool Rscp4jLatin1Identity(rscpCObj_t *obj, bool bytesIn) {
  if (!PlainObject(obj) || (bytesIn ? obj->in_maxln : obj->out_maxln) != 1) return false;
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  return IdentityProbe(obj, bytesIn, all, 256);
}

int Rscp4jAsciiIdentity(rscpCObj_t *obj, uint8_t others[4]) {
  if (!PlainObject(obj)) return -1;
  const int n = rscpCAsciiAlone(obj, others);
  if (n < 0) return -1;
  uint8_t alone[128];
  int count = 0;
  for (int b = 0; b < 0x80; ++b)
    if (std::memchr(others, b, static_cast<size_t>(n)) == nullptr)
      alone[count++] = static_cast<uint8_t>(b);
  return IdentityProbe(obj, true, alone, count) ? n : -1;
}

bool Rscp4jIsAsciiWithout(const uint8_t *bytes, size_t n, const uint8_t *others, int count) {
  if (count > 4) return false;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixty-four bytes a round: their high bits and their matches with the
  // others gathered, one test a round.
  __m128i x[4];
  for (int k = 0; k < 4; ++k) x[k] = _mm_set1_epi8(static_cast<char>(k < count ? others[k] : 0x80));
  for (; i + 64 <= n; i += 64) {
    __m128i any = _mm_setzero_si128();
    for (int j = 0; j < 4; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 16 * j));
      any = _mm_or_si128(any, v);
      for (int k = 0; k < count; ++k) any = _mm_or_si128(any, _mm_cmpeq_epi8(v, x[k]));
    }
    if (_mm_movemask_epi8(any) != 0) return false;
  }
#endif
  for (; i < n; ++i) {
    if (bytes[i] > 0x7F) return false;
    for (int k = 0; k < count; ++k)
      if (bytes[i] == others[k]) return false;
  }
  return true;
}

int Rscp4jGetCodePage(const char *, const uint16_t *chars, long n, ZOR_UC cp[4]) {
  // Java reads the code alone: a record here would replace the error the
  // caller may still fetch with GetLastError.
  if (chars == nullptr || n != 4) return RSCPEINVAL;
  // Each char as a system character: its low byte where that has 8 bits,
  // the whole char where it has 16, so that no other char passes for a
  // digit there.
  for (int i = 0; i < 4; ++i) cp[i] = static_cast<ZOR_UC>(chars[i]);
  if (cp[0] == cU('0') && cp[1] == cU('0') && cp[2] == cU('0') && cp[3] == cU('0')) {
    cp[0] = cU('4'), cp[1] = cU('1'), cp[2] = cU('0'), cp[3] = cU('3');
  }
  return 0;
}

bool Rscp4jRange(long from, long to, long n) { return from >= 0 && from <= to && to <= n; }

int Rscp4jSetMemError(int module, int msgNo, int line, long bytes) {
  ZOR_UC p1[24];
  snprintf_sUc(p1, 21, cU("%ld&"), bytes);
  return Record(RSCPEINTERN, module, msgNo, line, cU("Out of memory"), cU("CP8"), p1);
}

int Rscp4jSetRangeCopyError(bool byteInput, bool withRc, bool memory) {
  const int line = withRc ? (byteInput ? 388 : 589) : (byteInput ? 320 : 524);
  return Rscp4jSetThrowError(0, byteInput ? 4 : 7, line, memory);
}

int Rscp4jSetThrowError(int module, int msgNo, int line, bool memory) {
  if (memory) return Rscp4jSetMemError(module, msgNo, line, 0);
  return Record(RSCPEINTERN, module, msgNo, line, cU("Some other internal error"), nullptr,
                nullptr);
}

int Rscp4jSetArrSizeError(int module, int msgNo, int line, const char *array, long expected,
                          long actual) {
  ZOR_UC name[24], p1[64];
  Widen(name, sizeof name / sizeof name[0], array);
  snprintf_sUc(p1, 54, cU("buf %s&%ld&!=&%ld"), name, expected, actual);
  return Record(RSCPEINTERN, module, msgNo, line, cU("Incorrect array size"), cU("CQ4"), p1);
}

int Rscp4jSetArgError(int module, int line, const char *what, long value) {
  ZOR_UC name[32], p1[64];
  Widen(name, sizeof name / sizeof name[0], what);
  snprintf_sUc(p1, 64, cU("%s&%ld&"), name, value);
  return Record(RSCPEINVAL, module, 30, line, cU("Incorrect Java argument"), cU("CP9"), p1);
}

namespace {
struct Collector {
  uint16_t *out;
  int max;
  int n;
};
void CollectLine(const ZOR_UC *line, int len, void *user) {
  auto *c = static_cast<Collector *>(user);
  if (len <= 0 || c->n >= c->max) return;
  for (int i = 0; i < len && c->n < c->max; ++i)
    c->out[c->n++] = static_cast<uint16_t>(static_cast<std::make_unsigned_t<ZOR_UC>>(line[i]));
  if (c->n < c->max) c->out[c->n++] = 10;
}
}  // namespace

int Rscp4jLastError(uint16_t *out, int max) {
  Collector c{out, max, 0};
  rscpep4_err_print4(rscple_last_error(), CollectLine, &c);
  return c.n;
}

int Rscp4jCheckRanges(long inLen, long from, long to, long outLen, long outFrom, long outTo) {
  if (!Rscp4jRange(from, to, inLen)) return Rscp4jSetArgError(0, __LINE__, "from..to", from);
  if (!Rscp4jRange(outFrom, outTo, outLen))
    return Rscp4jSetArgError(0, __LINE__, "outFrom..outTo", outFrom);
  return 0;
}

Rscp4jOnce Rscp4jConvertOnce(rscpCObj_t *obj, const uint8_t *in, size_t inBytes, int inUnitBytes,
                             uint8_t *out, size_t outBytes, int outUnitBytes) {
  uint8_t snap[8];
  rscpCTakeSnapshot(obj, snap);
  static const ZOR_RAW kNothing = 0;
  ZOR_RAW nowhere = 0;
  const ZOR_RAW *ip = inBytes == 0 ? &kNothing : in;
  ZOR_RAW *op = outBytes == 0 ? &nowhere : out;
  const ZOR_RAW *const ip0 = ip;
  ZOR_RAW *const op0 = op;
  Rscp4jOnce r{};
  r.code = rscpCConvert(obj, &op, op0 + outBytes, &ip, ip0 + inBytes);
  r.written = static_cast<long>((op - op0) / outUnitBytes);
  r.consumed = static_cast<long>((ip - ip0) / inUnitBytes);
  r.objectChanged = !rscpCCmpSnapshot(obj, snap);
  return r;
}

bool Rscp4jIsLatin1(const uint16_t *units, size_t n) {
  // Blocks without an early exit inside, so the compiler checks many units
  // at once; a text with wider characters stops at its first such block.
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    unsigned wide = 0;
    for (size_t k = 0; k < kBlock; ++k) wide |= units[i + k];
    if (wide > 0xFF) return false;
  }
  unsigned wide = 0;
  for (; i < n; ++i) wide |= units[i];
  return wide <= 0xFF;
}

void Rscp4jNarrow(const uint16_t *__restrict units, size_t n, uint8_t *__restrict bytes) {
  // Whole blocks of a fixed size, so the compiler narrows many at once.
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (size_t k = 0; k < kBlock; ++k) bytes[i + k] = static_cast<uint8_t>(units[i + k]);
  for (; i < n; ++i) bytes[i] = static_cast<uint8_t>(units[i]);
}
