// Routes through routers: route strings split into records and tables,
// rewritten and masked; the record's reader on broken records; and
// connects through the Python fake router on loopback: the record it
// receives checked field by field, a plain handle through the route to an
// echo behind it, every router error code, a silent router, and answers
// that are malformed, trickled or oversized.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ni_allocfail.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

using nitest::Hex;

struct Entry {
  std::string host, serv, pw;
};

std::vector<Entry> Entries(const ni_iroute &r) {
  std::vector<Entry> out;
  unsigned off = 0;
  for (int i = 0; i < r.bytes[11]; ++i) {
    ZOR_UC h[64], s[32], p[NI_ROUTE_PASSWD_LEN];
    if (NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) break;
    out.push_back({Narrow(h), Narrow(s), Narrow(p)});
  }
  return out;
}

std::string Secured(const std::string &in, int size) {
  std::vector<ZOR_UC> buf(static_cast<size_t>(size) + 1, '#');
  int rc = NiSecStr2(W(in), buf.data(), size);
  return rc == 0 ? Narrow(buf.data()) : "rc " + std::to_string(rc);
}

class NiRouteStr : public nitest::NiFixture {};

TEST_F(NiRouteStr, RouteStringsBecomeRecordEntries) {
  struct Case {
    const char *route;
    const char *serv;
    std::vector<Entry> entries;
  } cases[] = {
      {"/H/r1/H/h2/S/3300", "3300", {{"r1", "3299", ""}, {"h2", "3300", ""}}},
      {"plainhost", "3300", {{"plainhost", "3300", ""}}},
      {"/H/r1/S/3298/P/pw1/H/h2", "zorgw", {{"r1", "3298", "pw1"}, {"h2", "zorgw", ""}}},
      // A "/W/" password goes to the next hop, whose own "/P/" then stays
      // in its service text.
      {"/H/a/W/pw/H/b/S/3300/P/x", "3300", {{"a", "3299", ""}, {"b", "3300/P/x", "pw"}}},
      // A "/P/" password holding "/W/" is the hop's whole password.
      {"/H/a/P/p1/W/p2/H/b", "1", {{"a", "3299", "p1/W/p2"}, {"b", "1", ""}}},
      {"/H/a/S/1/W/w/H/b/S/2/W/v/H/c", "3", {{"a", "1", ""}, {"b", "2", "w"}, {"c", "3", "v"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.route);
    ni_iroute r;
    ASSERT_EQ(NiBufIHostToRoute(W(c.route), W(c.serv), 1, nullptr, &r), 0);
    EXPECT_EQ(memcmp(r.bytes, "NI_ROUTE\0\x02\x28", 11), 0);
    EXPECT_EQ(r.bytes[11], c.entries.size());
    EXPECT_EQ(r.bytes[12], 1);  // talk mode
    EXPECT_EQ(r.bytes[15], c.entries.size());
    EXPECT_EQ(NiIRouteOffset(&r), 0u);
    auto got = Entries(r);
    ASSERT_EQ(got.size(), c.entries.size());
    unsigned area = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].host, c.entries[i].host);
      EXPECT_EQ(got[i].serv, c.entries[i].serv);
      EXPECT_EQ(got[i].pw, c.entries[i].pw);
      area += static_cast<unsigned>(got[i].host.size() + got[i].serv.size() + got[i].pw.size() + 3);
    }
    EXPECT_EQ(NiIRouteAreaLen(&r), area);
  }
}

TEST_F(NiRouteStr, EntriesBeyondTenThousandBytesAreRefused) {
  ni_iroute r;
  // Two hops of 4997 + 3 bytes fit exactly; a third does not.
  const std::string h(4997, 'h');
  const std::string fits = "/H/" + h + "/S//H/" + h + "/S/";
  ASSERT_EQ(NiBufIHostToRoute(W(fits), cU(""), 0, nullptr, &r), 0);
  EXPECT_EQ(NiIRouteAreaLen(&r), 10000u);
  EXPECT_EQ(NiBufIHostToRoute(W((fits + "/H/x")), cU(""), 0, nullptr, &r), NIETOO_SMALL);
  EXPECT_EQ(Detail(), "NiBufIAddRouteEntry: not enough space (4>10000-10000)");
  // The hop counts are single bytes: 255 hops fit, a 256th does not.
  std::string many;
  for (int i = 0; i < 255; ++i) many += "/H/h";
  ASSERT_EQ(NiBufIHostToRoute(W(many), cU("1"), 0, nullptr, &r), 0);
  EXPECT_EQ(r.bytes[11], 255);
  EXPECT_EQ(NiBufIHostToRoute(W((many + "/H/h")), cU("1"), 0, nullptr, &r), NIETOO_SMALL);
  EXPECT_EQ(Detail(), "NiBufIAddRouteEntry: too many entries (255)");
  // A host name longer than the reader's field is kept whole in the record
  // (and refused where it is read into the field).
  ASSERT_EQ(NiBufIHostToRoute(W("/H/" + std::string(100, 'x') + "/S/1"), cU("1"), 0, nullptr, &r),
            0);
  EXPECT_EQ(NiIRouteAreaLen(&r), 100u + 1 + 2 + 1);
  EXPECT_TRUE(Entries(r).empty());
}

