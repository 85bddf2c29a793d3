// The gateway I/O layer on real loopback handles: the replaceable table,
// the log callback, statistics, look-up refusals, route functions.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "krn/cpic/cpicrc.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwroute.h"
#include "krn/ni/nisel.h"
#include "krn/perf/pfclock.h"
#include "tests/krn/gw/gw_testutil.h"
#include "tests/krn/si/si_testutil.h"
#include "tests/lib/malloc_fail.h"
#include "zoruc.h"

namespace {

// Runs the gateway I/O wrappers over loopback handles in one thread and checks return codes, log
// lines, trace text and counters for exact values. The fixture opens a listen handle, and Pair
// connects a client to it and accepts the server side. LogLine gathers in g_log what the installed
// callback receives; all tests share that vector, so SetUp clears it. Counters go to a GW_STAT
// local to the test, which must be handed to GwSetStat with active set before the calls that are
// to count.
std::vector<std::string> g_log;
void LogLine(int level, const ZOR_UC *format, ...) {
  va_list ap;
  va_start(ap, format);
  ZOR_UC line[700];
  vsnprintfUc(line, 700, format, ap);
  va_end(ap);
  // The level goes in front of the text and the text keeps its own newline, so an accept at level
  // 1 is compared as "1 NiAccept ok (...)\n".
  g_log.push_back(std::to_string(level) + " " + Narrow(line));
}

// NI started, a listen handle on a loopback port, the log and the
// statistics cleared, the defaults back in the table afterwards.
struct Calls {
  // Reports the whole length as written without touching the handle, so a test can pass a made-up
  // one. The slot is kept to show that the last argument arrives unchanged.
  static int Write(NI_HDL, const void *, int length, int, unsigned *written, int slot) {
    *written = static_cast<unsigned>(length);
    last_slot = slot;
    return 0;
  }
  static inline int last_slot = -1;
};

class GwIo : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    // The port goes in by address, and port_ is taken from it after the call, because that is the
    // number Pair has to connect to.
    uint16_t port = 0xFFFF;
    ASSERT_EQ(NiServerHandleForPort(&port, &listen_), 0);
    port_ = std::to_string(port);
    g_log.clear();
  }
  void TearDown() override {
    // The reset belongs here and not at the end of a test: a failed ASSERT leaves the test body
    // early, and a replaced function or callback would then stay for the next test. It runs before
    // NI goes down, the reverse of SetUp.
    gwtest::ResetGwIo();
    NiFixture::TearDown();
  }
  // A connected pair: client through GwConnect, server accepted.
  void Pair(NI_HDL *client, NI_HDL *server) {
    // The connect completes before anyone accepts, because the listening socket queues it; one
    // thread is therefore enough. A failed ASSERT here returns from Pair alone, and the calling
    // test goes on with handles of -1.
    ASSERT_EQ(GwConnect(cU("127.0.0.1"), Widen(port_).c_str(), 5000, client, 0), 0);
    NI_NODEADDR peer{};
    ASSERT_EQ(GwAccept(listen_, 5000, server, &peer), 0);
  }
  NI_HDL listen_ = -1;
  std::string port_;
};

TEST_F(GwIo, LogLinesOfConnectReadWriteClose) {
  GwLogDefCallback(LogLine, GW_LOG_NI);
  NI_HDL c = -1, s = -1;
  Pair(&c, &s);
  ASSERT_GE(g_log.size(), 2u);
  EXPECT_EQ(g_log[0],
            "1 NiConnect(127.0.0.1," + port_ + ",5000) ok (hdl=" + std::to_string(c) + ")\n");
  EXPECT_EQ(g_log[1], "1 NiAccept ok (hdl=" + std::to_string(s) + ", 127.0.0.1)\n");
  g_log.clear();
  char buf[16];
  unsigned n = 0;
  // Nothing has been sent, so a wait of 0 ends in a time-out, which writes no log line. The
  // g_log[0] in the next check is evaluated only if that check fails, so the empty vector is not
  // indexed.
  EXPECT_EQ(GwRead(c, buf, sizeof buf, 0, &n), NIETIMEOUT);
  EXPECT_TRUE(g_log.empty()) << g_log[0];
  EXPECT_EQ(GwClose(s), 0);
  EXPECT_EQ(GwRead(c, buf, sizeof buf, 1000, &n), NIECONN_BROKEN);
  EXPECT_EQ(GwClose(c), 0);
  EXPECT_EQ(GwClose(c), NIEINVAL);
  // Four calls but three lines: the close of s and both closes of c are logged, the read on the
  // broken connection is not.
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_EQ(g_log[0], "1 NiCloseHandle(hdl=" + std::to_string(s) + ") ok\n");
  EXPECT_EQ(g_log[2], "1 NiCloseHandle(hdl=" + std::to_string(c) + ") failed (NIEINVAL)\n");
  // Without the mask bit nothing is logged.
  GwLogDefCallback(LogLine, 0x1);
  g_log.clear();
  EXPECT_EQ(GwClose(c), NIEINVAL);  // closed above: refused, and not logged
  EXPECT_TRUE(g_log.empty());
}

