// Invalidation, reorganisation, reconnect and the readers' version check.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "krn/rscp/cache/rscpmq.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

// Every test here starts from a built block in the initialized state, because SetUp runs the start
// after the base fixture's own set-up. ASSERT stops the set-up at once if the start fails, since
// the tests read through rscpmpGet() without a null check.
class Reorg : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  // Only the reason varies between tests. The widened copy lives until the call returns, and its
  // length is passed explicitly. The return code is handed back so that a test can check a refusal
  // as well as a success.
  static int Invalidate(const char *why) {
    const UcString text = Widen(why);
    return rscpict3_invalidate_convert_tables(nullptr, nullptr, text.c_str(),
                                              static_cast<int>(text.size()), -1);
  }
};

TEST_F(Reorg, TwoInvalidationsOneRebuild) {
  rscpCCC_t *before = rscpmpGet();
  const uint32_t v = rscpReorgVersion(before);
  EXPECT_EQ(Invalidate("first"), 0);
  EXPECT_EQ(Invalidate("second"), 0);
  // Each invalidation raises the version by one, in the block and in the process's own record
  // alike, but reorg_done is merely cleared. Two invalidations therefore leave a single rebuild
  // due.
  EXPECT_EQ(rscpReorgVersion(before), v + 2);
  EXPECT_EQ(h_last_reorg_version_seen, v + 2);
  EXPECT_EQ(rscpReorgDone(before), 0);
  // The later reason replaces the earlier one and is padded with blanks: 6 characters of "second"
  // plus 30 blanks fill the 36 places.
  EXPECT_EQ(Text(before->reorg_reason, 36), "second" + std::string(30, ' '));
  long errors = 0, warnings = 0;
  rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings);
  EXPECT_EQ(warnings, 1) << "reorg_done FALSE";
  EXPECT_EQ(rscpnr__need_reorg(0, -1), 0);
  EXPECT_EQ(Sleeps(), 1);
  rscpCCC_t *after = rscpmpGet();
  // From here on the old pointer is only compared, not read, because the rebuild may already have
  // released that block.
  EXPECT_NE(after, before) << "rebuilt aside";
  EXPECT_EQ(rscpReorgDone(after), 1);
  EXPECT_EQ(rscpReorgVersion(after), v + 2) << "same sizes keep the version";
  EXPECT_EQ(after->noof_reorgs, 1u);
  EXPECT_EQ(after->length, 6000000u);
  EXPECT_EQ(after->noof_char_codes, 396);
  EXPECT_EQ(h_ccc_state.load(), CCC_initialized);
  EXPECT_EQ(rscpnr__need_reorg(0, -1), 0);
  EXPECT_EQ(Sleeps(), 1) << "nothing to rebuild";
  rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings);
  EXPECT_EQ(errors + warnings, 0);
  // The syslog of the rebuild: size and reason.
  bool e14 = false;
  for (const std::string &s : Slogs())
    if (s.compare(0, 4, "E14:") == 0) {
      e14 = true;
      // After the 4 characters of "E14:" come 17 more: the 7-character name and the size
      // right-aligned in 10 places. The reason thus starts at offset 4 + 17 = 21.
      EXPECT_EQ(s.substr(4, 17), "RSCPCCC   6000000");
      EXPECT_EQ(s.substr(21, 6), "second");
    }
  EXPECT_TRUE(e14);
}

