// Generates u16ctype_tab.cpp, the character-class and case tables of the
// UTF-16 library, from the general categories of Unicode 3.2 (written by
// u16ctype_cat.py from Python's unicodedata.ucd_3_2_0, read on standard
// input) and the ages and case mappings that ICU carries.
//
//   python3 u16ctype_cat.py | u16ctype_gen > i18n/zoru16/u16ctype_tab.cpp
//
// The library answers as Unicode 3.1 did. The categories cannot come from
// ICU: later versions moved characters between categories (U+00AA from Ll
// to Lo, Georgian and Cherokee letters into Ll and Lu, U+200B from Zs to
// Cf, ...). Unicode 3.2 is the oldest data at hand (Python keeps it): its
// categories of the code points 3.1 had stand for 3.1's, and code points
// that ICU dates (u_charAge) after 3.1 are unassigned. A case mapping whose
// target arrived later is dropped. One mapping of 3.1 was later moved to a newer
// character: U+03F2 GREEK LUNATE SIGMA SYMBOL uppered to U+03A3 until the
// capital lunate sigma U+03F9 arrived in 4.0. Such a mapping is recovered
// through the character's compatibility decomposition (U+03F2 -> U+03C2,
// whose uppercase is U+03A3); the generator counts where that happens so a
// new ICU that changes the picture is noticed (see kExpected below).
//
// Build: tests/i18n/zoru16/u16.cmake builds it when ICU is found; by hand:
//   g++ -std=c++20 -O2 u16ctype_gen.cpp $(pkg-config --cflags --libs icu-uc)
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The Unicode version the tables describe.
constexpr int kMajor = 3, kMinor = 1;

// Mapping counts of Unicode 3.1 for the Basic Multilingual Plane; the
// generator refuses to write tables that differ.
struct Expected {
  int lower, upper, recovered;
};
constexpr Expected kExpected{697, 707, 1};

bool InVersion(UChar32 c) {
  UVersionInfo v;
  u_charAge(c, v);
  if (v[0] == 0 && v[1] == 0) return false;  // unassigned today
  return v[0] < kMajor || (v[0] == kMajor && v[1] <= kMinor);
}

// General categories of the BMP as Unicode 3.2 gives them, as ICU's values.
int8_t gCategory[0x10000];

bool ReadCategories(FILE *in) {
  static const struct {
    const char *name;
    UCharCategory cat;
  } names[] = {
      {"Lu", U_UPPERCASE_LETTER},
      {"Ll", U_LOWERCASE_LETTER},
      {"Lt", U_TITLECASE_LETTER},
      {"Lm", U_MODIFIER_LETTER},
      {"Lo", U_OTHER_LETTER},
      {"Mn", U_NON_SPACING_MARK},
      {"Mc", U_COMBINING_SPACING_MARK},
      {"Me", U_ENCLOSING_MARK},
      {"Nd", U_DECIMAL_DIGIT_NUMBER},
      {"Nl", U_LETTER_NUMBER},
      {"No", U_OTHER_NUMBER},
      {"Pc", U_CONNECTOR_PUNCTUATION},
      {"Pd", U_DASH_PUNCTUATION},
      {"Ps", U_START_PUNCTUATION},
      {"Pe", U_END_PUNCTUATION},
      {"Pi", U_INITIAL_PUNCTUATION},
      {"Pf", U_FINAL_PUNCTUATION},
      {"Po", U_OTHER_PUNCTUATION},
      {"Sm", U_MATH_SYMBOL},
      {"Sc", U_CURRENCY_SYMBOL},
      {"Sk", U_MODIFIER_SYMBOL},
      {"So", U_OTHER_SYMBOL},
      {"Zs", U_SPACE_SEPARATOR},
      {"Zl", U_LINE_SEPARATOR},
      {"Zp", U_PARAGRAPH_SEPARATOR},
      {"Cc", U_CONTROL_CHAR},
      {"Cf", U_FORMAT_CHAR},
      {"Cs", U_SURROGATE},
      {"Co", U_PRIVATE_USE_CHAR},
      {"Cn", U_UNASSIGNED},
  };
  std::memset(gCategory, -1, sizeof gCategory);
  unsigned first, last;
  char name[8];
  while (std::fscanf(in, "%x %x %7s", &first, &last, name) == 3) {
    int cat = -1;
    for (const auto &n : names)
      if (std::strcmp(n.name, name) == 0) cat = n.cat;
    if (cat < 0 || first > last || last > 0xFFFF) return false;
    for (unsigned c = first; c <= last; ++c) gCategory[c] = static_cast<int8_t>(cat);
  }
  for (int8_t cat : gCategory)
    if (cat < 0) return false;
  return std::feof(in) != 0;
}

bool Assigned(UChar32 c) { return InVersion(c) && c <= 0xFFFF && gCategory[c] != U_UNASSIGNED; }

// The 3.1 mapping of c (lower or upper), or c.
UChar32 MapOf(UChar32 c, bool upper, int *recovered) {
  if (!Assigned(c)) return c;
  UChar32 m = upper ? u_toupper(c) : u_tolower(c);
  if (m == c || InVersion(m)) return m;
  // The target is newer than 3.1: try the single-character compatibility
  // decomposition, which names the character the mapping used to follow.
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&err);
  UChar d[8];
  int32_t len = U_SUCCESS(err) ? unorm2_getRawDecomposition(nfkd, c, d, 8, &err) : -1;
  if (U_FAILURE(err) || len <= 0) return c;
  UChar32 dc;
  int32_t i = 0;
  U16_NEXT(d, i, len, dc);
  if (i != len) return c;
  UChar32 dm = upper ? u_toupper(dc) : u_tolower(dc);
  if (dm == dc || !InVersion(dm)) return c;
  ++*recovered;
  return dm;
}

