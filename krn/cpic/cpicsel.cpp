// The registered servers' select set, its wake-up channel, listen,
// unregister and unaccept.
#include "krn/cpic/cpicsel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwname.h"
#include "krn/thr/thr.h"
#include "zorclock.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

// The set and the channel. cpic_selset is published once the set-up has
// finished (selset_initialized); the rest is written only by the set-up and
// the process end.
std::atomic<NISEL_IMPL *> cpic_selset{nullptr};
std::atomic<bool> selset_initialized{false};
NI_WAKEUP_SERVER *server_handle = nullptr;
NI_WAKEUP_CLIENT *client_handle = nullptr;
std::atomic<NI_HDL> server_nihdl{-1};

// The handles the waiting thread has put into the set, under conv_proto_cs:
// other threads may not ask the set itself, and a close request is only
// carried out for a member. Never destroyed: a listen that still waits when
// the process ends uses it after the library's static objects are gone.
// Emptied with the set, it holds no memory when the library is unloaded.
alignas(std::set<NI_HDL>) unsigned char sel_members_room[sizeof(std::set<NI_HDL>)];
std::set<NI_HDL> &sel_members = *new (sel_members_room) std::set<NI_HDL>;

// Handles (with their entries' slots) the set reports next without input:
// their conversations hold their answers in memory. Under conv_proto_cs;
// never destroyed, as sel_members. A list, not a deque: an empty deque
// still holds its map and a node, which an unload would leave behind.
struct ReadyHdl {
  NI_HDL hdl;
  int slot;
};
alignas(std::list<ReadyHdl>) unsigned char sel_ready_room[sizeof(std::list<ReadyHdl>)];
std::list<ReadyHdl> &sel_ready = *new (sel_ready_room) std::list<ReadyHdl>;

// Whether the entry of a ready handle still waits in its listen with its
// answer held: a freed, closed or received conversation is passed over, and
// so is one whose receive took part of the answer without the set (a slot
// taken again by a conversation on the same connection is not listening).
// Under conv_proto_cs.
bool StillReady(const ReadyHdl &r) {
  const CONV_PROTO *e = STIConvAt(r.slot);
  return e != nullptr && e->in_use.load() && e->read_hdl == r.hdl && e->snc_avail > 0 &&
         e->buffer_state == CPIC_BUFFER_LISTEN;
}

// The next ready handle that is still ready, with the entry's user value;
// false when none.
bool TakeReady(NI_HDL *handle, void **value) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  while (!sel_ready.empty()) {
    const ReadyHdl r = sel_ready.front();
    sel_ready.pop_front();
    if (!StillReady(r)) continue;
    const CONV_PROTO *e = STIConvAt(r.slot);
    *handle = r.hdl;
    if (value != nullptr) *value = e->sel_data;
    return true;
  }
  return false;
}

// The turn on the set. The set takes no lock and serves one thread at a
// time: a second listener (two server programs in one process, each with
// its listening thread) would select on it and walk its results beside the
// first, and collect wake-up messages the first is about to read. So
// ZOR_CMLISTEN and ZOR_CMGETNEXTHDL run on it in turns. A listen waits for
// the turn at most its own time-out; a next-handle call does not wait: the
// thread on the set hands out what it finds. Never destroyed, as
// sel_members: a listen may still wait when the process ends.
class SetTurn {
 public:
  // Takes the turn, waiting without limit for a negative time-out; false
  // when timeoutMs passed first (on the steady clock).
  bool Take(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mtx_);
    const auto free = [this] { return !busy_; };
    if (timeoutMs < 0)
      free_.wait(lock, free);
    else if (!free_.wait_for(lock, std::chrono::milliseconds(timeoutMs), free))
      return false;
    busy_ = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      busy_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mtx_;
  std::condition_variable free_;
  bool busy_ = false;
};
alignas(SetTurn) unsigned char set_turn_room[sizeof(SetTurn)];
SetTurn &set_turn = *new (set_turn_room) SetTurn;

// Gives the turn back when the call that took it returns.
struct TurnHeld {
  TurnHeld() = default;
  TurnHeld(const TurnHeld &) = delete;
  TurnHeld &operator=(const TurnHeld &) = delete;
  ~TurnHeld() { set_turn.Give(); }
};

// ZOR_CMLISTEN's times: its last call and the last check of lost requests.
std::atomic<time_t> listen_last_call{0};
std::atomic<time_t> listen_last_check{0};

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

bool Flow() { return cpic_tl >= DPTRC_FLOW; }
bool Detail() { return cpic_tl >= DPTRC_DETAIL; }
bool Err() { return cpic_tl >= DPTRC_ERR; }

