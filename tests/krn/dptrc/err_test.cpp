// Error information: writers, field replacement, readers and printers.
#include <gtest/gtest.h>

#include "tests/include/uctest.h"
#include "zoruc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <iterator>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "tests/krn/dptrc/dptrc_fixture.h"
#ifdef _WIN32
#include "krn/si/sierrtab.h"
#endif

namespace {

// The system's text of an errno value: on Windows the error-text table's,
// which knows the C numbers and the system's own codes.
std::string ErrnoText(int e) {
#ifdef _WIN32
  // A code the table does not know comes back as null and is given a text made from its number: a
  // code 35 without an entry reads "(35) - illegal errno".
  const char16_t *t = SiErrTabText(static_cast<uint32_t>(e));
  return t != nullptr ? Narrow(t) : "(" + std::to_string(e) + ") - illegal errno";
#else
  return strerror(e);
#endif
}

constexpr const ZOR_UC *kNi = cU("NI (network interface)");

// Takes a snapshot of the record as narrow strings. The loop includes ERR_FLD_EYE_END, so a
// position in the vector equals the ERR_FLD_ constant of the field, and the copies stay valid
// after the record is rewritten.
std::vector<std::string> Fields() {
  std::vector<std::string> f;
  for (int i = 0; i <= ERR_FLD_EYE_END; ++i) f.emplace_back(Narrow(ErrGetFld(i)));
  return f;
}

// The counter is stored as text. An empty field, as after ErrFree, reads as 0 because atoi finds
// no digits.
unsigned Counter() {
  return static_cast<unsigned>(atoi(Narrow(ErrGetFld(ERR_FLD_COUNTER)).c_str()));
}

// The tests work on the calling thread's record and on the global ct_level. Both are reset before
// each test, so that a test can expect literal values such as a counter of 1 or an empty location
// whatever ran before it.
class Err : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrFree();  // a fresh record: counter 0, key length 5, no location
    ct_level = 0;
  }
  void TearDown() override { ct_level = 0; }
};

TEST_F(Err, SetFillsTheFieldsInOrder) {
  // The arguments of both formats follow in one list: "hostA" goes to the %s of the text, and 5 to
  // the %d of the detail.
  ASSERT_EQ(ErrSet(kNi, 40, cU("nixxi.cpp"), 1234, cU("connect to %s failed"), -10,
                   cU("attempt %d"), cU("hostA"), 5),
            ERR_OK);
  auto f = Fields();
  EXPECT_EQ(f[0], "*ERR*");
  EXPECT_EQ(f[1], "1");
  EXPECT_EQ(f[ERR_FLD_ERROR], "connect to hostA failed");
  EXPECT_EQ(f[ERR_FLD_RC], "-10");
  EXPECT_EQ(f[ERR_FLD_COMPONENT], Narrow(kNi));
  EXPECT_EQ(f[ERR_FLD_RELEASE], "721");
  EXPECT_EQ(f[ERR_FLD_VERSION], "40");
  EXPECT_EQ(f[ERR_FLD_MODULE], "nixxi.cpp");
  EXPECT_EQ(f[ERR_FLD_LINE], "1234");
  EXPECT_EQ(f[ERR_FLD_DETAIL], "attempt 5");
  // The time has the layout of ctime: weekday, month, day, clock and year. The day is padded with
  // a blank, not a zero, hence the class that allows a blank in its first place.
  EXPECT_TRUE(
      std::regex_match(f[ERR_FLD_TIME], std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
      << f[ERR_FLD_TIME];
  EXPECT_EQ(f[ERR_FLD_SYSCALL], "");
  EXPECT_EQ(f[ERR_FLD_ERRNO], "");
  EXPECT_EQ(f[ERR_FLD_ERRNO_TEXT], "");
  EXPECT_EQ(f[ERR_FLD_COUNTER], "1");
  EXPECT_EQ(f[ERR_FLD_DESCR_VARGS], "");  // no message keys
  EXPECT_EQ(f[ERR_FLD_DETAIL_VARGS], "");
  EXPECT_EQ(f[ERR_FLD_EYE_END], "*ERR*");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FIELD_COUNT)), std::string());  // past the last field
  EXPECT_EQ(ErrIsAInfo(), 1);

  // The raw area holds the fields one after the other, each ended by a NUL, and len includes
  // these. An empty field therefore still takes one character, and the number of NULs equals the
  // number of fields.
  ZOR_UC *area = nullptr;
  unsigned len = 0;
  ASSERT_EQ(ErrGetAttr(&area, &len), ERR_OK);
  int nuls = 0;
  for (unsigned i = 0; i < len; ++i) nuls += area[i] == '\0';
  EXPECT_EQ(nuls, ERR_FIELD_COUNT);

  // A second write replaces the record but carries its counter on, so no ErrFree may stand between
  // the two calls.
  ErrSet(kNi, 40, nullptr, 0, cU("again"), 0, nullptr);
  EXPECT_EQ(Counter(), 2u);
}

