// NI (network interface): the public face of the network layer that the
// CPI-C layer, the message-server client, the logon groups and the external
// link use to reach their peers.
//
// This header holds the parts every caller shares: the NIE return codes and
// their names, node addresses (NI_NODEADDR) with their conversions and texts,
// the tagged parameter record with the global parameters, the reference-
// counted start-up and exit, and the handle close functions. Connect, listen,
// read and write, buffered handles, routes and caches add their functions
// to this header as they arrive; their internal records live in niint.h.
//
// Rules that every function here keeps:
//   - the result is 0 or a negative NIE code; no exception leaves a function
//     and nothing ends the process;
//   - a failing function records the details in the calling thread's error
//     information under "NI (network interface)", version 40;
//   - argument checks come first, each violated condition reported as
//     "<function>: parameter invalid (<condition's source text>)" with
//     NIEINVAL and a warning line at trace level 1;
//   - ports are in host byte order in the public service functions and in
//     network byte order wherever they travel with an NI_NODEADDR;
//   - text buffers belong to the caller and come with their size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "zortypes.h"
#include "krn/dptrc/dptrc.h"

/* ------------------------------------------------------------ return codes */

inline constexpr int ZOR_O_K = 0;                 // success
inline constexpr int NIEINTERN = -1;              // internal error
inline constexpr int NIEHOST_UNKNOWN = -2;        // host name unknown
inline constexpr int NIESERV_UNKNOWN = -3;        // service unknown
inline constexpr int NIESERV_USED = -4;           // service (port) in use
inline constexpr int NIETIMEOUT = -5;             // time-out
inline constexpr int NIECONN_BROKEN = -6;         // connection broken
inline constexpr int NIETOO_SMALL = -7;           // buffer or table too small
inline constexpr int NIEINVAL = -8;               // invalid argument or handle
inline constexpr int NIECONN_REFUSED = -10;       // partner not reached
inline constexpr int NIEPING = -11;               // keep-alive message consumed
inline constexpr int NIECONN_PENDING = -12;       // connect still in progress
inline constexpr int NIEVERSION = -13;            // invalid client version
inline constexpr int NIENOFREEPORT = -15;         // no free port in the range
inline constexpr int NIEMYHOST_VERIFY = -16;      // own host name check failed
inline constexpr int NIESNC_FAILURE = -17;        // SNC layer failed
inline constexpr int NIEOPCODE = -18;             // control message received
inline constexpr int NIEQUE_FULL = -19;           // output queue full
inline constexpr int NIETOO_BIG = -20;            // packet too big
inline constexpr int NIEACCEPT = -21;             // accepted handle pending
inline constexpr int NIEPASSED = -22;             // handle passed to another process
inline constexpr int NIENO_ANSWER = -23;          // no answer (no text)
inline constexpr int NIECALL = -24;               // unexpected function call
inline constexpr int NIEACL_DENIED = -25;         // access list refused (no name, no text)
inline constexpr int NIEACL_LAST_GOOD = -26;      // access list (no name, no text)
inline constexpr int NIEROUT_HOST_UNKNOWN = -90;  // codes a router on the route reported
inline constexpr int NIEROUT_SERV_UNKNOWN = -91;
inline constexpr int NIEROUT_CONN_REFUSED = -92;
inline constexpr int NIEROUT_INTERN = -93;
inline constexpr int NIEROUT_PERM_DENIED = -94;
inline constexpr int NIEROUT_CONN_BROKEN = -95;
inline constexpr int NIEROUT_VERSION = -96;
inline constexpr int NIEROUT_CANCELED = -97;
inline constexpr int NIEROUT_SHUTDOWN = -98;
inline constexpr int NIEROUT_INFO_DENIED = -99;
inline constexpr int NIEROUT_OVERFLOW = -100;
inline constexpr int NIEROUT_MODE_DENIED = -101;
inline constexpr int NIEROUT_NOCLIENT = -102;
inline constexpr int NIEROUT_EXTERN = -103;
inline constexpr int NIEROUT_SNC_FAILURE = -104;

// The version NI records in error information and answers to peers.
inline constexpr int NI_VERSION = 40;

// Texts shared by every NI function that records an error. Constant.
extern const ZOR_UC *const NI_COMPNAME_STR;        // "NI (network interface)"
extern const ZOR_UC *const NI_ERROR_STR;           // "*** ERROR ***"
extern const ZOR_UC *const NI_EINTERN_STR;         // text of NIEINTERN
extern const ZOR_UC *const NI_EHOST_UNKNOWN_STR;   // text of NIEHOST_UNKNOWN ("%s" = host)
extern const ZOR_UC *const NI_ESERV_UNKNOWN_STR;   // text of NIESERV_UNKNOWN ("%s" = service)
extern const ZOR_UC *const NI_ESERV_USED_STR;      // text of NIESERV_USED ("%s" = service)
extern const ZOR_UC *const NI_ETIMEOUT_STR;        // text of NIETIMEOUT
extern const ZOR_UC *const NI_ECONN_BROKEN_STR;    // text of NIECONN_BROKEN ("%s" = partner)
extern const ZOR_UC *const NI_EINVAL_STR;          // text of NIETOO_SMALL, NIEINVAL, NIEPING
extern const ZOR_UC *const NI_ECONN_REFUSED_STR;   // text of NIECONN_REFUSED ("%s" = partner)
extern const ZOR_UC *const NI_ECONN_PENDING_STR;   // text of NIECONN_PENDING
extern const ZOR_UC *const NI_EVERSION_STR;        // text of NIEVERSION
extern const ZOR_UC *const NI_ENOFREEPORT_STR;     // text of NIENOFREEPORT
extern const ZOR_UC *const NI_EMYHOST_VERIFY_STR;  // text of NIEMYHOST_VERIFY ("%s" = host)

// Symbolic name of an NIE code ("NIEINVAL", "ZOR_O_K"; "*** ERROR ***" for a
// code without a name, which also writes "NiIErrorName: unknown error %d" to
// the global trace file at level 1). Constant text. Thread-safe.
const ZOR_UC *NiErrStr(int rc);

// Records NI error information for a code that the caller got back from an
// NI function, unless the thread's record already tells about it: a record
// from elsewhere (its location differs from the thread's own) or an NI
// record with this very code stays as it is. For NIESNC_FAILURE and NIEROUT_SNC_FAILURE only the RC
// and COMPONENT fields are replaced (the SNC layer wrote the rest). Every
// "%s" of the code's text shows "?". Returns rc. Thread-safe (per thread).
int NiErrSet(int rc);

/* ------------------------------------------------------------ node address */

// A network address in IPv6 form, network byte order, no port and no family.
// An IPv4 address a.b.c.d is held IPv4-mapped (::ffff:a.b.c.d); exactly those
// values count as IPv4, everything else (:: included) as IPv6. Plain value.
typedef struct NI_NODEADDR {
  ZOR_RAW addr[16];

  bool operator==(const NI_NODEADDR &) const = default;
} NI_NODEADDR;
static_assert(sizeof(NI_NODEADDR) == 16, "NI_NODEADDR is 16 bytes");

inline constexpr NI_NODEADDR NI_ADDR_ANY_I4_INIT = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}};
inline constexpr NI_NODEADDR NI_ADDR_LOCAL_I4_INIT = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}};
inline constexpr NI_NODEADDR NI_ADDR_ANY_I6_INIT = {{0}};
inline constexpr NI_NODEADDR NI_ADDR_LOCAL_I6_INIT = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

// The process's "any" address (default bind and listen address) and loopback
// address (the stand-in address of a Unix-domain peer): ::ffff:0.0.0.0 and
// ::ffff:127.0.0.1, switched to :: and ::1 by the initialisation when IPv6
// stays active, reset by the final exit. Written only by start-up and exit.
extern NI_NODEADDR NI_ADDR_ANY_INIT;
extern NI_NODEADDR NI_ADDR_LOCAL_INIT;

inline constexpr const ZOR_UC *NI_ADDR_ANY_STR_I4 = cU("0.0.0.0");
inline constexpr const ZOR_UC *NI_ADDR_LOCAL_STR_I4 = cU("127.0.0.1");
inline constexpr const ZOR_UC *NI_ADDR_ANY_STR_I6 = cU("::");
inline constexpr const ZOR_UC *NI_ADDR_LOCAL_STR_I6 = cU("::1");
inline constexpr const ZOR_UC *NI_LOCALHOST_STR = cU("localhost");

