// Golden captures of three whole conversations against the fake gateway on
// loopback (tests/peers/fake_gateway.py): a client conversation, a
// registered server accepting one, and a client conversation under SNC in
// the throw-away realm. Every byte that crossed each connection, both ways
// and in order (taken at the peer), and the trace file the library wrote
// are compared with the files in golden/ beside this test. Only what varies
// from run to run is masked: times, process and thread ids, addresses in
// memory, ports, the host's name, and the Kerberos tokens with the lengths
// that follow from them. A restructuring of the gateway header, the
// requests or the I/O must leave all of it as it is.
//
// Each case starts and ends the layers as a process of its own would, so
// the cases run alone or together, in any order and repeated.
// ZOR_GOLDEN_RECORD=1 writes the files anew from the code as it stands
// (review the difference before committing them).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cpic_gwio_testutil.h"
#include "cpic_gwpeer_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpicclnt.h"
#include "krn/cpic/cpicreg.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicside.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwconn.h"
#include "krn/ni/niint.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"

namespace {

using gwtest::Bytes;
using gwtest::Hex;
using gwtest::Unhex;

std::string Err() { return Narrow(UcString(ZOR_CMPERR())); }

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// Replaces every whole-word occurrence of word in text by mask.
std::string MaskWord(const std::string &text, const std::string &word, const std::string &mask) {
  if (word.empty()) return text;
  std::string out;
  size_t from = 0;
  const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool left = at == 0 || !isWord(text[at - 1]);
    const bool right = at + word.size() >= text.size() || !isWord(text[at + word.size()]);
    if (!left || !right) continue;
    out.append(text, from, at - from).append(mask);
    from = at + word.size();
    at = from - 1;
  }
  return out.append(text, from, std::string::npos);
}

// The trace text with what varies masked.
std::string NormaliseTrace(std::string text, const std::string &port) {
  static const std::vector<std::pair<std::regex, std::string>> rules = {
      // dates and times of day
      {std::regex(
           R"(\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) +\d+ \d\d:\d\d:\d\d(\.\d+)? \d{4}\b)"),
       "<date>"},
      {std::regex(R"(\b\d{4}-\d\d-\d\d\b)"), "<day>"},
      {std::regex(R"(\b\d\d:\d\d:\d\d([.,]\d+)?\b)"), "<time>"},
      // thread ids, conversation ids made of the clock, remaining time-outs
      {std::regex(R"(\[Thr \d+\])"), "[Thr <tid>]"},
      {std::regex(R"(\b(root-id|conn-id)=[0-9A-Fa-f]+)"), "$1=<id>"},
      {std::regex(R"((timeout value: |timeout=)\d{4,})"), "$1<ms>"},
      {std::regex(R"((STINiRead\(\d+,[^,]*,\d+,)\d{4,}\))"), "$1<ms>)"},
      // a read's wait gets what is left of its time, a millisecond less
      // when the thread was late to it
      {std::regex(R"((NiIPeek: peek for hdl \d+ timed out \([rw]; )\d+ms\))"), "$1<left>ms)"},
      // local ports and socket numbers
      {std::regex(R"((127\.0\.0\.1|::1|\]):\d+)"), "$1:<port>"},
      {std::regex(R"(\.zorstream\d+)"), ".zorstream<port>"},
      {std::regex(R"(\bsock \d+)"), "sock <n>"},
      {std::regex(R"(attached to \d+->\d+)"), "attached to <port>-><port>"},
      {std::regex(R"(wakeup server \d+)"), "wakeup server <port>"},
      {std::regex(R"(\bcur=\d+)"), "cur=<n>"},  // the process's file limit
      // select sets are named by a count of the process
      {std::regex(R"(\bset[0-9A-F]{1,2}\b)"), "set<n>"},
      // addresses in memory
      {std::regex(R"(\b0x[0-9a-fA-F]{6,}\b)"), "<addr>"},
      {std::regex(R"(\(nil\))"), "<addr>"},
  };
  for (const auto &r : rules) text = std::regex_replace(text, r.first, r.second);
  text = MaskWord(text, std::to_string(getpid()), "<pid>");
  text = MaskWord(text, port, "<port>");
  text = MaskWord(text, HostName(), "<host>");
  // A line of the date alone comes when a second has passed; the look-up
  // of the host's own name and address differs by machine; a walk through
  // the port range meets the ports other processes hold at the time (each
  // such port: the bind's failure, its cause, the walk's step); the byte
  // order is traced once in a process, by whichever case connects first,
  // and the start of a thread's NI data once in a thread, by the first run
  // on it; a read tries its socket before it waits, so whether it meets a reply
  // there or waits for it depends on when the reply arrived.
  static const std::regex arrival(
      R"(\[Thr <tid>\] (NiIRead: hdl \d+ recv would block \(errno=EAGAIN\)|)"
      R"(NiIPeek: peek successful for hdl \d+ \(r\)))");
  static const std::regex walk(
      R"(\[Thr <tid>\] (NiIBindSocket: SiBind failed for hdl \d+/sock <n>|)"
      R"(    \(SI_EPORT_INUSE/\d+; .*\)|NiIBind: port \d+ already used \(errno=\d+\) \.\.\.))");
  std::istringstream in(text);
  std::string kept, line;
  while (std::getline(in, line))
    if (line != "[Thr <tid>] <date>" && line.find("<host>") == std::string::npos &&
        line.find("hostaddr=") == std::string::npos &&
        line.find("NiITraceByteOrder: ") == std::string::npos &&
        line != "[Thr <tid>] NiThrInit enter" && !std::regex_match(line, walk) &&
        !std::regex_match(line, arrival))
      kept += line + "\n";
  return kept;
}

