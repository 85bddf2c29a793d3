// A call that is still busy inside the library while the process exits.
// A JVM ends its process on one thread while another runs inside the
// library; the unload then frees nothing, but the exit's static destructors
// run all the same. Here the calls come after every static destructor of
// the library: an exit handler registered before any static object is
// built runs after all their destructors (handlers run in reverse order).
// Each table such a call reaches must still be whole: ASan reports a read
// of a destroyed table's storage, and the answers must be the right ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "compression/cs.h"
#include "flat/pfint.h"
#include "icm/exec.h"
#include "krn/ni/ni.h"
#include "krn/rfc/zorgui.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/thr/thr.h"
#include "tests/include/uctest.h"

namespace {

// What the calls before the exit left for the late ones; trivially
// destroyed, as the late calls read it after the static destructors.
struct Before {
  bool armed = false;
  int csHandle = -1;
  EXEC_PID child = 0;
  FILE *childOut = nullptr;
  NI_NODEADDR loopback{};
  char guiDir[32] = "/tmp/zorlateXXXXXX";
};
Before before;

bool failed = false;

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "late call: %s\n", what);
  failed = true;
}

unsigned ranInThread = 0;
void *ThreadBody(void *) {
  ranInThread = 1;
  return nullptr;
}

// Runs on a thread of its own, as a Java thread's call would.
void LateCalls() {
  // Profile defaults: the sorted directory table.
  const PfDsRow *row = PfIDsFind(cU("DIR_HOME"));
  Check(row != nullptr && Narrow(row->dir) == "__1_DIR_HOME", "profile directory table");

  // Compression: the handle table and the state of an open handle.
  Check(CsTestValidHandle(before.csHandle) == 1, "compression handle still valid");
  Check(CsRCloseHandle(before.csHandle) == CS_OK, "compression handle closes");

  // NI: a new thread's block joins the list of blocks.
  Check(Narrow(NiAddrToStrStatic(&before.loopback, 0)) == "127.0.0.1", "NI address text");
  NiThrExit(nullptr);

  // The thread library's list of threads.
  THR_ID id{};
  Check(ThrCreate(ThreadBody, nullptr, &id) == THR_ERR_OK, "thread created");
  Check(ThrWait(id, nullptr) == THR_ERR_OK && ranInThread == 1, "thread joined");

  // The GUI launcher's list of started programs.
  ZOR_UC out[ZORGUI_RESULT_LEN];
  Check(launchGui(cU("x"), cU("R1"), cU("ABC"), 0, out) == 0 && Narrow(out) == "late",
        "GUI launch");

  // Process start: the child started before the exit is still listed and
  // its collection takes it off the list.
  int status = -1;
  Check(ExecPclose(before.child, before.childOut, -1, &status) == EXEC_OK && status == 5,
        "child collected");
}

void AfterStaticDestructors() {
  if (!before.armed) return;
  // The code-page cache: the block retired under this thread's open read
  // section waits in the retire list; it goes now that the section ends.
  rscpre__read_end();
  Check(rscprc__reclaim_blocks() == 0, "code-page block reclaimed");
  std::thread(LateCalls).join();
  std::remove((std::string(before.guiDir) + "/gui").c_str());
  rmdir(before.guiDir);
  if (failed) _exit(3);
  std::fputs("late calls whole\n", stderr);
}

// Before any static object of the library is built, so after every one of
// their destructors at the exit.
__attribute__((constructor(101))) void ArmLateHandler() { std::atexit(AfterStaticDestructors); }

// Uses every table once (function-local ones are built now), then exits.
void UseTheTablesAndExit() {
  ThrSharedLibraryAware();  // as the library does: no exit handler of its own
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);

  ASSERT_NE(PfIDsFind(cU("DIR_HOME")), nullptr);

  ASSERT_EQ(CsRGetHandle(&before.csHandle), CS_OK);

  ASSERT_EQ(NiStrToAddr(&before.loopback, cU("127.0.0.1")), 0);
  ASSERT_EQ(Narrow(NiAddrToStrStatic(&before.loopback, 0)), "127.0.0.1");

  THR_ID id{};
  ASSERT_EQ(ThrCreate(ThreadBody, nullptr, &id), THR_ERR_OK);
  ASSERT_EQ(ThrWait(id, nullptr), THR_ERR_OK);
  ranInThread = 0;

  ASSERT_NE(mkdtemp(before.guiDir), nullptr);
  const std::string gui = std::string(before.guiDir) + "/gui";
  std::ofstream(gui) << "#!/bin/sh\necho 'RFC_OK;late'\n";
  chmod(gui.c_str(), 0700);
  setenv("ZORGUI", gui.c_str(), 1);
  ZOR_UC out[ZORGUI_RESULT_LEN];
  ASSERT_EQ(launchGui(cU("x"), cU("R1"), cU("ABC"), 0, out), 0);  // its child stays listed

  // Started, not collected: it stays in the list of started children.
  ASSERT_EQ(ExecPopen(cU("exit 5"), cU("r"), &before.childOut, &before.child), EXEC_OK);

  // A read section stays open over the cache's end, so the retired block
  // stays in the retire list.
  ASSERT_EQ(rscpi_init(-1), 0);
  rscprb__read_begin();
  rscpf_finish(-1);

  before.armed = true;
  std::exit(0);
}

TEST(ExitLate, CallsAfterTheStaticDestructorsFindTheirTablesWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(UseTheTablesAndExit(), ::testing::ExitedWithCode(0), "late calls whole");
}

}  // namespace
