// Per-handle settings that travel as NI_PARAM_DATA, and the single-read
// switch. A buffered handle's own layer answers first; what it leaves is
// handled here.
#include "krn/ni/niint.h"

namespace {

// The refusal of a number nobody handles; the line goes to the handle's
// trace file (ppTrc) or the global one (null).
int InvalidParam(const ZOR_UC *fn, int param, NI_HDL hdl, DPTRC_HDL_VAR *ppTrc) {
  NI_TRC_ERR(ppTrc, cU("%s: invalid param %d for hdl %d\n"), fn, param, hdl);
  return NI_ERR_SET(NIEINVAL, cU("%s: invalid param %d for hdl %d"), fn, param, hdl);
}

// The entry of a parameter call, held for the whole call: a
// router-interface handle has no parameters.
NiIHdlRef ParamTarget(NI_HDL hdl, const ZOR_UC *fn) {
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p && p->mType == NI_RI_LISTEN) {
    NiIParamInvalid(fn, cU("pHdl->mType == NI_RI_LISTEN"), cU(__FILE__), __LINE__);
    return NiIHdlRef();
  }
  return p;
}

bool HasBufferedLayer(const NITAB *p) {
  return p->mType != NI_LISTEN && p->mXHdl != nullptr && p->mXHdlOps != nullptr;
}

}  // namespace

unsigned char NiGetSingleRead(NI_HDL hdl) {
  NiIHdlRef p = NiIConTarget(hdl, cU("NiGetSingleRead"));
  return p == nullptr ? 0 : p->con.mSingleRead;
}

int NiSetSingleRead(NI_HDL hdl, int flag) {
  static const ZOR_UC *fn = cU("NiSetSingleRead");
  NiIHdlRef p = NiIConTarget(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  p->con.mSingleRead = static_cast<unsigned char>(flag & 0xFF);
  NI_HDL_TRC(p, 2, 1, cU("%s: switch %s SINGLE READ MODE for hdl %d/sock %d\n"), fn,
             p->con.mSingleRead ? cU("on") : cU("off"), p->mHdl, p->con.mSocket.socketNo);
  return 0;
}

int NiGetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA *pParamData) {
  static const ZOR_UC *fn = cU("NiGetHdlParamEx");
  NiIHdlRef p = ParamTarget(hdl, fn);
  if (!p) return NIEINVAL;
  NI_CHECK_PARAM(fn, pParamData == NULL);
  if (HasBufferedLayer(p)) {
    unsigned char handled = 0;
    int rc = p->mXHdlOps->getHdlParam(p, p->mXHdl, pParamData, &handled);
    if (rc != 0 || handled) return rc;
  }
  if (pParamData->param != NIHP_SINGLE_READ)
    return InvalidParam(fn, pParamData->param, hdl, p->mTraceFile);
  // A listen handle has no switch; its refusal must not read as "off".
  if (!NiIConTarget(hdl, fn)) return NIEINVAL;
  pParamData->datatype = NI_DT_BOOL;
  pParamData->value.bool_val = p->con.mSingleRead;
  return 0;
}

int NiGetHdlParam(NI_HDL hdl, int param, int *pValue) {
  static const ZOR_UC *fn = cU("NiGetHdlParam");
  NI_CHECK_PARAM(fn, pValue == NULL);
  if (param < 0 || param > 0xFF) return InvalidParam(fn, param, hdl, nullptr);
  NI_PARAM_DATA d{};
  d.param = static_cast<uint8_t>(param);
  int rc = NiGetHdlParamEx(hdl, &d);
  if (rc != 0) return rc;
  switch (param) {
    case NIHP_SINGLE_READ: *pValue = d.value.bool_val; return 0;
    case NIHP_MAX_QUEUE:
    case NIHP_WARN_QUEUE: *pValue = static_cast<int>(d.value.uint_val); return 0;
    default: return InvalidParam(fn, param, hdl, nullptr);
  }
}