TEST_F(GwIo, RoutePasswordsNeverReachTheLog) {
  GwLogDefCallback(LogLine, GW_LOG_NI);
  // With the listener gone the connect must fail, and its failure line is the one that carries the
  // route. This close goes straight to NI and adds no line, hence exactly one entry below.
  EXPECT_EQ(NiCloseHandle(listen_), 0);
  const std::string route = "/H/127.0.0.1/S/" + port_ + "/P/topsecret/H/gw/S/3300/W/second";
  NI_HDL h = -1;
  EXPECT_NE(GwConnect(Widen(route).c_str(), cU("3300"), 2000, &h, 0), 0);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].find("topsecret"), std::string::npos) << g_log[0];
  EXPECT_EQ(g_log[0].find("second"), std::string::npos) << g_log[0];
  EXPECT_NE(g_log[0].find("/P/***/H/gw/S/3300/W/***"), std::string::npos) << g_log[0];
  ZOR_UC out[64];
  EXPECT_EQ(Narrow(GwMaskRoute(cU("/H/a/S/1/P/pw"), out, 64)), "/H/a/S/1/P/***");
  EXPECT_EQ(Narrow(GwMaskRoute(cU("plainhost"), out, 64)), "plainhost");
  EXPECT_EQ(Narrow(GwMaskRoute(nullptr, out, 64)), "null");
  EXPECT_EQ(Narrow(GwMaskRoute(cU("/H/a/P/pw"), out, 6)), "/H/a/");
}

// The masked text of a trace line that cannot have its room shows the
// mask; no exception leaves the call that traces.
TEST(GwMaskedNoMem, ARouteWithoutRoomShowsTheMask) {
#ifdef ZOR_MALLOC_FAIL_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
  // The route has 15 + 100 = 115 characters, so the allocation made to fail is the one of 117
  // characters' size.
  const std::string route = "/H/gw/S/3300/P/" + std::string(100, 'p');
  // The text's room: its characters, its NUL and the string's own NUL.
  zortest::g_mallocFailSize = (route.size() + 2) * sizeof(ZOR_UC);
  std::string shown;
  try {
    shown = Narrow(GwMasked(Widen(route).c_str()).c_str());
  } catch (...) {
    shown = "an exception";
  }
  // Switched off before the checks, so that the second GwMasked call gets its room and shows the
  // real masked route.
  zortest::g_mallocFailSize = 0;
  EXPECT_EQ(shown, "***");
  EXPECT_EQ(Narrow(GwMasked(Widen(route).c_str()).c_str()), "/H/gw/S/3300/P/***");
#endif
}

TEST_F(GwIo, ReplacedTableIsUsedAndNamed) {
  // Arguments come as function and name pairs. A null pair leaves its entry alone, which the
  // checks on the connect entry at the end confirm.
  GwSetFptr(nullptr, nullptr, nullptr, nullptr, Calls::Write, nullptr, nullptr, nullptr, nullptr,
            nullptr);
  EXPECT_EQ(Narrow(GwIoWriteName()), "GwWrite");  // a function without a name changes nothing
  {
    sitest::TraceCapture trace(2);
    GwSetFptr(nullptr, nullptr, nullptr, nullptr, Calls::Write, cU("MyWrite"), nullptr, nullptr,
              nullptr, nullptr);
    EXPECT_NE(trace.Text().find("GwSetFptr: GwWrite -> MyWrite ("), std::string::npos)
        << trace.Text();
  }
  unsigned w = 0;
  EXPECT_EQ(GwIoWrite(12345, "abc", 3, 0, &w, 17), 0);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(Calls::last_slot, 17);
  EXPECT_EQ(Narrow(GwIoWriteName()), "MyWrite");
  EXPECT_TRUE(GwIoDefaultConnect());
  EXPECT_EQ(Narrow(GwIoConnectName()), "GwConnect");
}

