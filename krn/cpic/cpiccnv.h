// The ASCII/EBCDIC translation tables of the CPI-C layer for partners that
// work in EBCDIC, their loading from the file named by CONVERT and their
// patching, and the conversions between EBCDIC bytes and system characters.
//
// The two process-wide tables start as the built-in defaults (German EBCDIC
// for the printable characters of ISO 8859-1). The first translation loads
// the CONVERT file once, unless a load or a patch came first. One lock
// guards the tables and that flag: loading, patching and translating may run
// from any thread at any time, and a translation sees either the old or the
// new tables, never a mixture.
//
// Functions with an rc argument set it (when not null) to their result:
// CM_OK, or CM_PRODUCT_SPECIFIC_ERROR with error information of component
// "CPIC" (ZorRc C_NO_CONV_TABLE, C_ILL_CONV_TABLE or C_ILL_MOD_VALUES).
#pragma once

#include "zortypes.h"

// Size of each table, and of the text of a table file: two hex digits a
// byte, the ASCII-to-EBCDIC table before the EBCDIC-to-ASCII table.
inline constexpr int CPIC_CONV_TAB_SIZE = 256;
inline constexpr int CPIC_CONV_FILE_DIGITS = 4 * CPIC_CONV_TAB_SIZE;
// The longest line of a table file that counts as one line; a longer one is
// read as several.
inline constexpr int CPIC_CONV_LINE_MAX = 100;

// Direction of ZOR_CMMODCONVTAB and CpicGetConvTab.
inline constexpr int CPIC_CONV_ASCII_TO_EBCDIC = 1;
inline constexpr int CPIC_CONV_EBCDIC_TO_ASCII = 2;

// Stores the bytes of `length` hex digits (upper or lower case) into the
// tables from index on: 0..255 address the ASCII-to-EBCDIC table, 256..511
// the EBCDIC-to-ASCII table. fileName only fills the error text. At the
// first character that is not a hex digit: C_ILL_CONV_TABLE with "illegal
// char with code %2X at offset %d", tables unchanged. An odd length or a
// range beyond the tables: C_ILL_MOD_VALUES "wrong length %d", unchanged.
// Returns CM_OK or CM_PRODUCT_SPECIFIC_ERROR.
int TranslConvTab(int index, int length, const ZOR_UC *hex, const ZOR_UC *fileName, int *rc);

// Loads both tables from a table file (null path: the value of CONVERT).
// Each line contributes its text up to the first "*", blank or line end;
// reading stops at the end of the file or once 1024 digits are there. No
// CONVERT: a trace line, CM_PRODUCT_SPECIFIC_ERROR. The file cannot be
// opened: C_NO_CONV_TABLE (failed "fopen"). Not exactly 1024 digits:
// C_ILL_CONV_TABLE with "wrong size: %d". Illegal digits as TranslConvTab.
// A failed load leaves the tables as they were; a successful one means the
// CONVERT file is not loaded again by the first translation.
int ZOR_CMLOADCONVTAB(const ZOR_UC *path, int *rc);

// Patches one table (CPIC_CONV_ASCII_TO_EBCDIC; any other direction the
// EBCDIC-to-ASCII table) from index on with the bytes of the hex text. An
// empty or null text changes nothing (CM_OK). index outside 0..255:
// C_ILL_MOD_VALUES with "wrong index: %2X"; an odd number of digits or more
// than fit behind index: "wrong length %d"; illegal digits as TranslConvTab.
// A successful patch means the CONVERT file is never loaded.
int ZOR_CMMODCONVTAB(int direction, int index, const ZOR_UC *hex, int *rc);

// Translate *length bytes in place, EBCDIC to ASCII (STCNVI) or ASCII to
// EBCDIC (STCNVO); the first translation loads the CONVERT file (a failure
// keeps the defaults). Null arguments or a length below 1 translate nothing.
// Return 0, rc CM_OK.
int STCNVI(ZOR_RAW *buffer, int *length, int *rc);
int STCNVO(ZOR_RAW *buffer, int *length, int *rc);

// *length EBCDIC bytes into as many system characters (the character
// primitives' EBCDIC table, not the tables above), and the reverse with "#"
// for a character without an EBCDIC form; *outLength = *length. Null
// arguments or a length below 1 convert nothing (*outLength 0 when given).
// Return 0, rc CM_OK.
int ZOR_CMCNVI_UC(const ZOR_RAW *data, int *length, ZOR_UC *out, int *outLength, int *rc);
int ZOR_CMCNVO_UC(const ZOR_UC *data, int *length, ZOR_RAW *out, int *outLength, int *rc);

// Copies one table as it is now into out (256 bytes).
void CpicGetConvTab(int direction, ZOR_RAW *out);
// Puts the built-in tables back and arms the load of the CONVERT file by
// the first translation again, as at process start.
void CpicResetConvTab();
