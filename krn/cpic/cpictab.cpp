// The conversation table: chunks of entries, the per-thread record, the
// search, taking and freeing slots, new ids, ZOR_CMDELETE and the process
// end.
#include "krn/cpic/cpictab.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zoruc.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicside.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwio.h"
#include "krn/thr/thr.h"

std::recursive_mutex conv_proto_cs;
std::atomic<int> cpic_max_conv{-1};
DpRelaxed<int> cpic_curr_conv(-1);
DpRelaxed<int> cpic_peak_conv(-1);

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

// Entries live in chunks of kChunkSize that stay where they are until the
// process end; the directory has room for the largest table, so growing
// never moves anything a reader may hold.
constexpr int kChunkBits = 6;
constexpr int kChunkSize = 1 << kChunkBits;
constexpr int kMaxChunks = CPIC_MAX_CONV_LIMIT / kChunkSize;
std::atomic<CONV_PROTO *> conv_chunks[kMaxChunks];
// One bit an entry, set while it is taken (changed under conv_proto_cs):
// the search and the taking look at the taken entries only, so a sparse
// table costs a few words rather than a cache line an entry.
std::atomic<uint64_t> conv_used[kMaxChunks];
// Chunks allocated (under conv_proto_cs).
int conv_chunk_count = 0;

// The numeric ids of STIGenerateNewConvId, under conv_proto_cs.
int conv_id_counter = 0;
constexpr int kConvIdCounterMax = 99999999;

THR_KEY cpic_glob_key = THR_KEY_NONE;

constexpr char kBlankId[CPIC_CONV_ID_LEN] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

void SetRc(int *rc, int value) {
  if (rc != nullptr) *rc = value;
}

uint64_t IdWord(const char *id) {
  uint64_t word;
  memcpy(&word, id, sizeof word);
  return word;
}

// Allocates chunks until count entries exist, each entry reset but for its
// slot; publishes nothing. false without memory (the chunks made so far are
// kept for a later attempt).
bool AddChunks(int count) {
  const int needed = (count + kChunkSize - 1) / kChunkSize;
  while (conv_chunk_count < needed) {
    CONV_PROTO *chunk = new (std::nothrow) CONV_PROTO[kChunkSize]();
    if (chunk == nullptr) return false;
    for (int i = 0; i < kChunkSize; ++i) {
      chunk[i].conv_idx = conv_chunk_count * kChunkSize + i;
      STIInitConvProto(&chunk[i], 0);
    }
    conv_chunks[conv_chunk_count].store(chunk, std::memory_order_release);
    ++conv_chunk_count;
  }
  return true;
}

void RecordNoMem(const ZOR_UC *call, int error, long bytes) {
  CPIC_ERRSETSYS(CPIC_ERR_COMPONENT, kModule, C_NO_MEM, call, error, static_cast<int>(bytes));
}

// Scans the table for an in-use entry of the id; with byGateway the gateway
// ids. Lock-free: the size is read once and every entry below it exists.
CONV_PROTO *Scan(uint64_t word, bool byGateway) {
  const int max = cpic_max_conv.load(std::memory_order_acquire);
  for (int c = 0; c * kChunkSize < max; ++c) {
    uint64_t used = conv_used[c].load(std::memory_order_acquire);
    if (used == 0) continue;
    CONV_PROTO *chunk = conv_chunks[c].load(std::memory_order_acquire);
    for (; used != 0; used &= used - 1) {
      CONV_PROTO *e = &chunk[__builtin_ctzll(used)];
      if (e->in_use.load(std::memory_order_acquire) == 0) continue;
      if ((byGateway ? e->gw_conv_id : e->ext_conv_id).Word() == word) return e;
    }
  }
  return nullptr;
}

// The lowest free slot below max, or -1; under conv_proto_cs.
int FirstFree(int max) {
  for (int c = 0; c * kChunkSize < max; ++c) {
    uint64_t free = ~conv_used[c].load(std::memory_order_relaxed);
    const int n = max - c * kChunkSize;
    if (n < kChunkSize) free &= (uint64_t{1} << n) - 1;
    if (free != 0) return c * kChunkSize + __builtin_ctzll(free);
  }
  return -1;
}