TEST_F(GwIo, StatisticsCountCallsBytesTimeoutsAndFailures) {
  GW_STAT st{};
  st.active = 1;
  GwSetStat(&st);
  NI_HDL c = -1, s = -1;
  Pair(&c, &s);
  unsigned n = 0;
  ASSERT_EQ(GwWrite(c, "0123456789", 10, 1000, &n), 0);
  char buf[64];
  ASSERT_EQ(GwRead(s, buf, sizeof buf, 1000, &n), 0);
  // The ten bytes are already taken, so this read times out. It still counts as a call: two calls,
  // one time-out, and the byte count stays at 10.
  EXPECT_EQ(GwRead(s, buf, sizeof buf, 0, &n), NIETIMEOUT);
  EXPECT_EQ(st.write.calls.rest, 1u);
  EXPECT_EQ(st.write.bytes.rest, 10u);
  EXPECT_EQ(st.read.calls.rest, 2u);
  EXPECT_EQ(st.read.timeouts.rest, 1u);
  EXPECT_EQ(st.read.bytes.rest, 10u);
  EXPECT_GE(st.read.max_usec, st.read.min_usec);
  EXPECT_EQ(st.io_failed, 0u);
  (void)GwClose(c);  // cleanup: the checks are done
  EXPECT_EQ(GwRead(s, buf, sizeof buf, 1000, &n), NIECONN_BROKEN);
  EXPECT_EQ(st.read.calls.rest, 2u);  // a broken connection counts nowhere
  EXPECT_EQ(st.io_failed, 0u);
  // c is closed by now, so the write is refused, and this kind of failure does count in io_failed.
  EXPECT_NE(GwWrite(c, "x", 1, 0, &n), 0);
  EXPECT_EQ(st.io_failed, 1u);
  // Counting off: nothing moves.
  st.active = 0;
  EXPECT_NE(GwWrite(c, "x", 1, 0, &n), 0);
  EXPECT_EQ(st.io_failed, 1u);
  // Carries into the millions.
  st.active = 1;
  // Ten more bytes make 1000005, which is kept as mill 1 and rest 5.
  st.read.bytes.rest = 999995;
  NI_HDL c2 = -1, s2 = -1;
  Pair(&c2, &s2);
  ASSERT_EQ(GwWrite(c2, "0123456789", 10, 1000, &n), 0);
  GwRead(s2, buf, sizeof buf, 1000, &n);
  EXPECT_EQ(st.read.bytes.mill, 1u);
  EXPECT_EQ(st.read.bytes.rest, 5u);
}

// Across the statistics clock's wrap the time counts the step from its
// largest value to 0 too.
TEST_F(GwIo, StatisticsTimeAcrossTheClocksWrap) {
  // The clock's largest value is a global, so it is saved and put back. The checks in between are
  // EXPECTs, which do not return early and skip the restore.
  const uint32_t saved = max_pfclock_val;
  max_pfclock_val = 0xFFFFFFFF;
  // 15 steps up to 0xFFFFFFFF, one more to 0 and 16 up to 0x10 make 32. Likewise below, 10 + 1 + 5
  // = 16.
  EXPECT_EQ(GwIoElapsed(0xFFFFFFF0, 0x10), 32u);
  max_pfclock_val = 1000000;
  EXPECT_EQ(GwIoElapsed(999990, 5), 16u);
  EXPECT_EQ(GwIoElapsed(5, 999990), 999985u);
  max_pfclock_val = saved;
}

