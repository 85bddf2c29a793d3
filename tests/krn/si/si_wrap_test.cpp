// The socket wrappers over real loopback sockets: TCP and UDP over IPv4 and
// IPv6, and Unix-domain stream and datagram sockets in a private directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/krn/si/si_testutil.h"

namespace {

using sitest::FdCount;
using sitest::SockGuard;
using sitest::TempDir;

// The cast gives both arms of the conditional one type. The result is the bare address in network
// byte order, without a family or length, so each call pairs it with LoopLen for the same family:
// 4 bytes for SI_AF_INET, and 16 for everything else.
const void *Loop(int family) {
  return family == SI_AF_INET ? static_cast<const void *>(SI_INADDR_LOOPBACK) : SI_IN6ADDR_LOOPBACK;
}
unsigned LoopLen(int family) { return family == SI_AF_INET ? 4u : 16u; }

// The parameter is the SI address family. The datagram test runs on this fixture too, so each body
// below runs once over IPv4 and once over IPv6.
class SiTcp : public ::testing::TestWithParam<int> {};

// One connection through every stream wrapper: names, plain, vectored and
// message transfer, pending data, shutdown and an orderly end.
TEST_P(SiTcp, ConnectionThroughEveryStreamWrapper) {
  const int fam = GetParam();
  SI_SOCK l, c, s;
  uint16_t port = 0;
  sitest::TcpListener(fam, &l, &port);
  SockGuard lg{&l};
  ASSERT_NE(port, 0);
  ASSERT_EQ(SiSocket(fam, SI_SOCK_STREAM, 0, &c), SI_OK);
  SockGuard cg{&c};
  EXPECT_EQ(c.family, fam);
  EXPECT_EQ(c.type, SI_SOCK_STREAM);
  EXPECT_EQ(c.lastError, 0);
  // The port travels as a pointer to a value in network byte order, so what the listener reported
  // goes in unconverted. The system completes the connection in the listener's queue, which is why
  // one thread can connect first and accept afterwards.
  ASSERT_EQ(SiConnect(&c, Loop(fam), LoopLen(fam), &port), SI_OK);

  unsigned char peer[16] = {};
  uint16_t peerPort = 0;
  // A stale value, so that the check for 0 below proves that SiAccept resets the field and does
  // not merely leave it alone.
  s.lastError = 99;
  ASSERT_EQ(SiAccept(&l, peer, sizeof peer, &peerPort, &s), SI_OK);
  SockGuard sg{&s};
  EXPECT_EQ(s.family, fam);
  EXPECT_EQ(s.type, SI_SOCK_STREAM);
  EXPECT_EQ(s.lastError, 0);
  // Only the family's own length is compared: for IPv4 the address fills 4 of the 16 bytes.
  EXPECT_EQ(std::memcmp(peer, Loop(fam), LoopLen(fam)), 0);
  uint16_t clientPort = 0;
  // A null address with length 0 asks for the port alone. The client never bound itself, so its
  // port was picked by the system and has to be read back before it can be compared with what the
  // accept reported.
  ASSERT_EQ(SiGetSockName(&c, nullptr, 0, &clientPort), SI_OK);
  EXPECT_EQ(peerPort, clientPort);

  unsigned char addr[16] = {};
  uint16_t p2 = 0;
  ASSERT_EQ(SiGetPeerName(&c, addr, sizeof addr, &p2), SI_OK);
  EXPECT_EQ(p2, port);
  EXPECT_EQ(std::memcmp(addr, Loop(fam), LoopLen(fam)), 0);

  unsigned n = 0;
  ASSERT_EQ(SiSend(&c, "hello", 5, 0, &n), SI_OK);
  EXPECT_EQ(n, 5u);
  char hdr[2] = {'a', 'b'};
  char body[3] = {'c', 'd', 'e'};
  // Two pieces of 2 and 3 bytes leave in one call, and the count returned is their sum, 5.
  struct iovec out[2] = {{hdr, 2}, {body, 3}};
  ASSERT_EQ(SiSendV(&c, out, 2, &n), SI_OK);
  EXPECT_EQ(n, 5u);
  char m1[] = "msg";
  struct iovec mio = {m1, 3};
  SI_MSG_HDR mh{};
  mh.pIov = &mio;
  mh.iovLen = 1;
  ASSERT_EQ(SiSendMsg(&c, &mh, 0, &n), SI_OK);
  EXPECT_EQ(n, 3u);

  // Wait until all 13 bytes are there, then read them in three ways. With
  // the low-water mark at 13 the socket turns readable only then; the
  // time-out is a bound a working loopback never meets.
  int lowat = 13;
  ASSERT_EQ(setsockopt(s.socketNo, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat), 0);
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 60000), SI_OK);
  // Back to a mark of 1 before reading. At 13 the later steps would stall: SiRecvMsg below offers
  // 8 bytes of room while only 3 are left, and the single "x" after that would not make the socket
  // readable.
  lowat = 1;
  ASSERT_EQ(setsockopt(s.socketNo, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat), 0);
  int pending = 0;
  ASSERT_EQ(SiGetPendDataLen(&s, &pending), SI_OK);
  // The three sends add up, 5 + 5 + 3 = 13, because a stream keeps no boundaries between them.
  EXPECT_EQ(pending, 13);
  char buf[16] = {};
  // The length is exactly that of the first send. A larger one would also take bytes of "abcde"
  // and upset the two reads that follow.
  ASSERT_EQ(SiRecv(&s, buf, 5, 0, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "hello");
  char r1[2], r2[3];
  // The split matches the sending side, so r1 receives "ab" and r2 "cde"; neither is terminated,
  // hence the explicit lengths in the comparison.
  struct iovec in[2] = {{r1, 2}, {r2, 3}};
  ASSERT_EQ(SiRecvV(&s, in, 2, &n), SI_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(r1, 2) + std::string(r2, 3), "abcde");
  char r3[8] = {};
  struct iovec rio = {r3, sizeof r3};
  SI_MSG_HDR rh{};
  rh.pIov = &rio;
  rh.iovLen = 1;
  // There is room for 8 bytes but only 3 remain, so the call returns with a short count instead of
  // waiting for more.
  ASSERT_EQ(SiRecvMsg(&s, &rh, 0, &n), SI_OK);
  EXPECT_EQ(std::string(r3, n), "msg");

  // Peeking leaves the data; the orderly end reads as 0 bytes.
  ASSERT_EQ(SiSend(&c, "x", 1, 0, nullptr), SI_OK);
  // Waits for the byte to arrive, so that the two reads after it test peeking and not timing.
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
  ASSERT_EQ(SiRecv(&s, buf, sizeof buf, SI_MSG_PEEK, &n), SI_OK);
  // This read finds the byte only if the SI_MSG_PEEK read before it left it in the queue.
  ASSERT_EQ(SiRecv(&s, buf, sizeof buf, 0, &n), SI_OK);
  EXPECT_EQ(n, 1u);
  // Only the client's sending side is closed. The receiver's next read then succeeds with a count
  // of 0, which is how the end of the stream differs from an error.
  ASSERT_EQ(SiShutdown(&c, SI_SHUT_WR), SI_OK);
  ASSERT_EQ(SiRecv(&s, buf, sizeof buf, 0, &n), SI_OK);
  EXPECT_EQ(n, 0u);
}

