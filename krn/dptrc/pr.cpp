// Dumps: hexadecimal lines with a character column, hiding of anonymous
// ids, and gateway messages with their passwords masked.
#include "krn/dptrc/pr.h"
#include "zoruc.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "krn/dptrc/dptrc.h"
#include "zorresult.h"

unsigned char dpTrcHidingActive = 1;
const char dpHidePat1Pre[9] = {'S', 'I', 'D', ':', 'A', 'N', 'O', 'N', ':'};
const char dpHidePat2Pre[13] = {'S', 'I', 'D', '%', '3', 'a', 'A', 'N', 'O', 'N', '%', '3', 'a'};
const char dpHidePat1Post[4] = {'-', 'A', 'T', 'T'};
const char dpHidePat2Post[4] = {'-', 'N', 'E', 'W'};

namespace {

// EBCDIC code page 273 (German) to ISO 8859-1. 0xBC (overline) has no
// ISO 8859-1 character and is given the macron 0xAF.
constexpr unsigned char kCp273[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0x7B, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xC4, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0x7E, 0xDC, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0x5B, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xF6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0xA7, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0xDF, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0xA2, 0xA3, 0xA5, 0xB7, 0xA9, 0x40, 0xB6, 0xBC, 0xBD, 0xBE, 0xAC, 0x7C, 0xAF, 0xA8, 0xB4, 0xD7,
    0xE4, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xA6, 0xF2, 0xF3, 0xF5,
    0xFC, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0x7D, 0xF9, 0xFA, 0xFF,
    0xD6, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0x5C, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0x5D, 0xD9, 0xDA, 0x9F,
};

// Positions whose control character shows as a blank.
constexpr bool BlankFromControl(int e) { return e <= 0x3F || e == 0xFF || e == 0x9D || e == 0xCA; }

constexpr std::array<unsigned char, 256> MakeToAscii() {
  std::array<unsigned char, 256> t{};
  for (int e = 0; e < 256; ++e) t[e] = BlankFromControl(e) ? 0x20 : kCp273[e];
  t[0x05] = 0x09;  // tab
  t[0x25] = 0x0A;  // line feed
  t[0x8E] = 0xDE;
  t[0xAE] = 0xFE;
  t[0xBC] = 0xAF;
  return t;
}
constexpr std::array<unsigned char, 256> kToAscii = MakeToAscii();

constexpr std::array<unsigned char, 256> MakeToEbcdic() {
  std::array<unsigned char, 256> t{};
  for (auto &b : t) b = 0x40;
  for (int e = 0; e < 256; ++e)
    if (!BlankFromControl(e)) t[kToAscii[e]] = static_cast<unsigned char>(e);
  t[0x09] = 0x05;
  return t;
}
constexpr std::array<unsigned char, 256> kToEbcdic = MakeToEbcdic();

constexpr int kLineArea = 320;
constexpr int kHeaderLen = 80;   // gateway header of version 6
constexpr int kParamsLen = 340;  // parameter block of an init request
constexpr int kParamsPwd = 228;  // password bytes inside that block
constexpr int kPwdLen = 8;
constexpr const ZOR_UC kDashes[] =
    cU("------------------------------------------------------------------------\n");
static_assert(std::size(kDashes) == 74, "72 dashes, newline and NUL");

// A byte range that the dump shows with another value: the masking of a
// gateway message works on this overlay, never on the caller's buffer.
struct Overlay {
  int start;
  int len;
  unsigned char byte;
};

struct View {
  const ZOR_RAW *data;
  int len;
  const Overlay *ov;
  int nov;

