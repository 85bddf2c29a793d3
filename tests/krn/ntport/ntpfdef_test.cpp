// The Windows profile defaults' arithmetic and text splitting, on Linux and
// under wine alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/ntport/ntpfdef.h"

namespace {

using UcStr = std::basic_string<ZOR_UC>;

// The default of one parameter as text; "-" when the name is not one of
// the memory parameters.
UcStr Mem(const ZOR_UC *phys, const ZOR_UC *name, uint64_t physMB) {
  ZOR_UC out[NT_MEM_DEFAULT_MAX] = {'-', 0};
  if (!NtComputeMemDefaultFor(phys, name, out, NT_MEM_DEFAULT_MAX, physMB)) return cU("-");
  return out;
}

struct MemCase {
  const ZOR_UC *phys;
  uint64_t physMB;
  // heap, initial, roll shm, roll maxfs, pg shm, pg maxfs, global, max
  const ZOR_UC *want[8];
};

TEST(NtMemDefault, Table) {
  const MemCase cases[] = {
      // Half of 8 GB.
      {cU("50%"),
       8192,
       {cU("4294967296"), cU("4096"), cU("32768"), cU("32768"), cU("16384"), cU("32768"), cU("286"),
        cU("6144")}},
      // 2 % counts as 5 %: 409 MB.
      {cU("2%"),
       8192,
       {cU("428867584"), cU("409"), cU("5400"), cU("5400"), cU("3160"), cU("32768"), cU("96"),
        cU("613")}},
      // 300 % counts as 200 %, at most twice the machine.
      {cU("300%"),
       8192,
       {cU("17179869184"), cU("16384"), cU("32768"), cU("32768"), cU("16384"), cU("32768"),
        cU("512"), cU("24576")}},
      // A size below 30 MB counts as 30.
      {cU("10"),
       8192,
       {cU("31457280"), cU("30"), cU("1024"), cU("1024"), cU("1024"), cU("32768"), cU("96"),
        cU("45")}},
      // Unknown memory: everything from M = 0, whatever PHYS_MEMSIZE says.
      {cU("10"),
       0,
       {cU("0"), cU("0"), cU("1024"), cU("1024"), cU("1024"), cU("32768"), cU("96"), cU("0")}},
      {nullptr,
       0,
       {cU("0"), cU("0"), cU("1024"), cU("1024"), cU("1024"), cU("32768"), cU("96"), cU("0")}},
      // No value: the machine's size.
      {nullptr,
       1024,
       {cU("1073741824"), cU("1024"), cU("17500"), cU("17500"), cU("8000"), cU("32768"), cU("96"),
        cU("1536")}},
      // The roll area's steps: 11 blocks, 327 blocks, then the top.
      {cU("185"),
       8192,
       {cU("193986560"), cU("185"), cU("1100"), cU("1100"), cU("1440"), cU("32768"), cU("96"),
        cU("277")}},
      {cU("1803"),
       8192,
       {cU("1890582528"), cU("1803"), cU("32700"), cU("32700"), cU("14080"), cU("32768"), cU("126"),
        cU("2704")}},
      {cU("1808"),
       8192,
       {cU("1895825408"), cU("1808"), cU("32768"), cU("32768"), cU("14120"), cU("32768"), cU("126"),
        cU("2712")}},
      // The number before the last '%', blanks between allowed; none at all
      // counts as 0 and so as 5 %.
      {cU("1% of 50 %"),
       1000,
       {cU("524288000"), cU("500"), cU("7200"), cU("7200"), cU("3880"), cU("32768"), cU("96"),
        cU("750")}},
      {cU("%"),
       1000,
       {cU("52428800"), cU("50"), cU("1024"), cU("1024"), cU("1024"), cU("32768"), cU("96"),
        cU("75")}},
      // Huge and negative sizes stay within 30 MB and twice the machine.
      {cU("99999999999999999999999999"),
       100,
       {cU("209715200"), cU("200"), cU("1400"), cU("1400"), cU("1560"), cU("32768"), cU("96"),
        cU("300")}},
      {cU(" -500"),
       100,
       {cU("31457280"), cU("30"), cU("1024"), cU("1024"), cU("1024"), cU("32768"), cU("96"),
        cU("45")}},
  };
  for (const MemCase &c : cases) {
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message()
                   << (c.phys ? std::string(c.phys, c.phys + UcStr(c.phys).size()) : "null")
                   << " P=" << c.physMB << " " << i);
      EXPECT_EQ(Mem(c.phys, NtMemDefaultNames[i], c.physMB), UcStr(c.want[i]));
    }
  }
}

