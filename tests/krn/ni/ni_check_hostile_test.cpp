// The peer-version question and the keep-alive checks as a hostile peer and
// a hurried caller meet them: which message a question or a check takes as
// its answer, and what one that gave up leaves for the caller's next read.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

class NiCheckHostile : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    if (HasFatalFailure()) return;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (int i = 0; i < 2; ++i) {
      p_[i] = nitest::ConnectedHandle(sv[i], SI_AF_UNIX);
      ASSERT_NE(p_[i], nullptr);
      ASSERT_EQ(NiIBlockMode(p_[i], 0, 0), 0);
      hdl_[i] = p_[i]->mHdl;
    }
  }
  void TearDown() override {
    for (NI_HDL h : hdl_)
      if (h != NI_INVALID_HDL) {
        EXPECT_EQ(NiCloseHandle(h), 0);
      }
    NiFixture::TearDown();
  }
  void Buffered() {
    const unsigned char on = NI_BUFSTAT_ON;
    ASSERT_EQ(NiSetHdlParam(hdl_[0], NIHP_BUFSTAT, &on), 0);
  }
  // The peer reads once: a request of this side is answered inside it.
  int PeerReads(int timeout = 1000) {
    unsigned read = 0;
    return NiRead(hdl_[1], peerBuf_, sizeof peerBuf_, timeout, &read);
  }
  // Writes a message of the peer.
  void PeerSends(const std::string &m) {
    unsigned written = 0;
    ASSERT_EQ(NiWrite(hdl_[1], m.data(), static_cast<int>(m.size()), 1000, &written), 0);
  }
  // This side's next message (rc and bytes).
  std::string Next(int *pRc, int timeout = 1000) {
    std::string buf(4096, '\0');
    unsigned read = 0;
    *pRc = NiRead(hdl_[0], reinterpret_cast<ZOR_RAW *>(buf.data()), static_cast<int>(buf.size()),
                  timeout, &read);
    buf.resize(read);
    return buf;
  }
  NITAB *p_[2] = {nullptr, nullptr};
  NI_HDL hdl_[2] = {NI_INVALID_HDL, NI_INVALID_HDL};
  ZOR_RAW peerBuf_[64];
};

// The peer's messages sent before the question are its data, not the
// answer (one byte long or not, empty, or longer than the question's
// room): the question gives up as on a wrong length, and the caller's next
// read gets the message whole; the answer that comes behind it is no data.
TEST_F(NiCheckHostile, PeersDataIsNotTheVersionAnswer) {
  const std::string cases[] = {"x", "ab", "", std::string(3000, 'm')};
  for (bool buffered : {false, true}) {
    if (buffered) Buffered();
    for (const std::string &data : cases) {
      SCOPED_TRACE(std::string(buffered ? "buffered, " : "plain, ") + std::to_string(data.size()) +
                   " bytes");
      PeerSends(data);
      unsigned char version = 0;
      EXPECT_EQ(NiGetPeerVersion(hdl_[0], 200, &version), NIEINTERN);
      EXPECT_EQ(nitest::Detail(), "NiGetPeerVersion: wrong data length received (" +
                                      std::to_string(data.size()) + "; hdl " +
                                      std::to_string(hdl_[0]) + ")");
      int rc = -1;
      EXPECT_EQ(Next(&rc), data) << "the peer's message is lost";
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(PeerReads(), NIEPING);  // the request, answered
      // Consumed (a buffered read waits on past it to its time-out).
      EXPECT_EQ(Next(&rc, 100), "");
      EXPECT_EQ(rc, buffered ? NIETIMEOUT : NIEPING) << "the late answer came back as data";
    }
  }
}

// A message of the peer whose beginning looks like a control message and
// that an earlier read kept, longer than the question's own room: the
// question gives up on it, and the caller's next read gets it whole.
// (The question handed the first 1024 bytes to the read as the kept
// message and dropped the rest.)
TEST_F(NiCheckHostile, KeptMessageLongerThanTheQuestionsRoomStaysWhole) {
  std::string body(3000, 'k');
  body.replace(0, 9, std::string("NI_RTERR", 9));
  body.replace(16, 4, "\xff\xff\xff\xff");  // an error-information length past its end: data
  const std::string frame = std::string("\0\0\x0b\xb8", 4) + body;
  const int peer = p_[1]->con.mSocket.socketNo;
  ASSERT_EQ(send(peer, frame.data(), 13, 0), 13);
  int rc = -1;
  EXPECT_EQ(Next(&rc, 0), "");
  ASSERT_EQ(rc, NIETIMEOUT);
  ASSERT_EQ(send(peer, frame.data() + 13, frame.size() - 13, 0),
            static_cast<ssize_t>(frame.size() - 13));
  unsigned char version = 0;
  EXPECT_EQ(NiGetPeerVersion(hdl_[0], 200, &version), NIEINTERN);
  EXPECT_EQ(nitest::Detail(), "NiGetPeerVersion: wrong data length received (3000; hdl " +
                                  std::to_string(hdl_[0]) + ")");
  const std::string got = Next(&rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got.size(), body.size()) << "the peer's message is cut";
  EXPECT_TRUE(got == body);
}

