// Diagnostics of the UTF-16 library (see u16.h). The library sits below the
// kernel's trace writer, so it frames and writes its own messages through a
// replaceable function.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "i18n/zoru16/nlsuip.h"
#include "i18n/zoru16/u16.h"

std::atomic<int> u16_trace_level{U16_TRACE_MEDIUM};
std::atomic<U16_TRACE_FUNC> u16_trace_func{u16_trace_to_stderr};

namespace {

constexpr size_t kMsgSize = 1024;
constexpr size_t kCmdlineMax = 256;
constexpr char kEndLine[] = "--- Unicode interface ------ End of message ------";

// The stored command line and whether a message showed it since it was
// stored; a mutex keeps a message from reading a half-stored text.
std::mutex g_cmd_mtx;
char g_cmdline[kCmdlineMax + 1];
bool g_cmdline_traced = false;

// Guard of dbgAlignCheckStringU16 against reporting from inside a report.
std::atomic<int> g_no_recursive{0};

void Emit(const char *text, size_t len) {
  U16_TRACE_FUNC f = u16_trace_func.load();
  (f ? f : u16_trace_to_stderr)(text, len);
}

void EmitStr(const char *text) { Emit(text, std::strlen(text)); }

bool Reporting(int above = 0) { return u16_trace_level.load() > above; }

// Appends printf output to buf[len..cap), cutting at the capacity.
__attribute__((format(printf, 4, 5))) void Append(char *buf, size_t cap, size_t &len,
                                                  const char *fmt, ...) {
  if (len + 1 >= cap) return;
  va_list ap;
  va_start(ap, fmt);
  int r = std::vsnprintf(buf + len, cap - len, fmt, ap);
  va_end(ap);
  if (r < 0) return;
  len += static_cast<size_t>(r) < cap - len ? static_cast<size_t>(r) : cap - len - 1;
}

// Decodes one sequence of one to three bytes at p; the report knows no
// longer ones, so a four-byte lead is where it sees the invalid input.
// Returns the number of bytes of a valid sequence (value in *v), or 0 when
// invalid with *bad the bytes belonging to the broken sequence (lead byte
// up to and including the first byte that broke it).
size_t DecodeOne(const unsigned char *p, char32_t *v, size_t *bad) {
  unsigned char b = p[0];
  size_t need;
  char32_t val;
  if (b < 0x80) {
    *v = b;
    return 1;
  } else if (b >= 0xC0 && b < 0xE0) {
    need = 1, val = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    need = 2, val = b & 0x0F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t j = 1; j <= need; ++j) {
    if ((p[j] & 0xC0) != 0x80) {
      *bad = j + 1;
      return 0;
    }
    val = val << 6 | (p[j] & 0x3F);
  }
  *v = val;
  return need + 1;
}

}  // namespace

void u16_trace_to_stderr(const char *text, size_t len) { NlsuiPWriteErr(text, len); }

void u16_set_trace_func(U16_TRACE_FUNC func) {
  if (func) u16_trace_func.store(func);
}

void u16_set_trace(U16_TRACE_FUNC func, int level) {
  int old = u16_trace_level.exchange(level);
  if (func) u16_trace_func.store(func);
  if (old <= U16_TRACE_MEDIUM && level == U16_TRACE_NONE) return;
  const char *name = level == U16_TRACE_NONE     ? "none"
                     : level == U16_TRACE_LOW    ? "low"
                     : level == U16_TRACE_MEDIUM ? "medium"
                     : level == U16_TRACE_HIGH   ? "high"
                                                 : "";
  std::string text = std::string("U16 trace level set to ") + name;
  u16_traceMsg(text.c_str(), "u16_aux_mt", 113, 1);
}

void u16_set_cmdline(const char *text) {
  std::lock_guard<std::mutex> lock(g_cmd_mtx);
  size_t n = text ? strnlen(text, kCmdlineMax) : 0;
  if (n) std::memcpy(g_cmdline, text, n);
  g_cmdline[n] = 0;
  g_cmdline_traced = false;
}

