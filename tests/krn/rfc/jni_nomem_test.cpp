// The exports with memory refused: each family's call is repeated with the
// first, second, ... allocation of the calling thread refused in turn,
// until a run meets no refusal. Every run answers a value of the export
// (its normal answer or its own error code), where an exception left to
// the JVM's frames would end the process. A real JVM in this process gives
// the environment; the exports are linked in whole, so that the replaced
// operator new below serves every allocation they make.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "compression/cs.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "krn/lg/lg.h"
#include "krn/rfc/kiv3/kiv3.h"

extern "C" {
jint Java_com_zor_conn_rfc_driver_CpicDriver_INIT(JNIEnv *, jclass);
jint Java_com_zor_conn_rfc_driver_CpicDriver_nativeSetCpicTrace(JNIEnv *, jclass, jint, jstring);
jstring Java_com_zor_conn_rfc_driver_CpicDriver_ZOR_1CMPERR(JNIEnv *, jclass);
jint Java_com_zor_conn_rfc_driver_CpicDriver_nativeZOR_1CMINIT3(JNIEnv *, jclass, jbyteArray,
                                                                jstring, jstring, jstring, jstring,
                                                                jstring, jstring, jint, jint, jint,
                                                                jstring, jstring, jstring);
jint Java_com_zor_conn_rfc_driver_CpicDriver_nativeCMALLC(JNIEnv *, jclass, jbyteArray);
jint Java_com_zor_conn_rfc_driver_CpicDriver_nativeZOR_1CMREGTP3(JNIEnv *, jclass, jstring, jstring,
                                                                 jstring, jintArray, jstring,
                                                                 jstring, jint, jboolean);
jint Java_com_zor_conn_rfc_engine_Compress_CsRGetHandle(JNIEnv *, jclass);
jint Java_com_zor_conn_rfc_engine_Compress_CsRCloseHandle(JNIEnv *, jclass, jint);
jint Java_com_zor_conn_rfc_engine_Compress_CsRInitCompress(JNIEnv *, jclass, jint, jbyteArray,
                                                           jint);
jint Java_com_zor_conn_rfc_driver_LG_nativeGet_1MS(JNIEnv *, jclass, jstring, jstring, jstring,
                                                   jbyteArray, jintArray);
jobjectArray Java_com_zor_conn_rfc_driver_CpicDriver_nativeLaunchZorGui(JNIEnv *, jclass, jstring,
                                                                        jstring, jstring, jint);
}

