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
inline constexpr int AD_STRG_OK = 0;               // named "ZOR_O_K"
inline constexpr int AD_STRG_ERROR = 1;            // code not served; adding to the block failed
inline constexpr int AD_STRG_INVALID_ARG = 2;      // missing record or name; answer of another kind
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
inline constexpr int ADTL_READALL_MARKER = 7353;   // both ends of a read-all frame

// The storage record, the 100 data bytes of an AD_REC of opcode 21 (where
// the system character is 8 bits wide the internal and external forms are
// the same bytes). Numbers in the value are big-endian.
struct ADTL_STRG_RQ {
  unsigned char code;          // request or answer code
  unsigned char name_len;      // 20 in every record built here
  unsigned char value_offset;  // read-all start slot; long-text piece offset
  unsigned char value_len;     // 10 integer, 40 short text, 0 delete
  ZOR_UC name[ADTL_NAME_LEN];  // blank padded
  unsigned char value[76];     // ten numbers, 40 characters, a read-all frame or a piece
};
static_assert(sizeof(ADTL_STRG_RQ) == AD_DATA_LEN);
static_assert(offsetof(ADTL_STRG_RQ, value) == 24);

// Builders: all 100 bytes zero, then the fields. AD_STRG_OK, or
// AD_STRG_INVALID_ARG (nothing written) for a null record or, where a name is
// taken, a null name or one beginning with NUL. Names are 20-character
// blank-padded fields, copied as they are; DelIntg alone takes a string.
int AdtlStrgBldRqInv(ADTL_STRG_RQ* rq);
int AdtlStrgBldRqDump(ADTL_STRG_RQ* rq);
int AdtlStrgBldRqReadall(ADTL_STRG_RQ* rq);
int AdtlStrgBldRqReadallIntg(ADTL_STRG_RQ* rq);
int AdtlStrgBldRqReadallText(ADTL_STRG_RQ* rq);
int AdtlStrgBldRqReadall2(ADTL_STRG_RQ* rq, int position, int count);
int AdtlStrgBldRqReadallIntg2(ADTL_STRG_RQ* rq, int position, int count);
int AdtlStrgBldRqReadallText2(ADTL_STRG_RQ* rq, int position, int count);
int AdtlStrgBldRqReadIntg(ADTL_STRG_RQ* rq, const ZOR_UC* name);
int AdtlStrgBldRqReadText(ADTL_STRG_RQ* rq, const ZOR_UC* name);
int AdtlStrgBldRqWriteIntg(ADTL_STRG_RQ* rq, const ZOR_UC* name, const int values[10]);
int AdtlStrgBldRqWriteText(ADTL_STRG_RQ* rq, const ZOR_UC* name, const ZOR_UC* value);
int AdtlStrgBldRqDelIntg(ADTL_STRG_RQ* rq, const ZOR_UC* name);
int AdtlStrgBldRqDelText(ADTL_STRG_RQ* rq, const ZOR_UC* name);
int AdtlStrgBldRqCreateIntg(ADTL_STRG_RQ* rq, const ZOR_UC* name, const int values[10]);
int AdtlStrgBldRqCreateText(ADTL_STRG_RQ* rq, const ZOR_UC* name, const ZOR_UC* value);

// Adding a request to the block being built. AdtlStartRq starts a block
// with no record (no self-identification record either): AdWriteRec's
// result. The three others: AD_STRG_OK; AD_STRG_INVALID_ARG for a null name
// or one beginning with NUL; AD_STRG_ERROR when AdWriteRec fails.
int AdtlStartRq(void);
int AdtlWriteRqCreateIntg(const ZOR_UC name[20], const int values[10], AD_BLK_HEAD** block,
                          int* length);
int AdtlWriteRqReadIntg(const ZOR_UC name[20], AD_BLK_HEAD** block, int* length);
int AdtlWriteRqDelIntg(const ZOR_UC name[20], AD_BLK_HEAD** block, int* length);

// Answer readers: AD_STRG_OK, or AD_STRG_INVALID_ARG for a null record or
// an answer of another kind (integer: 11, 21; short text: 12, 22). The name
// and the value point into static areas that the next call overwrites; the
// lengths are 20 and 40, the trimmed lengths count up to the first NUL less
// trailing blanks.
int AdtlStrgRspGetIntg(const ADTL_STRG_RQ* answer, ZOR_UC** name, int* name_len,
                       int* name_trimmed, int values[10]);
int AdtlStrgRspGetText(const ADTL_STRG_RQ* answer, ZOR_UC** name, int* name_len,
                       int* name_trimmed, ZOR_UC** value, int* value_len, int* value_trimmed);
// 1 integer, 2 short text, 3 long text, 0 otherwise (and for null).
int AdtlStrgGetType(const ADTL_STRG_RQ* answer);
// 1 when the request writes or creates the short-text entry
// "FAV_COMPUTE_SERVER" (at most 20 name characters compared), else 0.
int AdXStrgLoadBalance(const ADTL_STRG_RQ* request);
// The name of a result code (buf at least 22 characters), else the code in
// decimal in buf.
const ZOR_UC* AdtlErrorText(int code, ZOR_UC* buf);

// The converter pair of opcode 21. While ad_client_is_ex is set, the texts of
// a logon-group record going out are turned into EBCDIC.
extern int ad_client_is_ex;
void AdCvtRecRzlStrgToInt(const void* external, void* internal);
void AdCvtRecRzlStrgToExt(const void* internal, void* external);
