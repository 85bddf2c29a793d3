// Icons, symbols and print controls: the back end's special characters
// that no code page has, at fixed places of a private code space.
//
// Icons are named by two characters from "0"-"9", "A"-"Z", "a"-"z" and live
// at 0x110100 + index (3,844 of them, up to 0x111003); symbols are named by
// one key character and live at U+10FF03 and up; the system characters
// numbered in the repository start above the icons (rscpTcp01Base + n).
// Intro characters of the private use area introduce them in text.
//
// Thread safety: everything is constant except the intro characters, which
// the repository start-up sets once before any conversion, and the records
// of rscp__GetIcon and rscp__GetIcon_i_bbbbbb, which are the calling
// thread's (valid until its next call, and after the thread ended until a
// later thread's call).
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"

// ------------------------------------------------------------- intros

extern int32_t rscpFrame1Intro;  // U+F8FC
extern unsigned char rscpFrame1IntroB1, rscpFrame1IntroB2;
extern int32_t rscpIcon2Intro;  // U+F8FD
extern unsigned char rscpIcon2IntroB1, rscpIcon2IntroB2;
extern unsigned char rscpIcon2IntroU8_1, rscpIcon2IntroU8_2, rscpIcon2IntroU8_3;
extern int32_t rscpDBC_replacement;  // U+F8FE
extern int32_t rscpPrtCtrl5Intro;    // U+F8FF

// Sets the intro characters (0 keeps a value) and derives their bytes; the
// repository start-up calls it before any conversion.
void rscp__SetIntros(int32_t frame1, int32_t icon2, int32_t dbcReplacement, int32_t prtCtrl5);

// ------------------------------------------------------------- code points

constexpr int32_t hIconBaseI = 0x110100;
constexpr int rscpIconCount = 62 * 62;
// Number n of the repository's system-character list is the code point
// rscpTcp01Base + n: above the last icon, so number -> code point -> number
// is the identity.
constexpr int32_t rscpTcp01Base = 0x111100;

// Six upper-case hexadecimal digits each, not terminated by contract (the
// caller reads six): "110100", "110000", "10FF02", "00F8FF".
const ZOR_UC *rscp__GetIconBase();
const ZOR_UC *rscp__GetSymbBase();
const ZOR_UC *rscp__GetSymbIntro();  // followed in memory by the digits of hSymbBase
const ZOR_UC *rscp__GetPrtCntrl();

// Code point of the icon c1 c2, 0 when either is outside the 62.
int32_t rscp__GetIcon_AA_i(int c1, int c2);

// The inverse: B1 B2 0 c1 0 c2 (the icon intro big-endian, then the id as
// big-endian units) and the length 6; "0" "0" for a code point (cut to 24
// bits) that is no icon. The calling thread's record; one of length 0 (all
// bytes 0) when no room for it can be had. rscpIconBytesOf fills the
// caller's record instead.
struct rscpIconBytes {
  unsigned char b[6];
  int32_t len;
};
const rscpIconBytes *rscp__GetIcon_i_bbbbbb(int32_t cp);
void rscpIconBytesOf(int32_t cp, rscpIconBytes *out);

// Code point of the icon named by id[0] id[1] as six hexadecimal digits
// (NUL-terminated, the calling thread's); hIconBase's digits for an invalid
// id, or when no room for the digits can be had.
const ZOR_UC *rscp__GetIcon(const ZOR_UC *id);
// Entry point kept for callers of old; returns the icon intro character.
int32_t rscp__GetIconIntro();

// ------------------------------------------------------------- symbols

struct rscpSymbInfo {
  char hex[8];             // code point, six hexadecimal digits, NUL-terminated
  unsigned char utf16[6];  // DB FF DF 02 00 key: the intro U+10FF02 and the key
  int32_t len;             // 6; 0 in the end row
};
extern const rscpSymbInfo symb_info[31];

// The row of the key (one system character, through UcToA7), or null.
const rscpSymbInfo *rscp__GetSymb(const ZOR_UC *key);
const unsigned char *rscp__GetSymbAsUtf16(const ZOR_UC *key);
const rscpSymbInfo *rscp__GetSymbI(int key);
