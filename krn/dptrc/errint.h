// Internal helpers shared by the files of the error-information module.
// Not for use outside krn/dptrc/err*.cpp.
#pragma once

#include <cstdarg>
#include <string_view>

#include "krn/dptrc/err.h"
#include "krn/thr/thr.h"

// The thread key under which every thread keeps its record (ErrFree is the
// destructor); -1 until the first Err call creates it.
extern THR_KEY zor_err_glob_key;

// The calling thread's record, created on first use. With `areas` the
// information and text areas are allocated too. Null when the thread key or
// memory is missing.
ERR_INFO *ErrIRecord(bool areas);

// Start and length of field `no` inside the record's information area, or
// false when the area holds fewer fields than that within its length.
bool ErrIField(const ERR_INFO *rec, int no, unsigned *start, unsigned *len);

// Counts the NUL-terminated fields in an area of `len` characters.
int ErrICountFields(const ZOR_UC *area, unsigned len);

// True when `area` of `len` characters begins with "*ERR*" and ends with
// "*ERR*" and a NUL.
bool ErrIEyecatchersOk(const ZOR_UC *area, unsigned len);

// The argument-list format of a printf format: its conversions joined by
// ";;;;" (see ErrSet). Written into out (size characters, terminated).
void ErrIArgFormat(const ZOR_UC *format, ZOR_UC *out, unsigned size);

// Splits an optional message key of `keyLen` characters off a format.
// Returns the format proper; `key` receives the key (terminated, up to
// ERR_MSG_KEY_MAX characters) or the empty string.
const ZOR_UC *ErrIMsgKey(const ZOR_UC *format, int keyLen, ZOR_UC *key);

// The "***LOG Q0I" line and system-log record of ErrSetSys with a log flag.
void ErrILogLine(const ZOR_UC *detail, const ZOR_UC *syscall, int errno_value, const ZOR_UC *module,
                 int line);

// The process-wide text-lookup hook (ErrGetTxt unless replaced).
ERR_GET_TXT_FUNC ErrIGetTxtHook();

// Text of errno for field 13 (platform layer).
void ErrPStrerror(int errno_value, ZOR_UC *buffer, int size);

// Local time text in the 24-character C-library form, without newline.
void ErrITimeText(ZOR_UC *buffer, int size);
