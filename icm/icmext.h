// The external link's messages and the manager's side of it.
//
// Messages travel over buffered NI connections, one NIBUFFER a message. Each
// starts with the 64-byte COM_DATA header: big-endian version 7210 (4),
// opcode (1), flags (1; bit 0 asks for an acknowledge), payload offset (4),
// total length (4), message number (4), two zero bytes, four 8-byte caller
// values in host order (bytes 20 to 51) and twelve zero bytes; the payload
// starts at byte 64. Texts of system characters go on the wire as 7-bit
// bytes ("#" for every character that does not fit), NUL-terminated in
// fixed fields.
//
// Senders: ICM_OK; ICM_EINVAL for invalid arguments where stated; ICM_ENOMEM
// when the buffer cannot be allocated; ICM_ENI when NI refuses the send. A
// send that NI queues (NIEQUE_FULL) counts as sent. No buffer is left behind
// on any failure.
//
// The manager's side keeps one log-on slot per accepted connection (512 at
// most), runs one receive step per message and receives the listen socket
// the external bind program passes. Codes: those of icmtab.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icm/icmpara.h"
#include "krn/ni/ni.h"
#include "zortypes.h"

// ------------------------------------------------------------ the header

enum : int {
  ICM_COM_VERSION = 7210,
  ICM_COM_HDR_LEN = 64,
};

// Header offsets.
enum : int {
  ICM_COM_OFF_VERSION = 0,
  ICM_COM_OFF_OPCODE = 4,
  ICM_COM_OFF_FLAGS = 5,
  ICM_COM_OFF_PAYLOAD = 6,
  ICM_COM_OFF_LEN = 10,
  ICM_COM_OFF_MSGNO = 14,
  ICM_COM_OFF_VALUES = 20,
  ICM_COM_MIN_LEN = 18,  // a received message holds at least these bytes
};
inline constexpr unsigned char ICM_COM_FLAG_ACK = 1;

// Opcodes (IcmComOpcodeToString names them).
enum : unsigned char {
  ICM_COM_OP_NOP = 0,
  ICM_COM_OP_LOGIN = 1,
  ICM_COM_OP_LOGOUT = 2,
  ICM_COM_OP_ACK = 3,
  ICM_COM_OP_CONNECT = 4,
  ICM_COM_OP_TRACE_UP = 5,
  ICM_COM_OP_SET_PARAM = 11,
  ICM_COM_OP_RECV_HDL = 16,
  ICM_COM_OP_INVAL_CACHE = 17,
  ICM_COM_OP_PSTATECHNG = 19,
  ICM_COM_OP_SEND_ERR = 20,
  ICM_COM_OP_PROC_DIED = 25,
  ICM_COM_OP_ICM_PROXY = 67,
};

// Lengths of the fixed messages.
enum : int {
  ICM_LOGIN_LEN = 113,
  ICM_ACK_LEN = 80,
  ICM_RECV_HDL_LEN = 473,
  ICM_SEND_ERR_LEN = 204,
  ICM_OP_LEN = 72,
  ICM_CONNECT_LEN = 1116,
  ICM_PROXY_LEN = 180,
  ICM_PROXY_RECORD_LEN = 108,
  ICM_PROXY_ICM_MSG_LEN = 32,
};

// The marker of a genuine LOGIN (bytes 89 to 92, big-endian). It tells a
// log-on message from stray bytes; it authenticates nothing.
inline constexpr uint32_t ICM_LOGIN_PEER_PROOF = 0x49434D31;  // "ICM1"

// The name of an opcode ("ICM_COM_OP_LOGIN"), "*** Unknown opcode ***" for
// any other value. Constant text.
const ZOR_UC *IcmComOpcodeToString(unsigned opcode);

// The next message number (process-wide, from 0, wraps at 2^32). Atomic:
// two threads never draw the same number.
uint32_t IcmGetNextMsgNo(void);

// Sets *hdl to -1; port 0: ICM_EINVAL. Otherwise opens a buffered NI
// connection to host and the port and returns NiBufHandle's code (0 or an
// NIE code); a connect still pending is closed and NIECONN_PENDING returned.
int IcmConnect(NI_HDL *hdl, const ZOR_UC *host, unsigned short port, int timeout);

// LOGIN of a partner kind (1 to 9) and work-process number; key: 8 bytes or
// null (zeros). Bit 0 of logonFlags asks the manager to check the key.
int IcmLoginSec(NI_HDL hdl, unsigned char partner, const unsigned char key[8], int wpNo,
                int logonFlags);
int IcmLogin(NI_HDL hdl, unsigned char partner, int wpNo);
int IcmLogout(NI_HDL hdl);
// ACK of the message whose first 18 bytes at least are given.
int IcmSendAck(NI_HDL hdl, const unsigned char *acknowledgedMessage, int rc);
// Announces the listen socket that the sender passes next. host, protocol
// and service below 128 characters each, else ICM_EINVAL.
int IcmExecuteRecvHandle(NI_HDL hdl, const ZOR_UC *host, const ZOR_UC *protocol,
                         const ZOR_UC *service, int timeout, int procTimeout, int vClient,
                         int vHostIdx, unsigned char hostBound);
