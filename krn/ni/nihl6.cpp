// The IPv4/IPv6 host cache: rows with a whole node address, the oldest row
// replaced when the table is full, and the address preference policy of
// NI_ADDR_POLICY choosing among a name's addresses.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "zoruc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxhl6");

// Found and failed name look-ups both answer here; cacheLookupNameToAddr tells them apart
// afterwards. A valid-address row holds a name too but fails this test, so a reverse result does
// not answer a forward look-up. A row with both valid bits passes this test and ByAddr.
bool ByName(unsigned char s) {
  return (s & (NIHIMPL::STAT_UNKNOWN_NAME | NIHIMPL::STAT_VALID_NAME)) != 0;
}
bool ByAddr(unsigned char s) {
  return (s & (NIHIMPL::STAT_UNKNOWN_ADDR | NIHIMPL::STAT_VALID_ADDR)) != 0;
}

// Compares the whole state, not single bits: a row that setHostEntry gave both valid bits fits no
// case and is traced as "-".
const ZOR_UC *StateName(unsigned char s) {
  switch (s) {
    case NIHIMPL::STAT_VALID_NAME: return cU("valid-name");
    case NIHIMPL::STAT_VALID_ADDR: return cU("valid-address");
    case NIHIMPL::STAT_UNKNOWN_NAME: return cU("unknown-name");
    case NIHIMPL::STAT_UNKNOWN_ADDR: return cU("unknown-address");
    default: return cU("-");
  }
}

// A decimal number as atoi reads it, without its overflow: values beyond
// the int range stay beyond every limit the rules check.
long long Decimal(const ZOR_UC *s) {
  // The conversion saturates instead of wrapping, and the clamp then keeps the value small:
  // 99999999999999999999 ends as 1000000, which addPolicyRule still refuses as beyond 128 or 1000.
  // Text without a leading number gives 0.
  long long v = strtollUc(s, nullptr, 10);
  if (v > 1000000) v = 1000000;
  if (v < -1000000) v = -1000000;
  return v;
}

// A protocol value with both family bits set fits none of these tests and gives false, so
// getNodeAddr folds it into NI_PROTO_FAM_UNSPEC before it gets here.
bool TakesPart(const NI_NODEADDR *a, int protocol) {
  if (protocol == NI_PROTO_FAM_UNSPEC) return true;
  if (protocol == NI_PROTO_FAM_IPv4) return NI_IS_ADDR_IPv4(a);
  if (protocol == NI_PROTO_FAM_IPv6) return !NI_IS_ADDR_IPv4(a);
  return false;
}
}  // namespace

NIHIMPL_LINEAR6::~NIHIMPL_LINEAR6() {
  std::lock_guard<std::mutex> lock(mMutex);
  DeallocateLocked();
}

// The caller holds mMutex. The three lifetimes stay as they are, because setIndexSize reads them
// back for the new table. Null pointers and size 0 are what InitLocked expects to find, and a
// second call merely deletes null pointers.
void NIHIMPL_LINEAR6::DeallocateLocked() {
  mIndexSize.store(0);
  delete[] mRows;
  mRows = nullptr;
  delete[] mPolicy;
  mPolicy = nullptr;
  mRuleCount = 0;
  mHigh = 0;
}

// The caller holds mMutex; init and setIndexSize both lock before calling, and a std::mutex cannot
// be locked twice by the same thread.
int NIHIMPL_LINEAR6::InitLocked(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                                unsigned ttlUnknownAddr) {
  static const ZOR_UC *fn = cU("NiHL6Init");
  if (mRows != nullptr || mPolicy != nullptr) return NiIHSAlreadyInit(fn, kModule);
  mTtlValid.store(ttlValid);
  mTtlUnknownName.store(ttlUnknownName);
  mTtlUnknownAddr.store(ttlUnknownAddr);
  mHigh = 0;
  mRuleCount = 0;
  mIndexSize.store(0);
  // Size 0 means no caching. No policy table is made and initPolicy is not reached, so mRuleCount
  // stays 0 and ChooseAddress goes by the resolver's order alone.
  mPolicy = indexSize == 0 ? nullptr : new (std::nothrow) PREFPOL[MAX_POLICY_RULES];
  if (indexSize != 0 && mPolicy == nullptr) {
    NiIHSAllocFailed(fn, kModule, static_cast<int>(indexSize * sizeof(HOSTBUF)));
    return NIEINTERN;
  }
  const int rc = NiIHSAllocTable(&mRows, indexSize, fn, kModule, false);
  if (rc != 0) {
    DeallocateLocked();
    return rc;
  }
  if (indexSize == 0) return 0;
  // The size is stored once both tables exist, because the scans use it as their bound for mRows.
  // initPolicy must follow the allocation, as initPolicyText returns at once while mPolicy is
  // null. Its result is dropped: a bad NI_ADDR_POLICY does not keep the cache from starting.
  mIndexSize.store(indexSize);
  initPolicy();
  return 0;
}

