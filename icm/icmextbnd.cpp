// The manager's side of the external link: the log-on table, the receive
// step per message, the passed listen socket, and the external bind
// program's version check and start.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "icm/exec.h"
#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"
#include "i18n/zoru16/chrprim.h"
#include "krn/dptrc/dptrc.h"
#include "krn/fi/fi.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxextbnd_mt");

namespace {

THR_MTX icm_ext_logon_mtx;
// Published whole by the start-up: a caller on another thread finds no
// table, or one whose lock and lists are made.
std::atomic<FT_TABLE *> icm_ext_logon_hdl{nullptr};
FT_TABLE *Table() { return icm_ext_logon_hdl.load(std::memory_order_acquire); }
void *icm_ext_logon_table = nullptr;
int icm_ext_logon_count = 0;  // under icm_ext_logon_mtx
std::mutex icm_ext_init_mtx;  // start-up once, also before the thread library's locks

unsigned char icm_ext_expected_secret[8];
bool icm_ext_expected_secret_set = false;

class LogonLock {
 public:
  LogonLock() { ThrMtxLock(&icm_ext_logon_mtx); }
  ~LogonLock() { ThrMtxUnlock(&icm_ext_logon_mtx); }
  LogonLock(const LogonLock &) = delete;
  LogonLock &operator=(const LogonLock &) = delete;
};

uint32_t GetBe32(const ZOR_RAW *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Peer bytes from p up to their NUL, at most max and never past end, as a
// heap text of system characters ("#" for bytes above 7 bits); null when
// memory is short.
ZOR_UC *PeerText(const ZOR_RAW *p, const ZOR_RAW *end, size_t max) {
  size_t n = 0;
  while (p + n < end && n < max && p[n] != 0) ++n;
  ZOR_UC *out = static_cast<ZOR_UC *>(std::malloc((n + 1) * sizeof(ZOR_UC)));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<ZOR_UC>(p[i] < 0x80 ? p[i] : '#');
  out[n] = 0;
  return out;
}

void FreeText(ZOR_UC **s) {
  std::free(*s);
  *s = nullptr;
}

// The key check compares every byte, whatever differs first.
bool KeyEqual(const ZOR_RAW *a, const unsigned char *b) {
  unsigned diff = 0;
  for (int i = 0; i < 8; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

const ZOR_UC *ShowText(const ZOR_UC *s) { return s != nullptr ? s : cU("NULL"); }

}  // namespace

const ZOR_UC *IcmExtGetPartnerName(unsigned char kind) {
  static const ZOR_UC *const names[] = {
      cU("NONE"),     cU("DISP"),     cU("WP"),      cU("ICMON"), cU("EXTBIND"),
      cU("WEBPROXY"), cU("JCONTROL"), cU("JSERVER"), cU("CPIC"),  cU("STARTSRV")};
  return kind <= ICM_PARTNER_STARTSRV ? names[kind] : cU("*** unknown ***");
}

int IcmExtLogonInit(void) {
  const ZOR_UC *fn = cU("IcmExtLogonInit");
  std::lock_guard<std::mutex> once(icm_ext_init_mtx);
  if (Table() != nullptr) return ICM_OK;
  unsigned trc = ThrMtxInit(&icm_ext_logon_mtx, "ICM_EXT_LOGON");
  if (trc != THR_ERR_OK) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: ThrMtxInit failed: %s (rc=%d)"), fn,
                A7sToUcsVola(ThrErrToStr(trc)), static_cast<int>(trc));
    return ICM_EINTERN;
  }
  const int recSize = static_cast<int>(sizeof(ICM_EXT_LOGON_SLOT));
  const long size = FtGetAdmSize("ICM_EXTLO_TBL", ICM_EXT_MAX_LOGONS, recSize);
  void *block = size > 0 ? std::calloc(1, static_cast<size_t>(size)) : nullptr;
  if (block == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: malloc failed\n"), fn);
    return ICM_ENOMEM;
  }
  FT_TABLE *table = nullptr;
  int rc = FtInit(block, "ICM_EXTLO_TBL", 0, ICM_EXT_MAX_LOGONS, recSize, &table);
  if (rc != FI_OK) {
    std::free(block);
    DPTRCERR_IN(kIcmModule, tf, cU("%s: FtInit failed (rc = %d)\n"), fn, rc);
    return ICM_EINTERN;
  }
  icm_ext_logon_table = block;
  icm_ext_logon_hdl.store(table, std::memory_order_release);
  return ICM_OK;
}

int IcmExtLogonSetExpectedSec(const unsigned char key[8]) {
  if (key == nullptr) return ICM_EINVAL;
  std::memcpy(icm_ext_expected_secret, key, 8);
  icm_ext_expected_secret_set = true;
  return ICM_OK;
}

void IcmIForgetExpectedSec(void) {
  std::memset(icm_ext_expected_secret, 0, sizeof icm_ext_expected_secret);
  icm_ext_expected_secret_set = false;
}

int IcmExtLogonCount(void) {
  if (Table() == nullptr) return 0;
  LogonLock lock;
  return icm_ext_logon_count;
}

namespace {
// The slot is filled before the lock is released: a partner look-up of
// another thread walks the used list and reads what it finds there.
ICM_EXT_LOGON_SLOT *AllocSlot(NI_HDL h, int *count) {
  LogonLock lock;
  auto *slot = static_cast<ICM_EXT_LOGON_SLOT *>(FtTakeRec(Table()));
  if (slot != nullptr) {
    ++icm_ext_logon_count;
    *slot = ICM_EXT_LOGON_SLOT{};
    slot->eyecatcher = ICM_EXT_SLOT_EYECATCHER;
    slot->hdl = h;
    slot->state = ICM_EXT_STATE_ACCEPTED;
  }
  *count = icm_ext_logon_count;
  return slot;
}

// The slot's own thread is the only one to change its slot, but a partner
// look-up reads every slot on the used list: each change is made under the
// table's lock, and a string replaced there is freed by its old owner only
// after the lock is gone (the look-up copies the strings it hands out).
void SetState(ICM_EXT_LOGON_SLOT *slot, unsigned char state) {
  LogonLock lock;
  slot->state = state;
}

void SwapText(ZOR_UC **field, ZOR_UC **text) {
  ZOR_UC *old = *field;
  *field = *text;
  *text = old;
}
}  // namespace

ICM_EXT_LOGON_SLOT *IcmIExtLogonTakeSlot(NI_HDL h) {
  if (Table() == nullptr) return nullptr;
  int count = 0;
  return AllocSlot(h, &count);
}

int IcmExtLogonAccept(NI_HDL adminHdl, NI_HDL *newHdl, ICM_EXT_LOGON_SLOT **slot) {
  const ZOR_UC *fn = cU("IcmExtLogonAccept");
  if (newHdl == nullptr || slot == nullptr) return ICM_EINVAL;
  *newHdl = NI_INVALID_HDL;
  *slot = nullptr;
  if (Table() == nullptr) return ICM_EINTERN;
  DPTRC(2, tf, cU("%s: Connection request from external Client received\n"), fn);
  NI_HDL h = NI_INVALID_HDL;
  NI_NODEADDR peer{};
  int rc = NiAcceptEx(adminHdl, 0, &h, &peer, nullptr);
  if (rc != 0) {
    if (rc == NIETIMEOUT) DPTRC(2, tf, cU("%s: NiAccept (NIETIMEOUT)\n"), fn);
    DPTRCERR_IN(kIcmModule, tf, cU("%s: NiAccept failed: %d"), fn, rc);
    return ICM_ENI;
  }
  if (NiLocalCheck(&peer) != 1) {
    (void)NiCloseHandle(h);  // a stranger's connection, refused: nothing of ours was on it
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    DPTRCERR_IN(kIcmModule, tf, cU("%s: connect on admin port from external host: %s"), fn,
                NiAddrToStr2(&peer, text, NI_NODEADDR_STR_LEN, 0));
    return ICM_EINVAL;
  }
  int count = 0;
  ICM_EXT_LOGON_SLOT *s = AllocSlot(h, &count);
  if (s == nullptr) {
    (void)NiCloseHandle(h);  // refused before anything was read or sent on it
    DPTRCERR_IN(kIcmModule, tf, cU("%s: max number of conns reached: %d\n"),
                cU("IcmExtLogonAllocSlot"), count);
    return ICM_ENOMEM;
  }
  DPTRC(2, tf, cU("%s: allocated slot - new used count: %d\n"), cU("IcmExtLogonAllocSlot"), count);
  DPTRC(2, tf, cU("%s: Connection to ext pgm established\n"), fn);
  *newHdl = h;
  *slot = s;
  return ICM_OK;
}

namespace {

const ZOR_UC *kProcess = cU("IcmMsgProcess");

// The log-on in state ACCEPTED: a genuine LOGIN of a known partner kind.
int OnLogin(ICM_EXT_LOGON_SLOT *slot, const ZOR_RAW *p, uint32_t len) {
  if (p[ICM_COM_OFF_OPCODE] != ICM_COM_OP_LOGIN) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: login expected got opcode=%d"), kProcess,
                static_cast<int>(p[ICM_COM_OFF_OPCODE]));
    return ICM_EINTERN;
  }
  if (len < ICM_LOGIN_LEN || GetBe32(p + 89) != ICM_LOGIN_PEER_PROOF ||
      std::memcmp(p + 93, p + ICM_COM_OFF_MSGNO, 4) != 0 ||
      std::memcmp(p + 64, "ICMLGEYE", 8) != 0 || std::memcmp(p + 97, "ICMLGEYE", 8) != 0) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: got illegal login request:"), kProcess);
    return ICM_EINTERN;
  }
  const unsigned char partner = p[72];
  if (partner < ICM_PARTNER_DISP || partner > ICM_PARTNER_STARTSRV) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: got illegal Partner: %d"), kProcess,
                static_cast<int>(partner));
    return ICM_EINTERN;
  }
  const unsigned char sockOnly = p[88] & 1;
  unsigned char auth = 1;
  if (sockOnly != 0)
    auth = !icm_ext_expected_secret_set                ? 2  // a check nobody can pass
           : KeyEqual(p + 77, icm_ext_expected_secret) ? 0
                                                       : 1;
  {
    LogonLock lock;
    slot->sock_only = sockOnly;
    slot->auth = auth;
    slot->partner = partner;
    slot->wp_no = static_cast<int32_t>(GetBe32(p + 73));
    slot->state = ICM_EXT_STATE_LOGGED_ON;
  }
  DPTRC(
      2, tf,
      cU("%s: Received LOGIN request from Partner: %s(%d), wp_no: %d, auth: %d, sock_only: %d, ni hdl: %d\n"),
      kProcess, IcmExtGetPartnerName(partner), static_cast<int>(partner), slot->wp_no,
      static_cast<int>(slot->auth), static_cast<int>(slot->sock_only), slot->hdl);
  return ICM_OK;
}

