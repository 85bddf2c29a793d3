// Fixed-field functions (see strf.h). The raw-byte case functions are in
// strfcase.cpp.
#include "flat/strf.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Plain char may be signed, so a byte such as 0xE4 would read as a negative number; going through
// unsigned char keeps byte values in 0..255 for the comparisons' results.
inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

// Clamps before the conversion to size_t, because a negative int would otherwise turn into a huge
// length.
inline size_t Len(int len) { return len > 0 ? static_cast<size_t>(len) : 0; }

// Length of a field without its trailing blanks.
size_t Trim(const char *field, size_t len) {
  while (len > 0 && field[len - 1] == ' ') --len;
  return len;
}

// True for n 0, which strffeql and strfempty can rely on for an empty remainder.
bool AllBlank(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// Order of two trimmed texts of lengths t and s, as strfcmp describes.
int CompareTrimmed(const char *a, size_t t, const char *b, size_t s) {
  size_t n = t < s ? t : s;
  int c = n > 0 ? std::memcmp(a, b, n) : 0;
  if (t == s || c != 0) return c;
  // The common part is equal here, so the longer text's next byte decides. "AB" against "ABC"
  // gives -67, the negated 'C'; swapped, it gives 67.
  return t < s ? -static_cast<int>(U8(b[n])) : static_cast<int>(U8(a[n]));
}

}  // namespace

int strflen(const char *field, int len) {
  if (field == nullptr || len <= 0) return 0;
  return static_cast<int>(Trim(field, Len(len)));
}

int strfempty(const char *field, int len) {
  return len <= 0 || field == nullptr || AllBlank(field, Len(len)) ? 1 : 0;
}

int strfall(const char *field, int c, int len) {
  // Narrowing c first puts both sides of the comparison in the same type; with a signed char, the
  // int 0xE4 would never equal the stored byte.
  char ch = static_cast<char>(c);
  for (int i = 0; i < len; ++i)
    if (field[i] != ch) return 0;
  return 1;
}

int strfallR(const unsigned char *field, int c, int len) {
  unsigned char ch = static_cast<unsigned char>(c);
  for (int i = 0; i < len; ++i)
    if (field[i] != ch) return 0;
  return 1;
}

char *strfchr(const char *field, int c, int len) {
  if (field == nullptr || len <= 0) return nullptr;
  return static_cast<char *>(
      const_cast<void *>(std::memchr(field, U8(static_cast<char>(c)), Len(len))));
}

void *MemFindMem(const void *hay, int hay_len, const void *needle, int needle_len) {
  size_t h = Len(hay_len), n = Len(needle_len);
  if (n == 0) return const_cast<void *>(hay);
  if (h < n) return nullptr;
  // std::search rather than memmem, which Windows' run time lacks.
  const char *b = static_cast<const char *>(hay), *nd = static_cast<const char *>(needle);
  // The needle is not empty at this point, so a result of b + h can only mean that nothing was
  // found.
  const char *at = std::search(b, b + h, nd, nd + n);
  return at == b + h ? nullptr : const_cast<char *>(at);
}

char *UcaFindUca(const char *hay, int hay_len, const char *needle, int needle_len) {
  return static_cast<char *>(MemFindMem(hay, hay_len, needle, needle_len));
}

void *MemFindRevMem(const void *hay, int hay_len, const void *needle, int needle_len) {
  const char *h = static_cast<const char *>(hay);
  const char *nd = static_cast<const char *>(needle);
  size_t hl = Len(hay_len), nl = Len(needle_len);
  if (nl == 0) return const_cast<char *>(h + hl);
  if (hl < nl) return nullptr;
  // Starts at the last offset where the needle still fits and tests i before decrementing, so
  // offset 0 is tried and the unsigned index never wraps inside the body. With hl 5 and nl 2 the
  // offsets are 3, 2, 1, 0.
  for (size_t i = hl - nl + 1; i-- > 0;)
    if (h[i] == nd[0] && std::memcmp(h + i, nd, nl) == 0) return const_cast<char *>(h + i);
  return nullptr;
}

char *UcsFindRevUcs(const char *string, const char *sub) {
  size_t sl = std::strlen(string);
  size_t nl = std::strlen(sub);
  // MemFindRevMem takes int lengths, so a longer text is refused before the casts could change its
  // length.
  if (sl > static_cast<size_t>(INT_MAX) || nl > static_cast<size_t>(INT_MAX)) return nullptr;
  return static_cast<char *>(
      MemFindRevMem(string, static_cast<int>(sl), sub, static_cast<int>(nl)));
}

void strfcpy(char *field, const char *string, int len) {
  if (field == nullptr || len <= 0) return;
  size_t n = Len(len);
  // The bounded length lets string lack a terminator when it has at least len characters.
  size_t k = string ? strnlen(string, n) : 0;
  if (k > 0) std::memmove(field, string, k);
  std::memset(field + k, ' ', n - k);
}

void strffcpy(char *field, int field_len, const char *source, int source_len) {
  if (field == nullptr || field_len <= 0) return;
  size_t n = Len(field_len);
  if (source == nullptr) {
    if (source_len != 0) std::memset(field, ' ', n);
    return;
  }
  // The copy length is fixed first, then memmove runs before the padding; filling blanks earlier
  // could destroy source characters when the areas overlap.
  size_t k = Len(source_len) < n ? Len(source_len) : n;
  if (k > 0) std::memmove(field, source, k);
  std::memset(field + k, ' ', n - k);
}

