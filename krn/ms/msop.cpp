// Opcode requests: the exchange with the message server itself and the
// general operations in their context, handle, default and request-bytes
// forms.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "include/zoruc.h"
#include "include/zorresult.h"
#include "krn/ms/msint.h"

namespace {

const ZOR_RAW kZeroKey[8] = {0};

// The empty waits after which an exchange gives up: a reply that comes
// during the third wait is still taken.
constexpr int kOpEmptyWaits = 3;

// A length-prefixed text of a logon record at *at, within len: its bytes
// and length, and *at moved past it. False when it does not fit.
bool RecordText(const ZOR_RAW *data, int len, int *at, const ZOR_RAW **text, int *n) {
  if (*at + 2 > len) return false;
  *n = data[*at] << 8 | data[*at + 1];
  *text = data + *at + 2;
  if (*at + 2 + *n > len) return false;
  *at += 2 + *n;
  return true;
}

// What a request or reply names: for the logon opcodes the protocol and
// the name of the logon record behind the opcode header; for a virtual
// host (a property request of property 2) the protocol, the client name
// and the "VHOST=<n>" text of the record behind the first 48 bytes. False
// for other requests and for messages too short to hold it (a reply of a
// bare header names nothing).
bool NamedKey(const ZOR_RAW *data, int len, MS_CONN_FIELDS::OwedKey *key) {
  if (data == nullptr || len < 1) return false;
  const bool logon = data[0] >= 43 && data[0] <= 45;                 // MS_SET/GET/DEL_LOGON
  const bool vhost = data[0] >= 67 && data[0] <= 69 && len >= 48 &&  // MS_SET/GET/DEL_PROPERTY
                     MsIGet32(data + 44) == MS_PROPERTY_VHOST;
  if (!logon && !vhost) return false;
  const int at = logon ? 4 : 48;
  if (len < at + 10) return false;
  *key = {};
  key->opcode = data[0];
  key->protocol = static_cast<unsigned short>(data[at] << 8 | data[at + 1]);
  int p = at + 8;
  const ZOR_RAW *text = nullptr;
  int n = 0;
  if (RecordText(data, len, &p, &text, &n) && n > 0 && n <= static_cast<int>(sizeof key->name)) {
    key->name_len = static_cast<unsigned char>(n);
    memcpy(key->name, text, static_cast<size_t>(n));
  }
  // "*" asks for any server: its reply names the one chosen.
  if (key->name_len == 1 && key->name[0] == '*') key->name_len = 0;
  if (vhost) {
    // Behind the name: protocol name, host, and the misc text.
    for (int i = 0; i < 3; ++i)
      if (!RecordText(data, len, &p, &text, &n)) return true;
    if (n > 0 && n <= static_cast<int>(sizeof key->misc)) {
      key->misc_len = static_cast<unsigned char>(n);
      memcpy(key->misc, text, static_cast<size_t>(n));
    }
  }
  return true;
}

// Whether an owed request asked for a logon group (protocol 0, secure 1):
// it is answered by the entry of the server chosen for it, of that entry's
// protocol and under that server's name, so its reply names neither.
bool GroupKey(const MS_CONN_FIELDS::OwedKey &asked) {
  return asked.opcode >= 43 && asked.opcode <= 45 && asked.protocol <= 1;
}

// Whether an owed request may be answered by a reply that names another
// server than it asked for: a group's read, or a read of any server ("*").
bool LooseKey(const MS_CONN_FIELDS::OwedKey &asked) {
  return GroupKey(asked) || asked.name_len == 0;
}

// Whether a reply that names reply answers the owed request asked.
bool SameKey(const MS_CONN_FIELDS::OwedKey &asked, const MS_CONN_FIELDS::OwedKey &reply) {
  if (asked.opcode != reply.opcode) return false;
  if (GroupKey(asked)) return true;
  if (asked.protocol != reply.protocol) return false;
  // Virtual hosts of one client differ by their number alone.
  if (asked.misc_len != 0 && reply.misc_len != 0 &&
      (asked.misc_len != reply.misc_len || memcmp(asked.misc, reply.misc, asked.misc_len) != 0))
    return false;
  if (asked.name_len == 0 || reply.name_len == 0) return true;
  return asked.name_len == reply.name_len && memcmp(asked.name, reply.name, asked.name_len) == 0;
}

int NamedOwed(const MS_CONN *conn, int opcode) {
  int n = 0;
  for (const MS_CONN_FIELDS::OwedKey &k : conn->owed_keys)
    if (k.opcode == opcode) ++n;
  return n;
}

}  // namespace

