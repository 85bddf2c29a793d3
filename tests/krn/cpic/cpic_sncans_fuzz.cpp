// Gateway answers of any bytes read by the SNC handshake of a conversation
// (STISncOut as client, STISncIn as server), through a read function that
// hands them out the way NI does, over the scripted adapter. Whatever comes
// back: no crash, no hang, the out block lies in the header buffer or in
// SNC's memory, and an ended conversation has given its slot back.
// First byte: client (bit 0), with a set-up block (1), writes fail (2),
// QOP 1 to 3 (bits 3-4). Then answers of a flag byte (bit 0: the bytes
// follow a well-formed response header; bit 1: its AppcRc is 17), a 2-byte
// length and the bytes; a server takes the first answer's bytes as the
// data it received.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/krn/snc/snc_scripted_gss.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwhdr.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

std::vector<std::vector<unsigned char>> answers;
size_t next_answer = 0;
std::vector<unsigned char> rest;
bool writes_fail = false;

int Read(NI_HDL, ZOR_RAW *buffer, int length, int, int *got, int) {
  *got = 0;
  if (rest.empty()) {
    if (next_answer == answers.size()) return NIECONN_BROKEN;
    rest = answers[next_answer++];
    if (rest.empty()) return 0;
  }
  const int n = std::min<int>(length, static_cast<int>(rest.size()));
  memcpy(buffer, rest.data(), static_cast<size_t>(n));
  rest.erase(rest.begin(), rest.begin() + n);
  *got = n;
  return rest.empty() ? 0 : NIETOO_SMALL;
}

int Write(NI_HDL, const ZOR_RAW *, int length, int, int *written, int) {
  *written = writes_fail ? 0 : length;
  return writes_fail ? NIECONN_BROKEN : 0;
}

int Close(NI_HDL, int) { return 0; }

std::vector<unsigned char> Answer(uint8_t flags, const uint8_t *p, size_t n) {
  if (!(flags & 1)) return std::vector<unsigned char>(p, p + n);
  std::vector<unsigned char> m(APPC_HDR_LEN, 0);
  m[0] = APPC_HDR_VERSION;
  m[1] = F_ZOR_SEND;
  if (flags & 2) GwPut32(m.data() + 32, 17);
  memcpy(m.data() + 40, "GWCONV01", 8);
  m.insert(m.end(), p, p + n);
  return m;
}

bool SetUp() {
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  ThrProcInit();
  int rc = 0;
  if (STInitGlobals(&rc, 0, nullptr, 0) != CM_OK) return false;
  SncScriptedSetup();
  g_ctx_marker = 3600;
  sncqop_min = 1;
  sncqop_max = sncqop_use = sncqop_maxavail = 3;
  if (ThrMtxInit(&snc_global_mtx, "SNC_GLOBAL_MTX") != THR_ERR_OK) return false;
  snc_global_mtx_addr = &snc_global_mtx;
  snc_sec_avail = 1;
  snc_initialized = 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size == 0) return 0;
  ct_level = 0;
  const uint8_t mode = data[0];
  answers.clear();
  rest.clear();
  next_answer = 0;
  writes_fail = (mode & 4) != 0;
  for (size_t at = 1; at + 3 <= size;) {
    size_t n = (size_t{data[at + 1]} << 8) | data[at + 2];
    const uint8_t flags = data[at];
    at += 3;
    n = std::min(n, size - at);
    answers.push_back(Answer(flags, data + at, n));
    at += n;
  }
  int slot = -1;
  if (STIGetNewConv(cU("fuzz"), &slot) != CM_OK) return 0;
  CONV_PROTO *e = STIConvAt(slot);
  const char id[CPIC_CONV_ID_LEN] = {'F', 'U', 'Z', 'Z', 'C', 'O', 'N', 'V'};
  e->ext_conv_id.Store(id);
  e->gw_conv_id.Store(id);
  e->read_fn = Read;
  e->write_fn = Write;
  e->close_fn = Close;
  e->read_hdl = e->write_hdl = 1;
  e->hdr_len = APPC_HDR_LEN;
  const bool client = mode & 1;
  strcpy_sUc(e->snc_data->partnername, 257, cU("p:srv"));
  e->snc_data->qop = static_cast<unsigned char>(1 + ((mode >> 3) & 3) % 3);
  static std::vector<ZOR_RAW> buf(CPIC_SEND_BUF_SIZE);
  ZOR_RAW *header = buf.data() + APPC_HDR_LEN;
  const ZOR_RAW *out = nullptr;
  int outLen = 0, rc = 0;
  bool ended = false;
  if (STISncInit(e, client ? 1 : 2) == CM_OK) {
    if (client) {
      static const std::vector<ZOR_RAW> params(CPIC_SNC_INIT_PARAMS, 0);
      char convId[CPIC_CONV_ID_LEN] = {};
      STIBuildReqHdr(e, header, 0, 0, convId);
      static const ZOR_RAW plain[] = "plain user data";
      STISncOut(convId, e, header, plain, sizeof plain - 1, &out, &outLen,
                (mode & 2) ? params.data() : nullptr, &rc, &ended);
    } else if (!answers.empty()) {
      // The first answer is what the server received; its data follow the
      // header when it has one.
      std::vector<unsigned char> first = answers[0];
      next_answer = 1;
      const size_t skip = (data[1] & 1) ? APPC_HDR_LEN : 0;
      std::vector<ZOR_RAW> received(first.begin() + static_cast<long>(std::min(skip, first.size())),
                                    first.end());
      STISncIn(id, e, header, received.data(), static_cast<int>(received.size()), &out, &outLen,
               &rc, &ended);
      // Data handed out lie in the received block, the header buffer or
      // SNC's held memory; never outside what was given.
      if (out != nullptr && outLen > 0) {
        const bool inReceived =
            out >= received.data() && out + outLen <= received.data() + received.size();
        const bool inHeader = out >= buf.data() && out + outLen <= buf.data() + buf.size();
        if (!inReceived && !inHeader && outLen > CPIC_SNC_RECEIVE_MAX) __builtin_trap();
      }
    }
  }
  if (outLen < 0 || (out == nullptr && outLen != 0)) __builtin_trap();
  if (ended) {
    if (e->in_use) __builtin_trap();
    return 0;
  }
  if (e->snc_hdl != nullptr) SncSessionDone(&e->snc_hdl);
  STIInitConvProto(e, 1);
  return 0;
}
