// The conversation table of the CPI-C layer: one CONV_PROTO entry for every
// client conversation, every registration of a server program and every
// conversation accepted on a registration, found by the 8-byte
// conversation_ID the caller holds; the per-thread record that remembers the
// last entry found; taking, resetting and freeing entries; unique external
// ids; ZOR_CMDELETE and the process end of the table.
//
// The table is made of chunks that never move: ZOR_CMMAXCONV grows it by
// adding chunks and publishing the new size atomically, so an entry found
// before a growth stays valid until the library is unloaded. Taking and
// freeing run under conv_proto_cs; the search takes no lock (in_use and the
// two ids are atomic). An entry is used by one thread at a time, its owner,
// which reads and writes the other fields freely; a call from outside holds
// the entry (CpicConvHold), so that a second thread's call is refused
// instead of sharing the entry and its gateway handle. trace_level and
// trace_file are atomic as well, since the trace switches walk every entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "i18n/zoru16/chrprim.h"
#include "krn/cpic/cpicconvstate.h"
#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwname.h"
#include "krn/ni/ni.h"
#include "krn/snc/snc.h"
#include "zortypes.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Length of a conversation_ID.
inline constexpr int CPIC_CONV_ID_LEN = 8;

// The 8 id bytes as system text for traces and error texts (ids are 7-bit).
struct CpicIdText {
  ZOR_UC text[CPIC_CONV_ID_LEN + 1];
  explicit CpicIdText(const char *id) {
    A7nToUcn(text, id, CPIC_CONV_ID_LEN);
    text[CPIC_CONV_ID_LEN] = cU('\0');
  }
};