bool MsIFromMsgServer(const ZOR_UC *sender) {
  static const ZOR_UC *kName = cU("MSG_SERVER");
  const int n = static_cast<int>(strlenUc(kName));
  if (memcmpUc(sender, kName, static_cast<size_t>(n)) != 0) return false;
  for (int i = n; i < MS_NAME_LEN; ++i)
    if (sender[i] != ' ' && sender[i] != 0) return false;
  return true;
}

bool MsIOpOwedReply(MS_CONN *conn, const ZOR_UC *fn, const ZOR_RAW *data, int len, int flag,
                    const ZOR_UC *sender, bool drop, const ZOR_RAW *asked, int askedLen) {
  if (data == nullptr || len < 1 || flag != MS_REPLY || sender == nullptr ||
      !MsIFromMsgServer(sender))
    return false;
  unsigned short &owed = conn->op_owed[data[0]];
  if (owed == 0) return false;
  MS_CONN_FIELDS::OwedKey named;
  const int namedOwed = NamedOwed(conn, data[0]);
  if (NamedKey(data, len, &named)) {
    // A reply that names what it answers is that request's: one owed of
    // another protocol, name or virtual host leaves it to the call that
    // asked for it. A request that names the reply's server is matched
    // before a group's read or a read of any server, whose reply could name
    // any server; but the server a waiting reader asked for by name is that
    // reader's.
    MS_CONN_FIELDS::OwedKey own;
    const bool mine = asked != nullptr && NamedKey(asked, askedLen, &own) && !LooseKey(own) &&
                      SameKey(own, named);
    MS_CONN_FIELDS::OwedKey *match = nullptr;
    for (const bool loose : {false, true})
      for (MS_CONN_FIELDS::OwedKey &k : conn->owed_keys)
        if (match == nullptr && k.opcode != 0 && LooseKey(k) == loose && !(loose && mine) &&
            SameKey(k, named))
          match = &k;
    if (match != nullptr) {
      *match = {};
    } else if (owed <= namedOwed) {
      return false;
    }
  } else if (owed <= namedOwed) {
    // A reply that names nothing answers the oldest of them.
    for (MS_CONN_FIELDS::OwedKey &k : conn->owed_keys)
      if (k.opcode == data[0]) {
        k = {};
        break;
      }
  }
  --owed;
  if (drop) {
    ZOR_UC op[32];
    MS_TRC(1, cU("%s: dropped the reply (opcode %s, %d bytes) of a request sent without waiting\n"),
           fn, MsIOpcodeText(data[0], op), len);
  }
  return true;
}

int MsIOpFlag(int wait, int waitMs) {
  return (wait != 0 || waitMs != -2) ? MS_REQUEST : MS_ONE_WAY;
}

