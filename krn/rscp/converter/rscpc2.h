// Convenience around converter objects for programs that use the
// converter: a pair of objects between the system character set and UTF-16
// set up and torn down together, and set-up and conversion calls that
// describe a failure through the caller's line procedure (the caller's
// text, the failing step, the last error record and a hex dump of the input
// around the failing position).
//
// The diagnostic wrappers never change a result: they return the code of
// the step they wrap. Lines are handed over with their length and no
// terminator. Nothing here takes a lock; a pair or object belongs to its
// caller.
#pragma once

#include <cstdint>

#include "krn/rscp/converter/rscpc.h"
#include "zortypes.h"

// "4103" (UTF-16 little-endian) in its first four characters.
extern const ZOR_UC rscp_utf16_cc_s[21];

// Two converters between the user's code page and UTF-16 little-endian.
struct rscpCPair_t {
  int32_t state;       // 0 not set up; 1 set up (2 and 3 count as set up too)
  int32_t private2;    // never written here
  rscpCObj_t to_uc;    // "4103" -> user's code page
  rscpCObj_t from_uc;  // user's code page -> "4103"
};

// Sets both objects up (no substitution, broken ".=stop_finally", no fill,
// control codes converted, the maker's own characters ignored). A pair that
// is set up already is left alone: 0, whatever what says. what must be 1
// (16 otherwise). The first failing step leaves state 0 and is returned.
int rscpCPairInitActivate(rscpCPair_t *pair, int what);
// State 0 and both objects finished; 0.
int rscpCPairFinish(rscpCPair_t *pair);
// Heading, state, private2, both objects (rscpCDumpObject at detail) and a
// closing line.
int rscpCPairDumpObj(const rscpCPair_t *pair, rscpDumpFunc fn, int detail);

// rscpCActivate; a failure also prints caller_text, "rscpCActivate." and the
// last error record through fn (when given).
int rscpCActivateWithDiag(rscpCObj_t *obj, const ZOR_UC *caller_text, rscpLineFunc fn, void *user);
// rscpCInit, rscpCPreSetSubstU4, rscpCSetFilter, rscpCSetUseF1,
// rscpCSetCtrlCodeCv, rscpCSetZOROwnChCv, rscpCSetDrop in this order up to
// the first failure, which is printed like rscpCActivateWithDiag's with the
// step's name.
int rscpCInit11WithDiag(rscpCObj_t *obj, const ZOR_UC *incode, const ZOR_UC *outcode, int mode,
                        int broken, int fill_rest, int subst_u4, int filter, int use_f1,
                        int ctrlcodes, int own_chars, int drop, const ZOR_UC *caller_text,
                        rscpLineFunc fn, void *user);

// rscpCConvert, rscpCConvertNeutral and rscpCConvertNeutralA; a failure
// prints caller_text, a description of the code and the input around the
// stop (an output overflow: five lines and a dump of up to 64 bytes before
// and 16 after it; any other code: the error record, "Input data:" and 32
// bytes either side).
int rscpCConvertWithDiag(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end, const ZOR_UC *caller_text, rscpLineProc fn);
int rscpCConvertNeutralWithDiag(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end,
                                const ZOR_RAW **in, const ZOR_RAW *in_end,
                                const ZOR_UC *caller_text, rscpLineProc fn);
int rscpCConvertNeutralAWithDiag(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end,
                                 const ZOR_RAW **in, const ZOR_RAW *in_end,
                                 const ZOR_UC *caller_text, rscpLineProc fn);

// Hex dump of len bytes at addr, sixteen to a line: prefix (next_prefix on
// later lines; null for none), the offset in hex (8 or 16 digits by
// offset_digits, none for other values; the first line shows offset, later
// ones the offset of their first byte), " %02x" per byte and the bytes as
// characters between bars ("." for what the locale cannot print). Bytes
// keep their columns: a first offset inside a line starts with empty slots,
// a short last line is filled up. A line never passes 208 characters; a
// longer prefix is cut. A null address or len below 1 gives one line
// prefix + " ? ?  addr=%p , len=%ld".
void rscpBufferDiag(const unsigned char *addr, int len, const ZOR_UC *prefix,
                    const ZOR_UC *next_prefix, long offset, int offset_digits, rscpLineProc fn);
// The input start..end of a conversion that stopped at cur: the last at
// most used_max bytes before cur (whole lines dropped from the front;
// "  nothing used." for used_max below 1) and at most unused_max bytes from
// cur on, ending on a line of the buffer. Inconsistent pointers get four
// lines naming them; nothing is read then unless start <= cur <= end.
void rscpInputBufferDiag(const unsigned char *start, const unsigned char *cur,
                         const unsigned char *end, int used_max, int unused_max, rscpLineProc fn);

// What-string of this source: which 1 from the depot path on, else whole.
const ZOR_UC *rscpc2Id(int which);
