// The transitions of a conversation's state and the state check's table.
#include "krn/cpic/cpicconvstate.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictab.h"
#include "krn/gw/gwname.h"
#include "zoruc.h"

namespace {

bool Detail(const CONV_PROTO *e) { return e->trace_level >= DPTRC_DETAIL; }

const ZOR_UC *AcceptName(int state) {
  switch (state) {
    case CPIC_ACCEPT_NONE: return cU("NONE");
    case CPIC_ACCEPT_RECEIVED: return cU("RECEIVED");
    case CPIC_ACCEPT_NEW: return cU("NEW");
    case CPIC_ACCEPT_NOT_ACCEPTED: return cU("NOT_ACCEPTED");
    default: return cU("?");
  }
}

const ZOR_UC *SncName(int state) {
  return state == CPIC_SNC_ON ? cU("ON") : state == CPIC_SNC_OFF ? cU("OFF") : cU("?");
}

// The line of a move of a named field ("<fn>: state <field> <old> -> <new>").
void TraceMove(const CONV_PROTO *e, const ZOR_UC *fn, const ZOR_UC *field, const ZOR_UC *from,
               const ZOR_UC *to) {
  DPTRC_IF(Detail(e), e->trace_file, cU("%s: state %s %s -> %s\n"), fn, field, from, to);
}

void SetAccept(CONV_PROTO *e, const ZOR_UC *fn, int state) {
  if (e->accept_state == state) return;
  TraceMove(e, fn, cU("accept"), AcceptName(e->accept_state), AcceptName(state));
  e->accept_state = state;
}

void SetReg(CONV_PROTO *e, const ZOR_UC *fn, int state) {
  if (e->reg_state == state) return;
  if (Detail(e)) {
    // GwRegStateName's text of an unnamed value is the thread's until the
    // next one: the old name is copied first.
    ZOR_UC from[CPIC_NAME_SIZE];
    strncpy_sUc(from, CPIC_NAME_SIZE, GwRegStateName(e->reg_state), CPIC_NAME_SIZE - 1);
    TraceMove(e, fn, cU("reg"), from, GwRegStateName(state));
  }
  e->reg_state = state;
}

// The interrupted call and its count, traced when either changes.
void SetInterrupted(CONV_PROTO *e, const ZOR_UC *fn, unsigned char function, int count) {
  if (e->interrupted_func == function && e->call_interrupted == count) return;
  if (Detail(e)) {
    ZOR_UC from[CPIC_NAME_SIZE + 16], to[CPIC_NAME_SIZE + 16], name[CPIC_NAME_SIZE];
    snprintf_sUc(from, CPIC_NAME_SIZE + 16, cU("%s/%d"),
                 CpicFuncName(e->interrupted_func, name, CPIC_NAME_SIZE), e->call_interrupted);
    snprintf_sUc(to, CPIC_NAME_SIZE + 16, cU("%s/%d"), CpicFuncName(function, name, CPIC_NAME_SIZE),
                 count);
    TraceMove(e, fn, cU("interrupted"), from, to);
  }
  e->interrupted_func = function;
  e->call_interrupted = count;
}

}  // namespace

void CpicStateReset(CONV_PROTO *e, int buffering) {
  e->interrupted_func = CM_NO_FUNCTION;
  e->call_interrupted = 0;
  e->accept_state = CPIC_ACCEPT_NONE;
  e->reg_state = REG_NOT_USED;
  e->buffer_state = buffering ? CPIC_BUFFER_EMPTY : CPIC_BUFFER_DISABLED;
  e->snc_state = CPIC_SNC_OFF;
}

// ---------------------------------------------------------------------------
// Interrupted call
// ---------------------------------------------------------------------------

void CpicStateInterrupt(CONV_PROTO *e, const ZOR_UC *fn, int function) {
  ++e->call_interrupted;
  e->interrupted_func = static_cast<unsigned char>(function);
  DPTRC_IF(e->trace_level >= DPTRC_FLOW, e->trace_file, cU("%s: return after %d. timeout\n"), fn,
           e->call_interrupted);
}

void CpicStateResume(CONV_PROTO *e, const ZOR_UC *fn) { SetInterrupted(e, fn, CM_NO_FUNCTION, 0); }

void CpicStateCancelled(CONV_PROTO *e, const ZOR_UC *fn) {
  SetInterrupted(e, fn, e->interrupted_func, 0);
}

void CpicStateWaitTimedOut(CONV_PROTO *r, const ZOR_UC *fn) {
  SetInterrupted(r, fn, r->interrupted_func, r->call_interrupted + 1);
}

// ---------------------------------------------------------------------------
// Buffering, accept, register, SNC
// ---------------------------------------------------------------------------

void CpicStateBuffer(CONV_PROTO *e, const ZOR_UC *fn, int state) {
  e->buffer_state = state;
  ZOR_UC text[CPIC_BUFFER_STATE_TEXT_SIZE];
  DPTRC_IF(e->trace_level >= DPTRC_FLOW, e->trace_file, cU("%s: new buffer state = %s\n"), fn,
           STICpicBufferStateText(state, text, CPIC_BUFFER_STATE_TEXT_SIZE));
}

void CpicStateOpened(CONV_PROTO *e, const ZOR_UC *fn) {
  SetAccept(e, fn, CPIC_ACCEPT_NOT_ACCEPTED);
}

void CpicStateAccepted(CONV_PROTO *e, const ZOR_UC *fn) { SetAccept(e, fn, CPIC_ACCEPT_NEW); }

void CpicStateFirstReceive(CONV_PROTO *e, const ZOR_UC *fn) {
  SetAccept(e, fn, CPIC_ACCEPT_RECEIVED);
}

