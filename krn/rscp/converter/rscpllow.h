// Text between UTF-8 (code page "4110") and the system character set, for
// the whole library: the Java marshalling, the logon-group exports and the
// message-server client pass their strings through here.
//
// The system character set is the user's code page as the host hook
// rscpHook_GetUserUsingCodePage reports it ("1100" unless a host installs
// another); every conversion runs through a converter object and
// rscpCConvert against the process-wide conversion cache. With 16-bit
// system characters the system text is UTF-16: the string and counted forms
// are then the repository's UTF-8/UTF-16 converters (rscpu.h), invalid UTF-8
// becomes U+FFFD (not counted), a sequence cut off by the end of the source
// gives RSCPEUNIQ (512), a lone surrogate on the way back RSCPENOCONV
// (2048), and any overlap of source and destination is allowed. The cursor
// and prepared forms convert bytes of a named code page in both widths.
//
// Return codes are the converter's bit codes (rscp.h): 0, RSCPEINVAL (16)
// for arguments refused before anything is written, RSCPETOOLONG (32) when
// the destination is full (what fits stays, terminated in the string
// forms), RSCPENOCONV (2048) / RSCPEUNIQ (512) from the _4 forms, or the
// code of the converter's set-up (cache start-up, activation). With
// substitution (every form but _4) a character without counterpart becomes
// "#" and is counted in the converter object.
//
// Lengths of the string forms are capacities in characters of the
// destination including the terminator; the length passed back counts the
// characters written without it. Counted forms write no terminator.
//
// Thread safety: every function may run on any number of threads. The four
// prepared records are shared by the process; they are prepared under a
// lock and each conversion runs on its own copy of the prepared object, so
// preparing again on one thread never disturbs a conversion on another.
#pragma once

#include <cstdint>

#include "krn/rscp/converter/rscpc.h"
#include "zortypes.h"

// The UTF-8 pair "41101100" (only the first four characters are used) and
// UTF-16 little-endian "4103".
extern const ZOR_UC rscp_utf8_cc_s[9];
extern const ZOR_UC Utf16Cp[5];

// ------------------------------------------------------------ string forms

// NUL-terminated UTF-8 src into dst, at most dst_size - 1 characters and a
// terminator, which is written whatever the conversion's result (an empty
// string after a set-up failure). out_len may be null. dst == src converts
// in place for up to 512 bytes and gives 16 (and an empty string) above.
// dst_size below 1, a null dst or a null src: 16, nothing written.
unsigned Utf8sToUcs(ZOR_UC *dst, int dst_size, int *out_len, const char *src);
// The system string src into UTF-8, at most dst_size - 1 bytes and a NUL.
unsigned UcsToUtf8s(char *dst, int dst_size, int *out_len, const ZOR_UC *src);
// As the two above, but destination and source may overlap in any way:
// the conversion runs into a scratch buffer first.
unsigned Utf8sToUcsOverlap(ZOR_UC *dst, int dst_size, int *out_len, const char *src);
unsigned UcsToUtf8sOverlap(char *dst, int dst_size, int *out_len, const ZOR_UC *src);

// ----------------------------------------------------------- counted forms

// src_len input characters into at most dst_len characters, no terminator.
// dst == src is allowed up to 512 bytes of source (16 above, nothing
// converted); other overlaps are not. Negative lengths or null buffers with
// a non-zero length: 16.
unsigned Utf8nToUcnOverlap_2(ZOR_UC *dst, int dst_len, int *out_len, const char *src, int src_len);
unsigned UcnToUtf8nOverlap_2(char *dst, int dst_len, int *out_len, const ZOR_UC *src, int src_len);

// ------------------------------------------------------------ cursor forms
// (cp, output cursor, output end, input cursor, input end): both cursors
// advance past what was produced and consumed, also on failure. A null cp
// means the user's code page. Each call initialises and activates its own
// converter object (fill 0, control codes converted).
//
//   form      substitution "#"   cut-off character   maker's own characters
//   plain     yes               like a missing one   tried
//   _5        yes               like a missing one   ignored
//   _4        no (2048)         stop (512)           tried

unsigned Utf8nToUcnCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                      const ZOR_RAW *in_end);
unsigned Utf8nToUcnCP_5(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end);
unsigned Utf8nToUcnCP_4(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end);
unsigned UcnToUtf8nCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                      const ZOR_RAW *in_end);
unsigned UcnToUtf8nCP_5(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end);
unsigned UcnToUtf8nCP_4(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end);
// UTF-16 little-endian bytes ("4103") and the code page; the GD forms are
// the same conversion under the names older callers use.
unsigned Utf16nToUcnCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end);
unsigned Utf16nToUcnCPGD(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end);
unsigned UcnToUtf16nCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end);
unsigned UcnToUtf16nCPGD(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end);

// ---------------------------------------------------------- prepared forms
// A preparing call asks the user's code page; when its record is prepared
// for that code page already it only counts a clone in the calling thread's
// statistics and returns 0, otherwise it prepares the record again (the
// first failing set-up code is returned and the record stays unprepared).
// The conversions take (output cursor, output end, input cursor, input
// end) and run on a copy of their record's object; on an unprepared record
// they fail with the engine's refusal (2048) and convert nothing. The _2
// forms then fill the rest of the output with blanks (0x20) up to the end,
// whatever the code, and return the conversion's code.

unsigned UcnToUtf8n_3prep();
unsigned UcnToUtf8n_2prep();
unsigned Utf8nToUcn_3prep();
unsigned Utf8nToUcn_2prep();
unsigned UcnToUtf8n_3(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end);
unsigned UcnToUtf8n_2(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end);
unsigned Utf8nToUcn_3(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end);
unsigned Utf8nToUcn_2(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end);

// --------------------------------------------------------------- utilities
// None checks a destination size; the caller guarantees room.

int UcsLen(const ZOR_UC *s);                           // characters before the terminator
int U2sLen(const uint16_t *s);                         // 16-bit units before a zero unit
int Utf16sLen(const uint16_t *s);                      // the same
int U4sLen(const uint32_t *s);                         // 32-bit units before a zero unit
uint16_t *U2sCpy(uint16_t *dst, const uint16_t *src);  // with the zero unit; dst
uint32_t *U4sCpy(uint32_t *dst, const uint32_t *src);
// Characters as bytes with the terminator.
void UcsToB8sNolim(char *dst, const ZOR_UC *src);
// Bytes as characters with the terminator; the number of bytes before it.
int B8sToUcsNolim(ZOR_UC *dst, const char *src);

// The module's what-string; with 1 the text after its ten-character marker.
const ZOR_UC *rscpllowId(int which);
