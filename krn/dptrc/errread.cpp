// Reading the error information: the ErrGet family, single fields and the
// raw area.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zoruc.h"

namespace {

// Size of the template buffer in characters, terminator included: ErrGetTxt cuts a longer text to
// 255 characters.
constexpr int kTextLookup = 256;

// Builds the language-dependent text of a message key into *slot (the
// record's merged text, replaced). Returns the text, or null when the
// lookup found none.
const ZOR_UC *Merge(ZOR_UC **slot, const ZOR_UC *key, ZOR_UC language, const ZOR_UC *vargs) {
  ZOR_UC tmpl[kTextLookup];
  // Emptied first, so that a hook that reports success without writing anything yields an empty
  // text instead of stack garbage.
  tmpl[0] = '\0';
  ERR_GET_TXT_FUNC lookup = ErrIGetTxtHook();
  if (lookup == nullptr || lookup(key, language, tmpl, std::size(tmpl)) == 0) {
    DPTRC(2, tf, cU("ErrIGet: no text found (msg %s lang %c)\n"), key, language);
    return nullptr;
  }
  // A replaced hook need not terminate what it wrote; the scan below relies on a NUL inside the
  // buffer.
  tmpl[std::size(tmpl) - 1] = '\0';
  size_t amps = 0;
  for (const ZOR_UC *p = tmpl; *p; ++p)
    if (*p == '&') ++amps;
  // Room for the template with every placeholder filled by the whole list.
  size_t size = strlenUc(tmpl) + amps * strlenUc(vargs) + 1;
  // Example: the template "File &1: &" has 10 characters and 2 ampersands; with the arguments
  // "a;;;;b" (6 characters) the room is 10 + 2 * 6 + 1 = 23. The result "File a: a" needs far
  // less, but no placeholder can insert more than the whole list, so ErrMergeTxt never has to cut.
  auto *text = static_cast<ZOR_UC *>(malloc(size * sizeof(ZOR_UC)));
  if (text == nullptr) return nullptr;
  ErrMergeTxt(text, static_cast<int>(size), tmpl, vargs);
  // The old text goes only once its successor exists, so a failed lookup or allocation leaves the
  // slot as it was. Pointers handed out earlier for this slot are invalid from here on.
  free(*slot);
  *slot = text;
  return text;
}

}  // namespace

// Hands out pointers into the thread's own record, not copies: they hold only until the record is
// next changed, and callers must not free them. Null output parameters are skipped. The block is
// validated in full before a field is looked up.
int ErrIGet(ZOR_UC language, const ZOR_UC **component, const ZOR_UC **version,
            const ZOR_UC **module, const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc,
            const ZOR_UC **detail, const ZOR_UC **syscall, const ZOR_UC **errno_str,
            const ZOR_UC **location, const ZOR_UC **time, const ZOR_UC **release,
            const ZOR_UC **errno_text, const ZOR_UC **counter, const ZOR_UC **descr_msgno,
            const ZOR_UC **descr_vargs, const ZOR_UC **detail_msgno, const ZOR_UC **detail_vargs) {
  // The order of the pointers and the field each one receives.
  const ZOR_UC **out[] = {component,   version,      module,      line,      text,
                          rc,          detail,       syscall,     errno_str, location,
                          time,        release,      errno_text,  counter,   descr_msgno,
                          descr_vargs, detail_msgno, detail_vargs};
  // Entry i belongs to out[i]: out[4], the text, receives field 2, and out[9], the location, field
  // 15. Both lists must be changed together.
  static constexpr int kFields[] = {4, 6, 7, 8, 2, 3, 9, 11, 12, 15, 10, 5, 13, 14, 16, 17, 18, 19};
  for (const ZOR_UC **p : out)
    if (p != nullptr) *p = cU("");

  // Reading allocates no areas, so info may still be null here.
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->infoLen == 0 || rec->info == nullptr) {
    DPTRC(2, tf, cU("ErrIGet: no ZOR error info available\n"));
    return ERR_ENOINFO;
  }
  // Must precede the eyecatcher check, which uses this length to find the end of the block and
  // would otherwise read past the area.
  if (rec->infoLen > ERR_INFO_SIZE) {
    DPTRCERR(tf, cU("ErrIGet: bad length (%d)\n"), static_cast<int>(rec->infoLen));
    return ERR_EPARAM;
  }
  if (!ErrIEyecatchersOk(rec->info, rec->infoLen)) {
    DPTRCERR(tf, cU("ErrIGet: eyecatcher destroyed"));
    ErrPrBadInfo(rec->info, static_cast<int>(rec->infoLen), cU("bad err info"));
    return ERR_EEYECATCH;
  }
  int n = ErrICountFields(rec->info, rec->infoLen);
  if (n < ERR_FIELD_COUNT) {
    DPTRCERR(tf, cU("ErrIGet: error info incomplete (%d fields only)"), n);
    return ERR_EINCOMPLETE;
  }
  for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
    if (out[i] == nullptr) continue;
    unsigned start = 0, len = 0;
    if (ErrIField(rec, kFields[i], &start, &len)) *out[i] = rec->info + start;
  }
  // A blank language asks for the stored texts; neither the lookup hook nor the merged texts are
  // touched.
  if (language == ' ') return ERR_OK;

  const ZOR_UC *key = cU(""), *vargs = cU("");
  if (text != nullptr) {
    key = ErrGetFld(ERR_FLD_DESCR_MSGNO);
    vargs = ErrGetFld(ERR_FLD_DESCR_VARGS);
    if (key[0] != '\0') {
      const ZOR_UC *t = Merge(&rec->mergedText, key, language, vargs);
      // Without a merged text the pointer keeps the stored field set above.
      if (t != nullptr) *text = t;
    }
  }
  // The detail has a slot of its own, so that it and the merged error text stay valid side by
  // side.
  if (detail != nullptr) {
    key = ErrGetFld(ERR_FLD_DETAIL_MSGNO);
    vargs = ErrGetFld(ERR_FLD_DETAIL_VARGS);
    if (key[0] != '\0') {
      const ZOR_UC *t = Merge(&rec->mergedDetail, key, language, vargs);
      if (t != nullptr) *detail = t;
    }
  }
  return ERR_OK;
}

