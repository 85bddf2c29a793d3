// Socket options of the POSIX socket interface: the set NI uses, each with
// the value form the system expects; anything else is refused before a
// system call.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "krn/si/sipux.h"

namespace {

// Moves socket option values between the caller's SI_OPT_VAL and the layouts the system uses.
// KindOf sorts a level and option into a value form; SiSetSockOpt and SiGetSockOpt switch on that
// form to check the caller's pointers and lengths, then carry the value through a zeroed OptValue
// and make one system call. SiSetSockOpt2 and SiGetSockOpt2 pass the caller's bytes straight on,
// without that sorting. Refusals are reported through SiPIOwn, failed system calls through
// SiPIFail.
enum class Kind {
  None,     // not accepted
  Flag,     // on/off: int from a byte; read back as a byte 0/1
  Int,      // int at pValue
  Linger,   // linger form
  InAddr,   // 4-byte interface address
  Byte,     // one byte; read back as int (TTL) or 0/1 byte (loop)
  Mreq,     // IPv4 membership request
  Mreq6,    // IPv6 membership request
  SoError,  // pending error (read only)
};

// Every value form in the system's layout, set and read through one buffer.
union OptValue {
  // All members start at the union's own address, so &v serves every form and only the length
  // passed with it differs.
  int i;
  unsigned char b;
  struct linger l;
  struct in_addr a;
  struct ip_mreq m;
  struct ipv6_mreq m6;
};

// The level is tested first because option numbers are unique only within a level. The kind
// returned here fixes the size and conversion in both directions, so a new option needs a kind
// that fits set and get alike.
Kind KindOf(int level, int option) {
  if (level == SOL_SOCKET) {
    switch (option) {
      case SO_REUSEADDR:
      case SO_KEEPALIVE:
      case SO_REUSEPORT: return Kind::Flag;
      case SO_LINGER: return Kind::Linger;
      case SO_SNDBUF:
      case SO_RCVBUF:
      case SO_SNDLOWAT:
      case SO_RCVLOWAT: return Kind::Int;
      // Reading SO_ERROR also clears the pending error in the system, so a second read does not
      // see it again.
      case SO_ERROR: return Kind::SoError;
      default: return Kind::None;
    }
  }
  if (level == IPPROTO_TCP) return option == TCP_NODELAY ? Kind::Flag : Kind::None;
  if (level == IPPROTO_IP) {
    switch (option) {
      case IP_MULTICAST_IF: return Kind::InAddr;
      case IP_MULTICAST_TTL:
      case IP_MULTICAST_LOOP: return Kind::Byte;
      case IP_ADD_MEMBERSHIP:
      case IP_DROP_MEMBERSHIP: return Kind::Mreq;
      default: return Kind::None;
    }
  }
  if (level == IPPROTO_IPV6) {
    switch (option) {
      case IPV6_MULTICAST_IF:
      case IPV6_MULTICAST_HOPS: return Kind::Int;
      // The system takes an int here, unlike the one-byte IPv4 loop option, while the caller still
      // supplies and receives a single byte.
      case IPV6_MULTICAST_LOOP: return Kind::Flag;
      case IPV6_ADD_MEMBERSHIP:
      case IPV6_DROP_MEMBERSHIP: return Kind::Mreq6;
      default: return Kind::None;
    }
  }
  return Kind::None;
}

}  // namespace

