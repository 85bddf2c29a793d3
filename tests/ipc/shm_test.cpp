#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/ipc.h"
#include "ipc/ipckey.h"
#include "ipc/shmint.h"
#include "ipc/shmp.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

namespace {

using ShmTest = IpcNsTest;

// A new parameter store (the system number from the environment, as a
// fresh process takes it) and fresh shared-memory tables.
void Store(const char *system, std::initializer_list<std::pair<const char *, const char *>> pairs) {
  ShmIForget();
  if (system)
    setenv("ZORSYSTEM", system, 1);
  else
    unsetenv("ZORSYSTEM");
  FreshStore(pairs);
}

struct KeyCase {
  const char *system;
  const char *base;  // "ipc/shm_os_key_bottom" or null for the built-in one
  unsigned key;
  int type;
  int rc;
  long os_key;
  const char *text;
};

TEST_F(ShmTest, KeysByTypeAndSystemNumber) {
  const KeyCase cases[] = {
      {nullptr, nullptr, 5, IPC_KEY_SHM, IPC_KEY_OK, 10005, "10005"},
      {"42", nullptr, 5, IPC_KEY_SHM, IPC_KEY_OK, 14205, "14205"},
      {"42", nullptr, 1, IPC_KEY_SEM, IPC_KEY_OK, 24201, "24201"},
      {nullptr, nullptr, 7, IPC_KEY_SEM, IPC_KEY_OK, 20007, "20007"},
      {nullptr, nullptr, 89, IPC_KEY_SHM, IPC_KEY_OK, 10089, "10089"},
      {"03", nullptr, 1, IPC_KEY_EVT, IPC_KEY_OK, 3000301, "3000301"},
      {nullptr, nullptr, 2, IPC_KEY_MSQ, IPC_KEY_OK, 40002, "40002"},
      {nullptr, "12x", 3, IPC_KEY_SHM, IPC_KEY_OK, 15, "15"},
      {nullptr, "2147483600", 89, IPC_KEY_SHM, IPC_KEY_OK, -2147483607, "-2147483607"},
      {nullptr, "abc", 3, IPC_KEY_SHM, IPC_KEY_ERROR, -1, "untouched"},
      {nullptr, nullptr, 3, 0, IPC_KEY_ERROR, -1, "untouched"},
      {nullptr, nullptr, 3, 5, IPC_KEY_ERROR, -1, "untouched"},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " type " + std::to_string(c.type));
    if (c.base)
      Store(c.system, {{"ipc/shm_os_key_bottom", c.base}});
    else
      Store(c.system, {});
    long os_key = -1;
    ZOR_UC text[12] = cU("untouched");
    EXPECT_EQ(c.rc, IpcGetKey(c.key, c.type, &os_key, text));
    EXPECT_EQ(c.os_key, os_key);
    EXPECT_EQ(std::string(c.text), Narrow(text));
  }
  Store(nullptr, {});
  ZOR_UC text[12];
  EXPECT_EQ(IPC_KEY_OK, IpcSemKey(7, nullptr, text));  // text only
  EXPECT_EQ("20007", Narrow(text));
  EXPECT_EQ(0, ZorSystemNr());
  Store("42", {});
  EXPECT_EQ(42, ZorSystemNr());
  unsetenv("ZORSYSTEM");
}

// The host-wide keys lie where system 99's keys 1 to 10 would: those are
// refused, so that no key of a system attaches to or removes a host-wide
// segment, nor makes one in its place.
TEST_F(ShmTest, NoKeyReachesAHostWideSegment) {
  Store("99", {});
  void *p = nullptr, *q = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(1001, 4096, SHM_CREATE, &p));
  EXPECT_EQ(SHM_INVALID, ShmCreate(1, 0, SHM_ATTACH, &q));
  EXPECT_EQ(SHM_INVALID, ShmCreate(1, 4096, SHM_CREATE | SHM_ATTACH, &q));
  EXPECT_NE(SHM_OK, ShmCleanup(1));
  EXPECT_NE(SHM_OK, ShmCreate(11, 100, SHM_CREATE | SHM_ATTACH, &q));  // its pool 10 is key 1010's
  auto rows = ProcShms();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(19901, rows[0].key);
  EXPECT_EQ(4096u, rows[0].size);
  ASSERT_EQ(SHM_OK, ShmCreate(1010, 8192, SHM_CREATE, &q));
  ASSERT_EQ(SHM_OK, ShmCreate(62, 4096, SHM_CREATE, &q));  // the pipes' area: 10062 + 9900
  EXPECT_NE(nullptr, FindProcShm(ProcShms(), 19962));
  // The system below keeps its keys 1 to 10.
  Store("98", {});
  ASSERT_EQ(SHM_OK, ShmCreate(1, 4096, SHM_CREATE, &q));
  EXPECT_NE(nullptr, FindProcShm(ProcShms(), 19801));
  unsetenv("ZORSYSTEM");
}

