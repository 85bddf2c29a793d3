// Process code page, languages and locales (see zorlcp.h).
#include "krn/rscp/nocache/zorlcp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "flat/pf.h"
#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/core/rscp.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "zoruc.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/zorlcp.cpp#1 $ ZOR");

zorSysArea sysArea;
zorTaskArea taskArea;
zorUserArea userArea;

// The process code page follows the width of the system characters.
#if ZOR_UC_WIDTH == 16
ZOR_UC theProcessCodePage[5] = {'4', '1', '0', '3', 0};
#else
// The fifth element stays NUL because the setters copy four characters only, so
// GetProcessCodePageU can return the array as a terminated text.
ZOR_UC theProcessCodePage[5] = {'1', '1', '0', '0', 0};
#endif

// Setters of the process and database code pages are not reached from the
// exports, but GetSystemCodePage reads the process code page from Java
// threads: one lock keeps a reader from seeing half a code page.
std::mutex cpLock;
bool h_SetFromEnv = false;
bool h_SetFromProfileProcess = false;
// Atomic so that GetDBCodePages can load and call the procedure without holding cpLock.
std::atomic<rscpDBCodePageProc> h_RSCP_proc{nullptr};
bool h_SetFromRSCP = false;
bool h_SetFromProfileDB = false;
int h_noofDBCodePages = 0;
ZOR_UC h_firstDBCodePage[4];

std::atomic<zorAbprofProc> h_callback_abprof_proc{nullptr};

// err_cnt numbers the failures that zor1alcl_assess_lang_cp_loc ignores; this_cnt is how many of
// the next ones it passes over without a report.
std::atomic<uint32_t> err_cnt{0};
std::atomic<uint32_t> this_cnt{0};
std::mutex warnLock;
// Stamp of the last "list empty" warning, guarded by warnLock.
ZOR_UC last_warning[16];

// Indexed by Stat. The order of the enumerators must match the fields of zorLocaleStats, because
// zorlcp_locale_stats fills that structure by position.
std::atomic<uint64_t> stats[8];
enum Stat {
  kCtypeQuery,
  kCollateQuery,
  kCtypeSet,
  kCollateSet,
  kCtypeRight,
  kCollateRight,
  kCtypeWrong,
  kCollateWrong
};
void Count(Stat s) { stats[s].fetch_add(1, std::memory_order_relaxed); }

// Categories of the setlocale hook.
constexpr int kCollate = 1;
constexpr int kCtype = 2;
constexpr int kNumeric = 4;
constexpr int kOptionLocales = 27;
// Holds two answers of the cache with three separators between them: 2 * (50 * 4 + 1) + 3 = 405
// characters.
constexpr int kListArea = 406;
// One code page and the closing "." already make 5 characters, so a shorter answer names no code
// page.
constexpr int kListEmptyBelow = 5;
constexpr int kAttempts = 5;
constexpr int kLocaleChars = 255;
// The built-in table's value for parameters that must not be used,
// recognised by its first 10 characters.
const ZOR_UC kNotUsedMarker[] = cU("!!NOT_USED");

bool Blank(ZOR_UC c) { return c == 0 || c == cU(' '); }

// Each fill character is tried over the whole field, so a mixture such as two zeros and two blanks
// does not count as empty.
bool CpEmpty(const ZOR_UC *cp) {
  for (ZOR_UC fill : {ZOR_UC(' '), ZOR_UC('0'), ZOR_UC(0)}) {
    int i = 0;
    while (i < 4 && cp[i] == fill) ++i;
    if (i == 4) return true;
  }
  return false;
}

bool IsDigit(ZOR_UC c) { return c >= cU('0') && c <= cU('9'); }

