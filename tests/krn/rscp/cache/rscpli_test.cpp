// The loader and the rule application on the process cache: loaded tables
// against the repository's composed pages, the variants, the rules' entries,
// roll-back after an overflow, and the loader's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/cache/rscpdl.h"
#include "krn/rscp/repository/rscpf5int.h"
#include "tests/krn/rscp/rscp_block.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_load.h"
#include "tests/krn/rscp/rscp_sample.h"
#include "tests/krn/rscp/rscpf5_compose.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

// Loads code pages into the process cache and compares the resulting trees with pages composed
// independently from the repository. Page tests load an input and an output tree, then check them
// in both directions with CheckInput and CheckOutput; further tests cover variants, counters,
// failures and roll-back. The rule tests at the end work without the loader: they apply single
// rules to a small block with its own tables. Loads build on the cache state that earlier loads of
// the same test left behind, so their order matters.
class Loader : public Cache {
 protected:
  // The base prepares the cache environment before the library is initialised on it. The fatal
  // assertion keeps a test body from running when initialisation fails.
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

// A key carries the code's length as well as its bytes, so 41 and 00 41 remain different codes;
// this turns such a key back into the byte string that a tree walk takes.
std::string Bytes(uint64_t key) {
  std::string s;
  for (int i = 0; i < f5test::KeyLen(key); ++i) s += static_cast<char>(f5test::KeyByte(key, i));
  return s;
}

// The code point a range rule gives a byte sequence, and the bytes it gives
// a code point (from the rule's information record).
uint32_t RangeCp(int attr, const std::string &b) {
  // Each byte acts as a digit: its distance from the position's minimum times the position's
  // weight, added to uidFirst. With minima 81 30 and weights 10 and 1, the code 8B 30 gives 10 *
  // 10 + 0, which is uidFirst + 100.
  const rscpRuleInfo_t &r = rscpmwGet()->rule_info[attr];
  int64_t cp = r.uidFirst;
  for (int i = 0; i < r.seqLen; ++i)
    cp += (static_cast<uint8_t>(b[i]) - r.bytes[i].min) * int64_t{r.bytes[i].weight};
  return static_cast<uint32_t>(cp);
}
std::string RangeBytes(int attr, uint32_t cp) {
  const rscpRuleInfo_t &r = rscpmwGet()->rule_info[attr];
  // The inverse of RangeCp: dividing by the weight and taking the remainder by the width yields
  // one digit per position. Offset 100 with weights 10 and 1 gives digits 10 and 0, so minima 81
  // 30 become 8B 30. The code point has to lie in the rule's range, since a negative offset would
  // give negative digits.
  int64_t off = int64_t{cp} - r.uidFirst;
  std::string s;
  for (int i = 0; i < r.seqLen; ++i)
    s += static_cast<char>(r.bytes[i].min + off / r.bytes[i].weight % r.bytes[i].width);
  return s;
}

// What a Unicode-form page has by rule: the rule id and the bytes of a code
// point, or id -1.
struct Ruled {
  // The two directions are separate because a rule may exist on one side alone, as the drop range
  // of page 1800 does. The bytes count only where in is set.
  int in = -1, out = -1;
  std::string bytes;
};
using RuleOf = std::function<Ruled(uint32_t)>;

// Leaves out the control codes (00-1F, 7F-9F), the surrogates D800-DFFF and the noncharacters
// FDD0-FDEF, FFFE and FFFF. Code points from U+10000 on are outside too, so callers test for them
// separately.
bool Bmp(uint32_t cp) {
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD);
}
std::string Be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  return s;
}
std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}
std::string Utf16(uint32_t cp, bool big) {
  auto unit = [&](uint32_t u) { return big ? Be(u, 2) : Le(u, 2); };
  if (cp < 0x10000) return unit(cp);
  // Above the BMP the offset from 0x10000 is split into two ten-bit halves. U+1F600 has offset
  // F600: the upper half 3D gives D83D, the lower half 200 gives DE00. The byte order applies
  // within each unit; the high surrogate comes first in both forms.
  return unit(0xD800 + ((cp - 0x10000) >> 10)) + unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
}
std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  // The last continuation byte is common to all forms longer than one byte; the branches above add
  // only what precedes it. U+3042 gets E3 and 81 there and 82 here.
  return s + static_cast<char>(0x80 | (cp & 0x3F));
}

Ruled Utf16Rules(uint32_t cp, bool big) {
  Ruled r;
  // A page has one rule for two-byte codes and another for surrogate pairs, with different numbers
  // for each byte order. The bytes are filled in even for a code point without a rule; CheckInput
  // looks at the rule id first.
  const int bmp = big ? 10 : 14, pair = big ? 13 : 16;
  if (Bmp(cp))
    r.in = r.out = bmp;
  else if (cp >= 0x10000 && cp <= 0x10FFFF)
    r.in = r.out = pair;
  r.bytes = Utf16(cp, big);
  return r;
}

// Has to stay above kPages: both are initialised at run time in order of definition, and the table
// copies this function object.
const RuleOf kNoRules = [](uint32_t) { return Ruled(); };

// One page under test: its name in the lookup table, the build segment from which the expected
// page is composed, and the rules expected where the composed page has no code.
struct Page {
  const char *cp;
  const char *build;
  RuleOf rules;
};

