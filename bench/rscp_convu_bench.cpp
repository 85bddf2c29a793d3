// UTF-8 <-> UTF-16 little-endian through the conversion engine (4110 <->
// 4103, whole calls of rscpCConvert on an activated object) beside ICU's
// ucnv_convertEx, on mixed Latin and CJK text of 16 bytes, 256 bytes and
// 64 KiB (argument: the UTF-8 length). The engine runs with control codes
// allowed ("t=try", as ICU converts them) and with its default "i=illegal",
// which checks every character for them.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krn/rscp/rscpc.h"
#include "krn/rscp/rscpcv.h"
#include "krn/rscp/rscpmi.h"
#include "krn/rscp/rscpnm.h"

namespace {

// Mixed text cut at a character boundary at or below n bytes.
std::string Utf8Text(size_t n) {
  static const char kPiece[] =
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
      "the quick brown fox, se\xC3\xB1or! \xE3\x81\xAE\xE6\x96\x87 0123456789 ";
  std::string s;
  while (s.size() < n + 8) s += kPiece;
  size_t cut = n;
  while ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

std::string Utf16Text(size_t n) {
  const std::string u8 = Utf8Text(n);
  std::u16string u16;
  UErrorCode ec = U_ZERO_ERROR;
  std::vector<char> out(u8.size() * 2 + 2);
  UConverter *from = ucnv_open("UTF-8", &ec), *to = ucnv_open("UTF-16LE", &ec);
  char *t = out.data();
  const char *s = u8.data();
  ucnv_convertEx(to, from, &t, out.data() + out.size(), &s, s + u8.size(), nullptr, nullptr,
                 nullptr, nullptr, true, true, &ec);
  ucnv_close(from);
  ucnv_close(to);
  // Cut to at most n bytes (the sample has no surrogate pairs).
  const size_t len = std::min(static_cast<size_t>(t - out.data()), n & ~size_t{1});
  return std::string(out.data(), len);
}

rscpCObj_t Object(const char *in, const char *out, int ctrl) {
  static const bool started = rscpi_init(-1) == 0;
  rscpCObj_t o;
  if (!started || rscpCInit(&o, in, out, 0, rscpbroken_stop_finally, rscpfill_never) != 0) {
    std::abort();
  }
  rscpCSetCtrlCodeCv(&o, ctrl);
  if (rscpCActivate(&o) != 0) std::abort();
  return o;
}

// The text of a benchmark: UTF-8 of range(0) bytes, or UTF-16 of at most
// that many.
std::string Text(benchmark::State &st, bool utf8) {
  const size_t n = static_cast<size_t>(st.range(0));
  return utf8 ? Utf8Text(n) : Utf16Text(n);
}

void Engine(benchmark::State &st, const char *in, const char *out, int ctrl) {
  rscpCObj_t o = Object(in, out, ctrl);
  const std::string text = Text(st, in[3] == '0');
  std::vector<ZOR_RAW> buf(text.size() * 3 + 16);
  const ZOR_RAW *src = reinterpret_cast<const ZOR_RAW *>(text.data());
  for (auto _ : st) {
    const ZOR_RAW *s = src;
    ZOR_RAW *d = buf.data();
    const int rc = rscpCConvert(&o, &d, buf.data() + buf.size(), &s, src + text.size());
    if (rc != 0) st.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void Icu(benchmark::State &st, const char *from, const char *to) {
  const std::string text = Text(st, from[4] == '8');
  UErrorCode ec = U_ZERO_ERROR;
  UConverter *f = ucnv_open(from, &ec), *t = ucnv_open(to, &ec);
  std::vector<char> buf(text.size() * 3 + 16);
  UChar pivot[1024];
  for (auto _ : st) {
    char *d = buf.data();
    const char *s = text.data();
    UChar *ps = pivot, *pt = pivot;
    ec = U_ZERO_ERROR;
    ucnv_convertEx(t, f, &d, buf.data() + buf.size(), &s, s + text.size(), pivot, &ps, &pt,
                   pivot + 1024, true, true, &ec);
    if (U_FAILURE(ec)) st.SkipWithError("ICU failed");
    benchmark::DoNotOptimize(d);
  }
  ucnv_close(f);
  ucnv_close(t);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(Engine, Utf8ToUtf16, "4110", "4103", rscpCtrlCodeCv_try)
    ->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(Engine, Utf8ToUtf16_noCC, "4110", "4103", rscpCtrlCodeCv_illegal)
    ->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(Icu, Utf8ToUtf16, "UTF-8", "UTF-16LE")->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(Engine, Utf16ToUtf8, "4103", "4110", rscpCtrlCodeCv_try)
    ->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(Engine, Utf16ToUtf8_noCC, "4103", "4110", rscpCtrlCodeCv_illegal)
    ->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(Icu, Utf16ToUtf8, "UTF-16LE", "UTF-8")->Arg(16)->Arg(256)->Arg(65536);
