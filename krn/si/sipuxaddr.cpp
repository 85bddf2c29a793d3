// Errno tables and address conversion of the POSIX socket interface.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "krn/si/sipux.h"

// The SI constants are the system's own values: nothing is translated.
static_assert(SI_AF_UNSPEC == AF_UNSPEC && SI_AF_UNIX == AF_UNIX && SI_AF_INET == AF_INET &&
              SI_AF_INET6 == AF_INET6);
static_assert(SI_SOCK_STREAM == SOCK_STREAM && SI_SOCK_DGRAM == SOCK_DGRAM &&
              SI_SOCK_RAW == SOCK_RAW);
static_assert(SI_MSG_OOB == MSG_OOB && SI_MSG_PEEK == MSG_PEEK && SI_MSG_DONTWAIT == MSG_DONTWAIT);
static_assert(SI_SHUT_RD == SHUT_RD && SI_SHUT_WR == SHUT_WR && SI_SHUT_RDWR == SHUT_RDWR);
static_assert(SI_SOL_SOCKET == SOL_SOCKET && SI_IPPROTO_IP == IPPROTO_IP &&
              SI_IPPROTO_IPV6 == IPPROTO_IPV6 && SI_IPPROTO_TCP == IPPROTO_TCP);
static_assert(SI_SO_REUSEADDR == SO_REUSEADDR && SI_SO_ERROR == SO_ERROR &&
              SI_SO_SNDBUF == SO_SNDBUF && SI_SO_RCVBUF == SO_RCVBUF &&
              SI_SO_KEEPALIVE == SO_KEEPALIVE && SI_SO_LINGER == SO_LINGER &&
              SI_SO_REUSEPORT == SO_REUSEPORT && SI_SO_RCVLOWAT == SO_RCVLOWAT &&
              SI_SO_SNDLOWAT == SO_SNDLOWAT);
static_assert(SI_IP_MULTICAST_IF == IP_MULTICAST_IF && SI_IP_MULTICAST_TTL == IP_MULTICAST_TTL &&
              SI_IP_MULTICAST_LOOP == IP_MULTICAST_LOOP &&
              SI_IP_ADD_MEMBERSHIP == IP_ADD_MEMBERSHIP &&
              SI_IP_DROP_MEMBERSHIP == IP_DROP_MEMBERSHIP);
static_assert(SI_IPV6_MULTICAST_IF == IPV6_MULTICAST_IF &&
              SI_IPV6_MULTICAST_HOPS == IPV6_MULTICAST_HOPS &&
              SI_IPV6_MULTICAST_LOOP == IPV6_MULTICAST_LOOP &&
              SI_IPV6_ADD_MEMBERSHIP == IPV6_ADD_MEMBERSHIP &&
              SI_IPV6_DROP_MEMBERSHIP == IPV6_DROP_MEMBERSHIP);
static_assert(SI_TCP_NODELAY == TCP_NODELAY);
static_assert(SI_POLLIN == POLLIN && SI_POLLPRI == POLLPRI && SI_POLLOUT == POLLOUT &&
              SI_POLLERR == POLLERR && SI_POLLHUP == POLLHUP && SI_POLLNVAL == POLLNVAL);
// Size and all three field offsets must agree, so that an array of SI_POLL_FD has the same memory
// layout as an array of pollfd, element by element.
static_assert(sizeof(SI_POLL_FD) == sizeof(struct pollfd) &&
              offsetof(SI_POLL_FD, fd) == offsetof(struct pollfd, fd) &&
              offsetof(SI_POLL_FD, events) == offsetof(struct pollfd, events) &&
              offsetof(SI_POLL_FD, revents) == offsetof(struct pollfd, revents));
