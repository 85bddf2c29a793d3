// Code-page names (see rscpcpn.h).
#include "krn/rscp/names/rscpcpn.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/repository/rscpf5if.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/cache/rscpmr.h"
#include "zoruc.h"

namespace {

// Maps charset names and Windows code-page numbers to four-character code pages and back, walking
// the repository's alias tables for the names. Name look-ups meet in findNameInTCP00A, which tries
// up to nine cached slots under cacheLock, then walks the table and puts a hit into slot 0. The
// way back, from code page to name, takes the first row with that code page and bypasses the
// cache. Code pages travel as four characters without a terminator, so they are copied and
// compared by count, not as strings.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpcpn.cpp#1 $ ZOR");

// A normalised name: at most 72 characters, zero-filled.
struct Norm {
  // The extra character stays NUL even for a name of 72. The zero fill matters because Same
  // compares the whole array, not just the text.
  ZOR_UC c[RSCP_CPNAME_MAX + 1] = {};
};

ZOR_UC Lower(ZOR_UC c) {
  const unsigned u = static_cast<unsigned>(c);
  // tolower is defined only for unsigned char values and EOF, so characters from 256 up pass
  // unchanged.
  return u < 256 ? static_cast<ZOR_UC>(std::tolower(static_cast<int>(u))) : c;
}

// The length of a counted name, a negative count meaning NUL-terminated.
int NameLen(const ZOR_UC *name, int len) { return len < 0 ? rscpLen(name) : len; }

// Normalises name[0..len): up to the first blank or NUL, lower case, and
// in the loose form without "-" and "_". len is at most 72.
Norm Normalise(const ZOR_UC *name, int len, bool loose) {
  Norm n;
  // k counts stored characters and can lag behind i: in the loose form the ten characters of
  // "ISO-8859-1" are stored as the eight of "iso88591".
  int k = 0;
  for (int i = 0; i < len && name[i] != 0 && name[i] != cU(' '); ++i) {
    if (loose && (name[i] == cU('-') || name[i] == cU('_'))) continue;
    n.c[k++] = Lower(name[i]);
  }
  return n;
}

bool Same(const Norm &a, const Norm &b) { return std::memcmp(a.c, b.c, sizeof a.c) == 0; }

// A table name (7-bit text) as system characters, with its length.
struct RowName {
  ZOR_UC c[RSCP_CPNAME_MAX + 1];
  int len;
};
// False means the name is too long to match; out is untouched and Walk skips the row. The loop
// runs to n inclusive, so the NUL is copied too. Going through unsigned char keeps a byte above
// 127 from being sign-extended.
bool Widen(const char *name, RowName *out) {
  const size_t n = std::strlen(name);
  if (n > static_cast<size_t>(RSCP_CPNAME_MAX)) return false;
  for (size_t i = 0; i <= n; ++i)
    out->c[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(name[i]));
  out->len = static_cast<int>(n);
  return true;
}

void CpFromRow(ZOR_UC cp[4], const char row[4]) {
  for (int i = 0; i < 4; ++i) cp[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(row[i]));
}

bool RowIs(const F5AliasRow &row, const ZOR_UC cp[4]) {
  for (int i = 0; i < 4; ++i)
    if (static_cast<ZOR_UC>(static_cast<unsigned char>(row.cp[i])) != cp[i]) return false;
  return true;
}

// ------------------------------------------------------------ name cache

constexpr int kSlots = 9;
// Slot 0 holds the last hit and is overwritten by the next one; the slots after it keep the
// preloaded names until the next Fill. Names are stored in the loose form, so spellings that
// differ just in case, "-" or "_" find the same slot.
struct Slot {
  Norm name;
  ZOR_UC cp[4] = {};
};
// Guards the slots, their count and ccccversion. It is not recursive, so Fill, Walk and Remember
// must not lock it themselves.
std::mutex cacheLock;
// Constant-initialised: a look-up from another file's static initialiser
// fills it before this file's initialisers would have cleared it again.
constinit Slot tcp00acache[kSlots];
// Slots in use. 0 means not filled yet, since Fill leaves at least slot 0 in use.
int tcp00acachesize = 0;
// The conversion cache's version at the last Fill, against which findNameInTCP00A checks the
// current one.
uint32_t ccccversion = 0;

// The conversion cache's version number, 0 without a cache.
uint32_t CccVersion() {
  // The reader lives until the return value has been computed, so the version is read while it is
  // held.
  rscpCCCReader reader;
  return reader.get() != nullptr ? rscpReorgVersion(reader.get()) : 0;
}

void Remember(const Norm &name, const ZOR_UC cp[4]) {
  tcp00acache[0].name = name;
  std::memcpy(tcp00acache[0].cp, cp, sizeof tcp00acache[0].cp);
}

// The table walk; slot 0 is written by the caller (which holds the lock
// or takes it).
bool Walk(const ZOR_UC *name, int len, const F5AliasRow *table, ZOR_UC cp[4]) {
  // The first loose match is kept while the walk goes on, because a later row may still match
  // exactly. With rows "utf-8" and then "utf8", a search for "utf8" notes the first but returns
  // the second.
  const F5AliasRow *loose = nullptr;
  for (const F5AliasRow *row = table; row->name != nullptr; ++row) {
    RowName rn;
    if (!Widen(row->name, &rn)) continue;
    if (compareTwoUNames(name, len, rn.c, rn.len, 0) == 1) {
      CpFromRow(cp, row->cp);
      return true;
    }
    if (loose == nullptr && compareTwoUNames(name, len, rn.c, rn.len, 1) == 1) loose = row;
  }
  // cp is still untouched here; the caller decides what it gets on a miss.
  if (loose == nullptr) return false;
  CpFromRow(cp, loose->cp);
  return true;
}

// Refills the cache (lock held): the eight names most asked for.
void Fill() {
  rscpf1t__flush_one_table(cU("TCP00A"), 0, 0, 0, RSCP_EXPECT_ALL);
  static const ZOR_UC *const kPreload[] = {cU("utf16le"),     cU("utf16be"),  cU("utf8"),
                                           cU("iso88591"),    cU("iso88592"), cU("windows1252"),
                                           cU("windows1250"), cU("shiftjis")};
  // Gives slot 0 defined content in case none of the preloaded names is in the table.
  Remember(Norm{}, cU("0000"));
  int used = 1;
  for (const ZOR_UC *name : kPreload) {
    const int len = rscpLen(name);
    Slot &slot = tcp00acache[used];
    slot.name = Normalise(name, len, true);
    // used moves on only after a hit, so a missing name leaves no gap: the next name reuses its
    // slot. Slot 0 and eight names fill the nine slots exactly, so a longer preload list needs a
    // larger kSlots. Each hit also goes to slot 0, which ends up with the last name found.
    if (Walk(name, len, F5_TCP00A_HTTP, slot.cp)) {
      Remember(slot.name, slot.cp);
      ++used;
    }
  }
  tcp00acachesize = used;
  ccccversion = CccVersion();
}

// The common failure exit: cp gets a defined value here too, and the return code differs from the
// one put into the error record.
int NotFound(ZOR_UC cp[4], const ZOR_UC *name, int len) {
  std::memcpy(cp, cU("0000"), 4 * sizeof(ZOR_UC));
  // The name is counted and may lack a terminator: only its characters go
  // into the record.
  rscpe__error(RSCPEODATA, cU('C'), RSCP_EXPECT_ALL, kWhat, 5, __LINE__,
               cU("Name of code page not in static mem."), cU("CP3"), name,
               len < RSCPE_PARAM_LEN ? len : RSCPE_PARAM_LEN, cU("&F5-mem&"), -1);
  return RSCPENOOBJ;
}

}  // namespace