int NIHIMPL_LINEAR6::init(unsigned indexSize, unsigned ttlValid, unsigned ttlUnknownName,
                          unsigned ttlUnknownAddr) {
  std::lock_guard<std::mutex> lock(mMutex);
  return InitLocked(indexSize, ttlValid, ttlUnknownName, ttlUnknownAddr);
}

// Frees first, since InitLocked refuses an object that still has tables. All cached rows are lost
// and NI_ADDR_POLICY is read again; the lifetimes carry over. If the new allocation fails, the
// cache is left with size 0.
int NIHIMPL_LINEAR6::setIndexSize(unsigned n) {
  std::lock_guard<std::mutex> lock(mMutex);
  DeallocateLocked();
  int rc = InitLocked(n, mTtlValid.load(), mTtlUnknownName.load(), mTtlUnknownAddr.load());
  if (rc != 0) NI_TRC(nullptr, 1, cU("%s: init failed (rc=%d)\n"), cU("NiHL6SetIndexSize"), rc);
  return rc;
}

// Empties the rows but keeps the table, the lifetimes and the policy rules, unlike setIndexSize,
// which builds table and rules anew.
int NIHIMPL_LINEAR6::flush() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (unsigned i = 0; i < getIndexSize(); ++i) mRows[i] = HOSTBUF{};
  mHigh = 0;
  NoteFlush();
  NI_TRC(nullptr, 2, cU("%s: cache flushed\n"), cU("NiHL6Flush"));
  return 0;
}

// Look-ups and setHostInvalid clear rows in place and leave gaps below mHigh; this closes them and
// drops expired rows in the same pass. cacheAdd relies on it to append at mHigh, and dumpBufLine
// to take the first free row as the end. The caller holds mMutex.
void NIHIMPL_LINEAR6::CleanupLocked() {
  const time_t now = NowSec();
  NiIHSCompact(
      mRows, &mHigh, [](const HOSTBUF &r) { return r.state == STAT_SLOT_FREE; },
      [this, now](const HOSTBUF &r) { return Expired(r.state, r.time, now); },
      [](HOSTBUF &r) { r = HOSTBUF{}; });
}

/* ---------------------------------------------------------------- policy */

int NIHIMPL_LINEAR6::initPolicy() {
  const ZOR_UC *value = getenvUc(cU("NI_ADDR_POLICY"));
  if (value == nullptr) return 0;
  return initPolicyText(value);
}

int NIHIMPL_LINEAR6::initPolicyText(const ZOR_UC *value) {
  static const ZOR_UC *fn = cU("NiHL6InitPolicy");
  if (mPolicy == nullptr) return 0;
  const size_t len = strlenUc(value);
  if (len >= MAX_POLICY_LEN) {
    NI_TRC_WARN(nullptr, cU("%s: NI_ADDR_POLICY '%s' to large (%d>=%d)\n"), fn, value,
                static_cast<int>(len), static_cast<int>(MAX_POLICY_LEN));
    return NIEINVAL;
  }
  // Rule texts between the ';' (empty ones skipped).
  for (const ZOR_UC *rule = value; *rule != 0;) {
    const ZOR_UC *end = strchrUc(rule, ';');
    const size_t n = end != nullptr ? static_cast<size_t>(end - rule) : strlenUc(rule);
    if (n > 0) {
      if (mRuleCount >= MAX_POLICY_RULES) {
        NI_TRC_WARN(nullptr, cU("%s: NI_ADDR_POLICY table overflow (%d>=%d)\n"), fn, mRuleCount,
                    MAX_POLICY_RULES);
        return NIEINVAL;
      }
      ZOR_UC one[MAX_POLICY_LEN];
      // n is at most len, and len is below MAX_POLICY_LEN, so the rule and its terminator fit. The
      // result of addPolicyRule is not looked at: a malformed rule is left out and the next one is
      // still read.
      strncpy_sUc(one, std::size(one), rule, n);
      addPolicyRule(one);
    }
    if (end == nullptr) break;
    rule = end + 1;
  }
  return 0;
}

