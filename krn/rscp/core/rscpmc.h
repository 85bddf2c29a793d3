// The conversion cache block (CCC) and the converter thread memory.
//
// The block is one memory region per process: a 6368-byte header, the lookup
// rows of the code pages from byte 6368 on, the TCP01 map, the T1/T3 tables
// growing upward, the T2 tables growing downward and the cache07 area at
// the end. Every reference inside it is a byte offset from its start, so the
// same layout could serve a block shared between processes; in this library
// the block comes from the C heap through the AllocateCCCC hook (rscph.h).
//
// Locks: the cache semaphore (GetSemaphore/RelSemaphore hooks) and then the
// write permission (GetWritePermission/RelWritePermission hooks), released in
// reverse order. Writers of the header or the tables hold both. The engine
// reads a stable block without a lock and compares reorg_version with the
// stamp it remembers.
//
// Statistics are counted in the calling thread's memory without locking and
// added into the header (the counter flush) only while the thread holds the
// write permission anyway.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpnm.h"

// ------------------------------------------------------------ the header

constexpr int32_t RSCP_CCC_HEADER_ID = 77;
constexpr int32_t RSCP_BUFVER_HALF = 11311161;           // "half-cooked": header being built
constexpr int32_t RSCP_BUFVER_THREE_QUARTER = 21311161;  // start tables read
constexpr int32_t RSCP_BUFVER_INITIALIZED = 201311161;   // block complete
constexpr uint32_t RSCP_T1_SIZE = 1032;                  // T1 index = offset / 1032
constexpr uint32_t RSCP_T3_SIZE = 516;                   // T3 index = offset / 516
constexpr int RSCP_MAX_ISO2022 = 10;
constexpr int RSCP_ISO2022_SEQ = 10;
constexpr int RSCP_ATTACH_SLOTS = 5;
constexpr int RSCP_CLONE_COUNTS = 18;

// One ISO-2022 pair: shift-out (STRT) and shift-in (BACK) sequences.
struct rscp2022Pair_t {
  uint16_t strtLen;
  uint16_t backLen;
  ZOR_RAW strt[RSCP_ISO2022_SEQ];
  ZOR_RAW back[RSCP_ISO2022_SEQ];
};

struct rscpLangMapEntry_t {
  uint8_t mbIndex;  // index + 1 into mb_codepages, 0 none
  uint8_t status;   // 1 known, 2 working, else unknown
  uint8_t reserved[2];
  int32_t localeOffset;  // offset of a locale name in the block, 0 none
};

struct rscpF1Slot_t {
  uint64_t nameHash;
  uint32_t offset;  // in cache07
  uint8_t reserved[4];
};

struct rscpRuleByte_t {
  uint8_t first, min, max, reserved;
  int32_t width;
  int32_t weight;
};

struct rscpRuleInfo_t {
  ZOR_UC ruleId[2];
  ZOR_UC attr1[20];
  ZOR_UC attr2[20];
  uint8_t attr1Len, attr2Len;
  uint32_t uniFirst, uniLast;
  int32_t seqLen;
  int32_t uidFirst;  // code point of the byte sequence with every byte at its minimum
  rscpRuleByte_t bytes[4];
};

struct rscpMigList_t {
  uint8_t cached;
  int32_t noOfPages;
  int32_t cpsOffset;
  ZOR_UC defCP[4];
  int32_t noOfLangs;
  int32_t langCPMapOffset;
};

