// The connection table, the default connection and the public forms of the
// connection operations.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "include/zorresult.h"
#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

// Keeps the process's message server connections: one default record and a table of slots
// addressed by handle. MsRInit builds the table once, MsRCreateHdl claims a slot and MsRDeleteHdl
// gives it back, both under ms_mtx, while MsISlot turns a handle into its record with atomic reads
// alone. Many public calls come in pairs, one on the default record and one that finds its slot
// first, and then run the same internal operation. A handle call therefore needs a successful
// MsRInit and a slot that is claimed.
MS_CONN my_ms_conn;
// Null means not initialised. Readers load it with acquire, which pairs with the release store in
// MsRInit.
std::atomic<MS_CONN *> ms_connection{nullptr};
// Stored before ms_connection, so whoever has seen the table may read the count relaxed.
std::atomic<unsigned> ms_max_conn{0};
// Held while a slot is claimed or released; plain lookups do not take it.
THR_MTX ms_mtx;
// Stays true once the lock exists, even if a later step of MsRInit fails or the table is dropped,
// so the lock is not created twice.
std::atomic<bool> ms_mtx_init{false};
// Serialises the creation of the table itself (two first calls at once).
std::mutex ms_init_lock;
// The most handles a table is made for; a larger count is refused as memory
// the process cannot have (MSENOMEM). The table is never freed and every
// record is built as it is allocated, so a count from a caller that the
// system would overcommit touches every page and has the process killed
// instead of refused.
constexpr unsigned kMaxHandles = 1000000;

// The table of n slots: zero bytes but for each slot's NI handle (-1), so
// that a dump or a scan of the table sees never-used slots as empty, not as
// the reset state that MsRCreateHdl gives a slot when it hands it out. Null
// when the memory cannot be had.
MS_CONN *NewTable(unsigned n) {
  if (n > kMaxHandles) return nullptr;
  void *raw = calloc(n, sizeof(MS_CONN));
  if (raw == nullptr) return nullptr;
  MS_CONN_FIELDS zero;
  memset(static_cast<void *>(&zero), 0, sizeof zero);
  zero.hdl = NI_INVALID_HDL;
  auto *tab = static_cast<MS_CONN *>(raw);
  for (unsigned i = 0; i < n; ++i) {
    // The memory is raw, so each record is constructed in place first. The assignment after it
    // then puts the zero image over whatever the constructor gave those fields.
    MS_CONN *slot = new (&tab[i]) MS_CONN;
    static_cast<MS_CONN_FIELDS &>(*slot) = zero;
    slot->slot_index = 0;
  }
  return tab;
}

// Undoes NewTable: the records were built in calloc memory, so each destructor is called by hand
// and the block goes to free, not delete[]. n must be the count the table was made with.
void FreeTable(MS_CONN *tab, unsigned n) {
  for (unsigned i = 0; i < n; ++i) tab[i].~MS_CONN();
  free(tab);
}

// Records the error as MSELOGINREFUSED whatever the calling function returns; MsRInit, for one,
// returns MSENILAYER or MSEINTERN after it. The line is the caller's, so the record points at the
// step that failed.
void TabErrSet(int line, const ZOR_UC *text) {
  ErrSet(MS_COMPNAME, MS_ERR_VERSION, MS_MODULE_TAB, line, cU("%s"), MSELOGINREFUSED, cU(""), text);
  if (ct_level >= 1) {
    DpTrcEntry entry;
    ErrTrace(tf);
  }
}

void ThrErrSet(int line, const ZOR_UC *what, unsigned code) {
  ZOR_UC text[256];
  const char *s = ThrErrToStr(code);
  ZOR_UC conv[160];
  // A text of up to 159 characters fits conv with its terminator; a longer one is replaced by "?",
  // not cut.
  A7sToUcs(conv, strnlen(s, 159) == strlen(s) ? s : "?");
  snprintfUc(text, 256, cU("%s failed (%s)"), what, conv);
  TabErrSet(line, text);
}

