// The address preference policy of the IPv4/IPv6 host cache: the rule
// table built from NI_ADDR_POLICY texts and the address it chooses, by
// vectors and against a Python reference of the choice rule.
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ni_hostsfile.h"
#include "ni_hsfake.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using nitest::Addr;
using nitest::Text;

// Each Policy owns one host cache whose rules come from the text handed in. NI_ADDR_POLICY is
// removed before init, so a value left in the environment cannot mix its rules into the table. The
// result of initPolicyText stays in rc, because a text can be refused in part and still leave
// rules behind.
struct Policy {
  NIHIMPL_LINEAR6 cache;
  int rc;
  explicit Policy(const char *text) {
    unsetenv("NI_ADDR_POLICY");
    cache.init(10, 86400, 600, 600);
    rc = cache.initPolicyText(W(text));
  }
  // Prints the rules in table order, so a comparison with this string checks the sorting as well
  // as the contents.
  std::string Rules() {
    std::string s;
    for (int i = 0; i < cache.RuleCount(); ++i) {
      NIHIMPL_LINEAR6::PREFPOL r = cache.Rule(i);
      s += Text(r.addr) + "/" + std::to_string(r.prefixLen) + "," + std::to_string(r.precedence) +
           ";";
    }
    return s;
  }
  // Any failure becomes "NONE", and out is read only on success. The plain string lets the random
  // test compare results line by line with the reference's output.
  std::string Choose(const std::vector<const char *> &addrs, int protocol = 0) {
    std::vector<NI_NODEADDR> list;
    for (const char *a : addrs) list.push_back(Addr(a));
    NI_NODEADDR out;
    const int got = cache.ChooseAddress(cU("name"), list.data(), static_cast<unsigned>(list.size()),
                                        protocol, &out, nullptr);
    return got == 0 ? Text(out) : "NONE";
  }
};

TEST(NiAddrPolicy, RuleTable) {
  struct Row {
    const char *policy;
    int rc;
    const char *rules;
  } rows[] = {
      {"2001:db8::/32,10;2001:db9::/32,20", 0, "2001:db8::/32,10;2001:db9::/32,20;"},
      {"::/0,1;2001:db8::/32,10;10.0.0.0/8,5;2001:db8:1::/48,7", 0,
       "2001:db8:1::/48,7;2001:db8::/32,10;10.0.0.0/8,5;::/0,1;"},
      {"2001:db8::/32,1001;2001:db8::/129,5;2001:db8::/32,1000", 0, "2001:db8::/32,1000;"},
      {"10.0.0.0/33,5;10.0.0.0/-1,5;10.0.0.0,5;10.0.0.0/8;/8,3;,;;", 0, ""},
      // The IPv4-mapped range in IPv6 form counts IPv6 bits.
      {"::ffff:0:0/96,30;::/0,10;10.0.0.0/8,5", 0, "0.0.0.0/96,30;10.0.0.0/8,5;::/0,10;"},
  };
  // Rules that are malformed or out of range are dropped one by one without failing the text: in
  // the third row, precedence 1001 and prefix 129 go, 1000 stays, and rc is still 0.
  for (const Row &r : rows) {
    Policy p(r.policy);
    EXPECT_EQ(p.rc, r.rc) << r.policy;
    EXPECT_EQ(p.Rules(), r.rules) << r.policy;
  }
  // A rule of 55 characters is read, one of 56 is not.
  const std::string head = "2001:db8::/32,";
  // The head has 14 characters, so 40 zeros and the digit make 55. Leading zeros leave the value
  // at 7, and the different last digit of the longer rule shows which one was read.
  const std::string r55 = head + std::string(55 - head.size() - 1, '0') + "7";
  const std::string r56 = head + std::string(56 - head.size() - 1, '0') + "8";
  Policy lengths((r55 + ";" + r56).c_str());
  EXPECT_EQ(lengths.Rules(), "2001:db8::/32,7;");
  // 21 rules keep 20 and warn.
  std::string many;
  // The rules differ in address and share the prefix length 48, so none can be taken for a
  // duplicate of another.
  for (int i = 0; i < 21; ++i)
    many += "2001:db8:" + std::to_string(i) + "::/48," + std::to_string(i) + ";";
  nitest::TraceCapture trace(1);
  Policy p(many.c_str());
  EXPECT_EQ(p.rc, NIEINVAL);
  EXPECT_EQ(p.cache.RuleCount(), 20);
  EXPECT_TRUE(trace.Has("NI_ADDR_POLICY table overflow (20>=20)")) << trace.Text();
  // A text of 1024 characters is refused as a whole, unlike the overflow above, which keeps the
  // rules already stored.
  Policy big(std::string(1024, '1').c_str());
  EXPECT_EQ(big.rc, NIEINVAL);
  EXPECT_EQ(big.cache.RuleCount(), 0);
}

