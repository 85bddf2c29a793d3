// The field-by-field trace of a gateway header (and of the parameter block
// behind an initialisation request) at a conversation's trace level 2.
#include <cstring>

#include "krn/cpic/cpicstate.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "zoruc.h"

namespace {

// Up to n wire bytes as system text, ending at the first NUL.
struct Field {
  // Holds at most 131 characters and the closing NUL; the longest field read through it here is
  // the 128-byte long LU name.
  ZOR_UC text[132];
  Field(const ZOR_RAW *p, int n) {
    // Both clamps come before the scan, so a negative count reads nothing and an oversized one
    // cannot run past text.
    if (n < 0) n = 0;
    if (n > 131) n = 131;
    // A wire field that fills its whole width has no NUL, so n is tested before each byte is read.
    // With n = 8, "ABC" followed by a NUL gives used = 3, and eight filled bytes give 8.
    int used = 0;
    while (used < n && p[used] != 0) ++used;
    A7nToUcn(text, reinterpret_cast<const char *>(p), used);
    text[used] = cU('\0');
  }
};

// One analysis: the entry's file, under one trace entry.
class HdrTrace {
 public:
  // p may be null when there is no parameter block; Request tests for that before it reads any of
  // it. Neither pointer is copied from here, so header, block and file must outlive the object.
  HdrTrace(FILE *file, const ZOR_RAW *h, const ZOR_RAW *p) : file_(file), h_(h), p_(p) {}
  // A big-endian int of the parameter block.
  static int ParamInt(const ZOR_RAW *p) { return static_cast<int>(GwGet32(p)); }

  void Num(const ZOR_UC *label, long long value) {
    DpTrc(file_, cU(">> %-12.12s: %lld\n"), label, value);
  }
  void Named(const ZOR_UC *label, long long value, const ZOR_UC *name) {
    DpTrc(file_, cU(">> %-12.12s: %lld (%s)\n"), label, value, name);
  }
  // One output line is built from three writes: label, value, newline. The format is a parameter,
  // not a literal, so it must take exactly one ZOR_UC string.
  void Text(const ZOR_UC *label, const ZOR_UC *format, const ZOR_UC *value) {
    DpTrc(file_, cU(">> %-12.12s: "), label);
    ZOR_DATA_FORMAT_BEGIN
    DpTrcNoThr(file_, format, value);
    ZOR_DATA_FORMAT_END
    DpTrcNoThr(file_, cU("\n"));
  }
  // A zero byte gives no line unless always is set. All uses that for the vector, where an empty
  // set of bits is still shown, while the info bytes appear only when a bit is on.
  void Flags(const ZOR_UC *label, GwHdrAt at, ZOR_UC *(*names)(int, ZOR_UC *), bool always) {
    const int bits = static_cast<int>(h_.Byte1(at));
    if (!always && bits == 0) return;
    ZOR_UC text[GW_FLAG_TEXT_SIZE];
    Text(label, cU("%s"), names(bits, text));
  }

  // The name field whose length is a big-endian int at lengthAt.
  void LengthText(const ZOR_UC *label, const ZOR_UC *lengthLabel, GwHdrAt lengthAt,
                  bool emptyWhenZero) {
    // The length comes off the wire and may be anything. It is held to 0..32 for reading the text,
    // but the raw value is printed: a length of 40 reads 32 bytes, shows the first 12 and reports
    // 40.
    const int length = h_.S32(lengthAt);
    // The text lies in the header's request-specific bytes and behind them.
    int n = length < 0 ? 0 : length > 32 ? 32 : length;
    if (emptyWhenZero && length == 0) n = 0;
    Text(label, cU("%-12.12s"), Field(h_.At(GwHdrAt::name), n).text);
    Num(lengthLabel, length);
  }

