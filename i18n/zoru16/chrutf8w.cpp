// The multibyte and fast UTF-8 forms of the 16-bit width: system text is
// UTF-16, and both multibyte text and UTF-8 are UTF-8. A byte that begins
// no well-formed sequence becomes one "#"; an unpaired surrogate becomes "#"
// on the way out (counted like UcToA7's replacements). A character is
// written whole or not at all, so a full output never splits a sequence or
// a surrogate pair.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "i18n/zoru16/chrint.h"
#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/chrutf8.h"

static_assert(ZOR_UC_WIDTH == 16, "the 8-bit width takes chrutf8n.cpp");

namespace {

int Decode(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end) {
  ZOR_UC *o = *out;
  const unsigned char *i = reinterpret_cast<const unsigned char *>(*in);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(in_end);
  int rc = 0;
  while (i < end) {
    char32_t cp = 0;
    size_t len = Utf8DecodeOne(i, static_cast<size_t>(end - i), &cp);
    size_t units = cp >= 0x10000 ? 2 : 1;
    if (len == 0) len = 1, cp = '#', units = 1;
    if (out_end - o < static_cast<ptrdiff_t>(units)) {
      rc = ZOR_CHR_FULL;
      break;
    }
    if (units == 2) {
      *o++ = static_cast<ZOR_UC>(0xD7C0 + (cp >> 10));
      *o++ = static_cast<ZOR_UC>(0xDC00 | (cp & 0x3FF));
    } else {
      *o++ = static_cast<ZOR_UC>(cp);
    }
    i += len;
  }
  *out = o;
  *in = reinterpret_cast<const char *>(i);
  return rc;
}

int Encode(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end) {
  char *o = *out;
  const ZOR_UC *i = *in;
  int rc = 0;
  while (i < in_end) {
    char32_t cp = static_cast<char16_t>(*i);
    size_t units = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && in_end - i >= 2 && i[1] >= 0xDC00 && i[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(i[1]) - 0xDC00);
      units = 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = static_cast<unsigned char>(UcToA7(static_cast<int>(cp)));
    }
    unsigned char b[4];
    size_t len;
    if (cp < 0x80) {
      b[0] = static_cast<unsigned char>(cp), len = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6)), len = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12)), len = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18)), len = 4;
    }
    for (size_t k = 1; k < len; ++k)
      b[k] = static_cast<unsigned char>(0x80 | ((cp >> (6 * (len - 1 - k))) & 0x3F));
    if (out_end - o < static_cast<ptrdiff_t>(len)) {
      rc = ZOR_CHR_FULL;
      break;
    }
    std::memcpy(o, b, len);
    o += len;
    i += units;
  }
  *out = o;
  *in = i;
  return rc;
}

// The counted and string forms over Decode/Encode. Out and In are the two
// sides; the string forms keep one unit of room for the terminator.
template <class Out, class In, int (*Conv)(Out **, Out *, const In **, const In *)>
int Counted(Out *dst, int dst_len, int *written, const In *src, int src_len) {
  Out *o = dst;
  const In *i = src;
  int rc = Conv(&o, dst + (dst_len > 0 ? dst_len : 0), &i, src + (src_len > 0 ? src_len : 0));
  if (written) *written = static_cast<int>(o - dst);
  return rc;
}

template <class Out, class In, int (*Conv)(Out **, Out *, const In **, const In *)>
int String(Out *dst, unsigned dst_size, unsigned *written, const In *src) {
  size_t len = std::char_traits<In>::length(src);
  if (dst_size == 0) {
    if (written) *written = 0;
    return len != 0 ? ZOR_CHR_FULL : 0;
  }
  Out *o = dst;
  const In *i = src;
  int rc = Conv(&o, dst + dst_size - 1, &i, src + len);
  *o = 0;
  if (written) *written = static_cast<unsigned>(o - dst);
  return rc;
}

