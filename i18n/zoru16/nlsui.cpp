// Start-up of the UTF-16 library, checked conversions, the converted command
// line and environment, and the forwarders to the diagnostics (see u16.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/nlsuip.h"
#include "i18n/zoru16/u16.h"

// Converts the command line and the environment to UTF-16 arrays, and wraps single conversions so
// that failures reach the u16_ diagnostics and errno. Both arrays are built by ConvertArray, which
// returns separately allocated strings behind a null-terminated pointer array, the layout
// nlsui_freeenvironU walks to release them. The checked converters hand back the plain converter's
// result and only add the report, so callers still have to test it. The other functions set this
// process-wide flag, store a shortened ASCII command line or pass their arguments straight on.
std::atomic<int> ZorWith7bitUnicode{0};

namespace {

constexpr size_t kCmdlineMax = 256;

// Selects the name used in reports and also what a bad string does: it fails the whole command
// line but is left out of the environment.
enum class ArrayMode { kCommandLine, kEnvironment };

const char *ModeName(ArrayMode mode) {
  return mode == ArrayMode::kCommandLine ? "Command Line Conversion" : "Environment Conversion";
}

void FreeStrings(ZOR_UTF16 **array, size_t n) {
  for (size_t i = 0; i < n; ++i) std::free(array[i]);
  std::free(array);
}

// One routine for both arrays. A failure is reported and returned as null
// with errno set; the process goes on (it is a Java process: ending it for
// one bad argument or a short heap is never the right answer).
ZOR_UTF16 **ConvertArray(ArrayMode mode, size_t count, char **strs) {
  const char *name = ModeName(mode);
  // The extra zeroed slot holds the terminator, so a count of 0 still gives a valid empty array.
  auto **array = static_cast<ZOR_UTF16 **>(std::calloc(count + 1, sizeof(ZOR_UTF16 *)));
  if (!array) {
    u16_malloc_error(name, __FILE__, __LINE__);
    errno = ENOMEM;
    return nullptr;
  }
  // k counts converted strings and i the inputs. If the second of three environment entries fails,
  // the other two land in slots 0 and 1 and the null in slot 2, leaving no gap that would end the
  // array early.
  size_t k = 0;
  for (size_t i = 0; i < count; ++i) {
    const char *s = strs[i] ? strs[i] : "";
    size_t bytes = std::strlen(s);
    // A UTF-8 text never needs more units than it has bytes.
    auto *buf = static_cast<ZOR_UTF16 *>(std::malloc(sizeof(ZOR_UTF16) * (bytes + 1)));
    if (!buf) {
      u16_malloc_error(name, __FILE__, __LINE__);
      // Only the first k slots own strings at this point.
      FreeStrings(array, k);
      errno = ENOMEM;
      return nullptr;
    }
    if (Utf8sToU2s(buf, s, bytes + 1) < 0) {
      u16_utf8conv_error(buf, s, bytes + 1, __FILE__, __LINE__, name);
      std::free(buf);
      if (mode == ArrayMode::kCommandLine) {
        FreeStrings(array, k);
        errno = EILSEQ;
        return nullptr;
      }
      continue;  // the environment keeps the entries it can convert
    }
    array[k++] = buf;
  }
  array[k] = nullptr;
  return array;
}

}  // namespace

void nlsui_initialize() {}
void nlsui_addIcuSearchPath(const ZOR_UC *) {}
int useFallBackCtype() { return 0; }
void nlsui_set7bitUnicode() { ZorWith7bitUnicode.store(1); }

const char *nlsmchk_id() { return "@(#) $Id: nlsui.cpp zorkiv3 UTF-16 library rev 1 $"; }

void nlsui_store_cmdline(int argc, char **argv) {
  std::string text;
  for (int i = 0; i < argc && argv && text.size() < kCmdlineMax; ++i) {
    if (i > 0) text += ' ';
    // Replacement is by byte, so a two-byte UTF-8 character shows as "##". Both loops stop at 256
    // characters, counting the spaces between arguments.
    for (const char *p = argv[i] ? argv[i] : ""; *p && text.size() < kCmdlineMax; ++p)
      text += static_cast<unsigned char>(*p) >= 0x80 ? '#' : *p;
  }
  if (text.size() > kCmdlineMax) text.resize(kCmdlineMax);
  u16_set_cmdline(text.c_str());
}