int NIHIMPL_LINEAR6::addPolicyRule(const ZOR_UC *rule) {
  static const ZOR_UC *fn = cU("NiHL6addPolicyRule");
  const size_t len = strlenUc(rule);
  if (len > MAX_RULE_LEN) {
    NI_TRC_WARN(nullptr, cU("%s: policy rule '%s' too long for buffer (%d>%d)\n"), fn, rule,
                static_cast<int>(len), static_cast<int>(MAX_RULE_LEN));
    return NIEINVAL;
  }
  if (mPolicy == nullptr || mRuleCount >= MAX_POLICY_RULES) return NIEINVAL;
  ZOR_UC text[MAX_RULE_LEN + 1];
  strcpy_sUc(text, std::size(text), rule);
  const ZOR_UC *found = strchrUc(text, ',');
  if (found == nullptr || found == text || found[1] == 0) return NIEINVAL;
  // strchrUc gives a pointer to const; the offset turns it into a writable position in the local
  // copy, so the caller's text is not altered.
  ZOR_UC *comma = text + (found - text);
  *comma = 0;
  const ZOR_UC *slash = strchrUc(text, '/');
  if (slash == nullptr || slash[1] == 0) return NIEINVAL;
  PREFPOL r;
  // The text still carries its prefix here, so address and mask come from one parse. The parser's
  // error is cleared because a refused rule is reported by the return code alone.
  if (NiStrToAddrMask(text, &r.addr, &r.mask, nullptr) != 0) {
    ErrClear();
    return NIEINVAL;
  }
  const long long prefix = Decimal(slash + 1);
  const long long precedence = Decimal(comma + 1);
  // A dotted rule's prefix counts IPv4 bits, and the address parser has
  // already refused one above 32; an IPv4-mapped rule in IPv6 form
  // (::ffff:0:0/96) counts IPv6 bits like any other.
  if (prefix < 0 || prefix > 128 || precedence < 0 || precedence > 1000) return NIEINVAL;
  r.prefixLen = static_cast<int>(prefix);
  r.precedence = static_cast<int>(precedence);
  // Insertion keeps mPolicy ordered by falling prefix length, so ChooseAddress meets the more
  // specific rules first. With lengths 128, 64, 8 and a new 64, the 8 moves from index 2 to 3 and
  // the new rule lands at 2, behind its equal. The capacity check above guarantees the extra
  // place.
  int at = mRuleCount;
  while (at > 0 && mPolicy[at - 1].prefixLen < r.prefixLen) {
    mPolicy[at] = mPolicy[at - 1];
    --at;
  }
  mPolicy[at] = r;
  ++mRuleCount;
  return 0;
}

int NIHIMPL_LINEAR6::RuleCount() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRuleCount;
}

NIHIMPL_LINEAR6::PREFPOL NIHIMPL_LINEAR6::Rule(int i) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Returned by value, so the caller's copy outlives the lock and a later setIndexSize. An index
  // out of range yields a value-initialised rule.
  return (i >= 0 && i < mRuleCount) ? mPolicy[i] : PREFPOL{};
}

