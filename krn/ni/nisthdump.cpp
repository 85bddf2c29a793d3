// Stand-in for the handle dump: one line per entry. The handle-dump layer
// replaces this file.
#include "krn/ni/niint.h"

void NiIHdlDump(const NITAB* pHdl, const char* caller) {
  NI_TRC(pHdl->mTraceFile, 1, "%s: hdl %d %s sock %d\n", caller, pHdl->mHdl,
         NiIGetStatName(pHdl->mType, "INVALID"),
         NI_IS_LISTEN_KIND(pHdl->mType) ? pHdl->lis.mIPSocket.socketNo : pHdl->con.mSocket.socketNo);
}
