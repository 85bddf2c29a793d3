// Start-up, shut-down and options of the conversion cache (see rscpmi.h).
#include "krn/rscp/cache/rscpmi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/names/rscpctr.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpli.h"
#include "krn/rscp/cache/rscplrow.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/cache/rscpst.h"
#include "krn/rscp/characters/rscpu.h"
#include "krn/rscp/nocache/zorlcp.h"

// Brings the conversion cache up in one memory block, hands it to the other threads and takes it
// away again at shut-down. rscpi_init and rscpi_init_just_in_case hold the start lock around
// rscpi__init, which takes the cache semaphore and the write permission, gets a block, has it
// reorganised when its done flag is off, and then sets the state. While a block is being built it
// is reachable through rscpmw only; rscpmp publishes it afterwards. The state decides what a later
// start does: nothing, a retry in the same block, or a refusal. Block versions only go up within a
// process, so a new block can be told from an earlier one.
std::atomic<int> h_rscp_use_db_00{1}, h_rscp_use_db_01{1}, h_rscp_use_db_02{0}, h_rscp_use_db_0c{1},
    h_rscp_use_db_seg{1}, h_rscp_use_db_umg{1}, h_rscp_use_db_rest{1};
// Overwritten by "rscp/ccc/protect" during the start, then copied into protect_status when a block
// is built.
std::atomic<int> h_rscp_protect_mem{1};
// When nonzero, the build also reads RFCDES and consolidates it with TCP0I.
std::atomic<int> h_rscp_legacyRFC{1};
std::atomic<int> h_rscp_DAQloadDb_check{0};
std::atomic<int> h_rscp_locales{1};
std::atomic<int> h_expect_dbc{0};

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmi.cpp#1 $ ZOR");

// A function-local static is constructed at first use, so the lock works whatever the order of
// static initialisation. It is recursive because a thread that holds it through rscpiLockStart may
// still call rscpi_init or rscpf_finish.
std::recursive_mutex &StartLock() {
  static std::recursive_mutex m;
  return m;
}

// The last normalize_input passed to the activateNormalization hook.
std::atomic<int> lastValue{0};

// A given parameter is passed with length -1 and an absent one with 0. The result is whatever
// rscpe__error returns, and callers pass that on rather than the code they put in.
int Record(int rc, int errmask, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1 = nullptr, const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), errmask, kWhat, 0, line, text, key, p1, p1 != nullptr ? -1 : 0,
                      p2, p2 != nullptr ? -1 : 0);
}

int State() { return h_ccc_state.load(std::memory_order_acquire); }

// For trace lines: '?' without a block, 'T' when its reorganisation is done, 'f' when it is still
// due.
ZOR_UC DoneLetter(const rscpCCC_t *ccc) {
  return ccc == nullptr ? cU('?') : rscpReorgDone(ccc) != 0 ? cU('T') : cU('f');
}

// A number from a profile parameter: true with *out when it is set and fits.
bool ParamInt(const ZOR_UC *name, int *out) {
  const ZOR_UC *v = rscpHook_zorgparam(name);
  return v != nullptr && rscpParseInt(v, out);
}

// A number from a parameter or else from the environment (first given).
bool ParamOrEnv(const ZOR_UC *param, const ZOR_UC *env, int *out, bool envFirst) {
  const ZOR_UC *p = rscpHook_zorgparam(param);
  const ZOR_UC *e = getenvUc(env);
  // Only the first source that is set gets parsed. If it holds no number the result is false, even
  // when the other source holds a good one.
  const ZOR_UC *first = envFirst ? (e != nullptr ? e : p) : (p != nullptr ? p : e);
  return first != nullptr && rscpParseInt(first, out);
}

}  // namespace

// The "E10" syslog of a new block: "RSCPCCC" and the size right-aligned in
// 9 (also the size text, for the trace line).
void rscpmiSlogSize(long size, ZOR_UC sizeText[10]) {
  // Nine digits and the terminator fill the ten characters exactly: 400000 becomes three blanks
  // and six digits. The block below is 8 + 56 characters with its terminator at index 64.
  snprintf_sUc(sizeText, 10, cU("%*ld"), 9, size);
  ZOR_UC block[65];
  rscpFill(block, 8, cU("RSCPCCC"), 7);
  rscpFill(block + 8, 56, sizeText, 9);
  block[64] = 0;
  rscpHook_rslgwri2('i', cU("E10"), block);
}

