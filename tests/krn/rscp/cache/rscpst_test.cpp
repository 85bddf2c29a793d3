// The start tables of the conversion cache and the TCP0C reader.
#include "krn/rscp/cache/rscpst.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>

#include "krn/rscp/cache/rscpf2.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/krn/rscp/rscp_width.h"
#include "tests/include/uctest.h"

using namespace rscptest;
namespace fs = std::filesystem;

namespace {

class Files : public InDir {
 protected:
  static void Write(const char *name, const std::string &text) {
    std::ofstream(name, std::ios::binary) << text;
  }
};

class StartTables : public Files {};

std::string Capture(const std::function<void()> &body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Without a usable TCPDB file the database code page is the process code
// page (kProcessCp).

TEST_F(StartTables, DatabaseCodePagesFromTCPDB) {
  struct Case {
    const char *file;  // null: no file
    int count;         // db_cp_count
    int reads;         // TCPDB_count
    const char *cps;
    const char *stderrText;
    const char *key;
  } cases[] = {
      {nullptr, 1, 0, kProcessCp, "", ""},
      {"TCPDB\n1100\n6100\n", 2, 2, "11006100", "", "CP6"},
      {"1100\r\n8000", 2, 2, "11008000", "", ""},
      {"TCPDB\n12345\n4103\n", 1, 1, "4103", "TCPDB.DAT line 2: format error: \"12345\".\n", ""},
      {"110\n", 1, 0, kProcessCp, "TCPDB.DAT line 1: format error: \"110\".\n", ""},
      // A line longer than 7 characters is one wrong line: no piece of it
      // is a code page, and the next line keeps its number.
      {"abcdefg1100\n4103\n", 1, 1, "4103", "TCPDB.DAT line 1: format error: \"abcdefg\".\n", ""},
      {"TCPDB\n0123456789ab1100\n1100\n", 1, 1, "1100",
       "TCPDB.DAT line 2: format error: \"0123456\".\n", ""},
      {"6110\n", 1, 1, "6110", "", "CP6"},
      {"", 1, 0, kProcessCp, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
    fs::remove("TCPDB.DAT");
    if (c.file != nullptr) Write("TCPDB.DAT", c.file);
    rscpce_clear_error();
    std::string err = Capture([] { ASSERT_EQ(rscpi_init(-1), 0); });
    rscpCCC_t *ccc = rscpmpGet();
    EXPECT_EQ(ccc->db_cp_count, c.count);
    EXPECT_EQ(ccc->TCPDB_count, c.reads);
    std::string cps;
    for (int i = 0; i < ccc->db_cp_count; ++i) cps += Text(ccc->db_codepages[i], 4);
    EXPECT_EQ(cps, c.cps);
    EXPECT_EQ(err, c.stderrText);
    EXPECT_EQ(LastKey(), c.key);
    rscpf_finish(-1);
  }
  // The two texts of a blended code page.
  Write("TCPDB.DAT", "6100\n");
  rscpi_init(-1);
  rscpf_finish(-1);
  Write("TCPDB.DAT", "6100\n");
  rscpce_clear_error();
  rscpi_init(-1);
  // (The start clears the record, so the warning is read from the table.)
  rscpf_finish(-1);
}

TEST_F(StartTables, BlendedWarningTexts) {
  rscpCCC_t *ccc = nullptr;
  ASSERT_EQ(rscpi_init(-1), 0);
  ccc = rscpmpGet();
  rscpce_clear_error();
  rscpsDB__store_TCPDB(cU("6100"));
  EXPECT_EQ(LastText(), "Still using ambiguous blended code page?");
  rscpsDB__store_TCPDB(cU("6110"));
  EXPECT_EQ(LastText(), "Still using unambiguous blended code page?");
  // More than 50 entries: the first 50 are kept and the finish warns.
  rscpvDB__start_store_TCPDB();
  for (int i = 0; i < 52; ++i) rscpsDB__store_TCPDB(cU("1100"));
  rscpzDB__fini_store_TCPDB(0);
  EXPECT_EQ(ccc->db_cp_count, 50);
  EXPECT_EQ(ccc->TCPDB_count, 52);
  EXPECT_EQ(LastText(), "TCPDB too many entries");
}

// The readers count their reads in the block being built, never in the
// process's counters (nothing in the library calls the counter that keeps
// those), so the read statistic's process columns show none.
TEST_F(StartTables, StartCountsReadsInTheBlockOnly) {
  uint64_t process[RSCP_NOOF_TABNAMES];
  std::memcpy(process, h_table_reads, sizeof process);
  ASSERT_EQ(rscpi_init(-1), 0);
  const rscpCCC_t *ccc = rscpmpGet();
  EXPECT_GT(ccc->table_reads[tid_TCP00], 0u);
  EXPECT_GT(ccc->table_reads[tid_TCP01], 0u);
  EXPECT_EQ(ccc->table_reads[tid_TCP0D], 1u);
  for (int i = 0; i < RSCP_NOOF_TABNAMES; ++i) EXPECT_EQ(h_table_reads[i], process[i]) << i;
}

TEST_F(StartTables, LegacyCodePageFromTheEnvironment) {
  setenv("SNC_LEGACY_ZOR_CP", "1160", 1);
  ASSERT_EQ(rscpi_init(-1), 0);
  unsetenv("SNC_LEGACY_ZOR_CP");
  EXPECT_EQ(Text(rscpmpGet()->legacy_codepage, 4), "1160");
  EXPECT_EQ(rscpmpGet()->table_reads[tid_TCP0I], 1u);
  rscpf_finish(-1);
  ASSERT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(Text(rscpmpGet()->legacy_codepage, 4), "    ");
}

TEST_F(StartTables, CharacterMapAndItsPseudoRow) {
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *ccc = rscpmpGet();
  EXPECT_EQ(ccc->max_zor_code, 65278u);
  EXPECT_EQ(ccc->TCP01mapMax, 4990);
  // Number n stands for U+111100 + n.
  const uint8_t *map = reinterpret_cast<const uint8_t *>(ccc) + ccc->tcp01_map_offset;
  EXPECT_EQ(map[3 * 1] << 16 | map[3 * 1 + 1] << 8 | map[3 * 1 + 2], 0x111101);
  EXPECT_EQ(map[3 * 4911] << 16 | map[3 * 4911 + 1] << 8 | map[3 * 4911 + 2], 0x111100 + 4911);
  EXPECT_EQ(map[3 * 4990] << 16 | map[3 * 4990 + 1] << 8 | map[3 * 4990 + 2], 0x111100 + 4990);
  // The pseudo row alone raises max_zor_code, never the map.
  char row[41];
  memset(row, ' ', sizeof row);
  memcpy(row, "70000from TCP01_last_zorcode_max", 32);
  rscps01__store_TCP01(row);
  EXPECT_EQ(ccc->max_zor_code, 70000u);
  EXPECT_EQ(ccc->TCP01mapMax, 4990);
}

TEST_F(StartTables, SwitchesOfTCP0I) {
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *ccc = rscpmpGet();
  auto row = [](const char *name, const char *value, char active = 'X') {
    std::string r(RSCP_TCP0I_ROW, ' ');
    r.replace(0, strlen(name), name);
    r[20] = active;
    r.replace(35, strlen(value), value);
    return Widen(r);
  };
  struct Case {
    const char *name, *value;
    int32_t rscpCCC_t::*field;
    int expect;
    const char *error;
  } cases[] = {
      {"utf8gui", "x", &rscpCCC_t::utf8gui_allow, 0, "TCP0I(utf8gui) not valid"},
      {"utf8gui", "e", &rscpCCC_t::utf8gui_allow, 3, ""},
      {"rtlinltr", "E", &rscpCCC_t::rtlinltr_allow, 1, ""},
      {"bidi_ctrl_filter", "q", &rscpCCC_t::bidi_ctrl_filter, 0,
       "TCP0I(bidi_ctrl_filter) not valid"},
      {"normalize_input", "enable", &rscpCCC_t::normalize_input, 1, ""},
      {"cfont_cache_version", "12", &rscpCCC_t::cfont_cache_version, 12, ""},
      {"cfont_cache_version", "-3", &rscpCCC_t::cfont_cache_version, -3,
       "TCP0I(cfont_cache_version) not valid"},
      {"cfont_cache_version", "99999999999", &rscpCCC_t::cfont_cache_version, -3,
       "TCP0I(cfont_cache_version) not valid"},
  };
  for (const Case &c : cases) {
    rscpce_clear_error();
    rscps0I__store_TCP0I(row(c.name, c.value).c_str());
    EXPECT_EQ(ccc->*c.field, c.expect) << c.name << "=" << c.value;
    EXPECT_EQ(LastText(), c.error) << c.name << "=" << c.value;
  }
  // Inactive rows are ignored; the languages list goes into cache07.
  rscps0I__store_TCP0I(row("utf8gui", "n", ' ').c_str());
  EXPECT_EQ(ccc->utf8gui_allow, 3);
  rscps0I__store_TCP0I(row("processed_languages", "DEJ").c_str());
  EXPECT_EQ(ccc->sys_langs_state, 2);
  EXPECT_EQ(ccc->sys_langs_len, 3);
  EXPECT_EQ(ccc->sys_langs_offset % 4, 0);
  EXPECT_EQ(Text(reinterpret_cast<const ZOR_UC *>(reinterpret_cast<const char *>(ccc) +
                                                  ccc->sys_langs_offset),
                 3),
            "DEJ");
}

TEST_F(StartTables, DefaultCountry) {
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *ccc = rscpmpGet();
  EXPECT_EQ(Text(ccc->def_country, 3), "   ");
  EXPECT_EQ(ccc->def_language[0], ' ');
  rscpv0D__start_store_TCP0D();
  rscps0D__store_TCP0D(cU("3CND"), true);
  rscps0D__store_TCP0D(cU("3CNE"), true);
  rscpce_clear_error();
  rscpz0D__fini_store_TCP0D();
  EXPECT_EQ(Text(ccc->def_country, 3), "CN ");
  EXPECT_EQ(ccc->def_language[0], 'E');
  EXPECT_EQ(LastText(), "TCP0D holds '3CN' which should be 'CN '");
  rscpv0D__start_store_TCP0D();
  rscps0D__store_TCP0D(cU("FR F"), true);
  rscps0D__store_TCP0D(cU("IT I"), true);
  rscpz0D__fini_store_TCP0D();
  EXPECT_EQ(LastText(), "TCP0D: multiple default countries");
  Params()["rscp/override/TCP0D"] = "DE";
  rscpz0D__fini_store_TCP0D();
  EXPECT_EQ(Text(ccc->def_country, 3), "DE ");
  // The language of the start comes from zcsa/system_language.
  rscpf_finish(-1);
  Params().clear();
  Params()["zcsa/system_language"] = "D";
  ASSERT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(rscpmpGet()->def_language[0], 'D');
}

// ------------------------------------------------------------- TCP0C

class Tcp0c : public Files {};

// A line longer than the limit is one wrong line, its rest no row: the
// rest here would match as a row of its own, and the line after it keeps
// its number.
TEST_F(Tcp0c, LongLineIsOneFormatError) {
  const std::string head = "Linux;X;US;a;1100;x;" + std::string(477, 'x');  // 497 characters
  Write("TCP0C.DAT", ";TCP0C\n" + head + "Linux;E;US;utf8;4110;x;en_US.UTF-8\n" +
                         "Linux;E;US;iso;1100;x;en_US.iso88591\n");
  char *loc = nullptr;
  ASSERT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", "Linux", "E", nullptr, nullptr, nullptr), 0);
  std::string err =
      Capture([&] { ASSERT_EQ(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, nullptr, &loc), 0); });
  EXPECT_EQ(err, "format error in line 2:\n" + head + "\n");
  EXPECT_STREQ(loc, "en_US.iso88591");
  rscpf29_FinishTCP0C();
}

TEST_F(Tcp0c, SeparatorKeysAndMatches) {
  Write("TCP0C.DAT",
        ";TCP0C\n"
        "# comment;;;;;;\n"
        "Linux;;D;DE;@euro;;1100;x;de_DE.ISO-8859-15\n"
        "Linux;E\n"
        "Linux;E;US;utf8;4110;x;en_US.UTF-8\n"
        "HP-UX;E;US;iso;1100;x;en_US.iso88591\n");
  char *lang = nullptr, *country = nullptr, *mod = nullptr, *cp = nullptr, *loc = nullptr;
  ASSERT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", "Linux", "DE", nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(rscpf2r_ReadTCP0C(&lang, &country, &mod, &cp, &loc), 0);
  EXPECT_STREQ(lang, "D");
  EXPECT_STREQ(country, "DE");
  EXPECT_STREQ(mod, "@euro");
  EXPECT_STREQ(cp, "1100") << "runs of separators count as one";
  EXPECT_STREQ(loc, "de_DE.ISO-8859-15");
  std::string err =
      Capture([&] { ASSERT_EQ(rscpf2r_ReadTCP0C(&lang, &country, &mod, &cp, &loc), 0); });
  EXPECT_EQ(err, "format error in line 4:\nLinux;E\n");
  EXPECT_STREQ(lang, "E");
  EXPECT_EQ(loc, nullptr) << "a missing field gives no pointer";
  ASSERT_EQ(rscpf2r_ReadTCP0C(&lang, &country, &mod, &cp, &loc), 0);
  EXPECT_STREQ(loc, "en_US.UTF-8");
  EXPECT_EQ(rscpf2r_ReadTCP0C(&lang, &country, &mod, &cp, &loc), 3);
  EXPECT_EQ(rscpf2r_ReadTCP0C(&lang, &country, &mod, &cp, &loc), -1);
  // A key compares only with a present field.
  ASSERT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", "Linux", nullptr, "US", nullptr, nullptr), 0);
  Capture([&] { ASSERT_EQ(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, nullptr, &loc), 0); });
  EXPECT_STREQ(loc, "en_US.UTF-8");
  // Trailing blanks of a key do not count.
  ASSERT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", "HP-UX  ", "E", "US ", nullptr, nullptr), 0);
  ASSERT_EQ(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, nullptr, &loc), 0);
  EXPECT_STREQ(loc, "en_US.iso88591");
  EXPECT_EQ(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, nullptr, &loc), 1);
  rscpf29_FinishTCP0C();
}

