// The POSIX socket wrappers: creation, binding, connection, transfer, names
// and modes. Each makes its system call once and translates the failure by
// its own errno table (sipuxaddr.cpp).
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

#include "krn/si/sipux.h"

namespace {

// Sends never raise SIGPIPE: the library lives in a Java process whose
// signal dispositions are not ours to change, so a write to a broken
// connection must come back as EPIPE instead of ending the process.
constexpr int kNoSignal = MSG_NOSIGNAL;

// Runs only once a descriptor exists, so a failed create or accept does not change socketNo,
// family or type through it. Setting lastError to 0 clears what an earlier use of the same
// structure left there.
void Fill(SI_SOCK *pSock, int fd, int family, int type) {
  pSock->socketNo = fd;
  pSock->family = family;
  pSock->type = type;
  pSock->lastError = 0;
}

// Callers have already turned a negative n into an error; here only the upper end is held. With a
// 64-bit ssize_t a count of 4294967296 comes out as 4294967295 instead of wrapping to 0.
unsigned Count(ssize_t n) {
  return n > static_cast<ssize_t>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(n);
}

// Tests the pointer alone. A stale or negative socketNo goes on to the system call, which is left
// to report it.
bool BadSock(const SI_SOCK *pSock) { return pSock == nullptr; }

}  // namespace

/* ---------------------------------------------------------------- process */

int SiInit(int *pSysErr) {
  (void)pSysErr;
  // pSysErr is never written, so the caller's variable keeps its old value.
  return SI_OK;
}

// SiInit acquires nothing, so there is nothing to give back and the order of the two calls has no
// effect here.
int SiExit(void) { return SI_OK; }

// Reports the soft limit, the one that makes the next open fail. An unlimited value, or one beyond
// int, becomes INT_MAX, which SiGetMaxSockets reads as "no usable limit". When the query fails,
// *pLimit stays unwritten.
int SiGetDescriptorLimit(int *pLimit) {
  if (pLimit == nullptr) return SI_EINVAL;
  struct rlimit rl;
  if (SiPSysGetRlimit(RLIMIT_NOFILE, &rl) != 0) return SI_EINTERN;
  *pLimit = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(INT_MAX)
                ? INT_MAX
                : static_cast<int>(rl.rlim_cur);
  return SI_OK;
}

