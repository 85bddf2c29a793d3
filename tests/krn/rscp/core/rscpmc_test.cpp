// The conversion cache block: services of the header on a block built by
// the test, the state history, the lock protocol and the thread memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/thr/thr.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_block.h"
#include "tests/krn/rscp/rscp_capture.h"

namespace {

// Services of the conversion cache are run against a TestBlock that each test sets up for itself,
// or deliberately without one. Results are checked in three places: the return code, the fields of
// the block, and the error record or counters in the calling thread's memory. LockSpy swaps the
// lock hooks to count calls and to refuse the write permission. State history, thread key and
// hooks outlive a single test, so tests put them back or start by clearing them. F reads
// fixed-width fields, which are not terminated.
std::string F(const ZOR_UC *field, int width) { return Narrow(field, width); }

// The history as the library was loaded (constant-initialised, so this copy
// sees it before any test changes the state).
const rscpStateHist_t kAtLoad = h_ccc_state_history[0];

// Counts the lock hooks; the write permission can be refused.
struct LockSpy {
  // Static, because the hooks are plain function pointers and their lambdas cannot capture a
  // LockSpy. The constructor resets them, so only one spy may be in use at a time.
  static inline int sema, write, released;
  static inline int refuseWrite;
  LockSpy() {
    sema = write = released = 0;
    refuseWrite = 0;
    // Counts and then calls the built-in function, so the real semaphore is taken and must be
    // released again.
    rscpSetHook_GetSemaphore([](int l, int f) { return ++sema, rscph_GetSemaphore(l, f); });
    rscpSetHook_RelSemaphore([](int l, int f) { return ++released, rscph_RelSemaphore(l, f); });
    // Not passed on to a built-in function: the answer is refuseWrite itself, where 0 grants the
    // permission and any other value is returned as the error.
    rscpSetHook_GetWritePermission([](int, int) { return ++write, refuseWrite; });
  }
  ~LockSpy() {
    rscpSetHook_GetSemaphore(nullptr);
    rscpSetHook_RelSemaphore(nullptr);
    rscpSetHook_GetWritePermission(nullptr);
  }
};

// The header and the thread memory hold system-text fields: their sizes
// follow the width.
TEST(RscpBlock, LayoutIsPinned) {
#if ZOR_UC_WIDTH == 16
  const size_t header = 8120, kindOfMemory = 8096, thrMem = 3896, err = 3000;
#else
  const size_t header = 6368, kindOfMemory = 6356, thrMem = 2488, err = 1592;
#endif
  // With the wide character type the thread memory grows by 3896 - 2488 = 1408 bytes, exactly as
  // much as the error record (3000 - 1592), so all its width-dependent fields lie in that record.
  EXPECT_EQ(sizeof(rscpCCC_t), header);
  EXPECT_EQ(offsetof(rscpCCC_t, kind_of_memory), kindOfMemory);
  EXPECT_EQ(sizeof(rscpThrMem_t), thrMem);
  EXPECT_EQ(sizeof(rscpErr_t), err);
}

TEST(RscpBlock, Cache07StoresAlignDownAndRefuseBelowT2) {
  TestBlock ccc(100000, 64);
  uint32_t offset = 1;
  void *pointer = nullptr;
  ASSERT_EQ(rscpsc7__store_in_cache_7("abcde", 5, &offset, &pointer), 0);
  // Storage grows down from the end of the block: 100000 - 5 = 99995, rounded down to 99992. The
  // next 13 bytes give 99979, rounded down to 99976.
  EXPECT_EQ(offset, 99992u);
  EXPECT_EQ(pointer, reinterpret_cast<char *>(ccc.get()) + 99992);
  EXPECT_EQ(memcmp(pointer, "abcde", 5), 0);
  ASSERT_EQ(rscpsc7__store_in_cache_7("0123456789abc", 13, &offset, nullptr), 0);
  EXPECT_EQ(offset, 99976u);
  EXPECT_EQ(ccc->first_t7, 99976u);

  TraceCapture quiet(1);
  char big[60] = {};
  // 24 of the 64 bytes are already used up, so 60 more do not fit. The refusal clears both outputs
  // and leaves first_t7 alone, so a smaller store could still follow.
  EXPECT_EQ(rscpsc7__store_in_cache_7(big, sizeof big, &offset, &pointer), RSCPETOOLONG);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(ccc->first_t7, 99976u);
  const rscpErrEntry_t &e = rscple_last_error()->entry[0];
  EXPECT_EQ(F(e.key, 3), "F1A");
  EXPECT_EQ(F(e.text, 32), "ZORPARAM(rsts/ccc/cache07) small");
  EXPECT_EQ(F(e.p1, e.p1Len), "cache07&64&?&");
  // Without a check before the subtraction, 99976 - 0xFFFFFFF0 would wrap in 32 bits to 99992,
  // which looks like a valid offset. Both outputs may be null.
  EXPECT_EQ(rscpsc7__store_in_cache_7(big, 0xFFFFFFF0u, nullptr, nullptr), RSCPETOOLONG)
      << "a length above first_t7 does not wrap";
}

TEST(RscpBlock, Iso2022PairsUpToTen) {
  TestBlock ccc;
  TraceCapture quiet(1);
  for (int i = 0; i < RSCP_MAX_ISO2022; ++i) {
    // Only the last STRT byte changes, from '@' to 'I'. The BACK sequence is the same for all ten,
    // so it is the pair that has to be distinct.
    ZOR_RAW strt[3] = {0x1B, 0x24, static_cast<ZOR_RAW>('@' + i)};
    ZOR_RAW back[3] = {0x1B, 0x28, 0x42};
    ASSERT_EQ(add2022(3, strt, 3, back), 0) << i;
  }
  ZOR_RAW strt[3] = {0x1B, 0x24, 'Z'}, back[3] = {0x1B, 0x28, 0x42};
  EXPECT_EQ(add2022(3, strt, 3, back), RSCPETOOLONG);
  EXPECT_EQ(F(rscple_last_error()->entry[0].key, 3), "CP6");
  EXPECT_EQ(F(rscple_last_error()->entry[0].p1, 41), "More than 10 distinct STRT/BACK sequences");
  EXPECT_EQ(ccc->noof_iso2022_p, 10);

  ZOR_RAW eleven[11] = {};
  // The table is already full, yet the error is the one for the length: sequence lengths are
  // checked before the free space.
  EXPECT_EQ(add2022(11, eleven, 1, back), RSCPEINTERN);
  EXPECT_EQ(F(rscple_last_error()->entry[0].key, 3), "CPU");
  EXPECT_EQ(F(rscple_last_error()->entry[0].p1, 24), "TCPSRULE&CPATTR*&?&11/1 ");

  int sl = 0, bl = 0;
  const ZOR_RAW *s = nullptr, *b = nullptr;
  ASSERT_EQ(get2022ByIx(9, &sl, &s, &bl, &b), 1);
  EXPECT_EQ(sl, 3);
  EXPECT_EQ(s[2], '@' + 9);
  // Valid indexes run from 0 to the number of stored pairs minus 1; outside that range the answer
  // is 0 and not an error code.
  EXPECT_EQ(get2022ByIx(10, &sl, &s, &bl, &b), 0);
  EXPECT_EQ(get2022ByIx(-1, &sl, &s, &bl, &b), 0);
  ZOR_RAW fifth[3] = {0x1B, 0x24, '@' + 4};
  EXPECT_EQ(get2022IxBy2022(3, fifth, 3, back), 4);
  EXPECT_EQ(get2022IxBy2022(3, strt, 3, back), -1);
  // All ten pairs share this BACK sequence, and the lowest index wins. Two bytes of it do not
  // match, as the length has to agree too.
  EXPECT_EQ(get2022IxBySi(3, back), 0);
  EXPECT_EQ(get2022IxBySi(2, back), -1);
}

TEST(RscpBlock, AttachAddressesFillFiveSlots) {
  TestBlock ccc;
  LockSpy spy;
  // Leaves slot 4 as the only free one, so the block's own address must land there.
  for (int i = 0; i < 4; ++i) ccc->attach_addresses[i] = 0x1000 + i;
  int state = 0;
  EXPECT_EQ(rscpuaa__update_attach_address(3, 1, &state), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(ccc->attach_addresses[4], reinterpret_cast<uintptr_t>(ccc.get()));
  EXPECT_EQ(LockSpy::sema, 1) << "both locks taken and left to the caller";
  // The update returned with the semaphore and the write permission held, so the caller has to
  // give them back before going on.
  EXPECT_EQ(rscpReleaseWritePermissionAndSema(1), 0);

  // Already there: nothing happens.
  state = 0;
  EXPECT_EQ(rscpuaa__update_attach_address(3, 1, &state), 0);
  EXPECT_EQ(state, 0);

  // A sixth distinct address is not recorded and takes no lock.
  ccc->attach_addresses[4] = 0x2000;
  int sema = LockSpy::sema, write = LockSpy::write;
  EXPECT_EQ(rscpuaa__update_attach_address(3, 1, &state), 0);
  EXPECT_EQ(rscpuaa__update_attach_address(1, 1, &state), 0);
  EXPECT_EQ(LockSpy::sema, sema);
  EXPECT_EQ(LockSpy::write, write);
  EXPECT_EQ(state, 0);

  // Mode 1 with a refused write permission changes nothing.
  ccc->attach_addresses[2] = 0;
  // Slot 2 was just freed, so there is something to write and the locks are really requested. The
  // refusal must reach the caller and leave the slot at 0.
  LockSpy::refuseWrite = RSCPEBUSY;
  EXPECT_EQ(rscpuaa__update_attach_address(1, 1, &state), RSCPEBUSY);
  EXPECT_EQ(ccc->attach_addresses[2], 0u);
  LockSpy::refuseWrite = 0;
  EXPECT_EQ(rscpuaa__update_attach_address(2, 0, nullptr), 0);
  EXPECT_EQ(ccc->attach_addresses[2], reinterpret_cast<uintptr_t>(ccc.get()));
}

TEST(RscpBlock, RefusedWritePermissionReleasesTheSemaphore) {
  TestBlock ccc;
  LockSpy spy;
  LockSpy::refuseWrite = RSCPEBUSY;
  uint64_t id = 0;
  EXPECT_EQ(rscpGetNewICUObjectID(&id), RSCPEBUSY);
  // On an error the caller does not release anything, so the service itself must give the
  // semaphore back or the next request would fail.
  EXPECT_EQ(LockSpy::released, 1);
  EXPECT_EQ(ccc->ICUObjID, 0u);
  LockSpy::refuseWrite = 0;
  EXPECT_EQ(rscpGetNewICUObjectID(&id), 0);
  // The refused call used up no number: the first id handed out is still 1.
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(LockSpy::released, 2);
}

TEST(RscpBlock, CounterFlushMovesPendingStatistics) {
  TestBlock ccc;
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  // Different amounts for each counter, so that a value added to the wrong field would show.
  mem->pendingBytesIn = 10;
  mem->pendingBytesOut = 20;
  mem->pendingLookups = 3;
  mem->pendingObjects = 4;
  mem->pendingClones[17] = 5;
  mem->tabReadsPending[tid_TCP01] = 6;
  // Obtaining the write permission triggers the flush, because only then may the shared counters
  // in the block be changed.
  ASSERT_EQ(rscpRequestSemaAndWritePermission(1), 0);
  EXPECT_EQ(rscpReleaseWritePermissionAndSema(1), 0);
  EXPECT_EQ(ccc->conv_bytes_in, 10u);
  EXPECT_EQ(ccc->conv_bytes_out, 20u);
  EXPECT_EQ(ccc->lookups, 3u);
  EXPECT_EQ(ccc->create_objects, 4u);
  EXPECT_EQ(ccc->clone_counts[17], 5u);
  EXPECT_EQ(ccc->table_reads[tid_TCP01], 6u);
  // The pending values are cleared once moved; otherwise the next flush would count them twice.
  EXPECT_EQ(mem->pendingBytesIn + mem->pendingLookups + mem->tabReadsPending[tid_TCP01], 0u);

  // Not while the cache is not initialised: the values wait.
  rscpss__set_h_ccc_state(CCC_reinitialize);
  mem->pendingLookups = 1;
  // Called directly, to test the state check without the locks around it.
  rscp1agwp__once_after_i_got_write_permission();
  EXPECT_EQ(mem->pendingLookups, 1u);
  // This thread's memory lives on after the test, so the waiting lookup is dropped before a later
  // flush can count it.
  mem->pendingLookups = 0;
}

std::string Stamp(int n) {
  char buf[32];
  // 14 fixed digits and two from n make the 16 characters of a stamp; the remainder keeps n to two
  // digits.
  snprintf(buf, sizeof buf, "20260101000000%02d", n % 100);
  return buf;
}

TEST(RscpBlock, StateHistoryKeepsSevenEntries) {
  static int tick = 0;
  tick = 0;
  rscpSetHook_rslgtstamp([](ZOR_UC *s) { memcpyUc(s, Widen(Stamp(++tick)).c_str(), 16); });
  EXPECT_EQ(kAtLoad.state, CCC_fresh);
  EXPECT_EQ(F(kAtLoad.stamp, 16), "2000010100000000");
  // Eight changes for seven entries, newest first: entry 0 holds state 4 with stamp 08, entry 6
  // holds state 2 with stamp 02, and the first change to state 1 has dropped out.
  int states[] = {1, 2, 5, 2, 3, 0, 1, 4};
  for (int s : states) rscpss__set_h_ccc_state(s);
  rscpSetHook_rslgtstamp(nullptr);
  EXPECT_EQ(h_ccc_state.load(), 4);
  for (int i = 0; i < RSCP_STATE_HISTORY; ++i) {
    EXPECT_EQ(h_ccc_state_history[i].state, states[7 - i]) << i;
    EXPECT_EQ(F(h_ccc_state_history[i].stamp, 16), Stamp(8 - i)) << i;
  }
  // Tests that run without a block expect the fresh state, so it is set back here.
  rscpss__set_h_ccc_state(CCC_fresh);
}

TEST(RscpBlock, StatusWithAndWithoutBlock) {
  // Neither null nor a real address, so the check shows that the status call clears it when there
  // is no block.
  rscpCCC_t *base = reinterpret_cast<rscpCCC_t *>(1);
  ZOR_UC name[14];
  uint32_t length = 1;
  EXPECT_EQ(rscps_status(&base, name, 14, &length), CCC_fresh);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(length, 0u);
  // The name is padded with blanks to the given 14 characters, hence the comparison by width.
  EXPECT_EQ(F(name, 14), "no memory     ");
  TestBlock ccc(10000, 0);
  EXPECT_EQ(rscps_status(&base, name, 14, &length), CCC_initialized);
  EXPECT_EQ(base, ccc.get());
  EXPECT_EQ(length, 10000u);
  EXPECT_EQ(F(name, 14), "malloc        ");
  EXPECT_EQ(rscps_status(nullptr, nullptr, 0, nullptr), CCC_initialized);
}

TEST(RscpBlock, SmallServices) {
  TestBlock ccc(10000, 0);
  rscpmd_memory_destroy(9000, 16, 0xAB);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(ccc.get())[9015], 0xAB);
  // 9990 + 100 passes the end at 10000. The request is dropped as a whole and not shortened, so
  // byte 9995 keeps its 0.
  rscpmd_memory_destroy(9990, 100, 0xAB);  // beyond the block: refused
  EXPECT_EQ(reinterpret_cast<unsigned char *>(ccc.get())[9995], 0);

  const ZOR_UC rows[][5] = {cU("8000"), cU("1100"), cU("4103")};
  EXPECT_LT(rscpccp__cmp_codepage(rows[1], rows[0]), 0);
  EXPECT_GT(rscpcl__cmp_lookup(rows[2], rows[1]), 0);
  EXPECT_EQ(rscpccp__cmp_codepage(rows[1], cU("1100")), 0);

  EXPECT_EQ(Narrow(rscpmc5Id(0)).rfind("@(#) $Id: ", 0), 0u);
  EXPECT_EQ(Narrow(rscpmc5Id(0)).substr(Narrow(rscpmc5Id(0)).size() - 22),
            "$ ZOR, withTHREAD_SAFE");
  EXPECT_EQ(Narrow(rscpmc5Id(1)).rfind("//", 0), 0u);
  EXPECT_EQ(Narrow(rscpmc5Id(2)), "1");
  EXPECT_EQ(Narrow(rscpmc5Id(3)), "0");

  // The totals run on for the life of the thread and the process, so the test compares with the
  // values before the call.
  const uint64_t thread = rscpgtm__get_thread_mem()->tabReadsTotal[tid_TCPDB];
  const uint64_t process = h_table_reads[tid_TCPDB];
  rscpThrMem_t *mem = rscpitrc__incr_table_read_counter(tid_TCPDB);
  EXPECT_EQ(mem, rscpgtm__get_thread_mem());
  EXPECT_EQ(mem->tabReadsTotal[tid_TCPDB], thread + 1);
  EXPECT_EQ(h_table_reads[tid_TCPDB], process + 1);
  // A table number out of range still yields the thread memory, so callers can use the result
  // without a check.
  EXPECT_EQ(rscpitrc__incr_table_read_counter(99), mem);
}

TEST(RscpBlock, ServicesWithoutABlock) {
  // Precondition of the test: an earlier one that left its block behind would change every answer
  // below. Stores report RSCPECALL, while lookups just answer that nothing was found.
  ASSERT_EQ(rscpmpGet(), nullptr);
  ZOR_RAW b[1] = {0};
  EXPECT_EQ(rscpsc7__store_in_cache_7(b, 1, nullptr, nullptr), RSCPECALL);
  EXPECT_EQ(add2022WithoutSema(1, b, 1, b), RSCPECALL);
  EXPECT_EQ(get2022ByIx(0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(get2022IxBySi(1, b), -1);
  EXPECT_EQ(rscpuaa__update_attach_address(3, 1, nullptr), 0);
  uint64_t id = 0;
  EXPECT_EQ(rscpGetNewICUObjectID(&id), RSCPECALL);
}

TEST(RscpBlock, ThreadMemoryIsPerThreadAndDroppedAtUnload) {
  const unsigned long errors = rscpmctec_thread_error_count.load();
  rscpThrMem_t *mine = rscpgtm__get_thread_mem();
  EXPECT_EQ(mine, rscpgtm__get_thread_mem());
  rscpThrMem_t *other = nullptr;
  std::thread([&] {
    other = rscpgtm__get_thread_mem();
    EXPECT_EQ(other->err.count, 0);
    EXPECT_EQ(F(other->err.initFunc, 30), std::string(30, ' '));
    EXPECT_EQ(other->pendingLookups + other->appendFlag, 0u);
  }).join();
  // Only the addresses are compared; after the join the other thread's memory may be gone and must
  // not be read.
  EXPECT_NE(other, mine);
  EXPECT_EQ(rscp_rfcpro_exit(), THR_ERR_OK);
  EXPECT_EQ(rscp_rfcpro_exit(), THR_ERR_INVALID_PARAM) << "the key is gone";
  // The pointers fetched before the unload are stale now. The next request creates the key and a
  // fresh memory again.
  rscpThrMem_t *again = rscpgtm__get_thread_mem();
  EXPECT_EQ(again->err.count, 0) << "a new memory after the unload";
  EXPECT_EQ(rscpmctec_thread_error_count.load(), errors);
}

TEST(RscpBlock, NoKeyLeftFallsBackToTheEmergencyMemory) {
  rscp_rfcpro_exit();  // start without the converter's key
  std::vector<pthread_key_t> keys;
  pthread_key_t k;
  while (keys.size() < 100000 && pthread_key_create(&k, nullptr) == 0) keys.push_back(k);
  unsigned long errors = rscpmctec_thread_error_count.load();
  testing::internal::CaptureStderr();
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  int rc = rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, cU("@(#) x.c#1"), 1, 2, cU("still recorded"),
                        cU("K"), nullptr, 0, nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  // Given back before the checks, since the last one needs a free key to get a normal thread
  // memory.
  for (pthread_key_t key : keys) pthread_key_delete(key);
  EXPECT_EQ(mem, &h_rscpmc5_emergency_buffer);
  EXPECT_EQ(rc, RSCPEIO);
  EXPECT_EQ(F(h_rscpmc5_emergency_buffer.err.entry[0].text, 14), "still recorded");
  // At least two failures: one for the direct request and one for the request made while recording
  // the error.
  EXPECT_GE(rscpmctec_thread_error_count.load(), errors + 2);
  EXPECT_EQ(err.rfind("rscpmc5: ThrKeyGet failed\n", 0), 0u) << err;
  EXPECT_NE(rscpgtm__get_thread_mem(), &h_rscpmc5_emergency_buffer)
      << "a key again once one is free";
}

TEST(RscpHooksDefault, Fill222LeavesTheBlockAsMallocGaveIt) {
  // A block of the same size freed just before comes back from the
  // allocator's cache with its old bytes (or the sanitizer's own pattern):
  // anything but 222 everywhere.
  void *old = malloc(256);
  // Zeros differ from 222, so if the allocator hands the same block out again, a default that
  // really filled with 222 is still told apart.
  memset(old, 0, 256);
  free(old);
  auto *p = static_cast<unsigned char *>(rscpHook_rstg_get(2, 0, cU("RSCPML  "), 256, 222, -1));
  ASSERT_NE(p, nullptr);
  int filled = 0;
  for (int i = 0; i < 256; ++i) filled += p[i] == 222;
  // 222 as the fill value means no filling; an ordinary fill would have set all 256 bytes.
  EXPECT_LT(filled, 256);
  EXPECT_EQ(rscpHook_rstg_free(2, p, 254, -1), 0);
}

}  // namespace