int MsOpSendReceive(MS_CONN *conn, int opcode, const ZOR_RAW *request, int requestLen,
                    ZOR_RAW **ppReply, int *pReplyLen, int wait, int waitMs, int msflag) {
  const ZOR_UC *fn = cU("MsOpReceive");
  ZOR_UC opname[32], name[32];
  if (ppReply) *ppReply = nullptr;
  if (pReplyLen) *pReplyLen = 0;
  // A named request sent without waiting needs a row to remember what its
  // reply names: without one, any reply of its opcode could be taken for
  // it, and a waiting caller's own reply be dropped while it takes this
  // one's instead. Refused before anything goes out.
  MS_CONN_FIELDS::OwedKey owedKey;
  MS_CONN_FIELDS::OwedKey *owedRow = nullptr;
  if (wait == 0 && msflag == MS_REQUEST && requestLen > 0 &&
      NamedKey(request, requestLen, &owedKey)) {
    for (MS_CONN_FIELDS::OwedKey &k : conn->owed_keys)
      if (k.opcode == 0) {
        owedRow = &k;
        break;
      }
    if (owedRow == nullptr) {
      MS_TRC_ERR(cU("%s: %d replies of requests sent without waiting are owed"), fn,
                 static_cast<int>(sizeof conn->owed_keys / sizeof conn->owed_keys[0]));
      return MSENOSLOTFREE;
    }
  }
  int rc = MsISnd2(conn, request, requestLen, nullptr, 0, cU("MSG_SERVER"), 0, kZeroKey, msflag,
                   MS_SEND_NAME, 0);
  if (rc != 0 && rc != MSENIQUEUE) return rc;
  if (opcode != 0)
    MsIOpcodeText(opcode, opname);
  else
    opname[0] = 0;
  MS_TRC(2, cU("MsSndName: %s ok\n"), opname);
  MS_TRC(2, cU("Send %d bytes to %-.*s\n"), requestLen, MS_NAME_LEN, cU("MSG_SERVER"));
  if (wait == 0) {
    // Its reply, when one is asked for, belongs to this request alone.
    unsigned short &owed = conn->op_owed[request[0]];
    if (msflag == MS_REQUEST && owed < 0xFFFF) {
      ++owed;
      if (owedRow != nullptr) *owedRow = owedKey;
    }
    MS_TRC(2, cU("%s : asynchronous call\n"), opname);
    return 0;
  }
  // Each receive waits waitMs. The third wait that passes without a message
  // ends the exchange; wake-ups and messages that are not the reply do not
  // count as such, but a peer that keeps sending them cannot hold it longer
  // than three wait periods either. A negative waitMs waits without limit.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() +
      std::chrono::milliseconds(static_cast<int64_t>(waitMs < 0 ? 0 : waitMs) * kOpEmptyWaits);
  auto overdue = [&] { return waitMs >= 0 && Clock::now() >= end; };
  int empty = 0;
  for (;;) {
    ZOR_RAW *reply = nullptr;
    int len = 0, flag = msflag;
    ZOR_RAW key[8];
    ZOR_UC sender[MS_NAME_LEN + 1] = {0};
    rc = MsIReceive(conn, &reply, &len, key, &flag, sender, waitMs < 0 ? -1 : waitMs);
    if (rc == MSENOMSG) {
      MS_TRC(2, cU("%s: no message arrived\n"), fn);
      if (++empty >= kOpEmptyWaits) return MsIAfterExchange(conn, fn, MSENOMSG);
      continue;
    }
    if (rc == MSEWAKEUP) {
      MS_TRC(2, cU("%s: wakeup received\n"), fn);
      if (overdue()) return MsIAfterExchange(conn, fn, MSENOMSG);
      continue;
    }
    if (rc != 0) {
      if (rc == MSESHUTDOWN) MS_TRC(2, cU("shutdown message arrived\n"));
      MS_TRC(2, cU("cant receive request from server (rc=%s)\n"), MsIErrorText(rc, name));
      return MsIAfterExchange(conn, fn, rc);
    }
    if (MsIOpOwedReply(conn, fn, reply, len, flag, sender, true, request, requestLen)) {
      if (overdue()) return MsIAfterExchange(conn, fn, MSENOMSG);
      continue;
    }
    if (!MsIFromMsgServer(sender) || (len >= 1 && reply[0] != request[0])) {
      // Not the answer, but another client's message or a notice of the
      // server: it is the caller's, for its next receive. One that cannot
      // be kept ends the exchange, whose answer is still on its way.
      rc = MsIHold(conn, fn, len, sender);
      if (rc != 0) return MsILeaveAnswer(conn, fn, rc);
      if (overdue()) return MsIAfterExchange(conn, fn, MSENOMSG);
      continue;
    }
    if (len < 4) {
      MS_TRC_ERR(cU("%s: reply of %d bytes has no opcode header"), fn, len);
      return MSEHEADERINCOMPLETE;
    }
    if (ppReply) *ppReply = reply;
    if (pReplyLen) *pReplyLen = len;
    if (opcode != 0) {
      MS_TRC(2, cU("Received %d bytes from %-.*s\n"), len, MS_NAME_LEN, sender);
      MS_TRC(2, cU("Received opcode %s from msg_server, reply %s\n"), opname,
             MsIErrorText(reply[1], name));
    }
    if (reply[1] == 0) {
      MS_TRC(2, cU("MsOpReceive: ok\n"));
    } else {
      ZOR_UC op2[32];
      MS_TRC(2, cU("MsOpReceive:\nReceived opcode %s failed, reason %s\n"),
             MsIOpcodeText(reply[0], op2), MsIErrorText(reply[1], name));
    }
    return reply[1];
  }
}

