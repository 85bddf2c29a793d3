// The East Asian pages of the repository through the engine, to and from
// UTF-16 little-endian (4103) and UTF-8 (4110), against glibc's iconv and
// ICU: every code the oracle decodes, every code point it encodes (the
// four-byte ranges of GB 18030 included) and random texts; where an oracle
// differs from the page's source, the difference is listed with its reason.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_conv.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

// A listed difference: the pattern of the lines it covers, how many (with
// either Unicode form), why.
struct Known {
  const char *pattern;
  int count;
  const char *reason;
};

struct Oracle {
  const char *name;  // iconv's or ICU's name of the page
  bool icu;
  std::vector<Known> known;
};

struct Page {
  const char *cp;
  int maxLen;
  Oracle iconv, icu;
};

std::string Hex(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 0xF];
  }
  return h;
}

// One direction of an oracle, opened once: the conversion of one code or
// one code point; "" when it has none.
class Oracle1 {
 public:
  Oracle1(const Oracle &o, const char *to, const char *from) : icu_(o.icu) {
    if (icu_) {
      UErrorCode err = U_ZERO_ERROR;
      src_ = ucnv_open(from, &err);
      dst_ = ucnv_open(to, &err);
      EXPECT_TRUE(U_SUCCESS(err)) << from << "->" << to;
      ucnv_setToUCallBack(src_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      ucnv_setFromUCallBack(dst_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    } else {
      cd_ = iconv_open(to, from);
      EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1)) << from << "->" << to;
    }
  }
  ~Oracle1() {
    if (src_ != nullptr) ucnv_close(src_);
    if (dst_ != nullptr) ucnv_close(dst_);
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  std::string operator()(const std::string &in) {
    buf_.resize(in.size() * 4 + 16);
    char *buf = buf_.data(), *dst = buf;
    if (icu_) {
      UErrorCode err = U_ZERO_ERROR;
      ucnv_reset(src_);
      ucnv_reset(dst_);
      const char *source = in.data();
      ucnv_convertEx(dst_, src_, &dst, buf + buf_.size(), &source, in.data() + in.size(), nullptr,
                     nullptr, nullptr, nullptr, true, true, &err);
      return U_SUCCESS(err) ? std::string(buf, static_cast<size_t>(dst - buf)) : "";
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size(), dstLeft = buf_.size();
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0 ||
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
      return "";
    return std::string(buf, buf_.size() - dstLeft);
  }

 private:
  bool icu_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  UConverter *src_ = nullptr, *dst_ = nullptr;
  std::vector<char> buf_;
};

// The supplementary planes are one linear range of four-byte codes: planes
// 1 and 2 are taken whole, the others one code (code point) in 13.
bool Sampled(uint32_t index) { return index % 13 == 0; }

// The codes of a page to decode: single bytes; pairs behind the bytes the
// oracle does not decode alone; for four-byte pages the four-byte codes of
// the ranges that hold characters (BMP 81308130-8431A439, supplementary
// planes 90308130-E3329A35).
std::vector<std::string> Codes(Oracle1 &decode, int maxLen) {
  std::vector<std::string> codes;
  std::vector<int> leads;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    codes.push_back(one);
    if (decode(one).empty()) leads.push_back(b);
  }
  for (int l : leads)
    for (int t = 0x21; t <= 0xFF; ++t)
      codes.push_back({static_cast<char>(l), static_cast<char>(t)});
  if (maxLen == 4)
    for (int a = 0x81; a <= 0xE3; ++a) {
      if (a > 0x84 && a < 0x90) continue;
      for (int b = 0x30; b <= 0x39; ++b)
        for (int c = 0x81; c <= 0xFE; ++c)
          for (int d = 0x30; d <= 0x39; ++d) {
            const uint32_t index =
                (((a - 0x90u) * 10 + (b - 0x30u)) * 126 + (c - 0x81u)) * 10 + (d - 0x30u);
            if (a < 0x90 || index < 0x20000 || Sampled(index))
              codes.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                               static_cast<char>(d)});
          }
    }
  return codes;
}

