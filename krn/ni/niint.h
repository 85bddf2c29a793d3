// Internals of the network interface shared by its files: the handle table
// and its entry (NITAB), the handle states, the per-thread block, the
// process-wide variables, error recording and the trace idiom, and the
// internal NiI* operations. Not for callers outside krn/ni.
//
// The entry record is the one contract of every NI file (connect, listen,
// framing, buffered handles, select sets, routers): a field is named once,
// here. Where other code of the layer knows a field by another name, the
// comment gives that name.
#pragma once

#include <atomic>
#include <thread>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "krn/dptrc/dptrc.h"
#include "krn/fi/fi.h"
#include "krn/ni/ni.h"
#include "krn/si/si.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

/* ------------------------------------------------------------ states */

typedef unsigned char NI_STAT;
inline constexpr NI_STAT NI_FREE = 0;             // slot not in use
inline constexpr NI_STAT NI_INITIAL_LIS = 1;      // listen handle being set up
inline constexpr NI_STAT NI_INITIAL_RIL = 2;      // router-interface listen being set up
inline constexpr NI_STAT NI_INITIAL_CON = 3;      // connection or datagram being set up
inline constexpr NI_STAT NI_LISTEN = 17;          // listening
inline constexpr NI_STAT NI_RI_LISTEN = 34;       // router-interface pseudo listen
inline constexpr NI_STAT NI_CONN_WAIT = 52;       // non-blocking connect in progress
inline constexpr NI_STAT NI_CONNECTED = 53;       // connected by this side
inline constexpr NI_STAT NI_ACCEPTED = 54;        // taken from a listen handle
inline constexpr NI_STAT NI_DG_CONNECTED = 71;    // datagram with a fixed peer
inline constexpr NI_STAT NI_DG_UNCONNECTED = 72;  // datagram without a peer
// States from here on are usable from outside; the low four bits give the kind.
inline constexpr NI_STAT NI_STAT_USABLE = 16;
inline constexpr bool NI_IS_LISTEN_KIND(NI_STAT s) { return (s & 0x0F) == 1; }
inline constexpr bool NI_IS_RI_KIND(NI_STAT s) { return (s & 0x0F) == 2; }
inline constexpr bool NI_IS_CON_KIND(NI_STAT s) {
  return !NI_IS_LISTEN_KIND(s) && !NI_IS_RI_KIND(s);
}

inline constexpr int NI_INVALID_SOCK = -1;

// "NI_FREE" ... "NI_DG_UNCONNECTED"; `unknown` ("???" or "INVALID") otherwise.
const ZOR_UC *NiIGetStatName(NI_STAT state, const ZOR_UC *unknown = cU("???"));

/* ------------------------------------------------------------ the entry */

struct NITAB;
struct NI_XHDL;     // buffered-handle extension (the buffered layer owns it)
struct NISEL_IMPL;  // NI select set (krn/ni/nisel.h)
struct NIACLIMPL;   // access list of a listen handle (the access-list layer owns it)

// The buffered layer's operations on an extension, in this order; each takes
// the entry and its extension first. Results are NIE codes. `handled` of the
// parameter operations is set to 1 when the buffered layer took the number.
struct NI_XHDL_OPS {
  int (*close)(NITAB *pHdl, NI_XHDL *pXHdl);
  int (*read)(NITAB *pHdl, NI_XHDL *pXHdl, ZOR_RAW *pBuffer, unsigned size, int timeout,
              unsigned *pRead);
  int (*write)(NITAB *pHdl, NI_XHDL *pXHdl, const void *pData, unsigned length, int timeout,
               unsigned *pWritten);
  int (*getHdlParam)(NITAB *pHdl, NI_XHDL *pXHdl, NI_PARAM_DATA *pParam, unsigned char *pHandled);
  int (*setHdlParam)(NITAB *pHdl, NI_XHDL *pXHdl, const NI_PARAM_DATA *pParam,
                     unsigned char *pHandled);
  int (*check)(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, unsigned *pLen, unsigned char mode);
};

// Set-up that every handle accepted on a listen handle receives (the
// buffered layer's NiBufIHdlInit for a buffered listen handle).
typedef int (*NI_ACCEPT_INIT_FUNC)(NITAB *pHdl);

// Connection kind (connections and datagram handles).
struct NI_CON_PART {
  NI_NODEADDR mPeerAddr;             // the peer's address
  uint16_t mPeerPort;                // the peer's port, network order
  SI_SOCK mSocket;                   // the connection's socket; socketNo -1 none
  unsigned char mSingleRead;         // single-read switch
  uint32_t mPendDataLenToRead;       // bytes of the incoming message still to read
  unsigned char mPendHdrLenToRead;   // bytes of its 4-byte length header still to read
  ZOR_RAW mReadHdr[4];               // length-header bytes read so far
  uint32_t mPendDataLenToWrite;      // bytes of the outgoing message still to write
  unsigned char mPendHdrLenToWrite;  // bytes of its length header still to write
  ZOR_RAW mWriteHdr[4];              // that header, big-endian
  // 1: the write counters hold the rest of a raw write. A framed write
  // may not take it for the rest of its own message: that would go out
  // without its header.
  unsigned char mWriteRaw;
  // A copy of the payload a framed message cut part-way still owes (its
  // last mPendDataLenToWrite bytes are the rest; mWriteRestLen when it was
  // cut first), or null: only a call that passes those bytes goes on with
  // it, never another message that happens to be as long as the rest.
  // Owned; freed when the message is out and by the close.
  ZOR_RAW *mWriteRest;
  uint32_t mWriteRestLen;
  // NiGetPeerVersion calls that wait for their reply (the version-request
  // flag stands while it is not 0); each call counts itself in and out,
  // through atomic_ref: a call that ends without its reply takes only its
  // own question back.
  uint32_t mVersionRequested;
  // The accept list that counted the handle (also called mAlCounted): the
  // list's generation, 0 none; under accListMutex. A list released and
  // made anew meanwhile did not count it, though it knows its peer.
  uint32_t mInAcceptList;
  // The entry that counted the handle and its tenancy then (valid while
  // mInAcceptList is set).
  int mAlSlot;
  uint32_t mAlTenancy;
  unsigned char mCheckState;  // keep-alive: 0 none, 1 NI_PONG awaited, 2 NI_CHECKINT out (also
                              // called mPingStatus)
  uint32_t mCheckAnswers;     // NI_PONG answers since that ping (also called mPongCount)
  // The peer's version for the calls that ask, and 1 in mVersionAnswered
  // once it came (both through atomic_ref: the control step of any reader
  // stores them).
  unsigned char mPeerVersion;
  unsigned char mVersionAnswered;
  // Pings sent and not answered yet, and how many of them belong to checks
  // given up or replaced: a NI_PONG names no ping, and the peer answers in
  // order, so the next answers that come are theirs and answer no later
  // check.
  uint32_t mPingsOut;
  uint32_t mLatePongs;
  // 1: the check under way took answers as late ones and has none of its
  // own since. A ping the peer never answers (the layer skips one while
  // its caller's message is cut on the socket) makes every later answer
  // look late by one: the next check counts that ping out, so that it
  // costs one check, not every later one.
  unsigned char mLateTaken;
  unsigned char
      mKeepAliveAtWrite;  // Windows build: SI_SO_KEEPALIVE still to switch on at the first write
  // 1: the descriptor was handed out; it keeps the handle's mode from then
  // on.
  unsigned char mSockShown;
  // 1: the descriptor is blocking while the handle is not, so that a read
  // without a time-out waits inside its receive (see NiIRecvWaitsEnd).
  unsigned char mRecvWaits;
  // Messages of the layer's own (a keep-alive or version answer, a
  // check's ping) that the socket did not take whole: the framed bytes
  // still owed, the rest of a cut message first and whole answers queued
  // behind it. They go out before the next write, so that no caller's
  // bytes ever land inside them, and whenever a read finds the socket
  // writable. The write counters stay the caller's meanwhile. Owned, or
  // null; freed by the close.
  ZOR_RAW *mOwnMsg;
  uint32_t mOwnMsgLen;      // bytes owed
  uint32_t mOwnMsgs;        // messages that end inside them (counted once they are out)
  uint32_t mOwnMsgPayload;  // those messages' payload bytes
  // 1 from the moment the handle is offered to another process: the layer
  // writes nothing of its own on it (no answer, no check's ping), so that
  // no bytes of its own can come to be owed once the offer is out; back to
  // 0 when the passing fails. 2 once the socket has gone: every later
  // read and write of the caller is refused with NIEPASSED (another
  // process reads and writes on the socket now), whatever ends the
  // passing afterwards.
  unsigned char mOffered;
  // 1: a keep-alive came while the handle was offered and went unanswered
  // then; when the socket stayed here after all, the handle's next read
  // answers it (the peer's check would fail on a healthy connection).
  unsigned char mPongDue;
  // A message that may be one of the peer's control messages (its length
  // and first bytes those of a keep-alive or an "NI_RTERR" message) of which
  // a read got the first bytes but not the last: kept here rather than
  // handed out, since the control step must see it whole; later reads go on
  // into it. Once whole and not consumed by the step, or once its first
  // bytes show that it is none, it is the caller's data and is handed out
  // from here first (mCtlGiven of mCtlHave). Owned, or null; freed by the
  // close.
  ZOR_RAW *mCtlMsg;
  uint32_t mCtlLen;        // the message's length
  uint32_t mCtlHave;       // bytes of it here
  uint32_t mCtlGiven;      // bytes of them handed out
  unsigned char mCtlData;  // 1: the caller's data
};

// Listen kind.
struct NI_LIS_PART {
  SI_SOCK mIPSocket;                // listening IP socket (the router interface uses this one only)
  SI_SOCK mUDSocket;                // listening local stream socket
  NI_ACCEPT_INIT_FUNC mAcceptInit;  // set-up of accepted handles, or null (also called mInitFunc)
  NIACLIMPL *mAcl;                  // access list, or null
  uint64_t mUdsDevice;              // the file this handle bound at its local
  uint64_t mUdsInode;               //   stream path (all 0: none); only that
  int64_t mUdsChangeNs;             //   file is removed
  // 1: a listening descriptor was handed out; from then on the sockets
  // take the handle's mode. Until then they stay non-blocking whatever the
  // mode, so that an accept never waits beyond its time-out (the accept
  // waits in its look at the sockets instead).
  unsigned char mSockShown;
  // 1 while an accept of this process looks at a handed-out blocking
  // descriptor and takes from it: two that both saw the one connection
  // would leave the second blocked in the accept beyond its time-out.
  unsigned char mAcceptTurn;
};

// Router-interface kind: only initialised, never used in this system.
struct NI_RIL_PART {
  SI_SOCK mSocket;
  NI_NODEADDR mAddr1;
  NI_NODEADDR mAddr2;
  uint16_t mPort;
};

