// Logon groups: which application server of a logon group to log on to.
//
// A logon group is a named set of application servers that a message server
// administers. The group's record lives in the message server's storage as a
// short-text entry (LG_GROUP_REC, versions 1 to 4); the values a server is
// ranked by live in an integer and a short-text entry named after it. The
// functions here read those entries through admin blocks of the
// message-server client, keep up to 32 groups in a cache, choose a server
// by the group's favourite type and list the groups and servers of a
// message server.
//
// Results: 0, or one of the LGE* codes below (negative). Every failure
// records the calling thread's error information with component "LG".
//
// Threads: every entry point that touches the message server, the cache,
// the rings or the connection serialises on one process-wide mutex, lg_mtx,
// for the whole request, message-server exchanges included: the
// message-server client's default connection and the admin layer's areas
// are not guarded by those layers. Settings are atomics; the last
// message-server and NI codes and the argument text of an error are per
// thread.
//
// Lists: the lists that the list functions hand out live in rings of 128
// arrays per kind, which this module owns; a list stays valid until 128
// further lists of its kind have been built. The caller never frees them.
// Lists of the storage readers and of LgApplSrvList4Group are heap arrays
// that the caller frees with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "zortypes.h"

/* ---------------------------------------------------------- return codes */

inline constexpr int LG_O_K = 0;
inline constexpr int LGEINTERN = -1;  // a request, block or answer could not be built or read
inline constexpr int LGENOMEM = -2;
inline constexpr int LGEINVAL = -3;    // bad argument
inline constexpr int LGETIMEOUT = -4;  // the message server did not answer in time
inline constexpr int LGENOSNCACTIVE = -5;
inline constexpr int LGEGRPNOTFOUND = -6;
inline constexpr int LGESRVNOTFOUND = -7;
inline constexpr int LGENOSERVER = -8;
inline constexpr int LGENOGROUPS = -9;
inline constexpr int LGENOSNCACTIVEG = -10;
inline constexpr int LGENOENT = -11;  // no such storage entry
inline constexpr int LGEACCESSDENIED = -12;
inline constexpr int LGEINTERN2 = -13;   // the mutex failed
inline constexpr int LGENORFC = -14;     // named only; nothing produces it
inline constexpr int LGEMSLAYER = -101;  // the message-server code is kept per thread
inline constexpr int LGENILAYER = -102;  // the NI code is kept per thread

/* --------------------------------------------------------------- settings */

inline constexpr int LG_TIMEOUT = 1;           // ms of every message-server wait (10000)
inline constexpr int LG_LB_TIMEOUT = 2;        // kept only (60000)
inline constexpr int LG_LB_REQUESTS = 3;       // kept only (1000)
inline constexpr int LG_LB_CACHE_TIMEOUT = 4;  // ms an outdated group may still answer (60000)

/* ----------------------------------------------------------------- sizes */

inline constexpr int LG_GROUP_NAME_LEN = 20;
inline constexpr int LG_CACHE_SLOTS = 32;
inline constexpr int LG_RING_SIZE = 128;
inline constexpr int LG_ADDR_LEN = 46;  // address text with its NUL
inline constexpr int LG_PORT_LEN = 12;
inline constexpr int LG_RELEASE_LEN = 5;
inline constexpr int LG_SNC_LEN = 256;
inline constexpr int LG_PAGE = 290;        // entries of one positioned read-all
inline constexpr int LG_MAX_PAGES = 1000;  // a read-all stops there (290,000 entries)
inline constexpr int LG_ENTRY_LEN = 60;    // short-text and integer entries handed out
inline constexpr int LG_LTEXT_ENTRY_LEN = 220;

/* ------------------------------------------------------------------ lists */
// Every text field is NUL-terminated within its width.

