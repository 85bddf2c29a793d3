// SI (socket interface): a thin, uniform layer over the system's BSD sockets.
//
// Every operation takes a socket record SI_SOCK, makes one system call (a few
// make two) and returns an SI code (SI_OK .. SI_EMFILE) instead of -1/errno.
// On failure the system error number (or one of the pseudo numbers
// SI_ERR_FAMILY, SI_ERR_OPTION, SI_ERR_STATUS) is kept in the record's
// lastError; a successful call leaves lastError alone.
//
// Rules every function here keeps:
//   - no state, no lock: any number of threads may call at once, but one
//     SI_SOCK (and one select set) is used by one thread at a time;
//   - an interrupted call is never repeated inside: the caller repeats while
//     SI_EINTR comes back (the waits of SiPeek/SiPeekPendConn aside, which go
//     on with the time that is left);
//   - would-block is reported as SI_ETIMEOUT by transfers and accepts;
//   - no wrapper closes a descriptor except SiClose, and SiAccept/SiRecvSocket,
//     which close a new descriptor they cannot hand on;
//   - sending never raises SIGPIPE and nothing changes the process's signal
//     dispositions (we live inside a Java process): a write to a broken
//     connection comes back as SI_ECONN_BROKEN;
//   - addresses cross in SI form (raw bytes + length, port in network byte
//     order); the functions with the suffix 2 take the platform's own records.
//
// The constants carry the platform's values, so they pass to the system with
// no translation. Ports are always in network byte order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zortypes.h"

// The platform records behind the "2" variants and the I/O vectors; the
// portable header names them without pulling in system headers.
struct sockaddr;
struct msghdr;
struct iovec;

/* ---------------------------------------------------------------- records */

// A socket of the socket interface. Owned by the caller; SI never allocates
// or frees one. SiClose does not reset socketNo: the caller sets it to -1.
typedef struct SI_SOCK {
  int socketNo;   // descriptor, -1 for none
  int family;     // SI_AF_UNIX, SI_AF_INET or SI_AF_INET6
  int type;       // SI_SOCK_STREAM, SI_SOCK_DGRAM or SI_SOCK_RAW
  int lastError;  // errno of the last failed call, or SI_ERR_*; 0 after create/accept
} SI_SOCK;
static_assert(sizeof(SI_SOCK) == 16, "SI_SOCK is four ints");

// Pseudo error numbers kept in lastError by SI itself; above every errno.
inline constexpr int SI_ERR_FAMILY = 2048;  // "protocol family not supported"
inline constexpr int SI_ERR_OPTION = 2049;  // "protocol level or option not supported"
inline constexpr int SI_ERR_STATUS = 2050;  // unexpected length or status (see SiGetErrorText)

// A socket-option value (owned by the caller). Two forms over one record:
// the general form (pValue/valueLen, pValue2/value2Len) and, for
// SI_SO_LINGER only, pOnOff (on/off byte) followed directly by pTimeout (int
// seconds), which takes the place of valueLen. NI builds the linger form and
// relies on this overlay.
typedef struct SI_OPT_VAL {
  union {
    struct {
      void *pValue;        // the value
      uint32_t valueLen;   // its length in bytes
      void *pValue2;       // second value: multicast interface address or index
      uint32_t value2Len;  // its length in bytes
    };
    struct {
      unsigned char *pOnOff;  // SI_SO_LINGER: on/off byte
      int *pTimeout;          // SI_SO_LINGER: linger time in seconds
    };
  };
} SI_OPT_VAL;
static_assert(offsetof(SI_OPT_VAL, pTimeout) == offsetof(SI_OPT_VAL, valueLen),
              "the linger time pointer overlays valueLen");

// I/O vector of SiSendV/SiRecvV and SI_MSG_HDR: the platform's own, complete
// here so that a caller needs no system header; the Windows build has none
// and uses this record of the same two fields.
#if defined(_WIN32)
struct iovec {
  void *iov_base;
  size_t iov_len;
};
#else
#include <sys/uio.h>
#endif
typedef struct iovec SI_IOVEC;

// The message record of SiSendMsg and SiRecvMsg (owned by the caller).
typedef struct SI_MSG_HDR {
  void *pAddr;              // address in SI form (4, 16 bytes or a path); may be null
  unsigned int addrLen;     // 4, 16 or SI_UDS_PATH_BUF
  uint16_t *pPort;          // port in network order (IP families)
  SI_IOVEC *pIov;           // I/O vectors
  int iovLen;               // their number
  void *pControl;           // ancillary-data buffer, may be null
  unsigned int controlLen;  // its length
  int flags;                // message flags; on receipt the system's flags are written back
} SI_MSG_HDR;

#if defined(_WIN32)
// One poll entry in WinSock's poll layout: 64-bit handle (negative: ignored),
// requested and returned events.
typedef struct SI_POLL_FD {
  int64_t fd;
  int16_t events;
  int16_t revents;
} SI_POLL_FD;
static_assert(sizeof(SI_POLL_FD) == 16, "SI_POLL_FD has WinSock's poll layout");