  ZOR_RAW At(int i) const {
    for (int k = 0; k < nov; ++k)
      if (i >= ov[k].start && i < ov[k].start + ov[k].len) return ov[k].byte;
    return data[i];
  }
  // The marker lies at i and at least one byte follows it.
  bool Marker(int i, const char *pat, int n) const {
    if (i < 0 || i + n >= len) return false;
    for (int k = 0; k < n; ++k)
      if (At(i + k) != static_cast<ZOR_RAW>(pat[k])) return false;
    return true;
  }
};

// The hidden region of the dump in progress (guarded by the trace lock).
struct Hide {
  bool on = false;
  int begin = 0;
  int end = -1;
};
Hide g_hide;

PR_CONV_FUNC ConvOf(int conversion) {
  switch (conversion) {
    case PR_CONV_NONE: return PrEcho;
    case PR_CONV_TO_ASCII: return PrToAscii;
    case PR_CONV_TO_EBCDIC: return PrToEbcdic;
    default: return nullptr;
  }
}

void FormatLine(ZOR_UC *line, size_t cap, const void *address, int offset, int shownOffset,
                const View &v, PR_CONV_FUNC conv, int rawPrefix, bool firstLine) {
  if (firstLine) g_hide = Hide{};
  int o = snprintfUc(line, cap, cU("%p  %6.6d  "), address, shownOffset);
  if (o < 0) o = 0;
  size_t pos = static_cast<size_t>(o) < cap ? static_cast<size_t>(o) : cap - 1;
  auto put = [&](int c) {
    if (pos + 1 < cap) line[pos++] = static_cast<ZOR_UC>(c);
  };
  static constexpr char kHex[] = "0123456789abcdef";
  bool masked[16] = {};
  for (int p = 0; p < 16; ++p) {
    int i = offset + p;
    if (i < v.len) {
      // A region ends behind its end marker, and a further marker counts
      // from the next byte on, on the same line too: a second id whose
      // marker begins where the first ends is masked as the first is.
      if (g_hide.on && g_hide.end >= 0 && i >= g_hide.end) g_hide = Hide{};
      if (dpTrcHidingActive) {
        if (!g_hide.on) {
          if (v.Marker(i, dpHidePat1Pre, sizeof dpHidePat1Pre) ||
              v.Marker(i, dpHidePat2Pre, sizeof dpHidePat2Pre)) {
            g_hide.on = true;
            g_hide.begin = i;
            g_hide.end = -1;
          }
        } else if (g_hide.end < 0) {
          if (v.Marker(i, dpHidePat1Post, sizeof dpHidePat1Post) ||
              v.Marker(i, dpHidePat2Post, sizeof dpHidePat2Post))
            g_hide.end = i + 4;
        }
      }
      masked[p] = g_hide.on && i >= g_hide.begin && (g_hide.end < 0 || i < g_hide.end);
      if (masked[p]) {
        put('x');
        put('x');
      } else {
        ZOR_RAW b = v.At(i);
        put(kHex[b >> 4]);
        put(kHex[b & 0xF]);
      }
    } else {
      put(' ');
      put(' ');
    }
    if (p % 4 == 3) put(' ');
  }
  put('|');
  for (int p = 0; p < 16; ++p) {
    int i = offset + p;
    if (i >= v.len) {
      put(' ');
      continue;
    }
    if (masked[p]) {
      put('.');
      continue;
    }
    int c = v.At(i);
    if (i >= rawPrefix) c = conv(c) & 0xFF;
    put(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
  }
  put('|');
  put('\n');
  line[pos] = '\0';
}

void PrintBin(FILE *hdl, const ZOR_UC *title, const View &v, int conversion, int printFlag,
              int rawPrefix) {
  PR_CONV_FUNC conv = ConvOf(conversion);
  if (v.data == nullptr || v.len <= 0 || conv == nullptr) return;
  int lines = (v.len + 15) / 16;
  DpTrcEntry entry(DPTRC_FLOW);
  if (printFlag) {
    DpTrcNoTi(hdl, cU("Adresse   Offset  %s\n"), title ? title : cU(""));
    DpTrcNoTi(hdl, cU("%s"), kDashes);
  }
  ZOR_UC line[kLineArea];
  for (int l = 0; l < lines; ++l) {
    FormatLine(line, std::size(line), v.data + 16 * l, 16 * l, 16 * l, v, conv, rawPrefix, l == 0);
    if (printFlag) DpTrcNoTi(hdl, cU("%s"), line);
  }
  if (printFlag) DpTrcNoTi(hdl, cU("%s"), kDashes);
}

}  // namespace

int PrToAscii(int byte) { return kToAscii[static_cast<unsigned>(byte) & 0xFF]; }
int PrToEbcdic(int byte) { return kToEbcdic[static_cast<unsigned>(byte) & 0xFF]; }
int PrEcho(int byte) { return static_cast<unsigned>(byte) & 0xFF; }

void CTrcSetHiding(int flag) {
  DpTrcEntry entry;
  dpTrcHidingActive = static_cast<unsigned char>(flag & 0xFF);
}

int ThDispLine(ZOR_UC *line, const void *address, int offset, int line_index, int shown_offset,
               const ZOR_RAW *data, int data_length, int lines, int last_pos, PR_CONV_FUNC conv,
               int raw_prefix, int first_line) {
  (void)line_index;
  (void)lines;
  (void)last_pos;
  if (line == nullptr || data == nullptr) return 0;
  View v{data, data_length, nullptr, 0};
  FormatLine(line, kLineArea, address, offset, shown_offset, v, conv ? conv : PrEcho, raw_prefix,
             first_line != 0);
  return 0;
}

void DpPrintBin(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion,
                int print_flag, int raw_prefix) {
  View v{static_cast<const ZOR_RAW *>(buffer), length, nullptr, 0};
  PrintBin(hdl, title, v, conversion, print_flag, raw_prefix);
}

void PrBinAll(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion) {
  DpPrintBin(hdl, title, buffer, length, conversion, 1, 0);
}

namespace {

// The places of a gateway message that its dumps show masked: the password
// of a password request, of an allocate's data and of an init request's
// parameter block, and the one in logon data that begin with "CONN" at
// data_start. Fills ov (4 entries) and returns how many it holds.
int AppcOverlays(const ZOR_RAW *b, int length, int conversion, bool with_header, int data_start,
                 Overlay *ov) {
  int nov = 0;
  auto mask = [&](int start, unsigned char byte) {
    if (start < 0 || start >= length || nov == 4) return;
    int n = length - start < kPwdLen ? length - start : kPwdLen;
    ov[nov++] = Overlay{start, n, byte};
  };
  unsigned char maskByte = conversion == PR_CONV_TO_ASCII    ? 0xE7
                           : conversion == PR_CONV_TO_EBCDIC ? 0xEC
                                                             : 'X';
  if (with_header && length >= 2) {
    switch (b[1]) {
      case 17:  // SET_SECURITY_PASSWORD
        mask(48, 'X');
        break;
      case 201:  // ZOR_ALLOCATE
        if (length > kHeaderLen) mask(kHeaderLen, 'X');
        break;
      case 202:  // ZOR_INIT
        if (length >= kHeaderLen + kParamsLen) {
          int version = b[0];
          if (version <= 4) {
            mask(78 + kParamsPwd, 'X');
          } else if (length > 30 && (b[30] & 0x04) != 0) {
            mask(length - kParamsLen + kParamsPwd, 'X');
          } else {
            // Without the flag the block's place is not announced; mask
            // both places it can take (behind the header, or at the end)
            // so that no password reaches the trace.
            int hdrLen = version == 5 ? 78 : kHeaderLen;
            mask(hdrLen + kParamsPwd, 'X');
            if (length - kParamsLen != hdrLen) mask(length - kParamsLen + kParamsPwd, 'X');
          }
        }
        break;
      default: break;
    }
  }
  static constexpr ZOR_RAW kConn[] = {0xC3, 0xD6, 0xD5, 0xD5};  // EBCDIC "CONN"
  if (length - data_start >= 4 && memcmp(b + data_start, kConn, sizeof kConn) == 0)
    mask(data_start + 27, maskByte);
  return nov;
}

}  // namespace

void PrAppc2(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion,
             int print_flag, int with_header) {
  const auto *b = static_cast<const ZOR_RAW *>(buffer);
  if (b == nullptr || length <= 0) return;
  Overlay ov[4];
  if (with_header && length >= 2 && length <= kHeaderLen) {
    View v{b, length, ov, AppcOverlays(b, length, conversion, true, kHeaderLen, ov)};
    PrintBin(hdl, title, v, PR_CONV_NONE, print_flag, 0);
    return;
  }
  int dataStart = with_header ? kHeaderLen : 0;
  View v{b, length, ov, AppcOverlays(b, length, conversion, with_header != 0, dataStart, ov)};
  PrintBin(hdl, title, v, conversion, print_flag, with_header ? kHeaderLen : 0);
}

void PrAppcAll(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion) {
  PrAppc2(hdl, title, buffer, length, conversion, 1, 1);
}

void PrAppc2All(FILE *hdl, const ZOR_UC *title, const void *buffer, int length, int conversion) {
  PrAppc2(hdl, title, buffer, length, conversion, 1, 0);
}

void PrAppcParts(FILE *hdl, const ZOR_UC *header_title, const ZOR_UC *data_title,
                 const void *message, int length, int header_length, int shown, int conversion) {
  const auto *b = static_cast<const ZOR_RAW *>(message);
  if (b == nullptr || length <= 0 || header_length <= 0) return;
  if (header_length > length) header_length = length;
  Overlay ov[4];
  const int nov = AppcOverlays(b, length, conversion, true, header_length, ov);
  PrintBin(hdl, header_title, View{b, header_length, ov, nov}, PR_CONV_NONE, 1, 0);
  if (shown > length - header_length) shown = length - header_length;
  if (shown <= 0) return;
  // The data dump counts its offsets from the first data byte.
  Overlay dov[4];
  for (int k = 0; k < nov; ++k)
    dov[k] = Overlay{ov[k].start - header_length, ov[k].len, ov[k].byte};
  PrintBin(hdl, data_title, View{b + header_length, shown, dov, nov}, conversion, 1, 0);
}

namespace {
// PrPtrToStr's area: the calling thread's until its next call, readable
// after the thread ended until a later thread takes the slot.
struct PointerText {
  ZOR_UC area[64];
};
ZorLasting<ZorResultStore<PointerText>> gPointerText;
}  // namespace

const ZOR_UC *PrPtrToStr(const void *pointer) {
  PointerText *mine = gPointerText.value.MineOrNull();
  if (mine == nullptr) return cU("?");
  snprintfUc(mine->area, std::size(mine->area), cU("%p"), pointer);
  return mine->area;
}
