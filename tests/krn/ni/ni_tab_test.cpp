// Handle table, handle records and states; start-up, exit and thread
// blocks.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/thr/thr.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

class NiTab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ThrProcInit(); }
  void SetUp() override {
    ASSERT_EQ(niIsInitialized.load(), 0);
    ErrFree();
  }
  void TearDown() override {
    while (niIsInitialized.load() > 0) NiExit();
    niIsInitialized.store(0);
  }
  // A connection entry in a usable state (no socket).
  static NI_HDL NewConn() {
    NITAB *p = nullptr;
    EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
    NiISetStat(p, NI_CONNECTED, cU("test"));
    return p->mHdl;
  }
};

TEST_F(NiTab, HandleNumbersAndGenerations) {
  ASSERT_EQ(NiInit3(4), 0);
  std::vector<NI_HDL> h;
  for (int i = 0; i < 4; ++i) h.push_back(NewConn());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i] >> 3, i) << "a fresh table gives out slots in order";
  // Full: the detail names the table size.
  NITAB *p = nullptr;
  EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), NIEINVAL);
  EXPECT_EQ(Detail(), "NiICreateHandle: no more free handles (4)");
  // Close and create at once: the same slot, the next generation, and the
  // old number is refused.
  ASSERT_EQ(NiCloseHandle(h[1]), 0);
  NI_HDL n = NewConn();
  EXPECT_EQ(n >> 3, 1);
  EXPECT_EQ(n & 7, ((h[1] & 7) + 1) & 7);
  ErrFree();
  EXPECT_EQ(NiCloseHandle(h[1]), NIEINVAL);
  EXPECT_EQ(Detail(), "NiCloseHandle: invalid hdl " + std::to_string(h[1]));
  // The generation wraps after eight reuses.
  NI_HDL g = n;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(NiCloseHandle(g), 0);
    g = NewConn();
  }
  EXPECT_EQ(g, n);
}

// The free list is a stack: with other slots free, the slot closed last is
// the next one given out, with the next generation, so the old number is
// refused while the new one works.
TEST_F(NiTab, FreedSlotsAreReusedLastInFirstOut) {
  ASSERT_EQ(NiInit3(8), 0);
  std::vector<NI_HDL> h;
  for (int i = 0; i < 5; ++i) h.push_back(NewConn());
  for (int i : {1, 4, 2}) ASSERT_EQ(NiCloseHandle(h[i]), 0);
  NI_HDL n = NewConn();
  EXPECT_EQ(n >> 3, 2);
  EXPECT_EQ(n & 7, ((h[2] & 7) + 1) & 7);
  EXPECT_EQ(NiCloseHandle(h[2]), NIEINVAL);
  EXPECT_NE(NiIGetHdl(n, cU("test")).get(), nullptr);
  EXPECT_EQ(NewConn() >> 3, 4);
  EXPECT_EQ(NewConn() >> 3, 1);
  // Then the slots never given out, in order.
  EXPECT_EQ(NewConn() >> 3, 5);
  EXPECT_EQ(NewConn() >> 3, 6);
}

TEST_F(NiTab, HandleCheck) {
  ASSERT_EQ(NiInit3(16), 0);
  TraceCapture trc(1);
  NITAB *initial = nullptr;
  ASSERT_EQ(NiICreateHandle(&initial, NI_INITIAL_CON, &tf), 0);
  struct {
    NI_HDL hdl;
    bool warning;
  } cases[] = {
      {-1, false}, {-2, true}, {16 << 3, true}, {initial->mHdl, true}, {(3 << 3) | 1, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hdl);
    trc.Clear();
    ErrFree();
    EXPECT_EQ(NiCloseHandle(c.hdl), NIEINVAL);
    EXPECT_EQ(Detail(), "NiCloseHandle: invalid hdl " + std::to_string(c.hdl));
    EXPECT_EQ(nitest::Rc(), NIEINVAL);
    EXPECT_EQ(trc.Has("*** WARNING => NiCloseHandle: invalid hdl"), c.warning);
  }
  // -1 shows only from level 2, as a plain line.
  ct_level = 2;
  trc.Clear();
  EXPECT_EQ(NiCloseHandle(NI_INVALID_HDL), NIEINVAL);
  EXPECT_TRUE(trc.Has("NiCloseHandle: invalid hdl -1\n"));
  EXPECT_FALSE(trc.Has("WARNING"));
  // Datagram handles close elsewhere.
  for (NI_STAT st : {NI_DG_UNCONNECTED, NI_DG_CONNECTED}) {
    NITAB *d = nullptr;
    ASSERT_EQ(NiICreateHandle(&d, NI_INITIAL_CON, &tf), 0);
    NiISetStat(d, st, cU("test"));
    EXPECT_EQ(NiCloseHandle(d->mHdl), NIEINVAL);
    EXPECT_EQ(Detail(), std::string("NiCloseHandle: parameter invalid (pHdl->mType == ") +
                            Narrow(NiIGetStatName(st)) + ")");
  }
  NI_HDL h = NewConn();
  EXPECT_EQ(NiCloseHandle(h), 0);
  EXPECT_EQ(NiCloseHandle(h), NIEINVAL);  // twice: the check refuses it
}

