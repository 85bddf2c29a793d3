// The GUI launcher of the Windows build (see zorgui.h): the GUI is started
// suspended, its semaphores and answer mapping are made under names of its
// process id (or of the RFC id when its logon pad runs too), and the answer
// is read once a semaphore is released or the wait ends.
#include <windows.h>

#include <atomic>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/zorgui.h"
#include "zoruc.h"

static_assert(sizeof(wchar_t) == sizeof(ZOR_UC), "system texts are wide characters here");

namespace {

#define GUI_SRC cU("rfczorgui")
#define GUI_ERR(...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, GUI_SRC, __LINE__, DpTrcErr, tf, __VA_ARGS__)

std::atomic<int> answer_wait_ms{180000};

const wchar_t *W(const ZOR_UC *s) { return reinterpret_cast<const wchar_t *>(s); }

// An error text into the result and the error trace; 1.
int Fail(ZOR_UC *resultText, const ZOR_UC *text) {
  snprintfUc(resultText, ZORGUI_RESULT_LEN, cU("%s"), text);
  GUI_ERR(cU("%s\n"), resultText);
  return 1;
}

bool ValidRfcId(const ZOR_UC *id) {
  size_t n = 0;
  for (; id[n]; ++n) {
    ZOR_UC c = id[n];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok || n >= 32) return false;
  }
  return n >= 1;
}

// Connect data stays inside its place on the command line: no quote that
// could end the quoted path's neighbour or begin an option's, no control
// character.
bool ValidConnectData(const ZOR_UC *data) {
  for (const ZOR_UC *p = data; *p; ++p)
    if (*p == '"' || *p < 0x20 || *p == 0x7F) return false;
  return true;
}

// One DWORD flag of the GUI's key, when it can be read.
bool ReadFlag(HKEY key, const wchar_t *name, DWORD *value) {
  DWORD type = 0, size = sizeof(DWORD);
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD;
}

// A new object only: false (handle closed) when it existed already.
bool IsNew(HANDLE h) {
  if (!h) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  return true;
}

}  // namespace

int ZorGuiAnswerWait() { return answer_wait_ms.load(std::memory_order_relaxed); }

void ZorGuiSetAnswerWait(int ms) {
  answer_wait_ms.store(ms < 0 ? 0 : ms, std::memory_order_relaxed);
}

int queryGUIPath(ZOR_UC *path) {
  path[0] = 0;
  const ZOR_UC *env = getenvUc(cU("ZORGUI"));
  if (env && env[0]) {
    // Only named in a trace, never started: a cut path does no harm.
    strncpy_sUc(path, ZORGUI_PATH_LEN, env, ZORGUI_PATH_LEN - 1);
    DPTRC(2, tf, cU("Path to ZORGUI: %s\n"), path);
    return 2;
  }
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZORGUI_REG_KEY, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return 0;
  // At most 1024 bytes, and the text terminated whatever the value holds.
  wchar_t buf[ZORGUI_PATH_LEN / 2 + 1] = {};
  DWORD type = 0, size = ZORGUI_PATH_LEN;
  LONG rc = RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
  buf[ZORGUI_PATH_LEN / 2] = 0;
  strcpy_sUc(path, ZORGUI_PATH_LEN, reinterpret_cast<const ZOR_UC *>(buf));
  DPTRC(2, tf, cU("Path to ZORGUI: %s\n"), path);
  return 1;
}