const Page kPages[] = {
    {"1100", "1100T", kNoRules},
    {"1160", "1160T", kNoRules},
    {"0120", "0120T", kNoRules},
    {"1800", "1800T",
     [](uint32_t cp) {  // the drop range of the direction marks
       // Only out is set, so CheckInput passes over these code points while CheckOutput expects
       // rule 72 for them.
       Ruled r;
       if (cp == 0x200E || cp == 0x200F) r.out = 72;
       return r;
     }},
    {"8000", "8000T", kNoRules},
    {"8300", "8300T", kNoRules},
    {"8400", "8400T", kNoRules},
    {"8402", "8402T", kNoRules},
    {"8500", "8500T", kNoRules},
    {"4102", "4102T", [](uint32_t cp) { return Utf16Rules(cp, true); }},
    {"4103", "4103T", [](uint32_t cp) { return Utf16Rules(cp, false); }},
    {"4105", "4105T",
     [](uint32_t cp) {
       Ruled r;
       // A single rule serves the whole range here because every code has four bytes, whether it
       // lies in the BMP or above.
       if (Bmp(cp) || (cp >= 0x10000 && cp <= 0x10FFFF)) r.in = r.out = 15;
       r.bytes = Le(cp, 4);
       return r;
     }},
    {"4110", "4110T",
     [](uint32_t cp) {
       // The rule follows the length of the UTF-8 form: one byte gives 12, two 50, three 51, four
       // 52. The gap from 7F to 9F has no rule, so there the tree must hold nothing but what the
       // composed page lists.
       Ruled r;
       if (cp >= 0x20 && cp <= 0x7E)
         r.in = r.out = 12;
       else if (cp >= 0xA0 && cp <= 0x7FF)
         r.in = r.out = 50;
       else if (cp >= 0x800 && Bmp(cp))
         r.in = r.out = 51;
       else if (cp >= 0x10000 && cp <= 0x10FFFF)
         r.in = r.out = 52;
       r.bytes = Utf8(cp);
       return r;
     }},
};

// Every code of the composed page is found where its bytes lead (a
// character, the character of a code continued deeper, or a range rule that
// computes it); every character in the tree is one of the composed codes or
// one of the system's own characters.
void CheckInput(const Page &p, uint16_t root, const f5test::Table &want) {
  // Counts the mismatches of all three passes together, with rising limits of 5, 10 and 15 for the
  // messages. A pass may stay silent when an earlier one used up its limit, but the test has
  // failed by then, as the first mismatch is reported in any case.
  int bad = 0;
  for (const auto &[key, cp] : want.in) {
    const std::string b = Bytes(key);
    const InHit hit =
        WalkIn(root, reinterpret_cast<const uint8_t *>(b.data()), static_cast<int>(b.size()));
    const uint32_t e = hit.entry;
    // An entry is read by its kind. A character has zero length bits and the code point in the low
    // 24 bits. A code that is also the beginning of longer ones keeps its character in the end
    // slot of the next table, there with its length in bits 24 to 28. A range rule holds the
    // length in the same bits, the record's index in bits 13 to 18 and the rule number below.
    bool ok = false;
    if (rscpT1Kind(e) == RSCPCCT1E_KIND_CHAR)
      ok = hit.walked == static_cast<int>(b.size()) && ((e >> 24) & 0x1F) == 0 &&
           (e & 0xFFFFFF) == cp;
    else if (rscpT1Kind(e) == RSCPCCT1E_KIND_NEXT)
      ok = rscpT1(e & 0xFFFF)[RSCP_T1_END_SLOT] ==
           (RSCPCCT1E_CHAR | (static_cast<uint32_t>(b.size()) << 24) | cp);
    else if (rscpT1Kind(e) == RSCPCCT1E_KIND_RULE && (e & 0x1FFF) == RSCP_RULE_URange)
      ok = static_cast<int>((e >> 24) & 0x1F) == static_cast<int>(b.size()) &&
           RangeCp((e >> 13) & 0x3F, b) == cp;
    if (!ok && ++bad <= 5)
      ADD_FAILURE() << p.cp << " in: code " << std::hex << key << " U+" << cp << " entry " << e;
  }
  // Reverse: characters whose code ends in a slot.
  std::function<void(uint16_t, std::string)> walk = [&](uint16_t t1, std::string path) {
    const uint32_t *t = rscpT1(t1);
    for (int s = 0; s < 256; ++s) {
      const uint32_t e = t[s];
      const std::string code = path + static_cast<char>(s);
      // The path limit bounds the recursion, so a table that led back to itself could not loop for
      // ever; codes of up to seven bytes are reached. Characters above 10FFFF, such as the icons,
      // are left out, because the composed page does not list them.
      if (rscpT1Kind(e) == RSCPCCT1E_KIND_NEXT && path.size() < 6) {
        walk(static_cast<uint16_t>(e & 0xFFFF), code);
      } else if (rscpT1Kind(e) == RSCPCCT1E_KIND_CHAR && ((e >> 24) & 0x1F) == 0 &&
                 (e & 0xFFFFFF) <= 0x10FFFF) {
        const uint64_t key = f5test::Key(reinterpret_cast<const unsigned char *>(code.data()),
                                         static_cast<int>(code.size()));
        auto it = want.in.find(key);
        if ((it == want.in.end() || it->second != (e & 0xFFFFFF)) && ++bad <= 10)
          ADD_FAILURE() << p.cp << " in: extra code " << std::hex << key << " entry " << e;
      }
    }
  };
  walk(root, "");
  // The Unicode forms by rule where no mapping row put a character.
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const Ruled r = p.rules(cp);
    if (r.in < 0) continue;
    const uint64_t key = f5test::Key(reinterpret_cast<const unsigned char *>(r.bytes.data()),
                                     static_cast<int>(r.bytes.size()));
    // A mapping row takes precedence over a rule for the same bytes, and the first pass has
    // checked it already.
    if (want.in.count(key) != 0) continue;
    const InHit hit = WalkIn(root, reinterpret_cast<const uint8_t *>(r.bytes.data()),
                             static_cast<int>(r.bytes.size()));
    const uint32_t e = hit.entry;
    // The rule number and the length must both fit: on 4110, U+3042 is E3 81 82 and needs rule 51
    // with length 3. How deep the walk went is not compared, since a rule in an early slot covers
    // all the codes below it.
    const bool ok = rscpT1Kind(e) == RSCPCCT1E_KIND_RULE && static_cast<int>(e & 0x1FFF) == r.in &&
                    ((e >> 24) & 0x1F) == r.bytes.size();
    if (!ok && ++bad <= 15)
      ADD_FAILURE() << p.cp << " in: U+" << std::hex << cp << " not by rule " << std::dec << r.in
                    << ", entry " << std::hex << e;
  }
}

