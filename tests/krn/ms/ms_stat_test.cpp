// The statistics report and its counter printers against the Python
// reference formatter, and the opcode-header dump.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "krn/ms/msstat.h"
#include "tests/krn/ms/ms_testutil.h"

using mstest::Hex;
using mstest::Ref;

namespace {

std::string Text(const std::string &hex) {
  std::string s;
  for (ZOR_RAW b : mstest::Unhex(hex)) s += static_cast<char>(b);
  return s;
}

std::vector<ZOR_RAW> Parts(std::initializer_list<int> parts) {
  std::vector<ZOR_RAW> v;
  for (int p : parts) {
    ZOR_RAW b[4];
    MsIPut32(b, p);
    v.insert(v.end(), b, b + 4);
  }
  return v;
}

TEST(MsStatCounters, PrintersAgreeWithTheReference) {
  Ref ref;
  struct Case {
    std::vector<ZOR_RAW> counter;
    const char *expect;  // the value part, or "" for no line
  } cases[] = {
      {Parts({5, 0}), "5"},
      {Parts({5, 2}), "2000005"},
      {Parts({0, 0}), ""},
      {Parts({999999, 1}), "1999999"},
      {Parts({42, 0, 7, 0}), "7000000000042"},
      {Parts({0, 0, 0, 0}), "0"},
      {Parts({1, 2, 3, 4}), "4000003000002000001"},
      {Parts({17, 5, 0, 0}), "5000017"},
  };
  for (const Case &c : cases) {
    ZOR_UC buf[128];
    const bool four = c.counter.size() == 16;
    const int n = four ? MsPrintICM15_4(buf, 128, c.counter.data(), cU("#total requests"))
                       : MsPrintICM15_2(buf, 128, c.counter.data(), cU("#total requests"));
    const std::string got = Narrow(UcString(buf, static_cast<size_t>(n)));
    const std::string h = Hex(c.counter.data(), c.counter.size());
    std::string want = Text(ref.Ask((four ? "icm4 " : "icm2 ") + h + " #total_requests"));
    if (!want.empty()) want[6] = ' ';
    EXPECT_EQ(got, want) << h;
    EXPECT_EQ(got, *c.expect ? std::string("#total requests      : ") + c.expect + "\n" : "") << h;
  }
  // A buffer too small keeps what fits and its NUL.
  ZOR_UC small[10];
  const std::vector<ZOR_RAW> c = Parts({1, 2, 3, 4});
  EXPECT_EQ(MsPrintICM15_4(small, 10, c.data(), cU("label")), 9);
  EXPECT_EQ(Narrow(small), "label    ");
}

class MsStatReport : public ::testing::Test {
 protected:
  // A record of the given version; n and m only for versions other than 1.
  static std::vector<ZOR_RAW> Record(int version, int n, int m) {
    std::vector<ZOR_RAW> r(MS_STAT_LEN_V3, 0);
    r[0] = 1;
    r[1] = static_cast<ZOR_RAW>(version);
    MsIPut32(r.data() + 68, n);
    MsIPut32(r.data() + 744, m);
    return r;
  }
  static void Set(std::vector<ZOR_RAW> &r, int at, std::initializer_list<int> parts) {
    const std::vector<ZOR_RAW> p = Parts(parts);
    memcpy(r.data() + at, p.data(), p.size());
  }
  // The names of every counter the report may label.
  static std::string Names() {
    std::string s;
    ZOR_UC buf[32];
    for (int i = 0; i <= MS_STAT_MAX_OPCODE; ++i)
      s += "o" + std::to_string(i) + "=" + Narrow(MsOpcodeText(i, buf)) + ",";
    for (int i = 0; i < MS_STAT_MAX_ADM; ++i)
      s +=
          "a" + std::to_string(i) + "=" + Narrow(AdOpcodeText(static_cast<unsigned char>(i))) + ",";
    s.pop_back();
    return s;
  }
  std::string Report(const std::vector<ZOR_RAW> &r, int *pRet = nullptr) {
    static ZOR_UC buf[16384];
    int size = 16384;
    const int ret = MsCnvtStatistik2Buffer(r.data(), buf, &size);
    if (pRet) *pRet = ret;
    EXPECT_EQ(size, ret);
    const std::string text = Narrow(buf);
    EXPECT_EQ(static_cast<int>(text.size()) + 1, ret);
    return text;
  }
  std::string Expected(const std::vector<ZOR_RAW> &r) {
    return Text(ref_.Ask("stat " + Hex(r.data(), r.size()) + " " + names_));
  }
  Ref ref_;
  std::string names_ = Names();
};

TEST_F(MsStatReport, RecordsOfEachVersionAgreeWithTheReference) {
  struct Case {
    const char *what;
    std::vector<ZOR_RAW> rec;
  };
  std::vector<Case> cases;
  {
    // Version 1: fixed counts, 50 admin opcodes and opcodes to 19.
    std::vector<ZOR_RAW> r = Record(1, 999, -5);
    Set(r, 4, {3, 2, 0, 0});
    Set(r, 20, {7, 0});
    Set(r, 36, {1, 4});
    Set(r, 72 + 8 * 3, {11, 0});
    Set(r, 72 + 8 * 49, {12, 0});
    Set(r, 72 + 8 * 50, {99, 0});  // beyond version 1's admin counters
    Set(r, 720, {5, 0});
    for (int op : {0, 1, 2, 3, 4, 5, 19, 20}) Set(r, 748 + 8 * op, {100 + op, 0});
    Set(r, 1164, {8, 0});
    Set(r, 1180, {1, 0, 0, 2});
    cases.push_back({"version 1", r});
  }
  {
    // Version 3 with m 3: received opcode 1 only, sent 2 and 3; the times.
    std::vector<ZOR_RAW> r = Record(3, 70, 3);
    Set(r, 72 + 8 * 66, {4, 0});
    Set(r, 72 + 8 * 69, {6, 1});  // a code the admin table may not name
    for (int op : {1, 2, 3, 4, 5}) Set(r, 748 + 8 * op, {op, 0});
    Set(r, 1212, {17});
    memcpy(r.data() + 1216, "Sun Dec 13 01:02:03 2026\n", 25);
    memcpy(r.data() + 1246, "123456789012345678901234567890", 30);  // no NUL in its field
    cases.push_back({"version 3", r});
  }
  {
    // Counts beyond the areas are cut to them.
    std::vector<ZOR_RAW> r = Record(2, 1000000, 100000);
    Set(r, 72 + 8 * 80, {1, 0});
    Set(r, 748 + 8 * 50, {2, 0});
    Set(r, 1156, {3, 0});
    cases.push_back({"version 2, counts too large", r});
    r = Record(2, -7, -1);
    Set(r, 748 + 8 * 1, {4, 0});
    Set(r, 748 + 8 * 2, {5, 0});
    cases.push_back({"version 2, negative counts", r});
  }
  for (const Case &c : cases) EXPECT_EQ(Report(c.rec), Expected(c.rec)) << c.what;
}

TEST_F(MsStatReport, InactiveAndCutReports) {
  std::vector<ZOR_RAW> r = Record(3, 5, 5);
  r[0] = 0;
  Set(r, 4, {1, 0, 0, 0});
  const std::string inactive = Report(r);
  EXPECT_EQ(inactive, "server version       : 3\nclient version       : 3\nstatistic not active");
  EXPECT_EQ(inactive, Expected(r));
  // No record at all reads as one that is not active, of no version.
  ZOR_UC none[128];
  int noneSize = 128;
  EXPECT_EQ(MsCnvtStatistik2Buffer(nullptr, none, &noneSize), 71);
  EXPECT_EQ(Narrow(none),
            "server version       : 0\nclient version       : 3\nstatistic not active");

  r[0] = 1;
  const std::string full = Report(r);
  ZOR_UC small[50];
  int size = 50;
  EXPECT_EQ(MsCnvtStatistik2Buffer(r.data(), small, &size), 50);
  EXPECT_EQ(size, 50);
  EXPECT_EQ(Narrow(small), full.substr(0, 49));
}

TEST(MsStatDumpInfo, HeaderLinesAndCounterFields) {
  ZOR_UC name[32];
  const std::string head36 = "opcode  : " + Narrow(MsOpcodeText(36, name)) +
                             "\nretcode : " + Narrow(MsErrorText(0, name)) +
                             "\nversion : 1\ncharset : 1\n";
  std::vector<ZOR_RAW> c(52, 0);
  c[0] = 36;
  c[2] = c[3] = 1;
  memset(c.data() + 4, 'k', 40);  // an id of 40 characters, no NUL behind it
  c[44] = 0xFF;
  c[45] = 0xFF;
  c[46] = 0xFF;
  c[47] = 0xFE;
  std::vector<ZOR_RAW> step = c;
  step[0] = 38;
  struct Case {
    const char *what;
    const void *info;
    int length;
    int rc;
    std::string text;
  } cases[] = {
      {"no info", nullptr, 52, MSOP_EINVAL, "msinfo = NULL\n"},
      {"3 bytes", c.data(), 3, MSOP_EINVAL, "inalid length 3, expected 4\n"},
      {"counter header of 51", c.data(), 51, MSOP_EINVAL, head36},
      {"counter header of 52", c.data(), 52, 0,
       head36 + " counter id : " + std::string(40, 'k') + "\n init       : -2\n"},
      {"increment", step.data(), 52, 0,
       "opcode  : " + Narrow(MsOpcodeText(38, name)) +
           "\nretcode : " + Narrow(MsErrorText(0, name)) +
           "\nversion : 1\ncharset : 1\n counter id : " + std::string(40, 'k') +
           "\n step       : -2\n"},
      {"other opcode", "\x05\x04\x68\x01", 4, 0,
       "opcode  : " + Narrow(MsOpcodeText(5, name)) +
           "\nretcode : " + Narrow(MsErrorText(4, name)) + "\nversion : 104\ncharset : 1\n"},
  };
  for (const Case &t : cases) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MsDumpInfo(f, t.info, t.length), t.rc) << t.what;
    EXPECT_EQ(mstest::FileText(f), t.text) << t.what;
  }
  EXPECT_EQ(MsDumpInfo(nullptr, c.data(), 52), MSOP_EINVAL);
  ZOR_UC a[32], b[32];
  EXPECT_EQ(Narrow(MsDumpText(21, a)), Narrow(MsIDumpText(21, b)));
}

}  // namespace