// Code points in the form of the Unicode page ("UTF-8" or "UTF-16LE").
std::string Form(uint32_t u, bool utf8) {
  std::string s;
  if (utf8) return Utf8Of(u);
  auto unit = [&](uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  if (u < 0x10000) {
    unit(u);
  } else {
    unit(0xD800 + ((u - 0x10000) >> 10));
    unit(0xDC00 + ((u - 0x10000) & 0x3FF));
  }
  return s;
}

// The code points of a text in the Unicode form, "U+XXXX" each.
std::string CodePoints(const std::string &s, bool utf8) {
  std::string t;
  char buf[16];
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  while (i < s.size()) {
    uint32_t u = 0;
    if (utf8) {
      const uint32_t b = at(i);
      const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (i + n > s.size()) break;
      u = n == 1 ? b : b & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) u = u << 6 | (at(i + k) & 0x3F);
      i += n;
    } else {
      if (i + 2 > s.size()) break;
      u = at(i) | at(i + 1) << 8;
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF && i + 2 <= s.size()) {
        u = 0x10000 + ((u - 0xD800) << 10) + ((at(i) | at(i + 1) << 8) - 0xDC00);
        i += 2;
      }
    }
    std::snprintf(buf, sizeof buf, "%sU+%04X", t.empty() ? "" : " ", u);
    t += buf;
  }
  return t;
}

// The number of code points of a text in the Unicode form.
size_t CountCodePoints(const std::string &s, bool utf8) {
  size_t n = 0;
  if (utf8) {
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  for (size_t i = 1; i < s.size(); i += 2) n += (static_cast<unsigned char>(s[i]) & 0xFC) != 0xDC;
  return n;
}

// Sources compared through the engine and the oracle in chunks: a chunk
// both convert alike in one call needs no look at its members; otherwise
// each member that the oracle converts to one character (decoding) or at
// all (encoding) is converted alone, and every difference becomes a line,
// "in <code>: <code points>, got <code points>" or "out <code points>:
// <code>, got <code>", alike for both Unicode forms. The pairs the two
// agree on are kept for the random texts.
void Compare(rscpCObj_t *o, Oracle1 &oracle, const std::vector<std::string> &sources, bool decoding,
             bool utf8, std::vector<std::string> *diffs,
             std::vector<std::pair<std::string, std::string>> *alike) {
  const size_t kChunk = 512;
  const std::string unicodeBlank = utf8 ? std::string(" ") : std::string(" \0", 2);
  const std::string blank = decoding ? " " : unicodeBlank, blankOut = decoding ? unicodeBlank : " ";
  auto show = [&](const std::string &t, bool unicode) {
    return t.empty() ? std::string("none") : unicode ? CodePoints(t, utf8) : Hex(t);
  };
  for (size_t at = 0; at < sources.size(); at += kChunk) {
    const size_t end = std::min(sources.size(), at + kChunk);
    std::string in;
    for (size_t i = at; i < end; ++i) in += sources[i];
    const std::string want = oracle(in);
    const Result r = Convert(*o, in);
    if (!want.empty() && r.rc == 0 && r.out == want) {
      if (alike->size() < 20000 && at % (kChunk * 16) == 0)
        for (size_t i = at; i < end; ++i) alike->emplace_back(sources[i], "");
      continue;
    }
    for (size_t i = at; i < end; ++i) {
      const std::string w = oracle(sources[i]);
      if (w.empty() || (decoding && CountCodePoints(w, utf8) != 1)) continue;
      // One code alone, and a blank behind it: a code that may begin a
      // longer sequence (an escape, an icon introducer) is complete then.
      const Result one = Convert(*o, sources[i] + blank);
      std::string got = one.rc == 0 ? one.out : "";
      if (got.size() >= blankOut.size() &&
          got.compare(got.size() - blankOut.size(), blankOut.size(), blankOut) == 0)
        got.resize(got.size() - blankOut.size());
      else
        got.clear();
      if (got == w) {
        if (alike->size() < 20000) alike->emplace_back(sources[i], w);
        continue;
      }
      diffs->push_back(std::string(decoding ? "in " : "out ") + show(sources[i], !decoding) + ": " +
                       show(w, decoding) + ", got " + show(got, decoding));
    }
  }
}

void ExpectListed(const std::vector<std::string> &diffs, const std::vector<Known> &known,
                  const std::string &what) {
  std::vector<int> seen(known.size());
  std::vector<std::regex> patterns;
  for (const Known &k : known) patterns.emplace_back(k.pattern);
  int unlisted = 0;
  for (const std::string &d : diffs) {
    size_t k = 0;
    while (k < known.size() && !std::regex_match(d, patterns[k])) ++k;
    if (k < known.size())
      ++seen[k];
    else if (++unlisted <= 20)
      ADD_FAILURE() << what << ": unlisted difference " << d;
  }
  EXPECT_EQ(unlisted, 0) << what;
  for (size_t k = 0; k < known.size(); ++k)
    EXPECT_EQ(seen[k], known[k].count) << what << ": " << known[k].reason;
}

// An object without substitution that converts control codes too (the
// oracles do).
rscpCObj_t WithControls(const char *in, const char *out) {
  rscpCObj_t o;
  EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), 0, rscpbroken_stop_finally,
                      rscpfill_never),
            0);
  rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
  EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out;
  return o;
}

