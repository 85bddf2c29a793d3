// Iterators over whole ranges of characters, for the rule engine that
// fills conversion tables: Unicode ranges in UCS-2, UTF-16, UTF-32 and
// UTF-8 form, UTF-8 byte ranges given by bounds, and the 3,844 icons in
// several byte forms.
//
// Use: Start once, then Next until it returns 0; each Next that returns 1
// fills its outputs with one element. States belong to the caller (usually
// on its stack); the functions keep nothing else and are reentrant.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"

typedef unsigned char rscpIterByte;

// U+0020-U+007E, U+00A0-U+FFFD (surrogates and U+FDD0-U+FDEF included).
int rscp__IterUCS2Start();
int rscp__IterUCS2Next(int *state, int *cp);

// Record of the UTF-16/UTF-32 iterators (only the first int is used).
struct rscpIterCp {
  int32_t v[5];
};
// U+0020-U+007E, U+00A0-U+D7FF, U+E000-U+FDCF, U+FDF0-U+FFFD.
void rscp__IterUTF16_2bStart(rscpIterCp *state);
int rscp__IterUTF16_2bNext(rscpIterCp *state, int *cp);
// U+10000-U+10FFFF with the four bytes of the big-endian pair.
int rscp__IterUTF16_4bStart();
int rscp__IterUTF16_4bNext(int *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                           rscpIterByte *b3, rscpIterByte *b4);
// The 2b ranges, then U+10000-U+10FFFF.
void rscp__IterUTF32bStart(rscpIterCp *state);
int rscp__IterUTF32bNext(rscpIterCp *state, int *cp);

// UTF-8 states: the next code point and the low bits of each byte position.
struct rscpIterUtf8 {
  int32_t cp;
  int32_t low[4];
};
rscpIterUtf8 rscp__IterUTF8_1Start();  // U+0020-U+007E
int rscp__IterUTF8_1Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1);
rscpIterUtf8 rscp__IterUTF8_2Start();  // U+00A0-U+07FF
int rscp__IterUTF8_2Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1, rscpIterByte *b2);
rscpIterUtf8 rscp__IterUTF8_3Start();  // U+0800-U+D7FF, U+E000-U+FDCF, U+FDF0-U+FFFD
int rscp__IterUTF8_3Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                         rscpIterByte *b3);
void rscp__IterUTF8_4Start(rscpIterUtf8 *state);  // U+10000-U+10FFFF
int rscp__IterUTF8_4Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                         rscpIterByte *b3, rscpIterByte *b4);

// Code points first..last paired with byte strings of n (1 to 4) bytes that
// count like an odometer between the low and high bytes of each position,
// from the start bytes on.
struct rscpIterXML {
  int32_t next, last, n;
  int32_t low[4], high[4], cur[4];
};
void rscp__IterXMLRangeStart(rscpIterXML *state, int first, int last, int n,
                             const rscpIterByte *start, const rscpIterByte *low,
                             const rscpIterByte *high);
int rscp__IterXMLRangeNext(rscpIterXML *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                           rscpIterByte *b3, rscpIterByte *b4);

// The icons in id order ("00", "01", ..., "zz"); the iteration has ended
// when the end marker is above 8 (callers start with 0).
struct rscpIterIcon {
  int32_t end;
  int32_t count;  // icons produced so far
  ZOR_UC c1, c2;
};
rscpIterIcon rscp__IterIconStart(int marker);
int rscp__IterIconNext(rscpIterIcon *state, int *cp, ZOR_UC id[2]);
rscpIterIcon rscp__IterIconUtf8Start(int marker);
// The three UTF-8 bytes of the icon intro and the id.
int rscp__IterIconUtf8Next(rscpIterIcon *state, int *cp, rscpIterByte *u1, rscpIterByte *u2,
                           rscpIterByte *u3, ZOR_UC *c1, ZOR_UC *c2);

// Each icon as prefix + id + suffix; the id as c1 c2 (form 40), in EBCDIC
// (41), UTF-16 big-endian (42) or little-endian (43); other forms give no
// id bytes.
struct rscpIterIconAttr {
  rscpIterIcon icon;
  uint16_t form;
  rscpIterByte prefix[10];
  rscpIterByte suffix[12];
  int32_t prefixLen, suffixLen;
};
// Prefix and suffix are hexadecimal texts of the given lengths (other
// characters skipped); the digits pair up across the two texts. The
// caller keeps them within 10 and 12 bytes; more is cut.
void rscp__IterIconAttrStart(rscpIterIconAttr *state, int marker, int form, const ZOR_UC *prefixHex,
                             int prefixLen, const ZOR_UC *suffixHex, int suffixLen);
// Stores the element's length in *len first; 0 without advancing when the
// buffer is smaller or the iteration has ended.
int rscp__IterIconAttrNext(rscpIterIconAttr *state, int *cp, rscpIterByte *buffer, int size,
                           int *len);
