// The context forms (MsI*) of the message-server client and what its files
// share: the message buffer and its conversions, the error recording and
// the trace idiom. Not for callers outside krn/ms.
#pragma once

#include <cstring>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ms/ms.h"

// Error information of this layer.
#define MS_COMPNAME cU("MS (message handling interface, multithreaded)")
inline constexpr int MS_ERR_VERSION = 4;
#define MS_MODULE_CONN cU("msxxi_mt")
#define MS_MODULE_TAB cU("msxx_mt")

// Lines of the layer go to the default trace file.
#define MS_TRC(level, ...) DPTRC(level, tf, __VA_ARGS__)
#define MS_TRC_ERR(...) DPTRCERR(tf, __VA_ARGS__)

/* ---------------------------------------------------------- the buffer */

// Makes the context's message buffer ready for a new message with the
// default header. 0 or MSENILAYER (no buffer; the header pointer kept).
int MsIBufInit(MS_CONN *conn);
// The allocation function of the context's NI handle: a buffer of
// MS_BUFFER_LN bytes with MsIBufFree as its release. 0; NIETOO_BIG for a
// size above MS_BUFFER_LN (the message would not fit: the receive fails
// instead of overrunning); MSENILAYER when NI has no buffer.
int MsIBufAlloc(NIBUFFER **ppBuffer, unsigned size, const ZOR_UC *tag);
void MsIBufFree(NIBUFFER **ppBuffer);

/* ------------------------------------------------------ the conversions */

// A version-4 message of len bytes in the layout of target version 3 or
// 0-2 at dst (room for len + 118); *pOutLen the converted length. Nothing
// for a target above 3.
void MsIIConvertHeaderOut(const ZOR_RAW *msg, ZOR_RAW *dst, int len, int *pOutLen, int ownVersion,
                          int targetVersion);
// Converts into dst when the partner is older (*ppOut = dst), else *ppOut
// = msg and *pOutLen = len. ppOut and pOutLen may be null.
void MsIConvertHeaderOut2(const ZOR_RAW *msg, ZOR_RAW *dst, const ZOR_RAW **ppOut, int len,
                          int *pOutLen, int ownVersion, int partnerVersion);
// The same into the calling thread's conversion buffer. 0; MSENOMEM when
// the thread has none and none can be made (*ppOut null, *pOutLen 0).
int MsIConvertHeaderOut(const ZOR_RAW *msg, const ZOR_RAW **ppOut, int len, int *pOutLen,
                        int ownVersion, int partnerVersion);
// Converts a received message of an older version in place into version
// 4 (the space behind it must hold len + 40 bytes for version 3).
// *pOutLen the new length, -1 when shorter than its header. 0; or
// MSEMSGDESTROYED for a version-3 message of more than 10000 data bytes
// (nothing changed, *pOutLen = len).
int MsIConvertHeaderIn(ZOR_RAW *msg, int len, int *pOutLen, int ownVersion, int msgVersion);
// In place between ASCII and EBCDIC, fields within len bytes only.
// FromNet: 1 when the message carried the EBCDIC eyecatcher, else 0.
void MsBufConvertToNet(ZOR_RAW *msg, int len);
int MsBufConvertFromNet(ZOR_RAW *msg, int len);
// The calling thread's conversion buffer (MS_BUFFER_LN + 118 bytes), made
// on its first use; null when it cannot be made.
ZOR_RAW *MsICvtBuf(void);
inline constexpr int MS_CVTBUF_LEN = MS_BUFFER_LN + (MS_V2_HDR_LEN - MS_HDR_LEN);

/* --------------------------------------------------------- the context */

