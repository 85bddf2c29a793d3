// The store: lookups, the system number, substitution (and that it always
// ends), the length limits, booleans and sizes, walks, program defaults, and
// what the store writes on stderr.
#include <cstring>

#include "tests/flat/prof_util.h"
#include "zoruc.h"

namespace {

// Each test runs against a fresh store: PfIResetForTest drops the old one and picks the table for
// the next, the built-in rows when it gets null. The store is built by the first lookup, which
// also substitutes the whole table and writes its messages, so tests wrap exactly that lookup in
// ProfStderr. Environment variables and switches must therefore be set before it. Later calls to
// Val read the finished store and check the results.
class ProfStore : public ProfTest {};

TEST_F(ProfStore, SystemNumberFromTheEnvironment) {
  struct {
    const char *env;  // null: unset
    const char *value;
    bool format_error;
  } cases[] = {
      {nullptr, "00", false}, {"07", "07", false}, {"7", "00", true},
      {"123", "00", true},    {"x7", "00", true},
  };
  for (auto &c : cases) {
    PfIResetForTest(nullptr);
    ProfEnv env("ZORSYSTEM", c.env);
    // This lookup builds the store while $ZORSYSTEM is set and stderr is captured; the Val call
    // below would otherwise trigger the build and the message would be missed.
    std::string err = ProfStderr([] { zorgparam(W("ZORSYSTEM")); });
    EXPECT_EQ(Val("ZORSYSTEM"), c.value) << (c.env ? c.env : "unset");
    // Comparing the search result with the flag checks both directions: "7" must give the message,
    // while "07" and an unset variable must not.
    EXPECT_EQ(
        err.find("zorparam(9): environment variable $ZORSYSTEM format error.") != std::string::npos,
        c.format_error)
        << err;
    // The buffer holds just the two digits with no room for a terminator, so Narrow is told the
    // length.
    ZOR_UC nr[2];
    zorsystem(nr);
    EXPECT_EQ(Narrow(nr, 2), c.value);
  }
}

TEST_F(ProfStore, BuiltInValuesAfterSubstitution) {
  ProfEnv env("ZORSYSTEM", nullptr);
  EXPECT_EQ(Val("snc/enable"), "0");
  EXPECT_EQ(Val("snc/data_protection/max"), "3");
  EXPECT_EQ(Val("is/socket_buffer_size"), "65536");
  EXPECT_EQ(Val("ad/TRACE"), "<null>");
  EXPECT_EQ(Val("DIR_SEP"), "/");
  std::string prof = Val("DIR_PROFILE");
  // A shorter text would make size() - 8 wrap around and substr throw, so the test stops here
  // instead.
  ASSERT_GE(prof.size(), 8u);
  EXPECT_EQ(prof.substr(prof.size() - 8), "/profile") << prof;
  EXPECT_EQ(prof.find('$'), std::string::npos) << prof;
  // A composed parameter shows its composition in the substituted default.
  EXPECT_EQ(Narrow(zorfparam(W("DIR_PROFILE"))->builtin_subst),
            "$(__1_DIR_PROFILE)/$(__2_DIR_PROFILE)");
  // Nothing overrides DIR_PROFILE in this test, so the default and the value in force must come
  // out the same.
  EXPECT_EQ(Narrow(zorgdefparam(W("DIR_PROFILE"))), Narrow(zorgparam(W("DIR_PROFILE"))));
}

TEST_F(ProfStore, ReferencesResolveInEveryTier) {
  ProfEnv home("PROF_TEST_HOME", "/home/x");
  ProfEnv sys("ZORSYSTEM", "42");
  // The chain row needs both kinds of reference: $(a/tmp) becomes $(DIR_SEP)tmp and then "/tmp",
  // and $(a/env) adds "/home/x/cfg" from the environment. An unset variable leaves nothing between
  // the brackets, whereas an unknown parameter keeps its reference text.
  ProfTable t{{"DIR_SEP", "/"},
              {"a/tmp", "$(DIR_SEP)tmp"},
              {"a/sys", "sys$$"},
              {"a/env", "%(PROF_TEST_HOME)/cfg"},
              {"a/unset", "[%(PROF_TEST_NOT_SET)]"},
              {"a/chain", "$(a/tmp)$(a/env)"},
              {"a/miss", "$(no/such)x"},
              {"a/open", "$(a/tmp"}};
  PfIResetForTest(t.rows());
  // Looking up a/tmp is enough to get the complaint about a/open, because the build substitutes
  // all rows and not just the one asked for.
  std::string err = ProfStderr([] { zorgparam(W("a/tmp")); });
  EXPECT_EQ(Val("a/tmp"), "/tmp");
  EXPECT_EQ(Val("a/sys"), "sys42");
  EXPECT_EQ(Val("a/env"), "/home/x/cfg");
  EXPECT_EQ(Val("a/unset"), "[]");
  EXPECT_EQ(Val("a/chain"), "/tmp/home/x/cfg");
  EXPECT_EQ(Val("a/miss"), "$(no/such)x");
  EXPECT_EQ(Val("a/open"), "$(a/tmp");
  EXPECT_NE(err.find("zorparam(15): a/open: ')' missing."), std::string::npos) << err;
  // Missing references are start-up warnings: silenced here.
  EXPECT_EQ(err.find("zorparam(14)"), std::string::npos) << err;
  // "$$" in the built-in tier shows "??": the number is fixed later.
  EXPECT_EQ(Narrow(zorfparam(W("a/sys"))->builtin_subst), "sys??");
}

// A chain of n references: p00 -> p01 -> ... -> pn = "end".
ProfTable Chain(int n) {
  // n references take n + 1 rows: Chain(2) gives p00 = $(p01), p01 = $(p02), p02 = end. The two
  // buffers are overwritten on each pass, so this relies on add keeping its own copy of the text.
  ProfTable t{};
  char name[16], ref[24];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "p%02d", i);
    std::snprintf(ref, sizeof ref, "$(p%02d)", i + 1);
    t.add(name, ref);
  }
  std::snprintf(name, sizeof name, "p%02d", n);
  t.add(name, "end");
  return t;
}

