// The side-information reader: the documented examples as a table, the
// failures, the password kept out of the trace, and random files read by
// the library and by a Python reader written from the line syntax
// (tests/peers/sideinfo_ref.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicside.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"
#include "tests/krn/ni/ni_nettest.h"
#include "zoruc.h"

namespace {

// A caller's request list: its values and rows.
struct Request {
  ZOR_UC lu[9] = {}, tp[65] = {}, gwhost[101] = {}, gwserv[21] = {}, password[11] = {}, qop[5] = {};
  ZOR_UC protocol = 0;
  unsigned char snc_mode = 0;
  int trace = 0, connect_timeout = 0;
  int16_t buffering = 0;
  std::vector<CPIC_SI_ROW> rows;
  Request() {
    rows = {
        {cU("LU"), 2, lu, 8, CPIC_SI_STRING, 0, 0, 0},
        {cU("TP"), 2, tp, 64, CPIC_SI_STRING, 0, 0, 0},
        {cU("GWHOST"), 6, gwhost, 100, CPIC_SI_STRING, 0, 0, 0},
        {cU("GWSERV"), 6, gwserv, 20, CPIC_SI_STRING, 0, 0, 0},
        {cU("PROTOCOL"), 8, &protocol, 1, CPIC_SI_CHAR, 0, 0, 0},
        {cU("CPIC_TRACE"), 10, &trace, 1, CPIC_SI_INT, 0, 0, 0},
        {cU("SNC_MODE"), 8, &snc_mode, 1, CPIC_SI_DIGIT, 0, 0, 0},
        {cU("SEC_PASSWORD"), 12, password, 10, CPIC_SI_STRING, 0, 0, 0},
        {cU("CONNECT_TIMEOUT"), 15, &connect_timeout, 1, CPIC_SI_INT, 0, 0, 0},
        {cU("SNC_QOP"), 7, qop, 4, CPIC_SI_STRING, 0, 0, 0},          // a digit in COMMON_PART
        {cU("BUFFERING"), 9, &buffering, 1, CPIC_SI_SHORT, 0, 0, 0},  // an int there
        {nullptr, 0, nullptr, 0, 0, 0, 0, 0},
    };
  }
  CPIC_SI_ROW &Row(const char *key) {
    for (CPIC_SI_ROW &r : rows)
      if (r.key != nullptr && Narrow(r.key) == key) return r;
    return rows.back();
  }
  // The reference reader's form of the rows and of the values read.
  std::string Spec() const {
    std::string s;
    for (const CPIC_SI_ROW &r : rows)
      if (r.key != nullptr)
        s += (s.empty() ? "" : ",") + Narrow(r.key) + ":" + std::to_string(r.type) + ":" +
             std::to_string(r.size);
    return s;
  }
  std::string Show() const {
    std::string s;
    for (const CPIC_SI_ROW &r : rows) {
      if (r.key == nullptr) continue;
      s += " " + Narrow(r.key) + ":";
      if (!r.assigned) {
        s += "0:0:-";
        continue;
      }
      s += "1:" + std::to_string(r.from_common) + ":";
      switch (r.type) {
        case CPIC_SI_STRING: s += gwtest::Hex(Narrow(static_cast<const ZOR_UC *>(r.target))); break;
        case CPIC_SI_CHAR:
          s += std::to_string(static_cast<unsigned char>(*static_cast<const ZOR_UC *>(r.target)));
          break;
        case CPIC_SI_DIGIT:
          s += std::to_string(*static_cast<const unsigned char *>(r.target));
          break;
        case CPIC_SI_SHORT: s += std::to_string(*static_cast<const int16_t *>(r.target)); break;
        default: s += std::to_string(*static_cast<const int *>(r.target));
      }
    }
    return s;
  }
};

class Side : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    STISideInfoExit();
    char dirTemplate[] = "/tmp/cpicsideXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
  }
  void TearDown() override {
    STISideInfoExit();
    unlink(Path().c_str());
    rmdir(dir.c_str());
  }
  std::string Path() const { return dir + "/sideinfo"; }
  void Write(const std::string &text) {
    FILE *f = fopen(Path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  int Read(const char *dest, Request &r, int *detail, FILE *trace = nullptr, int level = 0) {
    return STIReadSideInfo(Widen(Path()).c_str(), Widen(dest).c_str(), r.rows.data(), 0, detail,
                           level, trace);
  }
  std::string dir;
};

const char kFile[] =
    "# side information\n"
    "DEST=COMMON_PART\n"
    "GWSERV=sapgw99\n"
    "PROTOCOL=I\n"
    "LU=commonlu\n"
    "SNC_QOP=8\n"
    "BUFFERING=1\n"
    "*DEST=XY\n"
    "DEST=XY\n"
    "GWHOST   =  host1 ;the gateway host\n"
    "GWSERV=\"sapgw00\"\n"
    "CPIC_TRACE=2\n"
    "SNC_MODE=1\n"
    "SEC_PASSWORD=secret12\n"
    "DEST=ABC_[1-20]\n"
    "TP=RANGE\n"
    "DEST=ABC_7\n"
    "TP=EXACT7\n"
    "DEST=ABC7\n"
    "TP=PLAIN\n"
    "CONNECT_TIMEOUT=-12x\n"
    "DEST=BIG_[1-99999999999]\n"
    "TP=OVERFLOW\n"
    "DEST=LONGTP\n"
    "TP=0123456789012345678901234567890123456789012345678901234567890123456789\n";

TEST_F(Side, DocumentedExamples) {
  Write(kFile);
  struct Case {
    const char *dest, *key, *value;
    int fromCommon;
  } cases[] = {
      {"XY", "GWHOST", "host1", 0},
      {"XY", "GWSERV", "sapgw00", 0},  // the entry's wins over the common one
      {"XY", "PROTOCOL", "I", 1},      // only in the common entry
      {"XY", "LU", "commonlu", 1},     // cut to the caller's 8
      {"ABC_7", "TP", "RANGE", 0},     // the range comes first
      {"ABC_20", "TP", "RANGE", 0},
      {"ABC7", "TP", "PLAIN", 0},
      {"ABC7   x", "TP", "PLAIN", 0},  // up to the first blank
      {"LONGTP", "TP", "0123456789012345678901234567890123456789012345678901234567890123", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.dest) + " " + c.key);
    Request r;
    int detail = -1;
    ASSERT_EQ(Read(c.dest, r, &detail), CM_OK);
    EXPECT_EQ(detail, 0);
    CPIC_SI_ROW &row = r.Row(c.key);
    ASSERT_TRUE(row.assigned);
    if (row.type == CPIC_SI_CHAR)
      EXPECT_EQ(std::string(1, static_cast<char>(r.protocol)), c.value);
    else
      EXPECT_EQ(Narrow(static_cast<const ZOR_UC *>(row.target)), c.value);
    EXPECT_EQ(row.from_common, c.fromCommon);
  }
  Request r;
  int detail = -1;
  ASSERT_EQ(Read("XY", r, &detail), CM_OK);
  EXPECT_EQ(r.trace, 2);
  EXPECT_EQ(r.snc_mode, 1);
  EXPECT_FALSE(r.Row("SNC_QOP").assigned);  // a digit there, a string here
  EXPECT_FALSE(r.Row("BUFFERING").assigned);
  Request plain;
  ASSERT_EQ(Read("ABC7", plain, &detail), CM_OK);
  EXPECT_EQ(plain.connect_timeout, -12);
}