int OnRecvHdl(ICM_EXT_LOGON_SLOT *slot, const ZOR_RAW *p, uint32_t len) {
  if (len < ICM_RECV_HDL_LEN) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: short RECV_HDL message: %d"), kProcess,
                static_cast<int>(len));
    return ICM_EINTERN;
  }
  DPTRC(2, tf, cU("%s: enter receive listen socket mode\n"), kProcess);
  const ZOR_RAW *end = p + len;
  ZOR_UC *host = PeerText(p + 64, end, 127);
  ZOR_UC *protocol = PeerText(p + 192, end, 127);
  ZOR_UC *service = PeerText(p + 320, end, 127);
  {
    LogonLock lock;
    SwapText(&slot->host, &host);
    SwapText(&slot->protocol, &protocol);
    SwapText(&slot->service, &service);
    slot->timeout = static_cast<int32_t>(GetBe32(p + 448));
    slot->proc_timeout = static_cast<int32_t>(GetBe32(p + 452));
    slot->vclient = static_cast<int32_t>(GetBe32(p + 456));
    slot->vhost_idx = static_cast<int32_t>(GetBe32(p + 460));
    slot->host_bound = p[464] == 'X' ? 1 : 0;
    slot->state = ICM_EXT_STATE_ACCEPTING;
  }
  FreeText(&host);
  FreeText(&protocol);
  FreeText(&service);
  return ICM_OK;
}