// Records a router could send: nothing is read outside the area, whatever
// its fields claim.
TEST_F(NiRouteStr, BrokenRecordsAreInvalid) {
  ni_iroute good;
  ASSERT_EQ(NiBufIHostToRoute(cU("/H/ab/S/1/P/x"), cU("1"), 0, nullptr, &good), 0);
  struct Case {
    const char *what;
    unsigned areaLen;  // 0: keep
    int cut;           // bytes of the area zeroed from this index (-1: none)
    int fill;          // area bytes set to 'A' from this index (-1: none)
  } cases[] = {
      {"offset at the end", 0, -1, -1},          {"host without end", 2, -1, -1},
      {"service without end", 4, -1, -1},        {"password without end", 6, -1, 5},
      {"area beyond the record", 20000, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ni_iroute r = good;
    const unsigned len = c.areaLen ? c.areaLen : NiIRouteAreaLen(&r);
    r.bytes[16] = static_cast<ZOR_RAW>(len >> 24);
    r.bytes[17] = static_cast<ZOR_RAW>(len >> 16);
    r.bytes[18] = static_cast<ZOR_RAW>(len >> 8);
    r.bytes[19] = static_cast<ZOR_RAW>(len);
    if (c.fill >= 0) memset(r.bytes + NI_ROUTE_HDR_LEN + c.fill, 'A', 1);
    unsigned off = c.areaLen ? 0 : len;
    ZOR_UC h[64];
    EXPECT_EQ(
        NiBufIRouteGetNext(&r, &off, 0, nullptr, h, nullptr, nullptr, nullptr, nullptr, nullptr),
        NIEINVAL);
    EXPECT_EQ(Detail(), "NiBufIRouteGetNext: invalid route received");
  }
  // More remaining hops than entries.
  ni_iroute r = good;
  r.bytes[15] = 2;
  unsigned off = 0;
  int index = 0;
  EXPECT_EQ(
      NiBufIRouteGetNext(&r, &off, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &index),
      NIEINVAL);
}

TEST_F(NiRouteStr, RouteToTableKeepsTheLastHops) {
  NI_ROUTE_TABLE t[2];
  int count = 0;
  ASSERT_EQ(NiRouteToTable(&count, cU("/H/r1/S/3299/H/r2/P/pw/H/h3/S/3300"), t, 2), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Narrow(t[0].host), "r2");
  EXPECT_EQ(Narrow(t[0].serv), "3299");
  EXPECT_EQ(Narrow(t[1].host), "h3");
  EXPECT_EQ(Narrow(t[1].serv), "3300");
  ASSERT_EQ(NiRouteToTable(&count, cU("/H/a/H/b"), nullptr, 0), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(NiRouteToTable(&count, cU("justahost"), t, 2), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Narrow(t[0].host), "justahost");
  EXPECT_EQ(NiRouteToTable(&count, cU("a"), nullptr, 1), NIEINVAL);
  EXPECT_EQ(NiRouteToTable(&count, cU("a"), t, -1), NIEINVAL);
}

// The table's trace: every row, with the mark of the next hop, is one line
// behind its own thread prefix.
TEST_F(NiRouteStr, RouteToTableTracesWholeRows) {
  const int savedRes = ct_time_res;
  ct_time_res = 0;
  std::string text;
  {
    TraceCapture trace(2);
    NI_ROUTE_TABLE t[2];
    int count = 0;
    ASSERT_EQ(NiRouteToTable(&count, cU("/H/r1/H/r2/P/pw/H/h3/S/3300"), t, 2), 0);
    text = trace.Text();
  }
  ct_time_res = savedRes;
  std::string lines;  // each line without its "[Thr n] " prefix
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    size_t from = at;
    if (text.compare(at, 5, "[Thr ") == 0) from = text.find("] ", at) + 2;
    lines.append(text, from, end - from);
    at = end;
  }
  const std::string pad(28, ' ');
  // The current hop, r1, is not among the rows kept: no row is marked.
  const std::string want =
      "NiBufIRouteToTable result from total 3 entries:\n"
      "hostname            /service" +
      pad.substr(3) +
      "\n"
      "r2                  /3299" +
      pad +
      "\n"
      "h3                  /3300" +
      pad +
      "\n"
      "\n";
  EXPECT_NE(lines.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find("< next"), std::string::npos) << text;
}

// With every hop kept, the row of the current hop, the first, is marked.
TEST_F(NiRouteStr, RouteToTableMarksTheCurrentHop) {
  TraceCapture trace(2);
  NI_ROUTE_TABLE t[3];
  int count = 0;
  ASSERT_EQ(NiRouteToTable(&count, cU("/H/r1/H/h2/S/3300"), t, 3), 0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(trace.Has("r1                  /3299" + std::string(28, ' ') + "< next\n"))
      << trace.Text();
  EXPECT_TRUE(trace.Has("h2                  /3300" + std::string(28, ' ') + "\n"));
  EXPECT_FALSE(trace.Has("h2                  /3300" + std::string(28, ' ') + "< next"));
}

// The masked copy that the trace shows cannot be had: the call fails with
// the bytes it asked for, before anything is parsed.
TEST_F(NiRouteStr, RouteToTableWithoutRoomForItsTrace) {
  const std::string route = "/H/r1/P/secret/H/" + std::string(700, 'h');
  const size_t bytes = (route.size() + 1) * sizeof(ZOR_UC);
  TraceCapture trace(2);
  ErrFree();
  NI_ROUTE_TABLE t[2];
  int count = -5;
  nitest::FailNextAlloc(bytes);
  EXPECT_EQ(NiRouteToTable(&count, W(route), t, 2), NIEINTERN);
  EXPECT_FALSE(nitest::AllocFailPending());
  EXPECT_EQ(count, -5);
  const std::string text = "NiRouteToTable: malloc failed for " + std::to_string(bytes) + " bytes";
  EXPECT_EQ(Detail(), text);
  EXPECT_TRUE(trace.Has(text)) << trace.Text();
  EXPECT_FALSE(trace.Has("got '")) << trace.Text();
}

TEST_F(NiRouteStr, ModifyRouteReplacesTheLastHop) {
  struct Case {
    const char *route;
    int size;
    const char *expected;
    int rc;
  } cases[] = {
      {"plainhost", 64, "/H/h9/S/3301", 0},
      {"/H/r1/S/3299/P/pw/H/h2/S/3300", 64, "/H/r1/S/3299/P/pw/H/h9/S/3301", 0},
      {"/H/r1/H/h2/P/old", 64, "/H/r1/S/3299/H/h9/S/3301/P/old", 0},
      {"/H/r1/S/3299/P/pw/H/h2/S/3300", 31, "", NIEINVAL},
      {"/H/router1/S/3299/P/password/H/h2/S/3300", 32, "/H/router1/S/3299/P/password/H/",
       NIETOO_SMALL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.route);
    ZOR_UC buf[64];
    strcpy_sUc(buf, std::size(buf), W(c.route));
    EXPECT_EQ(NiModifyRoute(buf, c.size, cU("h9"), cU("3301")), c.rc);
    if (c.rc != NIEINVAL) EXPECT_EQ(Narrow(buf), Narrow(c.expected));
  }
}

// A hop's host, service or password is never cut to a field and answered
// with success: the rewritten route keeps every hop whole, and a reader
// with fixed fields takes a text whole or refuses it (a cut host would be
// another host, looked up and connected to).
TEST_F(NiRouteStr, NoHopComesOutCut) {
  const std::string host70 = std::string(60, 'r') + ".zor.test", serv40(40, '7'), pw120(120, 'p');
  ZOR_UC buf[512];
  const std::string route = "/H/" + host70 + "/S/" + serv40 + "/P/" + pw120 + "/H/h2/P/" + pw120;
  strcpy_sUc(buf, std::size(buf), W(route));
  ASSERT_EQ(NiModifyRoute(buf, static_cast<int>(std::size(buf)), cU("h9"), cU("3301")), 0);
  EXPECT_EQ(Narrow(buf),
            "/H/" + host70 + "/S/" + serv40 + "/P/" + pw120 + "/H/h9/S/3301/P/" + pw120);

  // The fields hold 63, 31 and 112 characters: at the limit whole, one
  // past it refused, and the reader's offset stays where it was.
  struct Case {
    std::string host, serv, pw;
    int rc;
  } cases[] = {
      {std::string(63, 'h'), std::string(31, '1'), std::string(112, 'p'), 0},
      {std::string(64, 'h'), "3300", "", NIETOO_SMALL},
      {host70, "3300", "", NIETOO_SMALL},
      {"h", std::string(32, '1'), "", NIETOO_SMALL},
      {"h", "3300", std::string(113, 'p'), NIETOO_SMALL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host.size() * 1000000 + c.serv.size() * 1000 + c.pw.size());
    const std::string asRoute =
        "/H/" + c.host + "/S/" + c.serv + (c.pw.empty() ? "" : "/P/" + c.pw);
    ni_iroute r;
    ASSERT_EQ(NiBufIHostToRoute(W(asRoute), cU(""), 0, nullptr, &r), 0);
    ZOR_UC h[64], s[32], p[NI_ROUTE_PASSWD_LEN];
    unsigned off = 0;
    EXPECT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Narrow(h), c.host);
      EXPECT_EQ(Narrow(s), c.serv);
      EXPECT_EQ(Narrow(p), c.pw);
    } else {
      EXPECT_EQ(off, 0u);
    }
    // The table and a connect read the hop the same way.
    NI_ROUTE_TABLE t[1];
    int count = 0;
    const int tableRc = NiRouteToTable(&count, W(asRoute), t, 1);
    if (c.pw.size() <= 112) EXPECT_EQ(tableRc, c.rc);  // the table holds no password
    if (c.rc == 0) EXPECT_EQ(Narrow(t[0].host), c.host);
    if (c.rc != 0 && c.pw.empty()) {
      NI_HDL hdl = NI_INVALID_HDL;
      EXPECT_EQ(NiHandle(W(asRoute + "/H/127.0.0.1"), cU("3300"), 100, &hdl), NIETOO_SMALL);
      EXPECT_EQ(hdl, NI_INVALID_HDL);
    }
  }
}