// Looks at no more than max characters, so it also works on fields without a NUL.
int BoundedLen(const ZOR_UC *s, int max) {
  int n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

void CopyCp(ZOR_UC *dst, const ZOR_UC *src) { std::memcpy(dst, src, 4 * sizeof(ZOR_UC)); }

// A text copied into a field of size characters, blank-padded, unterminated.
void Field(ZOR_UC *dst, int size, const ZOR_UC *src) {
  int n = src != nullptr ? BoundedLen(src, size) : 0;
  for (int i = 0; i < size; ++i) dst[i] = i < n ? src[i] : cU(' ');
}

// A code page as a terminated text of four characters.
struct Cp5 {
  // Holds its own copy, so Cp5(cp).c can be passed straight to a formatting call: the temporary
  // lives until that call has ended.
  ZOR_UC c[5];
  explicit Cp5(const ZOR_UC *cp) {
    CopyCp(c, cp);
    c[4] = 0;
  }
};

// A switch read from its parameter on first use and kept.
struct Switch {
  // A negative value means not yet decided. The decide function must therefore return 0 or more,
  // or the parameter is read again on each call.
  std::atomic<int> value{-1};
  template <class F>
  int Get(const ZOR_UC *name, F decide) {
    int v = value.load(std::memory_order_acquire);
    // Threads that meet on the first use may each read the parameter and store their answer; no
    // lock is taken for this.
    if (v < 0) {
      v = decide(zorgparam(name));
      value.store(v, std::memory_order_release);
    }
    return v;
  }
};
// swAnyCollate and swIndividual read the same parameter but interpret it differently, so each
// keeps its own answer.
Switch swIgnore, swFront, swMnls, swAnyCollate, swIndividual;

const ZOR_UC kSkipAll[] = cU("zifa/set_textenv/skip_all");

void SetLocaleHook(int category, const ZOR_UC *locale, bool *ok) {
  *ok = rscpHook_rstr_setlocale(category, locale) != nullptr;
}

// The system-log record: text in a field of 53 (formatted into 50), the
// module name in 8 and the kind in 3.
void Slog(int number, const ZOR_UC *id, const ZOR_UC *text, const ZOR_UC *kind) {
  // 53 + 8 + 3 fill positions 0 to 63, and the NUL goes to 64. Field pads with blanks, so the
  // parts keep their offsets when a text is shorter.
  ZOR_UC record[53 + 8 + 3 + 1];
  Field(record, 53, text);
  Field(record + 53, 8, cU("zorlcp"));
  Field(record + 61, 3, kind);
  record[64] = 0;
  rscpHook_rslgwri2(number, id, record);
}

}  // namespace

zorSysArea *zcsaptr = &sysArea;
zorTaskArea *zttaptr = &taskArea;
zorUserArea *spauptr = &userArea;

// ------------------------------------------------------------- code pages

void GetProcessCodePage(ZOR_UC *out) {
  std::lock_guard<std::mutex> guard(cpLock);
  CopyCp(out, theProcessCodePage);
}

ZOR_UC GetProcessCodePageR(ZOR_UC *out) {
  GetProcessCodePage(out);
  return out[3];
}

const ZOR_UC *GetProcessCodePageU() { return theProcessCodePage; }

int rscpGetUserLoginCodePage(ZOR_UC *out) {
  // The user pointer is tested before its fields, as it is null while nobody is logged on. An
  // empty field counts as missing, and the process code page is then delivered with RSCPENOOBJ.
  if (zttaptr != nullptr && zttaptr->user != nullptr && !CpEmpty(zttaptr->user->loginCodePage)) {
    CopyCp(out, zttaptr->user->loginCodePage);
    return 0;
  }
  GetProcessCodePage(out);
  return RSCPENOOBJ;
}

int rscpGetUserUsingCodePage(ZOR_UC *out) {
  if (zttaptr == nullptr || CpEmpty(zttaptr->usingCodePage)) {
    // The return code of the login getter is dropped on purpose: even a real login code page is
    // only a fallback here, so the answer is RSCPENOOBJ.
    rscpGetUserLoginCodePage(out);
    return RSCPENOOBJ;
  }
  CopyCp(out, zttaptr->usingCodePage);
  return 0;
}

// There is no fallback here: out receives the field as it stands, and RSCPENOOBJ tells the caller
// that it is empty.
int rscpGetUserFrontCodePage(ZOR_UC *out) {
  if (out == nullptr) return RSCPENOOBJ;
  CopyCp(out, spauptr->frontCodePage);
  return CpEmpty(out) ? RSCPENOOBJ : 0;
}

// Writes to the area behind spauptr, while rscpGetUserLoginCodePage reads the one behind
// zttaptr->user; the getter sees the saved value only when both point to the same area.
int SaveCodePageAfterLogin() {
  CopyCp(spauptr->loginCodePage, zttaptr->usingCodePage);
  CopyCp(spauptr->savedLoginCodePage, spauptr->loginCodePage);
  return 0;
}

int SetProcessCodePageFromEnv(const ZOR_UC *cp) {
  std::lock_guard<std::mutex> guard(cpLock);
  // The first value wins. With "1100" stored, a second call with "4110" writes the message and
  // returns 1; a second call with "1100" also returns 1, but silently.
  if (h_SetFromEnv) {
    if (std::memcmp(cp, theProcessCodePage, 4 * sizeof(ZOR_UC)) != 0)
      std::fprintf(stderr, "zorlcp2: %s\n       :%s\n",
                   "Mismatching value of environment ZOR_CODEPAGE",
                   "ignored because of ZOR profile.");
    return 1;
  }
  CopyCp(theProcessCodePage, cp);
  h_SetFromEnv = true;
  return 0;
}

