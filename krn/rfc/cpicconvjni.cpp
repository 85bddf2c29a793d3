// The exported CpicDriver functions of a client conversation: set-up,
// partner LU name, allocate, send, receive, deallocate, cancel and the
// process settings.
//
// Every array, offset and length from Java is checked before the CPI-C
// layer runs: a refused call sends nothing and leaves the conversation as it
// was. Data travel by region, only the bytes a call sends or receives; a
// length the CPI-C layer refuses reaches it with the array's elements, as
// before. Conversation ids and results are copied by region.
// A call holds its conversation (CpicConvHold) while it runs: another
// thread's call on the same conversation meanwhile is refused with 25.
#include <jni.h>

#include <cstring>

#include "krn/cpic/cpicchar.h"
#include "krn/cpic/cpicclnt.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/dptrc.h"
#include "krn/rfc/cpicjni.h"
#include "krn/rfc/jmarsh.h"
#include "krn/rfc/jnigate.h"
#include "zoruc.h"

namespace {

constexpr int kResults = 3;

void BufferMissing(const ZOR_UC *fn, int line) {
  PLOX_ERR(cU("PLOX> %s buffer == NULL (out of native memory): %s %d\n"), fn, cU("plox_mt"), line);
}

// The results array must take data received, status received and length;
// checked before the receive, so that no data are read and then lost. The
// trace names the array as each export calls it.
bool ResultsFit(JNIEnv *env, jintArray results, const ZOR_UC *fn, bool timed) {
  if (results != nullptr && env->GetArrayLength(results) >= kResults) return true;
  PLOX_ERR(timed ? cU("PLOX> %s res_iarr is NULL\n") : cU("PLOX> %s result_iarr is NULL\n"), fn);
  return false;
}

// What both receives check before anything is read: the results, the id
// (copied into id) and a buffer.
bool ReceiveArgs(JNIEnv *env, jbyteArray convId, jbyteArray buffer, jintArray results, char id[8],
                 const ZOR_UC *fn, bool timed) {
  if (env == nullptr || !ResultsFit(env, results, fn, timed) ||
      CpicJniConvId(env, convId, id, fn) != 0)
    return false;
  if (buffer != nullptr) return true;
  BufferMissing(fn, __LINE__);
  return false;
}

void PutResults(JNIEnv *env, jintArray results, int dataReceived, int statusReceived, int length) {
  const jint r[kResults] = {dataReceived, statusReceived, length};
  env->SetIntArrayRegion(results, 0, kResults, r);
}

void PutId(JNIEnv *env, jbyteArray convId, const char id[8]) {
  env->SetByteArrayRegion(convId, 0, 8, reinterpret_cast<const jbyte *>(id));
}

// The receive shared by both exports: at most the buffer's length asked
// for, no length beyond it reported. A length the verbs take is received
// where the answer lands in the conversation's buffer when it may be read
// there (else on this thread's stack), and only the bytes received go to
// the array: the array's elements would be a copy of the whole array in and
// out again, on top of the verbs' own copy.
int Receive(JNIEnv *env, const CpicConvHold &hold, const char *id, jbyteArray buffer, int requested,
            int *dr, int *sr, int *rl, const ZOR_UC *fn) {
  if (buffer != nullptr && requested >= 0 && requested <= CPIC_MAX_DATA) {
    ZOR_RAW stack[CPIC_MAX_DATA];
    const CpicReceiveArea in(hold.Entry());
    ZOR_RAW *data = in.Data() != nullptr ? in.Data() : stack;
    int rts = 0;
    const int rc = STRCV(id, data, &requested, dr, rl, sr, &rts, nullptr);
    if (*rl < 0 || *rl > requested) *rl = *rl < 0 ? 0 : requested;
    if (*rl > 0) env->SetByteArrayRegion(buffer, 0, *rl, reinterpret_cast<const jbyte *>(data));
    return rc;
  }
  int rc = 0;
  {
    const CpicJniPinned data(env, buffer, 0);
    if (data.Elements() == nullptr) {
      BufferMissing(fn, __LINE__);
      return -2;
    }
    int rts = 0;
    rc = STRCV(id, reinterpret_cast<ZOR_RAW *>(data.Elements()), &requested, dr, rl, sr, &rts,
               nullptr);
  }
  // A refused negative request has read nothing.
  if (*rl < 0 || *rl > requested) *rl = *rl < 0 || requested < 0 ? 0 : requested;
  return rc;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMINIT3)(JNIEnv *env, jclass, jbyteArray convId,
                                                  jstring dest, jstring lu, jstring tp,
                                                  jstring gwHost, jstring gwServ, jstring protocol,
                                                  jint traceLevel, jint sncMode, jint sncQop,
                                                  jstring sncMyName, jstring sncPartnerName,
                                                  jstring sncLib) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    ZOR_UC d[128], l[1025], t[1025], h[1025], s[33], p[32];
    if (jStrToUcs(env, dest, d, 128) != JMARSH_OK || jStrToUcs(env, lu, l, 1025) != JMARSH_OK ||
        jStrToUcs(env, tp, t, 1025) != JMARSH_OK || jStrToUcs(env, gwHost, h, 1025) != JMARSH_OK ||
        jStrToUcs(env, gwServ, s, 33) != JMARSH_OK || jStrToUcs(env, protocol, p, 32) != JMARSH_OK)
      return 1;
    snc_data rec;
    memset(&rec, 0, sizeof rec);
    const bool withSnc = sncMode == 1;
    if (withSnc) {
      if (jStrToUcs(env, sncMyName, rec.myname, 257) != JMARSH_OK ||
          jStrToUcs(env, sncPartnerName, rec.partnername, 257) != JMARSH_OK ||
          jStrToUcs(env, sncLib, rec.lib, 257) != JMARSH_OK)
        return 1;
      if (rec.myname[0] == 0) strcpy_sUc(rec.myname, 257, cU(" "));
      rec.version = 1;
      rec.mode = 1;
      rec.role = 1;
      // The record holds the low byte; only a quality of 0 means the default
      // (one whose low byte is 0 leaves the choice to the SNC settings).
      rec.qop = sncQop == 0 ? 8 : static_cast<unsigned char>(sncQop & 0xff);
    }
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeZOR_1CMINIT3)) != 0) return 1;
    const int rc = ZOR_STINIT3(id, d, l, t, h, s, static_cast<unsigned char>(p[0]), traceLevel,
                               withSnc ? &rec : nullptr, nullptr);
    PutId(env, convId, id);
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCMALLC)(JNIEnv *env, jclass, jbyteArray convId) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeCMALLC)) != 0) return 1;
    const CpicConvHold hold(id, JNI_NAME(nativeCMALLC));
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    return STALLC(id, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCMSPLN)(JNIEnv *env, jclass, jbyteArray convId,
                                            jstring partnerLuName) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    ZOR_UC name[2048];
    const int conv = jStrToUcs(env, partnerLuName, name, 2048);
    if (conv != JMARSH_OK) return conv;
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeCMSPLN)) != 0) return 1;
    const CpicConvHold hold(id, JNI_NAME(nativeCMSPLN));
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    const int length = static_cast<int>(strlenUc(name));
    return STSPLN(id, name, &length, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCMSEND)(JNIEnv *env, jclass, jbyteArray convId, jbyteArray data,
                                            jint length) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    const ZOR_UC *fn = JNI_NAME(nativeCMSEND);
    char id[8];
    if (CpicJniConvId(env, convId, id, fn) != 0) return 1;
    const CpicConvHold hold(id, fn);
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    if (data == nullptr) {
      BufferMissing(fn, __LINE__);
      return 1;
    }
    // A length beyond the array would send bytes Java never gave.
    if (length < 0 || length > env->GetArrayLength(data)) {
      ZOR_UC value[16];
      snprintfUc(value, 16, cU("%d"), static_cast<int>(length));
      CPIC_ERRSET(CPIC_ERR_COMPONENT_LOCAL, cU("plox_mt"), C_ILLEGAL_PARAMETER2, fn, cU("length"),
                  value);
      return CM_PARAMETER_ERROR;
    }
    int n = length, rts = 0;
    if (length <= CPIC_MAX_DATA) {
      // Only the bytes sent, straight into the conversation's buffer when it
      // holds nothing there (the verbs send from it without another copy),
      // else through this thread's stack (see Receive).
      if (ZOR_RAW *area = STISendArea(hold.Entry()); area != nullptr) {
        env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte *>(area));
        return STSEND(id, area, &n, &rts, nullptr);
      }
      ZOR_RAW bytes[CPIC_MAX_DATA];
      env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte *>(bytes));
      return STSEND(id, bytes, &n, &rts, nullptr);
    }
    const CpicJniPinned bytes(env, data, JNI_ABORT);
    if (bytes.Elements() == nullptr) {
      BufferMissing(fn, __LINE__);
      return 1;
    }
    return STSEND(id, reinterpret_cast<const ZOR_RAW *>(bytes.Elements()), &n, &rts, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCpic_1coxread)(JNIEnv *env, jclass, jbyteArray convId,
                                                   jint timeoutMs, jbyteArray buffer,
                                                   jintArray results) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_driver_CpicNative_cpic_1coxread");
    char id[8];
    if (!ReceiveArgs(env, convId, buffer, results, id, fn, true)) return 1;
    const CpicConvHold hold(id, fn);
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    int rc2 = 0;
    if (timeoutMs > 0) {
      ZOR_CMTIMEOUT2(id, timeoutMs == 1 ? 0 : timeoutMs, &rc2);
      if (rc2 != 0) PLOX_ERR(cU("PLOX> %s ZOR_CMTIMEOUT2 returns %d\n"), fn, rc2);
    }
    int dr = 0, sr = 0, rl = 0;
    int rc = Receive(env, hold, id, buffer, env->GetArrayLength(buffer), &dr, &sr, &rl, fn);
    if (rc == -2) return 1;
    // The time-out was this call's: a conversation that outlives the receive,
    // whatever its code, waits without limit again, or a later receive that
    // asks for no time-out would end with one. A conversation the receive
    // ended has nothing to reset (and resetting it would record an unknown id
    // over the receive's error information).
    if (timeoutMs > 0 && STISearchUserConv(id, 0) != nullptr) {
      ZOR_CMTIMEOUT2(id, ZOR_CMBLOCK, &rc2);
      if (rc2 != 0) PLOX_ERR(cU("PLOX> %s ZOR_CMTIMEOUT2 returns %d\n"), fn, rc2);
    }
    if (timeoutMs > 0 && rc == CM_ZOR_TIMEOUT_RETRY) return -1;
    PutResults(env, results, dr, sr, rl);
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeRflushCMRCV)(JNIEnv *env, jclass, jbyteArray convId,
                                                 jbyteArray buffer, jint requestedLength,
                                                 jintArray results) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_driver_CpicNative_rflushCMRCV");
    char id[8];
    if (!ReceiveArgs(env, convId, buffer, results, id, fn, false)) return 1;
    const CpicConvHold hold(id, fn);
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    // Never more than the buffer holds; a length the CPI-C layer refuses
    // (negative, or above its 32000) goes on to it as given, so that it
    // answers 19 before anything is read.
    const int capacity = env->GetArrayLength(buffer);
    const int requested =
        requestedLength > capacity && requestedLength <= CPIC_MAX_DATA ? capacity : requestedLength;
    int dr = 0, sr = 0, rl = 0;
    int rc = Receive(env, hold, id, buffer, requested, &dr, &sr, &rl, fn);
    if (rc == -2) return 1;
    PutResults(env, results, dr, sr, rl);
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCMDEAL)(JNIEnv *env, jclass, jbyteArray convId) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeCMDEAL)) != 0) return 1;
    const CpicConvHold hold(id, JNI_NAME(nativeCMDEAL));
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    return STDEAL(id, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMCANCEL)(JNIEnv *env, jclass, jbyteArray convId,
                                                   jint cancelType) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeZOR_1CMCANCEL)) != 0) return 1;
    const CpicConvHold hold(id, JNI_NAME(nativeZOR_1CMCANCEL));
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    const int type = cancelType;
    return ZOR_CMCANCEL(id, &type, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMKEEPALIVE)(JNIEnv *env, jclass, jbyteArray convId,
                                                      jint timeout) {
  return CpicJniGuarded(jint{-1}, [&]() -> jint {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeZOR_1CMKEEPALIVE)) != 0) return -1;
    const CpicConvHold hold(id, JNI_NAME(nativeZOR_1CMKEEPALIVE));
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    return ZOR_CMKEEPALIVE(id, timeout, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMCONNECTTIMEOUT)(JNIEnv *, jclass, jint timeoutMs) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR},
                        [&]() -> jint { return ZOR_CMCONNECTTIMEOUT(timeoutMs, nullptr); });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMSETPING)(JNIEnv *, jclass, jint active, jint withReply,
                                                    jint period, jint timeout) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR}, [&]() -> jint {
    int rc = 0;
    return ZOR_CMSETPING(active, withReply, period, timeout, &rc);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMMAXCONV)(JNIEnv *, jclass, jint maxConversations) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR},
                        [&]() -> jint { return ZOR_CMMAXCONV(maxConversations); });
}

}  // extern "C"
