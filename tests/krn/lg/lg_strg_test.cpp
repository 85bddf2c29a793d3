// Storage entries, group records and lists against the self-answering fake
// message server: writes, reads and deletes with their codes, the EBCDIC
// name, paged read-alls, group records of versions 0 to 5, the server list
// with its J2EE questions, the rings, SNC questions and the settings and
// error recording.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "tests/krn/lg/lg_testutil.h"
#include "tests/krn/ms/ms_testutil.h"

using lgtest::LgTest;

namespace {

class LgStrgTest : public LgTest {
 protected:
  const ZOR_UC *H() { return cU("127.0.0.1"); }
  const ZOR_UC *S() { return ms_.Service(); }
};

TEST_F(LgStrgTest, WriteReadDeleteTexts) {
  ZOR_UC text[64];
  EXPECT_EQ(LgSetShortText(H(), S(), cU("KEY1"), cU("value one")), 0);
  ASSERT_EQ(LgGetShortTextSec(H(), S(), cU("KEY1"), text, 64), 0);
  EXPECT_EQ(Narrow(text), "value one");
  ASSERT_EQ(LgGetShortTextSec(H(), S(), cU("KEY1"), text, 6), 0);
  EXPECT_EQ(Narrow(text), "value");
  // A key of 25 characters names the entry of its first 20.
  EXPECT_EQ(LgSetShortText(H(), S(), cU("ABCDEFGHIJKLMNOPQRSTUVWXY"), cU("v")), 0);
  ASSERT_EQ(LgGetShortTextSec(H(), S(), cU("ABCDEFGHIJKLMNOPQRST"), text, 64), 0);
  EXPECT_EQ(Narrow(text), "v");
  EXPECT_EQ(LgDelShortText(H(), S(), cU("KEY1")), 0);
  EXPECT_EQ(LgGetShortTextSec(H(), S(), cU("KEY1"), text, 64), LGENOENT);
  EXPECT_EQ(LgDelShortText(H(), S(), cU("KEY1")), LGENOENT);
  Ok("denied 1");
  EXPECT_EQ(LgSetShortText(H(), S(), cU("KEY2"), cU("x")), LGEACCESSDENIED);
  EXPECT_EQ(LgDumpAdm(H(), S()), LGEACCESSDENIED);
  Ok("denied 0");
  EXPECT_EQ(LgDumpAdm(H(), S()), 0);
  EXPECT_EQ(LgDetach(), 0);
  // The record form: key in the first 20, value after it.
  ZOR_UC rec[60];
  std::fill(std::begin(rec), std::end(rec), cU(' '));
  memcpyUc(rec, cU("ABCDEFGHIJKLMNOPQRST"), 20);
  ASSERT_EQ(LgGetShortText2(H(), S(), rec), 0);
  EXPECT_EQ(rec[20], 'v');
}

// A write or delete whose answer cannot be read (a block with a wrong
// eyecatcher, one cut inside its record) is -11, as the text gives it, not
// the message-server layer's -101.
TEST_F(LgStrgTest, ChangeWhoseAnswerCannotBeReadIsNoSuchEntry) {
  const int v[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const struct {
    const char *what;
    std::function<int()> call;
  } calls[] = {
      {"write text", [&] { return LgSetShortText(H(), S(), cU("KEY1"), cU("one")); }},
      {"write integer", [&] { return LgSetInteger(H(), S(), cU("INT1"), v); }},
      {"delete text", [&] { return LgDelShortText(H(), S(), cU("KEY1")); }},
      {"delete integer", [&] { return LgDelInteger(H(), S(), cU("INT1")); }},
  };
  for (const char *fault : {"eye", "cut"}) {
    for (const auto &c : calls) {
      SCOPED_TRACE(std::string(fault) + " " + c.what);
      Ok("text KEY1 one");
      Ok("ints INT1 1 2 3 4 5 6 7 8 9 10");
      Ok(std::string("badanswer ") + fault);
      EXPECT_EQ(c.call(), -11);
      Ok("badanswer none");
    }
  }
  // Readable answers again: the entry written before is there to delete.
  EXPECT_EQ(LgDelShortText(H(), S(), cU("KEY1")), 0);
}

// Leaves a stack region full of 0xAB for the next call to find.
__attribute__((noinline)) void PaintStack() {
  volatile unsigned char area[16384];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = 0xAB;
}

// The record form hands out all 40 value bytes: behind the value's end
// they are zero, never what an earlier frame left on the stack.
TEST_F(LgStrgTest, RecordFormIsZeroFilledBehindItsValue) {
  Ok("text KEY1 v");
  ZOR_UC rec[60];
  std::fill(std::begin(rec), std::end(rec), cU('x'));
  memcpyUc(rec, cU("KEY1                "), 20);
  PaintStack();
  ASSERT_EQ(LgGetShortText2(H(), S(), rec), 0);
  EXPECT_EQ(rec[20], cU('v'));
  for (int i = 21; i < 60; ++i) EXPECT_EQ(static_cast<int>(rec[i]), 0) << "byte " << i;
}

TEST_F(LgStrgTest, IntegersAndArgumentChecks) {
  const int v[10] = {1, -2, 3, 2147483647, -2147483647 - 1, 6, 7, 8, 9, 10};
  EXPECT_EQ(LgSetInteger(H(), S(), cU("SRV"), v), 0);
  int got[10] = {0};
  ASSERT_EQ(LgGetInteger(H(), S(), cU("SRV"), got), 0);
  EXPECT_EQ(memcmp(got, v, sizeof v), 0);
  EXPECT_EQ(LgDelInteger(H(), S(), cU("SRV")), 0);
  EXPECT_EQ(LgGetInteger(H(), S(), cU("SRV"), got), LGENOENT);
  struct Case {
    int rc;
    const char *arg;
  } cases[] = {
      {LgGetInteger(H(), S(), cU("SRV"), nullptr), "intg = NULL"},
      {LgGetInteger(H(), S(), cU(""), got), "key = NULL or key[0] = 0"},
      {LgGetInteger2(H(), S(), nullptr), "intg = NULL"},
      {LgSetShortText(H(), S(), nullptr, cU("x")), "key = NULL or key[0] = 0"},
      {LgGetAllShortText(H(), S(), nullptr, nullptr), "pText = NULL"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, LGEINVAL) << c.arg;
  }
  EXPECT_EQ(LgGetAllShortText(H(), S(), nullptr, nullptr), LGEINVAL);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)),
            "internal error (this retcode should be handled by caller of LG-layer) , pText = NULL");
}

