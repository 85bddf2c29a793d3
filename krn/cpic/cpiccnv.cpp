// The ASCII/EBCDIC tables: defaults, the table file, patches and the
// translations.
#include "krn/cpic/cpiccnv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/chrprim.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictrc.h"
#include "krn/dptrc/dptrc.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

// Code page 273 for the printable characters of ISO 8859-1; control
// characters become blanks but for the tab (and the line feed towards
// ASCII), soft hyphen and cedilla blanks, Thorn exchanged, macron at 0xBC.
constexpr ZOR_RAW cpic_default_a2e[256] = {
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x05, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0xB5, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x63, 0xEC, 0xFC, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0x43, 0xBB, 0xDC, 0x59, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x41, 0xAA, 0xB0, 0xB1, 0x9F, 0xB2, 0xCC, 0x7C, 0xBD, 0xB4, 0x9A, 0x8A, 0xBA, 0x40, 0xAF, 0xBC,
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x40, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,
    0x64, 0x65, 0x62, 0x66, 0x4A, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xE0, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0x5A, 0xAD, 0x8E, 0xA1,
    0x44, 0x45, 0x42, 0x46, 0xC0, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0x6A, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xD0, 0x8D, 0xAE, 0xDF,
};

// Not an exact inverse of the table above: a line feed can come out of this direction, but the
// other one turns it into a blank, so text sent there and back may change.
constexpr ZOR_RAW cpic_default_e2a[256] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x09, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0xA0, 0xE2, 0x7B, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xC4, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0x7E, 0xDC, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0x5B, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xF6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0xA7, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xDE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0x20, 0xC6, 0xA4,
    0xB5, 0xDF, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xFE, 0xAE,
    0xA2, 0xA3, 0xA5, 0xB7, 0xA9, 0x40, 0xB6, 0xBC, 0xBD, 0xBE, 0xAC, 0x7C, 0xAF, 0xA8, 0xB4, 0xD7,
    0xE4, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x20, 0xF4, 0xA6, 0xF2, 0xF3, 0xF5,
    0xFC, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0x7D, 0xF9, 0xFA, 0xFF,
    0xD6, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0x5C, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0x5D, 0xD9, 0xDA, 0x20,
};

// The tables and the flag that arms the one load of the CONVERT file. The
// lock makes a translation see one whole table, and the load happen once
// even when several threads translate first at the same time.
struct CpicConvState {
  // Not recursive: code that already holds it must call TranslLocked or LoadLocked and not the
  // public functions, which lock it again.
  std::mutex lock;
  ZOR_RAW a2e[CPIC_CONV_TAB_SIZE];
  ZOR_RAW e2a[CPIC_CONV_TAB_SIZE];
  // True while the first translation still has to try the CONVERT file. Translate clears it before
  // trying; a successful load or modification clears it too, so that a later translation does not
  // load the file over their result.
  bool load_convert_table = true;
  CpicConvState() {
    memcpy(a2e, cpic_default_a2e, sizeof a2e);
    memcpy(e2a, cpic_default_e2a, sizeof e2a);
  }
};

// The state is built on the first call, which the language makes thread-safe, so the default
// tables are in place before anyone can take the lock.
CpicConvState &ConvState() {
  static CpicConvState state;
  return state;
}

void SetRc(int *rc, int value) {
  if (rc != nullptr) *rc = value;
}

// Returns -1 for anything but a hex digit, the NUL included, so a text shorter than its stated
// length is refused at its end instead of being read past it.
int HexValue(ZOR_UC c) {
  if (c >= cU('0') && c <= cU('9')) return c - cU('0');
  if (c >= cU('A') && c <= cU('F')) return c - cU('A') + 10;
  if (c >= cU('a') && c <= cU('f')) return c - cU('a') + 10;
  return -1;
}

// Refused modification; the hex text in the message is cut so that a long
// one cannot push the record past the size of the error information.
int ModError(const ZOR_UC *hex, const ZOR_UC *reason, int *rc) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT_LOCAL, kModule, C_ILL_MOD_VALUES, hex, reason);
  SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
  return CM_PRODUCT_SPECIFIC_ERROR;
}

