// The two peers of the code-page conversion benchmarks over one text:
// glibc's iconv (opened once; its shift state reset before every pass) and
// ICU's ucnv_convertEx through a pivot of 1024 units. Each writes into
// `room` bytes and counts the text's bytes as processed.
#pragma once

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdint>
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

inline void Icu(benchmark::State &st, const char *from, const char *to, const std::string &text,
                size_t room) {
  UErrorCode ec = U_ZERO_ERROR;
  UConverter *f = ucnv_open(from, &ec), *t = ucnv_open(to, &ec);
  std::vector<char> buf(room);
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

}  // namespace convpeer