TEST_F(ProfStore, SubstitutionAlwaysEnds) {
  {
    // Fifty references in a row is the longest chain that must still resolve; the block below adds
    // one more and expects the cut.
    ProfTable t = Chain(50);
    PfIResetForTest(t.rows());
    std::string err = ProfStderr([] { zorgparam(W("p00")); });
    EXPECT_EQ(Val("p00"), "end");
    EXPECT_EQ(err.find("recursive"), std::string::npos) << err;
  }
  {
    ProfTable t = Chain(51);
    PfIResetForTest(t.rows());
    std::string err = ProfStderr([] { zorgparam(W("p00")); });
    // The pattern stops after "p" because the test does not fix which row of the chain is
    // reported.
    EXPECT_NE(err.find("zorparam(12): p"), std::string::npos) << err;
    // Levels above the cut still have depth left and finish the chain.
    EXPECT_EQ(Val("p50"), "end");
  }
  // Loops of different shapes: a row naming itself, two rows naming each other, rows with several
  // references each, whose text would multiply on every pass, and a composed directory whose first
  // part points back to it. The environment loop is expected to end at the depth limit, message
  // 12, and not as recursion, message 13.
  struct {
    std::vector<std::pair<std::string, std::string>> rows;
    const char *message;
  } cases[] = {
      {{{"self", "a$(self)b"}}, "zorparam(13): self = a$(self)b recursive."},
      {{{"a", "$(b)"}, {"b", "$(a)"}}, "recursive."},
      {{{"a", "$(b)$(b)"}, {"b", "$(c)$(a)"}, {"c", "$(a)$(b)$(c)"}}, "recursive."},
      {{{"x", "%(x)"}}, "zorparam(13): x = %(x) recursive."},
      {{{"d", "%(PROF_TEST_LOOP)"}}, "zorparam(12): d = "},
      {{{"DIR_PROFILE", "(Default)"},
        {"__1_DIR_PROFILE", "$(DIR_PROFILE)"},
        {"__2_DIR_PROFILE", "p"}},
       "recursive."},
  };
  ProfEnv loop("PROF_TEST_LOOP", "%(PROF_TEST_LOOP)");
  for (auto &c : cases) {
    ProfTable t{};
    for (auto &r : c.rows) t.add(r.first, r.second);
    PfIResetForTest(t.rows());
    std::string err = ProfStderr([&] { zorgparam(W(c.rows[0].first.c_str())); });
    EXPECT_NE(err.find(c.message), std::string::npos) << c.rows[0].second << "\n" << err;
    // Rows other than the first are looked up too, since a loop may leave its overlong text in any
    // of them.
    for (auto &r : c.rows) EXPECT_LE(strlenUc(zorgparam(W(r.first.c_str()))), 8192u);
  }
}

