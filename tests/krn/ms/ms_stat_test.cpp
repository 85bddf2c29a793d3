// The statistics report and its counter printers against the Python
// reference formatter, and the opcode-header dump.
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "krn/ms/msstat.h"
#include "tests/krn/ms/ms_testutil.h"

using mstest::Hex;
using mstest::Ref;

namespace {

// The reference answers in hex, which brings blanks and newlines of a report through unchanged;
// this turns the answer back into the characters to compare.
std::string Text(const std::string &hex) {
  std::string s;
  for (ZOR_RAW b : mstest::Unhex(hex)) s += static_cast<char>(b);
  return s;
}

// The printers get only a pointer and no length, so the number of parts given here must fit the
// printer: two for MsPrintICM15_2, four for MsPrintICM15_4.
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
  // The parts are digits to the base 1000000, lowest first. {5, 2} is 2 * 1000000 + 5 = 2000005,
  // and {1, 2, 3, 4} prints as 4 followed by 000003, 000002 and 000001. A zero counter gives no
  // line from the two-part printer but a "0" from the four-part one.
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
    // Four parts of four bytes make 16, two make 8, so the size of the counter picks the printer.
    const bool four = c.counter.size() == 16;
    const int n = four ? MsPrintICM15_4(buf, 128, c.counter.data(), cU("#total requests"))
                       : MsPrintICM15_2(buf, 128, c.counter.data(), cU("#total requests"));
    // The text is cut by the returned length and not by its NUL, so a wrong count fails the
    // comparison as well. A counter without a line must return 0.
    const std::string got = Narrow(UcString(buf, static_cast<size_t>(n)));
    const std::string h = Hex(c.counter.data(), c.counter.size());
    // The label goes to the reference with an underscore, which keeps it one word in the request.
    // Position 6, right behind "#total", is then set back to a blank; an empty answer has no such
    // position and is left alone.
    std::string want = Text(ref.Ask((four ? "icm4 " : "icm2 ") + h + " #total_requests"));
    if (!want.empty()) want[6] = ' ';
    EXPECT_EQ(got, want) << h;
    EXPECT_EQ(got, *c.expect ? std::string("#total requests      : ") + c.expect + "\n" : "") << h;
  }
  // A buffer too small keeps what fits and its NUL.
  ZOR_UC small[10];
  // Of the padded line, nine characters fit before the NUL: the five of "label" and four blanks.
  // The returned 9 does not count the NUL.
  const std::vector<ZOR_RAW> c = Parts({1, 2, 3, 4});
  EXPECT_EQ(MsPrintICM15_4(small, 10, c.data(), cU("label")), 9);
  EXPECT_EQ(Narrow(small), "label    ");
}