// Every code point: the composed code, a range rule giving it, the page's
// Unicode-form rule, or nothing.
void CheckOutput(const Page &p, uint32_t t2, const f5test::Table &want) {
  // The composed codes by code point, as keys (0: none).
  std::vector<uint64_t> dense(0x110000, 0);
  for (const auto &[cp, key] : want.out)
    if (cp < dense.size()) dense[cp] = key;
  const uint8_t *base = reinterpret_cast<const uint8_t *>(rscpmwGet());
  int bad = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const uint32_t e = OutEntry(t2, cp);
    const uint64_t expect = dense[cp];
    bool ok;
    if (expect != 0) {
      // Rebuilds the key from the entry. Codes of one to three bytes stand left-aligned in the low
      // 24 bits: 81 30 is held as 813000 and shifted right by 8 gives 8130, with length 2 put in
      // at bit 40. For four bytes the low bits are an offset from the start of the block. Whatever
      // fits no form leaves 0, which cannot equal the expected key.
      uint64_t got = 0;
      const int len = static_cast<int>(e >> 24);
      if ((e & RSCPCCT3E_KIND_RULE) == 0 && len >= 1 && len <= 3) {
        got = uint64_t(len) << 40 | (e & 0xFFFFFF) >> (8 * (3 - len));
      } else if ((e & RSCPCCT3E_KIND_RULE) == 0 && len == 4) {
        got = f5test::Key(base + (e & 0xFFFFFF), 4);
      } else if (OutRule(e) == RSCP_RULE_URange) {
        const std::string b = RangeBytes(OutAttr(e), cp);
        got = f5test::Key(reinterpret_cast<const unsigned char *>(b.data()),
                          static_cast<int>(b.size()));
      }
      ok = got == expect;
    } else if (e == 0) {
      ok = p.rules(cp).out < 0;
    } else {
      // Without a composed code an entry is accepted only as the page's own rule with attribute 0;
      // a stray character or a range rule counts as a mismatch.
      const Ruled r = p.rules(cp);
      ok = r.out >= 0 && OutRule(e) == r.out && OutAttr(e) == 0;
    }
    if (!ok && ++bad <= 10)
      ADD_FAILURE() << p.cp << " out: U+" << std::hex << cp << " entry " << e << " want " << expect;
  }
}

class PageLoad : public Loader, public ::testing::WithParamInterface<Page> {};

TEST_P(PageLoad, PlainVariantHoldsTheComposedPage) {
  const Page &p = GetParam();
  rscpLookupRow_t *row = FindRow(p.cp);
  ASSERT_NE(row, nullptr);
  // Kind 5 builds the plain input tree and kind 21 the plain output tree. Both are needed, as the
  // two check functions each look at one direction.
  ASSERT_EQ(Load(5, row), 0) << LastText();
  ASSERT_EQ(Load(21, row), 0) << LastText();
  ASSERT_NE(row->in[0].in_anchor, 0);
  ASSERT_NE(row->out[0].out_anchor, 0u);
  EXPECT_GT(row->in[0].chars, 0u);
  EXPECT_EQ(row->in[1].in_anchor, 0) << "only the plain variant";
  const f5test::Table want = f5test::Compose(p.build, false);
  CheckInput(p, row->in[0].in_anchor, want);
  CheckOutput(p, row->out[0].out_anchor, want);
  EXPECT_EQ(rscpmwGet()->overflow, 0);
}

// Under the sanitizers (the 16-bit tree among them): a single-byte page, a
// double-byte page and a page of rules.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageLoad,
    ::testing::ValuesIn(rscptest::PagesForThisTree(kPages, {"1100", "8000", "4110"})),
    [](const ::testing::TestParamInfo<Page> &i) { return std::string("cp") + i.param.cp; });

}  // namespace

namespace {

// Returns 0 for an empty slot and also when the walk ended before the last byte without meeting a
// rule, so callers can compare a missing code with 0. A sequence that is merely the beginning of
// longer codes gives the entry leading to the next table.
uint32_t In(uint16_t root, const std::string &b) {
  const InHit h =
      WalkIn(root, reinterpret_cast<const uint8_t *>(b.data()), static_cast<int>(b.size()));
  // A rule covers every longer sequence below its slot.
  return h.walked == static_cast<int>(b.size()) || rscpT1Kind(h.entry) == RSCPCCT1E_KIND_RULE
             ? h.entry
             : 0;
}

TEST_F(Loader, VariantsAreCopiesOfThePlainOne) {
  rscpLookupRow_t *row = FindRow("1100");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(Load(5, row), 0);
  ASSERT_EQ(Load(21, row), 0);
  // The plain trees are saved before any variant is made, so that a write through a table shared
  // with a variant would show up as a difference. Variant 0 is the plain one, 1 is "c", 2 is "s"
  // and 3 is "S".
  const std::string plainIn = Tree(row->in[0].in_anchor), plainOut = Out(row->out[0].out_anchor);
  const uint16_t t1s = rscpmwGet()->noof_t1;
  ASSERT_EQ(Load(10, row), 0) << LastText();
  ASSERT_EQ(Load(26, row), 0) << LastText();
  EXPECT_EQ(row->in[1].in_anchor, 0) << "kind 10 makes \"s\" and \"S\" only";
  EXPECT_EQ(row->out[1].out_anchor, 0u);
  ASSERT_NE(row->in[2].in_anchor, 0);
  ASSERT_NE(row->in[3].in_anchor, 0);
  // The t1s of a variant count the tables added for it, so the block's total grows by exactly
  // those of "s" and "S"; tables shared with the plain tree are not counted again.
  EXPECT_EQ(rscpmwGet()->noof_t1, t1s + row->in[2].t1s + row->in[3].t1s);
  EXPECT_TRUE(Tree(row->in[0].in_anchor) == plainIn) << "shared tables stay as they were";
  EXPECT_TRUE(Out(row->out[0].out_anchor) == plainOut);
  ASSERT_EQ(Load(6, row), 0);
  ASSERT_EQ(Load(22, row), 0);
  EXPECT_TRUE(Tree(row->in[0].in_anchor) == plainIn);

  // The control codes of a class-3 row ("CTSA") only in "c" and "S"; the
  // icons only in "s" and "S".
  const uint32_t ctl = RSCPCCT1E_CHAR | 0x01;
  EXPECT_EQ(In(row->in[0].in_anchor, "\x01"), 0u);
  EXPECT_EQ(In(row->in[1].in_anchor, "\x01"), ctl);
  EXPECT_EQ(In(row->in[2].in_anchor, "\x01"), 0u);
  EXPECT_EQ(In(row->in[3].in_anchor, "\x01"), ctl);
  EXPECT_EQ(OutBytes(OutEntry(row->out[0].out_anchor, 1)), "");
  EXPECT_EQ(OutBytes(OutEntry(row->out[1].out_anchor, 1)), "\x01");
  EXPECT_EQ(OutBytes(OutEntry(row->out[3].out_anchor, 1)), "\x01");
  const uint32_t icon = static_cast<uint32_t>(rscp__GetIcon_AA_i('0', '1'));
  // The icons have numbers above the Unicode range, which keeps them apart from real characters
  // and lets CheckInput recognise them as extras.
  ASSERT_GT(icon, 0x10FFFFu);
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const bool own = v >= 2;
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the digits 01 would be drawn into \x2C. The code has four bytes, ESC, a comma, 0 and
    // 1.
    EXPECT_EQ(In(row->in[v].in_anchor,
                 "\x1B\x2C"
                 "01"),
              own ? (RSCPCCT1E_CHAR | icon) : 0u);
    EXPECT_EQ(OutBytes(OutEntry(row->out[v].out_anchor, icon)), own ? "\x1B\x2C"
                                                                      "01"
                                                                    : "");
  }

