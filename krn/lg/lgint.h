// Internals of the logon groups (LgI*): the settings, the error recording,
// lg_mtx, the connection, the rings, the storage readers, the list
// builders, the server choice and the group cache. Not for callers outside
// krn/lg (the tests and fuzz targets reach the parsers through it).
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "krn/ad/ad.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/lg/lg.h"
#include "krn/ms/ms.h"

#define LG_TRC(level, ...) DPTRC(level, tf, __VA_ARGS__)
#define LG_TRC_ERR(...) DPTRCERR(tf, __VA_ARGS__)
#define LG_TRC_WARN(...) DPTRCWARN(tf, __VA_ARGS__)

inline constexpr int LG_ERR_VERSION = 5;
#define LG_COMPNAME cU("LG")
// The Windows build names its source without the "_mt" of the others.
#ifdef _WIN32
#define LG_MODULE cU("lgxx")
#else
#define LG_MODULE cU("lgxx_mt")
#endif

/* ---------------------------------------------------------------- settings */

extern std::atomic<int> lg_timeout;
extern std::atomic<int> lg_lb_timeout;
extern std::atomic<int> lg_lb_requests;
extern std::atomic<int> lg_lb_cache_timeout;
extern std::atomic<int> lg_getj2ee;

// Hooks of the internal mode; lg_client_is_msgserver once one is set.
extern std::atomic<LG_MSGETNAME_FN> lg_msgetname;
extern std::atomic<LG_MSGETSNC_FN> lg_msgetsnc;
extern std::atomic<LG_MSCHKVHOST_FN> lg_mschkvhost;
extern std::atomic<LG_MSCHKVHOST2_FN> lg_mschkvhost2;
extern std::atomic<LG_MSLIST_FN> lg_mslist;
extern std::atomic<int> lg_client_is_msgserver;

/* ------------------------------------------------------------------ texts */

// Copies src into dst of size characters, cut and terminated (nothing for
// size < 1; an empty text for a null src).
void LgICpy(ZOR_UC *dst, int size, const ZOR_UC *src);
// The same for at most n characters of src.
void LgICpyN(ZOR_UC *dst, int size, const ZOR_UC *src, int n);
// A host or route string as traces and error texts may show it: every
// password "***".
const ZOR_UC *LgISecHost(const ZOR_UC *host, ZOR_UC *buf, int size);
inline constexpr int LG_SECHOST_LEN = 512;
inline const ZOR_UC *LgIOr(const ZOR_UC *s) { return s != nullptr ? s : cU("(null)"); }

/* ------------------------------------------------------------------ errors */

inline constexpr int LG_ERRTXT_LEN = 256;
// The calling thread's argument text of the error being recorded: valid
// until its next LgIErrtxtSet, also after the thread ended ("" when no
// memory is left for the thread's text).
const ZOR_UC *LgIErrtxt(void);
void LgIErrtxtSet(const ZOR_UC *format, ...) ZOR_UC_PRINTF(1, 2);
// A heap copy of s (freed with free); null when no memory, with the
// thread's errtxt "strdupU %d bytes failed (%s)" (the bytes with the
// terminator, the system's error text) for the caller's record.
ZOR_UC *LgIDup(const ZOR_UC *s);
// Records code with its text, the placeholder filled by arg (null: the
// thread's errtxt); fn becomes the detail. LgIErrNum fills a number.
void LgIErr(int code, const ZOR_UC *arg, const ZOR_UC *fn, int line);
void LgIErrNum(int code, int arg, const ZOR_UC *fn, int line);
// Records code with the text of text_code.
void LgIErrAs(int code, int text_code, const ZOR_UC *arg, const ZOR_UC *fn, int line);
// The text of a code ("%s"/"%d" where it takes an argument).
const ZOR_UC *LgIErrFormat(int code);
// The causes behind -101 and -102, per thread.
void LgISetMsRc(int rc);
void LgISetNiRc(int rc);
// The time-out record of a message-server wait (msrc the MS code, kept
// for a -101 that wraps it): -4.
int LgITimeout(int msrc, const ZOR_UC *fn, int line);
// The wait to give one message-server request: lg_timeout bounds each wait
// for an answer, not a look-up as a whole, so that a live server that is
// slow on every answer still serves a look-up of many answers. A request
// that may receive up to periods times before it gives up (a single
// receive 1, an opcode exchange LG_MS_OP_WAITS empty waits) gets its share,
// so that it too ends within lg_timeout and still takes an answer that
// comes within it. An answer must be complete within the receive's wait:
// its first bytes start no new wait for the rest, so a server that
// trickles an answer out slower than that fails the request with a
// time-out. 0 or less is passed on as it is.
inline constexpr int LG_MS_OP_WAITS = 3;
int LgIWaitMs(int periods = 1);
// An MS result that is no time-out: kept, -101.
int LgIMsLayer(int rc);

