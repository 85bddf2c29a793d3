// Bringing SNC up once per process and down again: settings from the
// environment and the profile, the GSS-API libraries, each adapter's default
// session and the credential checks of server-like programs; the library
// names and the parameter calls.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "krn/snc/sncint.h"
#include "zorresult.h"

#if defined(_WIN32)
const char *const SNC_DEFAULT_LIBNAME = "pluvak64.dll";
#else
// The system's Kerberos GSS-API library is what a Linux host has.
const char *const SNC_DEFAULT_LIBNAME = "libgssapi_krb5.so.2";
#endif

namespace {

constexpr const char *kInit = "SncInit";
constexpr const char *kPrefix = "snc";
constexpr const char *kLibParam = "gssapi_lib";
// Room for any text the profile store keeps (8192 characters) and the NUL:
// a library name or identity of the profile is taken whole.
constexpr size_t kValueRoom = 8193;
#ifdef _WIN32
constexpr const char *kPlatformLabel = "Windows NT x86-64 (Win32 threads)";
#else
constexpr const char *kPlatformLabel = "Linux x86-64 (POSIX threads)";
#endif
constexpr int kWatermarkDefault = 600;
constexpr int kWatermarkMax = 21600;
constexpr int kLifetimeSlack = 10;

enum : int {
  SRC_NONE = 0,
  SRC_BUILTIN = 1,
  SRC_ENV64 = 2,
  SRC_ENV = 4,
  SRC_PROFILE = 5,
  SRC_API = 6
};

// What each program kind checks at start-up.
struct SncNeed {
  const char *identity;  // identity parameter, or null
  bool initiating;       // initiating credentials checked
  bool accepting;        // accepting credentials checked
  bool ctx_mandatory;    // context export and import required
  bool reads_enable;     // "snc/enable" read
  bool report;           // every QOP parameter traced
};
constexpr SncNeed snc_need[10] = {
    {nullptr, false, false, false, false, false},
    {"identity/as", true, true, true, false, true},
    {"identity/as", true, true, true, false, true},
    {"identity/as", true, false, false, true, true},
    {"identity/ms", false, true, false, false, true},
    {nullptr, true, false, false, false, false},
    {"identity/lpd", false, true, false, true, false},
    {"identity/gw", true, true, false, false, true},
    {"identity/gw", true, true, false, false, true},
    {nullptr, false, false, false, false, false},
};

const char *const prot_level[] = {"None", "Authentication Level", "Integrity Level",
                                  "Privacy Level", "Default Level"};
const char *ProtLevel(int qop) { return (qop >= 0 && qop <= 4) ? prot_level[qop] : "????"; }

// SncInit, SncDone and the library-name calls are serialised here: callers
// other than the CPI-C layer may race on the first call.
std::mutex snc_startup_mtx;
char snc_ini_fname[SNC_INI_NAME_MAX + 1];
char snc_trc_text[SNC_MAX_ADAPTERS][80];
// Library slot of each adapter (a declining library leaves no adapter).
unsigned snc_ad_libslot[SNC_MAX_ADAPTERS];

const char *Suffix(unsigned slot) {
  static const char *const kSuffix[SNC_MAX_ADAPTERS] = {"", "_2", "_3", "_4"};
  return kSuffix[slot];
}

const char *NonEmptyEnv(const char *name) {
  const char *v = getenv(name);
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// A decimal number, clamped to int; 0 for text that is not one.
int ParseInt(const char *text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' ||
         *text == '\v')
    ++text;
  if (!(*text == '+' || *text == '-' || (*text >= '0' && *text <= '9'))) return 0;
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void SetLibname(unsigned slot, const char *name, int source, const char *description) {
  SncPXFree(&snc_libname[slot]);
  snc_libname[slot] = SncPNewString(name, 0);
  snc_libsrc[slot] = snc_libname[slot] ? source : SRC_NONE;
  snprintf(snc_trc_text[slot], sizeof snc_trc_text[slot], "%s", description);
  snc_trcbegin[slot] = snc_trc_text[slot];
}

void ComputeLibname(unsigned slot) {
  char var[32], desc[80];
  if (slot == 0) SetLibname(slot, SNC_DEFAULT_LIBNAME, SRC_BUILTIN, "builtin default");
  snprintf(var, sizeof var, "SNC_LIB_64%s", Suffix(slot));
  const char *v = NonEmptyEnv(var);
  int src = SRC_ENV64;
  if (v == nullptr) {
    snprintf(var, sizeof var, "SNC_LIB%s", Suffix(slot));
    v = NonEmptyEnv(var);
    src = SRC_ENV;
  }
  if (v != nullptr) {
    snprintf(desc, sizeof desc, "environment variable %s", var);
    SetLibname(slot, v, src, desc);
  }
  char param[32], value[kValueRoom];
  bool is_default = true;
  snprintf(param, sizeof param, "%s%s", kLibParam, Suffix(slot));
  SncIProfileParam(kPrefix, param, "", &is_default, value, sizeof value);
  if (!is_default && value[0] != '\0') {
    snprintf(desc, sizeof desc, "profile parameter \"%s/%s\"", kPrefix, param);
    SetLibname(slot, value, SRC_PROFILE, desc);
  }
}

// Frees the default session record of one adapter.
void FreeDefaultRecord(SNC_ADAPTER *ad) {
  SNC_HDL def = ad->default_hdl;
  if (def == nullptr) return;
  SncPSessionCleanup(def, true, true);
  SncPFreeName(&def->me);
  SncPFreeName(&def->peer);
  def->eyecatcher = 0;
  SncPXFree(&def);
  ad->default_hdl = nullptr;
}

// The SNC mutex (made once for the process, see SncPGlobalMutex) and the
// flags, undone by Teardown.
int CreateMutex() {
  if (SncPGlobalMutex() == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): ThrMtxInit(snc_global_mtx) failed: %.64s\n",
                    kInit, "mutex creation failed");
    return SNCERR_THREAD_MALFUNCT;
  }
  snc_threads_available = 1;
  snc_initialized = 1;
  return SNCERR_OK;
}

