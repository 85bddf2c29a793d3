// The conversion engine's Unicode roads beside ICU's ucnv_convertEx and
// glibc iconv, whole calls of rscpCConvert on an activated object, on texts
// of 16 bytes, 256 bytes and 64 KiB (argument: the input length):
// - UTF-8 <-> UTF-16 little-endian (4110 <-> 4103), mixed Latin and CJK
//   text; the engine with control codes allowed ("t=try", as ICU converts
//   them) and with its default "i=illegal", which checks every character;
// - UTF-16 little-endian into single-byte pages (4103 -> 1100, 1160, 0120)
//   and back, Latin text: "t=try" without own characters gives
//   nu16le_get_tab, the object's defaults su16get_tab; the way back is the
//   table walk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/core/rscpnm.h"
#include "conv_peers.h"

namespace {

const char kMixed[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
    "the quick brown fox, se\xC3\xB1or! \xE3\x81\xAE\xE6\x96\x87 0123456789 ";
const char kLatin[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln, \xC3\xA0 bient\xC3\xB4t, se\xC3\xB1or! "
    "The quick brown fox jumps over the lazy dog 0123456789. ";

// The sample repeated and converted by ICU into the charset, cut at a
// character boundary at or below n bytes (the samples have no surrogates).
std::string Sample(const char *piece, const char *charset, size_t n) {
  std::string u8;
  while (u8.size() < 2 * n + 64) u8 += piece;
  std::vector<char> out(u8.size() * 4);
  UErrorCode ec = U_ZERO_ERROR;
  UConverter *from = ucnv_open("UTF-8", &ec), *to = ucnv_open(charset, &ec);
  char *t = out.data();
  const char *s = u8.data();
  ucnv_convertEx(to, from, &t, out.data() + out.size(), &s, s + u8.size(), nullptr, nullptr,
                 nullptr, nullptr, true, true, &ec);
  ucnv_close(from);
  ucnv_close(to);
  std::string text(out.data(), t);
  size_t cut = std::string(charset) == "UTF-16LE" ? n & ~size_t{1} : n;
  if (std::string(charset) == "UTF-8")
    while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

struct Road {
  const char *in, *out;   // the engine's pair
  int ctrl, own;          // its control-code and own-character modes
  const char *from, *to;  // the same charsets for ICU and iconv
  const char *piece;      // the sample text
};

rscpCObj_t Object(const Road &r) {
  static const bool started = rscpi_init(-1) == 0;
  rscpCObj_t o;
  if (!started || rscpCInit(&o, r.in, r.out, 0, rscpbroken_stop_finally, rscpfill_never) != 0)
    std::abort();
  rscpCSetCtrlCodeCv(&o, r.ctrl);
  rscpCSetZOROwnChCv(&o, r.own);
  if (rscpCActivate(&o) != 0) std::abort();
  return o;
}

void Done(benchmark::State &st, size_t n) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void Engine(benchmark::State &st, Road r) {
  rscpCObj_t o = Object(r);
  const std::string text = Sample(r.piece, r.from, static_cast<size_t>(st.range(0)));
  std::vector<ZOR_RAW> buf(text.size() * 3 + 16);
  const ZOR_RAW *src = reinterpret_cast<const ZOR_RAW *>(text.data());
  for (auto _ : st) {
    const ZOR_RAW *s = src;
    ZOR_RAW *d = buf.data();
    const int rc = rscpCConvert(&o, &d, buf.data() + buf.size(), &s, src + text.size());
    if (rc != 0) st.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(d);
  }
  st.SetLabel(rscpnm__name_method(o.method));
  Done(st, text.size());
}

void Icu(benchmark::State &st, Road r) {
  const std::string text = Sample(r.piece, r.from, static_cast<size_t>(st.range(0)));
  convpeer::Icu(st, r.from, r.to, text, text.size() * 3 + 16);
}

void Iconv(benchmark::State &st, Road r) {
  const std::string text = Sample(r.piece, r.from, static_cast<size_t>(st.range(0)));
  const std::string from = std::string(r.from) == "ibm-500" ? "IBM500" : r.from;
  const std::string to = std::string(r.to) == "ibm-500" ? "IBM500" : r.to;
  convpeer::Iconv(st, from.c_str(), to.c_str(), text, text.size() * 3 + 16);
}

constexpr int kTry = rscpCtrlCodeCv_try, kIllegal = rscpCtrlCodeCv_illegal;
constexpr int kOwn = rscpZOROwnChCv_try, kNoOwn = rscpZOROwnChCv_ignore;

const Road kU8U16{"4110", "4103", kTry, kNoOwn, "UTF-8", "UTF-16LE", kMixed};
const Road kU8U16NoCC{"4110", "4103", kIllegal, kNoOwn, "UTF-8", "UTF-16LE", kMixed};
const Road kU16U8{"4103", "4110", kTry, kNoOwn, "UTF-16LE", "UTF-8", kMixed};
const Road kU16U8NoCC{"4103", "4110", kIllegal, kNoOwn, "UTF-16LE", "UTF-8", kMixed};
const Road kU16To1100{"4103", "1100", kTry, kNoOwn, "UTF-16LE", "ISO-8859-1", kLatin};
const Road kU16To1100Own{"4103", "1100", kIllegal, kOwn, "UTF-16LE", "ISO-8859-1", kLatin};
const Road kU16To1160{"4103", "1160", kTry, kNoOwn, "UTF-16LE", "windows-1252", kLatin};
const Road kU16To0120{"4103", "0120", kTry, kNoOwn, "UTF-16LE", "ibm-500", kLatin};
const Road k1100ToU16{"1100", "4103", kTry, kNoOwn, "ISO-8859-1", "UTF-16LE", kLatin};
const Road k1160ToU16{"1160", "4103", kTry, kNoOwn, "windows-1252", "UTF-16LE", kLatin};
const Road k0120ToU16{"0120", "4103", kTry, kNoOwn, "ibm-500", "UTF-16LE", kLatin};

}  // namespace

#define ZOR_ROAD(fn, name, road) BENCHMARK_CAPTURE(fn, name, road)->Arg(16)->Arg(256)->Arg(65536)

ZOR_ROAD(Engine, Utf8ToUtf16, kU8U16);
ZOR_ROAD(Engine, Utf8ToUtf16_noCC, kU8U16NoCC);
ZOR_ROAD(Icu, Utf8ToUtf16, kU8U16);
ZOR_ROAD(Engine, Utf16ToUtf8, kU16U8);
ZOR_ROAD(Engine, Utf16ToUtf8_noCC, kU16U8NoCC);
ZOR_ROAD(Icu, Utf16ToUtf8, kU16U8);
ZOR_ROAD(Engine, Utf16To1100, kU16To1100);
ZOR_ROAD(Engine, Utf16To1100_defaults, kU16To1100Own);
ZOR_ROAD(Icu, Utf16To1100, kU16To1100);
ZOR_ROAD(Iconv, Utf16To1100, kU16To1100);
ZOR_ROAD(Engine, Utf16To1160, kU16To1160);
ZOR_ROAD(Icu, Utf16To1160, kU16To1160);
ZOR_ROAD(Iconv, Utf16To1160, kU16To1160);
ZOR_ROAD(Engine, Utf16To0120, kU16To0120);
ZOR_ROAD(Icu, Utf16To0120, kU16To0120);
ZOR_ROAD(Iconv, Utf16To0120, kU16To0120);
ZOR_ROAD(Engine, 1100ToUtf16, k1100ToU16);
ZOR_ROAD(Icu, 1100ToUtf16, k1100ToU16);
ZOR_ROAD(Iconv, 1100ToUtf16, k1100ToU16);
ZOR_ROAD(Engine, 1160ToUtf16, k1160ToU16);
ZOR_ROAD(Icu, 1160ToUtf16, k1160ToU16);
ZOR_ROAD(Iconv, 1160ToUtf16, k1160ToU16);
ZOR_ROAD(Engine, 0120ToUtf16, k0120ToU16);
ZOR_ROAD(Icu, 0120ToUtf16, k0120ToU16);
ZOR_ROAD(Iconv, 0120ToUtf16, k0120ToU16);
