// UUID creation in the kernel's byte order, text form and the coders.

#include <atomic>
#include <cstring>
#include <ctime>

#include "krn/perf/pfuuid.h"
#include "krn/thr/thr.h"
#include "zorclock.h"

namespace {

// Serialises the generator. Zero-filled static storage is a valid section
// that the first lock in threaded mode sets up.
THR_CS CsLock;
// Null selects the platform's generator. Being atomic, it can be replaced without taking CsLock.
std::atomic<PF_UUID_GEN> generator{nullptr};

void Generate(unsigned char g[16]) {
  // One load serves both the test and the call, so a reset to null between them cannot lead to a
  // call through null.
  PF_UUID_GEN gen = generator.load();
  if (gen)
    gen(g);
  else
    PfPUuidGenerate(g);
}

// Shared by the single-UUID functions. A failed lock returns before anything is written, so uuid
// then keeps its old bytes.
int Create(unsigned char uuid[16], bool lock, bool kernelOrder, bool storeGeneratorOnReject) {
  unsigned char g[16];
  if (lock && ThrCSLock(&CsLock) != 0) return PF_UUID_ELOCK;
  Generate(g);
  if (lock) ThrCSUnlock(&CsLock);
  int ok = check_variant_version(g);
  // Rejected bytes stay in generator order only when storeGeneratorOnReject is set.
  // pfcreate_zor_uuid_spec clears it, so with order set it converts even a rejected UUID.
  if (kernelOrder && (ok || !storeGeneratorOnReject))
    PfIUuidToKernel(g, uuid);
  else
    memcpy(uuid, g, 16);
  return ok ? PF_UUID_OK : PF_UUID_EVERSION;
}

// The order differs from standard Base64: digits come first, and the braces stand for 62 and 63.
// B64Value holds the inverse, so the two must change together.
constexpr char kB64[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz{}";
constexpr char kB32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int B64Value(ZOR_UC c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '{') return 62;
  if (c == '}') return 63;
  return -1;
}

int B32Value(ZOR_UC c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  // Lower case is accepted on input, although the encoder writes only upper case.
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Shared decoder: groups of `width` characters of the alphabet become
// `bytes` bytes; `valid` lists how many data characters a padded final group
// may hold, and `outBytes` how many bytes each of them gives.
template <int width, int bytes, int bits>
int Decode(unsigned char **out, unsigned char *out_end, const ZOR_UC **in, const ZOR_UC *in_end,
           int (*value)(ZOR_UC), const int *validCounts, const int *validBytes, int nValid) {
  if (!out || !*out || !out_end || !in || !*in || !in_end) return PF_UUID_EINVAL;
  const ZOR_UC *p = *in;
  for (;;) {
    // The cursors move only after a complete group, so a refusal inside a group leaves *in at that
    // group's start.
    const ZOR_UC *groupStart = p;
    int vals[width];
    int n = 0, pad = 0;
    while (p < in_end && n + pad < width) {
      ZOR_UC c = *p++;
      if (c == '=') {
        pad++;
        continue;
      }
      int v = value(c);
      // Characters outside the alphabet are skipped, which lets the encoder's line feeds pass.
      if (v < 0) continue;
      if (pad) return PF_UUID_EINVAL;  // data after padding inside a group
      vals[n++] = v;
    }
    // Reached only at the end of the input, with nothing but skipped characters left.
    if (n == 0 && pad == 0) {
      *in = p;
      return PF_UUID_OK;
    }
    int outCount;
    if (n == width) {
      outCount = bytes;
    } else {
      // Input that ends inside a group without its padding is refused, so a caller passing pieces
      // must cut them between groups.
      if (n + pad != width) return PF_UUID_EINVAL;
      // A count missing from the list stays -1 and is refused. This also catches a group made of
      // padding alone.
      outCount = -1;
      for (int i = 0; i < nValid; i++)
        if (validCounts[i] == n) outCount = validBytes[i];
      if (outCount < 0) return PF_UUID_EINVAL;
    }
    if (out_end - *out < outCount) {
      // Full also when nothing moved: the caller grows its room, as for
      // the encoders.
      *in = groupStart;
      return PF_UUID_EFULL;
    }
    // Missing characters count as zero bits, so the bytes keep their places. Base64 "GG==" gives
    // 16 and 16, acc becomes 0x410000, and the one byte taken from the top is 0x41.
    uint64_t acc = 0;
    for (int i = 0; i < width; i++)
      acc = (acc << bits) | static_cast<uint64_t>(i < n ? vals[i] : 0);
    for (int i = 0; i < outCount; i++)
      (*out)[i] = static_cast<unsigned char>(acc >> (8 * (bytes - 1 - i)));
    *out += outCount;
    *in = p;
    if (n != width) {
      // A padded group ends the data; only characters outside the alphabet
      // may follow.
      for (; p < in_end; p++)
        if (value(*p) >= 0) return PF_UUID_EINVAL;
      *in = p;
      return PF_UUID_OK;
    }
  }
}

}  // namespace

void PfISetUuidGenerator(PF_UUID_GEN gen) { generator.store(gen); }

// Drops only the high nibble of g6 and the top two bits of g8, which are fixed in any UUID that
// check_variant_version accepts. k must not overlap g, because k is written while g is still being
// read.
void PfIUuidToKernel(const unsigned char g[16], unsigned char k[16]) {
  memcpy(k, g + 10, 6);
  k[6] = static_cast<unsigned char>(g[6] << 4 | g[7] >> 4);
  k[7] = static_cast<unsigned char>((g[7] & 0x0F) | ((g[8] & 0x20) ? 0xE0 : 0xD0));
  // g4 and g5 are spread over k8 to k10, as bit 7 of k8 and k9 is taken. With g4 = 0xAB and g5 =
  // 0xCD, k8 is 0xAA, k9 is 0xF9 and the top three bits of k10 are 101.
  k[8] = static_cast<unsigned char>(g[4] >> 2 | 0x80);
  k[9] = static_cast<unsigned char>(((g[4] << 5) & 0x60) | g[5] >> 3 | 0x80);
  k[10] = static_cast<unsigned char>(g[5] << 5 | g[0] >> 3);
  k[11] = static_cast<unsigned char>(g[0] << 5 | g[1] >> 3);
  k[12] = static_cast<unsigned char>(g[1] << 5 | g[2] >> 3);
  k[13] = static_cast<unsigned char>(g[2] << 5 | g[3] >> 3);
  k[14] = static_cast<unsigned char>(g[3] << 5 | (g[8] & 0x1F));
  k[15] = g[9];
}

// Returns 1 for an accepted UUID and 0 otherwise, the reverse of the PF_UUID codes. The range test
// on g[8] means its top two bits are binary 10.
int check_variant_version(const unsigned char g[16]) {
  return g[8] >= 0x80 && g[8] <= 0xBF && (g[6] >> 4) == 1;
}

int pfcreate_zor_uuid(unsigned char uuid[16]) { return Create(uuid, true, true, true); }
int pfcreate_zor_uuid_save(unsigned char uuid[16]) { return pfcreate_zor_uuid(uuid); }

int pfcreate_zor_uuid_spec(unsigned char uuid[16], int lock, int order) {
  return Create(uuid, lock != 0, order != 0, false);
}

int pfcreate_zor_uuids(unsigned char (*uuids)[16], int count) {
  if (count <= 0) return PF_UUID_OK;
  // One lock covers the whole batch, so other locked creations wait until it is finished.
  if (ThrCSLock(&CsLock) != 0) return PF_UUID_ELOCK;
  int rc = PF_UUID_OK;
  for (int i = 0; i < count; i++) {
    unsigned char g[16];
    Generate(g);
    rc = check_variant_version(g) ? PF_UUID_OK : PF_UUID_EVERSION;
    PfIUuidToKernel(g, uuids[i]);
  }
  ThrCSUnlock(&CsLock);
  return rc;
}

int pfcreate_zor_uuid_force(unsigned char uuid[16]) {
  int rc = pfcreate_zor_uuid_save(uuid);
  if (rc == PF_UUID_OK) return PF_UUID_OK;
  const uint32_t pid = PfPProcessId() & 0xFFFF;
  const uint32_t start = static_cast<uint32_t>(ZorWallSec());
  // The process id fills the upper half, so processes started in the same second get different
  // seeds if their low 16 id bits differ.
  unsigned seed = (pid << 16) ^ start;
  ThrRand(&seed);
  const uint32_t a = pid ^ start;
  for (int v = 0; v < 4; v++) {
    uint32_t x = a;
    int rounds = 0;
    // Each word takes at least one round and at most 11. Once the wall clock has left the starting
    // second, one round is enough.
    do {
      x = (x << 7) ^ static_cast<uint32_t>(ThrRand(&seed));
      rounds++;
    } while (rounds < 11 && static_cast<uint32_t>(ZorWallSec()) == start);
    for (int b = 0; b < 4; b++) uuid[v * 4 + b] = static_cast<unsigned char>(x >> (8 * b));
  }
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
  // Byte 7 is where PfIUuidToKernel puts 0xD or 0xE in the high nibble, so the 4 tells these bytes
  // from a converted UUID.
  uuid[7] = static_cast<unsigned char>((uuid[7] & 0x0F) | 0x40);
  return rc;
}

// Takes no lock and leaves the bytes in generator order, also when they are rejected.
int pfget_uuid(unsigned char g[16]) {
  Generate(g);
  return check_variant_version(g) ? PF_UUID_OK : PF_UUID_EVERSION;
}

int pfuuid_init(void) {
  ThrProcInit();
  return PF_UUID_OK;
}

int pfuuid_host(const unsigned char *src, int size, unsigned char *dst) {
  if (!src || !dst || size != 16) return PF_UUID_EINVAL;
  memcpy(dst, src, 16);
  return PF_UUID_OK;
}

// *len holds the room on entry and the bytes written on success; a refused call leaves it alone.
int pfuuid_net(const unsigned char *src, unsigned char *dst, unsigned *len) {
  if (!len || *len < 16 || !src || !dst) return PF_UUID_EINVAL;
  memcpy(dst, src, 16);
  *len = 16;
  return PF_UUID_OK;
}

// *len comes back as 32, without the NUL, so it must be set to at least 33 again before it is
// reused as the room.
int pfuuid_print(const unsigned char *uuid, char *buf, unsigned *len) {
  if (!len || *len <= 32 || !uuid || !buf) return PF_UUID_EINVAL;
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; i++) {
    buf[2 * i] = hex[uuid[i] >> 4];
    buf[2 * i + 1] = hex[uuid[i] & 15];
  }
  buf[32] = '\0';
  *len = 32;
  return PF_UUID_OK;
}