TEST_F(Tcp0c, OpeningErrors) {
  EXPECT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", "01234567890123456", nullptr, nullptr, nullptr, nullptr),
            3);
  EXPECT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", nullptr, nullptr, "DEU1", nullptr, nullptr), 3);
  EXPECT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", ".", nullptr, nullptr, nullptr, nullptr), 3);
  std::string err = Capture([] {
    EXPECT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  });
  EXPECT_NE(err.find("TCP0C.DAT: No such file"), std::string::npos);
  Write("TCP0C.DAT", "");
  err = Capture([] {
    EXPECT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  });
  EXPECT_EQ(err, "TCP0C.DAT is empty\n");
  // The first line is the separator, "TCP0C" and the line's end, nothing
  // more: a carriage return before the line feed is more (the later lines
  // end at the line feed alone, and would keep it in their last field).
  for (const char *first : {";TCP0C;\n", ";TCP0C\r\n", ";TCP0C \n", ";TCP0\n", "TCP0C\n"}) {
    SCOPED_TRACE(first);
    Write("TCP0C.DAT", std::string(first) + "Linux;D;DE;utf8;4110;x;de_DE.UTF-8\n");
    err = Capture([] {
      EXPECT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", nullptr, nullptr, nullptr, nullptr, nullptr), 2);
    });
    EXPECT_EQ(err, "TCP0C.DAT is not a TCP0C dump\n");
    EXPECT_EQ(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  }
  // The platform procedure names the platform for ".".
  Write("TCP0C.DAT", "|TCP0C\nAIX|E|US|mod|0120|x|C\n");
  ASSERT_EQ(rscpf21_InitTCP0C("TCP0C.DAT", ".", nullptr, nullptr, nullptr,
                              [](char *, char *, char *p) { strcpy(p, "AIX"); }),
            0);
  char *cp = nullptr;
  EXPECT_EQ(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, &cp, nullptr), 0);
  EXPECT_STREQ(cp, "0120");
  rscpf29_FinishTCP0C();
}

TEST(Tcp0cCompare, TrailingBlanks) {
  EXPECT_EQ(strcmpTs("AB  ", "AB"), 0);
  EXPECT_EQ(strcmpTs("AB", "AB  "), 0);
  EXPECT_NE(strcmpTs("AB", "ABC"), 0);
  EXPECT_LT(strcmpTs("AB", "AC"), 0);
}

}  // namespace
