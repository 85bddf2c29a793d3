// Character primitives: conversions between the system character (ZOR_UC)
// and 7-bit ASCII (A7), unchecked 7-bit bytes (B7), 8-bit bytes (B8),
// EBCDIC (E8), UTF-16 (U2) and UTF-8 (Utf8), one character (no suffix), a
// NUL-terminated string (s) or a counted array (n) at a time.
//
// In the 8-bit width the system character is a byte in ISO 8859-1; in the
// 16-bit width a UTF-16 unit (a character beyond 0xFF then has no A7, B7 or
// EBCDIC counterpart, and the multibyte and fast UTF-8 forms convert real
// UTF-8). A7, B7 and UTF-8 texts are `char` arrays; EBCDIC bytes are
// ZOR_RAW. Characters without a counterpart are handled by the form's suffix:
//   Check   stops at the first such character and reports it (result 1),
//   Subst   replaces it with a substitute,
//   InPlace converts inside the caller's buffer,
//   Vola    returns the result in one of the calling thread's 40 scratch
//           buffers (see rscpuc_next_buff); the caller never frees it and it
//           stays valid until the same thread asked for 40 further buffers
//           (also after the thread ended, until a later thread takes its
//           ring over).
// Substitutes: "#" (0x23) on the ASCII side, 0x7B (EBCDIC "#") on the EBCDIC
// side. Counts (n) of 0 or less convert nothing. Null pointers are outside
// the contract unless a function says otherwise.
//
// Thread safety: every function is safe for concurrent use; the two error
// counters are process-wide statistics kept without a lock.
#pragma once

#include <atomic>
#include <cstddef>

#include "zortypes.h"

// Result of the cursor and fast UTF-8 conversions when the output ran full
// before the input was used up.
#define ZOR_CHR_FULL 32

// ---------------------------------------------------------------- scratch ring

// Next buffer of at least size bytes from the calling thread's ring of 40
// (taken in turn; a buffer only grows). Its content is whatever the slot held
// before. The ring lives in a result slot (zorresult.h): it outlives the
// thread and is taken over by a later one. A thread that can have no slot
// (no memory for one, or a call from its own end after its slots went back)
// uses a ring under a thread key, freed when the thread's end is over. Never
// null and never smaller than asked: when memory for a buffer or a ring
// runs out, the reason is reported through the string error hook (strrfb.h)
// and the process stops.
void *rscpuc_next_buff(int size);
// Library unload: frees the calling thread's ring under the thread key and
// deletes the key; rings under the key of other threads still alive are
// left to them. The rings in result slots go with the stores' release
// (zorresult.h). A later rscpuc_next_buff makes the key anew.
void rscpuc_ring_exit(void);

// How often the thread key failed a thread or a ring could not be had.
extern std::atomic<unsigned long> rscpuce_thread_error_count;

// --------------------------------------------------------------- 7-bit ASCII

// c when below 0x80, else "#" and the A7 error counter + 1.
int UcToA7(int c);
int B8ToA7(int c);

// Copy a 7-bit string with its NUL / n characters into system characters.
void A7sToUcs(ZOR_UC *dst, const char *src);
void A7nToUcn(ZOR_UC *dst, const char *src, int n);

// Copy up to the first character >= 0x80. The string form terminates dst
// there; the counted form writes no terminator. 0 when everything was
// copied (also for n <= 0), 1 when the copy stopped.
int UcsToA7sCheck(char *dst, const ZOR_UC *src);
int UcnToA7nCheck(char *dst, const ZOR_UC *src, int n);

// Copy, replacing each character >= 0x80 by subst, or by "#" when subst is
// itself 0x80 or above. The string form terminates; the counted one does not.
void UcsToA7sSubst(char *dst, const ZOR_UC *src, int subst);
void UcnToA7nSubst(char *dst, const ZOR_UC *src, int n, int subst);

// n characters, each >= 0x80 replaced by "#" (not counted).
void UcnToA7n(char *dst, const ZOR_UC *src, int n);

// The "#"-replacing conversion / plain copies into a scratch buffer. Every
// Vola result is NUL-terminated, the counted forms behind their n bytes.
char *UcnToA7nVola(const ZOR_UC *src, int n);
char *UcsToA7sVola(const ZOR_UC *src);
ZOR_UC *A7nToUcnVola(const char *src, int n);
ZOR_UC *A7sToUcsVola(const char *src);

// Read (low 32 bits) and clear the A7 error counter (characters replaced by
// UcToA7 and B8ToA7).
unsigned UcsToA7s_ErrCnt();
void UcsToA7s_ErrReset();

// ------------------------------------------------------ 7-bit bytes unchecked

void UcnToB7n(char *dst, const ZOR_UC *src, int n);
void UcsToB7s(char *dst, const ZOR_UC *src);
char *UcsToB7sVola(const ZOR_UC *src);

// -------------------------------------------------------------------- EBCDIC

// EBCDIC (code page 500) to system character and back. The 36 characters
// without a counterpart (ISO 8859-1 0x1D-0x1F, 0x80-0x9F, 0xAD) map to the
// blank on either side: 0x20 here, 0x40 in EBCDIC.
extern const ZOR_RAW rscpuc2_E2U[256];
extern const ZOR_RAW rscpuc2_U2E[256];

int E8ToUc(int e);  // rscpuc2_E2U[e]
int E8ToB8(int e);  // rscpuc2_E2U[e]
int UcToE8(int c);  // rscpuc2_U2E[c]
int B8ToE8(int c);  // rscpuc2_U2E[c]
int A7ToE8(int c);  // 0x7B when c >= 0x80, else rscpuc2_U2E[c]
int E8ToA7(int e);  // rscpuc2_E2U[e] when below 0x80, else "#"

