// Codes, operation names, family and type names and error texts of the
// socket interface, and its platform information block.
#include <cstring>
#include <iterator>

#include "krn/si/siint.h"

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/si/sierrtab.h"
#include "zoruc.h"

namespace {

// Turns return codes, operation ids and socket attributes into constant names and texts, and error
// numbers into text in a caller's buffer. The tables are indexed directly by code or id, so the
// order of their rows matters as much as their content. The lookups check the bounds first and
// answer null outside them, which callers must expect before printing. SiGetErrorText() works
// differently: it takes the number kept in a socket's lastError, not an SI code, and fills the
// buffer it is given.
struct CodeRow {
  const ZOR_UC *name;
  const ZOR_UC *text;
};

// Indexed by code; 9 has no row.
constexpr CodeRow kCodes[] = {
    {cU("SI_OK"), cU("success")},
    {cU("SI_EINVAL"), cU("invalid parameter passed")},
    {cU("SI_EINVAL_SOCK"), cU("invalid socket descriptor, socket probably already closed")},
    {cU("SI_EINVAL_FAMI"), cU("protocol family not supported")},
    {cU("SI_EINVAL_OPT"), cU("protocol level or option not supported")},
    {cU("SI_EINTR"), cU("call was interrupted by a signal")},
    {cU("SI_ESYSCALL"),
     cU("socket function call failed, lastError value is set in SI_SOCK structure")},
    {cU("SI_EADDR_NAVAIL"), cU("address not available")},
    {cU("SI_EPORT_INUSE"), cU("servive in use")},
    {nullptr, nullptr},
    {cU("SI_ECONN_REFUSE"), cU("no one listening on the remote address")},
    {cU("SI_ECONN_INPROG"), cU("connection is in progress")},
    {cU("SI_ECONN_BROKEN"), cU("connection to partner broken")},
    {cU("SI_ETIMEOUT"), cU("server may be too busy")},
    {cU("SI_EINTERN"), cU("unexpected (invalid) status")},
    {cU("SI_ENOTIMPL"), cU("platform does not support a implementation")},
    {cU("SI_EMEMORY"), cU("unable to allocate sufficient memory")},
    {cU("SI_EMFILE"), cU("maximum for file descriptors reached")},
};
// SI_EMFILE is the last code, 17, so 18 rows are required, the empty one for 9 included; without
// that one SI_ECONN_REFUSE and all after it would answer to the wrong code. The check sees a
// missing or extra row but not two that were swapped.
static_assert(std::size(kCodes) == SI_EMFILE + 1);

// One operation and the system calls behind it, as text for display. On Windows only the name is
// used; the calls then come from kWinCalls.
struct FuncRow {
  const ZOR_UC *name;
  const ZOR_UC *calls;
};

// Indexed by SI_ID_*.
constexpr FuncRow kFuncs[] = {
    {cU("(none)"), cU("(none)")},
    {cU("SiInit"), cU("sigaction, sigaction")},
    {cU("SiExit"), cU("(none)")},
    {cU("SiSocket"), cU("socket")},
    {cU("SiSocketIPv4"), cU("socket")},
    {cU("SiSocketIPv6"), cU("socket")},
    {cU("SiSocketUDS"), cU("socket")},
    {cU("SiClose"), cU("close")},
    {cU("SiBind"), cU("bind")},
    {cU("SiBind2"), cU("bind")},
    {cU("SiListen"), cU("listen")},
    {cU("SiAccept"), cU("accept")},
    {cU("SiAccept2"), cU("accept")},
    {cU("SiConnect"), cU("connect")},
    {cU("SiConnect2"), cU("connect")},
    {cU("SiSend"), cU("send")},
    {cU("SiSendV"), cU("writev")},
    {cU("SiSendTo"), cU("sendto")},
    {cU("SiSendTo2"), cU("sendto")},
    {cU("SiSendMsg"), cU("sendmsg")},
    {cU("SiSendMsg2"), cU("sendmsg")},
    {cU("SiRecv"), cU("recv")},
    {cU("SiRecvV"), cU("readv")},
    {cU("SiRecvFrom"), cU("recvfrom")},
    {cU("SiRecvFrom2"), cU("recvfrom")},
    {cU("SiRecvMsg"), cU("recvmsg")},
    {cU("SiRecvMsg2"), cU("recvmsg")},
    {cU("SiGetPendDataLen"), cU("ioctl")},
    {cU("SiShutdown"), cU("shutdown")},
    {cU("SiGetSockName"), cU("getsockname")},
    {cU("SiGetSockName2"), cU("getsockname")},
    {cU("SiGetPeerName"), cU("getpeername")},
    {cU("SiGetPeerName2"), cU("getpeername")},
    {cU("SiGetSockOpt"), cU("getsockopt")},
    {cU("SiGetSockOpt2"), cU("getsockopt")},
    {cU("SiSetSockOpt"), cU("setsockopt")},
    {cU("SiSetSockOpt2"), cU("setsockopt")},
    {cU("SiGetBlockMode"), cU("fcntl")},
    {cU("SiSetBlockMode"), cU("fcntl, fcntl")},
    {cU("SiGetCloseExec"), cU("fcntl")},
    {cU("SiSetCloseExec"), cU("fcntl")},
    {cU("SiSelect"), cU("select")},
    {cU("SiPoll"), cU("poll")},
    {cU("SiPeek"), cU("poll")},
    {cU("SiPeekPendConn"), cU("poll, getsockopt")},
    {cU("SiSendSocket"), cU("sendmsg")},
    {cU("SiRecvSocket"), cU("recvmsg, recv, close")},
};
// A new SI_ID_* needs its row at the matching index both here and in kWinCalls. The count is
// checked, the order is not: index 27, for example, must stay SiGetPendDataLen.
static_assert(std::size(kFuncs) == SI_ID_LAST + 1);

#if defined(_WIN32)
// The WinSock calls behind each operation, indexed by SI_ID_*.
constexpr const ZOR_UC *kWinCalls[] = {
    cU("(none)"),
    cU("TcpipInit"),
    cU("WSACleanup"),
    cU("WSASocket, socket"),
    cU("WSASocket, socket"),
    cU("WSASocket, socket"),
    cU("WSASocket, socket"),
    cU("closesocket"),
    cU("bind"),
    cU("bind"),
    cU("listen"),
    cU("accept"),
    cU("accept"),
    cU("connect"),
    cU("connect"),
    cU("send"),
    cU("WSASend"),
    cU("sendto"),
    cU("sendto"),
    cU("send, WSASend, sendto"),
    cU("send, WSASend, sendto"),
    cU("recv"),
    cU("WSARecv"),
    cU("recvfrom"),
    cU("recvfrom"),
    cU("recv, WSARecv, recvfrom"),
    cU("recv, WSARecv, recvfrom"),
    cU("ioctlsocket"),
    cU("shutdown"),
    cU("getsockname"),
    cU("getsockname"),
    cU("getpeername"),
    cU("getpeername"),
    cU("getsockopt"),
    cU("getsockopt"),
    cU("setsockopt"),
    cU("setsockopt"),
    cU("(none)"),
    cU("ioctlsocket"),
    cU("GetHandleInformation"),
    cU("SetHandleInformation"),
    cU("select"),
    cU("(none)"),
    cU("select"),
    cU("select, getsockopt"),
    cU("WSADuplicateSocket, send"),
    cU("recv, WSASocket, SetHandleInformation"),
};
// Evaluated only in a Windows build, so a row forgotten in kWinCalls goes unnoticed when building
// elsewhere. Its index 27, ioctlsocket, is the counterpart of ioctl in kFuncs.
static_assert(std::size(kWinCalls) == SI_ID_LAST + 1);
#endif

// Copies at most size-1 characters and terminates (size > 0): the texts are
// cut to the caller's buffer, never written past it.
void CopyCut(ZOR_UC *dst, unsigned size, const ZOR_UC *src) {
  // As with strncpy_s, a count below the buffer size makes a long text be cut instead of refused:
  // size 8 keeps 7 characters and the terminator. A size of 0 would wrap to the largest unsigned
  // value here, which is why SiGetErrorText() returns early for it.
  strncpy_sUc(dst, size, src, size - 1);
}

}  // namespace