// The checks before a slot is claimed or released: MSENOTINIT, MSEINVAL.
int SlotCallChecks(const ZOR_UC *fn, const int *pHandle, MS_CONN **ppTab) {
  *ppTab = ms_connection.load(std::memory_order_acquire);
  // The table is tested before the pointer, so a null pHandle before MsRInit gives MSENOTINIT, not
  // MSEINVAL.
  if (*ppTab == nullptr) {
    MS_TRC(2, cU("%s: not initialized\n"), fn);
    return MSENOTINIT;
  }
  if (pHandle == nullptr) {
    MS_TRC(2, cU("%s: pOutHandle=NULL\n"), fn);
    return MSEINVAL;
  }
  return 0;
}

}  // namespace

// With 100 handles, 0 to 99 pass the range test, and then only if the slot is claimed; the range
// is settled before tab[h] is read. *ppConn is written on success alone. No lock is taken and the
// slot is not pinned, so a handle must not be deleted while another call still works on its
// record.
int MsISlot(int h, MS_CONN **ppConn) {
  MS_CONN *tab = ms_connection.load(std::memory_order_acquire);
  if (tab == nullptr) return MSENOTINIT;
  if (h < 0 || static_cast<unsigned>(h) >= ms_max_conn.load(std::memory_order_relaxed) ||
      !tab[h].in_use.load(std::memory_order_acquire))
    return MSEINVHDL;
  *ppConn = &tab[h];
  return 0;
}

// Declares conn in the calling function and returns from that function when the handle is bad. It
// fits only functions that return int; MsRErrSet returns nothing and calls MsISlot itself.
#define MS_SLOT(h, conn)              \
  MS_CONN *conn = nullptr;            \
  do {                                \
    int slotRc_ = MsISlot(h, &conn);  \
    if (slotRc_ != 0) return slotRc_; \
  } while (0)

MS_CONN *MsGetMyConn(void) { return &my_ms_conn; }
MS_CONN *MsRGetTable(void) { return ms_connection.load(std::memory_order_acquire); }
unsigned MsRGetMaxConn(void) { return ms_max_conn.load(std::memory_order_relaxed); }
int MsVersion(void) { return MS_VERSION; }
int MsInit(void) { return MsIInit(); }

int MsRInit(unsigned maxHandles) {
  const ZOR_UC *fn = cU("MsRInit");
  // Of two first calls at once, the second waits here and then finds the table, so it gets
  // MSEALREADYINIT instead of building another.
  std::lock_guard<std::mutex> guard(ms_init_lock);
  if (ms_connection.load() != nullptr) {
    MS_TRC(2, cU("%s: already initialized (%d handles)\n"), fn,
           static_cast<int>(ms_max_conn.load()));
    return MSEALREADYINIT;
  }
  if (maxHandles == 0) {
    MS_TRC(2, cU("%s: maxHandles out of range\n"), fn);
    return MSEINVAL;
  }
  if (!ms_mtx_init.load()) {
    // The thread library's locks do nothing before it is started; the
    // table's lock must hold from its first use.
    unsigned trc = ThrProcInit();
    if (trc == 0) trc = ThrMtxInit(&ms_mtx, "MS (message handling interface, multithreaded)");
    if (trc != 0) {
      ThrErrSet(__LINE__, cU("ThrRwlInit"), trc);
      return MSEINTERN;
    }
    MS_TRC(2, cU("%s: ThrMtxInit ok\n"), cU("MsRInitMtx"));
    // Set only after the lock was made, so a failed attempt is repeated by the next MsRInit.
    ms_mtx_init = true;
  }
  // Runs before the table is allocated: a failure here leaves nothing to free, and MsRInit can be
  // called again.
  int rc = NiInit2(NI_DEFAULT_HDLS);
  if (rc != 0) {
    ZOR_UC text[128];
    snprintfUc(text, 128, cU("NiInit2(%d) failed (%s)"), static_cast<int>(maxHandles),
               NiErrStr(rc));
    TabErrSet(__LINE__, text);
    return MSENILAYER;
  }
  // The byte count is printed whole: from 2^31 bytes on an int would show
  // a negative size to the trace reader.
  const auto bytes = static_cast<unsigned long long>(maxHandles) * sizeof(MS_CONN);
  MS_CONN *tab = NewTable(maxHandles);
  if (tab == nullptr) {
    MS_TRC(2, cU("%s: mallocR(%llu) failed (%s)\n"), fn, bytes, SysToUc(strerror(ENOMEM)).c_str());
    ErrSet(MS_COMPNAME, MS_ERR_VERSION, MS_MODULE_TAB, __LINE__,
           cU("MSENOMEM: can't allocate %llu bytes"), MSENOMEM, cU(""), bytes);
    return MSENOMEM;
  }
  // The count goes first and the table pointer last, with release. In the other order a thread
  // could find the table with a count of 0 and refuse a good handle.
  ms_max_conn.store(maxHandles, std::memory_order_relaxed);
  ms_connection.store(tab, std::memory_order_release);
  MS_TRC(2, cU("%s: allocated %d handles\n"), fn, static_cast<int>(maxHandles));
  return 0;
}