// An 8-byte conversation id that other threads compare without a lock.
// Holds the bytes in one atomic word: Store publishes (release), Load and
// Is read (acquire). Ids are compared as 8 raw bytes.
class CPIC_CONV_ID {
 public:
  void Store(const char *id) noexcept;
  void Load(char *out) const noexcept;  // 8 bytes, no terminator
  bool Is(const char *id) const noexcept;
  // The 8 bytes as a word (for hashing and tests).
  uint64_t Word() const noexcept { return word_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> word_{0};
};

// The SNC parameter record of a conversation (776 bytes in the 8-bit width).
struct snc_data {
  unsigned char version;    // 1 in a filled record
  unsigned char reserved;   // 0
  ZOR_UC partnername[257];  // partner's SNC name, NUL-terminated
  ZOR_UC myname[257];       // own SNC name
  ZOR_UC lib[257];          // GSS-API library; empty: the SNC default
  unsigned char mode;       // 0 off, 1 on, 2 from environment or side information
  unsigned char qop;        // quality of protection, 8 when 0 was given
  unsigned char role;       // 0 unset, 1 initiator, 2 acceptor
};
#if ZOR_UC_WIDTH == 8
static_assert(sizeof(snc_data) == 776, "snc_data is 776 bytes");
#endif
inline constexpr unsigned char CPIC_SNC_MODE_ENV = 2;

// Size of the DT record of an entry and its fields (see cpicstate.h).
inline constexpr int CPIC_DT_SIZE = 45;  // sizeof(gw_dt_record), asserted in cpicstate.h
// Size of an entry's send buffer: 80 bytes of room, the 80-byte header and
// up to 34388 bytes of data.
inline constexpr int CPIC_SEND_BUF_SIZE = 34548;

// The header version a reset entry speaks and its header length.
inline constexpr unsigned char CPIC_HDR_VERSION = 6;

// An entry's handle functions: read at most length bytes (out: bytes read),
// write length bytes (out: bytes written), close; the slot index is the
// entry's. Each returns an NI code. They are the per-conversation end of
// the gateway I/O seam (krn/gw/gwio.h): the defaults pass on to its table.
typedef int (*CPIC_READ_FN)(NI_HDL handle, ZOR_RAW *buffer, int length, int timeout,
                            int *readLength, int slot);
typedef int (*CPIC_WRITE_FN)(NI_HDL handle, const ZOR_RAW *data, int length, int timeout,
                             int *written, int slot);
typedef int (*CPIC_CLOSE_FN)(NI_HDL handle, int slot);

// The plain fields of a conversation entry, each with the value a reset
// gives it: a reset assigns a fresh record (STIInitConvProto), so a field
// added here is reset too. Only the thread holding the entry (or
// conv_proto_cs) touches them. Fields that take a setting or the time at the
// reset say so; the handle functions are set there as well.
struct CPIC_CONV_FIELDS {
  unsigned char hdr_version = CPIC_HDR_VERSION;  // appc_hdr version spoken with this gateway
  unsigned char gw_protocol = 0;                 // protocol byte [2] of every request header
  unsigned char timeout_set = 0;                 // the caller gave this conversation a time-out
  unsigned char gw_lost = 0;          // a registration request failed to reach the gateway
  int16_t conn_idx = -1;              // the gateway's connection index, -1 until known
  int hdr_len = 0;                    // request header length for hdr_version
  ZOR_UC *gw_host = nullptr;          // owned copy of the gateway host, or null
  ZOR_UC *gw_serv = nullptr;          // owned copy of the gateway service, or null
  NI_HDL read_hdl = NI_INVALID_HDL;   // handle gateway messages are read from; -1 none
  NI_HDL write_hdl = NI_INVALID_HDL;  // handle written to (and checked); -1 none
  int check_written = 0;              // bytes of an unfinished keep-alive check written
  unsigned char check_pending = 0;    // a keep-alive check timed out unfinished (maybe 0 bytes out)
  unsigned check_count = 0;           // keep-alive checks not yet answered
  unsigned char in_selset = 0;        // read_hdl is in the registered servers' select set
  ZOR_RAW *send_buf = nullptr;        // owned CPIC_SEND_BUF_SIZE bytes, allocated on first need
  int timeout = 0;                    // receive time-out in ms, -1 blocks
  int rcv_partial = 0;                // bytes of a message read by a receive that timed out
  ZOR_UC *reg_tp_name = nullptr;      // owned program id of a registration, or null
  int reg_hook = -1;                  // accepted conversation: slot of its registration; -1
  unsigned char is_registration = 0;  // the entry of a registration itself
  // Under conv_proto_cs: an accept holds this registration and will read
  // on it, reads on it, and an unregister or unaccept of another thread
  // asked it to stop.
  unsigned char accept_pending = 0;
  unsigned char accept_reading = 0;
  unsigned char accept_stop = 0;
  unsigned char unreg_on_dealloc = 0;   // accepted conversation: its end also ends the registration
  SNC_HDL snc_hdl = nullptr;            // SNC session, or null
  struct snc_data *snc_data = nullptr;  // owned SNC parameters, allocated with the slot
  unsigned char cancel_req = 0;         // the gateway sent a cancel request
  int connect_timeout = 0;              // connect time-out in ms (setting at reset)
  int trace_raw = 0;                    // trace raw gateway messages (setting at reset)
  int trace_appchdr = 0;                // trace headers field by field (setting at reset)
  unsigned char gw_caps = 0;            // capability bits of the gateway (GW_ACCEPT_NIPING)
  unsigned char trace_inherited = 0;    // a partner's trace request raised trace_level
  time_t created = 0;                   // when the slot was taken
  unsigned char ping_on = 0;            // send NI pings while the registration waits
  time_t last_ping = 0;                 // last gateway write or NI ping (the time at reset)
  time_t last_sel_req = 0;         // when the last select-set request was made (the time at reset)
  int ping_written = 0;            // bytes of an unfinished NI ping written
  unsigned char ping_pending = 0;  // an NI ping timed out while being written
  int ping_reply = 0;              // ask the gateway to answer NI pings
  int ping_period = 0;             // seconds between NI pings
  int ping_timeout = 0;            // write time-out of an NI ping in ms
  int sel_status = 0;        // outstanding select-set request: 0 none, 1 add, 2 clear, 3 close
  ZOR_RAW *dt = nullptr;     // owned CPIC_DT_SIZE-byte DT record, allocated with the slot
  int dt_counter = 0;        // DT counter written big-endian into header bytes [22-25]
  void *sel_data = nullptr;  // user value passed with read_hdl to the select set
  CPIC_READ_FN read_fn = nullptr;         // STINiRead after a reset
  const ZOR_UC *read_fn_name = nullptr;   // "STINiRead"
  CPIC_WRITE_FN write_fn = nullptr;       // STINiWrite
  const ZOR_UC *write_fn_name = nullptr;  // "STINiWrite"
  CPIC_CLOSE_FN close_fn = nullptr;       // STINiCloseHandle
  const ZOR_UC *close_fn_name = nullptr;  // "STINiCloseHandle"
  // The verbs' bookkeeping.
  int send_count = 0;         // asynchronous sends since the last synchronisation (0..5)
  int buf_len = 0;            // length of the data held at byte 160 of send_buf
  char rem_codepage[4] = {};  // the partner's code page from an answer; zeros until then
  // Unprotected SNC data of one answer, handed out in pieces; held while
  // snc_avail is above 0 (a piece of 0 bytes leaves the offset 0).
  int snc_offset = 0;                     // first byte not handed out, from snc_data_ptr
  int snc_avail = 0;                      // bytes still held
  const ZOR_RAW *snc_data_ptr = nullptr;  // where they lie (the data area of send_buf); null none
  int snc_saved_status[4] = {};  // data_received, status_received, rts and rc of that answer
  // A listen's request: the length it asked for, until its answer is read
  // (read whole and held in the fields above, handed out in the pieces the
  // receives ask for); 0 none.
  int listen_ask = 0;
  unsigned char listen_unbuffered = 0;  // the listen found buffering off: its receive goes back

