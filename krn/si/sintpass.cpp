// Handing a socket to another process over WinSock: the sender duplicates it
// for the target process into a protocol-information record and sends that;
// the receiver makes a socket from the record. Records of the wide (628
// bytes) and the narrow form (372 bytes) are taken; anything else is refused.
//
// The channel is a stream: a record may leave in pieces and arrive in pieces.
// The sender sends the rest of a record it began, and the receiver reads the
// rest of one it began, each within kRestWaitMs; a part is never taken as a
// record, and a part the sender could not complete is followed by the end of
// its sending, so that no later message is read as the record's rest.
#include "krn/si/sint.h"

#include <chrono>
#include <cstring>

namespace {
constexpr unsigned kWideLen = sizeof(WSAPROTOCOL_INFOW);
constexpr unsigned kNarrowLen = sizeof(WSAPROTOCOL_INFOA);
static_assert(kWideLen == 628 && kNarrowLen == 372);

// The rest of a record begun on a channel of this machine follows at once;
// the bound only keeps a peer that stops inside a record from holding the
// call.
constexpr int kRestWaitMs = 1000;

// Milliseconds left until the deadline, 0 when it has passed.
int Left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A call that found nothing to do now and may be made again.
bool Again(int err) { return err == SI_WSAEWOULDBLOCK || err == SI_WSAEINTR; }

}  // namespace

int SiSendSocket(SI_SOCK *pChannel, unsigned long targetPid, const SI_SOCK *pSock) {
  if (pChannel == nullptr || pSock == nullptr) return SI_EINVAL;
  WSAPROTOCOL_INFOW info;
  std::memset(&info, 0, sizeof info);
  if (WSADuplicateSocketW(SiWHandle(pSock), targetPid, &info) != 0)
    return SiWFail(pChannel, SI_W_SENDSOCKET);
  const char *bytes = reinterpret_cast<const char *>(&info);
  unsigned sent = 0;
  int rc = SiSend(pChannel, bytes, kWideLen, 0, &sent);
  // Nothing of the record has left: the channel is as it was.
  if (rc != SI_OK) return rc;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestWaitMs);
  while (sent < kWideLen) {
    unsigned more = 0;
    rc = SiSend(pChannel, bytes + sent, kWideLen - sent, 0, &more);
    if (rc == SI_OK && more > 0) {
      sent += more;
      continue;
    }
    if (rc != SI_OK && !Again(pChannel->lastError)) break;
    const int left = Left(deadline);
    if (left == 0 || SiPeek(pChannel, SI_PEEK_WR, left) != SI_OK) break;
  }
  if (sent != kWideLen) {
    SI_TRC_ERR(1, cU("%s: invalid sent data length (%u<>%u)\n"), cU("SiSendSocket"), sent,
               kWideLen);
    // The peer must not read what this process sends next as the rest of
    // the record: it reads the end of the stream after the part instead.
    shutdown(SiWHandle(pChannel), SD_SEND);
    pChannel->lastError = SI_ERR_STATUS;
    return SI_EINTERN;
  }
  return SI_OK;
}

// Without the target process the record cannot be made.
int SiSendSocket(SI_SOCK *pChannel, const SI_SOCK *pSock) {
  if (pChannel == nullptr || pSock == nullptr) return SI_EINVAL;
  pChannel->lastError = 2051;
  return SI_ENOTIMPL;
}

int SiRecvSocket(SI_SOCK *pChannel, SI_SOCK *pOut) {
  if (pChannel == nullptr || pOut == nullptr) return SI_EINVAL;
  static const ZOR_UC *const fn = cU("SiRecvSocket");
  union {
    WSAPROTOCOL_INFOW info;
    char bytes[kWideLen];
  } rec;
  std::memset(&rec, 0, sizeof rec);
  const SOCKET h = SiWHandle(pChannel);
  int n = recv(h, rec.bytes, static_cast<int>(sizeof rec.bytes), 0);
  if (n == SOCKET_ERROR) return SiWFail(pChannel, SI_W_RECVSOCKET);
  unsigned len = static_cast<unsigned>(n);
  // The rest of a record begun. A narrow record is all there is when nothing
  // follows it at once; what follows at once is the rest of a wide one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestWaitMs);
  while (len > 0 && len < kWideLen) {
    const int wait = len == kNarrowLen ? 0 : Left(deadline);
    const int peek = SiPeek(pChannel, SI_PEEK_RD, wait);
    if (peek == SI_ETIMEOUT) break;
    if (peek != SI_OK) return peek;
    n = recv(h, rec.bytes + len, static_cast<int>(kWideLen - len), 0);
    if (n == SOCKET_ERROR) {
      if (Again(WSAGetLastError()) && Left(deadline) > 0) continue;
      if (Again(WSAGetLastError())) break;
      return SiWFail(pChannel, SI_W_RECVSOCKET);
    }
    if (n == 0) break;
    len += static_cast<unsigned>(n);
  }
  if (len != kWideLen && len != kNarrowLen) {
    SI_TRC_ERR(1, cU("%s: invalid received data length (%u<>%u|%u)\n"), fn, len, kNarrowLen,
               kWideLen);
    pChannel->lastError = SI_ERR_STATUS;
    return SI_EINTERN;
  }
  // The narrow record's fields before the protocol name are the wide one's;
  // the name is not read for the socket.
  rec.info.szProtocol[0] = 0;
  SOCKET s =
      WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &rec.info, 0, 0);
  if (s == INVALID_SOCKET) {
    SI_TRC_ERR(1, cU("%s: no valid descriptor received; WSASocket failed (%d)\n"), fn,
               WSAGetLastError());
    pChannel->lastError = SI_ERR_STATUS;
    return SI_EINTERN;
  }
  if (static_cast<unsigned long long>(s) > 0xFFFFFFFFull) {
    closesocket(s);
    pChannel->lastError = SI_ERR_STATUS;
    return SI_EINTERN;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  pOut->socketNo = static_cast<int>(static_cast<unsigned int>(s));
  pOut->family = rec.info.iAddressFamily;
  pOut->type = rec.info.iSocketType;
  pOut->lastError = 0;
  SI_TRC(2, cU("%s: received sock %d (%s, %s)\n"), fn, pOut->socketNo,
         SiGetFamilyName(pOut) != nullptr ? SiGetFamilyName(pOut) : cU("-"),
         SiGetTypeName(pOut) != nullptr ? SiGetTypeName(pOut) : cU("-"));
  return SI_OK;
}
