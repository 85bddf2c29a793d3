// The Windows GUI launcher under wine with a fake GUI program built here
// (fake_zorgui.exe beside this test), registered as the GUI in the wine
// prefix's registry for the time of each test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "krn/rfc/zorgui.h"

namespace {

using WStr = std::wstring;
const ZOR_UC *U(const wchar_t *s) { return reinterpret_cast<const ZOR_UC *>(s); }

WStr ExeDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  WStr p(buf, n);
  return p.substr(0, p.rfind(L'\\'));
}

// The GUI's key with the given values; removed again at the end.
class GuiKey {
 public:
  GuiKey(HKEY root) : root_(root) {
    EXPECT_EQ(RegCreateKeyExW(root, ZORGUI_REG_KEY, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  ~GuiKey() {
    for (const wchar_t *v : {L"Path", L"LaunchLogonPad", L"StartLogonPad"})
      RegDeleteValueW(key_, v);
    RegCloseKey(key_);
  }
  void Path(const WStr &p) {
    RegSetValueExW(key_, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(p.c_str()),
                   static_cast<DWORD>((p.size() + 1) * 2));
  }
  void Flag(const wchar_t *name, DWORD v) {
    RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
  }

 private:
  HKEY root_;
  HKEY key_{};
};

struct Result {
  int rc;
  WStr text;
};

Result Launch(const wchar_t *connect, const wchar_t *rfc) {
  ZOR_UC out[ZORGUI_RESULT_LEN];
  int rc = launchGui(U(connect), U(rfc), U(L"ABC"), 0, out);
  return {rc, WStr(reinterpret_cast<const wchar_t *>(out))};
}

class ZorGuiWin : public testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"ZORGUI", nullptr);
    _wputenv(L"ZORGUI=");
    ZorGuiSetAnswerWait(20000);
  }
  void TearDown() override { ZorGuiSetAnswerWait(180000); }
  WStr fake_ = ExeDir() + L"\\fake_zorgui.exe";
};

TEST_F(ZorGuiWin, AnswersOfTheGui) {
  GuiKey machine(HKEY_LOCAL_MACHINE);
  machine.Path(fake_);
  Result r = Launch(L"ok16", L"RFC1");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, L"conn");
  r = Launch(L"err8", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"denied");
  // The command line the GUI gets.
  r = Launch(L"echo a=b", L"my_Rfc-2");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, L"\"" + fake_ + L"\" echo a=b /Rfc=my_Rfc-2 /SplashScreenOff");
}

TEST_F(ZorGuiWin, GuiThatNeverAnswers) {
  GuiKey machine(HKEY_LOCAL_MACHINE);
  machine.Path(fake_);
  ZorGuiSetAnswerWait(300);
  Result r = Launch(L"silent", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"Communication with ZORGUI timed out");
}

TEST_F(ZorGuiWin, PathFromEnvironmentOrNowhere) {
  Result r = Launch(L"ok16", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"Can't find the path to ZORGUI");
  _wputenv(L"ZORGUI=C:\\zorgui\\zorgui.exe");
  r = Launch(L"ok16", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"Can't start ZORGUI for Java");
  ZOR_UC path[ZORGUI_PATH_LEN];
  EXPECT_EQ(queryGUIPath(path), 2);
  _wputenv(L"ZORGUI=");
  GuiKey machine(HKEY_LOCAL_MACHINE);
  machine.Path(fake_);
  EXPECT_EQ(queryGUIPath(path), 1);
  EXPECT_EQ(WStr(reinterpret_cast<const wchar_t *>(path)), fake_);
  // An empty path is the registry's answer too: its start fails.
  machine.Path(L"");
  EXPECT_EQ(queryGUIPath(path), 1);
  r = Launch(L"ok16", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"Failed to start ZORGUI: \"\" ok16 /Rfc=RFC1 /SplashScreenOff");
  // A start that fails names the command line.
  machine.Path(L"C:\\no\\such\\gui.exe");
  r = Launch(L"ok16", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text,
            L"Failed to start ZORGUI: \"C:\\no\\such\\gui.exe\" ok16 /Rfc=RFC1 /SplashScreenOff");
}

