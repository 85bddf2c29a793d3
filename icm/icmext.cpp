// The external link's messages: builders and senders, receivers with their
// checks, the acknowledge and the message numbers.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"
#include "i18n/zoru16/chrprim.h"
#include "krn/dptrc/dptrc.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxext_mt");

namespace {

std::atomic<uint32_t> icm_msg_no{0};

int DefaultRecv(NI_HDL hdl, NIBUFFER **buf, int timeout) { return NiBufReceive(hdl, buf, timeout); }
int DefaultSend(NI_HDL hdl, NIBUFFER **buf, int timeout) { return NiBufSend(hdl, buf, timeout); }
std::atomic<ICM_RECV_FUNC> icm_recv{DefaultRecv};
std::atomic<ICM_SEND_FUNC> icm_send{DefaultSend};

struct OpName {
  unsigned code;
  const ZOR_UC *name;
};
#define OP(n, name) \
  { n, cU("ICM_COM_OP_" name) }
const OpName kOpNames[] = {
    OP(0, "NOP"),
    OP(1, "LOGIN"),
    OP(2, "LOGOUT"),
    OP(3, "ACK"),
    OP(4, "CONNECT"),
    OP(5, "TRACE_UP"),
    OP(6, "TRACE_DOWN"),
    OP(7, "TRACE_RESET"),
    OP(8, "STAT_UP"),
    OP(9, "STAT_DOWN"),
    OP(10, "STAT_RESET"),
    OP(11, "SET_PARAM"),
    OP(12, "SOFT_RESTART"),
    OP(13, "HARD_RESTART"),
    OP(14, "SERV_INFO"),
    OP(15, "HTAB_RESET"),
    OP(16, "RECV_HDL"),
    OP(17, "INVAL_CACHE"),
    OP(18, "PSE_CHANGED"),
    OP(19, "PSTATECHNG"),
    OP(20, "SEND_ERR"),
    OP(21, "ENTER_MAINT"),
    OP(22, "LEAVE_MAINT"),
    OP(23, "RELOAD_CONF"),
    OP(25, "PROC_DIED"),
    OP(26, "RELOAD_ACL"),
    OP(66, "ICM_MONITOR"),
    OP(67, "ICM_PROXY"),
    OP(100, "MON_INFO"),
    OP(101, "MON_RELINFO"),
    OP(102, "MON_PARAMINFO"),
    OP(103, "MON_STAT"),
    OP(104, "MON_THR_DETAIL"),
    OP(105, "MON_SERV_CREATE"),
    OP(106, "MON_SERV_DEACT"),
    OP(107, "MON_SERV_ACT"),
    OP(108, "MON_SERV_STATIS"),
    OP(109, "MON_SERV_DETAIL"),
    OP(110, "MON_MPIINFO"),
    OP(111, "MON_HOSTTAB"),
    OP(112, "MON_THR_STOP"),
    OP(113, "MON_SERV_CHG"),
    OP(114, "MON_SERV_DEL"),
    OP(115, "MON_CONNINFO"),
    OP(116, "MON_HOSTTAB2"),
    OP(117, "MON_SECLOG"),
    OP(118, "MON_SERV_RI_DUMP"),
    OP(119, "MON_PCONNINFO"),
    OP(120, "MON_MPIINFO_2"),
    OP(121, "MON_DEVTRACE"),
    OP(122, "GET_PARAMS"),
    OP(123, "GET_PATCH_LEVEL"),
    OP(124, "MON_VARNO_SERVERS"),
    OP(130, "PLG_INFO"),
    OP(131, "PLG_GETSUBHDL"),
    OP(132, "CACHE_CONT"),
    OP(133, "CACHE_INVAL1"),
    OP(134, "CACHE_INVALALL"),
    OP(135, "CACHE_SYNC"),
    OP(136, "CACHE_STAT"),
    OP(137, "CACHE_INVAL"),
    OP(138, "CACHE_UPLOAD"),
    OP(140, "ZOR_UPLOAD_URL"),
    OP(141, "ZOR_GETINFO"),
    OP(142, "ZOR_GETINFO2"),
    OP(145, "MOD_STAT"),
    OP(146, "MOD_GET_RULES"),
    OP(150, "LOG_STAT"),
    OP(151, "LOG_FLUSH_FILE"),
    OP(152, "CLOG_STAT"),
    OP(153, "CLOG_FLUSH_FILE"),
    OP(154, "LOG_ASYNC_FLUSH"),
    OP(155, "ADM_STAT"),
    OP(156, "AUTH_STAT"),
    OP(157, "AUTH_RELOAD"),
    OP(158, "AUTH_GET_PERMTAB"),
    OP(160, "SUBHDL_ACT"),
    OP(161, "SUBHDL_DEACT"),
    OP(162, "CSUBHDL_ACT"),
    OP(163, "CSUBHDL_DEACT"),
    OP(164, "GET_SUBHDL_PARM"),
    OP(165, "SET_SUBHDL_PARM"),
    OP(167, "SUBHDL_INIT"),
    OP(168, "SUBHDL_DBG_CMD"),
    OP(169, "SET_SESSION_INFO"),
    OP(202, "DBG_CMD"),
};
#undef OP

void PutBe32(ZOR_RAW *p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v >> 24);
  p[1] = static_cast<ZOR_RAW>(v >> 16);
  p[2] = static_cast<ZOR_RAW>(v >> 8);
  p[3] = static_cast<ZOR_RAW>(v);
}

