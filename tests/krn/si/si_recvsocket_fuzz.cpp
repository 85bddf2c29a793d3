// Fuzz target: receiving a passed socket. The input drives both a real
// exchange over a Unix-domain socket pair (record bytes, descriptors
// attached, tail bytes) and the control-part parser on raw buffers. Any
// descriptor left open after a call, or any memory fault, is a finding.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/si/si.h"
#include "krn/si/siint.h"
#include "krn/si/sipux.h"
#include "tests/krn/si/si_rawio.h"

namespace {

using sitest::FdCount;

void Exchange(const uint8_t *data, size_t size) {
  if (size < 1) return;
  const int nfds = data[0] & 0x3;     // descriptors to attach: 0..3
  const bool pipeFd = data[0] & 0x4;  // attach a pipe end instead of a socket
  const bool stream = data[0] & 0x8;  // the passed socket is a stream socket
  ++data;
  --size;
  const size_t first = size < 15 ? size : 15;
  int ch[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ch) != 0) return;
  const int before = FdCount();
  std::vector<int> fds;
  for (int i = 0; i < nfds; ++i) {
    if (pipeFd) {
      int p[2];
      if (pipe(p) != 0) break;
      close(p[1]);
      fds.push_back(p[0]);
    } else {
      fds.push_back(socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0));
    }
  }
  if (first > 0) (void)sitest::SendWithFds(ch[0], data, first, fds.data(), fds.size());
  if (size > first) (void)send(ch[0], data + first, size - first, MSG_NOSIGNAL);
  for (int fd : fds) close(fd);
  // The sender leaves, so that a tail that never comes ends the read.
  close(ch[0]);
  SI_SOCK channel{ch[1], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  SI_SOCK out{-1, 0, 0, 0};
  int rc = SiRecvSocket(&channel, &out);
  if (rc == SI_OK) {
    if (out.socketNo < 0) __builtin_trap();
    close(out.socketNo);
  } else if (out.socketNo != -1) {
    __builtin_trap();  // a failed receive names no descriptor
  }
  close(ch[1]);
  if (FdCount() != before - 2)
    __builtin_trap();  // a descriptor leaked (both channel ends are closed)
}

void Parse(const uint8_t *data, size_t size) {
  if (size < 2) return;
  alignas(struct cmsghdr) unsigned char ctl[256];
  size_t n = size - 1 < sizeof ctl ? size - 1 : sizeof ctl;
  std::memcpy(ctl, data + 1, n);
  struct msghdr msg {};
  msg.msg_control = ctl;
  msg.msg_controllen = n;
  msg.msg_flags = (data[0] & 1) ? MSG_CTRUNC : 0;
  SI_P_RIGHTS r;
  SiPScanRights(&msg, &r);
  if (r.count < 0 || r.count > SI_P_RIGHTS_MAX) __builtin_trap();
  if (r.verdict == SI_P_RIGHTS_OK && r.count != 1) __builtin_trap();
  if (n >= SI_SOCKINFO_LEN) {
    SI_SOCKINFO info = SiIUnpackSockInfo(ctl);
    ZOR_RAW again[SI_SOCKINFO_LEN];
    SiIPackSockInfo(info.family, info.type, again);
    if (SiIUnpackSockInfo(again).family != info.family) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  Exchange(data, size);
  Parse(data, size);
  return 0;
}