int NiSetHdlParamEx(NI_HDL hdl, const NI_PARAM_DATA *pParamData) {
  // Its lines name the short form, through which most callers come.
  static const ZOR_UC *fn = cU("NiSetHdlParam");
  NiIHdlRef p = ParamTarget(hdl, fn);
  if (!p) return NIEINVAL;
  NI_CHECK_PARAM(fn, pParamData == NULL);
  if (HasBufferedLayer(p)) {
    unsigned char handled = 0;
    int rc = p->mXHdlOps->setHdlParam(p, p->mXHdl, pParamData, &handled);
    if (rc != 0 || handled) return rc;
  }
  switch (pParamData->param) {
    case NIHP_PING_PENDING:
      // The keep-alive state lives in the connection part; on a listen
      // handle the same bytes hold its sockets.
      if (!NiIConTarget(hdl, fn)) return NIEINVAL;
      p->con.mCheckState = 1;
      return 0;
    case NIHP_BUFSTAT:
      // A listen handle would keep an extension its close never frees;
      // its accepted handles get theirs from the buffered listen instead.
      if (!NiIConTarget(hdl, fn)) return NIEINVAL;
      NI_CHECK_PARAM(fn, pParamData->datatype != NI_DT_RAW);
      NI_CHECK_PARAM(fn, pParamData->value.raw_val != NI_BUFSTAT_ON);
      if (p->mXHdl == nullptr && NiIHoldsMsg(p)) {
        // The beginning of a message kept for its control step: the
        // buffered layer would read the rest as a message of its own.
        NI_TRC_ERR(p->mTraceFile, cU("%s: hdl %d holds %d bytes of a message; bufstat stays off\n"),
                   fn, p->mHdl, static_cast<int>(NiIHeldIn(p)));
        return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d holds %d bytes of a message; bufstat stays off"),
                          fn, p->mHdl, static_cast<int>(NiIHeldIn(p)));
      }
      NI_TRC_WARN(p->mTraceFile, cU("%s: call may cause problems with select sets (hdl %d)\n"), fn,
                  p->mHdl);
      // A handle that did not become buffered is no success: the caller's
      // next calls would take it for one.
      if (int rc = NiBufIHdlInit(p); rc != 0) return rc;
      NI_HDL_TRC(p, 2, 1, cU("%s: hdl %d, bufstat %d\n"), fn, p->mHdl, pParamData->value.raw_val);
      return 0;
    case NIHP_SINGLE_READ:
      NI_CHECK_PARAM(fn, pParamData->datatype != NI_DT_BOOL);
      return NiSetSingleRead(hdl, pParamData->value.bool_val);
    default: return InvalidParam(fn, pParamData->param, hdl, p->mTraceFile);
  }
}

int NiSetHdlParam(NI_HDL hdl, int param, const void *pValue) {
  static const ZOR_UC *fn = cU("NiSetHdlParam");
  NI_CHECK_PARAM(fn, pValue == NULL);
  NI_PARAM_DATA d{};
  switch (param) {
    case NIHP_TALKMODE:
    case NIHP_BUFSTAT:
      d.datatype = NI_DT_RAW;
      d.value.raw_val = *static_cast<const unsigned char *>(pValue);
      break;
    case NIHP_ALLOC_FUNC:
      d.datatype = NI_DT_ALLOCFUNC;
      d.value.allocfunc_val = reinterpret_cast<NI_ALLOC_FUNC>(const_cast<void *>(pValue));
      break;
    case NIHP_MAX_QUEUE:
    case NIHP_WARN_QUEUE:
      d.datatype = NI_DT_UINT;
      d.value.uint_val = static_cast<uint32_t>(*static_cast<const int *>(pValue));
      break;
    default: return InvalidParam(fn, param, hdl, nullptr);
  }
  d.param = static_cast<uint8_t>(param);
  return NiSetHdlParamEx(hdl, &d);
}
