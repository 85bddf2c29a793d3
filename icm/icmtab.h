// Return codes of the ICM link and the texts of its codes: protocols,
// connection types, thread indexes, statuses, request types and the like.
//
// Every ...ToString function looks its argument up in a constant table and
// returns the row's system text, or a fixed text for a code the table does
// not hold; the A7 twin returns the same row's 7-bit text. The pointers
// refer to constant text: never freed, valid for the process. All functions
// are thread-safe (they read constant tables only).
#pragma once

#include <cstddef>

#include "zortypes.h"

// Return codes of the ICM link (their texts: IcmErrToString).
enum : int {
  ICM_OK = 0,
  ICM_EINTERN = -1,        // "Internal ICM error"
  ICM_EINVAL = -2,         // "Invalid parameter"
  ICM_ENOMEM = -3,         // "No more memory"
  ICM_EVERSION = -4,       // "Version error"
  ICM_ETIMEOUT = -5,       // "Timeout occured"
  ICM_ESERVICE = -6,       // "Service not available"
  ICM_EMPIFULL = -7,       // "MPI block full"
  ICM_ENI = -8,            // "Network error (NI)"
  ICM_ECLOSED = -9,        // "Connection closed"
  ICM_EROLLEDOUT = -10,    // "Thread rolled out"
  ICM_ENOSESSION = -11,    // "Session no longer exists"
  ICM_ENOCONN = -12,       // "No more connections available"
  ICM_EPERM = -13,         // "Permission denied"
  ICM_ESSL = -14,          // "SSL error"
  ICM_ENODATA = -15,       // "No data available"
  ICM_EWRONGDATA = -16,    // "Wrong data received"
  ICM_ENOMOREDATA = -17,   // "No more data available"
  ICM_EWRONGLEN = -18,     // "Protocol error: wrong len"
  ICM_ENOSSL = -19,        // "No SSL on HTTPS port"
  ICM_ECONNREQ = -20,      // "Connection request to partner failed"
  ICM_EPROTOCOL = -21,     // "Protocol error"
  ICM_EINUSE = -22,        // "Resource in use"
  ICM_EEXISTS = -23,       // "Object already exists"
  ICM_EPROXY = -24,        // "Proxy error"
  ICM_EPARTNER = -25,      // "Error from communication partner"
  ICM_EDISPATCH = -26,     // "Dispatching error"
  ICM_EMAINT = -27,        // "Maintenance mode"
  ICM_ENOTFOUND = -28,     // "Resource not found"
  ICM_EAUTH = -29,         // "Authorization required"
  ICM_EHOST = -30,         // "Unknown hostname"
  ICM_ESERV = -31,         // "Unknown service"
  ICM_ENOTIMPL = -32,      // "Not Implemented"
  ICM_EAGAIN = -33,        // "Resource temporarily unavailable"
  ICM_EMAXSESSIONS = -37,  // "Maximum sessions exceeded"
  ICM_ESSLREQUIRED = -38,  // "SSL required but not available"
};

// Protocol codes (the rows of IcmProtocolToString).
enum : int {
  ICM_PROT_NONE = -1,
  ICM_PROT_HTTP = 1,
  ICM_PROT_HTTPS = 2,
  ICM_PROT_NNTP = 3,
  ICM_PROT_SMTP = 4,
  ICM_PROT_FTP = 5,
  ICM_PROT_MONITOR = 6,
  ICM_PROT_TELNET = 7,
  ICM_PROT_LCOM = 8,
  ICM_PROT_P4 = 9,
  ICM_PROT_P4SEC = 10,
  ICM_PROT_IIOP = 11,
  ICM_PROT_IIOPSEC = 12,
  ICM_PROT_ENC = 13,
  ICM_PROT_JPROXY = 14,
  ICM_PROT_FASTCGI = 15,
  ICM_PROT_ROUTER = 16,
  ICM_PROT_WEBPROXY = 19,
};

// One row of a code table: the code, its system text and the same text as
// 7-bit bytes.
struct ICM_TEXT_ROW {
  int code;
  const ZOR_UC *text;
  const char *text_a7;
};

#define ICM_TO_STRING(name)     \
  const ZOR_UC *name(int code); \
  const char *name##A7(int code);
ICM_TO_STRING(IcmProtocolToString)              // unknown: "***illegal protocol***"
ICM_TO_STRING(IcmConnTypeToString)              // "***illegal connection type***"
ICM_TO_STRING(IcmCoreThreadToString)            // "UNKNOWN"
ICM_TO_STRING(IcmTimeoutReasonToString)         // "*** Unknown Timeout Reason ***"
ICM_TO_STRING(IcmMplxOpToString)                // "*** Unknown mplx operation ***"
ICM_TO_STRING(IcmErrToString)                   // "*** Unknown error ***"
ICM_TO_STRING(IcmProxyConnectionStateToString)  // "" (empty text)
ICM_TO_STRING(IcmProxyFailoverStateToString)    // "Unknown"
ICM_TO_STRING(IcmProxyMsgTypeToString)          // "*** unknown msg_type ***"
ICM_TO_STRING(IcmProxyActionToString)           // "*** unknown proxy action ***"
ICM_TO_STRING(IcmRollReasonToString)            // "*** Illegal Roll Reason ***"
ICM_TO_STRING(IcmContextTypeToString)           // "Undefined"
ICM_TO_STRING(IcmWPStatusToString)        // compares the low 8 bits; "*** Illegal WP status **"
ICM_TO_STRING(IcmRoleToString)            // "Unknown"
ICM_TO_STRING(IcmAppToString)             // "Unknown"
ICM_TO_STRING(IcmThrStatusToShortString)  // "illegal"
ICM_TO_STRING(IcmThrStatusToString)       // "*** Illegal Thread status **"
ICM_TO_STRING(IcmStatusToShortString)     // "unknown"
ICM_TO_STRING(IcmStatusToString)          // "*** Illegal ICM status **"
ICM_TO_STRING(IcmReqToString)             // "*** Illegal Request Type ***"
#undef ICM_TO_STRING

// The thread index's row text (MAIN, WATCHDOG, ...) or, for an unknown index,
// the index in decimal, copied into buffer with the bounded copy (an empty
// buffer when it does not fit; nothing for size 0). Return buffer.
ZOR_UC *IcmThrIdxToString(int index, ZOR_UC *buffer, size_t size);
char *IcmThrIdxToStringA7(int index, char *buffer, size_t size);

// The code of the first protocol row whose text equals text exactly (case
// matters); ICM_PROT_NONE (-1) for any other text, "NONE" and null included.
int IcmStringToProtocol(const ZOR_UC *text);
// The connection-type code of text ("NONE" 0, "RAW" 1, "SSL" 2); 0 for any
// other text.
int IcmStringToConnType(const ZOR_UC *text);

// The tables themselves, for tests and listings: rows and count.
struct ICM_TEXT_TABLE {
  const char *name;
  const ICM_TEXT_ROW *rows;
  int count;
};
// All tables in one list (ended by a null name).
extern const ICM_TEXT_TABLE icm_text_tables[];
