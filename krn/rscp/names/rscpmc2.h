// Installed languages and their code pages, and the code pages of legacy
// partners by language.
//
// Once per conversion cache the build (rscpiipl__init_inst_processed_lang)
// sets the task to each installed language in turn (rscploc.h: code page
// and C locale of its TCP0C row), keeps the code page and locale of each in
// the cache (lang_map, mb_codepages, the installed-languages text and the
// language/code-page list in cache07) and sets the task back. A language
// whose locale cannot be set is dropped. Questions are answered from the
// cache and start the build when it has not run; nothing reached from an
// exported function asks them, so the C locale is never changed on those
// roads.
//
// Language/code-page list (rscpLangCPListGet): byte 0 the number n of code
// pages (at most 30), then per code page its four characters, the number of
// its languages and the languages in ascending order, then a NUL; 2 + 5n +
// languages bytes.
//
// Legacy partners: a legacy list is a type letter "A", then groups of a
// code page and its languages, each ended by "$", and a final "$" ("A1100DEF
// $8000J$$" without the blank). The cache keeps a list per system id (the
// legacy caller list, rscpctr.h). Every decision is written through
// RFCtrace.
//
// Thread safety: the build runs under the cache's semaphore and write
// permission and publishes its data with the language-data state (release
// order); readers read the data only after seeing the state built. The
// build changes the process's C locale while it runs.
#pragma once

#include "krn/rscp/core/rscp.h"

// ---------------------------------------------------- installed languages

// Builds the language data of the current cache once: 0, or the code of
// taking the cache's semaphore.
int rscpiipl__init_inst_processed_lang();
// Builds nothing: 0.
int rscpispl__init_syst_processed_lang();
// The code page of a language (4 characters into cp_out) and its locale
// (up to 255 characters and a NUL into locale_out, may be null): 0. On any
// failure the user's using code page and an empty locale with
// RSCPETOOLONG ("F44": no cache, a language below 32, none assigned) or
// the build's code; mode 1 or 2 is a call from inside the build: then
// unbuilt data give RSCPEBUSY and nothing is written.
int rscpiGetMBCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out, int mode);
int rscpiGetCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out, int mode);
int rscpGetMBCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out);
int rscpGetCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out);
// The installed languages ("E" without usable data) into a field of len
// characters, blank padded: 0; RSCPETOOLONG when characters other than
// blanks were cut; RSCPEINVAL for a null list.
int rscpGetPossibleLangList(ZOR_UC *list, int len);
// Length of the installed-languages text; 0 without a cache or data.
int rscpGetPossibleLangListLen();
// 1 when lang is an installed language (of the list's first 256
// characters before its first blank), else 0.
int rscpIsLangPossible(ZOR_UC lang);
// The cache's database language: 0; else the system language and
// RSCPENOOBJ.
int rscpGetDBLang(ZOR_UC *out);
// The language/code-page list: its size; the list itself (RSCPETOOLONG
// when size is below the list's size or list is null). RSCPECALL without a
// cache, RSCPEINTERN for unusable data, RSCPEINVAL for a null size_out.
int rscpLangCPListGetSize(int *size_out);
int rscpLangCPListGet(ZOR_RAW *list, int size);
// Display switches of the cache header: 0 with the value; without a cache
// 0 and RSCPETOOLONG ("F44"); a failing reorganisation's code and 0.
int rscpccv_cfont_cache_version(int *out);
int rscppin_print_indic_digits(int *out);
int rscpbcf_bidi_ctrl_filter(int *out);
// Writes text through trace function 1 when a cache exists and its option
// 16 is on, in pieces of 62 characters; a text above 256 characters is
// replaced by "INTERNAL ERROR: trc buf overflow rscpmc2;<line>".
void RFCtrace(const ZOR_UC *text, int line);

// ----------------------------------------------------- legacy partners

// The code page of lang in a legacy list (NUL-terminated): 0 with cp_out;
// RSCPEINVAL for a list without "$$" or a code page holding "$";
// RSCPENOCONV when the language is not in the list.
int readLangCPlistA(ZOR_UC cp_out[4], const ZOR_UC *list, ZOR_UC lang);
// The legacy list stored for a system id (compared up to its first blank,
// at most 103 characters), or null. The text lies in the conversion cache:
// it stays valid while the caller holds a read section (rscpmr.h) and at
// least until the cache is rebuilt.
const ZOR_UC *legacyInfoGet(const ZOR_UC *sid);
// The code page of a customer language (Z ( ) , . / : ; &) from the
// language data: 0; that look-up's code; RSCPENOCONV for other languages.
int getLocalZnCP(ZOR_UC cp_out[4], ZOR_UC lang);
// The code page for a partner known by system id and connection code page:
// 0, or RSCPEINVAL / RSCPENOCONV as the legacy list or the built-in table
// answer; cp_out always receives a code page but for RSCPENOCONV.
int rscpLangCPListGetCPtry(ZOR_UC cp_out[4], ZOR_UC lang, const ZOR_UC con_cp[4],
                           const ZOR_UC *sid);
// The code page for a destination's legacy list (NUL-terminated; lists of
// more than 250 characters are refused with RSCPEINVAL after an "F6S"
// record).
int rscpLangCPListGetCPdst(ZOR_UC cp_out[4], const ZOR_UC *dst_list, ZOR_UC lang,
                           const ZOR_UC con_cp[4], const ZOR_UC *dst_name);
// The code page from a language/code-page list of list_len bytes (as
// rscpLangCPListGet hands it out), with the fallbacks of the legacy list,
// the customer languages and the connection code page.
int rscpLangCPListGetCP(ZOR_UC cp_out[4], const ZOR_RAW *lc_list, int list_len, ZOR_UC lang,
                        const ZOR_UC con_cp[4], const ZOR_UC *sid);