void u16_traceMsg(const char *text, const char *file, int line, int withEnd) {
  char buf[kMsgSize];
  size_t len = 0;
  if (!file) file = "";
  if (!text) text = "";
  size_t flen = std::strlen(file);
  const char *dots = flen > 60 ? "..." : "";
  const char *fshown = flen > 60 ? file + flen - 57 : file;
  Append(buf, sizeof buf, len, "--- Unicode interface [%s%.60s line %d] pid = %d time = %ld:\n",
         dots, fshown, line, NlsuiPGetPid(), static_cast<long>(std::time(nullptr)));
  {
    std::lock_guard<std::mutex> lock(g_cmd_mtx);
    if (!g_cmdline_traced) {
      Append(buf, sizeof buf, len, "Cmdline : %s\n\n", g_cmdline);
      g_cmdline_traced = true;
    }
  }
  // The end line and its newline always fit behind a cut text.
  size_t reserve = withEnd ? sizeof kEndLine + 1 : 1;
  size_t room = sizeof buf - len > reserve ? sizeof buf - len - reserve : 0;
  size_t tlen = strnlen(text, room);
  std::memcpy(buf + len, text, tlen);
  len += tlen;
  if (withEnd) {
    buf[len++] = '\n';
    std::memcpy(buf + len, kEndLine, sizeof kEndLine - 1);
    len += sizeof kEndLine - 1;
  }
  buf[len] = 0;
  Emit(buf, len);
}

void u16_endTraceMsg() { EmitStr(kEndLine); }

