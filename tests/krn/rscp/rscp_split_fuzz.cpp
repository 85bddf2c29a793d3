// Word separators from any text with lengths -1 to 300: the count stays
// within 255, the flags are exactly the separators' byte values, the rest
// of the separator table is zero, and a NUL-terminated text (-1) is read
// only up to its terminator.
//
// Input: byte 0 picks the length, the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/nocache/nlsvocia.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
int lines = 0;
void Trace(const char *, int len) {
  Require(len >= 0 && len <= 255);
  ++lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int len = static_cast<int>(data[0]) * 302 / 256 - 1;  // -1 .. 300
  const size_t n = size - 1;
  if (len > static_cast<int>(n)) len = static_cast<int>(n);
  // -1 reads a terminated copy; any other length an exact-size block.
  char *text = static_cast<char *>(std::malloc(n + 1));
  std::memcpy(text, data + 1, n);
  if (len == -1) text[n] = 0;
  char *exact = static_cast<char *>(std::malloc(len > 0 ? len : 1));
  if (len > 0) std::memcpy(exact, text, len);
  lines = 0;
  nlsInitializeSplitWord(len == -1 ? text : exact, len, Trace);
  const int want = len == -1 ? static_cast<int>(std::strlen(text)) : len;
  Require(rscpWordSeperatorCnt == (want > 255 ? 255 : want));
  unsigned char flags[256] = {};
  for (int i = 0; i < rscpWordSeperatorCnt; ++i)
    flags[static_cast<unsigned char>(rscpWordSeperators[i])] = 1;
  Require(std::memcmp(flags, rscpWordSeperatorFlags, 256) == 0);
  for (int i = rscpWordSeperatorCnt; i < 255; ++i) Require(rscpWordSeperators[i] == 0);
  Require(lines == (rscpWordSeperatorCnt <= 99 ? 2 : 1));
  Require(rscpSplitWordInitStatus == 2 && rscpCommonCharCnt == 128);
  std::free(exact);
  std::free(text);
  return 0;
}
