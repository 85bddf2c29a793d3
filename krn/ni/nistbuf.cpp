// Stand-in for the buffered layer's start-up, exit and its one global
// parameter (NIP_WARN_HEAP_SIZE). The buffered layer replaces this file.
#include <atomic>

#include "krn/ni/niint.h"

namespace {
std::atomic<uint32_t> g_warnHeapSize{0};
}

int NiBufIInit(void) { return 0; }
int NiBufIExit(void) { return 0; }

int NiBufISetParam(const NI_PARAM_DATA* pParamData, unsigned char* pHandled) {
  *pHandled = 0;
  if (pParamData->param != NIP_WARN_HEAP_SIZE) return 0;
  *pHandled = 1;
  NI_CHECK_PARAM("NiSetParamEx", pParamData->datatype != NI_DT_UINT);
  g_warnHeapSize = pParamData->value.uint_val;
  return 0;
}

int NiBufIGetParam(NI_PARAM_DATA* pParam, unsigned char* pHandled) {
  *pHandled = 0;
  if (pParam->param != NIP_WARN_HEAP_SIZE) return 0;
  *pHandled = 1;
  pParam->datatype = NI_DT_UINT;
  pParam->value.uint_val = g_warnHeapSize;
  return 0;
}

// Buffered handles themselves arrive with the buffered layer; until then a
// handle cannot become one, and no connection passes handles.
int NiBufIHdlInit(NITAB* pHdl) {
  NI_ERR_SET(NIEINTERN, "%s: buffered handles not available (hdl %d)", "NiBufIHdlInit",
             pHdl->mHdl);
  return NIEINTERN;
}

int NiBufGetSentHdl(NI_HDL hdl, int /*timeout*/, NI_HDL* /*pHandle*/) {
  NI_ERR_SET(NIEINTERN, "%s: buffered handles not available (hdl %d)", "NiBufGetSentHdl", hdl);
  return NIEINTERN;
}

// No protection layer is installed on an extension in this system.
const char* NiBufIGetExtText(const NI_XHDL* /*pXHdl*/) { return nullptr; }