TEST_F(Err, SetSysAddsCallErrnoAndArgumentLists) {
  // Neither format carries a message key, yet the argument lists are filled below. ErrSet leaves
  // them empty in the same case.
  ASSERT_EQ(ErrSetSys(kNi, 40, cU("nixxi.cpp"), 77, 0, cU("connect to %s failed"), -10,
                      cU("attempt %d"), cU("connect"), ECONNREFUSED, cU("hostA"), 5),
            ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_SYSCALL)), "connect");
  // The value of ECONNREFUSED differs between systems, so the field is compared as a number with
  // the constant and not with a fixed text.
  EXPECT_EQ(atoi(Narrow(ErrGetFld(ERR_FLD_ERRNO)).c_str()), ECONNREFUSED);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERRNO_TEXT)), ErrnoText(ECONNREFUSED));
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_VARGS)), "hostA");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL_VARGS)), "5");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "connect to hostA failed");
}

TEST_F(Err, MessageKeysAndArgumentLists) {
  // A key of five characters in brackets at the start of a format is cut from the text and stored
  // in its own field. The arguments are split by format and joined with ";;;;": "hostB" and 3299
  // belong to the text, 250 to the detail.
  ASSERT_EQ(ErrSet(kNi, 1, nullptr, 0, cU("(NI001)peer %s port %d"), 1, cU("(NI002)after %d ms"),
                   cU("hostB"), 3299, 250),
            ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "peer hostB port 3299");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_MSGNO)), "NI001");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_VARGS)), "hostB;;;;3299");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)), "after 250 ms");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL_MSGNO)), "NI002");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL_VARGS)), "250");

  // With a key length of 4 the five characters of "(NI001)" no longer count as a key, so the
  // brackets stay in the text and the key field is empty. A length of 11 is refused.
  ASSERT_EQ(ErrSetMsgKey(4), ERR_OK);  // the same format no longer has a key
  ErrSet(kNi, 1, nullptr, 0, cU("(NI001)peer %s"), 1, nullptr, cU("hostB"));
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "(NI001)peer hostB");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_MSGNO)), "");
  EXPECT_EQ(ErrSetMsgKey(11), ERR_EPARAM);
}

// An argument that contains the separator of the combined formatting must
// not move text into the detail or the other way round.
TEST_F(Err, SeparatorInsideArgumentsStaysPut) {
  // In the second case the text consists of the separator alone, so a split at the first "::::"
  // found in the combined result would give an empty text.
  const struct {
    const char *textFmt, *detailFmt, *arg, *wantText, *wantDetail;
  } cases[] = {
      {"peer %s", "code %d", "a::::b", "peer a::::b", "code 7"},
      {"%s", "%d", "::::", "::::", "7"},
      {"(AB123)peer %s", "(CD456)code %d", "x::::y", "peer x::::y", "code 7"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(ErrSet(kNi, 1, nullptr, 0, Widen(c.textFmt).c_str(), 1, Widen(c.detailFmt).c_str(),
                     Widen(c.arg).c_str(), 7),
              ERR_OK);
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), c.wantText);
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)), c.wantDetail);
  }
  // These read the record of the last case, the one whose formats carry keys. A separator inside
  // an argument also stays whole in the argument list.
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_VARGS)), "x::::y");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL_VARGS)), "7");
}

TEST_F(Err, ZeroNumbersLeaveFieldsEmpty) {
  // ErrSetSys stores a zero return code, version, line or errno as an empty field, and null
  // pointers for module and call likewise. ErrReplace differs: it writes an errno of 0 as "0".
  ErrSetSys(kNi, 0, nullptr, 0, 0, cU("t"), 0, cU("d"), nullptr, 0);
  for (int f : {ERR_FLD_RC, ERR_FLD_VERSION, ERR_FLD_LINE, ERR_FLD_ERRNO, ERR_FLD_ERRNO_TEXT,
                ERR_FLD_MODULE, ERR_FLD_SYSCALL, ERR_FLD_LOCATION})
    EXPECT_EQ(Narrow(ErrGetFld(f)), "") << f;
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_COUNTER)), "");
}

