// The layer's global parameters: their variables with the values at load,
// and the tagged setter and getter.
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/ni/niint.h"

// Holds the layer's global parameters and changes or reports them through one tagged record. Both
// entry points run Prologue first, which may end the call early, then take param_section and go on
// to SetLocked or GetLocked. These look the parameter up in kRows, which decides whether the
// direction is allowed, and then switch on its number. Some parameters live in the variables
// below; others are passed on to the host buffer functions or kept in the structure that
// NiIGetThrGlob returns. The scalars are atomic, so a single load or store is whole even without
// the lock.
std::atomic<unsigned char> nip_portrange{0};
std::atomic<uint16_t> nip_maxport{1023};
// The load value 0 can be read back until the first set; after that the value is at least 1, as
// the setter turns 0 into 1.
std::atomic<uint16_t> nip_minport{0};
std::atomic<unsigned char> nip_incServNo{0};
std::atomic<unsigned char> nip_contInRange{1};
std::atomic<unsigned char> nip_connlocal{1};
// A plain array, unlike the atomic scalars around it: the copies in and out in SetLocked and
// GetLocked rely on param_section.
ZOR_UC nip_uds_path[NI_UDS_PATH_MAX] = cU("");
std::atomic<int> nip_queue_len{20};
NI_NODEADDR nip_local_addr = NI_ADDR_ANY_I4_INIT;
std::atomic<unsigned char> nip_trace_all{0};
std::atomic<int> nip_pollTrcLimit{0};
std::atomic<int> nip_fragtest{0};
std::atomic<int> nip_qtest_prop{0};
std::atomic<int> nip_qtest_count{0};
std::atomic<int> niSockBufferSize{32768};

