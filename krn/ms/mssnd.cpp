// The send operations, receiving and the state and type changes in their
// default and handle forms.
#include <cstring>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

// Sends and receives messages, either on the process's default connection or on one chosen by a
// handle. The two forms of a send share one helper, which finds the connection, makes the checks
// its kind of send needs and passes the message to MsISnd2 or MsISndTypeOnce. The first check that
// fails ends the call with its code before anything is sent. A receive takes a message held back
// earlier before it reads a new one, while state and type changes just find the connection and
// pass the value on.
const ZOR_RAW kZeroKey[8] = {0};

// The slot of a handle form (MSENOTINIT, MSEINVHDL) or the default
// connection.
int Conn(bool handleForm, int h, MS_CONN **ppConn) {
  // The default connection is not in the handle table, so this path ignores h, cannot fail and
  // works before MsRInit.
  if (!handleForm) {
    *ppConn = MsGetMyConn();
    return 0;
  }
  // The caller's pointer is set only when the result is 0.
  return MsISlot(h, ppConn);
}

// Refuses a null name and one that starts with '-', because "-" is the receiver that the type and
// broadcast sends pass when they address no single name. An empty name is let through.
int NameCheck(const ZOR_UC *fn, const ZOR_UC *name) {
  if (name != nullptr && name[0] != '-') return 0;
  MS_TRC_ERR(cU("%s: name invalid"), fn);
  return MSEWRONGNAME;
}

// Only MS_REQUEST and MS_REPLY need a key with at least one non-zero byte; a null key counts as
// zero. The exception is a receiver whose first 10 characters are MSG_SERVER, which may be sent a
// request without a key.
int KeyCheck(const ZOR_UC *fn, const ZOR_RAW *key, int msflag, const ZOR_UC *receiver) {
  if (msflag != MS_REQUEST && msflag != MS_REPLY) return 0;
  if (key != nullptr && memcmp(key, kZeroKey, 8) != 0) return 0;
  if (receiver != nullptr && strncmpUc(receiver, cU("MSG_SERVER"), 10) == 0) return 0;
  ZOR_UC flag[32];
  MS_TRC_ERR(cU("%s: msflag=%s, but mskey = %s"), fn, MsIFlagText(msflag, flag),
             MsKeyToStr(kZeroKey));
  return MSEINVAL;
}

// Type 0 is refused. The caller picks the code because the families differ: one-buffer type sends
// report MSEWRONGTYPE, two-buffer ones MSEINVAL.
int TypeCheck(const ZOR_UC *fn, unsigned char type, int code) {
  if (type != 0) return 0;
  MS_TRC_ERR(cU("%s: type %d invalid"), fn, type);
  return code;
}

// A send to a name (MS_SEND_NAME, a cluster id).
int SndName(bool hf, int h, const ZOR_UC *fn, const void *data, int len, const void *data2,
            int len2, const ZOR_UC *name, const ZOR_RAW *key, int msflag, int msiflag) {
  MS_CONN *conn = nullptr;
  int rc = Conn(hf, h, &conn);
  // Each check runs only while rc is 0, so a bad handle is reported before a bad name, and a bad
  // name before a bad key.
  if (rc == 0) rc = NameCheck(fn, name);
  if (rc == 0) rc = KeyCheck(fn, key, msflag, name);
  if (rc != 0) return rc;
  // A null key that got past KeyCheck is replaced by eight zero bytes, so MsISnd2 is given a real
  // key address.
  return MsISnd2(conn, data, len, data2, len2, name, 0, key ? key : kZeroKey, msflag, msiflag, 0);
}

// A send to the clients of a type.
int SndType(bool hf, int h, const ZOR_UC *fn, const void *data, int len, const void *data2,
            int len2, unsigned char type, int code, int msiflag) {
  MS_CONN *conn = nullptr;
  int rc = Conn(hf, h, &conn);
  if (rc == 0) rc = TypeCheck(fn, type, code);
  if (rc != 0) return rc;
  // A one-way message needs no key, which is why this helper takes none and skips KeyCheck.
  return MsISnd2(conn, data, len, data2, len2, cU("-"), type, kZeroKey, MS_ONE_WAY, msiflag, 0);
}

