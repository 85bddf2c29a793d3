// Inside the storage module: what the converters, the store and the file
// share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/dptrc/dptrc.h"

#include "krn/adtl/adtl.h"

// The name of a request code ("STRG_TYPE_..."), or null for a code that has
// none.
const char *AdtlCodeName(unsigned char code);

// Big-endian 32-bit numbers in records.
inline int AdtlGetBE(const unsigned char *p) {
  return static_cast<int>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                          uint32_t{p[3]});
}
inline void AdtlPutBE(unsigned char *p, int value) {
  const auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// A logon-group record's eyecatcher at the start of a short-text value.
inline constexpr char kAdtlLgEye[] = "LG_EYECAT";

// A logon-group record in the internal form of a short-text value, in bytes
// from the value's start: the eyecatcher as 9 characters, then the version,
// the 8 bytes of entry offsets 30 to 37, the port, the release as 4
// characters (on a character boundary) and the 16 bytes of entry offsets 44
// to 59. Where the system character is 8 bits wide these are the external
// entry's offsets less 20.
inline constexpr size_t kAdtlGrpVersion = 9 * sizeof(ZOR_UC);
inline constexpr size_t kAdtlGrpBytes = kAdtlGrpVersion + 1;
inline constexpr size_t kAdtlGrpPort = kAdtlGrpBytes + 8;
inline constexpr size_t kAdtlGrpRelease =
    (kAdtlGrpPort + 2 + sizeof(ZOR_UC) - 1) / sizeof(ZOR_UC) * sizeof(ZOR_UC);
inline constexpr size_t kAdtlGrpTail = kAdtlGrpRelease + 4 * sizeof(ZOR_UC);
static_assert(kAdtlGrpTail + 16 <= sizeof(ZOR_UC) * ADTL_TEXT_LEN);

// The store's and the file's trace lines, written from trace level 2.
void AdtlTrc(const char *fmt, ...) DPTRC_PRINTF_A7(1, 2);

// Up to n characters of system text, ending at a NUL, narrowed into buf
// (N > n) for 7-bit trace formats.
template <size_t N>
const char *AdtlA7(const ZOR_UC *s, size_t n, char (&buf)[N]) {
  size_t i = 0;
  for (; i < n && i + 1 < N && s[i] != 0; ++i) buf[i] = static_cast<char>(s[i]);
  buf[i] = 0;
  return buf;
}
