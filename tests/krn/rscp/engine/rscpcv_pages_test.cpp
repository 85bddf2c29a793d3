// Single-byte code pages through the engine, to and from UTF-16 in both
// byte orders and UTF-8: every byte, every code point the page maps, and
// random texts, against glibc iconv where the repository's own tests find
// the page equal to it, and against the page composed from the repository
// (which those tests hold against iconv, ICU, the JDK and Python) for all.
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_text.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/krn/rscp/rscp_sample.h"
#include "tests/krn/rscp/rscpf5_compose.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

struct Uni {
  const char *cp;
  const char *iconv;
};
const Uni kUnis[] = {{"4103", "UTF-16LE"}, {"4102", "UTF-16BE"}, {"4110", "UTF-8"}};

std::string U32(uint32_t cp) {
  std::string s(4, '\0');
  memcpy(s.data(), &cp, 4);
  return s;
}
std::string InUni(const Uni &u, uint32_t cp) {
  std::string out;
  EXPECT_TRUE(Iconv(u.iconv, "UTF-32LE", U32(cp), &out)) << std::hex << cp;
  return out;
}

struct SbPage {
  const char *cp;
  const char *iconv;  // null: only the composed page
};
// The repository's pages from published single-byte tables. Pages with an
// iconv name are those the repository's tests find equal to glibc's
// converter with control codes; the others differ in listed places (or have
// only the JDK or Python as oracle) and are held against the composed page.
const SbPage kSbPages[] = {
    {"1100", "ISO-8859-1"},
    {"1401", "ISO-8859-2"},
    {"1600", "ISO-8859-3"},
    {"1900", "ISO-8859-4"},
    {"1500", "ISO-8859-5"},
    {"1700", "ISO-8859-7"},
    {"1800", nullptr},
    {"1810", "ISO-8859-8"},
    {"1610", "ISO-8859-9"},
    {"1180", "ISO-8859-1"},
    {"8700", "ISO-8859-6"},
    {"1101", "ANSI_X3.4-1968"},
    {"1160", "CP1252"},
    {"1404", "CP1250"},
    {"1504", "CP1251"},
    {"1614", "CP1254"},
    {"1704", "CP1253"},
    {"1904", "CP1257"},
    {"1127", "MACINTOSH"},
    {"1407", "MAC-CENTRALEUROPE"},
    {"1408", "MAC-CENTRALEUROPE"},
    {"1507", "MAC-UK"},
    {"1103", "IBM850"},
    {"1403", "IBM852"},
    {"1503", "IBM866"},
    {"1603", "IBM857"},
    {"1703", "IBM869"},
    {"0100", "IBM273"},
    {"0120", "IBM500"},
    {"0410", "IBM870"},
    {"0610", "IBM1026"},
    {"0700", nullptr},
    {"0800", "IBM424"},
    {"0500", "IBM1025"},
    {"1804", nullptr},
    {"1824", nullptr},
    {"8704", nullptr},
    {"1508", nullptr},
    {"8600", nullptr},
    {"0860", nullptr},
    {"8604", nullptr},
    {"1409", nullptr},
    {"1410", nullptr},
    {"1607", nullptr},
    {"1707", nullptr},
    {"1807", nullptr},
    {"8607", nullptr},
};

class SbEngine : public Cache, public ::testing::WithParamInterface<SbPage> {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  // Without substitution or copy, control codes converted. A page's ESC
  // leads the sequences of the system's own characters: alone at the end of
  // the input it is the cut sequence's character (slot 256), which the
  // engine takes with "m=like_miss".
  static rscpCObj_t Pair(const char *in, const char *out) {
    rscpCObj_t o;
    EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), 0, rscpbroken_like_miss,
                        rscpfill_never),
              0);
    rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
    EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out << " " << LastText();
    return o;
  }
  // UTF-16 input into a code page runs the UTF-16 input methods, and 7-bit
  // ASCII into UTF-16 the method A7_to_U6, both built beside this engine;
  // until they are, those directions are left out.
  static bool Refused(rscpCObj_t from) {
    return Convert(from, std::string(2, '\0'), 16).rc == RSCPENOCONV &&
           LastText() == "unsupported table/NLS codepages pair";
  }
};

