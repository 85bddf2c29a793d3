// The loader over LoadLibraryW, under wine, with a library of the tree
// (dltest_lib.dll, beside this program).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "krn/dl/dl.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "tests/krn/dptrc/dptrc_fixture.h"

namespace {

// The name has no directory, so the system's search finds the file, beginning in the program's own
// directory.
const ZOR_UC *const kLib = cU("dltest_lib.dll");

using TraceCapture = dptrc_test::TraceTo;

TEST(DlWin, LoadsBindsAndUnloadsALibraryOfTheTree) {
  TraceCapture trc(3);
  DL_HDL h = -1;
  ASSERT_EQ(DlLoadLib(kLib, &h), DL_OK);
  DL_FUNC f = nullptr;
  ASSERT_EQ(DlLoadFunc(h, "DlTestAnswer", 0, &f), DL_OK);
  // The pointer must be cast back to the function's real signature before the call; 42 shows that
  // the right function was bound.
  EXPECT_EQ(reinterpret_cast<int (*)(void)>(f)(), 42);
  DL_FUNC untouched = reinterpret_cast<DL_FUNC>(0x1);
  EXPECT_EQ(DlLoadFunc(h, "NoSuchFunction", 0, &untouched), DLENOACCESS);
  EXPECT_EQ(untouched, reinterpret_cast<DL_FUNC>(0x1));
  EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  EXPECT_EQ(h, -1);
  // GetModuleHandleW takes no reference, so asking does not itself keep the library loaded.
  EXPECT_EQ(GetModuleHandleW(L"dltest_lib.dll"), nullptr) << "the library is unloaded";
  std::string out = trc.Out();
  // Handle 0 is the first slot, so no earlier test may have left a library loaded.
  EXPECT_NE(out.find("DlLoadLib success: LoadLibrary(\"dltest_lib.dll\"), hdl 0, addr "),
            std::string::npos)
      << out;
  // The file the system took, by its full name.
  size_t using_ = out.find("    using \"");
  ASSERT_NE(using_, std::string::npos) << out;
  // The search starts at the "using" line, so the short name in the lines before it cannot match.
  // The directory differs between machines, and only the end of the full name is compared.
  EXPECT_NE(out.find("dltest_lib.dll\"\n", using_), std::string::npos) << out;
  EXPECT_NE(out.find("DlLoadFunc successful GetProcAddress(\"DlTestAnswer\") from "
                     "\"dltest_lib.dll\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("DlLoadFunc failed GetProcAddress(\"NoSuchFunction\") from "
                     "\"dltest_lib.dll\"\n"),
            std::string::npos)
      << out;
  // Error 127 is ERROR_PROC_NOT_FOUND. Its text depends on the system, so the check stops at the
  // opening quote.
  EXPECT_NE(out.find("        with error 127 = \""), std::string::npos) << out;
  EXPECT_NE(out.find("DlUnloadLib successful FreeLibrary(\"dltest_lib.dll\") hdl 0\n"),
            std::string::npos)
      << out;
}

TEST(DlWin, SixtyFifthLoadFindsNoSlot) {
  std::vector<DL_HDL> hs(DL_MAX_LIBS, -1);
  for (int i = 0; i < DL_MAX_LIBS; i++) ASSERT_EQ(DlLoadLib(kLib, &hs[i]), DL_OK) << i;
  DL_HDL extra = 7;
  EXPECT_EQ(DlLoadLib(kLib, &extra), DLENOSLOT);
  EXPECT_EQ(extra, -1);
  for (auto &h : hs) ASSERT_EQ(DlUnloadLib(&h), DL_OK);
  // Each load holds a reference to the same module, so it goes only when all are returned. The
  // refused load must not have kept one either.
  EXPECT_EQ(GetModuleHandleW(L"dltest_lib.dll"), nullptr);
}

TEST(DlWin, FailedLoadRecordsTheSystemTextWithPercentIntact) {
  TraceCapture trc(1);
  DL_HDL h = 3;
  const ZOR_UC *path = cU("C:\\no-such-dir\\lib%sgss%d.dll");
  ASSERT_EQ(DlLoadLib(path, &h), DLENOACCESS);
  EXPECT_EQ(h, -1);
  ASSERT_EQ(ErrIsAInfo(), 1);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "DL (Dynamic Loader)");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-2");
  std::string detail = Narrow(ErrGetFld(ERR_FLD_DETAIL));
  EXPECT_NE(detail.find("C:\\no-such-dir\\lib%sgss%d.dll"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("%%"), std::string::npos) << detail;
  // The system's own text of the error, on one line.
  ZOR_UC sys[256];
  ASSERT_NE(DlFormatError(sys, 256, 3), nullptr);  // ERROR_PATH_NOT_FOUND
  std::string text = Narrow(sys);
  // System messages normally end in a line break, which would split the quoted text in the detail.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "dlnt");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "DlLoadLib()==DLENOACCESS");
  // "LoadLibrary("path")", then the system's code and its text.
  const std::string head = "LoadLibrary(\"C:\\no-such-dir\\lib%sgss%d.dll\")\n  Error ";
  ASSERT_EQ(detail.rfind(head, 0), 0u) << detail;
  // The code is read from the detail instead of being fixed, since the system chooses which error
  // a missing directory gives. strtoul stops at the blank after the number.
  unsigned long code = std::strtoul(detail.c_str() + head.size(), nullptr, 10);
  ASSERT_NE(code, 0u) << detail;
  ZOR_UC codeText[256];
  ASSERT_NE(DlFormatError(codeText, 256, code), nullptr) << code;
  // Rebuilding the whole rest from the code proves that number and text belong together and that
  // nothing follows the closing quote.
  EXPECT_EQ(detail.substr(head.size()), std::to_string(code) + " = \"" + Narrow(codeText) + "\"");
  // The trace shows the text as the detail's format holds it: '%' doubled.
  std::string out = trc.Out();
  EXPECT_NE(out.find("DlLoadLib()==DLENOACCESS - LoadLibrary(\"C:\\no-such-dir\\lib%%sgss%%d.dll\")"
                     "\n  Error " +
                     std::to_string(code) + " = \""),
            std::string::npos)
      << out;
}

TEST(DlWin, PathLengthLimitAndBadHandles) {
  // The drive prefix counts 3 characters: 3 + 252 makes 255, the longest path accepted, and 3 +
  // 253 makes 256.
  std::string p255 = "C:\\" + std::string(252, 'a');
  std::string p256 = "C:\\" + std::string(253, 'a');
  DL_HDL h;
  EXPECT_EQ(DlLoadLib(Widen(p255).c_str(), &h), DLENOACCESS);
  EXPECT_EQ(DlLoadLib(Widen(p256).c_str(), &h), DLEINVAL);
  for (DL_HDL bad : {-1, 64}) {
    DL_HDL b = bad;
    EXPECT_EQ(DlUnloadLib(&b), DLEINVAL);
    // A refused unload leaves the handle alone, whereas a failed load sets it to -1.
    EXPECT_EQ(b, bad);
  }
}

// The system's text of a code as an outside oracle: inserts left as they
// stand, one line.
std::string SystemText(DWORD code) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of a pointer to the pointer. The result is the length without
  // terminator; on failure it is 0 and the function returns an empty string.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&text),
      0, nullptr);
  std::string out;
  for (DWORD i = 0; i < n; i++)
    if (text[i] != L'\r' && text[i] != L'\n') out += static_cast<char>(text[i]);
  // The system took this memory from the local heap, so LocalFree has to release it.
  LocalFree(text);
  return out;
}

