// The host and service caches: one class family in front of the platform
// resolver. NIHSIMPL is the root every cache shares (clock, trace limit,
// index size, the listing operations), NISIMPL the service caches, NIHIMPL
// the host caches. The implementations: NISIMPL_LINEAR (service names and
// ports), NIHIMPL_LINEAR (host names with one IPv4 address) and
// NIHIMPL_LINEAR6 (IPv4 and IPv6 addresses, the oldest row replaced when
// full, an address preference policy from NI_ADDR_POLICY).
//
// Look-up modes (`mode` of every look-up): NI_HS_MODE_BUF consults the
// cache and, on a miss or an expired row, the system, and stores the
// result; NI_HS_MODE_BUFONLY consults the cache only (each implementation
// says where it asks the system all the same); NI_HS_MODE_NOBUF asks the
// system and leaves the cache untouched; NI_HS_MODE_CACHED (host names by
// address only) never asks the system.
//
// Every operation returns 0 or an NIE code and never throws. Each cache
// guards its rows with its own mutex, held while it scans and while it
// stores, never across a resolver call. Lifetimes, trace limit, index size
// and time function are atomics: any thread may read them.
//
// Internal to krn/ni.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "krn/ni/niint.h"
#include "zorclock.h"

struct servent;  // the system's service entry

inline constexpr unsigned NI_HS_MODE_BUF = 0;
inline constexpr unsigned NI_HS_MODE_BUFONLY = 1;
inline constexpr unsigned NI_HS_MODE_NOBUF = 2;
// The rows only, in every implementation and also when the cache is
// switched off: a miss is a miss, the system is never asked. For the texts
// of failures, which must not wait for a resolver.
inline constexpr unsigned NI_HS_MODE_CACHED = 3;

// Room of the rows' texts (characters, NUL included).
inline constexpr unsigned NI_HS_HOST_LEN = 64;
inline constexpr unsigned NI_HS_SERV_LEN = 32;
// The most rows a cache is given: a larger size fails as an allocation
// would, without asking the heap for it.
inline constexpr unsigned NI_HS_MAX_ROWS = 1u << 20;
template <typename Row>
Row *NiIHSAllocRows(unsigned n) {
  return n > NI_HS_MAX_ROWS ? nullptr : new (std::nothrow) Row[n];
}
// Addresses asked of the resolver for one name by the caches.
inline constexpr unsigned NI_HS_MAX_ADDRS = 48;

// The time function of NI parameter NIP_DNS_TIME_FUNC: no arguments, a
// 32-bit count of microseconds (it may wrap).
typedef uint32_t (*NI_HS_TIME_FUNC)(void);

/* ------------------------------------------------------- resolver seam */

// The calls the caches make of the platform resolver; the default table
// holds the NiP functions. A test installs a table of its own to count or
// script answers.
struct NI_RESOLVER {
  int (*getHostByName)(const ZOR_UC *name, unsigned char ipv4Only, unsigned char numericOnly,
                       NI_NODEADDR *addrs, unsigned *pCount, ZOR_UC *canonical,
                       unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc);
  int (*getHostByAddr)(const NI_NODEADDR *pAddr, unsigned char numeric, ZOR_UC *buffer,
                       unsigned size, DPTRC_HDL_VAR *ppTrc);
  int (*getServByName)(const ZOR_UC *name, uint16_t *pNetPort, DPTRC_HDL_VAR *ppTrc);
  int (*getServByPort)(uint16_t netPort, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *ppTrc);
};
// The table in use. Never null.
const NI_RESOLVER *NiIResolver(void);
// Installs `pResolver` (null: the platform's); returns the previous table.
// The table must outlive its use.
const NI_RESOLVER *NiISetResolver(const NI_RESOLVER *pResolver);

/* ------------------------------------------------------------- the root */

class NIHSIMPL {
 public:
  static constexpr ZOR_UC SEPERATOR_CHAR = '\t';
  static constexpr ZOR_UC END_OF_LINE_CHAR = '\n';
  static constexpr const ZOR_UC *UNKNOWN_STR = cU("-");
  static constexpr const ZOR_UC *EMPTY_STR = cU("~");
  static constexpr unsigned MIN_EXPIRE_TIME = 0;
  static constexpr unsigned MAX_EXPIRE_TIME = 86400;

  NIHSIMPL();
  virtual ~NIHSIMPL();
  NIHSIMPL(const NIHSIMPL &) = delete;
  NIHSIMPL &operator=(const NIHSIMPL &) = delete;

