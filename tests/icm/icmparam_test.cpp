// The parameter store, its callbacks, the substitution of references over
// a fake profile, and the log-switch texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "icm/icmint.h"
#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_fakeprofile.h"
#include "tests/icm/icm_testutil.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

using icmtest::FakeProfile;
using icmtest::TraceCapture;

// Nothing works before the store is set up (as in a fresh process).
TEST(IcmParamStore, RefusedBeforeInit) {
  // Tests run earlier in the same process may have set the store up, so it is taken down first.
  IcmIForgetParamStore();
  ZOR_UC buf[ICM_STORED_VALUE_SIZE];
  TraceCapture trace(1);
  EXPECT_EQ(IcmStoreParam(cU("a"), cU("1")), ICM_EINVAL);
  EXPECT_EQ(IcmReadStoredParam(cU("a"), buf), ICM_EINVAL);
  EXPECT_NE(trace.Text().find(LocatedText("Parameter store not initialized", "icxxpara_mt")),
            std::string::npos)
      << trace.Text();
}

TEST(IcmParamStore, StoreChangeRemove) {
  ASSERT_EQ(IcmInitParamStore(), ICM_OK);
  // Setting up a store that already exists succeeds too, so each test can call this without
  // knowing what ran before.
  ASSERT_EQ(IcmInitParamStore(), ICM_OK);
  ZOR_UC buf[ICM_STORED_VALUE_SIZE];
  EXPECT_EQ(IcmStoreParam(cU("a"), cU("1")), ICM_OK);
  EXPECT_EQ(IcmStoreParam(cU("b"), cU("x")), ICM_OK);
  // Storing under a known name replaces its value; the read below gives "2".
  EXPECT_EQ(IcmStoreParam(cU("a"), cU("2")), ICM_OK);
  ASSERT_EQ(IcmReadStoredParam(cU("a"), buf), ICM_OK);
  EXPECT_EQ(Narrow(buf), "2");
  EXPECT_EQ(IcmReadStoredParam(cU("A"), buf), ICM_ENOTFOUND);  // names are case-sensitive
  // An empty value removes the parameter just as a null one does. Removing a name that is not
  // there is answered with ICM_ENOTFOUND.
  EXPECT_EQ(IcmStoreParam(cU("a"), cU("")), ICM_OK);
  EXPECT_EQ(IcmReadStoredParam(cU("a"), buf), ICM_ENOTFOUND);
  EXPECT_EQ(IcmStoreParam(cU("a"), nullptr), ICM_ENOTFOUND);
  EXPECT_EQ(IcmStoreParam(cU("never"), cU("")), ICM_ENOTFOUND);
  // Removing "a" has left its neighbour alone.
  ASSERT_EQ(IcmReadStoredParam(cU("b"), buf), ICM_OK);
  EXPECT_EQ(Narrow(buf), "x");
  EXPECT_EQ(IcmStoreParam(cU("b"), nullptr), ICM_OK);
}

TEST(IcmParamStore, LongValuesAreRefusedNotEmptied) {
  ASSERT_EQ(IcmInitParamStore(), ICM_OK);
  ZOR_UC buf[ICM_STORED_VALUE_SIZE];
  // The limit applies on reading: all three lengths are stored, 128 characters come back, and from
  // 129 on the read is refused and the buffer left empty.
  for (size_t n : {128u, 129u, 200u}) {
    UcString value = Widen(std::string(n, 'v'));
    ASSERT_EQ(IcmStoreParam(cU("long"), value.c_str()), ICM_OK);
    EXPECT_EQ(IcmReadStoredParam(cU("long"), buf), n < 129 ? ICM_OK : ICM_EINVAL) << n;
    EXPECT_EQ(Narrow(buf), n < 129 ? Narrow(value) : "");
  }
  EXPECT_EQ(IcmStoreParam(cU("long"), nullptr), ICM_OK);
}

TEST(IcmParamStore, SecretsAreMaskedInTheTrace) {
  ASSERT_EQ(IcmInitParamStore(), ICM_OK);
  TraceCapture trace(2);
  // The first five names are to be recognised as secrets by a part of the name, in either case of
  // "Password"; the last is the control. Each is removed again, so the trace holds both kinds of
  // line.
  for (const ZOR_UC *name : {cU("icm/HTTP/admin_pass"), cU("x/passwd"), cU("x/Password"),
                             cU("db_pwd"), cU("client_secret"), cU("plain")}) {
    ASSERT_EQ(IcmStoreParam(name, cU("hunter2")), ICM_OK);
    ASSERT_EQ(IcmStoreParam(name, nullptr), ICM_OK);
  }
  std::string t = trace.Text();
  EXPECT_NE(t.find("Added parameter icm/HTTP/admin_pass = ***"), std::string::npos) << t;
  EXPECT_NE(t.find("Added parameter client_secret = ***"), std::string::npos);
  EXPECT_NE(t.find("Added parameter plain = hunter2"), std::string::npos);
  // The first and last occurrence coincide only if the value appears once. A masked name that let
  // it through, or a removal line that repeated it, would move them apart.
  EXPECT_EQ(t.find("hunter2"), t.rfind("hunter2"));  // once: the plain one
  EXPECT_NE(t.find("Removed parameter db_pwd"), std::string::npos);
}

