// Access lists of listen handles: rule texts and the addresses they permit
// or deny, reloads that keep the last good list, dumps, random lists
// against a Python reference of the grammar, and accepts of real clients.
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ni/niacl.h"
#include "ni_hostsfile.h"
#include "ni_allocfail.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using nitest::Addr;

// A list read from a text, checked without a handle.
struct List {
  NIACLIMPL acl;
  int rc;
  // Widen gives the parser a buffer of its own, so the text passed in stays intact for failure
  // messages. The result is kept in rc instead of being checked here, because many tests expect a
  // load to fail.
  explicit List(const std::string &text, unsigned char defaultDeny = 1) {
    acl.mDefaultDeny = defaultDeny;
    UcString copy = Widen(text);
    rc = NiIAclParseText(&acl, copy.data(), 1);
  }
  // A return of 0 reads as "permit" and every other value as "deny". The call is not free of
  // effects: a matching rule's counter goes up, which later dumps show.
  const char *Check(const char *addr) {
    NI_NODEADDR a = Addr(addr);
    return acl.checkAddress(&a) == 0 ? "permit" : "deny";
  }
  // len counts the terminator, so a dump asked for with 50 characters returns at most 49.
  std::string Dump(unsigned len = 4096) {
    UcString buf(len, '\0');
    acl.dump(nullptr, buf.data(), len);
    return Narrow(buf.c_str());
  }
};

// rules is the number of rules kept, which matters for failing texts too: rules read before the
// bad line stay in the list. text is a borrowed pointer, so a string built at run time must
// outlive the table.
struct Case {
  const char *text;
  int rc;
  unsigned rules;
  std::vector<std::pair<const char *, const char *>> checks;
};

TEST(NiAcl, RuleTexts) {
  std::string many;
  for (int i = 0; i < 257; ++i)
    many += "permit 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
  // Lines whose rule reaches past the 1022 characters read: taken cut, the
  // first would permit 10.0.0.0/1.
  const std::string pad(1022 - std::string("permit 10.0.0.0/1").size(), ' ');
  const std::string longMask = "permit" + pad + " 10.0.0.0/16";
  const std::string longBlanks =
      "permit 10.0.0.0/16" + std::string(1100, ' ') + "\npermit 11.0.0.0/8";
  const std::string longComment = "permit 10.0.0.0/16 #" + std::string(1100, 'x');
  const Case cases[] = {
      {longMask.c_str(), NIEINVAL, 0, {{"10.200.0.1", "deny"}}},
      {longBlanks.c_str(),
       0,
       2,
       {{"10.0.0.1", "permit"}, {"11.1.1.1", "permit"}, {"10.200.0.1", "deny"}}},
      {longComment.c_str(), 0, 1, {{"10.0.0.1", "permit"}, {"10.200.0.1", "deny"}}},
      {"deny 10.1.0.0/16\npermit 10.0.0.0/8\n",
       0,
       2,
       {{"10.1.2.3", "deny"}, {"10.2.3.4", "permit"}, {"192.0.2.1", "deny"}}},
      {"permit 10.0.0.0/8\ndeny 10.1.0.0/16\n",
       0,
       2,
       {{"10.1.2.3", "permit"}, {"10.2.3.4", "permit"}}},
      {"PERMIT 10.0.0.0/8\nDeNy ::/0", 0, 2, {{"10.9.9.9", "permit"}, {"2001:db8::1", "deny"}}},
      {"permit 10.*.0.1\npermit 192.0.2.0000000x 3",
       0,
       2,
       {{"10.77.0.1", "permit"},
        {"10.77.0.2", "deny"},
        {"192.0.2.1", "permit"},
        {"192.0.2.2", "deny"}}},
      {"deny 2001:db8::/32\npermit ::/0 1",
       0,
       2,
       {{"2001:db8::5", "deny"}, {"2001:db9::5", "permit"}}},
      {"# comment line\n\n  \r\npermit 10.0.0.0/8 # trailing comment\n",
       0,
       1,
       {{"10.0.0.1", "permit"}}},
      {"permit 10.0.0.0/8 4", NIEINVAL, 0, {{"10.0.0.1", "deny"}}},
      {"permit 10.0.0.0/8 0", NIEINVAL, 0, {}},
      {"   # a comment behind blanks", NIEINVAL, 0, {}},
      {"permit", NIEINVAL, 0, {}},
      {"allow 10.0.0.0/8", NIEINVAL, 0, {}},
      {"permit 10.0.0.0/33", NIEINVAL, 0, {}},
      {"permit 10.0.0.0/8\nbogus line here\npermit 11.0.0.0/8",
       NIEINVAL,
       1,
       {{"10.1.1.1", "permit"}, {"11.1.1.1", "deny"}}},
      {"", NIEINVAL, 0, {{"10.0.0.1", "deny"}}},
      {"# only comments\n\n", NIEINVAL, 0, {}},
      {many.c_str(), NIEINTERN, 256, {{"10.0.0.255", "permit"}, {"10.0.1.0", "deny"}}},
  };
  for (const Case &c : cases) {
    List l(c.text);
    EXPECT_EQ(l.rc, c.rc) << c.text;
    EXPECT_EQ(l.acl.mRuleCount, c.rules) << c.text;
    // The addresses are checked for failed loads too, since the rules kept from them still decide.
    for (const auto &[addr, want] : c.checks)
      EXPECT_EQ(Narrow(l.Check(addr)), Narrow(want)) << c.text << addr;
  }
  List permissive("permit 10.0.0.0/8", 0);
  EXPECT_EQ(Narrow(permissive.Check("192.0.2.1")), "permit") << "no default deny";
}