// "(Default)" joins directory and file with the separator of the target
// that "GetDsCtrl" names; an unknown target becomes the message text.
TEST_F(ProfStore, ComposedValuesFollowTheTarget) {
  struct {
    const char *ctrl;  // null: no GetDsCtrl row
    const char *value;
    bool message;
  } cases[] = {
      {nullptr, "C:/profile", false},
      {"", "C:/profile", false},
      {"ZORonOS400", "C:/profile", false},
      {"ZORonNT", "C:\\profile", false},
      {"ZORonOS2x", "C:\\profile", false},
      {"ZORonVMS", "zorparam: target not implemented in Function GetDsSpec", true},
  };
  for (auto &c : cases) {
    ProfTable t{
        {"DIR_PROFILE", "(Default)"}, {"__1_DIR_PROFILE", "C:"}, {"__2_DIR_PROFILE", "profile"}};
    // Adding the row only for a non-null entry keeps a missing GetDsCtrl apart from an empty one;
    // both must give the "/" separator.
    if (c.ctrl) t.add("GetDsCtrl", c.ctrl);
    PfIResetForTest(t.rows());
    std::string err = ProfStderr([] { zorgparam(W("DIR_PROFILE")); });
    EXPECT_EQ(Val("DIR_PROFILE"), c.value) << (c.ctrl ? c.ctrl : "unset");
    EXPECT_EQ(
        err.find("zorparam: target not implemented in Function GetDsSpec\n") != std::string::npos,
        c.message)
        << err;
  }
}

TEST_F(ProfStore, ValuesNeverPassTheirLengthLimit) {
  // Each replacement turns the 6 characters of "$(big)" into 3000. The row "four" grows from 24 to
  // 3018 and 6012, and a third replacement would make 9006, over the limit of 8192. The row "two"
  // ends at 6000 and fits.
  std::string big(3000, 'x');
  ProfTable t{{"big", big}, {"four", "$(big)$(big)$(big)$(big)"}, {"two", "$(big)$(big)"}};
  PfIResetForTest(t.rows());
  std::string err = ProfStderr([] { zorgparam(W("four")); });
  EXPECT_NE(err.find("zorparam(10): line or value too long"), std::string::npos);
  EXPECT_EQ(Val("two"), big + big);
  std::string four = Val("four");
  EXPECT_LE(four.size(), 8192u);
  EXPECT_EQ(four.substr(0, 6), "$(big)");  // the reference that did not fit stays
  // A text of exactly 8192 characters still fits.
  std::string edge(8186, 'y');
  // "$(six)" and its value are both 6 characters long, so the text measures 8186 + 6 = 8192 before
  // and after substitution.
  edge += "$(six)";
  ProfTable u{{"edge", edge}, {"six", "123456"}};
  PfIResetForTest(u.rows());
  EXPECT_EQ(Val("edge").size(), 8192u);
}

TEST_F(ProfStore, DuplicateNamesAreReported) {
  // The two "same" rows are kept apart by another row, so comparing direct neighbours in table
  // order would not find them.
  ProfTable t{{"ZORSYSTEMNAME", ""}, {"same", "1"}, {"other", "x"}, {"same", "2"}};
  PfIResetForTest(t.rows());
  std::string err = ProfStderr([] { zorgparam(W("same")); });
  EXPECT_NE(err.find("zorparam: Duplicate Profile Parameter \"same\""), std::string::npos) << err;
}

TEST_F(ProfStore, PasswordsNeverAppearInMessages) {
  // Both values refer to themselves on purpose: the recursion message normally quotes the value,
  // which is where a password would show up.
  ProfTable t{{"dta/ftp/pass", "QWV$(dta/ftp/pass)"},
              {"x/user_password", "s3cret$(x/user_password)"}};
  PfIResetForTest(t.rows());
  std::string err = ProfStderr([] { zorgparam(W("dta/ftp/pass")); });
  EXPECT_NE(err.find("zorparam(13): dta/ftp/pass = *** recursive."), std::string::npos) << err;
  EXPECT_EQ(err.find("QWV"), std::string::npos) << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  // The value itself is still the setting.
  EXPECT_EQ(Val("dta/ftp/pass"), "QWV$(dta/ftp/pass)");
}