TEST(NiAddrPolicy, Choice) {
  {
    Policy p("::/0,5");
    EXPECT_EQ(p.Choose({"2001:db8::1", "2001:db8::2", "192.0.2.1"}), "2001:db8::1")
        << "equal precedence keeps the first";
  }
  {
    // The longer rule of low precedence decides for the address it matches;
    // a later address that matches only the higher rule replaces it.
    Policy p("2001:db8::/32,50;2001:db8:1::/48,10");
    EXPECT_EQ(p.Choose({"2001:db8:1::5", "2001:db8:2::5"}), "2001:db8:2::5");
    // A low precedence only loses against other candidates; alone, the address is still chosen.
    EXPECT_EQ(p.Choose({"2001:db8:1::5"}), "2001:db8:1::5");
  }
  {
    Policy p("::ffff:0:0/96,30;::/0,10");
    // An IPv4 address is matched in its mapped form, so the /96 rule gives it 30 against 10 for
    // the first address.
    EXPECT_EQ(p.Choose({"2001:db8::1", "192.0.2.1"}), "192.0.2.1");
  }
  {
    nitest::TraceCapture trace(1);
    Policy p("2001:db8::/32,50");
    // With no matching rule the first address of the list is returned, and the call still
    // succeeds.
    EXPECT_EQ(p.Choose({"192.0.2.1", "2001:db9::1"}), "192.0.2.1");
    EXPECT_TRUE(trace.Has("'policy table' does not match")) << trace.Text();
  }
  {
    Policy p("10.0.0.0/8,20;::ffff:0:0/96,10");
    EXPECT_EQ(p.Choose({"2001:db8::1", "192.0.2.1", "10.1.1.1"}), "10.1.1.1");
    EXPECT_EQ(p.Choose({"2001:db8::1", "192.0.2.1"}), "192.0.2.1") << "the mapped range's rule";
    EXPECT_EQ(p.Choose({"2001:db8::1", "10.1.1.1"}, NI_PROTO_FAM_IPv6), "2001:db8::1");
    EXPECT_EQ(p.Choose({"2001:db8::1"}, NI_PROTO_FAM_IPv4), "NONE");
  }
}

TEST(NiAddrPolicy, EnvironmentAndDisabledCache) {
  nitest::Fake().Clear();
  nitest::Fake().hosts["h"] = {Addr("2001:db8:1::1"), Addr("2001:db8:2::1")};
  // The rule matches only the second address of the host, so getting that one back proves the
  // policy was applied. Each block builds its own caches after the variables are set.
  setenv("NI_ADDR_POLICY", "2001:db8:2::/48,100", 1);
  {
    nitest::FakeCaches caches(NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6);
    NI_NODEADDR a;
    ASSERT_EQ(NiIGetNodeAddr(cU("h"), 0, &a, 0, nullptr), 0);
    EXPECT_EQ(Text(a), "2001:db8:2::1");
    EXPECT_EQ(nitest::Fake().canonicalRoom, 64u) << "the canonical name is asked for";
  }
  setenv("ZOR_NI_CACHE_DISABLED", "1", 1);
  {
    nitest::FakeCaches caches(NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6);
    NI_NODEADDR a;
    ASSERT_EQ(NiIGetNodeAddr(cU("h"), 0, &a, 0, nullptr), 0);
    EXPECT_EQ(Text(a), "2001:db8:1::1") << "no table, no policy";
  }
  // Policy clears only NI_ADDR_POLICY itself, so this variable would otherwise stay set for later
  // tests in the process.
  unsetenv("ZOR_NI_CACHE_DISABLED");
  unsetenv("NI_ADDR_POLICY");
}

