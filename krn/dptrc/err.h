// Error information: the per-thread record in which every layer leaves the
// details of its last failure, and the functions that write, read, print and
// carry it (within the process and to peers in the network form).
//
// Every function works on the calling thread's own record; nothing here
// takes a lock of its own, and threads never see each other's records.
// Only trace output goes through the trace lock of the trace writer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "krn/dptrc/dptrc.h"
#include "zortypes.h"

// ---------------------------------------------------------------------------
// Sizes and layout of the information area
// ---------------------------------------------------------------------------

constexpr unsigned ERR_INFO_SIZE = 500;  // information area, system characters
constexpr unsigned ERR_TEXT_SIZE = 683;  // printable form (ErrPr)
constexpr int ERR_FIELD_COUNT = 21;      // NUL-terminated fields of a record
constexpr int ERR_MSG_KEY_LEN = 5;       // message-key length of a new record
constexpr int ERR_MSG_KEY_MAX = 10;      // largest message-key length

// Field numbers of the information area. Fields 0 and 20 are the eyecatcher
// "*ERR*", field 1 the layout version "1". Numbers are decimal text, empty
// when 0 (the counter is always written).
enum ErrField : int {
  ERR_FLD_EYE = 0,
  ERR_FLD_LAYOUT = 1,
  ERR_FLD_ERROR = 2,          // formatted error text
  ERR_FLD_RC = 3,             // return code
  ERR_FLD_COMPONENT = 4,      // "NI (network interface)", ...
  ERR_FLD_RELEASE = 5,        // "721"
  ERR_FLD_VERSION = 6,        // component version
  ERR_FLD_MODULE = 7,         // source file
  ERR_FLD_LINE = 8,           // source line
  ERR_FLD_DETAIL = 9,         // formatted detail text
  ERR_FLD_TIME = 10,          // continuous local time, 24-character form
  ERR_FLD_SYSCALL = 11,       // failed system call
  ERR_FLD_ERRNO = 12,         // system error number
  ERR_FLD_ERRNO_TEXT = 13,    // its text
  ERR_FLD_COUNTER = 14,       // thread's error counter
  ERR_FLD_LOCATION = 15,      // thread's location text
  ERR_FLD_DESCR_MSGNO = 16,   // message key of the error text
  ERR_FLD_DESCR_VARGS = 17,   // its arguments joined by ";;;;"
  ERR_FLD_DETAIL_MSGNO = 18,  // message key of the detail text
  ERR_FLD_DETAIL_VARGS = 19,  // its arguments joined by ";;;;"
  ERR_FLD_EYE_END = 20,
};

// ---------------------------------------------------------------------------
// Return codes of every Err function. The functions below name the codes
// they return; the numbers appear only here.
// ---------------------------------------------------------------------------

constexpr int ERR_OK = 0;
constexpr int ERR_ETOOLARGE = -1;    // record over 500 characters / target too small
constexpr int ERR_ENOINFO = -2;      // thread holds no error information
constexpr int ERR_EFIELD = -3;       // field number not allowed
constexpr int ERR_EPARAM = -4;       // bad length or parameter
constexpr int ERR_ENOMEM = -5;       // no thread key or no memory
constexpr int ERR_EEYECATCH = -6;    // eyecatcher destroyed: not an information block
constexpr int ERR_EINCOMPLETE = -7;  // fewer than 21 fields
constexpr int ERR_ECONV = -8;        // character conversion failed

// ---------------------------------------------------------------------------
// The per-thread record
// ---------------------------------------------------------------------------

// One per thread, created zeroed (message-key length 5) by the first Err call
// of the thread and kept under the thread key `zor_err_glob_key`, whose
// destructor is ErrFree. The record owns every pointer in it. Only the
// owning thread touches it.
struct ERR_INFO {
  ZOR_UC *info;          // information area, ERR_INFO_SIZE characters, or null
  ZOR_UC *text;          // printable form, ERR_TEXT_SIZE characters, or null
  uint32_t counter;      // errors written in this thread (ErrISetSys, ErrCpTo)
  ZOR_UC *location;      // heap copy of the location text, or null
  ZOR_UC *msgFileName;   // heap copy of the message-file name, or null
  int32_t msgKeyLen;     // message-key length, 0..10
  uint32_t infoLen;      // characters of `info` in use, NULs included; 0 = none
  FILE *msgFile;         // open message file, or null
  ZOR_UC *mergedText;    // error text filled from the message file, or null
  ZOR_UC *mergedDetail;  // detail text filled from the message file, or null
};

