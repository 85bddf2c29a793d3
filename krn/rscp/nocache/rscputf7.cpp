// One-character fallbacks and UTF-7 (see rscputf7.h).
#include "krn/rscp/nocache/rscputf7.h"

#include <array>
#include <cstdio>

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpheld.h"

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

// The encoder's state between characters.
struct Encoder {
  bool shifted = false;
  uint32_t bits = 0;
  int nbits = 0;

  // "-" when asked or when the next byte written (-1 at the end) would read
  // as base64 or "-".
  static bool Dash(bool verbose, int next) {
    return verbose || (next >= 0 && (IsBase64(static_cast<uint32_t>(next)) || next == '-'));
  }

  // Remaining bits padded to a sextet, then the "-" of Dash.
  int Close(char *out, bool verbose, int next) const {
    int n = 0;
    if (nbits > 0) out[n++] = kBase64[(bits << (6 - nbits)) & 0x3F];
    if (Dash(verbose, next)) out[n++] = '-';
    return n;
  }

  // The bytes of character c into out (at most 8); updates the state.
  int Step(uint32_t c, const std::array<uint8_t, 128> &must, bool verbose, char *out) {
    int n = 0;
    if (c >= 0x80 || must[c]) {
      if (!shifted) {
        if (c == '+') {
          out[0] = '+';
          out[1] = '-';
          return 2;
        }
        out[n++] = '+';
        shifted = true;
        bits = 0;
        nbits = 0;
      }
      bits = (bits << 16) | (c & 0xFFFF);
      nbits += 16;
      while (nbits >= 6) {
        nbits -= 6;
        out[n++] = kBase64[(bits >> nbits) & 0x3F];
      }
      bits &= (1u << nbits) - 1;
      return n;
    }
    if (shifted) {
      n = Close(out, verbose, static_cast<int>(c));
      *this = Encoder{};
    }
    out[n++] = static_cast<char>(c);
    return n;
  }
};

// What a call that stopped with the destination full leaves to the call
// that goes on from its cursors, per thread and per function: the place it
// stopped at (source cursor and end) and the state there. A call that starts
// anywhere else, or with another end or other settings, is a new text and
// starts afresh, so a stop never reaches into another text.
template <class Held, class Same>
Held TakeStop(HeldStops<Held> &held, const void *from, const void *to, Same same) {
  Held found = held.Take(same);
  if (!found.valid) held.DropWithin(from, to);
  return found;
}

struct EncoderHeld {
  bool valid = false;
  const void *at = nullptr;
  const void *end = nullptr;
  int optional = 0, verbose = 0;
  Encoder enc;
  char pending[16] = {};  // bytes of characters taken that did not fit
  int npending = 0;
  bool refused = false;  // the text ended at a refused value, still to report
  uint32_t refusedValue = 0;
};

template <class Unit>
HeldStops<EncoderHeld> &HeldEncoder() {
  static thread_local HeldStops<EncoderHeld> held;
  return held;
}

int RecordRefused(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  ZOR_UC param[16];
  int len = 0;
  for (; text[len] != 0; ++len) param[len] = static_cast<ZOR_UC>(text[len]);
  return Record(RSCPEINVAL, 1, cU("Cannot convert 32 Bit to UTF-7"), param, len);
}

// Every call with room moves on: a character's bytes go out as far as they
// fit and the rest waits, with the state of the open sequence, for the call
// from the cursors, so calls of any room write the bytes of one call.
template <class Unit>
int ToUtf7(const Unit **src, const Unit *srcEnd, char **dst, char *dstEnd, int optional,
           int verbose) {
  const auto &must = optional != 0 ? kTables.mustShiftOpt : kTables.mustShiftSafe;
  HeldStops<EncoderHeld> &held = HeldEncoder<Unit>();
  EncoderHeld st = TakeStop(held, *src, srcEnd, [&](const EncoderHeld &h) {
    return h.at == *src && h.end == srcEnd && h.optional == optional && h.verbose == verbose;
  });
  const Unit *s = *src;
  char rest[16];
  int nrest = 0;
  // Writes n bytes as far as they fit; false when some had to wait.
  auto emit = [&](const char *bytes, int n) {
    const long room = dstEnd - *dst;
    const int fit = room < n ? static_cast<int>(room) : n;
    for (int i = 0; i < fit; ++i) (*dst)[i] = bytes[i];
    *dst += fit;
    for (int i = fit; i < n; ++i) rest[nrest++] = bytes[i];
    return fit == n;
  };
  auto stop = [&](const Unit *at) {
    for (int i = 0; i < nrest; ++i) st.pending[i] = rest[i];
    st.npending = nrest;
    st.valid = true;
    st.at = at;
    st.end = srcEnd;
    st.optional = optional;
    st.verbose = verbose;
    held.Keep(st);
    *src = at;
    return Record(RSCPETOOLONG, 2, kOverflow, nullptr, 0);
  };
  if (st.npending > 0) {
    char waiting[16];
    const int n = st.npending;
    for (int i = 0; i < n; ++i) waiting[i] = st.pending[i];
    st.npending = 0;
    if (!emit(waiting, n)) return stop(s);
  }
  if (st.refused) {
    *src = s;
    return RecordRefused(st.refusedValue);
  }
  Encoder enc = st.enc;
  char out[16];
  int rc = 0;
  for (; s < srcEnd; ++s) {
    const uint32_t c = static_cast<uint32_t>(*s);
    if (sizeof(Unit) == 4 && c > 0xFFFC) {
      rc = RecordRefused(c);
      st.refused = true;
      st.refusedValue = c;
      ++s;
      break;
    }
    const int n = enc.Step(c, must, verbose != 0, out);
    if (!emit(out, n)) {
      st.enc = enc;
      return stop(s + 1);
    }
  }
  if (enc.shifted) {
    const int n = enc.Close(out, verbose != 0, -1);
    st.enc = Encoder{};
    if (!emit(out, n)) return stop(s);
  }
  *src = s;
  return rc;
}