int SiSetSockOpt(SI_SOCK *pSock, int level, int option, const SI_OPT_VAL *pVal) {
  if (pSock == nullptr) return SI_EINVAL;
  Kind k = KindOf(level, option);
  // Tested before pVal, so an unsupported option is reported as such even when pVal is null as
  // well.
  if (k == Kind::None || k == Kind::SoError) return SiPIOwn(pSock, SI_ERR_OPTION, SI_EINVAL_OPT);
  if (pVal == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
  OptValue v;
  std::memset(&v, 0, sizeof v);
  socklen_t len = 0;
  switch (k) {
    case Kind::Flag:
      if (pVal->pValue == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      // Only one byte is read, so the caller's flag may be a single byte wide. It is widened
      // unchanged: 0 stays 0 and 255 becomes the int 255, which is still "on".
      v.i = *static_cast<const unsigned char *>(pVal->pValue);
      len = sizeof v.i;
      break;
    case Kind::Int:
      if (pVal->pValue == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      // The caller must have sizeof(int) readable bytes here, since valueLen is not consulted;
      // memcpy lets them lie at any alignment.
      std::memcpy(&v.i, pVal->pValue, sizeof v.i);
      len = sizeof v.i;
      break;
    case Kind::Linger:
      if (pVal->pOnOff == nullptr || pVal->pTimeout == nullptr)
        return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      v.l.l_onoff = *pVal->pOnOff;
      v.l.l_linger = *pVal->pTimeout;
      len = sizeof v.l;
      break;
    case Kind::InAddr:
      // The length is judged before the pointer, so a wrong length gives SI_EINTERN even with a
      // null pValue.
      if (pVal->valueLen != 4) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pVal->pValue == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      std::memcpy(&v.a, pVal->pValue, 4);
      len = sizeof v.a;
      break;
    case Kind::Byte:
      if (pVal->pValue == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      v.b = *static_cast<const unsigned char *>(pVal->pValue);
      len = 1;
      break;
    case Kind::Mreq:
      if (pVal->valueLen != 4 || pVal->value2Len != 4)
        return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pVal->pValue == nullptr || pVal->pValue2 == nullptr)
        return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      std::memcpy(&v.m.imr_multiaddr, pVal->pValue, 4);
      std::memcpy(&v.m.imr_interface, pVal->pValue2, 4);
      len = sizeof v.m;
      break;
    case Kind::Mreq6:
      // Only the group address has its length checked; pValue2 must point to an int holding the
      // interface index.
      if (pVal->valueLen != 16) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pVal->pValue == nullptr || pVal->pValue2 == nullptr)
        return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      std::memcpy(&v.m6.ipv6mr_multiaddr, pVal->pValue, 16);
      {
        // The caller's index is a signed int and the system's field is unsigned, so it goes
        // through a local. Index 0 leaves the choice of interface to the system.
        int ifIndex;
        std::memcpy(&ifIndex, pVal->pValue2, sizeof ifIndex);
        v.m6.ipv6mr_interface = static_cast<unsigned>(ifIndex);
      }
      len = sizeof v.m6;
      break;
    // None and SoError have already returned above; this keeps a kind without a case of its own
    // from reaching the system with length 0.
    default: return SiPIOwn(pSock, SI_ERR_OPTION, SI_EINVAL_OPT);
  }
  if (SiPSysSetSockOpt(pSock->socketNo, level, option, &v, len) != 0)
    return SiPIFail(pSock, SI_P_TAB_SETOPT);
  return SI_OK;
}

// Works in three passes over the kind: check the destinations, ask for exactly the form's size,
// convert. The caller's fields are written only after the call and the length check succeed, so on
// failure they keep their old contents.
int SiGetSockOpt(SI_SOCK *pSock, int level, int option, SI_OPT_VAL *pVal) {
  if (pSock == nullptr) return SI_EINVAL;
  Kind k = KindOf(level, option);
  if (k == Kind::None) return SiPIOwn(pSock, SI_ERR_OPTION, SI_EINVAL_OPT);
  if (pVal == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
  // Where the result goes must be there before the system is asked.
  switch (k) {
    case Kind::Linger:
      if (pVal->pOnOff == nullptr || pVal->pTimeout == nullptr)
        return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      break;
    case Kind::InAddr:
      // A minimum, where setting demands exactly 4: a 16-byte address buffer may receive an IPv4
      // address, which fills its first 4 bytes.
      if (pVal->valueLen < 4) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      break;
    case Kind::Mreq:
      if (pVal->valueLen < 4 || pVal->value2Len < 4)
        return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pVal->pValue2 == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      break;
    case Kind::Mreq6:
      if (pVal->valueLen < 16) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
      if (pVal->pValue2 == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
      break;
    default: break;
  }
  // Linger delivers through pOnOff and pTimeout, so it alone may leave pValue null.
  if (k != Kind::Linger && pVal->pValue == nullptr) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
  OptValue v;
  std::memset(&v, 0, sizeof v);
  socklen_t want = 0;
  switch (k) {
    case Kind::Flag:
    case Kind::Int:
    case Kind::SoError: want = sizeof v.i; break;
    case Kind::Linger: want = sizeof v.l; break;
    case Kind::InAddr: want = sizeof v.a; break;
    // Asking for one byte puts the whole value in v.b whatever the byte order; an int answer would
    // have its low byte first only on little-endian machines.
    case Kind::Byte: want = 1; break;
    case Kind::Mreq: want = sizeof v.m; break;
    case Kind::Mreq6: want = sizeof v.m6; break;
    default: break;
  }
  // In and out: the room offered to the system, then the size it filled.
  socklen_t len = want;
  if (SiPSysGetSockOpt(pSock->socketNo, level, option, &v, &len) != 0)
    return SiPIFail(pSock, SI_P_TAB_GETOPT);
  // A shorter answer would leave zero bytes in v that look like a real value.
  if (len != want) return SiPIOwn(pSock, SI_ERR_STATUS, SI_EINTERN);
  switch (k) {
    case Kind::Flag: *static_cast<unsigned char *>(pVal->pValue) = v.i != 0 ? 1 : 0; break;
    case Kind::Int:
    case Kind::SoError: std::memcpy(pVal->pValue, &v.i, sizeof v.i); break;
    case Kind::Linger:
      *pVal->pOnOff = v.l.l_onoff != 0 ? 1 : 0;
      *pVal->pTimeout = v.l.l_linger;
      break;
    case Kind::InAddr: std::memcpy(pVal->pValue, &v.a, 4); break;
    case Kind::Byte:
      if (option == IP_MULTICAST_LOOP) {
        *static_cast<unsigned char *>(pVal->pValue) = v.b != 0 ? 1 : 0;
      } else {
        // The TTL goes in as one byte but comes back as an int, so the destination needs
        // sizeof(int) bytes: a TTL set from the byte 64 is read back as the int 64.
        int ttl = v.b;
        std::memcpy(pVal->pValue, &ttl, sizeof ttl);
      }
      break;
    case Kind::Mreq:
      std::memcpy(pVal->pValue, &v.m.imr_multiaddr, 4);
      std::memcpy(pVal->pValue2, &v.m.imr_interface, 4);
      break;
    case Kind::Mreq6: {
      std::memcpy(pVal->pValue, &v.m6.ipv6mr_multiaddr, 16);
      int ifIndex = static_cast<int>(v.m6.ipv6mr_interface);
      std::memcpy(pVal->pValue2, &ifIndex, sizeof ifIndex);
      break;
    }
    default: break;
  }
  return SI_OK;
}

// Neither the option nor pValue and len are examined, so the caller must supply the system's own
// layout.
int SiSetSockOpt2(SI_SOCK *pSock, int level, int option, const void *pValue, unsigned int len) {
  if (pSock == nullptr) return SI_EINVAL;
  if (SiPSysSetSockOpt(pSock->socketNo, level, option, pValue, len) != 0)
    return SiPIFail(pSock, SI_P_TAB_SETOPT);
  return SI_OK;
}

int SiGetSockOpt2(SI_SOCK *pSock, int level, int option, void *pBuf, unsigned int *pLen) {
  if (pSock == nullptr || pLen == nullptr) return SI_EINVAL;
  // A local copy, so *pLen keeps the caller's size if the call fails.
  socklen_t len = *pLen;
  if (SiPSysGetSockOpt(pSock->socketNo, level, option, pBuf, &len) != 0)
    return SiPIFail(pSock, SI_P_TAB_GETOPT);
  *pLen = len;
  return SI_OK;
}
