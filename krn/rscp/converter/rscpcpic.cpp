// CPI-C text conversion (see rscpcpic.h).
#include "krn/rscp/converter/rscpcpic.h"

#include <algorithm>
#include <cstring>

#include "flat/rscpf1.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/converter/rscpllow.h"
#include "zoruc.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpcpic.cpp#1 $ ZOR, withTHREAD_SAFE");
const ZOR_UC kCpic[5] = cU("0100");

// The fallback's stand-in for a character the cache could not give.
constexpr unsigned char kHash = '#';
// The buffer between the F1 step and the cache step of the UTF-16 forms.
constexpr long kMid = 1024;

int Record(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *param) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line, text, key, param,
                      param != nullptr ? -1 : 0, nullptr, 0);
}

// "from&to&how&how&" of a failed pair.
int PairFailed(int rc, int line, const ZOR_UC *text, const ZOR_UC *from, const ZOR_UC *to,
               const ZOR_UC *how) {
  ZOR_UC p[40];
  snprintf_sUc(p, 40, cU("%*.*s&%*.*s&%s&%s&"), 4, 4, from, 4, 4, to, how, how);
  return Record(rc, line, text, cU("CPR"), p);
}

// The F1 filter reads four ASCII digits.
void Narrow(char out[4], const ZOR_UC *cp) {
  for (int i = 0; i < 4; ++i) {
    const unsigned u = static_cast<unsigned>(cp[i]);
    out[i] = u < 0x80 ? static_cast<char>(u) : '?';
  }
}

template <typename OP, typename OE, typename IP, typename IE>
bool Usable(OP **out, OE *out_end, IP **in, IE *in_end, const ZOR_UC *a, const ZOR_UC *b) {
  return out != nullptr && in != nullptr && *out != nullptr && *in != nullptr &&
         out_end != nullptr && in_end != nullptr && out_end >= *out && in_end >= *in &&
         a != nullptr && b != nullptr;
}

int Refused(int line) {
  Record(RSCPEINVAL, line, cU("CPIC conversion: missing parameter"), cU("CP9"), nullptr);
  return 1;
}

}  // namespace

const ZOR_UC *const s_sCpicCp = kCpic;

int F1CnvCpic(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *to,
              const ZOR_UC *from) {
  if (!Usable(out, out_end, in, in_end, to, from)) return Refused(__LINE__);
  const long room = out_end - *out, have = in_end - *in;
  const long n = std::min(room, have);
  int rc = room < have ? RSCPETOOLONG : 0;
  char f[4], t[4];
  Narrow(f, from);
  Narrow(t, to);
  const unsigned char *map = nullptr;
  const int answer =
      rscpfacc2_ask_codeconv(f, t, &map, nullptr, 1) & ~(RSCPF1_SIMILAR | RSCPF1_UNIFIED);
  auto *o = reinterpret_cast<unsigned char *>(*out);
  const auto *i = reinterpret_cast<const unsigned char *>(*in);
  if (answer == RSCPF1_TABLE && map != nullptr) {
    // In place or behind the input the bytes are taken before they are
    // overwritten; ahead of it, from the back.
    if (o <= i || o >= i + n) {
      for (long k = 0; k < n; ++k) o[k] = map[i[k]];
    } else {
      for (long k = n; k-- > 0;) o[k] = map[i[k]];
    }
  } else {
    if (answer != RSCPF1_NO_TRANSLATION)
      rc = PairFailed(RSCPEINTERN, __LINE__,
                      cU("Conversion from/to CPIC (EBCDIC) with F1 converter failed"), from, to,
                      cU("F1"));
    if (o != i && n > 0) std::memmove(o, i, static_cast<size_t>(n));
  }
  *out += n;
  *in += n;
  return rc;
}

int CCCCnvCpicn(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *to,
                const ZOR_UC *from) {
  if (!Usable(out, out_end, in, in_end, to, from)) return Refused(__LINE__);
  rscpCObj_t obj;
  int rc = rscpCInit(&obj, from, to, 1, rscpbroken_like_miss, rscpfill_never);
  if (rc == 0) rc = rscpCSetCtrlCodeCv(&obj, rscpCtrlCodeCv_try);
  if (rc == 0) rc = rscpCActivate(&obj);
  if (rc == 0) {
    auto **o = reinterpret_cast<ZOR_RAW **>(out);
    auto **i = reinterpret_cast<const ZOR_RAW **>(in);
    rc = rscpCConvert(&obj, o, reinterpret_cast<ZOR_RAW *>(out_end), i,
                      reinterpret_cast<const ZOR_RAW *>(in_end));
  }
  rscpCFinish(&obj);
  if (rc == 0) return 0;
  rscpeas__append_source();
  PairFailed(
      rc, __LINE__,
      cU("Conversion from/to NonUnicode system code page for CPIC with CCC converter failed"), from,
      to, cU("CCC"));
  return rc == RSCPETOOLONG ? RSCPETOOLONG : 1;
}

int CpicnToB8n(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *cp) {
  return F1CnvCpic(out, out_end, in, in_end, cp, kCpic);
}

int B8nToCpicn(char **out, char *out_end, const char **in, const char *in_end, const ZOR_UC *cp) {
  return F1CnvCpic(out, out_end, in, in_end, kCpic, cp);
}

