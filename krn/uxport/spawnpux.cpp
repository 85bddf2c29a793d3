// A program started with its standard output on a pipe (POSIX).
#include "krn/uxport/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

// Runs one child program and collects its standard output under a time limit. The caller starts
// it, reads the returned descriptor, closes that itself and then reaps the pid. Deadlines are
// absolute UxNowMs values, so a single one can bound both reading and reaping. No state is kept
// here between calls.
extern char **environ;

namespace {

// Capped to fit poll's int: with 1500000 ms left the first poll waits 1000000, and the read loop
// then comes round for the rest.
int MsUntil(long long deadlineMs) {
  const long long left = deadlineMs - UxNowMs();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

}  // namespace

long long UxNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int UxSpawnReader(char *const argv[], bool nullInput, pid_t *pid, int *fd) {
  if (argv == nullptr || argv[0] == nullptr || pid == nullptr || fd == nullptr) return EINVAL;
  // Close-on-exec: no program started meanwhile by another thread holds an
  // end, so the end of the stream is this child's.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (nullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawn(pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end, or the reader would never see the end of the stream.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return spawned;
  }
  *fd = fds[0];
  return 0;
}

int UxReadWithin(int fd, char *buf, size_t size, bool line, long long deadlineMs, size_t *got) {
  *got = 0;
  char chunk[256];
  while (*got < size) {
    if (UxNowMs() >= deadlineMs) return UX_READ_LATE;
    pollfd in{fd, POLLIN, 0};
    const int ready = poll(&in, 1, MsUntil(deadlineMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return UX_READ_FAILED;
    // Time ran out for this poll only; the check at the loop's top decides whether the deadline
    // has passed.
    if (ready == 0) continue;
    const size_t want = size - *got;
    // Never asks for more than buf can still hold: for size 300, at most 256 bytes, then 44.
    const ssize_t n = read(fd, chunk, want < sizeof chunk ? want : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return UX_READ_FAILED;
    if (n == 0) return UX_READ_END;
    for (ssize_t i = 0; i < n; ++i) {
      if (line && (chunk[i] == '\n' || chunk[i] == '\0')) return UX_READ_FULL;
      buf[(*got)++] = chunk[i];
    }
  }
  return UX_READ_FULL;
}

int UxReapWithin(pid_t pid, long long deadlineMs) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && UxNowMs() >= deadlineMs) break;
    // The child has had its say on the pipe; what is left is its exit.
    if (r == 0) poll(nullptr, 0, 5);
  }
  // The child is still unreaped, so its pid cannot have been reused. If it exited just before the
  // signal, the wait below returns its own status.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}
