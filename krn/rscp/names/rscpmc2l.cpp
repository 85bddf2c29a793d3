// Code pages for legacy partners by language (see rscpmc2.h).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <type_traits>

#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/nocache/rscplang.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/names/rscpmc2.h"
#include "krn/rscp/names/rscpmc2i.h"
#include "krn/rscp/cache/rscpmr.h"
#include "zoruc.h"

namespace {

// Chooses the code page for a partner by language. Three entry points share one pattern: search a
// list first, then ask the language data for customer languages, and for many remaining languages
// take the connection code page. They differ in the list they start from and in how strictly they
// treat a malformed list or an old language key. readLangCPlistA parses legacy lists and
// legacyInfoGet finds them in the conversion cache, from which LegacyList copies them. Code pages
// are four characters without a NUL, and decisions are traced through Decision.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmc2.cpp#1 $ ZOR");

// A NUL counts as blank, so a language taken from an empty string means "no language".
bool Blank(ZOR_UC c) { return c == cU(' ') || c == 0; }

// One decision line: function, status word, code page or tag, the
// language (itself when printable, else "."; and its code), the connection
// code page, the partner's text and, for legacy look-ups, whether a legacy
// list was found ("lRFC+" / "lRFC-").
struct Decision {
  const ZOR_UC *fn;
  ZOR_UC lang;
  const ZOR_UC *con;    // 4 characters or null
  const ZOR_UC *other;  // system id, list or destination, or null
  int legacy = -1;      // -1 none, 0 no list, 1 a list
  void Line(int line, const ZOR_UC *status, const ZOR_UC *cpOrTag) const {
    // isprint is defined for values of an unsigned char, so the character is made unsigned and
    // values from 256 are kept away from it.
    const unsigned code = static_cast<std::make_unsigned_t<ZOR_UC>>(lang);
    const int shown =
        code < 256 && std::isprint(static_cast<int>(code)) ? static_cast<int>(code) : '.';
    ZOR_UC con4[5] = cU("----");
    if (con != nullptr) std::memcpy(con4, con, 4 * sizeof(ZOR_UC));
    // The fifth character stays 0 and ends the text. Four characters are copied unconditionally,
    // so a tag must be at least that long; this is why tags such as "Cp  " are padded.
    ZOR_UC cp4[5] = {};
    std::memcpy(cp4, cpOrTag, 4 * sizeof(ZOR_UC));
    // The partner's text is cut at 60 characters because RFCtrace replaces a line of more than 256
    // with an error text.
    rscpmc2Trace(line, cU("%s(%d) %s %s lang=%c(%02X) con=%s %.60s%s"), fn, line, status, cp4,
                 shown, code & 0xFFFF, con4, other != nullptr ? other : cU(""),
                 legacy < 0    ? cU("")
                 : legacy != 0 ? cU(" lRFC+")
                               : cU(" lRFC-"));
  }
};

// Matters once the other sources have failed: for an old key rscpLangCPListGetCPtry and
// rscpLangCPListGetCPdst then return an error instead of the connection code page, while
// rscpLangCPListGetCP changes just the status word.
bool OldKey(ZOR_UC lang) {
  for (const char *k = rscpolk__old_language_keys(); *k != 0; ++k)
    if (static_cast<ZOR_UC>(static_cast<unsigned char>(*k)) == lang) return true;
  return false;
}

void Copy4(ZOR_UC *dst, const ZOR_UC *src) { std::memcpy(dst, src, 4 * sizeof(ZOR_UC)); }

// The built-in table of languages with their code page and EBCDIC code
// page, in search order.
struct TryRow {
  char lang;
  const char *cp;
  const char *ebcdic;  // null: none
};
// Keys are case sensitive: 'D' gives 1100 and 'd' gives 1401.
constexpr TryRow kLangCPtry[] = {
    {'D', "1100", "0120"},  {'E', "1100", "0120"},  {'F', "1100", "0120"},  {'I', "1100", "0120"},
    {'K', "1100", "0120"},  {'N', "1100", "0120"},  {'O', "1100", "0120"},  {'P', "1100", "0120"},
    {'S', "1100", "0120"},  {'U', "1100", "0120"},  {'V', "1100", "0120"},  {'a', "1100", "0120"},
    {'b', "1100", "0120"},  {'c', "1100", "0120"},  {'i', "1100", "0120"},  {'7', "1100", "0120"},
    {'J', "8000", nullptr}, {'1', "8400", nullptr}, {'3', "8500", nullptr}, {'A', "8700", nullptr},
    {'M', "8300", nullptr}, {'0', "1401", "0410"},  {'4', "1401", "0410"},  {'5', "1401", "0410"},
    {'6', "1401", "0410"},  {'C', "1401", "0410"},  {'H', "1401", "0410"},  {'L', "1401", "0410"},
    {'Q', "1401", "0410"},  {'d', "1401", "0410"},  {'2', "8600", "0860"},  {'8', "1500", "0500"},
    {'B', "1800", "0800"},  {'G', "1700", "0700"},  {'R', "1500", "0500"},  {'T', "1610", "0610"},
    {'W', "1500", "0500"},  {'9', "1900", "0120"},  {'X', "1900", "0120"},  {'Y', "1900", "0120"}};
static_assert(sizeof kLangCPtry / sizeof kLangCPtry[0] == 40, "40 rows");

void Widen4(ZOR_UC *dst, const char *src) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(src[i]));
}

