// Socket options of NI handles (ni.h): one option each, set or read on
// the handle's socket through the layer's option steps, so that callers
// never touch the descriptor.
#include "krn/ni/niint.h"

namespace {

// Sets and reads single socket options on NI handles. Each call turns the handle number into a
// held reference, wraps a local value in an SI_OPT_VAL and passes it to NiISetSockOpt or
// NiIGetSockOpt, mostly by way of SetInt, GetFlag or GetInt. An invalid handle gives NIEINVAL, and
// listen handles are refused except for address reuse. The getters read into locals first and
// write the caller's variables only on success, so a failed read leaves them as they were.
const ZOR_UC *OnOffText(int onOff) { return (onOff & 0xFF) == 1 ? cU("TRUE") : cU("FALSE"); }

// The handle, held for the whole call (a socket closed and given to
// another connection meanwhile must not get the option), or an empty hold
// with the refusal recorded: an invalid handle, and unless listenOk a
// listen handle.
NiIHdlRef Target(NI_HDL hdl, const ZOR_UC *fn, bool listenOk) {
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  // The reference is tested first, since an invalid handle leaves nothing to read mType from.
  if (p && !listenOk && p->mType == NI_LISTEN) {
    NiIParamInvalid(fn, cU("pHdl->mType == NI_LISTEN"), cU(__FILE__), __LINE__);
    return NiIHdlRef();
  }
  return p;
}

// Common path of the setters whose option is a plain int. The text describes the value for on/off
// options and is null for numbers. The option points at the parameter itself, which lives until
// the call returns.
int SetInt(NI_HDL hdl, const ZOR_UC *fn, int level, int option, int value, const ZOR_UC *text) {
  NiIHdlRef p = Target(hdl, fn, false);
  // Target has already recorded why, so only the code is returned.
  if (!p) return NIEINVAL;
  SI_OPT_VAL v{};
  v.pValue = &value;
  v.valueLen = sizeof value;
  return NiISetSockOpt(p, level, option, &v, text);
}

// An on/off option read into the caller's whole int: 0 or 1. The socket
// layer hands such options back as one byte.
int GetFlag(NITAB *p, int level, int option, int *pValue) {
  // A one-byte answer put straight into the caller's int would leave its other three bytes as they
  // were. It is therefore read here and then widened, and any nonzero byte becomes 1.
  unsigned char on = 0;
  SI_OPT_VAL v{};
  v.pValue = &on;
  v.valueLen = sizeof on;
  int rc = NiIGetSockOpt(p, level, option, &v);
  if (rc == 0) *pValue = on ? 1 : 0;
  return rc;
}

// Counterpart of GetFlag for options that come back as a full int, such as buffer sizes and hop
// counts; the value is passed on unchanged.
int GetInt(NITAB *p, int level, int option, int *pValue) {
  int value = 0;
  SI_OPT_VAL v{};
  v.pValue = &value;
  v.valueLen = sizeof value;
  int rc = NiIGetSockOpt(p, level, option, &v);
  if (rc == 0) *pValue = value;
  return rc;
}

// The multicast interface is an IPv4 option; other sockets are refused.
int RefuseNotIPv4(NITAB *p, const ZOR_UC *fn) {
  // The refusal goes both to the error record and to the trace, with the socket's family in the
  // text so that the reason can be seen from either.
  NI_ERR_SET(NIEINVAL, cU("%s: multicast interface needs an IPv4 socket (hdl %d; family %s)"), fn,
             p->mHdl, NiIFamShort(&p->con.mSocket));
  NI_TRC_WARN(NiIHdlTf(p), cU("%s: multicast interface needs an IPv4 socket (hdl %d; family %s)\n"),
              fn, p->mHdl, NiIFamShort(&p->con.mSocket));
  return NIEINVAL;
}

}  // namespace

int NiSetTCP_NoDelay(NI_HDL hdl, int onOff) {
  return SetInt(hdl, cU("NiSetTCP_NoDelay"), SI_IPPROTO_TCP, SI_TCP_NODELAY, onOff,
                OnOffText(onOff));
}

// The hop count limits how far multicast datagrams travel: 1 keeps them within the local network.
int NiSetIP_MulticastTTL(NI_HDL hdl, int hops) {
  return SetInt(hdl, cU("NiSetIP_MulticastTTL"), SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, hops, nullptr);
}

int NiSetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR ifAddr) {
  static const ZOR_UC *fn = cU("NiSetIP_MulticastIF");
  NiIHdlRef p = Target(hdl, fn, false);
  if (!p) return NIEINVAL;
  // Comes after Target, because the family can only be read from a valid handle.
  if (p->con.mSocket.family != SI_AF_INET) return RefuseNotIPv4(p, fn);
  SI_OPT_VAL v{};
  v.pValue = &ifAddr.addr[12];
  v.valueLen = 4;
  return NiISetSockOpt(p, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &v, nullptr);
}

int NiSetSO_RcvBuf(NI_HDL hdl, int size) {
  return SetInt(hdl, cU("NiSetSO_RcvBuf"), SI_SOL_SOCKET, SI_SO_RCVBUF, size, nullptr);
}

int NiSetSO_SndBuf(NI_HDL hdl, int size) {
  return SetInt(hdl, cU("NiSetSO_SndBuf"), SI_SOL_SOCKET, SI_SO_SNDBUF, size, nullptr);
}