// 1 when the address is IPv4-mapped.
inline bool NI_IS_ADDR_IPv4(const NI_NODEADDR *a) {
  for (int i = 0; i < 10; ++i)
    if (a->addr[i] != 0) return false;
  return a->addr[10] == 0xFF && a->addr[11] == 0xFF;
}
// 1 for 224.0.0.0/4 (IPv4) and ff00::/8 (IPv6).
inline bool NI_IS_ADDR_MULTICAST(const NI_NODEADDR *a) {
  return NI_IS_ADDR_IPv4(a) ? (a->addr[12] & 0xF0) == 0xE0 : a->addr[0] == 0xFF;
}
inline bool NI_ADDR_EQUAL(const NI_NODEADDR *a, const NI_NODEADDR *b) {
  for (int i = 0; i < 16; ++i)
    if (a->addr[i] != b->addr[i]) return false;
  return true;
}

// Protocol-family bits: of NI_USE_IP_PROTO and of the look-ups' protocol.
inline constexpr int NI_PROTO_FAM_UNSPEC = 0;
inline constexpr int NI_PROTO_FAM_LOCAL = 1;  // Unix-domain stream sockets
inline constexpr int NI_PROTO_FAM_IPv4 = 2;
inline constexpr int NI_PROTO_FAM_IPv6 = 4;

// The IP families in use: 0 undecided, 2 IPv4 only, 6 IPv4 and IPv6. Decided
// once by the start-up (NiISetIPProtoUsage), reset by the final exit.
extern int NI_USE_IP_PROTO;

// Buffer sizes (characters, terminating NUL included).
inline constexpr unsigned NI_IPv4ADDR_STR_LEN = 16;
inline constexpr unsigned NI_NODEADDR_STR_LEN = 46;
inline constexpr unsigned NI_ADDRMASK_STR_LEN = 92;
inline constexpr unsigned NI_SERVNO_STR_LEN = 6;
inline constexpr unsigned NI_UDS_PATH_LEN = 108;
inline constexpr unsigned SI_INADDR_LEN = 4;
inline constexpr unsigned SI_IN6ADDR_LEN = 16;
inline constexpr unsigned SI_UDS_PATH_LEN = 108;

// Conversions by value; none checks anything.
NI_NODEADDR NiTransIPv4ToNode(uint32_t ipv4);      // a.b.c.d (network order) -> ::ffff:a.b.c.d
uint32_t NiTransNodeToIPv4(NI_NODEADDR nodeAddr);  // bytes 12..15, whatever the family
NI_NODEADDR NiTransRawToNode(const ZOR_RAW raw[16]);
void NiTransNodeToRaw(NI_NODEADDR nodeAddr, ZOR_RAW raw[16]);
uint32_t NiTransRawToIPv4(const ZOR_RAW raw[4]);
void NiTransIPv4ToRaw(uint32_t ipv4, ZOR_RAW raw[4]);

// Port byte order: network -> host and host -> network.
int NiHostServno(uint16_t netPort);
uint16_t NiNetServno(uint16_t hostPort);

// "unspec.", "UDS", "IPv4", "UDS,IPv4", "IPv6", "UDS,IPv6", "IPv4,IPv6",
// "UDS,IPv4,IPv6" for 0..7, "unknown" otherwise. Constant text.
const ZOR_UC *NiGetProtoName(int protocol);

// 1 when NI_USE_IP_PROTO has the IPv6 bit; decides nothing.
int NiIsIPv6Activated(void);

// 1 when (A AND mask) equals (B AND mask), else 0. A null argument records
// NIEINVAL and gives 0 (no match). Thread-safe.
int NiAddrMatch(const NI_NODEADDR *pNodeAddrA, const NI_NODEADDR *pNodeAddrB,
                const NI_NODEADDR *pNodeAddrMask);

struct SI_SOCK;
struct sockaddr;
// A socket-interface address (raw bytes by pSocket's family: 4, 16 or a
// 108-byte path) to NI form. netPort (optional) is passed through into
// *pHostPort (optional) in host order. A Unix-domain address gives
// NI_ADDR_LOCAL_INIT, port 0 and the path in pUDSPath (which must hold
// NI_UDS_PATH_LEN characters when given). 0 or NIEINVAL.
int NiConvSiAddr(const SI_SOCK *pSocket, const void *pAddr, unsigned addrLen,
                 const uint16_t *pNetPort, NI_NODEADDR *pNodeAddr, uint16_t *pHostPort,
                 ZOR_UC *pUDSPath, unsigned udsPathLen);
// As NiConvSiAddr from a complete system socket address of saLen bytes.
int NiConvSiAddr2(const SI_SOCK *pSocket, const struct sockaddr *pSockAddr, unsigned saLen,
                  NI_NODEADDR *pNodeAddr, uint16_t *pHostPort, ZOR_UC *pUDSPath,
                  unsigned udsPathLen);

/* ---------------------------------------------------------- address texts */
// All reentrant. The caller owns every buffer.

// Numeric text: null -> "0.0.0.0"; IPv4 "a.b.c.d" (buffer >= 16); IPv6 the
// system's numeric form (buffer >= 46 even for a short text). `form` is not
// used. 0 or NIEINVAL.
int NiAddrToStr(const NI_NODEADDR *pNodeAddr, ZOR_UC *pNodeAddrStr, unsigned bufferLen,
                unsigned char form);
// As NiAddrToStr, returning the buffer, or the constant "<ERR>" on failure
// (copied into the buffer too when it fits).
const ZOR_UC *NiAddrToStr2(const NI_NODEADDR *pNodeAddr, ZOR_UC *pNodeAddrStr, unsigned bufferLen,
                           unsigned char form);
// "addr/prefix" for a contiguous mask (IPv4 prefixes counted without the 96
// mapped bits), else "addr/mask-as-address". Buffer >= 92. 0 or NIEINVAL.
int NiAddrMaskToStr(const NI_NODEADDR *pNodeAddr, const NI_NODEADDR *pNodeAddrMask,
                    ZOR_UC *pNodeAddrStr, unsigned bufferLen);
// Parses an address pattern: IPv6 groups with one "::", an IPv4 form whose
// bytes may be decimal, "*" or an 8-character bit pattern of 0/1/x, an
// optional "/prefix". *pNodeAddrMask gets the bits that must match; the
// optional *pSubnet 1 when a prefix or wildcard was given. On NIEINVAL both
// outputs hold partial results. Text of 2 to 49 characters.
int NiStrToAddrMask(const ZOR_UC *pNodeAddrStr, NI_NODEADDR *pNodeAddr, NI_NODEADDR *pNodeAddrMask,
                    unsigned char *pSubnet);
// One numeric address, without prefix or wildcard. 0 or NIEINVAL.
int NiStrToAddr(NI_NODEADDR *pNodeAddr, const ZOR_UC *pNodeAddrStr);
// "host", "host:serv", "[v6]:serv" or a bare IPv6 address (1 to 97
// characters); the host may be "*" (needs pMask) or an address pattern
// (with pMask) or a name (resolved). Port out in host order, 0 without a
// service. 0, NIEINVAL or the look-up's code.
int NiStrToAddrAndPort(const ZOR_UC *pStr, NI_NODEADDR *pNodeAddr, NI_NODEADDR *pMask,
                       uint16_t *pHostPort);
// 1 when both texts are single numeric addresses and equal, else 0.
int NiAddrStrMatch(const ZOR_UC *pNodeAddrStrA, const ZOR_UC *pNodeAddrStrB);
// Decimal port (host order); buffer >= 6. 0 or NIEINVAL; the 2 form returns
// the buffer, or "<ERR>" after a failed check.
int NiServToStr(uint16_t hostPort, ZOR_UC *pServNoStr, unsigned bufferLen);
const ZOR_UC *NiServToStr2(uint16_t hostPort, ZOR_UC *pServNoStr, unsigned bufferLen);

// The numeric text of an address in the calling thread's own 46-character
// area, valid until the thread's next call; "*** ERROR ***" on failure.
const ZOR_UC *NiAddrToStrStatic(const NI_NODEADDR *pNodeAddr, unsigned char form);

/* ---------------------------------------------------- tagged parameters */

// Data types of NI_PARAM_DATA.
inline constexpr uint8_t NI_DT_BOOL = 1;
inline constexpr uint8_t NI_DT_RAW = 2;
inline constexpr uint8_t NI_DT_USHORT = 3;
inline constexpr uint8_t NI_DT_UINT = 4;
inline constexpr uint8_t NI_DT_NODEADDR = 5;
inline constexpr uint8_t NI_DT_VOIDPTR = 6;
inline constexpr uint8_t NI_DT_UCPTR = 7;
inline constexpr uint8_t NI_DT_ALLOCFUNC = 8;

