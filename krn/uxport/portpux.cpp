// POSIX (Linux) forms of the portability functions: exclusive temporary
// files and poll.
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>

#include <cerrno>
#include <cstddef>

#include "krn/uxport/port.h"
#include "krn/uxport/portp.h"

static_assert(sizeof(UX_POLL_FD) == sizeof(struct pollfd));
static_assert(offsetof(UX_POLL_FD, fd) == offsetof(struct pollfd, fd));
static_assert(offsetof(UX_POLL_FD, events) == offsetof(struct pollfd, events));
static_assert(offsetof(UX_POLL_FD, revents) == offsetof(struct pollfd, revents));
static_assert(UX_POLLIN == POLLIN && UX_POLLPRI == POLLPRI && UX_POLLOUT == POLLOUT &&
              UX_POLLERR == POLLERR && UX_POLLHUP == POLLHUP && UX_POLLNVAL == POLLNVAL);

// The C library draws the six characters at random and creates the file
// with O_EXCL and mode 0600, retrying a bounded number of times; a name
// that somebody else created first is never opened.
int UxPMkstemps(char *tmpl, int suffix_len) { return ::mkstemps(tmpl, suffix_len); }

// The system's poll has no limit on descriptor numbers, unlike an emulation
// over select's fixed-size sets: a Java process easily holds descriptors
// above FD_SETSIZE.
int UxPPoll(UX_POLL_FD *entries, unsigned long count, int timeout_ms) {
  return ::poll(reinterpret_cast<struct pollfd *>(entries), static_cast<nfds_t>(count),
                timeout_ms < 0 ? -1 : timeout_ms);
}

// The resolver needs no start.
void UxPNetStart() {}

struct servent *UxPGetservent() {
  return ::getservent();
}

struct hostent *UxPGethostent() {
  return ::gethostent();
}
