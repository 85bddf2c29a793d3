// Pattern matching of the trace writer's pattern watch: '?' any one
// character, '*' any run (none included), '\' makes the next character
// literal. The matcher backtracks only to the last '*', so a line of 8192
// characters costs at most length x pattern steps, whatever the pattern.
#include <cctype>
#include <cstring>

#include "krn/dptrc/dptrcint.h"
#include "zoruc.h"

namespace {

inline bool Same(ZOR_UC a, ZOR_UC b, int upcase) {
  if (upcase) return toupper((unsigned char)a) == toupper((unsigned char)b);
  return a == b;
}

}  // namespace

int DpTrcPatternMatch(const ZOR_UC *text, const ZOR_UC *pattern, int prefix, int upcase) {
  if (text == nullptr || pattern == nullptr) return 0;
  const ZOR_UC *t = text;
  const ZOR_UC *p = pattern;
  const ZOR_UC *star_p = nullptr;  // pattern position after the last '*'
  const ZOR_UC *star_t = nullptr;  // text position that '*' currently ends at
  for (;;) {
    if (*p == '*') {
      while (*p == '*') p++;
      if (*p == 0) return 1;
      star_p = p;
      star_t = t;
      continue;
    }
    if (*p == 0) {
      if (prefix || *t == 0) return 1;
    } else if (*p == '\\' && p[1] == 0) {
      return 0;  // a final '\' matches nothing
    } else if (*t != 0) {
      if (*p == '?') {
        p++;
        t++;
        continue;
      }
      ZOR_UC want = *p == '\\' ? p[1] : *p;
      if (Same(*t, want, upcase)) {
        p += *p == '\\' ? 2 : 1;
        t++;
        continue;
      }
    }
    // Mismatch: let the last '*' swallow one more character.
    if (star_p == nullptr || *star_t == 0) return 0;
    star_t++;
    t = star_t;
    p = star_p;
  }
}

int DpTrcStringMatch(const ZOR_UC *text, const ZOR_UC *pattern) {
  if (text == nullptr || pattern == nullptr || *pattern == 0) return 0;
  if (*pattern == '*' || *pattern == '?') return DpTrcPatternMatch(text, pattern, 1, 0);
  size_t need = 0;
  for (const ZOR_UC *p = pattern; *p; p++)
    if (*p != '*') need++;
  size_t len = strlenUc(text);
  if (len < need) return 0;
  ZOR_UC first = *pattern == '\\' ? pattern[1] : *pattern;
  for (size_t i = 0; i < len; i++) {
    if (text[i] != first) continue;
    if (DpTrcPatternMatch(text + i, pattern, 1, 0)) return 1;
  }
  return 0;
}
