// Compression of transfer data: the compressed stream format, the LZC and
// LZH codecs behind it, the handle table that keeps one stream state per
// handle, the older interface on two fixed handles, and file compression.
//
// A compressed stream is an 8-byte header followed by the codec's data:
//
//   offset 0..3  plain length of the whole stream, 32-bit little-endian
//   offset 4     0x11/0x19 (LZC), 0x12/0x1A (LZH): version 1 in the high
//                nibble, algorithm in bits 0..2, 8 = CRC-block mode
//   offset 5..6  0x1F 0x9D
//   offset 7     LZC: 0x8D (clear mode, 13-bit codes); LZH: level 1..9
//
// LZC is the data part of the Unix compress .Z format (9- to 13-bit LZW
// codes). LZH is a deflate bit stream that starts with 2 + n filler bits and
// ends with one zero byte. In CRC-block mode the codec data comes in blocks,
// each behind its length and the running CRC-32 register of the compressed
// data, and the plain length and plain-data register follow the last block.
//
// Every function returns an int result code (CS_* below). Nothing here
// throws, allocates per call on the stream path, or ends the process.
//
// Thread safety: the handle table is guarded by CsLock; stream calls on
// different handles run in parallel. One handle is meant for one thread at a
// time; calls on one handle from several threads are serialised by the
// handle's call lock, so misuse costs results, never memory. The older
// interface (handles 300, 301) is not reentrant.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zortypes.h"

// ---- result codes ---------------------------------------------------------
enum : int {
  CS_OK = 0,                       // start/close succeeded; CRC-block: call again
  CS_END_OF_STREAM = 1,            // all data is out
  CS_END_OUTBUFFER = 2,            // output full: call again with new room
  CS_END_INBUFFER = 3,             // all input used: call again with more input
  CS_E_NO_OUTPUT = -2,             // no output room after a call that returned 2
  CS_E_NO_INPUT = -3,              // LZH: no input after 3 and the codec needs input
  CS_E_OUT_BUFFER_LEN = -10,       // output room unusable
  CS_E_IN_BUFFER_LEN = -11,        // input length negative or header too short
  CS_E_MAXBITS_TOO_BIG = -12,      // (not produced by this library)
  CS_E_INVALID_SUMLEN = -13,       // plain length negative (LZC: not positive)
  CS_E_IN_EQU_OUT = -14,           // LZC: input and output are one buffer
  CS_E_INVALID_ADDR = -15,         // LZC: input or output pointer missing
  CS_E_FATAL = -19,                // (not produced by this library)
  CS_E_BOTH_ZERO = -20,            // LZH decompressor: no input and no room
  CS_E_UNKNOWN_ALG = -21,          // algorithm unknown in option or header
  CS_E_UNKNOWN_TYPE = -22,         // LZH: block type not fixed or dynamic
  CS_E_FILENOTCOMPRESSED = -50,    // header bytes 5, 6 are not 1F 9D
  CS_E_MAXBITS_TOO_BIG_HDR = -51,  // LZC header: code width out of range
  CS_E_BAD_HUF_TREE = -52,         // LZH: invalid code lengths
  CS_E_NO_STACKMEM = -53,          // LZH: decoding tables too large
  CS_E_INVALID_CODE = -54,         // LZH: invalid code, repeat or distance
  CS_E_BAD_CODE_COUNT = -55,       // LZH: too many codes declared
  CS_E_CRC = -56,                  // CRC-block mode: CRC check failed
  CS_E_PLAIN_LENGTH = -57,         // LZH: decoded length differs from the header's
  CS_E_LZC_CODE = -60,             // LZC: invalid code or string too long
  CS_E_NO_FRAME = -71,             // stream ended or never started
  CS_E_INVALID_HANDLE = -81,
  CS_E_NO_MEMORY = -82,
  CS_E_LOCK_ENTER = -83,  // CsLock cannot be entered
  CS_E_LOCK_LEAVE = -84,  // CsLock cannot be left
  CS_E_NO_FREE_HANDLE = -85,
  CS_E_FILE_IN_OPEN = -100,   // file functions: input not opened
  CS_E_FILE_OUT_OPEN = -101,  // output not opened
  CS_E_FILE_HEADER = -102,    // header not read or stream not started
  CS_E_FILE_WRITE = -103,     // short write
  CS_E_FILE_EMPTY = -104,     // empty input file
  CS_E_FILE_HANDLE = -105,    // no handle
  CS_E_FILE_DIFFER = -106,    // CsVerifyFiles: the files differ
};

