// Fuzz target: the handle-passing exchange on a buffered connection, driven
// by a peer that sends any sequence of control messages (operations 8, 5, 6
// and others, any data), passed descriptors of several kinds with their
// records, and plain bytes, while this side may have offered a handle of
// its own. Whatever arrives, every descriptor is accounted for once the
// connection and what it produced are closed.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

namespace {

int FdCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

NITAB *Wrap(int fd) {
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) abort();
  p->con.mSocket = SI_SOCK{fd, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, "fuzz");
  if (NiBufIHdlInit(p) != 0) abort();
  NiIBlockMode(p, 0, 0);
  return p;
}

void Send(int fd, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> m(4);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  m[0] = static_cast<uint8_t>(n >> 24);
  m[1] = static_cast<uint8_t>(n >> 16);
  m[2] = static_cast<uint8_t>(n >> 8);
  m[3] = static_cast<uint8_t>(n);
  m.insert(m.end(), payload.begin(), payload.end());
  (void)!send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A socket of the kind k (stream pair end, listening TCP, datagram).
int MakeSocket(unsigned k) {
  if (k % 3 == 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    close(sv[1]);
    return sv[0];
  }
  if (k % 3 == 1) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
      if (s >= 0) close(s);
      return -1;
    }
    return s;
  }
  return socket(AF_INET, SOCK_DGRAM, 0);
}

// Passes fd with a socket record whose family and type may lie.
void PassFd(int ch, int fd, bool lie) {
  int family = 0, type = 0;
  socklen_t len = sizeof family;
  getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &len);
  len = sizeof type;
  getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
  if (lie) type = type == SOCK_STREAM ? SOCK_DGRAM : SOCK_STREAM;
  uint8_t rec[15] = {0, 0, 0, 0, 0, 15, 0};
  for (int i = 0; i < 4; ++i) {
    rec[7 + i] = static_cast<uint8_t>(static_cast<uint32_t>(family) >> (24 - 8 * i));
    rec[11 + i] = static_cast<uint8_t>(static_cast<uint32_t>(type) >> (24 - 8 * i));
  }
  iovec iov{rec, sizeof rec};
  alignas(cmsghdr) unsigned char ctl[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl;
  msg.msg_controllen = sizeof ctl;
  cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  (void)!sendmsg(ch, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Reads what this side sent to the peer, closing any passed descriptor.
void DrainPeer(int peer) {
  for (;;) {
    uint8_t buf[4096];
    alignas(cmsghdr) unsigned char ctl[CMSG_SPACE(sizeof(int) * 8)];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof ctl;
    if (recvmsg(peer, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0) return;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < n; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        close(fd);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    ct_level = 0;
    ThrProcInit();
    return NiInit() == 0;
  }();
  if (!started || size < 1 || size > 2048) return 0;
  const int before = FdCount();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  NITAB *conn = Wrap(sv[0]);
  const NI_HDL connHdl = conn->mHdl;
  // A handle of our own on offer, when the first byte says so.
  int offerPeer = -1;
  NITAB *offered = nullptr;
  if (data[0] & 1) {
    int pv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pv) != 0) abort();
    offered = Wrap(pv[0]);
    offerPeer = pv[1];
    (void)NiBufSendHandle(connHdl, offered->mHdl, 0,
                          (data[0] >> 1) & 1);  // a fuzz run: a refusal is an answer
  }
  std::vector<NI_HDL> received;
  size_t at = 1;
  while (at + 2 <= size) {
    const uint8_t kind = data[at];
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    std::vector<uint8_t> payload(data + at, data + at + len);
    at += len;
    switch (kind % 4) {
      case 0: {  // a control message: opcode, then its data
        std::vector<uint8_t> m = {'N',
                                  'I',
                                  '_',
                                  'R',
                                  'T',
                                  'E',
                                  'R',
                                  'R',
                                  0,
                                  40,
                                  payload.empty() ? uint8_t{8} : payload[0],
                                  0,
                                  0xFF,
                                  0xFF,
                                  0xFF,
                                  0xF3,
                                  0,
                                  0,
                                  0,
                                  0};
        if (!payload.empty()) m.insert(m.end(), payload.begin() + 1, payload.end());
        m.insert(m.end(), 4, 0);
        Send(sv[1], m);
        break;
      }
      case 1: {  // a passed descriptor
        int fd = MakeSocket(kind >> 2);
        if (fd >= 0) {
          PassFd(sv[1], fd, (kind >> 4) & 1);
          close(fd);
        }
        break;
      }
      case 2:  // plain bytes, framed
        Send(sv[1], payload);
        break;
      default: {  // this side reads
        NIBUFFER *b = nullptr;
        int rc = NiBufReceive(connHdl, &b, 0);
        if (b != nullptr) NiBufFree(&b);
        if (rc == NIEACCEPT) {
          NI_HDL h = NI_INVALID_HDL;
          if (NiBufGetSentHdl(connHdl, 0, &h) == 0) received.push_back(h);
        }
        break;
      }
    }
    DrainPeer(sv[1]);
  }
  for (int i = 0; i < 4; ++i) {
    NIBUFFER *b = nullptr;
    NiBufReceive(connHdl, &b, 0);
    if (b != nullptr) NiBufFree(&b);
    DrainPeer(sv[1]);
  }
  // The target judges the passes; the closes only give the slots back.
  for (NI_HDL h : received) (void)NiCloseHandle(h);
  if (offered != nullptr) (void)NiCloseHandle(offered->mHdl);
  if (offerPeer >= 0) close(offerPeer);
  (void)NiCloseHandle(connHdl);
  DrainPeer(sv[1]);
  close(sv[1]);
  if (FdCount() != before) abort();
  return 0;
}
