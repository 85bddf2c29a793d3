// JNI helpers of the ConverterJNI exports: the converter object and the
// code pages out of their Java arrays (checked), the rc array, and no Java
// exception left pending.
#pragma once

#include <jni.h>

#include "i18n/rscp4j/rscp4j.h"
#include "krn/rfc/jnigate.h"
#include "krn/rscp/converter/rscpc.h"

// The value of a JNI call that may throw (an allocation): null, with the
// exception cleared, when it did.
template <typename T>
T rscp4jNoPending(JNIEnv *env, T value) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return value;
}

// The converter object out of its byte[]: 0, or 16 with a record for a
// null array or one shorter than the object.
inline int rscp4jGetObject(JNIEnv *env, jbyteArray arr, rscpCObj_t *obj) {
  const long n = arr == nullptr ? -1 : env->GetArrayLength(arr);
  if (n < RSCP4J_OBJ_SIZE) return Rscp4jSetArgError(0, __LINE__, "obj", n);
  env->GetByteArrayRegion(arr, 0, RSCP4J_OBJ_SIZE, reinterpret_cast<jbyte *>(obj));
  return 0;
}

inline void rscp4jPutObject(JNIEnv *env, jbyteArray arr, const rscpCObj_t *obj) {
  env->SetByteArrayRegion(arr, 0, RSCP4J_OBJ_SIZE, reinterpret_cast<const jbyte *>(obj));
}

// {code, consumed} into what the rc array holds of it.
inline void rscp4jSetRc(JNIEnv *env, jintArray rc, int code, long consumed) {
  if (rc == nullptr) return;
  const jint v[2] = {code, static_cast<jint>(consumed)};
  const jsize n = env->GetArrayLength(rc);
  if (n > 0) env->SetIntArrayRegion(rc, 0, n >= 2 ? 2 : 1, v);
}

// A char[4] code page (see Rscp4jGetCodePage).
inline int rscp4jGetCodePage(JNIEnv *env, const char *name, jcharArray arr, ZOR_UC cp[4]) {
  const long n = arr == nullptr ? -1 : env->GetArrayLength(arr);
  jchar chars[4] = {0, 0, 0, 0};
  if (n == 4) env->GetCharArrayRegion(arr, 0, 4, chars);
  return Rscp4jGetCodePage(name, n == 4 ? chars : nullptr, n, cp);
}

// An export's body behind the gate (JniGuarded). One that throws records
// why at the export's own site (Rscp4jSetThrowError), and answer() gives
// what the export answers for a failure of its own there (rc array
// included); its arrays, pinned or local, were let go on the way out.
template <class R, class Answer, class Body>
R rscp4jGuarded(R failed, int module, int msgNo, int line, Answer &&answer, Body &&body) noexcept {
  return JniGuarded(
      failed,
      [&](bool memory) -> R {
        Rscp4jSetThrowError(module, msgNo, line, memory);
        return answer();
      },
      static_cast<Body &&>(body));
}