// Where the system character is 16 bits wide, the storage converter carries
// a name as UTF-8, so the EBCDIC spelling of a name (bytes 0x81 and above)
// does not reach the wire as EBCDIC and an entry an EBCDIC server stored is
// not found.
constexpr bool kEbcdicNamesReachTheWire = ZOR_UC_WIDTH == 8;

TEST_F(LgStrgTest, EbcdicNamedEntryIsFoundByItsAsciiName) {
  Ok("group EBC 1 10.2.0.1 3201 753 1 50 60 5 ebcdic");
  ZOR_UC text[64];
  if (!kEbcdicNamesReachTheWire) {
    EXPECT_EQ(LgGetShortTextSec(H(), S(), cU("EBC"), text, 64), LGENOENT);
    return;
  }
  ASSERT_EQ(LgGetShortTextSec(H(), S(), cU("EBC"), text, 64), 0);
  EXPECT_EQ(Narrow(text, 9), "LG_EYECAT");
}

TEST_F(LgStrgTest, ReadAllsGoInPagesOf290) {
  struct Case {
    int entries;
    int exchanges;
  } cases[] = {{290, 2}, {289, 1}, {581, 3}, {0, 2}};
  for (const Case &c : cases) {
    Ok("clear");
    for (int i = 0; i < c.entries; ++i) Ok("text K" + std::to_string(i) + " v" + std::to_string(i));
    void *arr = nullptr;
    int n = -1;
    ASSERT_EQ(LgGetAllShortText(H(), S(), &n, &arr), 0) << c.entries;
    EXPECT_EQ(n, c.entries);
    EXPECT_EQ(ms_.Count().admin, c.exchanges) << c.entries;
    if (n > 0) {
      const ZOR_UC *last = static_cast<const ZOR_UC *>(arr) + 60 * (n - 1);
      EXPECT_EQ(Narrow(last), "K" + std::to_string(n - 1));
      EXPECT_EQ(Narrow(last + 20), "v" + std::to_string(n - 1));
    }
    free(arr);
  }
  Ok("clear");
  const int v[10] = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(LgSetInteger(H(), S(), cU("I1"), v), 0);
  Ok("text T1 t");
  int ni = -1, nt = -1, nl = -1;
  void *ai = nullptr, *at = nullptr, *al = nullptr;
  ASSERT_EQ(LgGetAllAdm(H(), S(), &ni, &ai, &nt, &at, &nl, &al), 0);
  EXPECT_EQ(ni, 1);
  EXPECT_EQ(nt, 1);
  EXPECT_EQ(nl, 0);
  // An integer entry: the name's 20 characters, then the ten values.
  int first = 0;
  memcpy(&first, static_cast<const ZOR_UC *>(ai) + 20, sizeof first);
  EXPECT_EQ(first, 4);
  free(ai);
  free(at);
  free(al);
}