// Datagrams with the sender's address in SI form and in the platform's.
TEST_P(SiTcp, DatagramsCarryTheSendersAddress) {
  const int fam = GetParam();
  SI_SOCK a, b;
  ASSERT_EQ(SiSocket(fam, SI_SOCK_DGRAM, 0, &a), SI_OK);
  SockGuard ag{&a};
  ASSERT_EQ(SiSocket(fam, SI_SOCK_DGRAM, 0, &b), SI_OK);
  SockGuard bg{&b};
  uint16_t pa = 0, pb = 0;
  // A null port lets the system choose a free one, so both ports must be read with SiGetSockName
  // before anything can be addressed to them.
  ASSERT_EQ(SiBind(&a, Loop(fam), LoopLen(fam), nullptr), SI_OK);
  ASSERT_EQ(SiBind(&b, Loop(fam), LoopLen(fam), nullptr), SI_OK);
  ASSERT_EQ(SiGetSockName(&a, nullptr, 0, &pa), SI_OK);
  ASSERT_EQ(SiGetSockName(&b, nullptr, 0, &pb), SI_OK);

  unsigned n = 0;
  ASSERT_EQ(SiSendTo(&a, "d1", 2, 0, Loop(fam), LoopLen(fam), &pb, &n), SI_OK);
  EXPECT_EQ(n, 2u);
  char buf[8];
  unsigned char from[16];
  uint16_t fromPort = 0;
  ASSERT_EQ(SiRecvFrom(&b, buf, sizeof buf, 0, from, sizeof from, &fromPort, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "d1");
  EXPECT_EQ(fromPort, pa);
  EXPECT_EQ(std::memcmp(from, Loop(fam), LoopLen(fam)), 0);

  // The same through the message wrappers, with an address.
  char d2[] = "d2";
  struct iovec io = {d2, 2};
  SI_MSG_HDR mh{};
  // The record serves sending and receiving alike, so its address pointer is not const and the
  // loopback constant needs a cast.
  mh.pAddr = const_cast<void *>(Loop(fam));
  mh.addrLen = LoopLen(fam);
  // The target is the first socket's port, so this datagram travels the other way, from b to a.
  mh.pPort = &pa;
  mh.pIov = &io;
  mh.iovLen = 1;
  ASSERT_EQ(SiSendMsg(&b, &mh, 0, &n), SI_OK);
  char rb[8];
  struct iovec rio = {rb, sizeof rb};
  unsigned char raddr[16] = {};
  uint16_t rport = 0;
  SI_MSG_HDR rh{};
  rh.pAddr = raddr;
  // On receipt the length states the room for the sender's address; 16 bytes are enough for either
  // family.
  rh.addrLen = sizeof raddr;
  rh.pPort = &rport;
  rh.pIov = &rio;
  rh.iovLen = 1;
  ASSERT_EQ(SiRecvMsg(&a, &rh, 0, &n), SI_OK);
  EXPECT_EQ(std::string(rb, n), "d2");
  EXPECT_EQ(rport, pb);
  EXPECT_EQ(rh.flags, 0);
  // The flags the system returns come back in the record: a datagram larger
  // than the buffer is cut and says so.
  ASSERT_EQ(SiSendTo(&b, "long-datagram", 13, 0, Loop(fam), LoopLen(fam), &pa, &n), SI_OK);
  // The receive record is reused with its room cut to 4 bytes. Of the 13 bytes sent, "long" is
  // delivered and the other 9 are dropped by the system, which reports this with MSG_TRUNC.
  struct iovec small = {rb, 4};
  rh.pIov = &small;
  ASSERT_EQ(SiRecvMsg(&a, &rh, 0, &n), SI_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(rh.flags & MSG_TRUNC);

  // And on the platform's address records.
  struct sockaddr_storage ss;
  // The length goes in as the room available and comes back as the size used. That returned size
  // is what SiSendTo2 and the message header below pass on.
  unsigned slen = sizeof ss;
  ASSERT_EQ(SiGetSockName2(&b, reinterpret_cast<sockaddr *>(&ss), &slen), SI_OK);
  ASSERT_EQ(SiSendTo2(&a, "d3", 2, 0, reinterpret_cast<sockaddr *>(&ss), slen, &n), SI_OK);
  struct sockaddr_storage fs;
  unsigned flen = sizeof fs;
  ASSERT_EQ(SiRecvFrom2(&b, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&fs), &flen, &n),
            SI_OK);
  EXPECT_EQ(std::string(buf, n), "d3");
  uint16_t convPort = 0;
  unsigned char conv[16];
  // Takes the sender's platform record apart into SI form. The family comes from the socket
  // record, and the port stays in network byte order, so it can be compared with pa directly.
  ASSERT_EQ(SiConvSockAddr(&b, &fs, flen, conv, sizeof conv, &convPort), SI_OK);
  EXPECT_EQ(convPort, pa);

  char d4[] = "d4";
  struct iovec io4 = {d4, 2};
  struct msghdr m2 {};
  m2.msg_name = &ss;
  m2.msg_namelen = slen;
  m2.msg_iov = &io4;
  m2.msg_iovlen = 1;
  ASSERT_EQ(SiSendMsg2(&a, &m2, 0, &n), SI_OK);
  struct msghdr r2 {};
  struct iovec rio2 = {rb, sizeof rb};
  // No name buffer is set here: the sender's address is optional on receipt.
  r2.msg_iov = &rio2;
  r2.msg_iovlen = 1;
  ASSERT_EQ(SiRecvMsg2(&b, &r2, 0, &n), SI_OK);
  EXPECT_EQ(std::string(rb, n), "d4");
}

// A connection made only through the variants on the platform's records.
TEST_P(SiTcp, PlatformAddressForms) {
  const int fam = GetParam();
  // Zeroed, so the port is 0 and the bind below gets a free port from the system.
  struct sockaddr_storage ss {};
  unsigned len;
  if (fam == SI_AF_INET) {
    auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The exact size of the family's record, not of the storage around it. The lengths reported by
    // the system are compared with it later.
    len = sizeof *sin;
  } else {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_loopback;
    len = sizeof *sin6;
  }
  SI_SOCK l, c, s;
  ASSERT_EQ(SiSocket(fam, SI_SOCK_STREAM, 0, &l), SI_OK);
  SockGuard lg{&l};
  ASSERT_EQ(SiBind2(&l, reinterpret_cast<sockaddr *>(&ss), len), SI_OK);
  ASSERT_EQ(SiListen(&l, 1), SI_OK);
  // Holds the address with the port that the system chose; the client must connect to this record,
  // as the one used for binding still has port 0.
  struct sockaddr_storage bound {};
  unsigned blen = sizeof bound;
  ASSERT_EQ(SiGetSockName2(&l, reinterpret_cast<sockaddr *>(&bound), &blen), SI_OK);
  EXPECT_EQ(blen, len);
  ASSERT_EQ(SiSocket(fam, SI_SOCK_STREAM, 0, &c), SI_OK);
  SockGuard cg{&c};
  ASSERT_EQ(SiConnect2(&c, reinterpret_cast<sockaddr *>(&bound), blen), SI_OK);
  struct sockaddr_storage peer {};
  unsigned plen = sizeof peer;
  ASSERT_EQ(SiAccept2(&l, reinterpret_cast<sockaddr *>(&peer), &plen, &s), SI_OK);
  SockGuard sg{&s};
  EXPECT_EQ(s.family, fam);
  EXPECT_EQ(plen, len);
  struct sockaddr_storage own {};
  unsigned olen = sizeof own;
  ASSERT_EQ(SiGetSockName2(&c, reinterpret_cast<sockaddr *>(&own), &olen), SI_OK);
  // Whole records can be compared bytewise because both buffers started out zeroed, so padding
  // that the system leaves alone is equal too.
  EXPECT_EQ(std::memcmp(&own, &peer, len), 0);
  struct sockaddr_storage back {};
  unsigned backLen = sizeof back;
  ASSERT_EQ(SiGetPeerName2(&s, reinterpret_cast<sockaddr *>(&back), &backLen), SI_OK);
  EXPECT_EQ(std::memcmp(&back, &peer, len), 0);
  // Connecting again on the same socket is refused by the system.
  EXPECT_EQ(SiConnect2(&c, reinterpret_cast<sockaddr *>(&bound), blen), SI_EINVAL);
  // The system's own number is kept in lastError while the return code is the general SI_EINVAL.
  EXPECT_EQ(c.lastError, EISCONN);
}

// The lambda names the instances, so a test reads Families/SiTcp.PlatformAddressForms/IPv4 instead
// of ending in a bare index.
INSTANTIATE_TEST_SUITE_P(Families, SiTcp, ::testing::Values(SI_AF_INET, SI_AF_INET6),
                         [](const auto &p) { return p.param == SI_AF_INET ? "IPv4" : "IPv6"; });

// The first socket stays bound for the whole test, because the second one needs its port as a port
// already in use.
TEST(SiAddr, BindWildcardAndLengthChecks) {
  SI_SOCK s;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &s), SI_OK);
  SockGuard g{&s};
  // Null address and port: wildcard address, ephemeral port.
  ASSERT_EQ(SiBind(&s, nullptr, 0, nullptr), SI_OK);
  // Filled with ones, so that the comparison with the wildcard address shows that the call really
  // wrote the zeros.
  unsigned char addr[4] = {1, 1, 1, 1};
  uint16_t port = 0;
  ASSERT_EQ(SiGetSockName(&s, addr, sizeof addr, &port), SI_OK);
  EXPECT_EQ(std::memcmp(addr, SI_INADDR_ANY, 4), 0);
  EXPECT_NE(port, 0);

  SI_SOCK t;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &t), SI_OK);
  SockGuard tg{&t};
  // A 16-byte address does not fit an IPv4 socket. The refusal carries SI_ERR_STATUS, not a system
  // error number, and leaves the socket unbound for the next attempt.
  EXPECT_EQ(SiBind(&t, SI_IN6ADDR_LOOPBACK, 16, &port), SI_EINTERN);
  EXPECT_EQ(t.lastError, SI_ERR_STATUS);
  // The port in use.
  EXPECT_EQ(SiBind(&t, SI_INADDR_ANY, 4, &port), SI_EPORT_INUSE);
  EXPECT_EQ(t.lastError, EADDRINUSE);
  // Connect needs both address and port.
  EXPECT_EQ(SiConnect(&t, nullptr, 4, &port), SI_EINVAL);
  // Unlike SiBind, which reads a null address or port as "let the system choose", connecting has
  // no such default.
  EXPECT_EQ(SiConnect(&t, SI_INADDR_LOOPBACK, 4, nullptr), SI_EINVAL);
}

