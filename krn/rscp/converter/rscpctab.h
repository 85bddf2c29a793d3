// Flat conversion tables of an activated converter object, for callers that
// convert simple code pages themselves (the Java side converts its UTF-16
// chars with them instead of calling across for every string).
//
// Each function reads the tables the object uses in the conversion cache and
// writes them into the caller's buffers:
// - rscpCGetUnicode2SingleByteTab: an object from UTF-16 (method
//   nu16le_get_tab or nu16be_get_tab) to a single-byte page; tab[u] (65536
//   bytes) is the byte of Unicode value u or the substitute byte; *length
//   becomes one more than the highest u with a real mapping (untouched when
//   nothing maps).
// - rscpCGetSingleByte2UnicodeTab: an object from a single-byte page to
//   UTF-16 (method tab, or A7_to_U6/A7_to_U6sw for 7-bit ASCII); tab holds
//   256 x 2 bytes, the UTF-16 unit of each byte in the output page's order.
// - rscpCGetUnicode2DoubleByteTab: from UTF-16 to a double-byte page; first
//   (65536 units) the code of each BMP value (one byte, or first x 256 +
//   second), at a high surrogate the number of its second-level block;
//   second (up to 1024 blocks of 1024 units) the codes of the supplementary
//   characters by low surrogate; *blocks one more than the last block with a
//   real mapping (untouched when none). Runs of 1024 values that map nothing
//   share one block, which may lie at or beyond *blocks.
// - rscpCGetDoubleByte2UnicodeTab: from a double-byte page to UTF-16
//   (method tab); lead_length[b] 1 or 2; lead_value (256 x 2 bytes) the
//   UTF-16 unit of a single byte in output order, or for a lead byte its
//   row x 256; values (256 per row) each pair's unit read low byte first, a
//   supplementary character as high x 65536 + low surrogate, 0xFFFF for a
//   broken pair; *rows the number of lead bytes; broken (256 x 2 bytes) the
//   unit a lead byte converts to alone when its row has broken pairs.
//
// The caller gives every buffer at its full size. Results: 0; 16 for an
// object whose method or modes have no such table (control codes "t=try",
// own characters "i=ignore", drop "m=like_miss" are required), for null
// arguments; 1 without a usable cache; 4096 for an object whose tables are
// not those the cache gives its code pages (a changed or foreign object:
// nothing of the cache is read through it); 2048 for a table entry the flat
// table cannot express (what was written before it stays). A stale object
// is looked up again first. Errors are recorded with source "C".
//
// The functions read the cache inside a read section and write only the
// caller's buffers and (on a new lookup) the object.
#pragma once

#include "krn/rscp/converter/rscpc.h"

int rscpCGetUnicode2SingleByteTab(rscpCObj_t *obj, unsigned char *tab, int *length);
int rscpCGetSingleByte2UnicodeTab(rscpCObj_t *obj, unsigned char *tab);
int rscpCGetUnicode2DoubleByteTab(rscpCObj_t *obj, unsigned short *first, unsigned short *second,
                                  int *blocks);
int rscpCGetDoubleByte2UnicodeTab(rscpCObj_t *obj, unsigned char *lead_length,
                                  unsigned char *lead_value, int *values, int *rows,
                                  unsigned char *broken);

// For the converter's own queries: an object older than the cache (or, with
// inputAnyway, any object) brought up to date: the cache reorganised when
// needed and the object looked up again, both sides, or the input side
// alone with the method kept. 0 or the code of those steps.
int rscpctRefresh(rscpCObj_t *obj, bool both, bool inputAnyway);

// Sizes of the caller's buffers.
constexpr int RSCP_TAB_UNITS = 65536;      // first level; single-byte table bytes
constexpr int RSCP_TAB_BLOCK = 1024;       // units of a second-level block
constexpr int RSCP_TAB_MAX_BLOCKS = 1024;  // second-level blocks at most
constexpr int RSCP_TAB_ROW = 256;          // values of one lead byte