int SiGetMaxSockets(int count) {
  static const ZOR_UC *fn = cU("SiGetMaxSockets");
  int limit;
  // A real limit is returned as it is, whatever count says: with a limit of 1024 both count 10 and
  // count 5000 give 1024. Only for INT_MAX does the caller's count come back. Descriptors already
  // open are not subtracted.
  if (SiGetDescriptorLimit(&limit) == SI_OK) return limit == INT_MAX ? count : limit;
  // Without the limit, count what can be opened now (at most `count`) and
  // give every descriptor back.
  DPSYSERR(tf, cU("%s: sysconf(_SC_OPEN_MAX) failed; use iteration\n"), fn);
  // A negative count cast to size_t would be a huge reservation, and the std::length_error that
  // raises is no bad_alloc, so the handler below would not catch it.
  if (count <= 0) return 0;
  std::vector<int> fds;
  try {
    // Reserving everything first means push_back below never has to allocate, so it cannot throw
    // while the vector holds open descriptors that nothing else would close.
    fds.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc &) {
    SI_TRC_ERR(1, cU("%s: malloc failed for %d bytes (%d)\n"), fn,
               static_cast<int>(sizeof(int) * static_cast<size_t>(count)), count);
    return -1;
  }
  // The descriptors must all stay open until the loop ends; closing each at once would hand out
  // the same number again and measure nothing. The first failure, whatever its cause, ends the
  // count.
  while (fds.size() < static_cast<size_t>(count)) {
    int fd = SiPSysSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  for (int fd : fds) SiPSysClose(fd);
  return static_cast<int>(fds.size());
}

uint16_t SiHtoNs(uint16_t v) { return htons(v); }
uint16_t SiNtoHs(uint16_t v) { return ntohs(v); }
uint32_t SiHtoNl(uint32_t v) { return htonl(v); }
uint32_t SiNtoHl(uint32_t v) { return ntohl(v); }

/* ------------------------------------------ creation, binding, connection */

int SiSocket(int family, int type, int protocol, SI_SOCK *pSock) {
  // pSock is both the result and the place SiPIFail is given for the error, so null has to be
  // refused before the system call.
  if (BadSock(pSock)) return SI_EINVAL;
  int fd = SiPSysSocket(family, type, protocol);
  if (fd < 0) return SiPIFail(pSock, SI_P_TAB_SOCKET);
  Fill(pSock, fd, family, type);
  return SI_OK;
}

// Sets the wanted modes in the socket call itself, so no other thread can fork and exec between
// creation and a later fcntl. *pMade tells which modes are in force; for the rest the caller still
// needs SiSetCloseExec or SiSetBlockMode. It is 0 on failure and where the platform lacks the
// flags.
int SiSocketWith(int family, int type, int protocol, unsigned want, SI_SOCK *pSock,
                 unsigned *pMade) {
  if (BadSock(pSock) || pMade == nullptr) return SI_EINVAL;
  *pMade = 0;
  int flags = 0;
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  if ((want & SI_MADE_CLOEXEC) != 0) flags |= SOCK_CLOEXEC;
  if ((want & SI_MADE_NONBLOCK) != 0) flags |= SOCK_NONBLOCK;
  // The mask drops unknown bits of want, so *pMade names only modes that were really passed to the
  // system.
  const unsigned made = want & (SI_MADE_CLOEXEC | SI_MADE_NONBLOCK);
#else
  const unsigned made = 0;
#endif
  int fd = SiPSysSocket(family, type | flags, protocol);
  if (fd < 0) return SiPIFail(pSock, SI_P_TAB_SOCKET);
  // Stores the plain type without the creation flags: SiAccept and SiAccept2 copy this field into
  // new sockets, and a type with SOCK_NONBLOCK mixed in would no longer equal SOCK_STREAM.
  Fill(pSock, fd, family, type);
  *pMade = made;
  return SI_OK;
}

int SiSocketIPv4(int type, SI_SOCK *pSock) { return SiSocket(SI_AF_INET, type, 0, pSock); }
int SiSocketIPv6(int type, SI_SOCK *pSock) { return SiSocket(SI_AF_INET6, type, 0, pSock); }
int SiSocketUDS(int type, SI_SOCK *pSock) { return SiSocket(SI_AF_UNIX, type, 0, pSock); }

int SiBind(SI_SOCK *pSock, const void *pAddr, unsigned int addrLen, const uint16_t *pPort) {
  if (BadSock(pSock)) return SI_EINVAL;
  SI_P_ADDR a;
  // A failure here is returned as it stands, because no system call has been made yet and there is
  // no errno to translate.
  int rc = SiPIBuildAddr(pSock, pAddr, addrLen, pPort, true, &a);
  if (rc != SI_OK) return rc;
  if (SiPSysBind(pSock->socketNo, reinterpret_cast<struct sockaddr *>(&a.ss), a.len) != 0)
    return SiPIFail(pSock, SI_P_TAB_BIND);
  return SI_OK;
}

// Hands the caller's sockaddr to bind unchanged: nothing is built or converted, and pSock->family
// plays no part. SiConnect2 and SiSendTo2 work the same way.
int SiBind2(SI_SOCK *pSock, const struct sockaddr *pSa, unsigned int saLen) {
  if (BadSock(pSock)) return SI_EINVAL;
  if (SiPSysBind(pSock->socketNo, pSa, saLen) != 0) return SiPIFail(pSock, SI_P_TAB_BIND);
  return SI_OK;
}

int SiListen(SI_SOCK *pSock, int backlog) {
  if (BadSock(pSock)) return SI_EINVAL;
  if (SiPSysListen(pSock->socketNo, backlog) != 0) return SiPIFail(pSock, SI_P_TAB_BASIC);
  return SI_OK;
}

int SiAccept(SI_SOCK *pListen, void *pAddr, unsigned int addrLen, uint16_t *pPort, SI_SOCK *pNew) {
  if (BadSock(pListen) || pNew == nullptr) return SI_EINVAL;
  socklen_t size = SiPIAddrSize(pListen->family);
  // Size 0 means the family has no address form to split later. The error is the layer's own, so
  // it goes through SiPIOwn and not through an errno table.
  if (size == 0) return SiPIOwn(pListen, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  // The caller's buffer is checked before a connection is taken, so that no
  // connection is accepted only to be dropped.
  if (pAddr != nullptr && addrLen < SiPIMinAddrBuf(pListen->family))
    return SiPIOwn(pListen, SI_ERR_STATUS, SI_EINTERN);
  // The kernel writes only as much as the peer's address has; an unnamed UNIX-domain peer yields
  // little more than the family. Zeroing makes the remainder read as empty.
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = size;
  int fd = SiPSysAccept(pListen->socketNo, reinterpret_cast<struct sockaddr *>(&ss), &len);
  if (fd < 0) return SiPIFail(pListen, SI_P_TAB_ACCEPT);
  // With neither output wanted the peer address is ignored, and the accept can no longer fail
  // after this point.
  if (pAddr != nullptr || pPort != nullptr) {
    int rc = SiPISplitAddr(pListen, ss, len, pAddr, addrLen, pPort);
    if (rc != SI_OK) {
      // The descriptor is not handed on, so it must not stay open here.
      SiPSysClose(fd);
      // pNew has not been filled at this point, so the caller holds no number of the closed
      // descriptor.
      return rc;
    }
  }
  Fill(pNew, fd, pListen->family, pListen->type);
  return SI_OK;
}

// *pSaLen goes in as the buffer size and comes back as the address's real length; a larger value
// than went in means the address was cut short. On failure it is left alone.
int SiAccept2(SI_SOCK *pListen, struct sockaddr *pSa, unsigned int *pSaLen, SI_SOCK *pNew) {
  if (BadSock(pListen) || pNew == nullptr) return SI_EINVAL;
  socklen_t len = pSaLen != nullptr ? *pSaLen : 0;
  int fd = SiPSysAccept(pListen->socketNo, pSa, pSaLen != nullptr ? &len : nullptr);
  if (fd < 0) return SiPIFail(pListen, SI_P_TAB_ACCEPT);
  if (pSaLen != nullptr) *pSaLen = len;
  Fill(pNew, fd, pListen->family, pListen->type);
  return SI_OK;
}

int SiConnect(SI_SOCK *pSock, const void *pAddr, unsigned int addrLen, const uint16_t *pPort) {
  if (BadSock(pSock)) return SI_EINVAL;
  SI_P_ADDR a;
  int rc = SiPIBuildAddr(pSock, pAddr, addrLen, pPort, false, &a);
  if (rc != SI_OK) return rc;
  // On a non-blocking socket connect answers EINPROGRESS, so an attempt that is merely under way
  // also leaves through SiPIFail, with the code the connect table gives it.
  if (SiPSysConnect(pSock->socketNo, reinterpret_cast<struct sockaddr *>(&a.ss), a.len) != 0)
    return SiPIFail(pSock, SI_P_TAB_CONNECT);
  return SI_OK;
}

int SiConnect2(SI_SOCK *pSock, const struct sockaddr *pSa, unsigned int saLen) {
  if (BadSock(pSock)) return SI_EINVAL;
  if (SiPSysConnect(pSock->socketNo, pSa, saLen) != 0) return SiPIFail(pSock, SI_P_TAB_CONNECT);
  return SI_OK;
}

// The structure keeps its socketNo after the close. It must not be used again until it is
// refilled, since the system may give the same number to another open at once.
int SiClose(SI_SOCK *pSock) {
  if (BadSock(pSock)) return SI_EINVAL;
  if (SiPSysClose(pSock->socketNo) != 0) {
    int rc = SiPIFail(pSock, SI_P_TAB_BASIC);
    // On Linux the descriptor is released even when close is interrupted; a
    // caller that repeated the close could close a descriptor that another
    // thread has just been given. The close has happened: report success.
    if (rc == SI_EINTR) return SI_OK;
    return rc;
  }
  return SI_OK;
}

int SiShutdown(SI_SOCK *pSock, int how) {
  if (BadSock(pSock)) return SI_EINVAL;
  if (SiPSysShutdown(pSock->socketNo, how) != 0) return SiPIFail(pSock, SI_P_TAB_SHUTDOWN);
  return SI_OK;
}

/* ---------------------------------------------------------- data transfer */

int SiSend(SI_SOCK *pSock, const void *pData, unsigned int len, int flags, unsigned int *pSent) {
  if (BadSock(pSock)) return SI_EINVAL;
  // A short send is a success: of 628 bytes perhaps 300 leave, *pSent is 300, and the caller has
  // to send the other 328. Without pSent the caller cannot notice this.
  ssize_t n = SiPSysSend(pSock->socketNo, pData, len, flags | kNoSignal);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_SEND);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

int SiSendV(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, unsigned int *pSent) {
  return SiSendVEx(pSock, pIov, iovCnt, 0, pSent);
}

int SiSendVEx(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, int flags, unsigned int *pSent) {
  if (BadSock(pSock)) return SI_EINVAL;
  // A vectored write on a socket without SIGPIPE: sendmsg with the vectors
  // and the no-signal flag in place of writev.
  struct msghdr msg;
  // Zeroed name and control fields make this a plain send to the connected peer.
  std::memset(&msg, 0, sizeof msg);
  // msghdr has no const form of the vector pointer; sendmsg only reads through it.
  msg.msg_iov = const_cast<struct iovec *>(pIov);
  msg.msg_iovlen = iovCnt < 0 ? 0 : static_cast<size_t>(iovCnt);
  // msg_iovlen is unsigned and could not carry a negative count to the kernel, so the refusal is
  // made here, with the EINVAL that writev would give.
  if (iovCnt < 0) {
    pSock->lastError = EINVAL;
    return SI_EINVAL;
  }
  ssize_t n = SiPSysSendMsg(pSock->socketNo, &msg, flags | kNoSignal);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_SEND);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

int SiSendTo(SI_SOCK *pSock, const void *pData, unsigned int len, int flags, const void *pAddr,
             unsigned int addrLen, const uint16_t *pPort, unsigned int *pSent) {
  if (BadSock(pSock)) return SI_EINVAL;
  SI_P_ADDR a;
  // The address is always built, even for a connected socket. To send without one, use SiSendMsg
  // with a null pAddr or SiSend.
  int rc = SiPIBuildAddr(pSock, pAddr, addrLen, pPort, false, &a);
  if (rc != SI_OK) return rc;
  ssize_t n = SiPSysSendTo(pSock->socketNo, pData, len, flags | kNoSignal,
                           reinterpret_cast<struct sockaddr *>(&a.ss), a.len);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_SENDTO);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

int SiSendTo2(SI_SOCK *pSock, const void *pData, unsigned int len, int flags,
              const struct sockaddr *pSa, unsigned int saLen, unsigned int *pSent) {
  if (BadSock(pSock)) return SI_EINVAL;
  ssize_t n = SiPSysSendTo(pSock->socketNo, pData, len, flags | kNoSignal, pSa, saLen);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_SENDTO);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

int SiSendMsg(SI_SOCK *pSock, const SI_MSG_HDR *pHdr, int flags, unsigned int *pSent) {
  if (BadSock(pSock) || pHdr == nullptr) return SI_EINVAL;
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  // Declared outside the branch because msg_name points into it until sendmsg has returned.
  SI_P_ADDR a;
  // A null pAddr leaves msg_name empty, so the message goes to the connected peer.
  if (pHdr->pAddr != nullptr) {
    int rc = SiPIBuildAddr(pSock, pHdr->pAddr, pHdr->addrLen, pHdr->pPort, false, &a);
    if (rc != SI_OK) return rc;
    msg.msg_name = &a.ss;
    msg.msg_namelen = a.len;
  }
  // Comes after the address is built, so when both are wrong the address error is the one
  // reported.
  if (pHdr->iovLen < 0) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
  msg.msg_iov = pHdr->pIov;
  msg.msg_iovlen = static_cast<size_t>(pHdr->iovLen);
  msg.msg_control = pHdr->pControl;
  msg.msg_controllen = pHdr->controlLen;
  ssize_t n = SiPSysSendMsg(pSock->socketNo, &msg, flags | kNoSignal);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_SENDTO);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

int SiSendMsg2(SI_SOCK *pSock, const struct msghdr *pMsg, int flags, unsigned int *pSent) {
  if (BadSock(pSock)) return SI_EINVAL;
  ssize_t n = SiPSysSendMsg(pSock->socketNo, pMsg, flags | kNoSignal);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_SENDTO);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

// SI_OK with *pRecvd 0 is a valid result: on a stream, for a nonzero size, the peer has ended its
// sending; on a datagram socket an empty datagram arrived. That is why pRecvd is mandatory, while
// pSent may be null in the sends.
int SiRecv(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, unsigned int *pRecvd) {
  if (BadSock(pSock) || pRecvd == nullptr) return SI_EINVAL;
  ssize_t n = SiPSysRecv(pSock->socketNo, pBuf, size, flags);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_RECV);
  *pRecvd = Count(n);
  return SI_OK;
}

int SiRecvV(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, unsigned int *pRecvd) {
  return SiRecvVEx(pSock, pIov, iovCnt, 0, pRecvd);
}

int SiRecvVEx(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, int flags, unsigned int *pRecvd) {
  if (BadSock(pSock) || pRecvd == nullptr) return SI_EINVAL;
  ssize_t n = SiPSysReadV(pSock->socketNo, pIov, iovCnt, flags);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_RECV);
  *pRecvd = Count(n);
  return SI_OK;
}