TEST(SiAddr, UnknownFamilyIsRefusedBeforeTheSystem) {
  // Descriptor -1 and family 99 are both invalid. A call that reached the system would fail on the
  // descriptor, so SI_EINVAL_FAMI in each row shows that the family is checked first.
  SI_SOCK s{-1, 99, SI_SOCK_STREAM, 0};
  uint16_t port = 0;
  unsigned char a[16] = {};
  unsigned n;
  char buf[4];
  SI_SOCK out;
  // The calls run in order while the array is initialised; the loop afterwards only compares the
  // stored codes, and the text names the call that failed.
  const struct {
    const char *what;
    int rc;
  } rows[] = {
      {"bind", SiBind(&s, a, 4, &port)},
      {"connect", SiConnect(&s, a, 4, &port)},
      {"sendto", SiSendTo(&s, "x", 1, 0, a, 4, &port, &n)},
      {"accept", SiAccept(&s, nullptr, 0, nullptr, &out)},
      {"recvfrom", SiRecvFrom(&s, buf, sizeof buf, 0, nullptr, 0, nullptr, &n)},
      {"getsockname", SiGetSockName(&s, nullptr, 0, &port)},
      {"getpeername", SiGetPeerName(&s, nullptr, 0, &port)},
      {"conv", SiConvSockAddr(&s, a, 16, nullptr, 0, &port)},
  };
  for (const auto &r : rows) EXPECT_EQ(r.rc, SI_EINVAL_FAMI) << r.what;
  // Checked once, so this is the value left behind after the whole row of calls.
  EXPECT_EQ(s.lastError, SI_ERR_FAMILY);
}