int ErrGet(const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
           const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc, const ZOR_UC **detail,
           const ZOR_UC **syscall, const ZOR_UC **errno_str, const ZOR_UC **location,
           const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errno_text,
           const ZOR_UC **counter) {
  return ErrIGet(' ', component, version, module, line, text, rc, detail, syscall, errno_str,
                 location, time, release, errno_text, counter, nullptr, nullptr, nullptr, nullptr);
}

int ErrGetAll(const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
              const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc, const ZOR_UC **detail,
              const ZOR_UC **syscall, const ZOR_UC **errno_str, const ZOR_UC **location,
              const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errno_text,
              const ZOR_UC **counter, const ZOR_UC **descr_msgno, const ZOR_UC **descr_vargs,
              const ZOR_UC **detail_msgno, const ZOR_UC **detail_vargs) {
  return ErrIGet(' ', component, version, module, line, text, rc, detail, syscall, errno_str,
                 location, time, release, errno_text, counter, descr_msgno, descr_vargs,
                 detail_msgno, detail_vargs);
}

int ErrGetL(ZOR_UC language, const ZOR_UC **component, const ZOR_UC **version,
            const ZOR_UC **module, const ZOR_UC **line, const ZOR_UC **text, const ZOR_UC **rc,
            const ZOR_UC **detail, const ZOR_UC **syscall, const ZOR_UC **errno_str,
            const ZOR_UC **location, const ZOR_UC **time, const ZOR_UC **release,
            const ZOR_UC **errno_text, const ZOR_UC **counter) {
  return ErrIGet(language, component, version, module, line, text, rc, detail, syscall, errno_str,
                 location, time, release, errno_text, counter, nullptr, nullptr, nullptr, nullptr);
}

// Tests the length only: a block that ErrIGet would refuse as damaged or incomplete still counts
// as information.
int ErrIsAInfo() {
  ERR_INFO *rec = ErrIRecord(false);
  return rec != nullptr && rec->infoLen != 0 ? 1 : 0;
}

// Failures also give the empty string, so a caller cannot tell them from an empty field. Unlike
// ErrIGet, this does not check the eyecatchers.
const ZOR_UC *ErrGetFld(int field_no) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return cU("");
  if (rec->infoLen == 0 || rec->info == nullptr) {
    DPTRC(2, tf, cU("ErrGetFld: no error info available\n"));
    return cU("");
  }
  if (field_no < 0 || field_no >= ERR_FIELD_COUNT) return cU("");
  // An excessive length is cut to the area here, where ErrIGet returns an error.
  unsigned len = rec->infoLen > ERR_INFO_SIZE ? ERR_INFO_SIZE : rec->infoLen;
  int n = ErrICountFields(rec->info, len);
  if (n < ERR_FIELD_COUNT) {
    DPTRCERR(tf, cU("ErrIGet: error info incomplete (%d fields only)"), n);
    return cU("");
  }
  unsigned start = 0, flen = 0;
  if (!ErrIField(rec, field_no, &start, &flen)) return cU("");
  return rec->info + start;
}

// Fetches the whole set through ErrIGet and picks one entry. With a non-blank language, asking for
// any field in range may therefore rebuild both merged texts and invalidate pointers to the
// earlier ones.
const ZOR_UC *ErrGetFldL(int field_no, ZOR_UC language) {
  if (field_no < ERR_FLD_ERROR || field_no > ERR_FLD_LOCATION) return cU("");
  const ZOR_UC *f[ERR_FIELD_COUNT] = {};
  for (const ZOR_UC *&p : f) p = cU("");
  // Pointers in the order of ErrIGet, indexed by field number.
  if (ErrIGet(language, &f[4], &f[6], &f[7], &f[8], &f[2], &f[3], &f[9], &f[11], &f[12], &f[15],
              &f[10], &f[5], &f[13], &f[14], nullptr, nullptr, nullptr, nullptr) != ERR_OK)
    return cU("");
  return f[field_no];
}

// Exposes the record's own area, allocated if need be, so writing through the pointer alters the
// record. Both outputs are set even when ERR_ENOINFO is returned for an empty record.
int ErrGetAttr(ZOR_UC **area, unsigned *length) {
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  if (area != nullptr) *area = rec->info;
  if (length != nullptr) *length = rec->infoLen;
  return rec->infoLen == 0 ? ERR_ENOINFO : ERR_OK;
}
