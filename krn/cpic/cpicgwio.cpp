// Requests to and responses from the gateway of one conversation.
#include "krn/cpic/cpicgwio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/pr.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

std::atomic<CPIC_IO_CLOCK> io_clock{nullptr};

bool Flow(const CONV_PROTO *e) { return e->trace_level >= DPTRC_FLOW; }

const ZOR_UC *Text(const ZOR_UC *s) { return s != nullptr ? s : cU(""); }

// The time-out less the whole clock seconds since start, not below 0.
int Shorten(int timeout, time_t start) {
  const long long left =
      static_cast<long long>(timeout) - static_cast<long long>(CpicIoNow() - start) * 1000;
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, timeout));
}

bool IsGwPing(const CONV_PROTO *e, const ZOR_RAW *header, int size) {
  return size == e->hdr_len && GwHdrRead(header).Request() == F_ZOR_PING;
}

// An entry whose connection has not set the header length yet reads the
// length of its version, so that the room never lacks the header.
void SettleHdrLen(CONV_PROTO *e) {
  if (e->hdr_len <= 0) e->hdr_len = GwHdrLen2(e->hdr_version);
  if (e->hdr_len <= 0) {
    e->hdr_version = APPC_HDR_VERSION;
    e->hdr_len = APPC_HDR_LEN;
  }
}

// Reads the rest of a message that did not fit, so that the next read starts
// at a message boundary. Every read waits only for what is left of the
// receive's time-out: a gateway that announces more than it sends would
// otherwise hold the caller for as long as it keeps the connection open.
// The NI code of the last read.
int DropRest(CONV_PROTO *e, const CpicDeadline &deadline) {
  ZOR_RAW scratch[4096];
  int ni = NIETOO_SMALL;
  while (ni == NIETOO_SMALL) {
    int got = 0;
    ni = e->read_fn(e->read_hdl, scratch, sizeof scratch, deadline.Left(), &got, e->conv_idx);
  }
  return ni;
}

// The raw trace of whole messages, on when both the library and the entry
// trace at level 2 and the entry asks for it.
void RawDump(const CONV_PROTO *e, bool request, const ZOR_RAW *message, int length,
             int headerLength) {
  if (ct_level >= DPTRC_FLOW && e->trace_raw)
    STIDumpMessage(e, request, message, length, headerLength);
}

void RecordNi(CONV_PROTO *e, int ni, const ZOR_UC *what) {
  NiErrSet(ni);
  DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file, cU("%s: %s failed"), what,
               e->read_fn_name != nullptr ? e->read_fn_name : cU("read"));
}

// Takes the error information behind a header: the bytes already read
// (at most GW_ERR_INFO_MAX), the rest of a message that did not fit read on
// into the remaining room and anything beyond dropped, each read within the
// receive's deadline. -1 after a failed read (its NI error recorded, a
// time-out too: the rest of the message is still on its way, so the stream
// is out of step and the caller ends the conversation), else 0.
int TakeErrInfo(CONV_PROTO *e, const ZOR_RAW *after, int have, int ni, const ZOR_UC *fn,
                const CpicDeadline &deadline) {
  ZOR_RAW info[GW_ERR_INFO_MAX];
  int length = std::min(have, GW_ERR_INFO_MAX);
  std::memcpy(info, after, static_cast<size_t>(length));
  if (ni == NIETOO_SMALL && length < GW_ERR_INFO_MAX) {
    int got = 0;
    ni = e->read_fn(e->read_hdl, info + length, GW_ERR_INFO_MAX - length, deadline.Left(), &got,
                    e->conv_idx);
    if (ni != 0 && ni != NIETOO_SMALL) {
      RecordNi(e, ni, fn);
      return -1;
    }
    length += std::clamp(got, 0, GW_ERR_INFO_MAX - length);
  }
  if (ni == NIETOO_SMALL) {
    // Longer than any record: the bounded copy below refuses it; the stream
    // stays in step.
    const int rest = DropRest(e, deadline);
    if (rest != 0) {
      RecordNi(e, rest, fn);
      return -1;
    }
    length = GW_ERR_INFO_MAX + 1;
  }
  if (length <= GW_ERR_INFO_MAX) ErrCpNetToInt(info, static_cast<unsigned>(length));
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: Receive (with errinfo) from Gateway o.k.\n"), fn);
  return 0;
}