TEST_F(GwIo, LookUpsRefuseRoutesAndMarkers) {
  GW_STAT st{};
  st.active = 1;
  GwSetStat(&st);
  NI_NODEADDR a{};
  struct Case {
    const ZOR_UC *host;
    int rc;
  } cases[] = {{cU("/H/gw.example/S/3300"), NIEHOST_UNKNOWN},
               {cU("%%unresolved"), NIEHOST_UNKNOWN},
               {nullptr, NIEINVAL}};
  for (auto &c : cases) {
    // Cleared for each case, so that the error information found afterwards stems from this call
    // and not from the case before.
    ErrClear();
    EXPECT_EQ(GwHostToAddr(c.host, &a), c.rc);
    EXPECT_EQ(ErrIsAInfo(), 1);
  }
  EXPECT_EQ(GwHostToAddr(cU("localhost"), nullptr), NIEINVAL);
  EXPECT_EQ(st.host_to_addr_failed, 0u);  // refused before any look-up
  EXPECT_EQ(GwHostToAddr(cU("127.0.0.1"), &a), 0);
  uint16_t port = 0;
  EXPECT_EQ(GwServToNo(cU("4711"), &port), 0);
  EXPECT_EQ(port, 4711);
  ZOR_UC buf[64];
  EXPECT_EQ(Narrow(GwAddrToHost(&a, buf, 64)), "127.0.0.1");
  EXPECT_EQ(GwAddrToHostCanon(&a, buf, 2), nullptr);
  EXPECT_EQ(st.addr_to_host_failed, 1u);
  EXPECT_EQ(Narrow(GwAddrToHost2(&a, buf, 4)), "???");
}

TEST_F(GwIo, RouteHops) {
  struct Case {
    const char *route;
    int hops;
    int rc;
    const char *host, *serv;
  } cases[] = {
      {"/H/router1/S/3299/P/pw/H/gwhost/S/3301", 2, 0, "gwhost", "3301"},
      {"/H/only/S/3300", 1, 0, "only", "3300"},
      {"", -2, GW_NO_HOST_IN_ROUTE, "", ""},
  };
  for (auto &c : cases) {
    // A negative hops value marks a case whose hop count is not compared.
    if (c.hops >= 0) EXPECT_EQ(GwRouteNoHops(Widen(c.route).c_str()), c.hops) << c.route;
    ZOR_UC hop[GW_ROUTE_LAST_HOP_SIZE];
    EXPECT_EQ(GwRouteGetLastHop(Widen(c.route).c_str(), hop), c.rc) << c.route;
    if (c.rc == 0) {
      EXPECT_EQ(Narrow(hop), c.host);
      // One buffer carries two terminated texts: the host at its start and the service at offset
      // GW_ROUTE_HOST_LEN.
      EXPECT_EQ(Narrow(hop + GW_ROUTE_HOST_LEN), c.serv);
    }
  }
  EXPECT_EQ(GwRouteNoHops(nullptr), -1);
  EXPECT_EQ(GwRouteGetLastHop(nullptr, nullptr), -1);
  // Static because a lambda passed as a plain function pointer cannot capture a local. A static
  // keeps its value when the test is repeated in one process, so it is set to 0 separately.
  static int asked;
  asked = 0;
  auto mine = [](const NI_NODEADDR *a) -> int {
    ++asked;
    return NI_IS_ADDR_IPv4(a) ? 1 : 0;
  };
  EXPECT_EQ(GwIsRouteToMyHost(cU("/H/router/S/1/H/127.0.0.1/S/2"), mine), 1);
  EXPECT_EQ(GwIsRouteToMyHost(cU("/H/router/S/1/H/127.0.0.1/S/2"), nullptr), 0);
  EXPECT_EQ(GwIsRouteToMyHost(cU(""), mine), 0);
  // Three calls but one question: the callback is asked about the last hop's address, not about
  // "router", and the empty route returns 0 without asking.
  EXPECT_EQ(asked, 1);
}

TEST_F(GwIo, SelectSetTrace) {
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet(&set), 0);
  sitest::TraceCapture trace(2);
  // In the trace bit 0x1 shows as R and 0x4 as C, with a dash for a bit not set, so 0x5 reads
  // "R-C" and 0x1 reads "R--".
  GwSelSet(set, listen_, 0x5, nullptr);
  GwSelClear(set, listen_, 0x1);
  EXPECT_NE(trace.Text().find("GwSelSet: set R-C ("), std::string::npos) << trace.Text();
  EXPECT_NE(trace.Text().find("GwSelClear: clear R-- for hdl " + std::to_string(listen_)),
            std::string::npos);
  NiSelDestroySet(&set);
}