  // Each variant against the composed page with or without control codes.
  const f5test::Table plain = f5test::Compose("1100T", false),
                      withCtl = f5test::Compose("1100T", true);
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const f5test::Table &want = v == 1 || v == 3 ? withCtl : plain;
    CheckInput(kPages[0], row->in[v].in_anchor, want);
    CheckOutput(kPages[0], row->out[v].out_anchor, want);
  }
  // C0 (00-1F) and C1 (80-9F) have 32 codes each, which makes the 64; DEL at 7F is the one more.
  EXPECT_EQ(row->in[1].chars, row->in[0].chars + 64 + 1) << "C0, C1 and DEL";
}

// The loader counts its reads in the block and in the thread, never in the
// process's counters (nothing in the library calls the counter that keeps
// those).
TEST_F(Loader, LoadingCountsReadsInTheBlockAndTheThreadOnly) {
  uint64_t process[RSCP_NOOF_TABNAMES];
  std::memcpy(process, h_table_reads, sizeof process);
  // The starting values are read after SetUp, whose initialisation may have read tables too. Only
  // growth is asserted, so the test does not depend on how many rows the page takes.
  const uint32_t block = rscpmwGet()->table_reads[tid_TCPSEG];
  const uint64_t thread = rscpgtm__get_thread_mem()->tabReadsTotal[tid_TCPSEG];
  ASSERT_EQ(Load(5, FindRow("1100")), 0);
  EXPECT_GT(rscpmwGet()->table_reads[tid_TCPSEG], block);
  EXPECT_GT(rscpgtm__get_thread_mem()->tabReadsTotal[tid_TCPSEG], thread);
  for (int i = 0; i < RSCP_NOOF_TABNAMES; ++i) EXPECT_EQ(h_table_reads[i], process[i]) << i;
}

TEST_F(Loader, BlankOfThePage) {
  struct Case {
    const char *cp;
    // A string with an explicit length, since the UTF-16 blanks contain a zero byte: taken as a C
    // string, 00 20 would be empty.
    std::string blank;
  } cases[] = {{"1100", " "},
               {"0120", "\x40"},
               {"4103", std::string(" \0", 2)},
               {"4102", std::string("\0 ", 2)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cp);
    rscpLookupRow_t *row = FindRow(c.cp);
    ASSERT_EQ(Load(21, row), 0);
    EXPECT_EQ(row->space_len, static_cast<int>(c.blank.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(row->balg), c.blank.size()), c.blank);
  }
}

TEST_F(Loader, RuleEntriesWhereTheRulesPutThem) {
  rscpLookupRow_t *u8 = FindRow("4110"), *u16 = FindRow("4102");
  ASSERT_EQ(Load(5, u8), 0);
  ASSERT_EQ(Load(5, u16), 0);
  const uint32_t *r8 = rscpT1(u8->in[0].in_anchor), *r16 = rscpT1(u16->in[0].in_anchor);
  // The lead byte alone settles the length of a UTF-8 code, so the rule stands in the root slot
  // and needs no tables for the continuation bytes. In 4102 the lead byte D8 begins a surrogate
  // pair and therefore has length 4, while 41 has length 2.
  EXPECT_EQ(r8[0xE1], RSCPCCT1E_RULE + (3u << 24) + 51);
  EXPECT_EQ(r8[0xC3], RSCPCCT1E_RULE + (2u << 24) + 50);
  EXPECT_EQ(r8[0xF1], RSCPCCT1E_RULE + (4u << 24) + 52);
  EXPECT_EQ(r16[0xD8], RSCPCCT1E_RULE + (4u << 24) + 13);
  EXPECT_EQ(r16[0x41], RSCPCCT1E_RULE + (2u << 24) + 10);
  EXPECT_EQ(u8->in[0].maxln, 127);

  // 1800 has no code for the direction marks: its drop range takes both.
  rscpLookupRow_t *he = FindRow("1800");
  ASSERT_EQ(Load(21, he), 0);
  EXPECT_EQ(OutRule(OutEntry(he->out[0].out_anchor, 0x200E)), 72);
  EXPECT_EQ(OutRule(OutEntry(he->out[0].out_anchor, 0x200F)), 72);
}

