// The IPv4 host cache: host names with one IPv4 address each in a linearly
// searched table. A full table is emptied at once; an expired row is
// rewritten in place.
#include <cstring>
#include <iterator>
#include <new>

#include "zoruc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxhl");

// Either name bit makes a row an answer to a name look-up, a remembered failure as well as a
// remembered address. Rows that only record an unknown address are passed over.
bool ByName(unsigned char s) {
  return (s & (NIHIMPL::STAT_UNKNOWN_NAME | NIHIMPL::STAT_VALID_NAME)) != 0;
}
// Rows stored by getNodeAddr under an alias lack the address bits, so they answer look-ups by name
// but not by address.
bool ByAddr(unsigned char s) {
  return (s & (NIHIMPL::STAT_UNKNOWN_ADDR | NIHIMPL::STAT_VALID_ADDR)) != 0;
}
uint32_t V4Of(const NI_NODEADDR *a) { return NiTransNodeToIPv4(*a); }
}  // namespace

NIHIMPL_LINEAR::~NIHIMPL_LINEAR() {
  std::lock_guard<std::mutex> lock(mMutex);
  mIndexSize.store(0);
  delete[] mRows;
  mRows = nullptr;
}

// The caller holds mMutex. An existing table is refused, not replaced, which is why setIndexSize
// frees the old one first. The size stays 0 until the allocation has succeeded, so after a failure
// no loop bounded by it touches mRows.
int NIHIMPL_LINEAR::InitLocked(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                               unsigned ttlUnknownAddr) {
  static const ZOR_UC *fn = cU("NiHLInit");
  if (mRows != nullptr) return NiIHSAlreadyInit(fn, kModule);
  mTtlValid.store(ttlValid);
  mTtlUnknownName.store(ttlUnknownName);
  mTtlUnknownAddr.store(ttlUnknownAddr);
  // mInsert is both the number of rows in use and the index of the next free one: used rows lie
  // without gaps below it, and the look-ups stop there.
  mInsert = 0;
  mIndexSize.store(0);
  const int rc = NiIHSAllocTable(&mRows, indexSize, fn, kModule, false);
  if (rc == 0) mIndexSize.store(indexSize);
  return rc;
}

int NIHIMPL_LINEAR::init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                         unsigned ttlUnknownAddr) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The work sits in InitLocked because setIndexSize needs it while already holding mMutex, and a
  // std::mutex must not be locked twice by one thread.
  return InitLocked(indexSize, ttlValid, ttlUnknownName, ttlUnknownAddr);
}

// Resizing drops all cached rows and keeps the three lifetimes. Freeing and allocating happen
// under one lock, so no other locked method sees the state between them. If the allocation fails
// the size remains 0.
int NIHIMPL_LINEAR::setIndexSize(unsigned n) {
  std::lock_guard<std::mutex> lock(mMutex);
  mIndexSize.store(0);
  delete[] mRows;
  mRows = nullptr;
  int rc = InitLocked(n, mTtlValid.load(), mTtlUnknownName.load(), mTtlUnknownAddr.load());
  if (rc != 0) NI_TRC(nullptr, 1, cU("%s: init failed (rc=%d)\n"), cU("NiHLSetIndexSize"), rc);
  return rc;
}

int NIHIMPL_LINEAR::flush() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (unsigned i = 0; i < getIndexSize(); ++i) mRows[i] = HOSTBUF{};
  mInsert = 0;
  NoteFlush();
  NI_TRC(nullptr, 2, cU("%s: cache flushed\n"), cU("NiHLFlush"));
  return 0;
}

// The caller holds mMutex. NiIHSCompact is told what a free row is, what an expired one is and how
// to clear one; a single time value serves the whole pass, so all rows are judged against the same
// moment.
void NIHIMPL_LINEAR::CleanupLocked() {
  const time_t now = NowSec();
  NiIHSCompact(
      mRows, &mInsert, [](const HOSTBUF &r) { return r.state == STAT_SLOT_FREE; },
      [this, now](const HOSTBUF &r) { return Expired(r.state, r.time, now); },
      [](HOSTBUF &r) { r = HOSTBUF{}; });
}

