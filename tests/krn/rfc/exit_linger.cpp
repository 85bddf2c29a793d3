// Test-only JNI library: keeps a JVM's process alive a moment after the
// product library's unload at the process end, and wakes every call still
// waiting inside it first, so that whatever the unload freed under such a
// call is used while the process lives and the sanitizers see it.
#include <dirent.h>
#include <jni.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

int linger_ms = 0;

// Wakes every wait on a socket of the process: a blocked receive sees its
// end, a select or poll its socket ready.
void ShutEverySocket() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  const int own = dirfd(d);
  while (const dirent *e = readdir(d)) {
    char *end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
      shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(d);
}

void Linger() {
  ShutEverySocket();
  timespec left{linger_ms / 1000, (linger_ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Runs at the process end after every unload hook of a library loaded
// later: exit handlers run in the reverse order of their registration.
extern "C" JNIEXPORT void JNICALL Java_com_zor_testkit_ExitLinger_arm(JNIEnv *, jclass, jint ms) {
  linger_ms = ms;
  std::atexit(Linger);
}
