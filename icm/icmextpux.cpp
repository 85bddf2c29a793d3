// Platform calls of the external link.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "icm/icmextint.h"

int IcmPRemoveOwnSocket(const char *path) {
  struct stat st;
  // Only a socket of this user: a link, a file or another user's socket at
  // the path is left alone.
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return 0;
  return unlink(path) == 0 ? 1 : 0;
}

int IcmPRegularFile(const char *path, int *err) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *err = errno;
    return -1;
  }
  return S_ISREG(st.st_mode) ? 0 : 1;
}

FILE *IcmPStreamOf(int fd) { return fdopen(fd, "r"); }

void IcmPCloseFd(int fd) {
  if (fd >= 0) close(fd);
}
