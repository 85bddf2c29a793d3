// A connection context: its resources and defaults, parameters, error
// recording and the attach with its state machine (connect, login, answer,
// the old login).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

std::atomic<bool> ms_ni_initialized{false};
// NI is started once for the client, however many first callers come at
// once (each start would count one more reference to NI). Not call_once: a
// start that fails leaves the next caller to try again.
std::mutex ms_ni_start;

void FreeText(ZOR_UC *&p) {
  free(p);
  p = nullptr;
}

// A heap copy of at most n characters of text (null text: "-").
ZOR_UC *CopyText(const ZOR_UC *text, size_t n = static_cast<size_t>(-1)) {
  if (text == nullptr) text = cU("-");
  const size_t len = strnlenUc(text, n);
  ZOR_UC *p = static_cast<ZOR_UC *>(malloc((len + 1) * sizeof(ZOR_UC)));
  if (p == nullptr) return nullptr;
  memcpyUc(p, text, len);
  p[len] = 0;
  return p;
}

const ZOR_UC *OrNull(const ZOR_UC *s) { return s ? s : cU("<null>"); }

// The text of a code with every placeholder shown as "?".
void CodeTextUnfilled(int rc, ZOR_UC *out, size_t size) {
  const ZOR_UC *t = MsTxt(rc);
  size_t n = 0;
  for (; *t && n + 1 < size; ++t) {
    if (t[0] == '%' && (t[1] == 'd' || t[1] == 's')) {
      out[n++] = '?';
      ++t;
      continue;
    }
    out[n++] = *t;
  }
  out[n] = 0;
}

}  // namespace

// Error texts of the table are constant formats of this layer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void MsIFormatCodeText(ZOR_UC *out, size_t size, int rc, ...) {
  va_list ap;
  va_start(ap, rc);
  vsnprintfUc(out, size, MsTxt(rc), ap);
  va_end(ap);
}
#pragma GCC diagnostic pop

void MsISecHost(const ZOR_UC *host, ZOR_UC *out, int size) {
  if (host == nullptr) {
    strcpy_sUc(out, static_cast<size_t>(size), cU("<null>"));
    return;
  }
  // A route string shows its passwords as "***"; what cannot be masked is
  // not shown at all.
  if (NiSecStr2(host, out, size) != 0) strcpy_sUc(out, static_cast<size_t>(size), cU("?"));
}

void MsIErrSetText(int rc, const ZOR_UC *text, int line, int traceLevel) {
  ErrSet(MS_COMPNAME, MS_ERR_VERSION, MS_MODULE_CONN, line, cU("%s"), rc, nullptr, text);
  if (ct_level >= traceLevel) {
    DpTrcEntry entry;
    ErrTrace(tf);
  }
}

void MsIErrSetServer(MS_CONN *conn, int rc, int line, int traceLevel) {
  ZOR_UC host[512];
  ZOR_UC text[1024];
  MsISecHost(conn->host, host, 512);
  MsIFormatCodeText(text, 1024, rc, host, OrNull(conn->service));
  MsIErrSetText(rc, text, line, traceLevel);
}

