// Waits over poll entries and select masks, and the wake-up signals of a
// datagram handle, on real loopback sockets with failures injected at the
// socket layer's seam.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "krn/si/sipuxsys.h"
#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

namespace {

class NiWait : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
  }
  void TearDown() override {
    close(pair_[0]);
    close(pair_[1]);
    NiFixture::TearDown();
  }
  int pair_[2];
};

TEST_F(NiWait, PollReadyAndTimeOut) {
  SI_POLL_FD fd{pair_[0], SI_POLLIN, 0};
  unsigned ready = 7;
  {
    TraceCapture trc(3);
    EXPECT_EQ(NiIPoll(&fd, 1, 0, &ready), NIETIMEOUT);
    EXPECT_EQ(ready, 0u);
    EXPECT_FALSE(trc.Has("TIMEOUT occured")) << trc.Text();  // a mere look says nothing
  }
  {
    TraceCapture trc(3);
    EXPECT_EQ(NiIPoll(&fd, 1, 20, &ready), NIETIMEOUT);
    EXPECT_TRUE(trc.Has("NiIPoll: TIMEOUT occured (20 ms)")) << trc.Text();
  }
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  EXPECT_EQ(NiIPoll(&fd, 1, -1, &ready), 0);
  EXPECT_EQ(ready, 1u);
  EXPECT_TRUE(fd.revents & SI_POLLIN);
}

// Interrupted and EAGAIN-answered waits are repeated; the 5000th EAGAIN
// gives up.
TEST_F(NiWait, PollRepeatsInterruptedWaits) {
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  SI_POLL_FD fd{pair_[0], SI_POLLIN, 0};
  SiPInjectErrno(SI_P_POLL, EINTR, 3);
  EXPECT_EQ(NiIPoll(&fd, 1, 1000, nullptr), 0);
  {
    TraceCapture trc(1);
    SiPInjectErrno(SI_P_POLL, EAGAIN, 3);
    EXPECT_EQ(NiIPoll(&fd, 1, 1000, nullptr), 0);
    EXPECT_TRUE(trc.Has("NiIPoll: poll looped 3 times, caused by EAGAIN (limit=5000)"))
        << trc.Text();
  }
  TraceCapture trc(1);
  ErrFree();
  SiPInjectErrno(SI_P_POLL, EAGAIN, 5000);
  EXPECT_EQ(NiIPoll(&fd, 1, 1000, nullptr), NIEINTERN);
  EXPECT_TRUE(trc.Has("poll looped 5000 times")) << trc.Text();
  EXPECT_TRUE(ErrIsAInfo());
}

