// The 7-bit UTF-8 readers of the character primitives on arbitrary bytes:
// whatever the input, nothing is written outside the destination, the
// cursors stay inside their ranges and every written character is 7-bit.
//
// Input: byte 0 is the destination length (0 to 255), the rest the UTF-8
// text. Destinations are heap blocks of exactly that length, so the address
// sanitizer sees the first byte written beyond them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "i18n/zoru16/chrprim.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

bool SevenBit(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t dst_len = data[0];
  const char *src = reinterpret_cast<const char *>(data + 1);
  size_t src_len = size - 1;

  // Counted form with cursors.
  {
    char *dst = static_cast<char *>(std::malloc(dst_len ? dst_len : 1));
    char *out = dst;
    const char *in = src;
    int rc = Utf8nToUcnCPFast(0, &out, dst + dst_len, &in, src + src_len);
    Require(out >= dst && out <= dst + dst_len);
    Require(in >= src && in <= src + src_len);
    Require(out - dst == in - src);
    Require(rc == (in < src + src_len ? ZOR_CHR_FULL : 0));
    Require(SevenBit(dst, static_cast<size_t>(out - dst)));
    std::free(dst);
  }

  // String forms: the text up to its first zero byte.
  std::vector<char> text(src, src + src_len);
  text.push_back(0);
  size_t text_len = std::strlen(text.data());
  {
    char *dst = static_cast<char *>(std::malloc(dst_len ? dst_len : 1));
    unsigned written = 12345;
    int rc = Utf8sToUcsFast(dst, static_cast<unsigned>(dst_len), &written, text.data());
    if (dst_len == 0) {
      Require(written == 0);
      Require(rc == (text_len > 0 ? ZOR_CHR_FULL : 0));
    } else {
      Require(written < dst_len);
      Require(dst[written] == 0);
      Require(written == (text_len < dst_len ? text_len : dst_len - 1));
      Require(rc == (written < text_len ? ZOR_CHR_FULL : 0));
      Require(SevenBit(dst, written));
    }
    std::free(dst);
  }

  // In place: the overlapping string form over its own source.
  {
    std::vector<char> buf(text);
    unsigned written = 0;
    unsigned cap = static_cast<unsigned>(buf.size());
    Utf8sToUcsFastOverlap(buf.data(), cap, &written, buf.data());
    Require(written == text_len);
    Require(buf[written] == 0 && SevenBit(buf.data(), written));
  }

  // Counted overlap form with the destination shifted inside the source.
  if (src_len > 1) {
    std::vector<char> buf(src, src + src_len);
    size_t shift = dst_len % src_len;
    int n = static_cast<int>(src_len - shift);
    int written = -1;
    Utf8nToUcnFastOverlap_2(buf.data() + shift, n, &written, buf.data(), n);
    Require(written == n);
    for (int i = 0; i < n; ++i) {
      unsigned char s = static_cast<unsigned char>(src[i]);
      Require(buf[shift + i] == (s < 0x80 ? static_cast<char>(s) : '#'));
    }
  }
  return 0;
}