// The caller holds mMutex. remembered is the index of the expired row the look-up found, or -1 for
// none. Such a row is rewritten in place and mInsert stays; otherwise the row is appended at
// mInsert.
void NIHIMPL_LINEAR::StoreLocked(int remembered, const HOSTBUF &row, DPTRC_HDL_VAR *ppTrc,
                                 const ZOR_UC *op) {
  const unsigned size = getIndexSize();
  // The look-up ran without the lock, so the cache may have been switched off since; the answer is
  // then simply not kept.
  if (Off()) return;
  if (remembered >= 0) {
    // Another thread may have emptied or shrunk the table meanwhile.
    if (static_cast<unsigned>(remembered) < size) mRows[remembered] = row;
    return;
  }
  if (mInsert >= size) return;
  mRows[mInsert] = row;
  // With 4 rows, the fourth append raises mInsert from 3 to 4, and all four rows, the new one
  // included, are cleared. The look-up that stored it is not affected, since it answers from its
  // own variables.
  if (++mInsert >= size) {
    for (unsigned i = 0; i < size; ++i) mRows[i] = HOSTBUF{};
    mInsert = 0;
    NI_TRC(ppTrc, 2, cU("%s: hostbuf overflow\n"), op);
  }
}

// Works in three steps: search the table under the lock, ask the resolver without it, store the
// answer under the lock again. A slow system query therefore does not hold up other users of the
// cache, but the table may change in between, which StoreLocked allows for.
int NIHIMPL_LINEAR::getNodeAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, unsigned mode,
                                int /*protocol*/, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiHLGetNodeAddr");
  if (name[0] == 0)
    return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name, cU("hostname empty"));
  const size_t len = strlenUc(name);
  // Governs both the search and the later storing. It is cleared for names that do not fit a row
  // and for a switched-off cache.
  bool store = mode != NI_HS_MODE_NOBUF;
  int remembered = -1;
  if (mode != NI_HS_MODE_NOBUF && len >= NI_HS_HOST_LEN) {
    NI_TRC_WARN(ppTrc, cU("%s: hostname '%s' too long for buffer (%d>=%d)\n"), op, name,
                static_cast<int>(len), static_cast<int>(NI_HS_HOST_LEN));
    if (mode == NI_HS_MODE_BUFONLY)
      return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name,
                         cU("%s: hostname too long for buffer"), op);
    store = false;
  }
  // A switched-off cache asks the system in every mode, cache-only included.
  if (store && !Off()) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      const time_t now = NowSec();
      for (unsigned i = 0; i < mInsert && i < getIndexSize(); ++i) {
        const HOSTBUF &r = mRows[i];
        if (!ByName(r.state) || strcmpUc(r.name, name) != 0) continue;
        NI_TRC(ppTrc, 2, cU("%s: found hostname '%s' in cache\n"), op, name);
        const bool expired = Expired(r.state, r.time, now);
        // A remembered failure that is still fresh ends the look-up without asking the system. An
        // expired one leads to a new query and leaves *pAddr untouched.
        if (r.state == STAT_UNKNOWN_NAME) {
          if (!expired)
            return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name,
                               cU("%s: hostname cached as unknown"), op);
        } else {
          // Also an expired row's address is the answer so far: the caller
          // keeps it when the look-up then fails.
          *pAddr = NiTransIPv4ToNode(r.addr);
          if (!expired) return 0;
        }
        NI_TRC(ppTrc, 2, cU("%s: retrying to get address for '%s'\n"), op, name);
        // Keeping the index lets the new answer replace this row; appending it would leave two
        // rows for one name.
        remembered = static_cast<int>(i);
        break;
      }
    }
    // An expired row does not count as cached here: the call fails, though *pAddr may already hold
    // that row's address.
    if (mode == NI_HS_MODE_BUFONLY)
      return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name, cU("%s: hostname not cached"),
                         op);
  } else if (Off()) {
    store = false;
  }
  NI_NODEADDR list[NI_HS_MAX_ADDRS];
  unsigned count = NI_HS_MAX_ADDRS;
  ZOR_UC canonical[NI_HS_HOST_LEN];
  canonical[0] = 0;
  int rc = Timed(op, name, true, ppTrc, [&] {
    return NiIResolver()->getHostByName(name, 1, 0, list, &count, canonical, std::size(canonical),
                                        ppTrc);
  });
  bool ok = false;
  // NIETOO_SMALL means more addresses than the list holds, which is still a success, since only
  // the first one is used.
  if ((rc == 0 && count > 0) || rc == NIETOO_SMALL) {
    if (rc == NIETOO_SMALL)
      NI_TRC(ppTrc, 2, cU("%s: more than %d interfaces found (%d)\n"), op,
             static_cast<int>(NI_HS_MAX_ADDRS), static_cast<int>(count));
    *pAddr = list[0];
    ok = true;
    NI_TRC(ppTrc, 2, cU("%s: got hostname '%s' from operating system\n"), op, name);
  } else {
    if (rc != NIEHOST_UNKNOWN)
      NI_TRC_ERR(ppTrc, cU("%s: NiPGetHostByName failed (rc=%d)\n"), op, rc);
    NI_TRC(ppTrc, 2, cU("%s: hostname '%s' not found by operating system\n"), op, name);
  }
  // Failures are stored too, so that the same unknown name does not go to the system again until
  // its row expires.
  if (store) {
    std::lock_guard<std::mutex> lock(mMutex);
    HOSTBUF row;
    strcpy_sUc(row.name, std::size(row.name), name);
    row.time = NowSec();
    if (ok) {
      row.state = STAT_VALID_NAME;
      row.addr = V4Of(pAddr);
      // The row may answer address look-ups only if the name asked for is the canonical one.
      // Asking for "db" whose canonical name is "db1.corp" gives a name-only row; asking for
      // "db1.corp" sets both bits.
      if (strcmpUc(name, canonical) == 0) row.state |= STAT_VALID_ADDR;
    } else {
      row.state = STAT_UNKNOWN_NAME;
    }
    StoreLocked(remembered, row, ppTrc, op);
  }
  return ok ? 0 : NIEHOST_UNKNOWN;
}