// rscp/ccc/dump other than "0" prints the old block's report to stderr
// before the rebuild, each line ending in CR LF.
TEST_F(Reorg, DumpBeforeRebuild) {
  for (const char *value : {"0", "1"}) {
    SCOPED_TRACE(value);
    Params()["rscp/ccc/dump"] = value;
    ASSERT_EQ(Invalidate("dump"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscpnr__need_reorg(0, -1), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    if (value[0] == '0') {
      EXPECT_EQ(out.find("Last state"), std::string::npos) << out;
      continue;
    }
    const std::string head =
        "rscpmc:rscpnr__need_reorg()\n      : Last state before reorganizing:\n";
    // The report must be the very first output, so the heading is compared at offset 0. Its
    // newlines also guarantee that the backward search below finds one.
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    EXPECT_NE(out.find("| Char code cache\r\n"), std::string::npos);
    EXPECT_NE(out.find("| noof char codes                396\r\n"), std::string::npos);
    // The wait before clearing follows the report.
    const size_t wait = out.find("WaitBeforeClearing");
    ASSERT_NE(wait, std::string::npos);
    // Cuts just after the last newline before the wait message, so the report ends with its own
    // last complete line and the CR LF check looks at that line.
    const std::string report = out.substr(0, out.rfind('\n', wait) + 1);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  }
}

TEST_F(Reorg, TheReadersVersionCheck) {
  // The hook is a plain function pointer, so its lambda can't capture. A static counter is
  // reachable without capture, but has to be reset by hand.
  static std::atomic<int> takes{0};
  takes = 0;
  rscpSetHook_GetSemaphore([](int l, int f) {
    ++takes;
    return rscph_GetSemaphore(l, f);
  });
  rscpCCC_t *base = nullptr;
  uint32_t version = rscpReorgVersion(rscpmpGet());
  EXPECT_EQ(rscpcwr__check_and_wait_for_reorg(&base, &version), 0);
  EXPECT_EQ(takes.load(), 0) << "the current version takes no lock";
  // With a matching version the caller's base pointer is left untouched, here still null.
  EXPECT_EQ(base, nullptr);
  Invalidate("check");
  // Cleared again so that only the semaphore taken by the check itself is counted, not one taken
  // while invalidating.
  takes = 0;
  EXPECT_EQ(rscpcwr__check_and_wait_for_reorg(&base, &version), 0);
  // The version is both input and output: the stale value triggers the rebuild, then base and
  // version are set to those of the new block.
  EXPECT_EQ(base, rscpmpGet());
  EXPECT_EQ(version, rscpReorgVersion(base));
  EXPECT_EQ(takes.load(), 1);
  rscpSetHook_GetSemaphore(nullptr);
}

TEST_F(Reorg, Cache07AboveHalfIsRebuiltWithTheAreaItHad) {
  // 3500000 is more than half of the 6000000 block. The option is accepted and stored in the
  // current block, yet the rebuild comes back with 600000, which leaves end_t2 at 6000000 - 600000
  // = 5400000.
  EXPECT_EQ(rscpso_set_option(3, 3500000, -1), 0);
  EXPECT_EQ(rscpmpGet()->cache07_size, 3500000u);
  EXPECT_EQ(rscpnr__need_reorg(0, -1), 0);
  EXPECT_EQ(rscpmpGet()->length, 6000000u);
  EXPECT_EQ(rscpmpGet()->cache07_size, 600000u);
  EXPECT_EQ(rscpmpGet()->end_t2, 5400000u);
}

TEST_F(Reorg, FreshSizesStartAboveEveryVersionSeen) {
  // The new version is one above the highest of the old version, the reorganisation count and the
  // version seen, and at least 2: 500 gives 501, and 7 reorganisations give 8. An old version of
  // 1000000 is not carried on and restarts at 2.
  struct Case {
    uint32_t old_version, old_reorgs, seen, expect;
  } cases[] = {
      {0, 0, 0, 2},
      {1000000, 0, 0, 2},
      {500, 0, 0, 501},
      {0, 7, 0, 8},
      // The build itself raised the version seen to 901 first.
      {500, 0, 900, 902},
  };
  // Each case runs on the block the previous one built, so all the inputs are set anew in every
  // round.
  for (const Case &c : cases) {
    rscpCCC_t *ccc = rscpmpGet();
    // An unsound old header makes the sizes come fresh.
    ccc->max_enhanced_uchar = 0;
    rscpSetReorgVersion(ccc, c.old_version);
    ccc->noof_reorgs = c.old_reorgs;
    h_last_reorg_version_seen = c.seen;
    // Without this the call would find nothing to rebuild and the version would stay as set.
    rscpSetReorgDone(ccc, 0);
    ASSERT_EQ(rscpnr__need_reorg(0, -1), 0);
    EXPECT_EQ(rscpReorgVersion(rscpmpGet()), c.expect) << c.old_version << "/" << c.old_reorgs;
    EXPECT_EQ(h_last_reorg_version_seen, c.expect);
    EXPECT_EQ(rscpmpGet()->max_enhanced_uchar, 1200000u);
    // The count of reorganisations is carried over even when the sizes come fresh.
    EXPECT_EQ(rscpmpGet()->noof_reorgs, c.old_reorgs + 1);
  }
}

TEST_F(Reorg, DataDictionaryInvalidation) {
  rscpCCC_t *ccc = rscpmpGet();
  const uint32_t v = rscpReorgVersion(ccc), seen = h_last_reorg_version_seen;
  EXPECT_EQ(rscpict4_invalidate_convert_tables(cU("DD*"), 3, nullptr, nullptr, nullptr, 0, -1), 0);
  EXPECT_EQ(ccc->dd_reorg_version, 1u);
  EXPECT_EQ(rscpReorgVersion(ccc), v + 1);
  // The block is now one version ahead of the process. The ordinary invalidation further down
  // brings both to v + 2.
  EXPECT_EQ(h_last_reorg_version_seen, seen) << "the process's version stays";
  // No reason was passed, so the function's own name, 34 characters long, is stored instead.
  EXPECT_EQ(Text(ccc->reorg_reason, 34), "rscpict4_invalidate_convert_tables");
  // "*" alone is an ordinary invalidation.
  EXPECT_EQ(rscpict4_invalidate_convert_tables(cU("*"), 1, nullptr, nullptr, nullptr, 0, -1), 0);
  EXPECT_EQ(ccc->dd_reorg_version, 1u);
  EXPECT_EQ(h_last_reorg_version_seen, v + 2);
  EXPECT_EQ(rscpnr__need_reorg(0, -1), 0);
  EXPECT_EQ(h_rscp_dd_reorg_version, 0u) << "carried only into a block of fresh sizes";
}

TEST_F(Reorg, ReconnectByState) {
  EXPECT_EQ(rscpr__reconnect(-1), 0);
  rscpss__set_h_ccc_state(CCC_not_good);
  EXPECT_EQ(rscpr__reconnect(-1), RSCPENOCONV);
  EXPECT_EQ(LastText(), "CCC not proper initialized");
  // The failed reconnect left the state as it was, so this call still meets CCC_not_good.
  EXPECT_EQ(Invalidate("x"), RSCPEINTERN) << "state 3 is no state to invalidate in";
  // State 5 with tables to rebuild: the reconnect rebuilds and is back.
  rscpss__set_h_ccc_state(CCC_reinitialize);
  // Marks the rebuild as due directly, without raising the version.
  rscpSetReorgDone(rscpmpGet(), 0);
  TraceCapture t1(1);
  EXPECT_EQ(rscpr__reconnect(-1), 0);
  EXPECT_EQ(h_ccc_state.load(), CCC_initialized);
  ASSERT_FALSE(t1.lines.empty());
  EXPECT_EQ(t1.lines.back(),
            "Code page converter switched back to initialized state. CCC.reorg_done=T.");
  // The lazy start in state 5 is the reconnect; a block rebuilt before the
  // state changed looks no better.
  rscpss__set_h_ccc_state(CCC_reinitialize);
  t1.lines.clear();
  // The state is 5 again, but reorg_done is still 1 from the rebuild above. With no rebuild due
  // the reconnect fails and the state stays.
  EXPECT_EQ(rscpi_init_just_in_case(cU("x")), RSCPENOCONV);
  EXPECT_EQ(LastText(), "DB offline and/or CCC not good");
  // The comparison's heading names both stamps, each in 14 places.
  EXPECT_NE(std::find(t1.lines.begin(), t1.lines.end(),
                      "rscpr__reconnect:    h_ccc_state <-> CCC.lastreorgd"),
            t1.lines.end());
  EXPECT_EQ(h_ccc_state.load(), CCC_reinitialize);
}

std::vector<std::string> g_called;
void RecordCall(const ZOR_UC *function, int len, const void *, int, ZOR_UC *) {
  g_called.push_back(Narrow(function, static_cast<size_t>(len)));
}

// Both ways into a rebuild announce "rscpmreorg" to the function-trace
// hooks while the switch is on: the reader's version check and the
// reconnect in state 5.
TEST_F(Reorg, RebuildsAreAnnouncedToTheFunctionTrace) {
  // Static, so that the array the hook is given outlives this function's frame.
  static unsigned char on[32] = {0, 1};
  rscpSetHook_rstrswbptr(on);
  rscpSetHook_rstrwcf__(RecordCall);
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "version check");
    g_called.clear();
    if (reconnect) {
      rscpss__set_h_ccc_state(CCC_reinitialize);
      rscpSetReorgDone(rscpmpGet(), 0);
      EXPECT_EQ(rscpr__reconnect(-1), 0);
    } else {
      // Read before the invalidation, so it is one version behind and the check has to rebuild. A
      // null base pointer is accepted here.
      uint32_t known = rscpReorgVersion(rscpmpGet());
      Invalidate("again");
      EXPECT_EQ(rscpcwr__check_and_wait_for_reorg(nullptr, &known), 0);
    }
    EXPECT_NE(std::find(g_called.begin(), g_called.end(), "rscpmreorg"), g_called.end());
  }
  rscpSetHook_rstrwcf__(nullptr);
  rscpSetHook_rstrswbptr(nullptr);
}

TEST_F(Reorg, FinishAfterInvalidationFreesEverything) {
  Invalidate("gone");
  EXPECT_EQ(rscpf_finish(-1), 0);
  EXPECT_EQ(rscpmpGet(), nullptr);
  // The finish left no replaced block waiting to be freed, although the invalidation was never
  // followed by a rebuild.
  EXPECT_EQ(rscprc__reclaim_blocks(), 0);
  EXPECT_EQ(Invalidate("nothing"), 0) << "nothing to invalidate in state 0";
}

}  // namespace