// The description is cut to 127 characters.
int IcmSendErrInfo(NI_HDL hdl, int errorCode, const ZOR_UC *description);
int IcmExecuteCacheInval(NI_HDL hdl, unsigned char type, const ZOR_UC *value);
// A name of 128 characters or more leaves the name field empty.
int IcmExecuteSetParam(NI_HDL hdl, const ZOR_UC *name, const ZOR_UC *value);
int IcmSendJProcDied(NI_HDL hdl, int process);
int IcmSendJProcStateChanged(NI_HDL hdl, int process, int state);
int IcmExecuteOp(NI_HDL hdl, unsigned char opcode, uint64_t v1, uint64_t v2, uint64_t v3,
                 uint64_t v4);
// CONNECT: host and service required (ICM_EINVAL); certificate at most 511
// bytes, host 127 and service 63 characters, proxy host and service with
// proxy mode 1, proxy user and password at most 63 (each ICM_EINVAL). The
// proxy password goes on the wire for the ICM but never into a trace.
int IcmSendConnect(NI_HDL hdl, const ZOR_UC *host, const ZOR_UC *service, const ZOR_UC *proxyHost,
                   const ZOR_UC *proxyService, const ZOR_UC *proxyUser, const ZOR_UC *proxyPassword,
                   int proxyMode, const void *cert, int certLen, int value1, unsigned char value2,
                   unsigned short value3, int value4, int value5, uint64_t v1, uint64_t v2,
                   uint64_t v3, uint64_t v4);
int IcmProxyMsg(NI_HDL hdl, const unsigned char record[ICM_PROXY_RECORD_LEN]);
// Returns 0 and does nothing.
int IcmSendCleanup(void);

// Receivers: *niRc 0, or NI's code with ICM_ENI. The message buffer is the
// caller's (NiBufFree), also with ICM_EVERSION and ICM_EWRONGLEN.
// IcmRecMsg: ICM_OK; ICM_ENI; ICM_EVERSION (not 7210); ICM_EWRONGLEN (the
// length field differs from the bytes received, or fewer than 18 bytes).
int IcmRecMsg(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc);
// A wake-up message (host-order words version 1 and type 1): ICM_OK,
// ICM_ENI, ICM_EVERSION (also fewer than 8 bytes).
int IcmRecWakeupMsg(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc);
// The ICM's 32-byte proxy message: ICM_OK, ICM_ENI, ICM_EWRONGLEN.
int IcmRecProxyIcmMsg(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc);
// One message taken as an acknowledge: ICM_OK with its code in *rc (0
// otherwise); ICM_ENI when IcmRecMsg failed; ICM_EWRONGDATA when it is not
// 80 bytes of opcode ACK. Reads answer the requests sent on hdl that asked
// for an acknowledge in the order they were sent: each read takes the
// acknowledge of the oldest such request that no read took or gave up, by
// its number, whatever the order the acknowledges come in. One of another
// awaited request is kept for that request's read, one of a request whose
// read failed (timed out) is freed, and the wait goes on within timeout. A
// failed receive gives the request up (a message that is not one keeps it
// awaited); on a handle with no awaited request the first acknowledge is
// taken.
int IcmReadAck(NI_HDL hdl, NIBUFFER **buf, int timeout, int *rc, int *niRc);

// ------------------------------------------------------ the manager's side

// Partner kinds of a log-on.
enum : unsigned char {
  ICM_PARTNER_NONE = 0,
  ICM_PARTNER_DISP = 1,
  ICM_PARTNER_WP = 2,
  ICM_PARTNER_MON = 3,
  ICM_PARTNER_EXTBIND = 4,
  ICM_PARTNER_WEBPROXY = 5,
  ICM_PARTNER_JCONTROL = 6,
  ICM_PARTNER_JSERVER = 7,
  ICM_PARTNER_CPIC = 8,
  ICM_PARTNER_STARTSRV = 9,
};

// Slot states.
enum : unsigned char {
  ICM_EXT_STATE_INIT = 0,
  ICM_EXT_STATE_ACCEPTED = 1,
  ICM_EXT_STATE_ACCEPTING = 2,
  ICM_EXT_STATE_LOGGED_ON = 3,
  ICM_EXT_STATE_DOWN = 4,
};

inline constexpr uint32_t ICM_EXT_SLOT_EYECATCHER = 0xDEED;
enum { ICM_EXT_MAX_LOGONS = 512 };

// One external connection. Strings are the slot's (IcmExtLogonRelease
// frees them).
struct ICM_EXT_LOGON_SLOT {
  uint32_t eyecatcher;
  NI_HDL hdl;
  unsigned char partner;
  int wp_no;
  unsigned char auth;       // 0: the key was checked and accepted
  unsigned char sock_only;  // bit 0 of the log-on flags
  unsigned char state;
  int err_code;
  ZOR_UC *err_text;
  ZOR_UC *host;
  ZOR_UC *protocol;
  ZOR_UC *service;
  int timeout;
  int proc_timeout;
  int vclient;
  int vhost_idx;
  unsigned char host_bound;
};