// Operating-system key 0 makes a new private segment at every call: an
// attach would "find" a segment no process made, and no other process
// would ever see it. A bottom or offset that brings a key there is
// refused for that key.
TEST_F(ShmTest, NoKeyOnTheOperatingSystemsPrivateKey) {
  struct Row {
    const char *system;
    std::initializer_list<std::pair<const char *, const char *>> params;
    int key;
  };
  const Row rows[] = {
      {nullptr, {{"ipc/shm_offset_05", "-10005"}}, 5},
      {"42", {{"ipc/shm_os_key_bottom", "-4262"}}, 62},  // the pipes' area
      {nullptr, {{"ipc/shm_os_key_bottom", "-9901"}}, 1001},
      {nullptr, {{"ipc/shm_os_key_bottom", "4294967291"}}, 5},  // wraps
  };
  for (const Row &row : rows) {
    Store(row.system, row.params);
    void *p = nullptr;
    EXPECT_EQ(SHM_INVALID, ShmCreate(row.key, 0, SHM_ATTACH, &p)) << row.key;
    EXPECT_EQ(SHM_INVALID, ShmCreate(row.key, 4096, SHM_CREATE | SHM_ATTACH, &p)) << row.key;
    EXPECT_NE(SHM_OK, ShmCleanup(static_cast<unsigned>(row.key))) << row.key;
    EXPECT_TRUE(ProcShms().empty()) << row.key;
  }
  unsetenv("ZORSYSTEM");
}

TEST_F(ShmTest, KeySpace) {
  for (unsigned key : {0u, 90u, 1000u, 1011u}) EXPECT_EQ(0, ShmIsValid(key)) << key;
  for (unsigned key : {1u, 89u, 1001u, 1010u}) EXPECT_EQ(1, ShmIsValid(key)) << key;
}

struct SegCase {
  const char *system;
  std::initializer_list<std::pair<const char *, const char *>> params;
  int key;
  int os_key;
  unsigned mode;
};

TEST_F(ShmTest, OsKeysAndModes) {
  const SegCase cases[] = {
      {nullptr, {}, 62, 10062, 0740},
      {nullptr, {}, 1003, 19903, 0770},  // host-wide, no world access
      {nullptr, {}, 1008, 19908, 0740},
      {"42", {}, 5, 14205, 0740},
      {nullptr, {{"ipc/shm_offset_05", "94"}}, 5, 10099, 0740},
      {nullptr, {{"ipc/shm_permission_05", "0600"}}, 5, 10005, 0600},
      {nullptr, {{"ipc/shm_permission_1001", "0777"}}, 1001, 19901, 0777},
  };
  for (const SegCase &c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(0, unshare(CLONE_NEWIPC));
    Store(c.system, c.params);
    void *p = nullptr;
    ASSERT_EQ(SHM_OK, ShmCreate(c.key, 4096, SHM_CREATE, &p));
    auto rows = ProcShms();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.os_key, rows[0].key);
    EXPECT_EQ(c.mode, rows[0].perms);
    EXPECT_EQ(4096u, rows[0].size);
  }
  ASSERT_EQ(0, unshare(CLONE_NEWIPC));
  Store(nullptr, {});
  ASSERT_EQ(SHM_OK, ShmSetPermissionWrite(9, 1));
  EXPECT_EQ(SHM_INVALID, ShmSetPermissionWrite(95, 1));
  void *p = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(9, 100, SHM_CREATE, &p));
  EXPECT_EQ(0760u, FindProcShm(ProcShms(), 10009)->perms);
  unsetenv("ZORSYSTEM");
}