/* ------------------------------------------------------------------ lg_mtx */

// Runs work under lg_mtx. A lock failure records -13.
int LgILockRun(const ZOR_UC *fn, int (*work)(void *), void *arg);
template <class F>
int LgILocked(const ZOR_UC *fn, F &&f) {
  using Fn = std::remove_reference_t<F>;
  return LgILockRun(
      fn, [](void *p) { return (*static_cast<Fn *>(p))(); }, &f);
}
// 1 while the calling thread holds lg_mtx (checks of the tests).
int LgIHoldsMtx(void);
// Runs work under lg_mtx, or at once when the calling thread holds it
// already (a call from within a locked request, as from a hook).
template <class F>
int LgIUnlessHeld(const ZOR_UC *fn, F &&f) {
  return LgIHoldsMtx() ? f() : LgILocked(fn, f);
}

/* -------------------------------------------------------------- connection */

int LgIAllocAdm(const ZOR_UC *host, const ZOR_UC *service);
int LgIAttach(const ZOR_UC *host, const ZOR_UC *service);
int LgIDetach(const ZOR_UC *host, int force);
// Before a question on a connection the message-server client dropped (it
// was lost, or an exchange gave up on its answer, which could otherwise be
// taken for a later question): attaches anew. A failed attach leaves its
// cause for the question, which then fails as not attached.
void LgIAttachAgain(void);
// A time's ctime text cut at 32 characters less the line end, in text (32).
const ZOR_UC *LgITimeText(time_t t, ZOR_UC *text);
// The registered host and service (null when none).
const ZOR_UC *LgIMsHost(void);
const ZOR_UC *LgIMsServ(void);

/* -------------------------------------------------------------------- rings */

// 128 arrays of one kind: each build frees the array of 128 builds before.
struct LgRing {
  void *arr[LG_RING_SIZE];
  int next;
};
// A zeroed array of count entries of size bytes in the ring's next slot;
// null after recording "out of memory" (-2).
void *LgIRingTake(LgRing *ring, int count, size_t size, const ZOR_UC *fn);
extern LgRing lg_cllist_array, lg_cllist_snc_array, lg_aslist_array, lg_aslist_snc_array,
    lg_cllist_lb_array, lg_aslist_lb_array;

/* ----------------------------------------------------------------- storage */

// One storage exchange: the block of the records is sent (or executed in
// internal mode) and each answering record (errnum 0, opcode 21) is handed
// to take; a record with another errnum to other (may be null). 0, -1, -4,
// -101.

typedef void (*LG_ANSWER_FN)(const AD_REC *rec, void *arg);
int LgIExchange(AD_REC *recs, int n, int dump, LG_ANSWER_FN take, LG_ANSWER_FN other, void *arg);
int LgIGetSingleTextAdm(const ZOR_UC *name, ZOR_UC *out, int raw, int *value_len);
int LgIGetAllTextAdm(ZOR_UC **array, int *count, int raw, int *value_len);
// The group records as a listing reads them: group's own (into single) or,
// without a group, all of them (*recs then the storage's array). 0 with
// *recs, *n and *value_len set; 1 when the group has no record; otherwise
// the reader's code (a failed exchange left its cause for -101 and -4),
// which each caller reports and traces by its own rule.
int LgIReadGroupTexts(const ZOR_UC *group, ZOR_UC *single, ZOR_UC **recs, int *n, int *value_len);
int LgIGetShortText(const ZOR_UC *key, ZOR_UC *text, int size);
int LgIGetInteger(const ZOR_UC *key, int *values);
int LgIGetAllAdm(int *int_count, void **ints, int *text_count, void **texts, int *ltext_count,
                 void **ltexts);