uint32_t GetBe32(const ZOR_RAW *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A text's first n characters (n <= its length) as 7-bit bytes.
void PutText(ZOR_RAW *field, const ZOR_UC *text, size_t n) {
  if (text != nullptr && n > 0)
    UcnToA7n(reinterpret_cast<char *>(field), text, static_cast<int>(n));
}

size_t Len(const ZOR_UC *text) { return text != nullptr ? strlenUc(text) : 0; }

// The length of a message carrying a text of n characters behind `fixed`
// bytes. A text too long for any buffer is left to the allocation to refuse,
// so that the caller meets the same failure and line as for any other size
// NI cannot give: the sum is held within an int rather than wrapped.
int MessageLen(size_t n, int fixed) {
  constexpr size_t kMost = static_cast<size_t>(INT_MAX);
  return n > kMost - static_cast<size_t>(fixed) ? INT_MAX : static_cast<int>(n) + fixed;
}
size_t Cut(const ZOR_UC *text, size_t max) {
  size_t n = Len(text);
  return n < max ? n : max;
}

// Allocation and send-failure lines carry the function's name, the log-on
// pair the one of IcmLogin.
void TraceAllocFailed(const ZOR_UC *fn, int rc) {
  DPTRCERR_IN(kIcmModule, tf, cU("%s: NiBufAlloc failed (rc=%d)"), fn, rc);
}

// A cleared message of len bytes with its header; null after an allocation
// failure (traced unless the caller traces it itself).
NIBUFFER *Build(const ZOR_UC *fn, int len, unsigned char opcode, unsigned char flags,
                int payloadOffset, int *rc, bool traceAlloc = true) {
  NIBUFFER *b = nullptr;
  *rc = NiBufAlloc(&b, len, cU("ICM_EXT"));
  if (*rc != 0 || b == nullptr) {
    if (traceAlloc) TraceAllocFailed(fn, *rc);
    return nullptr;
  }
  std::memset(b->mpData, 0, static_cast<size_t>(len));
  b->mDataLen = static_cast<uint32_t>(len);
  ZOR_RAW *p = b->mpData;
  PutBe32(p + ICM_COM_OFF_VERSION, ICM_COM_VERSION);
  p[ICM_COM_OFF_OPCODE] = opcode;
  p[ICM_COM_OFF_FLAGS] = flags;
  PutBe32(p + ICM_COM_OFF_PAYLOAD, static_cast<uint32_t>(payloadOffset));
  PutBe32(p + ICM_COM_OFF_LEN, static_cast<uint32_t>(len));
  PutBe32(p + ICM_COM_OFF_MSGNO, IcmGetNextMsgNo());
  return b;
}

void PutValues(NIBUFFER *b, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t v4) {
  const uint64_t v[4] = {v1, v2, v3, v4};
  std::memcpy(b->mpData + ICM_COM_OFF_VALUES, v, sizeof v);
}

// The requests sent on each handle that asked for an acknowledge and whose
// acknowledge no read has taken yet, in the order they were sent. Each
// IcmReadAck reads for the oldest request no other read claimed and takes
// that request's acknowledge alone, by its number: an acknowledge of
// another awaited request that comes first is kept for that request's read
// (an ICM may answer out of order), and one of a request no longer awaited
// (its read timed out) is dropped. Numbers are process-wide and never repeat
// within 2^32 messages, so a number left by a closed handle never matches a
// new connection's.
struct IcmAwaited {
  uint32_t msgNo;
  bool claimed;  // a read waits for it
};
struct IcmAckLine {
  std::deque<IcmAwaited> awaited;
  std::vector<std::pair<uint32_t, NIBUFFER *>> early;  // acknowledges of awaited requests
};
// Beyond this many unread requests the oldest unclaimed one is forgotten: a
// caller that never reads its acknowledges does not grow the line for ever.
constexpr size_t kMaxAwaited = 64;
std::mutex icm_ack_mtx;
std::unordered_map<NI_HDL, IcmAckLine> icm_ack_lines;  // under icm_ack_mtx

// Under icm_ack_mtx: frees the kept acknowledge of msgNo, if any.
void DropEarly(IcmAckLine &line, uint32_t msgNo) {
  for (auto it = line.early.begin(); it != line.early.end(); ++it)
    if (it->first == msgNo) {
      NiBufFree(&it->second);
      line.early.erase(it);
      return;
    }
}

// Under icm_ack_mtx: forgets every record of a handle.
void ForgetLine(NI_HDL hdl) {
  auto it = icm_ack_lines.find(hdl);
  if (it == icm_ack_lines.end()) return;
  for (auto &e : it->second.early) NiBufFree(&e.second);
  icm_ack_lines.erase(it);
}

void NoteRequest(NI_HDL hdl, const ZOR_RAW *p) {
  if ((p[ICM_COM_OFF_FLAGS] & ICM_COM_FLAG_ACK) == 0 || p[ICM_COM_OFF_OPCODE] == ICM_COM_OP_ACK)
    return;
  std::lock_guard<std::mutex> lock(icm_ack_mtx);
  try {
    IcmAckLine &line = icm_ack_lines[hdl];
    if (line.awaited.size() >= kMaxAwaited)
      for (auto it = line.awaited.begin(); it != line.awaited.end(); ++it)
        if (!it->claimed) {
          DropEarly(line, it->msgNo);
          line.awaited.erase(it);
          break;
        }
    line.awaited.push_back({GetBe32(p + ICM_COM_OFF_MSGNO), false});
  } catch (const std::bad_alloc &) {
    ForgetLine(hdl);  // the first acknowledge is taken, as without a record
  }
}

// The request a read waits for: the oldest awaited one no other read
// claimed. False when there is none (any acknowledge answers then).
bool ClaimRequest(NI_HDL hdl, uint32_t *msgNo) {
  std::lock_guard<std::mutex> lock(icm_ack_mtx);
  auto it = icm_ack_lines.find(hdl);
  if (it == icm_ack_lines.end()) return false;
  for (IcmAwaited &a : it->second.awaited)
    if (!a.claimed) {
      a.claimed = true;
      *msgNo = a.msgNo;
      return true;
    }
  return false;
}

// Ends the read for msgNo: answered, or given up (its acknowledge, when it
// comes, is dropped), or given back for a later read (keep).
void EndRequest(NI_HDL hdl, uint32_t msgNo, bool keep) {
  std::lock_guard<std::mutex> lock(icm_ack_mtx);
  auto it = icm_ack_lines.find(hdl);
  if (it == icm_ack_lines.end()) return;
  IcmAckLine &line = it->second;
  for (auto a = line.awaited.begin(); a != line.awaited.end(); ++a)
    if (a->msgNo == msgNo) {
      if (keep)
        a->claimed = false;
      else
        line.awaited.erase(a);
      break;
    }
  if (!keep) DropEarly(line, msgNo);
  if (line.awaited.empty() && line.early.empty()) icm_ack_lines.erase(it);
}

// The kept acknowledge of msgNo, taken out of the line; null when none came.
NIBUFFER *TakeEarly(NI_HDL hdl, uint32_t msgNo) {
  std::lock_guard<std::mutex> lock(icm_ack_mtx);
  auto it = icm_ack_lines.find(hdl);
  if (it == icm_ack_lines.end()) return nullptr;
  for (auto e = it->second.early.begin(); e != it->second.early.end(); ++e)
    if (e->first == msgNo) {
      NIBUFFER *b = e->second;
      it->second.early.erase(e);
      return b;
    }
  return nullptr;
}

// An acknowledge of acked that is not the read's own: kept when another
// awaited request's read will want it (true; the line owns *buf then),
// else left to the caller to drop.
bool KeepForAnother(NI_HDL hdl, uint32_t acked, NIBUFFER **buf) {
  std::lock_guard<std::mutex> lock(icm_ack_mtx);
  auto it = icm_ack_lines.find(hdl);
  if (it == icm_ack_lines.end()) return false;
  IcmAckLine &line = it->second;
  bool awaited = false;
  for (const IcmAwaited &a : line.awaited) awaited = awaited || a.msgNo == acked;
  if (!awaited) return false;
  for (const auto &e : line.early)
    if (e.first == acked) return false;  // a second copy is no answer
  try {
    line.early.emplace_back(acked, *buf);
  } catch (const std::bad_alloc &) {
    return false;
  }
  *buf = nullptr;
  return true;
}

// NiBufSend takes the buffer; queued counts as sent.
int Send(const ZOR_UC *fn, NI_HDL hdl, NIBUFFER *b) {
  ZOR_RAW head[ICM_COM_OFF_MSGNO + 4];
  std::memcpy(head, b->mpData, sizeof head);
  int rc = icm_send.load(std::memory_order_relaxed)(hdl, &b, -1);
  if (rc == 0 || rc == NIEQUE_FULL) {
    NoteRequest(hdl, head);
    return ICM_OK;
  }
  DPTRCERR_IN(kIcmModule, tf, cU("%s: ICM_SEND failed (rc=%d)"), fn, rc);
  if (b != nullptr) NiBufFree(&b);
  return ICM_ENI;
}

void DumpHeader(const ZOR_RAW *p) {
  const unsigned op = p[ICM_COM_OFF_OPCODE];
  DPTRC(2, tf, cU("============================================\n"));
  DPTRC(2, tf, cU("| COM_DATA:\n"));
  DPTRC(2, tf, cU("| Offset: %d\t"), static_cast<int>(GetBe32(p + ICM_COM_OFF_PAYLOAD)));
  DPTRC(2, tf, cU("| Version: %d\n"), static_cast<int>(GetBe32(p + ICM_COM_OFF_VERSION)));
  DPTRC(2, tf, cU("| MsgNo: %d\t"), static_cast<int>(GetBe32(p + ICM_COM_OFF_MSGNO)));
  DPTRC(2, tf, cU("| Opcode: %s (%d)\n"), IcmComOpcodeToString(op), static_cast<int>(op));
  DPTRC(2, tf, cU("============================================\n"));
}

int Receive(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc, const ZOR_UC *fn) {
  *niRc = 0;
  *buf = nullptr;
  int rc = icm_recv.load(std::memory_order_relaxed)(hdl, buf, timeout);
  if (rc != 0) {
    if (*buf != nullptr) NiBufFree(buf);
    *niRc = rc;
    return ICM_ENI;
  }
  if (*buf == nullptr) {
    *niRc = NIEINTERN;
    return ICM_ENI;
  }
  DPTRC(2, tf, cU("%s: received %d bytes\n"), fn, static_cast<int>((*buf)->mDataLen));
  return ICM_OK;
}

}  // namespace

