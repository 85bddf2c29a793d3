// Types every subsystem shares: the system character, raw bytes and the
// UTF-16 code unit. The POSIX build's system character is an 8-bit char.
#pragma once

#include <cstddef>
#include <cstdint>

typedef char ZOR_UC;           // system character (8-bit in this build)
typedef unsigned char ZOR_RAW; // raw byte of buffers, wire data, code pages
typedef char16_t ZOR_UTF16;    // code unit of the UTF-16 string layer

// Build a system-character literal; the Windows build widens it.
#define cU(s) s
#define cR(s) s

// A printf format that is data (a table's template, a caller's strftime
// format, a format put together from a conversion specification) cannot be
// checked where it is used. The call goes between these two, so that every
// other format stays checked: ZOR_DATA_FORMAT_BEGIN snprintf(...);
// ZOR_DATA_FORMAT_END.
#define ZOR_DATA_FORMAT_BEGIN                                                                      \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat-nonliteral\"")        \
      _Pragma("GCC diagnostic ignored \"-Wformat-security\"")
#define ZOR_DATA_FORMAT_END _Pragma("GCC diagnostic pop")
