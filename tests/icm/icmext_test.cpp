// The external link on loopback against the Python peer written from the
// byte layout: every message both ways, the receive checks, the manager's
// log-on table and receive step, a passed listen socket, and the bind
// program played by scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_testutil.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

// The listener's port number names the local stream socket, so the peer can only be started once
// port_ is filled.
std::string PeerAddr(uint16_t port) { return "uds:/tmp/.zorstream" + std::to_string(port); }

// A manager's admin listener and a peer connected to it, accepted into a slot.
class IcmExt : public ::testing::Test {
 protected:
  // NiExit frees the tags of NI's locks only once the thread library is up:
  // without it every test's NI start-up after the first would leak them.
  static void SetUpTestSuite() { ThrProcInit(); }
  // The listener is opened with port_ still 0; the call writes back the port it got, from which
  // Connect builds the peer's address.
  void SetUp() override {
    ASSERT_EQ(NiInit(), 0);
    ASSERT_EQ(IcmExtLogonInit(), ICM_OK);
    ASSERT_EQ(NiBufServerHandleForPort(&port_, &lis_), 0);
  }
  // The order matters: the peer goes first, then the slot, then the handles, and NiExit comes last
  // because closing a handle still needs NI. A test that releases its slot or closes its handle
  // itself must reset slot_ or hdl_, or they would be given back twice here.
  void TearDown() override {
    peer_.reset();
    // Releasing the slot does not close its connection, so hdl_ is closed separately below.
    if (slot_ != nullptr) IcmExtLogonRelease(slot_);
    if (hdl_ >= 0) {
      EXPECT_EQ(NiCloseHandle(hdl_), 0);
    }
    EXPECT_EQ(NiCloseHandle(lis_), 0);
    NiExit();
  }
  // A peer on the local stream socket, accepted.
  void Connect() {
    peer_ = std::make_unique<nitest::Peer>(std::vector<std::string>{PeerAddr(port_)},
                                           nitest::PeerScript("icm_ext_peer.py"));
    ASSERT_EQ(peer_->Line(), "connected");
    // The accept does not wait: with nothing pending it gives ICM_ENI. The peek therefore waits
    // until the peer's connection has arrived.
    ASSERT_EQ(NiPeek(lis_, 20000), 0);
    ASSERT_EQ(IcmExtLogonAccept(lis_, &hdl_, &slot_), ICM_OK);
    EXPECT_EQ(slot_->state, ICM_EXT_STATE_ACCEPTED);
  }
  // One command, one reply line. A command whose reply comes only after this side has acted must
  // use Send and Line apart, as "pass" does below.
  std::string Ask(const std::string &cmd) {
    peer_->Send(cmd);
    return peer_->Line();
  }
  // Handles a single message, so a test calls it once for each message the peer sent.
  int Step(ICM_EXT_CALLBACK cb = nullptr) { return IcmMsgProcess(hdl_, 20000, slot_, cb); }
  // The arguments of "send login" are the partner, the flags, the key in hex or "-" for none, and
  // 1 to make the message's second copy of its number differ. The acknowledge is read here, so
  // that a test's next "read" gets the answer to its own message.
  void LogOn() {
    ASSERT_EQ(Ask("send login 2 0 - 0").substr(0, 4), "sent");
    ASSERT_EQ(Step(), ICM_OK);
    ASSERT_EQ(Ask("read").substr(0, 10), "msg op=3 l");
  }

  uint16_t port_ = 0;
  NI_HDL lis_ = NI_INVALID_HDL;
  NI_HDL hdl_ = NI_INVALID_HDL;
  ICM_EXT_LOGON_SLOT *slot_ = nullptr;
  std::unique_ptr<nitest::Peer> peer_;
};

// A header of the layout in hex: opcode, flags, total length, number 0.
std::string HdrHex(int op, int flags, int len) {
  char h[64];
  // The format yields 36 digits, or 18 bytes: version 7210 (1c2a), opcode, flags, a zero payload
  // offset, the length and number 0. The zeros after it fill the header to 64 bytes, or 128
  // digits. HdrHex(20, 0, 72) starts 00001c2a 14 00 00000000 00000048.
  snprintf(h, sizeof h, "00001c2a%02x%02x00000000%08x00000000", op, flags, len);
  return std::string(h) + std::string(2 * 64 - 36, '0');
}

// Field "key=" of a peer line.
std::string Field(const std::string &line, const std::string &key) {
  // A missing key gives "?", which no expected value equals. For the last field of a line the
  // search for a blank finds none, and the huge count that results makes substr run to the end of
  // the line.
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return "?";
  at += key.size() + 1;
  return line.substr(at, line.find(' ', at) - at);
}

