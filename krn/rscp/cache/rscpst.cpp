// The start tables of the conversion cache (see rscpst.h).
#include "krn/rscp/cache/rscpst.h"

#include "krn/rscp/names/rscpctr.h"
#include <algorithm>
#include <cstring>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/names/rscpctr.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/repository/rscpf5.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscplrow.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/nocache/zorlcp.h"

// Fills the conversion cache block under construction, which each function fetches through
// rscpmwGet, with start contents that need no database: compiled-in rows for TCP00 and TCP01, and
// profile parameters, a local file, an environment variable or a guess for the smaller tables. A
// read function gets the rows and hands them one by one to a store function, which parses the
// fixed columns and writes into the block. The smaller tables bracket this with a start call that
// resets counters or fields and a finish call, and that order must be kept. Most findings are only
// recorded and the build goes on.
int h_TCP0D_records = 0;
long hTCP00A_countAll = 0, hTCP00A_countS = 0;

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpst.cpp#1 $ ZOR");
// Number of entries that db_codepages takes. Further TCPDB entries are still counted, so that the
// finish can report the excess.
constexpr int kMaxDbCodePages = 50;

// Passes length -1 for a given parameter and 0 for a null one. The line is an argument because
// __LINE__ inside this helper would be the same for every caller.
int Record(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
           const ZOR_UC *p2 = nullptr, int errmask = RSCP_EXPECT_ALL) {
  return rscpe__error(rc, cU('C'), errmask, kWhat, 0, line, text, key, p1, p1 != nullptr ? -1 : 0,
                      p2, p2 != nullptr ? -1 : 0);
}

// Counts one read of a table in the block being built. The process's
// counters are not the readers' (nothing in the library calls the counter
// that keeps them): the read statistic's process columns stay empty.
void CountRead(int table) {
  if (rscpCCC_t *ccc = rscpmwGet()) ++ccc->table_reads[table];
}

// Skips characters that are not digits instead of failing: "19" gives 19, "7 " gives 7 and two
// blanks give 0, so an empty column reads as 0.
int Digits2(const char *p) {
  int v = 0;
  for (int i = 0; i < 2; ++i)
    if (p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i] - '0');
  return v;
}

bool Same(const char *p, const char *text, int n) { return memcmp(p, text, n) == 0; }

// Only upper-case digits count. Everything else, a blank included, is 0, so HexPair turns "4 "
// into 64.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// rscph2i__hex_to_int of one pair.
int HexPair(const char *p) { return HexDigit(p[0]) * 16 + HexDigit(p[1]); }

// Sets all four bytes each time, so a later call for the same row fully replaces the blank of an
// earlier one. rscps00__store_TCP00 relies on this when the major number overrides the first
// choice.
void SetBlank(rscpLookupRow_t *row, int len, uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0,
              uint8_t b3 = 0) {
  row->space_len = len;
  row->balg[0] = b0;
  row->balg[1] = b1;
  row->balg[2] = b2;
  row->balg[3] = b3;
}

// Logs that a major number was replaced. The block is cut into fixed fields of 53, 8 and 3
// characters, together 64 plus the terminator. cpu has no terminator, hence the explicit width and
// precision of 4 in the format.
void SlogMajor(const char *cp, int major) {
  ZOR_UC text[64];
  ZOR_UC cpu[4] = {static_cast<ZOR_UC>(cp[0]), static_cast<ZOR_UC>(cp[1]),
                   static_cast<ZOR_UC>(cp[2]), static_cast<ZOR_UC>(cp[3])};
  snprintf_sUc(text, 64, cU("code page %*.*s&set major to %d&"), 4, 4, cpu, major);
  ZOR_UC block[65];
  rscpFill(block, 53, text, rscpLen(text));
  rscpFill(block + 53, 8, cU("rscpst"), 6);
  rscpFill(block + 61, 3, cU("081"), 3);
  block[64] = 0;
  rscpHook_rslgwri2('i', cU("E16"), block);
}

// Field of a TCP0I row as a value: pointer and length without trailing
// blanks.
int Trimmed(const ZOR_UC *field, int width) { return rscpTrim(field, width); }

