// Datagram handles as a hostile peer uses them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using NiDgHostile = nitest::NiFixture;

// A datagram longer than the caller's room is not the datagram the peer
// sent: the receive must not report the cut part as a whole datagram.
TEST_F(NiDgHostile, DatagramLongerThanTheRoomIsNoSuccess) {
  NI_HDL h = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&h), 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  ASSERT_EQ(NiDgHdlBind3(h, &lo, &port), 0);

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string sent(100, 'x');
  ASSERT_EQ(sendto(fd, sent.data(), sent.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
            100);
  close(fd);

  // The datagram is there before the (blocking) receive starts.
  ASSERT_EQ(NiPeek(h, 2000), 0);
  char buf[10];
  unsigned got = 0;
  const int rc = NiDgHdlRecvFrom(h, nullptr, nullptr, buf, sizeof buf, &got);
  EXPECT_NE(rc, 0) << "100-byte datagram taken as " << got << " bytes with success";
  EXPECT_EQ(NiDgHdlClose(h), 0);
}

}  // namespace