TEST_F(LgStrgTest, ServerThatAlwaysAnswersFullPagesIsStopped) {
  Ok("text K v");
  Ok("fullpages 1");
  void *arr = nullptr;
  int n = -1;
  EXPECT_EQ(LgGetAllShortText(H(), S(), &n, &arr), LGEINTERN);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ms_.Count().admin, LG_MAX_PAGES);
}

// Group records of every version as the message server stores them.
TEST_F(LgStrgTest, GroupRecordsOfVersionsZeroToFive) {
  Ok("group V0 0 10.0.0.1 3200 753 1 1 1 1");
  Ok("group V1 1 10.0.0.2 40000 7534 1 2 60 3");
  Ok("group V2 2 10.0.0.3 3202 75%203 0 1 60 3");
  Ok("group V2T 2 10.0.0.4 3203 753 1 1 0 3");
  Ok("group V3 3 2001:db8::1 3204 740 9 9 9 9");
  Ok("group V4 4 ::ffff:10.0.0.5 65535 753 7 202 30 8");
  Ok("group V5 5 10.0.0.6 3206 753 1 1 1 1");
  Ok("rawtext 2020202020202020202020202020202020202020 "
     "4c475f45594543415401" +
     std::string(60, '0'));  // blank name
  Ok("text PLAIN not%20a%20group");
  LG_CLLIST *list = nullptr;
  int n = 0;
  ASSERT_EQ(LgClList(H(), S(), &list, &n), 0);
  EXPECT_EQ(LgDetach(), 0);
  struct Row {
    const char *name, *addr, *port, *release;
  } want[] = {{"V1", "10.0.0.2", "40000", "753"},
              {"V2", "10.0.0.3", "3202", "75"},
              {"V2T", "10.0.0.4", "3203", "753"},
              {"V3", "2001:db8::1", "3204", "740"},
              {"V4", "10.0.0.5", "65535", "753"}};
  ASSERT_EQ(n, 5);
  std::map<std::string, const LG_CLLIST *> by;
  for (int i = 0; i < n; ++i) by[Narrow(list[i].cname)] = &list[i];
  for (const Row &r : want) {
    ASSERT_TRUE(by.count(r.name)) << r.name;
    EXPECT_EQ(Narrow(by[r.name]->hadrstr), r.addr) << r.name;
    EXPECT_EQ(Narrow(by[r.name]->snrstr), r.port) << r.name;
    EXPECT_EQ(Narrow(by[r.name]->release), r.release) << r.name;
  }
  LG_LIST_ENTRY *lb = nullptr;
  ASSERT_EQ(LgClListLb(H(), S(), &lb, &n), 0);
  EXPECT_EQ(LgDetach(), 0);
  std::map<std::string, const LG_LIST_ENTRY *> e;
  for (int i = 0; i < n; ++i) e[Narrow(lb[i].cname)] = &lb[i];
  EXPECT_EQ(e["V1"]->lb, 1);
  EXPECT_EQ(e["V1"]->logon_counter, 3);
  EXPECT_EQ(e["V2"]->lb, 0);   // group id 0
  EXPECT_EQ(e["V2T"]->lb, 0);  // timeout 0
  EXPECT_EQ(e["V3"]->lb, 0);   // no load-balancing data at all
  EXPECT_EQ(e["V3"]->group_id, 0);
  EXPECT_EQ(e["V4"]->lb, 1);
  EXPECT_EQ(e["V4"]->fav_type, 202);
  EXPECT_EQ(e["V4"]->timeout, 30);
  EXPECT_EQ(e["V4"]->group_id, 7);
}