// A socket mask for SiSelect in WinSock's set layout: a count, then the
// handles, of which the first fd_count are used. Every mask the socket layer
// builds keeps them ascending without duplicates (see sifdsort.h), so a
// membership test is a binary search.
inline constexpr int SI_FD_SETSIZE = 32768;
typedef struct SI_FD_MASK {
  uint32_t fd_count;
  uint64_t fd_array[SI_FD_SETSIZE];
} SI_FD_MASK;
static_assert(sizeof(SI_FD_MASK) == 262152, "SI_FD_MASK is WinSock's set of 32768 handles");
#else
// One poll entry, in the platform's poll layout.
typedef struct SI_POLL_FD {
  int fd;           // descriptor; negative: the entry is ignored
  int16_t events;   // requested SI_POLL* events
  int16_t revents;  // returned events, written by the poll
} SI_POLL_FD;
static_assert(sizeof(SI_POLL_FD) == 8, "SI_POLL_FD has the poll layout");

// A descriptor mask for SiSelect: SI_FD_SETSIZE bits, descriptor n is bit
// n%32 of word n/32 (the layout the system's select reads on a little-endian
// machine), handed to the system unchanged so descriptors up to 32767 work.
inline constexpr int SI_FD_SETSIZE = 32768;
inline constexpr int SI_NFDBITS = 32;
typedef struct SI_FD_MASK {
  uint32_t fds_bits[SI_FD_SETSIZE / SI_NFDBITS];
} SI_FD_MASK;
static_assert(sizeof(SI_FD_MASK) == 4096, "SI_FD_MASK is 4096 bytes");
#endif

/* -------------------------------------------------------------- constants */

// SI return codes. 9 is not assigned.
inline constexpr int SI_OK = 0;           // success
inline constexpr int SI_EINVAL = 1;       // invalid parameter passed
inline constexpr int SI_EINVAL_SOCK = 2;  // invalid descriptor (probably closed already)
inline constexpr int SI_EINVAL_FAMI = 3;  // family not supported (lastError SI_ERR_FAMILY)
inline constexpr int SI_EINVAL_OPT = 4;   // level or option not supported (lastError SI_ERR_OPTION)
inline constexpr int SI_EINTR = 5;        // interrupted by a signal: the caller repeats
inline constexpr int SI_ESYSCALL = 6;     // other system failure, see lastError
inline constexpr int SI_EADDR_NAVAIL = 7;   // address not available
inline constexpr int SI_EPORT_INUSE = 8;    // address/port in use
inline constexpr int SI_ECONN_REFUSE = 10;  // no one listening
inline constexpr int SI_ECONN_INPROG = 11;  // non-blocking connect in progress
inline constexpr int SI_ECONN_BROKEN = 12;  // connection to partner broken
inline constexpr int SI_ETIMEOUT = 13;      // would block / timed out
inline constexpr int SI_EINTERN = 14;       // unexpected status (lastError SI_ERR_STATUS)
inline constexpr int SI_ENOTIMPL = 15;      // not implemented on this platform
inline constexpr int SI_EMEMORY = 16;       // out of memory or buffers
inline constexpr int SI_EMFILE = 17;        // descriptor limit reached

// The identifiers of the SI operations (16-bit), for error recording by NI.
enum : uint16_t {
  SI_ID_NONE = 0,
  SI_ID_SiInit,
  SI_ID_SiExit,
  SI_ID_SiSocket,
  SI_ID_SiSocketIPv4,
  SI_ID_SiSocketIPv6,
  SI_ID_SiSocketUDS,
  SI_ID_SiClose,
  SI_ID_SiBind,
  SI_ID_SiBind2,
  SI_ID_SiListen,
  SI_ID_SiAccept,
  SI_ID_SiAccept2,
  SI_ID_SiConnect,
  SI_ID_SiConnect2,
  SI_ID_SiSend,
  SI_ID_SiSendV,
  SI_ID_SiSendTo,
  SI_ID_SiSendTo2,
  SI_ID_SiSendMsg,
  SI_ID_SiSendMsg2,
  SI_ID_SiRecv,
  SI_ID_SiRecvV,
  SI_ID_SiRecvFrom,
  SI_ID_SiRecvFrom2,
  SI_ID_SiRecvMsg,
  SI_ID_SiRecvMsg2,
  SI_ID_SiGetPendDataLen,
  SI_ID_SiShutdown,
  SI_ID_SiGetSockName,
  SI_ID_SiGetSockName2,
  SI_ID_SiGetPeerName,
  SI_ID_SiGetPeerName2,
  SI_ID_SiGetSockOpt,
  SI_ID_SiGetSockOpt2,
  SI_ID_SiSetSockOpt,
  SI_ID_SiSetSockOpt2,
  SI_ID_SiGetBlockMode,
  SI_ID_SiSetBlockMode,
  SI_ID_SiGetCloseExec,
  SI_ID_SiSetCloseExec,
  SI_ID_SiSelect,
  SI_ID_SiPoll,
  SI_ID_SiPeek,
  SI_ID_SiPeekPendConn,
  SI_ID_SiSendSocket,
  SI_ID_SiRecvSocket,
  SI_ID_LAST = SI_ID_SiRecvSocket
};
static_assert(SI_ID_LAST == 46);