  // Drops every row and builds a table of n rows (0: no table). 0 or the
  // code of init.
  virtual int setIndexSize(unsigned n) = 0;
  virtual int setTimeFunc(void *fn);
  // Drops every row; lifetimes, size and policy stay. 0.
  virtual int flush() = 0;
  // Listing: lock, then dumpBufLine until *done is 1, then unlock.
  virtual int lockLineDump() = 0;
  virtual int unlockLineDump() = 0;
  // One row in format 1 (tab-separated) or 2 (aligned) into buf (size
  // characters, NUL included). 0, NIETOO_SMALL (row kept for the next
  // call) or NIEINVAL (format).
  virtual int dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) = 0;

  void *getTimeFunc() const { return mTimeFunc.load(std::memory_order_acquire); }
  time_t getLastFlushTime() const { return mLastFlush.load(std::memory_order_relaxed); }
  void setTraceLimit(unsigned ms) { mTraceLimit.store(ms, std::memory_order_relaxed); }
  unsigned getTraceLimit() const { return mTraceLimit.load(std::memory_order_relaxed); }
  unsigned getIndexSize() const { return mIndexSize.load(std::memory_order_relaxed); }

  // Milliseconds of the time function (its microseconds / 1000), else of
  // the steady clock's seconds modulo 65536. It times the resolver calls only: a
  // caller's function need not run with time (the statistics clock counts
  // processor time), so rows never age on it.
  unsigned iClock();
  // b - a across the 65536-second wrap of iClock.
  static unsigned iClockDiff(unsigned a, unsigned b) { return b >= a ? b - a : b - a + 65536000u; }

 protected:
  // The second the rows are stamped and aged with, whatever time function
  // is set: the steady clock, so that a wall clock set back neither keeps a
  // row beyond its lifetime nor, set forward, ends every row at once.
  static time_t NowSec() { return static_cast<time_t>(ZorSteadySec()); }
  // The stamp of a row written at the time of day `wall` (a caller's time).
  static time_t StampOfWall(time_t wall) { return NowSec() - (ZorWallSec() - wall); }
  // The flush time is shown (the listing's last line): a time of day.
  void NoteFlush() { mLastFlush.store(ZorWallSec(), std::memory_order_relaxed); }
  // Runs a resolver call; with a trace limit, a call slower than it gets
  // one line at level 1. quoted: the key is a name ('%s').
  template <typename Call>
  int Timed(const ZOR_UC *op, const ZOR_UC *key, bool quoted, DPTRC_HDL_VAR *ppTrc, Call call);

  std::atomic<unsigned> mIndexSize{0};

 private:
  std::atomic<void *> mTimeFunc{nullptr};
  std::atomic<time_t> mLastFlush;
  std::atomic<unsigned> mTraceLimit{0};
};

template <typename Call>
int NIHSIMPL::Timed(const ZOR_UC *op, const ZOR_UC *key, bool quoted, DPTRC_HDL_VAR *ppTrc,
                    Call call) {
  const unsigned limit = getTraceLimit();
  if (limit == 0) return call();
  const unsigned start = iClock();
  const int rc = call();
  const unsigned took = iClockDiff(start, iClock());
  if (took > limit) {
    if (quoted)
      NI_TRC(ppTrc, 1, cU("%s: to get '%s' %s in %dms (tl=%dms%s%s)\n"), op, key,
             rc == 0 ? cU("succeeded") : cU("failed"), static_cast<int>(took),
             static_cast<int>(limit), cU("; MT"), cU(""));
    else
      NI_TRC(ppTrc, 1, cU("%s: to get %s %s in %dms (tl=%dms%s%s)\n"), op, key,
             rc == 0 ? cU("succeeded") : cU("failed"), static_cast<int>(took),
             static_cast<int>(limit), cU("; MT"), cU(""));
  }
  return rc;
}

/* -------------------------------------------------------- service caches */

class NISIMPL : public NIHSIMPL {
 public:
  virtual int init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                   unsigned ttlUnknownPort) = 0;
  // Name to port (network order): 0 or NIESERV_UNKNOWN.
  virtual int getServNo(const ZOR_UC *name, uint16_t *pNetPort, unsigned mode,
                        DPTRC_HDL_VAR *ppTrc) = 0;
  // Port (network order) to name: 0, NIESERV_UNKNOWN or NIETOO_SMALL.
  virtual int getServName(uint16_t netPort, ZOR_UC *buf, unsigned len, unsigned mode,
                          DPTRC_HDL_VAR *ppTrc) = 0;
  // Writes a system service entry to the library trace when its level is
  // at least `level`; a diagnostic for implementations, unused here.
  virtual void traceServ(const struct servent *entry, int level);

 protected:
  std::atomic<unsigned> mTtlValid{0};
  std::atomic<unsigned> mTtlUnknownName{0};
  std::atomic<unsigned> mTtlUnknownPort{0};
};

