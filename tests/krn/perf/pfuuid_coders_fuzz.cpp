// Base64 and Base32 decoders over arbitrary text, with output rooms from 0
// to 8 bytes so that every resume path runs; a decoded result must encode
// back to text that decodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/perf/pfuuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int room = data[0] % 9;
  const bool base32 = data[0] & 0x80;
  const char *text = reinterpret_cast<const char *>(data + 1);
  const char *end = text + size - 1;
  std::vector<unsigned char> out(size + 8);
  unsigned char *o = out.data();
  const char *i = text;
  int rc;
  int rounds = 0;
  do {
    unsigned char *limit = o + room;
    if (limit > out.data() + out.size()) limit = out.data() + out.size();
    const char *before = i;
    rc = base32 ? pfuuid_decodeBase32Uc(&o, limit, &i, end)
                : pfuuid_decodeBase64Uc(&o, limit, &i, end);
    if (i < text || i > end || o > out.data() + out.size()) __builtin_trap();
    // A room smaller than one group never progresses: that is a full
    // output, not a fault.
    if (rc == PF_UUID_EFULL && i == before) return 0;
    if (++rounds > static_cast<int>(size) + 2) __builtin_trap();
  } while (rc == PF_UUID_EFULL);
  if (rc != 0) return 0;
  std::vector<unsigned char> plain(out.data(), o);
  std::vector<char> enc(plain.size() * 2 + 32);
  char *e = enc.data();
  const unsigned char *p = plain.data();
  int groups = 0;
  if (plain.empty()) return 0;
  rc = base32 ? pfuuid_encodeBase32Uc(&e, enc.data() + enc.size(), &p, plain.data() + plain.size())
              : pfuuid_encodeBase64Uc(&e, enc.data() + enc.size(), &p, plain.data() + plain.size(),
                                      &groups);
  if (rc != 0) __builtin_trap();
  std::vector<unsigned char> back(plain.size() + 8);
  unsigned char *b = back.data();
  const char *t = enc.data();
  rc = base32 ? pfuuid_decodeBase32Uc(&b, back.data() + back.size(), &t, e)
              : pfuuid_decodeBase64Uc(&b, back.data() + back.size(), &t, e);
  if (rc != 0 || static_cast<size_t>(b - back.data()) != plain.size() ||
      memcmp(back.data(), plain.data(), plain.size()) != 0)
    __builtin_trap();
  return 0;
}
