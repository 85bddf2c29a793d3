// The message-server client: messages to and from a message server over a
// buffered NI handle, the connection contexts, the connection table and the
// public forms of every operation.
//
// A connection context (MS_CONN) is one client's attachment to one message
// server. It exists as the default connection (my_ms_conn, the "Ms" forms)
// or as a slot of the connection table (the "MsR" forms, after MsRInit and
// MsRCreateHdl). The context forms ("MsI", msint.h) work on a context.
//
// Results: 0, or a negative MS code below (MSE*); a send that NI queued
// returns MSENIQUEUE, which the senders treat as success; MSENILAYER means an
// NI failure whose NI code the context keeps (MsLastNiRc). Opcode requests
// also return the non-negative MSOP_* codes.
//
// Threads: a context has no lock; one thread at a time may use it, and a
// message received on it stays valid until the next send or receive on that
// context. The table's lock (ms_mtx) guards only the claiming and releasing
// of slots. The conversion buffer and the key text buffer are per thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdint>

#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "zortypes.h"

/* ---------------------------------------------------------- return codes */

inline constexpr int MSEINTERN = -1;
inline constexpr int MSENOMSG = -2;  // nothing arrived within the wait
inline constexpr int MSEINVAL = -3;  // refused request, bad argument, not attached
inline constexpr int MSENOTFOUND = -4;
inline constexpr int MSEWAKEUP = -5;     // only wake-up messages (or a keep-alive) arrived
inline constexpr int MSEWRONGNAME = -6;  // a message for another name
inline constexpr int MSEWRONGTYPE = -7;  // a message for other message types
inline constexpr int MSEPARTNERDIED = -8;
inline constexpr int MSEPARTNERUNKNOWN = -9;
inline constexpr int MSENOTUNIQUE = -10;
inline constexpr int MSEMSGDESTROYED = -11;  // a message that cannot be what it claims
inline constexpr int MSEWRONGVERSION = -12;  // the server refused the login's version
inline constexpr int MSEREPLYTOOLARGE = -13;
inline constexpr int MSESHUTDOWN = -14;
inline constexpr int MSENOSLOTFREE = -15;
inline constexpr int MSESOCKTOOLARGE = -16;
inline constexpr int MSEADMIN = -17;
inline constexpr int MSEREADINCOMPLETE = -18;
inline constexpr int MSEWRITEINCOMPLETE = -19;
inline constexpr int MSEACCESSDENIED = -20;
inline constexpr int MSETYPESNOTALLOWED = -21;
inline constexpr int MSEHEADERINCOMPLETE = -22;  // a message shorter than its header
inline constexpr int MSENOMEM = -23;
inline constexpr int MSELOGINREFUSED = -24;  // no name of its own: a refused login
inline constexpr int MSESOFTSHUTDOWN = -25;
inline constexpr int MSEDUPKEY = -26;
inline constexpr int MSESNDTYPEFAILED = -27;
inline constexpr int MSEMOREDATA = -28;
inline constexpr int MSEWRONGSERVER = -29;  // the peer is no message server
inline constexpr int MSEINVHDL = -30;       // handle out of range or slot free
inline constexpr int MSEALREADYINIT = -31;
inline constexpr int MSENOTINIT = -32;  // no connection table yet
inline constexpr int MSETESTSOFTSHUTDOWN = -33;
inline constexpr int MSEINCOMPATIBLEKERNEL = -34;
inline constexpr int MSECONNFAILED = -35;  // no name of its own: connection failed
inline constexpr int MSEREADFAILED = -36;  // no name of its own: reading failed
inline constexpr int MSECLIENTVERSREQUIRED = -37;
inline constexpr int MSENILAYER = -100;     // NI failure; the NI code stays in the context
inline constexpr int MSENIQUEUE = -101;     // the message waits in NI's output queue
inline constexpr int MSENISELREAD = -102;   // asynchronous attach: call again when readable
inline constexpr int MSENISELWRITE = -103;  // asynchronous attach: call again when writable
inline constexpr int MSERECONNECTION = -104;

// Result codes of opcode requests (byte 1 of an opcode answer).
inline constexpr int MSOP_OK = 0;
inline constexpr int MSOP_UNKNOWN_OPCODE = 1;
inline constexpr int MSOP_NOMEM = 2;
inline constexpr int MSOP_SECURITY_KEY_NOTSET = 3;
inline constexpr int MSOP_UNKNOWN_CLIENT = 4;
inline constexpr int MSOP_ACCESS_DENIED = 5;
inline constexpr int MSOP_REQUEST_REQUIRED = 6;
inline constexpr int MSOP_NAME_REQUIRED = 7;
inline constexpr int MSOP_SEND_FAILED = 9;
inline constexpr int MSOP_UNKNOWN_DOMAIN = 10;
inline constexpr int MSOP_UNKNOWN_SERVER = 11;
inline constexpr int MSOP_NO_DOMAIN_SERVER = 12;
inline constexpr int MSOP_INVALID_URL = 13;
inline constexpr int MSOP_UNKNOWN_DUMP_REQ = 14;
inline constexpr int MSOP_FILENOTFOUND = 15;
inline constexpr int MSOP_UNKNOWN_RELOAD_REQ = 16;
inline constexpr int MSOP_FILENOTDEFINED = 17;
inline constexpr int MSOP_CONVERT_FAILED = 18;
inline constexpr int MSOP_NOTSET = 19;
inline constexpr int MSOP_COUNTER_EXCEEDED = 20;
inline constexpr int MSOP_COUNTER_NOTFOUND = 21;
inline constexpr int MSOP_COUNTER_DELETED = 22;
inline constexpr int MSOP_COUNTER_EXISTS = 23;
inline constexpr int MSOP_EINVAL = 24;
inline constexpr int MSOP_NO_J2EE_CLUSTERNODE = 25;
inline constexpr int MSOP_UNKNOWN_PROPERTY = 26;
inline constexpr int MSOP_UNKNOWN_VERSION = 27;
inline constexpr int MSOP_ICTERROR = 28;
inline constexpr int MSOP_KERNEL_INCOMPATIBLE = 29;
inline constexpr int MSOP_NIACLCREATE_FAILED = 30;
inline constexpr int MSOP_NIACLSYNTAX_ERROR = 31;
inline constexpr int MSOP_CLIENT_VER_REQUIRED = 32;

/* ------------------------------------------------------ message header */

// Flags (msflag).
inline constexpr uint8_t MS_ONE_WAY = 1;
inline constexpr uint8_t MS_REQUEST = 2;
inline constexpr uint8_t MS_REPLY = 3;
inline constexpr uint8_t MS_ADMIN = 4;

// Internal flags (msiflag): how the message server treats the message.
inline constexpr uint8_t MS_SEND_NAME = 1;
inline constexpr uint8_t MS_SEND_TYPE = 2;
inline constexpr uint8_t MS_LOGIN = 3;
inline constexpr uint8_t MS_LOGOUT = 4;
inline constexpr uint8_t MS_ADM_OPCODES = 5;
inline constexpr uint8_t MS_MOD_MSGTYPES = 6;
inline constexpr uint8_t MS_SEND_TYPE_ONCE = 7;
inline constexpr uint8_t MS_LOGIN_2 = 8;
inline constexpr uint8_t MS_MOD_STATE = 9;
inline constexpr uint8_t MS_J2EE_LOGIN = 10;
inline constexpr uint8_t MS_J2EE_SEND_TO_CLUSTERID = 12;
inline constexpr uint8_t MS_J2EE_SEND_BROADCAST = 13;
inline constexpr uint8_t MS_SEND_TYPE_ACK = 14;
inline constexpr uint8_t MS_J2EE_LOGIN_2 = 15;
inline constexpr uint8_t MS_SEND_SERVICE = 16;
inline constexpr uint8_t MS_J2EE_LOGIN_3 = 17;
inline constexpr uint8_t MS_J2EE_LOGIN_4 = 18;