// The buffer allocation function a buffered handle may be given.
struct NIBUFFER;
typedef int (*NI_ALLOC_FUNC)(NIBUFFER **ppBuffer, unsigned size, const ZOR_UC *caller);

// A tagged parameter value: number, data type and the value of that type.
// Owned by the caller; ucptr_val of a get names the caller's buffer.
typedef struct NI_PARAM_DATA {
  uint8_t param;     // parameter number (global below, handle ones elsewhere)
  uint8_t datatype;  // NI_DT_*
  union {
    unsigned char bool_val;
    unsigned char raw_val;
    uint16_t ushort_val;
    uint32_t uint_val;
    NI_NODEADDR nodeaddr_val;
    void *voidptr_val;
    ZOR_UC *ucptr_val;
    NI_ALLOC_FUNC allocfunc_val;
  } value;
} NI_PARAM_DATA;

// Global parameter numbers (type in brackets).
inline constexpr uint8_t NIP_PORTRANGE = 1;         // BOOL: connect from a port of the range
inline constexpr uint8_t NIP_MAXPORT = 2;           // USHORT: upper end, 1023
inline constexpr uint8_t NIP_MINPORT = 3;           // USHORT: lower end, 0 (stored as 1)
inline constexpr uint8_t NIP_HSBUF_CMD = 4;         // RAW, set only: 0 dump caches, 1 flush
inline constexpr uint8_t NIP_HSBUF_INDEX_SIZE = 5;  // UINT: index size of the caches
inline constexpr uint8_t NIP_NI_VERSION = 6;        // UINT, get only: 40
inline constexpr uint8_t NIP_FRAGTEST = 9;          // UINT: fragmentation test, 0 off
inline constexpr uint8_t NIP_CONNLOCAL = 10;        // BOOL: local stream sockets, on
inline constexpr uint8_t NIP_UDS_PATH = 11;         // UCPTR: path pattern, < 105 characters
inline constexpr uint8_t NIP_QUEUE_LEN = 12;        // UINT: listen backlog, >= 5, 20
inline constexpr uint8_t NIP_QTEST = 13;            // UINT: queue test c*256+p, 0 off
inline constexpr uint8_t NIP_LOCAL_ADDR = 14;       // NODEADDR: calling thread's local address
inline constexpr uint8_t NIP_DNS_TRC_LIMIT = 15;    // UINT: look-up trace limit of the caches
inline constexpr uint8_t NIP_DNS_TIME_FUNC = 16;    // VOIDPTR: time function of the caches
inline constexpr uint8_t NIP_TRACE_ALL = 17;        // BOOL: trace switch of new handles
inline constexpr uint8_t NIP_INC_SERV_NO = 18;      // BOOL: walk the range upwards
inline constexpr uint8_t NIP_CONT_IN_RANDE = 19;    // BOOL: continue the walk, on
inline constexpr uint8_t NIP_POLL_TRC_LIMIT = 20;   // UINT: seconds of wait overrun, 0 off
inline constexpr uint8_t NIP_HSBUF_TIMEOUT = 21;    // UINT, set only: lifetime of resolved entries
inline constexpr uint8_t NIP_HSBUF_TIMEOUT_INVALID =
    22;                                              // UINT, set only: lifetime of failed look-ups
inline constexpr uint8_t NIP_SOCK_BUFFER_SIZE = 23;  // UINT: socket buffer size, 32768
inline constexpr uint8_t NIP_WARN_HEAP_SIZE = 30;    // UINT: buffered layer's memory warning
// Other spellings of four of them.
inline constexpr uint8_t NIP_HSBUF_CTRL = NIP_HSBUF_CMD;
inline constexpr uint8_t NIP_VERSION = NIP_NI_VERSION;
inline constexpr uint8_t NIP_HBUF_TIMEOUT = NIP_HSBUF_TIMEOUT;
inline constexpr uint8_t NIP_HBUF_TIMEOUT_INVALID = NIP_HSBUF_TIMEOUT_INVALID;

// Sets a global parameter; initialises NI (2048 handles) when nobody has.
// 0, NIEINVAL (wrong number, type or value), NIEINTERN (no thread block for
// NIP_LOCAL_ADDR) or the code of the start-up or of a cache. Thread-safe
// (under "NI param section").
int NiSetParamEx(const NI_PARAM_DATA *pParamData);
// Reads a global parameter into datatype and value (NIP_UDS_PATH copies
// into the caller's ucptr_val buffer of at least 105 characters, given with
// NI_DT_UCPTR). 0 or NIEINVAL (numbers 4, 7, 8, 21, 22 and unknown ones).
int NiGetParamEx(NI_PARAM_DATA *pParamData);

/* ------------------------------------------------------ start-up and exit */

typedef int NI_HDL;  // slot index << 3 | 3-bit generation; -1 none
inline constexpr NI_HDL NI_INVALID_HDL = -1;
inline constexpr int NI_MAX_HDLS = 32768;
inline constexpr int NI_DEFAULT_HDLS = 2048;

// Reference-counted start-up: the first call builds the handle table of
// maxHandles entries (1..32768) and the layer's process state; later calls
// only count. Any thread may call at any time: start-up and count are
// serialised. 0 or an NIE code (NIEINVAL for a bad size).
int NiInit(void);             // NiInit3(2048)
int NiInit2(int maxHandles);  // NIEINVAL for maxHandles <= 0
int NiInit3(int maxHandles);
// Counts down; the call that takes the count from 1 to 0 closes every handle
// and releases everything. 0 or the code of the release.
int NiExit(void);

// The calling thread's NI block: created when NI is initialised (else
// NIECALL); freed by NiThrExit (null: the calling thread's) or at thread end.
int NiThrInit(void);
void NiThrExit(void *pThrGlob);

/* ------------------------------------------------------------ handles */

// Close a connection or listen handle (not a datagram handle). NiCloseHandle
// removes a listen handle's local stream socket file, NiCloseHandleKP keeps
// it. 0, NIEINVAL (bad handle) or the mapped socket close failure; the slot
// is free afterwards in every case but a bad handle. One thread per handle.
[[nodiscard]] int NiCloseHandle(NI_HDL handle);
[[nodiscard]] int NiCloseHandleKP(NI_HDL handle);
// Closes every handle in use; 0. Nothing before the first start-up.
int NiCloseAll(void);

/* ------------------------------------------------------------ connecting */

// Connects to a peer and gives back a new handle. The target is named by
// host and service (a name or a decimal port) or by address and port (host
// order); `protocol` bits (NI_PROTO_FAM_*) limit the families: 0 lets NI
// choose, and towards an address of this machine a local stream socket is
// tried first (NIP_CONNLOCAL; only a socket owned by this user or root whose
// listener runs as that owner is used, else TCP). Time-out in ms: -1 and 0
// wait without limit for a plain handle, which gives NIECONN_REFUSED when a
// positive time-out runs out; a buffered handle (the Buf forms) returns
// NIECONN_PENDING with the handle instead. "Raw" forms talk bytes, the
// others NI messages. The handle is written only on success (and with
// NIECONN_PENDING for buffered handles); after NIEINVAL from an argument
// check it is untouched, on every other failure it is NI_INVALID_HDL and
// nothing is left open. With ZOR_CONNECT_RESTRICTION=LOCAL a target that is
// not an address of this machine gives NIEINVAL. Thread-safe; each call
// makes its own handle. Buffered handles and routes through routers are
// served by the buffered layer (NIEINTERN until it is present).
int NiHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle);
int NiRawHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle);
int NiBufHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle);
int NiBufRawHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle);
int NiHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout, NI_HDL *pHandle);
int NiRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
                       NI_HDL *pHandle);
int NiBufHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
                       NI_HDL *pHandle);
int NiBufRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
                          NI_HDL *pHandle);
int NiHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, int timeout,
                     NI_HDL *pHandle);
int NiRawHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, int timeout,
                        NI_HDL *pHandle);
int NiBufHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, int timeout,
                        NI_HDL *pHandle);
int NiBufRawHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol,
                           int timeout, NI_HDL *pHandle);