// The group lists and the name by address answer also a caller that holds
// the logon groups' lock (a hook called within a lookup).
TEST_F(LgStrgTest, ListsAndNamesAnswerWithinTheLock) {
  Ok("group G1 2 10.0.0.2 3202 753 1 1 60 3");
  Ok("name 10.7.1.1 3300 AS1");
  LgILocked(cU("test"), [&] {
    LG_CLLIST *list = nullptr;
    LG_LIST_ENTRY *lb = nullptr;
    LG_CLLIST_SNC *snc = nullptr;
    int n = 0;
    EXPECT_EQ(LgClList(H(), S(), &list, &n), 0);
    EXPECT_EQ(n, 1);
    n = 0;
    EXPECT_EQ(LgClListLb(H(), S(), &lb, &n), 0);
    EXPECT_EQ(n, 1);
    n = 0;
    EXPECT_EQ(LgClListSnc(H(), S(), &snc, &n), 0);
    EXPECT_EQ(n, 1);
    const ZOR_UC *name = nullptr;
    EXPECT_EQ(LgAdrPortToName(H(), S(), cU("10.7.1.1"), cU("3300"), &name), 0);
    EXPECT_EQ(Narrow(name != nullptr ? name : cU("")), "AS1");
    return 0;
  });
  EXPECT_EQ(LgDetach(), 0);
}

TEST_F(LgStrgTest, ServerListAsksForJ2eeUntilTold) {
  Ok("server A h%E9te zorA 10.3.0.1 3301 1");
  Ok("server B hB zorB 10.3.0.2 3302 3");
  Ok("server C hC zorC 10.3.0.3 3303 1");
  Ok("j2ee A 0");
  LgGetJ2eeInfo(1);
  LG_ASLIST *s = nullptr;
  int ns = 0;
  ASSERT_EQ(LgApplSrvInfo(H(), S(), &s, &ns, nullptr, nullptr), 0);
  ASSERT_EQ(ns, 3);
  EXPECT_EQ(Narrow(s[0].asname), "A");
  EXPECT_EQ(Narrow(s[0].hname), "h\xE9te");
  EXPECT_EQ(Narrow(s[0].hadrstr), "10.3.0.1");
  EXPECT_EQ(Narrow(s[0].snrstr), "3301");
  EXPECT_EQ(Narrow(s[0].zorserv), "DIA J2EE ");
  EXPECT_EQ(Narrow(s[1].zorserv), "DIA UPD ");
  // Three questions: A found, B and C answered "none".
  EXPECT_EQ(ms_.Count().op, 4);
  // Refused question: nobody after the first is asked.
  Ok("clear");
  Ok("server A hA zorA 10.3.0.1 3301 1");
  Ok("server B hB zorB 10.3.0.2 3302 1");
  Ok("op 44 1");
  ASSERT_EQ(LgApplSrvInfo(H(), S(), &s, &ns, nullptr, nullptr), 0);
  EXPECT_EQ(ms_.Count().op, 2);
  // A server with system services ends the questions before itself.
  Ok("clear");
  Ok("server A hA zorA 10.3.0.1 3301 1 04000000");
  Ok("server B hB zorB 10.3.0.2 3302 1");
  ASSERT_EQ(LgApplSrvInfo(H(), S(), &s, &ns, nullptr, nullptr), 0);
  EXPECT_EQ(ms_.Count().op, 1);
  EXPECT_NE(Narrow(s[0].zorserv).find("DIA "), std::string::npos);
  EXPECT_GT(Narrow(s[0].zorserv).size(), 4u);
}

TEST_F(LgStrgTest, EmptyServerListLeavesThePointerAlone) {
  LG_ASLIST *s = reinterpret_cast<LG_ASLIST *>(0x1);
  int ns = -1;
  LG_CLLIST *g = nullptr;
  int ng = -1;
  ASSERT_EQ(LgApplSrvInfo(H(), S(), &s, &ns, &g, &ng), 0);
  EXPECT_EQ(ns, 0);
  EXPECT_EQ(ng, 0);
  EXPECT_EQ(s, reinterpret_cast<LG_ASLIST *>(0x1));
}

