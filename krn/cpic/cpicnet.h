// Copies between the net form of the gateway wire (8-bit bytes, UTF-8 by
// intent) and system characters. Every function is safe from any thread.
#pragma once

#include "zortypes.h"

// Result of StCpyNetToUc when the output was cut.
inline constexpr int CPIC_NET_CUT = 32;

// Converts srcLength net bytes into at most capacity characters (capacity -
// 1 and a NUL behind them with terminate). With terminate or stopAtBlank the
// source ends at its first NUL, with stopAtBlank also at its first blank.
// In this build 7-bit bytes are copied and every other byte becomes "#".
// Without terminate a NUL as the last output character is not counted.
// *outLength (when given) receives the characters written without a NUL.
// Returns 0, CPIC_NET_CUT when the output was full first (also for no room
// at all), or another code of the converter.
[[nodiscard]] int StCpyNetToUc(ZOR_UC *dst, int *outLength, int capacity, const char *src,
                               int srcLength, bool terminate, bool stopAtBlank);

// Copies system characters to net bytes unchanged, shortened as above: at
// most capacity bytes, or capacity - 1 and a NUL with terminate (then
// counted in *outLength); in the 16-bit width a character beyond 0xFF has
// no byte and becomes "#", as in the gateway's copies. Returns 0.
[[nodiscard]] int StCpyUcToNet(char *dst, int *outLength, int capacity, const ZOR_UC *src,
                               int srcLength, bool terminate, bool stopAtBlank);

// StCpyNetToUc into the next of ten buffers of the calling thread (valid
// until the thread's tenth call after this one, also after the thread
// ended); "" when memory or the conversion fails.
const ZOR_UC *StConvNetToUc(const char *src, int length, bool terminate, bool stopAtBlank);

// Copies at most length characters of src, stopping before the first blank
// or NUL, and terminates dst, which needs room for length + 1 characters.
void StrCopy(char *dst, const char *src, int length);
