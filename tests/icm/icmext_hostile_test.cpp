// Hostile callers of the manager's log-on table: a slot released twice, and
// the copy that a partner look-up hands out while the slot's own thread
// replaces the strings it points at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_testutil.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

std::string PeerAddr(uint16_t port) { return "uds:/tmp/.zorstream" + std::to_string(port); }

class IcmExtHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ThrProcInit(); }
  void SetUp() override {
    ASSERT_EQ(NiInit(), 0);
    ASSERT_EQ(IcmExtLogonInit(), ICM_OK);
    ASSERT_EQ(NiBufServerHandleForPort(&port_, &lis_), 0);
  }
  void TearDown() override {
    peer_.reset();
    for (auto &t : taken_) EXPECT_EQ(NiCloseHandle(t.first), 0);
    if (hdl_ >= 0) {
      EXPECT_EQ(NiCloseHandle(hdl_), 0);
    }
    EXPECT_EQ(NiCloseHandle(lis_), 0);
    NiExit();
  }
  void Connect() {
    peer_ = std::make_unique<nitest::Peer>(std::vector<std::string>{PeerAddr(port_)},
                                           nitest::PeerScript("icm_ext_peer.py"));
    ASSERT_EQ(peer_->Line(), "connected");
    ASSERT_EQ(NiPeek(lis_, 20000), 0);
    ASSERT_EQ(IcmExtLogonAccept(lis_, &hdl_, &slot_), ICM_OK);
  }
  ICM_EXT_LOGON_SLOT *AcceptMore() {
    peer_->Send("many 1");
    EXPECT_EQ(peer_->Line(), "opened 1");
    EXPECT_EQ(NiPeek(lis_, 20000), 0);
    NI_HDL h = NI_INVALID_HDL;
    ICM_EXT_LOGON_SLOT *s = nullptr;
    EXPECT_EQ(IcmExtLogonAccept(lis_, &h, &s), ICM_OK);
    taken_.push_back({h, s});
    return s;
  }
  std::string Ask(const std::string &cmd) {
    peer_->Send(cmd);
    return peer_->Line();
  }
  int Step() { return IcmMsgProcess(hdl_, 20000, slot_, nullptr); }

  uint16_t port_ = 0;
  NI_HDL lis_ = NI_INVALID_HDL;
  NI_HDL hdl_ = NI_INVALID_HDL;
  ICM_EXT_LOGON_SLOT *slot_ = nullptr;
  std::unique_ptr<nitest::Peer> peer_;
  std::vector<std::pair<NI_HDL, ICM_EXT_LOGON_SLOT *>> taken_;
};

// A second release of a slot is refused and leaves the table as it was:
// the next two connections get two slots of their own.
TEST_F(IcmExtHostile, SecondReleaseOfASlotIsRefused) {
  Connect();
  const int before = IcmExtLogonCount();
  EXPECT_EQ(IcmExtLogonRelease(slot_), ICM_OK);
  EXPECT_NE(IcmExtLogonRelease(slot_), ICM_OK);
  EXPECT_EQ(IcmExtLogonCount(), before - 1);
  ICM_EXT_LOGON_SLOT *a = AcceptMore();
  ICM_EXT_LOGON_SLOT *b = AcceptMore();
  EXPECT_NE(a, b) << "two connections share one slot";
  for (auto &t : taken_) IcmExtLogonRelease(t.second);
}

// The copy of a partner's slot owns what it points at: the slot's own
// thread replacing the error text leaves the copy's text readable.
TEST_F(IcmExtHostile, PartnerCopyOutlivesTheSlotsStrings) {
  Connect();
  ASSERT_EQ(Ask("send login 2 0 - 0").substr(0, 4), "sent");
  ASSERT_EQ(Step(), ICM_OK);
  ASSERT_EQ(Ask("read").substr(0, 10), "msg op=3 l");
  ASSERT_EQ(Ask("send senderr -42 broken pipe").substr(0, 4), "sent");
  ASSERT_EQ(Step(), ICM_EPARTNER);
  ICM_EXT_LOGON_SLOT copy{};
  ASSERT_EQ(IcmExtLogonGetInfoForPartner(slot_->wp_no, 2, &copy), ICM_OK);
  ASSERT_NE(copy.err_text, nullptr);
  // A copy that points at the slot's own text loses it to the slot's next
  // SEND_ERR or to the release, both on the slot's thread and unlocked.
  EXPECT_NE(copy.err_text, slot_->err_text) << "the copy shares the slot's error text";
  EXPECT_TRUE(copy.host == nullptr || copy.host != slot_->host);
  if (copy.err_text == slot_->err_text) return;  // what follows would read freed memory
  ASSERT_EQ(Ask("send senderr -43 reset by peer").substr(0, 4), "sent");
  ASSERT_EQ(Step(), ICM_EPARTNER);
  EXPECT_EQ(IcmExtLogonRelease(slot_), ICM_OK);
  slot_ = nullptr;
  EXPECT_EQ(copy.err_code, -42);
  EXPECT_EQ(UcString(copy.err_text), UcString(cU("broken pipe")));
  IcmExtLogonFreeInfo(&copy);
  EXPECT_EQ(copy.err_text, nullptr);
}