// The profile outranks the environment: it overwrites the stored value and only reports a
// difference. h_SetFromEnv stays set, so a later environment call is still refused and is compared
// with the profile's value.
int SetProcessCodePageFromProfile(const ZOR_UC *cp) {
  std::lock_guard<std::mutex> guard(cpLock);
  if (h_SetFromEnv && std::memcmp(cp, theProcessCodePage, 4 * sizeof(ZOR_UC)) != 0)
    std::fprintf(stderr, "zorlcp2: %s\n       :%s\n",
                 "Mismatching value of environment ZOR_CODEPAGE",
                 "overwriten with value from ZOR profile.");
  CopyCp(theProcessCodePage, cp);
  h_SetFromProfileProcess = true;
  return 0;
}

// From here on SetDBCodePageFromProfile refuses its value. A null proc sets the flag too, and
// GetDBCodePages then goes on to whatever the profile had stored before.
int SetDBCodePageFromRSCP(rscpDBCodePageProc proc) {
  std::lock_guard<std::mutex> guard(cpLock);
  h_RSCP_proc.store(proc);
  h_SetFromRSCP = true;
  return 0;
}

int SetDBCodePageFromProfile(const ZOR_UC *value) {
  std::lock_guard<std::mutex> guard(cpLock);
  if (h_SetFromRSCP) {
    std::fprintf(stderr, "zorlcp3: %s\n       :%s\n", "Profile ignored.", "I will wait for RSCP.");
    return 1;
  }
  // The length test rejects texts shorter than four characters; of a longer text the first four
  // are taken. A rejected value also drops one stored earlier, because the count goes back to 0.
  if (value != nullptr && IsDigit(value[0]) && BoundedLen(value, 4) == 4) {
    CopyCp(h_firstDBCodePage, value);
    h_noofDBCodePages = 1;
  } else {
    std::fprintf(stderr, "zorlcp3: %s\n       :%s\n", "Profile non-numeric. Ignored.",
                 "I will wait for RSCP.");
    h_noofDBCodePages = 0;
  }
  h_SetFromProfileDB = true;
  return 0;
}

int GetDBCodePages(ZOR_UC (*cps)[4], int max, int *count, void *ctx) {
  // The procedure is called before cpLock is taken, so it may itself use functions of this module
  // that lock it; the mutex is not recursive.
  if (rscpDBCodePageProc proc = h_RSCP_proc.load()) return proc(cps, max, count, ctx);
  std::lock_guard<std::mutex> guard(cpLock);
  if (h_noofDBCodePages == 1) {
    *count = 1;
    // The count is already set at this point, so a caller with no room still learns how many
    // entries to provide.
    if (max < 1) return RSCPETOOLONG;
    CopyCp(cps[0], h_firstDBCodePage);
    return 0;
  }
  *count = 0;
  return RSCPENOOBJ;
}

// Tries ASCII, EBCDIC, UTF-16 little-endian and UTF-16 big-endian in turn, and all four lead to
// the same number. "1100" gives 0x30303131 from the bytes 31 31 30 30, from F1 F1 F0 F0 and from
// 31 00 31 00 30 00 30 00.
uint32_t rscpUnderstandCodePageNumber(const unsigned char *raw) {
  auto ascii = [](unsigned char b) { return b >= '0' && b <= '9'; };
  auto pack = [](unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a & 0xFF) | (b & 0xFF) << 8 | (c & 0xFF) << 16 | (d & 0xFFu) << 24;
  };
  if (ascii(raw[0]) && ascii(raw[1]) && ascii(raw[2]) && ascii(raw[3]))
    return pack(raw[0], raw[1], raw[2], raw[3]);
  auto ebcdic = [](unsigned char b) { return b >= 0xF0 && b <= 0xF9; };
  if (ebcdic(raw[0]) && ebcdic(raw[1]) && ebcdic(raw[2]) && ebcdic(raw[3]))
    return pack(E8ToUc(raw[0]), E8ToUc(raw[1]), E8ToUc(raw[2]), E8ToUc(raw[3]));
  if (ascii(raw[0]) && ascii(raw[2]) && ascii(raw[4]) && ascii(raw[6]) && raw[1] == 0 &&
      raw[3] == 0 && raw[5] == 0 && raw[7] == 0)
    return pack(raw[0], raw[2], raw[4], raw[6]);
  if (ascii(raw[1]) && ascii(raw[3]) && ascii(raw[5]) && ascii(raw[7]) && raw[0] == 0 &&
      raw[2] == 0 && raw[4] == 0 && raw[6] == 0)
    return pack(raw[1], raw[3], raw[5], raw[7]);
  // Input in none of the four forms is not reported: its first four bytes are packed unchanged.
  return pack(raw[0], raw[1], raw[2], raw[3]);
}

