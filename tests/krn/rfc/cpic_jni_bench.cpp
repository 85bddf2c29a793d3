// Send and receive of 80 and 32000 bytes through the exported CpicDriver
// functions (a JVM in this process loads libzorkiv3.so; every call goes
// through the JVM into the export, as a Java caller's does), beside its
// peers on the same frames and the same echo gateway (tests/krn/cpic/cpic_echo_gw.h):
// a plain C client on a plain socket, and raw NiWrite/NiRead; and the cost
// of an export call that does no work (nativeCpicGetVersion).
//
// The ratio that counts is the export's time over the plain client's; run
// the pairs interleaved, e.g.
//   bench_cpic_jni --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
#include <string>

#include "tests/lib/bench_jvm.h"
#include "tests/krn/cpic/cpic_echo_gw.h"

namespace {

using namespace cpicbench;
using benchjvm::Counted;

struct Driver {
  jclass cls = nullptr;
  std::string error;
};

Driver &driver() {
  static Driver d = [] {
    Driver r;
    r.cls = benchjvm::Class("com/zor/conn/rfc/driver/CpicDriver", r.error);
    if (r.cls == nullptr) return r;
    JNIEnv *env = benchjvm::java().env;
    jmethodID init = env->GetStaticMethodID(r.cls, "INIT", "()I");
    if (init == nullptr || env->CallStaticIntMethod(r.cls, init) != 0) r.error = "INIT failed";
    return r;
  }();
  return d;
}

jmethodID Method(const char *name, const char *sig) {
  Driver &d = driver();
  return d.error.empty() ? benchjvm::java().env->GetStaticMethodID(d.cls, name, sig) : nullptr;
}

void BM_PlainSocket(benchmark::State &st) { PlainSocketFrames(st); }
BENCHMARK(BM_PlainSocket)->Arg(80)->Arg(kData)->Apply(Counted);

void BM_RawNiFrames(benchmark::State &st) { RawNiFrames(st); }
BENCHMARK(BM_RawNiFrames)->Arg(80)->Arg(kData)->Apply(Counted);

// A client conversation set up and allocated, then per iteration a
// buffered send of st.range(0) bytes and the receive that carries it,
// through the exports.
void BM_ExportSendReceive(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  Driver &d = driver();
  jmethodID init3 =
      Method("nativeZOR_CMINIT3",
             "([BLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
             "Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;Ljava/lang/String;"
             "Ljava/lang/String;)I");
  jmethodID allc = Method("nativeCMALLC", "([B)I");
  jmethodID send = Method("nativeCMSEND", "([B[BI)I");
  jmethodID read = Method("nativeCpic_coxread", "([BI[B[I)I");
  jmethodID deal = Method("nativeCMDEAL", "([B)I");
  if (init3 == nullptr || allc == nullptr || send == nullptr || read == nullptr ||
      deal == nullptr) {
    st.SkipWithError(d.error.empty() ? "missing export" : d.error.c_str());
    return;
  }
  JNIEnv *env = benchjvm::java().env;
  env->PushLocalFrame(16);
  jbyteArray id = env->NewByteArray(8);
  jbyteArray data = env->NewByteArray(size);
  jbyteArray in = env->NewByteArray(size);
  jintArray res = env->NewIntArray(3);
  jstring port = env->NewStringUTF(gateway()->Port().c_str());
  jstring host = env->NewStringUTF("127.0.0.1");
  jstring dest = env->NewStringUTF("BENCH");
  jstring lu = env->NewStringUTF("lu1");
  jstring tp = env->NewStringUTF("tp1");
  jstring proto = env->NewStringUTF("I");
  if (env->CallStaticIntMethod(d.cls, init3, id, dest, lu, tp, host, port, proto, 0, 0, 0, nullptr,
                               nullptr, nullptr) != CM_OK ||
      env->CallStaticIntMethod(d.cls, allc, id) != CM_OK) {
    st.SkipWithError("set-up through the exports failed");
    env->PopLocalFrame(nullptr);
    return;
  }
  for (auto _ : st) {
    if (env->CallStaticIntMethod(d.cls, send, id, data, size) != CM_OK ||
        env->CallStaticIntMethod(d.cls, read, id, 0, in, res) != CM_OK) {
      st.SkipWithError("exports failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size * 2);
  env->CallStaticIntMethod(d.cls, deal, id);
  env->PopLocalFrame(nullptr);
}
BENCHMARK(BM_ExportSendReceive)->Arg(80)->Arg(kData)->Apply(Counted);

// An export that only writes two ints into a Java array.
void BM_EmptyExport(benchmark::State &st) {
  Driver &d = driver();
  jmethodID version = Method("nativeCpicGetVersion", "([I)I");
  if (version == nullptr) {
    st.SkipWithError(d.error.empty() ? "missing export" : d.error.c_str());
    return;
  }
  JNIEnv *env = benchjvm::java().env;
  jintArray v = env->NewIntArray(2);
  for (auto _ : st) benchmark::DoNotOptimize(env->CallStaticIntMethod(d.cls, version, v));
  env->DeleteLocalRef(v);
}
BENCHMARK(BM_EmptyExport);

}  // namespace