// One entry of the handle table. A slot belongs to the table; the thread
// that created an entry (or the one a handle was handed to) is its user;
// another thread may close it while a call of the user is inside, and the
// entry then stays the call's until it returns (mLife, NiIHdlRef).
// hdl_section guards the change of mType to and from NI_FREE, the free
// table and the active list; tcListMutex guards the traffic-control fields.
struct alignas(64) NITAB {
  NITAB *mNext;  // active-handle list (newest first)
  NITAB *mPrev;
  NITAB *mTcNext;  // traffic-control list
  NITAB *mTcPrev;
  NI_HDL mHdl;                        // handle number last given out; stays while free
  NI_STAT mType;                      // state
  unsigned char mBlockMode;           // 1 sockets blocking (new entries), 0 non-blocking
  std::atomic<unsigned char> mTrace;  // 1: flow lines of this handle from level 1 (NiSetTraceAll
                                      // writes it beside the owner's reads)
  // What the handle record shows of the buffered extension (NI_SHOWN_*):
  // a copy its owner keeps beside the extension, so that a walk over all
  // handles never reads the extension, which the owner builds and frees
  // under no lock the walk holds.
  std::atomic<unsigned char> mShownExt;
  DPTRC_HDL_VAR *mTraceFile;  // address of the trace handle every line goes to
  time_t mStartTime;          // creation time
  unsigned char
      mSelFlags;  // select-set flags; 0x04 unexpected event reported (also called mSelErrMark)
  unsigned char mInTcList;  // 1 while on the traffic-control list
  union {
    NI_CON_PART con;
    NI_LIS_PART lis;
    NI_RIL_PART ril;
  };
  uint64_t mOutBytes;           // bytes written (also called mBytesOut)
  uint64_t mInBytes;            // bytes read (also called mBytesIn)
  uint32_t mOutMsgs;            // messages written (also called mMsgsOut)
  uint32_t mInMsgs;             // messages read (also called mMsgsIn)
  NI_XHDL *mXHdl;               // buffered extension, or null
  const NI_XHDL_OPS *mXHdlOps;  // its operations, or null (also called bufHdlOps)
  time_t mTcDeadline;           // traffic control
  uint64_t mTcInBytesLimit;
  uint64_t mTcOutBytesLimit;
  uint32_t mTcInMsgsLimit;
  uint32_t mTcOutMsgsLimit;
  void *mTcUserData;
  NI_TC_CALLBACK mTcCallback;
  unsigned char mReading;  // 1 while a thread is inside NiIRead (atomic_ref; zeroed with the entry)
  // 1 while a thread that neither reads nor writes the handle (a select
  // set's wait, a status call) sends the layer's own bytes it owes; a
  // reader or writer that comes meanwhile waits for that one send
  // (atomic_ref; zeroed with the entry).
  unsigned char mOwnPush;
  // Threads inside a write of a plain handle (atomic_ref; zeroed with the entry).
  unsigned mWriters;
  // 1 while one of them holds the handle's write position (the counters of
  // a message under way and the layer's own bytes owed): one thread at a
  // time, as two would count the same header bytes off twice (atomic_ref;
  // zeroed with the entry).
  unsigned char mWriteTurn;
  // 1 while a call is inside a buffered handle's extension (NiBufITurn;
  // atomic_ref; zeroed with the entry).
  unsigned char mBufTurn;
  // 1 from the offer of this handle to another process until that passing
  // ends (atomic_ref; zeroed with the entry): a second offer of it, over
  // this connection or another, is refused meanwhile.
  unsigned char mPassing;
  unsigned char mRemovePath;  // the close asks to remove a listen handle's stream path
  // 1 from the creation of a handle a public call makes until the call has
  // handed its number out (atomic_ref; zeroed with the entry): the entry is
  // the creating call's, which holds it all that time (one hold of mLife,
  // taken with the slot) and closes it itself should it fail.
  unsigned char mCreating;
  // The handle's life, changed and read without a lock: the opening of the
  // slot it is (low 32 bits; the handle number repeats after eight
  // openings, this count does not), the holds of calls inside (bits 32 to
  // 62) and the closed mark (bit 63, also while the slot is free). Not
  // wiped with the entry: checks of stale numbers read it at any time.
  std::atomic<uint64_t> mLife;
};
// The fields keep the order in which the layer describes them.
static_assert(offsetof(NITAB, mNext) == 0);
static_assert(offsetof(NITAB, mHdl) > offsetof(NITAB, mTcPrev));
static_assert(offsetof(NITAB, mType) > offsetof(NITAB, mHdl));
static_assert(offsetof(NITAB, mTraceFile) > offsetof(NITAB, mTrace));
static_assert(offsetof(NITAB, con) > offsetof(NITAB, mInTcList));
static_assert(offsetof(NITAB, mOutBytes) > offsetof(NITAB, con));
static_assert(offsetof(NITAB, mXHdl) > offsetof(NITAB, mInMsgs));
static_assert(offsetof(NITAB, mTcCallback) > offsetof(NITAB, mTcDeadline));
static_assert(sizeof(NI_STAT) == 1);
// Bit of mSelFlags: a select set has already reported an unexpected event
// on this handle, so the next one stays quiet (also called mSelErrMark).
inline constexpr unsigned char NI_SEL_ERR_MARK = 0x04;

/* ------------------------------------------------------ per-thread block */

// One per thread, 128 bytes, zeroed at creation, under nithr_key.
struct NI_THR_GLOB {
  ZOR_UC hostName[64];  // result area of NiAddrToHost
  ZOR_UC addrStr[46];   // result area of NiAddrToStrStatic
  ZOR_RAW unused[2];
  NI_NODEADDR localAddr;  // this thread's local address for connects (NIP_LOCAL_ADDR)
};
// 128 bytes with 8-bit characters; the texts double with 16-bit ones.
static_assert(sizeof(NI_THR_GLOB) == 110 * sizeof(ZOR_UC) + 18);
static_assert(offsetof(NI_THR_GLOB, addrStr) == 64 * sizeof(ZOR_UC));
static_assert(offsetof(NI_THR_GLOB, localAddr) == 110 * sizeof(ZOR_UC) + 2);

/* ---------------------------------------------------- process-wide state */

extern NITAB *nitab;                // the table, ni_max_hdls entries
extern int ni_max_hdls;             // 0 while not initialised
extern FT_TABLE *nitab_free_hdl;    // "NITAB_FREE": one 4-byte record per slot
extern NITAB *g_pActiveHdlList;     // entries in use, newest first
extern NITAB *g_pTcHdlList;         // traffic-control list
extern THR_REC_MTX hdl_section;     // "NI hdl section" (recursive)
extern THR_REC_MTX tcListMutex;     // "NI traffic control mutex" (recursive)
extern THR_MTX param_section;       // "NI param section"
extern THR_MTX wakeupMutex;         // "NI wakeup mutex"
extern THR_MTX trcPeerMutex;        // "NI trc-peer mutex"
extern THR_MTX accListMutex;        // "NI accept-list mutex"
extern THR_KEY nithr_key;           // per-thread block, destructor NiIThrExit
extern unsigned char g_connectAcl;  // 1: connects to local addresses only
// Initialisation count: 0 not initialised, negative after too many exits.
// Changed only under the start-up lock; read anywhere.
extern std::atomic<int16_t> niIsInitialized;

// The two failure-report masks. siTraceMask: which socket failures are
// traced (default bits 0..15); niTraceMask: which failures count as errors
// (default bits 0, 20, 39, 40, 50, 60, 61). Read without a lock.
extern std::atomic<uint64_t> siTraceMask;
extern std::atomic<uint64_t> niTraceMask;
inline bool NiIMaskBit(uint64_t mask, int bit) { return (mask >> bit) & 1u; }

// Global parameters (values at load in brackets), changed under
// param_section; those that calls read without it are atomic.
extern std::atomic<unsigned char> nip_portrange;    // (0)
extern std::atomic<uint16_t> nip_maxport;           // (1023)
extern std::atomic<uint16_t> nip_minport;           // (0) a walk starts at 1 at least
extern std::atomic<unsigned char> nip_incServNo;    // (0) downwards
extern std::atomic<unsigned char> nip_contInRange;  // (1)
extern std::atomic<unsigned char> nip_connlocal;    // (1)
inline constexpr unsigned NI_UDS_PATH_MAX = 105;    // buffer of nip_uds_path
extern ZOR_UC nip_uds_path[NI_UDS_PATH_MAX];        // ("" until start-up)
extern std::atomic<int> nip_queue_len;              // (20)
extern NI_NODEADDR nip_local_addr;                  // (::ffff:0.0.0.0) default of new thread blocks
extern std::atomic<unsigned char> nip_trace_all;    // (0)
extern std::atomic<int> nip_pollTrcLimit;           // (0) seconds
extern std::atomic<int> nip_fragtest;               // (0)
extern std::atomic<int> nip_qtest_prop;             // (0)
extern std::atomic<int> nip_qtest_count;            // (0)
extern std::atomic<int> niSockBufferSize;           // (32768)

// Trace-for-peer list (filled by NiSetTraceForPeer), under trcPeerMutex.
inline constexpr int NI_MAX_TRC_PEERS = 5;
struct NI_TRC_PEER {
  NI_NODEADDR addr;  // already masked
  NI_NODEADDR mask;
};
extern NI_TRC_PEER niTrcPeerList[NI_MAX_TRC_PEERS];
extern int niTrcPeerNo;

// Accept list (created by NiAlInit), under accListMutex.
inline constexpr unsigned char NI_AL_TYPE_FREE = 0;
inline constexpr unsigned char NI_AL_TYPE_UNKNOWN = 1;
inline constexpr unsigned char NI_AL_TYPE_FRIENDLY = 2;
inline constexpr unsigned char NI_AL_TYPE_SUSPICIOUS = 3;
inline constexpr unsigned char NI_AL_TYPE_INVADER = 4;
struct NI_AL_ENTRY {
  NI_NODEADDR addr;
  unsigned char type;  // NI_AL_TYPE_*; the first FREE entry ends the used ones
  uint16_t count;      // connections counted as open
  // Its tenancy: a new number (never 0) each time the entry is given to
  // an address, so that the handles counted before it was given to
  // another give nothing back to it (nor to a later entry of their peer).
  uint32_t tenancy;
};
extern NI_AL_ENTRY *niAcceptList;
extern int niAcceptListSize;
extern int niAlNextSlot;  // the friendly entry reused last

/* ------------------------------------------------- errors and the trace */

// Name and text of an NIE code ("*** ERROR ***" and the trace line
// "%s: unknown error %d" for codes without one). ppTrc: trace handle
// address or null for tf.
const ZOR_UC *NiIErrorName(int rc, DPTRC_HDL_VAR *ppTrc);
const ZOR_UC *NiIErrorText(int rc, DPTRC_HDL_VAR *ppTrc);

// The trace handle behind an address (null -> tf).
inline FILE *NiITf(DPTRC_HDL_VAR *ppTrc) { return ppTrc ? *ppTrc : tf; }
// The trace handle address of a handle's lines (null -> tf).
inline DPTRC_HDL_VAR *NiIHdlTf(const NITAB *pHdl) { return pHdl ? pHdl->mTraceFile : nullptr; }
// A handle's traffic counters are moved by the calls on it and read by
// other threads (dumps, traffic checks, the counter queries).
template <class T>
inline T NiICounter(const T &c) {
  return std::atomic_ref<T>(const_cast<T &>(c)).load(std::memory_order_relaxed);
}
template <class T, class N>
inline void NiICount(T &c, N n) {
  std::atomic_ref<T>(c).fetch_add(static_cast<T>(n), std::memory_order_relaxed);
}
// The level of a line about a handle: `tracedLevel` while its mTrace is 1.
inline int NiIHdlLevel(const NITAB *pHdl, int level, int tracedLevel) {
  return pHdl && pHdl->mTrace ? tracedLevel : level;
}

// The layer's lines go through the trace macros of dptrc.h (level test
// without the lock, then one entry under it). Outside text only as "%s".
// Ordinary line at `level` (nothing below it); a component handle writes it
// from that level on.
#define NI_TRC(ppTrc, level, ...) \
  DPTRC_LEV_IF(ct_level >= (level), (level), NiITf(ppTrc), __VA_ARGS__)
// A line about one handle: at `level`, or at `tracedLevel` when the handle's
// mTrace is 1.
#define NI_HDL_TRC(pHdl, level, tracedLevel, ...) \
  NI_TRC(NiIHdlTf(pHdl), NiIHdlLevel((pHdl), (level), (tracedLevel)), __VA_ARGS__)
// Error, warning and system-error lines from level 1 at the call site; the
// location names the call site's module (NiIModule) and line.
#define NI_TRC_LOC(cond, writer, ppTrc, ...) \
  DPTRC_LOC_AT((cond), NiIModule(cU(__FILE__)), __LINE__, writer, NiITf(ppTrc), __VA_ARGS__)
