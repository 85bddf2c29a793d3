// Fuzz target: the control-message step of a plain handle on any message.
// The message lies in a block of exactly its size, so a read past it is a
// finding; answers go to a socket pair and are drained. User data stays
// untouched; the only message shortened to a 1-byte result is a version
// reply that was asked for.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  if (!started || size < 1 || size > 4096) return 0;
  const unsigned char flags = data[0];
  ++data;
  --size;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return 0;
  NITAB* h = nullptr;
  if (NiICreateHandle(&h, NI_INITIAL_CON, nullptr) != 0) abort();
  h->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(h, NI_CONNECTED, "fuzz");
  h->con.mVersionRequested = flags & 1;
  h->con.mCheckState = (flags >> 1) & 3;
  if (flags & 8) h->con.mPendDataLenToWrite = 5;  // a message of its own half written

  std::vector<ZOR_RAW> msg(data, data + size);
  const std::vector<ZOR_RAW> orig = msg;
  unsigned len = static_cast<unsigned>(size);
  int peerRc = 0;
  unsigned char version = 0;
  const int rc = NiBufIProcMsg(h, nullptr, msg.data(), &len, &peerRc, &version);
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
