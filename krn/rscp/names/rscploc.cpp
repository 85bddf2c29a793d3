// Logon code page and locale, and migration code pages (see rscploc.h).
#include "krn/rscp/names/rscploc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "flat/pf.h"
#include "flat/rscpf1.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/names/rscpcusr.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/cache/rscpf2.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/names/rscpmc2.h"
#include "krn/rscp/names/rscpmc2i.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/nocache/zorlcp.h"
#include "zorresult.h"
#include "zoruc.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscploc.cpp#1 $ ZOR");
// Passed as what by the UMG functions below, so that their errors carry this source name instead
// of kWhat.
const ZOR_UC kWhatA[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscploca.cpp#1 $ ZOR");

// Hands an error to rscpe__error under the fixed class 'C' and returns its code, so callers can
// write "return Record(...)". A null parameter gets length 0 whatever the caller passed; callers
// with a terminated parameter pass -1 as its length.
int Record(int rc, int mask, int msg, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1 = nullptr, int l1 = 0, const ZOR_UC *p2 = nullptr, int l2 = 0,
           const ZOR_UC *what = kWhat) {
  return rscpe__error(rc, cU('C'), mask, what, msg, line, text, key, p1, p1 != nullptr ? l1 : 0, p2,
                      p2 != nullptr ? l2 : 0);
}

// A field of width characters as terminated 7-bit text without trailing
// blanks (and without what follows a NUL), for the TCP0C reader.
std::string Key(const ZOR_UC *field, int width) {
  int n = 0;
  while (n < width && field[n] != 0) ++n;
  while (n > 0 && field[n - 1] == cU(' ')) --n;
  // The length is fixed before the copy: a country field "DE " of width 3 gives the two characters
  // "DE", and an all-blank field gives an empty string.
  std::string s(static_cast<size_t>(n), ' ');
  for (int i = 0; i < n; ++i) {
    const unsigned u = static_cast<unsigned>(field[i]);
    s[static_cast<size_t>(i)] = u < 0x80 ? static_cast<char>(u) : '#';
  }
  return s;
}

// Copies a field read from the file into a row field of width characters:
// cut to the width; a shorter field ends with its NUL.
void Put(ZOR_UC *dst, int width, const char *src) {
  // A null source leaves the row field as it was.
  if (src == nullptr) return;
  int i = 0;
  for (; i < width && src[i] != 0; ++i)
    dst[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(src[i]));
  // A value that fills the field gets no NUL: "1100" takes all 4 places of codepage. Readers of
  // row fields must therefore stop at the width, as Key and Trimmed do.
  if (i < width) dst[i] = 0;
}

// A row field up to its NUL, without trailing blanks, as a terminated text
// of at most width characters (out holds width + 1).
void Trimmed(ZOR_UC *out, const ZOR_UC *field, int width) {
  int n = 0;
  while (n < width && field[n] != 0) ++n;
  while (n > 0 && field[n - 1] == cU(' ')) --n;
  std::memcpy(out, field, static_cast<size_t>(n) * sizeof(ZOR_UC));
  out[n] = 0;
}

// Length of a field read from the file, without trailing blanks.
size_t TextLen(const char *field) {
  size_t n = strlen(field);
  while (n > 0 && field[n - 1] == ' ') --n;
  return n;
}

// The platform of a TCP0C key: the running system's name, blank padded.
void Platform(ZOR_UC out[16]) {
  // 16 characters and the NUL; the key field itself is blank padded and has no NUL.
  char name[17];
  rscpPSystemName(name, sizeof name);
  const int n = static_cast<int>(strnlen(name, 16));
  for (int i = 0; i < 16; ++i)
    out[i] = i < n ? static_cast<ZOR_UC>(static_cast<unsigned char>(name[i])) : cU(' ');
}

// The TCP0C reader serves one search at a time.
std::mutex tcp0cLock;

}  // namespace

// ------------------------------------------------------------------ TCP0C

