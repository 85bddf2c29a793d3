// The UTF-8 string conversion used by a static initialiser of another file.
// This file is linked before the code-page layer's libraries, so its
// initialiser runs before theirs: whatever the layer keeps in objects with
// start-up code is not there yet. The first use must start the cache and
// convert as it does later, and the layer's own initialisers, running
// afterwards, must not undo what the first use set up.
#include <gtest/gtest.h>

#include <string>

#include "krn/rscp/converter/rscpllow.h"

namespace {

using UcString = std::basic_string<ZOR_UC>;

struct Result {
  unsigned rc = 99;
  UcString ucs;
  unsigned rcBack = 99;
  std::string utf8;
};

// 'a', U+00E4, a byte that is no UTF-8, 'b'. The byte's substitute: "#"
// from the converter object with 8-bit system characters, U+FFFD from the
// UTF-16 converters with 16-bit ones.
const char kText[] =
    "a\xC3\xA4\xFF"
    "b";
#if ZOR_UC_WIDTH == 16
const ZOR_UC kSubst = 0xFFFD;
const char kSubstUtf8[] = "\xEF\xBF\xBD";
#else
const ZOR_UC kSubst = '#';
const char kSubstUtf8[] = "#";
#endif

Result ConvertNow() {
  Result r;
  ZOR_UC ucs[16];
  int len = -1;
  r.rc = Utf8sToUcs(ucs, 16, &len, kText);
  if (len >= 0) r.ucs.assign(ucs, static_cast<size_t>(len));
  char utf8[16];
  r.rcBack = UcsToUtf8s(utf8, 16, &len, r.ucs.c_str());
  if (len >= 0) r.utf8.assign(utf8, static_cast<size_t>(len));
  return r;
}

const Result early = ConvertNow();

TEST(Utf8StringEarly, FirstUseFromAStaticInitialiser) {
  const UcString expect{cU('a'), static_cast<ZOR_UC>(0xE4), kSubst, cU('b')};
  EXPECT_EQ(early.rc, 0u);
  EXPECT_TRUE(early.ucs == expect);
  EXPECT_EQ(early.rcBack, 0u);
  EXPECT_EQ(early.utf8, std::string("a\xC3\xA4") + kSubstUtf8 + "b");
  // The same calls after main began: nothing of the first use was undone.
  const Result now = ConvertNow();
  EXPECT_EQ(now.rc, 0u);
  EXPECT_TRUE(now.ucs == expect);
  EXPECT_EQ(now.utf8, early.utf8);
}

}  // namespace
