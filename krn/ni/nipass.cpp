// Passing a handle to another process over a buffered local connection:
// the sender offers it with a 6-byte description (opcode 8), the receiver
// answers with its process id (opcode 5), the sockets follow as passed
// descriptors, and the receiver confirms (opcode 6). Only a local stream
// connection whose peer runs as this very user carries handles, and what
// arrives must be exactly what the description announced.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {

constexpr unsigned char kOpOffer = 8;
constexpr unsigned char kOpPid = 5;
constexpr unsigned char kOpDone = 6;
constexpr unsigned kDescLen = 6;
// The second socket of a listen handle follows the first at once; a short
// or unlimited time-out must not make its wait endless or hasty.
constexpr int kSecondSocketWait = 500;

// The connection may carry handles: a local stream socket whose peer runs
// as this process's user.
bool MayCarryHandles(const NITAB *pHdl, const NI_XHDL *x) {
  if (!x->mSendHdlPossible || pHdl->con.mSocket.family != SI_AF_UNIX) return false;
  unsigned uid = 0;
  return NiPPeerUid(pHdl->con.mSocket.socketNo, &uid) == 0 && uid == NiPOwnUid();
}

// Marks a plain connection as offered (or no longer so): the layer then
// writes nothing of its own on it.
void SetOffered(NITAB *pass, bool offered) {
  if (pass->mType == NI_LISTEN || pass->mXHdl != nullptr) return;
  // A socket that went stays gone, whatever another passing of the handle
  // ends with.
  unsigned char from = offered ? 0 : 1;
  std::atomic_ref<unsigned char>(pass->con.mOffered).compare_exchange_strong(from, offered ? 1 : 0);
}

// The passing of the handle x names is over: the handle may be offered
// again (or, gone, refuses it); `mayStay`: its socket did not go.
void PassingOver(NI_XHDL *x, bool mayStay) {
  NiIHdlRef pass = NiIHoldOf(x->mSendHdlNo, x->mSendHdlOpening);
  if (pass == nullptr) return;
  if (mayStay) SetOffered(pass, false);
  std::atomic_ref<unsigned char>(pass->mPassing).store(0);
}

// The connection's socket went to the receiver: from here on the other
// process reads and writes on it. A plain handle refuses every later read
// and write of its caller, a buffered one answers NIEPASSED once (then
// NIEINTERN); a frame of the caller's would land among the receiver's, and
// a read would take the receiver's bytes. This is so from the moment the
// socket leaves, not only once the receiver confirmed: the caller may have
// been told NIETIMEOUT by an offering call that ended before the socket
// went, and a receiver that fails after taking it closes only its own
// copy, having changed what the two copies share (the block mode).
void MarkGone(NITAB *pHdl, NITAB *pass) {
  static const ZOR_UC *fn = cU("NiBufIProcMsg");
  if (pass->mType == NI_LISTEN) return;
  // Also on a buffered handle: its close must not shut the socket down.
  std::atomic_ref<unsigned char>(pass->con.mOffered).store(2);
  if (pass->mXHdl == nullptr) return;
  NI_ERR_SET(NIEPASSED, cU("%s:  passed by hdl %d"), fn, pHdl->mHdl);
  const int rc = NiBufISetError(pass, pass->mXHdl, NIEPASSED);
  if (rc != NIEPASSED)
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISetError failed (rc=%d)\n"), fn, rc);
  ErrClear();
}

// `sent`: the socket went to the receiver; the handle stays silent then,
// whatever ends the passing afterwards.
void EndPassing(NITAB *pHdl, NI_XHDL *x, bool sent = false) {
  if (x->mSending) PassingOver(x, !sent && !x->mSocketsSent);
  x->mSending = 0;
  x->mSocketsSent = 0;
  NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
  if (x->mHandshake != 0) NiBufISetHS(pHdl, x, 0);
}

// A description this process can turn into a handle: a listen handle with
// one or two sockets, or a connection with one; flags 0 or 1, a known talk
// mode.
bool DescriptionValid(const ZOR_RAW *d) {
  const bool listen = d[1] == NI_LISTEN;
  if (!listen && d[1] != NI_CONNECTED && d[1] != NI_ACCEPTED) return false;
  if (d[5] != 1 && !(listen && d[5] == 2)) return false;
  if (d[3] > 1 || d[4] > 1) return false;
  return d[2] == NI_MESG_IO || d[2] == NI_RAW_IO || d[2] == NI_ROUT_IO;
}

// Where a received socket goes in the new entry; null when it does not fit
// the description (a stream socket, listening exactly for a listen handle,
// one socket per family kind).
SI_SOCK *PlaceFor(NITAB *pNew, const SI_SOCK &s, bool listen) {
  if (s.type != SI_SOCK_STREAM) return nullptr;
  const int listening = NiPSockIsListening(s.socketNo);
  if (listening != (listen ? 1 : 0)) return nullptr;
  if (!listen) return pNew->con.mSocket.socketNo == NI_INVALID_SOCK ? &pNew->con.mSocket : nullptr;
  SI_SOCK *slot = s.family == SI_AF_UNIX ? &pNew->lis.mUDSocket : &pNew->lis.mIPSocket;
  if (s.family != SI_AF_UNIX && s.family != SI_AF_INET && s.family != SI_AF_INET6) return nullptr;
  return slot->socketNo == NI_INVALID_SOCK ? slot : nullptr;
}

// What SendStandIn sends: a local stream socket listening for nothing and
// connected to nothing. A passed connection always has a peer (a local
// socket keeps its peer after the peer closed), a passed listen socket
// listens.
bool IsStandIn(const SI_SOCK &s) {
  return s.family == SI_AF_UNIX && s.type == SI_SOCK_STREAM &&
         NiPSockIsListening(s.socketNo) == 0 && NiPSockIsConnected(s.socketNo) == 0;
}

