// Platform layer of the trace writer and the trace administration
// (Windows): file paths are UTF-16, trace files stay readable for others
// while the process writes them.
#include <windows.h>
#include <io.h>
#include <share.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/dptrcint.h"
#include "zoruc.h"

int DpPNow(struct timeval *tv) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // 100 ns units since 1601 to microseconds since 1970.
  uint64_t t =
      (static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ull;
  tv->tv_sec = static_cast<long>(t / 10000000u);
  tv->tv_usec = static_cast<long>(t % 10000000u / 10u);
  return 0;
}

int DpPErrnoText(int e, char *buf, size_t size) {
  // The run time answers every unknown number with one text of its own.
  char unknown[256], t[256];
  if (strerror_s(unknown, sizeof unknown, -1) != 0 || strerror_s(t, sizeof t, e) != 0 ||
      strcmp(t, unknown) == 0)
    return 1;
  size_t n = strlen(t);
  if (n >= 255) return 2;
  // No room even for the NUL: the text does not fit.
  if (size == 0) return 2;
  if (n >= size) n = size - 1;
  memcpy(buf, t, n);
  buf[n] = 0;
  return 0;
}

long DpPFileSize(FILE *fp) {
  int fd = _fileno(fp);
  if (fd < 0) return -1;
  long long n = _filelengthi64(fd);
  return n < 0 ? -1 : static_cast<long>(n);
}

int DpPTruncate(FILE *fp) {
  fflush(fp);
  rewind(fp);
  int fd = _fileno(fp);
  if (fd < 0 || _chsize_s(fd, 0) != 0) return -1;
  return 0;
}

FILE *CTrcPOpen(const ZOR_UC *path_uc, const ZOR_UC *mode_uc) {
  if (mode_uc == nullptr || (mode_uc[0] != 'w' && mode_uc[0] != 'a' && mode_uc[0] != 'r')) {
    errno = EINVAL;
    return nullptr;
  }
  // The text is written as 16-bit units: a text-mode stream would put a CR
  // byte before every line end's unit and break the unit stream, so the
  // file is always opened as binary ("w" as "wb", "w+" as "w+b").
  bool plus = false;
  for (const ZOR_UC *c = mode_uc + 1; *c != 0; ++c) plus = plus || *c == '+';
  const wchar_t mode[4] = {static_cast<wchar_t>(mode_uc[0]), plus ? L'+' : L'b',
                           plus ? L'b' : L'\0', L'\0'};
  return _wfsopen(reinterpret_cast<const wchar_t *>(path_uc), mode, _SH_DENYNO);
}

void CTrcPNoInherit(FILE *fp) {
  int fd = fp != nullptr ? _fileno(fp) : -1;
  if (fd < 0) return;
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
}

int DpPGetPid(void) { return static_cast<int>(GetCurrentProcessId()); }

int CTrcPSystemId(ZOR_UC *text, size_t size) {
  constexpr int kWindowsSystemId = 562;
  snprintfUc(text, size, cU("%s"), cU("Windows NT x86_64"));
  return kWindowsSystemId;
}