void BitTable(FILE *out, const char *name, bool (*pred)(UChar32)) {
  std::fprintf(out, "\nconst uint32_t %s[kU16ClassWords] = {\n", name);
  for (int w = 0; w < 2048; ++w) {
    uint32_t bits = 0;
    for (int b = 0; b < 32; ++b)
      if (pred(w * 32 + b)) bits |= uint32_t{1} << b;
    std::fprintf(out, "%s0x%08x,%s", w % 8 == 0 ? "  " : " ", bits, w % 8 == 7 ? "\n" : "");
  }
  std::fprintf(out, "};\n");
}

int Cat(UChar32 c) { return Assigned(c) ? gCategory[c] : static_cast<int>(U_UNASSIGNED); }

bool IsUpper(UChar32 c) { return Cat(c) == U_UPPERCASE_LETTER; }
bool IsLower(UChar32 c) { return Cat(c) == U_LOWERCASE_LETTER; }
bool IsAlpha(UChar32 c) {
  switch (Cat(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
  }
}
bool IsAlnum(UChar32 c) {
  int t = Cat(c);
  return IsAlpha(c) || t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool IsPrint(UChar32 c) {
  int t = Cat(c);
  return t != U_UNASSIGNED && t != U_CONTROL_CHAR && t != U_FORMAT_CHAR && t != U_SURROGATE &&
         t != U_PRIVATE_USE_CHAR;
}

// Emits one two-stage delta table; returns the number of mappings.
int CaseTable(FILE *out, const char *name, bool upper, int *recovered) {
  std::vector<std::vector<int32_t>> blocks{std::vector<int32_t>(256, 0)};
  std::map<std::vector<int32_t>, int> seen{{blocks[0], 0}};
  std::vector<int> index(256);
  int count = 0;
  for (int hi = 0; hi < 256; ++hi) {
    std::vector<int32_t> blk(256);
    for (int lo = 0; lo < 256; ++lo) {
      UChar32 c = hi << 8 | lo;
      UChar32 m = MapOf(c, upper, recovered);
      blk[lo] = m - c;
      if (m != c) ++count;
    }
    auto it = seen.find(blk);
    if (it == seen.end()) {
      it = seen.emplace(blk, static_cast<int>(blocks.size())).first;
      blocks.push_back(blk);
    }
    index[hi] = it->second;
  }
  std::fprintf(out, "\nconst uint8_t %s_index[256] = {\n", name);
  for (int i = 0; i < 256; ++i)
    std::fprintf(out, "%s%2d,%s", i % 16 == 0 ? "  " : " ", index[i], i % 16 == 15 ? "\n" : "");
  std::fprintf(out, "};\n\nconst int32_t %s_blocks[%zu][256] = {\n", name, blocks.size());
  for (const auto &blk : blocks) {
    std::fprintf(out, "  {\n");
    for (int i = 0; i < 256; ++i)
      std::fprintf(out, "%s%d,%s", i % 12 == 0 ? "    " : " ", blk[i],
                   (i % 12 == 11 || i == 255) ? "\n" : "");
    std::fprintf(out, "  },\n");
  }
  std::fprintf(out, "};\n");
  return count;
}

}  // namespace

int main(int argc, char **argv) {
  if (!ReadCategories(stdin)) {
    std::fprintf(stderr, "u16ctype_gen: no categories on standard input (run u16ctype_cat.py)\n");
    return 1;
  }
  FILE *out = stdout;
  if (argc > 1 && !(out = std::fopen(argv[1], "w"))) {
    std::perror(argv[1]);
    return 1;
  }
  UVersionInfo icu;
  u_getVersion(icu);
  char icuText[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu, icuText);

  std::fprintf(out,
               "// Character-class and case tables of the UTF-16 library: Unicode %d.%d,\n"
               "// Basic Multilingual Plane. Generated by gen/u16ctype_gen.cpp from the\n"
               "// categories of Unicode 3.2 (gen/u16ctype_cat.py) and the ages and case\n"
               "// mappings of ICU %s; do not edit, run the generator.\n"
               "#include \"i18n/zoru16/u16ctab.h\"\n"
               "\nconst char u16_tab_unicode_version[] = \"%d.%d\";\n"
               "const char u16_tab_source_version[] = \"%s\";\n",
               kMajor, kMinor, icuText, kMajor, kMinor, icuText);
  BitTable(out, "u16_tab_upper", IsUpper);
  BitTable(out, "u16_tab_lower", IsLower);
  BitTable(out, "u16_tab_alpha", IsAlpha);
  BitTable(out, "u16_tab_alnum", IsAlnum);
  BitTable(out, "u16_tab_print", IsPrint);

  std::fprintf(out, "\nnamespace {\n");
  int recovered = 0;
  int lower = CaseTable(out, "kLower", false, &recovered);
  int upper = CaseTable(out, "kUpper", true, &recovered);
  std::fprintf(out, "\n}  // namespace\n");
  std::fprintf(out,
               "\nconst U16CaseTable u16_case_lower = {kLower_index, kLower_blocks, %d};\n"
               "const U16CaseTable u16_case_upper = {kUpper_index, kUpper_blocks, %d};\n",
               lower, upper);
  if (out != stdout) std::fclose(out);
  u_cleanup();

  if (lower != kExpected.lower || upper != kExpected.upper || recovered != kExpected.recovered) {
    std::fprintf(stderr,
                 "u16ctype_gen: %d lower, %d upper mappings (%d recovered); expected %d, %d (%d)\n",
                 lower, upper, recovered, kExpected.lower, kExpected.upper, kExpected.recovered);
    return 2;
  }
  return 0;
}
