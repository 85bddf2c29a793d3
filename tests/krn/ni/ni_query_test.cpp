// Handle statistics and trace switches on real loopback handles: what one
// end counts as written the other end counts as read.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

namespace {

// Each test starts with one listening, one connecting and one accepted handle, all joined over
// loopback. The listener must exist before the connect, and the connect must come before the
// accept, which would otherwise wait out its 10000.
class NiQuery : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    // Starts at 0 and is passed by address; the connect below uses whatever the listener call
    // leaves in it.
    uint16_t port = 0;
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis_), 0);
    ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &cli_), 0);
    ASSERT_EQ(NiAcceptEx(lis_, 10000, &acc_, nullptr, nullptr), 0);
  }
  void TearDown() override {
    // Every close is expected to return 0, so a test must not close these three handles itself.
    EXPECT_EQ(NiCloseHandle(acc_), 0);
    EXPECT_EQ(NiCloseHandle(cli_), 0);
    EXPECT_EQ(NiCloseHandle(lis_), 0);
    NiFixture::TearDown();
  }
  NI_HDL lis_ = -1, cli_ = -1, acc_ = -1;
};

TEST_F(NiQuery, TrafficCountersAgreeAcrossTheConnection) {
  const char *msgs[] = {"first", "a somewhat longer second message"};
  for (const char *m : msgs) {
    unsigned written = 0, got = 0;
    ASSERT_EQ(NiWrite(cli_, m, static_cast<int>(strlen(m)), 10000, &written), 0);
    // The longer message has 32 characters, so either one fits whole in a single read.
    ZOR_RAW buf[64];
    ASSERT_EQ(NiRead(acc_, buf, sizeof buf, 10000, &got), 0);
    ASSERT_EQ(got, strlen(m));
  }
  EXPECT_EQ(NiHdlGetOutMsgs(cli_), 2u);
  EXPECT_EQ(NiHdlGetInMsgs(acc_), 2u);
  EXPECT_EQ(NiHdlGetInMsgs(cli_), 0u);
  // Only a lower bound, 5 + 32 = 37, so octets counted beyond the text are allowed; the next line
  // demands that both ends agree exactly.
  EXPECT_GE(NiHdlGetOutOctets(cli_), strlen(msgs[0]) + strlen(msgs[1]));
  EXPECT_EQ(NiHdlGetInOctets(acc_), NiHdlGetOutOctets(cli_));
  EXPECT_EQ(NiHdlGetOutOctets(acc_), 0u);
  EXPECT_EQ(NiHdlGetConStat(cli_), NI_CONNECTED);
  EXPECT_EQ(NiHdlGetConStat(lis_), NI_LISTEN);
  EXPECT_EQ(NiGetHdlTblIdx(acc_), NiISlotOf(acc_));
  // Taken after the handles were made, so a start time later than this is wrong.
  time_t now = time(nullptr);
  EXPECT_LE(NiHdlGetStartTime(acc_), now);
  EXPECT_GE(NiHdlGetStartTime(acc_), now - 60);
}

