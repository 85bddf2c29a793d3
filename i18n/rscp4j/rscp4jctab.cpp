// The exported functions of com.zor.i18n.cp.ConverterJNI for the shortcut
// type and the flat conversion tables (krn/rscp/rscpctab.h), with the same
// checks of Java arguments as the conversions (see rscp4jcnv.cpp): a refused
// call gives its code in rc[0] (or as the result) and null where an array
// is returned. No C++ exception leaves an export: one that throws answers
// as the export's own failures there do (see rscp4jGuarded).
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "i18n/rscp4j/rscp4j.h"
#include "i18n/rscp4j/rscp4jjni.h"
#include "krn/rfc/jnigate.h"
#include "krn/rscp/converter/rscpcsc.h"
#include "krn/rscp/converter/rscpctab.h"

namespace {

// A heap buffer of n elements, null when it cannot be had.
template <typename T>
class Buffer {
 public:
  // calloc hands out zeroed memory and refuses a size whose product overflows. No constructor
  // runs, so T has to be a plain type, and get() must be tested for null before use.
  explicit Buffer(size_t n) : p_(static_cast<T *>(std::calloc(n, sizeof(T)))) {}
  ~Buffer() { std::free(p_); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  T *get() const { return p_; }

 private:
  T *p_;
};

// An array argument of exactly n elements: 0, or "Incorrect array size"
// (1) for another length, 16 for a null array.
int Sized(JNIEnv *env, jarray a, long n, const char *name, int msgNo, int line) {
  // The null test comes first because GetArrayLength must not be given a null reference. A null
  // array is recorded with length -1, as rscp4jGetObject does.
  if (a == nullptr) return Rscp4jSetArgError(1, line, name, -1);
  const long len = env->GetArrayLength(a);
  // The length must match exactly because the exports later write n elements in one region call. A
  // shorter array would raise an index exception there, after the table had already been built.
  if (len != n) return Rscp4jSetArrSizeError(1, msgNo, line, name, n, len);
  return 0;
}

// What a table export answers when its body threw: rc {1, 0} and null.
template <typename T>
auto FailedTable(JNIEnv *env, jintArray rc) {
  // env and rc are captured by value because the closure outlives this call; references to the
  // parameters would dangle by the time the gate runs it.
  return [env, rc] {
    rscp4jSetRc(env, rc, 1, 0);
    return T{};
  };
}

}  // namespace

extern "C" {

// There is no rc array here, so a refused object and a body that throws both answer rscpsc_none.
// The caller can't tell these from an object that gives rscpsc_none itself; only the error record
// differs.
JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetShortcutType(JNIEnv *env, jclass,
                                                                         jbyteArray objArr) {
  return rscp4jGuarded(
      jint{rscpsc_none}, 1, 0, __LINE__, [] { return jint{rscpsc_none}; },
      [&]() -> jint {
        rscpCObj_t obj;
        if (rscp4jGetObject(env, objArr, &obj) != 0) return rscpsc_none;
        return rscpCGetShortCutType(&obj);
      });
}

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetUc2SbTab(JNIEnv *env, jclass,
                                                                           jbyteArray objArr,
                                                                           jintArray rc) {
  return rscp4jGuarded(
      jbyteArray{}, 1, 11, 174, FailedTable<jbyteArray>(env, rc), [&]() -> jbyteArray {
        rscpCObj_t obj;
        int code = rscp4jGetObject(env, objArr, &obj);
        if (code != 0) {
          rscp4jSetRc(env, rc, code, 0);
          return nullptr;
        }
        // The real length is known only after the table call, so the buffer takes RSCP_TAB_UNITS
        // bytes and the Java array is then made with just length bytes.
        Buffer<unsigned char> tab(RSCP_TAB_UNITS);
        if (tab.get() == nullptr) {
          rscp4jSetRc(env, rc, Rscp4jSetMemError(1, 11, 174, RSCP_TAB_UNITS), 0);
          return nullptr;
        }
        int length = 0;
        code = rscpCGetUnicode2SingleByteTab(&obj, tab.get(), &length);
        // A table function's failure is told as every failure of the table
        // exports is: 1.
        if (code != 0) {
          rscp4jSetRc(env, rc, 1, 0);
          return nullptr;
        }
        // A failed allocation leaves an OutOfMemoryError pending. It has to be cleared before
        // rscp4jSetRc makes further JNI calls, and the Java caller then sees null and rc instead
        // of an exception.
        jbyteArray a = rscp4jNoPending(env, env->NewByteArray(length));
        if (a == nullptr) {
          rscp4jSetRc(env, rc, Rscp4jSetMemError(1, 12, 181, length), 0);
          return nullptr;
        }
        env->SetByteArrayRegion(a, 0, length, reinterpret_cast<const jbyte *>(tab.get()));
        rscp4jSetRc(env, rc, 0, 0);
        return a;
      });
}

// The code is the result itself: 0 when acSb2UcTab was filled, otherwise the array keeps its old
// content. The table function's code is passed on as it is, not turned into 1 as in the exports
// with an rc array.
JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetSb2UcTab(JNIEnv *env, jclass,
                                                                     jbyteArray objArr,
                                                                     jcharArray acSb2UcTab) {
  return rscp4jGuarded(
      jint{1}, 1, 0, __LINE__, [] { return jint{1}; },
      [&]() -> jint {
        rscpCObj_t obj;
        int code = rscp4jGetObject(env, objArr, &obj);
        if (code != 0) return code;
        if ((code = Sized(env, acSb2UcTab, RSCP_TAB_ROW, "acSb2UcTab", 0, 68)) != 0) return code;
        jchar tab[RSCP_TAB_ROW];
        code = rscpCGetSingleByte2UnicodeTab(&obj, reinterpret_cast<unsigned char *>(tab));
        // tab is not initialised, so it may be copied out only after the table function has
        // reported success.
        if (code == 0) env->SetCharArrayRegion(acSb2UcTab, 0, RSCP_TAB_ROW, tab);
        return code;
      });
}

// The result comes in two parts: the first table goes into the caller's anUc2ValueTab, and the
// blocks come back as one flat new array of n * RSCP_TAB_BLOCK units.
JNIEXPORT jcharArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetUc2DbTab(JNIEnv *env, jclass,
                                                                           jbyteArray objArr,
                                                                           jcharArray anUc2ValueTab,
                                                                           jintArray rc) {
  return rscp4jGuarded(
      jcharArray{}, 1, 21, 217, FailedTable<jcharArray>(env, rc), [&]() -> jcharArray {
        rscpCObj_t obj;
        int code = rscp4jGetObject(env, objArr, &obj);
        // The size is tested only if the object was accepted, so the first refusal decides rc[0]
        // and leaves the only record.
        if (code == 0) code = Sized(env, anUc2ValueTab, RSCP_TAB_UNITS, "anUc2ValueTab", 23, 227);
        if (code != 0) {
          rscp4jSetRc(env, rc, code, 0);
          return nullptr;
        }
        Buffer<jchar> first(RSCP_TAB_UNITS);
        if (first.get() == nullptr) {
          rscp4jSetRc(env, rc, Rscp4jSetMemError(1, 21, 217, 2L * RSCP_TAB_UNITS), 0);
          return nullptr;
        }
        // Room for the largest number of blocks, since n is known only after the call. The cast
        // makes the product a size_t before multiplying.
        Buffer<jchar> blocks(static_cast<size_t>(RSCP_TAB_MAX_BLOCKS) * RSCP_TAB_BLOCK);
        if (blocks.get() == nullptr) {
          rscp4jSetRc(env, rc,
                      Rscp4jSetMemError(1, 22, 221, 2L * RSCP_TAB_MAX_BLOCKS * RSCP_TAB_BLOCK), 0);
          return nullptr;
        }
        int n = 0;
        code = rscpCGetUnicode2DoubleByteTab(&obj, first.get(), blocks.get(), &n);
        if (code != 0) {
          rscp4jSetRc(env, rc, 1, 0);
          return nullptr;
        }
        // With n = 0 the caller gets an empty array, not null; null is kept for failures.
        const jsize units = static_cast<jsize>(n) * RSCP_TAB_BLOCK;
        jcharArray a = rscp4jNoPending(env, env->NewCharArray(units));
        if (a == nullptr) {
          rscp4jSetRc(env, rc, Rscp4jSetMemError(1, 24, 234, units), 0);
          return nullptr;
        }
        // The caller's array is written only after the last allocation has succeeded, so a refused
        // call leaves it unchanged.
        env->SetCharArrayRegion(anUc2ValueTab, 0, RSCP_TAB_UNITS, first.get());
        if (units > 0) env->SetCharArrayRegion(a, 0, units, blocks.get());
        rscp4jSetRc(env, rc, 0, 0);
        return a;
      });
}

// Three tables go into arrays of the caller, each RSCP_TAB_ROW long, and the values come back as a
// new array of rows * RSCP_TAB_ROW ints. As in GetUc2DbTab, the caller's arrays stay untouched
// unless the call succeeds.
JNIEXPORT jintArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetDb2UcTab(
    JNIEnv *env, jclass, jbyteArray objArr, jbyteArray abLeadByte2LengthTab,
    jcharArray acLeadByte2ValueTab, jcharArray acBrokenDb2UcTab, jintArray rc) {
  return rscp4jGuarded(jintArray{}, 1, 1, 107, FailedTable<jintArray>(env, rc), [&]() -> jintArray {
    rscpCObj_t obj;
    int code = rscp4jGetObject(env, objArr, &obj);
    if (code == 0)
      code = Sized(env, abLeadByte2LengthTab, RSCP_TAB_ROW, "abLeadByte2LengthTab", 2, 129);
    if (code == 0)
      code = Sized(env, acLeadByte2ValueTab, RSCP_TAB_ROW, "acLeadByte2ValueTab", 3, 132);
    if (code == 0) code = Sized(env, acBrokenDb2UcTab, RSCP_TAB_ROW, "acBrokenDb2UcTab", 4, 135);
    if (code != 0) {
      rscp4jSetRc(env, rc, code, 0);
      return nullptr;
    }
    // The loop and the copy below read rows * RSCP_TAB_ROW values, so that product must never
    // exceed RSCP_TAB_UNITS.
    Buffer<int> values(RSCP_TAB_UNITS);
    if (values.get() == nullptr) {
      rscp4jSetRc(env, rc, Rscp4jSetMemError(1, 1, 107, 4L * RSCP_TAB_UNITS), 0);
      return nullptr;
    }
    unsigned char lengths[RSCP_TAB_ROW];
    jchar leads[RSCP_TAB_ROW], broken[RSCP_TAB_ROW];
    int rows = 0;
    code = rscpCGetDoubleByte2UnicodeTab(&obj, lengths, reinterpret_cast<unsigned char *>(leads),
                                         values.get(), &rows,
                                         reinterpret_cast<unsigned char *>(broken));
    if (code != 0) {
      rscp4jSetRc(env, rc, 1, 0);
      return nullptr;
    }
    const jsize n = static_cast<jsize>(rows) * RSCP_TAB_ROW;
    // A value above the BMP must be a surrogate pair; one that is not (the
    // bytes of each surrogate exchanged) keeps its low 16 bits.
    int *v = values.get();
    // Only the low half is tested. 0xD83DDE00 has the low half 0xDE00, within DC00 to DFFF, and
    // stays. With the bytes exchanged it is 0x3DD800DE, whose low half 0x00DE fails, so 0x00DE
    // remains. The unsigned cast matters because a value such as 0xD83D0041 is negative as an int
    // and would slip past the first test.
    for (jsize i = 0; i < n; ++i)
      if (static_cast<unsigned>(v[i]) >= 0x10000 &&
          ((v[i] & 0xFFFF) < 0xDC00 || (v[i] & 0xFFFF) > 0xDFFF)) {
        // Printed before the mask is applied, so that the message shows the index and the full
        // value as it came from the table.
        std::fprintf(stderr, "Correct wrong surrogate: %x %x\n", static_cast<unsigned>(i),
                     static_cast<unsigned>(v[i]));
        v[i] &= 0xFFFF;
      }
    jintArray a = rscp4jNoPending(env, env->NewIntArray(n));
    if (a == nullptr) {
      rscp4jSetRc(env, rc, Rscp4jSetMemError(1, 5, 141, n), 0);
      return nullptr;
    }
    // Nothing after this point allocates, so the three tables and the result are handed over
    // together.
    env->SetByteArrayRegion(abLeadByte2LengthTab, 0, RSCP_TAB_ROW,
                            reinterpret_cast<const jbyte *>(lengths));
    env->SetCharArrayRegion(acLeadByte2ValueTab, 0, RSCP_TAB_ROW, leads);
    env->SetCharArrayRegion(acBrokenDb2UcTab, 0, RSCP_TAB_ROW, broken);
    if (n > 0) env->SetIntArrayRegion(a, 0, n, reinterpret_cast<const jint *>(v));
    rscp4jSetRc(env, rc, 0, 0);
    return a;
  });
}

}  // extern "C"