// One logon group.
struct LG_CLLIST {
  ZOR_UC cname[21];             // group name
  ZOR_UC hadrstr[LG_ADDR_LEN];  // address of the group's own server
  ZOR_UC snrstr[LG_PORT_LEN];   // its port, decimal
  ZOR_UC release[LG_RELEASE_LEN];
};
struct LG_CLLIST_SNC {
  LG_CLLIST cl;
  ZOR_UC snc[LG_SNC_LEN];  // SNC name of that server, or empty
};

// One application server.
struct LG_ASLIST {
  ZOR_UC asname[41];  // server name
  ZOR_UC hname[33];   // host name
  ZOR_UC hadrstr[LG_ADDR_LEN];
  ZOR_UC sname[21];  // service name
  ZOR_UC snrstr[LG_PORT_LEN];
  ZOR_UC zorserv[41];  // message types, system services, "J2EE "
};
struct LG_ASLIST_SNC {
  LG_ASLIST as;
  ZOR_UC snc[LG_SNC_LEN];
};
static_assert(sizeof(ZOR_UC) != 1 || (sizeof(LG_CLLIST) == 84 && sizeof(LG_CLLIST_SNC) == 340 &&
                                      sizeof(LG_ASLIST) == 194 && sizeof(LG_ASLIST_SNC) == 450),
              "list entries keep their widths");

// SNC states of a cached server.
inline constexpr unsigned char LG_SNC_NONE = 0;
inline constexpr unsigned char LG_SNC_KNOWN = 1;
inline constexpr unsigned char LG_SNC_UNREAD = 2;

// One server of a cached group.
struct LG_ASLIST_LB {
  LG_ASLIST as;
  int intg[10];             // storage integers: [5] quality, [7] delta, [8] group mask, [9] dia_wp
  ZOR_UC text[41];          // stored text ("IP=" override)
  unsigned char text_flag;  // a text is stored
  int random;               // tie value, 1..1000 (0 for a single server)
  unsigned char snc_state;  // LG_SNC_*
  ZOR_UC snc[LG_SNC_LEN + 1];
};
inline constexpr int LG_QUALITY = 5, LG_DELTA = 7, LG_MASK = 8, LG_DIAWP = 9;

// One cache slot (and one parsed group record).
struct LG_LIST_ENTRY {
  unsigned char used;
  unsigned char lb;  // group id, timeout and logon count all >= 1
  ZOR_UC *mshost;    // owned heap copy
  ZOR_UC *msserv;    // owned heap copy of the service text
  uint16_t servno;   // port (host order) or route key
  ZOR_UC cname[21];
  ZOR_UC hadrstr[LG_ADDR_LEN];
  ZOR_UC snrstr[LG_PORT_LEN];
  ZOR_UC release[LG_RELEASE_LEN];
  int timeout;        // seconds
  int logon_counter;  // lookups it may still answer
  int logon_count;    // as stored
  int group_id;       // 0..255
  int fav_type;       // 0..255
  time_t first_read, last_read, stale_since;
  int server_count;
  int vhost_id;
  LG_ASLIST_LB *servers;  // owned heap array
};

/* ------------------------------------------------------ settings, errors */

// number & 0xFF selects the setting; 0, or LGEINVAL for another number.
int LgSetParam(int number, int value);
int LgGetParam(int number, int *value);
// Records a code in the calling thread's error information: -101 and -102
// re-raise the thread's last message-server or NI code; an error already
// recorded elsewhere, or an LG record of the same code, is kept; otherwise
// the code's text with "?" for its argument.
void LgErrSet(int code);
// The code's name ("LGEGRPNOTFOUND", ...) into buffer (>= 16) and returned;
// a null buffer gives the calling thread's buffer (valid until its next
// such call, and after the thread ended until a later thread's), or "?"
// when no room for it can be had.
const ZOR_UC *LgErrorText(int code, ZOR_UC *buffer);
// The printable error information into buffer (size >= 500): 0; -1 without
// information (buffer empty); LGEINVAL for null or a smaller size.
int LgGroupErrmsg(ZOR_UC *buffer, int size);
int LgReset(void);
int LgInit(void);
// The thread's last message-server and NI codes (behind -101 and -102).
int LgLastMsRc(void);
int LgLastNiRc(void);