// ppTrc: address of the trace handle of the new handle (null: tf).
int NiHandleEx(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, unsigned char raw,
               unsigned char buffered, int timeout, DPTRC_HDL_VAR *ppTrc, NI_HDL *pHandle);
int NiHandleForAddrEx(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int protocol,
                      unsigned char raw, unsigned char buffered, int timeout, DPTRC_HDL_VAR *ppTrc,
                      NI_HDL *pHandle);

/* ------------------------------------------------ listening and accepting */

// A service name holds at most NI_MAX_SERVNAME_LEN - 1 characters.
inline constexpr unsigned NI_MAX_SERVNAME_LEN = 32;
// Ports with a meaning of their own: the system chooses (0), or NI picks a
// free port of its range (NIP_PORTRANGE/NIP_MINPORT/NIP_MAXPORT, else 10000
// to 65000, walking by NIP_INC_SERV_NO).
inline constexpr uint16_t NI_FINDSERV_OS = 0;
inline constexpr uint16_t NI_FINDSERV_RANGE = 0xFFFF;

// Opens a listen handle: on every address (or pNodeAddr), on the IP socket
// of the active family and, for a listen on every address with
// NIP_CONNLOCAL on, also on the local stream socket of the same port. A
// path held by another user or by something that is not a socket is never
// removed or used: the handle then listens on TCP only (or fails with
// NIESERV_USED when `protocol` asked for the local socket). *pServNo (host
// order) gets the chosen port. Buffered forms make every accepted handle a
// buffered one. 0, NIEINVAL (arguments, protocol), NIESERV_UNKNOWN,
// NIESERV_USED, NIENOFREEPORT or NIEINTERN; no handle remains on failure.
int NiServerHandle(const ZOR_UC *pServName, NI_HDL *pHandle);
int NiBufServerHandle(const ZOR_UC *pServName, NI_HDL *pHandle);
int NiServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle);
int NiBufServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle);
int NiServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle);
int NiBufServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle);
int NiServerHandleEx(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, int protocol,
                     unsigned char buffered, NI_HDL *pHandle);

// Accepts one connection on a listen handle within the time-out (ms; 0
// only looks, -1 waits) as a new handle in state NI_ACCEPTED; the peer's
// address and port (host order) go to the optional outputs. 0,
// NIETIMEOUT, NIEINVAL or a mapped failure; nothing new remains on failure.
// The 2 form gives the new handle the trace handle *ppTrc (null: tf).
int NiAcceptEx(NI_HDL hdl, int timeout, NI_HDL *pHandle, NI_NODEADDR *pPeerAddr,
               uint16_t *pPeerPort);
int NiAcceptEx2(NI_HDL hdl, int timeout, DPTRC_HDL_VAR *ppTrc, NI_HDL *pHandle,
                NI_NODEADDR *pPeerAddr, uint16_t *pPeerPort);

/* -------------------------------------------------------- socket controls */

// Directions of a shutdown (the socket layer's values).
inline constexpr int NI_SHUT_RD = 0;
inline constexpr int NI_SHUT_WR = 1;
inline constexpr int NI_SHUT_RDWR = 2;

// 1 when the address is one of this machine's (loopback, or an address a
// socket can be bound to), else 0 — also when NI cannot start or the probe
// fails, so a caller that trusts local peers never trusts on a failure.
// A null address records NIEINVAL and gives 0. Thread-safe.
unsigned char NiLocalCheck(const NI_NODEADDR *pNodeAddr);

/* ------------------------------------- short parameter forms and services */

// Event bits of the NI waits and select sets.
inline constexpr unsigned char NI_READ = 1;
inline constexpr unsigned char NI_WRITE = 2;
inline constexpr unsigned char NI_CONNECT = 4;

// NiSetParamEx with a record built from a plain int: NIP_PORTRANGE,
// NIP_CONNLOCAL, NIP_TRACE_ALL (low byte), NIP_MAXPORT, NIP_MINPORT (low 16
// bits), NIP_HSBUF_CMD (low byte), NIP_HSBUF_INDEX_SIZE, NIP_FRAGTEST,
// NIP_QTEST; any other number gives NIEINVAL ("%s: param %d unknown").
int NiSetParam(int param, int value);
// The value of one of those (and NIP_NI_VERSION) as an int; -1 on failure.
int NiGetParam(int param);
// Tests (and with Set applies) a profile setting: "is/hostbuffer_timeout_
// valid_entry" and "..._invalid_entry" (0 to 86400 s), "is/socket_buffer_
// size" (0 or 32768 to 10000000). 0, NIEINVAL, or the setter's code.
int NiTestPfParam(const ZOR_UC *name, const ZOR_UC *value);
int NiSetPfParam(const ZOR_UC *name, const ZOR_UC *value);
// Waits milliSec milliseconds (a negative time records NIEINVAL).
void NiWait(int milliSec);
// Bytes of the current message still to be read / written on a handle;
// -1 for a bad handle or a listen handle.
int NiReadPending(NI_HDL hdl);
int NiWritePending(NI_HDL hdl);
// How many sockets the process may open, at most count (0 for count <= 0,
// -1 when the limit cannot be read). Opens no socket.
int NiGetMaxSockets(int count);

/* ------------------------------------------------ messages of a handle */

// Transfer modes: framed messages (a 4-byte big-endian length before each
// payload), bytes as they are, and framed messages of a route.
inline constexpr unsigned char NI_MESG_IO = 0;
inline constexpr unsigned char NI_RAW_IO = 1;
inline constexpr unsigned char NI_ROUT_IO = 2;

// Reads one message into pBuffer (bufferLen bytes); *pRead the bytes placed
// by this call. 0 with a whole message; NIETIMEOUT when the time-out ran out
// (the rest of the message comes with the next call, at pBuffer + *pRead);
// NIETOO_SMALL when the buffer filled before the message ended (same); a
// keep-alive or other control message gives NIEPING (answered by itself),
// a peer's error message the peer's code (NIEINTERN for a code that would
// read as a local condition) with its error information; NIECONN_BROKEN when
// the peer closed; NIEINVAL for bad arguments and listen handles. A version
// reply that NiGetPeerVersion asked for arrives as one byte.
int NiRead(NI_HDL hdl, ZOR_RAW *pBuffer, int bufferLen, int timeout, unsigned *pRead);
// Writes one message; *pWritten the payload bytes written by this call. 0,
// NIETIMEOUT (the caller repeats with the unwritten rest: another length is
// refused with NIEINVAL), NIECONN_BROKEN, NIEINVAL, or a mapped failure.
[[nodiscard]] int NiWrite(NI_HDL hdl, const void *pData, int dataLen, int timeout,
                          unsigned *pWritten);
// Unframed: the bytes available (a buffer length of 0 gives NIETOO_SMALL),
// and the bytes given.
int NiRawRead(NI_HDL hdl, ZOR_RAW *pBuffer, int bufferLen, int timeout, unsigned *pRead);
[[nodiscard]] int NiRawWrite(NI_HDL hdl, const void *pData, int dataLen, int timeout,
                             unsigned *pWritten);
// Sends "NI_PING" (ping 1, the next read expects the answer) or "NI_PONG";
// *pSent (optional) resumes a send that timed out. 0, NIETIMEOUT, NIEINVAL.
int NiCheckEx(NI_HDL hdl, int timeout, unsigned char ping, unsigned *pSent);
// One step of the periodic check: sends a ping when idle (0), else consumes
// one answer (0, *pFailCount the answers left) or gives NIENO_ANSWER;
// NIEINVAL "mixed usage" while a NiCheckEx ping waits.
int NiCheck2(NI_HDL hdl, int timeout, unsigned *pFailCount);
int NiCheck2Cancel(NI_HDL hdl);
// Asks the peer for its NI version. 0, NIETIMEOUT, NIECONN_BROKEN,
// NIECONN_REFUSED, NIEINVAL, or NIEINTERN (a reply not of 1 byte, included).
int NiGetPeerVersion(NI_HDL hdl, int timeout, unsigned char *pPeerVersion);

/* ------------------------------------------------------ a handle's socket */

// Shuts down one or both directions of a connection (NI_SHUT_RD, NI_SHUT_WR,
// NI_SHUT_RDWR); a peer that is already gone is no failure. 0, NIEINVAL
// (handle, direction, listen handle) or the mapped failure.
[[nodiscard]] int NiShutdownHandle(NI_HDL hdl, int howto);
// The descriptor behind a handle (a listen handle's IP socket, else its
// local stream socket); a pending connect is waited for first. *pSocketNo
// is -1 on failure. The socket stays the handle's.
int NiHdlToSock(NI_HDL hdl, int *pSocketNo);
int NiGetRawSocket(NI_HDL hdl, int *pSocketNo);

