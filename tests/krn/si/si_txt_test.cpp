// Codes, names and texts of the socket interface.
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/krn/si/si_testutil.h"
#include "tests/include/uctest.h"

namespace {

using sitest::TraceCapture;

// The table gives the codes as plain numbers, which pins their values; two of the constants are
// then checked against the names at the end.
TEST(SiTexts, CodeNamesAndTexts) {
  struct Row {
    int code;
    const char *name;
    const char *text;
  };
  // A null name marks a code without an entry: 9 is a gap inside the range, 18 lies just past the
  // last code and -1 below the first. The texts are compared character for character, so a change
  // of wording in the library has to be made here as well.
  const Row rows[] = {
      {0, "SI_OK", "success"},
      {1, "SI_EINVAL", "invalid parameter passed"},
      {2, "SI_EINVAL_SOCK", "invalid socket descriptor, socket probably already closed"},
      {3, "SI_EINVAL_FAMI", "protocol family not supported"},
      {4, "SI_EINVAL_OPT", "protocol level or option not supported"},
      {5, "SI_EINTR", "call was interrupted by a signal"},
      {6, "SI_ESYSCALL",
       "socket function call failed, lastError value is set in SI_SOCK structure"},
      {7, "SI_EADDR_NAVAIL", "address not available"},
      {8, "SI_EPORT_INUSE", "servive in use"},
      {9, nullptr, nullptr},
      {10, "SI_ECONN_REFUSE", "no one listening on the remote address"},
      {11, "SI_ECONN_INPROG", "connection is in progress"},
      {12, "SI_ECONN_BROKEN", "connection to partner broken"},
      {13, "SI_ETIMEOUT", "server may be too busy"},
      {14, "SI_EINTERN", "unexpected (invalid) status"},
      {15, "SI_ENOTIMPL", "platform does not support a implementation"},
      {16, "SI_EMEMORY", "unable to allocate sufficient memory"},
      {17, "SI_EMFILE", "maximum for file descriptors reached"},
      {18, nullptr, nullptr},
      {-1, nullptr, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    const ZOR_UC *name = SiGetSiErrorName(r.code);
    const ZOR_UC *text = SiGetSiErrorText(r.code);
    if (r.name == nullptr) {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(text, nullptr);
    } else {
      // A missing name ends the test here, before Narrow is handed a null pointer.
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(Narrow(name), r.name);
      EXPECT_EQ(Narrow(text), r.text);
    }
  }
  // The constants are the codes the names stand for.
  EXPECT_EQ(Narrow(SiGetSiErrorName(SI_EMFILE)), "SI_EMFILE");
  EXPECT_EQ(Narrow(SiGetSiErrorName(SI_ECONN_REFUSE)), "SI_ECONN_REFUSE");
}

TEST(SiTexts, OperationNamesAndCalls) {
  struct Row {
    int id;
    const char *name;
    const char *calls;
  };
  // A sample of the identifiers. Id 0 has a placeholder text, not null, and a list of calls may
  // name the same call twice, as for SiInit.
  const Row rows[] = {
      {0, "(none)", "(none)"},
      {1, "SiInit", "sigaction, sigaction"},
      {7, "SiClose", "close"},
      {16, "SiSendV", "writev"},
      {27, "SiGetPendDataLen", "ioctl"},
      {38, "SiSetBlockMode", "fcntl, fcntl"},
      {44, "SiPeekPendConn", "poll, getsockopt"},
      {45, "SiSendSocket", "sendmsg"},
      {46, "SiRecvSocket", "recvmsg, recv, close"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(Narrow(SiGetFuncName(r.id)), r.name) << r.id;
    EXPECT_EQ(Narrow(SiGetLibFuncName(r.id)), r.calls) << r.id;
  }
  // 47 is one past SiRecvSocket, the highest id in the table. A new operation that takes this
  // number has to move these two checks up.
  EXPECT_EQ(SiGetFuncName(47), nullptr);
  EXPECT_EQ(SiGetLibFuncName(47), nullptr);
  EXPECT_EQ(SiGetFuncName(-1), nullptr);
  // Every identifier names the function it stands for.
  EXPECT_EQ(Narrow(SiGetFuncName(SI_ID_SiRecvFrom2)), "SiRecvFrom2");
  EXPECT_EQ(Narrow(SiGetFuncName(SI_ID_SiGetSockOpt)), "SiGetSockOpt");
  EXPECT_EQ(Narrow(SiGetFuncName(SI_ID_SiPoll)), "SiPoll");
  // Covers the ids the table leaves out: a hole anywhere from 0 to SI_ID_LAST stops the test and
  // prints its id.
  for (int id = 0; id <= SI_ID_LAST; ++id) {
    ASSERT_NE(SiGetFuncName(id), nullptr) << id;
    ASSERT_NE(SiGetLibFuncName(id), nullptr) << id;
  }
}

TEST(SiTexts, FamilyAndTypeNames) {
  struct Row {
    int family, type;
    const char *fname;
    const char *tname;
  };
  const Row rows[] = {{SI_AF_UNIX, SI_SOCK_STREAM, "AF_UNIX", "SOCK_STREAM"},
                      {SI_AF_INET, SI_SOCK_DGRAM, "AF_INET", "SOCK_DGRAM"},
                      {SI_AF_INET6, SI_SOCK_RAW, "AF_INET6", "SOCK_RAW"},
                      {SI_AF_UNSPEC, 0, nullptr, nullptr},
                      {99, 99, nullptr, nullptr}};
  for (const Row &r : rows) {
    // The record is filled by hand with descriptor -1, so no socket has to be opened for the
    // names.
    SI_SOCK s{-1, r.family, r.type, 0};
    const ZOR_UC *f = SiGetFamilyName(&s);
    const ZOR_UC *t = SiGetTypeName(&s);
    // Whether a name is there is compared first; the text is compared only when both sides have
    // one, so Narrow never gets a null pointer here.
    EXPECT_EQ(f == nullptr, r.fname == nullptr);
    EXPECT_EQ(t == nullptr, r.tname == nullptr);
    if (f && r.fname) EXPECT_EQ(Narrow(f), r.fname);
    if (t && r.tname) EXPECT_EQ(Narrow(t), r.tname);
  }
}

TEST(SiTexts, ErrorTextOfPseudoAndSystemNumbers) {
  ZOR_UC buf[256];
  // The size is counted in characters, not bytes: where ZOR_UC is wider than one byte, sizeof
  // alone would claim more room than the buffer has.
  EXPECT_EQ(Narrow(SiGetErrorText(SI_ERR_FAMILY, buf, sizeof buf / sizeof buf[0])),
            "protocol family not supported");
  EXPECT_EQ(Narrow(SiGetErrorText(SI_ERR_OPTION, buf, sizeof buf / sizeof buf[0])),
            "protocol level or option not supported");
  EXPECT_EQ(Narrow(SiGetErrorText(SI_ERR_STATUS, buf, sizeof buf / sizeof buf[0])),
            "unexpected value retured from system call, which cause invalid internal status");
  // A short buffer gets the first size-1 characters, terminated.
  ZOR_UC small[20];
  // With room for 20 characters, 19 of the text fit before the terminator: "unexpected value re".
  EXPECT_EQ(Narrow(SiGetErrorText(SI_ERR_STATUS, small, sizeof small / sizeof small[0])),
            "unexpected value re");
  // 0 has no text; a system number has the C library's.
  EXPECT_EQ(Narrow(SiGetErrorText(0, buf, sizeof buf / sizeof buf[0])), "");
  // The expected text is asked of the C library at run time, so the test does not depend on its
  // wording.
  EXPECT_EQ(Narrow(SiGetErrorText(ECONNREFUSED, buf, sizeof buf / sizeof buf[0])),
            std::strerror(ECONNREFUSED));
}

TEST(SiTexts, TraceLastErrorOnlyWithTraceOn) {
  // The record carries ECONNRESET while errno is set to EBADF below; two different errors show
  // which one each part of the line reports.
  SI_SOCK s{7, SI_AF_INET, SI_SOCK_STREAM, ECONNRESET};
  {
    // The inner scope puts the earlier trace file and level back before the second capture begins.
    TraceCapture cap(0);
    EXPECT_EQ(SiTraceLastError(&s), 0);
    EXPECT_EQ(cap.Text(), "");
  }
  TraceCapture cap(1);
  // Set only after the capture exists, since opening its temporary file may itself change errno.
  errno = EBADF;
  EXPECT_EQ(SiTraceLastError(&s), 0);
  EXPECT_EQ(errno, EBADF) << "the caller's errno changed";
  // The line names the socket's error; the system-error tail the current one.
  std::string want = "Error: sock 7; error " + std::to_string(ECONNRESET) + " (" +
                     std::strerror(ECONNRESET) + ") (" + std::to_string(EBADF) + ": " +
                     std::strerror(EBADF) + ")";
  EXPECT_NE(cap.Text().find(want), std::string::npos) << cap.Text();
}

TEST(SiTexts, PlatformInfoBlock) {
  FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(SiPrintPlatformInfo(fp), 0);
  // The block was just written through this same stream, so the position must go back to the start
  // before reading.
  std::rewind(fp);
  std::string text;
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  std::fclose(fp);
  // Brings the raw bytes into the form that the captured trace is read in, so that the two can be
  // compared at the end.
  text = TraceText(text);
  // These values hold for a 64-bit little-endian build. The select figures belong together: 32768
  // descriptors at 32 bits per mask make 1024 masks, and at 4 bytes each that is 4096 bytes.
  const char *lines[] = {"Component name    : SI (socket interface)\n",
                         "Version           : 2\n",
                         "Last modification : Sep 20 2004\n\n",
                         "                    64 bit\n",
                         "                    little endian\n\n",
                         "IPv6              : supported\n\n",
                         ("FD_SETSIZE        : 32768\nNFDBITS           : 32\n"
                          "sizeof(fd_mask)   : 4\nsizeof(fd_set)    : 4096\n\n")};
  for (const char *l : lines) EXPECT_NE(text.find(l), std::string::npos) << l;
  // A search backwards from position 0 can match only there, so this checks that the block begins
  // with the component name.
  EXPECT_EQ(text.rfind("Component name", 0), 0u);
  // The same block goes to the library trace file.
  TraceCapture cap(1);
  EXPECT_EQ(SiTracePlatformInfo(), 0);
  EXPECT_NE(cap.Text().find(text), std::string::npos) << cap.Text();
}

}  // namespace