// Every sender as the peer reads it: opcode, length, flags, payload offset,
// version bytes and numbers that count up by one.
TEST_F(IcmExt, EverySenderAsThePeerReadsIt) {
  Connect();
  const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only the first byte is set; the rest are zero, hence the expected "ab00".
  const unsigned char record[ICM_PROXY_RECORD_LEN] = {0xAB};
  struct Row {
    const char *what;
    std::function<int()> send;
    int op, len, flags, off;
    std::string body;  // hex prefix of bytes 64.. ("" unchecked)
  } rows[] = {
      {"LOGIN", [&] { return IcmLoginSec(hdl_, 2, key, 7, 1); }, 1, 113, 1, 64,
       "49434d4c4745594502000000070102030405060708"
       "00000001"
       "49434d31"},
      {"LOGIN without key", [&] { return IcmLogin(hdl_, 8, 3); }, 1, 113, 1, 64,
       "49434d4c474559450800000003"
       "0000000000000000"
       "00000000"},
      {"ACK",
       [&] {
         // The acknowledge takes the number of the message it answers from bytes 14 to 17, here
         // 0x00000102, and puts the return code behind it: -25 is ffffffe7.
         unsigned char m[18] = {};
         m[14] = 0;
         m[15] = 0;
         m[16] = 1;
         m[17] = 2;
         return IcmSendAck(hdl_, m, -25);
       },
       3, 80, 1, 64, "00000102ffffffe70000000000000000"},
      {"RECV_HDL",
       [&] {
         // The two bytes of the host's non-ASCII letter reach the peer as two '#' (23), so the
         // body starts 68 23 23 and zeros follow.
         return IcmExecuteRecvHandle(hdl_, W("h\xC3\xA9"), W("HTTP"), W("8080"), 1, 2, 3, 4, 1);
       },
       16, 473, 1, 0, "6823230000"},
      {"SEND_ERR", [&] { return IcmSendErrInfo(hdl_, -7, W(std::string(200, 'e').c_str())); }, 20,
       204, 0, 0, "fffffff9" + std::string(254, 'x')},
      {"INVAL_CACHE", [&] { return IcmExecuteCacheInval(hdl_, 5, W("abc")); }, 17, 78, 1, 0,
       "0561626300000000"},
      {"SET_PARAM", [&] { return IcmExecuteSetParam(hdl_, W("a/b"), W("value")); }, 11, 207, 1, 0,
       "612f6200"},
      {"PROC_DIED", [&] { return IcmSendJProcDied(hdl_, 0x01020304); }, 25, 80, 1, 0,
       "0403020100000000"},
      {"PSTATECHNG", [&] { return IcmSendJProcStateChanged(hdl_, 1, 2); }, 19, 80, 1, 0,
       "0100000002000000"},
      {"OP", [&] { return IcmExecuteOp(hdl_, 122, 1, 2, 3, 4); }, 122, 72, 1, 0, ""},
      {"LOGOUT", [&] { return IcmLogout(hdl_); }, 2, 72, 1, 0, ""},
      {"CONNECT",
       [&] {
         return IcmSendConnect(hdl_, W("target"), W("443"), W("proxy"), W("8080"), W("user"),
                               W("secret"), 1, "CERT", 4, 11, 22, 33, 44, 55, 1, 2, 3, 4);
       },
       4, 1116, 1, 64, "746172676574"},
      {"ICM_PROXY", [&] { return IcmProxyMsg(hdl_, record); }, 67, 180, 0, 0, "ab00"},
  };
  // The number of the first message depends on what the process sent before, so it is taken from
  // the first row and the later rows count from it.
  int first = -1;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Started before the send, so that the CONNECT row can search what the sender traced.
    icmtest::TraceCapture trace(3);
    ASSERT_EQ(r.send(), ICM_OK);
    std::string line = Ask("read");
    EXPECT_EQ(Field(line, "op"), std::to_string(r.op)) << line;
    EXPECT_EQ(Field(line, "len"), std::to_string(r.len));
    EXPECT_EQ(Field(line, "flags"), std::to_string(r.flags));
    EXPECT_EQ(Field(line, "off"), std::to_string(r.off));
    EXPECT_EQ(Field(line, "ver"), "00001c2a");
    const int no = std::stoi(Field(line, "no"));
    if (first < 0) first = no;
    // The row's index is the expected distance from the first number. This holds only while every
    // row sends exactly one message.
    EXPECT_EQ(no, first + static_cast<int>(&r - rows));
    std::string body = Field(line, "body");
    // The 200 characters sent are cut to 127 and a NUL, which is 254 + 2 hex digits after the 8 of
    // the code. The row's own body text holds filler that can never match and is not compared.
    if (std::string(r.what) == "SEND_ERR") {
      EXPECT_EQ(body.substr(0, 8), "fffffff9");
      std::string text;
      for (int i = 0; i < 127; ++i) text += "65";
      EXPECT_EQ(body.substr(8, 256), text + "00");
    } else if (!r.body.empty()) {
      EXPECT_EQ(body.substr(0, r.body.size()), r.body);
    }
    if (r.op == 1) {  // bytes 93 to 96 repeat the number
      char hex[9];
      snprintf(hex, sizeof hex, "%08x", no);
      // The body starts at byte 64, so byte 93 is 29 bytes or 58 digits into it. The eight bytes
      // that follow at 97 are the same that open the body.
      EXPECT_EQ(body.substr(58, 8), hex);
      EXPECT_EQ(body.substr(66, 16), "49434d4c47455945");
    }
    if (std::string(r.what) == "CONNECT") {
      // Offsets in the message become digits by subtracting the 64 header bytes and doubling: byte
      // 512 is digit 896 of the body.
      EXPECT_EQ(body.substr(2 * (512 - 64), 12), "736563726574");  // the password on the wire
      // The password has to travel in the message but must not be written to the trace.
      EXPECT_EQ(trace.Text().find("secret"), std::string::npos);
      EXPECT_EQ(body.substr(2 * (576 - 64), 8), "00000001");
      EXPECT_EQ(body.substr(2 * (580 - 64), 8), "43455254");
    }
  }
}