  // row.request selects which request-specific fields the header holds, since the same bytes carry
  // different fields for different functions.
  void Request(const GwRequestRow &row) {
    // The flag says the header announces a parameter block, the pointer that the caller passed
    // one. Both are needed before an offset into the block is used.
    const bool info04 = (h_.Info() & WITH_GW_ZOR_PARAMS_HDR) != 0 && p_ != nullptr;
    switch (row.request) {
      case GwReqLines::names:
        Text(cU("DEST"), cU("%-8.8s"), Field(h_.At(GwHdrAt::name), 8).text);
        Text(cU("LU"), cU("%-8.8s"), Field(h_.At(GwHdrAt::lu), 8).text);
        Text(cU("TP"), cU("%-8.8s"), Field(h_.At(GwHdrAt::tp), 8).text);
        Text(cU("CType"), cU("%.1s"), Field(h_.At(GwHdrAt::conv_type), 1).text);
        Text(cU("Cli Info"), cU("%s"), GwGetClientInfo(h_.Byte1(GwHdrAt::cli_info)));
        // Everything below in this case lies in the parameter block, so without one the lines end
        // with the header's own fields.
        if (!info04) break;
        Text(cU("long TP"), cU("%s"), Field(GwParamsField(p_, GwParamsAt::long_tp_name), 64).text);
        if (h_.Info2() & WITH_LONG_LU_NAME)
          Text(cU("long LU"), cU("%s"),
               Field(GwParamsField(p_, GwParamsAt::long_lu_name), 128).text);
        // Each optional address has its own flag, one in Info and the other in Info2, so a header
        // can yield both address lines, one or none.
        if (h_.Info() & WITH_HOSTADDR) {
          const ZOR_RAW *v4 = GwParamsField(p_, GwParamsAt::lu_ipv4);
          ZOR_UC addr[20];
          // The four bytes are printed in wire order, so 10, 0, 0, 1 shows as 10.0.0.1. The
          // longest result is 15 characters, which fits the 20.
          snprintf_sUc(addr, 20, cU("%u.%u.%u.%u"), v4[0], v4[1], v4[2], v4[3]);
          Text(cU("Addr (IPv4)"), cU("%s"), addr);
        }
        if (h_.Info2() & WITH_LONG_HOSTADDR) {
          NI_NODEADDR node;
          // Copied out instead of cast in place, because a position in a byte block need not be
          // aligned for NI_NODEADDR.
          memcpy(&node, GwParamsField(p_, GwParamsAt::lu_addr), sizeof node);
          ZOR_UC addr[64];
          Text(cU("Addr (long)"), cU("%s"), NiAddrToStr2(&node, addr, 64, 0));
        }
        break;
      case GwReqLines::send_length:
        // The header's own length is always shown. The block's lengths follow only for the
        // directions whose vector bit is set, so a call that both sends and receives gets both.
        Num(row.label, h_.SendLength());
        if (info04 && (h_.Vector() & F_V_SEND_DATA))
          Num(cU("Send Length"), ParamInt(GwParamsField(p_, GwParamsAt::send_length)));
        if (info04 && (h_.Vector() & F_V_RECEIVE))
          Num(cU("Req Length"), ParamInt(GwParamsField(p_, GwParamsAt::req_length)));
        break;
      case GwReqLines::number: Num(row.label, h_.SendLength()); break;
      case GwReqLines::name: {
        LengthText(row.label, row.len_label, row.len_at, false);
        // The long name in the block behind: TP up to 64, LU up to 128.
        const bool tp = row.params == GwParamsLines::long_tp;
        // Here the block is the long name itself, starting at its first byte. That is why it is
        // read without GwParamsField and without the Info flag tested for the other requests.
        if (p_ != nullptr)
          Text(tp ? cU("long TP") : cU("long LU"), cU("%s"), Field(p_, tp ? 64 : 128).text);
        break;
      }
      case GwReqLines::user: LengthText(row.label, row.len_label, row.len_at, true); break;
      case GwReqLines::new_uid:
        Num(cU("new UID"), h_.U16(GwHdrAt::new_uid));
        Num(cU("new Mode"), h_.Byte1(GwHdrAt::new_mode));
        break;
      case GwReqLines::none: break;
    }
  }

