// Framed messages on a plain handle: each message travels as its 4-byte
// big-endian payload length and the payload; raw mode moves bytes as they
// are. A transfer cut short by a time-out or a full buffer is kept in the
// handle and continued by the next call. One deadline bounds every wait of
// a call, so a trickling peer cannot stretch a call beyond its time-out.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

unsigned NiILocalPort(NITAB *pHdl) {
  NI_NODEADDR addr;
  uint16_t netPort = 0;
  if (NiIGetSockName(pHdl, &pHdl->con.mSocket, &addr, &netPort, nullptr, 0) != 0) return 0;
  const ZOR_RAW *port = reinterpret_cast<const ZOR_RAW *>(&netPort);
  return (unsigned{port[0]} << 8) | port[1];
}

namespace {

// Would-block events after a successful wait, process-wide: they only steer
// which of them are written as error lines.
std::atomic<unsigned> g_readAgain{0};
std::atomic<unsigned> g_writeAgain{0};
#if defined(_WIN32)
// Sends that WinSock failed without an error number, process-wide: they
// steer which of them are traced.
std::atomic<unsigned> g_sendNoError{0};
#endif
// Queue test: writes of the current blocking episode.
std::atomic<int> g_qtestBlocked{0};

bool Loud(unsigned n) {
  return n <= 10 || n == 100 || n == 1000 || n == 10000 || n == 100000 || n % 1000000 == 0;
}

const ZOR_UC *ModeName(unsigned char mode) {
  return mode == NI_RAW_IO ? cU("RAW_IO") : mode == NI_ROUT_IO ? cU("ROUT_IO") : cU("MESG_IO");
}

uint32_t Be32(const ZOR_RAW *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A pending connect is completed before the first byte moves.
int CompletePendingConnect(NITAB *pHdl, int timeout) {
  if (pHdl->mType != NI_CONN_WAIT) return 0;
  int rc = NiICheckPendConnection(pHdl, timeout, 1);
  return rc == NIESERV_USED ? NIECONN_REFUSED : rc;
}

// The wait before a pass: after a would-block, or on a blocking socket with a
// bounded time-out; the wait gets what is left of the call's time.
int WaitBeforePass(NITAB *pHdl, unsigned char dir, bool wouldBlock, int timeout,
                   const NiIDeadline &deadline) {
  if (!wouldBlock && !(pHdl->mBlockMode && timeout != -1)) return 0;
  return NiIPeek(pHdl, dir, deadline.Left());
}

// The flags of a transfer after its readiness wait. A call with a time-out
// waits only there, also on a blocking handle: a send that waited inside
// the system call would stay there for as long as the peer does not read.
// Only a call without a time-out may wait inside the transfer.
int TransferFlags(const NITAB *pHdl, int timeout) {
  return timeout == -1 ? NiINoWait(pHdl) : SI_MSG_DONTWAIT;
}

// Where the system has no such flag for one call, a blocking handle's
// descriptor does not block during the transfers of a call with a
// time-out (or of one that must not wait at all: 0), and gets its mode
// back at the end of the scope.
class SendsMayNotWait {
 public:
  SendsMayNotWait(NITAB *pHdl, int timeout) {
    if constexpr (SI_MSG_DONTWAIT == 0) {
      if (pHdl->mBlockMode && timeout != -1) {
        SI_SOCK *s = &pHdl->con.mSocket;
        const int lastError = s->lastError;
        if (SiSetBlockMode(s, 0) == SI_OK)
          sock_ = s;
        else
          s->lastError = lastError;
      }
    }
  }
  ~SendsMayNotWait() {
    if (sock_ == nullptr) return;
    const int lastError = sock_->lastError;
    if (SiSetBlockMode(sock_, 1) != SI_OK) sock_->lastError = lastError;
  }
  SendsMayNotWait(const SendsMayNotWait &) = delete;
  SendsMayNotWait &operator=(const SendsMayNotWait &) = delete;

 private:
  SI_SOCK *sock_ = nullptr;
};

// Fragmentation test: 0 ends the pass as a time-out; otherwise the most
// bytes the pass may move (unchanged when the draw leaves it alone).
bool FragTestCut(int timeout, unsigned *pMax) {
  const int n = nip_fragtest;
  if (n <= 0 || timeout == -1 || (NiPRandom() & 1) == 0) return true;
  unsigned d = static_cast<unsigned>(NiPRandom() % (n + 1));
  if (d == 0) return false;
  if (*pMax > d) *pMax = d;
  return true;
}

void TraceAgain(NITAB *pHdl, const ZOR_UC *fn, const ZOR_UC *what, bool firstTry,
                std::atomic<unsigned> &counter) {
  if (firstTry) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d %s would block (errno=EAGAIN)\n"), fn, pHdl->mHdl, what);
    return;
  }
  unsigned n = ++counter;
  if (Loud(n))
    NI_TRC_ERR(
        pHdl->mTraceFile,
        cU("%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier (count=%u)\n"),
        fn, pHdl->mHdl, what, n);
  else
    NI_HDL_TRC(
        pHdl, 2, 1,
        cU("%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier (count=%u)\n"),
        fn, pHdl->mHdl, what, n);
}

// "addr:port" or "addr.port" of the handle's peer for error lines.
void PeerText(const NITAB *pHdl, ZOR_UC *out, unsigned size) {
  ZOR_UC addr[NI_NODEADDR_STR_LEN];
  if (NiAddrToStr(&pHdl->con.mPeerAddr, addr, NI_NODEADDR_STR_LEN, 1) != 0) addr[0] = 0;
  const ZOR_RAW *port = reinterpret_cast<const ZOR_RAW *>(&pHdl->con.mPeerPort);
  snprintfUc(out, size, cU("%s%c%u"), addr, NI_IS_ADDR_IPv4(&pHdl->con.mPeerAddr) ? ':' : '.',
             (unsigned{port[0]} << 8) | port[1]);
}

int ReadDone(NITAB *pHdl, const ZOR_UC *fn, unsigned char mode, unsigned *pRead) {
  NiICount(pHdl->mInBytes, *pRead);
  NiICount(pHdl->mInMsgs, 1);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received data (rcd=%d,pac=%d,%s)\n"), fn, pHdl->mHdl,
             static_cast<int>(*pRead), static_cast<int>(*pRead), ModeName(mode));
  return 0;
}

int ReadTimedOut(NITAB *pHdl, const ZOR_UC *fn, unsigned char mode, int timeout, unsigned read) {
  NI_CON_PART &c = pHdl->con;
  if (mode == NI_RAW_IO)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: raw read for hdl %d timed out (%dms)\n"), fn, pHdl->mHdl,
               timeout);
  else if (c.mPendHdrLenToRead == 4)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: read for hdl %d timed out (%dms)\n"), fn, pHdl->mHdl, timeout);
  else if (c.mPendHdrLenToRead > 0)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received incomplete hdr (rcd=%d,pnd=%d)\n"), fn,
               pHdl->mHdl, 4 - c.mPendHdrLenToRead, static_cast<int>(c.mPendHdrLenToRead));
  else
    NI_HDL_TRC(pHdl, 2, 1,
               cU("%s: hdl %d received incomplete data (rcd=%d,pnd=%d,pac=%d,%s,%dms)\n"), fn,
               pHdl->mHdl, static_cast<int>(read), static_cast<int>(c.mPendDataLenToRead),
               static_cast<int>(read), ModeName(mode), timeout);
  return NIETIMEOUT;
}

int RecvFailed(NITAB *pHdl, const ZOR_UC *fn, int sirc, void *at, unsigned want) {
  SI_SOCK *s = &pHdl->con.mSocket;
  if (s->lastError == EFAULT)
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: recv(%d,%p,%d,0) caused EFAULT\n"), fn, s->socketNo, at,
               static_cast<int>(want));
  int rc = NiISystemError({sirc, SI_ID_SiRecv, pHdl, s, s->lastError}, NI_HERE(fn), 1);
  return rc == NIEINVAL ? NIEINTERN : rc;
}

