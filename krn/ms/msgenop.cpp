// The general opcode operations that read a reply: access check, open
// requests, file reload, statistics, keep-alive, own SNC name, disconnect,
// NI trace switching, dumps and J2EE cluster statistics. Every reader
// checks that the reply holds what it takes.
#include <cstdlib>
#include <cstring>

#include "include/zoruc.h"
#include "include/zorresult.h"
#include "krn/ms/msint.h"

namespace {

// Caps the refusal text in characters. The text buffer in MsIIsAllowed is one longer for the
// terminator, so both uses must change together.
constexpr int kAclTextLen = 46;
// The stride of one entry in the open-request reply. Each entry begins with two name fields of
// MS_NAME_LEN bytes.
constexpr int kOpenEntry = 88;
// The least record length the statistics reader accepts: the larger one for records whose version
// byte is 3, the smaller one for every other version.
constexpr int kStatFixed = 1212, kStatFixedV3 = 1276;
// The most characters of a dump that are kept; what a longer reply holds beyond them is dropped.
// DumpText adds one place for the terminator.
constexpr int kDumpMax = 32000;

// The dump text handed out: the calling thread's own, readable until its
// next dump (also after its end), never overwritten by another thread's.
struct DumpText {
  ZOR_UC text[kDumpMax + 1];
};
// One store serves all connections, so a thread that dumps on a second handle replaces the text it
// got from the first.
ZorLasting<ZorResultStore<DumpText>> gDumpText;

}  // namespace

/* -------------------------------------------------------- access check */

int MsIIsAllowed(MS_CONN *conn, const ZOR_UC *host, ZOR_UC **pText, int wait, int waitMs) {
  const ZOR_UC *fn = cU("MsIIsAllowed");
  // pText is required because a refusal hands its reason out through it. It is cleared before
  // anything can fail, so past this point the caller finds either null or a text to free.
  if (pText == nullptr) return MSOP_EINVAL;
  *pText = nullptr;
  ZOR_RAW req[24] = {71, 0, 1, 0};  // MS_CHECK_ACL
  int len = 4;
  // Without a host the request is only its 4 header bytes. With one, the third byte becomes 2 and
  // the 16 address bytes go to offset 8, which makes 4 + 4 zero bytes + 16 = 24.
  if (host != nullptr) {
    NI_NODEADDR addr;
    const int nrc = NiHostToAddr(host, &addr);
    if (nrc != 0) {
      MS_TRC(2, cU("%s : NiHostToAddr failed %s (%d)\n"), fn, NiErrStr(nrc), nrc);
      return MSOP_EINVAL;
    }
    req[2] = 2;
    memcpy(req + 8, addr.addr, 16);
    len = 24;
  }
  ZOR_RAW *reply = nullptr;
  int replyLen = 0;
  // With wait 0 no answer is read: reply stays null and a 0 returned below says only that the
  // request went out, not that access is granted.
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, nullptr, nullptr, &reply, &replyLen);
  // A refusal as the answer's own result carries no status and sets no
  // reason: a caller that sees the code has nothing to free.
  if (rc != 0 || reply == nullptr) return rc;
  // Four header bytes and the two status bytes must be there before the status is read. The reason
  // text may be missing altogether.
  if (replyLen < 6) return MSEHEADERINCOMPLETE;
  // The status is big-endian: bytes 1 and 2 give 258.
  const int status = (reply[4] << 8) | reply[5];
  if (status == 0) {
    MS_TRC(2, cU("%s : login as server allowed\n"), fn);
  } else if (status == MSOP_ACCESS_DENIED) {
    // The reason text only as far as it arrived.
    const int arrived = replyLen - 6;
    // A reply of 26 bytes carries 20 characters and all are taken; one of 60 carries 54, of which
    // 46 are taken.
    const int n = arrived < kAclTextLen ? arrived : kAclTextLen;
    // The text is a copy on the heap because the reply lies in the connection's buffer, which
    // later messages reuse. It belongs to the caller, who releases it with free. If there is no
    // memory, MSOP_NOMEM is returned in place of the refusal.
    ZOR_UC *text = static_cast<ZOR_UC *>(malloc((kAclTextLen + 1) * sizeof(ZOR_UC)));
    if (text == nullptr) {
      MS_TRC(2, cU("%s : mallocU(%d) failed (%s)\n"), fn, kAclTextLen + 1, cU("ENOMEM"));
      return MSOP_NOMEM;
    }
    // With n of 0 nothing is copied and the caller gets an empty string, not null, so a refusal
    // without a reason still leaves something to free.
    if (n > 0) MsCpFromNet(text, n, nullptr, reply + 6, n);
    text[n] = 0;
    *pText = text;
    MS_TRC(2, cU("%s : received %s\n"), fn, text);
  } else if (status == MSOP_FILENOTFOUND) {
    MS_TRC(2, cU("%s : no acl file defined\n"), fn);
  }
  // The server's status is the result, so a refusal, a missing acl file and any status not traced
  // above reach the caller as they came.
  return status;
}
int MsIsAllowed(ZOR_UC **pText, int wait, int waitMs) {
  return MsIIsAllowed(MsGetMyConn(), nullptr, pText, wait, waitMs);
}
int MsRIsAllowed(int h, ZOR_UC **pText, int wait, int waitMs) {
  return MsIOnHandle(
      h, [&](MS_CONN *conn) { return MsIIsAllowed(conn, nullptr, pText, wait, waitMs); });
}
int MsIsClientAllowed(const ZOR_UC *host, ZOR_UC **pText, int wait, int waitMs) {
  // MsIIsAllowed takes a null host as the form without an address, so passing null on would ask
  // about the caller itself instead of a client.
  if (host == nullptr) return MSOP_EINVAL;
  return MsIIsAllowed(MsGetMyConn(), host, pText, wait, waitMs);
}
int MsRIsClientAllowed(int h, const ZOR_UC *host, ZOR_UC **pText, int wait, int waitMs) {
  // The handle is resolved before the host is looked at: with a bad handle and a null host the
  // caller gets the handle's code.
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return host == nullptr ? MSOP_EINVAL : MsIIsAllowed(conn, host, pText, wait, waitMs);
  });
}