int rscps0c__select_from_TCP0C(rscpTCP0C_t *row, int expected_mask) {
  // These strings must live until the finish call, since the reader is given pointers into them.
  // They are built before the lock is taken because they depend on the row alone.
  const std::string platform = Key(row->platform, 16), language = Key(row->language, 1),
                    country = Key(row->country, 3), modifier = Key(row->modifier, 8);
  // Held from the init through the copies into the row to the finish, so that no other search can
  // start while this one still uses the fields it was handed.
  std::lock_guard<std::mutex> guard(tcp0cLock);
  int rc = rscpf21_InitTCP0C("TCP0C.DAT", platform.c_str(), language.c_str(), country.c_str(),
                             modifier.c_str(), nullptr);
  // The reader's perror may have moved errno: ask again why it could not
  // open the file.
  const int err = rc == 1 && access("TCP0C.DAT", R_OK) != 0 ? errno : 0;
  char *lang = nullptr, *cty = nullptr, *mod = nullptr, *cp = nullptr, *locale = nullptr;
  if (rc == 0) rc = rscpf2r_ReadTCP0C(&lang, &cty, &mod, &cp, &locale);
  // A matching row without its code page and locale (fewer than seven
  // fields, or blank ones), or with one longer than its field (trailing
  // blanks aside), answers nothing: cut or empty, it would pass for the
  // row's value.
  const auto fits = [](const char *field, size_t width) {
    return field != nullptr && TextLen(field) > 0 && TextLen(field) <= width;
  };
  // Only code page and locale are checked; Put cuts language, country and modifier to their
  // widths. A code page field "1100  " passes, as its trailing blanks do not count, while "11000"
  // turns a successful read into a failure.
  if (rc == 0 && (!fits(cp, 4) || !fits(locale, 255))) rc = -1;
  if (rc != 0) {
    // The reader is finished on the failure path too, also when its init was what failed.
    rscpf29_FinishTCP0C();
    rscpHook_rslgw1param(cU("TCP0C.DAT"), 9);
    ZOR_UC param[32];
    // The error number leads the parameter: "0&TCP0C&" says that the file could be read but gave
    // no usable row, another number why it could not be opened.
    snprintf_sUc(param, 32, cU("%d&TCP0C&"), err);
    return Record(RSCPENOOBJ, expected_mask, 11, __LINE__, cU("Cannot read TCP0C file"), cU("CQA"),
                  param, -1);
  }
  // The row is written only after the checks, so a failed search leaves the caller's key as it
  // was. The copies come before the finish call, while the reader's fields are still in use.
  Put(row->language, 1, lang);
  Put(row->country, 3, cty);
  Put(row->modifier, 8, mod);
  Put(row->codepage, 4, cp);
  Put(row->locale, 255, locale);
  rscpf29_FinishTCP0C();
  return 0;
}

// Reads nothing and reports the missing table. Set treats a nonzero code from here as "not done"
// and goes on to TCP0C.
int rscps09__select_from_TCP09(const rscpTCP09Key_t *, int expected_mask) {
  return Record(RSCPENOOBJ, expected_mask, 1, __LINE__, cU("No database, no TCP09"), cU("F12"),
                cU("TCP09"), 5);
}

namespace {
// The key texts: the calling thread's until its next one of the same kind,
// readable after the thread ended until a later thread takes the slot.
struct Tcp0cKeyText {
  ZOR_UC text[64];
};
ZorLasting<ZorResultStore<Tcp0cKeyText>> gTcp0cKeyText;
struct Tcp09KeyText {
  ZOR_UC text[16];
};
ZorLasting<ZorResultStore<Tcp09KeyText>> gTcp09KeyText;
}  // namespace

const ZOR_UC *rscpk0c__show_key(const rscpTCP0C_t *row) {
  Tcp0cKeyText *mine = gTcp0cKeyText.value.MineOrNull();
  if (mine == nullptr) return cU("(?)");
  // The text stays in the thread's slot after the return, so a second call on the same thread
  // overwrites the first result; copy it to keep two keys.
  ZOR_UC *buf = mine->text;
  const int p = rscpTrim(row->platform, 16);
  // The precisions bound each read, because row fields need not end with a NUL. The platform is
  // padded to 10 characters but shown in full when longer, so the longest text has 33 characters
  // and fits the 64.
  snprintf_sUc(buf, 64, cU("(%*.*s,%*.*s,%*.*s,%*.*s)"), p < 10 ? 10 : p, p, row->platform, 1, 1,
               row->language, 3, 3, row->country, 8, 8, row->modifier);
  return buf;
}

const ZOR_UC *rscpk09__show_key(const rscpTCP09Key_t *key) {
  Tcp09KeyText *mine = gTcp09KeyText.value.MineOrNull();
  if (mine == nullptr) return cU("(?)");
  ZOR_UC *buf = mine->text;
  // At most 8 characters, as in "(E,1100)", so 16 are enough.
  snprintf_sUc(buf, 16, cU("(%*.*s,%*.*s)"), 1, 1, key->language, 4, 4, key->codepage);
  return buf;
}

// ------------------------------------------------- code page and locale

namespace {

// The key's country: the cache's default country (country modes 1 and 2:
// as it stands; otherwise after a pending reorganisation), blanks without.
void DefaultCountry(ZOR_UC out[3], int country_mode) {
  // Blanked first, so that a missing cache block below still leaves a usable country key.
  rscpFill(out, 3, nullptr, 0);
  if (country_mode != 1 && country_mode != 2) {
    if (rscpldc_lookup_default_country(out, RSCP_EXPECT_ALL) != 0) {
      // Blanked again in case the failed lookup left something in the field; the search then goes
      // on without a country and only a log line tells of it.
      rscpFill(out, 3, nullptr, 0);
      rscpHook_rstrw2usrU(0, kWhat, __LINE__, cU("Cannot read default country"), 27);
    }
    return;
  }
  rscpCCCReader current;
  if (const rscpCCC_t *ccc = current.get()) std::memcpy(out, ccc->def_country, 3 * sizeof(ZOR_UC));
}

}  // namespace