// A file that is not a library fails with ERROR_BAD_EXE_FORMAT, whose text
// holds an insert ("%1") that no argument fills.
TEST(DlWin, FileThatIsNotALibraryKeepsTheInsertOfItsText) {
  wchar_t dir[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  // GetTempPathW returns a path that ends in a backslash, so the name can follow directly.
  std::wstring path = std::wstring(dir) + L"dltest_notalib.dll";
  FILE *f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("this is text, not a library\n", f);
  std::fclose(f);
  const std::string text = SystemText(ERROR_BAD_EXE_FORMAT);
  // A precondition: without an insert in the text, the comparisons below would show nothing.
  ASSERT_NE(text.find("%1"), std::string::npos) << text;
  DL_HDL h = 5;
  EXPECT_EQ(DlLoadLib(reinterpret_cast<const ZOR_UC *>(path.c_str()), &h), DLENOACCESS);
  EXPECT_EQ(h, -1);
  // Error 193 is ERROR_BAD_EXE_FORMAT; the expected detail carries the insert unfilled.
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)),
            "LoadLibrary(\"" + Narrow(reinterpret_cast<const ZOR_UC *>(path.c_str())) +
                "\")\n  Error 193 = \"" + text + "\"");
  ZOR_UC buf[256];
  ASSERT_NE(DlFormatError(buf, 256, ERROR_BAD_EXE_FORMAT), nullptr);
  EXPECT_EQ(Narrow(buf), text);
  // Inserts given fill the text.
  const ZOR_UC *inserts[] = {cU("x.dll")};
  ASSERT_NE(DlFormatError(buf, 256, ERROR_BAD_EXE_FORMAT, inserts, 1), nullptr);
  std::string filled = text;
  filled.replace(filled.find("%1"), 2, "x.dll");
  EXPECT_EQ(Narrow(buf), filled);
  // A list given with a count of 0 is not the same as no list: the insert is then replaced by
  // nothing, where the call without a list kept "%1".
  ASSERT_NE(DlFormatError(buf, 256, ERROR_BAD_EXE_FORMAT, inserts, 0), nullptr);
  filled = text;
  EXPECT_EQ(Narrow(buf), filled.replace(filled.find("%1"), 2, ""));
  DeleteFileW(path.c_str());
}

