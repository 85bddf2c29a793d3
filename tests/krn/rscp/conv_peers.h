// The two peers of the code-page conversion benchmarks over one text:
// glibc's iconv (opened once; its shift state reset before every pass) and
// ICU as its users call it, with one converter opened once: a text into
// UTF-16 (in the machine's order) through ucnv_toUChars, UTF-16 into a text
// through ucnv_fromUChars, and two pages that are neither through
// ucnv_convertEx with its pivot. Each writes into `room` bytes and counts the
// text's bytes as processed.
#pragma once

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace convpeer {

inline void Iconv(benchmark::State &st, const char *from, const char *to, const std::string &text,
                  size_t room) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    st.SkipWithError("iconv has no such pair");
    return;
  }
  std::vector<char> buf(room);
  for (auto _ : st) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *s = const_cast<char *>(text.data()), *d = buf.data();
    size_t sl = text.size(), dl = buf.size();
    if (iconv(cd, &s, &sl, &d, &dl) == static_cast<size_t>(-1)) st.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(d);
  }
  iconv_close(cd);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

// ICU's name of UTF-16 in the machine's order, which its UChar strings use.
inline bool IcuNative16(const std::string &name) {
  return name == (std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE");
}

inline void Icu(benchmark::State &st, const char *from, const char *to, const std::string &text,
                size_t room) {
  UErrorCode ec = U_ZERO_ERROR;
  const bool toU = IcuNative16(to), fromU = IcuNative16(from);
  UConverter *f = fromU ? nullptr : ucnv_open(from, &ec);
  UConverter *t = toU ? nullptr : ucnv_open(to, &ec);
  if (U_FAILURE(ec)) {
    st.SkipWithError("ICU has no such converter");
    ucnv_close(f);
    ucnv_close(t);
    return;
  }
  std::vector<char> buf(room);
  // A UTF-16 input in UChar memory (aligned as the type wants).
  std::u16string units(text.size() / 2, u'\0');
  if (fromU) memcpy(units.data(), text.data(), units.size() * 2);
  UChar pivot[1024];
  for (auto _ : st) {
    ec = U_ZERO_ERROR;
    int32_t n = 0;
    if (toU) {
      n = ucnv_toUChars(f, reinterpret_cast<UChar *>(buf.data()),
                        static_cast<int32_t>(buf.size() / 2), text.data(),
                        static_cast<int32_t>(text.size()), &ec);
    } else if (fromU) {
      n = ucnv_fromUChars(t, buf.data(), static_cast<int32_t>(buf.size()),
                          reinterpret_cast<const UChar *>(units.data()),
                          static_cast<int32_t>(units.size()), &ec);
    } else {
      char *d = buf.data();
      const char *s = text.data();
      UChar *ps = pivot, *pt = pivot;
      ucnv_convertEx(t, f, &d, buf.data() + buf.size(), &s, s + text.size(), pivot, &ps, &pt,
                     pivot + 1024, true, true, &ec);
      n = static_cast<int32_t>(d - buf.data());
    }
    // A full output without room for the terminator is no failure.
    if (U_FAILURE(ec)) st.SkipWithError("ICU failed");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf.data());
  }
  ucnv_close(f);
  ucnv_close(t);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

}  // namespace convpeer