// The header. Character fields are blank padded and not terminated; fields
// not listed are reserved and zero.
struct rscpCCC_t {
  int32_t header_id;         // RSCP_CCC_HEADER_ID
  int32_t buffer_version;    // RSCP_BUFVER_*
  ZOR_UC eyecatcher[12];     // ">>RSCPCCC<< "
  ZOR_UC createdate[16];     // stamp of creation
  ZOR_UC lastreorgdate[16];  // stamp of the last build
  uint32_t reorg_version;    // version stamp of the tables
  uint8_t reorg_done;        // 1 tables valid, 0 reorganisation pending
  ZOR_UC reorg_reason[36];   // reason of the last invalidation
  uint32_t noof_reorgs;
  uint32_t dd_reorg_version;
  uint8_t dd_reorg_done;
  uint32_t noof_dd_reorgs;  // never set in this library
  int32_t overflow;         // a table did not fit
  uint32_t length;          // size of the block
  uint32_t cache07_size;    // size of the cache07 area asked for
  uint32_t first_t1, end_t1, first_t2, end_t2, first_t7, end_t7;
  uint32_t frag_t3, free_t3;
  uint16_t noof_char_codes;  // lookup rows
  uint16_t noof_t1, noof_t2, noof_t3;
  uint32_t attaches;        // start-ups that used the block
  uint32_t lookups;         // statistics
  uint32_t create_objects;  // statistics
  uint32_t clone_counts[RSCP_CLONE_COUNTS];
  uint64_t conv_bytes_in;
  uint64_t conv_bytes_out;
  uint32_t fill_space_out, fill_bytes_out, trunc_bytes_in;
  uint32_t max_zor_code;
  uint32_t max_enhanced_uchar;
  uint32_t unused_tcp00_entries;
  uint32_t table_reads[RSCP_NOOF_TABNAMES];
  uint8_t mbc_in_sbcs;
  int32_t mbc_copy;
  int32_t verbose;
  int32_t err_trace;
  int32_t rfc_trace_mdmp;
  int32_t rfc_trace_conversions;
  ZOR_UC def_country[3];
  ZOR_UC def_language[1];
  // Processed languages of the system and of the instance: state (1 not
  // possible, 2 set, else not initialised), offset and length of the list.
  int32_t sys_langs_state;
  int32_t sys_langs_offset;
  uint16_t sys_langs_len;
  int32_t inst_langs_state;
  int32_t inst_langs_offset;
  uint16_t inst_langs_len;
  uint16_t TCPDB_count;
  uint16_t db_cp_count;
  ZOR_UC db_codepages[50][4];
  int32_t tcp01_map_offset;  // end of the lookup rows
  uint16_t TCP01mapMax;
  int32_t rfc_list_offset;  // code-page/languages list for RFC
  uint16_t rfc_list_len;
  int32_t legacy_list_offset;  // legacy caller list
  uint16_t legacy_list_len;
  uint16_t noof_iso2022_p;
  rscp2022Pair_t iso2022_pairs[RSCP_MAX_ISO2022];
  uint64_t attach_addresses[RSCP_ATTACH_SLOTS];  // slot 0: address at creation; 0 free
  int32_t utf8gui_allow;  // 0 yes, 1 user_choice, 2 never, 3 enforce, 4 automatic
  int32_t rtlinltr_allow;
  int32_t indic_digits;
  int32_t bidi_ctrl_filter;
  int32_t normalize_input;
  int32_t cfont_cache_version;
  int32_t protect_status;           // 1 read-only, 0 read-write
  rscpLangMapEntry_t lang_map[96];  // language key characters 32..127
  int32_t lang_map_state;
  uint16_t mb_cp_count;
  ZOR_UC mb_codepages[30][4];
  int32_t loaded_f1_count;
  rscpF1Slot_t f1_slots[70];
  int32_t ruleInfo_count;
  rscpRuleInfo_t rule_info[30];
  uint64_t ICUObjID;  // last object id handed out
  ZOR_UC legacy_codepage[4];
  rscpMigList_t DBMCPL_n_cached;
  rscpMigList_t DBMCPL_m_cached;
  int32_t creator_pid[2];  // process and parent process
  int32_t reorganizer_pid[2];
  int32_t invalidator_pid[2];
  ZOR_UC kind_of_memory[12];  // allocator of the block ("malloc")
};