void u16_rawDump(const unsigned char *bytes, int n) {
  for (int off = 0; off < n; off += 16) {
    int k = n - off < 16 ? n - off : 16;
    char line[80];
    size_t len = 0;
    for (int i = 0; i < k; ++i) Append(line, sizeof line, len, " %02x", bytes[off + i]);
    while (len < 48) line[len++] = ' ';
    line[len++] = ' ';
    line[len++] = '|';
    for (int i = 0; i < 16; ++i) {
      unsigned char b = i < k ? bytes[off + i] : ' ';
      line[len++] = i < k ? (b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.') : ' ';
    }
    line[len++] = '|';
    line[len] = 0;
    Emit(line, len);
  }
}

void u16_charDump(const ZOR_UTF16 *units, int n) {
  for (int off = 0; off < n; off += 8) {
    int k = n - off < 8 ? n - off : 8;
    char line[80];
    size_t len = 0;
    for (int i = 0; i < k; ++i) Append(line, sizeof line, len, " %04x", units[off + i]);
    while (len < 40) line[len++] = ' ';
    line[len++] = ' ';
    line[len++] = ' ';
    line[len++] = '|';
    for (int i = 0; i < 8; ++i) {
      ZOR_UTF16 u = i < k ? units[off + i] : u' ';
      line[len++] = i < k ? (u >= 0x20 && u <= 0x7F ? static_cast<char>(u) : '.') : ' ';
    }
    line[len++] = '|';
    line[len] = 0;
    Emit(line, len);
  }
}

void u16_rawAndCharDump(const U16_INVALID_SEQ *seq, const ZOR_UTF16 *first, const ZOR_UTF16 *end) {
  if (seq) {
    int count = seq->count < sizeof seq->bytes ? seq->count : sizeof seq->bytes;
    u16_rawDump(seq->bytes, count);
  }
  EmitStr("Characters previously read:");
  if (first && end && end > first) {
    ptrdiff_t k = end - first < 80 ? end - first : 80;
    u16_charDump(end - k, static_cast<int>(k));
  }
}

void u16_rawStrDump(const char *text) {
  if (!text) return;
  u16_rawDump(reinterpret_cast<const unsigned char *>(text), static_cast<int>(strnlen(text, 80)));
}

void u16_rawFileDumpOpt(FILE *f) {
  const char *env = std::getenv("NLSUI_FILE_TRACE");
  if (!f || !env || !*env || std::strcmp(env, "0") == 0) return;
  unsigned char bytes[80];
  int n = 0;
  for (int c; n < 80 && (c = std::fgetc(f)) != EOF;) bytes[n++] = static_cast<unsigned char>(c);
  u16_rawDump(bytes, n);
}

void u16_malloc_error(const char *name, const char *file, int line) {
  if (Reporting()) {
    char text[128];
    std::snprintf(text, sizeof text, "%.64s : malloc : Out of memory.", name ? name : "");
    NlsuiPWriteErr(text, std::strlen(text));
    u16_traceMsg(text, file, line, 1);
  }
  errno = ENOMEM;
}

void u16_array_short(const char *sizeName, const char *function, const char *arrayName,
                     const char *file, int line) {
  if (!Reporting()) return;
  char text[256];
  std::snprintf(text, sizeof text, "Function %.64s :\nArray %.32s length %.32s is too small.",
                function ? function : "", arrayName ? arrayName : "", sizeName ? sizeName : "");
  u16_traceMsg(text, file, line, 1);
}

void u16_utf8conv_error(ZOR_UTF16 *dst, const char *src, size_t n, const char *file, int line,
                        const char *function) {
  if (!Reporting() || !src) return;
  int saved = errno;
  // Decode again to find the first invalid sequence, keeping the last 80
  // units for the dump (and writing them into dst, as far as n allows).
  const auto *p = reinterpret_cast<const unsigned char *>(src);
  ZOR_UTF16 ring[80];
  size_t produced = 0;
  U16_INVALID_SEQ seq{0, {0, 0, 0, 0}};
  bool found = false;
  auto put = [&](ZOR_UTF16 u) {
    if (dst) dst[produced] = u;
    ring[produced % 80] = u;
    ++produced;
  };
  while (n > 0 && *p != 0 && !(dst && produced >= n)) {
    char32_t v;
    size_t bad = 0;
    size_t used = DecodeOne(p, &v, &bad);
    if (used == 0) {
      seq.count = static_cast<unsigned char>(bad);
      std::memcpy(seq.bytes, p, bad);
      found = true;
      break;
    }
    put(static_cast<ZOR_UTF16>(v));
    p += used;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%.50s encountered invalid UTF-8%s", function ? function : "",
                found ? "" : " (but where?)");
  u16_traceMsg(text, file, line, 0);
  // Unroll the ring into order for the dump.
  size_t k = produced < 80 ? produced : 80;
  ZOR_UTF16 last[80];
  for (size_t i = 0; i < k; ++i) last[i] = ring[(produced - k + i) % 80];
  u16_rawAndCharDump(&seq, last, last + k);
  EmitStr("All bytes to process");
  u16_rawStrDump(src);
  u16_endTraceMsg();
  errno = saved;
}

void u16_internalErrorMsg(const char *file, int line) {
  if (Reporting()) u16_traceMsg("Internal error", file, line, 1);
}

void u16_unknownFormatStr(const ZOR_UTF16 *spec, int unit, const char *file, int line) {
  if (!Reporting(3)) return;
  char text[128];
  size_t len = 0;
  Append(text, sizeof text, len, "Error in format string at or near '%c':\n",
         static_cast<char>(unit & 0xFF));
  for (; spec && *spec && len < sizeof text - 1; ++spec)
    text[len++] = static_cast<char>(*spec & 0xFF);
  text[len] = 0;
  u16_traceMsg(text, file, line, 1);
}

void u16_traceFopen(const char *path, int fd, const char *function, const char *file, int line) {
  if (!Reporting()) return;
  if (!path) path = "";
  size_t plen = std::strlen(path);
  char text[256];
  std::snprintf(text, sizeof text, "%.10s \"%s%s\" (fileno 0x%x)", function ? function : "",
                plen > 80 ? "..." : "", plen > 80 ? path + plen - 80 : path, fd);
  u16_traceMsg(text, file, line, 1);
}

const ZOR_UTF16 *dbgAlignCheckStringU16(const ZOR_UTF16 *p) {
  if ((reinterpret_cast<uintptr_t>(p) & 1u) == 0 || !Reporting()) return p;
  if (g_no_recursive.exchange(1) != 0) return p;
  char text[160];
  std::snprintf(text, sizeof text,
                "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n%.40s",
                reinterpret_cast<const char *>(p));
  u16_traceMsg(text, "<unknown>", 0, 1);
  g_no_recursive.store(0);
  return p;
}

void *nlsui_cast_raw2uc(void *p, const ZOR_UTF16 *file, int line) {
  if ((reinterpret_cast<uintptr_t>(p) & 1u) == 0) return p;
  // An odd address used as ZOR_UTF16* is a caller's bug; inside a Java
  // process it is reported and refused instead of stopping the process. The
  // report goes to stderr itself, whatever the trace level, as the stop's
  // last words did.
  char name[512] = "";
  if (file) {
    nlsui_U2sToUtf8s_checked(name, file, sizeof name, __FILE__, __LINE__, "nlsui_cast_raw2uc",
                             "name", "MAX_FILENAME_LN");
    name[sizeof name - 1] = 0;
  }
  char text[700];
  int n =
      std::snprintf(text, sizeof text,
                    "ERROR: Casting an odd adress to ZOR_UTF16* in file %s, line %d", name, line);
  NlsuiPWriteErr(text, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1));
  const char *chk = std::getenv("ZORCASTRAW2UCCHK");
  if (chk && std::strcmp(chk, "0") == 0) return p;
  errno = EINVAL;
  return nullptr;
}