int SndBroadcast(bool hf, int h, const void *data, int len, const ZOR_RAW *key, int msflag) {
  MS_CONN *conn = nullptr;
  int rc = Conn(hf, h, &conn);
  // With "-" as the receiver the MSG_SERVER exception cannot apply, so a broadcast request or
  // reply must bring a non-zero key.
  if (rc == 0) rc = KeyCheck(cU("MsSndBroadcast"), key, msflag, cU("-"));
  if (rc != 0) return rc;
  return MsISnd2(conn, data, len, nullptr, 0, cU("-"), 0, key ? key : kZeroKey, msflag,
                 MS_J2EE_SEND_BROADCAST, 0);
}

// No key is taken or checked here, whatever msflag says.
int SndTypeOnce(bool hf, int h, const void *data, int len, unsigned char type, int msflag,
                ZOR_UC *server) {
  MS_CONN *conn = nullptr;
  int rc = Conn(hf, h, &conn);
  if (rc == 0) rc = TypeCheck(cU("MsSndTypeOnce"), type, MSEWRONGTYPE);
  if (rc != 0) return rc;
  return MsISndTypeOnce(conn, data, len, type, msflag, server);
}

// Checks nothing but the handle: receiver, type and key go through as they come. A caller that
// needs NameCheck, TypeCheck or KeyCheck has to run it first.
int SndPlain(bool hf, int h, const void *data, int len, const ZOR_UC *to, unsigned char type,
             const ZOR_RAW *key, int msflag, int msiflag, int mserrno) {
  MS_CONN *conn = nullptr;
  int rc = Conn(hf, h, &conn);
  if (rc != 0) return rc;
  return MsISnd2(conn, data, len, nullptr, 0, to, type, key ? key : kZeroKey, msflag, msiflag,
                 mserrno);
}

int SndShutdown(bool hf, int h, const ZOR_UC *name, unsigned char type, int soft) {
  // A null name, or one that starts with '-', selects the shutdown by type; any other name selects
  // the shutdown by name. The type is handed on in both cases.
  const bool named = name != nullptr && name[0] != '-';
  // The message has no data: whether the shutdown is soft travels in the error number alone.
  return SndPlain(hf, h, nullptr, 0, named ? name : cU("-"), type, kZeroKey, MS_ONE_WAY,
                  named ? MS_SEND_NAME : MS_SEND_TYPE, soft ? MSESOFTSHUTDOWN : MSESHUTDOWN);
}

}  // namespace

// Makes the default and the handle form of a send by name. Both trace under the same fn, so a line
// from MsRSndName reads MsSndName.
#define MS_NAME_FORMS(Name, Rname, fn, iflag)                                               \
  int Name(const void *data, int len, const ZOR_UC *name, const ZOR_RAW *key, int msflag) { \
    return SndName(false, 0, cU(fn), data, len, nullptr, 0, name, key, msflag, iflag);      \
  }                                                                                         \
  int Rname(int h, const void *data, int len, const ZOR_UC *name, const ZOR_RAW *key,       \
            int msflag) {                                                                   \
    return SndName(true, h, cU(fn), data, len, nullptr, 0, name, key, msflag, iflag);       \
  }
MS_NAME_FORMS(MsSndName, MsRSndName, "MsSndName", MS_SEND_NAME)
MS_NAME_FORMS(MsSndToClusterId, MsRSndToClusterId, "MsSndToClusterId", MS_J2EE_SEND_TO_CLUSTERID)