// Under the SNC mutex. The mutex stays: calls that passed their first look
// wait for it, then find the layer down. The records of this load become
// stale.
void Teardown() {
  SncPReleaseLiveSessions();
  SncIDone();
  snc_threads_available = 0;
  snc_sec_avail = 0;
  snc_initialized = 0;
  snc_load_gen.fetch_add(1);
}

void ReadWatermarkAndLifetime() {
  snc_refresh_watermark = kWatermarkDefault;
  if (const char *v = NonEmptyEnv("SNC_REF_WATERMARK")) {
    const int n = ParseInt(v);
    if (n > kWatermarkMax - 1)
      snc_refresh_watermark = kWatermarkMax;
    else if (n >= kWatermarkDefault)
      snc_refresh_watermark = n;
    if (ct_level >= 2)
      SncPDevTrace(DPTRC_FLOW, "%.32s(): security context refresh watermark at %.64s\n", kInit,
                   SncPCredLifetime(static_cast<OM_uint32>(snc_refresh_watermark)));
  }
  snc_req_lifetime = -1;
  if (const char *v = NonEmptyEnv("SNC_CTX_LIFETIME")) {
    const int n = ParseInt(v);
    if (n < 0)
      snc_req_lifetime = -1;
    else if (n == 0)
      snc_req_lifetime = 0;
    else
      snc_req_lifetime =
          n > snc_refresh_watermark + kLifetimeSlack ? n : snc_refresh_watermark + kLifetimeSlack;
    if (ct_level >= 2)
      SncPDevTrace(DPTRC_FLOW, "%.32s(): will ask for security context lifetime %.64s\n", kInit,
                   snc_req_lifetime < 0 ? "indefinite"
                   : snc_req_lifetime == 0
                       ? "mechanism default"
                       : SncPCredLifetime(static_cast<OM_uint32>(snc_req_lifetime)));
  }
}

int EnvQop() {
  const char *v = getenv("SNC_QOP");
  const int q = v ? ParseInt(v) : 0;
  if (q >= SNC_QOP_OPEN && q <= SNC_QOP_PRIVACY) {
    if (ct_level >= 1)
      SncPDevTrace(DPTRC_ERR, "%.32s(): from environment SNC_QOP=%d (%.30s)\n", kInit, q,
                   ProtLevel(q));
    return q;
  }
  return SNC_QOP_PRIVACY;
}

