// The library's UTF-8 string conversion and the single-character, unit-wise
// and alignment-neutral conversions beside glibc's iconv (opened once) and
// ICU, in one run.
//
// String forms (Utf8sToUcs, UcsToUtf8s, each setting a converter up per
// call) and the prepared forms (Utf8nToUcn_3, UcnToUtf8n_3) from 8 B to
// 4 KiB of Latin-1 text, against iconv, ICU's ucnv_convert (converters by
// name each call) and ucnv_convertEx (converters opened once).
// One character at a time through a 4 KiB text (rscpCConvOneChar) against
// ICU's ucnv_getNextUChar and iconv fed one character per call, on
// Shift-JIS and ISO-8859-1; unit-wise conversion (rscpCConvBaseChars), the
// first-bad-character form (rscpCConvertInfoSubst) and rscpc_convert against
// the plain engine call and the peers over 4 KiB; the neutral forms on
// 64 KiB of UTF-16 at odd addresses against the aligned engine call.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conv_peers.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/converter/rscpcone.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/converter/rscpllow.h"

namespace {

const char kPieceUtf8[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln, se\xC3\xB1or! ";

std::string Utf8Text(size_t n) {
  std::string s;
  while (s.size() < n) s += kPieceUtf8;
  s.resize(n);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

// The same text in ISO-8859-1 (the system code page "1100").
std::string Latin1(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out +=
          static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      ++i;
    }
  }
  return out;
}

// The conversion cache starts on the first measurement, not while the
// program's statics are built.
void Warm() {
  static const bool warm = [] {
    ZOR_UC d[4];
    return Utf8sToUcs(d, 4, nullptr, "a") == 0 && Utf8nToUcn_3prep() == 0 &&
           UcnToUtf8n_3prep() == 0;
  }();
  if (!warm) std::abort();
}

rscpCObj_t Object(const char *in, const char *out) {
  Warm();
  rscpCObj_t o;
  if (rscpCInit(&o, in, out, 1, rscpbroken_stop_finally, rscpfill_never) != 0 ||
      rscpCActivate(&o) != 0)
    std::abort();
  return o;
}

void Bytes(benchmark::State &st, size_t n) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// ---------------------------------------------------------------- strings

void ToUcs_Utf8sToUcs(benchmark::State &st) {
  Warm();
  const std::string text = Utf8Text(static_cast<size_t>(st.range(0)));
  std::vector<ZOR_UC> dst(text.size() + 1);
  for (auto _ : st)
    benchmark::DoNotOptimize(
        Utf8sToUcs(dst.data(), static_cast<int>(dst.size()), nullptr, text.c_str()));
  Bytes(st, text.size());
}
// A prepared form over the text into room bytes.
using Prepared = unsigned (*)(ZOR_RAW **, ZOR_RAW *, const ZOR_RAW **, const ZOR_RAW *);
void RunPrepared(benchmark::State &st, Prepared fn, const std::string &text, size_t room) {
  Warm();
  std::vector<ZOR_RAW> dst(room);
  const auto *in0 = reinterpret_cast<const ZOR_RAW *>(text.data());
  for (auto _ : st) {
    ZOR_RAW *d = dst.data();
    const ZOR_RAW *s = in0;
    if (fn(&d, d + dst.size(), &s, in0 + text.size()) != 0) st.SkipWithError("rc");
    benchmark::DoNotOptimize(d);
  }
  Bytes(st, text.size());
}
// ICU's one-call conversion (converters looked up by name in every call).
void RunIcuConvert(benchmark::State &st, const char *from, const char *to, const std::string &text,
                   size_t room) {
  std::vector<char> dst(room);
  for (auto _ : st) {
    UErrorCode ec = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_convert(to, from, dst.data(), static_cast<int32_t>(dst.size()),
                                          text.data(), static_cast<int32_t>(text.size()), &ec));
    if (U_FAILURE(ec)) st.SkipWithError("ICU");
  }
  Bytes(st, text.size());
}

void ToUcs_Utf8nToUcn_3(benchmark::State &st) {
  const std::string text = Utf8Text(static_cast<size_t>(st.range(0)));
  RunPrepared(st, Utf8nToUcn_3, text, text.size() + 1);
}
void ToUcs_iconv(benchmark::State &st) {
  const std::string text = Utf8Text(static_cast<size_t>(st.range(0)));
  convpeer::Iconv(st, "UTF-8", "ISO-8859-1", text, text.size() + 1);
}
void ToUcs_icu_convert(benchmark::State &st) {
  const std::string text = Utf8Text(static_cast<size_t>(st.range(0)));
  RunIcuConvert(st, "UTF-8", "ISO-8859-1", text, text.size() + 1);
}
void ToUcs_icu_convertEx(benchmark::State &st) {
  const std::string text = Utf8Text(static_cast<size_t>(st.range(0)));
  convpeer::Icu(st, "UTF-8", "ISO-8859-1", text, text.size() + 1);
}

