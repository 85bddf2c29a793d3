// The state of a conversation entry: the record of the six fields that say
// which moves a conversation may make next, the named transitions that are
// the only writers of those fields in the library, each with its trace line,
// and the state check's rules as one table of verb x state (the check itself,
// with its error texts, is STIDAQLocCheckState in cpicstate.h).
//
// The fields live in every CONV_PROTO (which derives from this record), so
// they are read where they are needed (entry->buffer_state); only their
// changes come here. A transition takes no lock: it runs on the thread that
// owns the entry, and RegIdle and RegHandBack under conv_proto_cs, taken by
// their callers, as the listening thread's ping round reads reg_state.
//
// Tracing: a move that was traced before keeps its line and level (the
// buffering state, a verb's time-out, the hand-back of a registration, SNC
// switched on). The others write one line "<caller>: state <field> <old> ->
// <new>" at DPTRC_DETAIL, the most detailed level, and only when the field
// changes. A slot's reset is not traced: the trace file is the ending
// conversation's, which its owner may have closed already.
#pragma once

#include "zortypes.h"

struct CONV_PROTO;

// Buffering states of a conversation.
inline constexpr int CPIC_BUFFER_DISABLED = 0;
inline constexpr int CPIC_BUFFER_EMPTY = 1;
inline constexpr int CPIC_BUFFER_DEACT = 2;
inline constexpr int CPIC_BUFFER_DATA2 = 3;
inline constexpr int CPIC_BUFFER_FLUSH = 4;
inline constexpr int CPIC_BUFFER_DATA = 5;
inline constexpr int CPIC_BUFFER_LISTEN = 6;
inline constexpr int CPIC_BUFFER_LISTEN3 = 7;

// accept_state: a client conversation or a registration (3), a conversation
// accepted by a server program whose first call must be a receive (2), one
// received on since (1); 0 before the verbs set it. Only 2 and 1 are
// checked.
inline constexpr int CPIC_ACCEPT_NONE = 0;
inline constexpr int CPIC_ACCEPT_RECEIVED = 1;
inline constexpr int CPIC_ACCEPT_NEW = 2;
inline constexpr int CPIC_ACCEPT_NOT_ACCEPTED = 3;

// snc_state.
inline constexpr int CPIC_SNC_ON = 1;
inline constexpr int CPIC_SNC_OFF = 2;

/*
   The moves, by field, with the transition that makes each (names without
   their CpicState prefix). A slot's reset (Reset) puts every field back
   from any state: none, 0, NONE, NOT_USED, EMPTY or DISABLED, OFF.

   Interrupted call (interrupted_func F, call_interrupted n):

       none, 0 --Interrupt(G)--> G, 1     a verb's read of its answer timed
       F, n    --Interrupt(G)--> G, n+1   out; repeated, it sends nothing again
       F, n    --Resume--------> none, 0  an answer arrived
       F, n    --Cancelled-----> F, 0     the gateway confirmed a cancel; F
                                          stays, and the state check reads it
       registration: n --WaitTimedOut--> n+1 --RegRunning, RegIdle--> 0

   Buffering (buffer_state), all by Buffer, the verbs choosing the move:

       taking a slot, the set-up's parameter --> EMPTY (on) or DISABLED (off;
                                                 no verb leaves it)
       EMPTY  --send--> DATA                  the block is held, nothing written
       DATA   --send--> DATA2 --> DEACT       held block out, then the new one;
                                              nothing held until a receive
       DATA   --flush, deallocate--> FLUSH --> EMPTY
       DATA   --receive--> DATA2 --> EMPTY    held block and request together
       other but DISABLED, LISTEN3 --receive--> EMPTY
       EMPTY, DEACT --listen--> LISTEN3 --> LISTEN   request out, the answer
       DATA   --listen--> DATA2 --> LISTEN           waits in the select set
       LISTEN --receive--> EMPTY;  a ping while receiving --> LISTEN
       any    --the partner's cancel confirmed--> EMPTY

   Accept (accept_state):

       NONE --Opened-----> NOT_ACCEPTED   a client conversation is set up
       NONE --Registered-> NOT_ACCEPTED   a server program registered
       NONE --Accepted---> NEW            a conversation accepted by a server
                                          program or started by the gateway
       NEW  --FirstReceive-> RECEIVED     the state check passed a receive;
                                          until then only receive and accept run

   Register (reg_state, REG_* of gwname.h):

       NOT_USED --Registered--> INIT --RegWaiting--> WAITING (accept pending)
       WAITING  --RegRunning--> RUNNING   a conversation arrived
       WAITING  --RegIdle-----> INIT      the accept was withdrawn
       RUNNING  --RegHandBack-> INIT      its conversation ended
       NOT_USED --RegRunning--> RUNNING   the arrived conversation itself

   SNC (snc_state):

       OFF --SncOn--> ON   the session has its role; no data went in clear
       any --SncOff-> OFF  a session is to be made anew as initiator, or none
*/

