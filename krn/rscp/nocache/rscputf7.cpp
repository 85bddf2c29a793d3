// One-character fallbacks and UTF-7 (see rscputf7.h).
#include "krn/rscp/nocache/rscputf7.h"

#include <array>
#include <cstdio>

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"

std::atomic<uint64_t> h_ToA7_err_cnt{0};

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscputf7.cpp#1 $ ZOR");

constexpr char kDirect[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:?";
constexpr char kOptional[] = "!\"#$%&*;<=>@[]^_`{|}";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof kDirect - 1 == 71 && sizeof kOptional - 1 == 20 && sizeof kBase64 - 1 == 64);

// The three 7-bit tables, fixed at compile time: 1 where a character must be
// encoded (set D and SPACE, TAB, CR, LF stand directly; with the optional
// table set O too), and the value of each base64 character (-1 elsewhere).
struct Tables {
  std::array<uint8_t, 128> mustShiftSafe{};
  std::array<uint8_t, 128> mustShiftOpt{};
  std::array<int8_t, 128> invBase64{};
};

constexpr Tables MakeTables() {
  Tables t;
  for (int c = 0; c < 128; ++c) {
    t.mustShiftSafe[c] = 1;
    t.invBase64[c] = -1;
  }
  for (const char *p = kDirect; *p != 0; ++p) t.mustShiftSafe[static_cast<unsigned char>(*p)] = 0;
  for (char c : {' ', '\t', '\r', '\n'}) t.mustShiftSafe[static_cast<unsigned char>(c)] = 0;
  t.mustShiftOpt = t.mustShiftSafe;
  for (const char *p = kOptional; *p != 0; ++p) t.mustShiftOpt[static_cast<unsigned char>(*p)] = 0;
  for (int i = 0; i < 64; ++i)
    t.invBase64[static_cast<unsigned char>(kBase64[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr Tables kTables = MakeTables();

bool IsBase64(uint32_t b) { return b < 128 && kTables.invBase64[b] >= 0; }

int Record(int rc, int msg, const ZOR_UC *text, const ZOR_UC *param, int paramLen) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, msg, 0, text, nullptr, param, paramLen,
                      nullptr, 0);
}

const ZOR_UC kOverflow[] = cU("dest buffer overflow");

// ------------------------------------------------------------- encoding

// The encoder's state between characters; each character's bytes are made
// aside and written only when they fit. The calls keep no state, so a stop
// inside a shift sequence closes it first: the text written so far is whole
// and a second call from the cursors opens a new sequence. Each character of
// a sequence is therefore written only when the room also keeps what closes
// the sequence after it.
struct Encoder {
  bool shifted = false;
  uint32_t bits = 0;
  int nbits = 0;

  // "-" when asked or when the next byte written (-1 at the end) would read
  // as base64 or "-".
  static bool Dash(bool verbose, int next) {
    return verbose || (next >= 0 && (IsBase64(static_cast<uint32_t>(next)) || next == '-'));
  }

  int CloseLen(bool verbose, int next) const {
    return (nbits > 0 ? 1 : 0) + (Dash(verbose, next) ? 1 : 0);
  }

  // Remaining bits padded to a sextet, then the "-" of Dash.
  int Close(char *out, bool verbose, int next) const {
    int n = 0;
    if (nbits > 0) out[n++] = kBase64[(bits << (6 - nbits)) & 0x3F];
    if (Dash(verbose, next)) out[n++] = '-';
    return n;
  }

  // The bytes of character c into out (at most 8); updates the state in *next.
  int Step(uint32_t c, const std::array<uint8_t, 128> &must, bool verbose, char *out,
           Encoder *next) const {
    *next = *this;
    int n = 0;
    if (c >= 0x80 || must[c]) {
      if (!next->shifted) {
        if (c == '+') {
          out[0] = '+';
          out[1] = '-';
          return 2;
        }
        out[n++] = '+';
        next->shifted = true;
        next->bits = 0;
        next->nbits = 0;
      }
      next->bits = (next->bits << 16) | (c & 0xFFFF);
      next->nbits += 16;
      while (next->nbits >= 6) {
        next->nbits -= 6;
        out[n++] = kBase64[(next->bits >> next->nbits) & 0x3F];
      }
      next->bits &= (1u << next->nbits) - 1;
      return n;
    }
    if (next->shifted) {
      n = next->Close(out, verbose, static_cast<int>(c));
      next->shifted = false;
      next->bits = 0;
      next->nbits = 0;
    }
    out[n++] = static_cast<char>(c);
    return n;
  }
};

bool Put(char **dst, char *dstEnd, const char *bytes, int n) {
  if (dstEnd - *dst < n) return false;
  for (int i = 0; i < n; ++i) (*dst)[i] = bytes[i];
  *dst += n;
  return true;
}

template <class Unit>
int ToUtf7(const Unit **src, const Unit *srcEnd, char **dst, char *dstEnd, int optional,
           int verbose) {
  const auto &must = optional != 0 ? kTables.mustShiftOpt : kTables.mustShiftSafe;
  // The first byte that the character at p writes (-1 at the end): a
  // character to encode begins with "+" when a sequence has to be opened
  // for it, and "+" is itself a base64 character.
  auto firstByte = [&](const Unit *p) {
    if (p >= srcEnd) return -1;
    const uint32_t c = static_cast<uint32_t>(*p);
    return c >= 0x80 || must[c] ? static_cast<int>('+') : static_cast<int>(c);
  };
  Encoder enc;
  char out[16];
  const Unit *s = *src;
  int rc = 0;
  for (; s < srcEnd; ++s) {
    const uint32_t c = static_cast<uint32_t>(*s);
    if (sizeof(Unit) == 4 && c > 0xFFFC) {
      char value[16];
      std::snprintf(value, sizeof value, "%08lx", static_cast<unsigned long>(c));
      ZOR_UC param[16];
      int len = 0;
      for (; value[len] != 0; ++len) param[len] = static_cast<ZOR_UC>(value[len]);
      rc = Record(RSCPEINVAL, 1, cU("Cannot convert 32 Bit to UTF-7"), param, len);
      ++s;
      break;
    }
    // A surrogate pair goes whole or not at all: a stop between its units
    // would leave each in a sequence of its own, which readers refuse.
    const bool pair = c >= 0xD800 && c <= 0xDBFF && s + 1 < srcEnd &&
                      static_cast<uint32_t>(s[1]) >= 0xDC00 &&
                      static_cast<uint32_t>(s[1]) <= 0xDFFF;
    Encoder next;
    int n = enc.Step(c, must, verbose != 0, out, &next);
    if (pair) {
      const Encoder first = next;
      n += first.Step(static_cast<uint32_t>(s[1]), must, verbose != 0, out + n, &next);
    }
    const Unit *const after = s + (pair ? 2 : 1);
    const int keep = next.shifted ? next.CloseLen(verbose != 0, firstByte(after)) : 0;
    if (dstEnd - *dst < n + keep) {
      if (enc.shifted) {  // fits: the room kept it
        const int k = enc.Close(out, verbose != 0, firstByte(s));
        Put(dst, dstEnd, out, k);
      }
      *src = s;
      return Record(RSCPETOOLONG, 2, kOverflow, nullptr, 0);
    }
    Put(dst, dstEnd, out, n);
    enc = next;
    if (pair) ++s;
  }
  // After a refused value the cursor stands past it, and a caller that
  // goes on from there writes the next character right behind: the close
  // marks the end of the sequence for it as for any character that follows.
  if (enc.shifted) {  // fits: the room kept it
    const int n = enc.Close(out, verbose != 0, firstByte(s));
    Put(dst, dstEnd, out, n);
  }
  *src = s;
  return rc;
}

// ------------------------------------------------------------- decoding

template <class Unit>
int FromUtf7(const char **src, const char *srcEnd, Unit **dst, Unit *dstEnd) {
  const unsigned char *const start = reinterpret_cast<const unsigned char *>(*src);
  const unsigned char *s = start;
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(srcEnd);
  Unit *d = *dst;
  int rc = 0;
  bool recorded = false;
  // The decoders' records carry the call's whole input as their parameter.
  auto invalid = [&](int msg, const ZOR_UC *text) {
    ZOR_UC param[64];
    int len = 0;
    for (const unsigned char *p = start; p < end && len < 64; ++p)
      param[len++] = static_cast<ZOR_UC>(*p);
    Record(RSCPEINVAL, msg, text, param, len);
    recorded = true;
    rc = RSCPEINVAL;
  };
  auto put = [&](uint32_t u) {
    if (d >= dstEnd) return false;
    *d++ = static_cast<Unit>(u);
    return true;
  };
  // An error of the text met before the stop stays the first entry of the
  // record, so that a caller in pieces learns of it although the call
  // returns 32.
  auto overflow = [&](const unsigned char *at) {
    *src = reinterpret_cast<const char *>(at);
    *dst = d;
    if (recorded) rscpeas__append_source();
    return Record(RSCPETOOLONG, 13, kOverflow, nullptr, 0);
  };

  bool shifted = false;
  uint32_t bits = 0;
  int nbits = 0;
  const unsigned char *opened = nullptr;  // the byte after the "+"
  Unit *openedOut = nullptr;              // where the sequence's characters begin
  bool gotChar = false;
  // The calls keep no state, so a full destination inside a sequence takes
  // both cursors back to its "+": a second call with more room reads the
  // sequence whole. (Standing inside it, the call would read its base64
  // characters as text.)
  auto overflowInSequence = [&]() {
    d = openedOut;
    return overflow(opened - 1);
  };
  // Closes the open sequence at *p (the closing byte, or end); returns
  // false when the "+" that "+-" stands for finds no room.
  auto close = [&](const unsigned char *p) {
    shifted = false;
    const bool plusMinus = p < end && *p == '-' && p == opened;
    if (plusMinus) return put('+');
    if (!gotChar) invalid(11, cU("no 16-B character after '+'"));
    if ((bits & ((1u << nbits) - 1)) != 0 && !recorded)
      invalid(12, cU("UTF-7 source: non-zero pad bits"));
    return true;
  };

  while (s < end) {
    const unsigned char b = *s;
    if (shifted) {
      if (IsBase64(b)) {
        bits = (bits << 6) | static_cast<uint32_t>(kTables.invBase64[b]);
        nbits += 6;
        if (nbits >= 16) {
          nbits -= 16;
          if (!put((bits >> nbits) & 0xFFFF)) return overflowInSequence();
          gotChar = true;
        }
        bits &= (1u << nbits) - 1;
        ++s;
        continue;
      }
      if (!close(s)) return overflowInSequence();
      if (b == '-') {  // absorbed; the next byte is the first after the sequence
        ++s;
        continue;
      }
    }
    if (b == '+') {
      shifted = true;
      bits = 0;
      nbits = 0;
      gotChar = false;
      openedOut = d;
      opened = ++s;
      continue;
    }
    if (!put(b)) return overflow(s);
    if (b >= 0x80) invalid(10, cU("UTF-7 source: non-ASCII character"));
    ++s;
  }
  if (shifted && !close(end)) return overflowInSequence();
  *src = reinterpret_cast<const char *>(s);
  *dst = d;
  return rc;
}

}  // namespace

int U2ToA7(uint16_t c) {
  if (c < 0x80) return c;
  h_ToA7_err_cnt.fetch_add(1, std::memory_order_relaxed);
  return '#';
}

int Utf8ToA7(uint8_t b) {
  if (b < 0x80) return b;
  h_ToA7_err_cnt.fetch_add(1, std::memory_order_relaxed);
  return '#';
}

int E8ToU2(uint8_t b) { return rscpuc2_E2U[b]; }

int U2ToE8(uint16_t c) { return c <= 0xFF ? rscpuc2_U2E[c] : 0x7B; }

int U2nToUtf7n(const uint16_t **src, const uint16_t *srcEnd, char **dst, char *dstEnd, int optional,
               int verbose) {
  return ToUtf7(src, srcEnd, dst, dstEnd, optional, verbose);
}

int U4nToUtf7n(const int32_t **src, const int32_t *srcEnd, char **dst, char *dstEnd, int optional,
               int verbose) {
  return ToUtf7(src, srcEnd, dst, dstEnd, optional, verbose);
}

int Utf7nToU2n(const char **src, const char *srcEnd, uint16_t **dst, uint16_t *dstEnd) {
  return FromUtf7(src, srcEnd, dst, dstEnd);
}

int Utf7aToU4a(const char **src, const char *srcEnd, int32_t **dst, int32_t *dstEnd) {
  return FromUtf7(src, srcEnd, dst, dstEnd);
}
