// The build of the installed-language data in the conversion cache (see
// rscpmc2.h).
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include "flat/pf.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/nocache/rscplang.h"
#include "krn/rscp/names/rscploc.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/names/rscpmc2.h"
#include "krn/rscp/names/rscpmc2i.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/nocache/zorlcp.h"
#include "zoruc.h"

namespace {

// Room behind the installed-languages text for the language/code-page list:
// 2 + 5 * 30 code pages + 96 languages fit well.
constexpr uint32_t kListRoom = 408;

void PrintLastError() { rscpep3_err_print3(rscple_last_error()); }

// The index (1-based) of cp in the code-page list, appended when new; 0
// when the list is full.
int CodePageIndex(rscpCCC_t *ccc, const ZOR_UC cp[4]) {
  // The search runs before the limit check, so a code page already listed is still found when the
  // list is full. Results start at 1 because the cleared map's mbIndex of 0 has to mean that no
  // code page is assigned.
  for (int i = 0; i < ccc->mb_cp_count; ++i)
    if (std::memcmp(ccc->mb_codepages[i], cp, 4 * sizeof(ZOR_UC)) == 0) return i + 1;
  if (ccc->mb_cp_count >= RSCP_LANG_MAX_CPS) return 0;
  std::memcpy(ccc->mb_codepages[ccc->mb_cp_count], cp, 4 * sizeof(ZOR_UC));
  // The incremented count is also the 1-based index of the row just filled.
  return ++ccc->mb_cp_count;
}

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmi2.cpp#1 $ ZOR");

// Places data top-down in cache07 on a multiple of 4; when it does not
// fit, the build's own message (msg) is recorded and 32 returned.
int Place(const void *data, uint32_t bytes, int msg, int line, uint32_t *offset, void **at) {
  const int rc = rscpsc7p__place_in_cache_7(data, bytes, 4, offset, at);
  // Only a lack of room is recorded here; any other result, success included, goes to the caller
  // unchanged.
  if (rc != RSCPETOOLONG) return rc;
  ZOR_UC param[64];
  rscpsc7s__cache_7_size(param, std::size(param));
  return rscpe__error(RSCPETOOLONG, cU('C'), RSCP_EXPECT_ALL, kWhat, msg, line,
                      cU("ZORPARAM(rsts/ccc/cache07) small"), cU("F1A"), param, -1, nullptr, 0);
}

// Keeps a locale name (with its NUL) in cache07: its offset, 0 when there
// is no room (recorded as message msg).
int32_t KeepLocale(const ZOR_UC *locale, int msg, int line) {
  uint32_t offset = 0;
  // The length is in bytes and includes the NUL, so the stored name can be read from its offset
  // alone.
  const uint32_t bytes = static_cast<uint32_t>(rscpLen(locale) + 1) * sizeof(ZOR_UC);
  return Place(locale, bytes, msg, line, &offset, nullptr) == 0 ? static_cast<int32_t>(offset) : 0;
}

// The installed languages to build from: the list the repository stored,
// else the profile, else the old language keys.
std::vector<ZOR_UC> Installed(const rscpCCC_t *ccc) {
  std::vector<ZOR_UC> text;
  // The stored length counts characters while the inside check takes bytes, hence the
  // multiplication. The check comes before any pointer is formed from the offset.
  if (ccc->sys_langs_state == 2 && ccc->sys_langs_len > 0 &&
      rscpLangInside(ccc, ccc->sys_langs_offset, ccc->sys_langs_len * sizeof(ZOR_UC))) {
    const ZOR_UC *s = reinterpret_cast<const ZOR_UC *>(reinterpret_cast<const uint8_t *>(ccc) +
                                                       ccc->sys_langs_offset);
    text.assign(s, s + ccc->sys_langs_len);
  } else if (const ZOR_UC *p = zorgparam(cU("zcsa/installed_languages"))) {
    text.assign(p, p + rscpLen(p));
  } else {
    for (const char *k = rscpolk__old_language_keys(); *k != 0; ++k)
      text.push_back(static_cast<ZOR_UC>(static_cast<unsigned char>(*k)));
  }
  return text;
}

// The language/code-page list at list (room kListRoom): its size.
uint16_t BuildList(const rscpCCC_t *ccc, uint8_t *list) {
  int at = 0;
  // The layout is the number of code pages, then for each its 4 characters, a language count and
  // the language bytes, and a closing 0. Two code pages with three languages in total take 1 + 2 *
  // 5 + 3 + 1 = 15 bytes.
  list[at++] = static_cast<uint8_t>(ccc->mb_cp_count);
  for (int i = 0; i < ccc->mb_cp_count; ++i) {
    for (int k = 0; k < 4; ++k) list[at++] = static_cast<uint8_t>(ccc->mb_codepages[i][k]);
    // The count byte is reserved here and filled in after the scan, when the number of languages
    // is known.
    const int countAt = at++;
    int n = 0;
    for (int l = 0; l < RSCP_LANG_MAP_SIZE; ++l) {
      const rscpLangMapEntry_t &e = ccc->lang_map[l];
      // An entry with mbIndex 0 matches no group, since i + 1 starts at 1. An entry holds a single
      // index, so a language is listed at most once.
      if ((e.status == 1 || e.status == 2) && e.mbIndex == i + 1) {
        list[at++] = static_cast<uint8_t>(l + 32);
        ++n;
      }
    }
    list[countAt] = static_cast<uint8_t>(n);
  }
  list[at++] = 0;
  return static_cast<uint16_t>(at);
}

}  // namespace

