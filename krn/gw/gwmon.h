// Gateway monitor client: the commands an administration program sends to
// a gateway's monitor (read its tables and statistics, switch traces,
// cancel or delete connections, reload access lists, read and change
// parameters, stop it). Commands travel as a 136-byte request of connect
// type SEND_CMD on one kept buffered connection, whose target and time-outs
// come from the profile ("ZORLOCALHOSTFULL", "gw/connect_timeout",
// "gw/timeout", the system number); parameter changes and trusted
// addresses travel as "CONT" requests, and two one-shot connections cancel
// or count program registrations.
//
// Results: 0, the gateway's code, an NI code (negative) of connect, write
// or receive, or the codes named below. Answers are read only as far as
// they reach; table answers are handed out unparsed, with a count from
// their length, as pointers into the kept answer (valid until the next
// command that reads an answer, GwMonDumpInfoUc or GwMonFreeNiBuffer).
// Trace lines at ct_level 2, error lines at 1, to tf.
//
// Thread safety: the monitor state is process-wide and unguarded: one
// monitoring thread at a time. POSIX only.
#pragma once

#include <cstdint>

#include "krn/ni/ni.h"
#include "zortypes.h"

// Command codes (byte 0 of a command block).
enum : unsigned char {
  CMD_NOOP = 1,
  CMD_DELETE_CONN = 2,
  CMD_CANCEL_CONN = 3,
  CMD_RST_SINGLE_ERR_CNT = 4,
  CMD_RST_ALL_ERR_CNT = 5,
  CMD_INCREASE_TRACE = 6,
  CMD_DECREASE_TRACE = 7,
  CMD_READ_SEC_INFO = 8,
  CMD_REFRESH_SEC_INFO = 9,
  CMD_READ_GWSYS_TBL = 10,
  CMD_READ_CONN_TBL = 11,
  CMD_READ_PROC_TBL = 12,
  CMD_READ_CONN_ATTR = 13,
  CMD_READ_MEMORY = 14,
  CMD_READ_REQ_BLK = 15,
  CMD_ACT_STATISTIC = 16,
  CMD_DEACT_STATISTIC = 17,
  CMD_READ_STATISTIC = 18,
  CMD_RESET_STATISTIC = 19,
  CMD_READ_PARAMETER = 20,
  CMD_DUMP_NIBUFFER = 25,
  CMD_RESET_NIBUFFER = 26,
  CMD_ACT_EXTPGM_TRACE = 27,
  CMD_DEACT_EXTPGM_TRACE = 28,
  CMD_ACT_CONN_TRACE = 29,
  CMD_DEACT_CONN_TRACE = 30,
  CMD_RESET_TRACE = 31,
  CMD_SUICIDE = 32,
  CMD_READ_SEC_INFO2 = 33,
  CMD_CANCEL_REG_TP = 34,
  CMD_DUMP = 35,
  CMD_READ_GWSYS_TBL2 = 36,
  CMD_CHANGE_PARAMETER = 37,
  CMD_GET_CONN_PARTNER = 38,
  CMD_DELETE_CLIENT = 39,
  CMD_DELETE_REMGW = 40,
  CMD_DISCONNECT = 41,
  CMD_ENABLE_RESTART = 42,
  CMD_DISABLE_RESTART = 43,
  CMD_NI_TRACE = 44,
  CMD_CLI_INFO = 45,
  CMD_GW_INFO = 46,
  CMD_CONVID_INFO = 47,
  CMD_GET_NO_REG_TP = 48,
  CMD_CV_INFO = 49,
  CMD_SO_KEEPALIVE = 50,
  CMD_READ_CONN_TBL2 = 51,
  CMD_READ_GWSYS_TBL3 = 52,
  CMD_RELOAD_ACL = 53,
};