// Modes 0 and 1 ask the cached language table first and then TCP0C with the default country; mode
// 2 goes straight to TCP0C with a blank country. Where not null, cp_out must hold 5 characters and
// locale_out 256.
int rscpclg__codepage_and_locale_get(const ZOR_UC *lang, int mode, ZOR_UC *cp_out,
                                     ZOR_UC *locale_out, int expected_mask, int country_mode) {
  rscpTCP0C_t row;
  // The whole row is blanked as one array of characters, so the modifier, and in mode 2 the
  // country, reach the reader as empty search texts.
  rscpFill(reinterpret_cast<ZOR_UC *>(&row), sizeof row / sizeof(ZOR_UC), nullptr, 0);
  if (mode == 0 || mode == 1) {
    ZOR_UC cp[4];
    // An answer here ends the call without touching the file. The code page comes back as 4
    // characters without a NUL, hence Trimmed for cp_out.
    if (rscpiGetMBCodePageForLanguage(*lang, cp, locale_out, country_mode) == 0) {
      if (cp_out != nullptr) Trimmed(cp_out, cp, 4);
      return 0;
    }
    DefaultCountry(row.country, country_mode);
  } else if (mode == 2) {
    static const ZOR_UC kIgnore[] = cU("ignore default country and try TCP0C with '   '");
    rscpHook_rstrw2usrU(0, kWhat, __LINE__, kIgnore, rscpLen(kIgnore));
  }
  Platform(row.platform);
  row.language[0] = *lang;
  const int rc = rscps0c__select_from_TCP0C(&row, expected_mask);
  if (rc != 0) {
    // A failed search still fills the outputs, with "1100" and "C". Callers must look at the
    // return code to tell these from a row's values.
    if (cp_out != nullptr) strcpy_sUc(cp_out, 5, cU("1100"));
    if (locale_out != nullptr) strcpy_sUc(locale_out, 256, cU("C"));
    return rc;
  }
  if (cp_out != nullptr) Trimmed(cp_out, row.codepage, 4);
  if (locale_out != nullptr) Trimmed(locale_out, row.locale, 255);
  return 0;
}

int rscpclg_codepage_and_locale_get(const ZOR_UC *lang, int mode, ZOR_UC *cp_out,
                                    ZOR_UC *locale_out, int expected_mask) {
  return rscpclg__codepage_and_locale_get(lang, mode, cp_out, locale_out, expected_mask, 0);
}

namespace {

// The state of the setter (see rscploc.h).
std::mutex setLock;
// 2 means that the profile parameter has not been read yet; Set then turns it into 0 or 1 for the
// rest of the process.
int old_cache = 2;
// 777 marks that no call has been made yet. The first Set replaces it with the code of asking for
// the current language, code page and locale.
int last_rc = 777;
ZOR_UC last_lang = cU('?');
ZOR_UC last_codp[5] = {};

// Forgets the last language, so that with the old cache on, a repeated call for the language that
// failed does the work again instead of returning a remembered code. Takes setLock itself, so the
// caller must not hold it.
void SetFailed() {
  std::lock_guard<std::mutex> guard(setLock);
  last_lang = cU('?');
  last_rc = 1;
}

int SetterFailed(const ZOR_UC *lang, const ZOR_UC *cp, const ZOR_UC *locale, int mask, int msg,
                 int line) {
  ZOR_UC param[128];
  // Gives for example "E&1100&C&1100&". The locale is cut to 50 characters, which keeps the text
  // at 63 at most.
  snprintf_sUc(param, 128, cU("%.*s&%.*s&%.50s&%.*s&"), 1, lang, 4, cp, locale, 4, cp);
  return Record(RSCPENOOBJ, mask, msg, line, cU("setlocale() failed"), cU("CPG"), param, -1);
}

// Tries in order: the remembered result (old cache only), TCP09 unless force is set, TCP0C with
// the default country, TCP0C with a blank country. The first that works ends the search; if the
// last fails too, the state is marked failed and the error returned.
int Set(const ZOR_UC *lang, int force, int mask, int country_mode) {
  {
    // The lock covers only the remembered state and is released before any table or locale call.
    // SetFailed and the end of this function take it again, and std::mutex cannot be locked twice
    // by one thread.
    std::lock_guard<std::mutex> guard(setLock);
    if (old_cache == 2) {
      // Read once per process; a later change of the parameter has no effect here. A value
      // starting with 1, y or Y turns the old cache on.
      const ZOR_UC *v = zorgparam(cU("rscp/rscploc/oldcache"));
      old_cache = v != nullptr && (v[0] == cU('1') || v[0] == cU('y') || v[0] == cU('Y')) ? 1 : 0;
    }
    if (last_rc == 777) {
      ZOR_UC l = 0;
      last_rc = zorclcl_cur_lang_cp_loc(&l, last_codp, nullptr, nullptr);
      last_lang = l;
    }
  }
  ZOR_UC taskCp[5], taskLocale[256];
  zorclcl_cur_lang_cp_loc(nullptr, taskCp, taskLocale, nullptr);
  {
    std::lock_guard<std::mutex> guard(setLock);
    // The shortcut needs the same language and an unchanged code page of the task. It sets nothing
    // and returns the remembered code, after clearing the error so that no older one seems to
    // belong to this call.
    if (old_cache == 1 && last_lang == *lang && strcmpUc(last_codp, taskCp) == 0) {
      rscpce_clear_error();
      return last_rc;
    }
  }
  bool done = false;
  if (force == 0) {
    rscpTCP09Key_t key;
    key.language[0] = *lang;
    // The key takes 4 characters without a NUL, so a shorter code page is padded: "110" becomes
    // "110 ".
    rscpFill(key.codepage, 4, taskCp, rscpLen(taskCp));
    done = rscps09__select_from_TCP09(&key, mask) == 0;
  }
  ZOR_UC cp[5], locale[256];
  // A failure here is not final: its errors are recorded, but the code is dropped and the search
  // goes on with the blank country below.
  if (!done && rscpclg__codepage_and_locale_get(lang, 1, cp, locale, mask, country_mode) == 0) {
    ZOR_UC cp4[4];
    rscpFill(cp4, 4, cp, rscpLen(cp));
    if (zorslcl_set_lang_cp_loc(lang, cp4, cp4, locale) == 0)
      done = true;
    else
      SetterFailed(lang, cp4, locale, mask, 10, __LINE__);
  }
  if (!done) {
    int rc;
    if (rscpclg__codepage_and_locale_get(lang, 2, cp, locale, mask, country_mode) != 0) {
      rc = Record(RSCPENOOBJ, mask, 5, __LINE__, cU("read TCP0C failed"), cU("CPH"), lang, 1,
                  cU("&"), 1);
      // With no row at all the former locale is initialised again. If that fails too, the error
      // returned is the internal one, naming the locale now in force, and the second
      // initialisation is run.
      if (zorrlcl_reinit_lang_cp_loc() != 0) {
        ZOR_UC now[256];
        zorclcl_cur_lang_cp_loc(nullptr, nullptr, now, nullptr);
        rc = Record(RSCPEINTERN, mask, 6, __LINE__, cU("setlocale() failed again"), cU("CPI"),
                    cU("last valid: "), 12, now, -1);
        zori2lcl_init2_lang_cp_loc();
      }
      SetFailed();
      return rc;
    }
    ZOR_UC cp4[4];
    rscpFill(cp4, 4, cp, rscpLen(cp));
    const int s = zorslcl_set_lang_cp_loc(lang, cp4, cp4, locale);
    if (s != 0) {
      if (s == 4) rscpeas__append_source();
      rc = SetterFailed(lang, cp4, locale, mask, 9, __LINE__);
      SetFailed();
      return rc;
    }
  }
  // Reached only on success, whichever step brought it, so the remembered code is 0.
  std::lock_guard<std::mutex> guard(setLock);
  last_lang = *lang;
  last_rc = 0;
  return 0;
}

}  // namespace

