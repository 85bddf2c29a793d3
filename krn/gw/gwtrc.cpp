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
  // A capacity below zero counts as zero, and then nothing is ever written to the buffer. With
  // room for one character or more the text is ended at once, so a caller that adds nothing still
  // gets a valid empty string.
  Text(ZOR_UC *buffer, int capacity) : buf_(buffer), cap_(capacity > 0 ? capacity : 0) {
    if (cap_ > 0) buf_[0] = 0;
  }
  void Add(const ZOR_UC *format, ...) ZOR_UC_PRINTF(2, 3) {
    // One character left is the place of the ending NUL, so there is nothing more to add.
    if (cap_ - len_ <= 1) return;
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintfUc(buf_ + len_, static_cast<size_t>(cap_ - len_), format, ap);
    va_end(ap);
    // The result is taken as the length the whole text would have had. With 10 characters left and
    // a text of 25, len_ grows by 9. It thus stays at most cap_ - 1 and points at the NUL.
    if (n > 0) len_ += n < cap_ - len_ ? n : cap_ - len_ - 1;
  }
  int Length() const { return len_; }
  int Room() const { return cap_ - len_; }
  // End, Room and Grow let another formatter append in place: it writes at End() within Room()
  // characters, and its count then goes to Grow(). Grow checks nothing, so the count must stay
  // below Room().
  ZOR_UC *End() { return buf_ + len_; }
  void Grow(int n) { len_ += n; }

 private:
  ZOR_UC *buf_;
  int cap_;
  int len_ = 0;
};

int32_t S32(const unsigned char *p) { return static_cast<int32_t>(GwGet32(p)); }
const unsigned char *Bytes(const appc_hdr *h) { return reinterpret_cast<const unsigned char *>(h); }

// A wire text of at most n bytes, ended at its first NUL.
const ZOR_UC *Net(const unsigned char *p, int n) {
  return GwConvNetToUc(reinterpret_cast<const char *>(p), n, 1, 0);
}

// The header text prints its Vector line for these three requests, even when the vector is zero.
bool IsSncCarrier(int req) { return req == F_ZOR_INIT || req == F_ZOR_SEND || req == F_AZOR_SEND; }

// A name of n bytes that a header counts itself: never more than the
// field it stands in.
int FieldLen(int32_t n, int field) { return n < 0 ? 0 : (n > field ? field : n); }

void AddrLine(Text &t, const ZOR_UC *label, const NI_NODEADDR &a) {
  ZOR_UC s[64];
  // Width and precision of 12 both pad and cut the label, so the colon stays in the same column
  // whatever label is passed.
  t.Add(cU("%-12.12s: %s\n"), label, NiAddrToStr2(&a, s, 64, 1));
}

void ReceiveBlock(Text &t, GwHdrRead h) {
  t.Add(cU("data rcvd   : %s\nrcvd length : %d\nstatus rcvd : %s\nreq to send : %s\n"),
        GwCpicDataReceived(h.S32(GwHdrAt::data_received)), h.S32(GwHdrAt::rcv_length),
        GwCpicStatusReceived(h.S32(GwHdrAt::status_received)),
        GwCpicRqtsReceived(h.S32(GwHdrAt::rts)));
}

