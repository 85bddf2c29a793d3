// Accepting on a listen handle whose caller switched it to blocking mode:
// the accept's time-out still bounds the call.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using NiAcceptHostile = nitest::NiFixture;

TEST_F(NiAcceptHostile, BlockingListenHandleKeepsTheAcceptTimeout) {
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  // An address given: the handle listens on its IP socket alone.
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  ASSERT_EQ(NiHdlSetBlockmode(lis, 1), 0);

  NI_HDL got = NI_INVALID_HDL;
  auto accept =
      std::async(std::launch::async, [&] { return NiAcceptEx(lis, 0, &got, nullptr, nullptr); });
  const bool ended = accept.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!ended) {
    // Release the waiting accept with a connection, so that the test ends.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    accept.wait();
    close(fd);
  }
  EXPECT_TRUE(ended) << "NiAcceptEx with time-out 0 waited for a connection";
  if (ended) EXPECT_EQ(accept.get(), NIETIMEOUT);
  if (got != NI_INVALID_HDL) NiCloseHandle(got);
  NiCloseHandle(lis);
}

}  // namespace
