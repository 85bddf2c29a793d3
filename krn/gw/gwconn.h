// The gateway connect handshake: before the first appc_hdr travels a
// client connects to the gateway service and exchanges one connect buffer
// (who calls, from where, which TP, which code page and header version);
// the answer carries an error code, the gateway's header version, what it
// accepts and optionally its code page. Also the older datagram handshake,
// the asynchronous start, and the one-shot exchanges that use the same
// buffer: checking a gateway, asking it for information, reaching the local
// dispatcher, attaching as a work-process client.
//
// Every result is 0 or a gateway return code (ZorRc, krn/cpic/cpicrc.h); a
// non-zero error code of the gateway comes back unchanged. Gateway lengths
// are never trusted: answer fields and error information (at most 500
// bytes) are taken only from the bytes received. Shown gateway hosts have
// their route passwords masked.
//
// Thread safety: no state of their own; the calling thread's handles and
// error information. Network I/O goes through the table of gwio.h.
#pragma once

#include <cstdint>

#include "krn/ni/ni.h"
#include "zortypes.h"

// Connect buffer lengths by version, and the most a connect answer may
// bring (the fixed part of version 3 and 500 bytes of error information).
inline constexpr int GW_CONN_V2_LEN = 64;
inline constexpr int GW_CONN_V3_LEN = 136;
inline constexpr int GW_CONN_ANSWER_MAX = 636;
// Registration block behind the connect buffer of types 11, 14 and 16.
inline constexpr int GW_REG_BLOCK_LEN = 512;
// The datagram connect message of the older handshake.
inline constexpr int GW_DGRAM_LEN = 100;

// Offsets in the connect buffer (both versions unless marked).
inline constexpr int GW_CONN_VERSION = 0;
inline constexpr int GW_CONN_TYPE = 1;
inline constexpr int GW_CONN_ADDR_IPV4 = 2;
inline constexpr int GW_CONN_TP_SHORT = 10;   // 10 bytes, NUL-terminated
inline constexpr int GW_CONN_CODE_PAGE = 20;  // 4 characters
inline constexpr int GW_CONN_HOST = 30;       // 8 characters
inline constexpr int GW_CONN_TP = 38;         // 8 characters
inline constexpr int GW_CONN_CONV_ID = 46;    // 8 characters
inline constexpr int GW_CONN_APPC_VERSION = 54;
inline constexpr int GW_CONN_ACCEPT_INFO = 55;
inline constexpr int GW_CONN_CONN_IDX = 56;  // 16 bits
inline constexpr int GW_CONN_ADDR = 58;      // version 3: 16-byte address
// Where an answer carries its error code and echo flag.
inline constexpr int GW_CONN_V2_RC = 58;
inline constexpr int GW_CONN_V2_ECHO = 62;
inline constexpr int GW_CONN_V3_RC = 130;
inline constexpr int GW_CONN_V3_ECHO = 134;

// Connects to the gateway and performs the handshake. gwHost (a name or a
// route "/H/...") or gwAddr names the gateway; myHost, myAddr, tpName,
// convId (8 bytes) and connIdx (-1: none) describe the caller; proto the
// NI protocol (0 any); codePage four characters (null: "1100"); slot goes
// to every table function. Outputs (all but the handles optional): both
// handles (-1 until success; equal after this handshake, different after
// the older one), the gateway's header version, the ping-pong time in µs,
// the accept-information byte, the SNC flag, the gateway's code page (four
// characters, or four zeros). With compatibility set, connect type 3 or 4
// and the default table, a gateway that drops the connection instead of
// answering is tried with the older datagram handshake.
// Returns 0, the gateway's code, or 223, 224, 236, 240, 246 (header
// version 0 or above 6 announced), 498, 636, 664, 665, 666, 740, 741 and
// the codes of GwIOldConnect.
int GwIConnect(unsigned char connType, const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr,
               const ZOR_UC *gwService, const ZOR_UC *myHost, const NI_NODEADDR *myAddr,
               const ZOR_UC *tpName, const char *convId, NI_HDL *readHdl, NI_HDL *writeHdl,
               int proto, unsigned char *remHdrVersion, unsigned *pingUsec,
               unsigned char *remAcceptInfo, int timeout, int compatibility,
               unsigned char *gwAcceptsSnc, int connIdx, const ZOR_UC *codePage,
               ZOR_UC *remCodePage, int slot);

// Checks a connect answer of receivedLength bytes to a buffer of
// connVersion. 0; 240 for an answer shorter than the buffer; the
// gateway's error code (what follows the fixed part, at most 500 bytes,
// becomes the thread's error information); 246 for a header version of 0
// or above 6. Outputs optional; remCodePage gets four characters, or four
// zeros when the answer has no code page.
int GwIConnCheckAnsw(const unsigned char *answer, int receivedLength, int connVersion,
                     unsigned char *remHdrVersion, unsigned char *remAcceptInfo,
                     unsigned char *echo, unsigned char *gwAcceptsSnc, ZOR_UC *remCodePage);