uint64_t SlotBit(int slot) { return uint64_t{1} << (slot & (kChunkSize - 1)); }

// Blanks are the id of an entry not (or no longer) given one; eight zero
// bytes are the id of a caller that was given none (a fresh Java array):
// neither names a conversation, nor may one be given to it.
bool IsNoId(uint64_t word) { return word == IdWord(kBlankId) || word == 0; }

// The pseudo ids are the registrations': no conversation's id either.
bool InUseAnywhere(const char *candidate) {
  const uint64_t word = IdWord(candidate);
  return IsNoId(word) || STIIsPseudoConvId(candidate) || Scan(word, false) != nullptr ||
         Scan(word, true) != nullptr;
}

// The next variant of one byte of an id: digits cycle '0'..'9', any byte
// from '9' up starts at '0'.
char NextVariant(char c) {
  const auto next = static_cast<unsigned char>(static_cast<unsigned char>(c) + 1);
  return next >= ':' ? '0' : static_cast<char>(next);
}

}  // namespace

// ---------------------------------------------------------------------------
// Holds
// ---------------------------------------------------------------------------

namespace {
// Each hold its own token: a thread's later hold is not mistaken for its
// earlier one.
std::atomic<uint64_t> hold_tokens{0};
}  // namespace

CpicConvHold::CpicConvHold(const char *id, const ZOR_UC *fn)
    : CpicConvHold(id != nullptr ? STISearchUserConv(id, 0) : nullptr, id, fn) {}

CpicConvHold::CpicConvHold(CONV_PROTO *e, const char *id, const ZOR_UC *fn) {
  if (id == nullptr || e == nullptr) return;
  const uint64_t token = hold_tokens.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t none = 0;
  if (!e->hold.compare_exchange_strong(none, token, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    refused_ = true;
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_STATE_CHECK, CpicIdText(id).text, fn,
                cU("another thread's call on this conversation"));
    DPTRC_IF(cpic_tl >= DPTRC_ERR, cpic_tf, cU("%s: conversation %s busy in another thread\n"), fn,
             CpicIdText(id).text);
    return;
  }
  // Freed and taken again between the search and the hold: not this id's.
  if (!e->ext_conv_id.Is(id) || e->in_use.load(std::memory_order_acquire) == 0) {
    uint64_t mine = token;
    e->hold.compare_exchange_strong(mine, 0, std::memory_order_release, std::memory_order_relaxed);
    return;
  }
  entry_ = e;
  token_ = token;
}

CpicConvHold::~CpicConvHold() {
  if (entry_ == nullptr) return;
  // Still this call's (not freed by it or, under the table's lock, by
  // anyone): an idle conversation gives its send buffer back while no other
  // call can be using it. One that keeps data in it for its next call (a
  // buffered send) takes no lock; the fields looked at are this call's.
  if (entry_->hold.load(std::memory_order_acquire) == token_ && STISendBufIdle(entry_)) {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    if (entry_->hold.load(std::memory_order_acquire) == token_) STIGiveBackSendBuf(entry_);
  }
  uint64_t mine = token_;
  entry_->hold.compare_exchange_strong(mine, 0, std::memory_order_release,
                                       std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Ids
// ---------------------------------------------------------------------------

void CPIC_CONV_ID::Store(const char *id) noexcept {
  word_.store(IdWord(id), std::memory_order_release);
}

void CPIC_CONV_ID::Load(char *out) const noexcept {
  const uint64_t word = word_.load(std::memory_order_acquire);
  memcpy(out, &word, sizeof word);
}

bool CPIC_CONV_ID::Is(const char *id) const noexcept {
  return word_.load(std::memory_order_acquire) == IdWord(id);
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

CONV_PROTO *STIConvAt(int slot) {
  if (slot < 0 || slot >= cpic_max_conv.load(std::memory_order_acquire)) return nullptr;
  return conv_chunks[slot >> kChunkBits].load(std::memory_order_acquire) +
         (slot & (kChunkSize - 1));
}

int STIAllocConvMem(int count) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  const int max = cpic_max_conv.load(std::memory_order_relaxed);
  if (max >= 0) {
    if (count <= max) {
      DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: already allocated (%d)\n"),
               cU("STIAllocConvMem"), max);
      return CM_OK;
    }
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: oops no_elem=%d > cpic_max_conv=%d\n"),
             cU("STIAllocConvMem"), count, max);
    return CM_RESOURCE_FAILURE_RETRY;
  }
  // A table of 0 entries exists and only waits to be grown.
  if (count < 0 || count > CPIC_MAX_CONV_LIMIT || !AddChunks(count)) {
    RecordNoMem(cU("malloc"), count < 0 || count > CPIC_MAX_CONV_LIMIT ? 0 : ENOMEM,
                static_cast<long>(count) * static_cast<long>(sizeof(CONV_PROTO)));
    return CM_RESOURCE_FAILURE_NO_RETRY;
  }
  cpic_curr_conv = 0;
  cpic_peak_conv = 0;
  cpic_max_conv.store(count, std::memory_order_release);
  return CM_OK;
}