// The peer's empty message, kept by the question for the caller's next
// read, is a message like any other: a raw read and a switch to buffering
// are refused while it waits, and the next reads get it and then the
// peer's next message. (Both went ahead as if nothing were kept, and the
// buffered reads never handed the empty message out.)
TEST_F(NiCheckHostile, EmptyMessageKeptByTheQuestionStaysFirst) {
  PeerSends("");
  unsigned char version = 0;
  ASSERT_EQ(NiGetPeerVersion(hdl_[0], 200, &version), NIEINTERN);
  ZOR_RAW b[8];
  unsigned n = 0;
  EXPECT_EQ(NiRawRead(hdl_[0], b, sizeof b, 0, &n), NIEINVAL);
  EXPECT_EQ(n, 0u);
  const unsigned char on = NI_BUFSTAT_ON;
  EXPECT_EQ(NiSetHdlParam(hdl_[0], NIHP_BUFSTAT, &on), NIEINVAL);
  PeerSends("next");
  int rc = -1;
  EXPECT_EQ(Next(&rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Next(&rc), "next");
  EXPECT_EQ(rc, 0);
}

// A question whose read timed out leaves its answer on the line; the
// caller's next read must not return it as a one-byte message of the peer,
// and the peer's message behind it comes next.
TEST_F(NiCheckHostile, LateVersionAnswerIsNotTheNextReadsData) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "plain");
    if (buffered) Buffered();
    unsigned char version = 0;
    ASSERT_EQ(NiGetPeerVersion(hdl_[0], 0, &version), NIETIMEOUT);
    ASSERT_EQ(PeerReads(), NIEPING);
    PeerSends("hello");
    int rc = -1;
    std::string got = Next(&rc);
    if (rc == NIEPING) got = Next(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, "hello");
  }
}

// Control messages on the way are consumed and the question goes on to its
// own answer: the peer's ping (answered) and its own version question.
TEST_F(NiCheckHostile, QuestionReadsPastControlMessagesToItsAnswer) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "plain");
    if (buffered) Buffered();
    ASSERT_EQ(NiCheckEx(hdl_[1], 1000, 1, nullptr), 0);
    unsigned char peerVersion = 0;
    ASSERT_EQ(NiGetPeerVersion(hdl_[1], 0, &peerVersion), NIETIMEOUT);
    std::thread peer([&] {
      // The ping's answer, then the question's (its own late answer is no
      // data either).
      for (int i = 0; i < 3; ++i) EXPECT_EQ(PeerReads(2000), NIEPING);
    });
    unsigned char version = 0;
    EXPECT_EQ(NiGetPeerVersion(hdl_[0], 5000, &version), 0);
    EXPECT_EQ(version, NI_VERSION);
    peer.join();
    int rc = -1;
    EXPECT_EQ(Next(&rc, 200), "");
    EXPECT_EQ(rc, NIETIMEOUT);
  }
}

// A NI_PONG names no ping: the late answer of a check that was given up or
// replaced is no answer to the next check's ping.
TEST_F(NiCheckHostile, LateKeepAliveAnswerIsNotTheNextChecks) {
  struct Case {
    const char *name;
    void (*giveUp)(NI_HDL h);
  } cases[] = {
      {"periodic check cancelled",
       [](NI_HDL h) {
         unsigned pending = 0;
         ASSERT_EQ(NiCheck2(h, 1000, &pending), 0);
         ASSERT_EQ(NiCheck2Cancel(h), 0);
       }},
      {"single check replaced", [](NI_HDL h) { ASSERT_EQ(NiCheckEx(h, 1000, 1, nullptr), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.giveUp(hdl_[0]);
    ASSERT_EQ(NiCheckEx(hdl_[0], 1000, 1, nullptr), 0);
    EXPECT_EQ(PeerReads(), NIEPING);
    EXPECT_EQ(PeerReads(), NIEPING);
    int rc = -1;
    Next(&rc);
    ASSERT_EQ(rc, NIEPING);
    EXPECT_EQ(p_[0]->con.mCheckState, 1) << "the first ping's answer closed the second check";
    Next(&rc);
    ASSERT_EQ(rc, NIEPING);
    EXPECT_EQ(p_[0]->con.mCheckState, 0) << "its own answer did not close the check";
  }
}

// A ping the peer never answers (the layer itself skips one while its
// caller's message is cut on the socket) may cost the check after it its
// answer, never every later check's: single and periodic checks. (Each
// later check took its own answer for the skipped ping's and failed on a
// healthy connection.)
TEST_F(NiCheckHostile, AnUnansweredPingCostsOneCheckAtMost) {
  struct Kind {
    const char *name;
    // Sends a check's ping; then, once its answer was read, whether the
    // check saw it (a check that did not is given up).
    void (*ask)(NI_HDL h);
    bool (*answered)(NI_HDL h, NITAB *p);
  } kinds[] = {
      {"single", [](NI_HDL h) { ASSERT_EQ(NiCheckEx(h, 1000, 1, nullptr), 0); },
       [](NI_HDL, NITAB *p) { return p->con.mCheckState == 0; }},
      {"periodic",
       [](NI_HDL h) {
         unsigned pending = 0;
         ASSERT_EQ(NiCheck2(h, 1000, &pending), 0);
       },
       [](NI_HDL h, NITAB *) {
         unsigned pending = 0;
         const int rc = NiCheck2(h, 1000, &pending);
         if (rc != 0) EXPECT_EQ(NiCheck2Cancel(h), 0);
         return rc == 0;
       }},
  };
  const int peer = p_[1]->con.mSocket.socketNo;
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(k.ask(hdl_[0]));
    char ping[12];
    ASSERT_EQ(recv(peer, ping, sizeof ping, MSG_WAITALL), 12) << "the ping nobody answers";
    if (k.name[0] == 'p') ASSERT_EQ(NiCheck2Cancel(hdl_[0]), 0);
    for (int check = 0; check < 4; ++check) {
      SCOPED_TRACE(check);
      ASSERT_NO_FATAL_FAILURE(k.ask(hdl_[0]));
      ASSERT_EQ(PeerReads(), NIEPING);
      int rc = -1;
      Next(&rc, 100);
      const bool answered = k.answered(hdl_[0], p_[0]);
      if (check > 0) EXPECT_TRUE(answered) << "a healthy connection failed its check";
    }
  }
}

}  // namespace