int rscpcls__codepage_and_locale_set(const ZOR_UC *lang, int force, int expected_mask,
                                     int country_mode) {
  rscpFnTrace trace(cU("rscpcls__codepage_and_locale_set"));
  // Set reads *lang in its first steps, so null is turned away here, and the trace still gets a
  // result.
  if (lang == nullptr) {
    trace.Result(RSCPEINVAL);
    return RSCPEINVAL;
  }
  const int rc = Set(lang, force, expected_mask, country_mode);
  trace.Result(rc);
  return rc;
}

int rscpcls_codepage_and_locale_set(const ZOR_UC *lang, int force, int expected_mask) {
  return rscpcls__codepage_and_locale_set(lang, force, expected_mask, 0);
}

int rscpcll_codepage_locale_login(const ZOR_UC *lang, int force) {
  const int rc = rscpcls__codepage_and_locale_set(lang, force, RSCP_EXPECT_ALL, 0);
  // Only after success, so a failed logon does not save the code page that happens to be in force.
  if (rc == 0) SaveCodePageAfterLogin();
  return rc;
}

// Starts from the answer of rscpWouldRfcConvert and may only lower it to 0: cp_ask must be known
// with manufacturer 2, and cp_in must be surely like the system code page. As rscpIsCPLikeSystemCP
// below reports every answer as uncertain, the first answer stands.
int rscpConvInImportFrom(const ZOR_UC cp_in[4], const ZOR_UC cp_ask[4]) {
  const int r = rscpWouldRfcConvert(cp_in, cp_ask);
  if (r == 0) return 0;
  char ask[4];
  for (int i = 0; i < 4; ++i)
    ask[i] = static_cast<unsigned>(cp_ask[i]) < 0x80 ? static_cast<char>(cp_ask[i]) : '#';
  const rscpCpInfo *row = nullptr;
  // Preset to "not alike, uncertain", so that an output left unset cannot turn the answer into 0.
  int like = 0, uncertain = 1;
  if (rscpfac_ask_codepage(ask, &row) == 0 && row->manufacturer == 2 &&
      rscpIsCPLikeSystemCP(cp_in, &like, &uncertain) == 0 && uncertain == 0 && like != 0)
    return 0;
  return r;
}

int rscpGetCPForImportFrom(ZOR_UC cp[4], int *uncertain) {
  // The user's code page is given as a guess, which is why the flag is set even when the call
  // succeeds.
  if (uncertain != nullptr) *uncertain = 1;
  return rscpGetUserUsingCodePage(cp);
}

// --------------------------------------- stand-ins for database tables

int use_UMGLANGCP(...) { return 0; }
// 0 counts as success, so mode 2 of GetDBMigrateCodePagesLangs9 goes on to UMGCCTL after it.
int use_UMGLNOCP(...) { return 0; }
int rscpGetUmgCctlNoofCP(...) { return 0; }
int rscpUmgCctlCPToMCObj(...) { return 0; }
int rscpUmgCctlCPToCPList(...) { return 0; }

