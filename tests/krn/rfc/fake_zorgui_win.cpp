// A GUI program for the Windows launcher's tests. Its first argument says
// how it answers: "ok16" writes "RFC_OK conn" in UTF-16, "err8" writes
// "RFC_ERROR=denied" in 8-bit characters, "echo" writes "RFC_OK" and its own
// command line in UTF-16, "silent" ends without answering. It writes into
// the mapping named by its process id, else by its RFC id, and releases its
// process-id semaphore.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::wstring mode = argv[1], rfc;
  for (int i = 2; i < argc; ++i)
    if (wcsncmp(argv[i], L"/Rfc=", 5) == 0) rfc = argv[i] + 5;
  if (mode == L"silent") return 0;
  wchar_t name[256];
  swprintf(name, 256, L"%lu_RfcGuiShm", GetCurrentProcessId());
  HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
  if (!map) map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, (rfc + L"_RfcGuiShm").c_str());
  if (!map) return 3;
  char *view = static_cast<char *>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 2048));
  if (!view) return 4;
  if (mode == L"err8") {
    strcpy(view, "RFC_ERROR=denied");
  } else {
    std::wstring text =
        mode == L"echo" ? std::wstring(L"RFC_OK ") + GetCommandLineW() : L"RFC_OK conn";
    memcpy(view, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }
  UnmapViewOfFile(view);
  swprintf(name, 256, L"%lu_RfcGuiSem", GetCurrentProcessId());
  HANDLE sem = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, name);
  if (!sem) return 5;
  ReleaseSemaphore(sem, 1, nullptr);
  CloseHandle(sem);
  CloseHandle(map);
  return 0;
}
