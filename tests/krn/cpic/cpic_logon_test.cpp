// The logon record (EBCDIC bytes from Python's cp500 codec), the argument
// vector readers, the release and version queries and the setters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

// Turns pairs of hex digits into bytes, "c1c2" giving 0xC1 and 0xC2, so that the logon tests can
// spell out the records they expect. The tests cover the record in the thread's and in the
// caller's storage, the refusal of a short record, the argument vector readers, the release and
// version texts and the setters. Error information, the stored argument vector, an environment
// variable and the socket waiter outlast a single call, so the tests that touch them clear them
// before they end.
std::vector<ZOR_RAW> FromHex(const char *hex) {
  std::vector<ZOR_RAW> out;
  for (size_t i = 0; hex[i] != '\0'; i += 2)
    out.push_back(static_cast<ZOR_RAW>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

TEST(CpicLogon, RecordFields) {
  // Python: the record with text1 "abc", ch3 "E", text4 "cl", text5 "user",
  // ch7 "X", upper-cased, blanks elsewhere.
  const std::vector<ZOR_RAW> upper = FromHex(
      "c1c2c34040404040c5404040c3d340e4e2c5d940404040404040404040404040404040e7404040404040404040"
      "404040404040404040404040404040404040404040404040404040404040");
  int length = 0, rc = -1;
  // A null record makes the call use the thread's own storage and return it; the size comes back
  // through length, which starts at 0 here.
  ZOR_RAW *record = ZOR_CMLOGON(nullptr, &length, cU("abc"), nullptr, 'E', cU("cl"), cU("user"),
                                cU(""), 'X', nullptr, nullptr, &rc);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(length, CPIC_LOGON_SIZE);
  EXPECT_EQ(std::vector<ZOR_RAW>(record, record + CPIC_LOGON_SIZE), upper);

  // Every field, longer texts cut at their width; ZOR_CMLOGON2 keeps lower
  // case but for texts 1 and 2. Into the caller's record.
  const std::vector<ZOR_RAW> lower = FromHex(
      "c1c2c340c4c54040c5404040839340a4a2859940404040404040409781a2a240404040e740938195874040404081"
      "409396958740a385a7a3409686409496998540a388819540a3888999a3");
  ZOR_RAW mine[CPIC_LOGON_SIZE + 1];
  // 0xEE occurs nowhere in the expected bytes, so a position left unwritten shows up, and so does
  // a write into the extra byte behind the record.
  memset(mine, 0xEE, sizeof mine);
  length = CPIC_LOGON_SIZE;
  // The last text starts at byte 45 and has the remaining 30 bytes, so it ends at "thirt".
  EXPECT_EQ(ZOR_CMLOGON2(mine, &length, cU("abc"), cU("de"), 'E', cU("cl"), cU("user"), cU("pass"),
                         'X', cU("lang"), cU("a long text of more than thirty characters"), &rc),
            mine);
  EXPECT_EQ(std::vector<ZOR_RAW>(mine, mine + CPIC_LOGON_SIZE), lower);
  EXPECT_EQ(mine[CPIC_LOGON_SIZE], 0xEE);
  // The thread's record is wiped when the thread lets it go.
  CpicTrcFree(nullptr);
  // This reads through the old pointer, so it relies on the release leaving the storage itself in
  // place.
  EXPECT_EQ(std::vector<ZOR_RAW>(record, record + CPIC_LOGON_SIZE),
            std::vector<ZOR_RAW>(CPIC_LOGON_SIZE, 0));
}

TEST(CpicLogon, ShortCallerRecordIsRefused) {
  ErrClear();
  ZOR_RAW mine[CPIC_LOGON_SIZE - 1];
  memset(mine, 0xEE, sizeof mine);
  // One byte too few: the call must return null and change neither length nor the buffer.
  int length = CPIC_LOGON_SIZE - 1, rc = -1;
  EXPECT_EQ(ZOR_CMLOGON(mine, &length, cU("abc"), nullptr, 'E', nullptr, nullptr, nullptr, 'X',
                        nullptr, nullptr, &rc),
            nullptr);
  EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(length, CPIC_LOGON_SIZE - 1);
  EXPECT_EQ(mine[0], 0xEE);
  EXPECT_EQ(atoiUc(ErrGetFld(ERR_FLD_RC)), C_NO_MEM);
  // The message names the 75 bytes a record needs, not the 74 that were offered.
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "no memory available (75 bytes)");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "CPIC");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_VERSION)), "3");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "daqcpic_mt");
  // Without a length there is nowhere to report the size, so this is refused even though no
  // caller's record is passed.
  EXPECT_EQ(ZOR_CMLOGON(nullptr, nullptr, cU("abc"), nullptr, 'E', nullptr, nullptr, nullptr, 'X',
                        nullptr, nullptr, &rc),
            nullptr);
  ErrClear();
}