#define NI_TRC_ERR(ppTrc, ...) NI_TRC_LOC(ct_level >= DPTRC_ERR, DpTrcErr, ppTrc, __VA_ARGS__)
#define NI_TRC_WARN(ppTrc, ...) NI_TRC_LOC(ct_level >= DPTRC_ERR, DpTrcWarn, ppTrc, __VA_ARGS__)
#define NI_TRC_SYS(ppTrc, ...) NI_TRC_LOC(ct_level >= DPTRC_ERR, DpSysErr, ppTrc, __VA_ARGS__)

// The module that error information and the locations of error lines name
// for a source file's base name: the layer's module where the file belongs
// to one, else the name itself.
const ZOR_UC *NiIModule(const ZOR_UC *file);

// Records NI error information: the text of rc as error text (each "%s"
// of it reads "?"), the caller's file and line, and the detail formatted
// from detailFmt. Returns rc. Callers that fill the text record with ErrSet.
int NiIErrSet(int rc, const ZOR_UC *file, int line, const ZOR_UC *detailFmt, ...)
    ZOR_UC_PRINTF(4, 5);
#define NI_ERR_SET(rc, ...) \
  (DPTRC_UC_ARGS(__VA_ARGS__), NiIErrSet((rc), cU(__FILE__), __LINE__, __VA_ARGS__))

