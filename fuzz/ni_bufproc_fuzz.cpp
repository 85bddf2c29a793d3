// Fuzz target: the control-message step on plain and on buffered handles,
// in every buffer status and talk mode, on a message in a block of exactly
// its size. User data stays untouched; a consumed message has length 0;
// answers a buffered handle could not write wait in its output list and
// leave with the handle.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    ct_level = 0;
    ThrProcInit();
    return NiInit() == 0;
  }();
  if (!started || size < 2 || size > 4096) return 0;
  const unsigned char flags = data[0], mode = data[1];
  data += 2;
  size -= 2;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return 0;
  // A tiny send buffer makes answers wait in the output list now and then.
  if (flags & 0x40) {
    int v = 1;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
  }
  NITAB* h = nullptr;
  if (NiICreateHandle(&h, NI_INITIAL_CON, nullptr) != 0) abort();
  h->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(h, NI_CONNECTED, "fuzz");
  NiIBlockMode(h, 0, 0);
  h->con.mVersionRequested = flags & 1;
  h->con.mCheckState = (flags >> 1) & 3;
  NI_XHDL* x = nullptr;
  if (flags & 0x80) {
    if (NiBufIHdlInit(h) != 0) abort();
    x = h->mXHdl;
    x->mTalkMode = mode % 3;
    x->mHandshake = (mode >> 2) & 1;
    x->mStatus = (mode >> 3) & 1 ? NI_BUFSTAT_CONN_WAIT : NI_BUFSTAT_OK;
  } else if (flags & 8) {
    h->con.mPendDataLenToWrite = 5;  // a message of its own half written
  }
  std::vector<ZOR_RAW> msg(data, data + size);
  const std::vector<ZOR_RAW> orig = msg;
  unsigned len = static_cast<unsigned>(size);
  int peerRc = 0;
  unsigned char version = 0;
  const int rc = NiBufIProcMsg(h, x, msg.data(), &len, &peerRc, &version);
  if (rc == 0) {
    if (len == 1 && size != 1) {
      if (!(flags & 1) || h->con.mVersionRequested || msg[0] != version) abort();
    } else if (len != size || msg != orig) {
      abort();
    }
  } else if (len != 0) {
    abort();
  }
  h->con.mPendDataLenToWrite = 0;
  ErrClear();
  NiICloseHandle(h, 0);
  close(fds[1]);
  return 0;
}