// Compares the whole name: the length without trailing blanks must match first, so a longer name
// that merely begins with the wanted one is no match.
bool NameIs(const ZOR_UC *name, const ZOR_UC *want) {
  const int n = rscpLen(want);
  if (Trimmed(name, 20) != n) return false;
  for (int i = 0; i < n; ++i)
    if (name[i] != want[i]) return false;
  return true;
}

// Only reports; whether the value is stored is up to the caller. value is a piece of the row
// without terminator, so it is printed by its length.
void NotValid(const ZOR_UC *name, const ZOR_UC *value, int len, bool utf8gui) {
  ZOR_UC text[64], param[64];
  snprintf_sUc(text, 64, cU("TCP0I(%s) not valid"), name);
  snprintf_sUc(param, 41,
               utf8gui ? cU("TCP0I&%s&'%*.*s'&not&y,u,n,e,a&&") : cU("TCP0I&%s&'%*.*s'&not&d,e&&"),
               name, len, len, value);
  Record(RSCPEINTERN, __LINE__, text, cU("CP9"), param);
}

// 'D'/'d' 0, 'E'/'e' 1, -1 otherwise.
int DisableEnable(const ZOR_UC *value, int len) {
  // Only the first letter decides, so "d" and "disabled" both give 0. An empty value gives -1 and
  // is thus reported like a wrong one.
  if (len == 0) return -1;
  if (value[0] == cU('D') || value[0] == cU('d')) return 0;
  if (value[0] == cU('E') || value[0] == cU('e')) return 1;
  return -1;
}

// Places the list in the gap between end_t2 and first_t7, growing downwards from first_t7. An
// empty value leaves the block as it is.
void StoreSystemLanguages(rscpCCC_t *ccc, const ZOR_UC *value, int len) {
  if (len == 0) return;
  const uint32_t bytes = static_cast<uint32_t>(len) * sizeof(ZOR_UC);
  // Rounds down to a multiple of 4. With first_t7 = 1000 and 10 bytes of text, 990 becomes 988.
  // The 64-bit signed type lets the position go below zero, so that the next check catches it
  // instead of seeing a wrapped, huge offset.
  int64_t pos = (static_cast<int64_t>(ccc->first_t7) - bytes) & ~static_cast<int64_t>(3);
  if (pos < static_cast<int64_t>(ccc->end_t2)) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("cache07&%ld&?&"),
                 static_cast<long>(ccc->end_t7) - static_cast<long>(ccc->end_t2));
    Record(RSCPETOOLONG, __LINE__, cU("ZORPARAM(rsts/ccc/cache07) small"), cU("F1A"), param);
    return;
  }
  // Lowering first_t7 reserves the bytes, so whatever is placed below it next cannot overlap the
  // list. The position is kept as an offset from the block's start, not as a pointer.
  ccc->first_t7 = static_cast<uint32_t>(pos);
  memcpy(reinterpret_cast<uint8_t *>(ccc) + pos, value, bytes);
  ccc->sys_langs_state = 2;
  ccc->sys_langs_offset = static_cast<int32_t>(pos);
  ccc->sys_langs_len = static_cast<uint16_t>(len);
}

}  // namespace

// ------------------------------------------------------------------ TCP00

int rscpr00__read_TCP00(int errmask) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return RSCPECALL;
  // Remembered so that the check at the end tells whether this call added rows, whatever the block
  // held before.
  const uint16_t before = ccc->noof_char_codes;
  // A row that begins with a blank ends the compiled-in table.
  for (const char *row = F5_TCP00contents; row[0] != ' '; row += F5_TCP00_ROW) {
    // Must precede each store, because rscps00__store_TCP00 appends without checking for room. On
    // failure the rows stored so far remain in the block.
    int rc = rscpcst1__check_space_for_a_T1();
    if (rc != 0) return rc;
    CountRead(tid_TCP00);
    char wide[F5_TCP00_WIDE_ROW];
    rscpf5d00__decompress_tcp00(wide, row);
    // Adjusted here and not in the store function, which copies column 85 unchanged into
    // row->source. Rows that come from another caller therefore keep their own value.
    if (wide[85] == ' ' || wide[85] == '3' || wide[85] == '4') wide[85] = '2';
    // 24 fields satisfy every test on the field count in the store function, so all columns of the
    // wide row are used.
    rscps00__store_TCP00(wide, 24, 50);
  }
  if (ccc->noof_char_codes != before) return 0;
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("%04ld/%02ld/%02ld&"), 2014L, 9L, 30L);
  return Record(RSCPEINTERN, __LINE__, cU("F5 TCP00: cannot find any char code"), cU("CPB"), param,
                nullptr, errmask);
}

