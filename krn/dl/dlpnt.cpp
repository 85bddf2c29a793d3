// LoadLibraryW beneath the loader, with the system's codes and texts of its
// errors.
#include <windows.h>

#include <cstdarg>
#include <cwchar>

#include "krn/dl/dl.h"
#include "zoruc.h"

static_assert(sizeof(wchar_t) == sizeof(ZOR_UC), "system texts are wide characters here");

namespace {

// The text of the last failure on this thread, as dlerror keeps it.
// The system's text of that failure, and its code.
thread_local ZOR_UC lastError[256];
thread_local DWORD lastCode;
thread_local bool haveError;

void NoteError(DWORD code) {
  if (DlFormatError(lastError, 256, code) == nullptr) lastError[0] = 0;
  lastCode = code;
  haveError = true;
}

}  // namespace

ZOR_UC *DlFormatError(ZOR_UC *buffer, size_t size, unsigned long code, ...) {
  if (buffer == nullptr || size <= 1) return nullptr;
  va_list args;
  va_start(args, code);
  DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(code),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(buffer),
                     static_cast<DWORD>(size - 1), &args);
  va_end(args);
  if (n == 0) return nullptr;
  // One line for the trace: carriage returns and line feeds go.
  size_t out = 0;
  for (size_t i = 0; i < n && i < size - 1; ++i)
    if (buffer[i] != '\r' && buffer[i] != '\n') buffer[out++] = buffer[i];
  buffer[out] = 0;
  return buffer;
}

// Windows has no lazy or global binding: the flags that ask for a library
// already loaded are the only ones with a meaning.
void *DlPOpen(const ZOR_UC *path, int flags) {
  haveError = false;
  HMODULE lib = nullptr;
  if (flags & DL_NOLOAD) {
    if (!GetModuleHandleExW(0, reinterpret_cast<const wchar_t *>(path), &lib)) lib = nullptr;
  } else {
    lib = LoadLibraryW(reinterpret_cast<const wchar_t *>(path));
  }
  if (lib == nullptr) {
    NoteError(GetLastError());
    return nullptr;
  }
  if (flags & DL_NODELETE) {
    HMODULE pinned;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<const wchar_t *>(path),
                       &pinned);
  }
  return reinterpret_cast<void *>(lib);
}

void *DlPSym(void *lib, const char *name) {
  haveError = false;
  FARPROC f = GetProcAddress(reinterpret_cast<HMODULE>(lib), name);
  if (f == nullptr) {
    NoteError(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void *>(f);
}

int DlPClose(void *lib) {
  haveError = false;
  if (FreeLibrary(reinterpret_cast<HMODULE>(lib))) return 0;
  NoteError(GetLastError());
  return -1;
}

const ZOR_UC *DlPError(void) { return haveError ? lastError : nullptr; }

unsigned long DlPLastCode(void) { return haveError ? lastCode : 0; }

unsigned DlPFileName(void *lib, ZOR_UC *buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return 0;
  DWORD n =
      GetModuleFileNameW(reinterpret_cast<HMODULE>(lib), reinterpret_cast<wchar_t *>(buffer), size);
  if (n == 0 || n >= size) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}
