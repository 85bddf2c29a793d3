// SNC's platform layer on POSIX systems: who the process runs as.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "krn/snc/sncint.h"

bool SncPUserAccount(unsigned long *uid, char *name, size_t size) {
  const uid_t me = getuid();
  *uid = static_cast<unsigned long>(me);
  if (size > 0) name[0] = '\0';
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd pw{}, *found = nullptr;
  errno = 0;
  if (getpwuid_r(me, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  snprintf(name, size, "%s", found->pw_name ? found->pw_name : "");
  return true;
}

// POSIX programs name no INI file of SNC settings.
bool SncPIniValue(const char *, const char *, char *value, size_t size) {
  if (size > 0) value[0] = '\0';
  return false;
}

// Shared objects carry no version resource.
void SncPTraceFileVersion(const char *) {}

const char *SncPLibKind() { return "Shared Library"; }
