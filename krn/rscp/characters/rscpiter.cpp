// Range iterators of the rule engine.
#include "krn/rscp/characters/rscpiter.h"

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/characters/rscpicon.h"

namespace {

// The character ranges the tables are filled with, skipping C1 controls,
// surrogates and the non-characters U+FDD0-U+FDEF.
int Step16(int cp) {
  // Each gap is recognised only by the last value before it, so an iteration must start outside
  // the gaps and advance through this function. U+007F is skipped along with the C1 controls.
  if (cp == 0x7E) return 0xA0;
  if (cp == 0xD7FF) return 0xE000;
  if (cp == 0xFDCF) return 0xFDF0;
  return cp + 1;
}

// Writes cp as n bytes from the last to the first, taking six bits each time; what remains goes
// into the lead byte under the mark for n. U+0800 with n = 3 gives 80, then A0, then E0. The
// caller picks the n that fits the range, as nothing is checked here.
void Utf8Bytes(int cp, rscpIterByte *b, int n) {
  static const rscpIterByte kMark[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int i = n - 1; i > 0; --i) {
    b[i] = static_cast<rscpIterByte>((cp & 0x3F) | 0x80);
    cp >>= 6;
  }
  b[0] = static_cast<rscpIterByte>(cp | kMark[n]);
}

const char kIdChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int IdIndex(ZOR_UC c) {
  for (int i = 0; i < 62; ++i)
    if (c == static_cast<ZOR_UC>(kIdChars[i])) return i;
  // An unknown character counts as the last one, so NextIcon carries instead of running past the
  // table.
  return 61;
}

// Hands out the current icon and advances c2, carrying into c1.
bool NextIcon(rscpIterIcon *st, int *cp, ZOR_UC *c1, ZOR_UC *c2) {
  // The state holds the icon to hand out next, so the outputs are taken before it advances. Ids
  // run in text order but code points do not: "0Z" is 0x110123 and the following "0a" is 0x1109B8.
  if (st->end > 8) return false;
  *c1 = st->c1;
  *c2 = st->c2;
  *cp = rscp__GetIcon_AA_i(st->c1, st->c2);
  ++st->count;
  int i2 = IdIndex(st->c2);
  if (i2 < 61) {
    st->c2 = static_cast<ZOR_UC>(kIdChars[i2 + 1]);
  } else {
    // The carry works as in a counter: "0z" is followed by "10". After "zz" the end marker becomes
    // 9, yet this call still returns true because "zz" itself was delivered.
    st->c2 = cU('0');
    int i1 = IdIndex(st->c1);
    if (i1 < 61)
      st->c1 = static_cast<ZOR_UC>(kIdChars[i1 + 1]);
    else
      st->end = 9;
  }
  return true;
}

int HexDigit(ZOR_UC c) {
  if (c >= cU('0') && c <= cU('9')) return c - cU('0');
  if (c >= cU('A') && c <= cU('F')) return c - cU('A') + 10;
  if (c >= cU('a') && c <= cU('f')) return c - cU('a') + 10;
  return -1;
}

}  // namespace

int rscp__IterUCS2Start() { return 0x20; }

// Steps by itself rather than through Step16, since this range keeps the surrogates and
// U+FDD0-U+FDEF.
int rscp__IterUCS2Next(int *state, int *cp) {
  if (*state > 0xFFFD) return 0;
  *cp = *state;
  *state = *state == 0x7E ? 0xA0 : *state + 1;
  return 1;
}

void rscp__IterUTF16_2bStart(rscpIterCp *state) { *state = {{0x20, 0, 0, 0, 0}}; }

int rscp__IterUTF16_2bNext(rscpIterCp *state, int *cp) {
  if (state->v[0] > 0xFFFD) return 0;
  *cp = state->v[0];
  // After U+FFFD the state becomes 0xFFFE, which the test at the top takes as the end, on this and
  // every later call.
  state->v[0] = Step16(state->v[0]);
  return 1;
}

int rscp__IterUTF16_4bStart() { return 0x10000; }

int rscp__IterUTF16_4bNext(int *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                           rscpIterByte *b3, rscpIterByte *b4) {
  if (*state > 0x10FFFF) return 0;
  // Removing 0x10000 leaves 20 bits, ten for each surrogate. U+10FF02 leaves 0xFFF02, which gives
  // DB FF DF 02; the casts drop the higher bits of b2 and b4.
  int w = *state - 0x10000;
  *cp = *state;
  *b1 = static_cast<rscpIterByte>(0xD8 + ((w >> 18) & 3));
  *b2 = static_cast<rscpIterByte>(w >> 10);
  *b3 = static_cast<rscpIterByte>(0xDC + ((w >> 8) & 3));
  *b4 = static_cast<rscpIterByte>(w);
  ++*state;
  return 1;
}

