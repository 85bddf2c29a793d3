// Option names in traces where WinSock gives the IPv4 and IPv6 multicast
// options the same numbers: the first name of the table wins.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "krn/ni/niint.h"
#include "krn/si/si.h"
#include "tests/include/uctest.h"

namespace {

TEST(NiWinOptNames, SharedNumbersTakeTheFirstName) {
  const struct {
    int option;
    const char *name;
  } rows[] = {
      {SI_IPV6_MULTICAST_IF, "IPPROTO_IPV6-IP_MULTICAST_IF"},
      {SI_IPV6_MULTICAST_HOPS, "IPPROTO_IPV6-IP_MULTICAST_TTL"},
      {SI_IPV6_MULTICAST_LOOP, "IPPROTO_IPV6-IP_MULTICAST_LOOP"},
      {SI_IPV6_ADD_MEMBERSHIP, "IPPROTO_IPV6-IP_ADD_MEMBERSHIP"},
      {SI_IPV6_DROP_MEMBERSHIP, "IPPROTO_IPV6-IP_DROP_MEMBERSHIP"},
  };
  ZOR_UC name[64];
  for (const auto &r : rows)
    EXPECT_EQ(Narrow(NiIOptName(SI_IPPROTO_IPV6, r.option, name, std::size(name))), r.name);
}

}  // namespace
