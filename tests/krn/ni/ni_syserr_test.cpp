// Socket failures as NI codes: every row of the mapping and its special
// cases under different trace masks.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "krn/ni/nihs.h"
#include "krn/thr/thr.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::Fld;

namespace {

// Feeds constructed socket failures to NiISystemError and checks its returned NI code, the
// recorded error fields and the trace text. A table runs the mapping over one connection handle
// and one listen handle that its rows share. Trace masks, error record and trace capture are state
// that outlives a call, so each row sets or clears them first and the fixture puts the masks back
// after a test. The later tests cover the plain line at level 2, the partner's name taken from the
// host cache under a counting resolver, and both ends of a real loopback connection.
constexpr uint64_t kSiDefault = 0xFFFF;
// Copied during static initialization, before a test can change the mask. The rows derive their
// masks from this copy, and TearDown writes it back.
const uint64_t kNiDefault = niTraceMask;
// The number shows up in trace lines as "sock 999999", and the failing query is why the IPv4 rows
// for a broken connection expect "L=\?\?\?".
constexpr int kBadFd = 999999;  // no such descriptor: the own-address query fails

// The shift needs a 64-bit one, since the rows clear bits as high as 61. Without(0xFFFF, 2) gives
// 0xFFFB; nest the calls to clear two bits.
uint64_t Without(uint64_t m, int bit) { return m & ~(1ull << bit); }

// kNoSock passes a null socket, and the trace line then names two sockets of the handle instead.
// The other two choose the address family, seen as I4 or UD in the line.
enum SockKind { kNoSock, kInet, kUnix };
// kAddr4 passes four address bytes together with a port. kPath passes a path and leaves the port
// null.
enum AddrKind { kNoAddr, kAddr4, kPath };
enum HdlKind { kNoHdl, kCon, kLis };

// One call of NiISystemError: the inputs down to the masks, then what must come back, be recorded
// and be traced.
struct Row {
  const char *name;
  // Code and function select the result together: SI_ETIMEOUT gives NIECONN_REFUSED for
  // SI_ID_SiConnect but NIETIMEOUT for SI_ID_SiRecv.
  int siRc;
  int16_t func;
  SockKind sock;
  AddrKind addr;
  HdlKind hdl;
  // With 0 the caller declares the failure expected: it is still recorded, but no error line
  // appears at level 1.
  unsigned char errFlag;
  // The two masks act separately. Clearing an SI bit drops only the trace line, while clearing an
  // NI bit such as 39 makes the failure an expected one; with bit 61 cleared as well, nothing is
  // recorded.
  uint64_t siMask, niMask;
  // Compared with the returned value and, where a text is expected, with the recorded code too.
  int rc;
  // When this is null, detail and syscall are not looked at; the test then demands that no error
  // info exists.
  const char *text;    // recorded text, null: nothing recorded
  const char *detail;  // recorded detail ("%h" stands for the handle number)
  const char *syscall;
  // Searched for as a substring, after "%h" is replaced. A row that uses "%h" needs a handle,
  // because the number is read from it.
  const char *line;  // a part of the trace line at level 1, null: no line
};

class NiSysErr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ThrProcInit();
    ASSERT_EQ(NiInit(), 0);
  }
  static void TearDownTestSuite() { NiExit(); }
  // Runs even when an ASSERT leaves the test body early, so a row's masks cannot leak into the
  // next test.
  void TearDown() override {
    siTraceMask = kSiDefault;
    niTraceMask = kNiDefault;
  }
};