// Text lookup in the message file: (message key, language letter, output,
// output size) -> non-zero when a text was found.
typedef int (*ERR_GET_TXT_FUNC)(const ZOR_UC *key, ZOR_UC language, ZOR_UC *buffer, int size);

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

// Records a new error in the calling thread's record, replacing the previous
// one (only the counter and the location text carry over).
//  component: the component's name, required; module: source file or null;
//  version, line, rc: numbers, empty fields when 0.
//  text_format, detail_format: printf formats (null = empty), each may begin
//  with a message key "(" + key + ")"; the variable arguments are those of
//  the text format followed by those of the detail format.
// Text from outside (peer names, paths, messages of other libraries) must be
// passed as a "%s" argument, never as part of a format.
// Returns ERR_OK; ERR_ETOOLARGE when the record would exceed 500 characters
// (the thread is then left without error information, every field is traced
// at level 1, the counter is still raised); ERR_ENOMEM without thread key or
// memory.
int ErrSet(const ZOR_UC *component, int version, const ZOR_UC *module, int line,
           const ZOR_UC *text_format, int rc, const ZOR_UC *detail_format, ...);

// As ErrSet after a failed system call: also the name of the call (or null)
// and the system error number (0 for none) with its text. A non-zero log
// flag writes a "***LOG Q0I" line and a system-log record. The argument
// lists of both formats are kept whether or not a message key is given.
// Codes as ErrSet.
int ErrSetSys(const ZOR_UC *component, int version, const ZOR_UC *module, int line,
              unsigned char log_flag, const ZOR_UC *text_format, int rc,
              const ZOR_UC *detail_format, const ZOR_UC *syscall, int errno_value, ...);

// The common writer of ErrSet and ErrSetSys; all texts already formatted
// (any of them may be null). Codes as ErrSet.
int ErrISetSys(const ZOR_UC *component, int version, const ZOR_UC *module, int line,
               unsigned char log_flag, const ZOR_UC *text, int rc, const ZOR_UC *detail,
               const ZOR_UC *syscall, int errno_value, const ZOR_UC *descr_msgno,
               const ZOR_UC *descr_vargs, const ZOR_UC *detail_msgno, const ZOR_UC *detail_vargs);

// Replaces one field of the thread's record. Arguments after the number:
//  ERR_FLD_ERROR, ERR_FLD_DETAIL: format (optional message key) and its
//    arguments; the key and argument list go to ERR_FLD_DESCR_MSGNO and
//    ERR_FLD_DESCR_VARGS resp. ERR_FLD_DETAIL_MSGNO and ERR_FLD_DETAIL_VARGS;
//  ERR_FLD_RC, ERR_FLD_COUNTER: int (empty when 0);
//  ERR_FLD_ERRNO: int (written also for 0), ERR_FLD_ERRNO_TEXT follows with
//    its text;
//  ERR_FLD_LOCATION, ERR_FLD_DESCR_MSGNO, ERR_FLD_DETAIL_MSGNO: format and
//    its arguments;
//  ERR_FLD_COMPONENT .. ERR_FLD_LINE, ERR_FLD_SYSCALL, ERR_FLD_ERRNO_TEXT,
//    ERR_FLD_DESCR_VARGS, ERR_FLD_DETAIL_VARGS: one string, taken as it is.
// Returns ERR_OK; ERR_ENOINFO without error information; ERR_EFIELD for
// ERR_FLD_EYE, ERR_FLD_LAYOUT, ERR_FLD_TIME or a number outside
// ERR_FLD_ERROR .. ERR_FLD_DETAIL_VARGS; ERR_ETOOLARGE when the record would
// exceed 500 characters (record unchanged); ERR_ENOMEM.
int ErrReplace(int field_no, ...);

// Drops the thread's error information. ERR_OK, or ERR_ENOMEM.
int ErrClear();

// Sets the information length and nothing else: ERR_OK; ERR_EPARAM above
// 500; ERR_ENOMEM.
int ErrSetLength(unsigned length);

// Sets the thread's location text (printf, at most 499 characters) that goes
// into LOCATION of every later record. ERR_OK or ERR_ENOMEM.
int ErrSetMyLocation(const ZOR_UC *format, ...) DPTRC_PRINTF(1, 2);

