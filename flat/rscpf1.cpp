// The F1 filter (see rscpf1.h). The maps and character-set tables are
// generated (rscpf1tab.cpp); the code-page rows, texts, subset pairs and
// unification groups are the filter's fixed knowledge.
#include "flat/rscpf1.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "flat/rscpf1int.h"
#include "zorresult.h"

using namespace rscpf1;

// An answer for one source and target that takes precedence over the tables. The source is not
// stored: Start hangs the pair into the source row's list, and asks compare row with the
// destination row by address, so a null row matches nothing.
struct rscpF1Pair {
  char target[4];
  rscpCpInfo *row;  // resolved at start-up; null when the target is not allowed
  int code;         // as a table entry: F1_MAP with map, or 0, 8, 16, 32
  unsigned char *map;
  const char *text;
  rscpF1Pair *next;
};

namespace {

// Character sets 0 to 27 index kTables and kGroups. The unknown set is 28, one past the end, so
// TableOf answers null for it and kGroups needs its extra last entry.
constexpr int kSets = 28;
constexpr int kMakers = 15;
constexpr int kUnknownSet = 28;
// Must not reach a table index: with 15 columns, source 0 and destination 15 would give entry 15,
// which belongs to source 1 and destination 0. Asks therefore return before indexing when a row is
// unknown.
constexpr int kUnknownMaker = 15;
constexpr int kUnicode = 11;

rscpF1Pair pair0410{{'1', '1', '8', '0'}, nullptr, F1_MAP, t_0410_to_1180,
                    "t_0410_to_1180 1.0", nullptr};
rscpF1Pair pair1401{{'1', '1', '8', '0'}, nullptr, F1_MAP, t_1401_to_1180,
                    "t_1401_to_1180 1.0", nullptr};
rscpF1Pair pair1404{{'1', '1', '8', '0'}, nullptr, F1_MAP, t_1404_to_1180,
                    "t_1404_to_1180 1.0", nullptr};

// Stores the four characters without a terminator, so cp has to be compared over exactly four
// bytes and never as a C string. Each row starts allowed and without pairs.
#define ROW(cp, cs, m) \
  { {cp[0], cp[1], cp[2], cp[3]}, cs, m, 1, nullptr }
// clang-format off
rscpCpInfo cpinfos[] = {
    ROW("0100", 0, 3),   ROW("0120", 0, 4),   ROW("0160", 24, 1),  ROW("0410", 1, 4),
    ROW("0500", 5, 4),   ROW("0610", 2, 4),   ROW("0700", 4, 4),   ROW("0800", 3, 4),
    ROW("0860", 10, 4),  ROW("1100", 0, 2),   ROW("1103", 0, 7),   ROW("1101", 24, 0),
    ROW("1127", 0, 6),   ROW("1150", 0, 2),   ROW("1151", 0, 7),   ROW("1160", 0, 5),
    ROW("1180", 26, 2),  ROW("1401", 1, 2),   ROW("1404", 1, 5),   ROW("1500", 5, 2),
    ROW("1504", 5, 5),   ROW("1610", 2, 2),   ROW("1614", 2, 5),   ROW("1700", 4, 2),
    ROW("1704", 4, 5),   ROW("1800", 3, 2),   ROW("1804", 3, 5),   ROW("1810", 3, 13),
    ROW("1824", 3, 14),  ROW("1900", 22, 2),  ROW("1904", 22, 5),  ROW("4110", 24, 0),
    ROW("8000", 6, 2),   ROW("8004", 6, 5),   ROW("8300", 8, 2),   ROW("8304", 8, 5),
    ROW("8340", 8, 2),   ROW("8341", 8, 2),   ROW("8344", 8, 5),   ROW("8345", 8, 5),
    ROW("8400", 7, 2),   ROW("8404", 7, 5),   ROW("8450", 27, 2),  ROW("8454", 27, 5),
    ROW("8500", 9, 2),   ROW("8504", 9, 5),   ROW("8600", 10, 2),  ROW("8604", 10, 5),
    ROW("8700", 23, 2),  ROW("8704", 23, 5),  ROW("6100", 12, 2),  ROW("6110", 0, 2),
    ROW("6112", 0, 2),   ROW("6113", 0, 7),   ROW("6114", 0, 5),   ROW("6115", 0, 6),
    ROW("6120", 1, 2),   ROW("6122", 1, 2),   ROW("6123", 1, 7),   ROW("6124", 1, 5),
    ROW("6125", 1, 6),   ROW("6170", 4, 2),   ROW("6172", 4, 2),   ROW("6173", 4, 7),
    ROW("6174", 4, 5),   ROW("6175", 4, 6),   ROW("6180", 6, 2),   ROW("6200", 17, 2),
    ROW("6230", 15, 2),  ROW("6240", 14, 2),  ROW("6250", 16, 2),  ROW("6280", 6, 2),
    ROW("6300", 13, 2),  ROW("6400", 20, 2),  ROW("6500", 18, 2),  ROW("6510", 0, 2),
    ROW("6512", 0, 2),   ROW("6513", 0, 7),   ROW("6514", 0, 5),   ROW("6570", 4, 2),
    ROW("6572", 4, 2),   ROW("6573", 4, 7),   ROW("6574", 4, 5),   ROW("6600", 19, 2),
    ROW("6700", 21, 2),
};
// clang-format on
#undef ROW
constexpr int kRows = sizeof cpinfos / sizeof cpinfos[0];
// A row added or removed has to be matched by this number, which guards against an accidental edit
// of the list above.
static_assert(kRows == 85);

// clang-format off
Entry *const kTables[kSets] = {
    tab_w_europ, tab_e_europ, tab_turk5,   tab_hebrew, tab_greece,     tab_cyril,
    tab_japan,   tab_china_gbk, tab_china_big5, tab_korea, tab_thail, tab_unicode,
    nullptr,     nullptr,     nullptr,     nullptr,    nullptr,        nullptr,
    nullptr,     nullptr,     nullptr,     nullptr,    tab_n_europ,    tab_arab,
    tab_7bit_charset, tab_e7_europ, nullptr, tab_china_80};
// clang-format on

constexpr int kSubsets[][2] = {{24, 0},  {24, 1},  {24, 2},  {24, 3},  {24, 4},  {24, 5},
                               {24, 6},  {24, 7},  {24, 8},  {24, 9},  {24, 10}, {24, 12},
                               {24, 13}, {24, 14}, {24, 15}, {24, 16}, {24, 17}, {24, 18},
                               {24, 19}, {24, 20}, {24, 21}, {24, 22}, {24, 23}, {24, 24},
                               {24, 25}, {25, 1},  {24, 26}, {24, 27}, {27, 7}};

// Unification groups of each character set (and 28, the unknown one: none);
// -1 ends a list.
struct Groups {
  // Only the first n elements count. The rest are zero, and 0 is a real character set, so a loop
  // running past n would find false matches.
  int g[5];
  int n;
};
// clang-format off
constexpr Groups kGroups[kSets + 1] = {
    {{0}, 1},  {{1}, 1},  {{2}, 1},  {{3}, 1},  {{4}, 1},  {{5}, 1},  {{6}, 1},
    {{7}, 1},  {{8}, 1},  {{9}, 1},  {{10}, 1}, {{11}, 1}, {{0, 1, 2, 4}, 4},
    {{6, 0}, 2}, {{6, 27}, 2}, {{6, 8}, 2}, {{6, 9}, 2}, {{6, 27, 8, 9}, 4},
    {{0, 4}, 2}, {{6, 10}, 2}, {{6, 4}, 2}, {{6, 5}, 2}, {{22}, 1}, {{23}, 1},
    {{24}, 1}, {{25}, 1}, {{0, 25}, 2}, {{27}, 1}, {{}, 0}};
// clang-format on

// Row changes (stops, start-up) take the lock exclusively; asks read under it.
std::shared_mutex rowsLock;
std::once_flag initOnce;
// Separate from initOnce because rscpfac_ask_codepage needs this switch without the rest of the
// start-up.
std::once_flag filterOffOnce;
std::atomic<int> filterOff{-1};
// Guards enumPos. It is taken before rowsLock, and any new code needing both must keep that order
// to avoid a deadlock.
std::mutex enumLock;
// One position for the whole process that is never set back, so all callers together walk the
// table once.
int enumPos = 0;

// The two switches read their values differently: the filter is off for
// any non-empty value other than "0" ("01" too), the stop of 4110 for any
// set value that does not begin with "0" (the empty one too).
bool EnvNotZero(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr && v[0] != 0 && std::strcmp(v, "0") != 0;
}
bool EnvSetNotStartingWithZero(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr && v[0] != '0';
}

// Reads "NLS_F1_FILTER_OFF" once; when it is on, the slightly modified
// manufacturers read as their originals from then on (all rows at once, so
// that no ask writes the table).
void ReadFilterOff() {
  std::call_once(filterOffOnce, [] {
    const bool off = EnvNotZero("NLS_F1_FILTER_OFF");
    if (off) {
      // Needed although this runs once: rscpAskCPButMergeAlikes and rscpfg2_get_codepage may be
      // reading rows without having passed this switch. A caller must not hold rowsLock itself, as
      // the lock is not recursive.
      std::unique_lock<std::shared_mutex> guard(rowsLock);
      for (rscpCpInfo &r : cpinfos) {
        // After this 1810 has set 3 and manufacturer 2, just like 1800, so an ask between the two
        // answers that no translation is needed.
        if (r.manufacturer == 13) r.manufacturer = 2;
        if (r.manufacturer == 14) r.manufacturer = 5;
      }
    }
    filterOff.store(off ? 1 : 0);
  });
}

// The unknown row a lookup hands out: the calling thread's (so that
// concurrent asks never write a shared row), and readable after the thread
// ended until a later thread takes its slot.
ZorLasting<ZorResultStore<rscpCpInfo>> gUnknownRow;
// The unknown row of a thread without room for its own: it cannot name the
// code page asked for.
constexpr rscpCpInfo kUnknownWithoutRoom = {
    {'?', '?', '?', '?'}, kUnknownSet, kUnknownMaker, 0, nullptr};

// The table's row of a code page, or null.
rscpCpInfo *TableRow(const char cp[4], bool ebcdicToo, unsigned char c[4]) {
  // The caller gets the normalised code page in c even when no row matches; Lookup relies on that
  // to name the unknown row.
  std::memcpy(c, cp, 4);
  // Turns EBCDIC digits into ASCII ones: 0xF1 + 0x40 is 0x131, cut to 0x31. Only the first byte is
  // tested and the other three are shifted along with it. The test against '0' to '9' comes first
  // so that nothing is shifted where the compiler's own digits are already 0xF0 to 0xF9.
  if (ebcdicToo && !(c[0] >= '0' && c[0] <= '9') && c[0] >= 0xF0 && c[0] <= 0xF9)
    for (int i = 0; i < 4; ++i) c[i] = static_cast<unsigned char>(c[i] + 0x40);
  for (rscpCpInfo &r : cpinfos)
    if (std::memcmp(r.cp, c, 4) == 0) return &r;
  return nullptr;
}

// The row of a code page, or the calling thread's unknown row.
const rscpCpInfo *Lookup(const char cp[4], bool ebcdicToo) {
  unsigned char c[4];
  if (const rscpCpInfo *r = TableRow(cp, ebcdicToo, c)) return r;
  // Lookup never returns null, so callers test Known instead. When source and destination are both
  // unknown, both results can be this same row, which is harmless as long as only the character
  // set is read from it.
  rscpCpInfo *unknown = gUnknownRow.value.MineOrNull();
  if (unknown == nullptr) return &kUnknownWithoutRoom;
  std::memcpy(unknown->cp, c, 4);
  unknown->charset = kUnknownSet;
  unknown->manufacturer = kUnknownMaker;
  unknown->allowed = 0;
  unknown->pairs = nullptr;
  return unknown;
}

// The table's row of a code page that the start-up changes, all known.
rscpCpInfo *KnownRow(const char cp[4], bool ebcdicToo) {
  // Gives null on a miss. Start dereferences the result unchecked for its fixed source pages and
  // for 4110, so those rows must stay in cpinfos.
  unsigned char c[4];
  return TableRow(cp, ebcdicToo, c);
}

bool Known(const rscpCpInfo *r) { return r->charset != kUnknownSet; }

// The relation has a direction: (24, 1) is listed and (1, 24) is not, so going from set 1 to set
// 24 is not a subset case.
bool IsSubset(int t, int c) {
  for (const auto &p : kSubsets)
    if (p[0] == t && p[1] == c) return true;
  return false;
}

// The entry code of a table or an explicit pair as an answer.
int EntryAnswer(int code, unsigned char *map, const char *text, int r, const unsigned char **mapOut,
                const char **textOut) {
  // The similarity in r survives only for code 0 and for a map; codes 8, 16 and 32 replace it. The
  // output pointers are written only when there is a map, so for other answers the caller's
  // variables keep their old values.
  switch (code) {
    case 0: return r;
    case 8: return RSCPF1_NOT_SURE;
    case 16: return RSCPF1_MULTIBYTE;
    case 32: return RSCPF1_NO_TRANSLATION;
    default:
      if (mapOut != nullptr) *mapOut = map;
      if (textOut != nullptr) *textOut = text;
      return r + RSCPF1_TABLE;
  }
}

// Null covers both a number out of range and a set without a table of its own, such as 12 to 21
// and 26.
Entry *TableOf(int set) { return set >= 0 && set < kSets ? kTables[set] : nullptr; }

void Start() {
  // A zero in a map stands for "unchanged": if the entry for 0x41 is 0, it becomes 0x41. Byte 0 is
  // left out and keeps what the map says.
  for (int i = 0; i < kMapCount; ++i)
    for (int b = 1; b < 256; ++b)
      if (kMaps[i].map[b] == 0) kMaps[i].map[b] = static_cast<unsigned char>(b);
  // Has to come before the lock below, because it may take rowsLock exclusively itself and a
  // second lock by the same thread would hang.
  ReadFilterOff();
  std::unique_lock<std::shared_mutex> guard(rowsLock);
  KnownRow("0410", false)->pairs = &pair0410;
  KnownRow("1401", false)->pairs = &pair1401;
  KnownRow("1404", false)->pairs = &pair1404;
  for (rscpF1Pair *p : {&pair0410, &pair1401, &pair1404}) {
    rscpCpInfo *target = KnownRow(p->target, true);
    // Resolved once. Stopping the target later does not clear this pointer, but asks check allowed
    // before they look at the pairs.
    p->row = target != nullptr && target->allowed ? target : nullptr;
  }
  if (EnvSetNotStartingWithZero("NLS_F1_STOP_UTF8")) KnownRow("4110", false)->allowed = 0;
}

// The text of a number without a name, in the calling thread's slot.
struct FallbackText {
  // Large enough for the prefixes in use: "rscpf1: character set", a space and the longest 32-bit
  // int take 33 characters and the terminator.
  char text[50];
};
ZorLasting<ZorResultStore<FallbackText>> gFallbackText;

// "<what> %d" of n; what alone without room for the number.
const char *Fallback(const char *what, int n) {
  FallbackText *mine = gFallbackText.value.MineOrNull();
  if (mine == nullptr) return what;
  std::snprintf(mine->text, sizeof mine->text, "%s %d", what, n);
  return mine->text;
}

}  // namespace