int ZOR_CMMAXCONV(int count) {
  if (CTrcInitLib() != 0) {
    fprintf(stderr, "%s: CTrcInitLib() failed\n", "ZOR_CMMAXCONV");
    return CM_UNSUCCESSFUL;
  }
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("*************** %s (%d) ***************\n"),
           cU("ZOR_CMMAXCONV"), count);
  {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    const int max = cpic_max_conv.load(std::memory_order_relaxed);
    if (max >= 0) {
      if (count <= max) {
        DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: value lower than actual size (%d)\n"),
                 cU("ZOR_CMMAXCONV"), max);
        return CM_OK;
      }
      if (count > CPIC_MAX_CONV_LIMIT || !AddChunks(count)) {
        RecordNoMem(cU("realloc"), count > CPIC_MAX_CONV_LIMIT ? 0 : ENOMEM,
                    static_cast<long>(count) * static_cast<long>(sizeof(CONV_PROTO)));
        return CM_UNSUCCESSFUL;
      }
      // The new entries were reset before the size that shows them.
      cpic_max_conv.store(count, std::memory_order_release);
      DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: reallocated %d -> %d conversation slots\n"),
               cU("ZOR_CMMAXCONV"), max, count);
      return CM_OK;
    }
    if (count < 0) {
      DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf, cU("%s: %d < 0"), cU("ZOR_CMMAXCONV"),
                   count);
      return CM_PARAMETER_ERROR;
    }
    if (STIAllocConvMem(count) != CM_OK) {
      DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                   cU("%s: can't allocate memory for %d conversations"), cU("ZOR_CMMAXCONV"),
                   count);
      return CM_RESOURCE_FAILURE_NO_RETRY;
    }
  }
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: allocated %d conversation slots\n"),
           cU("ZOR_CMMAXCONV"), count);
  if (cpic_initialized.load(std::memory_order_acquire)) return CM_OK;
  int rc = CM_OK;
  return STInitGlobals(&rc, 1, nullptr, 0);
}

