// The native halves of the LG exports without a JVM: "ANY" and its case,
// a message server without groups, the code mapping, the UTF-8 of the row
// fields and of a resolve's answer, and route passwords kept out of the
// trace.
#include <cstdio>
#include <cstring>
#include <vector>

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
    const char *group;
    int rc;
    const char *addr;
  } cases[] = {{"ANY", 0, "10.7.0.1"},
               {"any", 0, "10.7.0.1"},
               {"Any", LGEGRPNOTFOUND, ""},
               {"ANYX", LGEGRPNOTFOUND, ""},
               {"SECOND", 0, "10.7.0.2"}};
  for (const Case &c : cases) {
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

// The listing reads the servers' SNC names one question each, then the
// groups. A message server that closes the connection on those questions
// leaves the SNC names empty without failing the call: the listing attaches
// anew for what follows, and lists every server and group.
TEST_F(LgJniTest, ListingAgainstAServerThatClosesOnTheSncNames) {
  Ok("group G1 2 10.7.1.1 3300 753 0 0 0 0");
  Ok("server AS1 h1 zor1 10.7.1.1 3300");
  Ok("server AS2 h2 zor2 10.7.1.2 3301");
  Ok("sncname AS1 p:CN=as1");
  Ok("sncname AS2 p:CN=as2");
  Ok("snc 10.7.1.1 3300 p:CN=g1");
  Ok("closeop 8");  // the SNC name by server name
  std::vector<LG_ASLIST_SNC> servers;
  std::vector<LG_CLLIST_SNC> groups;
  ASSERT_EQ(LgJniApplSrvInfo(cU("127.0.0.1"), ms_.Service(), &servers, &groups), 0);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(Narrow(servers[0].snc), "");
  EXPECT_EQ(Narrow(servers[1].snc), "");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(Narrow(groups[0].cl.cname), "G1");
  EXPECT_EQ(Narrow(groups[0].snc), "p:CN=g1");  // by address: answered
  // The same on the group's question by address.
  Ok("closeop 9");
  ASSERT_EQ(LgJniApplSrvInfo(cU("127.0.0.1"), ms_.Service(), &servers, &groups), 0);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(Narrow(servers[0].snc), "p:CN=as1");
  EXPECT_EQ(Narrow(servers[1].snc), "p:CN=as2");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(Narrow(groups[0].snc), "");
}

TEST_F(LgJniTest, CodesMapAsJavaSeesThem) {
  EXPECT_EQ(LgJniMapCode(0), 0);
  EXPECT_EQ(LgJniMapCode(-6), -6);
  EXPECT_EQ(LgJniMapCode(19), -1019);
}

// The message server stores names as UTF-8: such bytes reach Java as they
// are; bytes that are not UTF-8 are read as the process's code page (ISO
// 8859-1), so Java always gets valid modified UTF-8.
TEST_F(LgJniTest, RowTextsKeepStoredUtf8) {
  struct Case {
    const char *what;
    std::string stored;
    int width, size;
    std::string java;
  } cases[] = {
      {"ASCII", "plain", 41, 64, "plain"},
      {"Latin-1 letter in UTF-8", "GR\xC3\x9CN", 21, 64, "GR\xC3\x9CN"},
      {"SNC name", "p:CN=Zo\xC3\xAB", 256, 800, "p:CN=Zo\xC3\xAB"},
      {"beyond Latin-1", "\xE6\x9D\xB1\xE4\xBA\xAC \xCE\xA9", 41, 64,
       "\xE6\x9D\xB1\xE4\xBA\xAC \xCE\xA9"},
      {"beyond U+FFFF: two surrogates", "a\xF0\x9D\x84\x9E", 41, 64, "a\xED\xA0\xB4\xED\xB4\x9E"},
      {"Latin-1 bytes", "h\xE9te", 33, 16, "h\xC3\xA9te"},
      {"sequence cut at the end", "Zo\xC3", 33, 16, "Zo\xC3\x83"},
      {"overlong", "\xC0\xAF", 33, 16, "\xC3\x80\xC2\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", 33, 16, "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 33, 16, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
      {"field full to its width", "12345", 5, 16, "12345"},
      {"only the width is read", "123456", 5, 16, "12345"},
      // What does not fit gives an empty value, never a cut character.
      {"UTF-8 too long", "GR\xC3\x9CN", 21, 4, ""},
      {"Latin-1 too long", "h\xE9te", 33, 3, ""},
  };
  for (const Case &c : cases) {
    UcString field = Widen(c.stored);
    if (static_cast<int>(field.size()) < c.width) field.resize(static_cast<size_t>(c.width));
    std::vector<char> out(static_cast<size_t>(c.size), '#');
    LgJniFieldUtf8(field.data(), c.width, out.data(), c.size);
    EXPECT_EQ(std::string(out.data()), c.java) << c.what;
  }
  // A character above the bytes (a 16-bit build's own text) is converted.
#if ZOR_UC_WIDTH == 16
  const ZOR_UC omega[] = {0x3A9, 'x', 0};
  char out[16];
  LgJniFieldUtf8(omega, 41, out, 16);
  EXPECT_EQ(std::string(out), "\xCE\xA9x");
#endif
}

// Java reads the address and the SNC name of a resolve as UTF-8 bytes: a
// value stored as UTF-8 keeps its bytes (a character beyond U+FFFF its four,
// not the surrogates of the listing); an SNC name that is not UTF-8 is read
// as the process's code page (ISO 8859-1). (Such an address text is left
// out: the 16-bit build reads short texts from storage as UTF-8 already.)
TEST_F(LgJniTest, ResolvedAddressAndSncNameKeepStoredUtf8) {
  Ok("group LB 2 10.0.0.1 3200 753 1 50 3600 100");
  Ok("server s1 host1 zor1 10.1.0.1 3301");
  Ok("ints s1 0 0 0 0 0 10 0 0 -2147483648 0");
  struct Case {
    const char *stored;
    std::string java;
    bool address;
  } cases[] = {{"h%C3%B6st", "h\xC3\xB6st", true},
               {"h%F0%9D%84%9E", "h\xF0\x9D\x84\x9E", true},
               {"h%F6st", "h\xC3\xB6st", false}};
  for (const Case &c : cases) {
    LgGroupReread();
    Ok(std::string("text s1 ") + (c.address ? "IP=" : "") + c.stored);
    Ok(std::string("snc 10.1.0.1 3301 p:CN=") + c.stored);
    LgJniAnswer a;
    ASSERT_EQ(LgJniGetMs(cU("LB"), cU("127.0.0.1"), ms_.Service(), 1, &a), 0) << c.stored;
    EXPECT_EQ(std::string(a.addr), c.address ? c.java : "10.1.0.1") << c.stored;
    EXPECT_EQ(std::string(a.snc, static_cast<size_t>(a.snc_len)), "p:CN=" + c.java) << c.stored;
  }
}

// A failed look-up and a failed conversion of its answer are traced with
// the line that names what failed, right after the error line.
TEST_F(LgJniTest, FailuresTraceWhatTheyWereFor) {
  Ok("group LB 2 10.0.0.1 3200 753 1 50 3600 100");
  Ok("server s1 host1 zor1 10.1.0.1 3301");
  Ok("ints s1 0 0 0 0 0 10 0 0 -2147483648 0");
  std::string wide;  // 200 bytes that are not UTF-8: 400 bytes of UTF-8
  for (int i = 0; i < 200; ++i) wide += "%F6";
  Ok("snc 10.1.0.1 3301 " + wide);
  struct Case {
    const char *group;
    int snc;
    const char *error, *next;
  } const cases[] = {
      {"NOGROUP", 0, "LgGroupSec failed(-6)", "      mshost: 127.0.0.1, msserv: "},
      {"NOGROUP", 1, "LgGroupSncSec failed(-6)", "      for mshost: 127.0.0.1, msserv: "},
      {"LB", 1, "UcsToUtf8s failed(1)", "      for sncname_app="},
  };
  for (const Case &c : cases) {
    LgGroupReread();
    UcString g = Widen(c.group);
    const std::string text = mstest::Traced(1, [&] {
      LgJniAnswer a;
      EXPECT_NE(LgJniGetMs(g.c_str(), cU("127.0.0.1"), ms_.Service(), c.snc, &a), 0);
    });
    const size_t at = text.find(c.error);
    ASSERT_NE(at, std::string::npos) << text;
    // The next line, behind its thread prefix.
    const size_t from = text.find("] ", text.find('\n', at));
    ASSERT_NE(from, std::string::npos) << text;
    EXPECT_EQ(text.compare(from + 2, strlen(c.next), c.next), 0) << c.error << "\n" << text;
  }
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