void PutInt(ZOR_RAW *at, int value) { std::memcpy(at, &value, sizeof value); }
int GetInt(const ZOR_RAW *at) {
  int value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Notes the request in the entry and sends its message, together under
// conv_proto_cs so the waiting thread never marks it done before it was
// noted. The NI code of the send.
int SendRequest(CONV_PROTO *e, NI_HDL handle, unsigned char mode, int command, void *value,
                const ZOR_UC *fn) {
  ZOR_RAW message[CPIC_WAKEUP_MSG_LEN] = {};
  PutInt(message + CPIC_WAKEUP_OFF_HDL, handle);
  message[CPIC_WAKEUP_OFF_MODE] = mode;
  PutInt(message + CPIC_WAKEUP_OFF_COMMAND, command);
  std::memcpy(message + CPIC_WAKEUP_OFF_VALUE, &value, sizeof value);
  PutInt(message + CPIC_WAKEUP_OFF_SLOT, e->conv_idx);
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  e->sel_status = command;
  e->last_sel_req = CpicIoNow();
  if (command == CPIC_SEL_ADD || command == CPIC_SEL_READY) {
    e->sel_data = value;
    e->in_selset = 1;
  }
  switch (command) {
    case CPIC_SEL_READY:
      DPTRC_IF(Detail(), cpic_tf, cU("%s: set Select Status ready for hdl %d\n"), fn, handle);
      break;
    case CPIC_SEL_ADD:
      DPTRC_IF(Detail(), cpic_tf, cU("%s: set Select Status add for hdl %d\n"), fn, handle);
      break;
    case CPIC_SEL_CLEAR:
      DPTRC_IF(Detail(), cpic_tf, cU("%s: set Select Status clear for hdl %d\n"), fn, handle);
      break;
    default: DPTRC_IF(Detail(), cpic_tf, cU("%s: set Select Status del for hdl %d\n"), fn, handle);
  }
  const int ni = NiWakeupExec2(client_handle, message, CPIC_WAKEUP_MSG_LEN);
  if (ni != 0)
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiWakeupExec2(%p,%p,%d)) failed (%s)"), fn,
                 static_cast<void *>(client_handle), static_cast<void *>(message),
                 CPIC_WAKEUP_MSG_LEN, NiErrStr(ni));
  return ni;
}

// Undoes a set-up that failed half-way.
void UndoChannel(const ZOR_UC *fn) {
  if (client_handle != nullptr) {
    DPTRC_IF(Flow(), cpic_tf, cU("%s: detach from wakeup server\n"), fn);
    if (const int ni = NiWakeupDetach(&client_handle); ni != 0)
      DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiWakeupDetach failed (%s)"), fn,
                   NiErrStr(ni));
  }
  if (server_handle != nullptr) {
    DPTRC_IF(Flow(), cpic_tf, cU("%s: closed server handle\n"), fn);
    if (const int ni = NiWakeupClose(&server_handle); ni != 0)
      DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiWakeupClose() failed (%s)"), fn,
                   NiErrStr(ni));
  }
  client_handle = nullptr;
  server_handle = nullptr;
  server_nihdl = -1;
}

// The set, the channel and the server's handle in the set; under wakeup_cs.
int MakeSelSet(const ZOR_UC *fn) {
  NISEL_IMPL *set = nullptr;
  const int count = cpic_max_conv.load(std::memory_order_acquire);
  if (const int ni = NiSelNewSet2(&set, count > 0 ? count : CPIC_DEFAULT_MAX_CONV); ni != 0) {
    NiErrSet(ni);
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiSelNewSet(%p,%d) failed (%d)"), fn,
                 static_cast<void *>(&set), count, ni);
    return CM_RESOURCE_FAILURE_NO_RETRY;
  }
  DPTRC_IF(Flow(), cpic_tf, cU("%s: created select set (%d sockets)\n"), fn, count);
  int ni = NiWakeupOpen(&server_handle);
  if (ni != 0) {
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiWakeupOpen failed (%s)"), fn, NiErrStr(ni));
  } else {
    server_nihdl = NiWakeupGetNiHdl(server_handle);
    DPTRC_IF(Flow(), cpic_tf, cU("%s: opened server handle %d\n"), fn, server_nihdl.load());
    ni = NiWakeupAttach(server_handle, &client_handle);
    if (ni != 0)
      DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiWakeupAttach() failed (%s)"), fn,
                   NiErrStr(ni));
    else
      DPTRC_IF(Flow(), cpic_tf, cU("%s: attached to server\n"), fn);
  }
  if (ni == 0) {
    ni = NiSelSet(set, server_nihdl, NI_READ, nullptr);
    if (ni != 0)
      DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiSelSet(%p,%d,NI_READ,NULL) failed (%s)"), fn,
                   static_cast<void *>(set), server_nihdl.load(), NiErrStr(ni));
  }
  if (ni != 0) {
    NiErrSet(ni);
    UndoChannel(fn);
    NiSelDestroySet(&set);
    return CM_RESOURCE_FAILURE_NO_RETRY;
  }
  cpic_selset.store(set, std::memory_order_release);
  selset_initialized.store(true, std::memory_order_release);
  return CM_OK;
}

