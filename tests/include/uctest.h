// Test helpers for system text (ZOR_UC) that read the same in either width.
// Expectations are written as narrow literals; a system text is compared
// through Narrow, which keeps each character of 8 bits as its byte (ISO
// 8859-1, as the 8-bit build has it) and shows a wider one as "\u{hex}", so
// a wrong wide character never compares equal by accident.
#pragma once

#include <cstdio>
#include <string>

#include "zortypes.h"

using UcString = std::basic_string<ZOR_UC>;

// A system text as narrow bytes (see above); null gives "(null)".
inline std::string Narrow(const ZOR_UC *s, size_t n = std::string::npos) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (size_t i = 0; i < n && s[i] != 0; ++i) {
    unsigned v = static_cast<std::make_unsigned_t<ZOR_UC>>(s[i]);
    if (v <= 0xFF) {
      out += static_cast<char>(v);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u{%x}", v);
      out += hex;
    }
  }
  return out;
}
inline std::string Narrow(const UcString &s) { return Narrow(s.c_str(), s.size()); }

// A narrow text made into system text byte by byte (ISO 8859-1), for texts
// a test builds at run time.
inline UcString Widen(const std::string &s) {
  UcString out;
  for (char c : s) out += static_cast<ZOR_UC>(static_cast<unsigned char>(c));
  return out;
}