// Random rules and addresses from a small pool of prefixes, so that rules
// and addresses meet; the choice against the Python reference.
TEST(NiAddrPolicy, RandomAgainstPythonReference) {
  // The fixed seed gives the same cases on every run, so a reported mismatch can be reproduced.
  std::mt19937 rng(20261212);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char *v6[] = {"2001:db8::", "2001:db8:1::", "2001:db8:1:2::", "fe80::",
                      "::",         "2001:db9::",   "::ffff:0:0",     "::ffff:10.1.0.0"};
  const char *v4[] = {"10.0.0.0", "10.1.0.0", "10.1.2.0", "192.0.2.0", "0.0.0.0"};
  std::ostringstream in;
  std::vector<std::string> ours;
  for (int c = 0; c < 2000; ++c) {
    std::string rules;
    // At most 7 rules, so the table cannot overflow here; 0 gives an empty policy text.
    const int n = pick(8);
    for (int i = 0; i < n; ++i) {
      const bool four = pick(2) == 0;
      // The ranges run just past the limits: 33 for IPv4, 129 and 130 for IPv6. Together with
      // precedence 1001 they make both sides drop bad rules.
      const int prefix = four ? pick(34) : pick(131);
      const int prec = pick(10) == 0 ? 1001 : pick(1001);
      rules += std::string(four ? v4[pick(5)] : v6[pick(8)]) + "/" + std::to_string(prefix) + "," +
               std::to_string(prec) + ";";
    }
    std::vector<std::string> addrs;
    const int m = 1 + pick(5);
    for (int i = 0; i < m; ++i) {
      char text[64];
      if (pick(2) == 0)
        snprintf(text, sizeof text, "10.%d.%d.%d", pick(3), pick(3), 1 + pick(3));
      else
        snprintf(text, sizeof text, "2001:db8:%x:%x::%x", pick(3), pick(3), 1 + pick(3));
      addrs.push_back(text);
    }
    const int protocols[] = {0, NI_PROTO_FAM_IPv4, NI_PROTO_FAM_IPv6};
    const int protocol = protocols[pick(3)];
    Policy p(rules.c_str());
    std::vector<const char *> ptrs;
    for (auto &a : addrs) ptrs.push_back(a.c_str());
    // Results are stored in the order of the input lines, since the comparison below pairs them by
    // position only.
    ours.push_back(p.Choose(ptrs, protocol));
    in << protocol << "|" << rules << "|";
    for (size_t i = 0; i < addrs.size(); ++i) in << (i ? "," : "") << addrs[i];
    in << "\n";
  }
  // mkstemp writes the unique name into this array, so it must be writable. The descriptor is
  // closed at once because WriteFile works by path.
  char path[] = "/tmp/zorpolicyXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(nitest::WriteFile(path, in.str()));
  // Error output is merged in, so a failing script shows its message in the line count check
  // below.
  const std::string ref =
      nitest::Run("python3 " + nitest::PeerScript("ni_policy_ref.py") + " < " + path + " 2>&1");
  unlink(path);
  std::istringstream lines(ref);
  std::istringstream cases(in.str());
  std::string want, kase;
  size_t i = 0, bad = 0;
  while (std::getline(lines, want) && std::getline(cases, kase)) {
    // Every mismatch is counted, but only the first nine are printed in detail.
    if (i < ours.size() && ours[i] != want && ++bad < 10)
      ADD_FAILURE() << kase << "\n ours " << ours[i] << " reference " << want;
    ++i;
  }
  // Catches a reference that stopped early, which the loop alone would accept.
  EXPECT_EQ(i, ours.size()) << ref.substr(0, 500);
  EXPECT_EQ(bad, 0u);
}

}  // namespace