void ToUtf8_UcsToUtf8s(benchmark::State &st) {
  Warm();
  const std::string text = Latin1(Utf8Text(static_cast<size_t>(st.range(0))));
  std::vector<char> dst(2 * text.size() + 1);
  for (auto _ : st)
    benchmark::DoNotOptimize(
        UcsToUtf8s(dst.data(), static_cast<int>(dst.size()), nullptr, text.c_str()));
  Bytes(st, text.size());
}
void ToUtf8_UcnToUtf8n_3(benchmark::State &st) {
  const std::string text = Latin1(Utf8Text(static_cast<size_t>(st.range(0))));
  RunPrepared(st, UcnToUtf8n_3, text, 2 * text.size() + 1);
}
void ToUtf8_iconv(benchmark::State &st) {
  const std::string text = Latin1(Utf8Text(static_cast<size_t>(st.range(0))));
  convpeer::Iconv(st, "ISO-8859-1", "UTF-8", text, 2 * text.size() + 1);
}
void ToUtf8_icu_convert(benchmark::State &st) {
  const std::string text = Latin1(Utf8Text(static_cast<size_t>(st.range(0))));
  RunIcuConvert(st, "ISO-8859-1", "UTF-8", text, 2 * text.size() + 1);
}
void ToUtf8_icu_convertEx(benchmark::State &st) {
  const std::string text = Latin1(Utf8Text(static_cast<size_t>(st.range(0))));
  convpeer::Icu(st, "ISO-8859-1", "UTF-8", text, 2 * text.size() + 1);
}

// ------------------------------------------------------ one character each

// 4 KiB of Shift-JIS (kana, kanji and ASCII) or of ISO-8859-1.
std::string PageText(bool sjis) {
  const std::string piece =
      sjis ? std::string("\x82\xA0\x82\xA2 abc \x93\xFA\x96\x7B\x8C\xEA ") : Latin1(kPieceUtf8);
  std::string s;
  while (s.size() + piece.size() <= 4096) s += piece;
  return s;
}
const char *PeerName(bool sjis) { return sjis ? "CP932" : "ISO-8859-1"; }

void OneChar_rscpCConvOneChar(benchmark::State &st) {
  const bool sjis = st.range(0) != 0;
  rscpCObj_t o = Object(sjis ? "8000" : "1100", "4103");
  const std::string text = PageText(sjis);
  std::vector<ZOR_RAW> dst(8);
  const auto *in0 = reinterpret_cast<const ZOR_RAW *>(text.data()), *end = in0 + text.size();
  int64_t chars = 0;
  for (auto _ : st) {
    for (const ZOR_RAW *s = in0; s < end; ++chars) {
      ZOR_RAW *d = dst.data();
      if (rscpCConvOneChar(&o, &d, d + dst.size(), &s, end) != 0) {
        st.SkipWithError("rc");
        break;
      }
    }
  }
  Bytes(st, text.size());
  st.SetItemsProcessed(chars);
}
void OneChar_icu_getNextUChar(benchmark::State &st) {
  const bool sjis = st.range(0) != 0;
  const std::string text = PageText(sjis);
  UErrorCode ec = U_ZERO_ERROR;
  UConverter *c = ucnv_open(sjis ? "ibm-943_P15A-2003" : "ISO-8859-1", &ec);
  int64_t chars = 0;
  for (auto _ : st) {
    const char *s = text.data(), *end = s + text.size();
    ucnv_reset(c);
    while (s < end) {
      ec = U_ZERO_ERROR;
      benchmark::DoNotOptimize(ucnv_getNextUChar(c, &s, end, &ec));
      if (U_FAILURE(ec)) {
        st.SkipWithError("ICU");
        break;
      }
      ++chars;
    }
  }
  ucnv_close(c);
  Bytes(st, text.size());
  st.SetItemsProcessed(chars);
}
// iconv cannot be told to stop after one character: it gets the room of one
// UTF-16 unit pair per call and goes on where it stopped.
void OneChar_iconv(benchmark::State &st) {
  const bool sjis = st.range(0) != 0;
  const std::string text = PageText(sjis);
  iconv_t cd = iconv_open("UTF-16LE", PeerName(sjis));
  int64_t chars = 0;
  for (auto _ : st) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *s = const_cast<char *>(text.data());
    size_t left = text.size();
    while (left > 0) {
      char buf[4], *d = buf;
      size_t room = 2;
      if (iconv(cd, &s, &left, &d, &room) == static_cast<size_t>(-1) && errno != E2BIG) {
        st.SkipWithError("iconv");
        break;
      }
      ++chars;
    }
  }
  iconv_close(cd);
  Bytes(st, text.size());
  st.SetItemsProcessed(chars);
}

