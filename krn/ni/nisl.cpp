// The service cache: a linearly searched table of service names and ports
// in front of the resolver's service look-ups. A full table is emptied at
// once; an expired row is rewritten in place.
#include <cstring>
#include <iterator>
#include <new>

#include "zoruc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxsl");
constexpr unsigned char kFree = 0;
// A row remembering that no name was found for a port. Its name is not filled in, so searches by
// name must skip it.
constexpr unsigned char kUnknownPort = 1;
// The counterpart for a name without a port: its port is not filled in, so searches by port must
// skip it.
constexpr unsigned char kUnknownName = 2;
constexpr unsigned char kValid = 4;
}  // namespace

// The size drops to 0 before the rows are freed, the same order as in setIndexSize, so the size
// never promises rows that are gone.
NISIMPL_LINEAR::~NISIMPL_LINEAR() {
  std::lock_guard<std::mutex> lock(mMutex);
  mIndexSize.store(0);
  delete[] mRows;
  mRows = nullptr;
}

// The caller must hold mMutex. An existing table is refused rather than replaced, which is why
// setIndexSize frees the old one first.
int NISIMPL_LINEAR::InitLocked(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                               unsigned ttlUnknownPort) {
  static const ZOR_UC *fn = cU("NiSrvLInit");
  if (mRows != nullptr) return NiIHSAlreadyInit(fn, kModule);
  mTtlValid.store(ttlValid);
  mTtlUnknownName.store(ttlUnknownName);
  mTtlUnknownPort.store(ttlUnknownPort);
  mInsert = 0;
  mIndexSize.store(0);
  const int rc = NiIHSAllocTable(&mRows, indexSize, fn, kModule, true);
  // The size is published only once the rows exist. After a failed allocation it stays 0, and
  // StoreLocked then keeps nothing while look-ups still reach the resolver.
  if (rc == 0) mIndexSize.store(indexSize);
  return rc;
}

int NISIMPL_LINEAR::init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                         unsigned ttlUnknownPort) {
  std::lock_guard<std::mutex> lock(mMutex);
  return InitLocked(indexSize, ttlValid, ttlUnknownName, ttlUnknownPort);
}

// Drops all cached rows and builds a new table with the lifetimes already in force. If that fails
// the old rows are not restored and the table has size 0.
int NISIMPL_LINEAR::setIndexSize(unsigned n) {
  std::lock_guard<std::mutex> lock(mMutex);
  mIndexSize.store(0);
  delete[] mRows;
  mRows = nullptr;
  int rc = InitLocked(n, mTtlValid.load(), mTtlUnknownName.load(), mTtlUnknownPort.load());
  if (rc != 0) NI_TRC(nullptr, 1, cU("%s: init failed (rc=%d)\n"), cU("NiSrvLSetIndexSize"), rc);
  return rc;
}

// Empties the rows but keeps the table and its lifetimes. mInsert must go back to 0 with them,
// since look-ups search only the rows below it.
int NISIMPL_LINEAR::flush() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (unsigned i = 0; i < getIndexSize(); ++i) mRows[i] = SERVBUF{};
  mInsert = 0;
  NoteFlush();
  NI_TRC(nullptr, 2, cU("%s: service cache flushed\n"), cU("NiSrvLFlush"));
  return 0;
}

// Hands NiIHSCompact the tests for free and expired rows and the way to reset one. The caller must
// hold mMutex. A row whose expiry equals the current second still counts as valid, as in the
// look-ups.
void NISIMPL_LINEAR::CleanupLocked() {
  const time_t now = NowSec();
  NiIHSCompact(
      mRows, &mInsert, [](const SERVBUF &r) { return r.state == kFree; },
      [now](const SERVBUF &r) { return r.expiry < now; }, [](SERVBUF &r) { r = SERVBUF{}; });
}

// Writes a fresh answer over the expired row the look-up found, or appends it when remembered is
// -1. The caller must hold mMutex.
void NISIMPL_LINEAR::StoreLocked(int remembered, const SERVBUF &row, DPTRC_HDL_VAR *ppTrc,
                                 const ZOR_UC *op) {
  const unsigned size = getIndexSize();
  if (size == 0) return;
  // The mutex was free while the resolver worked, so the table may have been resized since the
  // index was taken; an index beyond the new size is treated as an append.
  if (remembered >= 0 && static_cast<unsigned>(remembered) < size) {
    mRows[remembered] = row;
    return;
  }
  if (mInsert >= size) mInsert = 0;
  mRows[mInsert] = row;
  // The append that reaches the end clears the table, so at most size - 1 appended rows stay: with
  // size 3 the third one empties all three. With size 1 no appended row stays.
  if (++mInsert >= size) {
    // Full: everything goes, the row just written too; the next look-ups
    // fill the table anew.
    for (unsigned i = 0; i < size; ++i) mRows[i] = SERVBUF{};
    mInsert = 0;
    NI_TRC(ppTrc, 2, cU("%s: servbuf overflow\n"), op);
  }
}

