// Gateway traces: headers, request blocks, buffer and handle records and
// the connect datagram in their fixed columns.
#include "krn/gw/gwtrc.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/pr.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "zoruc.h"

namespace {

// A text growing in a caller's buffer: every line is formatted bounded into
// the room that is left, and a line that does not fit is cut there.
class Text {
 public:
  Text(ZOR_UC *buffer, int capacity) : buf_(buffer), cap_(capacity > 0 ? capacity : 0) {
    if (cap_ > 0) buf_[0] = 0;
  }
  void Add(const ZOR_UC *format, ...) ZOR_UC_PRINTF(2, 3) {
    if (cap_ - len_ <= 1) return;
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintfUc(buf_ + len_, static_cast<size_t>(cap_ - len_), format, ap);
    va_end(ap);
    if (n > 0) len_ += n < cap_ - len_ ? n : cap_ - len_ - 1;
  }
  int Length() const { return len_; }
  int Room() const { return cap_ - len_; }
  ZOR_UC *End() { return buf_ + len_; }
  void Grow(int n) { len_ += n; }

 private:
  ZOR_UC *buf_;
  int cap_;
  int len_ = 0;
};

int16_t S16(const unsigned char *p) { return static_cast<int16_t>(GwGet16(p)); }
int32_t S32(const unsigned char *p) { return static_cast<int32_t>(GwGet32(p)); }
const unsigned char *Bytes(const appc_hdr *h) { return reinterpret_cast<const unsigned char *>(h); }

// A wire text of at most n bytes, ended at its first NUL.
const ZOR_UC *Net(const unsigned char *p, int n) {
  return GwConvNetToUc(reinterpret_cast<const char *>(p), n, 1, 0);
}

bool IsSncCarrier(int req) { return req == F_ZOR_INIT || req == F_ZOR_SEND || req == F_AZOR_SEND; }

// Length of the parameter block a request carries behind it with
// WITH_GW_ZOR_PARAMS_HDR.
int ParamsLen(int req) {
  switch (req) {
    case F_SET_TP_NAME: return GW_ZOR_PARAMS_TPN_LEN;
    case F_SET_PARTNER_LU_NAME: return GW_ZOR_PARAMS_LUN_LEN;
    case F_ZOR_SEND:
    case F_AZOR_SEND: return GW_ZOR_PARAMS_SEND_LEN;
    default: return GW_ZOR_PARAMS_LEN;
  }
}

// A name of n bytes that a header counts itself: never more than the
// field it stands in.
int FieldLen(int32_t n, int field) { return n < 0 ? 0 : (n > field ? field : n); }

void AddrLine(Text &t, const ZOR_UC *label, const NI_NODEADDR &a) {
  ZOR_UC s[64];
  t.Add(cU("%-12.12s: %s\n"), label, NiAddrToStr2(&a, s, 64, 1));
}

void ReceiveBlock(Text &t, const unsigned char *h) {
  t.Add(cU("data rcvd   : %s\nrcvd length : %d\nstatus rcvd : %s\nreq to send : %s\n"),
        GwCpicDataReceived(S32(h + 52)), S32(h + 56), GwCpicStatusReceived(S32(h + 60)),
        GwCpicRqtsReceived(S32(h + 64)));
}

void RequestLines(Text &t, const unsigned char *h) {
  switch (h[1]) {
    case F_INITIALIZE_CONVERSATION:
    case F_ZOR_INIT:
      t.Add(cU("%-12.12s: %-8.8s     "), cU("LU"), Net(h + 56, 8));
      t.Add(cU("%-8.8s: %-8.8s "), cU("TP"), Net(h + 64, 8));
      t.Add(cU("%-8.8s: %-.1s    "), cU("CType"), Net(h + 72, 1));
      t.Add(cU("%-8.8s: %s\n"), cU("Cli Info"), GwGetClientInfo(h[73]));
      break;
    case F_SEND_DATA:
    case F_ASEND_DATA: t.Add(cU("%-12.12s: %d\n"), cU("Send Length"), S32(h + 48)); break;
    case F_RECEIVE:
    case F_ARECEIVE: t.Add(cU("%-12.12s: %d\n"), cU("Req Length"), S32(h + 48)); break;
    case F_SET_TP_NAME:
    case F_SET_PARTNER_LU_NAME: {
      const bool tp = h[1] == F_SET_TP_NAME;
      const int32_t n = S32(h + 56);
      t.Add(cU("%-12.12s: %-12.12s %-8.8s: %d\n"), tp ? cU("TP") : cU("LU"), Net(h + 48, FieldLen(n, 8)),
            tp ? cU("TP len") : cU("LU len"), n);
      break;
    }
    case F_SET_SECURITY_USER_ID: {
      const int32_t n = S32(h + 60);
      t.Add(cU("%-12.12s: %-12.12s %-8.8s: %d\n"), cU("Sec Usr"), n != 0 ? Net(h + 48, FieldLen(n, 12)) : cU(""),
            cU("SecUsrLn"), n);
      break;
    }
    case F_SET_SECURITY_TYPE: t.Add(cU("%-12.12s: %d\n"), cU("Sec Type"), S32(h + 48)); break;
    case F_SET_CONVERSATION_TYPE: t.Add(cU("%-12.12s: %d\n"), cU("Conv Type"), S32(h + 48)); break;
    case F_ZOR_SET_UID:
      t.Add(cU("%-12.12s: %-12.12d %-12.12s: %d\n\n"), cU("new UID"), S16(h + 48), cU("new Mode"), h[50]);
      break;
    default: break;  // SET_SECURITY_PASSWORD among them: never a line of it
  }
}

void ResponseLines(Text &t, const unsigned char *h) {
  switch (h[1]) {
    case F_SEND_DATA:
    case F_ASEND_DATA: t.Add(cU("%-12.12s: %d\n"), cU("Req to Send"), S32(h + 52)); break;
    case F_RECEIVE:
    case F_ARECEIVE: ReceiveBlock(t, h); break;
    case F_ACCEPT_CONVERSATION:
      t.Add(cU("%-12.12s: %s\n"), cU("Cli Info"), GwGetClientInfo(h[68]));
      ReceiveBlock(t, h);
      break;
    case F_ZOR_SEND:
      if (h[31] & F_V_RECEIVE) ReceiveBlock(t, h);
      break;
    default: break;
  }
}

void LongNames(Text &t, const unsigned char *h, const unsigned char *p) {
  t.Add(cU("%-12.12s: %s\n"), cU("long TP"), Net(p + 276, 64));
  if (h[10] & WITH_LONG_LU_NAME) t.Add(cU("%-12.12s: %s\n"), cU("long LU"), Net(p + 72, 128));
}

void ParamsLines(Text &t, const unsigned char *h, const unsigned char *p) {
  switch (h[1]) {
    case F_INITIALIZE_CONVERSATION: LongNames(t, h, p); break;
    case F_SET_TP_NAME: t.Add(cU("%-12.12s: %s"), cU("long TP"), Net(p, 64)); break;
    case F_SET_PARTNER_LU_NAME: t.Add(cU("%-12.12s: %s\n"), cU("long LU"), Net(p, 128)); break;
    case F_ZOR_INIT: {
      const int32_t n = S32(p + 252);
      t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-8d %-8.8s: %d\n"), cU("Sec Usr"),
            n != 0 ? Net(p + 240, FieldLen(n, 12)) : cU(""), cU("SecUsrLn"), n, cU("Sec Type"), n);
      if (h[31] & F_V_SEND_DATA) t.Add(cU("%-12.12s: %-12d\n"), cU("Send Length"), S32(p + 260));
      if (h[31] & F_V_RECEIVE) t.Add(cU("%-12.12s: %-12d\n"), cU("Req Length"), S32(p + 264));
      LongNames(t, h, p);
      break;
    }
    case F_ZOR_SEND:
    case F_AZOR_SEND:
      if (h[31] & F_V_SEND_DATA) t.Add(cU("%-12.12s: %-12d\n"), cU("Send Length"), S32(p));
      if (h[31] & F_V_RECEIVE) t.Add(cU("%-12.12s: %-12d\n"), cU("Req Length"), S32(p + 4));
      break;
    default: break;
  }
}