// The platform's values (Linux); the P files pin them against the system's
// headers with static_assert.
#if defined(__linux__)
inline constexpr int SI_AF_UNSPEC = 0;
inline constexpr int SI_AF_UNIX = 1;
inline constexpr int SI_AF_INET = 2;
inline constexpr int SI_AF_INET6 = 10;
inline constexpr int SI_SOCK_STREAM = 1;
inline constexpr int SI_SOCK_DGRAM = 2;
inline constexpr int SI_SOCK_RAW = 3;
inline constexpr int SI_MSG_OOB = 1;
inline constexpr int SI_MSG_PEEK = 2;
// A datagram receive reports the datagram's whole length, also when the
// room was smaller.
inline constexpr int SI_MSG_TRUNC = 0x20;
// One call that must not wait, whatever the descriptor's own mode.
inline constexpr int SI_MSG_DONTWAIT = 0x40;
inline constexpr int SI_SHUT_RD = 0;
inline constexpr int SI_SHUT_WR = 1;
inline constexpr int SI_SHUT_RDWR = 2;
inline constexpr int SI_SOL_SOCKET = 1;
inline constexpr int SI_IPPROTO_IP = 0;
inline constexpr int SI_IPPROTO_IPV6 = 41;
inline constexpr int SI_IPPROTO_TCP = 6;
inline constexpr int SI_SO_REUSEADDR = 2;
inline constexpr int SI_SO_ERROR = 4;
inline constexpr int SI_SO_SNDBUF = 7;
inline constexpr int SI_SO_RCVBUF = 8;
inline constexpr int SI_SO_KEEPALIVE = 9;
inline constexpr int SI_SO_LINGER = 13;
inline constexpr int SI_SO_REUSEPORT = 15;
inline constexpr int SI_SO_RCVLOWAT = 18;
inline constexpr int SI_SO_SNDLOWAT = 19;
inline constexpr int SI_IP_MULTICAST_IF = 32;
inline constexpr int SI_IP_MULTICAST_TTL = 33;
inline constexpr int SI_IP_MULTICAST_LOOP = 34;
inline constexpr int SI_IP_ADD_MEMBERSHIP = 35;
inline constexpr int SI_IP_DROP_MEMBERSHIP = 36;
inline constexpr int SI_IPV6_MULTICAST_IF = 17;
inline constexpr int SI_IPV6_MULTICAST_HOPS = 18;
inline constexpr int SI_IPV6_MULTICAST_LOOP = 19;
inline constexpr int SI_IPV6_ADD_MEMBERSHIP = 20;
inline constexpr int SI_IPV6_DROP_MEMBERSHIP = 21;
inline constexpr int SI_TCP_NODELAY = 1;
inline constexpr int SI_POLLIN = 0x1;
inline constexpr int SI_POLLPRI = 0x2;
inline constexpr int SI_POLLOUT = 0x4;
inline constexpr int SI_POLLERR = 0x8;
inline constexpr int SI_POLLHUP = 0x10;
inline constexpr int SI_POLLNVAL = 0x20;
#elif defined(_WIN32)
// WinSock's values.
inline constexpr int SI_AF_UNSPEC = 0;
inline constexpr int SI_AF_UNIX = 1;  // in texts only: WinSock here has no Unix-domain sockets
inline constexpr int SI_AF_INET = 2;
inline constexpr int SI_AF_INET6 = 23;
inline constexpr int SI_SOCK_STREAM = 1;
inline constexpr int SI_SOCK_DGRAM = 2;
inline constexpr int SI_SOCK_RAW = 3;
inline constexpr int SI_MSG_OOB = 1;
inline constexpr int SI_MSG_PEEK = 2;
// WinSock has no such flag: a datagram longer than the room fails the
// receive with WSAEMSGSIZE instead (SiDgramTooLong).
inline constexpr int SI_MSG_TRUNC = 0;
// WinSock has no such flag: its sockets keep their non-blocking mode.
inline constexpr int SI_MSG_DONTWAIT = 0;
inline constexpr int SI_SHUT_RD = 0;
inline constexpr int SI_SHUT_WR = 1;
inline constexpr int SI_SHUT_RDWR = 2;
inline constexpr int SI_SOL_SOCKET = 0xffff;
inline constexpr int SI_IPPROTO_IP = 0;
inline constexpr int SI_IPPROTO_IPV6 = 41;
inline constexpr int SI_IPPROTO_TCP = 6;
inline constexpr int SI_SO_REUSEADDR = 4;
inline constexpr int SI_SO_ERROR = 0x1007;
inline constexpr int SI_SO_SNDBUF = 0x1001;
inline constexpr int SI_SO_RCVBUF = 0x1002;
inline constexpr int SI_SO_KEEPALIVE = 8;
inline constexpr int SI_SO_LINGER = 0x80;
inline constexpr int SI_SO_REUSEPORT = -1;  // none in WinSock: refused as an unknown option
inline constexpr int SI_SO_RCVLOWAT = 0x1004;
inline constexpr int SI_SO_SNDLOWAT = 0x1003;
inline constexpr int SI_IP_MULTICAST_IF = 9;
inline constexpr int SI_IP_MULTICAST_TTL = 10;
inline constexpr int SI_IP_MULTICAST_LOOP = 11;
inline constexpr int SI_IP_ADD_MEMBERSHIP = 12;
inline constexpr int SI_IP_DROP_MEMBERSHIP = 13;
inline constexpr int SI_IPV6_MULTICAST_IF = 9;
inline constexpr int SI_IPV6_MULTICAST_HOPS = 10;
inline constexpr int SI_IPV6_MULTICAST_LOOP = 11;
inline constexpr int SI_IPV6_ADD_MEMBERSHIP = 12;
inline constexpr int SI_IPV6_DROP_MEMBERSHIP = 13;
inline constexpr int SI_TCP_NODELAY = 1;
inline constexpr int SI_POLLIN = 0x300;  // normal and band data
inline constexpr int SI_POLLPRI = 0;     // priority data has no bit of its own
inline constexpr int SI_POLLOUT = 0x10;
inline constexpr int SI_POLLERR = 0x1;
inline constexpr int SI_POLLHUP = 0x2;
inline constexpr int SI_POLLNVAL = 0x4;
#else
#error "SI constants: no values for this platform yet"
#endif