// A slot that is accepted but not yet logged on has no partner: the kind
// "none" (0) with its work-process number 0, or any other kind's number,
// finds nothing and leaves the copy as it was; once logged on, the slot is
// found by its own kind and number only.
TEST_F(IcmExtHostile, PartnerLookupFindsNoSlotBeforeItsLogOn) {
  Connect();
  struct Who {
    int wp;
    unsigned char partner;
  };
  const Who before[] = {
      {0, ICM_PARTNER_NONE}, {-1, ICM_PARTNER_NONE}, {0, ICM_PARTNER_WP}, {0, 255}};
  for (const Who &a : before) {
    ICM_EXT_LOGON_SLOT copy{};
    copy.wp_no = 4711;
    EXPECT_EQ(IcmExtLogonGetInfoForPartner(a.wp, a.partner, &copy), ICM_EINVAL)
        << a.wp << "/" << int{a.partner};
    EXPECT_EQ(copy.wp_no, 4711) << a.wp << "/" << int{a.partner};
  }
  ASSERT_EQ(Ask("send login 2 0 - 0").substr(0, 4), "sent");
  ASSERT_EQ(Step(), ICM_OK);
  const int wp = slot_->wp_no;
  const Who after[] = {{wp, ICM_PARTNER_NONE},
                       {0, ICM_PARTNER_NONE},
                       {wp, ICM_PARTNER_DISP},
                       {wp + 1, ICM_PARTNER_WP},
                       {-1, ICM_PARTNER_WP}};
  for (const Who &a : after) {
    ICM_EXT_LOGON_SLOT copy{};
    EXPECT_EQ(IcmExtLogonGetInfoForPartner(a.wp, a.partner, &copy), ICM_EINVAL)
        << a.wp << "/" << int{a.partner};
  }
  ICM_EXT_LOGON_SLOT copy{};
  EXPECT_EQ(IcmExtLogonGetInfoForPartner(wp, ICM_PARTNER_WP, &copy), ICM_OK);
  EXPECT_EQ(copy.partner, ICM_PARTNER_WP);
  IcmExtLogonFreeInfo(&copy);
}

// ------------------------------------------------ an acknowledge of another

std::vector<uint32_t> g_sent;      // message numbers sent
std::vector<std::string> g_queue;  // what the line holds, in order; "" = time-out
int QueueRecv(NI_HDL, NIBUFFER **buf, int) {
  if (g_queue.empty() || g_queue.front().empty()) {
    if (!g_queue.empty()) g_queue.erase(g_queue.begin());
    return NIETIMEOUT;
  }
  const std::string m = g_queue.front();
  g_queue.erase(g_queue.begin());
  if (NiBufAlloc(buf, static_cast<int>(m.size()), W("t")) != 0) return NIEINTERN;
  std::memcpy((*buf)->mpData, m.data(), m.size());
  (*buf)->mDataLen = static_cast<uint32_t>(m.size());
  return 0;
}
int RecordSend(NI_HDL, NIBUFFER **buf, int) {
  const ZOR_RAW *p = (*buf)->mpData;
  g_sent.push_back(static_cast<uint32_t>(p[14]) << 24 | static_cast<uint32_t>(p[15]) << 16 |
                   static_cast<uint32_t>(p[16]) << 8 | p[17]);
  NiBufFree(buf);
  return 0;
}
std::string Ack(uint32_t acked, int32_t rc) {
  std::string m(80, '\0');
  auto be = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  be(0, 7210);
  m[4] = 3;
  m[5] = 1;
  be(6, 64);
  be(10, 80);
  be(64, acked);
  be(68, static_cast<uint32_t>(rc));
  return m;
}

