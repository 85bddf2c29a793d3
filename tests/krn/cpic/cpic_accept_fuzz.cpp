// Gateway messages of any bytes through the accept of a registration (the
// start of a conversation, cancels, pings, time-outs), through the extract
// of the partner program's name, and the answers of the count and cancel
// queries. The partner name handed out stays inside its 64 characters.
// First byte: what runs (bits 0-1: accept, accept of a registration not
// yet waiting, partner name, query answers), a time-out of 0 (bit 2), SNC
// on here (bit 3). Then steps of a kind byte (0 message, 1 NI ping, 2
// time-out after the bytes, 3 broken connection), a 2-byte length and the
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpic_script_fuzz.h"
#include "krn/cpic/cpicchar.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicreg.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "krn/thr/thr.h"

namespace {

constexpr NI_HDL kHandle = 1;
constexpr char kClientId[] = "FUZZ0001";

using cpicfuzz::Entry;

void FreeAll() {
  for (int i = 0; i < cpic_max_conv.load(); ++i) {
    CONV_PROTO *e = STIConvAt(i);
    if (e != nullptr && e->in_use.load()) STIInitConvProto(e, 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    ThrProcInit();
    int rc = 0;
    return STInitGlobals(&rc, 0, nullptr, 0) == 0;
  }();
  if (size == 0 || !ready) return 0;
  CpicIoSetClock(cpicfuzz::Clock);
  const uint8_t mode = data[0];
  if ((mode & 3) == 3) {
    int four[4], two[2];
    const int n = static_cast<int>(size - 1);
    if (STINoRegAnswer(data + 1, n, four) == 0 && n != CPIC_NOREG_ANSWER_LEN) __builtin_trap();
    if (STICancRegAnswer(data + 1, n, two) == 0 && n != CPIC_NOREG_ANSWER_LEN) __builtin_trap();
    return 0;
  }
  cpicfuzz::Load(data + 1, size - 1);
  if ((mode & 3) == 2) {
    CONV_PROTO *e = Entry(kClientId);
    if (e == nullptr) return 0;
    e->timeout_set = 1;
    e->timeout = (mode & 4) ? 0 : 5000;
    ZOR_UC name[CPIC_TP_NAME_MAX + 8];
    for (int call = 0; call < 3 && STISearchConv(kClientId, 0, 0) == e; ++call) {
      for (ZOR_UC &c : name) c = ZOR_UC('#');
      int length = -1;
      STETPN(kClientId, name, &length, nullptr);
      if (length < 0 || length > CPIC_TP_NAME_MAX) __builtin_trap();
      for (int i = CPIC_TP_NAME_MAX; i < CPIC_TP_NAME_MAX + 8; ++i)
        if (name[i] != ZOR_UC('#')) __builtin_trap();
    }
  } else {
    char pid[CPIC_CONV_ID_LEN];
    STIPseudoConvId(kHandle, true, pid);
    CONV_PROTO *r = Entry(pid);
    if (r == nullptr) return 0;
    r->is_registration = 1;
    r->gw_protocol = GW_PROTO_REG;
    r->accept_state = CPIC_ACCEPT_NOT_ACCEPTED;
    r->reg_state = (mode & 3) == 1 ? REG_INIT : REG_WAITING;
    r->snc_data->mode = (mode & 8) ? 1 : 0;
    for (int call = 0; call < 3 && STISearchConv(pid, 0, 0) == r; ++call) {
      char id[CPIC_CONV_ID_LEN];
      STICmAccpTp(kHandle, (mode & 4) ? 0 : 5, id, true, cU("ZOR_CMACCPTP3"), nullptr, nullptr);
      // A started conversation ends again, handing the connection back.
      for (int i = 0; i < cpic_max_conv.load(); ++i) {
        CONV_PROTO *c = STIConvAt(i);
        if (c != nullptr && c != r && c->in_use.load()) STIDEAL(c);
      }
    }
  }
  FreeAll();
  ErrClear();
  CpicIoSetClock(nullptr);
  return 0;
}