#if ZOR_UC_WIDTH == 16
int CpicnToUcn(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end,
               const ZOR_UC *cp) {
  return CpicnToUtf16n(reinterpret_cast<ZOR_UTF16 **>(out), reinterpret_cast<ZOR_UTF16 *>(out_end),
                       in, in_end, cp);
}
int UcnToCpicn(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end,
               const ZOR_UC *cp) {
  return Utf16nToCpicn(out, out_end, reinterpret_cast<const ZOR_UTF16 **>(in),
                       reinterpret_cast<const ZOR_UTF16 *>(in_end), cp);
}
#else
int CpicnToUcn(ZOR_UC **out, ZOR_UC *out_end, const char **in, const char *in_end,
               const ZOR_UC *cp) {
  return F1CnvCpic(out, out_end, in, in_end, cp, kCpic);
}
int UcnToCpicn(char **out, char *out_end, const ZOR_UC **in, const ZOR_UC *in_end,
               const ZOR_UC *cp) {
  return F1CnvCpic(out, out_end, in, in_end, kCpic, cp);
}
#endif

// UTF-16 units are little-endian ("4103"), the machine's order here, so a
// unit's value is read and written as the machine's 16-bit number.

int CpicnToUtf16n(ZOR_UTF16 **out, ZOR_UTF16 *out_end, const char **in, const char *in_end,
                  const ZOR_UC *cp) {
  if (!Usable(out, out_end, in, in_end, cp, cp)) return Refused(__LINE__);
  char mid[kMid];
  char *m = mid;
  const char *const in0 = *in;
  const int first =
      F1CnvCpic(&m, mid + std::min<long>(kMid, out_end - *out), in, in_end, cp, kCpic);
  // The first step maps byte to byte and stops for room anywhere; the
  // second reads the end of what it is given as the end of the text, and
  // would take a character of the process page cut there for a broken one.
  // So it is given the whole characters only, and the rest goes back.
  const char *mEnd = m;
  rscpL_t page;
  if (*in < in_end && rscpLCreate(&page, cp) == 0 && rscpLMaxLen(&page) > 1) {
    const char *p = mid;
    while (p < m) {
      const int n =
          rscpLLen(&page, reinterpret_cast<const unsigned char *>(p), static_cast<int>(m - p));
      if (n > m - p) break;
      p += n;
    }
    mEnd = p;
  }
  const char *mc = mid;
  char *o = reinterpret_cast<char *>(*out);
  const int second = CCCCnvCpicn(&o, reinterpret_cast<char *>(out_end), &mc, mEnd, Utf16Cp, cp);
  ZOR_UTF16 *u = reinterpret_cast<ZOR_UTF16 *>(o);
  if (second != 0 && second != RSCPETOOLONG) {
    // The converter stops at a whole unit or not at all: an odd byte left
    // by a failed step is not part of the output.
    u = *out + (o - reinterpret_cast<char *>(*out)) / 2;
    for (; mc < m && u < out_end; ++mc) {
      const unsigned char b = static_cast<unsigned char>(*mc);
      *u++ = static_cast<ZOR_UTF16>(b < 0x80 ? b : kHash);
    }
  }
  *out = u;
  // The F1 step maps byte to byte: bytes of the buffer that reached no
  // output are given back to the input.
  *in = in0 + ((*in - in0) - (m - mc));
  return first != 0 ? first : second;
}

int Utf16nToCpicn(char **out, char *out_end, const ZOR_UTF16 **in, const ZOR_UTF16 *in_end,
                  const ZOR_UC *cp) {
  if (!Usable(out, out_end, in, in_end, cp, cp)) return Refused(__LINE__);
  char mid[kMid];
  char *m = mid;
  char *const mEnd = mid + std::min<long>(kMid, out_end - *out);
  const char *i = reinterpret_cast<const char *>(*in);
  const int first = CCCCnvCpicn(&m, mEnd, &i, reinterpret_cast<const char *>(in_end), cp, Utf16Cp);
  // The converter consumes whole units, or none when it failed halfway.
  const ZOR_UTF16 *u = *in + (i - reinterpret_cast<const char *>(*in)) / 2;
  if (first != 0 && first != RSCPETOOLONG) {
    for (; u < in_end && m < mEnd; ++u) {
      const unsigned v = *u;
      *m++ = static_cast<char>(v < 0x80 ? v : kHash);
    }
  }
  *in = u;
  const char *mc = mid;
  const int second = F1CnvCpic(out, out_end, &mc, m, kCpic, cp);
  return first != 0 ? first : second;
}

namespace {

int LegacyCopy(void *dst, size_t dst_len, const void *src, size_t src_len, size_t *written,
               size_t *consumed) {
  if ((dst == nullptr && dst_len > 0) || (src == nullptr && src_len > 0) || written == nullptr ||
      consumed == nullptr)
    return Record(RSCPEINVAL, __LINE__, cU("Conversion for CPIC: missing parameter"), cU("CP9"),
                  nullptr);
  const size_t n = std::min(dst_len, src_len);
  if (n > 0) std::memmove(dst, src, n);
  *written = *consumed = n;
  if (n == src_len) return 0;
  ZOR_UC p[64];
  snprintf_sUc(p, 64, cU("i-len&%ld&o-len&%ld&&"), static_cast<long>(src_len),
               static_cast<long>(dst_len));
  return Record(RSCPETOOLONG, __LINE__, cU("Conversion for CPIC failed"), cU("F42"), p);
}

}  // namespace

int rscpConvertLegacyCPToUcn(void *dst, size_t dst_len, const void *src, size_t src_len,
                             size_t *written, size_t *consumed) {
  return LegacyCopy(dst, dst_len, src, src_len, written, consumed);
}

int rscpConvertUcnToLegacyCP(void *dst, size_t dst_len, const void *src, size_t src_len,
                             size_t *written, size_t *consumed) {
  return LegacyCopy(dst, dst_len, src, src_len, written, consumed);
}

const ZOR_UC *rscpcpicId(int which) { return which == 1 ? kWhat + 10 : kWhat; }