int compareTwoUNames(const ZOR_UC *a, int alen, const ZOR_UC *b, int blen, int mode) {
  alen = NameLen(a, alen);
  blen = NameLen(b, blen);
  // Must come before Normalise, which writes into its fixed array without checking. It also
  // precedes the mode test, so an overlong name is unequal in any mode.
  if (alen > RSCP_CPNAME_MAX || blen > RSCP_CPNAME_MAX) return 0;
  if (mode != 0 && mode != 1) return 1;
  // Mode 1 finds "UTF-8" and "utf8" equal; mode 0 does not, as the hyphen stays.
  return Same(Normalise(a, alen, mode == 1), Normalise(b, blen, mode == 1)) ? 1 : 0;
}

int findNameInTCP00A(ZOR_UC cp[4], const ZOR_UC *name, int len, int, const F5AliasRow *table,
                     int table_only) {
  rscpgtm__get_thread_mem();
  // A null name is treated as an empty one, so it can still be normalised and put into the error
  // record.
  if (name == nullptr) {
    name = cU("");
    len = 0;
  }
  len = NameLen(name, len);
  // An overlong name is normalised with length 0 just to stay inside the array. That empty result
  // goes unused: the cache is skipped, and compareTwoUNames rejects the length in Walk.
  const Norm loose = Normalise(name, len > RSCP_CPNAME_MAX ? 0 : len, true);
  if (table_only == 0 && len <= RSCP_CPNAME_MAX) {
    std::lock_guard<std::mutex> guard(cacheLock);
    if (tcp00acachesize == 0) {
      Fill();
    } else {
      const uint32_t v = CccVersion();
      // Version 0 means there is no conversion cache, which is no reason to refill. A fill made
      // without one stored 0, so the first real version triggers a refill.
      if (v != 0 && v != ccccversion) Fill();
    }
    for (int i = 0; i < tcp00acachesize; ++i) {
      if (Same(tcp00acache[i].name, loose)) {
        std::memcpy(cp, tcp00acache[i].cp, 4 * sizeof(ZOR_UC));
        Remember(loose, cp);
        return 0;
      }
    }
  }
  // The walk runs without the lock, as the guard above ended with its block; it touches none of
  // the shared slots.
  if (table == nullptr || !Walk(name, len, table, cp)) return NotFound(cp, name, len);
  // Two threads may walk for names at the same time; each then writes slot 0 and the later one
  // stays.
  std::lock_guard<std::mutex> guard(cacheLock);
  Remember(loose, cp);
  return 0;
}

