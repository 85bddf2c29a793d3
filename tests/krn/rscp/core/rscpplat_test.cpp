// The platform part of the code-page layer and what follows the width of
// the system characters at the cache's start: the process ids in the cache
// header, the system's name of the TCP0C key, TCPDB read in the system
// width (in the Windows build only "4103" belongs there) and the legacy
// caller list's step of the cache fill. Runs in every tree, under wine too.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "krn/rscp/names/rscpctr.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/names/rscpmc2.h"
#include "krn/rscp/cache/rscpst.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/include/uctest.h"

using namespace rscptest;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Each test in a fresh working directory of its own.
class Platform : public InDir {
 protected:
  void SetUp() override {
    InDir::SetUp();
    // A small block: these tests start the cache often (a start under wine
    // costs a good part of its time in the block's size).
    Params()["rsts/ccc/cachesize"] = "1000000";
  }
  static long Pid() { return ProcessId(); }
  static void Write(const std::string &text) {
    std::ofstream("TCPDB.DAT", std::ios::binary) << text;
  }
  static std::string DbCodePages() {
    const rscpCCC_t *ccc = rscpmpGet();
    std::string cps;
    for (int i = 0; i < ccc->db_cp_count; ++i) cps += Text(ccc->db_codepages[i], 4);
    return cps;
  }
  // A start with the file given (null: none): what came on stderr (UTF-8
  // text in either width).
  static std::string Start(const char *file) {
    rscpf_finish(-1);
    fs::remove("TCPDB.DAT");
    if (file != nullptr) Write(file);
    testing::internal::CaptureStderr();
    const int rc = rscpi_init(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    return err;
  }
};

TEST_F(Platform, HeaderRecordsTheProcessAndItsParent) {
  struct Case {
    const char *ppid;  // the environment's PPID (Windows), null: unset
    int32_t parent;
  };
#ifdef _WIN32
  // Windows names no parent: the starter's PPID stands for it, read into
  // 20 characters.
  const Case cases[] = {{nullptr, 0}, {"4711", 4711}, {"123456789012345678901", 0}};
#else
  const Case cases[] = {{nullptr, static_cast<int32_t>(getppid())}};
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ppid != nullptr ? c.ppid : "(unset)");
#ifdef _WIN32
    SetEnvironmentVariableA("PPID", c.ppid);
#endif
    rscpf_finish(-1);
    ASSERT_EQ(rscpi_init(-1), 0);
    rscpCCC_t *ccc = rscpmpGet();
    EXPECT_EQ(ccc->creator_pid[0], Pid());
    EXPECT_EQ(ccc->creator_pid[1], c.parent);
    const UcString why = Widen("platform test");
    ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, why.c_str(),
                                                 static_cast<int>(why.size()), -1),
              0);
    EXPECT_EQ(ccc->invalidator_pid[0], Pid());
    EXPECT_EQ(ccc->invalidator_pid[1], c.parent);
    ASSERT_EQ(rscpnr__need_reorg(0, -1), 0);
    ccc = rscpmpGet();
    EXPECT_EQ(ccc->reorganizer_pid[0], Pid());
    EXPECT_EQ(ccc->reorganizer_pid[1], c.parent);
    EXPECT_EQ(ccc->creator_pid[1], c.parent) << "kept by the rebuild";
  }
#ifdef _WIN32
  SetEnvironmentVariableA("PPID", nullptr);
#endif
}

TEST_F(Platform, SystemNameOfTheTCP0CKey) {
  char name[17];
  rscpPSystemName(name, sizeof name);
#ifdef _WIN32
  EXPECT_STREQ(name, "Windows NT");
#else
  EXPECT_STREQ(name, "Linux");
#endif
  char small[4];
  rscpPSystemName(small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(name).substr(0, 3));
}

#ifdef _WIN32
// The layer's waits use the lazily bound sleep, which sleeps alertably: an
// APC queued to the thread runs during the wait (the C run time's sleep
// would leave it queued). A wait of 0 seconds shows it without waiting.
TEST_F(Platform, WaitsSleepAlertably) {
  static int ran;
  ran = 0;
  rscpSetHook_rstr_sleep(nullptr);  // the default hook
  ASSERT_NE(QueueUserAPC([](ULONG_PTR) { ++ran; }, GetCurrentThread(), 0), 0u);
  // 258 when the clock moved on while the APC ran: the wait's time is used up.
  const unsigned rc = rscpHook_rstr_sleep(0);
  EXPECT_TRUE(rc == 0 || rc == 258) << rc;
  EXPECT_EQ(ran, 1);
  rscpSetHook_rstr_sleep(NoSleep);
}
#endif

// A line that is four characters only when read as UTF-16: "4", U+00E4 in
// UTF-8, "03".
const char kWideLine[] =
    "4\xC3\xA4"
    "03\n";

