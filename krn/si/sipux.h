// Internals of the POSIX socket interface: the errno tables of the wrappers
// and the conversion between SI addresses and the system's address records.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "krn/si/siint.h"
#include "krn/si/sipuxsys.h"

// One errno table per group of wrappers; an errno a table does not name
// gives SI_ESYSCALL.
enum SI_P_TAB : int {
  SI_P_TAB_SOCKET,     // SiSocket*
  SI_P_TAB_BASIC,      // SiClose, SiListen, modes, SiGetPendDataLen
  SI_P_TAB_BIND,       // SiBind, SiBind2
  SI_P_TAB_CONNECT,    // SiConnect, SiConnect2
  SI_P_TAB_ACCEPT,     // SiAccept, SiAccept2
  SI_P_TAB_SEND,       // SiSend, SiSendV
  SI_P_TAB_SENDTO,     // SiSendTo*, SiSendMsg*
  SI_P_TAB_RECV,       // SiRecv*
  SI_P_TAB_SHUTDOWN,   // SiShutdown
  SI_P_TAB_SOCKNAME,   // SiGetSockName*
  SI_P_TAB_PEERNAME,   // SiGetPeerName*
  SI_P_TAB_SETOPT,     // SiSetSockOpt*
  SI_P_TAB_GETOPT,     // SiGetSockOpt*
  SI_P_TAB_PASS_SEND,  // SiSendSocket
  SI_P_TAB_PASS_RECV,  // SiRecvSocket
  SI_P_TAB_POLL,       // SiPoll
  SI_P_TAB_SELECT,     // SiSelect
  SI_P_TAB_COUNT
};

// The SI code of `err` in table `tab`.
int SiPIMap(SI_P_TAB tab, int err);

// Records errno in the socket and returns its code in `tab`.
int SiPIFail(SI_SOCK *pSock, SI_P_TAB tab);

// Records a failure SI finds itself (SI_ERR_* in lastError) and returns code.
inline int SiPIOwn(SI_SOCK *pSock, int lastError, int code) {
  pSock->lastError = lastError;
  return code;
}

// A system address built from SI form.
struct SI_P_ADDR {
  struct sockaddr_storage ss;
  socklen_t len;
};

// Builds the system address of pSock's family from SI form. allowNull: a
// null address (wildcard) and a null port (0) are accepted for the IP
// families. Codes: SI_OK; SI_EINVAL_FAMI; SI_EINTERN for a wrong length;
// SI_EINVAL (ENAMETOOLONG) for a Unix-domain path that does not fit; SI_EINVAL
// (EINVAL) for a missing address or port.
int SiPIBuildAddr(SI_SOCK *pSock, const void *pAddr, unsigned addrLen, const uint16_t *pPort,
                  bool allowNull, SI_P_ADDR *pOut);

// The size of the system address of a family, or 0 for an unknown family.
socklen_t SiPIAddrSize(int family);

// Splits a system address of retLen bytes into SI form (pAddr, pPort optional).
// SI_OK or SI_EINTERN (lastError SI_ERR_STATUS).
int SiPISplitAddr(SI_SOCK *pSock, const struct sockaddr_storage &ss, socklen_t retLen, void *pAddr,
                  unsigned addrLen, uint16_t *pPort);

// The buffer size a caller must offer for an address of the family.
unsigned SiPIMinAddrBuf(int family);

// What a received message carried as descriptors.
constexpr int SI_P_RIGHTS_MAX = 16;
enum : int {
  SI_P_RIGHTS_OK = 0,       // exactly one descriptor in one SCM_RIGHTS message
  SI_P_RIGHTS_NOMSG = 1,    // no control message, a wrong length, truncated or more
  SI_P_RIGHTS_FOREIGN = 2,  // the first control message is of another kind
};
struct SI_P_RIGHTS {
  int fds[SI_P_RIGHTS_MAX];  // every descriptor that arrived (all must be closed
                             // unless the first is handed on)
  int count;
  int verdict;  // SI_P_RIGHTS_*
};

// Collects the descriptors of a received message's control part and judges
// it. Reads nothing outside msg_control/msg_controllen, whatever the
// control headers claim.
void SiPScanRights(const struct msghdr *pMsg, SI_P_RIGHTS *pOut);
// Size of the control buffer SiRecvSocket offers.
constexpr size_t SI_P_RIGHTS_CTL = CMSG_SPACE(sizeof(int) * SI_P_RIGHTS_MAX);