// Returns success but no knowledge; callers must test uncertain before they use like.
int rscpIsCPLikeSystemCP(const ZOR_UC *, int *like, int *uncertain) {
  if (uncertain != nullptr) *uncertain = 1;
  if (like != nullptr) *like = 0;
  return 0;
}

namespace {
// Common end of the UMG switch readers: a notice on stderr, the switch preset to 1, and the
// end-of-data error under kWhatA. sw may be null for a caller that has no switch.
int NoUmgSetting(const char *notice, int *sw, int msg, int line) {
  std::fputs(notice, stderr);
  if (sw != nullptr) *sw = 1;
  return Record(RSCPEODATA, RSCP_EXPECT_ALL, msg, line, cU("no DB => no UMGSETTING(S)"), cU("CQB"),
                cU("UMGSETTING(S)"), -1, nullptr, 0, kWhatA);
}
}  // namespace

int rscpumgGetExportToSw(int *sw) {
  return NoUmgSetting(
      "rscpumgGetExportToSw: If there is no database, then there is no table UMGCCTL.\n", sw, 14,
      __LINE__);
}
int rscpumgGetDAQtransSw(int *sw) {
  return NoUmgSetting(
      "rscpumgGetDAQtransSw: If there is no database, then there is no table UMGCCTL.\n", sw, 13,
      __LINE__);
}

// Fills cp with the user's code page although it returns the error of the missing table; the code
// says where the value came from, not that cp is empty.
int rscpumgGetFallBackCP(ZOR_UC cp[4]) {
  const int rc = NoUmgSetting(
      "rscpumgGetFallBackCP: If there is no database, then there is no table UMGCCTL.\n", nullptr,
      12, __LINE__);
  rscpGetUserUsingCodePage(cp);
  return rc;
}

int rscpGetUmgCctlLine(void *, int *found) {
  if (found != nullptr) *found = 1;
  return Record(RSCPENOOBJ, RSCP_EXPECT_ALL, 3, __LINE__, cU("no DB => no UMGCCTL"), cU("CQB"),
                cU("UMGCCTL"), -1, nullptr, 0, kWhatA);
}

// GetDBMigrateCodePagesLangs9 takes RSCPEODATA from here as "no such table" and carries on, so
// another code would make its mode 2 fail.
int rscpLoadUmgCctlCacheWF(rscpTraceFunc trace) {
  const int rc = Record(RSCPEODATA, RSCP_EXPECT_ALL, 2, __LINE__, cU("no DB => no UMGCCTL"),
                        cU("CQB"), cU("UMGCCTL"), -1, nullptr, 0, kWhatA);
  // The number is the length of the text in characters and must change with it; the same holds for
  // the two lines of rscpUmgCctlStatistic.
  if (trace != nullptr) trace(cU("no DB => no UMGCCTL"), 19);
  return rc;
}

void rscpUmgCctlStatistic(rscpTraceFunc trace, ...) {
  if (trace == nullptr) return;
  trace(cU("As there is no database connect included in this module,"), 56);
  trace(cU("  the cache for UMGCCTL is empty."), 33);
}

// --------------------------------------------------------------- migration

namespace {

// A line to the caller's trace function (may be null).
#define Tr(trace, ...) rscpTfTo(trace, 159, __VA_ARGS__)

// Mode 2 has a list of its own; the other modes share one. Reader and writer both choose through
// here and so cannot disagree.
rscpMigList_t &Stored(rscpCCC_t *ccc, int mode) {
  return mode == 2 ? ccc->DBMCPL_m_cached : ccc->DBMCPL_n_cached;
}

// A stored range that lies inside the block.
bool Inside(const rscpCCC_t *ccc, int32_t offset, int64_t bytes) {
  // Offset 0 counts as "nothing stored". The sum is taken in 64 bits, so a bad offset or size
  // cannot wrap round: with a length of 1000, offset 900 and 100 bytes pass, 101 do not.
  return offset > 0 && bytes >= 0 && static_cast<int64_t>(offset) + bytes <= ccc->length;
}

// The stored result of the mode, when valid: true with the outputs set.
bool FromCache(int mode, ZOR_UC default_cp[4], ZOR_UC (*cps)[4], int max_cps, int *n_cps,
               rscpMigLang_t *map, int max_langs, int *n_langs) {
  // Lives until the return, so the checks and the copies below work on the block while the reader
  // still holds it.
  rscpCCCReader reader;
  rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr) return false;
  const rscpMigList_t &s = Stored(ccc, mode);
  const int32_t np = s.noOfPages, nl = s.noOfLangs;
  // Counts and ranges are checked before anything is copied; a list that fails is treated as not
  // stored and computed anew.
  if (s.cached == 0 || np < 0 || np > RSCP_MIG_MAX_CPS || nl < 0 || nl > RSCP_MIG_MAX_LANGS ||
      !Inside(ccc, s.cpsOffset, int64_t{np} * 4 * static_cast<int64_t>(sizeof(ZOR_UC))) ||
      !Inside(ccc, s.langCPMapOffset, int64_t{nl} * static_cast<int64_t>(sizeof(rscpMigLang_t))))
    return false;
  // Code pages that do not fit the caller's room are no answer to cut: the
  // call goes on as a fresh one, which fails on them.
  if (np > max_cps) return false;
  const uint8_t *base = reinterpret_cast<const uint8_t *>(ccc);
  if (default_cp != nullptr) std::memcpy(default_cp, s.defCP, sizeof s.defCP);
  std::memcpy(cps, base + s.cpsOffset, static_cast<size_t>(np) * 4 * sizeof(ZOR_UC));
  *n_cps = np;
  // The map is cut to the caller's room, but *n_langs tells the full number: with 40 stored and
  // room for 10, 10 are copied and 40 reported. A negative room copies none.
  const int m = nl < max_langs ? nl : max_langs < 0 ? 0 : max_langs;
  if (m > 0)
    std::memcpy(map, base + s.langCPMapOffset, static_cast<size_t>(m) * sizeof(rscpMigLang_t));
  *n_langs = nl;
  return true;
}

