// Case functions on UTF-16 strings (see u16.h): simple one-to-one mappings
// of single units, so a string keeps its length.
#include "i18n/zoru16/u16.h"

namespace {

// Maps strings to lower or upper case, in place or while copying, and compares them without regard
// to case, by passing Lower or Upper as a template argument to one shared loop; the forms without
// a length use SIZE_MAX as their bound.
inline ZOR_UTF16 Lower(ZOR_UTF16 u) { return static_cast<ZOR_UTF16>(tolowerU16(u)); }
inline ZOR_UTF16 Upper(ZOR_UTF16 u) { return static_cast<ZOR_UTF16>(toupperU16(u)); }

template <ZOR_UTF16 (*Map)(ZOR_UTF16)>
ZOR_UTF16 *InPlace(ZOR_UTF16 *s, size_t n) {
  // The bound is tested before s[i] is read, so a buffer of exactly n units needs no terminator.
  for (size_t i = 0; i < n && s[i]; ++i) s[i] = Map(s[i]);
  return s;
}

template <ZOR_UTF16 (*Map)(ZOR_UTF16)>
ZOR_UTF16 *Copy(ZOR_UTF16 *dst, const ZOR_UTF16 *src) {
  size_t i = 0;
  for (; src[i]; ++i) dst[i] = Map(src[i]);
  dst[i] = 0;
  return dst;
}

}  // namespace

ZOR_UTF16 *strtolowerU16(ZOR_UTF16 *s) { return InPlace<Lower>(s, SIZE_MAX); }
ZOR_UTF16 *strtoupperU16(ZOR_UTF16 *s) { return InPlace<Upper>(s, SIZE_MAX); }
ZOR_UTF16 *strntolowerU16(ZOR_UTF16 *s, size_t n) { return InPlace<Lower>(s, n); }
ZOR_UTF16 *strntoupperU16(ZOR_UTF16 *s, size_t n) { return InPlace<Upper>(s, n); }
ZOR_UTF16 *strcpytolowerU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src) { return Copy<Lower>(dst, src); }
ZOR_UTF16 *strcpytoupperU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src) { return Copy<Upper>(dst, src); }

int strncasecmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b, size_t n) {
  if (a == b) return 0;
  for (size_t i = 0; i < n; ++i) {
    int la = Lower(a[i]), lb = Lower(b[i]);
    // The result is the difference of the lowered units: "Ab" against "aC" gives 0x62 - 0x63 = -1.
    if (la != lb || a[i] == 0) return la - lb;
  }
  return 0;
}

int strcasecmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b) { return strncasecmpU16(a, b, SIZE_MAX); }