#if defined(_WIN32)
inline constexpr int SI_SO_EXCLUSIVEADDRUSE = -5;  // ~SO_REUSEADDR
inline constexpr int SI_IPV6_V6ONLY = 27;
inline constexpr int SI_IPv6_SUPPORTED = 1;
inline constexpr int SI_UDS_SUPPORTED = 0;
inline constexpr int SI_POLL_SUPPORTED =
    1;  // when WSAPoll is bound (SiPoll answers SI_ENOTIMPL otherwise)
inline constexpr int SI_PEND_CONN_SUPPORTED = 1;
inline constexpr int SI_SOCKET_NUMBER_LIMIT = 0;  // masks hold handles, not bits
#else
inline constexpr int SI_SO_EXCLUSIVEADDRUSE = 0;  // not offered by the POSIX build
inline constexpr int SI_IPV6_V6ONLY = 0;          // not offered by the POSIX build
inline constexpr int SI_IPv6_SUPPORTED = 1;
inline constexpr int SI_UDS_SUPPORTED = 1;
inline constexpr int SI_POLL_SUPPORTED = 1;
inline constexpr int SI_PEND_CONN_SUPPORTED = 1;
inline constexpr int SI_SOCKET_NUMBER_LIMIT =
    1;  // without poll a descriptor must stay below SI_FD_SETSIZE
#endif
inline constexpr int SI_SUN_HEAD_LEN = 2;    // header before the path in a Unix-domain address
inline constexpr int SI_UDS_PATH_BUF = 108;  // the caller's path buffer size, exactly, in SI form

// Peek flags of SiPeek.
inline constexpr unsigned char SI_PEEK_RD = 1;
inline constexpr unsigned char SI_PEEK_WR = 2;

// Well-known addresses in SI form (network order).
inline constexpr ZOR_RAW SI_INADDR_ANY[4] = {0, 0, 0, 0};
inline constexpr ZOR_RAW SI_INADDR_LOOPBACK[4] = {127, 0, 0, 1};
inline constexpr ZOR_RAW SI_INADDR_BROADCAST[4] = {255, 255, 255, 255};
inline constexpr ZOR_RAW SI_IN6ADDR_ANY[16] = {};
inline constexpr ZOR_RAW SI_IN6ADDR_LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

/* ---------------------------------------------------- process and helpers */

// Process set-up. Marks SI as started; returns SI_OK. The POSIX build changes
// no signal disposition (sends carry the no-signal flag instead), so it cannot
// fail; *pSysErr (optional) is left untouched. Thread-safe.
int SiInit(int *pSysErr);
// Process end; nothing to do on POSIX. SI_OK.
int SiExit(void);
// The number of descriptors the process may open (the soft RLIMIT_NOFILE), or
// `count` when the system sets no limit. When the limit cannot be read
// (traced), the number of sockets that can be opened now, at most `count`,
// all closed again; -1 when no memory is left for counting them.
int SiGetMaxSockets(int count);
// The process's descriptor limit, read without opening anything: SI_OK with
// *pLimit the limit (INT_MAX when the system sets none), SI_EINTERN when it
// cannot be read, SI_EINVAL without pLimit.
int SiGetDescriptorLimit(int *pLimit);

