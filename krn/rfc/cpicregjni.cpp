// The exported CpicDriver functions of a registered server program:
// register at a gateway, wait on the registrations, take the next one with
// input, accept its conversation, listen on it, unregister, and count the
// registrations of a program id.
//
// As for the client exports, every Java array is checked before the CPI-C
// layer runs: in particular the handle array of a registration is checked
// before registering, so a registration is never made whose handle cannot
// reach Java (it could not be ended again).
#include <jni.h>

#include <algorithm>
#include <cstring>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicreg.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpicverb.h"
#include "krn/rfc/cpicjni.h"
#include "krn/rfc/jmarsh.h"
#include "krn/rfc/jnigate.h"
#include "zoruc.h"

namespace {

// The receive request of a listen asks for this much.
constexpr int kListenLength = 28000;

// The program id, gateway host and service of a registration or a count.
struct RegNames {
  ZOR_UC tp[2049];
  ZOR_UC host[2049];
  ZOR_UC service[33];
};

// 0, or the code of the first string that does not convert.
int ConvertNames(JNIEnv *env, jstring tp, jstring host, jstring service, RegNames *out) {
  int rc = jStrToUcs(env, tp, out->tp, 2049);
  if (rc == JMARSH_OK) rc = jStrToUcs(env, host, out->host, 2049);
  if (rc == JMARSH_OK) rc = jStrToUcs(env, service, out->service, 33);
  return rc;
}

// A handle array with room for element 0, else traced.
bool HasFirst(JNIEnv *env, jintArray a, const ZOR_UC *fn) {
  if (a != nullptr && env->GetArrayLength(a) >= 1) return true;
  PLOX_ERR(cU("PLOX> %s reghandle_iarr is NULL\n"), fn);
  return false;
}

// An SNC text of the registration: null stands for empty (the SNC layer's
// default); one that does not fit is refused, never cut.
int SncText(JNIEnv *env, jstring s, ZOR_UC *dst) {
  if (s == nullptr) {
    dst[0] = 0;
    return JMARSH_OK;
  }
  return jStrToUcs(env, s, dst, 257);
}

// The registration of both forms: with the select set (ZOR_CMREGTP3) or
// by socket (ZOR_CMREGTP2).
int RegTp(JNIEnv *env, jstring tpName, jstring gwHost, jstring gwServ, jintArray handle,
          jstring sncMyName, jstring sncLib, jint sncQop, jboolean snc, bool selectSet,
          const ZOR_UC *fn) {
  if (env == nullptr) return 1;
  // Without snc the record stays all zeros: the registration uses no SNC,
  // whatever the environment says.
  snc_data rec;
  memset(&rec, 0, sizeof rec);
  if (snc) {
    int conv = SncText(env, sncLib, rec.lib);
    if (conv == JMARSH_OK) conv = SncText(env, sncMyName, rec.myname);
    if (conv != JMARSH_OK) return conv;
    rec.version = 1;
    rec.mode = 1;
    rec.role = 2;
    const unsigned char qop = static_cast<unsigned char>(sncQop & 0xff);
    rec.qop = qop != 0 ? qop : 8;
  }
  RegNames names;
  const int conv = ConvertNames(env, tpName, gwHost, gwServ, &names);
  if (conv != JMARSH_OK) return conv;
  if (!HasFirst(env, handle, fn)) return 1;
  int regHandle = -1;
  const int rc = selectSet
                     ? ZOR_CMREGTP3(names.tp, names.host, names.service, &regHandle, &rec, nullptr)
                     : ZOR_CMREGTP2(names.tp, names.host, names.service, &regHandle, &rec, nullptr);
  if (rc != CM_OK) return 1;
  const jint h = regHandle;
  env->SetIntArrayRegion(handle, 0, 1, &h);
  return 0;
}

// The accept of both forms; only an accepted conversation's id reaches Java.
int AccpTp(JNIEnv *env, jbyteArray convId, jint handle, jint timeout, bool selectSet,
           const ZOR_UC *fn) {
  char id[8];
  if (CpicJniConvId(env, convId, id, fn) != 0) return 1;
  const int rc = selectSet ? ZOR_CMACCPTP3(handle, timeout, id, nullptr, nullptr)
                           : ZOR_CMACCPTP(handle, timeout, id, nullptr);
  if (rc == CM_OK) env->SetByteArrayRegion(convId, 0, 8, reinterpret_cast<const jbyte *>(id));
  return rc;
}

// The end of the Java side's use of a conversation and of a registration.
// abort: errors are traced; the registration is ended even when the id is
// bad.
void CoxEnd(JNIEnv *env, jbyteArray convId, jint handle, jboolean keepConversation,
            jboolean unregister, bool abort, const ZOR_UC *fn) {
  if (!keepConversation) {
    char id[8];
    if (CpicJniConvId(env, convId, id, fn) != 0) {
      if (!abort) return;
    } else {
      const CpicConvHold hold(id, fn);
      const int rc = hold.Refused() ? CM_PROGRAM_STATE_CHECK : STDEAL(id, nullptr);
      if (abort && rc != CM_OK) PLOX_ERR(cU("PLOX> %s CMDEAL returned %d\n"), fn, rc);
    }
  }
  if (!unregister) return;
  const int rc = ZOR_CMUNREGTP(handle, nullptr);
  if (abort && rc != CM_OK) PLOX_ERR(cU("PLOX> %s ZOR_CMUNREGTP returned %d\n"), fn, rc);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMREGTP3)(JNIEnv *env, jclass, jstring tpName,
                                                   jstring gwHost, jstring gwServ, jintArray handle,
                                                   jstring sncMyName, jstring sncLib, jint sncQop,
                                                   jboolean snc) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    return RegTp(env, tpName, gwHost, gwServ, handle, sncMyName, sncLib, sncQop, snc, true,
                 JNI_NAME(nativeZOR_1CMREGTP3));
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMLISTEN)(JNIEnv *, jclass, jint timeout) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR},
                        [&]() -> jint { return ZOR_CMLISTEN(timeout, nullptr); });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMLISTEN3)(JNIEnv *env, jclass, jbyteArray convId) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeZOR_1CMLISTEN3)) != 0) return 1;
    const CpicConvHold hold(id, JNI_NAME(nativeZOR_1CMLISTEN3));
    if (hold.Refused()) return CM_PROGRAM_STATE_CHECK;
    int requested = kListenLength;
    return ZOR_CMLISTEN3(id, &requested, nullptr);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMGETNEXTHDL)(JNIEnv *env, jclass, jintArray handle) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    const ZOR_UC *fn = JNI_NAME(nativeZOR_1CMGETNEXTHDL);
    if (env == nullptr || !HasFirst(env, handle, fn)) return 1;
    jint h = 0;
    env->GetIntArrayRegion(handle, 0, 1, &h);
    NI_HDL next = h;
    // The layer answers an empty round with success and handle -1; Java is
    // told "nothing yet, listen again" by the code, the handle stays -1.
    int rc = ZOR_CMGETNEXTHDL(&next, nullptr, nullptr);
    if (rc == CM_OK && next == NI_INVALID_HDL) rc = CM_ZOR_TIMEOUT_RETRY;
    if (rc != CM_OK && rc != CM_ZOR_TIMEOUT_RETRY)
      PLOX_ERR(cU("PLOX> %s ZOR_CMGETNEXTHDL returned %d\n"), fn, rc);
    h = next;
    env->SetIntArrayRegion(handle, 0, 1, &h);
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMACCPTP3)(JNIEnv *env, jclass, jbyteArray convId,
                                                    jint handle, jint timeout) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    return AccpTp(env, convId, handle, timeout, true, JNI_NAME(nativeZOR_1CMACCPTP3));
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMUNREGTP3)(JNIEnv *, jclass, jint handle) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR},
                        [&]() -> jint { return ZOR_CMUNREGTP3(handle, nullptr); });
}