TEST_F(NiTab, StatesAndTheirTrace) {
  ASSERT_EQ(NiInit(), 0);
  TraceCapture trc(2);
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_LIS, &tf), 0);
  EXPECT_TRUE(
      trc.Has("NiICreateHandle: hdl " + std::to_string(p->mHdl) + " state NI_INITIAL_LIS\n"));
  EXPECT_EQ(p->lis.mIPSocket.socketNo, NI_INVALID_SOCK);
  EXPECT_EQ(p->lis.mUDSocket.socketNo, NI_INVALID_SOCK);
  EXPECT_EQ(p->mBlockMode, 1);
  NiISetStat(p, 99, cU("caller"));
  EXPECT_EQ(p->mType, 99);
  EXPECT_TRUE(trc.Has("caller: state of hdl " + std::to_string(p->mHdl) + " ???\n"));
  // The trace switch brings a handle's flow lines down to level 1.
  ct_level = 1;
  trc.Clear();
  NiISetStat(p, NI_LISTEN, cU("caller"));
  EXPECT_EQ(trc.Text(), "");
  p->mTrace = 1;
  NiISetStat(p, NI_LISTEN, cU("caller"));
  EXPECT_TRUE(trc.Has("caller: state of hdl " + std::to_string(p->mHdl) + " NI_LISTEN\n"));
  const char *names[] = {"NI_FREE",     "NI_INITIAL_LIS",  "NI_INITIAL_RIL",   "NI_INITIAL_CON",
                         "NI_LISTEN",   "NI_RI_LISTEN",    "NI_CONN_WAIT",     "NI_CONNECTED",
                         "NI_ACCEPTED", "NI_DG_CONNECTED", "NI_DG_UNCONNECTED"};
  const NI_STAT values[] = {0, 1, 2, 3, 17, 34, 52, 53, 54, 71, 72};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Narrow(NiIGetStatName(values[i])), Narrow(names[i]));
  EXPECT_EQ(Narrow(NiIGetStatName(5, cU("INVALID"))), "INVALID");
  // A new handle inherits the trace-all switch.
  nip_trace_all = 1;
  NITAB *q = nullptr;
  ASSERT_EQ(NiICreateHandle(&q, NI_INITIAL_CON, &tf), 0);
  EXPECT_EQ(q->mTrace, 1);
  nip_trace_all = 0;
  NITAB *r = nullptr;
  EXPECT_EQ(NiICreateHandle(&r, 7, &tf), NIEINVAL);
  EXPECT_EQ(Detail(), "NiICreateHandle: invalid type (7)");
}