void RecordGatewayCodes(CONV_PROTO *e, const ZOR_UC *fn, int appcRc, int zorRc) {
  ZOR_UC appc[CPIC_NAME_SIZE], zor[CPIC_NAME_SIZE];
  const ZOR_UC *appcName = ZOR_CMGETCPICERRSTR(appcRc, appc);
  const ZOR_UC *zorName = ZOR_CMGETZORERRSTR(zorRc, zor);
  if (appcRc != CM_DEALLOCATED_NORMAL) {
    ErrSetMyLocation(cU("ZOR-Gateway on host %s / %s"), GwMasked(Text(e->gw_host)).c_str(),
                     Text(e->gw_serv));
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_RETURN_CODES, fn, appcName, zorName);
    ErrSetMyLocation(cU("%s"), cpic_location);
  }
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: appc rc = %s , zor rc = %s\n"), fn, appcName, zorName);
}

}  // namespace

void STIDumpMessage(const CONV_PROTO *entry, bool request, const ZOR_RAW *message, int length,
                    int headerLength) {
  if (entry->trace_level < DPTRC_FLOW || message == nullptr || length <= 0) return;
  const int shown = entry->trace_level >= DPTRC_DETAIL ? static_cast<int>(cpic_trace_len) : 0;
  DpTrcEntry trace;
  PrAppcParts(entry->trace_file,
              request ? cU("send raw data to gateway (appc header)")
                      : cU("received raw data from gateway (appc header)"),
              request ? cU("send raw data to gateway (user data)")
                      : cU("received raw data from gateway (user data)"),
              message, length, headerLength, shown,
              entry->gw_protocol == GW_PROTO_CPIC ? PR_CONV_TO_ASCII : PR_CONV_NONE);
}

void CpicIoSetClock(CPIC_IO_CLOCK clock) { io_clock.store(clock); }

void STISockWait(NI_HDL handle, int timeout, int mode) {
  const CPIC_SOCK_WAITER hook = CpicGetSockWaiter();
  int socket = -1;
  if (hook == nullptr || NiHdlToSock(handle, &socket) != 0) return;
  hook(socket, timeout, mode);
}

namespace {
long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CpicDeadline::CpicDeadline(int timeoutMs)
    : timeoutMs_(timeoutMs), endMs_(timeoutMs > 0 ? SteadyMs() + timeoutMs : 0) {}

int CpicDeadline::Left() const {
  if (timeoutMs_ <= 0) return timeoutMs_ < 0 ? -1 : 0;
  const long long left = endMs_ - SteadyMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

int CpicDeadline::Wait(int own, bool *bySetUp) const {
  const int left = Left();
  *bySetUp = left >= 0 && (own < 0 || left <= own);
  return *bySetUp ? left : own;
}

int STISetUpTimedOut(const ZOR_UC *lu, const ZOR_UC *tp, int timeoutMs) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_TIMEOUT, lu != nullptr ? lu : cU(""),
              tp != nullptr ? tp : cU(""),
              static_cast<int>((static_cast<long long>(timeoutMs) + 999) / 1000));
  return CM_PRODUCT_SPECIFIC_ERROR;
}

