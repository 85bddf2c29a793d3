// Types every subsystem shares: the system character, raw bytes and the
// UTF-16 code unit. The POSIX build's system character is an 8-bit char;
// a build with ZOR_UC_WIDTH 16 (the Windows build's width, also built on
// Linux to keep the code base width-clean) makes it a UTF-16 unit.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef ZOR_UC_WIDTH
#define ZOR_UC_WIDTH 8
#endif

typedef unsigned char ZOR_RAW;  // raw byte of buffers, wire data, code pages
typedef char16_t ZOR_UTF16;     // code unit of the UTF-16 string layer

#define ZOR_WIDEN_(s) u##s
#if ZOR_UC_WIDTH == 16
typedef char16_t ZOR_UC;  // system character: a UTF-16 unit
// A system-character literal: cU("text") or cU('c'). A narrow literal where
// a ZOR_UC text is expected does not compile in this width.
#define cU(s) ZOR_WIDEN_(s)
// Formats of system text go through the UTF-16 formatting engine, which the
// compiler cannot check.
#define ZOR_UC_PRINTF(fmt, first)
#elif ZOR_UC_WIDTH == 8
typedef char ZOR_UC;  // system character: an 8-bit char
#define cU(s) s
#define ZOR_UC_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#error "ZOR_UC_WIDTH is 8 or 16"
#endif
// A literal of raw 8-bit characters, in every width.
#define cR(s) s

// A printf format that is data (a table's template, a caller's strftime
// format, a format put together from a conversion specification) cannot be
// checked where it is used. The call goes between these two, so that every
// other format stays checked: ZOR_DATA_FORMAT_BEGIN snprintf(...);
// ZOR_DATA_FORMAT_END.
#define ZOR_DATA_FORMAT_BEGIN                                                              \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat-nonliteral\"") \
      _Pragma("GCC diagnostic ignored \"-Wformat-security\"")
#define ZOR_DATA_FORMAT_END _Pragma("GCC diagnostic pop")
