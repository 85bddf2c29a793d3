// Icons, symbols and the intro characters.
#include "krn/rscp/characters/rscpicon.h"

#include <cstdio>
#include <type_traits>

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/characters/rscpu.h"
#include "zorresult.h"

// Translates two-character icon ids and one-character symbol keys into private code points,
// hexadecimal digit texts and UTF-16 bytes, and holds the intro characters that announce them in
// text. rscp__GetIcon_AA_i turns an id into a code point and rscpIconBytesOf undoes it, so the
// numbering in the two must change together. The pointer-returning icon functions wrap these with
// a record per thread, while symbols come from a constant table. The separate intro bytes are
// copies derived from the integer values; rscp__SetIntros refreshes them and has to run before
// conversions read them.
int32_t rscpFrame1Intro = 0xF8FC;
unsigned char rscpFrame1IntroB1 = 0xF8, rscpFrame1IntroB2 = 0xFC;
int32_t rscpIcon2Intro = 0xF8FD;
unsigned char rscpIcon2IntroB1 = 0xF8, rscpIcon2IntroB2 = 0xFD;
unsigned char rscpIcon2IntroU8_1 = 0xEF, rscpIcon2IntroU8_2 = 0xA3, rscpIcon2IntroU8_3 = 0xBD;
int32_t rscpDBC_replacement = 0xF8FE;
int32_t rscpPrtCtrl5Intro = 0xF8FF;

namespace {

// hSymbIntro's digits run on into hSymbBase's, as callers of old read them.
const ZOR_UC kCodeTexts[] = cU("10FF02110000");
const ZOR_UC hIconBase[] = cU("110100");
const ZOR_UC hPrtCntrl[] = cU("00F8FF");

// The position of a character here equals its value in IdValue; rscpIconBytesOf relies on that to
// invert the numbering.
const char kIdChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int IdValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

}  // namespace

void rscp__SetIntros(int32_t frame1, int32_t icon2, int32_t dbcReplacement, int32_t prtCtrl5) {
  if (frame1 != 0) rscpFrame1Intro = frame1;
  if (icon2 != 0) rscpIcon2Intro = icon2;
  if (dbcReplacement != 0) rscpDBC_replacement = dbcReplacement;
  if (prtCtrl5 != 0) rscpPrtCtrl5Intro = prtCtrl5;
  // The bytes are derived from the stored values, not from the arguments, so an argument of 0
  // still yields bytes that match the kept intro.
  rscpFrame1IntroB1 = static_cast<unsigned char>(rscpFrame1Intro >> 8);
  rscpFrame1IntroB2 = static_cast<unsigned char>(rscpFrame1Intro);
  rscpIcon2IntroB1 = static_cast<unsigned char>(rscpIcon2Intro >> 8);
  rscpIcon2IntroB2 = static_cast<unsigned char>(rscpIcon2Intro);
  // The intro is cut to one UTF-16 unit, so it must lie in the BMP and outside the surrogates to
  // give three UTF-8 bytes; U+F8FD gives EF A3 BD.
  rscpU16 unit = static_cast<rscpU16>(rscpIcon2Intro);
  const rscpU16 *s = &unit;
  rscpU8 u8[3] = {0, 0, 0}, *d = u8;
  Utf16nToUtf8n(&s, &unit + 1, &d, u8 + 3);
  rscpIcon2IntroU8_1 = u8[0];
  rscpIcon2IntroU8_2 = u8[1];
  rscpIcon2IntroU8_3 = u8[2];
}

const ZOR_UC *rscp__GetIconBase() { return hIconBase; }
const ZOR_UC *rscp__GetSymbBase() { return kCodeTexts + 6; }
const ZOR_UC *rscp__GetSymbIntro() { return kCodeTexts; }
const ZOR_UC *rscp__GetPrtCntrl() { return hPrtCntrl; }

// Ids whose second character is a digit or capital come first, 36 per first character, which fills
// 62 * 36 = 2232 places; lower-case second characters follow, 26 per first character. "A1" is 36 *
// 10 + 1 = 361, hence 0x110269; "Aa" is 2232 + 26 * 10 + 0 = 2492, hence 0x110ABC.
int32_t rscp__GetIcon_AA_i(int c1, int c2) {
  int v1 = IdValue(c1), v2 = IdValue(c2);
  if (v1 < 0 || v2 < 0) return 0;
  if (v2 < 36) return hIconBaseI + 36 * v1 + v2;
  return hIconBaseI + 2232 + 26 * v1 + (v2 - 36);
}

void rscpIconBytesOf(int32_t cp, rscpIconBytes *out) {
  // Unsigned on purpose of the range test: a code point below the icon base wraps to a huge index,
  // fails both tests and keeps "00".
  uint32_t index = (static_cast<uint32_t>(cp) & 0xFFFFFF) - static_cast<uint32_t>(hIconBaseI);
  char c1 = '0', c2 = '0';
  if (index < 2232) {
    c1 = kIdChars[index / 36];
    c2 = kIdChars[index % 36];
  } else if (index < static_cast<uint32_t>(rscpIconCount)) {
    // Index 2492 leaves 260 here: 260 / 26 = 10 gives "A" and the remainder 0 gives "a".
    c1 = kIdChars[(index - 2232) / 26];
    c2 = static_cast<char>('a' + (index - 2232) % 26);
  }
  *out = {{rscpIcon2IntroB1, rscpIcon2IntroB2, 0, static_cast<unsigned char>(c1), 0,
           static_cast<unsigned char>(c2)},
          6};
}