// The write turn of a plain handle whose socket is about to leave: a
// writer that comes meanwhile waits for the turn (see WriteClaim in
// niio.cpp) and then finds the handle gone. Alone() is false when a writer
// was inside already; the turn is taken before the writers are counted,
// as a writer counts itself before it looks at the turn, so that one of the
// two sees the other. Alone() is false too when the turn could not be had.
class WriteTurn {
 public:
  explicit WriteTurn(NITAB *pHdl) : turn_(pHdl->mOwnPush) {
    // A select set's send holds the turn for one send that does not wait
    // (none while the read state is held, as it is here); another passing
    // that holds it for long is not waited for.
    constexpr int kTries = 100000;
    for (int i = 0; i < kTries && !held_; ++i) {
      unsigned char none = 0;
      held_ = turn_.compare_exchange_strong(none, 1);
      if (!held_) std::this_thread::yield();
    }
    alone_ = held_ && std::atomic_ref<unsigned>(pHdl->mWriters).load() == 0;
  }
  ~WriteTurn() {
    if (held_) turn_.store(0);
  }
  WriteTurn(const WriteTurn &) = delete;
  WriteTurn &operator=(const WriteTurn &) = delete;
  bool Alone() const { return alone_; }

 private:
  std::atomic_ref<unsigned char> turn_;
  bool held_ = false;
  bool alone_ = false;
};

// The slot was emptied: the oldest message that waited behind it moves in.
void RefillSlot(NI_XHDL *x) {
  if (x->mpInPacket != nullptr || x->mpInBacklog == nullptr) return;
  NIBUFFER *p = x->mpInBacklog;
  x->mpInBacklog = p->mpNext;
  p->mpNext = nullptr;
  x->mpInPacket = p;
}

// The received handle's entry as the state lines show it (its address),
// or null; only its place in the table is taken, nothing of it read.
const void *AcceptedShown(const NI_XHDL *x) {
  return x->mAccepted ? static_cast<const void *>(&nitab[NiISlotOf(x->mAcceptedHdlNo)]) : nullptr;
}

// The same of the handle being passed.
const void *SendingShown(const NI_XHDL *x) {
  return x->mSending ? static_cast<const void *>(&nitab[NiISlotOf(x->mSendHdlNo)]) : nullptr;
}

// The handle being passed, held for one step of the exchange; a handle
// closed since the passing began ends it, as a call on it would fail.
NiIHdlRef HoldPassed(NITAB *pHdl, NI_XHDL *x, const ZOR_UC *fn) {
  NiIHdlRef pass = NiIGetHdlOf(x->mSendHdlNo, x->mSendHdlOpening, fn);
  if (pass == nullptr) EndPassing(pHdl, x);
  return pass;
}

// A connection that still owes bytes of the layer's own messages is not
// passed: they belong in front of anything the receiver writes.
int OwnBytesOwed(NITAB *pHdl, NITAB *pass, const ZOR_UC *fn, int rc) {
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d still owes %d bytes of its own messages\n"), fn,
             pass->mHdl, static_cast<int>(pass->con.mOwnMsgLen));
  return NI_ERR_SET(rc, cU("%s: hdl %d still owes %d bytes of its own messages"), fn, pass->mHdl,
                    static_cast<int>(pass->con.mOwnMsgLen));
}

// What a connection holds of a message begun on the wire and not
// finished. The receiving process reads and writes from a message's border
// on, so a handle holding one is not passed: the rest of a message being
// read cannot be finished by this side, a caller's own half-written one
// only by the caller, who holds its bytes; what the buffered layer queued
// (the rest of a message and whole ones behind it, which would be lost)
// can go out first.
enum class Part { kNone, kReading, kReceived, kExchange, kQueued, kRawRest, kWriting };

Part PartOfAMessage(const NITAB *pass) {
  if (pass->mType == NI_LISTEN) return Part::kNone;
  const NI_CON_PART &c = pass->con;
  const NI_XHDL *px = pass->mXHdl;
  if (px != nullptr && NiBufIHoldsInput(pass, px)) return Part::kReceived;
  // Bytes a read keeps for the control step are read too: they would stay here.
  if (px == nullptr && (c.mPendDataLenToRead != 0 || NiIHoldsMsg(pass) ||
                        (c.mPendHdrLenToRead != 0 && c.mPendHdrLenToRead != 4)))
    return Part::kReading;
  if (px != nullptr && px->mHandshake != 0) return Part::kExchange;
  if (px != nullptr && px->mpOutQueue != nullptr) return Part::kQueued;
  if (NiIRawRestOwed(pass)) return Part::kRawRest;
  // A framed message whose header is still whole has not begun.
  if (c.mPendHdrLenToWrite != 4 && (c.mPendHdrLenToWrite != 0 || c.mPendDataLenToWrite != 0))
    return Part::kWriting;
  return Part::kNone;
}

int NotPassable(NITAB *pHdl, const NITAB *pass, Part part, const ZOR_UC *fn, int rc) {
  const int owed = static_cast<int>(pass->con.mPendHdrLenToWrite + pass->con.mPendDataLenToWrite);
  if (part == Part::kWriting || part == Part::kRawRest) {
    const ZOR_UC *what = part == Part::kWriting ? cU("a message") : cU("a raw write");
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d has %d bytes of %s pending\n"), fn, pass->mHdl,
               owed, what);
    return NI_ERR_SET(rc, cU("%s: hdl %d has %d bytes of %s pending"), fn, pass->mHdl, owed, what);
  }
  const ZOR_UC *what = part == Part::kReading    ? cU("is in the middle of reading a message")
                       : part == Part::kReceived ? cU("holds received data not yet read")
                       : part == Part::kExchange ? cU("is in an exchange of the layer's own")
                                                 : cU("still has messages queued to send");
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d %s\n"), fn, pass->mHdl, what);
  return NI_ERR_SET(rc, cU("%s: hdl %d %s"), fn, pass->mHdl, what);
}