TEST_F(ShmTest, CreateAndAttachCodes) {
  void *p = nullptr, *q = nullptr;
  EXPECT_EQ(SHM_NOT_EXIST, ShmCreate(5, 4096, SHM_ATTACH, &p));
  EXPECT_EQ(IPC_P_SHM_FAILED, p);
  ASSERT_EQ(SHM_OK, ShmCreate(5, 4096, SHM_CREATE, &p));
  std::memset(p, 0x5a, 4096);
  EXPECT_EQ(SHM_OK, ShmCreate(5, 0, SHM_ATTACH, &q));  // attached: the same address
  EXPECT_EQ(p, q);
  EXPECT_EQ(SHM_INVALID, ShmCreate(5, 8192, SHM_ATTACH, &q));
  EXPECT_EQ(SHM_INVALID, ShmCreate(90, 10, SHM_CREATE, &q));
  EXPECT_EQ(SHM_INVALID, ShmCreate(5, 10, 0, &q));
  // Another process's view: exists, attaches with size 0.
  pid_t child = ForkChild([] {
    ShmIForget();
    void *a = nullptr;
    if (ShmCreate(5, 4096, SHM_CREATE, &a) != SHM_EXISTS) return 1;
    if (ShmCreate(5, 0, SHM_ATTACH, &a) != SHM_OK) return 2;
    return static_cast<unsigned char *>(a)[4095] == 0x5a ? 0 : 3;
  });
  EXPECT_EQ(0, WaitChild(child));
  // Only this process's tables: no system call.
  long calls = IpcPShmCallCount();
  EXPECT_EQ(SHM_OK, ShmCreate(5, 0, SHM_IS_ATT, &q));
  EXPECT_EQ(p, q);
  EXPECT_EQ(SHM_NOT_EXIST, ShmCreate(6, 0, SHM_IS_ATT, &q));
  EXPECT_EQ(SHM_ERROR, ShmCreate(95, 0, SHM_IS_ATT, &q));
  EXPECT_EQ(calls, IpcPShmCallCount());
  // A private segment is in no table and gone at its last detach.
  ASSERT_EQ(SHM_OK, ShmCreate(0, 8192, SHM_CREATE, &q));
  static_cast<char *>(q)[8191] = 1;
  EXPECT_EQ(2u, ProcShms().size());  // marked for removal: listed with key 0 until detached
  shmdt(q);
  EXPECT_EQ(1u, ProcShms().size());
}

// A creation that keeps out of the pools says so for every key, also for
// one that is no pool's member.
TEST_F(ShmTest, OutsideThePoolsEveryKeySaysSo) {
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  ipc_tf = f;
  const int saved = ct_level;
  ct_level = 2;
  void *p = nullptr;
  EXPECT_EQ(SHM_OK, ShmCreate2(5, 4096, SHM_CREATE, &p, 0));
  ct_level = saved;
  ipc_tf = nullptr;
  const std::string text = TraceFileText(f);
  std::fclose(f);
  EXPECT_NE(std::string::npos, text.find("ignore ipc/shm_psize_5 ,locate outside pool\n")) << text;
}

TEST_F(ShmTest, ExistingSegmentWithIdZeroIsAttachedAndKept) {
  int id = shmget(10007, 4096, IPC_CREAT | IPC_EXCL | 0640);
  ASSERT_EQ(0, id);
  char *raw = static_cast<char *>(shmat(id, nullptr, 0));
  std::strcpy(raw, "made elsewhere");
  void *p = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(7, 0, SHM_ATTACH | SHM_CREATE, &p));
  EXPECT_STREQ("made elsewhere", static_cast<char *>(p));
  ASSERT_EQ(SHM_OK, ShmDelete2(7, 0));
  EXPECT_EQ(0, FindProcShm(ProcShms(), 10007)->id);
  shmdt(raw);
  // A segment this process makes never keeps id 0.
  ASSERT_EQ(0, unshare(CLONE_NEWIPC));
  ShmIForget();
  ASSERT_EQ(SHM_OK, ShmCreate(8, 4096, SHM_CREATE, &p));
  auto rows = ProcShms();
  const ProcShm *row = FindProcShm(rows, 10008);
  ASSERT_TRUE(row);
  EXPECT_NE(0, row->id);
  EXPECT_EQ(1u, ProcShms().size());
}