int STIGetNewConv(const ZOR_UC *caller, int *slot) {
  CPIC_GLOB *glob = STIGetGlob();
  if (glob == nullptr) return CM_RESOURCE_FAILURE_RETRY;
  CONV_PROTO *entry = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    const int max = cpic_max_conv.load(std::memory_order_relaxed);
    const int free = FirstFree(max);
    if (free >= 0) entry = STIConvAt(free);
    if (entry == nullptr) {
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_MAX_CONV, max < 0 ? 0 : max);
      return CM_PRODUCT_SPECIFIC_ERROR;
    }
    entry->in_use.store(1, std::memory_order_release);
    conv_used[entry->conv_idx >> kChunkBits].fetch_or(SlotBit(entry->conv_idx),
                                                      std::memory_order_release);
    glob->last_slot = entry->conv_idx;
    cpic_curr_conv = cpic_curr_conv + 1;
    if (cpic_curr_conv > cpic_peak_conv) cpic_peak_conv = static_cast<int>(cpic_curr_conv);
  }
  // The slot is this thread's now; the rest needs no lock.
  entry->snc_data = static_cast<struct snc_data *>(calloc(1, sizeof(struct snc_data)));
  entry->dt = static_cast<ZOR_RAW *>(calloc(1, CPIC_DT_SIZE));
  if (entry->snc_data == nullptr || entry->dt == nullptr) {
    RecordNoMem(
        caller, errno,
        entry->snc_data == nullptr ? static_cast<long>(sizeof(struct snc_data)) : CPIC_DT_SIZE);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  entry->snc_data->version = 1;
  entry->snc_data->mode = CPIC_SNC_MODE_ENV;
  entry->snc_data->role = 0;
  // The table was reset before the set-up read the environment: the
  // settings copied at reset are taken again now.
  entry->trace_raw = cpic_trace_raw;
  entry->trace_appchdr = cpic_trace_appchdr;
  {
    DpTrcEntry trace;
    entry->trace_level = static_cast<int>(cpic_tl);
    entry->trace_file = static_cast<FILE *>(cpic_tf);
  }
  CpicStateBuffer(entry, caller, cpic_buffering ? CPIC_BUFFER_EMPTY : CPIC_BUFFER_DISABLED);
  const time_t now = time(nullptr);
  // The listener's ping round reads these of every taken entry, under the
  // table lock.
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  entry->connect_timeout = cpic_connect_timeout;
  entry->timeout = cpic_timeout;
  entry->created = now;
  entry->ping_on = static_cast<unsigned char>(static_cast<int>(cpic_ping));
  entry->ping_reply = cpic_ping_reply;
  entry->ping_period = cpic_ping_period;
  entry->ping_timeout = cpic_ping_timeout;
  entry->last_ping = CpicIoNow();
  entry->last_sel_req = entry->last_ping;
  entry->sel_status = 0;
  *slot = entry->conv_idx;
  return CM_OK;
}

// Declared with the gateway input and output; the defaults of every entry.
int STINiRead(NI_HDL handle, ZOR_RAW *buffer, int length, int timeout, int *readLength, int slot);
int STINiWrite(NI_HDL handle, const ZOR_RAW *data, int length, int timeout, int *written, int slot);

void STIInitConvProto(CONV_PROTO *entry, int freeSlot) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  free(entry->gw_host);
  free(entry->gw_serv);
  free(entry->reg_tp_name);
  STIFreeSendBuf(entry->send_buf);
  free(entry->snc_data);
  free(entry->dt);
  // Ids before in_use: a scan that still sees the slot taken sees blank ids.
  entry->ext_conv_id.Store(kBlankId);
  entry->gw_conv_id.Store(kBlankId);
  static_cast<CPIC_CONV_FIELDS &>(*entry) = CPIC_CONV_FIELDS{};
  CpicStateReset(entry, cpic_buffering);
  entry->connect_timeout = cpic_connect_timeout;
  entry->trace_raw = cpic_trace_raw;
  entry->trace_appchdr = cpic_trace_appchdr;
  entry->last_ping = CpicIoNow();
  entry->last_sel_req = entry->last_ping;
  entry->read_fn = STINiRead;
  entry->read_fn_name = cU("STINiRead");
  entry->write_fn = STINiWrite;
  entry->write_fn_name = cU("STINiWrite");
  entry->close_fn = STINiCloseHandle;
  entry->close_fn_name = cU("STINiCloseHandle");
  // Read by other threads without the lock: stored one by one.
  entry->trace_level = 0;
  entry->trace_file = nullptr;
  // The call that frees the slot no longer holds it (its hold's end then
  // leaves a new conversation's hold alone).
  if (freeSlot != 0) entry->hold.store(0, std::memory_order_release);
  if (freeSlot != 0 && entry->in_use.load(std::memory_order_relaxed) != 0) {
    entry->in_use.store(0, std::memory_order_release);
    conv_used[entry->conv_idx >> kChunkBits].fetch_and(~SlotBit(entry->conv_idx),
                                                       std::memory_order_release);
    cpic_curr_conv = cpic_curr_conv - 1;
  }
}