int NIHIMPL_LINEAR6::ChooseAddress(const ZOR_UC *name, const NI_NODEADDR *list, unsigned count,
                                   int protocol, NI_NODEADDR *pAddr, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiHL6OSLookupNameToAddr");
  *pAddr = count > 0 ? list[0] : NI_ADDR_ANY_I6_INIT;
  {
    // Locked here because setIndexSize may replace mPolicy meanwhile. osLookupNameToAddr must
    // therefore call this without holding mMutex.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRuleCount > 0) {
      NI_TRC(ppTrc, 2, cU("%s: applying 'preference policy'\n"), fn);
      int best = -1;
      for (unsigned a = 0; a < count; ++a) {
        if (!TakesPart(&list[a], protocol)) continue;
        for (int i = 0; i < mRuleCount; ++i) {
          const PREFPOL &r = mPolicy[i];
          // The precedence must beat best strictly, so on a tie the address that the resolver
          // listed earlier stays. best starts at -1 so that precedence 0, the lowest that
          // addPolicyRule admits, still counts.
          if (!NiAddrMatch(&list[a], &r.addr, &r.mask) || r.precedence <= best) continue;
          *pAddr = list[a];
          best = r.precedence;
          break;
        }
      }
      // When no rule matches, control falls through to the choice without a policy, so rules that
      // fit nothing do not make the look-up fail.
      if (best >= 0) return 0;
      NI_TRC_WARN(ppTrc, cU("%s: 'policy table' does not match\n"), fn);
    }
  }
  if (protocol == NI_PROTO_FAM_UNSPEC && count > 0) {
    *pAddr = list[0];
    return 0;
  }
  // NI_PROTO_FAM_UNSPEC comes this far with an empty list at most. For one family the first
  // address of that family wins, and a list without one ends as NIEHOST_UNKNOWN with pAddr set to
  // the any address.
  for (unsigned a = 0; a < count; ++a) {
    if (protocol != NI_PROTO_FAM_UNSPEC && TakesPart(&list[a], protocol)) {
      *pAddr = list[a];
      return 0;
    }
  }
  *pAddr = NI_ADDR_ANY_I6_INIT;
  NI_TRC(ppTrc, 2, cU("%s: hostname '%s' (for protocol '%s') not found by operating system\n"), fn,
         name, protocol == NI_PROTO_FAM_IPv4 ? cU("IPv4") : cU("IPv6"));
  return NIEHOST_UNKNOWN;
}

/* ------------------------------------------------------------- look-ups */

int NIHIMPL_LINEAR6::cacheLookupNameToAddr(const ZOR_UC *name, NI_NODEADDR *pAddr,
                                           DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiHL6CacheLookupNameToAddr");
  // A lifetime of 0 for valid entries switches off cached answers by name, the unknown-name rows
  // included, before the lock is taken.
  if (mTtlValid.load() == 0) return NOT_CACHED;
  std::lock_guard<std::mutex> lock(mMutex);
  const time_t now = NowSec();
  for (unsigned i = 0; i < mHigh && i < getIndexSize(); ++i) {
    HOSTBUF &r = mRows[i];
    if (r.state == STAT_SLOT_FREE) continue;
    if (Expired(r.state, r.time, now)) {
      r = HOSTBUF{};
      continue;
    }
    if (!ByName(r.state) || strcmpUc(r.name, name) != 0) continue;
    NI_TRC(ppTrc, 2, cU("%s: found hostname '%s' in cache (%s, %s)\n"), fn, name,
           NI_IS_ADDR_IPv4(&r.addr) ? cU("IPv4") : cU("IPv6"), StateName(r.state));
    // A remembered failure is an answer, unlike NOT_CACHED: getNodeAddr returns it without asking
    // the resolver, and pAddr is not written.
    if (r.state == STAT_UNKNOWN_NAME) return NIEHOST_UNKNOWN;
    *pAddr = r.addr;
    return 0;
  }
  NI_TRC(ppTrc, 2, cU("%s: hostname '%s' not found in cache\n"), fn, name);
  return NOT_CACHED;
}