  bool operator==(const CPIC_CONV_FIELDS &) const = default;
};

// One entry of the conversation table: its plain fields, and those that
// outlive a reset or that other threads read without the lock (the ids, the
// slot, the in-use mark, the trace level and file, the hold). Its state
// (interrupted call, accept, register, buffering and SNC state) is the
// record it derives from, changed only by the transitions of
// cpicconvstate.h.
struct CONV_PROTO : CPIC_CONV_STATE, CPIC_CONV_FIELDS {
  CPIC_CONV_ID ext_conv_id;           // id the caller holds; 8 blanks while free
  CPIC_CONV_ID gw_conv_id;            // id the gateway uses; written into every request header
  int conv_idx;                       // the entry's own slot index
  std::atomic<unsigned char> in_use;  // 1 while the slot is taken
  DpRelaxed<int> trace_level{0};      // CPI-C trace level of this conversation
  DPTRC_HDL_VAR trace_file{nullptr};  // trace file of this conversation
  std::atomic<uint64_t> hold{0};      // token of the call holding the entry, 0 none (CpicConvHold)
};

// The calling thread's record (under the thread key cpic_glob_key).
inline constexpr int CPIC_OWN_NAME_SIZE = 65;
struct CPIC_GLOB {
  int last_slot;                        // slot this thread last took or found; -1
  int own_name_len;                     // 0 until ZOR_CMGETOWNNAME filled own_name
  ZOR_UC own_name[CPIC_OWN_NAME_SIZE];  // the thread's copy of the own TP name
};

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// conv_proto_cs: taking and freeing slots, the counters, allocation and
// growth, the lazy set-up and the select-set requests. Recursive. It locks
// from library load on (the thread library's sections stay idle until its
// start-up), so a conversation call made before the start-up is as safe as
// any later one.
extern std::recursive_mutex conv_proto_cs;

// Number of entries, -1 before allocation. Published after the entries it
// counts (read with acquire).
extern std::atomic<int> cpic_max_conv;
// Entries in use and the highest number reached; -1 before allocation.
extern DpRelaxed<int> cpic_curr_conv;
extern DpRelaxed<int> cpic_peak_conv;

// The entry of a slot, or null for a slot outside the table. Lock-free.
CONV_PROTO *STIConvAt(int slot);

// Allocates the table with count entries, each reset. Under conv_proto_cs.
// CM_OK (also when it exists with at least count entries: "already
// allocated"); CM_RESOURCE_FAILURE_RETRY when it exists with fewer;
// CM_RESOURCE_FAILURE_NO_RETRY for a count below 1 or no memory (C_NO_MEM).
int STIAllocConvMem(int count);

// Sets the table size, before or after the lazy set-up. Before the table
// exists: a negative count CM_PARAMETER_ERROR; else the table is made
// (CM_RESOURCE_FAILURE_NO_RETRY when that fails) and the lazy set-up runs
// with the own host name required, whose code is the result. Afterwards a
// larger count grows the table (new entries free; CM_UNSUCCESSFUL without
// memory, table unchanged) and any other count changes nothing (CM_OK).
// CM_UNSUCCESSFUL when the trace library cannot start.
int ZOR_CMMAXCONV(int count);

// Takes the first free entry (lowest index) for the calling thread and
// prepares it from the process settings; *slot receives its index. CM_OK;
// CM_RESOURCE_FAILURE_RETRY without the thread's record;
// CM_PRODUCT_SPECIFIC_ERROR when the table is full (C_MAX_CONV; nothing
// changed) or missing, or when the entry's SNC or DT record cannot be
// allocated (C_NO_MEM; the slot stays taken until the caller resets it).
int STIGetNewConv(const ZOR_UC *caller, int *slot);

// Frees the entry's owned members and resets every field (blank ids,
// handles -1, header version 6, ...), under conv_proto_cs. With freeSlot
// non-zero the entry is given back and counted out; with 0 it stays as it
// was taken (only the table set-up passes 0).
void STIInitConvProto(CONV_PROTO *entry, int freeSlot);

// The calling thread's record, made on its first call; null without memory
// (C_NO_MEM recorded), which callers answer with CM_RESOURCE_FAILURE_RETRY.
CPIC_GLOB *STIGetGlob();
// Frees record, or the calling thread's one when null, and clears the
// thread's key value when it was the thread's. Nothing before the key
// exists. Also the key's destructor.
void CpicFreeGlob(void *record);

// The in-use entry whose ext_conv_id is id (or, with byGatewayId, whose
// gw_conv_id is id), the calling thread's last slot first; a match of the
// external id found by the scan becomes the last slot, a match of the
// gateway id does not. Null when none matches (with report 1: C_NO_CONV
// recorded). Lock-free; id is 8 raw bytes. Eight blanks, the id of an entry
// whose id is not assigned yet (or no longer), find nothing.
CONV_PROTO *STISearchConv(const char *id, int report, int byGatewayId);

// The entry of the conversation id names, as STISearchConv finds it by its
// external id, for the calls on a conversation. A registration's pseudo id
// names none of them (null; with report 1: C_NO_CONV recorded): the
// registration shares the table and is found by that id only by the calls
// on a registration, and a conversation call that took its entry would
// send, read and end on the registration's gateway connection.
CONV_PROTO *STISearchUserConv(const char *id, int report);

// Gives the entry an ext_conv_id that no entry uses as external or gateway
// id, derived from its gw_conv_id (each of the 8 bytes counted up in turn
// through the digits), else "%08d" of a process-wide counter. Under
// conv_proto_cs, so two threads never pick the same id.
void STIGenerateNewConvId(CONV_PROTO *entry);

// Stores the gateway's id gwId in the entry and gives it an external id:
// gwId itself, unless an in-use entry has it as external id (with
// byGatewayId also as gateway id), or it is eight blanks or has the form of
// a registration's pseudo id; then "%s: found duplicate conversation id" is
// traced under fn and STIGenerateNewConvId picks one (never blanks nor of
// that form). Search and store run under conv_proto_cs. True for a
// duplicate.
bool STIAssignConvId(CONV_PROTO *entry, const char *gwId, int byGatewayId, const ZOR_UC *fn);

// Gives a registration's entry its pseudo id as both ids, unless another
// in-use entry has it as external id (false, nothing stored). Search and
// store run under conv_proto_cs.
[[nodiscard]] bool STIClaimPseudoConvId(CONV_PROTO *entry, const char *id);

// Holds the in-use entry of the external id for one call from outside (the
// Java exports), so that two threads never run in one conversation at once:
// both would read its gateway handle and write its buffers. A call while
// another holds the entry is refused (Refused(): C_STATE_CHECK recorded, the
// caller returns CM_PROGRAM_STATE_CHECK) rather than kept waiting, since the
// holder may wait without limit for its partner. An id of no entry holds
// nothing (the verb reports it). Freeing the entry ends the hold, so a slot
// taken again by a new conversation is free for that conversation's calls
// while the old call finishes. Lock-free.
class CpicConvHold {
 public:
  CpicConvHold(const char *id, const ZOR_UC *fn);
  // Holds entry, which the caller's own search found for id (null: none).
  CpicConvHold(CONV_PROTO *entry, const char *id, const ZOR_UC *fn);
  ~CpicConvHold();
  CpicConvHold(const CpicConvHold &) = delete;
  CpicConvHold &operator=(const CpicConvHold &) = delete;
  bool Refused() const { return refused_; }
  // The entry held, null when refused or of no entry.
  CONV_PROTO *Entry() const { return entry_; }
  // The entry is still this call's: not freed (by this call or under the
  // table lock by anyone) since the hold began.
  bool StillHeld() const {
    return entry_ != nullptr && entry_->hold.load(std::memory_order_acquire) == token_;
  }

 private:
  CONV_PROTO *entry_ = nullptr;
  uint64_t token_ = 0;
  bool refused_ = false;
};

// Ends a conversation without a word to the gateway: closes read_hdl and
// frees the entry. CM_OK; CM_PARAMETER_ERROR for an unknown id
// (C_NO_CONV); the state check's code when it refuses.
int ZOR_CMDELETE(const char *id, int *rc);

// Process end of the table: deletes the thread key, frees every entry and
// the table, deletes the layer's critical sections and makes the next
// conversation call set the layer up again. No other thread may use the
// layer any more.
void CpicProExit();
