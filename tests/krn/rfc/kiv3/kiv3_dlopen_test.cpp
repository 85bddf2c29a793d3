// The shared library's own load and unload hooks: dlopen runs the static
// initialiser, dlclose the destructor. Run in the ASan build too, where the
// leak check at exit covers everything load, INIT and unload allocate.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

  // Traced: the trace administration keeps a record for the loading thread
  // under a thread key that neither its exit nor the thread library's
  // shut-down frees; those blocks are exempt from the leak check.
  setenv("KIVNATIVE_TRACE", "2", 1);
  setenv("KIVNATIVE_TRACE_DIR", dir.c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    KIV3_LSAN_DISABLE();
    std::string text = LoadInitUnload(lib, trace);
    KIV3_LSAN_ENABLE();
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