// ---------------------------------------------------------------- languages

int rscpGetASLang(ZOR_UC *out) {
  // Blank also accepts NUL, so an area that is still zeroed leads to the fallback "E" just as a
  // blank-filled one does.
  if (zcsaptr != nullptr && !Blank(zcsaptr->systemLanguage)) {
    *out = zcsaptr->systemLanguage;
    return 0;
  }
  *out = cU('E');
  return RSCPENOOBJ;
}

int rscpGetUserLoginLang(ZOR_UC *out) {
  // The order is login language, then system language, then "E"; the last two both return
  // RSCPENOOBJ.
  if (zttaptr != nullptr && zttaptr->user != nullptr && !Blank(zttaptr->user->loginLanguage)) {
    *out = zttaptr->user->loginLanguage;
    return 0;
  }
  *out = zcsaptr != nullptr && !Blank(zcsaptr->systemLanguage) ? zcsaptr->systemLanguage : cU('E');
  return RSCPENOOBJ;
}

int rscpGetUserUsingLang(ZOR_UC *out) {
  if (zttaptr != nullptr && !Blank(zttaptr->language)) {
    *out = zttaptr->language;
    return 0;
  }
  rscpGetUserLoginLang(out);
  return RSCPENOOBJ;
}

int rscpGet2ndLang(ZOR_UC *out) {
  if (zcsaptr != nullptr && !Blank(zcsaptr->secondLanguage)) {
    *out = zcsaptr->secondLanguage;
    return 0;
  }
  // Without a second language one is derived from the system language: "E" gives "D", anything
  // else gives "E". This counts as a real answer and returns 0, unlike the fixed "E" below.
  if (zcsaptr != nullptr && !Blank(zcsaptr->systemLanguage)) {
    *out = zcsaptr->systemLanguage == cU('E') ? cU('D') : cU('E');
    return 0;
  }
  *out = cU('E');
  return RSCPENOOBJ;
}

int rscpGetASLoginLangList(ZOR_UC *list, int len) {
  if (len <= 0) return RSCPETOOLONG;
  // Field pads the rest with blanks, and the first blank is what ends the list for rscpLangInList.
  Field(list, len, cU("E"));
  return RSCPENOOBJ;
}

int rscpLangInList(int (*list_function)(ZOR_UC *list, int len), ZOR_UC lang) {
  ZOR_UC list[256];
  const int rc = list_function(list, 256);
  // The return code is tested first because list is not initialised: a function such as
  // rscpGetLoadedLangList returns 1 without writing to it.
  if ((rc != 0 && rc != RSCPENOOBJ) || list[0] == cU(' ')) return 0;
  // The search stops at the first blank, so a blank lang is never found.
  for (int i = 0; i < 256 && list[i] != cU(' '); ++i)
    if (list[i] == lang) return 1;
  return 0;
}

int rscpIsLangASLogin(ZOR_UC lang) { return rscpLangInList(rscpGetASLoginLangList, lang); }

int rscpGetLoadedLangList(ZOR_UC *, int) { return 1; }
int rscpGetAllowedLangList(ZOR_UC *, int) { return 1; }
int rscpIsLangAllowed() { return 0; }
int rscpIsLangLoaded() { return 0; }

int zorsl__set_lang_only(const ZOR_UC *lang) {
  zttaptr->language = *lang;
  return 0;
}

// ---------------------------------------------------------------- switches

namespace {
// Only the first character decides. The -2 for a missing parameter would read as undecided in
// Switch, so the callers below handle null themselves.
int OnUnlessZero(const ZOR_UC *v) { return v == nullptr ? -2 : v[0] == cU('0') ? 0 : 1; }
}  // namespace

