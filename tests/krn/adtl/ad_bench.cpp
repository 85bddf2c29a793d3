// One group record read by admin block (the request block built, sent with
// MsSndAdmin, the reply read with MsReceive and walked with AdReadRec and
// the storage reader) beside the peer to compare against: one raw NI
// request and reply of the same sizes on a plain handle. Both talk to the
// same in-process message server, a thread on a plain NI handle that
// answers the login and then every message with the same reply block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/adtl/adtl.h"
#include "krn/ms/msad.h"
#include "krn/ms/msint.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"

namespace {

constexpr int kHdr = 110;     // version-4 message header
constexpr int kIflagAt = 67;  // its msiflag byte
constexpr int kRequestData = 36 + 104;
constexpr int kReplyData = 36 + 2 * 104;

// A version-4 header from "MSG_SERVER" as the fake message server sends it.
std::vector<ZOR_RAW> Header(const char *toname, int msflag) {
  std::vector<ZOR_RAW> h(kHdr, ' ');
  std::memcpy(h.data(), "**MESSAGE**", 12);
  h[12] = 4;
  h[13] = 0;
  std::memcpy(h.data() + 14, toname, std::strlen(toname));
  h[54] = 0;
  h[55] = 0;
  h[56] = 0;
  h[57] = 0;
  std::memset(h.data() + 58, 0, 8);
  h[66] = static_cast<ZOR_RAW>(msflag);
  h[67] = 1;
  std::memcpy(h.data() + 68, "MSG_SERVER", 10);
  h[108] = h[109] = 0;
  return h;
}

std::vector<ZOR_RAW> ReplyMessage() {
  std::vector<ZOR_RAW> m = Header(" ", 4);
  std::vector<ZOR_RAW> blk(kReplyData, ' ');
  std::memcpy(blk.data(), "AD-EYECATCH", 12);
  blk[12] = 1;
  blk[13] = 2;
  AdNumToUtf8(104, reinterpret_cast<char *>(blk.data()) + 14, 11);
  AdNumToUtf8(2, reinterpret_cast<char *>(blk.data()) + 25, 11);
  ZOR_RAW *r0 = blk.data() + 36;
  r0[0] = AD_SELFIDENT, r0[1] = 0, r0[2] = 1, r0[3] = 0;
  ZOR_RAW *r1 = r0 + 104;
  r1[0] = AD_RZL_STRG, r1[1] = 0, r1[2] = 1, r1[3] = 0;
  ZOR_RAW *d = r1 + 4;
  std::memset(d, 0, 100);
  d[0] = STRG_TYPE_READ_C, d[1] = 20, d[3] = 40;
  std::memcpy(d + 4, "PUBLIC              ", 20);
  std::memcpy(d + 24, "LG_EYECAT", 9);
  d[33] = 4;
  d[42] = 0x0C, d[43] = 0x80;
  std::memcpy(d + 44, "753 ", 4);
  m.insert(m.end(), blk.begin(), blk.end());
  return m;
}

class Server {
 public:
  Server() {
    ThrProcInit();
    MsInit();
    NiServerHandleForPort(&port_, &lis_);
    thread_ = std::thread([this] {
      if (NiAcceptEx(lis_, -1, &srv_, nullptr, nullptr) != 0) return;
      const std::vector<ZOR_RAW> login = Header("-", 3), reply = ReplyMessage();
      std::vector<ZOR_RAW> buf(1 << 16);
      for (;;) {
        unsigned r = 0, w = 0;
        if (NiRead(srv_, buf.data(), static_cast<int>(buf.size()), -1, &r) != 0) break;
        const bool is_login = r > kIflagAt && buf[kIflagAt] == MS_LOGIN_2;
        const std::vector<ZOR_RAW> &out = is_login ? login : reply;
        if (NiWrite(srv_, out.data(), static_cast<int>(out.size()), -1, &w) != 0) break;
      }
    });
  }
  ~Server() {
    thread_.join();
    (void)NiCloseHandle(srv_);  // a bench measures the exchange; its handle just goes
    (void)NiCloseHandle(lis_);  // a bench measures the exchange; its handle just goes
  }
  std::string Port() const { return std::to_string(port_); }

 private:
  uint16_t port_ = 0;
  NI_HDL lis_ = NI_INVALID_HDL, srv_ = NI_INVALID_HDL;
  std::thread thread_;
};

void BM_GroupRecordByAdminBlock(benchmark::State &st) {
  Server server;
  MsIReset(MsGetMyConn());
  std::string port = server.Port();
  if (MsAttach(cU("ADBENCH"), cU("-"), MS_DIA, cU("127.0.0.1"),
               reinterpret_cast<const ZOR_UC *>(port.c_str())) != 0) {
    st.SkipWithError("attach failed");
    MsIReset(MsGetMyConn());
    return;
  }
  int nodelay = 0;
  NiGetTCP_NoDelay(MsGetMyConn()->hdl, &nodelay);
  st.counters["nodelay"] = nodelay;
  const ZOR_UC *name = cU("PUBLIC              ");
  for (auto _ : st) {
    AdtlStartRq();
    AD_REC rec;
    AdInitRec(&rec);
    rec.opcode = AD_RZL_STRG;
    (void)AdtlStrgBldRqReadText(reinterpret_cast<ADTL_STRG_RQ *>(rec.data),
                                name);  // a fixed name: never refused
    AD_BLK_HEAD *block = nullptr;
    int len = 0;
    ZOR_RAW key[8] = {0};
    ZOR_RAW *data = nullptr;
    int dlen = 0;
    char state = 1;
    AD_REC *ans = nullptr;
    ZOR_UC *n, *v;
    int nl, nt, vl, vt;
    if (AdWriteRec(&rec, 2, &block, &len) != 0 || MsSndAdmin(block, len, key) != 0 ||
        MsReceive(&data, &dlen, key, nullptr, nullptr, 5000) != 0 ||
        AdReadRec(reinterpret_cast<AD_BLK_HEAD *>(data), dlen, &state, &ans) != 0 ||
        ans == nullptr ||
        AdtlStrgRspGetText(reinterpret_cast<ADTL_STRG_RQ *>(ans->data), &n, &nl, &nt, &v, &vl,
                           &vt) != 0) {
      st.SkipWithError("admin round trip failed");
      break;
    }
  }
  MsIReset(MsGetMyConn());
}
BENCHMARK(BM_GroupRecordByAdminBlock)->UseRealTime();

void BM_RawNiRequestReply(benchmark::State &st) {
  Server server;
  NI_HDL cli = NI_INVALID_HDL;
  if (NiHandleForProto("127.0.0.1", server.Port().c_str(), NI_PROTO_FAM_IPv4, -1, &cli) != 0) {
    st.SkipWithError("connect failed");
    return;
  }
  // As the message-server client's own handle has it.
  int nodelay = 0;
  NiGetTCP_NoDelay(cli, &nodelay);
  st.counters["nodelay"] = nodelay;
  std::vector<ZOR_RAW> req = Header(" ", 4), in(kHdr + kReplyData);
  req[kIflagAt] = 0;
  req.resize(kHdr + kRequestData, ' ');
  for (auto _ : st) {
    unsigned w = 0, r = 0;
    if (NiWrite(cli, req.data(), static_cast<int>(req.size()), -1, &w) != 0 ||
        NiRead(cli, in.data(), static_cast<int>(in.size()), -1, &r) != 0 || r != in.size()) {
      st.SkipWithError("raw round trip failed");
      break;
    }
  }
  (void)NiCloseHandle(cli);  // a bench measures the exchange; its handle just goes
}
BENCHMARK(BM_RawNiRequestReply)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