// The fixed fields of a record without location and with the texts below
// take 500 - (text + detail) characters; fill up to exactly 500 and one over.
TEST_F(Err, FiveHundredIsTheLimitAndARefusalLeavesNoRecord) {
  // This write only measures: its length less the 5 characters of "first" and the 1 of "d" is what
  // the other fields and the NULs take.
  ErrSet(kNi, 40, cU("m.cpp"), 1, cU("first"), -1, cU("d"));
  ZOR_UC *area;
  unsigned len;
  ErrGetAttr(&area, &len);
  unsigned fixed = len - 5 - 1;  // without "first" and "d"
  // The last 1 keeps room for the detail "d". If the measured record had 120 characters, fixed
  // would be 114 and the fill 385, and 114 + 385 + 1 gives 500.
  std::string fill(500 - fixed - 1, 'x');
  ErrSet(kNi, 40, cU("m.cpp"), 1, cU("%s"), -1, cU("d"), Widen(fill).c_str());
  ErrGetAttr(&area, &len);
  if (len != 500) {  // the counter may have gained a digit; measure again
    fill.assign(fill.size() - (len - 500), 'x');
    ASSERT_EQ(ErrSet(kNi, 40, cU("m.cpp"), 1, cU("%s"), -1, cU("d"), Widen(fill).c_str()), ERR_OK);
    ErrGetAttr(&area, &len);
  }
  // The refusal below proves the limit only if the record is exactly full here, so that the added
  // 'y' makes it 501.
  ASSERT_EQ(len, 500u);
  unsigned before = Counter();

  fill += 'y';
  EXPECT_EQ(ErrSet(kNi, 40, cU("m.cpp"), 1, cU("%s"), -1, cU("d"), Widen(fill).c_str()),
            ERR_ETOOLARGE);
  EXPECT_EQ(ErrIsAInfo(), 0);  // the previous record is gone too
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "");
  ErrSet(kNi, 40, nullptr, 0, cU("next"), 0, nullptr);
  // The counter outlives the refused record. With before at 2, the refused write takes 3 and this
  // one reads 4.
  EXPECT_EQ(Counter(), before + 2);  // the refused write was counted
}

TEST_F(Err, ReplaceTable) {
  // Without a record there is nothing to replace, and the call does not create one.
  EXPECT_EQ(ErrReplace(ERR_FLD_RC, 5), ERR_ENOINFO);
  ErrSetSys(kNi, 40, cU("m.cpp"), 9, 0, cU("text"), -3, cU("detail"), cU("recv"), EPIPE);
  // The rows run in order on the same record. An RC of 0 empties its field, while an errno of 0 is
  // written out as "0".
  const struct {
    int field;
    int value;
    const char *want;
    int wantRc;
  } numbers[] = {
      {ERR_FLD_RC, 0, "", ERR_OK},
      {ERR_FLD_RC, -104, "-104", ERR_OK},
      {ERR_FLD_COUNTER, 42, "42", ERR_OK},
      {ERR_FLD_ERRNO, 0, "0", ERR_OK},
  };
  for (const auto &c : numbers) {
    EXPECT_EQ(ErrReplace(c.field, c.value), c.wantRc) << c.field;
    EXPECT_EQ(Narrow(ErrGetFld(c.field)), c.want) << c.field;
  }
  // Replacing the errno also rewrites the text that belongs to it: 0 empties the text, and EPIPE
  // brings it back.
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERRNO_TEXT)), "");
  EXPECT_EQ(ErrReplace(ERR_FLD_ERRNO, EPIPE), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERRNO_TEXT)), ErrnoText(EPIPE));

  // Fields 0 and 20 are the eyecatchers, and -1 and 21 lie outside the record. Fields 1 and 10
  // take no replacement text either.
  for (int f : {0, 1, 10, 20, 21, -1}) EXPECT_EQ(ErrReplace(f, cU("x")), ERR_EFIELD) << f;

  EXPECT_EQ(ErrReplace(ERR_FLD_COMPONENT, cU("CPIC (TCP/IP)")), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "CPIC (TCP/IP)");
  EXPECT_EQ(ErrReplace(ERR_FLD_LOCATION, cU("on %s"), cU("host9")), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_LOCATION)), "on host9");
  // A replacement text is treated like a format of ErrSet: the key is cut out, and the text, its
  // key and its argument list change together.
  EXPECT_EQ(ErrReplace(ERR_FLD_ERROR, cU("(GW001)gateway %s down"), cU("gw1")), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "gateway gw1 down");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_MSGNO)), "GW001");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DESCR_VARGS)), "gw1");
  EXPECT_EQ(ErrReplace(ERR_FLD_DETAIL, cU("plain %d"), 3), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL_MSGNO)), "");
  // Fields after the replaced one moved with it.
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_SYSCALL)), "recv");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_EYE_END)), "*ERR*");

  // A replacement that does not fit must leave the record as it was, whereas a refused ErrSet
  // leaves none. Comparing the raw area covers every field and the NULs between them.
  ZOR_UC *area;
  unsigned len;
  ErrGetAttr(&area, &len);
  std::string before = Narrow(area, len);
  std::string big(600, 'z');
  EXPECT_EQ(ErrReplace(ERR_FLD_MODULE, Widen(big).c_str()), ERR_ETOOLARGE);
  ErrGetAttr(&area, &len);
  EXPECT_EQ(Narrow(area, len), before);
}