TEST(NtMemDefault, NamesAndBuffers) {
  EXPECT_EQ(Mem(nullptr, cU("EM/Initial_Size_mb"), 2048), UcStr(cU("2048")));
  EXPECT_EQ(Mem(nullptr, cU("em/initial_size"), 2048), UcStr(cU("-")));
  EXPECT_EQ(Mem(nullptr, cU("PHYS_MEMSIZE"), 2048), UcStr(cU("-")));
  EXPECT_EQ(NtComputeMemDefaultFor(nullptr, nullptr, nullptr, 0, 1), 0);
  // A buffer too small for the number gets the empty text, never a part.
  ZOR_UC small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(NtComputeMemDefaultFor(nullptr, cU("zifa/heap_area_total"), small, 5, 8192), 1);
  EXPECT_EQ(small[0], 0);
  // Machines beyond any real size do not overflow.
  EXPECT_EQ(Mem(nullptr, cU("em/max_size_MB"), UINT64_MAX), UcStr(cU("1649267441664")));
}

struct SplitCase {
  const ZOR_UC *unc;
  int want;
  const ZOR_UC *share;
  const ZOR_UC *rest;
};

int AcceptsLoopback(const ZOR_UC *host) { return UcStr(host) == cU("localhost"); }

TEST(NtUnc, Split) {
  const SplitCase cases[] = {
      {cU("\\\\.\\zorloc\\"), 1, cU("zorloc"), cU("\\")},
      {cU("\\\\Host7\\zormntABC\\a\\b"), 1, cU("zormntABC"), cU("\\a\\b")},
      {cU("\\\\HOST7\\s\\"), 1, cU("s"), cU("\\")},
      {cU("\\\\localhost\\s\\x"), 1, cU("s"), cU("\\x")},
      {cU("\\\\other\\s\\"), 0, nullptr, nullptr},
      {cU("\\\\host7\\share"), 0, nullptr, nullptr},  // no rest
      {cU("\\host7\\share\\"), 0, nullptr, nullptr},  // one backslash
      {cU("\\\\\\share\\"), 0, nullptr, nullptr},     // no host
      {cU("\\\\host7\\\\x"), 0, nullptr, nullptr},    // no share
      {cU("\\\\host7"), 0, nullptr, nullptr},
      {cU(""), 0, nullptr, nullptr},
      {cU("C:\\zor\\loc\\"), 0, nullptr, nullptr},
  };
  for (const SplitCase &c : cases) {
    ZOR_UC share[64] = {'?', 0}, rest[64] = {'?', 0};
    int rc = NtSplitUncPath(c.unc, share, 64, rest, 64, cU("host7"), AcceptsLoopback);
    SCOPED_TRACE(testing::Message() << std::string(c.unc, c.unc + UcStr(c.unc).size()));
    EXPECT_EQ(rc, c.want);
    if (c.want) {
      EXPECT_EQ(UcStr(share), UcStr(c.share));
      EXPECT_EQ(UcStr(rest), UcStr(c.rest));
    }
  }
  // Without the further test only "." and the computer name are local;
  // parts that do not fit their buffers give 0.
  ZOR_UC share[8], rest[8];
  EXPECT_EQ(NtSplitUncPath(cU("\\\\localhost\\s\\x"), share, 8, rest, 8, cU("host7"), nullptr), 0);
  EXPECT_EQ(NtSplitUncPath(cU("\\\\.\\12345678\\x"), share, 8, rest, 8, nullptr, nullptr), 0);
  EXPECT_EQ(NtSplitUncPath(cU("\\\\.\\1234567\\x"), share, 8, rest, 8, nullptr, nullptr), 1);
  EXPECT_EQ(NtSplitUncPath(cU("\\\\.\\s\\12345678"), share, 8, rest, 8, nullptr, nullptr), 0);
}

