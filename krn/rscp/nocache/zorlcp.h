// The process code page, the database code pages, and the language, code
// page and locale of the current user, with the C library's locale set to
// match. Works on three process-wide kernel areas that start zeroed and that
// nothing reached from the library's exports fills, so the getters fall
// back step by step to the process code page: "1100" where system
// characters are 8-bit, "4103" (UTF-16 little-endian) where they are UTF-16.
//
// Code pages are four system characters, not terminated; a code-page field
// counts as empty when its four characters are all blanks, all "0" or all
// NUL. A language is one character ("E" and "D" the fallbacks). Getters
// return 0, or RSCPENOOBJ (128) when the value came from a fallback.
//
// Only zorslcl_set_lang_cp_loc and the functions built on it change the C
// locale (through the setlocale hook); nothing reached from an export calls
// them.
#pragma once

#include <cstdint>

#include "zortypes.h"

// The kernel areas (only the fields this library uses).
struct zorSysArea {
  ZOR_UC processCodePage[4];
  ZOR_UC systemLanguage;
  ZOR_UC secondLanguage;
  ZOR_UC installedLanguages[256];  // blank-filled
  ZOR_UC locale[256];              // 255 characters and a NUL
};
struct zorUserArea {
  ZOR_UC loginLanguage;
  ZOR_UC frontCodePage[4];
  ZOR_UC loginCodePage[4];
  ZOR_UC savedLoginCodePage[4];
};
struct zorTaskArea {
  zorUserArea *user;  // the logged-on user's area (null in this library)
  ZOR_UC language;
  ZOR_UC usingCodePage[4];
  ZOR_UC secondCodePage[4];
  ZOR_UC locale[256];
};
extern zorSysArea *zcsaptr;
extern zorTaskArea *zttaptr;
extern zorUserArea *spauptr;

// ---------------------------------------------------------------- code pages

void GetProcessCodePage(ZOR_UC *out);
ZOR_UC GetProcessCodePageR(ZOR_UC *out);  // returns the fourth character
const ZOR_UC *GetProcessCodePageU();      // four characters and a NUL
int rscpGetUserUsingCodePage(ZOR_UC *out);
int rscpGetUserLoginCodePage(ZOR_UC *out);
int rscpGetUserFrontCodePage(ZOR_UC *out);
int SaveCodePageAfterLogin();
// Sets the process code page from ZOR_CODEPAGE's four characters (read by
// the caller) once; a later call keeps the first value and returns 1
// (writing a message when it differs).
int SetProcessCodePageFromEnv(const ZOR_UC *cp);
int SetProcessCodePageFromProfile(const ZOR_UC *cp);

// The procedure the repository registers: lists the database code pages.
typedef int (*rscpDBCodePageProc)(ZOR_UC (*cps)[4], int max, int *count, void *ctx);
int SetDBCodePageFromRSCP(rscpDBCodePageProc proc);
int SetDBCodePageFromProfile(const ZOR_UC *value);
int GetDBCodePages(ZOR_UC (*cps)[4], int max, int *count, void *ctx);

// A code page in 8 bytes (ASCII or EBCDIC digits, or UTF-16 in either
// order) as four characters packed into a number, the first in the lowest
// byte.
uint32_t rscpUnderstandCodePageNumber(const unsigned char *raw);

// ------------------------------------------------------------------ languages

int rscpGetASLang(ZOR_UC *out);
int rscpGetUserLoginLang(ZOR_UC *out);
int rscpGetUserUsingLang(ZOR_UC *out);
int rscpGet2ndLang(ZOR_UC *out);
int rscpGetASLoginLangList(ZOR_UC *list, int len);
int rscpIsLangASLogin(ZOR_UC lang);
// 1 when lang stands in the answer of a language-list function (its first
// 256 characters before the first blank) that answered 0 or RSCPENOOBJ.
int rscpLangInList(int (*list_function)(ZOR_UC *list, int len), ZOR_UC lang);
int rscpGetLoadedLangList(ZOR_UC *list, int len);
int rscpGetAllowedLangList(ZOR_UC *list, int len);
int rscpIsLangAllowed();
int rscpIsLangLoaded();
int zorsl__set_lang_only(const ZOR_UC *lang);

// ------------------------------------------- language, code page and locale

// The record zor1slcl_set_lang_cp_loc and its siblings read.
struct zorLangCpLoc {
  ZOR_UC language;
  ZOR_UC reserved[3];
  ZOR_UC locale[256];
  ZOR_UC codePage[4];
};

int zori1lcl_init1_lang_cp_loc();
int zori2lcl_init2_lang_cp_loc();
int zori3lcl_init3_lang_cp_loc();
// 0 set; 1 the C library refused the locale; 2 a missing argument; 4 the
// code page stays refused. Anything but 0 leaves the task area as it was.
int zorslcl_set_lang_cp_loc(const ZOR_UC *lang, const ZOR_UC *cp, const ZOR_UC *cp2,
                            const ZOR_UC *locale);
int zor1slcl_set_lang_cp_loc(const zorLangCpLoc *rec);
int zorrlcl_reinit_lang_cp_loc();
// lang: 1 character; cp and front_cp: up to 4 characters without trailing
// blanks and a NUL (5); locale: 256 characters.
int zorclcl_cur_lang_cp_loc(ZOR_UC *lang, ZOR_UC *cp, ZOR_UC *locale, ZOR_UC *front_cp);
int zortlcl_test_lang_cp_loc();
int zor1tlcl_test_lang_cp_loc(const zorLangCpLoc *rec);
int zor1alcl_assess_lang_cp_loc(const zorLangCpLoc *rec);
typedef void (*zorAbprofProc)(const ZOR_UC *locale, void *user);
int zorcpan_zifa_sysinfo_now(zorAbprofProc proc, void *user);

// --------------------------------------------------------------- switches

int zoritee_ignore_textenv_errors();
int zorfc_FRONT_CONVERSION();
int zormnc_MNLS_CONVERSION();
int zorsac_set_any_collate();
int zorsil_set_individual_locale();

// Statistics of the locale setting and testing.
struct zorLocaleStats {
  uint64_t ctypeQuery, collateQuery, ctypeSet, collateSet, ctypeRight, collateRight, ctypeWrong,
      collateWrong;
};
zorLocaleStats zorlcp_locale_stats();
