// Test-only JNI library: reaches the marshalling functions, which the
// product library does not export, from a real JVM. Each native builds a
// native buffer of exactly the asked size followed by guard bytes, calls
// one marshalling function and reports its result, or -99 when the guard
// bytes were overwritten. A "mode" selects the null-argument cases:
// 0 none, 1 null JNIEnv, 2 null native buffer.
#include <jni.h>

#include <cstring>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/jmarsh.h"

namespace {

constexpr int kGuard = 16;
constexpr unsigned char kFill = 0x55;
constexpr int kOverrun = -99;

template <typename T>
struct Guarded {
  explicit Guarded(int n) : size(n > 0 ? n : 0), data(size + kGuard, static_cast<T>(kFill)) {}
  bool intact() const {
    for (int i = size; i < size + kGuard; ++i)
      if (data[i] != static_cast<T>(kFill)) return false;
    return true;
  }
  int size;
  std::vector<T> data;
};

JNIEnv *EnvFor(JNIEnv *env, int mode) { return mode == 1 ? nullptr : env; }

template <typename T, typename JArr>
void Show(JNIEnv *env, JArr seen, const Guarded<T> &buf) {
  if (!seen) return;
  jsize n = env->GetArrayLength(seen);
  if (n > buf.size) n = buf.size;
  if constexpr (sizeof(T) == 1)
    env->SetByteArrayRegion(seen, 0, n, reinterpret_cast<const jbyte *>(buf.data.data()));
  else
    env->SetIntArrayRegion(seen, 0, n, reinterpret_cast<const jint *>(buf.data.data()));
}

}  // namespace

#define PROBE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_zor_testkit_MarshalProbe_##name

PROBE(jint, traceOpen)(JNIEnv *env, jclass, jstring path, jint level) {
  const char *p = env->GetStringUTFChars(path, nullptr);
  if (!p) return 1;
  {
    DpTrcEntry entry;
    ct_level = level;
    tf = CTrcOpen(p, "w");
  }
  env->ReleaseStringUTFChars(path, p);
  return tf && tf != stderr ? 0 : 1;
}

PROBE(void, traceClose)(JNIEnv *, jclass) {
  DpTrcEntry entry;
  if (tf && tf != stderr) std::fclose(tf);
  tf = nullptr;
  ct_level = 0;
}

PROBE(jint, strToUcs)(JNIEnv *env, jclass, jstring s, jint capacity, jint mode, jbyteArray seen) {
  Guarded<unsigned char> buf(capacity);
  ZOR_UC *dst = mode == 2 ? nullptr : reinterpret_cast<ZOR_UC *>(buf.data.data());
  int rc = jStrToUcs_ex(EnvFor(env, mode), s, dst, capacity, __FILE__, __LINE__);
  if (!buf.intact()) return kOverrun;
  Show(env, seen, buf);
  return rc;
}

PROBE(jstring, ucsToStr)(JNIEnv *env, jclass, jbyteArray text, jint mode) {
  std::vector<char> native;
  if (text) {
    jsize n = env->GetArrayLength(text);
    native.resize(n + 1, 0);
    env->GetByteArrayRegion(text, 0, n, reinterpret_cast<jbyte *>(native.data()));
  }
  return ucsToJStr_ex(EnvFor(env, mode), text ? native.data() : nullptr, __FILE__, __LINE__);
}

PROBE(jint, barrToArr)
(JNIEnv *env, jclass, jbyteArray src, jint length, jint mode, jbyteArray seen) {
  Guarded<unsigned char> buf(length);
  int rc = jBarrToArr_ex(EnvFor(env, mode), src, mode == 2 ? nullptr : buf.data.data(), length,
                         __FILE__, __LINE__);
  if (!buf.intact()) return kOverrun;
  Show(env, seen, buf);
  return rc;
}

PROBE(jint, arrToBarr)(JNIEnv *env, jclass, jint length, jint mode, jbyteArray dst) {
  Guarded<unsigned char> buf(length);
  for (int i = 0; i < buf.size; ++i) buf.data[i] = static_cast<unsigned char>(i + 1);
  return arrToJBarr_ex(mode == 2 ? nullptr : buf.data.data(), length, EnvFor(env, mode), dst,
                       __FILE__, __LINE__);
}

PROBE(jint, iarrToArr)(JNIEnv *env, jclass, jintArray src, jint count, jint mode, jintArray seen) {
  Guarded<int> buf(count);
  int rc = jIarrToArr_ex(EnvFor(env, mode), src, mode == 2 ? nullptr : buf.data.data(), count,
                         __FILE__, __LINE__);
  if (!buf.intact()) return kOverrun;
  Show(env, seen, buf);
  return rc;
}

PROBE(jint, arrToIarr)(JNIEnv *env, jclass, jint count, jint mode, jintArray dst) {
  Guarded<int> buf(count);
  for (int i = 0; i < buf.size; ++i) buf.data[i] = 1000 + i;
  return arrToJIarr_ex(mode == 2 ? nullptr : buf.data.data(), count, EnvFor(env, mode), dst,
                       __FILE__, __LINE__);
}

PROBE(void, kivTrace)(JNIEnv *env, jclass, jint type, jbyteArray utf8) {
  jsize n = env->GetArrayLength(utf8);
  std::vector<char> text(n + 1, 0);
  env->GetByteArrayRegion(utf8, 0, n, reinterpret_cast<jbyte *>(text.data()));
  kivTrace(type, text.data());
}