TEST_P(SbEngine, EveryByteAndCodePointAndRandomText) {
  const SbPage &p = GetParam();
  const f5test::Table page = f5test::Compose(std::string(p.cp) + "T", true);
  // Bytes with a character that maps back to them: the alphabet of the
  // random texts.
  std::string decodable;
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    auto it = page.in.find(f5test::Key(&byte, 1));
    if (it == page.in.end()) continue;
    auto back = page.out.find(it->second);
    if (back != page.out.end() && back->second == f5test::Key(&byte, 1))
      decodable += static_cast<char>(b);
  }
  for (const Uni &u : kUnis) {
    SCOPED_TRACE(std::string(p.cp) + "<->" + u.cp);
    rscpCObj_t to = Pair(p.cp, u.cp), from = Pair(u.cp, p.cp);
    int bad = 0;
    const bool toRefused = Refused(to);
    for (int b = 0; b < 256 && !toRefused; ++b) {
      const unsigned char byte = static_cast<unsigned char>(b);
      const std::string one(1, static_cast<char>(b));
      const Result r = Convert(to, one, 16);
      auto it = page.in.find(f5test::Key(&byte, 1));
      std::string want;
      if (it == page.in.end()) {
        if (r.rc != RSCPENOCONV && ++bad < 6) ADD_FAILURE() << "byte " << b << " rc " << r.rc;
      } else {
        want = InUni(u, it->second);
        if ((r.rc != 0 || r.out != want) && ++bad < 6)
          ADD_FAILURE() << "byte " << b << " rc " << r.rc << " U+" << std::hex << it->second;
      }
      if (p.iconv != nullptr) {
        std::string theirs;
        const bool ok = Iconv(u.iconv, p.iconv, one, &theirs);
        if ((ok ? theirs != r.out || r.rc != 0 : r.rc == 0) && ++bad < 6)
          ADD_FAILURE() << "byte " << b << " iconv " << (ok ? "maps" : "fails");
      }
    }
    const bool refused = Refused(from);
    for (const auto &[cp, code] : page.out) {
      if (refused) break;
      const Result r = Convert(from, InUni(u, cp), 16);
      std::string want;
      for (int i = 0; i < f5test::KeyLen(code); ++i)
        want += static_cast<char>(f5test::KeyByte(code, i));
      if ((r.rc != 0 || r.out != want) && ++bad < 6)
        ADD_FAILURE() << "U+" << std::hex << cp << " rc " << std::dec << r.rc;
    }
    // Code points the page lacks are refused without substitution.
    for (uint32_t cp : {0x20ACu, 0x4E00u, 0x1F600u, 0xFFFDu})
      if (page.out.count(cp) == 0 && !refused)
        EXPECT_EQ(Convert(from, InUni(u, cp), 16).rc, RSCPENOCONV) << cp;
  }
  ASSERT_FALSE(decodable.empty());
  // Random texts there and back, against iconv where it is the oracle.
  std::mt19937 rng(static_cast<unsigned>(std::stoi(p.cp)));
  std::string text;
  for (int i = 0; i < 2000; ++i) text += decodable[rng() % decodable.size()];
  for (const Uni &u : kUnis) {
    SCOPED_TRACE(std::string(p.cp) + "<->" + u.cp);
    rscpCObj_t to = Pair(p.cp, u.cp), from = Pair(u.cp, p.cp);
    if (Refused(to)) continue;
    const Result there = Convert(to, text, Roomy(text));
    ASSERT_EQ(there.rc, 0);
    if (p.iconv != nullptr) {
      std::string theirs;
      ASSERT_TRUE(Iconv(u.iconv, p.iconv, text, &theirs));
      EXPECT_EQ(there.out, theirs);
    }
    if (Refused(from)) continue;
    const Result back = Convert(from, there.out, Roomy(there.out));
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.out, text);
  }
}

