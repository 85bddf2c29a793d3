// Connecting: the connect step (local stream socket first for a local
// target, else TCP) and the fourteen public forms, all of which go through
// the buffered layer's connect (direct, buffered, or through routers).
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
// Opens outgoing stream connections and hands them out as NI handles. The public forms only pack
// their differences into a ConnectForm and go through ByName or ByAddr, which check the
// parameters, call NiBufIConnect and publish the handle number. NiIConnect does the socket work:
// it creates the handle, tries the local stream socket where protocol and target allow it, and
// otherwise binds and connects over TCP. Once the handle exists, a failing step closes it through
// Fail, so a caller gets a handle only with 0 or NIECONN_PENDING.
constexpr const ZOR_UC *kModule = cU("nixxi");

// Closes a handle whose set-up failed and hands on the code.
int Fail(NITAB *pHdl, int rc) {
  (void)NiICloseHandle(pHdl, 0);  // a failed set-up is what is reported; nothing was sent on it
  return rc;
}

// NI_PROTO_FAM_LOCAL on its own asks for the local socket even with nip_connlocal at 0. Combined
// with other family bits, or with the family unspecified, the local attempt also needs
// nip_connlocal to be set.
bool WantsLocal(int protocol) {
  if (protocol == NI_PROTO_FAM_UNSPEC) return nip_connlocal != 0;
  return (protocol & NI_PROTO_FAM_LOCAL) != 0 &&
         (protocol == NI_PROTO_FAM_LOCAL || nip_connlocal != 0);
}

// The local stream attempt: 0 with the connected socket in the handle,
// NIECONN_REFUSED with no socket left (the caller goes on over TCP), or the
// code of a socket that could not be made.
int TryLocal(NITAB *pHdl, uint16_t netPort, int timeout, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiIConnect");
  ZOR_UC path[SI_UDS_PATH_BUF];
  if (NiIUdsPath(netPort, path, std::size(path)) != 0) {
    // Falling back to TCP is no failure for the caller, so the error information is dropped.
    ErrClear();
    return NIECONN_REFUSED;
  }
  unsigned owner = 0;
  // The owner filled in here is compared with the real peer once the connection stands.
  if (!NiIUdsMayConnect(path, &owner, ppTrc)) return NIECONN_REFUSED;
  SI_SOCK *s = &pHdl->con.mSocket;
  *s = SI_SOCK{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  bool nonBlocking = false;
  int rc = NiIInitSocket(pHdl, s, &nonBlocking);
  if (rc != 0) return rc;
  // When nonBlocking says the socket was made that way, NiIBlockMode skips the system call and
  // only records the mode in the handle. A failure is traced and does not end the attempt.
  int brc = NiIBlockMode(pHdl, 0, 0, nonBlocking);
  if (brc != 0) NI_TRC(ppTrc, 1, cU("%s: NiIBlockMode failed (rc=%d)\n"), fn, brc);
  rc = NiIConnectSocket(pHdl, &NI_ADDR_LOCAL_INIT, netPort, timeout, 0);
  if (rc == 0 && !NiIUdsPeerTrusted(pHdl, owner)) rc = NIECONN_REFUSED;
  // NIECONN_PENDING lands here too: a local connect is either complete or given up, never left
  // waiting.
  if (rc != 0) {
    NiICloseSock(s);
    // Takes back the mode recorded for the socket just closed; the TCP path makes a new socket and
    // sets the mode again.
    pHdl->mBlockMode = 1;
    ErrClear();
    return NIECONN_REFUSED;
  }
  return 0;
}

// The two numbers at the end of the trace line are "local sockets supported" and "target is
// local": (1; 0) means the address was not a local one. The partner text names the local host
// whatever address was asked for. The handle is closed on return.
int LocalOnlyRefused(NITAB *pHdl, uint16_t netPort, bool haveUds, bool local) {
  static const ZOR_UC *fn = cU("NiIConnect");
  ZOR_UC partner[NI_NODEADDR_STR_LEN + NI_SERVNO_STR_LEN + 2];
  snprintf_sUc(partner, std::size(partner), cU("%s:%d"), NI_LOCALHOST_STR, NiHostServno(netPort));
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_ECONN_REFUSED_STR, NIECONN_REFUSED,
         cU("%s: UDS connect only"), partner, fn);
  NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: force UDS connect to '%s' failed (%d; %d)\n"), fn, partner,
             haveUds ? 1 : 0, local ? 1 : 0);
  return Fail(pHdl, NIECONN_REFUSED);
}