// Message-type bits (msgtype).
inline constexpr uint8_t MS_DIA = 0x01;
inline constexpr uint8_t MS_UPD = 0x02;
inline constexpr uint8_t MS_ENQ = 0x04;
inline constexpr uint8_t MS_BTC = 0x08;
inline constexpr uint8_t MS_SPO = 0x10;
inline constexpr uint8_t MS_UP2 = 0x20;
inline constexpr uint8_t MS_ATP = 0x40;
inline constexpr uint8_t MS_ICM = 0x80;

// Domains.
inline constexpr uint8_t MS_WAS = 0;
inline constexpr uint8_t MS_J2EE = 1;
inline constexpr uint8_t MS_JSTARTUP = 2;

// Client states.
inline constexpr int MS_STATE_UNKNOWN = 0;
inline constexpr int MS_STATE_ACTIVE = 1;
inline constexpr int MS_STATE_INACTIVE = 2;
inline constexpr int MS_STATE_SHUTDOWN = 3;
inline constexpr int MS_STATE_STOP = 4;
inline constexpr int MS_STATE_STARTING = 5;
inline constexpr int MS_STATE_INIT = 6;

// System services.
inline constexpr int MS_SYSTEM_SERVICE_NONE = 0;
inline constexpr int MS_SYSTEM_SERVICE_TAVO = 1;
inline constexpr int MS_SYSTEM_SERVICE_J2EE = 2;
inline constexpr int MS_APPL_SERVICE_SVER = 254;

// Properties.
inline constexpr int MS_PROPERTY_TEXT = 1;
inline constexpr int MS_PROPERTY_VHOST = 2;
inline constexpr int MS_PROPERTY_IPADR = 3;
inline constexpr int MS_PROPERTY_PARAM = 4;
inline constexpr int MS_PROPERTY_SERVICE = 5;
inline constexpr int MS_PROPERTY_DELALT = 6;
inline constexpr int MS_PROPERTY_RELEASE = 7;

// Connection parameters.
inline constexpr int MSP_TIMEOUT_SHORT = 1;
inline constexpr int MSP_TIMEOUT_LONG = 2;
inline constexpr int MSP_BUFFER_LN = 3;
inline constexpr int MSP_TIMEOUT_RETRY = 4;

// Sizes of the wire.
inline constexpr int MS_NAME_LEN = 40;     // names of the version-4 header
inline constexpr int MS_V3_NAME_LEN = 20;  // names of the older headers
inline constexpr int MS_HDR_LEN = 110;     // version-4 header
inline constexpr int MS_V3_HDR_LEN = 70;
inline constexpr int MS_V2_HDR_LEN = 228;      // versions 0 to 2
inline constexpr int MS_MAX_DATA = 32000;      // data bytes of one message
inline constexpr int MS_OLD_MAX_DATA = 10000;  // after the old login; received version 3
inline constexpr int MS_BUFFER_LN = MS_HDR_LEN + MS_MAX_DATA;  // 32110
// The most data a version 0-2 partner can get: its header grows by 118
// bytes and the message must still fit the buffer.
inline constexpr int MS_V2_MAX_DATA = MS_BUFFER_LN - MS_V2_HDR_LEN;  // 31882
inline constexpr int MS_VERSION = 4;  // the client's own protocol version

// The version-4 header (MSBUFFER): names are blank-padded 7-bit ASCII (or
// EBCDIC with msBufForeignCodePage), not terminated; fromserv big-endian.
struct MSBUFFER {
  ZOR_RAW eyecatcher[12];  // "**MESSAGE**" and a NUL
  ZOR_RAW version;         // the sender's header version
  signed char mserrno;     // an MS code (signed byte)
  ZOR_RAW toname[MS_NAME_LEN];
  ZOR_RAW msgtype;    // message-type bits; the state of MS_MOD_STATE
  ZOR_RAW reserved1;  // zero
  ZOR_RAW domain;
  ZOR_RAW reserved2;  // zero
  ZOR_RAW key[8];     // the sender's, passed through
  ZOR_RAW msflag;
  ZOR_RAW msiflag;
  ZOR_RAW fromname[MS_NAME_LEN];
  ZOR_RAW fromserv[2];  // the sender's port, network order
};
static_assert(sizeof(MSBUFFER) == MS_HDR_LEN, "version-4 header is 110 bytes");
static_assert(offsetof(MSBUFFER, msgtype) == 54 && offsetof(MSBUFFER, key) == 58 &&
                  offsetof(MSBUFFER, fromname) == 68 && offsetof(MSBUFFER, fromserv) == 108,
              "version-4 header layout");

// "**MESSAGE**" with its NUL in ASCII and in EBCDIC.
extern const ZOR_RAW MS_EYECATCHER[12];
extern const ZOR_RAW MS_EYECATCHER_EBCDIC[12];

// Process-wide: names on the wire in EBCDIC rather than 7-bit ASCII. 0 at
// load; nothing in the library sets it.
extern std::atomic<unsigned char> msBufForeignCodePage;

/* ------------------------------------------------------ connection context */

typedef void (*MS_EXIT_FN)(int hdl);

// What a reset gives a connection: every field but the table's two and
// the mutex, each with its value here (MsIReset assigns a fresh record).
// A message kept for the caller's next receive (krn/ms/msio.cpp).
struct MsHeldMsg;

struct MS_CONN_FIELDS {
  NI_HDL hdl = NI_INVALID_HDL;  // the buffered NI handle
  unsigned char attached = 0;   // may carry messages
  MSBUFFER *header = nullptr;   // the header inside nibuf
  NIBUFFER *nibuf = nullptr;    // the message buffer (owned)
  ZOR_UC *myname = nullptr;     // own name up to its first blank (owned)
  // Own name as sent, 40 characters, blank padded: anonymous until named.
  ZOR_UC own_name[MS_NAME_LEN + 1] = cU("-                                       ");
  ZOR_UC *myserv = nullptr;  // own service, "-" none (owned)
  unsigned char mytype = 0;  // own message-type bits
  unsigned char domain = MS_WAS;
  int ni_rc = 0;               // last NI code
  int ms_timeS = 3000;         // write and per-message read time-out, ms
  int ms_timeL = 5000;         // connect and login-answer time-out, ms
  int ms_timeR = 0;            // second write after a time-out: 0 none, -1 no limit
  int max_data = MS_MAX_DATA;  // 10000 after the old login
  unsigned char msg_server_version = MS_VERSION;
  unsigned char my_version = MS_VERSION;
  ZOR_UC *host = nullptr;        // the message server (owned)
  ZOR_UC *service = nullptr;     // (owned)
  MS_EXIT_FN exit_fn = nullptr;  // called with hdl at detach, before the close
  unsigned char old_login = 0;   // made by the old login
  unsigned char data_received = 0;
  unsigned char data_sent = 0;
  int attach_state = 0;  // 0 idle, 1 connect pending, 2 answer pending,
                         // 3 old login to make, 4 old login's connect pending
  unsigned char rel_checked = 0;
  ZOR_UC *rel_text = nullptr;  // at most 10 characters (owned)
  int rel_numbers[3] = {0, 0, 0};
  unsigned char login_iflag = MS_LOGIN_2;
  unsigned char async = 0;
  unsigned char mtx_init = 0;  // mtx made (deleted with the resources)
  // Room of the caller's login-answer buffer, taken when the attach starts
  // (its *pAnswerLen then), so that the calls that continue an
  // asynchronous attach still fill it; -1 when no answer is asked for.
  int answer_room = -1;
  // Replies still to come, by opcode, to opcode requests sent without
  // waiting for them (a reply asked for): the first such reply of an opcode
  // is theirs, so an exchange or a list or admin read that meets it drops
  // it instead of taking it for its own; the caller's own MsReceive counts
  // it off. A detach forgets them with the rest of the line.
  unsigned short op_owed[256] = {};
  // Of those, the requests whose replies name what they answer (the logon
  // requests: the logon record's protocol and name): such a reply is
  // theirs only when it names the same. A request that finds no
  // free row counts as unnamed, which any reply of its opcode counts off.
  struct OwedKey {
    unsigned char opcode = 0;  // 0: a free row
    unsigned short protocol = 0;
    unsigned char name_len = 0;  // 0: any name
    ZOR_RAW name[128] = {};
    unsigned char misc_len = 0;  // a virtual host's "VHOST=<n>"; 0 for a logon entry
    ZOR_RAW misc[24] = {};
    bool operator==(const OwedKey &) const = default;
  };
  OwedKey owed_keys[16] = {};
  // Messages that came for this client while an exchange waited for its
  // answer (another client's message, a notice of the message server):
  // kept, oldest first, for the caller's next MsReceive, which hands them
  // out before it reads the line (owned; a detach drops them with the rest
  // of the line). held_bytes: what they take, bounded (msint.h).
  MsHeldMsg *held = nullptr;
  int held_bytes = 0;