TEST(NiAcl, LineEndsAndDumps) {
  List lf("# head\npermit 10.0.0.0/8\n\ndeny 2001:db8::/32 1\n");
  List crlf("# head\r\npermit 10.0.0.0/8\r\n\r\ndeny 2001:db8::/32 1\r\n");
  ASSERT_EQ(lf.rc, 0);
  ASSERT_EQ(crlf.rc, 0);
  EXPECT_EQ(lf.Dump(),
            "1: permit 10.0.0.0/8 (count=0,line 2)\n2: deny 2001:db8::/32 (count=0,line 4)\n");
  EXPECT_EQ(crlf.Dump(), lf.Dump());
  List cr("permit 10.0.0.0/8\rdeny ::/0");  // a lone CR stays in the line
  EXPECT_EQ(cr.rc, NIEINVAL);
  // The answers are dropped; the two calls are made to raise the counter of the first rule from 0
  // to 2.
  lf.Check("10.1.1.1");
  lf.Check("10.1.1.2");
  EXPECT_NE(lf.Dump().find("(count=2,line 2)"), std::string::npos);
  // The first rule takes 38 characters and the truncation mark 14, together 52. A buffer of 50 has
  // room for 49, so the mark itself is cut and the terminator still fits.
  const std::string small = lf.Dump(50);
  EXPECT_EQ(small,
            std::string("1: permit 10.0.0.0/8 (count=2,line 2)\n< truncated >\n").substr(0, 49));
  // With 60 the 52 characters fit, while the second rule, 39 characters long, does not and is
  // replaced by the mark as a whole.
  const std::string tiny = lf.Dump(60);
  EXPECT_EQ(tiny, "1: permit 10.0.0.0/8 (count=2,line 2)\n< truncated >\n");
  // Flushing resets the counters and keeps the rules.
  lf.acl.flush();
  EXPECT_NE(lf.Dump().find("(count=0,line 2)"), std::string::npos);
}

// Random lists of IPv4 patterns (decimal, "*", bit patterns with x,
// prefixes) and IPv6 prefixes, 10000 addresses, against the reference.
TEST(NiAcl, RandomAgainstPythonReference) {
  // The seed is fixed so that a failing list comes up again on the next run.
  std::mt19937 rng(4223);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::ostringstream in;
  std::vector<std::string> ours;
  for (int list = 0; list < 200; ++list) {
    std::string text;
    const int n = 1 + pick(8);
    for (int i = 0; i < n; ++i) {
      text += pick(2) ? "permit " : "deny ";
      switch (pick(4)) {
        case 0:
          text += "10." + std::to_string(pick(3)) + ".0.0/" + std::to_string(8 + pick(17));
          break;
        case 1: {
          std::string parts[4] = {"10", std::to_string(pick(3)), std::to_string(pick(3)),
                                  std::to_string(pick(4))};
          parts[pick(4)] = "*";
          if (pick(2)) {
            // Six of the eight choices are x, so a pattern fixes two bits on average and matches
            // often enough to be worth comparing. It goes to one of the last three parts and may
            // overwrite the "*".
            std::string bits;
            for (int b = 0; b < 8; ++b) bits += "01xxxxxx"[pick(8)];
            parts[1 + pick(3)] = bits;
          }
          text += parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
          break;
        }
        case 2:
          // The prefix runs from 32 to 64, across the bits in which the addresses differ: at /46
          // the groups 0, 1 and 2 lie in one net, at /47 the 2 is apart, and from /48 on all three
          // are.
          text += "2001:db8:" + std::to_string(pick(3)) + "::/" + std::to_string(32 + pick(33));
          break;
        default: text += pick(2) ? "::ffff:10.0.0.0/" + std::to_string(96 + pick(17)) : "::/0";
      }
      text += "\n";
    }
    List l(text);
    ASSERT_EQ(l.rc, 0) << text;
    in << text << "--\n";
    for (int a = 0; a < 50; ++a) {
      char addr[64];
      if (pick(3))
        snprintf(addr, sizeof addr, "10.%d.%d.%d", pick(3), pick(3), pick(6));
      else
        snprintf(addr, sizeof addr, "2001:db8:%d::%x", pick(3), pick(9));
      // Answers are matched with the reference by position alone, so one must be stored for each
      // address written to the input, in the same order.
      ours.push_back(l.Check(addr));
      in << addr << "\n";
    }
    in << "==\n";
  }
  char path[] = "/tmp/zoraclXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(nitest::WriteFile(path, in.str()));
  // Error output is merged in, so that a script that fails shows its message in the line count
  // check below.
  const std::string ref =
      nitest::Run("python3 " + nitest::PeerScript("ni_acl_ref.py") + " < " + path + " 2>&1");
  unlink(path);
  std::istringstream lines(ref);
  std::string want;
  size_t i = 0, bad = 0;
  while (std::getline(lines, want)) {
    // Every mismatch is counted, but just the first nine are reported. Surplus reference lines are
    // not compared; they show up in the count of lines.
    if (i < ours.size() && ours[i] != want && ++bad < 10)
      ADD_FAILURE() << "address " << i << ": ours " << ours[i] << " reference " << want;
    ++i;
  }
  EXPECT_EQ(i, ours.size()) << ref.substr(0, 400);
  EXPECT_EQ(bad, 0u);
}