TEST_F(Loader, Iso2022DesignationsShareTheirGroups) {
  rscpLookupRow_t *row = FindRow("8200");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(Load(5, row), 0) << LastText();
  ASSERT_EQ(Load(21, row), 0) << LastText();
  rscpCCC_t *ccc = rscpmwGet();
  ASSERT_EQ(ccc->noof_iso2022_p, 2) << "NJ* share ESC $ B; JISAS, JISSD, JISSE share ESC ( B";
  EXPECT_EQ(row->iso2022 & RSCP_ROW_ISO2022_MASK, 3);
  int g2 = get2022IxBy2022(3, reinterpret_cast<const ZOR_RAW *>("\x1B$B"), 3,
                           reinterpret_cast<const ZOR_RAW *>("\x1B(J"));
  ASSERT_GE(g2, 0);
  const uint32_t *root = rscpT1(row->in[0].in_anchor);
  ASSERT_EQ(rscpT1Kind(root[0]), RSCPCCT1E_KIND_NEXT) << "group 0";
  // The root table is indexed by group here, not by the first byte: slot 0 leads to the group in
  // force without a switch, slot g2 + 1 to the group of pair g2.
  const uint16_t g0 = root[0] & 0xFFFF, gj = root[g2 + 1] & 0xFFFF;
  EXPECT_EQ(In(g0, "A"), RSCPCCT1E_CHAR | 'A');
  // Every group's table knows every switch.
  for (uint16_t t : {g0, gj}) {
    // The attribute of a switch is the root slot to go to: g2 + 1 after ESC $ B and 0 after ESC (
    // J, which leads back to the first group. Both sequences have to be known in both groups, or a
    // text could not change over from wherever it stands.
    EXPECT_EQ(In(t, "\x1B$B"), RSCPCCT1E_RULE + (3u << 24) + ((g2 + 1u) << 13) + 71);
    EXPECT_EQ(In(t, "\x1B(J"), RSCPCCT1E_RULE + (3u << 24) + 71);
  }
  EXPECT_EQ(In(gj, "\x24\x22"), RSCPCCT1E_CHAR | 0x3042) << "JIS 0x2422 in its group";
  const uint32_t e = OutEntry(row->out[0].out_anchor, 0x3042);
  // On the output side the group is part of the rule number, 58 + g2, and the attribute carries
  // the two-byte code itself.
  EXPECT_EQ(OutRule(e), 58 + g2);
  EXPECT_EQ(OutAttr(e), 0x2422);
}

TEST_F(Loader, FailuresLeaveTheTablesAsTheyWere) {
  rscpCCC_t *ccc = rscpmwGet();
  auto snapshot = [&] {
    // Covers everything from the first table to the end of the block. The header in front is left
    // out, because counters kept there may change even when a load fails.
    return std::string(reinterpret_cast<const char *>(ccc) + ccc->first_t1,
                       ccc->length - ccc->first_t1);
  };
  rscpLookupRow_t *r1100 = FindRow("1100");
  ASSERT_EQ(Load(5, r1100), 0);
  const std::string before = snapshot();
  struct Case {
    const char *build;
    ZOR_UC source;
    int rc;
    const char *text;
  } cases[] = {
      {"     ", '2', RSCPEINTERN, "code page is empty"},
      {"ZZZZZ", '2', RSCPENOCONV, "in segment \"ZZZZZ\"not in F5 memory"},
      {"1100T", 'x', RSCPEINTERN, "cp shall be read, but no source available"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.build);
    // A row of the test's own, so the failing loads do not touch the rows of the cache. It starts
    // zeroed, and the zero anchors checked below show that nothing was entered.
    rscpLookupRow_t row{};
    memcpyUc(row.codepage, cU("2222"), 4);
    memcpyUc(row.build_segment, Widen(c.build).c_str(), 5);
    row.source = c.source;
    for (int kind : {5, 21}) {
      rscpce_clear_error();
      EXPECT_EQ(Load(kind, &row), c.rc);
      EXPECT_EQ(LastText(), c.text);
      EXPECT_EQ(row.in[0].in_anchor, 0);
      EXPECT_EQ(row.out[0].out_anchor, 0u);
      EXPECT_TRUE(snapshot() == before);
    }
  }
  // The repository's empty page itself.
  if (rscpLookupRow_t *empty = FindRow("2222")) {
    EXPECT_EQ(Load(5, empty), RSCPEINTERN);
    EXPECT_EQ(LastText(), "code page is empty");
  }
  EXPECT_EQ(Load(7, r1100), RSCPEINVAL);
}