int set_calls = 0;
std::string last_set;
// Records what the store hands over; user is the pointer given at registration, here a text.
void SetA(const ZOR_UC *name, const ZOR_UC *value, void *user) {
  set_calls++;
  last_set = Narrow(name) + "=" + Narrow(value) + "/" + static_cast<const char *>(user);
}
// A result other than 0 means "not answered here" and the next function is asked. 0 ends the
// search, with the answer written through pointer.
int GetNo(const ZOR_UC *, int, void *, void *) { return 1; }
int GetYes(const ZOR_UC *, int argument, void *pointer, void *) {
  *static_cast<int *>(pointer) = argument * 2;
  return 0;
}

TEST(IcmParamStore, Callbacks) {
  IcmIForgetParamStore();  // an empty table, as in a fresh process
  ASSERT_EQ(IcmInitParamStore(), ICM_OK);
  set_calls = 0;
  // Nothing takes the registrations back when the test ends, so the pointer they hold must outlive
  // it.
  static char tag[] = "u";
  // A get function alone is not enough: the set function is required.
  EXPECT_EQ(IcmRegisterSetParamFunc(nullptr, GetYes, nullptr), ICM_EINVAL);
  ASSERT_EQ(IcmRegisterSetParamFunc(SetA, nullptr, tag), ICM_OK);
  int answer = 0;
  EXPECT_EQ(IcmCallGetParamFuncs(cU("n"), 4, &answer), ICM_EINVAL);  // only set functions
  ASSERT_EQ(IcmRegisterSetParamFunc(SetA, GetNo, tag), ICM_OK);
  ASSERT_EQ(IcmRegisterSetParamFunc(SetA, GetYes, tag), ICM_OK);
  // The first entry has no get function and is passed over, GetNo declines, and GetYes answers 4 *
  // 2 = 8.
  EXPECT_EQ(IcmCallGetParamFuncs(cU("n"), 4, &answer), ICM_OK);
  EXPECT_EQ(answer, 8);
  EXPECT_EQ(IcmCallSetParamFuncs(cU("n"), cU("v")), ICM_OK);
  // Setting reaches every entry, and the same function registered three times is called three
  // times.
  EXPECT_EQ(set_calls, 3);
  EXPECT_EQ(last_set, "n=v/u");
  // Three entries are taken already, so the loop fills the table exactly.
  for (int i = 3; i < ICM_PARAM_FUNCS; i++)
    ASSERT_EQ(IcmRegisterSetParamFunc(SetA, nullptr, tag), ICM_OK);
  EXPECT_EQ(IcmRegisterSetParamFunc(SetA, nullptr, tag), ICM_ENOMEM);  // the 21st
}

std::string Subst(const std::string &text) {
  // The substitution takes over the copy made here, and only the text it returns is freed.
  ZOR_UC *out = IcmSubstParams(strdupUc(Widen(text).c_str()));
  std::string s = Narrow(out);
  std::free(out);
  return s;
}

TEST(IcmSubst, References) {
  FakeProfile profile;
  profile.Set(cU("p"), cU("x"));
  profile.Set(cU("inner"), cU("p"));
  profile.Set(cU("name_p"), cU("deep"));
  profile.Set(cU("chain"), cU("[$(p)]"));
  // An unknown name turns into nothing, while a reference without its closing bracket stays as
  // written. Nested ones resolve from within: in "$(name_$(inner))!" inner gives p, and name_p
  // then gives "deep".
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"a $(p) b", "a x b"},
      {"$(unknown)|", "|"},
      {"open $(p", "open $(p"},
      {"$(p)$(p)", "xx"},
      {"$($(inner))", "x"},  // from the inside out
      {"$(name_$(inner))!", "deep!"},
      {"<$(chain)>", "<[x]>"},  // values are substituted in later rounds
      {"$((p))", ""},           // the name is "(p)"
      {"no refs", "no refs"},
  };
  for (const Case &c : cases) EXPECT_EQ(Subst(c.text), c.want) << c.text;
  EXPECT_EQ(IcmSubstParams(nullptr), nullptr);
}

