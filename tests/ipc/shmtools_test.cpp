/*
 * Exercises the calls that describe, dump and subdivide shared-memory segments, and those that
 * create and delete one for a given system number. Tests create segments, write a few telling
 * bytes and compare the answers with another view: the system's segment list, the dump file on
 * disk or a forked child. Dumps land in the current directory under a name made from the key, so
 * every test runs in a temporary directory of its own.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc/shmint.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

namespace {

class ShmToolsTest : public IpcNsTest {
 protected:
  void SetUp() override {
    IpcNsTest::SetUp();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/shmtoolsXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    ASSERT_TRUE(getcwd(old_, sizeof old_));
    ASSERT_EQ(0, chdir(dir));
  }
  void TearDown() override {
    // Leaves the directory before it is removed, so that the process does not stay in a deleted
    // one.
    EXPECT_EQ(0, chdir(old_));
    std::system(("rm -rf " + dir_).c_str());
    IpcNsTest::TearDown();
  }
  std::string dir_;
  char old_[4096];
};

struct Seen {
  int rc;
  unsigned key;
  unsigned long size, used;
  void *addr;
  std::string map;
  int os_key, handle, attachments;
};
Seen Info(int from) {
  Seen s{};
  // Ten map characters and the terminating zero.
  ZOR_UC map[11] = {};
  s.rc =
      ShmInfo64(from, &s.key, &s.size, &s.addr, &s.used, map, &s.os_key, &s.handle, &s.attachments);
  s.map = Narrow(map);
  return s;
}

TEST_F(ShmToolsTest, InfoWalksTheKnownSegments) {
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(3, 80, SHM_CREATE, &a));
  static_cast<char *>(a)[0] = 1;
  ASSERT_EQ(SHM_OK, ShmCreate(1002, 4096, SHM_CREATE, &b));
  static_cast<char *>(b)[4095] = 1;
  // The search takes the first known key at or above the start, here 3. Used is the position after
  // the last non-zero byte, and each map character stands for a tenth of the segment. The system
  // key is 10000 + 3.
  Seen s = Info(0);
  EXPECT_EQ(SHM_OK, s.rc);
  EXPECT_EQ(3u, s.key);
  EXPECT_EQ(80u, s.size);
  EXPECT_EQ(a, s.addr);
  EXPECT_EQ(1u, s.used);
  EXPECT_EQ("#_________", s.map);
  EXPECT_EQ(10003, s.os_key);
  EXPECT_EQ(1, s.attachments);
  s = Info(95);  // continues with the host-wide keys
  EXPECT_EQ(1002u, s.key);
  EXPECT_EQ(4096u, s.used);
  EXPECT_EQ("_________#", s.map);
  s = Info(1003);
  EXPECT_EQ(SHM_NOT_EXIST, s.rc);
  EXPECT_EQ(0u, s.key);
  // Known but not attached here.
  ShmILoc(3) = ShmLocSlot{};
  // Without a local address the contents cannot be looked at: used falls back to the full size and
  // the map shows question marks.
  s = Info(1);
  EXPECT_EQ(80u, s.used);
  EXPECT_EQ("??????????", s.map);
  int size = 0, used = 0, os_key, handle, att;
  unsigned key;
  void *addr;
  // The form with int sizes also takes a null map; from 4 on it finds key 1002.
  EXPECT_EQ(SHM_OK, ShmInfo(4, &key, &size, &addr, &used, nullptr, &os_key, &handle, &att));
  EXPECT_EQ(4096, size);
}

TEST_F(ShmToolsTest, DumpFile) {
  void *p = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(5, 4096, SHM_CREATE, &p));
  ASSERT_EQ(SHM_OK, ShmDump(5));
  struct stat st {};
  ASSERT_EQ(0, stat("D05.SHM", &st));
  // The header has 20 bytes: a 4-byte key, then size and stored length of 8 bytes each. An
  // all-zero segment still stores one byte, hence 21.
  EXPECT_EQ(21, st.st_size);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The format "<iqq" means little-endian without padding, so a header written with alignment gaps
  // would not match.
  FILE *py = popen(
      "python3 -c \"import struct; d=open('D05.SHM','rb').read(); print(struct.unpack_from('<iqq',d), d[20:])\"",
      "r");
  ASSERT_TRUE(py);
  char out[128] = {};
  size_t n = fread(out, 1, sizeof out - 1, py);
  EXPECT_EQ(0, pclose(py));
  EXPECT_EQ("(5, 4096, 1) b'\\x00'\n", std::string(out, n));
  // The stored length follows the last non-zero byte.
  static_cast<char *>(p)[99] = 7;
  // Byte 99 makes the stored length 100, so the file has 20 + 100 bytes. The second dump replaces
  // the first.
  ASSERT_EQ(SHM_OK, ShmDump(5));
  ASSERT_EQ(0, stat("D05.SHM", &st));
  EXPECT_EQ(120, st.st_size);
  // Refusals make no file and follow no link.
  EXPECT_EQ(SHM_INVALID, ShmDump(90));
  EXPECT_EQ(SHM_ERROR, ShmDump(6));
  EXPECT_NE(0, access("D06.SHM", F_OK));
  // The link's target does not exist. Following the link would create it, which the access check
  // below would notice.
  ASSERT_EQ(0, symlink("victim", "D07.SHM"));
  ASSERT_EQ(SHM_OK, ShmCreate(7, 4096, SHM_CREATE, &p));
  EXPECT_EQ(SHM_ERROR, ShmDump(7));
  EXPECT_NE(0, access("victim", F_OK));
}

// Under a file-size limit the dump is cut: the cut file stays for what it
// shows, and the call reports the failure.
TEST_F(ShmToolsTest, CutDumpIsAFailure) {
  void *p = nullptr;
  constexpr unsigned long kSize = 1u << 20;
  ASSERT_EQ(SHM_OK, ShmCreate(8, kSize, SHM_CREATE, &p));
  // A non-zero last byte makes the whole megabyte count as used, far beyond the 64 KB limit.
  static_cast<char *>(p)[kSize - 1] = 1;
  struct rlimit old {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit cut = old;
  // Only the soft limit is lowered, so an ordinary process may raise it again.
  cut.rlim_cur = 64 * 1024;
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &cut));
  const int rc = ShmDump(8);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(SHM_ERROR, rc);
  struct stat st {};
  ASSERT_EQ(0, stat("D08.SHM", &st));
  EXPECT_EQ(64 * 1024, st.st_size);
}

// A host-wide key is named whole: its dump does not overwrite the dump of
// the system key with the same last two digits.
TEST_F(ShmToolsTest, DumpFilesOfKeysOneAndOneThousandAndOne) {
  void *one = nullptr, *host = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(1, 4096, SHM_CREATE, &one));
  ASSERT_EQ(SHM_OK, ShmCreate(1001, 4096, SHM_CREATE, &host));
  // Byte 9 gives 10 stored bytes and a file of 30, against 21 for key 1, so the sizes tell the two
  // dumps apart.
  static_cast<char *>(host)[9] = 1;
  ASSERT_EQ(SHM_OK, ShmDump(1));
  ASSERT_EQ(SHM_OK, ShmDump(1001));
  struct stat st {};
  ASSERT_EQ(0, stat("D01.SHM", &st));
  EXPECT_EQ(21, st.st_size);
  ASSERT_EQ(0, stat("D1001.SHM", &st));
  EXPECT_EQ(30, st.st_size);
  int32_t key = 0;
  FILE *f = fopen("D01.SHM", "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(1u, fread(&key, sizeof key, 1, f));
  fclose(f);
  EXPECT_EQ(1, key);
}

TEST_F(ShmToolsTest, DirectorySegments) {
  // Layout: 40 bytes of header and 24 per array put the first array at 40 + 2 * 24 = 88. Its 3 * 5
  // = 15 bytes are rounded up to 16, so the second starts at 104 and ends at 112.
  SHM_BIG_ITEM items[2] = {{3, 5, nullptr}, {1, 8, nullptr}};
  int count = 2;
  ASSERT_EQ(SHM_OK, ShmBigCreate(20, items, &count, SHM_CREATE));
  EXPECT_EQ(2, count);
  void *base = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(20, 0, SHM_IS_ATT, &base));
  EXPECT_EQ(static_cast<char *>(base) + 88, items[0].ptr);
  EXPECT_EQ(static_cast<char *>(base) + 104, items[1].ptr);
  EXPECT_EQ(112u, FindProcShm(ProcShms(), 10020)->size);
  std::memcpy(items[1].ptr, "8 bytes", 8);
  // Another process finds the arrays by key alone.
  pid_t child = ForkChild([] {
    // A forked child inherits the parent's bookkeeping; it is dropped so that the lookup really
    // goes by key.
    ShmIForget();
    SHM_BIG_ITEM got[2] = {};
    int n = 1;
    // Room for one array of two gives SHM_SHORT and sets n to the number needed, so the second
    // call fits.
    if (ShmBigCreate(20, got, &n, SHM_ATTACH) != SHM_SHORT || n != 2) return 1;
    if (ShmBigCreate(20, got, &n, SHM_ATTACH | SHM_CREATE) != SHM_OK) return 2;
    if (got[0].count != 3 || got[0].size != 5 || got[1].count != 1 || got[1].size != 8) return 3;
    return std::strcmp(static_cast<char *>(got[1].ptr), "8 bytes") == 0 ? 0 : 4;
  });
  EXPECT_EQ(0, WaitChild(child));
  // Arrays whose sizes, rounded up, pass what the directory can count
  // together are refused, not laid out over a total that wrapped.
  SHM_BIG_ITEM huge[2] = {{1, LONG_MAX / 2, nullptr}, {1, LONG_MAX / 2, nullptr}};
  int two = 2;
  // LONG_MAX / 2 rounds up to 2^62, and twice that is one more than a long holds. The attach then
  // shows that the refusal left no segment.
  EXPECT_EQ(SHM_INVALID, ShmBigCreate(22, huge, &two, SHM_CREATE));
  EXPECT_EQ(SHM_NOT_EXIST, ShmBigCreate(22, huge, &two, SHM_ATTACH));
  EXPECT_EQ(SHM_INVALID, ShmBigCreate(20, nullptr, &count, SHM_ATTACH));
  EXPECT_EQ(SHM_INVALID, ShmBigCreate(20, items, &count, SHM_IS_ATT));
  EXPECT_EQ(SHM_NOT_EXIST, ShmBigCreate(21, items, &count, SHM_ATTACH));
  // A damaged directory is refused, not followed.
  std::memcpy(static_cast<char *>(base) + 4, "\x40\x42\x0f\x00", 4);  // 1000000 arrays
  // A count above the damaged one rules out SHM_SHORT, so the refusal must come from the directory
  // itself.
  count = 2000000;
  EXPECT_EQ(SHM_ERROR, ShmBigCreate(20, items, &count, SHM_ATTACH));
  // Puts the true number back, so that the next damage is the only one.
  std::memcpy(static_cast<char *>(base) + 4, "\x02\x00\x00\x00", 4);
  long far = 4096;
  // Overwrites the last 8 bytes of the second entry; 4096 lies beyond the segment's 112 bytes.
  std::memcpy(static_cast<char *>(base) + 40 + 24 + 16, &far, 8);
  count = 2;
  EXPECT_EQ(SHM_ERROR, ShmBigCreate(20, items, &count, SHM_ATTACH));
}

TEST_F(ShmToolsTest, CreateAndDeleteForASystemNumber) {
  SHM_LOC_SLOT slot{};
  EXPECT_EQ(SHM_INVALID, ShmAlCreate(7, 5, 4096, SHM_CREATE, nullptr));
  EXPECT_EQ(SHM_INVALID, ShmAlCreate(100, 5, 4096, SHM_CREATE, &slot));
  ASSERT_EQ(SHM_OK, ShmAlCreate(7, 5, 4096, SHM_CREATE, &slot));
  EXPECT_NE(nullptr, slot.ptr);
  EXPECT_EQ(SHM_PROT_RW, slot.prot);
  // 10000 + 7 * 100 + 5: the system number goes into the hundreds.
  ASSERT_NE(nullptr, FindProcShm(ProcShms(), 10705));
  EXPECT_EQ(SHM_OK, ShmAlDelete(7, 5, &slot));
  EXPECT_EQ(nullptr, slot.ptr);
  EXPECT_TRUE(ProcShms().empty());
}

}  // namespace
