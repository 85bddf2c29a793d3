// LoadLibraryW beneath the loader, with the system's codes and texts of its
// errors.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "krn/dl/dl.h"
#include "zorresult.h"
#include "zoruc.h"

static_assert(sizeof(wchar_t) == sizeof(ZOR_UC), "system texts are wide characters here");

namespace {

// The text of the last failure on this thread, as dlerror keeps it.
// The system's text of that failure, and its code.
thread_local ZOR_UC lastError[256];
thread_local DWORD lastCode;
thread_local bool haveError;

// The text DlPError hands out: a copy in the calling thread's slot, which
// stays readable after the thread ended (the thread's own text goes with it).
struct ErrorText {
  ZOR_UC text[256];
};
ZorLasting<ZorResultStore<ErrorText>> gErrorText;

void NoteError(DWORD code) {
  if (DlFormatError(lastError, 256, code) == nullptr) lastError[0] = 0;
  lastCode = code;
  haveError = true;
}

}  // namespace

namespace {

// The system's text of code, one line, cut at size - 1 characters. The
// system writes the whole text or nothing, so it writes into a buffer of its
// own. Without inserts the inserts stay as they stand: texts such as that of
// a file that is not a library hold "%1", and the system would read an
// argument that was never passed.
ZOR_UC *FormatSystemText(ZOR_UC *buffer, size_t size, DWORD code, const DWORD_PTR *inserts) {
  if (buffer == nullptr || size <= 1) return nullptr;
  wchar_t *text = nullptr;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  flags |= inserts == nullptr ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t *>(&text), 0,
                           reinterpret_cast<va_list *>(const_cast<DWORD_PTR *>(inserts)));
  if (n == 0 || text == nullptr) return nullptr;
  size_t out = 0;
  for (DWORD i = 0; i < n && out < size - 1; ++i)
    if (text[i] != L'\r' && text[i] != L'\n') buffer[out++] = static_cast<ZOR_UC>(text[i]);
  buffer[out] = 0;
  LocalFree(text);
  return buffer;
}

}  // namespace

ZOR_UC *DlFormatError(ZOR_UC *buffer, size_t size, unsigned long code) {
  return FormatSystemText(buffer, size, static_cast<DWORD>(code), nullptr);
}

ZOR_UC *DlFormatError(ZOR_UC *buffer, size_t size, unsigned long code, const ZOR_UC *const *inserts,
                      size_t count) {
  // A text names its inserts itself (%1 to %99): those the caller did not
  // give read as empty texts, never beyond the caller's array.
  DWORD_PTR all[99];
  for (size_t i = 0; i < 99; ++i)
    all[i] = reinterpret_cast<DWORD_PTR>(i < count && inserts[i] != nullptr ? inserts[i] : cU(""));
  return FormatSystemText(buffer, size, static_cast<DWORD>(code), all);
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

const ZOR_UC *DlPError(void) {
  if (!haveError) return nullptr;
  // Without room for the copy there is still a failure to name: "?".
  auto *mine = gErrorText.value.MineOrNull();
  if (mine == nullptr) return cU("?");
  std::memcpy(mine->text, lastError, sizeof lastError);
  return mine->text;
}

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
