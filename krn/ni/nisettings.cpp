// Short forms of the parameter setter and getter, the NI settings a
// profile may carry, a plain wait, the rest of a message still pending on a
// handle, and how many sockets the process may open.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
// A value must be shorter than this, so 255 characters is the longest one accepted.
constexpr unsigned kMaxPfValueLen = 256;
constexpr unsigned kLifetimeMax = 86400;
// The two bounds are themselves valid sizes. Zero is let through separately in PfParam, and
// kSockBufMax also serves as the point where the digit loop there stops growing.
constexpr unsigned kSockBufMin = 32768;
constexpr unsigned kSockBufMax = 10000000;

// Puts the same message into the error information and the trace, then returns NIEINVAL so that a
// caller can pass it straight on. NiGetParam drops the result because its own failure value is -1.
int UnknownParam(const ZOR_UC *fn, int param) {
  NI_ERR_SET(NIEINVAL, cU("%s: param %d unknown"), fn, param);
  NI_TRC_ERR(nullptr, cU("%s: param %d unknown\n"), fn, param);
  return NIEINVAL;
}

// The two lifetime settings share one range check and differ only in the selector handed to
// NiISetHBufTimeout at the end of PfParam.
enum class PfName { kValidLifetime, kInvalidLifetime, kSockBuffer, kUnknown };

PfName PfNameOf(const ZOR_UC *name) {
  if (strcmpUc(name, cU("is/hostbuffer_timeout_valid_entry")) == 0) return PfName::kValidLifetime;
  if (strcmpUc(name, cU("is/hostbuffer_timeout_invalid_entry")) == 0)
    return PfName::kInvalidLifetime;
  if (strcmpUc(name, cU("is/socket_buffer_size")) == 0) return PfName::kSockBuffer;
  return PfName::kUnknown;
}

// Checks one profile setting and, with `apply`, makes it. 0 or NIEINVAL
// (or the setter's code).
int PfParam(const ZOR_UC *fn, const ZOR_UC *name, const ZOR_UC *value, bool apply) {
  // Both pointers are checked before anything reads the texts; PfNameOf compares the name without
  // a check of its own.
  NI_CHECK_PARAM(fn, name == NULL);
  NI_CHECK_PARAM(fn, value == NULL);
  // The scan stops after 256 characters, so a result of 256 means that long or longer.
  const size_t len = strnlenUc(value, kMaxPfValueLen);
  if (len >= kMaxPfValueLen) {
    NI_TRC_ERR(nullptr, cU("%s: bad value (length %d >= %d)"), fn,
               static_cast<int>(strlenUc(value)), static_cast<int>(kMaxPfValueLen));
    return NIEINVAL;
  }
  NI_TRC(nullptr, 3, cU("%s : %s=%s\n"), fn, name, value);
  const PfName which = PfNameOf(name);
  if (which == PfName::kUnknown) {
    NI_TRC(nullptr, 2, cU("%s : unknown parameter %s\n"), fn, name);
    return NIEINVAL;
  }
  // Kept apart from the number because v is 0 both for "0" and for a text without digits. A sign
  // is no digit, so "-5" counts as not numeric.
  const bool digit = value[0] >= '0' && value[0] <= '9';
  // Read up to the first non-digit, saturating instead of wrapping.
  unsigned long v = 0;
  // Once v has passed kSockBufMax further digits are ignored: "99999999999" stops at 99999999,
  // which still fails both range checks. The largest value reachable is 100000009, so 32 bits are
  // enough.
  for (const ZOR_UC *c = value; *c >= '0' && *c <= '9'; ++c)
    v = v > kSockBufMax ? v : v * 10 + static_cast<unsigned long>(*c - '0');
  if (which == PfName::kSockBuffer) {
    if (!digit) {
      NI_TRC_WARN(nullptr, cU("PRF %s  value: %s is invalid\n"), name, value);
      return NIEINVAL;
    }
    // Zero is a valid setting outside the normal range: 0, 32768 and 10000000 pass, while 1 and
    // 32767 are refused.
    if (v != 0 && (v < kSockBufMin || v > kSockBufMax)) {
      NI_TRC_WARN(nullptr, cU("PRF %s  value: %s is out of range:[0; %u - %u]\n"), name, value,
                  kSockBufMin, kSockBufMax);
      return NIEINVAL;
    }
    // The test run leaves only after every check, so NiTestPfParam refuses whatever NiSetPfParam
    // would refuse before reaching the setter.
    if (!apply) return 0;
    NI_PARAM_DATA d{};
    d.param = NIP_SOCK_BUFFER_SIZE;
    d.datatype = NI_DT_UINT;
    d.value.uint_val = static_cast<uint32_t>(v);
    return NiSetParamEx(&d);
  }
  if (!digit) return NIEINVAL;
  if (v > kLifetimeMax) {
    NI_TRC_WARN(nullptr, cU("PRF %s  value: %s is out of range:[%d, %u]\n"), name, value, 0,
                kLifetimeMax);
    return NIEINVAL;
  }
  if (!apply) return 0;
  // Both lifetimes go through one setter; 1 selects the valid entries' lifetime and 6 the invalid
  // entries'.
  return NiISetHBufTimeout(static_cast<unsigned>(v), which == PfName::kValidLifetime ? 1u : 6u);
}

