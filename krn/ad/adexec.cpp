// Admin block execution: the handler table of opcodes 0 to 99 with its
// counters, the echo handlers, the statistics switch and hooks, and the
// executor that answers a received block in the reply area.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/ad/adint.h"
#include "krn/adtl/adtl.h"

namespace {

// Executes a received admin block record by record and builds the answer in one reply area that
// the process keeps. A block passes through TakeInput and the header check, then AnswerRecord
// converts each pending record, calls its handler from the table and appends the replies; the
// header is completed last. Handlers must be defined before blocks arrive. The reply points into
// the shared area, so it has to be used or copied before the next execution overwrites it.
struct OpEntry {
  AD_HANDLER handler = nullptr;
  AD_SEC_HANDLER sec_handler = nullptr;
  int exec_count = 0;  // 0 to 999999
  int exec_millions = 0;
};
// Indexed directly by opcode, so each access by a caller's opcode must first check it against
// AD_MAX_OPCODES. The entries are plain data without a lock; calls that define, clear, count or
// execute need to be kept apart by the callers.
OpEntry g_ops[AD_MAX_OPCODES];
// Remembers that the default echo handler was entered, so that a later registration does not
// overwrite a handler the program has set for AD_ECHO itself.
bool g_echo_entered = false;
bool g_echo_sec_entered = false;

// Relaxed order is enough for the switch and the hooks: each value is used by itself and announces
// no other data.
std::atomic<bool> g_statistics{false};
std::atomic<AD_STAT_HOOK> g_stat_begin{nullptr};
std::atomic<AD_STAT_HOOK> g_stat_end{nullptr};

char *g_reply_area = nullptr;

constexpr ZOR_UC kSource[] = cU("adxx_mt");
constexpr int kHandlerless = 1;  // errnum of a reply that no handler wrote

// Allocates on first use and keeps the area from then on. After a failed malloc the pointer is
// still null, so the next call tries again.
char *ReplyArea() {
  if (g_reply_area == nullptr) g_reply_area = static_cast<char *>(malloc(AD_SCRATCH_SIZE));
  return g_reply_area;
}

// The total is exec_millions * 1000000 + exec_count. The call after 999999 sets the count to 0 and
// adds one million, which gives exactly 1000000.
void CountExecution(OpEntry &e) {
  if (e.exec_count >= 999999) {
    e.exec_count = 0;
    ++e.exec_millions;
  } else {
    ++e.exec_count;
  }
}

// The header's three text fields between EBCDIC and 7-bit ASCII; the
// version and type bytes are binary.
void HeadToAscii(AD_BLK_HEAD *h) {
  E8nToA7nInPlace(h->eyecatcher, sizeof h->eyecatcher);
  E8nToA7nInPlace(h->rec_size, sizeof h->rec_size);
  E8nToA7nInPlace(h->rec_count, sizeof h->rec_count);
}
// Applied to the finished reply header only after it was traced, so the trace sees ASCII.
void HeadToEbcdic(AD_BLK_HEAD *h) {
  A7nToE8nInPlace(h->eyecatcher, sizeof h->eyecatcher);
  A7nToE8nInPlace(h->rec_size, sizeof h->rec_size);
  A7nToE8nInPlace(h->rec_count, sizeof h->rec_count);
}

void TraceSelfIdent(const AD_REC &rq) {
  if (!AdFlowOn()) return;
  char text[AD_DATA_LEN + 1];
  int n = 0;
  // Stops at a zero character or at the full data length; the extra byte of text leaves room for
  // the end in the second case.
  for (; n < AD_DATA_LEN && rq.data[n] != 0; ++n) text[n] = static_cast<char>(rq.data[n]);
  text[n] = 0;
  AdTrcFlow("AD_SELFIDENT: >%s<\n", text);
}

void TraceCannotExec(unsigned char opcode) {
  char name[40];
  AdTrcError(kSource, "AdIExecBlkConv: can't exec opcode %d (%s)", opcode,
             AdOpNameA7(opcode, name, sizeof name));
}

// The reply being built in the reply area.
struct ReplyBuilder {
  char *area;
  int count = 0;
  // Bytes left for records. It must go down by AD_REC_SIZE whenever count goes up by one, or
  // NextSlot would run past the area.
  int room = AD_WRITE_ROOM;
  // Only computes the address behind the records so far; the caller checks the room first and
  // raises count once the slot is filled.
  AD_REC_EXT *NextSlot() {
    return reinterpret_cast<AD_REC_EXT *>(area + AD_HEAD_SIZE + AD_REC_SIZE * count);
  }
};

// The replies to one request record: one per call of its handler while the
// handler asks for more. AD_O_K, or ADEBLKTOOLARGE / ADNOTRACE when the
// reply area is full.
int AnswerRecord(const AD_REC_EXT &ext, const OpEntry &e, int sec, char conv, ReplyBuilder &out) {
  const unsigned char opcode = ext.opcode;
  // The value 3 selects the plain handlers. Any other value selects the secure ones and is passed
  // on to them, and an opcode with only a plain handler then counts as having none.
  const bool secure = sec != 3;
  const bool has_handler = secure ? e.sec_handler != nullptr : e.handler != nullptr;
  AD_REC rq;
  AdInitRec(&rq);
  AdCvtRecToInt(&ext, &rq);
  // Only 2 asks for another call. The value is not reset between calls, so a handler that has set
  // 2 must set something else to finish.
  char more = 1;
  unsigned char serial = 0;
  for (;;) {
    // Checked before every reply, not once per record, since a single request can produce many.
    if (out.room < AD_REC_SIZE) {
      // The user list overflows routinely; only a traced process says so.
      if (opcode == AD_USRLST && ct_level < 2) return ADNOTRACE;
      AdTrcError(kSource, "AdExecBlk: scratch area too small (%d), opcode %d", AD_SCRATCH_SIZE,
                 opcode);
      return ADEBLKTOOLARGE;
    }
    AD_REC_EXT *slot = out.NextSlot();
    AdInitRecExt(slot);
    // Without a handler the reply is written straight into the slot, with no data to convert.
    // AD_SELFIDENT is complete without one and reports error 0.
    if (!has_handler) {
      int err = 0;
      if (opcode == AD_SELFIDENT) {
        TraceSelfIdent(rq);
      } else {
        TraceCannotExec(opcode);
        err = kHandlerless;
      }
      more = 3;
      slot->opcode = opcode;
      slot->serial = serial;
      slot->executed = 1;
      slot->errnum = static_cast<unsigned char>(err);
    } else {
      if (opcode == AD_SELFIDENT) TraceSelfIdent(rq);
      AD_REC rp;
      // A fresh reply for each round, so that data from the previous call does not show up in the
      // next record.
      AdInitRec(&rp);
      int err =
          secure ? e.sec_handler(rq.data, rp.data, &more, sec) : e.handler(rq.data, rp.data, &more);
      // The handler sees only the data parts; opcode, serial, mark and error number are filled in
      // here, after it returns.
      rp.opcode = opcode;
      rp.serial = serial;
      rp.executed = 1;
      rp.errnum = static_cast<unsigned char>(err);
      // The storage converter turns group records to EBCDIC for such clients.
      ad_client_is_ex = conv;
      AdCvtRecToExt(&rp, slot);
      // Set back at once, so that the flag holds only during this one conversion.
      ad_client_is_ex = 0;
    }
    ++out.count;
    out.room -= AD_REC_SIZE;
    if (more != 2) return AD_O_K;
    ++serial;  // one byte on the wire; it wraps like the field
  }
}

// The input to execute: a block in the reply area is copied to the request
// area first, since the reply is built over it. Null when refused.
const char *TakeInput(const AD_BLK_HEAD *block, int length, int *rc) {
  const char *in = reinterpret_cast<const char *>(block);
  // Compared as integers because ordering pointers into different objects with < has no defined
  // result.
  const auto at = reinterpret_cast<uintptr_t>(in);
  const auto area = reinterpret_cast<uintptr_t>(g_reply_area);
  // A null block is returned as null with rc untouched, so callers must tell a refusal by rc and
  // not by the pointer. A block outside the reply area is used in place.
  if (in == nullptr || at < area || at >= area + AD_SCRATCH_SIZE) return in;
  AdTrcFlow("bufin == scratch_out, copy data to scratch_in\n");
  // Never walk past the area's end, wherever inside it the block begins.
  const auto left = static_cast<int64_t>(area + AD_SCRATCH_SIZE - at);
  // A block that begins 100 bytes into the area may be at most AD_SCRATCH_SIZE - 100 long.
  if (length < 0 || length > left) {
    AdTrcError(kSource, "AdIExecBlkConv: received len %d, area %lld", length,
               static_cast<long long>(left));
    *rc = ADEHEAD_DESTROYED;
    return nullptr;
  }
  char *copy = AdRequestArea();
  if (copy == nullptr) {
    AdTrcSysErr(kSource, "AdIExecBlkConv: malloc %d bytes", AD_SCRATCH_SIZE);
    *rc = ADEHEAPOVERFLOW;
    return nullptr;
  }
  memcpy(copy, in, static_cast<size_t>(length));
  return copy;
}

}  // namespace

