// The session record: creation, binding to an adapter, clean-up; SNC's
// buffers and memory helpers; the names of states, roles and QOP values.
#include <cstdlib>
#include <cstring>
#include <new>

#include "krn/snc/sncint.h"

namespace {

// Manages a session record from allocation to clean-up, together with the buffers and names it
// owns. A session starts with default protection levels and possibly no adapter chosen;
// SncPSessionUpdate later binds it once to an adapter and limits those levels to what the adapter
// offers. Sessions handed to callers are linked in one list guarded by the SNC mutex, which lets
// shutdown release their library objects while the records themselves stay with the callers.
// Clean-up empties a record without freeing it.
void ClearName(SNC_NAME_ID *n, uint16_t idx) {
  *n = SNC_NAME_ID{};
  n->idx = idx;
}

const char *NameOrEmpty(const SNC_NAME_ID &n) {
  return (n.xp_name == nullptr || n.nt == 3) ? "<empty>" : n.printable;
}

}  // namespace

void *SncPXAlloc(size_t size, bool zeroed) {
  void *p = zeroed ? calloc(1, size) : malloc(size);
  if (p == nullptr)
    SncPDevTraceErr(__FILE__, __LINE__, "SncPXAlloc(size=%lu) failed!",
                    static_cast<unsigned long>(size));
  return p;
}

void SncPXFree(void *pointer_address) {
  // The argument is the address of the caller's pointer, passed as void * so that it fits every
  // pointer type. The compiler cannot notice when the pointer itself is passed by mistake.
  // Clearing the pointer makes a second call do nothing.
  void **pp = static_cast<void **>(pointer_address);
  if (pp != nullptr && *pp != nullptr) {
    free(*pp);
    *pp = nullptr;
  }
}

