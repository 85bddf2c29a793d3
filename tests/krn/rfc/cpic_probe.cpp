// Test-only JNI library: reaches the CpicDriver functions the product
// library keeps without exporting (registration and accept by socket, the
// abort and close of the Java side) from a real JVM. They run on this
// library's own copy of the CPI-C layer.
#include <jni.h>

#include "krn/rfc/cpicjni.h"

#define PROBE(name) Java_com_zor_testkit_CpicProbe_##name

extern "C" {

JNIEXPORT jint JNICALL PROBE(regTp2)(JNIEnv* env, jclass c, jstring tp, jstring host, jstring serv,
                                     jintArray handle, jstring myName, jstring lib, jint qop, jboolean snc) {
  return JNI_FN(nativeZOR_1CMREGTP2)(env, c, tp, host, serv, handle, myName, lib, qop, snc);
}

JNIEXPORT jint JNICALL PROBE(accpTp)(JNIEnv* env, jclass c, jbyteArray id, jint handle, jint timeout) {
  return JNI_FN(nativeZOR_1CMACCPTP)(env, c, id, handle, timeout);
}

JNIEXPORT void JNICALL PROBE(coxabort)(JNIEnv* env, jclass c, jbyteArray id, jint handle, jboolean keep,
                                       jboolean unregister) {
  JNI_FN(nativeCoxabort)(env, c, id, handle, keep, unregister);
}

JNIEXPORT void JNICALL PROBE(coxclose)(JNIEnv* env, jclass c, jbyteArray id, jint handle, jboolean keep,
                                       jboolean unregister) {
  JNI_FN(nativeCoxclose)(env, c, id, handle, keep, unregister);
}

}  // extern "C"