class Pages : public Cache, public ::testing::WithParamInterface<Page> {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

void PrintTo(const Page &p, std::ostream *os) { *os << p.cp; }

TEST_P(Pages, ToAndFromUnicodeAgainstIconvAndIcu) {
  const Page &p = GetParam();
  for (const Oracle *oracle : {&p.iconv, &p.icu}) {
    Oracle1 single(*oracle, "UTF-32LE", oracle->name);
    const std::vector<std::string> codes = Codes(single, p.maxLen);
    for (const char *u : {"4103", "4110"}) {
      std::vector<std::string> diffs;
      const bool utf8 = u[3] == '0';
      const char *form = utf8 ? "UTF-8" : "UTF-16LE";
      rscpCObj_t dec = WithControls(p.cp, u), enc = WithControls(u, p.cp);
      Oracle1 decode(*oracle, form, oracle->name), encode(*oracle, oracle->name, form);
      // Decoding: every code the oracle decodes to one character.
      std::vector<std::pair<std::string, std::string>> in, out;
      Compare(&dec, decode, codes, true, utf8, &diffs, &in);
      // Encoding: every code point the oracle encodes.
      std::vector<std::string> points;
      for (uint32_t c = 0; c <= (p.maxLen == 4 ? 0x10FFFFu : 0xFFFFu); ++c)
        if ((c < 0xD800 || c > 0xDFFF) && (c < 0x30000 || Sampled(c - 0x10000)))
          points.push_back(Form(c, utf8));
      Compare(&enc, encode, points, false, utf8, &diffs, &out);
      // Random texts of characters both convert alike, in one call each way.
      std::mt19937 rng(42);
      for (auto [obj, pairs, oracle1] :
           {std::tuple{&dec, &in, &decode}, std::tuple{&enc, &out, &encode}}) {
        if (pairs->empty()) continue;
        std::string text;
        for (int i = 0; i < 4000; ++i) text += (*pairs)[rng() % pairs->size()].first;
        const Result r = Convert(*obj, text);
        EXPECT_EQ(r.rc, 0) << p.cp << " " << u << " " << LastText();
        EXPECT_TRUE(r.out == (*oracle1)(text)) << p.cp << " " << u << " random text";
      }
      ExpectListed(diffs, oracle->known, std::string(p.cp) + "<->" + u + " " + oracle->name);
    }
  }
}

// Private-use code points (U+E000-U+F8FF).
#define PUA "U\\+(E[0-9A-F]{3}|F[0-8][0-9A-F]{2})"

const Known kBig5OneWay{R"(in (A2A[4-7]|A2C[CE]|F9F[A-D]): U\+...., got none)", 10,
                        "only the normalising page 8308 decodes windows-950's ten one-way codes"};
const Known kGbkEuro{
    R"((in 80: U\+20AC, got U\+0080|out U\+20AC: 80, got none))", 2,
    "glibc's GBK and ICU take 0x80 as the euro sign; the page's source has no 0x80 "
    "(the control-code variant reads it as C1)"};
const Known kUserAreas{"(in ....: " PUA ", got none|out " PUA ": ...., got none)", -1, ""};
const Known kGbNonChar{
    R"(in 843(0F[A-D]3.|1A43[89]): U\+(FD[D-E].|FFF[EF]), got none)", 34,
    "the page's four-byte ranges leave out the noncharacters U+FDD0-U+FDEF, U+FFFE "
    "and U+FFFF"};
const Known kGbIconBlock{
    R"(out U\+F8FD: 8339FE38, got .*)", 1,
    "U+F8FD introduces the system's icons in UTF-8 text: with a blank behind it "
    "it is an icon the page cannot write"};

// The count of a user-area line: ICU maps the user-defined areas of the East
// Asian pages to private use, the page leaves them undefined.
Known UserAreas(int count, const char *which) {
  Known k = kUserAreas;
  k.count = count;
  k.reason = which;
  return k;
}

const Page kPages[] = {
    {"8000",
     2,
     {"CP932",
      false,
      {{R"(out U\+(00A2|00A3|00A5|00AC|2014|2016|203E|2212|301C): (8191|8192|5C|81CA|815C|8161|7E|817C|8160), got none)",
        9,
        "glibc's CP932 also writes the JIS code points (cent, pound, yen, not, dashes, overline, "
        "minus, wave dash) with the codes of their Microsoft twins; the page writes what it reads"}}},
     {"windows-932",
      true,
      {{R"((in (1A|1C|7F): U\+00(1C|7F|1A), got U\+00\2|out U\+00(1A|1C|7F): (7F|1A|1C), got \4))",
        6, "ICU's windows-932 is IBM's 943 table, which swaps the controls 0x1A, 0x1C and 0x7F"},
       {R"(out U\+F86F: 8782, got none)", 1,
        "ICU writes the private-use U+F86F (IBM's) with 0x8782"}}}},
    {"8300",
     2,
     {"CP950",
      false,
      {kBig5OneWay,
       {R"(out U\+25(50|5E|61|6A): A2A[4-7], got F9..)", 4,
        "glibc's CP950 writes four box drawings with A2A4-A2A7, windows-950 with F9F9 and F9E9-F9EB"}}},
     {"windows-950-2000", true, {kBig5OneWay}}},
    {"8400",
     2,
     {"GBK", false, {kGbkEuro}},
     {"windows-936-2000",
      true,
      {kGbkEuro,
       UserAreas(4298, "ICU's windows-936-2000 maps GBK's user-defined areas to private use"),
       {R"((in FF: U\+F8F5, got none|out U\+F8F5: FF, got none))", 2,
        "ICU takes the one-byte 0xFF as the private-use U+F8F5"}}}},
    {"8402",
     4,
     {"GB18030",
      false,
      {kGbNonChar,
       kGbIconBlock,
       {"(in (A6..|FE..): U\\+.{4,5}, got " PUA
        "|out U\\+(9FB.|FE1.|2....): (A6..|FE..), got ........|out " PUA
        R"(: ........, got (A6..|FE..)))",
        48,
        "glibc's GB18030 is the 2022 table: it reads the ten vertical forms A6D9-A6F3 and fourteen FE "
        "codes as U+FE10-U+FE19, U+9FB4-U+9FBB and CJK extension B, which the 2005 table of the "
        "page has as private use"}}},
     {"gb18030", true, {kGbNonChar, kGbIconBlock}}},
    {"8500",
     2,
     {"CP949", false, {}},
     {"windows-949-2000",
      true,
      {UserAreas(376, "ICU's windows-949-2000 maps the user-defined rows C9 and FE to private use"),
       {R"((in FF: U\+F8F7, got none|out U\+F8F7: FF, got none))", 2,
        "ICU takes the one-byte 0xFF as the private-use U+F8F7"}}}},
    {"8341",
     2,
     {"BIG5-HKSCS",
      false,
      {{R"(in A2A[4-7]: U\+25.., got none)", 4,
        "the page's Big5 part is windows-950's, where A2A4-A2A7 are one-way codes"}}},
     {"ibm-1375",
      true,
      {{"in 8[1-6]..: " PUA R"(, got U\+008[1-6] U\+00..)", 252,
        "ICU's HKSCS maps the user-defined rows 81-86 to private use; the page's control-code "
        "variant reads 0x81-0x86 as C1"},
       UserAreas(3326, "ICU's HKSCS maps the user-defined rows 87-A0 and FA-FE to private use"),
       {R"(in (A2A[4-7]|A2C[CE]): U\+...., got none)", 6,
        "the page's Big5 part is windows-950's, where these are one-way codes"},
       {"in ....: " PUA R"(, got U\+.{4,5})", 32,
        "ICU's HKSCS is the 2001 table: characters Unicode added later are private use there"},
       {R"((in ....|out U\+....): .*)", 19,
        "ICU's HKSCS maps these Big5 symbols as Big5-2003 does; the page keeps windows-950's"}}}},
};
#undef PUA

INSTANTIATE_TEST_SUITE_P(Mb, Pages, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<Page> &p) {
                           return std::string("cp") + p.param.cp;
                         });

}  // namespace