// The receive step on the manager's side: the LOGIN table.
TEST_F(IcmExt, LoginTable) {
  // The same bytes as the hex key 0909090901020304 in the rows; the wrong key differs in its last
  // byte only.
  const unsigned char key[8] = {9, 9, 9, 9, 1, 2, 3, 4};
  struct Row {
    const char *what;
    bool keySet;
    std::string msg;
    int rc;
    int state;
    int auth;  // -1 non-zero
  } rows[] = {
      {"flags 0", false, "login 2 0 - 0", ICM_OK, 3, 1},
      {"flags 1, no expected key: fails closed", false, "login 2 1 0909090901020304 0", ICM_OK, 3,
       -1},
      {"flags 0 with a key", true, "login 2 0 0909090901020304 0", ICM_OK, 3, 1},
      {"flags 1, right key", true, "login 2 1 0909090901020304 0", ICM_OK, 3, 0},
      {"flags 1, wrong key", true, "login 2 1 0909090901020305 0", ICM_OK, 3, -1},
      {"number copy differs", true, "login 2 1 0909090901020304 1", ICM_EINTERN, 1, 0},
      {"partner 0", true, "login 0 0 - 0", ICM_EINTERN, 1, 0},
      {"partner 10", true, "login 10 0 - 0", ICM_EINTERN, 1, 0},
      {"not a LOGIN", true, "op 122", ICM_EINTERN, 1, 0},
      {"short LOGIN", true, "raw", ICM_EINTERN, 1, 0},
  };
  IcmIForgetExpectedSec();  // the rows without a key come first, as in a fresh process
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Nothing takes the expected key back between rows, so once set it stays in force for all that
    // follow.
    if (r.keySet) IcmExtLogonSetExpectedSec(key);
    Connect();
    std::string msg = r.msg;
    // The short LOGIN is 64 header bytes and 8 more, and its length field says 72. The length is
    // thus honest, and the refusal is for being shorter than a LOGIN's 113 bytes.
    msg = msg == "raw" ? "raw " + HdrHex(1, 1, 72) + "49434d4c47455945" : "send " + msg;
    icmtest::TraceCapture trace(3);
    EXPECT_EQ(Ask(msg).substr(0, 4), "sent");
    EXPECT_EQ(Step(), r.rc);
    EXPECT_EQ(slot_->state, r.state);
    if (r.rc == ICM_OK) {
      // auth is 0 only when a key was presented with flag 1 and matched. A LOGIN without the flag
      // still logs on but gets 1, even if it carries the right key, and a failed check leaves some
      // other value than 0.
      if (r.auth < 0)
        EXPECT_NE(slot_->auth, 0);
      else
        EXPECT_EQ(slot_->auth, r.auth);
      EXPECT_EQ(slot_->partner, 2);
      // The number is the peer script's own; the command does not carry it.
      EXPECT_EQ(slot_->wp_no, 7);
      EXPECT_EQ(Field(Ask("read"), "op"), "3");  // acknowledged
    }
    // The keys in the rows start with 0909 in hex. Neither an accepted nor a refused LOGIN may
    // leave them in the trace.
    EXPECT_EQ(trace.Text().find("0909"), std::string::npos);
    peer_.reset();
    IcmExtLogonRelease(slot_);
    // Cleared along with hdl_ below, so that the next row's Connect starts afresh and TearDown
    // does not release the last row's slot again.
    slot_ = nullptr;
    EXPECT_EQ(NiCloseHandle(hdl_), 0);
    hdl_ = NI_INVALID_HDL;
  }
}

