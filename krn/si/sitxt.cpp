// Codes, operation names, family and type names and error texts of the
// socket interface, and its platform information block.
#include <cstring>
#include <iterator>

#include "krn/si/siint.h"

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"

namespace {

struct CodeRow {
  const char* name;
  const char* text;
};

// Indexed by code; 9 has no row.
constexpr CodeRow kCodes[] = {
    {"SI_OK", "success"},
    {"SI_EINVAL", "invalid parameter passed"},
    {"SI_EINVAL_SOCK", "invalid socket descriptor, socket probably already closed"},
    {"SI_EINVAL_FAMI", "protocol family not supported"},
    {"SI_EINVAL_OPT", "protocol level or option not supported"},
    {"SI_EINTR", "call was interrupted by a signal"},
    {"SI_ESYSCALL", "socket function call failed, lastError value is set in SI_SOCK structure"},
    {"SI_EADDR_NAVAIL", "address not available"},
    {"SI_EPORT_INUSE", "servive in use"},
    {nullptr, nullptr},
    {"SI_ECONN_REFUSE", "no one listening on the remote address"},
    {"SI_ECONN_INPROG", "connection is in progress"},
    {"SI_ECONN_BROKEN", "connection to partner broken"},
    {"SI_ETIMEOUT", "server may be too busy"},
    {"SI_EINTERN", "unexpected (invalid) status"},
    {"SI_ENOTIMPL", "platform does not support a implementation"},
    {"SI_EMEMORY", "unable to allocate sufficient memory"},
    {"SI_EMFILE", "maximum for file descriptors reached"},
};
static_assert(std::size(kCodes) == SI_EMFILE + 1);

struct FuncRow {
  const char* name;
  const char* calls;
};

// Indexed by SI_ID_*.
constexpr FuncRow kFuncs[] = {
    {"(none)", "(none)"},
    {"SiInit", "sigaction, sigaction"},
    {"SiExit", "(none)"},
    {"SiSocket", "socket"},
    {"SiSocketIPv4", "socket"},
    {"SiSocketIPv6", "socket"},
    {"SiSocketUDS", "socket"},
    {"SiClose", "close"},
    {"SiBind", "bind"},
    {"SiBind2", "bind"},
    {"SiListen", "listen"},
    {"SiAccept", "accept"},
    {"SiAccept2", "accept"},
    {"SiConnect", "connect"},
    {"SiConnect2", "connect"},
    {"SiSend", "send"},
    {"SiSendV", "writev"},
    {"SiSendTo", "sendto"},
    {"SiSendTo2", "sendto"},
    {"SiSendMsg", "sendmsg"},
    {"SiSendMsg2", "sendmsg"},
    {"SiRecv", "recv"},
    {"SiRecvV", "readv"},
    {"SiRecvFrom", "recvfrom"},
    {"SiRecvFrom2", "recvfrom"},
    {"SiRecvMsg", "recvmsg"},
    {"SiRecvMsg2", "recvmsg"},
    {"SiGetPendDataLen", "ioctl"},
    {"SiShutdown", "shutdown"},
    {"SiGetSockName", "getsockname"},
    {"SiGetSockName2", "getsockname"},
    {"SiGetPeerName", "getpeername"},
    {"SiGetPeerName2", "getpeername"},
    {"SiGetSockOpt", "getsockopt"},
    {"SiGetSockOpt2", "getsockopt"},
    {"SiSetSockOpt", "setsockopt"},
    {"SiSetSockOpt2", "setsockopt"},
    {"SiGetBlockMode", "fcntl"},
    {"SiSetBlockMode", "fcntl, fcntl"},
    {"SiGetCloseExec", "fcntl"},
    {"SiSetCloseExec", "fcntl"},
    {"SiSelect", "select"},
    {"SiPoll", "poll"},
    {"SiPeek", "poll"},
    {"SiPeekPendConn", "poll, getsockopt"},
    {"SiSendSocket", "sendmsg"},
    {"SiRecvSocket", "recvmsg, recv, close"},
};
static_assert(std::size(kFuncs) == SI_ID_LAST + 1);

// Copies at most size-1 characters and terminates (size > 0): the texts are
// cut to the caller's buffer, never written past it.
void CopyCut(char* dst, unsigned size, const char* src) { strncpy_sRFB(dst, size, src, size - 1); }

}  // namespace