// Symbolic name of a result code ("CS_E_CRC"); "CS_E_???" for others.
const char *CsErrStr(int code);

// ---- option word ----------------------------------------------------------
// bit 0 starts a stream; option AND 6: 0 LZC, 2 LZH; bit 3 CRC-block mode;
// option >> 4 in 1..9 is the LZH level (else 2).
enum : int {
  CS_INIT_COMPRESS = 1,
  CS_INIT_DECOMPRESS = 1,
  CS_LZC = 0,
  CS_LZH = 2,
  CS_CRC_BLOCKS = 8,
};

constexpr int CS_HEAD_SIZE = 8;
constexpr int CS_HANDLE_BASE = 300;  // handle = slot index + 300
constexpr int CS_HANDLE_SLOTS = 500;
constexpr int CS_FIRST_HANDLE = 302;  // 300/301 belong to the older interface
constexpr int CS_PLAIN_BUF = 4128;    // native buffer of the exports, plain data
constexpr int CS_PACKED_BUF = 2080;   // native buffer of the exports, packed data

// ---- header ---------------------------------------------------------------
// Writes the 8 header bytes; CS_E_INVALID_SUMLEN (nothing written) when len
// is negative, else CS_OK.
int CsRSetHead(ZOR_RAW *head, int len, ZOR_RAW algorithm, ZOR_RAW last);
// Plain length from a header, or CS_E_FILENOTCOMPRESSED.
int CsRGetLen(const ZOR_RAW *head);
int CsRGetVersion(const ZOR_RAW *head);    // byte 4 >> 4
int CsRGetAlgorithm(const ZOR_RAW *head);  // byte 4 & 0xF

// ---- CRC-32 ---------------------------------------------------------------
// Running reflected CRC-32 (polynomial 0xEDB88320); reg starts 0xFFFFFFFF and
// is never complemented while running. A segment bounds what one limited
// call takes and marks where a block ends.
struct CRC32_HANDLE {
  uint32_t reg;      // CRC register
  uint32_t seg_pos;  // position inside the current segment
  uint32_t seg_len;  // segment length (0: no segments)
  uint32_t total;    // bytes taken so far
};
static_assert(sizeof(CRC32_HANDLE) == 16);

// New handle (seg_len 0 means 65536); null when memory is short. Caller
// frees with CRC32FreeHandle.
CRC32_HANDLE *CRC32NewHandle(int seg_len);
// Frees the handle; returns the standard CRC-32 (~reg) of the bytes taken,
// 0 for null.
uint32_t CRC32FreeHandle(CRC32_HANDLE *h);
// Adds bytes; with limit set takes at most seg_len - seg_pos. Returns the
// count taken (0 for a null handle).
unsigned CRC32HBuffer(CRC32_HANDLE *h, const ZOR_RAW *data, unsigned len, int limit);
// Register after len more bytes.
uint32_t CRC32Buf(uint32_t reg, const ZOR_RAW *data, unsigned len);