// Takes the table out of sight first, so new lookups get MSENOTINIT, then resets every slot and
// frees the memory. No other thread may still be using a record. The lock and its flag stay, and
// the next MsRInit reuses them.
void MsIResetTableForTest(void) {
  std::lock_guard<std::mutex> guard(ms_init_lock);
  MS_CONN *tab = ms_connection.exchange(nullptr);
  const unsigned n = ms_max_conn.exchange(0);
  if (tab == nullptr) return;
  for (unsigned i = 0; i < n; ++i) MsIReset(&tab[i]);
  FreeTable(tab, n);
}

// Hands out the lowest free slot: with 0 and 2 claimed, the new handle is 1. A full table gives
// MSENOMEM.
int MsRCreateHdl(int *pHandle) {
  const ZOR_UC *fn = cU("MsRCreateHdl");
  MS_CONN *tab = nullptr;
  int rc = SlotCallChecks(fn, pHandle, &tab);
  if (rc != 0) return rc;
  unsigned trc = ThrMtxLock(&ms_mtx);
  if (trc != 0) {
    ThrErrSet(__LINE__, cU("ThrMtxLock"), trc);
    return MSEINTERN;
  }
  // Relaxed reads are enough from here on, since in_use changes only under the lock held now.
  const unsigned n = ms_max_conn.load(std::memory_order_relaxed);
  unsigned slot = 0;
  while (slot < n && tab[slot].in_use.load(std::memory_order_relaxed)) ++slot;
  if (slot == n) {
    MS_TRC(2, cU("%s: no free slot available\n"), fn);
    ThrMtxUnlock(&ms_mtx);
    return MSENOMEM;
  }
  // The record is reset before in_use is set with release, so a lookup that sees the slot claimed
  // also sees it in its reset state.
  MsIReset(&tab[slot]);
  tab[slot].slot_index = static_cast<int>(slot);
  tab[slot].in_use.store(1, std::memory_order_release);
  trc = ThrMtxUnlock(&ms_mtx);
  if (trc != 0) {
    ThrErrSet(__LINE__, cU("ThrMtxUnlock"), trc);
    return MSEINTERN;
  }
  MS_TRC(2, cU("%s: allocated slot %d\n"), fn, static_cast<int>(slot));
  *pHandle = static_cast<int>(slot);
  return 0;
}

int MsRDeleteHdl(int *pHandle) {
  const ZOR_UC *fn = cU("MsRDeleteHdl");
  MS_CONN *tab = nullptr;
  int rc = SlotCallChecks(fn, pHandle, &tab);
  if (rc != 0) return rc;
  const int h = *pHandle;
  // Must come before tab[h] is touched; the count does not change while the table stands, so the
  // lock is not needed for it.
  if (h < 0 || static_cast<unsigned>(h) >= ms_max_conn.load(std::memory_order_relaxed)) {
    MS_TRC(2, cU("%s: OutHandle (%d) out of range\n"), fn, h);
    return MSEINVHDL;
  }
  unsigned trc = ThrMtxLock(&ms_mtx);
  if (trc != 0) {
    ThrErrSet(__LINE__, cU("ThrMtxLock"), trc);
    return MSEINTERN;
  }
  // Stays the result when the slot is not claimed, as on a second delete of the same handle.
  // *pHandle is set to -1 in that case too.
  int result = MSEINVHDL;
  // Tested under the lock: of two threads deleting one handle, just one resets the slot.
  if (tab[h].in_use.load(std::memory_order_relaxed)) {
    MsIReset(&tab[h]);
    tab[h].slot_index = -1;
    tab[h].in_use.store(0, std::memory_order_release);
    result = 0;
  }
  trc = ThrMtxUnlock(&ms_mtx);
  if (trc != 0) {
    ThrErrSet(__LINE__, cU("ThrMtxUnlock"), trc);
    return MSEINTERN;
  }
  MS_TRC(2, cU("%s: freed slot %d\n"), fn, h);
  *pHandle = -1;
  return result;
}