TEST(SiAddr, PeerNameBufferTooSmallAndPortAlone) {
  SI_SOCK c, s;
  sitest::TcpPair(SI_AF_INET6, &c, &s);
  SockGuard cg{&c}, sg{&s};
  // Eight bytes are too few for an IPv6 address, which needs 16. Asking for the port alone, as
  // done further down, involves no such length check.
  unsigned char small[8];
  uint16_t port = 0;
  EXPECT_EQ(SiGetPeerName(&c, small, sizeof small, &port), SI_EINTERN);
  EXPECT_EQ(c.lastError, SI_ERR_STATUS);
  uint16_t alone = 0, own = 0;
  ASSERT_EQ(SiGetPeerName(&c, nullptr, 0, &alone), SI_OK);
  ASSERT_EQ(SiGetSockName(&s, nullptr, 0, &own), SI_OK);
  // Seen from the client, the peer's port is the accepted socket's own port.
  EXPECT_EQ(alone, own);
}

TEST(SiAddr, ConvSockAddrSplitsAndChecksLength) {
  struct sockaddr_in sin {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(3300);
  // 0x0a000001 is 10.0.0.1. In network byte order its first byte is 10 and its last is 1, as
  // checked below.
  sin.sin_addr.s_addr = htonl(0x0a000001);
  // The conversion works from the family in the record alone, so descriptor -1 does no harm here.
  SI_SOCK v4{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
  unsigned char a[4];
  uint16_t port = 0;
  ASSERT_EQ(SiConvSockAddr(&v4, &sin, sizeof sin, a, sizeof a, &port), SI_OK);
  EXPECT_EQ(SiNtoHs(port), 3300);
  EXPECT_EQ(a[0], 10);
  EXPECT_EQ(a[3], 1);
  // Both lengths are checked: 20 is not the size of an IPv4 record, and in the next call 3 bytes
  // of room cannot hold a 4-byte address.
  EXPECT_EQ(SiConvSockAddr(&v4, &sin, 20, a, sizeof a, &port), SI_EINTERN);
  EXPECT_EQ(SiConvSockAddr(&v4, &sin, sizeof sin, a, 3, &port), SI_EINTERN);

  struct sockaddr_un sun {};
  sun.sun_family = AF_UNIX;
  std::strcpy(sun.sun_path, "/tmp/x.sock");
  SI_SOCK ux{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  char path[SI_UDS_PATH_BUF];
  // The length counts 2 bytes of family, then 11 characters of path and its terminator. Local
  // sockets have no port, hence the null pointer.
  ASSERT_EQ(SiConvSockAddr(&ux, &sun, 2 + 12, path, sizeof path, nullptr), SI_OK);
  EXPECT_STREQ(path, "/tmp/x.sock");
  // A path is taken from no more than the part the caller gave.
  ASSERT_EQ(SiConvSockAddr(&ux, &sun, 2 + 4, path, sizeof path, nullptr), SI_OK);
  // The 4 path bytes given carry no terminator and the record goes on with "/x.sock", so the call
  // must stop at the length and terminate the copy itself.
  EXPECT_STREQ(path, "/tmp");
  // The room is judged by the fixed buffer size, not by the path: 107 bytes are refused although
  // this path needs just 12.
  EXPECT_EQ(SiConvSockAddr(&ux, &sun, sizeof sun, path, 107, nullptr), SI_EINTERN);
}

// One thread plays both ends. That works because a local connect completes once it is queued at
// the listener, before the accept.
TEST(SiUnix, StreamAndDatagramOverPaths) {
  TempDir dir;
  char path[SI_UDS_PATH_BUF];
  dir.Fill(path, "srv");
  SI_SOCK l;
  ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &l), SI_OK);
  SockGuard lg{&l};
  // The length of a local address is the size of the whole buffer, not of the string in it; the
  // next test shows other lengths being refused.
  ASSERT_EQ(SiBind(&l, path, sizeof path, nullptr), SI_OK);
  ASSERT_EQ(SiListen(&l, 4), SI_OK);
  char got[SI_UDS_PATH_BUF];
  ASSERT_EQ(SiGetSockName(&l, got, sizeof got, nullptr), SI_OK);
  EXPECT_STREQ(got, path);

  SI_SOCK c;
  ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &c), SI_OK);
  SockGuard cg{&c};
  ASSERT_EQ(SiConnect(&c, path, sizeof path, nullptr), SI_OK);

  // A buffer one byte short is refused before a connection is taken...
  char shortBuf[SI_UDS_PATH_BUF];
  SI_SOCK s;
  EXPECT_EQ(SiAccept(&l, shortBuf, SI_UDS_PATH_BUF - 1, nullptr, &s), SI_EINTERN);
  EXPECT_EQ(l.lastError, SI_ERR_STATUS);
  // ...so that it is still there for a proper accept; the client is unnamed.
  char peer[SI_UDS_PATH_BUF] = "junk";
  ASSERT_EQ(SiAccept(&l, peer, sizeof peer, nullptr, &s), SI_OK);
  SockGuard sg{&s};
  // The client never bound a path, so the sender's name comes back as an empty string that
  // replaces "junk".
  EXPECT_STREQ(peer, "");
  EXPECT_EQ(s.family, SI_AF_UNIX);
  unsigned n;
  ASSERT_EQ(SiSend(&c, "uds", 3, 0, &n), SI_OK);
  char buf[8];
  ASSERT_EQ(SiRecv(&s, buf, sizeof buf, 0, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "uds");
  // The client's peer name is the path the listener was bound to, although the connection now ends
  // at the accepted socket.
  ASSERT_EQ(SiGetPeerName(&c, got, sizeof got, nullptr), SI_OK);
  EXPECT_STREQ(got, path);

  // Datagrams between two bound paths carry the sender's path.
  char pa[SI_UDS_PATH_BUF], pb[SI_UDS_PATH_BUF];
  dir.Fill(pa, "da");
  dir.Fill(pb, "db");
  SI_SOCK a, b;
  ASSERT_EQ(SiSocketUDS(SI_SOCK_DGRAM, &a), SI_OK);
  SockGuard ag{&a};
  ASSERT_EQ(SiSocketUDS(SI_SOCK_DGRAM, &b), SI_OK);
  SockGuard bg{&b};
  // The sender is bound as well, since an unbound datagram socket would have no path for the
  // receiver to see.
  ASSERT_EQ(SiBind(&a, pa, sizeof pa, nullptr), SI_OK);
  ASSERT_EQ(SiBind(&b, pb, sizeof pb, nullptr), SI_OK);
  ASSERT_EQ(SiSendTo(&a, "dg", 2, 0, pb, sizeof pb, nullptr, &n), SI_OK);
  char from[SI_UDS_PATH_BUF];
  ASSERT_EQ(SiRecvFrom(&b, buf, sizeof buf, 0, from, sizeof from, nullptr, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "dg");
  EXPECT_STREQ(from, pa);
}

TEST(SiUnix, PathsThatDoNotFitAreRefusedNotCut) {
  TempDir dir;
  SI_SOCK s;
  ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &s), SI_OK);
  SockGuard g{&s};
  // 107 characters fit (with the terminator, the system's whole path).
  char fits[SI_UDS_PATH_BUF];
  std::string name = dir.path() + "/";
  // Pads the path to 107 characters: a prefix of 21, slash included, gets 86 more. The subtraction
  // is unsigned, so the directory's path has to leave room for at least the slash.
  name.append(107 - name.size(), 'p');
  // One byte more than the name, to bring the terminator along; together they fill the 108-byte
  // buffer.
  std::memcpy(fits, name.c_str(), name.size() + 1);
  ASSERT_EQ(SiBind(&s, fits, sizeof fits, nullptr), SI_OK);
  char got[SI_UDS_PATH_BUF];
  ASSERT_EQ(SiGetSockName(&s, got, sizeof got, nullptr), SI_OK);
  EXPECT_EQ(std::string(got), name);

  // 108 characters without a terminator within the buffer: refused, whether
  // binding or connecting.
  char tooLong[SI_UDS_PATH_BUF];
  std::memset(tooLong, 'q', sizeof tooLong);
  SI_SOCK t;
  ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &t), SI_OK);
  SockGuard tg{&t};
  EXPECT_EQ(SiBind(&t, tooLong, sizeof tooLong, nullptr), SI_EINVAL);
  // A path without a terminator is reported with ENAMETOOLONG, whereas a wrong buffer length
  // further down gives SI_ERR_STATUS.
  EXPECT_EQ(t.lastError, ENAMETOOLONG);
  EXPECT_EQ(SiConnect(&t, tooLong, sizeof tooLong, nullptr), SI_EINVAL);
  EXPECT_EQ(t.lastError, ENAMETOOLONG);
  // Any other buffer length than 108 is a wrong length.
  EXPECT_EQ(SiBind(&t, fits, 110, nullptr), SI_EINTERN);
  EXPECT_EQ(t.lastError, SI_ERR_STATUS);
  // A path that does not exist is "no one listening".
  char none[SI_UDS_PATH_BUF];
  dir.Fill(none, "absent");
  EXPECT_EQ(SiConnect(&t, none, sizeof none, nullptr), SI_ECONN_REFUSE);
  // The return code is the one for a refused connection; lastError still tells that the path was
  // missing.
  EXPECT_EQ(t.lastError, ENOENT);
}