int NIHIMPL_LINEAR6::cacheLookupAddrToName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len,
                                           unsigned char fqdn, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiHL6CacheLookupAddrToName");
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  NiAddrToStr(pAddr, text, std::size(text), 1);
  std::lock_guard<std::mutex> lock(mMutex);
  const time_t now = NowSec();
  for (unsigned i = 0; i < mHigh && i < getIndexSize(); ++i) {
    HOSTBUF &r = mRows[i];
    if (r.state == STAT_SLOT_FREE) continue;
    if (Expired(r.state, r.time, now)) {
      r = HOSTBUF{};
      continue;
    }
    if (!ByAddr(r.state) || !NI_ADDR_EQUAL(&r.addr, pAddr)) continue;
    NI_TRC(ppTrc, 2, cU("%s: found address %s in cache\n"), fn, text);
    if (r.state & STAT_UNKNOWN_ADDR) return NIEHOST_UNKNOWN;
    // The scan goes on after a short name, because a later row for the same address may hold the
    // dotted one. If none does, NOT_CACHED sends getHostName to the resolver.
    if (fqdn == 1 && strchrUc(r.name, '.') == nullptr) {
      NI_TRC(ppTrc, 2, cU("%s: FQDN requested, skip short hostname %s from cache for '%s'\n"), fn,
             r.name, text);
      continue;
    }
    strcpy_sUc(buf, len, r.name);
    return 0;
  }
  NI_TRC(ppTrc, 2, cU("%s: address %s not found in cache\n"), fn, text);
  return NOT_CACHED;
}

int NIHIMPL_LINEAR6::osLookupNameToAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, int protocol,
                                        DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiHL6OSLookupNameToAddr");
  NI_NODEADDR list[NI_HS_MAX_ADDRS];
  // Goes in as the capacity of list and comes back as the number of addresses found.
  unsigned count = NI_HS_MAX_ADDRS;
  // The canonical name is asked for as the IPv4 cache asks: the resolver
  // traces it with the list.
  ZOR_UC canonical[NI_HS_HOST_LEN];
  *pAddr = NI_ADDR_ANY_I6_INIT;
  int rc = Timed(fn, name, true, ppTrc, [&] {
    return NiIResolver()->getHostByName(name, 0, 0, list, &count, canonical, std::size(canonical),
                                        ppTrc);
  });
  // Too many addresses is no failure: the look-up goes on with those that fit. count is pulled
  // back to the capacity, since ChooseAddress uses it as the bound for reading list.
  if (rc == NIETOO_SMALL) {
    NI_TRC(ppTrc, 2, cU("%s: more than %d addresses found (%d)\n"), fn,
           static_cast<int>(NI_HS_MAX_ADDRS), static_cast<int>(count));
    count = NI_HS_MAX_ADDRS;
  } else if (rc != 0 || count == 0) {
    NI_TRC(ppTrc, 2, cU("%s: hostname '%s' not found by operating system\n"), fn, name);
    return NIEHOST_UNKNOWN;
  }
  if (count > NI_HS_MAX_ADDRS) count = NI_HS_MAX_ADDRS;
  return ChooseAddress(name, list, count, protocol, pAddr, ppTrc);
}

void NIHIMPL_LINEAR6::cacheAdd(const ZOR_UC *name, const NI_NODEADDR *pAddr, unsigned char state) {
  std::lock_guard<std::mutex> lock(mMutex);
  const unsigned size = getIndexSize();
  if (size == 0 || mRows == nullptr) return;
  // Compacting first makes mHigh the first free row. If the table is still full, the row with the
  // smallest time is overwritten: for times 50, 20, 35 that is row 1. No search for an existing
  // row is made, so two threads that miss the same name at once can each add one.
  CleanupLocked();
  unsigned at = mHigh;
  if (at >= size) {
    at = 0;
    for (unsigned i = 1; i < size; ++i)
      if (mRows[i].time < mRows[at].time) at = i;
  }
  HOSTBUF &r = mRows[at];
  r.state = state;
  r.addr = *pAddr;
  strcpy_sUc(r.name, std::size(r.name), name);
  r.time = NowSec();
  if (at + 1 > mHigh) mHigh = at + 1;
}

