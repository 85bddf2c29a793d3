// Character primitives of the 8-bit build: A7, B7, E8, U2, multibyte and
// fast 7-bit UTF-8 conversions, blank-padded copies (see chrprim.h). The
// scratch ring and the Vola forms are in chrring.cpp, the EBCDIC tables in
// chrtab.cpp.
#include "i18n/zoru16/chrprim.h"

#include <cstdint>
#include <cstring>

#include "i18n/zoru16/chrint.h"

namespace {

// Replacements counted by UcToA7 and B8ToA7. A statistic: relaxed atomics
// keep it exact enough without a lock.
std::atomic<uint64_t> g_a7_errors{0};
std::atomic<uint64_t> g_e8_errors{0};

constexpr char kA7Subst = '#';
constexpr ZOR_RAW kE8Subst = 0x7B;

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

inline char A7Hash(char c) { return U8(c) < 0x80 ? c : kA7Subst; }

inline char A7Counted(char c) {
  if (U8(c) < 0x80) return c;
  g_a7_errors.fetch_add(1, std::memory_order_relaxed);
  return kA7Subst;
}

inline char SubstOf(int subst) {
  return static_cast<unsigned>(subst) < 0x80 ? static_cast<char>(subst) : kA7Subst;
}

}  // namespace

// ------------------------------------------------------------------ A7 / B7

int UcToA7(int c) { return U8(A7Counted(static_cast<char>(c))); }
int B8ToA7(int c) { return U8(A7Counted(static_cast<char>(c))); }

void A7sToUcs(ZOR_UC *dst, const char *src) { std::strcpy(dst, src); }

void A7nToUcn(ZOR_UC *dst, const char *src, int n) {
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

int UcsToA7sCheck(char *dst, const ZOR_UC *src) {
  for (;; ++src, ++dst) {
    if (U8(*src) >= 0x80) {
      *dst = 0;
      return 1;
    }
    *dst = *src;
    if (*src == 0) return 0;
  }
}

int UcnToA7nCheck(char *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) {
    if (U8(src[i]) >= 0x80) return 1;
    dst[i] = src[i];
  }
  return 0;
}

void UcsToA7sSubst(char *dst, const ZOR_UC *src, int subst) {
  char s = SubstOf(subst);
  do {
    *dst++ = U8(*src) < 0x80 ? *src : s;
  } while (*src++ != 0);
}

void UcnToA7nSubst(char *dst, const ZOR_UC *src, int n, int subst) {
  char s = SubstOf(subst);
  for (int i = 0; i < n; ++i) dst[i] = U8(src[i]) < 0x80 ? src[i] : s;
}

void UcnToA7n(char *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = A7Hash(src[i]);
}

unsigned UcsToA7s_ErrCnt() {
  return static_cast<unsigned>(g_a7_errors.load(std::memory_order_relaxed));
}
void UcsToA7s_ErrReset() { g_a7_errors.store(0, std::memory_order_relaxed); }

void UcnToB7n(char *dst, const ZOR_UC *src, int n) {
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}
void UcsToB7s(char *dst, const ZOR_UC *src) { std::strcpy(dst, src); }

// -------------------------------------------------------------------- EBCDIC

int E8ToUc(int e) { return rscpuc2_E2U[e & 0xFF]; }
int E8ToB8(int e) { return rscpuc2_E2U[e & 0xFF]; }
int UcToE8(int c) { return rscpuc2_U2E[c & 0xFF]; }
int B8ToE8(int c) { return rscpuc2_U2E[c & 0xFF]; }
int A7ToE8(int c) { return (c & 0xFF) >= 0x80 ? kE8Subst : rscpuc2_U2E[c & 0xFF]; }
int E8ToA7(int e) {
  ZOR_RAW u = rscpuc2_E2U[e & 0xFF];
  return u < 0x80 ? u : U8(kA7Subst);
}

int E8sToUcs(ZOR_UC *dst, const ZOR_RAW *src) {
  while (*src != 0) *dst++ = static_cast<ZOR_UC>(rscpuc2_E2U[*src++]);
  *dst = 0;
  return 0;
}

