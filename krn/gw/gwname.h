// Names of the gateway protocol's codes and flag bytes for traces, error
// texts and the gateway monitor: one function a code family, returning the
// code's name without its constant's prefix (REG_WAITING prints "WAITING"),
// or the decimal value for a code without a name; one function a flag byte,
// writing the names of its set bits, each followed by one blank.
//
// Code functions marked "byte" use only the low 8 bits of their argument
// (256 and 0 give the same text) and print an unnamed value as 0..255; the
// others compare the whole int and print it signed.
//
// Thread safety: named codes give constant texts. The text of an unnamed
// value lives in a buffer of the calling thread that belongs to the
// function; it stays valid until the same thread formats the next unnamed
// value with the same function.
#pragma once

#include "zortypes.h"

// Size of the buffer of a code function's unnamed values.
inline constexpr int GW_NAME_BUF_SIZE = 32;
// Buffer size that holds every flag-byte text (the longest has 151 characters).
inline constexpr int GW_FLAG_TEXT_SIZE = 256;

// Connect types (byte 1 of the connect buffer).
enum : unsigned char {
  GW_UNDEF_TYPE = 0,
  GW_CHECK_GATEWAY = 1,
  GW_CONNECT_GWWP = 2,
  GW_NORMAL_CLIENT = 3,
  GW_REMOTE_GATEWAY = 4,
  GW_STOP_GATEWAY = 5,
  GW_LOCAL_DAQ = 6,
  GW_SEND_INTERNAL_ERROR = 7,
  GW_SEND_INFO = 8,
  GW_SEND_CMD = 9,
  GW_WORKPROCESS_DIED = 10,
  GW_REGISTER_TP = 11,
  GW_UNREGISTER_TP = 12,
  GW_CONNECT_DISP = 13,
  GW_GET_NO_REGISTER_TP = 14,
  GW_ZOR_WP_CLIENT = 15,
  GW_CANCEL_REGISTER_TP = 16,
  GW_FROM_REMOTE_GATEWAY = 17,  // prints REMOTE_GATEWAY, as 4 does
  GW_CONTAINER_RECEIVED = 18,
};

// Accept-information bits of the connect answer.
enum : unsigned char {
  GW_ACCEPT_EINFO = 0x01,
  GW_ACCEPT_PING = 0x02,
  GW_ACCEPT_SNC = 0x04,  // the gateway accepts SNC
  GW_ACCEPT_CONN_EINFO = 0x08,
  GW_ACCEPT_CODE_PAGE = 0x10,  // the answer carries the gateway's code page
  GW_ACCEPT_NIPING = 0x20,
  GW_ACCEPT_EXTINITOPT = 0x40,
  GW_ACCEPT_DIST_TRACE = 0x80,
};
// What a client offers: EINFO, PING, CONN_EINFO, EXTINITOPT, DIST_TRACE.
inline constexpr unsigned char GW_CLIENT_ACCEPT_INFO = 0xCB;

// The gateway return code that the CPI-C layer's own name table lacks.
inline constexpr int TP_REG_NORULE_ERROR = 754;

// Registration states.
inline constexpr int REG_NOT_USED = 0;
inline constexpr int REG_INIT = 1;
inline constexpr int REG_WAITING = 2;
inline constexpr int REG_RUNNING = 3;
inline constexpr int REG_SECU_ERROR = 4;
inline constexpr int REG_NOREG_ERROR = 5;
inline constexpr int REG_NORULE_ERROR = 6;

// Request types of GwRequestStr.
inline constexpr int APPC_REQ = 1;
inline constexpr int APPC_RESPONSE = 2;

// Code functions (byte: low 8 bits).
const ZOR_UC *GwFuncName(int code);            // byte: request codes
const ZOR_UC *GwConnProt(int code);            // byte: protocol codes and letters I E C F R
const ZOR_UC *GwGetClientInfo(int code);       // byte: client information codes
const ZOR_UC *GwGetConnStr(int code);          // byte: connect types
const ZOR_UC *GwRegStateName(int code);        // registration states
const ZOR_UC *GwStateName(int code);           // gateway conversation states
const ZOR_UC *GwConnState(int code);           // connection states
const ZOR_UC *GwGetNetStat(int code);          // network states of a gateway handle
const ZOR_UC *GwGetConnType(int code);         // byte: connection types of a gateway handle
const ZOR_UC *GwWpState(int code);             // work-process states
const ZOR_UC *GwGetAdmState(int code);         // administration states of a gateway
const ZOR_UC *GwGetSWP(int code);              // SWP states
const ZOR_UC *GwSysState(int code);            // states of a gateway-system entry
const ZOR_UC *GwGwState(int code);             // byte: a gateway seen from an application server
const ZOR_UC *GwRequestStr(int code);          // byte: APPC_REQ, APPC_RESPONSE
const ZOR_UC *GwCpicDataReceived(int code);    // data_received without "CM_"
const ZOR_UC *GwCpicStatusReceived(int code);  // status_received without "CM_"
const ZOR_UC *GwCpicRqtsReceived(int code);    // request_to_send_received without "CM_"
const ZOR_UC *GwGetAppcRc(int code);           // CPI-C return codes (10003 unnamed)
const ZOR_UC *GwGetZorRc(int code);            // gateway return codes
const ZOR_UC *GwGetCmdStr(int code);           // byte: gateway monitor commands

// Flag bytes: the names of the set bits, each followed by one blank (no
// blank after Info 0x80, Info3 0x80 and accept-information 0x80; Vector's
// unnamed bits print "0x20 ", "0x40 ", "0x80 "; Info4 names only 0x01).
// buffer needs GW_FLAG_TEXT_SIZE characters; returns it, or a constant
// empty text for a null buffer.
ZOR_UC *GwGetInfo(int flags, ZOR_UC *buffer);
ZOR_UC *GwGetInfo2(int flags, ZOR_UC *buffer);
ZOR_UC *GwGetInfo3(int flags, ZOR_UC *buffer);
ZOR_UC *GwGetInfo4(int flags, ZOR_UC *buffer);
ZOR_UC *GwGetVector(int flags, ZOR_UC *buffer);
ZOR_UC *GwGetAcceptInfo(int flags, ZOR_UC *buffer);

// Name of a remote start type (1 REMOTE_SHELL .. 4 SECURE_SHELL) or its
// decimal value, written into buffer (13 characters hold every result);
// returns buffer, or a constant empty text for a null buffer.
ZOR_UC *GwPrintRemStart(int type, ZOR_UC *buffer);

// One byte (the low 8 bits of c) for hex dumps: unchanged, EBCDIC to ASCII
// and ASCII to EBCDIC through the CPI-C layer's tables.
unsigned char Echo(int c);
unsigned char ToASCII(int c);
unsigned char ToEbcdic(int c);

// The first data byte behind an appc_hdr of any version, or null for a
// null header or a version byte of 0 or above 6.
unsigned char *GwDataAdr(const void *header);