// One QOP parameter, traced as the row asks.
int QopParam(const SncNeed &need, const char *name, int dflt, int (*clamp)(int value)) {
  char dtext[16], value[256];
  snprintf(dtext, sizeof dtext, "%d", dflt);
  bool is_default = true;
  const int raw = SncIProfileParam(kPrefix, name, dtext, &is_default, value, sizeof value);
  const int used = clamp(raw);
  if ((need.report || !is_default) && ct_level >= 1)
    SncPDevTrace(DPTRC_ERR, "%.32s(): %.32s %.16s/%.40s=%.32s, using %d (%.30s)\n", kInit,
                 is_default ? "missing" : "  found", kPrefix, name, is_default ? " " : value, used,
                 ProtLevel(used));
  return used;
}

void ReadQop(const SncNeed &need, int env_qop) {
  // A negative maximum is taken as 1 like 0: it can only mean "least".
  sncqop_max = QopParam(need, "data_protection/max", SNC_QOP_PRIVACY, [](int v) {
    return v > SNC_QOP_PRIVACY ? SNC_QOP_PRIVACY : v < SNC_QOP_OPEN ? SNC_QOP_OPEN : v;
  });
  sncqop_min = QopParam(need, "data_protection/min", env_qop, [](int v) {
    if (v > sncqop_max) v = sncqop_max;
    return v < SNC_QOP_OPEN ? SNC_QOP_OPEN : v;
  });
  sncqop_use =
      QopParam(need, "data_protection/use", env_qop > sncqop_min ? env_qop : sncqop_min, [](int v) {
        if (v > sncqop_max) v = sncqop_max;
        return v < sncqop_min ? sncqop_min : v;
      });
}

// Library #1 into slot 0, its name traced as the row asks. SNCERR_OK with
// snc_ads_count 0 when it declined.
int LoadFirst(const SncNeed &need, bool kind0) {
  const char *name = SncPGetLibname(nullptr, 0);
  if (name == nullptr) return SNCERR_INIT;
  if (!kind0 && need.report && snc_libsrc[0] == SRC_PROFILE) {
    if (ct_level >= 1)
      SncPDevTrace(DPTRC_ERR, "%.32s(): found  %.16s/%.40s=%.256s\n", kInit, kPrefix, kLibParam,
                   name);
  } else {
    SncPGetLibname(kInit, 0);
    if (!kind0 && need.report && snc_libsrc[0] != SRC_API && ct_level >= 1)
      SncPDevTrace(
          DPTRC_ERR,
          "%.32s(): %.16s/%.40s UNDEFINED in profile!\n      YOU DEFINITELY SHOULD SET %.16s/%.40s !!\n",
          kInit, kPrefix, kLibParam, kPrefix, kLibParam);
  }
  const int rc = SncPDLInit(0, name, need.ctx_mandatory && !kind0);
  if (rc == SNCERR_OK && snc_ads_count > 0) snc_ad_libslot[0] = 0;
  return rc;
}

// Libraries #2 to #4: the first without a name ends the sequence, a load
// failure too (traced, not fatal). A failed default record gives its code.
int LoadFurther(const SncNeed &need, bool kind0) {
  for (unsigned slot = 1; slot < SNC_MAX_ADAPTERS; ++slot) {
    const char *name = SncPGetLibname(kInit, slot);
    if (name == nullptr) break;
    const int before = snc_ads_count;
    if (SncPDLInit(snc_ads_count, name, need.ctx_mandatory && !kind0) != SNCERR_OK) {
      SncPDevTraceErr(__FILE__, __LINE__,
                      kind0 ? "%.32s(): ignoring Library #%d \"%.256s\"\n"
                            : "%.32s(): ignoring Library #%d %.256s\n",
                      kInit, static_cast<int>(slot + 1), name);
      break;
    }
    if (snc_ads_count == before) continue;
    const unsigned ad = static_cast<unsigned>(before);
    snc_ad_libslot[ad] = slot;
    const int rc = SncIInit(2, &snc_ads[ad]->default_hdl, ad);
    if (rc != SNCERR_OK) return rc;
    if (snc_ads[ad]->qop_max > sncqop_maxavail) sncqop_maxavail = snc_ads[ad]->qop_max;
  }
  return SNCERR_OK;
}

