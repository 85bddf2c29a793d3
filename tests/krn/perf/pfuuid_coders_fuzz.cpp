// Base64 and Base32 decoders over arbitrary text, and the encoders over the
// decoded bytes, each in pieces of a fixed room of 0 to 8 units chosen by
// the input: the pieces reach an end (a call that runs full has moved on),
// and give what one call with room enough gives, its refusal of malformed
// input included, cursors and all; only a room that cannot take the next
// group may end earlier, full with nothing moved. A decoded result must
// encode back to text that decodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/perf/pfuuid.h"

namespace {

int DecodeIn(bool base32, unsigned char **o, unsigned char *oe, const char **i, const char *ie) {
  return base32 ? pfuuid_decodeBase32Uc(o, oe, i, ie) : pfuuid_decodeBase64Uc(o, oe, i, ie);
}

int EncodeIn(bool base32, char **o, char *oe, const unsigned char **i, const unsigned char *ie,
             int *groups) {
  return base32 ? pfuuid_encodeBase32Uc(o, oe, i, ie) : pfuuid_encodeBase64Uc(o, oe, i, ie, groups);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t room = data[0] % 9;
  const bool base32 = data[0] & 0x80;
  const size_t group = base32 ? 5 : 3;  // bytes of one decoded group
  const char *text = reinterpret_cast<const char *>(data + 1);
  const char *end = text + size - 1;

  // One call with room enough.
  std::vector<unsigned char> whole(size + 8);
  unsigned char *wo = whole.data();
  const char *wi = text;
  const int wrc = DecodeIn(base32, &wo, whole.data() + whole.size(), &wi, end);
  if (wrc == PF_UUID_EFULL) __builtin_trap();

  // Pieces of the fixed room.
  std::vector<unsigned char> out(size + 8);
  unsigned char *o = out.data();
  const char *i = text;
  int rc;
  int rounds = 0;
  bool fullAtStart = false;
  do {
    unsigned char *limit = o + room;
    if (limit > out.data() + out.size()) limit = out.data() + out.size();
    unsigned char *before = o;
    const char *inBefore = i;
    rc = DecodeIn(base32, &o, limit, &i, end);
    if (i < text || i > end || o > limit) __builtin_trap();
    if (rc == PF_UUID_EFULL && o == before) {
      // Full with nothing moved: only a room below one group, whose
      // cursors stay where they were.
      if (room >= group || i != inBefore) __builtin_trap();
      fullAtStart = true;
      break;
    }
    if (++rounds > static_cast<int>(size) + 2) __builtin_trap();  // no end
  } while (rc == PF_UUID_EFULL);
  const size_t n = static_cast<size_t>(o - out.data());
  if (n > static_cast<size_t>(wo - whole.data()) || memcmp(out.data(), whole.data(), n) != 0)
    __builtin_trap();
  const bool same = rc == wrc && o - out.data() == wo - whole.data() && i - text == wi - text;
  if (!same && !fullAtStart) __builtin_trap();
  if (wrc != 0) return 0;

  std::vector<unsigned char> plain(whole.data(), wo);
  if (plain.empty()) return 0;
  std::vector<char> enc(plain.size() * 2 + 32);
  char *e = enc.data();
  const unsigned char *p = plain.data();
  int groups = 0;
  rc = EncodeIn(base32, &e, enc.data() + enc.size(), &p, plain.data() + plain.size(), &groups);
  if (rc != 0) __builtin_trap();
  // The encoder in pieces of the same room: the one call's text, or, when
  // the room cannot take a group, "full" with nothing moved after a start
  // of it.
  const size_t chars = base32 ? 8 : 4;
  std::vector<char> encp(enc.size());
  char *ep = encp.data();
  const unsigned char *pp = plain.data();
  int pgroups = 0;
  rounds = 0;
  do {
    char *limit = ep + room;
    if (limit > encp.data() + encp.size()) limit = encp.data() + encp.size();
    char *before = ep;
    rc = EncodeIn(base32, &ep, limit, &pp, plain.data() + plain.size(), &pgroups);
    if (ep > limit || rc == PF_UUID_EINVAL) __builtin_trap();
    if (rc == PF_UUID_EFULL && ep == before) {
      if (room >= chars) __builtin_trap();  // full, nothing moved, with room for a group
      break;
    }
    if (++rounds > 2 * static_cast<int>(enc.size()) + 2) __builtin_trap();
  } while (rc == PF_UUID_EFULL);
  if (rc == PF_UUID_OK) {
    if (ep - encp.data() != e - enc.data() || memcmp(encp.data(), enc.data(), e - enc.data()) != 0)
      __builtin_trap();
  } else if (rc != PF_UUID_EFULL || room >= chars ||
             memcmp(encp.data(), enc.data(), ep - encp.data()) != 0) {
    __builtin_trap();
  }

  std::vector<unsigned char> back(plain.size() + 8);
  unsigned char *b = back.data();
  const char *t = enc.data();
  rc = DecodeIn(base32, &b, back.data() + back.size(), &t, e);
  if (rc != 0 || static_cast<size_t>(b - back.data()) != plain.size() ||
      memcmp(back.data(), plain.data(), plain.size()) != 0)
    __builtin_trap();
  return 0;
}
