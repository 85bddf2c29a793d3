// Translations while other threads load and patch the tables: every
// translation uses one whole table, and the CONVERT file is loaded once
// however many threads translate first.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cpic_cnv_testutil.h"
#include "krn/cpic/cpiccnv.h"
#include "krn/cpic/cpicrc.h"
#include "tests/krn/ni/ni_testutil.h"

namespace {

// Four threads keep translating while the main thread switches 200 times between the file's tables
// and the defaults. A result that equals neither table as a whole counts as mixed.
TEST(CpicCnvConcurrency, TranslationsSeeWholeTables) {
  // A CONVERT file would be loaded by the first translation after a reset and bring in a third
  // table that the check below does not know.
  unsetenv("CONVERT");
  CpicResetConvTab();
  std::vector<ZOR_RAW> defaults(256), inverse(256);
  CpicGetConvTab(CPIC_CONV_ASCII_TO_EBCDIC, defaults.data());
  ZOR_RAW a2e[256], e2a[256];
  for (int i = 0; i < 256; ++i) {
    a2e[i] = static_cast<ZOR_RAW>(255 - i);
    e2a[i] = static_cast<ZOR_RAW>(i);
    inverse[static_cast<size_t>(i)] = a2e[i];
  }
  CnvTempFile file(CnvLines(CnvHex(a2e, e2a), 64));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};

  std::vector<std::thread> translators;
  for (int t = 0; t < 4; ++t)
    translators.emplace_back([&] {
      while (!done.load()) {
        std::vector<ZOR_RAW> data(256);
        // Each byte value stands at its own index, so the translated buffer is a copy of the table
        // used.
        for (int i = 0; i < 256; ++i) data[static_cast<size_t>(i)] = static_cast<ZOR_RAW>(i);
        int length = 256, rc = 0;
        STCNVO(data.data(), &length, &rc);
        if (data != defaults && data != inverse) ++mixed;
      }
    });
  for (int round = 0; round < 200; ++round) {
    int rc = 0;
    // EXPECT, not ASSERT: an early return would destroy threads still joinable and end the
    // process.
    EXPECT_EQ(ZOR_CMLOADCONVTAB(W(file.path()), &rc), CM_OK);
    CpicResetConvTab();
  }
  done = true;
  for (std::thread &t : translators) t.join();
  EXPECT_EQ(mixed.load(), 0);
  CpicResetConvTab();
}

TEST(CpicCnvConcurrency, ConvertIsLoadedOnceByRacingFirstTranslations) {
  ZOR_RAW a2e[256], e2a[256];
  for (int i = 0; i < 256; ++i) {
    // Identity tables expose a translation that runs before the load is complete: 'A' stays 0x41
    // here, but the defaults make it 0xC1.
    a2e[i] = static_cast<ZOR_RAW>(i);
    e2a[i] = static_cast<ZOR_RAW>(i);
  }
  CnvTempFile file(CnvLines(CnvHex(a2e, e2a), 64));
  setenv("CONVERT", file.path(), 1);
  CpicResetConvTab();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The count holds every thread until all eight run, so that their first translations
      // collide.
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      ZOR_RAW data[] = {'A'};
      int length = 1, rc = 0;
      STCNVO(data, &length, &rc);
      if (data[0] != 'A') ++wrong;
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // A patch now stays: the file is not read a second time.
  int rc = 0;
  EXPECT_EQ(ZOR_CMMODCONVTAB(CPIC_CONV_ASCII_TO_EBCDIC, 'A', cU("C1"), &rc), CM_OK);
  ZOR_RAW data[] = {'A'};
  int length = 1;
  // A second load would bring back the identity entry and give 0x41.
  STCNVO(data, &length, &rc);
  EXPECT_EQ(data[0], 0xC1);
  unsetenv("CONVERT");
  CpicResetConvTab();
}

}  // namespace