int SiRecvFrom(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, void *pAddr,
               unsigned int addrLen, uint16_t *pPort, unsigned int *pRecvd) {
  if (BadSock(pSock) || pRecvd == nullptr) return SI_EINVAL;
  socklen_t ssize = SiPIAddrSize(pSock->family);
  // An unsupported family is refused before the receive, so no datagram is consumed for it.
  if (ssize == 0) return SiPIOwn(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = ssize;
  ssize_t n = SiPSysRecvFrom(pSock->socketNo, pBuf, size, flags,
                             reinterpret_cast<struct sockaddr *>(&ss), &len);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_RECV);
  *pRecvd = Count(n);
  // Checked after the call: the datagram is consumed even when its sender
  // cannot be delivered.
  if (pAddr != nullptr || pPort != nullptr)
    return SiPISplitAddr(pSock, ss, len, pAddr, addrLen, pPort);
  return SI_OK;
}

int SiRecvFrom2(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, struct sockaddr *pSa,
                unsigned int *pSaLen, unsigned int *pRecvd) {
  if (BadSock(pSock) || pRecvd == nullptr) return SI_EINVAL;
  // A null pSaLen asks for no sender length at all; otherwise the value is in and out, and is
  // written back only after a successful receive.
  socklen_t len = pSaLen != nullptr ? *pSaLen : 0;
  ssize_t n =
      SiPSysRecvFrom(pSock->socketNo, pBuf, size, flags, pSa, pSaLen != nullptr ? &len : nullptr);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_RECV);
  if (pSaLen != nullptr) *pSaLen = len;
  *pRecvd = Count(n);
  return SI_OK;
}

