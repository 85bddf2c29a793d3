// The CPI-C trace file as a hostile caller switches it: no conversation may
// be left writing into a file the layer has closed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpictrc.h"
#include "krn/snc/sncint.h"

namespace {

void ResetTrace() {
  CpicTrcReset();
  tf = nullptr;
  SncSetTraceFile(nullptr);
  ct_level = 0;
}

// A caller's own file replaces the layer's file, which the layer closes:
// an open conversation must leave the closed file with it; a second
// caller's file replaces the first, which its caller may close at once.
// A conversation that writes nowhere keeps doing so.
TEST(CpicTrcHostile, CallersFileLeavesNoConversationOnTheClosedFile) {
  TrcDir dir;
  ResetTrace();
  CONV_PROTO *entry = FreshLayerWithConv("00000001");
  ASSERT_NE(entry, nullptr);
  CONV_PROTO *quiet = TakeConv(Id("00000002"));
  ASSERT_NE(quiet, nullptr);
  ASSERT_EQ(ZOR_CMTRACE(2, W(dir.File("own"))), CM_OK);
  FILE *own = cpic_tf;
  ASSERT_EQ(static_cast<FILE *>(entry->trace_file), own);
  quiet->trace_file = nullptr;
  FILE *mine = fopen(dir.File("mine").c_str(), "wb");
  ASSERT_NE(mine, nullptr);
  FILE *second = fopen(dir.File("second").c_str(), "wb");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(ZOR_CMSETTRACEPTR(mine, cU("mine"), 2), CM_OK);
  // "own" is closed now; a conversation line must not be written into it.
  EXPECT_EQ(static_cast<FILE *>(entry->trace_file), mine);
  EXPECT_EQ(static_cast<FILE *>(quiet->trace_file), nullptr);
  ASSERT_EQ(ZOR_CMSETTRACEPTR(second, cU("second"), 2), CM_OK);
  EXPECT_EQ(static_cast<FILE *>(entry->trace_file), second);
  EXPECT_EQ(static_cast<FILE *>(quiet->trace_file), nullptr);
  entry->trace_file = nullptr;
  ZOR_CMSETTRACEPTR(stderr, nullptr, 0);
  fclose(mine);
  fclose(second);
  ResetTrace();
  FreshCpicLayer();
}

// Waits (bounded) until done() holds; false when it never did.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A change of the file to its own name closes the file before it opens it
// again. Held up there (on the SNC lock, which the test holds), it must be
// one unit for the other changers: a level change waits for it instead of
// finding no file (20), and a new file asked meanwhile is the file in use
// afterwards, not one left open and lost.
TEST(CpicTrcHostile, FileChangeToItsOwnNameIsOneUnitForOtherChangers) {
  TrcDir dir;
  ResetTrace();
  unsetenv("CPIC_TRACE_DIR");
  // The thread library's locks hold only once the process is set up as
  // threaded (as the library's start-up does): until then the SNC lock the
  // test holds would let the change through.
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  const bool ownMutex = snc_global_mtx_addr.load() == nullptr;
  if (ownMutex) {
    ASSERT_EQ(ThrMtxInit(&snc_global_mtx, "SNC_GLOBAL_MTX"), THR_ERR_OK);
    snc_global_mtx_addr = &snc_global_mtx;
  }
  const std::string a = dir.File("a"), c = dir.File("c");
  ASSERT_EQ(ZOR_CMTRACE(2, W(a)), CM_OK);
  std::future<int> change, level, trace;
  {
    SncPMutexGuard snc;
    change = std::async(std::launch::async, [&] { return ZOR_CMCHANGETRACEFILE(W(a)); });
    ASSERT_TRUE(
        WaitFor([] { return static_cast<FILE *>(cpic_tf) == nullptr; }, std::chrono::seconds(10)));
    level = std::async(std::launch::async, [] { return ZOR_CMCHANGETRACELEVEL(3); });
    trace = std::async(std::launch::async, [&] { return ZOR_CMTRACE(2, W(c)); });
    // Before the mend both finished their work here, inside the change.
    WaitFor(
        [&] {
          return level.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                 static_cast<FILE *>(cpic_tf) != nullptr;
        },
        std::chrono::milliseconds(300));
  }
  EXPECT_EQ(change.get(), CM_OK);
  EXPECT_EQ(level.get(), CM_OK);
  EXPECT_EQ(trace.get(), CM_OK);
  DpTrc(cpic_tf, cU("last line\n"));
  fflush(cpic_tf);
  EXPECT_NE(ReadText(c).find("last line"), std::string::npos) << ReadText(a);
  ResetTrace();
  if (ownMutex && snc_global_mtx_addr.exchange(nullptr) != nullptr) ThrMtxDelete(&snc_global_mtx);
}

}  // namespace
