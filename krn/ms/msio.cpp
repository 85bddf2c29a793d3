// Messages on a connection context: writing and reading with their checks,
// sending to a name or a type, receiving with wake-ups, state and type
// changes, detach.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

constexpr int kDumpMax = 64;

const ZOR_UC *OrNull(const ZOR_UC *s) { return s ? s : cU("<null>"); }

// The dump of bytes that are no message of this protocol, written at any
// trace level, trace off included, and without a trace file to stderr: it
// is the one diagnostic of a partner that is no message server.
void DumpRaised(const void *data, int len) {
  // The trace file is read inside the entry the dump writes in.
  DpTrcEntry entry;
  MsIPrintBinaryRaised(tf, data, len < kDumpMax ? len : kDumpMax);
}

// A 40-character name field from a text that may be shorter or end early.
void NameField(const ZOR_UC *text, ZOR_UC out[MS_NAME_LEN]) {
  const size_t n = text ? strnlenUc(text, MS_NAME_LEN) : 0;
  for (size_t i = 0; i < MS_NAME_LEN; ++i) out[i] = i < n ? text[i] : ' ';
}

const ZOR_UC *CodeName(int rc, ZOR_UC *buf) { return MsIErrorText(rc, buf); }

int NotAttached(const ZOR_UC *fn) {
  MS_TRC_ERR(cU("%s: not_attached"), fn);
  return MSEINVAL;
}

// Writes the message; a failure other than a queued message ends the
// connection.
int WriteOrDetach(MS_CONN *conn, const ZOR_UC *fn, int length) {
  const int rc = MsINiWrite(conn, length);
  if (rc != 0 && rc != MSENIQUEUE) {
    ZOR_UC name[32];
    MS_TRC_ERR(cU("%s: MsINiWrite (rc=%s)"), fn, CodeName(rc, name));
    MsIDetach(conn);
  }
  return rc;
}

const ZOR_RAW kZeroKey[8] = {0};

// The wait of a request that the message server answers: never without
// limit.
int AnswerWait(const MS_CONN *conn) { return conn->ms_timeL; }

}  // namespace

int MsINiWrite(MS_CONN *conn, int length) {
  const ZOR_UC *fn = cU("MsINiWrite");
  if (conn->nibuf == nullptr || length < MS_HDR_LEN || length > MS_BUFFER_LN) return MSEINVAL;
  ZOR_RAW *msg = conn->nibuf->mpSpace;
  if (conn->msg_server_version < conn->my_version) {
    // The oldest layout grows by 118 bytes and must still fit the buffer.
    if (conn->msg_server_version < 3 && length - MS_HDR_LEN > MS_V2_MAX_DATA) {
      MS_TRC_ERR(cU("%s: %d data bytes exceed %d for version %d"), fn, length - MS_HDR_LEN,
                 MS_V2_MAX_DATA, conn->msg_server_version);
      return MSEINVAL;
    }
    MS_TRC(2, cU("transform data to ( %d >> %d )\n"), conn->my_version, conn->msg_server_version);
    const ZOR_RAW *out = nullptr;
    int outLen = length;
    const int rc =
        MsIConvertHeaderOut(msg, &out, length, &outLen, conn->my_version, conn->msg_server_version);
    if (rc != 0) return rc;
    memcpy(msg, out, static_cast<size_t>(outLen));
    length = outLen;
  }
  conn->nibuf->mpData = msg;
  conn->nibuf->mDataLen = static_cast<uint32_t>(length);
  int rc = NiBufSend(conn->hdl, &conn->nibuf, conn->ms_timeS);
  if (conn->nibuf == nullptr) conn->header = nullptr;
  if (rc == NIETIMEOUT && conn->ms_timeR != 0 && conn->nibuf != nullptr) {
    if (conn->ms_timeR == -1)
      MS_TRC(1, cU("%s: blocking on write after timeout\n"), fn);
    else
      MS_TRC(1, cU("%s: retrying for %d ms after timeout\n"), fn, conn->ms_timeR);
    rc = NiBufSend(conn->hdl, &conn->nibuf, conn->ms_timeR);
    if (conn->nibuf == nullptr) conn->header = nullptr;
    if (rc == 0) {
      MS_TRC(1, cU("%s: blocking write finished\n"), fn);
      MS_TRC(2, cU("%s: sent %d bytes (2.try)\n"), fn, length);
      conn->data_sent = 1;
      return 0;
    }
  } else if (rc == 0 || rc == NIEQUE_FULL) {
    MS_TRC(2, cU("%s: sent %d bytes\n"), fn, length);
    conn->data_sent = 1;
    return rc == 0 ? 0 : MSENIQUEUE;
  }
  conn->ni_rc = rc;
  if (conn->data_sent) {
    MS_TRC_ERR(cU("%s: NiBufSend (rc=%s)"), fn, NiErrStr(rc));
    return MSENILAYER;
  }
  if (rc == NIEROUT_PERM_DENIED) return MSENILAYER;
  MsIErrSetServer(conn, MSECONNFAILED, __LINE__);
  return MSECONNFAILED;
}