using ReadClaim = NiIReadHold;

// Every read and write of a passed plain handle's caller is refused, with
// a code that says so.
bool Gone(const NITAB *pHdl) { return NiIGone(pHdl); }
int GoneRefused(NITAB *pHdl, const ZOR_UC *fn) { return NiIGoneRefused(pHdl, fn); }

// Takes the write position of a plain handle (mWriteTurn) within the
// time-out (ms, -1 without limit, 0 one try). A writer that finds another
// inside waits for it: going on with the same counters, both would send
// the same header bytes and count them off twice.
bool TakeWriteTurn(NITAB *pHdl, int timeout) {
  return NiITakeTurn(pHdl->mWriteTurn, timeout, nullptr);
}

void GiveWriteTurn(NITAB *pHdl) {
  std::atomic_ref<unsigned char>(pHdl->mWriteTurn).store(0, std::memory_order_release);
}

// A writer of a plain handle, counted for NiIOwnMsgPush: it sends the
// owed bytes itself, once a send of the select set's that began before it
// has ended. It holds the write position when Held(); not when another
// writer kept it for the whole time-out.
class WriteClaim {
 public:
  WriteClaim(NITAB *pHdl, int timeout) : pHdl_(pHdl) {
    std::atomic_ref<unsigned>(pHdl->mWriters).fetch_add(1);
    while (std::atomic_ref<unsigned char>(pHdl->mOwnPush).load() != 0) std::this_thread::yield();
    held_ = TakeWriteTurn(pHdl, timeout);
  }
  ~WriteClaim() {
    if (held_) GiveWriteTurn(pHdl_);
    std::atomic_ref<unsigned>(pHdl_->mWriters).fetch_sub(1);
  }
  WriteClaim(const WriteClaim &) = delete;
  WriteClaim &operator=(const WriteClaim &) = delete;
  bool Held() const { return held_; }

 private:
  NITAB *pHdl_;
  bool held_ = false;
};

int WriteBusy(NITAB *pHdl, const ZOR_UC *fn, int timeout) {
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d is being written by another thread (%dms)\n"), fn,
             pHdl->mHdl, timeout);
  return NIETIMEOUT;
}

// A read without a time-out on a non-blocking plain handle waits inside
// the receive of a message's length: one system call where a wait and a
// receive took two. The descriptor becomes blocking for that, once per
// connection, while every other transfer of the handle asks not to wait
// (NiINoWait). Not where the system has no such flag, nor while the trace
// shows a first try that would block, nor on a buffered handle (it reads
// through its own layer), under the fragmentation test (it cuts each pass
// itself) or once the descriptor was handed out (it keeps the handle's
// mode).
bool MayWaitInRecv(NITAB *pHdl) {
  const bool shown = std::atomic_ref<unsigned char>(pHdl->con.mSockShown).load() != 0;
  return !pHdl->mBlockMode && pHdl->mXHdl == nullptr && !shown && nip_fragtest <= 0;
}

// Sets the descriptor's own mode, leaving the socket's last error as it was:
// a failure here is not the caller's to see (the read waits as before, and
// every transfer asks not to wait all the same).
bool SetModeQuietly(SI_SOCK *pSock, unsigned char blocking) {
  const int lastError = pSock->lastError;
  if (SiSetBlockMode(pSock, blocking) == SI_OK) return true;
  pSock->lastError = lastError;
  return false;
}

bool RecvMayWait(NITAB *pHdl) {
  if constexpr (SI_MSG_DONTWAIT == 0) return false;
  if (ct_level >= NiIHdlLevel(pHdl, 2, 1)) return false;
  NI_CON_PART &c = pHdl->con;
  std::atomic_ref<unsigned char> waits(c.mRecvWaits);
  if (waits.load()) return true;
  if (!SetModeQuietly(&c.mSocket, 1)) return false;
  waits.store(1);
  // A descriptor handed out meanwhile keeps the handle's mode.
  if (std::atomic_ref<unsigned char>(c.mSockShown).load() != 0) {
    NiIRecvWaitsEnd(pHdl);
    return false;
  }
  return true;
}

// A peer that never reads can make the layer's own answers pile up; past
// this many bytes owed a further answer is dropped whole (the stream stays
// framed; the peer is not reading it anyway).
constexpr uint32_t kOwnMostOwed = 64 * 1024;

// Appends framed bytes (a and b) to the layer's own bytes owed; `payload`
// bytes of one message end there. False when there is no memory.
bool OwnMsgAppend(NITAB *pHdl, const ZOR_RAW *a, unsigned na, const ZOR_RAW *b, unsigned nb,
                  unsigned payload) {
  NI_CON_PART &c = pHdl->con;
  const size_t size = size_t{c.mOwnMsgLen} + na + nb;
  auto *grown = static_cast<ZOR_RAW *>(realloc(c.mOwnMsg, size > 0 ? size : 1));
  if (grown == nullptr) return false;
  if (na > 0) memcpy(grown + c.mOwnMsgLen, a, na);
  if (nb > 0) memcpy(grown + c.mOwnMsgLen + na, b, nb);
  c.mOwnMsg = grown;
  c.mOwnMsgLen = static_cast<uint32_t>(size);
  c.mOwnMsgs++;
  c.mOwnMsgPayload += payload;
  return true;
}

// A keep-alive answer postponed while the handle was offered is owed like
// any other answer once the handle is no longer offered (its socket stayed
// here): every path that sends owed bytes (a read, a write, a select wait,
// a status call, a peek) sends it then, not only the next read. The caller
// holds the handle's write position alone.
void DuePongOwed(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  std::atomic_ref<unsigned char> due(c.mPongDue);
  if (due.load() == 0 || !NiIMayWriteOwn(pHdl) ||
      std::atomic_ref<const unsigned char>(c.mSockShown).load() != 0)
    return;
  constexpr ZOR_RAW kHdr[4] = {0, 0, 0, sizeof NI_PONG_MSG};
  if (c.mOwnMsgLen + sizeof kHdr + sizeof NI_PONG_MSG > kOwnMostOwed ||
      !OwnMsgAppend(pHdl, kHdr, sizeof kHdr, NI_PONG_MSG, sizeof NI_PONG_MSG, sizeof NI_PONG_MSG))
    return;
  due.store(0);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d owes the postponed NI_PONG\n"), cU("NiIWriteOwn"),
             pHdl->mHdl);
}

// One send of the layer's own bytes owed, without waiting: the sirc. A
// blocking handle's send too never waits for a peer that does not read,
// whatever the call's time-out.
int OwnMsgSendOnce(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  unsigned sent = 0;
  int sirc;
  const SendsMayNotWait noWait(pHdl, 0);
  do sirc = SiSend(&c.mSocket, c.mOwnMsg, c.mOwnMsgLen, SI_MSG_DONTWAIT, &sent);
  while (sirc == SI_EINTR);
  if (sirc != SI_OK) return sirc;
  if (sent > c.mOwnMsgLen) sent = c.mOwnMsgLen;
  c.mOwnMsgLen -= sent;
  if (c.mOwnMsgLen > 0) {
    memmove(c.mOwnMsg, c.mOwnMsg + sent, c.mOwnMsgLen);
    return SI_OK;
  }
  NiICount(pHdl->mOutBytes, c.mOwnMsgPayload);
  NiICount(pHdl->mOutMsgs, c.mOwnMsgs);
  NiIOwnMsgFree(pHdl);
  return SI_OK;
}

// A read gets the layer's own bytes out whenever the socket takes them: a
// caller that only reads would otherwise leave the peer with part of a
// frame for good. A failure is the next write's to report. True while the
// socket may still take them (sent, or would block).
bool OwnMsgTry(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  const int lastError = c.mSocket.lastError;
  const int sirc = OwnMsgSendOnce(pHdl);
  if (sirc == SI_OK) return true;
  c.mSocket.lastError = lastError;
  return sirc == SI_ETIMEOUT;
}

