// Platform functions of the ICM link's file and process helpers (Linux).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "icm/icmint.h"
#include "zoruc.h"

// Wraps Linux file and process calls, turning ZOR_UC paths into system strings and back through
// UcToSys and SysToUc. Each function stands alone, keeps no state and folds errors into its return
// value where it has one. Names handed to the IcmPScanDir callback are temporaries, so the
// callback must copy what it keeps.
int IcmPAccess(const ZOR_UC *path, int mode) {
  return access(UcToSys(path).c_str(), mode == 2 ? W_OK : F_OK) == 0 ? 0 : -1;
}

int IcmPRename(const ZOR_UC *from, const ZOR_UC *to) {
  return rename(UcToSys(from).c_str(), UcToSys(to).c_str()) == 0 ? 0 : -1;
}

void IcmPUnlink(const ZOR_UC *path) { unlink(UcToSys(path).c_str()); }

int IcmPReadLink(const ZOR_UC *path, ZOR_UC *target, size_t size) {
  UcToSys name(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  char buf[512];
  ssize_t n = readlink(name.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  // readlink does not terminate what it writes, hence the byte kept free in buf.
  buf[n] = 0;
  SysToUc text(buf);
  if (strlenUc(text.c_str()) + 1 > size) return 0;
  strcpy_sUc(target, size, text.c_str());
  return 1;
}

long IcmPFileSize(const ZOR_UC *path) {
  struct stat st;
  if (stat(UcToSys(path).c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int IcmPScanDir(const ZOR_UC *dir, const std::function<void(const ZOR_UC *)> &each) {
  DIR *d = opendir(UcToSys(dir).c_str());
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d)) each(SysToUc(e->d_name).c_str());
  closedir(d);
  return 0;
}

int IcmPTruncate(FILE *stream) {
  // Buffered output has to reach the file before the cut, or a later flush would write it back.
  std::fflush(stream);
  return ftruncate(fileno(stream), 0) == 0 ? 0 : -1;
}

int IcmPGetPid(void) { return static_cast<int>(getpid()); }

void IcmPSleepSeconds(int seconds) {
  struct timespec ts {
    seconds, 0
  };
  // A signal ends nanosleep early with the remainder in ts, so the loop sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
