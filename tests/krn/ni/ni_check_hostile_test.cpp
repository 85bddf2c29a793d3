// The peer-version question as a hostile peer and a hurried caller meet it:
// which message the question takes as its answer, and what a question that
// gave up leaves for the caller's next read.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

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
      NITAB *p = nitest::ConnectedHandle(sv[i], SI_AF_UNIX);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(NiIBlockMode(p, 0, 0), 0);
      hdl_[i] = p->mHdl;
    }
  }
  void TearDown() override {
    for (NI_HDL h : hdl_)
      if (h != NI_INVALID_HDL) NiCloseHandle(h);
    NiFixture::TearDown();
  }
  NI_HDL hdl_[2] = {NI_INVALID_HDL, NI_INVALID_HDL};
};

// The peer's own one-byte message, sent before the question, is its data,
// not the answer: it must reach the caller's read, and the version must be
// the peer's.
TEST_F(NiCheckHostile, PeersDataIsNotTheVersionAnswer) {
  const ZOR_RAW data[1] = {'x'};
  unsigned written = 0;
  ASSERT_EQ(NiWrite(hdl_[1], data, 1, 1000, &written), 0);
  unsigned char version = 0;
  const int rc = NiGetPeerVersion(hdl_[0], 200, &version);
  EXPECT_FALSE(rc == 0 && version == 'x') << "the peer's data byte was taken as its version";
  ZOR_RAW buf[64];
  unsigned read = 0;
  EXPECT_EQ(NiRead(hdl_[0], buf, sizeof buf, 0, &read), 0) << "the peer's message is lost";
  EXPECT_EQ(read, 1u);
}

// A question whose read timed out leaves its answer on the line; the
// caller's next read must not return it as a one-byte message of the peer.
TEST_F(NiCheckHostile, LateVersionAnswerIsNotTheNextReadsData) {
  unsigned char version = 0;
  ASSERT_EQ(NiGetPeerVersion(hdl_[0], 0, &version), NIETIMEOUT);
  ZOR_RAW buf[64];
  unsigned read = 0;
  // The peer answers the question inside its read.
  ASSERT_EQ(NiRead(hdl_[1], buf, sizeof buf, 1000, &read), NIEPING);
  read = 99;
  const int rc = NiRead(hdl_[0], buf, sizeof buf, 1000, &read);
  EXPECT_FALSE(rc == 0 && read == 1)
      << "the late version answer came back as a message of the peer (byte " << int{buf[0]} << ")";
}

}  // namespace
