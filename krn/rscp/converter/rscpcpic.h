// Short CPI-C texts between the CPI-C code page (EBCDIC "0100") and the
// system's code pages: byte tables of the F1 filter for single-byte pages,
// the conversion cache for UTF-16, and two copies for a legacy code page
// that equals the system code page.
//
// The conversion functions take (address of the output cursor, output end,
// address of the input cursor, input end, code page), advance both cursors
// past what was produced and consumed, and return 0, 32 (RSCPETOOLONG: not
// all input fitted) or 1 (the pair could not be converted; the text still
// arrives, unconverted or with "#"). Null cursors or an input end before its
// cursor: 1 with an error record, nothing moved. Errors are recorded with
// the converter's error records (source "C").
//
// Thread safety: no state of their own; any number of threads.
#pragma once

#include <cstddef>

#include "krn/rscp/converter/rscpc.h"
#include "zortypes.h"

// The CPI-C code page "0100".
extern const ZOR_UC *const s_sCpicCp;

// n = the smaller of output room and input length bytes through the F1
// filter's answer for (from, to): a byte table (each byte replaced) or
// unchanged (a copy; overlap allowed). Any other answer records 1 and still
// copies the bytes unchanged. 32 when the output was the smaller.
int F1CnvCpic(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *to,
              const ZOR_UC *from);
// One conversion from -> to through a converter object of the call's own
// (substitution "#", a cut-off character like a missing one, control codes
// converted). A failing step is recorded; 32 stays 32, any other code is 1.
int CCCCnvCpicn(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *to,
                const ZOR_UC *from);

// CPI-C bytes to and from the code page cp (single-byte pages).
int CpicnToB8n(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *cp);
int B8nToCpicn(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *cp);
// The same with the system character on the code-page side. With a 16-bit
// system character that side is UTF-16 and cp the code page in between.
int CpicnToUcn(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end,
               const ZOR_UC *cp);
int UcnToCpicn(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end,
               const ZOR_UC *cp);

// CPI-C bytes to UTF-16 units through the code page cp, at most 1024 bytes
// a call; units the cache cannot give become the byte itself below 0x80,
// else "#". The input cursor stands behind the bytes whose units were
// written.
int CpicnToUtf16n(ZOR_UTF16 **out, ZOR_UTF16 *out_end, const char **in, const char *in_end,
                  const ZOR_UC *cp);
// UTF-16 units to CPI-C bytes through cp, at most 1024 a call; when the
// cache cannot convert, a unit below 0x80 stays itself and any other
// becomes "#".
int Utf16nToCpicn(char **out, char *out_end, const ZOR_UTF16 **in, const ZOR_UTF16 *in_end,
                  const ZOR_UC *cp);

// The smaller of the two lengths (bytes) copied; *written and *consumed
// both that number. 0 when the whole source was copied, else 32.
int rscpConvertLegacyCPToUcn(void *dst, size_t dst_len, const void *src, size_t src_len,
                             size_t *written, size_t *consumed);
int rscpConvertUcnToLegacyCP(void *dst, size_t dst_len, const void *src, size_t src_len,
                             size_t *written, size_t *consumed);

// What-string of this source: which 1 from the depot path on, else whole.
const ZOR_UC *rscpcpicId(int which);