// --------------------------------------------------- whole texts, 4 KiB

// 1160 (Windows-1252) to UTF-16LE: unit by unit, the length wrapper and the
// engine itself.
enum class Whole { kBaseChars, kRscpcConvert, kEngine };
void Cp1252(benchmark::State &st, Whole how) {
  rscpCObj_t o = Object("1160", "4103");
  const std::string text = PageText(false);
  std::vector<ZOR_RAW> dst(2 * text.size());
  const auto *in0 = reinterpret_cast<const ZOR_RAW *>(text.data()), *end = in0 + text.size();
  for (auto _ : st) {
    ZOR_RAW *d = dst.data();
    const ZOR_RAW *s = in0;
    int rc = 0;
    if (how == Whole::kBaseChars) {
      rc = rscpCConvBaseChars(&o, &d, d + dst.size(), &s, end);
    } else if (how == Whole::kRscpcConvert) {
      int outLen = static_cast<int>(dst.size()), inLen = static_cast<int>(text.size());
      rc = rscpc_convert(reinterpret_cast<char *>(d), &outLen, text.data(), &inLen, &o);
    } else {
      rc = rscpCConvert(&o, &d, d + dst.size(), &s, end);
    }
    if (rc != 0) st.SkipWithError("rc");
    benchmark::DoNotOptimize(d);
  }
  Bytes(st, text.size());
}
void Cp1252_rscpCConvBaseChars(benchmark::State &st) { Cp1252(st, Whole::kBaseChars); }
void Cp1252_rscpc_convert(benchmark::State &st) { Cp1252(st, Whole::kRscpcConvert); }
void Cp1252_rscpCConvert(benchmark::State &st) { Cp1252(st, Whole::kEngine); }
void Cp1252_iconv(benchmark::State &st) {
  const std::string text = PageText(false);
  convpeer::Iconv(st, "CP1252", "UTF-16LE", text, 2 * text.size());
}
void Cp1252_icu(benchmark::State &st) {
  const std::string text = PageText(false);
  convpeer::Icu(st, "windows-1252", "UTF-16LE", text, 2 * text.size());
}

// UTF-16LE to ISO-8859-1 with one euro sign in the middle: the form that
// finds the first bad character and converts again with substitution, the
// engine's own substitution, and ICU's (which substitutes by default).
std::string Utf16WithEuro() {
  const std::string latin = PageText(false);
  std::string u;
  for (size_t i = 0; i < latin.size(); ++i) {
    if (i == latin.size() / 2) u += std::string("\xAC\x20", 2);
    u += latin[i];
    u += '\0';
  }
  return u;
}
void Subst_rscpCConvertInfoSubst(benchmark::State &st) {
  rscpCObj_t proto = Object("4103", "1100");
  const std::string text = Utf16WithEuro();
  std::vector<ZOR_RAW> dst(text.size()), bad(16);
  const auto *in0 = reinterpret_cast<const ZOR_RAW *>(text.data()), *end = in0 + text.size();
  for (auto _ : st) {
    rscpCObj_t o = proto;
    ZOR_RAW *d = dst.data();
    const ZOR_RAW *s = in0;
    int added = 0, inDone = 0, outDone = 0;
    unsigned badLen = static_cast<unsigned>(bad.size());
    if (rscpCConvertInfoSubst(&o, &d, d + dst.size(), &s, end, &added, &inDone, &outDone,
                              bad.data(), &badLen) != 0 ||
        added != 1)
      st.SkipWithError("rc");
    benchmark::DoNotOptimize(d);
  }
  Bytes(st, text.size());
}
void Subst_rscpCConvert(benchmark::State &st) {
  rscpCObj_t o = Object("4103", "1100");
  const std::string text = Utf16WithEuro();
  std::vector<ZOR_RAW> dst(text.size());
  const auto *in0 = reinterpret_cast<const ZOR_RAW *>(text.data()), *end = in0 + text.size();
  for (auto _ : st) {
    ZOR_RAW *d = dst.data();
    const ZOR_RAW *s = in0;
    if (rscpCConvert(&o, &d, d + dst.size(), &s, end) != 0) st.SkipWithError("rc");
    benchmark::DoNotOptimize(d);
  }
  Bytes(st, text.size());
}
void Subst_icu(benchmark::State &st) {
  const std::string text = Utf16WithEuro();
  convpeer::Icu(st, "UTF-16LE", "ISO-8859-1", text, text.size());
}