TEST_F(ShmTest, ReadOnlyProtectionFaultsOnWrite) {
  for (bool read_only : {true, false}) {
    pid_t child = ForkChild([read_only] {
      void *p = nullptr;
      if (ShmCreate(5, 4096, SHM_CREATE | SHM_ATTACH, &p) != SHM_OK) return 1;
      if (ShmProtect(5, read_only ? SHM_PROT_RO : SHM_PROT_RW) != SHM_OK) return 2;
      signal(SIGSEGV, SIG_DFL);  // the fault itself, not a sanitizer's report of it
      static_cast<volatile char *>(p)[10] = 1;
      return 0;
    });
    EXPECT_EQ(read_only ? 128 + SIGSEGV : 0, WaitChild(child)) << read_only;
  }
  EXPECT_EQ(SHM_ERROR, ShmProtect(6, SHM_PROT_RO));  // no table yet
  GetShmAdm();
  EXPECT_EQ(SHM_INVALID, ShmProtect(6, SHM_PROT_RO));
  EXPECT_EQ(SHM_INVALID, ShmProtect(95, SHM_PROT_RO));
  Store(nullptr, {{"ipc/shm_protect_disabled", "true"}});
  EXPECT_EQ(SHM_OK, ShmProtect(95, SHM_PROT_RO));
  EXPECT_EQ(SHM_OK, ShmProtect(6, SHM_PROT_RO));
}

TEST_F(ShmTest, DetachAndRemove) {
  void *p = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(5, 4096, SHM_CREATE, &p));
  EXPECT_EQ(SHM_OK, ShmDelete2(5, 0));
  EXPECT_EQ(1u, ProcShms().size());      // kept
  EXPECT_EQ(SHM_INVALID, ShmDelete(5));  // not attached here
  ASSERT_EQ(SHM_OK, ShmCreate(5, 0, SHM_ATTACH, &p));
  EXPECT_EQ(SHM_OK, ShmDelete(5));
  EXPECT_TRUE(ProcShms().empty());
  // ShmCleanup removes a segment another process still has attached.
  Signal attached, done;
  ASSERT_EQ(SHM_OK, ShmCreate(6, 4096, SHM_CREATE, &p));
  ShmDelete2(6, 0);
  pid_t child = ForkChild([&] {
    ShmIForget();
    void *a = nullptr;
    if (ShmCreate(6, 0, SHM_ATTACH, &a) != SHM_OK) return 1;
    attached.Post();
    return done.Wait() ? 0 : 2;
  });
  ASSERT_TRUE(attached.Wait());
  EXPECT_EQ(SHM_OK, ShmCleanup(6));
  done.Post();
  EXPECT_EQ(0, WaitChild(child));
  EXPECT_TRUE(ProcShms().empty());
  EXPECT_EQ(SHM_NOT_EXIST, ShmCleanup(6));
}

// The pool's ints at an offset.
int32_t At(const void *pool, long off) {
  int32_t v;
  std::memcpy(&v, static_cast<const char *>(pool) + off, 4);
  return v;
}

class ShmPoolTest : public ShmTest {
 protected:
  void SetUp() override {
    ShmTest::SetUp();
    Params({{"ipc/shm_psize_10", "1000000"},
            {"ipc/shm_psize_10_ignore_default", "1"},
            {"ipc/shm_pool_alignment", "4096"}});
  }
  void *Pool() {
    void *p = nullptr;
    EXPECT_EQ(SHM_OK, ShmCreate(10, 0, SHM_IS_ATT, &p));
    return p;
  }
};

TEST_F(ShmPoolTest, LayoutOfTheFirstMember) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  char *pool = static_cast<char *>(Pool());
  EXPECT_EQ(pool + 8192, m);
  EXPECT_EQ(12288, At(pool, SHM_POOL_NEXT_FREE));
  EXPECT_EQ(1000000, At(pool, SHM_POOL_LIMIT));
  // Directory entry of key 11 (slot 10).
  EXPECT_EQ(8192, At(pool, 176));
  EXPECT_EQ(100, At(pool, 180));
  EXPECT_EQ(4096, At(pool, 184));
  EXPECT_EQ(12288, At(pool, 188));
  auto rows = ProcShms();
  ASSERT_EQ(1u, rows.size());  // members take no segment of their own
  EXPECT_EQ(10010, rows[0].key);
  // Attach with size 0 finds it with its size; another size is refused.
  void *again = nullptr;
  EXPECT_EQ(SHM_OK, ShmCreate(11, 0, SHM_ATTACH, &again));
  EXPECT_EQ(m, again);
  EXPECT_EQ(SHM_INVALID, ShmCreate(11, 200, SHM_ATTACH, &again));
  EXPECT_EQ(SHM_EXISTS, ShmCreate(11, 100, SHM_CREATE, &again));
  EXPECT_EQ(SHM_NOT_EXIST, ShmCreate(12, 100, SHM_ATTACH, &again));
  // The blocks as a reader of the layout sees them.
  char path[] = "/tmp/shmpoolXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(16384, write(fd, pool, 16384));
  close(fd);
  std::string cmd = std::string("python3 -c \"import struct,sys; d=open('") + path +
                    "','rb').read()\n"
                    "for o in (4096, 12288):\n"
                    " z1,t,z2,k,off,n,z3=struct.unpack_from('<8s16s8siii8s',d,o)\n"
                    " assert z1==z2==z3==bytes(8)\n"
                    " print(t.decode(),k,off,n)\"";
  FILE *py = popen(cmd.c_str(), "r");
  ASSERT_TRUE(py);
  char out[256] = {};
  size_t got = fread(out, 1, sizeof out - 1, py);
  EXPECT_EQ(0, pclose(py));
  unlink(path);
  EXPECT_EQ(std::string("SHM_EYE_CATCHER\0 11 8192 100\nSHM_EYE_CATCHER\0 0 0 0\n", 52),
            std::string(out, got));
}

