// Passing a socket to another process over a Unix-domain stream socket: the
// descriptor as SCM_RIGHTS ancillary data, the 15-byte socket-information
// record as the data.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "krn/si/sipux.h"

void SiPScanRights(const struct msghdr *pMsg, SI_P_RIGHTS *pOut) {
  pOut->count = 0;
  pOut->verdict = SI_P_RIGHTS_OK;
  const auto *base = static_cast<const unsigned char *>(pMsg->msg_control);
  const size_t total = pMsg->msg_control != nullptr ? pMsg->msg_controllen : 0;
  bool first = true;
  int rightsMsgs = 0;
  // The walk ends at the buffer's end (the next-header step checks it); the
  // step count only bounds the work on a buffer of tiny headers.
  int steps = 0;
  for (struct cmsghdr *c = total >= sizeof(struct cmsghdr) ? CMSG_FIRSTHDR(pMsg) : nullptr;
       c != nullptr && steps < 256;
       c = CMSG_NXTHDR(const_cast<struct msghdr *>(pMsg), c), ++steps) {
    const auto *data = reinterpret_cast<const unsigned char *>(CMSG_DATA(c));
    size_t offset = static_cast<size_t>(data - base);
    // The header may claim more than the buffer holds: read only what is there.
    size_t claimed = c->cmsg_len > CMSG_LEN(0) ? c->cmsg_len - CMSG_LEN(0) : 0;
    size_t avail = offset < total ? total - offset : 0;
    size_t bytes = claimed < avail ? claimed : avail;
    if (first) {
      first = false;
      if (c->cmsg_len != CMSG_LEN(sizeof(int)))
        pOut->verdict = SI_P_RIGHTS_NOMSG;
      else if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
        pOut->verdict = SI_P_RIGHTS_FOREIGN;
    }
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    ++rightsMsgs;
    for (size_t i = 0; i + sizeof(int) <= bytes && pOut->count < SI_P_RIGHTS_MAX;
         i += sizeof(int)) {
      int fd;
      std::memcpy(&fd, data + i, sizeof fd);
      pOut->fds[pOut->count++] = fd;
    }
  }
  if (first) pOut->verdict = SI_P_RIGHTS_NOMSG;
  // One descriptor and nothing else is a valid message; a truncated control
  // part or a second descriptor is not.
  if (pOut->verdict == SI_P_RIGHTS_OK &&
      (pOut->count != 1 || rightsMsgs != 1 || (pMsg->msg_flags & MSG_CTRUNC)))
    pOut->verdict = SI_P_RIGHTS_NOMSG;
}

namespace {

// A message of the one data part iov and the control buffer ctl, cleared.
void FrameMsg(struct msghdr *msg, struct iovec *iov, unsigned char *ctl, size_t ctlLen) {
  std::memset(ctl, 0, ctlLen);
  std::memset(msg, 0, sizeof *msg);
  msg->msg_iov = iov;
  msg->msg_iovlen = 1;
  msg->msg_control = ctl;
  msg->msg_controllen = ctlLen;
}

}  // namespace

int SiSendSocket(SI_SOCK *pChannel, const SI_SOCK *pSock) {
  if (pChannel == nullptr || pSock == nullptr) return SI_EINVAL;
  ZOR_RAW rec[SI_SOCKINFO_LEN];
  SiIPackSockInfo(pSock->family, pSock->type, rec);
  struct iovec iov = {rec, sizeof rec};
  // The control buffer is one descriptor's worth, as on the receiving side.
  alignas(struct cmsghdr) unsigned char ctl[CMSG_SPACE(sizeof(int))];
  struct msghdr msg;
  FrameMsg(&msg, &iov, ctl, sizeof ctl);
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pSock->socketNo, sizeof(int));
  ssize_t n = SiPSysSendMsg(pChannel->socketNo, &msg, MSG_NOSIGNAL);
  if (n < 0) return SiPIFail(pChannel, SI_P_TAB_PASS_SEND);
  if (n != static_cast<ssize_t>(SI_SOCKINFO_LEN)) {
    SI_TRC_ERR(1, cU("%s: invalid sent data length (%d<>%u)\n"), cU("SiSendSocket"),
               static_cast<int>(n), SI_SOCKINFO_LEN);
    return SiPIOwn(pChannel, SI_ERR_STATUS, SI_EINTERN);
  }
  return SI_OK;
}

