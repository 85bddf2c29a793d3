// Java marshalling functions shared by every exported function.
#include "krn/rfc/jmarsh.h"

#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/dptrc/dptrc.h"
#include "krn/rfc/jmarshint.h"

namespace {

// UTF-8 area of ucsToJStr_ex: a longer text is refused, not cut.
constexpr unsigned kJStrUtf8Size = 2048;
// Characters of one kivTrace message.
constexpr int kKivTraceSize = 6143;

// The base name of a caller's source file (a 7-bit compiler text), as the
// trace lines show it: system text from the thread's scratch ring.
const ZOR_UC *BaseName(const char *file) {
  if (!file) return cU("?");
  const char *slash = std::strrchr(file, '/');
  return A7sToUcsVola(slash ? slash + 1 : file);
}

// The caller's source file as system text, for the trace location.
const ZOR_UC *FileName(const char *file) { return file ? A7sToUcsVola(file) : cU("?"); }

// An error line at level >= 1 located at the Java caller's source line.
#define JM_TRC_ERR(file, line, ...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, FileName(file), (line), DpTrcErr, tf, __VA_ARGS__)

// The four array copies differ only in element type, direction and the
// JNI region call; one template keeps their checks identical.
enum class Dir { FromJava, ToJava };

template <typename Elem, typename JArray, Dir dir>
int CopyArray(JNIEnv *env, JArray jarr, Elem *native, int count, const ZOR_UC *jname,
              const ZOR_UC *nname, const char *file, int line) {
  const ZOR_UC *f = BaseName(file);
  if (!env) {
    JM_TRC_ERR(file, line, cU("PLOX> env == NULL: %s %d\n"), f, line);
    return JMARSH_EREFUSED;
  }
  if (!jarr) {
    JM_TRC_ERR(file, line, cU("PLOX> %s == NULL: %s %d\n"), jname, f, line);
    return JMARSH_EREFUSED;
  }
  if (!native) {
    JM_TRC_ERR(file, line, cU("PLOX> %s == NULL: %s %d\n"), nname, f, line);
    return JMARSH_EREFUSED;
  }
  // A negative count would turn into a huge bound once compared as
  // unsigned: refuse it before touching either side.
  if (count < 0) {
    JM_TRC_ERR(file, line, cU("PLOX> invalid length %d: %s %d\n"), count, f, line);
    return JMARSH_EREFUSED;
  }
  jsize n = env->GetArrayLength(jarr);
  bool mismatch = dir == Dir::FromJava ? n > count : n < count;
  if (mismatch)
    DPTRC(1, tf, cU("PLOX> Warning GetArrayLength %d does not match with leng %d %s %d\n"),
          static_cast<int>(n), count, f, line);
  jsize k = n < count ? n : count;
  if (k > 0) {
    if constexpr (dir == Dir::FromJava) {
      if constexpr (sizeof(Elem) == 1)
        env->GetByteArrayRegion(jarr, 0, k, reinterpret_cast<jbyte *>(native));
      else
        env->GetIntArrayRegion(jarr, 0, k, reinterpret_cast<jint *>(native));
    } else {
      if constexpr (sizeof(Elem) == 1)
        env->SetByteArrayRegion(jarr, 0, k, reinterpret_cast<const jbyte *>(native));
      else
        env->SetIntArrayRegion(jarr, 0, k, reinterpret_cast<const jint *>(native));
    }
    // The bounds above rule out the JVM's range exception; should the JVM
    // raise anything else, it stays pending for Java and the copy failed.
    if (env->ExceptionCheck()) {
      JM_TRC_ERR(file, line, cU("PLOX> array copy failed: %s %d\n"), f, line);
      return JMARSH_EREFUSED;
    }
  }
  return JMARSH_OK;
}

}  // namespace