// A message of the raw "short LOGIN" above must be well-formed but short:
// the peer frames it; here LOGOUT, SEND_ERR, a request and a passed socket.
TEST_F(IcmExt, LoggedOnRequests) {
  Connect();
  LogOn();
  ICM_EXT_LOGON_SLOT copy{};
  EXPECT_EQ(IcmExtLogonGetInfoForPartner(7, 2, &copy), ICM_OK);
  EXPECT_EQ(copy.hdl, hdl_);
  // The look-up needs both the number and the kind to match; 8 is nobody's number here.
  EXPECT_EQ(IcmExtLogonGetInfoForPartner(8, 2, &copy), ICM_EINVAL);

  // A request goes to the callback, whose result the acknowledge carries.
  static int seen = -1;
  // seen is static so that the lambda can write it without a capture; only a lambda that captures
  // nothing converts to a plain function pointer.
  auto cb = [](NI_HDL, ICM_EXT_LOGON_SLOT *, intptr_t v) {
    // The third argument is the address of the received buffer passed as an integer; byte 4 of the
    // message is its opcode.
    seen = reinterpret_cast<NIBUFFER *>(v)->mpData[4];
    return -33;
  };
  ASSERT_EQ(Ask("send op 130").substr(0, 4), "sent");
  // The callback's -33 does not become the step's result: the step is ICM_OK, and the refusal goes
  // to the peer in the acknowledge.
  EXPECT_EQ(Step(cb), ICM_OK);
  EXPECT_EQ(seen, 130);
  std::string ack = Ask("read");
  EXPECT_EQ(Field(ack, "op"), "3");
  // The first 8 digits are the number acknowledged, the next 8 the result: -33 is ffffffdf.
  EXPECT_EQ(Field(ack, "body").substr(8, 8), "ffffffdf");

  // SEND_ERR stores code and text; one without a NUL ends at the message.
  ASSERT_EQ(Ask("send senderr -42 broken pipe").substr(0, 4), "sent");
  // ICM_EPARTNER is the normal result for an error report that was received and stored.
  EXPECT_EQ(Step(), ICM_EPARTNER);
  int code = 0;
  ZOR_UC *text = nullptr;
  EXPECT_EQ(IcmExtLogonGetErrInfo(slot_, &code, &text), ICM_OK);
  EXPECT_EQ(code, -42);
  EXPECT_EQ(Narrow(text), "broken pipe");
  // 64 header bytes, 4 of code and 136 letters make exactly 204, so no byte is left for a NUL and
  // the reader must stop at the message's end.
  std::string noNul = HdrHex(20, 0, 204) + "00000001";
  for (int i = 0; i < 136; ++i) noNul += "41";
  ASSERT_EQ(Ask("raw " + noNul), "sent");
  EXPECT_EQ(Step(), ICM_EPARTNER);
  // The text is fetched again because the second report replaced the string that the first pointer
  // referred to.
  IcmExtLogonGetErrInfo(slot_, &code, &text);
  EXPECT_EQ(Narrow(text), std::string(136, 'A'));

  // A short SEND_ERR is refused.
  ASSERT_EQ(Ask("raw " + HdrHex(20, 0, 72) + std::string(16, '0')), "sent");
  EXPECT_EQ(Step(), ICM_EINTERN);

  // RECV_HDL, then the listen socket the peer passes.
  ASSERT_EQ(Ask("send recvhdl myhost HTTP 8080 1").substr(0, 4), "sent");
  EXPECT_EQ(Step(), ICM_OK);
  EXPECT_EQ(slot_->state, ICM_EXT_STATE_ACCEPTING);
  // This acknowledge is taken off the line before the socket is passed, so that the "text" command
  // below reads the confirmation and not this.
  EXPECT_EQ(Field(Ask("read"), "op"), "3");
  // Sent without waiting for the reply, which is read only after IcmRecvListenHdl has taken the
  // handle.
  peer_->Send("pass");
  NI_HDL listen = NI_INVALID_HDL;
  ICM_SERVICE_DEF def{};
  // The socket itself carries no service data: host, port and the options come from the RECV_HDL
  // that the slot kept. Taking the handle brings the slot back to the logged-on state.
  EXPECT_EQ(IcmRecvListenHdl(hdl_, slot_, &listen, &def), ICM_OK);
  std::string passed = peer_->Line();
  EXPECT_EQ(passed.substr(0, 7), "passed ");
  EXPECT_EQ(Ask("text"), "text ICM: handle successfully received");
  EXPECT_EQ(slot_->state, ICM_EXT_STATE_LOGGED_ON);
  EXPECT_EQ(Narrow(def.host), "myhost");
  EXPECT_EQ(Narrow(def.port), "8080");
  EXPECT_EQ(def.protocol, ICM_PROT_HTTP);
  EXPECT_EQ(def.timeout, 30);
  EXPECT_EQ(def.proc_timeout, 60);
  EXPECT_EQ(def.verify_client, 1);
  EXPECT_EQ(def.vhost_idx, 2);
  EXPECT_EQ(def.ext_bind, 1);
  EXPECT_EQ(def.host_given, 1);
  EXPECT_NE(def.host, slot_->host);  // copies: both releases free their own
  EXPECT_GE(listen, 0);
  // The handle is the peer's listen socket: a connection to its port lands on it.
  NI_HDL c = NI_INVALID_HDL, a = NI_INVALID_HDL;
  // The system completes the connection from the listen queue, so a single thread can connect
  // first and accept afterwards.
  ASSERT_EQ(NiHandle(W("127.0.0.1"), W(passed.substr(7).c_str()), 10000, &c), 0);
  EXPECT_EQ(NiAcceptEx(listen, 10000, &a, nullptr, nullptr), 0);
  EXPECT_EQ(NiCloseHandle(a), 0);
  EXPECT_EQ(NiCloseHandle(c), 0);
  EXPECT_EQ(NiCloseHandle(listen), 0);
  IcmFreeServiceDef(&def);

  // LOGOUT ends the step with -9 and no acknowledge.
  ASSERT_EQ(Ask("send logout").substr(0, 4), "sent");
  EXPECT_EQ(Step(), ICM_ECLOSED);
  // The connection is still open after the LOGOUT. A further request is sent to show that nothing
  // was answered in between: had the LOGOUT been acknowledged, the read below would find its
  // number instead of this one's.
  const std::string sent = Ask("send op 5");
  ASSERT_EQ(sent.substr(0, 5), "sent ");
  EXPECT_EQ(Step(), ICM_OK);
  char hex[9];
  // The peer reports the number in decimal after "sent ", while the acknowledge shows it as 8 hex
  // digits.
  snprintf(hex, sizeof hex, "%08x", std::stoi(sent.substr(5)));
  EXPECT_EQ(Field(Ask("read"), "body").substr(0, 8), hex);  // the first acknowledge is op 5's
}