// The customer languages and their names.
const ZOR_UC *CustomerName(ZOR_UC lang) {
  // Being in this table is what makes a language a customer language; the names appear in the
  // trace alone.
  static const struct {
    ZOR_UC lang;
    const ZOR_UC *name;
  } kZn[] = {{cU('Z'), cU("Z1")}, {cU('('), cU("Z2")}, {cU(')'), cU("Z3")},
             {cU(','), cU("Z4")}, {cU('.'), cU("Z5")}, {cU('/'), cU("Z6")},
             {cU(':'), cU("Z7")}, {cU(';'), cU("Z8")}, {cU('&'), cU("Z9")}};
  for (const auto &z : kZn)
    if (z.lang == lang) return z.name;
  return nullptr;
}

// A legacy list for a system id, copied out of the cache (at most room - 1
// characters): true when there is one.
bool LegacyList(const ZOR_UC *sid, ZOR_UC *out, int room) {
  // This section must cover both the look-up and the copy: legacyInfoGet returns a pointer into
  // the cache, and its own section ends when it returns.
  rscpCCCReader reader;
  const ZOR_UC *list = legacyInfoGet(sid);
  if (list == nullptr) return false;
  int n = 0;
  while (n < room - 1 && list[n] != 0) ++n;
  std::memcpy(out, list, static_cast<size_t>(n) * sizeof(ZOR_UC));
  out[n] = 0;
  return true;
}

// A stored list of more than 1023 characters is cut when copied. If it loses its "$$" that way,
// readLangCPlistA refuses it.
constexpr int kListRoom = 1024;

}  // namespace

int readLangCPlistA(ZOR_UC cp_out[4], const ZOR_UC *list, ZOR_UC lang) {
  const Decision d{cU("readLClistA"), lang, nullptr, list};
  const int len = rscpLen(list);
  bool terminated = false;
  // The search starts behind the type letter, so "A$$" is a valid list without entries. The type
  // letter itself is not tested here; rscpLangCPListGetCPdst does that before its call.
  for (int i = 1; i + 1 < len && !terminated; ++i)
    terminated = list[i] == cU('$') && list[i + 1] == cU('$');
  if (!terminated) {
    d.Line(__LINE__, cU("RSCPEINVAL"), cU("eTrm"));
    return RSCPEINVAL;
  }
  // Example "A1100DEF$8000J$$" with language J: the group at 1 has code page 1100 and no J, the
  // next starts at 9 with 8000, and J matches at 13. For a language Q the walk reaches the last
  // "$" at 15 as the start of a group, which ends it with RSCPENOCONV. When a language stands in
  // two groups, the first wins.
  int at = 1;
  while (list[at] != cU('$')) {
    for (int k = 0; k < 4; ++k) {
      // Testing the four characters in order stops at a NUL before anything behind it is read.
      // "A11$$" ends here, since its code page has two characters.
      if (list[at + k] == cU('$') || list[at + k] == 0) {
        d.Line(__LINE__, cU("RSCPEINVAL"), cU("eTic"));
        return RSCPEINVAL;
      }
    }
    const ZOR_UC *cp = list + at;
    at += 4;
    for (; list[at] != cU('$') && list[at] != 0; ++at) {
      if (list[at] == lang) {
        Copy4(cp_out, cp);
        d.Line(__LINE__, cU("ZOR_O_K"), cp);
        return 0;
      }
    }
    if (list[at] == 0) break;
    ++at;
  }
  // As with the other failures above, cp_out has not been written.
  d.Line(__LINE__, cU("RSCPENOCONV"), cU("eror"));
  return RSCPENOCONV;
}