// Carries out a lost request of one entry; under conv_proto_cs. The NI
// code, or 3 for a request of unknown kind.
int RepairRequest(NISEL_IMPL *set, CONV_PROTO *e) {
  static const ZOR_UC *const fn = cU("STICheckSelectMask");
  const NI_HDL h = e->read_hdl;
  int rc = 0;
  switch (e->sel_status) {
    case CPIC_SEL_CLEAR:
      DPTRC_LOC_IF(Err(), DpTrcWarn, cpic_tf, cU("%s: UDP package drop on hdl %d, SelClear"), fn,
                   h);
      rc = NiSelClear(set, h, CPIC_SEL_ALL_MODES);
      sel_members.erase(h);
      break;
    case CPIC_SEL_CLOSE:
      DPTRC_LOC_IF(Err(), DpTrcWarn, cpic_tf, cU("%s: UDP package drop on hdl %d, SelDelete"), fn,
                   h);
      rc = NiSelClear(set, h, CPIC_SEL_ALL_MODES);
      sel_members.erase(h);
      if (const int closed = NiCloseHandle(h); closed != 0) rc = closed;
      break;
    case CPIC_SEL_READY:
      DPTRC_LOC_IF(Err(), DpTrcWarn, cpic_tf, cU("%s: UDP package drop on hdl %d, ready"), fn, h);
      sel_ready.push_back({h, e->conv_idx});
      break;
    case CPIC_SEL_ADD:
      DPTRC_LOC_IF(Err(), DpTrcWarn, cpic_tf, cU("%s: UDP package drop on hdl %d, reg_hook %d"), fn,
                   h, e->reg_hook);
      rc = NiSelSet(set, h, NI_READ, e->sel_data);
      if (rc == 0) sel_members.insert(h);
      break;
    default:
      DPTRC_LOC_IF(Err(), DpTrcWarn, cpic_tf, cU("%s: UDP package drop on hdl %d??? %d"), fn, h,
                   e->sel_status);
      rc = 3;
  }
  if (rc != 0 && rc != 3)
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: repair of hdl %d failed (%s)"), fn, h,
                 NiErrStr(rc));
  e->sel_status = CPIC_SEL_NONE;
  DPTRC_IF(Flow(), cpic_tf, cU("%s: reset Select Status for hdl %d, after UDP package drop\n"), fn,
           h);
  return rc;
}

// One ping round over the waiting registrations, under conv_proto_cs since
// their owners run on other threads. The last NI failure, or 0.
int PingRound(time_t now) {
  int failed = 0;
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  const int count = cpic_max_conv.load(std::memory_order_acquire);
  for (int slot = 0; slot < count; ++slot) {
    CONV_PROTO *e = STIConvAt(slot);
    if (e == nullptr || !e->in_use.load() || !e->ping_on || e->in_selset != 1 ||
        e->reg_state != REG_WAITING || (e->gw_caps & GW_ACCEPT_NIPING) == 0 ||
        now - e->last_ping < e->ping_period)
      continue;
    const int ni = STISendConvNiping(e);
    e->last_ping = now;
    if (ni != 0 && ni != NIETIMEOUT) {
      failed = ni;
      DPTRC_IF(Flow(), cpic_tf, cU("%s: STISendNiping returns: %d \n"), cU("ZOR_CMLISTEN"), ni);
    }
  }
  return failed;
}

// The NI handle of a caller's handle or socket; CM_OK or the result.
int ToNiHandle(int handle, bool niHandle, const ZOR_UC *fn, NI_HDL *out) {
  if (niHandle) {
    *out = handle;
  } else if (NiSockToHdl(handle, out) != 0) {
    ZOR_UC value[24];
    snprintf_sUc(value, 24, cU("%d"), handle);
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("handle"), value);
    return CM_PARAMETER_ERROR;
  }
  if (*out >= CPIC_PSEUDO_HDL_LIMIT) {
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiHdlToSock too large (%d)"), fn, *out);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  return CM_OK;
}

