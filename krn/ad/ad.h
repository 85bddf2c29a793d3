// Admin blocks: a 36-byte header followed by records of exactly 104 bytes,
// each naming an operation by its opcode and carrying 100 data bytes. The
// message-server client sends request blocks inside admin messages and
// walks the reply blocks record by record.
//
// A caller builds AD_REC records (AdInitRec, then the opcode and its
// fields), packs them with AdWriteRec and reads replies with AdReadRec; only
// the converters see the wire form AD_REC_EXT. Where the system character is
// 8 bits wide both forms are the same 104 bytes. Where it is 16 bits wide a
// field at external offset o stays at data[o] internally: a text field as
// its characters (UTF-8 on the wire), a binary field as its bytes from the
// first byte of data[o].
//
// Threads: the request and reply areas, the writer's and reader's state, the
// conversion and handler tables and the AD trace level are process-wide
// without a lock. One thread at a time may build, read, convert or execute
// blocks or change the tables; callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zoruc.h"
#include "zortypes.h"

/* ---------------------------------------------------------- return codes */

inline constexpr int AD_O_K = 0;                // named "ZOR_O_K"
inline constexpr int ADCALLBACKNOTDEFINED = 1;  // name only
inline constexpr int ADEINVAL = -1;             // opcode or action out of range
inline constexpr int ADEBLKTOOLARGE = -2;       // no room for one more record
inline constexpr int ADEHEAD_DESTROYED = -3;    // block header or length fails a check
inline constexpr int ADEHEAPOVERFLOW = -4;      // the request area cannot be allocated
inline constexpr int ADACCESSDENIED = -5;       // name only
inline constexpr int ADNOTRACE = -6;            // the user-list reply overflowed (executor)

/* ---------------------------------------------------------- the formats */

inline constexpr int AD_REC_SIZE = 104;
inline constexpr int AD_DATA_LEN = 100;
inline constexpr int AD_HEAD_SIZE = 36;
inline constexpr int AD_MAX_RECORDS = 297;  // what the scratch area holds
inline constexpr int AD_SCRATCH_SIZE = AD_HEAD_SIZE + AD_MAX_RECORDS * AD_REC_SIZE;  // 30924
inline constexpr int AD_WRITE_ROOM = 30680;  // room for records of a new block (295)

inline constexpr unsigned char AD_VERSION = 1;
inline constexpr unsigned char AD_REQUEST = 1;
inline constexpr unsigned char AD_REPLY = 2;

// Opcodes built or read in this system (the full vocabulary: AdOpcodeText).
inline constexpr unsigned char AD_GENERAL = 0;
inline constexpr unsigned char AD_PROFILE = 1;
inline constexpr unsigned char AD_USRLST = 6;
inline constexpr unsigned char AD_TIMEINFO = 8;
inline constexpr unsigned char AD_ECHO = 14;
inline constexpr unsigned char AD_MSGSERVER = 15;
inline constexpr unsigned char AD_RZL_STRG = 21;
inline constexpr unsigned char AD_EM = 25;
inline constexpr unsigned char AD_ES = 26;
inline constexpr unsigned char AD_ARFC_NOREQ = 41;
inline constexpr unsigned char AD_SELFIDENT = 60;
inline constexpr int AD_MAX_OPCODES = 100;  // opcodes 0 to 99 can have handlers

// The block header as it lies on the wire.
struct AD_BLK_HEAD {
  char eyecatcher[12];    // "AD-EYECATCH" and a NUL
  unsigned char version;  // 1
  unsigned char type;     // AD_REQUEST or AD_REPLY
  char rec_size[11];      // "104", right-aligned, blank padded
  char rec_count[11];     // the record count, right-aligned, blank padded
};
static_assert(sizeof(AD_BLK_HEAD) == AD_HEAD_SIZE);
static_assert(offsetof(AD_BLK_HEAD, rec_size) == 14);
static_assert(offsetof(AD_BLK_HEAD, rec_count) == 25);

// A record on the wire. (The result byte is called errnum: errno is a macro.)
struct AD_REC_EXT {
  unsigned char opcode;    // the operation
  unsigned char serial;    // number of a reply among the replies to one request
  unsigned char executed;  // 0 in requests, 1 in replies written after execution
  unsigned char errnum;    // 0 in requests, the handler's result in replies
  char data[AD_DATA_LEN];  // the opcode's fields, texts as 8-bit characters
};
static_assert(sizeof(AD_REC_EXT) == AD_REC_SIZE);