int MsIInit(void) {
  if (ms_ni_initialized.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(ms_ni_start);
  if (ms_ni_initialized.load(std::memory_order_relaxed)) return 0;
  int rc = NiInit2(NI_DEFAULT_HDLS);
  if (rc != 0) {
    MS_TRC_ERR(cU("%s: NiInit2 failed (%s)"), cU("MsInit"), NiErrStr(rc));
    return MSENILAYER;
  }
  ms_ni_initialized.store(true, std::memory_order_release);
  return 0;
}

int MsIFreeResource(MS_CONN *conn) {
  int result = 0;
  conn->attached = 0;
  conn->exit_fn = nullptr;
  if (conn->hdl != NI_INVALID_HDL) {
    int rc = NiCloseHandle(conn->hdl);
    if (rc != 0) {
      MS_TRC(2, cU("%s: NiCloseHandle(%d), rc=%s\n"), cU("MsIFreeResource"), conn->hdl,
             NiErrStr(rc));
      result = MSEINTERN;
    }
    conn->hdl = NI_INVALID_HDL;
  }
  if (conn->mtx_init) {
    ThrMtxDelete(&conn->mtx);
    conn->mtx_init = 0;
  }
  MsIDropHeld(conn);
  MsIBufFree(&conn->nibuf);
  conn->header = nullptr;
  FreeText(conn->myname);
  FreeText(conn->myserv);
  FreeText(conn->host);
  FreeText(conn->service);
  FreeText(conn->rel_text);
  conn->ms_timeR = 0;
  return result;
}

void MsIReset(MS_CONN *conn) {
  MsIFreeResource(conn);
  // The table's slot and mark stay, and so does the mutex record, which the
  // free deleted.
  static_cast<MS_CONN_FIELDS &>(*conn) = MS_CONN_FIELDS{};
}

int MsIParam(MS_CONN *conn, int mode, int param, int *pValue) {
  const ZOR_UC *fn = cU("MsIParam");
  const bool set = mode == MS_PARAM_SET;
  switch (param & 0xFF) {
    case MSP_TIMEOUT_SHORT:
      if (set) {
        conn->ms_timeS = *pValue;
        MS_TRC(2, cU("%s: set ms_timeS to %d\n"), fn, *pValue);
      } else {
        *pValue = conn->ms_timeS;
        MS_TRC(2, cU("%s: return ms_timeS %d\n"), fn, *pValue);
      }
      return 0;
    case MSP_TIMEOUT_LONG:
      if (set) {
        conn->ms_timeL = *pValue;
        MS_TRC(2, cU("%s: set ms_timeL to %d\n"), fn, *pValue);
      } else {
        *pValue = conn->ms_timeL;
        MS_TRC(2, cU("%s: return ms_timeL %d\n"), fn, *pValue);
      }
      return 0;
    case MSP_BUFFER_LN:
      if (set) break;
      *pValue = MS_BUFFER_LN;
      MS_TRC(2, cU("%s: return bufferln %d\n"), fn, *pValue);
      return 0;
    case MSP_TIMEOUT_RETRY:
      if (set) {
        conn->ms_timeR = *pValue;
        MS_TRC(2, cU("%s: set ms_timeR to %d\n"), fn, *pValue);
      } else {
        *pValue = conn->ms_timeR;
        MS_TRC(2, cU("%s: return ms_timeR %d\n"), fn, *pValue);
      }
      return 0;
    default: break;
  }
  if (set)
    MS_TRC(2, cU("%s: unknown set param %d\n"), fn, param);
  else
    MS_TRC(2, cU("%s: unknown get param %d\n"), fn, param);
  return MSEINVAL;
}

int MsIIsAttached(MS_CONN *conn) { return conn->attached; }
int MsILastNiRc(MS_CONN *conn) { return conn->ni_rc; }

int MsIPrvGetHdl(MS_CONN *conn) {
  if (conn->attached) return 0;
  MS_TRC(2, cU("%s: not_attached\n"), cU("MsIPrvGetHdl"));
  return MSEINVAL;
}

int MsIPrvGetHdl2(MS_CONN *conn, MS_EXIT_FN exitFn) {
  const ZOR_UC *fn = cU("MsPrvGetHdl2");
  if (conn->attached || (conn->async && conn->ni_rc == NIECONN_PENDING)) {
    if (exitFn != nullptr) {
      conn->exit_fn = exitFn;
      MS_TRC(2, cU("%s: set exit function\n"), fn);
    }
    return 0;
  }
  MS_TRC_ERR(cU("%s: not_attached"), fn);
  return MSEINVAL;
}

void MsIErrSet(MS_CONN *conn, int rc) {
  if (rc == MSENILAYER) {
    NiErrSet(conn->ni_rc);
    return;
  }
  if (ErrIsAInfo()) {
    if (strcmpUc(ErrGetFld(ERR_FLD_LOCATION), ErrGetMyLocation()) != 0) return;
    if (strcmpUc(ErrGetFld(ERR_FLD_COMPONENT), MS_COMPNAME) == 0) {
      ZOR_UC code[16];
      snprintfUc(code, 16, cU("%d"), rc);
      if (strcmpUc(ErrGetFld(ERR_FLD_RC), code) == 0) return;
    }
  }
  ZOR_UC text[512];
  CodeTextUnfilled(rc, text, 512);
  ErrSet(MS_COMPNAME, MS_ERR_VERSION, nullptr, 0, cU("%s"), rc, cU(""), text);
}

/* ---------------------------------------------------------------- attach */

namespace {

// What one attach call was given.
struct AttachArgs {
  const ZOR_UC *myname;
  const ZOR_UC *myserv;
  unsigned char mytype;
  const ZOR_UC *host;
  const ZOR_UC *service;
  int version;
  unsigned char domain;
  const ZOR_UC *relText;
  int rel[3];
  unsigned char loginIflag;
  const void *loginData;
  int loginLen;
  void *answerBuf;
  int *pAnswerLen;
};

// A step's outcome: go on to the next state in this call, or return.
constexpr int kGoOn = 1;

const ZOR_UC *kAttach = cU("MsIAttachEx");

int ConnectFailed(MS_CONN *conn, int rc) {
  ZOR_UC host[512];
  MsISecHost(conn->host, host, 512);
  MS_TRC_ERR(cU("%s: NiBufConnect to %s/%s failed (rc=%s)"), kAttach, host, OrNull(conn->service),
             NiErrStr(rc));
  return MSENILAYER;
}

// NI's buffers for this handle get the message buffer's size, so that no
// received message can outgrow what the conversions expect.
int RegisterAllocator(MS_CONN *conn) {
  NI_PARAM_DATA p{};
  p.param = NIHP_ALLOC_FUNC;
  p.datatype = NI_DT_ALLOCFUNC;
  p.value.allocfunc_val = MsIBufAlloc;
  int rc = NiSetHdlParamEx(conn->hdl, &p);
  if (rc == 0) return 0;
  conn->ni_rc = rc;
  MS_TRC_ERR(cU("%s: NiSetHdlParam failed (rc=%s)"), kAttach, NiErrStr(rc));
  MsIDetach(conn);
  return MSENILAYER;
}

// The open step of the connect states (0 and 3).
int OpenHandle(MS_CONN *conn, int pendingState) {
  ZOR_UC host[512];
  MsISecHost(conn->host, host, 512);
  MS_TRC(2, cU("%s: connect to %s / %s\n"), kAttach, host, OrNull(conn->service));
  int rc = NiBufHandle(conn->host, conn->service, conn->ms_timeL, &conn->hdl);
  if (rc == 0) return kGoOn;
  conn->ni_rc = rc;
  if (conn->async && rc == NIECONN_PENDING) {
    conn->attach_state = pendingState;
    return MSENISELWRITE;
  }
  ConnectFailed(conn, rc);
  if (rc == NIECONN_PENDING) {
    MsIDetach(conn);
  } else {
    conn->hdl = NI_INVALID_HDL;
  }
  return MSENILAYER;
}

// The writable check of an asynchronous connect, then the handle is ours.
int TakeHandle(MS_CONN *conn) {
  if (conn->async && conn->ni_rc == NIECONN_PENDING) {
    int rc = NiWriteOK(conn->hdl, 0);
    if (rc != 0) {
      conn->ni_rc = rc;
      return ConnectFailed(conn, rc);
    }
  }
  conn->ni_rc = 0;
  conn->attached = 1;
  return RegisterAllocator(conn) == 0 ? kGoOn : MSENILAYER;
}

// fromserv of the login from the own service; kGoOn or the failure.
int PutOwnService(MS_CONN *conn) {
  if (conn->myserv == nullptr || conn->myserv[0] == '-') return kGoOn;
  uint16_t port = 0;
  int rc = NiServToNo(conn->myserv, &port);
  if (rc != 0) {
    conn->ni_rc = rc;
    MS_TRC_ERR(cU("%s: NiServToNo %s (rc=%s)"), kAttach, conn->myserv, NiErrStr(rc));
    MsIDetach(conn);
    return MSENILAYER;
  }
  const uint16_t net = NiNetServno(port);
  memcpy(conn->header->fromserv, &net, 2);
  return kGoOn;
}

int StateConnect(MS_CONN *conn, const AttachArgs &a) {
  if (conn->async) conn->ms_timeS = conn->ms_timeL = conn->ms_timeR = 0;
  // The answer length, which becomes 0 here, told the buffer's room: the
  // context keeps it for the call that reads the answer.
  const int room = a.pAnswerLen == nullptr ? -1 : *a.pAnswerLen > 0 ? *a.pAnswerLen : 0;
  if (a.pAnswerLen) *a.pAnswerLen = 0;
  if (conn->attached || conn->hdl != NI_INVALID_HDL) {
    MS_TRC(2, cU("%s: was already attached\n"), kAttach);
    const unsigned char async = conn->async;
    const int timeS = conn->ms_timeS, timeL = conn->ms_timeL, timeR = conn->ms_timeR;
    MsIDetach(conn);
    // The call's own settings stay for the new connection.
    conn->async = async;
    conn->ms_timeS = timeS;
    conn->ms_timeL = timeL;
    conn->ms_timeR = timeR;
  }
  conn->old_login = 0;
  conn->ni_rc = 0;
  conn->answer_room = room;
  conn->my_version = static_cast<unsigned char>(a.version);
  conn->domain = a.domain;
  conn->mytype = a.mytype;
  conn->login_iflag = a.loginIflag;
  FreeText(conn->host);
  FreeText(conn->service);
  conn->host = CopyText(a.host);
  conn->service = CopyText(a.service);
  if (conn->host == nullptr || conn->service == nullptr) {
    MS_TRC_ERR(cU("%s: strdupU(host) failed"), kAttach);
    return MSENOMEM;
  }
  return OpenHandle(conn, 1);
}

int SetNames(MS_CONN *conn, const AttachArgs &a) {
  const ZOR_UC *name = a.myname ? a.myname : cU("-");
  size_t n = strnlenUc(name, MS_NAME_LEN);
  size_t cut = 0;
  while (cut < n && name[cut] != ' ') ++cut;
  FreeText(conn->myname);
  conn->myname = CopyText(name, cut);
  if (conn->myname == nullptr) {
    MS_TRC_ERR(cU("%s: strdupU(myname) failed"), kAttach);
    MsIDetach(conn);
    return MSENOMEM;
  }
  for (size_t i = 0; i < MS_NAME_LEN; ++i) conn->own_name[i] = i < n ? name[i] : ' ';
  conn->own_name[MS_NAME_LEN] = 0;
  return kGoOn;
}

int CheckRelease(MS_CONN *conn, const AttachArgs &a) {
  if (a.relText == nullptr) return kGoOn;
  FreeText(conn->rel_text);
  conn->rel_text = CopyText(strnlenUc(a.relText, 11) > 10 ? cU("") : a.relText);
  for (int i = 0; i < 3; ++i) conn->rel_numbers[i] = a.rel[i];
  // The answer is awaited for the long time-out, as the login's own answer
  // is, not without limit: a message server that takes the login and never
  // answers must not hold the attaching thread (in the JVM) for ever.
  int rc = MsISetRelInfoForClient(conn, nullptr, conn->rel_text, a.rel[0], a.rel[1], a.rel[2], 1,
                                  conn->ms_timeL, nullptr, nullptr);
  if (rc != 0) {
    DPLOG(cU("Q1K"), cU("%s: StoC check failed, Kernel not compatible with system (rc=%d)"),
          kAttach, rc);
    if (!conn->rel_checked) {
      MsIDetach(conn);
      return MSEINCOMPATIBLEKERNEL;
    }
  }
  conn->rel_checked = 1;
  return kGoOn;
}

int StateLogin(MS_CONN *conn, const AttachArgs &a) {
  int rc = TakeHandle(conn);
  if (rc != kGoOn) return rc;
  if ((rc = SetNames(conn, a)) != kGoOn) return rc;
  if ((rc = CheckRelease(conn, a)) != kGoOn) return rc;
  if ((rc = MsIBufInit(conn)) != 0) return rc;
  MSBUFFER *h = conn->header;
  MsCpToNet(h->fromname, MS_NAME_LEN, nullptr, conn->own_name, MS_NAME_LEN);
  FreeText(conn->myserv);
  conn->myserv = CopyText(a.myserv);
  if (conn->myserv == nullptr) {
    MS_TRC_ERR(cU("%s: strdupU(myserv) failed"), kAttach);
    MsIDetach(conn);
    return MSENOMEM;
  }
  if ((rc = PutOwnService(conn)) != kGoOn) return rc;
  h->msgtype = conn->mytype;
  h->domain = conn->domain;
  h->msiflag = conn->login_iflag;
  int len = MS_HDR_LEN;
  // The login of version 3 after a refused version goes without the login
  // data, also when a call that continues it asynchronously passes them.
  const bool retry = conn->my_version != a.version;
  if (!retry && a.loginData != nullptr && a.loginLen > 0) {
    memcpy(reinterpret_cast<ZOR_RAW *>(h) + MS_HDR_LEN, a.loginData,
           static_cast<size_t>(a.loginLen));
    len += a.loginLen;
  }
  rc = MsINiWrite(conn, len);
  if (rc != 0) {
    ZOR_UC name[32];
    MS_TRC_ERR(cU("%s: MsINiWrite (rc=%s)"), kAttach, MsIErrorText(rc, name));
    MsIDetach(conn);
    return rc;
  }
  if (conn->async) {
    conn->attach_state = 2;
    return MSENISELREAD;
  }
  return kGoOn;
}

int AnswerRefused(MS_CONN *conn, const AttachArgs &a, int mserrno, MS_CONN **ppConnOut);

int StateAnswer(MS_CONN *conn, const AttachArgs &a, MS_CONN **ppConnOut) {
  int len = 0, nirc = 0;
  int rc = MsINiRead(conn, conn->ms_timeL, &len, &nirc);
  ZOR_UC name[32];
  if (rc != 0) {
    if (conn->domain == MS_WAS && (nirc == NIECONN_BROKEN || nirc == NIEROUT_CONN_BROKEN)) {
      // A server that does not know this login drops the connection: try
      // the old login. The peer dropped it: a failed close loses nothing.
      (void)NiCloseHandle(conn->hdl);
      conn->hdl = NI_INVALID_HDL;
      conn->attached = 0;
      conn->attach_state = 3;
      return kGoOn;
    }
    MsIDetach(conn);
    if (nirc != 0)
      MS_TRC_ERR(cU("%s:MsINiRead (rc=%s)"), kAttach, NiErrStr(nirc));
    else
      MS_TRC_ERR(cU("%s:MsINiRead (rc=%s)"), kAttach, MsIErrorText(rc, name));
    return rc;
  }
  MSBUFFER *h = conn->header;
  if (len >= 14 && h->mserrno != 0) return AnswerRefused(conn, a, h->mserrno, ppConnOut);
  if (len < MS_HDR_LEN) {
    ZOR_UC text[128];
    MsIFormatCodeText(text, 128, MSEHEADERINCOMPLETE, len);
    MsIErrSetText(MSEHEADERINCOMPLETE, text, __LINE__, 2);
    {
      // The trace file is read inside the entry the dump writes in.
      DpTrcEntry entry;
      MsIPrintBinary(tf, h, len);
    }
    MsIDetach(conn);
    return MSEHEADERINCOMPLETE;
  }
  ZOR_UC from[MS_NAME_LEN + 1];
  MsCpFromNet(from, MS_NAME_LEN, nullptr, h->fromname, MS_NAME_LEN);
  from[MS_NAME_LEN] = 0;
  if (strncmpUc(from, cU("MSG_SERVER"), 10) != 0) {
    MS_TRC_ERR(cU("%s: answer not from MSG_SERVER (%s)"), kAttach, from);
    MsIErrSetServer(conn, MSEWRONGSERVER, __LINE__, 2);
    {
      DpTrcEntry entry;
      MsIPrintBinary(tf, h, len < MS_HDR_LEN ? len : MS_HDR_LEN);
    }
    MsIDetach(conn);
    return MSEWRONGSERVER;
  }
  conn->msg_server_version = h->version;
  if (conn->msg_server_version > conn->my_version) {
    MS_TRC(2, cU("%s: msg_server version (%d) -> my version (%d)\n"), kAttach,
           conn->msg_server_version, conn->my_version);
    conn->msg_server_version = conn->my_version;
  }
  ZOR_UC host[512];
  MsISecHost(conn->host, host, 512);
  MS_TRC(2, cU("%s: login to msg_server (version=%d) %s %s o.k.\n"), kAttach,
         conn->msg_server_version, host, OrNull(conn->service));
  if (conn->own_name[0] != '-') {
    ZOR_UC types[40];
    MS_TRC(2, cU("%s: myname=%s, myserv=%.*s, mytype=%s\n"), kAttach, OrNull(conn->myname), 20,
           OrNull(conn->myserv), MsIGetMsgtypes(conn->mytype, types));
  }
  const int dataLen = len - MS_HDR_LEN;
  const int room = conn->answer_room;
  if (room >= 0 && a.pAnswerLen != nullptr) {
    *a.pAnswerLen = dataLen;
    const int n = dataLen < room ? dataLen : room;
    if (a.answerBuf != nullptr && n > 0)
      memcpy(a.answerBuf, reinterpret_cast<ZOR_RAW *>(h) + MS_HDR_LEN, static_cast<size_t>(n));
  }
  return 0;
}

int StateOldLogin(MS_CONN *conn) {
  if (conn->attach_state == 3) {
    conn->old_login = 1;
    int rc = OpenHandle(conn, 4);
    if (rc != kGoOn) return rc;
  }
  int rc = TakeHandle(conn);
  if (rc != kGoOn) return rc;
  if ((rc = MsIBufInit(conn)) != 0) return rc;
  MSBUFFER *h = conn->header;
  MsCpToNet(h->fromname, MS_NAME_LEN, nullptr, conn->own_name, MS_NAME_LEN);
  if ((rc = PutOwnService(conn)) != kGoOn) return rc;
  h->msgtype = conn->mytype;
  h->msiflag = MS_LOGIN;
  conn->msg_server_version = 3;
  conn->max_data = MS_OLD_MAX_DATA;
  rc = MsINiWrite(conn, MS_HDR_LEN);
  if (rc != 0) {
    ZOR_UC name[32];
    MS_TRC_ERR(cU("%s: MsINiWrite (rc=%s)"), kAttach, MsIErrorText(rc, name));
    MsIDetach(conn);
    return MSENILAYER;
  }
  ZOR_UC host[512];
  MsISecHost(conn->host, host, 512);
  MS_TRC(2, cU("%s: old login to msg_server (version=%d) %s %s o.k.\n"), kAttach,
         conn->msg_server_version, host, OrNull(conn->service));
  return 0;
}

int RunAttach(MS_CONN *conn, const AttachArgs &a, MS_CONN **ppConnOut) {
  for (;;) {
    int rc;
    switch (conn->attach_state) {
      case 0:
        if ((rc = StateConnect(conn, a)) != kGoOn) return rc;
        [[fallthrough]];
      case 1:
        if ((rc = StateLogin(conn, a)) != kGoOn) return rc;
        [[fallthrough]];
      case 2:
        rc = StateAnswer(conn, a, ppConnOut);
        if (rc != kGoOn) return rc;
        continue;  // the old login
      case 3:
      case 4: return StateOldLogin(conn);
      default:
        MS_TRC_ERR(cU("%s: unknown attach state %d\n"), kAttach, conn->attach_state);
        return MSEINTERN;
    }
  }
}

int AnswerRefused(MS_CONN *conn, const AttachArgs &a, int mserrno, MS_CONN **ppConnOut) {
  const int loginVersion = conn->my_version;
  const bool retrySettings = conn->async;
  MsIDetach(conn);
  if (mserrno == MSEWRONGVERSION) {
    if (loginVersion == 3) return MSEWRONGVERSION;
    // Once more as a client of version 3, without what the newer login
    // carried.
    return MsIAttachEx(conn, a.myname, a.myserv, a.mytype, a.host, a.service, 3, a.domain,
                       a.relText, a.rel[0], a.rel[1], a.rel[2], a.loginIflag, nullptr, 0, nullptr,
                       nullptr, ppConnOut, retrySettings);
  }
  ZOR_UC name[32];
  ZOR_UC text[96];
  snprintfUc(text, 96, cU("mserrno received (%s)"), MsIErrorText(mserrno, name));
  MsIErrSetText(MSELOGINREFUSED, text, __LINE__);
  // Callers take a non-negative result for success: a server's code that
  // is none of ours is a refused login all the same.
  return mserrno < 0 ? mserrno : MSELOGINREFUSED;
}

}  // namespace

int MsIAttachEx(MS_CONN *conn, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
                const ZOR_UC *host, const ZOR_UC *service, int version, unsigned char domain,
                const ZOR_UC *relText, int rel1, int rel2, int rel3, unsigned char loginIflag,
                const void *loginData, int loginLen, void *answerBuf, int *pAnswerLen,
                MS_CONN **ppConnOut, unsigned char async) {
  if (domain > MS_JSTARTUP) {
    MS_TRC(2, cU("%s: parameter dom (%d) out of range (max=%d)\n"), kAttach, domain, MS_JSTARTUP);
    return MSEINVAL;
  }
  // The login data travel in the message buffer behind the header.
  if (loginData != nullptr && (loginLen < 0 || loginLen > MS_MAX_DATA)) {
    MS_TRC(2, cU("%s: login data length %d out of range\n"), kAttach, loginLen);
    return MSEINVAL;
  }
  if (host == nullptr || service == nullptr) {
    MS_TRC(2, cU("%s: no host or service\n"), kAttach);
    return MSEINVAL;
  }
  conn->async = async;
  if (ppConnOut) *ppConnOut = conn;
  AttachArgs a{myname,     myserv,    mytype,
               host,       service,   version,
               domain,     relText,   {rel1, rel2, rel3},
               loginIflag, loginData, loginLen,
               answerBuf,  pAnswerLen};
  int rc = RunAttach(conn, a, ppConnOut);
  // A finished attach leaves nothing in progress: a later attach starts
  // with a connect.
  if (rc == 0) conn->attach_state = 0;
  return rc;
}

int MsIAttach(MS_CONN *conn, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
              const ZOR_UC *host, const ZOR_UC *service, int version, unsigned char domain,
              const ZOR_UC *relText, int rel1, int rel2, int rel3) {
  return MsIAttachEx(conn, myname, myserv, mytype, host, service, version, domain, relText, rel1,
                     rel2, rel3, MS_LOGIN_2, nullptr, 0, nullptr, nullptr, nullptr, 0);
}