  void Response(const GwRequestRow &row) {
    if (row.answer == GwAnsLines::accept)
      Text(cU("Cli Info"), cU("%s"), GwGetClientInfo(h_.Byte1(GwHdrAt::cli_info_answer)));
    // The receive fields are meaningful in accept and receive answers, and in a receive_if_asked
    // answer only when the vector asked for a receive.
    const bool received =
        row.answer == GwAnsLines::accept || row.answer == GwAnsLines::receive ||
        (row.answer == GwAnsLines::receive_if_asked && (h_.Vector() & F_V_RECEIVE));
    const int dataReceived = h_.S32(GwHdrAt::data_received);
    if (received) {
      const int status = h_.S32(GwHdrAt::status_received), rts = h_.S32(GwHdrAt::rts);
      Named(cU("Data rec"), dataReceived, GwCpicDataReceived(dataReceived));
      Num(cU("Rec Length"), h_.S32(GwHdrAt::rcv_length));
      Named(cU("Stat rec"), status, GwCpicStatusReceived(status));
      Named(cU("ReqToSnd"), rts, GwCpicRqtsReceived(rts));
    }
    // The answer to a send carries its request to send where a receive's
    // answer has data_received.
    if (row.answer == GwAnsLines::req_to_send)
      Named(cU("Req to Send"), dataReceived, GwCpicRqtsReceived(dataReceived));
  }

  // Prints the fields common to all requests first, then uses the function code's row to add those
  // that belong to this request or its answer.
  void All(int direction) {
    const int code = static_cast<int>(h_.Request());
    DpTrc(file_, cU("%s: analyze appc hdr\n"), cU("STIAnalyzeAppcHdr"));
    Text(cU("reqtype"), cU("%s"), GwRequestStr(direction));
    Text(cU("function"), cU("%s"), GwFuncName(code));
    const bool indexed = h_.Version() >= 2;
    // Versions below 2 show -1 for both indexes. The cast to int16_t keeps a wire value of 0xFFFF
    // readable as -1 instead of 65535.
    Num(cU("CommIdx"), indexed ? static_cast<int16_t>(h_.U16(GwHdrAt::comm_idx)) : -1);
    Num(cU("ConnIdx"), indexed ? static_cast<int16_t>(h_.ConnIdx()) : -1);
    Num(cU("Version"), h_.Version());
    Num(cU("Trace"), h_.Trace());
    Text(cU("Protocol"), cU("%s"), GwConnProt(h_.Protocol()));
    Num(cU("UID"), h_.U16(GwHdrAt::uid));
    Num(cU("Mode"), h_.Byte1(GwHdrAt::mode));
    Named(cU("ZorRc"), h_.ZorRc(), GwGetZorRc(h_.ZorRc()));
    Named(cU("AppcRc"), h_.AppcRc(), GwGetAppcRc(h_.AppcRc()));
    Text(cU("ConvId"), cU("%8.8s"), Field(h_.At(GwHdrAt::conv_id), 8).text);
    if (code >= F_ZOR_INIT && code <= F_AZOR_SEND)
      Flags(cU("Vector"), GwHdrAt::vector, GwGetVector, true);
    Flags(cU("Info"), GwHdrAt::info, GwGetInfo, false);
    Flags(cU("Info2"), GwHdrAt::info2, GwGetInfo2, false);
    Flags(cU("Info3"), GwHdrAt::info3, GwGetInfo3, false);
    Flags(cU("Info4"), GwHdrAt::info4, GwGetInfo4, false);
    const GwRequestRow *row = GwRequestRowOf(code);
    // A function code without a row still has its common fields traced; only the specific part is
    // left out.
    if (row == nullptr) return;
    // Any direction other than CPIC_HDR_REQUEST is treated as an answer.
    if (direction == CPIC_HDR_REQUEST)
      Request(*row);
    else
      Response(*row);
  }

 private:
  FILE *file_;
  GwHdrRead h_;
  const ZOR_RAW *p_;
};

}  // namespace

void STIAnalyzeAppcHdr(const CONV_PROTO *entry, const ZOR_RAW *header, const ZOR_RAW *params,
                       int direction) {
  // The conversation's own trace level decides, not the process-wide one, and the entry is tested
  // for null before its level is read.
  if (entry == nullptr || header == nullptr || entry->trace_level < DPTRC_FLOW) return;
  // Lives until the function returns, so it spans all lines of the analysis, including those
  // written in pieces by Text.
  DpTrcEntry trace;
  HdrTrace(entry->trace_file, header, params).All(direction);
}