namespace {
// One row per parameter, holding the checks made before the switches. A new parameter needs a row
// and a case in each direction it allows; with a row alone it ends in the error behind the switch.
struct ParamRow {
  uint8_t param;
  uint8_t type;  // required data type; 0: any (12 and 15 read the 32-bit value)
  bool settable;
  bool readable;
  // Used only for the text of the type mismatch error, so it is never printed for rows whose type
  // is 0.
  const ZOR_UC *typeName;
};

constexpr ParamRow kRows[] = {
    {NIP_PORTRANGE, NI_DT_BOOL, true, true, cU("NI_DT_BOOL")},
    {NIP_MAXPORT, NI_DT_USHORT, true, true, cU("NI_DT_USHORT")},
    {NIP_MINPORT, NI_DT_USHORT, true, true, cU("NI_DT_USHORT")},
    {NIP_HSBUF_CMD, NI_DT_RAW, true, false, cU("NI_DT_RAW")},
    {NIP_HSBUF_INDEX_SIZE, NI_DT_UINT, true, true, cU("NI_DT_UINT")},
    {NIP_NI_VERSION, NI_DT_UINT, false, true, cU("NI_DT_UINT")},
    {NIP_FRAGTEST, NI_DT_UINT, true, true, cU("NI_DT_UINT")},
    {NIP_CONNLOCAL, NI_DT_BOOL, true, true, cU("NI_DT_BOOL")},
    {NIP_UDS_PATH, NI_DT_UCPTR, true, true, cU("NI_DT_UCPTR")},
    {NIP_QUEUE_LEN, 0, true, true, cU("NI_DT_UINT")},
    {NIP_QTEST, NI_DT_UINT, true, true, cU("NI_DT_UINT")},
    {NIP_LOCAL_ADDR, NI_DT_NODEADDR, true, true, cU("NI_DT_NODEADDR")},
    {NIP_DNS_TRC_LIMIT, 0, true, true, cU("NI_DT_UINT")},
    {NIP_DNS_TIME_FUNC, NI_DT_VOIDPTR, true, true, cU("NI_DT_VOIDPTR")},
    {NIP_TRACE_ALL, NI_DT_BOOL, true, true, cU("NI_DT_BOOL")},
    {NIP_INC_SERV_NO, NI_DT_BOOL, true, true, cU("NI_DT_BOOL")},
    {NIP_CONT_IN_RANDE, NI_DT_BOOL, true, true, cU("NI_DT_BOOL")},
    {NIP_POLL_TRC_LIMIT, NI_DT_UINT, true, true, cU("NI_DT_UINT")},
    {NIP_HSBUF_TIMEOUT, NI_DT_UINT, true, false, cU("NI_DT_UINT")},
    {NIP_HSBUF_TIMEOUT_INVALID, NI_DT_UINT, true, false, cU("NI_DT_UINT")},
    {NIP_SOCK_BUFFER_SIZE, NI_DT_UINT, true, true, cU("NI_DT_UINT")},
};

// Linear search; null means the number is unknown. The result points into the constant table and
// stays valid.
const ParamRow *FindRow(uint8_t param) {
  for (const ParamRow &r : kRows)
    if (r.param == param) return &r;
  return nullptr;
}

const ZOR_UC *OnOff(unsigned v) { return v ? cU("on") : cU("off"); }

// Steps shared by both directions: argument, start-up, buffered layer.
// Returns 1 when the caller goes on, else stores the result in *pRc.
// `way` keeps the layer, and with it the parameter lock, standing until the
// call returns; it is entered before the lock is taken, so that a start-up
// (which takes the lock) never waits for a call that waits for it.
template <typename Rec, typename Buf>
bool Prologue(const ZOR_UC *fn, Rec *pParamData, Buf bufLayer, int *pRc,
              std::optional<NiILayerEntry> &way) {
  if (pParamData == NULL) {
    *pRc = NiIParamInvalid(fn, cU("pParamData == NULL"), cU(__FILE__), __LINE__);
    return false;
  }
  // Built in the caller's optional, not in a local, so that the entry outlives this function and
  // covers the locked part of the call.
  way.emplace(fn);
  if (way->rc() != 0) {
    *pRc = way->rc();
    return false;
  }
  // The buffered layer may claim the parameter. With handled set and rc 0 the caller returns 0 at
  // once, without taking the lock or looking at kRows; a nonzero rc ends the call even when
  // handled stays 0.
  unsigned char handled = 0;
  int rc = bufLayer(pParamData, &handled);
  if (handled || rc != 0) {
    *pRc = rc;
    return false;
  }
  return true;
}

// Releases param_section on each of the many returns inside the switches.
struct ParamLock {
  ParamLock() { ThrMtxLock(&param_section); }
  ~ParamLock() { ThrMtxUnlock(&param_section); }
};

// Expects param_section to be held. The row is checked first and the data type second, so a
// rejected record changes nothing.
int SetLocked(const ZOR_UC *fn, const NI_PARAM_DATA *pParamData) {
  const NI_PARAM_DATA *p = pParamData;
  const ParamRow *row = FindRow(p->param);
  // An unknown number and a read-only parameter such as NIP_NI_VERSION get the same error.
  if (row == nullptr || !row->settable)
    return NI_ERR_SET(NIEINVAL, cU("%s: param %d"), fn, p->param);
  // Guards which member of the value is read below. For example, NIP_MAXPORT sent with NI_DT_UINT
  // fails with "pParamData->datatype != NI_DT_USHORT".
  if (row->type != 0 && p->datatype != row->type) {
    ZOR_UC cond[96];
    snprintfUc(cond, std::size(cond), cU("pParamData->datatype != %s"), row->typeName);
    return NiIParamInvalid(fn, cond, cU(__FILE__), __LINE__);
  }
  const auto &v = p->value;
  switch (p->param) {
    case NIP_PORTRANGE:
      nip_portrange = v.bool_val ? 1 : 0;
      NI_TRC(nullptr, 2, cU("%s: switch NIP_PORTRANGE %s\n"), fn, OnOff(nip_portrange.load()));
      return 0;
    case NIP_MAXPORT:
      nip_maxport = v.ushort_val;
      NI_TRC(nullptr, 2, cU("%s: set NIP_MAXPORT %d\n"), fn, nip_maxport.load());
      return 0;
    case NIP_MINPORT:
      // Port 0 means "any port" to the system; the range starts at 1.
      nip_minport = v.ushort_val ? v.ushort_val : 1;
      NI_TRC(nullptr, 2, cU("%s: set NIP_MINPORT %d\n"), fn, nip_minport.load());
      return 0;
    case NIP_HSBUF_CMD:
      // Opcode 1 flushes the host buffer, 0 dumps it to the trace; anything higher is refused.
      if (v.raw_val > 1) {
        NI_ERR_SET(NIEINVAL, cU("%s: opcode %d unknown"), fn, v.raw_val);
        NI_TRC_ERR(nullptr, cU("%s: opcode %d unknown\n"), fn, v.raw_val);
        return NIEINVAL;
      }
      if (v.raw_val == 1) return NiIHSBufFlush();
      if (int rc = NiIHSBufTrace(); rc != 0) {
        NI_TRC_ERR(nullptr, cU("%s: dump failed (rc=%d)\n"), fn, rc);
        return rc;
      }
      return 0;
    case NIP_HSBUF_INDEX_SIZE: return NiISetHSBufIndexSize(v.uint_val);
    case NIP_FRAGTEST:
      nip_fragtest = static_cast<int>(v.uint_val);
      if (nip_fragtest)
        NI_TRC(nullptr, 1, cU("%s: switch NIP_FRAGTEST to %d\n"), fn, nip_fragtest.load());
      else
        NI_TRC(nullptr, 1, cU("%s: switch NIP_FRAGTEST off\n"), fn);
      return 0;
    case NIP_CONNLOCAL:
      // Stored as given, while NIP_PORTRANGE, NIP_INC_SERV_NO and NIP_CONT_IN_RANDE are reduced to
      // 0 or 1.
      nip_connlocal = v.bool_val;
      NI_TRC(nullptr, 2, cU("%s: switch NIP_CONNLOCAL %s%s\n"), fn, OnOff(nip_connlocal.load()),
             cU(""));
      return 0;
    case NIP_UDS_PATH: {
      NI_CHECK_PARAM(fn, pParamData->value.ucptr_val == NULL);
      // The scan stops after 4096 characters, so a longer path is reported with length 4096.
      size_t len = strnlenUc(v.ucptr_val, 4096);
      // Equality is refused too, since the terminating zero needs a place. The check comes before
      // the copy, so a path that is too long leaves the old one in force.
      if (len >= NI_UDS_PATH_MAX) {
        NI_ERR_SET(NIEINVAL, cU("%s: path too long for param NIP_UDS_PATH (%d>=%d)"), fn,
                   static_cast<int>(len), static_cast<int>(NI_UDS_PATH_MAX));
        NI_TRC_ERR(nullptr, cU("%s: path too long for param NIP_UDS_PATH (%d>=%d) '%s'\n"), fn,
                   static_cast<int>(len), static_cast<int>(NI_UDS_PATH_MAX), v.ucptr_val);
        return NIEINVAL;
      }
      strcpy_sUc(nip_uds_path, std::size(nip_uds_path), v.ucptr_val);
      NI_TRC(nullptr, 2, cU("%s: Set UDS path to %s\n"), fn, nip_uds_path);
      return 0;
    }
    case NIP_QUEUE_LEN:
      // The minimum is 5: 0 or 4 is stored as 5, 20 stays 20.
      nip_queue_len = v.uint_val < 5 ? 5 : static_cast<int>(v.uint_val);
      NI_TRC(nullptr, 2, cU("%s: set NIP_QUEUE_LEN to %d\n"), fn, nip_queue_len.load());
      return 0;
    case NIP_QTEST: {
      // Two numbers packed in one: the low byte is prop, the next 16 bits are count. 2610 (0x0A32)
      // gives prop 50 and count 10; the top 8 bits are ignored.
      int prop = static_cast<int>(v.uint_val & 0xFF);
      int count = static_cast<int>((v.uint_val >> 8) & 0xFFFF);
      // 0 is the regular way to switch the test off. Any other value needs prop from 1 to 100 and
      // a nonzero count; 50 alone has count 0, so it is traced as illegal, switches the test off
      // and still returns 0.
      if (v.uint_val != 0 && (prop < 1 || prop > 100 || count == 0)) {
        NI_TRC(nullptr, 1, cU("%s: illegal value (%d, %d) ~ %d for NIP_QTEST\n"), fn, prop, count,
               static_cast<int>(v.uint_val));
        prop = count = 0;
      }
      nip_qtest_prop = prop;
      nip_qtest_count = count;
      if (count == 0)
        NI_TRC(nullptr, 1, cU("%s: switch NIP_QTEST off\n"), fn);
      else
        NI_TRC(nullptr, 1, cU("%s: set NIP_QTEST to (%d, %d) ~ %d\n"), fn, prop, count,
               static_cast<int>(v.uint_val));
      return 0;
    }
    case NIP_LOCAL_ADDR: {
      // The address goes into the structure from NiIGetThrGlob, not into nip_local_addr; the
      // getter reads it from the same place.
      NI_THR_GLOB *g = NiIGetThrGlob();
      if (g == nullptr) {
        NI_TRC_ERR(nullptr, cU("%s: NiIGetThrGlob failed\n"), fn);
        return NIEINTERN;
      }
      g->localAddr = v.nodeaddr_val;
      ZOR_UC text[NI_NODEADDR_STR_LEN];
      NiAddrToStr(&g->localAddr, text, std::size(text), 1);
      NI_TRC(nullptr, 2, cU("%s: Set NIP_LOCAL_ADDR to %s\n"), fn, text);
      return 0;
    }
    case NIP_DNS_TRC_LIMIT: return NiISetHSBufTraceLimit(v.uint_val);
    case NIP_DNS_TIME_FUNC: return NiISetHSBufTimeFunc(v.voidptr_val);
    case NIP_TRACE_ALL:
      nip_trace_all = v.bool_val;
      NI_TRC(nullptr, 2, cU("%s: switch NIP_TRACE_ALL %s\n"), fn, OnOff(nip_trace_all.load()));
      return 0;
    case NIP_INC_SERV_NO:
      nip_incServNo = v.bool_val ? 1 : 0;
      NI_TRC(nullptr, 2, cU("%s: switch NIP_INC_SERV_NO to %s\n"), fn,
             nip_incServNo.load() ? cU("inc") : cU("dec"));
      return 0;
    case NIP_CONT_IN_RANDE:
      nip_contInRange = v.bool_val ? 1 : 0;
      NI_TRC(nullptr, 2, cU("%s: switch NIP_CONT_IN_RANDE %s\n"), fn,
             OnOff(nip_contInRange.load()));
      return 0;
    case NIP_POLL_TRC_LIMIT:
      nip_pollTrcLimit = static_cast<int>(v.uint_val);
      if (nip_pollTrcLimit)
        NI_TRC(nullptr, 1, cU("%s: switch poll/select trace to %d\n"), fn, nip_pollTrcLimit.load());
      else
        NI_TRC(nullptr, 1, cU("%s: switch poll/select trace off\n"), fn);
      return 0;
    case NIP_HSBUF_TIMEOUT: {
      // Shares its function with NIP_HSBUF_TIMEOUT_INVALID; only the second argument, 1 here and 6
      // there, tells the two apart. The new value is traced only when it was accepted.
      int rc = NiISetHBufTimeout(v.uint_val, 1);
      if (rc == 0)
        NI_TRC(nullptr, 2, cU("%s: set NI hostbuffer timeout %d\n"), fn,
               static_cast<int>(v.uint_val));
      return rc;
    }
    case NIP_HSBUF_TIMEOUT_INVALID: {
      int rc = NiISetHBufTimeout(v.uint_val, 6);
      if (rc == 0)
        NI_TRC(nullptr, 2, cU("%s: set NI hostbuffer timeout for invalid entries %d\n"), fn,
               static_cast<int>(v.uint_val));
      return rc;
    }
    case NIP_SOCK_BUFFER_SIZE:
      niSockBufferSize = static_cast<int>(v.uint_val);
      NI_TRC(nullptr, 2, cU("%s: set NIP_SOCK_BUFFER_SIZE %u\n"), fn, v.uint_val);
      return 0;
  }
  // Reached only by a settable row that has no case above.
  return NI_ERR_SET(NIEINVAL, cU("%s: param %d"), fn, p->param);
}

// Expects param_section to be held. Sets datatype together with the value, so the caller need not
// know the type beforehand; NIP_UDS_PATH is the exception, as the caller must supply both type and
// buffer.
int GetLocked(const ZOR_UC *fn, NI_PARAM_DATA *pParamData) {
  NI_PARAM_DATA *p = pParamData;
  const ParamRow *row = FindRow(p->param);
  // Parameters that can only be set, such as NIP_HSBUF_CMD and the two host buffer time-outs, are
  // reported as unknown here.
  if (row == nullptr || !row->readable) {
    NI_ERR_SET(NIEINVAL, cU("%s: param %d unknown"), fn, p->param);
    NI_TRC_ERR(nullptr, cU("%s: param %d unknown\n"), fn, p->param);
    return NIEINVAL;
  }
  auto &v = p->value;
  auto uintVal = [&](uint32_t x) {
    p->datatype = NI_DT_UINT;
    v.uint_val = x;
  };
  auto boolVal = [&](unsigned char x) {
    p->datatype = NI_DT_BOOL;
    v.bool_val = x;
  };
  switch (p->param) {
    case NIP_PORTRANGE: boolVal(nip_portrange); return 0;
    case NIP_MAXPORT:
      p->datatype = NI_DT_USHORT;
      v.ushort_val = nip_maxport;
      return 0;
    case NIP_MINPORT:
      p->datatype = NI_DT_USHORT;
      v.ushort_val = nip_minport;
      return 0;
    case NIP_HSBUF_INDEX_SIZE: uintVal(NiIGetHSBufIndexSize()); return 0;
    case NIP_NI_VERSION: uintVal(NI_VERSION); return 0;
    case NIP_FRAGTEST: uintVal(static_cast<uint32_t>(nip_fragtest)); return 0;
    case NIP_CONNLOCAL: boolVal(nip_connlocal); return 0;
    case NIP_UDS_PATH:
      // Checked rather than set: value must already carry the caller's pointer, and the path is
      // copied to where it points.
      NI_CHECK_PARAM(fn, pParamData->datatype != NI_DT_UCPTR);
      NI_CHECK_PARAM(fn, pParamData->value.ucptr_val == NULL);
      // The caller's buffer holds at least NI_UDS_PATH_MAX characters.
      strcpy_sUc(v.ucptr_val, NI_UDS_PATH_MAX, nip_uds_path);
      return 0;
    case NIP_QUEUE_LEN: uintVal(static_cast<uint32_t>(nip_queue_len)); return 0;
    case NIP_QTEST:
      // Reverses the packing of the setter: count 10 and prop 50 give 10 * 256 + 50 = 2610. After
      // an illegal value was set, this yields 0.
      uintVal(static_cast<uint32_t>(nip_qtest_count * 256 + nip_qtest_prop));
      return 0;
    case NIP_LOCAL_ADDR: {
      NI_THR_GLOB *g = NiIGetThrGlob();
      if (g == nullptr) {
        NI_TRC_ERR(nullptr, cU("%s: NiIGetThrGlob failed\n"), fn);
        return NIEINTERN;
      }
      p->datatype = NI_DT_NODEADDR;
      v.nodeaddr_val = g->localAddr;
      return 0;
    }
    case NIP_DNS_TRC_LIMIT: uintVal(NiIGetHSBufTraceLimit()); return 0;
    case NIP_DNS_TIME_FUNC:
      p->datatype = NI_DT_VOIDPTR;
      v.voidptr_val = NiIGetHSBufTimeFunc();
      return 0;
    case NIP_TRACE_ALL: boolVal(nip_trace_all); return 0;
    case NIP_INC_SERV_NO: boolVal(nip_incServNo); return 0;
    case NIP_CONT_IN_RANDE: boolVal(nip_contInRange); return 0;
    case NIP_POLL_TRC_LIMIT: uintVal(static_cast<uint32_t>(nip_pollTrcLimit)); return 0;
    case NIP_SOCK_BUFFER_SIZE: uintVal(static_cast<uint32_t>(niSockBufferSize)); return 0;
  }
  NI_ERR_SET(NIEINVAL, cU("%s: param %d unknown"), fn, p->param);
  return NIEINVAL;
}
}  // namespace

int NiSetParamEx(const NI_PARAM_DATA *pParamData) {
  static const ZOR_UC *fn = cU("NiSetParamEx");
  int rc = 0;
  std::optional<NiILayerEntry> way;
  if (!Prologue(fn, pParamData, NiBufISetParam, &rc, way)) return rc;
  // Declared after way, so it is destroyed first: the lock is released before the layer entry is.
  ParamLock lock;
  return SetLocked(fn, pParamData);
}

int NiGetParamEx(NI_PARAM_DATA *pParamData) {
  static const ZOR_UC *fn = cU("NiGetParamEx");
  int rc = 0;
  // Must be declared here and before the lock, for the same lifetime reasons as in NiSetParamEx.
  std::optional<NiILayerEntry> way;
  if (!Prologue(fn, pParamData, NiBufIGetParam, &rc, way)) return rc;
  ParamLock lock;
  return GetLocked(fn, pParamData);
}
