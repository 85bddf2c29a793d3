// Keep-alive checks, NI pings of waiting registrations and the time-out
// setters.
#include "krn/cpic/cpickeep.h"

#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

bool Flow(const CONV_PROTO *e) { return e->trace_level >= DPTRC_FLOW; }

// Finds the entry for a user's conversation id. A null and an unknown id both record
// C_ILLEGAL_PARAMETER2 and return null, so callers only have to map null to CM_PARAMETER_ERROR.
CONV_PROTO *FindConv(const char *id, const ZOR_UC *fn) {
  if (id == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("convid"), cU("<NULL>"));
    return nullptr;
  }
  CONV_PROTO *e = STISearchUserConv(id, 0);
  if (e == nullptr)
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("conversation_ID"),
                ZOR_CMPRCONVID(id, nullptr));
  return e;
}

// A negative time-out other than ZOR_CMBLOCK, recorded.
bool RefusedTimeout(int timeout, const ZOR_UC *fn) {
  // ZOR_CMBLOCK is -1, so -1, 0 and every positive value pass, and -2 is the first one refused.
  if (timeout >= ZOR_CMBLOCK) return false;
  ZOR_UC value[24];
  snprintf_sUc(value, 24, cU("%ld"), static_cast<long>(timeout));
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, fn, cU("timeout"), value);
  return true;
}

// The shared rule of the process time-outs.
int SetProcessTimeout(DpRelaxed<int> &setting, int timeout, int *rc, const ZOR_UC *fn,
                      const ZOR_UC *what) {
  // Tested before the value, so a thread without a record gets the retry code even when its
  // time-out is also out of range.
  if (STIGetGlob() == nullptr) return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  if (RefusedTimeout(timeout, fn)) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  if (timeout == ZOR_CMBLOCK)
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: set %s to ZOR_CMBLOCK\n"), fn, what);
  else
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: set %s to %ld msec\n"), fn, what,
             static_cast<long>(timeout));
  // Reached only after both checks; a refused call leaves the previous setting in force.
  setting = timeout;
  return Done(rc, CM_OK);
}

}  // namespace

// The tests run from cheapest reason to do nothing to the actual write, and the early exits with
// CM_OK leave all check counters alone. entry must not be null; ZOR_CMKEEPALIVE makes sure of that
// through FindConv.
int STIKeepAlive(CONV_PROTO *e, int timeout) {
  static const ZOR_UC *const fn = cU("ZOR_CMKEEPALIVE");
  if ((e->gw_caps & GW_ACCEPT_NIPING) == 0) {
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: GW_ACCEPT_NIPING is not available on remote GW\n"),
             fn);
    return CM_OK;
  }
  if (e->write_hdl == -1) {
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: not connected\n"), fn);
    return CM_OK;
  }
  if (e->call_interrupted) {
    ZOR_UC name[CPIC_NAME_SIZE];
    CpicFuncName(e->interrupted_func, name, CPIC_NAME_SIZE);
    // Only this one interrupted function lets the check go ahead. After any other, nothing is
    // written to the connection and the caller still gets CM_OK.
    if (e->interrupted_func != 9) {
      DPTRC_IF(Flow(e), e->trace_file, cU("%s: no NICheck, previous call %s interrupted\n"), fn,
               name);
      return CM_OK;
    }
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: send NICheck, previous call %s interrupted (%d)\n"),
             fn, name, static_cast<int>(e->check_count));
  }
  // The conversion to unsigned turns a negative cpic_no_nicheck into a huge limit: -1 becomes
  // 4294967295 with a 32-bit int, which in practice means no limit. A value of 0 refuses even the
  // first check.
  const unsigned limit = static_cast<unsigned>(static_cast<int>(cpic_no_nicheck));
  // check_count rises with each completed write and is not lowered in this function. With a limit
  // of 3, three checks go out and the fourth call returns CM_UNSUCCESSFUL unless the count was
  // reset in between.
  if (e->check_count >= limit) {
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: %d previous NiCheckEx not answered, limit=%d\n"), fn,
             static_cast<int>(e->check_count), static_cast<int>(limit));
    return CM_UNSUCCESSFUL;
  }
  // A host program that waits on the sockets itself learns of the write.
  STISockWait(e->write_hdl, -1, 4);
  // Goes in as the number of bytes an earlier timed-out check already wrote and comes back
  // updated, so NiCheckEx continues that frame instead of starting a second one in the middle of
  // it.
  unsigned sent = static_cast<unsigned>(e->check_written);
  const int ni = NiCheckEx(e->write_hdl, timeout, 1, &sent);
  if (ni == 0) {
    // The frame is out completely, so the resume state is cleared before the check is counted as
    // unanswered.
    e->check_written = 0;
    e->check_pending = 0;
    ++e->check_count;
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: NiCheckEx ok (%d)\n"), fn,
             static_cast<int>(e->check_count));
    return CM_OK;
  }
  if (ni == NIETIMEOUT) {
    // NI holds the frame even when none of it went out: the next write on
    // the handle must finish it first.
    e->check_written = static_cast<int>(sent);
    // A separate flag is needed because check_written can be 0 while a frame is still held.
    // check_count stays as it is, since this check has not gone out yet.
    e->check_pending = 1;
    DPTRC_IF(Flow(e), e->trace_file,
             cU("%s: NiCheckEx, timeout received (timeout=%d, bytes written=%d)\n"), fn, timeout,
             e->check_written);
    return CM_ZOR_TIMEOUT_RETRY;
  }
  DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
               cU("%s: NiCheckEx failed, rc=%s"), fn, NiErrStr(ni));
  return CM_PRODUCT_SPECIFIC_ERROR;
}

