// Fuzz target: the control-message step of a plain or a buffered handle
// (in each talk mode, in a handshake or awaiting a router) on any message.
// The message lies in a block of exactly its size, so a read past it is a
// finding; answers go to a socket pair and are drained, or wait in a
// buffered handle's output list and leave with it. User data stays
// untouched; a version reply that was asked for is kept in the handle for
// the question, never handed out as data.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "ni_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 1 || size > 4096) return 0;
  const unsigned char flags = data[0];
  ++data;
  --size;
  int fds[2];
  NITAB *h = NiFuzzPairHandle(fds, SOCK_NONBLOCK);
  if (h == nullptr) return 0;
  h->con.mVersionRequested = flags & 1;
  h->con.mCheckState = (flags >> 1) & 3;
  NI_XHDL *x = nullptr;
  if (flags & 0x80) {
    if (NiBufIHdlInit(h) != 0) abort();
    x = h->mXHdl;
    x->mTalkMode = ((flags >> 4) & 3) % 3;
    x->mHandshake = (flags >> 6) & 1;
    if (flags & 8) x->mStatus = NI_BUFSTAT_CONN_WAIT;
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
    if (len != size || msg != orig) abort();
  } else if (len != 0) {
    abort();
  }
  // An answer is kept only for a question that asked, and is the peer's.
  if (h->con.mVersionRequested == 2 && (!(flags & 1) || h->con.mPeerVersion != version)) abort();
  h->con.mPendDataLenToWrite = 0;
  ErrClear();
  (void)NiICloseHandle(h, 0);  // the target judges the reads; the close only frees the slot
  close(fds[1]);
  return 0;
}
