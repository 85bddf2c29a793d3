// Double-byte and EBCDIC pages <-> UTF-16 little-endian (4103) through the
// engine beside ICU (ucnv_toUChars / ucnv_fromUChars, one converter) and
// glibc's iconv, on text of 16 bytes, 64 bytes, 256 bytes and 64 KiB in the
// page (argument: its size; the UTF-16 direction converts the same text).
// The texts mix the script's characters with ASCII, as real text does
// (Japanese also with half-width katakana).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/cache/rscpmi.h"
#include "conv_peers.h"

namespace {

const char kJapanese[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81"
    "\x99\xE3\x80\x82"
    "ABC 123 \xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3 \xE3\x83\x86\xE3\x82\xB9\xE3"
    "\x83\x88\xE3\x80\x82";
const char kSimplified[] =
    "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE6\x96\x87\xE7\xAB\xA0\xEF\xBC\x8C\xE5\x8C\x85\xE6\x8B"
    "\xAC\xE6\x95\xB0\xE5\xAD\x97 123 \xE5\x92\x8C ASCII \xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82\xE7"
    "\xAE\x80\xE4\xBD\x93\xE5\xAD\x97\xE6\xB5\x8B\xE8\xAF\x95";
const char kTraditional[] =
    "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE6\x96\x87\xE7\xAB\xA0\xEF\xBC\x8C\xE5\x8C\x85\xE6\x8B"
    "\xAC\xE6\x95\xB8\xE5\xAD\x97 123 \xE5\x92\x8C ASCII \xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82\xE7"
    "\xB9\x81\xE9\xAB\x94\xE5\xAD\x97\xE6\xB8\xAC\xE8\xA9\xA6";
const char kKorean[] =
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B"
    "\xA4. \xEC\x88\xAB\xEC\x9E\x90 123 \xEA\xB3\xBC ASCII \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8. "
    "\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8";
const char kLatin[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln, \xC3\xA0 bient\xC3\xB4t, se\xC3\xB1or! "
    "The quick brown fox jumps over the lazy dog 0123456789. ";

struct Page {
  const char *cp;      // the engine's page
  const char *icu;     // the same charset for ICU
  const char *iconv;   // and for glibc
  const char *sample;  // UTF-8
  bool toU;            // page -> UTF-16, else back
};

// The sample repeated in the page (through ICU), cut at a character
// boundary at or below n bytes.
std::string InPage(const Page &p, size_t n) {
  std::string u8;
  while (u8.size() < n + 256) u8 += p.sample;
  UErrorCode ec = U_ZERO_ERROR;
  UConverter *c = ucnv_open(p.icu, &ec);
  std::u16string u(u8.size(), u'\0');
  UConverter *f = ucnv_open("UTF-8", &ec);
  const int32_t nu =
      ucnv_toUChars(f, reinterpret_cast<UChar *>(u.data()), static_cast<int32_t>(u.size()),
                    u8.data(), static_cast<int32_t>(u8.size()), &ec);
  ucnv_close(f);
  if (U_FAILURE(ec)) std::abort();
  std::string text;
  // Character by character so that the cut falls between characters.
  char bytes[8];
  for (int32_t i = 0; i < nu; ++i) {
    ec = U_ZERO_ERROR;
    const int32_t k = ucnv_fromUChars(c, bytes, sizeof bytes,
                                      reinterpret_cast<const UChar *>(u.data() + i), 1, &ec);
    if (U_FAILURE(ec) || text.size() + static_cast<size_t>(k) > n) break;
    text.append(bytes, static_cast<size_t>(k));
  }
  ucnv_close(c);
  return text;
}

// The benchmark's input: the page's text, or that text in UTF-16LE.
std::string Input(const Page &p, size_t n) {
  const std::string text = InPage(p, n);
  if (p.toU) return text;
  UErrorCode ec = U_ZERO_ERROR;
  UConverter *c = ucnv_open(p.icu, &ec);
  std::u16string u(text.size() + 1, u'\0');
  const int32_t nu =
      ucnv_toUChars(c, reinterpret_cast<UChar *>(u.data()), static_cast<int32_t>(u.size()),
                    text.data(), static_cast<int32_t>(text.size()), &ec);
  ucnv_close(c);
  std::string le;
  for (int32_t i = 0; i < nu; ++i) {
    le.push_back(static_cast<char>(u[static_cast<size_t>(i)] & 0xFF));
    le.push_back(static_cast<char>(u[static_cast<size_t>(i)] >> 8));
  }
  return le;
}

void Engine(benchmark::State &st, Page p) {
  static const bool started = rscpi_init(-1) == 0;
  if (!started) st.SkipWithError("no cache");
  const std::string in = Input(p, static_cast<size_t>(st.range(0)));
  rscpCObj_t o;
  rscpCInit(&o, p.toU ? p.cp : "4103", p.toU ? "4103" : p.cp, 1, 0, 0);
  if (rscpCActivate(&o) != 0) st.SkipWithError("activation");
  std::vector<ZOR_RAW> out(in.size() * 2 + 16);
  for (auto _ : st) {
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
    ZOR_RAW *op = out.data();
    const int rc = rscpCConvert(&o, &op, out.data() + out.size(), &ip, ip + in.size());
    if (rc != 0) st.SkipWithError("conversion");
    benchmark::DoNotOptimize(op);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void Icu(benchmark::State &st, Page p) {
  const std::string in = Input(p, static_cast<size_t>(st.range(0)));
  convpeer::Icu(st, p.toU ? p.icu : "UTF-16LE", p.toU ? "UTF-16LE" : p.icu, in, in.size() * 2 + 16);
}

void Iconv(benchmark::State &st, Page p) {
  const std::string in = Input(p, static_cast<size_t>(st.range(0)));
  convpeer::Iconv(st, p.toU ? p.iconv : "UTF-16LE", p.toU ? "UTF-16LE" : p.iconv, in,
                  in.size() * 2 + 16);
}

const Page kSjis{"8000", "windows-932", "CP932", kJapanese, true};
const Page kGbk{"8400", "windows-936", "GBK", kSimplified, true};
const Page kGb18030{"8402", "gb18030", "GB18030", kSimplified, true};
const Page kBig5{"8300", "windows-950", "BIG5", kTraditional, true};
const Page kCp949{"8500", "windows-949", "CP949", kKorean, true};
const Page kEbcdic500{"0120", "ibm-500", "IBM500", kLatin, true};

Page Back(Page p) {
  p.toU = false;
  return p;
}

}  // namespace

// Each page with its peers next to it, both ways.
#define ZOR_PAGE(name, page)                                                                       \
  BENCHMARK_CAPTURE(Engine, name##_ToUtf16, page)->Arg(16)->Arg(64)->Arg(256)->Arg(65536);         \
  BENCHMARK_CAPTURE(Icu, name##_ToUtf16, page)->Arg(16)->Arg(64)->Arg(256)->Arg(65536);            \
  BENCHMARK_CAPTURE(Iconv, name##_ToUtf16, page)->Arg(16)->Arg(64)->Arg(256)->Arg(65536);          \
  BENCHMARK_CAPTURE(Engine, name##_FromUtf16, Back(page))->Arg(16)->Arg(64)->Arg(256)->Arg(65536); \
  BENCHMARK_CAPTURE(Icu, name##_FromUtf16, Back(page))->Arg(16)->Arg(64)->Arg(256)->Arg(65536);    \
  BENCHMARK_CAPTURE(Iconv, name##_FromUtf16, Back(page))->Arg(16)->Arg(64)->Arg(256)->Arg(65536)

ZOR_PAGE(Sjis8000, kSjis);
ZOR_PAGE(Gbk8400, kGbk);
ZOR_PAGE(Gb18030_8402, kGb18030);
ZOR_PAGE(Big5_8300, kBig5);
ZOR_PAGE(Cp949_8500, kCp949);
ZOR_PAGE(Ebcdic500_0120, kEbcdic500);
// EBCDIC 037 has no page here: the directory lists 0123 with a build
// list the repository does not hold, so its activation is refused (2048),
// and no other page is that character set.