// Threads arriving during the start-up wait until it is done. It must not be called with rowsLock
// held, since Start takes that lock.
void rfccp1_init() { std::call_once(initOnce, Start); }

// Decides in a fixed order: unknown or stopped pages, explicit pairs, Unicode, same set or subset,
// and finally, if unify is set, a shared group or mere similarity. The first case that applies
// gives the answer, so moving a step changes results.
int rscpfacc2_ask_codeconv(const char src[4], const char dst[4], const unsigned char **map_out,
                           const char **text_out, int unify) {
  rfccp1_init();
  std::shared_lock<std::shared_mutex> guard(rowsLock);
  const rscpCpInfo *d = Lookup(dst, true);
  const rscpCpInfo *s = Lookup(src, true);
  int rc = 0;
  // Unknown is tested first because an unknown row also has allowed 0 and would otherwise be
  // reported as stopped. Both sides are collected, so one answer can name a problem on each.
  if (!Known(d))
    rc |= RSCPF1_DST_UNKNOWN;
  else if (!d->allowed)
    rc |= RSCPF1_DST_STOPPED;
  if (!Known(s))
    rc |= RSCPF1_SRC_UNKNOWN;
  else if (!s->allowed)
    rc |= RSCPF1_SRC_STOPPED;
  // From here on both rows come from cpinfos, which keeps sets below 28 and manufacturers below 15
  // and so every table index in range.
  if (rc != 0) return rc;

  // For 0410 to 1180 this yields the explicit map. Without the pair, sets 1 and 26 share no group
  // and the answer would be incompatible or merely similar.
  for (const rscpF1Pair *p = s->pairs; p != nullptr; p = p->next)
    if (p->row == d) return EntryAnswer(p->code, p->map, p->text, 0, map_out, text_out);

  const int t = s->charset, v = s->manufacturer, c = d->charset, e = d->manufacturer;
  Entry *table = nullptr;
  int r = 0;
  // Comes before the comparison of manufacturers, so with Unicode on either side even equal
  // manufacturers are answered from the table.
  if (t == kUnicode || c == kUnicode) {
    table = TableOf(kUnicode);
  } else if (t == c || IsSubset(t, c)) {
    if (v == e) return RSCPF1_NO_TRANSLATION;
    // For a subset the destination's table is used: 4110 to 1100 has sets 24 and 0 and reads entry
    // 0 * 15 + 2 = 2 of the table of set 0.
    table = TableOf(t == c ? t : c);
  } else if (unify == 0) {
    return RSCPF1_INCOMPATIBLE;
  } else {
    int shared = -1;
    // Two one-element lists cannot match, as each holds its own set and equal sets were handled
    // above. The search runs from the end of the source's list, so later groups win: sets 17 and
    // 16 have both 6 and 9 in common, and 9 is taken.
    if (kGroups[t].n > 1 || kGroups[c].n > 1)
      for (int i = kGroups[t].n - 1; i >= 0 && shared < 0; --i)
        for (int j = kGroups[c].n - 1; j >= 0; --j)
          if (kGroups[t].g[i] == kGroups[c].g[j]) {
            shared = kGroups[t].g[i];
            break;
          }
    if (shared >= 0) {
      if (v == e) return RSCPF1_UNIFIED;
      table = TableOf(shared);
      r = RSCPF1_UNIFIED;
    } else {
      if (v == e) return RSCPF1_SIMILAR;
      // The side with the lower manufacturer number supplies the table. From 1100 to 1404
      // manufacturers 2 and 5 select set 0; if that table is absent or its entry is 8, the line
      // below switches to set 1.
      table = TableOf(v < e ? t : c);
      r = RSCPF1_SIMILAR;
      if (table == nullptr || table[v * kMakers + e].code == 8) table = TableOf(e < v ? t : c);
    }
  }
  if (table == nullptr) return RSCPF1_NOT_SURE;
  // Rows are the source and columns the destination, so the directions are separate entries: 2 to
  // 5 is entry 35, 5 to 2 is entry 77.
  const Entry &en = table[v * kMakers + e];
  return EntryAnswer(en.code, en.map, en.text, r, map_out, text_out);
}

