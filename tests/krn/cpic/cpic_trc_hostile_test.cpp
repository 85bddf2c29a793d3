// The CPI-C trace file as a hostile caller switches it: no conversation may
// be left writing into a file the layer has closed.
#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
