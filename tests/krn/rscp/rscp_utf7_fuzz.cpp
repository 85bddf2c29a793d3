// UTF-7 both ways: the input read as UTF-16 units is encoded (every
// optional/verbose setting) and decoded again by both decoders, which must
// give the units back, also when both run in pieces from a small room
// that go on from the cursors and double the room only after a call that
// took nothing and wrote nothing (the encoder's pieces decode to the text,
// the decoder's are the one call's units); the raw input, errors and all,
// decoded in such pieces ends as one call (units, and its error in a call's
// code or first in a stop's record); a stop left behind does not reach a
// second text; and the raw input is decoded into exact-size heap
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

  // In pieces from a small room, each call going on from the cursors and
  // the room doubled only after a call that took nothing and wrote nothing:
  // the encoder's pieces decode to the text, the decoder's are its units.
  const size_t pieceRoom = 1 + (data[0] >> 2) % 8;
  {
    std::string pieces;
    const uint16_t *ps = units.data();
    size_t r0 = pieceRoom;
    for (size_t calls = 0;; ++calls) {
      Require(calls <= 8 * n + 16);
      std::vector<char> buf(r0);
      char *pd = buf.data();
      const uint16_t *const before = ps;
      const int r = U2nToUtf7n(&ps, units.data() + n, &pd, buf.data() + r0, optional, verbose);
      pieces.append(buf.data(), pd);
      if (r == 0) break;
      Require(r == RSCPETOOLONG);
      if (pd == buf.data() && ps == before) r0 *= 2;
    }
    std::vector<uint16_t> dec(n + 1);
    const char *qs = pieces.data();
    uint16_t *qd = dec.data();
    Require(Utf7nToU2n(&qs, pieces.data() + pieces.size(), &qd, dec.data() + n + 1) == 0);
    Require(static_cast<size_t>(qd - dec.data()) == n &&
            (n == 0 || std::memcmp(dec.data(), units.data(), n * 2) == 0));
    std::vector<uint16_t> got;
    es = enc;
    r0 = pieceRoom;
    for (size_t calls = 0;; ++calls) {
      Require(calls <= encLen + 16);
      std::vector<uint16_t> buf(r0);
      uint16_t *pd = buf.data();
      const char *const before = es;
      const int r = Utf7nToU2n(&es, enc + encLen, &pd, buf.data() + r0);
      got.insert(got.end(), buf.data(), pd);
      if (r == 0) break;
      Require(r == RSCPETOOLONG);
      if (pd == buf.data() && es == before) r0 *= 2;
    }
    Require(got.size() == n && (n == 0 || std::memcmp(got.data(), units.data(), n * 2) == 0));
  }

  // Raw input, errors and all: one call, then the same in pieces, which end
  // with the one call's units, and its error in a call's code or first in
  // a stop's record.
  const size_t rawLen = size - 1;
  char *raw = static_cast<char *>(std::malloc(rawLen ? rawLen : 1));
  std::memcpy(raw, data + 1, rawLen);
  std::vector<uint16_t> oneOut(rawLen + 1);
  const char *rs = raw;
  uint16_t *od = oneOut.data();
  const int oneRc = Utf7nToU2n(&rs, raw + rawLen, &od, oneOut.data() + oneOut.size());
  Require((oneRc == 0 || oneRc == RSCPEINVAL) && rs == raw + rawLen);
  oneOut.resize(static_cast<size_t>(od - oneOut.data()));
  {
    std::vector<uint16_t> got;
    rs = raw;
    int r = RSCPETOOLONG;
    bool invalid = false;
    size_t r0 = pieceRoom;
    for (size_t calls = 0; r == RSCPETOOLONG; ++calls) {
      Require(calls <= rawLen + 16);
      std::vector<uint16_t> buf(r0);
      uint16_t *pd = buf.data();
      const char *const before = rs;
      r = Utf7nToU2n(&rs, raw + rawLen, &pd, buf.data() + r0);
      got.insert(got.end(), buf.data(), pd);
      if (r == RSCPEINVAL ||
          (r == RSCPETOOLONG && rscpeStartingErrorCode(rscple_last_error()) == RSCPEINVAL))
        invalid = true;
      if (r == RSCPETOOLONG && pd == buf.data() && rs == before) r0 *= 2;
    }
    Require(r != RSCPETOOLONG && rs == raw + rawLen && got == oneOut);
    Require(invalid == (oneRc == RSCPEINVAL));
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
