// Entry points of other kernel services: the storage manager, the system
// log's stamps, the hex dump, the language runtime's settings, and the
// exits that no longer end the process or thread.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <clocale>

#include "krn/runt/runt.h"
#include "tests/include/uctest.h"

namespace {

// Records runtime errors instead of letting them pass unseen.
struct RabaxSpy {
  // Static because the hook lambda captures nothing and so cannot reach a particular spy. The
  // lists are shared, so two spies must not be alive together.
  static inline std::vector<std::string> errors;
  // Entry i holds the variable texts of errors[i]; both lists grow in the same hook call.
  static inline std::vector<std::vector<std::string>> vars;
  // The hook that was in place before, put back by the destructor so that spies do not outlive
  // their test.
  ZF_RABAX_EXIT_HOOK old;
  // Clears the shared lists before the hook goes in, so reports from an earlier test are not
  // counted here.
  RabaxSpy() {
    errors.clear();
    vars.clear();
    old = zf_RabaxExitHook([](const ZOR_UC *, const ZOR_UC *error, int, const ZOR_UC *,
                              const ZOR_UC *const *texts, int count) {
      // The texts are copied into strings at once, because the runtime may reuse its variables
      // after the hook returns.
      errors.emplace_back(Narrow(error));
      vars.emplace_back();
      for (int i = 0; i < count; ++i) vars.back().push_back(Narrow(texts[i]));
    });
  }
  ~RabaxSpy() { zf_RabaxExitHook(old); }
};

// The defaulted comparison covers the four numbers together, so one expectation can state that a
// call changed nothing.
struct Stats {
  long blocks, bytes, maxBlocks, maxBytes;
  bool operator==(const Stats &) const = default;
};
// Tests compare two snapshots and never absolute numbers, since blocks from elsewhere in the
// process may already be counted.
Stats Now() {
  Stats s{};
  rstg_get_stats(&s.blocks, &s.bytes, &s.maxBlocks, &s.maxBytes);
  return s;
}

TEST(RuntStorage, CountsAndMaxima) {
  Stats base = Now();
  // A request for 0 bytes gives null and must leave the maxima as well as the current counts
  // alone.
  EXPECT_EQ(rstg_get(2, 0, cU("X"), 0, 0, 0), nullptr);
  EXPECT_EQ(Now(), base);
  void *a = rstg_get(2, 0, cU("A"), 10, 0, 0);
  void *b = rstg_get(2, 0, cU("B"), 20, 0x5A, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Stats two = Now();
  EXPECT_EQ(two.blocks, base.blocks + 2);
  // Bytes count what the caller asked for, 10 + 20 = 30, without anything the manager adds around
  // a block.
  EXPECT_EQ(two.bytes, base.bytes + 30);
  // Greater or equal, since an earlier test in the same process may have pushed the maxima higher.
  EXPECT_GE(two.maxBlocks, two.blocks);
  EXPECT_GE(two.maxBytes, two.bytes);
  // The fifth argument is the fill byte; index 19 is the last of the 20 bytes, so the fill reaches
  // the end.
  EXPECT_EQ(static_cast<unsigned char *>(b)[19], 0x5A);
  // Mode 254 frees the one block whose address is given.
  rstg_free(0, a, 254, 0);
  Stats one = Now();
  EXPECT_EQ(one.blocks, base.blocks + 1);
  EXPECT_EQ(one.bytes, base.bytes + 20);
  // Freeing lowers the current counts, while the maxima stay at their peak.
  EXPECT_EQ(one.maxBlocks, two.maxBlocks);
  EXPECT_EQ(one.maxBytes, two.maxBytes);

  // Growing from 20 to 100 bytes keeps the old content and fills the new part: index 19 is the
  // last old byte and still 0x5A, index 99 the last new one and 0x11.
  void *c = rstg_realloc(0, b, 0, 100, 0x11, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(c)[19], 0x5A);
  EXPECT_EQ(static_cast<unsigned char *>(c)[99], 0x11);
  // The grown block counts once with its new size, so the total is 100 above the base and not 120.
  EXPECT_EQ(Now().bytes, base.bytes + 100);
  EXPECT_EQ(rstg_defect(), 0);
  rstg_free(0, c, 254, 0);
  EXPECT_EQ(Now().blocks, base.blocks);
}

TEST(RuntStorage, DamagedGuardByteIsFoundAndRefused) {
  RabaxSpy spy;
  // Sixteen bytes are asked for, so index 16 is the first byte that belongs to the manager and not
  // to the caller.
  auto *p = static_cast<char *>(rstg_get(2, 0, cU("D"), 16, 0, 0));
  ASSERT_NE(p, nullptr);
  p[16] = 0;  // one byte past the data
  EXPECT_EQ(rstg_defect(), -1);
  // A refused free reports the error and returns, and the block stays allocated. The mending at
  // the end of the test relies on that.
  EXPECT_EQ(rstg_free(0, p, 254, 0), nullptr);
  ASSERT_EQ(spy.errors.size(), 1u);
  EXPECT_EQ(spy.errors[0], "RSTG_FREE_ILLEGAL_ADDRESS");
  // The nine texts are the slots 1 to 9 that zf_rx_var_fmt fills; slot 1 is index 0.
  EXPECT_EQ(spy.vars[0].size(), 9u);
  // The number is expected in decimal followed by the letter l, that is 1514751553l.
  EXPECT_EQ(spy.vars[0][1], std::to_string(0x5A494641u) + "l");
  EXPECT_EQ(spy.vars[0][2], "0");
  // A refused resize gives null and leaves the old block in place, so p is still valid below.
  EXPECT_EQ(rstg_realloc(0, p, 0, 32, 0, 0), nullptr);
  EXPECT_EQ(spy.errors.back(), "RSTG_REALLOC_ILLEGAL_ADDRESS");

  // A class walk stops at the damaged block.
  rstg_free(2, nullptr, 0, 0);
  EXPECT_EQ(spy.errors.back(), "RSTG_FREE_DESTROYED");

  // 0xFF is the value the check accepts behind the data; once it is back, rstg_defect answers 0
  // again.
  p[16] = static_cast<char>(0xFF);  // mend it, then it frees normally
  EXPECT_EQ(rstg_defect(), 0);
  // Remembers how many errors there were, so the last free can be shown to add none.
  size_t before = spy.errors.size();
  rstg_free(0, p, 254, 0);
  EXPECT_EQ(spy.errors.size(), before);
}

TEST(RuntStorage, ForeignAndFreedAddressesAreNotTouched) {
  RabaxSpy spy;
  long blocks = Now().blocks;
  char local[64] = {};
  // The address lies 48 bytes into the array, so a look at up to 48 bytes in front of it still
  // reads memory of this test.
  rstg_free(0, local + 48, 254, 0);
  ASSERT_EQ(spy.errors.size(), 1u);
  EXPECT_EQ(spy.errors[0], "RSTG_FREE_ILLEGAL_ADDRESS");
  // The same slot held 0 for the damaged block above; for an address the manager never gave out it
  // holds 65535.
  EXPECT_EQ(spy.vars[0][2], "65535");
  void *p = rstg_get(2, 0, cU("F"), 8, 0, 0);
  rstg_free(0, p, 254, 0);
  rstg_free(0, p, 254, 0);  // twice: refused, not a double free
  // One error comes from the stack address and one from the second free of p; the first free of p
  // is silent.
  EXPECT_EQ(spy.errors.size(), 2u);
  EXPECT_EQ(Now().blocks, blocks);
  // Unlike the C library's realloc, a null block is not taken as a request for a new one.
  EXPECT_EQ(rstg_realloc(0, nullptr, 0, 8, 0, 0), nullptr);
}

TEST(RuntStorage, TooMuchIsRefusedAndTheThreadGoesOn) {
  RabaxSpy spy;
  // The size is 41 below 2 to the power 32, so adding 41 bytes or more to it in 32-bit arithmetic
  // would wrap round to a tiny request.
  EXPECT_EQ(rstg_get(2, 0, cU("T"), 4294967255u, 0, 0), nullptr);
  ASSERT_EQ(spy.errors.size(), 1u);
  EXPECT_EQ(spy.errors[0], "RSTG_GET_TOO_MUCH");
  EXPECT_EQ(spy.vars[0][0], "4294967255");
  EXPECT_EQ(spy.vars[0][1], "") << "the variables were freed after the last error";
}

TEST(RuntStorage, ModeAllFreesTheResizedBlocksAndKeepsTheTaskArea) {
  ASSERT_EQ(zf_initztta(), 0);
  ASSERT_NE(zf_ztta.start, nullptr);
  // The name is read with an explicit length of 8 and needs no terminator.
  EXPECT_EQ(Narrow(zf_ztta.user, 8), "ZIFAUSER");
  EXPECT_EQ(zf_ztta.size, ZF_ZTTA_SIZE);
  // Counted after the task area exists, so the area is part of this number; that is why the end of
  // the test expects one less.
  long blocks = Now().blocks;
  // A null block makes the resize calls allocate, so R1 and R2 start here as new blocks.
  void *r1 = zf_resize(nullptr, 0, 0, cU("R1"), 40, 0);
  void *r2 = zf_resize_memset(0, nullptr, 0, 24, 0x33, cU("R2"));
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(r2)[23], 0x33);
  // Growing from 24 to 48 bytes keeps index 23, the last old byte, at 0x33 and fills up to index
  // 47 with 0x44.
  r2 = zf_resize_memset(0, r2, 24, 48, 0x44, cU("R2"));
  EXPECT_EQ(static_cast<unsigned char *>(r2)[23], 0x33);
  EXPECT_EQ(static_cast<unsigned char *>(r2)[47], 0x44);
  EXPECT_EQ(Now().blocks, blocks + 2);
  // Mode 255 frees the resized blocks in one go. r1 and r2 dangle from here on and must not be
  // used.
  rstg_free(4, nullptr, 255, 0);
  EXPECT_EQ(Now().blocks, blocks);
  // Writing the whole area would show up under a memory checker if the mass free had taken it too.
  memset(zf_ztta.start, 1, ZF_ZTTA_SIZE);  // still ours
  ASSERT_EQ(zf_initztta_after_zorinit(), 0);
  EXPECT_EQ(Now().blocks, blocks) << "the second set-up replaced the first area";
  zf_storfree(zf_ztta.start, 254);  // area 4 given, but mode 254 frees one block
  // The area is gone, so the global must not keep its old address.
  zf_ztta.start = nullptr;
  EXPECT_EQ(Now().blocks, blocks - 1);
}

TEST(RuntStorage, ClassModeAndInstalledAllocator) {
  // Static so that the captureless allocator below can count in them.
  static int calls, frees;
  // Statics keep their values when the test is repeated in one process, so they are set back here.
  calls = frees = 0;
  // One function serves three jobs: size 0 frees, a null block allocates, and a block with a size
  // is resized.
  rstg_set_alloc_f([](void *block, size_t size) -> void * {
    if (size == 0) {
      ++frees;
      free(block);
      return nullptr;
    }
    ++calls;
    void *p = realloc(block, size);
    // New memory gets a visible pattern, so a block the manager did not fill can be told from one
    // it set to 0.
    if (block == nullptr) memset(p, 0x5A, size);
    return p;
  });
  // The two blocks differ in their second argument, 7 and 9, so that the class free below can pick
  // one of them.
  auto *kept = static_cast<unsigned char *>(rstg_get(1, 7, cU("K"), 8, 222, 0));
  void *gone = rstg_get(1, 9, cU("G"), 8, 0, 0);
  EXPECT_EQ(kept[0], 0x5A) << "fill 222 leaves the block as the allocator gave it";
  // Fill 0 is a real fill and overwrites the allocator's 0x5A.
  EXPECT_EQ(static_cast<unsigned char *>(gone)[0], 0);
  // With 9 as the mode, the block made with 9 goes and the one made with 7 stays, hence one free.
  rstg_free(1, nullptr, 9, 0);
  EXPECT_EQ(frees, 1);
  rstg_free(1, kept, 254, 0);
  EXPECT_EQ(frees, 2);
  EXPECT_EQ(calls, 2);
  // Both blocks were freed first, so nothing made by this allocator is left when it is taken out.
  rstg_set_alloc_f(nullptr);
  EXPECT_EQ(rstg_init(), 0);
}

TEST(RuntRuntime, RabaxVariablesAndExitHook) {
  RabaxSpy spy;
  // Slots count from 1, so this text arrives at index 0 of the variables.
  zf_rx_var_fmt(1, cU("%s-%d"), cU("a"), 1);
  // 300 characters go in and 200 come out: a slot cuts a long text instead of overrunning.
  zf_rx_var_fmt(9, cU("%s"), UcString(300, cU('z')).c_str());
  // Slots run from 1 to 9; 10 and 0 are dropped and must not disturb their neighbours.
  zf_rx_var_fmt(10, cU("ignored"));
  zf_rx_var_fmt(0, cU("ignored"));
  zf_rabax_ByteLenCheck(cU("f"), 7, cU("w"));
  ASSERT_EQ(spy.errors.size(), 1u);
  EXPECT_EQ(spy.errors[0], "ZIFA_ASSERT");
  EXPECT_EQ(spy.vars[0][0], "a-1");
  EXPECT_EQ(spy.vars[0][8], std::string(200, 'z'));
  // A slot that was not set is handed to the hook as an empty text.
  EXPECT_EQ(spy.vars[0][1], "");
  // The join puts the other thread's entry into the shared lists before their size is read.
  std::thread([] { zf_rabax(cU("f"), cU("E"), 1, cU("w"), 0); }).join();
  EXPECT_EQ(spy.errors.size(), 2u) << "a runtime error returns to its thread";
  zf_rabax_pro_exit();
  zf_rx_var_fmt(2, cU("again"));
  zf_rabax(cU("f"), cU("E2"), 1, cU("w"), 0);
  EXPECT_EQ(spy.vars.back()[1], "again") << "the key comes back after the unload";
}

TEST(RuntSettings, CurrencyDecimals) {
  // A # key carries its number of decimals itself, so #4 gives 4. KUD gives 3, but 2 with the flag
  // set, and KUDX gives 2 because a longer key does not match by its beginning.
  struct {
    const ZOR_UC *key;
    int flag, decimals;
  } cases[] = {{cU("KUD  "), 0, 3}, {cU("#4   "), 0, 4}, {cU("#0   "), 0, 0}, {cU("#5   "), 0, 5},
               {cU("LIT  "), 0, 0}, {cU("YEN  "), 0, 0}, {cU("PTAS "), 0, 0}, {cU("EUR  "), 0, 2},
               {cU("KUD  "), 1, 2}, {cU("KUDX "), 0, 2}};
  for (const auto &c : cases) EXPECT_EQ(zor_gdec(c.key, c.flag), c.decimals) << Narrow(c.key);
}

TEST(RuntSettings, StampsAndTheirCheck) {
  // A stamp is year, month, day, hour, minute, second and two closing zeros. The refused ones each
  // spoil one place of a good stamp: the last digit, year 3026, month 22, day 40, hour 32, minute
  // 61, second 69, a blank, a letter.
  struct {
    const ZOR_UC *stamp;
    int ok;
  } cases[] = {
      {cU("2026121022113900"), 1}, {cU("1999123123595900"), 1}, {cU("2026121022113901"), 0},
      {cU("3026121022113900"), 0}, {cU("2026221022113900"), 0}, {cU("2026124022113900"), 0},
      {cU("2026121032113900"), 0}, {cU("2026121022613900"), 0}, {cU("2026121022116900"), 0},
      {cU("202612102211390 "), 0}, {cU("20261210221139a0"), 0}};
  for (const auto &c : cases) EXPECT_EQ(rslgtch(c.stamp), c.ok) << Narrow(c.stamp);
  // Sixteen digits and a terminator.
  ZOR_UC stamp[17] = {};
  rslgtstamp(stamp);
  EXPECT_EQ(rslgtch(stamp), 1) << Narrow(stamp);
  ZOR_UC f[17] = {};
  rslgtdadd(f);
  EXPECT_EQ(Narrow(f), "0000000000000000");
  // Clears the sixteen zeros of the call before; without this, leftover digits could follow the
  // twelve written next.
  memset(f, 0, sizeof f);
  rslgtsub(f);
  EXPECT_EQ(Narrow(f), "000000000000");
}

TEST(RuntTrace, HexDumpGolden) {
  // The offset modulo 16 gives the starting column. For 0x1C that is 12, so 12 * 3 = 36 blanks
  // come first, four bytes fill the line, and the other two go to the line at 0x20. For -1 the
  // column is 15, with 45 blanks.
  struct Case {
    long offset;
    // Flag 8 prints the offset as eight hex digits after the prefix; flag 0 leaves it out but
    // still uses it for the column.
    int flag, count;
    std::string want;
  } cases[] = {
      {0, 0, 20,
       "HD: 41 42 43 00 01 7f 80 20 61 62 63 64 65 66 67 68 |ABC..\x2e. abcdefgh|\n"
       "LN: 69 6a 6b 6c                                     |ijkl            |\n"},
      {0x1C, 8, 6,
       "HD:0000001c" + std::string(36, ' ') +
           " 41 42 43 00 |ABC.            |\n"
           "LN:00000020 01 7f                                           |..              |\n"},
      {0, 8, 16,
       "HD:00000000 41 42 43 00 01 7f 80 20 61 62 63 64 65 66 67 68 |ABC..\x2e. abcdefgh|\n"},
      {0, 0, 0, "HD:"},
      // A negative offset stands in the column of its two's complement.
      {-1, 0, 20,
       "HD:" + std::string(45, ' ') +
           " 41 |A               |\n"
           "LN: 42 43 00 01 7f 80 20 61 62 63 64 65 66 67 68 69 |BC..\x2e. abcdefghi|\n"
           "LN: 6a 6b 6c" +
           std::string(39, ' ') + " |jkl             |\n"},
      {LONG_MIN, 0, 1, "HD: 41" + std::string(45, ' ') + " |A               |\n"},
      // Offsets print as "%08x" in every build: a negative one as its
      // 32-bit two's complement, the running offset wrapping with it (a
      // 64-bit long printed all 16 digits).
      {-1, 8, 2,
       "HD:ffffffff" + std::string(45, ' ') + " 41 |A               |\nLN:00000000 42" +
           std::string(45, ' ') + " |B               |\n"},
      // The running offset passes the largest long.
      {LONG_MAX, 8, 2,
       "HD:" + std::string(sizeof(long) == 8 ? "ffffffff" : "7fffffff") + std::string(45, ' ') +
           " 41 |A               |\nLN:" +
           std::string(sizeof(long) == 8 ? "00000000" : "80000000") + " 42" + std::string(45, ' ') +
           " |B               |\n"},
  };
  // Twenty bytes make one full line of 16 and a rest of 4. The values 0, 1, 0x7F and 0x80 appear
  // as dots in the text column, the blank as itself.
  const unsigned char data[] = {'A', 'B', 'C', 0,   1,   0x7F, 0x80, ' ', 'a', 'b',
                                'c', 'd', 'e', 'f', 'g', 'h',  'i',  'j', 'k', 'l'};
  for (const Case &c : cases) {
    // A fresh file for each case, removed by the C library when it is closed.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The first prefix heads the first line and the second one the lines after it. With a count of
    // 0 just the first prefix is written, without a line end.
    EXPECT_EQ(rstrdump(f, data, c.count, cU("HD:"), cU("LN:"), c.offset, c.flag), 0);
    EXPECT_EQ(TraceFileText(f), c.want);
    fclose(f);
  }
}

// A trace file holds system characters, whichever call writes them: a
// single character or line end written as a byte among units would shift
// every later character of the file.
TEST(RuntTrace, TextCharacterAndLineEndAsTheDumpWritesThem) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  const unsigned char data[] = {'z'};
  rstrdump(f, data, 1, cU("D:"), cU(""), 0, 0);
  // The return values follow the C library: not negative for a text, the character itself for a
  // single one.
  EXPECT_GE(rstrpts(cU("T"), f), 0);
  EXPECT_EQ(rstrptc('x', f), 'x');
  EXPECT_EQ(rstrpteol(f, 1), '\n');
  rstrpts(cU("after"), f);
  EXPECT_EQ(TraceFileText(f), "D: 7a" + std::string(45, ' ') + " |z               |\nTx\nafter");
  fclose(f);
  // On the console the same calls write the platform's text.
  testing::internal::CaptureStderr();
  rstrpts(cU("T"), stderr);
  rstrptc('x', stderr);
  rstrpteol(stderr, 1);
  rstrdump(stderr, data, 1, cU("D:"), cU(""), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tx\nD: 7a" + std::string(45, ' ') + " |z               |\n");
}

TEST(RuntTrace, SetlocaleAnswersAsTheCLibrary) {
  // The C locale exists on every system, so the result does not depend on what is installed.
  ASSERT_NE(rstr_setlocale(LC_NUMERIC, cU("C")), nullptr);
  EXPECT_EQ(Narrow(rstr_setlocale(LC_NUMERIC, nullptr)), "C");
  EXPECT_EQ(rstr_setlocale(LC_NUMERIC, cU("no-such-locale")), nullptr);
  // Asks the C library directly, so the wrapper's own answer is not what proves it.
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C") << "a refused locale changes nothing";
}

TEST(RuntSettings, SystemInformationAgainstUname) {
  // Must be unset before zf_svers(0), which reads it; the default 1100 expected below would
  // otherwise give way to its value.
  unsetenv("ZOR_CODEPAGE");
  ASSERT_EQ(zf_svers(0), 0);
  std::string rec = Narrow(zf_rfcsi());
  ASSERT_EQ(rec.size(), static_cast<size_t>(ZF_RFCSI_LEN));
  // Python's os.uname is the oracle for the node and system names.
  FILE *py = popen(
      "PATH=/usr/bin:$PATH python3 -c 'import os; u = os.uname(); "
      "print(u.nodename); print(u.sysname)'",
      "r");
  ASSERT_NE(py, nullptr);
  char node[256] = {}, sys[256] = {};
  ASSERT_NE(fgets(node, sizeof node, py), nullptr);
  ASSERT_NE(fgets(sys, sizeof sys, py), nullptr);
  pclose(py);
  // fgets keeps the line end; strcspn finds it, or the length if there is none, so the cut is
  // right in both cases.
  node[strcspn(node, "\n")] = 0;
  sys[strcspn(sys, "\n")] = 0;
  // resize fills with blanks or cuts, so a host name longer than 8 characters still compares
  // correctly with the narrow field.
  auto pad = [](std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
  };
  // Positions count from 1 and include both ends: at(46, 53) is substr(45, 8).
  auto at = [&](int from, int to) { return rec.substr(from - 1, to - from + 1); };
  EXPECT_EQ(at(1, 3), "011");
  EXPECT_EQ(at(4, 7), "1100");
  EXPECT_EQ(at(8, 10), "LIT");
  EXPECT_EQ(at(11, 13), "IE3");
  EXPECT_EQ(at(46, 53), pad(node, 8));
  EXPECT_EQ(at(157, 188), pad(node, 32));
  EXPECT_EQ(at(121, 130), pad(sys, 10));
  EXPECT_EQ(at(112, 115), "721 ");
  // This field is filled from the left with a blank, the other short ones from the right.
  EXPECT_EQ(at(116, 120), " 1025");
  EXPECT_EQ(at(153, 156), "721 ");
  EXPECT_EQ(float_test(), 0);

  // Four characters are the code page and the fifth is a setting of its own, read below by
  // zf_codepage_setting.
  setenv("ZOR_CODEPAGE", "4103x", 1);
  ASSERT_EQ(zf_svers(1), 0);
  EXPECT_EQ(Narrow(zf_getcodp(), 4), "1100") << "with the flag the environment is not read";
  ASSERT_EQ(zf_svers(0), 0);
  EXPECT_EQ(Narrow(zf_getcodp(), 4), "4103");
  EXPECT_EQ(Narrow(zf_getcodp()), "4103") << "four characters, terminated";
  EXPECT_EQ(zf_codepage_setting(), cU('x'));
  // A short value is filled with blanks to four, and the setting becomes a blank instead of
  // keeping the x from before.
  setenv("ZOR_CODEPAGE", "41", 1);
  ASSERT_EQ(zf_svers(0), 0);
  EXPECT_EQ(Narrow(zf_getcodp(), 4), "41  ");
  EXPECT_EQ(zf_codepage_setting(), cU(' '));
  zf_setcodp(cU("1100"));
  // Null is ignored, so the page set just before stays.
  zf_setcodp(nullptr);
  EXPECT_EQ(Narrow(zf_getcodp(), 4), "1100");
  unsetenv("ZOR_CODEPAGE");
}

TEST(RuntSettings, MessageExitPrintsAndReturns) {
  // The kind selects the letter, 0 for E and 9 for X, and 12 has none and gives a question mark.
  // The areas SY and $Y print nothing.
  struct Case {
    int kind;
    const ZOR_UC *area;
    std::string want;
  } cases[] = {
      {0, cU("TS"), "Message code E TS005.\n2 parameters :\n  1:  one\n  2:  tw\n"},
      {9, cU("AB"), "Message code X AB005.\n2 parameters :\n  1:  one\n  2:  tw\n"},
      {12, cU("AB"), "Message code ? AB005.\n2 parameters :\n  1:  one\n  2:  tw\n"},
      {0, cU("SY"), ""},
      {0, cU("$Y"), ""},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // After the count come pairs of text and length: -1 takes the whole text, while 2 cuts two to
    // tw. The number 5 is printed as 005.
    zor_dext(c.kind, c.area, 5, 0, 2, cU("one"), -1, cU("two"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
  }
  // stderr is read by people: beyond 7 bits the message is UTF-8 text in
  // either width, never the system characters' own units.
  testing::internal::CaptureStderr();
  zor_dext(0, cU("TS"), 6, 0, 1, cU("\u00e9t\u00e9 \u0141\u00f3d\u017a"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Message code E TS006.\n1 parameters :\n  1:  \u00e9t\u00e9 \u0141\u00f3d\u017a\n");
}

TEST(RuntFixed, ResultsOfTheStandIns) {
  EXPECT_EQ(Narrow(dy_gxusr(1)), "000");
  EXPECT_EQ(Narrow(dy_gxusr(2)), "***batch***     ");
  EXPECT_EQ(Narrow(dy_gxusr(6)), "1");
  EXPECT_EQ(Narrow(dy_gxusr(7)), " ");
  EXPECT_EQ(dy_gxusr(3), nullptr);
  EXPECT_EQ(DpCtlPtr(0), DpCtlPtr(7));
  // Starts at 5 so that the 0 below proves the call wrote it.
  int stamp = 5;
  EXPECT_EQ(ThDbGetStamp(&stamp), 0);
  EXPECT_EQ(stamp, 0);
  unsigned out = 5;
  EXPECT_EQ(zf_regtable(&out, cU("T")), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(dyagenhd(), 1);
  EXPECT_EQ(zf_rfceinfo(), 1);
  EXPECT_EQ(Narrow(zf_ObjRefToStr()), "");
  EXPECT_EQ(rstrcusr(), 0);
  EXPECT_EQ(rslgshmptr(), nullptr);
  rslgwri2('k', cU("F33"), cU("x"));
  EXPECT_EQ(zf_GE_DB_RELEASE(0), 0) << "no release table: 0, not a crash";
  // Rows are 24 bytes long and the value is read at byte 8. Argument 0 reads the second row (24 +
  // 8) and 1 the third (48 + 8), so the first row is skipped.
  ZOR_RAW table[3 * 24] = {};
  table[24 + 8] = 7;
  table[48 + 8] = 9;
  zf_relinfo = table;
  EXPECT_EQ(zf_GE_DB_RELEASE(0), 7);
  EXPECT_EQ(zf_GE_DB_RELEASE(1), 9);
  // The table is a local array, so the global must let go of it before the test ends.
  zf_relinfo = nullptr;
  static int reports;
  reports = 0;
  EXPECT_EQ(RslgMoniReport(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  AlRslgSupplyFunct([](void *, void *, void *, void *, void *, void *) { return ++reports; });
  RslgMoniReport(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(reports, 1);
  // Taken out again so that later reports do not reach this counter.
  AlRslgSupplyFunct(nullptr);
  // The module name is the last part of the path, even with a blank in a directory name, without
  // its extension and filled to eight characters.
  EXPECT_EQ(Narrow(ModulnameFromWhatstring(cU("@(#) $Id: //a/b c/d/abstor0.c#3 $"))), "abstor0 ");
  testing::internal::CaptureStderr();
  // The result is the number of characters written, 3 for 4-x.
  EXPECT_EQ(zorprint(cU("%d-%s"), 4, cU("x")), 3);
  zorprint(cU(" %s"), cU("\u00e9\u0141"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "4-x \u00e9\u0141") << "UTF-8 on stderr";
}

}  // namespace