// The close writes one line by state; whatever the state, the slot is free
// afterwards. A second close of a freed entry is refused and leaves the
// free list alone.
TEST_F(NiTab, CloseByStateAndASecondClose) {
  ASSERT_EQ(NiInit3(2), 0);
  TraceCapture trc(2);
  struct {
    NI_STAT kind, state;
    const char *line;  // "%h": the handle number
    int rc;
  } cases[] = {
      {NI_INITIAL_CON, NI_INITIAL_CON, "NiICloseHandle: closing initial hdl %h\n", 0},
      {NI_INITIAL_LIS, NI_INITIAL_LIS, "NiICloseHandle: closing initial hdl %h\n", 0},
      {NI_INITIAL_CON, NI_CONN_WAIT,
       "NiICloseHandle: called for hdl %h while waiting for connection\n", 0},
      {NI_INITIAL_CON, NI_CONN_WAIT, "NiICloseHandle: shutdown and close hdl %h/sock -1\n", 0},
      {NI_INITIAL_CON, NI_ACCEPTED, "NiICloseHandle: shutdown and close hdl %h/sock -1\n", 0},
      {NI_INITIAL_LIS, NI_LISTEN, "NiICloseHandle: shutdown and close hdl %h/sock -1 - sock -1\n",
       0},
      {NI_INITIAL_RIL, NI_RI_LISTEN,
       "NiICloseHandle: shutdown and close pseudo listen hdl %h/sock -1\n", NIEINTERN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Narrow(NiIGetStatName(c.state)));
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, c.kind, &tf), 0);
    NiISetStat(p, c.state, cU("test"));
    NI_HDL h = p->mHdl;
    trc.Clear();
    ErrFree();
    EXPECT_EQ(NiICloseHandle(p, 1), c.rc);
    std::string want = c.line;
    for (size_t at; (at = want.find("%h")) != std::string::npos;)
      want.replace(at, 2, std::to_string(h));
    EXPECT_TRUE(trc.Has(want)) << trc.Text();
    EXPECT_EQ(p->mType, NI_FREE);
    if (c.rc == NIEINTERN) EXPECT_EQ(Detail(), "NiIRiSrvCloseHandle: reverse invoke (RI) inactive");
  }
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  NiISetStat(p, NI_CONNECTED, cU("test"));
  ASSERT_EQ(NiICloseHandle(p, 1), 0);
  trc.Clear();
  EXPECT_EQ(NiICloseHandle(p, 1), NIEINVAL);
  EXPECT_TRUE(trc.Has("*** WARNING => NiICloseHandle: hdl " + std::to_string(p->mHdl) +
                      " closed in the meantime; race? (old rc=0)"));
  // Both slots come out once each, then the table is full.
  NITAB *a = nullptr;
  NITAB *b = nullptr;
  NITAB *c = nullptr;
  ASSERT_EQ(NiICreateHandle(&a, NI_INITIAL_CON, &tf), 0);
  ASSERT_EQ(NiICreateHandle(&b, NI_INITIAL_CON, &tf), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(NiICreateHandle(&c, NI_INITIAL_CON, &tf), NIEINVAL);
  EXPECT_EQ(g_pActiveHdlList, b);
  EXPECT_EQ(b->mNext, a);
  EXPECT_EQ(a->mNext, nullptr);
}

TEST_F(NiTab, TrafficControlListRemoval) {
  ASSERT_EQ(NiInit(), 0);
  NITAB *a = nullptr;
  NITAB *b = nullptr;
  ASSERT_EQ(NiICreateHandle(&a, NI_INITIAL_CON, &tf), 0);
  ASSERT_EQ(NiICreateHandle(&b, NI_INITIAL_CON, &tf), 0);
  for (NITAB *p : {a, b}) {  // registered at the front, as the traffic control does
    p->mTcNext = g_pTcHdlList;
    if (g_pTcHdlList) g_pTcHdlList->mTcPrev = p;
    g_pTcHdlList = p;
    p->mInTcList = 1;
  }
  EXPECT_EQ(NiITcDelHdl(a), 0);
  EXPECT_EQ(g_pTcHdlList, b);
  EXPECT_EQ(b->mTcNext, nullptr);
  EXPECT_EQ(NiITcDelHdl(a), NIEINVAL);  // not registered: no message
  EXPECT_EQ(NiITcDelHdl(nullptr), NIEINVAL);
  NiISetStat(b, NI_CONNECTED, cU("t"));
  EXPECT_EQ(NiCloseHandle(b->mHdl), 0);  // closing takes it off the list
  EXPECT_EQ(g_pTcHdlList, nullptr);
}

// A listen entry with a real local stream socket: the keep-path close leaves
// the socket file, the ordinary close removes it.
TEST_F(NiTab, ListenCloseAndTheSocketFile) {
  ASSERT_EQ(NiInit(), 0);
  for (bool keep : {true, false}) {
    std::string path =
        testing::TempDir() + "/ni_tab_" + std::to_string(getpid()) + (keep ? "k" : "r");
    unlink(path.c_str());
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_LIS, &tf), 0);
    ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &p->lis.mUDSocket), SI_OK);
    char raw[SI_UDS_PATH_BUF] = {};
    strncpy(raw, path.c_str(), sizeof raw - 1);
    ASSERT_EQ(SiBind(&p->lis.mUDSocket, raw, sizeof raw, nullptr), SI_OK);
    NiIUdsNoteBound(p, W(path));  // the handle's own file: closing removes it
    ASSERT_EQ(SiListen(&p->lis.mUDSocket, 5), SI_OK);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &p->lis.mIPSocket), SI_OK);
    NiISetStat(p, NI_LISTEN, cU("test"));
    int udsFd = p->lis.mUDSocket.socketNo;
    EXPECT_EQ(keep ? NiCloseHandleKP(p->mHdl) : NiCloseHandle(p->mHdl), 0);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, keep);
    EXPECT_EQ(p->lis.mUDSocket.socketNo, NI_INVALID_SOCK);
    EXPECT_EQ(p->lis.mIPSocket.socketNo, NI_INVALID_SOCK);
    EXPECT_EQ(fcntl(udsFd, F_GETFD), -1);  // the descriptor is closed
    unlink(path.c_str());
  }
}

