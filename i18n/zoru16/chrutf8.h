// The strict UTF-8 decoder of both widths, for every reader of UTF-8 bytes
// that must refuse what is not UTF-8 rather than replace it.
#pragma once

#include <cstddef>

// The length of the well-formed sequence at p (at most avail bytes, avail
// >= 1) with its code point in *cp, or 0 when the bytes begin none: an
// overlong form, a surrogate, a value above U+10FFFF, a missing or stray
// continuation byte, or a sequence cut by avail.
size_t Utf8DecodeOne(const unsigned char *p, size_t avail, char32_t *cp);
