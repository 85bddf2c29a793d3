// A JVM in the benchmark's process that loads libzorkiv3.so, so that every
// export call goes through the JVM as a Java caller's does, and the fixed
// iteration count of a counting run.
//
// The classes come from the build's java/classes, the library from its
// directory (ZOR_JAVA_CLASSES, ZOR_LIB_DIR, set by the build).
#pragma once

#include <jni.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace benchjvm {

struct Java {
  JavaVM *vm = nullptr;
  JNIEnv *env = nullptr;
  std::string error;
};

// The JVM, made on first use.
inline Java &java() {
  static Java j = [] {
    Java r;
    std::string cp = std::string("-Djava.class.path=") + ZOR_JAVA_CLASSES;
    std::string lp = std::string("-Djava.library.path=") + ZOR_LIB_DIR;
    JavaVMOption opts[2] = {{cp.data(), nullptr}, {lp.data(), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = 2;
    args.options = opts;
    if (JNI_CreateJavaVM(&r.vm, reinterpret_cast<void **>(&r.env), &args) != JNI_OK)
      r.error = "no JVM";
    return r;
  }();
  return j;
}

// A global reference to a class by its JNI name, or null (the JVM's error
// or the class's absence in error).
inline jclass Class(const char *name, std::string &error) {
  Java &j = java();
  if (!j.error.empty()) {
    error = j.error;
    return nullptr;
  }
  jclass c = j.env->FindClass(name);
  if (c == nullptr) {
    j.env->ExceptionClear();
    error = std::string("no class ") + name;
    return nullptr;
  }
  return static_cast<jclass>(j.env->NewGlobalRef(c));
}

// ZOR_BENCH_ITERATIONS=n runs every benchmark for exactly n iterations,
// once: two runs of different n under strace -f -c give the system calls
// of n exchanges by their difference (scripts/syscalls_per_exchange.py).
// Given to a benchmark's Apply; measures real time.
inline void Counted(benchmark::internal::Benchmark *b) {
  const char *n = std::getenv("ZOR_BENCH_ITERATIONS");
  if (n != nullptr && std::atoi(n) > 0) b->Iterations(std::atoi(n));
  b->UseRealTime();
}

}  // namespace benchjvm