// ---- handle table ---------------------------------------------------------
// Hands out a free handle 302..799, allocating its state when the slot has
// none: at first in ascending order, then the one closed longest ago (first
// freed, first reused). The handle, or CS_E_LOCK_ENTER, CS_E_LOCK_LEAVE,
// CS_E_NO_FREE_HANDLE, CS_E_NO_MEMORY.
int CsSearchNewHandle();
// *handle = CsSearchNewHandle(); CS_OK when it is a handle, else the code.
int CsRGetHandle(int *handle);
// Gives a handle back. Outside 300..799: handle - 300 (never 0), nothing
// changes; CS_E_INVALID_HANDLE for the 300 lowest ints, whose difference
// has no int. A handle not in use: CS_E_INVALID_HANDLE. Otherwise CS_OK, or
// CS_E_LOCK_ENTER on lock failure. The state is detached under CsLock and
// freed after it, and only once no stream call on the handle is running.
[[nodiscard]] int CsRCloseHandle(int handle);
// Closes 302..799 as CsRCloseHandle would; CS_OK or the code of the last
// lock failure (CS_E_LOCK_ENTER, CS_E_LOCK_LEAVE).
[[nodiscard]] int CsRCloseAllHandles();
// Opens a fixed handle of the older interface (300, 301): 0 when already in
// use or its state exists, 1 when a state was allocated, CS_E_NO_MEMORY,
// CS_E_LOCK_ENTER; CS_E_INVALID_HANDLE for any other handle.
int CsOpenHandle(int handle);
// 1 when the handle lies in 300..799, holds a state and is in use.
int CsTestValidHandle(int handle);
// Introspection for tests and diagnostics (read under CsLock).
int CsHandleUseCountOf(int handle);  // -1 outside 300..799
int CsHandleHasState(int handle);    // 1/0
int CsHandleSumUseCount();

// ---- stream functions -----------------------------------------------------
// Starts a compression stream: CsRCompress(handle, sumlen, no input, 0, out,
// 8, option | 1). Its negative result is returned, else CS_OK. out needs 8
// bytes.
int CsRInitCompress(int handle, ZOR_RAW *out, int sumlen, int option);
// Compresses one piece of a stream of sumlen plain bytes; option bit 0
// starts the stream. read/written get the bytes taken from in and put into
// out (may be null). Progress: CS_END_OF_STREAM, CS_END_OUTBUFFER,
// CS_END_INBUFFER, CS_OK (CRC-block mode: call again with the rest).
// Refused, with the running stream left as it was: CS_E_INVALID_HANDLE,
// CS_E_IN_BUFFER_LEN, CS_E_OUT_BUFFER_LEN (negative lengths; a start with
// less than 8 bytes of room), CS_E_INVALID_SUMLEN, CS_E_UNKNOWN_ALG,
// CS_E_INVALID_ADDR, CS_E_IN_EQU_OUT (LZC), CS_E_NO_MEMORY (start),
// CS_E_NO_FRAME (no compressing stream runs on the handle). Stream errors:
// CS_E_NO_INPUT (LZH: no input after CS_END_INBUFFER), CS_E_NO_OUTPUT (no
// room after CS_END_OUTBUFFER), CS_E_OUT_BUFFER_LEN (LZC: room too small for
// the bytes it owes).
int CsRCompress(int handle, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                int option, int *read, int *written);
// Starts a decompression stream from the 8 header bytes at in: CS_OK or the
// start's negative code.
int CsRInitDecompress(int handle, const ZOR_RAW *in);
// Decompresses one piece; option bit 0 starts the stream from the header at
// in (inlen at least 8). Progress codes as CsRCompress. Refused, with the
// running stream left as it was: CS_E_INVALID_HANDLE, CS_E_IN_BUFFER_LEN,
// CS_E_OUT_BUFFER_LEN, CS_E_FILENOTCOMPRESSED, CS_E_UNKNOWN_ALG,
// CS_E_MAXBITS_TOO_BIG_HDR, CS_E_INVALID_ADDR, CS_E_IN_EQU_OUT (LZC),
// CS_E_NO_MEMORY (start), CS_E_NO_FRAME (no decompressing stream runs),
// CS_E_BOTH_ZERO (LZH). Damaged or cut data: CS_E_NO_INPUT, CS_E_NO_OUTPUT,
// CS_E_UNKNOWN_TYPE, CS_E_BAD_HUF_TREE, CS_E_NO_STACKMEM,
// CS_E_INVALID_CODE, CS_E_BAD_CODE_COUNT, CS_E_PLAIN_LENGTH, CS_E_LZC_CODE,
// CS_E_CRC. After such an error the stream cannot go on.
int CsRDecompress(int handle, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
                  int *read, int *written);