TEST_F(ShmPoolTest, ExhaustionAndDamage) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  ASSERT_EQ(SHM_OK, ShmCreate(12, 5000, SHM_CREATE, &m));
  EXPECT_EQ(SHM_OK, ShmCheck());
  char *pool = static_cast<char *>(Pool());
  // Next member: leading block at 24576, data at 28672; an end of exactly
  // the limit is refused.
  ASSERT_EQ(24576, At(pool, SHM_POOL_NEXT_FREE));
  std::memcpy(pool + SHM_POOL_LIMIT, "\x00\x80\x00\x00", 4);  // limit 32768
  EXPECT_EQ(SHM_ERROR, ShmCreate(13, 4096, SHM_CREATE, &m));
  EXPECT_EQ(SHM_OK,
            ShmCreate(13, 4095 - 4096 + 1, SHM_CREATE, &m));  // a 0-byte member ends at 28672
  // A byte between the leading block and the data of key 12.
  pool[12288 + 52 + 7] = 1;
  EXPECT_EQ(SHM_ERROR, ShmCheck());
  pool[12288 + 52 + 7] = 0;
  EXPECT_EQ(SHM_OK, ShmCheck());
  // A byte after the data of key 11, before its trailing block.
  pool[8192 + 100 + 5] = 1;
  EXPECT_EQ(SHM_ERROR, ShmCheck());
  pool[8192 + 100 + 5] = 0;
  pool[4096 + 8] = 'X';  // the leading text of key 11
  EXPECT_EQ(SHM_ERROR, ShmCheck());
  // A damaged leading block does not end the member's check: the reserved
  // space behind it is still checked.
  pool[4096 + 52 + 3] = 1;
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  ipc_tf = f;
  int saved = ct_level;
  ct_level = 1;
  EXPECT_EQ(SHM_ERROR, ShmCheck());
  ct_level = saved;
  ipc_tf = nullptr;
  const std::string text = TraceFileText(f);
  std::fclose(f);
  EXPECT_NE(std::string::npos, text.find("Shared Pool=10 Key=11 EyeBefore Violation")) << text;
  EXPECT_NE(std::string::npos,
            text.find("Shared Pool=10 Key=11 Preceeding Reserved Space Violation"))
      << text;
}

TEST_F(ShmPoolTest, ProcessesCarveOneLayout) {
  constexpr int kProcs = 4;
  const int keys[] = {11, 12, 13, 14, 15, 16, 17};
  auto *offsets = static_cast<long *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  Signal start;
  pid_t pids[kProcs];
  for (int p = 0; p < kProcs; ++p)
    pids[p] = ForkChild([&, p] {
      ShmIForget();
      if (!start.Wait()) return 1;
      for (int i = 0; i < 7; ++i) {
        int key = keys[(i + p) % 7];
        void *m = nullptr, *pool = nullptr;
        if (ShmCreate(key, 1000 * key, SHM_CREATE | SHM_ATTACH, &m) != SHM_OK) return 2;
        if (ShmCreate(10, 0, SHM_IS_ATT, &pool) != SHM_OK) return 3;
        offsets[p * 8 + key - 11] = static_cast<char *>(m) - static_cast<char *>(pool);
      }
      return ShmCheck() == SHM_OK ? 0 : 4;
    });
  for (int p = 0; p < kProcs; ++p) start.Post();
  for (pid_t pid : pids) EXPECT_EQ(0, WaitChild(pid));
  std::set<long> distinct;
  for (int k = 0; k < 7; ++k) {
    for (int p = 1; p < kProcs; ++p) EXPECT_EQ(offsets[k], offsets[p * 8 + k]) << "key " << 11 + k;
    distinct.insert(offsets[k]);
  }
  EXPECT_EQ(7u, distinct.size());
  void *m = nullptr;
  for (int key : keys) ASSERT_EQ(SHM_OK, ShmCreate(key, 0, SHM_ATTACH, &m));
  EXPECT_EQ(SHM_OK, ShmCheck());
  munmap(offsets, 4096);
}