// An SNC conversation's trace: dumps of buffers (tokens and wrapped data,
// their bytes differ on every run) become one line each, the lengths that
// follow from the tokens are shown by name, the ticket's lifetime goes.
std::string NormaliseSncTrace(const std::string &text,
                              const std::vector<std::pair<uint32_t, std::string>> &lengths) {
  static const std::regex dumpLine(R"(^\[Thr <tid>\] +(0x[0-9a-f]{5}|<addr> +\d{6}) .*)");
  static const std::regex lifetime(R"(lifetime \d+h \d+m \d+s)");
  std::istringstream in(text);
  std::string out, line;
  bool inDump = false;
  while (std::getline(in, line)) {
    const bool dump = std::regex_match(line, dumpLine);
    if (dump && inDump) continue;
    inDump = dump;
    if (dump) line = "[Thr <tid>]   <dump>";
    line = std::regex_replace(line, lifetime, "lifetime <t>");
    for (const auto &l : lengths)
      if (l.first >= 100) line = MaskWord(line, std::to_string(l.first), l.second);
    out += line + "\n";
  }
  return out;
}

// One connection's run of bytes in one direction, from the peer's tape.
struct Run {
  int conn;
  char way;  // '>' client to gateway, '<' gateway to client
  Bytes bytes;
};

std::vector<Run> ParseTape(const std::string &line) {
  std::vector<Run> runs;
  std::istringstream in(line);
  std::string word;
  in >> word;  // TAPE
  while (in >> word) {
    const size_t at = word.find_first_of("<>");
    if (at == std::string::npos) continue;
    runs.push_back({std::atoi(word.substr(0, at).c_str()), word[at], Unhex(word.substr(at + 1))});
  }
  return runs;
}

// The lengths that follow from the Kerberos tokens of a run: a context
// token's own length, its SNC frame's and its message's differ from run to
// run (the tickets do), so the text shows them by name.
using Lengths = std::vector<std::pair<uint32_t, std::string>>;

// Message m (behind its 80-byte header) as hex lines of 32 bytes; an SNC
// frame in it shows its Kerberos parts as "<token n>" or "<wrapped n>"
// (their bytes differ on every run), n by name where it varies. Lengths of
// varying parts found are added to *lengths.
std::string MessageText(Bytes m, bool snc, Lengths *lengths) {
  static const std::string magic = "SNCFRAME";
  std::vector<std::string> lines;
  size_t shown = 0;
  const auto hexLines = [&](size_t to) {
    for (size_t i = shown; i < to; i += 32)
      lines.push_back(Hex(Bytes(m.begin() + i, m.begin() + std::min(to, i + 32))));
    shown = to;
  };
  const auto name = [lengths](uint32_t v) {
    for (const auto &l : *lengths)
      if (l.first == v) return l.second;
    return std::to_string(v);
  };
  auto at = snc ? std::search(m.begin(), m.end(), magic.begin(), magic.end()) : m.end();
  if (at != m.end() && static_cast<size_t>(at - m.begin()) + 24 <= m.size()) {
    const size_t f = static_cast<size_t>(at - m.begin());
    const unsigned char type = m[f + 8];
    const unsigned hlen = GwGet16(m.data() + f + 10);
    const uint32_t tlen = GwGet32(m.data() + f + 12), dlen = GwGet32(m.data() + f + 16);
    // Context tokens (FR_INIT, FR_ACCEPT) vary in length: every 4-byte
    // field of the message that holds the token's, the frame's or the
    // message's length is shown by name.
    if ((type == 2 || type == 4) && tlen > 0) {
      const std::string k = std::to_string(lengths->size() / 3 + 1);
      const uint32_t flen = hlen + tlen + dlen;
      lengths->push_back({tlen, "<tlen" + k + ">"});
      lengths->push_back({flen, "<flen" + k + ">"});
      lengths->push_back({static_cast<uint32_t>(m.size()), "<mlen" + k + ">"});
      for (size_t i = 0; i + 4 <= m.size(); ++i) {
        const uint32_t v = GwGet32(m.data() + i);
        if (v == tlen || v == flen || v == m.size()) {
          const std::string n = name(v);
          std::fill(m.begin() + static_cast<long>(i), m.begin() + static_cast<long>(i) + 4, 0xDD);
          // behind the token by its distance from the end
          const std::string where =
              i >= f + hlen + tlen ? "end-" + std::to_string(m.size() - i) : std::to_string(i);
          lines.push_back("(at " + where + ": " + n + ")");
          i += 3;
        }
      }
    }
    const size_t from = std::min(m.size(), f + hlen);
    const size_t n = std::min(m.size() - from, size_t{tlen} + (type == 9 ? dlen : 0));
    hexLines(from);
    lines.push_back(std::string(type == 9 ? "<wrapped " : "<token ") +
                    name(static_cast<uint32_t>(n)) + ">");
    shown = from + n;
  }
  hexLines(m.size());
  std::string out;
  for (const std::string &l : lines) out += "  " + l + "\n";
  return out;
}