size_t nlsui_U2sToUtf8s_checked(char *dst, const ZOR_UTF16 *src, size_t size, const char *file,
                                int line, const char *function, const char *arrayName,
                                const char *sizeName) {
  size_t r = U2sToUtf8s(dst, src, size);
  // A result equal to size means the buffer was filled with no room left for the terminator.
  if (r == size) {
    u16_array_short(sizeName, function, arrayName, file, line);
    errno = ENAMETOOLONG;
  }
  return r;
}

ptrdiff_t nlsui_Utf8sToU2s_checked(ZOR_UTF16 *dst, const char *src, size_t size, const char *file,
                                   int line, const char *function, const char *arrayName,
                                   const char *sizeName) {
  ptrdiff_t r = Utf8sToU2s(dst, src, size);
  // The sign is tested first, because a negative result cast to size_t would become a huge count.
  if (r < 0) {
    u16_utf8conv_error(dst, src, size, file, line, function);
    errno = EILSEQ;
  } else if (static_cast<size_t>(r) == size) {
    u16_array_short(sizeName, function, arrayName, file, line);
    errno = ENAMETOOLONG;
  }
  return r;
}

ZOR_UTF16 **nlsui_alloc_wcsar(int argc, char **argv) {
  // No arguments with a null argv is accepted and gives an array holding only the terminator.
  if (argc < 0 || (argc > 0 && !argv)) {
    u16_internalErrorMsg(__FILE__, __LINE__);
    errno = EINVAL;
    return nullptr;
  }
  return ConvertArray(ArrayMode::kCommandLine, static_cast<size_t>(argc), argv);
}

ZOR_UTF16 **nlsui_alloc_env(char **envp) {
  if (!envp) return nullptr;
  size_t n = 0;
  while (envp[n]) ++n;
  return ConvertArray(ArrayMode::kEnvironment, n, envp);
}

ZOR_UTF16 **nlsui_getenvironU() { return nlsui_alloc_env(NlsuiPEnviron()); }

// Takes the arrays of nlsui_alloc_wcsar as well as those of the environment functions. Null is
// accepted, and the result is 1 in either case.
int nlsui_freeenvironU(ZOR_UTF16 **array) {
  if (array) {
    for (ZOR_UTF16 **p = array; *p; ++p) std::free(*p);
    std::free(array);
  }
  return 1;
}

void nlsui_malloc_error(const char *name, const char *file, int line) {
  u16_malloc_error(name, file, line);
}
void nlsui_utf8conv_error(ZOR_UTF16 *dst, const char *src, size_t n, const char *file, int line,
                          const char *function) {
  u16_utf8conv_error(dst, src, n, file, line, function);
}
void nlsui_array_short(const char *sizeName, const char *function, const char *arrayName,
                       const char *file, int line) {
  u16_array_short(sizeName, function, arrayName, file, line);
}
void nlsui_internalErrorMsg(const char *file, int line) { u16_internalErrorMsg(file, line); }
void nlsui_set_trace_func(U16_TRACE_FUNC func) { u16_set_trace_func(func); }
void nlsui_set_trace(U16_TRACE_FUNC func, int level) { u16_set_trace(func, level); }

void nlsui_traceFopen(const ZOR_UTF16 *path, int fd, const char *function, const char *file,
                      int line) {
  char text[81];
  size_t n = path ? strlenU16(path) : 0;
  // A long path keeps its end, which names the file: 100 units are copied from index 20. A null
  // path leaves k at 0, so from is not read.
  const ZOR_UTF16 *from = n > 80 ? path + n - 80 : path;
  size_t k = n > 80 ? 80 : n;
  for (size_t i = 0; i < k; ++i) text[i] = static_cast<char>(from[i] & 0xFF);
  text[k] = 0;
  u16_traceFopen(text, fd, function, file, line);
}