TEST(IcmSubst, SelfReferencesEnd) {
  FakeProfile profile;
  // This value reproduces itself at the same length, so only the limit on rounds can end it.
  profile.Set(cU("self"), cU("$(self)"));
  // Each round adds two characters, so a thousand rounds leave about 2000: above the 1000 checked
  // below and far from the 65536 limit.
  profile.Set(cU("grow"), cU("ab$(grow)"));
  profile.Set(cU("ping"), cU("$(pong)"));
  // The two names call each other and nest one level deeper on each turn, so a reference is still
  // left when the substitution gives up.
  profile.Set(cU("pong"), cU("$($(ping))"));
  TraceCapture trace(1);
  EXPECT_EQ(Subst("<$(self)>"), "<$(self)>");
  EXPECT_NE(trace.Text().find("more than 1000 rounds"), std::string::npos);
  std::string grown = Subst("$(grow)");
  EXPECT_NE(grown.find("$(grow)"), std::string::npos);
  EXPECT_LE(grown.size(), 65536u);
  EXPECT_GT(grown.size(), 1000u);
  EXPECT_NE(Subst("$(ping)").find("$("), std::string::npos);
  // One value fits, but two make 80000 characters. The second reference is therefore left in the
  // text unchanged, not replaced by part of its value.
  std::string big(40000, 'b');
  profile.Set(cU("big"), Widen(big));
  std::string two = Subst("$(big)$(big)");  // the second would pass 64 KB
  EXPECT_EQ(two, big + "$(big)");
  EXPECT_NE(trace.Text().find("text beyond 65536 characters"), std::string::npos);
}

TEST(IcmLogPara, BuildAndParseBack) {
  // Whole megabytes are written with m, whole kilobytes with k, and other sizes as plain bytes.
  // 10000000 is the default and is left out, 0 counts as whole megabytes, and "off" carries no
  // size.
  struct Case {
    unsigned char on;
    long size;
    const char *text;
  } cases[] = {
      {1, 5L * 1048576, "on, 5 m"}, {1, 3072, "on, 3 k"}, {1, 10000000, "on"},
      {1, 1000, "on, 1000"},        {1, 0, "on, 0 m"},    {0, 77, "off"},
  };
  for (const Case &c : cases) {
    ZOR_UC buf[ICM_LOGPARA_SIZE];
    ASSERT_EQ(IcmTrcBuildLogPara(buf, c.on, c.size), ICM_OK);
    EXPECT_EQ(Narrow(buf), c.text);
    // Start values that no case expects, so an output left unwritten is noticed.
    unsigned char on = 9;
    int size = -9;
    ASSERT_EQ(IcmTrcParseLogPara(buf, &on, &size), ICM_OK);
    EXPECT_EQ(on, c.on);
    // "off" drops the size, so 77 comes back as 0.
    EXPECT_EQ(size, c.on ? c.size : 0) << c.text;
  }
  // Case and the comma before the size do not matter, but a second comma cuts off the unit: "on,
  // 7, k" is 7 bytes. A word other than "on" counts as off without an error. 4096 m is 2^32 bytes,
  // which 32 bits would wrap to 0; refused sizes set both outputs to 0.
  struct Parse {
    const char *text;
    int rc;
    unsigned char on;
    int size;
  } parses[] = {
      {"on 5 m", ICM_OK, 1, 5 * 1048576},
      {"ON,5M", ICM_OK, 1, 5 * 1048576},
      {"on, 7k", ICM_OK, 1, 7168},
      {"on, 7, k", ICM_OK, 1, 7},
      {"yes", ICM_OK, 0, 0},
      {"  on  ", ICM_OK, 1, 10000000},
      {"on, 4096 m", ICM_EINTERN, 0, 0},  // beyond the int range: refused, never wrapped
      {"on, 99999999999", ICM_EINTERN, 0, 0},
  };
  for (const Parse &p : parses) {
    unsigned char on = 9;
    int size = -9;
    EXPECT_EQ(IcmTrcParseLogPara(Widen(p.text).c_str(), &on, &size), p.rc) << p.text;
    EXPECT_EQ(on, p.on) << p.text;
    EXPECT_EQ(size, p.size) << p.text;
  }
  // A long setting is read whole, never as its head: the size past the 512th
  // character counts (a copy cut there read "on" with the default size).
  {
    const std::string longText = "on," + std::string(600, ' ') + "5 m";
    unsigned char on = 9;
    int size = -9;
    EXPECT_EQ(IcmTrcParseLogPara(Widen(longText).c_str(), &on, &size), ICM_OK);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(size, 5 * 1048576);
  }
  unsigned char on;
  int size;
  EXPECT_EQ(IcmTrcParseLogPara(nullptr, &on, &size), ICM_EINTERN);
}

}  // namespace