// The reverse look-up, in the same three steps as getNodeAddr. The address must be IPv4, because
// rows are compared by their 32-bit address.
int NIHIMPL_LINEAR::getHostName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len,
                                unsigned char fqdn, unsigned mode, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiHLGetHostName");
  if (!NI_IS_ADDR_IPv4(pAddr)) {
    NI_TRC_WARN(ppTrc, cU("%s: implementation doesn't support IPv6\n"), op);
    return NIEINVAL;
  }
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  NiAddrToStr(pAddr, text, std::size(text), 1);
  const uint32_t key = V4Of(pAddr);
  const bool useCache = mode != NI_HS_MODE_NOBUF && !Off();
  // This is where the two cache-only modes differ: with the cache switched off, NI_HS_MODE_CACHED
  // gives up, while NI_HS_MODE_BUFONLY goes on to the system.
  if (mode == NI_HS_MODE_CACHED && !useCache) return NIEHOST_UNKNOWN;
  int remembered = -1;
  if (useCache) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      const time_t now = NowSec();
      for (unsigned i = 0; i < mInsert && i < getIndexSize(); ++i) {
        const HOSTBUF &r = mRows[i];
        if (!ByAddr(r.state) || r.addr != key) continue;
        NI_TRC(ppTrc, 2, cU("%s: found address %s in cache\n"), op, text);
        if (r.state & STAT_UNKNOWN_ADDR) {
          if (!Expired(r.state, r.time, now)) return NIEHOST_UNKNOWN;
        } else if (fqdn == 1 && strchrUc(r.name, '.') == nullptr) {
          NI_TRC(ppTrc, 2, cU("%s: FQDN requested, skip short hostname %s from cache for '%s'\n"),
                 op, r.name, text);
          // The search goes on because a later row may hold the same address with a dotted name:
          // "db1" is passed over, "db1.corp" is taken. The short row is not remembered, so a new
          // answer does not overwrite it.
          continue;
        } else if (!Expired(r.state, r.time, now)) {
          // The name is copied while the lock is held, as r refers to a table row that another
          // thread could rewrite afterwards.
          return NiIHSCopyName(op, kModule, r.name, buf, len, ppTrc);
        }
        NI_TRC(ppTrc, 2, cU("%s: retrying to get hostname for '%s'\n"), op, text);
        remembered = static_cast<int>(i);
        break;
      }
    }
    if (mode == NI_HS_MODE_BUFONLY || mode == NI_HS_MODE_CACHED) return NIEHOST_UNKNOWN;
  }
  ZOR_UC name[NI_HS_HOST_LEN];
  name[0] = 0;
  const int rc = Timed(op, text, false, ppTrc, [&] {
    return NiIResolver()->getHostByAddr(pAddr, 0, name, std::size(name), ppTrc);
  });
  if (rc != 0 && rc != NIEHOST_UNKNOWN)
    NI_TRC_ERR(ppTrc, cU("%s: NiPGetHostByAddr failed (rc=%d)\n"), op, rc);
  if (rc != 0)
    NI_TRC(ppTrc, 2, cU("%s: address %s not found by operating system\n"), op, text);
  else
    NI_TRC(ppTrc, 2, cU("%s: got address %s from operating system\n"), op, text);
  if (useCache && strlenUc(name) < NI_HS_HOST_LEN) {
    std::lock_guard<std::mutex> lock(mMutex);
    HOSTBUF row;
    row.addr = key;
    row.time = NowSec();
    if (rc != 0) {
      row.state = STAT_UNKNOWN_ADDR;
    } else {
      // The resolver's name is valid in both directions, so a later getNodeAddr for it can be
      // answered from this row.
      row.state = STAT_VALID_ADDR | STAT_VALID_NAME;
      strcpy_sUc(row.name, std::size(row.name), name);
    }
    StoreLocked(remembered, row, ppTrc, op);
  }
  if (rc != 0) return NIEHOST_UNKNOWN;
  return NiIHSCopyName(op, kModule, name, buf, len, ppTrc);
}

