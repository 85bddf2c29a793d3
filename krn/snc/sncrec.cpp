// The recorder of every SNC failure: status texts from the GSS-API library,
// the session's saved first error, the trace lines and the thread's error
// information.
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/snc/sncint.h"

namespace {

// Turns one failure into a saved record, trace lines and an error-information entry. The status
// texts are fetched from the adapter's library first, because the three outputs share them, and
// the library's buffers are released once the texts have been copied. A session handle carries the
// state between calls: its failure count decides whether a failure is treated as the first, and
// last_error owns the saved record. Without a valid handle the failure is still reported, but its
// record is freed at the end.
constexpr const char *kErrPrefix = "*** ERROR => ";
constexpr int kStatusMax = 300;
constexpr int kArgMax = 260;

// The part of a major status that is shown: the routine error, except that
// for GSS_S_FAILURE a calling error takes its place when present, else the
// supplementary information.
OM_uint32 ShownMajor(OM_uint32 maj) {
  // With GSS_S_FAILURE as 0x000D0000, a major of 0x010D0000 is shown as its calling error
  // 0x01000000, and 0x000D0001 as its supplementary bit 0x00000001. The specific routine errors
  // are returned as they are, without their other bits.
  OM_uint32 routine = GSS_ROUTINE_ERROR(maj);
  if (routine != GSS_S_FAILURE) return routine;
  if (GSS_CALLING_ERROR(maj) != 0) return GSS_CALLING_ERROR(maj);
  if (GSS_SUPPLEMENTARY_INFO(maj) != 0) return GSS_SUPPLEMENTARY_INFO(maj);
  return GSS_S_FAILURE;
}

// One status text from the library; an empty text or no library gives
// "Unknown Code". The library's buffer is handed back through *held.
std::string StatusText(SNC_HDL hdl, SNC_ADAPTER *ad, OM_uint32 code, int kind, bool *failed,
                       gss_buffer_desc *held) {
  *held = gss_buffer_desc{0, nullptr};
  std::string text;
  if (ad != nullptr) {
    OM_uint32 minor = 0, msg_ctx = 0;
    // msg_ctx starts at zero and the call is made once, so the first message is taken even when
    // the library has more for this code.
    OM_uint32 maj = SncPFn<GSS_DISPLAY_STATUS_FN>(ad, SNC_FN_DISPLAY_STATUS)(
        &minor, code, kind, ad->mech_oid, &msg_ctx, held);
    // The upper 16 bits hold the calling and routine errors; supplementary bits alone do not count
    // as failure.
    if ((maj & 0xFFFF0000u) != 0) {
      *failed = true;
      if (ct_level >= 1)
        SncPDevTrace(DPTRC_ERR,
                     kind == GSS_C_GSS_CODE
                         ? "%.32s%.32s: gss_display_status(%.32s,maj_stat=0x%08lx) failed!\n"
                         : "%.32s%.32s: gss_display_status(%.32s,min_stat=0x%08lx) failed\n",
                     kErrPrefix, "SncPErrFunc", ad->short_name, static_cast<unsigned long>(code));
    } else if (held->value != nullptr && held->length > 0) {
      // The length bounds the read and a terminator inside it ends the text, so the library need
      // not terminate its buffer.
      text.assign(static_cast<const char *>(held->value),
                  strnlen(static_cast<const char *>(held->value), held->length));
    }
  } else {
    *failed = true;
  }
  if (text.empty()) {
    char unknown[40];
    snprintf(unknown, sizeof unknown, "Unknown Code 0x%08lx", static_cast<unsigned long>(code));
    text = unknown;
  }
  return text;
}

void ReleaseStatus(SNC_HDL hdl, SNC_ADAPTER *ad, gss_buffer_desc *buf) {
  // A buffer that was never filled has a null value and needs no library call.
  if (ad == nullptr || buf->value == nullptr) return;
  OM_uint32 minor = 0;
  OM_uint32 maj = SncPFn<GSS_RELEASE_BUFFER_FN>(ad, SNC_FN_RELEASE_BUFFER)(&minor, buf);
  // A failed release is reported through SncPErrFunc again, with the trace flag alone, so it makes
  // no error-information entry of its own.
  if (maj != GSS_S_COMPLETE)
    SncPErrFunc(hdl, ad, SNCERR_PLAUSI, "SncPErrFunc", "gss_release_buffer", maj, minor,
                "Cleanup: trying to release buffer failed", nullptr, nullptr, 0, __FILE__, __LINE__,
                SNC_ERR_TRACE);
}

// The text of the error-information entry: three parts, a line break after
// the first when it is not empty and between the other two when both are
// there.
std::string ErrInfoText(const char *p1, const char *p2, const char *p3) {
  char out[300];
  const char *sep1 = p1[0] ? "\n" : "";
  const char *sep2 = (p2[0] && p3[0]) ? "\n" : "";
  // The precisions add up to 60 + 2 + 70 + 2 + 120 = 254 characters, so the result fits in out
  // with its terminator.
  snprintf(out, sizeof out, "%.60s%.2s%.70s%.2s%.120s", p1, sep1, p2, sep2, p3);
  return out;
}

}  // namespace

