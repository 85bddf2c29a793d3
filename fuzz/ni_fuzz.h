// Shared set-up of the NI fuzz targets: the layer started once, quietly,
// and a connected handle over one end of a fresh socket pair.
#pragma once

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

// A connected handle on fds[0] (socket type flags as socketpair takes
// them); fds[1] is the peer's end. Null when no pair can be made.
inline NITAB* NiFuzzPairHandle(int fds[2], int typeFlags) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0, fds) != 0) return nullptr;
  NITAB* h = nullptr;
  if (NiICreateHandle(&h, NI_INITIAL_CON, nullptr) != 0) abort();
  h->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(h, NI_CONNECTED, "fuzz");
  return h;
}
