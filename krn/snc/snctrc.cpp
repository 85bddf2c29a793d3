// SNC's trace: its own trace handle (ntf) written through the kernel's
// trace writer at the kernel's level, the error-line writer and the result
// line of every public call.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/snc/sncint.h"

// Formats SNC's messages into bounded local buffers and passes them to the kernel's trace writer
// through the shared handle ntf. Ordinary and error lines both end in WriteText, which adapts the
// character width. SncPApiTrace sits on top: it unpacks up to three described arguments of a
// public call, has a new failure recorded by SncPErrFunc, and then prints the result and the
// arguments as the trace level allows.
const char *const SNC_API_MODULE = "sncapi";

namespace {

constexpr size_t kLine = 1024;

// SNC's texts are 8-bit; the writer takes system characters.
void WriteText(const char *text) {
  if constexpr (sizeof(ZOR_UC) == 1) {
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    DpTrc(ntf, cU("%s"), reinterpret_cast<const ZOR_UC *>(text));
  } else {
    ZOR_UC wide[kLine];
    size_t i = 0;
    // Room is kept for the terminator, so at most 1023 characters are written. Going through
    // unsigned char keeps a byte such as 0xE4 at 0x00E4 instead of extending its sign.
    for (; text[i] != '\0' && i + 1 < kLine; ++i)
      wide[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(text[i]));
    wide[i] = 0;
    DpTrc(ntf, cU("%s"), wide);
  }
}

// The base name of a source path: error lines show the file, not the tree.
const char *BaseName(const char *file) {
  if (file == nullptr) return "";
  const char *slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// One argument as unpacked from the variable list. For a format, value is the format string and
// length the number it prints; for an address, value itself is printed. The pointers stay the
// caller's.
struct ApiArg {
  unsigned desc;
  const char *label;
  const void *value;
  long length;
};

const char *Direction(unsigned desc) {
  const bool in = desc & SNC_ARG_IN, out = desc & SNC_ARG_OUT;
  // Each result is four characters wide, so the labels line up; an argument that is both or
  // neither gets blanks.
  if (in && !out) return " in:";
  if (out && !in) return "out:";
  return "    ";
}

// The argument as the recorder shows it: a text as itself, a format as its
// formatted text, an address as "address = %p"; raw bytes as they are.
const void *RecordedValue(const ApiArg &a, char *scratch, size_t size, size_t *len, bool *text) {
  *text = true;
  *len = 0;
  // The length stays zero for texts built in scratch, which makes SncPErrFunc measure them. The
  // caller's scratch must live until that call is done.
  if (a.desc & SNC_ARG_ADDR) {
    snprintf(scratch, size, "address = %p", a.value);
    return scratch;
  }
  if (a.desc & SNC_ARG_FORMAT) {
    // The format may consume one unsigned long and nothing else, since no other argument is
    // passed.
    const char *fmt = a.value ? static_cast<const char *>(a.value) : "%lu";
    ZOR_DATA_FORMAT_BEGIN
    snprintf(scratch, size, fmt, static_cast<unsigned long>(a.length));
    ZOR_DATA_FORMAT_END
    return scratch;
  }
  if (a.desc & SNC_ARG_TEXT) {
    *len = static_cast<size_t>(a.length);
    return a.value ? a.value : "";
  }
  *text = false;
  *len = static_cast<size_t>(a.length);
  return a.value;
}

void PrintArg(const ApiArg &a) {
  const char *dir = Direction(a.desc);
  const char *label = a.label ? a.label : "";
  if (a.desc & SNC_ARG_HIDE) return;
  if (a.desc & SNC_ARG_TEXT) {
    const char *v = a.value ? static_cast<const char *>(a.value) : "";
    // A length of zero or less means the text is terminated and is measured here.
    int n = a.length > 0 ? static_cast<int>(a.length) : static_cast<int>(strlen(v));
    SncPDevTrace(DPTRC_ERR, "    %.16s %.32s = \"%.*s\"\n", dir, label, n, v);
  } else if (a.desc & SNC_ARG_FORMAT) {
    char text[300];
    const char *fmt = a.value ? static_cast<const char *>(a.value) : "%lu";
    ZOR_DATA_FORMAT_BEGIN
    snprintf(text, sizeof text, fmt, static_cast<unsigned long>(a.length));
    ZOR_DATA_FORMAT_END
    SncPDevTrace(DPTRC_ERR, "    %.16s %.32s = %.256s\n", dir, label, text);
  } else if (a.desc & SNC_ARG_ADDR) {
    SncPDevTrace(DPTRC_ERR, "    %.16s &%.32s = %p\n", dir, label, a.value);
  } else {
    size_t n = static_cast<size_t>(a.length);
    // Below level 4 the dump stops after 1024 bytes.
    SncPHexDump(DPTRC_ERR, label, a.value, n, ct_level >= 4 ? n : 1024);
  }
}

}  // namespace

void SncPDevTraceVar(int level, const char *format, va_list ap) {
  char text[kLine];
  vsnprintf(text, sizeof text, format, ap);
  DpTrcEntry entry(level);
  WriteText(text);
}

void SncPDevTrace(int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  SncPDevTraceVar(level, format, ap);
  va_end(ap);
}

void SncPDevTraceErr(const char *file, int line, const char *format, ...) {
  char message[kLine];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  char text[kLine + 128];
  // The file name is padded or cut to ten characters, so "sncsess.cpp" appears as "sncsess.cp".
  // The extra 128 bytes of text hold the prefix and this tail even when the message fills its
  // buffer.
  snprintf(text, sizeof text, "*** ERROR => %s [%-10.10s %3d]\n", message, BaseName(file), line);
  DpTrcEntry entry(0);
  WriteText(text);
}

void SncPCallDpTrc(int level, const char *format, const char *text) {
  // The format must take at most one string, because text is the sole argument handed on.
  ZOR_DATA_FORMAT_BEGIN
  SncPDevTrace(level, format, text);
  ZOR_DATA_FORMAT_END
}

void SncPApiTrace(SNC_HDL hdl, const char *function, int rc, unsigned flags, ...) {
  if (rc == SNCERR_OK && ct_level < 2) return;
  const bool failed = rc != SNCERR_OK;
  const char *prefix = "<<- ";
  bool record = false;
  if (failed && !SncPErrHasSncCode(rc)) {
    prefix = "<<- ERROR: ";
    record = true;
  }

  ApiArg args[3];
  int count = 0;
  va_list ap;
  va_start(ap, flags);
  for (int i = 0; i < 3; ++i) {
    // Each argument is described by six bits, the first in the lowest. Flags of 0x45 give 5 for
    // the first and 1 for the second; the third is zero and ends the list.
    unsigned desc = (flags >> (6 * i)) & 63;
    if (desc == 0) break;
    args[count].desc = desc;
    // Every described argument needs exactly a label, a pointer and a long, in this order. An int
    // passed as the length would be read wrongly by va_arg.
    args[count].label = va_arg(ap, const char *);
    args[count].value = va_arg(ap, const void *);
    args[count].length = va_arg(ap, long);
    ++count;
  }
  va_end(ap);
  const char *fn = function ? function : "?";

  if (record) {
    char scratch[300];
    size_t len = 0;
    bool text = true;
    const char *label = nullptr;
    const void *value = nullptr;
    if (count > 0) {
      label = args[0].label;
      value = RecordedValue(args[0], scratch, sizeof scratch, &len, &text);
    }
    // Recording comes before the level test below, so the error information is set even with the
    // trace off. The trace flag is left out because the result line is written here.
    SncPErrFunc(hdl, nullptr, rc, fn, nullptr, 0, 0, nullptr, label, value, len, SNC_API_MODULE, 0,
                SNC_ERR_ERRINFO | (text ? SNC_ERR_ARGTEXT : 0));
  }
  if (ct_level <= 0) return;
  DpTrcEntry entry(failed ? DPTRC_ERR : DPTRC_FLOW);
  SncPDevTrace(failed ? DPTRC_ERR : DPTRC_FLOW, "%.32s%.32s()==%.40s\n", prefix, fn,
               SncErrorName(rc));
  for (int i = 0; i < count; ++i) {
    // A failed call need not have filled its outputs, so they are not printed.
    if (failed && (args[i].desc & SNC_ARG_OUT)) continue;
    PrintArg(args[i]);
  }
}

int SncSetTraceFile(FILE *fp) {
  // The mutex guards the change of the shared handle. The previous file is not closed here and
  // remains the caller's.
  SncPMutexGuard lock;
  ntf = fp;
  return SNCERR_OK;
}