/* ----------------------------------------------------------- host caches */

class NIHIMPL : public NIHSIMPL {
 public:
  // Row states (bits): a row may carry both valid bits.
  static constexpr unsigned char STAT_SLOT_FREE = 0;
  static constexpr unsigned char STAT_UNKNOWN_ADDR = 1;
  static constexpr unsigned char STAT_UNKNOWN_NAME = 2;
  static constexpr unsigned char STAT_VALID_ADDR = 4;
  static constexpr unsigned char STAT_VALID_NAME = 8;
  // Names of the states 0..8 (3, 5, 6, 7 empty).
  static const ZOR_UC *const ENTRY_TYPE_STR[9];

  virtual int init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                   unsigned ttlUnknownAddr) = 0;
  // Name to address: 0 or NIEHOST_UNKNOWN.
  virtual int getNodeAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, unsigned mode, int protocol,
                          DPTRC_HDL_VAR *ppTrc) = 0;
  // Address to name: 0, NIEHOST_UNKNOWN, NIETOO_SMALL, NIEINVAL.
  virtual int getHostName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len, unsigned char fqdn,
                          unsigned mode, DPTRC_HDL_VAR *ppTrc) = 0;
  // Forgets a name so that the next look-up resolves it again.
  virtual int setHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) = 0;
  // Writes a row by hand (tests and tools): 0 or NIEINVAL.
  virtual int setHostEntry(const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                           unsigned timestamp) = 0;

  // Lifetimes by bit: 1 valid entries, 2 unknown names, 4 unknown
  // addresses. NIEINVAL for other bits, a null ttl or (set) above 86400.
  int getHostBufTimeout(unsigned *pTtl, unsigned flags);
  int setHostBufTimeout(unsigned ttl, unsigned flags);

 protected:
  // The checks of setHostEntry's arguments (name length, address text,
  // entry type), each failing with a warning line: 0 or NIEINVAL.
  static int CheckEntry(const ZOR_UC *op, const ZOR_UC *name, const ZOR_UC *addrText,
                        unsigned entryType, NI_NODEADDR *pAddr);
  // The lifetime of a row state (valid bits, 1 unknown address, 2 unknown name).
  unsigned TtlOf(unsigned char state) const;
  // 1 when a row written at `written` is past the lifetime of its state.
  bool Expired(unsigned char state, time_t written, time_t now) const {
    return written + static_cast<time_t>(TtlOf(state)) < now;
  }

  std::atomic<unsigned> mTtlValid{0};
  std::atomic<unsigned> mTtlUnknownName{0};
  std::atomic<unsigned> mTtlUnknownAddr{0};
};

/* ------------------------------------------------------ implementations */

class NISIMPL_LINEAR final : public NISIMPL {
 public:
  struct SERVBUF {
    unsigned char state = 0;  // 0 free, 1 unknown port, 2 unknown name, 4 valid
    ZOR_UC name[NI_HS_SERV_LEN] = {};
    uint16_t port = 0;  // network order
    time_t expiry = 0;
  };
  ~NISIMPL_LINEAR() override;
  int init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
           unsigned ttlUnknownPort) override;
  int getServNo(const ZOR_UC *name, uint16_t *pNetPort, unsigned mode,
                DPTRC_HDL_VAR *ppTrc) override;
  int getServName(uint16_t netPort, ZOR_UC *buf, unsigned len, unsigned mode,
                  DPTRC_HDL_VAR *ppTrc) override;
  int setIndexSize(unsigned n) override;
  int flush() override;
  int lockLineDump() override;
  int unlockLineDump() override;
  int dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) override;

 private:
  int InitLocked(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                 unsigned ttlUnknownPort);
  void CleanupLocked();
  // Writes a result into the remembered row or a new one (overflow rule).
  void StoreLocked(int remembered, const SERVBUF &row, DPTRC_HDL_VAR *ppTrc, const ZOR_UC *op);

  std::mutex mMutex;  // "NI serv section"
  SERVBUF *mRows = nullptr;
  unsigned mInsert = 0;
  unsigned mCursor = 0;
};