namespace {

constexpr const ZOR_UC *kRecvFn = cU("SiRecvSocket");

// Closes every descriptor that arrived; none of them is handed on.
void CloseAll(const SI_P_RIGHTS &r) {
  for (int i = 0; i < r.count; ++i)
    if (r.fds[i] >= 0) SiPSysClose(r.fds[i]);
}

// A descriptor is taken only from our own user or root: another user on the
// host must not be able to plant a socket in this process.
bool PeerTrusted(int channelFd, unsigned *pUid) {
  struct ucred cred;
  std::memset(&cred, 0, sizeof cred);
  socklen_t len = sizeof cred;
  if (SiPSysGetSockOpt(channelFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      len != sizeof cred) {
    *pUid = static_cast<unsigned>(-1);
    return false;
  }
  *pUid = cred.uid;
  return cred.uid == 0 || cred.uid == geteuid();
}

// The record's family and type must be those of the descriptor itself.
bool KindMatches(int fd, const SI_SOCKINFO &info, int *pFamily, int *pType) {
  int family = -1, type = -1;
  socklen_t len = sizeof family;
  if (SiPSysGetSockOpt(fd, SOL_SOCKET, SO_DOMAIN, &family, &len) != 0) family = -1;
  len = sizeof type;
  if (SiPSysGetSockOpt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) type = -1;
  *pFamily = family;
  *pType = type;
  return family == info.family && type == info.type;
}

}  // namespace

int SiRecvSocket(SI_SOCK *pChannel, SI_SOCK *pOut) {
  if (pChannel == nullptr || pOut == nullptr) return SI_EINVAL;
  ZOR_RAW rec[SI_SOCKINFO_LEN];
  struct iovec iov = {rec, sizeof rec};
  // Room for more than one descriptor, so that whatever a peer sends can be
  // seen and closed instead of staying open in this process.
  alignas(struct cmsghdr) unsigned char ctl[SI_P_RIGHTS_CTL];
  struct msghdr msg;
  FrameMsg(&msg, &iov, ctl, sizeof ctl);
  // Close-on-exec from the first moment: the library's process may start
  // programs, which must not inherit a passed connection.
  ssize_t n = SiPSysRecvMsg(pChannel->socketNo, &msg, MSG_CMSG_CLOEXEC);
  if (n < 0) return SiPIFail(pChannel, SI_P_TAB_PASS_RECV);

  SI_P_RIGHTS r;
  SiPScanRights(&msg, &r);
  auto fail = [&]() {
    CloseAll(r);
    return SiPIOwn(pChannel, SI_ERR_STATUS, SI_EINTERN);
  };
  if (n != static_cast<ssize_t>(SI_SOCKINFO_LEN)) {
    SI_TRC_ERR(1, cU("%s: invalid received data length (%d<>%u)\n"), kRecvFn, static_cast<int>(n),
               SI_SOCKINFO_LEN);
    return fail();
  }
  if (r.verdict == SI_P_RIGHTS_NOMSG) {
    SI_TRC_ERR(1, cU("%s: no valid message received\n"), kRecvFn);
    return fail();
  }
  if (r.verdict == SI_P_RIGHTS_FOREIGN) {
    SI_TRC_ERR(1, cU("%s: no valid descriptor received\n"), kRecvFn);
    return fail();
  }
  unsigned uid;
  if (!PeerTrusted(pChannel->socketNo, &uid)) {
    SI_TRC_ERR(1, cU("%s: descriptor from peer of user %u refused\n"), kRecvFn, uid);
    return fail();
  }
  SI_SOCKINFO info = SiIUnpackSockInfo(rec);
  int family, type;
  if (!KindMatches(r.fds[0], info, &family, &type)) {
    SI_TRC_ERR(1, cU("%s: received descriptor is not the announced socket (%d/%d<>%d/%d)\n"),
               kRecvFn, family, type, static_cast<int>(info.family), static_cast<int>(info.type));
    return fail();
  }
  int fd = r.fds[0];
  pOut->socketNo = fd;
  pOut->family = info.family;
  pOut->type = info.type;
  pOut->lastError = 0;

  unsigned tail = SiISockInfoTail(info);
  if (tail > 0) {
    SI_TRC(2, cU("%s: longer socket info received (version %u)\n"), kRecvFn,
           static_cast<unsigned>(info.version));
    // On a failure past this point the descriptor is closed and not handed
    // on: the out record must not name a closed descriptor.
    auto dropFd = [&]() {
      if (SiPSysClose(fd) != 0) pOut->lastError = errno;
      pOut->socketNo = -1;
      return SiPIOwn(pChannel, SI_ERR_STATUS, SI_EINTERN);
    };
    std::vector<ZOR_RAW> rest;
    try {
      rest.resize(tail);
    } catch (const std::bad_alloc &) {
      SI_TRC_ERR(1, cU("%s: failed to allocate SI_RAW[%u]\n"), kRecvFn, tail);
      return dropFd();
    }
    // The tail may arrive in pieces. It is sent with the record, so a
    // short wait is enough for it: a peer that announced more than it sends
    // must not hold the call, nor the accept that made it, for ever, also
    // when the channel blocks.
    constexpr int kTailWaitMs = 1000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTailWaitMs);
    size_t got = 0;
    while (got < tail) {
      const ssize_t k = SiPSysRecv(pChannel->socketNo, rest.data() + got, tail - got, MSG_DONTWAIT);
      if (k > 0) {
        got += static_cast<size_t>(k);
        continue;
      }
      if (k == 0) break;  // the peer closed the channel
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        int code = SiPIFail(pChannel, SI_P_TAB_RECV);
        SI_TRC_ERR(1, cU("%s: SiRecv failed (rc=%d)\n"), kRecvFn, code);
        return dropFd();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      struct pollfd pfd = {pChannel->socketNo, POLLIN, 0};
      SiPSysPoll(&pfd, 1, static_cast<int>(left));
    }
    if (got != tail) {
      SI_TRC_ERR(1, cU("%s: invalid socket info received (%u<>%u)\n"), kRecvFn,
                 static_cast<unsigned>(got), tail);
      return dropFd();
    }
  }
  const ZOR_UC *fam = SiGetFamilyName(pOut);
  const ZOR_UC *typ = SiGetTypeName(pOut);
  SI_TRC(2, cU("%s: received sock %d (%s, %s)\n"), kRecvFn, fd, fam != nullptr ? fam : cU("-"),
         typ != nullptr ? typ : cU("-"));
  return SI_OK;
}