// What unregister and a failed unaccept share: the gateway told (unless
// lost), answers to pings drained, the handle closed, the entry freed.
int EndRegistration(CONV_PROTO *e, NI_HDL h, int given, const ZOR_UC *fn) {
  e->read_hdl = h;
  e->write_hdl = h;
  if (!e->gw_lost) STISendToGw(F_ZOR_UNREGTP, e);
  if (e->ping_on && e->ping_reply) {
    ZOR_RAW answer[64];
    int ni;
    do {
      int got = 0;
      ni = e->read_fn(h, answer, sizeof answer, cpic_ping_timeout, &got, e->conv_idx);
      e->check_count = 0;
    } while (ni == NIEPING);
  }
  if (const int ni = e->close_fn(h, e->conv_idx); ni != 0) {
    NiErrSet(ni);
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: STINiCloseHandle failed"), fn);
    // The handle is gone either way; the entry must not keep it.
    STIInitConvProto(e, 1);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  DPTRC_IF(Flow(), cpic_tf, cU("%s: handle: (%d/%d) ok\n"), fn, given, h);
  STIInitConvProto(e, 1);
  return CM_OK;
}

bool RegStateIs(const CONV_PROTO *e, int a, int b) {
  return e->reg_state == a || e->reg_state == b;
}

void RegStateCheck(const CONV_PROTO *e, const ZOR_UC *fn) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_REG_STATE_CHECK, GwRegStateName(e->reg_state), fn);
}

}  // namespace

bool STIPseudoConvId(NI_HDL handle, bool niHandle, char id[CPIC_CONV_ID_LEN]) {
  if (handle >= CPIC_PSEUDO_HDL_LIMIT) return false;
  char text[16];
  snprintf(text, sizeof text, "%c%-7d", niHandle ? 'N' : 'H', handle);
  std::memcpy(id, text, CPIC_CONV_ID_LEN);
  return true;
}

bool STIIsPseudoConvId(const char id[CPIC_CONV_ID_LEN]) {
  if (id[0] != 'N' && id[0] != 'H') return false;
  int i = 1;
  // A negative handle's id names no registration, but it is of the form.
  if (id[i] == '-') ++i;
  const int digits = i;
  while (i < CPIC_CONV_ID_LEN && id[i] >= '0' && id[i] <= '9') ++i;
  if (i == digits) return false;
  while (i < CPIC_CONV_ID_LEN && id[i] == ' ') ++i;
  return i == CPIC_CONV_ID_LEN;
}

bool STISelSetReady() { return selset_initialized.load(std::memory_order_acquire); }

NI_HDL STIWakeupServerHandle() { return server_nihdl.load(); }

int STIInitSelSet(int *rc) {
  static const ZOR_UC *const fn = cU("STIInitSelSet");
  if (!cpic_initialized.load(std::memory_order_acquire)) {
    CpicTrcInit(true, false, 0, false, cU("STIInitSelSet"));
    int setUp = CM_OK;
    if (STInitGlobals(&setUp, 0, nullptr, 0) != CM_OK) return Done(rc, setUp);
  }
  if (STISelSetReady()) return Done(rc, CM_OK);
  if (const unsigned locked = ThrCSLock(&wakeup_cs); locked != 0) {
    ZOR_UC why[64];
    snprintf_sUc(why, 64, cU("ThrCSLock(wakeup_cs) failed (%d)"), static_cast<int>(locked));
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_CS_ERROR, why);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  const int result = STISelSetReady() ? CM_OK : MakeSelSet(fn);
  ThrCSUnlock(&wakeup_cs);
  return Done(rc, result);
}

int STISelSet(CONV_PROTO *entry, NI_HDL handle, unsigned char mode, void *value) {
  return SendRequest(entry, handle, mode, CPIC_SEL_ADD, value, cU("STISelSet"));
}

int STISelReady(CONV_PROTO *entry, NI_HDL handle, void *value) {
  return SendRequest(entry, handle, NI_READ, CPIC_SEL_READY, value, cU("STISelReady"));
}

int STISelClearReq(CONV_PROTO *entry, NI_HDL handle, const ZOR_UC *fn) {
  return SendRequest(entry, handle, CPIC_SEL_ALL_MODES, CPIC_SEL_CLEAR, nullptr, fn);
}