  bool operator==(const MS_CONN_FIELDS &) const = default;
};
static_assert(sizeof(MS_CONN_FIELDS::own_name) / sizeof(ZOR_UC) == MS_NAME_LEN + 1);

struct MS_CONN : MS_CONN_FIELDS {
  int slot_index = -1;                   // slot of the table, -1 for the default connection
  std::atomic<unsigned char> in_use{0};  // slot handed out (the table's; read without ms_mtx)
  THR_MTX mtx{};                         // deleted with the resources when mtx_init is set

  MS_CONN() = default;
  MS_CONN(const MS_CONN &) = delete;
  MS_CONN &operator=(const MS_CONN &) = delete;
};

/* ------------------------------------------------------------ table */

// Creates the connection table of maxHandles slots (and NI, 2048 handles):
// zero bytes but for each slot's NI handle (-1) until a slot is handed out.
// 0; MSEALREADYINIT (a table exists, nothing changes); MSEINVAL (0);
// MSEINTERN (the mutex); MSENILAYER; MSENOMEM.
int MsRInit(unsigned maxHandles);
// The lowest free slot: 0 and *pHandle; MSENOTINIT; MSEINVAL (null);
// MSENOMEM (all in use); MSEINTERN (lock). Thread-safe.
int MsRCreateHdl(int *pHandle);
// Releases a slot (no logout: detach first) and sets *pHandle to -1. 0;
// MSENOTINIT; MSEINVAL (null); MSEINVHDL (out of range: *pHandle kept;
// slot free: *pHandle -1); MSEINTERN (lock). Thread-safe against other
// slots; the slot itself must be idle.
int MsRDeleteHdl(int *pHandle);
MS_CONN *MsRGetTable(void);    // null before MsRInit
unsigned MsRGetMaxConn(void);  // 0 before MsRInit
MS_CONN *MsGetMyConn(void);    // the default connection
// NI for the message-server client, once: 0 or MSENILAYER.
int MsInit(void);
int MsVersion(void);  // MS_VERSION

/* ------------------------------------------------- connection operations */
// Default forms on my_ms_conn; MsR forms on a handle of the table (first
// MSENOTINIT, MSEINVHDL; then their own checks). Results of the attach:
// 0 or an MS code; the asynchronous one MSENISELWRITE / MSENISELREAD while
// it goes on (call again with the same arguments).

int MsAttach(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype, const ZOR_UC *host,
             const ZOR_UC *service);
int MsRAttach(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
              const ZOR_UC *host, const ZOR_UC *service);
int MsAttach2(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype, const ZOR_UC *host,
              const ZOR_UC *service, unsigned char domain);
int MsRAttach2(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
               const ZOR_UC *host, const ZOR_UC *service, unsigned char domain);
int MsAttach3(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype, const ZOR_UC *host,
              const ZOR_UC *service, unsigned char domain, const ZOR_UC *relText, int rel1,
              int rel2, int rel3);
int MsRAttach3(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
               const ZOR_UC *host, const ZOR_UC *service, unsigned char domain,
               const ZOR_UC *relText, int rel1, int rel2, int rel3);
int MsAttachAsync(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
                  const ZOR_UC *host, const ZOR_UC *service, unsigned char domain,
                  MS_CONN **ppConn);
int MsRAttachAsync(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
                   const ZOR_UC *host, const ZOR_UC *service, unsigned char domain,
                   MS_CONN **ppConn);
// J2EE logins (domain 1, own service "-"): j2ee non-zero MS_J2EE_LOGIN,
// else MS_J2EE_LOGIN_2; the answer's data go to answerBuf and their length
// to *pAnswerLen. *pAnswerLen holds the room of answerBuf when the attach
// starts (the first call of an asynchronous one; it is 0 after that call):
// no more than that is copied, so a buffer smaller than the largest answer
// is never overrun. After the login of version 3 that follows a refused
// version, neither is set, as for the synchronous attach.
int MsAttachJ2EE(const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
                 const ZOR_UC *service, int j2ee, const void *loginData, int loginLen,
                 void *answerBuf, int *pAnswerLen, int async);
// type 1 MS_J2EE_LOGIN_2, 2 MS_J2EE_LOGIN, 3 MS_J2EE_LOGIN_3, else MSEINTERN.
int MsAttachJ2EE2(const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
                  const ZOR_UC *service, int type, const void *loginData, int loginLen,
                  void *answerBuf, int *pAnswerLen, int async);
int MsRAttachJ2EE2(int h, const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
                   const ZOR_UC *service, int type, const void *loginData, int loginLen,
                   void *answerBuf, int *pAnswerLen, int async);
[[nodiscard]] int MsDetach(void);
int MsRDetach(int h);
// The end of an exchange on the default connection whose question went
// out, rc being its receive's result: when rc says the answer did not come
// (the wait ran out, a message for another client or of other types, a
// shutdown notice), or that the answer announces further parts
// (MSEMOREDATA), the answer or its rest may still come and would be taken
// for the next question, so the connection is detached; the caller
// attaches anew. rc is returned unchanged.
int MsAfterExchange(int rc);
int MsIsAttached(void);                          // 1 or 0
int MsRIsAttached(int h, unsigned char *pFlag);  // 0, MSEINVAL for null
int MsFreeResource(void);
int MsRFreeResource(int h);
// The NI handle of an attached connection (*pNiHdl -1 otherwise): 0 or
// MSEINVAL (null pointer, not attached).
int MsPrvGetHdl(NI_HDL *pNiHdl);
int MsRPrvGetHdl(int h, NI_HDL *pNiHdl);
// The same, also while an asynchronous connect is pending; registers
// exitFn (when given) to be called with the handle at detach.
int MsPrvGetHdl2(NI_HDL *pNiHdl, MS_EXIT_FN exitFn);
int MsRPrvGetHdl2(int h, NI_HDL *pNiHdl, MS_EXIT_FN exitFn);
// MSP_TIMEOUT_SHORT, MSP_TIMEOUT_LONG, MSP_TIMEOUT_RETRY (ms); get also
// MSP_BUFFER_LN. 0 or MSEINVAL.
int MsSetParam(int param, int value);
int MsRSetParam(int h, int param, int value);
int MsGetParam(int param, int *pValue);
int MsRGetParam(int h, int param, int *pValue);
int MsRSetTimeS(int h, int ms);
int MsRGetTimeS(int h, int *pMs);
int MsRSetTimeL(int h, int ms);
int MsRGetTimeL(int h, int *pMs);
int MsLastNiRc(void);
int MsRLastNiRc(int h);
// Records an MS code in the thread's error information (MSENILAYER: the
// context's NI code as NI error information).
void MsErrSet(int rc);
void MsRErrSet(int h, int rc);

/* ----------------------------------------------------- sending, receiving */
// Default forms; MsR forms take the handle first (MsRSndBroadcas is the
// handle form of MsSndBroadcast). key points to 8 bytes.

int MsSndName(const void *data, int len, const ZOR_UC *name, const ZOR_RAW *key, int msflag);
int MsRSndName(int h, const void *data, int len, const ZOR_UC *name, const ZOR_RAW *key,
               int msflag);
int MsSnd2Name(const void *data, int len, const void *data2, int len2, const ZOR_UC *name,
               const ZOR_RAW *key, int msflag);