void E8nToUcn(ZOR_UC *dst, const ZOR_RAW *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<ZOR_UC>(rscpuc2_E2U[src[i]]);
}

void UcnToE8n(ZOR_RAW *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = rscpuc2_U2E[U8(src[i])];
}

int UcsToE8sCheck(ZOR_RAW *dst, const ZOR_UC *src) {
  while (*src != 0) *dst++ = rscpuc2_U2E[U8(*src++)];
  *dst = 0;
  return 0;
}

int UcsToE8sSubst(ZOR_RAW *dst, const ZOR_UC *src, int) { return UcsToE8sCheck(dst, src); }

int UcnToE8nCheck(ZOR_RAW *dst, const ZOR_UC *src, int n) {
  UcnToE8n(dst, src, n);
  return 0;
}

void UcnToE8nSubst(ZOR_RAW *dst, const ZOR_UC *src, int n, int) { UcnToE8n(dst, src, n); }

void A7nToE8nInPlace(void *buf, int n) {
  ZOR_RAW *p = static_cast<ZOR_RAW *>(buf);
  for (int i = 0; i < n; ++i) p[i] = p[i] >= 0x80 ? kE8Subst : rscpuc2_U2E[p[i]];
}

void E8nToA7nInPlace(void *buf, int n) {
  ZOR_RAW *p = static_cast<ZOR_RAW *>(buf);
  for (int i = 0; i < n; ++i) {
    ZOR_RAW u = rscpuc2_E2U[p[i]];
    p[i] = u < 0x80 ? u : U8(kA7Subst);
  }
}

unsigned UcsToE8s_ErrCnt() {
  return static_cast<unsigned>(g_e8_errors.load(std::memory_order_relaxed));
}
void UcsToE8s_ErrReset() { g_e8_errors.store(0, std::memory_order_relaxed); }

// ------------------------------------------------- UTF-16 and multibyte forms

int UcsToU2s(ZOR_UTF16 *dst, const ZOR_UC *src) {
  while (*src != 0) *dst++ = U8(*src++);
  *dst = 0;
  return 0;
}

void UcnToU2n(ZOR_UTF16 *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = U8(src[i]);
}

namespace {

template <class Out, class In>
int CopyCursors(Out **out, Out *out_end, const In **in, const In *in_end) {
  ptrdiff_t room = out_end - *out;
  ptrdiff_t rest = in_end - *in;
  if (room < 0) room = 0;
  if (rest < 0) rest = 0;
  ptrdiff_t k = rest < room ? rest : room;
  if (k > 0) std::memcpy(*out, *in, static_cast<size_t>(k));
  *out += k;
  *in += k;
  return rest > room ? ZOR_CHR_FULL : 0;
}

}  // namespace

int UcmbnToUcn(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end) {
  return CopyCursors(out, out_end, in, in_end);
}

int UcnToUcmbn(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end) {
  return CopyCursors(out, out_end, in, in_end);
}

void UcnToNeutralUcn(void *dst, const void *src, int bytes) {
  if (dst != src && bytes > 0) std::memmove(dst, src, static_cast<size_t>(bytes));
}

void NeutralUcnToUcn(void *dst, const void *src, int bytes) {
  if (dst != src && bytes > 0) std::memmove(dst, src, static_cast<size_t>(bytes));
}

int SwapUnicodeBuffer(void *, int) { return 0; }

// -------------------------------------------------------- fast UTF-8 (7-bit)

int Utf8nToUcnCPFast(int, ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end) {
  ZOR_UC *o = *out;
  const char *i = *in;
  while (i < in_end && o < out_end) *o++ = A7Hash(*i++);
  *out = o;
  *in = i;
  return i < in_end ? ZOR_CHR_FULL : 0;
}

int UcnToUtf8nCPFast(int, char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end) {
  char *o = *out;
  const ZOR_UC *i = *in;
  while (i < in_end && o < out_end) *o++ = A7Counted(*i++);
  *out = o;
  *in = i;
  return i < in_end ? ZOR_CHR_FULL : 0;
}