// The switch silences the start-up warnings only; the check of an empty
// system name reports whatever it says.
TEST_F(ProfStore, StartUpWarningsFollowTheSwitch) {
  ProfEnv env("ZORSYSTEM", nullptr);
  const char *warnings[] = {"zorargv(argc, argv) has not been called!",
                            "zorparam(1c): No Profile used.",
                            "ZORSYSTEMNAME neither in Profile nor in Commandline"};
  const char *empty = "zorparam: parameter \"ZORSYSTEMNAME\" empty.\n";
  PfSetStartupWarnings(1);
  std::string on = ProfStderr([] { zorgparam(W("snc/enable")); });
  for (const char *w : warnings) EXPECT_NE(on.find(w), std::string::npos) << w;
  EXPECT_NE(on.find(empty), std::string::npos) << on;
  PfIResetForTest(nullptr);
  // This has to come after the reset and before the next lookup, as that lookup builds the store
  // and would print the warnings.
  zorpardem();
  std::string off = ProfStderr([] { zorgparam(W("snc/enable")); });
  EXPECT_EQ(off, empty);
}

TEST_F(ProfStore, LookupsAreCounted) {
  zorgparam(W("snc/enable"));
  // The number read already includes this lookup, so the difference taken below starts after it.
  std::string before = Val("__ZORPROFILE_CALLS");  // counted after its own lookup
  zorgparam(W("gw/timeout"));
  // This lookup, the null one and zorgdefparam must leave the counter alone.
  zorgparam(W("$(DIR_SEP)"));
  zorgparam(nullptr);
  zorgdefparam(W("gw/timeout"));
  zorfparam(W("gw/timeout"));
  EXPECT_EQ(Narrow(zorgparam_usub(W("__ZORPROFILE_CALL_LAST_NAME"))), "gw/timeout");
  // atoi reads decimal, so the zero-padded text "00409" gives 409.
  int b = std::atoi(before.c_str()), a = std::atoi(Val("__ZORPROFILE_CALLS").c_str());
  EXPECT_EQ(a - b, 3);  // gw/timeout, zorfparam and this lookup of the counter
  EXPECT_EQ(Val("__ZORPROFILE_CALLS").size(), 5u);
}

TEST_F(ProfStore, BooleansAndSizes) {
  struct {
    const char *text;
    int value;
  } bools[] = {{"yes", 1},   {"ON", 1}, {"True", 1},  {"1", 1}, {"off", 0},   {"No", 0},
               {"FALSE", 0}, {"0", 0},  {"maybe", 2}, {"", 2},  {nullptr, 2}, {" on", 2}};
  for (auto &b : bools)
    EXPECT_EQ(ZorparamParseBoolParam(W(b.text)), b.value) << (b.text ? b.text : "null");
  EXPECT_EQ(ZorparamParseBoolParam(W(std::string(200, 'Y').c_str())), 2);
  EXPECT_EQ(ZorparamIsBoolValue(W("no")), 1);
  EXPECT_EQ(ZorparamIsBoolValue(W("2")), 0);
  EXPECT_EQ(ZorparamGetBoolParam(W("snc/enable")), 0);
  EXPECT_EQ(ZorparamGetBoolParam(W("ad/TRACE")), 2);

  struct {
    const char *text;
    long value;
  } sizes[] = {{"16 MB", 16777216L}, {"16MB", 16777216L}, {"16 xy", 16L}, {"2k", 2048L},
               {"3 G", 3221225472L}, {"7", 7L},           {"5 KB ", 5L},  {"abc", 0L}};
  for (auto &s : sizes) {
    // Starting from -1 shows that even "abc" stores a result, 0, and still returns success.
    long v = -1;
    EXPECT_EQ(ZorparamParseMemValue(W(s.text), &v), 0);
    EXPECT_EQ(v, s.value) << s.text;
  }
  long v = -1;
  EXPECT_EQ(ZorparamReadMemValue(W("rsts/ccc/cachesize"), &v), 0);
  EXPECT_EQ(v, 6000000L);
  // ad/TRACE has no value at all, which is reported as -1, unlike a text without digits.
  EXPECT_EQ(ZorparamReadMemValue(W("ad/TRACE"), &v), -1);
}