int MsRSnd2Name(int h, const void *data, int len, const void *data2, int len2, const ZOR_UC *name,
                const ZOR_RAW *key, int msflag);
int MsSndToClusterId(const void *data, int len, const ZOR_UC *cluster, const ZOR_RAW *key,
                     int msflag);
int MsRSndToClusterId(int h, const void *data, int len, const ZOR_UC *cluster, const ZOR_RAW *key,
                      int msflag);
int MsSndBroadcast(const void *data, int len, const ZOR_RAW *key, int msflag);
int MsRSndBroadcas(int h, const void *data, int len, const ZOR_RAW *key, int msflag);
int MsSndType(const void *data, int len, unsigned char type);
int MsRSndType(int h, const void *data, int len, unsigned char type);
int MsSnd2Type(const void *data, int len, const void *data2, int len2, unsigned char type);
int MsRSnd2Type(int h, const void *data, int len, const void *data2, int len2, unsigned char type);
int MsSndTypeAck(const void *data, int len, unsigned char type);
int MsRSndTypeAck(int h, const void *data, int len, unsigned char type);
int MsSnd2TypeAck(const void *data, int len, const void *data2, int len2, unsigned char type);
int MsRSnd2TypeAck(int h, const void *data, int len, const void *data2, int len2,
                   unsigned char type);
// server (when given) receives 40 characters, unterminated.
int MsSndTypeOnce(const void *data, int len, unsigned char type, int msflag, ZOR_UC *server);
int MsRSndTypeOnce(int h, const void *data, int len, unsigned char type, int msflag,
                   ZOR_UC *server);
int MsSndService(const void *data, int len, unsigned char type);
int MsRSndService(int h, const void *data, int len, unsigned char type);
int MsSndShutdown(const ZOR_UC *name, unsigned char type, int soft);
int MsRSndShutdown(int h, const ZOR_UC *name, unsigned char type, int soft);
int MsSndAdmin(const void *data, int len, const ZOR_RAW *key);
int MsRSndAdmin(int h, const void *data, int len, const ZOR_RAW *key);
int MsFinishRecoJ2EE(const void *data, int len, const ZOR_RAW *key);
int MsRFinishRecoJ2EE(int h, const void *data, int len, const ZOR_RAW *key);
// The next message: *ppData points into the connection's buffer (valid to
// the next send or receive), key 8 bytes, sender 40 characters (not
// terminated); any output may be null; waitMs -1 without limit. The
// message's mserrno (0 normally) or an MS code.
int MsReceive(ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pFlag, ZOR_UC *sender, int waitMs);
int MsRReceive(int h, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pFlag, ZOR_UC *sender,
               int waitMs);
// The 4 bytes of the client-list request (MS_SERVER_LST, 0, 104, 1) in
// *pRequest as they lie in memory, and 4 in *pReqLen; sends nothing. 0, or
// MSEINVAL for a null pointer.
int MsClientListBuf(int *pRequest, int *pReqLen);
int MsModState(int state);
int MsRModState(int h, int state);
int MsModTypes(unsigned char types);
int MsRModTypes(int h, unsigned char types);

/* ------------------------------------------------------- opcode requests */
// Opcode requests go to "MSG_SERVER"; their results are the reply's MSOP_*
// code (0 MSOP_OK), MSOP_EINVAL for a refused argument (nothing sent), or a
// negative MS code of the send or receive. wait 0 returns after the send;
// otherwise each receive waits waitMs (-1 without limit) and the result is
// MSENOMSG when the third wait passed without a message, or when three wait
// periods passed with only wake-ups and other messages. With wait 0 and waitMs -2 no reply
// is asked for (MS_ONE_WAY). Request-bytes forms (...Buf) write the request
// into dst, which must hold its length (given per operation), and send
// nothing. The same thread rules as every connection operation.

inline constexpr int MS_SECNAME_LEN = 256;         // SNC names of the replies
inline constexpr int MS_SHUTDOWN_TEXT_LEN = 1024;  // text of a shutdown request
inline constexpr int MS_SHUTDOWN_REQ_MAX = 167 + MS_SHUTDOWN_TEXT_LEN;

// Opcodes 1 to 76 with the given request version; 4 request bytes.
int MsOpcode(int opcode, int version, int wait, int waitMs);
int MsROpcode(int h, int opcode, int version, int wait, int waitMs);
int MsOpcodeBuf(int opcode, int version, int *pRequest, int *pReqLen);
// Allows the server to send the client list in several parts.
int MsLongClientList(int wait, int waitMs);
int MsRLongClientList(int h, int wait, int waitMs);
// The SNC name of a client (null or empty name: the caller itself) in a
// process-wide buffer of MS_SECNAME_LEN characters and a NUL, overwritten
// by the next call; 300 request bytes.
int MsGetSecurityKeyByName(const ZOR_UC *name, const ZOR_UC **pSecname, int wait, int waitMs);
int MsRGetSecurityKeyByName(int h, const ZOR_UC *name, const ZOR_UC **pSecname, int wait,
                            int waitMs);
int MsGetSecurityKeyByNameBuf(const ZOR_UC *name, void *dst, int *pDstLen);
// Asks the server to shut a client down: type 0 hard, 1 soft, 2 test soft;
// text (may be null) at most MS_SHUTDOWN_TEXT_LEN characters. 164 request
// bytes, n + 167 with a text of n characters (MS_SHUTDOWN_REQ_MAX at most).
int MsShutdownClient(const ZOR_UC *name, int type, const ZOR_UC *text, int wait, int waitMs);
int MsRShutdownClient(int h, const ZOR_UC *name, int type, const ZOR_UC *text, int wait,
                      int waitMs);
int MsShutdownClientBuf(const ZOR_UC *name, int type, const ZOR_UC *text, void *dst, int *pDstLen);
// "MS_SHUTDOWN_TYPE_HARD", "..._SOFT", "..._TEST_SOFT", else "".
const ZOR_UC *MsShutdownTypeText(int type);

/* ------------------------------------------------- general operations */

// The access check of the caller (or of host): the status, 0 allowed;
// MSOP_ACCESS_DENIED with *pText a reason the caller frees;
// MSOP_FILENOTFOUND; MSOP_EINVAL (null pText or host, host unknown). An
// answer that refuses the request itself gives its code and *pText null.
int MsIsAllowed(ZOR_UC **pText, int wait, int waitMs);
int MsRIsAllowed(int h, ZOR_UC **pText, int wait, int waitMs);
int MsIsClientAllowed(const ZOR_UC *host, ZOR_UC **pText, int wait, int waitMs);
int MsRIsClientAllowed(int h, const ZOR_UC *host, ZOR_UC **pText, int wait, int waitMs);
// Open requests: whole 88-byte entries (two 40-character names and 8
// bytes) in the reply, valid to the next send or receive.
int MsLstOpenRequests(int *pCount, ZOR_RAW **pList, int wait, int waitMs);
int MsRLstOpenRequests(int h, int *pCount, ZOR_RAW **pList, int wait, int waitMs);
int MsLstOpenRequestsBuf(int *pRequest, int *pReqLen);
// Reload types 1 to 14; 8 request bytes.
int MsReloadFile(int type, int wait, int waitMs);
int MsRReloadFile(int h, int type, int wait, int waitMs);
int MsReloadFileBuf(int type, void *dst, int *pDstLen);
// The statistics record in the reply; MSEHEADERINCOMPLETE when it is
// shorter than its version's fixed part (1212 bytes, 1276 for version 3).
int MsGetStatistik(ZOR_RAW **pData, int wait, int waitMs);
int MsRGetStatistik(int h, ZOR_RAW **pData, int wait, int waitMs);
int MsGetStatistikBuf(int *pRequest, int *pReqLen);
int MsSendKeepalive(int wait, int waitMs, int msflag);
int MsRSendKeepalive(int h, int wait, int waitMs, int msflag);
int MsSetMySecurityKey(const ZOR_UC *name, const ZOR_UC *secname, int wait, int waitMs);
int MsRSetMySecurityKey(int h, const ZOR_UC *name, const ZOR_UC *secname, int wait, int waitMs);
// 164 request bytes.
int MsDiscClient(const ZOR_UC *name, int wait, int waitMs);
int MsRDiscClient(int h, const ZOR_UC *name, int wait, int waitMs);
int MsDiscClientBuf(const ZOR_UC *name, void *dst, int *pDstLen);
// A client's NI trace (name required); 48 request bytes.
int MsSetNiTrace(const ZOR_UC *name, int on, int wait, int waitMs);
int MsRSetNiTrace(int h, const ZOR_UC *name, int on, int wait, int waitMs);
int MsSetNiTraceBuf(const ZOR_UC *name, int on, void *dst, int *pDstLen);
int MsGetNiTrace(const ZOR_UC *name, int *pState, int wait, int waitMs);
int MsRGetNiTrace(int h, const ZOR_UC *name, int *pState, int wait, int waitMs);
int MsGetNiTraceBuf(const ZOR_UC *name, void *dst, int *pDstLen);
// A dump (actions 1 to 27; MSOP_UNKNOWN_DUMP_REQ else) as text in a
// process-wide buffer of 32000 characters and a NUL; 52 request bytes.
int MsDump(const ZOR_UC *name, int index, int action, const ZOR_UC **pText, int *pTextLen, int wait,
           int waitMs);