/* ------------------------------------------------------- open requests */

int MsILstOpenRequests(MS_CONN *conn, int *pCount, ZOR_RAW **pList, int wait, int waitMs, void *dst,
                       int *pDstLen) {
  const ZOR_UC *fn = cU("MsLstOpenRequests");
  ZOR_RAW req[52] = {20, 0, 1, 1};  // MS_OPEN_REQ_LST
  // The request-bytes form hands out only the 4 header bytes, while the exchange below sends all
  // 52, the remainder being zeros.
  if (dst != nullptr && pDstLen != nullptr)
    return MsIOpRun(conn, fn, req, 4, 0, 0, dst, pDstLen, nullptr, nullptr);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, 52, wait, waitMs, nullptr, nullptr, &reply, &len);
  // A failure and a request sent without waiting both leave an empty list, so a caller that goes
  // by the count never follows an old pointer.
  if (rc != 0 || reply == nullptr) {
    if (pCount) *pCount = 0;
    if (pList) *pList = nullptr;
    return rc;
  }
  // Whole entries only; their names are made system text in place.
  const int n = (len - 4) / kOpenEntry;
  // With 204 bytes, (204 - 4) / 88 gives 2 entries and the last 24 bytes are ignored. A reply of
  // just the header gives 0 entries.
  for (int i = 0; i < n; ++i) {
    ZOR_RAW *e = reply + 4 + i * kOpenEntry;
    // The conversion writes as many characters as it reads bytes, so it fits in place only where a
    // character is one byte. Wider characters would overrun the name fields, so there the names
    // stay as received.
    if (sizeof(ZOR_UC) == 1) {
      MsCpFromNet(reinterpret_cast<ZOR_UC *>(e), MS_NAME_LEN, nullptr, e, MS_NAME_LEN);
      MsCpFromNet(reinterpret_cast<ZOR_UC *>(e + MS_NAME_LEN), MS_NAME_LEN, nullptr,
                  e + MS_NAME_LEN, MS_NAME_LEN);
    }
  }
  if (pCount) *pCount = n;
  // The list points into the connection's buffer behind the reply header. The caller does not free
  // it and must use it before the next exchange on that connection.
  if (pList) *pList = reply + 4;
  return 0;
}
int MsLstOpenRequests(int *pCount, ZOR_RAW **pList, int wait, int waitMs) {
  return MsILstOpenRequests(MsGetMyConn(), pCount, pList, wait, waitMs, nullptr, nullptr);
}
int MsRLstOpenRequests(int h, int *pCount, ZOR_RAW **pList, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsILstOpenRequests(conn, pCount, pList, wait, waitMs, nullptr, nullptr);
  });
}
int MsLstOpenRequestsBuf(int *pRequest, int *pReqLen) {
  if (pRequest == nullptr || pReqLen == nullptr) return MSOP_EINVAL;
  // No context is needed, since with a destination the request is only written out and nothing is
  // sent.
  return MsILstOpenRequests(nullptr, nullptr, nullptr, 0, 0, pRequest, pReqLen);
}

