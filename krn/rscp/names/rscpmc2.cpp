// Questions about installed languages, RFCtrace and the code pages of
// legacy partners (see rscpmc2.h).
#include "krn/rscp/names/rscpmc2.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/nocache/rscplang.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/names/rscpmc2i.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/nocache/zorlcp.h"
#include "zoruc.h"

namespace {

// Answers questions about installed languages from the conversion cache and carries the trace
// output of the language code. A question opens a read section (rscpCCCReader), looks at the state
// of the language data, starts the build if it has not run, and copies its answer out before the
// section closes. Offsets stored in the block are checked with rscpLangInside before they become
// pointers. The code page look-up and the display switches first wait for a pending reorganisation
// and then open a second section, so that they read the block current after the wait. Those
// functions record failures in the error record; the list functions report them by trace and
// return code.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmc2.cpp#1 $ ZOR");

// A missing parameter gets length 0 whatever length was passed, so text and length cannot
// disagree. The result is handed back to let callers record and return in one statement.
int Record(int rc, int msg, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1 = nullptr, int l1 = 0, const ZOR_UC *p2 = nullptr, int l2 = 0) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, msg, line, text, key, p1,
                      p1 != nullptr ? l1 : 0, p2, p2 != nullptr ? l2 : 0);
}

// Offsets in the block count bytes from its header, so the addition is done on bytes and the
// caller casts afterwards.
const uint8_t *At(const rscpCCC_t *ccc, int64_t offset) {
  return reinterpret_cast<const uint8_t *>(ccc) + offset;
}

// Builds the language data when they were never built; the data state.
int32_t Built(const rscpCCC_t *ccc) {
  int32_t state = rscpLangDataState(ccc);
  // State 0 alone starts the build. An unusable state is returned as it is, so that a failed build
  // is not repeated with every question.
  if (state == 0) {
    // The build's code is dropped here because the state read afterwards decides.
    rscpiipl__init_inst_processed_lang();
    // A rebuild meanwhile leaves this block as it was; the caller's answer
    // then comes from the block it looked at.
    state = rscpLangDataState(ccc);
  }
  return state;
}

// The installed-languages text of a built block, null when it has none.
const ZOR_UC *Installed(const rscpCCC_t *ccc, int *len) {
  *len = ccc->inst_langs_len;
  // The length stays set when null is returned: rscpGetPossibleLangList uses it to tell an empty
  // list (0) from a place outside the block (not 0).
  if (*len == 0 ||
      !rscpLangInside(ccc, ccc->inst_langs_offset, *len * static_cast<int64_t>(sizeof(ZOR_UC))))
    return nullptr;
  return reinterpret_cast<const ZOR_UC *>(At(ccc, ccc->inst_langs_offset));
}

void Fallback(ZOR_UC cp_out[4], ZOR_UC *locale_out) {
  rscpGetUserUsingCodePage(cp_out);
  if (locale_out != nullptr) locale_out[0] = 0;
}

}  // namespace

// ---------------------------------------------------------- language data

int rscpiGetMBCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out, int mode) {
  rscpCCCReader reader;
  rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr) {
    Fallback(cp_out, locale_out);
    return Record(RSCPETOOLONG, 11, __LINE__, cU("Still no shm for CCC"), cU("F44"));
  }
  // Shared by all callers of this look-up: the cache version last seen, which tells the check
  // whether there is news to wait for.
  static std::atomic<uint32_t> known{0};
  // Modes 1 and 2 come from the build, which already holds the cache's semaphore, so they skip the
  // wait.
  if (mode != 1 && mode != 2) {
    int rc = rscpLangVersionCheck(&known);
    if (rc != 0) {
      Fallback(cp_out, locale_out);
      return rc;
    }
  }
  // A rebuilt block replaces the one of the section only here: keep the
  // new one alive with a section of its own.
  rscpCCCReader current;
  if (current.get() != nullptr) ccc = current.get();
  // This look-up needs the language map and tests its own state, not the data state that the list
  // functions test.
  if (rscpLangMapState(ccc) != 2) {
    // Starting the build from inside itself would recurse, so these modes give up instead.
    if (mode == 1 || mode == 2)
      return Record(RSCPEBUSY, 17, __LINE__, cU("rscpiGetMBCodePageForLanguage recursive"),
                    cU("F44"));
    int rc = rscpiipl__init_inst_processed_lang();
    if (rc != 0) {
      Fallback(cp_out, locale_out);
      return rc;
    }
  }
  const unsigned code = static_cast<unsigned>(lang);
  // The map begins at the blank: 'E' (69) is entry 37, and 127 is the last entry, 95. Other codes
  // would index outside it.
  if (code < 32 || code >= 32 + RSCP_LANG_MAP_SIZE) {
    Fallback(cp_out, locale_out);
    return Record(RSCPETOOLONG, 16, __LINE__, cU("langMBCPMap: illegal language"), cU("F44"));
  }
  const rscpLangMapEntry_t &e = ccc->lang_map[code - 32];
  if (locale_out != nullptr) {
    locale_out[0] = 0;
    // Offset 0 means that no locale is stored; the locale stays empty and the code page is still
    // looked up.
    if (e.localeOffset > 0 && rscpLangInside(ccc, e.localeOffset, sizeof(ZOR_UC))) {
      const ZOR_UC *l = reinterpret_cast<const ZOR_UC *>(At(ccc, e.localeOffset));
      // Characters left between the name and the end of the block, so that a name without a NUL
      // cannot lead the copy beyond it. With length 1000, offset 900 and two-byte characters that
      // is 50.
      const int64_t room = (static_cast<int64_t>(ccc->length) - e.localeOffset) /
                           static_cast<int64_t>(sizeof(ZOR_UC));
      int n = 0;
      while (n < 255 && n < room && l[n] != 0) ++n;
      std::memcpy(locale_out, l, static_cast<size_t>(n) * sizeof(ZOR_UC));
      locale_out[n] = 0;
    }
  }
  // The index counts from 1 to leave 0 for "none": 1 is mb_codepages[0].
  if (e.mbIndex == 0) {
    rscpGetUserUsingCodePage(cp_out);
    return Record(RSCPETOOLONG, 15, __LINE__, cU("langMBCPMap: no c.p. assigned"), cU("F44"), &lang,
                  1, cU("&"), 1);
  }
  // The count comes from the block and might itself be too large, hence the second test against
  // the fixed limit.
  if (e.mbIndex > ccc->mb_cp_count || e.mbIndex > RSCP_LANG_MAX_CPS) {
    rscpGetUserUsingCodePage(cp_out);
    return Record(RSCPETOOLONG, 14, __LINE__, cU("langMBCPMap invalid"), cU("F44"));
  }
  std::memcpy(cp_out, ccc->mb_codepages[e.mbIndex - 1], 4 * sizeof(ZOR_UC));
  return 0;
}

int rscpiGetCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out, int mode) {
  return rscpiGetMBCodePageForLanguage(lang, cp_out, locale_out, mode);
}
// Mode 0 marks a call from outside the build: it waits for a reorganisation and may start the
// build.
int rscpGetMBCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out) {
  return rscpiGetMBCodePageForLanguage(lang, cp_out, locale_out, 0);
}
int rscpGetCodePageForLanguage(ZOR_UC lang, ZOR_UC cp_out[4], ZOR_UC *locale_out) {
  return rscpiGetMBCodePageForLanguage(lang, cp_out, locale_out, 0);
}

int rscpGetPossibleLangList(ZOR_UC *list, int len) {
  if (list == nullptr) return RSCPEINVAL;
  if (len < 0) len = 0;
  // The text used below may lie in the cache, so this section must stay open until rscpFill has
  // copied it.
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  const ZOR_UC *text = cU("E");
  int n = 1;
  if (ccc != nullptr && Built(ccc) == 2) {
    int have = 0;
    if (const ZOR_UC *t = Installed(ccc, &have)) {
      text = t;
      n = have;
    } else if (have == 0) {
      // Built data whose every language was dropped (none could be set)
      // are no missing data: the list is empty, as its length says.
      n = 0;
    }
  }
  // With len 3, "DEF  " loses blanks and gives 0, while "DEFJ" gives RSCPETOOLONG; the field
  // receives "DEF" both times.
  int rc = 0;
  for (int i = len; i < n; ++i)
    if (text[i] != cU(' ')) rc = RSCPETOOLONG;
  rscpFill(list, len, text, n);
  return rc;
}

// A length of 0 does not prove an empty list: without built data rscpGetPossibleLangList still
// answers "E".
int rscpGetPossibleLangListLen() {
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr || Built(ccc) != 2) return 0;
  int len = 0;
  return Installed(ccc, &len) != nullptr ? len : 0;
}

int rscpIsLangPossible(ZOR_UC lang) { return rscpLangInList(rscpGetPossibleLangList, lang); }

int rscpGetDBLang(ZOR_UC *out) {
  {
    // The inner block ends the read section before the system language is asked for.
    rscpCCCReader reader;
    if (const rscpCCC_t *ccc = reader.get()) {
      const ZOR_UC l = ccc->def_language[0];
      if (l != 0 && l != cU(' ')) {
        *out = l;
        return 0;
      }
    }
  }
  rscpGetASLang(out);
  return RSCPENOOBJ;
}

namespace {

// The status check of the list functions: 0 with the built block, else the
// code to return.
int ListStatus(const rscpCCC_t *ccc, const ZOR_UC *name) {
  if (ccc == nullptr) {
    rscpmc2Trace(__LINE__, cU("checkCCCstatus in %s without rscpi_init, rc=%s.\n"), name,
                 cU("RSCPECALL"));
    return RSCPECALL;
  }
  if (Built(ccc) != 2) {
    rscpmc2Trace(__LINE__, cU("checkCCCstatus failed in %s, rc=%s.\n"), name, cU("RSCPEINTERN"));
    return RSCPEINTERN;
  }
  return 0;
}

}  // namespace

