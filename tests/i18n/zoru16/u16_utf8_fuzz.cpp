// The UTF-8 decoders of the UTF-16 library on arbitrary bytes: whatever the
// input, nothing is written at or beyond the destination length, results
// stay within their bounds and the converted environment holds only
// strings no longer than their source.
//
// Input: byte 0 is the destination length in units (0 to 255), byte 1
// selects the error counter and the NUL-terminated form, the rest is the
// text. Destinations are heap blocks of exactly that length, so the address
// sanitizer sees the first unit written beyond them.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/zoru16/u16.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void Quiet(const char *, size_t) {}

ZOR_UTF16 *Block(size_t units) {
  return static_cast<ZOR_UTF16 *>(std::malloc((units ? units : 1) * sizeof(ZOR_UTF16)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static bool once = (u16_set_trace(Quiet, U16_TRACE_HIGH), true);
  (void)once;
  size_t dstLen = data[0];
  bool withCounter = data[1] & 1, toNul = data[1] & 2;
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);  // NUL-terminated copy

  // Counted decoder, with and without a destination.
  {
    ZOR_UTF16 *dst = Block(dstLen);
    size_t errs = 0;
    size_t srcLen = toNul ? static_cast<size_t>(-1) : text.size();
    size_t r = Utf8snToU2n(dst, dstLen, text.c_str(), srcLen, withCounter ? &errs : nullptr, u'?');
    if (dstLen > 0) Require(r <= dstLen);
    size_t counted =
        Utf8snToU2n(nullptr, 0, text.c_str(), srcLen, withCounter ? &errs : nullptr, u'?');
    Require(counted <= (toNul ? std::strlen(text.c_str()) + 1 : text.size()));
    // A result other than 0 is the whole text, never one cut at the room.
    if (dstLen > 0 && r > 0) Require(r == counted);
    std::free(dst);
  }

  // NUL-terminated decoder and its checked form (which reports through the
  // diagnostics and decodes again into the same destination).
  {
    ZOR_UTF16 *dst = Block(dstLen);
    ptrdiff_t r = Utf8sToU2s(dst, text.c_str(), dstLen);
    Require(r >= -1 && r <= static_cast<ptrdiff_t>(dstLen));
    ptrdiff_t counted = Utf8sToU2s(nullptr, text.c_str(), 0);
    Require(counted >= -1 && counted <= static_cast<ptrdiff_t>(std::strlen(text.c_str())));
    ptrdiff_t c =
        nlsui_Utf8sToU2s_checked(dst, text.c_str(), dstLen, "fuzz", 1, "Fuzz", "dst", "LEN");
    Require(c == r);
    u16_utf8conv_error(dst, text.c_str(), dstLen, "fuzz", 2, "Fuzz");
    std::free(dst);
  }

  // The same bytes taken as UTF-16 units: the writers stay inside a
  // destination of dstLen bytes, and what a whole write produces reads back
  // unit for unit (surrogates travel as 3-byte sequences both ways).
  {
    std::u16string units;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      char16_t u = static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                         static_cast<unsigned char>(text[i + 1]) << 8);
      if (u == 0) break;
      units += u;
    }
    char *small = static_cast<char *>(std::malloc(dstLen ? dstLen : 1));
    Require(U2sToUtf8s(small, units.c_str(), dstLen) <= dstLen);
    if (dstLen > 0)  // size 0 only counts
      Require(U2snToUtf8n(small, dstLen, units.c_str(), static_cast<size_t>(-1)) <= dstLen);
    std::free(small);
    size_t need = U2sToUtf8s(nullptr, units.c_str(), 0);
    std::vector<char> whole(need + 1);
    Require(U2sToUtf8s(whole.data(), units.c_str(), whole.size()) == need);
    std::vector<ZOR_UTF16> back(units.size() + 1);
    Require(Utf8sToU2s(back.data(), whole.data(), back.size()) ==
            static_cast<ptrdiff_t>(units.size()));
    Require(std::u16string(back.data()) == units);
  }

  // Environment conversion: entries split at '\n'.
  {
    std::vector<std::string> entries;
    size_t start = 0;
    const std::string plain(text.c_str());
    while (start <= plain.size()) {
      size_t end = plain.find('\n', start);
      if (end == std::string::npos) end = plain.size();
      entries.push_back(plain.substr(start, end - start));
      start = end + 1;
    }
    std::vector<char *> envp;
    for (auto &e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    ZOR_UTF16 **env = nlsui_alloc_env(envp.data());
    Require(env != nullptr);
    size_t k = 0;
    for (; env[k]; ++k) Require(k < entries.size() && strlenU16(env[k]) <= plain.size());
    nlsui_freeenvironU(env);
  }
  return 0;
}