void IcmISetNiFuncs(ICM_RECV_FUNC recv, ICM_SEND_FUNC send) {
  icm_recv.store(recv != nullptr ? recv : DefaultRecv);
  icm_send.store(send != nullptr ? send : DefaultSend);
  // Handles of the seam name no connection of the ones before it.
  std::lock_guard<std::mutex> lock(icm_ack_mtx);
  for (auto &l : icm_ack_lines)
    for (auto &e : l.second.early) NiBufFree(&e.second);
  icm_ack_lines.clear();
}

const ZOR_UC *IcmComOpcodeToString(unsigned opcode) {
  for (const OpName &o : kOpNames)
    if (o.code == opcode) return o.name;
  return cU("*** Unknown opcode ***");
}

uint32_t IcmGetNextMsgNo(void) { return icm_msg_no.fetch_add(1, std::memory_order_relaxed); }

int IcmSendCleanup(void) { return ICM_OK; }

int IcmConnect(NI_HDL *hdl, const ZOR_UC *host, unsigned short port, int timeout) {
  if (hdl == nullptr) return ICM_EINVAL;
  *hdl = NI_INVALID_HDL;
  if (port == 0 || host == nullptr) return ICM_EINVAL;
  ZOR_UC serv[NI_SERVNO_STR_LEN];
  NiServToStr(port, serv, NI_SERVNO_STR_LEN);
  int rc = NiBufHandle(host, serv, timeout, hdl);
  if (rc == NIECONN_PENDING) {
    (void)NiCloseHandle(*hdl);  // a connect still pending: nothing was sent on it
    *hdl = NI_INVALID_HDL;
  }
  if (rc != 0) {
    *hdl = NI_INVALID_HDL;
    DPTRCERR_IN(kIcmModule, tf, cU("IcmConnect: NiConnect to %s:%d,%d (rc=%d)"), host,
                static_cast<int>(port), timeout, rc);
  } else {
    // A handle number comes back after a close: the new connection awaits
    // nothing of the old one's.
    std::lock_guard<std::mutex> lock(icm_ack_mtx);
    ForgetLine(*hdl);
  }
  return rc;
}

