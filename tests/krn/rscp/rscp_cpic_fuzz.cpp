// The CPI-C text forms, the diagnostic wrappers and the dumps on random
// bytes: the first byte picks the form, the second the output room
// (0..127), the third the code page and the input's alignment, the rest is
// the text. The CPI-C forms answer 0, 1 or 32; cursors stay inside their
// buffers, nothing is written past an end, every dump line stays within
// its 208 characters.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc2.h"
#include "krn/rscp/converter/rscpcpic.h"
#include "krn/rscp/core/rscph.h"

namespace {
void Require(bool ok) {
  // A trap kills the process, so the fuzzer records the input as a crash; unlike assert it stays
  // active in builds with NDEBUG.
  if (!ok) __builtin_trap();
}
constexpr char kCanary = '\x5A';
// Counted in elements of the buffer it follows: 16 bytes after the byte output, 16 units after the
// UTF-16 output.
constexpr size_t kGuard = 16;

// Both lookups take their index modulo 8, so the length of this table and those divisors must
// change together.
const ZOR_UC *const kPages[] = {cU("1100"), cU("1160"), cU("0120"), cU("1401"),
                                cU("0100"), cU("8000"), cU("4103"), cU("9999")};
struct Pair {
  const char *in, *out;
};
const Pair kPairs[] = {{"4110", "1100"}, {"1100", "4110"}, {"4103", "1100"},
                       {"1100", "4103"}, {"8000", "4110"}, {"0120", "1401"}};

void Line(const ZOR_UC *, int len) { Require(len >= 0 && len <= 208); }
void LineU(const ZOR_UC *, int len, void *) { Require(len >= 0 && len <= 208); }

typedef int (*ByteFn)(char **, char *, const char **, const char *, const ZOR_UC *);
// Indexed directly by pick, so the two entries must stay matched to cases 0 and 1.
const ByteFn kBytes[] = {CpicnToB8n, B8nToCpicn};
typedef int (*DiagFn)(rscpCObj_t *, ZOR_RAW **, ZOR_RAW *, const ZOR_RAW **, const ZOR_RAW *,
                      const ZOR_UC *, rscpLineProc);
const DiagFn kDiag[] = {rscpCConvertWithDiag, rscpCConvertNeutralWithDiag,
                        rscpCConvertNeutralAWithDiag};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The static initializer sets the hooks once per process, before the first call that could sleep
  // or write a log entry.
  static bool started = [] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    rscpSetHook_rslgwri2([](int, const ZOR_UC *, const ZOR_UC *) {});
    return true;
  }();
  (void)started;
  // Also keeps size - 3, the text length used throughout, from wrapping around.
  if (size < 3) return 0;
  const unsigned pick = data[0] % 9;
  const size_t room = data[1] & 0x7F;
  const ZOR_UC *cp = kPages[data[2] % 8];
  // Bit 3, apart from the page in bits 0-2: 0x0A gives page 2 at shift 1.
  const size_t shift = (data[2] >> 3) & 1;
  // The input at an even or odd address of its own buffer.
  std::vector<char> inBuf(size - 3 + 2);
  // The buffer is two bytes longer than the text, which leaves room for the shift and keeps it
  // non-empty when there is no text.
  std::memcpy(inBuf.data() + shift, data + 3, size - 3);
  const char *in0 = inBuf.data() + shift;
  const char *inEnd = in0 + (size - 3);
  std::vector<char> outBuf(room + kGuard, kCanary);
  char *out0 = outBuf.data();
  char *outEnd = out0 + room;
  auto outOk = [&](const char *o) {
    Require(o >= out0 && o <= outEnd);
    for (size_t k = room; k < outBuf.size(); ++k) Require(outBuf[k] == kCanary);
  };
  const char *i = in0;
  char *o = out0;
  switch (pick) {
    case 0:
    case 1: {
      const int rc = kBytes[pick](&o, outEnd, &i, inEnd, cp);
      Require(rc == 0 || rc == 1 || rc == 32);
      // These two forms map byte to byte, so both cursors must have moved equally far even when
      // the call stops early.
      Require(i >= in0 && i <= inEnd && o - out0 == i - in0);
      outOk(o);
      break;
    }
    case 2: {
      // UTF-16 output in whole units.
      std::vector<ZOR_UTF16> u(room / 2 + kGuard, 0x5A5A);
      // An odd room loses its last byte: room 7 gives 3 units, and the guard begins at u[3].
      ZOR_UTF16 *uo = u.data();
      ZOR_UTF16 *uEnd = u.data() + room / 2;
      const int rc = CpicnToUtf16n(&uo, uEnd, &i, inEnd, cp);
      Require(rc == 0 || rc == 1 || rc == 32);
      Require(i >= in0 && i <= inEnd && uo >= u.data() && uo <= uEnd);
      for (size_t k = room / 2; k < u.size(); ++k) Require(u[k] == 0x5A5A);
      break;
    }
    case 3: {
      std::vector<ZOR_UTF16> u((size - 3) / 2 + 1);
      // Copied into a vector of units, so the shift has no effect here; an odd last byte is
      // dropped, as 7 text bytes give 3 units.
      std::memcpy(u.data(), data + 3, (size - 3) / 2 * 2);
      const ZOR_UTF16 *ui = u.data();
      const ZOR_UTF16 *uEnd = u.data() + (size - 3) / 2;
      const int rc = Utf16nToCpicn(&o, outEnd, &ui, uEnd, cp);
      Require(rc == 0 || rc == 1 || rc == 32);
      Require(ui >= u.data() && ui <= uEnd);
      outOk(o);
      break;
    }
    case 4: {
      // Bits 4-6 pick the target page and bit 7 the function, independently of the source page in
      // bits 0-2.
      const ZOR_UC *to = kPages[(data[2] >> 4) % 8];
      const int rc = (data[2] & 0x80) != 0 ? CCCCnvCpicn(&o, outEnd, &i, inEnd, to, cp)
                                           : F1CnvCpic(&o, outEnd, &i, inEnd, to, cp);
      Require(rc == 0 || rc == 1 || rc == 32);
      Require(i >= in0 && i <= inEnd);
      outOk(o);
      break;
    }
    case 5: {
      size_t w = 0, c = 0;
      const int rc = rscpConvertLegacyCPToUcn(out0, room, in0, size - 3, &w, &c);
      // Success must mean that the whole text was written: with room 5 and 8 bytes of text, w is
      // at most 5 and rc must not be 0.
      Require(w == c && w <= room && (rc == 0) == (w == size - 3));
      outOk(out0 + w);
      break;
    }
    case 6: {
      const Pair &p = kPairs[(data[2] >> 4) % 6];
      rscpCObj_t obj;
      rscpCInit(&obj, p.in, p.out, data[2] >> 7, (data[1] >> 7) * 2, 0);
      // The result is not looked at, so the wrappers below also run on an object whose activation
      // failed.
      rscpCActivateWithDiag(&obj, cU("fuzz"), LineU, nullptr);
      ZOR_RAW *ro = reinterpret_cast<ZOR_RAW *>(o);
      const ZOR_RAW *ri = reinterpret_cast<const ZOR_RAW *>(i);
      // The quotient picks the wrapper, as the remainder already chose this case: byte 15 gives
      // case 6 and wrapper 1.
      kDiag[data[0] / 9 % 3](&obj, &ro, reinterpret_cast<ZOR_RAW *>(outEnd), &ri,
                             reinterpret_cast<const ZOR_RAW *>(inEnd), cU("fuzz"), Line);
      Require(reinterpret_cast<const char *>(ri) >= in0 &&
              reinterpret_cast<const char *>(ri) <= inEnd);
      outOk(reinterpret_cast<char *>(ro));
      break;
    }
    case 7: {
      // A prefix of the text's length (up to 400) and any offset.
      std::string prefix(std::min<size_t>(size, 400), 'p');
      long offset = 0;
      // A short input fills only part of offset, hence the zero start: with size 3 just two bytes
      // are copied.
      std::memcpy(&offset, data + 1, std::min<size_t>(size - 1, sizeof offset));
      rscpBufferDiag(reinterpret_cast<const unsigned char *>(in0), static_cast<int>(size - 3),
                     prefix.c_str(), (data[0] & 0x80) != 0 ? nullptr : prefix.c_str(), offset,
                     data[1] & 0x18, Line);
      break;
    }
    default: {
      // Any cursor inside (or outside) the input.
      const auto *s = reinterpret_cast<const unsigned char *>(in0);
      const long len = inEnd - in0;
      // Runs from -1 to len + 1: for len 5 the remainder 0..7 becomes -1..6. The two values
      // outside the text are replaced by its start in the call below, so the cursor passed always
      // lies in s..s + len.
      const long at = len > 0 ? static_cast<long>(data[1]) % (len + 3) - 1 : 0;
      rscpInputBufferDiag(s, at >= 0 && at <= len ? s + at : s, s + len,
                          static_cast<int8_t>(data[2]), static_cast<int8_t>(data[1]), Line);
      break;
    }
  }
  return 0;
}