TEST_F(Err, ClearLengthAndLocation) {
  // The location is set before any error exists. It is kept for the thread, and the next ErrSet
  // copies it into the LOCATION field.
  ErrSetMyLocation(cU("CPIC (TCP/IP) on %s"), cU("local host"));
  EXPECT_EQ(Narrow(ErrGetMyLocation()), "CPIC (TCP/IP) on local host");
  ErrSet(kNi, 1, nullptr, 0, cU("t"), 1, nullptr);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_LOCATION)), "CPIC (TCP/IP) on local host");
  EXPECT_EQ(ErrClear(), ERR_OK);
  EXPECT_EQ(ErrIsAInfo(), 0);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "");
  // The largest length is 500, so 501 is the first value refused. Zero is accepted.
  EXPECT_EQ(ErrSetLength(501), ERR_EPARAM);
  EXPECT_EQ(ErrSetLength(0), ERR_OK);
}

// A record the thread freed, or one under a key the process end deleted, is
// never handed out again: the next call starts a fresh, empty record.
TEST_F(Err, FreedRecordsAndDeletedKeysGiveAFreshRecord) {
  ErrSet(kNi, 1, nullptr, 0, cU("t"), 1, nullptr);
  ErrFree();
  EXPECT_EQ(ErrIsAInfo(), 0);
  ErrSet(kNi, 1, nullptr, 0, cU("t"), 1, nullptr);
  // The address is kept to tell a new record from the old one, and to free the old one at the end.
  ERR_INFO *old = ErrIRecord(false);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(ErrProExit(), 0);
  EXPECT_EQ(ErrIsAInfo(), 0);
  // The old record is still allocated at this point, so a new one cannot land on the same address
  // by chance. Freeing it before this comparison would make the result meaningless.
  EXPECT_NE(ErrIRecord(false), old);
  ErrFree(old);  // the deleted key's record is no one's now
}

TEST_F(Err, ErrnoTexts) {
  ZOR_UC buf[128];
  // Zero means no error and gives an empty text, and so does 10000, which lies outside the errno
  // range.
  EXPECT_EQ(Narrow(ErrPrErrno2(0, buf, std::size(buf))), "");
  EXPECT_EQ(Narrow(ErrPrErrno2(10000, buf, std::size(buf))), "");
  EXPECT_EQ(Narrow(ErrPrErrno2(EPIPE, buf, std::size(buf))), ErrnoText(EPIPE));
  EXPECT_EQ(Narrow(ErrPrErrno2(EPIPE, buf, 5)), "(32)");  // "(32) - error text too long" cut
  // A system text that does not fit is replaced by the note, which is then cut to the buffer: 11
  // characters hold ten of the note and the NUL.
  EXPECT_EQ(Narrow(ErrPrErrno2(EPIPE, buf, 11)), "(32) - err");
  // With a size of 0 there is no room even for the NUL, so the call returns null instead of the
  // buffer.
  EXPECT_EQ(ErrPrErrno2(EPIPE, buf, 0), nullptr);
  EXPECT_EQ(Narrow(ErrPrErrno(0)), "");
}