TEST_F(LgStrgTest, RingsFreeTheListOf128BuildsBefore) {
  Ok("server A hA zorA 10.3.0.1 3301 1");
  LG_ASLIST *first = nullptr;
  int ns = 0;
  ASSERT_EQ(LgApplSrvInfo(H(), S(), &first, &ns, nullptr, nullptr), 0);
  int slot = -1;
  for (int i = 0; i < LG_RING_SIZE; ++i)
    if (lg_aslist_array.arr[i] == first) slot = i;
  ASSERT_GE(slot, 0);
  for (int i = 0; i < 127; ++i) {
    LG_ASLIST *s = nullptr;
    ASSERT_EQ(LgApplSrvInfo(H(), S(), &s, &ns, nullptr, nullptr), 0);
  }
  EXPECT_EQ(lg_aslist_array.arr[slot], first);  // still valid after 127 more
  LG_ASLIST *s = nullptr;
  ASSERT_EQ(LgApplSrvInfo(H(), S(), &s, &ns, nullptr, nullptr), 0);
  EXPECT_EQ(lg_aslist_array.arr[slot], s);  // the 128th took its slot
}

TEST_F(LgStrgTest, SncQuestions) {
  Ok("group GS 2 10.4.0.1 3400 753 0 0 0 0");
  Ok("snc 10.4.0.1 3400 p:CN=g%C4");
  Ok("sncname APP p:CN=app");
  const ZOR_UC *snc = nullptr;
  ASSERT_EQ(LgApplSrvSncname(H(), S(), nullptr, cU("APP"), &snc), 0);
  EXPECT_EQ(Narrow(snc), "p:CN=app");
  EXPECT_EQ(LgApplSrvSncname(H(), S(), nullptr, cU("OTHER"), &snc), LGESRVNOTFOUND);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "Server OTHER not found");
  ZOR_UC host[46], serv[12];
  ASSERT_EQ(LgGroupToAdrSnc(H(), S(), nullptr, cU("GS"), host, serv, &snc), 0);
  EXPECT_EQ(Narrow(host), "10.4.0.1");
  EXPECT_EQ(Narrow(serv), "3400");
  EXPECT_EQ(Narrow(snc), "p:CN=g\xC4");
  EXPECT_EQ(LgGroupToAdrSnc(H(), S(), nullptr, cU("NOGROUP"), host, serv, &snc), LGEGRPNOTFOUND);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "Group NOGROUP not found");
  EXPECT_EQ(LgAdrToSncName(H(), S(), nullptr, cU(""), cU("3400"), &snc), LGEINVAL);
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_ERROR)).find("hostname = NULL"), std::string::npos);
  // A question the message server refuses is an error line naming it.
  const std::string text = mstest::Traced(1, [&] {
    EXPECT_EQ(LgAdrToSncName(H(), S(), nullptr, cU("10.4.0.9"), cU("3400"), &snc), LGENOSNCACTIVE);
    EXPECT_EQ(LgApplSrvSncname(H(), S(), nullptr, cU("OTHER"), &snc), LGESRVNOTFOUND);
  });
  for (const char *line : {"*** ERROR => LgISncAdrX: for 10.4.0.9 / 3400 failed, rc=",
                           "*** ERROR => LgISncAdrX: for OTHER failed, rc="})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  std::vector<LG_ASLIST_SNC> servers;
  std::vector<LG_CLLIST_SNC> groups;
  ASSERT_EQ(LgApplSrvInfoWithSncCopy(H(), S(), &servers, &groups), 0);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(Narrow(groups[0].snc), "p:CN=g\xC4");
}

// A server's SNC name that cannot be had, for whatever reason, leaves its
// field empty and the listing goes on; a short wait keeps the silent case
// fast.
TEST_F(LgStrgTest, SncNamesThatCannotBeHadLeaveTheirFieldEmpty) {
  struct Case {
    const char *fault;  // a command of the fake server, then undone
    const char *undo;
  } const cases[] = {
      {"silentsnc AS1", "silentsnc -"},  // one question never answered
      {"op 8 1", "op 8 0"},              // the server answers with an error
  };
  for (const Case &c : cases) {
    Ok("clear");
    Ok("group G1 2 10.7.1.1 3300 753 0 0 0 0");
    Ok("server AS1 h1 zor1 10.7.1.1 3300");
    Ok("server AS2 h2 zor2 10.7.1.2 3301");
    Ok("sncname AS1 p:CN=as1");
    Ok("sncname AS2 p:CN=as2");
    Ok(c.fault);
    lg_timeout = 300;
    std::vector<LG_ASLIST_SNC> servers;
    std::vector<LG_CLLIST_SNC> groups;
    ASSERT_EQ(LgApplSrvInfoWithSncCopy(H(), S(), &servers, &groups), 0) << c.fault;
    ASSERT_EQ(servers.size(), 2u) << c.fault;
    EXPECT_EQ(Narrow(servers[0].as.asname), "AS1");
    EXPECT_EQ(Narrow(servers[0].snc), "") << c.fault;
    EXPECT_EQ(Narrow(servers[1].as.asname), "AS2");
    // The answer of a question never answered is not taken for the next.
    if (std::string(c.fault).rfind("silent", 0) == 0) {
      EXPECT_EQ(Narrow(servers[1].snc), "p:CN=as2") << c.fault;
    }
    ASSERT_EQ(groups.size(), 1u) << c.fault;
    EXPECT_EQ(Narrow(groups[0].cl.cname), "G1");
    Ok(c.undo);
  }
}