// A block of another layout version: recorded ("F37"), traced, state 4;
// the recorded code.
int rscpmiWrongVersion(int errmask, int32_t version) {
  ZOR_UC want[16], have[16], text[80];
  snprintf_sUc(want, 16, cU("%9ld"), static_cast<long>(RSCP_BUFVER_INITIALIZED));
  snprintf_sUc(have, 16, cU("%9ld"), static_cast<long>(version));
  snprintf_sUc(text, 80, cU("CCC buffer version should be %9ld but is %9ld"),
               static_cast<long>(RSCP_BUFVER_INITIALIZED), static_cast<long>(version));
  const int rc = Record(RSCPEINTERN, errmask, __LINE__, text, cU("F37"), want, have);
  rscptf1(text, rscpLen(text));
  // rscpi__init has no case of its own for this state, so a later start takes the default branch
  // and goes through all the steps for a new block.
  rscpss__set_h_ccc_state(CCC_wrong_version);
  return rc;
}

// The "CQE" syslog: back in the initialised state (line number in 3).
void rscpmiSlogInitialized(const ZOR_UC *line) {
  ZOR_UC block[65];
  rscpFill(block, 53, cU("CCC in initialized state."), 25);
  rscpFill(block + 53, 8, cU("rscpmc"), 6);
  rscpFill(block + 61, 3, line, 3);
  block[64] = 0;
  rscpHook_rslgwri2(' ', cU("CQE"), block);
}

// Passes a changed normalize_input to the activateNormalization hook.
void rscpmiPassNormalization(int value) {
  // Reduced to 0 or 1 first, so a change from 1 to 2 does not count. The exchange lets only the
  // thread that really changed the value call the hook. As the stored value starts at 0, a first
  // call with 0 calls nothing.
  const int on = value != 0;
  if (lastValue.exchange(on) != on) rscpHook_activateNormalization(on);
}

void rscpiLockStart() { StartLock().lock(); }
void rscpiUnlockStart() { StartLock().unlock(); }

namespace {

int RepositoryDBCodePages(ZOR_UC (*cps)[4], int max, int *count, void *) {
  return rscpGetDBCodePages(cps, max, count);
}

// The options read from the environment at every start.
void ReadTraceOptions() {
  // Called twice by rscpi__init, before the block is obtained and again near the end. Here the
  // profile parameter wins over the environment; for the trace level it is the other way round.
  int v = 0;
  if (ParamOrEnv(cU("rscp/on_error"), cU("RSCP_ON_ERROR"), &v, false))
    rscpso_set_option(6, v, RSCP_EXPECT_ALL);
}

}  // namespace

int rscpi_init(int errmask) {
  if (State() == CCC_initialized) return 0;
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  // Asked again under the lock, because another thread may have finished the start while this one
  // waited.
  if (State() == CCC_initialized) return 0;
  // The nice flag and the recorded caller name are saved before they are replaced for an explicit
  // start. If the start fails both are put back, so a failed attempt leaves no trace of itself in
  // them.
  const int nice = h_ccc_init_nice.load();
  ZOR_UC func[30];
  rscpGetInitFunc(func);
  h_ccc_init_nice.store(1);
  rscpSetInitFunc(nullptr, 0);
  int rc = rscpi__init(errmask);
  if (rc != 0) {
    h_ccc_init_nice.store(nice);
    rscpSetInitFunc(func, 30);
  }
  return rc;
}

int rscpi_init_just_in_case(const ZOR_UC *caller) {
  if (State() == CCC_initialized) return 0;
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  const int state = State();
  if (state == CCC_initialized) return 0;
  // A block already exists in this state, so the way leads through rscpr__reconnect and not
  // through a new start.
  if (state == CCC_reinitialize) return rscpr__reconnect(RSCP_EXPECT_ALL);
  // The first character of the variable decides: '0' suppresses the two trace lines, 'a' or 'A'
  // catches every impromptu start while it is set. With 'a' the remove below is not reached, so a
  // catch file stays in place.
  const ZOR_UC *katch = getenvUc(cU("RSCP_CATCH_INIT"));
  if (katch == nullptr || katch[0] != cU('0')) {
    rscpTf(1, cU("Impromptu CCC initialization by '%.100s'."), caller != nullptr ? caller : cU(""));
    rscpTf(1, cU("  See ZOR note 1266393."));
  }
  // The catch file catches one start: it counts only once it is deleted,
  // so that a file that cannot be deleted does not refuse every later start.
  const bool caught = (katch != nullptr && (katch[0] == cU('a') || katch[0] == cU('A'))) ||
                      remove("RSCP_CATCH_INIT") == 0;
  if (caught) {
    // The catch ends the start, never the process: this library lives in a
    // Java virtual machine.
    fprintf(stderr, "See ZOR note 1266393.\nAbort in rscpi_init_just_in_case.\n");
    fflush(stderr);
    // The state has not been touched yet, so a later call can still start the cache once the catch
    // is gone.
    return Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__, cU("Abort in rscpi_init_just_in_case."),
                  cU("F6P"), cU("RSCP_CATCH_INIT"));
  }
  h_ccc_init_nice.store(0);
  rscpSetInitFunc(caller, rscpLen(caller));
  return rscpi__init(RSCP_EXPECT_ALL);
}