// The table row of the request code decides which lines are printed. ResponseLines and ParamsLines
// look up the same row and switch on its answer and params fields. A request code without a row
// adds no lines.
void RequestLines(Text &t, GwHdrRead h) {
  const GwRequestRow *row = GwRequestRowOf(static_cast<int>(h.Request()));
  if (row == nullptr) return;
  switch (row->request) {
    case GwReqLines::names:
      // These four calls build one output line. Only the last one writes the newline at which
      // GwIReqTrace later splits the text.
      t.Add(cU("%-12.12s: %-8.8s     "), cU("LU"), Net(h.At(GwHdrAt::lu), 8));
      t.Add(cU("%-8.8s: %-8.8s "), cU("TP"), Net(h.At(GwHdrAt::tp), 8));
      t.Add(cU("%-8.8s: %-.1s    "), cU("CType"), Net(h.At(GwHdrAt::conv_type), 1));
      t.Add(cU("%-8.8s: %s\n"), cU("Cli Info"), GwGetClientInfo(h.Byte1(GwHdrAt::cli_info)));
      break;
    case GwReqLines::send_length:
    case GwReqLines::number: t.Add(cU("%-12.12s: %d\n"), row->label, h.SendLength()); break;
    case GwReqLines::name:
    case GwReqLines::user: {
      const bool user = row->request == GwReqLines::user;
      // The row tells where this request keeps the length of its name. The raw count is printed,
      // while the name is read with the count limited to its field: a count of 200 for a user
      // prints 200 but reads 12 bytes at most.
      const int32_t n = h.S32(row->len_at);
      t.Add(cU("%-12.12s: %-12.12s %-8.8s: %d\n"), row->label,
            user && n == 0 ? cU("") : Net(h.At(GwHdrAt::name), FieldLen(n, user ? 12 : 8)),
            row->len_label, n);
      break;
    }
    case GwReqLines::new_uid:
      // The casts to a signed 16-bit value make 0xFFFF print as -1. The precision on the number
      // fills it with zeros to 12 digits, so 7 prints as 000000000007. The second newline makes an
      // empty line, which GwIReqTrace drops.
      t.Add(cU("%-12.12s: %-12.12d %-12.12s: %d\n\n"), cU("new UID"),
            static_cast<int16_t>(h.U16(GwHdrAt::new_uid)), cU("new Mode"),
            h.Byte1(GwHdrAt::new_mode));
      break;
    case GwReqLines::none: break;
  }
}

void ResponseLines(Text &t, GwHdrRead h) {
  const GwRequestRow *row = GwRequestRowOf(static_cast<int>(h.Request()));
  if (row == nullptr) return;
  switch (row->answer) {
    case GwAnsLines::req_to_send:
      t.Add(cU("%-12.12s: %d\n"), cU("Req to Send"), h.S32(GwHdrAt::data_received));
      break;
    case GwAnsLines::receive: ReceiveBlock(t, h); break;
    case GwAnsLines::accept:
      t.Add(cU("%-12.12s: %s\n"), cU("Cli Info"),
            GwGetClientInfo(h.Byte1(GwHdrAt::cli_info_answer)));
      ReceiveBlock(t, h);
      break;
    case GwAnsLines::receive_if_asked:
      // The receive fields are shown only if the vector has the receive bit; the other answers
      // that use ReceiveBlock print it unconditionally.
      if (h.Vector() & F_V_RECEIVE) ReceiveBlock(t, h);
      break;
    case GwAnsLines::none: break;
  }
}

// p is the start of the parameter block. The long LU name is read only when its flag is set in
// Info2, while the long TP name is printed on every call.
void LongNames(Text &t, GwHdrRead h, const unsigned char *p) {
  t.Add(cU("%-12.12s: %s\n"), cU("long TP"), Net(GwParamsField(p, GwParamsAt::long_tp_name), 64));
  if (h.Info2() & WITH_LONG_LU_NAME)
    t.Add(cU("%-12.12s: %s\n"), cU("long LU"),
          Net(GwParamsField(p, GwParamsAt::long_lu_name), 128));
}

// The lengths the vector asks for, from where a block holds them.
void VectorLengths(Text &t, GwHdrRead h, const unsigned char *sendLength,
                   const unsigned char *reqLength) {
  if (h.Vector() & F_V_SEND_DATA)
    t.Add(cU("%-12.12s: %-12d\n"), cU("Send Length"), S32(sendLength));
  if (h.Vector() & F_V_RECEIVE) t.Add(cU("%-12.12s: %-12d\n"), cU("Req Length"), S32(reqLength));
}

// p is read without a check here. GwIReqTrace calls this only with the parameter flag set and
// after it has found that the block lies inside the request.
void ParamsLines(Text &t, GwHdrRead h, const unsigned char *p) {
  const GwRequestRow *row = GwRequestRowOf(static_cast<int>(h.Request()));
  if (row == nullptr) return;
  switch (row->params) {
    case GwParamsLines::long_names: LongNames(t, h, p); break;
    case GwParamsLines::long_tp: t.Add(cU("%-12.12s: %s"), cU("long TP"), Net(p, 64)); break;
    // For this request the name begins the parameter block, so p is used directly and not through
    // a field offset.
    case GwParamsLines::long_lu: t.Add(cU("%-12.12s: %s\n"), cU("long LU"), Net(p, 128)); break;
    case GwParamsLines::init: {
      const int32_t n = S32(GwParamsField(p, GwParamsAt::init_user_len));
      t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-8d %-8.8s: %d\n"), cU("Sec Usr"),
            n != 0 ? Net(GwParamsField(p, GwParamsAt::init_user), FieldLen(n, 12)) : cU(""),
            cU("SecUsrLn"), n, cU("Sec Type"), n);
      // The initial request and the send block keep these two lengths at different offsets, which
      // is why VectorLengths takes pointers and not the block.
      VectorLengths(t, h, GwParamsField(p, GwParamsAt::init_send_length),
                    GwParamsField(p, GwParamsAt::init_req_length));
      LongNames(t, h, p);
      break;
    }
    case GwParamsLines::send_block:
      VectorLengths(t, h, GwParamsField(p, GwParamsAt::send_length),
                    GwParamsField(p, GwParamsAt::req_length));
      break;
    case GwParamsLines::none: break;
  }
}