uint16_t SiHtoNs(uint16_t v);  // host to network order, 16 bits
uint16_t SiNtoHs(uint16_t v);  // network to host order, 16 bits
uint32_t SiHtoNl(uint32_t v);  // host to network order, 32 bits
uint32_t SiNtoHl(uint32_t v);  // network to host order, 32 bits

/* ------------------------------------------ creation, binding, connection */
// The socket-creating wrappers fill all four fields of *pSock (lastError 0).
// Error table: EINTR SI_EINTR; EINVAL, EPROTOTYPE, EPROTONOSUPPORT,
// ESOCKTNOSUPPORT, EAFNOSUPPORT SI_EINVAL; ENOMEM, ENOBUFS SI_EMEMORY; ENFILE,
// EMFILE SI_EMFILE; anything else SI_ESYSCALL (lastError of *pSock).
[[nodiscard]] int SiSocket(int family, int type, int protocol, SI_SOCK *pSock);
[[nodiscard]] int SiSocketIPv4(int type, SI_SOCK *pSock);
[[nodiscard]] int SiSocketIPv6(int type, SI_SOCK *pSock);
[[nodiscard]] int SiSocketUDS(int type, SI_SOCK *pSock);
// SiSocket asking the system for modes that it can give the socket as it
// makes it (want: SI_MADE_CLOEXEC, SI_MADE_NONBLOCK), which saves a call
// each. *pMade tells which of them the socket has; the caller sets the
// others itself. Where the system cannot, as with WinSock, *pMade is 0.
inline constexpr unsigned SI_MADE_CLOEXEC = 1u;
inline constexpr unsigned SI_MADE_NONBLOCK = 2u;
[[nodiscard]] int SiSocketWith(int family, int type, int protocol, unsigned want, SI_SOCK *pSock,
                               unsigned *pMade);

// Address arguments in SI form, by pSock->family:
//   SI_AF_INET: 4 bytes, addrLen 4; SI_AF_INET6: 16 bytes, addrLen 16;
//   SI_AF_UNIX: a NUL-terminated path in a buffer of exactly SI_UDS_PATH_BUF.
// A wrong addrLen gives SI_EINTERN (SI_ERR_STATUS), another family
// SI_EINVAL_FAMI (SI_ERR_FAMILY), both before any system call. A Unix-domain
// path that does not fit the system's address (over 107 characters, or no NUL
// within the buffer) gives SI_EINVAL with lastError ENAMETOOLONG: it is never
// cut.

// bind. For the IP families pAddr null binds the wildcard address and pPort
// null port 0. EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK; EINVAL
// SI_EINVAL; ENOENT, EACCES, EADDRNOTAVAIL, ENETUNREACH, EHOSTUNREACH
// SI_EADDR_NAVAIL; EADDRINUSE SI_EPORT_INUSE.
[[nodiscard]] int SiBind(SI_SOCK *pSock, const void *pAddr, unsigned int addrLen,
                         const uint16_t *pPort);
[[nodiscard]] int SiBind2(SI_SOCK *pSock, const struct sockaddr *pSa, unsigned int saLen);
// listen. EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK.
[[nodiscard]] int SiListen(SI_SOCK *pSock, int backlog);
// accept. *pNew gets the descriptor and the listener's family and type,
// lastError 0. pAddr (optional) receives the peer address in SI form; its
// size addrLen is checked before the call (4, 16 or 108 at least). pPort
// optional. When the returned peer address cannot be delivered the new
// descriptor is closed and SI_EINTERN returned. EINTR SI_EINTR; EBADF,
// ENOTSOCK SI_EINVAL_SOCK; EINVAL, ENOTCONN, EPROTO SI_EINVAL; ENOMEM,
// ENOBUFS SI_EMEMORY; ENFILE, EMFILE SI_EMFILE; EAGAIN SI_ETIMEOUT;
// ECONNABORTED, ECONNRESET, ECONNREFUSED SI_ECONN_BROKEN; EADDRNOTAVAIL,
// ENETUNREACH, EHOSTUNREACH SI_EADDR_NAVAIL. Errors go to the listener.
[[nodiscard]] int SiAccept(SI_SOCK *pListen, void *pAddr, unsigned int addrLen, uint16_t *pPort,
                           SI_SOCK *pNew);
// accept on the platform's address record; *pSaLen in/out.
[[nodiscard]] int SiAccept2(SI_SOCK *pListen, struct sockaddr *pSa, unsigned int *pSaLen,
                            SI_SOCK *pNew);