// A peer that closes gives -8 (a work process's warning), a silent one -5.
TEST_F(IcmExt, ReceiveFailures) {
  Connect();
  LogOn();
  // With a wait of 0 and an empty line the step returns at once, and the slot stays usable.
  EXPECT_EQ(IcmMsgProcess(hdl_, 0, slot_, nullptr), ICM_ETIMEOUT);
  peer_.reset();
  {
    icmtest::TraceCapture trace(1);
    EXPECT_EQ(Step(), ICM_ENI);
    // The broken work process is one plain line with its own warning mark.
    const std::string text = trace.Text();
    // The name and number of the NI error are left open, since a closed peer may show as more than
    // one of them.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"((^|\] )\*\*\* WARNING => IcmMsgProcess: connection to WP 7 broken )"
                         R"(\(rc=-8,nirc=NIE\w+\(-\d+\)\)\n)")))
        << text;
    EXPECT_EQ(text.find("ERROR => *** WARNING"), std::string::npos) << text;
  }
  // The missing slot decides the result, although the connection is broken too.
  EXPECT_EQ(IcmMsgProcess(hdl_, 0, nullptr, nullptr), ICM_EINTERN);
}

// 512 peers take every slot; the 513th is refused with -3 and closed.
TEST_F(IcmExt, FiveHundredThirteenthRefused) {
  Connect();
  std::vector<std::pair<NI_HDL, ICM_EXT_LOGON_SLOT *>> taken;
  // Connect already took one slot, so 511 more fill the table.
  for (int i = 0; i < 511; ++i) {  // one at a time: the listen queue is short
    NI_HDL h;
    ICM_EXT_LOGON_SLOT *s;
    ASSERT_EQ(Ask("many 1"), "opened 1");
    ASSERT_EQ(NiPeek(lis_, 20000), 0);
    ASSERT_EQ(IcmExtLogonAccept(lis_, &h, &s), ICM_OK) << i;
    taken.push_back({h, s});
  }
  EXPECT_EQ(IcmExtLogonCount(), 512);
  ASSERT_EQ(Ask("many 1"), "opened 1");
  ASSERT_EQ(NiPeek(lis_, 20000), 0);
  NI_HDL h = NI_INVALID_HDL;
  ICM_EXT_LOGON_SLOT *s = nullptr;
  // Counted before the accept: an equal count afterwards shows that the refused connection's
  // handle was closed, as the caller gets none to close.
  const int handles = nitest::HandleCount();
  EXPECT_EQ(IcmExtLogonAccept(lis_, &h, &s), ICM_ENOMEM);
  EXPECT_EQ(h, NI_INVALID_HDL);
  EXPECT_EQ(nitest::HandleCount(), handles);
  EXPECT_EQ(IcmExtLogonCount(), 512);
  for (auto &t : taken) {
    IcmExtLogonRelease(t.second);
    EXPECT_EQ(NiCloseHandle(t.first), 0);
  }
  // The slot left is the one from Connect, which TearDown releases.
  EXPECT_EQ(IcmExtLogonCount(), 1);
  // The refused connection was taken off the listen queue, so this accept finds nothing.
  EXPECT_EQ(IcmExtLogonAccept(lis_, &h, &s), ICM_ENI);  // nothing pending
}

