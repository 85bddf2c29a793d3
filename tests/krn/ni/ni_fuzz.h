// Shared set-up of the NI fuzz targets: the layer started once, quietly,
// and a connected handle over one end of a fresh socket pair.
#pragma once

#include <sched.h>
#include <sys/socket.h>

#include <cstdlib>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

// True once NI runs; every target calls it first.
inline bool NiFuzzStarted() {
  static const bool started = [] {
    ct_level = 0;
    ThrProcInit();
    return NiInit() == 0;
  }();
  return started;
}

// Host names the target resolves go to the hosts file only: the process
// moves into a network namespace of its own, where the name servers are
// unreachable at once instead of answering each random name in seconds.
// Where no namespace can be made the target runs as it is.
inline void NiFuzzNoOutsideNames() {
  if (unshare(CLONE_NEWNET) != 0) (void)unshare(CLONE_NEWUSER | CLONE_NEWNET);
}

// A connected handle on fds[0] (socket type flags as socketpair takes
// them); fds[1] is the peer's end. Null when no pair can be made.
inline NITAB *NiFuzzPairHandle(int fds[2], int typeFlags) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0, fds) != 0) return nullptr;
  NITAB *h = nullptr;
  if (NiICreateHandle(&h, NI_INITIAL_CON, nullptr) != 0) abort();
  h->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(h, NI_CONNECTED, "fuzz");
  return h;
}
