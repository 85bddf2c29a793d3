// The exports with memory refused: each family's call is repeated with the
// first, second, ... allocation of the calling thread refused in turn,
// until a run meets no refusal. Every run answers a value of the export
// (its normal answer or its own error code), where an exception left to
// the JVM's frames would end the process. A real JVM in this process gives
// the environment; the exports are linked in whole, so that the replaced
// operator new below serves every allocation they make.
#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compression/cs.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "krn/lg/lg.h"
#include "krn/rfc/kiv3/kiv3.h"
#include "krn/rscp/core/rscpe.h"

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
jbyteArray Java_com_zor_i18n_cp_ConverterJNI_ConvertInit(JNIEnv *, jclass, jcharArray, jcharArray,
                                                         jboolean, jintArray);
void Java_com_zor_i18n_cp_ConverterJNI_ConvertFinish(JNIEnv *, jclass, jbyteArray);
jstring Java_com_zor_i18n_cp_ConverterJNI_ConvertXToC(JNIEnv *, jclass, jbyteArray, jbyteArray,
                                                      jintArray);
jbyteArray Java_com_zor_i18n_cp_ConverterJNI_ConvertCToX(JNIEnv *, jclass, jbyteArray, jstring,
                                                         jintArray);
jint Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArrR(JNIEnv *, jclass, jbyteArray, jbyteArray,
                                                       jint, jint, jcharArray, jint, jint,
                                                       jintArray);
jint Java_com_zor_i18n_cp_ConverterJNI_GetShortcutType(JNIEnv *, jclass, jbyteArray);
jbyteArray Java_com_zor_i18n_cp_ConverterJNI_GetUc2SbTab(JNIEnv *, jclass, jbyteArray, jintArray);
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
    // The JVM checks the exports' use of JNI (-Xcheck:jni) and reports
    // misuse on its standard output, which a family's sweep reads.
    JavaVMOption check{const_cast<char *>("-Xcheck:jni"), nullptr};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = 1;
    args.options = &check;
    JavaVM *vm = nullptr;
    JNIEnv *e = nullptr;
    return JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&e), &args) == JNI_OK ? e : nullptr;
  }();
  return env;
}

// One family: a call of its exports, whether an answer is one of theirs
// (normal or error code), and whether it records its failures in the
// calling thread's error information for ZOR_1CMPERR (after a refusal that
// threw, the export's own record or that of the layer that caught it).
struct Family {
  const char *name;
  std::function<jint(JNIEnv *)> call;
  std::function<bool(jint)> answered;
  bool recordsInfo = false;
  // Where the family keeps its error information elsewhere: whether it
  // holds a record (checked instead of the kernel's).
  bool (*info)() = nullptr;
  // Each call on a new thread (see RunOnFreshThread).
  bool freshThread = false;
  // What the calls share, made before them on the sweeping thread.
  void (*prepare)(JNIEnv *) = nullptr;
};

// A port nothing listens on: connects are refused at once.
constexpr const char *kClosedPort = "1";

bool Either(jint rc, jint normal, jint error) { return rc == normal || rc == error; }

jcharArray CodePage(JNIEnv *env, const char *digits) {
  jcharArray a = env->NewCharArray(4);
  const jchar c[4] = {jchar(digits[0]), jchar(digits[1]), jchar(digits[2]), jchar(digits[3])};
  env->SetCharArrayRegion(a, 0, 4, c);
  return a;
}

// Converters made once before the sweep (global references; null when
// they cannot be made, and every step fails): a double-byte page to UTF-16
// and UTF-16 to ISO 8859-1, both through tables. A new thread's first use of them enters the
// conversion tables where its arrays are pinned.
struct CodePageObjects {
  jbyteArray up = nullptr, down = nullptr;
};

const CodePageObjects &Converters(JNIEnv *env) {
  static const CodePageObjects o = [env] {
    CodePageObjects m;
    jintArray rc = env->NewIntArray(2);
    m.up = static_cast<jbyteArray>(env->NewGlobalRef(Java_com_zor_i18n_cp_ConverterJNI_ConvertInit(
        env, nullptr, CodePage(env, "8000"), CodePage(env, "0000"), JNI_TRUE, rc)));
    m.down =
        static_cast<jbyteArray>(env->NewGlobalRef(Java_com_zor_i18n_cp_ConverterJNI_ConvertInit(
            env, nullptr, CodePage(env, "0000"), CodePage(env, "1100"), JNI_TRUE, rc)));
    return m;
  }();
  return o;
}

