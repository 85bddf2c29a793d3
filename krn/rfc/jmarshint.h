// Internals of the Java marshalling module: the conversion between Java's
// modified UTF-8 and the system character set.
//
// With 8-bit system characters the system character set is the user's code
// page (the process code page) and both directions run through the
// code-page converter's UTF-8 conversion; with 16-bit ones it is UTF-16 and
// a small conversion of this module's own does the work.
#pragma once

#include "krn/rfc/jmarsh.h"
#include "zortypes.h"

// Converts the NUL-terminated (modified or standard) UTF-8 text `utf8` into
// `dst`, at most capacity - 1 characters, and always terminates dst when
// capacity >= 1. A character outside the code page becomes one '#' (Java's
// pair of encoded surrogates counts as one character), the encoded NUL
// (0xC0 0x80) too, so that it never cuts the text; a malformed byte becomes
// one '#'. In the 16-bit width a character beyond U+FFFF (Java's pair of
// encoded surrogates, or a 4-byte sequence) becomes a surrogate pair, never
// split at the end of dst, and a lone encoded surrogate stays that unit.
// *length (when not null) receives the characters written. Returns
// JMARSH_OK; JMARSH_TOOLONG when the text did not fit (the converted
// beginning stays); JMARSH_CONV_INVAL when capacity < 1 (nothing written);
// another converter code when the converter could not be set up (an empty
// text then). Never reads past the terminating NUL of utf8.
int JmIUtf8sToUcs(ZOR_UC *dst, int capacity, int *length, const char *utf8);

// Converts the NUL-terminated system text into UTF-8 (which is also valid
// modified UTF-8, since it holds no NUL; in the 16-bit width each surrogate
// unit is encoded by itself, as modified UTF-8 writes them) in a buffer of `size` bytes, at
// most size - 1 bytes and a NUL; a character is never split. *length (when
// not null) receives the bytes written. Returns JMARSH_OK; JMARSH_TOOLONG
// when the text did not fit; JMARSH_CONV_INVAL when size is 0.
int JmIUcsToUtf8s(char *utf8, unsigned size, unsigned *length, const ZOR_UC *text);