TEST(SiModes, BlockModeAndCloseExec) {
  SI_SOCK c, s;
  sitest::TcpPair(SI_AF_INET, &c, &s);
  SockGuard cg{&c}, sg{&s};
  // Neither 0 nor 1, so the next check proves that the call wrote the value.
  unsigned char v = 9;
  ASSERT_EQ(SiGetBlockMode(&s, &v), SI_OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(SiSetBlockMode(&s, 0), SI_OK);
  ASSERT_EQ(SiGetBlockMode(&s, &v), SI_OK);
  EXPECT_EQ(v, 0);
  char buf[4];
  unsigned n;
  // With nothing to read, a non-blocking socket answers at once: EAGAIN is reported as
  // SI_ETIMEOUT, the same code as a wait that ran out.
  EXPECT_EQ(SiRecv(&s, buf, sizeof buf, 0, &n), SI_ETIMEOUT);
  EXPECT_EQ(s.lastError, EAGAIN);
  ASSERT_EQ(SiSetBlockMode(&s, 1), SI_OK);
  ASSERT_EQ(SiGetBlockMode(&s, &v), SI_OK);
  EXPECT_EQ(v, 1);

  ASSERT_EQ(SiSetCloseExec(&s, 1), SI_OK);
  ASSERT_EQ(SiGetCloseExec(&s, &v), SI_OK);
  EXPECT_EQ(v, 1);
  // Only 1 switches the flag on. The flag was on before this call, so reading 0 afterwards shows
  // that 7 cleared it.
  ASSERT_EQ(SiSetCloseExec(&s, 7), SI_OK);
  ASSERT_EQ(SiGetCloseExec(&s, &v), SI_OK);
  EXPECT_EQ(v, 0);

  // A closed descriptor: the basic table says invalid socket.
  SI_SOCK dead = c;
  ASSERT_EQ(SiClose(&c), SI_OK);
  // The descriptor is closed already, and the system may give its number to another socket, so the
  // record must not keep it. The copy in dead keeps it on purpose; nothing is opened before that
  // copy is used.
  c.socketNo = -1;
  EXPECT_EQ(SiGetBlockMode(&dead, &v), SI_EINVAL_SOCK);
  EXPECT_EQ(dead.lastError, EBADF);
  EXPECT_EQ(SiClose(&dead), SI_EINVAL_SOCK);
}

TEST(SiOptions, SocketAndTcpOptionsRoundTrip) {
  SI_SOCK c, s;
  sitest::TcpPair(SI_AF_INET, &c, &s);
  SockGuard cg{&c}, sg{&s};
  struct FlagRow {
    int level, option;
  };
  const FlagRow flags[] = {{SI_SOL_SOCKET, SI_SO_REUSEADDR},
                           {SI_SOL_SOCKET, SI_SO_KEEPALIVE},
                           {SI_SOL_SOCKET, SI_SO_REUSEPORT},
                           {SI_IPPROTO_TCP, SI_TCP_NODELAY}};
  for (const FlagRow &r : flags) {
    // On first and then off, so that each option is seen to change in both directions whatever its
    // default was.
    for (unsigned char want : {1, 0}) {
      SI_OPT_VAL v{};
      unsigned char on = want;
      v.pValue = &on;
      v.valueLen = 1;
      ASSERT_EQ(SiSetSockOpt(&c, r.level, r.option, &v), SI_OK) << r.option;
      // A value that is neither 0 nor 1 shows that the read fills the byte. The same option record
      // is reused with only its pointer changed.
      unsigned char got = 7;
      v.pValue = &got;
      ASSERT_EQ(SiGetSockOpt(&c, r.level, r.option, &v), SI_OK) << r.option;
      EXPECT_EQ(got, want) << r.option;
    }
  }
  // Buffer sizes: the system doubles what it is given.
  int size = 65536, got = 0;
  SI_OPT_VAL v{};
  v.pValue = &size;
  v.valueLen = sizeof size;
  ASSERT_EQ(SiSetSockOpt(&c, SI_SOL_SOCKET, SI_SO_RCVBUF, &v), SI_OK);
  v.pValue = &got;
  ASSERT_EQ(SiGetSockOpt(&c, SI_SOL_SOCKET, SI_SO_RCVBUF, &v), SI_OK);
  // 65536 reads back as 131072. This holds as long as the system's limit for receive buffers is
  // not below the size asked for.
  EXPECT_EQ(got, 2 * size);
  int low = 10;
  v.pValue = &low;
  ASSERT_EQ(SiSetSockOpt(&c, SI_SOL_SOCKET, SI_SO_RCVLOWAT, &v), SI_OK);

  // Linger in its own form.
  unsigned char onOff = 1;
  int secs = 3;
  // Linger takes two values, an on/off byte and a time in seconds, through pointers of their own
  // instead of pValue.
  SI_OPT_VAL lv{};
  lv.pOnOff = &onOff;
  lv.pTimeout = &secs;
  ASSERT_EQ(SiSetSockOpt(&c, SI_SOL_SOCKET, SI_SO_LINGER, &lv), SI_OK);
  unsigned char gotOn = 0;
  int gotSecs = 0;
  lv.pOnOff = &gotOn;
  lv.pTimeout = &gotSecs;
  ASSERT_EQ(SiGetSockOpt(&c, SI_SOL_SOCKET, SI_SO_LINGER, &lv), SI_OK);
  EXPECT_EQ(gotOn, 1);
  EXPECT_EQ(gotSecs, 3);

  // The pending error can be read, never set.
  int pending = -1;
  v.pValue = &pending;
  ASSERT_EQ(SiGetSockOpt(&c, SI_SOL_SOCKET, SI_SO_ERROR, &v), SI_OK);
  EXPECT_EQ(pending, 0);
  // The same record that was good for reading is refused for setting, with SI_ERR_OPTION in place
  // of a system error number. An unknown option and an unknown level get the same return code
  // below.
  EXPECT_EQ(SiSetSockOpt(&c, SI_SOL_SOCKET, SI_SO_ERROR, &v), SI_EINVAL_OPT);
  EXPECT_EQ(c.lastError, SI_ERR_OPTION);
  EXPECT_EQ(SiGetSockOpt(&c, SI_SOL_SOCKET, 12345, &v), SI_EINVAL_OPT);
  EXPECT_EQ(SiSetSockOpt(&c, 999, SI_SO_REUSEADDR, &v), SI_EINVAL_OPT);

  // The platform forms pass through.
  int one = 1;
  ASSERT_EQ(SiSetSockOpt2(&c, SI_IPPROTO_TCP, SI_TCP_NODELAY, &one, sizeof one), SI_OK);
  int raw = 0;
  unsigned rawLen = sizeof raw;
  ASSERT_EQ(SiGetSockOpt2(&c, SI_IPPROTO_TCP, SI_TCP_NODELAY, &raw, &rawLen), SI_OK);
  EXPECT_EQ(raw, 1);
  // Here the unknown option does reach the system: the code is SI_EINVAL with ENOPROTOOPT, not the
  // SI_EINVAL_OPT that SiSetSockOpt gives.
  EXPECT_EQ(SiSetSockOpt2(&c, SI_SOL_SOCKET, 12345, &one, sizeof one), SI_EINVAL);
  EXPECT_EQ(c.lastError, ENOPROTOOPT);
}

TEST(SiOptions, MulticastOptionsAndLengthChecks) {
  SI_SOCK u4, u6;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &u4), SI_OK);
  SockGuard g4{&u4};
  ASSERT_EQ(SiSocketIPv6(SI_SOCK_DGRAM, &u6), SI_OK);
  SockGuard g6{&u6};
  SI_OPT_VAL v{};
  unsigned char ttl = 5;
  v.pValue = &ttl;
  v.valueLen = 1;
  ASSERT_EQ(SiSetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, &v), SI_OK);
  int gotTtl = 0;
  v.pValue = &gotTtl;
  // The TTL was set from a single byte but is read back into an int, so the length changes between
  // the two calls.
  v.valueLen = sizeof gotTtl;
  ASSERT_EQ(SiGetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, &v), SI_OK);
  EXPECT_EQ(gotTtl, 5);
  unsigned char loop = 0;
  v.pValue = &loop;
  ASSERT_EQ(SiSetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_LOOP, &v), SI_OK);
  unsigned char gotLoop = 9;
  v.pValue = &gotLoop;
  ASSERT_EQ(SiGetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_LOOP, &v), SI_OK);
  EXPECT_EQ(gotLoop, 0);
  unsigned char ifAddr[4] = {127, 0, 0, 1};
  v.pValue = ifAddr;
  v.valueLen = 4;
  ASSERT_EQ(SiSetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &v), SI_OK);
  unsigned char gotIf[4] = {};
  v.pValue = gotIf;
  ASSERT_EQ(SiGetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &v), SI_OK);
  EXPECT_EQ(std::memcmp(gotIf, ifAddr, 4), 0);
  int hops = 7;
  v.pValue = &hops;
  ASSERT_EQ(SiSetSockOpt(&u6, SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_HOPS, &v), SI_OK);
  int gotHops = 0;
  v.pValue = &gotHops;
  ASSERT_EQ(SiGetSockOpt(&u6, SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_HOPS, &v), SI_OK);
  EXPECT_EQ(gotHops, 7);

  // Lengths that do not fit never reach the system.
  struct Row {
    SI_SOCK *s;
    int level, option;
    // The lengths of the first value (group or interface address) and of the second one
    // (interface), which only the membership options use.
    uint32_t len1, len2;
    bool set;
  };
  unsigned char group[16] = {0xff, 0x02};
  unsigned char iface[4] = {};
  // Each row has a length that does not fit its option: 3 or 2 bytes for a 4-byte interface
  // address, a 3-byte interface beside an IPv4 group, 16 bytes for an IPv4 group, and 4 or 8 for
  // an IPv6 group.
  const Row rows[] = {
      {&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, 3, 0, true},
      {&u4, SI_IPPROTO_IP, SI_IP_ADD_MEMBERSHIP, 4, 3, true},
      {&u4, SI_IPPROTO_IP, SI_IP_DROP_MEMBERSHIP, 16, 4, true},
      {&u6, SI_IPPROTO_IPV6, SI_IPV6_ADD_MEMBERSHIP, 4, 4, true},
      {&u4, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, 2, 0, false},
      {&u6, SI_IPPROTO_IPV6, SI_IPV6_ADD_MEMBERSHIP, 8, 4, false},
  };
  for (const Row &r : rows) {
    SI_OPT_VAL m{};
    m.pValue = group;
    m.valueLen = r.len1;
    m.pValue2 = iface;
    m.value2Len = r.len2;
    // Cleared for each row, because the rows share two sockets and an earlier row's error would
    // otherwise satisfy the check.
    r.s->lastError = 0;
    int rc =
        r.set ? SiSetSockOpt(r.s, r.level, r.option, &m) : SiGetSockOpt(r.s, r.level, r.option, &m);
    EXPECT_EQ(rc, SI_EINTERN) << r.option;
    EXPECT_EQ(r.s->lastError, SI_ERR_STATUS) << r.option;
  }
  // A membership with right lengths reaches the system, whose verdict on the
  // loopback interface depends on the host.
  unsigned char grp4[4] = {239, 1, 2, 3};
  unsigned char lo[4] = {127, 0, 0, 1};
  SI_OPT_VAL m{};
  m.pValue = grp4;
  m.valueLen = 4;
  m.pValue2 = lo;
  m.value2Len = 4;
  int rc = SiSetSockOpt(&u4, SI_IPPROTO_IP, SI_IP_ADD_MEMBERSHIP, &m);
  EXPECT_TRUE(rc == SI_OK || rc == SI_EADDR_NAVAIL) << rc;
}