// connect. EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK; EINVAL, EISCONN,
// EOPNOTSUPP SI_EINVAL; ETIMEDOUT SI_ETIMEOUT; EADDRNOTAVAIL, ENETUNREACH,
// EHOSTUNREACH SI_EADDR_NAVAIL; ENOENT, EACCES, ECONNREFUSED SI_ECONN_REFUSE;
// EINPROGRESS SI_ECONN_INPROG; EADDRINUSE SI_EPORT_INUSE.
[[nodiscard]] int SiConnect(SI_SOCK *pSock, const void *pAddr, unsigned int addrLen,
                            const uint16_t *pPort);
[[nodiscard]] int SiConnect2(SI_SOCK *pSock, const struct sockaddr *pSa, unsigned int saLen);
// close; socketNo stays as it was. EINTR SI_EINTR; EBADF SI_EINVAL_SOCK.
[[nodiscard]] int SiClose(SI_SOCK *pSock);
// shutdown (SI_SHUT_RD/WR/RDWR). EINTR SI_EINTR; EBADF, ENOTSOCK
// SI_EINVAL_SOCK; EINVAL, ENOTCONN SI_EINVAL.
[[nodiscard]] int SiShutdown(SI_SOCK *pSock, int how);

/* ---------------------------------------------------------- data transfer */
// Out byte counts are optional for sending, required for receiving.
// Send table (SiSend, SiSendV): EINTR SI_EINTR; EBADF, ENOTSOCK
// SI_EINVAL_SOCK; EFAULT, EINVAL, ENOTCONN SI_EINVAL; EMSGSIZE, ENOBUFS
// SI_EMEMORY; EAGAIN SI_ETIMEOUT; EPIPE, ECONNABORTED, ECONNRESET,
// ECONNREFUSED SI_ECONN_BROKEN. SiSendTo*/SiSendMsg* add EOPNOTSUPP
// (SI_EINVAL) and EADDRNOTAVAIL, ENETUNREACH, EHOSTUNREACH (SI_EADDR_NAVAIL).
[[nodiscard]] int SiSend(SI_SOCK *pSock, const void *pData, unsigned int len, int flags,
                         unsigned int *pSent);
[[nodiscard]] int SiSendV(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, unsigned int *pSent);
// SiSendV with flags (SI_MSG_DONTWAIT).
[[nodiscard]] int SiSendVEx(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, int flags,
                            unsigned int *pSent);
[[nodiscard]] int SiSendTo(SI_SOCK *pSock, const void *pData, unsigned int len, int flags,
                           const void *pAddr, unsigned int addrLen, const uint16_t *pPort,
                           unsigned int *pSent);
[[nodiscard]] int SiSendTo2(SI_SOCK *pSock, const void *pData, unsigned int len, int flags,
                            const struct sockaddr *pSa, unsigned int saLen, unsigned int *pSent);
// pHdr->pAddr null: no address (connected socket).
[[nodiscard]] int SiSendMsg(SI_SOCK *pSock, const SI_MSG_HDR *pHdr, int flags, unsigned int *pSent);
[[nodiscard]] int SiSendMsg2(SI_SOCK *pSock, const struct msghdr *pMsg, int flags,
                             unsigned int *pSent);

// Receive table: EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK; EFAULT,
// EINVAL, ENOTCONN SI_EINVAL; EAGAIN SI_ETIMEOUT; EPIPE, ECONNABORTED,
// ECONNRESET, ETIMEDOUT, ECONNREFUSED SI_ECONN_BROKEN. SI_OK with 0 bytes on
// a stream: the peer closed in order. Sender addresses are checked after the
// call, so the data are consumed even when the address cannot be delivered
// (SI_EINTERN).
[[nodiscard]] int SiRecv(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags,
                         unsigned int *pRecvd);
[[nodiscard]] int SiRecvV(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, unsigned int *pRecvd);
// SiRecvV with flags (SI_MSG_DONTWAIT).
[[nodiscard]] int SiRecvVEx(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, int flags,
                            unsigned int *pRecvd);
[[nodiscard]] int SiRecvFrom(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, void *pAddr,
                             unsigned int addrLen, uint16_t *pPort, unsigned int *pRecvd);
[[nodiscard]] int SiRecvFrom2(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags,
                              struct sockaddr *pSa, unsigned int *pSaLen, unsigned int *pRecvd);
// The sender's address is asked for only when pAddr and addrLen are given
// (and pPort for the IP families); only the returned flags are written back.
[[nodiscard]] int SiRecvMsg(SI_SOCK *pSock, SI_MSG_HDR *pHdr, int flags, unsigned int *pRecvd);
[[nodiscard]] int SiRecvMsg2(SI_SOCK *pSock, struct msghdr *pMsg, int flags, unsigned int *pRecvd);
// Bytes waiting to be read (FIONREAD). EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK.
int SiGetPendDataLen(SI_SOCK *pSock, int *pLen);
// Whether a datagram receive failed (sirc) because the datagram was longer
// than the room: WinSock's WSAEMSGSIZE. Elsewhere such a receive succeeds
// and, with SI_MSG_TRUNC, reports the longer length.
inline bool SiDgramTooLong(const SI_SOCK *pSock, int sirc) {
#if defined(_WIN32)
  return sirc != SI_OK && pSock->lastError == 10040;
#else
  (void)pSock;
  (void)sirc;
  return false;
#endif
}