int MsRDump(int h, const ZOR_UC *name, int index, int action, const ZOR_UC **pText, int *pTextLen,
            int wait, int waitMs);
int MsDumpBuf(const ZOR_UC *name, int index, int action, void *dst, int *pDstLen);
int MsDump2(const ZOR_UC *name, int index, int action, int level, const ZOR_UC **pText,
            int *pTextLen, int wait, int waitMs);
int MsRDump2(int h, const ZOR_UC *name, int index, int action, int level, const ZOR_UC **pText,
             int *pTextLen, int wait, int waitMs);
int MsDump2Buf(const ZOR_UC *name, int index, int action, int level, void *dst, int *pDstLen);
// The cluster statistics dump and a NUL; MSEREPLYTOOLARGE (dst the empty
// text) when it does not fit size; MSEINVAL for a null dst or size below 1.
int MsGetJ2EEClusterStatistics(ZOR_UC *dst, int size);
int MsRGetJ2EEClusterStatistics(int h, ZOR_UC *dst, int size);

/* ----------------------------------------------------------- client list */

// One client of the message server's list. Texts blank padded, not
// terminated; numbers in network order; sys_service bit i is bit i%8 of
// byte i/8. 152 bytes of byte fields in the 8-bit character build.
struct MSXXLIST {
  ZOR_UC client[40];
  ZOR_UC host[64];
  ZOR_UC service[20];
  ZOR_RAW msgtypes;
  NI_NODEADDR hostaddr;  // IPv4-mapped for servers that send only IPv4
  ZOR_RAW hostaddrv4[4];
  ZOR_RAW servno[2];
  ZOR_RAW status;  // MS_STATE_*
  ZOR_RAW sys_service[4];
};
static_assert(sizeof(ZOR_UC) != 1 || sizeof(MSXXLIST) == 152, "MSXXLIST is 152 bytes");

// A list longer than this ends with MSENOMEM.
inline constexpr int MS_LIST_MAX_ENTRIES = 100000;

// The message server's client list. *pList receives a process-wide array
// (valid until the next list call of the process; never freed by the
// caller), *pCount (may be null) the entries kept. typesOnly drops clients
// without message types, activeOnly clients in a state other than 0 and 1.
// waitMs bounds the wait for each part. 0; the positive MSOP_* code of a
// refusing server (count 0); MSEHEADERINCOMPLETE for a part shorter than
// its opcode header; MSENOMEM; MSEINVAL (null pList); a send or receive
// code. One list at a time in the process.
// MsClientList: activeOnly 0; MsRClientList: activeOnly 1.
int MsClientList(MSXXLIST **pList, int *pCount, int waitMs, int typesOnly);
int MsClientList2(MSXXLIST **pList, int *pCount, int waitMs, int typesOnly, int activeOnly);
int MsRClientList(int h, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly);
int MsRClientList2(int h, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly, int activeOnly);
// One wire entry of list version listVersion (1 to 4; its 67, 115, 150
// or 160 bytes must be readable) into *entry: 0, or -1 for another version
// or one above clientVersion (entry untouched).
int MsConvMsxxlist(MSXXLIST *entry, int clientVersion, const ZOR_RAW *wire, int listVersion);
// The text form of an entry into buf (*pSize characters with the NUL);
// flags 2: *pSize receives the length written; 1: also to the trace.
// prefix (may be null) goes before most lines.
void MsDoIDumpClientEntry(const MSXXLIST *entry, ZOR_UC *buf, int *pSize, int flags,
                          const ZOR_UC *prefix);
void MsDoITraceClientInfo(const MSXXLIST *entry);

/* --------------------------------------------------------- logon entries */
// Logon records: protocol, port, IPv4 (the four bytes in network order as
// an int), name, protocol name, host, misc (texts cut to 128, 128, 256,
// 256 characters), an optional 16-byte IPv6 part, the end mark FF FF.
// Address variants: plain (one NI_NODEADDR; a mapped one also fills the
// IPv4 field when set; read: the mapped IPv4 field unless the record has an
// IPv6 part), "2" (both), "V4" (the IPv4 int only). Port outputs in host
// order. Host and misc outputs receive at most size-1 characters and a
// NUL. Results as for opcode requests; MSOP_EINVAL for a null name or a
// protocol out of range (nothing sent); MSEHEADERINCOMPLETE for an answer
// whose record lengths pass its end (outputs untouched). MsGetLogonBuf and
// MsDelLogonBuf need MS_LOGON_REQ_MAX bytes at dst.

inline constexpr int MS_LOGON_REC_MAX = 804;  // the longest record
inline constexpr int MS_LOGON_REQ_MAX = 4 + MS_LOGON_REC_MAX;

// Reads a record of recLen bytes (every length checked against recLen):
// 0, or MSEHEADERINCOMPLETE with the outputs untouched. The two reserved
// pointers are ignored.
int MsExtractLogon(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2, ZOR_UC *host,
                   int hostSize, NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc, int miscSize);
int MsExtractLogon2(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2,
                    ZOR_UC *host, int hostSize, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort,
                    ZOR_UC *misc, int miscSize);
int MsExtractLogonV4(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2,
                     ZOR_UC *host, int hostSize, int *pIpv4, uint16_t *pPort, ZOR_UC *misc,
                     int miscSize);
// The entry of a client (protocol 0 to 37).
int MsGetLogon(const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
               NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait,
               int waitMs);
int MsGetLogon2(const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
                NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize,
                int wait, int waitMs);
int MsGetLogonV4(const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
                 int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait, int waitMs);
int MsRGetLogon(int h, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
                NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait,
                int waitMs);
int MsRGetLogon2(int h, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host,
                 int hostSize, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, ZOR_UC *misc,
                 int miscSize, int wait, int waitMs);
int MsRGetLogonV4(int h, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host,
                  int hostSize, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait,
                  int waitMs);
int MsGetLogonBuf(const ZOR_UC *name, int protocol, void *dst, int *pDstLen);
// The entry of any application server for a protocol of 2 to 37.
int MsGetNextLogon(int protocol, ZOR_UC *host, int hostSize, NI_NODEADDR *pAddr, uint16_t *pPort,
                   ZOR_UC *misc, int miscSize, int wait, int waitMs);
int MsGetNextLogon2(int protocol, ZOR_UC *host, int hostSize, NI_NODEADDR *pAddr, int *pIpv4,
                    uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait, int waitMs);
int MsGetNextLogonV4(int protocol, ZOR_UC *host, int hostSize, int *pIpv4, uint16_t *pPort,
                     ZOR_UC *misc, int miscSize, int wait, int waitMs);
// The server the message server chooses for a logon group.
int MsGetLogonGroup(const ZOR_UC *group, NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc,
                    int miscSize, int wait, int waitMs);