TEST(SiProcess, NoSigpipeAndNoDispositionChange) {
  struct sigaction before {
  }, after{};
  // A null new action only reads the current one, so the test itself changes nothing.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  int err = -5;
  EXPECT_EQ(SiInit(&err), SI_OK);
  EXPECT_EQ(SiInit(nullptr), SI_OK);
  EXPECT_EQ(SiExit(), SI_OK);
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(before.sa_handler, after.sa_handler);

  // Writing to a connection whose peer is gone returns EPIPE through every
  // send path; with SIGPIPE at its default this process would have ended.
  SI_SOCK a, b;
  sitest::UnixPair(&a, &b);
  SockGuard ag{&a};
  // Closing the other end first makes the sends below fail. The pair is local, so the very first
  // one already sees EPIPE.
  ASSERT_EQ(SiClose(&b), SI_OK);
  unsigned n;
  EXPECT_EQ(SiSend(&a, "x", 1, 0, &n), SI_ECONN_BROKEN);
  EXPECT_EQ(a.lastError, EPIPE);
  char x[] = "x";
  struct iovec io = {x, 1};
  EXPECT_EQ(SiSendV(&a, &io, 1, &n), SI_ECONN_BROKEN);
  SI_MSG_HDR mh{};
  mh.pIov = &io;
  mh.iovLen = 1;
  EXPECT_EQ(SiSendMsg(&a, &mh, 0, &n), SI_ECONN_BROKEN);
  // A real, open socket to hand over, so that the broken connection is what makes SiSendSocket
  // fail.
  SI_SOCK tmp;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &tmp), SI_OK);
  SockGuard tg{&tmp};
  EXPECT_EQ(SiSendSocket(&a, &tmp), SI_ECONN_BROKEN);
}