// Searches the cache, asks the resolver on a miss and stores the answer, good or bad.
// NI_HS_MODE_NOBUF skips the cache for both reading and storing, and NI_HS_MODE_BUFONLY never
// reaches the resolver. On failure *pNetPort is left as it was.
int NISIMPL_LINEAR::getServNo(const ZOR_UC *name, uint16_t *pNetPort, unsigned mode,
                              DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiSrvLGetServNo");
  const size_t len = strlenUc(name);
  // Not the same as the mode: a name too long for a row is still looked up by the resolver, but
  // its answer must not be stored.
  bool store = mode != NI_HS_MODE_NOBUF;
  int remembered = -1;
  if (mode != NI_HS_MODE_NOBUF) {
    // A name of exactly NI_HS_SERV_LEN characters is already too long because the terminator needs
    // a place.
    if (len >= NI_HS_SERV_LEN) {
      NI_TRC_WARN(ppTrc, cU("%s: service name '%s' too long for buffer (%d>=%d)\n"), op, name,
                  static_cast<int>(len), static_cast<int>(NI_HS_SERV_LEN));
      if (mode == NI_HS_MODE_BUFONLY)
        return NiIHSErrSet(NIESERV_UNKNOWN, kModule, __LINE__, name,
                           cU("%s: service name too long for buffer"), op);
      store = false;
    } else {
      // The lock ends with this block, so a slow resolver does not hold up other threads. Two
      // threads missing the same name may therefore both ask and both append it; a search then
      // takes the first row.
      std::lock_guard<std::mutex> lock(mMutex);
      const time_t now = NowSec();
      for (unsigned i = 0; i < mInsert && i < getIndexSize(); ++i) {
        const SERVBUF &r = mRows[i];
        if (r.state == kFree || r.state == kUnknownPort || strcmpUc(r.name, name) != 0) continue;
        NI_TRC(ppTrc, 2, cU("%s: found service name '%s' in cache\n"), op, name);
        // The index is kept so that the new answer replaces this row instead of adding a second
        // one. In NI_HS_MODE_BUFONLY the expired row ends as "not cached" below.
        if (r.expiry < now) {
          NI_TRC(ppTrc, 2, cU("%s: retrying to get port number for '%s'\n"), op, name);
          remembered = static_cast<int>(i);
          break;
        }
        // A remembered failure answers without asking the resolver until its own lifetime is over.
        if (r.state == kUnknownName)
          return NiIHSErrSet(NIESERV_UNKNOWN, kModule, __LINE__, name,
                             cU("%s: service name cached as unknown"), op);
        *pNetPort = r.port;
        return 0;
      }
    }
    if (mode == NI_HS_MODE_BUFONLY)
      return NiIHSErrSet(NIESERV_UNKNOWN, kModule, __LINE__, name,
                         cU("%s: service name not cached"), op);
  }
  uint16_t port = 0;
  const int rc = Timed(op, name, true, ppTrc,
                       [&] { return NiIResolver()->getServByName(name, &port, ppTrc); });
  if (rc != 0)
    NI_TRC(ppTrc, 2, cU("%s: service name '%s' not found by operating system\n"), op, name);
  else
    NI_TRC(ppTrc, 2, cU("%s: got service name '%s' from operating system\n"), op, name);
  if (store) {
    std::lock_guard<std::mutex> lock(mMutex);
    SERVBUF row;
    strcpy_sUc(row.name, std::size(row.name), name);
    // Read again after the resolver's answer, so the time it took does not shorten the lifetime.
    // With a lifetime of 0 the row still answers within the same second.
    const time_t now = NowSec();
    if (rc != 0) {
      row.state = kUnknownName;
      row.expiry = now + mTtlUnknownName.load();
    } else {
      row.state = kValid;
      row.port = port;
      row.expiry = now + mTtlValid.load();
    }
    StoreLocked(remembered, row, ppTrc, op);
  }
  // Whatever code the resolver gave, the caller sees NIESERV_UNKNOWN, the same as for a cached
  // failure.
  if (rc != 0) return NIESERV_UNKNOWN;
  *pNetPort = port;
  return 0;
}

