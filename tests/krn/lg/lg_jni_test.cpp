// The native halves of the LG exports without a JVM: "ANY" and its case,
// a message server without groups, the code mapping, the UTF-8 of the row
// fields, and route passwords kept out of the trace.
#include <cstdio>

#include "krn/rfc/lgjni.h"
#include "tests/krn/lg/lg_testutil.h"
#include "tests/krn/ms/ms_testutil.h"

using lgtest::LgTest;

namespace {

class LgJniTest : public LgTest {};

TEST_F(LgJniTest, AnyTakesTheFirstGroupInItsTwoSpellingsOnly) {
  Ok("group FIRST 2 10.7.0.1 33000 753 0 0 0 0");
  Ok("group SECOND 2 10.7.0.2 3202 753 0 0 0 0");
  struct Case {
    const char* group;
    int rc;
    const char* addr;
  } cases[] = {{"ANY", 0, "10.7.0.1"},  {"any", 0, "10.7.0.1"},     {"Any", LGEGRPNOTFOUND, ""},
               {"ANYX", LGEGRPNOTFOUND, ""}, {"SECOND", 0, "10.7.0.2"}};
  for (const Case& c : cases) {
    LgJniAnswer a;
    UcString g = Widen(c.group);
    EXPECT_EQ(LgJniGetMs(g.c_str(), cU("127.0.0.1"), ms_.Service(), 0, &a), c.rc) << c.group;
    EXPECT_EQ(std::string(a.addr), c.addr) << c.group;
  }
  // With SNC, "ANY" is a name like any other.
  LgJniAnswer a;
  EXPECT_EQ(LgJniGetMs(cU("ANY"), cU("127.0.0.1"), ms_.Service(), 1, &a), LGEGRPNOTFOUND);
}

TEST_F(LgJniTest, NoGroupsAnswersAnyWithItsOwnCode) {
  LgJniAnswer a;
  EXPECT_EQ(LgJniGetMs(cU("ANY"), cU("127.0.0.1"), ms_.Service(), 0, &a), LGENOGROUPS);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "no groups found");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "LG");
  // The wait the exports set stays for later calls.
  EXPECT_EQ(lg_timeout.load(), 10000);
}

TEST_F(LgJniTest, CodesAndRowTexts) {
  EXPECT_EQ(LgJniMapCode(0), 0);
  EXPECT_EQ(LgJniMapCode(-6), -6);
  EXPECT_EQ(LgJniMapCode(19), -1019);
  char out[16];
  const ZOR_UC latin[] = {'h', static_cast<ZOR_UC>(0xE9), 't', 'e', 0};
  LgJniFieldUtf8(latin, 33, out, 16);
  EXPECT_EQ(std::string(out), "h\xC3\xA9te");
  // A field filled to its width has no terminator of its own.
  const ZOR_UC full[5] = {'1', '2', '3', '4', '5'};
  LgJniFieldUtf8(full, 5, out, 16);
  EXPECT_EQ(std::string(out), "12345");
  // What does not fit gives an empty value, never a cut character.
  LgJniFieldUtf8(latin, 33, out, 3);
  EXPECT_EQ(std::string(out), "");
}

TEST_F(LgJniTest, RoutePasswordsStayOutOfTheTrace) {
  // The first hop refuses at once: the lookups fail without a wait.
  const std::string route = "/H/127.0.0.1/S/1/P/secret1/H/10.9.9.9/W/secret2";
  UcString r = Widen(route);
  const std::string text = mstest::Traced(3, [&] {
    LgJniAnswer a;
    EXPECT_NE(LgJniGetMs(cU("G"), r.c_str(), cU("3299"), 0, &a), 0);
    ZOR_UC addr[46];
    uint16_t port;
    EXPECT_NE(LgGroupSec(r.c_str(), cU("3299"), cU("G"), addr, 46, &port, nullptr, 0, nullptr,
                         nullptr, 0),
              0);
  });
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("***"), std::string::npos) << text;
}

}  // namespace