int shouldStartZorlogon() {
  DWORD result = 0;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key;
    if (RegOpenKeyExW(root, ZORGUI_REG_KEY, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
      continue;
    DWORD launch = 0, start = 0;
    if (ReadFlag(key, L"StartLogonPad", &start))
      result = start;
    else if (ReadFlag(key, L"LaunchLogonPad", &launch))
      result = launch;
    RegCloseKey(key);
  }
  return result != 0;
}

int launchWinGui(const ZOR_UC *command, const ZOR_UC *rfcId, ZOR_UC *resultText) {
  DPTRC(2, tf, cU("Starting ZORGUI: %s\n"), command);
  wchar_t cmd[ZORGUI_CMD_LEN + 1];
  wcsncpy(cmd, W(command), ZORGUI_CMD_LEN);
  cmd[ZORGUI_CMD_LEN] = 0;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &si, &pi)) {
    snprintfUc(resultText, ZORGUI_RESULT_LEN, cU("Failed to start ZORGUI: %s"), command);
    GUI_ERR(cU("%s\n"), resultText);
    return 1;
  }
  bool logonPad = shouldStartZorlogon() != 0;
  wchar_t pidSem[256], rfcSem[256], shm[256];
  swprintf(pidSem, 256, L"%ld_RfcGuiSem", static_cast<long>(pi.dwProcessId));
  swprintf(rfcSem, 256, L"%ls_RfcGuiSem", W(rfcId));
  if (logonPad)
    swprintf(shm, 256, L"%ls_RfcGuiShm", W(rfcId));
  else
    swprintf(shm, 256, L"%ld_RfcGuiShm", static_cast<long>(pi.dwProcessId));
  HANDLE sems[2] = {};
  DWORD nsem = 0;
  HANDLE map = nullptr;
  SetLastError(0);
  bool ok = IsNew(sems[nsem] = CreateSemaphoreW(nullptr, 0, 1, pidSem));
  if (ok) ++nsem;
  if (ok && logonPad) {
    SetLastError(0);
    ok = IsNew(sems[nsem] = CreateSemaphoreW(nullptr, 0, 1, rfcSem));
    if (ok) ++nsem;
  }
  if (ok) {
    SetLastError(0);
    ok = IsNew(map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        ZORGUI_SHM_SIZE, shm));
  }
  if (!ok) {
    // Someone else made the GUI's objects first and could answer in its
    // place: the GUI, which never ran, goes again.
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (DWORD i = 0; i < nsem; ++i) CloseHandle(sems[i]);
    return Fail(resultText, cU("ZORGUI communication objects exist already"));
  }
  CloseHandle(pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  DWORD w = WaitForMultipleObjects(nsem, sems, FALSE, static_cast<DWORD>(ZorGuiAnswerWait()));
  for (DWORD i = 0; i < nsem; ++i) CloseHandle(sems[i]);
  if (w >= WAIT_OBJECT_0 + nsem) {
    CloseHandle(map);
    return Fail(resultText, cU("Communication with ZORGUI timed out"));
  }
  const void *view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, ZORGUI_SHM_SIZE);
  int rc;
  if (!view) {
    rc = Fail(resultText, cU("ZORGUI answer cannot be read"));
  } else {
    rc = scanGuiShm(resultText, view);
    UnmapViewOfFile(view);
  }
  CloseHandle(map);
  return rc;
}

int launchGui(const ZOR_UC *connectData, const ZOR_UC *rfcId, const ZOR_UC * /*systemId*/,
              int /*reserved*/, ZOR_UC *resultText) {
  resultText[0] = 0;
  ZOR_UC path[ZORGUI_PATH_LEN];
  int q = queryGUIPath(path);
  if (q == 0) return Fail(resultText, cU("Can't find the path to ZORGUI"));
  ZOR_UC cmd[ZORGUI_CMD_LEN + 1];
  if (q == 2) {
    // The GUI named in the environment is not started for Java here.
    snprintfUc(cmd, ZORGUI_CMD_LEN + 1, cU("%s %s /Rfc=%s"), path, connectData, rfcId);
    DPTRC(2, tf, cU("Starting ZORGUI: %s\n"), cmd);
    snprintfUc(resultText, ZORGUI_RESULT_LEN, cU("%s"), cU("Can't start ZORGUI for Java"));
    return 1;
  }
  // Only a GUI that is started has its kernel objects named by the RFC id
  // and its command line made of the connect data.
  if (!ValidRfcId(rfcId)) return Fail(resultText, cU("Invalid RFC id for ZORGUI"));
  if (!ValidConnectData(connectData))
    return Fail(resultText, cU("Invalid connect data for ZORGUI"));
  int n = snprintfUc(cmd, ZORGUI_CMD_LEN + 1, cU("\"%s\" %s /Rfc=%s /SplashScreenOff"), path,
                     connectData, rfcId);
  // A cut command line would lose or change the last arguments.
  if (n < 0 || n >= ZORGUI_CMD_LEN) return Fail(resultText, cU("ZORGUI command line too long"));
  return launchWinGui(cmd, rfcId, resultText);
}
