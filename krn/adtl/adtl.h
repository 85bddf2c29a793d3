// Storage requests: the records of opcode AD_RZL_STRG that read and change
// the message server's store of named values (integer entries of ten 32-bit
// numbers, short texts of 40 characters, long texts of 200), their builders,
// the answer readers and the converter pair of the opcode, including the
// logon-group record inside a short-text value.
//
// Threads: the readers' areas, the converters' buffer and the block being
// built are process-wide without a lock; callers serialise (the logon groups
// under their mutex).
#pragma once

#include <cstddef>

#include "krn/ad/ad.h"
#include "zortypes.h"

// Result codes (also the errnum byte of a reply).
inline constexpr int AD_STRG_OK = 0;           // named "ZOR_O_K"
inline constexpr int AD_STRG_ERROR = 1;        // code not served; adding to the block failed
inline constexpr int AD_STRG_INVALID_ARG = 2;  // missing record or name; answer of another kind
inline constexpr int AD_STRG_NOT_INITED = 3;
inline constexpr int AD_RZL_STRG_NOT_FOUND = 4;
inline constexpr int AD_RZL_STRG_EXISTS = 5;
inline constexpr int AD_RZL_STRG_ERROR = 8;
inline constexpr int AD_RZL_ACCESS_DENIED = 9;

// Request and answer codes.
inline constexpr unsigned char STRG_TYPE_READALL = 10;
inline constexpr unsigned char STRG_TYPE_READALL_I = 11;
inline constexpr unsigned char STRG_TYPE_READALL_C = 12;
inline constexpr unsigned char STRG_TYPE_READALL_LC = 13;
inline constexpr unsigned char STRG_TYPE_READALL_OFFSET_I = 15;
inline constexpr unsigned char STRG_TYPE_READALL_OFFSET_C = 16;
inline constexpr unsigned char STRG_TYPE_READALL_OFFSET_LC = 17;
inline constexpr unsigned char STRG_TYPE_READALL_OFFSET = 20;
inline constexpr unsigned char STRG_TYPE_READ_I = 21;
inline constexpr unsigned char STRG_TYPE_READ_C = 22;
inline constexpr unsigned char STRG_TYPE_READ_LC = 23;
inline constexpr unsigned char STRG_TYPE_WRITE_I = 31;
inline constexpr unsigned char STRG_TYPE_WRITE_C = 32;
inline constexpr unsigned char STRG_TYPE_WRITE_LC = 33;
inline constexpr unsigned char STRG_TYPE_DEL_I = 41;
inline constexpr unsigned char STRG_TYPE_DEL_C = 42;
inline constexpr unsigned char STRG_TYPE_DEL_LC = 43;
inline constexpr unsigned char STRG_TYPE_CREATE_I = 51;
inline constexpr unsigned char STRG_TYPE_CREATE_C = 52;
inline constexpr unsigned char STRG_TYPE_CREATE_LC = 53;
inline constexpr unsigned char STRG_TYPE_DUMP = 90;
inline constexpr unsigned char STRG_TYPE_INVALID = 99;

inline constexpr int ADTL_NAME_LEN = 20;
inline constexpr int ADTL_TEXT_LEN = 40;
inline constexpr int ADTL_READALL_MARKER = 7353;  // both ends of a read-all frame

inline constexpr int ADTL_VALUE_LEN = 76;  // value bytes on the wire

// The storage record, the data of an AD_REC of opcode 21. Where the system
// character is 8 bits wide the internal and external forms are the same 100
// bytes. Where it is 16 bits wide the internal form widens the texts: the
// name to 20 units at byte 4, a text value to 76 units from byte 44
// (AdtlTextValue); numbers, frames and other values keep their 76 bytes
// from byte 44; a logon-group record has a layout of its own (adtlcvt.cpp).
// Numbers in the value are big-endian.
struct ADTL_STRG_RQ {
  unsigned char code;          // request or answer code
  unsigned char name_len;      // 20 in every record built here
  unsigned char value_offset;  // read-all start slot; long-text piece offset
  unsigned char value_len;     // 10 integer, 40 short text, 0 delete
  ZOR_UC name[ADTL_NAME_LEN];  // blank padded
  // Ten numbers, 40 characters, a read-all frame or a piece: the rest of
  // the record's data.
  unsigned char value[sizeof(ZOR_UC) * AD_DATA_LEN - 4 - sizeof(ZOR_UC) * ADTL_NAME_LEN];
};
static_assert(sizeof(ADTL_STRG_RQ) == sizeof(AD_REC::data));
static_assert(offsetof(ADTL_STRG_RQ, value) == 4 + sizeof(ZOR_UC) * ADTL_NAME_LEN);
static_assert(sizeof(ADTL_STRG_RQ::value) >= sizeof(ZOR_UC) * ADTL_VALUE_LEN);

// The value of a text record as ADTL_VALUE_LEN system characters.
inline ZOR_UC *AdtlTextValue(ADTL_STRG_RQ *rq) { return reinterpret_cast<ZOR_UC *>(rq->value); }
inline const ZOR_UC *AdtlTextValue(const ADTL_STRG_RQ *rq) {
  return reinterpret_cast<const ZOR_UC *>(rq->value);
}