TEST_F(NiRouteStr, PasswordsAreMasked) {
  struct Case {
    std::string in;
    int extra;  // buffer size beyond the input's length
    std::string out;
  } cases[] = {
      {"/H/r1/P/secret/H/h2/S/3300", 1, "/H/r1/P/***/H/h2/S/3300"},
      {"/H/r1/W/pw1/H/h2/S/3300/P/pw2", 1, "/H/r1/W/***/H/h2/S/3300/P/***"},
      {"/H/a/P//H/b", 1, "/H/a/P//H/b"},
      {"/H/a/P//H/b", 4, "/H/a/P/***/H/b"},
      {"/H/a/P/ab/H/b", 1, "/H/a/P//H/b"},
      // A password holding "/" is hidden whole, up to the next marker.
      {"/H/a/P/se/cret/H/b", 1, "/H/a/P/***/H/b"},
      {"/H/a/P/x/W/y", 1, "/H/a/P//W/"},
      {"/H/a/P/x/W/y", 7, "/H/a/P/***/W/***"},
      {"no/route", 1, "no/route"},
      {"/H/a/P/pw", 0, "rc " + std::to_string(NIETOO_SMALL)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Secured(c.in, static_cast<int>(c.in.size()) + c.extra), c.out);
  }
  EXPECT_EQ(Secured("x", 1), "rc " + std::to_string(NIETOO_SMALL));
  EXPECT_EQ(Detail(), "NiSecStr2: parameter invalid (strlenU(pInStr) >= bufferLen)");
  EXPECT_EQ(nitest::Rc(), NIEINVAL);
}