int rscpCPFromMS(ZOR_UC cp[4], int number) {
  static const struct {
    int number;
    const ZOR_UC *cp;
  } kMs[] = {{874, cU("8604")},  {932, cU("8000")},  {936, cU("8400")},  {949, cU("8500")},
             {950, cU("8300")},  {1250, cU("1404")}, {1251, cU("1504")}, {1252, cU("1160")},
             {1253, cU("1704")}, {1254, cU("1614")}, {1255, cU("1804")}, {1256, cU("8704")},
             {1257, cU("1904")}, {65001, cU("4110")}};
  for (const auto &m : kMs) {
    if (m.number == number) {
      std::memcpy(cp, m.cp, 4 * sizeof(ZOR_UC));
      return 0;
    }
  }
  std::memcpy(cp, cU("0000"), 4 * sizeof(ZOR_UC));
  // Enough for the longest 32-bit number: "-2147483648" takes 11 characters and a NUL.
  ZOR_UC text[16];
  snprintf_sUc(text, 16, cU("%d"), number);
  return rscpe__error(RSCPEODATA, cU('C'), RSCP_EXPECT_ALL, kWhat, 7, __LINE__,
                      cU("Windows code page number not in TCP00A or static mem."), cU("CP3"), text,
                      -1, cU("&rscpcpn&"), -1);
}

int rscpCPFromHttp(ZOR_UC cp[4], const ZOR_UC *name, int len) {
  return findNameInTCP00A(cp, name, len, RSCP_CPNAME_MAX, F5_TCP00A_HTTP, 0);
}

int rscpGetCPFromBrowser(ZOR_UC cp[4], const ZOR_UC *name, int len) {
  static const ZOR_UC kUtf8[] = cU("utf-8");  // six characters with its NUL
  bool utf8 = false;
  if (name != nullptr && len == -1) {
    // The length is checked first, so the comparison does not read past a shorter name. It is
    // case-sensitive: "UTF-8" takes the look-up below.
    utf8 = rscpLen(name) == 5 && std::memcmp(name, kUtf8, 5 * sizeof(ZOR_UC)) == 0;
  } else if (name != nullptr && len > 4 && len <= 6) {
    // Compares at most six characters, the size of kUtf8. With len 6 the sixth must be the NUL, so
    // "utf-8;" does not match.
    utf8 = std::memcmp(name, kUtf8, static_cast<size_t>(len) * sizeof(ZOR_UC)) == 0;
  }
  if (utf8) {
    std::memcpy(cp, cU("4110"), 4 * sizeof(ZOR_UC));
    return 0;
  }
  return rscpCPFromHttp(cp, name, len < 0 ? -1 : len);
}