// Refusals: the failure value and NIEINVAL with its detail in the error
// information; nothing of the handle changes.
TEST_F(NiQuery, RefusedQueriesRecordTheReason) {
  int slots = static_cast<int>(ni_max_hdls);
  // Keeps the slot bits and steps the low three bits by one modulo 8: low bits 2 become 3, and 7
  // wraps to 0 without carrying into the slot.
  int reused = (acc_ & ~7) | ((acc_ + 1) & 7);
  struct Row {
    const char *what;
    int hdl;
    const char *detail;
  } rows[] = {
      {"none", -1, "invalid hdl"},
      {"reused generation", reused, "invalid hdl"},
      {"slot index equal to the table size", slots << 3, "invalid hdl"},
      {"listen handle", lis_, "parameter invalid (pHdl->mType == NI_LISTEN)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the previous row's error, so the code and detail checked below must come from this
    // call.
    ErrFree();
    EXPECT_EQ(NiHdlGetInMsgs(r.hdl), 0u);
    EXPECT_EQ(nitest::Rc(), NIEINVAL);
    EXPECT_NE(nitest::Detail().find(r.detail), std::string::npos) << nitest::Detail();
    EXPECT_NE(nitest::Detail().find("NiHdlGetInMsgs"), std::string::npos) << nitest::Detail();
  }
  ErrFree();
  EXPECT_EQ(NiGetHdlTblIdx(reused), -1);
  EXPECT_EQ(NiHdlSetTrace(reused, 1), NIEINVAL);
  // acc_ shares its slot with the refused number, so a flag set through that number would show
  // here.
  EXPECT_EQ(NiHdlGetTrace(acc_), 0);
}

TEST_F(NiQuery, TraceFlagsOfOneAndOfAllHandles) {
  EXPECT_EQ(NiHdlSetTrace(cli_, 0x101), 0);  // only the low byte counts
  EXPECT_EQ(NiHdlGetTrace(cli_), 1);
  EXPECT_EQ(NiHdlGetTrace(acc_), 0);
  NiSetTraceAll();
  for (NI_HDL h : {lis_, cli_, acc_}) EXPECT_EQ(NiHdlGetTrace(h), 1) << h;
  NiClearTraceAll();
  for (NI_HDL h : {lis_, cli_, acc_}) EXPECT_EQ(NiHdlGetTrace(h), 0) << h;
}

// An accepted handle is traced when its listen handle is, and otherwise
// keeps what the trace-all switch gave it at creation.
TEST_F(NiQuery, AcceptedHandleTakesTheListenTraceOnlyWhenOn) {
  uint16_t port = 0;
  NI_NODEADDR bound, lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiHdlGetName(lis_, &bound, &port, nullptr), 0);
  struct Row {
    const char *what;
    unsigned char traceAll, listenTrace, accepted;
  } rows[] = {
      {"neither", 0, 0, 0},
      {"listen handle traced", 0, 1, 1},
      {"trace-all on, listen handle made before it", 1, 0, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Both switches must be set before the connect and accept, because the accepted handle gets
    // its flag when it is created.
    ASSERT_EQ(NiHdlSetTrace(lis_, r.listenTrace), 0);
    ASSERT_EQ(NiSetParam(NIP_TRACE_ALL, r.traceAll), 0);
    NI_HDL cli = -1, acc = -1;
    ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &cli), 0);
    ASSERT_EQ(NiAcceptEx(lis_, 10000, &acc, nullptr, nullptr), 0);
    EXPECT_EQ(NiHdlGetTrace(acc), r.accepted);
    // The last row turns the switch on and no further row would turn it off.
    NiSetParam(NIP_TRACE_ALL, 0);
    EXPECT_EQ(NiCloseHandle(acc), 0);
    EXPECT_EQ(NiCloseHandle(cli), 0);
  }
}

TEST_F(NiQuery, MaskSwitches) {
  // Both masks are globals restored at the end. The checks between are EXPECTs, as a failing
  // ASSERT would return before the restore.
  uint64_t savedNi = niTraceMask, savedSi = siTraceMask;
  {
    TraceCapture trc(2);
    // Clears all bits first, so the mask can equal bit 40 alone afterwards.
    EXPECT_EQ(NiDisableTrace(~uint64_t{0}), 0);
    EXPECT_EQ(NiEnableTrace(uint64_t{1} << 40), 0);
    EXPECT_EQ(niTraceMask, uint64_t{1} << 40);
    EXPECT_NE(trc.Text().find("NiEnableTrace: new mask 0000010000000000"), std::string::npos)
        << trc.Text();

    EXPECT_EQ(NiSetSiTrace(0xF0), 0);
    EXPECT_EQ(NiEnableSiTrace(0x3), 0);
    EXPECT_EQ(NiDisableSiTrace(0x30), 0);
    // 0xF0 with 0x3 added is 0xF3; taking out 0x30 leaves 0xC3.
    EXPECT_EQ(NiGetSiTrace(12345), 0xC3u);
  }
  {
    TraceCapture quiet(1);
    EXPECT_EQ(NiSetSiTrace(0x1), 0);
    EXPECT_EQ(quiet.Text().find("new mask"), std::string::npos);
  }
  niTraceMask = savedNi;
  siTraceMask = savedSi;
}

}  // namespace