// The own name and credentials of every adapter's default record.
int CheckIdentities(const SncNeed &need) {
  for (int i = 0; i < snc_ads_count; ++i) {
    SNC_ADAPTER *ad = snc_ads[i];
    SNC_HDL def = ad->default_hdl;
    // A further adapter whose record could not be made has nothing to
    // check: its failure ends the start-up after these checks.
    if (def == nullptr) continue;
    char label[16], mech[40], which[64];
    // Labels and parameter suffixes name the library (2 to 4), which differs
    // from the adapter's slot once a library before it declined.
    const int library = static_cast<int>(snc_ad_libslot[i]) + 1;
    if (i == 0)
      snprintf(label, sizeof label, ":   ");
    else
      snprintf(label, sizeof label, " #%d:", library);
    snprintf(which, sizeof which, "%.7s %.32s", label, SncPMechPrefix(ad->pub.mech_id, mech));
    char identity[kValueRoom] = "";
    if (need.identity != nullptr) {
      char param[64];
      if (i == 0)
        snprintf(param, sizeof param, "%.40s", need.identity);
      else
        snprintf(param, sizeof param, "%.40s_%d", need.identity, library);
      bool is_default = true;
      SncIProfileParam(kPrefix, param, "void", &is_default, identity, sizeof identity);
      if (is_default) {
        SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Missing profile parameter \"%.16s/%.40s\" !",
                        kInit, kPrefix, param);
        return SNCERR_INIT;
      }
      if (ct_level >= 1)
        SncPDevTrace(DPTRC_ERR, "%.32s(): %.32s%.7s %.16s/%.40s=%.256s\n", kInit, "", label,
                     kPrefix, param, identity);
      const int rc = SncPSetNewName(def, &def->me, identity, 0, false);
      if (rc != SNCERR_OK) {
        SncPShowMyCredDebugHint(identity, def, SNC_ACCEPT, rc);
        return rc;
      }
    }
    OM_uint32 life = 0;
    if (need.accepting) {
      const int rc = SncPNameFromCred(def, &def->me, GSS_C_ACCEPT, &life);
      if (rc != SNCERR_OK) {
        SncPDevTraceErr(__FILE__, __LINE__,
                        "  FATAL SNCERR -- Accepting Credentials%s not available!\n", which);
        SncPShowMyCredDebugHint(identity, def, SNC_ACCEPT, rc);
        return rc;
      }
      if (ct_level >= 1)
        SncPDevTrace(DPTRC_ERR, "%.32s(): Accepting  Cred%s ok, lifetime=%.64s\n", kInit, which,
                     SncPCredLifetime(life));
    }
    if (need.initiating) {
      const int rc = SncPNameFromCred(def, &def->me, GSS_C_INITIATE, &life);
      if (rc != SNCERR_OK) {
        SncPDevTraceErr(__FILE__, __LINE__,
                        "  FATAL SNCERR -- Initiating Credendtials%s not available!\n", which);
        return rc;
      }
      if (ct_level >= 1)
        SncPDevTrace(DPTRC_ERR, "%.32s(): Initiating Cred%s ok, lifetime=%.64s\n", kInit, which,
                     SncPCredLifetime(life));
    }
  }
  return SNCERR_OK;
}

