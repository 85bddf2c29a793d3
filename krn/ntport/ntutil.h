// Windows network and process helpers: the bound address functions with the
// IPv4 emulation behind them, the test whether a host name is this machine,
// and the process's argument vector from the Windows command line.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "krn/ntport/ntaddr.h"

enum : int { NT_GETADDRINFO = 0, NT_GETNAMEINFO = 1, NT_FREEADDRINFO = 2 };
typedef int(WSAAPI *NT_GETADDRINFO_FN)(PCSTR, PCSTR, const ADDRINFOA *, PADDRINFOA *);
typedef int(WSAAPI *NT_GETNAMEINFO_FN)(const SOCKADDR *, socklen_t, PCHAR, DWORD, PCHAR, DWORD,
                                       INT);
typedef void(WSAAPI *NT_FREEADDRINFO_FN)(PADDRINFOA);

// The function of the row (0 getaddrinfo, 1 getnameinfo, 2 freeaddrinfo):
// ws2_32's three when it has all of them, else wship6's, else the library's
// IPv4 emulations. Bound on the first call; null for another index.
void *NtLoadAddrInfoFuncs(int index);
// Frees a list of the bound getaddrinfo.
void NtFreeAddrInfo(PADDRINFOA list);
// The IPv4 emulations of the three rows, over the given host and service
// databases (the rows use the system's). Records, addresses and canonical
// names are allocated one by one with db->alloc and freed with free.
// Results: 0, 8 (memory), 10022 (flags), 10044 (socket type), 10047
// (family), 10109 (service of a socket type unknown), 11001 (no such host
// or service), 11002 (try again), 11003 (refused hints, short address or
// buffer, or a failed look-up).
int NtUtilEmuGetaddrinfo(const NT_ADDR_LOOKUPS *db, PCSTR node, PCSTR service,
                         const ADDRINFOA *hints, PADDRINFOA *result);
int NtUtilEmuGetnameinfo(const NT_ADDR_LOOKUPS *db, const SOCKADDR *sa, socklen_t len, PCHAR host,
                         DWORD hostLen, PCHAR serv, DWORD servLen, INT flags);
void NtUtilEmuFreeaddrinfo(PADDRINFOA list);
// 1 when the name denotes this machine ("localhost", "127.0.0.1", "::1" with
// NI_USEIPv6 set, or a name with an address of this machine), else 0.
int NtIsLocalHost(const wchar_t *name);
// 1 when one of the name's addresses belongs to this machine, else 0.
int NtIsOwnAddress(const char *name);
// The argument vector (null-terminated, kept process-wide) and its count, or
// null with count 0. A second call hands back the vector already built.
wchar_t **NtGetCommandLineArgs(int *count);
// Frees the vector (the CPI-C layer's process detach).
void NtFreeCommandLineArgs(void);