// Table conversions. The string forms stop at a 0 byte and terminate. Every
// system character has an EBCDIC code, so Check never stops and Subst never
// substitutes in this build (subst is accepted for callers written for the
// wide build); the int results are always 0.
int E8sToUcs(ZOR_UC *dst, const ZOR_RAW *src);
void E8nToUcn(ZOR_UC *dst, const ZOR_RAW *src, int n);
int UcsToE8sCheck(ZOR_RAW *dst, const ZOR_UC *src);
int UcsToE8sSubst(ZOR_RAW *dst, const ZOR_UC *src, int subst = 0x7B);
int UcnToE8nCheck(ZOR_RAW *dst, const ZOR_UC *src, int n);
void UcnToE8nSubst(ZOR_RAW *dst, const ZOR_UC *src, int n, int subst = 0x7B);
void UcnToE8n(ZOR_RAW *dst, const ZOR_UC *src, int n);

// In place on n bytes: A7 to E8 (bytes >= 0x80 become 0x7B) and E8 to A7
// (results >= 0x80 become "#").
void A7nToE8nInPlace(void *buf, int n);
void E8nToA7nInPlace(void *buf, int n);

// The conversions above into a scratch buffer (terminated, see Vola).
ZOR_RAW *A7nToE8nVola(const char *src, int n);
ZOR_RAW *A7sToE8sVola(const char *src);
char *E8nToA7nVola(const ZOR_RAW *src, int n);
char *E8sToA7sVola(const ZOR_RAW *src);
ZOR_RAW *UcnToE8nVola(const ZOR_UC *src, int n);
ZOR_RAW *UcsToE8sVola(const ZOR_UC *src);
ZOR_UC *E8nToUcnVola(const ZOR_RAW *src, int n);
ZOR_UC *E8sToUcsVola(const ZOR_RAW *src);

// The E8 error counter; no conversion of this build advances it.
unsigned UcsToE8s_ErrCnt();
void UcsToE8s_ErrReset();

// ------------------------------------------------- UTF-16 and multibyte forms

// Widen each byte to a 16-bit unit (zero-extended). UcsToU2s terminates and
// returns 0.
int UcsToU2s(ZOR_UTF16 *dst, const ZOR_UC *src);
void UcnToU2n(ZOR_UTF16 *dst, const ZOR_UC *src, int n);

// Copy min(room, remaining) bytes between multibyte and system text and
// advance both cursors. 0 when all input was taken, 32 when the output ran
// full first.
int UcmbnToUcn(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end);
int UcnToUcmbn(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end);

// Copy bytes to / from the byte-order-neutral form (the same in this build);
// nothing happens when dst and src are the same buffer.
void UcnToNeutralUcn(void *dst, const void *src, int bytes);
void NeutralUcnToUcn(void *dst, const void *src, int bytes);

// Nothing to swap in this build; returns 0.
int SwapUnicodeBuffer(void *buf, int bytes);

// -------------------------------------------------------- fast UTF-8
// The 8-bit width reads 7-bit text as below. The 16-bit width converts UTF-8
// and UTF-16 both ways (a malformed byte and an unpaired surrogate become
// "#", a character is written whole or not at all); lengths count units on
// the system side and bytes on the UTF-8 side.

// While input and room remain: bytes below 0x80 are copied, every other byte
// becomes one "#" (a multibyte sequence gives one "#" per byte; the A7
// counter is not touched). Both cursors advance. 0 when the input was used
// up, 32 when the output ran full first. cp is ignored in this build.
int Utf8nToUcnCPFast(int cp, ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end);
// Each character through UcToA7 (each replacement is counted).
int UcnToUtf8nCPFast(int cp, char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end);

// Counted conversions into dst (dst_len characters of room); written, when
// not null, receives the characters written. 0 or 32 as above. dst and src
// may overlap.
int Utf8nToUcnFastOverlap_2(ZOR_UC *dst, int dst_len, int *written, const char *src, int src_len);
int UcnToUtf8nFastOverlap_2(char *dst, int dst_len, int *written, const ZOR_UC *src, int src_len);

// Convert the string src into at most dst_size - 1 characters and always
// terminate. written, when not null, receives the characters written without
// the terminator. 0 when all of src was converted, 32 when it was cut. For
// dst_size 0 nothing is written and 32 is returned (0 for an empty src).
// dst and src must not overlap.
int Utf8sToUcsFast(ZOR_UC *dst, unsigned dst_size, unsigned *written, const char *src);
int UcsToUtf8sFast(char *dst, unsigned dst_size, unsigned *written, const ZOR_UC *src);

// The same through a scratch buffer, so that dst and src may overlap.
int Utf8sToUcsFastOverlap(ZOR_UC *dst, unsigned dst_size, unsigned *written, const char *src);
int UcsToUtf8sFastOverlap(char *dst, unsigned dst_size, unsigned *written, const ZOR_UC *src);

// ---------------------------------------------------- blank-padded copies

// Fill the field dst of len bytes from the string src: its characters (at
// most len) then blanks; no terminator. A null src fills blanks; len <= 0
// does nothing.
void rscpuc_strfcpy(char *dst, const char *src, int len);

// Fill dst_len bytes from the counted src: min(dst_len, src_len) bytes then
// blanks. A null src fills blanks when src_len is not 0, nothing when 0.
void rscpuc_strffcpy(char *dst, int dst_len, const char *src, int src_len);