int zoritee_ignore_textenv_errors() {
  // A missing parameter means on here, while the two conversion switches below default to off.
  return swIgnore.Get(cU("zifa/set_textenv/ignore_errors"),
                      [](const ZOR_UC *v) { return v == nullptr ? 1 : OnUnlessZero(v); });
}
int zorfc_FRONT_CONVERSION() {
  return swFront.Get(cU("install/codepage/FRONT_CONVERSION"),
                     [](const ZOR_UC *v) { return v == nullptr ? 0 : OnUnlessZero(v); });
}
int zormnc_MNLS_CONVERSION() {
  return swMnls.Get(cU("install/codepage/MNLS_CONVERSION"),
                    [](const ZOR_UC *v) { return v == nullptr ? 0 : OnUnlessZero(v); });
}
int zorsac_set_any_collate() {
  // The parameter says "skip", so the answer is inverted: "0" or a missing value gives 1, a value
  // starting with another character gives 0.
  return swAnyCollate.Get(kSkipAll, [](const ZOR_UC *v) {
    return v == nullptr ? 1 : v[0] == cU('0') ? 1 : 0;
  });
}
int zorsil_set_individual_locale() {
  // Reads the value as a number instead of by its first character. "01" gives 0 here but 1 in
  // zorsac_set_any_collate, and a text without leading digits gives 1 here because atoi returns 0
  // for it.
  return swIndividual.Get(kSkipAll, [](const ZOR_UC *v) {
    if (v == nullptr) return 1;
    char digits[16];
    UcnToA7nSubst(digits, v, BoundedLen(v, 15), '?');
    digits[BoundedLen(v, 15)] = 0;
    return std::atoi(digits) == 0 ? 1 : 0;
  });
}

// ----------------------------------------- language, code page and locale

int zori1lcl_init1_lang_cp_loc() {
  const ZOR_UC kAppl[] = cU("install/codepage/appl_server");
  if (const ZOR_UC *v = zorgparam(kAppl)) {
    if (BoundedLen(v, 4) == 4 && IsDigit(v[0]) && IsDigit(v[1]) && IsDigit(v[2]) && IsDigit(v[3])) {
      SetProcessCodePageFromProfile(v);
    } else if (strncmpUc(v, kNotUsedMarker, 10) != 0) {
      std::fprintf(stderr, "Profile parameter '%s' value '%s' format error.\n", UcsToA7sVola(kAppl),
                   UcsToA7sVola(v));
    }
  }
  struct Check {
    const ZOR_UC *name;
    const ZOR_UC *text;
    const ZOR_UC *param;
    int msg;
  };
  const Check checks[] = {
      {cU("install/codepage/db/transp"), cU("ZORPARAM(install/codepage/db/transp) ignored"),
       cU("install/codepage/db/transp not used"), 2},
      {cU("install/codepage/db/non_transp"), cU("ZORPARAM(install/codepage/db/non_transp) ignored"),
       cU("install/codepage/db/non_transp not used"), 3}};
  for (const Check &c : checks) {
    // Both start as null, so the test below passes over a value that the call does not deliver.
    ZOR_UC *builtin = nullptr, *instance = nullptr;
    zorgfparam(c.name, &builtin, nullptr, nullptr, nullptr, nullptr, nullptr, &instance, nullptr,
               nullptr, nullptr, nullptr, nullptr);
    // The parameter has no effect here, so it is reported only when the instance value differs
    // from the built-in one.
    if (builtin != nullptr && instance != nullptr && strcmpUc(builtin, instance) != 0)
      rscpe__error(RSCPEINTERN, cU('C'), RSCP_EXPECT_ALL, kWhat, c.msg, __LINE__, c.text, cU("CP6"),
                   c.param, -1, nullptr, 0);
  }
  // Must come after the profile has been applied above, so that the system area receives the final
  // process code page.
  GetProcessCodePage(zcsaptr->processCodePage);
  zcsaptr->systemLanguage = cU(' ');
  if (const ZOR_UC *v = zorgparam(cU("zcsa/system_language")); v != nullptr && v[0] != 0)
    zcsaptr->systemLanguage = v[0];
  zcsaptr->secondLanguage = cU(' ');
  if (const ZOR_UC *v = zorgparam(cU("zcsa/second_language")); v != nullptr && v[0] != 0)
    zcsaptr->secondLanguage = v[0];
  for (ZOR_UC &c : zcsaptr->installedLanguages) c = cU(' ');
  if (const ZOR_UC *v = zorgparam(cU("zcsa/installed_languages"))) {
    int n = 0;
    // Blanks in the parameter are squeezed out, so "E D" is stored as "ED"; the blanks set above
    // end the list.
    for (; *v != 0 && n < 256; ++v)
      if (*v != cU(' ')) zcsaptr->installedLanguages[n++] = *v;
  }
  const ZOR_UC *loc = zorgparam(cU("zifa/locale_ctype"));
  if (loc == nullptr) loc = cU("C");
  const int n = BoundedLen(loc, kLocaleChars);
  std::memcpy(zcsaptr->locale, loc, n * sizeof(ZOR_UC));
  zcsaptr->locale[n] = 0;
  return 0;
}