// Everything of a first SncInit after the arguments were checked.
int Initialise(unsigned prg) {
  if (ct_level >= 1) {
    SncPDevTrace(DPTRC_ERR, "%.32s(): Initializing Secure Network Communication (SNC)\n", kInit);
    SncPDevTrace(DPTRC_ERR, "      %.80s (mt,ascii,ZOR_UC/size_t/void* = %u/%u/%u)\n",
                 kPlatformLabel, static_cast<unsigned>(sizeof(ZOR_UC) * CHAR_BIT),
                 static_cast<unsigned>(sizeof(size_t) * CHAR_BIT),
                 static_cast<unsigned>(sizeof(void *) * CHAR_BIT));
  }
  snc_prg = static_cast<int>(prg);
  snc_sec_avail = 0;
  int rc = CreateMutex();
  if (rc != SNCERR_OK) return rc;
  SncPInitCharTable();
  for (int i = 0; i < SNC_MAX_ADAPTERS; ++i) {
    snc_ads[i] = nullptr;
    snc_dl_hdl[i] = -1;
  }
  snc_ads_count = 0;
  snc_max_wrap_overhead = 0;
  const SncNeed &need = snc_need[prg];
  SncPShowCurrentUser();
  ReadWatermarkAndLifetime();
  const int env_qop = EnvQop();
  const bool kind0 = prg == 0;

  if (!kind0) {
    if (need.reads_enable) {
      char value[64];
      bool is_default = true;
      const int enabled =
          SncIProfileParam(kPrefix, "enable", "0", &is_default, value, sizeof value);
      if (enabled == 0) {
        if (!is_default && ct_level >= 1)
          SncPDevTrace(DPTRC_ERR, "%.32s(): %.16s/%.40s=%d, external security disabled\n", kInit,
                       kPrefix, "enable", enabled);
        return SNCERR_OK;
      }
    }
    ReadQop(need, env_qop);
  } else {
    sncqop_max = SNC_QOP_PRIVACY;
    sncqop_min = env_qop;
    sncqop_use = env_qop;
  }
  rc = LoadFirst(need, kind0);
  if (rc != SNCERR_OK || snc_ads_count == 0) return rc;
  rc = SncIInit(kind0 ? 2 : 1, &snc_ads[0]->default_hdl, 0);
  if (rc != SNCERR_OK) return rc;
  sncqop_maxavail = snc_ads[0]->qop_max;
  rc = LoadFurther(need, kind0);
  if (kind0) {
    if (rc == SNCERR_OK) snc_sec_avail = 1;
    return rc;
  }
  const int further_rc = rc;
  rc = CheckIdentities(need);
  if (rc == SNCERR_OK) rc = further_rc;
  if (rc == SNCERR_OK) snc_sec_avail = 1;
  return rc;
}

}  // namespace

int SncIProfileParam(const char *prefix, const char *name, const char *dflt, bool *is_default,
                     char *value, size_t size) {
  // Per thread: two threads reading parameters must not share one name.
  thread_local char parm_buf[64];
  // A missing default is the caller's fault whatever value wins: said at once.
  if (dflt == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "SncIProfileParam(): p_default = (NULL) !?");
    dflt = "";
  }
  snprintf(parm_buf, sizeof parm_buf, "%.16s/%.40s", prefix, name);
  std::string v, d;
  const bool haveV = SncPzorgparam(parm_buf, &v);
#ifdef _WIN32
  // A Windows program that names an INI file takes its values from there
  // alone ("void" or none: the caller's default).
  const bool from_ini = snc_ini_fname[0] != '\0';
#else
  const bool from_ini = false;
#endif
  char ini[255];
  const char *chosen = dflt;
  bool custom = false;
  if (from_ini) {
    if (SncPIniValue(snc_ini_fname, name, ini, sizeof ini)) {
      chosen = ini;
      custom = true;
    }
  } else if (haveV && !v.empty()) {
    chosen = v.c_str();
    custom = true;
  } else if (SncPzorgdefparam(parm_buf, &d) && !d.empty()) {
    chosen = d.c_str();
  }
  // A value longer than the caller's room is taken as none: cut, a library
  // name or an identity would name another one.
  const size_t length = strlen(chosen);
  if (size > 0 && length < size) {
    memcpy(value, chosen, length + 1);
  } else {
    if (size > 0) value[0] = '\0';
    SncPDevTraceErr(__FILE__, __LINE__, "SncIProfileParam(): %.16s/%.40s longer than %u characters",
                    prefix, name, static_cast<unsigned>(size > 0 ? size - 1 : 0));
    custom = false;
  }
  *is_default = !custom;
  const int n = ParseInt(value);
  if (ct_level >= 4)
    SncPDevTrace(DPTRC_DETAIL,
                 "  <<- SncIProfileParam(): (%.16s) %.16s/%.40s = \"%.256s\" value=%d\n",
                 *is_default ? "default" : "custom", prefix, name, value, n);
  return n;
}

const char *SncPGetLibname(const char *caller, unsigned slot) {
  if (slot >= SNC_MAX_ADAPTERS) return nullptr;
  if (snc_libname[slot] == nullptr) ComputeLibname(slot);
  const char *name = snc_libname[slot];
  if (caller != nullptr && name != nullptr && ct_level >= 1) {
    char suffix[16] = "";
    if (slot > 0) snprintf(suffix, sizeof suffix, " #%u", slot + 1);
    SncPDevTrace(DPTRC_ERR,
                 "%.32s(): Trying %.128s as\n    gssapi library name%.16s: \"%.255s\".\n", caller,
                 snc_trcbegin[slot] ? snc_trcbegin[slot] : "by API call", suffix, name);
  }
  return name;
}