/* ------------------------------------------------ names, hosts, services */
// Host names hold at most NI_MAX_HOSTNAME_LEN - 1 characters.
inline constexpr unsigned NI_MAX_HOSTNAME_LEN = 64;
// A hardware address (no list of them on this platform).
typedef struct NI_MACADDR {
  ZOR_RAW addr[6];
} NI_MACADDR;
// Host name (or numeric text; null: the loopback address) to address
// through the host cache; the 2 form keeps to the families of `protocol`
// (NI_PROTO_FAM_IPv4/IPv6 bits). A route string ("/H/...") is never looked
// up. 0, NIEHOST_UNKNOWN, NIEINVAL, NIEINTERN.
int NiHostToAddr(const ZOR_UC *pHostName, NI_NODEADDR *pNodeAddr);
int NiHostToAddr2(const ZOR_UC *pHostName, int protocol, NI_NODEADDR *pNodeAddr);
// Every address of a name (null: "localhost") straight from the resolver,
// at most 256, in its order: *ppNodeAddrList (null on entry) gets a heap
// array the caller frees whenever it is not null on return, *pListSize its
// length. 0, NIEHOST_UNKNOWN (also: no address of the family), NIEINVAL,
// NIEINTERN.
int NiHostToAddr3(const ZOR_UC *pHostName, int protocol, NI_NODEADDR **ppNodeAddrList,
                  unsigned *pListSize);
// Address to host name in the calling thread's 64-character area (the
// numeric text when unknown, "*** ERROR ***" on other failures); valid
// until the thread's next call.
const ZOR_UC *NiAddrToHost(const NI_NODEADDR *pNodeAddr);
// Address to host name into the caller's buffer (Canon: a fully qualified
// name); on failure the numeric text stands there when it fits.
// 0, NIEHOST_UNKNOWN, NIETOO_SMALL, NIEINVAL, NIEINTERN.
int NiAddrToHost2(const NI_NODEADDR *pNodeAddr, ZOR_UC *pHostName, unsigned bufferLen);
int NiAddrToHostCanon2(const NI_NODEADDR *pNodeAddr, ZOR_UC *pHostName, unsigned bufferLen);
// Service name or decimal text (0..65535) to a port, host order.
// 0, NIESERV_UNKNOWN, NIEINVAL.
int NiServToNo(const ZOR_UC *pServName, uint16_t *pServNo);
// Port (host order) to service name; when none is known the buffer (at
// least NI_SERVNO_STR_LEN) holds the decimal text and NIESERV_UNKNOWN is
// returned.
int NiNoToServ2(uint16_t servNo, ZOR_UC *pServName, unsigned bufferLen);
// Host-cache lifetimes in seconds (0..86400): resolved entries, and failed
// look-ups of names (the setter: of names and addresses together). Before
// the caches exist the getters return 0 and leave *pSeconds, the setters
// NIECALL; a value above 86400 gives NIEINVAL.
int NiGetHostBufTimeout(unsigned *pSeconds);
int NiGetHostBufTimeoutInvalid(unsigned *pSeconds);
int NiSetHostBufTimeout(int seconds);
int NiSetHostBufTimeoutInvalid(int seconds);
// Creates both caches: rows per cache, then lifetimes (host: valid, unknown
// name, unknown address; service: valid, unknown name, unknown port; 0 or
// above 86400 means 86400). The first two arguments are not used.
// 0, NIECALL (caches exist), NIEINVAL (entries < 0), NIEINTERN.
int NiHSBufInit(int unused1, int unused2, int entries, int hostValid, int hostUnknownName,
                int hostUnknownAddr, int servValid, int servUnknownName, int servUnknownNo);
// Checks that a host name (null: the own one) denotes this machine: it
// resolves and a listen handle opens on it; Verify also refuses loopback
// addresses (NIEMYHOST_VERIFY) and connects to itself within timeout ms.
int NiMyAddrCheck(const ZOR_UC *pMyHostName, NI_NODEADDR *pNodeAddr);
int NiMyAddrVerify(const ZOR_UC *pMyHostName, int timeout, NI_NODEADDR *pNodeAddr);
// Leading address bits two names share (0..128); -1 when one does not resolve.
int NiGuessDistance(const ZOR_UC *pHostA, const ZOR_UC *pHostB);
// Addresses of the local interfaces that are up (IPv6 ones but link-local
// when IPv6 is active); *pFound counts them all, the first listLen fill the
// list. The second argument is not used. 0, NIEINVAL, NIEINTERN.
int NiGetNodeAddrList(NI_NODEADDR *pNodeAddrList, void *unused, unsigned listLen, unsigned *pFound);
// No hardware addresses on this platform: *pFound 0, result 0.
int NiGetMacAddrList(NI_MACADDR *pMacAddrList, unsigned listLen, unsigned *pFound);
// The process's loopback address ("localhost" resolved once; until that
// succeeds ::ffff:127.0.0.1). 0 or NIEINVAL.
int NiGetLoopbackAddr(NI_NODEADDR *pNodeAddr);
// The own host name as the system reports it (read once), cut to
// bufferLen - 1 characters and terminated; NIETOO_SMALL when cut.
// Initialises NI when nobody has. 0, NIEINVAL, NIETOO_SMALL, NIEINTERN.
int NiMyHostName(ZOR_UC *pHostName, int bufferLen);
// The fully qualified own name from the name service; *ppDomain (optional)
// points behind its first dot, or is null without one.
// 0, NIEHOST_UNKNOWN, NIETOO_SMALL, NIEINVAL, NIEINTERN.
int NiGetOwnFQDN(ZOR_UC *pHostName, int bufferLen, ZOR_UC **ppDomain);
// Listings of the caches: the trace table into buffer (*pBufferLen: room
// in, characters written out; *pDone 1 when complete, else retry larger),
// and all records in a heap buffer (*ppData null on entry, freed by the
// caller; *pDataLen with the NUL). 0, NIEINVAL, NIECALL, NIETOO_SMALL, NIEINTERN.
int NiHBufPrintBuf(ZOR_UC *buffer, int *pBufferLen, ZOR_UC *pDone);
int NiHSBufGetAll(ZOR_UC **ppData, int *pDataLen);

/* ------------------------------------------------ wake-up servers and clients */
// A wake-up server is a datagram socket on the loopback address whose
// handle goes into a select set; its clients, datagram sockets connected to
// it, let other threads of the process wake the waiting thread (one byte
// "v") or hand it short messages. Only datagrams from the server's attached
// clients are collected; anything else sent to its port is dropped.
// Attach, detach and close of one server are serialised by its lock; sends
// take none, and a collect (one thread collects) takes it only to find a
// datagram's sender among the attached clients.
struct NI_WAKEUP_SERVER;
struct NI_WAKEUP_CLIENT;
// A new server on a free port of the local port range in *ppServer (which
// must hold null). 0, NIEINVAL, NIEINTERN or the bind's code.
int NiWakeupOpen(NI_WAKEUP_SERVER **ppServer);
// Closes the server's socket; the record stays until its last client
// detaches (their sends then give NIECONN_BROKEN). *ppServer becomes null.
// 0, NIEINVAL or the close's code.
[[nodiscard]] int NiWakeupClose(NI_WAKEUP_SERVER **ppServer);
// A new client of pServer in *ppClient (which must hold null). 0, NIEINVAL
// (nothing recorded), NIEINTERN, NIECONN_REFUSED; a failure leaves the
// server as it was.
int NiWakeupAttach(NI_WAKEUP_SERVER *pServer, NI_WAKEUP_CLIENT **ppClient);
// Ends the client and frees the server record when it was closed and this
// was its last client; *ppClient becomes null. 0, NIEINVAL or the close's
// code.
int NiWakeupDetach(NI_WAKEUP_CLIENT **ppClient);
// Sends the wake-up signal / the caller's bytes as one datagram. 0,
// NIEINVAL, NIECONN_BROKEN (server closed), NIEINTERN (sent short) or the
// mapped send failure.
int NiWakeupExec(NI_WAKEUP_CLIENT *pClient);
int NiWakeupExec2(NI_WAKEUP_CLIENT *pClient, const void *data, unsigned len);
// Without waiting: counts every pending wake-up signal (0 when at least one
// came, NIETIMEOUT when none, NIETOO_BIG at a datagram that is not one, the
// count so far kept) / reads one pending datagram of at most size bytes
// (0 and *len, optional; NIETIMEOUT when none waits). NIEINVAL for a null
// server.
int NiWakeupCollect(NI_WAKEUP_SERVER *pServer, unsigned *count);
int NiWakeupCollect2(NI_WAKEUP_SERVER *pServer, void *buffer, int size, unsigned *len);
// Attached clients / the server's handle (for a select set); -1 for null.
int NiWakeupGetCntNo(NI_WAKEUP_SERVER *pServer);
NI_HDL NiWakeupGetNiHdl(NI_WAKEUP_SERVER *pServer);