// Actions of the DUMP command (block bytes 3-4).
enum {
  DUMP_WPTBL = 1,
  DUMP_GWTBL = 2,
  DUMP_CONNTBL = 3,
  DUMP_SYSTBL = 4,
  DUMP_RELINFO = 5,
  DUMP_REGLOADTBL = 6,
  DUMP_NIBUFFER2 = 7,
  DUMP_PROGRAMS = 8,
  DUMP_OWNIPADR = 9,
  DUMP_STATISTICS = 10,
  DUMP_SWP = 11,
  DUMP_CVID_TBL = 12,
  DUMP_STRUCTLN = 13,
  DUMP_REGINFO = 14,
  DUMP_SECINFO = 15,
  DUMP_ADM = 16,
  DUMP_PRXYINFO = 17,
  GET_PROFILE_VALUE = 1005,
  FLUSH_LOGFILE = 1006,
};

// Lengths of the wire records.
inline constexpr int GW_MON_BLOCK_LEN = 54;     // command block
inline constexpr int GW_MON_REQUEST_LEN = 136;  // command request
inline constexpr int GW_MON_CONT_ANSWER_LEN = 12;
inline constexpr int GW_MON_CONVID_ANSWER_LEN = 298;
inline constexpr int GW_MON_INFO_ANSWER_LEN = 17;
inline constexpr int GW_MON_HOST_LEN = 256;    // GwyName with its NUL
inline constexpr int GW_MON_SERVICE_LEN = 21;  // GwyService with its NUL
// Parameter names of GwMonReadParameter: the field holds 47 characters and
// a NUL, so a name of 48 is refused too (cut, it would ask for another
// parameter); the refusal names the limit of 48 all the same.
inline constexpr int GW_MON_PARAM_NAME_MAX = 47;
inline constexpr int GW_MON_PARAM_NAME_LIMIT = 48;
// Trusted addresses of one request: its length field has 16 bits.
inline constexpr int GW_MON_TRUSTED_MAX = 4094;

// Codes of this client beside the gateway's and NI's.
inline constexpr int GW_MON_BAD_TARGET = 6;  // no or too long host, too long service
inline constexpr int GW_MON_TOO_LONG = 107;  // parameter name or value too long
inline constexpr int GW_MON_FAILED = -1;     // bad argument or malformed answer
inline constexpr int GW_MON_NO_DATA = -2;    // an answer without data

/* --------------------------------------------------- settings, connection */

// Read/write and connect time-outs in ms (0 before set or read).
int GwMonGetTimeout();
int GwMonGetConnectTimeout();
// A negative value: C_ILLEGAL_PARAMETER, nothing changed; 0 stores 1000
// (read/write) or 10000 (connect). 0.
int GwMonSetTimeout(int ms);
int GwMonSetConnectTimeout(int ms);
// Target and unset time-outs from the profile, once (a known host: 0).
// 0, or GW_MON_BAD_TARGET without "ZORLOCALHOSTFULL" or with one of 256
// characters or more.
int GwMonReadProfile();
// Host and service (each when not empty) with at most size - 1
// characters and a NUL; the profile is read when no host is known. 0.
int GwMonGetGwhost(ZOR_UC *host, int hostSize, ZOR_UC *service, int serviceSize);
// Another gateway (both non-empty and one of them new): the open
// connection is closed. 0; GW_MON_BAD_TARGET for a host of 256 characters
// or more or a service above 20.
int GwMonSetGwhost(const ZOR_UC *host, const ZOR_UC *service);
// GwCheck of the gateway.
int GwMonCheckGateway(const ZOR_UC *host, const ZOR_UC *service);
// Opens a buffered connection: 0 or the NI code (*hdl -1).
int GwMonConn(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl);
// Closes the monitor connection when one is open. 0.
int GwMonDisconnect();
// Frees the kept answer.
void GwMonFreeNiBuffer();
// The name of a DUMP action (its decimal text when unknown), also written
// into buf (32 characters); a null buf gives "".
const ZOR_UC *GwMonDumpText(int action, ZOR_UC *buf);
// The code in decimal, in a process-wide text.
const ZOR_UC *GwMonGetChangeParamError(int code);

