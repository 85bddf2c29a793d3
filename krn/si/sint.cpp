// The socket interface over WinSock 2: creation, binding, connection,
// transfer, names, options and modes. Handles must fit 32 bits (SI_SOCK keeps
// an int); a wider one is closed at once. A non-blocking connect that would
// block enters the pending-connect set that the waits (sintwait.cpp) watch.
#include "krn/si/sint.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "krn/ntport/ntwsock.h"

namespace {

// Shared with the waits through SiWState. Its pending and broken sets are changed under
// gState.lock in SiClose and ConnectFailed; only a first SiInit empties them without it.
SI_W_STATE gState;
unsigned char gInitialised = 0;  // 1 from SiInit until SiExit
// Kept apart from gInitialised because the lock outlives SiExit: the flag never goes back to
// false, so a later SiInit does not initialise a live critical section a second time.
bool gLockMade = false;
unsigned char gPollAvailable = 0;

constexpr int kErrNotImpl = 2051;  // "platform does not support a implementation"

// Overwrites all four fields and clears lastError, so anything that reports through lastError must
// run after it. Going through unsigned int keeps the bit pattern: handle 0x80000004 is stored as a
// negative int.
void Fill(SI_SOCK *pSock, SOCKET s, int family, int type) {
  pSock->socketNo = static_cast<int>(static_cast<unsigned int>(s));
  pSock->family = family;
  pSock->type = type;
  pSock->lastError = 0;
}

// For failures found here rather than by WinSock: it records the given error and hands back the
// code, so a caller can leave with one return statement. SiWFail is the counterpart that asks
// WinSock for its error.
int Own(SI_SOCK *pSock, int lastError, int code) {
  pSock->lastError = lastError;
  return code;
}

// A handle above 32 bits cannot travel in SI_SOCK: closed, never handed out.
bool TooBig(SOCKET s, const ZOR_UC *fn) {
  // A true result means the socket is already closed, so the caller must not use or close it
  // again. Callers test for INVALID_SOCKET first, because its all-ones value would count as too
  // big in a 64-bit build.
  if (static_cast<unsigned long long>(s) <= 0xFFFFFFFFull) return false;
  SI_TRC_ERR(1, cU("%s: socket number too big (0x%016llx)\n"), fn,
             static_cast<unsigned long long>(s));
  closesocket(s);
  return true;
}

// 0 stands for a family without an SI address form; SiAccept and Name turn it into SI_EINVAL_FAMI
// before they call WinSock.
int AddrSize(int family) {
  return family == SI_AF_INET    ? static_cast<int>(sizeof(sockaddr_in))
         : family == SI_AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                 : 0;
}

// The system address of the socket's family from SI form; absent address and
// port are the any-address and port 0.
int BuildAddr(SI_SOCK *pSock, const void *pAddr, unsigned addrLen, const uint16_t *pPort,
              sockaddr_storage *ss, int *len) {
  // The zero fill is what makes an absent address the any-address and an absent port 0. It also
  // leaves the IPv6 flow information and scope id at 0, since the SI form has no place for them.
  std::memset(ss, 0, sizeof *ss);
  if (pSock->family == SI_AF_INET) {
    // The length must match exactly, but it is looked at only when an address is given; with a
    // null pAddr any addrLen passes.
    if (pAddr != nullptr && addrLen != 4) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
    auto *in = reinterpret_cast<sockaddr_in *>(ss);
    in->sin_family = AF_INET;
    // Copied without conversion, so the caller supplies the port in network byte order, for
    // example through SiHtoNs.
    if (pPort != nullptr) in->sin_port = *pPort;
    if (pAddr != nullptr) std::memcpy(&in->sin_addr, pAddr, 4);
    *len = sizeof(sockaddr_in);
    return SI_OK;
  }
  if (pSock->family == SI_AF_INET6) {
    if (pAddr != nullptr && addrLen != 16) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(ss);
    in6->sin6_family = AF_INET6;
    if (pPort != nullptr) in6->sin6_port = *pPort;
    if (pAddr != nullptr) std::memcpy(&in6->sin6_addr, pAddr, 16);
    *len = sizeof(sockaddr_in6);
    return SI_OK;
  }
  return Own(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
}

// Splits a returned address into SI form; the length must be the family's.
int SplitAddr(SI_SOCK *pSock, const sockaddr_storage &ss, int len, void *pAddr, unsigned addrLen,
              uint16_t *pPort) {
  // Family and length must agree before the storage is read as sockaddr_in; a truncated or foreign
  // address drops through to the error at the end.
  if (ss.ss_family == AF_INET && len == static_cast<int>(sizeof(sockaddr_in))) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(ss);
    if (pAddr != nullptr) {
      // Here addrLen is the room in the caller's buffer, so more than 4 is fine, whereas BuildAddr
      // wants the exact size. On failure neither the address nor the port has been written.
      if (addrLen < 4) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
      std::memcpy(pAddr, &in.sin_addr, 4);
    }
    if (pPort != nullptr) *pPort = in.sin_port;
    return SI_OK;
  }
  if (ss.ss_family == AF_INET6 && len == static_cast<int>(sizeof(sockaddr_in6))) {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(ss);
    if (pAddr != nullptr) {
      if (addrLen < 16) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
      std::memcpy(pAddr, &in6.sin6_addr, 16);
    }
    if (pPort != nullptr) *pPort = in6.sin6_port;
    return SI_OK;
  }
  return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
}

// Count and Len bridge SI's unsigned lengths and WinSock's int. Len caps instead of wrapping:
// 3000000000 becomes 2147483647, so one call may transfer less than was asked and the caller has
// to go by the returned count.
unsigned Count(int n) { return n < 0 ? 0u : static_cast<unsigned>(n); }
int Len(unsigned n) { return n > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

const WSAPROTOCOL_INFOW *SysQosProvider() { return NtQosTcpProvider(); }
QOS *SysQosRecord() { return NtQosRecord(); }
SOCKET SysTestSocket(int family, int type) {
  return WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
}
int SysBind(SOCKET s, const sockaddr *sa, int len) { return bind(s, sa, len); }
int SysClose(SOCKET s) { return closesocket(s); }
int SysSetQos(SOCKET s, QOS *qos, DWORD len) {
  // WSAIoctl needs a place for the returned byte count when no overlapped structure is passed,
  // even though the value is not used.
  DWORD got = 0;
  return WSAIoctl(s, SIO_SET_QOS, qos, len, nullptr, 0, &got, nullptr, nullptr);
}
const SI_W_QOS_CALLS kSysQos = {SysQosProvider, SysQosRecord, SysTestSocket,
                                SysBind,        SysClose,     SysSetQos};
// Atomic, so a test can swap the table while other threads accept. The table is referenced and not
// copied, so it has to stay alive as long as it is installed or a call may still be using it.
std::atomic<const SI_W_QOS_CALLS *> gQosCalls{&kSysQos};

int SysSend(SOCKET s, const char *buf, int len, int flags) { return send(s, buf, len, flags); }
int SysWsaSend(SOCKET s, WSABUF *bufs, DWORD count, DWORD *sent, DWORD flags) {
  return WSASend(s, bufs, count, sent, flags, nullptr, nullptr);
}
const SI_W_SEND_CALLS kSysSend = {SysSend, SysWsaSend};
std::atomic<const SI_W_SEND_CALLS *> gSendCalls{&kSysSend};

}  // namespace

// Hands out the one shared state by reference and takes no lock; the caller enters its lock before
// touching the socket sets.
SI_W_STATE &SiWState() { return gState; }

void SiWSetQosCallsForTest(const SI_W_QOS_CALLS *calls) {
  // Null puts the system calls back, so the pointer is never null and its users need no check.
  gQosCalls.store(calls != nullptr ? calls : &kSysQos);
}

void SiWSetSendCallsForTest(const SI_W_SEND_CALLS *calls) {
  gSendCalls.store(calls != nullptr ? calls : &kSysSend);
}

// QoS is for peers on this machine only: a test socket binds to the peer's
// address (port 0), which succeeds only for an address of this machine.
// A failure marks the accepted socket; the accept stands.
void SiWApplyQos(SI_SOCK *pNew, const sockaddr *peer, int peerLen) {
  // Loaded once, so the whole check runs against a single table even if a test swaps it meanwhile.
  const SI_W_QOS_CALLS *sys = gQosCalls.load();
  if (sys->provider() == nullptr) return;
  QOS *qos = sys->record();
  sockaddr_storage local;
  // The bounds come before the copy: a peer length beyond sockaddr_storage would overrun local.
  if (peer == nullptr || peerLen <= 0 || peerLen > static_cast<int>(sizeof local)) return;
  std::memcpy(&local, peer, static_cast<size_t>(peerLen));
  // The peer already occupies its own port, so binding to that could fail even for a local
  // address. With port 0 the system picks a free one and the result depends on the address alone.
  if (local.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in &>(local).sin_port = 0;
  else if (local.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6 &>(local).sin6_port = 0;
  else
    return;
  SOCKET test = sys->socket(pNew->family, pNew->type);
  if (test == INVALID_SOCKET) {
    pNew->lastError = SI_ERR_STATUS;
    return;
  }
  // The result is saved before the close, so the test socket is released whether or not the bind
  // succeeded. A failed bind just means a remote peer and is not recorded as an error.
  const bool local_peer = sys->bind(test, reinterpret_cast<sockaddr *>(&local), peerLen) == 0;
  sys->close(test);
  if (!local_peer || qos == nullptr) return;
  // The length covers the QOS structure plus the provider-specific bytes: with
  // ProviderSpecific.len of 12 it is sizeof(QOS) + 12.
  if (sys->setQos(SiWHandle(pNew), qos,
                  static_cast<DWORD>(sizeof(QOS) + qos->ProviderSpecific.len)) != 0)
    pNew->lastError = SI_ERR_STATUS;
}

int SiWFail(SI_SOCK *pSock, SI_W_OP op) {
  // Must come first, since another system call in between could replace the thread's last error.
  // The raw number stays in lastError for the caller, while SiWMap gets the operation as well as
  // the number to choose the SI code.
  int err = WSAGetLastError();
  pSock->lastError = err;
  return SiWMap(op, err);
}

/* ---------------------------------------------------------------- process */

int SiInit(int *pSysErr) {
  // Remembers whether an earlier SiInit is still in force; that decides below whether the socket
  // sets are emptied and whether a failure takes the initialised mark back.
  bool again = gInitialised == 1;
  gInitialised = 1;
  if (!gLockMade) {
    InitializeCriticalSection(&gState.lock);
    gLockMade = true;
  }
  // A repeated SiInit must keep the sets, because sockets may still be waiting for their connect
  // to end and would otherwise no longer be tracked.
  if (!again) {
    gState.pending.fd_count = 0;
    gState.broken.fd_count = 0;
  }
  int err = 0;
  if (NtWinsockStarted()) {
    // One more reference, so that every SiExit has its own.
    WSADATA data;
    err = WSAStartup(MAKEWORD(2, 0), &data);
    // The retry with version 1.1 happens only when 2.0 is not supported; other errors stand.
    // WSAStartup returns its error directly, as WSAGetLastError cannot be relied on before a
    // successful start.
    if (err == SI_WSAVERNOTSUPPORTED) err = WSAStartup(MAKEWORD(1, 1), &data);
  } else if (NtWinsockStartup() != 0) {
    err = WSAGetLastError();
    // A failed start without a WinSock error still needs a non-zero err, or the test below would
    // take it for success.
    if (err == 0) err = SI_ERR_STATUS;
  }
  if (err != 0) {
    if (pSysErr != nullptr) *pSysErr = err;
    // A failed first call leaves the layer uninitialised, so SiExit does not drop a reference that
    // was never taken. A failed repeat leaves the earlier initialisation in force.
    if (!again) gInitialised = 0;
    return SI_ESYSCALL;
  }
  gPollAvailable = SiBindWSAPoll() ? 1 : 0;
  return SI_OK;
}

int SiExit(void) {
  // Without a preceding SiInit this does nothing and reports success, so the WinSock reference
  // count is not lowered by a stray call.
  if (gInitialised != 1) return SI_OK;
  gInitialised = 0;
  // The lock stays: a thread still closing a socket may be on its way to it.
  return WSACleanup() == 0 ? SI_OK : SI_ESYSCALL;
}

namespace {
SI_W_POLLFN gPoll = nullptr;
int gPollBound = -1;  // -1 not decided yet, else 0/1
}  // namespace

bool SiBindWSAPoll() {
  // Decided once per process: later calls return the stored answer, so changing the environment
  // variable afterwards has no effect.
  if (gPollBound < 0) {
    SI_W_POLLFN fn = nullptr;
    // Both tests are needed: a return of 0 alone does not prove that the variable is missing.
    // WSAPoll is looked up only when NOPOLL does not exist at all; a variable that is set,
    // whatever its value, turns it off.
    if (GetEnvironmentVariableW(L"NOPOLL", nullptr, 0) == 0 &&
        GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      // GetModuleHandleW only finds a library that is already loaded and adds no reference, so
      // there is nothing to free. A null address from GetProcAddress ends up as "not available".
      HMODULE ws = GetModuleHandleW(L"ws2_32.dll");
      if (ws != nullptr)
        fn = reinterpret_cast<SI_W_POLLFN>(reinterpret_cast<void *>(GetProcAddress(ws, "WSAPoll")));
    }
    gPoll = fn;
    gPollBound = fn != nullptr ? 1 : 0;
  }
  return gPollBound == 1;
}

// Null until SiBindWSAPoll has run and found the function, so callers need another way to wait.
SI_W_POLLFN SiWPollFn() { return gPollBound == 1 ? gPoll : nullptr; }

int SiGetDescriptorLimit(int *pLimit) {
  if (pLimit == nullptr) return SI_EINVAL;
  *pLimit = INT_MAX;  // WinSock sets no per-process limit on sockets
  return SI_OK;
}

int SiGetMaxSockets(int count) { return count; }

// The four conversions swap bytes on a little-endian machine and are their own inverse: port 80 is
// 0x0050 and becomes 0x5000, and back.
uint16_t SiHtoNs(uint16_t v) { return htons(v); }
uint16_t SiNtoHs(uint16_t v) { return ntohs(v); }
uint32_t SiHtoNl(uint32_t v) { return htonl(v); }
uint32_t SiNtoHl(uint32_t v) { return ntohl(v); }

/* ------------------------------------------ creation, binding, connection */

int SiSocket(int family, int type, int protocol, SI_SOCK *pSock) {
  if (pSock == nullptr) return SI_EINVAL;
  SOCKET s;
  if (type == SI_SOCK_STREAM) {
    // For stream sockets the protocol argument is not used: the QoS provider entry selects the
    // provider, or family and type do when it is null. The overlapped flag is given explicitly
    // because WSASocketW does not set it by itself, unlike socket(). The cast is there because the
    // parameter is not const.
    s = WSASocketW(family, SOCK_STREAM, 0, const_cast<WSAPROTOCOL_INFOW *>(NtQosTcpProvider()), 0,
                   WSA_FLAG_OVERLAPPED);
  } else {
    s = socket(family, type, protocol);
  }
  // Tested before TooBig, which would otherwise trace and try to close the invalid handle. On this
  // path pSock gets only lastError; its other fields stay as they were.
  if (s == INVALID_SOCKET) return SiWFail(pSock, SI_W_SOCKET);
  if (TooBig(s, cU("SiSocket"))) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
  Fill(pSock, s, family, type);
  return SI_OK;
}

// WinSock makes every socket blocking and inheritable.
int SiSocketWith(int family, int type, int protocol, unsigned, SI_SOCK *pSock, unsigned *pMade) {
  // The flags argument is ignored, and a pMade of 0 tells the caller that none was applied; it
  // then has to use SiSetBlockMode or SiSetCloseExec itself.
  if (pMade == nullptr) return SI_EINVAL;
  *pMade = 0;
  return SiSocket(family, type, protocol, pSock);
}

int SiSocketIPv4(int type, SI_SOCK *pSock) { return SiSocket(SI_AF_INET, type, 0, pSock); }
int SiSocketIPv6(int type, SI_SOCK *pSock) { return SiSocket(SI_AF_INET6, type, 0, pSock); }
// BuildAddr and AddrSize know only the two IP families, so a socket of this family goes through
// the variants taking a system address: SiBind2, SiConnect2 and SiAccept2.
int SiSocketUDS(int type, SI_SOCK *pSock) { return SiSocket(SI_AF_UNIX, type, 0, pSock); }

// A null address binds to all local addresses and a null port lets the system choose one;
// SiGetSockName then tells which.
int SiBind(SI_SOCK *pSock, const void *pAddr, unsigned int addrLen, const uint16_t *pPort) {
  if (pSock == nullptr) return SI_EINVAL;
  sockaddr_storage ss;
  int len = 0;
  int rc = BuildAddr(pSock, pAddr, addrLen, pPort, &ss, &len);
  if (rc != SI_OK) return rc;
  if (bind(SiWHandle(pSock), reinterpret_cast<sockaddr *>(&ss), len) != 0)
    return SiWFail(pSock, SI_W_BIND);
  return SI_OK;
}

int SiBind2(SI_SOCK *pSock, const struct sockaddr *pSa, unsigned int saLen) {
  if (pSock == nullptr) return SI_EINVAL;
  if (bind(SiWHandle(pSock), pSa, Len(saLen)) != 0) return SiWFail(pSock, SI_W_BIND);
  return SI_OK;
}

int SiListen(SI_SOCK *pSock, int backlog) {
  if (pSock == nullptr) return SI_EINVAL;
  if (listen(SiWHandle(pSock), backlog) != 0) return SiWFail(pSock, SI_W_LISTEN);
  return SI_OK;
}

int SiAccept(SI_SOCK *pListen, void *pAddr, unsigned int addrLen, uint16_t *pPort, SI_SOCK *pNew) {
  if (pListen == nullptr || pNew == nullptr) return SI_EINVAL;
  // Family and buffer size are checked before accept, so that a bad argument does not take a
  // connection off the queue only to drop it. Errors are recorded in pListen; pNew is written only
  // once the connection is good.
  int size = AddrSize(pListen->family);
  if (size == 0) return Own(pListen, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  if (pAddr != nullptr && addrLen < (pListen->family == SI_AF_INET ? 4u : 16u))
    return Own(pListen, SI_ERR_STATUS, SI_EINTERN);
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = static_cast<int>(sizeof ss);
  SOCKET s = accept(SiWHandle(pListen), reinterpret_cast<sockaddr *>(&ss), &len);
  if (s == INVALID_SOCKET) return SiWFail(pListen, SI_W_ACCEPT);
  if (TooBig(s, cU("SiAccept"))) return Own(pListen, SI_ERR_STATUS, SI_EINTERN);
  if (len != size) {
    closesocket(s);
    return Own(pListen, SI_ERR_STATUS, SI_EINTERN);
  }
  // From accept until Fill nobody else knows the handle, so each failure in between has to close
  // it or it would leak.
  int rc = SplitAddr(pListen, ss, len, pAddr, addrLen, pPort);
  if (rc != SI_OK) {
    closesocket(s);
    return rc;
  }
  // Must precede SiWApplyQos, which reads handle, family and type from pNew and may leave an error
  // in lastError that Fill would erase.
  Fill(pNew, s, pListen->family, pListen->type);
  SiWApplyQos(pNew, reinterpret_cast<const sockaddr *>(&ss), len);
  return SI_OK;
}

int SiAccept2(SI_SOCK *pListen, struct sockaddr *pSa, unsigned int *pSaLen, SI_SOCK *pNew) {
  if (pListen == nullptr || pNew == nullptr) return SI_EINVAL;
  int len = pSaLen != nullptr ? Len(*pSaLen) : 0;
  SOCKET s = accept(SiWHandle(pListen), pSa, pSaLen != nullptr ? &len : nullptr);
  if (s == INVALID_SOCKET) return SiWFail(pListen, SI_W_ACCEPT);
  if (TooBig(s, cU("SiAccept"))) return Own(pListen, SI_ERR_STATUS, SI_EINTERN);
  if (pSaLen != nullptr) *pSaLen = Count(len);
  Fill(pNew, s, pListen->family, pListen->type);
  sockaddr_storage peer;
  // The peer is asked for separately, because the caller may have passed no address buffer or one
  // too short. If that fails, only the QoS step is skipped and the accept still succeeds.
  int peerLen = static_cast<int>(sizeof peer);
  if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &peerLen) == 0)
    SiWApplyQos(pNew, reinterpret_cast<const sockaddr *>(&peer), peerLen);
  return SI_OK;
}

namespace {
// A connect that would block is tracked until a wait collects its end.
int ConnectFailed(SI_SOCK *pSock) {
  // The error is fetched before the lock is entered, as the lock calls could disturb it.
  // SI_ECONN_INPROG is still returned after the socket is entered: the caller waits for the end of
  // the connect. Other failures are not tracked.
  int rc = SiWFail(pSock, SI_W_CONNECT);
  if (rc == SI_ECONN_INPROG) {
    EnterCriticalSection(&gState.lock);
    SiWMaskSet(&gState.pending, SI_FD_SETSIZE, SiWHandle(pSock));
    LeaveCriticalSection(&gState.lock);
  }
  return rc;
}
}  // namespace

int SiConnect(SI_SOCK *pSock, const void *pAddr, unsigned int addrLen, const uint16_t *pPort) {
  // Unlike SiBind, both address and port are required, as there is no sensible default for a
  // destination.
  if (pSock == nullptr || pAddr == nullptr || pPort == nullptr) return SI_EINVAL;
  sockaddr_storage ss;
  int len = 0;
  int rc = BuildAddr(pSock, pAddr, addrLen, pPort, &ss, &len);
  if (rc != SI_OK) return rc;
  if (connect(SiWHandle(pSock), reinterpret_cast<sockaddr *>(&ss), len) != 0)
    return ConnectFailed(pSock);
  return SI_OK;
}

int SiConnect2(SI_SOCK *pSock, const struct sockaddr *pSa, unsigned int saLen) {
  if (pSock == nullptr) return SI_EINVAL;
  if (connect(SiWHandle(pSock), pSa, Len(saLen)) != 0) return ConnectFailed(pSock);
  return SI_OK;
}

int SiClose(SI_SOCK *pSock) {
  if (pSock == nullptr) return SI_EINVAL;
  SOCKET h = SiWHandle(pSock);
  // The lock exists only after a first SiInit; before that nothing can have been entered in the
  // sets. The entries go before closesocket, because the system may give the same handle number to
  // a new socket right after the close, and a late removal would hit that socket's entry.
  if (gLockMade) {
    EnterCriticalSection(&gState.lock);
    if (gState.pending.fd_count != 0) SiWMaskClr(&gState.pending, h);
    if (gState.broken.fd_count != 0) SiWMaskClr(&gState.broken, h);
    LeaveCriticalSection(&gState.lock);
  }
  if (closesocket(h) != 0) return SiWFail(pSock, SI_W_CLOSE);
  return SI_OK;
}

int SiShutdown(SI_SOCK *pSock, int how) {
  if (pSock == nullptr) return SI_EINVAL;
  if (shutdown(SiWHandle(pSock), how) != 0) return SiWFail(pSock, SI_W_SHUTDOWN);
  return SI_OK;
}

/* ---------------------------------------------------------- data transfer */

int SiSend(SI_SOCK *pSock, const void *pData, unsigned int len, int flags, unsigned int *pSent) {
  if (pSock == nullptr) return SI_EINVAL;
  int n =
      gSendCalls.load()->send(SiWHandle(pSock), static_cast<const char *>(pData), Len(len), flags);
  // Success may still mean a partial send, which shows only in *pSent; a caller passing null
  // cannot notice it.
  if (n == SOCKET_ERROR) return SiWFail(pSock, SI_W_SEND);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

namespace {
constexpr int kMaxIov = 64;
bool ToWsaBufs(const SI_IOVEC *pIov, int iovCnt, WSABUF (&bufs)[kMaxIov]) {
  // An empty list is refused like one of more than 64 entries, since the array lives on the
  // caller's stack with a fixed size.
  if (pIov == nullptr || iovCnt <= 0 || iovCnt > kMaxIov) return false;
  for (int i = 0; i < iovCnt; i++) {
    // Refused rather than cut: in a 64-bit build a length of 0x100000001 would otherwise turn into
    // 1 and send the wrong amount without an error.
    if (pIov[i].iov_len > ULONG_MAX) return false;
    bufs[i].len = static_cast<ULONG>(pIov[i].iov_len);
    bufs[i].buf = static_cast<char *>(pIov[i].iov_base);
  }
  return true;
}
}  // namespace

int SiSendV(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, unsigned int *pSent) {
  return SiSendVEx(pSock, pIov, iovCnt, 0, pSent);
}

int SiSendVEx(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, int flags, unsigned int *pSent) {
  if (pSock == nullptr) return SI_EINVAL;
  WSABUF bufs[kMaxIov];
  // WinSock is not called here, so the error number it would give for bad arguments is set by
  // hand.
  if (!ToWsaBufs(pIov, iovCnt, bufs)) return Own(pSock, WSAEINVAL, SI_EINVAL);
  DWORD sent = 0;
  // Without an overlapped structure the call is finished when it returns, so the local buffer list
  // need not outlive this function.
  if (gSendCalls.load()->wsaSend(SiWHandle(pSock), bufs, static_cast<DWORD>(iovCnt), &sent,
                                 static_cast<DWORD>(flags)) != 0)
    return SiWFail(pSock, SI_W_SENDV);
  if (pSent != nullptr) *pSent = sent;
  return SI_OK;
}

int SiSendTo(SI_SOCK *pSock, const void *pData, unsigned int len, int flags, const void *pAddr,
             unsigned int addrLen, const uint16_t *pPort, unsigned int *pSent) {
  if (pSock == nullptr || pAddr == nullptr || pPort == nullptr) return SI_EINVAL;
  sockaddr_storage ss;
  int saLen = 0;
  int rc = BuildAddr(pSock, pAddr, addrLen, pPort, &ss, &saLen);
  if (rc != SI_OK) return rc;
  int n = sendto(SiWHandle(pSock), static_cast<const char *>(pData), Len(len), flags,
                 reinterpret_cast<sockaddr *>(&ss), saLen);
  if (n == SOCKET_ERROR) return SiWFail(pSock, SI_W_SENDTO);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

int SiSendTo2(SI_SOCK *pSock, const void *pData, unsigned int len, int flags,
              const struct sockaddr *pSa, unsigned int saLen, unsigned int *pSent) {
  if (pSock == nullptr) return SI_EINVAL;
  int n =
      sendto(SiWHandle(pSock), static_cast<const char *>(pData), Len(len), flags, pSa, Len(saLen));
  if (n == SOCKET_ERROR) return SiWFail(pSock, SI_W_SENDTO);
  if (pSent != nullptr) *pSent = Count(n);
  return SI_OK;
}

// WinSock has no message calls with ancillary data.
int SiSendMsg(SI_SOCK *pSock, const SI_MSG_HDR *, int, unsigned int *) {
  return pSock == nullptr ? SI_EINVAL : Own(pSock, kErrNotImpl, SI_ENOTIMPL);
}
int SiSendMsg2(SI_SOCK *pSock, const struct msghdr *, int, unsigned int *) {
  return pSock == nullptr ? SI_EINVAL : Own(pSock, kErrNotImpl, SI_ENOTIMPL);
}
int SiRecvMsg(SI_SOCK *pSock, SI_MSG_HDR *, int, unsigned int *) {
  return pSock == nullptr ? SI_EINVAL : Own(pSock, kErrNotImpl, SI_ENOTIMPL);
}
int SiRecvMsg2(SI_SOCK *pSock, struct msghdr *, int, unsigned int *) {
  return pSock == nullptr ? SI_EINVAL : Own(pSock, kErrNotImpl, SI_ENOTIMPL);
}

int SiRecv(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, unsigned int *pRecvd) {
  // pRecvd is mandatory and tested before recv, because data taken from the socket without a known
  // length would be lost. On a stream, SI_OK with a count of 0 for a non-empty buffer means that
  // the peer has closed its side.
  if (pSock == nullptr || pRecvd == nullptr) return SI_EINVAL;
  int n = recv(SiWHandle(pSock), static_cast<char *>(pBuf), Len(size), flags);
  if (n == SOCKET_ERROR) return SiWFail(pSock, SI_W_RECV);
  *pRecvd = Count(n);
  return SI_OK;
}

int SiRecvV(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, unsigned int *pRecvd) {
  return SiRecvVEx(pSock, pIov, iovCnt, 0, pRecvd);
}

int SiRecvVEx(SI_SOCK *pSock, const SI_IOVEC *pIov, int iovCnt, int flagsIn, unsigned int *pRecvd) {
  if (pSock == nullptr || pRecvd == nullptr) return SI_EINVAL;
  WSABUF bufs[kMaxIov];
  if (!ToWsaBufs(pIov, iovCnt, bufs)) return Own(pSock, WSAEINVAL, SI_EINVAL);
  // WSARecv uses flags for input and output; what it writes back stays local and is not passed on
  // to the caller.
  DWORD got = 0, flags = static_cast<DWORD>(flagsIn);
  if (WSARecv(SiWHandle(pSock), bufs, static_cast<DWORD>(iovCnt), &got, &flags, nullptr, nullptr) !=
      0)
    return SiWFail(pSock, SI_W_RECV);
  *pRecvd = got;
  return SI_OK;
}

int SiRecvFrom(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, void *pAddr,
               unsigned int addrLen, uint16_t *pPort, unsigned int *pRecvd) {
  if (pSock == nullptr || pRecvd == nullptr) return SI_EINVAL;
  sockaddr_storage ss;
  // If the system leaves the address unwritten, the family stays 0 and SplitAddr rejects it
  // instead of reading leftovers from the stack.
  std::memset(&ss, 0, sizeof ss);
  int len = static_cast<int>(sizeof ss);
  int n = recvfrom(SiWHandle(pSock), static_cast<char *>(pBuf), Len(size), flags,
                   reinterpret_cast<sockaddr *>(&ss), &len);
  if (n == SOCKET_ERROR) return SiWFail(pSock, SI_W_RECV);
  *pRecvd = Count(n);
  // The count is stored before this, so it is valid even when the address cannot be returned: the
  // data have already been taken from the socket. With neither address nor port wanted, the
  // sender's family does not matter.
  if (pAddr != nullptr || pPort != nullptr) return SplitAddr(pSock, ss, len, pAddr, addrLen, pPort);
  return SI_OK;
}

int SiRecvFrom2(SI_SOCK *pSock, void *pBuf, unsigned int size, int flags, struct sockaddr *pSa,
                unsigned int *pSaLen, unsigned int *pRecvd) {
  if (pSock == nullptr || pRecvd == nullptr) return SI_EINVAL;
  int len = pSaLen != nullptr ? Len(*pSaLen) : 0;
  int n = recvfrom(SiWHandle(pSock), static_cast<char *>(pBuf), Len(size), flags, pSa,
                   pSaLen != nullptr ? &len : nullptr);
  if (n == SOCKET_ERROR) return SiWFail(pSock, SI_W_RECV);
  if (pSaLen != nullptr) *pSaLen = Count(len);
  *pRecvd = Count(n);
  return SI_OK;
}

int SiGetPendDataLen(SI_SOCK *pSock, int *pLen) {
  if (pSock == nullptr || pLen == nullptr) return SI_EINVAL;
  // FIONREAD delivers an unsigned long, which is capped at INT_MAX below so that a large value
  // does not turn negative.
  u_long n = 0;
  if (ioctlsocket(SiWHandle(pSock), FIONREAD, &n) != 0) return SiWFail(pSock, SI_W_IOCTL);
  *pLen = n > static_cast<u_long>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  return SI_OK;
}

/* ------------------------------------------------- names, options, modes */

namespace {
int Name(SI_SOCK *pSock, bool peer, void *pAddr, unsigned addrLen, uint16_t *pPort) {
  if (pSock == nullptr) return SI_EINVAL;
  if (AddrSize(pSock->family) == 0) return Own(pSock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = static_cast<int>(sizeof ss);
  int r = peer ? getpeername(SiWHandle(pSock), reinterpret_cast<sockaddr *>(&ss), &len)
               : getsockname(SiWHandle(pSock), reinterpret_cast<sockaddr *>(&ss), &len);
  if (r != 0) return SiWFail(pSock, peer ? SI_W_PEERNAME : SI_W_SOCKNAME);
  // The length has to be that of the socket's own family, so an address of another family is
  // refused here before SplitAddr takes it apart.
  if (len != AddrSize(pSock->family)) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
  return SplitAddr(pSock, ss, len, pAddr, addrLen, pPort);
}
int Name2(SI_SOCK *pSock, bool peer, struct sockaddr *pSa, unsigned int *pSaLen) {
  if (pSock == nullptr || pSa == nullptr || pSaLen == nullptr) return SI_EINVAL;
  // *pSaLen carries the buffer size in and the address length out; on failure it keeps the
  // caller's value.
  int len = Len(*pSaLen);
  int r =
      peer ? getpeername(SiWHandle(pSock), pSa, &len) : getsockname(SiWHandle(pSock), pSa, &len);
  if (r != 0) return SiWFail(pSock, peer ? SI_W_PEERNAME : SI_W_SOCKNAME);
  *pSaLen = Count(len);
  return SI_OK;
}
}  // namespace

int SiGetSockName(SI_SOCK *pSock, void *pAddr, unsigned int addrLen, uint16_t *pPort) {
  return Name(pSock, false, pAddr, addrLen, pPort);
}
int SiGetPeerName(SI_SOCK *pSock, void *pAddr, unsigned int addrLen, uint16_t *pPort) {
  return Name(pSock, true, pAddr, addrLen, pPort);
}
int SiGetSockName2(SI_SOCK *pSock, struct sockaddr *pSa, unsigned int *pSaLen) {
  return Name2(pSock, false, pSa, pSaLen);
}
int SiGetPeerName2(SI_SOCK *pSock, struct sockaddr *pSa, unsigned int *pSaLen) {
  return Name2(pSock, true, pSa, pSaLen);
}

int SiConvSockAddr(SI_SOCK *pSock, const void *pSa, unsigned int saLen, void *pAddr,
                   unsigned int addrLen, uint16_t *pPort) {
  if (pSock == nullptr || pSa == nullptr) return SI_EINVAL;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  // Checked before the copy, which would otherwise overrun ss. No system call follows: pSock only
  // supplies the expected family and takes the error. The local copy also gives SplitAddr properly
  // aligned data.
  if (saLen > sizeof ss) return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
  std::memcpy(&ss, pSa, saLen);
  if (ss.ss_family != (pSock->family == SI_AF_INET ? AF_INET : AF_INET6))
    return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
  return SplitAddr(pSock, ss, static_cast<int>(saLen), pAddr, addrLen, pPort);
}

int SiGetSockOpt(SI_SOCK *pSock, int level, int option, SI_OPT_VAL *pVal) {
  if (pSock == nullptr || pVal == nullptr || pVal->pValue == nullptr) return SI_EINVAL;
  // Only these five options have a result in the form of a single int; others are refused here and
  // have to go through SiGetSockOpt2.
  bool known = level == SI_SOL_SOCKET &&
               (option == SI_SO_SNDBUF || option == SI_SO_RCVBUF || option == SI_SO_SNDLOWAT ||
                option == SI_SO_RCVLOWAT || option == SI_SO_ERROR);
  if (!known) return Own(pSock, SI_ERR_OPTION, SI_EINVAL_OPT);
  unsigned char buf[4] = {};
  int len = sizeof buf;
  if (getsockopt(SiWHandle(pSock), SOL_SOCKET, option, reinterpret_cast<char *>(buf), &len) != 0)
    return SiWFail(pSock, SI_W_GETOPT);
  int v;
  // WinSock may answer with 4 bytes or with 1. Both end up as an int, so pValue needs room for 4
  // bytes in either case.
  if (len == 4)
    std::memcpy(&v, buf, 4);
  else if (len == 1)
    v = buf[0];
  else
    return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
  std::memcpy(pVal->pValue, &v, sizeof v);
  return SI_OK;
}

int SiSetSockOpt(SI_SOCK *pSock, int level, int option, const SI_OPT_VAL *pVal) {
  if (pSock == nullptr || pVal == nullptr || pVal->pValue == nullptr) return SI_EINVAL;
  const unsigned char *first = static_cast<const unsigned char *>(pVal->pValue);
  // 20 bytes is the largest case, an IPv6 group address of 16 and an interface index of 4; all
  // other options send 4.
  unsigned char out[20] = {};
  int outLen = 4;
  // For switches the caller passes a single byte, which is widened to the int WinSock expects: 1
  // becomes a 4-byte 1. Using intAsInt for them would read three bytes beyond the caller's value.
  auto byteAsInt = [&] {
    int v = first[0];
    std::memcpy(out, &v, 4);
  };
  auto intAsInt = [&] { std::memcpy(out, first, 4); };
  if (level == SI_SOL_SOCKET && (option == SI_SO_REUSEADDR || option == SI_SO_KEEPALIVE ||
                                 option == SI_SO_EXCLUSIVEADDRUSE)) {
    byteAsInt();
  } else if (level == SI_SOL_SOCKET && option == SI_SO_LINGER) {
    if (pVal->pTimeout == nullptr) return SI_EINVAL;
    // linger consists of two 16-bit fields and so matches the preset outLen of 4. The timeout has
    // to fit u_short, that is, be at most 65535.
    linger l;
    l.l_onoff = pVal->pOnOff[0];
    l.l_linger = static_cast<u_short>(*pVal->pTimeout);
    // The range test relies on the four buffer and low-water options having consecutive numbers.
    std::memcpy(out, &l, sizeof l);
  } else if (level == SI_SOL_SOCKET && option >= SI_SO_SNDBUF && option <= SI_SO_RCVLOWAT) {
    intAsInt();
  } else if (level == SI_IPPROTO_TCP && option == SI_TCP_NODELAY) {
    byteAsInt();
  } else if (level == SI_IPPROTO_IPV6 &&
             (option == SI_IPV6_MULTICAST_IF || option == SI_IPV6_MULTICAST_HOPS)) {
    intAsInt();
  } else if (level == SI_IPPROTO_IPV6 &&
             (option == SI_IPV6_MULTICAST_LOOP || option == SI_IPV6_V6ONLY)) {
    byteAsInt();
  } else if (level == SI_IPPROTO_IPV6 &&
             (option == SI_IPV6_ADD_MEMBERSHIP || option == SI_IPV6_DROP_MEMBERSHIP)) {
    if (pVal->valueLen != 16 || pVal->pValue2 == nullptr)
      return Own(pSock, SI_ERR_STATUS, SI_EINTERN);
    std::memcpy(out, first, 16);
    std::memcpy(out + 16, pVal->pValue2, 4);
    outLen = 20;
  } else {
    return Own(pSock, SI_ERR_OPTION, SI_EINVAL_OPT);
  }
  if (setsockopt(SiWHandle(pSock), level, option, reinterpret_cast<const char *>(out), outLen) != 0)
    return SiWFail(pSock, SI_W_SETOPT);
  return SI_OK;
}

// Passes level, option and value through unfiltered, so the caller provides the exact form WinSock
// wants, such as a 4-byte int for a switch.
int SiSetSockOpt2(SI_SOCK *pSock, int level, int option, const void *pValue, unsigned int len) {
  if (pSock == nullptr) return SI_EINVAL;
  if (setsockopt(SiWHandle(pSock), level, option, static_cast<const char *>(pValue), Len(len)) != 0)
    return SiWFail(pSock, SI_W_SETOPT);
  return SI_OK;
}

int SiGetSockOpt2(SI_SOCK *pSock, int level, int option, void *pBuf, unsigned int *pLen) {
  if (pSock == nullptr || pLen == nullptr) return SI_EINVAL;
  int len = Len(*pLen);
  if (getsockopt(SiWHandle(pSock), level, option, static_cast<char *>(pBuf), &len) != 0)
    return SiWFail(pSock, SI_W_GETOPT);
  *pLen = Count(len);
  return SI_OK;
}

int SiSetBlockMode(SI_SOCK *pSock, unsigned char blocking) {
  if (pSock == nullptr) return SI_EINVAL;
  // Only 1 means blocking; 0 and every other value make the socket non-blocking, and FIONBIO takes
  // the opposite sense.
  u_long nonBlocking = blocking == 1 ? 0 : 1;
  if (ioctlsocket(SiWHandle(pSock), FIONBIO, &nonBlocking) != 0) return SiWFail(pSock, SI_W_IOCTL);
  return SI_OK;
}

// WinSock cannot tell a socket's blocking mode.
int SiGetBlockMode(SI_SOCK *pSock, unsigned char *) {
  return pSock == nullptr ? SI_EINVAL : Own(pSock, kErrNotImpl, SI_ENOTIMPL);
}

int SiSetCloseExec(SI_SOCK *pSock, unsigned char on) {
  if (pSock == nullptr) return SI_EINVAL;
  HANDLE h = reinterpret_cast<HANDLE>(SiWHandle(pSock));
  // Close-on-exec is the inverse of Windows handle inheritance, so switching it on clears the
  // flag. The mask limits the change to that one bit. These are handle calls, not WinSock calls,
  // hence GetLastError and a fixed SI_ESYSCALL instead of SiWFail.
  if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, on == 1 ? 0 : HANDLE_FLAG_INHERIT))
    return Own(pSock, static_cast<int>(GetLastError()), SI_ESYSCALL);
  return SI_OK;
}

int SiGetCloseExec(SI_SOCK *pSock, unsigned char *pOn) {
  if (pSock == nullptr || pOn == nullptr) return SI_EINVAL;
  DWORD flags = 0;
  if (!GetHandleInformation(reinterpret_cast<HANDLE>(SiWHandle(pSock)), &flags))
    return Own(pSock, static_cast<int>(GetLastError()), SI_ESYSCALL);
  *pOn = (flags & HANDLE_FLAG_INHERIT) != 0 ? 0 : 1;
  return SI_OK;
}