// Appends one row behind the block header, at index noof_char_codes. The caller must have checked
// the space. fields tells how many columns are filled, and later ones get defaults; column 85 is
// read regardless, so the buffer has to reach that far.
void rscps00__store_TCP00(const char *in, int fields, int load_flag) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  rscpLookupRow_t *row =
      reinterpret_cast<rscpLookupRow_t *>(reinterpret_cast<uint8_t *>(ccc) + RSCP_CCC_HEADER_SIZE +
                                          sizeof(rscpLookupRow_t) * ccc->noof_char_codes);
  memset(row, 0, sizeof *row);
  ++ccc->noof_char_codes;
  for (int i = 0; i < 4; ++i) row->codepage[i] = static_cast<unsigned char>(in[i]);
  // Columns 7 and 8 select the single-byte kinds and their one-byte blank, 0x40 for "01" and 0x20
  // for the other two.
  if (Same(in + 7, "05", 2)) {
    row->bit = 7, row->enc = 4, SetBlank(row, 1, 0x20);
  } else if (Same(in + 7, "04", 2)) {
    row->bit = 8, row->enc = 4, SetBlank(row, 1, 0x20);
  } else if (Same(in + 7, "01", 2)) {
    row->bit = 8, row->enc = 1, SetBlank(row, 1, 0x40);
  } else {
    row->enc = 0;
    // For the remaining kinds the width comes from columns 9 and 10. No blank is set here, so
    // space_len stays 0 from the memset unless the major number supplies one below.
    if (Same(in + 9, "02", 2) || Same(in + 9, "06", 2))
      row->bit = 16;
    else if (Same(in + 9, "05", 2))
      row->bit = 32;
    else
      row->bit = 8;
  }
  row->ambiguous =
      Same(in, "4000", 4) || Same(in, "6100", 4) || Same(in, "6200", 4) || Same(in, "6500", 4);
  int major = 0;
  if (fields > 10) {
    major = Digits2(in + 81);
    // Replaces two major numbers and logs it: 4000 without a major gets 19, and the 620x pages
    // with 34 get 39. This has to happen before the switch, where 19 selects the blank 00 20.
    if (major == 0 && Same(in, "4000", 4)) {
      major = 19;
      SlogMajor(in, major);
    } else if (major == 34 && Same(in, "620", 3)) {
      major = 39;
      SlogMajor(in, major);
    }
    // The blank of a multi-byte code page depends on width and byte order: 00 20 or 20 00 for two
    // bytes, the same padded to four for 11 and 15. A major without a case, such as 39, keeps the
    // blank chosen from columns 7 and 8.
    switch (major) {
      case 10:
      case 13:
      case 19: SetBlank(row, 2, 0x00, 0x20); break;
      case 11: SetBlank(row, 4, 0x00, 0x00, 0x00, 0x20); break;
      case 12: SetBlank(row, 1, 0x20); break;
      case 14:
      case 16: SetBlank(row, 2, 0x20, 0x00); break;
      case 15: SetBlank(row, 4, 0x20, 0x00, 0x00, 0x00); break;
      default: break;
    }
  }
  row->major = static_cast<uint16_t>(major);
  row->minor = static_cast<int16_t>(fields > 11 ? Digits2(in + 83) : 0);
  // A row with 23 or more fields carries the value as a digit, anything else there counting as 0.
  // For a shorter row it is derived as 1 or 0 from the kind and the code page number.
  if (fields >= 23)
    row->piled = static_cast<uint8_t>(in[107] >= '0' && in[107] <= '9' ? in[107] - '0' : 0);
  else
    row->piled =
        Same(in + 7, "06", 2) || Same(in, "86", 2) || Same(in, "086", 3) || Same(in, "4110", 4);
  row->source = static_cast<unsigned char>(in[85]);
  row->load_flag = static_cast<ZOR_UC>(load_flag);
  if (fields > 17 && in[102] == 'X') row->iso2022 |= RSCP_ROW_FIRST_FLAG;
  if (Same(in, "1160", 4) || Same(in, "8341", 4)) row->iso2022 |= RSCP_ROW_1160_8341;
  if (Same(in, "1101", 4)) row->iso2022 |= RSCP_ROW_7BIT_ASCII;
  for (int i = 0; i < 5; ++i)
    row->build_segment[i] = fields >= 24 ? static_cast<unsigned char>(in[108 + i]) : cU(' ');
}

