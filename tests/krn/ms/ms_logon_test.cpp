// Logon entries: the record writer and requests against the struct
// reference of the Python peer, the bounded reader, the secure-group
// split, and the reads against the fake message server.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"
#if ZOR_TEST_WITH_MSAD
#include "krn/ms/msad.h"
#endif

using mstest::FakeMs;
using mstest::Hex;
using mstest::Mapped;
using mstest::ParseMsg;
using mstest::Ref;
using mstest::Unhex;

namespace {

TEST(MsLogonBytes, RecordsAndRequestsMatchTheReference) {
  Ref ref;
  ZOR_RAW buf[MS_LOGON_REQ_MAX];
  const ZOR_RAW ip[4] = {10, 1, 2, 3};
  int v4;
  memcpy(&v4, ip, 4);
  const NI_NODEADDR m = Mapped(10, 1, 2, 3);
  int len = MsIBuildLogonData(buf, nullptr, 2, 3200, nullptr, &v4, nullptr, nullptr, nullptr);
  EXPECT_EQ(len, 18);
  EXPECT_EQ(Hex(buf, 18), ref.Ask("req record 2 3200 10.1.2.3 -"));
  len = MsIBuildLogonData(buf, nullptr, 2, 3200, &m, &v4, nullptr, nullptr, nullptr);
  EXPECT_EQ(len, 36);
  EXPECT_EQ(Hex(buf, 36), ref.Ask("req record 2 3200 10.1.2.3 ::ffff:10.1.2.3"));
  ASSERT_EQ(MsGetLogonBuf(cU("*"), 3, buf, &len), 0);
  EXPECT_EQ(len, 23);
  EXPECT_EQ(Hex(buf, 23), ref.Ask("req getlogon 3 *"));
  ASSERT_EQ(MsSetLogonBuf(2, nullptr, cU("host a"), &m, 3200, cU("x y"), buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)),
            ref.Ask("req setlogon 2 3200 10.1.2.3 ::ffff:10.1.2.3 host_a x_y"));
  ASSERT_EQ(MsDelLogonBuf(37, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req dellogon 37"));
  EXPECT_EQ(MsGetLogonBuf(cU("a"), -1, buf, &len), MSOP_EINVAL);
  EXPECT_EQ(MsGetLogonBuf(nullptr, 2, buf, &len), MSOP_EINVAL);
  EXPECT_EQ(MsDelLogonBuf(38, buf, &len), MSOP_EINVAL);
}

// The record's traces show each text as given (a host longer than its
// field is cut in the record only) and the length up to its field's end.
TEST(MsLogonBytes, RecordTracesShowTheTextsGiven) {
  ZOR_RAW buf[MS_LOGON_REQ_MAX];
  const UcString host(300, 'h');
  int len = 0;
  const std::string trace = mstest::Traced(2, [&] {
    len = MsIBuildLogonData(buf, nullptr, 2, 0, nullptr, nullptr, cU("p"), host.c_str(), cU(""));
  });
  EXPECT_EQ(len, 8 + 2 + 3 + 258 + 2 + 2);
  EXPECT_NE(trace.find("MsIBuildLogonData: protname = p (13)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("MsIBuildLogonData: host = " + std::string(300, 'h') + " (271)\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("MsIBuildLogonData: misc =  (273)\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("name = "), trace.find("protname = ") + 4) << trace;  // no name line
}

TEST(MsLogonBytes, VirtualHostRequests) {
  Ref ref;
  ZOR_RAW buf[MS_LOGON_REQ_MAX + 48];
  int len = 0;
  const NI_NODEADDR m = Mapped(10, 0, 0, 1);
  // The buffer form sends a mapped address in the IPv6 part alone.
  ASSERT_EQ(MsSetVirtHostBuf(cU("app_1"), 7, 2, cU("vh"), &m, 3200, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)),
            ref.Ask("req vhost 67 app_1 7 2 3200 0.0.0.0 ::ffff:10.0.0.1 vh"));
  ASSERT_EQ(MsGetVirtHostBuf(cU("app_1"), 7, 2, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req vhost 68 app_1 7 2 0 0.0.0.0 - -"));
  ASSERT_EQ(MsDelVirtHostBuf(cU("app_1"), 7, 2, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req vhost 69 app_1 7 2 0 0.0.0.0 - -"));
}

TEST(MsLogonBytes, AddressVariantsFillTheirOwnFields) {
  Ref ref;
  ZOR_RAW buf[MS_LOGON_REQ_MAX + 48];
  int len = 0;
  const ZOR_RAW ip[4] = {10, 9, 9, 9};
  int v4;
  memcpy(&v4, ip, 4);
  const NI_NODEADDR six = {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  struct Case {
    const char *what;
    std::function<int()> build;
    const char *ref;
  } cases[] = {
      {"set, both fields",
       [&] { return MsSetLogon2Buf(2, nullptr, cU("h"), &six, &v4, 3200, nullptr, buf, &len); },
       "req setlogon 2 3200 10.9.9.9 2001:db8::1 h -"},
      {"set, IPv4 only",
       [&] { return MsSetLogonV4Buf(2, nullptr, cU("h"), &v4, 3200, nullptr, buf, &len); },
       "req setlogon 2 3200 10.9.9.9 - h -"},
      {"set, no address",
       [&] {
         return MsSetLogon2Buf(37, nullptr, nullptr, nullptr, nullptr, 0, nullptr, buf, &len);
       },
       "req setlogon 37 0 0.0.0.0 - - -"},
      {"virtual host, both",
       [&] { return MsSetVirtHostBuf2(cU("app_1"), 3, 2, cU("vh"), &six, &v4, 3300, buf, &len); },
       "req vhost 67 app_1 3 2 3300 10.9.9.9 2001:db8::1 vh"},
      {"virtual host, IPv4 only",
       [&] { return MsSetVirtHostBufV4(cU("app_1"), 3, 2, cU("vh"), &v4, 3300, buf, &len); },
       "req vhost 67 app_1 3 2 3300 10.9.9.9 - vh"},
  };
  for (const Case &c : cases) {
    len = -1;
    ASSERT_EQ(c.build(), 0) << c.what;
    EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask(c.ref)) << c.what;
  }
  // Refused before anything is built.
  len = -1;
  EXPECT_EQ(MsSetLogonV4Buf(1, nullptr, nullptr, &v4, 0, nullptr, buf, &len), MSOP_EINVAL);
  EXPECT_EQ(MsSetLogon2Buf(2, nullptr, nullptr, nullptr, &v4, 0, nullptr, nullptr, &len),
            MSOP_EINVAL);
  EXPECT_EQ(len, -1);
}

TEST(MsLogonRead, ReaderStaysInsideTheRecord) {
  Ref ref;
  const std::vector<ZOR_RAW> full = Unhex(ref.Ask("req setlogon 2 3200 10.1.2.3 ::1 host_a misc"));
  const ZOR_RAW *rec = full.data() + 4;
  const int recLen = static_cast<int>(full.size()) - 4;
  // Every cut that loses part of the texts is refused with nothing set.
  for (int cut = 0; cut < recLen - 20; ++cut) {
    uint16_t port = 7;
    ZOR_UC host[8] = {'k', 0};
    EXPECT_EQ(
        MsExtractLogon(rec, cut, nullptr, nullptr, nullptr, host, 8, nullptr, &port, nullptr, 0),
        MSEHEADERINCOMPLETE)
        << cut;
    EXPECT_EQ(port, 7) << cut;
    EXPECT_EQ(host[0], 'k') << cut;
  }
  struct Case {
    const char *what;
    std::string hex;
    int hostSize;
    const char *host;
    std::string addr;
  } cases[] = {
      {"IPv6 part", Hex(rec, static_cast<size_t>(recLen)), 8, "host a",
       "00000000000000000000000000000001"},
      {"IPv6 part cut off", Hex(rec, static_cast<size_t>(recLen - 20)), 8, "host a",
       "00000000000000000000ffff0a010203"},
      {"host cut to its buffer", Hex(rec, static_cast<size_t>(recLen)), 4, "hos",
       "00000000000000000000000000000001"},
      {"host buffer of one", Hex(rec, static_cast<size_t>(recLen)), 1, "",
       "00000000000000000000000000000001"},
      {"no address", ref.Ask("req record 2 0 0.0.0.0 -"), 8, "",
       "00000000000000000000ffff00000000"},
      {"optional part of 4 bytes",
       "00020000000000000000000000000000"
       "0004aabbccdd"
       "ffff",
       8, "", "00000000000000000000ffff00000000"},
  };
  for (const Case &c : cases) {
    const std::vector<ZOR_RAW> r = Unhex(c.hex);
    ZOR_UC host[8];
    NI_NODEADDR addr;
    int prot = -1;
    ASSERT_EQ(MsExtractLogon(r.data(), static_cast<int>(r.size()), &prot, nullptr, nullptr, host,
                             c.hostSize, &addr, nullptr, nullptr, 0),
              0)
        << c.what;
    EXPECT_EQ(prot, 2) << c.what;
    EXPECT_EQ(Narrow(host), c.host) << c.what;
    EXPECT_EQ(Hex(addr.addr, 16), c.addr) << c.what;
  }
}

// A word or rest shorter than its size ends with a NUL; one of the size
// or longer comes back as its first size characters without one. Nothing
// lands past the size.
TEST(MsLogonRead, SecureGroupSplitByTheSizesGiven) {
  struct Case {
    const char *misc;
    int wordSize, restSize;
    const char *word;  // the characters the buffer holds, with "|" for the NUL
    const char *rest;
  } cases[] = {
      {"p:CN=a one two", 16, 16, "p:CN=a|", "one two|"},
      {"  lead rest\nnext", 16, 16, "lead|", "rest|"},
      {"exact rest", 5, 16, "exact", "rest|"},
      {"exact rest", 6, 4, "exact|", "rest"},
      {"longer rest", 3, 2, "lon", "re"},
      {"word", 16, 16, "word|", "|"},
      {"", 16, 16, "|", "|"},
      {"a b", 1, 1, "a", "b"},
      {"a b", 0, 0, "", ""},
  };
  for (const Case &c : cases) {
    ZOR_UC word[17], rest[17];
    std::fill(std::begin(word), std::end(word), cU('z'));
    std::fill(std::begin(rest), std::end(rest), cU('z'));
    const UcString misc = Widen(c.misc);
    MsISplitSncMisc(misc.c_str(), word, c.wordSize, rest, c.restSize);
    auto held = [](const ZOR_UC *b, int size) {
      std::string s;
      for (int i = 0; i < size; ++i) {
        if (b[i] == 0) return s + "|";
        s += static_cast<char>(b[i]);
      }
      return s;
    };
    EXPECT_EQ(held(word, c.wordSize), c.word) << c.misc << " " << c.wordSize;
    EXPECT_EQ(held(rest, c.restSize), c.rest) << c.misc << " " << c.restSize;
    EXPECT_EQ(word[c.wordSize], cU('z')) << c.misc;
    EXPECT_EQ(rest[c.restSize], cU('z')) << c.misc;
  }
}

class MsLogonTest : public mstest::AttachedClient {
 public:
};

TEST_F(MsLogonTest, NextLogon) {
  NI_NODEADDR addr{};
  uint16_t port = 0;
  ZOR_UC host[64];
  for (int bad : {1, 38}) {
    EXPECT_EQ(MsGetNextLogon(bad, nullptr, 0, &addr, &port, nullptr, 0, 1, 1000), MSOP_EINVAL);
    EXPECT_EQ(ms_.Do("recv 200"), "TIMEOUT") << bad;
  }
  Ref ref;
  ms_.Start("recv");
  ms_.Start("logon 0 3 3201 10.1.2.3 - host_b -");
  ASSERT_EQ(MsGetNextLogon(3, host, 64, &addr, &port, nullptr, 0, 1, 5000), 0);
  EXPECT_EQ(ParseMsg(ms_.Result()).data, ref.Ask("req getlogon 3 *"));
  ms_.Result();
  EXPECT_EQ(port, 3201);
  EXPECT_EQ(Hex(addr.addr, 16), ref.Ask("mapped 10.1.2.3"));
  EXPECT_EQ(Narrow(host), "host b");

  struct Case {
    const char *answer;
    int rc;
  } cases[] = {
      {"logon 19 3 0 0.0.0.0 - - -", MSOP_NOTSET},
      {"logon 4 3 0 0.0.0.0 - - -", MSOP_UNKNOWN_CLIENT},
      {"logon 0 3 3202 10.1.2.4 - hostname_that_is_cut - 8", MSEHEADERINCOMPLETE},
  };
  for (const Case &c : cases) {
    ms_.Start("recv");
    ms_.Start(c.answer);
    port = 1;
    EXPECT_EQ(MsGetNextLogon(2, nullptr, 0, &addr, &port, nullptr, 0, 1, 5000), c.rc) << c.answer;
    EXPECT_EQ(port, 1) << c.answer;
    ms_.Result();
    ms_.Result();
  }
}

TEST_F(MsLogonTest, SecureGroup) {
  ms_.Start("recv");
  ms_.Start("logon 0 1 3300 10.9.9.9 - - p:CN=app_group_rest");
  ZOR_UC word[16], rest[16];
  uint16_t port = 0;
  ASSERT_EQ(MsGetLogonGroupSnc(cU("GRP"), nullptr, &port, word, 16, rest, 16, 1, 5000), 0);
  EXPECT_EQ(Narrow(word), "p:CN=app");
  EXPECT_EQ(Narrow(rest), "group rest");
  EXPECT_EQ(port, 3300);
  EXPECT_EQ(ParseMsg(ms_.Result()).data.substr(0, 12), "2c0001010001");
  ms_.Result();
}

// A virtual host read takes the record behind the answer's 48 bytes, on
// the default connection and on a handle of the table.
TEST_F(MsLogonTest, VirtualHostRead) {
  Ref ref;
  const std::string request = ref.Ask("req vhost 68 app_1 7 2 0 0.0.0.0 - -");
  const std::string full = ref.Ask("req vhost 68 app_1 7 2 3300 10.0.0.5 2001:db8::5 vh_a");
  ZOR_UC host[16];
  NI_NODEADDR addr{};
  int v4 = 0;
  uint16_t port = 0;
  ms_.Start("recv");
  ms_.Start("answer toname=_ data=" + full);
  ASSERT_EQ(MsGetVirtHost2(cU("app_1"), 7, 2, host, 16, &addr, &v4, &port, 1, 5000), 0);
  EXPECT_EQ(ParseMsg(ms_.Result()).data, request);
  ms_.Result();
  EXPECT_EQ(Narrow(host), "vh a");
  EXPECT_EQ(port, 3300);
  EXPECT_EQ(Hex(&v4, 4), "0a000005");
  EXPECT_EQ(Hex(addr.addr, 16), "20010db8000000000000000000000005");

  struct Case {
    const char *what;
    std::string answer;
    int rc;
  } cases[] = {
      {"no such virtual host", "44130100", MSOP_NOTSET},
      {"misc text cut short", full.substr(0, full.size() - 60), MSEHEADERINCOMPLETE},
      {"answer without a record", full.substr(0, 96), MSEHEADERINCOMPLETE},
  };
  for (const Case &c : cases) {
    ms_.Start("recv");
    ms_.Start("answer toname=_ data=" + c.answer);
    port = 1;
    EXPECT_EQ(MsGetVirtHostV4(cU("app_1"), 7, 2, host, 16, &v4, &port, 1, 5000), c.rc) << c.what;
    EXPECT_EQ(port, 1) << c.what;
    ms_.Result();
    ms_.Result();
  }

  // The handle forms: a free slot sends nothing; an attached one reads.
  const int init = MsRInit(4);
  ASSERT_TRUE(init == 0 || init == MSEALREADYINIT);
  int h = -1;
  ASSERT_EQ(MsRCreateHdl(&h), 0);
  EXPECT_EQ(MsRGetVirtHost(h + 1, cU("app_1"), 7, 2, host, 16, &addr, &port, 1, 5000), MSEINVHDL);
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer");
  ASSERT_EQ(MsRAttach(h, cU("client_h"), cU("-"), MS_DIA, cU("127.0.0.1"), ms_.Service().c_str()),
            0);
  for (int i = 0; i < 3; ++i) ms_.Result();
  ms_.Start("recv");
  ms_.Start("answer toname=_ data=" + full);
  port = 0;
  ASSERT_EQ(MsRGetVirtHost(h, cU("app_1"), 7, 2, host, 16, &addr, &port, 1, 5000), 0);
  EXPECT_EQ(ParseMsg(ms_.Result()).data, request);
  ms_.Result();
  EXPECT_EQ(port, 3300);
  EXPECT_EQ(MsRDetach(h), 0);
  EXPECT_EQ(MsRDeleteHdl(&h), 0);
}

}  // namespace

namespace {

// Every read of the message-server client that takes an answer on a
// connection (an opcode exchange of the same opcode and of another, the
// client list, an admin query, and the asker's own MsReceive), against
// every way an earlier request's reply can be outstanding there (a request
// sent without waiting, an exchange that gave up waiting): the reply
// reaches the call that asked for it, or is dropped with the connection
// (MSEINVAL, not attached); no call returns another's reply.
TEST_F(MsLogonTest, AnswerReadingCallsByOutstandingRepliesTakeOnlyTheirOwn) {
  const std::string name = Hex("CN=app", 6);
  auto logonB = [] {
    ZOR_UC host[64] = {0};
    NI_NODEADDR addr{};
    uint16_t port = 0;
    const int rc = MsGetLogon(cU("B"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 1, 5000);
    return std::to_string(rc) + " " + Narrow(host) + " " + std::to_string(port);
  };
  struct Call {
    const char *name;
    std::vector<std::string> script;  // the server's part
    std::function<std::string()> run;
    std::string own;  // what the call makes of its own answer
  } calls[] = {
    {"logon entry of B", {"recv", "logon 0 2 3201 10.1.2.4 - host_b -"}, logonB, "0 host b 3201"},
    {"SNC name (another opcode)",
     {"recv", "answer toname=client_a data=0800010b" + std::string(40, '0') + name},
     [] {
       const ZOR_UC *sec = nullptr;
       const int rc = MsGetSecurityKeyByName(cU("app_1"), &sec, 1, 5000);
       return std::to_string(rc) + " " + (sec != nullptr ? Narrow(sec) : "-");
     },
     "0 CN=app"},
    {"client list",
     {"recv", "recv", "list 4 0 0 app_b:host_b:sapdp01:0:10.1.2.4:3201:2:00000000"},
     [] {
       MSXXLIST *list = nullptr;
       int count = -1;
       const int rc = MsClientList2(&list, &count, 5000, 0, 0);
       std::string s = std::to_string(rc) + " " + std::to_string(count);
       if (rc == 0 && count > 0) s += " " + Narrow(UcString(list[0].client, 5));
       return s;
     },
     "0 1 app_b"},
#if ZOR_TEST_WITH_MSAD
    {"admin query",
     {"adserve"},
     [] {
       ZOR_UC value[64] = {0};
       const int rc = MsAdGetProfileValue(cU("ZOR_RELEASE"), value, 64);
       return std::to_string(rc) + " " + Narrow(value);
     },
     "0 753"},
#endif
    {"the asker's own read, then the logon entry of B",
     {"recv", "logon 0 2 3201 10.1.2.4 - host_b -"},
     [&] {
       ZOR_RAW *data = nullptr, key[8];
       int len = 0, flag = 0;
       ZOR_UC sender[MS_NAME_LEN + 1] = {0};
       const int rc = MsReceive(&data, &len, key, &flag, sender, 5000);
       std::string s = std::to_string(rc);
       if (rc == 0 && len > 4) {
         ZOR_UC host[64] = {0};
         int prot = -1;
         NI_NODEADDR addr{};
         uint16_t port = 0;
         MsExtractLogon(data + 4, len - 4, &prot, nullptr, nullptr, host, 64, &addr, &port, nullptr,
                        0);
         s += " " + std::to_string(data[0]) + " " + Narrow(host);
       }
       return s + " | " + logonB();
     },
     "0 44 host a | 0 host b 3201"},
  };
  std::string with_nul = std::string("ZOR_RELEASE=753") + '\0';
  with_nul.resize(100, ' ');
  ASSERT_EQ(ms_.Do("adparam ZOR_RELEASE 0 " + Hex(with_nul.data(), with_nul.size())), "OK");
  for (const bool gaveUp : {false, true}) {
    for (const Call &call : calls) {
      SCOPED_TRACE(std::string(call.name) + (gaveUp ? " after an exchange that gave up waiting"
                                                    : " after a request sent without waiting"));
      AttachAgain();
      // A's request, and with it its reply outstanding.
      ZOR_UC host[64] = {'?', 0};
      NI_NODEADDR addr{};
      uint16_t port = 0;
      ms_.Start("recv");
      if (gaveUp) {
        EXPECT_EQ(MsGetLogon(cU("A"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 1, 50),
                  MSENOMSG);
        ms_.Result();
        // The connection was given up with A's reply to come: whatever
        // the call, it fails as on a connection not attached.
        EXPECT_EQ(call.run().substr(0, 2), "-3");
        if (&call == &calls[std::size(calls) - 1]) continue;
        AttachAgain();
      } else {
        EXPECT_EQ(MsGetLogon(cU("A"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 0, 5000), 0);
        EXPECT_EQ(Narrow(host), "?");
        ms_.Result();
        EXPECT_EQ(ms_.Do("logon 0 2 3200 10.1.2.3 - host_a -"), "SENT");
      }
      for (const std::string &line : call.script) ms_.Start(line);
      EXPECT_EQ(call.run(), call.own);
      for (size_t i = 0; i < call.script.size(); ++i) ms_.Result();
    }
  }
}

}  // namespace

namespace {

// A is a logon-entry read of protocol 2 for server A, sent without
// waiting; the server answers the next call before A. The call takes its
// own answer, not A's, whatever it differs by (protocol, opcode, or the
// name asked), and A's answer stays for the asker's own read.
TEST_F(MsLogonTest, AnAnswerBeforeAnEarlierOwedOneGoesToItsAsker) {
  const std::string name = Hex("CN=app", 6);
  auto logon = [](const ZOR_UC *server, int protocol) {
    ZOR_UC host[64] = {0};
    NI_NODEADDR addr{};
    uint16_t port = 0;
    const int rc =
        MsGetLogon(server, protocol, nullptr, host, 64, &addr, &port, nullptr, 0, 1, 5000);
    return std::to_string(rc) + " " + Narrow(host) + " " + std::to_string(port);
  };
  struct Row {
    const char *name;
    std::string answer;  // the server's answer to the call, sent before A's
    std::function<std::string()> run;
    std::string own;
  } rows[] = {
      {"another protocol", "logon 0 3 3201 10.1.2.4 - host_b - 0 B",
       [&] { return logon(cU("B"), 3); }, "0 host b 3201"},
      {"another opcode", "answer toname=client_a data=0800010b" + std::string(40, '0') + name,
       [] {
         const ZOR_UC *sec = nullptr;
         const int rc = MsGetSecurityKeyByName(cU("app_1"), &sec, 1, 5000);
         return std::to_string(rc) + " " + (sec != nullptr ? Narrow(sec) : "-");
       },
       "0 CN=app"},
      {"another name", "logon 0 2 3201 10.1.2.4 - host_b - 0 B", [&] { return logon(cU("B"), 2); },
       "0 host b 3201"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    AttachAgain();
    ZOR_UC host[64] = {'?', 0};
    NI_NODEADDR addr{};
    uint16_t port = 0;
    ms_.Start("recv");
    EXPECT_EQ(MsGetLogon(cU("A"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 0, 5000), 0);
    ms_.Result();
    ms_.Start("recv");
    ms_.Start(row.answer);
    ms_.Start("logon 0 2 3200 10.1.2.3 - host_a - 0 A");
    EXPECT_EQ(row.run(), row.own);
    for (int i = 0; i < 3; ++i) ms_.Result();
    // A's answer is still there for A's asker.
    ZOR_RAW *data = nullptr, key[8];
    int len = 0, flag = 0;
    ZOR_UC sender[MS_NAME_LEN + 1] = {0};
    EXPECT_EQ(MsReceive(&data, &len, key, &flag, sender, 5000), 0);
    if (len <= 4) {
      ADD_FAILURE() << "A's answer is gone";
      continue;
    }
    ZOR_UC got[64] = {0};
    int prot = -1;
    MsExtractLogon(data + 4, len - 4, &prot, nullptr, nullptr, got, 64, &addr, &port, nullptr, 0);
    EXPECT_EQ(data[0], 44);
    EXPECT_EQ(Narrow(got), "host a");
    EXPECT_EQ(port, 3200);
  }
}

}  // namespace

namespace {

// A logon group's read (protocol 0 or 1) sent without waiting is answered
// by the entry of the server the message server chose, which names that
// server, not the group. That answer is still the group read's, before or
// behind the answer of a waiting read of server X: X's read takes X's
// answer, not the chosen server's, for either kind of group.
TEST_F(MsLogonTest, AGroupReadsOwedAnswerNamesTheChosenServer) {
  for (const bool groupFirst : {true, false}) {
    for (const int group : {0, 1}) {
      SCOPED_TRACE(std::to_string(group) + (groupFirst ? " answered first" : " answered last"));
      AttachAgain();
      ZOR_UC host[64] = {'?', 0};
      NI_NODEADDR addr{};
      uint16_t port = 0;
      ms_.Start("recv");
      EXPECT_EQ(
          MsGetLogon(cU("PUBLIC"), group, nullptr, host, 64, &addr, &port, nullptr, 0, 0, 5000), 0);
      ms_.Result();
      const std::string chosen =
          "logon 0 " + std::to_string(group + 2) + " 3200 10.1.2.3 - host_a - 0 A";
      const std::string own = "logon 0 2 3201 10.1.2.4 - host_x - 0 X";
      ms_.Start("recv");
      ms_.Start(groupFirst ? chosen : own);
      ms_.Start(groupFirst ? own : chosen);
      EXPECT_EQ(MsGetLogon(cU("X"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 1, 5000), 0);
      for (int i = 0; i < 3; ++i) ms_.Result();
      EXPECT_EQ(Narrow(host), "host x");
      EXPECT_EQ(port, 3201);
    }
  }
}

// Sixteen logon-entry reads sent without waiting are owed at once: a
// seventeenth would have no row to remember what its answer names, and a
// waiting call's own answer could then be dropped for it. It is refused
// and nothing goes out; once an owed answer has come, a read goes out again.
TEST_F(MsLogonTest, ASeventeenthOwedLogonReadIsRefused) {
  AttachAgain();
  ZOR_UC host[64] = {0};
  NI_NODEADDR addr{};
  uint16_t port = 0;
  for (int i = 0; i < 16; ++i) {
    const ZOR_UC server[2] = {static_cast<ZOR_UC>('A' + i), 0};
    ms_.Start("recv");
    EXPECT_EQ(MsGetLogon(server, 2, nullptr, host, 64, &addr, &port, nullptr, 0, 0, 5000), 0) << i;
    ms_.Result();
  }
  EXPECT_EQ(MsGetLogon(cU("Q"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 0, 5000),
            MSENOSLOTFREE);
  // The owed answer of A comes before the answer of the waiting read of X.
  ms_.Start("recv");
  ms_.Start("logon 0 2 3200 10.1.2.3 - host_a - 0 A");
  ms_.Start("logon 0 2 3201 10.1.2.4 - host_x - 0 X");
  EXPECT_EQ(MsGetLogon(cU("X"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 1, 5000), 0);
  for (int i = 0; i < 3; ++i) ms_.Result();
  EXPECT_EQ(Narrow(host), "host x");
  EXPECT_EQ(port, 3201);
  ms_.Start("recv");
  EXPECT_EQ(MsGetLogon(cU("R"), 2, nullptr, host, 64, &addr, &port, nullptr, 0, 0, 5000), 0);
  ms_.Result();
}

}  // namespace

namespace {

// A read sent without waiting is owed its answer; a waiting read of another
// entry then takes its own answer, whichever of the two the server sends
// first, and never the owed read's: an owed read of any server ("*") beside
// a read of X, owed and waiting reads of two protocols, and reads of two
// virtual hosts.
TEST_F(MsLogonTest, AWaitingReadNeverTakesAnOwedReadsAnswer) {
  Ref ref;
  const std::string vh7 =
      "answer toname=_ data=" + ref.Ask("req vhost 68 app_1 7 2 3300 10.0.0.5 - vh_seven");
  const std::string vh8 =
      "answer toname=_ data=" + ref.Ask("req vhost 68 app_1 8 2 3301 10.0.0.6 - vh_eight");
  struct Out {
    ZOR_UC host[64] = {0};
    NI_NODEADDR addr{};
    uint16_t port = 0;
    std::string Text(int rc) const {
      return std::to_string(rc) + " " + Narrow(host) + " " + std::to_string(port);
    }
  };
  struct Row {
    const char *name;
    std::function<int(Out &)> owed;  // sent without waiting
    std::string owedAnswer;
    std::function<int(Out &)> waiting;
    std::string ownAnswer;
    std::string own;      // what the waiting read makes of its own answer
    std::string ownHost;  // the host its own answer carries
  } rows[] = {
      {"an owed read of any server, then a read of X",
       [](Out &o) { return MsGetNextLogon(2, o.host, 64, &o.addr, &o.port, nullptr, 0, 0, 5000); },
       "logon 0 2 3200 10.1.2.3 - host_a - 0 A",
       [](Out &o) {
         return MsGetLogon(cU("X"), 2, nullptr, o.host, 64, &o.addr, &o.port, nullptr, 0, 1, 5000);
       },
       "logon 0 2 3201 10.1.2.4 - host_x - 0 X", "0 host x 3201", "host_x"},
      {"an owed read of protocol 3, then a read of protocol 2",
       [](Out &o) { return MsGetNextLogon(3, o.host, 64, &o.addr, &o.port, nullptr, 0, 0, 5000); },
       "logon 0 3 3200 10.1.2.3 - host_a - 0 A",
       [](Out &o) { return MsGetNextLogon(2, o.host, 64, &o.addr, &o.port, nullptr, 0, 1, 5000); },
       "logon 0 2 3201 10.1.2.4 - host_x - 0 X", "0 host x 3201", "host_x"},
      {"an owed read of virtual host 7, then a read of virtual host 8",
       [](Out &o) {
         return MsGetVirtHost(cU("app_1"), 7, 2, o.host, 64, &o.addr, &o.port, 0, 5000);
       },
       vh7,
       [](Out &o) {
         return MsGetVirtHost(cU("app_1"), 8, 2, o.host, 64, &o.addr, &o.port, 1, 5000);
       },
       vh8, "0 vh eight 3301", "vh_eight"},
  };
  for (const Row &row : rows) {
    for (const bool ownFirst : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (ownFirst ? ", own answer first" : ", own answer last"));
      AttachAgain();
      Out owed;
      ms_.Start("recv");
      EXPECT_EQ(row.owed(owed), 0);
      ms_.Result();
      ms_.Start("recv");
      ms_.Start(ownFirst ? row.ownAnswer : row.owedAnswer);
      ms_.Start(ownFirst ? row.owedAnswer : row.ownAnswer);
      Out mine;
      const int rc = row.waiting(mine);
      for (int i = 0; i < 3; ++i) ms_.Result();
      EXPECT_EQ(mine.Text(rc), row.own);
      // The waiting read's answer is not left behind for the asker's own
      // read either.
      ZOR_RAW *data = nullptr, key[8];
      int len = 0, flag = 0;
      ZOR_UC sender[MS_NAME_LEN + 1] = {0};
      while (MsReceive(&data, &len, key, &flag, sender, 200) == 0) {
        const std::string got = Hex(data, static_cast<size_t>(len));
        EXPECT_EQ(got.find(Hex(row.ownHost.data(), row.ownHost.size())), std::string::npos) << got;
      }
    }
  }
}

// Virtual-host requests take the logon protocols only (0 to 37): any other
// is refused with 24 and nothing goes out (a protocol of 65538 once went
// out as 2 and deleted protocol 2's entry).
TEST_F(MsLogonTest, VirtualHostRequestsRefuseProtocolsOutOfRange) {
  NI_NODEADDR addr{};
  uint16_t port = 0;
  ZOR_UC host[16];
  ZOR_RAW buf[1100];
  for (const int bad : {-1, 38, 65535, 65538}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(MsSetVirtHost(cU("app_1"), 7, bad, cU("vh"), &addr, 3300, 1, 1000), MSOP_EINVAL);
    EXPECT_EQ(MsGetVirtHost(cU("app_1"), 7, bad, host, 16, &addr, &port, 1, 1000), MSOP_EINVAL);
    EXPECT_EQ(MsDelVirtHost(cU("app_1"), 7, bad, 1, 1000), MSOP_EINVAL);
    int len = -1;
    EXPECT_EQ(MsGetVirtHostBuf(cU("app_1"), 7, bad, buf, &len), MSOP_EINVAL);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(ms_.Do("recv 200"), "TIMEOUT");
  }
  // The ends of the range go out.
  for (const int good : {0, 37}) {
    int len = -1;
    EXPECT_EQ(MsDelVirtHostBuf(cU("app_1"), 7, good, buf, &len), 0) << good;
    EXPECT_GT(len, 48) << good;
  }
}

}  // namespace