int STINiCloseHandle(NI_HDL handle, int slot) {
  static const ZOR_UC *const fn = cU("STINiCloseHandle");
  if (handle == -1) {
    DPTRC_IF(Flow(), cpic_tf, cU("%s: invalid handle\n"), fn);
    return 0;
  }
  CONV_PROTO *e = STIConvAt(slot);
  int ni;
  std::unique_lock<std::recursive_mutex> lock(conv_proto_cs);
  if (e != nullptr && e->in_selset && STISelSetReady() &&
      (sel_members.count(handle) != 0 || e->sel_status == CPIC_SEL_ADD)) {
    // The waiting thread may be inside a select on this handle: it clears
    // and closes it itself.
    ni = SendRequest(e, handle, 0, CPIC_SEL_CLOSE, nullptr, fn);
  } else {
    lock.unlock();
    ni = GwIoClose(handle, slot);
  }
  if (ni == 0)
    DPTRC_IF(Flow(), cpic_tf, cU("%s: handle %d ok\n"), fn, handle);
  else
    DPTRC_IF(Flow(), cpic_tf, cU("%s: handle %d (%s)\n"), fn, handle, NiErrStr(ni));
  return ni;
}

int STICheckSelectMask(time_t now, int *rc) {
  static const ZOR_UC *const fn = cU("STICheckSelectMask");
  int last = 0;
  NISEL_IMPL *set = cpic_selset.load(std::memory_order_acquire);
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  const int count = cpic_max_conv.load(std::memory_order_acquire);
  for (int slot = 0; set != nullptr && slot < count; ++slot) {
    CONV_PROTO *e = STIConvAt(slot);
    if (e == nullptr || !e->in_use.load() || e->sel_status == CPIC_SEL_NONE) continue;
    if (NiSelIsMember(set, e->read_hdl) == 1 && e->sel_status == CPIC_SEL_ADD) {
      e->sel_status = CPIC_SEL_NONE;
      DPTRC_IF(Detail(), cpic_tf, cU("%s: Select Status: hdl %d is Member\n"), fn, e->read_hdl);
      continue;
    }
    if (now - e->last_sel_req <= cpic_select_check_timeout) continue;
    if (const int r = RepairRequest(set, e); r != 0) last = r;
  }
  Done(rc, last);
  return 0;
}

int STIListenTimeout(int timeout) {
  const long long limit = static_cast<long long>(cpic_ping_period) * 1000;
  if (timeout > limit && limit > 0) return static_cast<int>(limit);
  return timeout;
}

int ZOR_CMLISTEN(int timeout, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMLISTEN");
  const time_t now = CpicIoNow();
  time_t zero = 0;
  if (listen_last_call.compare_exchange_strong(zero, now)) listen_last_check = now;
  if (!STISelSetReady()) {
    int init = CM_OK;
    if (STIInitSelSet(&init) != CM_OK) {
      DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: STIInitSelSet failed (%d)"), fn, init);
      return Done(rc, init);
    }
  }
  DPTRC_IF(Flow(), cpic_tf, cU("*************** %s ***************\n"), fn);
  DPTRC_IF(Flow(), cpic_tf, cU("%s: timeout = %d\n"), fn, timeout);
  const long long limit = static_cast<long long>(cpic_ping_period) * 1000;
  if (timeout > limit) {
    if (limit > 0) {
      timeout = static_cast<int>(limit);
      DPTRC_IF(Flow(), cpic_tf, cU("%s: adapt timeout = %d (CPIC_PING_PERIOD)\n"), fn, timeout);
    } else {
      DPTRC_IF(Flow(), cpic_tf, cU("%s: timeout = %d overflow\n"), fn, timeout);
    }
  }
  const auto asked = std::chrono::steady_clock::now();
  if (!set_turn.Take(timeout)) {
    DPTRC_IF(Flow(), cpic_tf, cU("%s: timeout after %d msecs\n"), fn, timeout);
    return Done(rc, CM_ZOR_TIMEOUT_RETRY);
  }
  const TurnHeld turn;
  // The wait for the turn counts against the time-out.
  int left = timeout;
  if (timeout > 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - asked)
                            .count();
    left = static_cast<int>(std::max<long long>(0, timeout - waited));
  }
  NISEL_IMPL *set = cpic_selset.load(std::memory_order_acquire);
  {
    // An answer held in memory is ready now.
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    while (!sel_ready.empty() && !StillReady(sel_ready.front())) sel_ready.pop_front();
    if (!sel_ready.empty()) return Done(rc, CM_OK);
  }
  const int sel = NiSelSelect(set, left);
  if (sel != 0 && sel != NIETIMEOUT) {
    NiErrSet(sel);
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiSelSelect failed (%s)"), fn, NiErrStr(sel));
    return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  }
  const time_t after = CpicIoNow();
  if (cpic_select_check_period > 0 && after - listen_last_check > cpic_select_check_period) {
    int check = 0;
    STICheckSelectMask(after, &check);
    if (check == 0) {
      listen_last_check = after;
      DPTRC_IF(Flow(), cpic_tf, cU("%s: STICheckSelectMask ok\n"), fn);
    } else {
      DPTRC_IF(Flow(), cpic_tf, cU("%s: STICheckSelectMask NOT ok !!!\n"), fn);
    }
  }
  const int threshold = timeout / 1000 == 1 || timeout / 1000 == 2 ? timeout / 1000 : 2;
  int pingFailed = 0;
  if (sel == NIETIMEOUT || after - listen_last_call > threshold) {
    pingFailed = PingRound(after);
    listen_last_call = after;
  }
  if (sel == 0) {
    if (pingFailed != 0)
      DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: STISendNiping returns: %d "), fn, pingFailed);
    return Done(rc, CM_OK);
  }
  if (pingFailed != 0) {
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: STISendNiping returns: %d "), fn, pingFailed);
    return Done(rc, CM_OK);
  }
  DPTRC_IF(Flow(), cpic_tf, cU("%s: timeout after %d msecs\n"), fn, timeout);
  return Done(rc, CM_ZOR_TIMEOUT_RETRY);
}