TEST_F(NiWait, SelectReadyTimeOutAndClosedDescriptor) {
  // The select width follows the highest descriptor the layer set up.
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
  ASSERT_EQ(NiIInitSocket(p, &p->con.mSocket), 0);
  EXPECT_EQ(NiISelect(nullptr, nullptr, 100, nullptr), NIETIMEOUT);
  SI_FD_MASK rd;
  SI_FD_ZERO(&rd);
  SI_SOCK s{pair_[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  SI_FD_SET(&s, &rd);
  ASSERT_LT(pair_[0], NiIMaxSocketNo());
  EXPECT_EQ(NiISelect(&rd, nullptr, 0, nullptr), NIETIMEOUT);
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  SI_FD_ZERO(&rd);
  SI_FD_SET(&s, &rd);
  unsigned ready = 0;
  EXPECT_EQ(NiISelect(&rd, nullptr, 1000, &ready), 0);
  EXPECT_EQ(ready, 1u);
  // A descriptor that is not open: the sets are traced from level 1.
  int gone = dup(pair_[0]);
  close(gone);
  SI_SOCK g{gone, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  SI_FD_ZERO(&rd);
  SI_FD_SET(&g, &rd);
  if (gone < NiIMaxSocketNo()) {
    TraceCapture trc(1);
    EXPECT_EQ(NiISelect(&rd, nullptr, 0, nullptr), NIEINTERN);
    EXPECT_TRUE(trc.Has("NiISelect: fds in read-mask: " + std::to_string(gone) + " "))
        << trc.Text();
  }
  EXPECT_EQ(NiICloseHandle(p, 0), 0);
}

// A mask is traced as one line however many descriptors it holds: 3000 of
// them do not fit one line's room, and the line is not cut there.
TEST_F(NiWait, LongMaskIsTracedWhole) {
  SI_FD_MASK rd;
  SI_FD_ZERO(&rd);
  std::string want = "NiISelect: fds in read-mask: ";
  for (int fd = 0; fd < 3000; ++fd) {
    SI_SOCK s{fd, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    SI_FD_SET(&s, &rd);
    want += std::to_string(fd) + " ";
  }
  want += "\n";
  TraceCapture trc(3);
  const int rc = NiISelect(&rd, nullptr, 0, nullptr);
  EXPECT_TRUE(rc == 0 || rc == NIETIMEOUT || rc == NIEINTERN) << rc;
  EXPECT_TRUE(trc.Has(want)) << trc.Text().substr(0, 400);
  EXPECT_FALSE(trc.Has("data was truncated"));
  EXPECT_TRUE(trc.Has("NiISelect: write-mask is NULL\n"));
}

// The overrun warning rounds the time-out to seconds without wrapping: the
// longest time-out, met at once, is no overrun.
TEST_F(NiWait, LongestTimeOutIsNoOverrun) {
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  const int saved = nip_pollTrcLimit;
  nip_pollTrcLimit = 1;
  TraceCapture trc(1);
  SI_POLL_FD fd{pair_[0], SI_POLLIN, 0};
  EXPECT_EQ(NiIPoll(&fd, 1, INT_MAX, nullptr), 0);
  SI_FD_MASK rd;
  SI_FD_ZERO(&rd);
  SI_SOCK s{pair_[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  SI_FD_SET(&s, &rd);
  if (pair_[0] <= NiIMaxSocketNo()) EXPECT_EQ(NiISelect(&rd, nullptr, INT_MAX, nullptr), 0);
  nip_pollTrcLimit = saved;
  EXPECT_FALSE(trc.Has("passed over poll/select timeout")) << trc.Text();
}

// Wake-up signals on a datagram entry bound to the loopback.
TEST_F(NiWait, WakeupSignals) {
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_DGRAM, 0};
  ASSERT_EQ(NiIInitSocket(p, &p->con.mSocket), 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  ASSERT_EQ(NiIBindSocket(p, &p->con.mSocket, &lo, &port, 1), 0);
  NiISetStat(p, NI_DG_UNCONNECTED, cU("test"));
  int out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = port;
  auto send = [&](const char *data, size_t n) {
    ASSERT_EQ(sendto(out, data, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(n));
  };
  unsigned char buf[1024];
  unsigned count = 9, len = 0;
  EXPECT_EQ(NiIWakeupReceive(p, 1, &count, buf, sizeof buf, nullptr), NIETIMEOUT);
  EXPECT_EQ(count, 0u);
  for (int i = 0; i < 3; ++i) send("v", 1);
  ASSERT_EQ(NiIPeek(p, SI_PEEK_RD, 5000), 0);
  EXPECT_EQ(NiIWakeupReceive(p, 1, &count, buf, sizeof buf, nullptr), 0);
  EXPECT_EQ(count, 3u);
  send("vv", 2);
  ASSERT_EQ(NiIPeek(p, SI_PEEK_RD, 5000), 0);
  EXPECT_EQ(NiIWakeupReceive(p, 1, &count, buf, sizeof buf, nullptr), NIETOO_BIG);
  // Outside collect mode one datagram, whatever it holds.
  send("hello", 5);
  ASSERT_EQ(NiIPeek(p, SI_PEEK_RD, 5000), 0);
  EXPECT_EQ(NiIWakeupReceive(p, 0, &count, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "hello");
  close(out);
  EXPECT_EQ(NiICloseHandle(p, 0), 0);
}

// The trace file is switched (as a switch from Java does, under the trace
// lock) just as the select wait begins its read-mask line: the line goes
// to the file in force inside its entry, never to the one the switch took
// away (which the switch closes).
thread_local int locksToSwitch = 0;
FILE *switchTo = nullptr;
void SwitchAtEntry(const char *) {
  if (locksToSwitch > 0 && --locksToSwitch == 0) tf = switchTo;
}

TEST_F(NiWait, MaskLinesGoToTheTraceFileInForceInsideTheirEntry) {
  TraceCapture before(3);
  switchTo = tmpfile();
  ASSERT_NE(switchTo, nullptr);
  SI_FD_MASK rd;
  SI_FD_ZERO(&rd);
  SI_SOCK s{pair_[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  SI_FD_SET(&s, &rd);
  // The wait's entries: its time-out, the maximum descriptor, the read
  // mask. The switch comes as the third is taken.
  locksToSwitch = 3;
  DpTrcSetCriticalSectionHook(SwitchAtEntry, nullptr);
  EXPECT_EQ(NiISelect(&rd, nullptr, 0, nullptr), NIETIMEOUT);
  DpTrcSetCriticalSectionHook(nullptr, nullptr);
  locksToSwitch = 0;
  DpLock();
  fflush(switchTo);
  DpUnlock();
  rewind(switchTo);
  std::string after;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, switchTo)) > 0;) after.append(buf, n);
  after = TraceText(after);  // the file holds the system width's characters
  const std::string mask = "NiISelect: fds in read-mask: " + std::to_string(pair_[0]) + " ";
  EXPECT_NE(after.find(mask), std::string::npos) << after;
  EXPECT_EQ(before.Text().find("read-mask"), std::string::npos) << before.Text();
  // The capture puts its own file back; the switched-to one goes.
  tf = nullptr;
  fclose(switchTo);
}

}  // namespace
