// Windows forms of the portability functions: exclusive temporary files,
// poll over WinSock's poll, and the start of the sockets library that the
// resolver needs.
#define _CRT_RAND_S
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "krn/uxport/port.h"
#include "krn/uxport/portp.h"

namespace {

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTries = 100;

std::once_flag netStarted;

// The event bits of the portable entries and of WinSock's, one row a
// WinSock bit: the portable bits that ask for it and are returned with it.
// WinSock's poll takes only its normal and band bits; each portable pair
// (input and normal input, priority and band input, output and band output)
// asks for one of them, or an entry asking only for the second of a pair
// would never become ready.
constexpr struct {
  short ux, ws;
} kEvents[] = {{UX_POLLIN | UX_POLLRDNORM, POLLRDNORM},
               {UX_POLLPRI | UX_POLLRDBAND, POLLRDBAND},
               {UX_POLLOUT | UX_POLLWRBAND, POLLWRNORM},
               {UX_POLLERR, POLLERR},
               {UX_POLLHUP, POLLHUP},
               {UX_POLLNVAL, POLLNVAL}};

short ToWs(short ux) {
  short ws = 0;
  for (const auto &e : kEvents)
    if (ux & e.ux) ws |= e.ws;
  return ws;
}

// The requested bits that the returned WinSock bits answer; the error,
// hang-up and invalid bits whether asked for or not.
short FromWs(short ws, short asked) {
  short ux = 0;
  for (const auto &e : kEvents)
    if (ws & e.ws) ux |= e.ux & (asked | UX_POLLERR | UX_POLLHUP | UX_POLLNVAL);
  return ux;
}

int ErrnoOfWs(int e) {
  switch (e) {
    case WSAEINTR: return EINTR;
    case WSAENOBUFS: return ENOMEM;
    case WSAEFAULT: return EFAULT;
    default: return EINVAL;
  }
}

}  // namespace

// Six characters from the system's random source; the file is created with
// _O_EXCL, so a name somebody else took first is never opened.
int UxPMkstemps(char *tmpl, int suffix_len) {
  char *x = tmpl + std::strlen(tmpl) - suffix_len - 6;
  for (int t = 0; t < kTries; ++t) {
    for (int i = 0; i < 6; ++i) {
      unsigned int r = 0;
      if (rand_s(&r) != 0) {
        errno = EIO;
        return -1;
      }
      x[i] = kNameChars[r % (sizeof kNameChars - 1)];
    }
    int fd = -1;
    errno_t e = _sopen_s(&fd, tmpl, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                         _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e == 0) return fd;
    if (e != EEXIST) {
      errno = e;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void UxPNetStart() {
  std::call_once(netStarted, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// WinSock's poll over a copy of the entries (its socket handles are wider
// than the portable descriptor); a negative descriptor is left out and its
// entry returns no events.
int UxPPoll(UX_POLL_FD *entries, unsigned long count, int timeout_ms) {
  UxPNetStart();
  std::vector<WSAPOLLFD> ws;
  std::vector<unsigned long> at;
  try {
    for (unsigned long i = 0; i < count; ++i) {
      entries[i].revents = 0;
      if (entries[i].fd < 0) continue;
      WSAPOLLFD p;
      p.fd = static_cast<SOCKET>(entries[i].fd);
      p.events = ToWs(entries[i].events) & (POLLRDNORM | POLLRDBAND | POLLWRNORM);
      p.revents = 0;
      ws.push_back(p);
      at.push_back(i);
    }
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
  if (ws.empty()) {
    Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return 0;
  }
  int n = WSAPoll(ws.data(), static_cast<ULONG>(ws.size()), timeout_ms < 0 ? -1 : timeout_ms);
  if (n == SOCKET_ERROR) {
    errno = ErrnoOfWs(WSAGetLastError());
    return -1;
  }
  for (size_t k = 0; k < ws.size(); ++k)
    entries[at[k]].revents = FromWs(ws[k].revents, entries[at[k]].events);
  return n;
}

struct servent *UxPGetservent() {
  return nullptr;
}

struct hostent *UxPGethostent() {
  return nullptr;
}