// Builders: the whole record zero, then the fields. AD_STRG_OK, or
// AD_STRG_INVALID_ARG (nothing written) for a null record or, where a name is
// taken, a null name or one beginning with NUL. Names are 20-character
// blank-padded fields, copied as they are; DelIntg alone takes a string.
// A name shorter than its field ends at its NUL, and so does a text value
// of fewer than 40 characters: nothing behind the NUL is read, and the rest
// of the field stays 0. A value beginning with "LG_EYECAT" is a group
// record, whose 40 characters are all taken.
[[nodiscard]] int AdtlStrgBldRqInv(ADTL_STRG_RQ *rq);
[[nodiscard]] int AdtlStrgBldRqDump(ADTL_STRG_RQ *rq);
[[nodiscard]] int AdtlStrgBldRqReadall(ADTL_STRG_RQ *rq);
[[nodiscard]] int AdtlStrgBldRqReadallIntg(ADTL_STRG_RQ *rq);
[[nodiscard]] int AdtlStrgBldRqReadallText(ADTL_STRG_RQ *rq);
[[nodiscard]] int AdtlStrgBldRqReadall2(ADTL_STRG_RQ *rq, int position, int count);
[[nodiscard]] int AdtlStrgBldRqReadallIntg2(ADTL_STRG_RQ *rq, int position, int count);
[[nodiscard]] int AdtlStrgBldRqReadallText2(ADTL_STRG_RQ *rq, int position, int count);
[[nodiscard]] int AdtlStrgBldRqReadIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name);
[[nodiscard]] int AdtlStrgBldRqReadText(ADTL_STRG_RQ *rq, const ZOR_UC *name);
[[nodiscard]] int AdtlStrgBldRqWriteIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name,
                                         const int values[10]);
[[nodiscard]] int AdtlStrgBldRqWriteText(ADTL_STRG_RQ *rq, const ZOR_UC *name, const ZOR_UC *value);
[[nodiscard]] int AdtlStrgBldRqDelIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name);
[[nodiscard]] int AdtlStrgBldRqDelText(ADTL_STRG_RQ *rq, const ZOR_UC *name);
[[nodiscard]] int AdtlStrgBldRqCreateIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name,
                                          const int values[10]);
[[nodiscard]] int AdtlStrgBldRqCreateText(ADTL_STRG_RQ *rq, const ZOR_UC *name,
                                          const ZOR_UC *value);

// Adding a request to the block being built. AdtlStartRq starts a block
// with no record (no self-identification record either): AdWriteRec's
// result. The three others: AD_STRG_OK; AD_STRG_INVALID_ARG for a null name
// or one beginning with NUL; AD_STRG_ERROR when AdWriteRec fails. A name
// shorter than 20 characters is taken up to its NUL, as by the builders;
// the record's blanks stay behind it.
int AdtlStartRq(void);
[[nodiscard]] int AdtlWriteRqCreateIntg(const ZOR_UC name[20], const int values[10],
                                        AD_BLK_HEAD **block, int *length);
[[nodiscard]] int AdtlWriteRqReadIntg(const ZOR_UC name[20], AD_BLK_HEAD **block, int *length);
[[nodiscard]] int AdtlWriteRqDelIntg(const ZOR_UC name[20], AD_BLK_HEAD **block, int *length);

// Answer readers: AD_STRG_OK, or AD_STRG_INVALID_ARG for a null record or
// an answer of another kind (integer: 11, 21; short text: 12, 22), or
// AD_STRG_ERROR (outputs untouched) when no memory is left for the calling
// thread's copy. The name and the value point into the calling thread's
// areas (also readable after it ended) that its next call overwrites; the
// lengths are 20 and 40, the trimmed lengths count up to the first NUL less
// trailing blanks.
int AdtlStrgRspGetIntg(const ADTL_STRG_RQ *answer, ZOR_UC **name, int *name_len, int *name_trimmed,
                       int values[10]);
int AdtlStrgRspGetText(const ADTL_STRG_RQ *answer, ZOR_UC **name, int *name_len, int *name_trimmed,
                       ZOR_UC **value, int *value_len, int *value_trimmed);
// 1 integer, 2 short text, 3 long text, 0 otherwise (and for null).
int AdtlStrgGetType(const ADTL_STRG_RQ *answer);
// 1 when the request writes or creates the short-text entry
// "FAV_COMPUTE_SERVER" (at most 20 name characters compared), else 0.
int AdXStrgLoadBalance(const ADTL_STRG_RQ *request);
// The name of a result code (buf at least 22 characters), else the code in
// decimal in buf.
const ZOR_UC *AdtlErrorText(int code, ZOR_UC *buf);

// The converter pair of opcode 21. While ad_client_is_ex is set, the texts of
// a logon-group record going out are turned into EBCDIC.
extern int ad_client_is_ex;
void AdCvtRecRzlStrgToInt(const void *external, void *internal);
void AdCvtRecRzlStrgToExt(void *internal, void *external);