int OnSendErr(ICM_EXT_LOGON_SLOT *slot, const ZOR_RAW *p, uint32_t len) {
  if (len < ICM_SEND_ERR_LEN) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: short SEND_ERR message: %d"), kProcess,
                static_cast<int>(len));
    return ICM_EINTERN;
  }
  ZOR_UC *text = PeerText(p + 68, p + len, len);
  {
    LogonLock lock;
    slot->err_code = static_cast<int32_t>(GetBe32(p + 64));
    SwapText(&slot->err_text, &text);
  }
  FreeText(&text);
  return ICM_EPARTNER;
}

int OnReceiveFailed(NI_HDL hdl, ICM_EXT_LOGON_SLOT *slot, int rc, int niRc, ICM_EXT_CALLBACK cb) {
  const ZOR_UC *name = IcmExtGetPartnerName(slot->partner);
  const int kind = slot->partner;
  if (rc == ICM_ENI && niRc != NIETIMEOUT && kind == ICM_PARTNER_WP) {
    // A plain level-1 line that carries its warning mark in its own text.
    DPTRC(1, tf, cU("*** WARNING => %s: connection to WP %d broken (rc=%d,nirc=%s(%d))\n"),
          kProcess, slot->wp_no, rc, NiErrStr(niRc), niRc);
    return ICM_ENI;
  }
  if (kind == ICM_PARTNER_CPIC) {
    DPTRC(2, tf, cU("%s: IcmRecMsg (hdl=%d,rc=%d,nirc=%d) failed for partner: %s(%d), wp_no: %d\n"),
          kProcess, hdl, rc, niRc, name, kind, slot->wp_no);
    if (cb != nullptr) rc = cb(hdl, slot, ICM_EXT_CB_CONN_FAILED);
  } else {
    DPTRCERR_IN(kIcmModule, tf,
                cU("%s: IcmRecMsg (rc=%d,nirc=%d) failed for partner: %s(%d), wp_no: %d"), kProcess,
                rc, niRc, name, kind, slot->wp_no);
  }
  if (rc == ICM_ENI) return niRc == NIETIMEOUT ? ICM_ETIMEOUT : ICM_ENI;
  return ICM_EINTERN;
}