/* ------------------------------------------------ waiting on a handle */

// Waits until a handle can be read (NI_READ) or written (NI_WRITE) within
// timeout ms (-1 without limit, 0 not at all). A buffered handle with raw 0
// asks its layer: a whole message ready, or the output queue flushed. A
// listen handle waits for a connection to accept (NI_WRITE: NIETIMEOUT and
// an error line). 0 when ready, NIETIMEOUT, NIEINVAL (handle, mode), or
// another failure. A socket that reports an error is ready: the next read or
// write meets it.
int NiPeekEx(NI_HDL hdl, unsigned char mode, unsigned char raw, int timeout);
int NiPeek(NI_HDL hdl, int timeout);        // NI_READ, framed
int NiWriteOK(NI_HDL hdl, int timeout);     // NI_WRITE, framed
int NiRawPeek(NI_HDL hdl, int timeout);     // NI_READ, raw
int NiRawWriteOK(NI_HDL hdl, int timeout);  // NI_WRITE, raw

/* ------------------------------------------------------ handle records */

// Writes a handle's record (state, sockets, counters, addresses, options)
// to its trace file at level 1; a bad handle records NIEINVAL.
void NiHdlDump(NI_HDL hdl);
// The record into pBuffer: 0, NIETOO_SMALL when the record's length is not
// below size (nothing written), NIEINVAL (handle, null buffer).
int NiHdlDump2(NI_HDL hdl, ZOR_UC *pBuffer, unsigned size);
// Every active handle's record to the trace.
void NiDumpNiHdls(void);

/* ------------------------------------------------------- message buffers */

// A message of the buffered layer. An allocated buffer (NIBUF_ALLOCATED)
// carries its space behind the header in one block and counts its holders;
// a duplicate (NIBUF_DUPLICATE) is a header sharing the space of its source;
// a wrapped buffer (NIBUF_WRAPPED) describes caller memory that the caller's
// free function releases. Readers take the message from mpData/mDataLen;
// writers fill the space and set mDataLen. At most NIBUF_MAXALLOC bytes.
typedef void (*NI_BUF_FREE_FUNC)(NIBUFFER **ppBuffer);
struct NIBUFFER {
  ZOR_RAW *mpData;     // start of the current data
  uint32_t mDataLen;   // bytes at mpData
  ZOR_RAW *mpSpace;    // start of the space holding the data
  uint32_t mSpaceLen;  // size of that space
  int32_t mType;       // NIBUF_ALLOCATED, NIBUF_DUPLICATE or NIBUF_WRAPPED
  uint16_t mRefCount;  // holders of an allocated or wrapped buffer
  union {
    NI_BUF_FREE_FUNC mpFreeFunc;  // allocated: release function or null; wrapped: free function
    NIBUFFER *mpSource;           // duplicate: the buffer whose space it shares
  };
  void *mpUserPtr;   // the caller's pointer of NiBufWrap
  NIBUFFER *mpNext;  // output list of a buffered handle: toward the older end
  NIBUFFER *mpPrev;  //   and toward the newer end
};
inline constexpr int32_t NIBUF_ALLOCATED = 0;
inline constexpr int32_t NIBUF_DUPLICATE = 1;
inline constexpr int32_t NIBUF_WRAPPED = 2;
inline constexpr unsigned NIBUF_MAXALLOC = 8388608;

// Allocates a buffer of `length` bytes of space (mDataLen 0); `name` only
// names the user in traces (may be null). The 2 form stores pFreeFunc
// (may be null), which then receives the reset buffer instead of its
// release when the last holder frees it and ends it with NiBufFree2.
// 0, NIEINVAL (null ppBuffer, negative length), NIETOO_BIG (above
// NIBUF_MAXALLOC; the heap total unchanged), NIEINTERN (no memory).
// Thread-safe.
int NiBufAlloc(NIBUFFER **ppBuffer, int length, const ZOR_UC *name);
int NiBufAlloc2(NIBUFFER **ppBuffer, int length, const ZOR_UC *name, NI_BUF_FREE_FUNC pFreeFunc);
// Releases the holder's buffer and nulls *ppBuffer: a duplicate drops its
// reference to the source; the space goes when its last holder releases
// it (to the release function when there is one; a wrapped buffer's free
// function then gets the buffer and must null the pointer). A null
// ppBuffer records NIEINVAL. NiBufFree2 first drops an allocated buffer's
// release function (records NIEINVAL for a null *ppBuffer too).
void NiBufFree(NIBUFFER **ppBuffer);
void NiBufFree2(NIBUFFER **ppBuffer);
// A second holder of pBufferFrom's space (a duplicate of a duplicate
// refers to the owner of the space). 0, NIEINVAL, NIEINTERN (also when the
// space has 65535 holders already: the 16-bit count holds no more).
int NiBufDup(NIBUFFER **ppBufferTo, NIBUFFER *pBufferFrom);
// A buffer over caller memory of spaceLen bytes holding `length` bytes;
// pFreeFunc runs when the last holder releases it. 0, NIEINVAL,
// NIETOO_BIG (length > spaceLen, recorded as NIEINVAL), NIEINTERN.
int NiBufWrap(NIBUFFER **ppBuffer, ZOR_RAW *pData, int length, int spaceLen,
              NI_BUF_FREE_FUNC pFreeFunc, void *pUserPtr);
// For a wrapped buffer: releases the header, nulls *ppBuffer and returns
// the caller's memory; for any other buffer null (nothing changes). A
// wrapped buffer that duplicates still share is left as it is: null, with
// NIEINVAL recorded; its free function unwraps it once the last holder
// releases it.
ZOR_RAW *NiBufUnWrap(NIBUFFER **ppBuffer);
// The user pointer of NiBufWrap; null (NIEINVAL recorded) for null.
void *NiBufGetPtr(NIBUFFER *pBuffer);

/* ------------------------------------------------------ buffered handles */

// Handle parameters of buffered handles (NI_PARAM_DATA numbers).
inline constexpr uint8_t NIHP_TALKMODE = 60;  // RAW: NI_MESG_IO, NI_RAW_IO, NI_ROUT_IO
inline constexpr uint8_t NIHP_BUFSTAT = 61;   // RAW, set: NI_BUFSTAT_OFF ends buffering
inline constexpr uint8_t NIHP_CHECK_QUEUE =
    62;  // RAW, get: 0 empty, 1 progress, 2 stuck; set resets
inline constexpr uint8_t NIHP_ALLOC_FUNC = 63;  // ALLOCFUNC: allocation of received buffers
inline constexpr uint8_t NIHP_MAX_QUEUE = 64;   // UINT: messages the user queue may hold (0)
inline constexpr uint8_t NIHP_WARN_QUEUE = 65;  // UINT: free places that give NIEQUE_FULL (0)
inline constexpr uint8_t NIHP_MAX_MSGLEN = 66;  // UINT: longest message received (8388608)
inline constexpr unsigned char NI_BUFSTAT_OFF = 0;
inline constexpr unsigned char NI_BUFSTAT_ON = 1;

