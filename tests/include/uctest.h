// Test helpers for system text (ZOR_UC) that read the same in either width.
// Expectations are written as narrow literals; a system text is compared
// through Narrow, which keeps each character of 8 bits as its byte (ISO
// 8859-1, as the 8-bit build has it) and shows a wider one as "\u{hex}", so
// a wrong wide character never compares equal by accident.
#pragma once

#include <cstdio>
#include <string>

#include "zortypes.h"

using UcString = std::basic_string<ZOR_UC>;

// A system text as narrow bytes (see above): up to its terminator, or
// exactly n characters (terminators included) when n is given; null gives
// "(null)".
inline std::string Narrow(const ZOR_UC *s, size_t n = std::string::npos) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (size_t i = 0; n == std::string::npos ? s[i] != 0 : i < n; ++i) {
    unsigned v = static_cast<std::make_unsigned_t<ZOR_UC>>(s[i]);
    if (v <= 0xFF) {
      out += static_cast<char>(v);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u{%x}", v);
      out += hex;
    }
  }
  return out;
}
inline std::string Narrow(const UcString &s) { return Narrow(s.c_str(), s.size()); }
#if ZOR_UC_WIDTH == 16
// A narrow text as it stands, so that a test compares narrow and system
// texts alike.
inline std::string Narrow(const char *s) { return s == nullptr ? "(null)" : s; }
#endif

// What a trace file or stream received, as text: the bytes themselves in
// the 8-bit width; in the 16-bit width the file holds UTF-16 units (in the
// machine's order, little-endian here), shown through Narrow. A stray odd
// byte at the end shows as "\u{odd}".
inline std::string TraceText(const std::string &bytes) {
#if ZOR_UC_WIDTH == 16
  UcString units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<ZOR_UC>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  std::string out;
  for (ZOR_UC u : units) out += u == 0 ? std::string(1, '\0') : Narrow(&u, 1);
  if (bytes.size() % 2 != 0) out += "\\u{odd}";
  return out;
#else
  return bytes;
#endif
}

// All that a trace file holds so far, as text (TraceText); the file is left
// positioned at its end, so later lines go on there.
inline std::string TraceFileText(FILE *fp) {
  if (fp == nullptr) return "(no trace file)";
  std::fflush(fp);
  std::string out;
  std::rewind(fp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  std::fseek(fp, 0, SEEK_END);
  return TraceText(out);
}

// Points a trace handle and its level (the library's, the CPI-C layer's or
// a conversation's) at a temporary file for a scope. Text() puts both back
// and gives what was written.
template <class Handle, class Level>
class ScopedTraceFile {
 public:
  ScopedTraceFile(Handle &handle, Level &level, int to)
      : handle_(handle),
        level_(level),
        savedFile_(static_cast<FILE *>(handle)),
        savedLevel_(static_cast<int>(level)) {
    file_ = std::tmpfile();
    handle_ = file_;
    level_ = to;
  }
  ~ScopedTraceFile() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  ScopedTraceFile(const ScopedTraceFile &) = delete;
  ScopedTraceFile &operator=(const ScopedTraceFile &) = delete;
  bool Ok() const { return file_ != nullptr; }
  std::string Text() {
    Restore();
    return TraceFileText(file_);
  }

 private:
  void Restore() {
    if (!active_) return;
    handle_ = savedFile_;
    level_ = savedLevel_;
    active_ = false;
  }
  Handle &handle_;
  Level &level_;
  FILE *savedFile_;
  int savedLevel_;
  FILE *file_ = nullptr;
  bool active_ = true;
};

// Bytes of one character in a trace file: sizes in bytes of trace files
// differ by width.
constexpr long kTraceUnitBytes = sizeof(ZOR_UC);

// The C library's %p begins "0x"; the UTF-16 formatting engine of the
// 16-bit width prints the hex digits alone.
#if ZOR_UC_WIDTH == 16
constexpr const char *kUcPointerPrefix = "";
#else
constexpr const char *kUcPointerPrefix = "0x";
#endif

// An error or warning line's text followed by the head of its location:
// " [", the module or file name cut or padded to 12 characters, and the
// blank before the line number.
inline std::string LocatedText(const std::string &text, const char *location) {
  char loc[16];
  std::snprintf(loc, sizeof loc, "%-12.12s", location);
  return text + " [" + loc + " ";
}

// A narrow text made into system text byte by byte (ISO 8859-1), for texts
// a test builds at run time.
inline UcString Widen(const std::string &s) {
  UcString out;
  for (char c : s) out += static_cast<ZOR_UC>(static_cast<unsigned char>(c));
  return out;
}
