// Starting the back end's GUI program for Java (CpicDriver.nativeLaunchZorGui)
// and reading the one line it answers with.
//
// The program is $ZORGUI, or /usr/zor/<system id>/SYS/exe/run/zorgui, started
// as "<path> -n -b -o <connection data words> /Rfc=<rfc id>" with its
// standard output on a pipe. Its first line is either "RFC_OK", one separator
// character and a connect string, or "RFC_ERROR=" and an error text.
//
// Result texts hold ZORGUI_RESULT_LEN characters. Every function returns 0
// on success and 1 on failure, with the connect string or an error text in
// the result text. The launcher keeps no state apart from the pids of the
// programs it started (reaped by later launches) and the answer wait.
#pragma once

#include "zortypes.h"

constexpr int ZORGUI_RESULT_LEN = 1040;   // result text, with its NUL
constexpr int ZORGUI_PATH_LEN = 1024;     // program path, with its NUL
constexpr int ZORGUI_CMD_LEN = 1025;      // command line: 1024 characters and the NUL
constexpr int ZORGUI_CONNECT_LEN = 1024;  // connect string field, with its NUL
constexpr int ZORGUI_ERROR_LEN = 512;     // error text kept, with its NUL
constexpr int ZORGUI_LINE_LEN = 2046;     // answer line read at most
constexpr int ZORGUI_MAX_ARGS = 18;       // words after the program path

// How long a launch waits for the program's answer line, in milliseconds
// (default 180000). A program that neither answers nor closes its output
// within it fails the launch; the program itself keeps running.
int ZorGuiAnswerWait();
void ZorGuiSetAnswerWait(int ms);

// The program path from ZORGUI into path (ZORGUI_PATH_LEN): 2 when ZORGUI
// gave it, 0 when the default is to be used (ZORGUI unset or empty; in the
// Windows build: when the registry has no path either, and 1 when it has).
// A ZORGUI too long for the path leaves the path empty in the POSIX build,
// whose launch then starts nothing; the Windows build, which never starts
// the GUI named there, cuts it. Both give 2.
int queryGUIPath(ZOR_UC *path);

// Builds the command line and starts the program. reserved is unused here.
int launchGui(const ZOR_UC *connectData, const ZOR_UC *rfcId, const ZOR_UC *systemId, int reserved,
              ZOR_UC *resultText);

// Starts "<path> -n -b -o <words>" and reads its answer.
int launchJavaGui(const ZOR_UC *command, ZOR_UC *resultText);

// Interprets one answer line (without its newline).
int scanGuiPipe(ZOR_UC *resultText, const ZOR_UC *line);

// Whether the GUI's logon pad is to be started along with the GUI: never
// in the POSIX build; in the Windows build when the GUI's registry flags
// (machine, then user) ask for it.
int shouldStartZorlogon();

// ------------------------------------------------------ Windows form
// The Windows build starts the GUI found in ZORGUI or the registry as
// "\"<path>\" <connect data> /Rfc=<rfc id> /SplashScreenOff" and waits for
// one of the named semaphores it releases after writing its answer into a
// named 2048-byte mapping. The RFC id names kernel objects: 1-32 letters,
// digits, '_' or '-'; connect data with '"' or a control character is
// refused. Objects that exist already end the launch (another process could
// otherwise answer in the GUI's place).

constexpr int ZORGUI_SHM_SIZE = 2048;

// Reads the answer in a mapping of ZORGUI_SHM_SIZE bytes: "RFC_OK", one
// separator and the connect string, or "RFC_ERROR=" and the error text, in
// 8-bit characters or in UTF-16. 0 with the connect string, 1 with the error
// text (empty for anything else). Nothing is read beyond the mapping; a
// connect string that does not end within its field is refused. Portable.
int scanGuiShm(ZOR_UC *resultText, const void *view);

#ifdef _WIN32
// Starts the GUI suspended, makes its objects, resumes it and waits (see
// ZorGuiAnswerWait) for its answer.
int launchWinGui(const ZOR_UC *command, const ZOR_UC *rfcId, ZOR_UC *resultText);
// The registry key of the GUI's installation ("Path") and of its logon-pad
// flags ("LaunchLogonPad", "StartLogonPad"), under the local machine and the
// current user, 32-bit view.
#define ZORGUI_REG_KEY L"SOFTWARE\\ZOR\\ZORGUI"
#endif