// The tape as text: each NI frame on its own, its length and its bytes.
std::string TapeText(const std::vector<Run> &runs, bool snc, Lengths *lengths) {
  std::ostringstream out;
  for (const Run &r : runs) {
    size_t at = 0;
    while (at < r.bytes.size()) {
      if (at + 4 > r.bytes.size()) {
        out << r.conn << r.way << " cut " << Hex(Bytes(r.bytes.begin() + at, r.bytes.end()))
            << "\n";
        break;
      }
      const size_t n = GwGet32(r.bytes.data() + at);
      const size_t end = std::min(r.bytes.size(), at + 4 + n);
      Bytes m(r.bytes.begin() + at + 4, r.bytes.begin() + end);
      // The host's name in a connect buffer and its answer (its length and
      // padding differ by machine).
      if (m.size() == GW_CONN_V2_LEN || m.size() == GW_CONN_V3_LEN)
        std::fill(m.begin() + GW_CONN_HOST, m.begin() + GW_CONN_HOST + 8, 'H');
      const size_t known = lengths->size();
      const std::string text = MessageText(m, snc, lengths);
      out << r.conn << r.way << " frame "
          << (lengths->size() > known ? lengths->back().second : std::to_string(n)) << "\n"
          << text;
      at = end;
    }
  }
  return out.str();
}

// Compares text with golden/<name>, or writes it there under
// ZOR_GOLDEN_RECORD=1; a difference leaves <name>.got in the working
// folder and names its first line.
void Golden(const std::string &name, const std::string &text) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + name;
  const char *record = std::getenv("ZOR_GOLDEN_RECORD");
  if (record != nullptr && std::string(record) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  if (want.str() == text) return;
  std::ofstream(name + ".got", std::ios::binary) << text;
  std::istringstream a(want.str()), b(text);
  std::string la, lb;
  int line = 1;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
  ADD_FAILURE() << name << " differs from line " << line << ":\n  golden: " << la
                << "\n  now:    " << lb << "\n(whole text in " << name << ".got)";
}