// The IP socket's local address: a range port, or the thread's address.
int BindLocal(NITAB *pHdl, const NI_NODEADDR *pNodeAddr) {
  static const ZOR_UC *fn = cU("NiIConnect");
  NI_THR_GLOB *g = NiIGetThrGlob();
  if (g == nullptr) {
    NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: NiIGetThrGlob failed\n"), fn);
    return NIEINTERN;
  }
  const NI_NODEADDR own = g->localAddr;
  // The "any" address of either family means that the thread has set no address of its own.
  const bool anyOwn =
      NI_ADDR_EQUAL(&own, &NI_ADDR_ANY_I4_INIT) || NI_ADDR_EQUAL(&own, &NI_ADDR_ANY_I6_INIT);
  const bool range = nip_portrange.load(std::memory_order_relaxed) != 0;
  // With neither a port range nor an own address there is nothing to bind; the system picks both
  // at the connect.
  if (!range && anyOwn) return 0;
  // Differing address families only give a warning; the bind below is tried all the same.
  if (!anyOwn && NI_IS_ADDR_IPv4(&own) != NI_IS_ADDR_IPv4(pNodeAddr) && ct_level >= 1) {
    ZOR_UC to[NI_NODEADDR_STR_LEN], over[NI_NODEADDR_STR_LEN];
    NiAddrToStr(pNodeAddr, to, std::size(to), 1);
    NiAddrToStr(&own, over, std::size(over), 1);
    NI_TRC_WARN(NiIHdlTf(pHdl), cU("%s: hdl %d tries to connect to '%s' over interface '%s'\n"), fn,
                pHdl->mHdl, to, over);
  }
  uint16_t port = range ? NI_FINDSERV_RANGE : 0;
  // Range and address are independent: a range alone binds with a null address, an own address
  // alone with port 0.
  int rc = NiIBind(pHdl, anyOwn ? nullptr : &own, &port, 0);
  if (rc != 0) NI_TRC(NiIHdlTf(pHdl), 1, cU("%s: NiIBind failed (rc=%d)\n"), fn, rc);
  return rc;
}
}  // namespace