#ifdef _WIN32
// A failed system call records its GetLastError or WinSock code: the errno
// text is the system table's, not the C run time's "illegal errno".
TEST_F(Err, WindowsCodesTakeTheSystemTable) {
  struct {
    int code;
    const char *text;
  } cases[] = {
      {50, "ERROR_NOT_SUPPORTED: Request not supported."},
      {5, "EIO*: Input/output error OR: Access denied."},
      {40, "ENOSYS*: Function not implemented"},
      {35, "(35) - illegal errno"},  // in neither the system's nor the C codes
      {10054, ""},                   // socket codes are beyond the errno range
  };
  // Each pass overwrites the record of the one before, so the errno text read is that of the
  // current code.
  for (const auto &c : cases) {
    ASSERT_EQ(ErrSetSys(kNi, 40, cU("ninti"), 420, 0, cU("internal error"), -1,
                        cU("%s: GetAdaptersAddresses failed"), cU("GetAdaptersAddresses"), c.code,
                        cU("NiPGetNodeAddrList03")),
              ERR_OK);
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERRNO_TEXT)), c.text) << c.code;
  }
  ZOR_UC buf[10];
  // Ten characters hold nine of "(50) - error text too long" and the NUL.
  EXPECT_EQ(Narrow(ErrPrErrno2(50, buf, std::size(buf))), "(50) - er");
}
#endif

TEST_F(Err, SafeFormatStrings) {
  ZOR_UC buf[16];
  // Each percent sign is doubled, so "ab%" needs four characters and the NUL. With a size of 4 the
  // pair does not fit and is left out whole, since half of it would start a conversion.
  EXPECT_EQ(Narrow(ErrSafeAsFmtString(cU("ab%"), buf, 4)), "ab");
  EXPECT_EQ(Narrow(ErrSafeAsFmtString(cU("ab%"), buf, 5)), "ab%%");
  EXPECT_EQ(Narrow(ErrSafeAsFmtString(cU("%s%n"), buf, std::size(buf))), "%%s%%n");
  EXPECT_EQ(ErrSafeAsFmtString(cU("x"), buf, 0), nullptr);
  // The result is a format that prints the text unchanged.
  ZOR_UC out[32];
  // No arguments follow the format below. A %s that was not doubled would make the call read an
  // argument that was never passed.
  ZOR_DATA_FORMAT_BEGIN
  snprintf_sUc(out, std::size(out), ErrSafeAsFmtString(cU("50% %s"), buf, std::size(buf)));
  ZOR_DATA_FORMAT_END
  EXPECT_EQ(Narrow(out), "50% %s");
  EXPECT_EQ(ErrVersion(), 2);
  // A size of 3 leaves room for two characters and the NUL, so the release 721 comes back as "72".
  ErrZorDllRelease(buf, 3);
  EXPECT_EQ(Narrow(buf), "72");
}

// ------------------------------------------------------------------ readers

TEST_F(Err, PrintableForm) {
  EXPECT_EQ(Narrow(ErrPr()), "");
  ErrSet(kNi, 40, cU("nixxi.cpp"), 12, cU("connect to %s failed"), -10, cU("attempt %d"),
         cU("hostA"), 5);
  std::string pr = Narrow(ErrPr());
  // Wrapped fields end in their own newline, so an empty line follows them.
  EXPECT_EQ(pr.rfind("\nERROR       connect to hostA failed\n\nTIME        ", 0), 0u) << pr;
  EXPECT_NE(pr.find("\nRELEASE     721\n"), std::string::npos);
  EXPECT_NE(pr.find("\nCOMPONENT   NI (network interface)\n"), std::string::npos);
  EXPECT_NE(pr.find("\nDETAIL      attempt 5\n"), std::string::npos);
  EXPECT_NE(pr.find("\nCOUNTER     1\n"), std::string::npos);
  // An empty field is left out of the printed form altogether, label included.
  EXPECT_EQ(pr.find("LOCATION"), std::string::npos);
  EXPECT_EQ(pr.back(), '\n');
  ErrSetMyLocation(cU("here"));
  ErrSet(kNi, 40, nullptr, 0, cU("x"), 1, nullptr);
  EXPECT_EQ(Narrow(ErrPr()).rfind("\nLOCATION    here\n\nERROR       x\n\nTIME        ", 0), 0u);
  // Formatting an empty argument sets the location back to empty, so the next output starts with
  // ERROR again.
  ErrSetMyLocation(cU("%s"), cU(""));
  ErrSet(kNi, 40, nullptr, 0, cU("%s"), 1, nullptr, Widen(std::string(130, 'a')).c_str());
  // A line holds 62 characters of the value, so 130 are printed as 62, 62 and 6. Further lines are
  // indented by 12 blanks, the width of the label column.
  const std::string a62(62, 'a');
  EXPECT_EQ(Narrow(ErrPr()).rfind("\nERROR       " + a62 + "\n            " + a62 +
                                      "\n            aaaaaa\n\nTIME        ",
                                  0),
            0u)
      << Narrow(ErrPr());
}