// A violated argument condition: records "<fn>: parameter invalid (<cond>)"
// with NIEINVAL, traces it as a warning, returns NIEINVAL.
int NiIParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond, const ZOR_UC *file, int line);
#define NI_CHECK_PARAM(fn, cond)                                               \
  do {                                                                         \
    if (cond) return NiIParamInvalid((fn), cU(#cond), cU(__FILE__), __LINE__); \
  } while (0)

// Marks what lends a hold's entry: clang refuses to compile a function
// that returns such a pointer out of a hold of its own.
#if defined(__clang__)
#define NI_HOLD_BOUND [[clang::lifetimebound]]
#else
#define NI_HOLD_BOUND
#endif

// Bits of NITAB::mLife: the closed mark and one hold.
inline constexpr uint64_t NI_LIFE_CLOSED = uint64_t{1} << 63;
inline constexpr uint64_t NI_LIFE_HOLD = uint64_t{1} << 32;
// Whether the handle of the entry has been closed (by any thread).
inline bool NiIMarkedClosed(const NITAB *pHdl) {
  return (pHdl->mLife.load(std::memory_order_acquire) & NI_LIFE_CLOSED) != 0;
}
// Releases a closed entry whose last hold has gone.
void NiIReleaseClosed(NITAB *pHdl);
// Lets go of a hold (NiIHdlRef's end).
inline void NiIDropPlace(NITAB *pHdl) {
  const uint64_t life =
      pHdl->mLife.fetch_sub(NI_LIFE_HOLD, std::memory_order_acq_rel) - NI_LIFE_HOLD;
  if ((life & NI_LIFE_CLOSED) != 0 && ((life >> 32) & 0x7FFFFFFFu) == 0) NiIReleaseClosed(pHdl);
}
// The life of a handle. A public call that passes the handle check holds
// that very handle (the number checked, in the opening of its slot the check
// saw) until it returns: the entry, its sockets, its extension and its lists
// stay the call's while another thread closes the handle. The close marks
// the handle closed at once (every later check fails), wakes the calls that
// wait on it by shutting its sockets down, and whichever of the close and
// the last call holding the handle ends last releases what the handle owns
// and gives the slot back. In one thread the close is the last holder: it
// releases at once, as it always did. Holds take no lock.
class NiIHdlRef {
 public:
  NiIHdlRef() = default;
  NiIHdlRef(NiIHdlRef &&o) noexcept : p_(o.p_), hdl_(o.hdl_), fn_(o.fn_) { o.p_ = nullptr; }
  NiIHdlRef &operator=(NiIHdlRef &&o) noexcept;
  NiIHdlRef(const NiIHdlRef &) = delete;
  NiIHdlRef &operator=(const NiIHdlRef &) = delete;
  ~NiIHdlRef() { Drop(); }

  // The entry is the hold's to lend, never to give away: a pointer to it
  // lives no longer than the hold (a function that returns one out of its
  // own hold does not compile with clang), and a temporary hold lends
  // nothing, since it lets go before the entry is used.
  NITAB *get() const NI_HOLD_BOUND { return p_; }
  NITAB *operator->() const { return p_; }
  operator NITAB *() const &NI_HOLD_BOUND { return p_; }
  operator NITAB *() const && = delete;
  explicit operator bool() const { return p_ != nullptr; }
  // True once the held handle has been closed (by any thread).
  bool Closed() const { return p_ != nullptr && NiIMarkedClosed(p_); }
  // The result of a call on the held handle: a handle closed during the call
  // fails it as a call with the closed handle fails at the handle check
  // (NIEINVAL, the same error information, under the checking function's
  // name); otherwise rc.
  int Result(int rc) const { return Closed() ? ClosedResult() : rc; }
  // Closes the held handle (NiICloseHandle), the hold going with the close.
  int Close(unsigned char removePath);

 private:
  friend NiIHdlRef NiIGetHdl(NI_HDL hdl, const ZOR_UC *fn);
  friend NiIHdlRef NiIHoldEntry(NITAB *pHdl, const ZOR_UC *fn);
  friend NiIHdlRef NiIGetHdlOf(NI_HDL hdl, uint32_t opening, const ZOR_UC *fn);
  friend NiIHdlRef NiIHoldOf(NI_HDL hdl, uint32_t opening);
  friend NiIHdlRef NiIHoldOf(NI_HDL hdl);
  NiIHdlRef(NITAB *p, NI_HDL hdl, const ZOR_UC *fn) : p_(p), hdl_(hdl), fn_(fn) {}
  void Drop() {
    if (p_ == nullptr) return;
    NITAB *p = p_;
    p_ = nullptr;
    NiIDropPlace(p);
  }
  int ClosedResult() const;

  NITAB *p_ = nullptr;
  NI_HDL hdl_ = NI_INVALID_HDL;
  const ZOR_UC *fn_ = nullptr;
};
// One reader at a time in a connection's read state: two threads in one
// handle would both count its header bytes down, wrap the count and write
// the next bytes in front of the 4-byte header buffer. The second is
// refused (NIECALL) and leaves the state to the first. A passing holds it
// too while the socket leaves, so that no read of the caller is under way.
class NiIReadHold {
 public:
  explicit NiIReadHold(NITAB *pHdl) : flag_(pHdl->mReading) {
    unsigned char none = 0;
    held_ = flag_.compare_exchange_strong(none, 1);
    // A select set's send of the owed bytes ends first (see NiIOwnMsgPush).
    if (held_)
      while (std::atomic_ref<unsigned char>(pHdl->mOwnPush).load() != 0) std::this_thread::yield();
  }
  ~NiIReadHold() {
    if (held_) flag_.store(0, std::memory_order_release);
  }
  NiIReadHold(const NiIReadHold &) = delete;
  NiIReadHold &operator=(const NiIReadHold &) = delete;
  bool Held() const { return held_; }

 private:
  std::atomic_ref<unsigned char> flag_;
  bool held_ = false;
};
// The handle check of every public function taking a handle: a hold on the
// handle, or an empty one after recording "%s: invalid hdl %d" (NIEINVAL).
NiIHdlRef NiIGetHdl(NI_HDL hdl, const ZOR_UC *fn);
// NiIGetHdl for a handle kept by number and opening across calls: empty
// (with the same error information) once that opening was closed.
NiIHdlRef NiIGetHdlOf(NI_HDL hdl, uint32_t opening, const ZOR_UC *fn);
// A hold on an entry the caller owns (it made it and has not handed the
// number out, or holds it already); empty when it is closed.
NiIHdlRef NiIHoldEntry(NITAB *pHdl, const ZOR_UC *fn);
// 1 while the handle of `hdl` in its opening `opening` is open (a select
// set asks so after its wait); no lock, no hold.
bool NiIHdlAlive(NI_HDL hdl, uint32_t opening);
// NiIGetHdlOf without error information: for what keeps a handle across
// calls on its own account (a select set's places), whose use of a closed
// handle is no caller's error.
NiIHdlRef NiIHoldOf(NI_HDL hdl, uint32_t opening);
// NiIGetHdl without error information, for checks that record their own.
NiIHdlRef NiIHoldOf(NI_HDL hdl);
// The opening of the slot an entry is (see NITAB::mLife).
inline uint32_t NiIOpeningOf(const NITAB *pHdl) {
  return static_cast<uint32_t>(pHdl->mLife.load(std::memory_order_relaxed));
}
// NiIGetHdl for operations on a connection's traffic or socket: a listen or
// router-interface handle is refused as well ("parameter invalid
// (pHdl->mType == NI_LISTEN)", NIEINVAL recorded).
NiIHdlRef NiIConTarget(NI_HDL hdl, const ZOR_UC *fn);

/* ----------------------------------------------------- start-up and exit */

int NiIInit(unsigned maxHandles);
// Starts the layer when nobody has (one implicit reference, taken once
// however many threads arrive together); 0 or the start-up's code.
int NiIEnsureInit(void);
int NiIExit(void);
int NiIThrInit(void);
void NiIThrExit(void *pThrGlob);
NI_THR_GLOB *NiIGetThrGlob(void);
void NiISetIPProtoUsage(void);
// The final exit: the next start-up decides the protocols anew.
void NiIForgetIPProtoUsage(void);
// No IPv6 after all (the start-up found no IPv6 address to use).
void NiIUseIPv4Only(void);
// Reads the local addresses (up to `max`, with up flags) and keeps IPv6 only
// when an IPv6 address and ::1 are up; 0 or the code of the list.
int NiICheckIPv6Addrs(unsigned max);

/* ------------------------------------------------------------- handles */

// creating 1: the entry is made for a call that hands its number out at
// its end (NITAB::mCreating): it is held from the moment it takes the slot,
// so that an exit waits for it, until NiIEndCreating. NIECALL while the
// layer is being released.
int NiICreateHandle(NITAB **ppHdl, NI_STAT kind, DPTRC_HDL_VAR *ppTrc, bool creating = false);
// The creating call has handed the number out (or keeps the entry by
// number and opening from now on): the mark and the creator's hold go.
void NiIEndCreating(NITAB *pHdl);
inline bool NiICreating(const NITAB *pHdl) {
  return std::atomic_ref<unsigned char>(const_cast<unsigned char &>(pHdl->mCreating))
             .load(std::memory_order_acquire) != 0;
}
// Before the table goes: true once no call holds a handle. The handles
// held by calls inside are closed to end their waits, and their holders
// release them; entries still being created are waited for. False when
// some are still held after boundMs.
bool NiIAwaitHolders(int boundMs);
// The way into the table for every call that reaches it by number: the
// table stands, and stays until the call's hold is taken (an exit first
// shuts the way, then waits for the calls on it and for the holds). ok() is
// false while the layer is not up or is being released.
class NiITableEntry {
 public:
  NiITableEntry();
  ~NiITableEntry();
  NiITableEntry(const NiITableEntry &) = delete;
  NiITableEntry &operator=(const NiITableEntry &) = delete;
  bool ok() const { return ok_; }

 private:
  unsigned stripe_;
  bool ok_;
};
// True while the calling thread is on the way into the table (a traffic
// callback runs so): an exit it started would wait for itself.
bool NiIOnTheWay(void);
// The way is open (the layer is up and no exit is releasing it).
bool NiIWayOpen(void);
// The way into the layer for a call that reaches its process-wide state
// without a handle (lists, settings, thread blocks): the layer is started
// when nobody has, and stands until the call leaves. rc() is 0, the code of
// a failed start-up, or NIECALL (recorded, with a warning line) while an
// exit releases the layer.
class NiILayerEntry {
 public:
  explicit NiILayerEntry(const ZOR_UC *fn);
  ~NiILayerEntry();
  NiILayerEntry(const NiILayerEntry &) = delete;
  NiILayerEntry &operator=(const NiILayerEntry &) = delete;
  int rc() const { return rc_; }

 private:
  std::optional<NiITableEntry> way_;
  int rc_ = 0;
};
// The table is up (end of a successful start-up) or is going (start of
// the release: from then on no call reaches it; returns once the calls on
// the way have their holds or have turned back).
void NiITableUp(void);
void NiITableShut(void);
// A close of an entry a creating call still holds is that call's own: it
// closes with the creator's hold.
[[nodiscard]] int NiICloseHandle(NITAB *pHdl, unsigned char removePath);
void NiISetStat(NITAB *pHdl, NI_STAT state, const ZOR_UC *caller);
// A handle's state as NiISetStat writes it: checks of other threads read it
// without a lock, and one that sees a usable state sees the entry as its
// creator filled it.
NI_STAT NiIStatOf(const NITAB *pHdl);
int NiITcDelHdl(NITAB *pHdl);
// Takes a registered entry off the traffic-control list, silently (the
// caller holds tcListMutex).
void NiITcUnlink(NITAB *pHdl);
// Traffic control (nitc.cpp): registers an accepted stream handle (0 or
// NIEINVAL) and runs the check of every registered handle.
int NiITcAddHdl(NITAB *pHdl, const NI_TC_PARAM *pParam);
int NiITcCheck(void);
// The clock of the checks (seconds); null restores time(2). For tests.
void NiITcSetClock(time_t (*clock)(void));
// mInTcList is read without the lock (a close asks whether to take it);
// it changes only under tcListMutex.
inline bool NiITcInList(NITAB *pHdl) {
  return std::atomic_ref<unsigned char>(pHdl->mInTcList).load(std::memory_order_relaxed) != 0;
}
inline void NiITcSetInList(NITAB *pHdl, bool on) {
  std::atomic_ref<unsigned char>(pHdl->mInTcList).store(on ? 1 : 0, std::memory_order_relaxed);
}
// The table's slot of an entry, and the entry of a handle without checks.
inline int NiISlotOf(NI_HDL hdl) { return hdl >> 3; }

/* ------------------------------------------ socket failures as NI codes */

// A failed SI call as NISystemError needs it. Optional members stay null.
struct NI_SI_FAILURE {
  int siRc;                            // the SI code the call returned
  int siFunc;                          // SI_ID_* of the call
  const NITAB *pHdl;                   // the handle the call served, or null
  const SI_SOCK *pSock;                // the socket of the call, or null
  int sysErr;                          // the system error number (lastError)
  const ZOR_UC *info = nullptr;        // extra text for the handle's trace line, or null
  const void *pAddr = nullptr;         // raw address (SI form) the call was about, or null
  const uint16_t *pNetPort = nullptr;  // its port, network order, or null
};
// Where a failure is reported from: the NI function and the source line.
struct NI_CALLER {
  const ZOR_UC *fn;
  const ZOR_UC *file;
  int line;
};
#define NI_HERE(fn) (NI_CALLER{(fn), cU(__FILE__), __LINE__})

// Translates a failed SI call into an NIE code; with errFlag 1 (and the
// trace masks agreeing) records error information, and writes one line
// about the handle to its trace file. See nisyserr.cpp for the mapping.
int NiISystemError(const NI_SI_FAILURE &failure, const NI_CALLER &at, unsigned char errFlag);
// Notes a descriptor that the layer opened, for the "own high" of failure
// texts; the highest so far.
void NiINoteSocket(int socketNo);
int NiIOwnHighSocket(void);
// "host<sep>service" of a partner as failure texts name it: the names the
// host and service caches give, else the numeric address and port.
UcString NiIPartnerText(const NI_NODEADDR *pAddr, uint16_t netPort);

/* -------------------------------------------- address utilities and peeks */

ZOR_UC NiIGetAddrPortSep(const ZOR_UC *text);
void NiIAddAddrPortSep(ZOR_UC *text, unsigned size);
int NiISolveSockAddr(const NITAB *pHdl, SI_SOCK *pSock, const void *pAddr, uint16_t netPort,
                     unsigned char ask, unsigned char ownSide, NI_NODEADDR *pNodeAddr,
                     uint16_t *pNetPort, ZOR_UC *pPath, unsigned pathLen);
int NiITraceNodeAddr(const NI_NODEADDR *pNodeAddr, const uint16_t *pNetPort, unsigned char names,
                     DPTRC_HDL_VAR *ppTrc, int level, const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(6, 7);
int NiITraceSockAddr(const NITAB *pHdl, SI_SOCK *pSock, const void *pAddr, uint16_t netPort,
                     unsigned char ask, unsigned char ownSide, unsigned char names, int level,
                     const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(9, 10);
int NiITracePeerAddr(NITAB *pHdl, unsigned char ask, unsigned char ownSide, unsigned char names,
                     int level, const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(6, 7);
// The socket's own address as the system tells it (numeric), into fmt's
// "%%s"; when it cannot be read, "<fn>: SiGetSockName failed (sirc=%d)\n"
// at the same level instead.
int NiITraceOwnAddr(const NITAB *pHdl, SI_SOCK *pSock, const ZOR_UC *fn, int level,
                    const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(5, 6);
// Fills `out` (size bytes) from fmt/ap, then puts `text` literally where the
// format's "%%s" ended up; outside text is never formatted twice.
void NiIFormatWithAddr(ZOR_UC *out, unsigned size, const ZOR_UC *text, const ZOR_UC *fmt,
                       va_list ap) ZOR_UC_PRINTF(4, 0);
void NiICheckPeerAddr(NITAB *pHdl, const NI_NODEADDR *pPeer);
int NiIPeek(NITAB *pHdl, unsigned char direction, int timeout);
// The flags of every transfer on a connection: a non-blocking handle's never
// waits inside the system call, whatever its descriptor's own mode.
inline int NiINoWait(const NITAB *pHdl) { return pHdl->mBlockMode ? 0 : SI_MSG_DONTWAIT; }
// A connection's descriptor gets the handle's own mode back: before it is
// handed out or passed on, and when the handle's mode is set.
void NiIRecvWaitsEnd(NITAB *pHdl);
// A connection's descriptor leaves the layer (handed out, or passed on):
// it gets the handle's mode and keeps it from then on.
void NiISockShown(NITAB *pHdl);
// A connection's descriptor is handed to a caller: the layer's own bytes
// still owed go out first (within a short bound), then as NiISockShown.
// NIETIMEOUT or the send's failure, with the descriptor not handed out.
int NiISockHandOut(NITAB *pHdl, const ZOR_UC *fn);
// A wait for a plain connection's input (as NiIPeek) that meanwhile sends
// the layer's own bytes still owed whenever the socket takes them.
int NiIPeekOwed(NITAB *pHdl, int timeout);
// Whether the write counters hold the rest of a raw write.
bool NiIRawRestOwed(const NITAB *pHdl);
// Whether the layer may write a message of its own on the handle now: a
// buffered handle unless a raw write's rest is owed (its queue orders the
// rest), a plain one while no message of the caller is half written
// (header or payload bytes owed).
bool NiIMayWriteOwn(const NITAB *pHdl);
// A message of the layer's own on a plain handle (see mOwnMsg), written
// in message mode: what the socket does not take at once is finished by
// the next write or read of the handle; a message of which nothing went
// out, or that finds earlier bytes of the layer's own still owed, is
// dropped whole, unless it is an answer to the peer (`answer`), which
// nobody would send again: that is owed whole (behind the earlier ones).
// A message kept to go out later counts as sent (0), as one queued by the
// buffered layer does; only a dropped one gives NIETIMEOUT, so a request
// repeated after it goes out once. NIEINVAL while a message of the caller
// is half written.
int NiIWriteOwn(NITAB *pHdl, const ZOR_RAW *pData, unsigned dataLen, int timeout,
                bool answer = false);
// Sends the layer's own bytes still owed (see mOwnMsg) within the time-out
// (ms, -1 no limit; every send asks not to wait): 0 once none are left,
// NIETIMEOUT, or the mapped failure.
int NiIOwnMsgFlush(NITAB *pHdl, int timeout);
// One send, without waiting, of the layer's own bytes a plain handle owes,
// for a caller that waits or asks without reading (a select set, a status
// call); not while a read is inside the handle (it sends them itself).
// True when bytes stay owed that the socket may take later.
// Only while no thread reads or writes the handle: they send the bytes
// themselves, and two senders would send them twice and free them under
// each other. *pHeldReady (optional): NiIHeldReady, looked at in the same
// turn (false when another thread reads).
bool NiIOwnMsgPush(NITAB *pHdl, bool *pHeldReady = nullptr);
void NiIOwnMsgFree(NITAB *pHdl);
// Drops the copy of a cut message's rest (con.mWriteRest).
void NiIWriteRestFree(NITAB *pHdl);
int NiIPeekListen(NITAB *pHdl, int timeout, SI_SOCK **ppReady);
// Waits on poll entries or select masks (width: the highest descriptor the
// layer set up, plus one) with one time-out for the call: repeated after
// EINTR (and EAGAIN of poll, up to 5000 times) with the time left. 0 with
// *pReady (optional) the ready count, NIETIMEOUT, or NIEINTERN.
// Bytes of the current message still to go in `direction` (NI_READ or
// NI_WRITE): the buffered extension's count, else the framing state's.
int NiIPending(NITAB *pHdl, unsigned char direction);
int NiIPoll(SI_POLL_FD *pEntries, unsigned count, int timeout, unsigned *pReady);
int NiISelect(SI_FD_MASK *pRead, SI_FD_MASK *pWrite, int timeout, unsigned *pReady);
// Reads what waits on a wake-up server's datagram socket without waiting:
// in collect mode every pending one-byte signal "v" (count in *pCount; any
// other datagram gives NIETOO_BIG), else one datagram into buffer (length
// in *pLength). 0, NIETIMEOUT when nothing waits, or a mapped failure.
// With pServer given, a datagram from anyone but one of its attached
// clients is dropped with a trace line and not counted.
// Takes the next datagram into buffer (size bytes), with its length in
// *pLen. One longer than the room is taken all the same, so that it blocks
// none behind it: its first bytes are in the buffer, *pTooLong becomes true
// and *pLen is its whole length where the system tells it, else 0; the
// sender is filled in as for one that fits. `flags` go to every call
// (SI_MSG_DONTWAIT: the receive is the check that one waits). The sirc.
int NiIRecvDgram(SI_SOCK *s, void *buffer, unsigned size, int flags, void *from, unsigned fromLen,
                 uint16_t *pPort, unsigned *pLen, bool *pTooLong);
int NiIWakeupReceive(NITAB *pHdl, unsigned char collect, unsigned *pCount, unsigned char *buffer,
                     unsigned size, unsigned *pLength, NI_WAKEUP_SERVER *pServer = nullptr);
// 1 when a datagram from pAddr/netPort comes from one of pServer's
// attached clients (its loopback address and a client's port), else 0.
int NiIWakeupSenderKnown(NI_WAKEUP_SERVER *pServer, const NI_NODEADDR *pAddr, uint16_t netPort);
int NiIAlFindEntry(const NI_NODEADDR *pPeer, unsigned char create, unsigned char *pIsNew);
// The accept-list step of an accept: 0 (no list, a peer of this machine, or
// counted: con.mInAcceptList set) or NIETIMEOUT (the peer's class is at its
// limit, or an invader).
int NiIAlCheckAccept(NITAB *pHdl, const NI_NODEADDR *pPeer);
// The close's step: a handle counted by the list in force gives its count
// back; the mark is cleared in any case.
void NiIAlGiveBack(NITAB *pHdl);
int NiISendHdlPossible(const NITAB *pHdl);
int NiISetConnectAcl(unsigned char flag);
int NiIGetPeerName(NITAB *pHdl, SI_SOCK *pSock, NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
                   ZOR_UC *pPath, unsigned char errFlag);
int NiIGetSockName(NITAB *pHdl, SI_SOCK *pSock, NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
                   ZOR_UC *pPath, unsigned char errFlag);
// The local port of a connection's socket in host order, 0 when unknown.
unsigned NiILocalPort(NITAB *pHdl);

/* ---------------------------------------------------------- deadlines */

// One deadline for a whole call: each wait inside it gets the time left.
// A negative time-out never runs out; 0 has run out at once.
class NiIDeadline {
 public:
  explicit NiIDeadline(int timeoutMs);
  // Milliseconds left: -1 without limit, 0 when passed.
  int Left() const;

 private:
  int timeoutMs_;
  long long endMs_;
};

// Takes a one-byte turn of a handle (0 free, 1 held) within the time-out
// (ms, -1 without limit, 0 one try). The holder is mostly a short step; a
// long one is a wait for the peer, which the caller's time-out bounds and
// which is not spent spinning. With pClosedOf set, a close of that handle
// ends the wait too. True when the turn is the caller's.
bool NiITakeTurn(unsigned char &turn, int timeout, const NITAB *pClosedOf);

// A wait that a close by another thread must end. There Linux's shutdown
// wakes every wait on the socket, so the wait is one call. WinSock's select
// sleeps on through a shutdown by another thread, so on Windows a longer
// wait runs in slices and asks gone() between them. So does a wait on a
// plain connection (`mayLeave`) everywhere: its socket may go to another
// process during the wait, and then nothing of this process may wake it
// (a shutdown would end the receiver's connection). wait(ms) waits at most
// ms (-1 without limit) and is true when it ended before that. False when
// gone() cut the wait, true otherwise.
template <class Wait, class Gone>
bool NiIWaitClosable(int timeout, Wait &&wait, Gone &&gone, bool mayLeave = false) {
#ifdef _WIN32
  static_cast<void>(mayLeave);
  constexpr int kSliceMs = 100;
#else
  // A passed socket's waiter learns of it within this; waits that long
  // are rare, and a slice is one more system call.
  constexpr int kSliceMs = 200;
  if (!mayLeave) {
    static_cast<void>(gone);
    wait(timeout);
    return true;
  }
#endif
  const NiIDeadline deadline(timeout);
  for (;;) {
    const int left = deadline.Left();
    const bool last = left >= 0 && left <= kSliceMs;
    if (wait(last ? left : kSliceMs) || last) return true;
    if (gone()) return false;
  }
}

/* ------------------------------------------------ sockets of a handle */

// Short forms of a socket's family ("UD", "I4", "I6") and type ("ST",
// "DG") for trace lines; "??" for anything else.
inline const ZOR_UC *NiIFamShort(const SI_SOCK *s) {
  return s->family == SI_AF_UNIX    ? cU("UD")
         : s->family == SI_AF_INET  ? cU("I4")
         : s->family == SI_AF_INET6 ? cU("I6")
                                    : cU("??");
}
inline const ZOR_UC *NiITypeShort(const SI_SOCK *s) {
  return s->type == SI_SOCK_STREAM ? cU("ST") : s->type == SI_SOCK_DGRAM ? cU("DG") : cU("??");
}
// 127.0.0.0/8 (IPv4-mapped) or ::1.
inline bool NiIIsLoopback(const NI_NODEADDR *a) {
  return (NI_IS_ADDR_IPv4(a) && a->addr[12] == 127) || NI_ADDR_EQUAL(a, &NI_ADDR_LOCAL_I6_INIT);
}
// The IP family that protocol bits ask for: IPv4 or IPv6 alone, else the
// family in use.
inline int NiIIpFamily(int protocol) {
  const int ip = protocol & (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6);
  if (ip == NI_PROTO_FAM_IPv4) return SI_AF_INET;
  if (ip == NI_PROTO_FAM_IPv6) return SI_AF_INET6;
  return NiIsIPv6Activated() ? SI_AF_INET6 : SI_AF_INET;
}
// Closes a socket the layer gives up on (repeated after a signal; a close
// failure has nothing left to tell) and marks it absent.
void NiICloseSock(SI_SOCK *pSock);

// The highest descriptor the layer set up (raised atomically).
int NiIMaxSocketNo(void);
// Creates the socket (family and type of *pSock) when it has none and gives
// it the defaults; 0, NIEINTERN (not created) or NIEINVAL (type).
// pMadeNonBlocking: the caller switches the socket to non-blocking mode
// next; a socket created here is made so where the system can, and
// *pMadeNonBlocking tells whether it was.
int NiIInitSocket(NITAB *pHdl, SI_SOCK *pSock, bool *pMadeNonBlocking = nullptr);
// The raw SI address of pNodeAddr/netPort for pSock's family into raw
// (SI_UDS_PATH_BUF bytes) and *pLen; 0 or NIEINVAL.
int NiIMakeSockAddr(NITAB *pHdl, SI_SOCK *pSock, const NI_NODEADDR *pNodeAddr, uint16_t netPort,
                    ZOR_RAW *raw, unsigned *pLen);
// Binds pSock to pNodeAddr (null: the any address) and *pNetPort (0: the
// system's choice, read back). errFlag 0: a port in use is expected.
int NiIBindSocket(NITAB *pHdl, SI_SOCK *pSock, const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
                  unsigned char errFlag);
// Connects con.mSocket; 0, NIECONN_PENDING or the mapped failure.
int NiIConnectSocket(NITAB *pHdl, const NI_NODEADDR *pNodeAddr, uint16_t netPort, int timeout,
                     unsigned char errFlag);
// 0 when the pending connect completed, NIETIMEOUT while it is in progress.
int NiICheckPendConnection(NITAB *pHdl, int timeout, unsigned char setState);
// 0 when both texts are equal, -1 when not, NIEINVAL for a null pointer; the
// time does not depend on where they differ.
int NiITimeConstPasswordCheck(const ZOR_UC *pRefPw, const ZOR_UC *pUserPw);

/* ---------------------------------------------- local stream sockets */

// The path of port netPort: the pattern NIP_UDS_PATH with the port (host
// order, decimal) in place of its first "%d"; every other character is
// taken literally. NIEINVAL when it does not fit `size` or a socket address.
int NiIUdsPath(uint16_t netPort, ZOR_UC *path, unsigned size);
// The same path as the platform's bytes, for a socket address; NIEINVAL
// also when those bytes do not fit.
int NiIUdsPathSys(uint16_t netPort, char *raw, unsigned size);
// Client side: 1 when the path may be connected to (a socket owned by this
// user or root); else 0 with a trace line. *pOwner gets its owner.
int NiIUdsMayConnect(const ZOR_UC *path, unsigned *pOwner, DPTRC_HDL_VAR *ppTrc);
// Client side, after connecting: 1 when the peer runs as `owner`.
int NiIUdsPeerTrusted(const NITAB *pHdl, unsigned owner);
// Server side: readies the path for a bind (a stale socket of this user is
// removed); 0, or NIESERV_USED when something else holds it (left alone).
// fn names the bind in the error information and the lines.
int NiIUdsPrepareBind(const NITAB *pHdl, const ZOR_UC *path, const ZOR_UC *fn);
// Server side, after binding: notes which file the handle made.
void NiIUdsNoteBound(NITAB *pHdl, const ZOR_UC *path);
// Removes the listen handle's path when it is still the file it bound; fn
// names the closing function in the lines.
void NiIUdsRemoveOwn(NITAB *pHdl, const ZOR_UC *fn);

/* ------------------------------------------- connect, listen, accept */

int NiIConnect(const NI_NODEADDR *pNodeAddr, uint16_t netPort, int protocol, int timeout,
               DPTRC_HDL_VAR *ppTrc, NITAB **ppHdl);
int NiBufIConnect(const ZOR_UC *pHostName, const ZOR_UC *pServName, const NI_NODEADDR *pNodeAddr,
                  uint16_t netPort, int protocol, int timeout, unsigned char raw,
                  unsigned char buffered, DPTRC_HDL_VAR *ppTrc, NITAB **ppHdl);
int NiIListen(const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort, int protocol,
              unsigned char buffered, unsigned loops, NITAB **ppHdl);
int NiIBind(NITAB *pHdl, const NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
            unsigned char udsRequired);
int NiIAccept(NITAB *pListen, int timeout, DPTRC_HDL_VAR *ppTrc, NITAB **ppHdl);
// Accepts on pListen until the connection of pClient arrives (its peer is
// the client's own address and port); any other connection is closed.
int NiIAcceptOwnClient(NITAB *pListen, NITAB *pClient, int timeout, NITAB **ppHdl);
int NiIMyAddrVerify(const ZOR_UC *pHostName, int timeout, NI_NODEADDR *pAddr,
                    unsigned char connectCheck);

/* ---------------------------------------------- framing and control */

// The keep-alive payloads, 8 bytes each with their zero byte.
inline constexpr ZOR_RAW NI_PING_MSG[8] = {'N', 'I', '_', 'P', 'I', 'N', 'G', 0};
inline constexpr ZOR_RAW NI_PONG_MSG[8] = {'N', 'I', '_', 'P', 'O', 'N', 'G', 0};
// Keep-alive states of con.mCheckState.
inline constexpr unsigned char NI_CHECKINT = 2;
// Opcodes of "NI_RTERR" control messages handled on plain handles.
inline constexpr unsigned char NI_OPC_ERROR = 0;
inline constexpr unsigned char NI_OPC_VERSION_REQ = 1;
inline constexpr unsigned char NI_OPC_VERSION_REPLY = 2;

// Framed (mode NI_MESG_IO, NI_ROUT_IO) or raw reads and writes of a
// connection; one time-out for every wait of the call. A message cut short
// by NIETIMEOUT or NIETOO_SMALL stays in the handle for the next call.
// NiIRead: 0, NIETIMEOUT, NIETOO_SMALL (also, without error information,
// with bufferLen 0 once the length is known: con.mPendDataLenToRead),
// NIECONN_BROKEN, NIEINTERN (a length with the top bit set), NIECALL (another
// thread is reading the handle; its state is left to that thread), mapped
// failures. NiIWrite: 0, NIETIMEOUT, NIEINVAL (a resumed write of another
// length), NIEINTERN (mode), NIECONN_BROKEN (no send size fits), mapped failures.
int NiIRead(NITAB *pHdl, ZOR_RAW *pBuffer, unsigned bufferLen, int timeout, unsigned char mode,
            unsigned *pRead);
[[nodiscard]] int NiIWrite(NITAB *pHdl, const ZOR_RAW *pData, unsigned dataLen, int timeout,
                           unsigned char mode, unsigned *pWritten);
// NiRead of a plain handle: one framed message (see NiIRead) through the
// control step, which sees each message whole however many calls read it
// (see con.mCtlMsg). 0 with the caller's data; the control step's NIEPING
// or peer code for a consumed control message (*pRead 0); else as NiIRead.
// A plain connection whose socket went to another process (see
// con.mOffered): from then on the receiver's socket, which no call of this
// process may touch or report on.
bool NiIGone(const NITAB *pHdl);
// The same of a buffered connection too: the calls on the socket itself
// (a shutdown, its descriptor, its mode) refuse both kinds.
bool NiISockGone(const NITAB *pHdl);
// The refusal of every call on such a handle: NIEPASSED with its error
// information.
int NiIGoneRefused(NITAB *pHdl, const ZOR_UC *fn);
// `readHeld`: the caller holds the read state already (NiIReadHold).
int NiIReadMsg(NITAB *pHdl, ZOR_RAW *pBuffer, unsigned bufferLen, int timeout, unsigned *pRead,
               bool readHeld = false);
// Bytes of a plain handle's message kept by NiIReadMsg and not yet handed
// out (0 none; a read hands them out without waiting once they are data).
uint32_t NiIHeldIn(const NITAB *pHdl);
// Whether NiIReadMsg keeps a message, or its beginning, for the caller's
// next read: also an empty one, which holds no byte but is a message.
bool NiIHoldsMsg(const NITAB *pHdl);
// Keeps n bytes that a read of the layer's own took from the beginning of
// a message of the peer (the rest, if any, still in the socket) as the
// caller's data for its next read. Takes the malloc'd block; nothing may
// be kept on the handle.
void NiIKeepForRead(NITAB *pHdl, ZOR_RAW *pOwned, unsigned n);
// True when those bytes are the caller's data, ready for a read.
bool NiIHeldReady(const NITAB *pHdl);
void NiIHeldFree(NITAB *pHdl);
// Sends "NI_PING" (kind 1) or "NI_PONG"; *sentCount (optional) resumes.
// `answer`: the pong answers the peer's ping (see NiIWriteOwn).
int NiICheck(NITAB *pHdl, int timeout, unsigned char kind, unsigned *sentCount,
             bool answer = false);
int NiICheck2(NITAB *pHdl, int timeout, unsigned *pendingCount);
int NiICheck2Cancel(NITAB *pHdl);
// The control-message step on a message read: 0 user data (for a version
// reply *pLen is 1 and pData[0] the version); NIEOPCODE consumed (*pPeerRc
// the peer's code of an error message, else 0); NIEPING the answer to a
// single check; or an error.
int NiBufIProcMsg(NITAB *pHdl, NI_XHDL *pXHdl, ZOR_RAW *pData, unsigned *pLen, int *pPeerRc,
                  unsigned char *pVersion);
int NiBufISendMsg2(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, int rc, unsigned char opcode,
                   const ZOR_RAW *pData, unsigned length);
int NiBufISendMsg(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, unsigned char opcode,
                  const ZOR_RAW *pData, unsigned length);
int NiBufISendErr(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, int rc);

/* ------------------------------------------- socket controls of a handle */

// madeSo: the handle's sockets already have the mode from their creation;
// it is recorded and traced as if set, without a system call.
int NiIBlockMode(NITAB *pHdl, unsigned char blocking, unsigned char onlyIfChanged,
                 bool madeSo = false);
int NiIHdlGetStatus(NITAB *pHdl);
int NiIShutdownHandle(NITAB *pHdl, int howTo);
int NiISetSockOpt(NITAB *pHdl, int level, int option, const SI_OPT_VAL *pValue,
                  const ZOR_UC *valueText);
int NiIGetSockOpt(NITAB *pHdl, int level, int option, SI_OPT_VAL *pValue);
int NiIDgHdlGroupAdm(NITAB *pHdl, const NI_NODEADDR *pGroup, const NI_NODEADDR *pIface,
                     unsigned char join);
// "SOL_SOCKET-SO_RCVBUF" and kin, for traces and error details.
const ZOR_UC *NiIOptName(int level, int option, ZOR_UC *buffer, unsigned size);

/* --------------------------------------------------------- local host */

// The own host name, cut to size - 1 and terminated (NIETOO_SMALL when it
// does not fit); fn names the asking function in the failure lines.
int NiIGetLocalName(ZOR_UC *buffer, unsigned size, const ZOR_UC *fn = cU("NiIGetLocalName"));
unsigned char NiILocalCheck(const NI_NODEADDR *pNodeAddr, DPTRC_HDL_VAR *ppTrc);

/* ------------------------------ services owned by other files of the layer */
// Declared here with the contract the core relies on. Minimal stand-ins in
// nist*.cpp keep the layer whole until the code that owns them arrives
// (its fragment drops the stand-in file, see CMakeLists.txt).

// Host and service caches (nihs*.cpp, nisl.cpp, nihl*.cpp; the classes in
// nihs.h). Look-up modes: 0 cache then system, 1 cache only, 2 system only.
// The caches are created on the first look-up when NI's start-up has not
// made them. Results are NIE codes; every function is thread-safe.
int NiIHSBufInit(unsigned indexSize, unsigned hostTtlValid, unsigned hostTtlUnknownName,
                 unsigned hostTtlUnknownAddr, unsigned servTtlValid, unsigned servTtlUnknownName,
                 unsigned servTtlUnknownPort);
int NiIHSBufRelease(void);
// Name or numeric text to address; 0, NIEHOST_UNKNOWN, NIEINVAL, NIEINTERN.
int NiIGetNodeAddr(const ZOR_UC *host, int protocol, NI_NODEADDR *pNodeAddr, unsigned mode,
                   DPTRC_HDL_VAR *ppTrc);
// Address to name; on failure the numeric text stands in buffer when it fits.
int NiIGetHostName(const NI_NODEADDR *pNodeAddr, ZOR_UC *buffer, unsigned size,
                   unsigned char fullyQualified, unsigned mode, DPTRC_HDL_VAR *ppTrc);
// Service name or decimal text to a port (network order); 0, NIESERV_UNKNOWN.
int NiIGetServNo(const ZOR_UC *serv, uint16_t *pNetPort, unsigned mode, DPTRC_HDL_VAR *ppTrc);
// Port (network order) to name; on failure the decimal text stands in buffer.
int NiIGetServName(uint16_t netPort, ZOR_UC *buffer, unsigned size, unsigned mode,
                   DPTRC_HDL_VAR *ppTrc);
// Lifetimes of the host cache by bit (1 valid, 2 unknown names, 4 unknown
// addresses). Before the caches exist: NIECALL recorded, the getter
// returns 0 and leaves *pSeconds, the setter returns NIECALL.
int NiISetHBufTimeout(unsigned seconds, unsigned flags);
int NiIGetHBufTimeout(unsigned *pSeconds, unsigned flags);
// Both caches emptied; new size (all rows lost); trace limit (ms, host
// cache only); time function (NIP_DNS_TIME_FUNC). NIECALL before the caches
// exist; the getters then give 0.
int NiIHSBufFlush(void);
int NiISetHSBufIndexSize(unsigned n);
unsigned NiIGetHSBufIndexSize(void);
int NiISetHSBufTraceLimit(unsigned ms);
unsigned NiIGetHSBufTraceLimit(void);
int NiISetHSBufTimeFunc(void *fn);
void *NiIGetHSBufTimeFunc(void);
// Forgets a host name (after a failed connect to it); 0 or NIEHOST_UNKNOWN.
int NiISetHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc);
// Writes a host-cache row by hand (cache 2 only); 0 or NIEINVAL.
int NiISetHBufEntry(int cache, const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                    unsigned timestamp);
// Lists both caches into the trace from level 1 (NIP_HSBUF_CMD 0).
int NiIHSBufTrace(void);
// A host text fit for traces, cut to size: a route string ("/H/...") with
// every password masked (NiSecStr2).
void NiIMaskRoute(const ZOR_UC *route, ZOR_UC *out, unsigned size);
// Local host.
int NiILHInit(void);
int NiILHRelease(void);
// Buffered layer: the extension of a handle, and a handle passed over a
// buffered connection.
int NiBufIHdlInit(NITAB *pHdl);
int NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL *pHandle);
// Buffered layer: start-up, exit, and its parameter NIP_WARN_HEAP_SIZE
// (*pHandled 1 when it took the record).
int NiBufIInit(void);
int NiBufIExit(void);
int NiBufISetParam(const NI_PARAM_DATA *pParam, unsigned char *pHandled);
int NiBufIGetParam(NI_PARAM_DATA *pParam, unsigned char *pHandled);
// Buffered layer: a buffered handle in an NI select set (krn/ni/nisel.h).
// Each takes the handle's entry and extension first; the set calls each
// under its guard, and NiBufISelSet, NiBufISelClear and NiBufISelRemove
// also in the handle's turn (taken before the guard). The set-changing
// hooks and the queries return 0, NIEINVAL for a handle that belongs to
// another set, or the update's code; NiBufISelIsMember 1 when the handle
// belongs to pSet. NiBufISelProcess handles the socket events of a select
// and NiBufISelError a socket error or hang-up: errors go into the handle,
// never back to the set. NiBufISelUpdate recomputes the socket mode and the
// ready status after every change of the handle's buffers (0 or NIEINTERN),
// in the handle's turn, on any thread: it takes the set's guard, and while
// the set waits it only notes the change for the set to apply after.
int NiBufISelSet(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet, unsigned char mode,
                 const void *pData, unsigned char replace);
int NiBufISelClear(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet, unsigned char mode);
int NiBufISelRemove(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet, unsigned char optimize);
int NiBufISelIsMember(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet);
int NiBufISelGetStat(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet, unsigned char *pStat);
int NiBufISelGetMode(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet, unsigned char *pMode);
void NiBufISelProcess(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet, unsigned pos,
                      unsigned char read, unsigned char write);
void NiBufISelError(NITAB *pHdl, NI_XHDL *pXHdl, NISEL_IMPL *pSet);
void NiBufISelDump(NITAB *pHdl, NI_XHDL *pXHdl, FILE *file);
// The buffered layer of a handle in a set goes away: the handle leaves the
// set's ready list and its socket waits for what the user asked, so that it
// stays in the set as a plain handle.
void NiBufISelLeave(NITAB *pHdl, NI_XHDL *pXHdl);
// The release of a closed handle lets go of its extension, which must not
// touch the set the handle stands in (the set is its user's thread's): true
// when the extension stays for the set, false when the caller frees it.
bool NiBufISelHdlGone(NI_XHDL *pXHdl);
// In the set's thread: the buffered members whose handles were closed leave
// pSet (its ready list and chain; their extensions once released).
void NiBufISelSweep(NISEL_IMPL *pSet);
// In the set's thread, under its guard, after its wait: the changes that
// members noted during the wait go to the set.
void NiBufISelApplyChanged(NISEL_IMPL *pSet);
// Every buffered member of pSet leaves it (NiBufISelRemove). 0, or the
// first failure, which stops the walk; with force 1 a member that fails
// still forgets the set, and the walk goes on (the set is going away).
int NiBufISelRemoveAll(NISEL_IMPL *pSet, unsigned char force);
int NiBufISelUpdate(NITAB *pHdl, NI_XHDL *pXHdl, const void *pData, unsigned char force,
                    unsigned char removing);
// The update after a change of the handle's queues (0 while in no set).
inline int NiBufISelUpdate(NITAB *pHdl, NI_XHDL *pXHdl) {
  return NiBufISelUpdate(pHdl, pXHdl, nullptr, 0, 0);
}
// Passing handles between processes (nipass.cpp). The opcodes 8 (offer),
// 5 (process id) and 6 (done) of a control message on a buffered
// connection: NIEOPCODE when consumed, NIEINTERN for one in the wrong
// status or of the wrong length, or the code of a failed answer or socket
// transfer. An offer over a connection that may not carry handles (not a
// local stream socket, or a peer of another user) is answered with an
// error message. NiBufIAcceptSentHdl receives the announced sockets while
// the connection is ACCEPTING: NIEACCEPT when the new handle waits,
// NIETIMEOUT while nothing came, else the failure (also sent to the peer).
inline bool NiBufIIsPassOpcode(unsigned char opcode) {
  return opcode == 8 || opcode == 5 || opcode == 6;
}
int NiBufIProcPassMsg(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char opcode, const ZOR_RAW *pData,
                      unsigned length);
int NiBufIAcceptSentHdl(NITAB *pHdl, NI_XHDL *pXHdl, int timeout);
// An error message from the peer of a connection that passes handles: it
// ends a running passing (the receiver turned the handle down), and true
// when it is the expected refusal of a stand-in (see mStandInAnswerDue),
// which is taken without a word.
bool NiBufIPeerRefused(NITAB *pHdl, NI_XHDL *pXHdl);
// Any other message from the peer (but a keep-alive): a stand-in's
// refusal that did not come first is no longer waited for.
void NiBufIPeerMovedOn(NITAB *pHdl, NI_XHDL *pXHdl);
// The connection's extension goes: a passing it ran is over, and the
// handle it offered may write its own messages again.
void NiBufIDropPassing(NI_XHDL *pXHdl);
// Passes one socket over the connection; 0, or NIEINTERN with the passing
// ended.
int NiBufISendSocket(NITAB *pHdl, NI_XHDL *pXHdl, SI_SOCK *pSock, unsigned pid);
// 1 when the descriptor is a listening socket, 0 when not, -1 unknown.
int NiPSockIsListening(int socketNo);
// 1 when the socket has a peer, 0 when it is connected to nothing, -1
// unknown.
int NiPSockIsConnected(int socketNo);
// Buffered layer: "SNC" when a protection layer sits on the extension,
// else null (the handle record's OPTIONS).
const ZOR_UC *NiBufIGetExtText(const NI_XHDL *pXHdl);
// Bits of NITAB::mShownExt.
inline constexpr unsigned char NI_SHOWN_BUFFERED = 1;
inline constexpr unsigned char NI_SHOWN_PROTECTED = 2;
// Renews mShownExt from the handle's extension (none: 0); the extension's
// owner calls it whenever the extension comes, goes or changes what the
// record shows of it.
void NiBufIShowExt(NITAB *pHdl);
// Access lists of listen handles.
int NiIAclInit(void);
int NiIAclExit(void);
int NiIAclDelete(NITAB *pHdl);
// Router interface (inactive in this system): each operation but NiRiClose
// records NIEINTERN "reverse invoke (RI) inactive".
int NiRiClose(void);
int NiIRiSrvCloseHandle(NITAB *pHdl);
// The other entry points answer as inactive: NiIRiSrvProcEvent 0,
// NiIRiCliGetHdl null, NiIRiCliConnect 1 with *pSocketNo -1, the others
// NIEINTERN with error information.
int NiIRiSrvProcEvent(NISEL_IMPL *pSet, unsigned pos, const void *pData);
NITAB *NiIRiCliGetHdl(void);
int NiIRiSrvAccept(NITAB *pHdl, int timeout, DPTRC_HDL_VAR *ppTrc, unsigned char flag,
                   NITAB **ppNewHdl);
int NiIRiCliConnect(const NI_NODEADDR *pNodeAddr, uint16_t netPort, int timeout, NITAB *pHdl,
                    int *pSocketNo);
int NiIRiCliAccept(void);
int NiIRiSrvPeek(NITAB *pHdl, int timeout);

/* ------------------------------------------------- handle records, walks */

// The handle record (at most 512 bytes, TIME formatted per call). With a
// buffer: copied there, or NIETOO_SMALL without writing when its length is
// not below size. Without one: written to the handle's trace file at level 1.
int NiIHdlDump(NITAB *pHdl, ZOR_UC *pBuffer, unsigned size);
// NiIHdlDump without a buffer, as a walk callback (arg unused).
void NiIHdlDump3(NITAB *pHdl, const void *arg);
// Calls func with every active handle and arg under hdl_section (recursive:
// the callback may call the layer), each held meanwhile; one that another
// thread has closed is passed over. A free entry on the list ends the walk
// with the error line "NI-chain destroyed".
void NiIWalkNitab(void (*func)(NITAB *pHdl, const void *arg), const void *arg);
// Writes "hdl %d: NiITstWalk" to each active handle's trace file (level 1).
void NiITstWalk(void);
// Poll entries into the global trace when ct_level >= level: the array's
// address, then per entry its descriptor, events and the returned bits.
void DumpPFDS(const SI_POLL_FD *pEntries, unsigned count, int level);

/* --------------------------------------------------------- platform layer */

// Local interface addresses from the system: up to `max` into addrs (and
// upFlags when given, then down interfaces count too; on Windows every
// adapter's addresses count and each flag reads 1); *pCount the number
// found, which may exceed max. IPv6 addresses only when IPv6 is active,
// fe80::/64 only with withLinkLocal. 0 or NIEINTERN.
int NiPGetNodeAddrList(NI_NODEADDR *addrs, unsigned char *upFlags, unsigned max,
                       unsigned char withLinkLocal, unsigned *pCount);
#ifdef _WIN32
// Tests: the NI_USE_ADDRINFOW switch as if read (-1: read again).
void NiPUseAddrInfoWForTest(int on);
// Tests: the host look-ups answer this WinSock error without asking, so the
// older resolver's try behind them shows (0: they ask again).
void NiPFailHostLookupForTest(int wsaError);
// Tests: the address and service look-ups answer this error (0: they ask).
void NiPFailResolverForTest(int wsaError);
// The two node lists behind NiPGetNodeAddrList, which takes the first when
// the IP helper library has GetAdaptersAddresses: every family (IPv4 only
// while IPv6 is off in NI), and IPv4 from GetAdaptersInfo.
int NiPGetNodeAddrList03(NI_NODEADDR *addrs, unsigned char *upFlags, unsigned max,
                         unsigned char withLinkLocal, unsigned *pCount);
int NiPGetNodeAddrList00(NI_NODEADDR *addrs, unsigned char *upFlags, unsigned max,
                         unsigned char withLinkLocal, unsigned *pCount);
// Enters one adapter address into the list of the two above: IPv4 mapped,
// IPv6 as it is, fe80::/64 only with withLinkLocal, another family traced
// and skipped. Stored while *count is below max, with flag 1 when flags are
// given (the adapter's state plays no part); *count grows in either case.
void NiPInsertSockAddr(const struct _SOCKET_ADDRESS *address, NI_NODEADDR *addrs,
                       unsigned char *flags, unsigned max, unsigned char withLinkLocal,
                       unsigned *count);
// Tests: the adapter queries of the two lists answer this system error
// without asking (0: they ask again).
void NiPFailAdapterQueryForTest(unsigned long error);
// The system's version record (GetVersionExW): 0, or -1 with the error
// line "can not determine Windows version."
int NiPGetOSVersionInfo(void);
// The major version, fetched on first use and kept; while it could not be
// determined 0 (asked again at the next use). Minor version and build
// through the pointers when given.
unsigned NiPWindowsMajor(unsigned *pMinor = nullptr, unsigned *pBuild = nullptr);
#endif
// Numeric text of an IPv6 address (the system's form). 0, or -1 when the
// system refuses or the buffer is too small.
int NiPAddrToNumStr(const NI_NODEADDR *pNodeAddr, ZOR_UC *buffer, unsigned size);
// Removes a file; 0 or the system error number (ENOENT when missing).
int NiPRemoveFile(const ZOR_UC *path);
// Seconds and milliseconds of a monotonic clock.
long NiPNowSec(void);
long long NiPNowMs(void);
// A draw of 0..2^31-1 for the fragmentation and queue test switches, which
// take only its parity, remainders and a share of it: no quality needed.
long NiPRandom(void);
// The number of descriptors the process holds open now, counted without
// opening sockets; `limit` bounds a count that has to probe.
int NiPOpenDescriptors(int limit);
// The default pattern of local stream socket paths ("%d": the port).
const ZOR_UC *NiPDefaultUdsPath(void);
// What lstat tells of a path (the link itself, never its target).
struct NI_UDS_PATH_STAT {
  unsigned char exists;    // 1 when the path names anything
  unsigned char isSocket;  // 1 when that is a socket
  unsigned ownerUid;       // its owner
  uint64_t device;         // device, inode and change time: which file it
  uint64_t inode;          //   is (a number alone may be reused by a file
  int64_t changeNs;        //   made after this one was removed)
};
// 0, or the system error number (ENOENT when nothing is there).
int NiPUdsPathStat(const ZOR_UC *path, NI_UDS_PATH_STAT *pStat);
// The user id of the process at the other end of a local stream socket.
// 0 or the system error number.
int NiPPeerUid(int socketNo, unsigned *pUid);
// The process's effective user id.
unsigned NiPOwnUid(void);
// The system's host name, cut to size-1 characters; 0 or NIEINTERN (error
// information recorded).
int NiPMyHostName(ZOR_UC *buffer, unsigned size);
// The system's name service (nipuxres.cpp). Names cross in UTF-8 of at
// most 63 (host) or 31 (service) bytes; a longer one is refused unasked.
// Addresses of a name in the resolver's order, IPv4 only with ipv4Only 1;
// *pCount: room in, number found out (more than the room: NIETOO_SMALL with
// the room filled); canonical (optional) the first entry's canonical name.
// 0, NIEHOST_UNKNOWN, NIETOO_SMALL, NIEINTERN.
int NiPGetHostByName(const ZOR_UC *name, unsigned char ipv4Only, unsigned char numericOnly,
                     NI_NODEADDR *addrs, unsigned *pCount, ZOR_UC *canonical, unsigned canonicalLen,
                     DPTRC_HDL_VAR *ppTrc);
// The name (numeric 0: one must exist) or numeric text of an address.
// 0, NIEHOST_UNKNOWN, NIETOO_SMALL, NIEINTERN.
int NiPGetHostByAddr(const NI_NODEADDR *pAddr, unsigned char numeric, ZOR_UC *buffer, unsigned size,
                     DPTRC_HDL_VAR *ppTrc);
// Service name to port (network order); 0, NIESERV_UNKNOWN, NIEINTERN.
int NiPGetServByName(const ZOR_UC *name, uint16_t *pNetPort, DPTRC_HDL_VAR *ppTrc);
// Port (network order) to a service name the system knows (a numeric
// answer is NIESERV_UNKNOWN); 0, NIESERV_UNKNOWN, NIETOO_SMALL, NIEINTERN.
int NiPGetServByPort(uint16_t netPort, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *ppTrc);
// No list on this platform: *pCount 0, a trace line, 0.
int NiPGetMacAddrList(NI_MACADDR *list, unsigned max, unsigned *pCount);
int NiPGetPid(unsigned *pPid);
struct addrinfo;
// The resolver's answer taken apart (also reached by the fuzz target):
// addresses as NiPGetHostByName gives them; an entry of another family or
// too short an address is NIEINTERN ("invalid family").
int NiPHostListFromAddrInfo(const struct addrinfo *list, NI_NODEADDR *addrs, unsigned *pCount,
                            ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc);
// A name the system returned (UTF-8) into buffer: 0, or NIETOO_SMALL with
// the error line "<fn>: name '...' too long (%d>=%d)" in 7-bit form.
int NiPNameFromSystem(const char *utf8, const ZOR_UC *fn, ZOR_UC *buffer, unsigned size,
                      DPTRC_HDL_VAR *ppTrc);
void NiPTraceAddressInfo(const struct addrinfo *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc,
                         int level);
#ifdef _WIN32
// The same trace of an answer of the wide look-up (canonical names in
// UTF-16).
struct addrinfoW;
void NiPTraceAddressInfoW(const struct addrinfoW *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc,
                          int level);
#endif

/* ------------------------------------------------------- buffered layer */
// Message buffers, buffered handles (the extension NI_XHDL and its
// operations), their input and output sides and routes through routers.

// Status of a buffered handle (mStatus).
inline constexpr unsigned char NI_BUFSTAT_OFF_ST = 0;
inline constexpr unsigned char NI_BUFSTAT_CONN_WAIT = 1;  // a router's confirmation awaited
inline constexpr unsigned char NI_BUFSTAT_OK = 2;
inline constexpr unsigned char NI_BUFSTAT_ERR = 3;        // an error is stored
inline constexpr unsigned char NI_BUFSTAT_ACCEPTING = 4;  // a passed handle arrives
inline constexpr unsigned char NI_BUFSTAT_SENDING = 5;    // a handle is being passed

// The extension of a buffered handle, owned by its table entry; used by the
// one thread that uses the handle.
struct NI_XHDL {
  unsigned char mStatus;         // NI_BUFSTAT_*
  unsigned char mTalkMode;       // NI_MESG_IO, NI_RAW_IO, NI_ROUT_IO
  unsigned char mHandshake;      // nesting of control exchanges; framed while not 0
  NI_ALLOC_FUNC mpAllocFunc;     // buffers of received and copied data
  void *mpExtData;               // a protection layer's data (none in this system)
  const void *mpExtOps;          // its operations (never installed)
  uint32_t mMaxMsgLen;           // longest message received
  unsigned char mQueueProgress;  // queued bytes went out since the last reset
  NIBUFFER *mpOutQueue;          // newest element of the output list
  NIBUFFER *mpNextUser;          // oldest element of the user queue
  NIBUFFER *mpNextReady;         // oldest element of the ready segment, written next
  uint32_t mUserQueueLen;
  uint32_t mMaxQueueLen;
  uint32_t mWarnQueueLen;
  NIBUFFER *mpInFragment;  // received message being filled
  NIBUFFER *mpInPacket;    // whole message for the user, the marker, or the saved error
  NIBUFFER *mpInBacklog;   // whole messages that found the slot full, oldest first
  unsigned char mSendHdlPossible;
  // The handle being passed. The passing outlives the call that started
  // it, which holds the handle no longer: each later step holds it again
  // by number and opening, and finds it gone once it was closed.
  unsigned char mSending;  // 1 while a passing runs
  NI_HDL mSendHdlNo;
  uint32_t mSendHdlOpening;
  // 1 once the sockets went to the receiver: only then is a confirmation
  // news, and a second request for them is out of step.
  unsigned char mSocketsSent;
  // 1 once the sockets of the passing the last NiBufSendHandle started
  // went, whatever ended it since: that call's answer then says the
  // handle left, never that it waits.
  unsigned char mPassWent;
  // 1: a stand-in went in place of a socket that could no longer go (the
  // receiver waited for one), and its refusal is still to come. The
  // failure was reported when it happened, so the refusal is no news for
  // the reader; it is the peer's next message but keep-alives (a receiver
  // answers the socket before anything else), and any other message ends
  // the wait, so that no later error of the peer is taken for it.
  unsigned char mStandInAnswerDue;
  ZOR_RAW *mpPassHdlData;  // description of a handle being received
  // A received handle not yet taken (mAccepted 1): the extension's until
  // the user takes it, known by number and opening (another thread may
  // close it by its number meanwhile, and a stranger take the slot).
  unsigned char mAccepted;
  NI_HDL mAcceptedHdlNo;
  uint32_t mAcceptedHdlOpening;
  NISEL_IMPL *mpSelSet;      // select set of the handle, or null
  unsigned char mSelMode;    // NI event bits asked for by the select-set user
  unsigned char mSockMode;   // socket bits registered for the socket
  unsigned char mSelStat;    // NI event bits reported ready
  unsigned char mWriteSeen;  // a write event seen since the last write
  // Neighbours among the buffered members of mpSelSet, and the handle
  // (number and opening) that joined it: the set reaches every extension
  // that points at it through these, whatever its positions hold, also one
  // whose handle another thread has closed; only the set's thread changes
  // them.
  NI_XHDL *mpSelPrev;
  NI_XHDL *mpSelNext;
  NI_HDL mSelHdl;
  uint32_t mSelOpening;
  // Which of the handle and its set has let go of the extension
  // (atomic_ref): the extension of a handle released while it stands in a
  // set stays for the set's thread, which takes it out of the set, and the
  // last of the two frees it.
  unsigned char mSelGone;
  // A change of mSockMode or mSelStat made while the set waited, not yet
  // applied to the set, and the values the set last applied (under the
  // set's guard).
  unsigned char mSelChanged;
  unsigned char mSelOldSock;
  unsigned char mSelOldStat;
};

// The marker of a packet slot: a keep-alive answer arrived (or a passed
// handle waits). Never allocated, released or handed to a user.
extern NIBUFFER NIPING_BUFFER;
// The process-wide total of buffer space in use (under "NI heap section").
uint32_t NiBufIHeapSize(void);

int NiBufIAlloc(NIBUFFER **ppBuffer, unsigned length, const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc);
// The default allocation function of buffered handles.
int NiBufIAllocDefault(NIBUFFER **ppBuffer, unsigned length, const ZOR_UC *name);

// Set-up and access (NiBufIHdlInit is declared with the services above).
int NiBufIGetBufHdl(NITAB *pHdl, NI_XHDL **ppXHdl);
void **NiBufIGetExt(NI_XHDL *pXHdl);
void NiBufISetStatus(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char status);
int NiBufISetError(NITAB *pHdl, NI_XHDL *pXHdl, int rc);
int NiBufICheckError(NITAB *pHdl, NI_XHDL *pXHdl);
int NiBufICallAlloc(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, unsigned length,
                    const ZOR_UC *name);
int NiBufICopyTo(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, const ZOR_RAW *pData,
                 unsigned length);
int NiBufISetHS(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char on);
int NiBufIFinishHandshake(NITAB *pHdl, NI_XHDL *pXHdl, int timeout);
// The six operations of bufHdlOps.
int NiBufIClose(NITAB *pHdl, NI_XHDL *pXHdl);
int NiBufIRead(NITAB *pHdl, NI_XHDL *pXHdl, ZOR_RAW *pBuffer, unsigned size, int timeout,
               unsigned *pRead);
int NiBufIWrite(NITAB *pHdl, NI_XHDL *pXHdl, const void *pData, unsigned length, int timeout,
                unsigned *pWritten);
int NiBufIGetHdlParam(NITAB *pHdl, NI_XHDL *pXHdl, NI_PARAM_DATA *pParam, unsigned char *pHandled);
int NiBufISetHdlParam(NITAB *pHdl, NI_XHDL *pXHdl, const NI_PARAM_DATA *pParam,
                      unsigned char *pHandled);
int NiBufICheck(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, unsigned *pLen, unsigned char mode);
// A public NiBuf function's way in: the handle test, the extension and
// its stored error. Null with *pRc set on failure.
NiIHdlRef NiBufIEnter(NI_HDL hdl, const ZOR_UC *fn, NI_XHDL **ppXHdl, int *pRc);
// The same on a handle the caller holds already: 0, or the failure.
int NiBufIEnterHeld(NITAB *pHdl, const ZOR_UC *fn, NI_XHDL **ppXHdl);
// One call at a time inside a buffered handle's extension (its queues,
// packet slot, stored error and passing state): a buffered handle has no
// lock of its own, and two threads in one would hand out or free one
// buffer twice. A call that comes while another is inside waits its turn
// within its time-out (-1 without limit, 0 not at all); a close of the
// handle ends the wait. Not held, the call answers Refused().
class NiBufITurn {
 public:
  NiBufITurn(NITAB *pHdl, int timeout);
  ~NiBufITurn();
  NiBufITurn(const NiBufITurn &) = delete;
  NiBufITurn &operator=(const NiBufITurn &) = delete;
  bool Held() const { return held_; }
  // NIETIMEOUT "%s: hdl %d is in use by another thread" with its error
  // information.
  int Refused(const ZOR_UC *fn) const;

 private:
  NITAB *pHdl_;
  bool held_ = false;
};

// Input side: read until a message is whole (0), control messages
// consumed (0 or the peer's code), NIEPING, NIETIMEOUT, or an error.
int NiBufIIn(NITAB *pHdl, NI_XHDL *pXHdl, int timeout);
int NiBufITryToRead(NITAB *pHdl, NI_XHDL *pXHdl, int timeout);
// Whether the layer holds received bytes the user has not taken: a whole
// message in the slot or behind it, a message begun (part of its header or
// payload in), or raw bytes collected. A framed read that waits for a
// header it has none of yet holds nothing, nor does the saved error of
// status ERR.
bool NiBufIHoldsInput(const NITAB *pHdl, const NI_XHDL *pXHdl);
// The hooks of foreign opcodes (nothing registers them).
typedef void (*NI_EXT_EXIT_FUNC)(void);
typedef int (*NI_EXT_OPCODE_FUNC)(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char opcode, int zero,
                                  const ZOR_RAW *pData, unsigned length);
int NiBufISetExtFunc(NI_EXT_EXIT_FUNC exitFunc, NI_EXT_OPCODE_FUNC procFunc, DPTRC_HDL_VAR *ppTrc);
int NiBufISetExtFunc2(NI_EXT_EXIT_FUNC exitFunc, NI_EXT_OPCODE_FUNC procFunc, DPTRC_HDL_VAR *ppTrc,
                      unsigned char traceRefusal);
NI_EXT_OPCODE_FUNC NiBufIExtOpcodeFunc(void);

// Output side.
int NiBufIWriteUserMsg(NITAB *pHdl, NI_XHDL *pXHdl, const ZOR_RAW *pData, unsigned length,
                       int timeout);
int NiBufIPrivWrite(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, const ZOR_RAW *pData,
                    unsigned length, int timeout);
int NiBufISendReadyQueue(NITAB *pHdl, NI_XHDL *pXHdl, int timeout);
int NiBufIEmptyOutQueue(NITAB *pHdl, NI_XHDL *pXHdl, int timeout);
int NiBufIAddToUserQueue(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, const ZOR_RAW *pData,
                         unsigned length);
void NiBufIRemoveFromUserQueue(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char toReady);
void NiBufIDumpOutQueue(NITAB *pHdl, NI_XHDL *pXHdl, int level);
unsigned NiBufIGetOutQueueLen(const NI_XHDL *pXHdl);
// Releases the whole output list (the extension's removal).
void NiBufIFreeOutQueue(NITAB *pHdl, NI_XHDL *pXHdl);
// Frees an extension whose buffers are gone.
void NiBufIFreeExt(NI_XHDL *pXHdl);

// The route record ("NI_ROUTE"): a 24-byte header, then per hop host,
// service and password, each 7-bit text with its zero byte.
inline constexpr unsigned NI_ROUTE_HDR_LEN = 24;
inline constexpr unsigned NI_ROUTE_AREA_MAX = 10000;
inline constexpr unsigned NI_ROUTE_PASSWD_LEN = 113;
struct ni_iroute {
  ZOR_RAW bytes[NI_ROUTE_HDR_LEN + NI_ROUTE_AREA_MAX];
};
int NiBufIHostToRoute(const ZOR_UC *pHostName, const ZOR_UC *pServName, unsigned char talkMode,
                      DPTRC_HDL_VAR *ppTrc, ni_iroute *pRoute);
int NiBufIAddRouteEntry(const ZOR_UC *pHost, const ZOR_UC *pServ, const ZOR_UC *pPasswd,
                        DPTRC_HDL_VAR *ppTrc, ni_iroute *pRoute);
int NiBufIRouteGetNext(const ni_iroute *pRoute, unsigned *pOffset, int protocol,
                       DPTRC_HDL_VAR *ppTrc, ZOR_UC *pHost, ZOR_UC *pServ, ZOR_UC *pPasswd,
                       NI_NODEADDR *pNodeAddr, uint16_t *pNetPort, int *pIndex);
int NiBufIRouteToTable(int *pCount, const ni_iroute *pRoute, NI_ROUTE_TABLE *pTable, int tableSize,
                       DPTRC_HDL_VAR *ppTrc);
// Record fields.
inline unsigned NiIRouteAreaLen(const ni_iroute *r) {
  const ZOR_RAW *p = r->bytes + 16;
  return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | p[3];
}
inline unsigned NiIRouteOffset(const ni_iroute *r) {
  const ZOR_RAW *p = r->bytes + 20;
  return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | p[3];
}
