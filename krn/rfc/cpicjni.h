// The exported functions of com.zor.conn.rfc.driver.CpicDriver (JNI names
// Java_com_zor_conn_rfc_driver_CpicDriver_<method>) and what they share.
// No export throws; every result is a code or a plain value (see the Java
// class for each method's contract).
#pragma once

#include <jni.h>

#include <exception>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/jnigate.h"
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

// A byte array pinned for the call, released when the scope ends: with
// mode as the export asks, or with JNI_ABORT when an exception unwinds
// the scope (JniGuarded answers the failure; nothing half-written reaches
// Java, and the JVM's copy is not kept for the process's life).
class CpicJniPinned {
 public:
  CpicJniPinned(JNIEnv *env, jbyteArray array, jint mode)
      : env_(env),
        array_(array),
        mode_(mode),
        elements_(array != nullptr ? env->GetByteArrayElements(array, nullptr) : nullptr),
        uncaught_(std::uncaught_exceptions()) {}
  ~CpicJniPinned() {
    if (elements_ == nullptr) return;
    env_->ReleaseByteArrayElements(array_, elements_,
                                   std::uncaught_exceptions() > uncaught_ ? JNI_ABORT : mode_);
  }
  CpicJniPinned(const CpicJniPinned &) = delete;
  CpicJniPinned &operator=(const CpicJniPinned &) = delete;
  jbyte *Elements() const { return elements_; }

 private:
  JNIEnv *env_;
  jbyteArray array_;
  jint mode_;
  jbyte *elements_;
  int uncaught_;
};

// Records why an export's body threw (JniGuarded) in the calling thread's
// error information, which ZOR_1CMPERR gives to Java: CANT_GET_MEMORY
// when memory was refused, else CPIC_ERROR.
void CpicJniThrew(bool memory);

// An export's body behind the gate, answering failed when it throws.
template <class R, class Body>
R CpicJniGuarded(R failed, Body &&body) noexcept {
  return JniGuarded(failed, CpicJniThrew, static_cast<Body &&>(body));
}

template <class Body>
void CpicJniGuardedVoid(Body &&body) noexcept {
  JniGuardedVoid(CpicJniThrew, static_cast<Body &&>(body));
}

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
