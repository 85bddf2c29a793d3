// Windows platform functions of the profile-parameter store and the
// terminal status record. Paths and names are UTF-16 from end to end.
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "flat/pfint.h"
#include "flat/termstint.h"
#include "krn/uxport/port.h"
#include "zoruc.h"

static_assert(sizeof(wchar_t) == sizeof(ZOR_UC), "system texts are wide characters here");

namespace {

const wchar_t *W(const PfStr &s) { return reinterpret_cast<const wchar_t *>(s.c_str()); }
PfStr Uc(const wchar_t *s) { return PfStr(reinterpret_cast<const ZOR_UC *>(s)); }

}  // namespace

bool PfPGetHostName(PfStr &name) {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return false;
  name = Uc(buf);
  return true;
}

bool PfPGetCwd(PfStr &dir) {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return false;
  std::vector<wchar_t> buf(n);
  if (GetCurrentDirectoryW(n, buf.data()) == 0) return false;
  dir = Uc(buf.data());
  return true;
}

bool PfPReadFile(const PfStr &path, std::string &data) {
  DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
    return false;
  }
  HANDLE h = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EACCES;
    return false;
  }
  // Devices and pipes are no profiles (a pipe could hold the caller).
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    errno = EINVAL;
    return false;
  }
  // Profiles are a few kilobytes; a file named by mistake must not take the
  // process's memory, so reading stops after 64 MB.
  constexpr size_t kMaxProfile = 64u << 20;
  data.clear();
  char buf[8192];
  DWORD got = 0;
  while (data.size() < kMaxProfile && ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
    data.append(buf, got);
  CloseHandle(h);
  return true;
}

bool PfPFindSibling(const PfStr &dir, const PfStr &tail, PfStr &found) {
  PfStr pattern = dir + cU("\\*");
  WIN32_FIND_DATAW e;
  HANDLE h = FindFirstFileW(W(pattern), &e);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<PfStr> hits;
  do {
    PfStr n = Uc(e.cFileName);
    if (n.size() < 3 || n.compare(3, PfStr::npos, tail) != 0) continue;
    if (e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
    hits.push_back(dir + cU("\\") + n);
  } while (FindNextFileW(h, &e));
  FindClose(h);
  if (hits.empty()) return false;
  std::sort(hits.begin(), hits.end());
  found = hits.front();
  return true;
}

bool PfPWriteTempFile(const std::string &data, PfStr &path) {
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH) return false;
  std::string tmpl = std::string(dir) + std::to_string(GetCurrentProcessId()) + "_XXXXXX.pfl";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ZOR_mkstemps(buf.data(), 4);  // exclusive, random name
  if (fd < 0) return false;
  path = SysToUc(buf.data()).c_str();
  size_t off = 0;
  while (off < data.size()) {
    size_t chunk = std::min<size_t>(data.size() - off, 1u << 30);
    int w = _write(fd, data.data() + off, static_cast<unsigned>(chunk));
    if (w <= 0) {
      _close(fd);
      DeleteFileA(buf.data());
      return false;
    }
    off += static_cast<size_t>(w);
  }
  if (_close(fd) != 0) {
    DeleteFileA(buf.data());
    return false;
  }
  return true;
}

void PfPRemoveFile(const PfStr &path) { DeleteFileW(W(path)); }

// ------------------------------------------------------ terminal status

int32_t TsstPGetPid() { return static_cast<int32_t>(GetCurrentProcessId()); }

std::basic_string<ZOR_UC> TsstPLoginName() {
  wchar_t buf[257];
  DWORD n = 257;
  if (!GetUserNameW(buf, &n)) return cU("unknown");
  return Uc(buf);
}

// No terminal device names on Windows.
bool TsstPTtyName(std::basic_string<ZOR_UC> &) { return false; }