// The same check for the answer to an asynchronous connect.
int GwIAsyncCheckAnsw(const unsigned char *answer, int receivedLength, int connVersion,
                      unsigned char *remHdrVersion, unsigned char *remAcceptInfo,
                      unsigned char *echo, unsigned char *gwAcceptsSnc, ZOR_UC *remCodePage);

// Starts a buffered connection (timeout 0) through the table. 737
// (GW_CONNECT_TIMEOUT) with the handle in *hdlOut when it is established
// or under way; 636, 664, 665, 236, 666, 498 otherwise. The caller writes
// GwGenConnBuffer's buffer when the handle is ready.
int GwIAsyncConn(const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr, const ZOR_UC *gwService,
                 NI_HDL *bufHdl, NI_HDL *hdlOut, int proto);

// Connect buffers: GwGenConnBuffer fills version 3 when connVersion is 3,
// else version 2, without conversation_ID and with conn_idx 0xFFFF;
// GwIGenConnBuffer2 (version 2) and GwIGenConnBuffer (version 3) set
// *length to 64 or 136. buffer holds GW_CONN_V3_LEN bytes. Return 0.
int GwGenConnBuffer(unsigned char connType, int connVersion, const ZOR_UC *myHost,
                    const NI_NODEADDR *myAddr, const ZOR_UC *tpName, const ZOR_UC *codePage,
                    unsigned char *buffer);
int GwIGenConnBuffer2(unsigned char *buffer, int *length, unsigned char connType,
                      const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                      const char *convId, int connIdx, const ZOR_UC *codePage);
int GwIGenConnBuffer(unsigned char *buffer, int *length, unsigned char connType,
                     const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                     const char *convId, int connIdx, const ZOR_UC *codePage);

// The older handshake: two listen ports, one datagram to the gateway's
// service port, then the gateway connects to both. Only connections from
// the gateway's address are taken; others are closed and the wait goes
// on within the timeout. 0 with two different handles; 497, 639, 666.
int GwIOldConnect(const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr, const ZOR_UC *gwService,
                  const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                  const char *convId, NI_HDL *readHdl, NI_HDL *writeHdl, int timeout);

// Connects (the NI wrapper, not the table), sends CHECK_GATEWAY, closes.
// GwCheck waits 10000 ms. 0, 224 or a connect code.
int GwCheck2(const ZOR_UC *gwHost, const ZOR_UC *gwService, int timeout);
int GwCheck(const ZOR_UC *gwHost, const ZOR_UC *gwService);

// Sends SEND_INFO and hands out bytes 2-5 of the answer (two big-endian
// counts: TCP, then SNA connections). The answer is awaited at most 10000
// ms. 0, 223, 224, 752 (answer neither 64 nor 136 bytes) or a connect code.
int GwInfo(const ZOR_UC *gwHost, const ZOR_UC *gwService, unsigned char out4[4]);

// The answers of GwInfo and GwConnectZorWp as received (length bytes).
// GwIInfoAnsw: 0 with bytes 2-5 in out4 (optional), or GW_WRONG_SERVER
// for a length other than 64 and 136. GwIZorWpAnsw: 0 with the process id
// in *pid (optional); INVALID_LEN below 136 bytes; the gateway's error
// code, with at most 500 bytes from byte 136 on as the thread's error
// information.
int GwIInfoAnsw(const unsigned char *answer, int length, unsigned char out4[4]);
int GwIZorWpAnsw(const unsigned char *answer, int length, int *pid);

// The service of the local system: "zorgw" (zorgw set) or "33", then the
// two-digit system number. 0, or 665 when it does not fit size.
int GwGetService(int zorgw, ZOR_UC *buffer, int size);

// Opens a buffered connection to the local gateway or dispatcher service
// and sends CONNECT_DISP. 0; the service's or NI's code; 224 (handle closed).
int GwDpNiConnect2(int zorgw, NI_HDL *bufHdl);

// Attaches as a work-process client (value16 and value32 go to bytes 2-3
// and 4-7). 0 with the handle open and the gateway's process id; the
// gateway's error code with the handle open; 664/665 for a null host or
// service; 223, 224, 240 (short answer), 636 and connect codes with the
// handle closed and *hdl -1. GwConnectZorWp2 takes the port number.
int GwConnectZorWp(unsigned value16, const ZOR_UC *gwHost, const ZOR_UC *gwService, NI_HDL *hdl,
                   uint32_t value32, int *pid);
int GwConnectZorWp2(unsigned value16, const ZOR_UC *gwHost, unsigned port, NI_HDL *hdl,
                    uint32_t value32, int *pid);

// A work-process request record as the trace shows it.
struct GW_ZOR_WP_RQ {
  int cmd;
  int appc_ca_blk;
  int len;
  int tid;
  short uid;
  unsigned char mode;
  unsigned short rq_id;
  unsigned char wait_f_answ;
};
// Three lines at trace level 2 behind prefix. Returns 0.
int GwTraceZorWpRq(const ZOR_UC *prefix, const GW_ZOR_WP_RQ *record);