int MsSnd2Name(const void *data, int len, const void *data2, int len2, const ZOR_UC *name,
               const ZOR_RAW *key, int msflag) {
  return SndName(false, 0, cU("MsSnd2Name"), data, len, data2, len2, name, key, msflag,
                 MS_SEND_NAME);
}
int MsRSnd2Name(int h, const void *data, int len, const void *data2, int len2, const ZOR_UC *name,
                const ZOR_RAW *key, int msflag) {
  return SndName(true, h, cU("MsSnd2Name"), data, len, data2, len2, name, key, msflag,
                 MS_SEND_NAME);
}

int MsSndBroadcast(const void *data, int len, const ZOR_RAW *key, int msflag) {
  return SndBroadcast(false, 0, data, len, key, msflag);
}
int MsRSndBroadcas(int h, const void *data, int len, const ZOR_RAW *key, int msflag) {
  return SndBroadcast(true, h, data, len, key, msflag);
}

// The code argument is what a type of 0 returns from the generated pair.
#define MS_TYPE_FORMS(Name, Rname, fn, code, iflag)                             \
  int Name(const void *data, int len, unsigned char type) {                     \
    return SndType(false, 0, cU(fn), data, len, nullptr, 0, type, code, iflag); \
  }                                                                             \
  int Rname(int h, const void *data, int len, unsigned char type) {             \
    return SndType(true, h, cU(fn), data, len, nullptr, 0, type, code, iflag);  \
  }
// The two-buffer pair has no code argument because MSEINVAL is fixed for a type of 0.
#define MS_TYPE2_FORMS(Name, Rname, fn, iflag)                                                   \
  int Name(const void *data, int len, const void *data2, int len2, unsigned char type) {         \
    return SndType(false, 0, cU(fn), data, len, data2, len2, type, MSEINVAL, iflag);             \
  }                                                                                              \
  int Rname(int h, const void *data, int len, const void *data2, int len2, unsigned char type) { \
    return SndType(true, h, cU(fn), data, len, data2, len2, type, MSEINVAL, iflag);              \
  }
MS_TYPE_FORMS(MsSndType, MsRSndType, "MsSndType", MSEWRONGTYPE, MS_SEND_TYPE)
MS_TYPE_FORMS(MsSndTypeAck, MsRSndTypeAck, "MsSndTypeAck", MSEWRONGTYPE, MS_SEND_TYPE_ACK)
MS_TYPE2_FORMS(MsSnd2Type, MsRSnd2Type, "MsSnd2Type", MS_SEND_TYPE)
MS_TYPE2_FORMS(MsSnd2TypeAck, MsRSnd2TypeAck, "MsSnd2TypeAck", MS_SEND_TYPE_ACK)

int MsSndTypeOnce(const void *data, int len, unsigned char type, int msflag, ZOR_UC *server) {
  return SndTypeOnce(false, 0, data, len, type, msflag, server);
}
int MsRSndTypeOnce(int h, const void *data, int len, unsigned char type, int msflag,
                   ZOR_UC *server) {
  return SndTypeOnce(true, h, data, len, type, msflag, server);
}
int MsSndService(const void *data, int len, unsigned char type) {
  // This goes through SndPlain, so a type of 0 is not refused as it is in MsSndType.
  return SndPlain(false, 0, data, len, cU("-"), type, kZeroKey, MS_ONE_WAY, MS_SEND_SERVICE, 0);
}
int MsRSndService(int h, const void *data, int len, unsigned char type) {
  return SndPlain(true, h, data, len, cU("-"), type, kZeroKey, MS_ONE_WAY, MS_SEND_SERVICE, 0);
}
int MsSndShutdown(const ZOR_UC *name, unsigned char type, int soft) {
  return SndShutdown(false, 0, name, type, soft);
}
int MsRSndShutdown(int h, const ZOR_UC *name, unsigned char type, int soft) {
  return SndShutdown(true, h, name, type, soft);
}
int MsSndAdmin(const void *data, int len, const ZOR_RAW *key) {
  // A null key is sent as zero bytes; MS_ADMIN is not one of the flags that KeyCheck would ask a
  // key for.
  return SndPlain(false, 0, data, len, cU("-"), 0, key, MS_ADMIN, MS_ADM_OPCODES, 0);
}
int MsRSndAdmin(int h, const void *data, int len, const ZOR_RAW *key) {
  return SndPlain(true, h, data, len, cU("-"), 0, key, MS_ADMIN, MS_ADM_OPCODES, 0);
}
int MsFinishRecoJ2EE(const void *data, int len, const ZOR_RAW *key) {
  return SndPlain(false, 0, data, len, cU("MSG_SERVER"), 0, key, MS_REQUEST, MS_J2EE_LOGIN_4, 0);
}
int MsRFinishRecoJ2EE(int h, const void *data, int len, const ZOR_RAW *key) {
  return SndPlain(true, h, data, len, cU("MSG_SERVER"), 0, key, MS_REQUEST, MS_J2EE_LOGIN_4, 0);
}