/* ------------------------------------------------------------- attach */

int MsAttach(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype, const ZOR_UC *host,
             const ZOR_UC *service) {
  // The plain attach is MsAttach2 with the domain fixed to MS_WAS, and MsAttach2 is MsAttach3
  // without a release text and with zero release numbers.
  return MsIAttach(&my_ms_conn, myname, myserv, mytype, host, service, MS_VERSION, MS_WAS, nullptr,
                   0, 0, 0);
}
int MsRAttach(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
              const ZOR_UC *host, const ZOR_UC *service) {
  MS_SLOT(h, conn);
  return MsIAttach(conn, myname, myserv, mytype, host, service, MS_VERSION, MS_WAS, nullptr, 0, 0,
                   0);
}
int MsAttach2(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype, const ZOR_UC *host,
              const ZOR_UC *service, unsigned char domain) {
  return MsIAttach(&my_ms_conn, myname, myserv, mytype, host, service, MS_VERSION, domain, nullptr,
                   0, 0, 0);
}
int MsRAttach2(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
               const ZOR_UC *host, const ZOR_UC *service, unsigned char domain) {
  MS_SLOT(h, conn);
  return MsIAttach(conn, myname, myserv, mytype, host, service, MS_VERSION, domain, nullptr, 0, 0,
                   0);
}
int MsAttach3(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype, const ZOR_UC *host,
              const ZOR_UC *service, unsigned char domain, const ZOR_UC *relText, int rel1,
              int rel2, int rel3) {
  return MsIAttach(&my_ms_conn, myname, myserv, mytype, host, service, MS_VERSION, domain, relText,
                   rel1, rel2, rel3);
}
int MsRAttach3(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
               const ZOR_UC *host, const ZOR_UC *service, unsigned char domain,
               const ZOR_UC *relText, int rel1, int rel2, int rel3) {
  MS_SLOT(h, conn);
  return MsIAttach(conn, myname, myserv, mytype, host, service, MS_VERSION, domain, relText, rel1,
                   rel2, rel3);
}
int MsAttachAsync(const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
                  const ZOR_UC *host, const ZOR_UC *service, unsigned char domain,
                  MS_CONN **ppConn) {
  // The closing 1 is the async switch, the argument that AttachJ2EE fills from its own async
  // parameter.
  return MsIAttachEx(&my_ms_conn, myname, myserv, mytype, host, service, MS_VERSION, domain,
                     nullptr, 0, 0, 0, MS_LOGIN_2, nullptr, 0, nullptr, nullptr, ppConn, 1);
}
int MsRAttachAsync(int h, const ZOR_UC *myname, const ZOR_UC *myserv, unsigned char mytype,
                   const ZOR_UC *host, const ZOR_UC *service, unsigned char domain,
                   MS_CONN **ppConn) {
  MS_SLOT(h, conn);
  return MsIAttachEx(conn, myname, myserv, mytype, host, service, MS_VERSION, domain, nullptr, 0, 0,
                     0, MS_LOGIN_2, nullptr, 0, nullptr, nullptr, ppConn, 1);
}