long sleeps = 0;
void CountSleep(long) { ++sleeps; }

TEST_F(ShmPoolTest, LockWordTakenOverOnlyFromEndedProcesses) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  auto *word = static_cast<int32_t *>(Pool());
  ShmISetSleep(CountSleep);
  pid_t gone = ForkChild([] { return 0; });
  ASSERT_EQ(0, WaitChild(gone));
  *word = gone;  // a holder that died
  sleeps = 0;
  EXPECT_EQ(SHM_OK, ShmPoolLock(10));
  EXPECT_EQ(getpid(), *word);
  EXPECT_EQ(0, sleeps);
  EXPECT_EQ(SHM_OK, ShmPoolUnlock(10));
  EXPECT_EQ(0, *word);
  // A live holder keeps it: unlock by another is a violation, word left.
  Signal hold, go;
  pid_t holder = ForkChild([&] {
    hold.Post();
    return go.Wait() ? 0 : 1;
  });
  ASSERT_TRUE(hold.Wait());
  *word = holder;
  EXPECT_EQ(SHM_ERROR, ShmPoolUnlock(10));
  EXPECT_EQ(holder, *word);
  go.Post();
  EXPECT_EQ(0, WaitChild(holder));
  // Once it is gone (reaped), the waiter takes the lock.
  EXPECT_EQ(SHM_OK, ShmPoolLock(10));
  EXPECT_EQ(getpid(), *word);
  // A challenged mark left by an older peer is freed after a wait.
  *word = 1;
  sleeps = 0;
  EXPECT_EQ(SHM_OK, ShmPoolUnlock(10));  // forced unlock seen, word unchanged
  EXPECT_EQ(1, *word);
  EXPECT_EQ(SHM_OK, ShmPoolLock(10));
  EXPECT_EQ(1, sleeps);
  EXPECT_EQ(getpid(), *word);
  ShmPoolUnlock(10);
}

// A writer that ignores the lock carves its own member (key 13) between the
// read of the next free offset and its check.
constexpr long kIntruderAt = 12288;
void IntruderCarves(char *pool) {
  ShmISetCarveHook(nullptr);
  std::memcpy(pool + kIntruderAt + 8, "SHM_EYE_CATCHER", 16);
  const int32_t fields[3] = {13, 16384, 64};
  std::memcpy(pool + kIntruderAt + 32, fields, sizeof fields);
  const int32_t next = 20480;
  std::memcpy(pool + SHM_POOL_NEXT_FREE, &next, 4);
}

TEST_F(ShmPoolTest, ADisturbedCarveLeavesNothingBehind) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  char *pool = static_cast<char *>(Pool());
  ASSERT_EQ(kIntruderAt, At(pool, SHM_POOL_NEXT_FREE));
  ShmISetCarveHook(IntruderCarves);
  EXPECT_EQ(SHM_ERROR, ShmCreate(12, 100, SHM_CREATE, &m));
  // No directory entry points into the intruder's member, and its leading
  // block is as it wrote it.
  for (int field = 0; field < 4; ++field)
    EXPECT_EQ(0, At(pool, ShmIDirOffset(ShmISlot(12)) + 4 * field)) << field;
  EXPECT_EQ(0, std::memcmp(pool + kIntruderAt + 8, "SHM_EYE_CATCHER", 16));
  EXPECT_EQ(13, At(pool, kIntruderAt + 32));
  EXPECT_EQ(16384, At(pool, kIntruderAt + 36));
  EXPECT_EQ(SHM_NOT_EXIST, ShmCreate(12, 0, SHM_ATTACH, &m));
  // The next carve starts behind the intruder's member.
  ASSERT_EQ(SHM_OK, ShmCreate(12, 100, SHM_CREATE, &m));
  EXPECT_EQ(pool + 24576, m);
}