// On any return other than AD_O_K, reply and reply_length are not set. An error from a handler
// does not fail the block; it travels in the errnum of that record's reply.
int AdIExecBlkConv(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length,
                   char conv, int sec) {
  // Must come before TakeInput, which compares the block's address with the allocated area.
  if (ReplyArea() == nullptr) {
    AdTrcSysErr(kSource, "AdIExecBlkConv: malloc %d bytes", AD_SCRATCH_SIZE);
    return ADEHEAPOVERFLOW;
  }
  int rc = AD_O_K;
  const char *in = TakeInput(block, length, &rc);
  if (rc != AD_O_K) return rc;

  // The header is checked (and, for EBCDIC clients, converted) in a copy:
  // the caller's block stays as it was.
  AD_BLK_HEAD head;
  const AD_BLK_HEAD *checked = nullptr;
  // A null or too short block leaves checked null, so the header is never read from bytes that
  // were not received.
  if (in != nullptr && length >= AD_HEAD_SIZE) {
    memcpy(&head, in, AD_HEAD_SIZE);
    if (conv) HeadToAscii(&head);
    checked = &head;
  }
  int count = 0;
  int value = 0;
  switch (AdCheckHead(checked, length, &count, &value)) {
    case AD_HEAD_OK: break;
    case AD_HEAD_EYECATCHER:
      AdTrcError(kSource, "AdIExecBlkConv: header destroyed");
      return ADEHEAD_DESTROYED;
    case AD_HEAD_VERSION:
      AdTrcError(kSource, "AdIExecBlkConv: %d wrong version (%d expected)", value, AD_VERSION);
      return ADEHEAD_DESTROYED;
    case AD_HEAD_RECSIZE:
      AdTrcError(kSource, "AdIExecBlkConv: %d wrong recsize (%d expected)", value, AD_REC_SIZE);
      return ADEHEAD_DESTROYED;
    case AD_HEAD_LENGTH:
      AdTrcError(kSource, "AdIExecBlkConv: received len %d, header %d", length, value);
      return ADEHEAD_DESTROYED;
  }
  const char *recs = in + AD_HEAD_SIZE;
  AdTraceBlkParts(&head, reinterpret_cast<const AD_REC_EXT *>(recs), count);

  ReplyBuilder out{g_reply_area};
  auto *rhead = reinterpret_cast<AD_BLK_HEAD *>(g_reply_area);
  // A provisional header with no records; the final type and count are known only after the loop.
  AdWriteHead(rhead, AD_REQUEST, 0);
  for (int j = 0; j < count; ++j) {
    AD_REC_EXT ext;
    // Copied out because a record inside the received bytes need not be aligned for the struct.
    memcpy(&ext, recs + static_cast<size_t>(AD_REC_SIZE) * static_cast<size_t>(j), AD_REC_SIZE);
    // Replies carry this mark, so a reply block that is fed in again runs nothing. Skipped records
    // get no reply, and the reply may hold fewer records than the request.
    if (ext.executed != 0) {
      AdTrcFlow("skip record %d, already executed\n", j);
      continue;
    }
    if (ext.opcode >= AD_MAX_OPCODES) {
      TraceCannotExec(ext.opcode);
      continue;
    }
    OpEntry &e = g_ops[ext.opcode];
    // Counts request records and not handler calls: a record answered with five replies adds one.
    // It also counts opcodes without a handler.
    if (g_statistics.load(std::memory_order_relaxed)) CountExecution(e);
    // Loaded once into a local, so that the pointer tested is the pointer called even if the hook
    // changes meanwhile.
    if (AD_STAT_HOOK begin = g_stat_begin.load(std::memory_order_relaxed)) begin(ext.opcode);
    rc = AnswerRecord(ext, e, sec, conv, out);
    // A full reply area ends the whole block: replies already built are given up and the end hook
    // is not called for this record.
    if (rc != AD_O_K) return rc;
    if (AD_STAT_HOOK end = g_stat_end.load(std::memory_order_relaxed)) end(ext.opcode);
  }

  AdWriteHead(rhead, AD_REPLY, out.count);
  const int len = AD_HEAD_SIZE + AD_REC_SIZE * out.count;
  AdTraceBlk(rhead, len);
  if (conv) HeadToEbcdic(rhead);
  *reply = rhead;
  *reply_length = len;
  return AD_O_K;
}