/* ------------------------------------------------------ the fake router */

class NiRouter : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    if (HasFatalFailure()) return;
    peer_ = std::make_unique<nitest::Peer>(std::vector<std::string>{},
                                           nitest::PeerScript("ni_router_peer.py"));
    peer_->Send("listen");
    port_ = peer_->Value("PORT");
    ASSERT_FALSE(port_.empty());
  }
  void TearDown() override {
    peer_.reset();
    NiFixture::TearDown();
  }
  std::string Route(const std::string &rest) { return "/H/127.0.0.1/S/" + port_ + rest; }
  // The router's error block: its information as the client will see it.
  std::string RouterBlock(int rc) {
    NI_ERR_SET(rc, cU("router: hop refused (%d)"), rc);
    ZOR_RAW block[1024];
    unsigned len = 0;
    EXPECT_EQ(ErrCpIntToNet(block, &len, sizeof block), ERR_OK);
    ErrClear();
    return Hex(block, len);
  }
  std::unique_ptr<nitest::Peer> peer_;
  std::string port_;
};

TEST_F(NiRouter, RecordArrivesFieldByField) {
  peer_->Send("serve pong");
  NI_HDL h = NI_INVALID_HDL;
  std::string text;
  {
    TraceCapture trace(2);
    ASSERT_EQ(NiHandle(W(Route("/H/h2/S/3300")), cU("3300"), 5000, &h), 0);
    text = trace.Text();
  }
  // One line a hop, with one thread prefix.
  for (const std::string &hop :
       {"\t<127.0.0.1>\t\t<" + port_ + ">\t\t\n", std::string("\t<h2>\t\t<3300>\t\t\n")}) {
    const size_t at = text.find(hop);
    ASSERT_NE(at, std::string::npos) << hop << text;
    const size_t start = text.rfind('\n', at) + 1;
    EXPECT_EQ(text.compare(start, 5, "[Thr "), 0) << text;
    EXPECT_EQ(text.find("] ", start) + 2, at) << text;
  }
  const unsigned off = static_cast<unsigned>(strlen("127.0.0.1") + 1 + port_.size() + 1 + 1);
  EXPECT_EQ(peer_->Line(), "ROUTE 2 1 " + std::to_string(off) + " " + std::to_string(off + 9) +
                               " 0 2 40 127.0.0.1|" + port_ + "|;h2|3300|");
  // The confirmed route leaves a plain handle.
  EXPECT_EQ(nitab[NiISlotOf(h)].mXHdl, nullptr);
  EXPECT_EQ(NiCloseHandle(h), 0);
}