TEST_F(Side, FailuresAndWhatTheCallerHolds) {
  Request r;
  int detail = -1;
  EXPECT_EQ(Read("XY", r, &detail), CM_PRODUCT_SPECIFIC_ERROR);  // no file yet
  EXPECT_EQ(detail, C_NO_SIDE_INFO);
  EXPECT_EQ(LastZorRc(), C_NO_SIDE_INFO);
  EXPECT_NE(Narrow(ZOR_CMPERR()).find("failed to open file"), std::string::npos);
  // The common entry is not read again: the file written now has one, but
  // the destination's rows stay its own.
  Write(kFile);
  Request later;
  ASSERT_EQ(Read("XY", later, &detail), CM_OK);
  EXPECT_FALSE(later.Row("PROTOCOL").assigned);

  STISideInfoExit();
  struct Case {
    const char *dest;
    int result, detail;
  } cases[] = {
      {"ABC_21", CM_PRODUCT_SPECIFIC_ERROR, C_NO_SIDE_INFO_ENTRY},
      {"BIG_5", CM_PRODUCT_SPECIFIC_ERROR, C_NO_SIDE_INFO_ENTRY},  // bound beyond int
      {"ABC_", CM_PRODUCT_SPECIFIC_ERROR, C_NO_SIDE_INFO_ENTRY},
      {"ABC_7x", CM_PRODUCT_SPECIFIC_ERROR, C_NO_SIDE_INFO_ENTRY},
      {"", CM_PROGRAM_PARAMETER_CHECK, C_NO_SYMDEST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dest);
    Request q;
    EXPECT_EQ(Read(c.dest, q, &detail), c.result);
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(LastZorRc(), c.detail);
  }
  EXPECT_EQ(STIReadSideInfo(nullptr, nullptr, r.rows.data(), 0, &detail, 0, nullptr),
            CM_PROGRAM_PARAMETER_CHECK);

  // A value the caller holds survives the entry and the common entry.
  Request held;
  strcpy_sUc(held.gwhost, 101, cU("mine"));
  held.Row("GWHOST").assigned = 1;
  strcpy_sUc(held.lu, 9, cU("ownlu"));
  held.Row("LU").assigned = 1;
  ASSERT_EQ(Read("XY", held, &detail), CM_OK);
  EXPECT_EQ(Narrow(held.gwhost), "mine");
  EXPECT_EQ(Narrow(held.lu), "ownlu");
}