const ZOR_UC *legacyInfoGet(const ZOR_UC *sid) {
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr) {
    rscpmc2Trace(__LINE__, cU("checkCCCstatus in %s without rscpi_init, rc=%s.\n"),
                 cU("legacyInfoGet"), cU("0"));
    return nullptr;
  }
  int32_t state = rscpLangDataState(ccc);
  // The legacy list is covered by the language-data state, so asking for it can start the build of
  // the installed languages.
  if (state == 0) {
    rscpiipl__init_inst_processed_lang();
    state = rscpLangDataState(ccc);
  }
  if (state != 2) {
    rscpmc2Trace(__LINE__, cU("checkCCCstatus failed in %s, rc=%s.\n"), cU("legacyInfoGet"),
                 cU("0"));
    return nullptr;
  }
  const int64_t chars = ccc->legacy_list_len;
  // The stored length counts characters, the range check wants bytes.
  if (chars == 0 || sid == nullptr ||
      !rscpLangInside(ccc, ccc->legacy_list_offset, chars * static_cast<int64_t>(sizeof(ZOR_UC))))
    return nullptr;
  // "PRD" and "PRD   " are the same system id. A blank id has length 0 and matches nothing but an
  // empty key.
  int sidLen = 0;
  while (sidLen < 103 && sid[sidLen] != 0 && sid[sidLen] != cU(' ')) ++sidLen;
  const ZOR_UC *p = reinterpret_cast<const ZOR_UC *>(reinterpret_cast<const uint8_t *>(ccc) +
                                                     ccc->legacy_list_offset);
  const ZOR_UC *end = p + chars;
  // Pairs of terminated strings; a string running into the end of the
  // list ends the walk.
  auto next = [end](const ZOR_UC *s) -> const ZOR_UC * {
    while (s < end && *s != 0) ++s;
    return s < end ? s + 1 : nullptr;
  };
  while (p < end) {
    const ZOR_UC *value = next(p);
    if (value == nullptr) return nullptr;
    // The value's end is looked for before the keys are compared, so a value that is returned has
    // its NUL inside the list.
    const ZOR_UC *after = next(value);
    if (after == nullptr) return nullptr;
    // value - 1 is the key's NUL, so the difference is the key's length: 3 for "PRD". Comparing
    // lengths first keeps "PR" from matching "PRD" and memcmp inside the key.
    if (value - 1 - p == sidLen &&
        std::memcmp(p, sid, static_cast<size_t>(sidLen) * sizeof(ZOR_UC)) == 0)
      return value;
    p = after;
  }
  return nullptr;
}

