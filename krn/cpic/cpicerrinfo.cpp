// Reading the error information of CPI-C calls back, and the error text of
// a partner's EBCDIC error record.
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpictrc.h"
#include "krn/dptrc/dptrc.h"
#include "zorresult.h"
#include "zoruc.h"

namespace {

// Letter of ErrGetL and ErrPrL for the texts as stored.
constexpr int CPIC_ERR_LANGUAGE_STORED = ' ';

// EBCDIC "FREE", the eyecatcher of a partner's error record.
constexpr ZOR_RAW cpic_cerr_eyecatcher[] = {0xC6, 0xD9, 0xC5, 0xC5};

constexpr ZOR_UC cpic_no_errinfo[] = cU("no ZOR ErrInfo available");

}  // namespace

namespace {

// The conversation whose verb runs on this thread, or null.
thread_local const CONV_PROTO *verb_conv = nullptr;

}  // namespace

CpicVerbErrTrace::CpicVerbErrTrace(const CONV_PROTO *entry) : prev_(verb_conv) {
  verb_conv = entry;
}

CpicVerbErrTrace::~CpicVerbErrTrace() { verb_conv = prev_; }

void CpicTrcErrInfo() {
  // A verb's failure belongs to its conversation: a reader of that trace
  // sees why the verb ended, at the conversation's own level.
  const CONV_PROTO *e = verb_conv;
  const bool on = e != nullptr ? e->trace_level >= DPTRC_FLOW : cpic_tl >= DPTRC_FLOW;
  if (!on) return;
  DpTrcEntry entry;
  DpTrc(e != nullptr ? static_cast<FILE *>(e->trace_file) : static_cast<FILE *>(cpic_tf),
        cU("%s\n"), ErrPr());
}

const ZOR_UC *ZOR_CMPERR() { return ErrIsAInfo() ? ErrPr() : cpic_no_errinfo; }

const ZOR_UC *ZOR_CMPERRL(int level) {
  return ErrIsAInfo() ? ErrPrL(static_cast<ZOR_UC>(level)) : cpic_no_errinfo;
}

int ZOR_ICMGERRL(int level, const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
                 const ZOR_UC **line, const ZOR_UC **text, int *rc, const ZOR_UC **detail,
                 const ZOR_UC **syscall, const ZOR_UC **errnoStr, const ZOR_UC **location,
                 const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errnoText,
                 const ZOR_UC **counter) {
  if (!ErrIsAInfo()) {
    if (cpic_tl >= DPTRC_FLOW) {
      DpTrcEntry entry;
      DpTrc(cpic_tf, cU("ZOR_ICMGERR: no ZOR ErrInfo available\n"));
    }
    if (rc != nullptr) *rc = 0;
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  const ZOR_UC *rcText = nullptr;
  ErrGetL(static_cast<ZOR_UC>(level), component, version, module, line, text, &rcText, detail,
          syscall, errnoStr, location, time, release, errnoText, counter);
  if (rc != nullptr) *rc = rcText != nullptr ? atoiUc(rcText) : 0;
  return CM_OK;
}

int ZOR_CMGERR(const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
               const ZOR_UC **line, const ZOR_UC **text, int *rc, const ZOR_UC **detail,
               const ZOR_UC **syscall, const ZOR_UC **errnoStr, const ZOR_UC **location,
               const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errnoText,
               const ZOR_UC **counter) {
  return ZOR_ICMGERRL(CPIC_ERR_LANGUAGE_STORED, component, version, module, line, text, rc, detail,
                      syscall, errnoStr, location, time, release, errnoText, counter);
}

int ZOR_CMGERRL(int level, const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
                const ZOR_UC **line, const ZOR_UC **text, int *rc, const ZOR_UC **detail,
                const ZOR_UC **syscall, const ZOR_UC **errnoStr, const ZOR_UC **location,
                const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errnoText,
                const ZOR_UC **counter) {
  return ZOR_ICMGERRL(level, component, version, module, line, text, rc, detail, syscall, errnoStr,
                      location, time, release, errnoText, counter);
}

int ZOR_CMERRNO(int *rc) {
  return ZOR_ICMGERRL(CPIC_ERR_LANGUAGE_STORED, nullptr, nullptr, nullptr, nullptr, nullptr, rc,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int ZOR_CMRSTERRNO() { return 0; }

namespace {
// A partner's error text: the calling thread's until its next one, readable
// after the thread ended until a later thread takes the slot.
struct PartnerErrorText {
  ZOR_UC text[CPIC_CERR_TEXT_MAX + 1];
};
ZorLasting<ZorResultStore<PartnerErrorText>> gPartnerErrorText;
}  // namespace

const ZOR_UC *ZOR_CMCERR(const ZOR_RAW *data, int *length) {
  if (data == nullptr || length == nullptr || *length <= CPIC_CERR_PREFIX) return nullptr;
  if (memcmp(data, cpic_cerr_eyecatcher, sizeof cpic_cerr_eyecatcher) != 0) return nullptr;
  // Bounded: the record comes from a partner, and a text longer than the
  // buffer is cut rather than written past it. Without room: null, the
  // length as it was.
  PartnerErrorText *mine = gPartnerErrorText.value.MineOrNull();
  if (mine == nullptr) return nullptr;
  ZOR_UC *text = mine->text;
  int n = *length - CPIC_CERR_PREFIX;
  if (n > CPIC_CERR_TEXT_MAX) n = CPIC_CERR_TEXT_MAX;
  E8nToUcn(text, data + CPIC_CERR_PREFIX, n);
  text[n] = cU('\0');
  int start = 0;
  while (start < n && text[start] == cU(' ')) ++start;
  *length = n - start;
  return text + start;
}