TEST_F(NiSysErr, MappingTable) {
  // Must outlive the table, because the rows keep pointers into this string.
  const std::string einval = Narrow(NI_EINVAL_STR);
  // Every row uses error number 22, hence the "/22" in the lines. The question marks are escaped
  // because sequences such as two of them before a slash, a quote or a closing bracket would form
  // trigraphs.
  const Row rows[] = {
      {"einval", SI_EINVAL, SI_ID_SiSend, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault, NIEINVAL,
       einval.c_str(), "NiIWrite", "send",
       "SiSend failed for hdl %h/sock 999999\n    (SI_EINVAL/22; I4; ST)"},
      {"einval untraced", SI_EINVAL, SI_ID_SiSend, kInet, kNoAddr, kCon, 1, Without(kSiDefault, 0),
       kNiDefault, NIEINVAL, einval.c_str(), "NiIWrite", "send", nullptr},
      {"einval_sock", SI_EINVAL_SOCK, SI_ID_SiRecv, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault,
       NIEINVAL, einval.c_str(), "NiIWrite", "recv", "(SI_EINVAL_SOCK/22; I4; ST)"},
      {"einval_fami", SI_EINVAL_FAMI, SI_ID_SiSocket, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIEINTERN, "internal error", "NiIWrite", "socket",
       "(SI_EINVAL_FAMI/22; I4; ST; 2)"},
      {"einval_fami untraced", SI_EINVAL_FAMI, SI_ID_SiSocket, kInet, kNoAddr, kCon, 1,
       Without(kSiDefault, 2), kNiDefault, NIEINTERN, "internal error", "NiIWrite", "socket",
       nullptr},
      {"einval_opt", SI_EINVAL_OPT, SI_ID_SiSetSockOpt, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIEINTERN, "internal error", "NiIWrite", "setsockopt", "SI_EINVAL_OPT"},
      {"eintr", SI_EINTR, SI_ID_SiSend, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault, NIEINTERN,
       "internal error", "NiIWrite", "send", "SI_EINTR"},
      {"esyscall", SI_ESYSCALL, SI_ID_SiSetBlockMode, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIEINTERN, "internal error", "NiIWrite", "fcntl, fcntl", "SI_ESYSCALL"},
      {"inprog", SI_ECONN_INPROG, SI_ID_SiConnect, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault,
       NIEINTERN, "internal error", "NiIWrite", "connect", "SI_ECONN_INPROG"},
      {"eintern", SI_EINTERN, SI_ID_SiAccept, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault,
       NIEINTERN, "internal error", "NiIWrite", "accept", "SI_EINTERN"},
      {"enotimpl", SI_ENOTIMPL, SI_ID_SiSendSocket, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault,
       NIEINTERN, "internal error", "NiIWrite", "sendmsg", "SI_ENOTIMPL"},
      {"ememory", SI_EMEMORY, SI_ID_SiSend, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault,
       NIEINTERN, "internal error", "NiIWrite", "send", "SI_EMEMORY"},
      {"unknown code always traced", 9, SI_ID_SiSend, kInet, kNoAddr, kCon, 1, 0, kNiDefault,
       NIEINTERN, "internal error", "NiIWrite", "send", "(\?\?\?/22; I4; ST)"},
      {"emfile", SI_EMFILE, SI_ID_SiSocket, kInet, kNoAddr, kCon, 1, kSiDefault, kNiDefault,
       NIEINVAL, einval.c_str(), "NiIWrite", "socket", "; own high -1; max hds 2048)"},
      {"port in use, bind without address", SI_EPORT_INUSE, SI_ID_SiBind, kInet, kNoAddr, kCon, 1,
       kSiDefault, kNiDefault, NIESERV_USED, "service '0' in use", "NiIWrite", "bind",
       "SI_EPORT_INUSE"},
      {"port in use, bind with address", SI_EPORT_INUSE, SI_ID_SiBind, kInet, kAddr4, kCon, 1,
       kSiDefault, kNiDefault, NIESERV_USED, "service '127.0.0.1:3300' in use", "NiIWrite", "bind",
       "(SI_EPORT_INUSE/22; I4; ST; 127.0.0.1:3300)"},
      {"port in use, connect", SI_EPORT_INUSE, SI_ID_SiConnect, kInet, kAddr4, kCon, 1, kSiDefault,
       kNiDefault, NIESERV_USED, "service '0' in use", "NiIWrite", "connect", "SI_EPORT_INUSE"},
      {"bind refused on IP", SI_EADDR_NAVAIL, SI_ID_SiBind, kInet, kAddr4, kCon, 1, kSiDefault,
       kNiDefault, NIEMYHOST_VERIFY, "verify own hostname '127.0.0.1:3300' failed",
       "NiIWrite: 127.0.0.1:3300", "bind", "SI_EADDR_NAVAIL"},
      {"bind refused on IP, no address", SI_ECONN_REFUSE, SI_ID_SiBind2, kInet, kNoAddr, kCon, 1,
       kSiDefault, kNiDefault, NIEMYHOST_VERIFY, "verify own hostname '\?\?\?' failed", "NiIWrite",
       "bind", "SI_ECONN_REFUSE"},
      {"bind refused on UDS", SI_ECONN_REFUSE, SI_ID_SiBind, kUnix, kPath, kCon, 1, kSiDefault,
       kNiDefault, NIESERV_USED, "service '/tmp/.ni_test_path' in use", "NiIWrite", "bind",
       "(SI_ECONN_REFUSE/22; UD; ST)"},
      {"connect refused", SI_ECONN_REFUSE, SI_ID_SiConnect, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIECONN_REFUSED, "partner '10.0.0.7:3299' not reached", "NiPConnect", "connect",
       "SiConnect failed for hdl"},
      {"connect refused with address", SI_ECONN_REFUSE, SI_ID_SiConnect2, kInet, kAddr4, kCon, 1,
       kSiDefault, kNiDefault, NIECONN_REFUSED, "partner '10.0.0.7:3299' not reached",
       "NiPConnect: 127.0.0.1:3300", "connect", "; 127.0.0.1:3300)"},
      {"pending connect refused", SI_ECONN_REFUSE, SI_ID_SiPeekPendConn, kInet, kNoAddr, kCon, 1,
       kSiDefault, kNiDefault, NIECONN_REFUSED, "partner '10.0.0.7:3299' not reached",
       "NiPConnect2", "connect", "SiPeekPendConn failed"},
      {"refused on a listen handle names the peer", SI_EADDR_NAVAIL, SI_ID_SiSendTo, kInet, kAddr4,
       kLis, 1, kSiDefault, kNiDefault, NIECONN_REFUSED, "partner '127.0.0.1:3300' not reached",
       "NiIWrite: 127.0.0.1:3300", "sendto", "SI_EADDR_NAVAIL"},
      {"refused not an error without bit 39", SI_ECONN_REFUSE, SI_ID_SiConnect, kInet, kNoAddr,
       kCon, 1, kSiDefault, Without(kNiDefault, 39), NIECONN_REFUSED,
       "partner '10.0.0.7:3299' not reached", "NiPConnect", "connect", nullptr},
      {"nothing recorded without bits 39 and 61", SI_ECONN_REFUSE, SI_ID_SiConnect, kInet, kNoAddr,
       kCon, 1, kSiDefault, Without(Without(kNiDefault, 39), 61), NIECONN_REFUSED, nullptr, nullptr,
       nullptr, nullptr},
      {"broken on send", SI_ECONN_BROKEN, SI_ID_SiSend, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIECONN_BROKEN, "connection to partner '10.0.0.7:3299' broken",
       "NiIWrite: P=10.0.0.7:3299; L=\?\?\?", "send",
       "(SI_ECONN_BROKEN/22; I4; ST; P=10.0.0.7:3299; L=\?\?\?)"},
      {"broken on UDS", SI_ECONN_BROKEN, SI_ID_SiRecv, kUnix, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIECONN_BROKEN, "connection to partner '10.0.0.7:3299' broken",
       "NiIWrite: 10.0.0.7:3299", "recv", "; 10.0.0.7:3299)"},
      {"broken on send, not an error without bit 40", SI_ECONN_BROKEN, SI_ID_SiSendV, kInet,
       kNoAddr, kCon, 1, kSiDefault, Without(kNiDefault, 40), NIECONN_BROKEN,
       "connection to partner '10.0.0.7:3299' broken", "NiIWrite: P=10.0.0.7:3299; L=\?\?\?",
       "writev", nullptr},
      {"broken on receive, not an error without bit 50", SI_ECONN_BROKEN, SI_ID_SiRecvMsg2, kInet,
       kNoAddr, kCon, 1, kSiDefault, Without(kNiDefault, 50), NIECONN_BROKEN,
       "connection to partner '10.0.0.7:3299' broken", "NiIWrite: P=10.0.0.7:3299; L=\?\?\?",
       "recvmsg", nullptr},
      {"broken on receive with bit 40 off still an error", SI_ECONN_BROKEN, SI_ID_SiRecv, kInet,
       kNoAddr, kCon, 1, kSiDefault, Without(kNiDefault, 40), NIECONN_BROKEN,
       "connection to partner '10.0.0.7:3299' broken", "NiIWrite: P=10.0.0.7:3299; L=\?\?\?",
       "recv", "SI_ECONN_BROKEN"},
      {"connect timed out", SI_ETIMEOUT, SI_ID_SiConnect, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIECONN_REFUSED, "partner '10.0.0.7:3299' not reached", "NiIWrite", "connect",
       "SI_ETIMEOUT"},
      {"receive timed out", SI_ETIMEOUT, SI_ID_SiRecv, kInet, kNoAddr, kCon, 1, kSiDefault,
       kNiDefault, NIETIMEOUT, "timeout occured", "NiIWrite", "recv", "SI_ETIMEOUT"},
      {"shutdown einval not an error without bit 60", SI_EINVAL, SI_ID_SiShutdown, kInet, kNoAddr,
       kCon, 1, kSiDefault, Without(kNiDefault, 60), NIEINVAL, einval.c_str(), "NiIWrite",
       "shutdown", nullptr},
      {"shutdown einval an error with bit 60", SI_EINVAL, SI_ID_SiShutdown, kInet, kNoAddr, kCon, 1,
       kSiDefault, kNiDefault, NIEINVAL, einval.c_str(), "NiIWrite", "shutdown",
       "SiShutdown failed"},
      {"caller's expected condition", SI_ESYSCALL, SI_ID_SiSend, kInet, kNoAddr, kCon, 0,
       kSiDefault, kNiDefault, NIEINTERN, "internal error", "NiIWrite", "send", nullptr},
      {"no socket: the listen sockets", SI_ESYSCALL, SI_ID_SiPoll, kNoSock, kNoAddr, kLis, 1,
       kSiDefault, kNiDefault, NIEINTERN, "internal error", "NiIWrite", "poll",
       "SiPoll failed for hdl %h / sock 7 - sock 8\n    (SI_ESYSCALL/22)"},
      // Named: a connection handle has no listen sockets; its line shows
      // its own socket and -1 in their places.
      {"no socket on a connection handle", SI_ESYSCALL, SI_ID_SiPoll, kNoSock, kNoAddr, kCon, 1,
       kSiDefault, kNiDefault, NIEINTERN, "internal error", "NiIWrite", "poll",
       "SiPoll failed for hdl %h / sock 9 - sock -1\n    (SI_ESYSCALL/22)"},
      {"no handle: no line", SI_ESYSCALL, SI_ID_SiSend, kInet, kNoAddr, kNoHdl, 1, kSiDefault,
       kNiDefault, NIEINTERN, "internal error", "NiIWrite", "send", nullptr},
      {"no trace bits, still recorded", SI_ETIMEOUT, SI_ID_SiRecv, kInet, kNoAddr, kCon, 1, 0,
       kNiDefault, NIETIMEOUT, "timeout occured", "NiIWrite", "recv", nullptr},
  };
  NITAB *con = nullptr;
  NITAB *lis = nullptr;
  ASSERT_EQ(NiICreateHandle(&con, NI_INITIAL_CON, &tf), 0);
  ASSERT_EQ(NiICreateHandle(&lis, NI_INITIAL_LIS, &tf), 0);
  NiISetStat(con, NI_CONNECTED, cU("t"));
  NiISetStat(lis, NI_LISTEN, cU("t"));
  ASSERT_EQ(NiStrToAddr(&con->con.mPeerAddr, cU("10.0.0.7")), 0);
  con->con.mPeerPort = htons(3299);
  // Only printed: the row without a socket on this handle expects "sock 7 - sock 8".
  lis->lis.mIPSocket.socketNo = 7;
  lis->lis.mUDSocket.socketNo = 8;
  con->con.mSocket.socketNo = 9;  // never used as a descriptor: given back below
  const ZOR_RAW addr4[4] = {127, 0, 0, 1};
  const uint16_t port = htons(3300);
  char path[SI_UDS_PATH_BUF] = "/tmp/.ni_test_path";
  // Level 1 shows error lines but not expected conditions, so a null line in a row can be checked
  // by absence. The level 2 form has its own test below.
  nitest::TraceCapture trc(1);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    siTraceMask = r.siMask;
    niTraceMask = r.niMask;
    // Without these two resets a row could match what the row before left behind, and the row that
    // expects nothing recorded would find an old error.
    ErrFree();
    trc.Clear();
    // Built anew for each row, so nothing the call might store in it reaches the next one.
    SI_SOCK s{kBadFd, r.sock == kUnix ? SI_AF_UNIX : SI_AF_INET, SI_SOCK_STREAM, 22};
    NITAB *h = r.hdl == kCon ? con : r.hdl == kLis ? lis : nullptr;
    // The cast gives the branches a common type; a byte array and a char array would not convert
    // to each other here.
    const void *a = r.addr == kAddr4  ? static_cast<const void *>(addr4)
                    : r.addr == kPath ? path
                                      : nullptr;
    // The location passed is always NiIWrite at 123, yet the refused-connect rows expect
    // "NiPConnect" or "NiPConnect2" as the recorded detail. The trace line keeps the caller's name
    // in those rows too.
    int rc = NiISystemError({r.siRc, r.func, h, r.sock == kNoSock ? nullptr : &s, 22, nullptr, a,
                             r.addr == kAddr4 ? &port : nullptr},
                            {cU("NiIWrite"), cU(__FILE__), 123}, r.errFlag);
    // Checked for all rows: switching off recording or tracing must not change the returned code.
    EXPECT_EQ(rc, r.rc);
    if (r.text) {
      EXPECT_EQ(Fld(ERR_FLD_ERROR), r.text);
      EXPECT_EQ(nitest::Rc(), r.rc);
      EXPECT_EQ(Detail(), r.detail);
      EXPECT_EQ(Fld(ERR_FLD_SYSCALL), r.syscall);
      EXPECT_EQ(Fld(ERR_FLD_ERRNO), "22");
      EXPECT_EQ(Fld(ERR_FLD_COMPONENT), "NI (network interface)");
      EXPECT_EQ(Fld(ERR_FLD_LINE), "123");
    } else {
      EXPECT_FALSE(ErrIsAInfo());
    }
    std::string t = trc.Text();
    // A wanted text ending in ")" reaches the end of the message, so the location must follow it
    // directly. There the file name is cut to its first 12 characters, "ni_syserr_te".
    if (r.line) {
      std::string want = r.line;
      size_t p = want.find("%h");
      if (p != std::string::npos) want.replace(p, 2, std::to_string(h->mHdl));
      EXPECT_NE(t.find(want), std::string::npos) << t;
      EXPECT_NE(t.find("*** ERROR => NiIWrite: "), std::string::npos) << t;
      // An error line ends with its location, the second line included.
      if (want.back() == ')')
        EXPECT_NE(t.find(want + " [ni_syserr_te 123]\n"), std::string::npos) << t;
    } else {
      // Looks for the wording common to the failure lines rather than for an empty capture, so
      // unrelated trace output does not fail the row.
      EXPECT_EQ(t.find("failed for hdl"), std::string::npos) << t;
    }
  }
  // Descriptor 9 was not opened by this test; left in the handle, a later close could hit a
  // descriptor used elsewhere. The loop has only EXPECT checks, so this line is reached even after
  // a failed row.
  con->con.mSocket.socketNo = NI_INVALID_SOCK;
}