// OwnMsgTry for a read: only while no writer holds the write position (a
// writer sends the owed bytes itself). True while bytes stay owed that the
// socket may still take.
bool ReadOwnMsgTry(NITAB *pHdl) {
  if (!TakeWriteTurn(pHdl, 0)) return false;
  const NI_CON_PART &c = pHdl->con;
  const bool owed = c.mOwnMsg != nullptr && OwnMsgTry(pHdl) && c.mOwnMsg != nullptr;
  GiveWriteTurn(pHdl);
  return owed;
}

}  // namespace

bool NiIGone(const NITAB *pHdl) {
  return pHdl->mXHdl == nullptr && NI_IS_CON_KIND(pHdl->mType) &&
         std::atomic_ref<const unsigned char>(pHdl->con.mOffered).load() == 2;
}

bool NiISockGone(const NITAB *pHdl) {
  return NI_IS_CON_KIND(pHdl->mType) &&
         std::atomic_ref<const unsigned char>(pHdl->con.mOffered).load() == 2;
}

int NiIGoneRefused(NITAB *pHdl, const ZOR_UC *fn) {
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d passed to another process\n"), fn, pHdl->mHdl);
  return NI_ERR_SET(NIEPASSED, cU("%s: hdl %d passed to another process"), fn, pHdl->mHdl);
}

void NiIRecvWaitsEnd(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  if (std::atomic_ref<unsigned char>(c.mRecvWaits).exchange(0) != 0)
    SetModeQuietly(&c.mSocket, pHdl->mBlockMode);
}

void NiISockShown(NITAB *pHdl) {
  // Marked first: a read that switches the descriptor meanwhile sees the
  // mark and switches it back itself.
  std::atomic_ref<unsigned char>(pHdl->con.mSockShown).store(1);
  NiIRecvWaitsEnd(pHdl);
}

bool NiIOwnMsgPush(NITAB *pHdl, bool *pHeldReady) {
  NI_CON_PART &c = pHdl->con;
  if (pHeldReady) *pHeldReady = false;
  std::atomic_ref<unsigned char> push(pHdl->mOwnPush);
  unsigned char none = 0;
  if (!push.compare_exchange_strong(none, 1)) return false;
  // Claimed before the look at readers and writers, which claim before
  // they look at this: one of the two sees the other.
  bool owed = false;
  if (std::atomic_ref<unsigned char>(pHdl->mReading).load() == 0 &&
      std::atomic_ref<unsigned>(pHdl->mWriters).load() == 0) {
    if (pHeldReady) *pHeldReady = NiIHeldReady(pHdl);
    DuePongOwed(pHdl);
    // Nor once the descriptor was handed out: its taker writes on it.
    if (c.mOwnMsg != nullptr && std::atomic_ref<unsigned char>(c.mSockShown).load() == 0)
      owed = OwnMsgTry(pHdl) && c.mOwnMsg != nullptr;
  }
  push.store(0);
  return owed;
}

int NiIPeekOwed(NITAB *pHdl, int timeout) {
  // A writer inside sends the owed bytes itself.
  const WriteClaim claim(pHdl, 0);
  NI_CON_PART &c = pHdl->con;
  const NiIDeadline deadline(timeout);
  if (!claim.Held()) return NiIPeek(pHdl, SI_PEEK_RD, timeout);
  DuePongOwed(pHdl);
  // A caller that only waits still gets the layer's own bytes out while
  // the socket takes them: the peer may be waiting for its answer.
  while (c.mOwnMsg != nullptr && OwnMsgTry(pHdl) && c.mOwnMsg != nullptr) {
    const int rc = NiIPeek(pHdl, SI_PEEK_RD | SI_PEEK_WR, deadline.Left());
    if (rc != 0) return rc;
    if (SiPeek(&c.mSocket, SI_PEEK_RD, 0) == SI_OK) return 0;
  }
  return NiIPeek(pHdl, SI_PEEK_RD, deadline.Left());
}

int NiISockHandOut(NITAB *pHdl, const ZOR_UC *fn) {
  // The caller writes on the descriptor itself from now on: NI's own bytes
  // still owed would land between its bytes. They go out first, or the
  // descriptor stays inside.
  constexpr int kOwnRestWait = 200;  // ms
  if (pHdl->mXHdl == nullptr && pHdl->con.mOwnMsg != nullptr) {
    const int rc = NiIOwnMsgFlush(pHdl, kOwnRestWait);
    if (rc != 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d still owes %d bytes of its own (rc=%d)\n"), fn,
                 pHdl->mHdl, static_cast<int>(pHdl->con.mOwnMsgLen), rc);
      return NI_ERR_SET(rc, cU("%s: hdl %d still owes %d bytes of its own"), fn, pHdl->mHdl,
                        static_cast<int>(pHdl->con.mOwnMsgLen));
    }
  }
  NiISockShown(pHdl);
  return 0;
}

namespace {

int ReadBusy(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiIRead");
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d is being read by another thread\n"), fn, pHdl->mHdl);
  return NI_ERR_SET(NIECALL, cU("%s: hdl %d is being read by another thread"), fn, pHdl->mHdl);
}

// NiIRead inside the read claim.
int ReadFramed(NITAB *pHdl, ZOR_RAW *pBuffer, unsigned bufferLen, int timeout, unsigned char mode,
               unsigned *pRead) {
  static const ZOR_UC *fn = cU("NiIRead");
  *pRead = 0;
  if (Gone(pHdl)) return GoneRefused(pHdl, fn);
  int rc = CompletePendingConnect(pHdl, timeout);
  if (rc != 0) return rc;
  NI_CON_PART &c = pHdl->con;
  const bool raw = mode == NI_RAW_IO;
  // Whether this call reads from the start of a message (a call that goes
  // on with one has often only its body left to read, already there).
  const bool fresh = raw || (c.mPendHdrLenToRead == 0 && c.mPendDataLenToRead == 0);
  if (raw) {
    if (bufferLen == 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: RAW_MODE read with buffer length 0 (hdl %d)\n"), fn,
                 pHdl->mHdl);
      return NI_ERR_SET(NIETOO_SMALL, cU("%s: buffer length 0"), fn);
    }
    c.mPendHdrLenToRead = 0;
    c.mPendDataLenToRead = 0;
  } else if (c.mPendHdrLenToRead == 0 && c.mPendDataLenToRead == 0) {
    c.mPendHdrLenToRead = 4;
  } else if (c.mPendHdrLenToRead == 0 && bufferLen == 0) {
    return NIETOO_SMALL;  // the caller learns the length from the pending count
  }

  // Whether waits also watch the socket take the layer's own bytes: not
  // once it refused them for good (a write side that is gone stays
  // writable, and the wait would never sleep).
  bool watchOwn = ReadOwnMsgTry(pHdl);