// A request whose acknowledge came too late leaves it on the line: the
// next request's wait must not take it as its own answer.
TEST(IcmExtAck, LateAcknowledgeIsNotTheNextRequestsAnswer) {
  IcmISetNiFuncs(QueueRecv, RecordSend);
  ASSERT_EQ(IcmExecuteOp(0, 130, 0, 0, 0, 0), ICM_OK);  // refused by the ICM (-33) ...
  NIBUFFER *b = nullptr;
  int code = 0, niRc = 0;
  g_queue = {""};  // ... but only after the caller stopped waiting
  EXPECT_EQ(IcmReadAck(0, &b, 100, &code, &niRc), ICM_ENI);
  ASSERT_EQ(IcmExecuteOp(0, 131, 0, 0, 0, 0), ICM_OK);  // accepted (0)
  ASSERT_EQ(g_sent.size(), 2u);
  g_queue = {Ack(g_sent[0], -33), Ack(g_sent[1], 0)};
  code = 7;
  const int rc = IcmReadAck(0, &b, 100, &code, &niRc);
  EXPECT_EQ(rc, ICM_OK);
  EXPECT_EQ(code, 0) << "the second request got the first one's answer";
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mpData[67], static_cast<ZOR_RAW>(g_sent[1]));  // its own acknowledge
  NiBufFree(&b);
  EXPECT_TRUE(g_queue.empty());
  // A late acknowledge alone is no answer: the wait ends with its time-out.
  ASSERT_EQ(IcmExecuteOp(0, 132, 0, 0, 0, 0), ICM_OK);
  g_queue = {Ack(g_sent[1], 0), ""};
  EXPECT_EQ(IcmReadAck(0, &b, 100, &code, &niRc), ICM_ENI);
  EXPECT_EQ(niRc, NIETIMEOUT);
  EXPECT_EQ(b, nullptr);
  IcmISetNiFuncs(nullptr, nullptr);
  g_sent.clear();
}

// Two requests await their acknowledges: each read takes its own request's,
// by number, in the order the requests were sent, whatever the order the
// ICM answers in; a refusal is never answered 0.
TEST(IcmExtAck, EachReadTakesItsOwnRequestsAcknowledge) {
  IcmISetNiFuncs(QueueRecv, RecordSend);
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "answered last first" : "answered in order");
    g_sent.clear();
    ASSERT_EQ(IcmExecuteOp(0, 130, 0, 0, 0, 0), ICM_OK);  // refused by the ICM (-33)
    ASSERT_EQ(IcmExecuteOp(0, 131, 0, 0, 0, 0), ICM_OK);  // accepted (0)
    ASSERT_EQ(g_sent.size(), 2u);
    g_queue = {Ack(g_sent[0], -33), Ack(g_sent[1], 0)};
    if (reversed) std::swap(g_queue[0], g_queue[1]);
    g_queue.push_back("");  // nothing more comes
    for (size_t i = 0; i < 2; ++i) {
      NIBUFFER *b = nullptr;
      int code = 7, niRc = 7;
      ASSERT_EQ(IcmReadAck(0, &b, 100, &code, &niRc), ICM_OK) << "read " << i;
      EXPECT_EQ(code, i == 0 ? -33 : 0) << "read " << i;
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->mpData[67], static_cast<ZOR_RAW>(g_sent[i])) << "read " << i;
      NiBufFree(&b);
    }
    ASSERT_EQ(g_queue.size(), 1u) << "a read took more than its acknowledge";
    g_queue.clear();
  }
  IcmISetNiFuncs(nullptr, nullptr);
  g_sent.clear();
}

// A bind program that prints its banner and does not end (or leaves a
// child holding its output) must not hold
// the version check, and every later check, for longer than the close's own
// bound of 5 s; what it printed within that time still decides.
TEST(IcmBindHostile, ProgramThatDoesNotEndIsBounded) {
  struct Row {
    const char *what, *script;
    int rc;
    const char *found;
  } rows[] = {
      {"banner, then waits", "echo 'ZOR External Bind 7.21.1, x'\nsleep 20\n", ICM_OK,
       "ZOR External Bind 7.21.1"},
      {"a child keeps the output", "echo 'ZOR External Bind 7.21.0, x'\nsleep 20 &\nexit 0\n",
       ICM_EVERSION, "ZOR External Bind 7.21.0"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    icmtest::TempDir dir;
    const std::string prog = dir / "bind";
    icmtest::WriteFile(prog, std::string("#!/bin/sh\n") + r.script);
    chmod(prog.c_str(), 0755);
    IcmIResetBindCheck();
    ZOR_UC expected[64], found[64];
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = SkarvelVersionCheck(W(prog.c_str()), expected, 64, found, 64);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 9000) << "the check waited for the program's end";
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(UcString(found), UcString(W(r.found)));
  }
  IcmIResetBindCheck();
}

}  // namespace