/* ---------------------------------------------------------------- requests */

// Sends the command of block (GW_MON_BLOCK_LEN bytes) and, with
// wantAnswer 1, reads its answer (*answer into the kept answer, *answerLen;
// both optional). A write that finds the connection broken is repeated on
// a new one; a receive is tried three times while it times out, and once
// more on a new connection when it finds the connection broken (an older
// monitor). An empty answer makes the client ask for the statistics: when
// they are empty as well the monitor is off (GW_MONITOR_DISABLED).
int GwMonBufRequest(const unsigned char *block, const unsigned char **answer, int *answerLen,
                    int wantAnswer);
// A "CONT" request on a connection of its own: the gateway's code from a
// 12-byte answer "CONT" with 1 at bytes 4-5; GW_MON_FAILED for any other
// answer; NI's code; GW_MON_BAD_TARGET.
[[nodiscard]] int GwMonSendCont(const unsigned char *request, int length);
// One-shot connections of connect type CANCEL_REGISTER_TP and
// GET_NO_REGISTER_TP: result8 receives the first 8 bytes of the reply.
// 0; the connect's code; NI_READ_FAILED when the reply cannot be read or
// brings fewer than 8 bytes (result8 then zero).
int GwMonCancelRegPrgm(const ZOR_UC *tp, unsigned char result8[8]);
int GwMonGetNoRegPrgm(const ZOR_UC *tp, unsigned char result8[8]);
// Sends count 16-byte addresses. The gateway's code; INTERNAL_ERROR for a
// count below 1 or above GW_MON_TRUSTED_MAX; CANT_GET_MEMORY.
int GwMonTrustedIpAddr(int type, int count, const NI_NODEADDR *addresses);
// Changes a gateway parameter (values of secret parameters traced as
// "***"). The gateway's code; GW_MON_TOO_LONG for a name of 64 characters
// or more or a value of 256 or more; C_NET_CONV_ERROR (error information
// recorded).
int GwMonChangeParameter(const ZOR_UC *name, const ZOR_UC *value);
// A gateway parameter's value (at most valueSize - 1 characters and a
// NUL). 0; GW_MON_FAILED for null arguments, a size below 1 or a name
// above GW_MON_PARAM_NAME_MAX; GW_MON_NO_DATA; GW_PARAM_NOT_FOUND.
int GwMonReadParameter(const ZOR_UC *name, ZOR_UC *value, int valueSize);

/* ------------------------------------------------------ command functions */

int GwMonDeleteConnection(int conn);
int GwMonCancelConnection(int conn);
// conn -1: every connection.
int GwMonResetErrorCount(int conn);
int GwMonIncreaseTrace();
int GwMonDecreaseTrace();
int GwMonRefreshSecurity();
int GwMonActivateStatistic();
int GwMonDeactivateStatistic();
int GwMonResetStatistic();
int GwMonDumpNiBuffer();
int GwMonResetNiBuffer();
int GwMonActivateExtPgmTrace();
int GwMonDeactivateExtPgmTrace();
int GwMonActivateConnTrace(int conn);
int GwMonDeactivateConnTrace(int conn);
int GwMonResetTrace();
// flag set: the gateway stops at once (00 01), else when idle (FF FF).
int GwMonSuicide(unsigned char flag);
int GwMonEnableRestart(int index);
int GwMonDisableRestart(int index);
int GwMonINiTrace(int index, int system, int on);
int GwMonSetGwNiTrace(int index, int on);
int GwMonSetSysNiTrace(int index, int on);
int GwMonISOkeepalive(int index, int system, int on);
int GwMonSetGwSOkeepalive(int index, int on);
int GwMonSetSysSOkeepalive(int index, int on);
[[nodiscard]] int GwMonFlushLogfile();