time_t CpicIoNow() {
  const CPIC_IO_CLOCK clock = io_clock.load();
  if (clock != nullptr) return clock();
  // Time-outs and ping periods are lengths of time: a wall clock set forward
  // would end every waiting read at once, one set back would stretch them.
  return static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

void STIBuildReqHdr(const CONV_PROTO *entry, ZOR_RAW *header, const CPIC_REQ &req) {
  std::memset(header, 0, APPC_HDR_LEN);
  const GwHdrView h(header);
  h.SetVersion(APPC_HDR_VERSION);
  h.SetProtocol(req.protocol >= 0 ? static_cast<unsigned>(req.protocol) : entry->gw_protocol);
  h.SetUid(0xFFFF);
  h.SetTrace(req.trace >= 0 ? static_cast<unsigned>(req.trace)
                            : static_cast<unsigned char>(ct_level));
  h.SetDtCounter(static_cast<uint32_t>(req.dt_counter >= 0 ? req.dt_counter : entry->dt_counter));
  if (req.conv_id == nullptr) {
    char id[CPIC_CONV_ID_LEN];
    entry->gw_conv_id.Load(id);
    h.SetConvId(id);
  }
  h.SetCommIdx(req.comm_idx);
  h.SetConnIdx(static_cast<uint16_t>(entry->conn_idx));
  h.SetInfo3(req.info3);
  h.SetAppcRc(req.appc_rc);
  h.SetZorRc(req.zor_rc);
  h.SetErrInfoLen(req.err_info_len);
  STIRetypeReqHdr(header, req);
}

void STIRetypeReqHdr(ZOR_RAW *header, const CPIC_REQ &req) {
  const GwHdrView h(header);
  h.SetRequest(req.request);
  if (req.conv_id != nullptr) h.SetConvId(req.conv_id);
  h.SetInfo(req.info);
  h.SetInfo2(req.info2);
  h.SetVector(req.vector);
  h.SetParamsLen(req.params_len);
  h.SetSendLength(req.length);
}

void STIBuildReqHdr(const CONV_PROTO *entry, ZOR_RAW *header, unsigned char request,
                    unsigned char protocol, const char *convId) {
  STIBuildReqHdr(entry, header, {.request = request, .protocol = protocol, .conv_id = convId});
}

int STIAsSendToGw(CONV_PROTO *entry, ZOR_RAW *header, const ZOR_RAW *params, int version,
                  int headerLength, int totalLength) {
  static const ZOR_UC *const fn = cU("STIAsSendToGw");
  if (entry->write_hdl == -1) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, GW_DISCONNECTED);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  // The field trace reads the version-6 layout, so it runs before an older
  // gateway's conversion moves and reshapes the header.
  if (ct_level >= DPTRC_FLOW && entry->trace_appchdr)
    STIAnalyzeAppcHdr(entry, header, params, CPIC_HDR_REQUEST);
  ZOR_RAW *out = header;
  if (version != APPC_HDR_VERSION) {
    if (headerLength == APPC_HDR_LEN)
      GwHdrView(out).SetVersion(static_cast<unsigned>(version));
    else
      out = GwOutCheck(header, version, &totalLength);
  }
  RawDump(entry, true, out, totalLength, headerLength);
  // A keep-alive check left half written would otherwise be cut by the
  // request's bytes.
  STISockWait(entry->write_hdl, -1, 4);
  if (entry->check_pending || entry->check_written != 0) STIKeepAlive(entry, -1);
  int written = 0;
  const int ni = entry->write_fn(entry->write_hdl, out, totalLength, -1, &written, entry->conv_idx);
  if (ni == 0) {
    entry->last_ping = CpicIoNow();
    DPTRC_IF(Flow(entry), entry->trace_file, cU("%s: Send to Gateway o.k.\n"), fn);
    return CM_OK;
  }
  NiErrSet(ni);
  DPTRC_LOC_IF(entry->trace_level >= DPTRC_ERR, DpTrcErr, entry->trace_file,
               cU("%s: %s failed (%s)"), fn,
               entry->write_fn_name != nullptr ? entry->write_fn_name : cU("write"), NiErrStr(ni));
  if (ni == NIECONN_BROKEN) entry->write_hdl = -1;
  return CM_PRODUCT_SPECIFIC_ERROR;
}

