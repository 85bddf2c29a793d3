// Wake-up messages of any bytes through the waiting thread's handler, with
// two registrations in the table whose handles the messages may name, then
// a listen and the handles handed out. Records of a control byte and up to
// 32 message bytes: control bits 0-1 put registration A's handle, B's
// handle or the wake-up server's handle into the message (0 keeps its
// bytes), bits 2-3 A's or B's slot (0 keeps), bits 5-7 cut the message by
// that many bytes (7: one byte more).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwname.h"

namespace {

CONV_PROTO *reg[2] = {nullptr, nullptr};
int marker[2];

bool Open(NI_HDL h) {
  int socket = -1;
  return h != -1 && NiHdlToSock(h, &socket) == 0;
}

// The two registrations, each with an open handle out of the set.
bool Fixture() {
  static bool ready = [] {
    int rc = 0;
    // The listen handles' local socket files go with them; an exit that
    // left them open would leave the files in the temporary directory.
    std::atexit([] { NiCloseAll(); });
    return NiInit() == 0 && STInitGlobals(&rc, 0, nullptr, 0) == CM_OK &&
           STIInitSelSet(&rc) == CM_OK;
  }();
  if (!ready) return false;
  for (int i = 0; i < 2; ++i) {
    if (reg[i] == nullptr || !reg[i]->in_use.load()) {
      int slot = -1;
      if (STIGetNewConv(cU("fuzz"), &slot) != CM_OK) return false;
      reg[i] = STIConvAt(slot);
      reg[i]->is_registration = 1;
      reg[i]->reg_state = REG_WAITING;
      reg[i]->sel_data = &marker[i];
      reg[i]->in_selset = 1;
    }
    if (!Open(reg[i]->read_hdl)) {
      uint16_t port = 0;
      NI_HDL h = -1;
      if (NiServerHandleForPort(&port, &h) != 0) return false;
      reg[i]->read_hdl = reg[i]->write_hdl = h;
    }
  }
  return true;
}

// Hands out whatever the listen found, which also takes it out of the set.
void Drain() {
  if (ZOR_CMLISTEN(0, nullptr) != CM_OK) return;
  for (int i = 0; i < 4; ++i) {
    NI_HDL h = -1;
    void *value = nullptr;
    if (ZOR_CMGETNEXTHDL(&h, &value, nullptr) != CM_OK || h == -1) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!Fixture()) return 0;
  for (size_t at = 0; at < size;) {
    const uint8_t control = data[at++];
    ZOR_RAW message[CPIC_WAKEUP_MSG_LEN + 1] = {};
    const size_t n = size - at < CPIC_WAKEUP_MSG_LEN ? size - at : CPIC_WAKEUP_MSG_LEN;
    memcpy(message, data + at, n);
    at += n;
    const int hdlPick = control & 3, slotPick = (control >> 2) & 3;
    NI_HDL h = -1;
    if (hdlPick == 1 || hdlPick == 2) h = reg[hdlPick - 1]->read_hdl;
    if (hdlPick == 3) h = STIWakeupServerHandle();
    if (hdlPick != 0) memcpy(message + CPIC_WAKEUP_OFF_HDL, &h, sizeof h);
    if (slotPick == 1 || slotPick == 2) {
      const int slot = reg[slotPick - 1]->conv_idx;
      memcpy(message + CPIC_WAKEUP_OFF_SLOT, &slot, sizeof slot);
    }
    const int cut = control >> 5;
    const unsigned length = cut == 7 ? CPIC_WAKEUP_MSG_LEN + 1 : CPIC_WAKEUP_MSG_LEN - cut;
    STIWakeupMessage(message, length);
    if (!Fixture()) return 0;
  }
  Drain();
  // The next input starts with both handles out of the set and no request.
  for (CONV_PROTO *e : reg) {
    ZOR_RAW clear[CPIC_WAKEUP_MSG_LEN] = {};
    const int command = CPIC_SEL_CLEAR;
    memcpy(clear + CPIC_WAKEUP_OFF_HDL, &e->read_hdl, sizeof e->read_hdl);
    clear[CPIC_WAKEUP_OFF_MODE] = CPIC_SEL_ALL_MODES;
    memcpy(clear + CPIC_WAKEUP_OFF_COMMAND, &command, sizeof command);
    memcpy(clear + CPIC_WAKEUP_OFF_SLOT, &e->conv_idx, sizeof e->conv_idx);
    STIWakeupMessage(clear, CPIC_WAKEUP_MSG_LEN);
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    e->sel_status = 0;
  }
  ErrClear();
  return 0;
}
