// Traffic control on accepted loopback handles with real traffic; the
// check's clock is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

#if !defined(_WIN32)
#include "tests/include/wallstep.h"
#endif

namespace {

std::atomic<time_t> g_now{1000000};
time_t FakeNow() { return g_now.load(); }

// What a callback saw and what it does.
enum class Act { kNothing, kReRegister, kClose, kDelete };
struct CbState {
  Act act = Act::kNothing;
  std::vector<NI_HDL> calls;
  void *seenUserData = nullptr;
  NI_TC_PARAM again{};  // the record of a re-registration
};

void Callback(NI_HDL hdl, void *pUserData) {
  auto *st = static_cast<CbState *>(pUserData);
  st->calls.push_back(hdl);
  st->seenUserData = pUserData;
  switch (st->act) {
    case Act::kNothing: break;
    case Act::kReRegister: NiTcAddHdl(hdl, &st->again); break;
    case Act::kClose: EXPECT_EQ(NiCloseHandle(hdl), 0); break;
    case Act::kDelete: NiTcDelHdl(hdl); break;
  }
}

// A registration: one message to read within checkTime, the callback with st.
NI_TC_PARAM Param(int64_t checkTime, CbState *st) {
  NI_TC_PARAM p;
  EXPECT_EQ(NiTcInitParam(&p), 0);
  p.checkTime = checkTime;
  p.inMsgs = 1;
  p.callback = Callback;
  p.userData = st;
  return p;
}

int ListLength() {
  ThrRecMtxLock(&tcListMutex);
  int n = 0;
  for (NITAB *p = g_pTcHdlList; p != nullptr; p = p->mTcNext) ++n;
  ThrRecMtxUnlock(&tcListMutex);
  return n;
}

bool Listed(NI_HDL h) { return NiITcInList(&nitab[NiISlotOf(h)]); }

class NiTc : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    NiITcSetClock(FakeNow);
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    uint16_t port = 0;
    ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis_), 0);
    ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &cli_), 0);
    ASSERT_EQ(NiAcceptEx(lis_, 10000, &acc_, nullptr, nullptr), 0);
  }
  void TearDown() override {
    NiITcSetClock(nullptr);
    // A callback of the test may have closed the accepted handle already.
    for (NI_HDL h : {acc_, cli_, lis_}) (void)NiCloseHandle(h);
    NiFixture::TearDown();
  }
  // One framed message from the client to the accepted handle.
  void Traffic() {
    unsigned w = 0, r = 0;
    ASSERT_EQ(NiWrite(cli_, "ping", 4, 10000, &w), 0);
    ZOR_RAW buf[16];
    ASSERT_EQ(NiRead(acc_, buf, sizeof buf, 10000, &r), 0);
  }
  NI_HDL lis_ = -1, cli_ = -1, acc_ = -1;
};

