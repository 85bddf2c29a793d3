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
// "Out of memory"). No C++ exception leaves an export: one that throws
// answers as its own failure there does (see rscp4jGuarded).
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "i18n/rscp4j/rscp4j.h"
#include "i18n/rscp4j/rscp4jjni.h"
#include "krn/rfc/jnigate.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/nocache/zorlcp.h"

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

// A primitive array pinned (GetPrimitiveArrayCritical) for a scope: released
// when it ends, with mode as the caller asks, or with JNI_ABORT when an
// exception unwinds it, so that the virtual machine is never left with an
// array held (its garbage collection would wait for it for ever).
class Critical {
 public:
  Critical(JNIEnv *env, jarray array, jint mode)
      : env_(env),
        array_(array),
        mode_(mode),
        p_(env->GetPrimitiveArrayCritical(array, nullptr)),
        uncaught_(std::uncaught_exceptions()) {}
  ~Critical() {
    if (p_ != nullptr)
      env_->ReleasePrimitiveArrayCritical(
          array_, p_, std::uncaught_exceptions() > uncaught_ ? JNI_ABORT : mode_);
  }
  Critical(const Critical &) = delete;
  Critical &operator=(const Critical &) = delete;
  // Null when the array could not be pinned (an exception may be pending:
  // the caller clears it once nothing else is pinned).
  void *get() const { return p_; }