// The dump of a request's user data into the rest of the text.
void DataDump(Text &t, FILE *trace, const GW_REQBLK *block, const unsigned char *h) {
  const int64_t reqLen = int64_t{block->len} + block->data_len;
  const int hdrLen = GwHdrLen2(h[0]);
  if (hdrLen == 0) {
    t.Add(cU(" \n"));
    return;
  }
  // Only data that lie inside the request are shown.
  int64_t have = reqLen - hdrLen;
  if (have > block->data_len) have = block->data_len;
  if (have <= 0) return;
  int64_t n = have;
  if (trace != nullptr && ct_level < 3 && n > 64) n = 64;
  if ((trace == nullptr || ct_level < 3) && n > t.Room()) n = t.Room();
  const unsigned char *data = reinterpret_cast<const unsigned char *>(&block->hdr) + hdrLen;
  const int tr = (h[2] == GW_PROTO_YURTPR || h[2] == GW_PROTO_CPIC) ? GW_DUMP_TO_ASCII : GW_DUMP_ECHO;
  static const unsigned char kConn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
  std::unique_ptr<unsigned char[]> masked;
  if (have >= 4 && std::memcmp(data, kConn, 4) == 0) {
    // The logon data of a CONN request hold a password: the dump shows a
    // copy with it hidden, the caller's bytes stay as they are.
    masked.reset(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
    if (!masked) return;
    std::memcpy(masked.get(), data, static_cast<size_t>(n));
    const unsigned char x = tr == GW_DUMP_TO_ASCII ? ToEbcdic('X') : 'X';
    for (int64_t i = 27; i <= 34 && i < n; ++i) masked[i] = x;
    data = masked.get();
  }
  int size = t.Room();
  PrintBinary(t.End(), &size, data, static_cast<int>(n), tr);
  t.Grow(size);
}

}  // namespace

