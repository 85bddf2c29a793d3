// Language keys (see rscplang.h).
#include "krn/rscp/nocache/rscplang.h"

#include <cstring>

namespace {

constexpr char kOldKeys[] = "&(),./:;0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdi";
constexpr int kRows = sizeof kOldKeys - 1;

// The two-character code of each key, in the order of kOldKeys.
constexpr char kCodes[kRows][3] = {"Z9", "Z2", "Z3", "Z4", "Z5", "Z6", "Z7", "Z8", "SR", "ZH",
                                   "TH", "KO", "RO", "SL", "HR", "MS", "UK", "ET", "AR", "HE",
                                   "CS", "DE", "EN", "FR", "EL", "HU", "IT", "JA", "DA", "PL",
                                   "ZF", "NL", "NO", "PT", "SK", "RU", "ES", "TR", "FI", "SV",
                                   "BG", "LT", "LV", "Z1", "AF", "IS", "CA", "SH", "ID"};
// Keys and codes are paired by position only, so a new key needs its code at the same place. This
// check covers the number of rows, not their order.
static_assert(kRows == 49);

constexpr uint16_t kComputedFirst = 0xAC00;
constexpr uint16_t kComputedLast = 0xCFFE;

// Works on the ASCII letters alone, so the result does not depend on the locale.
unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Row of a code (already upper-cased), or -1.
int RowOfCode(unsigned char c1, unsigned char c2) {
  for (int i = 0; i < kRows; ++i)
    if (static_cast<unsigned char>(kCodes[i][0]) == c1 &&
        static_cast<unsigned char>(kCodes[i][1]) == c2)
      return i;
  return -1;
}

bool Printable7(unsigned char c) { return c >= 0x20 && c < 0x80; }

}  // namespace

// The text is static: callers walk it to the NUL and must not free it.
const char *rscpolk__old_language_keys() { return kOldKeys; }

int rscpLangZorToIso(char code[2], char key) {
  const unsigned char k = static_cast<unsigned char>(key);
  // Key 0 has to be refused here, because strchr would find the terminator and give row 49, one
  // past the last code.
  if (k == 0 || k >= 0x80) return 1;
  const char *at = std::strchr(kOldKeys, k);
  if (at == nullptr) return 1;
  // The key's position is the row: "D" is at 21, and row 21 holds "DE".
  std::memcpy(code, kCodes[at - kOldKeys], 2);
  return 0;
}

int rscpLangZorU16ToIso(char code[2], uint16_t key) {
  if (key < 0x80) return rscpLangZorToIso(code, static_cast<char>(key));
  if (key < kComputedFirst || key > kComputedLast) return 1;
  // Undoes the computed key: 0xBB29 lies 3881 above 0xAC00, and 3881 = 40 * 96 + 41 gives 72 and
  // 73, "HI".
  const unsigned char c1 = static_cast<unsigned char>((key - kComputedFirst) / 96 + 32);
  const unsigned char c2 = static_cast<unsigned char>((key - kComputedFirst) % 96 + 32);
  // A language with a one-character key is given by that key only.
  if (RowOfCode(c1, c2) >= 0) return 1;
  code[0] = static_cast<char>(c1);
  code[1] = static_cast<char>(c2);
  return 0;
}

int rscpLangIsoToZor(char *key, const char code[2]) {
  // Lower-case codes match too, as the table holds capitals and digits only.
  const int row = RowOfCode(Upper(code[0]), Upper(code[1]));
  if (row < 0) return 1;
  *key = kOldKeys[row];
  return 0;
}

int rscpLangIsoToZorU16(uint16_t *key, const char code[2]) {
  const unsigned char c1 = Upper(code[0]), c2 = Upper(code[1]);
  const int row = RowOfCode(c1, c2);
  // The table goes first, so a listed language never gets a computed key, which
  // rscpLangZorU16ToIso would refuse.
  if (row >= 0) {
    *key = static_cast<uint16_t>(kOldKeys[row]);
    return 0;
  }
  // Keeps both differences in the formula within 0 to 95, so that two different codes cannot share
  // a key.
  if (!Printable7(c1) || !Printable7(c2)) return 1;
  *key = static_cast<uint16_t>(kComputedFirst + (c1 - 32) * 96 + (c2 - 32));
  return 0;
}