// Accepts exactly four hexadecimal digits from E000 to F8FF. "E0A0" gives 57504 and is stored;
// "D7FF" gives 55295 and is refused. A missing parameter or a refused one leaves *value as the
// caller set it, so the caller puts the default there first; a refusal also writes the "E16"
// syslog.
void getParamInto_E000_F8FF(const ZOR_UC *name, int32_t *value) {
  const ZOR_UC *v = rscpHook_zorgparam(name);
  if (v == nullptr) return;
  const ZOR_UC *reason = nullptr;
  int32_t n = 0;
  if (rscpLen(v) != 4) {
    reason = cU("length != 4");
  } else {
    for (int i = 0; i < 4 && reason == nullptr; ++i) {
      const ZOR_UC c = v[i];
      int d = c >= cU('0') && c <= cU('9')   ? c - cU('0')
              : c >= cU('A') && c <= cU('F') ? c - cU('A') + 10
              : c >= cU('a') && c <= cU('f') ? c - cU('a') + 10
                                             : -1;
      // A bad digit still enters n as -1, but the reason is now set: the loop ends and n is
      // neither range-checked nor stored.
      if (d < 0) reason = cU("range:E000..F8FF");
      n = n * 16 + d;
    }
    if (reason == nullptr && (n < 0xE000 || n > 0xF8FF)) reason = cU("range:E000..F8FF");
  }
  if (reason == nullptr) {
    *value = n;
    return;
  }
  ZOR_UC text[65];
  snprintf_sUc(text, 65, cU("%s&%s&"), name, reason);
  ZOR_UC block[65];
  rscpFill(block, 64, text, rscpLen(text));
  block[64] = 0;
  rscpHook_rslgwri2('i', cU("E16"), block);
}

// Too small a cache size ends the start, while too large a one is recorded and cut to the maximum.
// For the cache07 area both are errors. The outputs are written only on success.
int find_cachesizes(int32_t *size, int32_t *cache07) {
  int v = RSCP_CCC_DEFAULT_SIZE;
  const ZOR_UC *p = rscpHook_zorgparam(cU("rsts/ccc/cachesize"));
  ZOR_UC param[64];
  if (p != nullptr && rscpParseInt(p, &v)) {
    if (v < RSCP_CCC_MIN_SIZE) {
      snprintf_sUc(param, 64, cU("cachesize&%ld&%ld&"), static_cast<long>(v),
                   static_cast<long>(RSCP_CCC_MIN_SIZE));
      return Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__,
                    cU("ZORPARAM(rsts/ccc/cachesize) too small"), cU("F24"), param);
    }
    if (v > RSCP_CCC_MAX_SIZE) {
      snprintf_sUc(param, 64, cU("cachesize&%ld&%ld&"), static_cast<long>(v),
                   static_cast<long>(RSCP_CCC_MAX_SIZE));
      Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too large"),
             cU("CQH"), param);
      v = RSCP_CCC_MAX_SIZE;
    } else {
      // Rounds up to a multiple of 16: 1000001 becomes 1000016, and 1000016 stays.
      v = (v + 15) & ~15;
    }
  } else if (p != nullptr) {
    // A number that does not fit an int is far above the limit.
    snprintf_sUc(param, 64, cU("cachesize&?&%ld&"), static_cast<long>(RSCP_CCC_MAX_SIZE));
    Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too large"),
           cU("CQH"), param);
    v = RSCP_CCC_MAX_SIZE;
  }
  // The cache07 area defaults to a tenth of the final block size. An unset or empty parameter
  // keeps that default, since c is overwritten only by the parse below.
  int c = v / 10;
  const ZOR_UC *q = rscpHook_zorgparam(cU("rsts/ccc/cache07"));
  const bool given = q != nullptr && q[0] != 0;
  // False only for a parameter that is given but cannot be parsed. Both checks below look at it
  // first, so c is not relied on in that case; the message then shows "?" in place of ">".
  const bool fits = !given || rscpParseInt(q, &c);
  if (fits && c < RSCP_CCC_MIN_CACHE07) {
    snprintf_sUc(param, 64, cU("cache07&%ld&%ld&"), static_cast<long>(c),
                 static_cast<long>(RSCP_CCC_MIN_CACHE07));
    return Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__,
                  cU("ZORPARAM(rsts/ccc/cache07) too small"), cU("F24"), param);
  }
  // An area as large as the block would leave no room for the header.
  if (!fits || c >= v - static_cast<int>(RSCP_CCC_HEADER_SIZE)) {
    snprintf_sUc(param, 64, cU("cache07&%s&%ld&"), fits ? cU(">") : cU("?"), static_cast<long>(v));
    return Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__,
                  cU("ZORPARAM(rsts/ccc/cache07) too large"), cU("F24"), param);
  }
  *size = v;
  *cache07 = (c + 15) & ~15;
  return 0;
}

