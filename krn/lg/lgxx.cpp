// The base of the logon groups: settings, codes and their texts, the error
// recording, lg_mtx, the one anonymous message-server connection and the
// hooks of the internal mode.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "include/zorresult.h"
#include "krn/lg/lgint.h"
#include "krn/ni/ni.h"

std::atomic<int> lg_timeout{10000};
std::atomic<int> lg_lb_timeout{60000};
std::atomic<int> lg_lb_requests{1000};
std::atomic<int> lg_lb_cache_timeout{60000};
std::atomic<int> lg_getj2ee{0};

std::atomic<LG_MSGETNAME_FN> lg_msgetname{nullptr};
std::atomic<LG_MSGETSNC_FN> lg_msgetsnc{nullptr};
std::atomic<LG_MSCHKVHOST_FN> lg_mschkvhost{nullptr};
std::atomic<LG_MSCHKVHOST2_FN> lg_mschkvhost2{nullptr};
std::atomic<LG_MSLIST_FN> lg_mslist{nullptr};
std::atomic<int> lg_client_is_msgserver{0};

namespace {

// The connection; touched under lg_mtx only.
ZOR_UC *lg_mshost = nullptr;
ZOR_UC *lg_msserv = nullptr;
int lg_attached = 0;
int lg_ms_attached = 0;

// The argument text of the error being recorded: the calling thread's, in a
// result slot, since LgIErrtxt hands it out (valid until the thread's next
// text, also after the thread ended).
struct ErrText {
  ZOR_UC text[LG_ERRTXT_LEN];
};
ZorLasting<ZorResultStore<ErrText>> gErrText;

// Per thread: what a failure leaves for the error call that follows it on
// the same thread (the Java side asks on the thread that called); numbers
// read back by that thread, never handed out.
thread_local int last_msrc = 0;
thread_local int last_nirc = 0;
thread_local int holds_mtx = 0;

// A std::mutex rather than the thread library's: those do nothing until the
// library's initialisation has run, and the exports may be called before.
std::mutex &LgMtx() {
  static std::mutex m;
  // Made on its first use, as the trace tells once.
  static const bool made = [] {
    LG_TRC(2, cU("%s: ThrMtxInit ok\n"), cU("LgIInitMtx"));
    return true;
  }();
  (void)made;
  return m;
}

struct CodeRow {
  int code;
  const ZOR_UC *name;
  const ZOR_UC *text;
};
constexpr CodeRow kCodes[] = {
    {LG_O_K, cU("ZOR_O_K"), cU("")},
    {LGEINTERN, cU("LGEINTERN"), cU("internal error")},
    {LGENOMEM, cU("LGENOMEM"), cU("out of memory (%s)")},
    {LGEINVAL, cU("LGEINVAL"),
     cU("internal error (this retcode should be handled by caller of LG-layer) , %s")},
    {LGETIMEOUT, cU("LGETIMEOUT"),
     cU("timeout (%d msecs) while waiting for info from message server")},
    {LGENOSNCACTIVE, cU("LGENOSNCACTIVE"), cU("SNC not active for server %s")},
    {LGEGRPNOTFOUND, cU("LGEGRPNOTFOUND"), cU("Group %s not found")},
    {LGESRVNOTFOUND, cU("LGESRVNOTFOUND"), cU("Server %s not found")},
    {LGENOSERVER, cU("LGENOSERVER"), cU("no server found")},
    {LGENOGROUPS, cU("LGENOGROUPS"), cU("no groups found")},
    {LGENOSNCACTIVEG, cU("LGENOSNCACTIVEG"), cU("no server with SNC found for group %s")},
    {LGENOENT, cU("LGENOENT"), cU("no entry found")},
    {LGEACCESSDENIED, cU("LGEACCESSDENIED"),
     cU("access denied or not allowed to perform operation")},
    {LGEINTERN2, cU("LGEINTERN2"), cU("internal error (%s)")},
    {LGENORFC, cU("LGENORFC"), cU("group %s is not rfc enabled")},
    {LGEMSLAYER, cU("LGEMSLAYER"), cU("error in MS-layer")},
    {LGENILAYER, cU("LGENILAYER"), cU("error in NI-layer")},
};

const CodeRow *Row(int code) {
  for (const CodeRow &r : kCodes)
    if (r.code == code) return &r;
  return nullptr;
}

// The text with its one placeholder ("%s" or "%d") replaced by arg.
void Fill(ZOR_UC *out, int size, const ZOR_UC *format, const ZOR_UC *arg) {
  int o = 0;
  for (const ZOR_UC *p = format; *p != 0 && o < size - 1; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      for (const ZOR_UC *a = arg; *a != 0 && o < size - 1; ++a) out[o++] = *a;
      ++p;
      continue;
    }
    out[o++] = *p;
  }
  out[o] = 0;
}