// Sets *ppHdl only for 0 (handle in NI_CONNECTED) and NIECONN_PENDING (handle in NI_CONN_WAIT).
// With another code the handle is already closed and *ppHdl is left as it was.
int NiIConnect(const NI_NODEADDR *pNodeAddr, uint16_t netPort, int protocol, int timeout,
               DPTRC_HDL_VAR *ppTrc, NITAB **ppHdl) {
  static const ZOR_UC *fn = cU("NiIConnect");
  NITAB *pHdl = nullptr;
  int rc = NiICreateHandle(&pHdl, NI_INITIAL_CON, ppTrc, true);
  if (rc != 0) return rc;
  const bool local = NiILocalCheck(pNodeAddr, ppTrc) != 0;
  // The restriction spares local targets and applies before a socket is made, but the handle
  // exists by now and has to be closed.
  if (g_connectAcl && !local) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    NI_TRC_WARN(ppTrc, cU("%s: blocked connection to %s (ZOR_CONNECT_RESTRICTION)\n"), fn, text);
    return Fail(pHdl, NIEINVAL);
  }
  // One time-out for the call: the TCP connect gets what the local attempt
  // left of it.
  const NiIDeadline deadline(timeout);
  bool viaUds = false;
  if (WantsLocal(protocol) && SI_UDS_SUPPORTED && local) {
    rc = TryLocal(pHdl, netPort, timeout, ppTrc);
    // Only a refusal leads on to TCP; a local socket that could not be set up ends the whole call.
    if (rc != 0 && rc != NIECONN_REFUSED) return Fail(pHdl, rc);
    viaUds = rc == 0;
  }
  if (!viaUds) {
    // Also reached without a local attempt, when the target is not local or the platform has no
    // local sockets. A local-only request never falls back to TCP.
    if (protocol == NI_PROTO_FAM_LOCAL)
      return LocalOnlyRefused(pHdl, netPort, SI_UDS_SUPPORTED != 0, local);
    SI_SOCK *s = &pHdl->con.mSocket;
    *s = SI_SOCK{NI_INVALID_SOCK, NiIIpFamily(protocol), SI_SOCK_STREAM, 0};
    bool nonBlocking = false;
    rc = NiIInitSocket(pHdl, s, &nonBlocking);
    if (rc != 0) return Fail(pHdl, rc);
    int brc = NiIBlockMode(pHdl, 0, 0, nonBlocking);
    if (brc != 0) NI_TRC(ppTrc, 1, cU("%s: NiIBlockMode failed (rc=%d)\n"), fn, brc);
    // The bind has to come before the connect, which would otherwise fix the local address and
    // port itself.
    rc = BindLocal(pHdl, pNodeAddr);
    if (rc != 0) return Fail(pHdl, rc);
    // With a time-out of 5000 ms of which the local attempt used 200, about 4800 are left here.
    rc = NiIConnectSocket(pHdl, pNodeAddr, netPort, deadline.Left(), 1);
  }
  if (rc != 0 && rc != NIECONN_PENDING) return Fail(pHdl, rc);
  NiITraceOwnAddr(pHdl, &pHdl->con.mSocket, fn, NiIHdlLevel(pHdl, 2, 1),
                  cU("%s: hdl %d took local address %%s\n"), fn, pHdl->mHdl);
  NiISetStat(pHdl, rc == 0 ? NI_CONNECTED : NI_CONN_WAIT, fn);
  *ppHdl = pHdl;
  return rc;
}

namespace {
// What tells the fourteen public forms apart.
struct ConnectForm {
  const ZOR_UC *fn;
  int protocol;
  // Handed on to NiBufIConnect as it is; the Ex forms reduce it to 0 or 1 beforehand.
  unsigned char raw;
  unsigned char buffered;
};

// The null address and port 0 passed on mark a target given by name. *pHandle is made invalid only
// after the parameter checks, so that a failed connect leaves no stale handle number with the
// caller.
int ByName(const ConnectForm &f, const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout,
           DPTRC_HDL_VAR *ppTrc, NI_HDL *pHandle) {
  NI_CHECK_PARAM(f.fn, pHostName == NULL);
  NI_CHECK_PARAM(f.fn, pServName == NULL);
  NI_CHECK_PARAM(f.fn, pHandle == NULL);
  *pHandle = NI_INVALID_HDL;
  NITAB *pHdl = nullptr;
  int rc = NiBufIConnect(pHostName, pServName, nullptr, 0, f.protocol, timeout, f.raw, f.buffered,
                         ppTrc ? ppTrc : &tf, &pHdl);
  // A pending connect still gives the caller a handle to go on with; pending without one leaves
  // *pHandle invalid.
  if (rc == 0 || (rc == NIECONN_PENDING && pHdl)) {
    *pHandle = pHdl->mHdl;
    NiIEndCreating(pHdl);
  }
  return rc;
}

// The counterpart of ByName, with both names null. hostPort is in host byte order and converted
// for the connect: 3200 (0x0C80) becomes 0x800C on a little-endian machine.
int ByAddr(const ConnectForm &f, const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
           DPTRC_HDL_VAR *ppTrc, NI_HDL *pHandle) {
  NI_CHECK_PARAM(f.fn, pNodeAddr == NULL);
  NI_CHECK_PARAM(f.fn, pHandle == NULL);
  *pHandle = NI_INVALID_HDL;
  NITAB *pHdl = nullptr;
  int rc = NiBufIConnect(nullptr, nullptr, pNodeAddr, NiNetServno(hostPort), f.protocol, timeout,
                         f.raw, f.buffered, ppTrc ? ppTrc : &tf, &pHdl);
  if (rc == 0 || (rc == NIECONN_PENDING && pHdl)) {
    *pHandle = pHdl->mHdl;
    NiIEndCreating(pHdl);
  }
  return rc;
}
}  // namespace

