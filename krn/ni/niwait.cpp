// Waiting on sockets (poll entries or select masks) with one policy, and
// receiving the one-byte wake-up signals of a wake-up server.
#include <string>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr int kEagainLimit = 5000;

// Warns when a wait ran longer than its time-out plus the configured slack.
class OverrunWatch {
 public:
  explicit OverrunWatch(int timeout)
      : timeoutMs_(timeout),
        limit_(nip_pollTrcLimit),
        start_(limit_ != 0 && timeout >= 0 ? NiPNowSec() : 0) {}
  void Check() const {
    if (limit_ == 0 || timeoutMs_ < 0) return;
    long spent = NiPNowSec() - start_;
    // The time-out in whole seconds, rounded in 64 bits: a time-out
    // near INT_MAX would wrap and warn of every wait.
    if (spent > (static_cast<long long>(timeoutMs_) + 500) / 1000 + limit_)
      NI_TRC_WARN(nullptr, cU("passed over poll/select timeout (%lds>=%dms+%ds)\n"), spent,
                  timeoutMs_, limit_);
  }

 private:
  int timeoutMs_;
  int limit_;
  long start_;
};

void TraceTimeout(const ZOR_UC *fn, int timeout) {
  if (timeout < 0)
    NI_TRC(nullptr, 3, cU("%s: timeout NI_BLOCK\n"), fn);
  else
    NI_TRC(nullptr, 3, cU("%s: timeout %dms\n"), fn, timeout);
}

void TraceMask(const ZOR_UC *fn, const ZOR_UC *what, const SI_FD_MASK *mask, int level) {
  if (ct_level < level) return;
  if (mask == nullptr) {
    NI_TRC(nullptr, level, cU("%s: %s-mask is NULL\n"), fn, what);
    return;
  }
  // The head, then the numbers in pieces well below one line's room, then
  // the line end, all in one entry: a mask of thousands of descriptors is
  // written whole instead of being cut where one line's buffer ends.
  // The trace file is read inside the entry: a switch of the trace file
  // (from Java) closes the old one under the trace lock.
  DpTrcEntry entry(level);
  FILE *trc = NiITf(nullptr);
  DpTrc(trc, cU("%s: fds in %s-mask: "), fn, what);
  UcString piece;
  auto add = [&piece, trc](int fd) {
    ZOR_UC number[16];
    snprintfUc(number, std::size(number), cU("%d "), fd);
    piece += number;
    if (piece.size() >= 1024) {
      DpTrcNoTiNoThr(trc, cU("%s"), piece.c_str());
      piece.clear();
    }
  };
#if defined(_WIN32)
  for (uint32_t i = 0; i < mask->fd_count; ++i) add(static_cast<int>(mask->fd_array[i]));
#else
  for (int fd = 0; fd < SI_FD_SETSIZE; ++fd)
    if (mask->fds_bits[fd / SI_NFDBITS] & (1u << (fd % SI_NFDBITS))) add(fd);
#endif
  DpTrcNoTiNoThr(trc, cU("%s\n"), piece.c_str());
}

void TraceSelectSets(const ZOR_UC *fn, int width, const SI_FD_MASK *rd, const SI_FD_MASK *wr,
                     int level) {
  NI_TRC(nullptr, level, cU("%s: maximum fd=%d\n"), fn, width);
  TraceMask(fn, cU("read"), rd, level);
  TraceMask(fn, cU("write"), wr, level);
}
}  // namespace

int NiIPoll(SI_POLL_FD *pEntries, unsigned count, int timeout, unsigned *pReady) {
  static const ZOR_UC *fn = cU("NiIPoll");
  TraceTimeout(fn, timeout);
  DumpPFDS(pEntries, count, 3);
  // One time-out for the call: a repeated wait gets what is left of it.
  const NiIDeadline deadline(timeout);
  const OverrunWatch watch(timeout);
  unsigned ready = 0, err = 0;
  int eagain = 0;
  int sirc;
  for (;;) {
    sirc = SiPoll(pEntries, count, deadline.Left(), &ready, &err);
    if (sirc == SI_EINTR) continue;
    if (sirc == SI_ETIMEOUT && ++eagain < kEagainLimit) continue;
    break;
  }
  watch.Check();
  if (eagain > 0)
    NI_TRC_ERR(nullptr, cU("%s: poll looped %d times, caused by EAGAIN (limit=%d)\n"), fn, eagain,
               kEagainLimit);
  if (sirc != SI_OK) {
    if (sirc == SI_EINVAL)
      NI_TRC_ERR(nullptr, cU("%s: poll(%p,%u,%d) caused EFAULT\n"), fn,
                 static_cast<void *>(pEntries), count, timeout);
    NiISystemError({sirc, SI_ID_SiPoll, nullptr, nullptr, static_cast<int>(err)}, NI_HERE(fn), 1);
    return NIEINTERN;
  }
  if (pReady) *pReady = ready;
  if (ready == 0) {
    if (timeout != 0) NI_TRC(nullptr, 3, cU("%s: TIMEOUT occured (%d ms)\n"), fn, timeout);
    return NIETIMEOUT;
  }
  DumpPFDS(pEntries, count, 3);
  return 0;
}