/* ------------------------------------------------------------ connection */
// The connection of LgAttach stays for calls that name no host.
int LgAttach(const ZOR_UC *mshost, const ZOR_UC *msserv);
[[nodiscard]] int LgDetach(void);
// 1 when attached, with the calling thread's copies of the host and
// service (valid until its next call), else 0.
int LgIsAttached(const ZOR_UC **mshost, const ZOR_UC **msserv);
void LgGetJ2eeInfo(int flag);

// Hooks of a message server that links this code ("internal mode").
typedef int (*LG_MSGETNAME_FN)(const ZOR_UC *addr, const ZOR_UC *port, ZOR_UC *name, int size);
typedef int (*LG_MSGETSNC_FN)(const ZOR_UC *addr, const ZOR_UC *port, ZOR_UC *snc, int size);
typedef int (*LG_MSCHKVHOST_FN)(const LG_ASLIST_LB *server, int vhost_id, int vhost_value);
typedef int (*LG_MSCHKVHOST2_FN)(const ZOR_UC *addr, const ZOR_UC *port, int vhost_id,
                                 int vhost_value);
// The client list (an array the hook keeps) and its count; 0 or an MS code.
typedef int (*LG_MSLIST_FN)(struct MSXXLIST **list, int *count);
void LgMsGetNameByIpadr(LG_MSGETNAME_FN fn, const ZOR_UC *name);
void LgMsGetSnc(LG_MSGETSNC_FN fn, const ZOR_UC *name);
void LgMsSetMsChkVhost(LG_MSCHKVHOST_FN fn, const ZOR_UC *name);
void LgMsSetMsChkVhost2(LG_MSCHKVHOST2_FN fn, const ZOR_UC *name);
void LgMsGetList(LG_MSLIST_FN fn, const ZOR_UC *name);

/* ------------------------------------------------------- group lookups */
// mshost and msserv may be null to use the connection of LgAttach. port in
// host order. Outputs other than addr and port may be null.

int LgGroup(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
            uint16_t *port, ZOR_UC *release, unsigned char *lb, ZOR_UC *instance);
int LgGroupSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
               int addr_size, uint16_t *port, ZOR_UC *release, int release_size, unsigned char *lb,
               ZOR_UC *instance, int instance_size);
int LgGroupSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
               uint16_t *port, ZOR_UC *release, ZOR_UC *sncname, unsigned char *lb,
               ZOR_UC *instance);
int LgGroupSncSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
                  int addr_size, uint16_t *port, ZOR_UC *release, int release_size, ZOR_UC *sncname,
                  int sncname_size, unsigned char *lb, ZOR_UC *instance, int instance_size);
int LgGroupV(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, int vhost_id,
             int vhost_value, ZOR_UC *addr, int addr_size, uint16_t *port, ZOR_UC *release,
             int release_size, unsigned char *lb, ZOR_UC *instance, int instance_size);
int LgGroupSncV(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, int vhost_id,
                int vhost_value, ZOR_UC *addr, int addr_size, uint16_t *port, ZOR_UC *release,
                int release_size, ZOR_UC *sncname, int sncname_size, unsigned char *lb,
                ZOR_UC *instance, int instance_size);
// entry: a copy of the cache slot that answered (with its own server array),
// the calling thread's, valid until that thread's next details lookup.
// An address or SNC name that does not fit its room fails the lookup
// (LGEINVAL) with the outputs empty, as in every lookup of this family.
int LgGroupDetails(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
                   uint16_t *port, ZOR_UC *release, ZOR_UC *sncname, unsigned char *lb,
                   ZOR_UC *instance, LG_LIST_ENTRY **entry);
int LgGroupDetailsSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
                      int addr_size, uint16_t *port, ZOR_UC *release, int release_size,
                      ZOR_UC *sncname, int sncname_size, unsigned char *lb, ZOR_UC *instance,
                      int instance_size, LG_LIST_ENTRY **entry);