int STIAsRcvFromGw(CONV_PROTO *entry, ZOR_RAW *header, ZOR_RAW *data, int capacity, int *size,
                   int timeout, int *pings, int *appcRc) {
  static const ZOR_UC *const fn = cU("STIAsRcvFromGw");
  CONV_PROTO *e = entry;
  if (e->read_hdl == -1) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, GW_DISCONNECTED);
    return CPIC_RCV_ERROR;
  }
  *size = 0;
  if (pings != nullptr) *pings = 0;
  if (capacity < 0) capacity = 0;
  SettleHdrLen(e);
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: timeout value: %ld\n"), fn, static_cast<long>(timeout));
  const int room = capacity + e->hdr_len;
  // A partial count that no longer fits the room is stale: start over.
  if (e->rcv_partial < 0 || e->rcv_partial >= room) e->rcv_partial = 0;
  // Bounds the reads of the rest of an answer too long for the room: they
  // run after the answer's header came, so the time-out given is what is
  // left of it, not a fresh one per read.
  const CpicDeadline deadline(timeout);
  int ni = 0;
  for (;;) {
    // Only a bounded wait is shortened by the time a ping took.
    const time_t start = timeout != -1 ? CpicIoNow() : 0;
    STISockWait(e->read_hdl, timeout, 3);
    int got = 0;
    ni = e->read_fn(e->read_hdl, header + e->rcv_partial, room - e->rcv_partial, timeout, &got,
                    e->conv_idx);
    got = std::clamp(got, 0, room - e->rcv_partial);
    if (ni == NIETIMEOUT) {
      if (timeout == -1) {
        CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_TIMEOUT_BLOCK);
        return CPIC_RCV_ERROR;
      }
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: timeout during NiRead (%d bytes received)\n"), fn,
               got);
      e->rcv_partial += got;
      return CPIC_RCV_TIMEOUT;
    }
    if (ni == NIEPING) {
      e->check_count = 0;
      if (pings != nullptr) ++*pings;
      e->rcv_partial += got;
      if (timeout != -1) {
        timeout = Shorten(timeout, start);
        DPTRC_IF(Flow(e), e->trace_file,
                 cU("%s: NIEPING during read, timeout value adjusted: %ld msecs\n"), fn,
                 static_cast<long>(timeout));
      } else {
        DPTRC_IF(Flow(e), e->trace_file, cU("%s: NIEPING during read\n"), fn);
      }
      if (e->in_selset) {
        DPTRC_IF(Flow(e), e->trace_file, cU("%s: return to set handle in NiSelSet\n"), fn);
        return CPIC_RCV_TIMEOUT;
      }
      continue;
    }
    *size = got + e->rcv_partial;
    e->rcv_partial = 0;
    if (ni == 0 && IsGwPing(e, header, *size)) {
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: ping received (%s)\n"), fn,
               GwConvNetToUc(GwHdrRead(header).ConvId(), 8, 0, 0));
      *size = 0;
      if (pings != nullptr) ++*pings;
      if (timeout != -1) {
        timeout = Shorten(timeout, start);
        DPTRC_IF(Flow(e), e->trace_file, cU("%s: timeout value adjusted: %ld msecs\n"), fn,
                 static_cast<long>(timeout));
      }
      if (e->in_selset) return CPIC_RCV_TIMEOUT;
      continue;
    }
    break;
  }
  RawDump(e, false, header, *size, e->hdr_len);
  if (ni != 0 && ni != NIETOO_SMALL) {
    NiErrSet(ni);
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file, cU("%s: Read failed"), fn);
    return CPIC_RCV_ERROR;
  }
  if (*size < e->hdr_len) {
    if (ni == NIETOO_SMALL) DropRest(e, deadline);
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, READ_FROM_GW_FAILED, *size);
    return CPIC_RCV_ERROR;
  }
  const GwHdrView h(header);
  if (h.Version() != e->hdr_version) {
    if (ni == NIETOO_SMALL) DropRest(e, deadline);
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, WRONG_APPCHDR_VERSION,
                static_cast<int>(e->hdr_version), static_cast<int>(h.Version()),
                GwMasked(Text(e->gw_host)).c_str(), Text(e->gw_serv));
    return CPIC_RCV_VERSION;
  }
  if (ct_level >= DPTRC_FLOW && e->trace_appchdr)
    STIAnalyzeAppcHdr(e, header, nullptr, CPIC_HDR_RESPONSE);
  h.SetVersion(APPC_HDR_VERSION);
  *appcRc = h.AppcRc();
  const int zorRc = h.ZorRc();
  const int behind = *size - e->hdr_len;
  if ((h.Info() & WITH_ERR_INFO) != 0 && *appcRc != 0 && zorRc != 0)
    return TakeErrInfo(e, header + e->hdr_len, behind, ni, fn, deadline) == 0 ? CPIC_RCV_OK
                                                                              : CPIC_RCV_ERROR;
  if (ni == NIETOO_SMALL) {
    // Taking the bytes read so far as the whole answer would leave the rest
    // to be read as the next header.
    const int rest = DropRest(e, deadline);
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: message longer than the room (%d bytes read, room %d, rest %s)"), fn,
                 *size, room, rest == 0 ? cU("dropped") : NiErrStr(rest));
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, INVALID_LEN);
    return CPIC_RCV_ERROR;
  }
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: Receive from Gateway o.k.\n"), fn);
  if (data != nullptr && data != header + e->hdr_len && behind > 0)
    std::memmove(data, header + e->hdr_len, static_cast<size_t>(std::min(behind, capacity)));
  if (*appcRc == CM_CANCEL_REQUEST) {
    e->cancel_req = 1;
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: cancel request received\n"), fn);
  } else if (*appcRc != CM_OK) {
    RecordGatewayCodes(e, fn, *appcRc, zorRc);
  }
  return CPIC_RCV_OK;
}