// The dump of a request's user data into the rest of the text.
void DataDump(Text &t, FILE *trace, const GW_REQBLK *block, GwHdrRead h) {
  // The sum is formed in 64 bits because two large int lengths could overflow an int.
  const int64_t reqLen = int64_t{block->len} + block->data_len;
  const int hdrLen = GwHdrLen2(static_cast<int>(h.Version()));
  if (hdrLen == 0) {
    // A header length of 0 means the start of the data cannot be located. The line holds a blank
    // because GwIReqTrace drops empty lines.
    t.Add(cU(" \n"));
    return;
  }
  // Only data that lie inside the request are shown.
  int64_t have = reqLen - hdrLen;
  // The smaller of two limits counts: the bytes left behind the header and data_len. With len 40,
  // data_len 100 and a header of 80 bytes, the request has 140 bytes and 60 of them can be shown.
  if (have > block->data_len) have = block->data_len;
  if (have <= 0) return;
  int64_t n = have;
  if (trace != nullptr && ct_level < 3 && n > 64) n = 64;
  // This is only a coarse limit, as 16 bytes of data take a whole line of text. PrintBinary stops
  // at the real end of the room by itself.
  if ((trace == nullptr || ct_level < 3) && n > t.Room()) n = t.Room();
  const unsigned char *data = reinterpret_cast<const unsigned char *>(&block->hdr) + hdrLen;
  // The translation changes the character column only; the hex cells show the bytes as they are.
  const int tr = (h.Protocol() == GW_PROTO_YURTPR || h.Protocol() == GW_PROTO_CPIC)
                     ? GW_DUMP_TO_ASCII
                     : GW_DUMP_ECHO;
  static const unsigned char kConn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
  std::unique_ptr<unsigned char[]> masked;
  // The test uses have and not n, so the data are still recognised when the dump itself is cut
  // shorter than four bytes.
  if (have >= 4 && std::memcmp(data, kConn, 4) == 0) {
    // The logon data of a CONN request hold a password: the dump shows a
    // copy with it hidden, the caller's bytes stay as they are.
    masked.reset(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
    // Without the copy the password would appear in the dump, so a failed allocation leaves the
    // dump out.
    if (!masked) return;
    std::memcpy(masked.get(), data, static_cast<size_t>(n));
    // The mask byte must come out as X after the translation: for the ASCII translation it is
    // stored as an EBCDIC X, otherwise as a plain one.
    const unsigned char x = tr == GW_DUMP_TO_ASCII ? ToEbcdic('X') : 'X';
    // The copy has only n bytes, hence the second condition. With n at 30, the bytes 27, 28 and 29
    // are overwritten.
    for (int64_t i = 27; i <= 34 && i < n; ++i) masked[i] = x;
    data = masked.get();
  }
  // size carries the free room in and the characters written out, so it can be handed to Grow
  // afterwards.
  int size = t.Room();
  PrintBinary(t.End(), &size, data, static_cast<int>(n), tr);
  t.Grow(size);
}

}  // namespace

