// Handing a socket to another process over WinSock: the sender duplicates it
// for the target process into a protocol-information record and sends that;
// the receiver makes a socket from the record. Records of the wide (628
// bytes) and the narrow form (372 bytes) are taken; anything else is refused.
#include "krn/si/sint.h"

#include <cstring>

namespace {
constexpr unsigned kWideLen = sizeof(WSAPROTOCOL_INFOW);
constexpr unsigned kNarrowLen = sizeof(WSAPROTOCOL_INFOA);
static_assert(kWideLen == 628 && kNarrowLen == 372);
}  // namespace

int SiSendSocket(SI_SOCK *pChannel, unsigned long targetPid, const SI_SOCK *pSock) {
  if (pChannel == nullptr || pSock == nullptr) return SI_EINVAL;
  WSAPROTOCOL_INFOW info;
  std::memset(&info, 0, sizeof info);
  if (WSADuplicateSocketW(SiWHandle(pSock), targetPid, &info) != 0)
    return SiWFail(pChannel, SI_W_SENDSOCKET);
  unsigned sent = 0;
  int rc = SiSend(pChannel, &info, kWideLen, 0, &sent);
  if (rc != SI_OK) return rc;
  if (sent != kWideLen) {
    SI_TRC_ERR(1, cU("%s: invalid sent data length (%u<>%u)\n"), cU("SiSendSocket"), sent,
               kWideLen);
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
  int n = recv(SiWHandle(pChannel), rec.bytes, static_cast<int>(sizeof rec.bytes), 0);
  if (n == SOCKET_ERROR) return SiWFail(pChannel, SI_W_RECVSOCKET);
  unsigned len = static_cast<unsigned>(n);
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
