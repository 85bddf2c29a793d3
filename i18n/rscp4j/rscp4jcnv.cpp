// The exported functions of com.zor.i18n.cp.ConverterJNI for the version,
// the system code page, the last error and the conversions.
//
// Every Java argument is checked before use: an object array that is null
// or shorter than the converter object, a code page that is not a char[4]
// and a range outside its array give 16 with an error record (rc[0] where
// there is an rc array, else the result 1; an empty result where the
// function returns one). An rc array receives what fits: {code, consumed},
// the code alone for length 1, nothing for length 0 or null. Nothing is read
// or written outside a Java array, and no Java exception is left pending
// (a failed allocation in the virtual machine is cleared and reported as
// "Out of memory").
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "i18n/rscp4j/rscp4j.h"
#include "i18n/rscp4j/rscp4jjni.h"
#include "krn/rscp/rscpc.h"
#include "krn/rscp/zorlcp.h"

namespace {

constexpr long kStackUnits = 10240;  // input copies up to here stay on the stack

// An input copy: on the stack up to kStackUnits units, else on the heap.
class InputCopy {
 public:
  explicit InputCopy(size_t bytes)
      : heap_(bytes > sizeof stack_ ? static_cast<uint8_t *>(std::malloc(bytes)) : nullptr),
        data_(bytes > sizeof stack_ ? heap_ : stack_) {}
  ~InputCopy() { std::free(heap_); }
  InputCopy(const InputCopy &) = delete;
  InputCopy &operator=(const InputCopy &) = delete;
  uint8_t *data() { return data_; }