int STISendToGw(unsigned char request, CONV_PROTO *entry) {
  // Room in front for the longest older header.
  ZOR_RAW buffer[APPC_HDR_MAX_LEN + APPC_HDR_LEN];
  ZOR_RAW *header = buffer + APPC_HDR_MAX_LEN;
  STIBuildReqHdr(entry, header,
                 {.request = request, .info = SYNC_CPIC_FUNCTION, .length = APPC_HDR_LEN});
  const int rc =
      STIAsSendToGw(entry, header, nullptr, entry->hdr_version, entry->hdr_len, APPC_HDR_LEN);
  // A request to the gateway, named as the gateway names it.
  DPTRC_IF(rc == CM_OK && Flow(entry), entry->trace_file, cU("%s: send request %s to gateway\n"),
           cU("STISendToGw"), GwFuncName(request));
  return rc;
}

namespace {

// Send buffers given back by idle conversations, kept for the next one that
// needs a buffer. Handed back to malloc, a buffer would be split for the
// small blocks that conversations keep, and each later buffer would touch
// fresh pages: an idle conversation would cost more, not less.
constexpr int kSpareSendBufs = 16;
std::mutex spare_mtx;
ZOR_RAW *spare_bufs[kSpareSendBufs];
int spare_count = 0;

// The buffer this thread gave back last, taken again without the lock: a
// thread that sends and receives on one conversation hands the same buffer
// back and forth. Freed with the thread.
struct OwnSpare {
  ZOR_RAW *buf = nullptr;
  ~OwnSpare() { free(buf); }
};
thread_local OwnSpare own_spare;

ZOR_RAW *TakeSpare() {
  if (ZOR_RAW *buf = own_spare.buf; buf != nullptr) {
    own_spare.buf = nullptr;
    return buf;
  }
  std::lock_guard<std::mutex> lock(spare_mtx);
  return spare_count > 0 ? spare_bufs[--spare_count] : nullptr;
}

}  // namespace

ZOR_RAW *STIGetSendBuf(CONV_PROTO *entry) {
  if (entry->send_buf == nullptr) {
    // Only the room and the header start blank: every user writes the data
    // and trailer it sends and reads no further than a read filled, so the
    // pages behind them become resident only when a message is that long.
    entry->send_buf = TakeSpare();
    if (entry->send_buf == nullptr)
      entry->send_buf = static_cast<ZOR_RAW *>(malloc(CPIC_SEND_BUF_SIZE));
    if (entry->send_buf == nullptr) {
      // The process is out of memory, not the conversation: the CPI-C trace
      // says so.
      const int error = errno;
      CpicVerbErrTrace toLibrary(nullptr);
      CPIC_ERRSETSYS(CPIC_ERR_COMPONENT, kModule, C_NO_MEM, cU("malloc"), error,
                     CPIC_SEND_BUF_SIZE);
    } else {
      std::memset(entry->send_buf, 0, CPIC_SEND_DATA_OFF);
    }
  }
  return entry->send_buf;
}