/* ------------------------------------------------------------- reload */

int MsIReloadFile(MS_CONN *conn, int type, int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsReloadFile");
  // The range is checked on the full int, before the type is narrowed to one byte: 257 would
  // otherwise go out as type 1.
  if (type < 1 || type > 14) {
    MS_TRC(2, cU("%s: unknown reload type %d\n"), fn, type);
    return MSOP_EINVAL;
  }
  const ZOR_RAW req[8] = {31, 0, 1, 1, static_cast<ZOR_RAW>(type)};  // MS_FILE_RELOAD
  const int rc = MsIOpRun(conn, fn, req, 8, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // Success is traced only when an answer was awaited. For a request merely sent or written to
  // dst, a 0 does not yet mean that the server reloaded anything.
  if (rc == 0 && wait != 0 && dst == nullptr) MS_TRC(2, cU("%s: ok\n"), fn);
  return rc;
}
int MsReloadFile(int type, int wait, int waitMs) {
  return MsIReloadFile(MsGetMyConn(), type, wait, waitMs, nullptr, nullptr);
}
int MsRReloadFile(int h, int type, int wait, int waitMs) {
  return MsIOnHandle(
      h, [&](MS_CONN *conn) { return MsIReloadFile(conn, type, wait, waitMs, nullptr, nullptr); });
}
int MsReloadFileBuf(int type, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIReloadFile(nullptr, type, 0, 0, dst, pDstLen);
}

/* --------------------------------------------------------- statistics */

int MsIGetStatistik(MS_CONN *conn, ZOR_RAW **pData, int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsGetStatistik");
  const ZOR_RAW req[4] = {17, 0, 3, 1};  // MS_GET_STATISTIC
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, 4, wait, waitMs, dst, pDstLen, &reply, &len);
  // The request-bytes form and a send without waiting end here with no reply, so the length check
  // below applies only to a real answer.
  if (rc != 0 || reply == nullptr) return rc;
  // The record is read by its version's fixed layout: a shorter one would
  // send its reader past the reply.
  const int data = len - 4;
  // reply[5] is the record's second byte, its version, and is read only when at least 2 data bytes
  // arrived. A record of 1212 bytes therefore passes for other versions but is refused for version
  // 3, which needs 1276.
  const int need = data >= 2 && reply[5] == 3 ? kStatFixedV3 : kStatFixed;
  if (data < need) {
    MS_TRC_ERR(cU("%s: statistics of %d bytes, %d needed"), fn, data, need);
    return MSEHEADERINCOMPLETE;
  }
  // Points into the connection's buffer, so the record must be read or copied before the next
  // exchange on this connection. Without a wait pData is left as it was.
  if (pData) *pData = reply + 4;
  MS_TRC(2, cU("%s: ok (%d bytes)\n"), fn, data);
  return 0;
}
int MsGetStatistik(ZOR_RAW **pData, int wait, int waitMs) {
  return MsIGetStatistik(MsGetMyConn(), pData, wait, waitMs, nullptr, nullptr);
}
int MsRGetStatistik(int h, ZOR_RAW **pData, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetStatistik(conn, pData, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetStatistikBuf(int *pRequest, int *pReqLen) {
  if (pRequest == nullptr || pReqLen == nullptr) return MSOP_EINVAL;
  return MsIGetStatistik(nullptr, nullptr, 0, 0, pRequest, pReqLen);
}

/* ------------------------------------------- keep-alive, own SNC name */

int MsISendKeepalive(MS_CONN *conn, int wait, int waitMs, int msflag) {
  const ZOR_UC *fn = cU("MsISendKeepalive");
  const ZOR_RAW req[4] = {33, 0, 1, 0};  // MS_NOOP
  // Calls MsOpSendReceive directly because the caller chooses msflag, which MsIOpRun has no
  // parameter for. Only the return code matters, so the reply is not asked for.
  const int rc = MsOpSendReceive(conn, 33, req, 4, nullptr, nullptr, wait, waitMs, msflag);
  // Without a wait the send's result is all there is: no line of its own.
  if (wait == 0) return rc;
  ZOR_UC name[32];
  if (rc == 0)
    MS_TRC(2, cU("%s : keepalive sent to message server\n"), fn);
  else
    MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsIErrorText(rc, name), rc);
  return rc;
}
int MsSendKeepalive(int wait, int waitMs, int msflag) {
  return MsISendKeepalive(MsGetMyConn(), wait, waitMs, msflag);
}
int MsRSendKeepalive(int h, int wait, int waitMs, int msflag) {
  return MsIOnHandle(h,
                     [&](MS_CONN *conn) { return MsISendKeepalive(conn, wait, waitMs, msflag); });
}

int MsISetMySecurityKey(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC *secname, int wait,
                        int waitMs) {
  const ZOR_UC *fn = cU("MsISetMySecurityKey");
  ZOR_RAW req[300] = {7, 0, 1, 0};  // MS_SET_SECURITY_KEY
  // The 40-byte name field fills bytes 4 to 43, which is why the security name starts at 44. A
  // missing name goes out as zeros and is traced as "myself".
  MsIOpName(req + 4, name);
  // The length is bounded, so a longer security name is cut to MS_SECNAME_LEN characters. For null
  // or a shorter name the remaining bytes stay zero from the initialiser.
  if (secname != nullptr)
    MsCpToNet(req + 44, MS_SECNAME_LEN, nullptr, secname,
              static_cast<int>(strnlenUc(secname, MS_SECNAME_LEN)));
  const int rc = MsIOpRun(conn, fn, req, 300, wait, waitMs, nullptr, nullptr, nullptr, nullptr);
  if (rc == 0 && wait != 0)
    MS_TRC(2, cU("%s : security name %s for %s set succesfully\n"), fn,
           secname != nullptr ? secname : cU(""), MsIWho(name));
  return rc;
}
int MsSetMySecurityKey(const ZOR_UC *name, const ZOR_UC *secname, int wait, int waitMs) {
  return MsISetMySecurityKey(MsGetMyConn(), name, secname, wait, waitMs);
}
int MsRSetMySecurityKey(int h, const ZOR_UC *name, const ZOR_UC *secname, int wait, int waitMs) {
  return MsIOnHandle(
      h, [&](MS_CONN *conn) { return MsISetMySecurityKey(conn, name, secname, wait, waitMs); });
}

/* ----------------------------------------------------------- disconnect */

int MsIDiscClient(MS_CONN *conn, const ZOR_UC *name, int wait, int waitMs, void *dst,
                  int *pDstLen) {
  const ZOR_UC *fn = cU("MsDiscClient");
  ZOR_RAW req[164] = {46, 0, 4, 0};  // MS_SERVER_DISC
  // Only the header and the name field are filled; the other 120 of the 164 bytes are sent as
  // zeros.
  MsIOpName(req + 4, name);
  const int rc = MsIOpRun(conn, fn, req, 164, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : %s disconnected succesfully\n"), fn, MsIWho(name));
  return rc;
}
int MsDiscClient(const ZOR_UC *name, int wait, int waitMs) {
  return MsIDiscClient(MsGetMyConn(), name, wait, waitMs, nullptr, nullptr);
}
int MsRDiscClient(int h, const ZOR_UC *name, int wait, int waitMs) {
  return MsIOnHandle(
      h, [&](MS_CONN *conn) { return MsIDiscClient(conn, name, wait, waitMs, nullptr, nullptr); });
}
int MsDiscClientBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIDiscClient(nullptr, name, 0, 0, dst, pDstLen);
}

/* ------------------------------------------------------------ NI trace */

int MsISetGetNiTrace(MS_CONN *conn, const ZOR_UC *name, int on, int set, int *pState, int wait,
                     int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsSetGetNiTrace");
  // Unlike the other operations here that take a client name, this one insists on it; the trace
  // lines below also print it directly.
  if (name == nullptr) return MSOP_EINVAL;
  ZOR_RAW req[48] = {63, 0, 1, 0};  // MS_NITRACE_SETGET
  MsIOpName(req + 4, name);
  // Both flags are reduced to 0 or 1 before they are narrowed to a byte; a plain cast would turn
  // 256 into 0, that is, into "off".
  req[45] = static_cast<ZOR_RAW>(set ? 1 : 0);
  req[47] = static_cast<ZOR_RAW>(on ? 1 : 0);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, 48, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // When switching, the return code alone decides: the reply's content is not read and pState is
  // not written.
  if (set) {
    MS_TRC(2, cU("%s : ni trace for %s switched %s \n"), fn, name, on ? cU("on") : cU("off"));
    return 0;
  }
  // The state is read from bytes 46 and 47, so the reply must be at least as long as the request.
  if (len < 48) return MSEHEADERINCOMPLETE;
  if (pState) *pState = reply[47];
  MS_TRC(2, cU("%s : ni trace for %s is %s \n"), fn, name,
         (reply[46] || reply[47]) ? cU("on") : cU("off"));
  return 0;
}
int MsSetNiTrace(const ZOR_UC *name, int on, int wait, int waitMs) {
  return MsISetGetNiTrace(MsGetMyConn(), name, on, 1, nullptr, wait, waitMs, nullptr, nullptr);
}
int MsRSetNiTrace(int h, const ZOR_UC *name, int on, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsISetGetNiTrace(conn, name, on, 1, nullptr, wait, waitMs, nullptr, nullptr);
  });
}
int MsSetNiTraceBuf(const ZOR_UC *name, int on, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsISetGetNiTrace(nullptr, name, on, 1, nullptr, 0, 0, dst, pDstLen);
}
int MsGetNiTrace(const ZOR_UC *name, int *pState, int wait, int waitMs) {
  // With set 0 the call only asks; on is passed as 0 so that its byte goes out as zero.
  return MsISetGetNiTrace(MsGetMyConn(), name, 0, 0, pState, wait, waitMs, nullptr, nullptr);
}
int MsRGetNiTrace(int h, const ZOR_UC *name, int *pState, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsISetGetNiTrace(conn, name, 0, 0, pState, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetNiTraceBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsISetGetNiTrace(nullptr, name, 0, 0, nullptr, 0, 0, dst, pDstLen);
}

/* --------------------------------------------------------------- dumps */

int MsIDump(MS_CONN *conn, const ZOR_UC *name, int index, int action, int level,
            const ZOR_UC **pText, int *pTextLen, int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsDump");
  // Counting stops one past the limit, which is enough to tell that a name is too long. The trace
  // line then shows MS_NAME_LEN + 1 however long the name really is.
  const int nameLen = name != nullptr ? static_cast<int>(strnlenUc(name, MS_NAME_LEN + 1)) : 0;
  // A name that is too long is refused, not cut, because the shortened name could be that of
  // another client.
  if (nameLen > MS_NAME_LEN) {
    MS_TRC(2, cU("%s: name too large (%d / %d)\n"), fn, nameLen, MS_NAME_LEN);
    return MSOP_EINVAL;
  }
  if (action < 1 || action > 27) {
    MS_TRC(2, cU("%s: unknown action %d\n"), fn, action);
    return MSOP_UNKNOWN_DUMP_REQ;
  }
  ZOR_RAW req[52] = {30, 0, 1, 1, static_cast<ZOR_RAW>(level)};  // MS_DUMP_INFO
  // A name takes precedence: the index is then sent as 0xFFFF and the caller's value is ignored.
  // An empty name counts as none. The field holds 16 bits, high byte first, so index 258 goes out
  // as 1, 2.
  const int idx = nameLen > 0 ? 0xFFFF : index;
  req[8] = static_cast<ZOR_RAW>(idx >> 8);
  req[9] = static_cast<ZOR_RAW>(idx);
  req[10] = static_cast<ZOR_RAW>(action >> 8);
  req[11] = static_cast<ZOR_RAW>(action);
  MsIOpName(req + 12, name);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, 52, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // A reply of 40004 bytes is cut to 32000 characters, one of 104 gives 100, and one of only the
  // header gives 0 and so an empty text.
  const int n = len - 4 > kDumpMax ? kDumpMax : (len > 4 ? len - 4 : 0);
  // The dump is copied out of the connection's buffer into the thread's own, so it outlives later
  // messages on the connection. If that buffer cannot be had, the answer is lost and the outputs
  // stay unset.
  auto *mine = gDumpText.value.MineOrNull();
  if (mine == nullptr) return MSENOMEM;
  ZOR_UC *out = mine->text;
  if (n > 0) MsCpFromNet(out, n, nullptr, reply + 4, n);
  out[n] = 0;
  if (pText) *pText = out;
  if (pTextLen) *pTextLen = n;
  MS_TRC(2, cU("%s: %.*s\n"), fn, n, out);
  return 0;
}
int MsDump(const ZOR_UC *name, int index, int action, const ZOR_UC **pText, int *pTextLen, int wait,
           int waitMs) {
  // The forms without a level always ask for level 2; the MsDump2 family lets the caller choose
  // it.
  return MsIDump(MsGetMyConn(), name, index, action, 2, pText, pTextLen, wait, waitMs, nullptr,
                 nullptr);
}
int MsRDump(int h, const ZOR_UC *name, int index, int action, const ZOR_UC **pText, int *pTextLen,
            int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIDump(conn, name, index, action, 2, pText, pTextLen, wait, waitMs, nullptr, nullptr);
  });
}
int MsDumpBuf(const ZOR_UC *name, int index, int action, void *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIDump(nullptr, name, index, action, 2, nullptr, nullptr, 0, 0, dst, pDstLen);
}
int MsDump2(const ZOR_UC *name, int index, int action, int level, const ZOR_UC **pText,
            int *pTextLen, int wait, int waitMs) {
  return MsIDump(MsGetMyConn(), name, index, action, level, pText, pTextLen, wait, waitMs, nullptr,
                 nullptr);
}
int MsRDump2(int h, const ZOR_UC *name, int index, int action, int level, const ZOR_UC **pText,
             int *pTextLen, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDump(c, name, index, action, level, pText, pTextLen, wait, waitMs, nullptr, nullptr);
  });
}
int MsDump2Buf(const ZOR_UC *name, int index, int action, int level, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] {
    return MsIDump(nullptr, name, index, action, level, nullptr, nullptr, 0, 0, dst, pDstLen);
  });
}

