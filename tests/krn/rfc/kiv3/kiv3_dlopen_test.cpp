// The shared library's own load and unload hooks: dlopen runs the static
// initialiser, dlclose the destructor. Run in the ASan build too, where the
// leak check at exit covers everything load, INIT and unload allocate.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <jni.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KIV3_LSAN_DISABLE() __lsan_disable()
#define KIV3_LSAN_ENABLE() __lsan_enable()
#else
#define KIV3_LSAN_DISABLE()
#define KIV3_LSAN_ENABLE()
#endif

namespace fs = std::filesystem;

namespace {

// Open descriptors of this process that name path.
int OpenCount(const fs::path &path) {
  int n = 0;
  for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target == path) ++n;
  }
  return n;
}

// One load, INIT and unload of the shared library; returns the trace text
// (empty without a trace file).
std::string LoadInitUnload(const fs::path &lib, const fs::path &trace) {
  void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  if (!h) return "";
  bool traced = std::getenv("KIVNATIVE_TRACE") != nullptr;
  EXPECT_EQ(OpenCount(trace), traced ? 1 : 0) << "load and " << trace;
  using InitFn = jint (*)(JNIEnv *, jclass);
  auto init = reinterpret_cast<InitFn>(dlsym(h, "Java_com_zor_conn_rfc_driver_CpicDriver_INIT"));
  EXPECT_NE(init, nullptr);
  if (init) {
    EXPECT_EQ(init(nullptr, nullptr), 0);  // INIT uses neither JNI argument
  }
  EXPECT_EQ(dlsym(h, "Kiv3ProcessAttach"), nullptr) << "only Java_* may be exported";
  EXPECT_EQ(dlclose(h), 0);
  EXPECT_EQ(OpenCount(trace), 0) << "unload left the trace file open";
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lowest thread-key slot free in the process: glibc hands out the lowest
// free slot, so a key that a load created and its unload left behind shows
// as a higher one.
pthread_key_t LowestFreeKey() {
  pthread_key_t k{};
  EXPECT_EQ(pthread_key_create(&k, nullptr), 0);
  pthread_key_delete(k);
  return k;
}

using InitFn = jint (*)(JNIEnv *, jclass);

TEST(Kiv3Dlopen, UnloadWhileAThreadHoldsDataOfTheLibrary) {
  fs::path lib = ZOR_KIV3_LIB;
  fs::path dir = fs::temp_directory_path() / ("kiv3thr." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path trace = dir / ("KIVNATIVE_" + std::to_string(getpid()) + ".trc");
  // Traced, so that the worker's start-up also writes trace lines.
  setenv("KIVNATIVE_TRACE", "3", 1);
  setenv("KIVNATIVE_TRACE_DIR", dir.c_str(), 1);
  // A first round makes whatever the process itself creates once.
  LoadInitUnload(lib, trace);
  pthread_key_t before = LowestFreeKey();

  for (int round = 0; round < 2; ++round) {
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto init = reinterpret_cast<InitFn>(dlsym(h, "Java_com_zor_conn_rfc_driver_CpicDriver_INIT"));
    ASSERT_NE(init, nullptr);
    // The worker starts the library, so its per-thread data is made on it,
    // and ends only after the unload.
    std::promise<jint> started;
    std::promise<void> unloaded;
    std::thread worker([&] {
      // What the worker holds when the library goes is left to it on
      // purpose (freeing it would mean running code of the library after
      // the unload); the leak check is told so.
      KIV3_LSAN_DISABLE();
      started.set_value(init(nullptr, nullptr));
      KIV3_LSAN_ENABLE();
      unloaded.get_future().wait();
    });
    EXPECT_EQ(started.get_future().get(), 0);
    EXPECT_EQ(dlclose(h), 0);
    void *still = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "round " << round << ": the library stayed mapped";
    if (still) dlclose(still);
    // The crash this guards against happened here: the platform ran a key
    // destructor of the unmapped library for the ending worker.
    unloaded.set_value();
    worker.join();
  }
  EXPECT_EQ(LowestFreeKey(), before) << "a thread key outlived the unload";
  unsetenv("KIVNATIVE_TRACE");
  unsetenv("KIVNATIVE_TRACE_DIR");
  fs::remove_all(dir);
}

TEST(Kiv3Dlopen, LoadOpensTraceFileAndUnloadClosesIt) {
  fs::path lib = ZOR_KIV3_LIB;  // the build's libzorkiv3.so
  ASSERT_TRUE(fs::exists(lib)) << lib;
  fs::path dir = fs::temp_directory_path() / ("kiv3dl." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path trace = dir / ("KIVNATIVE_" + std::to_string(getpid()) + ".trc");

  // Untraced: load, INIT and unload must leave nothing behind (the ASan
  // build checks for leaks at exit).
  unsetenv("KIVNATIVE_TRACE");
  for (int round = 0; round < 2; ++round) EXPECT_EQ(LoadInitUnload(lib, trace), "");
  EXPECT_FALSE(fs::exists(trace));

  // Traced: the unload also frees the loading thread's trace records.
  setenv("KIVNATIVE_TRACE", "2", 1);
  setenv("KIVNATIVE_TRACE_DIR", dir.c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    std::string text = LoadInitUnload(lib, trace);
    EXPECT_NE(text.find("trc level: 2"), std::string::npos) << text;
    EXPECT_NE(text.find("PLOX> Initialization completed successfully"), std::string::npos)
        << "round " << round << ": a reload starts afresh\n"
        << text;
  }
  unsetenv("KIVNATIVE_TRACE");
  unsetenv("KIVNATIVE_TRACE_DIR");
  fs::remove_all(dir);
}

}  // namespace