  const NiIDeadline deadline(timeout);
  // A non-blocking socket is tried before it is waited on (the trace shows
  // a first try that would block); only a read without a time-out that
  // waits inside its receive does so from its first pass.
  bool wouldBlock = false;
  bool firstTry = true;
  for (;;) {
    const bool inHdr = !raw && c.mPendHdrLenToRead > 0;
    unsigned want = raw     ? bufferLen
                    : inHdr ? c.mPendHdrLenToRead
                            : std::min(bufferLen - *pRead, c.mPendDataLenToRead);
    const unsigned asked = want;
    if (!FragTestCut(timeout, &want)) {
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: return NIETIMEOUT due to fragmentation test\n"), fn);
      return ReadTimedOut(pHdl, fn, mode, timeout, *pRead);
    }
    if (want != asked)
      NI_HDL_TRC(pHdl, 3, 2, cU("%s: fragmentation %d-%d -> %d-%d (%d)\n"), fn, 0,
                 static_cast<int>(asked), 0, static_cast<int>(want), nip_fragtest.load());

    // While the layer's own bytes are owed, every wait also ends when the
    // socket takes them, and they go out first.
    const bool owed = watchOwn;
    const bool waitInRecv = inHdr && (wouldBlock || (fresh && firstTry)) && timeout == -1 &&
                            !owed && MayWaitInRecv(pHdl) && RecvMayWait(pHdl);
    if (owed && (wouldBlock || timeout != 0)) {
      rc = NiIPeek(pHdl, SI_PEEK_RD | SI_PEEK_WR, deadline.Left());
      if (rc == NIETIMEOUT) return ReadTimedOut(pHdl, fn, mode, timeout, *pRead);
      if (rc != 0) return rc;
      watchOwn = ReadOwnMsgTry(pHdl);
    } else if (!waitInRecv) {
      rc = WaitBeforePass(pHdl, SI_PEEK_RD, wouldBlock, timeout, deadline);
      if (rc == NIETIMEOUT) return ReadTimedOut(pHdl, fn, mode, timeout, *pRead);
      if (rc != 0) return rc;
    }

    // Never more than the message still owes: what follows it stays in the
    // socket, where a wait on the descriptor, a select set or a handle
    // passed on finds it.
    ZOR_RAW *at = inHdr ? c.mReadHdr + (4 - c.mPendHdrLenToRead) : pBuffer + *pRead;
    unsigned n = 0;
    int sirc;
    // After a wait that may have ended for the write side alone, the
    // receive does not wait, whatever the handle's mode.
    const int flags = waitInRecv ? 0 : owed ? SI_MSG_DONTWAIT : TransferFlags(pHdl, timeout);
    {
      const SendsMayNotWait noWait(pHdl, owed ? 0 : -1);
      do sirc = SiRecv(&c.mSocket, at, want, flags, &n);
      while (sirc == SI_EINTR);
    }

    if (sirc == SI_ETIMEOUT) {
      TraceAgain(pHdl, fn, cU("recv"), (firstTry && !wouldBlock) || owed, g_readAgain);
      firstTry = false;
      if (timeout == 0) return ReadTimedOut(pHdl, fn, mode, timeout, *pRead);
      wouldBlock = true;
      continue;
    }
    firstTry = false;
    // A receive that got less than it asked for emptied the socket: the
    // next pass waits before it reads instead of failing once more.
    wouldBlock = sirc == SI_OK && n < want && !pHdl->mBlockMode;
    if (sirc == SI_OK && n == 0) {
      c.mSocket.lastError = 0;
      *pRead = 0;
      return NiISystemError({SI_ECONN_BROKEN, SI_ID_SiRecv, pHdl, &c.mSocket, 0}, NI_HERE(fn), 1);
    }
    if (sirc != SI_OK) return RecvFailed(pHdl, fn, sirc, at, want);
    if (n > want) {
      NI_TRC_ERR(
          pHdl->mTraceFile, cU("%s: more data received as buffer length (%d>%d+%d;hdl %d)\n"), fn,
          static_cast<int>(n), static_cast<int>(bufferLen), static_cast<int>(*pRead), pHdl->mHdl);
      return NI_ERR_SET(NIEINTERN, cU("%s: more data received as buffer length (%d>%d+%d)"), fn,
                        static_cast<int>(n), static_cast<int>(bufferLen), static_cast<int>(*pRead));
    }

    bool complete = false;
    const unsigned body = raw || inHdr ? 0 : n;
    if (raw) {
      *pRead = n;
      complete = true;
    } else if (inHdr && n == c.mPendHdrLenToRead) {
      const unsigned hdrN = n;
      c.mPendHdrLenToRead = 0;
      const uint32_t len = Be32(c.mReadHdr);
      if (hdrN <= 3)
        NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received fragmented hdr (rcd=%d,pac=%d,len=%d)\n"),
                   fn, pHdl->mHdl, static_cast<int>(hdrN), static_cast<int>(hdrN),
                   static_cast<int>(len));
      if (len & 0x80000000u) {
        ZOR_UC peer[80];
        PeerText(pHdl, peer, std::size(peer));
        NI_TRC_ERR(pHdl->mTraceFile,
                   cU("%s: invalid data (0x%x;mode=%d;hdl %d;peer=%s;local=%d)\n"), fn, len, mode,
                   pHdl->mHdl, peer, NiILocalPort(pHdl));
        // The bytes of a stream that is not framed: the handle cannot read on.
        c.mPendDataLenToRead = 0;
        return NI_ERR_SET(NIEINTERN, cU("%s: invalid data (0x%x); probably RAW_IO"), fn, len);
      }
      c.mPendDataLenToRead = len;
      if (bufferLen == 0 && len != 0) return NIETOO_SMALL;
      complete = len == 0;
    } else if (inHdr) {
      c.mPendHdrLenToRead = static_cast<unsigned char>(c.mPendHdrLenToRead - n);
      NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d received incomplete hdr (rcd=%d,pnd=%d,pac=%d)\n"), fn,
                 pHdl->mHdl, 4 - c.mPendHdrLenToRead, static_cast<int>(c.mPendHdrLenToRead),
                 static_cast<int>(n));
    }
    if (body > 0) {
      const uint32_t before = c.mPendDataLenToRead;
      *pRead += body;
      c.mPendDataLenToRead -= body;
      complete = c.mPendDataLenToRead == 0;
      if (!complete && *pRead == bufferLen) {
        NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d receive reached bufferLen (rcd=%d,pnd=%d,pac=%d)\n"),
                   fn, pHdl->mHdl, static_cast<int>(*pRead), static_cast<int>(c.mPendDataLenToRead),
                   static_cast<int>(n));
        return NI_ERR_SET(NIETOO_SMALL, cU("%s: hdl %d buffer too small (%d<%d)"), fn, pHdl->mHdl,
                          static_cast<int>(bufferLen), static_cast<int>(before));
      }
      if (!complete)
        NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d received incomplete data (rcd=%d,pnd=%d,pac=%d)\n"),
                   fn, pHdl->mHdl, static_cast<int>(*pRead), static_cast<int>(c.mPendDataLenToRead),
                   static_cast<int>(n));
    }
    if (complete) return ReadDone(pHdl, fn, mode, pRead);
    if (c.mSingleRead) return ReadTimedOut(pHdl, fn, mode, timeout, *pRead);
  }
}

}  // namespace

int NiIRead(NITAB *pHdl, ZOR_RAW *pBuffer, unsigned bufferLen, int timeout, unsigned char mode,
            unsigned *pRead) {
  *pRead = 0;
  ReadClaim claim(pHdl);
  if (!claim.Held()) return ReadBusy(pHdl);
  return ReadFramed(pHdl, pBuffer, bufferLen, timeout, mode, pRead);
}

namespace {

// The longest message the control step looks at on a plain handle: the
// layer's own control messages are far shorter (an error information and
// a few bytes), and a peer may not make the layer keep more than this of
// a message in memory; a longer one is the caller's data.
constexpr uint32_t kCtlMost = 64 * 1024;

constexpr ZOR_RAW kRtErrEye[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};

// Whether a message of length len whose first n bytes are p may still be
// a control message.
bool MayBeControl(const ZOR_RAW *p, uint32_t n, uint32_t len) {
  if (len == 8) return memcmp(p, NI_PING_MSG, n) == 0 || memcmp(p, NI_PONG_MSG, n) == 0;
  if (len < 24 || len > kCtlMost) return false;
  return memcmp(p, kRtErrEye, std::min<uint32_t>(n, sizeof kRtErrEye)) == 0;
}

// The control step on a whole message: its data stay (*pLen bytes, 0 when
// none), or a consumed control message gives the peer's code or NIEPING.
int ControlStep(NITAB *pHdl, ZOR_RAW *pMsg, unsigned *pLen) {
  if (*pLen > kCtlMost) return 0;
  int peerRc = 0;
  const int rc = NiBufIProcMsg(pHdl, nullptr, pMsg, pLen, &peerRc, nullptr);
  if (rc == NIEOPCODE) return peerRc != 0 ? peerRc : NIEPING;
  return rc;
}

// Hands out kept data behind the *pRead bytes of the call: 0 when all are
// out, NIETOO_SMALL when the room is full before.
int GiveHeld(NITAB *pHdl, ZOR_RAW *pBuffer, unsigned bufferLen, unsigned *pRead) {
  static const ZOR_UC *fn = cU("NiIRead");
  NI_CON_PART &c = pHdl->con;
  const uint32_t left = c.mCtlHave - c.mCtlGiven;
  const unsigned k = std::min<unsigned>(bufferLen - *pRead, left);
  if (k > 0) memcpy(pBuffer + *pRead, c.mCtlMsg + c.mCtlGiven, k);
  *pRead += k;
  c.mCtlGiven += k;
  if (c.mCtlGiven < c.mCtlHave)
    return NI_ERR_SET(NIETOO_SMALL, cU("%s: hdl %d buffer too small (%d<%d)"), fn, pHdl->mHdl,
                      static_cast<int>(bufferLen), static_cast<int>(left + c.mPendDataLenToRead));
  NiIHeldFree(pHdl);
  return 0;
}

}  // namespace