int getLocalZnCP(ZOR_UC cp_out[4], ZOR_UC lang) {
  const ZOR_UC *name = CustomerName(lang);
  ZOR_UC shown[16];
  if (name == nullptr) {
    snprintf_sUc(shown, 16, cU("%s NNNN"), cU("NN"));
    Decision{cU("getLocalZnCP"), lang, nullptr, shown}.Line(__LINE__, cU("SKIP No Zn lang"),
                                                            cU("NNNN"));
    return RSCPENOCONV;
  }
  ZOR_UC cp[4];
  // The look-up writes a substitute code page even when it fails. The local buffer keeps that out
  // of cp_out, whose content the callers rely on when they go on to other sources.
  const int rc = rscpGetMBCodePageForLanguage(lang, cp, nullptr);
  if (rc == 0) {
    snprintf_sUc(shown, 16, cU("%s %.4s"), name, cp);
    Copy4(cp_out, cp);
    Decision{cU("getLocalZnCP"), lang, nullptr, shown}.Line(__LINE__, cU("HIT Zn lang with CP"),
                                                            cp);
    return 0;
  }
  snprintf_sUc(shown, 16, cU("%s NNNN"), name);
  Decision{cU("getLocalZnCP"), lang, nullptr, shown}.Line(__LINE__, cU("MISS Zn lang, but no CP"),
                                                          cU("NNNN"));
  return rc;
}

int rscpLangCPListGetCPtry(ZOR_UC cp_out[4], ZOR_UC lang, const ZOR_UC con_cp[4],
                           const ZOR_UC *sid) {
  ZOR_UC list[kListRoom];
  const bool haveList = sid != nullptr && LegacyList(sid, list, kListRoom);
  const Decision d{cU("rscpLCgetCtry"), lang, con_cp, sid, haveList ? 1 : 0};
  bool toZn = false;
  if (haveList) {
    ZOR_UC cp[4];
    const int r = readLangCPlistA(cp, list, lang);
    // A hit or a malformed list settles the matter. Only a language missing from the list goes on,
    // and then to the customer languages: a partner with a list of its own is not looked up in the
    // built-in table.
    if (r != RSCPENOCONV) {
      if (r == 0) Copy4(cp_out, cp);
      d.Line(__LINE__, r == 0 ? cU("ZOR_O_K") : cU("RSCPEINVAL"), r == 0 ? cp : cU("nnnn"));
      return r;
    }
    toZn = !Blank(lang);
  } else {
    // Without a list, these connection code pages are taken as they are, whatever the language.
    // 6100, 6200 and 6500 are excepted from the rule for a leading '6' and go on to the table.
    const bool passThrough =
        std::memcmp(con_cp, cU("1180"), 4 * sizeof(ZOR_UC)) == 0 ||
        std::memcmp(con_cp, cU("4110"), 4 * sizeof(ZOR_UC)) == 0 ||
        (con_cp[0] == cU('6') && std::memcmp(con_cp, cU("6100"), 4 * sizeof(ZOR_UC)) != 0 &&
         std::memcmp(con_cp, cU("6200"), 4 * sizeof(ZOR_UC)) != 0 &&
         std::memcmp(con_cp, cU("6500"), 4 * sizeof(ZOR_UC)) != 0);
    if (passThrough) {
      Copy4(cp_out, con_cp);
      d.Line(__LINE__, cU("Exc"), cU("Cp  "));
      return 0;
    }
    for (const TryRow &row : kLangCPtry) {
      if (static_cast<ZOR_UC>(row.lang) != lang) continue;
      // Only the first character of the connection code page counts: 'D' gives 0120 for a
      // connection in 0120 and 1100 for one in 1401. 'J' has no second column, so a connection
      // starting with '0' ends in RSCPENOCONV.
      const char *pick = con_cp[0] == cU('0') ? row.ebcdic : row.cp;
      if (pick == nullptr) {
        d.Line(__LINE__, cU("RSCPENOCONV (no EBCDIC-CP)"), cU("----"));
        return RSCPENOCONV;
      }
      Widen4(cp_out, pick);
      d.Line(__LINE__, cU("ZOR_O_K"), cp_out);
      return 0;
    }
    toZn = !Blank(lang);
  }
  // No language to decide by: the connection code page is the answer.
  if (!toZn) {
    Copy4(cp_out, con_cp);
    d.Line(__LINE__, cU("Exc"), cU("Lng "));
    return 0;
  }
  // getLocalZnCP has traced the hit itself, so no line is written here.
  if (getLocalZnCP(cp_out, lang) == 0) return 0;
  // Tested before the old keys, so that 'Z' without an assigned code page gets the connection's
  // whether or not it is an old key.
  if (lang == cU('Z')) {
    Copy4(cp_out, con_cp);
    d.Line(__LINE__, cU("Exc"), cU("Lng "));
    return 0;
  }
  // An old key that no source knows is an error here; a language outside the old keys falls
  // through to the connection code page.
  if (OldKey(lang)) {
    d.Line(__LINE__, cU("RSCPEINVAL (language unknown)"), cU("----"));
    return RSCPEINVAL;
  }
  Copy4(cp_out, con_cp);
  d.Line(__LINE__, cU("Exc"), cU("Lil "));
  return 0;
}