TEST(SiProcess, MaxSocketsFromTheLimitOrByOpeningThem) {
  sitest::InjectGuard ig;
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  int before = FdCount();
  // While the limit can be read, the argument of 100 plays no part; the answer is the soft limit,
  // and no descriptor stays open.
  EXPECT_EQ(SiGetMaxSockets(100), static_cast<int>(rl.rlim_cur));
  EXPECT_EQ(FdCount(), before);
  // Without the limit the sockets are counted by opening them, and all are
  // closed again.
  SiPInject(SI_P_GETRLIMIT, -1, EPERM, 1);
  // With the limit's query made to fail, the count by opening stops at the argument. The process
  // must be able to open 100 more descriptors for this to hold.
  EXPECT_EQ(SiGetMaxSockets(100), 100);
  EXPECT_EQ(FdCount(), before);
}

TEST(SiProcess, ByteOrder) {
  // The platform's own functions supply the expected values, so the checks hold on hosts of either
  // byte order.
  EXPECT_EQ(SiHtoNs(0x1234), htons(0x1234));
  EXPECT_EQ(SiNtoHs(htons(0x1234)), 0x1234);
  EXPECT_EQ(SiHtoNl(0x12345678u), htonl(0x12345678u));
  EXPECT_EQ(SiNtoHl(htonl(0x12345678u)), 0x12345678u);
}