namespace {

// 0: this thread's allocations succeed; n > 0: its n-th allocation from
// now on is refused. Per thread: the JVM's own threads are left alone.
// refused_throwing: the refused one was of a form that throws.
thread_local long refuse_at = 0;
thread_local bool refused = false;
thread_local bool refused_throwing = false;

void *Allocate(std::size_t n, bool throwing) {
  if (refuse_at > 0 && --refuse_at == 0) {
    refused = true;
    refused_throwing = throwing;
    if (throwing) throw std::bad_alloc();
    return nullptr;
  }
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void *operator new(std::size_t n) { return Allocate(n, true); }
void *operator new[](std::size_t n) { return Allocate(n, true); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return Allocate(n, false); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return Allocate(n, false); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

JNIEnv *Jvm() {
  static JNIEnv *env = [] {
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    JavaVM *vm = nullptr;
    JNIEnv *e = nullptr;
    return JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&e), &args) == JNI_OK ? e : nullptr;
  }();
  return env;
}

// One family: a call of its exports, whether an answer is one of theirs
// (normal or error code), and, when the family records its failures in the
// calling thread's error information, what that says after a refusal that
// threw out of the layers below (a layer that catches its own records its
// own).
struct Family {
  const char *name;
  std::function<jint(JNIEnv *)> call;
  std::function<bool(jint)> answered;
  const char *thrownInfo = nullptr;
};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

// The error information as ZOR_1CMPERR gives it to Java.
std::string ErrorText(JNIEnv *env) {
  jstring t = Java_com_zor_conn_rfc_driver_CpicDriver_ZOR_1CMPERR(env, nullptr);
  if (t == nullptr) return "";
  const char *utf = env->GetStringUTFChars(t, nullptr);
  std::string s = utf != nullptr ? utf : "";
  if (utf != nullptr) env->ReleaseStringUTFChars(t, utf);
  return s;
}

// A port nothing listens on: connects are refused at once.
constexpr const char *kClosedPort = "1";

bool Either(jint rc, jint normal, jint error) { return rc == normal || rc == error; }

std::vector<Family> Families() {
  return {
      {"start-up",
       [](JNIEnv *env) { return Java_com_zor_conn_rfc_driver_CpicDriver_INIT(env, nullptr); },
       [](jint rc) { return Either(rc, 0, 1); }},
      {"trace and errors",
       [](JNIEnv *env) {
         jstring file = env->NewStringUTF("jni_nomem_cpic.trc");
         jint rc =
             Java_com_zor_conn_rfc_driver_CpicDriver_nativeSetCpicTrace(env, nullptr, 1, file);
         jstring text = Java_com_zor_conn_rfc_driver_CpicDriver_ZOR_1CMPERR(env, nullptr);
         // A text, or none: -1 stands for none.
         if (rc == CM_OK) rc = text != nullptr ? CM_OK : -1;
         Java_com_zor_conn_rfc_driver_CpicDriver_nativeSetCpicTrace(env, nullptr, 0, file);
         return rc;
       },
       [](jint rc) { return rc == CM_OK || rc == CM_PRODUCT_SPECIFIC_ERROR || rc == -1; }},
      {"conversation",
       [](JNIEnv *env) {
         jbyteArray id = env->NewByteArray(8);
         jstring empty = env->NewStringUTF("");
         jint rc = Java_com_zor_conn_rfc_driver_CpicDriver_nativeZOR_1CMINIT3(
             env, nullptr, id, empty, empty, env->NewStringUTF("TP"),
             env->NewStringUTF("127.0.0.1"), env->NewStringUTF(kClosedPort), env->NewStringUTF("I"),
             0, 0, 0, nullptr, nullptr, nullptr);
         if (rc == CM_OK)
           rc = Java_com_zor_conn_rfc_driver_CpicDriver_nativeCMALLC(env, nullptr, id);
         return rc;
       },
       // The allocate fails without a gateway; the memory refusal answers 1.
       [](jint rc) { return rc != CM_OK; }},
      {"registration",
       [](JNIEnv *env) {
         return Java_com_zor_conn_rfc_driver_CpicDriver_nativeZOR_1CMREGTP3(
             env, nullptr, env->NewStringUTF("TP"), env->NewStringUTF("127.0.0.1"),
             env->NewStringUTF(kClosedPort), env->NewIntArray(1), nullptr, nullptr, 0, JNI_FALSE);
       },
       [](jint rc) { return rc == 1; }, "can't get memory"},
      {"compression",
       [](JNIEnv *env) {
         jint h = Java_com_zor_conn_rfc_engine_Compress_CsRGetHandle(env, nullptr);
         if (h < 0) return h;
         jint rc = Java_com_zor_conn_rfc_engine_Compress_CsRInitCompress(
             env, nullptr, h, env->NewByteArray(64), 100);
         Java_com_zor_conn_rfc_engine_Compress_CsRCloseHandle(env, nullptr, h);
         return rc;
       },
       [](jint rc) { return Either(rc, CS_OK, CS_E_NO_MEMORY); }},
      {"logon groups",
       [](JNIEnv *env) {
         return Java_com_zor_conn_rfc_driver_LG_nativeGet_1MS(
             env, nullptr, env->NewStringUTF("PUBLIC"), env->NewStringUTF("127.0.0.1"),
             env->NewStringUTF(kClosedPort), env->NewByteArray(100), env->NewIntArray(1));
       },
       // No message server: a look-up failure; refused memory: LGENOMEM.
       [](jint rc) { return rc != 0; }, "out of memory"},
      {"GUI launcher",
       [](JNIEnv *env) {
         jobjectArray a = Java_com_zor_conn_rfc_driver_CpicDriver_nativeLaunchZorGui(
             env, nullptr, env->NewStringUTF("x"), env->NewStringUTF("R1"),
             env->NewStringUTF("SYS"), 0);
         return a != nullptr ? 0 : 1;
       },
       [](jint rc) { return rc == 0 || rc == 1; }},
  };
}

class JniNoMemory : public ::testing::TestWithParam<Family> {};

TEST_P(JniNoMemory, EveryRefusalIsAnswered) {
  JNIEnv *env = Jvm();
  ASSERT_NE(env, nullptr) << "no JVM";
  const Family &f = GetParam();
  long refusals = 0, thrown = 0, told = 0;
  for (long n = 1; n < 10000; ++n) {
    env->PushLocalFrame(64);
    ErrClear();
    refused = refused_throwing = false;
    refuse_at = n;
    jint rc = 0;
    try {
      rc = f.call(env);
    } catch (...) {
      refuse_at = 0;
      env->PopLocalFrame(nullptr);
      FAIL() << f.name << ": an exception left an export at allocation " << n;
    }
    refuse_at = 0;
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    EXPECT_TRUE(f.answered(rc)) << f.name << ": answer " << rc << " at allocation " << n;
    if (!refused) break;
    ++refusals;
    if (!refused_throwing) continue;
    ++thrown;
    if (f.thrownInfo == nullptr) continue;
    EXPECT_TRUE(ErrIsAInfo()) << f.name << ": no error information at allocation " << n;
    if (ErrorText(env).find(f.thrownInfo) != std::string::npos) ++told;
  }
  if (f.thrownInfo != nullptr && thrown > 0)
    EXPECT_GT(told, 0) << f.name << ": no refusal reported \"" << f.thrownInfo << "\"";
  std::printf("%s: %ld allocations refused in turn, %ld of them by throwing\n", f.name, refusals,
              thrown);
}

INSTANTIATE_TEST_SUITE_P(Families, JniNoMemory, ::testing::ValuesIn(Families()),
                         [](const ::testing::TestParamInfo<Family> &i) {
                           std::string s;
                           for (const char *c = i.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
                           return s;
                         });

}  // namespace
