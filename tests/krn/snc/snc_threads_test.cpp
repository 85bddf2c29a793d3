// SNC's texts and records from many threads at once, with the SNC mutex in
// place as after initialisation (also run under ThreadSanitizer).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/err.h"
#include "tests/krn/snc/snc_testutil.h"

namespace {

TEST(SncThreads, NamesOfUnknownCodesAndRecordsStayPerThread) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  ASSERT_NE(SncPGlobalMutex(), nullptr);
  SncTraceCapture cap(1);
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      const int code = -1000 - t;
      const std::string want = "Unknown errorcode " + std::to_string(code);
      for (int i = 0; i < kRounds; ++i) {
        const char *name = SncErrorName(code);
        if (want != name) ++wrong[t];
        SncErrSet(i % 2 ? SNCERR_FUNC_ARGS : SNCERR_BAD_SNC_HDL);
        if (Narrow(ErrGetFld(ERR_FLD_COMPONENT)) != SNC_COMPONENT) ++wrong[t];
      }
      // One failing call per thread: the API trace records it for the thread.
      ErrClear();
      SncPApiTrace(nullptr, "SncThreaded", SNCERR_NO_SEC, 0);
      if (Narrow(ErrGetFld(ERR_FLD_RC)) != "-2") ++wrong[t];
      ErrFree();
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  const std::string out = cap.Text();
  size_t lines = 0;
  for (size_t at = 0;
       (at = out.find("<<- ERROR: SncThreaded()==SNCERR_NO_SEC\n", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(kThreads)) << out;
}

// Eight first calls at once: one initialisation, every caller its result;
// then eight SncDone against readers of the parameters.
TEST(SncThreads, ConcurrentFirstInitialisationRunsOnce) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  SncForget();
#ifdef _WIN32
  // The host's Kerberos library is no DLL: a double of the same mechanism.
  char exe[MAX_PATH];
  std::string dll(exe, GetModuleFileNameA(nullptr, exe, MAX_PATH));
  dll = dll.substr(0, dll.rfind('\\')) + "\\gssd_plain.dll";
  SncEnv lib("SNC_LIB", dll.c_str());
#endif
  SncTraceCapture cap(1);
  constexpr int kThreads = 8;
  std::vector<int> rc(kThreads, 1);
  std::vector<unsigned char> sec(kThreads, 0);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &rc, &sec, &waiting] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      rc[t] = SncInit(9, nullptr, &sec[t]);
      const char *text = nullptr;
      int id = 0;
      if (SncGetParam(SNC_PARAM_MECH, &text, &id) != SNCERR_OK || id != 2) rc[t] = 99;
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rc[t], SNCERR_OK) << t;
    EXPECT_EQ(sec[t], 1) << t;
  }
  const std::string out = cap.Text();
  size_t inits = 0;
  for (size_t at = 0;
       (at = out.find("Initializing Secure Network Communication", at)) != std::string::npos; ++at)
    ++inits;
  EXPECT_EQ(inits, 1u) << out;
  EXPECT_EQ(snc_ads_count, 1);
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      if (t % 2)
        SncDone();
      else
        SncGetParam(SNC_PARAM_LIBNAME, nullptr, nullptr);
    });
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(snc_initialized.load(), 0);
  SncForget();
}

// Eight threads, each with its own initiator/acceptor pair over the real
// Kerberos library, protecting blocks at once: every SNC call holds the
// one mutex, so the sessions never see each other's work.
TEST(SncThreads, SessionsOfEightThreadsAtOnce) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  SncForget();
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &bad] {
      SNC_HDL ini = nullptr, acc = nullptr;
      if (SncSessionInit(&ini) || SncSessionInit(&acc) ||
          SncSessionInitiator(ini, 1, 0, "p:zorsrv/host1@ZOR.TEST") || SncSessionAcceptor(acc, 0)) {
        bad[t] = 1000;
        return;
      }
      std::string block(4000, static_cast<char>('a' + t));
      // Each output is answered by the other side until the data is taken.
      for (int round = 0; round < kRounds + 4; ++round) {
        unsigned char idone = 0;
        const void *obuf = nullptr;
        int oused = 0;
        if (SncProcessOutput(ini, block.data(), static_cast<int>(block.size()), &idone, &obuf,
                             &oused)) {
          ++bad[t];
          break;
        }
        std::string to_acc(static_cast<const char *>(obuf ? obuf : ""), oused);
        while (!to_acc.empty()) {
          const void *out = nullptr, *back = nullptr;
          int olen = 0, blen = 0;
          if (SncProcessInput(acc, to_acc.data(), static_cast<int>(to_acc.size()), &out, &olen,
                              &back, &blen)) {
            ++bad[t];
            break;
          }
          if (idone && (olen != static_cast<int>(block.size()) ||
                        memcmp(out, block.data(), block.size()) != 0))
            ++bad[t];
          std::string to_ini(static_cast<const char *>(back ? back : ""), blen);
          to_acc.clear();
          if (!to_ini.empty() &&
              SncProcessInput(ini, to_ini.data(), static_cast<int>(to_ini.size()), &out, &olen,
                              &back, &blen) == SNCERR_OK &&
              blen > 0)
            to_acc.assign(static_cast<const char *>(back), blen);
        }
      }
      SncSessionDone(&ini);
      SncSessionDone(&acc);
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  SncForget();
}