void strzcpy(char *dst, const char *field, int len) {
  if (dst == nullptr) return;
  size_t t = (field && len > 0) ? Trim(field, Len(len)) : 0;
  if (t > 0) std::memmove(dst, field, t);
  dst[t] = 0;
}

int strz3cpy(char *dst, int dst_len, const char *field, int len, int *fits) {
  size_t t = (field && len > 0) ? Trim(field, Len(len)) : 0;
  // The strict comparison keeps one place for the terminator: a dst_len of 4 takes at most 3
  // characters.
  if (dst_len > 0 && t < static_cast<size_t>(dst_len)) {
    if (t > 0) std::memmove(dst, field, t);
    dst[t] = 0;
    if (fits) *fits = 1;
    return 1;
  }
  if (dst_len > 0) {
    // Here the trimmed length is at least dst_len, so field is not null and holds the k characters
    // copied.
    size_t k = static_cast<size_t>(dst_len) - 1;
    if (k > 0) std::memmove(dst, field, k);
    dst[k] = 0;
  }
  if (fits) *fits = 0;
  return 0;
}

int strz2cpy(char *dst, const char *source, int n) {
  int i = 0;
  // The bound is tested before source[i] is read, so a field of n characters needs no terminator.
  // An inner blank also ends the copy: "AB CD" gives "AB" and 2.
  for (; i < n && source[i] != 0 && source[i] != ' '; ++i) dst[i] = source[i];
  dst[i] = 0;
  return i;
}

int strz2cpyR(unsigned char *dst, const unsigned char *source, int n) {
  int i = 0;
  for (; i < n && source[i] != 0 && source[i] != 0x20; ++i) dst[i] = source[i];
  dst[i] = 0;
  return i;
}

int strffeql(const char *a, int a_len, const char *b, int b_len) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  size_t al = Len(a_len), bl = Len(b_len);
  if (al == bl) return std::memcmp(a, b, al) == 0 ? 1 : 0;
  size_t n = al < bl ? al : bl;
  if (n > 0 && std::memcmp(a, b, n) != 0) return 0;
  // The common part matches, so only the surplus matters: "AB" equals "AB  " but not "AB C".
  return al > bl ? AllBlank(a + n, al - n) : AllBlank(b + n, bl - n);
}

int strfeql(const char *field, const char *string, int len) {
  if (field == nullptr || string == nullptr) return field == string ? 1 : 0;
  // Only the field is trimmed. A string that itself ends in blanks, such as "AB ", therefore never
  // matches, whatever padding the field has.
  size_t t = len > 0 ? Trim(field, Len(len)) : 0;
  size_t s = std::strlen(string);
  return t == s && (t == 0 || std::memcmp(field, string, t) == 0) ? 1 : 0;
}

int strfcmp(const char *field, const char *string, int len) {
  if (field == nullptr || string == nullptr || len <= 0) {
    // The first byte is returned untrimmed, so an all-blank field against a null string gives 32,
    // not 0.
    if (field != nullptr && len > 0) return U8(field[0]);
    if (string != nullptr) return -static_cast<int>(U8(string[0]));
    return 0;
  }
  return CompareTrimmed(field, Trim(field, Len(len)), string, std::strlen(string));
}

int strffcmp(const char *a, int a_len, const char *b, int b_len) {
  if (a == nullptr || b == nullptr || a_len <= 0 || b_len <= 0) {
    if (a != nullptr && a_len > 0) return U8(a[0]);
    // A field of negative length holds no byte that could be read.
    if (b != nullptr && b_len > 0) return -static_cast<int>(U8(b[0]));
    return 0;
  }
  return CompareTrimmed(a, Trim(a, Len(a_len)), b, Trim(b, Len(b_len)));
}

void *memctr(void *dst, const void *src, int len, const unsigned char *table) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  // Each byte is read before its place is written, which is what allows dst and src to be the same
  // area. The table must cover every byte value that occurs in src.
  for (int i = 0; i < len; ++i) d[i] = table[s[i]];
  return dst;
}

void *memtr(void *buf, int len, const unsigned char *table) {
  unsigned char *p = static_cast<unsigned char *>(buf);
  if (MB_CUR_MAX <= 1) return memctr(buf, buf, len, table);
  for (int i = 0; i < len; ++i) {
    if (p[i] >= 0x80 && len - i >= 2) {
      // A fresh state for each test keeps an earlier incomplete or invalid sequence from
      // influencing this one.
      std::mbstate_t st{};
      // Only an exact 2 skips the pair. For an invalid or incomplete sequence mbrlen returns a
      // huge size_t value, and for a single-byte character 1; the byte then goes through the
      // table.
      if (std::mbrlen(reinterpret_cast<const char *>(p + i), 2, &st) == 2) {
        ++i;  // both bytes of the character stay
        continue;
      }
    }
    p[i] = table[p[i]];
  }
  return buf;
}

char *strca_(char *string) {
  for (char *p = string; *p; ++p)
    if (*p == '_') *p = ' ';
  return string;
}

char *strct_(char *string) {
  // Stops at the first other character from the end, so inner underscores stay: "A_B__" becomes
  // "A_B" followed by two blanks.
  for (size_t n = std::strlen(string); n > 0 && string[n - 1] == '_'; --n) string[n - 1] = ' ';
  return string;
}
