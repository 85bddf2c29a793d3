// The Windows error-text table's rows (generated into sierrtab.inc) and its
// lookup.
//
// The message texts are those the cross toolchain's headers and wine's
// message table give (scripts/gen_sierrtab.py), not the platform's own
// wording: that message table cannot be had where this library is built
// (see the README). Names, codes, form, order and lookup are the platform's.
#include "krn/si/sierrtab.h"

#include <algorithm>

// A text is the row's name and message; a row without a message keeps the
// name alone, so that a trace still names the code.
#define SI_ERR_NAME_TEXT(name, text) \
  (sizeof(text) > sizeof(char16_t) ? u"" #name ": " text : u"" #name)
#define SI_ERR_W(code, name, text) {static_cast<uint32_t>(code), SI_ERR_NAME_TEXT(name, text)},
#define SI_ERR_CW(code, cname, ctext, name, text) {code, u"" #cname "*: " ctext " OR: " text},
#define SI_ERR_C(code, cname, ctext) {code, u"" #cname "*: " ctext},

const SI_ERR_ROW kSiErrRows[] = {
#include "krn/si/sierrtab.inc"
    {0, nullptr},
};
const size_t kSiErrRowCount = sizeof kSiErrRows / sizeof kSiErrRows[0] - 1;

const char16_t *SiErrTabText(uint32_t code) {
  const SI_ERR_ROW *end = kSiErrRows + kSiErrRowCount;
  const SI_ERR_ROW *row = std::lower_bound(
      kSiErrRows, end, code, [](const SI_ERR_ROW &r, uint32_t c) { return r.code < c; });
  return row != end && row->code == code ? row->text : nullptr;
}