// ------------------------------------------------------------- decoding

// The decoder's state at a stop with the destination full (see
// EncoderHeld): the open sequence, and the errors the text met so far,
// which its last call reports as one call over the whole text would.
struct DecoderHeld {
  bool valid = false;
  const void *at = nullptr;
  const void *end = nullptr;
  // The text's first bytes as its records carry them, kept apart from the
  // input: what a call has taken is the caller's again once it returns.
  ZOR_UC param[64] = {};
  int paramLen = 0;
  bool shifted = false;
  uint32_t bits = 0;
  int nbits = 0;
  const unsigned char *opened = nullptr;  // the byte after the "+"
  bool gotChar = false;
  int rc = 0;
  int msg = 0;  // the text's last error
  const ZOR_UC *text = nullptr;
};

template <class Unit>
HeldStops<DecoderHeld> &HeldDecoder() {
  static thread_local HeldStops<DecoderHeld> held;
  return held;
}

template <class Unit>
int FromUtf7(const char **src, const char *srcEnd, Unit **dst, Unit *dstEnd) {
  HeldStops<DecoderHeld> &held = HeldDecoder<Unit>();
  DecoderHeld st = TakeStop(held, *src, srcEnd,
                            [&](const DecoderHeld &h) { return h.at == *src && h.end == srcEnd; });
  const unsigned char *s = reinterpret_cast<const unsigned char *>(*src);
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(srcEnd);
  if (!st.valid)
    for (const unsigned char *p = s; p < end && st.paramLen < 64; ++p)
      st.param[st.paramLen++] = static_cast<ZOR_UC>(*p);
  Unit *d = *dst;
  // The records carry the text's whole input as their parameter.
  auto record = [&](int msg, const ZOR_UC *text) {
    return Record(RSCPEINVAL, msg, text, st.param, st.paramLen);
  };
  bool recordedNow = false;
  auto invalid = [&](int msg, const ZOR_UC *text) {
    record(msg, text);
    recordedNow = true;
    st.rc = RSCPEINVAL;
    st.msg = msg;
    st.text = text;
  };
  auto put = [&](uint32_t u) {
    if (d >= dstEnd) return false;
    *d++ = static_cast<Unit>(u);
    return true;
  };
  bool shifted = st.shifted;
  uint32_t bits = st.bits;
  int nbits = st.nbits;
  const unsigned char *opened = st.opened;
  bool gotChar = st.gotChar;
  // Stops before the byte at `at`, holding what the call from the cursors
  // needs to go on as this call would have.
  auto overflow = [&](const unsigned char *at) {
    st.valid = true;
    st.at = at;
    st.end = srcEnd;
    st.shifted = shifted;
    st.bits = bits;
    st.nbits = nbits;
    st.opened = opened;
    st.gotChar = gotChar;
    held.Keep(st);
    *src = reinterpret_cast<const char *>(at);
    *dst = d;
    return Record(RSCPETOOLONG, 13, kOverflow, nullptr, 0);
  };
  // Closes the open sequence at *p (the closing byte, or end); false when
  // the "+" that "+-" stands for finds no room (the sequence stays open).
  auto close = [&](const unsigned char *p) {
    if (p < end && *p == '-' && p == opened) {
      if (!put('+')) return false;
      shifted = false;
      return true;
    }
    shifted = false;
    if (!gotChar) invalid(11, cU("no 16-B character after '+'"));
    if ((bits & ((1u << nbits) - 1)) != 0 && st.rc == 0)
      invalid(12, cU("UTF-7 source: non-zero pad bits"));
    return true;
  };

  while (s < end) {
    const unsigned char b = *s;
    if (shifted) {
      if (IsBase64(b)) {
        uint32_t nb = (bits << 6) | static_cast<uint32_t>(kTables.invBase64[b]);
        int nn = nbits + 6;
        if (nn >= 16) {
          nn -= 16;
          if (!put((nb >> nn) & 0xFFFF)) return overflow(s);
          gotChar = true;
        }
        bits = nb & ((1u << nn) - 1);
        nbits = nn;
        ++s;
        continue;
      }
      if (!close(s)) return overflow(s);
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
      opened = ++s;
      continue;
    }
    if (!put(b)) return overflow(s);
    if (b >= 0x80) invalid(10, cU("UTF-7 source: non-ASCII character"));
    ++s;
  }
  if (shifted) close(end);
  // An error met by an earlier call of the text is its last record, as in
  // one call, unless this call recorded its own after it.
  if (st.rc != 0 && !recordedNow) record(st.msg, st.text);
  *src = reinterpret_cast<const char *>(s);
  *dst = d;
  return st.rc;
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