const char* SiGetSiErrorName(int code) {
  return code >= 0 && code <= SI_EMFILE ? kCodes[code].name : nullptr;
}

const char* SiGetSiErrorText(int code) {
  return code >= 0 && code <= SI_EMFILE ? kCodes[code].text : nullptr;
}

const char* SiGetFuncName(int id) { return id >= 0 && id <= SI_ID_LAST ? kFuncs[id].name : nullptr; }

const char* SiGetLibFuncName(int id) {
  return id >= 0 && id <= SI_ID_LAST ? kFuncs[id].calls : nullptr;
}

const char* SiGetFamilyName(const SI_SOCK* pSock) {
  if (pSock == nullptr) return nullptr;
  switch (pSock->family) {
    case SI_AF_UNIX: return "AF_UNIX";
    case SI_AF_INET: return "AF_INET";
    case SI_AF_INET6: return "AF_INET6";
    default: return nullptr;
  }
}

const char* SiGetTypeName(const SI_SOCK* pSock) {
  if (pSock == nullptr) return nullptr;
  switch (pSock->type) {
    case SI_SOCK_STREAM: return "SOCK_STREAM";
    case SI_SOCK_DGRAM: return "SOCK_DGRAM";
    case SI_SOCK_RAW: return "SOCK_RAW";
    default: return nullptr;
  }
}

char* SiGetErrorText(int error, char* buffer, unsigned int size) {
  if (buffer == nullptr || size == 0) return buffer;
  buffer[size - 1] = '\0';
  switch (error) {
    case SI_ERR_FAMILY: CopyCut(buffer, size, "protocol family not supported"); return buffer;
    case SI_ERR_OPTION: CopyCut(buffer, size, "protocol level or option not supported"); return buffer;
    case SI_ERR_STATUS:
      CopyCut(buffer, size, "unexpected value retured from system call, which cause invalid internal status");
      return buffer;
    default: break;
  }
  ErrPrErrno2(error, buffer, size > 0x7fffffffu ? 0x7fffffff : static_cast<int>(size));
  return buffer;
}

int SiPrintPlatformInfo(FILE* fp) {
  if (fp == nullptr) return 0;
  std::fprintf(fp, "Component name    : SI (socket interface)\n");
  std::fprintf(fp, "Version           : %d\n", 2);
  std::fprintf(fp, "Last modification : Sep 20 2004\n");
  std::fprintf(fp, "\n");
#if defined(__x86_64__)
  std::fprintf(fp, "Platform          : Linux x86_64\n");
#elif defined(__aarch64__)
  std::fprintf(fp, "Platform          : Linux aarch64\n");
#else
  std::fprintf(fp, "Platform          : Linux\n");
#endif
  std::fprintf(fp, "                    %d bit\n", static_cast<int>(sizeof(void*) * 8));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::fprintf(fp, "                    big endian\n");
#else
  std::fprintf(fp, "                    little endian\n");
#endif
  std::fprintf(fp, "\n");
  std::fprintf(fp, "IPv6              : %s\n", "supported");
  std::fprintf(fp, "\n");
  std::fprintf(fp, "FD_SETSIZE        : %d\n", SI_FD_SETSIZE);
  std::fprintf(fp, "NFDBITS           : %d\n", SI_NFDBITS);
  std::fprintf(fp, "sizeof(fd_mask)   : %d\n", static_cast<int>(sizeof(uint32_t)));
  std::fprintf(fp, "sizeof(fd_set)    : %d\n", static_cast<int>(sizeof(SI_FD_MASK)));
  std::fprintf(fp, "\n");
  return 0;
}