class NiAclHdl : public nitest::NiFixture {};

TEST_F(NiAclHdl, ReloadKeepsTheLastGoodList) {
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  // Exactly one source must be given: neither a text nor a file is refused, and so are both
  // together.
  EXPECT_EQ(NiAclCreate(lis, nullptr, nullptr), NIEINVAL);
  EXPECT_EQ(NiAclCreate(lis, cU("permit ::/0"), cU("/nonexistent")), NIEINVAL);
  EXPECT_EQ(NiAclGetStatus(lis), NIEINVAL) << "no list yet";
  ASSERT_EQ(NiAclCreate(lis, cU("deny 10.1.0.0/16\npermit 10.0.0.0/8"), nullptr), 0);
  // The address passes over the deny rule and matches the second one. The two checks leave count=2
  // there, which later tells the kept list from a freshly loaded one.
  NI_NODEADDR a = Addr("10.2.0.1");
  EXPECT_EQ(NiAclCheckAddr(lis, &a), 0);
  EXPECT_EQ(NiAclCheckAddr(lis, &a), 0);
  EXPECT_EQ(NiAclCreate(lis, cU("permit 10.0.0.0/8\npermit 10.0.0.0/99"), nullptr),
            NIEACL_LAST_GOOD);
  EXPECT_EQ(NiAclGetStatus(lis), 0);
  ZOR_UC buf[512];
  ASSERT_EQ(NiAclDump(lis, nullptr, buf, std::size(buf)), 0);
  EXPECT_EQ(Narrow(buf),
            "1: deny 10.1.0.0/16 (count=0,line 1)\n2: permit 10.0.0.0/8 (count=2,line 2)\n")
      << "the old list with its counts";
  EXPECT_EQ(NiAclCreate(lis, nullptr, cU("/nonexistent/acl")), NIEACL_LAST_GOOD);
  // A file holding the same text gives the same list.
  char path[] = "/tmp/zoraclfileXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(nitest::WriteFile(path, "deny 10.1.0.0/16\r\npermit 10.0.0.0/8\r\n"));
  ASSERT_EQ(NiAclCreate(lis, nullptr, W(path)), 0);
  unlink(path);
  ASSERT_EQ(NiAclDump(lis, nullptr, buf, std::size(buf)), 0);
  EXPECT_EQ(Narrow(buf),
            "1: deny 10.1.0.0/16 (count=0,line 1)\n2: permit 10.0.0.0/8 (count=0,line 2)\n");
  ASSERT_EQ(NiAclDelete(lis), 0);
  // Without a list the check reports NIEINVAL, which is not the same as a denial.
  EXPECT_EQ(NiAclCheckAddr(lis, &a), NIEINVAL);
  // Without a good list a failed load is put in force as far as it was
  // read, never as a good one, and denies what it does not permit.
  EXPECT_EQ(NiAclCreate(lis, cU("permit 10.0.0.0/8\nbroken"), nullptr), NIEINVAL);
  EXPECT_EQ(NiAclGetStatus(lis), NIEINVAL);
  EXPECT_EQ(NiAclCheckAddr(lis, &a), 0);
  NI_NODEADDR other = Addr("192.0.2.1");
  EXPECT_EQ(NiAclCheckAddr(lis, &other), NIEACL_DENIED);
  EXPECT_EQ(NiAclCreate(lis, cU("# nothing"), nullptr), NIEINVAL) << "a bad list may be replaced";
  EXPECT_EQ(NiAclCheckAddr(lis, &a), NIEACL_DENIED) << "an empty list denies all";
  EXPECT_EQ(NiAclDump(lis, nullptr, nullptr, 0), NIEINVAL);
  EXPECT_EQ(NiAclCreate(NI_INVALID_HDL, cU("permit ::/0"), nullptr), NIEINVAL);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// Named: a copy of the rule text that cannot be had fails the load like
// any other failure, so a good list stays in force (NIEACL_LAST_GOOD).
TEST_F(NiAclHdl, RuleTextWithoutRoomKeepsTheGoodList) {
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  ASSERT_EQ(NiAclCreate(lis, cU("deny 10.1.0.0/16\npermit 10.0.0.0/8"), nullptr), 0);
  // The 600 characters of comment make the copy an unusual 623 characters with its terminator, so
  // that the size given to FailNextAlloc picks out this allocation.
  const std::string rules = "permit 192.0.2.0/24\n# " + std::string(600, 'x');
  nitest::TraceCapture trc(1);
  nitest::FailNextAlloc((rules.size() + 1) * sizeof(ZOR_UC));
  EXPECT_EQ(NiAclCreate(lis, W(rules), nullptr), NIEACL_LAST_GOOD);
  // Shows that the prepared failure was used up, so the result above comes from it.
  EXPECT_FALSE(nitest::AllocFailPending());
  EXPECT_TRUE(trc.Has("out of memory: malloc(" + std::to_string(rules.size() + 1) + ") failed"))
      << trc.Text();
  EXPECT_EQ(NiAclGetStatus(lis), 0);
  // The two lists disagree on both addresses, so the checks tell which one is in force.
  NI_NODEADDR a = Addr("10.2.0.1"), other = Addr("192.0.2.1");
  EXPECT_EQ(NiAclCheckAddr(lis, &a), 0);
  EXPECT_EQ(NiAclCheckAddr(lis, &other), NIEACL_DENIED);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// A Python client that the list denies is closed and the accept says so;
// one it permits is accepted. The denial is a flow line of the listen
// handle: from level 2, or from level 1 when that handle is traced.
TEST_F(NiAclHdl, AcceptChecksThePeer) {
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  // The client sends nothing and waits in recv. An orderly end and a reset both print "closed"; a
  // connection left alone prints "open" after 20 seconds.
  const std::string client =
      "python3 -c \"import socket\n"
      "s = socket.create_connection(('127.0.0.1', " +
      std::to_string(port) +
      "))\n"
      "s.settimeout(20)\n"
      "try:\n  print('closed' if s.recv(1) == b'' else 'data')\n"
      "except ConnectionResetError:\n  print('closed')\n"
      "except socket.timeout:\n  print('open')\"";
  const struct {
    const char *list;
    unsigned char traced;  // the listen handle's trace switch
    int level;
    bool line;
  } rows[] = {
      {"deny 127.0.0.0/8\npermit ::/0", 0, 1, false},
      {"deny 127.0.0.0/8\npermit ::/0", 1, 1, true},
      {"deny 127.0.0.0/8\npermit ::/0", 0, 2, true},
      {"permit 127.0.0.1", 0, 2, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.list) + " traced " + std::to_string(r.traced) + " level " +
                 std::to_string(r.level));
    ASSERT_EQ(NiAclCreate(lis, W(r.list), nullptr), 0);
    // The client can connect before the accept is called, because the port is already listening
    // and the system queues the connection.
    FILE *p = popen(client.c_str(), "r");
    ASSERT_NE(p, nullptr);
    NI_HDL h = NI_INVALID_HDL;
    NI_NODEADDR peer;
    int rc;
    {
      // The block gives the handle reference back before the accept works on the same handle.
      NiIHdlRef pLis = NiIGetHdl(lis, cU("test"));
      ASSERT_NE(pLis, nullptr);
      pLis->mTrace = r.traced;
    }
    {
      nitest::TraceCapture trace(r.level);
      rc = NiAcceptEx(lis, 20000, &h, &peer, nullptr);
      EXPECT_EQ(trace.Has("NiIAccept: ACL permission denied for 127.0.0.1 (rc=-25)\n"), r.line)
          << trace.Text();
    }
    // The first letter of the list, 'd' for deny, tells which outcome the row expects.
    if (r.list[0] == 'd') {
      EXPECT_EQ(rc, NIEACL_DENIED);
      char out[16] = "";
      ASSERT_NE(fgets(out, sizeof out, p), nullptr);
      EXPECT_EQ(Narrow(out), "closed\n");
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(nitest::Text(peer), "127.0.0.1");
      // Closing ends the client's recv. Without it pclose would wait until the client's own
      // timeout runs out.
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
    pclose(p);
  }
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

}  // namespace