int MsGetLogonGroup2(const ZOR_UC *group, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort,
                     ZOR_UC *misc, int miscSize, int wait, int waitMs);
int MsGetLogonGroupV4(const ZOR_UC *group, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize,
                      int wait, int waitMs);
// A secure group: the misc text's first word and the rest of its line,
// each with a NUL behind it when shorter than its size, else only its
// first size characters and no NUL.
int MsGetLogonGroupSnc(const ZOR_UC *group, NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *word,
                       int wordSize, ZOR_UC *rest, int restSize, int wait, int waitMs);
int MsGetLogonGroupSnc2(const ZOR_UC *group, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort,
                        ZOR_UC *word, int wordSize, ZOR_UC *rest, int restSize, int wait,
                        int waitMs);
int MsGetLogonGroupSncV4(const ZOR_UC *group, int *pIpv4, uint16_t *pPort, ZOR_UC *word,
                         int wordSize, ZOR_UC *rest, int restSize, int wait, int waitMs);
// Sets the caller's own entry for a protocol of 2 to 37 (addr may be null).
int MsSetLogon(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const NI_NODEADDR *addr,
               uint16_t port, const ZOR_UC *misc, int wait, int waitMs);
int MsSetLogon2(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const NI_NODEADDR *addr,
                const int *pIpv4, uint16_t port, const ZOR_UC *misc, int wait, int waitMs);
int MsSetLogonV4(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const int *pIpv4,
                 uint16_t port, const ZOR_UC *misc, int wait, int waitMs);
int MsRSetLogon(int h, int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                const NI_NODEADDR *addr, uint16_t port, const ZOR_UC *misc, int wait, int waitMs);
int MsRSetLogon2(int h, int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                 const NI_NODEADDR *addr, const int *pIpv4, uint16_t port, const ZOR_UC *misc,
                 int wait, int waitMs);
int MsRSetLogonV4(int h, int protocol, const ZOR_UC *protName, const ZOR_UC *host, const int *pIpv4,
                  uint16_t port, const ZOR_UC *misc, int wait, int waitMs);
int MsSetLogonBuf(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const NI_NODEADDR *addr,
                  uint16_t port, const ZOR_UC *misc, void *dst, int *pDstLen);
int MsSetLogon2Buf(int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                   const NI_NODEADDR *addr, const int *pIpv4, uint16_t port, const ZOR_UC *misc,
                   void *dst, int *pDstLen);
int MsSetLogonV4Buf(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const int *pIpv4,
                    uint16_t port, const ZOR_UC *misc, void *dst, int *pDstLen);
// Deletes the caller's own entry (protocol 0 to 37).
int MsDelLogon(int protocol, int wait, int waitMs);
int MsRDelLogon(int h, int protocol, int wait, int waitMs);
int MsDelLogonBuf(int protocol, void *dst, int *pDstLen);

// Virtual hosts of a client (null clientName: the caller). Requests need
// MS_LOGON_REQ_MAX + 48 bytes at dst. MsSetVirtHostBuf puts a mapped
// address into the IPv6 part only.
int MsSetVirtHost(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                  const NI_NODEADDR *addr, uint16_t port, int wait, int waitMs);
int MsSetVirtHost2(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                   const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, int wait, int waitMs);
int MsSetVirtHostV4(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                    const int *pIpv4, uint16_t port, int wait, int waitMs);
int MsRSetVirtHost(int h, const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                   const NI_NODEADDR *addr, uint16_t port, int wait, int waitMs);
int MsRSetVirtHost2(int h, const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                    const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, int wait,
                    int waitMs);
int MsRSetVirtHostV4(int h, const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                     const int *pIpv4, uint16_t port, int wait, int waitMs);
int MsSetVirtHostBuf(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                     const NI_NODEADDR *addr, uint16_t port, void *dst, int *pDstLen);
int MsSetVirtHostBuf2(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                      const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, void *dst,
                      int *pDstLen);
int MsSetVirtHostBufV4(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                       const int *pIpv4, uint16_t port, void *dst, int *pDstLen);
// The read takes the record behind the answer's first 48 bytes;
// MSEHEADERINCOMPLETE when it is cut short (outputs untouched).
int MsGetVirtHost(const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host, int hostSize,
                  NI_NODEADDR *pAddr, uint16_t *pPort, int wait, int waitMs);
int MsGetVirtHost2(const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host, int hostSize,
                   NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, int wait, int waitMs);
int MsGetVirtHostV4(const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host, int hostSize,
                    int *pIpv4, uint16_t *pPort, int wait, int waitMs);
int MsRGetVirtHost(int h, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                   int hostSize, NI_NODEADDR *pAddr, uint16_t *pPort, int wait, int waitMs);
int MsRGetVirtHost2(int h, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                    int hostSize, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, int wait,
                    int waitMs);
int MsRGetVirtHostV4(int h, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                     int hostSize, int *pIpv4, uint16_t *pPort, int wait, int waitMs);
int MsGetVirtHostBuf(const ZOR_UC *clientName, int vhost, int protocol, void *dst, int *pDstLen);
int MsDelVirtHost(const ZOR_UC *clientName, int vhost, int protocol, int wait, int waitMs);
int MsRDelVirtHost(int h, const ZOR_UC *clientName, int vhost, int protocol, int wait, int waitMs);
int MsDelVirtHostBuf(const ZOR_UC *clientName, int vhost, int protocol, void *dst, int *pDstLen);

/* ------------------------------------------ client attributes, look-ups */
// Null clientName: the caller itself. Results as for opcode requests.
// Request-bytes forms need 70 (release), 560 (text), 48 (read alternative
// addresses), 68 (set one), 27 (name at an address) or 282 (SNC name at an
// address) bytes at dst.

// Release text (at most 10 characters) and three numbers.
int MsSetRelInfoForClient(const ZOR_UC *clientName, const ZOR_UC *release, int rel1, int rel2,
                          int rel3, int wait, int waitMs);
int MsRSetRelInfoForClient(int h, const ZOR_UC *clientName, const ZOR_UC *release, int rel1,
                           int rel2, int rel3, int wait, int waitMs);
int MsSetRelInfoForClientBuf(const ZOR_UC *clientName, const ZOR_UC *release, int rel1, int rel2,
                             int rel3, ZOR_RAW *dst, int *pDstLen);
// A free text of a client, cut to 512 characters; as a property or by the
// older request.
int MsSetTextPropertyForClient(const ZOR_UC *clientName, const ZOR_UC *text, int wait, int waitMs);
int MsRSetTextPropertyForClient(int h, const ZOR_UC *clientName, const ZOR_UC *text, int wait,
                                int waitMs);
int MsSetTextForClient(const ZOR_UC *clientName, const ZOR_UC *text, int wait, int waitMs);
int MsRSetTextForClient(int h, const ZOR_UC *clientName, const ZOR_UC *text, int wait, int waitMs);
int MsSetTextForClientBuf(const ZOR_UC *clientName, const ZOR_UC *text, ZOR_RAW *dst, int *pDstLen);
// A client's alternative addresses: two lists from the C heap for the
// caller to free (null for a count of 0); whole 20-byte entries only.
// MSENOMEM leaves both lists null.
int MsGetAltIpadr(const ZOR_UC *clientName, int *pCount6, NI_NODEADDR **pList6, int *pCount4,
                  int **pList4, int wait, int waitMs);
int MsRGetAltIpadr(int h, const ZOR_UC *clientName, int *pCount6, NI_NODEADDR **pList6,
                   int *pCount4, int **pList4, int wait, int waitMs);
int MsGetAltIpadrBuf(const ZOR_UC *clientName, ZOR_RAW *dst, int *pDstLen);
int MsSetAltIpadr(const ZOR_UC *clientName, const NI_NODEADDR *addr, int wait, int waitMs);
int MsRSetAltIpadr(int h, const ZOR_UC *clientName, const NI_NODEADDR *addr, int wait, int waitMs);
int MsSetAltIpadrBuf(const ZOR_UC *clientName, const NI_NODEADDR *addr, ZOR_RAW *dst, int *pDstLen);
int MsSetAltIpadr2(const ZOR_UC *clientName, const NI_NODEADDR *ipv6, const int *ipv4, int wait,
                   int waitMs);
