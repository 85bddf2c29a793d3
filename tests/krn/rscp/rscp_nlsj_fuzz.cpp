// Each Japanese string converter and printer stream on arbitrary bytes
// into a destination heap block of exactly the capacity passed, so that the
// address sanitizer sees a byte written beyond it; the source is an exact
// heap copy too. Results must be the documented codes with a written length
// within the capacity; the in-place Shift_JIS to EUC-JP form runs on one
// buffer.
//
// Input: byte 0 picks the converter, byte 1 the capacity, the rest is the
// source.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/characters/nlsjcnv.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

typedef int (*StrFn)(nlsByte *, int *, const nlsByte *, const int *);

int SjisEuc(nlsByte *d, int *dl, const nlsByte *s, const int *sl) {
  int n = *sl;
  return nls_str_sjis_euc(d, dl, s, &n);
}

const StrFn kFns[] = {
    nls_str_jis_euc,         nls_str_euc_jis,           nls_str_jis_sjis,  nls_str_jis_sjisl1,
    nls_str_euc_sjis,        nls_str_euc_sjisl1,        SjisEuc,           nls_str_o_sjisl1_euc,
    nls_str_sjis_jis,        nls_str_sjisl1_jis,        nls_str_sjis_escp, nls_str_sjisl1_escp,
    nls_str_sjis_escp_macro, nls_str_sjisl1_escp_macro, nls_str_sjis_NEC,  nls_str_sjisl1_NEC};
constexpr size_t kCount = sizeof kFns / sizeof kFns[0];

nlsByte *Copy(const uint8_t *p, size_t n, size_t room) {
  nlsByte *b = static_cast<nlsByte *>(std::malloc(room ? room : 1));
  if (n != 0) std::memcpy(b, p, n);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  int cap = data[1];
  const uint8_t *text = data + 2;
  int n = static_cast<int>(size - 2);
  size_t which = data[0] % (kCount + 1);
  if (which == kCount) {
    // In place: one block that holds the source and takes the result.
    int room = std::max(cap, n);
    nlsByte *buf = Copy(text, n, room);
    int len = room, srcLen = n;
    int rc = nls_str_sjis_euc(buf, &len, buf, &srcLen);
    Require(rc == 0 || rc == RSCPETOOLONG);
    Require(len >= 0 && len <= room && (srcLen == n || (n == 2 && srcLen == 1)));
    std::free(buf);
    return 0;
  }
  nlsByte *src = Copy(text, n, n), *dst = Copy(nullptr, 0, cap);
  int len = cap;
  int rc = kFns[which](dst, &len, src, &n);
  Require(rc == 0 || rc == RSCPETOOLONG || rc == RSCPENOCONV);
  Require(len >= 0 && len <= cap);
  std::free(src);
  std::free(dst);
  return 0;
}