TEST_F(GwIo, ResolveSettings) {
  sitest::TraceCapture trace(2);
  EXPECT_EQ(GwNiSetResolveTimeoutFunc(), 0);
  EXPECT_EQ(GwNiSetResolveTimeout(250), 0);
  EXPECT_NE(
      trace.Text().find("GwNiSetResolveTimeoutFunc: NiSetParamEx(NIP_DNS_TIME_FUNC,PFCLOCK) ok"),
      std::string::npos);
  EXPECT_NE(trace.Text().find("GwNiSetResolveTimeout: NiSetParamEx(NIP_DNS_TRC_LIMIT,250) ok"),
            std::string::npos);
  NI_PARAM_DATA d{};
  d.param = NIP_DNS_TRC_LIMIT;
  d.datatype = NI_DT_UINT;
  ASSERT_EQ(NiGetParamEx(&d), 0);
  EXPECT_EQ(d.value.uint_val, 250u);
  // Both settings are put back to 0 and null so that they do not stay for later tests. The struct
  // is reused, so param and datatype must change together with the value member that is filled.
  d.value.uint_val = 0;
  NiSetParamEx(&d);
  d.param = NIP_DNS_TIME_FUNC;
  d.datatype = NI_DT_VOIDPTR;
  d.value.voidptr_val = nullptr;
  NiSetParamEx(&d);
}

}  // namespace

namespace {

TEST_F(GwIo, DatagramsAreReadAndCounted) {
  GW_STAT st{};
  st.active = 1;
  GwSetStat(&st);
  GwLogDefCallback(LogLine, GW_LOG_NI);
  NI_HDL dg = -1;
  ASSERT_EQ(NiDgHdlCreate(&dg), 0);
  NI_NODEADDR lo = nitest::Addr("127.0.0.1");
  uint16_t port = 0;
  ASSERT_EQ(NiDgHdlBind3(dg, &lo, &port), 0);
  // The handle sends to its own bound port, so it is both sender and receiver, and the datagram is
  // there to be read.
  ASSERT_EQ(NiDgHdlSendTo(dg, &lo, port, "hello", 5, nullptr), 0);
  char buf[32];
  unsigned n = 0;
  ASSERT_EQ(GwNiDgHdlRecvFrom(dg, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "hello");
  EXPECT_EQ(st.read.calls.rest, 1u);
  EXPECT_EQ(st.read.bytes.rest, 5u);
  EXPECT_EQ(GwNiDgHdlRecvFrom(-1, buf, sizeof buf, &n), NIEINVAL);
  EXPECT_EQ(st.io_failed, 1u);
  // The successful receive leaves no line; the one entry is the failure on handle -1.
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "1 NiDgHdlRecvFrom(-1) failed (NIEINVAL)\n");
  (void)NiDgHdlClose(dg);  // cleanup: the checks are done
}

// A connection accepted over the local stream socket of a port has no
// port of its own; its name's path carries the number.
TEST_F(GwIo, HandleNameOfALocalStreamSocket) {
  NI_HDL c = -1, s = -1;
  Pair(&c, &s);
  ZOR_UC path[NI_UDS_PATH_LEN + 1] = {};
  // Both start at 1, so a port of 0 can only come from the call itself.
  uint16_t raw = 1, viaGw = 1;
  ASSERT_EQ(NiHdlGetName(s, nullptr, &raw, path), 0);
  if (raw != 0 || Narrow(path).rfind("/tmp/.zorstream", 0) != 0)
    GTEST_SKIP() << "the loopback connection did not use a local stream socket";
  NI_NODEADDR a{};
  ASSERT_EQ(GwHdlGetName(s, &a, &viaGw), 0);
  EXPECT_EQ(std::to_string(viaGw), port_);
  (void)GwClose(c);  // cleanup: the checks are done
  (void)GwClose(s);  // cleanup: the checks are done
}

}  // namespace
