// Platform layer of the trace writer and the trace administration (POSIX).
// The Windows build brings its own file with the same functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/dptrcint.h"
#include "zoruc.h"

int DpPNow(struct timeval *tv) { return gettimeofday(tv, nullptr); }

int DpPErrnoText(int e, char *buf, size_t size) {
  // strerrordesc_np tells "no text" apart from "Unknown error N" and does
  // not depend on the locale.
  const char *t = strerrordesc_np(e);
  if (t == nullptr) return 1;
  size_t n = strlen(t);
  if (n >= 256) return 2;
  // No room even for the NUL: the text does not fit.
  if (size == 0) return 2;
  if (n >= size) n = size - 1;
  memcpy(buf, t, n);
  buf[n] = 0;
  return 0;
}

long DpPFileSize(FILE *fp) {
  struct stat st;
  int fd = fileno(fp);
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return (long)st.st_size;
}

int DpPTruncate(FILE *fp) {
  fflush(fp);
  rewind(fp);
  int fd = fileno(fp);
  if (fd < 0 || ftruncate(fd, 0) != 0) return -1;
  return 0;
}

namespace {

// An existing trace file is reused only when it is a regular file of this
// process's user: trace folders may be shared (the working folder, a
// folder from the environment), and another local user could plant a
// link, a device or a file of theirs there. The open itself follows no
// link and does not block on a FIFO; truncation waits for the check.
int OpenExisting(const char *path, int flags) {
  int fd = open(path, (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0)) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

FILE *CTrcPOpen(const ZOR_UC *path_uc, const ZOR_UC *mode_uc) {
  UcToSys path_sys(path_uc), mode_sys(mode_uc);
  const char *path = path_sys.c_str(), *mode = mode_sys.c_str();
  // Other threads of the Java process create files at the same time, so
  // the umask is left alone: the file is created with its mode and set to
  // 0600 explicitly when this call created it (a detailed trace holds
  // conversation data).
  int flags = 0;
  bool plus = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    default: errno = EINVAL; return nullptr;
  }
  int fd = -1;
  bool created = false;
  if (flags & O_CREAT) {
    for (int tries = 0; tries < 8 && fd < 0; tries++) {
      fd = open(path, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) return nullptr;
      fd = OpenExisting(path, flags);
      if (fd < 0 && errno != ENOENT) return nullptr;
    }
    if (fd < 0) return nullptr;
    if (created) fchmod(fd, 0600);
  } else {
    fd = open(path, flags);
    if (fd < 0) return nullptr;
  }
  FILE *fp = fdopen(fd, mode);
  if (fp == nullptr) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return fp;
}

void CTrcPNoInherit(FILE *) {}

int DpPGetPid(void) { return (int)getpid(); }

int CTrcPSystemId(ZOR_UC *text, size_t size) {
  // The Linux build's system id; the text names the running kernel and
  // machine, as uname reports them.
  constexpr int kLinuxSystemId = 2000;
  struct utsname u;
  if (uname(&u) == 0)
    snprintfUc(text, size, cU("%s %s"), SysToUc(u.sysname).c_str(), SysToUc(u.machine).c_str());
  else
    snprintfUc(text, size, cU("%s"), cU("Linux"));
  return kLinuxSystemId;
}