#ifdef _WIN32
// The Windows build's database works in UTF-16: TCPDB starts with "4103",
// that page again is only counted, "4102" is accepted, anything else is
// kept and reported, and an empty table is not guessed from the process.
TEST_F(Platform, TCPDBShouldHoldUtf16Only) {
  EXPECT_TRUE(rscpPDbUtf16Only());
  struct Case {
    const char *file;
    const char *cps;
    int rows;  // TCPDB_count
    const char *err;
    bool reported;  // "TCPDB should be empty." recorded
  } cases[] = {
      {nullptr, "4103", 0, "", false},
      {"", "4103", 0, "", false},
      {"TCPDB\n4103\r\n4103\n", "4103", 2, "", false},
      {"4102\n", "41034102", 1, "", false},
      {"1100\n6100\n", "410311006100", 2,
       "TCPDB is not empty: it names the code page 1100.\n"
       "TCPDB is not empty: it names the code page 6100.\n",
       true},
      {kWideLine,
       "41034\xE4"
       "03",
       1,
       "TCPDB is not empty: it names the code page 4\xC3\xA4"
       "03.\n",
       true},
      {"12345\n4103\n", "4103", 1, "TCPDB.DAT line 1: format error: \"12345\".\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
    EXPECT_EQ(Start(c.file), c.err);
    EXPECT_EQ(DbCodePages(), c.cps);
    EXPECT_EQ(rscpmpGet()->TCPDB_count, c.rows);
    // The start clears the record at its end: the finish runs again here
    // for the records.
    rscpce_clear_error();
    testing::internal::CaptureStderr();
    rscpzDB__fini_store_TCPDB(0);
    testing::internal::GetCapturedStderr();
    rscpErr_t *e = rscple_last_error();
    EXPECT_EQ(e->count > 0, c.reported);
    if (c.reported) {
      EXPECT_EQ(LastText(), "TCPDB should be empty.");
      EXPECT_EQ(LastKey(), "CP2");
      EXPECT_EQ(Narrow(e->entry[0].p1, e->entry[0].p1Len), "TCPDB&");
      EXPECT_EQ(Narrow(e->entry[0].p2, e->entry[0].p2Len), std::to_string(c.rows) + "&");
    }
  }
  // More than 50 other pages: 50 kept ("4103" first), each reported.
  rscpf_finish(-1);
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpvDB__start_store_TCPDB();
  for (int i = 0; i < 52; ++i) rscpsDB__store_TCPDB(cU("1100"));
  rscpce_clear_error();
  testing::internal::CaptureStderr();
  rscpzDB__fini_store_TCPDB(0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rscpmpGet()->db_cp_count, 50);
  EXPECT_EQ(rscpmpGet()->TCPDB_count, 52);
  EXPECT_EQ(LastText(), "TCPDB too many entries");
}
#else
// TCPDB is read in the system width: in the 16-bit tree a line of four
// UTF-16 units is a code page even where its UTF-8 bytes are five; the
// format errors are UTF-8 text on stderr in either width.
TEST_F(Platform, TCPDBLinesInTheSystemWidth) {
  EXPECT_FALSE(rscpPDbUtf16Only());
  const std::string err = Start(kWideLine);
#if ZOR_UC_WIDTH == 16
  EXPECT_EQ(err, "");
  EXPECT_EQ(DbCodePages(),
            "4\xE4"
            "03");
  EXPECT_EQ(rscpmpGet()->TCPDB_count, 1);
#else
  EXPECT_EQ(err,
            "TCPDB.DAT line 1: format error: \"4\xC3\xA4"
            "03\".\n");
  EXPECT_EQ(DbCodePages(), "1100");
  EXPECT_EQ(rscpmpGet()->TCPDB_count, 0);
#endif
  EXPECT_EQ(Start("TCPDB\n1100\r\n12345\n"), "TCPDB.DAT line 3: format error: \"12345\".\n");
  EXPECT_EQ(DbCodePages(), "1100");
}
#endif

// A TCP0I row "rfcMDMPinc_<sid>" naming a destination.
UcString Tcp0iRow(const std::string &sid, const std::string &dest) {
  std::string row(RSCP_TCP0I_ROW, ' ');
  const std::string name = "rfcMDMPinc_" + sid;
  row.replace(0, name.size(), name);
  row[20] = 'X';
  row.replace(21, 14, "20261213000000");
  row.replace(35, dest.size(), dest);
  return Widen(row);
}

// The fill's step after TCP0I and RFCDES: the whole consolidation in the
// Windows build, an empty caller list elsewhere; the TCP0I entries are
// collected where system characters are UTF-16.
TEST_F(Platform, LegacyCallerListStepOfTheFill) {
  ASSERT_EQ(rscpi_init(-1), 0);
  TraceCapture tf1(1);
  ASSERT_EQ(rscpRequestSemaAndWritePermission(1), 0);
  rscps0I__store_TCP0I(Tcp0iRow("AB1", "DEST_ONE").c_str());
  rscpTRr__add_RFCDES(cU("AB1"), cU("DEST_ONE"), cU("A8000J$$"));
  rscpTRr__add_RFCDES(cU("XY9"), cU("DEST_X"), cU("A1100D$$"));
  rscpcTR__consolidate_TCP0I_RFCDES();
  ASSERT_EQ(rscpReleaseWritePermissionAndSema(1), 0);
  EXPECT_EQ(rscpTR_TCP0I, nullptr);
  EXPECT_EQ(rscpTR_RFCDES, nullptr);
  std::vector<std::string> want;
  if (kWindows) {
    want = {"TCP0I/RFCDES consolidation. RFCDES: `XY9' from destination `DEST_X'.",
            "TCP0I/RFCDES consolidation. RFCDES: SID `AB1' already picked up: omit.",
            "TCP0I/RFCDES consolidation. Final Destinations: explicit 1, implicit 1."};
  } else if (ZOR_UC_WIDTH == 8) {
    want = {"TCP0I legacy caller. ignore RFC entry `rfcMDMPinc_AB1' in non-Unicode system."};
  }
  EXPECT_EQ(tf1.lines, want);
  if (kWindows) {
    EXPECT_EQ(Narrow(legacyInfoGet(cU("AB1"))), "A8000J$$");
    EXPECT_EQ(Narrow(legacyInfoGet(cU("XY9"))), "A1100D$$");
  } else {
    EXPECT_EQ(rscpmpGet()->legacy_list_len, 0);
    EXPECT_EQ(legacyInfoGet(cU("AB1")), nullptr);
  }
}

}  // namespace