// One message in its slot's state. *ack: whether an asked-for acknowledge
// goes out; *code: the code it carries.
int Dispatch(NI_HDL hdl, ICM_EXT_LOGON_SLOT *slot, NIBUFFER *buf, ICM_EXT_CALLBACK cb, bool *ack,
             int *code) {
  const ZOR_RAW *p = buf->mpData;
  const uint32_t len = buf->mDataLen;
  *ack = false;
  *code = 0;
  switch (slot->state) {
    case ICM_EXT_STATE_INIT:
      DPTRCERR_IN(kIcmModule, tf, cU("%s: received data in status INIT"), kProcess);
      return ICM_EINTERN;
    case ICM_EXT_STATE_ACCEPTED: {
      int rc = OnLogin(slot, p, len);
      *ack = rc == ICM_OK;
      return rc;
    }
    case ICM_EXT_STATE_ACCEPTING:
      DPTRCERR_IN(kIcmModule, tf, cU("%s: received data in status ACCEPTING (oc: %d)"), kProcess,
                  static_cast<int>(p[ICM_COM_OFF_OPCODE]));
      SetState(slot, ICM_EXT_STATE_LOGGED_ON);
      return ICM_EINTERN;
    case ICM_EXT_STATE_LOGGED_ON: break;
    case ICM_EXT_STATE_DOWN:
      DPTRCERR_IN(kIcmModule, tf, cU("%s: received data in status DOWN"), kProcess);
      return ICM_EINTERN;
    default:
      DPTRCERR_IN(kIcmModule, tf, cU("%s: Illegal status: %d"), kProcess,
                  static_cast<int>(slot->state));
      return ICM_EINTERN;
  }
  int rc = ICM_OK;
  switch (p[ICM_COM_OFF_OPCODE]) {
    case ICM_COM_OP_LOGOUT: return ICM_ECLOSED;
    case ICM_COM_OP_RECV_HDL: rc = OnRecvHdl(slot, p, len); break;
    case ICM_COM_OP_SEND_ERR: rc = OnSendErr(slot, p, len); break;
    default:
      if (cb != nullptr) *code = cb(hdl, slot, reinterpret_cast<intptr_t>(buf));
      break;
  }
  *ack = rc != ICM_EINTERN;
  return rc;
}