JNIEXPORT jint JNICALL JNI_FN(nativeZOR_1CMNOREGTP)(JNIEnv *env, jclass, jstring tpName,
                                                    jstring gwHost, jstring gwServ,
                                                    jintArray counts) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR}, [&]() -> jint {
    const ZOR_UC *fn = JNI_NAME(nativeZOR_1CMNOREGTP);
    if (env == nullptr) return 1;
    RegNames names;
    const int conv = ConvertNames(env, tpName, gwHost, gwServ, &names);
    if (conv != JMARSH_OK) return conv;
    int n[4] = {0, 0, 0, 0};
    const int rc =
        ZOR_CMNOREGTP(names.tp, names.host, names.service, &n[0], &n[1], &n[2], &n[3], nullptr);
    if (rc != CM_OK) {
      PLOX_ERR(cU("PLOX> %s ZOR_CMNOREGTP returned %d\n"), fn, rc);
      return rc;
    }
    if (counts == nullptr) {
      PLOX_ERR(cU("PLOX> %s regno_jarr is NULL\n"), fn);
      return 0;
    }
    const jint out[4] = {n[0], n[1], n[2], n[3]};
    env->SetIntArrayRegion(counts, 0, std::min<jsize>(env->GetArrayLength(counts), 4), out);
    return 0;
  });
}

// The registration and accept by socket and the two ends of the Java side's
// use: the library keeps them without exporting them (hidden, so that a
// Java class cannot bind them).
jint JNI_FN(nativeZOR_1CMREGTP2)(JNIEnv *env, jclass, jstring tpName, jstring gwHost,
                                 jstring gwServ, jintArray handle, jstring sncMyName,
                                 jstring sncLib, jint sncQop, jboolean snc) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    return RegTp(env, tpName, gwHost, gwServ, handle, sncMyName, sncLib, sncQop, snc, false,
                 cU("Java_com_zor_conn_rfc_driver_CpicNative_ZOR_1CMREGTP2"));
  });
}

jint JNI_FN(nativeZOR_1CMACCPTP)(JNIEnv *env, jclass, jbyteArray convId, jint handle,
                                 jint timeout) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    const ZOR_UC *fn = JNI_NAME(nativeZOR_1CMACCPTP);
    const int rc = AccpTp(env, convId, handle, timeout, false, fn);
    if (rc != CM_OK && rc != CM_DEALLOCATED_NORMAL && rc != CM_ZOR_TIMEOUT_RETRY)
      PLOX_ERR(cU("PLOX> %s ZOR_CMACCPTP returned %d\n"), fn, rc);
    return rc;
  });
}

void JNI_FN(nativeCoxabort)(JNIEnv *env, jclass, jbyteArray convId, jint handle,
                            jboolean keepConversation, jboolean unregister) {
  CpicJniGuardedVoid([&] {
    CoxEnd(env, convId, handle, keepConversation, unregister, true, JNI_NAME(nativeCoxabort));
  });
}

void JNI_FN(nativeCoxclose)(JNIEnv *env, jclass, jbyteArray convId, jint handle,
                            jboolean keepConversation, jboolean unregister) {
  CpicJniGuardedVoid([&] {
    CoxEnd(env, convId, handle, keepConversation, unregister, false, JNI_NAME(nativeCoxclose));
  });
}

}  // extern "C"