int rscpmi__memory_init(int32_t size, int32_t cache07, int32_t max_code, const ZOR_UC *allocator,
                        int errmask) {
  // The block arrives through rscpmw, not as an argument, so the caller must have set that pointer
  // before the call.
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return RSCPECALL;
  // Everything starts at zero, which is also what "not loaded" means for the table anchors in the
  // lookup rows.
  memset(ccc, 0, static_cast<size_t>(size));
  ccc->protect_status = h_rscp_protect_mem.load();
  ccc->header_id = RSCP_CCC_HEADER_ID;
  rscpFill(ccc->eyecatcher, 12, cU(">>RSCPCCC<< "), 12);
  rscpFill(ccc->kind_of_memory, 12, allocator, rscpLen(allocator));
  // The version records progress: half, three quarters, initialised. A build that stops early
  // keeps the lower value, and rscpi__init accepts only a block with the last one.
  ccc->buffer_version = RSCP_BUFVER_HALF;
  rscpHook_rslgtstamp(ccc->createdate);
  rscpHook_rslgtstamp(ccc->lastreorgdate);
  rscpPGetPids(ccc->creator_pid);
  ccc->noof_reorgs = 0;
  // On a first start the state is CCC_init_started, so the new block counts as reorganised and
  // rscpi__init asks for no reorganisation. In the reinitialize state the flag stays off.
  rscpSetReorgDone(ccc, State() != CCC_reinitialize);
  ccc->attach_addresses[0] = reinterpret_cast<uintptr_t>(ccc);
  ccc->max_zor_code = static_cast<uint32_t>(max_code);
  ccc->max_enhanced_uchar = RSCP_MAX_ENHANCED_UCHAR;
  const ZOR_UC *mbc = rscpHook_zorgparam(cU("rscp/mbc_in_sbcs"));
  ccc->mbc_in_sbcs = mbc != nullptr && mbc[0] == cU('1');
  h_expect_dbc.store(ccc->mbc_in_sbcs);
  int copy = 2;
  // The default is written out again here because copy is not relied on after a failed parse.
  ccc->mbc_copy = ParamInt(cU("rscp/mbc_copy"), &copy) ? copy : 2;
  rscpFill(ccc->def_country, 3, nullptr, 0);
  ccc->def_language[0] = 0;
  rscpFill(&ccc->db_codepages[0][0], 200, nullptr, 0);
  rscpFill(ccc->legacy_codepage, 4, nullptr, 0);
  ccc->length = static_cast<uint32_t>(size);
  ccc->cache07_size = static_cast<uint32_t>(cache07);
  // Equal first and end marks mean an empty area. The T2 marks begin where the cache07 area
  // starts, the cache07 marks at the end of the block.
  ccc->first_t2 = ccc->end_t2 = static_cast<uint32_t>(size - cache07);
  ccc->first_t7 = ccc->end_t7 = static_cast<uint32_t>(size);

  // Has to come first: the sort and the map offset below need the rows and their number.
  int rc = rscpr00__read_TCP00(errmask);
  if (rc != 0) return rc;
  uint8_t *rows = reinterpret_cast<uint8_t *>(ccc) + RSCP_CCC_HEADER_SIZE;
  // The rows are found by binary search over the code page, so they must be in order before any
  // lookup.
  qsort(rows, ccc->noof_char_codes, sizeof(rscpLookupRow_t), rscpcl__cmp_lookup);
  // The map follows the last row directly. With two-byte characters a row has 184 bytes, so 100
  // rows put it 18400 bytes behind the header.
  ccc->tcp01_map_offset =
      static_cast<int32_t>(RSCP_CCC_HEADER_SIZE + sizeof(rscpLookupRow_t) * ccc->noof_char_codes);
  ccc->TCP01mapMax = 0;
  // The readers run in this order and the first failure ends the build with its code.
  if ((rc = rscpr00A__read_TCP00A()) != 0 || (rc = rscpr01__read_TCP01()) != 0 ||
      (rc = rscpr0D__read_TCP0D()) != 0 || (rc = rscprDB__read_TCPDB()) != 0 ||
      (rc = rscpr0I__read_TCP0I()) != 0)
    return rc;
  if (h_rscp_legacyRFC.load() != 0) {
    if ((rc = rscprRFCDES__read_RFCDES()) != 0) return rc;
    rscpcTR__consolidate_TCP0I_RFCDES();
  }
  ccc->buffer_version = RSCP_BUFVER_THREE_QUARTER;
  // The first byte behind the map, which holds three bytes for each number from 0 to TCP01mapMax
  // inclusive; a maximum of 0 still takes one entry.
  const uint32_t n = static_cast<uint32_t>(ccc->tcp01_map_offset) + 3u * ccc->TCP01mapMax + 3;
  // Rounded up to a whole T1, because tables are addressed by index from the start of the block.
  // The result is at least one T1, so index 0 is never handed out and can mean "not loaded".
  const uint32_t t1 =
      (n < RSCP_T1_SIZE ? RSCP_T1_SIZE : n + RSCP_T1_SIZE - 1) / RSCP_T1_SIZE * RSCP_T1_SIZE;
  ccc->first_t1 = ccc->end_t1 = t1;
  if (n > ccc->end_t2 || t1 > ccc->end_t2) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("cachesize&%ld&?&"), static_cast<long>(ccc->length));
    return Record(RSCPEINTERN, errmask, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too small"),
                  cU("F24"), param);
  }
  // Raised past every version seen so far, so the new block cannot be taken for an earlier one.
  // The final buffer version is written last, when all the rest is in place.
  ++h_last_reorg_version_seen;
  rscpSetReorgVersion(ccc, h_last_reorg_version_seen);
  ccc->buffer_version = RSCP_BUFVER_INITIALIZED;
  return 0;
}

