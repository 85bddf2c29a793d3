// UTF-16 forms of the C library's and WinSock's narrow system texts (Windows
// build): the local host name, perror and strerror, and a UTF-16 copy of a
// narrow version text.
#pragma once

#include "i18n/zoru16/u16.h"

// The host name (gethostname, from the ANSI code page) into buf of at most 64
// units, terminated; the result of gethostname (0, or SOCKET_ERROR with buf
// untouched).
int gethostnameU(ZOR_UTF16 *buf);
// text, ": ", the strerrorU16 text of errno and a newline to stderr; the
// result of writing the newline.
int perrorU16(const ZOR_UTF16 *text);
// The C run time's text of err in UTF-16, in a buffer of the calling thread
// (each thread keeps its own; the next call on the same thread overwrites
// it). Null when the run time gives none.
const ZOR_UTF16 *strerrorU16(int err);
// A new UTF-16 copy of a UTF-8 text (the caller frees it), or the constant
// text "ConvertSCCSID_w failed".
ZOR_UTF16 *ConvertSCCSID_w(const char *text);