void print_uuid(void) {}

int pfuuid_encodeBase64Uc(ZOR_UC **out, ZOR_UC *out_end, const unsigned char **in,
                          const unsigned char *in_end, int *line_groups) {
  if (!out || !*out || !out_end || !in || !*in || !in_end) return PF_UUID_EINVAL;
  // Without line_groups, each call starts counting a new line.
  int groups = line_groups ? *line_groups : 0;
  int rc = PF_UUID_OK;
  while (*in < in_end) {
    // A short group is padded, so when data come in pieces, each piece but the last must be a
    // multiple of 3 bytes; the decoder refuses data after a padded group.
    long n = in_end - *in < 3 ? in_end - *in : 3;
    // The line feed goes out by itself when the group does not fit behind
    // it: the restarted count carries it to the next call, so that a room
    // of one group moves on where a line ends.
    if (groups > 18 && *out < out_end) {
      *(*out)++ = '\n';
      // The feed precedes the next group, so no text ends with one: 57 bytes give 76 characters,
      // 58 give 81.
      groups = 0;
    }
    if (groups > 18 || out_end - *out < 4) {
      rc = PF_UUID_EFULL;
      break;
    }
    const unsigned char *p = *in;
    // The tests on n keep the reads inside the input.
    uint32_t acc = static_cast<uint32_t>(p[0]) << 16 | (n > 1 ? p[1] << 8 : 0) | (n > 2 ? p[2] : 0);
    ZOR_UC *o = *out;
    o[0] = kB64[acc >> 18 & 63];
    o[1] = kB64[acc >> 12 & 63];
    o[2] = n > 1 ? kB64[acc >> 6 & 63] : '=';
    o[3] = n > 2 ? kB64[acc & 63] : '=';
    *out += 4;
    *in += n;
    groups++;
  }
  // Stored on PF_UUID_EFULL too, so that a resumed call continues the same line.
  if (line_groups) *line_groups = groups;
  return rc;
}

