// The WinSock error table of the Windows socket layer.
#include "krn/si/siwmap.h"

#include <iterator>

#include "krn/si/si.h"

namespace {

constexpr uint32_t Ops(std::initializer_list<SI_W_OP> ops) {
  uint32_t m = 0;
  for (SI_W_OP o : ops) m |= uint32_t{1} << o;
  return m;
}
constexpr uint32_t kAllSocketOps = (uint32_t{1} << SI_W_OP_COUNT) - 1;

struct Row {
  int err;
  uint32_t ops;
  int code;
};

// Read top to bottom; the first row whose error and operation match decides.
// SiRecv is not in the table the sends and passes were written from: it takes
// the receive side of SiRecvSocket (would-block, broken and unconnected), as
// the POSIX receive does.
constexpr Row kRows[] = {
    {SI_WSAEINTR, kAllSocketOps, SI_EINTR},
    {SI_WSAEACCES, Ops({SI_W_BIND}), SI_EPORT_INUSE},
    {SI_WSAEFAULT, Ops({SI_W_POLL}), SI_EINVAL},
    {SI_WSAEINVAL,
     Ops({SI_W_BIND, SI_W_ACCEPT, SI_W_CONNECT, SI_W_GETOPT, SI_W_SETOPT, SI_W_SELECT, SI_W_POLL,
          SI_W_PEEK, SI_W_PEEKPEND, SI_W_SENDSOCKET}),
     SI_EINVAL},
    {SI_WSAEMFILE, Ops({SI_W_SOCKET, SI_W_ACCEPT}), SI_EMFILE},
    {SI_WSAEWOULDBLOCK, Ops({SI_W_CONNECT}), SI_ECONN_INPROG},
    {SI_WSAEWOULDBLOCK,
     Ops({SI_W_ACCEPT, SI_W_SEND, SI_W_SENDV, SI_W_SENDTO, SI_W_RECV, SI_W_RECVSOCKET}),
     SI_ETIMEOUT},
    // SiPoll judges WSAENOTSOCK itself (entries that are closed or unset).
    {SI_WSAENOTSOCK, kAllSocketOps & ~Ops({SI_W_POLL}), SI_EINVAL_SOCK},
    {SI_WSAEMSGSIZE, Ops({SI_W_SEND, SI_W_SENDV, SI_W_SENDTO}), SI_EMEMORY},
    {SI_WSAEPROTOTYPE, Ops({SI_W_SOCKET}), SI_EINVAL},
    {SI_WSAEPROTONOSUPPORT, Ops({SI_W_SOCKET}), SI_EINVAL},
    {SI_WSAESOCKTNOSUPPORT, Ops({SI_W_SOCKET}), SI_EINVAL},
    {SI_WSAEAFNOSUPPORT, Ops({SI_W_SOCKET}), SI_EINVAL},
    {SI_WSAENOPROTOOPT, Ops({SI_W_GETOPT, SI_W_SETOPT}), SI_EINVAL},
    {SI_WSAEADDRINUSE, Ops({SI_W_BIND, SI_W_CONNECT}), SI_EPORT_INUSE},
    {SI_WSAEADDRNOTAVAIL, Ops({SI_W_BIND, SI_W_CONNECT, SI_W_SENDTO, SI_W_SETOPT}),
     SI_EADDR_NAVAIL},
    {SI_WSAENETDOWN, Ops({SI_W_SETOPT}), SI_EADDR_NAVAIL},
    {SI_WSAENETUNREACH, Ops({SI_W_CONNECT, SI_W_SENDTO}), SI_EADDR_NAVAIL},
    {SI_WSAECONNABORTED, Ops({SI_W_SEND, SI_W_SENDV, SI_W_RECV, SI_W_RECVSOCKET}), SI_ECONN_BROKEN},
    {SI_WSAECONNRESET, Ops({SI_W_SEND, SI_W_SENDV, SI_W_RECV, SI_W_RECVSOCKET}), SI_ECONN_BROKEN},
    {SI_WSAENOBUFS, Ops({SI_W_SOCKET, SI_W_ACCEPT, SI_W_SEND, SI_W_SENDV, SI_W_SENDTO, SI_W_POLL}),
     SI_EMEMORY},
    {SI_WSAEISCONN, Ops({SI_W_CONNECT}), SI_EINVAL},
    {SI_WSAENOTCONN,
     Ops({SI_W_SEND, SI_W_SENDV, SI_W_SENDTO, SI_W_PEERNAME, SI_W_RECV, SI_W_RECVSOCKET}),
     SI_EINVAL},
    {SI_WSAESHUTDOWN, Ops({SI_W_SEND, SI_W_SENDV, SI_W_RECV, SI_W_RECVSOCKET}), SI_ECONN_BROKEN},
    {SI_WSAETIMEDOUT, Ops({SI_W_CONNECT}), SI_ETIMEOUT},
    {SI_WSAECONNREFUSED, Ops({SI_W_CONNECT}), SI_ECONN_REFUSE},
    {SI_WSAEHOSTUNREACH, Ops({SI_W_SENDTO}), SI_EADDR_NAVAIL},
};

}  // namespace

int SiWMap(SI_W_OP op, int err) {
  if (op < 0 || op >= SI_W_OP_COUNT) return SI_ESYSCALL;
  for (const Row &r : kRows)
    if (r.err == err && (r.ops >> op & 1u) != 0) return r.code;
  return SI_ESYSCALL;
}