int SncPSetLibname(const char *value, unsigned slot) {
  if (slot >= SNC_MAX_ADAPTERS) return SNCERR_NO_RESOURCE;
  SncPXFree(&snc_libname[slot]);
  snc_libsrc[slot] = SRC_NONE;
  if (value != nullptr && value[0] != '\0')
    SetLibname(slot, value, SRC_API, "filename supplied through SncSetParam(LIBNAME)");
  else
    ComputeLibname(slot);
  return snc_libname[slot] != nullptr ? SNCERR_OK : SNCERR_NO_RESOURCE;
}

int SncIInit(int trace_level, SNC_HDL *out, unsigned index) {
  *out = nullptr;
  SNC_ADAPTER *ad = index < static_cast<unsigned>(snc_ads_count) ? snc_ads[index] : nullptr;
  if (ad == nullptr) return SNCERR_INTERNAL;
  SNC_HDL_DESC *rec = SncPNewHdl(index);
  if (rec == nullptr) return SNCERR_NO_RESOURCE;
  rec->mech_id = ad->pub.mech_id;
  rec->qop_maxavail = ad->qop_max;
  const bool traced = ct_level >= trace_level && ct_level != 0;
  const unsigned cap = static_cast<unsigned>(ad->qop_max);
  rec->qop_max = sncqop_max;
  if (cap < static_cast<unsigned>(sncqop_max)) {
    rec->qop_max = ad->qop_max;
    if (traced)
      SncPDevTrace(DPTRC_ERR, "%.32s(): \"%.32s\" limits snc/data_protection/max = %d (%.30s)\n",
                   kInit, ad->short_name, ad->qop_max, ProtLevel(ad->qop_max));
  }
  rec->qop_min = sncqop_min;
  if (cap < static_cast<unsigned>(sncqop_min)) {
    sncqop_min = ad->qop_max;
    rec->qop_min = ad->qop_max;
    if (traced)
      SncPDevTrace(DPTRC_ERR, "%.32s(): \"%.32s\" limits snc/data_protection/min = %d (%.30s)\n",
                   kInit, ad->short_name, ad->qop_max, ProtLevel(ad->qop_max));
  }
  rec->qop_use = static_cast<unsigned>(sncqop_use) < static_cast<unsigned>(rec->qop_max)
                     ? sncqop_use
                     : rec->qop_max;
  ad->default_hdl = rec;
  *out = rec;
  return SNCERR_OK;
}

void SncIDone() {
  for (int i = 0; i < SNC_MAX_ADAPTERS; ++i) {
    if (snc_ads[i] != nullptr) FreeDefaultRecord(snc_ads[i]);
    SncPDLFree(i);
  }
  snc_ads_count = 0;
  snc_max_wrap_overhead = 0;
}

void SncPShowMyCredDebugHint(const char *identity, SNC_HDL rec, int role, int rc) {
  if (rc != SNCERR_GSSAPI || identity == nullptr || identity[0] == '\0' || !SncPValidHdl(rec))
    return;
  const OM_uint32 routine = GSS_ROUTINE_ERROR(rec->last_maj_stat);
  if (routine != GSS_S_NO_CRED && routine != GSS_S_BAD_NAME) return;
  const char *who = role == SNC_ACCEPT ? "acceptor" : "initiator";
  SncPSetNewName(rec, &rec->me, "", 0, false);
  OM_uint32 life = 0;
  if (SncPNameFromCred(rec, &rec->me, role == SNC_ACCEPT ? GSS_C_ACCEPT : GSS_C_INITIATE, &life) !=
      SNCERR_OK)
    SncPDevTraceErr(__FILE__, __LINE__, "    (debug hint: no default %.32s cred available)\n", who);
  else if (ct_level >= 1)
    SncPDevTrace(DPTRC_ERR, "    (debug hint: default %.32s = \"%.256s\")\n", who,
                 rec->me.printable);
}