// ---------------------------------------------------------------------------
// Per-thread record
// ---------------------------------------------------------------------------

namespace {
// The calling thread's record as the key last gave it, taken without asking
// the key again while the key is the same one (every verb asks several
// times). The generation changes when the key is deleted.
std::atomic<unsigned> glob_generation{1};
struct OwnGlob {
  CPIC_GLOB *glob = nullptr;
  unsigned generation = 0;
};
thread_local OwnGlob own_glob;
}  // namespace

CPIC_GLOB *STIGetGlob() {
  const unsigned generation = glob_generation.load(std::memory_order_acquire);
  if (own_glob.glob != nullptr && own_glob.generation == generation) return own_glob.glob;
  // The key is made once; every later call stays off the thread library's
  // lock, so the last-slot path of a search takes none.
  if (std::atomic_ref<THR_KEY>(cpic_glob_key).load(std::memory_order_acquire) == THR_KEY_NONE) {
    const unsigned made = ThrKeyGet(&cpic_glob_key, CpicFreeGlob);
    if (made != THR_ERR_OK && made != THR_ERR_EXISTS) {
      RecordNoMem(cU("STIGetGlob"), EAGAIN, static_cast<long>(sizeof(CPIC_GLOB)));
      return nullptr;
    }
  }
  auto *glob = static_cast<CPIC_GLOB *>(ThrKeyVarGet(&cpic_glob_key));
  if (glob != nullptr) {
    own_glob = {glob, generation};
    return glob;
  }
  glob = static_cast<CPIC_GLOB *>(calloc(1, sizeof(CPIC_GLOB)));
  if (glob == nullptr) {
    RecordNoMem(cU("STIGetGlob"), errno, static_cast<long>(sizeof(CPIC_GLOB)));
    return nullptr;
  }
  glob->last_slot = -1;
  glob->own_name_len = 0;
  if (ThrKeyVarSet(&cpic_glob_key, glob) != THR_ERR_OK) {
    free(glob);
    RecordNoMem(cU("STIGetGlob"), ENOMEM, static_cast<long>(sizeof(CPIC_GLOB)));
    return nullptr;
  }
  own_glob = {glob, generation};
  return glob;
}

void CpicFreeGlob(void *record) {
  if (std::atomic_ref<THR_KEY>(cpic_glob_key).load(std::memory_order_acquire) == THR_KEY_NONE)
    return;
  void *own = ThrKeyVarGet(&cpic_glob_key);
  if (record == nullptr) record = own;
  if (record != nullptr && record == own) ThrKeyVarSet(&cpic_glob_key, nullptr);
  // Also as the key's destructor at the thread's end, when the key no
  // longer gives the record.
  if (record != nullptr && record == own_glob.glob) own_glob.glob = nullptr;
  free(record);
}

// ---------------------------------------------------------------------------
// Search and ids
// ---------------------------------------------------------------------------

CONV_PROTO *STISearchConv(const char *id, int report, int byGatewayId) {
  CPIC_GLOB *glob = STIGetGlob();
  const uint64_t word = IdWord(id);
  // An entry being set up is in use with blank ids: no caller's id is it.
  if (IsNoId(word)) glob = nullptr;
  if (glob != nullptr) {
    CONV_PROTO *last = STIConvAt(glob->last_slot);
    if (last != nullptr && last->in_use.load(std::memory_order_acquire) != 0) {
      if (last->ext_conv_id.Word() == word) {
        DPTRC_IF(cpic_tl >= DPTRC_DETAIL, cpic_tf, cU("%s: found conv without search\n"),
                 cU("STISearchConv"));
        return last;
      }
      if (byGatewayId != 0 && last->gw_conv_id.Word() == word) {
        DPTRC_IF(cpic_tl >= DPTRC_DETAIL, cpic_tf, cU("%s: found gwy conv without search\n"),
                 cU("STISearchConv"));
        return last;
      }
    }
  }
  CONV_PROTO *found = IsNoId(word) ? nullptr : Scan(word, false);
  if (found != nullptr) {
    DPTRC_IF(cpic_tl >= DPTRC_DETAIL, cpic_tf, cU("%s: found conv after search (%d)\n"),
             cU("STISearchConv"), found->conv_idx);
    if (glob != nullptr && byGatewayId == 0) glob->last_slot = found->conv_idx;
    return found;
  }
  if (byGatewayId != 0 && !IsNoId(word)) {
    found = Scan(word, true);
    if (found != nullptr) return found;
  }
  if (report == 1) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_CONV, CpicIdText(id).text);
  }
  return nullptr;
}

