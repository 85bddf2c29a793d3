// Seams of the external link for tests and fuzzing: the receive and send
// functions beneath the messages, and the bind program's line parser.
#pragma once

#include <cstddef>
#include <cstdio>

#include "icm/icmext.h"

// Receive and send of one NI message; null restores NiBufReceive and
// NiBufSend. Set before any traffic (no lock).
typedef int (*ICM_RECV_FUNC)(NI_HDL hdl, NIBUFFER **buf, int timeout);
typedef int (*ICM_SEND_FUNC)(NI_HDL hdl, NIBUFFER **buf, int timeout);
void IcmISetNiFuncs(ICM_RECV_FUNC recv, ICM_SEND_FUNC send);

// Takes a slot of the log-on table for handle h as an accept does (state
// accepted), without a connection; null when the table is full or not
// started. Given back with IcmExtLogonRelease.
ICM_EXT_LOGON_SLOT *IcmIExtLogonTakeSlot(NI_HDL h);

// One output line of the bind program (at most 255 bytes, line end kept):
// 0 when it holds no banner; else 1 with *result ICM_OK or ICM_EVERSION and
// the banner text (from the mark up to the first ',' or the line end) in
// found (cut to foundSize - 1 bytes).
int IcmIParseBindLine(const char *line, char *found, size_t foundSize, int *result);

// Removes path when it is a socket of the effective user: 1 removed, 0 not.
int IcmPRemoveOwnSocket(const char *path);
// 0 a regular file, 1 something else, -1 no access (*err: errno).
int IcmPRegularFile(const char *path, int *err);
// A read stream on fd (null on failure; fd then stays open).
FILE *IcmPStreamOf(int fd);
void IcmPCloseFd(int fd);
// Reads what fd holds, waiting at most timeout_ms for the first byte: the
// bytes read (up to size), 0 at its end, -1 on failure, -2 when nothing
// came in time.
long IcmPReadFor(int fd, char *buf, size_t size, int timeout_ms);
// Forgets the bind program's version check, so that tests can run it again.
void IcmIResetBindCheck(void);
// Forgets the expected log-on key, as in a fresh process, for tests.
void IcmIForgetExpectedSec(void);