// What a caller reads back: a string row's size becomes the characters
// stored; a value cut from COMMON_PART keeps the common value's length as
// its found length, so that the cut shows; a SIDE_INFO name of 256
// characters opens as an empty name, with the system's error number for it
// and not one left from before the call.
TEST_F(Side, SizesFoundLengthsAndTheOpensErrorNumber) {
  Write(
      "DEST=COMMON_PART\nLU=commonlu12\nDEST=XY\nGWHOST=host1\n"
      "TP=0123456789012345678901234567890123456789012345678901234567890123456789\n");
  Request r;
  int detail = -1;
  ASSERT_EQ(Read("XY", r, &detail), CM_OK);
  const struct {
    const char *key, *value;
    int size, found;
  } rows[] = {{"GWHOST", "host1", 5, 5},
              {"TP", "0123456789012345678901234567890123456789012345678901234567890123", 64, 64},
              {"LU", "commonlu", 8, 10}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.key);
    const CPIC_SI_ROW &got = r.Row(row.key);
    ASSERT_TRUE(got.assigned);
    EXPECT_EQ(Narrow(static_cast<const ZOR_UC *>(got.target)), row.value);
    EXPECT_EQ(got.size, row.size);
    EXPECT_EQ(got.found_len, row.found);
  }

  STISideInfoExit();
  const std::string tooLong(256, 'x');
  ASSERT_EQ(setenv("SIDE_INFO", tooLong.c_str(), 1), 0);
  Request q;
  errno = EACCES;
  EXPECT_EQ(STIReadSideInfo(nullptr, cU("XY"), q.rows.data(), 0, &detail, 0, nullptr),
            CM_PRODUCT_SPECIFIC_ERROR);
  unsetenv("SIDE_INFO");
  EXPECT_EQ(detail, C_NO_SIDE_INFO);
  EXPECT_EQ(UcString(ErrGetFld(ERR_FLD_SYSCALL)), UcString(cU("fopen")));
  EXPECT_EQ(UcString(ErrGetFld(ERR_FLD_ERRNO)), UcString(Widen(std::to_string(ENOENT)).c_str()));
}

TEST_F(Side, ThePasswordNeverReachesTheTrace) {
  Write(kFile);
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  Request r;
  int detail = -1;
  ASSERT_EQ(Read("XY", r, &detail, trace, 3), CM_OK);
  EXPECT_EQ(Narrow(r.password), "secret12");
  const std::string text = TraceFileText(trace);
  fclose(trace);
  EXPECT_EQ(text.find("secret12"), std::string::npos) << text;
  EXPECT_NE(text.find("SEC_PASSWORD=***"), std::string::npos) << text;
  EXPECT_NE(text.find("assign GWHOST=host1"), std::string::npos) << text;
}