// The thread's location text, or "". Valid until the next ErrSetMyLocation.
const ZOR_UC *ErrGetMyLocation();

// Sets the message-key length: ERR_OK; ERR_EPARAM above ERR_MSG_KEY_MAX;
// ERR_ENOMEM.
int ErrSetMsgKey(unsigned short length);

// Frees a record and everything it owns; the destructor of the thread key.
// With null the calling thread's record is taken (and its key value
// cleared). Nothing happens while the key does not exist.
void ErrFree(ERR_INFO *record = nullptr);

// Deletes the thread key at process end; the thread library's code (the
// thread library names them in krn/thr/thr.h).
int ErrProExit();

// Text of a system error number for the ERRNO TEXT field, into buffer of
// size characters, always terminated: "" for 0 and from 10000 up;
// "(%d) - error text too long" when the C library's text does not fit;
// "(%d) - illegal errno" when it has none. Null when size < 1.
ZOR_UC *ErrPrErrno2(int errno_value, ZOR_UC *buffer, int size);

// The C library's text of a number, "" for 0 and from 10000 up. Thread-safe
// (per-thread buffer, valid until the thread's next call, also after the
// thread ended; "?" when no memory is left for it).
const ZOR_UC *ErrPrErrno(int errno_value);

// Copies a text with every "%" doubled so that it can serve as a format;
// stops before the first character that does not fit into size-1. Returns
// the buffer, null when size is 0.
ZOR_UC *ErrSafeAsFmtString(const ZOR_UC *text, ZOR_UC *buffer, unsigned size);

// Interface version of this module: ERR_INTERFACE_VERSION.
constexpr int ERR_INTERFACE_VERSION = 2;
int ErrVersion();

// "721" into buffer (cut to size-1, terminated); nothing for null/size <= 0.
void ErrZorDllRelease(ZOR_UC *buffer, int size);

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

// 1 when the thread holds error information, else 0.
int ErrIsAInfo();

// Field ERR_FLD_EYE .. ERR_FLD_EYE_END as stored, pointing into the thread's area (valid until the
// next change of the record); "" when there is none, when the record is
// incomplete, or for another number. Never null.
const ZOR_UC *ErrGetFld(int field_no);

// Field ERR_FLD_ERROR .. ERR_FLD_LOCATION for a language letter (the texts
// of ERR_FLD_ERROR and ERR_FLD_DETAIL from the message file when found); ""
// otherwise.
const ZOR_UC *ErrGetFldL(int field_no, ZOR_UC language);

// Each argument is the address of a text pointer, or null. On success the
// pointers point at the fields inside the thread's area; every given pointer
// is set to "" first, so it is valid after a failure too.
// Codes: ERR_OK; ERR_ENOINFO without information; ERR_EPARAM when the length
// is above 500; ERR_EEYECATCH when an eyecatcher is destroyed;
// ERR_EINCOMPLETE with fewer than 21 fields; ERR_ENOMEM.
int ErrGet(const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
           const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc, const ZOR_UC **detail,
           const ZOR_UC **syscall, const ZOR_UC **errno_str, const ZOR_UC **location,
           const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errno_text,
           const ZOR_UC **counter);
int ErrGetAll(const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
              const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc, const ZOR_UC **detail,
              const ZOR_UC **syscall, const ZOR_UC **errno_str, const ZOR_UC **location,
              const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errno_text,
              const ZOR_UC **counter, const ZOR_UC **descr_msgno, const ZOR_UC **descr_vargs,
              const ZOR_UC **detail_msgno, const ZOR_UC **detail_vargs);
int ErrGetL(ZOR_UC language, const ZOR_UC **component, const ZOR_UC **version,
            const ZOR_UC **module, const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc,
            const ZOR_UC **detail, const ZOR_UC **syscall, const ZOR_UC **errno_str,
            const ZOR_UC **location, const ZOR_UC **time, const ZOR_UC **release,
            const ZOR_UC **errno_text, const ZOR_UC **counter);
// The common reader: language ' ' returns the stored texts, another letter
// replaces error text and detail by message-file texts where found. Codes
// as ErrGet.
int ErrIGet(ZOR_UC language, const ZOR_UC **component, const ZOR_UC **version,
            const ZOR_UC **module, const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc,
            const ZOR_UC **detail, const ZOR_UC **syscall, const ZOR_UC **errno_str,
            const ZOR_UC **location, const ZOR_UC **time, const ZOR_UC **release,
            const ZOR_UC **errno_text, const ZOR_UC **counter, const ZOR_UC **descr_msgno,
            const ZOR_UC **descr_vargs, const ZOR_UC **detail_msgno, const ZOR_UC **detail_vargs);