// A repository row whose input code is longer than a T1 entry's length
// bits hold (31) fails its variant with the length error and leaves the
// tables as they were; the row's variant, loaded again once the code fits,
// and another variant load as if the failure had never been.
TEST_F(Loader, LongInputCodeFailsItsVariantAndRollsBack) {
  rscpCCC_t *ccc = rscpmwGet();
  // The segment is fetched first so that its rows are in place when they are saved; the
  // replacement below then stands in for real data and can be undone.
  ASSERT_NE(rscpf5gsr_get_f5_segment_raw("ASCII"), nullptr);  // unpacked
  F5MappingSeg &seg = F5_MAPSEGS[0].seg;
  ASSERT_EQ(std::string(F5_MAPSEGS[0].id, 5), "ASCII");
  const F5MappingSeg kept = seg;
  const std::string code(40, 'B');
  const uint8_t *codeBytes = reinterpret_cast<const uint8_t *>(code.data());
  unsigned char spt1[4] = {0x41, 0, 0, 0x41};   // U+0041 <- "A"
  unsigned char sptl[16] = {0x42, 0x30, 0, 0};  // U+3042 <- a long code
  // A row for long codes holds the code point in little-endian order, the length in byte 3 and a
  // pointer to the bytes from offset 8. The length is still 0 here; each round below writes its
  // own into the array, which the segment refers to directly.
  memcpy(sptl + 8, &codeBytes, sizeof codeBytes);
  seg = F5MappingSeg{};
  seg.count[F5_SPT1] = 1;
  seg.rows[F5_SPT1] = spt1;
  seg.count[F5_SPTL] = 1;
  seg.rows[F5_SPTL] = sptl;
  // Puts the segment back on every way out, a failed assertion included, since other tests use the
  // same global table. Being declared after the row arrays, it is destroyed before them, so the
  // table does not keep pointers to dead locals.
  struct Restore {
    F5MappingSeg &seg;
    F5MappingSeg kept;
    ~Restore() { seg = kept; }
  } restore{seg, kept};

  rscpLookupRow_t *r1100 = FindRow("1100");
  ASSERT_EQ(Load(5, r1100), 0);
  const std::string before(reinterpret_cast<const char *>(ccc) + ccc->first_t1,
                           ccc->length - ccc->first_t1);
  const uint16_t t1s = ccc->noof_t1;
  rscpLookupRow_t row{};
  memcpyUc(row.codepage, cU("2222"), 4);
  memcpyUc(row.build_segment, cU("ASCII"), 5);
  row.source = cU('2');
  // Five length bits would turn these into 0, 1 and 30, values that look valid; the loader has to
  // refuse them by their full length.
  for (int len : {32, 33, 126}) {
    SCOPED_TRACE(len);
    sptl[3] = static_cast<unsigned char>(len);
    rscpce_clear_error();
    EXPECT_EQ(Load(5, &row), 1);
    EXPECT_EQ(LastKey(), "F22");
    EXPECT_EQ(row.in[0].in_anchor, 0);
    EXPECT_EQ(row.in[0].chars, 0u);
    EXPECT_EQ(row.in[0].maxln, 0);
    EXPECT_EQ(ccc->noof_t1, t1s);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(ccc) + ccc->first_t1,
                            ccc->length - ccc->first_t1) == before);
  }
  // The same row with a code of the longest length that fits.
  sptl[3] = 31;
  ASSERT_EQ(Load(5, &row), 0);
  // Both rows are counted, the one for "A" and the one for the long code. In the failing rounds
  // the "A" row was there as well, and the count of 0 shows that it was taken back with the rest.
  EXPECT_EQ(row.in[0].chars, 2u);
  EXPECT_EQ(row.in[0].maxln, 31);
  InHit hit = WalkIn(row.in[0].in_anchor, codeBytes, 31);
  EXPECT_EQ(hit.entry, RSCPCCT1E_CHAR | 0x3042u);
  EXPECT_EQ(hit.walked, 31);
  hit = WalkIn(row.in[0].in_anchor, reinterpret_cast<const uint8_t *>("A"), 1);
  EXPECT_EQ(hit.entry, RSCPCCT1E_CHAR | 0x41u);
  EXPECT_EQ(Load(6, &row), 0);
  EXPECT_NE(row.in[1].in_anchor, 0);
  // Another page's variants are untouched by the failures.
  const std::string plain1100 = Tree(r1100->in[0].in_anchor);
  EXPECT_EQ(Load(6, r1100), 0);
  EXPECT_NE(r1100->in[1].in_anchor, 0);
  EXPECT_TRUE(Tree(r1100->in[0].in_anchor) == plain1100);
}

// A cache too small for a page: the load fails with the overflow flag set
// and leaves the table area byte for byte as before.
TEST_F(Loader, OverflowRollsBack) {
  // The cache that SetUp made is given up first, as the size is applied when the library is
  // initialised. Pointers into the block are therefore fetched only after the second rscpi_init.
  rscpf_finish(-1);
  Params()["rsts/ccc/cachesize"] = "200000";
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCCC_t *ccc = rscpmwGet();
  rscpLookupRow_t *row = FindRow("8400");
  ASSERT_EQ(Load(5, FindRow("1100")), 0);
  const std::string before(reinterpret_cast<const char *>(ccc) + ccc->first_t1,
                           ccc->length - ccc->first_t1);
  const rscpLookupRow_t rowBefore = *row;
  const uint32_t end = ccc->end_t1, first = ccc->first_t2;
  EXPECT_EQ(Load(5, row), RSCPETOOLONG);
  EXPECT_EQ(ccc->overflow, 1);
  EXPECT_EQ(LastKey(), "F1A");
  // The bounds of the table areas must return to their old values as well as the bytes; otherwise
  // the space of the failed load would stay taken.
  EXPECT_EQ(ccc->end_t1, end);
  EXPECT_EQ(ccc->first_t2, first);
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(ccc) + ccc->first_t1,
                          ccc->length - ccc->first_t1) == before);
  EXPECT_EQ(row->in[0].in_anchor, 0);
  EXPECT_EQ(memcmp(row->in, rowBefore.in, sizeof row->in), 0);
}

}  // namespace