// Reads no rows; it resets the two counters and reports success.
int rscpr00A__read_TCP00A() {
  hTCP00A_countAll = hTCP00A_countS = 0;
  return 0;
}

// ------------------------------------------------------------------ TCP01

int rscpr01__read_TCP01() {
  // The first row is made up: five digits with the highest number, then a text containing
  // "_last_". The store function uses that text to raise max_zor_code without making a map entry.
  char row[F5_TCP01_WIDE_ROW];
  memset(row, ' ', sizeof row);
  char number[8];
  snprintf(number, sizeof number, "%0*lu", 5, static_cast<unsigned long>(F5_TCP01_zorcode_max));
  memcpy(row, number, 5);
  memcpy(row + 5, "from TCP01_last_zorcode_max", 27);
  rscps01__store_TCP01(row);
  const unsigned char *cursor = F5_TCP01contents;
  while (rscpf5d01__decompress_tcp01(row, &cursor) != 0) {
    CountRead(tid_TCP01);
    rscps01__store_TCP01(row);
  }
  return 0;
}

// Takes the number from columns 0 to 4 and up to three bytes, as hex pairs, from columns 35 to 40.
// They go to tcp01_map_offset + 3 * number: number 00123 with "002A9F" puts 00, 2A, 9F at map
// offset 369.
void rscps01__store_TCP01(const char *row) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  uint32_t n = 0;
  for (int i = 0; i < 5; ++i)
    if (row[i] >= '0' && row[i] <= '9') n = n * 10 + static_cast<uint32_t>(row[i] - '0');
  // Room is checked only when the map grows, since lower numbers lie inside the part already
  // checked.
  if (n > ccc->TCP01mapMax) {
    // std::search, not memmem: Windows' run time has none.
    const char *rest = row + 5, *restEnd = row + F5_TCP01_WIDE_ROW;
    const char kLast[] = "_last_";
    // Such a row names a limit, not a character. It returns before the map grows, which would
    // otherwise claim three bytes for each number up to it. The end kLast + 6 leaves the
    // terminator out of the search.
    if (n > 5000 && std::search(rest, restEnd, kLast, kLast + 6) != restEnd) {
      if (n > ccc->max_zor_code) ccc->max_zor_code = n;
      return;
    }
    // The map must stay below the T2 area; a number beyond it is dropped.
    if (static_cast<uint64_t>(ccc->tcp01_map_offset) + 3ull * n + 3 > ccc->end_t2) {
      // Entry n ends at 3n + 3, so number 1000 needs 3003 bytes of map. Dropping the row leaves
      // TCP01mapMax and max_zor_code unchanged.
      ZOR_UC param[64];
      snprintf_sUc(param, 64, cU("cachesize&%ld&?&"), static_cast<long>(ccc->length));
      Record(RSCPEINTERN, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too small"), cU("F24"), param);
      return;
    }
    ccc->TCP01mapMax = static_cast<uint16_t>(n);
  }
  // Column 40 is the last hex digit; when it is blank the row has no complete value and the entry
  // stays untouched, though the number still counts for max_zor_code.
  if (row[40] != ' ') {
    uint8_t *entry = reinterpret_cast<uint8_t *>(ccc) + ccc->tcp01_map_offset + 3 * n;
    entry[0] = static_cast<uint8_t>(HexPair(row + 35));
    entry[1] = static_cast<uint8_t>(HexPair(row + 37));
    entry[2] = static_cast<uint8_t>(HexPair(row + 39));
  }
  if (n > ccc->max_zor_code) ccc->max_zor_code = n;
}