/* ------------------------------------------------- names, options, modes */
// Own and peer address in SI form; pAddr and pPort optional. EINTR SI_EINTR;
// EBADF, ENOTSOCK SI_EINVAL_SOCK; EINVAL (and for the peer ENOTCONN)
// SI_EINVAL; peer ECONNREFUSED SI_ECONN_BROKEN. A buffer too small for the
// family (4, 16, 108): SI_EINTERN after the call.
int SiGetSockName(SI_SOCK *pSock, void *pAddr, unsigned int addrLen, uint16_t *pPort);
int SiGetPeerName(SI_SOCK *pSock, void *pAddr, unsigned int addrLen, uint16_t *pPort);
int SiGetSockName2(SI_SOCK *pSock, struct sockaddr *pSa, unsigned int *pSaLen);
int SiGetPeerName2(SI_SOCK *pSock, struct sockaddr *pSa, unsigned int *pSaLen);
// Splits a platform address the caller holds (saLen bytes at pSa) into SI
// form by pSock->family; an IP address of another length: SI_EINTERN.
int SiConvSockAddr(SI_SOCK *pSock, const void *pSa, unsigned int saLen, void *pAddr,
                   unsigned int addrLen, uint16_t *pPort);

// Options. Accepted (level, option) pairs: SOL_SOCKET REUSEADDR, KEEPALIVE,
// REUSEPORT (byte at pValue), LINGER (linger form), SNDBUF, RCVBUF, SNDLOWAT,
// RCVLOWAT (int at pValue); TCP NODELAY (byte); IP MULTICAST_IF (4 bytes,
// valueLen 4), MULTICAST_TTL, MULTICAST_LOOP (byte), ADD/DROP_MEMBERSHIP
// (group at pValue, interface at pValue2, both lengths 4); IPV6
// MULTICAST_IF, MULTICAST_HOPS (int), MULTICAST_LOOP (byte), ADD/DROP
// MEMBERSHIP (16-byte group, valueLen 16, int interface index at pValue2).
// Any other pair: SI_EINVAL_OPT (SI_ERR_OPTION); a length that does not fit:
// SI_EINTERN (SI_ERR_STATUS), both without a system call. System errors:
// EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK; ENOENT, EINVAL, ENOPROTOOPT
// SI_EINVAL; ENODEV, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH, EHOSTUNREACH
// SI_EADDR_NAVAIL.
[[nodiscard]] int SiSetSockOpt(SI_SOCK *pSock, int level, int option, const SI_OPT_VAL *pVal);
// The same pairs plus SOL_SOCKET SO_ERROR (int). On/off options come back as
// one byte 0/1, MULTICAST_TTL as an int. A system result of another length:
// SI_EINTERN. EINTR SI_EINTR; EBADF, ENOTSOCK SI_EINVAL_SOCK; EINVAL,
// ENOPROTOOPT, EOPNOTSUPP SI_EINVAL.
int SiGetSockOpt(SI_SOCK *pSock, int level, int option, SI_OPT_VAL *pVal);
[[nodiscard]] int SiSetSockOpt2(SI_SOCK *pSock, int level, int option, const void *pValue,
                                unsigned int len);
int SiGetSockOpt2(SI_SOCK *pSock, int level, int option, void *pBuf, unsigned int *pLen);

// Modes: 1 blocking / close-on-exec on, anything else off. EINTR SI_EINTR;
// EBADF SI_EINVAL_SOCK; else SI_ESYSCALL.
[[nodiscard]] int SiSetBlockMode(SI_SOCK *pSock, unsigned char blocking);
int SiGetBlockMode(SI_SOCK *pSock, unsigned char *pBlocking);
int SiSetCloseExec(SI_SOCK *pSock, unsigned char on);
int SiGetCloseExec(SI_SOCK *pSock, unsigned char *pOn);

/* ------------------------------------------------------ waits and peeking */
// Mask helpers; they take the socket record and do not check the range: the
// caller keeps descriptors below SI_FD_SETSIZE.
void SI_FD_ZERO(SI_FD_MASK *pMask);
void SI_FD_SET(const SI_SOCK *pSock, SI_FD_MASK *pMask);
void SI_FD_CLR(const SI_SOCK *pSock, SI_FD_MASK *pMask);
int SI_FD_ISSET(const SI_SOCK *pSock, const SI_FD_MASK *pMask);