int rscpfacc_ask_codeconv(const char src[4], const char dst[4], const unsigned char **map_out,
                          const char **text_out) {
  // Always unifies but hides that it did: pages that are only similar and have the same
  // manufacturer come out as 0, the same as needing no translation.
  return rscpfacc2_ask_codeconv(src, dst, map_out, text_out, 1) &
         ~(RSCPF1_SIMILAR | RSCPF1_UNIFIED);
}

int rscpfac_ask_codepage(const char cp[4], const rscpCpInfo **row_out) {
  // Applies only the filter switch, not the full start-up. Before rfccp1_init has run, a row
  // therefore shows no pairs yet.
  ReadFilterOff();
  std::shared_lock<std::shared_mutex> guard(rowsLock);
  const rscpCpInfo *r = Lookup(cp, false);
  if (row_out != nullptr) *row_out = r;
  return !Known(r) ? 1 : r->allowed ? 0 : 2;
}

int rscpAskCPButMergeAlikes(const char cp[4], rscpCpInfo *copy_out) {
  std::shared_lock<std::shared_mutex> guard(rowsLock);
  const rscpCpInfo *r = Lookup(cp, false);
  if (copy_out != nullptr) {
    *copy_out = *r;
    // Changes only the caller's copy: 1824 reads as manufacturer 5 like 1804, while the table
    // keeps 14 unless the filter is switched off.
    if (copy_out->manufacturer == 13) copy_out->manufacturer = 2;
    if (copy_out->manufacturer == 14) copy_out->manufacturer = 5;
  }
  return !Known(r) ? 1 : r->allowed ? 0 : 2;
}