void GwITrcAppcHdr(ZOR_UC *buffer, int *size, const appc_hdr *hdr, int reqLen,
                   const unsigned char *params, const GW_REQBLK *block, const ZOR_UC *user) {
  if (buffer == nullptr || size == nullptr) return;
  Text t(buffer, *size);
  if (hdr == nullptr) {
    *size = 0;
    return;
  }
  const unsigned char *h = Bytes(hdr);
  const bool old = h[0] <= 1;
  t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %d\n"), cU("ReqType"), cU("CPIC"),
        cU("SysIdx"), block != nullptr ? block->sys_idx : -1, cU("ReqLen"), reqLen, cU("ReqId"),
        block != nullptr ? block->req_id : -1);
  t.Add(cU("%-12.12s: %-12d %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %d\n"), cU("CommIdx"), old ? -1 : S16(h + 76),
        cU("ConnIdx"), old ? -1 : S16(h + 78), cU("ReqVer"), h[0], cU("Trace"), h[11]);
  t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-6.6s %-8.8s: %-6d %-8.8s: %d\n"), cU("RqType"), GwFuncName(h[1]),
        cU("Prot"), GwConnProt(h[2]), cU("UID"), S16(h + 4), cU("Mode"), h[3]);
  t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %-8.8s\n"), cU("User"),
        user != nullptr ? user : cU(""), cU("ZorRc"), S32(h + 36), cU("AppcRc"), S32(h + 32), cU("ConvId"),
        ZOR_CMPRCONVID(reinterpret_cast<const char *>(h + 40), nullptr));
  ZOR_UC flags[GW_FLAG_TEXT_SIZE];
  if (IsSncCarrier(h[1])) t.Add(cU("%-12.12s: %s\n"), cU("Vector"), GwGetVector(h[31], flags));
  if (h[30] != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info"), GwGetInfo(h[30], flags));
  if (h[10] != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info2"), GwGetInfo2(h[10], flags));
  if (h[16] != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info3"), GwGetInfo3(h[16], flags));
  if (h[21] != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info4"), GwGetInfo4(h[21], flags));
  const int32_t timeout = S32(h + 17);
  if (timeout != 0 && (h[1] == F_RECEIVE || h[1] == F_ARECEIVE || (h[31] & F_V_RECEIVE)))
    t.Add(cU("%-12.12s: %d\n"), cU("Timeout"), timeout);
  if (block != nullptr && block->type == GW_REQBLK_REQUEST && params != nullptr) {
    const bool lu = h[1] == F_SET_PARTNER_LU_NAME;
    if (h[30] & WITH_HOSTADDR) {
      const unsigned char *a = lu ? h + 60 : params + 268;
      uint32_t v4;
      std::memcpy(&v4, a, 4);
      AddrLine(t, cU("Addr (IPv4)"), NiTransIPv4ToNode(v4));
    } else if (h[10] & WITH_LONG_HOSTADDR) {
      NI_NODEADDR a;
      std::memcpy(a.addr, lu ? h + 60 : params + 200, 16);
      AddrLine(t, cU("Addr (IPv6)"), a);
    }
  }
  *size = t.Length();
}

void GwTrcAppcHdr(const appc_hdr *hdr, int reqLen) {
  if (ct_level < 1) return;
  ZOR_UC text[GW_HDR_TEXT];
  int size = GW_HDR_TEXT;
  GwITrcAppcHdr(text, &size, hdr, reqLen, nullptr, nullptr, nullptr);
  DPTRC_LEV_IF(true, 1, tf, cU("%s\n"), text);
}

void GwIReqTrace(FILE *trace, const GW_REQBLK *block, const appc_hdr *header,
                 char (*rows)[GW_TRACE_ROW_LEN], int *rowCount, int maxRows, const ZOR_UC *user) {
  if (rowCount != nullptr) *rowCount = 0;
  if (maxRows < 1) return;
  // Java threads have small stacks: the text lives on the heap.
  std::unique_ptr<ZOR_UC[]> buf(new (std::nothrow) ZOR_UC[GW_REQ_TRACE_TEXT]);
  if (!buf) return;
  Text t(buf.get(), GW_REQ_TRACE_TEXT);
  if (block == nullptr || (block->type != GW_REQBLK_REQUEST && block->type != GW_REQBLK_RESPONSE)) {
    t.Add(cU("Request block is empty"));
  } else {
    const appc_hdr *hdr = header != nullptr ? header : &block->hdr;
    const unsigned char *h = Bytes(hdr);
    const int64_t reqLen = int64_t{block->len} + block->data_len;
    // The parameter block is read only where it lies inside the request.
    const int m = (h[30] & WITH_GW_ZOR_PARAMS_HDR) ? ParamsLen(h[1]) : 0;
    const int need = m > 0 ? m : GW_ZOR_PARAMS_LEN;
    const int64_t at = h[0] > 4 ? int64_t{block->blk_len} - GW_REQBLK_FRONT - m : 78;
    const unsigned char *params =
        at >= 0 && at + need <= reqLen ? Bytes(&block->hdr) + at : nullptr;
    // The header text reads addresses at 200-215 and 268-271 of a full block.
    const bool fullParams = need == GW_ZOR_PARAMS_LEN || h[1] == F_SET_PARTNER_LU_NAME;
    int size = t.Room();
    GwITrcAppcHdr(t.End(), &size, hdr, static_cast<int>(reqLen), fullParams ? params : nullptr, block, user);
    t.Grow(size);
    if (block->type == GW_REQBLK_REQUEST) {
      RequestLines(t, h);
      if ((h[30] & WITH_GW_ZOR_PARAMS_HDR) && params != nullptr) ParamsLines(t, h, params);
    } else {
      ResponseLines(t, h);
    }
    if (block->data_len > 11) DataDump(t, trace, block, h);
  }
  // One line per row; the count is the number of rows written.
  const bool toTrace = trace != nullptr && ct_level >= 2;
  ZOR_UC *line = buf.get();
  ZOR_UC *const end = buf.get() + t.Length();
  *end = 0;
  int count = 0;
  std::optional<DpTrcEntry> entry;
  if (toTrace) entry.emplace();
  while (line < end && (rows == nullptr || count < maxRows)) {
    ZOR_UC *nl = line;
    while (nl < end && *nl != '\n') ++nl;
    *nl = 0;
    if (nl > line) {
      if (toTrace) DpTrc(trace, cU("%s\n"), line);
      if (rows != nullptr) {
        std::memset(rows[count], ' ', GW_TRACE_ROW_LEN);
        GwCpyUcToNet(rows[count], nullptr, GW_TRACE_ROW_LEN, line, static_cast<int>(nl - line), 1, 0);
        ++count;
      }
    }
    line = nl + 1;
  }
  if (rowCount != nullptr) *rowCount = count;
}

void GwReqTraceToTab(const GW_REQBLK *block, const appc_hdr *header,
                     char (*rows)[GW_TRACE_ROW_LEN], int *rowCount, int maxRows,
                     const ZOR_UC *user) {
  GwIReqTrace(nullptr, block, header, rows, rowCount, maxRows, user);
}

void GwReqTrace(const GW_REQBLK *block, const appc_hdr *header) {
  GwIReqTrace(tf, block, header, nullptr, nullptr, 2147483647, nullptr);
}

void PrintBinary(ZOR_UC *buffer, int *size, const unsigned char *data, int count, int translation) {
  if (buffer == nullptr || size == nullptr) return;
  if (count <= 0 || data == nullptr) {
    *size = 0;
    return;
  }
  Text t(buffer, *size);
  static const ZOR_UC kRule[] =
      cU("--------------------------------------------------------------------------------\n");
  t.Add(cU("%s"), kRule);
  t.Add(cU("%c Address   %c Offset %c CPIC-Data                                               %c\n"), '|',
        '|', '|', '|');
  t.Add(cU("%s"), kRule);
  unsigned char (*conv)(int) = nullptr;
  switch (translation) {
    case GW_DUMP_ECHO: conv = Echo; break;
    case GW_DUMP_TO_ASCII: conv = ToASCII; break;
    case GW_DUMP_TO_EBCDIC: conv = ToEbcdic; break;
    default: *size = 0; return;
  }
  // One line is 81 characters; the closing rule needs 82 with its NUL.
  constexpr int kLine = 81;
  constexpr int kClose = 82;
  const int lines = (count + 15) / 16;
  for (int l = 0; l < lines && t.Length() <= GW_DUMP_TEXT_MAX && t.Room() > kLine + kClose; ++l) {
    const int off = l * 16;
    t.Add(cU("%c x%08x "), '|', static_cast<unsigned>(reinterpret_cast<uintptr_t>(data + off)));
    t.Add(cU("%c %06d %c "), '|', off, '|');
    ZOR_UC chars[17];
    for (int i = 0; i < 16; ++i) {
      if (off + i < count) {
        t.Add(cU("%2.2x"), data[off + i]);
        const unsigned char c = conv(data[off + i]);
        chars[i] = c >= 0x20 && c <= 0x7E ? c : '.';
      } else {
        t.Add(cU("  "));
        chars[i] = ' ';
      }
      if (i % 4 == 3) t.Add(cU(" "));
    }
    chars[16] = 0;
    t.Add(cU("%c  %s %c\n"), '|', chars, '|');
  }
  t.Add(cU("%s"), kRule);
  *size = t.Length();
}

void GwBufinfoTrace(const GW_BUFINFO *b) {
  if (ct_level < 2) return;
  DpTrcEntry entry;
  if (b == nullptr) {
    DpTrc(tf, cU("bufinfo=NULL\n"));
    return;
  }
  DpTrc(tf, cU("bufinfo\n"));
  DpTrc(tf, cU("  addr = %p\n"), static_cast<const void *>(b));
  DpTrc(tf, cU("  return_code = %d\n"), b->return_code);
  DpTrc(tf, cU("  status_received = %d\n"), b->status_received);
  DpTrc(tf, cU("  total_len = %d\n"), b->total_len);
  DpTrc(tf, cU("  appc_hdr_len = %d\n"), b->appc_hdr_len);
  DpTrc(tf, cU("  data_rest_len = %d\n"), b->data_rest_len);
  DpTrc(tf, cU("  data_offset = %d\n"), b->data_offset);
  DpTrc(tf, cU("  req_block = %p\n"), b->req_block);
  DpTrc(tf, cU("  saved_req_block = %p\n"), b->saved_req_block);
  DpTrc(tf, cU("  target = %d\n"), b->target);
  DpTrc(tf, cU("  sendable_data = %d\n"), b->sendable_data);
  DpTrc(tf, cU("  status_only = %d\n"), b->status_only);
  ZOR_UC flags[GW_FLAG_TEXT_SIZE];
  if (b->info != 0) DpTrc(tf, cU("  info = %s\n"), GwGetInfo(b->info, flags));
  if (b->info3 != 0) DpTrc(tf, cU("  info3 = %s\n"), GwGetInfo3(b->info3, flags));
  if (b->info4 != 0) DpTrc(tf, cU("  info4 = %s\n"), GwGetInfo4(b->info4, flags));
}

int GwTraceHdlInfo(const GW_HDLINFO *hi, unsigned char force) {
  if (hi == nullptr) return -1;
  if (hi->hdl == -1) return 0;
  // The force flag writes by its own check: the process-wide level is
  // never touched, so other threads' traces keep theirs.
  if (force == 0 && ct_level < 2) return 0;
  DpTrcEntry entry;
  DpTrc(tf, cU("GwTraceHdlInfo: handle = %d\n"), hi->hdl);
  ZOR_UC ni[4096];
  if (NiHdlDump2(hi->hdl, ni, sizeof ni / sizeof ni[0]) == 0) DpTrc(tf, cU("%s"), ni);
  ZOR_UC a1[64], a2[64];
  DpTrc(tf,
        cU("  type             = %s\n  net_stat         = %s\n  hostaddr         = %s\n"
           "  accept_hostaddr  = %s\n  opcode           = %s\n  conn opcode      = %s\n"
           "  conn vers        = %d\n  index            = %d\n  data             = %p\n"
           "  ext_info         = %p\n  offset           = %d\n  rest_len         = %d\n"
           "  snc_forced       = %d\n"),
        GwGetConnType(hi->conn_type), GwGetNetStat(hi->net_stat), NiAddrToStr2(&hi->hostaddr, a1, 64, 1),
        NiAddrToStr2(&hi->accept_hostaddr, a2, 64, 1), GwGetConnStr(hi->opcode), GwGetConnStr(hi->conn_opcode),
        hi->conn_version, hi->index, hi->data, static_cast<const void *>(hi->ext_info), hi->offset,
        hi->rest_len, hi->snc_forced);
  if (hi->net_stat == 1 && hi->last_req != 0) {
    char when[32];
    const time_t t = hi->last_req;
    if (ctime_r(&t, when) != nullptr) {
      ZOR_UC w[32];
      int i = 0;
      for (; i < 31 && when[i] != 0 && when[i] != '\n'; ++i) w[i] = static_cast<unsigned char>(when[i]);
      w[i] = 0;
      DpTrc(tf, cU("  last req   = %s\n"), w);
    }
  }
  if (const GW_REMGW_INFO *r = hi->ext_info) {
    DpTrc(tf, cU(" remote gateway infos:\n"));
    if (r->valid) {
      ZOR_UC host[1031];
      strncpy_sUc(host, 1031, r->host, strnlenUc(r->host, 1030));
      ZOR_UC as[64];
      if (r->route) {
        DpTrc(tf, cU("  hostname(route) = %s\n"), host[0] != 0 ? GwMasked(host).c_str() : cU("<no route>"));
      } else if (host[0] == 0) {
        DpTrc(tf, cU("  hostaddr = %s\n"), NiAddrToStr2(&r->hostaddr, as, 64, 1));
      } else {
        DpTrc(tf, cU("  hostname = %s\n"), GwMasked(host).c_str());
        DpTrc(tf, cU("  hostaddr = %s\n"), NiAddrToStr2(&r->hostaddr, as, 64, 1));
      }
      ZOR_UC serv[21], tp[65];
      strncpy_sUc(serv, 21, r->service, strnlenUc(r->service, 20));
      strncpy_sUc(tp, 65, r->tpname, strnlenUc(r->tpname, 64));
      if (serv[0] != 0) DpTrc(tf, cU("  service  = %s\n"), serv);
      if (tp[0] != 0) DpTrc(tf, cU("  tpname   = %s\n"), tp);
    }
    if (r->wp) {
      const GW_REMGW_WP_RQ &w = r->wp_rq;
      DpTrc(tf,
            cU(" zor wp info:\n  tid = %d\n  uid = %d\n  mode = %d\n  appc_ca_blk = %d\n  len = %d\n"
               "  wp = %d\n  wait for answer = %d\n  comm_idx = %d\n"),
            w.tid, w.uid, w.mode, w.appc_ca_blk, w.len, w.wp, w.wait_for_answer, w.comm_idx);
    }
  }
  DpTrc(tf, cU("\n"));
  return 0;
}

void GwDgTrace(const unsigned char *d, int16_t reqId) {
  if (ct_level < 2) return;
  DpTrcEntry entry;
  DpTrc(tf, cU(" \n"));
  if (d != nullptr) {
    if (d[1] == 1) {
      DpTrc(tf, cU("DgType: CONNECT\t\tLU: %.8s\tTP: %.8s\tReqId: %d\n"), Net(d + 52, 8), Net(d + 61, 8), reqId);
      DpTrc(tf, cU("AppcHdrVers: %d\t\tReqVer: %d\tConversation-ID: %-8.8s\n"), d[70], d[0],
            ZOR_CMPRCONVID(reinterpret_cast<const char *>(d + 71), nullptr));
      if (d[0] > 3) {
        uint32_t v4;
        std::memcpy(&v4, d + 79, 4);
        const NI_NODEADDR a = NiTransIPv4ToNode(v4);
        DpTrc(tf, cU("H-Addr: %s\n"), NiAddrToStrStatic(&a, 1));
      } else {
        DpTrc(tf, cU("\n"));
      }
      if (CTrcCompLev(tf) >= 2) PrBinAll(tf, cU("ConnMsg"), d + 2, 50, 0);
    } else if (d[1] == 2) {
      DpTrc(tf, cU("DgType: START_TP\t\tLU: %.8s\tTP: %.8s\n"), Net(d + 52, 8), Net(d + 61, 8));
    }
  }
  DpTrc(tf, cU(" \n"));
}