// A record as callers build and read it: texts as system characters.
struct AD_REC {
  unsigned char opcode;
  unsigned char serial;
  unsigned char executed;
  unsigned char errnum;
  ZOR_UC data[AD_DATA_LEN];
};

// A converter takes the source record's data and writes the fields of its
// opcode's layout into the destination's data; other bytes keep their value.
// A converter into the external form may also mend the internal record it
// is given (the EM-ADM key's unprintable characters become "0" in both).
using AD_CVT_TO_EXT = void (*)(void *internal, void *external);
using AD_CVT_TO_INT = void (*)(const void *external, void *internal);

/* ------------------------------------------------------------ records */

// opcode, serial, executed and errnum 0; the data blanks.
void AdInitRec(AD_REC *rec);
void AdInitRecExt(AD_REC_EXT *rec);

// Number text fields of width w: written right-aligned in blanks with "-"
// before the first digit; 0, or -1 with "*" in the first position when the
// number (or INT_MIN) does not fit. Read: w <= 0, blanks only, no digit after
// the optional "-" give -1 (as does the value -1); digits up to the first
// non-digit, wrapping as a 32-bit integer.
int AdNumToStr(int value, ZOR_UC *field, int width);
int AdStrToNum(const ZOR_UC *field, int width);
int AdNumToUtf8(int value, char *field, int width);
int AdUtf8ToNum(const char *field, int width);

/* ------------------------------------------------------------- blocks */

// flag 1 starts a request block in the request area (a self-identification
// record first, unless rec is null or of opcode AD_SELFIDENT or AD_RZL_STRG)
// and adds rec; any other flag adds rec to the block being built. On success
// *block and *length describe the block so far (valid until the next start).
// AD_O_K; ADEBLKTOOLARGE (after 295 records; the block, *block and *length
// unchanged); ADEHEAPOVERFLOW (no request area). rec is converted in place
// as its opcode's converter does (see AD_CVT_TO_EXT).
[[nodiscard]] int AdWriteRec(AD_REC *rec, char flag, AD_BLK_HEAD **block, int *length);

// Walks a received block: *state 1 for the first call (the header and the
// length are checked), again while *state reads 2. Each AD_O_K either hands
// out one record in *record (state 2: more follow, 3: the last) or nothing
// with state 3. A self-identification record in first place is skipped. The
// record handed out is overwritten by the next call and carries nothing of an
// earlier one. ADEHEAD_DESTROYED for a header or length that fails a check
// (the state byte unchanged). The block must stay unchanged until read.
int AdReadRec(const AD_BLK_HEAD *block, int length, char *state, AD_REC **record);

// Converts one record by its opcode through the conversion table; an opcode
// without a converter passes its data unchanged.
void AdCvtRecToExt(AD_REC *in, AD_REC_EXT *out);
void AdCvtRecToInt(const AD_REC_EXT *in, AD_REC *out);
// Enters a converter pair for an opcode (the defaults are entered on the
// first conversion and replace earlier entries then). Always AD_O_K.
int AdRegisterCvtFunctions(unsigned char opcode, AD_CVT_TO_EXT to_ext, AD_CVT_TO_INT to_int);
void AdRegisterDefaultCvtFunctions(void);

// The header and record headers of a block to the trace (ct_level >= 2).
// length bounds what is read; the count field is trusted no further.
void AdTraceBlk(const AD_BLK_HEAD *block, int length);
// The name of a return code into buf (at least 21 characters) and returned;
// another code in decimal into buf, and buf returned.
const ZOR_UC *AdErrorText(int code, ZOR_UC *buf);
// 297 and 30924.
void AdSizeInfo(int *max_records, int *max_bytes);
void AdRecordConvertToForeign(void);

// The name of an opcode, or "AD_OPCODE_<n>" in the calling thread's own
// buffer, kept until its next such lookup (also beyond the thread's end).
const ZOR_UC *AdOpcodeText(unsigned char opcode);
// The same with the numbered name written into the caller's buffer of
// AD_OPCODE_TEXT_LEN characters (a report labels from its own).
inline constexpr int AD_OPCODE_TEXT_LEN = 24;
const ZOR_UC *AdOpcodeTextInto(unsigned char opcode, ZOR_UC *buffer);