int rscpLangCPListGetCPdst(ZOR_UC cp_out[4], const ZOR_UC *dst_list, ZOR_UC lang,
                           const ZOR_UC con_cp[4], const ZOR_UC *dst_name) {
  const Decision d{cU("rscpLCgetCdst"), lang, con_cp, dst_name};
  // Decided before the list is looked at, so a blank language succeeds even with a malformed or
  // null list.
  if (Blank(lang)) {
    Copy4(cp_out, con_cp);
    d.Line(__LINE__, cU("ZOR_O_K@sp"), con_cp);
    return 0;
  }
  // A null list becomes an empty one, which then fails the type test with RSCPEINVAL.
  if (dst_list == nullptr) dst_list = cU("");
  const int len = rscpLen(dst_list);
  ZOR_UC work[256];
  const ZOR_UC *list = dst_list;
  if (std::find(dst_list, dst_list + len, cU('-')) != dst_list + len) {
    if (len > 250) {
      // The work copy holds 256 characters: a longer list is refused, never
      // copied.
      rscpe__error(RSCPEINTERN, cU('C'), 0, kWhat, 1, __LINE__, cU("assertion failed"), cU("F6S"),
                   cU("A"), 1, cU("CPdst. Overflow listL"), 21);
      d.Line(__LINE__, cU("RSCPEINVAL"), cU("lLen"));
      return RSCPEINVAL;
    }
    // The caller's list is constant, so the change is made in a copy, NUL included. The first "-"
    // becomes ",": "A1100D-$$" then answers 1100 for the customer language ','. Later hyphens
    // stay.
    std::memcpy(work, dst_list, static_cast<size_t>(len + 1) * sizeof(ZOR_UC));
    *std::find(work, work + len, cU('-')) = cU(',');
    list = work;
  }
  if (list[0] != cU('A')) {
    d.Line(__LINE__, cU("RSCPEINVAL"), cU("uTyp"));
    return RSCPEINVAL;
  }
  ZOR_UC cp[4];
  const int r = readLangCPlistA(cp, list, lang);
  if (r == 0) {
    Copy4(cp_out, cp);
    d.Line(__LINE__, cU("ZOR_O_K"), cp);
    return 0;
  }
  // A malformed list ends the search; the fallbacks below are for a well-formed list that lacks
  // the language.
  if (r != RSCPENOCONV) {
    d.Line(__LINE__, cU("RSCPEINVAL"), cU("nnnn"));
    return RSCPEINVAL;
  }
  if (getLocalZnCP(cp, lang) == 0) {
    Copy4(cp_out, cp);
    d.Line(__LINE__, cU("ZOR_O_K@zn"), cp);
    return 0;
  }
  // The same case as in rscpLangCPListGetCPtry, but answered with RSCPENOCONV.
  if (OldKey(lang)) {
    d.Line(__LINE__, cU("RSCPENOCONV"), cU("nnnn"));
    return RSCPENOCONV;
  }
  Copy4(cp_out, con_cp);
  d.Line(__LINE__, cU("ZOR_O_K@il"), con_cp);
  return 0;
}

