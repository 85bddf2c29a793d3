// Output of the entry points of this folder. The standard streams are read
// by people and log collectors: with 16-bit characters their text goes out
// as the platform's text (UTF-8). Any other stream is a trace file and holds
// system characters as the trace writer writes them (fprintfUc: units in the
// 16-bit width). In the 8-bit width both are the bytes as they stand.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zoruc.h"

// vfprintf's and fprintf's results: characters written, or -1.
ZOR_UC_PRINTF(2, 0) int RtVPrint(FILE *file, const ZOR_UC *format, va_list args);
ZOR_UC_PRINTF(2, 3) int RtPrint(FILE *file, const ZOR_UC *format, ...);
// fputs's result.
int RtPuts(const ZOR_UC *text, FILE *file);
// putc's result: the character (one system character) or EOF.
int RtPutc(int c, FILE *file);

// Platform (rtpux.cpp, rtpnt.cpp): the machine's node name and the
// system's name as system text, each cut to size - 1 characters and
// terminated (empty when the system does not tell).
void RtPSystemNames(ZOR_UC *node, size_t nodeSize, ZOR_UC *system, size_t systemSize);