int LgIClListLb(LG_LIST_ENTRY **list, int *count, const ZOR_UC *group);
// Walks the answer block of a storage exchange (len bytes) as the exchange
// does: 0, or LGEINTERN for a block the reader refuses.
int LgIWalkAnswer(const void *block, int len, LG_ANSWER_FN take, LG_ANSWER_FN other, void *arg);
// One answering record of a read-all copied into a 60-byte entry (kind 1
// integers, 2 short texts; raw keeps all 40 value bytes) or, for kind 0,
// sorted by its own kind (3 long texts: refused). 0, or LGEINTERN when
// the record is not of the kind.
[[nodiscard]] int LgICopyAnswer(const AD_REC *rec, int kind, int raw, ZOR_UC *out);

// Group records. A 60-byte entry (name and value, value_len the value's
// length) into an LG_LIST_ENTRY and an LG_CLLIST: 1 kept, 0 skipped (no
// eyecatcher, blank name, unknown version), LGEINTERN for a value shorter
// than 20.
int LgIParseGroup(const ZOR_UC *rec, int value_len, LG_LIST_ENTRY *entry, LG_CLLIST *cl);

/* ------------------------------------------------------------------- lists */

int LgIApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_ASLIST **servers,
                   int *server_count, LG_CLLIST **groups, int *group_count);
int LgIClList(LG_CLLIST **list, int *count, const ZOR_UC *group);
int LgIClListSnc(LG_CLLIST_SNC **list, int *count, const ZOR_UC *group);
// One server entry from a client-list entry; *j2ee (may be null) cleared
// when the server reports system services.
void LgIFillAsList(LG_ASLIST *entry, const MSXXLIST *cl, int *j2ee);
int LgIGetJ2eeInfo(LG_ASLIST *entry);
// The SNC name of the server at an address and port text into name
// (LG_SNC_LEN + 1 characters): 0, an MSOP result, an MS code or -102.
int LgIGetSncname(ZOR_UC *name, const ZOR_UC *addr, const ZOR_UC *port);
int LgISncAdrX(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, const ZOR_UC *host,
               const ZOR_UC *service, const ZOR_UC *server, ZOR_UC *host_out, ZOR_UC *service_out,
               const ZOR_UC **sncname);
int LgIAdrPortToName(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *addr,
                     const ZOR_UC *port, const ZOR_UC **name);

/* ------------------------------------------------------------------ choice */

// The message server's clients that have message types (the hook's list as
// it comes in internal mode): 0, -4, -101; the list stays the client's.
int LgIClientList(MSXXLIST **list, int *count, const ZOR_UC *fn);
int LgIGetAppSrv(LG_LIST_ENTRY *slot, int snc, int weighted);
// The seed of a preparation: seconds plus microseconds of now.
unsigned LgISeed(void);
// Random tie values (seed given), values by favourite type, the sort.
void LgIPrepare(LG_LIST_ENTRY *slot, unsigned seed);
int aslist_comp(const LG_ASLIST_LB *a, const LG_ASLIST_LB *b);
// The server of a slot chosen by quality, its quality lowered; null when
// none. *rc a failure of an SNC read (0 otherwise). addr receives the
// address to return (override or the server's). mshost and msserv are the
// look-up's message server, attached for SNC names not yet read: a slot
// that answers from the cache has no connection of its own.
LG_ASLIST_LB *LgIChoose(LG_LIST_ENTRY *slot, const ZOR_UC *mshost, const ZOR_UC *msserv, int snc,
                        int entry, int vhost_id, int vhost_value, ZOR_UC *addr, int addr_size,
                        int *rc);