// ------------------------------------------------------------------ TCP0D

namespace {
bool h_TCP0D_with_language = false;
}

// Builds a single row with a blank country and, as language, the first character of the profile
// parameter, or a blank when that is unset. The finish may still replace the country.
int rscpr0D__read_TCP0D() {
  rscpv0D__start_store_TCP0D();
  ZOR_UC row[4] = {cU(' '), cU(' '), cU(' '), cU(' ')};
  const ZOR_UC *lang = rscpHook_zorgparam(cU("zcsa/system_language"));
  if (lang != nullptr && lang[0] != 0) row[3] = lang[0];
  CountRead(tid_TCP0D);
  rscps0D__store_TCP0D(row, true);
  rscpz0D__fini_store_TCP0D();
  return 0;
}

// The counter belongs to the process, not to the block. Without this reset a second build would
// count on from the first and report multiple default countries.
void rscpv0D__start_store_TCP0D() { h_TCP0D_records = 0; }

// Each row overwrites the one before, so the last wins. row[3] is read only when with_language is
// true.
void rscps0D__store_TCP0D(const ZOR_UC *row, bool with_language) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  ++h_TCP0D_records;
  h_TCP0D_with_language = with_language;
  memcpy(ccc->def_country, row, 3 * sizeof(ZOR_UC));
  ccc->def_language[0] = with_language ? row[3] : cU(' ');
}

void rscpz0D__fini_store_TCP0D() {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  if (h_TCP0D_records > 1) {
    ZOR_UC count[32];
    snprintf_sUc(count, 32, cU("%ld&"), static_cast<long>(h_TCP0D_records));
    Record(RSCPEINTERN, __LINE__, cU("TCP0D: multiple default countries"), cU("CP2"), cU("TCP0D&"),
           count);
  }
  const ZOR_UC *over = rscpHook_zorgparam(cU("rscp/override/TCP0D"));
  if (over != nullptr && over[0] != 0) {
    rscpFill(ccc->def_country, 3, over, rscpLen(over));
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%s <<< rscp/override/TCP0D"), over);
    Record(RSCPEINTERN, __LINE__, param, cU("CP6"), param);
  }
  // Comes after the override, so a "3CN" given there is corrected too.
  if (memcmp(ccc->def_country, cU("3CN"), 3 * sizeof(ZOR_UC)) == 0) {
    Record(RSCPEINTERN, __LINE__, cU("TCP0D holds '3CN' which should be 'CN '"), cU("CP6"),
           cU("TCP0D&3CN&"));
    memcpy(ccc->def_country, cU("CN "), 3 * sizeof(ZOR_UC));
  }
}

// ------------------------------------------------------------------ TCPDB

int rscprDB__read_TCPDB() {
  // The parameter takes precedence: when it is set, TCPDB.DAT is not opened. A file that cannot be
  // opened is no error; the table then stays empty for the finish to handle.
  rscpvDB__start_store_TCPDB();
  const ZOR_UC *over = rscpHook_zorgparam(cU("rscp/operride/TCPDB"));
  if (over != nullptr && over[0] != 0) {
    // The value is a run of 4-character code pages without separators. "11004110" gives two
    // entries, and a remainder shorter than 4 is ignored.
    for (int n = rscpLen(over); n >= 4; n -= 4, over += 4) {
      CountRead(tid_TCPDB);
      rscpsDB__store_TCPDB(over);
    }
  } else if (FILE *file = fopenUc(cU("TCPDB.DAT"), cU("rb"))) {
    // Where system characters are UTF-16 the file is read as UTF-16 text
    // (opened under its UTF-16 name), with the same line rules.
    rscprDBf__read_TCPDB_file(file, cU("TCPDB.DAT"));
    fclose(file);
  } else if (h_rscp_some_stderr.load(std::memory_order_relaxed) != 0) {
    perror("TCPDB.DAT");
  }
  // With 0 the finish fills in a guessed code page for an empty table without reporting it.
  return rscpzDB__fini_store_TCPDB(0);
}