class MsStatReport : public ::testing::Test {
 protected:
  // A record of the given version; n and m only for versions other than 1.
  static std::vector<ZOR_RAW> Record(int version, int n, int m) {
    // Starts from zeros, so a test sets just the counters it is about. Byte 0 marks the record
    // active, byte 1 is the version, and the two counts lie at 68 and 744.
    std::vector<ZOR_RAW> r(MS_STAT_LEN_V3, 0);
    r[0] = 1;
    r[1] = static_cast<ZOR_RAW>(version);
    MsIPut32(r.data() + 68, n);
    MsIPut32(r.data() + 744, m);
    return r;
  }
  // The offset is in bytes and is not checked, so the parts must end inside the record. A two-part
  // counter takes 8 bytes, hence the callers' form of base + 8 * index.
  static void Set(std::vector<ZOR_RAW> &r, int at, std::initializer_list<int> parts) {
    const std::vector<ZOR_RAW> p = Parts(parts);
    memcpy(r.data() + at, p.data(), p.size());
  }
  // The names of every counter the report may label, as the message-server
  // opcode and admin opcode tables give them; a code without a name prints
  // as its number, or as "AD_OPCODE_<n>".
  static std::string Names() {
    static const char *const kOpcodes[] = {
        "0",
        "MS_SERVER_CHG",
        "MS_SERVER_ADD",
        "MS_SERVER_SUB",
        "MS_SERVER_MOD",
        "MS_SERVER_LST",
        "MS_CHANGE_IP",
        "MS_SET_SECURITY_KEY",
        "MS_GET_SECURITY_KEY",
        "MS_GET_SECURITY_KEY2",
        "10",
        "MS_INCRE_TRACE",
        "MS_DECRE_TRACE",
        "MS_RESET_TRACE",
        "MS_ACT_STATISTIC",
        "MS_DEACT_STATISTIC",
        "MS_RESET_STATISTIC",
        "MS_GET_STATISTIC",
        "MS_DUMP_NIBUFFER",
        "MS_RESET_NIBUFFER",
        "MS_OPEN_REQ_LST",
        "MS_SERVER_INFO",
        "MS_SERVER_LIST",
        "MS_SERVER_ENTRY",
        "MS_DOMAIN_INFO",
        "MS_DOMAIN_LIST",
        "MS_DOMAIN_ENTRY",
        "MS_MAP_URL_TO_ADDR",
        "MS_GET_CODEPAGE",
        "MS_SOFT_SHUTDOWN",
        "MS_DUMP_INFO",
        "MS_FILE_RELOAD",
        "MS_RESET_DOMAIN_CONN",
        "MS_NOOP",
        "MS_SET_TXT",
        "MS_GET_TXT",
        "MS_COUNTER_CREATE",
        "MS_COUNTER_DELETE",
        "MS_COUNTER_INCREMENT",
        "MS_COUNTER_DECREMENT",
        "MS_COUNTER_REGISTER",
        "MS_COUNTER_GET",
        "MS_COUNTER_LST",
        "MS_SET_LOGON",
        "MS_GET_LOGON",
        "MS_DEL_LOGON",
        "MS_SERVER_DISC",
        "MS_SERVER_SHUTDOWN",
        "MS_SERVER_SOFT_SHUTDOWN",
        "MS_J2EE_CLUSTERNODE_CHG",
        "MS_J2EE_CLUSTERNODE_ADD",
    };
    // The index is the opcode, so the table needs one entry for each code from 0 on. A dropped
    // entry, or a lost comma that joins two names, stops the build here instead of shifting the
    // labels behind it.
    static_assert(std::size(kOpcodes) == MS_STAT_MAX_OPCODE + 1);
    // Keyed by code because the numbers have gaps, such as 24, 30 and 34 to 39; those get their
    // AD_OPCODE_ name in the loop below.
    static const std::map<int, const char *> kAdmin = {
        {0, "AD_GENERAL"},
        {1, "AD_PROFILE"},
        {2, "AD_WPSTAT"},
        {3, "AD_QUEUE"},
        {4, "AD_STARTSTOP"},
        {5, "AD_WPCONF"},
        {6, "AD_USRLST"},
        {7, "AD_WPKILL"},
        {8, "AD_TIMEINFO"},
        {9, "AD_TM_RECONNECT"},
        {10, "AD_ALRT_GET_STATE"},
        {11, "AD_ALRT_OPERATION"},
        {12, "AD_ALRT_SET_PARAM"},
        {13, "AD_DB_RECONNECT"},
        {14, "AD_ECHO"},
        {15, "AD_MSGSERVER"},
        {16, "AD_WPCONF2"},
        {17, "AD_GENERAL2"},
        {18, "AD_SET_LIST_PARAM"},
        {19, "AD_DUMP_STATUS"},
        {20, "AD_RZL"},
        {21, "AD_RZL_STRG"},
        {22, "AD_COUNT_WPS"},
        {23, "AD_QUEUE2"},
        {25, "AD_EM"},
        {26, "AD_ES"},
        {27, "AD_SHUTDOWN_STATE"},
        {28, "AD_SHUTDOWN_INFO"},
        {29, "AD_SHUTDOWN_ERROR"},
        {31, "AD_DISPLACE"},
        {32, "AD_GET_TIMETAB"},
        {33, "AD_SET_TIMETAB"},
        {40, "AD_MSBUF"},
        {41, "AD_ARFC_NOREQ"},
        {42, "AD_ENQID_INFO"},
        {43, "AD_DEL_USER"},
        {44, "AD_SPO_ADM"},
        {45, "AD_NTAB_SYNC"},
        {46, "AD_SHARED_PARAMETER"},
        {47, "AD_RESET_TRACE"},
        {48, "AD_RESET_USR02"},
        {49, "AD_WALL_CREATE"},
        {50, "AD_WALL_DELETE"},
        {51, "AD_WALL_MODIFY"},
        {52, "AD_SERVER_STATE"},
        {60, "AD_SELFIDENT"},
        {61, "AD_DP_TRACE_CHANGE"},
        {62, "AD_DP_DUMP_NIHDL"},
        {63, "AD_DP_CALL_DELAYED"},
        {64, "AD_GW_ADM"},
        {65, "AD_DP_WAKEUP_MODE"},
        {66, "AD_TAVO_SYS_EVENT"},
        {67, "AD_SHARED_PARAM_ALL_WPS"},
        {68, "AD_SECSESSION_UPDATE"},
        {69, "AD_SECSESSION_TERMINATE"},
        {70, "AD_ASRF_REQUEST"},
        {71, "AD_GET_NILIST"},
        {72, "AD_LOAD_INFO"},
        {73, "AD_TEST"},
        {74, "AD_HANDLE_ACL"},
        {75, "AD_ENQ_LOG_RESET"},
        {76, "AD_OAUTHBUFFRESET"},
        {77, "AD_TRIGGER_TEST"},
        {78, "AD_RSAU_CHECK_FILE"},
        {79, "AD_KRB_UPDATE_KEYTAB"},
    };
    // Builds one word without blanks, "o0=0,o1=MS_SERVER_CHG,...", followed by the admin codes as
    // "a0=AD_GENERAL,...", and drops the last comma. The opcode limit is itself a valid code,
    // while the admin limit is one past the last.
    std::string s;
    for (int i = 0; i <= MS_STAT_MAX_OPCODE; ++i)
      s += "o" + std::to_string(i) + "=" + kOpcodes[i] + ",";
    for (int i = 0; i < MS_STAT_MAX_ADM; ++i) {
      const auto it = kAdmin.find(i);
      s += "a" + std::to_string(i) + "=" +
           (it != kAdmin.end() ? std::string(it->second) : "AD_OPCODE_" + std::to_string(i)) + ",";
    }
    s.pop_back();
    return s;
  }
  std::string Report(const std::vector<ZOR_RAW> &r, int *pRet = nullptr) {
    // The buffer is shared by all calls, so this helper is for one thread at a time; the returned
    // string is a copy and outlives the next call.
    static ZOR_UC buf[16384];
    int size = 16384;
    const int ret = MsCnvtStatistik2Buffer(r.data(), buf, &size);
    if (pRet) *pRet = ret;
    // The size written back and the return value are the same number, and both count the NUL: a
    // report of 70 characters gives 71.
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
    // A four-part counter, 16 bytes from offset 4 to 19, so the next one can start at 20.
    Set(r, 4, {3, 2, 0, 0});
    Set(r, 20, {7, 0});
    Set(r, 36, {1, 4});
    Set(r, 72 + 8 * 3, {11, 0});
    Set(r, 72 + 8 * 49, {12, 0});
    Set(r, 72 + 8 * 50, {99, 0});  // beyond version 1's admin counters
    Set(r, 720, {5, 0});
    // The values run on both sides of the limit: 19 is the last opcode of this version, and 20
    // holds a value just behind it.
    for (int op : {0, 1, 2, 3, 4, 5, 19, 20}) Set(r, 748 + 8 * op, {100 + op, 0});
    Set(r, 1164, {8, 0});
    Set(r, 1180, {1, 0, 0, 2});
    cases.push_back({"version 1", r});
  }
  {
    // Version 3 with m 3: received opcode 1 only, sent 2 and 3; the times.
    std::vector<ZOR_RAW> r = Record(3, 70, 3);
    // With a count of 70 the admin codes go from 0 to 69, so the next counter set is the last one
    // inside.
    Set(r, 72 + 8 * 66, {4, 0});
    Set(r, 72 + 8 * 69, {6, 1});  // a code the admin table may not name
    for (int op : {1, 2, 3, 4, 5}) Set(r, 748 + 8 * op, {op, 0});
    Set(r, 1212, {17});
    memcpy(r.data() + 1216, "Sun Dec 13 01:02:03 2026\n", 25);
    // The 25 characters of the first time leave zero bytes up to 1246, but these 30 fill 1246 to
    // 1275, so only the field's width can end the text.
    memcpy(r.data() + 1246, "123456789012345678901234567890", 30);  // no NUL in its field
    cases.push_back({"version 3", r});
  }
  {
    // Counts beyond the areas are cut to them.
    std::vector<ZOR_RAW> r = Record(2, 1000000, 100000);
    // Code 80 is the last that has room: its 8 bytes end at 72 + 8 * 81 = 720, where the next
    // field starts. Opcode 50 likewise ends at 748 + 8 * 51 = 1156, the offset set below, so a
    // count that is not cut would run into other fields.
    Set(r, 72 + 8 * 80, {1, 0});
    Set(r, 748 + 8 * 50, {2, 0});
    Set(r, 1156, {3, 0});
    cases.push_back({"version 2, counts too large", r});
    // The case above holds its own copy of the record, so r can be built anew.
    r = Record(2, -7, -1);
    Set(r, 748 + 8 * 1, {4, 0});
    Set(r, 748 + 8 * 2, {5, 0});
    cases.push_back({"version 2, negative counts", r});
  }
  for (const Case &c : cases) EXPECT_EQ(Report(c.rec), Expected(c.rec)) << c.what;
}

