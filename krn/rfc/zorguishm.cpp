// The GUI's answer in its shared mapping (see zorgui.h).
#include <cstdint>
#include <cstring>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/zorgui.h"
#include "zoruc.h"

namespace {

#define GUI_SRC cU("rfczorgui")
#define GUI_ERR(...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, GUI_SRC, __LINE__, DpTrcErr, tf, __VA_ARGS__)

// One UTF-16 unit as a system character: itself in the 16-bit width, and
// "#" beyond 7 bits in the 8-bit width.
ZOR_UC FromUnit(uint16_t u) {
#if ZOR_UC_WIDTH == 16
  return static_cast<ZOR_UC>(u);
#else
  return u < 0x80 ? static_cast<ZOR_UC>(u) : '#';
#endif
}

uint16_t UnitAt(const unsigned char *p, size_t i) {
  return static_cast<uint16_t>(p[2 * i] | p[2 * i + 1]
                                              << 8);  // the mapping is the GUI's own: little-endian
}

bool UnitsAre(const unsigned char *p, const char *text) {
  for (size_t i = 0; text[i]; ++i)
    if (UnitAt(p, i) != static_cast<unsigned char>(text[i])) return false;
  return true;
}

// Copies a text of 8-bit characters (bytes [from, from + max)) or of UTF-16
// units into out, up to its terminator. False when no terminator comes
// within max characters and the mapping goes on (the text is longer).
bool Take(ZOR_UC *out, const unsigned char *p, bool wide, size_t from, size_t max) {
  size_t limit = wide ? ZORGUI_SHM_SIZE / 2 : ZORGUI_SHM_SIZE;
  size_t n = 0;
  for (size_t i = from; i < limit && n < max; ++i, ++n) {
    uint16_t c = wide ? UnitAt(p, i) : p[i];
    if (c == 0) break;
    out[n] = wide ? FromUnit(c) : static_cast<ZOR_UC>(c);  // a byte is one character
  }
  out[n] = 0;
  size_t end = from + n;
  return !(n == max && end < limit && (wide ? UnitAt(p, end) : p[end]) != 0);
}

}  // namespace

int scanGuiShm(ZOR_UC *resultText, const void *view) {
  const auto *p = static_cast<const unsigned char *>(view);
  resultText[0] = 0;
  int rc = 1;
  const ZOR_UC *kind = cU("Error");
  bool ok8 = memcmp(p, "RFC_OK", 6) == 0, ok16 = !ok8 && UnitsAre(p, "RFC_OK");
  bool err8 = memcmp(p, "RFC_ERROR=", 10) == 0, err16 = !err8 && UnitsAre(p, "RFC_ERROR=");
  if (ok8 || ok16) {
    // The connect string after the separator: up to 1024 characters, as
    // far as the mapping goes.
    if (Take(resultText, p, ok16, 7, ZORGUI_CONNECT_LEN)) {
      kind = cU("ConnectString");
      rc = 0;
    } else {
      // A connect string cut to its field would connect somewhere else.
      snprintfUc(resultText, ZORGUI_RESULT_LEN, cU("%s"), cU("ZORGUI connect string too long"));
    }
  } else if (err8 || err16) {
    Take(resultText, p, err16, 10, ZORGUI_ERROR_LEN);
  }
  DPTRC(2, tf, cU("ZORGUI %s: %s\n"), kind, resultText);
  if (rc != 0) GUI_ERR(cU("ZORGUI Error: %s\n"), resultText);
  return rc;
}