namespace {

// Reads at most 7 characters of a line into line[8]: true when they end
// the line (a line feed, which a NUL read before it may hide from the
// text, or the file's end).
bool ReadPiece(ZOR_UC (&line)[8], FILE *file, bool *got) {
  // The filler removes any line feed left from the previous piece, so one found afterwards was
  // read by this call, even if it stands behind a NUL.
  std::fill(std::begin(line), std::end(line), static_cast<ZOR_UC>(1));
  *got = fgetsUc(line, 8, file) != nullptr;
  return std::find(std::begin(line), std::end(line), cU('\n')) != std::end(line) || feof(file);
}

}  // namespace

void rscprDBf__read_TCPDB_file(FILE *file, const ZOR_UC *name) {
  // Holds the longest valid line, "TCPDB" with carriage return and line feed, which is 7
  // characters plus the terminator.
  ZOR_UC line[8];
  bool got = false;
  for (int lineno = 1;; ++lineno) {
    bool ended = ReadPiece(line, file, &got);
    if (!got) break;
    // A longer line is one line, wrong as a whole: its rest is no line of
    // its own (a last piece of 4 characters would pass as a code page).
    if (!ended) {
      ZOR_UC rest[8];
      bool more = true;
      while (!ReadPiece(rest, file, &more) && more) {
      }
    }
    // Line feed and then carriage return are cut off, so "1100" has length 4 with either kind of
    // line end.
    size_t n = strlenUc(line);
    size_t text = n;
    if (text > 0 && line[text - 1] == cU('\n')) --text;
    if (text > 0 && line[text - 1] == cU('\r')) --text;
    // A line is a code page of exactly 4 characters, ended by the line end
    // or the file's end; "TCPDB" may head the file. A NUL read from the
    // file ends the line's text early and so makes it short.
    if (lineno == 1 && ended && text == 5 && memcmp(line, cU("TCPDB"), 5 * sizeof(ZOR_UC)) == 0)
      continue;
    if (!ended || text != 4) {
      // Ends the text before the line end for the message; text is at most 7, so the index stays
      // inside the array. A wrong line is neither counted nor stored, and reading goes on.
      line[text] = 0;
      rscpStderrF(cU("%s line %d: format error: \"%.20s\".\n"), name, lineno, line);
      continue;
    }
    CountRead(tid_TCPDB);
    rscpsDB__store_TCPDB(line);
  }
}

// Where the database works in UTF-16 alone (rscpPDbUtf16Only), TCPDB starts
// with "4103" as its first entry, an entry equal to it is only counted, any
// other is appended, and the finish reports every entry that is neither
// "4102" nor "4103": the table should be empty there.
void rscpvDB__start_store_TCPDB() {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  // TCPDB_count counts the entries delivered, db_cp_count those kept in db_codepages. The two may
  // differ, as with the preset entry below.
  ccc->TCPDB_count = ccc->db_cp_count = 0;
  if (rscpPDbUtf16Only()) {
    memcpy(ccc->db_codepages[0], cU("4103"), 4 * sizeof(ZOR_UC));
    ccc->db_cp_count = 1;
  }
}

void rscpsDB__store_TCPDB(const ZOR_UC cp[4]) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  // Stops at the limit instead of running over: a count that came round to 0 would look like an
  // empty table to the finish.
  if (ccc->TCPDB_count < 0xFFFF) ++ccc->TCPDB_count;
  const bool utf16Only = rscpPDbUtf16Only();
  // Compares with the preset first entry only; other repeated code pages are kept each time they
  // come.
  const bool known = utf16Only && ccc->db_cp_count > 0 &&
                     memcmp(cp, ccc->db_codepages[0], 4 * sizeof(ZOR_UC)) == 0;
  if (!known && ccc->db_cp_count < kMaxDbCodePages) {
    memcpy(ccc->db_codepages[ccc->db_cp_count], cp, 4 * sizeof(ZOR_UC));
    ++ccc->db_cp_count;
  }
  if (!utf16Only && cp[0] == cU('6')) {
    const bool ambiguous = memcmp(cp, cU("6100"), 4 * sizeof(ZOR_UC)) == 0 ||
                           memcmp(cp, cU("6200"), 4 * sizeof(ZOR_UC)) == 0 ||
                           memcmp(cp, cU("6500"), 4 * sizeof(ZOR_UC)) == 0;
    Record(RSCPEINTERN, __LINE__,
           ambiguous ? cU("Still using ambiguous blended code page?")
                     : cU("Still using unambiguous blended code page?"),
           cU("CP6"), cU("TCPDB&"));
  }
}