TEST_F(ProfStore, WalksAndIndexedAccess) {
  ProfTable t{{"a/one", "1"}, {"b/one", "x"}, {"b/two", "$(a/one)"}, {"c", "3"}};
  PfIResetForTest(t.rows());
  ASSERT_EQ(zorparam_get_count(), 4);
  EXPECT_EQ(Narrow(zorparam_get_param(0)->name), "a/one");
  EXPECT_EQ(Narrow(zorparam_get_param(3)->name), "c");
  EXPECT_EQ(zorparam_get_param(4), nullptr);
  EXPECT_EQ(zorparam_get_param(-1), nullptr);

  // zorgsparam starts a walk over names with this prefix; each zorgnparam call then moves one
  // entry on and returns 0 at the end.
  zorgsparam(W("b/"));
  ZOR_UC *name, *value, *def;
  std::vector<std::string> seen;
  int rc;
  while ((rc = zorgnparam(&name, &value, &def)) != 0) {
    seen.push_back(Narrow(name));
    EXPECT_EQ(rc, 2) << Narrow(name);  // nothing differs from its default
    EXPECT_EQ(value, nullptr);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"b/one", "b/two"}));

  // This starts a new walk over all four rows; null output pointers are allowed when just
  // counting.
  zorgaparam();
  int n = 0;
  while (zorgnparam(nullptr, nullptr, nullptr)) ++n;
  EXPECT_EQ(n, 4);
}

TEST_F(ProfStore, ProgramDefaults) {
  ZORPARAM_PAIR pairs[] = {
      {cU("snc/enable"), cU("1")}, {cU("new/param"), cU("v")}, {nullptr, nullptr}};
  EXPECT_EQ(zorsetparam(pairs, 0), 0);
  // A second call before the store is built gives -3; once the Val calls below have built it, the
  // answer is -1.
  EXPECT_EQ(zorsetparam(pairs, 0), -3);
  EXPECT_EQ(Val("snc/enable"), "1");
  EXPECT_EQ(Val("new/param"), "v");
  EXPECT_EQ(Narrow(zorgparam_usub(W("new/param"))), "(not_in_zorparam.c)");
  EXPECT_EQ(zorsetparam(pairs, 0), -1);

  PfIResetForTest(nullptr);
  // With 1 as the second argument just the unknown names are added, so snc/enable stays "0" where
  // the first round made it "1".
  EXPECT_EQ(zorsetparam(pairs, 1), 0);
  EXPECT_EQ(Val("snc/enable"), "0");  // known names keep their values
  EXPECT_EQ(Val("new/param"), "v");

  PfIResetForTest(nullptr);
  // Once the command line has been handed over, program defaults come too late and are refused
  // with -2.
  Argv({"prog"});
  EXPECT_EQ(zorsetparam(pairs, 0), -2);
}

TEST_F(ProfStore, FullRecordThroughOutputPointers) {
  ZOR_UC *b = nullptr, *bs = nullptr, *e = nullptr;
  // 9 is neither flag value, so a flag the call failed to write would be noticed.
  char f1 = 9, f2 = 9;
  zorgfparam(W("DIR_PROFILE"), &b, &bs, nullptr, nullptr, nullptr, &f1, nullptr, nullptr, nullptr,
             nullptr, &f2, &e);
  EXPECT_EQ(Narrow(b), "(Default)");
  EXPECT_EQ(f1, 1);
  EXPECT_EQ(f2, 1);
  EXPECT_EQ(Narrow(e), Narrow(zorgparam(W("DIR_PROFILE"))));
  // b and e still point to the DIR_PROFILE texts here, so finding null afterwards proves the call
  // clears them for a parameter without a value.
  zorgfparam(W("ad/TRACE"), &b, &bs, nullptr, nullptr, nullptr, &f1, nullptr, nullptr, nullptr,
             nullptr, &f2, &e);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(f1, 0);
}

}  // namespace