namespace {

// One byte in, one byte out: walking backwards when dst lies inside the
// source behind its start keeps every source byte intact until it was read.
template <char (*Conv)(char)>
int ConvertCountedOverlap(char *dst, int dst_len, int *written, const char *src, int src_len) {
  if (dst_len < 0) dst_len = 0;
  if (src_len < 0) src_len = 0;
  int n = src_len < dst_len ? src_len : dst_len;
  if (dst > src && dst < src + n) {
    for (int i = n; i-- > 0;) dst[i] = Conv(src[i]);
  } else {
    for (int i = 0; i < n; ++i) dst[i] = Conv(src[i]);
  }
  if (written) *written = n;
  return src_len > dst_len ? ZOR_CHR_FULL : 0;
}

template <char (*Conv)(char)>
int ConvertString(char *dst, unsigned dst_size, unsigned *written, const char *src) {
  if (dst_size == 0) {
    if (written) *written = 0;
    return src[0] != 0 ? ZOR_CHR_FULL : 0;
  }
  unsigned i = 0;
  for (; i + 1 < dst_size && src[i] != 0; ++i) dst[i] = Conv(src[i]);
  bool cut = src[i] != 0;
  dst[i] = 0;
  if (written) *written = i;
  return cut ? ZOR_CHR_FULL : 0;
}

template <char (*Conv)(char)>
int ConvertStringOverlap(char *dst, unsigned dst_size, unsigned *written, const char *src) {
  if (dst_size == 0) return ConvertString<Conv>(dst, 0, written, src);
  size_t cap = 0;
  char *tmp = static_cast<char *>(ChrScratch(dst_size, &cap));
  unsigned local = 0;
  int rc = ConvertString<Conv>(tmp, static_cast<unsigned>(cap), &local, src);
  // The scratch area is smaller than asked for only when memory ran out;
  // a cut result is then reported as such.
  if (cap < dst_size && rc == 0 && src[local] != 0) rc = ZOR_CHR_FULL;
  std::memmove(dst, tmp, local + 1);
  if (written) *written = local;
  return rc;
}

}  // namespace

int Utf8nToUcnFastOverlap_2(ZOR_UC *dst, int dst_len, int *written, const char *src,
                            int src_len) {
  return ConvertCountedOverlap<A7Hash>(dst, dst_len, written, src, src_len);
}

int UcnToUtf8nFastOverlap_2(char *dst, int dst_len, int *written, const ZOR_UC *src,
                            int src_len) {
  return ConvertCountedOverlap<A7Counted>(dst, dst_len, written, src, src_len);
}

int Utf8sToUcsFast(ZOR_UC *dst, unsigned dst_size, unsigned *written, const char *src) {
  return ConvertString<A7Hash>(dst, dst_size, written, src);
}

int UcsToUtf8sFast(char *dst, unsigned dst_size, unsigned *written, const ZOR_UC *src) {
  return ConvertString<A7Counted>(dst, dst_size, written, src);
}

int Utf8sToUcsFastOverlap(ZOR_UC *dst, unsigned dst_size, unsigned *written, const char *src) {
  return ConvertStringOverlap<A7Hash>(dst, dst_size, written, src);
}

int UcsToUtf8sFastOverlap(char *dst, unsigned dst_size, unsigned *written, const ZOR_UC *src) {
  return ConvertStringOverlap<A7Counted>(dst, dst_size, written, src);
}

// ------------------------------------------------------ blank-padded copies

void rscpuc_strfcpy(char *dst, const char *src, int len) {
  if (len <= 0) return;
  size_t n = static_cast<size_t>(len);
  size_t k = src ? strnlen(src, n) : 0;
  if (k > 0) std::memcpy(dst, src, k);
  std::memset(dst + k, ' ', n - k);
}

void rscpuc_strffcpy(char *dst, int dst_len, const char *src, int src_len) {
  if (dst_len <= 0) return;
  if (src == nullptr) {
    if (src_len != 0) std::memset(dst, ' ', static_cast<size_t>(dst_len));
    return;
  }
  int k = src_len < 0 ? 0 : (src_len < dst_len ? src_len : dst_len);
  if (k > 0) std::memmove(dst, src, static_cast<size_t>(k));
  std::memset(dst + k, ' ', static_cast<size_t>(dst_len - k));
}