int IcmLoginSec(NI_HDL hdl, unsigned char partner, const unsigned char key[8], int wpNo,
                int logonFlags) {
  const ZOR_UC *fn = cU("IcmLogin");
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_LOGIN_LEN, ICM_COM_OP_LOGIN, ICM_COM_FLAG_ACK, ICM_COM_HDR_LEN, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  ZOR_RAW *p = b->mpData;
  std::memcpy(p + 64, "ICMLGEYE", 8);
  p[72] = partner;
  PutBe32(p + 73, static_cast<uint32_t>(wpNo));
  if (key != nullptr) std::memcpy(p + 77, key, 8);
  PutBe32(p + 85, static_cast<uint32_t>(logonFlags));
  PutBe32(p + 89, ICM_LOGIN_PEER_PROOF);
  std::memcpy(p + 93, p + ICM_COM_OFF_MSGNO, 4);
  std::memcpy(p + 97, "ICMLGEYE", 8);
  return Send(fn, hdl, b);
}

int IcmLogin(NI_HDL hdl, unsigned char partner, int wpNo) {
  return IcmLoginSec(hdl, partner, nullptr, wpNo, 0);
}

int IcmLogout(NI_HDL hdl) {
  const ZOR_UC *fn = cU("IcmLogout");
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_OP_LEN, ICM_COM_OP_LOGOUT, ICM_COM_FLAG_ACK, 0, &rc);
  return b == nullptr ? ICM_ENOMEM : Send(fn, hdl, b);
}