// The lifecycle of one registration, one row per case.
TEST_F(NiTc, CheckOutcomes) {
  struct Row {
    const char *what;
    bool trafficBefore;  // a message before the registration
    bool trafficAfter;   // a message after it
    int advance;         // seconds the clock moves before the check
    Act act;
    int calls;  // callbacks of the check
    bool listedAfter;
    const char *line;  // in the trace of the check ("" none)
  } rows[] = {
      {"minimum reached in time", false, true, 0, Act::kNothing, 0, false, "invalid status of hdl"},
      {"minimum reached, time passed", false, true, 30, Act::kNothing, 0, false,
       "invalid status of hdl"},
      {"short, time ahead", false, false, 9, Act::kNothing, 0, true, ""},
      {"short, time passed, callback idle", false, false, 10, Act::kNothing, 1, false,
       "must be removed from application\nremove handle form list"},
      {"minimum counted from the registration", true, false, 10, Act::kNothing, 1, false,
       "must be removed from application"},
      {"callback registers again", false, false, 10, Act::kReRegister, 1, true,
       "calling traffic control callback"},
      {"callback takes it off", false, false, 10, Act::kDelete, 1, false, "removed hdl"},
      {"callback closes it", false, false, 10, Act::kClose, 1, false, "removed hdl"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    if (acc_ == NI_INVALID_HDL) {  // the previous row closed it
      ASSERT_EQ(NiCloseHandle(cli_), 0);
      NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
      uint16_t port = 0;
      ASSERT_EQ(NiHdlGetName(lis_, &lo, &port, nullptr), 0);
      lo = NI_ADDR_LOCAL_I4_INIT;
      ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &cli_), 0);
      ASSERT_EQ(NiAcceptEx(lis_, 10000, &acc_, nullptr, nullptr), 0);
    }
    if (r.trafficBefore) Traffic();
    CbState st;
    st.act = r.act;
    st.again = Param(60, &st);
    NI_TC_PARAM p = Param(10, &st);
    ASSERT_EQ(NiTcAddHdl(acc_, &p), 0);
    if (r.trafficAfter) Traffic();
    g_now += r.advance;
    const NI_HDL h = acc_;
    const time_t before = nitab[NiISlotOf(h)].mTcDeadline;
    TraceCapture trc(2);
    EXPECT_EQ(NiTcCheck(), 0);
    EXPECT_EQ(static_cast<int>(st.calls.size()), r.calls);
    if (r.calls > 0) {
      EXPECT_EQ(st.calls[0], h);
      EXPECT_EQ(st.seenUserData, &st);
    }
    if (r.act == Act::kClose) {
      EXPECT_EQ(NiHdlGetConStat(h), 0);
      acc_ = NI_INVALID_HDL;
    } else {
      EXPECT_EQ(Listed(h), r.listedAfter);
    }
    if (r.act == Act::kReRegister) EXPECT_EQ(nitab[NiISlotOf(h)].mTcDeadline, before + 60);
    EXPECT_EQ(ListLength(), r.listedAfter ? 1 : 0);
    if (*r.line) EXPECT_TRUE(trc.Has(r.line)) << trc.Text();
    if (r.act != Act::kNothing) EXPECT_FALSE(trc.Has("must be removed")) << trc.Text();
    if (r.listedAfter) EXPECT_EQ(NiTcDelHdl(h), 0);
  }
}