// Common part of NiReadPending and NiWritePending. It resolves the handle and refuses both
// listening types with -1, so a caller must test for a negative result before using it as a byte
// count.
int Pending(NI_HDL hdl, unsigned char direction, const ZOR_UC *fn) {
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return -1;
  if (pHdl->mType == NI_LISTEN) {
    NiIParamInvalid(fn, cU("pHdl->mType == NI_LISTEN"), cU(__FILE__), __LINE__);
    return -1;
  }
  if (pHdl->mType == NI_RI_LISTEN) {
    NiIParamInvalid(fn, cU("pHdl->mType == NI_RI_LISTEN"), cU(__FILE__), __LINE__);
    return -1;
  }
  if (NiIGone(pHdl)) return NiIGoneRefused(pHdl, fn);
  return NiIPending(pHdl, direction);
}
}  // namespace

// An extension attached to the handle answers first if it offers a check function; otherwise the
// connection's own counters do. The caller must already hold a valid pHdl, as Pending does.
int NiIPending(NITAB *pHdl, unsigned char direction) {
  if (pHdl->mXHdl && pHdl->mXHdlOps && pHdl->mXHdlOps->check) {
    // Starts at 0 so that a check that reports nothing yields "nothing pending". A timeout still
    // counts as an answer; any other error becomes -1.
    unsigned len = 0;
    int rc = pHdl->mXHdlOps->check(pHdl, pHdl->mXHdl, 0, &len, direction);
    return rc == 0 || rc == NIETIMEOUT ? static_cast<int>(len) : -1;
  }
  // A message's bytes kept for its control step count as still to read.
  return static_cast<int>(direction == NI_READ ? pHdl->con.mPendDataLenToRead + NiIHeldIn(pHdl)
                                               : pHdl->con.mPendDataLenToWrite);
}

// Picks the data type that belongs to the parameter and hands both to NiSetParamEx. Only the low
// byte of param is used, and value is cut to the width of its type: for a flag, 256 becomes 0.
int NiSetParam(int param, int value) {
  static const ZOR_UC *fn = cU("NiSetParam");
  NI_PARAM_DATA d{};
  d.param = static_cast<uint8_t>(param & 0xFF);
  switch (d.param) {
    case NIP_PORTRANGE:
    case NIP_CONNLOCAL:
    case NIP_TRACE_ALL:
      d.datatype = NI_DT_BOOL;
      d.value.bool_val = static_cast<unsigned char>(value & 0xFF);
      break;
    case NIP_MAXPORT:
    case NIP_MINPORT:
      d.datatype = NI_DT_USHORT;
      d.value.ushort_val = static_cast<uint16_t>(value & 0xFFFF);
      break;
    case NIP_HSBUF_CMD:
      d.datatype = NI_DT_RAW;
      d.value.raw_val = static_cast<unsigned char>(value & 0xFF);
      break;
    case NIP_HSBUF_INDEX_SIZE:
    case NIP_FRAGTEST:
    case NIP_QTEST:
      d.datatype = NI_DT_UINT;
      d.value.uint_val = static_cast<uint32_t>(value);
      break;
    // Refused before NiSetParamEx is reached; the message shows param as the caller gave it,
    // before masking.
    default: return UnknownParam(fn, param);
  }
  return NiSetParamEx(&d);
}