class GoldenRun : public FakeGatewaySuite {
 protected:
  // A connect tries the local stream socket of the gateway's port first,
  // and such a file stays behind when its listener closes: one that an
  // earlier run left at the port would put that try into the trace. The
  // gateway moves to a port without one.
  static void SetUpTestSuite() {
    for (int tries = 1;; ++tries) {
      FakeGatewaySuite::SetUpTestSuite();
      struct stat st;
      if (port.empty() || tries == 20 || lstat(("/tmp/.zorstream" + port).c_str(), &st) != 0)
        return;
      FakeGatewaySuite::TearDownTestSuite();
    }
  }
  void SetUp() override {
    FreshCpicLayer();
    STISideInfoExit();
    ASSERT_EQ(NiInit(), 0);
    ASSERT_FALSE(port.empty());
    side = "/tmp/cpic_golden_side." + std::to_string(getpid());
    FILE *f = fopen(side.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(("DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=" + port + "\nPROTOCOL=I\nLU=partner\nTP=sometp\n")
              .c_str(),
          f);
    fclose(f);
    setenv("SIDE_INFO", side.c_str(), 1);
    setenv("USER", "tester", 1);
    setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(Cmd("tape").rfind("TAPE", 0), 0u);  // what earlier suites left
  }
  // Ends the layers as the process detach does; NI goes whole, the case's
  // own start with the set-up's, so that the next case starts it afresh.
  void TearDown() override {
    STIExitSelSet();
    CpicProExit();
    STISideInfoExit();
    while (niIsInitialized.load() > 0) NiExit();
    unsetenv("SIDE_INFO");
    unsetenv("CPIC_TRACE_DIR");
    unsetenv("CPIC_TRACE_RAW");
    unlink(side.c_str());
  }
  std::string Cmd(const std::string &command) {
    gw.Send(command);
    return gw.Line();
  }
  // Reads the peer's answers to n queued commands, expecting each to begin
  // with its word.
  void Expect(std::initializer_list<const char *> words) {
    for (const char *w : words) {
      const std::string line = gw.Line();
      EXPECT_EQ(line.rfind(w, 0), 0u) << line;
    }
  }
  // Compares the tape and the trace file with name's golden files.
  void Compare(const std::string &name, bool snc = false) {
    EXPECT_EQ(ZOR_CMCLOSETRACEFILE(cU("golden")), CM_OK);
    Lengths lengths;
    Golden(name + ".wire", TapeText(ParseTape(Cmd("tape")), snc, &lengths));
    std::string trace = NormaliseTrace(ReadText(dir.File("golden.trc")), port);
    if (snc) trace = NormaliseSncTrace(trace, lengths);
    Golden(name + ".trace", trace);
  }
  // An answer of request 9 for conversation "GWCONV01" with data.
  static Bytes Answer(unsigned appc, const Bytes &data = {}) {
    Bytes m = Response(appc, 0, 0, static_cast<int>(data.size()), F_RECEIVE);
    memcpy(m.data() + 40, "GWCONV01", 8);
    GwPut32(m.data() + 52, data.empty() ? 0 : 2);
    GwPut32(m.data() + 56, static_cast<uint32_t>(data.size()));
    GwPut16(m.data() + 78, 42);
    std::copy(data.begin(), data.end(), m.begin() + APPC_HDR_LEN);
    return m;
  }
  // The gateway's part of a client's set-up.
  void QueueSetUp(unsigned char accept = 0) {
    gw.Send("accept");
    gw.Send("recv");
    gw.Send("answer accept=" + std::to_string(accept));
    gw.Send("recv");
    gw.Send("send " + Hex(Answer(CM_OK)));
  }

  TrcDir dir;
  std::string side;
};

TEST_F(GoldenRun, AClientConversation) {
  setenv("CPIC_TRACE_RAW", "1", 1);
  ASSERT_EQ(ZOR_CMTRACE(3, cU("golden.trc")), CM_OK);
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  int rc = -1;
  ASSERT_EQ(STINIT(id, cU("DEST1"), &rc), CM_OK) << Err();
  Expect({"ACCEPTED", "MSG", "SENT", "MSG", "SENT"});
  gw.Send("recv");
  gw.Send("send " + Hex(Answer(CM_OK)));
  EXPECT_EQ(STALLC(id, &rc), CM_OK) << Err();
  Expect({"MSG", "SENT"});
  // A buffered send that travels with the receive; a second receive after
  // a send gets the partner's last data and the permission to send.
  int length = 10, rts = -1;
  const unsigned char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(STSEND(id, data, &length, &rts, &rc), CM_OK);
  gw.Send("recv");
  gw.Send("send " + Hex(Answer(CM_OK, {'a', 'b', 'c'})));
  Bytes buf(500);
  int requested = 500, dr = -1, rl = -1, sr = -1;
  EXPECT_EQ(STRCV(id, buf.data(), &requested, &dr, &rl, &sr, &rts, &rc), CM_OK) << Err();
  EXPECT_EQ(rl, 3);
  Expect({"MSG", "SENT"});
  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, &rc), CM_OK) << Err();
  Expect({"MSG"});
  Compare("client");
}

// The gateway's ZOR_REGTP for conversation id with data bytes behind it.
Bytes Announce(const char *id, const Bytes &data = {}) {
  Bytes m = Response(0, 0, 0, static_cast<int>(data.size()), F_ZOR_REGTP);
  std::memcpy(m.data() + 40, id, 8);
  GwPut16(m.data() + 78, 7);
  std::copy(data.begin(), data.end(), m.begin() + APPC_HDR_LEN);
  return m;
}