#ifndef _WIN32
// True once the thread tid sleeps in the kernel on a lock word (the
// system call it is in is futex): it waits for a mutex.
bool WaitsOnALock(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  in >> call;
  return call == SYS_futex;
}

// Waits (10 s at most) until the thread whose id *tid will hold waits on
// a lock.
bool UntilItWaits(const std::atomic<pid_t> &tid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (tid.load() != 0 && WaitsOnALock(tid.load())) return true;
    std::this_thread::yield();
  }
  return false;
}

// An end of the layer while one call is inside it and another waits for
// the SNC mutex: the end waits its turn, the waiting call takes the mutex
// after it and finds the layer down, and the mutex both waited on is the
// one that stays (a start-up after it locks it again). Before, the end
// deleted the mutex under them and the waiting call made a session in a
// layer that had no library.
TEST(SncThreads, CallWaitingForTheMutexDuringAnEndFindsTheLayerDown) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  SncForget();
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  THR_MTX *const m = snc_global_mtx_addr.load();
  ASSERT_NE(m, nullptr);
  std::atomic<pid_t> ender_id{0}, caller_id{0};
  int rc = 1;
  SNC_HDL made = nullptr;
  std::thread ender, caller;
  {
    SncPMutexGuard inside;  // a call of a third thread, inside the layer
    ender = std::thread([&] {
      ender_id = static_cast<pid_t>(syscall(SYS_gettid));
      SncDone();
    });
    ASSERT_TRUE(UntilItWaits(ender_id));
    caller = std::thread([&] {
      caller_id = static_cast<pid_t>(syscall(SYS_gettid));
      rc = SncSessionInit(&made);
    });
    ASSERT_TRUE(UntilItWaits(caller_id));
  }
  ender.join();
  caller.join();
  EXPECT_EQ(rc, SNCERR_INIT_FIRST);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(snc_initialized.load(), 0);
  EXPECT_EQ(snc_global_mtx_addr.load(), m);
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  ASSERT_EQ(SncSessionInit(&made), SNCERR_OK);
  EXPECT_EQ(SncSessionDone(&made), SNCERR_OK);
  SncForget();
}
// A thread that used the GSS-API library ends beside the layer's end. The
// library runs a hook of its own at the end of every thread that called it
// (its per-thread records), which nothing orders against the end of the
// layer: the end must not unmap the code that hook runs. Before, the end
// unloaded the library (under ThreadSanitizer: its mutex destroyed by the
// unload while the ended thread's hook had locked it).
TEST(SncThreads, AThreadThatUsedTheLibraryEndsBesideTheLayersEnd) {
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  SncForget();
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  std::atomic<pid_t> user_id{0};
  std::thread user([&] {
    SNC_HDL ini = nullptr;
    if (SncSessionInit(&ini) == SNCERR_OK) {
      // A target the realm does not know: the library's per-thread error
      // record is made.
      if (SncSessionInitiator(ini, 1, 0, "p:nobody/nowhere@ZOR.TEST") == SNCERR_OK) {
        unsigned char idone = 0;
        const void *obuf = nullptr;
        int oused = 0;
        (void)SncProcessOutput(ini, "x", 1, &idone, &obuf, &oused);
      }
      (void)SncSessionDone(&ini);
    }
    user_id = static_cast<pid_t>(syscall(SYS_gettid));
  });
  // Gone from the process, not joined: the end comes after the thread's
  // hooks without anything that orders the two.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (user_id.load() == 0 ||
         std::ifstream("/proc/self/task/" + std::to_string(user_id.load()) + "/stat").good()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::yield();
  }
  SncDone();
  user.join();
  void *still = dlopen(SNC_DEFAULT_LIBNAME, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "the library was unmapped at the layer's end";
  if (still != nullptr) dlclose(still);
  // A start-up after it finds the library again.
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  SNC_HDL made = nullptr;
  ASSERT_EQ(SncSessionInit(&made), SNCERR_OK);
  EXPECT_EQ(SncSessionDone(&made), SNCERR_OK);
  SncForget();
}
#endif

}  // namespace