 private:
  uint8_t stack_[kStackUnits * 2];
  uint8_t *heap_;
  uint8_t *data_;
};

jstring EmptyString(JNIEnv *env) { return rscp4jNoPending(env, env->NewStringUTF("")); }

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_zor_i18n_cp_ConverterJNI_CheckRequiredVersion(JNIEnv *, jclass,
                                                                                jint major,
                                                                                jint minor) {
  return major < 3 || (major == 3 && minor < 2) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetVersion(JNIEnv *env, jclass) {
  return rscp4jNoPending(env, env->NewStringUTF("3.1.0"));
}

JNIEXPORT jcharArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetSystemCodePage(JNIEnv *env,
                                                                                 jclass) {
  ZOR_UC cp[5] = {0, 0, 0, 0, 0};
  rscpGetUserUsingCodePage(cp);
  jchar chars[4];
  for (int i = 0; i < 4; ++i) chars[i] = static_cast<jchar>(static_cast<unsigned>(cp[i]) & 0xFF);
  jcharArray a = rscp4jNoPending(env, env->NewCharArray(4));
  if (a != nullptr) env->SetCharArrayRegion(a, 0, 4, chars);
  return a;
}

JNIEXPORT jstring JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetLastError(JNIEnv *env, jclass) {
  jchar chars[1024];
  const int n = Rscp4jLastError(chars, 1024);
  // The report's bytes are widened to chars, never handed on as modified
  // UTF-8 (a byte above 127 there is not valid).
  return rscp4jNoPending(env, env->NewString(chars, n));
}

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertInit(JNIEnv *env, jclass,
                                                                           jcharArray inCp,
                                                                           jcharArray outCp,
                                                                           jboolean substitute,
                                                                           jintArray rc) {
  rscpCObj_t obj;
  std::memset(&obj, 0, sizeof obj);
  ZOR_UC in[4], out[4];
  int code = rscp4jGetCodePage(env, "inCp", inCp, in);
  if (code == 0) code = rscp4jGetCodePage(env, "outCp", outCp, out);
  if (code == 0) code = rscpCInit(&obj, in, out, substitute ? 1 : 0, rscpbroken_like_miss, 0);
  if (code == 0) {
    rscpCSetCtrlCodeCv(&obj, rscpCtrlCodeCv_try);
    rscpCSetZOROwnChCv(&obj, rscpZOROwnChCv_ignore);
    code = rscpCActivate(&obj);
  }
  if (code != 0) std::memset(&obj, 0, sizeof obj);
  jbyteArray a = rscp4jNoPending(env, env->NewByteArray(RSCP4J_OBJ_SIZE));
  if (a == nullptr) {
    Rscp4jSetMemError(0, 1, 212, RSCP4J_OBJ_SIZE);
    rscp4jSetRc(env, rc, 1, 0);
    std::memset(&obj, 0, sizeof obj);
    a = rscp4jNoPending(env, env->NewByteArray(RSCP4J_OBJ_SIZE));
    return a;
  }
  env->SetByteArrayRegion(a, 0, RSCP4J_OBJ_SIZE, reinterpret_cast<const jbyte *>(&obj));
  rscp4jSetRc(env, rc, code, 0);
  return a;
}

JNIEXPORT void JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertFinish(JNIEnv *env, jclass,
                                                                      jbyteArray objArr) {
  rscpCObj_t obj;
  if (rscp4jGetObject(env, objArr, &obj) != 0) return;
  rscpCFinish(&obj);
  rscp4jPutObject(env, objArr, &obj);
}

}  // extern "C"

// The byte and String forms: one conversion of a whole input with the
// doubling retry; the output as a new Java array or String.
namespace {

struct Whole {
  int code = 0;
  size_t consumed = 0, produced = 0;
};

Whole ConvertWhole(rscpCObj_t *obj, const uint8_t *in, size_t bytes, Rscp4jCnvBufCls *buf) {
  Whole w;
  w.code = Rscp4jConvert(obj, in, bytes, buf, &w.consumed, &w.produced);
  return w;
}

jbyteArray NewBytes(JNIEnv *env, const uint8_t *data, size_t n, int msgNo, int line) {
  jbyteArray a = rscp4jNoPending(env, env->NewByteArray(static_cast<jsize>(n)));
  if (a == nullptr) {
    Rscp4jSetMemError(0, msgNo, line, static_cast<long>(n));
    return nullptr;
  }
  if (n > 0) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte *>(data));
  return a;
}

jbyteArray EmptyBytes(JNIEnv *env) { return rscp4jNoPending(env, env->NewByteArray(0)); }

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToX(JNIEnv *env, jclass,
                                                                           jbyteArray objArr,
                                                                           jbyteArray inArr,
                                                                           jintArray rc) {
  rscpCObj_t obj;
  int code = rscp4jGetObject(env, objArr, &obj);
  if (code == 0 && inArr == nullptr) code = Rscp4jSetArgError(0, __LINE__, "in", -1);
  if (code != 0) {
    rscp4jSetRc(env, rc, code, 0);
    return EmptyBytes(env);
  }
  const jsize n = env->GetArrayLength(inArr);
  InputCopy copy(static_cast<size_t>(n));
  if (copy.data() == nullptr) {
    rscp4jSetRc(env, rc, Rscp4jSetMemError(0, 8, 667, 0), 0);
    return EmptyBytes(env);
  }
  env->GetByteArrayRegion(inArr, 0, n, reinterpret_cast<jbyte *>(copy.data()));
  Rscp4jCnvBufCls buf;
  const Whole w = ConvertWhole(&obj, copy.data(), static_cast<size_t>(n), &buf);
  rscp4jPutObject(env, objArr, &obj);
  if (w.produced == 0) {
    rscp4jSetRc(env, rc, w.code, 0);
    return EmptyBytes(env);
  }
  jbyteArray out = NewBytes(env, buf.data(), w.produced, 9, 678);
  if (out == nullptr) {
    rscp4jSetRc(env, rc, 1, 0);
    return EmptyBytes(env);
  }
  rscp4jSetRc(env, rc, w.code, static_cast<long>(w.consumed));
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertCToX(JNIEnv *env, jclass,
                                                                           jbyteArray objArr,
                                                                           jstring in,
                                                                           jintArray rc) {
  rscpCObj_t obj;
  int code = rscp4jGetObject(env, objArr, &obj);
  if (code == 0 && in == nullptr) code = Rscp4jSetArgError(0, __LINE__, "in", -1);
  if (code != 0) {
    rscp4jSetRc(env, rc, code, 0);
    return EmptyBytes(env);
  }
  const jsize n = env->GetStringLength(in);
  InputCopy copy(static_cast<size_t>(n) * 2);
  if (copy.data() == nullptr) {
    rscp4jSetRc(env, rc, Rscp4jSetMemError(0, 5, 467, 2L * n), 0);
    return EmptyBytes(env);
  }
  env->GetStringRegion(in, 0, n, reinterpret_cast<jchar *>(copy.data()));
  Rscp4jCnvBufCls buf;
  const Whole w = ConvertWhole(&obj, copy.data(), static_cast<size_t>(n) * 2, &buf);
  rscp4jPutObject(env, objArr, &obj);
  if (w.produced == 0) {
    rscp4jSetRc(env, rc, w.code, 0);
    return EmptyBytes(env);
  }
  jbyteArray out = NewBytes(env, buf.data(), w.produced, 6, 480);
  if (out == nullptr) {
    rscp4jSetRc(env, rc, 1, 0);
    return EmptyBytes(env);
  }
  rscp4jSetRc(env, rc, w.code, static_cast<long>(w.consumed / 2));
  return out;
}

JNIEXPORT jstring JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToC(JNIEnv *env, jclass,
                                                                       jbyteArray objArr,
                                                                       jbyteArray inArr,
                                                                       jintArray rc) {
  rscpCObj_t obj;
  int code = rscp4jGetObject(env, objArr, &obj);
  if (code == 0 && inArr == nullptr) code = Rscp4jSetArgError(0, __LINE__, "in", -1);
  if (code != 0) {
    rscp4jSetRc(env, rc, code, 0);
    return EmptyString(env);
  }
  uint8_t snap[8];
  rscpCTakeSnapshot(&obj, snap);
  const jsize n = env->GetArrayLength(inArr);
  InputCopy copy(static_cast<size_t>(n));
  if (copy.data() == nullptr) {
    rscp4jSetRc(env, rc, Rscp4jSetMemError(0, 2, 259, 0), 0);
    return EmptyString(env);
  }
  env->GetByteArrayRegion(inArr, 0, n, reinterpret_cast<jbyte *>(copy.data()));
  Rscp4jCnvBufCls buf;
  const Whole w = ConvertWhole(&obj, copy.data(), static_cast<size_t>(n), &buf);
  if (!rscpCCmpSnapshot(&obj, snap)) rscp4jPutObject(env, objArr, &obj);
  if (w.produced < 2) {
    rscp4jSetRc(env, rc, w.code, 0);
    return EmptyString(env);
  }
  // The output is UTF-16 in the platform's order: whole chars only.
  jchar *chars = reinterpret_cast<jchar *>(buf.data());
  jstring s = rscp4jNoPending(env, env->NewString(chars, static_cast<jsize>(w.produced / 2)));
  if (s == nullptr) {
    Rscp4jSetMemError(0, 3, 270, static_cast<long>(w.produced));
    rscp4jSetRc(env, rc, 1, 0);
    return EmptyString(env);
  }
  rscp4jSetRc(env, rc, w.code, static_cast<long>(w.consumed));
  return s;
}

}  // extern "C"

// The range forms: one conversion of [from, to) into [outFrom, outTo).
namespace {

// Output room of one range call: inline up to 1024 bytes, else the heap;
// without heap the inline buffer with its own capacity.
class RangeOut {
 public:
  explicit RangeOut(size_t bytes) {
    if (bytes > sizeof inline_) heap_ = static_cast<uint8_t *>(std::malloc(bytes));
    data_ = heap_ != nullptr ? heap_ : inline_;
    cap_ = heap_ != nullptr ? bytes : (bytes < sizeof inline_ ? bytes : sizeof inline_);
  }
  ~RangeOut() { std::free(heap_); }
  RangeOut(const RangeOut &) = delete;
  RangeOut &operator=(const RangeOut &) = delete;
  uint8_t *data() { return data_; }
  size_t capacity() const { return cap_; }