class NIHIMPL_LINEAR final : public NIHIMPL {
 public:
  struct HOSTBUF {
    unsigned char state = 0;
    ZOR_UC name[NI_HS_HOST_LEN] = {};
    uint32_t addr = 0;  // IPv4, network order
    time_t time = 0;    // when written
  };
  ~NIHIMPL_LINEAR() override;
  int init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
           unsigned ttlUnknownAddr) override;
  int getNodeAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, unsigned mode, int protocol,
                  DPTRC_HDL_VAR *ppTrc) override;
  int getHostName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len, unsigned char fqdn,
                  unsigned mode, DPTRC_HDL_VAR *ppTrc) override;
  int setHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) override;
  int setHostEntry(const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                   unsigned timestamp) override;
  int setIndexSize(unsigned n) override;
  int flush() override;
  int lockLineDump() override;
  int unlockLineDump() override;
  int dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) override;

 private:
  int InitLocked(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                 unsigned ttlUnknownAddr);
  void CleanupLocked();
  void StoreLocked(int remembered, const HOSTBUF &row, DPTRC_HDL_VAR *ppTrc, const ZOR_UC *op);
  bool Off() const { return getIndexSize() == 0 || mTtlValid.load() == 0; }

  std::mutex mMutex;  // "NI host section"
  HOSTBUF *mRows = nullptr;
  unsigned mInsert = 0;
  unsigned mCursor = 0;
};

class NIHIMPL_LINEAR6 final : public NIHIMPL {
 public:
  static constexpr int MAX_POLICY_RULES = 20;
  static constexpr unsigned MAX_RULE_LEN = 55;
  static constexpr unsigned MAX_POLICY_LEN = 1024;
  // Internal answer of the cache look-ups: the key is not cached.
  static constexpr int NOT_CACHED = -1001;

  struct HOSTBUF {
    unsigned char state = 0;
    ZOR_UC name[NI_HS_HOST_LEN] = {};
    NI_NODEADDR addr = NI_ADDR_ANY_I6_INIT;
    time_t time = 0;
  };
  struct PREFPOL {
    int prefixLen = -1;
    NI_NODEADDR addr = NI_ADDR_ANY_I6_INIT;
    NI_NODEADDR mask = NI_ADDR_ANY_I6_INIT;
    int precedence = 0;
  };
  ~NIHIMPL_LINEAR6() override;
  int init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
           unsigned ttlUnknownAddr) override;
  int getNodeAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, unsigned mode, int protocol,
                  DPTRC_HDL_VAR *ppTrc) override;
  int getHostName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len, unsigned char fqdn,
                  unsigned mode, DPTRC_HDL_VAR *ppTrc) override;
  int setHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) override;
  int setHostEntry(const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                   unsigned timestamp) override;
  int setIndexSize(unsigned n) override;
  int flush() override;
  int lockLineDump() override;
  int unlockLineDump() override;
  int dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) override;

  // The policy: rules from NI_ADDR_POLICY into a table (the caller holds
  // the mutex or owns the object alone). 0 or NIEINVAL.
  int initPolicy();
  // The rules of one policy text (the value of NI_ADDR_POLICY).
  int initPolicyText(const ZOR_UC *value);
  int addPolicyRule(const ZOR_UC *rule);
  // The rules in use, in table order (tests and listings).
  int RuleCount();
  PREFPOL Rule(int i);
  // Chooses among a resolver's list by the policy and protocol; 0 or
  // NIEHOST_UNKNOWN with *pAddr left ::.
  int ChooseAddress(const ZOR_UC *name, const NI_NODEADDR *list, unsigned count, int protocol,
                    NI_NODEADDR *pAddr, DPTRC_HDL_VAR *ppTrc);

 private:
  int InitLocked(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                 unsigned ttlUnknownAddr);
  void DeallocateLocked();
  void CleanupLocked();
  int cacheLookupNameToAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, DPTRC_HDL_VAR *ppTrc);
  int cacheLookupAddrToName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len, unsigned char fqdn,
                            DPTRC_HDL_VAR *ppTrc);
  int osLookupNameToAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, int protocol,
                         DPTRC_HDL_VAR *ppTrc);
  void cacheAdd(const ZOR_UC *name, const NI_NODEADDR *pAddr, unsigned char state);
  bool Off() const { return getIndexSize() == 0 || mTtlValid.load() == 0; }

  std::mutex mMutex;  // "NI host section I6"
  PREFPOL *mPolicy = nullptr;
  HOSTBUF *mRows = nullptr;
  unsigned mHigh = 0;  // high-water mark (row index)
  unsigned mCursor = 0;
  int mRuleCount = 0;
};

/* --------------------------------------------- the two process-wide caches */