// ---- older interface (fixed handles 300/301, not reentrant) ---------------
int _CsInitCompr(ZOR_RAW *out, int sumlen, int option);
int _CsCompr(int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
             int *read, int *written);
int _CsInitDecompr(const ZOR_RAW *in);
int _CsDecompr(const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option, int *read,
               int *written);
int _CsInitComprEx(ZOR_RAW *out, int sumlen, int option, const char *file, int line);
int _CsComprEx(int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
               int *read, int *written, const char *file, int line);
int _CsInitDecomprEx(const ZOR_RAW *in, const char *file, int line);
int _CsDecomprEx(const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option, int *read,
                 int *written, const char *file, int line);
int CsSetHead(ZOR_RAW *head, int len, ZOR_RAW algorithm, ZOR_RAW last);
int CsGetLen(const ZOR_RAW *head);
int CsGetVersion(const ZOR_RAW *head);
int CsGetAlgorithm(const ZOR_RAW *head);
int CsRGetStorageSize();  // 0

// ---- file compression -----------------------------------------------------
// Optional parameters and results of the file functions.
struct CS_FILE_INFO {
  int option;             // option word; negative: 35 (LZH level 2); bit 0 added
  unsigned in_buf_size;   // read buffer; 50 or less: 8096
  unsigned out_buf_size;  // write buffer; 50 or less: 8096
  unsigned out_bytes;     // filled: bytes written to the output file
  unsigned in_bytes;      // filled: bytes taken from the input file
  int64_t msecs;          // filled: processor time of the last codec call, ms
};

// Compresses a file (LZC without a record). CS_END_OF_STREAM, or
// CS_E_NO_MEMORY, CS_E_FILE_IN_OPEN .. CS_E_FILE_HANDLE, or a stream code. Files are closed and the
// handle given back on every path.
int CsFileCompress(const char *in_path, const char *out_path, CS_FILE_INFO *info);
// Decompresses a file. CS_END_OF_STREAM, or CS_E_NO_MEMORY,
// CS_E_FILE_IN_OPEN .. CS_E_FILE_WRITE, CS_E_FILE_HANDLE, or a stream code;
// a truncated stream ends with CS_E_NO_INPUT.
int CsFileDecompress(const char *in_path, const char *out_path, CS_FILE_INFO *info);
// CS_OK when both files hold the same bytes; CS_E_FILE_IN_OPEN or
// CS_E_FILE_OUT_OPEN when the first or the second cannot be opened;
// CS_E_FILE_DIFFER when they differ.
int CsVerifyFiles(const char *path1, const char *path2);

// ---- debugging ------------------------------------------------------------
// Debug mask, 0 at load, set by nothing in the library: 1 trace lines of
// every stream call, 4 hex dumps, 8 CRC-block framing for every stream, any
// non-zero value no LZH filler bits beyond the count 0; 16 exactly: the Ex
// functions trace their calls. Read without locking.
extern int g_cs_debug;
// Trace output (printf-like), null at load; the Ex functions install
// CsTPrintf when it is null.
typedef void (*CS_TRC_FUNC)(const char *format, ...);
extern CS_TRC_FUNC pCsTrc;
// Default trace output: appends to "cstrace.trc" in the current directory
// (created on the first call), flushed after every line.
void CsTPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Hex dump of len bytes through pCsTrc, 20 per line; position is the stream
// position just behind the data.
void TshowBuf(const ZOR_RAW *data, unsigned len, unsigned position);
