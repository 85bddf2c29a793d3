// The exported CpicDriver functions for the trace, error texts, SNC names
// of a conversation, the host-cache lifetimes, UUIDs and the version.
//
// Java arrays are copied by region for the one call, after their length has
// been checked; a conversation id that is not a byte[8] is refused like one
// that cannot be pinned, before any CPI-C function runs.
#include <jni.h>
#include <unistd.h>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpictrc.h"
#include "krn/dptrc/ctrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/ni/ni.h"
#include "krn/perf/pfuuid.h"
#include "krn/rfc/cpicjni.h"
#include "krn/rfc/jmarsh.h"
#include "krn/rfc/jnigate.h"
#include "krn/rfc/kiv3/kiv3.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

// 1 while the developer trace file is open. Both change under the trace
// lock only.
int ploxNativeTrace = 0;
FILE *dev_tf = nullptr;

void DevTraceOpen(int level) {
  if ((level & 4) == 0) return;
  DpTrcEntry entry;
  if (ploxNativeTrace) return;
  // The developer file starts with its first trace line: no header.
  FILE *f = CTrcOpenBare(cU("dev_kiv_native.trc"), cU("w+"));
  if (f == nullptr) return;
  dev_tf = f;
  tf = f;
  ct_level = 1;
  ploxNativeTrace = 1;
}

// The CPI-C trace may have taken tf over (and closed its own file since):
// only the developer file is closed here, once, and only after no writer
// can be inside a line on it.
void DevTraceClose() {
  DpTrcEntry entry;
  if (!ploxNativeTrace) return;
  FILE *f = dev_tf;
  dev_tf = nullptr;
  tf = nullptr;
  ct_level = 0;
  ploxNativeTrace = 0;
  if (f != nullptr) fclose(f);
}

}  // namespace

int CpicJniConvId(JNIEnv *env, jbyteArray id, char out[8], const ZOR_UC *fn) {
  if (env == nullptr || id == nullptr || env->GetArrayLength(id) != 8) {
    PLOX_ERR(cU("PLOX> %s conv_id == NULL (out of native memory): %s %d\n"), fn, cU("plox_mt"),
             __LINE__);
    return 1;
  }
  // Eight bytes of an array of eight: the copy cannot throw.
  env->GetByteArrayRegion(id, 0, 8, reinterpret_cast<jbyte *>(out));
  return 0;
}

void CpicJniThrew(bool memory) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT_LOCAL, PLOX_SRC, memory ? CANT_GET_MEMORY : CPIC_ERROR);
}

extern "C" {

JNIEXPORT jint JNICALL JNI_FN(nativeGetCpicTrace)(JNIEnv *, jclass) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR}, [&]() -> jint {
    int level = 0;
    int rc = ZOR_CMGETTRACE(&level);
    if (rc == CM_OK) return level;
    PLOX_ERR(cU("PLOX> %s ZOR_CMGETTRACE returned %d\n"), JNI_NAME(nativeGetCpicTrace), rc);
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeSetCpicTrace)(JNIEnv *env, jclass, jint level, jstring file) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR}, [&]() -> jint {
    ZOR_UC name[2049];
    int rc = jStrToUcs(env, file, name, 2049);
    if (rc != JMARSH_OK) return rc;
    DevTraceOpen(level);
    rc = ZOR_CMTRACE(level & 3, name);
    if (rc != CM_OK)
      PLOX_ERR(cU("PLOX> %s ZOR_CMTRACE returned %d\n"), JNI_NAME(nativeSetCpicTrace), rc);
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeChangeCpicTraceLevel)(JNIEnv *, jclass, jint level) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR}, [&]() -> jint {
    DevTraceOpen(level);
    int rc;
    if ((level & 3) != 0) {
      rc = ZOR_CMCHANGETRACELEVEL(level & 3);
      if (rc != CM_OK)
        PLOX_ERR(cU("PLOX> %s ZOR_CMCHANGETRACELEVEL returned %d\n"),
                 JNI_NAME(nativeChangeCpicTraceLevel), rc);
      return rc;
    }
    rc = ZOR_CMCLOSETRACEFILE(cU("PLOX"));
    if (rc != CM_OK)
      PLOX_ERR(cU("PLOX> %s ZOR_CMCLOSETRACEFILE returned %d\n"),
               JNI_NAME(nativeChangeCpicTraceLevel), rc);
    DevTraceClose();
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeChangeCpicTraceFile)(JNIEnv *env, jclass, jstring file) {
  return CpicJniGuarded(jint{CM_PRODUCT_SPECIFIC_ERROR}, [&]() -> jint {
    ZOR_UC name[2049];
    int rc = jStrToUcs(env, file, name, 2049);
    if (rc != JMARSH_OK) return rc;
    rc = ZOR_CMCHANGETRACEFILE(name);
    if (rc != CM_OK)
      PLOX_ERR(cU("PLOX> %s ZOR_CMCHANGETRACEFILE returned %d\n"),
               JNI_NAME(nativeChangeCpicTraceFile), rc);
    return rc;
  });
}

