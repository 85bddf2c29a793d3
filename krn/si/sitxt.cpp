// Codes, operation names, family and type names and error texts of the
// socket interface, and its platform information block.
#include <cstring>
#include <iterator>

#include "krn/si/siint.h"

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "zoruc.h"

namespace {

struct CodeRow {
  const ZOR_UC* name;
  const ZOR_UC* text;
};

// Indexed by code; 9 has no row.
constexpr CodeRow kCodes[] = {
    {cU("SI_OK"), cU("success")},
    {cU("SI_EINVAL"), cU("invalid parameter passed")},
    {cU("SI_EINVAL_SOCK"), cU("invalid socket descriptor, socket probably already closed")},
    {cU("SI_EINVAL_FAMI"), cU("protocol family not supported")},
    {cU("SI_EINVAL_OPT"), cU("protocol level or option not supported")},
    {cU("SI_EINTR"), cU("call was interrupted by a signal")},
    {cU("SI_ESYSCALL"), cU("socket function call failed, lastError value is set in SI_SOCK structure")},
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
static_assert(std::size(kCodes) == SI_EMFILE + 1);

struct FuncRow {
  const ZOR_UC* name;
  const ZOR_UC* calls;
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
static_assert(std::size(kFuncs) == SI_ID_LAST + 1);

// Copies at most size-1 characters and terminates (size > 0): the texts are
// cut to the caller's buffer, never written past it.
void CopyCut(ZOR_UC* dst, unsigned size, const ZOR_UC* src) { strncpy_sUc(dst, size, src, size - 1); }

}  // namespace

const ZOR_UC* SiGetSiErrorName(int code) {
  return code >= 0 && code <= SI_EMFILE ? kCodes[code].name : nullptr;
}

const ZOR_UC* SiGetSiErrorText(int code) {
  return code >= 0 && code <= SI_EMFILE ? kCodes[code].text : nullptr;
}

const ZOR_UC* SiGetFuncName(int id) { return id >= 0 && id <= SI_ID_LAST ? kFuncs[id].name : nullptr; }

const ZOR_UC* SiGetLibFuncName(int id) {
  return id >= 0 && id <= SI_ID_LAST ? kFuncs[id].calls : nullptr;
}

const ZOR_UC* SiGetFamilyName(const SI_SOCK* pSock) {
  if (pSock == nullptr) return nullptr;
  switch (pSock->family) {
    case SI_AF_UNIX: return cU("AF_UNIX");
    case SI_AF_INET: return cU("AF_INET");
    case SI_AF_INET6: return cU("AF_INET6");
    default: return nullptr;
  }
}

const ZOR_UC* SiGetTypeName(const SI_SOCK* pSock) {
  if (pSock == nullptr) return nullptr;
  switch (pSock->type) {
    case SI_SOCK_STREAM: return cU("SOCK_STREAM");
    case SI_SOCK_DGRAM: return cU("SOCK_DGRAM");
    case SI_SOCK_RAW: return cU("SOCK_RAW");
    default: return nullptr;
  }
}

ZOR_UC* SiGetErrorText(int error, ZOR_UC* buffer, unsigned int size) {
  if (buffer == nullptr || size == 0) return buffer;
  buffer[size - 1] = '\0';
  switch (error) {
    case SI_ERR_FAMILY: CopyCut(buffer, size, cU("protocol family not supported")); return buffer;
    case SI_ERR_OPTION: CopyCut(buffer, size, cU("protocol level or option not supported")); return buffer;
    case SI_ERR_STATUS:
      CopyCut(buffer, size, cU("unexpected value retured from system call, which cause invalid internal status"));
      return buffer;
    default: break;
  }
  ErrPrErrno2(error, buffer, size > 0x7fffffffu ? 0x7fffffff : static_cast<int>(size));
  return buffer;
}

int SiPrintPlatformInfo(FILE* fp) {
  if (fp == nullptr) return 0;
  fprintfUc(fp, cU("Component name    : SI (socket interface)\n"));
  fprintfUc(fp, cU("Version           : %d\n"), 2);
  fprintfUc(fp, cU("Last modification : Sep 20 2004\n"));
  fprintfUc(fp, cU("\n"));
#if defined(__x86_64__)
  fprintfUc(fp, cU("Platform          : Linux x86_64\n"));
#elif defined(__aarch64__)
  fprintfUc(fp, cU("Platform          : Linux aarch64\n"));
#else
  fprintfUc(fp, cU("Platform          : Linux\n"));
#endif
  fprintfUc(fp, cU("                    %d bit\n"), static_cast<int>(sizeof(void*) * 8));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  fprintfUc(fp, cU("                    big endian\n"));
#else
  fprintfUc(fp, cU("                    little endian\n"));
#endif
  fprintfUc(fp, cU("\n"));
  fprintfUc(fp, cU("IPv6              : %s\n"), cU("supported"));
  fprintfUc(fp, cU("\n"));
  fprintfUc(fp, cU("FD_SETSIZE        : %d\n"), SI_FD_SETSIZE);
  fprintfUc(fp, cU("NFDBITS           : %d\n"), SI_NFDBITS);
  fprintfUc(fp, cU("sizeof(fd_mask)   : %d\n"), static_cast<int>(sizeof(uint32_t)));
  fprintfUc(fp, cU("sizeof(fd_set)    : %d\n"), static_cast<int>(sizeof(SI_FD_MASK)));
  fprintfUc(fp, cU("\n"));
  return 0;
}