int MsINiRead(MS_CONN *conn, int timeout, int *pLength, int *pNiRc) {
  const ZOR_UC *fn = cU("MsINiRead");
  MsIBufFree(&conn->nibuf);
  conn->header = nullptr;
  if (pNiRc) *pNiRc = 0;
  int rc = NiBufReceive(conn->hdl, &conn->nibuf, timeout);
  if (rc != 0) {
    conn->ni_rc = rc;
    if (pNiRc) *pNiRc = rc;
    MS_TRC_ERR(cU("%s: NiBufReceive failed (%s)\n"), fn, NiErrStr(rc));
    if (rc == NIETOO_BIG || rc == NIEINTERN) {
      MsIErrSetServer(conn, MSEWRONGSERVER, __LINE__);
      return MSEWRONGSERVER;
    }
    if (rc == NIECONN_BROKEN) {
      const int code = conn->data_received ? MSEREADFAILED : MSECONNFAILED;
      MsIErrSetServer(conn, code, __LINE__);
      return code;
    }
    return MSENILAYER;
  }
  NIBUFFER *b = conn->nibuf;
  // The message starts the buffer, so that the widening of an older header
  // has the whole space behind it.
  if (b->mpData != b->mpSpace) {
    memmove(b->mpSpace, b->mpData, b->mDataLen);
    b->mpData = b->mpSpace;
  }
  const int len = static_cast<int>(b->mDataLen);
  ZOR_RAW *msg = b->mpSpace;
  conn->header = reinterpret_cast<MSBUFFER *>(msg);
  conn->data_received = 1;
  *pLength = len;
  if (len > 11 && memcmp(msg, MS_EYECATCHER, 12) != 0 &&
      memcmp(msg, MS_EYECATCHER_EBCDIC, 12) != 0) {
    MsIErrSetServer(conn, MSEWRONGSERVER, __LINE__, 2);
    DumpRaised(msg, len);
    return MSEWRONGSERVER;
  }
  // Too short to carry a version: a wake-up, nothing to convert.
  int outLen = len;
  if (len > 12) {
    const int version = msg[12];
    if (version == 3 && len + (MS_HDR_LEN - MS_V3_HDR_LEN) > static_cast<int>(b->mSpaceLen)) {
      rc = MSEMSGDESTROYED;
    } else {
      rc = MsIConvertHeaderIn(msg, len, &outLen, conn->my_version, version);
    }
    if (rc != 0) {
      ZOR_UC host[512], text[512];
      MsISecHost(conn->host, host, 512);
      MsIFormatCodeText(text, 512, MSEMSGDESTROYED, len, host, OrNull(conn->service));
      MsIErrSetText(MSEMSGDESTROYED, text, __LINE__);
      DumpRaised(msg, len);
      return MSEMSGDESTROYED;
    }
  }
  if (outLen < 0) {
    ZOR_UC text[128];
    MsIFormatCodeText(text, 128, MSEHEADERINCOMPLETE, len);
    MsIErrSetText(MSEHEADERINCOMPLETE, text, __LINE__, 2);
    DumpRaised(msg, len);
    return MSEHEADERINCOMPLETE;
  }
  b->mDataLen = static_cast<uint32_t>(outLen);
  *pLength = outLen;
  MS_TRC(2, cU("%s: received %d bytes\n"), fn, outLen);
  return 0;
}

