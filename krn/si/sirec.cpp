// The socket-information record of descriptor passing: a fixed big-endian
// layout that a later sender may extend; a receiver reads only what it knows.
#include "krn/si/siint.h"

#include <cstring>

namespace {
// Shifting the value instead of copying its memory keeps the byte order independent of the host:
// 0x01020304 is stored as 01, 02, 03, 04.
void PutBe32(ZOR_RAW *p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v >> 24);
  p[1] = static_cast<ZOR_RAW>(v >> 16);
  p[2] = static_cast<ZOR_RAW>(v >> 8);
  p[3] = static_cast<ZOR_RAW>(v);
}
uint32_t GetBe32(const ZOR_RAW *p) {
  // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up by 24
  // would not fit a signed int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

void SiIPackSockInfo(int family, int type, ZOR_RAW out[SI_SOCKINFO_LEN]) {
  std::memset(out, 0, SI_SOCKINFO_LEN);
  // The high byte of the two-byte length is a constant 0, so this holds only while SI_SOCKINFO_LEN
  // is below 256.
  out[SI_SOCKINFO_OFF_LEN] = 0;
  out[SI_SOCKINFO_OFF_LEN + 1] = static_cast<ZOR_RAW>(SI_SOCKINFO_LEN);
  out[SI_SOCKINFO_OFF_VERSION] = 0;
  PutBe32(out + SI_SOCKINFO_OFF_FAMILY, static_cast<uint32_t>(family));
  PutBe32(out + SI_SOCKINFO_OFF_TYPE, static_cast<uint32_t>(type));
}

SI_SOCKINFO SiIUnpackSockInfo(const ZOR_RAW in[SI_SOCKINFO_LEN]) {
  SI_SOCKINFO info;
  info.recLen = static_cast<uint16_t>((in[SI_SOCKINFO_OFF_LEN] << 8) | in[SI_SOCKINFO_OFF_LEN + 1]);
  info.version = in[SI_SOCKINFO_OFF_VERSION];
  info.family = static_cast<int32_t>(GetBe32(in + SI_SOCKINFO_OFF_FAMILY));
  info.type = static_cast<int32_t>(GetBe32(in + SI_SOCKINFO_OFF_TYPE));
  return info;
}

unsigned SiISockInfoTail(const SI_SOCKINFO &info) {
  // A record no longer than the known layout gives 0; a bare unsigned subtraction would wrap to a
  // huge count.
  return info.recLen > SI_SOCKINFO_LEN ? info.recLen - SI_SOCKINFO_LEN : 0u;
}