// The reverse of getServNo with the same modes and the same two separate locks. Ports are compared
// and stored in network byte order; portText holds the host's order and serves only messages and
// timing.
int NISIMPL_LINEAR::getServName(uint16_t netPort, ZOR_UC *buf, unsigned len, unsigned mode,
                                DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiSrvLGetServName");
  ZOR_UC portText[NI_SERVNO_STR_LEN];
  snprintf_sUc(portText, std::size(portText), cU("%d"), NiHostServno(netPort));
  int remembered = -1;
  if (mode != NI_HS_MODE_NOBUF) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      const time_t now = NowSec();
      for (unsigned i = 0; i < mInsert && i < getIndexSize(); ++i) {
        const SERVBUF &r = mRows[i];
        // Without the test for kUnknownName, the unset port of such a row could be taken for a
        // match.
        if (r.state == kFree || r.state == kUnknownName || r.port != netPort) continue;
        NI_TRC(ppTrc, 2, cU("%s: found port number %s in cache\n"), op, portText);
        if (r.expiry < now) {
          NI_TRC(ppTrc, 2, cU("%s: retrying to get service name for '%s'\n"), op, portText);
          remembered = static_cast<int>(i);
          break;
        }
        if (r.state == kUnknownPort) return NIESERV_UNKNOWN;
        // Copied while the lock is held, since r refers to the row in the table itself.
        return NiIHSCopyName(op, kModule, r.name, buf, len, ppTrc);
      }
    }
    if (mode == NI_HS_MODE_BUFONLY) return NIESERV_UNKNOWN;
  }
  ZOR_UC name[NI_HS_SERV_LEN];
  name[0] = 0;
  const int rc = Timed(op, portText, false, ppTrc, [&] {
    return NiIResolver()->getServByPort(netPort, name, std::size(name), ppTrc);
  });
  if (rc != 0)
    NI_TRC(ppTrc, 2, cU("%s: port %s not found by operating system\n"), op, portText);
  else
    NI_TRC(ppTrc, 2, cU("%s: got port %s from operating system\n"), op, portText);
  // No length test is needed as in getServNo: the name comes from a local buffer of
  // NI_HS_SERV_LEN.
  if (mode != NI_HS_MODE_NOBUF) {
    std::lock_guard<std::mutex> lock(mMutex);
    SERVBUF row;
    row.port = netPort;
    const time_t now = NowSec();
    if (rc != 0) {
      row.state = kUnknownPort;
      row.expiry = now + mTtlUnknownPort.load();
    } else {
      row.state = kValid;
      strcpy_sUc(row.name, std::size(row.name), name);
      row.expiry = now + mTtlValid.load();
    }
    StoreLocked(remembered, row, ppTrc, op);
  }
  if (rc != 0) return NIESERV_UNKNOWN;
  return NiIHSCopyName(op, kModule, name, buf, len, ppTrc);
}

// Starts a dump and keeps the mutex beyond the return. dumpBufLine does not lock, so it must be
// called between this and unlockLineDump; look-ups that use the cache wait meanwhile, and the
// dumping thread itself must not make one.
int NISIMPL_LINEAR::lockLineDump() {
  mMutex.lock();
  mCursor = 0;
  return 0;
}

// Must be called by the thread that called lockLineDump, also when a dump is broken off early.
int NISIMPL_LINEAR::unlockLineDump() {
  mMutex.unlock();
  return 0;
}

// Writes one row per call and continues at mCursor. The caller repeats the call until *done is
// set.
int NISIMPL_LINEAR::dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) {
  static const ZOR_UC *op = cU("NiSrvLDumpBufLine");
  if (size > 0) buf[0] = 0;
  const unsigned rows = getIndexSize();
  if (rows == 0) {
    *done = 1;
    return 0;
  }
  // Expired rows are removed only at the start of a dump; compacting later could move rows under
  // the cursor and make lines repeat or go missing.
  if (mCursor == 0) CleanupLocked();
  while (mCursor < rows && mRows[mCursor].state == kFree) ++mCursor;
  if (mCursor >= rows) {
    *done = 1;
    return 0;
  }
  // Checked only when there is a row to print, so an unknown format on an empty table still ends
  // with 0 and *done set.
  if (format != 1 && format != 2) return NIEINVAL;
  const SERVBUF &r = mRows[mCursor];
  // Both kinds of remembered failure show as UNKNOWN; which one it is can be seen from whether the
  // port or the name is replaced by UNKNOWN_STR.
  const ZOR_UC *status = r.state == kValid ? cU("VALID") : cU("UNKNOWN");
  ZOR_UC port[NI_SERVNO_STR_LEN];
  if (r.state == kUnknownName)
    strcpy_sUc(port, std::size(port), NIHSIMPL::UNKNOWN_STR);
  else
    snprintf_sUc(port, std::size(port), cU("%d"), NiHostServno(r.port));
  const ZOR_UC *name = r.state == kUnknownPort ? NIHSIMPL::UNKNOWN_STR : r.name;
  ZOR_UC line[128];
  // Format 1 puts a separator between the fields for a program to split. Format 2 pads the index
  // to 4, the status to 7 and the port to 11 characters so that the columns line up.
  if (format == 1)
    snprintf_sUc(line, std::size(line), cU("%d%c%s%c%s%c%s%c"), static_cast<int>(mCursor),
                 SEPERATOR_CHAR, status, SEPERATOR_CHAR, port, SEPERATOR_CHAR, name,
                 END_OF_LINE_CHAR);
  else
    snprintf_sUc(line, std::size(line), cU("%-4d%-7s %-11s %s%c"), static_cast<int>(mCursor),
                 status, port, name, END_OF_LINE_CHAR);
  // The cursor goes in by address because this method itself steps only over free rows, not past
  // the one printed.
  return NiIHSPutLine(line, buf, size, &mCursor, done, op, kModule);
}