namespace {
// The records rscp__GetIcon_i_bbbbbb and rscp__GetIcon hand out: the calling
// thread's until its next call, readable after the thread ended until a
// later thread takes the slot.
ZorLasting<ZorResultStore<rscpIconBytes>> gIconBytes;
struct IconDigits {
  ZOR_UC text[8];
};
ZorLasting<ZorResultStore<IconDigits>> gIconDigits;
}  // namespace

const rscpIconBytes *rscp__GetIcon_i_bbbbbb(int32_t cp) {
  // Shared by all threads and constant, so it can be returned when the thread has no record of its
  // own.
  static constexpr rscpIconBytes kNone{{0, 0, 0, 0, 0, 0}, 0};
  rscpIconBytes *mine = gIconBytes.value.MineOrNull();
  if (mine == nullptr) return &kNone;
  rscpIconBytesOf(cp, mine);
  return mine;
}

const ZOR_UC *rscp__GetIcon(const ZOR_UC *id) {
  int32_t cp = rscp__GetIcon_AA_i(id[0], id[1]);
  // The fallback digits equal those of the valid icon "00", so a caller cannot tell an invalid id
  // from the result.
  if (cp == 0) return hIconBase;
  IconDigits *mine = gIconDigits.value.MineOrNull();
  if (mine == nullptr) return hIconBase;
  char digits[8];
  // The 24-bit mask limits the text to six digits, so the seven units copied below include the
  // NUL.
  std::snprintf(digits, sizeof digits, "%06X", static_cast<unsigned>(cp) & 0xFFFFFFu);
  for (int i = 0; i < 7; ++i) mine->text[i] = static_cast<ZOR_UC>(digits[i]);
  return mine->text;
}

int32_t rscp__GetIconIntro() { return rscpIcon2Intro; }

// DB FF DF 02 is the surrogate pair of U+10FF02; the key follows as a big-endian unit.
#define ZOR_SYMB(hex, key) \
  { hex, {0xDB, 0xFF, 0xDF, 0x02, 0x00, key}, 6 }
const rscpSymbInfo symb_info[31] = {
    ZOR_SYMB("10FF03", ' '),
    ZOR_SYMB("10FF04", '/'),
    ZOR_SYMB("10FF05", '0'),
    ZOR_SYMB("10FF06", '1'),
    ZOR_SYMB("10FF07", '2'),
    ZOR_SYMB("10FF08", '3'),
    ZOR_SYMB("10FF09", '4'),
    ZOR_SYMB("10FF0A", '5'),
    ZOR_SYMB("10FF0B", '6'),
    ZOR_SYMB("10FF0C", '7'),
    ZOR_SYMB("10FF0D", '8'),
    ZOR_SYMB("10FF0E", 'A'),
    ZOR_SYMB("10FF0F", 'B'),
    ZOR_SYMB("10FF10", 'C'),
    ZOR_SYMB("10FF11", 'D'),
    ZOR_SYMB("10FF12", 'F'),
    ZOR_SYMB("10FF13", 'G'),
    ZOR_SYMB("10FF14", 'H'),
    ZOR_SYMB("10FF15", 'I'),
    ZOR_SYMB("10FF16", 'K'),
    ZOR_SYMB("10FF17", 'L'),
    ZOR_SYMB("10FF18", 'O'),
    ZOR_SYMB("10FF19", 'Q'),
    ZOR_SYMB("10FF1A", 'P'),
    ZOR_SYMB("10FF1B", 'R'),
    ZOR_SYMB("10FF1C", 'S'),
    ZOR_SYMB("10FF1D", 'T'),
    ZOR_SYMB("10FF1E", 'U'),
    ZOR_SYMB("10FF1F", 'V'),
    // The key "W" takes the next free place after the table's run.
    ZOR_SYMB("10FF20", 'W'),
    {"000000", {0, 0, 0, 0, 0, 0}, 0},
};
#undef ZOR_SYMB

// The end row is recognised by its length before its key is compared, so key 0 finds nothing
// instead of matching the zero bytes there.
const rscpSymbInfo *rscp__GetSymbI(int key) {
  for (const rscpSymbInfo *row = symb_info; row->len != 0; ++row)
    if (row->utf16[5] == key) return row;
  return nullptr;
}

const rscpSymbInfo *rscp__GetSymb(const ZOR_UC *key) {
  // The unsigned cast keeps a character with its top bit set from being sign-extended on its way
  // into UcToA7.
  return rscp__GetSymbI(UcToA7(static_cast<std::make_unsigned_t<ZOR_UC>>(*key)));
}

const unsigned char *rscp__GetSymbAsUtf16(const ZOR_UC *key) {
  const rscpSymbInfo *row = rscp__GetSymb(key);
  return row != nullptr ? row->utf16 : nullptr;
}
