// Send and receive of 32000 bytes through the exported CpicDriver functions
// (a JVM in this process loads libzorkiv3.so; every call goes through the
// JVM into the export, as a Java caller's does), beside raw NiWrite/NiRead
// of the same frames, both against the echo gateway of bench/cpic_echo_gw.h;
// and the cost of an export call that does no work (nativeCpicGetVersion).
//
// The classes come from the build's java/classes, the library from its
// directory (ZOR_JAVA_CLASSES, ZOR_LIB_DIR, set by the build).
#include <jni.h>

#include <string>

#include "bench/cpic_echo_gw.h"

namespace {

using namespace cpicbench;

struct Java {
  JavaVM *vm = nullptr;
  JNIEnv *env = nullptr;
  jclass driver = nullptr;
  std::string error;
};

Java &java() {
  static Java j = [] {
    Java r;
    std::string cp = std::string("-Djava.class.path=") + ZOR_JAVA_CLASSES;
    std::string lp = std::string("-Djava.library.path=") + ZOR_LIB_DIR;
    JavaVMOption opts[2] = {{cp.data(), nullptr}, {lp.data(), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = 2;
    args.options = opts;
    if (JNI_CreateJavaVM(&r.vm, reinterpret_cast<void **>(&r.env), &args) != JNI_OK) {
      r.error = "no JVM";
      return r;
    }
    jclass c = r.env->FindClass("com/zor/conn/rfc/driver/CpicDriver");
    if (c == nullptr) {
      r.env->ExceptionClear();
      r.error = "no CpicDriver class";
      return r;
    }
    r.driver = static_cast<jclass>(r.env->NewGlobalRef(c));
    jmethodID init = r.env->GetStaticMethodID(r.driver, "INIT", "()I");
    if (init == nullptr || r.env->CallStaticIntMethod(r.driver, init) != 0) r.error = "INIT failed";
    return r;
  }();
  return j;
}

jmethodID Method(const char *name, const char *sig) {
  Java &j = java();
  return j.error.empty() ? j.env->GetStaticMethodID(j.driver, name, sig) : nullptr;
}

void BM_RawNiFrames(benchmark::State &st) { RawNiFrames(st); }
BENCHMARK(BM_RawNiFrames)->UseRealTime();

// A client conversation set up, allocated and then a buffered send of 32000
// bytes and the receive that carries it, per iteration, through the exports.
void BM_ExportSendReceive(benchmark::State &st) {
  Java &j = java();
  jmethodID init3 = Method("nativeZOR_CMINIT3",
                           "([BLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                           "Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;Ljava/lang/String;"
                           "Ljava/lang/String;)I");
  jmethodID allc = Method("nativeCMALLC", "([B)I");
  jmethodID send = Method("nativeCMSEND", "([B[BI)I");
  jmethodID read = Method("nativeCpic_coxread", "([BI[B[I)I");
  jmethodID deal = Method("nativeCMDEAL", "([B)I");
  if (init3 == nullptr || allc == nullptr || send == nullptr || read == nullptr || deal == nullptr) {
    st.SkipWithError(j.error.empty() ? "missing export" : j.error.c_str());
    return;
  }
  JNIEnv *env = j.env;
  env->PushLocalFrame(16);
  jbyteArray id = env->NewByteArray(8);
  jbyteArray data = env->NewByteArray(kData);
  jbyteArray in = env->NewByteArray(kData);
  jintArray res = env->NewIntArray(3);
  jstring port = env->NewStringUTF(gateway()->Port().c_str());
  jstring host = env->NewStringUTF("127.0.0.1");
  jstring dest = env->NewStringUTF("BENCH");
  jstring lu = env->NewStringUTF("lu1");
  jstring tp = env->NewStringUTF("tp1");
  jstring proto = env->NewStringUTF("I");
  if (env->CallStaticIntMethod(j.driver, init3, id, dest, lu, tp, host, port, proto, 0, 0, 0, nullptr,
                               nullptr, nullptr) != CM_OK ||
      env->CallStaticIntMethod(j.driver, allc, id) != CM_OK) {
    st.SkipWithError("set-up through the exports failed");
    env->PopLocalFrame(nullptr);
    return;
  }
  for (auto _ : st) {
    if (env->CallStaticIntMethod(j.driver, send, id, data, kData) != CM_OK ||
        env->CallStaticIntMethod(j.driver, read, id, 0, in, res) != CM_OK) {
      st.SkipWithError("exports failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kData * 2);
  env->CallStaticIntMethod(j.driver, deal, id);
  env->PopLocalFrame(nullptr);
}
BENCHMARK(BM_ExportSendReceive)->UseRealTime();

// An export that only writes two ints into a Java array.
void BM_EmptyExport(benchmark::State &st) {
  Java &j = java();
  jmethodID version = Method("nativeCpicGetVersion", "([I)I");
  if (version == nullptr) {
    st.SkipWithError(j.error.empty() ? "missing export" : j.error.c_str());
    return;
  }
  jintArray v = j.env->NewIntArray(2);
  for (auto _ : st) benchmark::DoNotOptimize(j.env->CallStaticIntMethod(j.driver, version, v));
  j.env->DeleteLocalRef(v);
}
BENCHMARK(BM_EmptyExport);

}  // namespace