int MsISnd2(MS_CONN *conn, const void *data1, int len1, const void *data2, int len2,
            const ZOR_UC *toname, unsigned char msgtype, const ZOR_RAW *key, int msflag,
            int msiflag, int mserrno) {
  const ZOR_UC *fn = cU("MsISnd2");
  if (!conn->attached) return NotAttached(fn);
  ZOR_UC to[MS_NAME_LEN];
  NameField(toname, to);
  const bool toServer = memcmpUc(to, cU("MSG_SERVER"), 10) == 0;
  if (conn->own_name[0] == '-') {
    if (msflag == MS_REQUEST) {
      if (!toServer) {
        MS_TRC_ERR(cU("%s: inval_request(noname)"), fn);
        return MSEINVAL;
      }
    } else if (msflag != MS_ONE_WAY && msflag != MS_ADMIN) {
      MS_TRC_ERR(cU("%s: inval_request(noname,msflag=%d)"), fn, msflag);
      return MSEINVAL;
    }
  } else if (msflag == MS_REPLY && toServer) {
    MS_TRC_ERR(cU("%s: inval_requesti(MS_REPLY)"), fn);
    return MSEINVAL;
  }
  if (data1 == nullptr) len1 = len1 < 0 ? len1 : 0;
  if (data2 == nullptr) len2 = len2 < 0 ? len2 : 0;
  int rc = MsIBufInit(conn);
  if (rc != 0) return rc;
  MSBUFFER *h = conn->header;
  h->mserrno = static_cast<signed char>(mserrno);
  h->msgtype = msgtype;
  h->msflag = static_cast<ZOR_RAW>(msflag);
  h->msiflag = static_cast<ZOR_RAW>(msiflag);
  MsCpToNet(h->toname, MS_NAME_LEN, nullptr, to, MS_NAME_LEN);
  MsCpToNet(h->fromname, MS_NAME_LEN, nullptr, conn->own_name, MS_NAME_LEN);
  if (key) memcpy(h->key, key, 8);
  if (len1 < 0 || len2 < 0 || static_cast<long>(len1) + len2 > conn->max_data) {
    if (msflag != MS_REPLY) {
      MS_TRC_ERR(cU("%s: len1/2 %d/%d"), fn, len1, len2);
      return MSEINVAL;
    }
    MS_TRC_ERR(cU("%s (Reply): len1/2 %d/%d"), fn, len1, len2);
    h->mserrno = MSEREPLYTOOLARGE;
    len1 = len2 = 0;
  }
  ZOR_RAW *data = reinterpret_cast<ZOR_RAW *>(h) + MS_HDR_LEN;
  if (len1 > 0) memcpy(data, data1, static_cast<size_t>(len1));
  if (len2 > 0) memcpy(data + len1, data2, static_cast<size_t>(len2));
  const int dataLen = len1 + len2;
  rc = WriteOrDetach(conn, fn, MS_HDR_LEN + dataLen);
  if (rc != 0 && rc != MSENIQUEUE) return rc;
  MS_TRC(2, cU("%s: send msg (ms hdr/msg %u/%u bytes) to name %20.20s, type %d, key %s\n"), fn,
         static_cast<unsigned>(MS_HDR_LEN), static_cast<unsigned>(dataLen), to,
         static_cast<int>(msgtype), MsKeyToStr(key ? key : kZeroKey));
  if (msiflag != MS_SEND_TYPE_ACK) return rc;
  // The acknowledgement names no request: one that comes after the wait
  // gave up would pass for the next one's.
  const int answer = MsIAfterExchange(
      conn, fn, MsIReceive(conn, nullptr, nullptr, nullptr, nullptr, nullptr, AnswerWait(conn)));
  if (answer == 0)
    MS_TRC(2, cU("%s: data written to all server\n"), fn);
  else
    MS_TRC(2, cU("%s: data can't be written to all server\n"), fn);
  return answer;
}