int rscpLangCPListGetCP(ZOR_UC cp_out[4], const ZOR_RAW *lc_list, int list_len, ZOR_UC lang,
                        const ZOR_UC con_cp[4], const ZOR_UC *sid) {
  // The trace shows the system id without trailing blanks and the list
  // bytes read so far.
  ZOR_UC shown[120] = {};
  // At most 40 characters of the system id are shown, which leaves the rest of the 120 for a blank
  // and the list bytes.
  int n = 0;
  if (sid != nullptr)
    for (; n < 40 && sid[n] != 0; ++n) shown[n] = sid[n];
  while (n > 0 && shown[n - 1] == cU(' ')) --n;
  shown[n++] = cU(' ');
  const int listAt = n;
  // The decision keeps a pointer to shown, not a copy, so what seen() writes later appears in the
  // lines traced after it.
  const Decision d{cU("rscpLCgetC"), lang, con_cp, shown};
  auto seen = [&](int upto) {
    // Writing restarts at the same place with each call, so a later call replaces the bytes shown
    // before. The limit of 119 leaves room for the NUL.
    int k = listAt;
    for (int i = 0; i < upto && k < 119; ++i)
      shown[k++] =
          lc_list[i] >= 0x20 && lc_list[i] < 0x7F ? static_cast<ZOR_UC>(lc_list[i]) : cU('.');
    shown[k] = 0;
  };
  if (Blank(lang)) {
    Copy4(cp_out, con_cp);
    d.Line(__LINE__, cU("ZOR_O_Kspc"), con_cp);
    return 0;
  }
  if (lc_list == nullptr || list_len < 1 || lc_list[0] > 50) {
    d.Line(__LINE__, cU("RSCPEINVALncp"), cU("----"));
    return RSCPEINVAL;
  }
  // Example of 9 bytes: 1, "1100", 2, 'D', 'E', 0. The group starts at 1, its languages at 6, and
  // 'E' matches at 7. For 'J' the position moves on to 8, the groups are used up and the fallbacks
  // follow.
  int at = 1;
  for (int g = 0; g < lc_list[0]; ++g) {
    // Five bytes are the code page and its language count. The count at at + 4 is read only after
    // the first test has shown that it lies inside the list.
    if (at + 5 > list_len || at + 5 + lc_list[at + 4] > list_len) {
      seen(list_len);
      d.Line(__LINE__, cU("RSCPEINVALlen"), cU("----"));
      return RSCPEINVAL;
    }
    ZOR_UC cp[4];
    for (int k = 0; k < 4; ++k) cp[k] = static_cast<ZOR_UC>(lc_list[at + k]);
    const int count = lc_list[at + 4];
    at += 5;
    // A group without languages stops the search at once: its code page is handed out, but with
    // RSCPENOOBJ, and neither later groups nor the fallbacks are tried.
    if (count == 0) {
      Copy4(cp_out, cp);
      seen(at);
      d.Line(__LINE__, cU("RSCPENOOBJnl0"), cp);
      return RSCPENOOBJ;
    }
    for (int k = 0; k < count; ++k) {
      if (static_cast<ZOR_UC>(lc_list[at + k]) == lang) {
        Copy4(cp_out, cp);
        seen(at + k + 1);
        d.Line(__LINE__, cU("ZOR_O_K"), cp);
        return 0;
      }
    }
    at += count;
  }
  seen(at);
  ZOR_UC list[kListRoom];
  ZOR_UC cp[4];
  // Unlike in rscpLangCPListGetCPtry, a malformed legacy list is no error here: any result but a
  // hit moves on to the next source.
  if (sid != nullptr && LegacyList(sid, list, kListRoom) && readLangCPlistA(cp, list, lang) == 0) {
    Copy4(cp_out, cp);
    d.Line(__LINE__, cU("ZOR_O_Klcy"), cp);
    return 0;
  }
  if (getLocalZnCP(cp, lang) == 0) {
    Copy4(cp_out, cp);
    d.Line(__LINE__, cU("ZOR_O_Kfzn"), cp);
    return 0;
  }
  // From here the call succeeds with the connection code page; the old keys affect only the traced
  // status.
  Copy4(cp_out, con_cp);
  d.Line(__LINE__, OldKey(lang) ? cU("ZOR_O_Kfia") : cU("ZOR_O_Kfil"), con_cp);
  return 0;
}