// The answer to an SNC-name question (by name for a server, by address for
// a group) that comes after its question gave up, while the next question
// waits (each waits 300 ms), is taken neither for the next name nor for the
// group records: each keeps its own name or none.
TEST_F(LgStrgTest, ALateSncAnswerShiftsNoName) {
  for (const char *late : {"late snc AS1 450", "late snc 10.7.1.1:3300 450"}) {
    Ok("clear");
    Ok("group G1 2 10.7.1.1 3300 753 0 0 0 0");
    Ok("group G2 2 10.7.1.2 3301 753 0 0 0 0");
    const std::map<std::string, std::string> own = {{"AS1", "p:CN=as1"},
                                                    {"AS2", "p:CN=as2"},
                                                    {"AS3", "p:CN=as3"},
                                                    {"G1", "p:CN=g1"},
                                                    {"G2", "p:CN=g2"}};
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      Ok("server AS" + n + " h" + n + " zor" + n + " 10.7.1." + n + " 330" + n);
      Ok("sncname AS" + n + " p:CN=as" + n);
    }
    Ok("snc 10.7.1.1 3300 p:CN=g1");
    Ok("snc 10.7.1.2 3301 p:CN=g2");
    Ok(late);
    lg_timeout = 300;
    std::vector<LG_ASLIST_SNC> servers;
    std::vector<LG_CLLIST_SNC> groups;
    ASSERT_EQ(LgApplSrvInfoWithSncCopy(H(), S(), &servers, &groups), 0) << late;
    std::vector<std::pair<std::string, std::string>> got;
    for (const LG_ASLIST_SNC &a : servers) got.emplace_back(Narrow(a.as.asname), Narrow(a.snc));
    for (const LG_CLLIST_SNC &g : groups) got.emplace_back(Narrow(g.cl.cname), Narrow(g.snc));
    ASSERT_EQ(got.size(), 5u) << late;
    for (const auto &[name, snc] : got)
      EXPECT_TRUE(snc.empty() || snc == own.at(name)) << late << ": " << name << " " << snc;
  }
}

// On a connection kept by LgAttach, the late answer to one question is not
// taken for the next question of its kind: SNC names by name and by
// address, names by address.
TEST_F(LgStrgTest, ALateAnswerOnAKeptConnectionIsNotTakenForTheNext) {
  Ok("sncname AS1 p:CN=as1");
  Ok("sncname AS2 p:CN=as2");
  Ok("snc 10.7.1.1 3300 p:CN=a1");
  Ok("snc 10.7.1.2 3301 p:CN=a2");
  Ok("name 10.7.1.1 3300 AS1");
  Ok("name 10.7.1.2 3301 AS2");
  lg_timeout = 300;
  ASSERT_EQ(LgAttach(H(), S()), 0);
  struct Case {
    const char *late;
    std::function<int(const ZOR_UC **)> first, next;
    const char *want;
  } const cases[] = {
      {"late snc AS1 450",
       [](const ZOR_UC **r) { return LgApplSrvSncname(nullptr, nullptr, nullptr, cU("AS1"), r); },
       [](const ZOR_UC **r) { return LgApplSrvSncname(nullptr, nullptr, nullptr, cU("AS2"), r); },
       "p:CN=as2"},
      {"late snc 10.7.1.1:3300 450",
       [](const ZOR_UC **r) {
         return LgAdrToSncName(nullptr, nullptr, nullptr, cU("10.7.1.1"), cU("3300"), r);
       },
       [](const ZOR_UC **r) {
         return LgAdrToSncName(nullptr, nullptr, nullptr, cU("10.7.1.2"), cU("3301"), r);
       },
       "p:CN=a2"},
      {"late name 10.7.1.1:3300 450",
       [](const ZOR_UC **r) {
         return LgAdrPortToName(nullptr, nullptr, cU("10.7.1.1"), cU("3300"), r);
       },
       [](const ZOR_UC **r) {
         return LgAdrPortToName(nullptr, nullptr, cU("10.7.1.2"), cU("3301"), r);
       },
       "AS2"},
  };
  for (const Case &c : cases) {
    Ok(c.late);
    const ZOR_UC *got = nullptr;
    EXPECT_NE(c.first(&got), 0) << c.late;
    got = nullptr;
    ASSERT_EQ(c.next(&got), 0) << c.late;
    EXPECT_EQ(Narrow(got), c.want) << c.late;
  }
  EXPECT_EQ(LgDetach(), 0);
}