TEST_F(Err, WrapsLongValues) {
  ZOR_UC out[600];
  const struct {
    std::string value;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string(130, 'a'), {std::string(62, 'a'), std::string(62, 'a'), std::string(6, 'a')}},
      {std::string(62, 'b') + " " + "tail", {std::string(62, 'b'), "tail"}},
      {std::string(40, 'c') + " " + std::string(40, 'd'),
       {std::string(40, 'c'), std::string(40, 'd')}},
      {"one\ntwo", {"one", "two"}},
      {"", {}},
  };
  // A line breaks at a blank if there is one, and that blank is dropped: 40 c, a blank and 40 d
  // make 81 characters and split after the c, not after 62. Without a blank the cut comes at 62, a
  // newline in the value also ends a line, and an empty value prints nothing.
  for (const auto &c : cases) {
    ErrITrace(cU("*  "), cU("DETAIL"), Widen(c.value).c_str(), out, std::size(out));
    std::string want;
    for (size_t i = 0; i < c.lines.size(); ++i)
      want += (i == 0 ? "*  DETAIL      " : "*              ") + c.lines[i] + "\n";
    EXPECT_EQ(Narrow(out), want) << c.value;
  }
  ErrITrace(cU("\n"), cU("ERROR"), cU("x"), out, std::size(out));
  EXPECT_EQ(Narrow(out), "\nERROR       x\n");
}

TEST_F(Err, TraceBlock) {
  dptrc_test::TraceTo trace(0);
  FILE *f = trace.fp();
  ASSERT_NE(f, nullptr);
  ErrSet(kNi, 40, cU("nixxi.cpp"), 12, cU("connect to %s failed"), -10, cU("attempt %d"),
         cU("hostA"), 5);
  // With ct_level at 0 the call succeeds although it writes nothing, so ERR_OK does not mean that
  // a block was written.
  EXPECT_EQ(ErrTrace(tf), ERR_OK);
  EXPECT_EQ(trace.Out(), "");  // tracing off
  ct_level = 1;
  EXPECT_EQ(ErrTrace(f), ERR_OK);
  std::string t = trace.Out();
  EXPECT_NE(
      t.find(std::string(77, '*') + "\n*\n*  ERROR       connect to hostA failed\n*\n*  TIME"),
      std::string::npos)
      << t;
  EXPECT_NE(t.find("*  RC          -10\n"), std::string::npos);
  EXPECT_NE(t.find("*  COUNTER     1\n*\n" + std::string(77, '*') + "\n"), std::string::npos);
  // Tracing is still on here, so the changed return code comes from the missing record alone.
  ErrClear();
  EXPECT_EQ(ErrTrace(f), ERR_ENOINFO);
}