char *SncPNewString(const char *text, long length) {
  if (text == nullptr) return nullptr;
  // A length of zero or less means the text is terminated and gets measured. A positive length is
  // copied as given, so text must have that many readable bytes. The caller frees the copy.
  size_t n = length <= 0 ? strlen(text) : static_cast<size_t>(length);
  auto *copy = static_cast<char *>(SncPXAlloc(n + 1, false));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

size_t SncPBlockSize(size_t needed) {
  // The rule's mask keeps 31 bits: a larger sum would lose its top bit and
  // give a block far smaller than asked for.
  if (needed > SNC_BLOCK_NEED_MAX) return 0;
  // 2087 is 2047 + 40, so this rounds needed + 40 up to a multiple of 2048 and takes the 40 off
  // again. A need of 1000 or 2008 gives 2008, while 2009 gives 4056. The result is never below
  // needed.
  return ((needed + 2087) & 0x7FFFF800u) - 40;
}

int SncPAllocBuffer(SNC_BUFFER *buf, size_t n, bool keep) {
  const size_t extra = snc_max_wrap_overhead + SNC_BUFFER_RESERVE;
  // The limit is checked by subtraction because n + extra could overflow; the first test keeps
  // that subtraction from wrapping.
  if (extra > SNC_BLOCK_NEED_MAX || n > SNC_BLOCK_NEED_MAX - extra) return SNCERR_NO_RESOURCE;
  const size_t need = n + extra;
  // A block that is already large enough stays as it is, contents included, so pointers into it
  // remain valid. A borrowed buffer has capacity zero and always moves on to a block of its own.
  if (buf->capacity >= need) return SNCERR_OK;
  const size_t size = SncPBlockSize(need);
  auto *block = static_cast<unsigned char *>(SncPXAlloc(size, false));
  if (block == nullptr) return SNCERR_NO_RESOURCE;
  // The old contents are copied before the old block is freed, and a failed allocation returns
  // earlier with the buffer unchanged.
  if (keep && buf->data != nullptr && buf->used > 0)
    memcpy(block, buf->data, buf->used < size ? buf->used : size);
  // Capacity zero marks memory of the caller, which is replaced here but not freed.
  if (buf->capacity != 0) free(buf->data);
  buf->data = block;
  buf->capacity = size;
  // What remains for data after the wrap overhead and the reserve is at least n, because size is
  // at least need.
  buf->usable = size - snc_max_wrap_overhead - SNC_BUFFER_RESERVE;
  return SNCERR_OK;
}

void SncPFreeBuffer(SNC_BUFFER *buf) {
  // A borrowed buffer describes the caller's memory: nothing of it is ours.
  if (buf->capacity == 0) return;
  free(buf->data);
  *buf = SNC_BUFFER{};
}

bool SncPCopyName(SNC_NAME_ID *dst, const SNC_NAME_ID *src) {
  *dst = *src;
  // The structure copy has just made both names point to the same bytes; this is cleared at once
  // so that they never have two owners. Whatever dst owned before is overwritten, so the caller
  // frees it first.
  dst->xp_name = nullptr;
  if (src->xp_name == nullptr) return true;
  // One byte beyond xp_len is copied as well, so the source must have that byte.
  auto *copy = static_cast<unsigned char *>(SncPXAlloc(src->xp_len + 1u, false));
  if (copy == nullptr) {
    // The printable text is still copied on this path; the exported name is missing and its type
    // and length say so.
    dst->xp_type = 0;
    dst->xp_len = 0;
    return false;
  }
  memcpy(copy, src->xp_name, src->xp_len + 1u);
  dst->xp_name = copy;
  return true;
}

void SncPFreeName(SNC_NAME_ID *name) {
  // The printable text and the index stay; only the exported form is released.
  SncPXFree(&name->xp_name);
  name->xp_type = 0;
  name->xp_len = 0;
}

SNC_HDL_DESC *SncPNewHdl(uint32_t idx) {
  void *mem = SncPXAlloc(sizeof(SNC_HDL_DESC), true);
  if (mem == nullptr) return nullptr;
  // The object is constructed in memory from SncPXAlloc, so its storage goes back through free and
  // not through delete.
  auto *s = new (mem) SNC_HDL_DESC{};
  s->eyecatcher = SNC_EYECATCHER;
  s->load_gen = snc_load_gen.load();
  s->idx = idx;
  s->me.idx = s->peer.idx = static_cast<uint16_t>(idx);
  return s;
}

int SncPSessionInit(SNC_HDL *hdl, int transport) {
  // With two or more adapters the choice is left open for SncPSessionUpdate; with one or none,
  // index 0 is assumed.
  SNC_HDL_DESC *s = SncPNewHdl(snc_ads_count >= 2 ? SNC_IDX_UNDECIDED : 0);
  *hdl = s;
  if (s == nullptr) return SNCERR_NO_RESOURCE;
  if (!snc_sec_avail) s->ctx_movable = 1;
  s->transport = transport;
  const SNC_HDL_DESC *def =
      (snc_ads_count == 1 && snc_ads[0] != nullptr) ? snc_ads[0]->default_hdl : nullptr;
  if (def != nullptr) {
    s->qop_use = def->qop_use;
    s->qop_min = def->qop_min;
    s->qop_max = def->qop_max;
    s->qop_maxavail = def->qop_maxavail;
  } else {
    s->qop_use = sncqop_use;
    s->qop_min = sncqop_min;
    s->qop_max = sncqop_max;
    s->qop_maxavail = sncqop_maxavail;
  }
  return SNCERR_OK;
}

namespace {
// The first of the sessions handed to callers (under the SNC mutex).
SNC_HDL_DESC *snc_live_first = nullptr;
}  // namespace

void SncPLinkSession(SNC_HDL_DESC *hdl) {
  if (hdl == nullptr) return;
  // New sessions go to the front. The caller holds the SNC mutex and must not link a session
  // twice, as that would break the chain.
  hdl->live_prev = nullptr;
  hdl->live_next = snc_live_first;
  if (snc_live_first != nullptr) snc_live_first->live_prev = hdl;
  snc_live_first = hdl;
}

void SncPUnlinkSession(SNC_HDL_DESC *hdl) {
  // A session without a predecessor that is not the head is not in the list, so unlinking it again
  // does nothing.
  if (hdl == nullptr || (hdl->live_prev == nullptr && snc_live_first != hdl)) return;
  if (hdl->live_prev != nullptr)
    hdl->live_prev->live_next = hdl->live_next;
  else
    snc_live_first = hdl->live_next;
  if (hdl->live_next != nullptr) hdl->live_next->live_prev = hdl->live_prev;
  hdl->live_prev = hdl->live_next = nullptr;
}

void SncPReleaseLiveSessions() {
  static const char *const kFn = "SncDone";
  while (SNC_HDL_DESC *s = snc_live_first) {
    // Taking the session off the list before the validity test guarantees that the loop moves on
    // and ends.
    SncPUnlinkSession(s);
    if (!SncPValidHdl(s)) continue;
    // As the session's own end would, but its SNC buffers stay (a frame it
    // handed out may still be on its way): its end after this one frees
    // them without the library.
    if (s->idx < static_cast<uint32_t>(snc_ads_count))
      SncPDeleteContext(snc_ads[s->idx], kFn, __LINE__, true, &s->gss_ctx, s);
    SNC_ADAPTER *ad = SncPAdapterOf(s);
    if (ad == nullptr && snc_ads_count > 0) ad = snc_ads[0];
    SncPSessionCleanup(s, true, false);
    // SncPSessionCleanup was told to keep the buffers and so skipped this one. It belongs to the
    // library and has to be returned before the library goes.
    SncPReleaseBuffer(ad, kFn, __LINE__, &s->unwrapped, s);
    s->unwrapped = gss_buffer_desc{0, nullptr};
  }
}

int SncPSessionUpdate(SNC_HDL hdl, unsigned i) {
  static const char *const kFn = "SncPSessionUpdate";
  // Binding happens once; later calls return without looking at i.
  if (!SncPValidHdl(hdl) || hdl->bound) return SNCERR_OK;
  hdl->bound = 1;
  SNC_ADAPTER *ad = i < static_cast<unsigned>(snc_ads_count) ? snc_ads[i] : nullptr;
  const SNC_HDL_DESC *def = ad ? ad->default_hdl : nullptr;
  const bool me_valid = hdl->me.idx < static_cast<unsigned>(snc_ads_count);
  // The session's own name was set for another adapter than i. Adapter i wins, and the name is
  // replaced below.
  const bool other_adapter = hdl->me_set && me_valid && hdl->me.idx != i;
  if (other_adapter)
    SncPDevTraceErr(__FILE__, __LINE__,
                    "%.32s(snc_hdl=%p,idx=%d): Huh? me->idx==%d, overriding from Adapter\n", kFn,
                    static_cast<void *>(hdl), static_cast<int>(i), static_cast<int>(hdl->me.idx));
  if (!hdl->me_set || !me_valid || other_adapter) {
    // The old exported name is freed first, because SncPCopyName overwrites the pointer without
    // freeing it.
    SncPFreeName(&hdl->me);
    if (def != nullptr) {
      SncPCopyName(&hdl->me, &def->me);
      if (ct_level >= 3)
        SncPDevTrace(DPTRC_DETAIL,
                     "%.32s(snc_hdl=%p,idx=%d): Uses adapter default cred\n    \"%.256s\"\n", kFn,
                     static_cast<void *>(hdl), static_cast<int>(i), NameOrEmpty(hdl->me));
    } else {
      ClearName(&hdl->me, static_cast<uint16_t>(i));
    }
  } else if (hdl->me.printable[0] != '\0' || hdl->me.xp_name != nullptr) {
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL,
                   "%.32s(snc_hdl=%p,idx=%d): Requesting credentials for name\n    \"%.256s\"\n",
                   kFn, static_cast<void *>(hdl), static_cast<int>(i), hdl->me.printable);
  } else if (ct_level >= 3) {
    SncPDevTrace(DPTRC_DETAIL,
                 "%.32s(snc_hdl=%p,idx=%d): <empty> me: Request for default GSS-API credentials\n",
                 kFn, static_cast<void *>(hdl), static_cast<int>(i));
  }
  hdl->me_set = 1;
  // A name copied from the default session brings that session's index along, so it is set to this
  // adapter afterwards.
  hdl->me.idx = static_cast<uint16_t>(i);
  hdl->idx = i;
  if (ad != nullptr) {
    hdl->conf_avail = ad->pub.conf_avail;
    hdl->integ_avail = ad->pub.integ_avail;
    hdl->ctx_movable = ad->pub.ctx_exportable;
    if (def != nullptr) hdl->mech_id = def->mech_id;
    const int cap = ad->qop_max;
    // Levels are only lowered, never raised. With a cap of 2, levels of 3, 3 and 1 become 2, 2 and
    // 1.
    if (hdl->qop_maxavail > cap) hdl->qop_maxavail = cap;
    if (hdl->qop_max > cap) hdl->qop_max = cap;
    if (hdl->qop_use > cap) hdl->qop_use = cap;
    if (hdl->qop_min > cap) hdl->qop_min = cap;
  }
  return SNCERR_OK;
}