// A digit row traces the number it stores, a character row the character,
// from the destination's entry and from the common entry alike.
TEST_F(Side, EachKindTracesWhatItStores) {
  Write(
      "DEST=COMMON_PART\n"
      "SNC_MODE=5\n"
      "PROTOCOL=I\n"
      "DEST=D1\n"
      "SNC_MODE=x\n"
      "PROTOCOL=IX\n"
      "DEST=D2\n"
      "SNC_MODE=12\n"
      "DEST=D3\n");
  struct Case {
    const char *dest;
    int mode;
    const char *line;
  } cases[] = {
      {"D1", 72, "STIReadSideInfo: assign SNC_MODE=72\n"},
      {"D1", 72, "STIReadSideInfo: truncated value PROTOCOL from IX to I\n"},
      {"D2", 1, "STIReadSideInfo: truncated value SNC_MODE from 12 to 1\n"},
      {"D2", 1, "STIReadSideInfo: assign PROTOCOL=I (from COMMON_PART)\n"},
      {"D3", 5, "STIReadSideInfo: assign SNC_MODE=5 (from COMMON_PART)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    FILE *trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    Request r;
    int detail = -1;
    ASSERT_EQ(Read(c.dest, r, &detail, trace, 3), CM_OK);
    EXPECT_EQ(r.snc_mode, c.mode);
    const std::string text = TraceFileText(trace);
    fclose(trace);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

// A row of a kind the reader does not know, and a common value of another
// kind than the caller's row, are error lines.
TEST_F(Side, KindMismatchesAreErrorLines) {
  Write(
      "DEST=COMMON_PART\n"
      "SNC_QOP=3\n"
      "DEST=D1\n"
      "ODD=1\n");
  Request r;
  int odd = 0;
  r.rows.insert(r.rows.end() - 1, {cU("ODD"), 3, &odd, 1, 9, 0, 0, 0});
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  int detail = -1;
  ASSERT_EQ(Read("D1", r, &detail, trace, 1), CM_OK);
  const std::string text = TraceFileText(trace);
  fclose(trace);
  for (const char *line : {"*** ERROR => STIReadSideInfo: unknown CPIC_SI_TYPE 9 [",
                           "*** ERROR => STIReadSideInfo: incompatible types (31) for SNC_QOP ["})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// Random files of the lines the syntax cares about, read by both readers.
TEST_F(Side, AgreesWithTheReferenceReaderOnRandomFiles) {
  nitest::Peer ref({}, nitest::PeerScript("sideinfo_ref.py"));
  std::mt19937 rng(20261213);
  auto pick = [&](std::initializer_list<const char *> from) {
    std::vector<const char *> v(from);
    return std::string(v[rng() % v.size()]);
  };
  const char *dests[] = {"XY",        "ABC_7", "ABC_21",       "ABC7",        "COMMON_PART",
                         "LONGDESTX", "ABC_0", "Q_2147483647", "Q_2147483648"};
  for (int round = 0; round < 150; ++round) {
    std::string file;
    const int lines = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
      std::string key =
          pick({"DEST", "LU", "TP", "GWHOST", "GWSERV", "PROTOCOL", "CPIC_TRACE", "SNC_MODE",
                "SEC_PASSWORD", "CONNECT_TIMEOUT", "SNC_QOP", "BUFFERING", "OTHER", "", "dest"});
      std::string value =
          key == "DEST"
              ? pick({"XY", "ABC_[1-20]", "ABC_7", "ABC7", "COMMON_PART", "LONGDEST", "ABC_[5-3]",
                      "Q_[0-2147483647]", "ABC_[1-2]0]", "Q_[1-99999999999]", "ABC_[1-20]x"})
              : pick({"v", "host1", "-42", "99999999999", "12ab", "+7", "", "x"});
      std::string line = pick({"", " ", "\t", "  "}) + key + pick({"", " ", "\t"}) + "=" +
                         pick({"", " ", "\t ", "\"", ";", " *"}) + value +
                         pick({"", " ", ";c", "#c", "\"", "\t", "*x", " =y", "\r"});
      if (rng() % 10 == 0) line = pick({"#", "*"}) + line;
      if (rng() % 15 == 0) line = key + value;  // no "="
      if (rng() % 20 == 0) line += std::string(200 + rng() % 200, 'L');
      file += line + "\n";
    }
    Write(file);
    STISideInfoExit();
    ref.Send("reset");
    ASSERT_EQ(ref.Line(), "OK");
    for (int call = 0; call < 3; ++call) {
      const char *dest = dests[rng() % (sizeof dests / sizeof dests[0])];
      Request r;
      int detail = -1;
      const int rc = Read(dest, r, &detail);
      ref.Send("read " + Path() + " " + gwtest::Hex(std::string(dest)) + " " + r.Spec());
      const std::string want = ref.Line();
      ASSERT_EQ("RC " + std::to_string(rc) + r.Show(), want) << "file:\n"
                                                             << file << "dest " << dest;
    }
  }
}

}  // namespace

// A line longer than the reader's room is one line: its tail is no entry
// line of its own, so a long comment cannot set a key or end the entry, and
// the entry's own line for that key still counts. A line that just fills
// the room loses nothing of the next line, nor does a long last line
// without a line end.
TEST_F(Side, TheTailOfALongLineIsNoLineOfItsOwn) {
  const std::string pad254(254, 'x');
  struct Case {
    const char *what;
    std::string file;
    const char *gwserv, *gwhost;
  } cases[] = {
      {"comment tail with a key",
       "DEST=XY\n#" + pad254 +
           "GWSERV=sapgw66 DEST=OTHER\n"
           "GWSERV=sapgw00\nGWHOST=host1\n",
       "sapgw00", "host1"},
      {"comment tail with DEST", "DEST=XY\n*" + pad254 + "DEST=XY\nGWSERV=sapgw01\nGWHOST=h\n",
       "sapgw01", "h"},
      {"value tail",
       "DEST=XY\nGWHOST=" + std::string(248, 'h') + "GWSERV=sapgw66\nGWSERV=sapgw02\n", "sapgw02",
       nullptr},
      {"line of 255 and its end", "DEST=XY\n#" + pad254 + "\nGWSERV=sapgw03\nGWHOST=h3\n",
       "sapgw03", "h3"},
      {"line of 254 and its end", "DEST=XY\n#" + std::string(253, 'x') + "\nGWSERV=sapgw04\n",
       "sapgw04", nullptr},
      {"long last line without an end", "DEST=XY\nGWSERV=sapgw05\n#" + pad254 + "GWHOST=no",
       "sapgw05", ""},
  };
  for (const Case &c : cases) {
    Write(c.file);
    STISideInfoExit();
    Request r;
    int detail = -1;
    ASSERT_EQ(Read("XY", r, &detail), CM_OK) << c.what;
    EXPECT_EQ(Narrow(r.gwserv), c.gwserv) << c.what;
    if (c.gwhost != nullptr) EXPECT_EQ(Narrow(r.gwhost), c.gwhost) << c.what;
  }
}

namespace {

// A value that runs into the end of a line too long to be read whole is cut
// by the line, not by its row: it is stored as far as it was read and
// traced as truncated, as a value cut by its row is, from the entry and
// from the common entry alike. Before, an SNC name so cut was assigned
// without a word.
TEST_F(Side, AValueCutByItsLineIsTracedAsTruncated) {
  const std::string name = "p:" + std::string(300, 'a');
  const std::string kept = name.substr(0, 255 - 16);  // the line's room after the key
  struct Case {
    const char *what;
    std::string file, stored, line;
  } const cases[] = {
      {"entry", "DEST=XY\nSNC_PARTNERNAME=" + name + "\n", kept,
       "STIReadSideInfo: truncated value SNC_PARTNERNAME from " + kept + " to " + kept + "\n"},
      {"common entry", "DEST=COMMON_PART\nSNC_PARTNERNAME=" + name + "\nDEST=XY\n", kept,
       "STIReadSideInfo: truncated value SNC_PARTNERNAME from " + kept + " to " + kept +
           " (from COMMON_PART)\n"},
      {"ended before the cut", "DEST=XY\nSNC_PARTNERNAME=p:abc ;" + name + "\n", "p:abc",
       "STIReadSideInfo: assign SNC_PARTNERNAME=p:abc\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.file);
    STISideInfoExit();
    Request r;
    ZOR_UC partner[257] = {};
    r.rows.insert(r.rows.end() - 1,
                  {cU("SNC_PARTNERNAME"), 15, partner, 256, CPIC_SI_STRING, 0, 0, 0});
    FILE *trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    int detail = -1;
    ASSERT_EQ(Read("XY", r, &detail, trace, 2), CM_OK);
    const std::string text = TraceFileText(trace);
    fclose(trace);
    EXPECT_EQ(Narrow(partner), c.stored);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

}  // namespace