TEST(CpicLogon, ProgramNameFromArgv) {
  struct Case {
    const char *argv0, *dest, *left;
  };
  const Case cases[] = {
      {"/usr/bin/prog.x;2", "prog", "/usr/bin/prog"},
      {"C:\\bin\\prog.exe", "prog", "C:\\bin\\prog"},
      {"DKA0:[DIR]prog;3", "prog", "DKA0:[DIR]prog"},
      {".profile", ".profile", ".profile"},
      {"prog", "prog", "prog"},
      {"", "", ""},
      {"dir/", "", "dir/"},
  };
  for (const Case &c : cases) {
    // The call shortens argv[0] in place, so it needs a writable, terminated copy and not the
    // string literal.
    std::string storage = c.argv0;
    std::vector<char> arg(storage.begin(), storage.end());
    arg.push_back('\0');
    char *argv[] = {arg.data(), nullptr};
    EXPECT_STREQ(CMGetDest(argv), c.dest) << c.argv0;
    EXPECT_STREQ(argv[0], c.left);
  }
  EXPECT_EQ(CMGetDest(nullptr), nullptr);
  char *empty[] = {nullptr};
  EXPECT_EQ(CMGetDest(empty), nullptr);
}

TEST(CpicLogon, ArgumentSearch) {
  EXPECT_EQ(StSearchPar("GWHOST=", 1), nullptr);  // before ZOR_CMACCP
  char a0[] = "prog", a1[] = "-x", a2[] = "GWHOST=host1", a3[] = "GWHOST=host2";
  char *argv[] = {a0, a1, a2, a3, nullptr};
  ASSERT_EQ(ZOR_CMACCP(argv), CM_OK);
  EXPECT_STREQ(StSearchPar("GWHOST=", 0), "host1");
  // No argument starts with this key, so the index decides: 1 gives argv[1], while index 0 below
  // means no fallback and gives null.
  EXPECT_STREQ(StSearchPar("GWSERV=", 1), "-x");
  EXPECT_STREQ(StSearchPar("GWSERV=", 3), "GWHOST=host2");
  EXPECT_EQ(StSearchPar("GWSERV=", 0), nullptr);
  // An index beyond the vector is not followed.
  EXPECT_EQ(StSearchPar("GWSERV=", 4), nullptr);
  EXPECT_EQ(StSearchPar("GWSERV=", 1000), nullptr);
  EXPECT_EQ(StSearchPar("GWSERV=", -1), nullptr);
  EXPECT_EQ(ZOR_CMINIT(), CM_OK);
  // The vector lives on this stack: no later reader may find it.
  StSetArgv(nullptr);
}

TEST(CpicLogon, ReleaseAndVersion) {
  char buffer[32];
  // Size 8 leaves room for seven characters and the NUL, so the text is cut rather than refused.
  EXPECT_EQ(ZOR_CMBUILDVERSION(buffer, 8), CM_OK);
  EXPECT_STREQ(buffer, "721.201");
  EXPECT_EQ(ZOR_CMBUILDVERSION(buffer, sizeof buffer), CM_OK);
  EXPECT_STREQ(buffer, "721.2017.11.22");
  EXPECT_EQ(ZOR_CMGETRELEASE(buffer, sizeof buffer), CM_OK);
  EXPECT_STREQ(buffer, "721");
  EXPECT_EQ(ZOR_CMGETRELEASE(buffer, 2), CM_OK);
  EXPECT_STREQ(buffer, "7");
  EXPECT_EQ(ZOR_CMGETRELEASE(buffer, 0), CM_PROGRAM_PARAMETER_CHECK);
  EXPECT_EQ(ZOR_CMBUILDVERSION(nullptr, 8), CM_PROGRAM_PARAMETER_CHECK);

  // A value inherited from the caller's environment would otherwise decide whether the first call
  // prints.
  unsetenv("GET_FULL_VERSION");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZOR_CMGETVERSION(), 3);
  setenv("GET_FULL_VERSION", "0", 1);
  EXPECT_EQ(ZOR_CMGETVERSION(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  setenv("GET_FULL_VERSION", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZOR_CMGETVERSION(), 3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("kernel release                721"),
            std::string::npos);
  unsetenv("GET_FULL_VERSION");
}

// Does nothing because the setter test only compares its address.
void Waiter(int, int, int) {}

TEST(CpicLogon, Setters) {
  EXPECT_EQ(ZOR_CPIC_SET_SOCK_WAITER(Waiter), 0);
  EXPECT_EQ(CpicGetSockWaiter(), &Waiter);
  EXPECT_EQ(ZOR_CPIC_SET_SOCK_WAITER(nullptr), 0);
  EXPECT_EQ(CpicGetSockWaiter(), nullptr);
  int rc = -1;
  EXPECT_EQ(ZOR_CMREPCHAR_UC('?', &rc), 0);
  EXPECT_EQ(rc, CM_OK);
  int seconds = 5;
  EXPECT_EQ(CMSetTimeout(&seconds), CM_OK);
  seconds = -1;
  // A negative timeout and a null pointer are told apart by their return codes.
  EXPECT_EQ(CMSetTimeout(&seconds), CM_PARAMETER_ERROR);
  EXPECT_EQ(CMSetTimeout(nullptr), CM_PRODUCT_SPECIFIC_ERROR);
}

}  // namespace