#define RSCP_AT(field, off) \
  static_assert(sizeof(ZOR_UC) != 1 || offsetof(rscpCCC_t, field) == (off), #field)
RSCP_AT(buffer_version, 4);
RSCP_AT(eyecatcher, 8);
RSCP_AT(createdate, 20);
RSCP_AT(lastreorgdate, 36);
RSCP_AT(reorg_version, 52);
RSCP_AT(reorg_done, 56);
RSCP_AT(reorg_reason, 57);
RSCP_AT(noof_reorgs, 96);
RSCP_AT(dd_reorg_done, 104);
RSCP_AT(noof_dd_reorgs, 108);
RSCP_AT(overflow, 112);
RSCP_AT(length, 116);
RSCP_AT(cache07_size, 120);
RSCP_AT(first_t1, 124);
RSCP_AT(end_t7, 144);
RSCP_AT(frag_t3, 148);
RSCP_AT(free_t3, 152);
RSCP_AT(noof_char_codes, 156);
RSCP_AT(noof_t3, 162);
RSCP_AT(attaches, 164);
RSCP_AT(lookups, 168);
RSCP_AT(create_objects, 172);
RSCP_AT(clone_counts, 176);
RSCP_AT(conv_bytes_in, 248);
RSCP_AT(conv_bytes_out, 256);
RSCP_AT(fill_space_out, 264);
RSCP_AT(max_zor_code, 276);
RSCP_AT(max_enhanced_uchar, 280);
RSCP_AT(unused_tcp00_entries, 284);
RSCP_AT(table_reads, 288);
RSCP_AT(mbc_in_sbcs, 416);
RSCP_AT(mbc_copy, 420);
RSCP_AT(verbose, 424);
RSCP_AT(err_trace, 428);
RSCP_AT(rfc_trace_mdmp, 432);
RSCP_AT(rfc_trace_conversions, 436);
RSCP_AT(def_country, 440);
RSCP_AT(def_language, 443);
RSCP_AT(sys_langs_state, 444);
RSCP_AT(sys_langs_len, 452);
RSCP_AT(inst_langs_state, 456);
RSCP_AT(inst_langs_len, 464);
RSCP_AT(TCPDB_count, 466);
RSCP_AT(db_cp_count, 468);
RSCP_AT(db_codepages, 470);
RSCP_AT(tcp01_map_offset, 672);
RSCP_AT(TCP01mapMax, 676);
RSCP_AT(rfc_list_offset, 680);
RSCP_AT(rfc_list_len, 684);
RSCP_AT(legacy_list_offset, 688);
RSCP_AT(legacy_list_len, 692);
RSCP_AT(noof_iso2022_p, 694);
RSCP_AT(iso2022_pairs, 696);
RSCP_AT(attach_addresses, 936);
RSCP_AT(utf8gui_allow, 976);
RSCP_AT(rtlinltr_allow, 980);
RSCP_AT(indic_digits, 984);
RSCP_AT(bidi_ctrl_filter, 988);
RSCP_AT(normalize_input, 992);
RSCP_AT(cfont_cache_version, 996);
RSCP_AT(protect_status, 1000);
RSCP_AT(lang_map, 1004);
RSCP_AT(lang_map_state, 1772);
RSCP_AT(mb_cp_count, 1776);
RSCP_AT(mb_codepages, 1778);
RSCP_AT(loaded_f1_count, 1900);
RSCP_AT(f1_slots, 1904);
RSCP_AT(ruleInfo_count, 3024);
RSCP_AT(rule_info, 3028);
RSCP_AT(ICUObjID, 6272);
RSCP_AT(legacy_codepage, 6280);
RSCP_AT(DBMCPL_n_cached, 6284);
RSCP_AT(DBMCPL_m_cached, 6308);
RSCP_AT(creator_pid, 6332);
RSCP_AT(reorganizer_pid, 6340);
RSCP_AT(invalidator_pid, 6348);
RSCP_AT(kind_of_memory, 6356);
#undef RSCP_AT
static_assert(sizeof(rscp2022Pair_t) == 24 && sizeof(rscpLangMapEntry_t) == 8 &&
                  sizeof(rscpF1Slot_t) == 16 &&
                  (sizeof(ZOR_UC) != 1 || sizeof(rscpMigList_t) == 24),
              "block records");
static_assert(sizeof(ZOR_UC) != 1 || sizeof(rscpRuleInfo_t) == 108, "rule information");
// The lookup rows begin behind the header: byte 6368 with 8-bit characters;
// the 16-bit width's text fields make the header longer (the block belongs
// to one process, so its layout is the build's own).
constexpr uint32_t RSCP_CCC_HEADER_SIZE = (sizeof(rscpCCC_t) + 7u) & ~7u;
static_assert(sizeof(ZOR_UC) != 1 || RSCP_CCC_HEADER_SIZE == 6368, "header");

// The counts of the ISO-2022 pairs and of the range records. Converters
// read the records without the semaphore while a loader appends: a loader
// writes a record whole and then publishes the count with release order,
// a converter loads the count with acquire order before it reads records.
inline int rscp2022PairCountOf(const rscpCCC_t *ccc) {
  return std::atomic_ref<uint16_t>(const_cast<rscpCCC_t *>(ccc)->noof_iso2022_p)
      .load(std::memory_order_acquire);
}
inline int32_t rscpRuleInfoCount(const rscpCCC_t *ccc) {
  return std::atomic_ref<int32_t>(const_cast<rscpCCC_t *>(ccc)->ruleInfo_count)
      .load(std::memory_order_acquire);
}
inline void rscpSetRuleInfoCount(rscpCCC_t *ccc, int32_t n) {
  std::atomic_ref<int32_t>(ccc->ruleInfo_count).store(n, std::memory_order_release);
}

// The block's base address, null when none is allocated. Published with
// release order by the code that builds or frees the block.
extern std::atomic<rscpCCC_t *> rscpmp;
rscpCCC_t *rscpmpGet();
// The block writers work on: while a block is built aside (start-up or a
// rebuild, under the semaphore), that block; otherwise rscpmp. Readers never
// use it: they see a block only once it is published in rscpmp.
extern std::atomic<rscpCCC_t *> rscpmw;
rscpCCC_t *rscpmwGet();

// ------------------------------------------------- process-side state

enum rscpcccstate : int {
  CCC_fresh = 0,          // "fresh": load, finish
  CCC_init_started = 1,   // "init_started"
  CCC_initialized = 2,    // "initialized"
  CCC_not_good = 3,       // "not good"
  CCC_wrong_version = 4,  // "wrong_version"
  CCC_reinitialize = 5,   // "reinitialize"
};
extern std::atomic<int> h_ccc_state;
// The states in which the tables may be read: initialized, and the two a
// start-up leaves on a block that still works (wrong version, reinitialize).
inline bool rscpCCCUsable() {
  const int s = h_ccc_state.load();
  return s == CCC_initialized || s == CCC_wrong_version || s == CCC_reinitialize;
}

struct rscpStateHist_t {
  int32_t state;
  ZOR_UC stamp[16];  // as createdate
};
constexpr int RSCP_STATE_HISTORY = 7;
// Entry 0 is the current state; initially {0, "2000010100000000"}.
extern rscpStateHist_t h_ccc_state_history[RSCP_STATE_HISTORY];

extern uint32_t h_last_reorg_version_seen;  // 0 at load
// The version of the first block whose ISO-2022 pairs the current block
// still holds at the same indexes (a rebuild carries them over; a block
// built or attached afresh starts them anew): an object's input shift names
// a pair by its index, which means the same pair only for objects looked up
// since then.
extern std::atomic<uint32_t> h_2022_pairs_since;
extern std::atomic<int> h_CCCC_destroyed;               // the ReleaseCCCC hook really freed it
extern std::atomic<int> h_ccc_during_reorg;             // nesting of reorganisations in progress
extern uint64_t h_table_reads[RSCP_NOOF_TABNAMES];      // process total
extern uint64_t h_table_new_reads[RSCP_NOOF_TABNAMES];  // since the last report

// Shifts the history by one (the oldest is lost), stores {state, stamp of
// the rslgtstamp hook} as entry 0 and sets h_ccc_state. Every state change
// goes this way; the caller holds the semaphore (unload excepted).
void rscpss__set_h_ccc_state(int state);

// ------------------------------------------------------------ locking

// Take / release the semaphore (hook codes passed on); a failing release is
// described through the DescrSemaphore hook to trace function 1.
int rscpqs__request_sema(int call_id);
int rscprs__release_sema(int call_id);
// Semaphore, then write permission (a refused permission releases the
// semaphore), then the counter flush; 0 or the refusing hook's code.
int rscpRequestSemaAndWritePermission(int call_id);
// Releases both (always both); the semaphore's code when not 0, else the
// write permission's.
int rscpReleaseWritePermissionAndSema(int call_id);
// The counter flush alone (caller holds the write permission).
void rscp1agwp__once_after_i_got_write_permission();

// ------------------------------------------------------ block services

// Stores len bytes in the cache07 area at the next multiple of 8 below
// first_t7 (caller holds the write permission): 0 with *offset and *pointer
// (each optional), or RSCPETOOLONG recorded as "F1A" when it would reach
// below end_t2 (first_t7 unchanged, outputs 0 / null); RSCPECALL when no
// block is allocated.
int rscpsc7__store_in_cache_7(const void *data, uint32_t len, uint32_t *offset, void **pointer);
// The same placement at the next multiple of align, recording nothing:
// RSCPETOOLONG (first_t7 unchanged) is left to the caller to report.
int rscpsc7p__place_in_cache_7(const void *data, uint32_t len, uint32_t align, uint32_t *offset,
                               void **pointer);
// The parameter of that report, "cache07&<size of the area>&?&".
void rscpsc7s__cache_7_size(ZOR_UC *param, size_t size);
// Sets len bytes from offset to fill; a range outside the block is ignored.
void rscpmd_memory_destroy(uint32_t offset, uint32_t len, int fill);

// ISO-2022 pairs. Add: 0; RSCPEINTERN ("CPU") for a sequence above 10
// bytes; RSCPETOOLONG ("CP6") when ten pairs exist. The WithoutSema form
// needs both locks held; add2022 takes them itself (a lock code is returned
// as is); RSCPECALL when no block is allocated.
int add2022WithoutSema(int strt_len, const ZOR_RAW *strt, int back_len, const ZOR_RAW *back);
int add2022(int strt_len, const ZOR_RAW *strt, int back_len, const ZOR_RAW *back);
// 1 with lengths and pointers into the block for 0 <= index < noof_iso2022_p
// (at most 9); else 0 and nothing set.
int get2022ByIx(int index, int *strt_len, const ZOR_RAW **strt, int *back_len,
                const ZOR_RAW **back);
// Index of the first equal pair / of the first pair with that BACK; -1 none.
int get2022IxBy2022(int strt_len, const ZOR_RAW *strt, int back_len, const ZOR_RAW *back);
int get2022IxBySi(int back_len, const ZOR_RAW *back);

// Records the block's current address in the first free attach slot
// (nothing when it is there already or all five hold other addresses).
// mode 1: caller holds the semaphore; with want the write permission is
// taken (*state 2: the caller now holds it). mode 2: caller holds both.
// Other modes: with want both are taken and left held (*state 2). state may
// be null. Returns 0 or a lock code.
int rscpuaa__update_attach_address(int mode, int want, int *state);

// The next object id (ICUObjID + 1) under both locks; 0, a lock code, or
// RSCPECALL when no block is allocated.
int rscpGetNewICUObjectID(uint64_t *id);

// Three-way comparison of the first 4 bytes (qsort comparators).
int rscpccp__cmp_codepage(const void *a, const void *b);
int rscpcl__cmp_lookup(const void *a, const void *b);

// h_ccc_state; with a block its base, length and kind_of_memory (blank
// padded to name_len), else null, 0 and "no memory". Outputs optional.
int rscps_status(rscpCCC_t **base, ZOR_UC *name, int name_len, uint32_t *length);

// What-string of this module: kind 1 without the "@(#) $Id: " prefix,
// 2 its revision, 3 "0", other the whole string.
const ZOR_UC *rscpmc5Id(int kind);

// -------------------------------------------------- thread memory

struct rscpThrMem_t {
  uint8_t loading;                                 // the loader is loading a code page
  uint64_t tabReadsTotal[RSCP_NOOF_TABNAMES];      // reads per table id, total
  uint64_t tabReadsSinceLast[RSCP_NOOF_TABNAMES];  // the same, since last
  uint64_t tabReadsPending[RSCP_NOOF_TABNAMES];    // added into table_reads by the flush
  rscpErr_t err;                                   // the thread's error record
  uint8_t appendFlag;                              // next recording extends the chain
  uint64_t pendingBytesIn;
  uint64_t pendingBytesOut;
  uint32_t pendingLookups;
  uint32_t pendingObjects;
  uint32_t pendingClones[RSCP_CLONE_COUNTS];
  uint64_t spare64;
  uint8_t spare8;
};
static_assert(sizeof(ZOR_UC) != 1 || sizeof(rscpThrMem_t) == 2488, "thread memory");
static_assert(sizeof(ZOR_UC) != 1 || offsetof(rscpThrMem_t, err) == 776, "error record");

// The calling thread's memory: created zeroed on first use under the key
// h_rscp_thr_key and freed by the key's destructor when the thread ends.
// Never null: when the key or memory cannot be had, a process-wide emergency
// memory stands in (rscpmctec_thread_error_count counts it, a line goes to
// stderr).
rscpThrMem_t *rscpgtm__get_thread_mem();
// The key's destructor: frees a non-null memory.
void rscpdtm__drop_thread_memory(void *mem);
// Library unload: frees the calling thread's memory and deletes the key;
// the thread library's code of ThrKeyDel (2 when the key never existed).
// Memories of other threads stay with their threads' destructors.
unsigned rscp_rfcpro_exit();
extern std::atomic<unsigned long> rscpmctec_thread_error_count;
// The emergency memory: shared by every thread whose key or heap failed,
// without a lock (its statistics and error record are best effort).
extern rscpThrMem_t h_rscpmc5_emergency_buffer;

// Adds 1 to the process and thread counters of a table; the thread memory.
rscpThrMem_t *rscpitrc__incr_table_read_counter(int table_id);