// Needs the system area that zori1lcl_init1_lang_cp_loc has filled. The task area is filled
// directly before the checked setting at the end, so the system values stand in it even when that
// call returns an error.
int zori2lcl_init2_lang_cp_loc() {
  zttaptr->language = zcsaptr->systemLanguage;
  GetProcessCodePage(zttaptr->usingCodePage);
  GetProcessCodePage(zttaptr->secondCodePage);
  std::memcpy(zttaptr->locale, zcsaptr->locale, sizeof zttaptr->locale);
  if (zorAbprofProc proc = h_callback_abprof_proc.load()) proc(zttaptr->locale, nullptr);
  ZOR_UC cp[4];
  GetProcessCodePage(cp);
  return zorslcl_set_lang_cp_loc(&zcsaptr->systemLanguage, cp, cp, zcsaptr->locale);
}

int zori3lcl_init3_lang_cp_loc() { return 0; }

namespace {

// Asks the cache whether cp is allowed, its list written into list (at most
// room characters and a NUL); the cache writes at most 50 code pages and
// a ".", so it answers into a scratch area of its own first.
int AskAllowed(const ZOR_UC *cp, ZOR_UC *list, int room) {
  ZOR_UC scratch[50 * 4 + 8] = {};
  const int rc = rscpcpa_codepage_allowed(cp, scratch, RSCP_EXPECT_ALL);
  // The limit is the smaller of the caller's room and 207, the last index of scratch, which the
  // initialisation keeps NUL. The list needs room + 1 elements because the NUL may land at
  // list[room].
  const int n = BoundedLen(scratch, room < 50 * 4 + 7 ? room : 50 * 4 + 7);
  std::memcpy(list, scratch, n * sizeof(ZOR_UC));
  list[n] = 0;
  return rc;
}

void WarnListEmpty(ZOR_UC lang, const ZOR_UC *cp) {
  ZOR_UC stamp[17] = {};
  rscpHook_rslgtstamp(stamp);
  {
    std::lock_guard<std::mutex> guard(warnLock);
    // Only the first 11 characters of the stamp are compared, so further warnings are dropped
    // until one of these changes, whatever the language or code page. The lock is released before
    // the record is formatted and written.
    if (std::memcmp(stamp, last_warning, 11 * sizeof(ZOR_UC)) == 0) return;
    std::memcpy(last_warning, stamp, 16 * sizeof(ZOR_UC));
  }
  ZOR_UC text[51];
  snprintf_sUc(text, 51, cU("%c&%s&code page list empty&"), static_cast<int>(lang), Cp5(cp).c);
  Slog(107, cU("CPL"), text, cU(" 2"));
}

}  // namespace

int zorslcl_set_lang_cp_loc(const ZOR_UC *lang, const ZOR_UC *cp, const ZOR_UC *cp2,
                            const ZOR_UC *locale) {
  int locales = 0;
  rscpgo_get_option(kOptionLocales, &locales);
  if (lang == nullptr || cp == nullptr || cp2 == nullptr || CpEmpty(cp) || CpEmpty(cp2)) return 2;
  // With the option off a given locale is ignored; with it on, a missing or empty locale ends the
  // call with 2.
  const bool withLocale = locales != 0 && locale != nullptr && locale[0] != 0;
  if (locales != 0 && !withLocale) return 2;

  ZOR_UC field[4];
  CopyCp(field, cp);
  ZOR_UC list[kListArea + 1];
  int answer = AskAllowed(field, list, kListArea);
  const int c = BoundedLen(list, kListArea);
  const bool empty = c < kListEmptyBelow;
  // RSCPEBUSY is accepted like 0: the code page is not refused, so there is nothing to retry.
  if (answer != 0 && answer != RSCPEBUSY) {
    if (answer == RSCPEBADO && empty) WarnListEmpty(*lang, cp);
    bool settled = false;
    for (int attempt = 0; attempt < kAttempts && !settled; ++attempt) {
      // Every retry writes behind the first list, within the area.
      int at = c;
      for (ZOR_UC s : {ZOR_UC(' '), ZOR_UC('/'), ZOR_UC(' ')})
        if (at < kListArea) list[at++] = s;
      list[at] = 0;
      answer = AskAllowed(field, list + at, kListArea - at);
      const int g = BoundedLen(list, kListArea);
      // A repeated answer of the same length gives g = 2 * c + 3: for c = 201 the second list
      // starts at 204 and ends at 405. Any other total means the list changed between the calls,
      // and both lists are logged. An empty first list is logged on each attempt.
      if (empty || g != 2 * c + 3) {
        rscpHook_rslgw1param(list, g);
        ZOR_UC text[51];
        // The two numbers are the lengths of the first and the repeated list; g - c - 3 takes off
        // the first list and the separators.
        snprintf_sUc(text, 51, cU("%c&%s&%d&%d&code page list not stable&"),
                     static_cast<int>(*lang), Cp5(cp).c, c, g - c - 3);
        Slog(107, cU("CPK"), text, cU(" 1"));
      }
      settled = answer == 0 || answer == RSCPEBUSY;
    }
    if (!settled) return 4;
  }

  // The C library is asked before the task area is touched, so that a refused locale returns 1
  // with language, code pages and locale name still the old ones.
  if (withLocale) {
    bool ok = true;
    if (zorsac_set_any_collate()) {
      Count(kCollateSet);
      SetLocaleHook(kCollate, locale, &ok);
      if (!ok) return 1;
    }
    // Counted before the call, so the "set" counters hold attempts, including refused ones.
    Count(kCtypeSet);
    SetLocaleHook(kCtype, locale, &ok);
    if (!ok) return 1;
    zttaptr->language = *lang;
    CopyCp(zttaptr->usingCodePage, cp);
    CopyCp(zttaptr->secondCodePage, cp2);
    const int n = BoundedLen(locale, kLocaleChars);
    std::memcpy(zttaptr->locale, locale, n * sizeof(ZOR_UC));
    zttaptr->locale[n] = 0;
    // Called after the copy because the callback is handed the task area's own locale text.
    if (zorAbprofProc proc = h_callback_abprof_proc.load()) proc(zttaptr->locale, nullptr);
  } else {
    zttaptr->language = *lang;
    CopyCp(zttaptr->usingCodePage, cp);
    CopyCp(zttaptr->secondCodePage, cp2);
  }
  bool ok;
  // Numbers keep the "C" form, with a point as decimal sign, whatever locale was chosen for the
  // other categories. The outcome does not affect the return value.
  SetLocaleHook(kNumeric, cU("C"), &ok);
  return 0;
}

