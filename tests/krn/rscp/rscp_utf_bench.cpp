// UTF-8 <-> UTF-16 members of the UTF converter family beside ICU
// (u_strFromUTF8, u_strToUTF8) and glibc iconv, on ASCII, Latin, CJK and
// emoji text of 64 KiB each. Arguments: 0 ASCII, 1 Latin, 2 CJK, 3 emoji.
// And the UTF-7 decoder on a short text (8 bytes: two ideographs in one
// shift sequence) and a long one, with room enough.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "krn/rscp/characters/rscpu.h"
#include "krn/rscp/nocache/rscputf7.h"

namespace {

// Times the same conversions through three libraries so that their figures can be set side by
// side. Sample builds the UTF-8 text and ToUtf16 turns it into the source of the opposite
// direction; both run before the timed loop, as do the output allocations. The rscp and iconv
// loops set their cursors anew in every pass, because the converters move them. Iconv is the loop
// shared by both iconv directions, and SetBytes reports throughput in source bytes.
std::string Sample(int kind) {
  // The Latin piece is split after \x9F because the e that follows would be read as another digit
  // of the escape.
  static const char *kPieces[] = {
      "The quick brown fox jumps over the lazy dog 0123456789. ",
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln, \xC3\xA0 bient\xC3\xB4t, se\xC3\xB1or! ",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82",
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8C\x8D ",
  };
  // Whole pieces are appended, so the text ends on a character boundary slightly past the limit:
  // the 27-byte CJK piece goes in 2428 times, giving 65556 bytes.
  std::string s;
  while (s.size() < 65536) s += kPieces[kind];
  return s;
}

std::vector<rscpU16> ToUtf16(const std::string &u8) {
  // One unit per source byte is room enough: sequences of one to three bytes give one unit, four
  // bytes give a surrogate pair.
  std::vector<rscpU16> out(u8.size());
  const rscpU8 *s = reinterpret_cast<const rscpU8 *>(u8.data());
  rscpU16 *d = out.data();
  Utf8nToUtf16nSubst(&s, s + u8.size(), &d, out.data() + out.size(), nullptr, nullptr);
  out.resize(d - out.data());
  return out;
}

void SetBytes(benchmark::State &st, size_t n) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void Utf8ToUtf16_rscp(benchmark::State &st) {
  std::string in = Sample(static_cast<int>(st.range(0)));
  std::vector<rscpU16> out(in.size());
  for (auto _ : st) {
    const rscpU8 *s = reinterpret_cast<const rscpU8 *>(in.data());
    rscpU16 *d = out.data();
    int rc = Utf8nToUtf16nSubst(&s, s + in.size(), &d, out.data() + out.size(), nullptr, nullptr);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(d);
  }
  SetBytes(st, in.size());
}

void Utf8ToUtf16_icu(benchmark::State &st) {
  std::string in = Sample(static_cast<int>(st.range(0)));
  std::vector<UChar> out(in.size());
  for (auto _ : st) {
    int32_t len = 0;
    // ICU functions return at once when the code passed in already holds a failure, so it is reset
    // in each pass.
    UErrorCode ec = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &len, in.data(),
                  static_cast<int32_t>(in.size()), &ec);
    benchmark::DoNotOptimize(len);
  }
  SetBytes(st, in.size());
}

void Iconv(benchmark::State &st, const char *to, const char *from, const char *in, size_t n,
           size_t room) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(room);
  for (auto _ : st) {
    char *ip = const_cast<char *>(in), *op = out.data();
    size_t il = n, ol = room;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(r);
  }
  iconv_close(cd);
  SetBytes(st, n);
}

void Utf8ToUtf16_iconv(benchmark::State &st) {
  std::string in = Sample(static_cast<int>(st.range(0)));
  // Room is in bytes: one input byte gives at most one two-byte unit.
  Iconv(st, "UTF-16LE", "UTF-8", in.data(), in.size(), in.size() * 2);
}

void Utf16ToUtf8_rscp(benchmark::State &st) {
  std::vector<rscpU16> in = ToUtf16(Sample(static_cast<int>(st.range(0))));
  // A unit needs at most three bytes; a surrogate pair takes four for its two units, under the six
  // reserved.
  std::vector<rscpU8> out(in.size() * 3);
  for (auto _ : st) {
    const rscpU16 *s = in.data();
    rscpU8 *d = out.data();
    int rc = Utf16nToUtf8n(&s, s + in.size(), &d, out.data() + out.size());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(d);
  }
  SetBytes(st, in.size() * 2);
}

void Utf16ToUtf8_icu(benchmark::State &st) {
  std::vector<rscpU16> in16 = ToUtf16(Sample(static_cast<int>(st.range(0))));
  std::vector<UChar> in(in16.begin(), in16.end());
  std::vector<char> out(in.size() * 3);
  for (auto _ : st) {
    int32_t len = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, in.data(),
                static_cast<int32_t>(in.size()), &ec);
    benchmark::DoNotOptimize(len);
  }
  SetBytes(st, in.size() * 2);
}

void Utf16ToUtf8_iconv(benchmark::State &st) {
  std::vector<rscpU16> in = ToUtf16(Sample(static_cast<int>(st.range(0))));
  Iconv(st, "UTF-8", "UTF-16LE", reinterpret_cast<const char *>(in.data()), in.size() * 2,
        in.size() * 3);
}

}  // namespace

BENCHMARK(Utf8ToUtf16_rscp)->DenseRange(0, 3);
BENCHMARK(Utf8ToUtf16_icu)->DenseRange(0, 3);
BENCHMARK(Utf8ToUtf16_iconv)->DenseRange(0, 3);
BENCHMARK(Utf16ToUtf8_rscp)->DenseRange(0, 3);
BENCHMARK(Utf16ToUtf8_icu)->DenseRange(0, 3);
BENCHMARK(Utf16ToUtf8_iconv)->DenseRange(0, 3);

namespace {

void Utf7Decode(benchmark::State &state) {
  // Six Base64 digits carry 36 bits: the units 65E5 and 672C, then four zero bits of padding.
  std::string in = "+ZeVnLA-";
  // The 12-byte piece is added until the limit is reached: 8 + 341 * 12 = 4100 bytes for the
  // argument 4096, none for 8.
  if (state.range(0) > 8)
    while (in.size() < static_cast<size_t>(state.range(0))) in += "a +ZeVnLA- b";
  std::vector<uint16_t> out(in.size());
  for (auto _ : state) {
    const char *s = in.data();
    uint16_t *d = out.data();
    benchmark::DoNotOptimize(Utf7nToU2n(&s, in.data() + in.size(), &d, out.data() + out.size()));
    benchmark::DoNotOptimize(out.data());
  }
}
}  // namespace

BENCHMARK(Utf7Decode)->Arg(8)->Arg(4096);