void rscp__IterUTF32bStart(rscpIterCp *state) { *state = {{0x20, 0, 0, 0, 0}}; }

int rscp__IterUTF32bNext(rscpIterCp *state, int *cp) {
  if (state->v[0] > 0x10FFFF) return 0;
  *cp = state->v[0];
  // The jump from U+FFFD leaves out U+FFFE and U+FFFF before the supplementary planes begin.
  state->v[0] = state->v[0] == 0xFFFD ? 0x10000 : Step16(state->v[0]);
  return 1;
}

rscpIterUtf8 rscp__IterUTF8_1Start() { return {0x20, {0x20, 0, 0, 0}}; }

int rscp__IterUTF8_1Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1) {
  if (state->cp > 0x7E) return 0;
  *cp = state->cp;
  *b1 = static_cast<rscpIterByte>(state->cp++);
  // As in the other UTF-8 iterators, low describes the code point that comes next, not the one
  // just returned, in keeping with the values set by Start.
  state->low[0] = state->cp;
  return 1;
}

// The low values are the split of U+00A0: 0xA0 >> 6 is 2 and 0xA0 & 0x3F is 0x20. They must change
// together with the first code point.
rscpIterUtf8 rscp__IterUTF8_2Start() { return {0xA0, {0x02, 0x20, 0, 0}}; }

int rscp__IterUTF8_2Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1, rscpIterByte *b2) {
  if (state->cp > 0x7FF) return 0;
  rscpIterByte b[2];
  Utf8Bytes(state->cp, b, 2);
  *cp = state->cp++;
  *b1 = b[0];
  *b2 = b[1];
  state->low[0] = state->cp >> 6;
  state->low[1] = state->cp & 0x3F;
  return 1;
}

rscpIterUtf8 rscp__IterUTF8_3Start() { return {0x800, {0, 0x20, 0, 0}}; }

int rscp__IterUTF8_3Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                         rscpIterByte *b3) {
  if (state->cp > 0xFFFD) return 0;
  rscpIterByte b[3];
  Utf8Bytes(state->cp, b, 3);
  *cp = state->cp;
  *b1 = b[0];
  *b2 = b[1];
  *b3 = b[2];
  // Moving on through Step16 keeps this range equal to the three-byte part of the UTF-16 iterator;
  // low is split only afterwards, from the new code point.
  state->cp = state->cp == 0xD7FF ? 0xE000 : Step16(state->cp);
  state->low[0] = state->cp >> 12;
  state->low[1] = (state->cp >> 6) & 0x3F;
  state->low[2] = state->cp & 0x3F;
  return 1;
}

void rscp__IterUTF8_4Start(rscpIterUtf8 *state) { *state = {0x10000, {0, 0x10, 0, 0}}; }

int rscp__IterUTF8_4Next(rscpIterUtf8 *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                         rscpIterByte *b3, rscpIterByte *b4) {
  if (state->cp > 0x10FFFF) return 0;
  rscpIterByte b[4];
  Utf8Bytes(state->cp, b, 4);
  *cp = state->cp++;
  *b1 = b[0];
  *b2 = b[1];
  *b3 = b[2];
  *b4 = b[3];
  // The shifts are 18, 12, 6 and 0, so U+10000 splits into 0, 0x10, 0, 0 as in Start.
  for (int i = 0; i < 4; ++i) state->low[i] = (state->cp >> (6 * (3 - i))) & 0x3F;
  return 1;
}

void rscp__IterXMLRangeStart(rscpIterXML *state, int first, int last, int n,
                             const rscpIterByte *start, const rscpIterByte *low,
                             const rscpIterByte *high) {
  *state = {};
  // The clamp keeps the loops within the four-element arrays of the state; the caller's three
  // arrays must hold n bytes each.
  if (n < 1) n = 1;
  if (n > 4) n = 4;
  state->next = first;
  state->last = last;
  state->n = n;
  for (int i = 0; i < n; ++i) {
    state->low[i] = low[i];
    state->high[i] = high[i];
    // The positions are kept as int, so the decrement below turns a start byte of 0 into -1
    // instead of wrapping. The last start byte must not exceed its high byte, or the first Next
    // would carry instead of returning the start bytes.
    state->cur[i] = start[i];
  }
  // The first Next raises it back to the start bytes.
  --state->cur[n - 1];
}