// The code-page converter's exports, each answer checked as it comes: its
// normal one or that export's own failure (rc 1 with an empty or null
// result; a range form's 1 with rc untouched). 0, or the number of the
// first step that answered otherwise.
jint CodePageSteps(JNIEnv *env) {
  constexpr jint kUntouched = -7;
  const CodePageObjects &o = Converters(env);
  jintArray rc = env->NewIntArray(2);
  jint v[2];
  const auto code = [&] {
    env->GetIntArrayRegion(rc, 0, 2, v);
    return v[0];
  };
  const auto mark = [&] {
    const jint u[2] = {kUntouched, kUntouched};
    env->SetIntArrayRegion(rc, 0, 2, u);
  };
  // Text long enough for a decode straight into the String's array, with
  // that array and the input pinned.
  const jsize n = 400;
  jbyte text[n];
  for (jsize i = 0; i < n; ++i) text[i] = jbyte('a' + i % 26);
  jbyteArray in = env->NewByteArray(n);
  env->SetByteArrayRegion(in, 0, n, text);
  jstring s = Java_com_zor_i18n_cp_ConverterJNI_ConvertXToC(env, nullptr, o.up, in, rc);
  if (s == nullptr) return 1;
  const jsize chars = env->GetStringLength(s);
  if (!(code() == 0 && chars == n) && !(code() == 1 && chars == 0)) return 1;
  mark();
  jcharArray out = env->NewCharArray(n);
  const jint w = Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArrR(env, nullptr, o.up, in, 0, n,
                                                                   out, 0, n, rc);
  if (!(code() == 0 && w == n) && !(code() == kUntouched && w == 1)) return 2;
  jbyteArray bytes = Java_com_zor_i18n_cp_ConverterJNI_ConvertCToX(env, nullptr, o.down, s, rc);
  if (bytes == nullptr) return 3;
  const jsize nb = env->GetArrayLength(bytes);
  if (!(code() == 0 && nb == chars) && !(code() == 1 && nb == 0)) return 3;
  const jint type = Java_com_zor_i18n_cp_ConverterJNI_GetShortcutType(env, nullptr, o.down);
  if (type < 0 || type > 6) return 4;
  jbyteArray tab = Java_com_zor_i18n_cp_ConverterJNI_GetUc2SbTab(env, nullptr, o.down, rc);
  if (!(code() == 0 && tab != nullptr) && !(code() == 1 && tab == nullptr)) return 5;
  // A converter of the call's own, made and ended.
  jbyteArray own = Java_com_zor_i18n_cp_ConverterJNI_ConvertInit(
      env, nullptr, CodePage(env, "4110"), CodePage(env, "1100"), JNI_TRUE, rc);
  if (own == nullptr || env->GetArrayLength(own) != 152 || (code() != 0 && code() != 1)) return 6;
  Java_com_zor_i18n_cp_ConverterJNI_ConvertFinish(env, nullptr, own);
  return 0;
}

bool CodePageInfo() { return rscpeFinalErrorCode(rscple_last_error()) != 0; }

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
       [](jint rc) { return rc == 1; }, true},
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
       [](jint rc) { return rc != 0; }, true},
      {"GUI launcher",
       [](JNIEnv *env) {
         jobjectArray a = Java_com_zor_conn_rfc_driver_CpicDriver_nativeLaunchZorGui(
             env, nullptr, env->NewStringUTF("x"), env->NewStringUTF("R1"),
             env->NewStringUTF("SYS"), 0);
         return a != nullptr ? 0 : 1;
       },
       [](jint rc) { return rc == 0 || rc == 1; }},
      {"code pages", CodePageSteps, [](jint rc) { return rc == 0; }, false, CodePageInfo, true,
       [](JNIEnv *env) { Converters(env); }},
  };
}

// One call of f with the calling thread's n-th allocation from now on
// refused.
struct Run {
  jint rc = 0;
  bool escaped = false;  // an exception left an export
  bool refused = false, thrown = false, info = false;
};

Run RunOnce(JNIEnv *env, const Family &f, long n) {
  Run r;
  env->PushLocalFrame(64);
  ErrClear();
  rscpce_clear_error();
  refused = refused_throwing = false;
  refuse_at = n;
  try {
    r.rc = f.call(env);
  } catch (...) {
    r.escaped = true;
  }
  refuse_at = 0;
  env->ExceptionClear();
  env->PopLocalFrame(nullptr);
  r.refused = refused;
  r.thrown = refused_throwing;
  r.info = f.info != nullptr ? f.info() : ErrIsAInfo();
  return r;
}

