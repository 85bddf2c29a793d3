// Sends that WinSock fails without an error number, made through the socket
// layer's send seam: NI offers such a send again, bears three of them in
// one call, takes the fourth as a failed system call, and counts them all
// process-wide for its trace.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "krn/dptrc/err.h"
#include "krn/ni/ni.h"
#include "krn/ni/niint.h"
#include "krn/si/sint.h"
#include "tests/krn/ni/ni_testutil.h"

namespace {

using nitest::TraceCapture;

int g_failNext = 0;     // sends the seam still fails
unsigned g_failed = 0;  // sends it failed in this process: NI's count
int g_offers = 0;       // sends offered to the seam

bool FailOne() {
  ++g_offers;
  if (g_failNext <= 0) return false;
  --g_failNext;
  ++g_failed;
  WSASetLastError(0);
  return true;
}
int Send(SOCKET s, const char *buf, int len, int flags) {
  return FailOne() ? SOCKET_ERROR : send(s, buf, len, flags);
}
int WsaSend(SOCKET s, WSABUF *bufs, DWORD count, DWORD *sent, DWORD flags) {
  return FailOne() ? SOCKET_ERROR : WSASend(s, bufs, count, sent, flags, nullptr, nullptr);
}
const SI_W_SEND_CALLS kFailing = {Send, WsaSend};

// A connected pair through NI with the failing sends in place (setting up
// the pair sends nothing).
struct WinSend : testing::Test, nitest::NiPair {
  WinSend() { SiWSetSendCallsForTest(&kFailing); }
  ~WinSend() override {
    SiWSetSendCallsForTest(nullptr);
    g_failNext = 0;
  }
  // The line of the count-th such failure, and whether it is written.
  std::string Line(const char *op, unsigned count) const {
    char s[160];
    std::snprintf(s, sizeof s, "NiIWrite: hdl %d %s WSASend / WSAGetLastError = 0 (count=%u)\n",
                  client, op, count);
    return s;
  }
  static bool Written(unsigned n) {
    return n <= 10 || n == 100 || n == 1000 || n == 10000 || n == 100000 || n % 1000000 == 0;
  }
  // What the server reads of one message or of raw bytes.
  std::string Received(bool raw, unsigned len) {
    char buf[64] = {};
    unsigned got = 0;
    int rc = raw ? NiRawRead(server, reinterpret_cast<ZOR_RAW *>(buf), len, 5000, &got)
                 : NiRead(server, reinterpret_cast<ZOR_RAW *>(buf), sizeof buf, 5000, &got);
    return rc == 0 ? std::string(buf, got) : "rc " + std::to_string(rc);
  }
};

// A message goes out in one gather send (WSASend) with its length, raw bytes
// in a plain send; the call's count starts afresh with every call, and the
// lines need trace level 2.
TEST_F(WinSend, ThreeFailuresWithoutAnErrorAreOfferedAgain) {
  ASSERT_NE(server, NI_INVALID_HDL);
  const struct {
    bool raw;
    int level;
    const char *op;
  } cases[] = {{false, 2, "writev"}, {false, 2, "writev"}, {true, 2, "send"}, {false, 1, "writev"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " at level " + std::to_string(c.level));
    const std::string msg = c.raw ? "raw bytes" : "a message";
    TraceCapture trc(c.level);
    const unsigned before = g_failed;
    g_failNext = 3;
    g_offers = 0;
    unsigned written = 0;
    const int rc =
        c.raw ? NiRawWrite(client, msg.data(), static_cast<int>(msg.size()), 5000, &written)
              : NiWrite(client, msg.data(), static_cast<unsigned>(msg.size()), 5000, &written);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(written, msg.size());
    EXPECT_EQ(g_offers, 4);
    EXPECT_EQ(Received(c.raw, static_cast<unsigned>(msg.size())), msg);
    const std::string text = trc.Text();
    for (unsigned n = before + 1; n <= g_failed; ++n)
      EXPECT_EQ(text.find(Line(c.op, n)) != std::string::npos, c.level >= 2 && Written(n))
          << n << "\n"
          << text;
  }
}

TEST_F(WinSend, FourthFailureInOneCallIsAFailedSystemCall) {
  ASSERT_NE(server, NI_INVALID_HDL);
  TraceCapture trc(2);
  const unsigned before = g_failed;
  g_failNext = 10;
  g_offers = 0;
  unsigned written = 9;
  EXPECT_EQ(NiWrite(client, "lost", 4, 5000, &written), NIEINTERN);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(g_offers, 4);
  EXPECT_EQ(g_failed, before + 4);
  EXPECT_EQ(nitest::Rc(), NIEINTERN);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "internal error");
  EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "NI (network interface)");
  EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "nixxi");
  EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), "WSASend");
  EXPECT_EQ(nitest::Fld(ERR_FLD_DETAIL), "NiIWrite");
  const std::string text = trc.Text();
  for (unsigned n = before + 1; n <= g_failed; ++n)
    EXPECT_EQ(text.find(Line("writev", n)) != std::string::npos, Written(n)) << n << "\n" << text;
}

// The count runs over every call and handle of the process: past the tenth
// only the hundredth is written.
TEST_F(WinSend, CountIsWrittenForTheFirstTenAndTheHundredth) {
  ASSERT_NE(server, NI_INVALID_HDL);
  TraceCapture trc(2);
  const unsigned before = g_failed;
  while (g_failed < 101) {
    g_failNext = 3;
    unsigned written = 0;
    ASSERT_EQ(NiWrite(client, "m", 1, 5000, &written), 0);
    ASSERT_EQ(Received(false, 1), "m");
  }
  const std::string text = trc.Text();
  for (unsigned n = before + 1; n <= g_failed; ++n)
    EXPECT_EQ(text.find(Line("writev", n)) != std::string::npos, Written(n)) << n;
  // The count lives as long as the process: a repeated run starts past it.
  if (before < 100) EXPECT_NE(text.find(Line("writev", 100)), std::string::npos) << text;
}

}  // namespace