CONV_PROTO *STISearchUserConv(const char *id, int report) {
  // No conversation is given an id of that form, so the form alone says
  // the id is a registration's, also while its entry is being set up.
  if (id != nullptr && STIIsPseudoConvId(id)) {
    if (report == 1) CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_CONV, CpicIdText(id).text);
    return nullptr;
  }
  return STISearchConv(id, report, 0);
}

void STIGenerateNewConvId(CONV_PROTO *entry) {
  char gw[CPIC_CONV_ID_LEN];
  char candidate[CPIC_CONV_ID_LEN];
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  entry->gw_conv_id.Load(gw);
  memcpy(candidate, gw, sizeof candidate);
  bool found = false;
  for (int pos = 0; pos < CPIC_CONV_ID_LEN && !found; ++pos) {
    for (int variant = 0; variant < 10 && !found; ++variant) {
      candidate[pos] = NextVariant(candidate[pos]);
      found = !InUseAnywhere(candidate);
    }
  }
  // Every variant taken: numbers, bounded by the counter's range so that
  // the loop ends even in a table that held them all.
  for (int tries = 0; !found && tries <= kConvIdCounterMax; ++tries) {
    if (++conv_id_counter > kConvIdCounterMax) conv_id_counter = 0;
    char text[16];
    snprintf(text, sizeof text, "%08d", conv_id_counter);
    memcpy(candidate, text, CPIC_CONV_ID_LEN);
    found = !InUseAnywhere(candidate);
  }
  entry->ext_conv_id.Store(candidate);
  if (entry->trace_level >= DPTRC_FLOW) {
    DpTrcEntry trace;
    DpTrc(entry->trace_file, cU("%s: generate new conversation id %.8s => %.8s\n"),
          cU("STIGenerateNewConvId"), CpicIdText(gw).text, CpicIdText(candidate).text);
  }
}

bool STIAssignConvId(CONV_PROTO *entry, const char *gwId, int byGatewayId, const ZOR_UC *fn) {
  // The search and the store in one hold of the lock: two set-ups that
  // receive the same id at once must not both find it free and keep it.
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  // Blanks and zeros name no conversation (the search finds none by them);
  // a pseudo id's form could meet the id a later registration takes.
  const bool duplicate = IsNoId(IdWord(gwId)) || STIIsPseudoConvId(gwId) ||
                         STISearchConv(gwId, 0, 0) != nullptr ||
                         (byGatewayId != 0 && STISearchConv(gwId, 0, 1) != nullptr);
  entry->gw_conv_id.Store(gwId);
  if (!duplicate) {
    entry->ext_conv_id.Store(gwId);
    return false;
  }
  DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file,
           cU("%s: found duplicate conversation id\n"), fn);
  STIGenerateNewConvId(entry);
  return true;
}

bool STIClaimPseudoConvId(CONV_PROTO *entry, const char *id) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  const CONV_PROTO *other = Scan(IdWord(id), false);
  if (other != nullptr && other != entry) return false;
  entry->gw_conv_id.Store(id);
  entry->ext_conv_id.Store(id);
  return true;
}