int NiSetSO_Linger(NI_HDL hdl, int onOff, int seconds) {
  static const ZOR_UC *fn = cU("NiSetSO_Linger");
  NiIHdlRef p = Target(hdl, fn, false);
  if (!p) return NIEINVAL;
  // Linger consists of two values and so uses pOnOff and pTimeout instead of pValue. The switch is
  // cut to its low byte, the same byte the text below is chosen by: 256 counts as off in both.
  unsigned char on = static_cast<unsigned char>(onOff);
  SI_OPT_VAL v{};
  v.pOnOff = &on;
  v.pTimeout = &seconds;
  return NiISetSockOpt(p, SI_SOL_SOCKET, SI_SO_LINGER, &v,
                       (onOff & 0xFF) == 1 ? cU("ON") : cU("OFF"));
}

int NiSetSO_KeepAlive(NI_HDL hdl, int onOff) {
  return SetInt(hdl, cU("NiSetSO_KeepAlive"), SI_SOL_SOCKET, SI_SO_KEEPALIVE, onOff,
                OnOffText(onOff));
}

int NiSetSO_ReuseAddr(NI_HDL hdl, int onOff) {
  static const ZOR_UC *fn = cU("NiSetSO_ReuseAddr");
  // Listen handles are let through here, as reusing an address matters most for the socket that
  // binds a server's port.
  NiIHdlRef p = Target(hdl, fn, true);
  if (!p) return NIEINVAL;
  SI_OPT_VAL v{};
  v.pValue = &onOff;
  v.valueLen = sizeof onOff;
  int rc = NiISetSockOpt(p, SI_SOL_SOCKET, SI_SO_REUSEADDR, &v, OnOffText(onOff));
  // Stream and listen handles are finished after the first option, and so is any handle on which
  // it failed. If the second option fails on a datagram handle, its error is returned while the
  // first stays set.
  if (rc != 0 || (p->mType != NI_DG_CONNECTED && p->mType != NI_DG_UNCONNECTED)) return rc;
  // Datagram receivers (multicast groups) share a port only with both.
  return NiISetSockOpt(p, SI_SOL_SOCKET, SI_SO_REUSEPORT, &v, OnOffText(onOff));
}

int NiGetTCP_NoDelay(NI_HDL hdl, int *pValue) {
  static const ZOR_UC *fn = cU("NiGetTCP_NoDelay");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  // The conditions name the refused cases. They follow the handle test because the second one
  // reads the handle's type.
  NI_CHECK_PARAM(fn, pValue == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  return GetFlag(pHdl, SI_IPPROTO_TCP, SI_TCP_NODELAY, pValue);
}

int NiGetIP_MulticastTTL(NI_HDL hdl, int *pHops) {
  static const ZOR_UC *fn = cU("NiGetIP_MulticastTTL");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHops == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  // Read as an int, not through GetFlag, which would turn a hop count of 5 into 1.
  return GetInt(pHdl, SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, pHops);
}

int NiGetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR *pAddr) {
  static const ZOR_UC *fn = cU("NiGetIP_MulticastIF");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pAddr == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  if (pHdl->con.mSocket.family != SI_AF_INET) return RefuseNotIPv4(pHdl, fn);
  NI_NODEADDR a = NI_ADDR_ANY_I4_INIT;
  SI_OPT_VAL v{};
  v.pValue = &a.addr[12];
  v.valueLen = 4;
  int rc = NiIGetSockOpt(pHdl, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &v);
  if (rc == 0) *pAddr = a;
  return rc;
}

int NiGetSO_RcvBuf(NI_HDL hdl, int *pValue) {
  static const ZOR_UC *fn = cU("NiGetSO_RcvBuf");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pValue == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  // The system may report another size than the one set; Linux, for example, doubles it.
  return GetInt(pHdl, SI_SOL_SOCKET, SI_SO_RCVBUF, pValue);
}

int NiGetSO_SndBuf(NI_HDL hdl, int *pValue) {
  static const ZOR_UC *fn = cU("NiGetSO_SndBuf");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pValue == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  return GetInt(pHdl, SI_SOL_SOCKET, SI_SO_SNDBUF, pValue);
}

int NiGetSO_Linger(NI_HDL hdl, int *pOnOff, int *pTimeout) {
  static const ZOR_UC *fn = cU("NiGetSO_Linger");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pOnOff == NULL);
  NI_CHECK_PARAM(fn, pTimeout == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  unsigned char on = 0;
  int seconds = 0;
  SI_OPT_VAL v{};
  v.pOnOff = &on;
  v.pTimeout = &seconds;
  int rc = NiIGetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_LINGER, &v);
  // Both results are written together or not at all, so a caller never sees a new switch beside an
  // old timeout.
  if (rc == 0) {
    *pOnOff = on ? 1 : 0;
    *pTimeout = seconds;
  }
  return rc;
}

int NiGetSO_KeepAlive(NI_HDL hdl, int *pValue) {
  static const ZOR_UC *fn = cU("NiGetSO_KeepAlive");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pValue == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  return GetFlag(pHdl, SI_SOL_SOCKET, SI_SO_KEEPALIVE, pValue);
}

// Has no listen check, in line with NiSetSO_ReuseAddr. Only the address option is read; the port
// option that datagram handles get as well is not reported.
int NiGetSO_ReuseAddr(NI_HDL hdl, int *pValue) {
  static const ZOR_UC *fn = cU("NiGetSO_ReuseAddr");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pValue == NULL);
  return GetFlag(pHdl, SI_SOL_SOCKET, SI_SO_REUSEADDR, pValue);
}