int MsRSetAltIpadr2(int h, const ZOR_UC *clientName, const NI_NODEADDR *ipv6, const int *ipv4,
                    int wait, int waitMs);
int MsSetAltIpadr2Buf(const ZOR_UC *clientName, const NI_NODEADDR *ipv6, const int *ipv4,
                      ZOR_RAW *dst, int *pDstLen);
int MsSetAltIpadrV4(const ZOR_UC *clientName, const int *ipv4, int wait, int waitMs);
int MsRSetAltIpadrV4(int h, const ZOR_UC *clientName, const int *ipv4, int wait, int waitMs);
// The caller's own new address.
int MsChangeMyIPAddress(const NI_NODEADDR *addr, int wait, int waitMs);
int MsChangeMyIPAddress2(const NI_NODEADDR *ipv6, const int *ipv4, int wait, int waitMs);
int MsChangeMyIPAddressV4(const int *ipv4, int wait, int waitMs);
int MsRChangeMyIPAddress(int h, const NI_NODEADDR *addr, int wait, int waitMs);
int MsRChangeMyIPAddress2(int h, const NI_NODEADDR *ipv6, const int *ipv4, int wait, int waitMs);
int MsRChangeMyIPAddressV4(int h, const int *ipv4, int wait, int waitMs);
// The name of the client at an address and port, in a buffer of the
// calling thread valid until its next look-up (another thread's look-up
// leaves it alone); an older server is asked again in its
// form. MSEHEADERINCOMPLETE when the name's length passes the reply.
int MsGetNameByIpAdr(const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pName, int wait,
                     int waitMs);
int MsRGetNameByIpAdr(int h, const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pName, int wait,
                      int waitMs);
int MsGetNameByIpAdrBuf(const NI_NODEADDR *addr, uint16_t port, ZOR_RAW *dst, int *pDstLen);
// The SNC name of the client at an address (a process-wide buffer of
// MS_SECNAME_LEN characters and a NUL); 3 and 19: it has none.
int MsGetSecurityKeyByIpAdr(const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pSecname,
                            int wait, int waitMs);
int MsRGetSecurityKeyByIpAdr(int h, const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pSecname,
                             int wait, int waitMs);
int MsGetSecurityKeyByIpAdrBuf(const NI_NODEADDR *addr, uint16_t port, ZOR_RAW *dst, int *pDstLen);
int MsGetSecurityKeyByIpAdr2(const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                             const ZOR_UC **pSecname, int wait, int waitMs);
int MsRGetSecurityKeyByIpAdr2(int h, const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                              const ZOR_UC **pSecname, int wait, int waitMs);
int MsGetSecurityKeyByIpAdr2Buf(const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                                ZOR_RAW *dst, int *pDstLen);
int MsGetSecurityKeyByIpAdrV4(const int *ipv4, uint16_t port, const ZOR_UC **pSecname, int wait,
                              int waitMs);
int MsRGetSecurityKeyByIpAdrV4(int h, const int *ipv4, uint16_t port, const ZOR_UC **pSecname,
                               int wait, int waitMs);
int MsGetSecurityKeyByIpAdrV4Buf(const int *ipv4, uint16_t port, ZOR_RAW *dst, int *pDstLen);
// Asks for notices of client-list changes (MsSendMeChanges: opcode
// MS_SERVER_CHG, version 4).
int MsSendMeChanges(int wait, int waitMs);
int MsSendMeChangesEx(int wait, int waitMs, int opcode, int version);
int MsRSendMeChangesEx(int h, int wait, int waitMs, int opcode, int version);
// Sends the client-list request; the list arrives as an ordinary message.
int MsClientListAsync(void);
int MsRClientListAsync(int h);

/* ------------------------------------------------ properties, counters */
// Property requests name a client (null: the caller itself); results as
// for opcode requests. Request-bytes forms need 48 (service read, delete of
// all alternative addresses, property text delete), 51 (service set and
// delete), 68 (alternative address), 560 (text read), 70 (release), 154
// (profile value read), n + 158 (profile value of n characters) or 52
// (counters) bytes at dst. Readers take only what the reply holds:
// MSEHEADERINCOMPLETE for a reply shorter than its fixed part.

// A client's services: at most max service bytes (MsServiceText names
// them) into services, their number into *pCount.
int MsGetService(const ZOR_UC *name, int max, int *pCount, ZOR_RAW *services, int wait, int waitMs);
int MsRGetService(int h, const ZOR_UC *name, int max, int *pCount, ZOR_RAW *services, int wait,
                  int waitMs);
int MsGetServiceBuf(const ZOR_UC *name, void *dst, int *pDstLen);
int MsSetService(const ZOR_UC *name, int service, int wait, int waitMs);
int MsRSetService(int h, const ZOR_UC *name, int service, int wait, int waitMs);
int MsSetServiceBuf(const ZOR_UC *name, int service, void *dst, int *pDstLen);
int MsDelService(const ZOR_UC *name, int service, int wait, int waitMs);
int MsRDelService(int h, const ZOR_UC *name, int service, int wait, int waitMs);
int MsDelServiceBuf(const ZOR_UC *name, int service, void *dst, int *pDstLen);
// Deletes all or one alternative address (address variants as for the set).
int MsDelAllAltIpadr(const ZOR_UC *name, int wait, int waitMs);
int MsRDelAllAltIpadr(int h, const ZOR_UC *name, int wait, int waitMs);
int MsDelAllAltIpadrBuf(const ZOR_UC *name, void *dst, int *pDstLen);
int MsDelAltIpadr(const ZOR_UC *name, const NI_NODEADDR *addr, int wait, int waitMs);
int MsRDelAltIpadr(int h, const ZOR_UC *name, const NI_NODEADDR *addr, int wait, int waitMs);
int MsDelAltIpadrBuf(const ZOR_UC *name, const NI_NODEADDR *addr, void *dst, int *pDstLen);
int MsDelAltIpadr2(const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4, int wait,
                   int waitMs);
int MsRDelAltIpadr2(int h, const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4, int wait,
                    int waitMs);
int MsDelAltIpadr2Buf(const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4, void *dst,
                      int *pDstLen);
int MsDelAltIpadrV4(const ZOR_UC *name, const int *ipv4, int wait, int waitMs);
int MsRDelAltIpadrV4(int h, const ZOR_UC *name, const int *ipv4, int wait, int waitMs);
int MsDelAltIpadrV4Buf(const ZOR_UC *name, const int *ipv4, void *dst, int *pDstLen);
// A client's text (older request, or the property form) in a process-wide
// buffer of 512 characters and a NUL; *pTextLen the characters that
// arrived, at most 512.
int MsGetTextFromClient(const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen, int wait,
                        int waitMs);
int MsRGetTextFromClient(int h, const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen, int wait,
                         int waitMs);
int MsGetTextFromClientBuf(const ZOR_UC *name, void *dst, int *pDstLen);
int MsGetTextPropertyFromClient(const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen, int wait,
                                int waitMs);
int MsRGetTextPropertyFromClient(int h, const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen,
                                 int wait, int waitMs);
// Deletes a client's text; the Buf form builds the property request.
int MsDelTextFromClient(const ZOR_UC *name, int wait, int waitMs);
int MsRDelTextFromClient(int h, const ZOR_UC *name, int wait, int waitMs);
int MsDelTextPropertyFromClient(const ZOR_UC *name, int wait, int waitMs);
int MsRDelTextPropertyFromClient(int h, const ZOR_UC *name, int wait, int waitMs);
int MsDelTextFromClientBuf(const ZOR_UC *name, void *dst, int *pDstLen);
// A client's release information: the 10-character text in a process-wide
// buffer, the three numbers. Outputs may be null.
int MsGetRelInfoFromClient(const ZOR_UC *name, const ZOR_UC **pRelease, int *pRel1, int *pRel2,
                           int *pRel3, int wait, int waitMs);