// Returns 0 in every case; findings are only recorded. report matters only for an empty table
// outside the UTF-16-only case.
int rscpzDB__fini_store_TCPDB(int report) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return 0;
  if (rscpPDbUtf16Only()) {
    // Every stored entry is checked (the first is "4103"): an entry only
    // counted is the first one again, an entry beyond 50 was not kept.
    ZOR_UC rows[32];
    snprintf_sUc(rows, 32, cU("%ld&"), static_cast<long>(ccc->TCPDB_count));
    for (int i = 0; i < ccc->db_cp_count; ++i) {
      const ZOR_UC *cp = ccc->db_codepages[i];
      if (memcmp(cp, cU("4102"), 4 * sizeof(ZOR_UC)) == 0 ||
          memcmp(cp, cU("4103"), 4 * sizeof(ZOR_UC)) == 0)
        continue;
      rscpStderrF(cU("TCPDB is not empty: it names the code page %.4s.\n"), cp);
      Record(RSCPEINTERN, __LINE__, cU("TCPDB should be empty."), cU("CP2"), cU("TCPDB&"), rows);
    }
  } else if (ccc->TCPDB_count == 0) {
    // An empty table gets the process's code page as its single entry, while TCPDB_count stays 0.
    ccc->db_cp_count = 1;
    GetProcessCodePage(ccc->db_codepages[0]);
    if (report != 0) {
      fprintf(stderr, "TCPDB is empty: the database code page is guessed.\n");
      Record(RSCPEINTERN, __LINE__, cU("TCPDB: cannot find any codepage usage"), cU("CP2"),
             cU("TCPDB&"));
    }
  }
  if (ccc->TCPDB_count > kMaxDbCodePages) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%ld: too many entries in TCPDB"),
                 static_cast<long>(ccc->TCPDB_count));
    Record(RSCPEINTERN, __LINE__, cU("TCPDB too many entries"), cU("CP6"), param);
  }
  return 0;
}

// ------------------------------------------------------------------ TCP0I

int rscpr0I__read_TCP0I() {
  rscpv0I__start_store_TCP0I();
  const ZOR_UC *legacy = getenvUc(cU("SNC_LEGACY_ZOR_CP"));
  if (legacy != nullptr) {
    // Dresses the environment value as a table row: name in 0 to 19, flag in 20, value in 35 to
    // 274, origin in 275 to 286. The 'X' is required, because the store function ignores rows
    // without it.
    ZOR_UC row[RSCP_TCP0I_ROW];
    rscpFill(row, 20, cU("legacy_cp"), 9);
    row[20] = cU('X');
    for (int i = 21; i < 35; ++i) row[i] = cU('?');
    rscpFill(row + 35, 240, legacy, rscpLen(legacy));
    rscpFill(row + 275, 12, cU("getenvU"), 7);
    CountRead(tid_TCP0I);
    rscps0I__store_TCP0I(row);
  } else if (h_rscp_some_stderr.load(std::memory_order_relaxed) != 0) {
    fprintf(stderr, "read_TCP0I was called and returned OK without doing anything.\n");
  }
  rscpz0I__fini_store_TCP0I();
  return 0;
}

// The store function writes a setting only when its row arrives, so these zeros are what holds for
// settings without a valid row.
void rscpv0I__start_store_TCP0I() {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  ccc->sys_langs_state = ccc->sys_langs_offset = 0;
  ccc->sys_langs_len = 0;
  ccc->inst_langs_state = ccc->inst_langs_offset = 0;
  ccc->inst_langs_len = 0;
  ccc->utf8gui_allow = ccc->rtlinltr_allow = ccc->bidi_ctrl_filter = 0;
  ccc->indic_digits = ccc->normalize_input = ccc->cfont_cache_version = 0;
}

void rscpz0I__fini_store_TCP0I() {}

