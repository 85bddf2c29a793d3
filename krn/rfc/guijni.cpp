// CpicDriver.nativeLaunchZorGui: the GUI launcher for Java.
#include <jni.h>

#include "krn/rfc/jmarsh.h"
#include "krn/rfc/jnigate.h"
#include "krn/rfc/zorgui.h"

// A conversation-driver export: its marshalling lines name that module.
#define ZOR_JNI_MODULE "plox_mt"

extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_zor_conn_rfc_driver_CpicDriver_nativeLaunchZorGui(JNIEnv *env, jclass, jstring connectData,
                                                           jstring rfcId, jstring systemId,
                                                           jint reserved) {
  // What throws (memory refused) answers as every other failure: no array.
  return JniGuarded(
      jobjectArray{nullptr}, [](bool) {},
      [&]() -> jobjectArray {
        ZOR_UC conn[1025], rfc[33], sid[33];
        if (jStrToUcs(env, connectData, conn, 1025) != JMARSH_OK ||
            jStrToUcs(env, rfcId, rfc, 33) != JMARSH_OK ||
            jStrToUcs(env, systemId, sid, 33) != JMARSH_OK)
          return nullptr;
        jclass str = env->FindClass("java/lang/String");
        if (str == nullptr) return nullptr;
        jobjectArray out = env->NewObjectArray(2, str, nullptr);
        env->DeleteLocalRef(str);
        if (out == nullptr) return nullptr;
        ZOR_UC text[ZORGUI_RESULT_LEN];
        int rc = launchGui(conn, rfc, sid, reserved, text);
        jstring js = ucsToJStr(env, text);
        if (js == nullptr) {
          // No string (the JVM's error is pending): no half-filled answer either.
          env->DeleteLocalRef(out);
          return nullptr;
        }
        env->SetObjectArrayElement(out, rc == 0 ? 0 : 1, js);
        env->DeleteLocalRef(js);
        return out;
      });
}
