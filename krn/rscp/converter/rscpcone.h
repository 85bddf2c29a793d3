// Conversions on an activated converter object around rscpCConvert: find
// the first unconvertible character and convert with substitution, convert
// exactly one character, convert base unit by base unit substituting bad
// units, and the length-based wrapper.
//
// All take the object and the engine's cursor quadruple (address of the
// output cursor, output end, address of the input cursor, input end),
// advance the cursors as the engine does and return a converter return
// code. The object belongs to the caller. The two unit-wise forms first
// bring a stale object up to date and look a side whose blank is not known
// yet up again under the cache semaphore (a full cache is emptied once for
// it); the engine reads the cache under its read sections.
#pragma once

#include "krn/rscp/converter/rscpc.h"
#include "zortypes.h"

// Converts once without substitution, stopping at a cut character
// (".=stop_finally", or "r=stop_restartable" when that is the object's
// mode); on 0, 32 or 512 that result stands (copy length 0). Otherwise the
// first character that cannot be converted is found: in_done and out_done
// get how far the cursors got, up to *bad_len bytes of the input from that
// character on are copied to bad_copy (when given; *bad_len then holds the
// bytes copied, else 0), and the whole input is converted again from the
// start with substitution; subst_added (when given) grows by the
// substitutes of that call, whose code is returned. The object keeps the
// changed substitution settings; its broken mode is the caller's again on
// return, so that an ISO-2022 shift of this text is held into the next
// only in the restartable mode.
int rscpCConvertInfoSubst(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                          const ZOR_RAW *in_end, int *subst_added, int *in_done, int *out_done,
                          void *bad_copy, unsigned *bad_len);

// Exactly one character: an input window of one input blank's length,
// widened by that length while the input ends inside a character, into an
// output window of one output blank, grown by that length while the output
// is full. RSCPECALL (64) in the truncating fill modes; 512 when the input
// holds no whole character or a side's blank is unknown; 32 when no output
// window before the end holds the character; 32 too when the cache cannot
// hold a side's tables even after it was emptied. A broken mode other than
// ".=stop_finally" and "r=stop_restartable" is "r" for the call.
int rscpCConvOneChar(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                     const ZOR_RAW *in_end);

// Unit by unit (a unit is as long as the input blank): a unit the engine
// cannot convert (512 or 2048) is written as "#" and skipped. 512 for
// input shorter than one unit or a rest shorter than one; 32 and other
// codes of the engine or the "#" encoder end the call.
int rscpCConvBaseChars(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end);

// One engine call over *in_len input bytes into at most *out_len output
// bytes; both lengths become what was consumed and written, also on
// failure. Negative lengths or null buffers with a length: 16.
int rscpc_convert(char *out, int *out_len, const char *in, int *in_len, rscpCObj_t *obj);

// Byte-order and alignment neutral forms for UTF-16 data at odd addresses.
// The engine reads and writes every code page in that page's own byte
// order, so no units are exchanged here; only the alignment is taken care
// of. 16 when the output cursor equals the input cursor ("overlapping
// buffers") or a two-byte input has an odd length ("Unicode and odd
// bytes"); 2048 for a four-byte blank on either side; 1 when a copy buffer
// cannot be had. Both cursors stay where they were when the call fails
// before converting.
//
// The A form skips one output byte (not written) when the output is UTF-16
// and its cursor odd, and after converting fills the output with the output
// blank up to out-blank length x consumed / in-blank length bytes (whole
// blanks, not past the end), counting the fill as written. The plain form
// converts into an aligned buffer and copies the result instead, and never
// fills.
int rscpCConvertNeutralA(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end);
int rscpCConvertNeutral(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end);