int STIWakeupMessage(const ZOR_RAW *message, unsigned length) {
  static const ZOR_UC *const fn = cU("ZOR_CMGETNEXTHDL");
  NISEL_IMPL *set = cpic_selset.load(std::memory_order_acquire);
  if (set == nullptr) return -1;
  if (length != CPIC_WAKEUP_MSG_LEN) {
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: wakeup message of %u bytes dropped"), fn,
                 length);
    return -1;
  }
  const NI_HDL h = GetInt(message + CPIC_WAKEUP_OFF_HDL);
  const unsigned char mode = message[CPIC_WAKEUP_OFF_MODE];
  const int command = GetInt(message + CPIC_WAKEUP_OFF_COMMAND);
  const int slot = GetInt(message + CPIC_WAKEUP_OFF_SLOT);
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  CONV_PROTO *e = STIConvAt(slot);
  // Only what the entries themselves hold is acted on: a message never
  // names a handle or a value the process did not give the set.
  const ZOR_UC *refused = nullptr;
  if (e == nullptr)
    refused = cU("slot");
  else if ((command == CPIC_SEL_ADD || command == CPIC_SEL_READY) &&
           (!e->in_use.load() || e->read_hdl != h || h == -1))
    refused = cU("handle of the entry");
  else if ((command == CPIC_SEL_CLEAR || command == CPIC_SEL_CLOSE) &&
           (h == server_nihdl.load() || NiSelIsMember(set, h) != 1))
    refused = cU("member");
  if (refused != nullptr) {
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf,
                 cU("%s: wakeup message dropped (command %d, hdl %d, slot %d: %s)"), fn, command, h,
                 slot, refused);
    return -1;
  }
  int ni = 0;
  switch (command) {
    case CPIC_SEL_ADD:
      ni = NiSelSet(set, h, mode, e->sel_data);
      if (ni == 0) sel_members.insert(h);
      if (ni != 0)
        DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiSelSet failed (%s)"), fn, NiErrStr(ni));
      break;
    case CPIC_SEL_READY: sel_ready.push_back({h, slot}); break;
    case CPIC_SEL_CLEAR:
      ni = NiSelClear(set, h, mode);
      if (NiSelIsMember(set, h) != 1) sel_members.erase(h);
      if (ni != 0)
        DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiSelClear failed (%s)"), fn, NiErrStr(ni));
      break;
    case CPIC_SEL_CLOSE:
      ni = NiSelClear(set, h, CPIC_SEL_ALL_MODES);
      sel_members.erase(h);
      if (ni != 0)
        DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiSelClear failed (%s)"), fn, NiErrStr(ni));
      ni = NiCloseHandle(h);
      if (ni != 0)
        DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiCloseHandle failed (%s)"), fn,
                     NiErrStr(ni));
      break;
    default: DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: unknown mask (%d)"), fn, command);
  }
  // Done is only a request of the kind the entry still notes: the slot of a
  // closed registration may hold a new one by now, whose own request (its
  // add, perhaps lost on the way) must stay noted for the repair.
  if (e->sel_status == command) {
    e->sel_status = CPIC_SEL_NONE;
    DPTRC_IF(Detail(), cpic_tf, cU("%s: reset Select Status on hdl %d\n"), fn, h);
  }
  return 0;
}

