// Threads beside a log-on slot's own thread: partner look-ups copy the slot
// while its thread stores error reports and releases it; and callers of the
// bind program's version check that come while it runs.
// ZOR_ICM_STRESS_ROUNDS sets the number of error reports (default 2000).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_testutil.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

int Rounds() {
  const char *v = std::getenv("ZOR_ICM_STRESS_ROUNDS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}

// SEND_ERR messages "err <n>" with code -n, one per receive.
std::atomic<int> g_n{0};
int SendErrRecv(NI_HDL, NIBUFFER **buf, int) {
  const int n = ++g_n;
  std::string m(204, '\0');
  auto be = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  be(0, 7210);
  m[4] = 20;
  be(10, 204);
  be(14, static_cast<uint32_t>(n));
  be(64, static_cast<uint32_t>(-n));
  const std::string text = "err " + std::to_string(n);
  std::memcpy(&m[68], text.data(), text.size());
  if (NiBufAlloc(buf, static_cast<int>(m.size()), W("t")) != 0) return NIEINTERN;
  std::memcpy((*buf)->mpData, m.data(), m.size());
  (*buf)->mDataLen = static_cast<uint32_t>(m.size());
  return 0;
}

// Two threads copy the slot of a logged-on work process while the slot's
// thread replaces its error text with every report and then releases the
// slot: every copy holds a whole text of its own, and nothing is read after
// it was freed.
TEST(IcmExtThreads, PartnerCopiesBesideTheSlotsThread) {
  ThrProcInit();
  ASSERT_EQ(NiInit(), 0);
  ASSERT_EQ(IcmExtLogonInit(), ICM_OK);
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL, hdl = NI_INVALID_HDL;
  ASSERT_EQ(NiBufServerHandleForPort(&port, &lis), 0);
  auto peer = std::make_unique<nitest::Peer>(
      std::vector<std::string>{"uds:/tmp/.zorstream" + std::to_string(port)},
      nitest::PeerScript("icm_ext_peer.py"));
  ASSERT_EQ(peer->Line(), "connected");
  ASSERT_EQ(NiPeek(lis, 20000), 0);
  ICM_EXT_LOGON_SLOT *slot = nullptr;
  ASSERT_EQ(IcmExtLogonAccept(lis, &hdl, &slot), ICM_OK);
  peer->Send("send login 2 0 - 0");
  ASSERT_EQ(peer->Line().substr(0, 4), "sent");
  ASSERT_EQ(IcmMsgProcess(hdl, 20000, slot, nullptr), ICM_OK);
  const int wp = slot->wp_no;

  IcmISetNiFuncs(SendErrRecv, nullptr);
  const int rounds = Rounds();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, copies{0}, started{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      bool first = true;
      while (!done.load()) {
        ICM_EXT_LOGON_SLOT c{};
        const int rc = IcmExtLogonGetInfoForPartner(wp, 2, &c);
        if (rc == ICM_EINVAL) continue;  // released
        if (rc != ICM_OK) {
          ++bad;
          continue;
        }
        ++copies;
        if (first) ++started;
        first = false;
        if (c.err_text != nullptr &&
            Narrow(c.err_text) != "err " + std::to_string(-static_cast<long>(c.err_code)))
          ++bad;
        IcmExtLogonFreeInfo(&c);
      }
    });
  // The reports start once both readers copy.
  while (started.load() < 2) std::this_thread::yield();
  for (int i = 0; i < rounds; ++i)
    if (IcmMsgProcess(hdl, 0, slot, nullptr) != ICM_EPARTNER) ++bad;
  EXPECT_EQ(IcmExtLogonRelease(slot), ICM_OK);
  done = true;
  for (auto &r : readers) r.join();
  IcmISetNiFuncs(nullptr, nullptr);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(copies.load(), 0);
  peer.reset();
  EXPECT_EQ(NiCloseHandle(hdl), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
  NiExit();
}

// Callers that come while the check runs wait for its result and share it;
// the program runs once.
TEST(IcmExtThreads, VersionCheckRunsOnceForCallersAtOnce) {
  icmtest::TempDir dir;
  const std::string prog = dir / "bind";
  const std::string runs = dir / "runs";
  icmtest::WriteFile(prog, "#!/bin/sh\necho run >> '" + runs +
                               "'\nsleep 0.3\necho 'ZOR External Bind 7.21.1, ok'\n");
  chmod(prog.c_str(), 0755);
  IcmIResetBindCheck();
  std::atomic<int> ready{0}, bad{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      ZOR_UC expected[64], found[64];
      if (SkarvelVersionCheck(W(prog.c_str()), expected, 64, found, 64) != ICM_OK) ++bad;
      if (Narrow(found) != "ZOR External Bind 7.21.1") ++bad;
    });
  for (auto &c : callers) c.join();
  EXPECT_EQ(bad.load(), 0);
  std::ifstream in(runs);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) ++n;
  EXPECT_EQ(n, 1);
  IcmIResetBindCheck();
}

}  // namespace