int MsIInit(void);
void MsIReset(MS_CONN *conn);
// Tests only: the process back to before MsRInit (the table's slots reset
// and freed; the mutex stays, as after a failed MsRInit). No slot may be
// in use by another thread.
void MsIResetTableForTest(void);
int MsIFreeResource(MS_CONN *conn);
int MsIParam(MS_CONN *conn, int mode, int param, int *pValue);
inline constexpr int MS_PARAM_SET = 2;
inline constexpr int MS_PARAM_GET = 1;
int MsIIsAttached(MS_CONN *conn);
int MsILastNiRc(MS_CONN *conn);
int MsIPrvGetHdl(MS_CONN *conn);
int MsIPrvGetHdl2(MS_CONN *conn, MS_EXIT_FN exitFn);
int MsIAttach(MS_CONN *conn, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
              const ZOR_UC *host, const ZOR_UC *service, int version, unsigned char domain,
              const ZOR_UC *relText, int rel1, int rel2, int rel3);
int MsIAttachEx(MS_CONN *conn, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
                const ZOR_UC *host, const ZOR_UC *service, int version, unsigned char domain,
                const ZOR_UC *relText, int rel1, int rel2, int rel3, unsigned char loginIflag,
                const void *loginData, int loginLen, void *answerBuf, int *pAnswerLen,
                MS_CONN **ppConnOut, unsigned char async);
int MsIDetach(MS_CONN *conn);
// The end of an exchange whose question went out: when its wait ran out
// (rc MSENOMSG or MSEWAKEUP) or it ended on a message that was not for this
// client (MSEWRONGNAME, MSEWRONGTYPE) or on a shutdown notice
// (MSESHUTDOWN, MSESOFTSHUTDOWN), the answer may still come and would be
// taken for the next question on the connection, so the connection is
// detached and its owner attaches anew; so too when it ended on a message
// that announces further parts (MSEMOREDATA), which only the client list
// reads. rc is returned unchanged.
int MsIAfterExchange(MS_CONN *conn, const ZOR_UC *fn, int rc);
// An exchange that ends, with rc, before it has read the whole answer (the
// server announced further parts): what is still on its way would be taken
// for the next question's answer, so the connection is detached and its
// owner attaches anew. rc is returned unchanged.
int MsILeaveAnswer(MS_CONN *conn, const ZOR_UC *fn, int rc);
[[nodiscard]] int MsINiWrite(MS_CONN *conn, int length);
int MsINiRead(MS_CONN *conn, int timeout, int *pLength, int *pNiRc);
int MsISnd2(MS_CONN *conn, const void *data1, int len1, const void *data2, int len2,
            const ZOR_UC *toname, unsigned char msgtype, const ZOR_RAW *key, int msflag,
            int msiflag, int mserrno);
int MsIReceive(MS_CONN *conn, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pMsflag,
               ZOR_UC *fromname, int wait);
// The most wake-up messages one receive reads in a row before it returns
// MSEWAKEUP: a server that never stops sending them cannot hold the caller,
// not even one that waits without limit.
inline constexpr int MS_MAX_WAKEUPS = 500;
// Keeps a copy of the message that the last MsIReceive on conn handed out
// (dataLen data bytes behind its header, from the 40-character sender) for
// the caller's next MsReceive. 0; MSENOMEM when it would take the kept
// messages beyond msIHeldMax bytes or its room cannot be had (traced;
// nothing kept).
int MsIHold(MS_CONN *conn, const ZOR_UC *fn, int dataLen, const ZOR_UC *from);
inline constexpr int MS_HELD_MAX = 1 << 20;
// The bound of the kept messages, MS_HELD_MAX; tests lower it.
extern int msIHeldMax;
// Hands out the oldest kept message as MsIReceive would, from conn's
// buffer: true and its outputs (any may be null) and *pRc its mserrno;
// false when none is kept.
bool MsITakeHeld(MS_CONN *conn, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pMsflag,
                 ZOR_UC *fromname, int *pRc);
// Frees the kept messages (traced when there were any).
void MsIDropHeld(MS_CONN *conn);
int MsISndTypeOnce(MS_CONN *conn, const void *data, int len, unsigned char msgtype, int msflag,
                   ZOR_UC *fromnameOut);