// Under the sanitizers: ISO 8859, Windows, ASCII, EBCDIC, a right-to-left
// page and pages held against the composed page alone.
INSTANTIATE_TEST_SUITE_P(Pages, SbEngine,
                         ::testing::ValuesIn(rscptest::PagesForThisTree(
                             kSbPages, {"1100", "1160", "1101", "0120", "1810", "1804", "1607"})),
                         [](const ::testing::TestParamInfo<SbPage> &i) {
                           return std::string("cp") + i.param.cp;
                         });

// UTF-8 input through the table walk (4110's input tree, 4103's output
// side): the icon rule sits at EF A3 BD only, so every other sequence
// EF A3 xx is the private-use character U+F8C0-U+F8FF. Before input rules
// split level by level, the icon rule took over all of EF A3 in the tables
// with own characters, and these characters were cut or unconvertible.
TEST_F(SbEngine, Utf8PrivateUseThroughTheWalk) {
  for (int own : {rscpZOROwnChCv_try, rscpZOROwnChCv_ignore}) {
    SCOPED_TRACE(own == rscpZOROwnChCv_try ? "own characters" : "without own characters");
    auto pair = [own](const char *in, const char *out) {
      rscpCObj_t o;
      EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), 0, rscpbroken_stop_finally,
                          rscpfill_never),
                0);
      rscpCSetZOROwnChCv(&o, own);
      EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out << " " << LastText();
      EXPECT_EQ(o.method, rscpm_tab) << in << "->" << out;
      return o;
    };
    // The input tree of 4110 joined to the output side of 4103.
    const rscpCObj_t from = pair("4110", "1100");
    rscpCObj_t walk = pair("1100", "4103");
    memcpy(walk.incode, from.incode, sizeof walk.incode);
    walk.in_no = from.in_no;
    walk.in_major = from.in_major;
    walk.in_space = from.in_space;
    // The whole area in one text against iconv; U+F8C0-U+F8FF also alone,
    // where a character cut at the end of the input would show.
    std::string all, all32;
    for (uint32_t cp = 0xE000; cp <= 0xF8FF; ++cp) {
      if (cp == 0xF8FD) continue;  // the icon introducer, below
      all += Utf8Of(cp);
      all32 += U32(cp);
      if (cp < 0xF8C0) continue;
      rscpCObj_t o = walk;
      const Result r = Convert(o, Utf8Of(cp), 16);
      ASSERT_EQ(r.rc, 0) << std::hex << "U+" << cp << " " << LastText();
      ASSERT_EQ(r.out, std::string({static_cast<char>(cp), static_cast<char>(cp >> 8)}))
          << std::hex << "U+" << cp;
    }
    std::string want;
    ASSERT_TRUE(Iconv("UTF-16LE", "UTF-32LE", all32, &want));
    rscpCObj_t o = walk;
    const Result r = Convert(o, all, Roomy(all));
    ASSERT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.out, want);
    // An icon: one character with own characters, the introducer and two
    // letters without; the same UTF-16 either way.
    o = walk;
    EXPECT_EQ(Convert(o,
                      "\xEF\xA3\xBD"
                      "01",
                      16)
                  .out,
              std::string("\xFD\xF8"
                          "0\0"
                          "1\0",
                          6));
    // The introducer before no icon id, and alone at the end: only the
    // tables without own characters read it as U+F8FD.
    o = walk;
    const Result noIcon = Convert(o, "\xEF\xA3\xBD!!", 16);
    const Result alone = Convert(o, "\xEF\xA3\xBD", 16);
    if (own == rscpZOROwnChCv_try) {
      EXPECT_EQ(noIcon.rc, RSCPENOCONV);
      EXPECT_EQ(alone.rc, RSCPEUNIQ);
    } else {
      EXPECT_EQ(noIcon.out, std::string("\xFD\xF8!\0!\0", 6));
      EXPECT_EQ(alone.out, "\xFD\xF8");
    }
  }
}

}  // namespace
