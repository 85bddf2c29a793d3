// The Windows build's character functions: through the Unicode ctype table,
// whose first use loads ICU (nlsuiicu.cpp). A value that is no UTF-16 unit
// never reaches the table: it has no class and maps to itself.
#include "i18n/zoru16/nlsuiicu.h"
#include "i18n/zoru16/u16.h"

namespace {

inline bool Unit(int c) { return c >= 0 && c <= 0xFFFF; }

inline int Class(NlsuiCtypeSlot slot, int c) {
  return Unit(c) && NlsuiCtype(slot, static_cast<unsigned>(c)) != 0 ? 1 : 0;
}

inline int Case(NlsuiCtypeSlot slot, int c) {
  return Unit(c) ? NlsuiCtype(slot, static_cast<unsigned>(c)) : c;
}

}  // namespace

int isupperU16(int c) { return Class(NLSUI_ISUPPER, c); }
int islowerU16(int c) { return Class(NLSUI_ISLOWER, c); }
int isalphaU16(int c) { return Class(NLSUI_ISALPHA, c); }
int isalnumU16(int c) { return Class(NLSUI_ISALNUM, c); }
int isprintU16(int c) { return Class(NLSUI_ISPRINT, c); }
int isspaceU16(int c) { return Class(NLSUI_ISSPACE, c); }
int iscntrlU16(int c) { return Class(NLSUI_ISCNTRL, c); }
int tolowerU16(int c) { return Case(NLSUI_TOLOWER, c); }
int toupperU16(int c) { return Case(NLSUI_TOUPPER, c); }