int rscp__IterXMLRangeNext(rscpIterXML *state, int *cp, rscpIterByte *b1, rscpIterByte *b2,
                           rscpIterByte *b3, rscpIterByte *b4) {
  // Only the code points decide the end; the byte counter has no end of its own and goes back to
  // all low bytes once every position was at its high byte.
  if (state->next > state->last) return 0;
  // Works from the last byte to the first: a byte at its high bound returns to its low bound and
  // the one before it is raised. With bounds 80 to BF in the last place, C2 BF becomes C3 80.
  for (int i = state->n - 1; i >= 0; --i) {
    if (state->cur[i] < state->high[i]) {
      ++state->cur[i];
      break;
    }
    state->cur[i] = state->low[i];
  }
  rscpIterByte *out[4] = {b1, b2, b3, b4};
  // Only the first n output pointers are written through; the others are left alone.
  for (int i = 0; i < state->n; ++i) *out[i] = static_cast<rscpIterByte>(state->cur[i]);
  *cp = state->next++;
  return 1;
}

// A marker above 8 gives an iteration that has already ended.
rscpIterIcon rscp__IterIconStart(int marker) { return {marker, 0, cU('0'), cU('0')}; }

int rscp__IterIconNext(rscpIterIcon *state, int *cp, ZOR_UC id[2]) {
  return NextIcon(state, cp, &id[0], &id[1]) ? 1 : 0;
}

rscpIterIcon rscp__IterIconUtf8Start(int marker) { return rscp__IterIconStart(marker); }

int rscp__IterIconUtf8Next(rscpIterIcon *state, int *cp, rscpIterByte *u1, rscpIterByte *u2,
                           rscpIterByte *u3, ZOR_UC *c1, ZOR_UC *c2) {
  // The intro bytes are read anew on each call from the values rscp__SetIntros derives, and are
  // left unset when the iteration has ended.
  if (!NextIcon(state, cp, c1, c2)) return 0;
  *u1 = rscpIcon2IntroU8_1;
  *u2 = rscpIcon2IntroU8_2;
  *u3 = rscpIcon2IntroU8_3;
  return 1;
}

void rscp__IterIconAttrStart(rscpIterIconAttr *state, int marker, int form, const ZOR_UC *prefixHex,
                             int prefixLen, const ZOR_UC *suffixHex, int suffixLen) {
  *state = {};
  state->icon = rscp__IterIconStart(marker);
  state->form = static_cast<uint16_t>(form);
  // One stream of digits over both texts: a byte may take its high digit
  // from the prefix and its low digit from the suffix.
  int digits = 0, high = 0;
  // The digit count and the pending high digit live outside the lambda, which is why a pair may
  // span both calls. Prefix "1B2" and suffix "4F0" give the prefix byte 1B and the suffix bytes 24
  // and F0. A pair goes to the text that supplies its second digit, and a last digit without a
  // partner is dropped. A null text counts as empty.
  auto take = [&](const ZOR_UC *text, int len, rscpIterByte *out, int room, int32_t *count) {
    for (int i = 0; text != nullptr && i < len; ++i) {
      int v = HexDigit(text[i]);
      if (v < 0) continue;
      if (digits++ % 2 == 0) {
        high = v;
      } else if (*count < room) {
        out[(*count)++] = static_cast<rscpIterByte>(high << 4 | v);
      }
    }
  };
  take(prefixHex, prefixLen, state->prefix, 10, &state->prefixLen);
  take(suffixHex, suffixLen, state->suffix, 12, &state->suffixLen);
}

int rscp__IterIconAttrNext(rscpIterIconAttr *state, int *cp, rscpIterByte *buffer, int size,
                           int *len) {
  int form = state->form;
  int idLen = form == 40 || form == 41 ? 2 : form == 42 || form == 43 ? 4 : 0;
  *len = state->prefixLen + idLen + state->suffixLen;
  // The length is already stored at this point, so a caller refused for lack of room can read the
  // size needed and repeat the call for the same icon.
  if (size < *len || state->icon.end > 8) return 0;
  ZOR_UC c1, c2;
  // Its result needs no check, because the end marker was tested above.
  NextIcon(&state->icon, cp, &c1, &c2);
  rscpIterByte *p = buffer;
  for (int i = 0; i < state->prefixLen; ++i) *p++ = state->prefix[i];
  rscpIterByte a = static_cast<rscpIterByte>(c1), b = static_cast<rscpIterByte>(c2);
  switch (form) {
    case 40:
      *p++ = a;
      *p++ = b;
      break;
    case 41:
      *p++ = static_cast<rscpIterByte>(UcToE8(a));
      *p++ = static_cast<rscpIterByte>(UcToE8(b));
      break;
    case 42:
      *p++ = 0;
      *p++ = a;
      *p++ = 0;
      *p++ = b;
      break;
    case 43:
      *p++ = a;
      *p++ = 0;
      *p++ = b;
      *p++ = 0;
      break;
    // Any other form has an id length of 0 above, so prefix and suffix alone fill the element
    // while the icon still advances.
    default: break;
  }
  // The bytes written add up to *len: a prefix of 3, form 42 and a suffix of 2 make 3 + 4 + 2 = 9.
  for (int i = 0; i < state->suffixLen; ++i) *p++ = state->suffix[i];
  return 1;
}
