// POSIX platform functions of the profile-parameter store and the terminal
// status record.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flat/pfint.h"
#include "flat/termstint.h"
#include "krn/uxport/port.h"
#include "zoruc.h"

// The buffer is zeroed and its last byte is withheld from gethostname, so a name cut to 255 bytes
// still ends in a null. On failure `name` keeps its old value.
bool PfPGetHostName(PfStr &name) {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return false;
  name = SysToUc(buf).c_str();
  return true;
}

bool PfPGetCwd(PfStr &dir) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return false;
  dir = SysToUc(buf).c_str();
  return true;
}

// On failure errno tells the caller why, either from open or as set below.
bool PfPReadFile(const PfStr &path, std::string &data) {
  // O_NONBLOCK: opening a FIFO named as a profile must not hang the caller.
  int fd = open(UcToSys(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat sb;
  int e = 0;
  // The type is checked on the open descriptor, not on the path, so the file examined is the one
  // that gets read.
  if (fstat(fd, &sb) != 0)
    e = errno;
  else if (!S_ISREG(sb.st_mode))
    e = S_ISDIR(sb.st_mode) ? EISDIR : EINVAL;  // devices and pipes are no profiles
  if (e) {
    close(fd);
    // errno is set after close, because close may change it.
    errno = e;
    return false;
  }
  // Profiles are a few kilobytes; a file named by mistake must not take the
  // process's memory, so reading stops after 64 MB.
  constexpr size_t kMaxProfile = 64u << 20;
  data.clear();
  char buf[8192];
  while (data.size() < kMaxProfile) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Takes the names in `dir` whose text from the fourth character on equals `tail`: with tail
// "_D00", "ABC_D00" fits and "AB_D00" does not.
bool PfPFindSibling(const PfStr &dir, const PfStr &tail, PfStr &found) {
  std::string sysdir = UcToSys(dir.c_str()).c_str();
  std::string systail = UcToSys(tail.c_str()).c_str();
  DIR *d = opendir(sysdir.c_str());
  if (!d) return false;
  std::vector<std::string> hits;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // The length test comes first, as compare throws when its start lies beyond the end of the
    // string.
    if (n.size() < 3 || n.compare(3, std::string::npos, systail) != 0) continue;
    std::string p = sysdir + "/" + n;
    struct stat sb;
    // stat follows symbolic links, so a link to a regular file is a hit too.
    if (stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) hits.push_back(p);
  }
  closedir(d);
  if (hits.empty()) return false;
  // readdir gives names in no fixed order; sorting makes the choice among several hits repeatable.
  std::sort(hits.begin(), hits.end());
  found = SysToUc(hits.front().c_str()).c_str();
  return true;
}

// On success the caller owns the file. If writing fails the file is removed, though `path` has
// already been set.
bool PfPWriteTempFile(const std::string &data, PfStr &path) {
  std::string tmpl = "/tmp/" + std::to_string(getpid()) + "_XXXXXX.pfl";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // ZOR_mkstemps fills in the X characters in place, so it needs a writable, terminated buffer;
  // its 4 is the length of ".pfl".
  buf.push_back('\0');
  int fd = ZOR_mkstemps(buf.data(), 4);  // exclusive, random name, mode 0600
  if (fd < 0) return false;
  path = SysToUc(buf.data()).c_str();
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(buf.data());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here also discards the
  // file.
  if (close(fd) != 0) {
    unlink(buf.data());
    return false;
  }
  return true;
}

void PfPRemoveFile(const PfStr &path) { unlink(UcToSys(path.c_str()).c_str()); }

// ------------------------------------------------------ terminal status

int32_t TsstPGetPid() { return static_cast<int32_t>(getpid()); }

// A user without a passwd entry gets the numeric id as name, for example "1000".
std::basic_string<ZOR_UC> TsstPLoginName() {
  uid_t uid = getuid();
  std::string name;
  long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fixed size.
  std::vector<char> buf(bufsize > 0 ? static_cast<size_t>(bufsize) : 16384);
  struct passwd pw, *res = nullptr;
  // A missing entry is no error for getpwuid_r: it returns 0 and leaves `res` null, so both are
  // tested.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
    name = res->pw_name;
  else
    name = std::to_string(static_cast<long>(uid));
  endpwent();
  return SysToUc(name.c_str()).c_str();
}

// Tries standard input, output and error in turn, so a terminal is found even when some of them
// are redirected.
bool TsstPTtyName(std::basic_string<ZOR_UC> &name) {
  for (int fd : {0, 1, 2}) {
    char buf[256];
    if (ttyname_r(fd, buf, sizeof buf) == 0) {
      name = SysToUc(buf).c_str();
      return true;
    }
  }
  return false;
}

// The POSIX build has no rows and steps of its own.
const PfDefaultRow *PfPExtraRows() { return nullptr; }
const ZOR_UC *PfPDefaultOf(const ZOR_UC *) { return nullptr; }
void PfPBuildStep(PfStore &, PfPlatformStep) {}