int SncInit(unsigned prg, const char *ini_filename, unsigned char *sec_avail) {
  std::lock_guard<std::mutex> startup(snc_startup_mtx);
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(prg=%d, ini_fname=%.256s, &sec_avail=%p)\n", kInit,
                 static_cast<int>(prg), ini_filename ? ini_filename : "(NULL)",
                 static_cast<void *>(sec_avail));
  // Bad arguments never touch a running initialisation. A name past the
  // stored one's room is one of them: cut, Windows would read another file.
  if (prg > 9 || sec_avail == nullptr ||
      (ini_filename != nullptr && strlen(ini_filename) > SNC_INI_NAME_MAX)) {
    SncPApiTrace(nullptr, kInit, SNCERR_FUNC_ARGS, 0);
    return SNCERR_FUNC_ARGS;
  }
  // The whole start-up under the SNC mutex: calls of other threads that see
  // the layer initialised wait until its libraries and records are in place.
  SncPMutexGuard lock;
  snprintf(snc_ini_fname, sizeof snc_ini_fname, "%s", ini_filename ? ini_filename : "");
  *sec_avail = snc_sec_avail;
  int rc = SNCERR_OK;
  if (snc_initialized) {
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL, "%.32s(): already initialized, ignoring this call\n", kInit);
    rc = snc_init_rc;
  } else {
    rc = Initialise(prg);
    if (rc != SNCERR_OK) Teardown();
    snc_init_rc = rc;
  }
  *sec_avail = snc_sec_avail;
  if (rc != SNCERR_OK || ct_level >= 2)
    SncPApiTrace(nullptr, kInit, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "sec_avail",
                 *sec_avail ? "true" : "false", 0L);
  return rc;
}

void SncDone() {
  std::lock_guard<std::mutex> startup(snc_startup_mtx);
  if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "->> %s()\n", "SncDone");
  if (!snc_initialized) {
    SncPApiTrace(nullptr, "SncDone", SNCERR_INIT_FIRST, 0);
    return;
  }
  {
    SncPMutexGuard lock;
    SncPFreeBuffer(&snc_export_buf);
    snc_init_rc = 0;
    // Threads that called a library run hooks of it when they end, and
    // nothing orders their ends against this one: the libraries stay
    // mapped.
    for (DL_HDL h : snc_dl_hdl)
      if (h >= 0) (void)DlKeepLoaded(h);
    Teardown();
  }
  if (ct_level >= 2) SncPApiTrace(nullptr, "SncDone", SNCERR_OK, 0);
}

namespace {

// Library slot of a parameter id, or -1.
int LibSlotOf(int id) {
  switch (id) {
    case SNC_PARAM_LIBNAME:
    case SNC_PARAM_LIBNAME_1: return 0;
    case SNC_PARAM_LIBNAME_2: return 1;
    case SNC_PARAM_LIBNAME_3: return 2;
    default: return -1;
  }
}

// The texts SncGetParam hands out are copies of the calling thread: the
// library name it reads is the table's own, which another thread's
// SncSetParam frees, and an adapter's short name goes with another thread's
// SncDone. Two copies a thread, so a caller may hold its last two answers;
// a slot outlives its thread until a later thread takes it.
struct ParamTexts {
  std::string copy[2];
  int next = 0;
};
ZorLasting<ZorResultStore<ParamTexts>> gParamTexts;

// text in the calling thread's next copy; null (and *rc SNCERR_NO_RESOURCE)
// when no copy can be had.
const char *HeldParamText(const char *text, int *rc) {
  if (text == nullptr) return nullptr;
  ParamTexts *mine = gParamTexts.value.MineOrNull();
  if (mine != nullptr) {
    try {
      std::string &held = mine->copy[mine->next ^= 1];
      held.assign(text);
      return held.c_str();
    } catch (const std::bad_alloc &) {
    }
  }
  *rc = SNCERR_NO_RESOURCE;
  return nullptr;
}

SNC_HDL FirstDefault() {
  return (snc_ads_count > 0 && snc_ads[0] != nullptr) ? snc_ads[0]->default_hdl : nullptr;
}

}  // namespace

int SncSetParam(int id, const char *value) {
  static const char *const kFn = "SncSetParam";
  std::lock_guard<std::mutex> startup(snc_startup_mtx);
  SncPMutexGuard lock;
  const int slot = LibSlotOf(id);
  int rc = SNCERR_OK;
  if (slot < 0)
    rc = SNCERR_UNKNOWN_PARAM;
  else if (snc_initialized)
    rc = SNCERR_PARAM_DENIED;
  else
    rc = SncPSetLibname(value, static_cast<unsigned>(slot));
  if (rc != SNCERR_OK || ct_level >= 2)
    SncPApiTrace(FirstDefault(), kFn, rc,
                 SncArgs(SNC_ARG_FORMAT | SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_IN), "id",
                 static_cast<const void *>(nullptr), static_cast<long>(id), "value",
                 static_cast<const void *>(value ? value : ""), 0L);
  return rc;
}

