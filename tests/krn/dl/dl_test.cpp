/*
 * Exercises a loader built on dlopen through its handle table, its interface user counts, and the
 * error record and trace lines it leaves. The GSSAPI library is a real one, so it must be
 * installed where the tests run. TraceCapture swaps the global trace file and level for the life
 * of a test, and the captured text has to be read before it goes out of scope. Handles are slot
 * numbers counted from 0, so tests give back what they load; a handle left open would shift the
 * numbers a later test expects.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "krn/dl/dl.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"

namespace {

constexpr const ZOR_UC *kGss = cU("libgssapi_krb5.so.2");

// Captures the default trace file for one test.
struct TraceCapture {
  // The stream of open_memstream owns these two until it is closed; after that the buffer belongs
  // to this struct, which frees it.
  char *buf = nullptr;
  size_t len = 0;
  // Member initialisers run before the constructor's body, so these two still get the old file and
  // level.
  FILE *saved = tf;
  int savedLevel = ct_level;
  TraceCapture(int level) {
    tf = open_memstream(&buf, &len);
    ct_level = level;
  }
  std::string Text() {
    // The buffer and its length are only current after a flush, and later writes may move the
    // buffer, hence the copy.
    fflush(tf);
    return TraceText(std::string(buf, len));
  }
  ~TraceCapture() {
    // The stream is closed before the buffer is freed, because closing still flushes into it and
    // may reallocate it.
    fclose(tf);
    free(buf);
    tf = saved;
    ct_level = savedLevel;
  }
};

TEST(DlLoadLib, LoadsGssapiAndBindsAFunction) {
  TraceCapture trc(3);
  DL_HDL h = -1;
  ASSERT_EQ(DlLoadLib(kGss, &h), DL_OK);
  ASSERT_GE(h, 0);
  DL_FUNC f = nullptr;
  ASSERT_EQ(DlLoadFunc(h, "gss_init_sec_context", 0, &f), DL_OK);
  EXPECT_NE(f, nullptr);
  // The value 1 is never called, only compared: a failed look-up must leave the caller's pointer
  // as it was.
  DL_FUNC untouched = reinterpret_cast<DL_FUNC>(0x1);
  // Emptied first, so that the check two lines down speaks of the failed look-up alone.
  ErrClear();
  EXPECT_EQ(DlLoadFunc(h, "no_such_function_here", 0, &untouched), DLENOACCESS);
  EXPECT_EQ(untouched, reinterpret_cast<DL_FUNC>(0x1));
  EXPECT_EQ(ErrIsAInfo(), 0) << "a missing function is the caller's business";
  EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  EXPECT_EQ(h, -1);
  std::string out = trc.Text();
  EXPECT_NE(out.find("DlLoadLib() success: dlopen(\"libgssapi_krb5.so.2\"), hdl"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("DlLoadFunc (gss_init_sec_context) from libgssapi_krb5.so.2"),
            std::string::npos);
  EXPECT_NE(out.find("DlUnloadLib shared library (\"libgssapi_krb5.so.2\")"), std::string::npos);
}

TEST(DlLoadLib, SixtyFifthLoadFindsNoSlotAndFreedSlotIsReused) {
  std::vector<DL_HDL> hs(DL_MAX_LIBS, -1);
  for (int i = 0; i < DL_MAX_LIBS; i++) {
    ASSERT_EQ(DlLoadLib(kGss, &hs[i]), DL_OK) << i;
    // Loading one path again takes a new slot each time, from 0 upwards, which needs an empty
    // table at the start.
    EXPECT_EQ(hs[i], i);
  }
  // Starts at 7 to show that a refused load overwrites the handle with -1.
  DL_HDL extra = 7;
  EXPECT_EQ(DlLoadLib(kGss, &extra), DLENOSLOT);
  EXPECT_EQ(extra, -1);
  ASSERT_EQ(DlUnloadLib(&hs[5]), DL_OK);
  ASSERT_EQ(DlLoadLib(kGss, &extra), DL_OK);
  EXPECT_EQ(extra, 5);
  // The unload set hs[5] to -1. Without putting the handle back, the loop below would unload -1
  // and fail, and slot 5 would stay taken.
  hs[5] = extra;
  for (auto &h : hs) ASSERT_EQ(DlUnloadLib(&h), DL_OK);
}

TEST(DlLoadLib, FailedLoadRecordsLoaderTextWithPercentIntact) {
  TraceCapture trc(1);
  DL_HDL h = 3;
  // The conversions in the path would be expanded if the error text were ever used as a format.
  const ZOR_UC *path = cU("/nonexistent/lib%sgss%d.so");
  ASSERT_EQ(DlLoadLib(path, &h), DLENOACCESS);
  EXPECT_EQ(h, -1);
  ASSERT_EQ(ErrIsAInfo(), 1);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "DL (Dynamic Loader)");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-2");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "DlLoadLib()==DLENOACCESS");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_VERSION)), "4");
  std::string detail = Narrow(ErrGetFld(ERR_FLD_DETAIL));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(detail.rfind("dlopen(\"/nonexistent/lib%sgss%d.so\") FAILED\n  \"", 0), 0u) << detail;
  EXPECT_EQ(detail.find("%%"), std::string::npos);
  std::string out = trc.Text();
  EXPECT_NE(
      out.find(
          "*** ERROR => DlLoadLib()==DLENOACCESS - dlopen(\"/nonexistent/lib%sgss%d.so\") FAILED"),
      std::string::npos)
      << out;
}

// Flags that name no binding (none of 0x1, 0x2, 0x4) reach dlopen as they
// are: it refuses the mode, and the load fails with the loader's text.
TEST(DlLoadLib, FlagsWithoutABindingAreRefusedByTheLoader) {
  for (int flags : {0, 0x8, 0x10, 0x200}) {
    SCOPED_TRACE(flags);
    DL_HDL h = 3;
    ErrClear();
    EXPECT_EQ(DlLoadLib2(kGss, &h, flags), DLENOACCESS);
    EXPECT_EQ(h, -1);
    EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_DETAIL)).find("invalid mode for dlopen()"),
              std::string::npos)
        << Narrow(ErrGetFld(ERR_FLD_DETAIL));
  }
  // One of the three bits is enough, and 0x10 beside 0x1 does no harm.
  for (int flags : {0x1, 0x2, 0x4, 0x1 | 0x10}) {
    SCOPED_TRACE(flags);
    DL_HDL h = -1;
    ASSERT_EQ(DlLoadLib2(kGss, &h, flags), DL_OK);
    EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  }
}

// The entry level each line is written with, as the output method sees it.
std::vector<std::pair<std::string, int>> g_lines;
// EntLev is read during the output call, while the level of the line being written is still in
// force. The text is taken by its length, not up to a terminator.
void AtLevel(const ZOR_UC *text, int len, void *) {
  g_lines.emplace_back(Narrow(text, static_cast<size_t>(len)), static_cast<int>(EntLev));
}

// Loading is traced at entry level 2; the function look-up (found or not)
// and the unloading at entry level 3.
TEST(DlLoadLib, EntryLevelsOfTheSuccessAndDetailLines) {
  TraceCapture trc(3);
  g_lines.clear();
  CTrcSetOutputMethod(AtLevel, nullptr);
  DL_HDL h = -1;
  DL_FUNC f = nullptr;
  ASSERT_EQ(DlLoadLib(kGss, &h), DL_OK);
  EXPECT_EQ(DlLoadFunc(h, "gss_init_sec_context", 0, &f), DL_OK);
  EXPECT_EQ(DlLoadFunc(h, "no_such_function_here", 0, &f), DLENOACCESS);
  EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  CTrcSetOutputMethod(nullptr, nullptr);
  const struct {
    const char *line;
    int level;
  } want[] = {{"DlLoadLib() success: dlopen(", 2},
              {"DlLoadFunc (gss_init_sec_context) from ", 3},
              {"DlLoadFunc: dlsym(no_such_function_here)= ", 3},
              {"DlUnloadLib shared library (", 3}};
  for (const auto &w : want) {
    // Stays -1 when no line matches, so a missing line fails as well as one at the wrong level.
    int level = -1;
    for (const auto &[text, lev] : g_lines)
      if (text.find(w.line) != std::string::npos) level = lev;
    EXPECT_EQ(level, w.level) << w.line;
  }
}

TEST(DlLoadLib, PathLengthLimit) {
  // 255 characters reach dlopen (and fail there); 256 never do.
  std::string p255 = "/" + std::string(254, 'a');
  // With the slash, 1 + 254 makes 255 characters and 1 + 255 makes 256. The differing return codes
  // show which side refused the path.
  std::string p256 = "/" + std::string(255, 'a');
  DL_HDL h;
  EXPECT_EQ(DlLoadLib(Widen(p255).c_str(), &h), DLENOACCESS);
  EXPECT_EQ(DlLoadLib(Widen(p256).c_str(), &h), DLEINVAL);
}

TEST(DlUnloadLib, InvalidHandlesStayUnchanged) {
  // These are below the table, one past its last slot 63, and inside it but empty; slot 40 must be
  // free here.
  for (DL_HDL bad : {-1, 64, 40}) {
    DL_HDL h = bad;
    EXPECT_EQ(DlUnloadLib(&h), DLEINVAL) << bad;
    EXPECT_EQ(h, bad);
    DL_FUNC f;
    EXPECT_EQ(DlLoadFunc(bad, "x", 0, &f), DLEINVAL);
  }
  EXPECT_EQ(DlSetParam(0), DL_OK);
  EXPECT_EQ(DlSetParam(1), DLEPARAM);
}

// A library kept loaded stays in the process after its handle's unload,
// and a later load of its path gets it again.
TEST(DlKeepLoaded, TheLibraryOutlivesItsHandle) {
  const ZOR_UC *lib = cU("libutil.so.1");
  // RTLD_NOLOAD loads nothing and answers only for a library already present. If it were present
  // now, the check after the unload would prove nothing.
  ASSERT_EQ(dlopen("libutil.so.1", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "already in the process";
  DL_HDL h = -1;
  ASSERT_EQ(DlLoadLib(lib, &h), DL_OK);
  EXPECT_EQ(DlKeepLoaded(h), DL_OK);
  EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  void *still = dlopen("libutil.so.1", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  // A hit of RTLD_NOLOAD counts as a reference of its own, which is given back here.
  if (still != nullptr) dlclose(still);
  ASSERT_EQ(DlLoadLib(lib, &h), DL_OK);
  EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  for (DL_HDL bad : {-1, 64, 40}) EXPECT_EQ(DlKeepLoaded(bad), DLEINVAL) << bad;
}

TEST(DlInterface, CountsUsersAndUnloadsOnLast) {
  // libc offers a function without arguments that returns a non-null
  // pointer: a stand-in for an interface function.
  const ZOR_UC *lib = cU("libc.so.6");
  std::string loads;
  void *a, *b;
  {
    // The second user shares the loaded library: one load line only.
    TraceCapture trc(2);
    a = DlLoadInterface("__errno_location", lib);
    // __errno_location yields one address per thread, and both calls run on this thread, so the
    // pointers must agree.
    b = DlLoadInterface("__errno_location", lib);
    loads = trc.Text();
  }
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  size_t first = loads.find("DlLoadLib() success");
  ASSERT_NE(first, std::string::npos) << loads;
  EXPECT_EQ(loads.find("DlLoadLib() success", first + 1), std::string::npos) << loads;
  // A failed look-up in a library in use must not add a user: after two unloads the third already
  // finds none.
  EXPECT_EQ(DlLoadInterface("no_such_function", lib), nullptr);
  EXPECT_EQ(DlUnloadInterface(lib), DL_OK);
  EXPECT_EQ(DlUnloadInterface(lib), DL_OK);
  EXPECT_EQ(DlUnloadInterface(lib), DLEUNLOAD);
  // With no user left, the failed look-up has to undo its own load, or the unload after it would
  // succeed.
  EXPECT_EQ(DlLoadInterface("no_such_function", lib), nullptr);
  EXPECT_EQ(DlUnloadInterface(lib), DLEUNLOAD);
}

TEST(CTrcStack, FrameLines) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  CTrcStack(f);
  // Closing makes the buffer and its length final before they are compared.
  fclose(f);
  // Each line carries the thread id (no time stamp).
  std::string thr = "[Thr " + std::to_string(static_cast<unsigned long>(pthread_self())) + "] ";
  EXPECT_EQ(TraceText(std::string(buf, len)),
            thr + "------------------ C-STACK ----------------------\n" + thr +
                "-------------------------------------------------\n");
  free(buf);
}

}  // namespace