// Sends one message (*ppBuffer's mpData/mDataLen) on a buffered handle.
// What the socket cannot take within the time-out (ms, -1 no limit) waits
// in the handle's output list. 0; NIEQUE_FULL (queued, a warning);
// NIETIMEOUT (user queue full: the buffer stays the caller's); NIEINVAL;
// the handle's stored error; a write error. *ppBuffer is null exactly
// when the layer took the buffer.
[[nodiscard]] int NiBufSend(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout);
// The next whole message of a buffered handle as a buffer the caller
// frees (*ppBuffer null otherwise). 0, NIETIMEOUT, NIEPING (a keep-alive
// answer), NIEACCEPT, a peer's or router's code, a stored error (once,
// then NIEINTERN), NIEINVAL, NIECONN_BROKEN.
int NiBufReceive(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout);
// Completes the pending connect of a buffered handle within the time-out:
// 0, NIETIMEOUT while it goes on, or its error.
int NiBufCheckPendingConn(NI_HDL hdl, int timeout);
// Passes hdlToPass (a connection or listen handle) to the process at the
// other end of the buffered connection hdl, which must be a local stream
// connection to a process of this very user. flag 1 describes the handle
// completely (talk mode, buffered, block mode), any other value makes the
// receiver's handle a buffered one in NI_MESG_IO, blocking. The sender
// keeps its handle open; a buffered one then answers NIEPASSED once, then
// NIEINTERN. 0 when the receiver confirmed; NIETIMEOUT (the exchange goes
// on with later calls on hdl); NIEINVAL (handles, a connection that may
// not carry handles); the receiver's refusal code; a stored error; a write
// or read failure.
[[nodiscard]] int NiBufSendHandle(NI_HDL hdl, NI_HDL hdlToPass, int timeout, int flag);
// The handle that arrived over the buffered connection hdl (after
// NiBufReceive gave NIEACCEPT, or the select set reported NI_CONNECT):
// 0 and *pOutHandle; NIEPING (a keep-alive answer was waiting); NIETIMEOUT
// at once when none waits (a user message waiting first stays for
// NiBufReceive); NIEINVAL; a stored error.
int NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL *pOutHandle);

/* ---------------------------------------------------------------- routes */

// One hop of a route.
struct NI_ROUTE_TABLE {
  ZOR_UC host[64];
  ZOR_UC serv[32];
};
// The hops of a route string ("/H/host/S/serv/P/pass/W/next-pass...", or
// a plain host name): *pCount all of them, the table the last tableSize
// (host and service cut to 63 and 31 characters). 0, NIEINVAL,
// NIETOO_SMALL (entries beyond 10000 bytes), NIEINTERN.
int NiRouteToTable(int *pCount, const ZOR_UC *pRouteString, NI_ROUTE_TABLE *pRouteTable,
                   int tableSize);
// Rewrites the route in its buffer (bufferLen >= 32 characters) with the
// last hop replaced by pHostName/pServName; every other hop keeps its
// host, service and password. 0, NIEINVAL, NIETOO_SMALL (the buffer holds
// the route as far as it fitted), or the parser's code.
int NiModifyRoute(ZOR_UC *pRouteString, int bufferLen, const ZOR_UC *pHostName,
                  const ZOR_UC *pServName);
// Copies a route string with every password (after "/P/" or "/W/", up to
// the next "/H/", "/P/", "/W/" or the end) shown as "***" (dropped when the
// buffer has no room for the mask). 0, NIEINVAL, NIETOO_SMALL (the input
// does not fit: NIEINVAL recorded).
int NiSecStr2(const ZOR_UC *pInStr, ZOR_UC *pSecStr, int bufferLen);

/* ------------------------------------------ access lists of listen handles */
// A list of permit and deny rules for the peers of a listen handle, one rule
// a line: "permit|deny addr[/prefix] [tracelevel 1..3]" ("#" starts a
// comment). Exactly one of text and file name is given. A list created here
// denies peers that match no rule; an accepted peer it denies is closed and
// NiAcceptEx returns NIEACL_DENIED. When the new list does not load
// completely, a list in force that did stays and the result is
// NIEACL_LAST_GOOD; without one the new list (as far as it was read) is put
// in force and the load's code returned (NIEINVAL syntax or empty list,
// NIEINTERN unreadable file or more than 256 rules).
int NiAclCreate(NI_HDL hdl, const ZOR_UC *pAclString, const ZOR_UC *pAclFile);
// 0 permitted, NIEACL_DENIED denied, NIEINVAL (no listen handle or no list).
int NiAclCheckAddr(NI_HDL hdl, const NI_NODEADDR *pNodeAddr);
// The result of the load that built the list in force (0: complete).
int NiAclGetStatus(NI_HDL hdl);
// Match counts back to 0.
int NiAclFlush(NI_HDL hdl);
// The rules to *ppTF at trace level 2 and, when given, into pBuffer (len
// characters, "< truncated >" where it ends). 0 or NIEINVAL.
int NiAclDump(NI_HDL hdl, DPTRC_HDL_VAR *ppTF, ZOR_UC *pBuffer, unsigned len);
int NiAclDelete(NI_HDL hdl);

/* ----------------------------------------- accept list and trace for peer */
// The accept list limits the connections each remote peer may hold open by
// its class (NI_AL_TYPE_UNKNOWN for a new peer, FRIENDLY, SUSPICIOUS, and
// INVADER, refused always); a refused connection is closed and the accept
// returns NIETIMEOUT. Peers on this machine are never counted. Init: at
// least 10 entries, limits 1 <= suspicious <= unknown <= friendly; NIECALL
// when a list exists. Thread-safe.
int NiAlInit(unsigned addrListSize, uint16_t maxUnknownConns, uint16_t maxFriendlyConns,
             uint16_t maxSuspiciousConns);
int NiAlRelease(void);
// The used entries in heap arrays the caller frees (counts optional).
int NiAlGetList(NI_NODEADDR **ppPeerAddrList, unsigned char **ppEntryTypeList,
                uint16_t **ppConnCountList, int *pListSize);
// Sets the class of a remote peer (created with create 1); 0, NIEINVAL, NIECALL.
int NiAlChangeType2(const NI_NODEADDR *pPeerAddr, unsigned char newEntryType, unsigned char create);
// Sets the class of a counted connection's peer and stops counting it.
int NiAlChangeType(NI_HDL hdl, unsigned char newEntryType);
// Up to 5 address masks (null mask: all bits); connections accepted from a
// matching peer trace their traffic. The sixth gives NIETOO_SMALL. Clear
// removes every entry whose mask has all bits of the given one and whose
// address agrees on them. The list function copies up to listLen entries
// and reports how many there are.
int NiSetTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *mask);
int NiClearTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *mask);
int NiGetTraceForPeerList(NI_NODEADDR *pPeerAddrList, NI_NODEADDR *pPeerAddrMaskList,
                          unsigned listLen, int *pFound);

/* ------------------------------------------------- socket options of a handle */
// One socket option each on the handle's socket (a listen handle's IP
// socket, else its local stream socket). Listen handles are refused with
// NIEINVAL ("parameter invalid (pHdl->mType == NI_LISTEN)") except by the
// address-reuse pair; on/off arguments count by their low byte. Getters
// check the handle, then their outputs, then the state, and fill the
// caller's whole int (0 or 1 for on/off options). The multicast interface
// needs an IPv4 socket (NIEINVAL otherwise). 0, NIEINVAL, or the mapped
// failure of the socket layer. A refused call changes nothing.
int NiSetTCP_NoDelay(NI_HDL hdl, int onOff);
int NiSetIP_MulticastTTL(NI_HDL hdl, int hops);
int NiSetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR ifAddr);
int NiSetSO_RcvBuf(NI_HDL hdl, int size);
int NiSetSO_SndBuf(NI_HDL hdl, int size);
int NiSetSO_Linger(NI_HDL hdl, int onOff, int seconds);
int NiSetSO_KeepAlive(NI_HDL hdl, int onOff);
// Also SO_REUSEPORT on datagram handles (groups share a port only so).
int NiSetSO_ReuseAddr(NI_HDL hdl, int onOff);
int NiGetTCP_NoDelay(NI_HDL hdl, int *pValue);
int NiGetIP_MulticastTTL(NI_HDL hdl, int *pHops);
// The interface address IPv4-mapped.
int NiGetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR *pAddr);
int NiGetSO_RcvBuf(NI_HDL hdl, int *pValue);
int NiGetSO_SndBuf(NI_HDL hdl, int *pValue);
int NiGetSO_Linger(NI_HDL hdl, int *pOnOff, int *pTimeout);
int NiGetSO_KeepAlive(NI_HDL hdl, int *pValue);
int NiGetSO_ReuseAddr(NI_HDL hdl, int *pValue);