// The same on a thread of its own, attached for the call: what a thread
// makes on its first call (its slot among the readers of the conversion
// tables) is refused too.
Run RunOnFreshThread(JavaVM *vm, const Family &f, long n) {
  Run r;
  std::thread t([&] {
    JNIEnv *e = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr) != JNI_OK) {
      r.escaped = true;
      return;
    }
    r = RunOnce(e, f, n);
    vm->DetachCurrentThread();
  });
  t.join();
  return r;
}

// What the process writes on its standard output while it lives (the
// JVM's reports of JNI misuse among it), kept aside.
class StdoutKept {
 public:
  StdoutKept() : file_(std::tmpfile()), saved_(-1) {
    std::fflush(stdout);
    if (file_ != nullptr) saved_ = dup(1);
    if (saved_ >= 0) dup2(fileno(file_), 1);
  }
  ~StdoutKept() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StdoutKept(const StdoutKept &) = delete;
  StdoutKept &operator=(const StdoutKept &) = delete;
  // Standard output back where it was; what was written meanwhile.
  std::string Restore() {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    std::rewind(file_);
    char buf[4096];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, k);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return text;
  }

 private:
  std::FILE *file_;
  int saved_;
};

// Refuses the first, second, ... allocation of f's call in turn.
void Sweep(JNIEnv *env, const Family &f) {
  // An array left pinned or a JNI call made while one is: the JVM's report.
  StdoutKept out;
  JavaVM *vm = nullptr;
  ASSERT_EQ(env->GetJavaVM(&vm), JNI_OK);
  long refusals = 0, thrown = 0;
  for (long n = 1; n < 10000; ++n) {
    const Run r = f.freshThread ? RunOnFreshThread(vm, f, n) : RunOnce(env, f, n);
    if (r.escaped) {
      ADD_FAILURE() << f.name << ": an exception left an export at allocation " << n;
      return;
    }
    EXPECT_TRUE(f.answered(r.rc)) << f.name << ": answer " << r.rc << " at allocation " << n;
    if (!r.refused) break;
    ++refusals;
    if (!r.thrown) continue;
    ++thrown;
    if (f.info != nullptr || f.recordsInfo)
      EXPECT_TRUE(r.info) << f.name << ": no error information at allocation " << n;
  }
  const std::string said = out.Restore();
  EXPECT_EQ(said.find("in the scope of Get/Release"), std::string::npos)
      << f.name << ": JNI called while an array is pinned";
  EXPECT_EQ(said.find("in native method"), std::string::npos)
      << f.name << ": the JVM's check of JNI reports misuse";
  std::printf("%s: %ld allocations refused in turn, %ld of them by throwing\n", f.name, refusals,
              thrown);
}

// One process, one JVM: the start-up comes first, the families after it.
TEST(JniNoMemory, EveryFamilyAnswersEveryRefusal) {
  JNIEnv *env = Jvm();
  ASSERT_NE(env, nullptr) << "no JVM";
  for (const Family &f : Families()) {
    if (f.prepare != nullptr) f.prepare(env);
    Sweep(env, f);
  }
  // What a refusal unwound let go of its locks and pinned arrays: another
  // thread's call of every family comes through, whatever it answers, and
  // so does a garbage collection after them.
  JavaVM *vm = nullptr;
  ASSERT_EQ(env->GetJavaVM(&vm), JNI_OK);
  for (const Family &f : Families()) {
    auto done = std::make_shared<std::promise<void>>();
    std::thread t([vm, f, done] {
      JNIEnv *e = nullptr;
      if (vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr) == JNI_OK) {
        e->PushLocalFrame(64);
        f.call(e);
        e->ExceptionClear();
        e->PopLocalFrame(nullptr);
        vm->DetachCurrentThread();
      }
      done->set_value();
    });
    if (done->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
      t.join();
    } else {
      ADD_FAILURE() << f.name << ": another thread's call still waits";
      t.detach();
    }
  }
  // No array stayed pinned: a collection would wait for it for ever.
  auto collected = std::make_shared<std::promise<void>>();
  std::thread gc([vm, collected] {
    JNIEnv *e = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr) == JNI_OK) {
      jclass system = e->FindClass("java/lang/System");
      if (system != nullptr)
        e->CallStaticVoidMethod(system, e->GetStaticMethodID(system, "gc", "()V"));
      e->ExceptionClear();
      vm->DetachCurrentThread();
    }
    collected->set_value();
  });
  if (collected->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    gc.join();
  } else {
    ADD_FAILURE() << "a garbage collection still waits for a pinned array";
    gc.detach();
  }
}

}  // namespace