// An admin question whose answer comes behind a message that is not it (one
// for another client, a shutdown notice) ends without the answer; the next
// question on the kept connection does not take that answer for its own.
TEST_F(LgStrgTest, AnAdminAnswerLeftBehindIsNotTakenForTheNext) {
  ASSERT_EQ(LgSetShortText(H(), S(), cU("KEY1"), cU("one")), 0);
  ASSERT_EQ(LgSetShortText(H(), S(), cU("KEY2"), cU("two")), 0);
  ASSERT_EQ(LgAttach(H(), S()), 0);
  for (const char *stray : {"stray toname=other msiflag=1", "stray toname=- mserrno=-25"}) {
    Ok(stray);
    ZOR_UC text[64] = {0};
    EXPECT_NE(LgGetShortTextSec(nullptr, nullptr, cU("KEY1"), text, 64), 0) << stray;
    text[0] = 0;
    ASSERT_EQ(LgGetShortTextSec(nullptr, nullptr, cU("KEY2"), text, 64), 0) << stray;
    EXPECT_EQ(Narrow(text), "two") << stray;
  }
  EXPECT_EQ(LgDetach(), 0);
}

// A group list whose records cannot be read is -1 however the read failed
// and records nothing of its own there: the caller's LgErrSet(-1) then
// gives the bare "internal error", with no source, line 0 and no detail
// (it used to record its own -1 with the cause in the detail).
TEST_F(LgStrgTest, GroupListThatCannotBeReadIsInternalAndRecordsNothing) {
  const char *const cases[][2] = {
      {"closeadmin 1", "closeadmin 0"},
      {"silent admin", "silent none"},
  };
  Ok("group G1 2 10.7.1.1 3300 753 0 0 0 0");
  Ok("server AS1 h1 zor1 10.7.1.1 3300");
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    Ok(c[0]);
    lg_timeout = 300;
    ErrClear();
    std::vector<LG_ASLIST_SNC> servers;
    std::vector<LG_CLLIST_SNC> groups;
    EXPECT_EQ(LgApplSrvInfoWithSncCopy(H(), S(), &servers, &groups), LGEINTERN);
    if (ErrIsAInfo()) EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_RC)), "-1");
    LgErrSet(LGEINTERN);  // as the exports do
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "LG");
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-1");
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "internal error");
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "");
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_LINE)), "");  // line 0 reads empty
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)), "");
    // The list without SNC names reads its groups by the same rule.
    ErrClear();
    LG_CLLIST *list = nullptr;
    int count = -1;
    // Nor does it trace a line of its own: that of the group cache's
    // reader is not the listing's.
    const std::string text =
        mstest::Traced(1, [&] { EXPECT_EQ(LgClList(H(), S(), &list, &count), LGEINTERN); });
    EXPECT_EQ(text.find("LgIGetSingleTextAdm (rc="), std::string::npos) << text;
    EXPECT_EQ(count, 0);
    if (ErrIsAInfo()) EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_RC)), "-1");
    EXPECT_EQ(LgDetach(), 0);
    Ok(c[1]);
  }
}