 private:
  JNIEnv *env_;
  jarray array_;
  jint mode_;
  void *p_;
  int uncaught_;
};

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_zor_i18n_cp_ConverterJNI_CheckRequiredVersion(JNIEnv *, jclass,
                                                                                  jint major,
                                                                                  jint minor) {
  return rscp4jGuarded(
      jboolean{JNI_FALSE}, 0, 0, __LINE__, [] { return jboolean{JNI_FALSE}; },
      [&]() -> jboolean { return major < 3 || (major == 3 && minor < 2) ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jstring JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetVersion(JNIEnv *env, jclass) {
  return rscp4jGuarded(
      jstring{}, 0, 0, __LINE__, [] { return jstring{}; },
      [&] { return rscp4jNoPending(env, env->NewStringUTF("3.1.0")); });
}

JNIEXPORT jcharArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetSystemCodePage(JNIEnv *env,
                                                                                 jclass) {
  return rscp4jGuarded(
      jcharArray{}, 0, 0, __LINE__, [] { return jcharArray{}; },
      [&] {
        ZOR_UC cp[5] = {0, 0, 0, 0, 0};
        rscpGetUserUsingCodePage(cp);
        jchar chars[4];
        for (int i = 0; i < 4; ++i)
          chars[i] = static_cast<jchar>(static_cast<unsigned>(cp[i]) & 0xFF);
        jcharArray a = rscp4jNoPending(env, env->NewCharArray(4));
        if (a != nullptr) env->SetCharArrayRegion(a, 0, 4, chars);
        return a;
      });
}

JNIEXPORT jstring JNICALL Java_com_zor_i18n_cp_ConverterJNI_GetLastError(JNIEnv *env, jclass) {
  // A failure here records nothing: the record would replace the error the
  // caller asks for.
  return JniGuarded(
      jstring{}, [](bool) {},
      [&] {
        jchar chars[1024];
        const int n = Rscp4jLastError(chars, 1024);
        // The report's bytes are widened to chars, never handed on as
        // modified UTF-8 (a byte above 127 there is not valid).
        return rscp4jNoPending(env, env->NewString(chars, n));
      });
}

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertInit(
    JNIEnv *env, jclass, jcharArray inCp, jcharArray outCp, jboolean substitute, jintArray rc) {
  // As where the result array cannot be created: rc 1 and a zero-filled
  // object (null when that cannot be had either).
  const auto failed = [&] {
    rscp4jSetRc(env, rc, 1, 0);
    return rscp4jNoPending(env, env->NewByteArray(RSCP4J_OBJ_SIZE));
  };
  return rscp4jGuarded(jbyteArray{}, 0, 1, 212, failed, [&] {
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
      return failed();
    }
    env->SetByteArrayRegion(a, 0, RSCP4J_OBJ_SIZE, reinterpret_cast<const jbyte *>(&obj));
    rscp4jSetRc(env, rc, code, 0);
    return a;
  });
}

JNIEXPORT void JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertFinish(JNIEnv *env, jclass,
                                                                       jbyteArray objArr) {
  JniGuardedVoid([](bool memory) { Rscp4jSetThrowError(0, 0, __LINE__, memory); },
                 [&] {
                   rscpCObj_t obj;
                   if (rscp4jGetObject(env, objArr, &obj) != 0) return;
                   rscpCFinish(&obj);
                   rscp4jPutObject(env, objArr, &obj);
                 });
}

}  // extern "C"

// The byte and String forms: one conversion of a whole input with the
// doubling retry; the output as a new Java array or String.
namespace {

struct Whole {
  int code = 0;
  size_t consumed = 0, produced = 0;
};

// Where an export records its failures: the input copy (its message number
// and line, the byte count given) and the result that cannot be created.
struct Sites {
  int copyMsg, copyLine;
  long copyBytes;
  int resultMsg, resultLine;
};

// Inputs up to this many bytes are read in place (pinned) while they are
// converted; longer ones are copied, so that the virtual machine's garbage
// collection never waits long for a conversion.
constexpr size_t kPinMax = size_t{1} << 20;

// The input of a whole form: a byte[] or a String's chars, pinned (up to
// kPinMax bytes) or copied. While pinned, no JNI function may be called and
// nothing may wait for Java: only the conversion runs until Release().
class JavaInput {
 public:
  JavaInput(JNIEnv *env, jobject in, bool isString, jsize n, size_t unitBytes)
      : env_(env), in_(in), isString_(isString) {
    const size_t bytes = static_cast<size_t>(n) * unitBytes;
    if (bytes > 0 && bytes <= kPinMax) {
      pinned_ =
          isString
              ? static_cast<const void *>(env->GetStringCritical(static_cast<jstring>(in), nullptr))
              : env->GetPrimitiveArrayCritical(static_cast<jarray>(in), nullptr);
      if (pinned_ != nullptr) {
        data_ = static_cast<const uint8_t *>(pinned_);
        return;
      }
      // Out of memory for a pinned view: cleared, and the copy tried.
      if (env->ExceptionCheck()) env->ExceptionClear();
    }
    heap_.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
    if (!heap_) return;
    if (isString)
      env->GetStringRegion(static_cast<jstring>(in), 0, n, reinterpret_cast<jchar *>(heap_.get()));
    else
      env->GetByteArrayRegion(static_cast<jbyteArray>(in), 0, n,
                              reinterpret_cast<jbyte *>(heap_.get()));
    data_ = heap_.get();
  }
  ~JavaInput() { Release(); }
  JavaInput(const JavaInput &) = delete;
  JavaInput &operator=(const JavaInput &) = delete;
  // Null when neither a pinned view nor a copy could be had.
  const uint8_t *data() const { return data_; }
  void Release() {
    if (pinned_ == nullptr) return;
    if (isString_)
      env_->ReleaseStringCritical(static_cast<jstring>(in_), static_cast<const jchar *>(pinned_));
    else
      env_->ReleasePrimitiveArrayCritical(static_cast<jarray>(in_), const_cast<void *>(pinned_),
                                          JNI_ABORT);
    pinned_ = nullptr;
  }

 private:
  JNIEnv *env_;
  jobject in_;
  bool isString_;
  const void *pinned_ = nullptr;
  const uint8_t *data_ = nullptr;
  std::unique_ptr<uint8_t[]> heap_;
};

// The steps the three whole forms share: the object and the input out of
// Java (both checked), one conversion with the doubling retry, the object
// back to Java (always, or only when its snapshot changed). unitBytes: 1 for
// a byte[], 2 for a String's chars. False when the call was refused before
// converting: rc then holds the code.
bool ConvertWhole(JNIEnv *env, jbyteArray objArr, jobject in, jintArray rc, size_t unitBytes,
                  bool alwaysBack, const Sites &at, Rscp4jCnvBufCls *buf, Whole *w) {
  rscpCObj_t obj;
  int code = rscp4jGetObject(env, objArr, &obj);
  if (code == 0 && in == nullptr) code = Rscp4jSetArgError(0, __LINE__, "in", -1);
  if (code != 0) {
    rscp4jSetRc(env, rc, code, 0);
    return false;
  }
  uint8_t snap[8];
  rscpCTakeSnapshot(&obj, snap);
  const bool isString = unitBytes == 2;
  const jsize n = isString ? env->GetStringLength(static_cast<jstring>(in))
                           : env->GetArrayLength(static_cast<jarray>(in));
  {
    JavaInput input(env, in, isString, n, unitBytes);
    if (input.data() == nullptr) {
      input.Release();
      rscp4jSetRc(env, rc, Rscp4jSetMemError(0, at.copyMsg, at.copyLine, at.copyBytes * n), 0);
      return false;
    }
    w->code = Rscp4jConvert(&obj, input.data(), static_cast<size_t>(n) * unitBytes, buf,
                            &w->consumed, &w->produced);
  }
  if (alwaysBack || !rscpCCmpSnapshot(&obj, snap)) rscp4jPutObject(env, objArr, &obj);
  return true;
}

jbyteArray EmptyBytes(JNIEnv *env) { return rscp4jNoPending(env, env->NewByteArray(0)); }

// Strings from this many chars on are made by String's own constructors
// from an array filled here: the virtual machine's NewString checks and
// stores one char at a time (over a nanosecond a char, most of a long
// conversion's time), the constructors copy or compress whole arrays.
constexpr jsize kArrayStringMin = 256;

// java.lang.String and the two constructors (both public):
// String(byte[] ascii, int hibyte, int offset, int count), whose chars are
// the bytes widened under hibyte 0 (a copy of the array when the virtual
// machine keeps Latin-1 strings compact), and String(char[]). Looked up once;
// null members when a look-up failed (then NewString serves).
struct StringMakers {
  jclass cls = nullptr;
  jmethodID fromLatin1 = nullptr;
  jmethodID fromChars = nullptr;
  jmethodID fromCharRange = nullptr;  // String(char[] value, int offset, int count)
  jmethodID getBytes = nullptr;       // byte[] getBytes(Charset)
  jobject latin1 = nullptr;           // StandardCharsets.ISO_8859_1 (a global reference)
};

// StandardCharsets.ISO_8859_1 as a global reference; null (nothing pending)
// when it cannot be had.
jobject LookUpLatin1(JNIEnv *env) {
  jclass cls = env->FindClass("java/nio/charset/StandardCharsets");
  if (cls == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jfieldID f = env->GetStaticFieldID(cls, "ISO_8859_1", "Ljava/nio/charset/Charset;");
  jobject cs = f == nullptr ? nullptr : env->GetStaticObjectField(cls, f);
  if (env->ExceptionCheck()) env->ExceptionClear();
  jobject global = cs == nullptr ? nullptr : env->NewGlobalRef(cs);
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (cs != nullptr) env->DeleteLocalRef(cs);
  env->DeleteLocalRef(cls);
  return global;
}

StringMakers LookUpStringMakers(JNIEnv *env) {
  StringMakers m;
  jclass local = env->FindClass("java/lang/String");
  if (local == nullptr) {
    env->ExceptionClear();
    return m;
  }
  jmethodID latin1 = env->GetMethodID(local, "<init>", "([BIII)V");
  if (latin1 == nullptr) env->ExceptionClear();
  jmethodID chars = env->GetMethodID(local, "<init>", "([C)V");
  if (chars == nullptr) env->ExceptionClear();
  jmethodID range = env->GetMethodID(local, "<init>", "([CII)V");
  if (range == nullptr) env->ExceptionClear();
  jmethodID getBytes = env->GetMethodID(local, "getBytes", "(Ljava/nio/charset/Charset;)[B");
  if (getBytes == nullptr) env->ExceptionClear();
  auto *global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) {
    env->ExceptionClear();
    return m;
  }
  m.cls = global;
  m.fromLatin1 = latin1;
  m.fromChars = chars;
  m.fromCharRange = range;
  m.latin1 = getBytes == nullptr ? nullptr : LookUpLatin1(env);
  m.getBytes = m.latin1 == nullptr ? nullptr : getBytes;
  return m;
}

const StringMakers &Makers(JNIEnv *env) {
  static const StringMakers m = LookUpStringMakers(env);
  return m;
}

// A String of chars[0 .. n) through an array and a constructor; null (no
// exception pending) when it could not be made that way.
jstring ArrayString(JNIEnv *env, const jchar *chars, jsize n) {
  const StringMakers &m = Makers(env);
  if (m.cls == nullptr) return nullptr;
  const size_t count = static_cast<size_t>(n);
  if (m.fromLatin1 != nullptr && Rscp4jIsLatin1(chars, count)) {
    jbyteArray bytes = rscp4jNoPending(env, env->NewByteArray(n));
    if (bytes == nullptr) return nullptr;
    {
      const Critical dst(env, bytes, 0);
      if (dst.get() == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(bytes);
        return nullptr;
      }
      Rscp4jNarrow(chars, count, static_cast<uint8_t *>(dst.get()));
    }
    auto s =
        static_cast<jstring>(env->NewObject(m.cls, m.fromLatin1, bytes, jint{0}, jint{0}, jint{n}));
    env->DeleteLocalRef(bytes);
    return rscp4jNoPending(env, s);
  }
  if (m.fromChars == nullptr) return nullptr;
  jcharArray a = rscp4jNoPending(env, env->NewCharArray(n));
  if (a == nullptr) return nullptr;
  env->SetCharArrayRegion(a, 0, n, chars);
  auto s = static_cast<jstring>(env->NewObject(m.cls, m.fromChars, a));
  env->DeleteLocalRef(a);
  return rscp4jNoPending(env, s);
}

// The String of a conversion's chars: a short one from NewString, a long one
// from an array where the virtual machine allows it (else NewString too).
// Null, with no exception pending, when no String could be made.
jstring MakeString(JNIEnv *env, const jchar *chars, jsize n) {
  if (n >= kArrayStringMin) {
    jstring s = ArrayString(env, chars, n);
    if (s != nullptr) return s;
  }
  return rscp4jNoPending(env, env->NewString(chars, n));
}

// Converters whose every unit stands for the Latin-1 char of its value
// (ISO 8859-1): the result is what Java's own Latin-1 copies make, one copy
// as the JDK's charset makes, and no conversion runs but the probe of the
// 256 values (Rscp4jLatin1Identity). From kLatin1Min units on, where the
// probe costs little beside the copies it saves (and little where it fails).
constexpr jsize kLatin1Min = 4096;

// The object of a whole form and the input length, for a Latin-1 path: false
// when the call is left to the usual path (which checks and reports).
bool Latin1Candidate(JNIEnv *env, jbyteArray objArr, jobject in, bool isString, rscpCObj_t *obj,
                     jsize *n) {
  if (objArr == nullptr || in == nullptr || env->GetArrayLength(objArr) < RSCP4J_OBJ_SIZE)
    return false;
  *n = isString ? env->GetStringLength(static_cast<jstring>(in))
                : env->GetArrayLength(static_cast<jarray>(in));
  return *n >= kLatin1Min && rscp4jGetObject(env, objArr, obj) == 0;
}

// ConvertXToC: the String from String(byte[] ascii, 0, 0, n) over the input
// array itself.
bool DecodeLatin1(JNIEnv *env, jbyteArray objArr, jbyteArray inArr, jintArray rc, jstring *result) {
  const StringMakers &m = Makers(env);
  rscpCObj_t obj;
  jsize n = 0;
  if (m.cls == nullptr || m.fromLatin1 == nullptr ||
      !Latin1Candidate(env, objArr, inArr, false, &obj, &n))
    return false;
  uint8_t snap[8];
  rscpCTakeSnapshot(&obj, snap);
  if (!Rscp4jLatin1Identity(&obj, true)) return false;
  auto s = rscp4jNoPending(
      env, static_cast<jstring>(env->NewObject(m.cls, m.fromLatin1, inArr, jint{0}, jint{0}, n)));
  if (s == nullptr) return false;
  if (!rscpCCmpSnapshot(&obj, snap)) rscp4jPutObject(env, objArr, &obj);
  rscp4jSetRc(env, rc, 0, n);
  *result = s;
  return true;
}

// Whether every char of s[0 .. n) is at most 0xFF, read in pieces.
bool StringIsLatin1(JNIEnv *env, jstring s, jsize n) {
  jchar piece[2048];
  for (jsize at = 0; at < n;) {
    const jsize k = n - at < 2048 ? n - at : 2048;
    env->GetStringRegion(s, at, k, piece);
    if (!Rscp4jIsLatin1(piece, static_cast<size_t>(k))) return false;
    at += k;
  }
  return true;
}

// ConvertCToX: the bytes from String.getBytes(ISO_8859_1). That charset
// writes '?' for every char it cannot map, so where the bytes hold a '?' the
// chars are checked to be Latin-1 too.
bool EncodeLatin1(JNIEnv *env, jbyteArray objArr, jstring in, jintArray rc, jbyteArray *result) {
  const StringMakers &m = Makers(env);
  rscpCObj_t obj;
  jsize n = 0;
  if (m.getBytes == nullptr || !Latin1Candidate(env, objArr, in, true, &obj, &n) ||
      !Rscp4jLatin1Identity(&obj, false))
    return false;
  auto b = rscp4jNoPending(
      env, static_cast<jbyteArray>(env->CallObjectMethod(in, m.getBytes, m.latin1)));
  if (b == nullptr) return false;
  bool exact = env->GetArrayLength(b) == n;
  if (exact) {
    bool question = false;
    {
      const Critical p(env, b, JNI_ABORT);
      exact = p.get() != nullptr;
      if (!exact) env->ExceptionClear();
      question = exact && std::memchr(p.get(), '?', static_cast<size_t>(n)) != nullptr;
    }
    exact = exact && (!question || StringIsLatin1(env, in, n));
  }
  if (!exact) {
    env->DeleteLocalRef(b);
    return false;
  }
  rscp4jPutObject(env, objArr, &obj);
  rscp4jSetRc(env, rc, 0, n);
  *result = b;
  return true;
}

// A decode of a multi-byte page straight into the char[] that becomes the
// String: the array zeroed by the virtual machine, the conversion into it,
// and String's own copy (or compression) of the chars, as the JDK's
// decoders make their Strings; the form through the call's buffer copies
// the chars three times more. The array holds one char per input byte (a
// code of n bytes decodes to at most n chars) and a little slack, as much
// as the JDK's own decoders zero for the same text; a conversion that needs
// more (a code decoding to a longer sequence) reports a full output there
// and is left to that form (false), and so is everything
// here that cannot be had. What the attempt changed is undone first: the
// object is a local copy, and the thread's last error is put back as it was,
// so that the form's conversion is the call's only one to be seen. Single-
// byte pages keep that form: their Latin-1 results become compact Strings
// from a byte[] without a char[] at all. The fill modes fill the room, whose
// size would then show: they keep the form too.
constexpr jsize kDirectMin = RSCP4J_INLINE / 3 + 1;

// Whether the n bytes of a byte[] are all ASCII but none of the count
// others (read pinned; false when they cannot be read that way).
bool AsciiBytes(JNIEnv *env, jbyteArray a, jsize n, const uint8_t *others = nullptr,
                int count = 0) {
  const Critical p(env, a, JNI_ABORT);
  if (p.get() == nullptr) {
    env->ExceptionClear();
    return false;
  }
  return Rscp4jIsAsciiWithout(static_cast<const uint8_t *>(p.get()), static_cast<size_t>(n), others,
                              count);
}
constexpr size_t kDirectSlack = 32;  // chars beyond one per input byte

bool DecodeIntoString(JNIEnv *env, jbyteArray objArr, jbyteArray inArr, jintArray rc,
                      const Sites &at, jstring *result) {
  if (objArr == nullptr || inArr == nullptr || env->GetArrayLength(objArr) < RSCP4J_OBJ_SIZE)
    return false;
  const jsize n = env->GetArrayLength(inArr);
  if (n < kDirectMin || static_cast<size_t>(n) > kPinMax) return false;
  const StringMakers &m = Makers(env);
  if (m.cls == nullptr || m.fromCharRange == nullptr) return false;
  rscpCObj_t obj;
  if (rscp4jGetObject(env, objArr, &obj) != 0) return false;
  if (obj.in_major == NLS_not || obj.fill_rest != rscpfill_never) return false;
  uint8_t snap[8];
  rscpCTakeSnapshot(&obj, snap);
  uint8_t others[4];
  int nOthers = -1;
  if (n >= kLatin1Min && m.fromLatin1 != nullptr && AsciiBytes(env, inArr, n) &&
      (nOthers = Rscp4jAsciiIdentity(&obj, others)) >= 0 &&
      (nOthers == 0 || AsciiBytes(env, inArr, n, others, nOthers))) {
    // Text of ASCII bytes on a page that takes each alone: the String from
    // the bytes, as the JDK's decoders of such pages make it.
    auto s = rscp4jNoPending(
        env, static_cast<jstring>(env->NewObject(m.cls, m.fromLatin1, inArr, jint{0}, jint{0}, n)));
    if (s != nullptr) {
      if (!rscpCCmpSnapshot(&obj, snap)) rscp4jPutObject(env, objArr, &obj);
      rscp4jSetRc(env, rc, 0, n);
      *result = s;
      return true;
    }
  }
  const size_t room = 2 * (static_cast<size_t>(n) + kDirectSlack);
  jcharArray chars = rscp4jNoPending(env, env->NewCharArray(static_cast<jsize>(room / 2)));
  if (chars == nullptr) return false;
  rscpErr_t *last = rscple_last_error();
  const rscpErr_t lastBefore = *last;
  int code = 0;
  size_t consumed = 0, produced = 0;
  bool converted = false;
  {
    JavaInput input(env, inArr, false, n, 1);
    if (input.data() != nullptr) {
      // Both arrays pinned: no JNI call until both are released.
      const Critical out(env, chars, 0);
      if (out.get() != nullptr) {
        code = Rscp4jConvertInto(&obj, input.data(), static_cast<size_t>(n),
                                 static_cast<uint8_t *>(out.get()), room, &consumed, &produced);
        converted = true;
      }
    }
    input.Release();
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!converted || code == RSCPETOOLONG) {
    *last = lastBefore;
    env->DeleteLocalRef(chars);
    return false;
  }
  if (!rscpCCmpSnapshot(&obj, snap)) rscp4jPutObject(env, objArr, &obj);
  if (produced < 2) {
    env->DeleteLocalRef(chars);
    rscp4jSetRc(env, rc, code, 0);
    *result = EmptyString(env);
    return true;
  }
  auto s = static_cast<jstring>(
      env->NewObject(m.cls, m.fromCharRange, chars, jint{0}, static_cast<jint>(produced / 2)));
  env->DeleteLocalRef(chars);
  s = rscp4jNoPending(env, s);
  if (s == nullptr) {
    Rscp4jSetMemError(0, at.resultMsg, at.resultLine, static_cast<long>(produced));
    rscp4jSetRc(env, rc, 1, 0);
    *result = EmptyString(env);
    return true;
  }
  rscp4jSetRc(env, rc, code, static_cast<long>(consumed));
  *result = s;
  return true;
}

// What a whole form to bytes answers when its body threw: rc {1, 0} and an
// empty array.
auto FailedBytes(JNIEnv *env, jintArray rc) {
  return [env, rc] {
    rscp4jSetRc(env, rc, 1, 0);
    return EmptyBytes(env);
  };
}

// The byte output of a whole form: byte[0] when nothing was produced, else a
// new byte[produced] with rc {code, consumed / unitBytes}; 1 when the array
// cannot be created.
jbyteArray BytesOut(JNIEnv *env, jintArray rc, const Whole &w, Rscp4jCnvBufCls *buf,
                    size_t unitBytes, const Sites &at) {
  if (w.produced == 0) {
    rscp4jSetRc(env, rc, w.code, 0);
    return EmptyBytes(env);
  }
  const jsize n = static_cast<jsize>(w.produced);
  jbyteArray a = rscp4jNoPending(env, env->NewByteArray(n));
  if (a == nullptr) {
    Rscp4jSetMemError(0, at.resultMsg, at.resultLine, static_cast<long>(n));
    rscp4jSetRc(env, rc, 1, 0);
    return EmptyBytes(env);
  }
  env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte *>(buf->data()));
  rscp4jSetRc(env, rc, w.code, static_cast<long>(w.consumed / unitBytes));
  return a;
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToX(JNIEnv *env, jclass,
                                                                           jbyteArray objArr,
                                                                           jbyteArray inArr,
                                                                           jintArray rc) {
  static const Sites at{8, 667, 0, 9, 678};
  return rscp4jGuarded(jbyteArray{}, 0, at.copyMsg, at.copyLine, FailedBytes(env, rc), [&] {
    Rscp4jCnvBufCls buf;
    Whole w;
    if (!ConvertWhole(env, objArr, inArr, rc, 1, true, at, &buf, &w)) return EmptyBytes(env);
    return BytesOut(env, rc, w, &buf, 1, at);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertCToX(JNIEnv *env, jclass,
                                                                           jbyteArray objArr,
                                                                           jstring in,
                                                                           jintArray rc) {
  static const Sites at{5, 467, 2, 6, 480};
  return rscp4jGuarded(jbyteArray{}, 0, at.copyMsg, at.copyLine, FailedBytes(env, rc), [&] {
    jbyteArray latin1 = nullptr;
    if (EncodeLatin1(env, objArr, in, rc, &latin1)) return latin1;
    Rscp4jCnvBufCls buf;
    Whole w;
    if (!ConvertWhole(env, objArr, in, rc, 2, true, at, &buf, &w)) return EmptyBytes(env);
    return BytesOut(env, rc, w, &buf, 2, at);
  });
}

JNIEXPORT jstring JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToC(JNIEnv *env, jclass,
                                                                        jbyteArray objArr,
                                                                        jbyteArray inArr,
                                                                        jintArray rc) {
  static const Sites at{2, 259, 0, 3, 270};
  const auto failed = [&] {
    rscp4jSetRc(env, rc, 1, 0);
    return EmptyString(env);
  };
  return rscp4jGuarded(jstring{}, 0, at.copyMsg, at.copyLine, failed, [&] {
    jstring direct = nullptr;
    if (DecodeLatin1(env, objArr, inArr, rc, &direct) ||
        DecodeIntoString(env, objArr, inArr, rc, at, &direct))
      return direct;
    Rscp4jCnvBufCls buf;
    Whole w;
    if (!ConvertWhole(env, objArr, inArr, rc, 1, false, at, &buf, &w)) return EmptyString(env);
    if (w.produced < 2) {
      rscp4jSetRc(env, rc, w.code, 0);
      return EmptyString(env);
    }
    // The output is UTF-16 in the platform's order: whole chars only.
    jchar *chars = reinterpret_cast<jchar *>(buf.data());
    jstring s = MakeString(env, chars, static_cast<jsize>(w.produced / 2));
    if (s == nullptr) {
      Rscp4jSetMemError(0, at.resultMsg, at.resultLine, static_cast<long>(w.produced));
      rscp4jSetRc(env, rc, 1, 0);
      return EmptyString(env);
    }
    rscp4jSetRc(env, rc, w.code, static_cast<long>(w.consumed));
    return s;
  });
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
    Rscp4jSetRangeCopyError(byteInput, withRc);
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
      env->SetCharArrayRegion(static_cast<jcharArray>(outArr), outFrom,
                              static_cast<jsize>(r.written),
                              reinterpret_cast<const jchar *>(out.data()));
    else
      env->SetByteArrayRegion(static_cast<jbyteArray>(outArr), outFrom,
                              static_cast<jsize>(r.written),
                              reinterpret_cast<const jbyte *>(out.data()));
  }
  if (withRc) rscp4jSetRc(env, rc, r.code, r.consumed);
  if (r.objectChanged) rscp4jPutObject(env, objArr, &obj);
  return static_cast<jint>(r.written);
}

// A range form behind the gate: one whose body threw answers as a failed
// input copy does (1, rc and the output array untouched).
jint GuardedRange(JNIEnv *env, jbyteArray objArr, jarray inArr, jint from, jint to, jarray outArr,
                  jint outFrom, jint outTo, jintArray rc, bool byteInput, bool withRc) {
  return JniGuarded(
      jint{1},
      [&](bool memory) {
        Rscp4jSetRangeCopyError(byteInput, withRc, memory);
        return jint{1};
      },
      [&] {
        return Range(env, objArr, inArr, from, to, outArr, outFrom, outTo, rc, byteInput, withRc);
      });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArrR(
    JNIEnv *env, jclass, jbyteArray obj, jbyteArray in, jint from, jint to, jcharArray out,
    jint outFrom, jint outTo, jintArray rc) {
  return GuardedRange(env, obj, in, from, to, out, outFrom, outTo, rc, true, true);
}

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertCToXArrR(
    JNIEnv *env, jclass, jbyteArray obj, jcharArray in, jint from, jint to, jbyteArray out,
    jint outFrom, jint outTo, jintArray rc) {
  return GuardedRange(env, obj, in, from, to, out, outFrom, outTo, rc, false, true);
}

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArr(JNIEnv *env, jclass,
                                                                        jbyteArray obj,
                                                                        jbyteArray in, jint from,
                                                                        jint to, jcharArray out,
                                                                        jint outFrom, jint outTo) {
  return GuardedRange(env, obj, in, from, to, out, outFrom, outTo, nullptr, true, false);
}

JNIEXPORT jint JNICALL Java_com_zor_i18n_cp_ConverterJNI_ConvertCToXArr(JNIEnv *env, jclass,
                                                                        jbyteArray obj,
                                                                        jcharArray in, jint from,
                                                                        jint to, jbyteArray out,
                                                                        jint outFrom, jint outTo) {
  return GuardedRange(env, obj, in, from, to, out, outFrom, outTo, nullptr, false, false);
}

}  // extern "C"
