// The Windows platform functions of the profile store and the terminal
// status record, under wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <string>

#include "flat/pfint.h"
#include "flat/termstint.h"

namespace {

// Checks the Windows platform functions against what the Win32 API itself reports or finds on
// disk. Uc and W reinterpret strings between wchar_t and ZOR_UC without converting them, which
// works only while both are 16-bit units. TempDir supplies the files for the read and sibling
// tests and clears them at scope end.
PfStr Uc(const wchar_t *s) { return PfStr(reinterpret_cast<const ZOR_UC *>(s)); }
const wchar_t *W(const PfStr &s) { return reinterpret_cast<const wchar_t *>(s.c_str()); }

// A fresh directory under the temp directory, removed with its files.
struct TempDir {
  PfStr path;
  TempDir() {
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    // The name depends only on the process id, so tests of one process use the same directory in
    // turn, and anything left behind would show up in the next test.
    path = Uc(t) + Uc((L"pfpnt_" + std::to_wstring(GetCurrentProcessId())).c_str());
    CreateDirectoryW(W(path), nullptr);
  }
  PfStr Write(const wchar_t *name, const std::string &text) const {
    PfStr p = path + cU("\\") + Uc(name);
    HANDLE h = CreateFileW(W(p), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(h);
    return p;
  }
  ~TempDir() {
    WIN32_FIND_DATAW e;
    HANDLE h = FindFirstFileW(W(path + cU("\\*")), &e);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        PfStr p = path + cU("\\") + Uc(e.cFileName);
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(W(p));
        else
          DeleteFileW(W(p));
      } while (FindNextFileW(h, &e));
      // The search handle is closed before the directory is removed, since an open one can keep
      // the directory in use.
      FindClose(h);
    }
    RemoveDirectoryW(W(path));
  }
};

TEST(PfPWin, HostNameAndWorkingDirectory) {
  PfStr host, cwd;
  ASSERT_TRUE(PfPGetHostName(host));
  EXPECT_FALSE(host.empty());
  ASSERT_TRUE(PfPGetCwd(cwd));
  wchar_t buf[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, buf);
  EXPECT_TRUE(cwd == Uc(buf));
}

TEST(PfPWin, ReadsRegularFilesOnly) {
  TempDir d;
  std::string data;
  EXPECT_TRUE(PfPReadFile(d.Write(L"DEFAULT.PFL", "a = 1\r\nb = 2\n"), data));
  EXPECT_EQ(data, "a = 1\r\nb = 2\n");
  // Cleared first, so that EISDIR can only come from the call on the directory.
  errno = 0;
  EXPECT_FALSE(PfPReadFile(d.path, data));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(PfPReadFile(d.path + cU("\\missing.pfl"), data));
  EXPECT_FALSE(PfPReadFile(cU("NUL"), data)) << "a device is no profile";
}

TEST(PfPWin, SiblingOfAnyThreeCharacterPrefix) {
  TempDir d;
  PfStr found;
  EXPECT_FALSE(PfPFindSibling(d.path, cU("_DVEBMGS00_host"), found));
  d.Write(L"XYZ_DVEBMGS00_host", "x");
  // ABC_ is expected although XYZ_ was created earlier; AB_ is one character short, and AAA_,
  // which sorts first, is a directory.
  d.Write(L"ABC_DVEBMGS00_host", "a");
  d.Write(L"AB_DVEBMGS00_host", "too short a prefix");
  CreateDirectoryW(W(d.path + cU("\\AAA_DVEBMGS00_host")), nullptr);
  ASSERT_TRUE(PfPFindSibling(d.path, cU("_DVEBMGS00_host"), found));
  EXPECT_TRUE(found == d.path + cU("\\ABC_DVEBMGS00_host"));
}

TEST(PfPWin, TemporaryFilesAreWrittenAndRemoved) {
  PfStr path;
  std::string text(100000, 'p');
  ASSERT_TRUE(PfPWriteTempFile(text, path));
  EXPECT_NE(path.find(cU(".pfl")), PfStr::npos);
  std::string back;
  ASSERT_TRUE(PfPReadFile(path, back));
  EXPECT_EQ(back, text);
  PfPRemoveFile(path);
  EXPECT_EQ(GetFileAttributesW(W(path)), INVALID_FILE_ATTRIBUTES);
}

TEST(PfPWin, TerminalStatusFields) {
  EXPECT_EQ(TsstPGetPid(), static_cast<int32_t>(GetCurrentProcessId()));
  EXPECT_FALSE(TsstPLoginName().empty());
  std::basic_string<ZOR_UC> tty;
  EXPECT_FALSE(TsstPTtyName(tty));
}

}  // namespace