int IcmSendAck(NI_HDL hdl, const unsigned char *acknowledgedMessage, int code) {
  const ZOR_UC *fn = cU("IcmSendAck");
  if (acknowledgedMessage == nullptr) return ICM_EINVAL;
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_ACK_LEN, ICM_COM_OP_ACK, ICM_COM_FLAG_ACK, ICM_COM_HDR_LEN, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  std::memcpy(b->mpData + 64, acknowledgedMessage + ICM_COM_OFF_MSGNO, 4);
  PutBe32(b->mpData + 68, static_cast<uint32_t>(code));
  return Send(fn, hdl, b);
}

int IcmExecuteRecvHandle(NI_HDL hdl, const ZOR_UC *host, const ZOR_UC *protocol,
                         const ZOR_UC *service, int timeout, int procTimeout, int vClient,
                         int vHostIdx, unsigned char hostBound) {
  const ZOR_UC *fn = cU("IcmExecuteRecvHandle");
  if (Len(host) >= 128) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: hostname too long"), fn);
    return ICM_EINVAL;
  }
  if (Len(protocol) >= 128) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: protocolname too long"), fn);
    return ICM_EINVAL;
  }
  if (Len(service) >= 128) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: servicename too long"), fn);
    return ICM_EINVAL;
  }
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_RECV_HDL_LEN, ICM_COM_OP_RECV_HDL, ICM_COM_FLAG_ACK, 0, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  ZOR_RAW *p = b->mpData;
  PutText(p + 64, host, Len(host));
  PutText(p + 192, protocol, Len(protocol));
  PutText(p + 320, service, Len(service));
  PutBe32(p + 448, static_cast<uint32_t>(timeout));
  PutBe32(p + 452, static_cast<uint32_t>(procTimeout));
  PutBe32(p + 456, static_cast<uint32_t>(vClient));
  PutBe32(p + 460, static_cast<uint32_t>(vHostIdx));
  p[464] = hostBound ? 'X' : 0;
  return Send(fn, hdl, b);
}