void CpicStateRegistered(CONV_PROTO *r, const ZOR_UC *fn) {
  SetAccept(r, fn, CPIC_ACCEPT_NOT_ACCEPTED);
  SetReg(r, fn, REG_INIT);
}

void CpicStateRegWaiting(CONV_PROTO *r, const ZOR_UC *fn) { SetReg(r, fn, REG_WAITING); }

void CpicStateRegRunning(CONV_PROTO *e, const ZOR_UC *fn) {
  SetReg(e, fn, REG_RUNNING);
  SetInterrupted(e, fn, e->interrupted_func, 0);
}

void CpicStateRegIdle(CONV_PROTO *r, const ZOR_UC *fn) {
  SetInterrupted(r, fn, r->interrupted_func, 0);
  SetReg(r, fn, REG_INIT);
}

void CpicStateRegHandBack(CONV_PROTO *r, const CONV_PROTO *conversation, const ZOR_UC *fn) {
  DPTRC_IF(conversation->trace_level >= DPTRC_FLOW, conversation->trace_file,
           cU("%s: conv[%d].reg_state (reg_hook) = REG_INIT\n"), fn, conversation->reg_hook);
  r->reg_state = REG_INIT;
}

void CpicStateSncOn(CONV_PROTO *e, const ZOR_UC *fn) {
  e->snc_state = CPIC_SNC_ON;
  DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: set snc state to SNC_ENABLED\n"), fn);
}

void CpicStateSncOff(CONV_PROTO *e, const ZOR_UC *fn) {
  if (e->snc_state == CPIC_SNC_OFF) return;
  TraceMove(e, fn, cU("snc"), SncName(e->snc_state), SncName(CPIC_SNC_OFF));
  e->snc_state = CPIC_SNC_OFF;
}

// ---------------------------------------------------------------------------
// The state check
// ---------------------------------------------------------------------------

namespace {

// The verbs as the check tells them apart.
enum CheckVerb { kUnchecked, kCancel, kDeallocate, kSend, kReceive, kAcceptTp, kOtherVerb };

constexpr struct {
  int function;
  CheckVerb verb;
} kVerbs[] = {
    // The SNC information calls and set receive type run in any state.
    {CMSRT, kUnchecked},
    {CM_SNCNAME, kUnchecked},
    {CM_ACLKEY, kUnchecked},
    {CM_SNCNAMETOACLKEY, kUnchecked},
    {CM_ACLKEYTOSNCNAME, kUnchecked},
    {CM_SNCMODE, kUnchecked},
    {CM_CANCEL, kCancel},
    {CMDEAL, kDeallocate},
    {CMSEND, kSend},
    {CMRCV, kReceive},
    {CM_ACCPTP, kAcceptTp},
};

// The rows above by function code, read once per verb (every verb's start
// checks its state): codes beyond the table are other verbs. A row whose
// code does not fit stops the build here.
constexpr int kVerbCodes = 64;
constexpr std::array<CheckVerb, kVerbCodes> kVerbByCode = [] {
  std::array<CheckVerb, kVerbCodes> t{};
  t.fill(kOtherVerb);
  for (const auto &r : kVerbs) t[static_cast<size_t>(r.function)] = r.verb;
  return t;
}();

CheckVerb VerbOf(int function) {
  return function >= 0 && function < kVerbCodes ? kVerbByCode[static_cast<size_t>(function)]
                                                : kOtherVerb;
}

// The interrupted call as the verb sees it: none, the verb itself (which
// repeats it), a receive, a synchronisation, any other call.
enum CheckInterrupted { kNone, kItself, kReceiveCall, kSyncCall, kOtherCall };

CheckInterrupted InterruptedOf(int interrupted, int function) {
  if (interrupted == CM_NO_FUNCTION) return kNone;
  if (interrupted == function) return kItself;
  if (interrupted == CMRCV) return kReceiveCall;
  if (interrupted == CM_ZOR_SYNC) return kSyncCall;
  return kOtherCall;
}

constexpr CPIC_CHECK OK = CPIC_CHECK_PASS, MV = CPIC_CHECK_FIRST_RCV, IN = CPIC_CHECK_INTERRUPTED,
                     RF = CPIC_CHECK_RCV_FIRST;

// Row: the verb. Columns: the interrupted call, each twice: on a
// conversation not freshly accepted, and on one freshly accepted (its
// first call must be a receive). A send continues an interrupted
// synchronisation; cancel and deallocate end whatever is interrupted.
constexpr CPIC_CHECK kCheck[][10] = {
    //              none     itself   receive  sync     other
    /* unchecked */ {OK, OK, OK, OK, OK, OK, OK, OK, OK, OK},
    /* cancel    */ {OK, RF, OK, RF, OK, RF, OK, RF, OK, RF},
    /* dealloc.  */ {OK, RF, OK, RF, OK, RF, OK, RF, OK, RF},
    /* send      */ {OK, RF, OK, RF, OK, RF, OK, RF, IN, IN},
    /* receive   */ {OK, MV, OK, MV, OK, MV, IN, IN, IN, IN},
    /* accept tp */ {OK, OK, OK, OK, OK, OK, IN, IN, IN, IN},
    /* other     */ {OK, RF, OK, RF, OK, RF, IN, IN, IN, IN},
};
static_assert(std::size(kCheck) == kOtherVerb + 1, "a row for every verb kind");

}  // namespace

CPIC_CHECK CpicStateCheck(const CPIC_CONV_STATE &state, int function) {
  const int fresh = state.accept_state == CPIC_ACCEPT_NEW ? 1 : 0;
  return kCheck[VerbOf(function)][InterruptedOf(state.interrupted_func, function) * 2 + fresh];
}