JNIEXPORT jstring JNICALL JNI_FN(getTraceFileName)(JNIEnv *env, jclass) {
  return CpicJniGuarded(jstring{nullptr}, [&]() -> jstring {
    ZOR_UC name[64];
    snprintfUc(name, 64, cU("plox%.5d_%05d.trc"), static_cast<int>(getpid()),
               static_cast<int>(ThrGetCurrentId()));
    return ucsToJStr(env, name);
  });
}

JNIEXPORT jstring JNICALL JNI_FN(ZOR_1CMPERR)(JNIEnv *env, jclass) {
  return CpicJniGuarded(jstring{nullptr},
                        [&]() -> jstring { return ucsToJStr(env, ZOR_CMPERR()); });
}

JNIEXPORT jint JNICALL JNI_FN(nativeSncMode)(JNIEnv *env, jclass, jbyteArray convId) {
  return CpicJniGuarded(jint{0}, [&]() -> jint {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeSncMode)) != 0) return 1;
    // Held like every call on a conversation: another thread's deallocate
    // would free the session read here. Refused, it answers as a failed query
    // does (0), with the refusal's code in the trace and the state check in
    // the error information.
    const CpicConvHold hold(id, JNI_NAME(nativeSncMode));
    unsigned char mode = 0;
    int detail = 0;
    const int rc = hold.Refused() ? CM_PROGRAM_STATE_CHECK : ZOR_CMSNCMODE(id, &mode, &detail);
    if (rc == CM_OK) return mode;
    PLOX_ERR(cU("PLOX > Error %s error ZOR_CMSNCMODE failed (%d)\n"), JNI_NAME(nativeSncMode), rc);
    return 0;
  });
}