int IcmSendErrInfo(NI_HDL hdl, int errorCode, const ZOR_UC *description) {
  const ZOR_UC *fn = cU("IcmSendErr");
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_SEND_ERR_LEN, ICM_COM_OP_SEND_ERR, 0, 0, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  PutBe32(b->mpData + 64, static_cast<uint32_t>(errorCode));
  PutText(b->mpData + 68, description, Cut(description, 127));
  return Send(fn, hdl, b);
}

int IcmExecuteCacheInval(NI_HDL hdl, unsigned char type, const ZOR_UC *value) {
  const ZOR_UC *fn = cU("IcmExecuteCacheInval");
  const size_t n = Len(value);
  const int len = MessageLen(n, 75);
  int rc = 0;
  NIBUFFER *b = Build(fn, len, ICM_COM_OP_INVAL_CACHE, ICM_COM_FLAG_ACK, 0, &rc, false);
  if (b == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: NiBufAlloc(%d) failed (rc=%d)"), fn, len, rc);
    return ICM_ENOMEM;
  }
  b->mpData[64] = type;
  PutText(b->mpData + 65, value, n);
  return Send(fn, hdl, b);
}

int IcmExecuteSetParam(NI_HDL hdl, const ZOR_UC *name, const ZOR_UC *value) {
  const ZOR_UC *fn = cU("IcmExecuteSetParam");
  const size_t n = Len(value);
  int rc = 0;
  NIBUFFER *b = Build(fn, MessageLen(n, 202), ICM_COM_OP_SET_PARAM, ICM_COM_FLAG_ACK, 0, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  if (Len(name) < 128) PutText(b->mpData + 64, name, Len(name));
  PutText(b->mpData + 192, value, n);
  return Send(fn, hdl, b);
}

namespace {
// PROC_DIED and PSTATECHNG: host-order words at 64 and 68.
int SendWords(const ZOR_UC *fn, NI_HDL hdl, unsigned char opcode, int32_t w1, int32_t w2) {
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_ACK_LEN, opcode, ICM_COM_FLAG_ACK, 0, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  std::memcpy(b->mpData + 64, &w1, 4);
  std::memcpy(b->mpData + 68, &w2, 4);
  return Send(fn, hdl, b);
}
}  // namespace

int IcmSendJProcDied(NI_HDL hdl, int process) {
  return SendWords(cU("IcmSendJProcDied"), hdl, ICM_COM_OP_PROC_DIED, process, 0);
}

int IcmSendJProcStateChanged(NI_HDL hdl, int process, int state) {
  return SendWords(cU("IcmSendJProcStateChanged"), hdl, ICM_COM_OP_PSTATECHNG, process, state);
}

int IcmExecuteOp(NI_HDL hdl, unsigned char opcode, uint64_t v1, uint64_t v2, uint64_t v3,
                 uint64_t v4) {
  const ZOR_UC *fn = cU("IcmExecuteOp");
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_OP_LEN, opcode, ICM_COM_FLAG_ACK, 0, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  PutValues(b, v1, v2, v3, v4);
  return Send(fn, hdl, b);
}

int IcmSendConnect(NI_HDL hdl, const ZOR_UC *host, const ZOR_UC *service, const ZOR_UC *proxyHost,
                   const ZOR_UC *proxyService, const ZOR_UC *proxyUser, const ZOR_UC *proxyPassword,
                   int proxyMode, const void *cert, int certLen, int value1, unsigned char value2,
                   unsigned short value3, int value4, int value5, uint64_t v1, uint64_t v2,
                   uint64_t v3, uint64_t v4) {
  const ZOR_UC *fn = cU("IcmSendConnect");
  if (host == nullptr || service == nullptr) return ICM_EINVAL;
  if (cert != nullptr && certLen > 511) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: certname too long"), fn);
    return ICM_EINVAL;
  }
  if (Len(host) >= 128 || Len(service) >= 64) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: host/servname too long"), fn);
    return ICM_EINVAL;
  }
  const bool proxyPair = proxyHost != nullptr && proxyService != nullptr;
  if (proxyMode == 1 && !proxyPair) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: proxy conn without host/service"), fn);
    return ICM_EINVAL;
  }
  if ((proxyHost != nullptr && Len(proxyHost) >= 128) ||
      (proxyService != nullptr && Len(proxyService) >= 64)) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: proxy-host/servname too long"), fn);
    return ICM_EINVAL;
  }
  if ((proxyUser != nullptr && Len(proxyUser) >= 64) ||
      (proxyPassword != nullptr && Len(proxyPassword) >= 64)) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: proxy-user/passwd too long"), fn);
    return ICM_EINVAL;
  }
  const bool userPair = proxyUser != nullptr && proxyPassword != nullptr;
  int rc = 0;
  NIBUFFER *b =
      Build(fn, ICM_CONNECT_LEN, ICM_COM_OP_CONNECT, ICM_COM_FLAG_ACK, ICM_COM_HDR_LEN, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  ZOR_RAW *p = b->mpData;
  PutValues(b, v1, v2, v3, v4);
  PutText(p + 64, host, Len(host));
  PutText(p + 192, service, Len(service));
  if (proxyPair) {
    PutText(p + 256, proxyHost, Len(proxyHost));
    PutText(p + 384, proxyService, Len(proxyService));
  }
  if (userPair) {
    PutText(p + 448, proxyUser, Len(proxyUser));
    PutText(p + 512, proxyPassword, Len(proxyPassword));
  }
  PutBe32(p + 576, static_cast<uint32_t>(proxyMode));
  if (cert != nullptr && certLen > 0) std::memcpy(p + 580, cert, static_cast<size_t>(certLen));
  const int32_t v4w = value4, v5w = value5, v1w = value1;
  std::memcpy(p + 1092, &v4w, 4);
  std::memcpy(p + 1096, &v5w, 4);
  std::memcpy(p + 1100, &v1w, 4);
  p[1104] = value2;
  std::memcpy(p + 1106, &value3, 2);
  return Send(fn, hdl, b);
}