int SiRecvMsg(SI_SOCK *pSock, SI_MSG_HDR *pHdr, int flags, unsigned int *pRecvd) {
  if (BadSock(pSock) || pHdr == nullptr || pRecvd == nullptr) return SI_EINVAL;
  socklen_t ssize = SiPIAddrSize(pSock->family);
  if (ssize == 0) return SiPIOwn(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  if (pHdr->iovLen < 0) return SiPIOwn(pSock, EINVAL, SI_EINVAL);
  // A UNIX socket needs only the address buffer, the other families need the port pointer too.
  // With AF_INET, pAddr set and pPort null, the message arrives with SI_OK and the sender is
  // silently not delivered; SiRecvFrom, by contrast, splits the address when either is given.
  bool wantAddr = pHdr->pAddr != nullptr && pHdr->addrLen != 0 &&
                  (pSock->family == AF_UNIX || pHdr->pPort != nullptr);
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  if (wantAddr) {
    msg.msg_name = &ss;
    msg.msg_namelen = ssize;
  }
  msg.msg_iov = pHdr->pIov;
  msg.msg_iovlen = static_cast<size_t>(pHdr->iovLen);
  msg.msg_control = pHdr->pControl;
  msg.msg_controllen = pHdr->controlLen;
  msg.msg_flags = pHdr->flags;
  ssize_t n = SiPSysRecvMsg(pSock->socketNo, &msg, flags);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_RECV);
  *pRecvd = Count(n);
  // The returned flags carry what the count cannot tell, such as MSG_TRUNC for a datagram longer
  // than the buffers. They overwrite the caller's value, so a reused header must have them set
  // again.
  pHdr->flags = msg.msg_flags;
  if (wantAddr)
    return SiPISplitAddr(pSock, ss, msg.msg_namelen, pHdr->pAddr, pHdr->addrLen, pHdr->pPort);
  return SI_OK;
}