bool IsTaken(const void *rec);

}  // namespace

int IcmMsgProcess(NI_HDL hdl, int timeout, ICM_EXT_LOGON_SLOT *slot, ICM_EXT_CALLBACK callback) {
  // Only a taken slot of the table is a connection: a copy of one, or a
  // slot released before, would be stepped as though it still were.
  bool taken = false;
  if (slot != nullptr && Table() != nullptr) {
    LogonLock lock;
    taken = IsTaken(slot);
  }
  if (!taken) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Illegal connection (hdl: %d)"), kProcess, hdl);
    return ICM_EINTERN;
  }
  DPTRC(2, tf, cU("%s: Receive data from partner: %s(%d), wp_no: %d\n"), kProcess,
        IcmExtGetPartnerName(slot->partner), static_cast<int>(slot->partner), slot->wp_no);
  NIBUFFER *buf = nullptr;
  int niRc = 0;
  int rc = IcmRecMsg(hdl, &buf, timeout, &niRc);
  if (rc != ICM_OK) {
    if (buf != nullptr) NiBufFree(&buf);
    return OnReceiveFailed(hdl, slot, rc, niRc, callback);
  }
  const bool asked = (buf->mpData[ICM_COM_OFF_FLAGS] & ICM_COM_FLAG_ACK) != 0;
  bool ack = false;
  int code = 0;
  rc = Dispatch(hdl, slot, buf, callback, &ack, &code);
  if (asked && ack && slot->hdl >= 0) IcmSendAck(slot->hdl, buf->mpData, code);
  NiBufFree(&buf);
  return rc;
}

namespace {

constexpr int kPassWait = 10000;

// The handle the peer passes over hdl: NI announces it on a receive
// (NIEACCEPT) and hands it out on the accept; a user message before it is
// out of turn.
int AwaitPassedHdl(NI_HDL hdl, NI_HDL *out) {
  *out = NI_INVALID_HDL;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPassWait);
  for (;;) {
    int rc = NiAcceptEx(hdl, 0, out, nullptr, nullptr);
    if (rc != NIETIMEOUT && rc != NIEPING) return rc;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return NIETIMEOUT;
    NIBUFFER *b = nullptr;
    rc = NiBufReceive(hdl, &b, static_cast<int>(left));
    if (b != nullptr) {
      NiBufFree(&b);
      return NIEINTERN;
    }
    if (rc != NIEACCEPT && rc != NIEPING) return rc;
  }
}