// One poll over `count` entries (any descriptor number). Time-outs in ms: -1
// (any negative) no limit, 0 only looks. *pReady = entries with events;
// SI_OK also when the time ran out (*pReady 0). On failure *pError (optional)
// gets errno: EFAULT SI_EINVAL, EAGAIN SI_ETIMEOUT (no resources), EINTR
// SI_EINTR, else SI_ESYSCALL. Touches no socket record; never traces.
int SiPoll(SI_POLL_FD *pEntries, unsigned int count, int timeoutMs, unsigned int *pReady,
           unsigned int *pError);
// One select over the masks (each may be null) for descriptors below nfds
// (at most SI_FD_SETSIZE). *pReady = ready descriptors. EBADF, ENOTSOCK
// SI_EINVAL_SOCK; EINTR SI_EINTR; else SI_ESYSCALL; *pError optional.
int SiSelect(int nfds, SI_FD_MASK *pRead, SI_FD_MASK *pWrite, SI_FD_MASK *pExcept, int timeoutMs,
             unsigned int *pReady, unsigned int *pError);
// Waits until the socket is readable (SI_PEEK_RD: in or urgent data) and/or
// writable (SI_PEEK_WR). SI_OK; SI_ETIMEOUT when the time ran out;
// SI_EINVAL_SOCK for a descriptor that is not open; SI_EINVAL when the peer
// hung up (even with data still readable); SI_EINTERN when the socket has an
// error; SI_ESYSCALL when the poll failed (errno in lastError). A signal does
// not restart the full time-out: the wait goes on with the time left.
int SiPeek(SI_SOCK *pSock, unsigned char flags, int timeoutMs);
// Waits for a non-blocking connect to finish and reports it: SI_OK (lastError
// 0), SI_ECONN_REFUSE or SI_EPORT_INUSE (the connect error in lastError),
// SI_ETIMEOUT, SI_EINVAL_SOCK, SI_ESYSCALL; same wait rules as SiPeek.
int SiPeekPendConn(SI_SOCK *pSock, int timeoutMs);

/* -------------------------------------- passing a socket to another process */
// Sends descriptor, family and type of *pSock over the Unix-domain stream
// socket *pChannel (a 15-byte record with the descriptor as ancillary data).
// The sender's descriptor stays open. EINTR SI_EINTR; EBADF, ENOTSOCK
// SI_EINVAL_SOCK; EPIPE SI_ECONN_BROKEN; else SI_ESYSCALL; a short send
// SI_EINTERN (channel lastError SI_ERR_STATUS).
int SiSendSocket(SI_SOCK *pChannel, const SI_SOCK *pSock);
#if defined(_WIN32)
// WinSock duplicates a socket for one target process: the record sent over
// *pChannel (628 bytes) is made for process targetPid. The two-argument form
// has no target and answers SI_ENOTIMPL there.
int SiSendSocket(SI_SOCK *pChannel, unsigned long targetPid, const SI_SOCK *pSock);
#endif
// Receives one passed socket into *pOut (lastError 0). The descriptor is
// received close-on-exec and is accepted only when the peer on the channel
// runs as the same user or as root and the descriptor is a socket of the
// family and type the record names. Every failure found here (bad record,
// missing or foreign ancillary data, refused peer, short tail) gives
// SI_EINTERN with the channel's lastError SI_ERR_STATUS, and every descriptor
// that arrived is closed. System errors as SiRecv (ENOTCONN SI_EINVAL).
int SiRecvSocket(SI_SOCK *pChannel, SI_SOCK *pOut);

/* ------------------------------------------------------ codes, names, texts */
// Name ("SI_OK" ...) and text of an SI code; static strings; null for 9 and
// anything outside 0..17.
const ZOR_UC *SiGetSiErrorName(int code);
const ZOR_UC *SiGetSiErrorText(int code);
// Operation name and its system calls for an SI_ID_*; null outside 0..46.
const ZOR_UC *SiGetFuncName(int id);
const ZOR_UC *SiGetLibFuncName(int id);
// "AF_UNIX", "AF_INET", "AF_INET6" / "SOCK_STREAM", "SOCK_DGRAM", "SOCK_RAW"; else null.
const ZOR_UC *SiGetFamilyName(const SI_SOCK *pSock);
const ZOR_UC *SiGetTypeName(const SI_SOCK *pSock);
// Text of a lastError value into buffer (size characters, always terminated when
// size > 0); the pseudo numbers have their own texts, 0 gives "". Returns buffer.
ZOR_UC *SiGetErrorText(int error, ZOR_UC *buffer, unsigned int size);
// Writes "Error: sock %d; error %d (%s)" to the library trace when its level
// is above 0. Returns 0.
int SiTraceLastError(const SI_SOCK *pSock);
// The component's platform information block, to a stream or to the library
// trace file. Return 0.
int SiPrintPlatformInfo(FILE *fp);
int SiTracePlatformInfo(void);