int pfuuid_decodeBase64Uc(unsigned char **out, unsigned char *out_end, const ZOR_UC **in,
                          const ZOR_UC *in_end) {
  // Two characters carry 12 bits, enough for one byte, and three carry 18, enough for two.
  static const int counts[] = {2, 3}, bytes[] = {1, 2};
  return Decode<4, 3, 6>(out, out_end, in, in_end, B64Value, counts, bytes, 2);
}

int pfuuid_encodeBase32Uc(ZOR_UC **out, ZOR_UC *out_end, const unsigned char **in,
                          const unsigned char *in_end) {
  if (!out || !*out || !out_end || !in || !*in || !in_end) return PF_UUID_EINVAL;
  // Characters needed for n bytes, 8 * n / 5 rounded up: 4 bytes are 32 bits and take 7. The
  // single byte 0x41 becomes "IE======".
  static const int charsFor[] = {0, 2, 4, 5, 7, 8};
  while (*in < in_end) {
    long n = in_end - *in < 5 ? in_end - *in : 5;
    if (out_end - *out < 8) return PF_UUID_EFULL;
    uint64_t acc = 0;
    for (int i = 0; i < 5; i++) acc = acc << 8 | (i < n ? (*in)[i] : 0);
    for (int i = 0; i < 8; i++) (*out)[i] = i < charsFor[n] ? kB32[acc >> (35 - 5 * i) & 31] : '=';
    *out += 8;
    *in += n;
  }
  return PF_UUID_OK;
}

int pfuuid_decodeBase32Uc(unsigned char **out, unsigned char *out_end, const ZOR_UC **in,
                          const ZOR_UC *in_end) {
  // The inverse of charsFor in the encoder. Counts 1, 3 and 6 are absent because no number of
  // bytes produces them.
  static const int counts[] = {2, 4, 5, 7}, bytes[] = {1, 2, 3, 4};
  return Decode<8, 5, 5>(out, out_end, in, in_end, B32Value, counts, bytes, 4);
}
