// Start-up, shut-down and options of the conversion cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpmq.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/include/uctest.h"

using namespace rscptest;

// The default database code page is the process code page, which follows
// the width of the system characters.
#if ZOR_UC_WIDTH == 16
#define RSCP_TEST_PROCESS_CP "4103"
#else
#define RSCP_TEST_PROCESS_CP "1100"
#endif

namespace {

class Start : public Cache {};

int allocations = 0;
int CountingAllocate(void **block, int *flag, int *attached, const ZOR_UC **allocator, size_t size,
                     int location, int n1, int n2) {
  ++allocations;
  return rscph_AllocateCCCC(block, flag, attached, allocator, size, location, n1, n2);
}

TEST_F(Start, AFreshStartBuildsTheDefaultBlockOnce) {
  EXPECT_EQ(h_ccc_state.load(), CCC_fresh);
  rscpSetHook_AllocateCCCC(CountingAllocate);
  allocations = 0;
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *ccc = rscpmpGet();
  ASSERT_NE(ccc, nullptr);
  EXPECT_EQ(h_ccc_state.load(), CCC_initialized);
  EXPECT_EQ(ccc->length, 6000000u);
  EXPECT_EQ(ccc->cache07_size, 600000u);
  EXPECT_EQ(ccc->end_t2, 5400000u);
  EXPECT_EQ(ccc->buffer_version, RSCP_BUFVER_INITIALIZED);
  EXPECT_EQ(ccc->noof_char_codes, 396);
  EXPECT_EQ(ccc->max_zor_code, 65278u);
  EXPECT_EQ(ccc->max_enhanced_uchar, 1200000u);
  EXPECT_EQ(ccc->attaches, 1u);
  EXPECT_EQ(rscpReorgDone(ccc), 1);
  EXPECT_EQ(Text(ccc->eyecatcher, 12), ">>RSCPCCC<< ");
  EXPECT_EQ(Text(ccc->kind_of_memory, 12), "malloc      ");
  const rscpLookupRow_t *rows = Rows(ccc);
  for (int i = 1; i < ccc->noof_char_codes; ++i)
    ASSERT_LT(memcmp(rows[i - 1].codepage, rows[i].codepage, 4 * sizeof(ZOR_UC)), 0) << i;
  // The map and the tables begin behind the rows.
  EXPECT_EQ(ccc->tcp01_map_offset,
            static_cast<int32_t>(RSCP_CCC_HEADER_SIZE + 396 * sizeof(rscpLookupRow_t)));
  EXPECT_EQ(ccc->first_t1 % 1032, 0u);
  EXPECT_GE(ccc->first_t1, ccc->tcp01_map_offset + 3u * ccc->TCP01mapMax + 3);
  // Without TCPDB.DAT the process code page stands for the database's.
  EXPECT_EQ(ccc->db_cp_count, 1);
  EXPECT_EQ(ccc->TCPDB_count, 0);
  EXPECT_EQ(Text(ccc->db_codepages[0], 4), RSCP_TEST_PROCESS_CP);
  long errors = -1, warnings = -1;
  EXPECT_EQ(rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings), 0);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(warnings, 0);
  // The second start does nothing.
  EXPECT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(rscpmpGet(), ccc);
  EXPECT_EQ(ccc->attaches, 1u);
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(h_ccc_init_nice.load(), 1);
  // Finish, then the next converter use starts again impromptu.
  EXPECT_EQ(rscpf_finish(-1), 0);
  EXPECT_EQ(rscpmpGet(), nullptr);
  EXPECT_EQ(h_ccc_state.load(), CCC_fresh);
  {
    TraceCapture t1(1);
    EXPECT_EQ(rscpi_init_just_in_case(cU("rscpCInit")), 0);
    ASSERT_GE(t1.lines.size(), 2u);
    EXPECT_EQ(t1.lines[0], "Impromptu CCC initialization by 'rscpCInit'.");
    EXPECT_EQ(t1.lines[1], "  See ZOR note 1266393.");
  }
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(h_ccc_init_nice.load(), 0);
  rscpSetHook_AllocateCCCC(nullptr);
}