void Record(int code, const ZOR_UC *module, int line, const ZOR_UC *text, const ZOR_UC *fn) {
  // Text from outside (group and host names) goes in as an argument only.
  ErrSet(LG_COMPNAME, LG_ERR_VERSION, module, line, cU("%s"), code, cU("%s"), text,
         fn != nullptr ? fn : cU(""));
}

}  // namespace

/* ------------------------------------------------------------------ texts */

void LgICpy(ZOR_UC *dst, int size, const ZOR_UC *src) {
  if (dst == nullptr || size < 1) return;
  int i = 0;
  if (src != nullptr)
    for (; i < size - 1 && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void LgICpyN(ZOR_UC *dst, int size, const ZOR_UC *src, int n) {
  if (dst == nullptr || size < 1) return;
  int i = 0;
  if (src != nullptr)
    for (; i < size - 1 && i < n && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}

const ZOR_UC *LgISecHost(const ZOR_UC *host, ZOR_UC *buf, int size) {
  if (host == nullptr) return cU("(null)");
  if (NiSecStr2(host, buf, size) != 0) LgICpy(buf, size, cU("***"));
  return buf;
}

/* ------------------------------------------------------------------ errors */

const ZOR_UC *LgIErrtxt(void) {
  const ErrText *mine = gErrText.value.MineOrNull();
  return mine != nullptr ? mine->text : cU("");
}

// Without room for the text the record is made with an empty one.
void LgIErrtxtSet(const ZOR_UC *format, ...) {
  ErrText *mine = gErrText.value.MineOrNull();
  if (mine == nullptr) return;
  va_list ap;
  va_start(ap, format);
  vsnprintfUc(mine->text, LG_ERRTXT_LEN, format, ap);
  va_end(ap);
}

const ZOR_UC *LgIErrFormat(int code) {
  const CodeRow *r = Row(code);
  return r != nullptr ? r->text : cU("unknown error");
}

void LgIErrAs(int code, int text_code, const ZOR_UC *arg, const ZOR_UC *fn, int line) {
  ZOR_UC text[LG_ERRTXT_LEN + 128];
  Fill(text, static_cast<int>(sizeof text / sizeof text[0]), LgIErrFormat(text_code),
       arg != nullptr ? arg : LgIErrtxt());
  Record(code, LG_MODULE, line, text, fn);
}

void LgIErr(int code, const ZOR_UC *arg, const ZOR_UC *fn, int line) {
  LgIErrAs(code, code, arg, fn, line);
}

void LgIErrNum(int code, int arg, const ZOR_UC *fn, int line) {
  ZOR_UC num[16];
  snprintfUc(num, 16, cU("%d"), arg);
  LgIErr(code, num, fn, line);
}

void LgISetMsRc(int rc) { last_msrc = rc; }
void LgISetNiRc(int rc) { last_nirc = rc; }
int LgLastMsRc(void) { return last_msrc; }
int LgLastNiRc(void) { return last_nirc; }

int LgITimeout(int msrc, const ZOR_UC *fn, int line) {
  last_msrc = msrc;
  LgIErrNum(LGETIMEOUT, lg_timeout.load(), fn, line);
  return LGETIMEOUT;
}

int LgIWaitMs(int periods) {
  const int t = lg_timeout.load();
  if (t <= 0 || periods <= 1) return t;
  return t / periods > 0 ? t / periods : 1;
}

int LgIMsLayer(int rc) {
  last_msrc = rc;
  return LGEMSLAYER;
}

void LgErrSet(int code) {
  if (code == LGEMSLAYER) {
    MsErrSet(last_msrc);
    return;
  }
  if (code == LGENILAYER) {
    NiErrSet(last_nirc);
    return;
  }
  if (ErrIsAInfo()) {
    // An error recorded deeper down, or the lookup's own record of this
    // code, says more than the bare text would.
    if (strcmpUc(ErrGetFld(ERR_FLD_LOCATION), ErrGetMyLocation()) != 0) return;
    ZOR_UC num[16];
    snprintfUc(num, 16, cU("%d"), code);
    if (strcmpUc(ErrGetFld(ERR_FLD_COMPONENT), LG_COMPNAME) == 0 &&
        strcmpUc(ErrGetFld(ERR_FLD_RC), num) == 0)
      return;
  }
  ZOR_UC text[LG_ERRTXT_LEN];
  Fill(text, LG_ERRTXT_LEN, LgIErrFormat(code), cU("?"));
  ErrSet(LG_COMPNAME, LG_ERR_VERSION, nullptr, 0, cU("%s"), code, nullptr, text);
}

namespace {
// LgErrorText's name for a caller without a buffer: the calling thread's
// until its next such call, readable after the thread ended until a later
// thread takes the slot.
struct CodeName {
  ZOR_UC text[16];
};
ZorLasting<ZorResultStore<CodeName>> gCodeName;
}  // namespace

const ZOR_UC *LgErrorText(int code, ZOR_UC *buffer) {
  ZOR_UC *out = buffer;
  if (out == nullptr) {
    CodeName *mine = gCodeName.value.MineOrNull();
    if (mine == nullptr) return cU("?");
    out = mine->text;
  }
  const CodeRow *r = Row(code);
  if (r != nullptr)
    LgICpy(out, 16, r->name);
  else
    snprintfUc(out, 16, cU("%d"), code);
  return out;
}

int LgGroupErrmsg(ZOR_UC *buffer, int size) {
  if (buffer == nullptr || size < 500) return LGEINVAL;
  if (!ErrIsAInfo()) {
    buffer[0] = 0;
    return -1;
  }
  LgICpy(buffer, size, ErrPr());
  return 0;
}

int LgReset(void) { return 0; }

int LgInit(void) {
  LG_TRC(1, cU("LG-Layer: Release %s, version %d, %s\n\n"), cU("721"), LG_ERR_VERSION,
         cU("Jan 28 2014"));
  return MsInit();
}

/* ------------------------------------------------------------------ lg_mtx */

int LgILockRun(const ZOR_UC *fn, int (*work)(void *), void *arg) {
  std::mutex &m = LgMtx();
  if (holds_mtx) {
    // A nested locked call would wait on itself for ever.
    LgIErrtxtSet(cU("ThrMtxLock failed (%s)"), cU("already held"));
    LgIErr(LGEINTERN2, nullptr, fn, __LINE__);
    return LGEINTERN2;
  }
  std::lock_guard<std::mutex> guard(m);
  // Given back on every way out: a look-up that threw must not leave this
  // thread refused as a nested caller for the rest of its life.
  struct Holding {
    Holding() { holds_mtx = 1; }
    ~Holding() { holds_mtx = 0; }
    Holding(const Holding &) = delete;
    Holding &operator=(const Holding &) = delete;
  } holding;
  return work(arg);
}

int LgIHoldsMtx(void) { return holds_mtx; }

/* ---------------------------------------------------------------- settings */

namespace {
std::atomic<int> *Setting(int number, const ZOR_UC **name) {
  switch (number & 0xFF) {
    case LG_TIMEOUT: *name = cU("lg_timeout"); return &lg_timeout;
    case LG_LB_TIMEOUT: *name = cU("lg_lb_timeout"); return &lg_lb_timeout;
    case LG_LB_REQUESTS: *name = cU("lg_lb_requests"); return &lg_lb_requests;
    case LG_LB_CACHE_TIMEOUT: *name = cU("lg_lb_cache_timeout"); return &lg_lb_cache_timeout;
    default: return nullptr;
  }
}
int Unknown(int number, const ZOR_UC *fn) {
  LgIErrtxtSet(cU("unknown param %d"), number);
  LgIErr(LGEINVAL, nullptr, fn, __LINE__);
  return LGEINVAL;
}
}  // namespace

int LgSetParam(int number, int value) {
  const ZOR_UC *name = nullptr;
  std::atomic<int> *s = Setting(number, &name);
  if (s == nullptr) return Unknown(number, cU("LgSetParam"));
  s->store(value);
  LG_TRC(2, cU("set %s to %d\n"), name, value);
  return 0;
}

int LgGetParam(int number, int *value) {
  const ZOR_UC *name = nullptr;
  std::atomic<int> *s = Setting(number, &name);
  if (s == nullptr) return Unknown(number, cU("LgGetParam"));
  if (value != nullptr) *value = s->load();
  return 0;
}

/* -------------------------------------------------------------- connection */

ZOR_UC *LgIDup(const ZOR_UC *s) {
  const size_t n = strlenUc(s) + 1;
  auto *p = static_cast<ZOR_UC *>(malloc(n * sizeof(ZOR_UC)));
  if (p != nullptr) {
    memcpy(p, s, n * sizeof(ZOR_UC));
    return p;
  }
  const int err = errno;
  LgIErrtxtSet(cU("strdupU %d bytes failed (%s)"), static_cast<int>(n),
               SysToUc(strerror(err)).c_str());
  return nullptr;
}

namespace {
bool Internal() { return lg_mslist.load() != nullptr; }
}  // namespace

const ZOR_UC *LgIMsHost(void) { return lg_mshost; }
const ZOR_UC *LgIMsServ(void) { return lg_msserv; }

int LgIAllocAdm(const ZOR_UC *host, const ZOR_UC *service) {
  const ZOR_UC *fn = cU("LgIAllocAdm");
  free(lg_mshost);
  free(lg_msserv);
  lg_mshost = lg_msserv = nullptr;
  if (host == nullptr || service == nullptr) {
    LgIErr(LGEINVAL, host == nullptr ? cU("mshost = NULL") : cU("msserv = NULL"), fn, __LINE__);
    return LGEINVAL;
  }
  lg_mshost = LgIDup(host);
  if (lg_mshost != nullptr) lg_msserv = LgIDup(service);
  if (lg_mshost == nullptr || lg_msserv == nullptr) {
    LgIErr(LGENOMEM, nullptr, fn, __LINE__);
    free(lg_mshost);
    free(lg_msserv);
    lg_mshost = lg_msserv = nullptr;
    return LGENOMEM;
  }
  return 0;
}

int LgIAttach(const ZOR_UC *host, const ZOR_UC *service) {
  const ZOR_UC *fn = cU("LgIAttach");
  if (Internal()) return 0;
  ZOR_UC sec[LG_SECHOST_LEN];
  if (!lg_attached) {
    if (host == nullptr || service == nullptr) {
      LgIErr(LGEINVAL, host == nullptr ? cU("mshost = NULL") : cU("msserv = NULL"), fn, __LINE__);
      return LGEINVAL;
    }
    const int rc = LgIAllocAdm(host, service);
    if (rc != 0) return rc;
    lg_attached = 1;
  } else if (host != nullptr && service != nullptr) {
    // Only the very same message server may share the connection: host and
    // service both.
    const bool same = lg_mshost != nullptr && lg_msserv != nullptr &&
                      strcmpUc(host, lg_mshost) == 0 && strcmpUc(service, lg_msserv) == 0;
    if (same && host == lg_mshost && service == lg_msserv) {
      LG_TRC(3, cU("%s: already attached (identical) to (%s/%s)\n"), fn,
             LgISecHost(host, sec, LG_SECHOST_LEN), service);
    } else if (same) {
      LG_TRC(3, cU("%s: already attached to (%s/%s)\n"), fn, LgISecHost(host, sec, LG_SECHOST_LEN),
             service);
    } else {
      LG_TRC(2, cU("%s: detach from (%s/%s)\n"), fn, LgISecHost(lg_mshost, sec, LG_SECHOST_LEN),
             LgIOr(lg_msserv));
      // Either text may be the registered copy that the drop frees (a
      // lookup borrows the kept host when it names only its service).
      ZOR_UC *h = LgIDup(host), *s = h != nullptr ? LgIDup(service) : nullptr;
      if (s == nullptr) {
        free(h);
        LgIErr(LGENOMEM, nullptr, fn, __LINE__);
        return LGENOMEM;
      }
      LgIDetach(lg_mshost, 0);
      const int rc = LgIAllocAdm(h, s);
      free(h);
      free(s);
      if (rc != 0) return rc;
      lg_attached = 1;
    }
  } else if (lg_mshost == nullptr || lg_msserv == nullptr) {
    LG_TRC(1, cU("%s: attached but lg_mshost=%p, lg_msserv=%p\n"), fn,
           static_cast<void *>(lg_mshost), static_cast<void *>(lg_msserv));
    LgIErr(LGEINVAL, lg_mshost == nullptr ? cU("mshost = NULL") : cU("msserv = NULL"), fn,
           __LINE__);
    return LGEINVAL;
  }
  if (lg_ms_attached && MsIsAttached()) return 0;
  if (lg_ms_attached) {
    // The message-server client dropped the connection (it was lost, or an
    // exchange gave up on its answer): a new one serves the next question.
    LG_TRC(2, cU("%s: connection to (%s/%s) lost, attach again\n"), fn,
           LgISecHost(lg_mshost, sec, LG_SECHOST_LEN), LgIOr(lg_msserv));
    (void)MsDetach();  // not attached any more: no logout is sent, nothing can fail
    lg_ms_attached = 0;
  }
  MsInit();
  ZOR_UC name[32];
  int rc = MsSetParam(MSP_TIMEOUT_SHORT, lg_timeout.load());
  if (rc != 0) {
    LG_TRC_ERR(cU("%s: MsSetParam TIME_S (rc=%s)"), fn, MsErrorText(rc, name));
  } else if ((rc = MsSetParam(MSP_TIMEOUT_LONG, lg_timeout.load())) != 0) {
    LG_TRC_ERR(cU("%s: MsSetParam TIME_L (rc=%s)"), fn, MsErrorText(rc, name));
  } else if ((rc = MsAttach(cU("-"), cU("-"), 0, lg_mshost, lg_msserv)) != 0) {
    LG_TRC_ERR(cU("%s: MsAttach (rc=%s)"), fn, MsErrorText(rc, name));
  }
  if (rc != 0) {
    last_msrc = rc;
    LgIDetach(lg_mshost, 0);
    return LGEMSLAYER;
  }
  lg_ms_attached = 1;
  return 0;
}

void LgIAttachAgain() {
  if (lg_ms_attached && !MsIsAttached()) LgIAttach(nullptr, nullptr);
}

int LgIDetach(const ZOR_UC *host, int force) {
  const ZOR_UC *fn = cU("LgIDetach");
  if (Internal()) return 0;
  ZOR_UC sec[LG_SECHOST_LEN];
  if (host == nullptr && lg_attached) {
    if (force) {
      LG_TRC(2, cU("%s: force MS detach from (%s/%s)\n"), fn,
             LgISecHost(lg_mshost, sec, LG_SECHOST_LEN), LgIOr(lg_msserv));
      // Refused only for want of the logout's buffer: the connection then
      // stays, and the next attach detaches it first.
      if (lg_ms_attached) (void)MsDetach();
      lg_ms_attached = 0;
    } else {
      LG_TRC(3, cU("%s: don't detach from (%s/%s)\n"), fn,
             LgISecHost(lg_mshost, sec, LG_SECHOST_LEN), LgIOr(lg_msserv));
    }
    return 0;
  }
  // Refused only for want of the logout's buffer: the connection then stays,
  // and the next attach detaches it first.
  if (lg_ms_attached) (void)MsDetach();
  lg_ms_attached = 0;
  lg_attached = 0;
  if (lg_mshost != nullptr || lg_msserv != nullptr) {
    LG_TRC(3, cU("%s: detach from %s/%s\n"), fn, LgISecHost(lg_mshost, sec, LG_SECHOST_LEN),
           LgIOr(lg_msserv));
  } else {
    LG_TRC(3, cU("%s: reset lg_attached flag\n"), fn);
  }
  free(lg_mshost);
  free(lg_msserv);
  lg_mshost = lg_msserv = nullptr;
  return 0;
}

int LgAttach(const ZOR_UC *mshost, const ZOR_UC *msserv) {
  return LgILocked(cU("LgAttach"), [&] {
    if (lg_attached) {
      ZOR_UC sec[LG_SECHOST_LEN];
      LG_TRC(2, cU("%s: attached to %s/%s => LgDetach()\n"), cU("LgAttach"),
             LgISecHost(lg_mshost, sec, LG_SECHOST_LEN), LgIOr(lg_msserv));
      // The caller may hand in the very copies that the drop frees.
      ZOR_UC *h = mshost != nullptr ? LgIDup(mshost) : nullptr;
      ZOR_UC *s = msserv != nullptr ? LgIDup(msserv) : nullptr;
      if ((mshost != nullptr && h == nullptr) || (msserv != nullptr && s == nullptr)) {
        free(h);
        free(s);
        LgIErr(LGENOMEM, nullptr, cU("LgAttach"), __LINE__);
        return LGENOMEM;
      }
      LgIDetach(lg_mshost, 0);
      const int rc = LgIAttach(h, s);
      free(h);
      free(s);
      return rc;
    }
    return LgIAttach(mshost, msserv);
  });
}

int LgDetach(void) {
  return LgILocked(cU("LgDetach"), [&] {
    if (!lg_attached) {
      LG_TRC(2, cU("%s: not attached\n"), cU("LgDetach"));
      return 0;
    }
    LgIDetach(lg_mshost, 0);
    lg_getj2ee = 0;
    return 0;
  });
}

namespace {
// The texts LgIsAttached hands out.
struct AttachedCopy {
  UcString host, serv;
};
ZorLasting<ZorResultStore<AttachedCopy>> gAttached;
}  // namespace

int LgIsAttached(const ZOR_UC **mshost, const ZOR_UC **msserv) {
  // The registered copies are freed by the next lookup of another host, a
  // drop or an attach of any thread: the caller gets copies in its result
  // slot, readable until its next call (also after its thread has ended).
  int attached = 0;
  LgILocked(cU("LgIsAttached"), [&] {
    attached = lg_attached;
    if (attached) {
      const ZOR_UC *host = nullptr, *serv = nullptr;
      try {
        AttachedCopy *mine = gAttached.value.MineOrNull();
        if (mine == nullptr) throw std::bad_alloc();
        AttachedCopy &copy = *mine;
        copy.host = lg_mshost != nullptr ? lg_mshost : cU("");
        copy.serv = lg_msserv != nullptr ? lg_msserv : cU("");
        if (lg_mshost != nullptr) host = copy.host.c_str();
        if (lg_msserv != nullptr) serv = copy.serv.c_str();
      } catch (const std::bad_alloc &) {
        host = lg_mshost != nullptr ? cU("") : nullptr;
        serv = lg_msserv != nullptr ? cU("") : nullptr;
      }
      if (mshost != nullptr) *mshost = host;
      if (msserv != nullptr) *msserv = serv;
    }
    return 0;
  });
  return attached;
}

void LgGetJ2eeInfo(int flag) {
  lg_getj2ee = flag != 0;
  LG_TRC(2, cU("%s: get j2ee info = %s\n"), cU("LgGetJ2eeInfo"),
         flag != 0 ? cU("TRUE") : cU("FALSE"));
}

/* ------------------------------------------------------------------- hooks */

namespace {
template <class F>
void SetHook(std::atomic<F> &hook, F fn, const ZOR_UC *name) {
  hook = fn;
  lg_client_is_msgserver = 1;
  LG_TRC(2, cU("%s: switch to internal mode (%p=%s)\n"), cU("LgMsHook"),
         reinterpret_cast<void *>(fn), name != nullptr ? name : cU(""));
}
}  // namespace

void LgMsGetNameByIpadr(LG_MSGETNAME_FN fn, const ZOR_UC *name) { SetHook(lg_msgetname, fn, name); }
void LgMsGetSnc(LG_MSGETSNC_FN fn, const ZOR_UC *name) { SetHook(lg_msgetsnc, fn, name); }
void LgMsSetMsChkVhost(LG_MSCHKVHOST_FN fn, const ZOR_UC *name) {
  SetHook(lg_mschkvhost, fn, name);
}
void LgMsSetMsChkVhost2(LG_MSCHKVHOST2_FN fn, const ZOR_UC *name) {
  SetHook(lg_mschkvhost2, fn, name);
}
void LgMsGetList(LG_MSLIST_FN fn, const ZOR_UC *name) { SetHook(lg_mslist, fn, name); }

/* -------------------------------------------------------------------- rings */

LgRing lg_cllist_array, lg_cllist_snc_array, lg_aslist_array, lg_aslist_snc_array,
    lg_cllist_lb_array, lg_aslist_lb_array;

void *LgIRingTake(LgRing *ring, int count, size_t size, const ZOR_UC *fn) {
  const int i = ring->next;
  if (ring->arr[i] != nullptr) {
    LG_TRC(3, cU("%s: free some memory (%d)\n"), fn, i);
    free(ring->arr[i]);
    ring->arr[i] = nullptr;
  }
  const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  void *p = calloc(n, size);
  if (p == nullptr) {
    LgIErrtxtSet(cU("mallocR %d bytes failed (%s)"), static_cast<int>(n * size), cU("no memory"));
    LgIErr(LGENOMEM, nullptr, fn, __LINE__);
    return nullptr;
  }
  ring->arr[i] = p;
  ring->next = (i + 1) % LG_RING_SIZE;
  return p;
}
