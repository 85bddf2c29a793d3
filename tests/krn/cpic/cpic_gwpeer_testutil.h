// A suite that shares one fake gateway (tests/peers/fake_gateway.py):
// starting the interpreter costs more than the tests themselves, so each
// test accepts its own connections on the suite's peer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/krn/ni/ni_nettest.h"

class FakeGatewaySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer = new nitest::Peer({"serve", "4"}, nitest::PeerScript("fake_gateway.py"));
    port = peer->Value("PORT");
  }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  static inline nitest::Peer *peer = nullptr;
  static inline std::string port;
  nitest::Peer &gw = *peer;
};