// A text longer than the buffer is cut at size - 1 characters.
TEST(DlWin, FormatErrorCutsALongText) {
  const std::string text = SystemText(ERROR_BAD_EXE_FORMAT);
  ASSERT_GT(text.size(), 8u);
  // Size 2 leaves room for one character and the terminator, 8 cuts inside the text, text.size()
  // loses just the last character, and one more holds it whole.
  for (size_t size : {size_t{2}, size_t{8}, text.size(), text.size() + 1}) {
    ZOR_UC buf[256];
    ASSERT_NE(DlFormatError(buf, size, ERROR_BAD_EXE_FORMAT), nullptr) << size;
    EXPECT_EQ(Narrow(buf), text.substr(0, size - 1)) << size;
  }
}

TEST(DlWin, FormatErrorBounds) {
  ZOR_UC buf[8];
  // A size of 1 could hold the terminator only, and is refused like 0 instead of giving an empty
  // text.
  EXPECT_EQ(DlFormatError(buf, 1, 2), nullptr);
  EXPECT_EQ(DlFormatError(buf, 0, 2), nullptr);
  ZOR_UC big[256];
  EXPECT_EQ(DlFormatError(big, 256, 0x7FFFFFF0), nullptr) << "no text for the code";
}

TEST(DlWin, InterfaceCountsUsers) {
  void *a = DlLoadInterface("DlTestIface", kLib);
  void *b = DlLoadInterface("DlTestIface", kLib);
  ASSERT_NE(a, nullptr);
  // The function returns the address of a static variable, so equal pointers mean that both users
  // share one loaded copy.
  EXPECT_EQ(a, b);
  EXPECT_EQ(DlUnloadInterface(kLib), DL_OK);
  EXPECT_EQ(DlUnloadInterface(kLib), DL_OK);
  EXPECT_EQ(DlUnloadInterface(kLib), DLEUNLOAD);
}

// Last: a library kept loaded stays in the process for good.
TEST(DlWin, KeptLoadedOutlivesItsHandle) {
  // Tests above expect the module to be gone after their unloads, which can no longer happen once
  // this one has run.
  DL_HDL h = -1;
  ASSERT_EQ(DlLoadLib(kLib, &h), DL_OK);
  EXPECT_EQ(DlKeepLoaded(h), DL_OK);
  EXPECT_EQ(DlUnloadLib(&h), DL_OK);
  EXPECT_NE(GetModuleHandleW(L"dltest_lib.dll"), nullptr) << "the library was unloaded";
  EXPECT_EQ(DlKeepLoaded(-1), DLEINVAL);
}

}  // namespace