int IcmProxyMsg(NI_HDL hdl, const unsigned char record[ICM_PROXY_RECORD_LEN]) {
  const ZOR_UC *fn = cU("IcmProxyMsg");
  if (record == nullptr) return ICM_EINVAL;
  int rc = 0;
  NIBUFFER *b = Build(fn, ICM_PROXY_LEN, ICM_COM_OP_ICM_PROXY, 0, 0, &rc);
  if (b == nullptr) return ICM_ENOMEM;
  std::memcpy(b->mpData + 64, record, ICM_PROXY_RECORD_LEN);
  DumpHeader(b->mpData);
  return Send(fn, hdl, b);
}

int IcmRecMsg(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc) {
  if (buf == nullptr || niRc == nullptr) return ICM_EINVAL;
  int rc = Receive(hdl, buf, timeout, niRc, cU("IcmRecMsg"));
  if (rc != ICM_OK) return rc;
  const ZOR_RAW *p = (*buf)->mpData;
  const uint32_t got = (*buf)->mDataLen;
  if (got < ICM_COM_MIN_LEN) {
    DPTRCERR_IN(kIcmModule, tf, cU("CHECK_COM_LEN: remote: %d, local: %d"), -1,
                static_cast<int>(got));
    return ICM_EWRONGLEN;
  }
  DumpHeader(p);
  const uint32_t version = GetBe32(p + ICM_COM_OFF_VERSION);
  if (version != ICM_COM_VERSION) {
    DPTRCERR_IN(kIcmModule, tf, cU("CHECK_COM_VERSION: remote: %d, local: %d"),
                static_cast<int>(version), ICM_COM_VERSION);
    return ICM_EVERSION;
  }
  const uint32_t len = GetBe32(p + ICM_COM_OFF_LEN);
  if (len != got) {
    DPTRCERR_IN(kIcmModule, tf, cU("CHECK_COM_LEN: remote: %d, local: %d"), static_cast<int>(len),
                static_cast<int>(got));
    return ICM_EWRONGLEN;
  }
  return ICM_OK;
}