// The state record. CONV_PROTO derives from it.
struct CPIC_CONV_STATE {
  unsigned char interrupted_func;  // CPI-C function to be continued (timed out), 0 none
  int call_interrupted;            // time-outs of that call; a registration: of its wait
  int accept_state;                // CPIC_ACCEPT_*
  int reg_state;                   // REG_* (gwname.h)
  int buffer_state;                // CPIC_BUFFER_*
  int snc_state;                   // CPIC_SNC_ON or CPIC_SNC_OFF
};

// A slot's reset: nothing interrupted, no accept or register state, SNC off
// and the buffering state of the process's setting (buffering != 0: EMPTY).
void CpicStateReset(CONV_PROTO *entry, int buffering);

// Interrupted call. fn names the caller in the trace.
void CpicStateInterrupt(CONV_PROTO *entry, const ZOR_UC *fn, int function);
void CpicStateResume(CONV_PROTO *entry, const ZOR_UC *fn);
void CpicStateCancelled(CONV_PROTO *entry, const ZOR_UC *fn);
void CpicStateWaitTimedOut(CONV_PROTO *registration, const ZOR_UC *fn);

// Buffering: the new state, traced "<fn>: new buffer state = <name>" at
// DPTRC_FLOW.
void CpicStateBuffer(CONV_PROTO *entry, const ZOR_UC *fn, int state);

// Accept.
void CpicStateOpened(CONV_PROTO *entry, const ZOR_UC *fn);
void CpicStateAccepted(CONV_PROTO *entry, const ZOR_UC *fn);

// Register. RegHandBack moves the registration of conversation, traced in
// conversation's trace.
void CpicStateRegistered(CONV_PROTO *registration, const ZOR_UC *fn);
void CpicStateRegWaiting(CONV_PROTO *registration, const ZOR_UC *fn);
void CpicStateRegRunning(CONV_PROTO *entry, const ZOR_UC *fn);
void CpicStateRegIdle(CONV_PROTO *registration, const ZOR_UC *fn);
void CpicStateRegHandBack(CONV_PROTO *registration, const CONV_PROTO *conversation,
                          const ZOR_UC *fn);

// SNC. SncOn is traced in the process's trace.
void CpicStateSncOn(CONV_PROTO *entry, const ZOR_UC *fn);
void CpicStateSncOff(CONV_PROTO *entry, const ZOR_UC *fn);

// What the state check makes of a call of function (a CPI-C function code)
// in the entry's state.
enum CPIC_CHECK {
  CPIC_CHECK_PASS,         // the call may run
  CPIC_CHECK_FIRST_RCV,    // it may run, and the accepted conversation is received on
  CPIC_CHECK_INTERRUPTED,  // refused: another call is interrupted
  CPIC_CHECK_RCV_FIRST,    // refused: a freshly accepted conversation must receive first
};
// The check's rule for function in state (the table), and the move of
// CPIC_CHECK_FIRST_RCV.
CPIC_CHECK CpicStateCheck(const CPIC_CONV_STATE &state, int function);
void CpicStateFirstReceive(CONV_PROTO *entry, const ZOR_UC *fn);