int zor1slcl_set_lang_cp_loc(const zorLangCpLoc *rec) {
  // The record's locale may fill all 256 characters without a NUL, hence the 257th element.
  // zorslcl_set_lang_cp_loc later keeps 255 of them.
  ZOR_UC locale[257];
  const int n = BoundedLen(rec->locale, 256);
  std::memcpy(locale, rec->locale, n * sizeof(ZOR_UC));
  locale[n] = 0;
  return zorslcl_set_lang_cp_loc(&rec->language, rec->codePage, rec->codePage, locale);
}

int zorrlcl_reinit_lang_cp_loc() {
  ZOR_UC cp[4];
  GetProcessCodePage(cp);
  return zorslcl_set_lang_cp_loc(&zcsaptr->systemLanguage, cp, cp, zcsaptr->locale);
}

int zorclcl_cur_lang_cp_loc(ZOR_UC *lang, ZOR_UC *cp, ZOR_UC *locale, ZOR_UC *front_cp) {
  // Strips blanks and NULs from the end only: a field of "11" and two blanks becomes "11", and an
  // empty one becomes an empty text.
  auto trimmed = [](ZOR_UC *dst, const ZOR_UC *src) {
    int n = 4;
    while (n > 0 && (src[n - 1] == cU(' ') || src[n - 1] == 0)) --n;
    std::memcpy(dst, src, n * sizeof(ZOR_UC));
    dst[n] = 0;
  };
  if (lang != nullptr) *lang = zttaptr->language;
  if (cp != nullptr) trimmed(cp, zttaptr->usingCodePage);
  if (locale != nullptr) strcpy_sUc(locale, 256, zttaptr->locale);
  if (front_cp != nullptr) trimmed(front_cp, spauptr->frontCodePage);
  return 0;
}

// Adds 1 for a different language, 2 for the code page and 4 for the locale, so 5 means language
// and locale differ and 0 means the task stands at the system values.
int zortlcl_test_lang_cp_loc() {
  int mask = 0;
  if (zttaptr->language != zcsaptr->systemLanguage) mask |= 1;
  ZOR_UC cp[4];
  GetProcessCodePage(cp);
  if (std::memcmp(zttaptr->usingCodePage, cp, sizeof cp) != 0) mask |= 2;
  if (strncmpUc(zttaptr->locale, zcsaptr->locale, kLocaleChars) != 0) mask |= 4;
  return mask;
}