// The receiver waits for a socket that will not come: it gets one it must
// refuse (a local stream socket connected to nothing and listening for
// nothing), so that it reads the stream in step again and its next
// messages are read as such. Its refusal is expected.
void SendStandIn(NITAB *pHdl, NI_XHDL *x) {
  static const ZOR_UC *fn = cU("NiBufIProcMsg");
  SI_SOCK s{NI_INVALID_SOCK, 0, 0, 0};
  int sirc = SiSocketUDS(SI_SOCK_STREAM, &s);
  if (sirc == SI_OK) {
    do {
      sirc = SiSendSocket(&pHdl->con.mSocket, &s);
    } while (sirc == SI_EINTR);
    // The sent stand-in is the receiver's now; ours is only a descriptor.
    (void)SiClose(&s);
  }
  if (sirc != SI_OK) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: no stand-in sent over hdl %d (sirc=%d)\n"), fn, pHdl->mHdl,
               sirc);
    return;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: stand-in sent over hdl %d\n"), fn, pHdl->mHdl);
  x->mStandInAnswerDue = 1;
}

int OnOffer(NITAB *pHdl, NI_XHDL *x, const ZOR_RAW *data, unsigned len) {
  static const ZOR_UC *fn = cU("NiBufIProcMsg");
  // Both ends offered at once (neither has the other's process id yet):
  // each refuses the other's offer and then meets the refusal of its own,
  // so that both keep their handles and the connection goes on, rather
  // than each waiting for an answer the other never sends.
  if (x->mStatus == NI_BUFSTAT_SENDING && x->mSending && !x->mSocketsSent) {
    NI_TRC_WARN(pHdl->mTraceFile,
                cU("%s: handle offered over hdl %d while this side offers one; refused\n"), fn,
                pHdl->mHdl);
    NI_ERR_SET(NIEINVAL, cU("%s: handle offered over hdl %d while this side offers one"), fn,
               pHdl->mHdl);
    NiBufISendErr(pHdl, x, 0, NIEINVAL);
    return NIEOPCODE;
  }
  if (x->mStatus != NI_BUFSTAT_OK || x->mAccepted || x->mpPassHdlData != nullptr ||
      len != kDescLen) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid internal state (hdl %d;%d;%p;%p;%d)\n"), fn,
               pHdl->mHdl, x->mStatus, AcceptedShown(x), static_cast<void *>(x->mpPassHdlData),
               static_cast<int>(len));
    return NI_ERR_SET(NIEINTERN, cU("%s: invalid internal state (hdl %d;%d;%p;%p;%d)"), fn,
                      pHdl->mHdl, x->mStatus, AcceptedShown(x),
                      static_cast<void *>(x->mpPassHdlData), static_cast<int>(len));
  }
  // An offer over a connection that may not carry handles is turned down;
  // the peer never learns this process's id.
  if (!MayCarryHandles(pHdl, x)) {
    NI_TRC_WARN(pHdl->mTraceFile,
                cU("%s: handle offered over hdl %d refused (%s; %s; peer of another user?)\n"), fn,
                pHdl->mHdl, NiIFamShort(&pHdl->con.mSocket), NiITypeShort(&pHdl->con.mSocket));
    NI_ERR_SET(NIEINVAL, cU("%s: handle offered over hdl %d refused"), fn, pHdl->mHdl);
    NiBufISendErr(pHdl, x, 0, NIEINVAL);
    return NIEOPCODE;
  }
  unsigned pid = 0;
  NiPGetPid(&pid);
  ZOR_RAW pidBytes[4];
  memcpy(pidBytes, &pid, sizeof pidBytes);  // host order: both ends share the host
  int rc = NiBufISendMsg(pHdl, x, 0, kOpPid, pidBytes, sizeof pidBytes);
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISendMsg fauled (rc=%d)\n"), fn, rc);
    return rc;
  }
  auto *copy = static_cast<ZOR_RAW *>(malloc(kDescLen));
  if (copy == nullptr) {
    NI_TRC_SYS(pHdl->mTraceFile, cU("%s: malloc failed for %d bytes (hdl %d)\n"), fn, kDescLen,
               pHdl->mHdl);
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes (hdl %d)"), fn, kDescLen,
                      pHdl->mHdl);
  }
  memcpy(copy, data, kDescLen);
  x->mpPassHdlData = copy;
  NiBufISetStatus(pHdl, x, NI_BUFSTAT_ACCEPTING);
  rc = NiBufISetHS(pHdl, x, 1);
  return rc != 0 ? rc : NIEOPCODE;
}