// An expected condition is written as a plain line from level 2.
TEST_F(NiSysErr, ExpectedConditionsTraceFromLevelTwo) {
  NITAB *con = nullptr;
  ASSERT_EQ(NiICreateHandle(&con, NI_INITIAL_CON, &tf), 0);
  NiISetStat(con, NI_CONNECTED, cU("t"));
  SI_SOCK s{kBadFd, SI_AF_INET, SI_SOCK_STREAM, 0};
  nitest::TraceCapture trc(2);
  // The error flag in the call below stays 1, so it is the cleared bit 39 alone that turns the
  // refusal into an expected condition.
  niTraceMask = Without(kNiDefault, 39);
  // The members left out at the end of the braces, such as address and port, are value-initialized
  // and so null.
  NiISystemError({SI_ECONN_REFUSE, SI_ID_SiConnect, con, &s, 111}, NI_HERE(cU("NiIConnect")), 1);
  std::string t = trc.Text();
  EXPECT_NE(t.find("NiIConnect: SiConnect failed for hdl"), std::string::npos) << t;
  EXPECT_EQ(t.find("*** ERROR"), std::string::npos) << t;
  // The log flag follows the error flag: no log line for an expected one.
  EXPECT_EQ(t.find("***LOG"), std::string::npos) << t;
  EXPECT_EQ(NiCloseHandle(con->mHdl), 0);
}