TEST_F(LgStrgTest, SettingsAndTheirCodes) {
  int v = 0;
  EXPECT_EQ(LgSetParam(257, 5), 0);  // the low byte is 1
  EXPECT_EQ(LgGetParam(LG_TIMEOUT, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(LgSetParam(4, 1234), 0);
  EXPECT_EQ(LgGetParam(LG_LB_CACHE_TIMEOUT, &v), 0);
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(LgSetParam(5, 1), LGEINVAL);
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_ERROR)).find("unknown param 5"), std::string::npos);
  ZOR_UC buf[600];
  EXPECT_EQ(LgGroupErrmsg(buf, 499), LGEINVAL);
  EXPECT_EQ(LgGroupErrmsg(buf, 500), 0);
  ErrClear();
  EXPECT_EQ(LgGroupErrmsg(buf, 500), -1);
  EXPECT_EQ(Narrow(buf), "");
  ZOR_UC name[16];
  struct Case {
    int code;
    const char *name;
  } names[] = {{0, "ZOR_O_K"},       {-6, "LGEGRPNOTFOUND"}, {-14, "LGENORFC"},
               {-101, "LGEMSLAYER"}, {-102, "LGENILAYER"},   {-15, "-15"}};
  for (const Case &c : names) EXPECT_EQ(Narrow(LgErrorText(c.code, name)), c.name);
  ZOR_UC fav[32];
  struct Fav {
    int type;
    const char *name;
  } favs[] = {{0, "BEST"},
              {100, "BEST"},
              {101, "RANDOM"},
              {150, "RANDOM"},
              {200, "RANDOM"},
              {201, "ROUND_ROBIN"},
              {202, "WEIGHTED_ROUND_ROBIN"},
              {203, "ROUND_ROBIN"},
              {255, "ROUND_ROBIN"},
              {256, "256"}};
  for (const Fav &f : favs) EXPECT_EQ(Narrow(LgGetFavType(f.type, fav)), f.name) << f.type;
  EXPECT_EQ(Narrow(LgGetFavType(1, nullptr)), "");
}

TEST_F(LgStrgTest, ErrSetKeepsWhatALookupRecorded) {
  ZOR_UC addr[46];
  uint16_t port;
  EXPECT_EQ(LgGroupSec(H(), S(), cU("MISSING"), addr, 46, &port, nullptr, 0, nullptr, nullptr, 0),
            LGEGRPNOTFOUND);
  LgErrSet(LGEGRPNOTFOUND);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "Group MISSING not found");
  // Another code replaces it with its own text.
  LgErrSet(LGENOGROUPS);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "no groups found");
  ErrClear();
  LgErrSet(LGETIMEOUT);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)),
            "timeout (? msecs) while waiting for info from message server");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "LG");
  // -101 carries the message-server code of the failure on this thread.
  Ok("down 1");
  EXPECT_EQ(LgGroupSec(H(), S(), cU("G"), addr, 46, &port, nullptr, 0, nullptr, nullptr, 0),
            LGEMSLAYER);
  EXPECT_NE(LgLastMsRc(), 0);
  LgErrSet(LGEMSLAYER);
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "LG");
}

TEST_F(LgStrgTest, ConnectionIsSharedOnlyForTheSameServer) {
  ASSERT_EQ(LgAttach(H(), S()), 0);
  const ZOR_UC *h = nullptr, *s = nullptr;
  EXPECT_EQ(LgIsAttached(&h, &s), 1);
  // Two reads without a host go over the one connection.
  ZOR_UC text[64];
  Ok("text K v");
  EXPECT_EQ(LgGetShortTextSec(nullptr, nullptr, cU("K"), text, 64), 0);
  EXPECT_EQ(LgGetShortTextSec(nullptr, nullptr, cU("K"), text, 64), 0);
  EXPECT_EQ(ms_.Count().conn, 1);
  // The same host text in another buffer shares it too.
  UcString same = Widen("127.0.0.1");
  EXPECT_EQ(LgGetShortTextSec(same.c_str(), S(), cU("K"), text, 64), 0);
  EXPECT_EQ(ms_.Count().conn, 1);
  EXPECT_EQ(LgDetach(), 0);
  EXPECT_EQ(LgIsAttached(nullptr, nullptr), 0);
  // Another service of the same host is another message server.
  lgtest::FakeLg other;
  ASSERT_EQ(LgAttach(H(), S()), 0);
  ASSERT_EQ(other.Do("text K2 w"), "OK");
  EXPECT_EQ(LgGetShortTextSec(H(), other.Service(), cU("K2"), text, 64), 0);
  EXPECT_EQ(Narrow(text), "w");
  EXPECT_EQ(other.Count().conn, 1);
  EXPECT_EQ(LgDetach(), 0);
}

}  // namespace