const rscpCpInfo *rscpfg2_get_codepage() {
  std::lock_guard<std::mutex> pos(enumLock);
  std::shared_lock<std::shared_mutex> guard(rowsLock);
  // Stopped rows are passed over for good, because the position moves on before the test. After
  // the last row each further call returns null.
  while (enumPos < kRows) {
    const rscpCpInfo *r = &cpinfos[enumPos++];
    if (r->allowed != 0) return r;
  }
  return nullptr;
}

const rscpCpInfo *rscpfg1_get_codepage() {
  // Runs the start-up first so that a stop of 4110 from the environment is in place before rows
  // are handed out.
  rfccp1_init();
  return rscpfg2_get_codepage();
}

const rscpCpInfo *rscpfsc_stop_codepage(const char cp[4]) {
  rfccp1_init();
  std::unique_lock<std::shared_mutex> guard(rowsLock);
  // Nothing in this code sets allowed back to 1, so a stop lasts for the life of the process. For
  // a page not in the table nothing changes and the caller gets an unknown row.
  if (rscpCpInfo *r = KnownRow(cp, true)) {
    r->allowed = 0;
    return r;
  }
  return Lookup(cp, true);
}

void rscpfsp_stop_codepage_pair(const char src[4], const char dst[4]) {
  rfccp1_init();
  std::unique_lock<std::shared_mutex> guard(rowsLock);
  const rscpCpInfo *d = Lookup(dst, true);
  const rscpCpInfo *s = Lookup(src, true);
  if (!Known(d) || !Known(s) || !d->allowed || !s->allowed) return;
  // What is removed is a table entry, not a pair of pages. Stopping 1100 to 1160 marks entry 35 of
  // set 0, which also stops 1150 to 1160 but leaves the way back, entry 77, as it was. Explicit
  // pairs are not touched.
  const int t = s->charset, v = s->manufacturer, c = d->charset, e = d->manufacturer;
  Entry *table = nullptr;
  if (t == kUnicode || c == kUnicode)
    table = TableOf(kUnicode);
  else if (t == c && v != e)
    table = TableOf(t);
  // Reached with null for different sets without Unicode, for equal manufacturers within one set
  // and for sets without a table; the request then has no effect.
  if (table == nullptr) return;
  Entry &en = table[v * kMakers + e];
  if (en.code != 8) {
    // Asks that read this entry now answer that they are not sure, and the similarity branch tries
    // the other set's table instead. An entry that already was 8 keeps its own text.
    en.code = 8;
    en.map = nullptr;
    en.text = "Removed by rscpfsp_stop_codepage_pair()";
  }
}