TEST_F(Start, FailedStartsKeepTheMarkersAndReportTheLoop) {
  Params()["rsts/ccc/cachesize"] = "169999";
  ZOR_UC before[30];
  rscpGetInitFunc(before);
  const int nice = h_ccc_init_nice.load();
  EXPECT_EQ(rscpi_init(-1), RSCPEINTERN);
  EXPECT_EQ(LastKey(), "F24");
  EXPECT_EQ(LastText(), "ZORPARAM(rsts/ccc/cachesize) too small");
  ZOR_UC after[30];
  rscpGetInitFunc(after);
  EXPECT_EQ(memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(h_ccc_init_nice.load(), nice);
  // The state stays "init_started", so every later start is a loop.
  EXPECT_EQ(h_ccc_state.load(), CCC_init_started);
  Params().clear();
  EXPECT_EQ(rscpi_init(-1), RSCPEINTERN);
  EXPECT_EQ(LastKey(), "F6P");
  EXPECT_EQ(LastText(), "char code converter init loop");
  rscpss__set_h_ccc_state(CCC_fresh);
}

// Sizes through the parameter hook.
TEST_F(Start, CacheSizesFromParameters) {
  struct Case {
    const char *size, *cache07;
    int rc;
    int32_t length, area;
    const char *key;
  } cases[] = {
      {nullptr, nullptr, 0, 6000000, 600000, ""},
      {"169999", nullptr, RSCPEINTERN, 0, 0, "F24"},
      {"170000", nullptr, 0, 170000, 17008, ""},
      {"170001", nullptr, 0, 170016, 17008, ""},
      {"20000000", nullptr, 0, 16776192, 1677632, "CQH"},
      {"99999999999", nullptr, 0, 16776192, 1677632, "CQH"},
      {nullptr, "199", RSCPEINTERN, 0, 0, "F24"},
      {nullptr, "200", 0, 6000000, 208, ""},
      {nullptr, "", 0, 6000000, 600000, ""},
      {nullptr, "6000000", RSCPEINTERN, 0, 0, "F24"},
  };
  for (const Case &c : cases) {
    Params().clear();
    if (c.size != nullptr) Params()["rsts/ccc/cachesize"] = c.size;
    if (c.cache07 != nullptr) Params()["rsts/ccc/cache07"] = c.cache07;
    rscpce_clear_error();
    int32_t length = 0, area = 0;
    SCOPED_TRACE(std::string(c.size ? c.size : "-") + "/" + (c.cache07 ? c.cache07 : "-"));
    EXPECT_EQ(find_cachesizes(&length, &area), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(area, c.area);
    }
    EXPECT_EQ(LastKey(), c.key);
  }
  // The smallest block holds the default directory and starts.
  Params().clear();
  Params()["rsts/ccc/cachesize"] = "170000";
  ASSERT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(rscpmpGet()->length, 170000u);
  EXPECT_EQ(rscpmpGet()->noof_char_codes, 396);
}

TEST_F(Start, PrivateUseIntroducers) {
  struct Case {
    const char *value;
    int32_t expect;
    const char *reason;
  } cases[] = {
      {"F8FF", 0xF8FF, nullptr},
      {"e000", 0xE000, nullptr},
      {"F900", 0xF8FD, "range:E000..F8FF"},
      {"E00", 0xF8FD, "length != 4"},
      {"DFFF", 0xF8FD, "range:E000..F8FF"},
      {"F8G0", 0xF8FD, "range:E000..F8FF"},
  };
  for (const Case &c : cases) {
    Params()["rscp/pua/icon2intro"] = c.value;
    Slogs().clear();
    int32_t v = 0xF8FD;
    getParamInto_E000_F8FF(cU("rscp/pua/icon2intro"), &v);
    EXPECT_EQ(v, c.expect) << c.value;
    if (c.reason == nullptr) {
      EXPECT_TRUE(Slogs().empty()) << c.value;
    } else {
      ASSERT_EQ(Slogs().size(), 1u) << c.value;
      EXPECT_EQ(Slogs()[0], "E16:" + (std::string("rscp/pua/icon2intro&") + c.reason + "&")
                                         .append(64 - 21 - strlen(c.reason), ' '));
    }
  }
  // Through the start: the frame introducer and its bytes.
  Params().clear();
  Params()["rscp/pua/frame1intro"] = "E123";
  ASSERT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(rscpFrame1Intro, 0xE123);
  EXPECT_EQ(rscpFrame1IntroB1, 0xE1);
  EXPECT_EQ(rscpFrame1IntroB2, 0x23);
  rscp__SetIntros(0xF8FC, 0, 0, 0);
}

TEST_F(Start, OptionsInEveryState) {
  struct Case {
    int state;
    int rc4, v4;    // option 4
    int rc16, v16;  // option 16
    int rc24;       // option 24
  } cases[] = {
      {CCC_fresh, 0, -1, 0, 0, 0},          {CCC_init_started, 1, -1, 1, -1, 1},
      {CCC_initialized, 0, 2, 0, 0, 1},     {CCC_not_good, 1, -1, 1, -1, 1},
      {CCC_wrong_version, 1, -1, 1, -1, 1}, {CCC_reinitialize, 0, 2, 0, 0, 1},
  };
  ASSERT_EQ(rscpi_init(-1), 0);
  for (const Case &c : cases) {
    rscpss__set_h_ccc_state(c.state);
    int v = -1;
    EXPECT_EQ(rscpgo_get_option(4, &v), c.rc4) << c.state;
    EXPECT_EQ(v, c.v4) << c.state;
    v = -1;
    EXPECT_EQ(rscpgo_get_option(16, &v), c.rc16) << c.state;
    EXPECT_EQ(v, c.v16) << c.state;
    EXPECT_EQ(rscpgo_get_option(24, &v), c.rc24) << c.state;
    EXPECT_EQ(rscpgo_get_option(15, &v), c.state == CCC_fresh ? 0 : 1) << c.state;
    v = -1;
    EXPECT_EQ(rscpgo_get_option(27, &v), 0) << c.state;
    EXPECT_EQ(v, 1) << c.state;
  }
  rscpss__set_h_ccc_state(CCC_initialized);
  // After start-up the late options are refused and keep their flags.
  EXPECT_EQ(rscpso_set_option(25, 0, -1), RSCPECALL);
  EXPECT_EQ(LastKey(), "CP6");
  int v = -1;
  rscpgo_get_option(25, &v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rscpso_set_option(15, 1, -1), RSCPEINTERN);
  EXPECT_EQ(LastText(), "rscpso: illegal option");
  EXPECT_EQ(rscpso_set_option(4, 1, -1), RSCPEINTERN);
  EXPECT_EQ(LastKey(), "CP9");
  EXPECT_EQ(rscpso_set_option(24, 1160, -1), 0);
  EXPECT_EQ(Text(rscpmpGet()->legacy_codepage, 4), "1160");
  EXPECT_EQ(rscpso_set_option(2, 3, -1), 0);
  EXPECT_EQ(rscpgo_get_option(2, &v), 0);
  EXPECT_EQ(v, 3);
  // Option 3 changes cache07 and invalidates the tables.
  const uint32_t version = rscpReorgVersion(rscpmpGet());
  EXPECT_EQ(rscpso_set_option(3, 700000, -1), 0);
  EXPECT_EQ(rscpReorgVersion(rscpmpGet()), version + 1);
  EXPECT_EQ(rscpReorgDone(rscpmpGet()), 0);
  EXPECT_EQ(Text(rscpmpGet()->reorg_reason, 22), "Size 'cache07' changed");
  // Before start-up the late options are taken.
  rscpf_finish(-1);
  EXPECT_EQ(rscpso_set_option(25, 0, -1), 0);
  rscpgo_get_option(25, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(rscpso_set_option(25, 1, -1), 0);
  EXPECT_EQ(rscpso_set_option(10, 1, -1), 0);
  EXPECT_EQ(LastText(), "(Warning) this release never reads TCP02/03/07");
  rscpgo_get_option(10, &v);
  EXPECT_EQ(v, 0);
}

// Option 7 sets all seven database flags, option 10's among them, the same
// way before start-up, after it and after a failed one; the stderr options
// 18 and 19 are taken after start-up too.
TEST_F(Start, OptionSevenSetsEveryFlagInEveryStateAndStderrOptionsWorkAfterStartUp) {
  const int states[] = {CCC_fresh, CCC_initialized, CCC_reinitialize, CCC_not_good};
  for (int state : states) {
    if (state == CCC_fresh)
      rscpf_finish(-1);
    else {
      ASSERT_EQ(rscpi_init(-1), 0);
      rscpss__set_h_ccc_state(state);
    }
    for (int value : {1, 0}) {
      rscpso_set_option(7, value, -1);
      for (int option = 7; option <= 14; ++option) {
        int v = -1;
        EXPECT_EQ(rscpgo_get_option(option, &v), 0) << state << " " << option;
        EXPECT_EQ(v, value) << "state " << state << " option " << option;
      }
    }
    rscpss__set_h_ccc_state(state == CCC_fresh ? CCC_fresh : CCC_initialized);
  }
  for (int option = 8; option <= 14; ++option) rscpso_set_option(option, option != 10, -1);
  ASSERT_EQ(rscpi_init(-1), 0);
  int v = -1;
  EXPECT_EQ(rscpso_set_option(19, 1, -1), 0);
  EXPECT_EQ(rscpgo_get_option(19, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rscpso_set_option(19, 0, -1), 0);
  EXPECT_EQ(rscpso_set_option(18, 1, -1), 0);
  EXPECT_EQ(rscpgo_get_option(18, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rscpso_set_option(18, 0, -1), 0);
  EXPECT_EQ(rscpgo_get_option(18, &v), 0);
  EXPECT_EQ(v, 0);
}

// A failing start in the middle of its build ends "not good" and stays so.
TEST_F(Start, AStartTableThatDoesNotFitEndsNotGood) {
  // Too small for the character map behind the rows: the T1 area would
  // begin inside the T2 area.
  Params()["rsts/ccc/cachesize"] = "170000";
  Params()["rsts/ccc/cache07"] = "84000";
  EXPECT_EQ(rscpi_init(-1), RSCPEINTERN);
  EXPECT_EQ(LastKey(), "F24");
  EXPECT_EQ(h_ccc_state.load(), CCC_not_good);
  EXPECT_EQ(rscpi_init(-1), RSCPEINTERN);
  EXPECT_EQ(LastText(), "char code converter damaged");
}

}  // namespace

namespace {

// The catch of an impromptu start ends that start, never the process. The
// catch file catches alone, whatever the variable says, and is deleted, so
// that it catches one start; one that cannot be deleted catches none.
TEST_F(Start, CatchingAnImpromptuStart) {
  enum File { kNone, kFile, kUndeletable };
  struct Case {
    const char *env;  // null: unset
    File file;
    int rc;
    bool traced, caught, fileLeft;
  } cases[] = {
      {nullptr, kNone, 0, true, false, false},
      {"0", kNone, 0, false, false, false},
      {"1", kNone, 0, true, false, false},
      {"a", kNone, RSCPEINTERN, true, true, false},
      {"A", kNone, RSCPEINTERN, true, true, false},
      {"1", kFile, RSCPEINTERN, true, true, false},
      {nullptr, kFile, RSCPEINTERN, true, true, false},
      {"0", kFile, RSCPEINTERN, false, true, false},
      // The variable's catch comes first and leaves the file for the next.
      {"a", kFile, RSCPEINTERN, true, true, true},
      {"1", kUndeletable, 0, true, false, true},
  };
  // In a directory of its own: the catch file must not reach other programs
  // that run in the build directory.
  char dir[] = "/tmp/rscpcatch.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const char *file = "RSCP_CATCH_INIT";
  const char *inside = "RSCP_CATCH_INIT/x";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " file " + std::to_string(c.file));
    rscpf_finish(-1);
    if (c.env != nullptr)
      setenv("RSCP_CATCH_INIT", c.env, 1);
    else
      unsetenv("RSCP_CATCH_INIT");
    if (c.file == kFile) fclose(fopen(file, "w"));
    if (c.file == kUndeletable) {
      ASSERT_EQ(mkdir(file, 0700), 0);
      fclose(fopen(inside, "w"));
    }
    TraceCapture t1(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscpi_init_just_in_case(cU("catcher")), c.rc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!t1.lines.empty() && t1.lines[0] == "Impromptu CCC initialization by 'catcher'.",
              c.traced);
    EXPECT_EQ(err == "See ZOR note 1266393.\nAbort in rscpi_init_just_in_case.\n", c.caught) << err;
    EXPECT_EQ(h_ccc_state.load(), c.caught ? CCC_fresh : CCC_initialized);
    EXPECT_EQ(access(file, F_OK) == 0, c.fileLeft);
    if (c.file == kFile && !c.fileLeft) {
      // Caught once: the next start goes on.
      unsetenv("RSCP_CATCH_INIT");
      EXPECT_EQ(rscpi_init_just_in_case(cU("catcher")), 0);
    }
    if (c.file == kUndeletable) remove(inside);
    remove(file);
  }
  unsetenv("RSCP_CATCH_INIT");
  EXPECT_EQ(chdir(old), 0);
  rmdir(dir);
}

}  // namespace