namespace {

// Steps 10 and 11 for a new block: allocate, build aside, publish. The
// code; *built tells whether a block was built here.
int BuildNewBlock(int errmask, bool *built) {
  // Entered with the cache semaphore held. When a block was built successfully, the semaphore and
  // the write permission both stay held for the rest of rscpi__init; the failure paths of such a
  // build release what they hold before returning.
  int32_t size = 0, cache07 = 0;
  int rc = find_cachesizes(&size, &cache07);
  if (rc != 0) {
    rscpHook_RelSemaphore(54, 1);
    return rc;
  }
  void *block = nullptr;
  int flag = 0, attached = 0;
  const ZOR_UC *allocator = cU("malloc");
  rc = rscpHook_AllocateCCCC(&block, &flag, &attached, &allocator, static_cast<size_t>(size), 64,
                             24, 12);
  if (rc != 0 || block == nullptr) {
    rscpHook_RelSemaphore(57, 1);
    return rc != 0 ? rc : RSCPEINTERN;
  }
  rscpCCC_t *ccc = static_cast<rscpCCC_t *>(block);
  if (attached != 0) {
    // A block somebody else built: used as it is.
    if (rscpReorgVersion(ccc) < h_last_reorg_version_seen ||
        (rscpReorgVersion(ccc) == h_last_reorg_version_seen && h_CCCC_destroyed != 0))
      rscpSetReorgVersion(ccc, h_last_reorg_version_seen + 1);
    h_2022_pairs_since.store(rscpReorgVersion(ccc));
    rscpmp.store(ccc, std::memory_order_seq_cst);
    return rscpHook_GetWritePermission(94, 1);
  }
  rc = rscpHook_GetWritePermission(94, 1);
  if (rc != 0) {
    // Not published yet, so the block can simply be given back.
    rscpHook_ReleaseCCCC(block, 23, nullptr);
    rscpHook_RelSemaphore(57, 1);
    return rc;
  }
  int maxCode = RSCP_MAX_INTERN_CODE, v = 0;
  // The parameter can only raise the limit: a value below RSCP_MAX_INTERN_CODE leaves the default
  // in force. An accepted value is cut to 16 bits.
  if (ParamInt(cU("rscp/ccc/max_intern_code"), &v) && v > RSCP_MAX_INTERN_CODE - 1)
    maxCode = v & 0xFFFF;
  rscpHook_zorgparam(cU("rscp/ccc/max_intern_uchar"));
  rscpmw.store(ccc, std::memory_order_release);
  rc = rscpmi__memory_init(size, cache07, maxCode, allocator, errmask);
  rscpmw.store(nullptr, std::memory_order_release);
  h_2022_pairs_since.store(rscpReorgVersion(ccc));
  // Published even when the build failed. A retry in the reinitialize state picks the block up
  // from here, and rscpf_finish finds it here to retire it.
  rscpmp.store(ccc, std::memory_order_seq_cst);
  *built = true;
  if (rc == 0) {
    ZOR_UC sizeText[10];
    rscpmiSlogSize(size, sizeText);
    rscpTf(2, cU("CCC cache initialized with %s bytes."), sizeText);
    return 0;
  }
  // An I/O error is treated as passing: the state allows another attempt with the same block. Any
  // other failure ends in CCC_not_good below, which refuses further starts.
  if (rc == RSCPEIO) {
    rscpss__set_h_ccc_state(CCC_reinitialize);
    int code = Record(RSCPEIO, errmask, __LINE__,
                      cU("Code page converter switched to reinitialize state."), cU("CQD"));
    rscpTf(1,
           cU("I/O error. Code page converter switched to reinitialize state. CCC.reorg_done=%c."),
           DoneLetter(ccc));
    int wp = rscpHook_RelWritePermission(139, 1);
    rscpHook_RelSemaphore(131, 1);
    // Recorded a second time with an empty mask, so that a rollback does not count as an expected
    // error.
    if (code == RSCPEROLLBACK)
      code = rscpe__error(RSCPEROLLBACK, cU('C'), 0, kWhat, 0, __LINE__,
                          cU("Tryed to ignore a rollback"), cU("F26"), nullptr, 0, nullptr, 0);
    return wp != 0 ? wp : code;
  }
  rscpss__set_h_ccc_state(CCC_not_good);
  rscpHook_RelWritePermission(58, 1);
  rscpHook_RelSemaphore(58, 1);
  rscpTf(1, cU("CCC-cache init failed."));
  return rc;
}

// The block is published once it is built: other threads may load tables
// into it, which they do under the cache semaphore, so the start-up's check
// of a new block runs before the start-up lets the semaphore go.
void QualityCheckOfNewBlock() {
  // Findings are only traced, errors at level 1 and mere warnings at level 2. They do not change
  // the result of the start.
  long errors = 0, warnings = 0;
  rscpqc_quality_check(rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(&rscptf1),
                       rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(&rscptf2), 3,
                       &errors, &warnings);
  if (errors != 0)
    rscpTf(1, cU("rscpmc:reinit: %9ld errors and %9ld warnings"), errors, warnings);
  else if (warnings != 0)
    rscpTf(2, cU("rscpmc:reinit: %9ld warnings"), warnings);
}

}  // namespace