// Datagram ports held as another process would hold them; a port that
// some other process holds already is held all the same.
class HeldPorts {
 public:
  HeldPorts(int from, int count) {
    for (int port = from; port > from - count; --port) {
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        held_.push_back(s);
      else if (s >= 0)
        close(s);
    }
  }
  ~HeldPorts() {
    for (int s : held_) close(s);
  }
  HeldPorts(const HeldPorts &) = delete;
  HeldPorts &operator=(const HeldPorts &) = delete;

 private:
  std::vector<int> held_;
};

// The wake-up server's walk through the port range (downwards from 65000
// in a fresh process) meets ports that other processes hold: the trace of
// the walk is not the conversation's, and the comparison passes over it.
TEST_F(GoldenRun, ARegisteredServer) {
  const HeldPorts held(65000, 3);
  setenv("CPIC_TRACE_RAW", "1", 1);
  ASSERT_EQ(ZOR_CMTRACE(3, cU("golden.trc")), CM_OK);
  gw.Send("accept");
  gw.Send("recv");
  gw.Send("answer");
  gw.Send("recv");
  int h = -1, rc = -1;
  ASSERT_EQ(ZOR_CMREGTP3(cU("SERVER1"), cU("127.0.0.1"), Widen(port).c_str(), &h, nullptr, &rc),
            CM_OK)
      << Err();
  Expect({"ACCEPTED", "MSG", "SENT", "MSG"});
  // Accept: the request to wait, the gateway's announcement.
  gw.Send("recv");
  gw.Send("send " + Hex(Announce("CONVREG1")));
  char id[CPIC_CONV_ID_LEN];
  ASSERT_EQ(ZOR_CMACCPTP3(h, 5, id, nullptr, &rc), CM_OK) << Err();
  Expect({"MSG", "SENT"});
  // The partner's data, this side's reply with the receive, the end.
  Bytes answer = Answer(CM_OK, {'h', 'e', 'l', 'l', 'o'});
  memcpy(answer.data() + 40, "CONVREG1", 8);
  gw.Send("recv");
  gw.Send("send " + Hex(answer));
  Bytes buf(100);
  int requested = 100, dr = -1, rl = -1, sr = -1, rts = -1;
  EXPECT_EQ(STRCV(id, buf.data(), &requested, &dr, &rl, &sr, &rts, &rc), CM_OK) << Err();
  EXPECT_EQ(rl, 5);
  Expect({"MSG", "SENT"});
  int length = 5;
  const unsigned char reply[5] = {'w', 'o', 'r', 'l', 'd'};
  EXPECT_EQ(STSEND(id, reply, &length, &rts, &rc), CM_OK) << Err();
  gw.Send("recv");
  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, &rc), CM_OK) << Err();
  Expect({"MSG", "MSG"});
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK) << Err();
  gw.Send("recv");
  Expect({"MSG"});
  Compare("regserver");
}

using GoldenSnc = WithSncRealm<GoldenRun>;

// The set-up announces SNC; the first combined send runs the handshake
// with the partner (python3-gssapi as acceptor) and carries the data
// wrapped; the echo comes back wrapped.
TEST_F(GoldenSnc, AnSncConversation) {
  ASSERT_EQ(ZOR_CMTRACE(3, cU("golden.trc")), CM_OK);
  struct snc_data snc = {};
  snc.version = 1;
  snc.mode = 1;
  snc.role = 1;
  snc.qop = 3;
  SetName(snc.partnername, "p:zorsrv/host1@ZOR.TEST");
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  int rc = -1;
  ASSERT_EQ(ZOR_STINIT3(id, cU("DEST1"), cU("lu1"), cU("tp1"), cU("127.0.0.1"), Widen(port).c_str(),
                        'I', 0, &snc, &rc),
            CM_OK)
      << Err();
  Expect({"ACCEPTED", "MSG", "SENT", "MSG", "SENT"});
  const std::string plain = "protected data of the golden conversation";
  int length = static_cast<int>(plain.size()), rts = -1;
  ASSERT_EQ(STSEND(id, reinterpret_cast<const ZOR_RAW *>(plain.data()), &length, &rts, &rc), CM_OK);
  ASSERT_EQ(Cmd("snc accept 3"), "SNC");
  gw.Send("sncstep");
  gw.Send("sncecho dr=2 sr=1");
  Bytes buf(200);
  int requested = 200, dr = -1, rl = -1, sr = -1;
  ASSERT_EQ(STRCV(id, buf.data(), &requested, &dr, &rl, &sr, &rts, &rc), CM_OK) << Err();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + std::max(rl, 0)), plain);
  Expect({"STEP", "ECHO"});
  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, &rc), CM_OK);
  Expect({"MSG"});
  Compare("snc", true);
}

}  // namespace
