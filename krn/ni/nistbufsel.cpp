// Stand-in for the buffered layer's select-set hooks: until buffered
// handles exist no handle carries an extension, so the set never reaches
// these. Each refuses, so that a handle made buffered before the real hooks
// arrive is never silently ignored by a set. The buffered layer replaces
// this file.
#include "krn/ni/niint.h"

namespace {
int Unavailable(const char* fn, const NITAB* pHdl) {
  NI_ERR_SET(NIEINTERN, "%s: buffered handles not available (hdl %d)", fn, pHdl->mHdl);
  return NIEINTERN;
}
}  // namespace

int NiBufISelSet(NITAB* pHdl, NI_XHDL*, NISEL_IMPL*, unsigned char, const void*, unsigned char) {
  return Unavailable("NiBufISelSet", pHdl);
}
int NiBufISelClear(NITAB* pHdl, NI_XHDL*, NISEL_IMPL*, unsigned char) {
  return Unavailable("NiBufISelClear", pHdl);
}
int NiBufISelRemove(NITAB* pHdl, NI_XHDL*, NISEL_IMPL*, unsigned char) {
  return Unavailable("NiBufISelRemove", pHdl);
}
int NiBufISelIsMember(NITAB*, NI_XHDL*, NISEL_IMPL*) { return 0; }
int NiBufISelGetStat(NITAB* pHdl, NI_XHDL*, NISEL_IMPL*, unsigned char*) {
  return Unavailable("NiBufISelGetStat", pHdl);
}
int NiBufISelGetMode(NITAB* pHdl, NI_XHDL*, NISEL_IMPL*, unsigned char*) {
  return Unavailable("NiBufISelGetMode", pHdl);
}
void NiBufISelProcess(NITAB*, NI_XHDL*, NISEL_IMPL*, unsigned, unsigned char, unsigned char) {}
void NiBufISelError(NITAB*, NI_XHDL*, NISEL_IMPL*) {}
void NiBufISelDump(NITAB*, NI_XHDL*, FILE* file) { fputs(" buf", file); }
int NiBufISelUpdate(NITAB*, NI_XHDL*, const void*, unsigned char, unsigned char) { return 0; }