// TranslConvTab with the lock held.
int TranslLocked(CpicConvState &st, int index, int length, const ZOR_UC *hex,
                 const ZOR_UC *fileName, int *rc) {
  // index counts through both tables as one run of 512 bytes, ASCII to EBCDIC first, and length
  // counts hex digits, two to a byte. Length 0 passes and changes nothing.
  if (hex == nullptr || length < 0 || length % 2 != 0 || index < 0 ||
      index + length / 2 > 2 * CPIC_CONV_TAB_SIZE) {
    ZOR_UC reason[32];
    snprintfUc(reason, sizeof reason / sizeof reason[0], cU("wrong length %d"), length);
    return ModError(fileName != nullptr ? fileName : cU(""), reason, rc);
  }
  // All digits are checked before the first byte is stored, so a refused text leaves both tables
  // as they were. LoadLocked relies on this to keep the old tables when a file is bad.
  for (int i = 0; i < length; ++i) {
    if (HexValue(hex[i]) < 0) {
      ZOR_UC reason[64];
      snprintfUc(reason, sizeof reason / sizeof reason[0],
                 cU("illegal char with code %2X at offset %d"),
                 static_cast<unsigned>(static_cast<std::make_unsigned_t<ZOR_UC>>(hex[i])), i);
      CPIC_ERRSET(CPIC_ERR_COMPONENT_LOCAL, kModule, C_ILL_CONV_TABLE,
                  fileName != nullptr ? fileName : cU(""), reason);
      SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
      return CM_PRODUCT_SPECIFIC_ERROR;
    }
  }
  // Each pair gives one byte, "7f" being 7 * 16 + 15 = 127. A run may cross from one table into
  // the other: index 255 with four digits sets a2e[255] and then e2a[0].
  for (int i = 0; i < length; i += 2, ++index) {
    const auto byte = static_cast<ZOR_RAW>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
    if (index < CPIC_CONV_TAB_SIZE)
      st.a2e[index] = byte;
    else
      st.e2a[index - CPIC_CONV_TAB_SIZE] = byte;
  }
  SetRc(rc, CM_OK);
  return CM_OK;
}

// Reads the digits of a table file into text: each line up to its first
// "*", blank or line end, until the end of the file or 1024 digits. A line
// is read in pieces of 100 characters but taken whole: the tail of a long
// comment is no line of digits of its own. text holds 1024 digits plus one
// more piece, so a file that goes on past 1024 still ends within it (and is
// then refused by its size).
int ReadTableText(FILE *file, ZOR_UC *text) {
  int used = 0;
  bool stopped = false;  // the current line's digits have ended
  ZOR_UC line[CPIC_CONV_LINE_MAX + 1];
  // At most 1023 digits are held when a piece of up to 100 is added, so used ends at 1123 at the
  // highest and the NUL still fits into text. Once 1024 is reached, no further line is read.
  while (used < CPIC_CONV_FILE_DIGITS && fgetsUc(line, CPIC_CONV_LINE_MAX + 1, file) != nullptr) {
    int n = 0;
    while (line[n] != cU('\0') && line[n] != cU('*') && line[n] != cU(' ') && line[n] != cU('\n'))
      ++n;
    if (!stopped) {
      memcpy(text + used, line, static_cast<size_t>(n) * sizeof(ZOR_UC));
      used += n;
    }
    const size_t length = strlenUc(line);
    // Only a piece that ends in a line feed closes the line. With 32 digits and a 250-character
    // comment, the first piece yields the digits and sets stopped, the second is skipped, and the
    // third brings the line feed and clears it. A piece made up wholly of digits leaves stopped
    // alone, so its line goes on in the next piece.
    if (length > 0 && line[length - 1] == cU('\n'))
      stopped = false;
    else if (line[n] != cU('\0'))
      stopped = true;
  }
  text[used] = cU('\0');
  return used;
}