int OnPid(NITAB *pHdl, NI_XHDL *x, const ZOR_RAW *data, unsigned len) {
  static const ZOR_UC *fn = cU("NiBufIProcMsg");
  if (x->mStatus != NI_BUFSTAT_SENDING || !x->mSending || x->mSocketsSent || len < 4) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid internal state (hdl %d;%d;%p;%d<%d)\n"), fn,
               pHdl->mHdl, x->mStatus, SendingShown(x), static_cast<int>(len), 4);
    return NI_ERR_SET(NIEINTERN, cU("%s: invalid internal state (hdl %d;%d;%p;%d<%d)"), fn,
                      pHdl->mHdl, x->mStatus, SendingShown(x), static_cast<int>(len), 4);
  }
  NiIHdlRef pass = HoldPassed(pHdl, x, fn);
  if (pass == nullptr) {
    SendStandIn(pHdl, x);
    return NIEINVAL;
  }
  unsigned pid = 0;
  memcpy(&pid, data, sizeof pid);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: sending hdl %d over hdl %d to pid %d\n"), fn, pass->mHdl,
             pHdl->mHdl, static_cast<int>(pid));
  if (pass->mType == NI_RI_LISTEN) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid type of hdl %d\n"), fn, pass->mHdl);
    EndPassing(pHdl, x);
    SendStandIn(pHdl, x);
    return NI_ERR_SET(NIEINVAL, cU("%s: invalid type of hdl %d"), fn, pass->mHdl);
  }
  if (pass->mType == NI_LISTEN) {
    for (SI_SOCK *s : {&pass->lis.mIPSocket, &pass->lis.mUDSocket}) {
      if (s->socketNo == NI_INVALID_SOCK) continue;
      int rc = NiBufISendSocket(pHdl, x, s, pid);
      if (rc != 0) return rc;
    }
  } else {
    // A rest of the layer's own messages left behind would have the other
    // process's first write start a frame inside it.
    if (pass->con.mOwnMsg != nullptr && NiIOwnMsgFlush(pass, 0) != 0) {
      EndPassing(pHdl, x);
      SendStandIn(pHdl, x);
      return OwnBytesOwed(pHdl, pass, fn, NIEINVAL);
    }
    // A read of the caller under way would take the receiver's first bytes,
    // a write under way would put a frame of the caller's among the
    // receiver's. Both states are held from here until the socket went:
    // a reader or writer that comes meanwhile finds the handle gone.
    NiIReadHold reading(pass);
    const WriteTurn writing(pass);
    // A buffered handle's own layer too: a call inside it (this thread's
    // is the connection's, not this one's) would go on with its input and
    // queues while the socket leaves, and meet their end under it.
    std::optional<NiBufITurn> inside;
    if (pass->mXHdl != nullptr) inside.emplace(pass, 0);
    if (!reading.Held() || !writing.Alone() || (inside && !inside->Held())) {
      EndPassing(pHdl, x);
      SendStandIn(pHdl, x);
      const ZOR_UC *what = !reading.Held()    ? cU("read")
                           : !writing.Alone() ? cU("written")
                                              : cU("used");
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d is being %s by another thread\n"), fn, pass->mHdl,
                 what);
      return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d is being %s by another thread"), fn, pass->mHdl,
                        what);
    }
    // So would a part of a message the caller began on it since the offer
    // (looked at holding both states, so that no call changes it meanwhile).
    const Part part = PartOfAMessage(pass);
    if (part != Part::kNone) {
      EndPassing(pHdl, x);
      SendStandIn(pHdl, x);
      return NotPassable(pHdl, pass, part, fn, NIEINVAL);
    }
    NiISockShown(pass);
    int rc = NiBufISendSocket(pHdl, x, &pass->con.mSocket, pid);
    if (rc != 0) return rc;
    MarkGone(pHdl, pass);
  }
  x->mSocketsSent = 1;
  x->mPassWent = 1;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: sent hdl %d successfully\n"), fn, pass->mHdl);
  return NIEOPCODE;
}

int OnDone(NITAB *pHdl, NI_XHDL *x) {
  static const ZOR_UC *fn = cU("NiBufIProcMsg");
  // A confirmation before the sockets went is not taken for one: the
  // handle never left, and its owner keeps it (no success is reported, a
  // buffered one is not marked passed, a plain one answers again).
  if (x->mStatus != NI_BUFSTAT_SENDING || !x->mSending || !x->mSocketsSent) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid internal state (hdl %d;%d;%p)\n"), fn, pHdl->mHdl,
               x->mStatus, SendingShown(x));
    const int rc = NI_ERR_SET(NIEINTERN, cU("%s: invalid internal state (hdl %d;%d;%p)"), fn,
                              pHdl->mHdl, x->mStatus, SendingShown(x));
    if (x->mSending && x->mStatus == NI_BUFSTAT_SENDING) EndPassing(pHdl, x);
    return rc;
  }
  // The passed handle was marked when its socket went (MarkGone); its
  // owner may have closed it since, which is no fault of the exchange.
  EndPassing(pHdl, x, true);
  return NIEOPCODE;
}

// The failure step of a receiving connection: the sender learns the code,
// the reader gets it with its error information (sending the information
// takes it from the thread). A time-out of the exchange is an internal
// error. The connection goes back to its normal state: it stays usable,
// and a later offer can be taken (rather than staying ACCEPTING and
// reading the peer's next messages as sockets).
int AcceptFailed(NITAB *pHdl, NI_XHDL *x, NITAB *pNew, int rc, int timeout) {
  // The new handle was never handed out: the failure is what is reported.
  if (pNew != nullptr) (void)NiICloseHandle(pNew, 0);
  free(x->mpPassHdlData);
  x->mpPassHdlData = nullptr;
  if (rc == NIETIMEOUT) rc = NIEINTERN;
  ZOR_UC *area = nullptr;
  unsigned areaLen = 0;
  std::vector<ZOR_UC> saved;
  if (ErrGetAttr(&area, &areaLen) == ERR_OK && areaLen > 0) saved.assign(area, area + areaLen);
  // The refusal goes while the handshake still frames it and ahead of the
  // messages the user queued meanwhile, which leave as the handshake ends:
  // the sender takes the next message for the answer.
  NiBufISendErr(pHdl, x, timeout < 0 ? 0 : timeout, rc);
  NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
  if (x->mHandshake != 0) NiBufISetHS(pHdl, x, 0);
  if (!saved.empty()) {
    ErrClear();
    ErrCpTo(saved.data(), static_cast<unsigned>(saved.size()));
  }
  return rc;
}

}  // namespace

