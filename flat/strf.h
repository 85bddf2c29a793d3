// Fixed-field and raw-character string functions.
//
// A field is a pair (pointer, length in characters) padded with blanks (0x20)
// and without a terminator, as wire records, code-page table rows and
// side-information lines carry names. Its significant text is everything
// before its trailing blanks; leading blanks are significant; an all-blank
// field is empty. Lengths are int: 0 or less means an empty field, of which
// no byte is touched unless a function says otherwise. The functions work on
// 8-bit characters.
//
// The case functions with the suffix R work on raw 8-bit bytes whatever the
// system character is, through the C library's locale (MB_CUR_MAX, mbrlen,
// tolower, toupper): bytes below 0x80 follow the ASCII rule in the
// converters; in a multibyte locale a byte >= 0x80 that starts a two-byte
// character is left alone together with its second byte.
//
// Thread safety: all functions are safe for concurrent use on separate
// buffers; the R functions read the calling thread's locale.
#pragma once

#include <cstddef>

// ----------------------------------------------------- field tests, searches

// Length without trailing blanks; 0 for a null field or len <= 0.
int strflen(const char *field, int len);

// 1 when all len characters are blanks (also for len <= 0), else 0.
int strfempty(const char *field, int len);

// 1 when all len characters equal c (also for len <= 0), else 0. strfall
// compares as char, strfallR as raw byte (c taken modulo 256 in both).
int strfall(const char *field, int c, int len);
int strfallR(const unsigned char *field, int c, int len);

// First character equal to c among the first len, or null.
char *strfchr(const char *field, int c, int len);

// First occurrence of needle in hay; null when hay_len < needle_len or there
// is none; hay itself for an empty needle (needle_len <= 0).
void *MemFindMem(const void *hay, int hay_len, const void *needle, int needle_len);
char *UcaFindUca(const char *hay, int hay_len, const char *needle, int needle_len);

// Last occurrence; null when hay_len < needle_len or there is none;
// hay + hay_len for an empty needle.
void *MemFindRevMem(const void *hay, int hay_len, const void *needle, int needle_len);

// Last occurrence of the string sub in string; the end of string (its NUL)
// for an empty sub; null when there is none.
char *UcsFindRevUcs(const char *string, const char *sub);

// ------------------------------------------------- fields and strings copies

// Fill the field of len characters from string: its characters (at most len)
// then blanks; no terminator. A null string fills blanks; a null field or
// len <= 0 does nothing.
void strfcpy(char *field, const char *string, int len);

// Fill field_len characters from a counted source: min(field_len,
// source_len) characters then blanks. A null source fills blanks when
// source_len is not 0 and does nothing when it is 0. The two may overlap.
void strffcpy(char *field, int field_len, const char *source, int source_len);

// Copy the field without its trailing blanks into dst and terminate it; dst
// needs len + 1 characters (1 for len <= 0 or a null field: the empty text).
void strzcpy(char *dst, const char *field, int len);

// Bounded strzcpy. When the trimmed text is shorter than dst_len it is
// copied and terminated and *fits becomes 1; otherwise dst_len - 1
// characters and a terminator are written (only the terminator for dst_len
// 1, nothing for dst_len <= 0) and *fits becomes 0. fits may be null.
// Returns what *fits becomes: 0 says the text was cut.
[[nodiscard]] int strz3cpy(char *dst, int dst_len, const char *field, int len, int *fits);

// Copy until the first blank or NUL or until n characters were copied, then
// terminate; returns the number copied (0 and an empty dst for n <= 0); dst
// needs n + 1 characters. strz2cpyR is the raw-byte twin.
[[nodiscard]] int strz2cpy(char *dst, const char *source, int n);
[[nodiscard]] int strz2cpyR(unsigned char *dst, const unsigned char *source, int n);

// --------------------------------------------------------------- comparisons
// A null field or string only equals another null.

// 1 when both fields hold the same text (the longer one's surplus is all
// blanks), else 0.
int strffeql(const char *a, int a_len, const char *b, int b_len);

// 1 when the field's trimmed text has the string's length and bytes.
int strfeql(const char *field, const char *string, int len);

// Order of the field's trimmed text against the string: the byte difference
// at the first difference within the common length (as memcmp), else minus
// the string's next byte when the field is shorter, the field's next byte
// when it is longer, 0 when equal. A missing side or len <= 0: the field's
// first byte when the field is present with len > 0; else minus the string's
// first byte when the string is present; else 0.
int strfcmp(const char *field, const char *string, int len);

// The same on two trimmed fields. A missing side or a length <= 0: a's first
// byte when a is present with a_len > 0; else minus b's first byte when b is
// present with b_len > 0; else 0 (nothing trimmed in these cases).
int strffcmp(const char *a, int a_len, const char *b, int b_len);

// ------------------------------------------------------ in-place and tables

// dst[i] = table[src[i]] for the first len bytes; returns dst. The areas may
// be the same.
void *memctr(void *dst, const void *src, int len, const unsigned char *table);

// Translate buf in place through the table; returns buf. In a multibyte
// locale a byte >= 0x80 that starts a two-byte character (at least two bytes
// remaining) is left untouched with its second byte.
void *memtr(void *buf, int len, const unsigned char *table);

// Replace every "_" by a blank; returns string.
char *strca_(char *string);

// Replace the trailing run of "_" by blanks; returns string.
char *strct_(char *string);

// --------------------------------------------------- raw-byte case functions

// Convert in place (the n forms up to the NUL or n bytes); return s.
char *strtolowerR(char *s);
char *strtoupperR(char *s);
char *strntolowerR(char *s, size_t n);
char *strntoupperR(char *s, size_t n);

// Copy src with its NUL into dst, converting; return dst.
char *strcpytolowerR(char *dst, const char *src);
char *strcpytoupperR(char *dst, const char *src);

// Compare without case; 0 for equal texts, else the difference of the first
// differing mapped bytes as unsigned values. 0 when a and b are the same
// pointer; strncasecmpR also for n 0 and over at most n bytes.
int strcasecmpR(const char *a, const char *b);
int strncasecmpR(const char *a, const char *b, size_t n);