int ZOR_CMDELETE(const char *id, int *rc) {
  ErrClear();
  CONV_PROTO *found = id != nullptr ? STISearchUserConv(id, 1) : nullptr;
  if (found == nullptr) {
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  // Held as every other call on a conversation holds it: freed under a
  // running call, the entry and its gateway handle would go to the next
  // conversation while that call still uses them.
  const CpicConvHold hold(found, id, cU("ZOR_CMDELETE"));
  if (hold.Refused()) {
    SetRc(rc, CM_PROGRAM_STATE_CHECK);
    return CM_PROGRAM_STATE_CHECK;
  }
  CONV_PROTO *entry = hold.Entry();
  if (entry == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_CONV, CpicIdText(id).text);
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  const int check = STIDAQLocCheckState(id, CM_DELETE, entry, rc);
  if (check != CM_OK) return check;
  STITraceIdMap(cU("ZOR_CMDELETE"), entry);
  STITraceDt(cU("ZOR_CMDELETE"), entry);
  // The entry goes whatever the close says: a handle it refuses is gone already.
  if (entry->read_hdl != NI_INVALID_HDL) (void)GwIoClose(entry->read_hdl, entry->conv_idx);
  STIInitConvProto(entry, 1);
  SetRc(rc, CM_OK);
  return CM_OK;
}

// ---------------------------------------------------------------------------
// Trace switches over every entry
// ---------------------------------------------------------------------------

namespace {

// Runs set over every entry. Called with the trace lock held, so it takes
// no other lock: the size and the chunks are read atomically, and the two
// trace fields are atomic.
template <typename Set>
void ForEachEntry(Set set) {
  const int max = cpic_max_conv.load(std::memory_order_acquire);
  for (int base = 0; base < max; base += kChunkSize) {
    CONV_PROTO *chunk = conv_chunks[base >> kChunkBits].load(std::memory_order_acquire);
    if (chunk == nullptr) return;  // taken out by the process end
    const int n = max - base < kChunkSize ? max - base : kChunkSize;
    for (int i = 0; i < n; ++i) set(chunk[i]);
  }
}

}  // namespace

int STIChangeTraceAll() {
  const int level = cpic_tl;
  FILE *file = cpic_tf;
  ForEachEntry([&](CONV_PROTO &e) {
    e.trace_level = level;
    e.trace_file = file;
  });
  return 0;
}

int STIChangeTraceLevelAll() {
  const int level = cpic_tl;
  ForEachEntry([&](CONV_PROTO &e) { e.trace_level = level; });
  return 0;
}

int STIChangeTraceFileAll() {
  FILE *file = cpic_tf;
  ForEachEntry([&](CONV_PROTO &e) { e.trace_file = file; });
  return 0;
}

int STILeaveTraceFileAll(FILE *old) {
  FILE *file = cpic_tf;
  ForEachEntry([&](CONV_PROTO &e) {
    if (static_cast<FILE *>(e.trace_file) == old) e.trace_file = file;
  });
  return 0;
}

// ---------------------------------------------------------------------------
// Process end
// ---------------------------------------------------------------------------

void CpicProExit() {
  STIExitSelSet();
  STISideInfoExit();
  if (std::atomic_ref<THR_KEY>(cpic_glob_key).load(std::memory_order_acquire) != THR_KEY_NONE) {
    CpicFreeGlob(nullptr);
    ThrKeyDel(&cpic_glob_key);
    glob_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  CONV_PROTO *gone[kMaxChunks];
  int goneCount = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    cpic_max_conv.store(-1, std::memory_order_release);
    cpic_curr_conv = -1;
    cpic_peak_conv = -1;
    for (int c = 0; c < conv_chunk_count; ++c) {
      gone[goneCount++] = conv_chunks[c].exchange(nullptr, std::memory_order_acq_rel);
      conv_used[c].store(0, std::memory_order_relaxed);
    }
    conv_chunk_count = 0;
    conv_id_counter = 0;
    cpic_ni_started = false;
  }
  // A walk over every entry runs under the trace lock alone (ForEachEntry):
  // one that found a chunk before it was taken out ends before the chunk
  // is freed.
  { DpTrcEntry entry; }
  for (int c = 0; c < goneCount; ++c) {
    for (int i = 0; i < kChunkSize; ++i) STIInitConvProto(&gone[c][i], 0);
    delete[] gone[c];
  }
  ThrCSDelete(&snc_cs);
  ThrCSDelete(&sideinfo_cs);
  ThrCSDelete(&wakeup_cs);
  // A call after the process end sets the layer up again instead of
  // reading a table that is gone.
  cpic_initialized.store(false, std::memory_order_release);
}