int32_t *lock_word = nullptr;
long long clock_calls = 0;
// Half a second per look; on the fifth look another writer marks the lock.
long long FakeClock() {
  if (++clock_calls == 5) *lock_word = 1;
  return clock_calls * 500;
}

TEST_F(ShmPoolTest, LockTestAskedForByTheEnvironment) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  lock_word = static_cast<int32_t *>(Pool());
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  ipc_tf = f;
  int saved = ct_level;
  ct_level = 1;
  ShmISetClock(FakeClock);
  ShmISetSleep(CountSleep);
  setenv("ShmGet_LockTest", "1", 1);
  clock_calls = 0;
  EXPECT_EQ(SHM_OK, ShmCreate(12, 100, SHM_CREATE, &m));
  unsetenv("ShmGet_LockTest");
  ct_level = saved;
  ipc_tf = nullptr;
  std::rewind(f);
  std::string bytes;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::string text = TraceText(bytes);
  std::fclose(f);
  EXPECT_NE(std::string::npos, text.find("ShmGet: check lock for 1 sec")) << text;
  EXPECT_NE(std::string::npos, text.find("ShmGet: lock challange detected. Pool=10, Lock=1"))
      << text;
  EXPECT_GE(clock_calls, 20);  // ten seconds at least
  EXPECT_EQ(0, *lock_word);
}

TEST_F(ShmPoolTest, DetachingAMemberKeepsThePoolWhileAnotherIsAttached) {
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &a));
  ASSERT_EQ(SHM_OK, ShmCreate(12, 100, SHM_CREATE, &b));
  EXPECT_EQ(SHM_OK, ShmDelete(11));
  void *pool = nullptr;
  EXPECT_EQ(SHM_OK, ShmCreate(10, 0, SHM_IS_ATT, &pool));
  EXPECT_EQ(SHM_OK, ShmDelete(12));
  EXPECT_EQ(SHM_NOT_EXIST, ShmCreate(10, 0, SHM_IS_ATT, &pool));
  EXPECT_TRUE(ProcShms().empty());  // removed with its last attachment
}

// Another process keeps the pool attached while this one detaches it: a
// member attached afterwards is found in a new attachment of the pool, not
// at its old address, which maps nothing any more.
TEST_F(ShmPoolTest, MemberAfterItsPoolWasDetachedHere) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  std::memcpy(m, "member", 7);
  const int id = ShmIAdm(10).handle;
  char *other = static_cast<char *>(IpcPShmAt(id, nullptr, false));  // the other process
  ASSERT_NE(IPC_P_SHM_FAILED, other);
  const long at = static_cast<char *>(m) - static_cast<char *>(Pool());
  ASSERT_EQ(SHM_OK, ShmDelete(10));
  void *again = nullptr;
  EXPECT_EQ(SHM_NOT_EXIST, ShmCreate(11, 0, SHM_IS_ATT, &again));
  again = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 0, SHM_ATTACH, &again));
  // msync fails with ENOMEM on an address that maps nothing.
  const long page = sysconf(_SC_PAGESIZE);
  void *start = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(again) & ~(page - 1));
  ASSERT_EQ(0, msync(start, page, MS_ASYNC)) << "the old address, unmapped";
  EXPECT_STREQ("member", static_cast<char *>(again));
  EXPECT_EQ(at, static_cast<char *>(again) - static_cast<char *>(Pool()));
  EXPECT_EQ(0, IpcPShmDt(other));
}

TEST_F(ShmTest, PoolSettingsKeepWhichKeysArePools) {
  Params({{"ipc/shm_psize_41", "5000000"}, {"ipc/shm_psize_40", "0"}, {"ipc/shm_psize_05", "-10"}});
  GetShmAdm();
  EXPECT_EQ(0, ShmIMode(41));
  EXPECT_EQ(1048576, ShmIMode(40));
  EXPECT_EQ(-10, ShmIMode(5));
  EXPECT_EQ(SHM_OK, ShmSetDefaultPool(41, -40));
  EXPECT_EQ(-40, ShmIMode(41));
  EXPECT_EQ(SHM_ERROR, ShmSetDefaultPool(1007, 0));
}

}  // namespace