JNIEXPORT jstring JNICALL JNI_FN(nativeSncPartnerName)(JNIEnv *env, jclass, jbyteArray convId) {
  return CpicJniGuarded(jstring{nullptr}, [&]() -> jstring {
    char id[8];
    if (CpicJniConvId(env, convId, id, JNI_NAME(nativeSncPartnerName)) != 0) return nullptr;
    const CpicConvHold hold(id, JNI_NAME(nativeSncPartnerName));
    if (hold.Refused()) return nullptr;
    ZOR_UC name[2048] = {};
    int detail = 0;
    int rc = ZOR_CMSNCNAME(id, name, 2048, &detail);
    if (rc == CM_OK) return ucsToJStr(env, name);
    PLOX_ERR(cU("PLOX> %s ZOR_CMSNCNAME failed (%d)"), JNI_NAME(nativeSncPartnerName), rc);
    return nullptr;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeSncPartnerAclKey)(JNIEnv *env, jclass, jbyteArray convId,
                                                      jbyteArray aclKey) {
  return CpicJniGuarded(jint{-1}, [&]() -> jint {
    const ZOR_UC *fn = JNI_NAME(nativeSncPartnerAclKey);
    if (env == nullptr || aclKey == nullptr) {
      PLOX_ERR(cU("PLOX> aclkey_barr is NULL in %s\n"), fn);
      return -1;
    }
    char id[8];
    if (CpicJniConvId(env, convId, id, fn) != 0) return -1;
    const CpicConvHold hold(id, fn);
    if (hold.Refused()) return -1;
    const jsize capacity = env->GetArrayLength(aclKey);
    int length = 0, rc = 0;
    {
      const CpicJniPinned key(env, aclKey, 0);
      if (key.Elements() == nullptr) {
        PLOX_ERR(cU("PLOX> %s buffer == NULL (out of native memory): %s %d\n"), fn, cU("plox_mt"),
                 __LINE__);
        return -1;
      }
      int detail = 0;
      rc = ZOR_CMACLKEY(id, reinterpret_cast<unsigned char *>(key.Elements()), capacity, &length,
                        &detail);
      // Nothing beyond the array's end is ever claimed written.
      if (rc == CM_OK && (length < 0 || length > capacity)) rc = CM_PRODUCT_SPECIFIC_ERROR;
    }
    if (rc != CM_OK) {
      PLOX_ERR(cU("PLOX> %s ZOR_CMACLKEY failed (%d)\n"), fn, rc);
      return -1;
    }
    if (length == 0) DPTRC(1, tf, cU("PLOX> %s ZOR_CMACLKEY Ok but acl_key is 0\n"), fn);
    return length;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeGetDNSCacheTTL)(JNIEnv *, jclass) {
  return CpicJniGuarded(jint{NIEINTERN}, [&]() -> jint {
    unsigned seconds = 0;
    int rc = NiGetHostBufTimeout(&seconds);
    return rc != 0 ? rc : static_cast<jint>(seconds);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeSetDNSCacheTTL)(JNIEnv *, jclass, jint seconds) {
  return CpicJniGuarded(jint{NIEINTERN}, [&]() -> jint { return NiSetHostBufTimeout(seconds); });
}

JNIEXPORT jint JNICALL JNI_FN(nativeGetDNSNegativeCacheTTL)(JNIEnv *, jclass) {
  return CpicJniGuarded(jint{NIEINTERN}, [&]() -> jint {
    unsigned seconds = 0;
    int rc = NiGetHostBufTimeoutInvalid(&seconds);
    return rc != 0 ? rc : static_cast<jint>(seconds);
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeSetDNSNegativeCacheTTL)(JNIEnv *, jclass, jint seconds) {
  return CpicJniGuarded(jint{NIEINTERN},
                        [&]() -> jint { return NiSetHostBufTimeoutInvalid(seconds); });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCreateUUID)(JNIEnv *env, jclass, jbyteArray uuid) {
  return CpicJniGuarded(jint{10}, [&]() -> jint {
    // No array is what a failed pin was: 10, with the pin's line.
    if (env == nullptr || uuid == nullptr) {
      PLOX_ERR(cU("PLOX> %s uuid == NULL (out of native memory): %s %d\n"),
               JNI_NAME(nativeCreateUUID), PLOX_SRC, __LINE__);
      return 10;
    }
    if (env->GetArrayLength(uuid) != 16) return 6;
    unsigned char bytes[16];
    int rc = pfcreate_zor_uuid(bytes);
    if (rc == PF_UUID_OK)
      env->SetByteArrayRegion(uuid, 0, 16, reinterpret_cast<const jbyte *>(bytes));
    return rc;
  });
}

JNIEXPORT jint JNICALL JNI_FN(nativeCpicGetVersion)(JNIEnv *env, jclass, jintArray version) {
  return CpicJniGuarded(jint{1}, [&]() -> jint {
    const int v[2] = {KIV3_RELEASE, KIV3_PATCH_NUMBER};
    return arrToJIarr(v, 2, env, version) == JMARSH_OK ? 0 : 1;
  });
}

}  // extern "C"