// The partner of a failure text is named as the host cache knows it; the
// resolver is never asked on the way (one behind a slow name service
// would hold the failing call beyond its time-out): an address the cache
// has no name for is named by its digits.
std::atomic<int> g_reverseAsked{0};
// Gives the same name for any address and counts the calls, which lets the test tell a cache hit
// from a real question.
int ReverseAnswers(const NI_NODEADDR *, unsigned char, ZOR_UC *buffer, unsigned size,
                   DPTRC_HDL_VAR *) {
  ++g_reverseAsked;
  strcpy_sUc(buffer, size, cU("peer8.test"));
  return 0;
}

TEST_F(NiSysErr, PartnerNamedWithoutAskingTheResolver) {
  // A copy of the current resolver with one entry replaced, so the other lookups behave as before.
  NI_RESOLVER counting = *NiIResolver();
  counting.getHostByAddr = ReverseAnswers;
  const NI_RESOLVER *before = NiISetResolver(&counting);
  // Declared after the copy and therefore destroyed before it, so the resolver in use never points
  // at a dead local, even when an ASSERT returns early.
  struct Restore {
    const NI_RESOLVER *r;
    ~Restore() { NiISetResolver(r); }
  } restore{before};
  NITAB *con = nullptr;
  ASSERT_EQ(NiICreateHandle(&con, NI_INITIAL_CON, &tf), 0);
  NiISetStat(con, NI_CONNECTED, cU("t"));
  ASSERT_EQ(NiStrToAddr(&con->con.mPeerAddr, cU("10.0.0.8")), 0);
  con->con.mPeerPort = htons(3299);
  SI_SOCK s{kBadFd, SI_AF_INET, SI_SOCK_STREAM, 0};
  // Covers both partner texts: a refusal and a connect time-out give "not reached", a broken
  // connection gives "broken".
  const struct {
    int siRc;
    int16_t func;
    const char *text;  // %s: the partner
  } rows[] = {{SI_ECONN_REFUSE, SI_ID_SiConnect, "partner '%s' not reached"},
              {SI_ETIMEOUT, SI_ID_SiConnect2, "partner '%s' not reached"},
              {SI_ECONN_BROKEN, SI_ID_SiRecv, "connection to partner '%s' broken"}};
  // The order matters: the digits can be expected only while the cache has no name for the
  // address. The second pass first puts the name there.
  for (const char *partner : {"10.0.0.8:3299", "peer8.test:3299"}) {
    if (std::string(partner) != "10.0.0.8:3299") {
      // Known to the cache once a caller asked for it.
      ZOR_UC host[64];
      // Goes through the counting resolver and fills the cache as a side effect; the returned name
      // itself is not needed.
      ASSERT_EQ(NiIGetHostName(&con->con.mPeerAddr, host, 64, 0, NI_HS_MODE_BUF, nullptr), 0);
      // Proves that the name came from the replaced entry, by exactly one call, and sets the
      // counter back to 0 for the checks in the loop below.
      ASSERT_EQ(g_reverseAsked.exchange(0), 1);
    }
    for (const auto &r : rows) {
      SCOPED_TRACE(std::string(partner) + " " + r.text);
      ErrFree();
      NiISystemError({r.siRc, r.func, con, &s, 111}, NI_HERE(cU("NiIConnect")), 1);
      std::string want = r.text;
      // For the first row and the second partner this gives "partner 'peer8.test:3299' not
      // reached".
      want.replace(want.find("%s"), 2, partner);
      EXPECT_EQ(Fld(ERR_FLD_ERROR), want);
      EXPECT_EQ(g_reverseAsked.load(), 0);
    }
  }
  EXPECT_EQ(NiCloseHandle(con->mHdl), 0);
}

