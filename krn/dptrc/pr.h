// Dumps: byte buffers written into a trace as hexadecimal lines of 16 bytes
// with address, offset and a character column, and dumps of gateway
// messages whose passwords are masked.
//
// Every dump hides the anonymous ids that follow "SID:ANON:" (or its URL
// form "SID%3aANON%3a") up to and including "-ATT" or "-NEW": those bytes
// show as "xx" and '.'. A dump never writes into the caller's buffer.
//
// Thread safety: a dump holds the trace lock from its first to its last
// line, so its lines are never interleaved with other trace output and the
// process-wide hiding state belongs to one dump at a time. The dumps do not
// test a trace level: callers test theirs first, as for every trace line.
#pragma once

#include <cstdio>

#include "zortypes.h"

// Conversion of the character column.
enum PrConversion : int {
  PR_CONV_NONE = 0,       // PrEcho: the bytes as they are
  PR_CONV_TO_ASCII = 1,   // PrToAscii: EBCDIC data shown readable
  PR_CONV_TO_EBCDIC = 2,  // PrToEbcdic
};

// One byte of the character column (the byte is taken modulo 256).
typedef int (*PR_CONV_FUNC)(int byte);

// EBCDIC (code page 273) to ISO 8859-1, except: controls 0x00-0x3F and 0xFF,
// and 0x9D and 0xCA, give a blank, 0x05 a tab, 0x25 a line feed; 0x8E gives
// 0xDE, 0xAE 0xFE and 0xBC 0xAF.
int PrToAscii(int byte);
// The inverse of PrToAscii; bytes without a counterpart (the controls other
// than the tab, 0x7F-0x9F, 0xAD, 0xB8) give the EBCDIC blank 0x40.
int PrToEbcdic(int byte);
// The byte itself.
int PrEcho(int byte);

// Hiding of anonymous ids: on (1) at load. Guarded by the trace lock.
extern unsigned char dpTrcHidingActive;
extern const char dpHidePat1Pre[9];   // "SID:ANON:"
extern const char dpHidePat2Pre[13];  // "SID%3aANON%3a"
extern const char dpHidePat1Post[4];  // "-ATT"
extern const char dpHidePat2Post[4];  // "-NEW"
// Sets dpTrcHidingActive from the low byte of flag.
void CTrcSetHiding(int flag);

// Dumps length bytes of buffer to a trace handle: with print flag set a
// title line "Adresse   Offset  <title>", a line of 72 dashes, the lines and
// another line of dashes. The first raw_prefix bytes show without
// conversion in the character column. Nothing for a null buffer, a length
// of 0 or less or an unknown conversion.
void DpPrintBin(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion,
                int print_flag, int raw_prefix);
// DpPrintBin with print flag 1 and no raw prefix.
void PrBinAll(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion);

// Dumps a gateway message with its passwords masked in the dump (never in
// the buffer). With with_header the buffer begins with the 80-byte gateway
// header, which shows unconverted; the masked places by request code:
// 17 header bytes 48-55; 201 data bytes 80-87; 202 bytes 228-235 of the
// 340-byte parameter block (see the source for where that block lies); data
// that begins with EBCDIC "CONN" bytes 27-34 of the data.
void PrAppc2(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion,
             int print_flag, int with_header);
// PrAppc2 with print flag 1 and header flag 1.
void PrAppcAll(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion);
// PrAppc2 with print flag 1 and header flag 0 (header and data dumped apart).
void PrAppc2All(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion);
// Dumps a gateway message of length bytes as it crossed the connection, in
// two dumps: its header (header_length bytes, unconverted) under
// header_title and, when shown > 0, the first shown bytes of the data
// behind it under data_title (offsets counted from the first data byte).
// The passwords that PrAppc2 masks in a whole message show masked in both.
void PrAppcParts(FILE *hdl, const ZOR_UC *header_title, const ZOR_UC *data_title,
                 const void *message, int length, int header_length, int shown, int conversion);

// Formats the dump line of the 16 bytes at data + offset into line (at
// least 320 characters): "%p  " address, "%6.6d  " shown offset, the hex
// positions, "|" characters "|" and a newline. data/data_length are the
// whole buffer (markers may reach into the next line); lines and last_pos
// describe the dump (number of lines, (length-1) % 16). first_line
// switches the hiding state off first. Uses the process-wide hiding state:
// call under the trace lock. Returns 0.
int ThDispLine(ZOR_UC *line, const void *address, int offset, int line_index, int shown_offset,
               const ZOR_RAW *data, int data_length, int lines, int last_pos, PR_CONV_FUNC conv,
               int raw_prefix, int first_line);

// The pointer as "%p" in an area of the calling thread that its next call
// overwrites (readable after the thread ended until a later thread's call);
// "?" when no room for it can be had.
const ZOR_UC *PrPtrToStr(const void *pointer);