int NIHIMPL_LINEAR6::getNodeAddr(const ZOR_UC *name, NI_NODEADDR *pAddr, unsigned mode,
                                 int protocol, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiHL6GetNodeAddr");
  if (name[0] == 0)
    return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name, cU("hostname empty"));
  bool useCache = mode != NI_HS_MODE_NOBUF;
  const size_t len = strlenUc(name);
  // A name of exactly NI_HS_HOST_LEN characters is already too long, as its terminator would not
  // fit. Such a name goes to the resolver uncached, unless the mode allows the buffer alone.
  if (useCache && len >= NI_HS_HOST_LEN) {
    NI_TRC_WARN(ppTrc, cU("%s: hostname '%s' too long for buffer (%d>=%d)\n"), op, name,
                static_cast<int>(len), static_cast<int>(NI_HS_HOST_LEN));
    if (mode == NI_HS_MODE_BUFONLY)
      return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name,
                         cU("%s: hostname too long for buffer"), op);
    useCache = false;
  }
  // Asking for both families equals asking for no particular one. Folding it here keeps it from
  // switching the cache off in the next test.
  if (protocol == (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) protocol = NI_PROTO_FAM_UNSPEC;
  // A row holds one address per name and no note of the protocol asked for. An answer filtered by
  // family is therefore neither read from the cache nor stored, or it would later be served to
  // callers who set no filter.
  if (useCache && protocol != NI_PROTO_FAM_UNSPEC) {
    NI_TRC_WARN(ppTrc, cU("%s: protocol %s selected, setting lookup mode to NOBUF\n"), op,
                protocol == NI_PROTO_FAM_IPv4 ? cU("IPv4") : cU("IPv6"));
    useCache = false;
  }
  bool store = false;
  if (useCache && !Off()) {
    const int rc = cacheLookupNameToAddr(name, pAddr, ppTrc);
    if (rc == 0 || rc == NIEHOST_UNKNOWN) return rc;
    // Set after a real cache miss, so a look-up that went round the cache does not write to it
    // either.
    store = true;
  }
  const int rc = osLookupNameToAddr(name, pAddr, protocol, ppTrc);
  if (rc == 0) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(pAddr, text, std::size(text), 1);
    NI_TRC(ppTrc, 2, cU("%s: hostname '%s' resolved to address '%s' from operating system\n"), op,
           name, text);
  }
  // Failures are stored too, under the unknown-name lifetime. pAddr then holds the any address
  // that osLookupNameToAddr set, not a leftover of the caller.
  if (store) cacheAdd(name, pAddr, rc == 0 ? STAT_VALID_NAME : STAT_UNKNOWN_NAME);
  return rc;
}

int NIHIMPL_LINEAR6::getHostName(const NI_NODEADDR *pAddr, ZOR_UC *buf, unsigned len,
                                 unsigned char fqdn, unsigned mode, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiHL6GetHostName");
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  NiAddrToStr(pAddr, text, std::size(text), 1);
  ZOR_UC name[NI_HS_HOST_LEN];
  name[0] = 0;
  const bool useCache = mode != NI_HS_MODE_NOBUF && !Off();
  // NI_HS_MODE_CACHED must not reach the resolver: it fails here when the cache is off and again
  // below when the address is not cached.
  if (mode == NI_HS_MODE_CACHED && !useCache) return NIEHOST_UNKNOWN;
  if (useCache) {
    const int rc = cacheLookupAddrToName(pAddr, name, std::size(name), fqdn, ppTrc);
    if (rc == NIEHOST_UNKNOWN)
      return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, text,
                         cU("%s: address cached as unknown"), op);
    // The name went through a local buffer of full size, so a small caller's buffer gives
    // NIETOO_SMALL and not a shortened name.
    if (rc == 0) return NiIHSCopyName(op, kModule, name, buf, len, ppTrc);
    if (mode == NI_HS_MODE_CACHED) return NIEHOST_UNKNOWN;
  }
  const int rc = Timed(op, text, false, ppTrc, [&] {
    return NiIResolver()->getHostByAddr(pAddr, 0, name, std::size(name), ppTrc);
  });
  if (rc != 0 && rc != NIEHOST_UNKNOWN)
    NI_TRC_ERR(ppTrc, cU("%s: NiPGetHostByAddr failed (rc=%d)\n"), op, rc);
  if (rc != 0)
    NI_TRC(ppTrc, 2, cU("%s: address %s not found by operating system\n"), op, text);
  else
    NI_TRC(ppTrc, 2, cU("%s: address '%s' resolved to hostname '%s' from operating system\n"), op,
           text, name);
  // A failed look-up is remembered as an unknown address, whatever code the resolver gave, and
  // callers see NIEHOST_UNKNOWN for it as well.
  if (useCache && strlenUc(name) < NI_HS_HOST_LEN)
    cacheAdd(rc == 0 ? name : cU(""), pAddr, rc == 0 ? STAT_VALID_ADDR : STAT_UNKNOWN_ADDR);
  if (rc != 0) return NIEHOST_UNKNOWN;
  return NiIHSCopyName(op, kModule, name, buf, len, ppTrc);
}

