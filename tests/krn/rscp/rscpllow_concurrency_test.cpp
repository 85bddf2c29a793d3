// The prepared UTF-8 converters under eight threads whose users hold
// different code pages: preparation and conversion race on the shared
// records, and every conversion still gives the text of one of the two
// pages, never a mixture or a torn object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/rscph.h"
#include "krn/rscp/rscpllow.h"

namespace {

thread_local const char *t_page = "1100";

int ThreadPage(ZOR_UC *cp) {
  std::memcpy(cp, t_page, 4);
  return 0;
}

TEST(Utf8StringConcurrency, PreparedRecordsUnderEightThreads) {
  rscpSetHook_GetUserUsingCodePage(ThreadPage);
  const std::string in = "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro sign
  const std::string as1100 = "\xE9###", as1160 = "\xE9\x80";
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      t_page = (t % 2 == 0) ? "1100" : "1160";
      for (int n = 0; n < 200; ++n) {
        if (Utf8nToUcn_3prep() != 0 || Utf8nToUcn_2prep() != 0) ++bad;
        char out[8];
        ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(out);
        const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(in.data());
        if (Utf8nToUcn_3(&o, o + 8, &i, i + in.size()) != 0) ++bad;
        const std::string got(out, reinterpret_cast<char *>(o) - out);
        if (got != as1100 && got != as1160) ++bad;
        // The string form runs on an object of its own: always its page.
        char s[8];
        if (Utf8sToUcs(s, 8, nullptr, in.c_str()) != 0 ||
            std::string(s) != (t % 2 == 0 ? as1100 : as1160))
          ++bad;
      }
    });
  }
  for (auto &th : threads) th.join();
  rscpSetHook_GetUserUsingCodePage(nullptr);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