int ZOR_CMKEEPALIVE(const char *id, int timeout, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMKEEPALIVE");
  CONV_PROTO *e = FindConv(id, fn);
  if (e == nullptr) return Done(rc, CM_PARAMETER_ERROR);
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("*************** %s ***************\n"), fn);
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: conversation_ID: %.8s\n"), fn, CpicIdText(id).text);
  return Done(rc, STIKeepAlive(e, timeout));
}

// Keeps its progress in ping_written and ping_pending, apart from the check_ fields of
// STIKeepAlive, and has no limit on unanswered pings. It returns the raw NI code, not a CM_ code.
int STISendConvNiping(CONV_PROTO *e) {
  if (!e->ping_on || (e->gw_caps & GW_ACCEPT_NIPING) == 0) return 0;
  unsigned sent = static_cast<unsigned>(e->ping_written);
  const int ni =
      NiCheckEx(e->write_hdl, e->ping_timeout, static_cast<unsigned char>(e->ping_reply), &sent);
  if (ni == 0) {
    e->ping_pending = 0;
    e->ping_written = 0;
  } else if (ni == NIETIMEOUT) {
    // The next call passes ping_written back in and so resumes this ping where it stopped.
    e->ping_pending = 1;
    e->ping_written = static_cast<int>(sent);
  } else {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                 cU("%s: NiCheckEx failed (%s)"), cU("STISendConvNiping"), NiErrStr(ni));
  }
  return ni;
}

// Changes the process-wide value only; entries that already exist are not touched here.
int ZOR_CMTIMEOUT(int timeout, int *rc) {
  return SetProcessTimeout(cpic_timeout, timeout, rc, cU("ZOR_CMTIMEOUT"), cU("timeout"));
}

int ZOR_CMCONNECTTIMEOUT(int timeout, int *rc) {
  return SetProcessTimeout(cpic_connect_timeout, timeout, rc, cU("ZOR_CMCONNECTTIMEOUT"),
                           cU("connect timeout"));
}

int ZOR_CMTIMEOUT2(const char *id, int timeout, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMTIMEOUT2");
  CONV_PROTO *e = FindConv(id, fn);
  // The id is looked up before the time-out is judged, so an unknown id with a bad value yields
  // CM_PARAMETER_ERROR.
  if (e == nullptr) return Done(rc, CM_PARAMETER_ERROR);
  if (RefusedTimeout(timeout, fn)) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  if (timeout == ZOR_CMBLOCK)
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: set timeout to ZOR_CMBLOCK\n"), fn);
  else
    DPTRC_IF(Flow(e), e->trace_file, cU("%s: set timeout to %ld msec\n"), fn,
             static_cast<long>(timeout));
  e->timeout = timeout;
  // Every value from -1 up is a valid time-out, so timeout alone cannot show that it was set for
  // this conversation; the flag does.
  e->timeout_set = 1;
  DPTRC_IF(Flow(e), e->trace_file, cU("%s: ok\n"), fn);
  return Done(rc, CM_OK);
}