// The rules on a block of their own.
namespace {

// Gives each test a block with one empty input table and one empty output table, to which Apply
// adds a single rule at a time. Rules applied in one test accumulate, so later expectations
// include the earlier entries.
class Rules : public ::testing::Test {
 protected:
  Rules() : block_(400000, 4096) {
    block_->max_enhanced_uchar = 1200000;
    rscpsst__save_state_of_tabs();
    memcpyUc(row_.codepage, cU("9999"), 4);
    t2off_ = rscpc2__create_t2();
    t1_ = rscpc1__create_t1();
  }
  int Apply(int rule, int kind, const char *a1, const char *a2, int mode = 1) {
    // The tables are kept as number and offset and turned into addresses for each call. The same
    // mode is passed for input and output; with the default of 1 an entry may replace a code that
    // is already there.
    const UcString w1 = Widen(a1), w2 = Widen(a2);
    return ApplyRuleF5(rule, kind, &row_, cU("TEST "), rscpT1(t1_), rscpT2(t2off_), 5, mode, mode,
                       9, 0, w1.c_str(), static_cast<int>(w1.size()), w2.c_str(),
                       static_cast<int>(w2.size()));
  }
  static std::string Text() {
    rscpErr_t *e = rscple_last_error();
    if (e->count <= 0) return "";
    // When more errors were counted than there are entries, the last slot is read, otherwise the
    // one at count - 1. Trailing blanks are cut, and a text of blanks alone becomes empty.
    std::string t =
        Narrow(e->entry[e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : e->count - 1].text,
               RSCPE_TEXT_LEN);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  }
  TestBlock block_;
  rscpLookupRow_t row_{};
  uint32_t t2off_;
  uint16_t t1_;
};

TEST_F(Rules, NarrowRangesAsCodesWideOnesAsRules) {
  // 101 code points: explicit codes on both sides.
  ASSERT_EQ(Apply(68, 21, "100,164,8130", "8130,FE39"), 0);
  EXPECT_EQ(OutBytes(OutEntry(t2off_, 0x100)), "\x81\x30");
  // Offset 100 is ten full rounds of the last byte, which has ten values from 30 to 39: the lead
  // byte moves from 81 to 8B and the last byte is back at 30.
  EXPECT_EQ(OutBytes(OutEntry(t2off_, 0x164)), std::string("\x8B\x30", 2))
      << "odometer, last byte fastest";
  ASSERT_EQ(Apply(68, 5, "100,164,8130", "8130,FE39"), 0);
  EXPECT_EQ(In(t1_, "\x81\x31"), RSCPCCT1E_CHAR | 0x101);
  // The narrow range has a record too, although its codes were entered one by one. That is why the
  // wide range below gets index 1.
  EXPECT_EQ(block_->ruleInfo_count, 1);
  // 102: rules with the record's index, which computes every code.
  ASSERT_EQ(Apply(68, 21, "1000,1065,E030", "8130,FE39"), 0);
  const uint32_t e = OutEntry(t2off_, 0x1065);
  EXPECT_EQ(OutRule(e), 68);
  EXPECT_EQ(OutAttr(e), 1);
  // The count starts at E0 30: offset 101 is ten rounds and one step, so E0 becomes EA and 30
  // becomes 31.
  EXPECT_EQ(RangeBytes(1, 0x1065), std::string("\xEA\x31", 2));
  ASSERT_EQ(Apply(68, 5, "1000,1065,E030", "8130,FE39"), 0);
  EXPECT_EQ(In(t1_, "\xE0\x30"), RSCPCCT1E_RULE + (2u << 24) + (1u << 13) + 68);
  EXPECT_EQ(block_->ruleInfo_count, 2) << "the same attributes find their record";
  EXPECT_EQ(row_.out[0].chars, 101u + 102u);
  EXPECT_EQ(row_.out[0].maxln, 127);
}

TEST_F(Rules, ThirtyRangesAtMost) {
  for (int i = 0; i < 30; ++i) {
    char a1[32];
    // Each range begins at another code point, so no record is found again and every pass takes a
    // new one. With 201 code points each they are also wide enough to be entered as rules.
    snprintf(a1, sizeof a1, "%X,%X,8130", 0x10000 + i * 0x100, 0x10000 + i * 0x100 + 200);
    ASSERT_EQ(Apply(68, 21, a1, "8130,FE39"), 0) << i;
  }
  const rscpRuleInfo_t last = block_->rule_info[29];
  EXPECT_EQ(Apply(68, 21, "30000,300C8,8130", "8130,FE39"), RSCPETOOLONG);
  EXPECT_EQ(block_->ruleInfo_count, 30);
  EXPECT_EQ(memcmp(&block_->rule_info[29], &last, sizeof last), 0) << "no record is overwritten";
}

TEST_F(Rules, DropRangeOnlyOnTheOutputSide) {
  ASSERT_EQ(Apply(72, 21, "00200E", "00200F"), 0);
  EXPECT_EQ(OutRule(OutEntry(t2off_, 0x200E)), 72);
  EXPECT_EQ(OutRule(OutEntry(t2off_, 0x200F)), 72);
  EXPECT_EQ(OutEntry(t2off_, 0x2010), 0u);
  EXPECT_EQ(row_.out[0].maxln, 0) << "a drop leaves the longest code alone";
  const std::string tree = Tree(t1_);
  // The input side accepts the rule without an error and leaves its tree alone: a dropped
  // character has no code that could be read.
  ASSERT_EQ(Apply(72, 5, "00200E", "00200F"), 0);
  EXPECT_TRUE(Tree(t1_) == tree);
  ASSERT_EQ(Apply(72, 21, "3000", "2FFF"), 0) << "last below first: nothing";
  EXPECT_EQ(OutEntry(t2off_, 0x3000), 0u);
}

TEST_F(Rules, DropRangeGoesOnPastATakenSlot) {
  // The first code point of the range has a code already: output mode 1
  // drops it too, mode 0 keeps it; either way the rest is dropped.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // The two rounds use different code points, 2100 and 2110, so that the second does not meet
    // entries of the first.
    const uint32_t first = 0x2100 + 0x10 * mode;
    ASSERT_EQ(rscpeo4__enter_out_4code(rscpT2(t2off_), cU("T"), first, 1, 0xFD, 0, 0, 0, 1, 0), 0);
    char a1[8], a2[8];
    snprintf(a1, sizeof a1, "%X", first);
    snprintf(a2, sizeof a2, "%X", first + 2);
    ASSERT_EQ(Apply(72, 21, a1, a2, mode), 0);
    if (mode == 1)
      EXPECT_EQ(OutRule(OutEntry(t2off_, first)), 72);
    else
      EXPECT_EQ(OutBytes(OutEntry(t2off_, first)), "\xFD");
    EXPECT_EQ(OutRule(OutEntry(t2off_, first + 1)), 72);
    EXPECT_EQ(OutRule(OutEntry(t2off_, first + 2)), 72);
  }
  // Another rule in the slot stays in either mode.
  ASSERT_EQ(Apply(68, 21, "2200,2265,E030", "8130,FE39"), 0);
  ASSERT_EQ(Apply(72, 21, "2265", "2266", 1), 0);
  EXPECT_EQ(OutRule(OutEntry(t2off_, 0x2265)), 68);
  EXPECT_EQ(OutRule(OutEntry(t2off_, 0x2266)), 72);
}

TEST_F(Rules, RangesEndWhereTheirSelectorAndCodeSpaceEnd) {
  // Selector 5 takes code points up to U+10FFFF: a drop range above it
  // enters nothing and ends at once (not after two thousand million steps).
  ASSERT_EQ(Apply(72, 21, "110000", "7FFFFFFF"), 0);
  EXPECT_EQ(row_.out[0].chars, 0u);
  // An input range above the block's code space has no character to enter.
  const std::string tree = Tree(t1_);
  // Lowering the limit puts the whole range from 20000 outside the block's code space, while its
  // code points below 110000 would still pass the selector.
  block_->max_enhanced_uchar = 0x10000;
  ASSERT_EQ(Apply(68, 5, "20000,FFFFFF,8130", "8130,FE39"), 0);
  EXPECT_TRUE(Tree(t1_) == tree);
  EXPECT_EQ(row_.in[0].chars, 0u);
}

