// Logon code page and locale, and the code pages of a database migration.
//
// A logon language gets the code page and C locale of its TCP0C row, read
// from the dump "TCP0C.DAT" in the working directory (rscpf2.h) with the
// key {platform, language, country, modifier}; the task area is then set
// with zorslcl_set_lang_cp_loc (zorlcp.h), which changes the C locale. The
// platform of the key is the running system's name (uname, "Linux"): the
// system area of this library carries none.
//
// The library has no database: the tables a database would supply (TCP09,
// UMGCCTL, UMGSETTING(S)) are replaced by the functions at the end, which
// report their absence. Nothing reached from an exported function calls
// anything here; the installed-language build (rscpmc2.h) and programs that
// switch languages do.
//
// Every failure is recorded in the calling thread's converter error record
// (source "C"); nothing ends the process.
//
// Thread safety: the TCP0C reader is process-wide; its look-ups are
// serialised here. The state of rscpcls__codepage_and_locale_set is kept
// under a lock of its own, but the calls change the process's C locale and
// the task area, which is process-wide: callers switch languages from one
// thread at a time. The migration result is stored under the cache's
// semaphore and write permission.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"

// A TCP0C row: the key (platform, language, country, modifier), then the
// locale name and the code page; blank padded, unterminated, except that a
// field read from the file shorter than its width ends with a NUL.
struct rscpTCP0C_t {
  ZOR_UC platform[16];
  ZOR_UC language[1];
  ZOR_UC country[3];
  ZOR_UC modifier[8];
  ZOR_UC locale[255];
  ZOR_UC codepage[4];
};

// A TCP09 key: language and code page.
struct rscpTCP09Key_t {
  ZOR_UC language[1];
  ZOR_UC codepage[4];
};

// One entry of a migration language map: the language, where it was found
// (bits of RSCP_LANGSRC_*), and the index of its code page in the caller's
// list of database code pages (-1 none).
struct rscpMigLang_t {
  ZOR_UC language;
  uint8_t sources;
  int32_t cpIndex;
};
enum : uint8_t {
  RSCP_LANGSRC_LOGIN = 1,  // a login language of the application server
  RSCP_LANGSRC_LOADED = 2,
  RSCP_LANGSRC_ALLOWED = 4,
  RSCP_LANGSRC_POSSIBLE = 8,  // an installed language
};
constexpr int RSCP_MIG_MAX_LANGS = 256;
constexpr int RSCP_MIG_MAX_CPS = 30;

// ------------------------------------------------------- logon language

// Sets the task to the language's code page and locale (lang: one
// character): 0; RSCPENOOBJ when neither look-up found a row the C library
// takes ("CPG", "CPH"), RSCPEINTERN when even the system's settings could
// not be restored ("CPI"). force 0 first asks TCP09 (never there). With the
// profile parameter "rscp/rscploc/oldcache" on, a repeated call for the
// last language returns the last result at once while the task's code page
// is the one it had before the first call. country_mode 2 is the call from
// the installed-language build.
int rscpcls__codepage_and_locale_set(const ZOR_UC *lang, int force, int expected_mask,
                                     int country_mode);
int rscpcls_codepage_and_locale_set(const ZOR_UC *lang, int force, int expected_mask);
// The same with every code expected; on success the code page is kept as
// the user's login code page (SaveCodePageAfterLogin).
int rscpcll_codepage_locale_login(const ZOR_UC *lang, int force);

// The code page (up to 4 characters and a NUL) and locale (up to 255 and a
// NUL) of a language; either output may be null. Modes 0 and 1 ask the
// installed-language data first and then TCP0C with the default country;
// mode 2 asks TCP0C with a blank country. 0; on failure "1100" and "C" and
// the look-up's code.
int rscpclg__codepage_and_locale_get(const ZOR_UC *lang, int mode, ZOR_UC *cp_out,
                                     ZOR_UC *locale_out, int expected_mask, int country_mode);
int rscpclg_codepage_and_locale_get(const ZOR_UC *lang, int mode, ZOR_UC *cp_out,
                                    ZOR_UC *locale_out, int expected_mask);