// The braces hold name, protocol, raw and buffered in that order. The null trace handle makes
// ByName use the address of tf.
int NiHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle) {
  return ByName({cU("NiHandle"), 0, 0, 0}, pHostName, pServName, timeout, nullptr, pHandle);
}
int NiRawHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle) {
  return ByName({cU("NiRawHandle"), 0, 1, 0}, pHostName, pServName, timeout, nullptr, pHandle);
}
int NiBufHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle) {
  return ByName({cU("NiBufHandle"), 0, 0, 1}, pHostName, pServName, timeout, nullptr, pHandle);
}
int NiBufRawHandle(const ZOR_UC *pHostName, const ZOR_UC *pServName, int timeout, NI_HDL *pHandle) {
  return ByName({cU("NiBufRawHandle"), 0, 1, 1}, pHostName, pServName, timeout, nullptr, pHandle);
}
int NiHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout, NI_HDL *pHandle) {
  return ByAddr({cU("NiHandleForAddr"), 0, 0, 0}, pNodeAddr, hostPort, timeout, nullptr, pHandle);
}
int NiRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
                       NI_HDL *pHandle) {
  return ByAddr({cU("NiRawHandleForAddr"), 0, 1, 0}, pNodeAddr, hostPort, timeout, nullptr,
                pHandle);
}
int NiBufHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
                       NI_HDL *pHandle) {
  return ByAddr({cU("NiBufHandleForAddr"), 0, 0, 1}, pNodeAddr, hostPort, timeout, nullptr,
                pHandle);
}
int NiBufRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int timeout,
                          NI_HDL *pHandle) {
  return ByAddr({cU("NiBufRawHandleForAddr"), 0, 1, 1}, pNodeAddr, hostPort, timeout, nullptr,
                pHandle);
}
int NiHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, int timeout,
                     NI_HDL *pHandle) {
  return ByName({cU("NiHandleForProto"), protocol, 0, 0}, pHostName, pServName, timeout, nullptr,
                pHandle);
}
int NiRawHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, int timeout,
                        NI_HDL *pHandle) {
  return ByName({cU("NiRawHandleForProto"), protocol, 1, 0}, pHostName, pServName, timeout, nullptr,
                pHandle);
}
int NiBufHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, int timeout,
                        NI_HDL *pHandle) {
  return ByName({cU("NiBufHandleForProto"), protocol, 0, 1}, pHostName, pServName, timeout, nullptr,
                pHandle);
}
int NiBufRawHandleForProto(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol,
                           int timeout, NI_HDL *pHandle) {
  return ByName({cU("NiBufRawHandleForProto"), protocol, 1, 1}, pHostName, pServName, timeout,
                nullptr, pHandle);
}
// Only raw == 1 counts as raw, so a 2 becomes 0, while buffered is passed on unchanged. A null
// ppTrc falls back to tf here as well.
int NiHandleEx(const ZOR_UC *pHostName, const ZOR_UC *pServName, int protocol, unsigned char raw,
               unsigned char buffered, int timeout, DPTRC_HDL_VAR *ppTrc, NI_HDL *pHandle) {
  return ByName(
      {cU("NiHandleEx"), protocol, static_cast<unsigned char>(raw == 1 ? 1 : 0), buffered},
      pHostName, pServName, timeout, ppTrc, pHandle);
}
// Treats raw, buffered and ppTrc as NiHandleEx does; the port is expected in host byte order.
int NiHandleForAddrEx(const NI_NODEADDR *pNodeAddr, uint16_t hostPort, int protocol,
                      unsigned char raw, unsigned char buffered, int timeout, DPTRC_HDL_VAR *ppTrc,
                      NI_HDL *pHandle) {
  return ByAddr(
      {cU("NiHandleForAddrEx"), protocol, static_cast<unsigned char>(raw == 1 ? 1 : 0), buffered},
      pNodeAddr, hostPort, timeout, ppTrc, pHandle);
}