int NiBufIProcPassMsg(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char opcode, const ZOR_RAW *pData,
                      unsigned length) {
  switch (opcode) {
    case kOpOffer: return OnOffer(pHdl, pXHdl, pData, length);
    case kOpPid: return OnPid(pHdl, pXHdl, pData, length);
    case kOpDone: return OnDone(pHdl, pXHdl);
    default: return NIEINVAL;
  }
}

void NiBufIDropPassing(NI_XHDL *pXHdl) {
  if (!pXHdl->mSending) return;
  PassingOver(pXHdl, !pXHdl->mSocketsSent);
  pXHdl->mSending = 0;
  pXHdl->mSocketsSent = 0;
}

bool NiBufIPeerRefused(NITAB *pHdl, NI_XHDL *pXHdl) {
  if (pXHdl->mStandInAnswerDue) {
    pXHdl->mStandInAnswerDue = 0;
    NI_HDL_TRC(pHdl, 2, 1, cU("NiBufIProcMsg: stand-in refused by the peer of hdl %d\n"),
               pHdl->mHdl);
    return true;
  }
  if (pXHdl->mSending) EndPassing(pHdl, pXHdl);
  return false;
}

void NiBufIPeerMovedOn(NITAB *pHdl, NI_XHDL *pXHdl) {
  if (!pXHdl->mStandInAnswerDue) return;
  pXHdl->mStandInAnswerDue = 0;
  NI_TRC_WARN(pHdl->mTraceFile, cU("%s: peer of hdl %d did not answer a stand-in\n"),
              cU("NiBufIProcMsg"), pHdl->mHdl);
}

int NiBufISendSocket(NITAB *pHdl, NI_XHDL *pXHdl, SI_SOCK *pSock, unsigned /*pid*/) {
  static const ZOR_UC *fn = cU("NiBufISendSocket");
  int sirc;
  do {
    sirc = SiSendSocket(&pHdl->con.mSocket, pSock);
  } while (sirc == SI_EINTR);
  if (sirc == SI_OK) return 0;
  EndPassing(pHdl, pXHdl);
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: SiSendSocket failed (sirc=%d) for sock %d over hdl %d\n"),
             fn, sirc, pSock->socketNo, pHdl->mHdl);
  return NI_ERR_SET(NIEINTERN, cU("%s: SiSendSocket failed (sirc=%d) for sock %d over hdl %d"), fn,
                    sirc, pSock->socketNo, pHdl->mHdl);
}

