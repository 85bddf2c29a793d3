// Inside the admin layer: its trace lines under the AD trace level.
#pragma once

#include "krn/ad/ad.h"
#include "krn/dptrc/dptrc.h"

// Flow lines: ct_level 2, or 1 when the AD trace level is 2 or more.
bool AdFlowOn(void);
// Detail lines: ct_level 3, or 1 when the AD trace level is 4 or more.
bool AdDetailOn(void);
// 7-bit formats; each writes one entry.
void AdTrcFlow(const char *fmt, ...) DPTRC_PRINTF_A7(1, 2);
void AdTrcDetail(const char *fmt, ...) DPTRC_PRINTF_A7(1, 2);
// Plain lines at ct_level 1 (entry level 1), whatever the AD trace level.
void AdTrcLevel1(const char *fmt, ...) DPTRC_PRINTF_A7(1, 2);
// The AD trace level a profile value gives, read as atoi reads it (the
// digits cut off beyond 100000).
int AdParseTrcLevel(const ZOR_UC *value);
// "*** ERROR => " lines of a failed system call (with its errno and text)
// at ct_level 1 with the source name given.
void AdTrcSysErr(const ZOR_UC *source, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
// "*** ERROR => " lines at ct_level 1 with the source name given.
void AdTrcError(const ZOR_UC *source, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);

// A text field of width characters between its internal and external
// form: copied where the system character is 8 bits wide; else converted
// to or from UTF-8 as far as the field holds whole characters, the rest of
// the destination field blank.
void AdTextToExt(const ZOR_UC *in, char *ex, int width);
void AdTextToInt(const char *ex, ZOR_UC *in, int width);

// The request area (30924 bytes), allocated on first use and never freed;
// null when it cannot be allocated. The block writer builds there, and the
// executor copies an input block there that lies in its reply area.
char *AdRequestArea(void);
// An opcode's name narrowed to 7 bits into buf, for trace formats.
const char *AdOpNameA7(unsigned char opcode, char *buf, size_t size);
// The checks of a received block's header and length, in their order; a
// null block or one shorter than its header is refused (as a length that
// does not match) before any byte is read. AD_HEAD_OK with *count set;
// otherwise *value holds what the caller's error line shows: the version,
// the record size read, or 104 times the count read (-1 for a short block).
enum AdHeadCheck {
  AD_HEAD_OK,
  AD_HEAD_EYECATCHER,
  AD_HEAD_VERSION,
  AD_HEAD_RECSIZE,
  AD_HEAD_LENGTH
};
AdHeadCheck AdCheckHead(const AD_BLK_HEAD *block, int length, int *count, int *value);
// A fresh header: eyecatcher, version 1, the type, "104" and the count.
void AdWriteHead(AD_BLK_HEAD *head, unsigned char type, int count);
// The dump of AdTraceBlk from a header and the records present apart from
// it (the executor dumps its converted copy of an EBCDIC header).
void AdTraceBlkParts(const AD_BLK_HEAD *head, const AD_REC_EXT *recs, int present);
