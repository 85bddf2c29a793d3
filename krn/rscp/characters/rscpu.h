// UTF converter family: counted conversions between UCS-2, UTF-16, UCS-4
// and UTF-8, the 16- and 32-bit forms also in the swapped byte order ("Sw":
// big-endian on this little-endian build).
//
// Every member takes a pointer to the source cursor, the source end (one
// past the last unit), a pointer to the destination cursor and the
// destination end; it advances both cursors and returns 0 when the whole
// source was converted, else what the error hook returned for the failure
// that stopped the pass:
//   RSCPETOOLONG  the destination cannot take the next character (*src on
//                 its first unit or start byte);
//   RSCPEUNIQ     the source ends inside a character (*src on its start
//                 byte or high surrogate);
//   RSCPENOCONV   any other refused input (*src on the refused character's
//                 start; for "UTF-8 bejond UCS-2/UTF-32" on its last byte).
// *dst always stands after the last character written; no member writes
// part of a character. Units: a byte for UTF-8, uint16_t for UCS-2/UTF-16,
// uint32_t for UCS-4.
//
// Readers out of UTF-8 with "Subst" take a substitute (null: refuse) and a
// counter incremented for every substitute written (null: none); 16-bit
// targets store the substitute's low 16 bits. NoCC forms refuse control
// codes (readers: 0x00-0x1F, 0x7F, C2 81..C2 9F; writers: 0x00-0x1F and
// 0x7F-0x9F). GD forms do not validate. Every UTF-8 writer refuses a UCS-4
// value with bit 31 set (2048 "UCS-4 has only 31 bits."; the NoCC forms
// count it as a control code).
//
// Reentrant: no allocation, no lock, no state between calls; the hook
// pointer is atomic.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"

// ------------------------------------------------------------- error hook

// The signature of rscpe__error (rscpe.h). The members report with source
// 'O', expected RSCP_EXPECT_ALL (a report never aborts), their module's
// identification, the message number as location, no key, no parameters.
typedef int (*rscpHook_rscpe__error_t)(int rc, ZOR_UC source, int expected, const ZOR_UC *what,
                                       int location, int line, const ZOR_UC *text,
                                       const ZOR_UC *key, const ZOR_UC *p1, int l1,
                                       const ZOR_UC *p2, int l2);

// Default hook: returns rc and does nothing else.
int rscph_rscpe__error(int rc, ZOR_UC source, int expected, const ZOR_UC *what, int location,
                       int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1, int l1,
                       const ZOR_UC *p2, int l2);
// Installs fn, or the default when fn is null. Safe from any thread.
void rscpSetHook_rscpe__error(rscpHook_rscpe__error_t fn);
rscpHook_rscpe__error_t rscpGetHook_rscpe__error();
// Runs the installed hook.
int rscpHook_rscpe__error(int rc, ZOR_UC source, int expected, const ZOR_UC *what, int location,
                          int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1, int l1,
                          const ZOR_UC *p2, int l2);

// ------------------------------------------------------------- limits

constexpr uint32_t rscpReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaximumUCS2 = 0xFFFF;
constexpr uint32_t kMaximumUTF16 = 0x10FFFF;
constexpr uint32_t kMaximumUCS4 = 0x7FFFFFFF;

// Follow-up bytes announced by a start byte (6: cannot start a character);
// the NoCC table has 7 for 0x00-0x1F and 0x7F.
extern const uint8_t bytesFromUTF8[256];
extern const uint8_t bytesFromUTF8NoCC[256];
extern const uint32_t offsetsFromUTF8[8];
extern const int32_t minValForLength[8];
extern const uint8_t firstByteMark[7];

typedef uint8_t rscpU8;
typedef uint16_t rscpU16;
typedef uint32_t rscpU32;

// ------------------------------------------------------------- UCS-2

int U2nToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U2nToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U2nSwToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U2nSwToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf8nToU2nGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd);
int Utf8nToU2nSwGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd);
int Utf8nToU2nSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                    const int *subst, int *count);
int Utf8nToU2nSwSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                      const int *subst, int *count);
int Utf8nToU2nNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                        const int *subst, int *count);
int Utf8nToU2nSwNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                          const int *subst, int *count);

// ------------------------------------------------------------- UCS-4

int U4nToUtf8n(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U4nToUtf8nGD(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U4nToUtf8nNoCC(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U4nSwToUtf8n(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U4nSwToUtf8nGD(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int U4nSwToUtf8nNoCC(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf8nToU4nGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd);
int Utf8nToU4nSwGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd);
int Utf8nToU4nSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                    const int *subst, int *count);
int Utf8nToU4nSwSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                      const int *subst, int *count);
int Utf8nToU4nNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                        const int *subst, int *count);
int Utf8nToU4nSwNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                          const int *subst, int *count);

// ------------------------------------------------------------- UTF-16

int Utf16nToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf16nToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf16nToUtf8nGD(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
// Lone halves (a high surrogate as the last unit too) become the code
// point subst; a value with bit 31 set stands for 0xFFFD.
int Utf16nToUtf8nSubst(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd,
                       int subst);
int Utf16nToUtf8nSubstAll(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf16nSwToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf16nSwToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf16nSwToUtf8nGD(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd);
int Utf8nToUtf16nGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd);
int Utf8nToUtf16nSwGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd);
int Utf8nToUtf16nSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                       const int *subst, int *count);
int Utf8nToUtf16nSwSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                         const int *subst, int *count);
int Utf8nToUtf16nNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                           const int *subst, int *count);
int Utf8nToUtf16nSwNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst,
                             rscpU16 *dstEnd, const int *subst, int *count);
// Never refuses: every fault becomes the substitute (0xFFFD for null); a
// sequence cut by srcEnd gives one substitute for its start byte and
// returns 0 at once with *src just past that byte.
int Utf8nToUtf16nSubstAll(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                          const int *subst, int *count);

// ------------------------------------------------------------- others

// Above 0x10FFFF (bit 31 included) writes 0xFFFD; fails only with
// RSCPETOOLONG.
int U4nToUtf16n(const rscpU32 **src, const rscpU32 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd);
// Lone halves keep their value; a high surrogate as the last unit: 512.
int Utf16nToU4n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd);
// Copies; each lone half becomes "#" and is reported, and the copy goes on:
// the result is the hook's result for the last report (0: none), or
// RSCPETOOLONG's, which ends the copy.
int Utf16nToUtf16n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd);