int MsIModState(MS_CONN *conn, int state);
int MsIModTypes(MS_CONN *conn, unsigned char types);
void MsIErrSet(MS_CONN *conn, int rc);
// Release information (the attach registers it; the answer's code).
int MsISetRelInfoForClient(MS_CONN *conn, const ZOR_UC *clientName, const ZOR_UC *release, int rel1,
                           int rel2, int rel3, int wait, int waitMs, ZOR_RAW *dst, int *pDstLen);

// The context of a handle form: 0 and *ppConn; MSENOTINIT (no table);
// MSEINVHDL (out of range, slot free). Takes no lock.
int MsISlot(int h, MS_CONN **ppConn);

// The host of a context as it may be shown: a route string with its
// passwords masked.
void MsISecHost(const ZOR_UC *host, ZOR_UC *out, int size);
// The hex dump of MsIPrintBinary written whatever the trace level, as at
// level 2: the reports of bytes that are no message of this protocol show
// them even with the trace off. The process's level is left alone, so that
// other threads' lines stay at theirs.
void MsIPrintBinaryRaised(FILE *trace, const void *data, int size);
// Records error information of an MS code whose text takes host and
// service (MSEWRONGSERVER, MSECONNFAILED, MSEREADFAILED) and traces it
// from the given trace level on.
void MsIErrSetServer(MS_CONN *conn, int rc, int line, int traceLevel = 1);
// Records an MS code with a filled text and traces it from the given trace
// level on (2 for the reports of bytes that are no message of this
// protocol, which a dump follows).
void MsIErrSetText(int rc, const ZOR_UC *text, int line, int traceLevel = 1);
// The error text of rc (MsTxt) filled with the arguments.
void MsIFormatCodeText(ZOR_UC *out, size_t size, int rc, ...);

/* ------------------------------------------------------ opcode requests */

// MS_REQUEST, or MS_ONE_WAY for wait 0 with waitMs -2.
int MsIOpFlag(int wait, int waitMs);
// Sends requestLen bytes to "MSG_SERVER" and, when wait, takes as reply the
// next message from "MSG_SERVER" carrying the request's opcode (others, and
// the replies still owed to requests of the opcode sent without waiting,
// are traced and skipped), each receive waiting waitMs (-1 no limit).
// Without wait, a request that asks for a reply (MS_REQUEST) is counted in
// op_owed. The
// reply's retcode; MSENOMSG after the third empty wait, or once three wait
// periods passed without the reply; MSEHEADERINCOMPLETE for a reply under
// 4 bytes; a send or receive code. *ppReply points into the connection's
// buffer. opcode only names the trace lines.
int MsOpSendReceive(MS_CONN *conn, int opcode, const ZOR_RAW *request, int requestLen,
                    ZOR_RAW **ppReply, int *pReplyLen, int wait, int waitMs, int msflag);
// Whether a 40-character sender name is "MSG_SERVER" (blank or NUL padded).
bool MsIFromMsgServer(const ZOR_UC *sender);
// Whether a message just received (data, len, its flag and 40-character
// sender) is the reply to an opcode request sent on conn without waiting
// (MS_CONN::op_owed); if so it is counted off. drop: the reader that met it
// did not ask for it and drops it (traced under fn). asked: the request of
// a reader waiting for its own reply (askedLen bytes), or null.
bool MsIOpOwedReply(MS_CONN *conn, const ZOR_UC *fn, const ZOR_RAW *data, int len, int flag,
                    const ZOR_UC *sender, bool drop, const ZOR_RAW *asked = nullptr,
                    int askedLen = 0);
// The common steps of an operation: with dst and pDstLen the request bytes
// only, else the exchange, traced under fn on failure.
int MsIOpRun(MS_CONN *conn, const ZOR_UC *fn, const ZOR_RAW *req, int reqLen, int wait, int waitMs,
             void *dst, int *pDstLen, ZOR_RAW **ppReply, int *pReplyLen);