TEST_F(NiRouter, PlainHandleThroughTheRouterReachesTheEcho) {
  peer_->Send("echo");
  const std::string echo = peer_->Value("ECHO_PORT");
  ASSERT_FALSE(echo.empty());
  peer_->Send("serve relay");
  NI_HDL h = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(W(Route("/H/127.0.0.1/S/" + echo)), W(echo), 5000, &h), 0);
  EXPECT_EQ(peer_->Line().rfind("ROUTE 2 1 ", 0), 0u);
  for (unsigned n : {0u, 1u, 1000u, 70000u}) {
    SCOPED_TRACE(n);
    std::vector<ZOR_RAW> out(n), in(n + 1);
    for (unsigned i = 0; i < n; ++i) out[i] = static_cast<ZOR_RAW>(i * 7 + n);
    unsigned w = 0, r = 0;
    ASSERT_EQ(NiWrite(h, out.data(), static_cast<int>(n), 5000, &w), 0);
    ASSERT_EQ(NiRead(h, in.data(), static_cast<int>(n + 1), 5000, &r), 0);
    ASSERT_EQ(r, n);
    EXPECT_EQ(std::vector<ZOR_RAW>(in.begin(), in.begin() + n), out);
  }
  EXPECT_EQ(NiCloseHandle(h), 0);
}