 private:
  uint8_t inline_[RSCP4J_INLINE];
  uint8_t *heap_ = nullptr;
  uint8_t *data_ = nullptr;
  size_t cap_ = 0;
};

// byteInput: byte[] in, char[] out; else char[] in, byte[] out.
jint Range(JNIEnv *env, jbyteArray objArr, jarray inArr, jint from, jint to, jarray outArr,
           jint outFrom, jint outTo, jintArray rc, bool byteInput, bool withRc) {
  rscpCObj_t obj;
  int code = rscp4jGetObject(env, objArr, &obj);
  if (code == 0 && (inArr == nullptr || outArr == nullptr))
    code = Rscp4jSetArgError(0, __LINE__, inArr == nullptr ? "in" : "out", -1);
  if (code == 0)
    code = Rscp4jCheckRanges(env->GetArrayLength(inArr), from, to, env->GetArrayLength(outArr),
                             outFrom, outTo);
  if (code != 0) {
    if (withRc) rscp4jSetRc(env, rc, code, 0);
    return 1;
  }
  const int inUnit = byteInput ? 1 : 2, outUnit = byteInput ? 2 : 1;
  const size_t inBytes = static_cast<size_t>(to - from) * static_cast<size_t>(inUnit);
  InputCopy copy(inBytes);
  if (copy.data() == nullptr) {
    Rscp4jSetMemError(0, byteInput ? 4 : 7, byteInput ? 388 : 589, 0);
    return 1;
  }
  if (byteInput)
    env->GetByteArrayRegion(static_cast<jbyteArray>(inArr), from, to - from,
                            reinterpret_cast<jbyte *>(copy.data()));
  else
    env->GetCharArrayRegion(static_cast<jcharArray>(inArr), from, to - from,
                            reinterpret_cast<jchar *>(copy.data()));
  RangeOut out(static_cast<size_t>(outTo - outFrom) * static_cast<size_t>(outUnit));
  const Rscp4jOnce r =
      Rscp4jConvertOnce(&obj, copy.data(), inBytes, inUnit, out.data(), out.capacity(), outUnit);
  if (r.written > 0) {
    if (byteInput)
      env->SetCharArrayRegion(static_cast<jcharArray>(outArr), outFrom, static_cast<jsize>(r.written),
                              reinterpret_cast<const jchar *>(out.data()));
    else
      env->SetByteArrayRegion(static_cast<jbyteArray>(outArr), outFrom, static_cast<jsize>(r.written),
                              reinterpret_cast<const jbyte *>(out.data()));
  }
  if (withRc) rscp4jSetRc(env, rc, r.code, r.consumed);
  if (r.objectChanged) rscp4jPutObject(env, objArr, &obj);
  return static_cast<jint>(r.written);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArrR(
    JNIEnv *env, jclass, jbyteArray obj, jbyteArray in, jint from, jint to, jcharArray out,
    jint outFrom, jint outTo, jintArray rc) {
  return Range(env, obj, in, from, to, out, outFrom, outTo, rc, true, true);
}

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertCToXArrR(
    JNIEnv *env, jclass, jbyteArray obj, jcharArray in, jint from, jint to, jbyteArray out,
    jint outFrom, jint outTo, jintArray rc) {
  return Range(env, obj, in, from, to, out, outFrom, outTo, rc, false, true);
}

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArr(
    JNIEnv *env, jclass, jbyteArray obj, jbyteArray in, jint from, jint to, jcharArray out,
    jint outFrom, jint outTo) {
  return Range(env, obj, in, from, to, out, outFrom, outTo, nullptr, true, false);
}

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertCToXArr(
    JNIEnv *env, jclass, jbyteArray obj, jcharArray in, jint from, jint to, jbyteArray out,
    jint outFrom, jint outTo) {
  return Range(env, obj, in, from, to, out, outFrom, outTo, nullptr, false, false);
}

}  // extern "C"
