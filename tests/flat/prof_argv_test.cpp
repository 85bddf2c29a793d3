// Command line, instance profile, DEFAULT.PFL, merged start profiles and the
// path composition of the directory table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/flat/prof_util.h"
#include "zoruc.h"

namespace {

// A profile's UTF-8 value as the store keeps it: the bytes themselves in the
// 8-bit width, the characters (shown through Narrow) in the 16-bit width.
#if ZOR_UC_WIDTH == 16
constexpr const char *kUtf8ValueStored = "\xe9t\xe9";
#else
// Runs the parameter store from command line to lookup: Argv hands over the arguments, profiles
// come from files in a ProfTempDir, Val and zorgparam read the results, and ProfStderr catches the
// messages. The store is shared by the whole process, so a test that starts over calls
// PfIResetForTest(nullptr) first. Where messages of profile reading are checked, a lookup of "x"
// sits inside the capture, so that whatever the first lookup reports is caught too. Other tests
// call the splitter, the profile parser, the path composer and the temporary file functions
// directly.
constexpr const char *kUtf8ValueStored = "\xc3\xa9t\xc3\xa9";
#endif

class ProfArgv : public ProfTest {};

// Copies what zorargrem hands out, in order and with the program name first, so that a test can
// compare it with a plain list.
std::vector<std::string> Remaining() {
  int n = 0;
  char **v = nullptr;
  zorargrem(&n, &v);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(v[i]);
  return out;
}

// Leading separators are skipped and the value ends at the next one, so "==a=b" and "a=b=c" both
// give "a" and "b". In "a = b \t" the blank before the value stays and the white space after it
// goes. Without both a key and a value the split fails.
TEST_F(ProfArgv, SplitsArgumentsLikeTheCommandLineReader) {
  struct {
    const char *arg;
    bool ok;
    const char *key, *value;
  } cases[] = {
      {"pf=/x/y", true, "pf", "/x/y"}, {"NR=07", true, "NR", "07"},
      {"a\tb", true, "a", "b"},        {"==a=b", true, "a", "b"},
      {"a=b=c", true, "a", "b"},       {"a = b \t", true, "a", " b"},
      {"a b", true, "a", "b"},         {"a", false, "", ""},
      {"a=", false, "", ""},           {"", false, "", ""},
      {"=\t=", false, "", ""},
  };
  for (auto &c : cases) {
    PfStr k, v;
    EXPECT_EQ(PfISplitArg(W(c.arg), k, v), c.ok) << c.arg;
    // Key and value are compared only after a successful split; what a failed one leaves in them
    // is not laid down here.
    if (c.ok) {
      EXPECT_EQ(Narrow(k), c.key) << c.arg;
      EXPECT_EQ(Narrow(v), c.value) << c.arg;
    }
  }
  EXPECT_EQ(Narrow(PfIArgAlias(W("PF"))), "ZORPROFILE");
  EXPECT_EQ(Narrow(PfIArgAlias(W("NR"))), "ZORSYSTEM");
  EXPECT_EQ(Narrow(PfIArgAlias(W("RDISP/BUFREFMODE"))), "rdisp/bufrefmode");
  EXPECT_EQ(PfIArgAlias(W("pf")), nullptr);  // keys are upper-cased before the lookup
}

// ZORSYSTEM is set three ways: 11 in the environment, 22 in the profile and 07 on the command
// line, which wins. "nR" shows that the case of a key does not matter.
TEST_F(ProfArgv, TakesKnownKeysAndProtectsTheSystemNumber) {
  ProfTempDir dir;
  std::string pf = dir.write("INST.pfl", "ZORSYSTEM = 22\nrdisp/TRACE = 3\n");
  ProfEnv env("ZORSYSTEM", "11");
  Argv({"/bin/prog", "pf=" + pf, "nR=07", "Other=1", "-x", "SYSNAME=ABC"});
  EXPECT_EQ(Val("ZORSYSTEM"), "07");
  EXPECT_EQ(Val("ZORPROFILE"), pf);
  EXPECT_EQ(Val("ZORSYSTEMNAME"), "ABC");
  EXPECT_EQ(Val("rdisp/TRACE"), "3");
  EXPECT_EQ(Remaining(), (std::vector<std::string>{"/bin/prog", "Other=1", "-x"}));
  // The arguments taken are kept as typed, each followed by a blank. ZORARGC counts just these
  // three; the program name, "Other=1" and "-x" are left to zorargrem.
  EXPECT_EQ(Val("ZORARGV"), "pf=" + pf + " nR=07 SYSNAME=ABC ");
  EXPECT_EQ(Val("ZORARGC"), "3");
  EXPECT_EQ(Val("ZORPROFILE_IN_EFFECT"), pf);
  char host[256] = {0};
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it is
  // cut.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(Val("ZORLOCALHOSTFULL"), host);
  // A host name without a dot makes find return npos, and substr then gives the whole name.
  EXPECT_EQ(Val("ZORLOCALHOST"), std::string(host).substr(0, std::string(host).find('.')));
}

TEST_F(ProfArgv, CommandLineBeatsProfileAndRelativeProfileBecomesAbsolute) {
  ProfTempDir dir;
  dir.write("rel.pfl", "gw/timeout = 5\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Argv({"prog", "PROFILE=rel.pfl", "trace=2"});
  // The working directory is restored before the lookups, so the profile is found only if its
  // relative name was made absolute while the arguments were taken.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(Val("ZORPROFILE"), dir.path() + "/rel.pfl");
  EXPECT_EQ(Val("gw/timeout"), "5");
  EXPECT_EQ(Val("rdisp/TRACE"), "2");
}

TEST_F(ProfArgv, LimitsOfTheCommandLine) {
  std::vector<std::string> args{"prog"};
  // The 21 values run from "tr=0" to "tr=20". The message appears, yet ZORARGC still reports 21.
  for (int i = 0; i < 21; ++i) args.push_back("tr=" + std::to_string(i));
  std::string err = ProfStderr([&] { Argv(args); });
  EXPECT_NE(err.find("prog=>zorparam: too many commandline arguments\n"), std::string::npos) << err;
  EXPECT_EQ(Val("rdisp/TRACE"), "0");  // the first of a name wins
  EXPECT_EQ(Val("ZORARGC"), "21");

  PfIResetForTest(nullptr);
  std::string big(1500, 'v');
  std::string huge(1998, 'h');
  // Each long "tr=" argument has 1503 characters. Two of them with their blanks make 3008, and a
  // third would make 4512, past the 4088 checked below. The "x=" argument has 2000 characters and
  // is refused for its own length.
  err = ProfStderr([&] { Argv({"prog", "tr=" + big, "tr=" + big, "tr=" + big, "x=" + huge}); });
  EXPECT_NE(err.find("too much commandline arguments."), std::string::npos) << err;
  EXPECT_NE(err.find("commandline argument too large"), std::string::npos) << err;
  EXPECT_LE(strlenUc(zorgparam(W("ZORARGV"))), 4088u);
  EXPECT_EQ(Remaining().size(), 2u);  // the program and the too-large argument
}

TEST_F(ProfArgv, InstanceProfileFormat) {
  ProfTempDir dir;
  std::string pf = dir.write("P.pfl",
                             "# comment\n"
                             "GRx = 1\n"
                             "   my/param   =   value with blanks  \t\n"
                             "snc/enable=1\n"
                             "no equals sign\n"
                             "\n"
                             "x/tmp = $(DIR_SEP)tmp\n"
                             "unknown/name = u\n"
                             "ZORSYSTEMNAME = ABC\n"
                             "crlf/param = v\r\n"
                             "last/line=no newline");
  std::string err = ProfStderr([&] {
    Argv({"prog", "pf=" + pf});
    zorgparam(W("x"));
  });
  EXPECT_EQ(Val("my/param"), "value with blanks");
  EXPECT_EQ(Val("snc/enable"), "1");
  // $(DIR_SEP) is replaced when the value is read, giving "/tmp" on this platform.
  EXPECT_EQ(Val("x/tmp"), "/tmp");
  EXPECT_EQ(Val("unknown/name"), "u");
  EXPECT_EQ(Narrow(zorgparam_usub(W("unknown/name"))), "(not_in_zorparam.c)");
  EXPECT_EQ(Val("ZORSYSTEMNAME"), "ABC");
  EXPECT_EQ(Val("crlf/param"), "v");
  EXPECT_EQ(Val("last/line"), "no newline");
  // The GRx line is well formed, yet no parameter of that name may result from it.
  EXPECT_EQ(Val("GRx"), "<null>");
  EXPECT_NE(err.find("prog=>zorparam(6): " + pf + ": missing '=' in line 5\n"), std::string::npos)
      << err;
  EXPECT_EQ(Val("__ZORPROFILE_n_PF_FILE"), "00010");
  // zorgdefparam leaves the instance profile out.
  EXPECT_EQ(Narrow(zorgdefparam(W("snc/enable"))), "0");
}

TEST_F(ProfArgv, InstanceProfileLimitsAndIllegalBytes) {
  ProfTempDir dir;
  // The two lengths sit on either side of the line limit. "k/ok = " has 7 characters and 4089
  // follow, 4096 in all, which is accepted; "k/long = " has 9 and 4088 follow, 4097 in all, which
  // is refused.
  std::string ok(4096 - 4, 'a');
  std::string longer(4097 - 4, 'b');
  // The first literal is split after "\xff" because a hex escape takes in all hex digits that
  // follow, and the "ba" of "bad" would become part of it.
  std::string bad =
      "\xff"
      "bad = 1\n"
      "na\xfeme = 2\n"
      "good = val\xc3ue\n"
      "fine = \xc3\xa9t\xc3\xa9\n";
  std::string pf =
      dir.write("P.pfl", "k/ok = " + ok.substr(3) + "\nk/long = " + longer.substr(5) + "\n" + bad);
  std::string err = ProfStderr([&] {
    Argv({"prog", "pf=" + pf});
    zorgparam(W("x"));
  });
  EXPECT_EQ(strlenUc(zorgparam(W("k/ok"))), ok.size() - 3);
  EXPECT_EQ(Val("k/long"), "<null>");
  EXPECT_NE(err.find(": line 2 is too long"), std::string::npos) << err;
  EXPECT_NE(err.find("zorparam(18): " + pf + ": line 3 starts with illegal byte sequence"),
            std::string::npos);
  EXPECT_NE(err.find("zorparam(17): " + pf + ": line 4 illegal byte sequence in name"),
            std::string::npos);
  EXPECT_NE(err.find("zorparam(16): " + pf + ": line 5 illegal byte sequence in value"),
            std::string::npos);
  // Only the refused byte turns into "#"; the "u" after the broken lead byte in "val#ue" is kept.
  EXPECT_EQ(Val("na#me"), "2");
  EXPECT_EQ(Val("good"), "val#ue");
  EXPECT_EQ(Val("fine"), kUtf8ValueStored);

  PfIResetForTest(nullptr);
  std::string junk;
  // Each line brings two illegal bytes, so 50 lines make 100 and the 101st falls in the 51st line.
  // Reading ends there and "after" is not reached.
  for (int i = 0; i < 60; ++i) junk += "k" + std::to_string(i) + " = \xff\xfe\n";
  junk += "after = 1\n";
  pf = dir.write("J.pfl", junk);
  err = ProfStderr([&] {
    Argv({"prog", "pf=" + pf});
    zorgparam(W("x"));
  });
  EXPECT_NE(err.find("reading canceld after 101 illegal bytes"), std::string::npos) << err;
  EXPECT_EQ(Val("after"), "<null>");

  // Counted byte by byte: one line of 150 illegal bytes stops at the 101st.
  PfIResetForTest(nullptr);
  pf = dir.write("L.pfl", "before = 1\nk = " + std::string(150, '\xff') + "\nafter = 1\n");
  err = ProfStderr([&] {
    Argv({"prog", "pf=" + pf});
    zorgparam(W("x"));
  });
  EXPECT_NE(err.find("zorparam(18): " + pf + ": reading canceld after 101 illegal bytes\n"),
            std::string::npos)
      << err;
  // Lines completed before the limit was reached keep their effect.
  EXPECT_EQ(Val("before"), "1");
  EXPECT_EQ(Val("after"), "<null>");
}

// Only well-formed UTF-8 passes; every byte of a form that is not becomes
// "#", and a value that was valid UTF-8 reads as its bytes.
TEST_F(ProfArgv, InstanceProfileRefusesEveryInvalidUtf8Form) {
  struct Case {
    const char *line;   // after "k = "
    const char *value;  // the stored value's UTF-8, "#" per refused byte
  } cases[] = {
      {"\xC0\xAF", "##"},                        // overlong 2-byte "/"
      {"\xC1\xBF", "##"},                        // overlong 2-byte U+007F
      {"\xE0\x80\xAF", "###"},                   // overlong 3-byte
      {"\xE0\x9F\xBF", "###"},                   // overlong 3-byte U+07FF
      {"\xF0\x80\x80\xAF", "####"},              // overlong 4-byte
      {"\xF0\x8F\xBF\xBF", "####"},              // overlong 4-byte U+FFFF
      {"\xED\xA0\xBD\xED\xB8\x80", "######"},    // CESU pair of U+1F600
      {"\xED\xB0\x80x", "###x"},                 // lone low surrogate
      {"\xF4\x90\x80\x80", "####"},              // U+110000
      {"\xF5\x80\x80\x80", "####"},              // lead above F4
      {"\xF8\x88\x80\x80\x80", "#####"},         // 5-byte lead
      {"\xFF\xFE", "##"},                        // never in UTF-8
      {"a\x80z", "a#z"},                         // stray continuation byte
      {"\xE2\x82z", "##z"},                      // cut inside the line
      {"v\xF0\x9F\x98\r", "v###"},               // cut by the line end (CR trimmed)
      {"v\xF0\x9F\x98", "v###"},                 // cut by the end of the file
      {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", ""},  // U+1F600 U+10FFFF: as they are
      {"\xC2\x80\xE0\xA0\x80\xEF\xBF\xBF", ""},  // the smallest and largest forms
  };
  for (const Case &c : cases) {
    const std::string line = std::string("k = ") + c.line;
    // An empty value in the table stands for valid input, which must come back unchanged.
    const std::string want = *c.value ? c.value : c.line;
    std::vector<std::string> values;
    const std::string err = ProfStderr([&] {
      // The parser is called directly with a callback, so the command line and the store's lookup
      // play no part in the result.
      PfIParseInstanceProfile(line, cU("t.pfl"), [&](const PfStr &, const PfStr &v) {
        values.push_back(PfIToBytes(v));
      });
    });
    // Exactly one value must have arrived before values[0] is used; a refused byte replaces text
    // but does not drop the line.
    ASSERT_EQ(values.size(), 1u) << line;
    EXPECT_EQ(values[0], want) << line;
    // The message must appear exactly when a "#" is expected, so a needless warning fails the test
    // as surely as a missing one.
    EXPECT_EQ(err.find("line 1 illegal byte sequence in value") != std::string::npos,
              want.find('#') != std::string::npos)
        << line << ": " << err;
  }
}

// The file is read in pieces; a sequence that spans two of them is whole.
TEST_F(ProfArgv, InstanceProfileSequenceAcrossReadPieces) {
  ProfTempDir dir;
  // The four-byte character starts at offset `at`, so an 8192-byte boundary leaves three, two, one
  // or none of its bytes in front of it.
  for (size_t at = 8189; at <= 8192; ++at) {
    PfIResetForTest(nullptr);
    const std::string head = "x/y = ";
    // A comment line pads the file: '#', the filler and the newline take `at` minus the 6 bytes of
    // "x/y = ", which puts the character exactly at `at`.
    const std::string fill = "#" + std::string(at - head.size() - 2, 'c') + "\n";
    ASSERT_EQ(fill.size() + head.size(), at);
    const std::string pf = dir.write("B.pfl", fill + head + "\xF0\x9F\x98\x80\n");
    const std::string err = ProfStderr([&] {
      Argv({"prog", "pf=" + pf});
      zorgparam(W("x"));
    });
    EXPECT_EQ(err.find("illegal"), std::string::npos) << at << ": " << err;
    EXPECT_EQ(PfIToBytes(zorgparam(W("x/y"))), "\xF0\x9F\x98\x80") << at;
  }
}

TEST_F(ProfArgv, ProfileThatIsNoFileIsReported) {
  ProfTempDir dir;
  std::string fifo = dir.path() + "/fifo";
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &pf : {fifo, dir.path(), dir.path() + "/missing"}) {
    PfIResetForTest(nullptr);
    // Set again in each round, after the reset and before the command line is taken.
    PfSetStartupWarnings(1);
    std::string err = ProfStderr([&] {
      Argv({"prog", "pf=" + pf});
      zorgparam(W("x"));
    });
    EXPECT_NE(err.find("prog=>zorparam(2): fopenU(\"" + pf + "\",\"r\"): "), std::string::npos)
        << err;
    EXPECT_NE(err.find("prog=>No Profile used.\n"), std::string::npos) << err;
    EXPECT_EQ(Val("snc/enable"), "0");
  }
}

TEST_F(ProfArgv, DefaultProfileUnderTheInstanceProfile) {
  ProfTempDir dir;
  // A line without '=' is passed over, but a line that begins with '=' ends the reading, so
  // "after/stop" is never set. Five name and value lines come before that point, the "00005"
  // expected below, although ZORSYSTEM and DIR_PROFILE from here do not take effect.
  dir.write("DEFAULT.PFL",
            "# default profile\n"
            "snc/enable = 1\n"
            "no equals\n"
            "gw/timeout\t=  5 \n"
            "def/new = d\n"
            "ZORSYSTEM = 55\n"
            "DIR_PROFILE = /elsewhere\n"
            "=stops here\n"
            "after/stop = 1\n");
  std::string pf = dir.write("I.pfl", "DIR_PROFILE = " + dir.path() + "\ngw/timeout = 7\n");
  ProfEnv env("ZORSYSTEM", nullptr);
  std::string err = ProfStderr([&] {
    Argv({"prog", "pf=" + pf});
    zorgparam(W("x"));
  });
  EXPECT_EQ(Val("snc/enable"), "1");
  EXPECT_EQ(Narrow(zorgdefparam(W("snc/enable"))), "1");
  EXPECT_EQ(Val("gw/timeout"), "7");
  // zorgdefparam answers from the layer below the instance profile, so it still gives 5 where the
  // normal lookup gives 7.
  EXPECT_EQ(Narrow(zorgdefparam(W("gw/timeout"))), "5");
  EXPECT_EQ(Val("def/new"), "d");
  EXPECT_EQ(Val("after/stop"), "<null>");
  EXPECT_EQ(Val("ZORSYSTEM"), "00");  // the number comes from "$$"
  EXPECT_EQ(Val("__ZORPROFILE_DEFAULT"), dir.path() + "/DEFAULT.PFL");
  EXPECT_EQ(Val("__ZORPROFILE_n_DEFAULT"), "00005");
  EXPECT_EQ(Val("DIR_PROFILE"), dir.path());  // the instance profile's value stays
  EXPECT_NE(
      err.find("zorparam: \"DIR_PROFILE\": must not be in \"" + dir.path() + "/DEFAULT.PFL\""),
      std::string::npos)
      << err;
}

TEST_F(ProfArgv, InstanceNameAndSystemNameChecks) {
  ProfTempDir dir;
  std::string pf = dir.write("I.pfl", "ZORSYSTEMNAME = XYZ\n");
  std::string err = ProfStderr([&] {
    Argv({"prog", "ice=J00", "name=ABC", "pf=" + pf});
    zorgparam(W("x"));
  });
  std::string icm = Val("jstartup/icm_properties");
  // The path must have at least 15 characters, the length of "/icm.properties"; a shorter one
  // makes substr throw.
  EXPECT_EQ(icm.substr(icm.size() - 15), "/icm.properties") << icm;
  EXPECT_EQ(Val("ZORSYSTEMNAME"), "ABC");  // the command line wins
  EXPECT_NE(err.find("prog=>zorparam: \"ZORSYSTEMNAME\": \"XYZ\" <--> \"ABC\""), std::string::npos)
      << err;

  PfIResetForTest(nullptr);
  // The instance name decides the file: J00 above leads to icm.properties, D00 to
  // icmext.properties.
  Argv({"prog", "ice=D00"});
  icm = Val("jstartup/icm_properties");
  EXPECT_EQ(icm.substr(icm.size() - 18), "/icmext.properties") << icm;
}

// Parameters that the profile directory's own value reached before
// DEFAULT.PFL was read still take their values from DEFAULT.PFL.
TEST_F(ProfArgv, DefaultProfileReachesParametersTheProfileDirectoryUses) {
  ProfTempDir dir;
  std::filesystem::create_directories(dir.path() + "/run/profile");
  dir.write("run/profile/DEFAULT.PFL", "EXETYPE = xx\n");
  // DEFAULT.PFL is found under "run", before its own EXETYPE is known. Once it sets "xx",
  // DIR_INSTALL and DIR_PROFILE must follow, while __ZORPROFILE_DEFAULT keeps the path that was
  // really read.
  std::string pf = dir.write("I.pfl", "DIR_INSTALL = " + dir.path() + "/$(EXETYPE)\n");
  Argv({"prog", "pf=" + pf});
  EXPECT_EQ(Val("__ZORPROFILE_DEFAULT"), dir.path() + "/run/profile/DEFAULT.PFL");
  EXPECT_EQ(Val("EXETYPE"), "xx");
  EXPECT_EQ(Val("DIR_INSTALL"), dir.path() + "/xx");
  EXPECT_EQ(Val("DIR_PROFILE"), dir.path() + "/xx/profile");
}

// The rows that name the profiles and the system give a long path or name
// whole (they were cut at 399 and 199 characters and handed out as the
// path and name themselves).
TEST_F(ProfArgv, LongProfilePathsAndSystemNameAreNeverCut) {
  ProfTempDir dir;
  // Two parts of 200 characters and a slash make 401, past the old limit of 399, while each part
  // stays short enough for a file name.
  const std::string deep = std::string(200, 'a') + "/" + std::string(200, 'b');
  std::filesystem::create_directories(dir.path() + "/" + deep);
  const std::string profiles = dir.path() + "/" + deep;
  dir.write(deep + "/DEFAULT.PFL", "def/x = 1\n");
  const std::string pf = dir.write(deep + "/I.pfl", "DIR_PROFILE = " + profiles + "\n");
  const std::string name(300, 'S');
  Argv({"prog", "SYSNAME=" + name});
  // The profile is given after the command line, and the system name from the command line must
  // survive this call.
  zorparam_readfile(W(pf.c_str()));
  EXPECT_EQ(Val("def/x"), "1");
  EXPECT_EQ(Val("ZORPROFILE_IN_EFFECT"), pf);
  EXPECT_EQ(Val("__ZORPROFILE_DEFAULT"), profiles + "/DEFAULT.PFL");
  EXPECT_EQ(Val("ZORSYSTEMNAME"), name);
}

// A "pf=" path of 255 characters and one past it are each read whole: the
// longer one was cut at 255 and the file of that cut name read instead.
TEST_F(ProfArgv, ProfilePathPastTwoHundredFiftyFiveIsNotCut) {
  ProfTempDir dir;
  // The directory, a slash and the filler add up to 255 characters, which requires a temporary
  // directory path of at most 254.
  const std::string at = dir.path() + "/" + std::string(254 - dir.path().size(), 'p');
  ASSERT_EQ(at.size(), 255u);
  const std::string past = at + "q";
  // The directory and its slash are stripped because write takes names relative to the directory.
  // The two names differ only in the final "q", so a cut path would open the wrong file and give
  // 255 instead of 256.
  dir.write(at.substr(dir.path().size() + 1), "cut/x = 255\n");
  dir.write(past.substr(dir.path().size() + 1), "cut/x = 256\n");
  struct {
    std::string arg, read, value;
  } cases[] = {
      {at, at, "255"},
      {past, past, "256"},
      {at + "\r", at, "255"},  // a trailing control character is no part of the name
  };
  for (auto &c : cases) {
    PfIResetForTest(nullptr);
    Argv({"prog", "pf=" + c.arg});
    EXPECT_EQ(Val("cut/x"), c.value) << c.arg.size();
    EXPECT_EQ(Val("ZORPROFILE_IN_EFFECT"), c.read) << c.arg.size();
  }
}

// The target system chooses the separator, and without a target the result is that of Unix. An
// empty directory or file adds no separator, and an unknown system fails. With room for 5,
// "/abc/def" is cut to "/abc" plus the terminator and the call returns -1.
TEST_F(ProfArgv, ComposesDirectoryAndFile) {
  struct {
    const char *dir, *file, *target;
    int size;
    int rc;
    const char *out;
  } cases[] = {
      {"/a", "b", "ZORonUNIX", 64, 0, "/a/b"},
      {"C:", "b", "ZORonNT", 64, 0, "C:\\b"},
      {"/a", "", "ZORonOS400", 64, 0, "/a"},
      {"", "b", "ZORonOS2x", 64, 0, "b"},
      {"", "", "ZORonUNIX", 64, 0, ""},
      {"/a", "b", "ZORonVMS", 64, -1, nullptr},
      {"/abc", "def", "ZORonUNIX", 5, -1, "/abc"},
      {"/a", "b", nullptr, 64, 0, "/a/b"},
  };
  for (auto &c : cases) {
    ZOR_UC out[64] = cU("untouched");
    EXPECT_EQ(ComposeDsSpec(W(c.dir), W(c.file), W(c.target), out, c.size), c.rc)
        << c.dir << c.file;
    if (c.out) {
      EXPECT_EQ(Narrow(out), c.out);
    }
  }
  // A joined path is at most 800 characters: beyond, it is cut there and
  // the call fails, however large the caller's room.
  struct {
    size_t dirLen, fileLen;
    int rc;
  } longCases[] = {{400, 399, 0}, {400, 400, -1}, {800, 0, 0}, {0, 801, -1}};
  // 400 and 399 characters with the separator make exactly 800 and pass, while 400 and 400 make
  // 801 and fail. With one side empty there is no separator, so 800 passes and 801 fails.
  for (auto &c : longCases) {
    std::string d(c.dirLen, 'd'), f(c.fileLen, 'f');
    std::string joined = d + (d.empty() || f.empty() ? "" : "/") + f;
    // The filler makes a terminator set too late show up as extra characters in the comparison.
    std::vector<ZOR_UC> big(2000, ZOR_UC('x'));
    EXPECT_EQ(ComposeDsSpec(W(d.c_str()), W(f.c_str()), W("ZORonUNIX"), big.data(),
                            static_cast<int>(big.size())),
              c.rc)
        << c.dirLen << "+" << c.fileLen;
    EXPECT_EQ(Narrow(big.data()), joined.substr(0, 800)) << c.dirLen << "+" << c.fileLen;
  }
  ZOR_UC out[8];
  EXPECT_EQ(ComposeDsSpec(nullptr, W("b"), W("ZORonUNIX"), out, 8), -1);
  EXPECT_EQ(ComposeDsSpec(W("a"), W("b"), W("ZORonUNIX"), out, 0), -1);
}

TEST_F(ProfArgv, MergesAStartProfileInAPrivateFile) {
  ProfTempDir dir;
  // The instance profile shares the tail "_D00_host" with the start profile and has a
  // three-character prefix. "XY" does not fit that pattern.
  dir.write("ABC_D00_host", "inst/only = i\nboth = from-instance\n");
  std::string start = dir.write("START_D00_host", "start/only = s\nboth = from-start\n");
  dir.write("XY", "not a profile\n");
  std::string err = ProfStderr([&] {
    std::vector<std::string> a{"prog", "pf=" + start};
    // The argument vector points into the strings of `a`, which must therefore outlive the call.
    std::vector<char *> v{a[0].data(), a[1].data(), nullptr};
    zorargv_mergeprofiles(2, v.data());
  });
  EXPECT_EQ(Val("inst/only"), "i");
  EXPECT_EQ(Val("start/only"), "s");
  // Where both profiles set a name, the start profile wins.
  EXPECT_EQ(Val("both"), "from-start");
  std::string merged = Val("ZORPROFILE_IN_EFFECT");
  EXPECT_EQ(merged.rfind("/tmp/" + std::to_string(getpid()) + "_", 0), 0u) << merged;
  EXPECT_EQ(merged.substr(merged.size() - 4), ".pfl");
  struct stat sb;
  // The merged file is already gone, though its path is still reported and its values can still be
  // read.
  EXPECT_NE(stat(merged.c_str(), &sb), 0) << "merged profile left behind";

  // Anything but a start profile is simply the command line.
  PfIResetForTest(nullptr);
  std::string plain = dir.write("PLAIN", "plain/x = 1\n");
  std::vector<std::string> a{"prog", "pf=" + plain};
  std::vector<char *> v{a[0].data(), a[1].data(), nullptr};
  zorargv_mergeprofiles(2, v.data());
  EXPECT_EQ(Val("plain/x"), "1");
  EXPECT_EQ(Val("ZORPROFILE_IN_EFFECT"), plain);
}

TEST_F(ProfArgv, TemporaryFileIsCreatedExclusivelyAndPrivately) {
  PfStr p1, p2;
  ASSERT_TRUE(PfPWriteTempFile("a", p1));
  ASSERT_TRUE(PfPWriteTempFile("b", p2));
  // Two calls in a row must give two files, and reading "b" back from the second shows its content
  // is its own.
  EXPECT_NE(p1, p2);
  struct stat sb;
  ASSERT_EQ(stat(Narrow(p1).c_str(), &sb), 0);
  // Only the owner may read or write the file, whatever the directory allows.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  std::string data;
  ASSERT_TRUE(PfPReadFile(p2, data));
  EXPECT_EQ(data, "b");
  PfPRemoveFile(p1);
  PfPRemoveFile(p2);
}

TEST_F(ProfArgv, ReadFileRebuildsWithAnotherProfile) {
  ProfTempDir dir;
  std::string one = dir.write("one.pfl", "v/x = 1\n");
  std::string two = dir.write("two.pfl", "v/x = 2\n");
  Argv({"prog"});
  zorparam_readfile(W(one.c_str()));
  // This pointer is held across the second zorparam_readfile. If the rebuild freed or reused the
  // old text, the last check would no longer find "1".
  const ZOR_UC *first = zorgparam(W("v/x"));
  EXPECT_EQ(Narrow(first), "1");
  zorparam_readfile(W(two.c_str()));
  EXPECT_EQ(Val("v/x"), "2");
  EXPECT_EQ(Narrow(first), "1");  // texts handed out earlier stay valid
}

}  // namespace