// ZOR_CMLOADCONVTAB with the lock held.
int LoadLocked(CpicConvState &st, const ZOR_UC *path, int *rc) {
  // A path from the caller takes precedence over the CONVERT setting. With neither, the call fails
  // with a trace line only and records no error information.
  if (path == nullptr) path = STIGetenv(cU("CONVERT"));
  if (path == nullptr) {
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: no standard conv table found\n"),
             cU("ZOR_CMLOADCONVTAB"));
    SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  FILE *file = fopenUc(path, cU("r"));
  if (file == nullptr) {
    // errno is saved at once, because later calls may overwrite it before it is reported.
    const int error = errno;
    CPIC_ERRSETSYS(CPIC_ERR_COMPONENT_LOCAL, kModule, C_NO_CONV_TABLE, cU("fopen"), error, path);
    SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  ZOR_UC text[CPIC_CONV_FILE_DIGITS + CPIC_CONV_LINE_MAX + 1];
  const int used = ReadTableText(file, text);
  fclose(file);
  if (used != CPIC_CONV_FILE_DIGITS) {
    ZOR_UC reason[32];
    snprintfUc(reason, sizeof reason / sizeof reason[0], cU("wrong size: %d"), used);
    CPIC_ERRSET(CPIC_ERR_COMPONENT_LOCAL, kModule, C_ILL_CONV_TABLE, path, reason);
    SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  // 1024 digits from index 0 fill both tables: the first 512 go to a2e, the rest to e2a.
  // TranslLocked has already set *rc either way.
  if (TranslLocked(st, 0, CPIC_CONV_FILE_DIGITS, text, path, rc) != CM_OK)
    return CM_PRODUCT_SPECIFIC_ERROR;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: conv table %s loaded\n"),
           cU("ZOR_CMLOADCONVTAB"), path);
  st.load_convert_table = false;
  return CM_OK;
}

int Translate(ZOR_RAW *buffer, const int *length, int *rc, bool toAscii) {
  SetRc(rc, CM_OK);
  // An empty or missing buffer counts as success and returns before the lock, so it does not use
  // up the one load attempt.
  if (buffer == nullptr || length == nullptr || *length <= 0) return 0;
  CpicConvState &st = ConvState();
  std::lock_guard<std::mutex> guard(st.lock);
  if (st.load_convert_table) {
    // Cleared before the attempt, so a missing or bad file is tried once and not again for each
    // buffer. The load's result is dropped: the caller still gets CM_OK and the translation uses
    // the tables as they stand.
    st.load_convert_table = false;
    int ignored = CM_OK;
    LoadLocked(st, nullptr, &ignored);
  }
  const ZOR_RAW *table = toAscii ? st.e2a : st.a2e;
  // Translation is in place and byte for byte, so the length does not change.
  for (int i = 0; i < *length; ++i) buffer[i] = table[buffer[i]];
  return 0;
}

}  // namespace

// Leaves load_convert_table as it is: while that is still set, the next translation may load the
// CONVERT file over the bytes stored here.
int TranslConvTab(int index, int length, const ZOR_UC *hex, const ZOR_UC *fileName, int *rc) {
  CpicConvState &st = ConvState();
  std::lock_guard<std::mutex> guard(st.lock);
  return TranslLocked(st, index, length, hex, fileName, rc);
}

// A failed load changes neither the tables nor the flag, so a first translation still to come
// makes its own attempt.
int ZOR_CMLOADCONVTAB(const ZOR_UC *path, int *rc) {
  CpicConvState &st = ConvState();
  std::lock_guard<std::mutex> guard(st.lock);
  return LoadLocked(st, path, rc);
}