ZOR_UC *Dup(const ZOR_UC *s) { return s != nullptr ? strdupUc(s) : nullptr; }

}  // namespace

int IcmRecvListenHdl(NI_HDL hdl, ICM_EXT_LOGON_SLOT *slot, NI_HDL *listenHdl,
                     ICM_SERVICE_DEF *def) {
  const ZOR_UC *fn = cU("IcmRecvListenHdl");
  if (listenHdl == nullptr || slot == nullptr || def == nullptr) return ICM_EINTERN;
  *listenHdl = NI_INVALID_HDL;
  NI_HDL got = NI_INVALID_HDL;
  if (slot->state != ICM_EXT_STATE_ACCEPTING) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: illegal state: %d for accepting"), fn,
                static_cast<int>(slot->state));
    // The handle is taken only to be dropped; the illegal state is reported.
    if (AwaitPassedHdl(hdl, &got) == 0) (void)NiCloseHandle(got);
    return ICM_EINTERN;
  }
  int rc = AwaitPassedHdl(hdl, &got);
  SetState(slot, ICM_EXT_STATE_LOGGED_ON);
  if (rc != 0) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: receive listen socket failed (%d)\n"), fn, rc);
    return ICM_EINTERN;
  }
  if (slot->host == nullptr || slot->protocol == nullptr || slot->service == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: missing args: %s,%s,%s\n"), fn, ShowText(slot->host),
                ShowText(slot->protocol), ShowText(slot->service));
    (void)NiCloseHandle(got);  // an unused listen handle: the missing args are reported
    return ICM_EINTERN;
  }
  const int protocol = IcmStringToProtocol(slot->protocol);
  if (protocol == ICM_PROT_NONE) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: illegal protocol: %s\n"), fn, slot->protocol);
    (void)NiCloseHandle(got);  // an unused listen handle: the protocol is reported
    return ICM_EINTERN;
  }
  ZOR_UC *host = Dup(slot->host);
  ZOR_UC *port = Dup(slot->service);
  if (host == nullptr || port == nullptr) {
    std::free(host);
    std::free(port);
    (void)NiCloseHandle(got);  // an unused listen handle: the lack of memory is reported
    return ICM_ENOMEM;
  }
  DPTRC(2, tf, cU("%s: received listen handle %d from: %s\n"), fn, got, slot->host);
  static const char kDone[] = "ICM: handle successfully received";
  unsigned written = 0;
  // A note to the sender: the handle is ours whether or not the note arrives.
  (void)NiWrite(hdl, kDone, sizeof kDone, 5000, &written);
  IcmResetServiceDef(def);
  def->host = host;
  def->port = port;
  def->protocol = protocol;
  def->timeout = slot->timeout;
  def->proc_timeout = slot->proc_timeout;
  def->verify_client = slot->vclient;
  def->vhost_idx = slot->vhost_idx;
  def->ext_bind = 1;
  def->host_given = slot->host_bound;
  *listenHdl = got;
  return ICM_OK;
}

namespace {
// Whether rec is a taken slot of the table (lock held): only such a slot may
// go back to the free list. A second release, a copy or a stray pointer
// would otherwise link a free record into the used list (or a record twice
// into the free list), and two connections would later share one slot.
bool IsTaken(const void *rec) {
  for (void *r = FtFirstUsed(Table()); r != nullptr; r = FtNextUsed(Table(), r))
    if (r == rec)
      return static_cast<const ICM_EXT_LOGON_SLOT *>(r)->eyecatcher == ICM_EXT_SLOT_EYECATCHER;
  return false;
}
}  // namespace