// Address and length of the raw information area. ERR_OK; ERR_ENOINFO when
// there is no information (outputs set all the same); ERR_ENOMEM.
int ErrGetAttr(ZOR_UC **area, unsigned *length);

// Printable form of the thread's record in its text area (valid until the
// next print), "" when there is none. ErrPrL with language-dependent texts.
const ZOR_UC *ErrPr();
const ZOR_UC *ErrPrL(ZOR_UC language);

// Writes the framed record to a trace handle (null = stderr). ERR_OK (also
// when the handle is `tf` and `ct_level` is 0); ERR_ENOINFO without
// information; otherwise the codes of ErrGet.
int ErrTrace(FILE *handle);

// Formats one labelled field into output (bounded by size), wrapping values
// at 62 characters. Used by ErrPr and ErrTrace. ERR_OK.
int ErrITrace(const ZOR_UC *prefix, const ZOR_UC *label, const ZOR_UC *value, ZOR_UC *output,
              int size);

// Dumps a refused block to the default trace under a title. ERR_OK.
int ErrPrBadInfo(const void *data, int length, const ZOR_UC *title);

// ---------------------------------------------------------------------------
// Carrying error information
// ---------------------------------------------------------------------------

// Installs a whole raw block (taken with ErrGetAttr/ErrCpFrom) as the
// thread's record and raises the counter (kept as the block has it when
// the raised one does not fit). ERR_OK; ERR_EEYECATCH without "*ERR*" at
// both ends; ERR_ETOOLARGE when longer than 500; ERR_ENOMEM.
int ErrCpTo(const ZOR_UC *block, unsigned length);

// Copies the raw area into buffer. ERR_OK (nothing copied when there is no
// information); ERR_ETOOLARGE when size is below the information length;
// ERR_ENOMEM.
int ErrCpFrom(void *buffer, unsigned size);

// The thread's record in network form (UTF-8) into buffer of size bytes;
// *length (when given) receives the byte count, 0 for no information.
// ERR_OK; ERR_ENOMEM; ERR_ECONV when the conversion failed or the buffer is
// too small.
int ErrCpIntToNet(void *buffer, unsigned *length, int size);
int ErrCpIntToNet2(void *buffer, unsigned *length, int size, const void *block, int block_length);

// Installs a block received in network form (UTF-8, or EBCDIC when it
// begins with the EBCDIC "*ERR*") as the thread's record. The block must hold
// "*ERR*" at both ends and at least 21 fields. The counter is not raised.
// ERR_OK; ERR_ETOOLARGE when longer than 500 (the thread's own record stays
// as it was); ERR_EEYECATCH when malformed (eyecatcher, too short, too few
// fields) and ERR_ECONV when the conversion failed, both leaving the thread
// without error information; ERR_ENOMEM.
int ErrCpNetToInt(const void *data, unsigned length);

// ---------------------------------------------------------------------------
// Message file
// ---------------------------------------------------------------------------

// Sets the thread's message-file name once (later calls change nothing).
// ERR_OK or ERR_ENOMEM.
int ErrSetMsgFile(const ZOR_UC *path);

// Replaces the process-wide text-lookup hook (null restores ErrGetTxt). Set
// it before threads read texts. ERR_OK.
int ErrSetGetTxt(ERR_GET_TXT_FUNC lookup);

// Default lookup: the first line of the message file ("ERR_MSG_FILE", else
// "errmsg") that begins with the language letter and the key; the rest of
// the line without newline goes to buffer (size-1 at most). 1 found, else 0.
int ErrGetTxt(const ZOR_UC *key, ZOR_UC language, ZOR_UC *buffer, int size);

// Fills a template: "&" + digit d takes argument d (0 and 1 the first),
// "&" + other character takes the next argument in turn (the character
// stays). Arguments are the pieces of `arguments` between ";;;;". Writes at
// most size-1 characters and terminates. ERR_OK.
int ErrMergeTxt(ZOR_UC *output, int size, const ZOR_UC *template_text, const ZOR_UC *arguments);
