// Error and warning lines of the inter-process services carry the module
// of their source as their location, as the kernel's trace readers know
// it, not the name of the file that writes them.
#include <cstdio>
#include <functional>
#include <string>

#include "ipc/evt.h"
#include "ipc/ipc.h"
#include "ipc/ipckey.h"
#include "ipc/sem.h"
#include "ipc/sem2.h"
#include "ipc/shm.h"
#include "tests/ipc/mpi_fixture.h"

namespace {

using IpcLocation = MpiTest;

TEST_F(IpcLocation, ErrorLinesNameTheirModule) {
  Heap();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  FILE *saved_mtx = mtxTrc;
  ipc_tf = f;
  mtxTrc = f;
  MpiSetTraceFile(f);
  const int saved_level = ct_level;
  ct_level = 1;
  SEM2_LOCK bad{0, 0};
  MTX_REC mine{};
  ASSERT_EQ(MTX_OK, MtxOpen(&mine, cU("location")));
  ASSERT_EQ(MTX_OK, MtxLock(&mine, -1));
  const struct {
    const char *text;    // the end of the line's text
    const char *module;  // its location
    std::function<void()> call;
  } rows[] = {
      {"IpcGetKey: Illegal Key Type 7", "ipcxx0_mt",
       [] { EXPECT_EQ(1, IpcGetKey(1, 7, nullptr, nullptr)); }},
      {"ShmSetPermissionWrite: Invalid Key=90.", "shmux0_mt",
       [] { EXPECT_EQ(SHM_INVALID, ShmSetPermissionWrite(90, 1)); }},
      {"ShmGetKeyModifier: Invalid Key=90.", "shmxx_mt",
       [] { EXPECT_EQ(0, ShmGetKeyModifier(90)); }},
      {"ShmSetPermissionWrite: Key=11 table overflow", "shmux0_mt",
       [] {
         for (unsigned key = 1; key <= 11; ++key) ShmSetPermissionWrite(key, 1);
       }},
      {"SemSetPermissionWrite: Invalid Key=0.", "semux0_mt",
       [] { EXPECT_EQ(SEM_INVALID, SemSetPermissionWrite(0, 1)); }},
      {"SemSetPermissionWrite: Key=11 table overflow", "semux0_mt",
       [] {
         for (int key = 1; key <= 11; ++key) SemSetPermissionWrite(key, 1);
       }},
      {"invalid eyecatcher", "sem2xx0_mt", [&] { EXPECT_EQ(SEM2_BAD_EYE, Sem2Lock(&bad, 0)); }},
      {"EvtSet: Ill. Event Handle = 0", "evtux0_mt", [] { EXPECT_EQ(EVT_INVALID, EvtSet(0)); }},
      {"unexpected implementation code 99", "mtxxx_mt",
       [] { EXPECT_EQ(MTX_EINVAL, MtxInit(static_cast<int>(getpid()), 99, 0)); }},
      // a warning of the mutexes' own trace, with the record's name
      {"MtxRecover: Mutex location recovered", "mtxxx_mt",
       [&] { EXPECT_EQ(MTX_RECOVERED, MtxRecover(&mine)); }},
      {"invalid MPI handle: 0", "mpixx_mt", [] { EXPECT_EQ(MPI_EINVARG, MpiClose(MPI_HDL{}, 0)); }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    const std::string before = TraceFileText(f);
    r.call();
    const std::string text = TraceFileText(f).substr(before.size());
    EXPECT_NE(text.find(LocatedText(r.text, r.module)), std::string::npos) << text;
  }
  MtxClose(&mine, 1);
  ct_level = saved_level;
  MpiSetTraceFile(nullptr);
  mtxTrc = saved_mtx;
  ipc_tf = nullptr;
  std::fclose(f);
}

}  // namespace