int MsIReceive(MS_CONN *conn, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pMsflag,
               ZOR_UC *fromname, int wait) {
  const ZOR_UC *fn = cU("MsIReceive");
  const ZOR_UC *rdfn = cU("MsIReadFromHdl");
  if (!conn->attached) return NotAttached(fn);
  int rc = MsIBufInit(conn);
  if (rc != 0) return rc;
  // Draining wake-ups ends when the caller's wait has run out; a wait of 0
  // drains what is pending and, like a wait without limit, only the count
  // bounds it.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(wait > 0 ? wait : 0);
  const bool limited = wait > 0;
  int wakeups = 0;
  bool wakeup = false;
  for (;;) {
    rc = NiPeek(conn->hdl, wait);
    if (rc == NIETIMEOUT) return wakeup ? MSEWAKEUP : MSENOMSG;
    // The wait itself may meet the keep-alive answer that a read would.
    if (rc == NIEPING) return MSEWAKEUP;
    int len = 0, nirc = 0;
    rc = MsINiRead(conn, conn->ms_timeS, &len, &nirc);
    if (rc != 0) {
      if (nirc == NIEPING) return MSEWAKEUP;
      ZOR_UC name[32];
      if (nirc != 0)
        MS_TRC_ERR(cU("%s: NiRead (rc=%s)"), rdfn, NiErrStr(nirc));
      else
        MS_TRC_ERR(cU("%s: MsINiRead (rc=%s)"), rdfn, CodeName(rc, name));
      if (nirc == NIECONN_BROKEN && conn->old_login) {
        // A server that took the old login closes the connection instead
        // of answering what it does not know.
        const int code = conn->data_received ? MSEWRONGSERVER : MSECONNFAILED;
        MsIErrSetServer(conn, code, __LINE__);
        // What the failed read left: nothing, its length is 0.
        {
          DpTrcEntry entry;
          MsIPrintBinary(tf, conn->header, conn->header != nullptr ? std::min(len, kDumpMax) : 0);
        }
        MsIDetach(conn);
        conn->ni_rc = 0;
        return code;
      }
      MsIDetach(conn);
      // The read's own code: the detach resets the context's NI code, so
      // MSENILAYER would leave nothing to report; the read recorded its
      // error information (-29, -35, -36, -22, -11) or is MSENILAYER.
      return rc;
    }
    if (len < MS_HDR_LEN) {
      MS_TRC(2, cU("%s: WAKEUP MSG received\n"), rdfn);
      wakeup = true;
      wait = 0;
      if (++wakeups >= MS_MAX_WAKEUPS || (limited && Clock::now() >= end)) {
        MS_TRC(2, cU("%s: %d wake-up messages, no longer waiting\n"), rdfn, wakeups);
        return MSEWAKEUP;
      }
      continue;
    }
    MSBUFFER *h = conn->header;
    if (h->mserrno == MSEWRONGVERSION || h->mserrno == MSEMSGDESTROYED) return h->mserrno;
    ZOR_UC from[MS_NAME_LEN + 1], to[MS_NAME_LEN + 1];
    MsCpFromNet(from, MS_NAME_LEN, nullptr, h->fromname, MS_NAME_LEN);
    MsCpFromNet(to, MS_NAME_LEN, nullptr, h->toname, MS_NAME_LEN);
    // A name ends at its NUL: what lies behind it is no part of the name.
    for (ZOR_UC *name : {from, to}) {
      bool ended = false;
      for (int i = 0; i < MS_NAME_LEN; ++i) {
        if (name[i] == 0) ended = true;
        if (ended) name[i] = ' ';
      }
    }
    from[MS_NAME_LEN] = to[MS_NAME_LEN] = 0;
    const int dataLen = len - MS_HDR_LEN;
    MS_TRC(2,
           cU("%s: received msg (ms hdr/msg %u/%u bytes), flag %d, from %20.20s, typ %d, key %s\n"),
           rdfn, static_cast<unsigned>(MS_HDR_LEN), static_cast<unsigned>(dataLen),
           static_cast<int>(h->msflag), from, static_cast<int>(h->msgtype), MsKeyToStr(h->key));
    if (h->msiflag == MS_SEND_NAME && to[0] != ' ') {
      const int v = conn->msg_server_version;
      const int n = v < conn->my_version && (v == 2 || v == 3) ? MS_V3_NAME_LEN : MS_NAME_LEN;
      if (memcmpUc(to, conn->own_name, static_cast<size_t>(n)) != 0) {
        MS_TRC_ERR(cU("%s: name ? (%.*s / %.*s)"), rdfn, n, to, n, conn->own_name);
        return MSEWRONGNAME;
      }
    } else if (h->msiflag == MS_SEND_TYPE && (h->msgtype & conn->mytype) == 0) {
      MS_TRC_ERR(cU("%s: type ? (%d %d)"), rdfn, h->msgtype, conn->mytype);
      return MSEWRONGTYPE;
    }
    if (ppData) *ppData = reinterpret_cast<ZOR_RAW *>(h) + MS_HDR_LEN;
    if (key) memcpy(key, h->key, 8);
    if (pMsflag) *pMsflag = h->msflag;
    if (fromname) memcpyUc(fromname, from, MS_NAME_LEN);
    if (pLen) *pLen = dataLen;
    return h->mserrno;
  }
}