int NIHIMPL_LINEAR6::setHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *op = cU("NiHL6SetHostInvalid");
  const size_t len = strlenUc(name);
  if (len >= NI_HS_HOST_LEN) {
    NI_TRC_WARN(ppTrc, cU("%s: hostname '%s' too long for buffer (%d>=%d)\n"), op, name,
                static_cast<int>(len), static_cast<int>(NI_HS_HOST_LEN));
    return NIEHOST_UNKNOWN;
  }
  int removed = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (unsigned i = 0; i < mHigh && i < getIndexSize(); ++i) {
      HOSTBUF &r = mRows[i];
      // The scan does not stop at the first hit, because cacheAdd can leave more than one row with
      // the same name.
      if (r.state == STAT_SLOT_FREE || strcmpUc(r.name, name) != 0) continue;
      NI_TRC(ppTrc, 2, cU("%s: remove hostname '%s' (index=%d) from cache\n"), op, name,
             static_cast<int>(i));
      r = HOSTBUF{};
      ++removed;
    }
  }
  if (removed > 0) return 0;
  return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, name, cU("%s: hostname not cached"), op);
}

int NIHIMPL_LINEAR6::setHostEntry(const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                                  unsigned timestamp) {
  static const ZOR_UC *op = cU("NiHL6SetHostEntry");
  NI_NODEADDR addr = NI_ADDR_ANY_I6_INIT;
  if (CheckEntry(op, name, addrText, entryType, &addr) != 0) return NIEINVAL;
  std::lock_guard<std::mutex> lock(mMutex);
  const unsigned size = getIndexSize();
  if (size == 0) return 0;
  unsigned i = 0;
  // Stops at the first row that is free, has the name or has the address, whichever comes first. A
  // null name, a null addrText or an entryType of 0 leaves that part of the row as it was.
  for (; i < size; ++i) {
    HOSTBUF &r = mRows[i];
    if (r.state == STAT_SLOT_FREE) break;
    if (name != nullptr && strcmpUc(r.name, name) == 0) {
      NI_TRC(nullptr, 2, cU("%s: updating hostname '%s' in cache\n"), op, name);
      break;
    }
    if (addrText != nullptr && NI_ADDR_EQUAL(&r.addr, &addr)) {
      NI_TRC(nullptr, 2, cU("%s: updating address '%s' in cache\n"), op, addrText);
      break;
    }
  }
  // A full table without a matching row stays unchanged and the call still returns 0; cacheAdd
  // would replace the oldest row instead.
  if (i == size) return 0;
  HOSTBUF &r = mRows[i];
  // Must come before the state is written below, while the row can still be recognised as free.
  if (r.state == STAT_SLOT_FREE && i + 1 > mHigh) mHigh = i + 1;
  // The caller's stamp is a time of day (0 long past): the row ages on the
  // steady clock from the moment it stands for.
  r.time = StampOfWall(static_cast<time_t>(timestamp));
  NI_TRC(nullptr, 3, cU("%s: set timestamp to '%d' (time=%d)\n"), op, static_cast<int>(timestamp),
         static_cast<int>(timestamp));
  if (addrText != nullptr) {
    r.addr = addr;
    NI_TRC(nullptr, 3, cU("%s: set address to '%s'\n"), op, addrText);
  }
  if (name != nullptr) {
    strcpy_sUc(r.name, std::size(r.name), name);
    NI_TRC(nullptr, 3, cU("%s: set hostname to '%s'\n"), op, name);
  }
  if (entryType != 0) {
    r.state = static_cast<unsigned char>(entryType);
    // Type 12 lies beyond the nine texts of ENTRY_TYPE_STR, so the index falls back to 0 for the
    // trace.
    NI_TRC(nullptr, 3, cU("%s: set EntryType to '%d = %s'\n"), op, static_cast<int>(entryType),
           ENTRY_TYPE_STR[entryType < 9 ? entryType : 0]);
  }
  return 0;
}

