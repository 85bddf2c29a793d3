// Address utilities, address traces, peer trace masks and the accept-list
// search.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krn/thr/thr.h"
#include "ni_testutil.h"

namespace {

// Tests of address helpers on handles that never had a real connection. NI is started once for the
// whole suite, so the tests share its global state: each closes the handles it made and puts back
// the lists and settings it changed.
class NiAddrTrc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ThrProcInit();
    ASSERT_EQ(NiInit(), 0);
  }
  static void TearDownTestSuite() { NiExit(); }
  // Fills the peer address, port and family straight into a new handle, without a connect or
  // accept. The port is passed in host order and stored in network order. The caller ends the
  // handle with NiCloseHandle.
  NITAB *NewConn(const char *peer, uint16_t hostPort) {
    NITAB *p = nullptr;
    EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
    NiISetStat(p, NI_ACCEPTED, cU("t"));
    EXPECT_EQ(NiStrToAddr(&p->con.mPeerAddr, W(peer)), 0);
    p->con.mPeerPort = htons(hostPort);
    p->con.mSocket.family = SI_AF_INET;
    return p;
  }
};

// A colon before the port would run into the groups of an IPv6 text, so "::1" gets a dot, as in
// "::1.3299". The mapped form with its dotted tail gets a colon, like IPv4 addresses, host names
// and the empty text.
TEST_F(NiAddrTrc, AddressPortSeparator) {
  struct {
    const char *text;
    char sep;
  } cases[] = {{"::1", '.'},      {"fe80::1", '.'}, {"::ffff:10.0.0.1", ':'},
               {"10.0.0.1", ':'}, {"myhost", ':'},  {"", ':'}};
  for (const auto &c : cases) EXPECT_EQ(NiIGetAddrPortSep(W(c.text)), c.sep) << c.text;
  ZOR_UC t[16] = cU("::1");
  NiIAddAddrPortSep(t, std::size(t));
  EXPECT_EQ(Narrow(t), "::1.");
  ZOR_UC full[4] = cU("abc");
  NiIAddAddrPortSep(full, std::size(full));  // no room: unchanged
  EXPECT_EQ(Narrow(full), "abc");
}

TEST_F(NiAddrTrc, SolveSocketAddresses) {
  SI_SOCK su{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0}, s4{-1, SI_AF_INET, SI_SOCK_STREAM, 0},
      bad{-1, 77, SI_SOCK_STREAM, 0};
  NI_NODEADDR n;
  // The start value shows that the call for the UNIX socket sets the port to 0, although htons(5)
  // is passed in.
  uint16_t port = 1;
  ZOR_UC path[NI_UDS_PATH_LEN];
  char raw[SI_UDS_PATH_BUF] = "/tmp/.zorstream3200";
  // A path that is there is taken without asking the socket (which is -1).
  ASSERT_EQ(NiISolveSockAddr(nullptr, &su, raw, htons(5), 1, 0, &n, &port, path, std::size(path)),
            0);
  EXPECT_EQ(Narrow(path), "/tmp/.zorstream3200");
  EXPECT_EQ(port, 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&n, &NI_ADDR_LOCAL_INIT));
  // An empty path makes it ask; on a socket that is not open that fails.
  char empty[SI_UDS_PATH_BUF] = {};
  EXPECT_EQ(NiISolveSockAddr(nullptr, &su, empty, 0, 1, 0, &n, &port, path, std::size(path)),
            NIEINVAL);
  const ZOR_RAW a4[4] = {10, 1, 2, 3};
  ASSERT_EQ(NiISolveSockAddr(nullptr, &s4, a4, htons(80), 0, 0, &n, &port, path, std::size(path)),
            0);
  // The port comes back in network order, just as it was passed.
  EXPECT_EQ(port, htons(80));
  // The buffer held the socket path after the first call, so an address without a path must empty
  // it.
  EXPECT_EQ(Narrow(path), "");
  nitest::TraceCapture trc(1);
  ErrFree();
  EXPECT_EQ(NiISolveSockAddr(nullptr, &bad, a4, 0, 0, 0, &n, &port, nullptr, 0), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiISolveSockAddr: invalid family 77");
  // The handle prints as -1 because a null handle pointer was passed; the second -1 is the socket
  // in the structure.
  EXPECT_TRUE(trc.Has("NiISolveSockAddr: invalid family 77 for hdl -1/sock -1"));
}