int rscpLangCPListGetSize(int *size_out) {
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  const int rc = ListStatus(ccc, cU("rscpLCListGetSize"));
  if (rc != 0) return rc;
  // Tested after the status, so a missing cache or unusable data take precedence over a null
  // pointer.
  if (size_out == nullptr) return RSCPEINVAL;
  *size_out = ccc->rfc_list_len;
  rscpmc2Trace(__LINE__, cU("%s: size=%d=%#X\n"), cU("rscpLCListGetSize"), *size_out, *size_out);
  return 0;
}

// Size and list are asked for in separate read sections. A rebuild between the two calls can make
// the list longer; the caller then gets RSCPETOOLONG and has to ask for the size again.
int rscpLangCPListGet(ZOR_RAW *list, int size) {
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  const int rc = ListStatus(ccc, cU("rscpLCListGet"));
  if (rc != 0) return rc;
  const int have = ccc->rfc_list_len;
  // Room for 256 characters and a NUL, the longest text RFCtrace accepts. The heading takes at
  // most 199 of them and the list bytes fill the rest.
  ZOR_UC text[257];
  int n = snprintf_sUc(text, 200, cU("%s: listP=%p size=%d; haveSize=%d list="),
                       cU("rscpLCListGet"), static_cast<const void *>(list), size, have);
  // The formatter can report an error or a length beyond the buffer; either way writing goes on at
  // the last place it could have used.
  if (n < 0 || n > 199) n = 199;
  if (list == nullptr || size < have || !rscpLangInside(ccc, ccc->rfc_list_offset, have)) {
    strcpy_sUc(text + n, static_cast<size_t>(257 - n), cU("TOOLONG"));
    rscpmc2Trace(__LINE__, cU("%s"), text);
    return RSCPETOOLONG;
  }
  const uint8_t *src = At(ccc, ccc->rfc_list_offset);
  std::memcpy(list, src, static_cast<size_t>(have));
  // Only the trace is shortened; the caller has the whole list. Count bytes and other unprintable
  // bytes show as ".".
  for (int i = 0; i < have && n < 256; ++i)
    text[n++] = src[i] >= 0x20 && src[i] < 0x7F ? static_cast<ZOR_UC>(src[i]) : cU('.');
  text[n] = 0;
  rscpmc2Trace(__LINE__, cU("%s"), text);
  return 0;
}

namespace {
// One body for three switches, which therefore share one "known" version. The first section merely
// proves that a cache exists; the value is read from the one opened after the wait.
int Switch(int *out, int32_t rscpCCC_t::*field) {
  static std::atomic<uint32_t> known{0};
  *out = 0;
  rscpCCCReader reader;
  rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr)
    return Record(RSCPETOOLONG, 10, __LINE__, cU("Still no shm for CCC"), cU("F44"));
  const int rc = rscpLangVersionCheck(&known);
  if (rc != 0) return rc;
  rscpCCCReader current;
  if (current.get() != nullptr) *out = current.get()->*field;
  return 0;
}
}  // namespace

int rscpccv_cfont_cache_version(int *out) { return Switch(out, &rscpCCC_t::cfont_cache_version); }
int rscppin_print_indic_digits(int *out) { return Switch(out, &rscpCCC_t::indic_digits); }
int rscpbcf_bidi_ctrl_filter(int *out) { return Switch(out, &rscpCCC_t::bidi_ctrl_filter); }

// ------------------------------------------------------------------ RFCtrace

int rscpLangVersionCheck(std::atomic<uint32_t> *known) {
  // The check works on a copy, and the new version is stored only on success, so a failed wait is
  // tried again by the next call.
  uint32_t v = known->load();
  const int rc = rscpcwr__check_and_wait_for_reorg(nullptr, &v);
  if (rc == 0) known->store(v);
  return rc;
}

void RFCtrace(const ZOR_UC *text, int line) {
  {
    // The section is closed before the trace function runs.
    rscpCCCReader reader;
    if (reader.get() == nullptr || reader->rfc_trace_mdmp == 0) return;
  }
  const int len = rscpLen(text);
  if (len > 256) {
    ZOR_UC over[80];
    snprintf_sUc(over, 80, cU("INTERNAL ERROR: trc buf overflow %s;%d"), cU("rscpmc2"), line);
    rscptf1(over, rscpLen(over));
    return;
  }
  // A text of 130 characters goes out as 62, 62 and 6; an empty one writes nothing.
  constexpr int kPiece = 62;
  for (int at = 0; at < len; at += kPiece)
    rscptf1(text + at, len - at < kPiece ? len - at : kPiece);
}

void rscpmc2Trace(int line, const ZOR_UC *format, ...) {
  // Larger than RFCtrace's limit of 256 on purpose of the test there: a line cut at 299 characters
  // is still recognised as too long and reported with its source line.
  ZOR_UC text[300];
  va_list args;
  va_start(args, format);
  vsnprintf_sUc(text, 300, format, args);
  va_end(args);
  RFCtrace(text, line);
}