int SncGetParam(int id, const char **text, int *value) {
  static const char *const kFn = "SncGetParam";
  if (text) *text = nullptr;
  if (value) *value = 0;
  std::lock_guard<std::mutex> startup(snc_startup_mtx);
  SncPMutexGuard lock;
  int rc = SNCERR_OK;
  const int slot = LibSlotOf(id);
  if (slot >= 0) {
    const char *name = SncPGetLibname(nullptr, static_cast<unsigned>(slot));
    if (text) *text = HeldParamText(name, &rc);
  } else if (id == SNC_PARAM_MECH || id == SNC_PARAM_MECH_2 || id == SNC_PARAM_MECH_3) {
    const int ad = id == SNC_PARAM_MECH ? 0 : id == SNC_PARAM_MECH_2 ? 1 : 2;
    if (!snc_initialized)
      rc = SNCERR_INIT_FIRST;
    else if (!snc_sec_avail)
      rc = SNCERR_NO_SEC;
    else if (ad < snc_ads_count && snc_ads[ad] != nullptr) {
      if (text) *text = HeldParamText(snc_ads[ad]->short_name, &rc);
      if (value) *value = snc_ads[ad]->pub.mech_id;
    }
  } else {
    rc = SNCERR_UNKNOWN_PARAM;
  }
  if (rc != SNCERR_OK || ct_level >= 2)
    SncPApiTrace(FirstDefault(), kFn, rc,
                 SncArgs(SNC_ARG_FORMAT | SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT), "id",
                 static_cast<const void *>(nullptr), static_cast<long>(id), "text",
                 static_cast<const void *>((text && *text) ? *text : ""), 0L);
  return rc;
}

int SncGetSessionParam(SNC_HDL hdl, int id, const char **text, int *value) {
  static const char *const kFn = "SncGetSessionParam";
  if (text) *text = nullptr;
  if (value) *value = 0;
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!snc_sec_avail) return SNCERR_NO_SEC;
  SncPMutexGuard lock;
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!snc_sec_avail) return SNCERR_NO_SEC;
  int rc = SNCERR_OK;
  SNC_HDL s = hdl != nullptr ? hdl : FirstDefault();
  if (id < SNC_PARAM_LIBNAME || id > SNC_PARAM_LIBNAME_3) {
    rc = SNCERR_UNKNOWN_PARAM;
  } else if (!SncPValidHdl(s)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else if (hdl != nullptr && (hdl->state <= SNC_STATE_DO_ACC_REFR ||
                                hdl->idx >= static_cast<uint32_t>(snc_ads_count))) {
    rc = SNCERR_TRY_LATER;
  } else {
    const SNC_ADAPTER *ad = snc_ads[s->idx < static_cast<uint32_t>(snc_ads_count) ? s->idx : 0];
    switch (id) {
      case SNC_PARAM_LIBNAME:
        if (text == nullptr)
          rc = SNCERR_FUNC_ARGS;
        else
          *text = snc_libname[snc_ad_libslot[s->idx < SNC_MAX_ADAPTERS ? s->idx : 0]];
        break;
      case SNC_PARAM_SESSION_MECH:
        if (text == nullptr && value == nullptr) {
          rc = SNCERR_FUNC_ARGS;
        } else {
          if (text) *text = ad->short_name;
          if (value) *value = ad->pub.mech_id;
        }
        break;
      case SNC_PARAM_VERSION_QUERY:
      case SNC_PARAM_NEWER_GENERATION:
        if (value == nullptr)
          rc = SNCERR_FUNC_ARGS;
        else
          *value = id == SNC_PARAM_VERSION_QUERY ? ad->version_query : ad->newer_generation;
        break;
      default: rc = SNCERR_UNKNOWN_PARAM;
    }
  }
  if (rc != SNCERR_OK || ct_level >= 2)
    SncPApiTrace(hdl, kFn, rc, SncArgs(SNC_ARG_FORMAT | SNC_ARG_IN), "id",
                 static_cast<const void *>(nullptr), static_cast<long>(id));
  return rc;
}