// The AD trace level (profile parameter "ad/TRACE").
int AdTrcLevel(void);
void AdSetTrcLevel(int level);

// The default converter pairs, a pair a record layout (named by tests and
// users, and in a registration of a program's own).
void AdCvtNoneToExt(void *internal, void *external);
void AdCvtNoneToInt(const void *external, void *internal);
void AdCvtRecEmAdmToExt(void *internal, void *external);
void AdCvtRecEmAdmToInt(const void *external, void *internal);
void AdCvtRecGeneralToExt(void *internal, void *external);
void AdCvtRecGeneralToInt(const void *external, void *internal);
void AdCvtRecGeneral2ToExt(void *internal, void *external);
void AdCvtRecGeneral2ToInt(const void *external, void *internal);
void AdCvtRecProfileToExt(void *internal, void *external);
void AdCvtRecProfileToInt(const void *external, void *internal);
void AdCvtRecWpStatToExt(void *internal, void *external);
void AdCvtRecWpStatToInt(const void *external, void *internal);
void AdCvtRecQueueToExt(void *internal, void *external);
void AdCvtRecQueueToInt(const void *external, void *internal);
void AdCvtRecStartStopToExt(void *internal, void *external);
void AdCvtRecStartStopToInt(const void *external, void *internal);
void AdCvtRecWpConfToExt(void *internal, void *external);
void AdCvtRecWpConfToInt(const void *external, void *internal);
void AdCvtRecWpConf2ToExt(void *internal, void *external);
void AdCvtRecWpConf2ToInt(const void *external, void *internal);
void AdCvtRecUsrLstToExt(void *internal, void *external);
void AdCvtRecUsrLstToInt(const void *external, void *internal);
void AdCvtRecWpKillToExt(void *internal, void *external);
void AdCvtRecWpKillToInt(const void *external, void *internal);
void AdCvtRecTimeinfoToExt(void *internal, void *external);
void AdCvtRecTimeinfoToInt(const void *external, void *internal);
void AdCvtRecTmReconnectToExt(void *internal, void *external);
void AdCvtRecTmReconnectToInt(const void *external, void *internal);
void AdCvtRecDbReconnectToExt(void *internal, void *external);
void AdCvtRecDbReconnectToInt(const void *external, void *internal);
void AdCvtRecSetListParamToExt(void *internal, void *external);
void AdCvtRecSetListParamToInt(const void *external, void *internal);
void AdCvtRecCountWpsToExt(void *internal, void *external);
void AdCvtRecCountWpsToInt(const void *external, void *internal);
void AdCvtRecQueue2ToExt(void *internal, void *external);
void AdCvtRecQueue2ToInt(const void *external, void *internal);
void AdCvtRecShutdownStateToExt(void *internal, void *external);
void AdCvtRecShutdownStateToInt(const void *external, void *internal);
void AdCvtRecShutdownInfoToExt(void *internal, void *external);
void AdCvtRecShutdownInfoToInt(const void *external, void *internal);
void AdCvtRecShutdownErrorToExt(void *internal, void *external);
void AdCvtRecShutdownErrorToInt(const void *external, void *internal);
void AdCvtRecTbxDisplaceToExt(void *internal, void *external);
void AdCvtRecTbxDisplaceToInt(const void *external, void *internal);
void AdCvtRecArfcNoreqToExt(void *internal, void *external);
void AdCvtRecArfcNoreqToInt(const void *external, void *internal);
void AdCvtRecDelUserToExt(void *internal, void *external);
void AdCvtRecDelUserToInt(const void *external, void *internal);
void AdCvtRecShrParamToExt(void *internal, void *external);
void AdCvtRecShrParamToInt(const void *external, void *internal);
void AdCvtRecResetUsr02ToExt(void *internal, void *external);
void AdCvtRecResetUsr02ToInt(const void *external, void *internal);
void AdCvtRecSelfidentToExt(void *internal, void *external);
void AdCvtRecSelfidentToInt(const void *external, void *internal);
void AdCvtRecDpTraceChangeToExt(void *internal, void *external);
void AdCvtRecDpTraceChangeToInt(const void *external, void *internal);
void AdCvtRecDpDumpNiHdlToExt(void *internal, void *external);
void AdCvtRecDpDumpNiHdlToInt(const void *external, void *internal);
void AdCvtRecDpCallDelayedToExt(void *internal, void *external);
void AdCvtRecDpCallDelayedToInt(const void *external, void *internal);
void AdCvtRecSecSessionUpdateToExt(void *internal, void *external);
void AdCvtRecSecSessionUpdateToInt(const void *external, void *internal);
void AdCvtRecSecSessionTerminateToExt(void *internal, void *external);
void AdCvtRecSecSessionTerminateToInt(const void *external, void *internal);
void AdCvtRecHandleAclToExt(void *internal, void *external);
void AdCvtRecHandleAclToInt(const void *external, void *internal);
void AdCvtRecOAuthBuffResetToExt(void *internal, void *external);
void AdCvtRecOAuthBuffResetToInt(const void *external, void *internal);
void AdCvtTriggerTestToExt(void *internal, void *external);
void AdCvtTriggerTestToInt(const void *external, void *internal);