// Removes the first row with this name. A name too long for a row cannot be in the table and is
// refused without a search.
int NIHIMPL_LINEAR::setHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiHLsetHostInvalid");
  const size_t len = strlenUc(name);
  if (len >= NI_HS_HOST_LEN) {
    NI_TRC_WARN(ppTrc, cU("%s: hostname '%s' too long for buffer (%d>=%d)\n"), op, name,
                static_cast<int>(len), static_cast<int>(NI_HS_HOST_LEN));
    return NIEHOST_UNKNOWN;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  const unsigned size = getIndexSize();
  for (unsigned i = 0; i < mInsert && i < size; ++i) {
    if (mRows[i].state == STAT_SLOT_FREE || strcmpUc(mRows[i].name, name) != 0) continue;
    NI_TRC(ppTrc, 2, cU("%s: found (resetting) hostname '%s' in cache\n"), op, name);
    const unsigned last = mInsert - 1;
    // The last used row fills the gap, so that used rows stay contiguous. With mInsert 5 and a
    // match at 1, row 4 is copied to 1, row 4 is cleared and mInsert becomes 4.
    if (i != last) mRows[i] = mRows[last];
    mRows[last] = HOSTBUF{};
    --mInsert;
    return 0;
  }
  return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name, cU("%s: hostname not cached"), op);
}