int SiRecvMsg2(SI_SOCK *pSock, struct msghdr *pMsg, int flags, unsigned int *pRecvd) {
  if (BadSock(pSock) || pRecvd == nullptr) return SI_EINVAL;
  ssize_t n = SiPSysRecvMsg(pSock->socketNo, pMsg, flags);
  if (n < 0) return SiPIFail(pSock, SI_P_TAB_RECV);
  *pRecvd = Count(n);
  return SI_OK;
}

int SiGetPendDataLen(SI_SOCK *pSock, int *pLen) {
  if (BadSock(pSock) || pLen == nullptr) return SI_EINVAL;
  // FIONREAD counts the readable bytes of a stream; for a UDP socket Linux gives the size of the
  // next datagram only. A 0 does not tell an idle connection from one the peer has ended.
  int n = 0;
  if (SiPSysIoctlFionread(pSock->socketNo, &n) != 0) return SiPIFail(pSock, SI_P_TAB_BASIC);
  *pLen = n;
  return SI_OK;
}

/* ------------------------------------------------------------------ names */

namespace {
// Serves both name queries; peer selects the system call and the matching errno table together, so
// a failure such as ENOTCONN is translated by the right one.
int GetName(SI_SOCK *pSock, bool peer, void *pAddr, unsigned addrLen, uint16_t *pPort) {
  if (BadSock(pSock)) return SI_EINVAL;
  socklen_t ssize = SiPIAddrSize(pSock->family);
  if (ssize == 0) return SiPIOwn(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = ssize;
  auto *sa = reinterpret_cast<struct sockaddr *>(&ss);
  int rc = peer ? SiPSysGetPeerName(pSock->socketNo, sa, &len)
                : SiPSysGetSockName(pSock->socketNo, sa, &len);
  if (rc != 0) return SiPIFail(pSock, peer ? SI_P_TAB_PEERNAME : SI_P_TAB_SOCKNAME);
  return SiPISplitAddr(pSock, ss, len, pAddr, addrLen, pPort);
}
}  // namespace

int SiGetSockName(SI_SOCK *pSock, void *pAddr, unsigned int addrLen, uint16_t *pPort) {
  return GetName(pSock, false, pAddr, addrLen, pPort);
}

int SiGetPeerName(SI_SOCK *pSock, void *pAddr, unsigned int addrLen, uint16_t *pPort) {
  return GetName(pSock, true, pAddr, addrLen, pPort);
}

int SiGetSockName2(SI_SOCK *pSock, struct sockaddr *pSa, unsigned int *pSaLen) {
  if (BadSock(pSock) || pSaLen == nullptr) return SI_EINVAL;
  // The kernel may return more than the buffer size given here, which means the address was
  // truncated. Working on a copy keeps *pSaLen unchanged on failure.
  socklen_t len = *pSaLen;
  if (SiPSysGetSockName(pSock->socketNo, pSa, &len) != 0) return SiPIFail(pSock, SI_P_TAB_SOCKNAME);
  *pSaLen = len;
  return SI_OK;
}

int SiGetPeerName2(SI_SOCK *pSock, struct sockaddr *pSa, unsigned int *pSaLen) {
  if (BadSock(pSock) || pSaLen == nullptr) return SI_EINVAL;
  socklen_t len = *pSaLen;
  if (SiPSysGetPeerName(pSock->socketNo, pSa, &len) != 0) return SiPIFail(pSock, SI_P_TAB_PEERNAME);
  *pSaLen = len;
  return SI_OK;
}

// Makes no system call: pSock only supplies the family that decides how the bytes are read, and
// takes the error.
int SiConvSockAddr(SI_SOCK *pSock, const void *pSa, unsigned int saLen, void *pAddr,
                   unsigned int addrLen, uint16_t *pPort) {
  if (BadSock(pSock) || pSa == nullptr) return SI_EINVAL;
  socklen_t size = SiPIAddrSize(pSock->family);
  if (size == 0) return SiPIOwn(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  // Read no more than the family's size of what the caller holds.
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  // For a family size of 16, a saLen of 128 copies 16 bytes; a saLen of 8 copies 8 and leaves the
  // rest zero.
  std::memcpy(&ss, pSa, saLen < size ? saLen : size);
  socklen_t len = saLen;
  // The length of a UNIX address tells where its path ends, so it must not reach past the bytes
  // copied above. Other families pass the caller's saLen on as given.
  if (pSock->family == AF_UNIX && len > size) len = size;
  return SiPISplitAddr(pSock, ss, len, pAddr, addrLen, pPort);
}

/* ------------------------------------------------------------------ modes */

int SiSetBlockMode(SI_SOCK *pSock, unsigned char blocking) {
  if (BadSock(pSock)) return SI_EINVAL;
  // The current flags are read first because F_SETFL replaces them all; writing O_NONBLOCK alone
  // would drop others such as O_APPEND. The two calls are not one atomic step, so a change made by
  // another thread in between is overwritten.
  int fl = SiPSysFcntl(pSock->socketNo, F_GETFL, 0);
  if (fl < 0) return SiPIFail(pSock, SI_P_TAB_BASIC);
  // Only exactly 1 means blocking; 0 and also 2 make the socket non-blocking. The flag belongs to
  // the open file description, so duplicates of the descriptor change with it.
  fl = blocking == 1 ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
  if (SiPSysFcntl(pSock->socketNo, F_SETFL, fl) < 0) return SiPIFail(pSock, SI_P_TAB_BASIC);
  return SI_OK;
}

// Yields exactly 1 or 0, the values SiSetBlockMode takes, so a saved mode can be put back with it.
int SiGetBlockMode(SI_SOCK *pSock, unsigned char *pBlocking) {
  if (BadSock(pSock) || pBlocking == nullptr) return SI_EINVAL;
  int fl = SiPSysFcntl(pSock->socketNo, F_GETFL, 0);
  if (fl < 0) return SiPIFail(pSock, SI_P_TAB_BASIC);
  *pBlocking = (fl & O_NONBLOCK) ? 0 : 1;
  return SI_OK;
}

int SiSetCloseExec(SI_SOCK *pSock, unsigned char on) {
  if (BadSock(pSock)) return SI_EINVAL;
  // No read comes first, unlike in SiSetBlockMode, as FD_CLOEXEC is the only descriptor flag in
  // ordinary use. It belongs to this descriptor alone, not to its duplicates, and any value of on
  // other than 1 clears it.
  if (SiPSysFcntl(pSock->socketNo, F_SETFD, on == 1 ? FD_CLOEXEC : 0) < 0)
    return SiPIFail(pSock, SI_P_TAB_BASIC);
  return SI_OK;
}

int SiGetCloseExec(SI_SOCK *pSock, unsigned char *pOn) {
  if (BadSock(pSock) || pOn == nullptr) return SI_EINVAL;
  int fl = SiPSysFcntl(pSock->socketNo, F_GETFD, 0);
  if (fl < 0) return SiPIFail(pSock, SI_P_TAB_BASIC);
  *pOn = (fl & FD_CLOEXEC) ? 1 : 0;
  return SI_OK;
}
