// SNC sessions: our initiator and acceptor through SncProcessOutput and
// SncProcessInput over the system's Kerberos library in a throw-away realm
// (handshake, 32000-byte blocks at every QOP, frame types), the QOP calls,
// the session API's edge cases and the mends against unprotected headers,
// requested refresh rounds, the data calls' dumps and the context export.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/err.h"
#include "tests/krn/snc/snc_testutil.h"

// The system's Kerberos library keeps one principal (70 bytes in 4 blocks)
// when gss_acquire_cred fails for an acceptor name that is missing from the
// key table, as an acceptor that takes such a name from FR_INIT meets; the
// same bytes stay behind without SNC (see snc_names_test.cpp). Suppressed
// for this binary alone, by the library function.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  return "leak:krb5_copy_principal\n";
}

namespace {

constexpr const char *kService = "p:zorsrv/host1@ZOR.TEST";

std::string Block(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Two sessions joined by a wire of frames: what one side hands out is fed
// to the other, answers bounce back, until nothing is left.
struct Pair {
  SNC_HDL ini = nullptr, acc = nullptr;
  std::string got_ini, got_acc;   // user data each side received
  std::vector<int> types_to_acc;  // frame types the acceptor was fed
  int last_rc = SNCERR_OK;

  ~Pair() {
    if (ini) SncSessionDone(&ini);
    if (acc) SncSessionDone(&acc);
  }

  // Feeds frames until the wire is empty; false on the first failing call.
  bool Pump(SNC_HDL to, std::string frame) {
    std::deque<std::pair<SNC_HDL, std::string>> wire{{to, std::move(frame)}};
    while (!wire.empty()) {
      auto [dst, bytes] = wire.front();
      wire.pop_front();
      if (dst == acc && bytes.size() > 8)
        types_to_acc.push_back(static_cast<unsigned char>(bytes[8]));
      const void *out = nullptr, *back = nullptr;
      int olen = 0, blen = 0;
      last_rc = SncProcessInput(dst, bytes.data(), static_cast<int>(bytes.size()), &out, &olen,
                                &back, &blen);
      if (olen > 0) (dst == acc ? got_acc : got_ini).append(static_cast<const char *>(out), olen);
      if (blen > 0)
        wire.emplace_back(dst == acc ? ini : acc,
                          std::string(static_cast<const char *>(back), blen));
      if (last_rc != SNCERR_OK) return false;
    }
    return true;
  }

  // Sends data from one side until it is taken (the handshake runs first);
  // the type of the frame that carried it in *type.
  bool Send(SNC_HDL from, const std::string &data, int *type) {
    for (int round = 0; round < 8; ++round) {
      unsigned char idone = 0;
      const void *obuf = nullptr;
      int oused = 0;
      last_rc =
          SncProcessOutput(from, data.data(), static_cast<int>(data.size()), &idone, &obuf, &oused);
      if (last_rc != SNCERR_OK) return false;
      std::string frame(static_cast<const char *>(obuf ? obuf : ""), oused);
      if (idone && type) *type = oused > 8 ? static_cast<unsigned char>(frame[8]) : -1;
      if (oused > 0 && !Pump(from == ini ? acc : ini, frame)) return false;
      if (idone) return true;
    }
    return false;
  }
};

// tests/peers/snc_gss_peer.py as a child: length-prefixed messages over
// its standard input and output.
class GssPeer {
 public:
  explicit GssPeer(const std::vector<std::string> &args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    const std::string py = PythonPath(), script = SourceRoot() + "/tests/peers/snc_gss_peer.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char *> argv = {const_cast<char *>(py.c_str()),
                                  const_cast<char *>(script.c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execvp(py.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~GssPeer() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Send(const std::string &bytes) {
    unsigned char head[4] = {static_cast<unsigned char>(bytes.size() >> 24),
                             static_cast<unsigned char>(bytes.size() >> 16),
                             static_cast<unsigned char>(bytes.size() >> 8),
                             static_cast<unsigned char>(bytes.size())};
    return WriteAll(head, 4) && WriteAll(bytes.data(), bytes.size());
  }
  // The next message; empty when the peer ended.
  std::string Recv() {
    unsigned char head[4];
    if (!ReadAll(head, 4)) return {};
    std::string out(
        (size_t{head[0]} << 24) | (size_t{head[1]} << 16) | (size_t{head[2]} << 8) | head[3], '\0');
    return ReadAll(out.data(), out.size()) ? out : std::string();
  }

 private:
  bool WriteAll(const void *p, size_t n) {
    for (size_t done = 0; done < n;) {
      ssize_t w = write(to_, static_cast<const char *>(p) + done, n - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }
  bool ReadAll(void *p, size_t n) {
    for (size_t done = 0; done < n;) {
      ssize_t r = read(from_, static_cast<char *>(p) + done, n - done);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  int pid_ = -1, to_ = -1, from_ = -1;
};

class SncSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SncForget();
    realm_ = std::make_unique<SncRealm>();
    if (!realm_->skip.empty()) GTEST_SKIP() << realm_->skip;
    unsigned char sec = 0;
    ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
    ASSERT_EQ(sec, 1);
  }
  void TearDown() override {
    SncForget();
    realm_.reset();
  }
  // A pair with roles given and QOP min/use set on both sides.
  void Make(Pair &p, int qop, unsigned auth = 1) {
    ASSERT_EQ(SncSessionInit(&p.ini), SNCERR_OK);
    ASSERT_EQ(SncSessionInit(&p.acc), SNCERR_OK);
    ASSERT_EQ(SncSessionInitiator(p.ini, auth, 0, kService), SNCERR_OK);
    ASSERT_EQ(SncSessionAcceptor(p.acc, 0), SNCERR_OK);
    ASSERT_EQ(SncSetQOP(p.ini, qop, 9, qop), SNCERR_OK);
    ASSERT_EQ(SncSetQOP(p.acc, qop, 9, qop), SNCERR_OK);
  }
  std::unique_ptr<SncRealm> realm_;
};

TEST_F(SncSessionTest, HandshakeThenBlocksBothWaysAtEveryQop) {
  for (int qop : {SNC_QOP_OPEN, SNC_QOP_INTEGRITY, SNC_QOP_PRIVACY}) {
    for (unsigned auth : {1u, 0u}) {
      SCOPED_TRACE("qop " + std::to_string(qop) + " auth " + std::to_string(auth));
      Pair p;
      Make(p, qop, auth);
      const std::string up = Block(32000, qop), down = Block(32000, qop + 7);
      int type = 0;
      ASSERT_TRUE(p.Send(p.ini, up, &type)) << SncErrorName(p.last_rc);
      EXPECT_EQ(type, FR_DATA_OPEN + qop - 1);
      EXPECT_EQ(p.got_acc, up);
      EXPECT_EQ(p.types_to_acc.front(), FR_INIT);
      ASSERT_TRUE(p.Send(p.acc, down, &type)) << SncErrorName(p.last_rc);
      EXPECT_EQ(type, FR_DATA_OPEN + qop - 1);
      EXPECT_EQ(p.got_ini, down);
      EXPECT_EQ(p.ini->state, SNC_STATE_ESTABLISHED);
      EXPECT_EQ(p.acc->state, SNC_STATE_ESTABLISHED);
      EXPECT_STREQ(p.acc->peer.printable,
                   "p:alice@ZOR.TEST");  // the client keytab's first principal
      int min = 0, max = 0, use = 0, last = 0;
      ASSERT_EQ(SncGetQOP(p.acc, &min, &max, &use, &last), SNCERR_OK);
      EXPECT_EQ(last, qop);
      EXPECT_EQ(SncQueryProtection(p.acc, SNC_QOP_PRIVACY), 1);
      // An empty output on an established session sends nothing.
      unsigned char idone = 0;
      const void *obuf = nullptr;
      int oused = 5;
      EXPECT_EQ(SncProcessOutput(p.ini, nullptr, 0, &idone, &obuf, &oused), SNCERR_OK);
      EXPECT_EQ(idone, 1);
      EXPECT_EQ(oused, 0);
    }
  }
}

// The acceptor's replay cache lies in a folder of the realm's own, which
// goes with the realm (it stayed in /var/tmp as krb5_<uid>.rcache2).
TEST_F(SncSessionTest, ReplayCacheGoesWithTheRealm) {
  const char *dir = getenv("KRB5RCACHEDIR");
  ASSERT_NE(dir, nullptr);
  const std::filesystem::path folder(dir);
  {
    Pair p;
    Make(p, SNC_QOP_INTEGRITY);
    int type = 0;
    ASSERT_TRUE(p.Send(p.ini, Block(100, 1), &type)) << SncErrorName(p.last_rc);
  }
  bool cached = false;
  std::error_code ec;
  for (const auto &f : std::filesystem::directory_iterator(folder, ec))
    cached = cached || f.path().extension() == ".rcache2";
  EXPECT_TRUE(cached) << folder;
  SncForget();
  realm_.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A pair that carried data under one load of the library, then the layer
// ended and started again: the sessions belong to the load that went.
// While the layer is down their end is refused as for any call; under the
// new load every call refuses them as bad handles and leaves them as they
// were, and their end frees them without the library loaded now (the end
// of the layer released their GSS-API objects while their own library was
// still there: the leak check of the ASan tree sees nothing left). Before,
// the calls worked on them through the new load, and their end deleted the
// old load's context with it (ASan: a bad free in gss_delete_sec_context).
TEST_F(SncSessionTest, SessionsOfAnEndedLoadAreRefusedAndEndWithoutTheNewLoad) {
  Pair p;
  Make(p, SNC_QOP_PRIVACY);
  int type = 0;
  ASSERT_TRUE(p.Send(p.ini, Block(100, 1), &type)) << SncErrorName(p.last_rc);
  ASSERT_EQ(p.got_acc, Block(100, 1));
  SncDone();
  EXPECT_EQ(SncSessionDone(&p.ini), SNCERR_INIT_FIRST);
  ASSERT_NE(p.ini, nullptr);
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  const int ini_state = p.ini->state, acc_state = p.acc->state;
  unsigned char idone = 9;
  const void *obuf = nullptr, *out = nullptr, *back = nullptr;
  int oused = 0, olen = 0, blen = 0;
  const char *name = nullptr;
  const std::string frame = "SNCFRAME" + std::string(40, 'x');
  EXPECT_EQ(SncProcessOutput(p.ini, "data", 4, &idone, &obuf, &oused), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncProcessInput(p.acc, frame.data(), static_cast<int>(frame.size()), &out, &olen, &back,
                            &blen),
            SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncSessionAcceptor(p.acc, 0), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncSessionInitiator(p.ini, 1, 0, kService), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncRefreshContext(p.ini), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncGetPeerName(p.acc, &name), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncSetQOP(p.ini, SNC_QOP_OPEN, 9, SNC_QOP_OPEN), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(p.ini->state, ini_state);
  EXPECT_EQ(p.acc->state, acc_state);
  EXPECT_EQ(SncSessionDone(&p.ini), SNCERR_OK);
  EXPECT_EQ(p.ini, nullptr);
  EXPECT_EQ(SncSessionDone(&p.acc), SNCERR_OK);
  EXPECT_EQ(p.acc, nullptr);
  // The new load's own sessions work.
  Pair q;
  Make(q, SNC_QOP_PRIVACY);
  ASSERT_TRUE(q.Send(q.ini, Block(100, 2), &type)) << SncErrorName(q.last_rc);
  EXPECT_EQ(q.got_acc, Block(100, 2));
}

TEST_F(SncSessionTest, AcceptorAsksFirstAndForgedHeadersNeverLowerItsQop) {
  Pair p;
  Make(p, SNC_QOP_PRIVACY);
  // The acceptor's output side first: FR_INIT_REQ, nothing consumed, again.
  for (int i = 0; i < 2; ++i) {
    unsigned char idone = 1;
    const void *obuf = nullptr;
    int oused = 0;
    const char data[] = "x";
    ASSERT_EQ(SncProcessOutput(p.acc, data, 1, &idone, &obuf, &oused), SNCERR_OK);
    EXPECT_EQ(idone, 0);
    ASSERT_EQ(oused, 24);
    EXPECT_EQ(static_cast<const unsigned char *>(obuf)[8], FR_INIT_REQ);
  }
  // The initiator's FR_INIT with a forged QOP triple 1/1/1 and version 5.
  unsigned char idone = 0;
  const void *obuf = nullptr;
  int oused = 0;
  const std::string up = Block(1000, 3);
  ASSERT_EQ(SncProcessOutput(p.ini, up.data(), static_cast<int>(up.size()), &idone, &obuf, &oused),
            SNCERR_OK);
  std::string init(static_cast<const char *>(obuf), oused);
  ASSERT_EQ(static_cast<unsigned char>(init[8]), FR_INIT);
  init[9] = 5;
  init[23] = static_cast<char>((1 << 1) | (1 << 3) | (1 << 5));
  ASSERT_TRUE(p.Pump(p.acc, init)) << SncErrorName(p.last_rc);
  EXPECT_EQ(p.acc->qop_use, SNC_QOP_PRIVACY);
  EXPECT_EQ(p.acc->qop_min, SNC_QOP_PRIVACY);
  ASSERT_TRUE(p.Send(p.ini, up, nullptr));
  EXPECT_EQ(p.got_acc, up);
  // Data of lower protection against minimum 3: delivered but refused as
  // insecure, the minimum unchanged. A forged open frame first, then a
  // real integrity-protected one from the initiator.
  const std::string open = std::string("SNCFRAME\x07\x06\x00\x18", 12) + std::string(4, '\0') +
                           std::string("\x00\x00\x00\x03\x00\x02\x00\x00", 8) + "abc";
  const void *out = nullptr, *back = nullptr;
  int olen = 0, blen = 0;
  EXPECT_EQ(
      SncProcessInput(p.acc, open.data(), static_cast<int>(open.size()), &out, &olen, &back, &blen),
      SNCERR_INSECURE);
  EXPECT_EQ(olen, 3);
  EXPECT_EQ(p.acc->qop_min, SNC_QOP_PRIVACY);
  ASSERT_EQ(SncSetQOP(p.ini, SNC_QOP_INTEGRITY, 9, SNC_QOP_INTEGRITY), SNCERR_OK);
  int type = 0;
  EXPECT_FALSE(p.Send(p.ini, up, &type));
  EXPECT_EQ(p.last_rc, SNCERR_INSECURE);
  EXPECT_EQ(p.types_to_acc.back(), FR_DATA_MIC);
  EXPECT_EQ(p.acc->qop_min, SNC_QOP_PRIVACY);
}

// An acceptor without a name of its own takes the one the initiator's
// FR_INIT names and acquires its credentials for it, so that name is its
// own after the handshake. It holds keys only for the names of its keytab:
// a target outside it (carol) ends the handshake on the acceptor's side.
TEST_F(SncSessionTest, AcceptorWithoutANameTakesTheOneFrInitNames) {
  struct Row {
    const char *target;
    bool held;
  } rows[] = {{kService, true}, {"p:bob@ZOR.TEST", true}, {"p:carol@ZOR.TEST", false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.target);
    Pair p;
    ASSERT_EQ(SncSessionInit(&p.ini), SNCERR_OK);
    ASSERT_EQ(SncSessionInit(&p.acc), SNCERR_OK);
    ASSERT_EQ(SncSessionInitiator(p.ini, 1, 0, r.target), SNCERR_OK);
    ASSERT_EQ(SncSessionAcceptor(p.acc, 0), SNCERR_OK);
    std::string trace;
    bool sent = false;
    {
      SncTraceCapture cap(2);
      sent = p.Send(p.ini, "hello", nullptr);
      trace = cap.Text();
    }
    const size_t line =
        trace.find("SncPFrameIn(): Trying acceptor name from FR_INIT frame (\"krb5\"");
    ASSERT_NE(line, std::string::npos) << trace;
    EXPECT_EQ(trace.find(std::string("):\n    \"") + r.target + "\"\n", line),
              trace.find("):\n", line))
        << trace;
    if (!r.held) {
      EXPECT_FALSE(sent);
      EXPECT_EQ(p.acc->state, SNC_STATE_ERROR);
      EXPECT_EQ(p.got_acc, "");
      continue;
    }
    ASSERT_TRUE(sent) << SncErrorName(p.last_rc);
    EXPECT_EQ(p.got_acc, "hello");
    const char *mine = nullptr;
    ASSERT_EQ(SncGetMyName(p.acc, &mine), SNCERR_OK);
    EXPECT_STREQ(mine, r.target);
    const char *peer = nullptr;
    ASSERT_EQ(SncGetPeerName(p.acc, &peer), SNCERR_OK);
    EXPECT_STREQ(peer, "p:alice@ZOR.TEST");
  }
}

// A second role call on a session is refused, and must not replace the
// peer name the handshake authenticated with the one the call brought.
TEST_F(SncSessionTest, RefusedSecondRoleKeepsTheAuthenticatedPeer) {
  Pair p;
  ASSERT_EQ(SncSessionInit(&p.ini), SNCERR_OK);
  ASSERT_EQ(SncSessionInit(&p.acc), SNCERR_OK);
  ASSERT_EQ(SncSessionInitiator(p.ini, 1, 0, kService), SNCERR_OK);
  ASSERT_EQ(SncSessionAcceptor(p.acc, 0), SNCERR_OK);
  ASSERT_TRUE(p.Send(p.ini, "hello", nullptr)) << SncErrorName(p.last_rc);
  const char *before_ini = nullptr, *before_acc = nullptr;
  ASSERT_EQ(SncGetPeerName(p.ini, &before_ini), SNCERR_OK);
  ASSERT_EQ(SncGetPeerName(p.acc, &before_acc), SNCERR_OK);
  const std::string ini_peer = before_ini, acc_peer = before_acc;
  const auto ini_state = p.ini->state, acc_state = p.acc->state;
  EXPECT_EQ(SncSessionInitiator(p.ini, 1, 0, "p:carol@ZOR.TEST"), SNCERR_SESSION_ACTIVE);
  EXPECT_EQ(SncSessionAcceptFrom(p.acc, 0, "p:carol@ZOR.TEST"), SNCERR_SESSION_ACTIVE);
  // The name's own check still comes first.
  EXPECT_EQ(SncSessionAcceptFrom(p.acc, 0, "q:nobody"), SNCERR_INVALID_NAMETYPE);
  const char *after = nullptr;
  ASSERT_EQ(SncGetPeerName(p.ini, &after), SNCERR_OK);
  EXPECT_EQ(after, ini_peer);
  ASSERT_EQ(SncGetPeerName(p.acc, &after), SNCERR_OK);
  EXPECT_EQ(after, acc_peer);
  EXPECT_EQ(p.ini->state, ini_state);
  EXPECT_EQ(p.acc->state, acc_state);
}

TEST_F(SncSessionTest, FailedRoleLeavesNoClearPassage) {
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncSessionInit(&s), SNCERR_OK);
  // Never given a role: data pass through.
  unsigned char idone = 0;
  const void *obuf = nullptr;
  int oused = 0;
  ASSERT_EQ(SncProcessOutput(s, "abc", 3, &idone, &obuf, &oused), SNCERR_OK);
  EXPECT_EQ(oused, 3);
  EXPECT_EQ(SncSessionInitiator(s, 2, 0, kService), SNCERR_FUNC_ARGS);
  EXPECT_EQ(s->state, SNC_STATE_NONE);
  EXPECT_EQ(SncSessionInitiator(s, 1, 0, "q:nobody"), SNCERR_INVALID_NAMETYPE);
  EXPECT_EQ(s->state, SNC_STATE_ERROR);
  EXPECT_EQ(SncProcessOutput(s, "abc", 3, &idone, &obuf, &oused), SNCERR_DEAD);
  EXPECT_EQ(oused, 0);
  const std::string open = std::string("SNCFRAME\x07\x06\x00\x18", 12) + std::string(4, '\0') +
                           std::string("\x00\x00\x00\x03\x00\x02\x00\x00", 8) + "abc";
  const void *out = nullptr, *back = nullptr;
  int olen = 0, blen = 0;
  EXPECT_EQ(
      SncProcessInput(s, open.data(), static_cast<int>(open.size()), &out, &olen, &back, &blen),
      SNCERR_OK);
  EXPECT_EQ(olen, 0);
  EXPECT_EQ(SncSessionDone(&s), SNCERR_OK);
  EXPECT_EQ(s, nullptr);
}

TEST_F(SncSessionTest, ApiEdgeCases) {
  EXPECT_EQ(SncDetectFrame("SNCFRAME", 8), 0);
  EXPECT_EQ(SncDetectFrame("SNCFRAMEx", 9), 1);
  EXPECT_EQ(SncDetectFrame("SNCFRAMx", 9), 0);
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncSessionInit(&s), SNCERR_OK);
  EXPECT_EQ(SncRefreshContext(s), SNCERR_TRY_LATER);
  SNC_HDL_DESC fake{};
  EXPECT_EQ(SncSessionAcceptor(&fake, 0), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncSessionAcceptFrom(s, 0, ""), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncSessionInitiatorAK(s, 0, 0, "x", 0), SNCERR_FUNC_ARGS);
  ASSERT_EQ(SncSessionAcceptor(s, 0), SNCERR_OK);
  EXPECT_EQ(SncSessionAcceptor(s, 0), SNCERR_SESSION_ACTIVE);
  EXPECT_EQ(s->state, SNC_STATE_DO_ACCEPT);
  const void *out = nullptr, *back = nullptr;
  int olen = 3, blen = 3;
  EXPECT_EQ(SncProcessInput(s, "", 0, &out, &olen, &back, &blen), SNCERR_OK);
  EXPECT_EQ(olen, 0);
  EXPECT_EQ(blen, 0);
  // A frame behind one that neither delivers nor needs an answer is dropped.
  const std::string bare = std::string("SNCFRAME\x0e\x06\x00\x18", 12) + std::string(12, '\0');
  const std::string two = bare + bare;
  EXPECT_EQ(SncProcessInput(s, two.data(), static_cast<int>(two.size()), &out, &olen, &back, &blen),
            SNCERR_OK);
  EXPECT_EQ(SncProcessInput(s, "garbage!!", 9, &out, &olen, &back, &blen), SNCERR_INVALID_FRAME);
  ASSERT_EQ(SncSessionDone(&s), SNCERR_OK);
  EXPECT_EQ(SncSessionDone(&s), SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(SncSessionDone(nullptr), SNCERR_FUNC_ARGS);
}

// The frame that one side hands out for data, taken or not.
std::string FrameOut(SNC_HDL from, const std::string &data, unsigned char *idone) {
  const void *obuf = nullptr;
  int oused = 0;
  EXPECT_EQ(
      SncProcessOutput(from, data.data(), static_cast<int>(data.size()), idone, &obuf, &oused),
      SNCERR_OK);
  return std::string(static_cast<const char *>(obuf ? obuf : ""), oused);
}

// A block that holds a frame needing an answer and the peer's next frame
// gives both the answer and the data; anything behind them, or behind a
// frame that needs no answer, is dropped with an error line and result 0.
TEST_F(SncSessionTest, ABlockOfFramesGivesAnswerAndDataAndDropsTheRest) {
  const std::string up = Block(100, 3), down = Block(200, 4), more = Block(50, 5);
  Pair p;
  // Without mutual authentication the initiator's data follow its context
  // token at once, before the acceptor's answer.
  Make(p, SNC_QOP_PRIVACY, 0);
  unsigned char idone = 0;
  const std::string token = FrameOut(p.ini, up, &idone);
  ASSERT_EQ(idone, 0);
  ASSERT_EQ(static_cast<unsigned char>(token.at(8)), FR_INIT);
  const std::string data = FrameOut(p.ini, up, &idone);
  ASSERT_EQ(idone, 1);
  ASSERT_EQ(static_cast<unsigned char>(data.at(8)), FR_DATA_WRAP);
  const std::string rest = FrameOut(p.ini, more, &idone);
  const std::string block = token + data + rest;
  const void *out = nullptr, *back = nullptr;
  int olen = 0, blen = 0;
  {
    SncTraceCapture cap(1);
    ASSERT_EQ(SncProcessInput(p.acc, block.data(), static_cast<int>(block.size()), &out, &olen,
                              &back, &blen),
              SNCERR_OK);
    EXPECT_EQ(std::string(static_cast<const char *>(out), olen), up);
    ASSERT_GT(blen, 8);
    EXPECT_EQ(static_cast<const unsigned char *>(back)[8], FR_ACCEPT_ACK);
    EXPECT_EQ(p.acc->state, SNC_STATE_ESTABLISHED);
    const std::string text = cap.Text();
    EXPECT_NE(text.find("SncProcessInput(): Ooops, remaining input data= " +
                        std::to_string(rest.size()) + " !?"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("messed up"), std::string::npos) << text;
  }
  // The answer completes the initiator; the dropped frame, sent alone, is
  // read.
  ASSERT_TRUE(p.Pump(p.ini, std::string(static_cast<const char *>(back), blen)))
      << SncErrorName(p.last_rc);
  ASSERT_EQ(
      SncProcessInput(p.acc, rest.data(), static_cast<int>(rest.size()), &out, &olen, &back, &blen),
      SNCERR_OK);
  EXPECT_EQ(std::string(static_cast<const char *>(out), olen), more);

  // Two data frames: the first is delivered, the second dropped.
  const std::string two = FrameOut(p.acc, down, &idone) + FrameOut(p.acc, more, &idone);
  SncTraceCapture cap(1);
  ASSERT_EQ(
      SncProcessInput(p.ini, two.data(), static_cast<int>(two.size()), &out, &olen, &back, &blen),
      SNCERR_OK);
  EXPECT_EQ(std::string(static_cast<const char *>(out), olen), down);
  EXPECT_EQ(blen, 0);
  EXPECT_NE(cap.Text().find("SncProcessInput(): Ooops, remaining input data= "), std::string::npos)
      << cap.Text();
}

TEST_F(SncSessionTest, QopRequests) {
  struct Row {
    int cur_min, cur_max, cur_use, avail;
    int min;
    unsigned max;
    int use;
    int rc, want_min, want_max, want_use;
  };
  const Row rows[] = {
      {2, 3, 3, 3, 1, 9, 1, SNCERR_OK, 1, 3, 1},
      {2, 3, 3, 3, 8, 9, 8, SNCERR_OK, 2, 3, 3},
      {2, 3, 3, 3, 9, 9, 9, SNCERR_OK, 3, 3, 3},
      {1, 1, 1, 1, 3, 9, 8, SNCERR_OK, 1, 1, 1},
      {1, 1, 1, 1, 8, 9, 3, SNCERR_QOP_UNAVAIL, 1, 1, 1},
      {2, 3, 3, 3, 4, 9, 8, SNCERR_BAD_QOP_VALUE, 2, 3, 3},
      {2, 3, 3, 3, 8, 0, 8, SNCERR_BAD_QOP_VALUE, 2, 3, 3},
      {2, 3, 2, 3, 2, 1, 7, SNCERR_OK, 2, 2, 2},
      {2, 3, 3, 3, 2, 1, 8, SNCERR_OK, 2, 3, 3},
  };
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncSessionInit(&s), SNCERR_OK);
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.min) + "/" + std::to_string(r.max) + "/" + std::to_string(r.use));
    s->qop_min = r.cur_min, s->qop_max = r.cur_max, s->qop_use = r.cur_use,
    s->qop_maxavail = r.avail;
    EXPECT_EQ(SncSetQOP(s, r.min, r.max, r.use), r.rc);
    int min = 0, max = 0, use = 0;
    ASSERT_EQ(SncGetQOP(s, &min, &max, &use, nullptr), SNCERR_OK);
    EXPECT_EQ(min, r.want_min);
    EXPECT_EQ(max, r.want_max);
    EXPECT_EQ(use, r.want_use);
  }
  EXPECT_EQ(SncQueryProtection(s, SNC_QOP_OPEN), 0);  // not established
  EXPECT_EQ(SncSessionDone(&s), SNCERR_OK);
}

TEST_F(SncSessionTest, QueryMutexWhileAnotherThreadIsInside) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);  // locks work only in threaded mode
  EXPECT_EQ(SncQueryMutex(nullptr), SNCERR_OK);
  THR_MTX *m = snc_global_mtx_addr.load();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(ThrMtxLock(m), THR_ERR_OK);  // as a call in another thread would
  int seen = 0;
  std::thread t([&seen] { seen = SncQueryMutex(nullptr); });
  t.join();
  ThrMtxUnlock(m);
  EXPECT_EQ(seen, SNCERR_MUTEX_LOCKED);
}

TEST_F(SncSessionTest, OurInitiatorWithAnIndependentAcceptor) {
  for (int qop : {SNC_QOP_OPEN, SNC_QOP_INTEGRITY, SNC_QOP_PRIVACY}) {
    SCOPED_TRACE(qop);
    GssPeer peer({"accept", std::to_string(qop)});
    SNC_HDL ini = nullptr;
    ASSERT_EQ(SncSessionInit(&ini), SNCERR_OK);
    ASSERT_EQ(SncSessionInitiator(ini, 1, 0, kService), SNCERR_OK);
    ASSERT_EQ(SncSetQOP(ini, qop, 9, qop), SNCERR_OK);
    const std::string block = Block(32000, qop + 20);
    std::string echoed;
    for (int round = 0; round < 6 && echoed.empty(); ++round) {
      unsigned char idone = 0;
      const void *obuf = nullptr;
      int oused = 0;
      ASSERT_EQ(SncProcessOutput(ini, block.data(), static_cast<int>(block.size()), &idone, &obuf,
                                 &oused),
                SNCERR_OK);
      if (oused == 0) continue;
      const std::string frame(static_cast<const char *>(obuf), oused);
      if (idone) EXPECT_EQ(static_cast<unsigned char>(frame[8]), FR_DATA_OPEN + qop - 1);
      ASSERT_TRUE(peer.Send(frame));
      const std::string reply = peer.Recv();
      ASSERT_FALSE(reply.empty()) << "the peer ended";
      const void *out = nullptr, *back = nullptr;
      int olen = 0, blen = 0;
      ASSERT_EQ(SncProcessInput(ini, reply.data(), static_cast<int>(reply.size()), &out, &olen,
                                &back, &blen),
                SNCERR_OK);
      if (blen > 0) ASSERT_TRUE(peer.Send(std::string(static_cast<const char *>(back), blen)));
      if (olen > 0) echoed.assign(static_cast<const char *>(out), olen);
    }
    EXPECT_EQ(echoed, block);
    char adapter[200];
    EXPECT_EQ(SncGetPeerAdapterName(ini, adapter, sizeof adapter), SNCERR_OK);
    EXPECT_STREQ(adapter, "python3-gssapi peer");
    EXPECT_EQ(SncSessionDone(&ini), SNCERR_OK);
  }
}

TEST_F(SncSessionTest, IndependentInitiatorWithOurAcceptor) {
  for (int qop : {SNC_QOP_OPEN, SNC_QOP_INTEGRITY, SNC_QOP_PRIVACY}) {
    SCOPED_TRACE(qop);
    GssPeer peer({"initiate", std::to_string(qop), "zorsrv/host1@ZOR.TEST"});
    SNC_HDL acc = nullptr;
    ASSERT_EQ(SncSessionInit(&acc), SNCERR_OK);
    ASSERT_EQ(SncSessionAcceptor(acc, 0), SNCERR_OK);
    ASSERT_EQ(SncSetQOP(acc, qop, 9, qop), SNCERR_OK);
    const char *name = nullptr;
    EXPECT_EQ(SncGetPeerName(acc, &name), SNCERR_TRY_LATER);
    std::string got;
    for (int round = 0; round < 6 && got.empty(); ++round) {
      const std::string msg = peer.Recv();
      ASSERT_FALSE(msg.empty()) << "the peer ended";
      const void *out = nullptr, *back = nullptr;
      int olen = 0, blen = 0;
      ASSERT_EQ(
          SncProcessInput(acc, msg.data(), static_cast<int>(msg.size()), &out, &olen, &back, &blen),
          SNCERR_OK);
      if (blen > 0) ASSERT_TRUE(peer.Send(std::string(static_cast<const char *>(back), blen)));
      if (olen > 0) got.assign(static_cast<const char *>(out), olen);
    }
    std::string want(32000, '\0');
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>((i * 7 + qop) & 0xFF);
    EXPECT_EQ(got, want);
    ASSERT_EQ(SncGetPeerName(acc, &name), SNCERR_OK);
    EXPECT_STREQ(name, "p:alice@ZOR.TEST");
    const void *key = nullptr;
    int key_len = 0;
    ASSERT_EQ(SncGetPeerAclKey(acc, &key, &key_len), SNCERR_OK);
    EXPECT_EQ(SncHex(static_cast<const unsigned char *>(key), key_len),
              "0002" + SncPythonExportHex("alice@ZOR.TEST"));
    unsigned char idone = 0;
    const void *obuf = nullptr;
    int oused = 0;
    ASSERT_EQ(
        SncProcessOutput(acc, got.data(), static_cast<int>(got.size()), &idone, &obuf, &oused),
        SNCERR_OK);
    ASSERT_EQ(idone, 1);
    ASSERT_TRUE(peer.Send(std::string(static_cast<const char *>(obuf), oused)));
    EXPECT_EQ(peer.Recv(), "OK");
    EXPECT_EQ(SncSessionDone(&acc), SNCERR_OK);
  }
}

TEST_F(SncSessionTest, NameCallEdgeCases) {
  size_t len = 0;
  unsigned char key[1024];
  ASSERT_EQ(SncNameToAclKey_r(kService, key, sizeof key, &len), SNCERR_OK);
  unsigned char exact[1024];
  EXPECT_EQ(SncNameToAclKey_r(kService, exact, len, &len), SNCERR_OK);
  EXPECT_EQ(memcmp(exact, key, len), 0);
  size_t short_len = 9;
  EXPECT_EQ(SncNameToAclKey_r(kService, exact, len - 1, &short_len), SNCERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_len, 0u);
  EXPECT_EQ(exact[0], 0);
  const void *pkey = nullptr;
  int plen = 0;
  ASSERT_EQ(SncNameToAclKey(kService, &pkey, &plen), SNCERR_OK);
  EXPECT_EQ(static_cast<size_t>(plen), len);
  const char *name = nullptr;
  ASSERT_EQ(SncAclKeyToName(key, static_cast<int>(len), &name), SNCERR_OK);
  EXPECT_STREQ(name, kService);
  char text[64];
  EXPECT_EQ(SncAclKeyToName_r(key, len, text, strlen(kService)), SNCERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(SncAclKeyToName_r(key, len, text, strlen(kService) + 1), SNCERR_OK);
  EXPECT_STREQ(text, kService);
  char adapter[64];
  EXPECT_EQ(SncGetAdapterName(nullptr, 5, adapter, sizeof adapter), SNCERR_NOT_AVAIL);
  EXPECT_EQ(SncGetAdapterName(nullptr, 0, adapter, sizeof adapter), SNCERR_OK);
  EXPECT_STREQ(adapter, "Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2");
  char ident[32];
  memset(ident, 'x', sizeof ident);
  EXPECT_EQ(SncGetIdentity(nullptr, ident, sizeof ident, 3, 0, nullptr), SNCERR_FUNC_ARGS);
  EXPECT_EQ(std::string(ident, sizeof ident), std::string(sizeof ident, '\0'));
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncSessionInit(&s), SNCERR_OK);
  ASSERT_EQ(SncSetMyAclKey(s, key, len), SNCERR_OK);
  EXPECT_EQ(s->me_set, 1);
  ASSERT_EQ(SncSessionAcceptor(s, 0), SNCERR_OK);
  EXPECT_EQ(SncSetMyName(s, "p:alice"), SNCERR_NOT_AVAIL);
  const char *mine = nullptr;
  ASSERT_EQ(SncGetMyName(s, &mine), SNCERR_OK);
  EXPECT_STREQ(mine, kService);
  EXPECT_EQ(SncGetPeerName(s, &name), SNCERR_TRY_LATER);
  EXPECT_EQ(SncGetPeerAdapterName(s, adapter, sizeof adapter), SNCERR_TRY_LATER);
  EXPECT_EQ(SncSessionDone(&s), SNCERR_OK);
}

// A call's failure reaches the thread's error information even when an
// earlier call on the same session (or on the default record the
// conversions work on) failed: each call starts its session's error
// status afresh.
// A conversion's result stays valid until the next conversion: the end of
// the thread that converted frees nothing a caller still holds.
TEST_F(SncSessionTest, ConversionsOutliveTheThreadThatMadeThem) {
  unsigned char want_key[1024];
  size_t want_len = 0;
  ASSERT_EQ(SncNameToAclKey_r(kService, want_key, sizeof want_key, &want_len), SNCERR_OK);
  const void *key = nullptr;
  int key_len = 0;
  const char *name = nullptr;
  int rc_key = -99, rc_name = -99;
  std::thread([&] {
    rc_key = SncNameToAclKey(kService, &key, &key_len);
    rc_name = SncAclKeyToName(want_key, static_cast<int>(want_len), &name);
  }).join();
  ASSERT_EQ(rc_key, SNCERR_OK);
  ASSERT_EQ(rc_name, SNCERR_OK);
  // Whatever freed storage goes to next.
  std::vector<std::string> filler;
  for (size_t n = 8; n <= 1024; n += 8) filler.emplace_back(n, 'Z');
  ASSERT_EQ(static_cast<size_t>(key_len), want_len);
  EXPECT_EQ(memcmp(key, want_key, want_len), 0);
  EXPECT_STREQ(name, kService);
}

TEST_F(SncSessionTest, EachNameCallRecordsItsOwnFailureAfterAnEarlierOne) {
  unsigned char key[1024];
  size_t len = 0;
  ASSERT_EQ(SncNameToAclKey_r(kService, key, sizeof key, &len), SNCERR_OK);
  char text[64];
  const char *name = nullptr;
  const void *pkey = nullptr;
  int plen = 0;
  struct Case {
    const char *fn;
    bool acceptor;  // the session has the acceptor role, else none
    int rc;
    std::function<int(SNC_HDL)> call;
  } cases[] = {
      {"SncSetMyName", true, SNCERR_NOT_AVAIL, [&](SNC_HDL s) { return SncSetMyName(s, "p:bob"); }},
      {"SncSetMyAclKey", true, SNCERR_NOT_AVAIL,
       [&](SNC_HDL s) { return SncSetMyAclKey(s, key, len); }},
      {"SncGetPeerName", false, SNCERR_TRY_LATER,
       [&](SNC_HDL s) { return SncGetPeerName(s, &name); }},
      {"SncGetPeerAclKey", false, SNCERR_TRY_LATER,
       [&](SNC_HDL s) { return SncGetPeerAclKey(s, &pkey, &plen); }},
      {"SncGetPeerAdapterName", false, SNCERR_NOT_AVAIL,
       [&](SNC_HDL s) { return SncGetPeerAdapterName(s, text, sizeof text); }},
      {"SncGetAdapterName", true, SNCERR_TRY_LATER,
       [&](SNC_HDL s) { return SncGetAdapterName(s, 0, text, sizeof text); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fn);
    SNC_HDL s = nullptr;
    ASSERT_EQ(SncSessionInit(&s), SNCERR_OK);
    if (c.acceptor) ASSERT_EQ(SncSessionAcceptor(s, 0), SNCERR_OK);
    ErrClear();
    ASSERT_EQ(SncSessionInitiator(s, 2, 0, kService), SNCERR_FUNC_ARGS);
    ASSERT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-7");
    EXPECT_EQ(c.call(s), c.rc);
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), std::to_string(c.rc));
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)), c.fn);
    EXPECT_EQ(SncSessionDone(&s), SNCERR_OK);
  }
  // The conversions work on adapter #1's default record.
  ErrClear();
  EXPECT_EQ(SncNameToAclKey_r(nullptr, key, sizeof key, &len), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncNameToAclKey("q:nobody", &pkey, &plen), SNCERR_INVALID_NAMETYPE);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-19");
  ErrClear();
}

