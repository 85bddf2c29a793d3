// Locks whose tag cannot be copied: the program puts its own malloc in
// front of the C library's and fails the requests of the tag copy's size.
#include <gtest/gtest.h>

#include <string>

#include "krn/thr/thr.h"

#include "tests/lib/malloc_fail.h"

namespace {

// A tag whose copy has a size no other allocation of the calls asks for.
const std::string kTag(83, 't');

TEST(ThrNoMem, ATagThatCannotBeCopiedIsARefusalAndCreatesNothing) {
#ifdef ZOR_MALLOC_FAIL_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
  THR_REC_MTX r{};
  zortest::g_mallocFailSize = kTag.size() + 1;
  unsigned rc = ThrRecMtxInit(&r, kTag.c_str());
  zortest::g_mallocFailSize = 0;
  EXPECT_EQ(rc, THR_ERR_OS);
  EXPECT_EQ(r.tag, nullptr);

  THR_CS cs{};
  zortest::g_mallocFailSize = kTag.size() + 1;
  rc = ThrCSInit2(&cs, kTag.c_str());
  zortest::g_mallocFailSize = 0;
  EXPECT_EQ(rc, THR_ERR_OS);
  // Nothing was initialised: the next try with memory makes the section.
  ASSERT_EQ(ThrCSInit2(&cs, kTag.c_str()), THR_ERR_OK);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
#endif
}

}  // namespace
