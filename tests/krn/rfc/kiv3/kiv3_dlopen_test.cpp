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

namespace fs = std::filesystem;

namespace {

// Open descriptors of this process that name path.
int OpenCount(const fs::path& path) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target == path) ++n;
  }
  return n;
}

TEST(Kiv3Dlopen, LoadOpensTraceFileAndUnloadClosesIt) {
  fs::path lib = ZOR_KIV3_LIB; // the build's libzorkiv3.so
  ASSERT_TRUE(fs::exists(lib)) << lib;
  fs::path dir = fs::temp_directory_path() / ("kiv3dl." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path trace = dir / ("KIVNATIVE_" + std::to_string(getpid()) + ".trc");
  setenv("KIVNATIVE_TRACE", "2", 1);
  setenv("KIVNATIVE_TRACE_DIR", dir.c_str(), 1);

  for (int round = 0; round < 2; ++round) {
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_EQ(OpenCount(trace), 1) << "load did not open " << trace;
    using InitFn = jint (*)(JNIEnv*, jclass);
    auto init = reinterpret_cast<InitFn>(dlsym(h, "Java_com_zor_conn_rfc_driver_CpicDriver_INIT"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(nullptr, nullptr), 0); // INIT uses neither JNI argument
    EXPECT_EQ(dlsym(h, "Kiv3ProcessAttach"), nullptr) << "only Java_* may be exported";
    EXPECT_EQ(dlclose(h), 0);
    EXPECT_EQ(OpenCount(trace), 0) << "unload left the trace file open";

    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("trc level: 2"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("PLOX> Initialization completed successfully"), std::string::npos)
        << "round " << round << ": a reload starts afresh\n" << text.str();
  }
  unsetenv("KIVNATIVE_TRACE");
  unsetenv("KIVNATIVE_TRACE_DIR");
  fs::remove_all(dir);
}

} // namespace