int IcmExtLogonRelease(ICM_EXT_LOGON_SLOT *slot) {
  const ZOR_UC *fn = cU("IcmExtLogonRelease");
  if (slot == nullptr || Table() == nullptr) return ICM_EINVAL;
  ZOR_UC *texts[4] = {};
  int count = 0;
  {
    LogonLock lock;
    if (!IsTaken(slot)) {
      count = icm_ext_logon_count;
      slot = nullptr;
    } else {
      // The strings leave the slot under the lock, so that a partner look-up
      // never copies one that is being freed.
      SwapText(&slot->protocol, &texts[0]);
      SwapText(&slot->host, &texts[1]);
      SwapText(&slot->service, &texts[2]);
      SwapText(&slot->err_text, &texts[3]);
      slot->hdl = NI_INVALID_HDL;
      slot->eyecatcher = 0;
      FtReturnRec(Table(), slot);
      count = --icm_ext_logon_count;
    }
  }
  if (slot == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: slot not in use - used count: %d"), fn, count);
    return ICM_EINVAL;
  }
  for (ZOR_UC *&t : texts) FreeText(&t);
  DPTRC(2, tf, cU("%s: released slot - new used count: %d\n"), fn, count);
  return ICM_OK;
}

int IcmExtLogonGetInfoForPartner(int wpNo, unsigned char partner, ICM_EXT_LOGON_SLOT *copy) {
  if (copy == nullptr || Table() == nullptr) return ICM_EINVAL;
  // A slot's kind stays "none" from its accept until its log-on: that kind
  // (and any kind no log-on takes) names no partner, or a lookup would hand
  // out a connection whose peer has not said who it is.
  if (partner < ICM_PARTNER_DISP || partner > ICM_PARTNER_STARTSRV) return ICM_EINVAL;
  LogonLock lock;
  for (void *r = FtFirstUsed(Table()); r != nullptr; r = FtNextUsed(Table(), r)) {
    const auto *s = static_cast<const ICM_EXT_LOGON_SLOT *>(r);
    if (s->partner == partner && s->wp_no == wpNo) {
      // The copy owns its strings: the slot's own thread replaces or frees
      // the slot's strings whenever the next message or the release comes,
      // long before the caller of the copy is done with it.
      ICM_EXT_LOGON_SLOT c = *s;
      c.err_text = Dup(s->err_text);
      c.host = Dup(s->host);
      c.protocol = Dup(s->protocol);
      c.service = Dup(s->service);
      if ((s->err_text != nullptr && c.err_text == nullptr) ||
          (s->host != nullptr && c.host == nullptr) ||
          (s->protocol != nullptr && c.protocol == nullptr) ||
          (s->service != nullptr && c.service == nullptr)) {
        IcmExtLogonFreeInfo(&c);
        return ICM_ENOMEM;
      }
      *copy = c;
      return ICM_OK;
    }
  }
  return ICM_EINVAL;
}

void IcmExtLogonFreeInfo(ICM_EXT_LOGON_SLOT *copy) {
  if (copy == nullptr) return;
  FreeText(&copy->err_text);
  FreeText(&copy->host);
  FreeText(&copy->protocol);
  FreeText(&copy->service);
}

int IcmExtLogonGetErrInfo(ICM_EXT_LOGON_SLOT *slot, int *code, ZOR_UC **text) {
  if (slot == nullptr) return ICM_EINVAL;
  if (code != nullptr) *code = slot->err_code;
  if (text != nullptr) *text = slot->err_text;
  return ICM_OK;
}

unsigned char IcmExtLogonGetPartner(ICM_EXT_LOGON_SLOT *slot) {
  return slot != nullptr ? slot->partner : 254;
}

int IcmExtLogonGetPartnerInfo(ICM_EXT_LOGON_SLOT *slot, NI_HDL *hdl, unsigned char *partner,
                              int *wpNo) {
  if (slot == nullptr) return ICM_EINVAL;
  if (hdl != nullptr) *hdl = slot->hdl;
  if (partner != nullptr) *partner = slot->partner;
  if (wpNo != nullptr) *wpNo = slot->wp_no;
  return ICM_OK;
}
