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
// gave it, 0 when the default is to be used (ZORGUI unset or empty), -1 when
// ZORGUI is too long for the path (path left empty).
int queryGUIPath(ZOR_UC* path);

// Builds the command line and starts the program. reserved is unused here.
int launchGui(const ZOR_UC* connectData, const ZOR_UC* rfcId, const ZOR_UC* systemId,
              int reserved, ZOR_UC* resultText);

// Starts "<path> -n -b -o <words>" and reads its answer.
int launchJavaGui(const ZOR_UC* command, ZOR_UC* resultText);

// Interprets one answer line (without its newline).
int scanGuiPipe(ZOR_UC* resultText, const ZOR_UC* line);

// Whether the GUI's logon pad is to be started: never in this build.
int shouldStartZorlogon();