int MsRGetRelInfoFromClient(int h, const ZOR_UC *name, const ZOR_UC **pRelease, int *pRel1,
                            int *pRel2, int *pRel3, int wait, int waitMs);
int MsGetRelInfoFromClientBuf(const ZOR_UC *name, void *dst, int *pDstLen);
// A profile value of the message server (names of at most 100 characters,
// values of at most MS_PARAM_VALUE_MAX). The read stores the value and a
// NUL and sets *pValueLen to its number of characters; a value of
// *pValueLen characters or more is refused with MSEREPLYTOOLARGE, the
// empty text in value and in *pValueLen the room it needs. MSEINVAL: a null argument, a name or
// value too long, *pValueLen below 1, a value length in the reply that is negative or passes its
// end (nothing stored); nothing is sent then. Values of password and secret parameters are traced
// as "***".
inline constexpr int MS_PARAM_VALUE_MAX = 1024;
int MsGetProfileValue(const ZOR_UC *name, ZOR_UC *value, int *pValueLen, int wait, int waitMs);
int MsRGetProfileValue(int h, const ZOR_UC *name, ZOR_UC *value, int *pValueLen, int wait,
                       int waitMs);
int MsGetProfileValueBuf(const ZOR_UC *name, ZOR_UC *value, int *pValueLen, void *dst,
                         int *pDstLen);
int MsSetProfileValue(const ZOR_UC *name, const ZOR_UC *value, int wait, int waitMs);
int MsRSetProfileValue(int h, const ZOR_UC *name, const ZOR_UC *value, int wait, int waitMs);
int MsSetProfileValueBuf(const ZOR_UC *name, const ZOR_UC *value, void *dst, int *pDstLen);
// Counters of the message server. id: at most 40 characters going out, a
// buffer of at least 40 that receives the reply's 40-character id (no NUL
// added). MSOP_EINVAL (nothing sent): a null or longer id, a negative
// init, step or threshold. MsGetCounter clears *pValue and *pSecond on
// failure; MsLstCounter *pTotal and *pCount: *pCount is the smaller of
// the listed number and the whole 48-byte records behind the reply's
// head, *pList the first (valid until the next send or receive).
int MsCreateCounter(ZOR_UC *id, int init, int option, int wait, int waitMs);
int MsRCreateCounter(int h, ZOR_UC *id, int init, int option, int wait, int waitMs);
int MsCreateCounterBuf(ZOR_UC *id, int init, int option, void *dst, int *pDstLen);
int MsDeleteCounter(ZOR_UC *id, int wait, int waitMs);
int MsRDeleteCounter(int h, ZOR_UC *id, int wait, int waitMs);
int MsDeleteCounterBuf(ZOR_UC *id, void *dst, int *pDstLen);
int MsIncrementCounter(ZOR_UC *id, int step, int wait, int waitMs);
int MsRIncrementCounter(int h, ZOR_UC *id, int step, int wait, int waitMs);
int MsIncrementCounterBuf(ZOR_UC *id, int step, void *dst, int *pDstLen);
int MsDecrementCounter(ZOR_UC *id, int step, int wait, int waitMs);
int MsRDecrementCounter(int h, ZOR_UC *id, int step, int wait, int waitMs);
int MsDecrementCounterBuf(ZOR_UC *id, int step, void *dst, int *pDstLen);
int MsRegisterCounter(ZOR_UC *id, int threshold, int wait, int waitMs);
int MsRRegisterCounter(int h, ZOR_UC *id, int threshold, int wait, int waitMs);
int MsRegisterCounterBuf(ZOR_UC *id, int threshold, void *dst, int *pDstLen);
int MsGetCounter(ZOR_UC *id, int *pValue, int *pSecond, int wait, int waitMs);
int MsRGetCounter(int h, ZOR_UC *id, int *pValue, int *pSecond, int wait, int waitMs);
int MsGetCounterBuf(ZOR_UC *id, void *dst, int *pDstLen);
int MsLstCounter(int *pTotal, int *pCount, ZOR_RAW **pList, int wait, int waitMs);
int MsRLstCounter(int h, int *pTotal, int *pCount, ZOR_RAW **pList, int wait, int waitMs);
int MsLstCounterBuf(int *pRequest, int *pReqLen);

/* ----------------------------------------------------------------- texts */
// Name functions write into buf (at least 32 characters) and return a text
// equal to it; unnamed numbers give their decimal value (MsIGetMsiflag: "-"
// and eight blanks).

const ZOR_UC *MsIErrorText(int rc, ZOR_UC *buf);
const ZOR_UC *MsIOpcodeText(int opcode, ZOR_UC *buf);
const ZOR_UC *MsLogonText(int protocol, ZOR_UC *buf);
const ZOR_UC *MsLogonText2(int protocol, ZOR_UC *buf);
const ZOR_UC *MsStateText(int state, ZOR_UC *buf);
const ZOR_UC *MsDomText(int domain, ZOR_UC *buf);
const ZOR_UC *MsServiceText(int service, ZOR_UC *buf);
const ZOR_UC *MsPropertyText(int property, ZOR_UC *buf);
const ZOR_UC *MsIReloadText(int reload, ZOR_UC *buf);
const ZOR_UC *MsIDumpText(int dump, ZOR_UC *buf);
const ZOR_UC *MsIFlagText(int flag, ZOR_UC *buf);
const ZOR_UC *MsIParamText(int param, ZOR_UC *buf);
const ZOR_UC *MsIGetMsiflag(int msiflag, ZOR_UC *buf);
const ZOR_UC *MsFlagText(int flag, ZOR_UC *buf);
const ZOR_UC *MsParamText(int param, ZOR_UC *buf);
const ZOR_UC *MsOpcodeText(int opcode, ZOR_UC *buf);
const ZOR_UC *MsErrorText(int rc, ZOR_UC *buf);
// The error text of an MS code (a format with "%d"/"%s" where it names a
// length or the server).
const ZOR_UC *MsTxt(int rc);
// The logon protocol of a short name (0 to 36, exact case), or -1.
int MsStringToLogon(const ZOR_UC *text);
// The texts of the set bits of count bytes (bit i is bit i%8 of byte i/8),
// each followed by a blank, as far as they fit into size characters; null
// for a null buf or size 0.
ZOR_UC *MsServiceText2(const ZOR_RAW *bits, int count, ZOR_UC *buf, int size);
// The texts of message-type bits ("DIA UPD ..." each followed by a blank,
// "-" for none) in buf (at least 33 characters).
ZOR_UC *MsIGetMsgtypes(unsigned char types, ZOR_UC *buf);
ZOR_UC *MsGetMsgTypes(unsigned char types, ZOR_UC *buf);
// The 8-byte key as 16 upper-case hex digits, "-" when all zero, in the
// calling thread's key text buffer (valid until its next key text, and
// after the thread ended until a later thread's); "?" without room for it.
const ZOR_UC *MsKeyToStr(const ZOR_RAW *key);

/* ------------------------------------------------------------- wire text */

// srclen system characters to 7-bit ASCII (stops silently at the first
// character above 127, the rest of dst unchanged) or, with
// msBufForeignCodePage, EBCDIC. No terminator. *pOutLen = srclen.
void MsCpToNet(ZOR_RAW *dst, int dstsize, int *pOutLen, const ZOR_UC *src, int srclen);
// min(dstsize, srclen) bytes of ASCII (or EBCDIC) to system characters. No
// terminator. 0.
int MsCpFromNet(ZOR_UC *dst, int dstsize, int *pOutLen, const ZOR_RAW *src, int srclen);

/* ----------------------------------------------------------- utilities */

// Trims in place: leading blanks and tabs go, runs inside keep their first
// character, a trailing one goes.
void MsITrimString(ZOR_UC *str);
// The last occurrence of text in str; str for an empty text; null.
const ZOR_UC *MsIstrrstr(const ZOR_UC *str, const ZOR_UC *text);
// Hex dump of size bytes to the trace (level 2 and above).
void MsIPrintBinary(FILE *trace, const void *data, int size);