// Looks the row's key up in "TCP0C.DAT" (trailing blanks of the key do not
// count) and fills the rest of the row from the first match: 0, or
// RSCPENOOBJ ("CQA", "Cannot read TCP0C file"; its parameter is the C
// library's error number and "&TCP0C&" when the file cannot be opened).
int rscps0c__select_from_TCP0C(rscpTCP0C_t *row, int expected_mask);
// There is no TCP09: RSCPENOOBJ recorded ("F12").
int rscps09__select_from_TCP09(const rscpTCP09Key_t *key, int expected_mask);
// The keys as text, in a buffer of the calling thread (valid until its next
// call, and after the thread ended until a later thread's; "(?)" without
// room for it): "(platform,l,cty,modifier)" with the platform at least 10
// wide, and "(l,cp  )".
const ZOR_UC *rscpk0c__show_key(const rscpTCP0C_t *row);
const ZOR_UC *rscpk09__show_key(const rscpTCP09Key_t *key);

// 0 when data imported in cp_in may be read as cp_ask (no RFC conversion
// would change it), else rscpWouldRfcConvert's answer (1 or 2).
int rscpConvInImportFrom(const ZOR_UC cp_in[4], const ZOR_UC cp_ask[4]);
// The user's using code page and its code; *uncertain (when given) 1.
int rscpGetCPForImportFrom(ZOR_UC cp[4], int *uncertain);

// ------------------------------------------------------- migration

// The database code pages (at most max_cps into cps, their number in
// *n_cps), the map of every language the system may hold to the index of
// its code page (at most max_langs entries into map, the full number in
// *n_langs) and the default code page (when default_cp is not null). mode
// 0 means 1; mode 2 adds the (absent) migration tables. trace (text,
// length) may be null. The result of a mode is kept in the conversion cache
// and answered from there until the cache is rebuilt.
// 0; RSCPEINVAL for max_langs above 256 or a failing GetDBCodePages; the
// start-up's, a reorganisation's or a lock's code; the language lists' code
// when none of them is available.
int GetDBMigrateCodePagesLangs9(ZOR_UC default_cp[4], ZOR_UC (*cps)[4], int max_cps, int *n_cps,
                                rscpMigLang_t *map, int max_langs, int *n_langs,
                                rscpTraceFunc trace, int mode);
int GetDBMigrateCodePagesLangs8(ZOR_UC (*cps)[4], int max_cps, int *n_cps, rscpMigLang_t *map,
                                int max_langs, int *n_langs, rscpTraceFunc trace, int mode);
int GetDBMigrateCodePagesLangs7(ZOR_UC (*cps)[4], int max_cps, int *n_cps, rscpMigLang_t *map,
                                int max_langs, int *n_langs, rscpTraceFunc trace);
int GetDBMigrateCodePagesLangs(ZOR_UC (*cps)[4], int max_cps, int *n_cps, rscpMigLang_t *map,
                               int max_langs, int *n_langs);

// --------------------------------------- stand-ins for database tables

int use_UMGLANGCP(...);
int use_UMGLNOCP(...);
int rscpGetUmgCctlNoofCP(...);
int rscpUmgCctlCPToMCObj(...);
int rscpUmgCctlCPToCPList(...);
// *like 0 and *uncertain 1 (when given); 0.
int rscpIsCPLikeSystemCP(const ZOR_UC *cp, int *like, int *uncertain);
// A line on stderr, *sw 1, RSCPEODATA recorded ("CQB").
int rscpumgGetExportToSw(int *sw);
int rscpumgGetDAQtransSw(int *sw);
// A line on stderr, cp the user's using code page, RSCPEODATA ("CQB").
int rscpumgGetFallBackCP(ZOR_UC cp[4]);
// *found 1 (when given); RSCPENOOBJ recorded ("CQB").
int rscpGetUmgCctlLine(void *line, int *found);
// RSCPEODATA recorded ("CQB"), and the text "no DB => no UMGCCTL" to trace.
int rscpLoadUmgCctlCacheWF(rscpTraceFunc trace);
// Two lines to trace: the cache of UMGCCTL is empty.
void rscpUmgCctlStatistic(rscpTraceFunc trace, ...);