// Stores data of bytes at the stored place when it holds them, else in a
// new place of cache07: 0 with *offset, or the store's code.
int Place(const void *data, uint32_t bytes, int32_t *offset, uint32_t room) {
  rscpCCC_t *ccc = rscpmwGet();
  // room is the size of the former result, so a result that is no larger overwrites it in place
  // instead of taking more of cache07. Needs the write permission, as it changes the block
  // directly.
  if (*offset > 0 && bytes <= room && Inside(ccc, *offset, bytes)) {
    std::memcpy(reinterpret_cast<uint8_t *>(ccc) + *offset, data, bytes);
    return 0;
  }
  uint32_t off = 0;
  const int rc = rscpsc7__store_in_cache_7(data, bytes == 0 ? 1 : bytes, &off, nullptr);
  // The offset changes only on success; after a failed store the caller's list still points to its
  // former place.
  if (rc == 0) *offset = static_cast<int32_t>(off);
  return rc;
}

// Writes the outcome to the cache and passes result through, so the caller can return this call
// directly. A failure to get or release the permission replaces result, though the caller's
// outputs are already filled.
int Store(int mode, int result, const ZOR_UC default_cp[4], const ZOR_UC (*cps)[4], int n_cps,
          const rscpMigLang_t *map, int n_map) {
  int rc = rscpRequestSemaAndWritePermission(14);
  if (rc != 0) {
    // The semaphore's code is returned below, so a rollback in result would be lost without this
    // record.
    if (result == RSCPEROLLBACK)
      Record(RSCPEROLLBACK, 0, -1596, __LINE__, cU("Tryed to ignore a rollback"), cU("F26"));
    return rc;
  }
  rscpCCC_t *ccc = rscpmwGet();
  // Without an initialised buffer nothing is stored, and the computed result is still returned.
  if (ccc != nullptr && ccc->buffer_version == RSCP_BUFVER_INITIALIZED) {
    rscpMigList_t &s = Stored(ccc, mode);
    if (result != 0 || n_cps > RSCP_MIG_MAX_CPS || n_map > RSCP_MIG_MAX_LANGS) {
      // A failed or oversized result also withdraws the former one, so the next call computes
      // again.
      s.cached = 0;
    } else {
      // The old sizes are needed as room for Place and must be taken before the counts are
      // overwritten.
      const uint32_t oldCps =
          s.noOfPages > 0 ? static_cast<uint32_t>(s.noOfPages) * 4 * sizeof(ZOR_UC) : 0;
      const uint32_t oldMap =
          s.noOfLangs > 0 ? static_cast<uint32_t>(s.noOfLangs) * sizeof(rscpMigLang_t) : 0;
      // Cleared before the data is touched and set again last. If either Place fails, the list
      // stays marked invalid, and new code pages are not read together with an old map.
      s.cached = 0;
      if (Place(cps, static_cast<uint32_t>(n_cps) * 4 * sizeof(ZOR_UC), &s.cpsOffset, oldCps) ==
              0 &&
          Place(map, static_cast<uint32_t>(n_map) * sizeof(rscpMigLang_t), &s.langCPMapOffset,
                oldMap) == 0) {
        std::memcpy(s.defCP, default_cp, sizeof s.defCP);
        s.noOfPages = n_cps;
        s.noOfLangs = n_map;
        s.cached = 1;
      }
    }
  }
  rc = rscpReleaseWritePermissionAndSema(15);
  return rc != 0 ? rc : result;
}

bool Verbose() {
  int v = 0;
  // An option that cannot be read counts as switched on.
  return rscpgo_get_option(19, &v) != 0 || v != 0;
}

}  // namespace