// Outside text (host names, paths) reaches the line once and literally:
// a "%n" or "%s" in it is never read as a format.
TEST_F(NiAddrTrc, AddressTextIsPutInLiterally) {
  ZOR_UC out[512];
  // Passes its arguments on as a va_list. In the format, "%%s" marks the place of the address
  // text, while the other conversions take the arguments as usual.
  auto fmt = [&](const ZOR_UC *text, const ZOR_UC *f, ...) {
    va_list ap;
    va_start(ap, f);
    NiIFormatWithAddr(out, std::size(out), text, f, ap);
    va_end(ap);
    return Narrow(out);
  };
  EXPECT_EQ(
      fmt(cU("10.0.0.1:80"), cU("%s: hdl %d connected to %%s (%s)"), cU("NiIConnect"), 5, cU("x")),
      "NiIConnect: hdl 5 connected to 10.0.0.1:80 (x)");
  EXPECT_EQ(fmt(cU("evil%n%s%x"), cU("%s: peer %%s"), cU("f")), "f: peer evil%n%s%x");
  // An argument holding "%s" before the mark does not steal the place.
  EXPECT_EQ(fmt(cU("ADDR"), cU("%s then %%s"), cU("arg%s")), "arg%s then ADDR");
  // Without a mark the address text is left out and the rest is formatted as usual.
  EXPECT_EQ(fmt(cU("ADDR"), cU("no mark %d"), 3), "no mark 3");
}

