// Gateway traces: an appc_hdr with its request-specific part, a whole
// request block with a dump of its user data, buffer and handle records
// and the connect datagram of the older handshake, in fixed,
// column-aligned lines on the default trace (tf at ct_level), and the same
// request text as a table of 80-byte rows for a monitor screen.
//
// Every formatter takes its input as received bytes: fields are read only
// where the caller's record says they are, a parameter block only when it
// lies inside the request, and every text is written with bounded
// formatting into its buffer.
//
// Thread safety: no state of their own; the code texts they use come from
// the calling thread's scratch buffers. Lines are written under the trace
// lock, one entry per line or block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "krn/gw/gwhdr.h"
#include "krn/ni/ni.h"
#include "zortypes.h"

// One request or response as the gateway keeps it. The request reaches
// from hdr over ReqLen = len + data_len bytes (header, user data and any
// parameter block at its end); blk_len is that length plus the 232 bytes
// the gateway's own block keeps in front, so the parameter block ends at
// hdr + blk_len - 232. The user data (data_len bytes) follow the header
// of its version.
struct GW_REQBLK {
  unsigned char type;  // GW_REQBLK_REQUEST or GW_REQBLK_RESPONSE
  int16_t sys_idx;     // printed as SysIdx
  int16_t req_id;      // printed as ReqId
  int blk_len;         // locates the parameter block (see above)
  int len;             // with data_len the request length (ReqLen)
  int data_len;        // user-data length
  appc_hdr hdr;        // the request's header; more bytes follow in memory
};
inline constexpr unsigned char GW_REQBLK_REQUEST = 1;
inline constexpr unsigned char GW_REQBLK_RESPONSE = 2;
// What blk_len counts in front of the request.
inline constexpr int GW_REQBLK_FRONT = 232;

// A gateway's buffer information.
struct GW_BUFINFO {
  int return_code;
  int status_received;
  int total_len;
  int appc_hdr_len;
  int data_rest_len;
  int data_offset;
  void *req_block;
  void *saved_req_block;
  int16_t target;
  unsigned char sendable_data;
  unsigned char status_only;
  unsigned char info;   // Info flags
  unsigned char info3;  // Info3 flags
  unsigned char info4;  // Info4 flags
};

// The work-process request of a remote gateway's information.
struct GW_REMGW_WP_RQ {
  int tid;
  int16_t uid;
  unsigned char mode;
  int appc_ca_blk;
  int len;
  int wp;
  unsigned char wait_for_answer;
  int comm_idx;
};

// What a gateway knows of a remote gateway; texts NUL-terminated.
struct GW_REMGW_INFO {
  unsigned char valid;
  ZOR_UC host[1031];  // host name, or the route with route set
  NI_NODEADDR hostaddr;
  ZOR_UC service[21];
  ZOR_UC tpname[65];
  unsigned char route;
  unsigned char wp;  // the work-process request below is set
  GW_REMGW_WP_RQ wp_rq;
};

// A gateway's handle information.
struct GW_HDLINFO {
  NI_HDL hdl;               // -1 none
  unsigned char conn_type;  // GwGetConnType
  int net_stat;             // GwGetNetStat; 1 CONNECT_PENDING_READ
  int index;
  NI_NODEADDR hostaddr;
  NI_NODEADDR accept_hostaddr;
  void *data;
  GW_REMGW_INFO *ext_info;  // or null
  int offset;
  int rest_len;
  unsigned char snc_forced;
  unsigned char opcode;  // a connect type
  unsigned char conn_version;
  unsigned char conn_opcode;  // a connect type
  time_t last_req;            // 0 none
};

// Size of the text buffer of GwIReqTrace and the most one dump writes.
inline constexpr int GW_REQ_TRACE_TEXT = 220000;
inline constexpr int GW_DUMP_TEXT_MAX = 219000;
// A row of GwReqTraceToTab.
inline constexpr int GW_TRACE_ROW_LEN = 80;
// Size of the header text of GwTrcAppcHdr.
inline constexpr int GW_HDR_TEXT = 2048;

// The header text into buffer (*size in: its capacity; out: characters
// written): the common lines, the Vector line of ZOR_INIT/ZOR_SEND/
// AZOR_SEND, one line per non-zero flag byte, the time-out, and with a
// request block of type 1 and params the partner's address (params must
// hold the block of the request). reqLen, block, params and user are
// optional (reqLen and the block's ids print -1 without a block).
void GwITrcAppcHdr(ZOR_UC *buffer, int *size, const appc_hdr *hdr, int reqLen,
                   const unsigned char *params, const GW_REQBLK *block, const ZOR_UC *user);
// The header text to tf at ct_level 1 and above.
void GwTrcAppcHdr(const appc_hdr *hdr, int reqLen);

// A whole request: the header text, the request-specific lines, the lines
// of its parameter block (used only when it lies inside the request) and a
// dump of user data above 11 bytes (64 bytes at most below ct_level 3 with
// a trace file; the bytes 27-34 of EBCDIC data beginning "CONN" shown as
// X, the caller's data unchanged). Each line goes to trace (ct_level 2 and
// above) and, with rows, into the next 80-byte row (blank filled, the line
// cut to 79 characters and a NUL) while fewer than maxRows rows are
// written; nothing at all for maxRows below 1. *rowCount (optional) gets
// the number of rows written. header (optional) replaces the block's own.
void GwIReqTrace(FILE *trace, const GW_REQBLK *block, const appc_hdr *header,
                 char (*rows)[GW_TRACE_ROW_LEN], int *rowCount, int maxRows, const ZOR_UC *user);
void GwReqTraceToTab(const GW_REQBLK *block, const appc_hdr *header, char (*rows)[GW_TRACE_ROW_LEN],
                     int *rowCount, int maxRows, const ZOR_UC *user);
void GwReqTrace(const GW_REQBLK *block, const appc_hdr *header);

// Buffer information at ct_level 2; "bufinfo=NULL" for null.
void GwBufinfoTrace(const GW_BUFINFO *info);
// Handle information at ct_level 2, or with force whatever the level (the
// process-wide level stays as it is). -1 for null, else 0 (nothing for a
// record without handle).
int GwTraceHdlInfo(const GW_HDLINFO *info, unsigned char force);
// The 100-byte connect datagram (null: only the frame lines) at ct_level 2.
void GwDgTrace(const unsigned char *datagram, int16_t reqId);

// Translations of PrintBinary.
inline constexpr int GW_DUMP_ECHO = 0;
inline constexpr int GW_DUMP_TO_ASCII = 1;
inline constexpr int GW_DUMP_TO_EBCDIC = 2;
// Appends a dump of count bytes to buffer (*size in: room left at buffer;
// out: characters written): a title block, one line per 16 bytes with the
// address, the offset, hex cells and the characters, a closing rule. The
// lines stop once more than GW_DUMP_TEXT_MAX characters are written, or
// where the room ends (a line that does not fit is not begun). Nothing for
// count 0 or less; an unknown translation writes the title block only and
// leaves *size unchanged.
void PrintBinary(ZOR_UC *buffer, int *size, const unsigned char *data, int count, int translation);