int NiBufIAcceptSentHdl(NITAB *pHdl, NI_XHDL *x, int timeout) {
  static const ZOR_UC *fn = cU("NiBufIAcceptSentHdl");
  if (x->mAccepted) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: mpAcceptedHdl != NULL for hdl %d\n"), fn, pHdl->mHdl);
    return AcceptFailed(
        pHdl, x, nullptr,
        NI_ERR_SET(NIEINTERN, cU("%s: mpAcceptedHdl != NULL for hdl %d"), fn, pHdl->mHdl), timeout);
  }
  const ZOR_RAW *d = x->mpPassHdlData;
  if (d == nullptr) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: mpPassHdlData = NULL for hdl %d\n"), fn, pHdl->mHdl);
    return AcceptFailed(
        pHdl, x, nullptr,
        NI_ERR_SET(NIEINTERN, cU("%s: mpPassHdlData = NULL for hdl %d"), fn, pHdl->mHdl), timeout);
  }
  if (d[5] < 1 || d[5] > 2) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: noOfSockets = %d for hdl %d\n"), fn, d[5], pHdl->mHdl);
    return AcceptFailed(
        pHdl, x, nullptr,
        NI_ERR_SET(NIEINTERN, cU("%s: noOfSockets = %d for hdl %d"), fn, d[5], pHdl->mHdl),
        timeout);
  }
  // Beyond the socket count, a description this process could not turn
  // into a working handle (another kind, two sockets for a connection, an
  // unknown talk mode or flag) is refused before any socket is taken.
  if (!DescriptionValid(d)) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid handle description (%d;%d;%d;%d;%d) for hdl %d\n"),
               fn, d[1], d[2], d[3], d[4], d[5], pHdl->mHdl);
    return AcceptFailed(
        pHdl, x, nullptr,
        NI_ERR_SET(NIEINTERN, cU("%s: invalid handle description (%d;%d;%d;%d;%d) for hdl %d"), fn,
                   d[1], d[2], d[3], d[4], d[5], pHdl->mHdl),
        timeout);
  }
  const bool listen = d[1] == NI_LISTEN;
  // Nothing has come yet: the exchange goes on with a later call.
  int rc = NiIPeek(pHdl, SI_PEEK_RD, timeout);
  if (rc == NIETIMEOUT) return NIETIMEOUT;
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiIPeek failed (rc=%d)\n"), fn, rc);
    return AcceptFailed(pHdl, x, nullptr, rc, timeout);
  }
  NITAB *pNew = nullptr;
  rc = NiICreateHandle(&pNew, listen ? NI_INITIAL_LIS : NI_INITIAL_CON, pHdl->mTraceFile, true);
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiICreateHandle failed (rc=%d)\n"), fn, rc);
    return AcceptFailed(pHdl, x, nullptr, rc, timeout);
  }
  if (listen) {
    pNew->lis.mIPSocket.socketNo = NI_INVALID_SOCK;
    pNew->lis.mUDSocket.socketNo = NI_INVALID_SOCK;
  } else {
    pNew->con.mSocket.socketNo = NI_INVALID_SOCK;
  }
  for (int i = 0; i < d[5]; ++i) {
    if (i > 0) {
      rc = NiIPeek(pHdl, SI_PEEK_RD, timeout < kSecondSocketWait ? kSecondSocketWait : timeout);
      if (rc != 0) {
        NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiIPeek failed (rc=%d)\n"), fn, rc);
        return AcceptFailed(pHdl, x, pNew, rc, timeout);
      }
    }
    SI_SOCK got{NI_INVALID_SOCK, 0, 0, 0};
    int sirc;
    do {
      sirc = SiRecvSocket(&pHdl->con.mSocket, &got);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
      rc = NiISystemError(
          {sirc, SI_ID_SiRecvSocket, pHdl, &pHdl->con.mSocket, pHdl->con.mSocket.lastError},
          NI_HERE(fn), 1);
      return AcceptFailed(pHdl, x, pNew, rc == 0 ? NIEINTERN : rc, timeout);
    }
    NiINoteSocket(got.socketNo);
    // The sender could not pass the handle after all and sent a stand-in:
    // the passing was refused there, and the connection is whole (its next
    // message follows), which a broken-connection code would deny.
    if (IsStandIn(got)) {
      NiICloseSock(&got);
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: handle offered over hdl %d withdrawn by the sender\n"),
                 fn, pHdl->mHdl);
      return AcceptFailed(
          pHdl, x, pNew,
          NI_ERR_SET(NIEINVAL, cU("%s: handle offered over hdl %d withdrawn by the sender"), fn,
                     pHdl->mHdl),
          timeout);
    }
    SI_SOCK *slot = PlaceFor(pNew, got, listen);
    if (slot == nullptr) {
      NI_TRC_ERR(pHdl->mTraceFile,
                 cU("%s: received sock %d does not fit hdl %d (fam=%d; type=%d)\n"), fn,
                 got.socketNo, pHdl->mHdl, got.family, got.type);
      NiICloseSock(&got);
      return AcceptFailed(
          pHdl, x, pNew,
          NI_ERR_SET(NIEINTERN, cU("%s: received socket does not fit the description"), fn),
          timeout);
    }
    *slot = got;
  }
  if (pHdl->mTrace) pNew->mTrace = 1;
  rc = NiIBlockMode(pNew, d[4], 0);
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiIBlockMode failed (rc=%d)\n"), fn, rc);
    return AcceptFailed(pHdl, x, pNew, rc, timeout);
  }
  NiISetStat(pNew, d[1], fn);
  if (listen) {
    if (d[3] == 1) pNew->lis.mAcceptInit = NiBufIHdlInit;
    SI_SOCK *s = pNew->lis.mIPSocket.socketNo != NI_INVALID_SOCK ? &pNew->lis.mIPSocket
                                                                 : &pNew->lis.mUDSocket;
    NiITraceOwnAddr(pNew, s, fn, NiIHdlLevel(pHdl, 2, 1),
                    cU("%s: hdl %d accepted hdl %d bound to %%s%s\n"), fn, pHdl->mHdl, pNew->mHdl,
                    d[5] == 2 ? cU(" (inc. UDS)") : cU(""));
  } else {
    if (d[3] == 1) {
      rc = NiBufIHdlInit(pNew);
      if (rc != 0) {
        NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufIHdlInit failed (rc=%d)\n"), fn, rc);
        return AcceptFailed(pHdl, x, pNew, rc, timeout);
      }
      NI_PARAM_DATA talk{};
      talk.param = NIHP_TALKMODE;
      talk.datatype = NI_DT_RAW;
      talk.value.raw_val = d[2];
      unsigned char handled = 0;
      rc = NiBufISetHdlParam(pNew, pNew->mXHdl, &talk, &handled);
      if (rc != 0) {
        NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISetParam failed (rc=%d)\n"), fn, rc);
        return AcceptFailed(pHdl, x, pNew, rc, timeout);
      }
    }
    rc = NiIGetPeerName(pNew, &pNew->con.mSocket, &pNew->con.mPeerAddr, &pNew->con.mPeerPort,
                        nullptr, 1);
    if (rc != 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiIGetPeerName failed (rc=%d)\n"), fn, rc);
      return AcceptFailed(pHdl, x, pNew, rc, timeout);
    }
    NiITraceNodeAddr(&pNew->con.mPeerAddr, &pNew->con.mPeerPort, 0, pHdl->mTraceFile,
                     NiIHdlLevel(pHdl, 2, 1), cU("%s: hdl %d accepted hdl %d from %%s\n"), fn,
                     pHdl->mHdl, pNew->mHdl);
    if (pNew->con.mSocket.family != SI_AF_UNIX)
      NiITraceOwnAddr(pNew, &pNew->con.mSocket, fn, NiIHdlLevel(pHdl, 2, 1),
                      cU("%s: hdl %d took local address %%s\n"), fn, pNew->mHdl);
  }
  free(x->mpPassHdlData);
  x->mpPassHdlData = nullptr;
  if (x->mpInPacket == nullptr) x->mpInPacket = &NIPING_BUFFER;
  x->mAccepted = 1;
  x->mAcceptedHdlNo = pNew->mHdl;
  x->mAcceptedHdlOpening = NiIOpeningOf(pNew);
  rc = NiBufISelUpdate(pHdl, x);
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISelUpdate failed (rc=%d)\n"), fn, rc);
    x->mAccepted = 0;
    return AcceptFailed(pHdl, x, pNew, rc, timeout);
  }
  // From here on the extension keeps the new handle by number and opening,
  // and holds it for each use.
  NiIEndCreating(pNew);
  NiBufISendMsg(pHdl, x, timeout < 0 ? 0 : timeout, kOpDone, nullptr, 0);
  NiBufISetHS(pHdl, x, 0);
  NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
  return NIEACCEPT;
}

