// Character classes and simple case mapping of single UTF-16 units
// (see u16.h). The tables come from the generated u16ctype_tab.cpp.
#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16ctab.h"

namespace {

inline int Bit(const uint32_t *tab, int c) {
  if (c < 0 || c > 0xFFFF) return 0;
  return static_cast<int>(tab[c >> 5] >> (c & 31) & 1u);
}

inline int Map(const U16CaseTable &t, int c) {
  if (c < 0 || c > 0xFFFF) return c;
  return c + t.blocks[t.index[c >> 8]][c & 0xFF];
}

}  // namespace

int u16tab_isupper(int c) { return Bit(u16_tab_upper, c); }
int u16tab_islower(int c) { return Bit(u16_tab_lower, c); }
int u16tab_isalpha(int c) { return Bit(u16_tab_alpha, c); }
int u16tab_isalnum(int c) { return Bit(u16_tab_alnum, c); }
int u16tab_isprint(int c) { return Bit(u16_tab_print, c); }

// White space and controls are fixed lists rather than categories: the
// readers split words and numbers at exactly these units, whatever later
// Unicode versions moved between categories (U+180E, U+200B).
int u16tab_isspace(int c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x3000;
}

int u16tab_iscntrl(int c) {
  return (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x070F ||
         (c >= 0x180B && c <= 0x180E) || (c >= 0x200C && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

int u16tab_tolower(int c) {
  if (c >= 0 && c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return Map(u16_case_lower, c);
}

int u16tab_toupper(int c) {
  if (c >= 0 && c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return Map(u16_case_upper, c);
}

// The Windows build's nine table functions are in u16ctypent.cpp.
#ifndef _WIN32
int isupperU16(int c) { return u16tab_isupper(c); }
int islowerU16(int c) { return u16tab_islower(c); }
int isalphaU16(int c) { return u16tab_isalpha(c); }
int isalnumU16(int c) { return u16tab_isalnum(c); }
int isprintU16(int c) { return u16tab_isprint(c); }
int isspaceU16(int c) { return u16tab_isspace(c); }
int iscntrlU16(int c) { return u16tab_iscntrl(c); }
int tolowerU16(int c) { return u16tab_tolower(c); }
int toupperU16(int c) { return u16tab_toupper(c); }
#endif

int isgraphU16(int c) { return c != 0x20 && isprintU16(c); }
int ispunctU16(int c) { return c != 0x20 && isprintU16(c) && !isalnumU16(c); }

int isxdigitU16(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