// The third argument: the received NIBUFFER * of a request, or
// ICM_EXT_CB_CONN_FAILED when a CPI-C partner's connection failed.
typedef int (*ICM_EXT_CALLBACK)(NI_HDL hdl, ICM_EXT_LOGON_SLOT *slot, intptr_t value);
inline constexpr intptr_t ICM_EXT_CB_CONN_FAILED = -6;

// Creates the slot table (once; later calls return ICM_OK). ICM_OK,
// ICM_EINTERN, ICM_ENOMEM.
int IcmExtLogonInit(void);
// The key that log-ons asking for the check (flag bit 0) must carry; a
// log-on asking for it while none is set fails the check. ICM_EINVAL for
// null.
int IcmExtLogonSetExpectedSec(const unsigned char key[8]);
// Accepts one pending connection (a poll) from a local peer and gives it a
// slot in state ACCEPTED. ICM_OK; ICM_ENI (nothing pending or NI failed);
// ICM_EINVAL (a peer that is not local: closed); ICM_ENOMEM (all 512 slots
// taken: closed).
int IcmExtLogonAccept(NI_HDL adminHdl, NI_HDL *newHdl, ICM_EXT_LOGON_SLOT **slot);
// Receives and handles one message of the slot's connection: ICM_OK;
// ICM_EINTERN (refused; see the states); ICM_ETIMEOUT; ICM_ENI; ICM_ECLOSED
// (LOGOUT); ICM_EPARTNER (SEND_ERR stored in the slot). A message asking
// for an acknowledge gets one unless it was refused or was LOGOUT.
int IcmMsgProcess(NI_HDL hdl, int timeout, ICM_EXT_LOGON_SLOT *slot, ICM_EXT_CALLBACK callback);
// After RECV_HDL: receives the passed listen socket (within 10 s) and fills
// def (which must hold no strings) with copies of the slot's settings; the
// peer is told "ICM: handle successfully received". ICM_OK or ICM_EINTERN.
int IcmRecvListenHdl(NI_HDL hdl, ICM_EXT_LOGON_SLOT *slot, NI_HDL *listenHdl, ICM_SERVICE_DEF *def);
// Frees the slot's strings and returns it (the NI handle stays open).
// ICM_OK; ICM_EINVAL for null or a slot that is not taken (released
// before, or a copy): the table is left as it was.
int IcmExtLogonRelease(ICM_EXT_LOGON_SLOT *slot);
// A copy of the most recently taken slot of this partner and work process,
// with its own copies of the slot's strings, which the caller frees with
// IcmExtLogonFreeInfo. ICM_OK; ICM_EINVAL (none); ICM_ENOMEM.
int IcmExtLogonGetInfoForPartner(int wpNo, unsigned char partner, ICM_EXT_LOGON_SLOT *copy);
// Frees the strings of a copy made by IcmExtLogonGetInfoForPartner.
void IcmExtLogonFreeInfo(ICM_EXT_LOGON_SLOT *copy);
int IcmExtLogonGetErrInfo(ICM_EXT_LOGON_SLOT *slot, int *code, ZOR_UC **text);
unsigned char IcmExtLogonGetPartner(ICM_EXT_LOGON_SLOT *slot);  // 254 for null
int IcmExtLogonGetPartnerInfo(ICM_EXT_LOGON_SLOT *slot, NI_HDL *hdl, unsigned char *partner,
                              int *wpNo);
// "NONE", a short name for 1 to 9, "*** unknown ***".
const ZOR_UC *IcmExtGetPartnerName(unsigned char kind);
// Slots taken.
int IcmExtLogonCount(void);

// ------------------------------------------------------ the bind program

// The banner the bind program must print for "-v".
#define ICM_BIND_BANNER "ZOR External Bind 7.21.1"
#define ICM_BIND_MARK "ZOR External Bind"

// Runs {path, "-v"} (no shell) once per process and compares the banner
// line's text up to its first ',' or its line end with ICM_BIND_BANNER.
// ICM_OK; ICM_EINTERN (no such regular file, or no banner line);
// ICM_EVERSION (another banner, in found); ICM_ENOMEM; a start's code.
// Later calls return the first call's result and found text.
int SkarvelVersionCheck(const ZOR_UC *path, ZOR_UC *expected, size_t expectedSize, ZOR_UC *found,
                        size_t foundSize);
// Starts the bind program for one service with its argument list (see the
// source). waitTimeout < 0 returns at once; a program still running after
// it is detached (ICM_OK). ICM_OK; ICM_EINVAL (negative queue length, null
// arguments); ICM_EINTERN (start failed or a non-zero exit status).
int IcmStartSkarvel(const ZOR_UC *program, const ICM_SERVICE_DEF *def, unsigned short port,
                    const ZOR_UC *traceFile, int traceLevel, unsigned char appTrace,
                    int waitTimeout, int listenQueueLen);
