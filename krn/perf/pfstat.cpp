// The statistics service's entry points: callers exist, the service does
// not, so each returns its constant and reads nothing.

#include "krn/perf/pfclock.h"

// Two macros stamp out most of the stubs; the bare ellipsis, as declared in pfclock.h, lets
// callers pass differing argument lists, whose expressions are still evaluated at the call.
#define PF_ZERO(name) \
  int name(...) { return 0; }
#define PF_NONE(name) \
  void name(...) {}

PF_ZERO(PfStatInit)
PF_ZERO(PfGetTab)
PF_ZERO(PfTabStatOn)
PF_ZERO(PfReset)
PF_ZERO(PfResetFile)
PF_ZERO(PfCall)
PF_ZERO(PfNewBtcStep)
PF_ZERO(PfRecCreate)
PF_ZERO(PfRecInsert)
PF_ZERO(PfRecUpdate)
PF_ZERO(PfRecGet)
PF_ZERO(PfRecClose)
PF_ZERO(PfRecDelete)
PF_ZERO(PfRecExists)
PF_ZERO(PfRecLen)
PF_ZERO(PfOpenInterval)
PF_ZERO(PfOpenInterval2)
PF_ZERO(PfCloseInterval)
PF_ZERO(PfCloseInterval2)
PF_ZERO(PfCloseIntervalClass)
PF_ZERO(PfAddInterval)
PF_ZERO(PfRegisterHook)
PF_ZERO(PfCloseScratchFile)
PF_ZERO(PfClearAllRec)
PF_ZERO(PfClearSpa)
int PfGetActDiaRec(...) { return -1; }
int PfGetLastDiaRec(...) { return -1; }
// The result points to a string literal: it is never null, stays valid for the whole run, and must
// not be freed or written to.
const char *PfHookEventText(...) { return ""; }
// Variables passed by address stay untouched, so a caller that reads them afterwards must have set
// them itself.
PF_NONE(PfStatCreate)
PF_NONE(PfStatHeader)
PF_NONE(PfStatBegin)
PF_NONE(PfStatEnd)
PF_NONE(PfStatWrite)
PF_NONE(PfCheckFile)
PF_NONE(PfStatErr)
PF_NONE(PfSetTcode)
PF_NONE(PfSetVBTcode)
PF_NONE(PfSetDyRep)
PF_NONE(PfSetVBDyRep)
PF_NONE(PfEnqBegin)
PF_NONE(PfEnqEnd)
PF_NONE(PfSetVBHost)
PF_NONE(PfSetVBStTime)
PF_NONE(PfNewIntervalLoop)
PF_NONE(PfAStatRecUpdate)
