// One-character fallbacks between Unicode, 7-bit ASCII and EBCDIC that need
// no conversion cache, and UTF-7 (RFC 2152: modified base64 in shift
// sequences opened by "+" and closed by "-" or any byte outside the base64
// alphabet).
//
// The UTF-7 functions follow the converter cursor convention: both cursors
// advance to where the call stopped, also when it fails. They return 0,
// RSCPEINVAL (16) or RSCPETOOLONG (32, "dest buffer overflow": the
// destination had no room for the next unit); errors are recorded with
// rscpe__error. The calls keep no state between them: a call that cannot fit
// the next whole unit takes nothing of it, leaves the cursors at its start
// and returns 32, so that a second call from the cursors, with room for the
// unit, goes on to the text of one call. For the encoders a unit is a
// character's bytes with those that close an open shift sequence after it
// (a surrogate pair goes whole): before the unit that does not fit they
// close the open sequence, and the next call opens a new one. For the
// decoders a shift sequence is one unit: they stand at the "+" of a sequence
// whose characters did not fit whole. A decoder that met an error of the
// text before such a stop keeps it as the first entry of the record that
// the stop leaves.
#pragma once

#include <atomic>
#include <cstdint>

// Characters the 7-bit fallbacks replaced by "#", process-wide.
extern std::atomic<uint64_t> h_ToA7_err_cnt;

int U2ToA7(uint16_t c);   // c below 0x80, else "#" (counted)
int Utf8ToA7(uint8_t b);  // b below 0x80, else "#" (counted)
int E8ToU2(uint8_t b);    // EBCDIC byte → character
int U2ToE8(uint16_t c);   // character up to 0xFF → EBCDIC byte; 0x7B ("#") above

// Encoders. optional != 0 writes RFC 2152's set O directly; verbose != 0
// closes every shift sequence with "-" (otherwise only where the next byte
// would read as base64 or "-"). U2nToUtf7n takes every 16-bit unit,
// surrogates too, as a character; U4nToUtf7n refuses a value above 0xFFFC
// with 16 ("Cannot convert 32 Bit to UTF-7"), closing an open sequence and
// leaving the source cursor behind that value.
int U2nToUtf7n(const uint16_t **src, const uint16_t *srcEnd, char **dst, char *dstEnd, int optional,
               int verbose);
int U4nToUtf7n(const int32_t **src, const int32_t *srcEnd, char **dst, char *dstEnd, int optional,
               int verbose);

// Decoders. Errors of the text ("UTF-7 source: non-ASCII character", "no
// 16-B character after '+'", "UTF-7 source: non-zero pad bits") are recorded
// and decoding goes on to the end of the input, returning 16; a full
// destination returns 32 at once. Utf7aToU4a writes each 16-bit result as a
// 32-bit value (surrogates unpaired).
int Utf7nToU2n(const char **src, const char *srcEnd, uint16_t **dst, uint16_t *dstEnd);
int Utf7aToU4a(const char **src, const char *srcEnd, int32_t **dst, int32_t *dstEnd);