// The parsed values are compared for the refused texts as well, so each case also fixes what is
// left in the results: a name that is too long is cut to five characters, one that is shorter is
// padded with blanks. In the last case the first sequence runs on from one text into the other:
// nine bytes and two more make eleven, of which the ten that fit the buffer are kept.
TEST_F(Rules, Iso2022Attributes) {
  struct Case {
    const char *a1, *a2;
    int rc, unsj, uneuc;
    const char *seg, *strt, *back;
    const char *text;
  } cases[] = {
      {"SJ1 unsj", "1B2442,1B284A", 0, 1, 0, "SJ1  ", "\x1B$B", "\x1B(J", ""},
      {"ASCII", "1B2842,1B284A", 0, 0, 0, "ASCII", "\x1B(B", "\x1B(J", ""},
      {"KSC UNEUC", "1B2443,0F", 0, 0, 1, "KSC  ", "\x1B$C", "\x0F", ""},
      {"TOOLONG", "1B2442,1B284A", RSCPENOCONV, 0, 0, "TOOLO", "\x1B$B", "\x1B(J",
       "STRT-BACK-rule: segment name too long"},
      {"SJ1 unsj uneuc", "1B2442,1B284A", RSCPENOCONV, 1, 1, "SJ1  ", "\x1B$B", "\x1B(J",
       "STRT-BACK-rule: Don't un-shift twice"},
      {"A 1B,1B,1B", "", RSCPENOCONV, 0, 0, "A    ", "\x1B", "\x1B",
       "STRT-BACK-rule: too many words"},
      {"A 1B1B1B1B1B1B1B1B1B", "1B1B,1B", RSCPENOCONV, 0, 0, "A    ",
       "\x1B\x1B\x1B\x1B\x1B\x1B\x1B\x1B\x1B\x1B", "\x1B", "STRT-BACK-rule: sequence too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a1);
    rscpce_clear_error();
    int unsj, uneuc, sl, bl;
    uint8_t s[10], b[10];
    ZOR_UC seg[5];
    const UcString a1 = Widen(c.a1), a2 = Widen(c.a2);
    EXPECT_EQ(rscppia__parse_iso2022_attr(&row_, a1.c_str(), static_cast<int>(a1.size()),
                                          a2.c_str(), static_cast<int>(a2.size()), &unsj, &uneuc,
                                          &sl, s, &bl, b, seg),
              c.rc);
    EXPECT_EQ(unsj, c.unsj);
    EXPECT_EQ(uneuc, c.uneuc);
    EXPECT_EQ(Narrow(seg, 5), c.seg);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s), sl), c.strt);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), bl), c.back);
    if (c.rc != 0) EXPECT_EQ(Text(), c.text);
  }
}

TEST_F(Rules, Iso2022RuleOfAnAbsentSegmentLeavesThePage) {
  // Without the segment the page keeps no group, no table level in front
  // and no escape sequences: its tables are those of a page without it.
  const std::string tree = Tree(t1_), out = Out(t2off_);
  const rscpLookupRow_t before = row_;
  const uint32_t end = block_->end_t1;
  for (int kind : {5, 21}) {
    SCOPED_TRACE(kind);
    // A missing segment is not an error for the rule: it returns 0, and only the unchanged tables,
    // row and table bound show that it was passed over.
    EXPECT_EQ(Apply(2, kind, "NOSEG", "1B2442,1B284A"), 0);
    EXPECT_TRUE(Tree(t1_) == tree);
    EXPECT_TRUE(Out(t2off_) == out);
    EXPECT_EQ(memcmp(&row_, &before, sizeof row_), 0);
    EXPECT_EQ(block_->end_t1, end);
  }
  // A segment that is there designates its group on both sides.
  ASSERT_EQ(Apply(73, 5, "ASCII", "1B2842,1B284A"), 0);
  EXPECT_NE(row_.iso2022 & RSCP_ROW_ISO2022_MASK, 0);
  EXPECT_FALSE(Tree(t1_) == tree);
  ASSERT_EQ(Apply(73, 21, "ASCII", "1B2842,1B284A"), 0);
  EXPECT_FALSE(Out(t2off_) == out);
}

TEST_F(Rules, UnicodeFormsSkippedWhereTheCopyHasThem) {
  // Kinds of "s" and "S" skip the Unicode forms; plain and "c" the icons.
  ASSERT_EQ(Apply(14, 9, "", ""), 0);
  EXPECT_EQ(rscpT1(t1_)[0x41], 0u);
  ASSERT_EQ(Apply(53, 5, "", ""), 0);
  EXPECT_EQ(rscpT1(t1_)[0xF8], 0u);
  ASSERT_EQ(Apply(14, 5, "", ""), 0);
  EXPECT_EQ(rscpT1(t1_)[0x41], RSCPCCT1E_RULE + (2u << 24) + 14);
  ASSERT_EQ(Apply(54, 9, "", ""), 0);
  EXPECT_EQ(rscpT1Kind(rscpT1(t1_)[0xFD]), RSCPCCT1E_KIND_NEXT) << "U+F8FD little-endian: FD F8";
  // The icon's code has six bytes, U+F8FD and the digits 0 and 1 in little-endian UTF-16. The
  // literal is split so that \xF8 does not take in the digit 0 and \0 does not join the 1 into an
  // octal escape; the length is given because of the zero bytes.
  EXPECT_EQ(In(t1_, std::string("\xFD\xF8"
                                "0\0"
                                "1\0",
                                6)),
            RSCPCCT1E_RULE + (6u << 24) + 54);
  // Splitting the slot FD leaves its neighbour alone: FC F8 is still an ordinary two-byte
  // character by rule 14.
  EXPECT_EQ(In(t1_, std::string("\xFC\xF8", 2)), RSCPCCT1E_RULE + (2u << 24) + 14);
}

}  // namespace