void GwITrcAppcHdr(ZOR_UC *buffer, int *size, const appc_hdr *hdr, int reqLen,
                   const unsigned char *params, const GW_REQBLK *block, const ZOR_UC *user) {
  if (buffer == nullptr || size == nullptr) return;
  // Text ends the buffer at once, so a null header below leaves an empty string along with the
  // size of 0.
  Text t(buffer, *size);
  if (hdr == nullptr) {
    *size = 0;
    return;
  }
  const GwHdrRead h(Bytes(hdr));
  // For header versions 0 and 1 the two index fields are not read and print as -1.
  const bool old = h.Version() <= 1;
  t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %d\n"), cU("ReqType"), cU("CPIC"),
        cU("SysIdx"), block != nullptr ? block->sys_idx : -1, cU("ReqLen"), reqLen, cU("ReqId"),
        block != nullptr ? block->req_id : -1);
  t.Add(cU("%-12.12s: %-12d %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %d\n"), cU("CommIdx"),
        old ? -1 : static_cast<int16_t>(h.U16(GwHdrAt::comm_idx)), cU("ConnIdx"),
        old ? -1 : static_cast<int16_t>(h.ConnIdx()), cU("ReqVer"), h.Version(), cU("Trace"),
        h.Trace());
  t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-6.6s %-8.8s: %-6d %-8.8s: %d\n"), cU("RqType"),
        GwFuncName(static_cast<int>(h.Request())), cU("Prot"),
        GwConnProt(static_cast<int>(h.Protocol())), cU("UID"),
        static_cast<int16_t>(h.U16(GwHdrAt::uid)), cU("Mode"), h.Byte1(GwHdrAt::mode));
  t.Add(cU("%-12.12s: %-12.12s %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %-8.8s\n"), cU("User"),
        user != nullptr ? user : cU(""), cU("ZorRc"), h.ZorRc(), cU("AppcRc"), h.AppcRc(),
        cU("ConvId"), ZOR_CMPRCONVID(h.ConvId(), nullptr));
  // One buffer serves every flag line, since each Add has formatted its text before the next call
  // fills the buffer again.
  ZOR_UC flags[GW_FLAG_TEXT_SIZE];
  const int req = static_cast<int>(h.Request());
  if (IsSncCarrier(req)) t.Add(cU("%-12.12s: %s\n"), cU("Vector"), GwGetVector(h.Vector(), flags));
  if (h.Info() != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info"), GwGetInfo(h.Info(), flags));
  if (h.Info2() != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info2"), GwGetInfo2(h.Info2(), flags));
  if (h.Info3() != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info3"), GwGetInfo3(h.Info3(), flags));
  if (h.Info4() != 0) t.Add(cU("%-12.12s: %s\n"), cU("Info4"), GwGetInfo4(h.Info4(), flags));
  const int32_t timeout = h.S32(GwHdrAt::timeout);
  // A time-out is shown only where the request receives: by its code, or because its vector has
  // the receive bit.
  if (timeout != 0 && (req == F_RECEIVE || req == F_ARECEIVE || (h.Vector() & F_V_RECEIVE)))
    t.Add(cU("%-12.12s: %d\n"), cU("Timeout"), timeout);
  if (block != nullptr && block->type == GW_REQBLK_REQUEST && params != nullptr) {
    // This request carries the partner address in its header, the others in the parameter block.
    // params must be non-null in both cases for an address line to appear. The IPv4 flag is tested
    // first and wins if both flags are set.
    const bool lu = req == F_SET_PARTNER_LU_NAME;
    if (h.Info() & WITH_HOSTADDR) {
      const unsigned char *a =
          lu ? h.At(GwHdrAt::lu_addr) : GwParamsField(params, GwParamsAt::lu_ipv4);
      uint32_t v4;
      // The copy avoids reading an unaligned 32-bit value and keeps the bytes in the order in
      // which they were received.
      std::memcpy(&v4, a, 4);
      AddrLine(t, cU("Addr (IPv4)"), NiTransIPv4ToNode(v4));
    } else if (h.Info2() & WITH_LONG_HOSTADDR) {
      NI_NODEADDR a;
      std::memcpy(a.addr, lu ? h.At(GwHdrAt::lu_addr) : GwParamsField(params, GwParamsAt::lu_addr),
                  16);
      AddrLine(t, cU("Addr (IPv6)"), a);
    }
  }
  *size = t.Length();
}

void GwTrcAppcHdr(const appc_hdr *hdr, int reqLen) {
  if (ct_level < 1) return;
  ZOR_UC text[GW_HDR_TEXT];
  int size = GW_HDR_TEXT;
  // Without a block the ids print as -1 and there is no address line.
  GwITrcAppcHdr(text, &size, hdr, reqLen, nullptr, nullptr, nullptr);
  DPTRC_LEV_IF(true, 1, tf, cU("%s\n"), text);
}

// Builds the whole text in one buffer first, then cuts it into lines in place and gives each line
// to the trace, to the rows or to both. Either output may be missing.
void GwIReqTrace(FILE *trace, const GW_REQBLK *block, const appc_hdr *header,
                 char (*rows)[GW_TRACE_ROW_LEN], int *rowCount, int maxRows, const ZOR_UC *user) {
  // Set before the early returns, so a caller finds 0 rows after a bad maxRows or a failed
  // allocation.
  if (rowCount != nullptr) *rowCount = 0;
  if (maxRows < 1) return;
  // Java threads have small stacks: the text lives on the heap.
  std::unique_ptr<ZOR_UC[]> buf(new (std::nothrow) ZOR_UC[GW_REQ_TRACE_TEXT]);
  if (!buf) return;
  Text t(buf.get(), GW_REQ_TRACE_TEXT);
  if (block == nullptr || (block->type != GW_REQBLK_REQUEST && block->type != GW_REQBLK_RESPONSE)) {
    // The note takes the place of the request text and goes through the same line loop, so a table
    // gets it as a row.
    t.Add(cU("Request block is empty"));
  } else {
    // A replacement header supplies the fields that are printed. Lengths, user data and the
    // parameter block still come from the block.
    const appc_hdr *hdr = header != nullptr ? header : &block->hdr;
    const GwHdrRead h(Bytes(hdr));
    const int64_t reqLen = int64_t{block->len} + block->data_len;
    // The parameter block is read only where it lies inside the request.
    const int m =
        (h.Info() & WITH_GW_ZOR_PARAMS_HDR) ? GwRequestParamsLen(static_cast<int>(h.Request())) : 0;
    const int need = m > 0 ? m : GW_ZOR_PARAMS_LEN;
    // Above version 4 the block is located from its end. With blk_len 632 and m 100 it starts at
    // 632 - 232 - 100 = 300 and needs a request of at least 400 bytes. Versions up to 4 have it at
    // the fixed offset 78. If it does not fit, params becomes null.
    const int64_t at = h.Version() > 4 ? int64_t{block->blk_len} - GW_REQBLK_FRONT - m : 78;
    const unsigned char *params =
        at >= 0 && at + need <= reqLen ? Bytes(&block->hdr) + at : nullptr;
    // The header text reads addresses at 200-215 and 268-271 of a full block.
    const bool fullParams = need == GW_ZOR_PARAMS_LEN || h.Request() == F_SET_PARTNER_LU_NAME;
    int size = t.Room();
    // A shorter parameter block is passed as null, so the address lines are left out and nothing
    // is read behind its end. The partner LU request may pass a short one because its address is
    // read from the header.
    GwITrcAppcHdr(t.End(), &size, hdr, static_cast<int>(reqLen), fullParams ? params : nullptr,
                  block, user);
    t.Grow(size);
    if (block->type == GW_REQBLK_REQUEST) {
      RequestLines(t, h);
      // Without the flag params may still be non-null but would point at other bytes, so both
      // conditions are needed.
      if ((h.Info() & WITH_GW_ZOR_PARAMS_HDR) && params != nullptr) ParamsLines(t, h, params);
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
  // One entry spans the loop, so the lines of a request stay together in the trace. When only rows
  // are filled, no entry is opened.
  if (toTrace) entry.emplace();
  // The row limit also ends the trace output if both are wanted. Without rows, maxRows has no
  // effect on the loop.
  while (line < end && (rows == nullptr || count < maxRows)) {
    ZOR_UC *nl = line;
    while (nl < end && *nl != '\n') ++nl;
    *nl = 0;
    // Empty lines are neither traced nor counted as rows.
    if (nl > line) {
      if (toTrace) DpTrc(trace, cU("%s\n"), line);
      if (rows != nullptr) {
        std::memset(rows[count], ' ', GW_TRACE_ROW_LEN);
        GwCpyUcToNet(rows[count], nullptr, GW_TRACE_ROW_LEN, line, static_cast<int>(nl - line), 1,
                     0);
        ++count;
      }
    }
    // After a last line without a newline this is end + 1, at most one past the buffer, and the
    // loop ends.
    line = nl + 1;
  }
  if (rowCount != nullptr) *rowCount = count;
}

void GwReqTraceToTab(const GW_REQBLK *block, const appc_hdr *header, char (*rows)[GW_TRACE_ROW_LEN],
                     int *rowCount, int maxRows, const ZOR_UC *user) {
  // With a null trace nothing is written to the trace file, and the 64-byte limit on the data dump
  // does not apply, whatever ct_level is.
  GwIReqTrace(nullptr, block, header, rows, rowCount, maxRows, user);
}

void GwReqTrace(const GW_REQBLK *block, const appc_hdr *header) {
  // The trace file is read inside an entry: a switch of the file closes
  // the old one under the trace lock.
  DpTrcEntry entry;
  // GwIReqTrace opens an entry of its own while this one is held, so entries must be able to nest
  // within a thread. The large maxRows only passes its check for at least 1, as there are no rows.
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
  t.Add(
      cU("%c Address   %c Offset %c CPIC-Data                                               %c\n"),
      '|', '|', '|', '|');
  t.Add(cU("%s"), kRule);
  unsigned char (*conv)(int) = nullptr;
  switch (translation) {
    case GW_DUMP_ECHO: conv = Echo; break;
    case GW_DUMP_TO_ASCII: conv = ToASCII; break;
    case GW_DUMP_TO_EBCDIC: conv = ToEbcdic; break;
    // The title is already in the buffer, but the reported size is 0, so a caller that appends by
    // this size writes over it.
    default: *size = 0; return;
  }
  // One line is 81 characters; the closing rule needs 82 with its NUL.
  constexpr int kLine = 81;
  constexpr int kClose = 82;
  // Rounds up, so 33 bytes give (33 + 15) / 16 = 3 lines.
  const int lines = (count + 15) / 16;
  // More than 81 + 82 = 163 characters must be free before a line is begun. This keeps every data
  // line whole and leaves room for the closing rule.
  for (int l = 0; l < lines && t.Length() <= GW_DUMP_TEXT_MAX && t.Room() > kLine + kClose; ++l) {
    const int off = l * 16;
    // Only the low 32 bits of the address are shown, which keeps the column at eight digits.
    t.Add(cU("%c x%08x "), '|', static_cast<unsigned>(reinterpret_cast<uintptr_t>(data + off)));
    t.Add(cU("%c %06d %c "), '|', off, '|');
    ZOR_UC chars[17];
    for (int i = 0; i < 16; ++i) {
      if (off + i < count) {
        t.Add(cU("%2.2x"), data[off + i]);
        const unsigned char c = conv(data[off + i]);
        // Whatever is not printable ASCII after the translation becomes a dot, so control
        // characters cannot break the layout.
        chars[i] = c >= 0x20 && c <= 0x7E ? c : '.';
      } else {
        // Cells behind the last byte are filled with blanks to keep the character column in place
        // on a short last line.
        t.Add(cU("  "));
        chars[i] = ' ';
      }
      if (i % 4 == 3) t.Add(cU(" "));
    }
    chars[16] = 0;
    // The line adds up to 81 characters: 12 for the address, 11 for the offset, 36 for the hex
    // cells with their gaps and 22 for this part. kLine must follow any change of these formats.
    t.Add(cU("%c  %s %c\n"), '|', chars, '|');
  }
  t.Add(cU("%s"), kRule);
  *size = t.Length();
}

void GwBufinfoTrace(const GW_BUFINFO *b) {
  if (ct_level < 2) return;
  // The entry is held until the return, so the fields of one record are not mixed with lines of
  // other threads.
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
  // The two block pointers are printed as addresses only; the blocks behind them are not read.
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
  // The argument checks come before the level check, so a null record gives -1 even when tracing
  // is off.
  if (hi == nullptr) return -1;
  if (hi->hdl == -1) return 0;
  // The force flag writes by its own check: the process-wide level is
  // never touched, so other threads' traces keep theirs.
  if (force == 0 && ct_level < 2) return 0;
  DpTrcEntry entry;
  DpTrc(tf, cU("GwTraceHdlInfo: handle = %d\n"), hi->hdl);
  ZOR_UC ni[4096];
  if (NiHdlDump2(hi->hdl, ni, sizeof ni / sizeof ni[0]) == 0) DpTrc(tf, cU("%s"), ni);
  // Both addresses are arguments of the same call below, so each needs its own buffer.
  ZOR_UC a1[64], a2[64];
  DpTrc(tf,
        cU("  type             = %s\n  net_stat         = %s\n  hostaddr         = %s\n"
           "  accept_hostaddr  = %s\n  opcode           = %s\n  conn opcode      = %s\n"
           "  conn vers        = %d\n  index            = %d\n  data             = %p\n"
           "  ext_info         = %p\n  offset           = %d\n  rest_len         = %d\n"
           "  snc_forced       = %d\n"),
        GwGetConnType(hi->conn_type), GwGetNetStat(hi->net_stat),
        NiAddrToStr2(&hi->hostaddr, a1, 64, 1), NiAddrToStr2(&hi->accept_hostaddr, a2, 64, 1),
        GwGetConnStr(hi->opcode), GwGetConnStr(hi->conn_opcode), hi->conn_version, hi->index,
        hi->data, static_cast<const void *>(hi->ext_info), hi->offset, hi->rest_len,
        hi->snc_forced);
  if (hi->net_stat == 1 && hi->last_req != 0) {
    char when[32];
    const time_t t = hi->last_req;
    if (ctime_r(&t, when) != nullptr) {
      ZOR_UC w[32];
      int i = 0;
      // ctime_r ends its text with a newline. The copy stops there, because the trace format adds
      // its own, and widens each char to ZOR_UC.
      for (; i < 31 && when[i] != 0 && when[i] != '\n'; ++i)
        w[i] = static_cast<unsigned char>(when[i]);
      w[i] = 0;
      DpTrc(tf, cU("  last req   = %s\n"), w);
    }
  }
  if (const GW_REMGW_INFO *r = hi->ext_info) {
    DpTrc(tf, cU(" remote gateway infos:\n"));
    if (r->valid) {
      ZOR_UC host[1031];
      // At most 1030 characters are taken, so the NUL fits into host even if the field were filled
      // to its end.
      strncpy_sUc(host, 1031, r->host, strnlenUc(r->host, 1030));
      ZOR_UC as[64];
      if (r->route) {
        // Host and route texts go to the trace only through GwMasked. Its temporary result lives
        // until the call is complete, so the c_str() pointer stays valid.
        DpTrc(tf, cU("  hostname(route) = %s\n"),
              host[0] != 0 ? GwMasked(host).c_str() : cU("<no route>"));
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
    // Tested apart from valid, so the work-process request is printed even when the rest of the
    // record is not.
    if (r->wp) {
      const GW_REMGW_WP_RQ &w = r->wp_rq;
      DpTrc(
          tf,
          cU(" zor wp info:\n  tid = %d\n  uid = %d\n  mode = %d\n  appc_ca_blk = %d\n  len = %d\n"
             "  wp = %d\n  wait for answer = %d\n  comm_idx = %d\n"),
          w.tid, w.uid, w.mode, w.appc_ca_blk, w.len, w.wp, w.wait_for_answer, w.comm_idx);
    }
  }
  DpTrc(tf, cU("\n"));
  return 0;
}

// The datagram is read at fixed offsets with no length to check against, so the caller must supply
// all of its bytes. Byte 1 selects the layout; any other value, like a null pointer, leaves only
// the two frame lines.
void GwDgTrace(const unsigned char *d, int16_t reqId) {
  if (ct_level < 2) return;
  DpTrcEntry entry;
  DpTrc(tf, cU(" \n"));
  if (d != nullptr) {
    if (d[1] == 1) {
      DpTrc(tf, cU("DgType: CONNECT\t\tLU: %.8s\tTP: %.8s\tReqId: %d\n"), Net(d + 52, 8),
            Net(d + 61, 8), reqId);
      DpTrc(tf, cU("AppcHdrVers: %d\t\tReqVer: %d\tConversation-ID: %-8.8s\n"), d[70], d[0],
            ZOR_CMPRCONVID(reinterpret_cast<const char *>(d + 71), nullptr));
      // The IPv4 address at offset 79 is read only when byte 0, printed as ReqVer, is above 3.
      if (d[0] > 3) {
        uint32_t v4;
        std::memcpy(&v4, d + 79, 4);
        const NI_NODEADDR a = NiTransIPv4ToNode(v4);
        DpTrc(tf, cU("H-Addr: %s\n"), NiAddrToStrStatic(&a, 1));
      } else {
        DpTrc(tf, cU("\n"));
      }
      // Dumps the 50 bytes from offset 2 to 51, which end just before the LU name at offset 52.
      if (CTrcCompLev(tf) >= 2) PrBinAll(tf, cU("ConnMsg"), d + 2, 50, 0);
    } else if (d[1] == 2) {
      DpTrc(tf, cU("DgType: START_TP\t\tLU: %.8s\tTP: %.8s\n"), Net(d + 52, 8), Net(d + 61, 8));
    }
  }
  DpTrc(tf, cU(" \n"));
}
