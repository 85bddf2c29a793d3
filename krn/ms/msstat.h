// Reports for monitoring programs: the message server's split counters, its
// statistics record (MsGetStatistik) as labelled lines, and the opcode
// header of a request or answer. Module zor_msad (the admin opcode names
// label the report).
#pragma once

#include <cstdio>

#include "krn/ms/ms.h"

// The statistics record's fixed part: what MsCnvtStatistik2Buffer reads.
inline constexpr int MS_STAT_LEN = 1212;
inline constexpr int MS_STAT_LEN_V3 = 1276;
// The most counters the record's areas hold (admin opcodes 0 to 80,
// opcodes 0 to 50): larger counts in a record are cut to these.
inline constexpr int MS_STAT_MAX_ADM = 81;
inline constexpr int MS_STAT_MAX_OPCODE = 50;

// A counter of big-endian 32-bit parts of six decimal digits each, least
// significant first, as "<label cut or padded to 20> : <value>\n" into buf
// (size characters with the NUL; a line that does not fit is cut). The
// characters written. The 2-part form writes nothing for a zero counter.
int MsPrintICM15_2(ZOR_UC *buf, int size, const ZOR_RAW *counter8, const ZOR_UC *label);
int MsPrintICM15_4(ZOR_UC *buf, int size, const ZOR_RAW *counter16, const ZOR_UC *label);
// The report of a statistics record (MS_STAT_LEN bytes, MS_STAT_LEN_V3 for
// version 3) into buf of *pSize characters; *pSize becomes the report's
// length plus 1, which is also returned (a report cut by a small buffer:
// the characters it kept plus 1). A null record reports as one that is
// not active.
int MsCnvtStatistik2Buffer(const ZOR_RAW *record, ZOR_UC *buf, int *pSize);
// The opcode header of length bytes at info (and the id and number of the
// counter requests 36 to 39) as lines to file. 0; MSOP_EINVAL for a null
// file or info, a length below 4, or a counter request below 52 bytes
// (after the lines it could write).
int MsDumpInfo(FILE *file, const void *info, int length);
// The name of a dump action (MsIDumpText).
const ZOR_UC *MsDumpText(int action, ZOR_UC *buf);