int jStrToUcs_ex(JNIEnv *env, jstring str, ZOR_UC *dst, int capacity, const char *file, int line) {
  const ZOR_UC *f = BaseName(file);
  if (!env) {
    JM_TRC_ERR(file, line, cU("PLOX> env == NULL: %s %d\n"), f, line);
    return JMARSH_EREFUSED;
  }
  if (!str) {
    JM_TRC_ERR(file, line, cU("PLOX> jstr == NULL: %s %d\n"), f, line);
    return JMARSH_EREFUSED;
  }
  if (!dst || capacity < 1) {
    JM_TRC_ERR(file, line, cU("PLOX> invalid target (capacity %d): %s %d\n"), capacity, f, line);
    return JMARSH_EREFUSED;
  }
  const char *text = env->GetStringUTFChars(str, nullptr);
  if (!text) {
    dst[0] = 0;
    JM_TRC_ERR(file, line, cU("PLOX> GetStringUTFChars failed: %s %d\n"), f, line);
    return JMARSH_EREFUSED;
  }
  int length = 0;
  int rc = JmIUtf8sToUcs(dst, capacity, &length, text);
  env->ReleaseStringUTFChars(str, text);
  if (rc != JMARSH_OK)
    JM_TRC_ERR(file, line, cU("PLOX> Utf8sToUcs failed (%d): %s %d\n"), rc, f, line);
  return rc;
}

jstring ucsToJStr_ex(JNIEnv *env, const ZOR_UC *str, const char *file, int line) {
  const ZOR_UC *f = BaseName(file);
  if (!env) {
    JM_TRC_ERR(file, line, cU("PLOX> env == NULL: %s %d\n"), f, line);
    return nullptr;
  }
  char utf8[kJStrUtf8Size];
  utf8[0] = 0;
  if (!str) {
    DPTRC(3, tf, cU("PLOX> warning: source is NULL: %s %d\n"), f, line);
  } else {
    int rc = JmIUcsToUtf8s(utf8, sizeof utf8, nullptr, str);
    if (rc != JMARSH_OK) {
      JM_TRC_ERR(file, line, cU("Could not convert String: %s to Utf8 (%d)\n"), str, rc);
      return nullptr;
    }
  }
  jstring js = env->NewStringUTF(utf8);
  if (!js && ct_level >= 1) {
    DpTrcEntry entry;
    CTrcSaveLocation(FileName(file), line);
    DpTrcErr(tf, cU("PLOX> NewStringUTF failed: %s %d\n"), f, line);
    DpTrcErr(tf, cU("      could not convert Utf8-String: %s to jstring\n"), A7sToUcsVola(utf8));
    DpTrcErr(tf, cU("      No enough memory available?"));
  }
  return js;
}

int jBarrToArr_ex(JNIEnv *env, jbyteArray src, void *dst, int length, const char *file, int line) {
  return CopyArray<unsigned char, jbyteArray, Dir::FromJava>(
      env, src, static_cast<unsigned char *>(dst), length, cU("j_barr"), cU("target"), file, line);
}

int arrToJBarr_ex(const void *src, int length, JNIEnv *env, jbyteArray dst, const char *file,
                  int line) {
  return CopyArray<const unsigned char, jbyteArray, Dir::ToJava>(
      env, dst, static_cast<const unsigned char *>(src), length, cU("j_barr"), cU("src"), file,
      line);
}

int jIarrToArr_ex(JNIEnv *env, jintArray src, int *dst, int count, const char *file, int line) {
  return CopyArray<int, jintArray, Dir::FromJava>(env, src, dst, count, cU("j_iarr"), cU("target"),
                                                  file, line);
}

int arrToJIarr_ex(const int *src, int count, JNIEnv *env, jintArray dst, const char *file,
                  int line) {
  return CopyArray<const int, jintArray, Dir::ToJava>(env, dst, src, count, cU("j_iarr"), cU("src"),
                                                      file, line);
}

void kivTrace(int type, const char *utf8_text) {
  int need = type == 0 || type == 1 ? 1 : type == 2 ? 2 : 3;
  if (ct_level < need || !utf8_text) return;
  ZOR_UC text[kKivTraceSize];
  int rc = JmIUtf8sToUcs(text, kKivTraceSize, nullptr, utf8_text);
  if (rc != JMARSH_OK) return;
  DpTrcEntry entry;
  if (type == 0) {
    CTrcSaveLocation(cU("ploxutil_mt"), __LINE__);
    DpTrcErr(tf, cU("%s"), text);  // an error line ends itself
  } else {
    DpTrc(tf, cU("%s\n"), text);
  }
}