/* ------------------------------------------------------- the storage area */

// The store that answers storage requests: three tables of named entries in
// the memory of the process that hosts it. A slot is free when the first
// character of its name is NUL; names are unique within a table and compared
// as 20 characters. Short-text slots 0 to 99 take logon-group records
// (values beginning with "LG_EYECAT"), other short texts go from slot 100.
// The integer and short-text tables grow by 200 slots when full; the
// long-text table keeps its size.
inline constexpr int ADTL_LTEXT_LEN = 200;

struct STRG_INT_ENTRY {
  ZOR_UC name[ADTL_NAME_LEN];
  int values[10];  // host order
};
struct STRG_TEXT_ENTRY {
  ZOR_UC name[ADTL_NAME_LEN];
  ZOR_UC value[ADTL_TEXT_LEN];
};
struct STRG_LTEXT_ENTRY {
  ZOR_UC name[ADTL_NAME_LEN];
  ZOR_UC value[ADTL_LTEXT_LEN];
};

struct ADM_STRG_AREA {
  int version;   // 1
  int size;      // 80
  int name_len;  // 20
  int int_max;   // slots of the integer table
  int int_peek;  // 1 + the highest used integer slot, 0 when none
  int text_max;
  int text_peek;
  int text_len;  // 40
  int ltext_max;
  int ltext_peek;
  int ltext_len;            // 200
  STRG_INT_ENTRY *int_tab;  // null when int_max is 0
  STRG_TEXT_ENTRY *text_tab;
  STRG_LTEXT_ENTRY *ltext_tab;  // null when ltext_max is 0
};

// Sets up the area unless it exists: int_entries integer slots,
// text_entries short-text slots (a count of 99 or less gets 100 added, so
// that other texts find slots beside the group records), ltext_entries
// long-text slots. AD_STRG_OK, or AD_STRG_NOT_INITED
// when memory is short or a count is negative or too large (no area then).
int AdtlInit(int int_entries, unsigned text_entries, int ltext_entries);
// Releases the area; the next request sets up 200, 200 and 0 slots.
void AdtlFree(void);
// The area, or null: for the storage file and for inspection.
const ADM_STRG_AREA *AdtlArea(void);

// The handlers of opcode AD_RZL_STRG for AdDefOpcode (full access) and
// AdDefOpcodeSec (sec 1 may only read; change, create, delete and dump are
// answered AD_RZL_ACCESS_DENIED). request and answer are ADTL_STRG_RQ
// records in their internal form; the result is a storage result code. A
// request with several answers (read-alls, long-text reads) leaves *more at
// 2 until its last answer; its cursor is process-wide, so one request is
// finished before the next begins (the executor does that).
// A read-all answers at most 290 entries with a frame, 90 without; long
// texts are answered in pieces of 70, 70 and 60 characters at value_offset
// 0, 70 and 140.
int AdXStrg(const void *request, void *answer, char *more);
int AdXStrgSec(const void *request, void *answer, char *more, int sec);
int AdIXStrg(const void *request, void *answer, char *more, int sec);

// Table operations of the handler, on the area given. create 1 refuses an
// existing name (AD_RZL_STRG_EXISTS). AD_STRG_OK; AD_RZL_STRG_ERROR when a
// table cannot grow, the long-text table has no free slot, or a long-text
// piece lies outside the value (value_offset above 200, value_len beyond the
// request's 76 value bytes); AD_STRG_INVALID_ARG for a name beginning with
// NUL (it would mark its slot free).
int WriteI(ADM_STRG_AREA *area, const ZOR_UC *name, const ADTL_STRG_RQ *request, int create);
int WriteC(ADM_STRG_AREA *area, const ZOR_UC *name, const ADTL_STRG_RQ *request, int create);
int WriteLC(ADM_STRG_AREA *area, const ZOR_UC *name, const ADTL_STRG_RQ *request, int create);
// From *index, the next used integer slot below the peek into answer (name
// and the ten values big-endian) with *index set to it: AD_STRG_OK; else
// *index becomes int_max and AD_RZL_STRG_NOT_FOUND.
int ReadIdxI(const ADM_STRG_AREA *area, int *index, ADTL_STRG_RQ *answer);

/* ------------------------------------------------------- the storage file */

// Writes the area to the text file path ("# version 1.<minor>", then I, T, G
// and L lines, tab-separated). AD_STRG_OK, or AD_STRG_ERROR for a null path
// or a file that cannot be opened or written.
[[nodiscard]] int AdtlSerialize(const ZOR_UC *path, int minor);
// Replaces the area by the file's entries, executed as storage requests
// through the executor (sec 2: AdXStrgSec must be registered for opcode 21
// with AdDefOpcodeSec). AD_STRG_OK when the whole file was applied (a file of
// comments alone leaves no area). A load that stops leaves no area and
// returns AD_STRG_ERROR (null path, file not opened, an L line, a line of
// another kind, too few fields, a number out of range, a G line of another
// version), NiStrToAddr's code for an unreadable address, or the executor's
// code.
int AdtlDeserialize(const ZOR_UC *path);