namespace {
// Fixes what the J2EE attaches share: the server name "-", the domain MS_J2EE and no release text.
// Null is passed for the connection pointer, so unlike MsAttachAsync these calls hand none back,
// even when async is set.
int AttachJ2EE(MS_CONN *conn, const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
               const ZOR_UC *service, unsigned char iflag, const void *loginData, int loginLen,
               void *answerBuf, int *pAnswerLen, int async) {
  return MsIAttachEx(conn, myname, cU("-"), mytype, host, service, MS_VERSION, MS_J2EE, nullptr, 0,
                     0, 0, iflag, loginData, loginLen, answerBuf, pAnswerLen, nullptr, async != 0);
}
// The type numbers do not follow the constants: 1 gives MS_J2EE_LOGIN_2 and 2 gives MS_J2EE_LOGIN.
// Any type but 1 to 3 gives MSEINTERN and leaves *pFlag alone. The trace names MsAttachJ2EE2 for
// the handle form as well.
int J2EEFlag(int type, unsigned char *pFlag) {
  switch (type) {
    case 1: *pFlag = MS_J2EE_LOGIN_2; return 0;
    case 2: *pFlag = MS_J2EE_LOGIN; return 0;
    case 3: *pFlag = MS_J2EE_LOGIN_3; return 0;
    default:
      MS_TRC_ERR(cU("%s: type [%d] is not allowed\n"), cU("MsAttachJ2EE2"), type);
      return MSEINTERN;
  }
}
}  // namespace

int MsAttachJ2EE(const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
                 const ZOR_UC *service, int j2ee, const void *loginData, int loginLen,
                 void *answerBuf, int *pAnswerLen, int async) {
  // A non-zero j2ee equals type 2 of MsAttachJ2EE2, and zero equals type 1.
  return AttachJ2EE(&my_ms_conn, myname, mytype, host, service,
                    j2ee ? MS_J2EE_LOGIN : MS_J2EE_LOGIN_2, loginData, loginLen, answerBuf,
                    pAnswerLen, async);
}
int MsAttachJ2EE2(const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
                  const ZOR_UC *service, int type, const void *loginData, int loginLen,
                  void *answerBuf, int *pAnswerLen, int async) {
  unsigned char flag = 0;
  int rc = J2EEFlag(type, &flag);
  if (rc != 0) return rc;
  return AttachJ2EE(&my_ms_conn, myname, mytype, host, service, flag, loginData, loginLen,
                    answerBuf, pAnswerLen, async);
}
int MsRAttachJ2EE2(int h, const ZOR_UC *myname, unsigned char mytype, const ZOR_UC *host,
                   const ZOR_UC *service, int type, const void *loginData, int loginLen,
                   void *answerBuf, int *pAnswerLen, int async) {
  // The handle is resolved first, so a bad handle is reported even when the type is wrong too.
  MS_SLOT(h, conn);
  unsigned char flag = 0;
  int rc = J2EEFlag(type, &flag);
  if (rc != 0) return rc;
  return AttachJ2EE(conn, myname, mytype, host, service, flag, loginData, loginLen, answerBuf,
                    pAnswerLen, async);
}

/* -------------------------------------------------- connection as a whole */

int MsDetach(void) { return MsIDetach(&my_ms_conn); }
int MsRDetach(int h) {
  MS_SLOT(h, conn);
  return MsIDetach(conn);
}
int MsAfterExchange(int rc) { return MsIAfterExchange(&my_ms_conn, cU("MsAfterExchange"), rc); }
int MsIsAttached(void) { return MsIIsAttached(&my_ms_conn); }
int MsRIsAttached(int h, unsigned char *pFlag) {
  MS_SLOT(h, conn);
  if (pFlag == nullptr) return MSEINVAL;
  *pFlag = static_cast<unsigned char>(MsIIsAttached(conn));
  return 0;
}
int MsFreeResource(void) { return MsIFreeResource(&my_ms_conn); }
int MsRFreeResource(int h) {
  MS_SLOT(h, conn);
  return MsIFreeResource(conn);
}

namespace {
int PrvGetHdl(MS_CONN *conn, NI_HDL *pNiHdl, bool withExit, MS_EXIT_FN exitFn) {
  // After this test the output is preset to the invalid handle, so a failed call leaves no stale
  // one with the caller.
  if (pNiHdl == nullptr) return MSEINVAL;
  *pNiHdl = NI_INVALID_HDL;
  // withExit is separate from exitFn so that MsPrvGetHdl2 with a null function still takes the
  // second operation.
  int rc = withExit ? MsIPrvGetHdl2(conn, exitFn) : MsIPrvGetHdl(conn);
  if (rc == 0) *pNiHdl = conn->hdl;
  return rc;
}
}  // namespace

