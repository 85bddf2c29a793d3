// The field-by-field trace of a gateway header (and of the parameter block
// behind an initialisation request) at a conversation's trace level 2.
#include <cstring>

#include "krn/cpic/cpicstate.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "zoruc.h"

namespace {

uint32_t Get32(const ZOR_RAW *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int GetInt(const ZOR_RAW *p) { return static_cast<int>(Get32(p)); }

unsigned Get16(const ZOR_RAW *p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// Up to n wire bytes as system text, ending at the first NUL.
struct Field {
  ZOR_UC text[132];
  Field(const ZOR_RAW *p, int n) {
    if (n < 0) n = 0;
    if (n > 131) n = 131;
    int used = 0;
    while (used < n && p[used] != 0) ++used;
    A7nToUcn(text, reinterpret_cast<const char *>(p), used);
    text[used] = cU('\0');
  }
};

// One analysis: the entry's file, under one trace entry.
class HdrTrace {
public:
  HdrTrace(FILE *file, const ZOR_RAW *h, const ZOR_RAW *p) : file_(file), h_(h), p_(p) {}

  void Num(const ZOR_UC *label, long long value) {
    DpTrc(file_, cU(">> %-12.12s: %lld\n"), label, value);
  }
  void Named(const ZOR_UC *label, long long value, const ZOR_UC *name) {
    DpTrc(file_, cU(">> %-12.12s: %lld (%s)\n"), label, value, name);
  }
  void Text(const ZOR_UC *label, const ZOR_UC *format, const ZOR_UC *value) {
    DpTrc(file_, cU(">> %-12.12s: "), label);
    ZOR_DATA_FORMAT_BEGIN
    DpTrcNoThr(file_, format, value);
    ZOR_DATA_FORMAT_END
    DpTrcNoThr(file_, cU("\n"));
  }
  void Flags(const ZOR_UC *label, int offset, ZOR_UC *(*names)(int, ZOR_UC *), bool always) {
    if (!always && h_[offset] == 0) return;
    ZOR_UC text[GW_FLAG_TEXT_SIZE];
    Text(label, cU("%s"), names(h_[offset], text));
  }

  // The text at [48] whose length is a big-endian int at lengthOffset.
  void LengthText(const ZOR_UC *label, const ZOR_UC *lengthLabel, int lengthOffset,
                  bool emptyWhenZero) {
    const int length = GetInt(h_ + lengthOffset);
    // The text lies in the header's bytes 48..79.
    int n = length < 0 ? 0 : length > 32 ? 32 : length;
    if (emptyWhenZero && length == 0) n = 0;
    Text(label, cU("%-12.12s"), Field(h_ + 48, n).text);
    Num(lengthLabel, length);
  }

  void Request(int code) {
    const bool info04 = (h_[30] & WITH_GW_ZOR_PARAMS_HDR) != 0 && p_ != nullptr;
    switch (code) {
      case F_INITIALIZE_CONVERSATION:
      case F_ZOR_INIT:
        Text(cU("DEST"), cU("%-8.8s"), Field(h_ + 48, 8).text);
        Text(cU("LU"), cU("%-8.8s"), Field(h_ + 56, 8).text);
        Text(cU("TP"), cU("%-8.8s"), Field(h_ + 64, 8).text);
        Text(cU("CType"), cU("%.1s"), Field(h_ + 72, 1).text);
        Text(cU("Cli Info"), cU("%s"), GwGetClientInfo(h_[73]));
        if (!info04) break;
        Text(cU("long TP"), cU("%s"), Field(p_ + 276, 64).text);
        if (h_[10] & WITH_LONG_LU_NAME) Text(cU("long LU"), cU("%s"), Field(p_ + 72, 128).text);
        if (h_[30] & WITH_HOSTADDR) {
          ZOR_UC addr[20];
          snprintf_sUc(addr, 20, cU("%u.%u.%u.%u"), p_[268], p_[269], p_[270], p_[271]);
          Text(cU("Addr (IPv4)"), cU("%s"), addr);
        }
        if (h_[10] & WITH_LONG_HOSTADDR) {
          NI_NODEADDR node;
          memcpy(&node, p_ + 200, sizeof node);
          ZOR_UC addr[64];
          Text(cU("Addr (long)"), cU("%s"), NiAddrToStr2(&node, addr, 64, 0));
        }
        break;
      case F_SEND_DATA:
      case F_ASEND_DATA:
        Num(cU("Send Length"), GetInt(h_ + 48));
        if (info04 && (h_[31] & F_V_SEND_DATA)) Num(cU("Send Length"), GetInt(p_));
        if (info04 && (h_[31] & F_V_RECEIVE)) Num(cU("Req Length"), GetInt(p_ + 4));
        break;
      case F_RECEIVE:
      case F_ARECEIVE:
        Num(cU("Req Length"), GetInt(h_ + 48));
        break;
      case F_SET_TP_NAME:
        LengthText(cU("TP"), cU("TP len"), 56, false);
        if (p_ != nullptr) Text(cU("long TP"), cU("%s"), Field(p_, 64).text);
        break;
      case F_SET_PARTNER_LU_NAME:
        LengthText(cU("LU"), cU("LU len"), 56, false);
        if (p_ != nullptr) Text(cU("long LU"), cU("%s"), Field(p_, 128).text);
        break;
      case F_SET_SECURITY_USER_ID:
        LengthText(cU("Sec Usr"), cU("SecUsrLn"), 60, true);
        break;
      case F_SET_SECURITY_TYPE:
        Num(cU("Sec Type"), GetInt(h_ + 48));
        break;
      case F_SET_CONVERSATION_TYPE:
        Num(cU("Conv Type"), GetInt(h_ + 48));
        break;
      case F_ZOR_SET_UID:
        Num(cU("new UID"), Get16(h_ + 48));
        Num(cU("new Mode"), h_[50]);
        break;
      default:
        break;
    }
  }

  void Response(int code) {
    if (code == F_ACCEPT_CONVERSATION) Text(cU("Cli Info"), cU("%s"), GwGetClientInfo(h_[68]));
    const bool received = code == F_ACCEPT_CONVERSATION || code == F_RECEIVE ||
                          code == F_ARECEIVE || (code == F_ZOR_SEND && (h_[31] & F_V_RECEIVE));
    if (received) {
      Named(cU("Data rec"), GetInt(h_ + 52), GwCpicDataReceived(GetInt(h_ + 52)));
      Num(cU("Rec Length"), GetInt(h_ + 56));
      Named(cU("Stat rec"), GetInt(h_ + 60), GwCpicStatusReceived(GetInt(h_ + 60)));
      Named(cU("ReqToSnd"), GetInt(h_ + 64), GwCpicRqtsReceived(GetInt(h_ + 64)));
    }
    if (code == F_SEND_DATA || code == F_ASEND_DATA)
      Named(cU("Req to Send"), GetInt(h_ + 52), GwCpicRqtsReceived(GetInt(h_ + 52)));
  }

  void All(int direction) {
    const int code = h_[1];
    DpTrc(file_, cU("%s: analyze appc hdr\n"), cU("STIAnalyzeAppcHdr"));
    Text(cU("reqtype"), cU("%s"), GwRequestStr(direction));
    Text(cU("function"), cU("%s"), GwFuncName(code));
    const bool indexed = h_[0] >= 2;
    Num(cU("CommIdx"), indexed ? static_cast<int16_t>(Get16(h_ + 76)) : -1);
    Num(cU("ConnIdx"), indexed ? static_cast<int16_t>(Get16(h_ + 78)) : -1);
    Num(cU("Version"), h_[0]);
    Num(cU("Trace"), h_[11]);
    Text(cU("Protocol"), cU("%s"), GwConnProt(h_[2]));
    Num(cU("UID"), Get16(h_ + 4));
    Num(cU("Mode"), h_[3]);
    Named(cU("ZorRc"), GetInt(h_ + 36), GwGetZorRc(GetInt(h_ + 36)));
    Named(cU("AppcRc"), GetInt(h_ + 32), GwGetAppcRc(GetInt(h_ + 32)));
    Text(cU("ConvId"), cU("%8.8s"), Field(h_ + 40, 8).text);
    if (code >= F_ZOR_INIT && code <= F_AZOR_SEND) Flags(cU("Vector"), 31, GwGetVector, true);
    Flags(cU("Info"), 30, GwGetInfo, false);
    Flags(cU("Info2"), 10, GwGetInfo2, false);
    Flags(cU("Info3"), 16, GwGetInfo3, false);
    Flags(cU("Info4"), 21, GwGetInfo4, false);
    if (direction == CPIC_HDR_REQUEST)
      Request(code);
    else
      Response(code);
  }

private:
  FILE *file_;
  const ZOR_RAW *h_;
  const ZOR_RAW *p_;
};

}  // namespace

void STIAnalyzeAppcHdr(const CONV_PROTO *entry, const ZOR_RAW *header, const ZOR_RAW *params,
                       int direction) {
  if (entry == nullptr || header == nullptr || entry->trace_level < DPTRC_FLOW) return;
  DpTrcEntry trace;
  HdrTrace(entry->trace_file, header, params).All(direction);
}