int msIHeldMax = MS_HELD_MAX;

// A kept message: the whole of it as it lay in the buffer, header first,
// and its sender as MsIReceive gave it.
struct MsHeldMsg {
  MsHeldMsg *next;
  int len;  // header and data
  ZOR_UC from[MS_NAME_LEN];
  ZOR_RAW bytes[1];
};

int MsIHold(MS_CONN *conn, const ZOR_UC *fn, int dataLen, const ZOR_UC *from) {
  const int len = MS_HDR_LEN + dataLen;
  const long long size = static_cast<long long>(offsetof(MsHeldMsg, bytes)) + len;
  if (conn->header == nullptr || dataLen < 0 || len > MS_BUFFER_LN ||
      conn->held_bytes + size > msIHeldMax) {
    MS_TRC_ERR(cU("%s: no room to keep a message of %d bytes from %-.*s (%d bytes kept)"), fn,
               dataLen, MS_NAME_LEN, from, conn->held_bytes);
    return MSENOMEM;
  }
  auto *m = static_cast<MsHeldMsg *>(malloc(static_cast<size_t>(size)));
  if (m == nullptr) {
    MS_TRC_ERR(cU("%s: no room to keep a message of %d bytes from %-.*s (%d bytes kept)"), fn,
               dataLen, MS_NAME_LEN, from, conn->held_bytes);
    return MSENOMEM;
  }
  m->next = nullptr;
  m->len = len;
  memcpyUc(m->from, from, MS_NAME_LEN);
  memcpy(m->bytes, conn->header, static_cast<size_t>(len));
  MsHeldMsg **tail = &conn->held;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = m;
  conn->held_bytes += static_cast<int>(size);
  MS_TRC(2, cU("%s: kept a message of %d bytes from %-.*s for the next receive\n"), fn, dataLen,
         MS_NAME_LEN, from);
  return 0;
}