int AdExecBlkConvSec(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length,
                     char conv, int sec) {
  return AdIExecBlkConv(block, length, reply, reply_length, conv, sec);
}

// Passes 3 and thereby uses the plain handlers.
int AdExecBlkConv(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length,
                  char conv) {
  return AdIExecBlkConv(block, length, reply, reply_length, conv, 3);
}

// As AdExecBlkConv, for clients whose header is already ASCII.
int AdExecBlk(const AD_BLK_HEAD *block, int length, AD_BLK_HEAD **reply, int *reply_length) {
  return AdIExecBlkConv(block, length, reply, reply_length, 0, 3);
}

// Answers with the request data unchanged, across the full internal width. Setting more to 3 ends
// the exchange after one reply.
int AdEcho(const void *request, void *reply, char *more) {
  *more = 3;
  if (reply != nullptr) memcpy(reply, request, sizeof(ZOR_UC) * AD_DATA_LEN);
  return AD_O_K;
}

int AdEchoSec(const void *request, void *reply, char *more, int /*sec*/) {
  return AdEcho(request, reply, more);
}

namespace {

// The first registration of each kind enters the echo handler too.
template <typename H>
int Define(unsigned char opcode, H OpEntry::*slot, H handler, H echo, bool *echo_entered) {
  if (opcode >= AD_MAX_OPCODES) {
    AdTrcError(kSource, "AdDefOpcode: illegal opcode (%d)", opcode);
    return ADEINVAL;
  }
  // Runs before the caller's handler is stored, so if the first registration is for AD_ECHO
  // itself, the caller's handler replaces the default.
  if (!*echo_entered) {
    *echo_entered = true;
    g_ops[AD_ECHO].*slot = echo;
    g_ops[AD_ECHO].exec_count = g_ops[AD_ECHO].exec_millions = 0;
  }
  g_ops[opcode].*slot = handler;
  // Plain and secure handlers of an opcode share one pair of counters, so registering either kind
  // starts both from zero.
  g_ops[opcode].exec_count = g_ops[opcode].exec_millions = 0;
  return AD_O_K;
}

}  // namespace