// SiPIBuildAddr adds this head to the path length and SiPISplitAddr subtracts it again; both sums
// are right only if sun_path starts exactly there.
static_assert(offsetof(struct sockaddr_un, sun_path) == SI_SUN_HEAD_LEN);
// SiPIBuildAddr searches SI_UDS_PATH_BUF bytes for the terminator and then compares the result
// with the size of sun_path. With equal sizes, "does not fit" and "no terminator found" are the
// same case.
static_assert(sizeof(((struct sockaddr_un *)nullptr)->sun_path) == SI_UDS_PATH_BUF);

namespace {

// One errno and the SI code it becomes. The lookup takes the first match, so a second row for the
// same errno in a table would have no effect.
struct Row {
  int err;
  int code;
};

// The rows of each table; EAGAIN and EWOULDBLOCK are one value on Linux.
constexpr Row kSocket[] = {{EINTR, SI_EINTR},
                           {EINVAL, SI_EINVAL},
                           {EPROTOTYPE, SI_EINVAL},
                           {EPROTONOSUPPORT, SI_EINVAL},
                           {ESOCKTNOSUPPORT, SI_EINVAL},
                           {EAFNOSUPPORT, SI_EINVAL},
                           {ENOMEM, SI_EMEMORY},
                           {ENOBUFS, SI_EMEMORY},
                           {ENFILE, SI_EMFILE},
                           {EMFILE, SI_EMFILE}};
constexpr Row kBasic[] = {{EINTR, SI_EINTR}, {EBADF, SI_EINVAL_SOCK}, {ENOTSOCK, SI_EINVAL_SOCK}};
// ENOENT and EACCES mean here that the address cannot be taken, so they join the
// unavailable-address group. kConnect maps the same two values differently.
constexpr Row kBind[] = {{EINTR, SI_EINTR},
                         {EBADF, SI_EINVAL_SOCK},
                         {ENOTSOCK, SI_EINVAL_SOCK},
                         {EINVAL, SI_EINVAL},
                         {ENOENT, SI_EADDR_NAVAIL},
                         {EACCES, SI_EADDR_NAVAIL},
                         {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
                         {ENETUNREACH, SI_EADDR_NAVAIL},
                         {EHOSTUNREACH, SI_EADDR_NAVAIL},
                         {EADDRINUSE, SI_EPORT_INUSE}};
// ENOENT and EACCES count as a refusal here, in contrast to kBind: the peer named by the caller
// cannot be reached through that path. EINPROGRESS has a code of its own, so a caller can tell a
// connect still under way from a failed one.
constexpr Row kConnect[] = {{EINTR, SI_EINTR},
                            {EBADF, SI_EINVAL_SOCK},
                            {ENOTSOCK, SI_EINVAL_SOCK},
                            {EINVAL, SI_EINVAL},
                            {EISCONN, SI_EINVAL},
                            {EOPNOTSUPP, SI_EINVAL},
                            {ETIMEDOUT, SI_ETIMEOUT},
                            {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
                            {ENETUNREACH, SI_EADDR_NAVAIL},
                            {EHOSTUNREACH, SI_EADDR_NAVAIL},
                            {ENOENT, SI_ECONN_REFUSE},
                            {EACCES, SI_ECONN_REFUSE},
                            {ECONNREFUSED, SI_ECONN_REFUSE},
                            {EINPROGRESS, SI_ECONN_INPROG},
                            {EADDRINUSE, SI_EPORT_INUSE}};
// EAGAIN, which accept gives when no connection is waiting, is reported as a timeout, as in the
// send and receive tables.
constexpr Row kAccept[] = {{EINTR, SI_EINTR},
                           {EBADF, SI_EINVAL_SOCK},
                           {ENOTSOCK, SI_EINVAL_SOCK},
                           {EINVAL, SI_EINVAL},
                           {ENOTCONN, SI_EINVAL},
                           {EPROTO, SI_EINVAL},
                           {ENOMEM, SI_EMEMORY},
                           {ENOBUFS, SI_EMEMORY},
                           {ENFILE, SI_EMFILE},
                           {EMFILE, SI_EMFILE},
                           {EAGAIN, SI_ETIMEOUT},
                           {ECONNABORTED, SI_ECONN_BROKEN},
                           {ECONNRESET, SI_ECONN_BROKEN},
                           {ECONNREFUSED, SI_ECONN_BROKEN},
                           {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
                           {ENETUNREACH, SI_EADDR_NAVAIL},
                           {EHOSTUNREACH, SI_EADDR_NAVAIL}};
// EMSGSIZE shares the memory code with ENOBUFS. Address errors such as ENETUNREACH have no row and
// come out as SI_ESYSCALL; kSendTo does name them.
constexpr Row kSend[] = {{EINTR, SI_EINTR},
                         {EBADF, SI_EINVAL_SOCK},
                         {ENOTSOCK, SI_EINVAL_SOCK},
                         {EFAULT, SI_EINVAL},
                         {EINVAL, SI_EINVAL},
                         {ENOTCONN, SI_EINVAL},
                         {EMSGSIZE, SI_EMEMORY},
                         {ENOBUFS, SI_EMEMORY},
                         {EAGAIN, SI_ETIMEOUT},
                         {EPIPE, SI_ECONN_BROKEN},
                         {ECONNABORTED, SI_ECONN_BROKEN},
                         {ECONNRESET, SI_ECONN_BROKEN},
                         {ECONNREFUSED, SI_ECONN_BROKEN}};
// The rows of kSend plus EOPNOTSUPP and the three address errors, since a destination can be given
// with each call. A change to a row the two share usually belongs in both.
constexpr Row kSendTo[] = {{EINTR, SI_EINTR},
                           {EBADF, SI_EINVAL_SOCK},
                           {ENOTSOCK, SI_EINVAL_SOCK},
                           {EFAULT, SI_EINVAL},
                           {EINVAL, SI_EINVAL},
                           {ENOTCONN, SI_EINVAL},
                           {EOPNOTSUPP, SI_EINVAL},
                           {EMSGSIZE, SI_EMEMORY},
                           {ENOBUFS, SI_EMEMORY},
                           {EAGAIN, SI_ETIMEOUT},
                           {EPIPE, SI_ECONN_BROKEN},
                           {ECONNABORTED, SI_ECONN_BROKEN},
                           {ECONNRESET, SI_ECONN_BROKEN},
                           {ECONNREFUSED, SI_ECONN_BROKEN},
                           {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
                           {ENETUNREACH, SI_EADDR_NAVAIL},
                           {EHOSTUNREACH, SI_EADDR_NAVAIL}};
// Two errnos that sound alike part ways here: EAGAIN is a wait that ended without data and gives
// SI_ETIMEOUT, while ETIMEDOUT means the connection itself died and gives SI_ECONN_BROKEN. In
// kConnect ETIMEDOUT is the plain timeout.
constexpr Row kRecv[] = {{EINTR, SI_EINTR},
                         {EBADF, SI_EINVAL_SOCK},
                         {ENOTSOCK, SI_EINVAL_SOCK},
                         {EFAULT, SI_EINVAL},
                         {EINVAL, SI_EINVAL},
                         {ENOTCONN, SI_EINVAL},
                         {EAGAIN, SI_ETIMEOUT},
                         {EPIPE, SI_ECONN_BROKEN},
                         {ECONNABORTED, SI_ECONN_BROKEN},
                         {ECONNRESET, SI_ECONN_BROKEN},
                         {ETIMEDOUT, SI_ECONN_BROKEN},
                         {ECONNREFUSED, SI_ECONN_BROKEN}};
constexpr Row kShutdown[] = {{EINTR, SI_EINTR},
                             {EBADF, SI_EINVAL_SOCK},
                             {ENOTSOCK, SI_EINVAL_SOCK},
                             {EINVAL, SI_EINVAL},
                             {ENOTCONN, SI_EINVAL}};
constexpr Row kSockName[] = {
    {EINTR, SI_EINTR}, {EBADF, SI_EINVAL_SOCK}, {ENOTSOCK, SI_EINVAL_SOCK}, {EINVAL, SI_EINVAL}};
constexpr Row kPeerName[] = {{EINTR, SI_EINTR},          {EBADF, SI_EINVAL_SOCK},
                             {ENOTSOCK, SI_EINVAL_SOCK}, {EINVAL, SI_EINVAL},
                             {ENOTCONN, SI_EINVAL},      {ECONNREFUSED, SI_ECONN_BROKEN}};
// ENODEV and the address and network errors share one code, as they can arise when a multicast
// option names an interface or address the host does not have.
constexpr Row kSetOpt[] = {{EINTR, SI_EINTR},
                           {EBADF, SI_EINVAL_SOCK},
                           {ENOTSOCK, SI_EINVAL_SOCK},
                           {ENOENT, SI_EINVAL},
                           {EINVAL, SI_EINVAL},
                           {ENOPROTOOPT, SI_EINVAL},
                           {ENODEV, SI_EADDR_NAVAIL},
                           {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
                           {ENETDOWN, SI_EADDR_NAVAIL},
                           {ENETUNREACH, SI_EADDR_NAVAIL},
                           {EHOSTUNREACH, SI_EADDR_NAVAIL}};
constexpr Row kGetOpt[] = {{EINTR, SI_EINTR},          {EBADF, SI_EINVAL_SOCK},
                           {ENOTSOCK, SI_EINVAL_SOCK}, {EINVAL, SI_EINVAL},
                           {ENOPROTOOPT, SI_EINVAL},   {EOPNOTSUPP, SI_EINVAL}};
constexpr Row kPassSend[] = {{EINTR, SI_EINTR},
                             {EBADF, SI_EINVAL_SOCK},
                             {ENOTSOCK, SI_EINVAL_SOCK},
                             {EPIPE, SI_ECONN_BROKEN}};
constexpr Row kPassRecv[] = {{EINTR, SI_EINTR},          {EBADF, SI_EINVAL_SOCK},
                             {ENOTSOCK, SI_EINVAL_SOCK}, {EPIPE, SI_ECONN_BROKEN},
                             {EAGAIN, SI_ETIMEOUT},      {ENOTCONN, SI_EINVAL}};
// There is no EBADF row because poll reports a bad descriptor as POLLNVAL in that entry's revents
// instead of failing the call. select fails as a whole, hence the EBADF row in kSelect.
constexpr Row kPoll[] = {{EFAULT, SI_EINVAL}, {EAGAIN, SI_ETIMEOUT}, {EINTR, SI_EINTR}};
constexpr Row kSelect[] = {{EBADF, SI_EINVAL_SOCK}, {ENOTSOCK, SI_EINVAL_SOCK}, {EINTR, SI_EINTR}};

// A view of one row array with its length. It owns nothing; the arrays have static storage, so the
// pointer stays valid.
struct Table {
  const Row *rows;
  size_t n;
};
// Takes the length from the array type, so adding or removing a row needs no count to be updated.
template <size_t N>
constexpr Table T(const Row (&r)[N]) {
  return Table{r, N};
}

// Indexed by SI_P_TAB, so the order must follow the enum: SI_P_TAB_BIND is 2 and picks kBind, the
// third entry. The assertion below notices a missing or extra table, but not two that are swapped.
constexpr Table kTables[] = {T(kSocket),   T(kBasic),  T(kBind),   T(kConnect),  T(kAccept),
                             T(kSend),     T(kSendTo), T(kRecv),   T(kShutdown), T(kSockName),
                             T(kPeerName), T(kSetOpt), T(kGetOpt), T(kPassSend), T(kPassRecv),
                             T(kPoll),     T(kSelect)};
static_assert(std::size(kTables) == SI_P_TAB_COUNT);

}  // namespace

// Linear search of one table. The same errno can give different codes: EACCES is SI_EADDR_NAVAIL
// under SI_P_TAB_BIND, SI_ECONN_REFUSE under SI_P_TAB_CONNECT and SI_ESYSCALL under
// SI_P_TAB_BASIC, which has no row for it.
int SiPIMap(SI_P_TAB tab, int err) {
  // The enum has int as its fixed type, so a cast can carry a value outside the list. This test
  // keeps such a value, and SI_P_TAB_COUNT itself, from indexing past kTables.
  if (tab < 0 || tab >= SI_P_TAB_COUNT) return SI_ESYSCALL;
  const Table &t = kTables[tab];
  for (size_t i = 0; i < t.n; ++i)
    if (t.rows[i].err == err) return t.rows[i].code;
  return SI_ESYSCALL;
}

// Call it directly after the failed system call, since a library call in between may change errno.
// lastError keeps the raw errno, so the cause is still known when the returned code is the general
// SI_ESYSCALL.
int SiPIFail(SI_SOCK *pSock, SI_P_TAB tab) {
  int err = errno;
  pSock->lastError = err;
  return SiPIMap(tab, err);
}

// These are sizes of the whole records. For AF_UNIX that is the maximum: the length SiPIBuildAddr
// sets is shorter, as it ends with the path.
socklen_t SiPIAddrSize(int family) {
  switch (family) {
    case AF_INET: return sizeof(struct sockaddr_in);
    case AF_INET6: return sizeof(struct sockaddr_in6);
    case AF_UNIX: return sizeof(struct sockaddr_un);
    default: return 0;
  }
}

// The same minimums SiPISplitAddr enforces on addrLen. For the IP families this is the bare
// address, 4 or 16 bytes, because the port travels separately.
unsigned SiPIMinAddrBuf(int family) {
  switch (family) {
    case AF_INET: return 4;
    case AF_INET6: return 16;
    case AF_UNIX: return SI_UDS_PATH_BUF;
    default: return 0;
  }
}

// On SI_OK both parts of pOut are set. On failure len is left untouched, so pOut must not be used
// then. allowNull matters to the IP families only; a Unix-domain socket needs its path either way.
int SiPIBuildAddr(SI_SOCK *pSock, const void *pAddr, unsigned addrLen, const uint16_t *pPort,
                  bool allowNull, SI_P_ADDR *pOut) {
  // Later steps rely on these zeros: a null IP address becomes the wildcard, the IPv6 flow
  // information and scope id stay 0, and the Unix path gets its terminator.
  std::memset(&pOut->ss, 0, sizeof pOut->ss);
  switch (pSock->family) {
    case AF_INET: {
      // The length is checked only when an address is given, so a null address passes with
      // whatever addrLen. This comes before the test for missing arguments, so a wrong length
      // together with a null port gives SI_EINTERN.
      if (pAddr != nullptr && addrLen != 4) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (!allowNull && (pAddr == nullptr || pPort == nullptr))
        return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      auto *sin = reinterpret_cast<struct sockaddr_in *>(&pOut->ss);
      sin->sin_family = AF_INET;
      // The port is copied without a byte swap, so the caller must supply it in network byte
      // order. SiPISplitAddr hands it back in the same order.
      sin->sin_port = pPort != nullptr ? *pPort : 0;
      if (pAddr != nullptr) std::memcpy(&sin->sin_addr, pAddr, 4);
      pOut->len = sizeof *sin;
      return SI_OK;
    }
    case AF_INET6: {
      if (pAddr != nullptr && addrLen != 16) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (!allowNull && (pAddr == nullptr || pPort == nullptr))
        return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&pOut->ss);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_port = pPort != nullptr ? *pPort : 0;
      if (pAddr != nullptr) std::memcpy(&sin6->sin6_addr, pAddr, 16);
      pOut->len = sizeof *sin6;
      return SI_OK;
    }
    case AF_UNIX: {
      // Unlike the IP cases, the length is tested even for a null path, so a null path with
      // another length gives SI_EINTERN, not SI_EINVAL.
      if (addrLen != SI_UDS_PATH_BUF) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pAddr == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      auto *sun = reinterpret_cast<struct sockaddr_un *>(&pOut->ss);
      // A path that does not fit is refused: a cut path would bind or reach
      // another socket than the caller named.
      size_t n = strnlen(static_cast<const char *>(pAddr), SI_UDS_PATH_BUF);
      // With the 108-byte sun_path of Linux, 107 characters plus terminator fit. With no
      // terminator in the 108 bytes n is 108, and the path is refused.
      if (n >= sizeof sun->sun_path) return SiPIOwn(pSock, ENAMETOOLONG, SI_EINVAL);
      sun->sun_family = AF_UNIX;
      std::memcpy(sun->sun_path, pAddr, n);
      // The length covers the head and the characters, not the terminator: with a 2-byte head,
      // "/tmp/a" gives 2 + 6 = 8. A path starting with a NUL byte gives n = 0, so a Linux abstract
      // name cannot be expressed here.
      pOut->len = static_cast<socklen_t>(SI_SUN_HEAD_LEN + n);
      return SI_OK;
    }
    default: return SiPIOwn(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  }
}

// The record is read according to the socket's family; the family stored in ss is not consulted.
// In the IP cases the checks precede the first write, so a failure leaves pAddr and pPort
// unchanged.
int SiPISplitAddr(SI_SOCK *pSock, const struct sockaddr_storage &ss, socklen_t retLen, void *pAddr,
                  unsigned addrLen, uint16_t *pPort) {
  switch (pSock->family) {
    case AF_INET: {
      // The length must match exactly, so a record that is empty or cut short is never read as an
      // address.
      if (retLen != sizeof(struct sockaddr_in)) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&ss);
      if (pAddr != nullptr && addrLen < 4) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pPort != nullptr) *pPort = sin->sin_port;
      if (pAddr != nullptr) std::memcpy(pAddr, &sin->sin_addr, 4);
      return SI_OK;
    }
    case AF_INET6: {
      if (retLen != sizeof(struct sockaddr_in6)) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(&ss);
      if (pAddr != nullptr && addrLen < 16) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pPort != nullptr) *pPort = sin6->sin6_port;
      if (pAddr != nullptr) std::memcpy(pAddr, &sin6->sin6_addr, 16);
      return SI_OK;
    }
    case AF_UNIX: {
      // A Unix-domain address has no port, so pPort is not written in this case, and without pAddr
      // there is nothing to deliver.
      if (pAddr == nullptr) return SI_OK;
      if (addrLen < SI_UDS_PATH_BUF) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      char *out = static_cast<char *>(pAddr);
      // An unnamed socket yields a record with no path bytes; the caller then gets this empty
      // string and SI_OK.
      out[0] = '\0';
      // Also keeps the unsigned subtraction below from wrapping round when retLen is smaller than
      // the head.
      if (retLen > SI_SUN_HEAD_LEN) {
        const auto *sun = reinterpret_cast<const struct sockaddr_un *>(&ss);
        size_t avail = retLen - SI_SUN_HEAD_LEN;
        // retLen is the length the system reported and may exceed the record, so the search is
        // held to sun_path.
        if (avail > sizeof sun->sun_path) avail = sizeof sun->sun_path;
        // The system need not terminate the path, so the search stops at avail. A Linux abstract
        // name begins with a NUL byte and therefore comes out as an empty string.
        size_t n = strnlen(sun->sun_path, avail);
        // Keeps one byte for the terminator: with addrLen 108 and 108 path bytes without a NUL, n
        // becomes 107. addrLen is at least SI_UDS_PATH_BUF here, so the subtraction cannot wrap.
        if (n > addrLen - 1) n = addrLen - 1;
        std::memcpy(out, sun->sun_path, n);
        out[n] = '\0';
      }
      return SI_OK;
    }
    default: return SiPIOwn(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  }
}
