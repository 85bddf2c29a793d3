// Helpers of the socket-interface tests: loopback sockets made through the
// interface itself, descriptor counting and a captured library trace.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "tests/krn/si/si_rawio.h"
#include "krn/si/si.h"
#include "tests/include/uctest.h"
#include "krn/si/sipuxsys.h"
#include "tests/krn/si/si_trccap.h"

namespace sitest {

// A private directory for Unix-domain paths, removed with its files.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zor_si_XXXXXX";
    path_ = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (path_ != "/tmp") (void)std::system(cmd.c_str());
  }
  const std::string &path() const { return path_; }
  // A path in SI form: a 108-byte buffer holding name under the directory.
  void Fill(char (&buf)[SI_UDS_PATH_BUF], const char *name) const {
    std::snprintf(buf, sizeof buf, "%s/%s", path_.c_str(), name);
  }

 private:
  std::string path_;
};

// Closes a record's descriptor at scope end.
struct SockGuard {
  SI_SOCK *s;
  ~SockGuard() {
    if (s->socketNo >= 0) {
      (void)SiClose(s);  // cleanup: the checks are done
      s->socketNo = -1;
    }
  }
};

// A listening TCP socket on the loopback address of `family` with its port.
inline void TcpListener(int family, SI_SOCK *l, uint16_t *port) {
  ASSERT_EQ(SiSocket(family, SI_SOCK_STREAM, 0, l), SI_OK);
  const void *addr =
      family == SI_AF_INET ? static_cast<const void *>(SI_INADDR_LOOPBACK) : SI_IN6ADDR_LOOPBACK;
  unsigned len = family == SI_AF_INET ? 4 : 16;
  uint16_t any = 0;
  ASSERT_EQ(SiBind(l, addr, len, &any), SI_OK);
  ASSERT_EQ(SiListen(l, 8), SI_OK);
  ASSERT_EQ(SiGetSockName(l, nullptr, 0, port), SI_OK);
}

// A connected TCP pair over loopback: client c, accepted server s.
inline void TcpPair(int family, SI_SOCK *c, SI_SOCK *s) {
  SI_SOCK l;
  uint16_t port = 0;
  TcpListener(family, &l, &port);
  SockGuard lg{&l};
  ASSERT_EQ(SiSocket(family, SI_SOCK_STREAM, 0, c), SI_OK);
  const void *addr =
      family == SI_AF_INET ? static_cast<const void *>(SI_INADDR_LOOPBACK) : SI_IN6ADDR_LOOPBACK;
  ASSERT_EQ(SiConnect(c, addr, family == SI_AF_INET ? 4 : 16, &port), SI_OK);
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, s), SI_OK);
}

// A connected Unix-domain stream pair made by the system (no path needed).
inline void UnixPair(SI_SOCK *a, SI_SOCK *b, int type = SI_SOCK_STREAM) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
  *a = SI_SOCK{fds[0], SI_AF_UNIX, type, 0};
  *b = SI_SOCK{fds[1], SI_AF_UNIX, type, 0};
}

// Clears the calling thread's injected system-call results around a test.
struct InjectGuard {
  InjectGuard() { SiPInjectClear(); }
  ~InjectGuard() { SiPInjectClear(); }
};

}  // namespace sitest