int ZOR_CMMODCONVTAB(int direction, int index, const ZOR_UC *hex, int *rc) {
  // Only the start of a caller's text goes into the message.
  constexpr size_t kShown = 64;
  ZOR_UC shown[kShown + 1] = {};
  // The zeroed array is one longer than the copy can be, so shown is always terminated. It is
  // filled before the checks because their messages use it.
  if (hex != nullptr) memcpy(shown, hex, strnlenUc(hex, kShown) * sizeof(ZOR_UC));
  if (index < 0 || index >= CPIC_CONV_TAB_SIZE) {
    ZOR_UC reason[32];
    snprintfUc(reason, sizeof reason / sizeof reason[0], cU("wrong index: %2X"),
               static_cast<unsigned>(index));
    return ModError(shown, reason, rc);
  }
  // Nothing to change is a success, but only after the index has been checked. The flag stays set,
  // so the CONVERT file can still be loaded.
  if (hex == nullptr || hex[0] == cU('\0')) {
    SetRc(rc, CM_OK);
    return CM_OK;
  }
  const size_t digits = strlenUc(hex);
  // Keeps a modification within one table, which TranslLocked alone would not do. At index 250, 12
  // digits give 500 + 12 = 512 and pass, while 14 give 514 and are refused.
  if (digits % 2 != 0 || digits + 2 * static_cast<size_t>(index) > 2 * CPIC_CONV_TAB_SIZE) {
    ZOR_UC reason[48];
    snprintfUc(reason, sizeof reason / sizeof reason[0], cU("wrong length %d"),
               static_cast<int>(digits));
    return ModError(shown, reason, rc);
  }
  // Any direction other than CPIC_CONV_ASCII_TO_EBCDIC selects the second table: index 16 becomes
  // 272 there.
  const int start = direction == CPIC_CONV_ASCII_TO_EBCDIC ? index : index + CPIC_CONV_TAB_SIZE;
  CpicConvState &st = ConvState();
  std::lock_guard<std::mutex> guard(st.lock);
  if (TranslLocked(st, start, static_cast<int>(digits), hex, cU(""), rc) != CM_OK)
    return CM_PRODUCT_SPECIFIC_ERROR;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: modified conv table\n"), cU("ZOR_CMMODCONVTAB"));
  // Without this the first translation could load the CONVERT file over the change. A modification
  // made before any load therefore builds on the defaults.
  st.load_convert_table = false;
  return CM_OK;
}

// Towards ASCII, through e2a.
int STCNVI(ZOR_RAW *buffer, int *length, int *rc) { return Translate(buffer, length, rc, true); }

// Towards EBCDIC, through a2e.
int STCNVO(ZOR_RAW *buffer, int *length, int *rc) { return Translate(buffer, length, rc, false); }

// Uses neither the tables of this module nor their lock. One character is counted per input byte,
// so out needs room for *length characters; *outLength is 0 when there is nothing to convert.
int ZOR_CMCNVI_UC(const ZOR_RAW *data, int *length, ZOR_UC *out, int *outLength, int *rc) {
  SetRc(rc, CM_OK);
  if (outLength != nullptr) *outLength = 0;
  if (data == nullptr || length == nullptr || out == nullptr || *length <= 0) return 0;
  E8nToUcn(out, data, *length);
  if (outLength != nullptr) *outLength = *length;
  return 0;
}

int ZOR_CMCNVO_UC(const ZOR_UC *data, int *length, ZOR_RAW *out, int *outLength, int *rc) {
  SetRc(rc, CM_OK);
  if (outLength != nullptr) *outLength = 0;
  if (data == nullptr || length == nullptr || out == nullptr || *length <= 0) return 0;
  // '#' is passed as the substitute, itself converted to the 8-bit code first.
  UcnToE8nSubst(out, data, *length, UcToE8(cU('#')));
  if (outLength != nullptr) *outLength = *length;
  return 0;
}

// Copies under the lock, so out gets one consistent table and must hold CPIC_CONV_TAB_SIZE bytes.
// It does not trigger the load: before the first translation it can return the defaults even if
// CONVERT is set.
void CpicGetConvTab(int direction, ZOR_RAW *out) {
  CpicConvState &st = ConvState();
  std::lock_guard<std::mutex> guard(st.lock);
  memcpy(out, direction == CPIC_CONV_ASCII_TO_EBCDIC ? st.a2e : st.e2a, CPIC_CONV_TAB_SIZE);
}

// Drops loaded and modified values and arms the load again, so the next translation of a non-empty
// buffer looks for the CONVERT file anew.
void CpicResetConvTab() {
  CpicConvState &st = ConvState();
  std::lock_guard<std::mutex> guard(st.lock);
  memcpy(st.a2e, cpic_default_a2e, sizeof st.a2e);
  memcpy(st.e2a, cpic_default_e2a, sizeof st.e2a);
  st.load_convert_table = true;
}