int ZOR_CMGETNEXTHDL(NI_HDL *handle, void **value, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMGETNEXTHDL");
  NISEL_IMPL *set = cpic_selset.load(std::memory_order_acquire);
  if (!STISelSetReady() || set == nullptr) {
    DPTRC_IF(Flow(), cpic_tf, cU("%s: not initialized\n"), fn);
    return Done(rc, CM_UNSUCCESSFUL);
  }
  if (handle == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("handle"), cU("<NULL>"));
    return Done(rc, CM_PARAMETER_ERROR);
  }
  // Another thread is on the set: it hands out what is there; nothing for
  // this call.
  if (!set_turn.Take(0)) {
    if (value != nullptr) *value = nullptr;
    *handle = NI_INVALID_HDL;
    DPTRC_IF(Flow(), cpic_tf, cU("%s: ok, hdl = %d\n"), fn, NI_INVALID_HDL);
    return Done(rc, CM_OK);
  }
  const TurnHeld turn;
  for (;;) {
    if (NI_HDL ready = -1; TakeReady(&ready, value)) {
      *handle = ready;
      DPTRC_IF(Flow(), cpic_tf, cU("%s: ok, hdl = %d\n"), fn, ready);
      return Done(rc, CM_OK);
    }
    const void *data = nullptr;
    unsigned char readable = 0, writable = 0, connect = 0;
    const NI_HDL next = NiSelNext(set, &readable, &writable, &connect, &data);
    if (next != -1 && next == server_nihdl.load()) {
      DPTRC_IF(Flow(), cpic_tf, cU("%s: request for Wakeup server\n"), fn);
      ZOR_RAW message[CPIC_WAKEUP_MSG_LEN + 1];
      unsigned got = 0;
      // One byte more than a message, so a longer datagram shows.
      const int ni = NiWakeupCollect2(server_handle, message, sizeof message, &got);
      if (ni != 0)
        DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: NiWakeupCollect2 failed (%s)"), fn,
                     NiErrStr(ni));
      else
        STIWakeupMessage(message, got);
      continue;
    }
    if (value != nullptr) *value = const_cast<void *>(data);
    if (next != -1) {
      std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
      NiSelClear(set, next, CPIC_SEL_ALL_MODES);
      sel_members.erase(next);
    }
    *handle = next;
    DPTRC_IF(Flow(), cpic_tf, cU("%s: ok, hdl = %d\n"), fn, next);
    return Done(rc, CM_OK);
  }
}

namespace {

// How long an unregister waits for the accept it stopped to let go.
constexpr int64_t kStopWaitMs = 10000;

// Asks an accept that reads (or holds the registration and is about to
// read) on the registration of handle h to stop: its read side is shut,
// which ends the read at once, and an accept not yet reading does not
// begin. True when such an accept was asked (now or before). Under the
// table lock, as the accept begins and ends its read under it: no handle
// is shut after the accept let go.
bool StopReadingAccept(CONV_PROTO *e, NI_HDL h) {
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  if (e->in_use.load() == 0 || !e->is_registration) return false;
  if (!e->accept_reading) {
    // Not reading yet: the read does not begin.
    if (!e->accept_pending) return false;
    e->accept_stop = 1;
    return true;
  }
  if (e->read_hdl != h) return false;
  if (!e->accept_stop) {
    e->accept_stop = 1;
    (void)NiShutdownHandle(h, NI_SHUT_RD);
  }
  return true;
}

// The registration of a caller's handle or socket, held for the call (as
// the conversation calls hold theirs) and past the state check; null with
// *result set (CM_OK when none is registered and report is 0). An accept
// that reads on it (without limit, as a server's loop does) is stopped,
// and the registration is taken once it let go (*stopped then true): the
// connection has lost its reading side. A registration another call holds
// otherwise is refused with CM_PROGRAM_STATE_CHECK: ended or taken back
// under that call, it would go on reading into a freed entry.
CONV_PROTO *FindRegistration(int handle, bool niHandle, const ZOR_UC *name, int function,
                             int report, std::optional<CpicConvHold> *hold, NI_HDL *h, int *result,
                             bool *stopped) {
  DPTRC_IF(Flow(), cpic_tf, cU("*************** %s ***************\n"), name);
  *stopped = false;
  *result = ToNiHandle(handle, niHandle, name, h);
  if (*result != CM_OK) return nullptr;
  char id[CPIC_CONV_ID_LEN];
  STIPseudoConvId(*h, niHandle, id);
  CONV_PROTO *e = STISearchConv(id, report, 0);
  const int64_t deadline = ZorSteadyMs() + kStopWaitMs;
  while (e != nullptr && e->hold.load(std::memory_order_acquire) != 0 &&
         (*stopped || StopReadingAccept(e, *h)) && ZorSteadyMs() < deadline) {
    *stopped = true;
    NiWait(1);
    e = STISearchConv(id, report, 0);
  }
  if (e != nullptr) {
    hold->emplace(e, id, name);
    if ((*hold)->Refused()) {
      *result = CM_PROGRAM_STATE_CHECK;
      return nullptr;
    }
    e = (*hold)->Entry();
  }
  if (e == nullptr) {
    // Freed between the search and the hold: none, as for the search.
    if (report && hold->has_value())
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_CONV, CpicIdText(id).text);
    *result = report ? CM_PARAMETER_ERROR : CM_OK;
    return nullptr;
  }
  if (STIDAQLocCheckState(id, function, e, result) != CM_OK) return nullptr;
  STITraceIdMap(name, e);
  return e;
}

}  // namespace