uint32_t NiIHeldIn(const NITAB *pHdl) {
  const NI_CON_PART &c = pHdl->con;
  return c.mCtlMsg != nullptr ? c.mCtlHave - c.mCtlGiven : 0;
}

bool NiIHoldsMsg(const NITAB *pHdl) { return pHdl->con.mCtlMsg != nullptr; }

bool NiIHeldReady(const NITAB *pHdl) {
  const NI_CON_PART &c = pHdl->con;
  // An empty message kept is a message too.
  return c.mCtlMsg != nullptr && c.mCtlData != 0 && (c.mCtlGiven < c.mCtlHave || c.mCtlHave == 0);
}

void NiIKeepForRead(NITAB *pHdl, ZOR_RAW *pOwned, unsigned n) {
  NI_CON_PART &c = pHdl->con;
  c.mCtlMsg = pOwned;
  c.mCtlLen = c.mCtlHave = n;
  c.mCtlGiven = 0;
  c.mCtlData = 1;
}

void NiIHeldFree(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  free(c.mCtlMsg);
  c.mCtlMsg = nullptr;
  c.mCtlLen = c.mCtlHave = c.mCtlGiven = 0;
  c.mCtlData = 0;
}

int NiIReadMsg(NITAB *pHdl, ZOR_RAW *pBuffer, unsigned bufferLen, int timeout, unsigned *pRead,
               bool readHeld) {
  static const ZOR_UC *fn = cU("NiIRead");
  *pRead = 0;
  std::optional<ReadClaim> claim;
  if (!readHeld) {
    claim.emplace(pHdl);
    if (!claim->Held()) return ReadBusy(pHdl);
  }
  NI_CON_PART &c = pHdl->con;
  const NiIDeadline deadline(timeout);
  // The first read gets the caller's time-out as it is (its trace lines
  // name it), a later one what is left of it.
  bool first = true;
  auto left = [&] {
    if (!first) return deadline.Left();
    first = false;
    return timeout;
  };
  // Whether no byte of the message has been handed out before this call:
  // only then can this call's bytes be its beginning.
  const bool begins =
      c.mCtlMsg == nullptr && (c.mPendHdrLenToRead != 0 || c.mPendDataLenToRead == 0 ||
                               Be32(c.mReadHdr) == c.mPendDataLenToRead);
  for (;;) {
    if (c.mCtlMsg != nullptr && c.mCtlData) {
      // The room of a message in progress is at least one byte.
      if (bufferLen == 0 && (c.mCtlHave != 0 || c.mPendDataLenToRead != 0)) return NIETOO_SMALL;
      const int rc = GiveHeld(pHdl, pBuffer, bufferLen, pRead);
      if (rc != 0) return rc;
      if (c.mPendHdrLenToRead == 0 && c.mPendDataLenToRead == 0) return 0;
      // The rest comes from the socket behind them.
      if (*pRead == bufferLen) {
        return NI_ERR_SET(NIETOO_SMALL, cU("%s: hdl %d buffer too small (%d<%d)"), fn, pHdl->mHdl,
                          static_cast<int>(bufferLen),
                          static_cast<int>(*pRead + c.mPendDataLenToRead));
      }
      unsigned n = 0;
      const int rc2 =
          ReadFramed(pHdl, pBuffer + *pRead, bufferLen - *pRead, left(), NI_MESG_IO, &n);
      *pRead += n;
      return rc2;
    }
    if (c.mCtlMsg != nullptr) {
      if (bufferLen == 0) return NIETOO_SMALL;
      // Goes on into the kept beginning.
      unsigned n = 0;
      const int rc =
          ReadFramed(pHdl, c.mCtlMsg + c.mCtlHave, c.mCtlLen - c.mCtlHave, left(), NI_MESG_IO, &n);
      c.mCtlHave += n;
      if (rc == 0) {
        unsigned len = c.mCtlHave;
        const int step = ControlStep(pHdl, c.mCtlMsg, &len);
        if (step != 0) {
          NiIHeldFree(pHdl);
          return step;
        }
        c.mCtlHave = len;
        c.mCtlData = 1;
        continue;
      }
      if (rc == NIETIMEOUT && !MayBeControl(c.mCtlMsg, c.mCtlHave, c.mCtlLen)) {
        // Its first bytes show that it is data: they go out now.
        c.mCtlData = 1;
        const int give = GiveHeld(pHdl, pBuffer, bufferLen, pRead);
        return give != 0 ? give : NIETIMEOUT;
      }
      return rc;
    }
    unsigned n = 0;
    const int rc = ReadFramed(pHdl, pBuffer + *pRead, bufferLen - *pRead, left(), NI_MESG_IO, &n);
    *pRead += n;
    if (rc == 0) {
      // Only a message read whole here is looked at: one whose beginning
      // was handed out before is data.
      if (!begins) return 0;
      return ControlStep(pHdl, pBuffer, pRead);
    }
    if ((rc != NIETIMEOUT && rc != NIETOO_SMALL) || !begins || *pRead == 0 ||
        c.mPendHdrLenToRead != 0)
      return rc;
    const uint32_t len = Be32(c.mReadHdr);
    if (!MayBeControl(pBuffer, *pRead, len)) return rc;
    // Its beginning may be a control message's: kept, not handed out.
    auto *keep = static_cast<ZOR_RAW *>(malloc(len));
    if (keep == nullptr) {
      // The bytes are out of the socket: without memory to keep them they
      // are handed out as they came.
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: malloc failed for %d bytes (hdl %d)\n"), fn,
                 static_cast<int>(len), pHdl->mHdl);
      return rc;
    }
    memcpy(keep, pBuffer, *pRead);
    c.mCtlMsg = keep;
    c.mCtlLen = len;
    c.mCtlHave = *pRead;
    c.mCtlGiven = 0;
    c.mCtlData = 0;
    *pRead = 0;
    // A time-out ends the call; a room too small does not matter to it.
    if (rc == NIETIMEOUT) return rc;
    ErrClear();
  }
}

namespace {

int WriteTimedOut(NITAB *pHdl, const ZOR_UC *fn, unsigned char mode, int timeout,
                  unsigned written) {
  const NI_CON_PART &c = pHdl->con;
  if (c.mPendHdrLenToWrite > 0)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d sent incomplete hdr (wrt=%d,pnd=%d)\n"), fn, pHdl->mHdl,
               4 - c.mPendHdrLenToWrite, static_cast<int>(c.mPendHdrLenToWrite));
  else
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d sent incomplete data (wrt=%d,pnd=%d,pac=%d,%s,%dms)\n"),
               fn, pHdl->mHdl, static_cast<int>(written), static_cast<int>(c.mPendDataLenToWrite),
               static_cast<int>(written), ModeName(mode), timeout);
  return NIETIMEOUT;
}