namespace {

// Row order decides: when several names share a code page, the first row gives the name. No match
// gives an empty text rather than null, so callers can measure and copy it directly.
const char *FirstName(const F5AliasRow *table, const ZOR_UC cp[4]) {
  for (const F5AliasRow *row = table; row->name != nullptr; ++row)
    if (RowIs(*row, cp)) return row->name;
  return "";
}

int NameOf(ZOR_UC *out, const ZOR_UC cp[4], const F5AliasRow *table) {
  const char *name = FirstName(table, cp);
  int i = 0;
  // Stops after 21 characters to leave room for the NUL; a longer name would be cut without an
  // error.
  for (; name[i] != 0 && i < RSCP_CPNAME_OUT - 1; ++i)
    out[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(name[i]));
  out[i] = 0;
  return 0;
}

}  // namespace

int rscpMimeNameOfCP(ZOR_UC *name_out, const ZOR_UC cp[4]) {
  return NameOf(name_out, cp, F5_TCP00A_HTTP);
}
int rscpHttpNameOfCP(ZOR_UC *name_out, const ZOR_UC cp[4]) {
  return NameOf(name_out, cp, F5_TCP00A_HTTP);
}
int rscpJavaNameOfCP(ZOR_UC *name_out, const ZOR_UC cp[4]) {
  return NameOf(name_out, cp, F5_TCP00A_JAVA);
}

int rscpGetCPForBrowser(ZOR_UC cp_out[4], ZOR_UC *name_out, int size, const ZOR_UC cp[4]) {
  int rc = 0;
  // Two-byte Unicode pages (kinds 5 and 6) are always sent as UTF-8.
  const int kind = rscpKindiOfCP(cp);
  if (kind != 5 && kind != 6) {
    const char *name = FirstName(F5_TCP00A_HTTP, cp);
    const int len = static_cast<int>(std::strlen(name));
    // Too little room does not end the function. For a 12-character name and size 10, 13 > 10 sets
    // rc, then "utf-8" is written below and rc is returned with usable outputs.
    if (len + 1 > size) {
      ZOR_UC param[40];
      snprintf_sUc(param, 40, cU("%d&<&%d&"), len, size);
      rc = rscpe__error(RSCPETOOLONG, cU('C'), RSCP_EXPECT_ALL, kWhat, 8, __LINE__,
                        cU("param too short for HTTP name"), cU("F12"), param, -1, nullptr, 0);
    } else if (std::strncmp(name, "x-", 2) != 0) {
      for (int i = 0; i <= len; ++i)
        name_out[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(name[i]));
      std::memcpy(cp_out, cp, 4 * sizeof(ZOR_UC));
      return 0;
    }
  }
  // Six characters are needed, five and the NUL. rc is 0 here unless the table's name was too
  // long.
  if (size > 5) {
    std::memcpy(name_out, cU("utf-8"), 6 * sizeof(ZOR_UC));
    std::memcpy(cp_out, cU("4110"), 4 * sizeof(ZOR_UC));
    return rc;
  }
  ZOR_UC param[40];
  snprintf_sUc(param, 40, cU("5&<&%d&"), size);
  return rscpe__error(RSCPETOOLONG, cU('C'), RSCP_EXPECT_ALL, kWhat, 9, __LINE__,
                      cU("param too short for \"utf-8\""), cU("F12"), param, -1, nullptr, 0);
}

void rscpcpnResetCacheForTests() {
  std::lock_guard<std::mutex> guard(cacheLock);
  // The count of 0 is what makes findNameInTCP00A refill; the old slot contents can stay.
  tcp00acachesize = 0;
  ccccversion = 0;
}