TEST(SiLeaks, AcceptThatCannotDeliverTheAddressClosesTheConnection) {
  sitest::InjectGuard ig;
  SI_SOCK l;
  uint16_t port = 0;
  sitest::TcpListener(SI_AF_INET, &l, &port);
  SockGuard lg{&l};
  SI_SOCK c;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &c), SI_OK);
  SockGuard cg{&c};
  ASSERT_EQ(SiConnect(&c, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
  // Counted after both the listener and the client are open, so only a descriptor left over from
  // an accept could change the number.
  int before = FdCount();
  // The system reports an address of an unexpected length.
  SiPInjectAddrLen(12);
  // Starts at -1, so the later check shows that a failed accept hands out no descriptor.
  SI_SOCK s{-1, 0, 0, 0};
  unsigned char addr[4];
  EXPECT_EQ(SiAccept(&l, addr, sizeof addr, nullptr, &s), SI_EINTERN);
  EXPECT_EQ(l.lastError, SI_ERR_STATUS);
  EXPECT_EQ(s.socketNo, -1);
  EXPECT_EQ(FdCount(), before);
  // The client sees its connection closed.
  char buf[1];
  unsigned n = 9;
  int rc = SiRecv(&c, buf, 1, 0, &n);
  // Both endings are accepted: an orderly end with a count of 0, or a reset connection.
  EXPECT_TRUE((rc == SI_OK && n == 0) || rc == SI_ECONN_BROKEN) << rc;

  // Failing accepts open nothing.
  ASSERT_EQ(SiSetBlockMode(&l, 0), SI_OK);
  // The time-out code also shows that the earlier connection has left the queue: without blocking,
  // an empty queue is reported at once.
  EXPECT_EQ(SiAccept(&l, addr, sizeof addr, nullptr, &s), SI_ETIMEOUT);
  // Three bytes cannot hold an IPv4 address. The queue is empty here, so getting this code and not
  // the time-out shows that the length is checked before the system is asked.
  EXPECT_EQ(SiAccept(&l, addr, 3, nullptr, &s), SI_EINTERN);
  EXPECT_EQ(FdCount(), before);
}

}  // namespace
