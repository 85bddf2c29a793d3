// Test-only JNI library: reaches the CpicDriver functions the product
// library keeps without exporting (registration and accept by socket, the
// abort and close of the Java side) from a real JVM, and shows the SNC
// record a registration holds. They run on this library's own copy of the
// CPI-C layer.
#include <jni.h>

#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpictab.h"
#include "krn/rfc/cpicjni.h"
#include "krn/rfc/jmarsh.h"
#include "zoruc.h"

#define PROBE(name) Java_com_zor_testkit_CpicProbe_##name

extern "C" {

// Exports of the same module, declared here for the forwarding natives.
jint JNI_FN(nativeZOR_1CMREGTP3)(JNIEnv *, jclass, jstring, jstring, jstring, jintArray, jstring,
                                 jstring, jint, jboolean);
jint JNI_FN(nativeZOR_1CMUNREGTP3)(JNIEnv *, jclass, jint);

JNIEXPORT jint JNICALL PROBE(regTp2)(JNIEnv *env, jclass c, jstring tp, jstring host, jstring serv,
                                     jintArray handle, jstring myName, jstring lib, jint qop,
                                     jboolean snc) {
  return JNI_FN(nativeZOR_1CMREGTP2)(env, c, tp, host, serv, handle, myName, lib, qop, snc);
}

JNIEXPORT jint JNICALL PROBE(accpTp)(JNIEnv *env, jclass c, jbyteArray id, jint handle,
                                     jint timeout) {
  return JNI_FN(nativeZOR_1CMACCPTP)(env, c, id, handle, timeout);
}

JNIEXPORT void JNICALL PROBE(coxabort)(JNIEnv *env, jclass c, jbyteArray id, jint handle,
                                       jboolean keep, jboolean unregister) {
  JNI_FN(nativeCoxabort)(env, c, id, handle, keep, unregister);
}

JNIEXPORT void JNICALL PROBE(coxclose)(JNIEnv *env, jclass c, jbyteArray id, jint handle,
                                       jboolean keep, jboolean unregister) {
  JNI_FN(nativeCoxclose)(env, c, id, handle, keep, unregister);
}

JNIEXPORT jint JNICALL PROBE(regTp3)(JNIEnv *env, jclass c, jstring tp, jstring host, jstring serv,
                                     jintArray handle, jstring myName, jstring lib, jint qop,
                                     jboolean snc) {
  return JNI_FN(nativeZOR_1CMREGTP3)(env, c, tp, host, serv, handle, myName, lib, qop, snc);
}

JNIEXPORT jint JNICALL PROBE(unregTp3)(JNIEnv *env, jclass c, jint handle) {
  return JNI_FN(nativeZOR_1CMUNREGTP3)(env, c, handle);
}

// The SNC record of the registration with this NI handle as
// "version mode qop role <myname> <lib>", or null when there is none.
JNIEXPORT jstring JNICALL PROBE(sncRecord)(JNIEnv *env, jclass, jint handle) {
  char id[CPIC_CONV_ID_LEN];
  if (!STIPseudoConvId(handle, true, id)) return nullptr;
  const CONV_PROTO *e = STISearchConv(id, 0, 0);
  if (e == nullptr || e->snc_data == nullptr) return nullptr;
  const snc_data &d = *e->snc_data;
  ZOR_UC text[700];
  snprintfUc(text, 700, cU("%d %d %d %d <%s> <%s>"), d.version, d.mode, d.qop, d.role, d.myname,
             d.lib);
  return ucsToJStr(env, text);
}

}  // extern "C"