TEST(NtUnc, AppendPath) {
  ZOR_UC p[12] = cU("C:\\zor");
  EXPECT_EQ(NtAppendPath(p, 12, cU("\\")), 0);
  EXPECT_EQ(UcStr(p), UcStr(cU("C:\\zor\\")));
  EXPECT_EQ(NtAppendPath(p, 12, cU("\\a\\b")), 0);  // one separator between
  EXPECT_EQ(UcStr(p), UcStr(cU("C:\\zor\\a\\b")));
  EXPECT_EQ(NtAppendPath(p, 12, cU("\\c")), -1);  // would not fit: untouched
  EXPECT_EQ(UcStr(p), UcStr(cU("C:\\zor\\a\\b")));
}

std::vector<uint16_t> Units(const std::u16string &s) {
  return std::vector<uint16_t>(s.begin(), s.end());
}

std::u16string ShareDir(const std::u16string &value, size_t outSize = 300) {
  std::vector<uint16_t> v = Units(value), out(outSize, '?');
  if (NtSharePathFromMultiSz(v.data(), v.size(), out.data(), outSize) != 0) return u"<none>";
  return std::u16string(
      out.begin(),
      out.begin() +
          static_cast<long>(std::u16string(reinterpret_cast<const char16_t *>(out.data())).size()));
}

TEST(NtUnc, ShareRegistryValue) {
  using namespace std::string_literals;
  EXPECT_EQ(
      ShareDir(u"CSCFlags=0\0MaxUses=4294967295\0Path=C:\\zor\\loc\0Permissions=0\0Type=0\0\0"s),
      u"C:\\zor\\loc");
  EXPECT_EQ(ShareDir(u"pATH=D:\\x\0\0"s), u"D:\\x");
  // Not a "path=" entry, an empty one, entries after the end of the list.
  EXPECT_EQ(ShareDir(u"Type=0\0\0"s), u"<none>");
  EXPECT_EQ(ShareDir(u"path=\0\0"s), u"<none>");
  EXPECT_EQ(ShareDir(u"Type=0\0\0path=C:\\late\0\0"s), u"<none>");
  EXPECT_EQ(ShareDir(u"xpath=C:\\y\0\0"s), u"<none>");
  // A value that ends without terminator ends its last entry.
  EXPECT_EQ(ShareDir(u"path=C:\\cut"s), u"C:\\cut");
  // 255 characters after "path=" are accepted, 256 are not (the next entry
  // may still give the path); the output buffer must hold it.
  std::u16string d255(255, u'a'), d256(256, u'b');
  EXPECT_EQ(ShareDir(u"path="s + d255 + u"\0\0"s), d255);
  EXPECT_EQ(ShareDir(u"path="s + d256 + u"\0path=E:\\\0\0"s), u"E:\\");
  EXPECT_EQ(ShareDir(u"path=C:\\zor\0\0"s, 6), u"<none>");
  EXPECT_EQ(ShareDir(u"path=C:\\zor\0\0"s, 7), u"C:\\zor");
  // Only the first 512 units (1024 bytes) count.
  std::u16string pad(505, u'p');
  EXPECT_EQ(ShareDir(pad + u"\0path=C:\\z\0\0"s), u"<none>");
  EXPECT_EQ(ShareDir(u"path=C:\\z\0"s + pad), u"C:\\z");
}

}  // namespace
