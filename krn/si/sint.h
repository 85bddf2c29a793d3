// Internals of the Windows socket layer shared by its files: the state the
// connect tracking keeps (the SI lock, the pending and broken connect sets),
// the bound WSAPoll, and small masks of the same layout as SI_FD_MASK.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <qos.h>

#include "krn/si/sifdsort.h"
#include "krn/si/siint.h"
#include "krn/si/sierrtab.h"
#include "krn/si/siwmap.h"

// A mask of WinSock's set layout with room for N handles; handed to select
// as an fd_set (the same count-then-handles layout).
template <uint32_t N>
struct SI_W_MASK {
  uint32_t fd_count = 0;
  SOCKET fd_array[N];
  fd_set *Set() { return reinterpret_cast<fd_set *>(this); }
};
static_assert(offsetof(SI_FD_MASK, fd_array) == offsetof(fd_set, fd_array));
static_assert(offsetof(SI_W_MASK<1>, fd_array) == offsetof(fd_set, fd_array));

inline fd_set *SiWSet(SI_FD_MASK *m) { return reinterpret_cast<fd_set *>(m); }
inline SOCKET SiWHandle(const SI_SOCK *s) {
  return static_cast<SOCKET>(static_cast<unsigned int>(s->socketNo));
}

// Sorted-set operations on any mask of the layout.
template <class M>
inline int SiWMaskSet(M *m, uint32_t capacity, SOCKET h) {
  int rc =
      si_sorted::Insert<SOCKET>(m->fd_count, reinterpret_cast<SOCKET *>(m->fd_array), capacity, h);
  if (rc != 0)
    SI_TRC_ERR(1, cU("select mask %p full (%d)\n"), static_cast<void *>(m),
               static_cast<int>(m->fd_count));
  return rc;
}
template <class M>
inline bool SiWMaskClr(M *m, SOCKET h) {
  return si_sorted::Remove<SOCKET>(m->fd_count, reinterpret_cast<SOCKET *>(m->fd_array), h);
}
template <class M>
inline bool SiWMaskHas(const M *m, SOCKET h) {
  return si_sorted::Contains<SOCKET>(m->fd_count, reinterpret_cast<const SOCKET *>(m->fd_array), h);
}

// The process-wide state of connect tracking; the lock guards both sets and
// is never held across a system call that waits.
struct SI_W_STATE {
  CRITICAL_SECTION lock;
  SI_FD_MASK pending;  // non-blocking connects under way
  SI_FD_MASK broken;   // failed connects whose error is still to be collected
};
SI_W_STATE &SiWState();

// Records the WinSock error of the failed call in the socket and returns its
// SI code for the operation.
int SiWFail(SI_SOCK *pSock, SI_W_OP op);

// The bound WSAPoll or null (bound by SiInit; NOPOLL in the environment
// keeps it unbound).
typedef int(WSAAPI *SI_W_POLLFN)(WSAPOLLFD *, ULONG, INT);
SI_W_POLLFN SiWPollFn();
// Binds WSAPoll once per process; whether it is there.
bool SiBindWSAPoll();

// The error text of a last-error value into a 256-unit buffer.
const ZOR_UC *SiWErrText(int err, ZOR_UC (&buf)[256]);

// The system calls behind the QoS setting of accepted sockets: the QoS
// provider and record of the WinSock start-up, the test socket (overlapped,
// no provider), its bind and close, and SIO_SET_QOS. Tests replace them (no
// QoS provider exists under wine); null puts the system's back.
struct SI_W_QOS_CALLS {
  const WSAPROTOCOL_INFOW *(*provider)(void);
  QOS *(*record)(void);
  SOCKET (*socket)(int family, int type);
  int (*bind)(SOCKET s, const sockaddr *sa, int len);
  int (*close)(SOCKET s);
  int (*setQos)(SOCKET s, QOS *qos, DWORD len);
};
void SiWSetQosCallsForTest(const SI_W_QOS_CALLS *calls);

// The system calls behind SiSend (send) and the gather sends (WSASend), so
// that tests can make a send fail as WinSock sometimes does: with no error
// number. null puts the system's back.
struct SI_W_SEND_CALLS {
  int (*send)(SOCKET s, const char *buf, int len, int flags);
  int (*wsaSend)(SOCKET s, WSABUF *bufs, DWORD count, DWORD *sent, DWORD flags);
};
void SiWSetSendCallsForTest(const SI_W_SEND_CALLS *calls);
// The QoS setting of a socket accepted from peer, when QoS is on: applied
// only when peer is an address of this machine; a failure sets the socket's
// last error to 2050.
void SiWApplyQos(SI_SOCK *pNew, const sockaddr *peer, int peerLen);