// The writers' own trace: the log line of ErrSetSys and every field of a
// refused record.
TEST_F(Err, WriterTraceLines) {
  dptrc_test::TraceTo trace(1);
  ASSERT_NE(trace.fp(), nullptr);
  ErrSetSys(kNi, 40, cU("nixxi.cpp"), 77, 1, cU("connect to %s failed"), -10, cU("attempt %d"),
            cU("connect"), ECONNREFUSED, cU("hostA"), 5);
  std::string t = trace.Out();
  // The log line starts with the detail, followed by the call, the errno with its text, and module
  // and line in brackets. The error text itself is not part of it.
  EXPECT_NE(t.find("***LOG Q0I=> attempt 5: connect (" + std::to_string(ECONNREFUSED) + ": " +
                   ErrnoText(ECONNREFUSED) + ") [nixxi.cpp 77]\n"),
            std::string::npos)
      << t;
  std::string big(600, 'q');
  EXPECT_EQ(ErrSet(kNi, 40, nullptr, 0, cU("%s"), 1, nullptr, Widen(big).c_str()), ERR_ETOOLARGE);
  t = trace.Out();
  EXPECT_NE(t.find("ErrISetSys: error info too large"), std::string::npos);
  // A refused record is not kept, so its values can be read in the trace only. The 600 characters
  // stand there on one line, not wrapped at 62 as in the printed form.
  EXPECT_NE(t.find("ERROR       " + big + "\n"), std::string::npos);
  EXPECT_NE(t.find("COMPONENT   NI (network interface)\n"), std::string::npos);
}

TEST_F(Err, RawBlocksWithinTheProcess) {
  ErrSet(kNi, 40, cU("m.cpp"), 1, cU("copy me"), -1, nullptr);
  ZOR_UC block[ERR_INFO_SIZE];
  ZOR_UC *area;
  unsigned len;
  ErrGetAttr(&area, &len);
  // The size passed is the room in the block, counted in characters and not bytes. One less than
  // the record needs is refused.
  EXPECT_EQ(ErrCpFrom(block, len - 1), ERR_ETOOLARGE);
  ASSERT_EQ(ErrCpFrom(block, std::size(block)), ERR_OK);
  // The record is cleared first, so that the text found afterwards must have come from the block.
  ErrClear();
  unsigned before = 0;
  ASSERT_EQ(ErrCpTo(block, len), ERR_OK);
  before = Counter();
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "copy me");
  EXPECT_EQ(before, 2u);  // 1 from ErrSet, raised by the copy

  // Four characters cannot hold the eyecatcher of five.
  EXPECT_EQ(ErrCpTo(cU("*ERR"), 4), ERR_EEYECATCH);
  block[0] = '#';
  EXPECT_EQ(ErrCpTo(block, len), ERR_EEYECATCH);
  // Both eyecatchers are in place, at 0 to 4 and at 495 to 499 before the final NUL, so the length
  // of 501 is what gets this block refused.
  UcString big(501, 0);
  memcpyUc(&big[0], cU("*ERR*"), 5);
  memcpyUc(&big[495], cU("*ERR*"), 5);
  EXPECT_EQ(ErrCpTo(big.data(), 501), ERR_ETOOLARGE);

  // A full block of 500 characters with an empty counter: the raised
  // counter does not fit into it, and the block is installed all the same.
  UcString full;
  // 21 NULs, two eyecatchers of 5 characters and a text of 469 add up to exactly 500, with all
  // other fields empty.
  for (int f = 0; f < 21; ++f) {
    if (f == 0 || f == 20) full += cU("*ERR*");
    if (f == ERR_FLD_ERROR) full += UcString(469, 'x');
    full += ZOR_UC(0);
  }
  ASSERT_EQ(full.size(), size_t{ERR_INFO_SIZE});
  EXPECT_EQ(ErrCpTo(full.data(), ERR_INFO_SIZE), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), std::string(469, 'x'));
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COUNTER)), "");
  EXPECT_EQ(Narrow(ErrGetFld(20)), "*ERR*");
}

// ------------------------------------------------------------- message file

TEST_F(Err, MergeTemplates) {
  const struct {
    const char *tmpl, *args, *want;
  } cases[] = {
      {"&2 before &1", "a;;;;b", "b before a"},
      {"&0/&1", "a;;;;b", "a/a"},
      {"& x & y", "a;;;;b", "a x b y"},
      {"[&3]", "a;;;;b", "[]"},
      {"& & &", "a;;;;b", "a b "},
      {"no args &1", "", "no args "},
      {"end &", "a", "end a"},
  };
  // "&1" and "&2" pick an argument by its number, counted from 1, and "&0" gives the first as
  // well. A bare "&" takes the next one in order. A place without an argument becomes empty, so "&
  // & &" with two arguments ends in a blank.
  ZOR_UC out[64];
  for (const auto &c : cases) {
    ErrMergeTxt(out, std::size(out), Widen(c.tmpl).c_str(), Widen(c.args).c_str());
    EXPECT_EQ(Narrow(out), c.want) << c.tmpl;
  }
  // The merged text would be nine characters long; a size of 4 cuts it to three and the NUL.
  ErrMergeTxt(out, 4, cU("&1&1&1"), cU("abc"));
  EXPECT_EQ(Narrow(out), "abc");
}