int IcmRecWakeupMsg(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc) {
  if (buf == nullptr || niRc == nullptr) return ICM_EINVAL;
  int rc = Receive(hdl, buf, timeout, niRc, cU("IcmRecWakeupMsg"));
  if (rc != ICM_OK) return rc;
  if ((*buf)->mDataLen < 8) {
    DPTRCERR_IN(kIcmModule, tf, cU("IcmRecWakeupMsg: CHECK_VERSION: remote: %d, local: %d"), -1, 1);
    return ICM_EVERSION;
  }
  int32_t w[2];
  std::memcpy(w, (*buf)->mpData, sizeof w);
  if (w[0] != 1) {
    DPTRCERR_IN(kIcmModule, tf, cU("IcmRecWakeupMsg: CHECK_VERSION: remote: %d, local: %d"), w[0],
                1);
    return ICM_EVERSION;
  }
  if (w[1] != 1) {
    DPTRCERR_IN(kIcmModule, tf, cU("IcmRecWakeupMsg: CHECK_TYPE: received %d\n"), w[1]);
    return ICM_EVERSION;
  }
  return ICM_OK;
}

int IcmRecProxyIcmMsg(NI_HDL hdl, NIBUFFER **buf, int timeout, int *niRc) {
  if (buf == nullptr || niRc == nullptr) return ICM_EINVAL;
  int rc = Receive(hdl, buf, timeout, niRc, cU("IcmRecMsg"));
  if (rc != ICM_OK) return rc;
  if ((*buf)->mDataLen != ICM_PROXY_ICM_MSG_LEN) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: illegal data received: %d"), cU("IcmRecProxyIcmMsg"),
                static_cast<int>((*buf)->mDataLen));
    return ICM_EWRONGLEN;
  }
  return ICM_OK;
}

int IcmReadAck(NI_HDL hdl, NIBUFFER **buf, int timeout, int *code, int *niRc) {
  if (buf == nullptr || code == nullptr || niRc == nullptr) return ICM_EINVAL;
  *code = 0;
  uint32_t mine = 0;
  const bool claimed = ClaimRequest(hdl, &mine);
  // Acknowledges of other requests are kept for their reads or dropped; the
  // wait goes on for this request's within the time the caller gave.
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
  int wait = timeout;
  for (;;) {
    if (claimed) {
      if ((*buf = TakeEarly(hdl, mine)) != nullptr) break;
    }
    int rc = IcmRecMsg(hdl, buf, wait, niRc);
    if (rc != ICM_OK) {
      // A message that is none stays the caller's, and the request stays
      // awaited; a receive that failed gives the request up, unless another
      // read kept its acknowledge meanwhile.
      if (claimed && *buf == nullptr && (*buf = TakeEarly(hdl, mine)) != nullptr) {
        *niRc = 0;
        break;
      }
      if (claimed) EndRequest(hdl, mine, *buf != nullptr);
      DPTRC(2, tf, cU("IcmReadAck: receive acknowledge failed (%d/%d)\n"), rc, *niRc);
      return ICM_ENI;
    }
    const ZOR_RAW *p = (*buf)->mpData;
    if ((*buf)->mDataLen != ICM_ACK_LEN || p[ICM_COM_OFF_OPCODE] != ICM_COM_OP_ACK) {
      if (claimed) EndRequest(hdl, mine, true);
      DPTRCERR_IN(kIcmModule, tf, cU("IcmReadAck: receive acknowledge failed - wrong data"));
      return ICM_EWRONGDATA;
    }
    const uint32_t acked = GetBe32(p + 64);
    if (!claimed || acked == mine) break;
    if (KeepForAnother(hdl, acked, buf)) {
      DPTRC(2, tf, cU("IcmReadAck: acknowledge of message %u kept, waiting for %u\n"), acked, mine);
    } else {
      DPTRC(2, tf, cU("IcmReadAck: acknowledge of message %u dropped, waiting for %u\n"), acked,
            mine);
      NiBufFree(buf);
    }
    if (timeout > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
  }
  if (claimed) EndRequest(hdl, mine, false);
  *code = static_cast<int32_t>(GetBe32((*buf)->mpData + 68));
  return ICM_OK;
}