// The servers of a group (a heap array the caller frees) or, without load
// balancing, every server of the message server. Counts as a logon.
int LgApplSrvList4Group(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group,
                        LG_ASLIST **list, int *count);
// Free the cached entry of one group (host and service, when given, must
// match too) or of every group. 0 also when none matches.
int LgGroupFree(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group);
int LgGroupReread(void);
// The report of one group's resolution into buffer (size characters);
// *length the characters written.
int LgGroupDetails2Str(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group,
                       int with_snc, ZOR_UC *buffer, int size, int *length);
// "BEST", "RANDOM", "WEIGHTED_ROUND_ROBIN", "ROUND_ROBIN" or the decimal
// value into buffer (>= 24) and returned; "" for a null buffer.
const ZOR_UC *LgGetFavType(int type, ZOR_UC *buffer);

/* ---------------------------------------------------------------- lists */

// The lists are ring arrays of the library: each stays valid until 128
// further builds of its kind by any thread (a lookup of a load-balanced
// group is one). A caller beside other threads of the logon groups copies
// them while it holds lg_mtx, or takes LgApplSrvInfoWithSncCopy.
int LgApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_ASLIST **servers,
                  int *server_count, LG_CLLIST **groups, int *group_count);
int LgApplSrvInfoWithSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_ASLIST_SNC **servers,
                         int *server_count, LG_CLLIST_SNC **groups, int *group_count);
// As LgApplSrvInfoWithSnc, with the lists copied into the caller's vectors
// while lg_mtx is held (for callers that use them after the lock).
int LgApplSrvInfoWithSncCopy(const ZOR_UC *mshost, const ZOR_UC *msserv,
                             std::vector<LG_ASLIST_SNC> *servers,
                             std::vector<LG_CLLIST_SNC> *groups);
// They leave the connection attached.
int LgClList(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_CLLIST **list, int *count);
int LgClListLb(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_LIST_ENTRY **list, int *count);
int LgClListSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_CLLIST_SNC **list, int *count);
// SNC names (the third argument is not read); *sncname points into the
// message-server client's storage until its next request.
int LgApplSrvSncname(const ZOR_UC *mshost, const ZOR_UC *msserv, const void *unused,
                     const ZOR_UC *applsrv, const ZOR_UC **sncname);
int LgAdrToSncName(const ZOR_UC *mshost, const ZOR_UC *msserv, const void *unused,
                   const ZOR_UC *host, const ZOR_UC *service, const ZOR_UC **sncname);
int LgGroupToAdrSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, const void *unused,
                    const ZOR_UC *group, ZOR_UC *host, ZOR_UC *service, const ZOR_UC **sncname);
// The name of the server at an address and port (the message-server
// client's storage until its next request). Returns the message server's
// result as it is.
int LgAdrPortToName(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *addr,
                    const ZOR_UC *port, const ZOR_UC **name);

/* --------------------------------------------------------------- storage */
// Entries handed out: 60 bytes, name (20) and value (40 text characters or
// ten host-order ints); long texts 220 bytes.

int LgGetShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, ZOR_UC *text);
int LgGetShortTextSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, ZOR_UC *text,
                      int size);
int LgGetShortText2(const ZOR_UC *mshost, const ZOR_UC *msserv, ZOR_UC *record);
int LgGetInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, int *values);
int LgGetInteger2(const ZOR_UC *mshost, const ZOR_UC *msserv, void *record);
int LgSetShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key,
                   const ZOR_UC *text);
int LgSetInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, const int *values);
int LgDelShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key);
int LgDelInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key);
// Heap arrays the caller frees.
int LgGetAllShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, int *count, void **array);
int LgGetAllInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, int *count, void **array);
int LgGetAllAdm(const ZOR_UC *mshost, const ZOR_UC *msserv, int *int_count, void **ints,
                int *text_count, void **texts, int *ltext_count, void **ltexts);
int LgDumpAdm(const ZOR_UC *mshost, const ZOR_UC *msserv);