int MsIOpRun(MS_CONN *conn, const ZOR_UC *fn, const ZOR_RAW *req, int reqLen, int wait, int waitMs,
             void *dst, int *pDstLen, ZOR_RAW **ppReply, int *pReplyLen) {
  if (dst != nullptr && pDstLen != nullptr) {
    memcpy(dst, req, static_cast<size_t>(reqLen));
    *pDstLen = reqLen;
    MS_TRC(2, cU("%s: buffer filled\n"), fn);
    return 0;
  }
  const int rc = MsOpSendReceive(conn, req[0], req, reqLen, ppReply, pReplyLen, wait, waitMs,
                                 MsIOpFlag(wait, waitMs));
  if (wait == 0) return rc;
  if (rc != 0) {
    ZOR_UC name[32];
    MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsIErrorText(rc, name), rc);
  }
  return rc;
}

void MsIOpName(ZOR_RAW *field, const ZOR_UC *name) {
  memset(field, 0, MS_NAME_LEN);
  if (name != nullptr)
    MsCpToNet(field, MS_NAME_LEN, nullptr, name, static_cast<int>(strnlenUc(name, MS_NAME_LEN)));
}

/* ---------------------------------------------------------- bare opcodes */

int MsIOpcode(MS_CONN *conn, int opcode, int version, int wait, int waitMs, void *dst,
              int *pDstLen) {
  const ZOR_UC *fn = cU("MsOpcode");
  if (opcode < 1 || opcode > 76) {
    MS_TRC(2, cU("%s: unknown opcode %d\n"), fn, opcode);
    return MSOP_EINVAL;
  }
  const ZOR_RAW req[4] = {static_cast<ZOR_RAW>(opcode), 0, static_cast<ZOR_RAW>(version), 1};
  if (dst != nullptr && pDstLen != nullptr)
    return MsIOpRun(conn, fn, req, 4, 0, 0, dst, pDstLen, nullptr, nullptr);
  const int rc = MsOpSendReceive(conn, opcode, req, 4, nullptr, nullptr, wait, waitMs,
                                 MsIOpFlag(wait, waitMs));
  if (wait == 0) return rc;
  // Any opcode goes through here: its lines name it.
  ZOR_UC op[32], code[32];
  MsIOpcodeText(opcode, op);
  if (rc == 0)
    MS_TRC(2, cU("%s: %s ok\n"), fn, op);
  else
    MS_TRC(2, cU("%s : %s failed %s (%d)\n"), fn, op, MsIErrorText(rc, code), rc);
  return rc;
}
int MsOpcode(int opcode, int version, int wait, int waitMs) {
  return MsIOpcode(MsGetMyConn(), opcode, version, wait, waitMs, nullptr, nullptr);
}
int MsROpcode(int h, int opcode, int version, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIOpcode(conn, opcode, version, wait, waitMs, nullptr, nullptr);
  });
}
int MsOpcodeBuf(int opcode, int version, int *pRequest, int *pReqLen) {
  if (pRequest == nullptr || pReqLen == nullptr) return MSOP_EINVAL;
  return MsIOpcode(nullptr, opcode, version, 0, 0, pRequest, pReqLen);
}

/* ----------------------------------------------------- long client list */

int MsILongClientList(MS_CONN *conn, int wait, int waitMs) {
  const ZOR_UC *fn = cU("MsILongClientList");
  const ZOR_RAW req[4] = {64, 0, 1, 0};  // MS_SERVER_LONG_LIST
  const int rc = MsIOpRun(conn, fn, req, 4, wait, waitMs, nullptr, nullptr, nullptr, nullptr);
  if (rc == 0 && wait != 0)
    MS_TRC(2, cU("%s : can get long client list (in multiple parts)\n"), fn);
  return rc;
}
int MsLongClientList(int wait, int waitMs) {
  return MsILongClientList(MsGetMyConn(), wait, waitMs);
}
int MsRLongClientList(int h, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) { return MsILongClientList(conn, wait, waitMs); });
}

/* ------------------------------------------------- SNC name of a client */

namespace {
// The SNC name handed out: the calling thread's own, readable until its
// next such read (also after its end), never overwritten by another
// thread's read.
struct SecName {
  ZOR_UC text[MS_SECNAME_LEN + 1];
};
ZorLasting<ZorResultStore<SecName>> gSecnameByName;
constexpr int kSecKeyReqLen = 300;
}  // namespace