int MsPrvGetHdl(NI_HDL *pNiHdl) { return PrvGetHdl(&my_ms_conn, pNiHdl, false, nullptr); }
int MsRPrvGetHdl(int h, NI_HDL *pNiHdl) {
  MS_SLOT(h, conn);
  return PrvGetHdl(conn, pNiHdl, false, nullptr);
}
int MsPrvGetHdl2(NI_HDL *pNiHdl, MS_EXIT_FN exitFn) {
  return PrvGetHdl(&my_ms_conn, pNiHdl, true, exitFn);
}
int MsRPrvGetHdl2(int h, NI_HDL *pNiHdl, MS_EXIT_FN exitFn) {
  MS_SLOT(h, conn);
  return PrvGetHdl(conn, pNiHdl, true, exitFn);
}

// MsIParam takes a pointer for both directions; here it points at the local copy, so nothing
// written through it reaches the caller.
int MsSetParam(int param, int value) { return MsIParam(&my_ms_conn, MS_PARAM_SET, param, &value); }
int MsRSetParam(int h, int param, int value) {
  MS_SLOT(h, conn);
  return MsIParam(conn, MS_PARAM_SET, param, &value);
}
int MsGetParam(int param, int *pValue) {
  if (pValue == nullptr) return MSEINVAL;
  return MsIParam(&my_ms_conn, MS_PARAM_GET, param, pValue);
}
int MsRGetParam(int h, int param, int *pValue) {
  MS_SLOT(h, conn);
  // Tested after the handle: a bad handle with a null pValue gives the slot's code, not MSEINVAL.
  if (pValue == nullptr) return MSEINVAL;
  return MsIParam(conn, MS_PARAM_GET, param, pValue);
}
int MsRSetTimeS(int h, int ms) {
  MS_SLOT(h, conn);
  // Stored as given, with no range check; MsRGetTimeS reads the same field back.
  conn->ms_timeS = ms;
  return 0;
}
int MsRGetTimeS(int h, int *pMs) {
  MS_SLOT(h, conn);
  if (pMs == nullptr) return MSEINVAL;
  *pMs = conn->ms_timeS;
  return 0;
}
int MsRSetTimeL(int h, int ms) {
  MS_SLOT(h, conn);
  conn->ms_timeL = ms;
  return 0;
}
int MsRGetTimeL(int h, int *pMs) {
  MS_SLOT(h, conn);
  if (pMs == nullptr) return MSEINVAL;
  *pMs = conn->ms_timeL;
  return 0;
}
int MsLastNiRc(void) { return MsILastNiRc(&my_ms_conn); }
int MsRLastNiRc(int h) {
  MS_SLOT(h, conn);
  return MsILastNiRc(conn);
}
void MsErrSet(int rc) { MsIErrSet(&my_ms_conn, rc); }
void MsRErrSet(int h, int rc) {
  MS_CONN *conn = nullptr;
  // There is no result to carry the failure, so a bad handle ends the call with no error set.
  if (MsISlot(h, &conn) != 0) return;
  MsIErrSet(conn, rc);
}

namespace {
// The key text: the calling thread's until its next key text (two threads
// formatting keys never mix their texts), readable after the thread ended
// until a later thread takes the slot.
struct KeyText {
  // Eight key bytes give 16 hex digits, plus the terminator.
  ZOR_UC text[17];
};
ZorLasting<ZorResultStore<KeyText>> gKeyText;
}  // namespace

const ZOR_UC *MsKeyToStr(const ZOR_RAW *key) {
  KeyText *mine = gKeyText.value.MineOrNull();
  // Without a slot for this thread a constant text is returned, so callers can print the result
  // without a null test.
  if (mine == nullptr) return cU("?");
  ZOR_UC *text = mine->text;
  static const ZOR_RAW kZero[8] = {0};
  // A null key and a key of zero bytes both read "-".
  if (key == nullptr || memcmp(key, kZero, 8) == 0) {
    text[0] = '-';
    text[1] = 0;
    return text;
  }
  // Each round writes two digits and a terminator that the next round overwrites; the last one
  // lands at index 16. The bytes 01 to 08 give "0102030405060708".
  for (int i = 0; i < 8; ++i) snprintfUc(text + 2 * i, 3, cU("%2.2X"), key[i]);
  return text;
}
