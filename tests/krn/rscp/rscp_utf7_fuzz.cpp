// UTF-7 both ways: the input read as UTF-16 units is encoded (every
// optional/verbose setting) and decoded again by both decoders, which must
// give the units back, also when both run in pieces of a fixed small room
// that go on from the cursors (every call moves on, the pieces are the one
// call's result); the raw input, errors and all, decoded in such pieces
// ends as one call (code, units, last record); a stop left behind does not
// reach a second text; and the raw input is decoded into exact-size heap
// destinations, where nothing may be written past the end.
//
// Input: byte 0 picks optional, verbose, the room of the pieces and a
// destination cut, the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/nocache/rscputf7.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int optional = data[0] & 1, verbose = (data[0] >> 1) & 1;
  const size_t n = (size - 1) / 2;
  std::vector<uint16_t> units(n);
  if (n != 0) std::memcpy(units.data(), data + 1, n * 2);

  // A UTF-16 unit takes at most 8/3 bytes, plus "+", "-" and a direct byte.
  const size_t room = n * 3 + 4;
  char *enc = static_cast<char *>(std::malloc(room));
  const uint16_t *s = units.data();
  char *d = enc;
  Require(U2nToUtf7n(&s, s + n, &d, enc + room, optional, verbose) == 0 && s == units.data() + n);
  const size_t encLen = static_cast<size_t>(d - enc);
  for (size_t i = 0; i < encLen; ++i) Require(static_cast<unsigned char>(enc[i]) < 0x80);

  uint16_t *back = static_cast<uint16_t *>(std::malloc((n ? n : 1) * 2));
  const char *es = enc;
  uint16_t *bd = back;
  Require(Utf7nToU2n(&es, enc + encLen, &bd, back + n) == 0);
  Require(static_cast<size_t>(bd - back) == n &&
          (n == 0 || std::memcmp(back, units.data(), n * 2) == 0));
  int32_t *back4 = static_cast<int32_t *>(std::malloc((n ? n : 1) * 4));
  es = enc;
  int32_t *bd4 = back4;
  Require(Utf7aToU4a(&es, enc + encLen, &bd4, back4 + n) == 0 &&
          static_cast<size_t>(bd4 - back4) == n);
  for (size_t i = 0; i < n; ++i) Require(back4[i] == units[i]);

  // The same units as 32-bit values through the 32-bit encoder.
  std::vector<int32_t> wide(units.begin(), units.end());
  char *enc4 = static_cast<char *>(std::malloc(room));
  const int32_t *ws = wide.data();
  char *d4 = enc4;
  const int rc4 = U4nToUtf7n(&ws, ws + n, &d4, enc4 + room, optional, verbose);
  bool over = false;
  for (uint16_t u : units) over = over || u > 0xFFFC;
  Require(rc4 == (over ? RSCPEINVAL : 0));
  if (!over)
    Require(static_cast<size_t>(d4 - enc4) == encLen && std::memcmp(enc4, enc, encLen) == 0);

  // In pieces of a fixed small room, each call going on from the cursors:
  // every call moves on, and the pieces are the one call's bytes and units.
  const size_t pieceRoom = 1 + (data[0] >> 2) % 8;
  {
    std::string pieces;
    const uint16_t *ps = units.data();
    for (size_t calls = 0;; ++calls) {
      Require(calls <= 8 * n + 8);
      char buf[8];
      char *pd = buf;
      const uint16_t *const before = ps;
      const int r = U2nToUtf7n(&ps, units.data() + n, &pd, buf + pieceRoom, optional, verbose);
      pieces.append(buf, pd);
      if (r == 0) break;
      Require(r == RSCPETOOLONG && (pd != buf || ps != before));
    }
    Require(pieces == std::string(enc, encLen));
    std::vector<uint16_t> got;
    es = enc;
    for (size_t calls = 0;; ++calls) {
      Require(calls <= encLen + 8);
      uint16_t buf[8];
      uint16_t *pd = buf;
      const char *const before = es;
      const int r = Utf7nToU2n(&es, enc + encLen, &pd, buf + pieceRoom);
      got.insert(got.end(), buf, pd);
      if (r == 0) break;
      Require(r == RSCPETOOLONG && (pd != buf || es != before));
    }
    Require(got.size() == n && (n == 0 || std::memcmp(got.data(), units.data(), n * 2) == 0));
  }

  // Raw input, errors and all: one call, then the same in pieces of the
  // fixed room, which end with the one call's code, units and last record.
  const size_t rawLen = size - 1;
  char *raw = static_cast<char *>(std::malloc(rawLen ? rawLen : 1));
  std::memcpy(raw, data + 1, rawLen);
  std::vector<uint16_t> oneOut(rawLen + 1);
  const char *rs = raw;
  uint16_t *od = oneOut.data();
  const int oneRc = Utf7nToU2n(&rs, raw + rawLen, &od, oneOut.data() + oneOut.size());
  Require((oneRc == 0 || oneRc == RSCPEINVAL) && rs == raw + rawLen);
  oneOut.resize(static_cast<size_t>(od - oneOut.data()));
  char oneText[128], pieceText[128];
  const int oneTextLen = rscpeFinalErrorTextU8(rscple_last_error(), oneText, sizeof oneText);
  {
    std::vector<uint16_t> got;
    rs = raw;
    int r = RSCPETOOLONG;
    for (size_t calls = 0; r == RSCPETOOLONG; ++calls) {
      Require(calls <= rawLen + 8);
      uint16_t buf[8];
      uint16_t *pd = buf;
      const char *const before = rs;
      r = Utf7nToU2n(&rs, raw + rawLen, &pd, buf + pieceRoom);
      got.insert(got.end(), buf, pd);
      Require(r != RSCPETOOLONG || pd != buf || rs != before);
    }
    Require(r == oneRc && rs == raw + rawLen && got == oneOut);
    if (oneRc != 0) {
      const int len = rscpeFinalErrorTextU8(rscple_last_error(), pieceText, sizeof pieceText);
      Require(len == oneTextLen && std::memcmp(pieceText, oneText, len) == 0);
    }
  }

  // Raw input into an exact-size destination cut by byte 0, the call's
  // stop left behind; then the encoded text, a second text for both coders,
  // gives its one-call result.
  const size_t cut = rawLen > 0 ? (data[0] >> 2) % (rawLen + 1) : 0;
  uint16_t *out = static_cast<uint16_t *>(std::malloc((cut ? cut : 1) * 2));
  rs = raw;
  od = out;
  const int rc = Utf7nToU2n(&rs, raw + rawLen, &od, out + cut);
  Require(rc == 0 || rc == RSCPEINVAL || rc == RSCPETOOLONG);
  Require(od >= out && od <= out + cut && rs >= raw && rs <= raw + rawLen);
  {
    std::vector<uint16_t> again(n + 1);
    es = enc;
    uint16_t *ad = again.data();
    Require(Utf7nToU2n(&es, enc + encLen, &ad, again.data() + n + 1) == 0);
    Require(static_cast<size_t>(ad - again.data()) == n &&
            (n == 0 || std::memcmp(again.data(), units.data(), n * 2) == 0));
    char small[8];
    const uint16_t *ps = units.data();
    char *pd = small;
    U2nToUtf7n(&ps, units.data() + n, &pd, small + cut % 8, optional, verbose);
    std::vector<char> re(room);
    ps = units.data();
    pd = re.data();
    Require(U2nToUtf7n(&ps, units.data() + n, &pd, re.data() + room, optional, verbose) == 0);
    Require(static_cast<size_t>(pd - re.data()) == encLen &&
            std::memcmp(re.data(), enc, encLen) == 0);
  }
  std::free(out);
  std::free(raw);
  std::free(enc4);
  std::free(back4);
  std::free(back);
  std::free(enc);
  return 0;
}