// The quality step of a chosen server: delta and quality after it.
void LgIStep(int *quality, int *delta);
// The address after "IP=" in a stored text (up to a comma) into out; 0
// when the text holds none.
int LgIIpOverride(const ZOR_UC *text, ZOR_UC *out, int size);
// 1 when group id g (1..32) is set in mask, else 0.
int LgIInGroup(int mask, int group_id);

/* -------------------------------------------------------------------- cache */

// One look-up of a logon group: the question and where its answers go.
// addr and port must be given; every other output may be null (a null
// sncname asks for no SNC name). Sizes count characters with the NUL.
struct LG_GROUP_REQ {
  const ZOR_UC *mshost = nullptr;  // message server host; null: the profile's
  const ZOR_UC *msserv = nullptr;  // its service; null: the profile's
  const ZOR_UC *group = nullptr;   // the group's name
  ZOR_UC *addr = nullptr;          // the chosen server's address
  int addr_size = 0;
  uint16_t *port = nullptr;   // its port
  ZOR_UC *release = nullptr;  // its release
  int release_size = 0;
  ZOR_UC *sncname = nullptr;  // its SNC name
  int sncname_size = 0;
  unsigned char *lb = nullptr;  // 1 when a load-balanced choice was made
  ZOR_UC *instance = nullptr;   // its instance name
  int instance_size = 0;
  LG_LIST_ENTRY **entry = nullptr;  // the cache slot that answered (valid until the next look-up)
  int vhost_id = -1;                // virtual host id; -1 for every caller of this library
  int vhost_value = 0;
};
// The look-up (the caller holds lg_mtx): 0 or a logon-group code.
int LgIGroupReq(const LG_GROUP_REQ &req);
// The same under lg_mtx (created on first use); a lock failure is LGEINTERN2.
int LgIGroupReqLocked(const LG_GROUP_REQ &req);
// What a details look-up gives: the chosen server's address, port,
// release and instance, the load-balance mark and the cache slot.
struct LG_DETAILS {
  ZOR_UC addr[45] = {};
  uint16_t port = 0;
  ZOR_UC release[16] = {};
  unsigned char lb = 0;
  ZOR_UC instance[41] = {};
  LG_LIST_ENTRY *entry = nullptr;
};
// A details look-up of group into d (the caller holds lg_mtx); sncname,
// when not null, takes the SNC name. LgIGroupReq's codes.
int LgIGroupDetails(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, LG_DETAILS *d,
                    ZOR_UC *sncname = nullptr, int sncname_size = 0);
// The look-up with its fields as arguments (LgIGroupReq's thin form).
int LgIGroupX(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
              int addr_size, uint16_t *port, ZOR_UC *release, int release_size, ZOR_UC *sncname,
              int sncname_size, unsigned char *lb, ZOR_UC *instance, int instance_size,
              LG_LIST_ENTRY **entry, int vhost_id, int vhost_value);
// LgIGroupReqLocked with its fields as arguments.
int LgIGroup(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
             int addr_size, uint16_t *port, ZOR_UC *release, int release_size, ZOR_UC *sncname,
             int sncname_size, unsigned char *lb, ZOR_UC *instance, int instance_size,
             LG_LIST_ENTRY **entry, int vhost_id, int vhost_value);
void LgIGroupFree(LG_LIST_ENTRY *slot);
// The cache's slots (tests look at them under lg_mtx) and the clock of a
// lookup (a seam of the tests: null is the steady clock in seconds).
LG_LIST_ENTRY *LgICache(void);
extern std::atomic<time_t (*)(void)> lg_clock;
// The clock a lookup stamps and ages the slots on: lg_clock when set, else
// the steady clock in seconds (never the wall clock: see lggroup.cpp).
time_t LgINow(void);
// A slot's stamp as the time of day it was taken (for traces, reports and
// the entry handed out); 0, "never", stays 0, and so does every stamp of
// lg_clock.
time_t LgIWallOf(time_t stamp);