#if !defined(_WIN32)
// The check times run on a clock of their own: a step of the wall clock
// makes no handle due (forward) and keeps none from being due (back).
TEST_F(NiTc, WallClockStepsMoveNoCheckTime) {
  NiITcSetClock(nullptr);
  struct Restore {
    ~Restore() { g_wallStep = 0; }
  } restore;
  CbState st;
  NI_TC_PARAM p = Param(1, &st);
  ASSERT_EQ(NiTcAddHdl(acc_, &p), 0);
  const long start = NiPNowSec();
  g_wallStep = 86400;
  ASSERT_EQ(NiTcCheck(), 0);
  EXPECT_TRUE(st.calls.empty());
  g_wallStep = -86400;
  while (NiPNowSec() <= start + 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(NiTcCheck(), 0);
  EXPECT_EQ(st.calls.size(), 1u);
}
#endif

// Registering twice keeps one entry and moves the check time; a closed
// handle leaves the list with its close, so the check calls nobody.
TEST_F(NiTc, RegisterAgainAndClose) {
  CbState st;
  NI_TC_PARAM p = Param(10, &st);
  p.inMsgs = 0;
  p.outOctets = 100;
  {
    TraceCapture trc(2);
    ASSERT_EQ(NiTcAddHdl(acc_, &p), 0);
    g_now += 5;
    ASSERT_EQ(NiTcAddHdl(acc_, &p), 0);
    EXPECT_TRUE(
        trc.Has("NiITcAddHdl: add hdl " + std::to_string(acc_) + " in traffic control list"))
        << trc.Text();
    EXPECT_TRUE(
        trc.Has("NiITcAddHdl: update hdl " + std::to_string(acc_) + " in traffic control list"))
        << trc.Text();
  }
  EXPECT_EQ(ListLength(), 1);
  g_now += 9;  // 14 s after the first registration, 9 after the second
  NiTcCheck();
  EXPECT_TRUE(st.calls.empty());
  const NI_HDL h = acc_;
  ASSERT_EQ(NiCloseHandle(acc_), 0);
  acc_ = NI_INVALID_HDL;
  EXPECT_EQ(ListLength(), 0);
  g_now += 100;
  NiTcCheck();
  EXPECT_TRUE(st.calls.empty());
  (void)h;
}

// Refusals: the handle and the record, and what error information each
// leaves.
TEST_F(NiTc, Refusals) {
  CbState st;
  NI_TC_PARAM good = Param(1, &st);
  struct Row {
    const char *what;
    NI_HDL hdl;
    NI_TC_PARAM param;
    bool nullParam;
    const char *detail;  // error information ("" none)
    const char *line;    // trace line ("" none)
  } rows[] = {
      {"connected, not accepted", cli_, good, false,
       "NiITcAddHdl: parameter invalid (pHdl->mType != NI_ACCEPTED)", ""},
      {"listen handle", lis_, good, false, "pHdl->mType != NI_ACCEPTED", ""},
      {"no handle", -1, good, false, "invalid hdl", ""},
      {"no record", acc_, good, true, "NiITcCheckParam: parameter invalid (pParam == NULL)", ""},
      {"check time 0", acc_,
       [&] {
         auto q = good;
         q.checkTime = 0;
         return q;
       }(),
       false, "", "NiITcCheckParam: invalid TC checktime '0'"},
      {"no minimum", acc_,
       [&] {
         auto q = good;
         q.inMsgs = 0;
         return q;
       }(),
       false, "",
       "invalid TC thresholds\ninOctets = '0', outOctets = '0'\ninMsgs = '0', outMsgs = '0'"},
      {"no callback", acc_,
       [&] {
         auto q = good;
         q.callback = nullptr;
         return q;
       }(),
       false, "", "NiITcCheckParam: invalid TC callback"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ErrFree();
    TraceCapture trc(1);
    EXPECT_EQ(NiTcAddHdl(r.hdl, r.nullParam ? nullptr : &r.param), NIEINVAL);
    if (*r.detail) {
      EXPECT_NE(nitest::Detail().find(r.detail), std::string::npos) << nitest::Detail();
    } else {
      EXPECT_EQ(nitest::Detail(), "");
    }
    if (*r.line) EXPECT_TRUE(trc.Has(r.line)) << trc.Text();
    EXPECT_EQ(ListLength(), 0);
  }
  ErrFree();
  EXPECT_EQ(NiTcDelHdl(acc_), NIEINVAL);  // not registered
  EXPECT_EQ(nitest::Detail(), "");
  EXPECT_EQ(NiTcInitParam(nullptr), NIEINVAL);
  EXPECT_NE(nitest::Detail().find("NiTcInitParam: parameter invalid (pParam == NULL)"),
            std::string::npos);
  NI_TC_PARAM dirty;
  memset(&dirty, 0xAB, sizeof dirty);
  EXPECT_EQ(NiTcInitParam(&dirty), 0);
  EXPECT_EQ(dirty.checkTime, 0);
  EXPECT_EQ(dirty.callback, nullptr);
  // A huge check time never comes, and a limit never wraps to "reached".
  Traffic();
  NI_TC_PARAM far = good;
  far.checkTime = INT64_MAX;
  far.inMsgs = 0;
  far.inOctets = UINT64_MAX;
  ASSERT_EQ(NiTcAddHdl(acc_, &far), 0);
  NiTcCheck();
  EXPECT_TRUE(Listed(acc_));
  EXPECT_TRUE(st.calls.empty());
  EXPECT_EQ(NiTcDelHdl(acc_), 0);
}

}  // namespace
