// Hexadecimal dumps into the SNC trace, and the conversion between local
// text and the 7-bit ASCII "network" form in which names travel inside
// frames (bytes from a peer: every byte value must come out printable or
// NUL, never as itself).
#include <array>
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

// Network byte -> local character: printable ASCII to itself, anything else 0.
constexpr std::array<unsigned char, 256> MakeNetTable() {
  std::array<unsigned char, 256> t{};
  // DEL (0x7F) lies just outside the range and maps to 0, as do tab and newline.
  for (int c = 0x20; c <= 0x7E; ++c) t[c] = static_cast<unsigned char>(c);
  return t;
}
constexpr std::array<unsigned char, 256> kNetToLocal = MakeNetTable();

// Local character -> network byte; 0 for characters without a network form.
// Built from the table above, so the two directions agree.
std::array<unsigned char, 256> MakeReverse() {
  std::array<unsigned char, 256> r{};
  // All codes without a printable form land on index 0, which is cleared afterwards. 'A' (0x41)
  // gives r[0x41] = 0x41, while 0x0A writes r[0] and so do the other control codes up to 0x7F.
  // Without the reset, NUL would appear to have a network form.
  for (int c = 1; c < 128; ++c) r[kNetToLocal[c]] = static_cast<unsigned char>(c);
  r[0] = 0;
  return r;
}
std::array<unsigned char, 256> g_local_to_net = MakeReverse();

void TraceUnrecognised(const char *fn, const char *kind, unsigned code, const char *text) {
  if (ct_level >= 2)
    SncPDevTrace(DPTRC_FLOW,
                 "%.32s(): unrecognized char code %u in \"%s\" string:\n    \"%.300s\"\n", fn, code,
                 kind, text);
}

// Network to local over at most n source bytes, stopping at a NUL; dst has
// room for n+1 and the rest up to `fill` is NUL-filled. Returns the count.
size_t NetToLocal(char *dst, const char *net, size_t n, size_t fill) {
  // The two kinds of unprintable byte differ: 0x80 and above become '?' and are traced, while
  // control bytes become NUL in place and the loop goes on. "A", 0x07, "B" gives 'A', NUL, 'B' and
  // the count 3, so the count can exceed what strlen sees.
  size_t i = 0;
  unsigned bad = 0;
  bool any_bad = false;
  for (; i < n && net[i] != '\0'; ++i) {
    unsigned char b = static_cast<unsigned char>(net[i]);
    if (b >= 0x80) {
      dst[i] = '?';
      bad = b;
      any_bad = true;
    } else {
      dst[i] = static_cast<char>(kNetToLocal[b]);
    }
  }
  // fill must be at least n + 1. Then one byte is left for the terminator even when all n were
  // used, and the unsigned difference cannot wrap.
  memset(dst + i, 0, fill - i);
  // Passes the converted text, which is terminated and holds no raw byte from the peer. Only the
  // last offending byte is reported, once per string.
  if (any_bad) TraceUnrecognised("SncPNetToString", "network", bad, dst);
  return i;
}

size_t LocalToNet(char *dst, const char *local, size_t n, size_t fill) {
  size_t i = 0;
  unsigned bad = 0;
  bool any_bad = false;
  for (; i < n && local[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(local[i]);
    unsigned char b = g_local_to_net[c];
    // Unlike the other direction, control characters also become '?' here, so no NUL appears
    // inside the converted part and the count equals the length of the result.
    if (b == 0) {
      dst[i] = '?';
      bad = c;
      any_bad = true;
    } else {
      dst[i] = static_cast<char>(b);
    }
  }
  memset(dst + i, 0, fill - i);
  if (any_bad) TraceUnrecognised("SncPStringToNet", "local", bad, local);
  return i;
}

}  // namespace

// Rebuilds the table with the same contents it gets at static initialisation.
void SncPInitCharTable() { g_local_to_net = MakeReverse(); }

size_t SncPNetToString(char *dst, const char *net, size_t size) {
  if (dst == nullptr || size == 0) return 0;
  // A size of 1 has room for the terminator only. Otherwise at most size - 1 bytes are converted
  // and the whole buffer is written, so with size 8 up to 7 bytes are taken and the rest is NUL.
  if (net == nullptr || size == 1) {
    memset(dst, 0, size);
    return 0;
  }
  return NetToLocal(dst, net, size - 1, size);
}