int SncPSessionCleanup(SNC_HDL hdl, bool release, bool free_buffers) {
  static const char *const kFn = "SncPSessionCleanup";
  if (!SncPValidHdl(hdl)) return SNCERR_OK;
  // Restarting the count makes SncPErrFunc treat the next failure as the first one.
  hdl->err_count = 0;
  hdl->last_maj_stat = hdl->last_min_stat = 0;
  SNC_ADAPTER *ad = nullptr;
  if (hdl->idx < static_cast<uint32_t>(snc_ads_count)) {
    ad = snc_ads[hdl->idx];
  } else {
    // An undecided session normally holds no library objects. If it does, the first adapter is
    // used to release them and the trace says so.
    ad = snc_ads_count > 0 ? snc_ads[0] : nullptr;
    if (hdl->gss_cred != nullptr || hdl->unwrapped.value != nullptr || hdl->gss_name != nullptr)
      SncPDevTraceErr(__FILE__, __LINE__,
                      "%s(): Uh-oh!  p_snc_hdl->idx(%d) > snc_ads_count(%d) !?\n", kFn,
                      static_cast<int>(hdl->idx), snc_ads_count);
  }
  if (release) {
    SncPReleaseCred(ad, kFn, __LINE__, &hdl->gss_cred, hdl);
    SncPReleaseName(ad, kFn, __LINE__, &hdl->gss_name, hdl);
    hdl->gss_cred = nullptr;
  }
  if (free_buffers) {
    SncPFreeBuffer(&hdl->aux_buf);
    SncPFreeBuffer(&hdl->out_buf);
    SncPReleaseBuffer(ad, kFn, __LINE__, &hdl->unwrapped, hdl);
    hdl->unwrapped = gss_buffer_desc{0, nullptr};
    // The saved error goes with the buffers, so it can still be read after a clean-up that
    // released the credentials alone.
    SncPXFree(&hdl->last_error);
  }
  return SNCERR_OK;
}