// Whether an address is IPv4-mapped (::ffff:a.b.c.d).
inline bool MsIIsMapped(const NI_NODEADDR *a) {
  static const ZOR_RAW kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return a != nullptr && memcmp(a->addr, kPrefix, 12) == 0;
}
// The IPv4 part of a mapped address into *v4 and v4; null for any other
// address (the plain address forms send a mapped address both ways).
inline const int *MsIMappedV4(const NI_NODEADDR *addr, int *v4) {
  if (!MsIIsMapped(addr)) return nullptr;
  memcpy(v4, addr->addr + 12, 4);
  return v4;
}
// A handle form: op(context of h), or the handle's code (MSENOTINIT,
// MSEINVHDL) with nothing sent.
template <class Op>
int MsIOnHandle(int h, Op op) {
  MS_CONN *conn = nullptr;
  const int rc = MsISlot(h, &conn);
  return rc != 0 ? rc : op(conn);
}
// A request-bytes form: op() when dst and pDstLen are given, else
// MSOP_EINVAL.
template <class Op>
int MsIToBuf(const void *dst, const int *pDstLen, Op op) {
  return dst == nullptr || pDstLen == nullptr ? MSOP_EINVAL : op();
}
// Big-endian numbers of the opcode payloads.
inline void MsIPut32(ZOR_RAW *p, int v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<ZOR_RAW>(u >> 24);
  p[1] = static_cast<ZOR_RAW>(u >> 16);
  p[2] = static_cast<ZOR_RAW>(u >> 8);
  p[3] = static_cast<ZOR_RAW>(u);
}
inline uint32_t MsIGet32(const ZOR_RAW *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// The head of a property request: the opcode header (version 1, charset
// 0), the client name field and the property number at 44; its 48 bytes.
int MsIPropHead(ZOR_RAW *req, ZOR_RAW opcode, const ZOR_UC *clientName, int property);
inline constexpr ZOR_RAW MS_OP_SET_PROPERTY = 67, MS_OP_GET_PROPERTY = 68, MS_OP_DEL_PROPERTY = 69;
// A client name as trace lines show it: "myself" for none.
inline const ZOR_UC *MsIWho(const ZOR_UC *name) {
  return name != nullptr && name[0] != 0 ? name : cU("myself");
}
// A 40-byte name field: zeros, then at most 40 characters of name.
void MsIOpName(ZOR_RAW *field, const ZOR_UC *name);
int MsIOpcode(MS_CONN *conn, int opcode, int version, int wait, int waitMs, void *dst,
              int *pDstLen);
int MsILongClientList(MS_CONN *conn, int wait, int waitMs);
int MsIGetSecurityKeyByName(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC **pSecname, int wait,
                            int waitMs, void *dst, int *pDstLen);
int MsIShutdownClient(MS_CONN *conn, const ZOR_UC *name, int type, const ZOR_UC *text, int wait,
                      int waitMs, void *dst, int *pDstLen);
int MsIClientList(MS_CONN *conn, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly,
                  int activeOnly);
int MsIIClientList(int *pRequest, int *pReqLen);
int MsIIIClientList(MS_CONN *conn, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly,
                    int activeOnly, int *pRequest, int *pReqLen);

/* -------------------------------------------------------- logon entries */

// Writes a record at rec (room for MS_LOGON_REC_MAX bytes); its length.
int MsIBuildLogonData(ZOR_RAW *rec, const ZOR_UC *name, int protocol, uint16_t port,
                      const NI_NODEADDR *ipv6, const int *ipv4, const ZOR_UC *protName,
                      const ZOR_UC *host, const ZOR_UC *misc);
int MsIExtractLogon(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2,
                    ZOR_UC *host, int hostSize, NI_NODEADDR *pIpv6, int *pIpv4, uint16_t *pPort,
                    ZOR_UC *misc, int miscSize);
int MsIGetLogon(MS_CONN *conn, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host,
                int hostSize, NI_NODEADDR *pIpv6, int *pIpv4, uint16_t *pPort, ZOR_UC *misc,
                int miscSize, int wait, int waitMs, void *dst, int *pDstLen);
int MsIGetLogonGroupSnc(MS_CONN *conn, const ZOR_UC *group, NI_NODEADDR *pIpv6, int *pIpv4,
                        uint16_t *pPort, ZOR_UC *word, int wordSize, ZOR_UC *rest, int restSize,
                        int wait, int waitMs);
// The split of a secure group's misc text (first word, rest of the line),
// each copied by the rule of MsGetLogonGroupSnc.
void MsISplitSncMisc(const ZOR_UC *misc, ZOR_UC *word, int wordSize, ZOR_UC *rest, int restSize);
int MsISetLogon(MS_CONN *conn, int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, const ZOR_UC *misc,
                int wait, int waitMs, void *dst, int *pDstLen);
int MsIDelLogon(MS_CONN *conn, int protocol, int wait, int waitMs, void *dst, int *pDstLen);

/* -------------------------------------------- client attributes, look-ups */

int MsISetTextForClient(MS_CONN *conn, const ZOR_UC *clientName, const ZOR_UC *text, int wait,
                        int waitMs, ZOR_RAW *dst, int *pDstLen, int asProperty);
int MsIGetAltIpadr(MS_CONN *conn, const ZOR_UC *clientName, int *pCount6, NI_NODEADDR **pList6,
                   int *pCount4, int **pList4, int wait, int waitMs, ZOR_RAW *dst, int *pDstLen);
// The 68-byte request of one alternative address (set or delete).
inline constexpr int MS_ALT_REQ_LEN = 68;
void MsIAltIpadrRequest(ZOR_RAW *req, ZOR_RAW opcode, const ZOR_UC *clientName,
                        const NI_NODEADDR *ipv6, const int *ipv4);
int MsISetAltIpadr(MS_CONN *conn, const ZOR_UC *clientName, const NI_NODEADDR *ipv6,
                   const int *ipv4, int wait, int waitMs, ZOR_RAW *dst, int *pDstLen);
int MsIChangeMyIPAddress(MS_CONN *conn, const NI_NODEADDR *ipv6, const int *ipv4, int wait,
                         int waitMs);
int MsIGetNameByIpAdr(MS_CONN *conn, const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pName,
                      int wait, int waitMs, ZOR_RAW *dst, int *pDstLen, int version1);
int MsIGetSecurityKeyByIpAdr(MS_CONN *conn, const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                             const ZOR_UC **pSecname, int wait, int waitMs, ZOR_RAW *dst,
                             int *pDstLen);
int MsISendMeChangesEx(MS_CONN *conn, int wait, int waitMs, int opcode, int version);
int MsIClientListAsync(MS_CONN *conn);

/* ------------------------------------------------ properties, counters */

int MsIGetService(MS_CONN *conn, const ZOR_UC *name, int max, int *pCount, ZOR_RAW *services,
                  int wait, int waitMs, void *dst, int *pDstLen);
int MsISetService(MS_CONN *conn, const ZOR_UC *name, int service, int wait, int waitMs, void *dst,
                  int *pDstLen);
int MsIDelService(MS_CONN *conn, const ZOR_UC *name, int service, int wait, int waitMs, void *dst,
                  int *pDstLen);
int MsIDelAllAltIpadr(MS_CONN *conn, const ZOR_UC *name, int wait, int waitMs, void *dst,
                      int *pDstLen);
int MsIDelAltIpadr(MS_CONN *conn, const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4,
                   int wait, int waitMs, void *dst, int *pDstLen);
int MsIGetTextFromClient(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen,
                         int wait, int waitMs, void *dst, int *pDstLen, int propertyForm);
int MsIDelTextFromClient(MS_CONN *conn, const ZOR_UC *name, int wait, int waitMs, void *dst,
                         int *pDstLen, int propertyForm);
int MsIGetRelInfoFromClient(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC **pRelease, int *pRel1,
                            int *pRel2, int *pRel3, int wait, int waitMs, void *dst, int *pDstLen);
int MsIGetProfileValue(MS_CONN *conn, const ZOR_UC *name, ZOR_UC *value, int *pValueLen, int wait,
                       int waitMs, void *dst, int *pDstLen);
int MsISetProfileValue(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC *value, int wait, int waitMs,
                       void *dst, int *pDstLen);
int MsICreateCounter(MS_CONN *conn, ZOR_UC *id, int init, int option, int wait, int waitMs,
                     void *dst, int *pDstLen);
int MsIDeleteCounter(MS_CONN *conn, ZOR_UC *id, int wait, int waitMs, void *dst, int *pDstLen);
int MsIIncrementCounter(MS_CONN *conn, ZOR_UC *id, int step, int wait, int waitMs, void *dst,
                        int *pDstLen);
int MsIDecrementCounter(MS_CONN *conn, ZOR_UC *id, int step, int wait, int waitMs, void *dst,
                        int *pDstLen);
int MsIRegisterCounter(MS_CONN *conn, ZOR_UC *id, int threshold, int wait, int waitMs, void *dst,
                       int *pDstLen);
int MsIGetCounter(MS_CONN *conn, ZOR_UC *id, int *pValue, int *pSecond, int wait, int waitMs,
                  void *dst, int *pDstLen);
int MsILstCounter(MS_CONN *conn, int *pTotal, int *pCount, ZOR_RAW **pList, int wait, int waitMs,
                  void *dst, int *pDstLen);

/* ---------------------------------------------------- general operations */

int MsIIsAllowed(MS_CONN *conn, const ZOR_UC *host, ZOR_UC **pText, int wait, int waitMs);
int MsILstOpenRequests(MS_CONN *conn, int *pCount, ZOR_RAW **pList, int wait, int waitMs, void *dst,
                       int *pDstLen);
int MsIReloadFile(MS_CONN *conn, int type, int wait, int waitMs, void *dst, int *pDstLen);
int MsIGetStatistik(MS_CONN *conn, ZOR_RAW **pData, int wait, int waitMs, void *dst, int *pDstLen);
int MsISendKeepalive(MS_CONN *conn, int wait, int waitMs, int msflag);
int MsISetMySecurityKey(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC *secname, int wait,
                        int waitMs);
int MsIDiscClient(MS_CONN *conn, const ZOR_UC *name, int wait, int waitMs, void *dst, int *pDstLen);
int MsISetGetNiTrace(MS_CONN *conn, const ZOR_UC *name, int on, int set, int *pState, int wait,
                     int waitMs, void *dst, int *pDstLen);
int MsIDump(MS_CONN *conn, const ZOR_UC *name, int index, int action, int level,
            const ZOR_UC **pText, int *pTextLen, int wait, int waitMs, void *dst, int *pDstLen);
int MsIGetJ2EEClusterStatistics(MS_CONN *conn, ZOR_UC *dst, int size);
int MsISetVirtHost(MS_CONN *conn, const ZOR_UC *clientName, int vhost, int protocol,
                   const ZOR_UC *host, const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port,
                   int wait, int waitMs, void *dst, int *pDstLen);
int MsIGetVirtHost(MS_CONN *conn, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                   int hostSize, NI_NODEADDR *pIpv6, int *pIpv4, uint16_t *pPort, int wait,
                   int waitMs, void *dst, int *pDstLen);
int MsIDelVirtHost(MS_CONN *conn, const ZOR_UC *clientName, int vhost, int protocol, int wait,
                   int waitMs, void *dst, int *pDstLen);

// The client list's bound, MS_LIST_MAX_ENTRIES; tests lower it so that a
// list beyond it needs a few parts, not a hundred thousand entries.
extern int msIListMaxEntries;