void SncPErrFunc(SNC_HDL hdl, SNC_ADAPTER *adapter, int rc, const char *function,
                 const char *gss_call, OM_uint32 maj_stat, OM_uint32 min_stat, const char *message,
                 const char *arg_name, const void *arg_value, size_t arg_len, const char *module,
                 unsigned long line, int flags) {
  const bool arg_text = (flags & SNC_ERR_ARGTEXT) != 0;
  // For a text, length zero means "measure it", and the value must then be terminated. For raw
  // bytes zero really means no bytes.
  if (arg_text && arg_value != nullptr && arg_len == 0)
    arg_len = strlen(static_cast<const char *>(arg_value));
  // An invalid handle is treated as none, so its fields are neither read nor changed from here on.
  if (!SncPValidHdl(hdl)) hdl = nullptr;
  if (adapter == nullptr) adapter = SncPAdapterOf(hdl);

  bool first = true;
  if (hdl != nullptr) {
    hdl->err_count = static_cast<uint8_t>(hdl->err_count + 1);
    // SncPSessionCleanup sets the count back to zero, so the next failure counts as the first
    // again and replaces a record left from before.
    first = hdl->err_count <= 1;
    if (first) {
      if (hdl->last_error != nullptr) SncPXFree(&hdl->last_error);
      hdl->last_maj_stat = maj_stat;
      hdl->last_min_stat = min_stat;
    }
  }

  bool display_failed = false;
  OM_uint32 shown = maj_stat;
  std::string maj_text, min_text;
  gss_buffer_desc maj_buf{0, nullptr}, min_buf{0, nullptr};
  if (maj_stat != 0) {
    shown = ShownMajor(maj_stat);
    maj_text = "GSS-API(maj): " +
               StatusText(hdl, adapter, shown, GSS_C_GSS_CODE, &display_failed, &maj_buf)
                   .substr(0, kStatusMax);
    // A minor status is looked up only beside a major one; its code belongs to the mechanism and
    // is asked for as such.
    if (min_stat != 0)
      min_text = "GSS-API(min): " +
                 StatusText(hdl, adapter, min_stat, GSS_C_MECH_CODE, &display_failed, &min_buf)
                     .substr(0, kStatusMax);
  }

  // Argument in its saved form: name="value" for text, else the raw bytes.
  std::string arg;
  bool have_arg = arg_value != nullptr;
  if (have_arg) {
    if (arg_text) {
      char t[400];
      // At most 100 + 2 + 260 + 1 = 363 characters result, which fits in t. The precision also
      // keeps the read within arg_len when the text has no terminator.
      snprintf(t, sizeof t, "%.100s=\"%.*s\"", arg_name ? arg_name : "arg",
               static_cast<int>(arg_len < static_cast<size_t>(kArgMax) ? arg_len : kArgMax),
               static_cast<const char *>(arg_value));
      arg = t;
    } else {
      // The bytes are copied with their explicit length, so zero bytes among them survive.
      arg.assign(static_cast<const char *>(arg_value), arg_len);
    }
  }
  const char *fn = function ? function : "?";
  const char *mod = module ? module : "?";
  const char *msg = message ? message : "";
  const char *call = gss_call ? gss_call : "";

  // One block: the record, then its texts.
  const size_t texts = strlen(fn) + strlen(mod) + strlen(call) + maj_text.size() + min_text.size() +
                       strlen(msg) + arg.size() + 7;
  auto *rec = static_cast<SNC_SAVED_ERROR *>(SncPXAlloc(sizeof(SNC_SAVED_ERROR) + texts, true));
  if (rec != nullptr) {
    char *p = reinterpret_cast<char *>(rec + 1);
    // Copies n bytes, terminates them and moves p behind them, returning where the copy starts. As
    // all strings lie behind the record, one SncPXFree releases everything.
    auto put = [&p](const char *s, size_t n) {
      char *at = p;
      memcpy(p, s, n);
      p[n] = '\0';
      p += n + 1;
      return at;
    };
    rec->function = put(fn, strlen(fn));
    rec->module = put(mod, strlen(mod));
    rec->gss_call = put(call, strlen(call));
    rec->maj_text = put(maj_text.data(), maj_text.size());
    rec->min_text = put(min_text.data(), min_text.size());
    // This pointer is taken from the adapter and not copied into the block, unlike the strings
    // around it.
    rec->adapter = adapter ? adapter->ident : nullptr;
    rec->message = put(msg, strlen(msg));
    rec->argument = have_arg ? put(arg.data(), arg.size()) : nullptr;
    rec->arg_len = arg.size();
    // The record keeps the reduced status that matches maj_text; the handle's last_maj_stat keeps
    // the full value.
    rec->maj_stat = shown;
    rec->min_stat = min_stat;
    rec->line = line;
    rec->code = rc;
    rec->display_failed = display_failed;
    rec->arg_printable = have_arg && arg_text;
  } else {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s: unable to save error information", "SncPErrFunc");
  }

  if (rec != nullptr && (flags & SNC_ERR_TRACE) && ct_level >= 1) {
    DpTrcEntry entry(DPTRC_ERR);
    SncPDevTrace(DPTRC_ERR, "%.32s%.32s()==%.32s  [%.15s %u]\n", kErrPrefix, fn, SncErrorName(rc),
                 mod, static_cast<unsigned>(line));
    if (!maj_text.empty()) SncPDevTrace(DPTRC_ERR, "      %.256s\n", maj_text.c_str());
    if (!min_text.empty()) SncPDevTrace(DPTRC_ERR, "      %.256s\n", min_text.c_str());
    if (!have_arg || arg_text) {
      if (msg[0]) SncPDevTrace(DPTRC_ERR, "    %.256s\n", msg);
      if (have_arg && !arg.empty()) SncPDevTrace(DPTRC_ERR, "    %.256s\n", arg.c_str());
    } else {
      // Level 1 dumps up to 256 bytes of a raw argument, level 2 up to 1024, and higher levels the
      // whole of it.
      size_t limit = ct_level <= 1 ? 256 : ct_level == 2 ? 1024 : arg.size();
      SncPHexDump(DPTRC_ERR, msg, arg.data(), arg.size(), limit);
    }
  }

  // Later failures of the same session leave the thread's entry alone, so a follow-up error does
  // not hide the cause. Without a handle, first stays true and each call sets it.
  if (rec != nullptr && (flags & SNC_ERR_ERRINFO) && first) {
    const char *argpart = (have_arg && arg_text) ? arg.c_str() : "";
    std::string text;
    // The entry has room for three parts. With both GSS texts present, the third is the text
    // argument if there is one, else the message; without GSS texts, the error's name and
    // description fill in.
    if (!maj_text.empty() && !min_text.empty())
      text = ErrInfoText(maj_text.c_str(), min_text.c_str(), have_arg && arg_text ? argpart : msg);
    else if (!maj_text.empty())
      text = ErrInfoText(maj_text.c_str(), msg, argpart);
    else
      text = ErrInfoText(SncErrorName(rc), msg[0] ? msg : SncErrorDescription(rc), argpart);
    SncPErrSetSys(mod, static_cast<int>(line), (flags & SNC_ERR_LOG) ? 1 : 0, text.c_str(), rc, fn,
                  call);
  }

  ReleaseStatus(hdl, adapter, &maj_buf);
  ReleaseStatus(hdl, adapter, &min_buf);

  if (rec == nullptr) return;
  // A handle whose slot is empty takes ownership of the record. In the other cases the block is
  // freed here.
  if (hdl != nullptr && hdl->last_error == nullptr)
    hdl->last_error = rec;
  else
    SncPXFree(&rec);
}