// code is signed, so the lower bound is needed as well. Null comes back for 9 too, although it
// lies within the bounds, because its row is empty.
const ZOR_UC *SiGetSiErrorName(int code) {
  return code >= 0 && code <= SI_EMFILE ? kCodes[code].name : nullptr;
}

// Takes an SI return code. For SI_ESYSCALL the text only points to lastError, whose own text comes
// from SiGetErrorText().
const ZOR_UC *SiGetSiErrorText(int code) {
  return code >= 0 && code <= SI_EMFILE ? kCodes[code].text : nullptr;
}

const ZOR_UC *SiGetFuncName(int id) {
  return id >= 0 && id <= SI_ID_LAST ? kFuncs[id].name : nullptr;
}

// May name several calls in one string, separated by commas, or give "(none)". For SiSetBlockMode
// the answer is "fcntl, fcntl", on Windows "ioctlsocket".
const ZOR_UC *SiGetLibFuncName(int id) {
  if (id < 0 || id > SI_ID_LAST) return nullptr;
#if defined(_WIN32)
  return kWinCalls[id];
#else
  return kFuncs[id].calls;
#endif
}

// Reads the family stored in the record and asks the system nothing. Null means either no socket
// or a family not listed here; the strings are constants and must not be freed.
const ZOR_UC *SiGetFamilyName(const SI_SOCK *pSock) {
  if (pSock == nullptr) return nullptr;
  switch (pSock->family) {
    case SI_AF_UNIX: return cU("AF_UNIX");
    case SI_AF_INET: return cU("AF_INET");
    case SI_AF_INET6: return cU("AF_INET6");
    default: return nullptr;
  }
}