const char *SncIStateName(int state) {
  static const char *const kNames[] = {"NONE",         "UNDECIDED",   "DO_INITIATE", "DO_ACCEPT",
                                       "DO_INI_REFR",  "DO_ACC_REFR", "INITIATING",  "ACCEPTING",
                                       "INI_REFR",     "ACC_REFR",    "ESTABLISHED", "SHUTDOWN",
                                       "SHUTDOWN_MSG", "DEAD",        "ERROR"};
  // The table is indexed by the state's value, so a new state needs its name at the same position,
  // and SNC_STATE_ERROR must remain the last.
  return (state >= 0 && state <= SNC_STATE_ERROR) ? kNames[state] : "????";
}

const char *SncIRoleName(int role) {
  static const char *const kNames[] = {"NO_ROLE", "INITIATE", "ACCEPT", "HIDDEN_INITIATE"};
  // The same indexing applies here, with SNC_HIDDEN_INITIATE as the upper bound.
  return (role >= 0 && role <= SNC_HIDDEN_INITIATE) ? kNames[role] : "????";
}

const char *SncIQOPName(int qop) {
  switch (qop) {
    case SNC_QOP_NONE: return "None";
    case SNC_QOP_OPEN: return "Open";
    case SNC_QOP_INTEGRITY: return "Integrity";
    case SNC_QOP_PRIVACY: return "Privacy";
    case SNC_QOP_MIN_DEFAULT: return "min default";
    case SNC_QOP_DEFAULT: return "default";
    case SNC_QOP_MAX_DEFAULT: return "max default";
    default: return "????";
  }
}
