// Word separators and common characters (see nlsvocia.h).
#include "krn/rscp/nocache/nlsvocia.h"

#include <cstring>
#include <type_traits>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"
#include "zoruc.h"

ZOR_UC rscpWordSeperators[255];
int rscpWordSeperatorCnt;
unsigned char rscpWordSeperatorFlags[256];
ZOR_UC rscpCommonChars[256];
int rscpCommonCharCnt;
unsigned char rscpCommonCharIs7Bit;
int rscpSplitWordInitStatus;

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/nlsvocia.cpp#1 $ ZOR");
constexpr int kMaxSeparators = 255;
constexpr int kTraceCharsUpTo = 99;

}  // namespace

void nlsInitializeSplitWord(const ZOR_UC *separators, int len, rscpSplitTrace trace) {
  int count;
  if (separators != nullptr) {
    // Only -1 asks for a count up to the NUL; other negative lengths give 0. A length of 300 is
    // cut to 255 in the next step.
    size_t n = len == -1 ? strlenUc(separators) : len < 0 ? 0 : static_cast<size_t>(len);
    count = n > kMaxSeparators ? kMaxSeparators : static_cast<int>(n);
    for (int i = 0; i < count; ++i) rscpWordSeperators[i] = separators[i];
  } else {
    count = 32;
    for (int i = 0; i < count; ++i) rscpWordSeperators[i] = static_cast<ZOR_UC>(0x20 + i);
  }
  // Clears what an earlier call with more separators may have left behind.
  for (int i = count; i < kMaxSeparators; ++i) rscpWordSeperators[i] = 0;
  rscpWordSeperatorCnt = count;

  // The flags are rebuilt from nothing, so separators of an earlier call do not stay marked.
  std::memset(rscpWordSeperatorFlags, 0, sizeof rscpWordSeperatorFlags);
  for (int i = 0; i < count; ++i) {
    // The character's value, not its sign-extended char (0xFF is a byte).
    const unsigned v = static_cast<std::make_unsigned_t<ZOR_UC>>(rscpWordSeperators[i]);
    if (v < 256) rscpWordSeperatorFlags[v] = 1;  // a wider character has no byte flag
  }

  if (trace != nullptr) {
    ZOR_UC line[64];
    const int n = snprintf_sUc(line, 64, cU("The number of word separators is %d"), count);
    trace(line, n);
    // The separators go out with their count, not as a terminated text, since a table of 255 has
    // no room for a NUL.
    if (count <= kTraceCharsUpTo) trace(rscpWordSeperators, count);
  }

  // The first 128 entries equal their own index; the blanks behind them are padding and are not
  // part of the count.
  for (int i = 0; i < 128; ++i) rscpCommonChars[i] = static_cast<ZOR_UC>(i);
  for (int i = 128; i < 256; ++i) rscpCommonChars[i] = cU(' ');
  rscpCommonCharCnt = 128;
  rscpCommonCharIs7Bit = 1;
  // Set last, when the tables above are filled.
  rscpSplitWordInitStatus = 2;
}

int rscpLoadUMGCOMCHAR() {
  return rscpe__error(RSCPENOOBJ, cU('C'), RSCP_EXPECT_ALL, kWhat, 2, __LINE__,
                      cU("No access to database table UMGSEPCP"), cU("???"), nullptr, 0, nullptr,
                      0);
}

int rscpGetUMGCOMCHAR(const ZOR_UC *cps, int *count_out) {
  // The count is cleared before the error is recorded; a caller that does not need it may pass
  // null.
  if (count_out != nullptr) *count_out = 0;
  // The parameter: the code pages themselves, 4 characters each.
  const int n = cps != nullptr && cps[0] > 0 ? static_cast<int>(cps[0]) : 0;
  // The count itself is skipped: with cps[0] = 2 the parameter is the 8 characters from cps + 1. A
  // null cps or a count of 0 or less gives no parameter.
  return rscpe__error(RSCPENOOBJ, cU('C'), RSCP_EXPECT_ALL, kWhat, 3, __LINE__,
                      cU("No common chars for code pages"), cU("???"), n > 0 ? cps + 1 : nullptr,
                      n * 4, nullptr, 0);
}
