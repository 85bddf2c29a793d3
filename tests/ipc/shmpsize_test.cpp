/*
 * Checks the size estimates that the shared-memory code computes for its keys from profile
 * parameters, and the messages it gives about them. Most tests put parameters into a fresh store,
 * run the computation and read the resulting row of a key. Where printed errors matter, the work
 * runs in a forked child whose standard output comes back through a pipe, so the child's store and
 * descriptors do not touch the parent's. The trace test instead points the process-wide trace file
 * and level at a temporary file and must put them back.
 */
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/ipc.h"
#include "ipc/shmint.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

namespace {

using ShmPsizeTest = IpcNsTest;

// Estimates from a store holding `pairs` besides the built-in values.
void Estimates(std::initializer_list<std::pair<const char *, const char *>> pairs) {
  // The pairs must be in the store before the last step, because the estimates are computed from
  // what the store holds then.
  ShmIForget();
  FreshStore(pairs);
  ShmIComputeEstimates();
}

// An initializer_list only refers to its pairs. They live as long as the array initialized with
// them, so a case must not outlive the table it stands in.
struct EstimateCase {
  std::initializer_list<std::pair<const char *, const char *>> params;
  long key;
  unsigned long estimate;
};

TEST_F(ShmPsizeTest, KeyEstimates) {
  // Expected values are spelled as the terms they consist of. For key 42 an entry count of 1000
  // gives 1000 / 500 + 1 = 3, then 3 * 1000 + 50 = 3050 times 176, plus 8192. For -1 the count
  // becomes 2147483647, the quotient plus one 4294968, and the UL suffix keeps the product from
  // overflowing an int.
  const EstimateCase cases[] = {
      {{}, 30, 3072},  // built-in values: two dialog work processes
      {{}, 31, 3612000},
      {{{"rdisp/ROLL_SHM", "1"}, {"rdisp/ro_blks", "20000"}}, 9, 16384 + 100},
      {{{"rdisp/ROLL_SHM", "1"}, {"rdisp/ro_blks", "100000000"}}, 9, 8388608 + 100},
      {{{"rdisp/ROLL_SHM", "2"}}, 9, 2 * 8192 + 100},
      {{}, 9, 0},
      {{}, 2, 1968 * 2 + 25680 + 10260},
      {{{"rdisp/tm_max_no", "3"}}, 2, 1968 * 2 + 4 * 25680 + 10260},
      {{}, 62, 1048576 * 80 + 2097152},
      {{}, 49, 13 * ((32000 + 130124 + 6720 + 600 + 113400 + 100000) / 10) + 2000000},
      {{{"rspo/global_shm/job_list", "100"}},
       49,
       13 * ((32000 + 83600 + 88324 + 6720 + 600 + 113400 + 100000) / 10) + 2000000},
      {{{"rsdb/ntab/entrycount", "1000"}}, 42, 176 * 3050 + 8192},
      // The sign bit is cleared: a huge entry count, not a negative one.
      {{{"rsdb/ntab/entrycount", "-1"}}, 42, 176 * ((2147483647UL / 500 + 1) * 1000 + 50) + 8192},
      {{}, 76, 0},
      {{{"tvxj/enable", "on"}, {"rdisp/max_jvm", "REM=DEFAULT,RFC=3;X=4 RFC x"}},
       76,
       512 * 7 + 1551648},
      {{{"tvxj/enable", "maybe"}, {"rdisp/max_jvm", "REM=5"}}, 76, 0},
      {{}, 58900100, 4096},
      {{{"ZORSYSTEM", "07"}, {"scsa/shm/size", "9000"}}, 58900107, 9000},
      // A million Java machines or more count as well.
      {{{"tvxj/enable", "on"}, {"rdisp/max_jvm", "RFC=2000000"}}, 76, 1025552672},
      {{{"tvxj/enable", "on"}, {"rdisp/max_jvm", "RFC=2000000"}}, 77, 512501024},
      // System 99's key lies outside the keys of row 121: row 0 takes it.
      {{{"ZORSYSTEM", "99"}, {"scsa/shm/size", "9000"}}, 58900199, 9000},
      {{{"ZORSYSTEM", "99"}, {"scsa/shm/size", "9000"}}, 0, 9000},
      {{{"ZORSYSTEM", "99"}, {"scsa/shm/size", "9000"}}, 58900100, 0},
  };
  for (const EstimateCase &c : cases) {
    // Keys repeat in the table (9 stands in four rows), so the key in a failure message narrows
    // the search but does not name the row.
    SCOPED_TRACE(c.key);
    Estimates(c.params);
    EXPECT_EQ(c.estimate, ShmIPsizeRow(c.key).estimate);
  }
}

TEST_F(ShmPsizeTest, PoolRecommendations) {
  // Pool 10 with one member whose estimate plus 128 is 10000000.
  Estimates({{"zcsa/calendar_area", "9999872"},
             {"ipc/shm_psize_12", "0"},
             {"ipc/shm_psize_13", "0"},
             {"ipc/shm_psize_14", "0"},
             {"ipc/shm_psize_15", "0"},
             {"ipc/shm_psize_16", "0"},
             {"ipc/shm_psize_17", "0"}});
  // With 12 to 17 set to 0, key 11 is the one member left: 9999872 + 128 = 10000000. The row is
  // copied, so the next computation does not change it. The expected estimate lies 4000000 above
  // the sum.
  ShmPsizeRow pool = ShmIPsizeRow(10);
  EXPECT_EQ(1, pool.members);
  EXPECT_EQ(60000000UL, pool.sum);
  EXPECT_EQ(64000000UL, pool.estimate);
  // One tiny member.
  Estimates({{"ipc/shm_psize_11", "0"},
             {"ipc/shm_psize_12", "0"},
             {"ipc/shm_psize_13", "0"},
             {"ipc/shm_psize_14", "0"},
             {"ipc/shm_psize_15", "0"},
             {"ipc/shm_psize_17", "0"}});
  // Now 16 is the member left. Its size hardly counts, yet the estimate stays at 54000000, so the
  // larger part of a pool's estimate does not come from its members.
  EXPECT_EQ(54000000UL, ShmIPsizeRow(10).estimate);
  // Pools 20 and 50 are never read, so never sum.
  EXPECT_EQ(0, ShmIPsizeRow(50).setting);
}

TEST_F(ShmPsizeTest, MemberSizeAgainstItsEstimate) {
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  ipc_tf = f;
  // Level and trace file are global, so both are put back before the file is closed; a later trace
  // would otherwise write to a closed stream.
  int saved = ct_level;
  ct_level = 1;
  const long ten_mb = 10L * 1048576;
  SHM_CHK_ESTIM_VS_EFF_SIZE(10, 11, ten_mb, ten_mb + 150 * 1024);
  // The file position tells how much was written so far: 0 means that 150 KB above 10 MB, about
  // 1.5 %, gave no message.
  long quiet = std::ftell(f);
  SHM_CHK_ESTIM_VS_EFF_SIZE(10, 11, ten_mb, ten_mb + 3 * 1048576);
  SHM_CHK_ESTIM_VS_EFF_SIZE(10, 12, ten_mb, ten_mb - 3 * 1048576);
  ct_level = 0;
  SHM_CHK_ESTIM_VS_EFF_SIZE(10, 13, ten_mb, ten_mb * 9);
  ct_level = saved;
  ipc_tf = nullptr;
  // C requires a repositioning call between writing and reading the same stream.
  std::rewind(f);
  std::string bytes;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::string text = TraceText(bytes);
  std::fclose(f);
  EXPECT_EQ(0, quiet);
  // 10 MB are 10240 KB and 13 MB are 13312 KB; the difference of 3072 KB is 30 % of the estimate.
  // Too large is a warning, while the same distance below is only an information.
  EXPECT_NE(
      std::string::npos,
      text.find(
          "*** WARN:  SHM 11 in POOL 10    10240 KB estimated     13312 KB real (   +3072 KB    +30 %)"))
      << text;
  EXPECT_NE(
      std::string::npos,
      text.find(
          "*** INFO  SHM 12 in POOL 10    10240 KB estimated      7168 KB real (   -3072 KB    -30 %)"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("SHM 13"));
}

// What body writes to standard output in a child with a fresh store;
// *rc: the child's result.
std::string StdoutOfChild(const std::function<int()> &body, int *rc) {
  int fds[2];
  // *rc stays as the caller set it here. Callers start it at -1, so their check for 0 fails as
  // well.
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = ForkChild([&] {
    dup2(fds[1], 1);
    PfIResetForTest(nullptr);
    zorpardem();
    const int r = body();
    // Output to a pipe is fully buffered, so it is flushed before the child ends.
    std::fflush(stdout);
    return r;
  });
  // The read below ends only when no write end is open, so the parent must close its own.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // The pipe is drained before the child is waited for. In the other order a child that filled the
  // pipe would block, and the parent with it.
  close(fds[0]);
  *rc = WaitChild(child);
  return out;
}

TEST_F(ShmPsizeTest, FractionalPoolSizeIsReportedAndCountsAsZero) {
  int rc = -1;
  const std::string out = StdoutOfChild(
      [] {
        ZORPARAM_PAIR p[] = {{cU("ipc/shm_psize_10"), cU("1.5")}, {nullptr, nullptr}};
        if (zorsetparam(p, 0) != 0) return 1;
        // Both sizes must count as 0. Result 1 means that the parameters could not be set, 2 that
        // a size was not 0.
        long v = GetPsize(10) + GetPsize(1500);
        return v == 0 ? 0 : 2;
      },
      &rc);
  EXPECT_EQ(0, rc);
  // The whole output is compared, so an additional message fails the test too.
  EXPECT_EQ(
      "***ERROR: Parameter value too large: ipc/shm_psize_10 =1.5\n"
      "***ERROR: Missing parameter: ipc/shm_psize_1500\n",
      out);
}

// System 99's key has no pool-size setting of its own: its estimate says so.
TEST_F(ShmPsizeTest, SystemNinetyNineMissesItsPoolSizeSetting) {
  int rc = -1;
  const std::string out = StdoutOfChild(
      [] {
        ZORPARAM_PAIR p[] = {{cU("ZORSYSTEM"), cU("99")}, {nullptr, nullptr}};
        if (zorsetparam(p, 0) != 0) return 1;
        ShmIComputeEstimates();
        return 0;
      },
      &rc);
  EXPECT_EQ(0, rc);
  EXPECT_NE(std::string::npos, out.find("***ERROR: Missing parameter: ipc/shm_psize_58900199\n"))
      << out;
}

// The required total counts every row's estimate, a pool's members as well
// as the pool; the largest estimate is the largest of them all.
TEST_F(ShmPsizeTest, TotalsCountEveryRow) {
  Estimates({{"zcsa/calendar_area", "900000000"}});
  ASSERT_EQ(0, ComputeShmPsizes());
  // Makes sure that 11 really is inside a pool; otherwise the total would not show that members
  // are counted beside their pool.
  ASSERT_LT(ShmIPsizeRow(11).setting, 0);  // a member of pool 10
  unsigned long sum = 0, largest = 0;
  for (long key = 0; key <= 99; ++key) {
    unsigned long e = ShmIPsizeRow(key).estimate;
    sum += e;
    largest = e > largest ? e : largest;
  }
  // Keys from 1001 on enter the sum but not the search for the largest, which therefore has to lie
  // among keys 0 to 99.
  for (long key = 1001; key <= 1020; ++key) sum += ShmIPsizeRow(key).estimate;
  sum += ShmIPsizeRow(58900100).estimate;
  ShmSystemFigures f = ShmISystemFigures();
  EXPECT_EQ(sum, f.req_size_of_all);
  EXPECT_EQ(largest, f.req_max_size);
  EXPECT_GE(f.req_size_of_all, ShmIPsizeRow(10).estimate + 900000000UL);
}

TEST_F(ShmPsizeTest, SystemProbesLeaveNothingBehind) {
  ASSERT_EQ(0, ComputeShmPsizes());
  ShmSystemFigures f = ShmISystemFigures();
  EXPECT_EQ(100, f.max_nr_of_shm);
  EXPECT_GE(f.max_size_of_shm, 1UL << 30);
  EXPECT_GT(f.adv_max_size, f.req_max_size);
  // Segments made while probing the limits must be gone again.
  EXPECT_TRUE(ProcShms().empty());
}

}  // namespace