size_t SncPStringToNet(char *dst, const char *local, size_t size) {
  if (dst == nullptr || size == 0) return 0;
  if (local == nullptr || size == 1) {
    memset(dst, 0, size);
    return 0;
  }
  return LocalToNet(dst, local, size - 1, size);
}

// A length of 0 means "up to the NUL"; any other length is an upper bound. The caller owns the
// result. *converted is set to 0 first, so it is defined on the null returns too.
char *SncPExternalizeString(const char *local, size_t length, size_t maximum, size_t *converted) {
  if (converted) *converted = 0;
  if (local == nullptr || local[0] == '\0') return nullptr;
  size_t n = length == 0 ? strlen(local) : strnlen(local, length);
  if (n > maximum) n = maximum;
  auto *out = static_cast<char *>(SncPXAlloc(n + 1, false));
  if (out == nullptr) return nullptr;
  size_t done = LocalToNet(out, local, n, n + 1);
  if (converted) *converted = done;
  return out;
}

// Here a length of 0 yields null and not a search for the NUL, since network bytes need not be
// terminated. With length 300 and maximum 255, 255 bytes are converted into a block of 256.
char *SncPLocalizeString(const char *net, size_t length, size_t maximum) {
  if (net == nullptr || length == 0) return nullptr;
  size_t n = length < maximum ? length : maximum;
  auto *out = static_cast<char *>(SncPXAlloc(n + 1, false));
  if (out == nullptr) return nullptr;
  NetToLocal(out, net, n, n + 1);
  return out;
}

void SncPFormatDumpLine(char *out, size_t size, const unsigned char *bytes, size_t offset,
                        size_t count) {
  static const char kHex[] = "0123456789abcdef";
  // A five-digit offset gives 11 + 35 + 2 + 17 = 65 characters, and a 16-digit one 76, so the
  // unchecked writes through pos stay inside the buffer.
  char line[100];
  int pos = snprintf(line, sizeof line, "  0x%05lx  ", static_cast<unsigned long>(offset));
  for (size_t i = 0; i < 16; ++i) {
    if (i > 0 && i % 4 == 0) line[pos++] = ' ';
    // Missing bytes are padded with blanks and bytes[i] is not read for them, which keeps the text
    // column of a short last line aligned.
    if (i < count) {
      line[pos++] = kHex[bytes[i] >> 4];
      line[pos++] = kHex[bytes[i] & 15];
    } else {
      line[pos++] = ' ';
      line[pos++] = ' ';
    }
  }
  line[pos++] = ' ';
  line[pos++] = ' ';
  for (size_t i = 0; i < 16; ++i) {
    if (i == 8) line[pos++] = ' ';
    if (i < count) {
      unsigned char b = bytes[i];
      line[pos++] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    } else {
      line[pos++] = ' ';
    }
  }
  line[pos] = '\0';
  snprintf(out, size, "%s", line);
}

void SncPHexDumpLine(int level, const void *address, size_t offset, size_t count) {
  if (ct_level < 1) return;
  if (count > 16) count = 16;
  char line[100];
  SncPFormatDumpLine(line, sizeof line, static_cast<const unsigned char *>(address), offset, count);
  SncPDevTrace(level, "%.100s\n", line);
}

void SncPHexDump(int level, const char *title, const void *address, size_t length, size_t maximum) {
  if (ct_level < 1) return;
  // With length 100 and maximum 32, two lines are dumped and labelled "head-only", while the
  // header still states 100. A null address or a zero length gives "no" and just the header. A
  // length of 20 within the maximum gives a line of 16 bytes and one of 4.
  size_t n = length < maximum ? length : maximum;
  if (address == nullptr) n = 0;
  const char *label = n == 0 ? "no" : n < length ? "head-only" : "full";
  DpTrcEntry entry(level);
  SncPDevTrace(level, "  '%.50s' (addr=%p, len=%lu) %.16s hexdump\n", title ? title : "", address,
               static_cast<unsigned long>(length), label);
  const auto *bytes = static_cast<const unsigned char *>(address);
  for (size_t off = 0; off < n; off += 16)
    SncPHexDumpLine(level, bytes + off, off, n - off < 16 ? n - off : 16);
}