namespace {

// A read of the caller's own: first the messages that came while an
// exchange waited (they were judged then to be no reply owed); a reply to
// an opcode request sent without waiting is now taken by the caller that
// asked for it, so it is counted off and no later exchange drops a reply
// as stale.
int ReceiveOwn(MS_CONN *conn, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pFlag, ZOR_UC *sender,
               int waitMs) {
  ZOR_RAW *data = nullptr;
  // *pFlag is read as well as written: its value on entry is handed to the receive.
  int len = 0, flag = pFlag != nullptr ? *pFlag : 0;
  ZOR_UC from[MS_NAME_LEN + 1] = {0};
  int rc = 0;
  // Held messages are looked for only on an attached connection. MsITakeHeld also fills in rc, so
  // a held message comes with its own result.
  const bool held = conn->attached && MsITakeHeld(conn, &data, &len, key, &flag, from, &rc);
  if (!held) rc = MsIReceive(conn, &data, &len, key, &flag, from, waitMs);
  // Without data the caller's *ppData, *pLen, *pFlag and sender stay as they were and only rc
  // tells what happened. The key is different: the calls above were given the caller's buffer
  // directly.
  if (data == nullptr) return rc;
  if (!held) MsIOpOwedReply(conn, cU("MsReceive"), data, len, flag, from, false);
  if (ppData != nullptr) *ppData = data;
  if (pLen != nullptr) *pLen = len;
  if (pFlag != nullptr) *pFlag = flag;
  // Copies MS_NAME_LEN characters, so sender must have room for that many; the extra terminator in
  // from is not copied.
  if (sender != nullptr) memcpyUc(sender, from, MS_NAME_LEN);
  return rc;
}

}  // namespace

int MsReceive(ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pFlag, ZOR_UC *sender, int waitMs) {
  return ReceiveOwn(MsGetMyConn(), ppData, pLen, key, pFlag, sender, waitMs);
}
int MsRReceive(int h, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pFlag, ZOR_UC *sender,
               int waitMs) {
  MS_CONN *conn = nullptr;
  int rc = Conn(true, h, &conn);
  if (rc != 0) return rc;
  return ReceiveOwn(conn, ppData, pLen, key, pFlag, sender, waitMs);
}
int MsModState(int state) { return MsIModState(MsGetMyConn(), state); }
int MsRModState(int h, int state) {
  MS_CONN *conn = nullptr;
  int rc = Conn(true, h, &conn);
  // A bad handle returns its own code and the state of no connection is touched.
  return rc != 0 ? rc : MsIModState(conn, state);
}
int MsModTypes(unsigned char types) { return MsIModTypes(MsGetMyConn(), types); }
int MsRModTypes(int h, unsigned char types) {
  MS_CONN *conn = nullptr;
  int rc = Conn(true, h, &conn);
  return rc != 0 ? rc : MsIModTypes(conn, types);
}

int MsClientListBuf(int *pRequest, int *pReqLen) {
  // Both pointers are required, and they are tested before the request is built.
  if (pRequest == nullptr || pReqLen == nullptr) return MSEINVAL;
  return MsIIClientList(pRequest, pReqLen);
}