// Expects the caller to hold the start lock. The order matters: options that the build copies into
// the block are read before it, and the state becomes initialised only after the reorganisation
// and the check, while the semaphore is still held.
int rscpi__init(int errmask) {
  rscpFnTrace trace(cU("rscpi__init"));
  rscpce_clear_error();
  const int state = State();
  switch (state) {
    case CCC_initialized: return 0;
    case CCC_not_good:
      // Stays this way until rscpf_finish sets the state back to fresh.
      return Record(RSCPEINTERN, errmask, __LINE__, cU("char code converter damaged"), cU("F36"));
    case CCC_init_started:
      return Record(RSCPEINTERN, errmask, __LINE__, cU("char code converter init loop"), cU("F6P"));
    case CCC_reinitialize:
      rscpTf(1, cU("Try CCC initialization in state: %d . (CCC not in reach.)"), state);
      break;
    default: rscpss__set_h_ccc_state(CCC_init_started);
  }
  // Preset with the current values, so a missing or refused parameter changes nothing when all
  // four are set together.
  int32_t icon2 = rscpIcon2Intro, prt = rscpPrtCtrl5Intro, dbc = rscpDBC_replacement,
          frame1 = rscpFrame1Intro;
  getParamInto_E000_F8FF(cU("rscp/pua/icon2intro"), &icon2);
  getParamInto_E000_F8FF(cU("rscp/pua/printcontrol5intro"), &prt);
  getParamInto_E000_F8FF(cU("rscp/pua/DBC_replacement"), &dbc);
  getParamInto_E000_F8FF(cU("rscp/pua/frame1intro"), &frame1);
  rscp__SetIntros(frame1, icon2, dbc, prt);
  ReadTraceOptions();
  const bool reinit = state == CCC_reinitialize;
  int rc;
  // A retry skips both semaphore steps, since the first start has already gone through them.
  if (!reinit) {
    if ((rc = rscpHook_Init1Semaphore(25, 0)) != 0) {
      rscpTf(1, cU("Semaphore initialization step 1 failed with %d"), rc);
      return rc;
    }
    rscpTf(2, cU("Semaphore initialization step 1 done."));
  }
  if ((rc = rscpli__load_init(errmask)) != 0) return rc;
  if (!reinit) {
    if ((rc = rscpHook_Init2Semaphore(46, 0)) != 0) {
      rscpTf(1, cU("Semaphore initialization step 2 failed with %d"), rc);
      return rc;
    }
    rscpTf(2, cU("Semaphore initialization step 2 done."));
  }
  if ((rc = rscpHook_GetSemaphore(26, 0)) != 0) return rc;
  int protect = 0;
  // Only 1 switches protection on and any other number switches it off; without a number the
  // earlier setting stays. Must precede the build, which copies the value into the block.
  if (ParamInt(cU("rscp/ccc/protect"), &protect)) h_rscp_protect_mem.store(protect == 1);

  bool built = false;
  rscpCCC_t *ccc = nullptr;
  if (reinit) {
    ccc = rscpmpGet();
    if ((rc = rscpHook_GetWritePermission(138, 1)) != 0) {
      rscpHook_RelSemaphore(59, 1);
      return rc;
    }
    rscpTf(1, cU("In reinitialize state reuse shared memory at %p. CCC.reorg_done=%c."),
           static_cast<void *>(ccc), DoneLetter(ccc));
    // The same version rule as for an attached block in BuildNewBlock.
    if (ccc != nullptr &&
        (rscpReorgVersion(ccc) < h_last_reorg_version_seen ||
         (rscpReorgVersion(ccc) == h_last_reorg_version_seen && h_CCCC_destroyed != 0)))
      rscpSetReorgVersion(ccc, h_last_reorg_version_seen + 1);
  } else {
    rc = BuildNewBlock(errmask, &built);
    if (rc != 0) return rc;
    ccc = rscpmpGet();
  }
  if (ccc == nullptr) {
    rscpHook_RelWritePermission(58, 1);
    rscpHook_RelSemaphore(58, 1);
    return RSCPECALL;
  }
  // A retry goes on with a block that was already counted.
  if (!reinit) ++ccc->attaches;
  bool reorgFailed = false;
  if (rscpReorgDone(ccc) == 0) {
    h_ccc_during_reorg.fetch_add(1);
    // A failure here does not end the start. It is remembered, and the state below becomes
    // reinitialize instead of initialised, so a later start tries again.
    reorgFailed = rscpnr__need_reorg(2, errmask) != 0;
    h_ccc_during_reorg.fetch_sub(1);
    // Fetched again because the reorganisation may have put another block in place of this one.
    ccc = rscpmpGet();
  }
  if (built) QualityCheckOfNewBlock();
  int result;
  if (ccc->buffer_version == RSCP_BUFVER_INITIALIZED) {
    if (State() == CCC_reinitialize) {
      rscpTf(1, cU("Code page converter switched back to initialized state. CCC.reorg_done=%c."),
             DoneLetter(ccc));
      rscpmiSlogInitialized(cU("132"));
    }
    rscpss__set_h_ccc_state(reorgFailed ? CCC_reinitialize : CCC_initialized);
    const int wp = rscpHook_RelWritePermission(120, 1);
    // Read while the semaphore still protects the block; the hook itself is called after the
    // release. If both releases fail, the semaphore's code is the one returned.
    const int normalize = ccc->normalize_input;
    const int sema = rscpHook_RelSemaphore(59, 1);
    result = sema != 0 ? sema : wp;
    SetDBCodePageFromRSCP(RepositoryDBCodePages);
    rscpmiPassNormalization(normalize);
  } else {
    result = rscpmiWrongVersion(errmask, ccc->buffer_version);
    rscpHook_RelWritePermission(63, 1);
    rscpHook_RelSemaphore(63, 1);
  }
  rscpSetHook_rscpe__error(rscpe__error);
  const ZOR_UC *value = nullptr, *builtin = nullptr;
  rscpParamSources sources{};
  sources.builtin = &builtin;
  rscpHook_zorgfparam(cU("rsts/ccc/max_zorcode"), &value, &sources);
  // Recorded only when the value differs from the built-in one. The lengths are compared first, so
  // that memcmp, which counts bytes, stays within both strings.
  if (value != nullptr && builtin != nullptr &&
      (rscpLen(value) != rscpLen(builtin) ||
       memcmp(value, builtin, rscpLen(value) * sizeof(ZOR_UC)) != 0))
    Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__, cU("ZORPARAM(rsts/ccc/max_zorcode) ignored"),
           cU("CP6"), cU("rsts/ccc/max_zorcode not used"));
  ReadTraceOptions();
  int v = 0;
  // Without a usable state the level is set directly and not through the option call.
  if (ParamOrEnv(cU("rdisp/TRACE"), cU("RSCPTRACE"), &v, true)) {
    if (State() == CCC_initialized || State() == CCC_reinitialize)
      rscpso_set_option(5, v, RSCP_EXPECT_ALL);
    else
      rscpsv__set_verbose(v);
  }
  if (built) check_once_per_shm_reinit();
  // Cleared last, because the version rule above still needs to know whether an earlier block was
  // destroyed.
  h_CCCC_destroyed = 0;
  trace.Result(result);
  return result;
}