// Returns the value itself, with -1 for failure. NIP_NI_VERSION can be read here but has no case
// in NiSetParam.
int NiGetParam(int param) {
  static const ZOR_UC *fn = cU("NiGetParam");
  NI_PARAM_DATA d{};
  d.param = static_cast<uint8_t>(param & 0xFF);
  int rc = NiGetParamEx(&d);
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiGetParamEx failed (rc=%d;param=%d)\n"), fn, rc, param);
    return -1;
  }
  // The value has to be read from the member that fits the parameter, so a new parameter needs a
  // case here as well as support in NiGetParamEx.
  switch (d.param) {
    case NIP_PORTRANGE:
    case NIP_HSBUF_CMD:
    case NIP_CONNLOCAL:
    case NIP_TRACE_ALL: return d.value.bool_val;
    case NIP_MAXPORT:
    case NIP_MINPORT: return d.value.ushort_val;
    case NIP_HSBUF_INDEX_SIZE:
    case NIP_NI_VERSION:
    case NIP_FRAGTEST:
    case NIP_QTEST: return static_cast<int>(d.value.uint_val);
    default: UnknownParam(fn, param); return -1;
  }
}

int NiTestPfParam(const ZOR_UC *name, const ZOR_UC *value) {
  return PfParam(cU("NiTestPfParam"), name, value, false);
}

int NiSetPfParam(const ZOR_UC *name, const ZOR_UC *value) {
  return PfParam(cU("NiSetPfParam"), name, value, true);
}

// Sleeps by waiting in NiISelect without any handles, so that only the timeout can end the wait
// normally. Zero is allowed, negative values are refused.
void NiWait(int milliSec) {
  static const ZOR_UC *fn = cU("NiWait");
  if (milliSec < 0) {
    NiIParamInvalid(fn, cU("milliSec < 0"), cU(__FILE__), __LINE__);
    return;
  }
  NI_TRC(nullptr, 2, cU("%s: sleep (%dms) ...\n"), fn, milliSec);
  int rc = NiISelect(nullptr, nullptr, milliSec, nullptr);
  // Here the timeout is the success; every other code, 0 included, is traced as an error.
  if (rc != NIETIMEOUT)
    NI_TRC_ERR(nullptr, cU("%s: NiISelect failed (rc=%d;to=%dms)"), fn, rc, milliSec);
}

int NiReadPending(NI_HDL hdl) { return Pending(hdl, NI_READ, cU("NiReadPending")); }

int NiWritePending(NI_HDL hdl) { return Pending(hdl, NI_WRITE, cU("NiWritePending")); }

// Answered from the descriptor limit less the descriptors open: opening
// sockets to count them would make other threads' socket calls fail
// meanwhile.
int NiGetMaxSockets(int count) {
  if (count <= 0) return 0;
  int limit;
  // Only when the limit cannot be read does the socket layer count by
  // opening sockets: its answer is then already what is left.
  if (SiGetDescriptorLimit(&limit) != SI_OK) return SiGetMaxSockets(count);
  // INT_MAX stands for no limit, so the request is granted in full without counting descriptors.
  if (limit == INT_MAX) return count;
  // With a limit of 1024 and 1000 descriptors open, a request for 50 gets 24 and a request for 10
  // gets 10. More open than the limit allows gives 0, not a negative count.
  const int left = limit - NiPOpenDescriptors(limit);
  if (left <= 0) return 0;
  return left < count ? left : count;
}