// Every code a router may report ends a plain connect, and the first read
// of a buffered one, with that code and the router's information.
TEST_F(NiRouter, RouterErrorsEndTheConnect) {
  for (int code = NIEROUT_SNC_FAILURE; code <= NIEROUT_HOST_UNKNOWN; ++code) {
    SCOPED_TRACE(code);
    const std::string block = RouterBlock(code);
    const int fds = nitest::FdCount(), hdls = nitest::HandleCount();
    peer_->Send("serve rterr " + std::to_string(code) + " " + block);
    NI_HDL h = 4711;
    EXPECT_EQ(NiHandle(W(Route("/H/h2/S/3300")), cU("3300"), 5000, &h), code);
    EXPECT_EQ(h, NI_INVALID_HDL);
    EXPECT_EQ(Detail(), "router: hop refused (" + std::to_string(code) + ")");
    EXPECT_EQ(peer_->Line().rfind("ROUTE", 0), 0u);
    peer_->Send("close");
    EXPECT_EQ(peer_->Line(), "CLOSED");
    EXPECT_EQ(nitest::FdCount(), fds);
    EXPECT_EQ(nitest::HandleCount(), hdls);

    peer_->Send("serve rterr " + std::to_string(code) + " " + block);
    ASSERT_EQ(NiBufHandle(W(Route("/H/h2/S/3300")), cU("3300"), 5000, &h), 0);
    EXPECT_EQ(peer_->Line().rfind("ROUTE", 0), 0u);
    ErrClear();
    ZOR_RAW buf[64];
    unsigned r = 0;
    EXPECT_EQ(NiRead(h, buf, sizeof buf, 5000, &r), code);
    EXPECT_EQ(Detail(), "router: hop refused (" + std::to_string(code) + ")");
    EXPECT_EQ(NiCloseHandle(h), 0);
    peer_->Send("close");
    EXPECT_EQ(peer_->Line(), "CLOSED");
  }
}

TEST_F(NiRouter, SilentRouterTimesOutWithoutHandleOrPassword) {
  TraceCapture trace(2);
  const int fds = nitest::FdCount(), hdls = nitest::HandleCount();
  peer_->Send("serve silent");
  NI_HDL h = 4711;
  EXPECT_EQ(NiHandle(W(Route("/P/topsecret/H/h2/S/3300/W/other/secret")), cU("3300"), 300, &h),
            NIETIMEOUT);
  EXPECT_EQ(h, NI_INVALID_HDL);
  EXPECT_EQ(peer_->Line().rfind("ROUTE 2 1", 0), 0u);
  EXPECT_NE(Detail().find("route connect '/H/127.0.0.1/S/" + port_ + "/P/***/H/h2"),
            std::string::npos)
      << Detail();
  for (const std::string &text : {Detail(), trace.Text(), Narrow(ErrPr())})
    for (const char *secret : {"topsecret", "other", "/secret"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(nitest::FdCount(), fds);
  EXPECT_EQ(nitest::HandleCount(), hdls);
}

TEST_F(NiRouter, MalformedTrickledAndOversizedAnswers) {
  struct Case {
    const char *action;
    int rc;
    const char *detail;  // start of the detail, or "" when not checked
  } cases[] = {
      {"pong 5", 0, ""},
      {"data 48656c6c6f", NIEINTERN, "NiBufIIn: invalid data received"},
      {"huge", NIETOO_BIG, "NiBufIIn: message length 2147483632 exceeds max (8388608)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.action);
    const int hdls = nitest::HandleCount();
    peer_->Send(std::string("serve ") + c.action);
    NI_HDL h = 4711;
    EXPECT_EQ(NiHandle(W(Route("/H/h2/S/3300")), cU("3300"), 5000, &h), c.rc);
    EXPECT_EQ(peer_->Line().rfind("ROUTE", 0), 0u);
    if (*c.detail) EXPECT_EQ(Detail(), c.detail);
    if (c.rc == 0) EXPECT_EQ(NiCloseHandle(h), 0);
    EXPECT_EQ(nitest::HandleCount(), hdls);
    peer_->Send("close");
    EXPECT_EQ(peer_->Line(), "CLOSED");
  }
}

// A buffered connect without limit waits for the confirmation; the
// handle then talks to the hop behind the router in buffered messages.
TEST_F(NiRouter, BufferedRouteWithoutLimitWaitsForTheRouter) {
  peer_->Send("echo");
  const std::string echo = peer_->Value("ECHO_PORT");
  peer_->Send("serve relay");
  NI_HDL h = NI_INVALID_HDL;
  ASSERT_EQ(NiBufHandle(W(Route("/H/127.0.0.1/S/" + echo)), W(echo), -1, &h), 0);
  EXPECT_EQ(peer_->Line().rfind("ROUTE 2 1", 0), 0u);
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufAlloc(&b, 5, cU("test")), 0);
  memcpy(b->mpData, "hello", 5);
  b->mDataLen = 5;
  ASSERT_EQ(NiBufSend(h, &b, 5000), 0);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(NiBufReceive(h, &b, 5000), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen), "hello");
  NiBufFree(&b);
  EXPECT_EQ(NiCloseHandle(h), 0);
}

}  // namespace
