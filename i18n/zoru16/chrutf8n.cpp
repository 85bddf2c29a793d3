// The multibyte and fast UTF-8 forms of the 8-bit width: multibyte text is
// the system text itself, and UTF-8 is taken as 7-bit text (every other byte
// becomes "#"; the other way each character goes through UcToA7).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "i18n/zoru16/chrint.h"
#include "i18n/zoru16/chrprim.h"

static_assert(ZOR_UC_WIDTH == 8, "the 16-bit width takes chrutf8w.cpp");

namespace {

inline char A7Hash(char c) { return static_cast<unsigned char>(c) < 0x80 ? c : '#'; }
inline char A7Counted(char c) { return static_cast<char>(UcToA7(c)); }

}  // namespace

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
  while (i < in_end && o < out_end) *o++ = static_cast<char>(UcToA7(*i++));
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
  // Areas apart need no scratch buffer, whose size would be the caller's
  // and stop the process when it cannot be had.
  const auto d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  if (dst_size == 0 || d + dst_size <= s || s + std::strlen(src) + 1 <= d)
    return ConvertString<Conv>(dst, dst_size, written, src);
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

int Utf8nToUcnFastOverlap_2(ZOR_UC *dst, int dst_len, int *written, const char *src, int src_len) {
  return ConvertCountedOverlap<A7Hash>(dst, dst_len, written, src, src_len);
}

int UcnToUtf8nFastOverlap_2(char *dst, int dst_len, int *written, const ZOR_UC *src, int src_len) {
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