const ZOR_UC *SiGetTypeName(const SI_SOCK *pSock) {
  if (pSock == nullptr) return nullptr;
  switch (pSock->type) {
    case SI_SOCK_STREAM: return cU("SOCK_STREAM");
    case SI_SOCK_DGRAM: return cU("SOCK_DGRAM");
    case SI_SOCK_RAW: return cU("SOCK_RAW");
    default: return nullptr;
  }
}

// size counts characters, not bytes, so a 256-element array passes 256 whatever the width of
// ZOR_UC. The result is the caller's own buffer, also when it is null or has no room and nothing
// was written.
ZOR_UC *SiGetErrorText(int error, ZOR_UC *buffer, unsigned int size) {
  if (buffer == nullptr || size == 0) return buffer;
  // Ends the buffer in advance, so that a text filling it to the last element but one is
  // terminated even if its writer adds no end itself.
  buffer[size - 1] = '\0';
  // The interface's own SI_ERR_* values share lastError with the system's numbers, so they are
  // picked out before the rest goes to the platform's lookup.
  switch (error) {
    case SI_ERR_FAMILY: CopyCut(buffer, size, cU("protocol family not supported")); return buffer;
    case SI_ERR_OPTION:
      CopyCut(buffer, size, cU("protocol level or option not supported"));
      return buffer;
    case SI_ERR_STATUS:
      CopyCut(buffer, size,
              cU("unexpected value retured from system call, which cause invalid internal status"));
      return buffer;
#if defined(_WIN32)
    case 2051:
      CopyCut(buffer, size, cU("platform does not support a implementation"));
      return buffer;
#endif
    default: break;
  }
#if defined(_WIN32)
  // The table's text of the code; nothing for 0 or a code it lacks.
  const char16_t *t = error != 0 ? SiErrTabText(static_cast<uint32_t>(error)) : nullptr;
  // An unknown code still writes an empty string, which replaces whatever the buffer held before.
  CopyCut(buffer, size, t != nullptr ? t : cU(""));
#else
  // The length is passed as an int, and a size above 0x7fffffff would not fit and could turn
  // negative, so it is capped there.
  ErrPrErrno2(error, buffer, size > 0x7fffffffu ? 0x7fffffff : static_cast<int>(size));
#endif
  return buffer;
}

// Platform, pointer width and byte order are fixed when the program is built, so the block
// describes the binary and not the machine it runs on. The result is 0 in every case, also for a
// null file, where nothing is printed.
int SiPrintPlatformInfo(FILE *fp) {
  if (fp == nullptr) return 0;
  fprintfUc(fp, cU("Component name    : SI (socket interface)\n"));
  fprintfUc(fp, cU("Version           : %d\n"), 2);
  fprintfUc(fp, cU("Last modification : Sep 20 2004\n"));
  fprintfUc(fp, cU("\n"));
#if defined(_WIN32)
  fprintfUc(fp, cU("Platform          : Windows NT x86_64\n"));
#elif defined(__x86_64__)
  fprintfUc(fp, cU("Platform          : Linux x86_64\n"));
#elif defined(__aarch64__)
  fprintfUc(fp, cU("Platform          : Linux aarch64\n"));
#else
  fprintfUc(fp, cU("Platform          : Linux\n"));
#endif
  // Pointers of 8 bytes give 64.
  fprintfUc(fp, cU("                    %d bit\n"), static_cast<int>(sizeof(void *) * 8));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  fprintfUc(fp, cU("                    big endian\n"));
#else
  fprintfUc(fp, cU("                    little endian\n"));
#endif
  fprintfUc(fp, cU("\n"));
  fprintfUc(fp, cU("IPv6              : %s\n"), cU("supported"));
  fprintfUc(fp, cU("\n"));
  fprintfUc(fp, cU("FD_SETSIZE        : %d\n"), SI_FD_SETSIZE);
#if !defined(_WIN32)
  fprintfUc(fp, cU("NFDBITS           : %d\n"), SI_NFDBITS);
  fprintfUc(fp, cU("sizeof(fd_mask)   : %d\n"), static_cast<int>(sizeof(uint32_t)));
#endif
  fprintfUc(fp, cU("sizeof(fd_set)    : %d\n"), static_cast<int>(sizeof(SI_FD_MASK)));
  fprintfUc(fp, cU("\n"));
  return 0;
}

#if defined(_WIN32)
#include "krn/si/sint.h"
// Taking the array by reference lets the compiler insist on exactly 256 elements, so the size
// passed on cannot disagree with the buffer. The pointer returned is buf itself and lives only as
// long as the caller's array.
const ZOR_UC *SiWErrText(int err, ZOR_UC (&buf)[256]) { return SiGetErrorText(err, buf, 256); }
#endif