bool MsITakeHeld(MS_CONN *conn, ZOR_RAW **ppData, int *pLen, ZOR_RAW *key, int *pMsflag,
                 ZOR_UC *fromname, int *pRc) {
  MsHeldMsg *m = conn->held;
  if (m == nullptr) return false;
  const int rc = MsIBufInit(conn);
  if (rc != 0) {
    // Kept for a later receive: only the buffer is missing.
    *pRc = rc;
    return true;
  }
  conn->held = m->next;
  conn->held_bytes -= static_cast<int>(offsetof(MsHeldMsg, bytes)) + m->len;
  MSBUFFER *h = conn->header;
  memcpy(h, m->bytes, static_cast<size_t>(m->len));
  const int dataLen = m->len - MS_HDR_LEN;
  MS_TRC(2, cU("%s: message of %d bytes from %-.*s kept during an exchange\n"), cU("MsIReceive"),
         dataLen, MS_NAME_LEN, m->from);
  if (ppData) *ppData = reinterpret_cast<ZOR_RAW *>(h) + MS_HDR_LEN;
  if (key) memcpy(key, h->key, 8);
  if (pMsflag) *pMsflag = h->msflag;
  if (fromname) memcpyUc(fromname, m->from, MS_NAME_LEN);
  if (pLen) *pLen = dataLen;
  *pRc = h->mserrno;
  free(m);
  return true;
}

void MsIDropHeld(MS_CONN *conn) {
  int n = 0;
  while (conn->held != nullptr) {
    MsHeldMsg *m = conn->held;
    conn->held = m->next;
    free(m);
    ++n;
  }
  conn->held_bytes = 0;
  if (n > 0)
    MS_TRC(2, cU("%s: %d kept messages dropped with the line\n"), cU("MsIFreeResource"), n);
}

int MsISndTypeOnce(MS_CONN *conn, const void *data, int len, unsigned char msgtype, int msflag,
                   ZOR_UC *fromnameOut) {
  const ZOR_UC *fn = cU("MsISndTypeOnce");
  if (!conn->attached) return NotAttached(fn);
  if (msflag != MS_ONE_WAY && msflag != MS_REQUEST) {
    MS_TRC_ERR(cU("%s: inval_request(msflag=%d)"), fn, msflag);
    return MSEINVAL;
  }
  if (data == nullptr && len > 0) len = 0;
  int rc = MsIBufInit(conn);
  if (rc != 0) return rc;
  MSBUFFER *h = conn->header;
  h->msgtype = msgtype;
  h->msflag = static_cast<ZOR_RAW>(msflag);
  h->msiflag = MS_SEND_TYPE_ONCE;
  MsCpToNet(h->fromname, MS_NAME_LEN, nullptr, conn->own_name, MS_NAME_LEN);
  if (len < 0 || len > conn->max_data) {
    MS_TRC_ERR(cU("%s: len %d"), fn, len);
    return MSEINVAL;
  }
  if (len > 0) memcpy(reinterpret_cast<ZOR_RAW *>(h) + MS_HDR_LEN, data, static_cast<size_t>(len));
  rc = WriteOrDetach(conn, fn, MS_HDR_LEN + len);
  if (rc != 0 && rc != MSENIQUEUE) return rc;
  MS_TRC(2, cU("%s: send msg (ms hdr/msg %u/%u bytes) to MSG_SERVER, type %d\n"), fn,
         static_cast<unsigned>(MS_HDR_LEN), static_cast<unsigned>(len), static_cast<int>(msgtype));
  if (msflag != MS_REQUEST) return rc;
  ZOR_UC from[MS_NAME_LEN];
  const int answer = MsIAfterExchange(
      conn, fn, MsIReceive(conn, nullptr, nullptr, nullptr, nullptr, from, AnswerWait(conn)));
  if (answer != 0) return answer;
  MS_TRC(2, cU("request given to %-.*s\n"), MS_NAME_LEN, from);
  if (fromnameOut) memcpyUc(fromnameOut, from, MS_NAME_LEN);
  return rc;
}

namespace {
int SendHeaderOnly(MS_CONN *conn, const ZOR_UC *fn, unsigned char msgtype, unsigned char iflag) {
  if (!conn->attached) return NotAttached(fn);
  int rc = MsIBufInit(conn);
  if (rc != 0) return rc;
  MSBUFFER *h = conn->header;
  MsCpToNet(h->fromname, MS_NAME_LEN, nullptr, conn->own_name, MS_NAME_LEN);
  h->msgtype = msgtype;
  h->msiflag = iflag;
  return WriteOrDetach(conn, fn, MS_HDR_LEN);
}
}  // namespace

