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
