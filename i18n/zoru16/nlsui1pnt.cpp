// Host name, perror and strerror in UTF-16, and UTF-16 copies of version
// texts (Windows build).
#include "i18n/zoru16/nlsui1.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/u16stdio.h"
#include "zorresult.h"

namespace {
constexpr size_t kMaxError = 512;  // MAX_ERROR_LN
ZOR_UTF16 kFailed[] = u"ConvertSCCSID_w failed";

void TooSmall(const char *function, const char *array, const char *size) {
  if (u16_trace_level.load() > 0) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "Function %.64s :\nArray %.32s length %.32s is too small.",
                  function, array, size);
    u16_traceMsg(msg, "nlsui1", __LINE__, 1);
  }
  errno = 38;
}
}  // namespace

int gethostnameU(ZOR_UTF16 *buf) {
  char name[256];
  int rc = gethostname(name, sizeof name);
  if (rc != 0) return rc;
  name[sizeof name - 1] = '\0';
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, reinterpret_cast<wchar_t *>(buf), 64) == 0)
    buf[0] = 0;
  buf[63] = 0;
  return rc;
}

namespace {
// Threads overwrote each other's text in one process-wide buffer: each
// thread has its own, valid until its next call, and after the thread ended
// until a later thread takes its slot.
struct ErrorText {
  ZOR_UTF16 text[kMaxError];
};
ZorLasting<ZorResultStore<ErrorText>> gErrorText;
}  // namespace

const ZOR_UTF16 *strerrorU16(int err) {
  const char *text = std::strerror(err);
  if (text == nullptr) return nullptr;
  ErrorText *mine = gErrorText.value.MineOrNull();
  // Without room of its own the caller gets an empty text, never null.
  if (mine == nullptr) return u"";
  ZOR_UTF16 *werror = mine->text;
  ptrdiff_t n = Utf8sToU2s(werror, text, kMaxError);
  if (n < 0) {
    u16_utf8conv_error(werror, text, kMaxError, "nlsui1", __LINE__, "strerrorU16");
    char msg[96];
    std::snprintf(msg, sizeof msg, "Could not convert error no. %d3 to UTF-16 characters", err);
    ascii7bitToU16(werror, msg, kMaxError);
  } else if (static_cast<size_t>(n) >= kMaxError) {
    werror[kMaxError - 1] = 0;
    TooSmall("strerrorU16", "werror", "MAX_ERROR_LN");
  }
  return werror;
}

int perrorU16(const ZOR_UTF16 *text) {
  int err = errno;
  if (text != nullptr) {
    fputsU16(text, stderr);
    fputsU16(u": ", stderr);
  }
  const ZOR_UTF16 *e = strerrorU16(err);
  if (e != nullptr) fputsU16(e, stderr);
  return fputcU16('\n', stderr);
}

ZOR_UTF16 *ConvertSCCSID_w(const char *text) {
  if (text == nullptr) return kFailed;
  size_t len = std::strlen(text);
  auto *w = static_cast<ZOR_UTF16 *>(std::malloc((len + 1) * sizeof(ZOR_UTF16)));
  if (w == nullptr) {
    u16_malloc_error("ConvertSCCSID_w", "nlsui1", __LINE__);
    return kFailed;
  }
  ptrdiff_t n = Utf8sToU2s(w, text, len + 1);
  if (n < 0 || static_cast<size_t>(n) >= len + 1) {
    if (n < 0)
      u16_utf8conv_error(w, text, len + 1, "nlsui1", __LINE__, "ConvertSCCSID_w");
    else
      TooSmall("ConvertSCCSID_w", "wstr", "inlen");
    std::free(w);
    return kFailed;
  }
  return w;
}