TEST_F(Err, LanguageTextsFromTheMessageFile) {
  ErrSet(kNi, 40, nullptr, 0, cU("(NI001)peer %s port %d"), -1, cU("(NI002)after %d ms"),
         cU("hostB"), 3299, 250);
  const ZOR_UC *text, *detail;
  {
    // No message file: the stored texts, and a note in the trace.
    dptrc_test::TraceTo trace(2);
    ErrSetMsgFile(cU("/nonexistent/zor-errmsg"));
    // Null pointers stand for the values the caller does not want. A message file that cannot be
    // opened is no failure here: the call still returns ERR_OK. The 2 in the trace line below is
    // ENOENT.
    ASSERT_EQ(ErrGetL('D', nullptr, nullptr, nullptr, nullptr, &text, nullptr, &detail, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_OK);
    EXPECT_EQ(Narrow(text), "peer hostB port 3299");
    EXPECT_EQ(Narrow(detail), "after 250 ms");
    EXPECT_NE(trace.Out().find("ErrGetTxt: can't open file /nonexistent/zor-errmsg (2 "),
              std::string::npos);
  }

  ErrFree();  // the file name is set once per record
  char path[] = "/tmp/zorerrmsgXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The stream takes over the descriptor, so the fclose below closes both.
  FILE *f = fdopen(fd, "w");
  // A line consists of the language letter, the key and the template, with nothing between them.
  fprintf(f, "ENI001Peer &1, port &2\n");
  fprintf(f, "DNI001Partner &1 auf Port &2\n");
  fprintf(f, "DNI002nach & ms\n");
  fprintf(f, "D%s\n", std::string(300, 'L').c_str());  // an overlong line
  fprintf(f, "EXX000a%cb\n", 0);                       // a NUL before the line's end
  fprintf(f, "ENI003after the NUL\n");
  fclose(f);
  ErrSetMsgFile(Widen(path).c_str());
  // ErrFree dropped the record together with the file name, so the same error is written again
  // before it is looked up.
  ErrSet(kNi, 40, nullptr, 0, cU("(NI001)peer %s port %d"), -1, cU("(NI002)after %d ms"),
         cU("hostB"), 3299, 250);
  ASSERT_EQ(ErrGetL('D', nullptr, nullptr, nullptr, nullptr, &text, nullptr, &detail, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERR_OK);
  EXPECT_EQ(Narrow(text), "Partner hostB auf Port 3299");
  EXPECT_EQ(Narrow(detail), "nach 250 ms");
  EXPECT_EQ(Narrow(ErrGetFldL(ERR_FLD_ERROR, 'E')), "Peer hostB, port 3299");
  // A blank as the language selects the stored text and not one from the file.
  EXPECT_EQ(Narrow(ErrGetFldL(ERR_FLD_ERROR, ' ')), "peer hostB port 3299");
  // The return code has no template, so it reads the same in any language.
  EXPECT_EQ(Narrow(ErrGetFldL(ERR_FLD_RC, 'E')), "-1");
  EXPECT_NE(Narrow(ErrPrL('D')).find("ERROR       Partner hostB auf Port 3299"), std::string::npos);
  ZOR_UC buf[8];
  // ErrGetTxt returns 1 for a key it finds and 0 otherwise. It gives the template with its
  // placeholders unmerged, cut to the buffer: 8 characters hold the seven of "Peer &1" and the
  // NUL.
  EXPECT_EQ(ErrGetTxt(cU("NI001"), 'E', buf, std::size(buf)), 1);
  EXPECT_EQ(Narrow(buf), "Peer &1");
  EXPECT_EQ(ErrGetTxt(cU("NI009"), 'E', buf, std::size(buf)), 0);
  // This key stands behind the overlong line and the one with the NUL, so finding it shows that
  // neither ends the search or shifts the start of the lines that follow.
  EXPECT_EQ(ErrGetTxt(cU("NI003"), 'E', buf, std::size(buf)), 1);
  EXPECT_EQ(Narrow(buf), "after t");
  ErrFree();  // closes the file: Windows deletes no open file
  unlink(path);
}

}  // namespace