const char *rscpf1mft(int n) {
  static const char *const kTexts[] = {"7 Bit ASCII",
                                       "english EBCDIC",
                                       "ISO 8859-x",
                                       "EBCDIC like Yurt on IBM",
                                       "AS/400",
                                       "Microsoft",
                                       "Apple",
                                       "IBM (PC)",
                                       "UCS-2",
                                       "UTF-8",
                                       "UCS-4",
                                       "UTF-16",
                                       "UTF-7",
                                       "slightly modified ISO 8859-x",
                                       "slightly modified Microsoft"};
  return n >= 0 && n < 15 ? kTexts[n] : Fallback("rscpf1: manufacturer", n);
}

const char *rscpf1cst(int n) {
  static const char *const kTexts[] = {"Western Europe & America",
                                       "Eastern Europe",
                                       "Turkish",
                                       "Hebrew",
                                       "Greece",
                                       "Cyrillic",
                                       "Japnese",
                                       "Chinese (GBK)",
                                       "Chinese(Taiwan,Big5)",
                                       "Korean",
                                       "Thailand",
                                       "Unicode",
                                       "zorunif",
                                       "eurojapan",
                                       "asianunif_c",
                                       "asianunif_t",
                                       "asianunif_k",
                                       "asianunif",
                                       "diocletian",
                                       "nagamasa",
                                       "silkroad",
                                       "transsibir",
                                       "Northern Europe",
                                       "Arabic",
                                       nullptr,
                                       "Eastern Europe in L1",
                                       "Western Europe& East",
                                       "Chinese (GB)"};
  // Set 24 has no text and takes the fallback, giving "rscpf1: character set 24", as does the
  // unknown set 28.
  return n >= 0 && n < kSets && kTexts[n] != nullptr ? kTexts[n]
                                                     : Fallback("rscpf1: character set", n);
}

const char *rscpf1et(int n) {
  // Several numbers are sums of simpler ones: 5 is 1 + 4 for two unknown pages, 49 is 32 + 17 and
  // 81 is 64 + 17 for a table combined with similarity. Sums without a text of their own end in
  // the fallback.
  switch (n) {
    case 0: return "no codepage translation needed";
    case 1: return "source codepage unknown";
    case 2: return "source codepage disallowed";
    case 4: return "destination codepage unknown";
    case 5: return "both codepages unknown";
    case 6: return "source codepage disallowed and destination unknown";
    case 8: return "destination codepage disallowed";
    case 9: return "source codepage unknown and destination disallowed";
    case 10: return "both codepages disallowed";
    case 11: return "rscpf1 is not sure";
    case 16: return "codepages are not compatible";
    case 17: return "codepages need table translation";
    case 19: return "codepages need multibyte translation";
    case 32: return "somewhat simmilar; do nothing";
    case 49: return "table translation will be half-hearted";
    case 64: return "simmilar by unification; do nothing";
    case 81: return "table translation and than simmilar by unification";
    default: return Fallback("rscpf1: error code", n);
  }
}