int NiBufSendHandle(NI_HDL hdl, NI_HDL hdlToPass, int timeout, int flag) {
  static const ZOR_UC *fn = cU("NiBufSendHandle");
  NI_XHDL *x = nullptr;
  int rc = 0;
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NiIHdlRef pass = NiIGetHdl(hdlToPass, fn);
  if (pass == nullptr) return NIEINVAL;
  // Two passings over one connection at once would both run its exchange
  // and free what the other still reads: the second waits its turn.
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return pHdl.Result(turn.Refused(fn));
  rc = NiBufIEnterHeld(pHdl, fn, &x);
  if (rc != 0) return rc;
  if (!MayCarryHandles(pHdl, x)) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: got nonlocal hdl %d (%s; %s)\n"), fn, hdl,
               NiIFamShort(&pHdl->con.mSocket), NiITypeShort(&pHdl->con.mSocket));
    return NI_ERR_SET(NIEINVAL, cU("%s: got nonlocal hdl %d (%s; %s)"), fn, hdl,
                      NiIFamShort(&pHdl->con.mSocket), NiITypeShort(&pHdl->con.mSocket));
  }
  if (pass == pHdl ||
      (pass->mType != NI_LISTEN && pass->mType != NI_CONNECTED && pass->mType != NI_ACCEPTED)) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid type of hdl %d\n"), fn, hdlToPass);
    return NI_ERR_SET(NIEINVAL, cU("%s: invalid type of hdl %d"), fn, hdlToPass);
  }
  // A handle holding part of a message stays here, untouched; what its
  // buffered layer queued goes out within the time-out first (until it
  // has, the handle is not offered, and a later call tries again). Its
  // owner may use a plain handle meanwhile: it is looked at only in the
  // turn a read or write of the owner waits for, and only when none is
  // inside already; else the look waits for the holds taken once the
  // receiver answered (a read of the owner is not refused for a look).
  Part part = Part::kNone;
  if (pass->mType != NI_LISTEN && pass->mXHdl == nullptr) {
    const WriteTurn wturn(pass);
    if (wturn.Alone() && std::atomic_ref<unsigned char>(pass->mReading).load() == 0)
      part = PartOfAMessage(pass);
  } else if (pass->mXHdl != nullptr) {
    // Not waited for: a thread inside it may be the one passing this
    // connection over it.
    const NiBufITurn passTurn(pass, 0);
    if (!passTurn.Held()) return pass.Result(passTurn.Refused(fn));
    part = PartOfAMessage(pass);
    if (part == Part::kQueued) {
      rc = NiBufIEmptyOutQueue(pass, pass->mXHdl, timeout);
      if (rc != 0 && rc != NIETIMEOUT) return pass.Result(rc);
      part = PartOfAMessage(pass);
    }
  } else {
    part = PartOfAMessage(pass);
  }
  if (part != Part::kNone)
    return NotPassable(pHdl, pass, part, fn, part == Part::kQueued ? NIETIMEOUT : NIEINVAL);
  if (x->mpNextReady != nullptr) {
    rc = NiBufISendReadyQueue(pHdl, x, timeout);
    if (rc == NIETIMEOUT) {
      NI_HDL_TRC(pHdl, 2, 2, cU("%s: pending data in out-queue\n"), fn);
    } else if (rc != 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISendReadyQueue failed (rc=%d)\n"), fn, rc);
      return pHdl.Result(rc);
    }
  }
  if (x->mpInFragment != nullptr && x->mpInFragment->mDataLen > 0)
    NI_TRC_WARN(pHdl->mTraceFile, cU("%s: pending data in in-queue\n"), fn);
  if (x->mSending) {
    rc = NiBufIFinishHandshake(pHdl, x, timeout);
    if (rc != 0) return pHdl.Result(rc);
  }
  // A handle the peer is passing to this side is taken first: an offer of
  // this side's would take the exchange's state over, and both the handle
  // coming and the one going would be lost. The handle received waits for
  // the reader behind the marker; until it came, nothing is offered (a
  // later call tries again).
  if (x->mStatus == NI_BUFSTAT_ACCEPTING) {
    const NiIDeadline deadline(timeout);
    while (x->mStatus == NI_BUFSTAT_ACCEPTING) {
      rc = NiBufIIn(pHdl, x, deadline.Left());
      if (rc == NIEPING || rc == NIEACCEPT) {
        if (x->mpInPacket == nullptr) x->mpInPacket = &NIPING_BUFFER;
        continue;
      }
      if (rc == NIETIMEOUT) {
        NI_HDL_TRC(pHdl, 2, 2, cU("%s: hdl %d still receives a handle\n"), fn, hdl);
        return NI_ERR_SET(NIETIMEOUT, cU("%s: hdl %d still receives a handle"), fn, hdl);
      }
      if (rc != 0) return pHdl.Result(rc);
    }
  }
  // A stand-in's refusal still to come is read first: the peer's answer to
  // a new offer could be a refusal too, and neither may be taken for the
  // other.
  if (x->mStandInAnswerDue) {
    const NiIDeadline deadline(timeout);
    while (x->mStandInAnswerDue) {
      rc = NiBufIIn(pHdl, x, deadline.Left());
      // A keep-alive answer or a handle passed to this side waits for the
      // reader behind the marker.
      if (rc == NIEPING || rc == NIEACCEPT) {
        if (x->mpInPacket == nullptr) x->mpInPacket = &NIPING_BUFFER;
        continue;
      }
      if (rc == NIETIMEOUT) {
        NI_HDL_TRC(pHdl, 2, 2, cU("%s: answer to a stand-in awaited on hdl %d\n"), fn, hdl);
        return NI_ERR_SET(NIETIMEOUT, cU("%s: answer to a stand-in awaited on hdl %d"), fn, hdl);
      }
      if (rc != 0) return pHdl.Result(rc);
    }
  }
  // A connection whose socket went (by this connection's passing just
  // finished, or another's) is no longer this process's to offer.
  if (pass->mType != NI_LISTEN && std::atomic_ref<unsigned char>(pass->con.mOffered).load() == 2) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d passed to another process\n"), fn, hdlToPass);
    return NI_ERR_SET(NIEPASSED, cU("%s: hdl %d passed to another process"), fn, hdlToPass);
  }
  // One passing of a handle at a time, over whichever connection: a second
  // would send the socket again, or end the first one's state.
  unsigned char idle = 0;
  if (!std::atomic_ref<unsigned char>(pass->mPassing).compare_exchange_strong(idle, 1)) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d is being passed already\n"), fn, hdlToPass);
    return NI_ERR_SET(NIECALL, cU("%s: hdl %d is being passed already"), fn, hdlToPass);
  }
  // Given back unless the offer goes out; from then on the passing's end
  // gives it back.
  struct Mark {
    NITAB *p;
    bool kept = false;
    ~Mark() {
      if (!kept) std::atomic_ref<unsigned char>(p->mPassing).store(0);
    }
  } mark{pass};
  // The layer's own bytes the handle still owes go out within the time-out
  // first; until they have, the handle is not offered (a later call tries
  // again). From here on it writes nothing of its own, so none can come to
  // be owed once the offer is out.
  SetOffered(pass, true);
  if (pass->mType != NI_LISTEN && pass->con.mOwnMsg != nullptr) {
    rc = NiIOwnMsgFlush(pass, timeout);
    if (rc != 0) SetOffered(pass, false);
    if (rc == NIETIMEOUT) return OwnBytesOwed(pHdl, pass, fn, NIETIMEOUT);
    if (rc != 0) return rc;
  }
  NI_HDL_TRC(pHdl, 2, 2, cU("%s: starting transfer of hdl %d over hdl %d\n"), fn, hdlToPass, hdl);
  ZOR_RAW d[kDescLen] = {0, pass->mType, 0, 1, 0, 1};
  if (pass->mType == NI_LISTEN && pass->lis.mIPSocket.socketNo != NI_INVALID_SOCK &&
      pass->lis.mUDSocket.socketNo != NI_INVALID_SOCK)
    d[5] = 2;
  if (flag == 1) {
    const bool buffered = pass->mXHdl != nullptr;
    d[2] = buffered ? pass->mXHdl->mTalkMode : 0;
    d[3] =
        (buffered || (pass->mType == NI_LISTEN && pass->lis.mAcceptInit == NiBufIHdlInit)) ? 1 : 0;
    // The owner may switch it meanwhile: one of the two modes, whole.
    d[4] = std::atomic_ref<unsigned char>(pass->mBlockMode).load();
  }
  x->mSending = 1;
  mark.kept = true;
  x->mPassWent = 0;
  x->mSendHdlNo = pass->mHdl;
  x->mSendHdlOpening = NiIOpeningOf(pass);
  NiBufISetStatus(pHdl, x, NI_BUFSTAT_SENDING);
  rc = NiBufISetHS(pHdl, x, 1);
  if (rc == 0) rc = NiBufISendMsg(pHdl, x, timeout, kOpOffer, d, kDescLen);
  if (rc != 0) {
    EndPassing(pHdl, x);
    return rc;
  }
  rc = pHdl.Result(NiBufIFinishHandshake(pHdl, x, timeout));
  if (rc == 0) return 0;
  if (rc == NIEPING && x->mpInPacket == nullptr) x->mpInPacket = &NIPING_BUFFER;
  // The socket went and no confirmation came (in time, or a refusal came
  // instead): the handle is no longer the caller's, and NIETIMEOUT would
  // let it write on a socket another process writes on.
  if (!pHdl.Closed() && x->mPassWent) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d went over hdl %d unconfirmed (rc=%d)\n"), fn, hdlToPass,
               hdl, rc);
    return NI_ERR_SET(NIEPASSED, cU("%s: hdl %d went over hdl %d unconfirmed (rc=%d)"), fn,
                      hdlToPass, hdl, rc);
  }
  if (rc == NIEPING || rc == NIEACCEPT || rc == NIETIMEOUT) return NIETIMEOUT;
  // The receiver turned the handle down (or the exchange broke): the
  // sender keeps it.
  if (x->mSending) EndPassing(pHdl, x);
  return rc;
}

int NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL *pOutHandle) {
  static const ZOR_UC *fn = cU("NiBufGetSentHdl");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  // A call without room for the handle is refused before a stored error is
  // reported (and so used up).
  NI_CHECK_PARAM(fn, pOutHandle == NULL);
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return pHdl.Result(turn.Refused(fn));
  NI_XHDL *x = nullptr;
  int rc = NiBufIEnterHeld(pHdl, fn, &x);
  if (rc != 0) return rc;
  if (x->mpInPacket != &NIPING_BUFFER) {
    // An empty slot has nothing to hand out; a user message waiting there
    // stays for NiBufReceive rather than being read past.
    return NIETIMEOUT;
  }
  x->mpInPacket = nullptr;
  RefillSlot(x);
  if (!x->mAccepted) {
    rc = NiBufISelUpdate(pHdl, x);
    if (rc != 0) NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISelUpdate failed (rc=%d)\n"), fn, rc);
    return NIEPING;
  }
  x->mAccepted = 0;
  // Closed by another thread since it arrived: the call fails as a call with
  // the closed handle does, and no stranger in its slot is handed out.
  if (!NiIGetHdlOf(x->mAcceptedHdlNo, x->mAcceptedHdlOpening, fn)) {
    NiBufISelUpdate(pHdl, x);
    return NIEINVAL;
  }
  *pOutHandle = x->mAcceptedHdlNo;
  return NiBufISelUpdate(pHdl, x);
}