// Queue test: true when this write call is to end as a time-out.
bool QueueTestBlocks(NITAB *pHdl, const ZOR_UC *fn, int timeout) {
  const int p = nip_qtest_prop, cnt = nip_qtest_count;
  if (p <= 0 || cnt <= 0 || timeout == -1) return false;
  NI_HDL_TRC(pHdl, 3, 2, cU("%s: qtest_count = %d, qtest_prop = %d, blocked_count = %d\n"), fn, cnt,
             p, g_qtestBlocked.load());
  int blocked = g_qtestBlocked.load();
  if (blocked == 0) {
    const double r = static_cast<double>(NiPRandom()) * 100.0 / 2147483647.0;
    if (r < static_cast<double>(p) / cnt) blocked = 1;
  }
  if (blocked == 0) return false;
  // The call that starts an episode counts as its first blocked one: c in
  // all, then one writes and ends it.
  if (blocked > cnt) {
    g_qtestBlocked = 0;
    return false;
  }
  g_qtestBlocked = blocked + 1;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: return NIETIMEOUT due to NIP_QTEST\n"), fn);
  return true;
}

// The next send alone after "message too long": 0 when the connection is
// given up.
unsigned ShrunkOffer(unsigned total) {
  return total > 4096   ? 4096
         : total > 1024 ? 1024
         : total > 512  ? 512
         : total > 128  ? 128
         : total > 32   ? 32
                        : 0;
}

// Whether a framed message is cut part-way: some of it went out, so that
// the peer reads its rest next.
bool MessageBegun(const NI_CON_PART &c) {
  return c.mWriteRaw == 0 && c.mPendHdrLenToWrite != 4 &&
         (c.mPendHdrLenToWrite != 0 || c.mPendDataLenToWrite != 0);
}

int SendPending(NITAB *pHdl, const ZOR_RAW *pData, int timeout, unsigned char mode,
                unsigned *pWritten);

// A call that leaves a framed message cut part-way keeps a copy of the
// payload still owed (pData, dataLen: the call's part of the message),
// unless an earlier call of the message keeps it already. Without room
// for it the stream cannot go on framed: nothing more may follow on it.
int KeepRest(NITAB *pHdl, const ZOR_RAW *pData, unsigned dataLen, int rc) {
  static const ZOR_UC *fn = cU("NiIWrite");
  NI_CON_PART &c = pHdl->con;
  const uint32_t rest = c.mPendDataLenToWrite;
  if (!MessageBegun(c) || rest == 0 || c.mWriteRest != nullptr) return rc;
  auto *copy = static_cast<ZOR_RAW *>(malloc(rest));
  if (copy == nullptr) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: no memory to keep %d bytes (hdl %d)\n"), fn,
               static_cast<int>(rest), pHdl->mHdl);
    NiIShutdownHandle(pHdl, NI_SHUT_WR);
    return NI_ERR_SET(NIECONN_BROKEN, cU("%s: no memory to keep %d bytes"), fn,
                      static_cast<int>(rest));
  }
  memcpy(copy, pData + (dataLen - rest), rest);
  c.mWriteRest = copy;
  c.mWriteRestLen = rest;
  return rc;
}

// keepRest: false for a caller that takes a rest over itself.
int WriteMsg(NITAB *pHdl, const ZOR_RAW *pData, unsigned dataLen, int timeout, unsigned char mode,
             unsigned *pWritten, bool keepRest = true) {
  static const ZOR_UC *fn = cU("NiIWrite");
  *pWritten = 0;
  int rc = CompletePendingConnect(pHdl, timeout);
  if (rc != 0) return rc;
  // Keep-alive postponed until the connection stands (only where the
  // platform forgets it when set earlier; elsewhere the mark is never set).
  if (pHdl->con.mKeepAliveAtWrite && (pHdl->mType == NI_CONNECTED || pHdl->mType == NI_ACCEPTED)) {
    pHdl->con.mKeepAliveAtWrite = 0;
    unsigned char on = 1;
    SI_OPT_VAL v{};
    v.pValue = &on;
    v.valueLen = 1;
    NiISetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_KEEPALIVE, &v,
                  cU("TRUE"));  // recorded; the write goes on
  }
  NI_CON_PART &c = pHdl->con;
  if (mode == NI_RAW_IO) {
    if (MessageBegun(c)) {
      // Raw bytes now would land inside the message the peer is reading
      // (a header cut part-way would even go out broken): the caller
      // finishes the message first.
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d has %d bytes of a message pending\n"), fn,
                 pHdl->mHdl, static_cast<int>(c.mPendDataLenToWrite));
      return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d has %d bytes of a message pending"), fn,
                        pHdl->mHdl, static_cast<int>(c.mPendDataLenToWrite));
    }
    // A message of which nothing went out is simply given up.
    NiIWriteRestFree(pHdl);
    c.mPendHdrLenToWrite = 0;
    c.mPendDataLenToWrite = dataLen;
    c.mWriteRaw = 1;
  } else if (mode == NI_MESG_IO || mode == NI_ROUT_IO) {
    if (NiIRawRestOwed(pHdl)) {
      // A message begun here would start inside the caller's raw bytes;
      // one of the rest's length would even go out headerless. The caller
      // finishes the raw write first (or ends it with an empty one).
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d has %d bytes of a raw write pending\n"), fn,
                 pHdl->mHdl, static_cast<int>(c.mPendDataLenToWrite));
      return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d has %d bytes of a raw write pending"), fn,
                        pHdl->mHdl, static_cast<int>(c.mPendDataLenToWrite));
    }
    if (c.mPendHdrLenToWrite == 0 && c.mPendDataLenToWrite == 0) {
      c.mWriteRaw = 0;
      c.mPendHdrLenToWrite = 4;
      c.mPendDataLenToWrite = dataLen;
      c.mWriteHdr[0] = static_cast<ZOR_RAW>(dataLen >> 24);
      c.mWriteHdr[1] = static_cast<ZOR_RAW>(dataLen >> 16);
      c.mWriteHdr[2] = static_cast<ZOR_RAW>(dataLen >> 8);
      c.mWriteHdr[3] = static_cast<ZOR_RAW>(dataLen);
    } else if (dataLen != c.mPendDataLenToWrite) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: dataLen <> mPendDataLenToWrite (hdl %d;%d<>%d;%d)\n"),
                 fn, pHdl->mHdl, static_cast<int>(dataLen), static_cast<int>(c.mPendDataLenToWrite),
                 static_cast<int>(c.mPendHdrLenToWrite));
      return NI_ERR_SET(NIEINVAL, cU("%s: data not equal with pending data length (%d<>%d)"), fn,
                        static_cast<int>(dataLen), static_cast<int>(c.mPendDataLenToWrite));
    } else if (c.mWriteRest != nullptr &&
               memcmp(pData, c.mWriteRest + (c.mWriteRestLen - dataLen), dataLen) != 0) {
      // Another message as long as the rest: it would complete the cut one
      // with its own bytes.
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: data <> rest of pending message (hdl %d;%d)\n"), fn,
                 pHdl->mHdl, static_cast<int>(dataLen));
      return NI_ERR_SET(NIEINVAL, cU("%s: data not equal with pending data (%d bytes)"), fn,
                        static_cast<int>(dataLen));
    }
  } else {
    return NI_ERR_SET(NIEINTERN, cU("%s: invalid mode %d for hdl %d"), fn, mode, pHdl->mHdl);
  }
  rc = SendPending(pHdl, pData, timeout, mode, pWritten);
  return rc != 0 && keepRest ? KeepRest(pHdl, pData, dataLen, rc) : rc;
}