int STIUnRegTp(int handle, bool niHandle, const ZOR_UC *name, int *rc) {
  NI_HDL h = -1;
  int result = CM_OK;
  std::optional<CpicConvHold> hold;
  bool stopped = false;
  CONV_PROTO *e =
      FindRegistration(handle, niHandle, name, CM_UNREGTP, 0, &hold, &h, &result, &stopped);
  if (e == nullptr) return Done(rc, result);
  if (!RegStateIs(e, REG_INIT, REG_WAITING)) {
    RegStateCheck(e, name);
    return Done(rc, CM_PARAMETER_ERROR);
  }
  return Done(rc, EndRegistration(e, h, handle, name));
}

int ZOR_CMUNREGTP3(NI_HDL handle, int *rc) {
  if (!STISelSetReady()) return Done(rc, CM_UNSUCCESSFUL);
  return STIUnRegTp(handle, true, cU("ZOR_CMUNREGTP3"), rc);
}

int ZOR_CMUNREGTP(int socket, int *rc) {
  return STIUnRegTp(socket, false, cU("ZOR_CMUNREGTP"), rc);
}

int STICmUnaccpTp(int handle, bool niHandle, const ZOR_UC *name, int *rc) {
  NI_HDL h = -1;
  int result = CM_OK;
  std::optional<CpicConvHold> hold;
  bool stopped = false;
  CONV_PROTO *e =
      FindRegistration(handle, niHandle, name, CM_UNACCPTP, 1, &hold, &h, &result, &stopped);
  if (e == nullptr) return Done(rc, result);
  // The state is checked before the handle leaves the set: a refused call
  // changes nothing, and the handle of a running registration carries its
  // conversation's input, which the next listen must still report.
  if (e->reg_state != REG_WAITING) {
    RegStateCheck(e, name);
    return Done(rc, CM_PROGRAM_STATE_CHECK);
  }
  if (niHandle && STISelSetReady()) STISelClearReq(e, h, name);
  // A registration whose accept was stopped reads no more: it ends.
  if (!e->gw_lost && !stopped) {
    if (STISendToGw(F_ZOR_UNACCPTP, e) == CM_OK) {
      DPTRC_IF(Flow(), cpic_tf, cU("%s: send REG_INIT request\n"), name);
      // The listening thread's ping round reads the state.
      std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
      CpicStateRegIdle(e, name);
      return Done(rc, CM_OK);
    }
    DPTRC_LOC_IF(Err(), DpTrcErr, cpic_tf, cU("%s: failed to send REG_INIT request"), name);
  }
  if (!stopped) e->gw_lost = 1;
  DPTRC_IF(Flow(), cpic_tf, cU("%s: ==> ZOR_CMUNREGTP(%d)\n"), name, handle);
  EndRegistration(e, h, handle, name);
  return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
}

int ZOR_CMUNACCPTP3(NI_HDL handle, int *rc) {
  if (!STISelSetReady()) return Done(rc, CM_UNSUCCESSFUL);
  return STICmUnaccpTp(handle, true, cU("ZOR_CMUNACCPTP3"), rc);
}

int ZOR_CMUNACCPTP(int socket, int *rc) {
  return STICmUnaccpTp(socket, false, cU("ZOR_CMUNACCPTP"), rc);
}

void STIExitSelSet() {
  NISEL_IMPL *set = cpic_selset.exchange(nullptr, std::memory_order_acq_rel);
  selset_initialized.store(false, std::memory_order_release);
  UndoChannel(cU("STIExitSelSet"));
  if (set != nullptr) NiSelDestroySet(&set);
  listen_last_call = 0;
  listen_last_check = 0;
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  sel_members.clear();
  sel_ready.clear();
}
