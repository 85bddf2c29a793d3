// The IPv4 address and name look-ups that stand in for getaddrinfo,
// getnameinfo and gai_strerror where the system offers none. The rules on
// texts and the result layout are the same on every platform; the host and
// service databases come in through a table of look-up functions, so the
// rules also build (and are fuzzed) on Linux against a made-up database.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>

// Result codes: Windows' numbers on every platform.
enum : int {
  NT_EAI_OK = 0,
  NT_EAI_MEMORY = 8,     // the result does not fit, or no memory
  NT_EAI_INVAL = 10022,  // bad hints, or the sockets library not started
  NT_EAI_SOCKTYPE = 10044,
  NT_EAI_FAMILY = 10047,
  NT_EAI_TYPE_NOT_FOUND = 10109,
  NT_EAI_NONAME = 11001,  // no such host or service
  NT_EAI_AGAIN = 11002,   // try again
  NT_EAI_FAIL = 11003,    // non-recoverable failure
};

// The look-up errors the emulation tells apart (Windows' numbers).
enum : int {
  NT_WSAEINTR = 10004,
  NT_WSAEINPROGRESS = 10036,
  NT_WSANOTINITIALISED = 10093,
  NT_WSAHOST_NOT_FOUND = 11001,
  NT_WSATRY_AGAIN = 11002,
  NT_WSANO_DATA = 11004,
};

// The databases the emulation reads; lastError gives the error of the last
// failed look-up of this thread.
struct NT_ADDR_LOOKUPS {
  struct servent *(*servByName)(const char *name, const char *proto);
  struct servent *(*servByPort)(int port, const char *proto);
  struct hostent *(*hostByName)(const char *name);
  struct hostent *(*hostByAddr)(const char *addr, int len, int type);
  int (*lastError)(void);
  void *(*alloc)(size_t size);  // the result block; freed with free
};

// getaddrinfo, IPv4 only: one block (records, addresses, canonical name)
// that NtEmuFreeaddrinfo frees whole.
int NtEmuGetaddrinfo(const NT_ADDR_LOOKUPS *db, const char *node, const char *service,
                     const struct addrinfo *hints, struct addrinfo **result);
void NtEmuFreeaddrinfo(struct addrinfo *result);
// getnameinfo of an IPv4 or IPv6 socket address.
int NtEmuGetnameinfo(const NT_ADDR_LOOKUPS *db, const struct sockaddr *address, int address_len,
                     char *host, size_t host_size, char *service, size_t service_size, int flags);
// The text of a result code, ending with a blank.
const char *NtEmuGaiStrerror(int code);

// The rules themselves, for the tests: a numeric host of four decimal parts
// of at most 255 (into 4 bytes); a decimal port up to 65535.
bool NtEmuNumericHost(const char *node, unsigned char address[4]);
bool NtEmuDecimalPort(const char *service, unsigned short *port);
// The dotted name of a host entry (its name when that has a '.', else its
// first such alias that is not a number before the dot), or null.
const char *NtEmuDottedName(const struct hostent *h);