// Sends what the write counters hold of pData: header and payload of a
// message, or raw bytes.
int SendPending(NITAB *pHdl, const ZOR_RAW *pData, int timeout, unsigned char mode,
                unsigned *pWritten) {
  static const ZOR_UC *fn = cU("NiIWrite");
  NI_CON_PART &c = pHdl->con;
  int rc = 0;
  if (QueueTestBlocks(pHdl, fn, timeout)) return WriteTimedOut(pHdl, fn, mode, timeout, 0);

  const NiIDeadline deadline(timeout);
  const SendsMayNotWait noWait(pHdl, timeout);
  const int flags = TransferFlags(pHdl, timeout);
  bool wouldBlock = false;
  bool firstTry = true;
  unsigned shrunk = 0;  // the bound of the next send after "message too long"
#if defined(_WIN32)
  unsigned noErrorSends = 0;  // sends of this call failed without an error number
#endif
  for (;;) {
    if (c.mPendHdrLenToWrite == 0 && c.mPendDataLenToWrite == 0) {
      NiIWriteRestFree(pHdl);
      NiICount(pHdl->mOutBytes, *pWritten);
      NiICount(pHdl->mOutMsgs, 1);
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d sent data (wrt=%d,pac=%d,%s)\n"), fn, pHdl->mHdl,
                 static_cast<int>(*pWritten), static_cast<int>(*pWritten), ModeName(mode));
      return 0;
    }
    unsigned hdrOffer = c.mPendHdrLenToWrite;
    unsigned dataOffer = c.mPendDataLenToWrite;
    unsigned most = hdrOffer + dataOffer;
    if (!FragTestCut(timeout, &most)) {
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: return NIETIMEOUT due to fragmentation test\n"), fn);
      return WriteTimedOut(pHdl, fn, mode, timeout, *pWritten);
    }
    if (shrunk != 0 && most > shrunk) most = shrunk;
    if (most < hdrOffer + dataOffer) {
      const unsigned h0 = hdrOffer, d0 = dataOffer;
      // A shrunk send (at least 32 bytes) keeps the header whole.
      if (hdrOffer > most) {
        hdrOffer = most;
        dataOffer = 0;
      } else {
        dataOffer = most - hdrOffer;
      }
      NI_HDL_TRC(pHdl, 3, 2, cU("%s: fragmentation %d-%d -> %d-%d (%d)\n"), fn,
                 static_cast<int>(h0), static_cast<int>(d0), static_cast<int>(hdrOffer),
                 static_cast<int>(dataOffer), nip_fragtest.load());
    }

    rc = WaitBeforePass(pHdl, SI_PEEK_WR, wouldBlock, timeout, deadline);
    if (rc == NIETIMEOUT) return WriteTimedOut(pHdl, fn, mode, timeout, *pWritten);
    if (rc != 0) return rc;

    const ZOR_RAW *data = pData + *pWritten;
    unsigned sent = 0;
    int sirc;
    const bool gather = hdrOffer > 0;
    do {
      if (gather) {
        SI_IOVEC iov[2] = {{c.mWriteHdr + (4 - c.mPendHdrLenToWrite), hdrOffer},
                           {const_cast<ZOR_RAW *>(data), dataOffer}};
        sirc = SiSendVEx(&c.mSocket, iov, dataOffer > 0 ? 2 : 1, flags, &sent);
      } else {
        sirc = SiSend(&c.mSocket, data, dataOffer, flags, &sent);
      }
    } while (sirc == SI_EINTR);

    if (sirc == SI_OK) {
      shrunk = 0;
      firstTry = false;
      wouldBlock = false;
      if (sent > hdrOffer + dataOffer) {
        NI_TRC_ERR(pHdl->mTraceFile, cU("%s: more data written as passed (%d>%d;hdl %d)\n"), fn,
                   static_cast<int>(sent), static_cast<int>(hdrOffer + dataOffer), pHdl->mHdl);
        return NI_ERR_SET(NIEINTERN, cU("%s: more data written as passed (hdl %d)"), fn,
                          pHdl->mHdl);
      }
      const unsigned hdrPart = std::min(sent, hdrOffer);
      const unsigned dataPart = sent - hdrPart;
      c.mPendHdrLenToWrite = static_cast<unsigned char>(c.mPendHdrLenToWrite - hdrPart);
      c.mPendDataLenToWrite -= dataPart;
      *pWritten += dataPart;
      if (c.mPendHdrLenToWrite > 0)
        NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d sent incomplete hdr (wrt=%d,pnd=%d,pac=%d)\n"), fn,
                   pHdl->mHdl, 4 - c.mPendHdrLenToWrite, static_cast<int>(c.mPendHdrLenToWrite),
                   static_cast<int>(sent));
      else if (c.mPendDataLenToWrite > 0)
        NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d sent incomplete data (wrt=%d,pnd=%d,pac=%d)\n"), fn,
                   pHdl->mHdl, static_cast<int>(*pWritten), static_cast<int>(c.mPendDataLenToWrite),
                   static_cast<int>(sent));
      continue;
    }
    if (sirc == SI_ETIMEOUT) {
      TraceAgain(pHdl, fn, gather ? cU("writev") : cU("send"), firstTry && !wouldBlock,
                 g_writeAgain);
      firstTry = false;
      if (timeout == 0) return WriteTimedOut(pHdl, fn, mode, timeout, *pWritten);
      wouldBlock = true;
      continue;
    }
    firstTry = false;
    const SI_SOCK *s = &c.mSocket;
#if defined(_WIN32)
    // WinSock now and then fails a send without naming an error; the send
    // mostly goes out when offered again. Three such failures in one call
    // are borne, the fourth is a failed system call.
    if (sirc == SI_ESYSCALL && s->lastError == 0) {
      const unsigned n = ++g_sendNoError;
      if (Loud(n))
        NI_TRC(pHdl->mTraceFile, 2, cU("%s: hdl %d %s WSASend / WSAGetLastError = 0 (count=%u)\n"),
               fn, pHdl->mHdl, gather ? cU("writev") : cU("send"), n);
      if (++noErrorSends < 4) continue;
    }
#endif
    if (sirc == SI_EMEMORY) {
      ZOR_UC peer[80];
      PeerText(pHdl, peer, std::size(peer));
      NI_TRC_LOC(true, DpTrcErr, pHdl->mTraceFile,
                 cU("%s: hdl %d %s failed (errno=%d; hdlLen=%d; dataLen=%d; %s; %s; %s)\n"), fn,
                 pHdl->mHdl, gather ? cU("writev") : cU("send"), s->lastError,
                 static_cast<int>(hdrOffer), static_cast<int>(dataOffer), NiIFamShort(s),
                 NiITypeShort(s), peer);
      const unsigned total = hdrOffer + dataOffer;
      shrunk = ShrunkOffer(total);
      if (shrunk == 0 || shrunk <= hdrOffer) {
        NI_TRC_ERR(pHdl->mTraceFile,
                   cU("%s: MTU size reached (%d+%d<=%d) for hdl %d; flag connection as broken\n"),
                   fn, static_cast<int>(hdrOffer), static_cast<int>(dataOffer), 32, pHdl->mHdl);
        return NI_ERR_SET(NIECONN_BROKEN, cU("%s: MTU size reached (%d+%d<=%d;hdl %d)"), fn,
                          static_cast<int>(hdrOffer), static_cast<int>(dataOffer), 32, pHdl->mHdl);
      }
      NI_TRC_LOC(true, DpTrcErr, pHdl->mTraceFile,
                 cU("%s: reduce data length (hdlLen=%d; dataLen=%d)\n"), fn,
                 static_cast<int>(hdrOffer), static_cast<int>(shrunk - hdrOffer));
      continue;
    }
    rc = NiISystemError({sirc, gather ? SI_ID_SiSendV : SI_ID_SiSend, pHdl, s, s->lastError},
                        NI_HERE(fn), 1);
    return rc == NIEINVAL ? NIEINTERN : rc;
  }
}

}  // namespace

bool NiIRawRestOwed(const NITAB *pHdl) {
  const NI_CON_PART &c = pHdl->con;
  return c.mWriteRaw != 0 && (c.mPendHdrLenToWrite != 0 || c.mPendDataLenToWrite != 0);
}

bool NiIMayWriteOwn(const NITAB *pHdl) {
  const NI_CON_PART &c = pHdl->con;
  // The buffered layer orders its own messages behind its queue, but not
  // behind a caller's raw bytes, which it knows nothing of.
  if (pHdl->mXHdl != nullptr) return !NiIRawRestOwed(pHdl);
  if (std::atomic_ref<const unsigned char>(c.mOffered).load() != 0) return false;
  return c.mPendHdrLenToWrite == 0 && c.mPendDataLenToWrite == 0;
}

