// Log lines in the trace and the system-log records behind the hooks.
#include <cstring>
#include <string>
#include <vector>

#include "tests/krn/dptrc/dptrc_fixture.h"
#include "zoruc.h"

using namespace dptrc_test;

namespace {

// Checks log events at their two outputs: the ***LOG line in the trace and the system-log record
// passed to a writer hook. The DpELog functions write to the trace, the DpSLog functions to the
// hook, and DPLOG to both. The LogLines fixture makes tf the scratch stream and starts without
// hooks, so a test that wants records calls CTrcHookRslg first and then reads them from g_records.
// Calls run inside a DpTrcEntry after CTrcSaveLocation, because the saved file and line end up in
// both outputs.
const std::string kStamp = "[Thr 42] Tue Nov 14 22:13:20 2023\n";

struct Record {
  int type;
  std::string id;
  std::string rec;
};
std::vector<Record> g_records;

// Copies the wide records by count, since they can hold NULs behind a short line number where
// strlenUc would stop.
void WriteRecord(int type, const ZOR_UC *id, const ZOR_UC *rec) {
  // Records of type 108/109 are 64 characters wide; 32 holds a string.
  size_t n = type == 32 ? strlenUc(rec) : 64;
  g_records.push_back({type, Narrow(id), Narrow(rec, n)});
}
// Cuts or pads with blanks to the exact width and writes no terminator: "t2" in a field of 7
// becomes "t2" and five blanks.
void FixedCopy(ZOR_UC *field, const ZOR_UC *text, int width) {
  size_t n = strlenUc(text);
  if (n > (size_t)width) n = (size_t)width;
  memcpyUc(field, text, n);
  memsetUc(field + n, ' ', (size_t)width - n);
}
long g_param_value = 0;
// Hands the value back, so a result of -1 proves the hook was called; without a hook the result is
// 0.
long OneParam(const ZOR_UC *, long value) { return g_param_value = value; }

class LogLines : public TraceTest {
 protected:
  void SetUp() override {
    // The base SetUp goes first because it creates fp, which tf takes next.
    TraceTest::SetUp();
    tf = fp;
    ct_log_level = 3;
    g_records.clear();
    CTrcHookRslg(nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    CTrcHookRslg(nullptr, nullptr, nullptr);
    TraceTest::TearDown();
  }
};

TEST_F(LogLines, TraceLineGolden) {
  struct {
    const char *name;
    void (*write)();
    std::string expected;
  } cases[] = {
      {"DpELogFun squeezes blanks and keeps the sign blank",
       [] { DpELogFun(cU("Q0I"), cU("ErrSet"), cU("rc"), cU("% 4.4d   and  %s"), 665, cU("x")); },
       kStamp + "[Thr 42] ***LOG Q0I=> ErrSet, rc ( 0665 and x) [errinfo.cpp  310]\n"},
      {"DpELog cuts at 99",
       [] { DpELog(cU("S0R"), cU("%s"), Widen(std::string(150, 'y')).c_str()); },
       kStamp + "[Thr 42] ***LOG S0R=> " + std::string(99, 'y') + " [errinfo.cpp  310]\n"},
      {"DpELogErr does not cut",
       [] { DpELogErr(tf, cU("S0T"), cU("%s"), Widen(std::string(150, 'z')).c_str()); },
       kStamp + "[Thr 42] ***LOG S0T=> " + std::string(150, 'z') + " [errinfo.cpp  310]\n"},
      {"id is three characters", [] { DpELog(cU("Q1Kxx"), cU("attach refused")); },
       kStamp + "[Thr 42] ***LOG Q1K=> attach refused [errinfo.cpp  310]\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands still, so the stamp memory is reset to let each case begin with its own
    // stamp line.
    DpIResetForTest();
    DpISetClock(FakeNow, FakeLocal);
    DpISetThreadIdFunc(FakeThr);
    ct_level = 2;
    FILE *f = tmpfile();
    tf = f;
    {
      DpTrcEntry entry;
      CTrcSaveLocation(cU("krn/dptrc/errinfo.cpp"), 310);
      c.write();
    }
    EXPECT_EQ(Contents(f), c.expected);
    fclose(f);
  }
}

TEST_F(LogLines, ComponentHandleLogLine) {
  ct_time_res = 0;
  FILE *c = nullptr;
  CTrcSetFp(fp, 2);
  ASSERT_EQ(CTrcNewComp('g', &c, nullptr), DPTRC_OK);
  // Two blanks per indent step, deep indents too: a log line has no
  // 31-blank limit.
  std::string expected;
  for (int indent : {1, 20}) {
    CTrcSetHdlIndent(c, indent);
    {
      DpTrcEntry entry;
      CTrcSaveLocation(cU("gw.c"), 5);
      // The %s inside the argument must come out as it stands: the message is formatted once.
      DpELogErr(c, cU("S0S"), cU("connect to %s"), cU("gw%s01"));
    }
    expected += "[Thr 42] G  " + std::string(2 * indent, ' ') +
                "***LOG S0S=> connect to gw%s01 [gw.c         5]\n";
  }
  EXPECT_EQ(Out(), expected);
}

TEST_F(LogLines, NoHooksNoRecords) {
  {
    DpTrcEntry entry;
    DpSLog(cU("S0T"), cU("x"));
    DpSLogFun(cU("S0T"), cU("a"), cU("b"), cU("x"));
    DpSLogErr(fp, cU("S0T"), cU("x"));
  }
  EXPECT_TRUE(g_records.empty());
  EXPECT_EQ(CTrcRslgw1param(cU("gwhost"), -1), 0);
}

TEST_F(LogLines, SystemLogRecords) {
  CTrcHookRslg(OneParam, WriteRecord, FixedCopy);
  EXPECT_EQ(CTrcRslgw1param(cU("gwhost"), -1), -1);
  EXPECT_EQ(g_param_value, -1);
  std::string t52(52, 'a'), t53(53, 'b'), t38(38, 'c');
  errno = EPIPE;
  {
    DpTrcEntry entry;
    CTrcSaveLocation(cU("nixxi.cpp"), 4711);
    // Exactly full: 52 text + 8 file + 4 line = 64, so the location fits and the type is 108.
    DpSLog(cU("S0T"), cU("%s"), Widen(t52).c_str());
    // One character more leaves no room for the location: the record becomes type 32, the 53
    // characters padded to 64 with blanks.
    DpSLog(cU("S0T"), cU("%s"), Widen(t53).c_str());
    // Full again, as type 109: 38 text + 7 + 7 for the two names + 8 file + 4 line = 64.
    DpSLogFun(cU("S0R"), cU("text1xyz"), cU("t2"), cU("%s"), Widen(t38).c_str());
    DpSLogFun(cU("S0R"), cU("t1"), cU("t2"), cU("%s"), Widen(t53).c_str());
    // Takes a stream but writes a type 32 record, with the file name padded to 12 right behind the
    // text.
    DpSLogErr(fp, cU("Q0I"), cU("failed %d"), 3);
  }
  EXPECT_EQ(errno, EPIPE);
  ASSERT_EQ(g_records.size(), 5u);
  EXPECT_EQ(g_records[0].type, 108);
  EXPECT_EQ(g_records[0].rec, t52 + "nixxi.cp" + std::string("4711", 4));
  EXPECT_EQ(g_records[1].type, 32);
  EXPECT_EQ(g_records[1].rec, t53 + std::string(11, ' '));
  EXPECT_EQ(g_records[2].type, 109);
  EXPECT_EQ(g_records[2].rec, t38 + "text1xy" + "t2     " + "nixxi.cp" + "4711");
  EXPECT_EQ(g_records[3].type, 32);
  EXPECT_EQ(g_records[4].type, 32);
  EXPECT_EQ(g_records[4].id, "Q0I");
  EXPECT_EQ(g_records[4].rec, "failed 3nixxi.cpp   4711");
  EXPECT_EQ(Out(), "");  // records never reach the trace
}

// Also after a longer line number was saved: its digits do not show
// behind the shorter one.
TEST_F(LogLines, ShortLineNumberIsNulPadded) {
  CTrcHookRslg(OneParam, WriteRecord, FixedCopy);
  {
    DpTrcEntry entry;
    CTrcSaveLocation(cU("a.c"), 4711);
    CTrcSaveLocation(cU("a.c"), 7);
    DpSLog(cU("S0T"), cU("x"));
    DpSLogFun(cU("S0R"), cU("t1"), cU("t2"), cU("x"));
  }
  ASSERT_EQ(g_records.size(), 2u);
  // The explicit length 4 keeps the NULs; a plain literal would end at the first one.
  EXPECT_EQ(g_records[0].rec.substr(60), std::string("7\0\0\0", 4));
  EXPECT_EQ(g_records[1].rec.substr(60), std::string("7\0\0\0", 4));
}

TEST_F(LogLines, LogEventMacro) {
  CTrcHookRslg(OneParam, WriteRecord, FixedCopy);
  ct_time_res = 0;
  DPLOG(cU("S0S"), cU("gateway %s up"), cU("gw01"));
  ct_level = 0;  // trace off: only the record
  DPLOG(cU("S0S"), cU("gateway %s down"), cU("gw01"));
  ASSERT_EQ(g_records.size(), 2u);
  std::string out = Out();
  // The location holds the first 12 characters of this file's name, so renaming the file changes
  // the expected text.
  EXPECT_NE(out.find("***LOG S0S=> gateway gw01 up [dptrc_log_te"), std::string::npos);
  EXPECT_EQ(out.find("down"), std::string::npos);
}

}  // namespace
