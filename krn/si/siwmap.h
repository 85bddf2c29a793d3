// How the Windows socket layer turns a WinSock error into an SI return code:
// one table, by operation. The numbers are WinSock's (the Windows tree's
// tests pin them against winsock2.h); the mapping itself is portable so that
// it is checked natively as well.
#pragma once

#include <cstdint>

enum SI_W_OP : int {
  SI_W_SOCKET,
  SI_W_CLOSE,
  SI_W_BIND,
  SI_W_LISTEN,
  SI_W_ACCEPT,
  SI_W_CONNECT,
  SI_W_SEND,
  SI_W_SENDV,
  SI_W_SENDTO,
  SI_W_RECV,
  SI_W_SOCKNAME,
  SI_W_PEERNAME,
  SI_W_GETOPT,
  SI_W_SETOPT,
  SI_W_SELECT,
  SI_W_POLL,
  SI_W_PEEK,
  SI_W_PEEKPEND,
  SI_W_SENDSOCKET,
  SI_W_RECVSOCKET,
  SI_W_SHUTDOWN,
  SI_W_IOCTL,
  SI_W_OP_COUNT
};

// WinSock error numbers the table names.
inline constexpr int SI_WSAEINTR = 10004;
inline constexpr int SI_WSAEBADF = 10009;
inline constexpr int SI_WSAEACCES = 10013;
inline constexpr int SI_WSAEFAULT = 10014;
inline constexpr int SI_WSAEINVAL = 10022;
inline constexpr int SI_WSAEMFILE = 10024;
inline constexpr int SI_WSAEWOULDBLOCK = 10035;
inline constexpr int SI_WSAENOTSOCK = 10038;
inline constexpr int SI_WSAEMSGSIZE = 10040;
inline constexpr int SI_WSAEPROTOTYPE = 10041;
inline constexpr int SI_WSAENOPROTOOPT = 10042;
inline constexpr int SI_WSAEPROTONOSUPPORT = 10043;
inline constexpr int SI_WSAESOCKTNOSUPPORT = 10044;
inline constexpr int SI_WSAEAFNOSUPPORT = 10047;
inline constexpr int SI_WSAEADDRINUSE = 10048;
inline constexpr int SI_WSAEADDRNOTAVAIL = 10049;
inline constexpr int SI_WSAENETDOWN = 10050;
inline constexpr int SI_WSAENETUNREACH = 10051;
inline constexpr int SI_WSAECONNABORTED = 10053;
inline constexpr int SI_WSAECONNRESET = 10054;
inline constexpr int SI_WSAENOBUFS = 10055;
inline constexpr int SI_WSAEISCONN = 10056;
inline constexpr int SI_WSAENOTCONN = 10057;
inline constexpr int SI_WSAESHUTDOWN = 10058;
inline constexpr int SI_WSAETIMEDOUT = 10060;
inline constexpr int SI_WSAECONNREFUSED = 10061;
inline constexpr int SI_WSAEHOSTUNREACH = 10065;
inline constexpr int SI_WSAVERNOTSUPPORTED = 10092;

// The SI code of WinSock error `err` in operation `op`; SI_ESYSCALL (6) for
// every error the operation does not name.
int SiWMap(SI_W_OP op, int err);