// Reports made at once on two threads each label their own unnamed admin
// opcodes: no report carries the other's opcode numbers.
TEST_F(MsStatReport, ReportsOnTwoThreadsKeepTheirOwnLabels) {
  std::vector<ZOR_RAW> recs[2] = {Record(3, 81, 5), Record(3, 81, 5)};
  // None of these codes has a name in kAdmin, and the two records share none of them. Each value
  // equals its code, so a label taken from the other thread shows beside the wrong number.
  for (int op : {24, 34, 35, 36, 37, 38, 39}) Set(recs[0], 72 + 8 * op, {op, 0});
  for (int op : {30, 53, 54, 55, 56, 57, 58, 59, 80}) Set(recs[1], 72 + 8 * op, {op, 0});
  // Both texts are fetched before the second thread starts, so the reference is asked from one
  // thread only. The checks below make sure that the labels in question are really in them.
  const std::string want[2] = {Expected(recs[0]), Expected(recs[1])};
  ASSERT_NE(want[0].find("AD_OPCODE_24         : 24\n"), std::string::npos) << want[0];
  ASSERT_NE(want[1].find("AD_OPCODE_80         : 80\n"), std::string::npos) << want[1];
  int wrong[2] = {0, 0};
  // Each thread has its own buffer and writes only its own element of wrong. Mismatches are
  // counted rather than reported in the loop, so a failure gives one message and not thousands.
  auto Make = [&](int k) {
    std::vector<ZOR_UC> buf(16384);
    for (int i = 0; i < 3000; ++i) {
      int size = static_cast<int>(buf.size());
      MsCnvtStatistik2Buffer(recs[k].data(), buf.data(), &size);
      if (Narrow(buf.data()) != want[k]) ++wrong[k];
    }
  };
  // Record 1 runs on the new thread while this one works on record 0, with many rounds so that the
  // calls overlap. The join must come before the counts are read.
  std::thread other(Make, 1);
  Make(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST_F(MsStatReport, InactiveAndCutReports) {
  std::vector<ZOR_RAW> r = Record(3, 5, 5);
  r[0] = 0;
  // A counter with a value, to show that an inactive record prints none of its counters.
  Set(r, 4, {1, 0, 0, 0});
  const std::string inactive = Report(r);
  EXPECT_EQ(inactive, "server version       : 3\nclient version       : 3\nstatistic not active");
  EXPECT_EQ(inactive, Expected(r));
  // No record at all reads as one that is not active, of no version.
  ZOR_UC none[128];
  int noneSize = 128;
  // Two lines of 25 characters with their newlines, 20 for the last line and the NUL make 71.
  EXPECT_EQ(MsCnvtStatistik2Buffer(nullptr, none, &noneSize), 71);
  EXPECT_EQ(Narrow(none),
            "server version       : 0\nclient version       : 3\nstatistic not active");

  r[0] = 1;
  const std::string full = Report(r);
  ZOR_UC small[50];
  int size = 50;
  // A cut report returns the whole buffer size: 49 characters of the full text and the NUL.
  EXPECT_EQ(MsCnvtStatistik2Buffer(r.data(), small, &size), 50);
  EXPECT_EQ(size, 50);
  EXPECT_EQ(Narrow(small), full.substr(0, 49));
}

TEST(MsStatDumpInfo, HeaderLinesAndCounterFields) {
  ZOR_UC name[32];
  const std::string head36 = "opcode  : " + Narrow(MsOpcodeText(36, name)) +
                             "\nretcode : " + Narrow(MsErrorText(0, name)) +
                             "\nversion : 1\ncharset : 1\n";
  // The first four bytes are opcode, return code, version and charset; the id takes 4 to 43 and
  // the number 44 to 47.
  std::vector<ZOR_RAW> c(52, 0);
  c[0] = 36;
  c[2] = c[3] = 1;
  memset(c.data() + 4, 'k', 40);  // an id of 40 characters, no NUL behind it
  // Highest byte first, FF FF FF FE is -2, so the number must be read as signed.
  c[44] = 0xFF;
  c[45] = 0xFF;
  c[46] = 0xFF;
  c[47] = 0xFE;
  // Opcode 38 uses the same layout, but its number is labelled "step" and not "init".
  std::vector<ZOR_RAW> step = c;
  step[0] = 38;
  // Below four bytes nothing of the header is printed. A counter opcode with 51 bytes still gets
  // its header lines before the refusal, while opcode 5 needs no more than the four.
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
    // A new file for each case, so the text read back is that of one call.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MsDumpInfo(f, t.info, t.length), t.rc) << t.what;
    EXPECT_EQ(mstest::FileText(f), t.text) << t.what;
  }
  EXPECT_EQ(MsDumpInfo(nullptr, c.data(), 52), MSOP_EINVAL);
  // Two buffers, so the second text cannot overwrite the first before they are compared.
  ZOR_UC a[32], b[32];
  EXPECT_EQ(Narrow(MsDumpText(21, a)), Narrow(MsIDumpText(21, b)));
}

}  // namespace