// A peer from an address that is not this machine's is refused with -2.
TEST(IcmExtRemote, NonLocalPeerRefused) {
  NEED_NAMESPACE();
  // The process number keeps test runs at the same time from using the same namespace name.
  const std::string ns = "zoricm" + std::to_string(getpid());
  const std::string setup =
      "ip link set lo up && ip netns add " + ns +
      " && ip link add v0 type veth peer name v1 netns " + ns +
      " && ip addr add 192.0.2.10/24 dev v0 && ip link set v0 up && ip netns exec " + ns +
      " ip addr add 192.0.2.20/24 dev v1 && ip netns exec " + ns + " ip link set v1 up";
  // A veth pair joins the test's namespace to a second one, so the client there connects from an
  // address that this side does not own. The function returns its findings as text; an empty
  // string means that all was as expected.
  nitest::NsResult r = nitest::InNamespace(setup, [&] {
    std::string out;
    if (NiInit() != 0 || IcmExtLogonInit() != ICM_OK) return std::string("init");
    NI_HDL lis;
    uint16_t port = 0;
    if (NiBufServerHandleForPort(&port, &lis) != 0) return std::string("listen");
    const std::string client =
        "ip netns exec " + ns +
        " python3 -c \"import socket\ns = socket.create_connection(('192.0.2.10', " +
        std::to_string(port) +
        "), timeout=30)\nprint('closed' if s.recv(1) == b'' else 'open', flush=True)\"";
    // popen returns while the client is still starting, so this process can go on to wait for it.
    // The client's connect succeeds even when the ICM refuses it; it learns of the refusal by
    // reading an end of file and prints "closed".
    FILE *peer = popen(client.c_str(), "r");
    NI_HDL h = NI_INVALID_HDL;
    ICM_EXT_LOGON_SLOT *s = nullptr;
    if (NiPeek(lis, 20000) != 0) out += "no connection\n";
    const int rc = IcmExtLogonAccept(lis, &h, &s);
    if (rc != ICM_EINVAL) out += "accept gave " + std::to_string(rc) + "\n";
    // The refusal has to come before a slot is taken.
    if (IcmExtLogonCount() != 0) out += "slot taken\n";
    char line[64] = "";
    if (peer == nullptr || fgets(line, sizeof line, peer) == nullptr ||
        std::string(line) != "closed\n")
      out += std::string("peer said ") + line;
    if (peer != nullptr) pclose(peer);
    EXPECT_EQ(NiCloseHandle(lis), 0);
    NiExit();
    system(("ip netns del " + ns).c_str());
    return out;
  });
  // If the function did not run and reported nothing, its own clean-up was not reached. The error
  // output is dropped because the namespace may not exist.
  if (!r.ran && r.report.empty()) system(("ip netns del " + ns + " 2>/dev/null").c_str());
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

// ------------------------------------------ receive checks through the seam

std::string g_next;  // the message the fake receive hands out
// What FakeSend returns; TearDown sets it back to 0.
int g_sendRc = 0;
// Hands out a new buffer with the same message on every call; the buffer then belongs to the
// caller. An empty g_next gives a buffer of data length 0, not a time-out.
int FakeRecv(NI_HDL, NIBUFFER **buf, int) {
  if (NiBufAlloc(buf, static_cast<int>(g_next.size()), W("t")) != 0) return NIEINTERN;
  std::memcpy((*buf)->mpData, g_next.data(), g_next.size());
  (*buf)->mDataLen = static_cast<uint32_t>(g_next.size());
  return 0;
}
int FakeSend(NI_HDL, NIBUFFER **buf, int) {
  // On success or a full queue the buffer is taken over and freed, on any other code it stays with
  // the sender, which has to free it.
  if (g_sendRc == NIEQUE_FULL || g_sendRc == 0) NiBufFree(buf);
  return g_sendRc;
}

// len is what the length field claims and realLen what is really there, so a row can make them
// disagree. realLen must be at least 14, as the length field ends at byte 13. Numbers are
// big-endian: 7210 becomes 00 00 1c 2a.
std::string Msg(unsigned version, unsigned char op, uint32_t len, uint32_t realLen) {
  std::string m(realLen, '\0');
  auto be = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  be(0, version);
  m[4] = static_cast<char>(op);
  be(10, len);
  return m;
}

// Replaces the receive and send functions below the link's calls with the two fakes. No peer is
// needed, and the handle 0 that the tests pass is ignored by them.
class IcmExtSeam : public ::testing::Test {
 protected:
  void SetUp() override { IcmISetNiFuncs(FakeRecv, FakeSend); }
  void TearDown() override {
    // The replacement is global to the process; without this the tests that run later would still
    // talk to the fakes.
    IcmISetNiFuncs(nullptr, nullptr);
    g_sendRc = 0;
  }
};

// The rows with 81 true bytes and with a claimed 90 fail at different points. The first passes the
// general length check and is then refused as no acknowledge; the second fails that check inside
// IcmReadAck, which reports it as ICM_ENI. The wake-up strings are given with their length because
// they contain NULs.
TEST_F(IcmExtSeam, ReceiveChecks) {
  struct Row {
    const char *what;
    std::string msg;
    int which;  // 0 IcmRecMsg, 1 IcmReadAck, 2 wake-up, 3 proxy
    int rc;
  } rows[] = {
      {"whole", Msg(7210, 3, 80, 80), 0, ICM_OK},
      {"length field one more", Msg(7210, 3, 81, 80), 0, ICM_EWRONGLEN},
      {"version 7211", Msg(7211, 3, 80, 80), 0, ICM_EVERSION},
      {"17 bytes", Msg(7210, 3, 17, 17), 0, ICM_EWRONGLEN},
      {"empty", "", 0, ICM_EWRONGLEN},
      {"ACK", Msg(7210, 3, 80, 80), 1, ICM_OK},
      {"ACK of 81 bytes", Msg(7210, 3, 81, 81), 1, ICM_EWRONGDATA},
      {"ACK with another opcode", Msg(7210, 2, 80, 80), 1, ICM_EWRONGDATA},
      {"ACK too long a length", Msg(7210, 3, 90, 80), 1, ICM_ENI},
      {"wake-up", std::string("\1\0\0\0\1\0\0\0", 8), 2, ICM_OK},
      {"wake-up version 2", std::string("\2\0\0\0\1\0\0\0", 8), 2, ICM_EVERSION},
      {"wake-up type 2", std::string("\1\0\0\0\2\0\0\0", 8), 2, ICM_EVERSION},
      {"wake-up of 7 bytes", std::string("\1\0\0\0\1\0\0", 7), 2, ICM_EVERSION},
      {"proxy 32", std::string(32, 'p'), 3, ICM_OK},
      {"proxy 33", std::string(33, 'p'), 3, ICM_EWRONGLEN},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_next = r.msg;
    NIBUFFER *b = nullptr;
    // Both start at values that no row expects, so the checks pass only if the call wrote them.
    int niRc = 1, code = 5;
    int rc = r.which == 0   ? IcmRecMsg(0, &b, 0, &niRc)
             : r.which == 1 ? IcmReadAck(0, &b, 0, &code, &niRc)
             : r.which == 2 ? IcmRecWakeupMsg(0, &b, 0, &niRc)
                            : IcmRecProxyIcmMsg(0, &b, 0, &niRc);
    EXPECT_EQ(rc, r.rc);
    // The receive itself worked in every row, so the NI code is 0 even where the message is
    // refused.
    EXPECT_EQ(niRc, 0);
    EXPECT_NE(b, nullptr);  // the caller's, whatever the checks found
    // A refused acknowledge must not leave the caller's old code standing.
    if (r.which == 1) EXPECT_EQ(code, 0);
    NiBufFree(&b);
  }
}

TEST_F(IcmExtSeam, SendOutcomes) {
  for (int niRc : {0, NIEQUE_FULL, NIECONN_BROKEN, NIETIMEOUT}) {
    SCOPED_TRACE(niRc);
    g_sendRc = niRc;
    // A full queue counts as sent; only the other two codes are failures.
    const int want = niRc == 0 || niRc == NIEQUE_FULL ? ICM_OK : ICM_ENI;
    icmtest::TraceCapture trace(1);
    EXPECT_EQ(IcmLogout(0), want);
    if (want != ICM_OK)
      EXPECT_NE(trace.Text().find(LocatedText(
                    "IcmLogout: ICM_SEND failed (rc=" + std::to_string(niRc) + ")", "icxxext_mt")),
                std::string::npos)
          << trace.Text();
    EXPECT_EQ(IcmExecuteOp(0, 1, 0, 0, 0, 0), want);
  }
}

// A value too long for any buffer fails as an allocation: -3 and the
// allocation line with the length asked for, no refusal of its own.
TEST_F(IcmExtSeam, ValueTooLongForABufferFailsItsAllocation) {
  // The value alone is as long as the largest buffer, so the fixed part added to it always exceeds
  // the limit.
  const std::string big(NIBUF_MAXALLOC, 'v');
  icmtest::TraceCapture trace(1);
  EXPECT_EQ(IcmExecuteCacheInval(0, 1, W(big.c_str())), ICM_ENOMEM);
  EXPECT_EQ(IcmExecuteSetParam(0, W("p"), W(big.c_str())), ICM_ENOMEM);
  const std::string text = trace.Text();
  // The length asked for is 75 bytes and the value: "abc" gave 78 above, and 8388608 characters
  // give 8388683.
  EXPECT_NE(text.find(LocatedText("IcmExecuteCacheInval: NiBufAlloc(8388683) failed (rc=-20)",
                                  "icxxext_mt")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(LocatedText("IcmExecuteSetParam: NiBufAlloc failed (rc=-20)", "icxxext_mt")),
            std::string::npos)
      << text;
}

TEST(IcmExtArgs, Refusals) {
  // Starts as a plausible handle, so the check below shows that a refused call overwrites it.
  NI_HDL h = 5;
  EXPECT_EQ(IcmConnect(&h, W("localhost"), 0, 1000), ICM_EINVAL);
  EXPECT_EQ(h, NI_INVALID_HDL);
  const std::string l128(128, 'h'), l64(64, 's');
  // Each of these three calls has one value that is too long, so each field's own check is
  // exercised.
  EXPECT_EQ(IcmExecuteRecvHandle(0, W(l128.c_str()), W("HTTP"), W("1"), 0, 0, 0, 0, 0), ICM_EINVAL);
  EXPECT_EQ(IcmExecuteRecvHandle(0, W("h"), W(l128.c_str()), W("1"), 0, 0, 0, 0, 0), ICM_EINVAL);
  EXPECT_EQ(IcmExecuteRecvHandle(0, W("h"), W("HTTP"), W(l128.c_str()), 0, 0, 0, 0, 0), ICM_EINVAL);
  auto conn = [](const char *host, const char *serv, const char *ph, const char *ps, const char *pu,
                 const char *pp, int mode, int certLen) {
    // Larger than the 512 bytes that one call claims, so that even a call which wrongly accepted
    // the length would read inside the array.
    static const char cert[600] = {};
    return IcmSendConnect(0, W(host), W(serv), W(ph), W(ps), W(pu), W(pp), mode,
                          certLen ? cert : nullptr, certLen, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  };
  EXPECT_EQ(conn(nullptr, "1", nullptr, nullptr, nullptr, nullptr, 0, 0), ICM_EINVAL);
  EXPECT_EQ(conn("h", "1", nullptr, nullptr, nullptr, nullptr, 0, 512), ICM_EINVAL);
  EXPECT_EQ(conn(l128.c_str(), "1", nullptr, nullptr, nullptr, nullptr, 0, 0), ICM_EINVAL);
  EXPECT_EQ(conn("h", l64.c_str(), nullptr, nullptr, nullptr, nullptr, 0, 0), ICM_EINVAL);
  // A proxy host without its port is refused.
  EXPECT_EQ(conn("h", "1", "p", nullptr, nullptr, nullptr, 1, 0), ICM_EINVAL);
  EXPECT_EQ(conn("h", "1", l128.c_str(), "1", nullptr, nullptr, 0, 0), ICM_EINVAL);
  EXPECT_EQ(conn("h", "1", nullptr, nullptr, l64.c_str(), "p", 0, 0), ICM_EINVAL);
  EXPECT_EQ(Narrow(IcmComOpcodeToString(67)), "ICM_COM_OP_ICM_PROXY");
  EXPECT_EQ(Narrow(IcmComOpcodeToString(24)), "*** Unknown opcode ***");
  EXPECT_EQ(Narrow(IcmExtGetPartnerName(10)), "*** unknown ***");
  EXPECT_EQ(Narrow(IcmExtGetPartnerName(0)), "NONE");
  // A null slot gives 254, which differs from 0, the kind of a slot that has not logged on.
  EXPECT_EQ(IcmExtLogonGetPartner(nullptr), 254);
  EXPECT_EQ(IcmExtLogonRelease(nullptr), ICM_EINVAL);
}

}  // namespace