TEST_F(SncSessionTest, ExportedContextWorksInAForkedChild) {
  Pair p;
  Make(p, SNC_QOP_PRIVACY);
  const std::string first = Block(500, 1), next = Block(32000, 2);
  ASSERT_TRUE(p.Send(p.ini, first, nullptr)) << SncErrorName(p.last_rc);
  // The initiator's next block, wrapped before the acceptor moves.
  unsigned char idone = 0;
  const void *obuf = nullptr;
  int oused = 0;
  ASSERT_EQ(
      SncProcessOutput(p.ini, next.data(), static_cast<int>(next.size()), &idone, &obuf, &oused),
      SNCERR_OK);
  const std::string frame(static_cast<const char *>(obuf), oused);
  unsigned char fix = 9;
  ASSERT_EQ(SncQueryFixProcess(p.acc, &fix), SNCERR_OK);
  EXPECT_EQ(fix, 0);
  std::vector<unsigned char> buf(28000);
  size_t len = 0;
  EXPECT_EQ(SncExportContext_r(&p.acc, buf.data(), 27999, &len, &fix), SNCERR_FUNC_ARGS);
  ASSERT_NE(p.acc, nullptr);  // untouched
  ASSERT_EQ(SncExportContext_r(&p.acc, buf.data(), buf.size(), &len, &fix), SNCERR_OK);
  EXPECT_EQ(p.acc, nullptr);
  EXPECT_EQ(fix, 0);
  // Cut by one byte: refused, nothing left behind.
  SNC_HDL cut = nullptr;
  EXPECT_EQ(SncImportContext(buf.data(), static_cast<int>(len - 1), &cut), SNCERR_INTERNAL);
  EXPECT_EQ(cut, nullptr);
  std::vector<unsigned char> bad(buf.begin(), buf.begin() + len);
  bad[8 + offsetof(SNC_HDL_DESC, state)] = 77;  // an out-of-range state
  EXPECT_EQ(SncImportContext(bad.data(), static_cast<int>(bad.size()), &cut), SNCERR_INTERNAL);
  // A token the mechanism refuses: -4, and the record's argument is the
  // export, dumped under the message.
  uint32_t token = 0;
  memcpy(&token, buf.data() + 4, sizeof token);
  if (token > 16) {
    std::vector<unsigned char> garbled(buf.begin(), buf.begin() + len);
    for (size_t i = 0; i < token; ++i) garbled[sizeof(SNC_HDL_DESC) + 8 + i] ^= 0x5A;
    SncTraceCapture cap(1);
    EXPECT_EQ(SncImportContext(garbled.data(), static_cast<int>(garbled.size()), &cut),
              SNCERR_GSSAPI);
    EXPECT_EQ(cut, nullptr);
    const std::string text = cap.Text();
    EXPECT_NE(text.find("Import of security context failed"), std::string::npos) << text;
    // The dump's first line: offset 0 and the export's first four bytes.
    char head[24];
    snprintf(head, sizeof head, "  0x00000  %02x%02x%02x%02x", garbled[0], garbled[1], garbled[2],
             garbled[3]);
    EXPECT_NE(text.find(head), std::string::npos) << "the export is dumped\n" << text;
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    SNC_HDL moved = nullptr;
    int code = 1;
    if (SncImportContext(buf.data(), static_cast<int>(len), &moved) == SNCERR_OK) {
      const void *out = nullptr, *back = nullptr;
      int olen = 0, blen = 0;
      const char *peer = nullptr;
      if (SncProcessInput(moved, frame.data(), static_cast<int>(frame.size()), &out, &olen, &back,
                          &blen) == SNCERR_OK &&
          olen == static_cast<int>(next.size()) && memcmp(out, next.data(), next.size()) == 0 &&
          SncGetPeerName(moved, &peer) == SNCERR_OK && strcmp(peer, "p:alice@ZOR.TEST") == 0)
        code = 0;
      else
        code = 2;
    }
    _exit(code);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The data calls' trace: the return values from level 2, the input and the
// output dumped from level 3 (user data only in its first 256 bytes there,
// handshake frames and received frames whole), everything from level 4.
TEST_F(SncSessionTest, DataCallsDumpTheirBytesByLevel) {
  struct Row {
    int level;
    const char *out_in, *out_frame, *in_frame, *in_data;  // null: no dump
  };
  const Row rows[] = {
      {2, nullptr, nullptr, nullptr, nullptr},
      {3, "len=1000) head-only", "head-only", "full", "len=1000) head-only"},
      {4, "len=1000) full", "full", "full", "len=1000) full"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("level " + std::to_string(r.level));
    Pair p;
    Make(p, SNC_QOP_PRIVACY);
    ASSERT_TRUE(p.Send(p.ini, "hello", nullptr)) << SncErrorName(p.last_rc);
    const std::string block = Block(1000, 3);
    std::string out_trace, in_trace, frame;
    {
      SncTraceCapture cap(r.level);
      unsigned char idone = 0;
      const void *obuf = nullptr;
      int oused = 0;
      ASSERT_EQ(SncProcessOutput(p.ini, block.data(), static_cast<int>(block.size()), &idone, &obuf,
                                 &oused),
                SNCERR_OK);
      frame.assign(static_cast<const char *>(obuf), oused);
      out_trace = std::regex_replace(cap.Text(), std::regex("0x[0-9a-f]+"), "P");
    }
    {
      SncTraceCapture cap(r.level);
      const void *out = nullptr, *back = nullptr;
      int olen = 0, blen = 0;
      ASSERT_EQ(SncProcessInput(p.acc, frame.data(), static_cast<int>(frame.size()), &out, &olen,
                                &back, &blen),
                SNCERR_OK);
      ASSERT_EQ(std::string(static_cast<const char *>(out), olen), block);
      in_trace = std::regex_replace(cap.Text(), std::regex("0x[0-9a-f]+"), "P");
    }
    const std::string flen = "len=" + std::to_string(frame.size()) + ") ";
    EXPECT_NE(out_trace.find("return values = \"(Privacy) in=1000 of 1000, out=" +
                             std::to_string(frame.size()) + "\""),
              std::string::npos)
        << out_trace;
    EXPECT_NE(in_trace.find("return values = \"(Privacy) in=" + std::to_string(frame.size()) +
                            ", back=0, out=1000\""),
              std::string::npos)
        << in_trace;
    auto dump = [](const std::string &trace, const std::string &title, const std::string &tail) {
      return trace.find("'" + title + "' (addr=P, " + tail + " hexdump") != std::string::npos;
    };
    if (r.out_in == nullptr) {
      EXPECT_EQ(out_trace.find("hexdump"), std::string::npos) << out_trace;
      EXPECT_EQ(in_trace.find("hexdump"), std::string::npos) << in_trace;
      continue;
    }
    EXPECT_TRUE(dump(out_trace, "ibuf", r.out_in)) << out_trace;
    EXPECT_TRUE(dump(out_trace, "obuf", flen + r.out_frame)) << out_trace;
    EXPECT_TRUE(dump(in_trace, "ibuf", flen + r.in_frame)) << in_trace;
    EXPECT_TRUE(dump(in_trace, "outbuf", r.in_data)) << in_trace;
  }
}

// An initiator's refresh on request runs a whole new handshake with our
// acceptor over the MIT library; both sides then go on with the new
// context, and an acceptor's request makes the initiator refresh as well.
TEST_F(SncSessionTest, RequestedRefreshRunsAFullRoundWithARealPeer) {
  for (bool from_acceptor : {false, true}) {
    SCOPED_TRACE(from_acceptor ? "requested by the acceptor" : "requested by the initiator");
    Pair p;
    Make(p, SNC_QOP_PRIVACY);
    ASSERT_TRUE(p.Send(p.ini, "before", nullptr)) << SncErrorName(p.last_rc);
    p.got_acc.clear();
    p.types_to_acc.clear();
    SncTraceCapture cap(3);
    EXPECT_EQ(SncRefreshContext(from_acceptor ? p.acc : p.ini), SNCERR_OK);
    if (from_acceptor) {
      // The acceptor's next output carries the request, taken by the peer.
      const std::string up = Block(600, 4);
      int type = 0;
      ASSERT_TRUE(p.Send(p.acc, up, &type)) << SncErrorName(p.last_rc);
      EXPECT_EQ(p.got_ini, up);
    }
    const std::string block = Block(32000, 5), down = Block(32000, 6);
    int type = 0;
    ASSERT_TRUE(p.Send(p.ini, block, &type)) << SncErrorName(p.last_rc);
    EXPECT_EQ(type, FR_DATA_WRAP);
    EXPECT_EQ(p.got_acc, block);
    // A new FR_INIT reached the acceptor, which took it as a refresh.
    EXPECT_NE(std::find(p.types_to_acc.begin(), p.types_to_acc.end(), FR_INIT),
              p.types_to_acc.end());
    const std::string trace = cap.Text();
    EXPECT_NE(trace.find(from_acceptor ? "Refresh request from remote application received"
                                       : "INITIATING security context refresh"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("ACCEPTING security context refresh cycle"), std::string::npos) << trace;
    EXPECT_NE(trace.find("refresh authentication succeeded"), std::string::npos) << trace;
    EXPECT_EQ(p.ini->state, SNC_STATE_ESTABLISHED);
    EXPECT_EQ(p.acc->state, SNC_STATE_ESTABLISHED);
    p.got_ini.clear();
    ASSERT_TRUE(p.Send(p.acc, down, &type)) << SncErrorName(p.last_rc);
    EXPECT_EQ(p.got_ini, down);
    EXPECT_STREQ(p.acc->peer.printable, "p:alice@ZOR.TEST");
  }
}

// The export into SNC's own buffer: the session leaves, the bytes import
// here into a session that unwraps the peer's next block, and neither the
// export nor the import puts the bytes into the trace.
TEST_F(SncSessionTest, ExportIntoSncsBufferImportsAndIsNeverTraced) {
  Pair p;
  Make(p, SNC_QOP_PRIVACY);
  ASSERT_TRUE(p.Send(p.ini, "first", nullptr)) << SncErrorName(p.last_rc);
  const std::string next = Block(32000, 8);
  unsigned char idone = 0;
  const void *obuf = nullptr;
  int oused = 0;
  ASSERT_EQ(
      SncProcessOutput(p.ini, next.data(), static_cast<int>(next.size()), &idone, &obuf, &oused),
      SNCERR_OK);
  const std::string frame(static_cast<const char *>(obuf), oused);
  const void *ctx = nullptr;
  int ctx_len = 0;
  unsigned char fix = 9;
  SNC_HDL moved = nullptr;
  std::string trace;
  {
    SncTraceCapture cap(4);
    EXPECT_EQ(SncExportContext(&p.acc, nullptr, &ctx_len, &fix), SNCERR_FUNC_ARGS);
    ASSERT_NE(p.acc, nullptr);
    ASSERT_EQ(SncExportContext(&p.acc, &ctx, &ctx_len, &fix), SNCERR_OK);
    EXPECT_EQ(p.acc, nullptr);
    EXPECT_EQ(fix, 0);
    ASSERT_NE(ctx, nullptr);
    ASSERT_GT(ctx_len, 0);
    ASSERT_EQ(SncImportContext(ctx, ctx_len, &moved), SNCERR_OK);
    trace = cap.Text();
  }
  EXPECT_EQ(trace.find("hexdump"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SncExportContext"), std::string::npos) << trace;
  ASSERT_NE(moved, nullptr);
  p.acc = moved;  // the pair ends it
  const void *out = nullptr, *back = nullptr;
  int olen = 0, blen = 0;
  ASSERT_EQ(SncProcessInput(moved, frame.data(), static_cast<int>(frame.size()), &out, &olen, &back,
                            &blen),
            SNCERR_OK);
  EXPECT_EQ(std::string(static_cast<const char *>(out), olen), next);
  const char *peer = nullptr;
  ASSERT_EQ(SncGetPeerName(moved, &peer), SNCERR_OK);
  EXPECT_STREQ(peer, "p:alice@ZOR.TEST");
}

std::string HexGroups(const void *p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    const auto b = static_cast<const unsigned char *>(p)[i];
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// At level 3 every session, name and QOP call writes its entry line and its
// result line with the arguments it names; ACL keys are dumped, the
// exported context (session keys) never.
TEST_F(SncSessionTest, Level3TraceHoldsEveryCallWithItsArguments) {
  Pair p;
  Make(p, SNC_QOP_PRIVACY);
  ASSERT_TRUE(p.Send(p.ini, "hello", nullptr)) << SncErrorName(p.last_rc);
  unsigned char idone = 0;
  const std::string frame = FrameOut(p.ini, "again", &idone);
  std::string trace, ctx_hex;
  const std::string service = std::string(kService), alice = "p:alice@ZOR.TEST";
  {
    SncTraceCapture cap(3);
    const void *key = nullptr;
    int key_len = 0;
    ASSERT_EQ(SncNameToAclKey(kService, &key, &key_len), SNCERR_OK);
    const std::string acl(static_cast<const char *>(key), key_len);
    char buf[256];
    size_t len = 0;
    EXPECT_EQ(SncNameToAclKey_r(kService, buf, 4, &len), SNCERR_BUFFER_TOO_SMALL);
    const char *text = nullptr;
    EXPECT_EQ(SncAclKeyToName(acl.data(), key_len, &text), SNCERR_OK);
    EXPECT_EQ(SncAclKeyToName_r(acl.data(), acl.size(), buf, sizeof buf), SNCERR_OK);
    EXPECT_EQ(SncGetMyName(p.ini, &text), SNCERR_OK);
    EXPECT_EQ(SncGetMyName_r(p.ini, buf, sizeof buf), SNCERR_OK);
    EXPECT_EQ(SncGetMyAclKey(p.ini, &key, &key_len), SNCERR_OK);
    EXPECT_EQ(SncGetMyAclKey_r(p.ini, buf, sizeof buf, &len), SNCERR_OK);
    EXPECT_EQ(SncGetPeerName(p.acc, &text), SNCERR_OK);
    EXPECT_EQ(SncGetPeerAclKey(p.acc, &key, &key_len), SNCERR_OK);
    int life = 0;
    EXPECT_EQ(SncGetIdentity(nullptr, buf, sizeof buf, SNC_ACCEPT, 1, &life), SNCERR_OK);
    EXPECT_EQ(SncGetAdapterName(nullptr, 0, buf, sizeof buf), SNCERR_OK);
    EXPECT_EQ(SncGetPeerAdapterName(p.acc, buf, sizeof buf), SNCERR_OK);
    SNC_HDL s[5] = {};
    for (SNC_HDL &h : s) ASSERT_EQ(SncSessionInit(&h), SNCERR_OK);
    EXPECT_EQ(SncSetMyName(s[0], alice.c_str()), SNCERR_OK);
    EXPECT_EQ(SncSetMyAclKey(s[1], acl.data(), acl.size()), SNCERR_OK);
    EXPECT_EQ(SncSessionAcceptFrom(s[0], 0, kService), SNCERR_OK);
    EXPECT_EQ(SncSessionAcceptFromAK(s[1], 0, acl.data(), acl.size()), SNCERR_OK);
    EXPECT_EQ(SncSessionInitiatorAK(s[2], 1, 0, acl.data(), acl.size()), SNCERR_OK);
    EXPECT_EQ(SncSessionInitiator(s[3], 1, 0, kService), SNCERR_OK);
    EXPECT_EQ(SncSessionAcceptor(s[4], 0), SNCERR_OK);
    for (SNC_HDL &h : s) EXPECT_EQ(SncSessionDone(&h), SNCERR_OK);
    EXPECT_EQ(SncDetectFrame(frame.data(), frame.size()), 1);
    int mn = 0, mx = 0, use = 0, last = 0;
    EXPECT_EQ(SncGetQOP(p.acc, &mn, &mx, &use, &last), SNCERR_OK);
    EXPECT_EQ(SncQueryProtection(p.acc, SNC_QOP_PRIVACY), 1);
    EXPECT_EQ(SncSetQOP(p.acc, SNC_QOP_DEFAULT, SNC_QOP_MAX_DEFAULT, SNC_QOP_DEFAULT), SNCERR_OK);
    EXPECT_EQ(SncRefreshContext(p.ini), SNCERR_OK);
    const void *ctx = nullptr;
    int ctx_len = 0;
    unsigned char fix = 0;
    ASSERT_EQ(SncExportContext(&p.acc, &ctx, &ctx_len, &fix), SNCERR_OK);
    ASSERT_GE(ctx_len, 8);
    ctx_hex = HexGroups(ctx, 8);
    trace = std::regex_replace(cap.Text(), std::regex("0x[0-9a-f]+|\\(nil\\)"), "P");
  }
  const std::string key_len = "len=" + std::to_string([&] {
                                const void *k = nullptr;
                                int n = 0;
                                SncNameToAclKey(kService, &k, &n);
                                return n;
                              }());
  const std::string lines[] = {
      "->> SncNameToAclKey(name=\"" + service + "\", &aclkey=P, &aclkey_len=P)\n",
      "<<- SncNameToAclKey()==ZOR_O_K\n     in: name = \"" + service + "\"\n  'aclkey ' (addr=P, " +
          key_len + ") full hexdump\n",
      "->> SncNameToAclKey_r(name=\"" + service + "\", buf=P, buf_max=4, &buf_len=P)\n",
      "<<- ERROR: SncNameToAclKey_r()==SNCERR_BUFFER_TOO_SMALL\n     in: name = \"" + service +
          "\"\n     in: buf_max = 4\n",
      "->> SncAclKeyToName(aclkey=P, aclkey_len=" + key_len.substr(4) + ", &name=P)\n",
      "<<- SncAclKeyToName()==ZOR_O_K\n  'aclkey ' (addr=P, " + key_len + ") full hexdump\n",
      "    out: name    = \"" + service + "\"\n",
      "->> SncAclKeyToName_r(aclkey=P, aclkey_len=" + key_len.substr(4) + ", buf=P, buf_max=256)\n",
      "->> SncGetMyName(snc_hdl=P, &myname=P)\n<<- SncGetMyName()==ZOR_O_K\n    out: myname = \"" +
          alice + "\"\n",
      "->> SncGetMyName_r(snc_hdl=P, buf=P, buf_max=256)\n<<- SncGetMyName_r()==ZOR_O_K\n    out: myname = \"" +
          alice + "\"\n",
      "->> SncGetMyAclKey(snc_hdl=P, &aclkey=P, &aclkey_len=P)\n<<- SncGetMyAclKey()==ZOR_O_K\n  'aclkey' (addr=P, ",
      "    out: created from = \"" + alice + "\"\n",
      "->> SncGetMyAclKey_r(snc_hdl=P, buf=P, buf_max=256, &buf_len=P)\n<<- SncGetMyAclKey_r()==ZOR_O_K\n",
      "->> SncGetPeerName(snc_hdl=P, &peer_name=P)\n<<- SncGetPeerName()==ZOR_O_K\n    out: peer_name = \"" +
          alice + "\"\n",
      "->> SncGetPeerAclKey(snc_hdl=P, &peer_aclkey=P, &peer_aclkey_len=P)\n<<- SncGetPeerAclKey()==ZOR_O_K\n"
      "  'peer_aclkey' (addr=P, ",
      "->> SncGetIdentity(snc_hdl=P, &name_buf=P,\n   name_len_max=256, role=",
      "<<- SncGetIdentity()==ZOR_O_K\n    out: myname = \"p:",
      "    out: lifetime = \"",
      "->> SncGetAdapterName(snc_hdl=P, slot=0, &name=P, max_len=256)\n<<- SncGetAdapterName()==ZOR_O_K\n"
      "    out: name = \"",
      "->> SncGetPeerAdapterName(snc_hdl=P, &name=P, max_len=256)\n<<- SncGetPeerAdapterName()==ZOR_O_K\n"
      "    out: name = \"",
      "->> SncSessionInit(&snc_hdl=P)\n<<- SncSessionInit()==ZOR_O_K\n    out: &snc_hdl = P\n",
      "->> SncSetMyName(snc_hdl=P, myname=\"" + alice +
          "\")\n<<- SncSetMyName()==ZOR_O_K\n     in: myname = \"" + alice + "\"\n",
      "->> SncSetMyAclKey(snc_hdl=P, aclkey=P, aclkey_len=" + key_len.substr(4) +
          ")\n  'aclkey' (addr=P, " + key_len + ") full hexdump\n",
      "<<- SncSetMyAclKey()==ZOR_O_K\n  'aclkey' (addr=P, " + key_len + ") full hexdump\n",
      "->> SncSessionAcceptFrom(snc_hdl=P, buf_size_hint=0,\n     from_name='" + service +
          "')\n<<- SncSessionAcceptFrom()==ZOR_O_K\n    out: name parses to = \"" + service +
          "\"\n",
      "->> SncSessionAcceptFromAK(snc_hdl=P, buf_size_hint=0,\n     from_aclkey=P, aclkey_len=" +
          key_len.substr(4) + ")\n  'from_aclkey' (addr=P, " + key_len + ") full hexdump\n",
      "<<- SncSessionAcceptFromAK()==ZOR_O_K\n    out: name parses to = \"" + service + "\"\n",
      "->> SncSessionInitiatorAK(snc_hdl=P, auth_type=1, buf_size_hint=0,\n     target=P, target_len=" +
          key_len.substr(4) + ")\n",
      "<<- SncSessionInitiatorAK()==ZOR_O_K\n  'target_acl_key' (addr=P, " + key_len +
          ") full hexdump\n",
      "    out: parses to      = \"" + service + "\"\n",
      "->> SncSessionInitiator(snc_hdl=P, auth_type=1, buf_size_hint=0,\n     target='" + service +
          "')\n",
      "     in: target    = \"" + service + "\"\n    out: parses to = \"" + service + "\"\n",
      "->> SncSessionAcceptor(snc_hdl=P, buf_size_hint=0)\n<<- SncSessionAcceptor()==ZOR_O_K\n",
      "->> SncSessionDone(&snc_hdl=P)\n     snc_hdl=P\n",
      "->> SncDetectFrame(ptr=P, len=" + std::to_string(frame.size()) +
          ")\n  'ptr' (addr=P, len=" + std::to_string(frame.size()) + ") full hexdump\n",
      "<<- SncDetectFrame()==ZOR_O_K\n    out: result = \"true\"\n",
      "->> SncGetQOP(snc_hdl=P, &min=P, &max=P, &qop=P, &last_in=P)\n<<- SncGetQOP()==ZOR_O_K\n"
      "    out: qop values = \"min=Privacy, max=Privacy, use=Privacy, last_in=Privacy\"\n",
      "->> SncQueryProtection(snc_hdl=P, qop=Privacy)\n<<- SncQueryProtection()==ZOR_O_K\n",
      "->> SncSetQOP(snc_hdl=P, min=default, max=max default, qop=default)\n<<- SncSetQOP()==ZOR_O_K\n"
      "     in: qop values = \"min=8 (default), max=9 (max default), use=8 (default)\"\n",
      "->> SncRefreshContext(snc_hdl=P)\n<<- SncRefreshContext()==ZOR_O_K\n     in: &snc_hdl = P\n",
  };
  for (const std::string &l : lines)
    EXPECT_NE(trace.find(l), std::string::npos) << l << "\n---\n" << trace;
  EXPECT_EQ(trace.find(ctx_hex), std::string::npos) << trace;
}

TEST(SncSessionPlain, NeedsInitialisation) {
  SncForget();
  SNC_HDL s = nullptr;
  EXPECT_EQ(SncSessionInit(&s), SNCERR_INIT_FIRST);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(SncSetQOP(nullptr, 8, 9, 8), SNCERR_INIT_FIRST);
  // The query knows no security before SncInit either: -2, not -23.
  SncTraceCapture cap(1);
  EXPECT_EQ(SncQueryProtection(nullptr, SNC_QOP_OPEN), 0);
  const std::string out = cap.Text();
  EXPECT_NE(out.find("SncQueryProtection()==SNCERR_NO_SEC"), std::string::npos) << out;
  EXPECT_EQ(out.find("SNCERR_INIT_FIRST"), std::string::npos) << out;
}

}  // namespace
