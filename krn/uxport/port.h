// Portability functions: exclusive temporary files with a suffix, reentrant
// forms of the classic host and service look-ups, and a poll over socket
// entries.
//
// Every function carries a name of this library's own (Ux..., ZOR_...), so
// that none of them can take the place of the C library's poll, ttyname or
// gethostbyname_r for other code in the Java process.
#pragma once

struct hostent;
struct servent;

// ------------------------------------------------------------------ temp files

// Create and open a new file from template, which ends with "XXXXXX" and
// suffix_len further characters; the six X are replaced in template by
// letters and digits. The file is created exclusively (never an existing
// one, never through a link) with permissions 0600 and opened for reading
// and writing; the names are drawn at random, so nobody can predict them.
// Returns the descriptor (the caller closes it), or -1 with errno:
//   EINVAL (22) template null, suffix_len negative, template shorter than
//               suffix_len + 6, or the six characters are not "XXXXXX";
//   EEXIST (17) no free name was found; template is then emptied (its first
//               character NUL);
//   any other   the error of the failed creation (directory missing, ...).
// ZOR_mkstempsR is the raw-byte twin (identical in the 8-bit build).
// Thread-safe.
int ZOR_mkstemps(char *tmpl, int suffix_len);
int ZOR_mkstempsR(char *tmpl, int suffix_len);

// ------------------------------------------------------------ host look-ups

// Reentrant host look-up by name. Looks name up with the platform's
// gethostbyname under a process-wide lock and copies the entry into result
// and buffer (buflen bytes): the official name, the alias pointer array and
// the aliases, the address pointer array and the addresses; the pointer
// arrays are aligned for pointers (the padding counts against buflen).
// Returns result, or null when the name is not found (*h_errnop receives
// the platform's h_errno), when buffer or h_errnop is null, or when the
// entry does not fit into buffer. On success *h_errnop receives 0.
// Safe for concurrent callers as long as no other code of the process
// calls gethostbyname at the same time.
struct hostent *UxGethostbyname_r(const char *name, struct hostent *result, char *buffer,
                                  int buflen, int *h_errnop);

// Forwarders to the platform's non-reentrant look-ups: they return the
// platform's static entry (or null) and are NOT safe against concurrent use.
struct servent *UxGetservent_r();
struct servent *UxGetservbyport_r(int port, const char *proto);
struct servent *UxGetservbyname_r(const char *name, const char *proto);
struct hostent *UxGethostent_r();
struct hostent *UxGethostbyaddr_r(const void *addr, int len, int type);

// --------------------------------------------------------------------- poll

// One poll entry; the platform's poll layout (the socket layer's SI_POLL_FD
// has the same one). A negative fd is ignored (its revents become 0).
typedef struct UX_POLL_FD {
  int fd;         // descriptor
  short events;   // requested events (UX_POLL*)
  short revents;  // returned events
} UX_POLL_FD;

// Event bits: the platform's values.
#define UX_POLLIN 0x0001
#define UX_POLLPRI 0x0002
#define UX_POLLOUT 0x0004
#define UX_POLLERR 0x0008
#define UX_POLLHUP 0x0010
#define UX_POLLNVAL 0x0020
// Normal input, priority band input and band output: the first two ask as
// UX_POLLIN and UX_POLLPRI do, the last as UX_POLLOUT (no system of this
// build has bands of output).
#define UX_POLLRDNORM 0x0040
#define UX_POLLRDBAND 0x0080
#define UX_POLLWRBAND 0x0100

// Wait until one of the entries is ready or timeout_ms ran out (-1 waits
// without limit, 0 only polls). Returns the number of entries with returned
// events, 0 on time-out, or -1 with errno (EINTR: interrupted, the caller
// repeats). Every descriptor number works, however large: in this build the
// call is the system's poll, so the returned events also carry UX_POLLERR,
// UX_POLLHUP and UX_POLLNVAL (a closed descriptor marks its entry instead of
// failing the whole call). count 0 just waits. Thread-safe.
int UxPoll(UX_POLL_FD *entries, unsigned long count, int timeout_ms);

// Does nothing.
void UxportDummy();
