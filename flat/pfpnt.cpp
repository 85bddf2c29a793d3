// Windows platform functions of the profile-parameter store and the
// terminal status record. Paths and names are UTF-16 from end to end.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "flat/pfint.h"
#include "flat/termstint.h"
#include "krn/ntport/ntpfdef.h"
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
  HANDLE h =
      CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

// ------------------------------------------------ Windows build steps

namespace {

// The share paths of this host start empty and are computed at each build.
const PfDefaultRow kWinRows[] = {
    {cU("GLOBALHOSTPATH"), cU("")},
    {cU("LOCALHOSTPATH"), cU("")},
    {cU("LOCALHOSTSIDPATH"), cU("")},
    {cU("zifa/NTfmode"), cU("t")},
    {nullptr, nullptr},
};

// A parameter's value as the store holds it at this step of the build.
PfStr Current(PfStore &st, const ZOR_UC *name) {
  PROFILE_PARAM *r = st.find(name);
  if (!r) return PfStr();
  PfIResolve(st, r, 3, 1);
  return r->cmdline_final ? PfStr(r->cmdline_final) : PfStr();
}

// A computed built-in default; the tiers that inherit it see it too.
void SetDefault(PfStore &st, const ZOR_UC *name, const ZOR_UC *text) {
  PROFILE_PARAM *r = st.find(name);
  if (!r) return;
  if (ZOR_UC *t = st.pool.dup(text)) PfIStoreValue(r, t, PF_L_BUILTIN);
}

// A share path of the host: the UNC text, or the share's local directory
// when the share lies on this computer.
void SetSharePath(PfStore &st, const ZOR_UC *name, const ZOR_UC *fmt, const PfStr &a,
                  const PfStr &b = PfStr(), const PfStr &c = PfStr()) {
  ZOR_UC path[1024];
  if (snprintfUc(path, std::size(path), fmt, a.c_str(), b.c_str(), c.c_str()) >=
      static_cast<int>(std::size(path)))
    return;  // a name that long keeps the empty default
  NtShareToLocalPath(path, std::size(path));
  SetDefault(st, name, path);
}

void SharePaths(PfStore &st) {
  PfStr local = Current(st, cU("ZORLOCALHOST"));
  PfStr global = Current(st, cU("ZORGLOBALHOST"));
  bool same = _wcsicmp(W(global), W(local)) == 0;
  SetSharePath(st, cU("LOCALHOSTPATH"), cU("\\\\%s\\zorloc\\"), local);
  if (PfIG().envmsid) {
    PfStr sysname = Current(st, cU("ZORSYSTEMNAME"));
    if (same) SetSharePath(st, cU("GLOBALHOSTPATH"), cU("\\\\%s\\zormnt%s\\"), global, sysname);
    SetSharePath(st, cU("LOCALHOSTSIDPATH"), cU("\\\\%s\\zorloc%s_%s\\"), local, sysname,
                 Current(st, cU("ZORSYSTEM")));
  } else {
    if (same) SetSharePath(st, cU("GLOBALHOSTPATH"), cU("\\\\%s\\zormnt\\"), global);
    if (PROFILE_PARAM *lp = st.find(cU("LOCALHOSTPATH")))
      SetDefault(st, cU("LOCALHOSTSIDPATH"), lp->builtin);
  }
}

void MemorySizes(PfStore &st) {
  PfStr phys = Current(st, cU("PHYS_MEMSIZE"));
  for (int i = 0; NtMemDefaultNames[i]; ++i) {
    ZOR_UC text[NT_MEM_DEFAULT_MAX];
    if (NtComputeMemDefault(phys.empty() ? nullptr : phys.c_str(), NtMemDefaultNames[i], text,
                            std::size(text)))
      SetDefault(st, NtMemDefaultNames[i], text);
  }
}

// The C run time's default file mode, chosen once per process.
// Two first callers at once: the second waits until the mode is set (a
// flag tested and then set let it go on with the mode not yet chosen).
void FileMode(PfStore &st) {
  static std::once_flag once;
  std::call_once(once, [&st] {
    PfStr mode = Current(st, cU("zifa/NTfmode"));
    if (!mode.empty() && mode[0] == 'b') _fmode = _O_BINARY;
    if (!mode.empty() && mode[0] == 't') _fmode = _O_TEXT;
  });
}

}  // namespace

const PfDefaultRow *PfPExtraRows() { return kWinRows; }

// The memory defaults scale with the machine; PHYS_MEMSIZE's default of
// 64 MB keeps them small unless a profile names the machine's size. The
// global host is this host unless a profile names another, so that its
// share path exists by default.
const ZOR_UC *PfPDefaultOf(const ZOR_UC *name) {
  if (!name) return nullptr;
  if (!strcmpUc(name, cU("PHYS_MEMSIZE"))) return cU("64");
  if (!strcmpUc(name, cU("ZORGLOBALHOST"))) return cU("$(ZORLOCALHOST)");
  return nullptr;
}

void PfPBuildStep(PfStore &st, PfPlatformStep step) {
  switch (step) {
    case PF_STEP_WARNED: FileMode(st); break;
    case PF_STEP_PATHS: SharePaths(st); break;
    case PF_STEP_SIZES: MemorySizes(st); break;
  }
}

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
