// Verification of the own host name: it must resolve to an address of this
// machine on which a listen handle can be opened and, with the connect
// check, reached.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxi");
constexpr unsigned kNameSize = 64;

// Closes the handles of one verification whatever happens to it.
struct HandleSet {
  NITAB *lis = nullptr;
  NITAB *cli = nullptr;
  NITAB *srv = nullptr;
  ~HandleSet() {
    // The verification's result is its exchange, not the close of its handles.
    for (NITAB *p : {srv, cli, lis})
      if (p) (void)NiICloseHandle(p, 1);
  }
};

int VerifyFailed(const ZOR_UC *host) {
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EMYHOST_VERIFY_STR, NIEMYHOST_VERIFY,
         cU("%s: verify own hostname '%s' failed"), host, cU("NiIMyAddrVerify"), host);
  return NIEMYHOST_VERIFY;
}

// Connects to the listen handle and accepts that very connection.
int ConnectToSelf(HandleSet &h, const ZOR_UC *host, const NI_NODEADDR *addr, uint16_t port,
                  int timeout) {
  static const ZOR_UC *fn = cU("NiIMyAddrVerify");
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  NiAddrToStr(addr, text, std::size(text), 1);
  const ZOR_UC sep = NiIGetAddrPortSep(text);
  const NiIDeadline deadline(timeout);
  int rc = NiIConnect(addr, port, NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6, timeout, &tf, &h.cli);
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiIConnect failed ('%s'; %s%c%d; %dms; rc=%d)\n"), fn, host, text,
               sep, NiHostServno(port), timeout, rc);
    if (rc == NIECONN_PENDING) return rc;
    return rc == NIECONN_REFUSED ? VerifyFailed(host) : rc;
  }
  rc = NiIAcceptOwnClient(h.lis, h.cli, deadline.Left(), &h.srv);
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiIAccept failed ('%s'; %s%c%d; %dms; rc=%d)\n"), fn, host, text,
               sep, NiHostServno(port), timeout, rc);
    return rc == NIETIMEOUT ? VerifyFailed(host) : rc;
  }
  return 0;
}
}  // namespace

int NiIMyAddrVerify(const ZOR_UC *pHostName, int timeout, NI_NODEADDR *pAddr,
                    unsigned char connectCheck) {
  static const ZOR_UC *fn = cU("NiIMyAddrVerify");
  ZOR_UC own[kNameSize];
  const ZOR_UC *host = pHostName;
  if (host == nullptr) {
    int rc = NiIGetLocalName(own, std::size(own));
    if (rc != 0) {
      NI_TRC_ERR(nullptr, cU("%s: getHostName failed (rc=%d)\n"), fn, rc);
      return rc;
    }
    host = own;
  }
  NI_TRC(nullptr, 2, cU("--- verify own hostname '%s' -->\n"), host);
  NI_NODEADDR addr;
  int rc = NiIGetNodeAddr(host, NI_PROTO_FAM_UNSPEC, &addr, 0, &tf);
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: getNodeAddr failed ('%s'; rc=%d)\n"), fn, host, rc);
    return rc;
  }
  if (connectCheck == 1 && NiIIsLoopback(&addr)) return VerifyFailed(host);
  HandleSet h;
  uint16_t port = NI_FINDSERV_OS;
  rc = NiIListen(&addr, &port, NI_PROTO_FAM_UNSPEC, 0, 0, &h.lis);
  if (rc != 0) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&addr, text, std::size(text), 1);
    NI_TRC_ERR(nullptr, cU("%s: NiIListen failed ('%s'; %s; rc=%d)\n"), fn, host, text, rc);
    return rc;
  }
  if (connectCheck == 1) {
    rc = ConnectToSelf(h, host, &addr, port, timeout);
    if (rc != 0) return rc;
    NI_TRC(nullptr, 2, cU("<-- verify own hostname o.k. ---\n"));
  }
  if (pAddr) *pAddr = addr;
  return 0;
}