namespace {

// NiIOwnMsgFlush for a caller that holds the write position.
int OwnMsgFlush(NITAB *pHdl, int timeout) {
  static const ZOR_UC *fn = cU("NiIWrite");
  NI_CON_PART &c = pHdl->con;
  const NiIDeadline deadline(timeout);
  bool wouldBlock = false;
  while (c.mOwnMsg != nullptr) {
    if (wouldBlock) {
      if (timeout == 0) return NIETIMEOUT;
      const int rc = NiIPeek(pHdl, SI_PEEK_WR, deadline.Left());
      if (rc != 0) return rc;
    }
    const int sirc = OwnMsgSendOnce(pHdl);
    if (sirc == SI_OK) {
      wouldBlock = c.mOwnMsg != nullptr;  // the socket took what it had room for
      continue;
    }
    if (sirc == SI_ETIMEOUT) {
      wouldBlock = true;
      continue;
    }
    const int rc =
        NiISystemError({sirc, SI_ID_SiSend, pHdl, &c.mSocket, c.mSocket.lastError}, NI_HERE(fn), 1);
    return rc == NIEINVAL ? NIEINTERN : rc;
  }
  return 0;
}

}  // namespace

int NiIOwnMsgFlush(NITAB *pHdl, int timeout) {
  const WriteClaim claim(pHdl, timeout);
  if (!claim.Held()) return WriteBusy(pHdl, cU("NiIWrite"), timeout);
  return OwnMsgFlush(pHdl, timeout);
}

int NiIWrite(NITAB *pHdl, const ZOR_RAW *pData, unsigned dataLen, int timeout, unsigned char mode,
             unsigned *pWritten) {
  static const ZOR_UC *fn = cU("NiIWrite");
  *pWritten = 0;
  // The time-out covers the wait for another writer too.
  const NiIDeadline deadline(timeout);
  const WriteClaim claim(pHdl, timeout);
  if (Gone(pHdl)) return GoneRefused(pHdl, fn);
  // Nothing written: the caller may call again, as after any time-out.
  if (!claim.Held()) return WriteBusy(pHdl, fn, timeout);
  if (pHdl->con.mOwnMsg != nullptr) {
    // The caller's message starts only behind them; until then the caller
    // sees a time-out with nothing of its own written.
    const int rc = OwnMsgFlush(pHdl, deadline.Left());
    if (rc != 0) return rc;
  }
  return WriteMsg(pHdl, pData, dataLen, deadline.Left(), mode, pWritten);
}

int NiIWriteOwn(NITAB *pHdl, const ZOR_RAW *pData, unsigned dataLen, int timeout, bool answer) {
  static const ZOR_UC *fn = cU("NiIWriteOwn");
  const NiIDeadline deadline(timeout);
  const WriteClaim claim(pHdl, timeout);
  NI_CON_PART &c = pHdl->con;
  if (Gone(pHdl)) return GoneRefused(pHdl, fn);
  if (!claim.Held()) {
    // Another thread's message is under way: a request is the caller's to
    // repeat; an answer the caller postpones (NIECALL, nothing recorded).
    WriteBusy(pHdl, fn, timeout);
    return answer ? NIECALL : NIETIMEOUT;
  }
  if (std::atomic_ref<unsigned char>(c.mOffered).load() != 0) {
    // The socket is on its way to another process: a rest of this message
    // would land in front of that process's first frame. Dropped whole.
    NI_TRC_WARN(pHdl->mTraceFile, cU("%s: hdl %d is being passed; %d bytes dropped\n"), fn,
                pHdl->mHdl, static_cast<int>(dataLen));
    return NIETIMEOUT;
  }
  if (c.mPendHdrLenToWrite != 0 || c.mPendDataLenToWrite != 0) {
    // Its bytes would go out as the rest of the caller's message.
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d has %d bytes of a message pending\n"), fn,
               pHdl->mHdl, static_cast<int>(c.mPendDataLenToWrite));
    return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d has %d bytes of a message pending"), fn, pHdl->mHdl,
                      static_cast<int>(c.mPendDataLenToWrite));
  }
  int rc = OwnMsgFlush(pHdl, deadline.Left());
  if (rc == NIETIMEOUT) {
    // A request this side starts is not kept behind them: its caller sees
    // the time-out and may send it again, which must not put it on the
    // wire twice.
    if (!answer) {
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d owes %d bytes already; request not sent\n"), fn,
                 pHdl->mHdl, static_cast<int>(c.mOwnMsgLen));
      return rc;
    }
    // An answer waits behind them, whole.
    const ZOR_RAW hdr[4] = {static_cast<ZOR_RAW>(dataLen >> 24),
                            static_cast<ZOR_RAW>(dataLen >> 16), static_cast<ZOR_RAW>(dataLen >> 8),
                            static_cast<ZOR_RAW>(dataLen)};
    if (c.mOwnMsgLen + 4 + size_t{dataLen} > kOwnMostOwed ||
        !OwnMsgAppend(pHdl, hdr, 4, pData, dataLen, dataLen)) {
      NI_TRC_WARN(pHdl->mTraceFile, cU("%s: hdl %d owes %d bytes already; %d dropped\n"), fn,
                  pHdl->mHdl, static_cast<int>(c.mOwnMsgLen), static_cast<int>(dataLen + 4));
      return rc;
    }
    return answer ? 0 : rc;
  }
  if (rc != 0) return rc;
  unsigned written = 0;
  rc = WriteMsg(pHdl, pData, dataLen, deadline.Left(), NI_MESG_IO, &written, false);
  if (rc != NIETIMEOUT) return rc;
  // What did not go out is owed, and the write counters are the caller's
  // again. A request of which the socket took nothing is dropped whole
  // (its caller sees the time-out); an answer to the peer is owed whole
  // (up to the bound): nobody would send it again, and the peer's
  // keep-alive would fail on a healthy connection whose socket was short
  // of room for a moment (a blocking handle's look for room before its
  // send sees that more often than the send itself).
  const unsigned hdrLeft = c.mPendHdrLenToWrite, dataLeft = c.mPendDataLenToWrite;
  c.mPendHdrLenToWrite = 0;
  c.mPendDataLenToWrite = 0;
  NiIWriteRestFree(pHdl);
  if (hdrLeft == 0 && dataLeft == 0) return rc;
  if (hdrLeft == 4) {
    if (!answer) return rc;
    if (c.mOwnMsgLen + 4 + size_t{dataLen} > kOwnMostOwed ||
        !OwnMsgAppend(pHdl, c.mWriteHdr, 4, pData, dataLen, dataLen)) {
      NI_TRC_WARN(pHdl->mTraceFile, cU("%s: hdl %d owes %d bytes already; %d dropped\n"), fn,
                  pHdl->mHdl, static_cast<int>(c.mOwnMsgLen), static_cast<int>(dataLen + 4));
      return rc;
    }
    return 0;
  }
  if (!OwnMsgAppend(pHdl, c.mWriteHdr + (4 - hdrLeft), hdrLeft, pData + (dataLen - dataLeft),
                    dataLeft, dataLen)) {
    // Without its rest the stream is no longer framed: nothing more may
    // follow on it.
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: no memory to keep %d bytes (hdl %d)\n"), fn,
               static_cast<int>(dataLen), pHdl->mHdl);
    NiIShutdownHandle(pHdl, NI_SHUT_WR);
    return NI_ERR_SET(NIECONN_BROKEN, cU("%s: no memory to keep %d bytes"), fn,
                      static_cast<int>(dataLen));
  }
  // Part of it is out and the rest goes out with the next read or write:
  // it counts as sent, so that nobody sends it a second time.
  return 0;
}

void NiIWriteRestFree(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  free(c.mWriteRest);
  c.mWriteRest = nullptr;
  c.mWriteRestLen = 0;
}

void NiIOwnMsgFree(NITAB *pHdl) {
  NI_CON_PART &c = pHdl->con;
  free(c.mOwnMsg);
  c.mOwnMsg = nullptr;
  c.mOwnMsgLen = 0;
  c.mOwnMsgs = 0;
  c.mOwnMsgPayload = 0;
}