/* ---------------------------------------------------------- execution */

// The side that receives a block executes it: each request record goes to
// the handler registered for its opcode, and each call of a handler yields
// one reply record. A handler gets the request's internal data (100 system
// characters laid out for the opcode), the reply data filled with blanks and
// the more byte, 1 on the first call for a request record; it leaves more at
// 2 to be called again for one more reply to the same request, at anything
// else to finish. Its result becomes the reply's errnum byte. A secure
// handler also gets the caller's security class.
using AD_HANDLER = int (*)(const void *request, void *reply, char *more);
using AD_SEC_HANDLER = int (*)(const void *request, void *reply, char *more, int sec);
// Statistics hooks, called with the opcode before and after a request record.
using AD_STAT_HOOK = void (*)(int opcode);

// Executes a block: checks it (before any byte past the header is read),
// converts each request record to its internal form, runs the opcode's
// handler (sec 3: the plain handler; any other value: the secure handler,
// given sec) and collects the replies in the reply area, where the reply
// stays valid until the next execution. A record that arrives executed is
// skipped; an opcode above 99 gets no reply; an opcode without a handler
// gets one reply with errnum 1 (0 for AD_SELFIDENT). conv: the header's text
// fields travel in EBCDIC, in the request and in the reply (binary bytes and
// record data are not touched here; the caller's block is never changed).
// A block that lies in the reply area is first copied to the request area
// (which ends the block AdWriteRec was building).
// AD_O_K with *reply and *reply_length set; else neither is touched:
// ADEHEAD_DESTROYED (null block, header, record size or a length that
// differs from 36 + 104 x count; a block in the reply area longer than it);
// ADEBLKTOOLARGE (more than 295 reply records); ADNOTRACE (the same for the
// user list, AD_USRLST, below trace level 2); ADEHEAPOVERFLOW (an area
// cannot be allocated).
int AdIExecBlkConv(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length,
                   char conv, int sec);
int AdExecBlkConvSec(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length,
                     char conv, int sec);
// sec 3.
int AdExecBlkConv(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length,
                  char conv);
// conv 0, sec 3.
int AdExecBlk(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length);

// Registers the plain (AdDefOpcode) or secure (AdDefOpcodeSec) handler of an
// opcode and resets its counters; null removes it. The first registration
// of each kind also enters the echo handler for AD_ECHO (a later one for
// AD_ECHO replaces it). AD_O_K, or ADEINVAL for an opcode above 99 (nothing
// changes).
int AdDefOpcode(unsigned char opcode, AD_HANDLER handler);
int AdDefOpcodeSec(unsigned char opcode, AD_SEC_HANDLER handler);
// counts[0] and [1] become 0 first. action 1 resets the opcode's counters,
// action 2 reads them (executions below a million, millions). An opcode
// without a plain handler: AD_O_K and nothing else. ADEINVAL for an opcode
// above 99 or another action.
int AdAccessOpcode(unsigned char opcode, int action, int counts[2]);
// Removes every handler and counter; the echo handler is not entered again.
void AdClearOpcodes(void);
// The echo: the request data copied to the reply (when given), more 3, 0.
int AdEcho(const void *request, void *reply, char *more);
int AdEchoSec(const void *request, void *reply, char *more, int sec);
// Counting of executions per opcode, off at load.
void AdActivateStat(void);
void AdDeactivateStat(void);
// which 0: the hook before a request record, 1: after it (null switches it
// off); AD_O_K, or ADEINVAL for another which (nothing changes).
int AdRegisterExtStat(AD_STAT_HOOK hook, int which);