int MsIGetJ2EEClusterStatistics(MS_CONN *conn, ZOR_UC *dst, int size) {
  const ZOR_UC *fn = cU("MsGetJ2EEClusterStatistics");
  // A size of at least 1 is needed because even the refusal below writes a terminator.
  if (dst == nullptr || size <= 0) return MSEINVAL;
  const ZOR_UC *text = nullptr;
  int len = 0;
  // The report is dump action 21 at level 2, with no client name and index 0. The call has to wait
  // (1, with no time limit): without a reply MsIDump could return 0 and leave text null for the
  // copy below.
  const int rc = MsIDump(conn, nullptr, 0, 21, 2, &text, &len, 1, -1, nullptr, nullptr);
  // On a failed dump dst is not touched, so only the return code tells the caller whether it holds
  // a report.
  if (rc != 0) {
    ZOR_UC name[32];
    MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsIErrorText(rc, name), rc);
    return rc;
  }
  // The caller has no length but the terminator: the text is given whole
  // with it, or refused (a cut report answered with 0 would pass for the
  // whole one).
  if (len > size - 1) {
    MS_TRC(2, cU("%s: statistics of %d characters, room for %d\n"), fn, len, size - 1);
    // A refused report leaves an empty string, so a caller that ignores the code does not read old
    // contents. With a size of 100, 99 characters fit and 100 are refused.
    dst[0] = 0;
    return MSEREPLYTOOLARGE;
  }
  // The copy makes the report the caller's own, unaffected by this thread's next dump. The check
  // above leaves room for the terminator at dst[len].
  memcpyUc(dst, text, static_cast<size_t>(len));
  dst[len] = 0;
  return 0;
}
int MsGetJ2EEClusterStatistics(ZOR_UC *dst, int size) {
  return MsIGetJ2EEClusterStatistics(MsGetMyConn(), dst, size);
}
int MsRGetJ2EEClusterStatistics(int h, ZOR_UC *dst, int size) {
  return MsIOnHandle(h, [&](MS_CONN *c) { return MsIGetJ2EEClusterStatistics(c, dst, size); });
}