// Writes into the first row that is free or matches the name or the address. Parts not given, a
// null name or address text or an entry type of 0, keep what the row holds.
int NIHIMPL_LINEAR::setHostEntry(const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                                 unsigned timestamp) {
  static const ZOR_UC *op = cU("NiHLsetHostEntry");
  NI_NODEADDR addr = NI_ADDR_ANY_I4_INIT;
  if (CheckEntry(op, name, addrText, entryType, &addr) != 0) return NIEINVAL;
  if (addrText != nullptr && !NI_IS_ADDR_IPv4(&addr)) {
    NI_TRC_WARN(nullptr, cU("%s: implementation doesn't support IPv6\n"), op);
    return NIEINVAL;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  const unsigned size = getIndexSize();
  if (size == 0) return 0;
  unsigned i = 0;
  for (; i < size; ++i) {
    HOSTBUF &r = mRows[i];
    // Used rows have no gaps, so nothing after the first free row could match.
    if (r.state == STAT_SLOT_FREE) break;
    if (name != nullptr && strcmpUc(r.name, name) == 0) {
      NI_TRC(nullptr, 2, cU("%s: found (replacing) hostname '%s' in cache\n"), op, name);
      break;
    }
    if (addrText != nullptr && r.addr == V4Of(&addr)) {
      NI_TRC(nullptr, 2, cU("%s: found (replacing) address '%s' in cache\n"), op, addrText);
      break;
    }
  }
  // A full table without a match is left as it is, and the call still returns 0.
  if (i == size) return 0;
  HOSTBUF &r = mRows[i];
  // mInsert has to cover a newly taken row, or the look-ups would stop before it: taking free row
  // 3 with mInsert 3 makes it 4. The test must come before the state is overwritten below.
  if (r.state == STAT_SLOT_FREE && i >= mInsert) mInsert = i + 1;
  // The caller's stamp is a time of day; the row ages on the steady clock
  // from the moment it stands for. The trace shows that time of day.
  const time_t wall = timestamp != 0 ? static_cast<time_t>(timestamp) : ZorWallSec();
  r.time = timestamp != 0 ? StampOfWall(wall) : NowSec();
  NI_TRC(nullptr, 3, cU("%s: set timestamp to '%d' (time=%d)\n"), op, static_cast<int>(timestamp),
         static_cast<int>(wall));
  if (addrText != nullptr) {
    r.addr = V4Of(&addr);
    NI_TRC(nullptr, 3, cU("%s: set address to '%s'\n"), op, addrText);
  }
  if (name != nullptr) {
    strcpy_sUc(r.name, std::size(r.name), name);
    NI_TRC(nullptr, 3, cU("%s: set hostname to '%s'\n"), op, name);
  }
  if (entryType != 0) {
    // The given type replaces the whole state; bits the row had before are not kept.
    r.state = static_cast<unsigned char>(entryType);
    NI_TRC(nullptr, 3, cU("%s: set EntryType to '%d = %s'\n"), op, static_cast<int>(entryType),
           entryType < 9 ? ENTRY_TYPE_STR[entryType] : cU(""));
  }
  return 0;
}

// Starts a dump and keeps mMutex locked past the return. The same thread must call unlockLineDump
// at the end, and until then must not call a method that takes the lock itself.
int NIHIMPL_LINEAR::lockLineDump() {
  mMutex.lock();
  mCursor = 0;
  return 0;
}

// Due after each lockLineDump, also when dumpBufLine has failed, since other users of the cache
// wait until then.
int NIHIMPL_LINEAR::unlockLineDump() {
  mMutex.unlock();
  return 0;
}

// Gives one row per call, going on from mCursor. It takes no lock itself and relies on
// lockLineDump for that. When no row is left, *done is set and the buffer holds an empty text.
int NIHIMPL_LINEAR::dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) {
  static const ZOR_UC *op = cU("NiHLDumpBufLine");
  if (size > 0) buf[0] = 0;
  const unsigned rows = getIndexSize();
  if (rows == 0) {
    *done = 1;
    return 0;
  }
  // Compacting is done only at the start: later it could move rows across the cursor, and lines
  // would be missing or appear twice.
  if (mCursor == 0) CleanupLocked();
  while (mCursor < rows && mRows[mCursor].state == STAT_SLOT_FREE) ++mCursor;
  if (mCursor >= rows) {
    *done = 1;
    return 0;
  }
  // The format is checked only once a row is there to print, so an empty table reports done even
  // for a bad format. The cursor stays on the row.
  if (format != 1 && format != 2) return NIEINVAL;
  const HOSTBUF &r = mRows[mCursor];
  const bool valid = (r.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) != 0;
  const ZOR_UC kind = (r.state & STAT_VALID_NAME) ? 'A' : ' ';
  ZOR_UC addr[NI_NODEADDR_STR_LEN];
  // A row for an unknown name has no address to show, and one for an unknown address has no name;
  // UNKNOWN_STR takes the place of the missing part.
  if (r.state == STAT_UNKNOWN_NAME) {
    strcpy_sUc(addr, std::size(addr), UNKNOWN_STR);
  } else {
    NI_NODEADDR a = NiTransIPv4ToNode(r.addr);
    NiAddrToStr(&a, addr, std::size(addr), 1);
  }
  const ZOR_UC *name = r.state == STAT_UNKNOWN_ADDR ? UNKNOWN_STR : r.name;
  ZOR_UC line[192];
  // Format 1 separates the fields by SEPERATOR_CHAR, format 2 aligns them in columns. The 15
  // characters for the address fit the longest dotted IPv4 form, 255.255.255.255.
  if (format == 1)
    snprintf_sUc(line, std::size(line), cU("%d%c%s%c%c%c%s%c%s%c%s%c"), static_cast<int>(mCursor),
                 SEPERATOR_CHAR, valid ? cU("VALID") : cU("UNKNOWN"), SEPERATOR_CHAR, kind,
                 SEPERATOR_CHAR, addr, SEPERATOR_CHAR, EMPTY_STR, SEPERATOR_CHAR, name,
                 END_OF_LINE_CHAR);
  else
    snprintf_sUc(line, std::size(line), cU("%-4d%-7.7s %c %-15.15s %s%c"),
                 static_cast<int>(mCursor), valid ? cU("VALID") : cU("UNKNOWN"), kind, addr, name,
                 END_OF_LINE_CHAR);
  // mCursor is passed by address because this method itself only steps over free rows; moving past
  // the printed one is left to NiIHSPutLine.
  return NiIHSPutLine(line, buf, size, &mCursor, done, op, kModule);
}