namespace {
// Nothing in the send buffer for a later call: no held block (buffered
// data, buf_len, lie there only in the states of one), no SNC data still
// handed out, no message read in part, no call to be repeated.
bool Idle(const CONV_PROTO *e) {
  const int state = e->buffer_state;
  return (state == CPIC_BUFFER_EMPTY || state == CPIC_BUFFER_DISABLED ||
          state == CPIC_BUFFER_DEACT) &&
         e->snc_avail == 0 && e->snc_data_ptr == nullptr && e->rcv_partial == 0 &&
         e->call_interrupted == 0;
}
// Idle and without SNC, whose data are wrapped in the buffer.
bool HoldsNothing(const CONV_PROTO *e) { return Idle(e) && e->snc_state != CPIC_SNC_ON; }
}  // namespace

namespace {
// To the spare buffers while there is room, else to malloc.
void Spare(ZOR_RAW *buf) {
  if (own_spare.buf == nullptr) {
    own_spare.buf = buf;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(spare_mtx);
    if (spare_count < kSpareSendBufs) {
      spare_bufs[spare_count++] = buf;
      return;
    }
  }
  free(buf);
}

// The send buffer whose received data this thread's receive takes from
// where they landed, and whether the conversation was freed meanwhile (the
// receive that ends it, or any other of its calls, frees the entry): the
// buffer is then the receive's to give back once the data are taken.
thread_local ZOR_RAW *lent_buf = nullptr;
thread_local bool lent_orphaned = false;
}  // namespace

bool STISendBufIdle(const CONV_PROTO *entry) { return entry->send_buf != nullptr && Idle(entry); }

void STIGiveBackSendBuf(CONV_PROTO *entry) {
  if (entry == nullptr || !STISendBufIdle(entry)) return;
  ZOR_RAW *buf = entry->send_buf;
  entry->send_buf = nullptr;
  Spare(buf);
}

void STIFreeSendBuf(ZOR_RAW *buf) {
  if (buf == nullptr) return;
  if (buf == lent_buf)
    lent_orphaned = true;
  else
    free(buf);
}

CpicReceiveArea::CpicReceiveArea(CONV_PROTO *entry) {
  // One receive at a time on a thread.
  if (lent_buf != nullptr) return;
  data_ = STIReceiveArea(entry);
  if (data_ != nullptr) lent_buf = entry->send_buf;
}

CpicReceiveArea::~CpicReceiveArea() {
  if (data_ == nullptr) return;
  if (lent_orphaned) Spare(lent_buf);
  lent_buf = nullptr;
  lent_orphaned = false;
}

ZOR_RAW *STISendArea(CONV_PROTO *entry) {
  if (entry == nullptr || !HoldsNothing(entry)) return nullptr;
  ZOR_RAW *buf = STIGetSendBuf(entry);
  return buf != nullptr ? buf + CPIC_SEND_DATA_OFF : nullptr;
}

ZOR_RAW *STIReceiveArea(CONV_PROTO *entry) {
  if (entry == nullptr || !HoldsNothing(entry) || entry->hdr_len <= 0 ||
      CPIC_SEND_HDR_OFF + entry->hdr_len + CPIC_MAX_DATA > CPIC_SEND_BUF_SIZE)
    return nullptr;
  // Not with a held block: its send may end in a synchronisation, whose
  // answer is read into the same buffer after the data.
  ZOR_RAW *buf = STIGetSendBuf(entry);
  return buf != nullptr ? buf + CPIC_SEND_HDR_OFF + entry->hdr_len : nullptr;
}