/* ------------------------------------- handle statistics and trace switches */
// Accessors of one handle. Each checks the handle first; on a failed check
// or condition it records NIEINVAL in the error information and returns the
// value given (0 is also a valid value: callers that must tell them apart
// look at the error information). Traffic counters refuse listen handles
// ("parameter invalid (pHdl->mType == NI_LISTEN)").
int NiGetHdlTblIdx(NI_HDL hdl);          // slot index; -1
time_t NiHdlGetStartTime(NI_HDL hdl);    // creation time; 0
uint32_t NiHdlGetInMsgs(NI_HDL hdl);     // 0
uint32_t NiHdlGetOutMsgs(NI_HDL hdl);    // 0
uint64_t NiHdlGetInOctets(NI_HDL hdl);   // 0
uint64_t NiHdlGetOutOctets(NI_HDL hdl);  // 0
int NiHdlGetConStat(NI_HDL hdl);         // the handle's state; 0
// The per-handle trace flag: 1 writes the handle's lines from level 1.
unsigned char NiHdlGetTrace(NI_HDL hdl);  // 0
int NiHdlSetTrace(NI_HDL hdl, int flag);  // low byte stored; 0 or NIEINVAL
// The flag of every active handle at once (later handles take the
// trace-all parameter).
void NiSetTraceAll(void);
void NiClearTraceAll(void);
// The failure-report masks: which failures count as errors (NI) and which
// socket failures are traced (SI). Each changer returns 0 and traces
// "<fn>: new mask %016lx" from level 2.
int NiEnableTrace(uint64_t mask);
int NiDisableTrace(uint64_t mask);
int NiSetSiTrace(uint64_t mask);
int NiEnableSiTrace(uint64_t mask);
int NiDisableSiTrace(uint64_t mask);
uint64_t NiGetSiTrace(unsigned long unused);
// The block mode of the handle's socket(s): 1 blocking, 0 not.
unsigned char NiHdlGetBlockmode(NI_HDL hdl);  // 0
// Switches only on a change (mode non-zero: blocking); 0, NIEINVAL, or the
// socket layer's failure.
int NiHdlSetBlockmode(NI_HDL hdl, int mode);
// Without reading: 0 data waits, NIETIMEOUT nothing waits, NIECONN_BROKEN
// closed, NIEINVAL another error or a listen handle.
int NiHdlGetStatus(NI_HDL hdl);

/* ----------------------------------------------- handle addresses, sockets */
// Ports go out in host order; address and path outputs are optional where
// marked, the path buffer holds NI_UDS_PATH_LEN characters. 0, NIEINVAL or
// the socket query's code.
// The handle's own address: a listen handle's local stream path (path
// asked) and then its IP address and port (address asked; without it the
// port stays 0); any other handle its connection socket's.
int NiHdlGetName(NI_HDL hdl, NI_NODEADDR *pNodeAddr /*opt*/, uint16_t *pServNo,
                 ZOR_UC *pPath /*opt*/);
// The peer as its socket reports it now (not for listen handles).
int NiHdlGetPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr /*opt*/, uint16_t *pServNo,
                 ZOR_UC *pPath /*opt*/);
// The peer saved when the connection was made.
int NiHdlGetSavedPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo);
// A copy of the connection's socket (not while a connect is pending).
int NiGetSiSocket(NI_HDL hdl, SI_SOCK *pSocket);
// The NI_PROTO_FAM_* bits of the handle: its socket's family (an IPv6
// socket to an IPv4-mapped peer counts as IPv4); a listen handle's local
// stream socket and the family its IP socket is bound to (the IPv6 any
// address: both). 0 on failure.
int NiGetHdlProto(NI_HDL hdl);
// The handle whose connection or listen socket is the descriptor (first in
// slot order); *pHandle -1 and NIEINVAL ("sock %d not found") when none.
int NiSockToHdl(int socketNo, NI_HDL *pHandle);

/* ------------------------------------------------------ handle parameters */
inline constexpr uint8_t NIHP_SINGLE_READ = 50;   // BOOL: one read call per message part
inline constexpr uint8_t NIHP_PING_PENDING = 51;  // any, set only: a keep-alive answer is awaited
// The single-read switch of a connection (low byte of flag stored).
unsigned char NiGetSingleRead(NI_HDL hdl);  // 0
int NiSetSingleRead(NI_HDL hdl, int flag);  // 0 or NIEINVAL
// A buffered handle's layer answers first (60..66); here: 50 (get and
// set), 51 and 61 with NI_BUFSTAT_ON (set: makes the handle buffered).
// 0, NIEINVAL ("invalid param %d for hdl %d", types, values, handles).
// A listen handle has no single-read switch or keep-alive state and is not
// made buffered here (a buffered listen hands out buffered handles).
int NiGetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA *pParamData);
int NiSetHdlParamEx(NI_HDL hdl, const NI_PARAM_DATA *pParamData);
// Short forms. Get: 50 (one byte), 64 and 65 into *pValue. Set: 60 and 61
// from the byte pValue points to, 63 with pValue the NI_ALLOC_FUNC itself,
// 64 and 65 from the int it points to; 50 only through the Ex form.
int NiGetHdlParam(NI_HDL hdl, int param, int *pValue);
int NiSetHdlParam(NI_HDL hdl, int param, const void *pValue);

/* ------------------------------------------------------- datagram handles */
// UDP sockets of the family in use, in the handle table. Every function
// but the create checks the handle, its pointers and that it is a datagram
// handle of that family (NIEINVAL with the reason); ports in host order,
// byte counts optional. The general close refuses these handles.
// A new unconnected handle; *pHandle -1 on failure.
int NiDgHdlCreate(NI_HDL *pHandle);
// Binds to the address (null: any) and *pServNo (0: the system's choice,
// NI_FINDSERV_RANGE: a free port of the range, NIENOFREEPORT when none);
// the bound port comes back in *pServNo.
int NiDgHdlBind3(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t *pServNo);
// Binds to a host (null or empty: any) and a service name or decimal port;
// an unknown host or service is NIEINVAL (route passwords masked in the
// trace).
int NiDgHdlBindName(NI_HDL hdl, const ZOR_UC *pHostName, const ZOR_UC *pServName);
// Fixes the peer (again allowed): from then on only its datagrams arrive.
int NiDgHdlConnect(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo);
// One datagram to the connected peer (NIEINVAL "pHdl->mType !=
// NI_DG_CONNECTED" without one) or to the given address (either state).
[[nodiscard]] int NiDgHdlSend(NI_HDL hdl, const void *pData, unsigned length, unsigned *pSent);
[[nodiscard]] int NiDgHdlSendTo(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo,
                                const void *pData, unsigned length, unsigned *pSent);
// One datagram (cut to bufferLen) and, when asked, its sender. A connected
// handle drops any datagram not from its peer. NIETIMEOUT on a non-blocking
// handle with nothing waiting; NIEINTERN when the sender cannot be told.
int NiDgHdlRecvFrom(NI_HDL hdl, NI_NODEADDR *pNodeAddr /*opt*/, uint16_t *pServNo /*opt*/,
                    void *pBuffer, unsigned bufferLen, unsigned *pRecvd /*opt*/);
// Multicast membership on any interface (an IPv4 or IPv6 group address).
int NiDgHdlJoinGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr);
int NiDgHdlLeaveGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr);
[[nodiscard]] int NiDgHdlClose(NI_HDL hdl);

/* --------------------------------------- traffic control of accepted handles */
// A server registers accepted handles with minimum amounts of traffic to
// reach within a check time; each NiTcCheck calls the callback of every
// handle whose time has passed while a minimum is missing. The callback
// runs on the checking thread, may close its handle or register it again
// (new time, minimums counted from now); a callback that does neither has
// its handle taken off the list. A handle that reached every minimum
// leaves the list at the next check without a call.
typedef void (*NI_TC_CALLBACK)(NI_HDL hdl, void *pUserData);
typedef struct NI_TC_PARAM {
  int64_t checkTime;   // seconds from the registration to the check, > 0
  uint64_t inOctets;   // minimum bytes read by then (0: none)
  uint64_t outOctets;  // minimum bytes written
  uint32_t inMsgs;     // minimum messages read
  uint32_t outMsgs;    // minimum messages written
  void *userData;      // handed to the callback
  NI_TC_CALLBACK callback;
} NI_TC_PARAM;
// All fields 0; NIEINVAL for null.
int NiTcInitParam(NI_TC_PARAM *pParam);
// Registers (or registers again) an accepted stream handle. NIEINVAL for
// another handle, a check time not above 0, no minimum, no callback (the
// record's faults are traced, with no error information).
int NiTcAddHdl(NI_HDL hdl, const NI_TC_PARAM *pParam);
// 0, or NIEINVAL (also, without error information, when not registered).
int NiTcDelHdl(NI_HDL hdl);
// Runs the check; 0.
int NiTcCheck(void);