// Handles one row by its name; rows without 'X' in column 20 and unknown names are ignored
// silently. The value is used by its trimmed length, as the field has no terminator.
void rscps0I__store_TCP0I(const ZOR_UC *row) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || row[20] != cU('X')) return;
  const ZOR_UC *value = row + 35;
  const int len = Trimmed(value, 240);
  if (NameIs(row, cU("processed_languages"))) {
    StoreSystemLanguages(ccc, value, len);
  } else if (NameIs(row, cU("utf8gui"))) {
    // The letter's position is the stored number, in either case: 'Y' 0, 'U' 1, 'N' 2, 'E' 3, 'A'
    // 4. Another letter or an empty value is reported and leaves the field alone.
    static const ZOR_UC kLetters[] = cU("YUNEA");
    int found = -1;
    for (int i = 0; len > 0 && i < 5; ++i)
      if (value[0] == kLetters[i] || value[0] == kLetters[i] + (cU('a') - cU('A'))) found = i;
    if (found < 0)
      NotValid(cU("utf8gui"), value, len, true);
    else
      ccc->utf8gui_allow = found;
  } else if (NameIs(row, cU("rtlinltr")) || NameIs(row, cU("bidi_ctrl_filter")) ||
             NameIs(row, cU("print_indic_digits")) || NameIs(row, cU("normalize_input"))) {
    const bool rtl = NameIs(row, cU("rtlinltr")), bidi = NameIs(row, cU("bidi_ctrl_filter"));
    const bool indic = NameIs(row, cU("print_indic_digits"));
    // The four switches share the disable/enable values and differ only in the field they set.
    int32_t *field = rtl     ? &ccc->rtlinltr_allow
                     : bidi  ? &ccc->bidi_ctrl_filter
                     : indic ? &ccc->indic_digits
                             : &ccc->normalize_input;
    const int v = DisableEnable(value, len);
    if (v < 0) {
      // NotValid prints the name as a terminated string, which the row's field is not; hence the
      // copy.
      ZOR_UC name[24];
      rscpFill(name, 20, row, 20);
      name[Trimmed(row, 20)] = 0;
      NotValid(name, value, len, false);
    } else {
      *field = v;
    }
  } else if (NameIs(row, cU("cfont_cache_version"))) {
    // One more than the field's 240 characters, since parsing needs a terminator.
    ZOR_UC text[241];
    memcpy(text, value, len * sizeof(ZOR_UC));
    text[len] = 0;
    int v = 0;
    const bool number = len > 0 && rscpParseInt(text, &v);
    if (number) ccc->cfont_cache_version = v;
    if (!number || v < 0) NotValid(cU("cfont_cache_version"), value, len, false);
  } else if (NameIs(row, cU("legacy_cp"))) {
    // Copies four characters whatever the trimmed length; the 240-character field keeps the read
    // inside the row.
    memcpy(ccc->legacy_codepage, value, 4 * sizeof(ZOR_UC));
  } else if (h_rscp_legacyRFC.load(std::memory_order_relaxed) != 0 &&
             memcmp(row, cU("rfcMDMPinc_"), 11 * sizeof(ZOR_UC)) == 0) {
#if ZOR_UC_WIDTH == 16
    rscpTRa__add_TCP0I(row);
#else
    // Builds without 16-bit characters drop the entry and leave only a message.
    ZOR_UC line[128];
    snprintf_sUc(line, 128, cU("%s. ignore RFC entry `%.*s' in non-Unicode system."),
                 cU("TCP0I legacy caller"), Trimmed(row, 20), row);
    rscptf1(line, rscpLen(line));
#endif
  }
}

// ------------------------------------------------------------------ RFCDES

int rscprRFCDES__read_RFCDES() {
  // No rows are read; start and finish are still called in order, and the result is 0.
  rscpvRFCDES__start_store_RFCDES();
  if (h_rscp_some_stderr.load(std::memory_order_relaxed) != 0)
    fprintf(stderr, "read_RFCDES was called and returned OK without doing anything.\n");
  rscpzRFCDES__fini_store_RFCDES();
  return 0;
}

void rscpvRFCDES__start_store_RFCDES() {}
void rscpsRFCDES__store_RFCDES() {}
void rscpzRFCDES__fini_store_RFCDES() {}