// With a real connected socket the broken-connection text names both ends.
TEST_F(NiSysErr, BrokenConnectionNamesBothEnds) {
  SI_SOCK lis, cli, srv;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &lis), SI_OK);
  const ZOR_RAW lo[4] = {127, 0, 0, 1};
  // No port is given, so the system picks a free one and runs side by side do not collide.
  // SiGetSockName then tells which one it is.
  ASSERT_EQ(SiBind(&lis, lo, 4, nullptr), SI_OK);
  ASSERT_EQ(SiListen(&lis, 1), SI_OK);
  uint16_t port = 0;
  ASSERT_EQ(SiGetSockName(&lis, nullptr, 0, &port), SI_OK);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &cli), SI_OK);
  // Can finish before SiAccept is called, since the system completes the connection into the
  // listen queue; one thread is enough for both ends.
  ASSERT_EQ(SiConnect(&cli, lo, 4, &port), SI_OK);
  ASSERT_EQ(SiAccept(&lis, nullptr, 0, nullptr, &srv), SI_OK);
  // The client's own port, also chosen by the system, is the one expected after "L=" below.
  uint16_t own = 0;
  ASSERT_EQ(SiGetSockName(&cli, nullptr, 0, &own), SI_OK);
  NITAB *con = nullptr;
  ASSERT_EQ(NiICreateHandle(&con, NI_INITIAL_CON, &tf), 0);
  NiISetStat(con, NI_CONNECTED, cU("t"));
  // From here the handle stands for the client end. The test closes srv and lis itself and leaves
  // this socket to NiCloseHandle.
  con->con.mSocket = cli;
  con->con.mPeerAddr = NI_ADDR_LOCAL_I4_INIT;
  // Stored as SiGetSockName returned it, in network order; the expected text converts it with
  // ntohs.
  con->con.mPeerPort = port;
  ErrFree();
  // Passes the handle's live socket, so the query for the own address succeeds, unlike in the
  // table with its bad descriptor. The connection is still intact: only the code passed says it
  // broke.
  NiISystemError({SI_ECONN_BROKEN, SI_ID_SiRecv, con, &con->con.mSocket, 104},
                 NI_HERE(cU("NiIRead")), 1);
  EXPECT_EQ(Detail(), "NiIRead: P=127.0.0.1:" + std::to_string(ntohs(port)) +
                          "; L=127.0.0.1:" + std::to_string(ntohs(own)));
  EXPECT_EQ(NiCloseHandle(con->mHdl), 0);
  EXPECT_EQ(SiClose(&srv), SI_OK);
  EXPECT_EQ(SiClose(&lis), SI_OK);
}

}  // namespace
