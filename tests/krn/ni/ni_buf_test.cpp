// Message buffers: the size limit and the heap total, the warning limit,
// holders released in every order, duplicates of duplicates, wrapped
// caller memory (whose free function runs only for the last holder) and
// release functions that keep buffers for reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

class NiBuf : public nitest::NiFixture {};

TEST_F(NiBuf, AllocationLimitsAndHeapTotal) {
  const uint32_t base = NiBufIHeapSize();
  struct Case {
    int length;
    int rc;
    const char *detail;
  } cases[] = {
      {0, 0, ""},
      {8388608, 0, ""},
      {8388609, NIETOO_BIG, "NiBufIAlloc: required size too big (8388609>8388608)"},
      {-1, NIEINVAL, "NiBufAlloc2: parameter invalid (length < 0)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    ErrClear();
    NIBUFFER *b = nullptr;
    EXPECT_EQ(NiBufAlloc(&b, c.length, cU("test")), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(Detail(), c.detail);
      EXPECT_EQ(NiBufIHeapSize(), base);
      continue;
    }
    EXPECT_EQ(NiBufIHeapSize(), base + static_cast<uint32_t>(c.length));
    EXPECT_EQ(b->mpSpace, reinterpret_cast<ZOR_RAW *>(b + 1));
    EXPECT_EQ(b->mpData, b->mpSpace);
    EXPECT_EQ(b->mSpaceLen, static_cast<uint32_t>(c.length));
    EXPECT_EQ(b->mDataLen, 0u);
    EXPECT_EQ(b->mRefCount, 1);
    NiBufFree(&b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(NiBufIHeapSize(), base);
  }
  EXPECT_EQ(NiBufAlloc(nullptr, 1, cU("test")), NIEINVAL);
}

TEST_F(NiBuf, WarningLimitTracesWhatIsOverIt) {
  const uint32_t base = NiBufIHeapSize();
  NI_PARAM_DATA p{};
  p.param = NIP_WARN_HEAP_SIZE;
  p.datatype = NI_DT_UINT;
  p.value.uint_val = base + 100;
  ASSERT_EQ(NiSetParamEx(&p), 0);
  TraceCapture trace(2);
  NIBUFFER *a = nullptr, *b = nullptr;
  ASSERT_EQ(NiBufAlloc(&a, 150, cU("a")), 0);
  EXPECT_FALSE(trace.Has("exhausted"));
  ASSERT_EQ(NiBufAlloc(&b, 1, cU("b")), 0);  // the limit only warns
  EXPECT_TRUE(trace.Has("Heap-space " + std::to_string(base + 100) + " exhausted by 50 bytes"))
      << trace.Text();
  NiBufFree(&a);
  NiBufFree(&b);
  p.value.uint_val = 0;
  ASSERT_EQ(NiSetParamEx(&p), 0);
  EXPECT_EQ(NiBufIHeapSize(), base);
}

TEST_F(NiBuf, HoldersReleasedInAnyOrder) {
  const uint32_t base = NiBufIHeapSize();
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    TraceCapture trace(2);
    NIBUFFER *h[3] = {};
    ASSERT_EQ(NiBufAlloc(&h[0], 64, cU("src")), 0);
    memset(h[0]->mpSpace, 'x', 64);
    h[0]->mDataLen = 64;
    ASSERT_EQ(NiBufDup(&h[1], h[0]), 0);
    ASSERT_EQ(NiBufDup(&h[2], h[1]), 0);  // a duplicate of a duplicate counts on the owner
    NIBUFFER *owner = h[0];
    EXPECT_EQ(owner->mRefCount, 3);
    EXPECT_EQ(h[2]->mpSpace, owner->mpSpace);
    EXPECT_EQ(NiBufIHeapSize(), base + 64);
    for (int k = 0; k < 3; ++k) {
      // Every holder still reads the shared data until it lets go.
      for (int j = k; j < 3; ++j) EXPECT_EQ(h[order[j]]->mpData[63], 'x');
      NiBufFree(&h[order[k]]);
      EXPECT_EQ(h[order[k]], nullptr);
      if (k < 2) EXPECT_EQ(NiBufIHeapSize(), base + 64);
    }
    EXPECT_EQ(NiBufIHeapSize(), base);
    const std::string t = trace.Text();
    EXPECT_NE(t.find("ref 2 for buf"), std::string::npos);
    EXPECT_NE(t.find("ref 1 for buf"), std::string::npos);
  } while (std::next_permutation(order.begin(), order.end()));
}

int g_freed = 0;
ZOR_RAW g_wrapped[16];
void WrapFree(NIBUFFER **pp) {
  ++g_freed;
  EXPECT_EQ(NiBufUnWrap(pp), g_wrapped);
  EXPECT_EQ(*pp, nullptr);
}

TEST_F(NiBuf, WrappedMemoryEndsWithItsLastHolder) {
  NIBUFFER *w = nullptr;
  ErrClear();
  EXPECT_EQ(NiBufWrap(&w, g_wrapped, 10, 5, WrapFree, nullptr), NIETOO_BIG);
  EXPECT_EQ(Detail(), "NiBufWrap: parameter invalid (length > spaceLen)");
  EXPECT_EQ(nitest::Rc(), NIEINVAL);
  int user = 0;
  for (bool dupFirst : {true, false}) {
    SCOPED_TRACE(dupFirst);
    g_freed = 0;
    ASSERT_EQ(NiBufWrap(&w, g_wrapped, 4, 16, WrapFree, &user), 0);
    EXPECT_EQ(NiBufGetPtr(w), &user);
    NIBUFFER *d = nullptr;
    ASSERT_EQ(NiBufDup(&d, w), 0);
    NIBUFFER **first = dupFirst ? &d : &w;
    NIBUFFER **second = dupFirst ? &w : &d;
    NiBufFree(first);
    EXPECT_EQ(*first, nullptr);
    EXPECT_EQ(g_freed, 0);  // the other holder still uses the memory
    EXPECT_EQ((*second)->mpSpace, g_wrapped);
    NiBufFree(second);
    EXPECT_EQ(g_freed, 1);
  }
  // Unwrapping anything else changes nothing and records nothing.
  NIBUFFER *a = nullptr;
  ASSERT_EQ(NiBufAlloc(&a, 8, cU("a")), 0);
  ErrClear();
  EXPECT_EQ(NiBufUnWrap(&a), nullptr);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(ErrIsAInfo(), 0);
  NiBufFree(&a);
}

// The holders of one space are counted in 16 bits: the space takes 65535
// of them and refuses the next duplicate, so that no release frees it under
// the others (under ASan a wrapped count shows as a use after free).
TEST_F(NiBuf, AHolderTheCountCannotHoldIsRefused) {
  const uint32_t base = NiBufIHeapSize();
  NIBUFFER *src = nullptr;
  ASSERT_EQ(NiBufAlloc(&src, 8, cU("src")), 0);
  memset(src->mpSpace, 'y', 8);
  std::vector<NIBUFFER *> dups(65534, nullptr);
  for (NIBUFFER *&d : dups) ASSERT_EQ(NiBufDup(&d, src), 0);
  EXPECT_EQ(src->mRefCount, 65535);
  ErrClear();
  NIBUFFER *more = nullptr;
  EXPECT_EQ(NiBufDup(&more, dups.back()), NIEINTERN);
  EXPECT_EQ(more, nullptr);
  EXPECT_NE(Detail().find("too many holders of buf"), std::string::npos) << Detail();
  EXPECT_EQ(src->mRefCount, 65535);
  NiBufFree(&src);
  for (NIBUFFER *&d : dups) {
    EXPECT_EQ(d->mpData[7], 'y');
    NiBufFree(&d);
  }
  EXPECT_EQ(NiBufIHeapSize(), base);
}

// Unwrapping a buffer that a duplicate shares would free the header the
// duplicate points at: it is refused, and the last holder's release ends
// the buffer through its free function.
TEST_F(NiBuf, UnwrapUnderADuplicateIsRefused) {
  g_freed = 0;
  NIBUFFER *w = nullptr;
  ASSERT_EQ(NiBufWrap(&w, g_wrapped, 4, 16, WrapFree, nullptr), 0);
  NIBUFFER *d = nullptr;
  ASSERT_EQ(NiBufDup(&d, w), 0);
  ErrClear();
  EXPECT_EQ(NiBufUnWrap(&w), nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Detail(), "NiBufUnWrap: parameter invalid ((*ppBuffer)->mRefCount > 1)");
  EXPECT_EQ(d->mpSpace, g_wrapped);
  NiBufFree(&w);
  EXPECT_EQ(g_freed, 0);
  NiBufFree(&d);  // reads its source's header: the last holder
  EXPECT_EQ(g_freed, 1);
  EXPECT_EQ(d, nullptr);
}

NIBUFFER *g_kept = nullptr;
void KeepForReuse(NIBUFFER **pp) {
  g_kept = *pp;
  *pp = nullptr;
}

TEST_F(NiBuf, ReleaseFunctionKeepsTheBuffer) {
  const uint32_t base = NiBufIHeapSize();
  NIBUFFER *b = nullptr;
  ASSERT_EQ(NiBufAlloc2(&b, 32, cU("pool"), KeepForReuse), 0);
  b->mpData += 4;
  b->mDataLen = 8;
  NIBUFFER *was = b;
  NiBufFree(&b);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(g_kept, was);
  EXPECT_EQ(g_kept->mpData, g_kept->mpSpace);
  EXPECT_EQ(g_kept->mDataLen, 0u);
  EXPECT_EQ(NiBufIHeapSize(), base + 32);
  NiBufFree2(&g_kept);
  EXPECT_EQ(g_kept, nullptr);
  EXPECT_EQ(NiBufIHeapSize(), base);
  ErrClear();
  NiBufFree2(&g_kept);
  EXPECT_EQ(Detail(), "NiBufFree2: parameter invalid (*ppBuffer == NULL)");
}

}  // namespace