// Whether two areas share no byte.
bool Apart(const void *a, size_t a_bytes, const void *b, size_t b_bytes) {
  const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa + a_bytes <= pb || pb + b_bytes <= pa;
}

// Through a scratch buffer only when dst and src overlap. Areas apart are
// converted in place: their size is the caller's (a Java string's length
// through the marshalling), and a scratch buffer of that size that cannot
// be had stops the process.
template <class Out, class In, int (*Conv)(Out **, Out *, const In **, const In *)>
int CountedOverlap(Out *dst, int dst_len, int *written, const In *src, int src_len) {
  if (dst_len <= 0 || Apart(dst, sizeof(Out) * static_cast<size_t>(dst_len), src,
                            sizeof(In) * static_cast<size_t>(src_len > 0 ? src_len : 0)))
    return Counted<Out, In, Conv>(dst, dst_len, written, src, src_len);
  size_t cap = 0;
  Out *tmp = static_cast<Out *>(ChrScratch(sizeof(Out) * static_cast<size_t>(dst_len), &cap));
  int local = 0;
  int rc = Counted<Out, In, Conv>(tmp, static_cast<int>(cap / sizeof(Out)), &local, src, src_len);
  std::memmove(dst, tmp, sizeof(Out) * static_cast<size_t>(local));
  if (written) *written = local;
  return rc;
}

template <class Out, class In, int (*Conv)(Out **, Out *, const In **, const In *)>
int StringOverlap(Out *dst, unsigned dst_size, unsigned *written, const In *src) {
  if (dst_size == 0 ||
      Apart(dst, sizeof(Out) * dst_size, src, sizeof(In) * (std::char_traits<In>::length(src) + 1)))
    return String<Out, In, Conv>(dst, dst_size, written, src);
  size_t cap = 0;
  Out *tmp = static_cast<Out *>(ChrScratch(sizeof(Out) * dst_size, &cap));
  unsigned local = 0;
  int rc = String<Out, In, Conv>(tmp, static_cast<unsigned>(cap / sizeof(Out)), &local, src);
  std::memmove(dst, tmp, sizeof(Out) * (local + 1));
  if (written) *written = local;
  return rc;
}

}  // namespace

int UcmbnToUcn(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end) {
  return Decode(out, out_end, in, in_end);
}

int UcnToUcmbn(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end) {
  return Encode(out, out_end, in, in_end);
}

int Utf8nToUcnCPFast(int, ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end) {
  return Decode(out, out_end, in, in_end);
}

int UcnToUtf8nCPFast(int, char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end) {
  return Encode(out, out_end, in, in_end);
}

int Utf8nToUcnFastOverlap_2(ZOR_UC *dst, int dst_len, int *written, const char *src, int src_len) {
  return CountedOverlap<ZOR_UC, char, Decode>(dst, dst_len, written, src, src_len);
}

int UcnToUtf8nFastOverlap_2(char *dst, int dst_len, int *written, const ZOR_UC *src, int src_len) {
  return CountedOverlap<char, ZOR_UC, Encode>(dst, dst_len, written, src, src_len);
}

int Utf8sToUcsFast(ZOR_UC *dst, unsigned dst_size, unsigned *written, const char *src) {
  return String<ZOR_UC, char, Decode>(dst, dst_size, written, src);
}

int UcsToUtf8sFast(char *dst, unsigned dst_size, unsigned *written, const ZOR_UC *src) {
  return String<char, ZOR_UC, Encode>(dst, dst_size, written, src);
}

int Utf8sToUcsFastOverlap(ZOR_UC *dst, unsigned dst_size, unsigned *written, const char *src) {
  return StringOverlap<ZOR_UC, char, Decode>(dst, dst_size, written, src);
}

int UcsToUtf8sFastOverlap(char *dst, unsigned dst_size, unsigned *written, const ZOR_UC *src) {
  return StringOverlap<char, ZOR_UC, Encode>(dst, dst_size, written, src);
}
