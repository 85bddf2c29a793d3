// Internal helpers of the C-library wrappers with UTF-16 arguments, shared
// by their files and the tests.
#pragma once

#include <cstddef>

#include "zortypes.h"
#include "i18n/zoru16/nlsui_clib.h"

struct hostent;

// Source name under which the wrappers report.
#define NLSUI_CLIB_FILE "nlsui1_mt"

// Converts the UTF-16 argument src into dst of size bytes. False when it
// does not fit whole: reported as an array too short (sizeName, function,
// arrayName) and errno ENAMETOOLONG; dst then holds an empty string.
bool nlsuiIArgToUtf8(char *dst, size_t size, const ZOR_UTF16 *src, int line, const char *function,
                     const char *arrayName, const char *sizeName);

// Converts the UTF-8 result src into dst of size units. False (reported)
// when it is not valid UTF-8 or does not fit with its terminator.
bool nlsuiIResToU16(ZOR_UTF16 *dst, size_t size, const char *src, int line, const char *function,
                    const char *arrayName, const char *sizeName);

// Fills the static host record from a C library entry (null: null).
hostentU16 *nlsuiIHostentToU16(const struct hostent *h);