// Answers from the cache when it can. Otherwise it reads the code pages, merges four language
// lists, finds each language's code page, picks the default code page by mode and stores the
// whole. Languages without a match keep cpIndex -1.
int GetDBMigrateCodePagesLangs9(ZOR_UC default_cp[4], ZOR_UC (*cps)[4], int max_cps, int *n_cps,
                                rscpMigLang_t *map, int max_langs, int *n_langs,
                                rscpTraceFunc trace, int mode) {
  int rc = rscpi_init_just_in_case(cU("GetDBMigrateCodePagesLangs9"));
  if (rc != 0) return rc;
  *n_cps = 0;
  *n_langs = 0;
  // With this limit the caller's room does not exceed what the cache may hold.
  if (max_langs > RSCP_MIG_MAX_LANGS)
    return Record(RSCPEINVAL, RSCP_EXPECT_ALL, 11, __LINE__, cU("Too large language map"),
                  cU("CPG"));
  // Mode 0 becomes 1 whatever the switch says, and so shares mode 1's stored result.
  if (mode == 0) {
    int sw = 0;
    rscpumgGetDAQtransSw(&sw);
    mode = 1;
  }
  // One value for all calls in the process, atomic because threads may get here together. The
  // check comes before the cache is read.
  static std::atomic<uint32_t> known{0};
  if ((rc = rscpLangVersionCheck(&known)) != 0) return rc;
  if (FromCache(mode, default_cp, cps, max_cps, n_cps, map, max_langs, n_langs)) return 0;

  int count = 0;
  // The caller gets RSCPEINVAL; the code of GetDBCodePages itself appears only in the error text.
  if ((rc = GetDBCodePages(cps, max_cps, &count, nullptr)) != 0) {
    ZOR_UC text[48];
    snprintf_sUc(text, 48, cU("GetDBCodePages returned %d"), rc);
    return Record(RSCPEINVAL, RSCP_EXPECT_ALL, 13, __LINE__, text, cU("CPG"), text, -1);
  }
  *n_cps = count < max_cps ? count : max_cps;

  // The map from the four language lists.
  std::vector<rscpMigLang_t> full;
  full.reserve(RSCP_MIG_MAX_LANGS);
  // The order matters: a list's position is its bit in sources. A language in the logon list (bit
  // 0) and the allowed list (bit 2) gets 1 | 4 = 5.
  static int (*const kLists[])(ZOR_UC *, int) = {rscpGetASLoginLangList, rscpGetLoadedLangList,
                                                 rscpGetAllowedLangList, rscpGetPossibleLangList};
  int codes[4];
  for (int l = 0; l < 4; ++l) {
    ZOR_UC list[RSCP_MIG_MAX_LANGS];
    codes[l] = kLists[l](list, RSCP_MIG_MAX_LANGS);
    // A list that fails adds nothing. Only when all four fail does the call give up, with the code
    // of the allowed list.
    if (codes[l] != 0) continue;
    for (ZOR_UC c : list) {
      if (c == cU(' ') || c == 0) continue;
      auto it = std::find_if(full.begin(), full.end(),
                             [c](const rscpMigLang_t &e) { return e.language == c; });
      if (it != full.end())
        it->sources = static_cast<uint8_t>(it->sources | (1u << l));
      else if (full.size() < RSCP_MIG_MAX_LANGS)
        full.push_back({c, static_cast<uint8_t>(1u << l), -1});
    }
  }
  if (codes[0] != 0 && codes[1] != 0 && codes[2] != 0 && codes[3] != 0) {
    ZOR_UC text[64];
    snprintf_sUc(text, 64, cU("rscpGet*LangList returned %d/%d/%d/%d"), codes[0], codes[1],
                 codes[2], codes[3]);
    return Record(codes[2], RSCP_EXPECT_ALL, 12, __LINE__, text, cU("CPG"), text, -1);
  }

  const bool verbose = Verbose();
  bool saved = false, saveFailed = false;
  ZOR_UC savedLang = 0, savedCp[5] = {}, savedLocale[256] = {};
  for (rscpMigLang_t &e : full) {
    ZOR_UC cp[4];
    // The plain lookup changes no state. Only where it fails is the language set for real and the
    // code page then in force read back, which is why the locale is saved first.
    if (rscpGetCodePageForLanguage(e.language, cp, nullptr) == 0) {
      if (verbose)
        Tr(trace, cU("GetDBMigrateCodePagesLangs->rscpGetCodePageForLanguage('%c') -> '%*.*s'."),
           static_cast<int>(e.language), 4, 4, cp);
    } else {
      // Saved once, before the first switch; a second save would record a locale this loop had
      // set. A failed save is remembered and not tried again.
      if (!saved && !saveFailed) {
        if (zorclcl_cur_lang_cp_loc(&savedLang, savedCp, savedLocale, nullptr) == 0) {
          saved = true;
        } else {
          saveFailed = true;
        }
      }
      if (!saved) {
        Tr(trace,
           cU("GetDBMigrateCodePagesLangs->zorclcl_cur_lang_cp_loc failed. Don't look further."));
        // Without a saved locale no switch is made. The loop still runs on, as later languages may
        // be answered by the plain lookup.
        continue;
      }
      // Force is 1, so the setter skips TCP09 and goes by TCP0C.
      if (rscpcls__codepage_and_locale_set(&e.language, 1, RSCP_EXPECT_ALL, 0) != 0) {
        if (verbose)
          Tr(trace, cU("GetDBMigrateCodePagesLangs->rscpcls_codepage_and_locale_set('%c') failed."),
             static_cast<int>(e.language));
        continue;
      }
      if (verbose)
        Tr(trace, cU("GetDBMigrateCodePagesLangs->rscpcls_codepage_and_locale_set('%c')."),
           static_cast<int>(e.language));
      if (rscpGetUserUsingCodePage(cp) != 0) continue;
    }
    // The index refers to the caller's cps, which must keep its order from here on; the first
    // equal entry wins.
    for (int i = 0; i < *n_cps; ++i) {
      if (std::memcmp(cps[i], cp, sizeof cp) == 0) {
        e.cpIndex = i;
        break;
      }
    }
  }
  // Puts back the locale that the switches above replaced. The saved code page is padded to the 4
  // characters the setter takes.
  if (saved && savedLang != 0 && savedLang != cU(' ')) {
    ZOR_UC cp4[4];
    rscpFill(cp4, 4, savedCp, rscpLen(savedCp));
    zorslcl_set_lang_cp_loc(&savedLang, cp4, cp4, savedLocale);
  } else {
    Tr(trace, cU("GetDBMigrateCodePagesLangs setting any locale."));
  }

  int result = 0;
  ZOR_UC def[4];
  if (mode == 2) {
    Tr(trace, cU("GetDBMigrateCodePagesLangs: reading UMGLANGCP, UMGLNOCP:"));
    result = use_UMGLANGCP();
    if (result == 0) result = use_UMGLNOCP();
    for (const ZOR_UC *counter :
         {cU("  matches           :"), cU("  language re-mapped:"), cU("  languages added   :"),
          cU("  code pages added  :"), cU("  language ambiguous:"), cU("  languages removed :")})
      Tr(trace, cU("%s%3d"), counter, 0);
    if (result == 0) {
      const int l = rscpLoadUmgCctlCacheWF(trace);
      // End of data means that there is no UMGCCTL and is no error; any other nonzero code becomes
      // the result, which later keeps Store from marking the list valid.
      if (l != 0 && l != RSCPEODATA) {
        result = l;
      } else if (l == 0) {
        Tr(trace, cU("GetDBMigrateCodePagesLangs: reading UMGCCTL:"));
        int added = 0;
        rscpUmgCctlCPToCPList(cps, n_cps, RSCP_MIG_MAX_CPS, &added);
        Tr(trace, cU("  code pages added  :%3d"), added);
      }
    }
    // def is filled on both paths; an error here is traced but does not change result.
    const int f = rscpumgGetFallBackCP(def);
    if (f != 0) {
      Tr(trace, cU("  rscpumgGetFallBackCP -> %d"), f);
      rscpGetUserUsingCodePage(def);
    }
  } else {
    Tr(trace, cU("GetDBMigrateCodePagesLangs uses TCP0D, TCPDB, TCP0C."));
    ZOR_UC dbLang = 0;
    rscpGetDBLang(&dbLang);
    auto it = std::find_if(full.begin(), full.end(),
                           [dbLang](const rscpMigLang_t &e) { return e.language == dbLang; });
    // The database language gives the default only if it is in the map and has a code page of the
    // list, for cpIndex -1 must not be used as an index.
    if (it != full.end() && it->cpIndex >= 0 && it->cpIndex < *n_cps) {
      std::memcpy(def, cps[it->cpIndex], sizeof def);
    } else {
      // A language without a code page of the list falls back like a
      // missing one.
      if (it == full.end())
        Tr(trace, cU("Cannot find default language in list of %d languages"),
           static_cast<int>(full.size()));
      rscpGetUserUsingCodePage(def);
    }
  }
  if (default_cp != nullptr) std::memcpy(default_cp, def, sizeof def);
  const int n = static_cast<int>(full.size());
  *n_langs = n;
  const int m = n < max_langs ? n : max_langs < 0 ? 0 : max_langs;
  if (m > 0) std::memcpy(map, full.data(), static_cast<size_t>(m) * sizeof(rscpMigLang_t));
  // The full map is stored, not the part cut to max_langs, so a later caller with more room gets
  // all languages from the cache.
  return Store(mode, result, def, cps, *n_cps, full.data(), n);
}

int GetDBMigrateCodePagesLangs8(ZOR_UC (*cps)[4], int max_cps, int *n_cps, rscpMigLang_t *map,
                                int max_langs, int *n_langs, rscpTraceFunc trace, int mode) {
  // The null default_cp is allowed: the default is still worked out and stored, just not handed
  // back.
  return GetDBMigrateCodePagesLangs9(nullptr, cps, max_cps, n_cps, map, max_langs, n_langs, trace,
                                     mode);
}

int GetDBMigrateCodePagesLangs7(ZOR_UC (*cps)[4], int max_cps, int *n_cps, rscpMigLang_t *map,
                                int max_langs, int *n_langs, rscpTraceFunc trace) {
  // Mode 0, which the full function turns into 1.
  return GetDBMigrateCodePagesLangs8(cps, max_cps, n_cps, map, max_langs, n_langs, trace, 0);
}

int GetDBMigrateCodePagesLangs(ZOR_UC (*cps)[4], int max_cps, int *n_cps, rscpMigLang_t *map,
                               int max_langs, int *n_langs) {
  return GetDBMigrateCodePagesLangs7(cps, max_cps, n_cps, map, max_langs, n_langs,
                                     rscpgt_get_trace(2));
}
