// The exported functions of com.zor.conn.rfc.driver.CpicDriver (JNI names
// Java_com_zor_conn_rfc_driver_CpicDriver_<method>) and what they share.
// No export throws; every result is a code or a plain value (see the Java
// class for each method's contract).
#pragma once

#include <jni.h>

#include "krn/dptrc/dptrc.h"
#include "zortypes.h"

#define JNI_FN(name) Java_com_zor_conn_rfc_driver_CpicDriver_##name
// An export's JNI name as its trace lines and error information name it.
#define JNI_NAME(name) cU("Java_com_zor_conn_rfc_driver_CpicDriver_" #name)

// Error lines of the exports: in the library trace, located in "plox_mt";
// the marshalling functions name the same module.
#define PLOX_SRC cU("plox_mt")
#define ZOR_JNI_MODULE "plox_mt"
#define PLOX_ERR(...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, PLOX_SRC, __LINE__, DpTrcErr, tf, __VA_ARGS__)

// Copies the Java conversation id into out. 0; 1 when env or id is null, id
// is not a byte[8], or the copy failed: traced as a pinning failure of fn,
// and the caller returns its pinning-failure result without calling CPI-C.
int CpicJniConvId(JNIEnv *env, jbyteArray id, char out[8], const ZOR_UC *fn);

// Kept in the library without being exported (hidden: no Java class can bind
// them): registration and accept by socket, and the two ends of the Java
// side's use of a conversation and a registration (STDEAL unless
// keepConversation, then ZOR_CMUNREGTP when unregister; the abort form
// traces failures and unregisters even when the id is bad).
extern "C" {
jint Java_com_zor_conn_rfc_driver_CpicDriver_nativeZOR_1CMREGTP2(JNIEnv *env, jclass,
                                                                 jstring tpName, jstring gwHost,
                                                                 jstring gwServ, jintArray handle,
                                                                 jstring sncMyName, jstring sncLib,
                                                                 jint sncQop, jboolean snc);
jint Java_com_zor_conn_rfc_driver_CpicDriver_nativeZOR_1CMACCPTP(JNIEnv *env, jclass,
                                                                 jbyteArray convId, jint handle,
                                                                 jint timeout);
void Java_com_zor_conn_rfc_driver_CpicDriver_nativeCoxabort(JNIEnv *env, jclass, jbyteArray convId,
                                                            jint handle, jboolean keepConversation,
                                                            jboolean unregister);
void Java_com_zor_conn_rfc_driver_CpicDriver_nativeCoxclose(JNIEnv *env, jclass, jbyteArray convId,
                                                            jint handle, jboolean keepConversation,
                                                            jboolean unregister);
}