int rscpiipl__init_inst_processed_lang() {
  {
    // This first look avoids the semaphore when there is nothing to build. The block ends the
    // reader's life before the semaphore is requested.
    rscpCCCReader reader;
    if (reader.get() == nullptr || rscpLangDataState(reader.get()) != 0) return 0;
  }
  // The queries' version check inside the build would ask for the
  // semaphore held here: bring it up to date first.
  ZOR_UC dbcps[50][4];
  int n = 0;
  rscpGetDBCodePages(dbcps, 50, &n);
  int rc = rscpRequestSemaAndWritePermission(65);
  if (rc != 0) return rc;
  rscpCCC_t *ccc = rscpmwGet();
  // The state is tested again under the semaphore, because another process may have done the build
  // since the first look. That is no error, so the result is 0.
  if (ccc == nullptr || ccc->buffer_version != RSCP_BUFVER_INITIALIZED ||
      rscpLangDataState(ccc) != 0) {
    rscpReleaseWritePermissionAndSema(67);
    return 0;
  }
  // The map state is 0 while the entries are rebuilt and returns to 2 at the end. Offsets and
  // lengths are cleared first, so a build that gets no further leaves empty lists.
  rscpSetLangMapState(ccc, 0);
  std::memset(ccc->lang_map, 0, sizeof ccc->lang_map);
  ccc->mb_cp_count = 0;
  ccc->inst_langs_offset = 0;
  ccc->inst_langs_len = 0;
  ccc->rfc_list_offset = 0;
  ccc->rfc_list_len = 0;

  std::vector<ZOR_UC> langs = Installed(ccc);
  // The length is later stored in 16 bits, so longer text is cut here.
  if (langs.size() > 0xFFFF) langs.resize(0xFFFF);
  const uint32_t textBytes = static_cast<uint32_t>(langs.size() * sizeof(ZOR_UC));
  // Rounds up to a multiple of 4. With 2-byte characters, 11 languages give 22 + 408 = 430, which
  // becomes 432.
  const uint32_t room = (textBytes + kListRoom + 3) & ~3u;
  std::vector<uint8_t> zero(room, 0);
  std::memcpy(zero.data(), langs.data(), textBytes);
  uint32_t place = 0;
  void *at = nullptr;
  // Text and list share one block, placed with the list part still zero. Both are then finished in
  // place through at, so the block must be placed before the loops run.
  if (Place(zero.data(), room, 85, __LINE__, &place, &at) == 0) {
    ZOR_UC *text = static_cast<ZOR_UC *>(at);
    const int len = static_cast<int>(langs.size());
    ZOR_UC saved = 0;
    // The loop below switches the current language again and again, so the present one is read
    // first and set back afterwards. If it cannot be read, neither pass runs.
    if (zorclcl_cur_lang_cp_loc(&saved, nullptr, nullptr, nullptr) != 0) {
      PrintLastError();
    } else {
      if (saved == 0 || saved == cU(' ')) saved = cU('E');
      for (int i = 0; i < len; ++i) {
        ZOR_UC lang = text[i];
        const unsigned code = static_cast<unsigned>(lang);
        if (lang == cU(' ')) continue;
        // The map holds 7-bit languages only.
        if (code < 32 || code >= 32 + RSCP_LANG_MAP_SIZE ||
            rscpcls__codepage_and_locale_set(&lang, 1, RSCP_EXPECT_ALL, 2) != 0) {
          // A language outside the map was never tried, so there is no error of its own to print.
          if (code >= 32 && code < 32 + RSCP_LANG_MAP_SIZE) PrintLastError();
          // The blank marks a rejected language for the compaction below.
          text[i] = cU(' ');
          continue;
        }
        ZOR_UC cp[4];
        // A language skipped here or for a full code-page list stays in the text, but its map
        // status remains 0. The pass over the old keys can therefore still pick it up.
        if (rscpGetUserUsingCodePage(cp) != 0) continue;
        const int index = CodePageIndex(ccc, cp);
        if (index == 0) continue;
        ZOR_UC locale[256];
        zorclcl_cur_lang_cp_loc(nullptr, nullptr, locale, nullptr);
        // The map starts at blank: "D" (68) uses entry 36, and BuildList adds the 32 back.
        rscpLangMapEntry_t &e = ccc->lang_map[code - 32];
        e.mbIndex = static_cast<uint8_t>(index);
        // Status 2 marks a language whose locale could be set; the second pass uses 1.
        e.status = 2;
        e.localeOffset = KeepLocale(locale, 91, __LINE__);
      }
      if (rscpcls__codepage_and_locale_set(&saved, 1, RSCP_EXPECT_ALL, 2) != 0) PrintLastError();
      int kept = 0;
      // Closes the gaps in place and keeps the order: with the second of "DXE" blanked, the text
      // becomes "DE" and one blank. The write position never passes the read position, so no
      // unread character is lost.
      for (int i = 0; i < len; ++i)
        if (text[i] != cU(' ')) text[kept++] = text[i];
      for (int i = kept; i < len; ++i) text[i] = cU(' ');
      ccc->inst_langs_offset = static_cast<int32_t>(place);
      ccc->inst_langs_len = static_cast<uint16_t>(kept);

      // Old keys without an entry are added to the map, but not to the installed text. Their data
      // is only queried, so the current language needs no restoring after this loop.
      for (const char *k = rscpolk__old_language_keys(); *k != 0; ++k) {
        ZOR_UC lang = static_cast<ZOR_UC>(static_cast<unsigned char>(*k));
        const unsigned code = static_cast<unsigned>(lang);
        if (code < 32 || code >= 32 + RSCP_LANG_MAP_SIZE || ccc->lang_map[code - 32].status != 0)
          continue;
        ZOR_UC cp[5], locale[256];
        // The second query runs only when the first fails; a key that fails both keeps status 0.
        if (rscpclg__codepage_and_locale_get(&lang, 1, cp, locale, RSCP_EXPECT_ALL, 2) != 0 &&
            rscpclg__codepage_and_locale_get(&lang, 2, cp, locale, RSCP_EXPECT_ALL, 2) != 0)
          continue;
        rscpLangMapEntry_t &e = ccc->lang_map[code - 32];
        ZOR_UC cp4[4];
        rscpFill(cp4, 4, cp, rscpLen(cp));
        // With code page "0000" the entry keeps mbIndex 0: it still gets status 1 and a locale,
        // but BuildList leaves it out.
        if (std::memcmp(cp4, cU("0000"), sizeof cp4) != 0) {
          const int index = CodePageIndex(ccc, cp4);
          if (index != 0) e.mbIndex = static_cast<uint8_t>(index);
        }
        e.status = 1;
        e.localeOffset = KeepLocale(locale, 92, __LINE__);
      }
      // The list begins behind the full text, blanked tail included, not behind the kept
      // languages. It is built last because it reads the entries of both passes.
      uint8_t *list = static_cast<uint8_t *>(at) + textBytes;
      ccc->rfc_list_offset = static_cast<int32_t>(place + textBytes);
      ccc->rfc_list_len = BuildList(ccc, list);
    }
  }
  // Both states are set even when the block found no room or the current language could not be
  // read.
  rscpSetLangMapState(ccc, 2);
  rscpSetLangDataState(ccc, 2);
  return rscpReleaseWritePermissionAndSema(66);
}

int rscpispl__init_syst_processed_lang() {
  rscpCCCReader reader;
  return 0;
}