int MsIModState(MS_CONN *conn, int state) {
  const ZOR_UC *fn = cU("MsIModState");
  int rc = SendHeaderOnly(conn, fn, static_cast<unsigned char>(state), MS_MOD_STATE);
  if (rc == 0 || rc == MSENIQUEUE) {
    ZOR_UC text[32];
    MS_TRC(2, cU("%s: change state to %s\n"), fn, MsStateText(state, text));
  }
  return rc;
}

int MsIModTypes(MS_CONN *conn, unsigned char types) {
  const ZOR_UC *fn = cU("MsIModTypes");
  int rc = SendHeaderOnly(conn, fn, types, MS_MOD_MSGTYPES);
  if (rc == 0 || rc == MSENIQUEUE) {
    ZOR_UC before[40], after[40];
    MS_TRC(2, cU("%s: change msgtypes from %s to %s\n"), fn, MsIGetMsgtypes(conn->mytype, before),
           MsIGetMsgtypes(types, after));
    conn->mytype = types;
  }
  return rc;
}

int MsIAfterExchange(MS_CONN *conn, const ZOR_UC *fn, int rc) {
  // No exchange but the client list's reads the parts that follow.
  if (rc == MSEMOREDATA) return MsILeaveAnswer(conn, fn, rc);
  // A message for another client or of other types, or a shutdown notice,
  // is not the answer either: the answer may still be on its way.
  const bool open = rc == MSENOMSG || rc == MSEWAKEUP || rc == MSEWRONGNAME || rc == MSEWRONGTYPE ||
                    rc == MSESHUTDOWN || rc == MSESOFTSHUTDOWN;
  if (open && conn->attached) {
    ZOR_UC name[32];
    MS_TRC(2, cU("%s: no answer (%s), the connection is given up\n"), fn, CodeName(rc, name));
    MsIDetach(conn);
  }
  return rc;
}

int MsILeaveAnswer(MS_CONN *conn, const ZOR_UC *fn, int rc) {
  if (conn->attached) {
    ZOR_UC name[32];
    MS_TRC(2, cU("%s: answer left unread (%s), the connection is given up\n"), fn,
           CodeName(rc, name));
    MsIDetach(conn);
  }
  return rc;
}

int MsIDetach(MS_CONN *conn) {
  const ZOR_UC *fn = cU("MsIDetach");
  // A connect still pending holds a handle without being attached: it is
  // closed all the same.
  if (!conn->attached && conn->hdl == NI_INVALID_HDL) {
    MS_TRC(3, cU("%s called without being attached\n"), fn);
    return 0;
  }
  if (conn->attached && conn->ni_rc == 0 && NiWritePending(conn->hdl) == 0) {
    int rc = MsIBufInit(conn);
    if (rc != 0) return rc;
    MSBUFFER *h = conn->header;
    MsCpToNet(h->fromname, MS_NAME_LEN, nullptr, conn->own_name, MS_NAME_LEN);
    h->msiflag = MS_LOGOUT;
    rc = MsINiWrite(conn, MS_HDR_LEN);
    if (rc != 0 && rc != MSENIQUEUE) {
      ZOR_UC name[32];
      MS_TRC_ERR(cU("%s: MsINiWrite (rc=%s)"), fn, CodeName(rc, name));
    }
    ZOR_UC host[512];
    MsISecHost(conn->host, host, 512);
    MS_TRC(2, cU("%s: send logout to msg_server (%s / %s)\n"), fn, host, OrNull(conn->service));
  }
  if (conn->exit_fn != nullptr) {
    MS_TRC(2, cU("%s: call exit function\n"), fn);
    MS_EXIT_FN exitFn = conn->exit_fn;
    conn->exit_fn = nullptr;
    exitFn(conn->hdl);
  }
  ZOR_UC host[512];
  MsISecHost(conn->host, host, 512);
  MS_TRC(2, cU("%s: detach MS-system (%s / %s)\n"), fn, host, OrNull(conn->service));
  MsIReset(conn);
  return 0;
}