// Tables: *answer the raw answer, *count its length over the entry size.
int GwMonDispSecInfo(const unsigned char **answer, int *count);
int GwMonDispGwSysTbl(const unsigned char **answer, int *count, int index);
int GwMonDispGwSysTbl2(const unsigned char **answer, int *count, int index);
int GwMonDispConnTbl(const unsigned char **answer, int *count);
int GwMonDispProcTbl(const unsigned char **answer, int *count);
int GwMonMemoryUsage(const unsigned char **answer, int *count);
int GwMonRequestBlock(const unsigned char **answer, int *count, int block);
int GwMonDispParameter(const unsigned char **answer, int *count);
int GwMonConnAttributes(const unsigned char **answer, int conn);
// The raw answer and its length.
int GwMonIDispStatistic(const unsigned char **answer, int *length);
int GwMonDispStatistic(const unsigned char **answer);
int GwMonDispConnTbl2(const unsigned char **answer, int *length);
int GwMonDispGwSysTbl3(const unsigned char **answer, int *length, int index);
int GwMonDumpInfo(const unsigned char **answer, int *length, int index, int action, int dest);
int GwMonConnPartner(const unsigned char **answer, const char *convId, int *length);
// The answer as a heap copy the caller frees (free()); the kept answer is
// freed. GW_MON_FAILED without memory.
int GwMonDumpInfoUc(unsigned char **copy, int *length, int index, int action, int dest);

// The gateway's code at answer bytes 3-4 (GW_MON_FAILED for an answer
// shorter than 5 bytes).
int GwMonDeleteClient(int client);
int GwMonDeleteRemGw(int gateway);
int GwMonReloadAcl();

// CLI_INFO, GW_INFO or CV_INFO of one index: the gateway's code, with the
// fields of a 17-byte answer (GW_MON_FAILED for a shorter one). Outputs
// optional.
int GwMonIGetInfo(unsigned char command, int index, int *nitrc, int *state,
                  unsigned char *fragWrite, int *convNo, unsigned char *soKeepalive, int *regState);
int GwMonGetCliInfo(int index, int *nitrc, int *state, unsigned char *fragWrite, int *convNo,
                    unsigned char *soKeepalive, int *regState);
int GwMonGetGwInfo(int index, int *nitrc, int *state, unsigned char *fragWrite, int *convNo,
                   unsigned char *soKeepalive);
int GwMonGetCvInfo(int index, int *nitrc, int *state, unsigned char *fragWrite);
// Where the gateway keeps conversation convId (8 bytes): 0 with *local,
// host and service (host at most 256 and service at most 32 characters
// from the answer); the gateway's code; GW_MON_FAILED for a failed request
// or an answer shorter than GW_MON_CONVID_ANSWER_LEN.
int GwMonGetConvidInfo(const char *convId, int *local, ZOR_UC *host, int hostSize, ZOR_UC *service,
                       int serviceSize);

// Parsers of received answers, shared by the commands and the fuzz
// targets. GwMonIAnswerCode: the code at bytes 3-4, or GW_MON_FAILED below
// 5 bytes. GwMonIInfoAnsw: GwMonIGetInfo's reading. GwMonIConvidAnsw:
// GwMonGetConvidInfo's reading. GwMonIContAnsw: GwMonSendCont's reading.
// GwMonIParamAnsw: GwMonReadParameter's reading of the answer.
int GwMonIAnswerCode(const unsigned char *answer, int length);
int GwMonIInfoAnsw(const unsigned char *answer, int length, int *nitrc, int *state,
                   unsigned char *fragWrite, int *convNo, unsigned char *soKeepalive,
                   int *regState);
int GwMonIConvidAnsw(const unsigned char *answer, int length, int *local, ZOR_UC *host,
                     int hostSize, ZOR_UC *service, int serviceSize);
int GwMonIContAnsw(const unsigned char *answer, int length);
int GwMonIParamAnsw(const unsigned char *answer, int length, ZOR_UC *value, int valueSize);

// Forgets target, time-outs and the kept answer and closes the connection:
// for tests that point the monitor elsewhere between cases.
void GwMonIReset();
