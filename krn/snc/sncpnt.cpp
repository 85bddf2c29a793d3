// SNC's platform layer on Windows: the INI file of SNC settings, the names
// of the current user, the file version of a loaded GSS-API library.
#include <windows.h>
#include <lmcons.h>
#include <lmerr.h>
#include <lmapibuf.h>
#include <lmwksta.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "krn/snc/sncint.h"

// Answers questions about the process and its files through Win32 calls. The account and INI
// lookups report failure by returning false, while the two tracing functions return nothing and
// put what they find into the SNC trace. Nothing is kept between calls except the address of the
// secur32 name function, which is resolved on first use. Texts are read into fixed local buffers
// and cut to fit.
bool SncPUserAccount(unsigned long *uid, char *name, size_t size) {
  *uid = 0;  // Windows accounts have no numeric id
  DWORD n = static_cast<DWORD>(size);
  if (size == 0 || !GetUserNameA(name, &n)) {
    if (size > 0) name[0] = '\0';
    return false;
  }
  return true;
}

bool SncPIniValue(const char *ini_file, const char *key, char *value, size_t size) {
  char buf[255];
  // "void" is the default Windows hands back when the section or key is absent, so a setting whose
  // text really is "void" also counts as absent. On that path value is left untouched, and the
  // caller must not read it after false.
  GetPrivateProfileStringA("snc", key, "void", buf, sizeof buf, ini_file);
  buf[sizeof buf - 1] = '\0';
  if (strcmp(buf, "void") == 0) return false;
  snprintf(value, size, "%s", buf);
  return true;
}

namespace {

typedef BOOLEAN(WINAPI *GetUserNameExAFn)(int format, LPSTR name, PULONG size);

// secur32's name function, looked up once for the process from the system
// directory (null when either is missing).
GetUserNameExAFn UserNameEx() {
  // A function-local static runs its initializer once, even with several threads. A failed lookup
  // is therefore remembered too and not retried, and the library stays loaded because fn points
  // into it.
  static GetUserNameExAFn fn = [] {
    HMODULE lib = LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return lib ? reinterpret_cast<GetUserNameExAFn>(
                     reinterpret_cast<void *>(GetProcAddress(lib, "GetUserNameExA")))
               : nullptr;
  }();
  return fn;
}

}  // namespace

void SncPShowCurrentUser() {
  GetUserNameExAFn ex = UserNameEx();
  char wksta[128] = "";
  LPBYTE info = nullptr;
  // Level 0 selects the WKSTA_USER_INFO_0 layout the cast below relies on. The API allocates the
  // buffer, so it has to go back through NetApiBufferFree.
  if (NetWkstaUserGetInfo(nullptr, 0, &info) == NERR_Success && info) {
    const wchar_t *user = reinterpret_cast<WKSTA_USER_INFO_0 *>(info)->wkui0_username;
    // A failed conversion can leave part of the name behind, so the text is emptied and the trace
    // shows "<API failure>" instead.
    if (!user ||
        WideCharToMultiByte(CP_ACP, 0, user, -1, wksta, sizeof wksta - 1, nullptr, nullptr) == 0)
      wksta[0] = '\0';
    wksta[sizeof wksta - 1] = '\0';
  }
  if (info) NetApiBufferFree(info);
  char user[64] = "";
  DWORD n = sizeof user - 1;
  if (GetUserNameA(user, &n)) {
    user[sizeof user - 1] = '\0';
    if (ct_level != 0)
      SncPDevTrace(DPTRC_ERR, "      GetUserName()=\"%.64s\"  NetWkstaUser=\"%.64s\"\n", user,
                   wksta[0] ? wksta : "<API failure>");
  } else {
    SncPDevTraceErr(__FILE__, __LINE__, "      GetUserName() failed with lasterr=0x%08x\n",
                    static_cast<unsigned>(GetLastError()));
  }
  if (!ex) return;
  char name[128];
  ULONG size = sizeof name - 1;
  // size is both input and output: the call overwrites it with a length, which is why it is set
  // again before the second query.
  if (!ex(2 /* NameSamCompatible */, name, &size)) snprintf(name, sizeof name, "<!err!>");
  name[sizeof name - 1] = '\0';
  if (ct_level > 0) SncPDevTrace(DPTRC_ERR, "      GetUserNameEx(SamCompat)=\"%.64s\"\n", name);
  size = sizeof name - 1;
  if (ex(8 /* NameUserPrincipal */, name, &size)) {
    name[sizeof name - 1] = '\0';
    if (ct_level > 0) SncPDevTrace(DPTRC_ERR, "      GetUserNameEx(UserPrinc)=\"%.128s\"\n", name);
  } else if (ct_level > 0) {
    SncPDevTrace(DPTRC_ERR, "      GetUserNameEx(UserPrinc) failed with 0x%08lx\n",
                 static_cast<unsigned long>(GetLastError()));
  }
}

void SncPTraceFileVersion(const char *library_file) {
  if (!library_file) return;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(library_file, &handle);
  if (size == 0) return;
  // The block is zeroed and two bytes longer than the resource. Both fixed and the queried strings
  // point into it, so it is freed after the last use of either.
  char *block = static_cast<char *>(calloc(size + 2, 1));
  if (!block) return;
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT fixedLen = 0;
  if (GetFileVersionInfoA(library_file, 0, size, block) &&
      VerQueryValueA(block, "\\", reinterpret_cast<void **>(&fixed), &fixedLen) && fixed &&
      fixedLen >= sizeof(VS_FIXEDFILEINFO)) {
    char text[400];
    char *value = nullptr;
    UINT len = 0;
    // The strings are taken as far as their terminator or length, whichever
    // comes first: a resource need not terminate them.
    auto query = [&](const char *path) {
      value = nullptr;
      len = 0;
      return VerQueryValueA(block, path, reinterpret_cast<void **>(&value), &len) && value &&
             len > 0 && value[0] != '\0';
    };
    int n;
    if (query("\\StringFileInfo\\000004b0\\InternalName"))
      n = snprintf(text, sizeof text, "InternalName= %.*s",
                   static_cast<int>(strnlen(value, len < 128 ? len : 128)), value);
    else
      n = snprintf(text, sizeof text, "%.128s", library_file);
    // The first part takes at most 14 + 128 = 142 characters, so used stays inside text and the
    // subtraction below cannot wrap.
    size_t used = n > 0 ? static_cast<size_t>(n) : 0;
    if (query("\\StringFileInfo\\000004b0\\FileVersion"))
      snprintf(text + used, sizeof text - used, ", FileVersion= %.*s",
               static_cast<int>(strnlen(value, len < 64 ? len : 64)), value);
    else
      snprintf(text + used, sizeof text - used, ", FileVersion= %u.%u.%u.%u",
               static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
               static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)),
               static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)),
               static_cast<unsigned>(LOWORD(fixed->dwFileVersionLS)));
    if (ct_level > 0) SncPDevTrace(DPTRC_ERR, "  FileVersionInfo: %.256s\n", text);
  }
  free(block);
}

const char *SncPLibKind() { return "DLL"; }