TEST_F(NiAddrTrc, TraceLines) {
  // Lines up to level 2 are captured, so the level 3 line T4 must not appear.
  nitest::TraceCapture trc(2);
  NI_NODEADDR a;
  ASSERT_EQ(NiStrToAddr(&a, cU("fe80::1")), 0);
  uint16_t port = htons(3299);
  NiITraceNodeAddr(&a, &port, 0, &tf, 2, cU("%s: to %%s\n"), cU("T1"));
  // Either part may be null: the port then stands alone without a separator, and with both null
  // the mark becomes empty.
  NiITraceNodeAddr(nullptr, &port, 0, &tf, 2, cU("%s: port only %%s\n"), cU("T2"));
  NiITraceNodeAddr(nullptr, nullptr, 0, &tf, 2, cU("%s: empty <%%s>\n"), cU("T3"));
  NiITraceNodeAddr(&a, &port, 0, &tf, 3, cU("%s: level three %%s\n"), cU("T4"));
  std::string t = trc.Text();
  EXPECT_NE(t.find("T1: to fe80::1.3299\n"), std::string::npos) << t;
  EXPECT_NE(t.find("T2: port only 3299\n"), std::string::npos) << t;
  EXPECT_NE(t.find("T3: empty <>\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("T4"), std::string::npos) << t;

  NITAB *p = NewConn("10.9.8.7", 3300);
  trc.Clear();
  NiITracePeerAddr(p, 0, 0, 0, 2, cU("%s: hdl %d peer %%s\n"), cU("T5"), p->mHdl);
  SI_SOCK su{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  char raw[SI_UDS_PATH_BUF] = "/tmp/.zor%sstream";
  NiITraceSockAddr(p, &su, raw, 0, 0, 0, 0, 2, cU("%s: path %%s\n"), cU("T6"));
  p->con.mSocket.family = SI_AF_UNIX;
  NiITracePeerAddr(p, 0, 0, 0, 2, cU("%s: %%s\n"), cU("T7"));
  t = trc.Text();
  EXPECT_NE(t.find("T5: hdl " + std::to_string(p->mHdl) + " peer 10.9.8.7:3300\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("T6: path /tmp/.zor%sstream\n"), std::string::npos) << t;
  EXPECT_NE(t.find("T7: UDS addr (3300)\n"), std::string::npos) << t;
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
}

TEST_F(NiAddrTrc, PeerTraceMasks) {
  nitest::TraceCapture trc(1);
  NI_NODEADDR m;
  ASSERT_EQ(NiStrToAddrMask(cU("192.168.0.0/16"), &niTrcPeerList[0].addr, &niTrcPeerList[0].mask,
                            nullptr),
            0);
  ASSERT_EQ(
      NiStrToAddrMask(cU("10.1.0.0/16"), &niTrcPeerList[1].addr, &niTrcPeerList[1].mask, nullptr),
      0);
  // The entries are written straight into the global list, so the count must be set by hand to
  // make both of them visible to the search.
  niTrcPeerNo = 2;
  NITAB *hit = NewConn("10.1.200.3", 1);
  NITAB *miss = NewConn("10.2.0.1", 1);
  NiICheckPeerAddr(hit, &hit->con.mPeerAddr);
  NiICheckPeerAddr(miss, &miss->con.mPeerAddr);
  EXPECT_EQ(hit->mTrace, 1);
  EXPECT_EQ(miss->mTrace, 0);
  EXPECT_TRUE(trc.Has("NiICheckPeerAddr: peer of hdl " + std::to_string(hit->mHdl) +
                      " matches trace mask 10.1.0.0/16\n"));
  // Empties the list again, so that handles of later tests are not matched against these masks.
  niTrcPeerNo = 0;
  (void)m;
  EXPECT_EQ(NiCloseHandle(hit->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(miss->mHdl), 0);
}

TEST_F(NiAddrTrc, AcceptListSearch) {
  NI_AL_ENTRY list[4] = {};
  // The global pointer refers to an array on this function's stack and must be cleared before the
  // function returns.
  niAcceptList = list;
  niAcceptListSize = 4;
  NI_NODEADDR a[6];
  for (int i = 0; i < 6; ++i) a[i] = NiTransIPv4ToNode(htonl(0x0a000001 + i));
  unsigned char isNew = 9;
  // With 0 as the second argument the call just searches: an unknown address gives -1 even though
  // all four slots are free.
  EXPECT_EQ(NiIAlFindEntry(&a[0], 0, &isNew), -1);
  EXPECT_EQ(isNew, 0);
  nitest::TraceCapture trc(2);
  for (int i = 0; i < 4; ++i) {
    int k = NiIAlFindEntry(&a[i], 1, &isNew);
    ASSERT_EQ(k, i);
    EXPECT_EQ(isNew, 1);
    // The test fills in the slot it was given, as the next round must find it taken. A count of 1
    // stands for one open connection.
    list[k].addr = a[i];
    list[k].type = NI_AL_TYPE_FRIENDLY;
    list[k].count = 1;
  }
  EXPECT_TRUE(trc.Has("NiIAlFindEntry: last free accept list entry in use (4)"));
  EXPECT_EQ(NiIAlFindEntry(&a[2], 1, &isNew), 2);
  EXPECT_EQ(isNew, 0);
  // Full, every friendly entry in use: the one after the remembered slot.
  niAlNextSlot = 1;
  EXPECT_EQ(NiIAlFindEntry(&a[5], 1, &isNew), 2);
  EXPECT_EQ(niAlNextSlot, 2);
  EXPECT_TRUE(trc.Has("NiIAlFindEntry: return used friendly slot 2"));
  // A friendly entry without connections is preferred.
  list[0].count = 0;
  // Slot 0 wins although slot 3 would be next after the remembered slot 2, and the remembered slot
  // moves to 0.
  EXPECT_EQ(NiIAlFindEntry(&a[5], 1, &isNew), 0);
  EXPECT_EQ(niAlNextSlot, 0);
  // Suspicious entries are not given away, not even slot 0, which counts no connections, so the
  // new address finds no place.
  for (auto &e : list) e.type = NI_AL_TYPE_SUSPICIOUS;
  EXPECT_EQ(NiIAlFindEntry(&a[5], 1, &isNew), -1);
  EXPECT_TRUE(trc.Has("NiIAlFindEntry: no free slot found (max=4)"));
  EXPECT_EQ(NiIAlFindEntry(&a[5], 0, &isNew), -1);
  niAcceptList = nullptr;
  niAcceptListSize = 0;
}

TEST_F(NiAddrTrc, Flags) {
  NITAB *p = NewConn("10.0.0.1", 1);
  // Open descriptors can be passed to another process over UNIX sockets but not over TCP, so the
  // answer changes with the family alone.
  EXPECT_EQ(NiISendHdlPossible(p), 0);
  p->con.mSocket.family = SI_AF_UNIX;
  EXPECT_EQ(NiISendHdlPossible(p), 1);
  // The setting is global and is put back below for the tests that follow.
  unsigned char saved = g_connectAcl;
  EXPECT_EQ(NiISetConnectAcl(1), 0);
  EXPECT_EQ(g_connectAcl, 1);
  NiISetConnectAcl(saved);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
}

}  // namespace
