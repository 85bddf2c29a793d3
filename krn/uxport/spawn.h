// A program started with its standard output on a pipe, read within a
// deadline and waited for by its own pid only (POSIX).
//
// The library runs inside a JVM: the child is made with posix_spawn, so
// nothing but the exec happens in the copy of the process, and no function
// here ever waits for a child it did not start, so the JVM's own children
// keep their exit statuses.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Starts the program at the path argv[0] (no search, no shell) with argv,
// its standard output the write end of a new pipe and its standard input
// /dev/null when nullInput (else this process's). The child starts with no
// signal blocked and SIGPIPE at its default. *fd receives the read end
// (close-on-exec; the caller closes it), *pid the child. 0, or the error
// number of the pipe or the spawn (then nothing is left open).
int UxSpawnReader(char *const argv[], bool nullInput, pid_t *pid, int *fd);

// Milliseconds of the monotonic clock, for deadlines.
long long UxNowMs();

// Reads fd into buf until size bytes, the end of the stream, or, with
// line, a line end ('\n' or a NUL, not stored); never after deadlineMs
// (UxNowMs). *got receives the bytes stored. UX_READ_FULL (size bytes or a
// line end), UX_READ_END (end of stream), UX_READ_LATE (the deadline
// passed first) or UX_READ_FAILED (a read error).
inline constexpr int UX_READ_FULL = 1;
inline constexpr int UX_READ_END = 0;
inline constexpr int UX_READ_LATE = -1;
inline constexpr int UX_READ_FAILED = -2;
int UxReadWithin(int fd, char *buf, size_t size, bool line, long long deadlineMs, size_t *got);

// Waits for the child pid until deadlineMs, then ends it (SIGKILL) and
// waits for it. Its wait status, or -1 when pid is no child of ours.
int UxReapWithin(pid_t pid, long long deadlineMs);
