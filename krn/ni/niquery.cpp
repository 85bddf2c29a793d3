// Looking into one NI handle (its statistics and state) and the trace
// switches: the per-handle flag, the flag of all handles at once and the
// two failure-report masks.
#include "krn/ni/niint.h"

// The entry of a connection, or null with the refusal recorded for a
// listen handle (it has no traffic of its own) or an invalid handle.
NiIHdlRef NiIConTarget(NI_HDL hdl, const ZOR_UC *fn) {
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return p;
  if (p->mType == NI_LISTEN) {
    NiIParamInvalid(fn, cU("pHdl->mType == NI_LISTEN"), cU(__FILE__), __LINE__);
    return NiIHdlRef();
  }
  if (p->mType == NI_RI_LISTEN) {
    NiIParamInvalid(fn, cU("pHdl->mType == NI_RI_LISTEN"), cU(__FILE__), __LINE__);
    return NiIHdlRef();
  }
  return p;
}

namespace {

// Stores the flag byte arg points to into the entry; null leaves it.
void NiIHdlResetTrace(NITAB *pHdl, const void *arg) {
  if (arg != nullptr) pHdl->mTrace = *static_cast<const unsigned char *>(arg);
}

// The mask as the call left it, traced. Changes are single atomic steps:
// two threads switching different bits both keep theirs.
int NewMask(const ZOR_UC *fn, uint64_t value) {
  NI_TRC(nullptr, 2, cU("%s: new mask %016lx\n"), fn, static_cast<unsigned long>(value));
  return 0;
}

}  // namespace

int NiGetHdlTblIdx(NI_HDL hdl) { return NiIGetHdl(hdl, cU("NiGetHdlTblIdx")) ? hdl >> 3 : -1; }

time_t NiHdlGetStartTime(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiHdlGetStartTime"));
  return p == nullptr ? 0 : p->mStartTime;
}

uint32_t NiHdlGetInMsgs(NI_HDL hdl) {
  NiIHdlRef p = NiIConTarget(hdl, cU("NiHdlGetInMsgs"));
  return p == nullptr ? 0 : NiICounter(p->mInMsgs);
}

uint32_t NiHdlGetOutMsgs(NI_HDL hdl) {
  NiIHdlRef p = NiIConTarget(hdl, cU("NiHdlGetOutMsgs"));
  return p == nullptr ? 0 : NiICounter(p->mOutMsgs);
}

uint64_t NiHdlGetInOctets(NI_HDL hdl) {
  NiIHdlRef p = NiIConTarget(hdl, cU("NiHdlGetInOctets"));
  return p == nullptr ? 0 : NiICounter(p->mInBytes);
}

uint64_t NiHdlGetOutOctets(NI_HDL hdl) {
  NiIHdlRef p = NiIConTarget(hdl, cU("NiHdlGetOutOctets"));
  return p == nullptr ? 0 : NiICounter(p->mOutBytes);
}

int NiHdlGetConStat(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiHdlGetConStat"));
  return p == nullptr ? 0 : p->mType;
}

unsigned char NiHdlGetTrace(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiHdlGetTrace"));
  return p == nullptr ? 0 : p->mTrace.load();
}

int NiHdlSetTrace(NI_HDL hdl, int flag) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiHdlSetTrace"));
  if (p == nullptr) return NIEINVAL;
  p->mTrace = static_cast<unsigned char>(flag & 0xFF);
  return 0;
}

unsigned char NiHdlGetBlockmode(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiHdlGetBlockmode"));
  return p == nullptr ? 0 : p->mBlockMode;
}

int NiHdlSetBlockmode(NI_HDL hdl, int mode) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiHdlSetBlockmode"));
  if (p == nullptr) return NIEINVAL;
  if (NiISockGone(p)) return NiIGoneRefused(p, cU("NiHdlSetBlockmode"));
  return NiIBlockMode(p, mode != 0 ? 1 : 0, 1);
}

int NiHdlGetStatus(NI_HDL hdl) {
  NiIHdlRef p = NiIConTarget(hdl, cU("NiHdlGetStatus"));
  if (p == nullptr) return NIEINVAL;
  if (NiISockGone(p)) return NiIGoneRefused(p, cU("NiHdlGetStatus"));
  return NiIHdlGetStatus(p);
}

void NiSetTraceAll(void) {
  static const unsigned char on = 1;
  NiIWalkNitab(NiIHdlResetTrace, &on);
}

void NiClearTraceAll(void) {
  static const unsigned char off = 0;
  NiIWalkNitab(NiIHdlResetTrace, &off);
}

int NiEnableTrace(uint64_t mask) {
  return NewMask(cU("NiEnableTrace"), niTraceMask.fetch_or(mask) | mask);
}
int NiDisableTrace(uint64_t mask) {
  return NewMask(cU("NiDisableTrace"), niTraceMask.fetch_and(~mask) & ~mask);
}
int NiSetSiTrace(uint64_t mask) {
  siTraceMask.store(mask);
  return NewMask(cU("NiSetSiTrace"), mask);
}
int NiEnableSiTrace(uint64_t mask) {
  return NewMask(cU("NiEnableSiTrace"), siTraceMask.fetch_or(mask) | mask);
}
int NiDisableSiTrace(uint64_t mask) {
  return NewMask(cU("NiDisableSiTrace"), siTraceMask.fetch_and(~mask) & ~mask);
}
uint64_t NiGetSiTrace(unsigned long /*unused*/) { return siTraceMask.load(); }