// Null until NiIHSBufInit (or NiIHSBufInit2) succeeds. A call keeps the
// cache it took for as long as it uses it: the release of the layer only
// lets go of the caches, and each goes with its last user.
std::shared_ptr<NIHIMPL> NiIHostCache(void);
std::shared_ptr<NISIMPL> NiIServCache(void);
// The caches become NI's, which deletes them at their release.
int NiIHSBufInit2(NIHIMPL *pHost, NISIMPL *pServ);

// The steps every implementation's init and listing share. A table of
// indexSize rows (none for 0) of the service cache (serv true) or a host
// cache, with the traces "<fn>: disable serv bufs" / "disable host buf" or
// "<fn>: alloc serv bufs (%d entries)" / "alloc host buf (%d entries)";
// 0 or NIEINTERN (malloc failed).
template <typename Row>
int NiIHSAllocTable(Row **pRows, unsigned indexSize, const ZOR_UC *fn, const ZOR_UC *module,
                    bool serv);
// "already initialized" of an init on a table that exists: NIECALL.
int NiIHSAlreadyInit(const ZOR_UC *fn, const ZOR_UC *module);
// Records and traces "malloc failed for %d bytes".
void NiIHSAllocFailed(const ZOR_UC *fn, const ZOR_UC *module, int bytes);
// A formatted listing line into buf (size characters): 0 with the cursor
// moved on, or NIETOO_SMALL (cursor kept).
[[nodiscard]] int NiIHSPutLine(const ZOR_UC *line, ZOR_UC *buf, unsigned size, unsigned *pCursor,
                               unsigned char *done, const ZOR_UC *op, const ZOR_UC *module);

// Copies src into buf (len characters, NUL included) when it fits: 0, else
// NIETOO_SMALL with "%s: buffer too small (%d<=%d)" and its trace line (to
// ppTrc, the library trace when null).
[[nodiscard]] int NiIHSCopyName(const ZOR_UC *op, const ZOR_UC *module, const ZOR_UC *src,
                                ZOR_UC *buf, unsigned len, DPTRC_HDL_VAR *ppTrc);
// Records error information of the caches: the code's text filled with
// `key`, the detail from fmt. Returns rc.
int NiIHSErrSet(int rc, const ZOR_UC *module, int line, const ZOR_UC *key, const ZOR_UC *fmt, ...)
    ZOR_UC_PRINTF(5, 6);

// Compaction shared by the linear tables: rows [0, *pEnd) (the end mark),
// `isFree`, `isExpired`, `makeFree` on rows; live rows move down into free
// ones, expired rows become free, the end mark drops over trailing free rows.
template <typename Row, typename IsFree, typename IsExpired, typename MakeFree>
void NiIHSCompact(Row *rows, unsigned *pEnd, IsFree isFree, IsExpired isExpired,
                  MakeFree makeFree) {
  unsigned end = *pEnd;
  for (unsigned i = 0; i < end; ++i) {
    if (!isFree(rows[i]) && isExpired(rows[i])) makeFree(rows[i]);
    if (!isFree(rows[i])) continue;
    while (end > i + 1) {
      Row &last = rows[end - 1];
      if (!isFree(last) && isExpired(last)) makeFree(last);
      if (isFree(last)) {
        --end;
        continue;
      }
      rows[i] = last;
      makeFree(last);
      --end;
      break;
    }
  }
  while (end > 0 && isFree(rows[end - 1])) --end;
  *pEnd = end;
}

template <typename Row>
int NiIHSAllocTable(Row **pRows, unsigned indexSize, const ZOR_UC *fn, const ZOR_UC *module,
                    bool serv) {
  *pRows = nullptr;
  if (indexSize == 0) {
    if (serv)
      NI_TRC(nullptr, 2, cU("%s: disable serv bufs\n"), fn);
    else
      NI_TRC(nullptr, 2, cU("%s: disable host buf\n"), fn);
    return 0;
  }
  *pRows = NiIHSAllocRows<Row>(indexSize);
  if (*pRows == nullptr) {
    const int bytes = static_cast<int>(indexSize * sizeof(Row));
    NiIHSAllocFailed(fn, module, bytes);
    return NIEINTERN;
  }
  if (serv)
    NI_TRC(nullptr, 2, cU("%s: alloc serv bufs (%d entries)\n"), fn, static_cast<int>(indexSize));
  else
    NI_TRC(nullptr, 2, cU("%s: alloc host buf (%d entries)\n"), fn, static_cast<int>(indexSize));
  return 0;
}