int zor1tlcl_test_lang_cp_loc(const zorLangCpLoc *rec) {
  // The task area is compared first because it costs no library call; a mismatch here returns 0
  // without touching the counters.
  if (rec->language != zttaptr->language ||
      std::memcmp(rec->codePage, zttaptr->usingCodePage, 4 * sizeof(ZOR_UC)) != 0)
    return 0;
  ZOR_UC locale[kLocaleChars + 1];
  const int n = BoundedLen(rec->locale, kLocaleChars);
  std::memcpy(locale, rec->locale, n * sizeof(ZOR_UC));
  locale[n] = 0;
  if (strncmpUc(locale, zttaptr->locale, kLocaleChars) != 0) return 0;
  Count(kCtypeQuery);
  // A null locale only queries the current setting. It is checked as well because the C library's
  // locale can be changed without the task area knowing.
  const ZOR_UC *now = rscpHook_rstr_setlocale(kCtype, nullptr);
  if (now == nullptr || strncmpUc(now, locale, kLocaleChars) != 0) {
    Count(kCtypeWrong);
    return 0;
  }
  Count(kCtypeRight);
  // With the switch off the setter leaves the collate category alone, so a difference there must
  // not count as a mismatch.
  if (!zorsac_set_any_collate()) return 1;
  Count(kCollateQuery);
  now = rscpHook_rstr_setlocale(kCollate, nullptr);
  if (now != nullptr && strncmpUc(now, locale, kLocaleChars) == 0) {
    Count(kCollateRight);
    return 1;
  }
  Count(kCollateWrong);
  return 0;
}

// Sets the environment only when the test finds a difference. If setting fails and errors are to
// be ignored, the failure is counted and reported at a falling rate, but the caller still gets the
// error code.
int zor1alcl_assess_lang_cp_loc(const zorLangCpLoc *rec) {
  if (zor1tlcl_test_lang_cp_loc(rec) == 1) return 0;
  const int r = zor1slcl_set_lang_cp_loc(rec);
  if (r == 0) return 0;
  if (!zoritee_ignore_textenv_errors()) return r;
  const uint32_t errors = err_cnt.fetch_add(1) + 1;
  uint32_t quiet = this_cnt.load();
  // Takes one off the quiet count without letting it fall below 0. After a successful exchange
  // quiet still holds the old value above 0, so the call returns unreported; it reaches 0 only
  // when the count was used up.
  while (quiet > 0 && !this_cnt.compare_exchange_weak(quiet, quiet - 1)) {
  }
  if (quiet > 0) return r;

  rscpErr_t *last = rscple_last_error();
  if (rscpTraceFunc tf1 = rscpgt_get_trace(1)) rscpep2_err_print2(last, tf1);
  rscpep3_err_print3(last);
  ZOR_UC langText[2] = {rec->language, 0};
  ZOR_UC locale[81];
  const int n = BoundedLen(rec->locale, 80);
  std::memcpy(locale, rec->locale, n * sizeof(ZOR_UC));
  locale[n] = 0;
  // The first 200 elements take the formatted record, the other 32 leave room for the closing text
  // appended for the trace.
  ZOR_UC line[200 + 32];
  const int len = snprintf_sUc(line, 200, cU("%s&%s&%s&%ld&"), langText, Cp5(rec->codePage).c,
                               locale, static_cast<long>(errors));
  rscpHook_rslgwri2(32, cU("CPM"), line);
  // The returned length can be negative or beyond the buffer, so it is brought into 0 to 199
  // before it serves as an offset. The system log was written before the text is appended and does
  // not contain it.
  const int used = len < 0 ? 0 : len > 199 ? 199 : len;
  strcpy_sUc(line + used, 32, cU("TEXTENV ZIFA error ignored"));
  if (rscpTraceFunc tf1 = rscpgt_get_trace(1)) tf1(line, static_cast<int>(strlenUc(line)));
  // Sets how many failures stay silent next. In a single thread failures 1 to 7 are all reported,
  // then 28, 49 and 70; from there every 51st, and after 1000 failures the gap grows to 1000.
  this_cnt.store(errors > 1000 ? 1000 : errors > 50 ? 50 : errors > 6 ? 20 : 0);
  return r;
}

int zorcpan_zifa_sysinfo_now(zorAbprofProc proc, void *user) {
  // A given procedure replaces the registered one and is called at once; null calls the one
  // already registered, if there is one. The user pointer is not kept: calls made when the locale
  // is set pass null.
  if (proc != nullptr)
    h_callback_abprof_proc.store(proc);
  else if ((proc = h_callback_abprof_proc.load()) == nullptr)
    return 0;
  proc(zttaptr->locale, user);
  return 0;
}

zorLocaleStats zorlcp_locale_stats() {
  // The counters are read one after another, so the values may not belong to a single moment while
  // other threads count.
  return {stats[0].load(), stats[1].load(), stats[2].load(), stats[3].load(),
          stats[4].load(), stats[5].load(), stats[6].load(), stats[7].load()};
}