// Where no GUI is started, the RFC id and the connect data name nothing:
// the answer is the one of the path, whatever they hold.
TEST_F(ZorGuiWin, PathAnswerComesBeforeTheChecksOfAStart) {
  const wchar_t *rfcIds[] = {L"", L"a.b", L"abcdefghijklmnopqrstuvwxyz0123456"};
  for (const wchar_t *id : rfcIds) {
    Result r = Launch(L"ok16\" /x", id);
    EXPECT_EQ(r.rc, 1) << id;
    EXPECT_EQ(r.text, L"Can't find the path to ZORGUI") << id;
  }
  _wputenv(L"ZORGUI=C:\\zorgui\\zorgui.exe");
  for (const wchar_t *id : rfcIds) {
    Result r = Launch(L"ok16\" /x", id);
    EXPECT_EQ(r.rc, 1) << id;
    EXPECT_EQ(r.text, L"Can't start ZORGUI for Java") << id;
  }
  // A value longer than the path buffer is still the environment's path.
  _wputenv((L"ZORGUI=C:\\" + WStr(1100, L'g')).c_str());
  ZOR_UC path[ZORGUI_PATH_LEN];
  EXPECT_EQ(queryGUIPath(path), 2);
  Result r = Launch(L"ok16", L"RFC1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"Can't start ZORGUI for Java");
  _wputenv(L"ZORGUI=");
}

TEST_F(ZorGuiWin, RefusedRfcIdsAndConnectData) {
  GuiKey machine(HKEY_LOCAL_MACHINE);
  machine.Path(fake_);
  for (const wchar_t *id :
       {L"", L"a b", L"a\\b", L"Global\\x", L"x\"y", L"abcdefghijklmnopqrstuvwxyz0123456"}) {
    Result r = Launch(L"ok16", id);
    EXPECT_EQ(r.rc, 1) << id;
    EXPECT_EQ(r.text, L"Invalid RFC id for ZORGUI") << id;
  }
  EXPECT_EQ(Launch(L"ok16", L"abcdefghijklmnopqrstuvwxyz012345").rc, 0);  // 32 characters
  for (const wchar_t *data : {L"ok16\" /Evil", L"ok16\n", L"ok16\t/x"}) {
    Result r = Launch(data, L"RFC1");
    EXPECT_EQ(r.rc, 1) << data;
    EXPECT_EQ(r.text, L"Invalid connect data for ZORGUI") << data;
  }
  Result r = Launch((L"ok16 " + WStr(1010, L'x')).c_str(), L"RFC1");
  EXPECT_EQ(r.text, L"ZORGUI command line too long");
}

TEST_F(ZorGuiWin, LogonPadFlagsAndObjectsMadeByOthers) {
  GuiKey machine(HKEY_LOCAL_MACHINE);
  machine.Path(fake_);
  EXPECT_EQ(shouldStartZorlogon(), 0);
  machine.Flag(L"LaunchLogonPad", 1);
  EXPECT_NE(shouldStartZorlogon(), 0);
  machine.Flag(L"StartLogonPad", 0);  // the second flag wins within a key
  EXPECT_EQ(shouldStartZorlogon(), 0);
  GuiKey user(HKEY_CURRENT_USER);
  user.Flag(L"StartLogonPad", 1);  // the user's key decides
  EXPECT_NE(shouldStartZorlogon(), 0);

  // With the logon pad the RFC id names a semaphore and the mapping.
  Result r = Launch(L"ok16", L"PAD1");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, L"conn");
  // Objects of that name made first by another process end the launch.
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, L"SQUAT1_RfcGuiSem");
  r = Launch(L"ok16", L"SQUAT1");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"ZORGUI communication objects exist already");
  CloseHandle(sem);
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2048,
                                  L"SQUAT2_RfcGuiShm");
  r = Launch(L"ok16", L"SQUAT2");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, L"ZORGUI communication objects exist already");
  CloseHandle(map);
}

}  // namespace