int NiISelect(SI_FD_MASK *pRead, SI_FD_MASK *pWrite, int timeout, unsigned *pReady) {
  static const ZOR_UC *fn = cU("NiISelect");
  const int width = NiIMaxSocketNo() + 1;
  TraceTimeout(fn, timeout);
  TraceSelectSets(fn, width, pRead, pWrite, 3);
  const NiIDeadline deadline(timeout);
  const OverrunWatch watch(timeout);
  unsigned ready = 0, err = 0;
  int sirc;
  do {
    sirc = SiSelect(width, pRead, pWrite, nullptr, deadline.Left(), &ready, &err);
  } while (sirc == SI_EINTR);
  watch.Check();
  if (sirc != SI_OK) {
    if (sirc == SI_EINVAL_SOCK) TraceSelectSets(fn, width, pRead, pWrite, 1);
    NiISystemError({sirc, SI_ID_SiSelect, nullptr, nullptr, static_cast<int>(err)}, NI_HERE(fn), 1);
    return NIEINTERN;
  }
  if (pReady) *pReady = ready;
  if (ready == 0) {
    if (timeout != 0) NI_TRC(nullptr, 3, cU("%s: TIMEOUT occured (%dms)\n"), fn, timeout);
    return NIETIMEOUT;
  }
  return 0;
}

int NiIWakeupReceive(NITAB *pHdl, unsigned char collect, unsigned *pCount, unsigned char *buffer,
                     unsigned size, unsigned *pLength, NI_WAKEUP_SERVER *pServer) {
  static const ZOR_UC *fn = cU("NiIWakeupReceive");
  SI_SOCK *s = &pHdl->con.mSocket;
  if (pCount) *pCount = 0;
  if (s->type != SI_SOCK_DGRAM)
    NI_TRC_WARN(nullptr, cU("%s: no datagram sock %d (fam=%d; type=%d); hdl %d (state=0x%x)\n"), fn,
                s->socketNo, s->family, s->type, pHdl->mHdl, pHdl->mType);
  unsigned got = 0, dropped = 0;
  constexpr unsigned kMaxDropped = 256;
  // A message's receive is the check that one waits, where a call can be
  // told not to wait.
  const bool lookWaits = !collect && SI_MSG_DONTWAIT != 0;
  for (;;) {
    int rc = lookWaits ? 0 : NiIPeek(pHdl, SI_PEEK_RD, 0);
    if (rc == NIETIMEOUT && collect && got > 0) return 0;
    if (rc != 0) return rc;
    ZOR_RAW from[SI_UDS_PATH_BUF] = {};
    uint16_t port = 0;
    unsigned len = 0;
    const unsigned fromLen = s->family == SI_AF_INET6  ? 16
                             : s->family == SI_AF_INET ? 4
                                                       : SI_UDS_PATH_BUF;
    int sirc;
    bool tooLong = false;
    if (collect) {
      // Every datagram but the one-byte signal ends a collect: one cut to
      // the room is no signal either.
      do {
        sirc = SiRecvFrom(s, buffer, size, SI_MSG_TRUNC, from, fromLen, &port, &len);
      } while (sirc == SI_EINTR);
      if (SiDgramTooLong(s, sirc)) {
        sirc = SI_OK;
        len = size + 1;
      }
    } else {
      sirc = NiIRecvDgram(s, buffer, size, lookWaits ? SI_MSG_DONTWAIT : 0, from, fromLen, &port,
                          &len, &tooLong);
      if (sirc == SI_ETIMEOUT) return NIETIMEOUT;
    }
    if (sirc != SI_OK)
      return NiISystemError({sirc, SI_ID_SiRecvFrom, pHdl, s, s->lastError}, NI_HERE(fn), 1);
    // A flow line of the wake-up server: from level 3 like its others.
    NiITraceSockAddr(pHdl, s, from, port, 0, 0, 0, NiIHdlLevel(pHdl, 3, 1),
                     cU("%s: hdl %d received %u bytes from %%s\n"), fn, pHdl->mHdl, len);
    // The port is open to every process of the host: only the server's own
    // clients may wake it or hand it messages.
    if (pServer != nullptr) {
      NI_NODEADDR sender{};
      const bool known =
          NiConvSiAddr(s, from, fromLen, nullptr, &sender, nullptr, nullptr, 0) == 0 &&
          NiIWakeupSenderKnown(pServer, &sender, port);
      if (!known) {
        // A flood from elsewhere must not keep the collector here.
        if (++dropped >= kMaxDropped) return got > 0 && collect ? 0 : NIETIMEOUT;
        NiITraceSockAddr(pHdl, s, from, port, 0, 0, 0, 1,
                         cU("%s: hdl %d dropped %u bytes from %%s (no client of this server)\n"),
                         fn, pHdl->mHdl, len);
        continue;
      }
    }
    if (tooLong) {
      // Taken all the same (left in the socket, it would block every message
      // behind it); its length tells the caller the room for the next one.
      NI_TRC_ERR(nullptr, cU("%s: hdl %d buffer too small for a datagram of %u bytes (%d)\n"), fn,
                 pHdl->mHdl, len, static_cast<int>(size));
      return NI_ERR_SET(NIETOO_SMALL,
                        cU("%s: hdl %d buffer too small for a datagram of %u bytes (%d)"), fn,
                        pHdl->mHdl, len, static_cast<int>(size));
    }
    // A wake-up signal is one byte "v"; in collect mode nothing else may come.
    if (collect && (len != 1 || buffer[0] != 'v')) return NIETOO_BIG;
    ++got;
    if (pCount) *pCount = got;
    if (!collect) {
      if (pLength) *pLength = len;
      return 0;
    }
  }
}