int MsIGetSecurityKeyByName(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC **pSecname, int wait,
                            int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsGetSecurityKeyByName");
  ZOR_RAW req[kSecKeyReqLen] = {8, 0, 1, 11};  // MS_GET_SECURITY_KEY
  MsIOpName(req + 4, name);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, kSecKeyReqLen, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // Version 1 with charset 11 puts the name right after a 20-character
  // client name; every other reply after the 40-character one.
  const int at = (reply[2] == 1 && reply[3] == 11) ? 24 : 44;
  const int n = len > at ? (len - at < MS_SECNAME_LEN ? len - at : MS_SECNAME_LEN) : 0;
  auto *mine = gSecnameByName.value.MineOrNull();
  if (mine == nullptr) return MSENOMEM;
  ZOR_UC *out = mine->text;
  memsetUc(out, 0, MS_SECNAME_LEN + 1);
  if (n > 0) MsCpFromNet(out, MS_SECNAME_LEN, nullptr, reply + at, n);
  if (pSecname) *pSecname = out;
  MS_TRC(2, cU("%s : received security key >%s< from client %s\n"), fn, out, MsIWho(name));
  return 0;
}
int MsGetSecurityKeyByName(const ZOR_UC *name, const ZOR_UC **pSecname, int wait, int waitMs) {
  return MsIGetSecurityKeyByName(MsGetMyConn(), name, pSecname, wait, waitMs, nullptr, nullptr);
}
int MsRGetSecurityKeyByName(int h, const ZOR_UC *name, const ZOR_UC **pSecname, int wait,
                            int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetSecurityKeyByName(conn, name, pSecname, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetSecurityKeyByNameBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIGetSecurityKeyByName(nullptr, name, nullptr, 0, 0, dst, pDstLen);
}

/* ------------------------------------------------------ client shutdown */

const ZOR_UC *MsShutdownTypeText(int type) {
  switch (type) {
    case 0: return cU("MS_SHUTDOWN_TYPE_HARD");
    case 1: return cU("MS_SHUTDOWN_TYPE_SOFT");
    case 2: return cU("MS_SHUTDOWN_TYPE_TEST_SOFT");
    default: return cU("");
  }
}

int MsIShutdownClient(MS_CONN *conn, const ZOR_UC *name, int type, const ZOR_UC *text, int wait,
                      int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsShutdownClient");
  static const ZOR_RAW kOpcodes[3] = {47, 48, 74};
  if (type < 0 || type > 2) {
    MS_TRC(2, cU("%s: unknown shutdown type (%d)\n"), fn, type);
    return MSOP_EINVAL;
  }
  const size_t textLen = text != nullptr ? strnlenUc(text, MS_SHUTDOWN_TEXT_LEN + 1) : 0;
  if (textLen > MS_SHUTDOWN_TEXT_LEN) return MSOP_EINVAL;
  ZOR_RAW req[MS_SHUTDOWN_REQ_MAX] = {kOpcodes[type], 0, 4, 0};
  MsIOpName(req + 4, name);
  int reqLen = 164;
  if (textLen > 0) {
    req[164] = static_cast<ZOR_RAW>(textLen >> 8);
    req[165] = static_cast<ZOR_RAW>(textLen);
    MsCpToNet(req + 166, static_cast<int>(textLen), nullptr, text, static_cast<int>(textLen));
    reqLen = static_cast<int>(textLen) + 167;
  }
  if (dst != nullptr && pDstLen != nullptr)
    return MsIOpRun(conn, fn, req, reqLen, 0, 0, dst, pDstLen, nullptr, nullptr);
  const int rc = MsOpSendReceive(conn, req[0], req, reqLen, nullptr, nullptr, wait, waitMs,
                                 MsIOpFlag(wait, waitMs));
  if (wait == 0) return rc;
  ZOR_UC code[32];
  if (rc == 0)
    MS_TRC(2, cU("%s : %s sent shutdown succesfully\n"), fn, name != nullptr ? name : cU(""));
  else
    MS_TRC(2, cU("%s : failed (rc=%s)\n"), fn, MsIErrorText(rc, code));
  return rc;
}
int MsShutdownClient(const ZOR_UC *name, int type, const ZOR_UC *text, int wait, int waitMs) {
  return MsIShutdownClient(MsGetMyConn(), name, type, text, wait, waitMs, nullptr, nullptr);
}
int MsRShutdownClient(int h, const ZOR_UC *name, int type, const ZOR_UC *text, int wait,
                      int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIShutdownClient(conn, name, type, text, wait, waitMs, nullptr, nullptr);
  });
}
int MsShutdownClientBuf(const ZOR_UC *name, int type, const ZOR_UC *text, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIShutdownClient(nullptr, name, type, text, 0, 0, dst, pDstLen);
}