// ------------------------------------------------ neutral forms, 64 KiB

// UTF-16LE input at an odd address into ISO-8859-1 (shift 1), or ISO-8859-1
// into UTF-16LE output at an odd address (shift 2); shift 0 is the aligned
// engine call.
enum class Neutral { kA, kPlain, kEngine };
void Neutral64k(benchmark::State &st, Neutral how, bool toUtf16) {
  rscpCObj_t o = toUtf16 ? Object("1100", "4103") : Object("4103", "1100");
  std::string latin;
  while (latin.size() < 65536) latin += PageText(false);
  latin.resize(65536);
  std::string in;
  if (toUtf16) {
    in = latin;
  } else {
    for (char c : latin) {
      in += c;
      in += '\0';
    }
  }
  const size_t inShift = how != Neutral::kEngine && !toUtf16 ? 1 : 0;
  const size_t outShift = how != Neutral::kEngine && toUtf16 ? 1 : 0;
  std::vector<ZOR_RAW> inBuf(in.size() + 8), outBuf(2 * latin.size() + 8);
  std::memcpy(inBuf.data() + inShift, in.data(), in.size());
  const ZOR_RAW *in0 = inBuf.data() + inShift, *end = in0 + in.size();
  ZOR_RAW *out0 = outBuf.data() + outShift, *outEnd = outBuf.data() + outBuf.size();
  for (auto _ : st) {
    ZOR_RAW *d = out0;
    const ZOR_RAW *s = in0;
    const int rc = how == Neutral::kA       ? rscpCConvertNeutralA(&o, &d, outEnd, &s, end)
                   : how == Neutral::kPlain ? rscpCConvertNeutral(&o, &d, outEnd, &s, end)
                                            : rscpCConvert(&o, &d, outEnd, &s, end);
    if (rc != 0) st.SkipWithError("rc");
    benchmark::DoNotOptimize(d);
  }
  Bytes(st, in.size());
}
void FromUtf16_NeutralA_odd(benchmark::State &st) { Neutral64k(st, Neutral::kA, false); }
void FromUtf16_Neutral_odd(benchmark::State &st) { Neutral64k(st, Neutral::kPlain, false); }
void FromUtf16_rscpCConvert_aligned(benchmark::State &st) {
  Neutral64k(st, Neutral::kEngine, false);
}
void ToUtf16_NeutralA_odd(benchmark::State &st) { Neutral64k(st, Neutral::kA, true); }
void ToUtf16_Neutral_odd(benchmark::State &st) { Neutral64k(st, Neutral::kPlain, true); }
void ToUtf16_rscpCConvert_aligned(benchmark::State &st) { Neutral64k(st, Neutral::kEngine, true); }

}  // namespace

BENCHMARK(ToUcs_Utf8sToUcs)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUcs_Utf8nToUcn_3)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUcs_iconv)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUcs_icu_convert)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUcs_icu_convertEx)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUtf8_UcsToUtf8s)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUtf8_UcnToUtf8n_3)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUtf8_iconv)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUtf8_icu_convert)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(ToUtf8_icu_convertEx)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(OneChar_rscpCConvOneChar)->Arg(0)->Arg(1);
BENCHMARK(OneChar_icu_getNextUChar)->Arg(0)->Arg(1);
BENCHMARK(OneChar_iconv)->Arg(0)->Arg(1);
BENCHMARK(Cp1252_rscpCConvBaseChars);
BENCHMARK(Cp1252_rscpc_convert);
BENCHMARK(Cp1252_rscpCConvert);
BENCHMARK(Cp1252_iconv);
BENCHMARK(Cp1252_icu);
BENCHMARK(Subst_rscpCConvertInfoSubst);
BENCHMARK(Subst_rscpCConvert);
BENCHMARK(Subst_icu);
BENCHMARK(FromUtf16_NeutralA_odd);
BENCHMARK(FromUtf16_Neutral_odd);
BENCHMARK(FromUtf16_rscpCConvert_aligned);
BENCHMARK(ToUtf16_NeutralA_odd);
BENCHMARK(ToUtf16_Neutral_odd);
BENCHMARK(ToUtf16_rscpCConvert_aligned);
BENCHMARK_MAIN();