/* --------------------------------------------------------------- listing */

int NIHIMPL_LINEAR6::lockLineDump() {
  // The lock stays held until unlockLineDump, which the same thread must call. dumpBufLine relies
  // on it and does not lock; another method that locks mMutex must not be called by this thread in
  // between.
  mMutex.lock();
  mCursor = 0;
  return 0;
}

int NIHIMPL_LINEAR6::unlockLineDump() {
  mMutex.unlock();
  return 0;
}

int NIHIMPL_LINEAR6::dumpBufLine(ZOR_UC *buf, unsigned size, unsigned char *done, unsigned format) {
  static const ZOR_UC *op = cU("NiHL6DumpBufLine");
  if (size > 0) buf[0] = 0;
  const unsigned rows = getIndexSize();
  if (rows == 0) {
    *done = 1;
    return 0;
  }
  // Compacts once at the start of a listing, so the used rows are contiguous and the first free
  // one marks the end.
  if (mCursor == 0) CleanupLocked();
  if (mCursor >= rows || mRows[mCursor].state == STAT_SLOT_FREE) {
    *done = 1;
    return 0;
  }
  if (format != 1 && format != 2) return NIEINVAL;
  const HOSTBUF &r = mRows[mCursor];
  const bool valid = (r.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) != 0;
  const ZOR_UC kind = (r.state & STAT_VALID_ADDR) ? 'R' : (r.state & STAT_VALID_NAME) ? 'A' : ' ';
  ZOR_UC addr[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&r.addr, addr, std::size(addr), 1);
  const bool unknownName = r.state == STAT_UNKNOWN_NAME;
  const bool v4 = NI_IS_ADDR_IPv4(&r.addr);
  // An IPv4 row fills the first address column and an IPv6 row the second, with EMPTY_STR in the
  // other. An unknown name has no address to show and puts UNKNOWN_STR in both.
  const ZOR_UC *col4 = unknownName ? UNKNOWN_STR : v4 ? addr : EMPTY_STR;
  const ZOR_UC *col6 = unknownName ? UNKNOWN_STR : v4 ? EMPTY_STR : addr;
  const ZOR_UC *name = r.state == STAT_UNKNOWN_ADDR ? UNKNOWN_STR : r.name;
  ZOR_UC line[224];
  // Format 1 joins six fields with the separator for programs to split. Format 2 pads to columns
  // for reading; 39 is the length of a full IPv6 text, eight groups of four digits and seven
  // colons.
  if (format == 1)
    snprintf_sUc(line, std::size(line), cU("%d%c%s%c%c%c%s%c%s%c%s%c"), static_cast<int>(mCursor),
                 SEPERATOR_CHAR, valid ? cU("VALID") : cU("UNKNOWN"), SEPERATOR_CHAR, kind,
                 SEPERATOR_CHAR, col4, SEPERATOR_CHAR, col6, SEPERATOR_CHAR, name,
                 END_OF_LINE_CHAR);
  else
    snprintf_sUc(line, std::size(line), cU("%-4d%-7.7s %c %-39.39s %s%c"),
                 static_cast<int>(mCursor), valid ? cU("VALID") : cU("UNKNOWN"), kind,
                 unknownName ? UNKNOWN_STR : addr, name, END_OF_LINE_CHAR);
  // The cursor moves on when the line was copied, so after NIETOO_SMALL the same row can be asked
  // for again with a larger buffer.
  return NiIHSPutLine(line, buf, size, &mCursor, done, op, kModule);
}
