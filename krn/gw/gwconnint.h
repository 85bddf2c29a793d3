// Steps that the connect handshake and the one-shot exchanges share.
#pragma once

#include "krn/ni/ni.h"
#include "zortypes.h"

// Local copies of a gateway host and service.
inline constexpr int GW_HOST_BUF_LEN = 128;
inline constexpr int GW_SERV_BUF_LEN = 20;

// How long GwInfo waits for its answer, in ms: a silent gateway must not
// hold the caller for ever. Tests shorten it.
extern int gwIInfoAnswerTimeout;
// How long GwConnectZorWp waits for its request to go out and for its
// answer, in ms: its connect's own time-out. Tests shorten it.
extern int gwIZorWpTimeout;

// A failed connect's NI code as a ZorRc: 665, 664, 236, else 666.
int GwINiToZorRc(int niRc);
// The text, or "null".
const ZOR_UC *GwIOrNull(const ZOR_UC *text);
// Records the NI code and names the failed step in the error information:
// system call `call`, "timeout %d msecs" for NIETIMEOUT, module and line.
void GwIMarkStep(int niRc, const ZOR_UC *call, int timeout, const ZOR_UC *line);
// The log entries S0T, S0R and S0S of a failed connection (with
// ct_log_level set; to the trace too with a trace level), at file/line.
void GwILogConnectFailure(const ZOR_UC *fn, const ZOR_UC *call, int niRc, const ZOR_UC *host,
                          const ZOR_UC *service, const ZOR_UC *file, int line);
// Error information in network form received behind an answer (at most
// 500 of its bytes) becomes the thread's and is traced at level 2.
void GwIInstallErrInfo(const unsigned char *data, int length);
// The registration block: blanks, the host at 0, the TP name at 128.
void GwIRegBlock(unsigned char *block, const ZOR_UC *myHost, const ZOR_UC *tpName);
