// Platform layer (POSIX): numeric address texts, the list of local
// interface addresses, file removal, a monotonic clock and the test draws.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

// Wraps system calls so that callers get results in NI's own address and text types. The functions
// do not call one another and keep no state of their own between calls. Failure is reported
// differently by each: -1 for the address text, NIEINTERN with an error record for the interface
// list, and the errno value for file removal. The clocks, the draw and the descriptor count report
// no failure.
int NiPAddrToNumStr(const NI_NODEADDR *pNodeAddr, ZOR_UC *buffer, unsigned size) {
  struct in6_addr a;
  memcpy(&a, pNodeAddr->addr, 16);
  char text[INET6_ADDRSTRLEN];
  // Equality fails too, because the terminator needs a place: "::1" takes a size of at least 4.
  if (inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr || strlen(text) >= size) return -1;
  A7sToUcs(buffer, text);  // digits, dots and colons
  return 0;
}

// The interfaces come from getifaddrs: the SIOCGIFCONF walk of other
// systems sees IPv4 addresses only on this one.
int NiPGetNodeAddrList(NI_NODEADDR *addrs, unsigned char *upFlags, unsigned max,
                       unsigned char withLinkLocal, unsigned *pCount) {
  static const ZOR_UC *fn = cU("NiPGetNodeAddrList");
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    // Saved first, since the reporting calls below may change errno.
    int e = errno;
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, cU("niuxi"), __LINE__, 1, NI_EINTERN_STR, NIEINTERN,
              cU("%s: getifaddrs failed (%d)"), cU("getifaddrs"), e, fn, e);
    NI_TRC_SYS(nullptr, cU("%s: getifaddrs failed\n"), fn);
    return NIEINTERN;
  }
  const bool v6 = NiIsIPv6Activated() != 0;
  unsigned count = 0;
  // The stored entries' interface names, for the listing that follows the
  // count.
  std::vector<std::string> names;
  for (struct ifaddrs *i = list; i; i = i->ifa_next) {
    // getifaddrs also lists interfaces that have no address.
    if (i->ifa_addr == nullptr) continue;
    NI_NODEADDR n;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto *sin = reinterpret_cast<const struct sockaddr_in *>(i->ifa_addr);
      // The initializer supplies the first twelve bytes; the IPv4 address fills the last four,
      // still in network order.
      n = NI_ADDR_ANY_I4_INIT;
      memcpy(&n.addr[12], &sin->sin_addr, 4);
    } else if (i->ifa_addr->sa_family == AF_INET6 && v6) {
      const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(i->ifa_addr);
      memcpy(n.addr, &sin6->sin6_addr, 16);
      static constexpr ZOR_RAW kLinkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
      if (!withLinkLocal && memcmp(n.addr, kLinkLocal, 8) == 0) continue;
    } else {
      continue;
    }
    bool up = (i->ifa_flags & IFF_UP) != 0;
    // Without upFlags the caller could not tell a down interface from an active one, so it is left
    // out.
    if (!up && upFlags == nullptr) continue;
    if (count < max) {
      addrs[count] = n;
      if (upFlags) upFlags[count] = up ? 1 : 0;
      if (ct_level >= 3) names.emplace_back(i->ifa_name);
    }
    // Counts entries beyond max as well: with max 4 and six matches, four are stored, *pCount
    // becomes 6 and the result is still 0. Callers must limit their own loop to max.
    ++count;
  }
  freeifaddrs(list);
  if (ct_level >= 3) {
    NI_TRC(nullptr, 3, cU("%s: got %u interface(s) from operating system\n"), fn, count);
    if (count > max) NI_TRC(nullptr, 3, cU("returning only the first %u\n"), max);
    // Bounded by the names, not by count, which may exceed the filled part of addrs.
    for (unsigned k = 0; k < names.size(); ++k) {
      ZOR_UC text[NI_NODEADDR_STR_LEN];
      NiAddrToStr(&addrs[k], text, std::size(text), 1);
      NI_TRC(nullptr, 3, cU("\t\t[%2u-%-8s] IPv%c-Address: %s%s\n"), k,
             SysToUc(names[k].c_str()).c_str(), NI_IS_ADDR_IPv4(&addrs[k]) ? '4' : '6', text,
             upFlags ? (upFlags[k] ? cU(" UP") : cU(" DOWN")) : cU(""));
    }
  }
  *pCount = count;
  return 0;
}

int NiPRemoveFile(const ZOR_UC *path) { return unlink(UcToSys(path).c_str()) == 0 ? 0 : errno; }

// The clock's starting point is arbitrary, so only differences between two readings mean anything.
long NiPNowSec(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec);
}

long long NiPNowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345; the rest of the millisecond is dropped.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long NiPRandom(void) { return random(); }

int NiPOpenDescriptors(int limit) {
  if (DIR *d = opendir("/proc/self/fd")) {
    int n = 0;
    // Skips the "." and ".." entries; the others are descriptor numbers.
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n > 0 ? n - 1 : 0;  // the listing's own descriptor
  }
  // No /proc (or no descriptor left to read it): ask each number.
  int n = 0;
  // Descriptors numbered limit or higher are missed here, while the /proc count ignores limit.
  for (int fd = 0; fd < limit; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}