TEST_F(NiTab, CloseAllAndExitCloseEverySocket) {
  EXPECT_EQ(NiCloseAll(), 0);  // nothing before the start-up
  ASSERT_EQ(NiInit(), 0);
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &p->con.mSocket), SI_OK);
    fds.push_back(p->con.mSocket.socketNo);
    NiISetStat(p, i == 2 ? NI_DG_UNCONNECTED : NI_CONNECTED, cU("t"));
  }
  EXPECT_EQ(NiCloseAll(), 0);
  for (int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(g_pActiveHdlList, nullptr);
  // The final exit closes what is still open.
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &p->con.mSocket), SI_OK);
  int fd = p->con.mSocket.socketNo;
  EXPECT_EQ(NiExit(), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(NiTab, ReferenceCounts) {
  TraceCapture trc(2);
  // A table of no entries cannot be built; nothing stays initialised.
  EXPECT_NE(NiInit3(0), 0);
  EXPECT_EQ(niIsInitialized.load(), 0);
  EXPECT_EQ(nitab, nullptr);
  ASSERT_EQ(NiInit(), 0);
  EXPECT_EQ(ni_max_hdls, 2048);
  trc.Clear();
  ASSERT_EQ(NiInit2(100), 0);
  EXPECT_TRUE(trc.Has(
      "NiInit3: NI already initialized; param 'maxHandles' ignored (init=1;par=100;cur=2048)"));
  EXPECT_EQ(ni_max_hdls, 2048);
  EXPECT_EQ(niIsInitialized.load(), 2);
  NI_HDL h = NewConn();
  trc.Clear();
  EXPECT_EQ(NiExit(), 0);
  EXPECT_TRUE(trc.Has("NiExit: NI library still in use (1)\n"));
  EXPECT_NE(NiIGetHdl(h, cU("t")).get(), nullptr);  // still open
  EXPECT_EQ(NiExit(), 0);
  EXPECT_EQ(nitab, nullptr);
  EXPECT_EQ(ni_max_hdls, 0);
  // One exit too many: the count goes negative and the next start-up says so.
  trc.Clear();
  EXPECT_EQ(NiExit(), 0);
  EXPECT_TRUE(trc.Has("NiExit: NI library already released (-1)\n"));
  EXPECT_EQ(niIsInitialized.load(), -1);
  trc.Clear();
  ASSERT_EQ(NiInit(), 0);
  EXPECT_TRUE(trc.Has("NiInit3: NI initialization negative (-1)"));
  EXPECT_EQ(niIsInitialized.load(), 1);
  EXPECT_EQ(NiExit(), 0);
  ASSERT_EQ(NiInit3(32768), 0);
  EXPECT_EQ(ni_max_hdls, 32768);
}

// The count of start-ups is 16 bits wide: it stops at its ends instead of
// wrapping, so that no start-up builds a second table under the handles in
// use and no exit makes the layer look up without a table.
TEST_F(NiTab, ReferenceCountStopsAtItsEnds) {
  ASSERT_EQ(NiInit(), 0);
  const NI_HDL h = NewConn();
  while (niIsInitialized.load() < INT16_MAX) ASSERT_EQ(NiInit(), 0);
  ErrFree();
  {
    TraceCapture trc(1);
    EXPECT_EQ(NiInit(), NIEINTERN);
    EXPECT_TRUE(trc.Has("NiInit3: NI initialized too often (init=32767)")) << trc.Text();
  }
  EXPECT_EQ(nitest::Detail(), "NiInit3: NI initialized too often (init=32767)");
  EXPECT_EQ(niIsInitialized.load(), INT16_MAX);
  EXPECT_NE(NiIGetHdl(h, cU("t")).get(), nullptr);  // the same table
  while (niIsInitialized.load() > 1) ASSERT_EQ(NiExit(), 0);
  EXPECT_NE(NiIGetHdl(h, cU("t")).get(), nullptr);
  ASSERT_EQ(NiExit(), 0);
  EXPECT_EQ(nitab, nullptr);
  while (niIsInitialized.load() > INT16_MIN) ASSERT_EQ(NiExit(), 0);
  ASSERT_EQ(NiExit(), 0);
  EXPECT_EQ(niIsInitialized.load(), INT16_MIN);
  EXPECT_EQ(nitab, nullptr);
  ASSERT_EQ(NiInit(), 0);  // repairs the negative count
  EXPECT_EQ(niIsInitialized.load(), 1);
}

TEST_F(NiTab, StartUpSettings) {
  TraceCapture trc(2);
  setenv("ZOR_CONNECT_RESTRICTION", "local", 1);
  ASSERT_EQ(NiInit(), 0);
  EXPECT_TRUE(trc.Has("NiIInit: invalid value 'local' for ZOR_CONNECT_RESTRICTION"));
  EXPECT_EQ(g_connectAcl, 0);
  EXPECT_TRUE(trc.Has("NiIInit: allocated nitab (2048 at "));
  NiExit();
  setenv("ZOR_CONNECT_RESTRICTION", "LOCAL", 1);
  ASSERT_EQ(NiInit(), 0);
  EXPECT_EQ(g_connectAcl, 1);
  unsetenv("ZOR_CONNECT_RESTRICTION");
  // Unset, the variable changes nothing: a restriction set before a start
  // holds through it (every start cleared it).
  for (const char *value : {static_cast<const char *>(nullptr), "local"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value) setenv("ZOR_CONNECT_RESTRICTION", value, 1);
    NiExit();
    ASSERT_EQ(NiISetConnectAcl(1), 0);
    ASSERT_EQ(NiInit(), 0);
    EXPECT_EQ(g_connectAcl, 1);
    NiExit();
    ASSERT_EQ(NiISetConnectAcl(0), 0);
    ASSERT_EQ(NiInit(), 0);
    EXPECT_EQ(g_connectAcl, 0);
    unsetenv("ZOR_CONNECT_RESTRICTION");
  }
  // A changed path pattern is back to the default after a new start-up.
  NI_PARAM_DATA d{};
  d.param = NIP_UDS_PATH;
  d.datatype = NI_DT_UCPTR;
  d.value.ucptr_val = const_cast<ZOR_UC *>(cU("/tmp/other%d"));
  ASSERT_EQ(NiSetParamEx(&d), 0);
  NiExit();
  ASSERT_EQ(NiInit(), 0);
  EXPECT_EQ(Narrow(nip_uds_path), "/tmp/.zorstream%d");
}

TEST_F(NiTab, ThreadBlocks) {
  EXPECT_EQ(NiThrInit(), NIECALL);
  EXPECT_EQ(Detail(), "NiThrInit: NI library not initialized (0)");
  ASSERT_EQ(NiInit(), 0);
  ASSERT_EQ(NiIThrInit(), 0);
  NI_THR_GLOB *first = NiIGetThrGlob();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(NiIThrInit(), 0);
  EXPECT_EQ(NiIGetThrGlob(), first);  // the first block stays
  EXPECT_TRUE(NI_ADDR_EQUAL(&first->localAddr, &nip_local_addr));
  // A new thread's block copies the default as it is then; blocks that
  // exist keep theirs.
  NI_NODEADDR saved = nip_local_addr;
  ASSERT_EQ(NiStrToAddr(&nip_local_addr, cU("127.0.0.9")), 0);
  NI_NODEADDR seen{};
  std::thread([&] {
    seen = NiIGetThrGlob()->localAddr;
    NiThrExit(nullptr);
  }).join();
  EXPECT_TRUE(NI_ADDR_EQUAL(&seen, &nip_local_addr));
  EXPECT_TRUE(NI_ADDR_EQUAL(&first->localAddr, &saved));
  nip_local_addr = saved;
  NI_NODEADDR a = NI_ADDR_LOCAL_I4_INIT;
  const ZOR_UC *t = NiAddrToStrStatic(&a, 1);
  EXPECT_EQ(Narrow(t), "127.0.0.1");
  EXPECT_EQ(t, first->addrStr);
  NiThrExit(nullptr);
  EXPECT_EQ(ThrKeyVarGet(&nithr_key), nullptr);
}

}  // namespace
