// Language keys: the 49 one-character keys of the back end and their
// two-character ISO codes, both ways, for 8-bit keys and for the 16-bit keys
// of the Unicode back end (a language without a one-character key gets a key
// computed from its code: 0xAC00 + (c1 - 32) * 96 + (c2 - 32)).
//
// A code is two bytes in order, not terminated. Every function returns 0
// when it wrote a result and 1 when there is none (nothing is written then).
#pragma once

#include <cstdint>

// The 49 keys in table order, NUL-terminated.
const char *rscpolk__old_language_keys();

// Key → code: 1 for a key of 0x80 or more or one not in the list.
int rscpLangZorToIso(char code[2], char key);
// 16-bit key → code: keys below 0x80 as above; 0xAC00..0xCFFE computed keys
// (1 when the computed code has a one-character key); 1 for anything else.
int rscpLangZorU16ToIso(char code[2], uint16_t key);
// Code → key: both characters upper-cased (below 0x80), first row in table
// order; 1 without a match.
int rscpLangIsoToZor(char *key, const char code[2]);
// Code → 16-bit key: the row's key, else the computed key for two printable
// 7-bit characters (0x20..0x7F after upper-casing); 1 otherwise.
int rscpLangIsoToZorU16(uint16_t *key, const char code[2]);