int STISendErrInfo(CONV_PROTO *entry, const char *convId, int version, unsigned char request,
                   int zorRc, int appcRc) {
  static const ZOR_UC *const fn = cU("STISendErrInfo");
  ZOR_UC location[256];
  snprintf_sUc(location, 256, cU("CPIC (TCP/IP) on host %s"), my_hostname);
  // The thread keeps its own record; the partner gets it with this host
  // as location.
  std::vector<ZOR_UC> saved;
  ZOR_UC *area = nullptr;
  unsigned areaLength = 0;
  if (ErrIsAInfo() && ErrGetAttr(&area, &areaLength) == ERR_OK && area != nullptr &&
      areaLength <= GW_ERR_INFO_MAX) {
    saved.assign(area, area + areaLength);
    DPTRC_IF(Flow(entry), entry->trace_file, cU("%s: %s\n"), fn, ErrPr());
    ErrReplace(ERR_FLD_LOCATION, cU("%s"), location);
  }
  ZOR_RAW *buf = STIGetSendBuf(entry);
  if (buf == nullptr) return CM_RESOURCE_FAILURE_NO_RETRY;
  ZOR_RAW *header = buf + APPC_HDR_LEN;
  // The error information goes behind the header first: the header says
  // whether it is there and how long it is.
  unsigned netLength = 0;
  if (saved.empty() || ErrCpIntToNet(header + APPC_HDR_LEN, &netLength, 1000) != ERR_OK)
    netLength = 0;
  STIBuildReqHdr(entry, header,
                 {.request = request,
                  .protocol = GW_PROTO_EXT,
                  .conv_id = convId,
                  .info = SYNC_CPIC_FUNCTION | CpicBits(netLength > 0, WITH_ERR_INFO),
                  .appc_rc = static_cast<uint32_t>(appcRc),
                  .zor_rc = static_cast<uint32_t>(zorRc),
                  .err_info_len = netLength});
  const int total = APPC_HDR_LEN + static_cast<int>(netLength);
  const int headerLength = GwHdrLen2(version) > 0 ? GwHdrLen2(version) : APPC_HDR_LEN;
  STIAsSendToGw(entry, header, nullptr, version, headerLength, total);
  ErrClear();
  if (!saved.empty()) {
    ErrCpTo(saved.data(), static_cast<unsigned>(saved.size()));
    ErrReplace(ERR_FLD_LOCATION, cU("%s"), CPIC_ERR_COMPONENT);
  }
  return CM_OK;
}

int STIReadPendingData(CONV_PROTO *entry) {
  static const ZOR_UC *const fn = cU("STIReadPendingData");
  CONV_PROTO *e = entry;
  if (e->read_hdl == -1) return CM_OK;
  int result = CM_OK;
  const time_t start = CpicIoNow();
  // A read that ended with NIETOO_SMALL leaves the rest of its message for
  // the next reads: those bytes are its tail, never a header.
  bool inTail = false;
  for (int messages = 0; messages < CPIC_PENDING_MAX_MSGS; ++messages) {
    if (CpicIoNow() - start >= CPIC_PENDING_MAX_SECS) break;
    ZOR_RAW header[APPC_HDR_LEN];
    STISockWait(e->read_hdl, 10, 3);
    int got = 0;
    const int ni = e->read_fn(e->read_hdl, header, APPC_HDR_LEN, 10, &got, e->conv_idx);
    got = std::clamp(got, 0, APPC_HDR_LEN);
    if (ni == NIEPING) e->check_count = 0;
    if (ni != 0 && ni != NIEPING && ni != NIETOO_SMALL) break;
    const bool tail = inTail && ni != NIEPING;
    if (ni != NIEPING) inTail = ni == NIETOO_SMALL;
    if (got == 0) continue;
    const GwHdrRead h(header);
    if (!tail && ni == 0 && got == APPC_HDR_LEN && h.Request() == F_ZOR_PING) {
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: ping received (%s)\n"), fn,
               GwConvNetToUc(h.ConvId(), 8, 0, 0));
      continue;
    }
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: read pending data, %d bytes\n"), fn, got);
    RawDump(e, false, header, got, APPC_HDR_LEN);
    if (tail || ni != 0 || got != APPC_HDR_LEN) continue;
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: Receive errors from Gateway o.k.\n"), fn);
    const int appcRc = h.AppcRc();
    const int zorRc = h.ZorRc();
    ZOR_UC appc[CPIC_NAME_SIZE], zor[CPIC_NAME_SIZE];
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: appc rc = %s , zor rc = %s\n"), fn,
             ZOR_CMGETCPICERRSTR(appcRc, appc), ZOR_CMGETZORERRSTR(zorRc, zor));
    if (zorRc == C_MANUAL_CANCELD) {
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_MANUAL_CANCELD);
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: program manually canceled\n"), fn);
      result = CM_DEALLOCATED_ABEND;
    } else if (zorRc == GW_SHUTDOWN) {
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, GW_SHUTDOWN);
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: gateway shutdown\n"), fn);
      result = CM_DEALLOCATED_NORMAL;
    } else {
      ErrClear();
    }
  }
  return result;
}