int rscpf_finish(int errmask) {
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  rscpce_clear_error();
  const int state = State();
  if (state == CCC_fresh) return 0;
  if (state == CCC_initialized || state == CCC_reinitialize) {
    // The shut-down takes no lock: a reorganisation on another thread may
    // retire the block while its version is read.
    rscpCCCReader reader;
    // Keeps the highest version across the shut-down, so that the next block built gets a higher
    // one. The reader goes out of scope before the block is retired below.
    if (reader.get() != nullptr && rscpReorgVersion(reader.get()) > h_last_reorg_version_seen)
      h_last_reorg_version_seen = rscpReorgVersion(reader.get());
  }
  rscplf__load_finish(errmask);
  // Withdraws the pointer and takes the block over in one step, so no second caller can get the
  // same block from here and retire it too.
  rscpCCC_t *ccc = rscpmp.exchange(nullptr, std::memory_order_seq_cst);
  const int rc = ccc != nullptr ? rscprt__retire_block(ccc) : 0;
  rscpss__set_h_ccc_state(CCC_fresh);
  return rc;
}

void check_once_per_shm_reinit() {
  const ZOR_UC *zifa = rscpHook_zorgparam(cU("zifa/set_text_env_at_new_mode"));
  const ZOR_UC *coll = rscpHook_zorgparam(cU("install/collate/active"));
  // Accepts "1" alone or followed by a blank; "10" fails. The second character is read only after
  // a '1', so an empty value is not read past its end.
  auto isOne = [](const ZOR_UC *v) { return v[0] == cU('1') && (v[1] == 0 || v[1] == cU(' ')); };
  if (zifa != nullptr && !isOne(zifa))
    Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__,
           cU("ZORPARAM(zifa/set_text_env_at_new_mode) != '1'"), cU("CP6"),
           cU("zifa/set_text_env_at_new_mode != 1"));
  if (coll != nullptr) {
    if (!isOne(coll))
      Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__, cU("ZORPARAM(install/collate/active) != '1'"),
             cU("CP6"), cU("install/collate/active != 1"));
    // Compares the full texts, so "1" and "1 " both pass the check above and are still recorded as
    // different. Nothing here changes the result of the start.
    if (zifa != nullptr &&
        (rscpLen(zifa) != rscpLen(coll) || memcmp(zifa, coll, rscpLen(zifa) * sizeof(ZOR_UC)) != 0))
      Record(RSCPEINTERN, RSCP_EXPECT_ALL, __LINE__,
             cU("ZORPARAM: zifa/set_text_env_at_new_mode vs. install/collate/active"), cU("CP6"),
             cU("zifa/set_text_env_at_new_mode != install/collate/active"));
  }
}