// A null handler is accepted and leaves the opcode without a plain handler.
int AdDefOpcode(unsigned char opcode, AD_HANDLER handler) {
  return Define(opcode, &OpEntry::handler, handler, AD_HANDLER{AdEcho}, &g_echo_entered);
}

int AdDefOpcodeSec(unsigned char opcode, AD_SEC_HANDLER handler) {
  return Define(opcode, &OpEntry::sec_handler, handler, AD_SEC_HANDLER{AdEchoSec},
                &g_echo_sec_entered);
}

// Action 1 resets the counters and action 2 reads them. The counts are cleared first, so they are
// zero on every path except a successful read.
int AdAccessOpcode(unsigned char opcode, int action, int counts[2]) {
  counts[0] = counts[1] = 0;
  if (opcode >= AD_MAX_OPCODES) {
    AdTrcError(kSource, "AdAccessOpcode: illegal opcode (%d)", opcode);
    return ADEINVAL;
  }
  OpEntry &e = g_ops[opcode];
  // An opcode without a plain handler returns AD_O_K with zero counts before the action is looked
  // at, so an illegal action goes unreported here.
  if (e.handler == nullptr) return AD_O_K;
  switch (action) {
    case 1: e.exec_count = e.exec_millions = 0; return AD_O_K;
    case 2:
      counts[0] = e.exec_count;
      counts[1] = e.exec_millions;
      return AD_O_K;
    default: AdTrcError(kSource, "AdAccessOpcode: illegal action (%d)", action); return ADEINVAL;
  }
}

// Removes handlers of both kinds together with their counters; the statistics switch and the hooks
// stay as they are.
void AdClearOpcodes(void) {
  for (OpEntry &e : g_ops) e = OpEntry{};
  AdTrcFlow("clear adfunctable\n");
}

void AdActivateStat(void) {
  g_statistics.store(true, std::memory_order_relaxed);
  AdTrcFlow("AdActivateStat\n");
}

// Stops the counting but keeps the counters, which go on from their old values after the next
// activation.
void AdDeactivateStat(void) {
  g_statistics.store(false, std::memory_order_relaxed);
  AdTrcFlow("AdDeactivateStat\n");
}

// Takes 0 for the hook before a record and 1 for the one after it. A null hook switches that call
// off, since the executor tests the pointer; any other selector changes nothing.
int AdRegisterExtStat(AD_STAT_HOOK hook, int which) {
  switch (which) {
    case 0:
      g_stat_begin.store(hook, std::memory_order_relaxed);
      AdTrcFlow("AdRegisterExtStat: register ext stat func for begin\n");
      return AD_O_K;
    case 1:
      g_stat_end.store(hook, std::memory_order_relaxed);
      AdTrcFlow("AdRegisterExtStat: register ext stat func for end\n");
      return AD_O_K;
    default: return ADEINVAL;
  }
}
